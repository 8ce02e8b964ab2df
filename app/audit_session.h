// The audit of one run in the window: the chain beside the record file, the trail, and the seals
// over both, every SealMinutes, at every epoch's end and at close. Problems never stop the
// weighing: they go to the status line, and the first of a run of them into a box.
#pragma once

#include "audit_events.h"
#include "audit_settings.h"

#include "Timer.h"

#include "seal_witness.h"
#include "sealed_run.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class TForm1;

// From this size on, a record file's chain is checked off the window's thread.
inline constexpr long LargeRecordFile = 1 << 20;

class AuditSession : public AuditEvents {
public:
    AuditSession(TForm1& Form, AuditSettings Settings, std::string StateFolder);
    ~AuditSession() override;
    AuditSession(const AuditSession&) = delete;
    AuditSession& operator=(const AuditSession&) = delete;

    // The start with the settings in force, once the window is up.
    void started(const std::string& SettingsFile);
    // Seals what there is and enters the close.
    void closing();
    // Seals now, as the timer does.
    void seal();
    void setWitness(SealWitness Witness) { run.setWitness(std::move(Witness)); }
    // A file an export from the statistics window wrote.
    void exported(const std::string& Path);
    // What the lot window enters: a lot's opening, its voids and its close.
    void lotEvent(const std::string& Event, const JsonMembers& Members);

    void recordFileAnswered(const std::string& Path, RecordAnswer Answer) override;
    std::string recordFileTaken(const std::string& Path, RecordOpening How) override;
    void recordLineWritten(const std::string& Line) override;
    void recordNotWritten(const std::string& Reason) override;
    void autoSaveSwitched(bool On) override;
    void autoSamplingSwitched(bool On) override;
    void portOpened(const std::string& Device) override;
    void portFailed(const std::string& Reason) override;
    void portLost(const std::string& Device) override;
    void portRecovered(const std::string& Device) override;
    void commandSent(char Letter) override;
    void replyAcknowledged() override;
    void replyWithWeight(const std::string& Weight) override;
    void replyTimedOut() override;
    void titleChanged(const std::string& Title) override;
    void printed() override;

private:
    void enter(const std::string& Event, const JsonMembers& Members);
    void outcome(const std::string& Outcome, const JsonMembers& Members);
    void chainProblem(const std::string& Reason);
    SealedRun::Taken takeOffThread(const std::string& Path);
    void tell(const std::string& Utf8, bool& Shown);
    void showProblems(const std::vector<std::string>& Problems);
    // The timer runs to the next seal: SealMinutes on, or the epoch's end if that comes first.
    void armTimer();

    TForm1& form;
    const AuditSettings settings;
    const std::string stateFolder;
    SealedRun run;
    TTimer sealTimer;
    // While a large record file is checked on its thread: the chain is the thread's alone.
    bool checking = false;
    // The operator's command whose outcome is still to be entered.
    char awaited = 0;
    // One box per run of failures, for the trail and for the chain each.
    bool trailFailureShown = false;
    bool chainFailureShown = false;
};

// Switched off by the settings: entered once, when a trail exists and does not say so already.
void enterAuditSwitchedOff(const std::string& StateFolder, const AuditSettings& Settings);
