// Exports never replace a file unasked, never the record file in use or a file another program
// holds, and say why they fail.
#include "stats_window_fixture.h"

#include "../full_disk.h"

#include <QPushButton>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using ExportTest = StatsWindowTest;

// Each case writes these bytes first, so a file that still reads back as exactly this text was not
// replaced.
const std::string Precious = "precious lines\r\n";

// ASSERT inside this void helper only returns from the helper, so on a timeout the calling test
// goes on to its own checks.
void exportWith(StatsWindow& Window, QPushButton* Button) {
    Button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Window.busy(); }, 60'000));
}

TEST_F(ExportTest, AnExistingFileIsReplacedOnlyWhenTheOperatorSaysSo) {
    weigh("+0012.3456g", morning);
    StatsWindow window(series);
    window.show();
    struct Case {
        const char* name;
        bool csv;
        std::string chosen;
        std::string written;
        std::optional<int> answer;
        bool replaced;
    };
    // Answer 0 is the button that replaces, as the replaced column shows, and 1 leaves the file
    // alone. written is the file that is actually targeted: a bare name gets .csv or .png, while a
    // name with another suffix, such as d.txt, is kept as typed.
    const Case cases[] = {
        {"CSV, replace", true, "a.csv", "a.csv", 0, true},
        {"CSV, cancel", true, "b.csv", "b.csv", 1, false},
        {"CSV, the name typed without its suffix", true, "c", "c.csv", 1, false},
        {"CSV, another suffix is kept", true, "d.txt", "d.txt", 1, false},
        {"picture, replace", false, "e.png", "e.png", 0, true},
        {"picture, cancel", false, "f.svg", "f.svg", 1, false},
        {"picture, the name typed without its suffix", false, "g", "g.png", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.path(c.written), Precious);
        questions.clear();
        answer = c.answer;
        saveAs(dir.path(c.chosen));
        exportWith(window, c.csv ? window.csvButton() : window.imageButton());
        ASSERT_EQ(questions.size(), 1u);
        // The one question must name the path actually written, with any added suffix, and not the
        // name that was typed.
        EXPECT_NE(questions[0].find(dir.path(c.written)), std::string::npos) << questions[0];
        EXPECT_EQ(readFile(dir.path(c.written)) != Precious, c.replaced);
        EXPECT_TRUE(messages.empty());
    }
    questions.clear();
    // The file doesn't exist yet, so it is written without a question; its suffix is still added,
    // giving new.csv.
    saveAs(dir.path("new"));
    exportWith(window, window.csvButton());
    EXPECT_TRUE(questions.empty()) << "a new file needs no question";
    EXPECT_NE(readFile(dir.path("new.csv")).find("+0012.3456g"), std::string::npos);
}

// A second copy of the program holding a record file: a process of its own with the lock.
class LockHolder {
public:
    // The child opens Path for appending, takes an exclusive flock, reports '1' or '0' through the
    // pipe and then sleeps in pause(). The parent blocks on the one-byte read, so locked becomes
    // true only once the lock is really held. A failed pipe leaves child at -1 and locked false.
    explicit LockHolder(const std::string& Path) {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        child = fork();
        if (child == 0) {
            const int fd = open(Path.c_str(), O_WRONLY | O_APPEND);
            const char byte = fd >= 0 && flock(fd, LOCK_EX) == 0 ? '1' : '0';
            (void)!write(ready[1], &byte, 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char byte = '0';
        locked = read(ready[0], &byte, 1) == 1 && byte == '1';
        close(ready[0]);
    }
    // Killing and reaping the child lets its lock go with its descriptors. Copying is deleted so
    // that only one object kills each child.
    ~LockHolder() {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool locked = false;

private:
    pid_t child = -1;
};

TEST_F(ExportTest, TheRecordFileInUseAndFilesHeldElsewhereAreRefusedByAnyName) {
    weigh("+0012.3456g", morning);
    const std::string record = dir.path("rec.TXT");
    writeFile(record, Precious);
    // A symbolic link and a hard link give the record file .csv names. Both must be caught as the
    // record file even though their path text differs from rec.TXT.
    ASSERT_EQ(symlink(record.c_str(), dir.path("link.csv").c_str()), 0);
    ASSERT_EQ(link(record.c_str(), dir.path("hard.csv").c_str()), 0);
    const std::string held = dir.path("held.csv");
    writeFile(held, Precious);
    const LockHolder holder(held);
    ASSERT_TRUE(holder.locked);
    // A FIFO is not a regular file; with no reader, an open for writing on it would block.
    ASSERT_EQ(mkfifo(dir.path("fifo.csv").c_str(), 0600), 0);

    StatsWindow window(series);
    window.setRecordFileInUse([&] { return record; });
    window.show();
    struct Case {
        std::string chosen;
        std::string written;
        const char* reason;
    };
    // written is the file whose content must stay Precious, and it is empty for the FIFO, which
    // has nothing to check. reason is text the refusal must contain.
    const Case cases[] = {
        {"rec.TXT", record, "记录文件"},  {"link.csv", record, "记录文件"},
        {"hard.csv", record, "记录文件"}, {"held.csv", held, "另一个程序"},
        {"fifo.csv", "", "不是普通文件"},
    };
    for (const bool csv : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.chosen + (csv ? " as CSV" : " as a picture"));
            messages.clear();
            questions.clear();
            answer = 0;
            // For pictures each case gets its own .png name: a symlink to the same target, or a
            // new FIFO. This way the picture path meets the same three kinds of file.
            const std::string chosen = csv ? c.chosen : c.chosen + ".png";
            if (!csv && !c.written.empty()) {
                ASSERT_EQ(symlink(c.written.c_str(), dir.path(chosen).c_str()), 0);
            }
            if (!csv && c.written.empty()) {
                ASSERT_EQ(mkfifo(dir.path(chosen).c_str(), 0600), 0);
            }
            saveAs(dir.path(chosen));
            exportWith(window, csv ? window.csvButton() : window.imageButton());
            // Refusal comes before the replace question, so even with answer 0 set, nothing is
            // asked and nothing is written.
            EXPECT_TRUE(questions.empty()) << "refused before anything is asked";
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(messages[0].find(c.reason), std::string::npos) << messages[0];
            EXPECT_NE(messages[0].find(dir.path(chosen)), std::string::npos) << messages[0];
            if (!c.written.empty()) {
                EXPECT_EQ(readFile(c.written), Precious);
            }
        }
    }
}

// The system's own reason, as the record file gives it: the write is on a thread of its own,
// which the full disk's mount namespace reaches, since the thread starts from this one.
TEST_F(ExportTest, ACsvOnAFullDiskSaysWhy) {
    const FullDisk disk(4096);
    // Skipped, with FullDisk's own reason, where such a disk can't be set up.
    if (!disk.Ready())
        GTEST_SKIP() << disk.Why();
    // This adds enough readings that the CSV can't fit, so the write fails partway through.
    for (int i = 0; i < 2000; ++i)
        weigh("+0012.3456g", morning + i);
    StatsWindow window(series);
    saveAs(disk.path("series.csv"));
    exportWith(window, window.csvButton());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("No space left on device"), std::string::npos) << messages[0];
    struct stat info {};
    // stat failing shows that no file of that name is left after the failed write.
    EXPECT_NE(stat(disk.path("series.csv").c_str(), &info), 0) << "nothing half-written is left";
}

} // namespace
