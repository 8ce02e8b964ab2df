// Paho's store of the messages it has not yet delivered, kept in one append-only log per client
// instead of Paho's default file per message: the queue stays Paho's, only its disk form changes.
#pragma once

#include <MQTTClientPersistence.h>

#include <memory>
#include <string>

class MessageLog;

class PahoLogPersistence {
public:
    // The logs live in `folder`. `legacyFolder` is where Paho's default persistence kept a
    // client's messages: what is found there is taken over when the client's log is opened.
    PahoLogPersistence(std::string folder, std::string legacyFolder);
    ~PahoLogPersistence();

    // For MQTTAsync_createWithOptions with MQTTCLIENT_PERSISTENCE_USER; must outlive the client.
    MQTTClient_persistence* interface() { return &interface_; }
    // Why the log could not be opened (UTF-8), once Paho tried.
    const std::string& problem() const { return problem_; }

    // Writes what the open log holds in memory (see MessageLog::flush); true when no log is open.
    // Called from the thread that creates and destroys the client, so the log cannot close under
    // it.
    bool flush(std::string& why);

    static std::string fileNameFor(const std::string& clientId);

private:
    static MessageLog& logOf(void* handle);
    static int open(void** handle, const char* clientId, const char* serverUri, void* context);
    static int close(void* handle);
    static int put(void* handle, char* key, int count, char* buffers[], int lengths[]);
    static int get(void* handle, char* key, char** buffer, int* length);
    static int remove(void* handle, char* key);
    static int keys(void* handle, char*** keys, int* count);
    static int clear(void* handle);
    static int containsKey(void* handle, char* key);

    std::string folder_;
    std::string legacyFolder_;
    std::string problem_;
    // The open client's log; one client at a time.
    std::unique_ptr<MessageLog> log_;
    MQTTClient_persistence interface_{};
};
