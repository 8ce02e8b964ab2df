// The soak's record check: every kind of disagreement is counted, the log's byte stream is cut
// into frames as the window's receiver cuts it, and a record line is read back field by field.
#include "soak_check.h"

#include "../temp_dir.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// 测量时间:  天平编号=  重量:
const std::string timeLabel = "\xB2\xE2\xC1\xBF\xCA\xB1\xBC\xE4\x3A";
const std::string balanceLabel = "\xCC\xEC\xC6\xBD\xB1\xE0\xBA\xC5\x3D";
const std::string weightLabel = "\xD6\xD8\xC1\xBF\x3A";

// Builds one record line from the three labels, a fixed time, balance 1 and the given weight,
// ending in CR LF.
std::string recordLine(const std::string& weight) {
    return timeLabel + "2026-3-4 9:08:07," + balanceLabel + "1," + weightLabel + weight + "\r\n";
}

// Every weight is given time 0.0, so only the texts and their order matter to compareRecord here.
std::vector<SentWeight> sentWeights(const std::vector<std::string>& texts) {
    std::vector<SentWeight> sent;
    for (const std::string& t : texts)
        sent.push_back({0.0, t});
    return sent;
}

struct ComparisonCase {
    const char* name;
    std::vector<std::string> expected;
    std::vector<std::string> recorded;
    std::size_t missing;
    std::size_t doubled;
    std::size_t outOfOrder;
};

// Lets gtest show a failing case by its name instead of dumping its fields.
void PrintTo(const ComparisonCase& c, std::ostream* os) {
    *os << c.name;
}

class CompareRecordTest : public testing::TestWithParam<ComparisonCase> {};

// Weights repeat in a real run, so the sequences hold repeats too.
const std::vector<std::string> run = {"+1.1g", "+1.2g", "+1.2g", "+1.3g", "+1.1g",
                                      "+1.4g", "+1.5g", "+1.4g", "+1.6g", "+1.7g"};

// Removes the element at position at; at must be inside v.
std::vector<std::string> without(std::vector<std::string> v, std::size_t at) {
    v.erase(v.begin() + static_cast<long>(at));
    return v;
}

// Inserts a copy of v[at] just before it; for example, doubledAt(run, 3) holds "+1.3g" twice in a
// row.
std::vector<std::string> doubledAt(std::vector<std::string> v, std::size_t at) {
    v.insert(v.begin() + static_cast<long>(at), v[at]);
    return v;
}

// Swaps at with at + 1, so at + 1 must be inside v.
std::vector<std::string> swappedAt(std::vector<std::string> v, std::size_t at) {
    std::swap(v[at], v[at + 1]);
    return v;
}

// LostOneOfARepeat removes the second "+1.2g", yet it still counts as one missing; Swapped at 3
// counts both moved weights as out of order, and WrongText counts its changed weight as one out of
// order rather than a loss plus an extra.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareRecordTest,
    testing::Values(ComparisonCase{"Same", run, run, 0, 0, 0},
                    ComparisonCase{"LostAtTheStart", run, without(run, 0), 1, 0, 0},
                    ComparisonCase{"LostInTheMiddle", run, without(run, 5), 1, 0, 0},
                    ComparisonCase{"LostAtTheEnd", run, without(run, 9), 1, 0, 0},
                    ComparisonCase{"LostOneOfARepeat", run, without(run, 2), 1, 0, 0},
                    ComparisonCase{"Doubled", run, doubledAt(run, 3), 0, 1, 0},
                    ComparisonCase{"DoubledAtTheEnd", run, doubledAt(run, 9), 0, 1, 0},
                    ComparisonCase{"Swapped", run, swappedAt(run, 3), 0, 0, 2},
                    ComparisonCase{"WrongText", run,
                                   [] {
                                       auto v = run;
                                       v[4] = "+9.9g";
                                       return v;
                                   }(),
                                   0, 0, 1},
                    ComparisonCase{"NothingRecorded", run, {}, run.size(), 0, 0}),
    [](const testing::TestParamInfo<ComparisonCase>& info) { return info.param.name; });

// ok() must hold exactly when every count is zero, and there must be notes exactly when it does
// not hold.
TEST_P(CompareRecordTest, CountsEachKindOfDisagreement) {
    const ComparisonCase& c = GetParam();
    const RecordComparison r = compareRecord(sentWeights(c.expected), c.recorded);
    EXPECT_EQ(r.missing, c.missing);
    EXPECT_EQ(r.doubled, c.doubled);
    EXPECT_EQ(r.outOfOrder, c.outOfOrder);
    EXPECT_EQ(r.ok(), c.missing + c.doubled + c.outOfOrder == 0);
    EXPECT_EQ(r.notes.empty(), r.ok());
}

// Four commands get four replies, but the reply one byte short counts as an other frame and gives
// no weight, so three weights come out.
TEST(SoakCheckTest, LogFramesAreCutAsTheWindowsReceiverCutsThem) {
    TempDir dir;
    // A reply after noise holding an escaped head and a bare tail; a reply one byte short; a
    // reply cut by a head inside noise that is not escaped (the window starts afresh there); a
    // reply with an escaped byte in its payload.
    writeFile(dir.path("log"), "0.010000 rx 11 01 73 13\n"
                               "0.020000 noise 12 11 13 a5\n"
                               "0.020100 tx 11 2b 30 30 31 32 2e 33 34 35 36 67 13\n"
                               "0.030000 rx 11 01 73 13\n"
                               "0.040000 tx 11 2b 30 30 31 32 2e 33 34 35 67 13\n"
                               "0.050000 rx 11 01 73 13\n"
                               "0.060000 tx 11 2b 30 30 11 2d 30 30 30 31 2e 35 30 30 30 67 13\n"
                               "0.070000 rx 11 01 73 13\n"
                               "0.080000 tx 11 2b 30 30 31 32 2e 33 34 35 12 13 67 13\n");
    std::string error;
    const auto log = readSimLog(dir.path("log"), 4096, error);
    ASSERT_TRUE(log) << error;
    EXPECT_EQ(log->commands, 4u);
    EXPECT_EQ(log->replies, 4u);
    EXPECT_EQ(log->noiseBursts, 1u);
    EXPECT_EQ(log->otherFrames, 1u);
    ASSERT_EQ(log->weights.size(), 3u);
    EXPECT_EQ(log->weights[0].text, "+12.3456g");
    // The reading's time comes from the tx line that carries it, not from the noise line before
    // it.
    EXPECT_DOUBLE_EQ(log->weights[0].seconds, 0.0201);
    EXPECT_EQ(log->weights[1].text, "-1.5000g");
    // The escaped byte in the last reply's payload comes out as the single byte 0x13 in its text.
    EXPECT_EQ(log->weights[2].text, "+12.345\x13g");
    // One turnaround is timed for each of the four command and reply pairs.
    EXPECT_EQ(log->turnaroundSeconds.size(), 4u);
}

TEST(SoakCheckTest, RecordLinesGiveTheirWeightAndABrokenLineStandsOut) {
    TempDir dir;
    writeFile(dir.path("record.TXT"), recordLine("+12.3456g") + recordLine("-0.5g") + timeLabel +
                                          "2026-3-4 9:08:07," + balanceLabel + "1," + weightLabel +
                                          "+1.0g");
    std::string error;
    const auto weights = readRecordWeights(dir.path("record.TXT"), error);
    ASSERT_TRUE(weights) << error;
    ASSERT_EQ(weights->size(), 3u);
    EXPECT_EQ((*weights)[0], "+12.3456g");
    EXPECT_EQ((*weights)[1], "-0.5g");
    // The third line has no CR LF at its end, so its weight is marked with a leading '?' instead
    // of being read.
    EXPECT_EQ((*weights)[2][0], '?') << "a line without its CR LF is not a whole reading";
}

} // namespace
