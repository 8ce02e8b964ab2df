// The weighing console's one window: its controls, its state and every handler.
#pragma once

#include "IniFile.h"
#include "RecordFileIo.h"
#include "Vcl.h"

#include "audit_events.h"

#include "HsCommDevice.h"
#include "ReadingObserver.h"
#include "port_finder.h"
#include "reading.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

class TForm1 : public TForm {
public:
    // Builds the controls as designed, then runs FormCreate. Roots are where the serial devices
    // for ports without a [ports] entry are looked for.
    explicit TForm1(DeviceRoots Roots = {});

    // Controls, top to bottom as the window shows them.
    TLabel Label1{this};
    TEdit Edit4{this};
    TPanel Panel1{this};
    TLabel Label2{&Panel1};
    TLabel Label3{this};
    TLabel Label10{this};
    TLabel Label5{this};
    TComboBox ComboBox1{this};
    TEdit Edit3{this};
    TLabel Label9{this};
    TEdit Edit2{this};
    TLabel Label7{this};
    TEdit Edit1{this};
    TLabel Label8{this};
    TButton Button2{this};
    TButton Button4{this};
    TButton Button3{this};
    TButton Button1{this};
    TButton Button6{this};
    TSpeedButton SpeedButton2{this};
    TButton Button9{this};
    TButton Button7{this};
    TSpeedButton SpeedButton3{this};
    TButton Button10{this};
    TStatusBar StatusBar1{this};
    TSaveDialog SaveDialog1{this};
    TPrintDialog PrintDialog1{this};
    TTimer Timer1;
    TTimer Timer2;
    TTimer Timer3;
    // Last, so it goes first: no package event reaches a half-destroyed window.
    THsCommDevice HsCommDevice1{Poster()};

    // Lifecycle and port selection.
    void FormCreate();
    void FormClose(TCloseAction& Action);
    void ComboBox1Change();
    void Button10Click();
    void Edit1KeyPress(char& Key);
    void Edit2KeyPress(char& Key);
    void UpdateButtonStates(bool linkOpen);

    // Command exchange and replies.
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button6Click();
    void Timer2Timer();
    void Timer3Timer();
    void HsCommDevice1Package(void* Sender, std::uint32_t NotifyType);

    // The device unplugged and back.
    void HsCommDevice1DeviceLost(void* Sender, std::uint32_t NotifyType);
    void HsCommDevice1DeviceBack(void* Sender, std::uint32_t NotifyType);

    // Automatic sampling.
    void SpeedButton2Click();
    void Timer1Timer();

    // Record file.
    void Button7Click();
    void SpeedButton3Click();

    // The one observer of the readings shown; none (nullptr) stops the telling. Not owned.
    void SetReadingObserver(TReadingObserver* Observer);

    // Where the settings are read from and written to.
    TSettingsFiles SettingsFiles() const;
    // cfg.ini as read once at start-up: every part takes its section from it, so an edit made
    // meanwhile cannot start the parts with different settings.
    const TIniFile& Settings() const { return *settings; }
    // The port last read from cfg.ini or chosen by the operator, even while the selector is empty.
    const std::string& PortChoice() const { return portChoice; }
    // The record file this window holds open, between manual saves too; empty while it holds none.
    std::string RecordFileInUse() const {
        return RecordFile.Number() != 0 ? RecordFileName : std::string();
    }

    // Where the audit events go; none (nullptr) restores the base that does nothing.
    void SetAudit(AuditEvents* Audit);

    // Printing the window.
    void Button9Click();

    // Title editing and its hints.
    void Label1Click();
    void Edit4DblClick();
    void Label1MouseMove();
    void Label1MouseLeave();
    void Edit4MouseMove();

    bool AutoSaving;
    bool AutoSampling;
    // Number 0 until a record file has been chosen; keeps its number once closed.
    TRecordFileHandle RecordFile;
    std::string RecordFileName;

private:
    const DeviceRoots deviceRoots;
    std::optional<TIniFile> settings;
    // The port name last read from cfg.ini or chosen by the operator: written back when a failed
    // opening has emptied the selector, so one start with the adapter out does not lose it.
    std::string portChoice;

    void designControls();
    void connectHandlers();
    void applySampleInterval();
    void openSelectedPort();
    void sendCommand(char letter, const std::string& statusText);
    void sendToBalance(char letter);
    void sendAndAwaitReply(const std::array<std::uint8_t, 2>& message);
    void handleReply(const std::uint8_t* reply, std::uint32_t length);
    void tellDroppedReadings();
    // The link's running total of dropped replies as last told, and the notice that told it.
    std::uint64_t droppedTold = 0;
    std::string droppedNotice;
    void readingShown(ReplyKind kind, const std::uint8_t* reply, std::uint32_t length,
                      std::chrono::system_clock::time_point time);
    void appendRecordLine(TDateTime SavedAt);
    std::string deviceLostText();
    bool refuseWhileDeviceLost();
    bool statusShowsTitleNotice() const;

    // What sent the request whose reply comes next: the readings are told apart by it.
    ReadingSource requestSource = ReadingSource::manual;
    TReadingObserver* readingObserver = nullptr;

    // Set once the tick has reported a balance number that does not convert, so that it reports
    // again only after the number has converted in between.
    bool tickNumberFailureShown = false;

    AuditEvents noAudit;
    AuditEvents* audit = &noAudit;

    bool chooseRecordFile(const std::string& DialogName);
    // Path by value: it may be RecordFileName itself, which a failure clears.
    bool takeRecordFile(TRecordFileResult Result, std::string Path,
                        AuditEvents::RecordOpening How = AuditEvents::RecordOpening::carryOn);
    bool takeRecordFileAgain();
    void writeRecordLine(const std::string& TimeText);
    void recordNotWritten(const std::string& Reason);
    void letGoOfRecordFile();
    // Auto-save off, and the file it held open let go of; nothing while auto-save is off.
    void endAutoSave();

    // Set by a failed line, cleared by a written one or a fresh open: one box per run of failures.
    bool recordWriteFailing = false;
};
