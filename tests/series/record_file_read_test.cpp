/*
 * Tests readRecordFile, which fills a WeightSeries from a record file and reports through a
 * RecordFileProgress it shares with the caller. The cases expect anything but a regular file to be
 * refused without reading, and unreadable lines to be counted, including a last line cut short. A
 * cancelled flag set while reading must stop it at its next piece with the readings it had. A
 * bounded series must keep only the latest readings and count the rest as dropped.
 */
#include "record_file_read.h"

#include "../temp_dir.h"

#include "gbk_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Builds Count copies of one well-formed GBK record line ending in CR LF. The reserve avoids
// regrowing the string for large counts.
std::string recordLines(int Count) {
    const std::string line = utf8ToGbk("测量时间:2024-5-6 9:03:07,天平编号=1,重量:+0012.3456g\r\n");
    std::string out;
    out.reserve(line.size() * static_cast<std::size_t>(Count));
    for (int i = 0; i < Count; ++i)
        out += line;
    return out;
}

// Anything but a regular file is refused at once: a FIFO without a writer would hang an open
// that waits, /dev/zero would never end.
TEST(RecordFileRead, OnlyARegularFileIsRead) {
    TempDir dir;
    const std::string fifo = dir.path("fifo");
    // The FIFO has no writer, so a blocking open of it for reading would never return.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        RecordFileStatus status;
        int error;
    };
    const Case cases[] = {
        {fifo, RecordFileStatus::notRegularFile, 0},
        {"/dev/zero", RecordFileStatus::notRegularFile, 0},
        {"/dev/null", RecordFileStatus::notRegularFile, 0},
        {dir.path(), RecordFileStatus::notRegularFile, 0},
        {dir.path("absent.TXT"), RecordFileStatus::failed, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        WeightSeries series;
        RecordFileProgress progress;
        const RecordFileRead read = readRecordFile(c.path, nullptr, series, progress);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.error, c.error);
        // Whether refused or failed, the read adds no readings.
        EXPECT_EQ(series.size(), 0u);
    }
}

TEST(RecordFileRead, AWholeFileWithItsProgressAndALastLineCutShort) {
    TempDir dir;
    // 20000 good lines, one garbage line, and the first 30 bytes of a line with no line end. That
    // gives two unrecognised lines and 20000 readings, and bytesRead reaching the size shows the
    // whole file was consumed.
    const std::string bytes = recordLines(20'000) + "garbage\r\n" + recordLines(1).substr(0, 30);
    writeFile(dir.path("rec.TXT"), bytes);
    WeightSeries series;
    RecordFileProgress progress;
    const RecordFileRead read = readRecordFile(dir.path("rec.TXT"), nullptr, series, progress);
    EXPECT_EQ(read.status, RecordFileStatus::read);
    EXPECT_EQ(read.unrecognised, 2u);
    EXPECT_EQ(series.size(), 20'000u);
    EXPECT_EQ(progress.size, bytes.size());
    EXPECT_EQ(progress.bytesRead, bytes.size());
}

// Stopped from another thread, the reading ends at its next piece with what it had.
TEST(RecordFileRead, ACancelStopsItAtTheNextPiece) {
    TempDir dir;
    const std::string bytes = recordLines(100'000);
    writeFile(dir.path("rec.TXT"), bytes);
    WeightSeries series;
    RecordFileProgress progress;
    // The time reader runs for each line's time text. Setting cancelled on its first call makes
    // the read stop at its next piece, and returning no time leaves that time unread.
    const TimeTextReader cancelAtOnce = [&progress](std::string_view) {
        progress.cancelled = true;
        return std::optional<std::int64_t>();
    };
    const RecordFileRead read = readRecordFile(dir.path("rec.TXT"), cancelAtOnce, series, progress);
    EXPECT_EQ(read.status, RecordFileStatus::cancelled);
    // Both checks are strict: some bytes remain unread and fewer than all the readings were added.
    EXPECT_LT(progress.bytesRead, bytes.size());
    EXPECT_LT(series.size(), 100'000u);
}

// A file far beyond the bound leaves the bound's worth, the rest counted as dropped.
TEST(RecordFileRead, AFileBeyondTheBoundKeepsTheLatest) {
    TempDir dir;
    writeFile(dir.path("rec.TXT"), recordLines(50'000));
    WeightSeries series(1000);
    RecordFileProgress progress;
    const RecordFileRead read = readRecordFile(dir.path("rec.TXT"), nullptr, series, progress);
    EXPECT_EQ(read.status, RecordFileStatus::read);
    EXPECT_EQ(series.size(), 1000u);
    // 50000 lines into a bound of 1000 leave 1000 kept and 49000 dropped, and the segment's
    // statistics count only the kept readings.
    EXPECT_EQ(series.dropped(), 49'000u);
    EXPECT_EQ(series.segmentStatistics().count, 1000u);
}

} // namespace
