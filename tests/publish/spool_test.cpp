// The spool on its own: numbering that never goes back, the log's room given back, and an earlier
// spool taken in.
#include "../full_disk.h"
#include "seq_reserve.h"
#include "spool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Gives each test its own folder under the temp directory, with a random number in its name so
// separate runs never share a spool. The folder is removed whole afterwards.
class SpoolTest : public testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("wd-spool-" + std::to_string(std::random_device{}()));
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    // Opens the named spool under root, fails the test with the reason if it cannot, and calls
    // countKept() before handing the spool back. Tests that call Spool::open directly skip that
    // call.
    std::unique_ptr<Spool> open(const std::string& name = "spool.db") {
        std::string why;
        auto spool = Spool::open((root / name).string(), why);
        EXPECT_TRUE(spool) << why;
        if (spool)
            spool->countKept();
        return spool;
    }
    fs::path root;
};

// Runs twice, each time in its own file: once emptying the spool by acknowledgement and once by
// dropping the oldest. After reopening, highestSeq must still be 5 with no rows left.
TEST_F(SpoolTest, NumberingNeverGoesBackEvenWhenTheSpoolEmpties) {
    for (const bool acknowledged : {true, false}) {
        SCOPED_TRACE(acknowledged ? "acknowledged and removed" : "dropped as the oldest");
        const std::string name = acknowledged ? "acknowledged.db" : "dropped.db";
        {
            auto spool = open(name);
            std::string why;
            for (std::uint64_t seq = 1; seq <= 5; ++seq)
                ASSERT_TRUE(spool->insert(seq, "{\"seq\":" + std::to_string(seq) + "}", why))
                    << why;
            EXPECT_EQ(spool->rows(), 5u);
            // First with the highest row left, then with it gone too.
            if (acknowledged) {
                // removeThrough(3) leaves seq 4 and 5. The second call removes the highest row,
                // seq 5, whose removal must not lower highestSeq.
                ASSERT_TRUE(spool->removeThrough(3));
                ASSERT_TRUE(spool->removeThrough(5));
            } else {
                // removeOldest returns how many rows it removed: first 3 of 5, then only the 2
                // left, although 10 were asked for.
                ASSERT_EQ(spool->removeOldest(3), 3u);
                ASSERT_EQ(spool->removeOldest(10), 2u);
            }
            EXPECT_EQ(spool->rows(), 0u);
        }
        // The block above has closed the first spool, so this reads the numbering back from the
        // file.
        auto again = open(name);
        EXPECT_EQ(again->highestSeq(), 5u);
        EXPECT_EQ(again->rows(), 0u);
        EXPECT_TRUE(again->after(0, 10).empty());
    }
}

// The log gives its room back to a small disk, and to any disk once the spool has drained.
TEST_F(SpoolTest, TheLogIsCutBackOnASmallDiskAndAfterADrain) {
    // The two small-disk cases use a 512 KiB FullDisk. If that disk is missing, the test fails
    // instead of skipping.
    FullDisk disk(512 * 1024);
    ASSERT_TRUE(disk.Ready()) << disk.Why();
    struct Case {
        const char* what;
        std::string path;
        int readings;
        // Removed before the sync, all of them.
        bool drained;
    };
    // Each case ends with a sync that must leave the -wal file empty. The first case still keeps
    // its 200 readings. The roomy case inserts 1100 readings and removes them all before its sync.
    const Case cases[] = {
        {"a small disk, readings still kept", disk.path("small.db"), 200, false},
        {"a small disk, drained", disk.path("drained-small.db"), 200, true},
        {"a roomy disk, drained past the checkpoint", (root / "roomy.db").string(), 1100, true},
    };
    const std::string payload(100, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        auto spool = Spool::open(c.path, why);
        ASSERT_TRUE(spool) << why;
        for (int seq = 1; seq <= c.readings; ++seq)
            ASSERT_TRUE(spool->insert(static_cast<std::uint64_t>(seq), payload, why)) << why;
        if (c.drained)
            ASSERT_TRUE(spool->removeThrough(static_cast<std::uint64_t>(c.readings)));
        ASSERT_TRUE(spool->sync());
        EXPECT_EQ(fs::file_size(c.path + "-wal"), 0u);
        // Confirms that cutting the log back lost none of the kept readings and brought back none
        // that were removed.
        EXPECT_EQ(spool->after(0, 10000).size(),
                  c.drained ? 0u : static_cast<std::size_t>(c.readings));
    }
}

// The record of numbers given out is rewritten in place: a full disk still takes it, and a record
// cut short reads as damaged, never as a smaller number.
TEST_F(SpoolTest, TheNumberingRecordNeedsNoRoomAndIsNeverReadWrong) {
    // The record file is created while the 64 KiB disk still has room, and the disk is filled
    // before any number is recorded.
    FullDisk disk(64 * 1024);
    ASSERT_TRUE(disk.Ready()) << disk.Why();
    const std::string path = disk.path("numbering");
    std::string why;
    {
        auto reserve = SeqReserve::open(path, why);
        ASSERT_TRUE(reserve) << why;
        EXPECT_EQ(reserve->recorded(), 0u);
        EXPECT_FALSE(reserve->damaged());
        // Writes 4 KiB blocks until a write fails, so the disk is full before the first record()
        // call.
        std::ofstream fill(disk.path("fill"));
        const std::string block(4096, 'x');
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size())))
            fill.flush();
        // The numbers rise, jump to near the top of uint64, then fall to 3000. Each one must be
        // recorded and synced on the full disk, with synced() reporting it afterwards.
        for (const std::uint64_t seq : {1000ull, 2000ull, 18446744073709551000ull, 3000ull}) {
            ASSERT_TRUE(reserve->record(seq)) << seq;
            ASSERT_TRUE(reserve->sync());
            EXPECT_EQ(reserve->synced(), seq);
        }
    }
    auto reopened = SeqReserve::open(path, why);
    ASSERT_TRUE(reopened) << why;
    // Reopening reads back the last number recorded, 3000, not the largest one ever given.
    EXPECT_EQ(reopened->recorded(), 3000u);
    reopened.reset();
    // A write cut short after its first bytes.
    {
        // Overwrites only the first byte, as an interrupted write would. The record must then be
        // reported as damaged, not read as some other number.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.write("9", 1);
    }
    auto damaged = SeqReserve::open(path, why);
    ASSERT_TRUE(damaged) << why;
    EXPECT_TRUE(damaged->damaged());
    // On the full disk, a record that does not exist yet cannot be created, and its path stays
    // absent.
    EXPECT_FALSE(SeqReserve::open(disk.path("new"), why)) << "a new record needs room";
    EXPECT_FALSE(fs::exists(disk.path("new"))) << "and leaves no file without it";
}

// The readings are inserted out of seq order, and each payload's length equals its seq, so the
// bytes total 3+1+2+7 = 13.
TEST_F(SpoolTest, ReadingsComeInSeqOrderAndTheOldestGoFirst) {
    auto spool = open();
    std::string why;
    for (std::uint64_t seq : {3, 1, 2, 7})
        ASSERT_TRUE(spool->insert(seq, std::string(seq, 'x'), why)) << why;
    const auto all = spool->after(0, 10);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].seq, 1u);
    EXPECT_EQ(all[3].seq, 7u);
    // after(2, 1) gives at most one reading: the first one above seq 2.
    EXPECT_EQ(spool->after(2, 1).front().seq, 3u);
    EXPECT_EQ(spool->bytes(), 13u);
    // Dropping the two oldest, seq 1 and 2, leaves 3 and 7, so bytes falls by 1+2 to 10.
    EXPECT_EQ(spool->removeOldest(2), 2u);
    EXPECT_EQ(spool->after(0, 10).front().seq, 3u);
    EXPECT_EQ(spool->bytes(), 10u);
}

// A sync is skipped only when nothing was committed since the last one: every kind of commit
// must count, or a power cut could take more than the last second.
TEST_F(SpoolTest, EveryCommitWaitsForTheNextSyncAndNothingElseDoes) {
    // Syncs first so that the spool starts with nothing unsynced.
    auto spool = open();
    ASSERT_TRUE(spool->sync());
    EXPECT_FALSE(spool->unsynced());
    std::string why;
    // One commit of each kind; each must set unsynced(), and the next sync() must clear it. Four
    // readings go in, removeThrough(1) drops seq 1 and removeOldest drops seq 2, which leaves the
    // two counted below.
    const std::vector<std::pair<const char*, std::function<bool()>>> commits = {
        {"insert", [&] { return spool->insert(1, "a", why); }},
        {"insertAll",
         [&] {
             return spool->insertAll({{2, "b"}, {3, "c"}, {4, "d"}}, why);
         }},
        {"removeThrough", [&] { return spool->removeThrough(1); }},
        {"removeOldest", [&] { return spool->removeOldest(1) == 1; }},
    };
    for (const auto& [what, commit] : commits) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(commit()) << why;
        EXPECT_TRUE(spool->unsynced());
        ASSERT_TRUE(spool->sync());
        EXPECT_FALSE(spool->unsynced());
    }
    EXPECT_EQ(spool->after(0, 10).size(), 2u);
    EXPECT_FALSE(spool->unsynced()) << "a read is no commit";
}

// Inserts that never pause (a backlog building at full rate) keep each checkpoint short of the
// log's end; the log must still start afresh instead of growing with every reading.
TEST_F(SpoolTest, TheLogStaysBoundedUnderInsertsThatNeverPause) {
    // A second thread syncs every 10 ms while the main thread inserts without stopping, so every
    // checkpoint runs against a log that keeps growing.
    auto spool = open();
    std::atomic<bool> inserting{true};
    std::thread syncing([&] {
        while (inserting) {
            spool->sync();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::string why;
    const std::string payload(150, 'x');
    // Each insert adds a 1 KiB page to the log: 120 MB unbounded.
    for (std::uint64_t seq = 1; seq <= 120000; ++seq)
        ASSERT_TRUE(spool->insert(seq, payload, why)) << why;
    // The syncing thread is stopped and joined before the final sync, so the two threads never
    // call into the spool at the same time.
    inserting = false;
    syncing.join();
    spool->sync();
    // The log must stay under 40 MiB (40 << 20), far below the roughly 120 MB it would reach if it
    // grew without bound.
    EXPECT_LT(fs::file_size(root / "spool.db-wal"), 40u << 20);
    EXPECT_EQ(spool->after(0, 150000).size(), 120000u);
}

int pageSizeOf(const fs::path& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    int size = 0;
    sqlite3_exec(
        db, "PRAGMA page_size",
        [](void* size, int, char** values, char**) {
            return *static_cast<int*>(size) = std::atoi(values[0]), 0;
        },
        &size, nullptr);
    sqlite3_close(db);
    return size;
}

// New spools get small pages; one made with 4 KiB pages keeps them and works as before.
TEST_F(SpoolTest, ASpoolKeepsThePageSizeItWasMadeWith) {
    // Builds a spool by hand with 4096-byte pages, WAL journaling and one reading at seq 1.
    const fs::path earlier = root / "earlier.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(earlier.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; CREATE TABLE "
                           "readings(seq INTEGER PRIMARY KEY, payload BLOB NOT NULL); INSERT "
                           "INTO readings VALUES(1, '{\"seq\":1}')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    const struct {
        const char* name;
        std::uint64_t firstSeq;
        int pageSize;
    } cases[] = {{"earlier.db", 2, 4096}, {"new.db", 1, 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto spool = open(c.name);
            ASSERT_TRUE(spool);
            std::string why;
            const std::string payload(150, 'x');
            for (std::uint64_t seq = c.firstSeq; seq < 3000; ++seq)
                ASSERT_TRUE(spool->insert(seq, payload, why)) << why;
            ASSERT_TRUE(spool->sync());
            // Removing through 1000 leaves seq 1001 to 2999, which is 1999 rows. The counts are
            // checked again after reopening.
            ASSERT_TRUE(spool->removeThrough(1000));
            EXPECT_EQ(spool->rows(), 1999u);
        }
        auto again = open(c.name);
        EXPECT_EQ(again->highestSeq(), 2999u);
        EXPECT_EQ(again->rows(), 1999u);
        const auto kept = again->after(0, 5000);
        ASSERT_EQ(kept.size(), 1999u);
        EXPECT_EQ(kept.front().seq, 1001u);
        EXPECT_EQ(kept.back().payload, std::string(150, 'x'));
        // The spool is released before pageSizeOf opens the file on its own connection.
        again.reset();
        EXPECT_EQ(pageSizeOf(root / c.name), c.pageSize);
    }
}

// A spool as an earlier version made it: numbered by AUTOINCREMENT, whose highest seq (here 160)
// outlived its rows.
void writeEarlierSpool(const fs::path& path, int rows) {
    // Inserts 160 rows into an AUTOINCREMENT table and deletes every row above `rows` in the same
    // transaction, so the table's highest number outruns the rows it keeps. Its ASSERTs only
    // return from this void helper, which is why the caller wraps it in ASSERT_NO_FATAL_FAILURE.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string sql = "PRAGMA journal_mode=WAL; CREATE TABLE readings(seq INTEGER PRIMARY KEY "
                      "AUTOINCREMENT, payload BLOB NOT NULL); BEGIN;";
    for (int seq = 1; seq <= 160; ++seq)
        sql += "INSERT INTO readings(seq, payload) VALUES(" + std::to_string(seq) +
               ", '{\"seq\":" + std::to_string(seq) + "}');";
    sql += "DELETE FROM readings WHERE seq > " + std::to_string(rows) + "; COMMIT;";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// True if the SQL of any schema entry contains AUTOINCREMENT. The callback runs once for each
// matching row and sets the flag.
bool anyTableNumberedByAutoincrement(const fs::path& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    bool found = false;
    sqlite3_exec(
        db, "SELECT 1 FROM sqlite_master WHERE sql LIKE '%AUTOINCREMENT%'",
        [](void* found, int, char**, char**) { return *static_cast<bool*>(found) = true, 0; },
        &found, nullptr);
    sqlite3_close(db);
    return found;
}

// The earlier readings move in steps of 64; a process may end after any of them.
TEST_F(SpoolTest, AnEarlierSpoolIsTakenInWholeWhereverItsProcessEnded) {
    // Each value stops the taking-in at a different point: 0 before any step, 1 to 3 partway
    // through, SIZE_MAX only once it is finished.
    constexpr int Rows = 150;
    const std::size_t stepsBeforeTheEnd[] = {0, 1, 2, 3, SIZE_MAX};
    for (const std::size_t steps : stepsBeforeTheEnd) {
        SCOPED_TRACE("steps before the end: " + std::to_string(steps));
        const fs::path path = root / ("earlier" + std::to_string(steps) + ".db");
        ASSERT_NO_FATAL_FAILURE(writeEarlierSpool(path, Rows));
        // The taking-in runs in a forked child that ends with _exit, so no destructor runs at the
        // end, as with a process that dies right after that step.
        const pid_t child = fork();
        if (child == 0) {
            std::string why;
            auto spool = Spool::open(path.string(), why);
            if (!spool)
                _exit(1);
            // Three steps move all 150, the fourth drops the emptied table.
            const bool done = steps > 0 && spool->takeInEarlierReadings(steps);
            // The child exits with 0 only if takeInEarlierReadings reports done exactly when steps
            // is SIZE_MAX. With steps 0 it is never called.
            _exit(done == (steps == SIZE_MAX) ? 0 : 2);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        // Whatever step the child stopped at, the parent must find highestSeq at 160 and all 150
        // rows. After finishing the taking-in, each row must keep its seq and payload.
        auto spool = open(path.filename().string());
        EXPECT_EQ(spool->highestSeq(), 160u);
        EXPECT_EQ(spool->rows(), static_cast<std::uint64_t>(Rows));
        ASSERT_TRUE(spool->takeInEarlierReadings());
        const auto all = spool->after(0, 1000);
        ASSERT_EQ(all.size(), static_cast<std::size_t>(Rows));
        for (int n = 0; n < Rows; ++n) {
            EXPECT_EQ(all[n].seq, static_cast<std::uint64_t>(n + 1));
            EXPECT_EQ(all[n].payload, "{\"seq\":" + std::to_string(n + 1) + "}");
        }
        std::string why;
        // Inserting 161 and removing through it empties the spool again. After reopening,
        // highestSeq must still be 161, and no table may use AUTOINCREMENT.
        ASSERT_TRUE(spool->insert(161, "{}", why)) << why;
        ASSERT_TRUE(spool->removeThrough(161));
        spool.reset();
        EXPECT_FALSE(anyTableNumberedByAutoincrement(path));
        EXPECT_EQ(open(path.filename().string())->highestSeq(), 161u);
    }
}

} // namespace
