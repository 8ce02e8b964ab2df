/*
 * Stores Paho's persisted messages through MQTTClient_persistence callbacks, all in one MessageLog
 * per client instead of a file per message. The constructor fills the callback table with static
 * functions and sets itself as the context. open creates the log and moves older per-message files
 * into it, then hands back this object as the handle, which the other callbacks turn back into the
 * log through logOf. Only one log is open at a time: close drops it, and flush lets the owner
 * write unflushed records on demand.
 */
#include "paho_log_persistence.h"

#include "message_log.h"

#include <MQTTAsync.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

constexpr int Ok = 0;
constexpr const char* LegacyExtension = ".msg";

char* copyForPaho(const std::string& bytes) {
    // The copy comes from MQTTAsync_malloc so that Paho can free it with its own allocator. At
    // least one byte is requested, so an empty value still gets a non-null buffer and is not read
    // as a failure.
    auto* copy = static_cast<char*>(MQTTAsync_malloc(bytes.empty() ? 1 : bytes.size()));
    if (copy)
        std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

// Moves what Paho's default persistence left into the log, file by file, each file removed only
// once its message is in the log.
bool takeOver(MessageLog& log, const std::filesystem::path& legacy) {
    std::error_code failure;
    // A legacy path that is missing, or cannot be checked, leaves nothing to take over.
    if (!std::filesystem::is_directory(legacy, failure))
        return true;
    for (const auto& entry : std::filesystem::directory_iterator(legacy, failure)) {
        const auto& file = entry.path();
        if (file.extension() != LegacyExtension)
            continue;
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return false;
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The key is the file name without ".msg": for example, "s-12.msg" becomes key "s-12", and
        // the whole file is one part.
        if (!log.put(file.stem().string(), {bytes}))
            return false;
        // A file whose removal fails is taken in again at the next open, under the same key.
        std::filesystem::remove(file, failure);
    }
    // This only succeeds once the folder is empty; a folder with other files is left in place.
    std::filesystem::remove(legacy, failure);
    return true;
}

} // namespace

PahoLogPersistence::PahoLogPersistence(std::string folder, std::string legacyFolder)
    : folder_(std::move(folder)), legacyFolder_(std::move(legacyFolder)) {
    interface_.context = this;
    interface_.popen = open;
    interface_.pclose = close;
    interface_.pput = put;
    interface_.pget = get;
    interface_.premove = remove;
    interface_.pkeys = keys;
    interface_.pclear = clear;
    interface_.pcontainskey = containsKey;
}

PahoLogPersistence::~PahoLogPersistence() = default;

// The handle Paho passes back is the persistence itself, which holds the one open log.
MessageLog& PahoLogPersistence::logOf(void* handle) {
    return *static_cast<PahoLogPersistence*>(handle)->log_;
}

// A client id may hold any character; the file name keeps the harmless ones and escapes the rest.
std::string PahoLogPersistence::fileNameFor(const std::string& clientId) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string name;
    for (const char c : clientId) {
        const auto byte = static_cast<unsigned char>(c);
        // A dot is kept only after the first character, so the name never starts with one; for
        // example, ".x" becomes "%2Ex.log" and "a b" becomes "a%20b.log".
        if (std::isalnum(byte) || c == '-' || c == '_' || (c == '.' && !name.empty())) {
            name += c;
        } else {
            name += '%';
            name += Hex[byte >> 4];
            name += Hex[byte & 0xF];
        }
    }
    return name + ".log";
}

int PahoLogPersistence::open(void** handle, const char* clientId, const char*, void* context) {
    auto* self = static_cast<PahoLogPersistence*>(context);
    // A second open while a log is held is refused, leaving the first one untouched.
    if (self->log_) {
        self->problem_ = "客户端 " + std::string(clientId) + " 的读数记录已被另一客户端打开";
        return MQTTCLIENT_PERSISTENCE_ERROR;
    }
    std::error_code failure;
    // A failure here is ignored; the log's own open then reports it through problem().
    std::filesystem::create_directories(self->folder_, failure);
    auto log = std::make_unique<MessageLog>(self->folder_ + "/" + fileNameFor(clientId));
    // On an error the new log is destroyed here, so log_ stays empty.
    if (!log->problem().empty()) {
        self->problem_ = log->problem();
        return MQTTCLIENT_PERSISTENCE_ERROR;
    }
    if (!takeOver(*log, self->legacyFolder_)) {
        self->problem_ = "无法接管 " + self->legacyFolder_ + " 中保存的读数";
        return MQTTCLIENT_PERSISTENCE_ERROR;
    }
    self->log_ = std::move(log);
    *handle = self;
    return Ok;
}

int PahoLogPersistence::close(void* handle) {
    // Destroying the MessageLog flushes what it still holds in memory.
    static_cast<PahoLogPersistence*>(handle)->log_.reset();
    return Ok;
}

bool PahoLogPersistence::flush(std::string& why) {
    // With no log open there is nothing to write, which counts as success.
    return !log_ || log_->flush(why);
}

int PahoLogPersistence::put(void* handle, char* key, int count, char* buffers[], int lengths[]) {
    std::vector<std::string_view> parts;
    // Each Paho buffer becomes a view without a copy; the log stores the parts one after another
    // as a single value.
    parts.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        parts.emplace_back(buffers[i], static_cast<std::size_t>(lengths[i]));
    return logOf(handle).put(key, parts) ? Ok : MQTTCLIENT_PERSISTENCE_ERROR;
}

int PahoLogPersistence::get(void* handle, char* key, char** buffer, int* length) {
    const auto value = logOf(handle).get(key);
    if (!value)
        return MQTTCLIENT_PERSISTENCE_ERROR;
    *buffer = copyForPaho(*value);
    if (!*buffer)
        return MQTTCLIENT_PERSISTENCE_ERROR;
    *length = static_cast<int>(value->size());
    return Ok;
}

int PahoLogPersistence::remove(void* handle, char* key) {
    return logOf(handle).remove(key) ? Ok : MQTTCLIENT_PERSISTENCE_ERROR;
}

int PahoLogPersistence::keys(void* handle, char*** keys, int* count) {
    const auto all = logOf(handle).keys();
    *keys = nullptr;
    *count = 0;
    if (all.empty())
        return Ok;
    // An empty key list returns before allocating, with a null array and a count of 0.
    auto* array = static_cast<char**>(MQTTAsync_malloc(all.size() * sizeof(char*)));
    if (!array)
        return MQTTCLIENT_PERSISTENCE_ERROR;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The NUL is appended so that each copy is a C string for Paho.
        array[i] = copyForPaho(all[i] + '\0');
        if (!array[i]) {
            // On a failed copy, the copies made so far and the array are freed, and *keys and
            // *count stay null and 0.
            for (std::size_t j = 0; j < i; ++j)
                MQTTAsync_free(array[j]);
            MQTTAsync_free(array);
            return MQTTCLIENT_PERSISTENCE_ERROR;
        }
    }
    *keys = array;
    *count = static_cast<int>(all.size());
    return Ok;
}

int PahoLogPersistence::clear(void* handle) {
    return logOf(handle).clear() ? Ok : MQTTCLIENT_PERSISTENCE_ERROR;
}

int PahoLogPersistence::containsKey(void* handle, char* key) {
    // Ok means the key is present; any other value is read by Paho as absent.
    return logOf(handle).contains(key) ? Ok : MQTTCLIENT_PERSISTENCE_ERROR;
}
