#include "broker_session.h"

#include "tls_cause.h"

#include <netdb.h>

#include <condition_variable>
#include <cstdlib>
#include <thread>

namespace {

constexpr int MinRetrySeconds = 1;
constexpr int MaxRetrySeconds = 8;
// Paho keeps no messages of its own: the client's name needs no fixed address any more.
constexpr int ConnectTimeoutSeconds = 10;
// Retained messages that may wait in the client besides a full window: the status and a witness.
constexpr int RetainedAtOnce = 4;

std::string kept() {
    return "，读数保存在本机待发";
}

// At least once (QoS 1); the payload stays the caller's until the send returns.
MQTTAsync_message atLeastOnce(const std::string& Payload) {
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<char*>(Payload.data());
    message.payloadlen = static_cast<int>(Payload.size());
    message.qos = 1;
    return message;
}

} // namespace

BrokerSession::BrokerSession(const MqttSettings& settings, Hooks hooks)
    : settings_(settings), hooks_(std::move(hooks)) {
    serverUri_ = std::string(settings_.tls ? "ssl://" : "tcp://") + settings_.host + ":" +
                 std::to_string(settings_.port);
    statusTopic_ = settings_.topic + "/status";
}

BrokerSession::~BrokerSession() {
    if (client_)
        MQTTAsync_destroy(&client_);
}

void BrokerSession::checkHostName() {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(settings_.host.c_str(), nullptr, &hints, &found);
    if (found)
        freeaddrinfo(found);
    if (rc != 0)
        hooks_.reportOnce("connect", "发布：找不到服务器 " + settings_.host + "（" +
                                         gai_strerror(rc) + "）" + kept());
}

bool BrokerSession::start() {
    // Paho records every function entry and exit in a trace ring by default, under a global lock,
    // whether or not anyone reads it: about 29k instructions a reading across its threads. Only
    // errors are kept unless the environment asks Paho for its trace.
    if (!std::getenv("MQTT_C_CLIENT_TRACE_LEVEL"))
        MQTTAsync_setTraceLevel(MQTTASYNC_TRACE_ERROR);
    MQTTAsync_createOptions options = MQTTAsync_createOptions_initializer;
    options.MQTTVersion = MQTTVERSION_3_1_1;
    // Paho refuses messages beyond this many handed over but not yet written, 100 by default: a
    // window handed over at once would be refused in part and retried until its thread caught up.
    options.maxBufferedMessages = static_cast<int>(Window) + RetainedAtOnce;
    const int created =
        MQTTAsync_createWithOptions(&client_, serverUri_.c_str(), settings_.clientId.c_str(),
                                    MQTTCLIENT_PERSISTENCE_NONE, nullptr, &options);
    if (created != MQTTASYNC_SUCCESS) {
        client_ = nullptr;
        hooks_.reportOnce("create", "发布：无法启动 MQTT 客户端（" +
                                        std::string(MQTTAsync_strerror(created)) + "）" + kept());
        return false;
    }
    MQTTAsync_setCallbacks(client_, this, connectionLost, messageArrived, deliveryComplete);
    MQTTAsync_setConnected(client_, this, onConnected);
    checkHostName();

    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    will.topicName = statusTopic_.c_str();
    will.message = "offline";
    will.retained = 1;
    will.qos = 1;

    MQTTAsync_SSLOptions tls = MQTTAsync_SSLOptions_initializer;
    tls.enableServerCertAuth = 1;
    tls.verify = 1;
    if (!settings_.caFile.empty())
        tls.trustStore = settings_.caFile.c_str();
    tls.ssl_error_cb = tlsError;
    tls.ssl_error_context = this;

    char* uris[] = {serverUri_.data()};
    MQTTAsync_connectOptions connect = MQTTAsync_connectOptions_initializer;
    connect.MQTTVersion = MQTTVERSION_3_1_1;
    connect.keepAliveInterval = 20;
    // What was in flight at a break is sent again from the spool, so the broker need keep nothing.
    connect.cleansession = 1;
    connect.will = &will;
    connect.serverURIcount = 1;
    connect.serverURIs = uris;
    if (!settings_.username.empty())
        connect.username = settings_.username.c_str();
    if (!settings_.password.empty())
        connect.password = settings_.password.c_str();
    if (settings_.tls)
        connect.ssl = &tls;
    connect.connectTimeout = ConnectTimeoutSeconds;
    connect.automaticReconnect = 1;
    connect.minRetryInterval = MinRetrySeconds;
    connect.maxRetryInterval = MaxRetrySeconds;
    connect.onFailure = onConnectFailure;
    connect.context = this;
    const int rc = MQTTAsync_connect(client_, &connect);
    if (rc != MQTTASYNC_SUCCESS)
        hooks_.reportOnce("connect", "发布：无法连接服务器 " + serverUri_ + "（" +
                                         MQTTAsync_strerror(rc) + "）" + kept());
    return true;
}

bool BrokerSession::send(std::uint64_t seq, const std::string& payload) {
    if (!client_ || !connected_)
        return false;
    MQTTAsync_message message = atLeastOnce(payload);
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    {
        std::lock_guard guard(lock_);
        sending_ = true;
    }
    const int rc = MQTTAsync_sendMessage(client_, settings_.topic.c_str(), &message, &response);
    std::lock_guard guard(lock_);
    sending_ = false;
    const bool acknowledgedAlready = early_.count(response.token) > 0;
    // Any other early acknowledgement was for a message not of ours to count (a status).
    early_.clear();
    if (rc != MQTTASYNC_SUCCESS)
        return false;
    if (acknowledgedAlready)
        acknowledged_.push_back(seq);
    else
        inFlight_[response.token] = seq;
    return true;
}

std::vector<std::uint64_t> BrokerSession::takeAcknowledged() {
    std::lock_guard guard(lock_);
    std::vector<std::uint64_t> taken;
    taken.swap(acknowledged_);
    return taken;
}

bool BrokerSession::sendRetained(const std::string& topic, const std::string& payload) {
    if (!client_ || !connected_)
        return false;
    MQTTAsync_message message = atLeastOnce(payload);
    message.retained = 1;
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    return MQTTAsync_sendMessage(client_, topic.c_str(), &message, &response) == MQTTASYNC_SUCCESS;
}

bool BrokerSession::sendRetainedTracked(const std::string& topic, const std::string& payload,
                                        const std::string& key) {
    if (!client_ || !connected_)
        return false;
    MQTTAsync_message message = atLeastOnce(payload);
    message.retained = 1;
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    {
        std::lock_guard guard(lock_);
        sending_ = true;
    }
    const int rc = MQTTAsync_sendMessage(client_, topic.c_str(), &message, &response);
    std::lock_guard guard(lock_);
    sending_ = false;
    const bool deliveredAlready = early_.count(response.token) > 0;
    early_.clear();
    if (rc != MQTTASYNC_SUCCESS)
        return false;
    if (deliveredAlready)
        delivered_.push_back(key);
    else
        trackedInFlight_[response.token] = key;
    return true;
}

std::vector<std::string> BrokerSession::takeDelivered() {
    std::lock_guard guard(lock_);
    std::vector<std::string> taken;
    taken.swap(delivered_);
    return taken;
}

void BrokerSession::close(std::chrono::milliseconds budget) {
    if (!client_)
        return;
    // A close is no outage: say so before leaving, as the will only speaks for a lost connection.
    sendRetained(statusTopic_, "offline");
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
    options.timeout = static_cast<int>(budget.count() / 2);
    options.context = &disconnected;
    options.onSuccess = [](void* context, MQTTAsync_successData*) {
        static_cast<Done*>(context)->set();
    };
    options.onFailure = [](void* context, MQTTAsync_failureData*) {
        static_cast<Done*>(context)->set();
    };
    if (MQTTAsync_disconnect(client_, &options) == MQTTASYNC_SUCCESS) {
        std::unique_lock guard(disconnected.lock);
        disconnected.wake.wait_for(guard, budget, [&] { return disconnected.done; });
    }
    MQTTAsync_destroy(&client_);
}

void BrokerSession::connectionLost(void* context, char* cause) {
    auto* self = static_cast<BrokerSession*>(context);
    self->connected_ = false;
    self->failureTold_ = false;
    {
        std::lock_guard guard(self->lock_);
        self->inFlight_.clear();
        self->trackedInFlight_.clear();
        self->early_.clear();
    }
    self->hooks_.allowReport("connect");
    if (cause)
        MQTTAsync_free(cause);
    self->hooks_.wake();
}

int BrokerSession::messageArrived(void*, char* topic, int, MQTTAsync_message* message) {
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topic);
    return 1;
}

void BrokerSession::deliveryComplete(void* context, MQTTAsync_token token) {
    auto* self = static_cast<BrokerSession*>(context);
    bool wake = false;
    {
        std::lock_guard guard(self->lock_);
        const auto found = self->inFlight_.find(token);
        const auto tracked = self->trackedInFlight_.find(token);
        if (tracked != self->trackedInFlight_.end()) {
            // Rare and awaited by a person: told at once.
            self->delivered_.push_back(tracked->second);
            self->trackedInFlight_.erase(tracked);
            wake = true;
        } else if (found == self->inFlight_.end()) {
            // A message whose token its sender has yet to note, or a status message.
            if (self->sending_)
                self->early_.insert(token);
            return;
        } else {
            self->acknowledged_.push_back(found->second);
            self->inFlight_.erase(found);
            // The sender wakes for a batch of acknowledgements, not for each; those of a few
            // readings wait for its next gather or its second, whichever comes first.
            wake = self->acknowledged_.size() >= 64;
        }
    }
    if (wake)
        self->hooks_.wake();
}

void BrokerSession::onConnected(void* context, char*) {
    auto* self = static_cast<BrokerSession*>(context);
    {
        std::lock_guard guard(self->lock_);
        self->inFlight_.clear();
        self->trackedInFlight_.clear();
        self->early_.clear();
        self->acknowledged_.clear();
        self->tlsErrors_.clear();
    }
    ++self->connection_;
    self->connected_ = true;
    self->sendRetained(self->statusTopic_, "online");
    self->hooks_.wake();
}

int BrokerSession::tlsError(const char* text, std::size_t length, void* context) {
    auto* self = static_cast<BrokerSession*>(context);
    std::lock_guard guard(self->lock_);
    if (self->tlsErrors_.size() < 4096)
        self->tlsErrors_.append(text, length).append("\n");
    return 1;
}

void BrokerSession::onConnectFailure(void* context, MQTTAsync_failureData* failure) {
    auto* self = static_cast<BrokerSession*>(context);
    const int code = failure ? failure->code : 0;
    // The broker's refusals of the credentials: 4 bad user name or password, 5 not authorised.
    if (code == 4 || code == 5) {
        self->hooks_.reportOnce("credentials", "发布：服务器 " + self->serverUri_ +
                                                   " 拒绝了用户名或密码" + kept());
        return;
    }
    // Told once until a connection was made; the handshake of our own is not repeated either.
    if (self->failureTold_.exchange(true))
        return;
    std::string why = failure && failure->message ? failure->message : "";
    if (self->settings_.tls) {
        std::string errors;
        {
            std::lock_guard guard(self->lock_);
            errors.swap(self->tlsErrors_);
        }
        if (const auto cause = tlsCause(self->settings_, errors); !cause.empty())
            why = cause;
    }
    self->hooks_.reportOnce("connect", "发布：无法连接服务器 " + self->serverUri_ +
                                           (why.empty() ? "" : "（" + why + "）") + kept());
}
