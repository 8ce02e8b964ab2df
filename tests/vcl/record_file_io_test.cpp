// The record file's handles on real files: locking, emptying, whole-line appends and failures.
#include "RecordFileIo.h"

#include "gbk_text.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Reads the whole file as bytes. "<missing>" marks a file that cannot be opened, so an absent file
// never compares equal to an empty one.
std::string readAll(const std::string& Path) {
    QFile file(QString::fromStdString(Path));
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll().toStdString();
}

// A failing ASSERT here returns only from this helper, not from the calling test, so the test goes
// on with whatever was written.
void writeAll(const std::string& Path, const std::string& Bytes) {
    QFile file(QString::fromStdString(Path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(Bytes.data(), static_cast<qint64>(Bytes.size())),
              static_cast<qint64>(Bytes.size()));
}

// The system's text for an error as the layer reports it, compared in UTF-8.
std::string systemText(int Error) {
    // strerror gives text in the locale's encoding. Decoding it with fromLocal8Bit and encoding it
    // to UTF-8 lets it be compared with a reason that gbkToUtf8 has converted from GBK.
    return QString::fromLocal8Bit(std::strerror(Error)).toStdString();
}

// Each test gets a fresh temporary directory that is removed with the fixture, so file names can
// repeat from test to test.
class RecordFileIo : public testing::Test {
protected:
    std::string path(const char* Name) const { return dir.filePath(Name).toStdString(); }
    QTemporaryDir dir;
};

// The create must truncate "yesterday\r\n" to nothing. Two appends read back through a separate
// QFile show that each write reached the file with no flush. The reopen must keep those six bytes
// and append after them, and non-ASCII bytes go through unchanged.
TEST_F(RecordFileIo, CreateEmptiesOpenKeepsAndEachAppendLandsAtTheEnd) {
    const std::string file = path("data.TXT");
    writeAll(file, "yesterday\r\n");
    TRecordFileResult created = createRecordFile(file);
    // Throughout this layer, a Handle of 0 means failure, and Reason then carries the text.
    ASSERT_NE(created.Handle, 0) << created.Reason;
    EXPECT_EQ(readAll(file), "");
    std::string reason;
    EXPECT_TRUE(appendToRecordFile(created.Handle, "a\r\n", reason)) << reason;
    EXPECT_TRUE(appendToRecordFile(created.Handle, "b\r\n", reason)) << reason;
    EXPECT_EQ(readAll(file), "a\r\nb\r\n") << "reaches the system at once, without a flush";
    closeRecordFile(created.Handle);

    TRecordFileResult opened = openRecordFile(file);
    ASSERT_NE(opened.Handle, 0) << opened.Reason;
    EXPECT_EQ(readAll(file), "a\r\nb\r\n");
    EXPECT_TRUE(appendToRecordFile(opened.Handle, "\xD6\xD8\r\n", reason)) << reason;
    closeRecordFile(opened.Handle);
    EXPECT_EQ(readAll(file), "a\r\nb\r\n\xD6\xD8\r\n");
}

TEST_F(RecordFileIo, HandlesAreNotInheritedByPrograms) {
    // Both constructors share one function-pointer type, so create runs first and makes the file
    // that open then finds on the same path.
    for (auto make : {&createRecordFile, &openRecordFile}) {
        TRecordFileResult result = make(path("x.TXT"));
        ASSERT_NE(result.Handle, 0) << result.Reason;
        // FD_CLOEXEC closes the descriptor across exec, so a program started from this process
        // does not get the record file.
        EXPECT_NE(fcntl(result.Handle, F_GETFD) & FD_CLOEXEC, 0);
        closeRecordFile(result.Handle);
    }
}

// Each case ends with its expected errno. A missing parent gives ENOENT. A regular file used as a
// directory gives ENOTDIR. Opening a file that was never made gives ENOENT, so open does not
// create. The temporary directory itself gives EISDIR.
TEST_F(RecordFileIo, FailuresGiveNoHandleAndTheSystemsReason) {
    writeAll(path("plain"), "");
    const struct {
        std::string path;
        TRecordFileResult (*operation)(const std::string&);
        int error;
    } cases[] = {
        {path("missing/data.TXT"), &createRecordFile, ENOENT},
        {path("plain/data.TXT"), &createRecordFile, ENOTDIR},
        {path("never-made.TXT"), &openRecordFile, ENOENT},
        {dir.path().toStdString(), &createRecordFile, EISDIR},
    };
    for (const auto& c : cases) {
        const TRecordFileResult result = c.operation(c.path);
        EXPECT_EQ(result.Handle, 0) << c.path;
        // The reason comes back in GBK; converting it to UTF-8 compares it with the system's text
        // for the expected errno.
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
    // flock locks belong to an open file description, so this separate open conflicts with the
    // layer's own lock even within the same process.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    for (auto make : {&createRecordFile, &openRecordFile}) {
        const TRecordFileResult refused = make(file);
        EXPECT_EQ(refused.Handle, 0);
        // Both calls refuse with a fixed text rather than errno text. The create must not truncate
        // either: "kept\r\n" has to survive.
        EXPECT_EQ(refused.Reason, utf8ToGbk("文件正被另一个程序使用"));
    }
    EXPECT_EQ(readAll(file), "kept\r\n");
    close(other);
    // Once close(other) drops the lock, open succeeds and takes the lock itself. The probe then
    // cannot lock the file until closeRecordFile lets it go.
    const TRecordFileResult opened = openRecordFile(file);
    ASSERT_NE(opened.Handle, 0) << opened.Reason;
    const int probe = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), -1) << "held while open";
    closeRecordFile(opened.Handle);
    EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0) << "let go when closed";
    close(probe);
}

TEST_F(RecordFileIo, DescriptorZeroIsNeverAHandle) {
    const int savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    // With stdin closed, 0 is the lowest free descriptor, so a plain open would return 0, which
    // would read as failure. The layer must move its handle off 0 and leave 0 free.
    close(0);
    const TRecordFileResult result = createRecordFile(path("zero.TXT"));
    // This is checked before dup2 puts stdin back, because afterwards descriptor 0 is in use
    // again.
    const bool zeroStillFree = fcntl(0, F_GETFD) == -1 && errno == EBADF;
    // stdin is restored before any ASSERT can end the test early.
    dup2(savedStdin, 0);
    close(savedStdin);
    ASSERT_NE(result.Handle, 0) << result.Reason;
    EXPECT_TRUE(zeroStillFree);
    EXPECT_NE(fcntl(result.Handle, F_GETFD) & FD_CLOEXEC, 0);
    std::string reason;
    EXPECT_TRUE(appendToRecordFile(result.Handle, "z\r\n", reason)) << reason;
    closeRecordFile(result.Handle);
    EXPECT_EQ(readAll(path("zero.TXT")), "z\r\n");
}

// The process's file size limit stands in for a full disk: a line that fits only in part, then
// one that does not fit at all, then room again.
TEST_F(RecordFileIo, ALineThatDoesNotFitLeavesNoPartOfItAndTheNextOneIsWritten) {
    const std::string file = path("full.TXT");
    const TRecordFileResult result = createRecordFile(file);
    ASSERT_NE(result.Handle, 0) << result.Reason;
    std::string reason;
    ASSERT_TRUE(appendToRecordFile(result.Handle, "first\r\n", reason)) << reason;

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // 7 is the size of "first\r\n". A limit of 11 lets 4 of the 8 bytes of "second\r\n" fit, which
    // is a short write. The later limit of 7 lets no byte of "third\r\n" fit, so the write fails
    // with EFBIG.
    small.rlim_cur = 7 + 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool partial = appendToRecordFile(result.Handle, "second\r\n", reason);
    const std::string partialReason = reason;
    small.rlim_cur = 7;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool none = appendToRecordFile(result.Handle, "third\r\n", reason);
    const std::string noneReason = reason;
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_FALSE(partial);
    EXPECT_EQ(partialReason, utf8ToGbk("只写入了一部分，磁盘可能已满"));
    EXPECT_FALSE(none);
    EXPECT_EQ(gbkToUtf8(noneReason), systemText(EFBIG));
    // The test requires that the four bytes of "second" that did fit are gone, leaving only the
    // first line.
    EXPECT_EQ(readAll(file), "first\r\n");
    // With the limit restored, the next append must land right after "first\r\n".
    EXPECT_TRUE(appendToRecordFile(result.Handle, "fourth\r\n", reason)) << reason;
    closeRecordFile(result.Handle);
    EXPECT_EQ(readAll(file), "first\r\nfourth\r\n");
}

} // namespace
