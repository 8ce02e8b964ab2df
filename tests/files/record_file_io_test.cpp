// The record file's handles on real files: locking, emptying, whole-line appends and failures.
#include "RecordFileIo.h"

#include "gbk_text.h"

#include "../temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// F_OK tells a missing file from an empty one, so a file that was never made cannot pass for empty
// content.
std::string readAll(const std::string& Path) {
    if (access(Path.c_str(), F_OK) != 0)
        return "<missing>";
    return readFile(Path);
}

// An ASSERT inside a void helper ends only the helper, so the calling test goes on after a failed
// setup.
void writeAll(const std::string& Path, const std::string& Bytes) {
    writeFile(Path, Bytes);
    ASSERT_EQ(readFile(Path), Bytes);
}

// The system's text for an error as the layer reports it, compared in UTF-8.
std::string systemText(int Error) {
    // strerror's text is copied into a std::string at once, because a later call may overwrite its
    // buffer.
    return std::strerror(Error);
}

// Each test gets its own TempDir, and path names an entry inside it.
class RecordFileIo : public testing::Test {
protected:
    std::string path(const char* Name) const { return dir.path(Name); }
    TempDir dir;
};

TEST_F(RecordFileIo, CreateEmptiesOpenKeepsAndEachAppendLandsAtTheEnd) {
    const std::string file = path("data.TXT");
    // The old content makes createRecordFile's emptying visible.
    writeAll(file, "yesterday\r\n");
    TRecordFileResult created = createRecordFile(file);
    ASSERT_TRUE(created.Handle.IsOpen()) << created.Reason;
    EXPECT_NE(created.Handle.Number(), 0);
    EXPECT_EQ(readAll(file), "");
    std::string reason;
    EXPECT_TRUE(created.Handle.Append("a\r\n", reason)) << reason;
    EXPECT_TRUE(created.Handle.Append("b\r\n", reason)) << reason;
    // Append writes straight to the descriptor, so another reader sees the lines before Close.
    EXPECT_EQ(readAll(file), "a\r\nb\r\n") << "reaches the system at once, without a flush";
    EXPECT_TRUE(created.Handle.Close(reason)) << reason;

    // Both openers keep the content. Each handle is closed before the next open, so the lock taken
    // by the previous one is free.
    for (auto reopen : {&openRecordFile, &openOrCreateRecordFile}) {
        TRecordFileResult opened = reopen(file);
        ASSERT_TRUE(opened.Handle.IsOpen()) << opened.Reason;
        EXPECT_EQ(readAll(file), "a\r\nb\r\n");
        EXPECT_TRUE(opened.Handle.Close(reason)) << reason;
    }
    TRecordFileResult opened = openRecordFile(file);
    // On a reopened file the line lands after the existing ones, not at the start.
    EXPECT_TRUE(opened.Handle.Append("\xD6\xD8\r\n", reason)) << reason;
    EXPECT_TRUE(opened.Handle.Close(reason)) << reason;
    EXPECT_EQ(readAll(file), "a\r\nb\r\n\xD6\xD8\r\n");

    // openOrCreateRecordFile makes a missing file, and it stays empty.
    TRecordFileResult made = openOrCreateRecordFile(path("new.TXT"));
    ASSERT_TRUE(made.Handle.IsOpen()) << made.Reason;
    EXPECT_TRUE(made.Handle.Close(reason)) << reason;
    EXPECT_EQ(readAll(path("new.TXT")), "");
}

TEST_F(RecordFileIo, HandlesAreNotInheritedByPrograms) {
    for (auto make : {&createRecordFile, &openRecordFile, &openOrCreateRecordFile}) {
        TRecordFileResult result = make(path("x.TXT"));
        ASSERT_TRUE(result.Handle.IsOpen()) << result.Reason;
        // FD_CLOEXEC set means the descriptor is closed across exec, so a started program does not
        // get the file.
        EXPECT_NE(fcntl(result.Handle.Number(), F_GETFD) & FD_CLOEXEC, 0);
    }
}

TEST_F(RecordFileIo, FailuresGiveNoHandleAndTheSystemsReason) {
    writeAll(path("plain"), "");
    // Each case pairs a path that cannot be opened with the errno the system gives. ENOENT comes
    // from a missing parent, or from a missing file when nothing may be created. ENOTDIR comes
    // from a regular file standing where the parent folder should be.
    const struct {
        std::string path;
        TRecordFileResult (*operation)(const std::string&);
        int error;
    } cases[] = {
        {path("missing/data.TXT"), &createRecordFile, ENOENT},
        {path("plain/data.TXT"), &createRecordFile, ENOTDIR},
        {path("never-made.TXT"), &openRecordFile, ENOENT},
    };
    for (const auto& c : cases) {
        const TRecordFileResult result = c.operation(c.path);
        // A failed result's handle reports number 0, which an open handle never has, as the
        // descriptor-zero test checks.
        EXPECT_EQ(result.Handle.Number(), 0) << c.path;
        EXPECT_EQ(gbkToUtf8(result.Reason), systemText(c.error)) << c.path;
    }
    EXPECT_FALSE(recordFileExists(path("never-made.TXT")));
    EXPECT_TRUE(recordFileExists(path("plain")));
}

TEST_F(RecordFileIo, AFileHeldElsewhereIsRefusedAndKeepsItsLines) {
    const std::string file = path("held.TXT");
    writeAll(file, "kept\r\n");
    // Another open of the file with the lock taken, as a second copy of the program holds it.
    const int other = open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    // Every opener refuses at once, without waiting. createRecordFile must learn the file is held
    // before emptying it, which the "kept" check below proves.
    for (auto make : {&createRecordFile, &openRecordFile, &openOrCreateRecordFile}) {
        const TRecordFileResult refused = make(file);
        EXPECT_EQ(refused.Handle.Number(), 0);
        // The refusal reason is a fixed GBK text, not the system's message.
        EXPECT_EQ(refused.Reason, utf8ToGbk("文件正被另一个程序使用"));
    }
    EXPECT_EQ(readAll(file), "kept\r\n");
    close(other);
    TRecordFileResult opened = openRecordFile(file);
    ASSERT_TRUE(opened.Handle.IsOpen()) << opened.Reason;
    // The probe is a separate open file description, so its non-blocking lock attempt conflicts
    // with the handle's lock.
    const int probe = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), -1) << "held while open";
    std::string reason;
    EXPECT_TRUE(opened.Handle.Close(reason)) << reason;
    // Close gives the lock back, so the probe can now take it.
    EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0) << "let go when closed";
    close(probe);
}

TEST_F(RecordFileIo, DescriptorZeroIsNeverAHandle) {
    // stdin is saved, then closing 0 makes it the lowest free descriptor, which an open would
    // otherwise return.
    const int savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    close(0);
    TRecordFileResult result = createRecordFile(path("zero.TXT"));
    // This is checked before stdin is restored: the handle got a nonzero number and 0 was left
    // free.
    const bool zeroStillFree = fcntl(0, F_GETFD) == -1 && errno == EBADF;
    // stdin is put back before any ASSERT can return early from the test.
    dup2(savedStdin, 0);
    close(savedStdin);
    ASSERT_TRUE(result.Handle.IsOpen()) << result.Reason;
    EXPECT_NE(result.Handle.Number(), 0);
    EXPECT_TRUE(zeroStillFree);
    // A descriptor moved off 0 must still be closed across exec.
    EXPECT_NE(fcntl(result.Handle.Number(), F_GETFD) & FD_CLOEXEC, 0);
    std::string reason;
    EXPECT_TRUE(result.Handle.Append("z\r\n", reason)) << reason;
    EXPECT_TRUE(result.Handle.Close(reason)) << reason;
    EXPECT_EQ(readAll(path("zero.TXT")), "z\r\n");
}

// The process's file size limit stands in for a full disk: a line that fits only in part, then
// one that does not fit at all, then room again.
TEST_F(RecordFileIo, ALineThatDoesNotFitLeavesNoPartOfItAndTheNextOneIsWritten) {
    const std::string file = path("full.TXT");
    TRecordFileResult result = createRecordFile(file);
    ASSERT_TRUE(result.Handle.IsOpen()) << result.Reason;
    std::string reason;
    ASSERT_TRUE(result.Handle.Append("first\r\n", reason)) << reason;

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // "first\r\n" already uses 7 bytes, so allowing 4 more lets only 4 of the 8 bytes of
    // "second\r\n" be written before EFBIG.
    small.rlim_cur = 7 + 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Append must cut off those 4 bytes and bring the file back to 7 bytes before reporting
    // failure.
    const bool partial = result.Handle.Append("second\r\n", reason);
    // The reason is copied because the next Append overwrites it.
    const std::string partialReason = reason;
    // The limit now equals the file's size, so no byte of "third\r\n" fits.
    small.rlim_cur = 7;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool none = result.Handle.Append("third\r\n", reason);
    const std::string noneReason = reason;
    // The limit is restored before the line that must succeed.
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_FALSE(partial);
    EXPECT_EQ(gbkToUtf8(partialReason), systemText(EFBIG))
        << "the reason as it is: no part of the line stays in the file";
    EXPECT_FALSE(none);
    EXPECT_EQ(gbkToUtf8(noneReason), systemText(EFBIG));
    EXPECT_EQ(readAll(file), "first\r\n");
    EXPECT_TRUE(result.Handle.Append("fourth\r\n", reason)) << reason;
    EXPECT_TRUE(result.Handle.Close(reason)) << reason;
    // "fourth" follows "first" directly, showing the partial bytes of "second" were removed.
    EXPECT_EQ(readAll(file), "first\r\nfourth\r\n");
}

TEST_F(RecordFileIo, OnlyARegularFileIsTakenAndNothingElseIsWaitedFor) {
    const std::string fifo = path("fifo.TXT");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // A single fixed refusal text covers anything that is not a regular file.
    const std::string notRegular = utf8ToGbk("不是普通文件，不能用作记录文件");
    // A pipe, a folder and a character device. Opening the pipe for writing could block until a
    // reader appears, so the refusal has to come without that open.
    for (const std::string& target : {fifo, dir.path(), std::string("/dev/null")}) {
        for (auto make : {&createRecordFile, &openRecordFile, &openOrCreateRecordFile}) {
            const TRecordFileResult refused = make(target);
            EXPECT_FALSE(refused.Handle.IsOpen()) << target;
            EXPECT_EQ(refused.Handle.Number(), 0) << target;
            EXPECT_EQ(refused.Reason, notRegular) << target;
        }
    }
}

// The number a closed handle keeps is soon the system's again: writing through it would land
// in whatever was opened next.
TEST_F(RecordFileIo, AClosedHandleKeepsItsNumberButNeverWritesThroughIt) {
    TRecordFileResult record = createRecordFile(path("record.TXT"));
    ASSERT_TRUE(record.Handle.IsOpen()) << record.Reason;
    const std::int32_t number = record.Handle.Number();
    std::string reason;
    ASSERT_TRUE(record.Handle.Close(reason)) << reason;
    // A second Close returns true and does nothing.
    EXPECT_TRUE(record.Handle.Close(reason)) << "closing twice does nothing";
    const int other = open(path("other").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    // open returns the lowest free descriptor, so the number just freed goes to this new file.
    ASSERT_EQ(other, number) << "the number went to the next open";

    EXPECT_EQ(record.Handle.Number(), number);
    EXPECT_FALSE(record.Handle.IsOpen());
    // Append on a closed handle fails with a reason instead of writing through the stale number.
    // The checks below show the file that now owns the number stayed empty.
    EXPECT_FALSE(record.Handle.Append("late\r\n", reason));
    EXPECT_FALSE(reason.empty());
    close(other);
    EXPECT_EQ(readAll(path("other")), "");
    EXPECT_EQ(readAll(path("record.TXT")), "");
}

TEST_F(RecordFileIo, AFailedCloseIsReported) {
    TRecordFileResult record = createRecordFile(path("record.TXT"));
    ASSERT_TRUE(record.Handle.IsOpen()) << record.Reason;
    // Closed behind the handle's back, so its own close fails as a network file system's may.
    ASSERT_EQ(close(record.Handle.Number()), 0);
    std::string reason;
    EXPECT_FALSE(record.Handle.Close(reason));
    EXPECT_EQ(gbkToUtf8(reason), systemText(EBADF));
    // Even after a failed close the handle counts as closed.
    EXPECT_FALSE(record.Handle.IsOpen());
}

TEST_F(RecordFileIo, KnowsWhetherItsNameStillLeadsToIt) {
    // Each case changes what the path leads to after the file is opened, and named says whether
    // the path must still reach the same file.
    const struct {
        const char* name;
        void (*change)(const std::string&);
        bool named;
    } cases[] = {
        {"untouched", [](const std::string&) {}, true},
        {"deleted", [](const std::string& p) { unlink(p.c_str()); }, false},
        {"renamed away", [](const std::string& p) { rename(p.c_str(), (p + ".old").c_str()); },
         false},
        {"replaced",
         [](const std::string& p) {
             const std::string other = p + ".new";
             // An empty file is made and closed at once, then rename puts it under the record
             // file's name, so the name leads to a different file.
             close(open(other.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
             rename(other.c_str(), p.c_str());
         },
         false},
    };
    for (const auto& c : cases) {
        const std::string file = path("named.TXT");
        TRecordFileResult record = createRecordFile(file);
        ASSERT_TRUE(record.Handle.IsOpen()) << record.Reason;
        c.change(file);
        EXPECT_EQ(record.Handle.IsNamedBy(file), c.named) << c.name;
        std::string reason;
        EXPECT_TRUE(record.Handle.Close(reason)) << reason;
        EXPECT_FALSE(record.Handle.IsNamedBy(file)) << "a closed handle is named by nothing";
        // Whatever is left under the name is removed so the next case's create starts fresh; after
        // "renamed away" only the ".old" copy remains.
        unlink(file.c_str());
    }
}

// A memory file sealed against shrinking holds a part that fits but cannot be cut back off.
TEST_F(RecordFileIo, APartThatCannotBeCutOffIsReportedAndTheNextLineStartsOnItsOwn) {
    // memfd_create gives an anonymous file. F_SEAL_SHRINK forbids making it smaller, so cutting
    // back a partial line fails with EPERM.
    const int memory = memfd_create("record", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(memory, 0);
    ASSERT_EQ(fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    // The /proc/self/fd path lets openRecordFile open the memory file by name.
    const std::string file = "/proc/self/fd/" + std::to_string(memory);
    TRecordFileResult record = openRecordFile(file);
    ASSERT_TRUE(record.Handle.IsOpen()) << record.Reason;
    std::string reason;
    ASSERT_TRUE(record.Handle.Append("first\r\n", reason)) << reason;

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // As before, 4 of the 8 bytes of "second\r\n" fit, which leaves "seco" in the file.
    small.rlim_cur = 7 + 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = record.Handle.Append("second\r\n", reason);
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_FALSE(written);
    // The reason joins the write's EFBIG text and the failed cut-back's EPERM text with a fixed
    // GBK phrase between them.
    EXPECT_EQ(gbkToUtf8(reason),
              systemText(EFBIG) + "；已写入的一部分未能删去：" + systemText(EPERM));
    ASSERT_TRUE(record.Handle.Append("third\r\n", reason)) << reason;
    ASSERT_TRUE(record.Handle.Append("fourth\r\n", reason)) << reason;
    // The leftover "seco" gets a line break before "third", so the next line still starts on a
    // line of its own.
    EXPECT_EQ(readAll(file), "first\r\nseco\r\nthird\r\nfourth\r\n");
    EXPECT_TRUE(record.Handle.Close(reason)) << reason;
    close(memory);
}

} // namespace
