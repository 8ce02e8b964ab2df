#include "audit_session.h"

#include "Unit1.h"

#include "MessageBox.h"
#include "balance_command.h"
#include "file_bytes.h"
#include "gbk_text.h"

#include "chain_check.h"
#include "chain_text.h"
#include "digest.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QThread>

#include <sys/stat.h>

namespace {

std::string utf8(const std::string& Gbk) {
    return gbkToUtf8(Gbk);
}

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
    if (!readFileBytes(Path, bytes, reason))
        return {{"old_file", jsonString("unreadable: " + reason)}};
    members.push_back({"old_lines", jsonNumber(static_cast<std::int64_t>(linesIn(bytes)))});
    members.push_back({"old_sha256", jsonString(toHex(sha256(bytes)))});
    std::string chainBytes;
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

AuditSession::AuditSession(TForm1& Form, AuditSettings Settings, std::string StateFolder)
    : form(Form), settings(std::move(Settings)), stateFolder(std::move(StateFolder)),
      trail(stateFolder.empty() ? std::string() : stateFolder + "/audit"),
      key(stateFolder.empty() ? std::nullopt
                              : SealKey::open(sealKeyPath(stateFolder), keyProblem)) {
    if (!keyProblem.empty())
        form.StatusBar1.SetSimpleText(utf8ToGbk("审计封印无法使用：" + keyProblem));
    sealTimer.SetInterval(static_cast<std::uint32_t>(settings.sealMinutes) * 60'000u);
    sealTimer.OnTimer = [this] { seal(); };
    sealTimer.SetEnabled(true);
}

AuditSession::~AuditSession() {
    sealTimer.SetEnabled(false);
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
    const std::string last = trail.lastEventOnDisk(std::chrono::system_clock::now());
    if (last.empty() || last == "audit-switched-off")
        enter("audit-switched-on", {{"by", jsonString(settings.source)}});
    enter("start", {{"version", jsonString(programName())},
                    {"settings_file", jsonString(SettingsFile)},
                    {"settings_sha256", jsonString(settingsHash)},
                    {"audit_settings", jsonString(settings.source)},
                    {"seal_minutes", jsonNumber(settings.sealMinutes)},
                    {"sealing", jsonString(key ? "on" : "off: no keys set up")},
                    {"title", jsonString(utf8(form.Label1.Caption()))},
                    {"port", jsonString(utf8(form.ComboBox1.Text()))},
                    {"port_open", jsonString(form.HsCommDevice1.fGetActive() ? "yes" : "no")},
                    {"scale_no", jsonString(utf8(form.Edit2.Text()))},
                    {"sample_interval_ms", jsonString(utf8(form.Edit1.Text()))}});
    for (const std::string& problem : settings.problems)
        form.StatusBar1.SetSimpleText(utf8ToGbk(problem));
}

void AuditSession::closing() {
    sealTimer.SetEnabled(false);
    enter("close", {});
    seal();
}

void AuditSession::seal() {
    if (!key)
        return;
    const auto now = std::chrono::system_clock::now();
    std::string reason;
    const bool stepped = key->sealWith(
        [&](std::uint64_t Epoch, const Digest& Key) {
            std::string why;
            if (!checking && chain.isOpen()) {
                if (chain.seal(Epoch, Key, now, why)) {
                    // The trail, sealed next, witnesses the record file's head: a file cut back
                    // to an earlier seal is caught by comparing it with this entry.
                    enter("chain-seal",
                          {{"path", jsonString(chain.recordPath())},
                           {"epoch", jsonNumber(static_cast<std::int64_t>(Epoch))},
                           {"line", jsonNumber(static_cast<std::int64_t>(chain.lastLine()))},
                           {"head", jsonString(toHex(chain.head()))}});
                    witnessSeal(Epoch, now);
                } else {
                    chainProblem(why);
                }
            }
            if (!trail.seal(Epoch, Key, now))
                tell("审计记录无法写入：" + trail.problem(), trailFailureShown);
        },
        std::chrono::system_clock::to_time_t(now), reason);
    if (!stepped)
        form.StatusBar1.SetSimpleText(utf8ToGbk("审计封印密钥无法更新：" + reason));
}

void AuditSession::witnessSeal(std::uint64_t Epoch, std::chrono::system_clock::time_point Now) {
    if (witness)
        witness({Epoch, utcTimeText(Now), chain.recordPath(), chain.lastLine(), chain.head()});
}

void AuditSession::enter(const std::string& Event, const JsonMembers& Members) {
    if (trail.write(Event, Members, std::chrono::system_clock::now())) {
        trailFailureShown = false;
        return;
    }
    tell("审计记录无法写入：" + trail.problem(), trailFailureShown);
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
    enter("chain-write-failed",
          {{"file", jsonString(chain.recordPath())}, {"reason", jsonString(Reason)}});
    tell("记录链未能写入：" + chain.recordPath() + "\n" + Reason, chainFailureShown);
}

void AuditSession::recordFileAnswered(const std::string& Path, RecordAnswer Answer) {
    JsonMembers members = {{"path", jsonString(Path)}, {"answer", jsonString(answerName(Answer))}};
    if (Answer == RecordAnswer::overwrite) {
        const JsonMembers held = whatTheFileHeld(Path);
        members.insert(members.end(), held.begin(), held.end());
    }
    enter("record-file", members);
}

std::string AuditSession::recordFileTaken(const std::string& Path, RecordOpening How) {
    if (How == RecordOpening::carryOn && chain.follows(Path))
        return {};
    if (How == RecordOpening::remade)
        enter("record-file-remade",
              {{"path", jsonString(Path)},
               {"old_chain_lines", jsonNumber(static_cast<std::int64_t>(chain.lastLine()))},
               {"old_chain_head", jsonString(toHex(chain.head()))}});
    const RecordChain::Opened opened =
        How == RecordOpening::carryOn ? carryOnChain(Path)
                                      : chain.open(Path, RecordChain::Start::restart, programName(),
                                                   std::chrono::system_clock::now());
    if (opened.ok) {
        chainFailureShown = false;
        return {};
    }
    if (opened.mismatchLine != 0) {
        enter("record-file-refused",
              {{"path", jsonString(Path)},
               {"first_bad_line", jsonNumber(static_cast<std::int64_t>(opened.mismatchLine))},
               {"verdict", jsonString(opened.problem)}});
        return utf8ToGbk("记录文件与记录链不符：第 " + std::to_string(opened.mismatchLine) + " 行");
    }
    enter("chain-unavailable",
          {{"path", jsonString(Path)}, {"reason", jsonString(opened.problem)}});
    return utf8ToGbk("无法建立记录链：" + chainPathOf(Path) + "\n" + opened.problem);
}

// A large file's check runs on a thread of its own behind a progress box, so that the window
// keeps drawing. Only a file being taken up is checked so: no line is written meanwhile.
RecordChain::Opened AuditSession::carryOnChain(const std::string& Path) {
    const auto now = std::chrono::system_clock::now();
    struct stat info {};
    if (stat(Path.c_str(), &info) != 0 || info.st_size < LargeRecordFile)
        return chain.open(Path, RecordChain::Start::carryOn, programName(), now);
    RecordChain::Opened opened;
    checking = true;
    QEventLoop loop;
    const std::unique_ptr<QThread> worker(QThread::create(
        [&] { opened = chain.open(Path, RecordChain::Start::carryOn, programName(), now); }));
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    QProgressDialog progress(QStringLiteral("正在检查记录文件与记录链……"), QString(), 0, 0);
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(500);
    worker->start();
    loop.exec();
    worker->wait();
    checking = false;
    return opened;
}

void AuditSession::recordLineWritten(const std::string& Line) {
    // No line is written while a file is being taken up; were one, the next taking up of the
    // file would chain it, marked late.
    if (checking)
        return;
    std::string reason;
    if (chain.append(Line, std::chrono::system_clock::now(), reason)) {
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
    if (awaited != 0)
        outcome("none", {});
    awaited = Letter;
    enter("command", {{"command", jsonString(commandName(Letter))}});
}

void AuditSession::outcome(const std::string& Outcome, const JsonMembers& Members) {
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
