/*
 * Implements a small MQTT-style broker over loopback TCP. The constructor binds a free port and
 * starts serve() on its own thread. serve() accepts one connection and reads packets until the
 * peer disconnects or the connection ends. CONNECT and PINGREQ get fixed replies, while PUBLISH
 * messages are stored under lock_ and wake waitFor() through arrived_. Acknowledgements for packet
 * ids are held back until acknowledge() is called; after that they go out as messages arrive.
 */
#include "wire_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

// Loops until all `size` bytes have arrived. A zero read (the peer closed) or an error returns
// false.
bool readAll(int fd, void* to, std::size_t size) {
    auto* at = static_cast<char*>(to);
    while (size > 0) {
        const ssize_t got = read(fd, at, size);
        if (got <= 0)
            return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Writes until every byte is sent or a write fails; a failure is not reported.
void writeAll(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
        if (put <= 0)
            return;
        at += static_cast<std::size_t>(put);
    }
}

} // namespace

WireBroker::WireBroker() {
    // The zeroed address asks for port 0, so the kernel picks a free loopback port, which
    // getsockname reads back into port_.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

// stopping_ is set under the lock before the sockets are shut down. Shutting down the listener
// also wakes a serve() still blocked in accept4.
WireBroker::~WireBroker() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    shutdown(listener_, SHUT_RDWR);
    if (client_ >= 0)
        shutdown(client_, SHUT_RDWR);
    thread_.join();
    close(listener_);
    if (client_ >= 0)
        close(client_);
}

// Decodes the MQTT remaining length: 7 bits per byte, lowest group first, continuing while the top
// bit is set, for at most four bytes. For example, 0xC1 0x02 gives 0x41 + (2 << 7) = 321.
bool WireBroker::readPacket(int fd, unsigned char& type, std::string& body) {
    if (!readAll(fd, &type, 1))
        return false;
    std::size_t length = 0;
    for (int shift = 0; shift < 28; shift += 7) {
        unsigned char digit = 0;
        if (!readAll(fd, &digit, 1))
            return false;
        length |= static_cast<std::size_t>(digit & 0x7F) << shift;
        if ((digit & 0x80) == 0)
            break;
    }
    body.resize(length);
    return length == 0 || readAll(fd, body.data(), length);
}

void WireBroker::acknowledgeLocked(int fd, unsigned id) {
    // PUBACK: type 0x40, remaining length 2, then the packet id, high byte first.
    writeAll(fd, std::string{0x40, 0x02, static_cast<char>(id >> 8), static_cast<char>(id & 0xFF)});
}

void WireBroker::serve() {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    {
        std::lock_guard guard(lock_);
        client_ = fd;
        if (stopping_)
            return;
    }
    unsigned char type = 0;
    std::string body;
    while (readPacket(fd, type, body)) {
        // The high nibble of the first byte is the packet type: 1 is CONNECT, 3 PUBLISH, 12
        // PINGREQ, 14 DISCONNECT.
        const unsigned kind = type >> 4;
        if (kind == 1) {
            writeAll(fd, std::string{0x20, 0x02, 0x00, 0x00});
        } else if (kind == 12) {
            writeAll(fd, std::string{static_cast<char>(0xD0), 0x00});
        } else if (kind == 3 && body.size() >= 2) {
            // The PUBLISH body holds a two-byte topic length and the topic. A packet id follows
            // only when the QoS bits (0x06) are set, and the payload comes last.
            const std::size_t topicLength =
                (static_cast<unsigned char>(body[0]) << 8) | static_cast<unsigned char>(body[1]);
            std::string topic = body.substr(2, topicLength);
            std::size_t at = 2 + topicLength;
            unsigned id = 0;
            if ((type & 0x06) != 0 && at + 2 <= body.size()) {
                id = (static_cast<unsigned char>(body[at]) << 8) |
                     static_cast<unsigned char>(body[at + 1]);
                at += 2;
            }
            std::lock_guard guard(lock_);
            // min(at, body.size()) keeps substr in range when the topic length runs past the body.
            messages_.emplace_back(std::move(topic), body.substr(std::min(at, body.size())));
            if (id != 0) {
                if (acknowledging_)
                    acknowledgeLocked(fd, id);
                else
                    unacknowledged_.push_back(id);
            }
            arrived_.notify_all();
        } else if (kind == 14) {
            break;
        }
    }
}

// Rescans every stored message on each wake-up. After 60 s it returns what it has, even if that is
// fewer than count.
std::vector<std::string> WireBroker::waitFor(const std::string& topic, std::size_t count) {
    std::unique_lock guard(lock_);
    std::vector<std::string> found;
    arrived_.wait_for(guard, std::chrono::seconds(60), [&] {
        found.clear();
        for (const auto& [t, payload] : messages_)
            if (t == topic)
                found.push_back(payload);
        return found.size() >= count;
    });
    return found;
}

// From now on serve() acknowledges each message as it arrives. The ids held back until now go to
// client_.
void WireBroker::acknowledge() {
    std::lock_guard guard(lock_);
    acknowledging_ = true;
    for (const unsigned id : unacknowledged_)
        acknowledgeLocked(client_, id);
    unacknowledged_.clear();
}
