#include "mqtt_publisher.h"

#include "paho_log_persistence.h"
#include "reading_json.h"
#include "seq_store.h"

#include <MQTTAsync.h>
#include <netdb.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Readings waiting for our thread; only a disk that stalls for minutes fills it.
constexpr std::size_t HandOffLimit = 100000;
// The persistence folder's name must not follow the broker's address, or a changed Host would
// leave the kept readings behind: the client is made for this fixed address and connects to the
// configured one.
constexpr const char* PersistenceUri = "tcp://localhost:1883";
// Where Paho's default persistence kept a client's messages for that address, in earlier versions.
constexpr const char* LegacyFolderSuffix = "-localhost-1883";
constexpr int MinRetrySeconds = 1;
constexpr int MaxRetrySeconds = 8;
constexpr int DisconnectMillis = 2000;
// Readings that keep coming go to the client in batches: at 50 a second every reading woke our
// thread and Paho's sender on its own, which cost more than all the rest of publishing, and Paho's
// receiver wakes a few times per batch for the acknowledgements whatever its size. A fifth of a
// second is nothing to a consumer of a stream and never touches the weighing.
constexpr auto GatherTime = std::chrono::milliseconds(200);

} // namespace

struct MqttPublisher::Impl {
    MqttSettings settings;
    bool connect;
    std::function<void(const std::string&)> report;

    std::atomic<bool> connected{false};
    // Messages handed to the client and not yet acknowledged by the broker.
    std::atomic<std::int64_t> outstanding{0};
    std::atomic<std::uint64_t> dropped{0};
    // Drops since the last connection, told on the next one.
    std::atomic<std::uint64_t> droppedUnreported{0};
    // "online" is due once the connection is up and the backlog leaves it room: in a full
    // backlog it would push out a reading.
    std::atomic<bool> onlineOwed{false};

    std::mutex lock;
    std::condition_variable wake;
    std::deque<ShownReading> handOff;
    // A batch taken from the hand-off and not yet with the client and on disk.
    bool sending = false;
    // Our thread waits for a reading to start a gather.
    bool resting = false;
    // Readings of that batch not yet with the client, counted as pending.
    std::atomic<std::size_t> inBatch{0};
    std::condition_variable handedOn;
    bool stopping = false;
    std::set<std::string> reported;

    // Paho uses it until the client is destroyed.
    std::unique_ptr<PahoLogPersistence> persistence;
    MQTTAsync client = nullptr;
    std::string serverUri;
    std::string willTopic;
    std::thread worker;

    void reportOnce(const std::string& kind, const std::string& text) {
        {
            std::lock_guard guard(lock);
            if (!reported.insert(kind).second)
                return;
        }
        report(text);
    }
    void allowReport(const std::string& kind) {
        std::lock_guard guard(lock);
        reported.erase(kind);
    }

    void run();
    bool createClient();
    void startConnecting();
    void handOn(const std::deque<ShownReading>& batch, SeqStore& seq);
    std::string payloadFor(const ShownReading& reading, SeqStore& seq);
    void send(std::string& payload);
    void keepOnDisk();
    bool reserveRoom();
    bool sendStatus(const char* text);
    void sendOnlineIfRoom();
    void finish();
    void checkHostName();

    static int messageArrived(void*, char* topic, int, MQTTAsync_message* message) {
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topic);
        return 1;
    }
    static void deliveryComplete(void* context, MQTTAsync_token) {
        auto* self = static_cast<Impl*>(context);
        if (self->outstanding.fetch_sub(1) <= 0)
            self->outstanding.fetch_add(1);
        self->sendOnlineIfRoom();
    }
    static void connectionLost(void* context, char* cause) {
        auto* self = static_cast<Impl*>(context);
        self->connected = false;
        self->allowReport("connect");
        if (cause)
            MQTTAsync_free(cause);
    }
    static void onConnected(void* context, char*) {
        auto* self = static_cast<Impl*>(context);
        self->connected = true;
        self->allowReport("backlog");
        self->onlineOwed = true;
        self->sendOnlineIfRoom();
        if (const auto count = self->droppedUnreported.exchange(0))
            self->report("发布：积压已满，已丢弃最早的 " + std::to_string(count) + " 条读数");
    }
    static void onConnectFailure(void* context, MQTTAsync_failureData* failure) {
        auto* self = static_cast<Impl*>(context);
        const int code = failure ? failure->code : 0;
        // The broker's refusals of the credentials: 4 bad user name or password, 5 not authorised.
        if (code == 4 || code == 5) {
            self->reportOnce("credentials", "发布：服务器 " + self->serverUri +
                                                " 拒绝了用户名或密码，读数保存在本机待发");
            return;
        }
        std::string why = failure && failure->message ? failure->message : "";
        self->reportOnce("connect", "发布：无法连接服务器 " + self->serverUri +
                                        (why.empty() ? "" : "（" + why + "）") +
                                        "，读数保存在本机待发");
    }
};

MqttPublisher::MqttPublisher(MqttSettings settings, bool connect,
                             std::function<void(const std::string&)> report)
    : impl(std::make_unique<Impl>()) {
    impl->settings = std::move(settings);
    impl->connect = connect;
    impl->report = std::move(report);
    impl->serverUri = std::string(impl->settings.tls ? "ssl://" : "tcp://") + impl->settings.host +
                      ":" + std::to_string(impl->settings.port);
    impl->willTopic = impl->settings.topic + "/status";
    impl->worker = std::thread([this] { impl->run(); });
}

MqttPublisher::~MqttPublisher() {
    {
        std::lock_guard guard(impl->lock);
        impl->stopping = true;
    }
    impl->wake.notify_one();
    impl->worker.join();
}

void MqttPublisher::publish(const ShownReading& reading) {
    if (reading.kind != ReplyKind::weight)
        return;
    {
        std::lock_guard guard(impl->lock);
        if (impl->handOff.size() >= HandOffLimit) {
            impl->handOff.pop_front();
            ++impl->dropped;
            ++impl->droppedUnreported;
        }
        impl->handOff.push_back(reading);
        // Only a thread that waits for a first reading is woken; a gathering one takes this
        // reading when its time is up.
        if (!impl->resting)
            return;
    }
    impl->wake.notify_one();
}

PublishingState MqttPublisher::state() const {
    PublishingState s;
    s.connected = impl->connected;
    std::size_t waiting = 0;
    {
        std::lock_guard guard(impl->lock);
        waiting = impl->handOff.size();
    }
    // Before `outstanding`: a reading leaves the batch only once it is counted there.
    waiting += impl->inBatch;
    const auto outstanding = impl->outstanding.load();
    s.pending = waiting + static_cast<std::uint64_t>(outstanding > 0 ? outstanding : 0);
    s.dropped = impl->dropped;
    return s;
}

bool MqttPublisher::waitHandedOn(std::chrono::milliseconds deadline) const {
    std::unique_lock guard(impl->lock);
    return impl->handedOn.wait_for(guard, deadline,
                                   [this] { return impl->handOff.empty() && !impl->sending; });
}

void MqttPublisher::Impl::checkHostName() {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(settings.host.c_str(), nullptr, &hints, &found);
    if (found)
        freeaddrinfo(found);
    if (rc != 0)
        reportOnce("host", "发布：找不到服务器 " + settings.host + "（" + gai_strerror(rc) +
                               "），读数保存在本机待发");
}

bool MqttPublisher::Impl::createClient() {
    std::error_code failure;
    std::filesystem::create_directories(settings.stateFolder, failure);
    if (failure) {
        reportOnce("folder", "发布：无法创建文件夹 " + settings.stateFolder + "：" +
                                 failure.message() + "，读数不发布");
        return false;
    }
    MQTTAsync_createOptions options = MQTTAsync_createOptions_initializer;
    options.struct_version = 2;
    options.MQTTVersion = MQTTVERSION_3_1_1;
    options.sendWhileDisconnected = 1;
    options.allowDisconnectedSendAtAnyTime = 1;
    options.maxBufferedMessages = settings.backlogLimit;
    options.deleteOldestMessages = 1;
    options.restoreMessages = 1;
    const std::string folder = settings.stateFolder + "/persistence";
    persistence = std::make_unique<PahoLogPersistence>(folder, folder + "/" + settings.clientId +
                                                                   LegacyFolderSuffix);
    const int rc = MQTTAsync_createWithOptions(&client, PersistenceUri, settings.clientId.c_str(),
                                               MQTTCLIENT_PERSISTENCE_USER,
                                               persistence->interface(), &options);
    if (rc != MQTTASYNC_SUCCESS) {
        client = nullptr;
        const std::string why = persistence->problem().empty() ? std::string(MQTTAsync_strerror(rc))
                                                               : persistence->problem();
        reportOnce("create", "发布：无法启动 MQTT 客户端（" + why + "），读数不发布");
        return false;
    }
    MQTTAsync_setCallbacks(client, this, connectionLost, messageArrived, deliveryComplete);
    MQTTAsync_setConnected(client, this, onConnected);
    // What an earlier run left unacknowledged is on its way again.
    MQTTAsync_token* tokens = nullptr;
    if (MQTTAsync_getPendingTokens(client, &tokens) == MQTTASYNC_SUCCESS && tokens) {
        std::int64_t restored = 0;
        while (tokens[restored] != -1)
            ++restored;
        outstanding += restored;
        MQTTAsync_free(tokens);
    }
    return true;
}

void MqttPublisher::Impl::startConnecting() {
    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    will.topicName = willTopic.c_str();
    will.message = "offline";
    will.retained = 1;
    will.qos = 1;

    MQTTAsync_SSLOptions tls = MQTTAsync_SSLOptions_initializer;
    tls.enableServerCertAuth = 1;
    tls.verify = 1;
    if (!settings.caFile.empty())
        tls.trustStore = settings.caFile.c_str();

    char* uris[] = {serverUri.data()};
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.MQTTVersion = MQTTVERSION_3_1_1;
    options.keepAliveInterval = 20;
    // The broker keeps the session, so what was in flight at a break is sent again.
    options.cleansession = 0;
    options.will = &will;
    options.serverURIcount = 1;
    options.serverURIs = uris;
    if (!settings.username.empty())
        options.username = settings.username.c_str();
    if (!settings.password.empty())
        options.password = settings.password.c_str();
    if (settings.tls)
        options.ssl = &tls;
    options.connectTimeout = 10;
    options.automaticReconnect = 1;
    options.minRetryInterval = MinRetrySeconds;
    options.maxRetryInterval = MaxRetrySeconds;
    options.onFailure = onConnectFailure;
    options.context = this;
    const int rc = MQTTAsync_connect(client, &options);
    if (rc != MQTTASYNC_SUCCESS)
        reportOnce("connect", "发布：无法连接服务器 " + serverUri + "（" + MQTTAsync_strerror(rc) +
                                  "），读数保存在本机待发");
}

// Takes a place in the backlog unless it is full.
bool MqttPublisher::Impl::reserveRoom() {
    auto held = outstanding.load();
    while (held < settings.backlogLimit)
        if (outstanding.compare_exchange_weak(held, held + 1))
            return true;
    return false;
}

bool MqttPublisher::Impl::sendStatus(const char* text) {
    if (!reserveRoom())
        return false;
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<char*>(text);
    message.payloadlen = static_cast<int>(std::char_traits<char>::length(text));
    message.qos = 1;
    message.retained = 1;
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    if (MQTTAsync_sendMessage(client, willTopic.c_str(), &message, &response) == MQTTASYNC_SUCCESS)
        return true;
    --outstanding;
    return false;
}

void MqttPublisher::Impl::sendOnlineIfRoom() {
    if (connected && onlineOwed.exchange(false) && !sendStatus("online"))
        onlineOwed = true;
}

// The whole batch is made ready before the first message goes to the client: its sender wakes on
// the first, and a burst that is over by then does not fight it for the client's lock.
void MqttPublisher::Impl::handOn(const std::deque<ShownReading>& batch, SeqStore& seq) {
    std::vector<std::string> payloads;
    payloads.reserve(batch.size());
    for (const auto& reading : batch) {
        std::string payload = payloadFor(reading, seq);
        if (payload.empty())
            --inBatch;
        else
            payloads.push_back(std::move(payload));
    }
    for (auto& payload : payloads) {
        send(payload);
        --inBatch;
    }
    keepOnDisk();
}

// Empty when the reading cannot be numbered, and so is not published.
std::string MqttPublisher::Impl::payloadFor(const ShownReading& reading, SeqStore& seq) {
    const std::uint64_t number = seq.next();
    if (number == 0) {
        ++dropped;
        reportOnce("seq", "发布：" + seq.problem() + "，读数不发布");
        return {};
    }
    return readingJson(reading, number);
}

void MqttPublisher::Impl::send(std::string& payload) {
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = payload.data();
    message.payloadlen = static_cast<int>(payload.size());
    message.qos = 1;
    // When full, the client lets go of the oldest kept reading for this one.
    const bool full = !reserveRoom();
    if (full) {
        ++dropped;
        ++droppedUnreported;
        reportOnce("backlog", "发布：积压已达 " + std::to_string(settings.backlogLimit) +
                                  " 条，丢弃最早的读数");
    }
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    const int rc = MQTTAsync_sendMessage(client, settings.topic.c_str(), &message, &response);
    if (rc != MQTTASYNC_SUCCESS) {
        if (!full)
            --outstanding;
        ++dropped;
        reportOnce("send",
                   "发布：读数未能交给 MQTT 客户端（" + std::string(MQTTAsync_strerror(rc)) + "）");
    }
}

// The client kept the batch's messages in its log's memory; one write puts them all on disk.
void MqttPublisher::Impl::keepOnDisk() {
    std::string why;
    if (persistence->flush(why))
        allowReport("disk");
    else
        reportOnce("disk", "发布：" + why + "，未写入的读数暂存内存，稍后再试");
}

void MqttPublisher::Impl::run() {
    const bool usable = createClient();
    if (usable && connect) {
        checkHostName();
        startConnecting();
    }
    SeqStore seq(settings.stateFolder + "/seq");
    if (usable && !seq.problem().empty())
        report("发布：" + seq.problem());
    std::deque<ShownReading> batch;
    std::unique_lock guard(lock);
    // A reading after a pause goes at once. While readings keep coming, one gather follows the
    // other: a wake-up per batch, and none for each reading.
    bool flowing = false;
    for (;;) {
        if (flowing) {
            wake.wait_for(guard, GatherTime, [this] { return stopping; });
        } else {
            resting = true;
            wake.wait(guard, [this] { return stopping || !handOff.empty(); });
            resting = false;
        }
        flowing = !handOff.empty();
        if (flowing) {
            batch.swap(handOff);
            sending = true;
            if (usable)
                inBatch = batch.size();
            else
                dropped += batch.size();
            guard.unlock();
            if (usable)
                handOn(batch, seq);
            batch.clear();
            guard.lock();
            sending = false;
        }
        handedOn.notify_all();
        if (stopping)
            break;
    }
    guard.unlock();
    if (usable)
        finish();
}

void MqttPublisher::Impl::finish() {
    // A close is no outage: say so before leaving, as the will only speaks for a lost connection.
    if (connected)
        sendStatus("offline");
    struct Done {
        std::mutex lock;
        std::condition_variable wake;
        bool done = false;
        void set() {
            std::lock_guard guard(lock);
            done = true;
            wake.notify_all();
        }
    } disconnected;
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    options.timeout = DisconnectMillis;
    options.context = &disconnected;
    options.onSuccess = [](void* context, MQTTAsync_successData*) {
        static_cast<Done*>(context)->set();
    };
    options.onFailure = [](void* context, MQTTAsync_failureData*) {
        static_cast<Done*>(context)->set();
    };
    if (MQTTAsync_disconnect(client, &options) == MQTTASYNC_SUCCESS) {
        std::unique_lock guard(disconnected.lock);
        disconnected.wake.wait_for(guard, std::chrono::milliseconds(DisconnectMillis + 1000),
                                   [&] { return disconnected.done; });
    }
    MQTTAsync_destroy(&client);
}
