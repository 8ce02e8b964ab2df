/*
 * Exercises LotStore against real SQLite files in throwaway folders. A lot is opened, receives
 * numbered captures and voids, and is closed with a verdict payload. It is then read back through
 * a freshly opened store. Further tests check file and folder modes, and refusal of FIFOs, links,
 * foreign files, read-only folders and full disks. They also fork children that die at chosen or
 * random moments and confirm that every step reported before death is on disk. The helpers give
 * each test a fresh folder, a fixed rice lot and captures with a fixed time, so values read back
 * compare exactly.
 */
#include "full_disk.h"
#include "lot_captures.h"
#include "lot_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Owns a unique folder under /tmp for one test; mkdtemp fills in the six X characters and creates
// the folder with mode 0700.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/weighdisplay-lots-XXXXXX";
        path = mkdtemp(pattern);
    }
    // The mode is restored first so removal can enter the folder even if a test narrowed it, and
    // the error code keeps a failed removal from throwing out of the destructor.
    ~TempFolder() {
        chmod(path.c_str(), 0700);
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string file(const std::string& Name) const { return path + "/" + Name; }
    std::string path;
};

// A destructive plan for 200 packages of 500 g, the lot most tests open.
LotSettings riceLot() {
    LotSettings settings;
    settings.product = "大米";
    settings.nominal = DecimalQuantity::parse("500").value();
    settings.lotSize = 200;
    settings.plan = PlanKind::destructive;
    return settings;
}

LotCapture package(const char* Net) {
    std::vector<LotCapture> one;
    addPackages(one, 1, Net);
    // A fixed time with milliseconds, so a capture read back can be compared for equality with one
    // built here.
    one[0].time = Clock::time_point(std::chrono::milliseconds(1765600000123));
    return one[0];
}

// Records a failure with the store's reason but still returns, so a caller receives null when
// opening fails.
std::unique_ptr<LotStore> openStore(const std::string& Path) {
    std::string why;
    auto store = LotStore::open(Path, why);
    EXPECT_TRUE(store) << why;
    return store;
}

TEST(LotStore, KeepsALotItsCapturesAndItsVoidsAndThenOnlyReadsIt) {
    TempFolder folder;
    const std::string path = folder.file("lots.db");
    std::string why;
    std::int64_t id = 0;
    {
        auto store = openStore(path);
        id = store->openLot(riceLot(), "lab", "bench-3", Clock::now(), why).value();
        // Only one lot may be open at a time; the second request fails and fills why.
        EXPECT_FALSE(store->openLot(riceLot(), "lab", "bench-3", Clock::now(), why));
        EXPECT_EQ(why, "另有一个批次尚未结束");
        for (const char* net : {"501.0", "499.5", "502.5"}) {
            LotCapture capture = package(net);
            ASSERT_TRUE(store->addCapture(id, capture, why)) << why;
        }
        // Tare weighings are numbered apart from packages: after three packages this one still
        // gets number 1.
        LotCapture empty = package("12.3");
        empty.kind = CaptureKind::tare;
        ASSERT_TRUE(store->addCapture(id, empty, why));
        EXPECT_EQ(empty.number, 1u);
        // A reason of only spaces counts as empty and is refused.
        EXPECT_FALSE(store->voidCapture(id, CaptureKind::package, 2, "  ", Clock::now(), why));
        EXPECT_EQ(why, "请填写作废原因");
        ASSERT_TRUE(store->voidCapture(id, CaptureKind::package, 2, "包装破损", Clock::now(), why));
        // Voiding the same capture twice, or a number never issued, is refused.
        EXPECT_FALSE(store->voidCapture(id, CaptureKind::package, 2, "again", Clock::now(), why));
        EXPECT_FALSE(store->voidCapture(id, CaptureKind::package, 9, "none", Clock::now(), why));
    }
    // A new store on the same file still sees the lot open, so the open state is kept in the file
    // and not in the earlier object.
    auto store = openStore(path);
    EXPECT_EQ(store->openLotId(why), id);
    auto captures = store->captures(id, why).value();
    // Tare weighings first, each kind in number order.
    ASSERT_EQ(captures.size(), 4u);
    EXPECT_EQ(captures[0].kind, CaptureKind::tare);
    EXPECT_EQ(captures[0].net.text(), "12.3");
    // Index 2 is therefore package 2, the one voided above, and index 3 is package 3 with its raw
    // line and its time kept intact.
    EXPECT_EQ(captures[2].kind, CaptureKind::package);
    EXPECT_EQ(captures[2].number, 2u);
    EXPECT_TRUE(captures[2].voided);
    EXPECT_EQ(captures[2].voidReason, "包装破损");
    EXPECT_FALSE(captures[3].voided);
    EXPECT_EQ(captures[3].net.text(), "502.5");
    EXPECT_EQ(captures[3].raw, "+502.5 g");
    EXPECT_EQ(captures[3].time, package("1").time);

    // Closing stores the verdict text and a payload; afterwards the lot is frozen, so no capture,
    // void or second close is taken, and its four captures stay as they were.
    ASSERT_TRUE(store->closeLot(id, "合格", "", Clock::now(), "{\"lot\":1}", why)) << why;
    EXPECT_FALSE(store->openLotId(why));
    LotCapture late = package("500.0");
    EXPECT_FALSE(store->addCapture(id, late, why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(store->voidCapture(id, CaptureKind::package, 1, "late", Clock::now(), why));
    EXPECT_FALSE(store->closeLot(id, "不合格", "", Clock::now(), "", why));
    EXPECT_EQ(store->captures(id, why)->size(), 4u);

    // The settings are stored with the lot and come back field by field, the nominal keeping its
    // text.
    const LotRecord record = store->lot(id, why).value();
    EXPECT_TRUE(record.closed);
    EXPECT_EQ(record.verdict, "合格");
    EXPECT_EQ(record.user, "lab");
    EXPECT_EQ(record.settings.product, "大米");
    EXPECT_EQ(record.settings.nominal.text(), "500");
    EXPECT_EQ(record.settings.plan, PlanKind::destructive);
    EXPECT_EQ(record.settings.lotSize, 200u);

    // With the first lot closed a new one may open; history lists the newest first, so the open
    // lot leads.
    const auto second = store->openLot(riceLot(), "lab", "bench-3", Clock::now(), why);
    ASSERT_TRUE(second);
    const auto history = store->history(why).value();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].id, *second);
    EXPECT_FALSE(history[0].closed);
    EXPECT_EQ(history[1].verdict, "合格");

    // Only the closed lot's payload waits to be sent; the open second lot is not in the queue, and
    // verdictSent removes the first.
    auto pending = store->pendingVerdicts(why).value();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].payload, "{\"lot\":1}");
    ASSERT_TRUE(store->verdictSent(id, why));
    EXPECT_TRUE(store->pendingVerdicts(why)->empty());
}

TEST(LotStore, TheFileIsPrivateInAPrivateFolder) {
    TempFolder folder;
    const std::string state = folder.file("state");
    ASSERT_EQ(mkdir(state.c_str(), 0755), 0);
    ASSERT_EQ(chmod(state.c_str(), 0755), 0);
    ASSERT_EQ(setenv("XDG_STATE_HOME", state.c_str(), 1), 0);
    std::string why;
    // defaultPath places the store in a weighdisplay folder under XDG_STATE_HOME and reports any
    // failure in why.
    const std::string path = LotStore::defaultPath(why);
    ASSERT_EQ(path, state + "/weighdisplay/lots.db") << why;
    // A folder left open to others is made private again.
    ASSERT_EQ(chmod((state + "/weighdisplay").c_str(), 0755), 0);
    // Asking again gives the same path and tightens the folder back to 0700.
    EXPECT_EQ(LotStore::defaultPath(why), path);
    // Cleared at once so the variable cannot reach later tests in this process.
    unsetenv("XDG_STATE_HOME");
    struct stat info {};
    ASSERT_EQ(stat((state + "/weighdisplay").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    auto store = openStore(path);
    LotCapture capture = package("500.0");
    const auto id = store->openLot(riceLot(), "lab", "bench", Clock::now(), why);
    // A write is needed so the -wal and -shm files exist; each must be 0600 like the database
    // itself.
    ASSERT_TRUE(store->addCapture(*id, capture, why));
    // The log and the shared memory, while the store is open.
    for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
        ASSERT_EQ(stat(file.c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
}

TEST(LotStore, AFifoOrALinkWhereTheStoreBelongsIsRefusedAtOnce) {
    TempFolder folder;
    const std::string fifo = folder.file("fifo.db");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string why;
    // A FIFO at the path is refused with the store's own not-a-regular-file reason.
    EXPECT_FALSE(LotStore::open(fifo, why));
    EXPECT_NE(why.find("不是普通文件"), std::string::npos) << why;

    const std::string target = folder.file("elsewhere.db");
    const std::string link = folder.file("link.db");
    // A dangling link: opening through it must fail and must not create the file it points to.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // why is cleared first so the non-empty check concerns this call alone.
    EXPECT_FALSE(LotStore::open(link, why = {}));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(fs::exists(target));
}

TEST(LotStore, ANonDatabaseFileIsRefusedWithSQLitesReason) {
    TempFolder folder;
    const std::string path = folder.file("lots.db");
    {
        FILE* file = fopen(path.c_str(), "w");
        fputs("not a database, but a file someone saved here by mistake\n", file);
        fclose(file);
    }
    std::string why;
    // Text saved under the store's name is refused, and SQLite's own wording reaches why.
    EXPECT_FALSE(LotStore::open(path, why));
    EXPECT_NE(why.find("not a database"), std::string::npos) << why;
}

// A folder nothing can be written in: a read-only mount for root (which writes anywhere a mode
// allows), else a mode of 0500. The mount lives in this thread's own mount namespace.
std::string readOnlyFolder(const TempFolder& Folder) {
    const std::string path = Folder.file("ro");
    mkdir(path.c_str(), 0700);
    // Without root, a mode of 0500 is enough to forbid creating files.
    if (geteuid() != 0) {
        chmod(path.c_str(), 0500);
        return path;
    }
    // Making every mount private keeps the read-only tmpfs from spreading outside this namespace;
    // any failure yields an empty path, which the test turns into a skip.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", path.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        return {};
    return path;
}

TEST(LotStore, AReadOnlyFolderIsToldWithTheSystemsReason) {
    TempFolder folder;
    const std::string path = readOnlyFolder(folder);
    if (path.empty())
        GTEST_SKIP() << "no read-only mount here";
    std::string why;
    EXPECT_FALSE(LotStore::open(path + "/lots.db", why));
    // The mount gives the read-only error, the mode gives the permission error.
    EXPECT_TRUE(why.find("Read-only file system") != std::string::npos ||
                why.find("Permission denied") != std::string::npos)
        << why;
    // The lazy unmount lets TempFolder remove the folder afterwards.
    if (geteuid() == 0)
        umount2(path.c_str(), MNT_DETACH);
}

TEST(LotStore, AFullDiskRefusesTheCaptureAndKeepsEveryOneItAccepted) {
    FullDisk disk(512 * 1024);
    // The test runs only when FullDisk reports it is ready, and otherwise skips with its reason.
    if (!disk.Ready())
        GTEST_SKIP() << disk.Why();
    const std::string path = disk.path("lots.db");
    std::string why;
    auto store = LotStore::open(path, why);
    ASSERT_TRUE(store) << why;
    const auto id = store->openLot(riceLot(), "lab", "bench", Clock::now(), why);
    ASSERT_TRUE(id) << why;
    std::uint64_t accepted = 0;
    LotCapture capture = package("500.0");
    // 400 raw bytes per capture fill the space quickly, and the bound of 5000 keeps the loop
    // finite.
    capture.raw.assign(400, 'x');
    for (int i = 0; i < 5000; ++i) {
        if (!store->addCapture(*id, capture, why))
            break;
        // Packages are numbered from 1 with no tares or voids, so the last accepted number equals
        // the count accepted.
        accepted = capture.number;
    }
    ASSERT_LT(accepted, 5000u);
    EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;
    // The store is closed before the file named filler is deleted to make room, and is then
    // reopened.
    store.reset();
    // Once room is made, every capture that was accepted is there, and none other.
    unlink(disk.path("filler").c_str());
    store = LotStore::open(path, why);
    ASSERT_TRUE(store) << why;
    // Equal counts show that the refused capture left nothing behind and that no accepted one was
    // lost.
    EXPECT_EQ(store->captures(*id, why)->size(), accepted);
}

// The steps of a lot, in order; a child process runs the first Steps of them and dies.
void runSteps(const std::string& Path, int Steps) {
    std::string why;
    auto store = LotStore::open(Path, why);
    if (!store || Steps == 0)
        return;
    const auto id = store->openLot(riceLot(), "lab", "bench", Clock::now(), why);
    // Step 1 opened the lot above; steps 2 to 4 add packages 1 to 3, step 5 voids package 2 and
    // step 6 closes, while Steps of 0 only opens the file.
    for (int step = 2; id && step <= Steps; ++step) {
        if (step <= 4) {
            LotCapture capture = package("500.0");
            store->addCapture(*id, capture, why);
        } else if (step == 5) {
            store->voidCapture(*id, CaptureKind::package, 2, "破损", Clock::now(), why);
        } else {
            store->closeLot(*id, "合格", "", Clock::now(), "{}", why);
        }
    }
}

TEST(LotStore, AKillAfterEachStepLeavesEveryStepBeforeIt) {
    // For each count from 0 to 6 a forked child runs that many steps and ends with _exit, then the
    // parent reopens the file.
    for (int steps = 0; steps <= 6; ++steps) {
        TempFolder folder;
        const std::string path = folder.file("lots.db");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            runSteps(path, steps);
            // As a kill would: no destructor, no checkpoint, no close.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        std::string why;
        auto store = openStore(path);
        const auto history = store->history(why).value();
        // A count of 0 leaves no lot at all; any higher count leaves exactly one.
        ASSERT_EQ(history.size(), steps >= 1 ? 1u : 0u) << steps;
        if (steps == 0)
            continue;
        const auto captures = store->captures(history[0].id, why).value();
        // Captures come only from steps 2 to 4: for 3 steps the count is 3 − 1 = 2, and from 4
        // steps on it stays at 3.
        EXPECT_EQ(captures.size(), static_cast<std::size_t>(std::clamp(steps - 1, 0, 3))) << steps;
        if (steps >= 5) {
            // Index 1 is package 2, the one step 5 voids.
            EXPECT_TRUE(captures[1].voided);
        }
        EXPECT_EQ(history[0].closed, steps >= 6);
        EXPECT_EQ(store->openLotId(why).has_value(), steps < 6);
        // Only a closed lot queues a verdict payload.
        EXPECT_EQ(store->pendingVerdicts(why)->size(), steps >= 6 ? 1u : 0u);
    }
}

TEST(LotStore, AKillAtAnyInstantLosesNoCaptureThatWasReported) {
    // A fixed seed makes the numbers of reports waited for the same on every run.
    std::srand(35);
    for (int round = 0; round < 5; ++round) {
        TempFolder folder;
        const std::string path = folder.file("lots.db");
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child adds captures without end and writes each number to the pipe only after
        // addCapture has returned success.
        if (child == 0) {
            close(pipeEnds[0]);
            std::string why;
            auto store = LotStore::open(path, why);
            const auto id =
                store ? store->openLot(riceLot(), "lab", "bench", Clock::now(), why) : std::nullopt;
            for (;;) {
                LotCapture capture = package("500.0");
                if (!id || !store->addCapture(*id, capture, why))
                    _exit(1);
                // Shown only once committed.
                const std::uint64_t shown = capture.number;
                if (write(pipeEnds[1], &shown, sizeof shown) != sizeof shown)
                    _exit(1);
            }
        }
        close(pipeEnds[1]);
        std::uint64_t shown = 0;
        std::uint64_t last = 0;
        // Between 5 and 44 reports are awaited before the kill.
        const int wanted = 5 + std::rand() % 40;
        for (int i = 0; i < wanted && read(pipeEnds[0], &shown, sizeof shown) == sizeof shown; ++i)
            last = shown;
        kill(child, SIGKILL);
        // Whatever it reported before dying counts too.
        while (read(pipeEnds[0], &shown, sizeof shown) == sizeof shown)
            last = shown;
        close(pipeEnds[0]);
        waitpid(child, nullptr, 0);
        // At least one capture must have been reported, or the checks below prove nothing.
        ASSERT_GT(last, 0u);

        std::string why;
        auto store = openStore(path);
        const auto id = store->openLotId(why);
        ASSERT_TRUE(id) << why;
        const auto captures = store->captures(*id, why).value();
        // More may be stored than reported, since a capture can commit just before the kill, but
        // never fewer, and the numbers run 1, 2, 3 without gaps.
        ASSERT_GE(captures.size(), last);
        for (std::size_t i = 0; i < captures.size(); ++i)
            EXPECT_EQ(captures[i].number, i + 1);
        // The file is opened directly with SQLite, bypassing LotStore, to confirm the kill left it
        // intact.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* check = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
        ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
        sqlite3_finalize(check);
        sqlite3_close(db);
    }
}

TEST(LotStore, TwoCopiesOfTheProgramShareOneOpenLotAndNumberInTurn) {
    TempFolder folder;
    const std::string path = folder.file("lots.db");
    // Two stores on one file act as two running copies of the program.
    auto first = openStore(path);
    auto second = openStore(path);
    std::string why;
    const auto id = first->openLot(riceLot(), "lab", "bench", Clock::now(), why);
    ASSERT_TRUE(id);
    EXPECT_FALSE(second->openLot(riceLot(), "lab", "bench", Clock::now(), why));
    // The second copy finds the first copy's lot instead of opening its own.
    EXPECT_EQ(second->openLotId(why), id);
    for (int i = 0; i < 3; ++i) {
        LotCapture a = package("500.0");
        LotCapture b = package("501.0");
        ASSERT_TRUE(first->addCapture(*id, a, why)) << why;
        ASSERT_TRUE(second->addCapture(*id, b, why)) << why;
        // Alternating adds from the two copies receive consecutive numbers: 1 and 2, then 3 and 4,
        // then 5 and 6.
        EXPECT_EQ(b.number, a.number + 1);
    }
    ASSERT_TRUE(second->closeLot(*id, "合格", "", Clock::now(), "", why));
    LotCapture late = package("500.0");
    // A close made through one copy is seen by the other, which then refuses further captures.
    EXPECT_FALSE(first->addCapture(*id, late, why));
}

} // namespace
