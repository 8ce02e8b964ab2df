// The store of Paho's unacknowledged messages: what a reopen finds after puts, removals, a crash
// that tore the last record or came before a flush, a failed write, a rewrite, and files left by
// Paho's default persistence.
#include "file_size_limit.h"
#include "message_log.h"
#include "paho_log_persistence.h"

#include <MQTTAsync.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each test gets a folder of its own under the temporary directory, named with a random number,
// and the folder is removed with everything in it at teardown.
class MessageLogTest : public testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("wd-log-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    // Every MessageLog in a test opens this one file, so a later instance reads exactly what an
    // earlier one left there.
    std::string path() const { return (folder / "client.log").string(); }

    // Reads every key and its value back through keys() and get(). A key that is listed but whose
    // get() returns nothing shows up as "<unreadable>", so a comparison with the expected map
    // fails on that key instead of silently leaving it out.
    static std::map<std::string, std::string> contents(const MessageLog& log) {
        std::map<std::string, std::string> all;
        for (const auto& key : log.keys())
            all[key] = log.get(key).value_or("<unreadable>");
        return all;
    }

    std::filesystem::path folder;
};

TEST_F(MessageLogTest, AReopenFindsWhatWasPutAndNotRemoved) {
    // The explicit length of 10 keeps the zero byte inside "first\0part"; without it the string
    // would stop at "first".
    const std::map<std::string, std::string> expected{
        {"c-1", std::string("first\0part", 10) + "second"}, {"s-2", "replaced"}, {"empty", ""}};
    {
        MessageLog log(path());
        ASSERT_TRUE(log.problem().empty());
        // The value is handed over in two parts, and the expected map holds them joined: 10 bytes
        // plus 6 bytes gives 16.
        ASSERT_TRUE(log.put("c-1", {std::string_view("first\0part", 10), "second"}));
        ASSERT_TRUE(log.put("s-2", {"original"}));
        ASSERT_TRUE(log.put("gone", {"soon removed"}));
        // A second put on the same key replaces the first value, so a reopen must find only
        // "replaced" and never "original".
        ASSERT_TRUE(log.put("s-2", {"replaced"}));
        // An empty list of parts still stores the key, with an empty string as its value.
        ASSERT_TRUE(log.put("empty", {}));
        ASSERT_TRUE(log.remove("gone"));
        // Removing a key that was never put returns false and changes nothing.
        EXPECT_FALSE(log.remove("never there"));
        EXPECT_EQ(contents(log), expected);
    }
    // The first log was destroyed when its scope closed, so this instance sees only what reached
    // the file.
    MessageLog again(path());
    EXPECT_TRUE(again.problem().empty());
    EXPECT_EQ(contents(again), expected);
    EXPECT_TRUE(again.contains("c-1"));
    EXPECT_FALSE(again.contains("gone"));
    EXPECT_FALSE(again.get("gone").has_value());

    // clear() empties the store in memory and on disk; the third instance, opened on the same
    // file, confirms the disk side.
    ASSERT_TRUE(again.clear());
    EXPECT_TRUE(again.keys().empty());
    MessageLog cleared(path());
    EXPECT_TRUE(cleared.keys().empty());
}

// A crash mid-write leaves part of a record, or bytes that are no record at all.
TEST_F(MessageLogTest, ATornOrGarbledTailIsCutOffAndLaterRecordsCount) {
    // Each damage is applied to a file holding two whole records, c-1 and then c-2.
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> damages{
        {"last record cut short",
         [](const std::string& file) {
             // Taking three bytes off the end cuts into c-2, the last record, so the file shrinks
             // and c-2 must be gone after a reopen.
             std::filesystem::resize_file(file, std::filesystem::file_size(file) - 3);
         }},
        {"only part of a header",
         [](const std::string& file) { std::ofstream(file, std::ios::app) << "P\x05"; }},
        {"garbage after the records",
         [](const std::string& file) {
             // Forty 0xA5 bytes are appended after the complete records; the file grows, so c-2
             // must survive.
             std::ofstream(file, std::ios::app) << std::string(40, '\xA5');
         }},
        {"a header with a wrong checksum",
         [](const std::string& file) {
             // The length of 16 is given explicitly so that the zero bytes are written. One more
             // byte follows, and per the case name the checksum does not match, so the reader must
             // treat this tail as damage.
             std::ofstream(file, std::ios::app)
                 << std::string("P\x03\0\0\0\x01\0\0\0\0\0\0\0key", 16) << 'v';
         }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        // Each case starts with no file, so one damage cannot carry over into the next case.
        std::filesystem::remove(path());
        {
            MessageLog log(path());
            ASSERT_TRUE(log.put("c-1", {"kept"}));
            ASSERT_TRUE(log.put("c-2", {"torn"}));
        }
        const auto whole = std::filesystem::file_size(path());
        damage(path());
        // Only the truncation makes the file smaller than before; every other damage appends,
        // leaving c-2 whole and expected to be found.
        const bool lastCut = std::filesystem::file_size(path()) < whole;
        {
            MessageLog log(path());
            // A damaged tail is what a crash leaves behind, so it is cut off without being
            // reported as a problem.
            EXPECT_TRUE(log.problem().empty());
            EXPECT_EQ(log.get("c-1"), "kept");
            EXPECT_EQ(log.contains("c-2"), !lastCut);
            // If the log appended after the unreadable bytes, the next reopen would stop at them
            // and miss c-3, so finding c-3 there shows the damage was truly cut away.
            ASSERT_TRUE(log.put("c-3", {"after the crash"}));
        }
        MessageLog log(path());
        EXPECT_EQ(log.get("c-1"), "kept");
        EXPECT_EQ(log.get("c-3"), "after the crash");
    }
}

// Runs `steps` in a child process that then dies without closing the log, as a SIGKILL leaves it.
void inAProcessThatDies(const std::function<void()>& steps) {
    // The child runs the steps and then leaves through _exit, which runs no destructors and no
    // atexit handlers. Anything the log still holds in memory is therefore never written, as after
    // a kill.
    const pid_t child = fork();
    if (child == 0) {
        steps();
        _exit(0);
    }
    int status = 0;
    // An ASSERT inside a void helper returns from the helper only, but it still marks the test as
    // failed.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that crashed inside the steps ends on a signal rather than an exit, and fails here.
    ASSERT_TRUE(WIFEXITED(status));
}

// What a crash loses is only a tail of changes, so the file holds an earlier state of the store:
// a message may come back, none goes missing that a flush had kept.
TEST_F(MessageLogTest, ACrashLosesOnlyTheChangesAfterTheLastFlush) {
    inAProcessThatDies([this] {
        // The log is created with new and never deleted, so its destructor cannot write anything
        // before the _exit.
        auto* log = new MessageLog(path());
        std::string why;
        log->put("c-1", {"reading 1"});
        // Only c-1 is flushed; the removal and the two puts after it stay unwritten when the child
        // dies.
        log->flush(why);
        // Paho sends it: the command makes way for the message in flight.
        log->remove("c-1");
        log->put("s-1", {"reading 1 in flight"});
        log->put("c-2", {"reading 2"});
    });
    {
        MessageLog log(path());
        // Only the flushed state is left on disk. c-1 is back although it was removed, and s-1 and
        // c-2 are gone.
        EXPECT_EQ(contents(log), (std::map<std::string, std::string>{{"c-1", "reading 1"}}));
        ASSERT_TRUE(log.clear());
    }

    // With nobody flushing, a long run of changes is written as it fills the bound.
    const std::string value(1000, 'x');
    // perBound is how many 1000-byte values fill one FlushBound. For instance, a bound of 10,000
    // bytes gives a perBound of 10 and a count of 35, so the changes span three and a half bounds.
    const int perBound = static_cast<int>(MessageLog::FlushBound / value.size());
    const int count = 3 * perBound + perBound / 2;
    inAProcessThatDies([&] {
        auto* log = new MessageLog(path());
        for (int i = 0; i < count; ++i)
            log->put("c-" + std::to_string(i), {value});
    });
    MessageLog log(path());
    const auto kept = log.keys().size();
    // No more than about one bound of puts, plus one record straddling it, may be lost. At least
    // one must be lost, showing that nothing wrote the tail before the process died.
    EXPECT_GE(kept, static_cast<std::size_t>(count - perBound - 1));
    EXPECT_LT(kept, static_cast<std::size_t>(count));
    // The first key survives and so does the one numbered kept-1, as a prefix of the puts would
    // leave them.
    EXPECT_TRUE(log.contains("c-0"));
    EXPECT_TRUE(log.contains("c-" + std::to_string(kept - 1)));
}

TEST_F(MessageLogTest, AFailedWriteKeepsTheRecordsForTheNextTry) {
    // Beyond what the log holds in memory: this value is read back from what waits to be written.
    const std::string large(MessageLog::MemoryLimit + 1, 'L');
    MessageLog log(path());
    std::string why;
    ASSERT_TRUE(log.put("c-1", {"on disk"}));
    ASSERT_TRUE(log.flush(why));
    {
        // The limit equals the current size, so every further write to any file of the process
        // fails with EFBIG until the end of this scope.
        const FileSizeLimit full(std::filesystem::file_size(path()));
        // The puts still succeed, because they only wait to be written; the failure shows up at
        // flush.
        ASSERT_TRUE(log.put("c-2", {large}));
        ASSERT_TRUE(log.put("c-3", {"small"}));
        ASSERT_TRUE(log.remove("c-1"));
        EXPECT_FALSE(log.flush(why));
        // The failure text names both the file and the system's message for EFBIG.
        EXPECT_NE(why.find(path()), std::string::npos) << why;
        EXPECT_NE(why.find(std::strerror(EFBIG)), std::string::npos) << why;
        // Both values are still served from the records waiting to be written, the large one
        // included, as the comment above says.
        EXPECT_EQ(log.get("c-2"), large);
        EXPECT_EQ(log.get("c-3"), "small");
        EXPECT_FALSE(log.contains("c-1"));
        // A second flush fails in the same way, which shows the failed records were kept rather
        // than dropped.
        EXPECT_FALSE(log.flush(why)) << "still full";
    }
    // why is emptied so that a failure message here shows only the text of the new flush.
    why.clear();
    // Once the limit is lifted, the very same waiting records are written.
    EXPECT_TRUE(log.flush(why)) << why;
    MessageLog again(path());
    EXPECT_TRUE(again.problem().empty());
    // Exactly c-2 and c-3 are left, so the removal of c-1 reached the disk as well.
    EXPECT_EQ(again.keys().size(), 2u);
    EXPECT_EQ(again.get("c-2"), large);
    EXPECT_EQ(again.get("c-3"), "small");
}

TEST_F(MessageLogTest, DeadRecordsAreDroppedOnceTheyDominate) {
    const std::string value(1000, 'x');
    {
        MessageLog log(path());
        ASSERT_TRUE(log.put("kept", {"the oldest message"}));
        // Several times the floor of put and removed messages, as a connected client leaves them.
        for (int i = 0; i < 5000; ++i) {
            const std::string key = "c-" + std::to_string(i);
            ASSERT_TRUE(log.put(key, {value}));
            // Every hundredth key stays: i = 0, 100, …, 4900 gives 50 keys, and with "kept" that
            // makes the 51 checked below.
            if (i % 100 != 0) {
                ASSERT_TRUE(log.remove(key));
            }
        }
        // Without a rewrite, 5000 records of about 1000 bytes would leave roughly 5 MB of mostly
        // dead data in the file.
        EXPECT_LT(log.fileSize(), 2 * MessageLog::CompactFloor);
        EXPECT_EQ(log.keys().size(), 51u);
        EXPECT_EQ(log.get("kept"), "the oldest message");
    }
    // Nothing named ".new" is left beside the log once it has been closed.
    EXPECT_FALSE(std::filesystem::exists(path() + ".new"));
    {
        MessageLog again(path());
        EXPECT_EQ(again.keys().size(), 51u);
        EXPECT_EQ(again.get("kept"), "the oldest message");
        // c-4900 is one of the kept keys, since 4900 % 100 is 0; c-4901 was removed.
        EXPECT_EQ(again.get("c-4900"), value);
        EXPECT_FALSE(again.contains("c-4901"));
        // A rewrite now copies values it only has on disk.
        for (int i = 0; i < 3000; ++i) {
            // The same key is put and removed 3000 times, about 3 MB of dead records. The rewrite
            // this forces must copy the 51 live values, which this reopened instance holds only on
            // disk.
            ASSERT_TRUE(again.put("x", {value}));
            ASSERT_TRUE(again.remove("x"));
        }
        EXPECT_LT(again.fileSize(), 2 * MessageLog::CompactFloor);
    }
    // The third instance reads the rewritten file from the start.
    MessageLog third(path());
    EXPECT_EQ(third.keys().size(), 51u);
    EXPECT_EQ(third.get("kept"), "the oldest message");
    EXPECT_EQ(third.get("c-4900"), value);
}

TEST_F(MessageLogTest, AFileThatCannotBeOpenedIsNamed) {
    // The folder named "missing" does not exist, so the file cannot be opened. problem() names the
    // path, and puts fail afterwards.
    MessageLog log((folder / "missing" / "client.log").string());
    EXPECT_NE(log.problem().find("missing"), std::string::npos);
    EXPECT_FALSE(log.put("c-1", {"x"}));
}

// Counts the tokens Paho still has pending. The list ends with -1 and is freed with
// MQTTAsync_free; if the call fails or returns no list, the result is 0.
int pendingOf(MQTTAsync client) {
    MQTTAsync_token* tokens = nullptr;
    int count = 0;
    if (MQTTAsync_getPendingTokens(client, &tokens) == MQTTASYNC_SUCCESS && tokens) {
        while (tokens[count] != -1)
            ++count;
        MQTTAsync_free(tokens);
    }
    return count;
}

// Queues `count` messages with no broker, in a client over the given persistence.
void queueOffline(int persistenceType, void* persistence, int count) {
    MQTTAsync_createOptions options = MQTTAsync_createOptions_initializer;
    options.MQTTVersion = MQTTVERSION_3_1_1;
    // Together with the line below, this lets sendMessage queue messages for a client that has
    // never connected.
    options.sendWhileDisconnected = 1;
    options.allowDisconnectedSendAtAnyTime = 1;
    MQTTAsync client = nullptr;
    // The default persistence names its folder from this client id and the host and port of the
    // URI; the test below checks that folder.
    ASSERT_EQ(MQTTAsync_createWithOptions(&client, "tcp://localhost:1883", "lab/balance:1",
                                          persistenceType, persistence, &options),
              MQTTASYNC_SUCCESS);
    for (int i = 0; i < count; ++i) {
        std::string payload = "reading " + std::to_string(i);
        MQTTAsync_message message = MQTTAsync_message_initializer;
        message.payload = payload.data();
        message.payloadlen = static_cast<int>(payload.size());
        // QoS 1 messages are kept in persistence until they are acknowledged, and nothing ever
        // acknowledges these.
        message.qos = 1;
        MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
        ASSERT_EQ(MQTTAsync_sendMessage(client, "t", &message, &response), MQTTASYNC_SUCCESS);
    }
    // The client is destroyed without connecting, so the queued messages stay in its persistence.
    MQTTAsync_destroy(&client);
}

// With restoreMessages set, Paho reloads from the persistence whatever it had queued when the
// client is created. The result is -1 if creation fails.
int pendingAfterReopen(PahoLogPersistence& persistence) {
    MQTTAsync_createOptions options = MQTTAsync_createOptions_initializer;
    options.MQTTVersion = MQTTVERSION_3_1_1;
    options.sendWhileDisconnected = 1;
    options.restoreMessages = 1;
    MQTTAsync client = nullptr;
    if (MQTTAsync_createWithOptions(&client, "tcp://localhost:1883", "lab/balance:1",
                                    MQTTCLIENT_PERSISTENCE_USER, persistence.interface(),
                                    &options) != MQTTASYNC_SUCCESS)
        return -1;
    const int pending = pendingOf(client);
    MQTTAsync_destroy(&client);
    return pending;
}

TEST_F(MessageLogTest, PahoRestoresItsQueueFromTheLogAndTakesOverItsOwnFiles) {
    const std::string store = (folder / "persistence").string();
    // Left by a version that used Paho's default persistence.
    queueOffline(MQTTCLIENT_PERSISTENCE_DEFAULT, const_cast<char*>(store.c_str()), 3);
    // The default persistence put its folder under the store, named from the client id, the host
    // and the port.
    const std::string legacy = store + "/lab/balance:1-localhost-1883";
    ASSERT_TRUE(std::filesystem::is_directory(legacy));

    // The persistence is given the store and the folder the default persistence left behind. After
    // a client has run over it, that folder is gone and the log file exists.
    PahoLogPersistence persistence(store, legacy);
    queueOffline(MQTTCLIENT_PERSISTENCE_USER, persistence.interface(), 2);
    EXPECT_FALSE(std::filesystem::exists(legacy));
    EXPECT_TRUE(
        std::filesystem::exists(store + "/" + PahoLogPersistence::fileNameFor("lab/balance:1")));
    // Three messages from the default persistence plus two queued through the log make the five.
    EXPECT_EQ(pendingAfterReopen(persistence), 5);
    EXPECT_TRUE(persistence.problem().empty());
}

TEST(PahoLogPersistenceNames, AClientIdBecomesOneHarmlessFileName) {
    EXPECT_EQ(PahoLogPersistence::fileNameFor("weighdisplay-lab1-ttyUSB0"),
              "weighdisplay-lab1-ttyUSB0.log");
    // Dots at the start, slashes, spaces and percent signs become %XX; the second dot stays as it
    // is. Escaping the percent sign itself keeps "a/b" and "a_b" apart.
    EXPECT_EQ(PahoLogPersistence::fileNameFor("../a/b c%"), "%2E.%2Fa%2Fb%20c%25.log");
    EXPECT_NE(PahoLogPersistence::fileNameFor("a/b"), PahoLogPersistence::fileNameFor("a_b"));
}

} // namespace
