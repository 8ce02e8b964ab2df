// The watch on a device's name, in a temporary folder: a symbolic link stands in for the by-id
// name, pseudo-terminals or plain files for the nodes behind it.
#include "device_watch.h"

#include "pty_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Change = DeviceWatch::Change;

class ChangeLog {
public:
    DeviceWatch::Handler handler() {
        return [this](Change What) {
            std::lock_guard lock(m_);
            changes_.push_back(What);
        };
    }
    std::vector<Change> all() const {
        std::lock_guard lock(m_);
        return changes_;
    }
    std::size_t count(Change What) const {
        std::lock_guard lock(m_);
        return std::size_t(std::count(changes_.begin(), changes_.end(), What));
    }

private:
    mutable std::mutex m_;
    std::vector<Change> changes_;
};

class WatchTest : public ::testing::Test {
protected:
    WatchTest() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("device-watch-" + std::to_string(rd()));
        fs::create_directories(root);
    }
    ~WatchTest() override {
        watch.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    std::string at(const std::string& Relative) const { return (root / Relative).string(); }

    void startWatching(const std::string& Path) {
        watch = std::make_unique<DeviceWatch>(Path, log.handler());
        settled();
    }
    // Everything that happened before this call has been looked at once it returns: a recheck is
    // reported after the events already queued, and only once the folders are armed.
    void settled() {
        const std::size_t before = log.count(Change::Recheck);
        watch->recheckAfter(0);
        ASSERT_TRUE(eventually([&] { return log.count(Change::Recheck) > before; }));
    }
    bool waitFor(Change What, std::size_t Count) {
        return eventually([&] { return log.count(What) >= Count; });
    }
    // The changes in order, rechecks left out; a repeated Appeared counts once, as the watch may
    // report a node again.
    std::vector<Change> sequence() const {
        std::vector<Change> out;
        for (const Change c : log.all())
            if (c != Change::Recheck && !(c == Change::Appeared && !out.empty() && out.back() == c))
                out.push_back(c);
        return out;
    }

    fs::path root;
    ChangeLog log;
    std::unique_ptr<DeviceWatch> watch;
};

void touch(const std::string& Path) {
    std::ofstream{Path};
}

TEST_F(WatchTest, LinkRemovedThenMadeAgainForAnotherPty) {
    auto first = std::make_unique<PtyPair>();
    const std::string link = at("usb-balance");
    fs::create_symlink(first->slavePath(), link);
    startWatching(link);

    // Unplugged: the far end goes (its node with it), then udev takes the name away.
    first->closeMaster();
    ASSERT_TRUE(waitFor(Change::Gone, 1));
    fs::remove(link);
    first.reset();

    // Plugged in again: a new node (the kernel may give it the same number) behind the same name.
    PtyPair second;
    fs::create_symlink(second.slavePath(), link);
    ASSERT_TRUE(waitFor(Change::Appeared, 1));
    settled();
    EXPECT_EQ(sequence(), (std::vector<Change>{Change::Gone, Change::Appeared}));
}

TEST_F(WatchTest, NodeWhoseFolderIsRemovedAndMadeAgain) {
    PtyPair pty;
    fs::create_directories(at("serial/by-id"));
    const std::string name = at("serial/by-id/usb-FTDI_balance-if00-port0");
    fs::create_symlink(pty.slavePath(), name);
    startWatching(name);

    // The last adapter out: udev removes the whole folder.
    fs::remove_all(at("serial"));
    ASSERT_TRUE(waitFor(Change::Gone, 1));
    settled();

    // Back: the folders come first, the name last; the watch climbs down as they appear.
    fs::create_directory(at("serial"));
    fs::create_directory(at("serial/by-id"));
    fs::create_symlink(pty.slavePath(), name);
    ASSERT_TRUE(waitFor(Change::Appeared, 1));

    // And it keeps watching at the new folder.
    fs::remove(name);
    ASSERT_TRUE(waitFor(Change::Gone, 2));
    fs::create_symlink(pty.slavePath(), name);
    ASSERT_TRUE(waitFor(Change::Appeared, 2));
    settled();
    EXPECT_EQ(sequence(), (std::vector<Change>{Change::Gone, Change::Appeared, Change::Gone,
                                               Change::Appeared}));
}

TEST_F(WatchTest, LinkThatStaysWhileItsTargetGoesAndComesBack) {
    // As udev makes them: relative, into a folder beside the link's.
    fs::create_directories(at("nodes"));
    fs::create_directories(at("by-id"));
    touch(at("nodes/ttyUSB0"));
    const std::string link = at("by-id/usb-balance");
    fs::create_symlink("../nodes/ttyUSB0", link);
    startWatching(link);

    fs::remove(at("nodes/ttyUSB0"));
    ASSERT_TRUE(waitFor(Change::Gone, 1));
    touch(at("nodes/ttyUSB0"));
    ASSERT_TRUE(waitFor(Change::Appeared, 1));

    // The target's folder itself goes and comes back.
    fs::remove_all(at("nodes"));
    ASSERT_TRUE(waitFor(Change::Gone, 2));
    fs::create_directories(at("nodes"));
    touch(at("nodes/ttyUSB0"));
    ASSERT_TRUE(waitFor(Change::Appeared, 2));
    settled();
    EXPECT_EQ(sequence(), (std::vector<Change>{Change::Gone, Change::Appeared, Change::Gone,
                                               Change::Appeared}));
}

TEST_F(WatchTest, PathAlreadyGoneAtTheStartIsReportedThenSeenComing) {
    const std::string name = at("serial/by-id/usb-balance");
    startWatching(name);
    EXPECT_EQ(sequence(), (std::vector<Change>{Change::Gone}));

    fs::create_directories(at("serial/by-id"));
    touch(name);
    ASSERT_TRUE(waitFor(Change::Appeared, 1));
}

// The watched folders see every byte on an open tty (its times change); none of that may wake
// the watch, or a busy line would keep it busy too.
TEST_F(WatchTest, TrafficOnTheLineAndOtherNamesReportNothing) {
    PtyPair pty;
    const std::string link = at("usb-balance");
    fs::create_symlink(pty.slavePath(), link);
    startWatching(link);

    const Bytes chunk(64, 0x55);
    for (int i = 0; i < 20; ++i) {
        pty.send(chunk);
        std::uint8_t buf[64];
        for (std::size_t got = 0; got < chunk.size();) {
            const ssize_t n = ::read(pty.slaveFd(), buf, chunk.size() - got);
            ASSERT_GT(n, 0);
            got += std::size_t(n);
        }
        ASSERT_EQ(::write(pty.slaveFd(), chunk.data(), chunk.size()), ssize_t(chunk.size()));
        ASSERT_EQ(pty.receive(chunk.size()), chunk);
    }
    touch(at("usb-other"));
    fs::remove(at("usb-other"));
    settled();
    EXPECT_EQ(sequence(), std::vector<Change>{});
}

TEST_F(WatchTest, RecheckReplacesAnEarlierOneAndStoppingIsPromptAndFinal) {
    touch(at("ttyUSB0"));
    startWatching(at("ttyUSB0"));
    const std::size_t before = log.count(Change::Recheck);

    // A far one replaced by a near one: one recheck, soon.
    watch->recheckAfter(3600 * 1000);
    watch->recheckAfter(10);
    ASSERT_TRUE(waitFor(Change::Recheck, before + 1));

    // Stopped while a recheck is pending and the thread sleeps: it is joined, and nothing is
    // reported afterwards even when the folder changes.
    watch->recheckAfter(3600 * 1000);
    const auto started = std::chrono::steady_clock::now();
    watch.reset();
    const auto took = std::chrono::steady_clock::now() - started;
    const std::vector<Change> atStop = log.all();
    fs::remove(at("ttyUSB0"));
    touch(at("ttyUSB0"));
    EXPECT_EQ(log.all(), atStop);
    EXPECT_EQ(log.count(Change::Recheck), before + 1);
    RecordProperty(
        "stop_us",
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
}

} // namespace
