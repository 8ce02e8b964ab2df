/*
 * Runs a private mosquitto broker for a test, and an MQTT subscriber built on the Paho
 * asynchronous C client. Broker writes its configuration once, start() spawns mosquitto and polls
 * until its port accepts a connection, and stop() ends and reaps it; port and persistence folder
 * stay the same across restarts. Subscriber connects with a kept session and automatic
 * reconnection, subscribes again at each connection, and gathers messages from the library's
 * callback thread into a vector guarded by a mutex, which subscribed(), waitFor() and received()
 * poll or copy.
 */
#include "broker.h"

#include <MQTTAsync.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <set>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// True when something accepts a TCP connection on the loopback port; the socket is closed either
// way.
bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Forks and runs argv[0] from PATH with stdout and stderr appended to `output`, so each restart
// adds to one log; if that file cannot be opened the child keeps the parent's streams, and it
// exits with 127 when exec fails.
pid_t spawn(const std::vector<std::string>& argv, const std::string& output) {
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return child;
}

} // namespace

// Binding to port 0 lets the kernel choose an unused loopback port, which getsockname reads back;
// the socket is closed so the broker can bind that port.
int freeLocalPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Output goes to /dev/null; a child ended by a signal also gives -1.
int runProgram(const std::vector<std::string>& argv) {
    const pid_t child = spawn(argv, "/dev/null");
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The port is picked once here, so every start() reuses it, and persistence in the folder keeps
// the subscribers' sessions across restarts.
Broker::Broker(std::string folder, std::string extraConfig)
    : folder_(std::move(folder)), extraConfig_(std::move(extraConfig)), port_(freeLocalPort()) {
    // Started as root, mosquitto would become its own user and could not write the test's folder.
    const passwd* me = getpwuid(geteuid());
    // extraConfig follows the listener line, so its settings apply to that listener; log lines go
    // to stderr, which spawn sends to mosquitto.log.
    std::ofstream(folder_ + "/mosquitto.conf")
        << "user " << (me ? me->pw_name : "root") << "\n"
        << "persistence true\npersistence_location " << folder_
        << "/\n"
        // A test's subscriber on a loaded machine falls behind a drain of thousands: the broker
        // must queue for it, not drop beyond its default thousand.
        << "max_queued_messages 0\n"
        << "log_dest stderr\nlistener " << port_ << " 127.0.0.1\n"
        << extraConfig_;
}

Broker::~Broker() {
    stop();
}

bool Broker::start() {
    // Polls every 20 ms for up to 20 s: an accepted connection means ready, and a broker that has
    // already exited is reaped and reported as false at once.
    child_ = spawn({"mosquitto", "-c", folder_ + "/mosquitto.conf"}, folder_ + "/mosquitto.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts(port_))
            return true;
        int status = 0;
        if (waitpid(child_, &status, WNOHANG) == child_) {
            child_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On timeout child_ stays set, so stop() or the destructor still ends the process.
    return false;
}

// Does nothing when never started or already stopped; otherwise sends SIGTERM and waits to reap
// the process.
void Broker::stop() {
    if (child_ <= 0)
        return;
    kill(child_, SIGTERM);
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
}

Subscriber::Subscriber(const std::string& uri, const std::string& clientId,
                       const std::string& filter, const std::string& caFile,
                       const std::string& username, const std::string& password)
    : filter_(filter) {
    MQTTAsync client = nullptr;
    // The client keeps no persistence of its own; the session is kept by the broker through
    // cleansession 0.
    MQTTAsync_create(&client, uri.c_str(), clientId.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr);
    client_ = client;
    MQTTAsync_setCallbacks(
        client, this, nullptr,
        [](void* context, char* topic, int length, MQTTAsync_message* message) {
            return arrived(context, topic, length, message);
        },
        nullptr);
    // Subscribes at every connection: a broker that lost the session still delivers from then on.
    MQTTAsync_setConnected(client, this, [](void* context, char*) {
        auto* self = static_cast<Subscriber*>(context);
        MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
        response.context = self;
        // subscribed_ is set only once the broker acknowledged the subscription, under the lock
        // subscribed() reads it with.
        response.onSuccess = [](void* c, MQTTAsync_successData*) {
            auto* s = static_cast<Subscriber*>(c);
            std::lock_guard guard(s->lock_);
            s->subscribed_ = true;
        };
        MQTTAsync_subscribe(static_cast<MQTTAsync>(self->client_), self->filter_.c_str(), 1,
                            &response);
    });
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.cleansession = 0;
    // Reconnects every one to two seconds, so a restarted broker is reached again quickly.
    options.automaticReconnect = 1;
    options.minRetryInterval = 1;
    options.maxRetryInterval = 2;
    MQTTAsync_SSLOptions tls = MQTTAsync_SSLOptions_initializer;
    tls.trustStore = caFile.c_str();
    if (!caFile.empty())
        options.ssl = &tls;
    if (!username.empty()) {
        options.username = username.c_str();
        options.password = password.c_str();
    }
    MQTTAsync_connect(client, &options);
}

Subscriber::~Subscriber() {
    MQTTAsync client = client_;
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    // Allows 100 ms for the disconnect, then sleeps 200 ms so it finishes before the handle is
    // destroyed.
    options.timeout = 100;
    MQTTAsync_disconnect(client, &options);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    MQTTAsync_destroy(&client);
}

int Subscriber::arrived(void* context, char* topic, int topicLength, void* m) {
    auto* self = static_cast<Subscriber*>(context);
    auto* message = static_cast<MQTTAsync_message*>(m);
    ReceivedMessage r;
    // A topic length of 0 means the topic arrives as a NUL-terminated string.
    r.topic = topicLength > 0 ? std::string(topic, static_cast<std::size_t>(topicLength))
                              : std::string(topic);
    r.payload.assign(static_cast<const char*>(message->payload),
                     static_cast<std::size_t>(message->payloadlen));
    r.retained = message->retained != 0;
    {
        std::lock_guard guard(self->lock_);
        self->messages_.push_back(std::move(r));
    }
    // The callback owns the message and topic and frees them; returning 1 tells the library the
    // message was handled.
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topic);
    return 1;
}

bool Subscriber::subscribed(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard guard(lock_);
            if (subscribed_)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<ReceivedMessage> Subscriber::waitFor(const std::string& topic, std::size_t count,
                                                 std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        {
            std::lock_guard guard(lock_);
            // Counts distinct payloads on the topic, so a redelivered message counts once:
            // payloads A, A, B with count 2 return. All messages of every topic are returned,
            // whether enough arrived or the deadline passed, so the caller checks what came.
            std::set<std::string> distinct;
            for (const auto& m : messages_)
                if (m.topic == topic)
                    distinct.insert(m.payload);
            if (distinct.size() >= count || std::chrono::steady_clock::now() >= until)
                return messages_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Copied under the lock, since the callback thread may append meanwhile.
std::vector<ReceivedMessage> Subscriber::received() {
    std::lock_guard guard(lock_);
    return messages_;
}
