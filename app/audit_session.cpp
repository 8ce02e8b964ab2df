/*
 * Turns the window's events into entries of the audit trail kept by a SealedRun, and keeps the
 * chain beside the record file in step with each record line written. Entries go through enter,
 * which puts a failed write on the status line and opens a box only for the first of a run of
 * failures; tell carries that rule through the Shown flag passed to it. A timer seals the run
 * every SealMinutes, or just after an epoch's end if that comes first, and each seal rearms it.
 * While a large record file is checked on a worker thread, checking holds back both seals and
 * record lines.
 */
#include "audit_session.h"

#include "Unit1.h"

#include "MessageBox.h"
#include "balance_command.h"
#include "file_bytes.h"
#include "gbk_text.h"

#include "chain_check.h"
#include "chain_text.h"
#include "digest.h"
#include "record_chain.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QThread>

#include <sys/stat.h>

namespace {

std::string utf8(const std::string& Gbk) {
    return gbkToUtf8(Gbk);
}

// Both cancel and any value outside the switch end up as "cancel".
std::string answerName(AuditEvents::RecordAnswer Answer) {
    switch (Answer) {
    case AuditEvents::RecordAnswer::newFile:
        return "new";
    case AuditEvents::RecordAnswer::overwrite:
        return "overwrite";
    case AuditEvents::RecordAnswer::append:
        return "append";
    case AuditEvents::RecordAnswer::cancel:
        break;
    }
    return "cancel";
}

// A letter without a name of its own is entered as itself: 'X' becomes "X".
std::string commandName(char Letter) {
    switch (Letter) {
    case TareLetter:
        return "tare";
    case CalibrateLetter:
        return "calibrate";
    case UnitLetter:
        return "unit";
    case CountLetter:
        return "count";
    case SampleLetter:
        return "sample";
    }
    return std::string(1, Letter);
}

// Counts line feeds, so a last line without one is not counted: "a\nb" gives 1.
std::uint64_t linesIn(const std::string& Bytes) {
    std::uint64_t count = 0;
    for (char c : Bytes)
        count += c == '\n';
    return count;
}

// The old file's line count and the last head of its chain, entered before the file is emptied.
JsonMembers whatTheFileHeld(const std::string& Path) {
    std::string bytes;
    std::string reason;
    JsonMembers members;
    // An unreadable file yields only the reason, with no line count, hash or chain members.
    if (!readFileBytes(Path, bytes, reason))
        return {{"old_file", jsonString("unreadable: " + reason)}};
    members.push_back({"old_lines", jsonNumber(static_cast<std::int64_t>(linesIn(bytes)))});
    members.push_back({"old_sha256", jsonString(toHex(sha256(bytes)))});
    std::string chainBytes;
    // Chain members are added only when the chain file reads. With no entries, the head is the
    // hash of the header line. With neither entries nor header, only old_chain_lines of 0 is
    // added.
    if (readFileBytes(chainPathOf(Path), chainBytes, reason)) {
        const ParsedChain chain = parseChain(chainBytes);
        if (!chain.entries.empty())
            members.push_back({"old_chain_head", jsonString(toHex(chain.entries.back().head))});
        else if (chain.header)
            members.push_back(
                {"old_chain_head", jsonString(toHex(sha256(headerLine(*chain.header))))});
        members.push_back(
            {"old_chain_lines", jsonNumber(static_cast<std::int64_t>(chain.entries.size()))});
    }
    return members;
}

std::string programName() {
    return std::string("weighdisplay ") + WD_VERSION;
}

} // namespace

// run is built from the stateFolder member, not the moved-from parameter; this relies on
// stateFolder being declared before run. A key problem is shown, but the session goes on.
AuditSession::AuditSession(TForm1& Form, AuditSettings Settings, std::string StateFolder)
    : form(Form), settings(std::move(Settings)), stateFolder(std::move(StateFolder)),
      run(stateFolder, programName()) {
    if (!run.keyProblem().empty())
        form.StatusBar1.SetSimpleText(utf8ToGbk("审计封印无法使用：" + run.keyProblem()));
    sealTimer.OnTimer = [this] { seal(); };
    armTimer();
}

AuditSession::~AuditSession() {
    sealTimer.SetEnabled(false);
}

// For example, with SealMinutes 15 and the epoch ending in 4 minutes, due becomes the end plus one
// second, so the wait is 241000 ms.
void AuditSession::armTimer() {
    const auto now = std::chrono::system_clock::now();
    auto due = now + std::chrono::minutes(settings.sealMinutes);
    // A second past the epoch's end, so that the seal is made in the next epoch's time.
    if (const auto end = run.epochEnd(now); end && *end + std::chrono::seconds(1) < due)
        due = *end + std::chrono::seconds(1);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
    sealTimer.SetEnabled(false);
    // The wait never drops below 1000 ms, so an epoch end that has passed, or is under a second
    // away, still gives a one-second interval.
    sealTimer.SetInterval(static_cast<std::uint32_t>(std::max<long long>(wait, 1000)));
    sealTimer.SetEnabled(true);
}

void AuditSession::exported(const std::string& Path) {
    enter("export", {{"path", jsonString(Path)}});
}

void AuditSession::lotEvent(const std::string& Event, const JsonMembers& Members) {
    enter(Event, Members);
}

void AuditSession::started(const std::string& SettingsFile) {
    std::string bytes;
    std::string reason;
    const std::string settingsHash =
        readFileBytes(SettingsFile, bytes, reason) ? toHex(sha256(bytes)) : "unreadable";
    const auto now = std::chrono::system_clock::now();
    const std::string last = run.trail().lastEventOnDisk(now);
    // audit-switched-on is entered only when the trail has no last event or its last event was a
    // switch-off. A plain restart with auditing on enters only start.
    if (last.empty() || last == "audit-switched-off")
        enter("audit-switched-on", {{"by", jsonString(settings.source)}});
    enter("start", {{"version", jsonString(programName())},
                    {"settings_file", jsonString(SettingsFile)},
                    {"settings_sha256", jsonString(settingsHash)},
                    {"audit_settings", jsonString(settings.source)},
                    {"seal_minutes", jsonNumber(settings.sealMinutes)},
                    {"sealing", jsonString(run.sealing() ? "on" : "off: no keys set up")},
                    {"title", jsonString(utf8(form.Label1.Caption()))},
                    {"port", jsonString(utf8(form.ComboBox1.Text()))},
                    {"port_open", jsonString(form.HsCommDevice1.fGetActive() ? "yes" : "no")},
                    {"scale_no", jsonString(utf8(form.Edit2.Text()))},
                    {"sample_interval_ms", jsonString(utf8(form.Edit1.Text()))}});
    // Leftovers from an earlier run are sealed only after this run's start is entered.
    showProblems(run.sealLeftovers(now));
    for (const std::string& problem : settings.problems)
        form.StatusBar1.SetSimpleText(utf8ToGbk(problem));
}

void AuditSession::closing() {
    // The timer stops first, so no timed seal can run between the close and the last seal.
    sealTimer.SetEnabled(false);
    const auto now = std::chrono::system_clock::now();
    // close is entered before the record file is let go and the run sealed, so the final seal
    // covers it.
    enter("close", {});
    showProblems(run.letGo(now));
    showProblems(run.seal(now));
}

void AuditSession::seal() {
    // While a file is being taken up on its thread the run is that thread's: the seal waits.
    if (checking) {
        // The seal is retried every second until the check ends. armTimer then restores the usual
        // interval.
        sealTimer.SetInterval(1000);
        return;
    }
    showProblems(run.seal(std::chrono::system_clock::now()));
    armTimer();
}

void AuditSession::showProblems(const std::vector<std::string>& Problems) {
    for (const std::string& problem : Problems)
        tell(problem, chainFailureShown);
}

void AuditSession::enter(const std::string& Event, const JsonMembers& Members) {
    // A successful write clears trailFailureShown, so the next failure opens a box again.
    if (run.enter(Event, Members, std::chrono::system_clock::now())) {
        trailFailureShown = false;
        return;
    }
    tell("审计记录无法写入：" + run.trail().problem(), trailFailureShown);
}

void AuditSession::tell(const std::string& Utf8, bool& Shown) {
    const std::string text = utf8ToGbk(Utf8);
    form.StatusBar1.SetSimpleText(text);
    if (Shown)
        return;
    // Set first: events while the box is up must not open boxes of their own.
    Shown = true;
    ShowMessage(text);
}

void AuditSession::chainProblem(const std::string& Reason) {
    // The failure is also entered in the trail, naming the chain file that could not be written.
    enter("chain-write-failed",
          {{"file", jsonString(run.chain().recordPath())}, {"reason", jsonString(Reason)}});
    tell("记录链未能写入：" + run.chain().recordPath() + "\n" + Reason, chainFailureShown);
}

void AuditSession::recordFileAnswered(const std::string& Path, RecordAnswer Answer) {
    JsonMembers members = {{"path", jsonString(Path)}, {"answer", jsonString(answerName(Answer))}};
    // Only an overwrite adds what the old file held, so the trail keeps what is about to be lost.
    if (Answer == RecordAnswer::overwrite) {
        const JsonMembers held = whatTheFileHeld(Path);
        members.insert(members.end(), held.begin(), held.end());
    }
    enter("record-file", members);
}

// Returns an empty string when the file may be used; otherwise it returns the refusal in GBK for
// the window. Carrying on with the file the chain already follows needs no work.
std::string AuditSession::recordFileTaken(const std::string& Path, RecordOpening How) {
    if (How == RecordOpening::carryOn && run.chain().follows(Path))
        return {};
    const auto now = std::chrono::system_clock::now();
    if (How == RecordOpening::remade)
        enter("record-file-remade",
              {{"path", jsonString(Path)},
               {"old_chain_lines", jsonNumber(static_cast<std::int64_t>(run.chain().lastLine()))},
               {"old_chain_head", jsonString(toHex(run.chain().head()))}});
    // The same file taken up again is compared with what this run wrote in it; any other is let
    // go of first, sealed and closed.
    if (How != RecordOpening::carryOn || Path != run.chain().recordPath())
        showProblems(run.letGo(now));
    // carryOn checks the file against its existing chain, off the window's thread when the file is
    // large. Any other opening restarts the chain.
    const SealedRun::Taken taken = How == RecordOpening::carryOn
                                       ? takeOffThread(Path)
                                       : run.take(Path, RecordChain::Start::restart, now);
    // The entries the take produced are stamped with the time after the take, not with now from
    // before it.
    run.enterAll(taken.entries, std::chrono::system_clock::now());
    showProblems(taken.problems);
    if (taken.ok) {
        chainFailureShown = false;
        return {};
    }
    return utf8ToGbk(taken.refusal);
}

// A large file's check runs on a thread of its own behind a progress box, so that the window
// keeps drawing. Only a file being taken up is checked so: no line is written meanwhile.
SealedRun::Taken AuditSession::takeOffThread(const std::string& Path) {
    const auto now = std::chrono::system_clock::now();
    struct stat info {};
    // Files that cannot be stat'ed, or are under LargeRecordFile (1048576 bytes), are checked on
    // the window's thread.
    if (stat(Path.c_str(), &info) != 0 || info.st_size < LargeRecordFile)
        return run.take(Path, RecordChain::Start::carryOn, now);
    SealedRun::Taken taken;
    // Set before the thread starts, so seals and record lines are held off for the whole check.
    checking = true;
    QEventLoop loop;
    const std::unique_ptr<QThread> worker(
        QThread::create([&] { taken = run.take(Path, RecordChain::Start::carryOn, now); }));
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    // An empty cancel text means no cancel button, and the 0–0 range shows a busy indicator. The
    // box appears only if the check lasts past 500 ms.
    QProgressDialog progress(QStringLiteral("正在检查记录文件与记录链……"), QString(), 0, 0);
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(500);
    worker->start();
    // The loop keeps the window drawing until finished quits it. wait then makes sure the thread
    // is done before the unique_ptr deletes it.
    loop.exec();
    worker->wait();
    checking = false;
    return taken;
}

void AuditSession::recordLineWritten(const std::string& Line) {
    // No line is written while a file is being taken up; were one, the next taking up of the
    // file would chain it, marked late.
    if (checking)
        return;
    std::string reason;
    // A failed chain write goes to chainProblem, which also enters it in the trail.
    if (run.lineWritten(Line, std::chrono::system_clock::now(), reason)) {
        chainFailureShown = false;
        return;
    }
    chainProblem(reason);
}

void AuditSession::recordNotWritten(const std::string& Reason) {
    enter("record-write-failed",
          {{"path", jsonString(form.RecordFileName)}, {"reason", jsonString(utf8(Reason))}});
}

void AuditSession::autoSaveSwitched(bool On) {
    enter("auto-save",
          {{"state", jsonString(On ? "on" : "off")}, {"path", jsonString(form.RecordFileName)}});
}

void AuditSession::autoSamplingSwitched(bool On) {
    enter("auto-sampling", {{"state", jsonString(On ? "on" : "off")}});
}

void AuditSession::portOpened(const std::string& Device) {
    enter("port", {{"state", jsonString("opened")}, {"device", jsonString(Device)}});
}

void AuditSession::portFailed(const std::string& Reason) {
    enter("port", {{"state", jsonString("failed")}, {"reason", jsonString(utf8(Reason))}});
}

void AuditSession::portLost(const std::string& Device) {
    enter("port", {{"state", jsonString("lost")}, {"device", jsonString(Device)}});
}

void AuditSession::portRecovered(const std::string& Device) {
    enter("port", {{"state", jsonString("recovered")}, {"device", jsonString(Device)}});
}

void AuditSession::commandSent(char Letter) {
    // A new command while another is still awaited first closes the old one with outcome "none",
    // so an unanswered command still gets an outcome entry.
    if (awaited != 0)
        outcome("none", {});
    awaited = Letter;
    enter("command", {{"command", jsonString(commandName(Letter))}});
}

void AuditSession::outcome(const std::string& Outcome, const JsonMembers& Members) {
    // Replies with no awaited command enter nothing. Clearing awaited before entering means one
    // reply closes at most one command.
    if (awaited == 0)
        return;
    JsonMembers members = {{"command", jsonString(commandName(awaited))},
                           {"outcome", jsonString(Outcome)}};
    members.insert(members.end(), Members.begin(), Members.end());
    awaited = 0;
    enter("command-outcome", members);
}

void AuditSession::replyAcknowledged() {
    outcome("acknowledged", {});
}

void AuditSession::replyWithWeight(const std::string& Weight) {
    // Most replies answer automatic sampling, which awaits no entry: skip building one.
    if (awaited == 0)
        return;
    outcome("reply", {{"weight", jsonString(utf8(Weight))}});
}

void AuditSession::replyTimedOut() {
    outcome("timeout", {});
}

void AuditSession::titleChanged(const std::string& Title) {
    enter("title", {{"title", jsonString(utf8(Title))}});
}

void AuditSession::printed() {
    enter("print", {});
}

// Writes only into an audit folder that already exists under StateFolder; nothing is created here.
// Checking the last event first keeps repeated starts with auditing off from entering it twice.
void enterAuditSwitchedOff(const std::string& StateFolder, const AuditSettings& Settings) {
    struct stat info {};
    const std::string folder = StateFolder + "/audit";
    if (StateFolder.empty() || stat(folder.c_str(), &info) != 0)
        return;
    AuditTrail trail(folder);
    const auto now = std::chrono::system_clock::now();
    if (trail.lastEventOnDisk(now) != "audit-switched-off")
        trail.write("audit-switched-off", {{"by", jsonString(Settings.source)}}, now);
}
