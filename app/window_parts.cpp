#include "window_parts.h"

#include "audit_session.h"

#include "IniFile.h"
#include "Unit1.h"
#include "mqtt_publisher.h"
#include "user_folders.h"

#include "gbk_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

constexpr std::uint32_t PublishingStateRefreshMs = 500;
// The status bar's field for publishing, and the notices its full text keeps.
const std::string PublishingField = "publishing";
constexpr std::size_t NoticesKept = 5;

// Values never hold a line feed, so this default tells a missing key from an empty one.
const std::string Missing = "\n";

bool sameAsciiName(const std::string& a, const char* b) {
    const std::string other = b;
    return a.size() == other.size() &&
           std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A file named relative to the folder of the settings file that names it, as [ports] names are.
std::string fromSettingsFolder(const std::string& path, const TIniFile& ini) {
    if (path.empty() || path.front() == '/')
        return path;
    const std::string& source = ini.SourceFileName();
    return source.substr(0, source.rfind('/') + 1) + path;
}

} // namespace

TWindowParts::TWindowParts(TForm1& Form)
    : form(Form), statistics(Form.Widget(), {Form.Panel1.Widget(), Form.Label2.Widget()}),
      lots(Form.Widget(), statistics.contextMenu(), stateFolder().Path) {
    statistics.setRecordFileInUse([&Form] { return Form.RecordFileInUse(); });
    MqttKeys keys;
    // Publishing never stops the weighing: its problems go to the status bar's field, not a box.
    if (readMqttKeys(form.Settings(), keys)) {
        startPublishing(keys);
        showPublishingField();
    }
    form.SetReadingObserver(this);
    // The form's own close goes first: its port closed, no reading can come after the publisher.
    auto formClose = std::move(form.OnClose);
    form.OnClose = [this, formClose](TCloseAction& Action) {
        if (formClose)
            formClose(Action);
        if (Action != caNone)
            closePublishing();
    };
}

void TWindowParts::ReportTo(AuditSession& Audit) {
    audit = &Audit;
    statistics.onExported = [&Audit](const std::string& Path) { Audit.exported(Path); };
    Audit.setWitness([this](const SealNotice& Notice) {
        if (publisher)
            publisher->witness(sealNoticeJson(Notice));
    });
    lotHooks.audit = [&Audit](const std::string& Event, const JsonMembers& Members) {
        Audit.lotEvent(Event, Members);
    };
    lots.setHooks(lotHooks);
}

// The publisher goes first, while the window its problems are posted to is whole.
TWindowParts::~TWindowParts() {
    if (audit)
        audit->setWitness(nullptr);
    form.SetReadingObserver(nullptr);
    // The lot window's hooks reach the audit and the publisher: it goes before both.
    lots.setHooks({});
    publisher.reset();
}

void TWindowParts::closePublishing() {
    if (!publisher)
        return;
    publishingStateTimer.SetEnabled(false);
    const std::uint64_t lost = publisher->close();
    if (lost > 0)
        ShowMessage(utf8ToGbk("发布：磁盘无法写入，" + std::to_string(lost) +
                              " 个读数只在内存中，关闭前未能发布，已丢失"));
}

void TWindowParts::ReadingShown(const ShownReading& Reading) {
    statistics.add(Reading);
    lots.add(Reading);
    if (publisher)
        publisher->publish(Reading);
}

void TWindowParts::ReadingsDropped(std::uint64_t, const std::string& Notice) {
    statistics.showDroppedReadings(Notice);
}

bool TWindowParts::readMqttKeys(const TIniFile& ini, MqttKeys& keys) const {
    bool any = false;
    auto read = [&](const char* key) {
        const std::string value = ini.ReadString("mqtt", key, Missing);
        if (value == Missing)
            return std::string();
        any = true;
        return gbkToUtf8(value);
    };
    keys.host = read("Host");
    keys.port = read("Port");
    keys.tls = read("TLS");
    keys.caFile = fromSettingsFolder(read("CAFile"), ini);
    keys.username = read("Username");
    keys.passwordFile = fromSettingsFolder(read("PasswordFile"), ini);
    keys.topic = read("Topic");
    keys.clientId = read("ClientId");
    for (const auto& name : ini.ReadSection("mqtt")) {
        const auto known =
            std::find_if(std::begin(MqttKeyNames), std::end(MqttKeyNames),
                         [&](const char* known) { return sameAsciiName(name, known); });
        if (known == std::end(MqttKeyNames))
            keys.unknownKeys.push_back(gbkToUtf8(name));
    }
    return any;
}

void TWindowParts::startPublishing(const MqttKeys& keys) {
    MqttContext context;
    fillFromMachine(context);
    context.balanceNumber = gbkToUtf8(form.Edit2.Text());
    context.portName = gbkToUtf8(form.PortChoice());
    const MqttSettingsResult result = mqttSettingsFrom(keys, context);
    for (const auto& problem : result.problems)
        publishingProblem(problem);
    publishingMisconfigured = !result.settings || !result.canConnect;
    if (!result.settings)
        return;
    // Problems come from the publisher's threads: the status bar is the window's own. A task still
    // pending goes with the window, which outlives these parts: it looks first.
    const auto post = form.Poster();
    const std::weak_ptr<int> alive = partsAlive;
    publisher = std::make_unique<MqttPublisher>(
        *result.settings, result.canConnect, [this, post, alive](const std::string& problem) {
            std::fprintf(stderr, "weighdisplay: %s\n", problem.c_str());
            post([this, alive, problem] {
                if (alive.lock())
                    addPublishingNotice(utf8ToGbk(problem));
            });
        });
    // A lot's verdict waits in its store until the broker took it; the store is the window's.
    // A delivery told while these parts go must not reach them once gone.
    publisher->onLotVerdictDelivered([post, this, alive](const std::string& LotId) {
        post([this, alive, LotId] {
            if (alive.lock())
                lots.verdictDelivered(LotId);
        });
    });
    lotHooks.publishVerdict = [this](const std::string& LotId, const std::string& Json) {
        publisher->lotVerdict(LotId, Json);
    };
    lots.setHooks(lotHooks);
    showPublishingState();
    publishingStateTimer.OnTimer = [this] { showPublishingState(); };
    publishingStateTimer.SetInterval(PublishingStateRefreshMs);
    publishingStateTimer.SetEnabled(true);
}

// Connection and backlog change on the publisher's threads; a look twice a second is enough for a
// person and costs nothing measurable.
void TWindowParts::showPublishingState() {
    const std::string text = publishingStateText(publisher->state());
    showPublishingField();
    if (text == publishingStateShown)
        return;
    publishingStateShown = text;
    statistics.showPublishingState(text);
}

void TWindowParts::publishingProblem(const std::string& problem) {
    std::fprintf(stderr, "weighdisplay: %s\n", problem.c_str());
    addPublishingNotice(utf8ToGbk(problem));
}

void TWindowParts::addPublishingNotice(const std::string& Gbk) {
    publishingNotices.push_back(Gbk);
    if (publishingNotices.size() > NoticesKept)
        publishingNotices.erase(publishingNotices.begin());
    showPublishingField();
}

// Settings that cannot be used are said in the field, the reasons in its full text, unless memory
// holds readings a kill would lose.
void TWindowParts::showPublishingField() {
    std::string brief = utf8ToGbk("发布：设置有误");
    std::string full = brief;
    if (publisher) {
        const PublishingState state = publisher->state();
        if (!publishingMisconfigured || state.inMemory > 0 || state.heldElsewhere)
            brief = publishingFieldText(state);
        full = publishingStateText(state);
    }
    for (const auto& notice : publishingNotices)
        full += "\n" + notice;
    form.StatusBar1.SetField(PublishingField, brief, full);
}

MqttPublisher* TWindowParts::Publisher() const {
    return publisher.get();
}
