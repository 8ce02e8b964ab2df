// The record file: its lines byte for byte, its states, and what the operator is told when the
// file cannot be had or written. Real files in a temp folder, the balance's end of the line in
// the test's hands.
#include "exchange_fixture.h"
#include "small_disk.h"

#include <QLocale>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>

namespace {

// The fixed fields as GBK bytes: 测量时间: 天平编号= 重量:
const std::string timeField = "\xB2\xE2\xC1\xBF\xCA\xB1\xBC\xE4\x3A";
const std::string balanceField = "\xCC\xEC\xC6\xBD\xB1\xE0\xBA\xC5\x3D";
const std::string weightField = "\xD6\xD8\xC1\xBF\x3A";

// Builds one expected record line: three GBK labels, each followed by its value, joined by commas
// and ended by CRLF. For example, line("t", "1", "+1.0000g") gives timeField + "t," + balanceField
// + "1," + weightField + "+1.0000g\r\n".
std::string line(const std::string& time, const std::string& balance, const std::string& weight) {
    return timeField + time + "," + balanceField + balance + "," + weightField + weight + "\r\n";
}

// Always May 2024, so at(6, 9, 3, 7) is 2024-05-06 09:03:07, the clock the fixture starts with.
QDateTime at(int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(2024, 5, d), QTime(h, mi, s, ms));
}

// True while some other open of the file holds its lock.
bool lockedElsewhere(const std::string& path) {
    // Opens a fresh description of the file. flock locks belong to open descriptions, so a
    // non-blocking exclusive attempt fails while any other open holds the lock, even one in this
    // process. A missing file counts as not locked.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A failure is taken as held. A lock that succeeds here is dropped by the close on the next
    // line.
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

// A second copy of the program: another process holding the file's lock until destroyed.
class LockHolder {
public:
    // Two pipes: the child sends one byte on ready once it has tried the lock, and then blocks on
    // release until that pipe reaches end of file. Each side closes the pipe ends it does not use,
    // so closing release_ alone gives the child its end of file.
    explicit LockHolder(const std::string& path) {
        int ready[2];
        int release[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("no second process");
        if (pid_ == 0) {
            // Only async-signal-safe calls: the parent has threads.
            close(ready[0]);
            close(release[1]);
            const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
            // A blocking lock: the child waits here while another open holds it, and then reports
            // 'y' or 'n'.
            char c = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            if (write(ready[1], &c, 1) != 1)
                _exit(1);
            // Returns 0 only when the parent's write end is closed, whether by the destructor or
            // by the parent exiting. The child then exits, and that drops its lock.
            while (read(release[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char c = 0;
        // The constructor does not return until the child has answered, so the lock is already
        // held when the test goes on. A child that died before writing makes read return 0, which
        // is treated as no lock.
        const bool held = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
        if (!held)
            throw std::runtime_error("the other process took no lock");
    }
    // Closing the write end wakes the child. waitpid then reaps it, so the lock is gone by the
    // time the destructor returns.
    ~LockHolder() {
        close(release_);
        waitpid(pid_, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    pid_t pid_ = -1;
    int release_ = -1;
};

// The process's file size limit, lowered for a full disk and raised again however the test ends.
class FileSizeLimit {
public:
    // Saves both the soft and hard limits so that lift can restore them exactly.
    FileSizeLimit() { getrlimit(RLIMIT_FSIZE, &saved_); }
    ~FileSizeLimit() { lift(); }
    // Lowers only the soft limit and keeps the hard one, so lift can raise it again without
    // privilege.
    void cap(rlim_t bytes) {
        rlimit small = saved_;
        small.rlim_cur = bytes;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    // Also run by the destructor, so a failed ASSERT partway through a test still restores the
    // limit.
    void lift() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

class RecordTest : public FormTest {
protected:
    // Timers are set to fire only by hand, and the clock is a fixture field. Message boxes go into
    // boxes, and onBox runs after each one. Questions record the buttons offered and answer with
    // the index in answer. The save dialog counts its calls, keeps the filter, and returns chosen,
    // where an empty optional means cancel.
    void SetUp() override {
        FormTest::SetUp();
        TTimer::setManualForTesting(true);
        // Returns the current value and then moves on by clockStep seconds. With step 1 and
        // 10:00:00, the first read gives 10:00:00 and the next 10:00:01. With step 0, every read
        // is the same.
        setClockForTesting([this] {
            const QDateTime reading = clock;
            clock = clock.addSecs(clockStep);
            return reading;
        });
        setMessageSinkForTesting(
            [this](TMessageKind kind, const std::string& text) {
                boxes.push_back({kind, text});
                if (onBox)
                    onBox();
            },
            [this](const std::string&, const std::vector<std::string>& buttons) {
                offered = buttons;
                return answer;
            });
        TSaveDialog::setTestHook([this](const std::string& filter) {
            ++dialogs;
            dialogFilter = filter;
            return chosen;
        });
    }
    // The base is torn down first, while the hooks it may still call are in place; the hooks are
    // then cleared in reverse order.
    void TearDown() override {
        FormTest::TearDown();
        TSaveDialog::setTestHook(nullptr);
        setClockForTesting(nullptr);
        TTimer::setManualForTesting(false);
    }

    // The port must be open, or the replies written by reply would reach nothing.
    void startWindow() {
        writeCfg(portsSection());
        start();
        ASSERT_TRUE(form->HsCommDevice1.fGetActive());
    }

    // Frames the text and writes it to the master end of com1. A short write fails the test, since
    // half a frame would leave the window waiting.
    void reply(const std::string& payload) {
        const Bytes frame = frameOf(textBytes(payload));
        ASSERT_EQ(write(com1.master(), frame.data(), frame.size()),
                  static_cast<ssize_t>(frame.size()));
    }
    // A weight reply, handled once the display shows it.
    void reading(const std::string& payload, const std::string& shown) {
        // Waits on the display instead of the file, so it suits both saved and unsaved readings.
        reply(payload);
        ASSERT_TRUE(waitFor([&] { return form->Label2.Caption() == shown; })) << shown;
    }

    std::string record() const { return readFile(recordPath); }
    std::string status() const { return form->StatusBar1.SimpleText(); }

    // Where the test's save dialog points, and the file that name gives.
    std::optional<std::string> chosen = dir.path("rec");
    // The name the dialog gives with ".TXT" added, as TheChosenNameAlwaysGetsTheSuffix checks.
    std::string recordPath = dir.path("rec.TXT");

    // Step 0 by default, so every clock read returns this same time until a test changes it.
    QDateTime clock = at(6, 9, 3, 7);
    int clockStep = 0;
    // Answers by button index; 2 picks 取消 in the overwrite question, so by default an existing
    // file is left untouched.
    int answer = 2;
    std::vector<std::string> offered;
    int dialogs = 0;
    std::string dialogFilter;
};

// ---- The record line ----

struct LineCase {
    const char* name;
    const char* balance; // Edit2 while the line is written
    const char* reply;   // eleven bytes, or nullptr for no reading before the save
    bool autoSave;       // written by auto-save rather than by "保存"
    const char* weight;  // the weight field
    QDateTime stamp;     // the clock reading the time field must show
    bool dateAlone;      // the time field holds no time of day
};

// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class RecordLine : public RecordTest, public testing::WithParamInterface<LineCase> {};

// Replies come at 10:00:00 (or midnight); auto-save reads the clock before the display does.
TEST_P(RecordLine, HoldsTheFieldsByteForByte) {
    // AfterAReading: the clock is set to 10:00:00 with step 1. The display reads 10:00:00, and
    // Button7 writes that same time. With auto-save on, the line is stamped first at 10:00:00 and
    // the display then shows 10:00:01. Before any reading, the weight field holds "0.00g", and
    // leading zeros of a reply are dropped.
    const LineCase& c = GetParam();
    startWindow();
    form->Edit2.SetText(c.balance);
    if (c.autoSave) {
        form->SpeedButton3.Click();
        ASSERT_TRUE(form->AutoSaving);
    }
    if (c.reply) {
        clock = c.stamp;
        clockStep = 1;
        reading(c.reply, c.weight);
    }
    if (c.autoSave) {
        EXPECT_EQ(form->Label10.Caption(), DateTimeToStr(c.stamp.addSecs(1)))
            << "the display's time is the second reading";
        form->SpeedButton3.Click();
    } else {
        form->Button7.Click();
    }
    // DateTimeToStr gives GBK bytes, so they are converted before being compared with the locale's
    // UTF-8 date.
    const std::string time = DateTimeToStr(c.stamp);
    EXPECT_EQ(record(), line(time, c.balance, c.weight));
    const std::string date =
        QLocale().toString(c.stamp.date(), QString::fromStdString(shortDateFormat())).toStdString();
    // At midnight only the date is written. The 500 ms case expects the date alone too, so
    // milliseconds do not count as a time of day.
    if (c.dateAlone)
        EXPECT_EQ(gbkToUtf8(time), date);
    else
        EXPECT_EQ(gbkToUtf8(time).rfind(date + " ", 0), 0u) << time;
    EXPECT_TRUE(boxes.empty());
}

// Each case is named by its name field, so a failure points to the case.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordLine,
    testing::Values(
        LineCase{"BeforeAnyReading", "1", nullptr, false, "0.00g", at(6, 9, 3, 7), false},
        LineCase{"AfterAReading", "1", "+0001.2345g", false, "+1.2345g", at(6, 10, 0, 0), false},
        LineCase{"EmptyBalanceNumber", "", nullptr, false, "0.00g", at(6, 9, 3, 7), false},
        LineCase{"BalanceNumberKeepsItsZero", "01", "-0012.5000g", false, "-12.5000g",
                 at(6, 10, 0, 0), false},
        LineCase{"GbkBytesAsTheyCame", "1",
                 "+0001.2\xD6\xD8"
                 "5g",
                 false,
                 "+1.2\xD6\xD8"
                 "5g",
                 at(6, 10, 0, 0), false},
        LineCase{"AutoSaveStampsTheClockAtTheLine", "7", "+0000.1234g", true, "+0.1234g",
                 at(6, 10, 0, 0), false},
        LineCase{"MidnightReadingSavedByHand", "1", "+0001.0000g", false, "+1.0000g",
                 at(7, 0, 0, 0, 500), true},
        LineCase{"MidnightAutoSave", "1", "+0001.0000g", true, "+1.0000g", at(7, 0, 0, 0), true}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// The followers (the publisher's spool) have each reading before its line is written: a kill
// between the two may leave a published reading without its line, never a recorded one unsent.
TEST_F(RecordTest, AutoSaveWritesTheLineAfterTheFollowersHaveTheReading) {
    // An observer that copies the whole record file each time a reading is shown. It sees an empty
    // string before the file exists.
    struct LinesAtTelling : TReadingObserver {
        std::function<std::string()> record;
        std::vector<std::string> seen;
        void ReadingShown(const ShownReading&) override { seen.push_back(record()); }
        void ReadingsDropped(std::uint64_t, const std::string&) override {}
    } follower;
    follower.record = [this] { return std::filesystem::exists(recordPath) ? record() : ""; };
    startWindow();
    form->SetReadingObserver(&follower);
    form->SpeedButton3.Click();
    ASSERT_TRUE(form->AutoSaving);
    clockStep = 1;
    reading("+0001.0000g", "+1.0000g");
    reading("+0002.0000g", "+2.0000g");
    form->SetReadingObserver(nullptr);

    // With step 1 from 09:03:07, the first line is stamped 09:03:07 and the display takes
    // 09:03:08. The second line is 09:03:09 and the display 09:03:10. The follower sees nothing at
    // the first reading and only the first line at the second.
    const std::string first = line(DateTimeToStr(at(6, 9, 3, 7)), "1", "+1.0000g");
    const std::string second = line(DateTimeToStr(at(6, 9, 3, 9)), "1", "+2.0000g");
    EXPECT_EQ(follower.seen, (std::vector<std::string>{"", first}));
    EXPECT_EQ(record(), first + second) << "each line keeps the clock read before the display's";
    EXPECT_EQ(form->Label10.Caption(), DateTimeToStr(at(6, 9, 3, 10)));
    form->SpeedButton3.Click();
}

// ---- The file's states ----

TEST_F(RecordTest, NoneChosenThenChosenAndClosedThenAutoSavingAllAppendToOneFile) {
    // Step 0 keeps one time for every line. The expected lines are: Button7 with no reading, +2 by
    // hand, +3 by auto-save, +5 by auto-save, and +5 again by Button7. +4 came while auto-save was
    // off.
    startWindow();
    EXPECT_EQ(form->RecordFile.Number(), 0);
    EXPECT_TRUE(form->Button7.Enabled());
    EXPECT_FALSE(form->SpeedButton3.Flat());

    // A cancelled dialog first, so nothing is chosen and no file is made.
    chosen.reset();
    form->Button7.Click();
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(dialogFilter, gbk("文本文件(*.txt)|*.txt"));
    EXPECT_EQ(form->RecordFile.Number(), 0) << "a cancelled dialog chooses nothing";
    EXPECT_FALSE(std::filesystem::exists(recordPath));

    chosen = dir.path("rec");
    form->Button7.Click();
    EXPECT_NE(form->RecordFile.Number(), 0);
    EXPECT_EQ(form->RecordFileName, recordPath);
    // A save by hand opens the file, writes its line and lets go, so no lock is left.
    EXPECT_FALSE(lockedElsewhere(recordPath)) << "closed after the line";
    reading("+0002.0000g", "+2.0000g");
    form->Button7.Click();
    EXPECT_EQ(dialogs, 2) << "the chosen name is reused without asking";

    form->SpeedButton3.Click();
    EXPECT_TRUE(form->AutoSaving);
    EXPECT_TRUE(form->SpeedButton3.Flat());
    EXPECT_FALSE(form->Button7.Enabled());
    EXPECT_TRUE(lockedElsewhere(recordPath)) << "held open while auto-saving";
    reading("+0003.0000g", "+3.0000g");
    // An acknowledgement only starts Timer3 and writes no line.
    reply("\x06");
    ASSERT_TRUE(waitFor([&] { return form->Timer3.Enabled(); }));

    form->SpeedButton3.Click();
    EXPECT_FALSE(form->AutoSaving);
    EXPECT_FALSE(form->SpeedButton3.Flat());
    EXPECT_TRUE(form->Button7.Enabled());
    EXPECT_FALSE(lockedElsewhere(recordPath));
    reading("+0004.0000g", "+4.0000g");

    form->SpeedButton3.Click();
    reading("+0005.0000g", "+5.0000g");
    form->SpeedButton3.Click();
    form->Button7.Click();
    EXPECT_EQ(dialogs, 2);
    EXPECT_TRUE(offered.empty()) << "never asked about its own file";
    EXPECT_TRUE(boxes.empty());

    const std::string time = DateTimeToStr(clock);
    EXPECT_EQ(record(), line(time, "1", "0.00g") + line(time, "1", "+2.0000g") +
                            line(time, "1", "+3.0000g") + line(time, "1", "+5.0000g") +
                            line(time, "1", "+5.0000g"));
}

// Switching auto-save on with nothing chosen opens the dialog. A cancel leaves the buttons as they
// were. A chosen name makes an empty file at once.
TEST_F(RecordTest, SwitchingOnTheFirstTimeAsksForAFileAndACancelLeavesItOff) {
    startWindow();
    chosen.reset();
    form->SpeedButton3.Click();
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(form->AutoSaving);
    EXPECT_FALSE(form->SpeedButton3.Flat());
    EXPECT_TRUE(form->Button7.Enabled());
    EXPECT_EQ(form->RecordFile.Number(), 0);

    chosen = dir.path("rec");
    form->SpeedButton3.Click();
    EXPECT_TRUE(form->AutoSaving);
    EXPECT_EQ(record(), "");
    // A port choice applies the enabling rule again: the save button still follows auto-save.
    pickPort(0);
    EXPECT_FALSE(form->Button7.Enabled());
    EXPECT_TRUE(form->SpeedButton3.Enabled());
}

// After close and restart nothing is chosen. The next switch-on asks for a file, finds the old
// one, and the answer 1 (追加) keeps its line.
TEST_F(RecordTest, ClosingTheWindowLetsGoOfTheFileAndTheNextRunAsksAgain) {
    startWindow();
    form->SpeedButton3.Click();
    reading("+0001.0000g", "+1.0000g");
    ASSERT_TRUE(lockedElsewhere(recordPath));
    form->Close();
    EXPECT_FALSE(lockedElsewhere(recordPath));
    form.reset();

    start();
    EXPECT_FALSE(form->AutoSaving);
    EXPECT_EQ(form->RecordFile.Number(), 0);
    answer = 1;
    form->SpeedButton3.Click();
    EXPECT_EQ(dialogs, 2);
    EXPECT_FALSE(offered.empty()) << "yesterday's file is asked about";
    reading("+0002.0000g", "+2.0000g");
    form->SpeedButton3.Click();
    const std::string time = DateTimeToStr(clock);
    EXPECT_EQ(record(), line(time, "1", "+1.0000g") + line(time, "1", "+2.0000g"));
}

// The suffix is added even when the name already ends in .txt or .TXT. Clearing RecordFile each
// pass makes every save open the dialog again.
TEST_F(RecordTest, TheChosenNameAlwaysGetsTheSuffix) {
    const std::pair<const char*, const char*> names[] = {
        {"data", "data.TXT"}, {"data.txt", "data.txt.TXT"}, {"data.TXT", "data.TXT.TXT"}};
    startWindow();
    for (const auto& [picked, file] : names) {
        form->RecordFile = {};
        chosen = dir.path(picked);
        form->Button7.Click();
        EXPECT_EQ(form->RecordFileName, dir.path(file));
        EXPECT_EQ(readFile(dir.path(file)), line(form->Label10.Caption(), "1", "0.00g"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path("data")));
}

// ---- A file that cannot be had ----

struct UnusableCase {
    const char* name;
    const char* picked; // the name given in the dialog
    bool heldElsewhere; // another program holds the resulting file
    bool byAutoSave;    // chosen by switching auto-save on rather than by "保存"
};

void PrintTo(const UnusableCase& c, std::ostream* os) {
    *os << c.name;
}

class UnusableFile : public RecordTest, public testing::WithParamInterface<UnusableCase> {};

// "plain" is a regular file, so "plain/rec" has a file where a folder should be. In the held cases
// another process holds the lock, and the answer 0 (覆盖) leads to a question box and then the
// refusal. That makes two boxes, and the file's old line must survive.
TEST_P(UnusableFile, IsReportedAtOnceAndLeavesNoFileChosen) {
    const UnusableCase& c = GetParam();
    writeFile(dir.path("plain"), "");
    const std::string target = dir.path(std::string(c.picked) + ".TXT");
    std::optional<LockHolder> other;
    if (c.heldElsewhere) {
        writeFile(target, "kept\r\n");
        other.emplace(target);
        answer = 0; // empty it: the refusal must still keep its lines
    }
    startWindow();
    chosen = dir.path(c.picked);
    if (c.byAutoSave)
        form->SpeedButton3.Click();
    else
        form->Button7.Click();

    // The last box starts with the message and the path and is followed by the system's reason.
    ASSERT_EQ(boxes.size(), c.heldElsewhere ? 2u : 1u);
    const Box& box = boxes.back();
    EXPECT_EQ(box.Kind, TMessageKind::Message);
    EXPECT_EQ(box.Text.rfind(gbk("无法打开记录文件：") + target + "\n", 0), 0u) << box.Text;
    EXPECT_GT(box.Text.size(), gbk("无法打开记录文件：").size() + target.size() + 1)
        << "the system's reason follows";
    if (c.heldElsewhere) {
        EXPECT_NE(box.Text.find(gbk("文件正被另一个程序使用")), std::string::npos);
    }
    EXPECT_EQ(form->RecordFile.Number(), 0);
    EXPECT_FALSE(form->AutoSaving);
    EXPECT_FALSE(form->SpeedButton3.Flat());
    EXPECT_TRUE(form->Button7.Enabled());
    if (c.heldElsewhere) {
        EXPECT_EQ(readFile(target), "kept\r\n");
    }

    // A good name afterwards proves the failure left no stale state: the dialog opens again and
    // the line is written.
    chosen = dir.path("good");
    form->Button7.Click();
    EXPECT_EQ(dialogs, 2) << "the next save asks for a file again";
    EXPECT_EQ(readFile(dir.path("good.TXT")), line(form->Label10.Caption(), "1", "0.00g"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableFile,
    testing::Values(UnusableCase{"MissingFolder", "missing/rec", false, false},
                    UnusableCase{"MissingFolderAutoSave", "missing/rec", false, true},
                    UnusableCase{"FolderIsAFile", "plain/rec", false, false},
                    UnusableCase{"HeldByAnotherProgram", "held", true, false},
                    UnusableCase{"HeldByAnotherProgramAutoSave", "held", true, true}),
    [](const testing::TestParamInfo<UnusableCase>& info) { return std::string(info.param.name); });

// Each pass chooses a file with Button7 and deletes it, and then the other way fails to open it.
// The name is cleared and the file is not made again. Each pass's first Button7 therefore opens
// the dialog, which gives two in all.
TEST_F(RecordTest, AChosenFileThatWentAwayIsReportedAndTheNextSaveAsksAgain) {
    startWindow();
    const std::function<void()> ways[] = {[&] { form->SpeedButton3.Click(); },
                                          [&] { form->Button7.Click(); }};
    for (const auto& click : ways) {
        form->Button7.Click();
        ASSERT_NE(form->RecordFile.Number(), 0);
        std::filesystem::remove(recordPath);
        boxes.clear();
        click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Text.rfind(gbk("无法打开记录文件：") + recordPath + "\n", 0), 0u);
        EXPECT_EQ(form->RecordFile.Number(), 0);
        EXPECT_TRUE(form->RecordFileName.empty()) << "a failed open leaves no name chosen";
        EXPECT_FALSE(form->AutoSaving);
        EXPECT_FALSE(std::filesystem::exists(recordPath)) << "not made again behind the operator";
    }
    EXPECT_EQ(dialogs, 2) << "after each failure the next save asked for a file";
}

// ---- A line that cannot be written ----

TEST_F(RecordTest, AFullDiskIsToldOncePerRunOfFailedLinesAndTheDisplayGoesOn) {
    // The cap of first.size()+5 lets only five bytes of the next line fit. The record must still
    // equal first, so the partly written line is not kept. One box covers the whole run, and a
    // success in between ends the run.
    startWindow();
    form->SpeedButton3.Click();
    reading("+0001.0000g", "+1.0000g");
    const std::string first = record();
    ASSERT_FALSE(first.empty());

    // Made after the window has started, and restored when the test ends, however it ends.
    FileSizeLimit limit;
    limit.cap(first.size() + 5); // the next line fits only in part
    clock = at(6, 11, 0, 0);
    reading("+0002.0000g", "+2.0000g");
    EXPECT_EQ(form->Label10.Caption(), DateTimeToStr(clock)) << "the display goes on";
    const std::string failed = status();
    EXPECT_EQ(failed.rfind(gbk("记录未能写入："), 0), 0u) << failed;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text.rfind(gbk("记录未能写入文件：") + recordPath + "\n", 0), 0u);
    limit.cap(first.size()); // and then not at all
    reading("+0003.0000g", "+3.0000g");
    EXPECT_EQ(status().rfind(gbk("记录未能写入："), 0), 0u);
    EXPECT_EQ(boxes.size(), 1u) << "one box for the whole run";
    EXPECT_EQ(record(), first) << "no partial line is left behind";

    limit.lift();
    reading("+0004.0000g", "+4.0000g");
    EXPECT_EQ(status(), gbk("通信正常"));
    limit.cap(first.size());
    reading("+0005.0000g", "+5.0000g");
    limit.lift();
    EXPECT_EQ(boxes.size(), 2u) << "a new run of failures is told again";
    form->SpeedButton3.Click();
    // Step 0 kept the clock at 11:00:00, so the one line that made it in, +4, carries that time.
    EXPECT_EQ(record(), first + line(DateTimeToStr(at(6, 11, 0, 0)), "1", "+4.0000g"));
}

// A network file system may report a lost write only when the file is closed.
TEST_F(RecordTest, AFailedCloseIsToldLikeAFailedLine) {
    startWindow();
    form->SpeedButton3.Click();
    reading("+0001.0000g", "+1.0000g");
    ASSERT_TRUE(form->RecordFile.IsOpen());
    const std::int32_t number = form->RecordFile.Number();
    ASSERT_EQ(close(number), 0); // behind the window's back, so its own close fails
    form->SpeedButton3.Click();
    const std::string reason =
        utf8ToGbk(QString::fromLocal8Bit(std::strerror(EBADF)).toStdString());
    EXPECT_EQ(status(), gbk("记录未能写入：") + reason);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, gbk("记录未能写入文件：") + recordPath + "\n" + reason);
    // The file stays chosen under the same number, but it is no longer open.
    EXPECT_EQ(form->RecordFile.Number(), number) << "still chosen";
    EXPECT_FALSE(form->RecordFile.IsOpen());
}

// Unlike auto-save runs, each failed save by hand raises its own box. The file is closed again
// after a failure, and the next save appends a whole line.
TEST_F(RecordTest, EachFailedSaveByHandIsTold) {
    startWindow();
    form->Button7.Click();
    const std::string first = record();
    FileSizeLimit limit;
    limit.cap(first.size());
    form->Button7.Click();
    form->Button7.Click();
    limit.lift();
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(record(), first);
    EXPECT_FALSE(lockedElsewhere(recordPath));
    form->Button7.Click();
    EXPECT_EQ(record(), first + first);
}

// ---- An existing file ----

struct ExistingCase {
    const char* name;
    int answer;      // 0 覆盖, 1 追加, 2 取消
    bool byAutoSave; // chosen by switching auto-save on rather than by "保存"
    bool kept;       // yesterday's line is still there
    bool written;    // today's line was written
};

void PrintTo(const ExistingCase& c, std::ostream* os) {
    *os << c.name;
}

class ExistingFile : public RecordTest, public testing::WithParamInterface<ExistingCase> {};

// Yesterday's line is written before the window starts, so the first use of the file asks. With a
// cancel by auto-save, the reading is still shown but nothing is written, and auto-save stays off.
TEST_P(ExistingFile, IsEmptiedOnlyWhenTheOperatorSaysSo) {
    const ExistingCase& c = GetParam();
    const std::string yesterday = line("2024-5-5 17:00:00", "1", "+9.0000g");
    writeFile(recordPath, yesterday);
    answer = c.answer;
    startWindow();
    if (c.byAutoSave) {
        form->SpeedButton3.Click();
        EXPECT_EQ(form->AutoSaving, c.written);
        EXPECT_EQ(form->SpeedButton3.Flat(), c.written);
        EXPECT_EQ(form->Button7.Enabled(), !c.written);
        reading("+0001.0000g", "+1.0000g");
        if (form->AutoSaving)
            form->SpeedButton3.Click();
    } else {
        form->Button7.Click();
    }

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Kind, TMessageKind::Question);
    EXPECT_EQ(boxes[0].Text, gbk("记录文件 ") + recordPath +
                                 gbk(" 已存在。\n覆盖：清空原有记录；追加：保留原有记录，新记录接在"
                                     "后面。"));
    EXPECT_EQ(offered, (std::vector<std::string>{gbk("覆盖"), gbk("追加"), gbk("取消")}));
    // Step 0 keeps the clock at 09:03:07, which is the stamp of the auto-saved line. A save by
    // hand uses the time on display.
    const std::string today = c.byAutoSave ? line(DateTimeToStr(at(6, 9, 3, 7)), "1", "+1.0000g")
                                           : line(form->Label10.Caption(), "1", "0.00g");
    EXPECT_EQ(record(), (c.kept ? yesterday : "") + (c.written ? today : ""));
    EXPECT_EQ(form->RecordFile.Number() != 0, c.written);
    EXPECT_EQ(form->RecordFileName, c.written ? recordPath : "") << "a cancel chooses nothing";
}

INSTANTIATE_TEST_SUITE_P(Answers, ExistingFile,
                         testing::Values(ExistingCase{"OverwriteBySave", 0, false, false, true},
                                         ExistingCase{"AppendBySave", 1, false, true, true},
                                         ExistingCase{"CancelBySave", 2, false, true, false},
                                         ExistingCase{"OverwriteByAutoSave", 0, true, false, true},
                                         ExistingCase{"AppendByAutoSave", 1, true, true, true},
                                         ExistingCase{"CancelByAutoSave", 2, true, true, false}),
                         [](const testing::TestParamInfo<ExistingCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Hostile files and disks ----

TEST_F(RecordTest, AFifoInPlaceOfTheFileIsRefusedWithoutWaitingAndItsNameIsNotKept) {
    // A save by hand lets go of the file, and a FIFO then takes its name. It must be refused at
    // once without waiting, and the name must be dropped. The next switch-on therefore opens the
    // dialog again, asks whether to append and gets the same refusal: three boxes.
    startWindow();
    form->Button7.Click();
    ASSERT_EQ(boxes.size(), 0u);
    std::filesystem::remove(recordPath);
    ASSERT_EQ(mkfifo(recordPath.c_str(), 0644), 0);
    form->Button7.Click(); // the chosen file, replaced between two saves
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, gbk("无法打开记录文件：") + recordPath + "\n" +
                                 gbk("不是普通文件，不能用作记录文件"));
    answer = 1; // 追加, chosen anew
    form->SpeedButton3.Click();
    EXPECT_EQ(dialogs, 2) << "the refused name was not kept";
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].Text, boxes[0].Text);
    EXPECT_FALSE(form->AutoSaving);
    EXPECT_TRUE(form->RecordFileName.empty());

    // Swapped in while auto-save holds the file: each line says it was not written, and the
    // lines go on once the name leads to a regular file again.
    std::filesystem::remove(recordPath);
    // The FIFO is gone, so the dialog's name now leads to no file and a new file is made without a
    // question.
    form->SpeedButton3.Click();
    ASSERT_TRUE(form->AutoSaving);
    std::filesystem::remove(recordPath);
    ASSERT_EQ(mkfifo(recordPath.c_str(), 0644), 0);
    boxes.clear();
    reading("+0001.0000g", "+1.0000g");
    reading("+0002.0000g", "+2.0000g");
    EXPECT_EQ(status(), gbk("记录未能写入：不是普通文件，不能用作记录文件"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, gbk("记录未能写入文件：") + recordPath + "\n" +
                                 gbk("不是普通文件，不能用作记录文件"));
    // With the FIFO removed, the next line makes the file again and says so in a second box.
    std::filesystem::remove(recordPath);
    reading("+0003.0000g", "+3.0000g");
    EXPECT_EQ(boxes.size(), 2u) << "made again";
    form->SpeedButton3.Click();
    EXPECT_EQ(record(), line(DateTimeToStr(clock), "1", "+3.0000g"));
}

struct GoneCase {
    const char* name;
    std::function<void(const std::string&)> takeAway;
};

void PrintTo(const GoneCase& c, std::ostream* os) {
    *os << c.name;
}

class GoneWhileAutoSaving : public RecordTest, public testing::WithParamInterface<GoneCase> {
protected:
    // The record as it stood when the box was raised.
    std::string recordWhenTold;
};

// The file is deleted or renamed while auto-save holds it. The next line goes into a newly made
// file before the single box, and that file is locked like the old one.
TEST_P(GoneWhileAutoSaving, IsToldOnceAndTheLinesGoOnUnderTheSameName) {
    startWindow();
    form->SpeedButton3.Click();
    reading("+0001.0000g", "+1.0000g");
    GetParam().takeAway(recordPath);
    // Replies keep coming while a box is up: the line that found the file gone must be in
    // before the operator is told, or theirs would go in ahead of it.
    onBox = [this] { recordWhenTold = record(); };
    reading("+0002.0000g", "+2.0000g");
    EXPECT_EQ(recordWhenTold, line(DateTimeToStr(clock), "1", "+2.0000g"));
    reading("+0003.0000g", "+3.0000g");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text,
              gbk("记录文件已被删除或移走，以后的记录写入重新建立的文件：") + recordPath);
    EXPECT_EQ(status(), gbk("通信正常"));
    EXPECT_TRUE(form->AutoSaving);
    EXPECT_TRUE(lockedElsewhere(recordPath)) << "the new file is held as the old one was";
    form->SpeedButton3.Click();
    const std::string time = DateTimeToStr(clock);
    EXPECT_EQ(record(), line(time, "1", "+2.0000g") + line(time, "1", "+3.0000g"));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, GoneWhileAutoSaving,
    testing::Values(GoneCase{"Deleted", [](const std::string& p) { std::filesystem::remove(p); }},
                    GoneCase{"RenamedAway",
                             [](const std::string& p) { std::filesystem::rename(p, p + ".old"); }}),
    [](const testing::TestParamInfo<GoneCase>& info) { return std::string(info.param.name); });

// A 64 KiB tmpfs; unmounting it takes away the path under the held file. Without a private mount
// namespace the test is skipped.
TEST_F(RecordTest, AFileSystemThatGoesAwayIsToldOnceAndTheLinesGoOnUnderTheSameName) {
    SmallDisk disk(dir.path("disk"), 64 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << "needs a private mount namespace (root)";
    chosen = disk.path("rec");
    recordPath = disk.path("rec.TXT");
    startWindow();
    form->SpeedButton3.Click();
    reading("+0001.0000g", "+1.0000g");
    disk.Unmount();
    ASSERT_FALSE(std::filesystem::exists(recordPath));
    reading("+0002.0000g", "+2.0000g");
    reading("+0003.0000g", "+3.0000g");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text,
              gbk("记录文件已被删除或移走，以后的记录写入重新建立的文件：") + recordPath);
    form->SpeedButton3.Click();
    const std::string time = DateTimeToStr(clock);
    EXPECT_EQ(record(), line(time, "1", "+2.0000g") + line(time, "1", "+3.0000g"));
}

// A tmpfs of its own stands in for the disk: filled by another file, freed, filled again.
TEST_F(RecordTest, EachRunOfFailuresOnAFullDiskShowsOneBoxAndTheReasonAsItIs) {
    SmallDisk disk(dir.path("disk"), 64 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << "needs a private mount namespace (root)";
    chosen = disk.path("rec");
    recordPath = disk.path("rec.TXT");
    startWindow();
    form->SpeedButton3.Click();
    ASSERT_TRUE(form->AutoSaving);
    const std::string noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC)).toStdString();

    disk.Fill();
    reading("+0001.0000g", "+1.0000g");
    reading("+0002.0000g", "+2.0000g");
    EXPECT_EQ(status(), gbk("记录未能写入：") + utf8ToGbk(noSpace));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(record(), "");

    disk.Free();
    reading("+0003.0000g", "+3.0000g");
    EXPECT_EQ(status(), gbk("通信正常"));
    const std::string written = record();
    ASSERT_FALSE(written.empty());

    // The file's last page still has room: lines fit there until it is full.
    disk.Fill();
    const char* weights[] = {"+0004.0000g", "+0005.0000g"};
    // The two weights have the same length and the clock does not move, so every line has the
    // length of written. Up to 200 readings are tried until a second box appears.
    for (int n = 0; n < 200 && boxes.size() < 2; ++n)
        reading(weights[n % 2], n % 2 ? "+5.0000g" : "+4.0000g");
    ASSERT_EQ(boxes.size(), 2u) << "a new run of failures is told again";
    EXPECT_EQ(status(), gbk("记录未能写入：") + utf8ToGbk(noSpace))
        << "the reason as it is, also when part of the line fitted";
    const std::string kept = record();
    // A whole number of lines proves that a line which fitted only in part was not left behind.
    EXPECT_EQ(kept.size() % written.size(), 0u) << "no part of a line is left behind";
    form->SpeedButton3.Click();
}

// Noise frames of eleven bytes are shown as they came, but their lines stay one whole line.
TEST_F(RecordTest, NoiseInTheWeightIsWrittenAsQuestionMarks) {
    const std::pair<std::string, std::string> cases[] = {
        {"+0001.2\n45g", "+1.2?45g"},
        {std::string("+0001.2\0"
                     "45g",
                     11),
         "+1.2?45g"},
        {"+0001.2\r\x7F"
         "5g",
         "+1.2??5g"},
        {"+0001.2\x80\xFF"
         "5g",
         "+1.2??5g"},
        {"+0001.2\xD6\n5g", "+1.2??5g"},
        {"+0001.2\xD6\xD8"
         "5g",
         "+1.2\xD6\xD8"
         "5g"},
        {"+0001.2345\xD6", "+1.2345?"},
    };
    startWindow();
    form->SpeedButton3.Click();
    std::string expected;
    for (const auto& [noise, recorded] : cases) {
        expected += line(DateTimeToStr(clock), "1", recorded);
        reply(noise);
        // Waits for the file to grow to the expected length and then compares it exactly, so an
        // extra or split line fails at once.
        ASSERT_TRUE(waitFor([&] { return record().size() >= expected.size(); })) << recorded;
        ASSERT_EQ(record(), expected);
    }
    form->SpeedButton3.Click();
    EXPECT_EQ(record(), expected);
}

} // namespace
