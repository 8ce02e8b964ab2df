/*
 * Tests iniLookup, iniKeys and iniAssign, which work on a whole file's bytes in memory. A table of
 * cases checks iniLookup on case-insensitive names, trimming, quotes, comments, odd lines,
 * unclosed headers, every CR and LF mix, a leading byte order mark and the value cut at
 * IniValueLimit. The iniAssign tests check that only the key's line changes, or that a key or
 * section is added with the file's own line ending. The last test feeds each iniAssign result back
 * into iniLookup, so writer and reader must agree on every value.
 */
#include "ini_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// One row of the table. Expected is nullopt when the key must be reported missing, which differs
// from an empty value.
struct LookupCase {
    const char* Name;
    std::string Text;
    const char* Section;
    const char* Key;
    std::optional<std::string> Expected;
};

// googletest picks up this overload to print a failing parameter by its Name instead of dumping
// the struct's bytes.
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.Name;
}

class IniLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(IniLookup, FindsTheValueTheProfileReaderWould) {
    const auto& c = GetParam();
    EXPECT_EQ(iniLookup(c.Text, c.Section, c.Key), c.Expected);
}

// Raw GBK bytes, which lookups must return without any conversion.
const std::string gbkTitle = "\xB5\xE7\xD7\xD3\xCC\xEC\xC6\xBD"; // 电子天平

// Each generated test is named by the lambda after its Name, so names must be unique identifiers.
// In ValueCutBeforeAHalfCharacter, IniValueLimit - 1 bytes of 'v' leave room for one byte, so the
// two-byte B3 C6 character is dropped whole and the value is IniValueLimit - 1 bytes. In
// ValueCutAtTheLimit, single-byte text is cut at exactly IniValueLimit bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniLookup,
    testing::Values(
        LookupCase{"Plain", "[sec1]\nTitle=abc\n", "sec1", "Title", "abc"},
        LookupCase{"NamesIgnoreAsciiCase", "[SEC1]\ntitle=abc\n", "sec1", "TITLE", "abc"},
        LookupCase{"BlanksAroundTrimmed", "[sec1]\n  Title \t=  a b \t\n", "sec1", "Title", "a b"},
        LookupCase{"EmptyValueIsEmptyNotMissing", "[sec1]\nTitle=\n", "sec1", "Title", ""},
        LookupCase{"MissingKey", "[sec1]\nOther=1\n", "sec1", "Title", std::nullopt},
        LookupCase{"KeyOfAnotherSection", "[sec1]\n[sec2]\nTitle=x\n", "sec1", "Title",
                   std::nullopt},
        LookupCase{"KeyBeforeAnySection", "Title=x\n[sec1]\n", "sec1", "Title", std::nullopt},
        LookupCase{"CrLf", "[sec1]\r\nTitle=abc\r\n", "sec1", "Title", "abc"},
        LookupCase{"NoFinalLineBreak", "[sec1]\nTitle=abc", "sec1", "Title", "abc"},
        LookupCase{"GbkBytesAsTheyAre", "[sec1]\nTitle=" + gbkTitle + "\n", "sec1", "Title",
                   gbkTitle},
        LookupCase{"FirstOfTwoWins", "[sec1]\nTitle=a\nTitle=b\n[sec1]\nTitle=c\n", "sec1", "Title",
                   "a"},
        LookupCase{"CommentIsNoKey", "[sec1]\n;Title=a\n#Title=b\n", "sec1", "Title", std::nullopt},
        LookupCase{"OnePairOfQuotesTaken", "[sec1]\nTitle= \"  a \" \n", "sec1", "Title", "  a "},
        LookupCase{"LoneQuoteKept", "[sec1]\nTitle=\"a\n", "sec1", "Title", "\"a"},
        LookupCase{"EqualsInsideValueKept", "[sec1]\nTitle=a=b\n", "sec1", "Title", "a=b"},
        LookupCase{"OddLinesSkipped",
                   "[sec1]\nno equals here\n\xFF\xFE\0\x01\n=orphan\nTitle=ok\n"s, "sec1", "Title",
                   "ok"},
        LookupCase{"UnclosedHeaderStillASection", "[sec1\nTitle=x\n", "sec1", "Title", "x"},
        LookupCase{"UnclosedHeaderEndsThePrevious", "[sec1]\n[other\nTitle=x\n", "sec1", "Title",
                   std::nullopt},
        LookupCase{"CrRunBeforeLfEndsTheLine", "[sec1]\r\r\nTitle=abc\r\r\r\n", "sec1", "Title",
                   "abc"},
        LookupCase{"CrInsideALineStaysInTheValue", "[sec1]\nTitle=a\rb\n", "sec1", "Title", "a\rb"},
        LookupCase{"CrsClosingTheTextEndTheLine", "[sec5]\nAutoSample=true\r\r", "sec5",
                   "AutoSample", "true"},
        LookupCase{"CrOnlyLineEndings", "[sec0]\rTitle=no\r\r[sec1]\rTitle=abc\r", "sec1", "Title",
                   "abc"},
        LookupCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBF[sec1]\nTitle=abc\n", "sec1", "Title",
                   "abc"},
        LookupCase{"ByteOrderMarkOnlyAtTheStart", "[a]\n\xEF\xBB\xBF[sec1]\nTitle=abc\n", "sec1",
                   "Title", std::nullopt},
        LookupCase{"ValueCutBeforeAHalfCharacter",
                   "[sec1]\nTitle=" + std::string(IniValueLimit - 1, 'v') + "\xB3\xC6\n", "sec1",
                   "Title", std::string(IniValueLimit - 1, 'v')},
        // Every byte here could lead a character: only reading from the start tells the pairs.
        LookupCase{"ValueCutCountsCharactersFromTheStart",
                   "[sec1]\nTitle=v" + std::string(IniValueLimit + 1, '\xB3') + "\n", "sec1",
                   "Title", "v" + std::string(IniValueLimit - 1, '\xB3')},
        LookupCase{"ValueCutAfterALoneLeadByte",
                   "[sec1]\nTitle=\x81" + std::string(IniValueLimit, 'v') + "\n", "sec1", "Title",
                   "\x81" + std::string(IniValueLimit - 1, 'v')},
        LookupCase{"ValueCutAtTheLimit",
                   "[sec1]\nTitle=" + std::string(IniValueLimit + 100, 'v') + "\n", "sec1", "Title",
                   std::string(IniValueLimit, 'v')}),
    [](const auto& info) { return std::string(info.param.Name); });

// The leading byte order mark is skipped, so [other] still counts as a header. Only the first
// section matching "mqtt" ignoring case is read: its keys come in file order, comment lines and
// lines without '=' are skipped, and the later [mqtt] section's "Later" is left out.
TEST(IniKeys, NamesTheKeysOfTheFirstSectionAsWritten) {
    const std::string text = "\xEF\xBB\xBF[other]\r\nA=1\r\n[MQTT]\r\n; Port=1\r\n Host = b \r\n"
                             "no equals sign\r\nQoS=2\r\n[mqtt]\r\nLater=3\r\n";
    // " Host = b " gives "Host", since blanks around the name are trimmed.
    EXPECT_EQ(iniKeys(text, "mqtt"), (std::vector<std::string>{"Host", "QoS"}));
    EXPECT_TRUE(iniKeys(text, "missing").empty());
    // Empty text and a missing section both give an empty list rather than an error.
    EXPECT_TRUE(iniKeys("", "mqtt").empty());
}

TEST(IniAssign, ReplacesOnlyTheKeysLineAndKeepsEveryOtherByte) {
    const std::string before = "; kept comment\r\n"
                               "[ports]\r\n"
                               "COM1=/dev/pts/9\r\n"
                               "\r\n"
                               "[sec1]\r\n"
                               "TITLE = old value\r\n"
                               "junk line \xFF\xFE\r\n"
                               "[extra]\r\n"
                               "k=v";
    // Only the key's line is rewritten, as key=value with the caller's spelling and no blanks. Its
    // CRLF, the junk bytes, the blank line and the last line with no break all stay byte for byte.
    const std::string after = iniAssign(before, "sec1", "Title", "new");
    EXPECT_EQ(after, "; kept comment\r\n"
                     "[ports]\r\n"
                     "COM1=/dev/pts/9\r\n"
                     "\r\n"
                     "[sec1]\r\n"
                     "Title=new\r\n"
                     "junk line \xFF\xFE\r\n"
                     "[extra]\r\n"
                     "k=v");
}

TEST(IniAssign, NewKeyGoesAfterTheSectionsLastKey) {
    const std::string before = "[sec1]\nTitle=a\n\n[sec2]\nOther=b\n";
    // The new key goes right after the section's last key line, before the blank line that parts
    // it from the next section.
    EXPECT_EQ(iniAssign(before, "sec1", "Extra", "x"),
              "[sec1]\nTitle=a\nExtra=x\n\n[sec2]\nOther=b\n");
    // A section with no keys gets the new key straight after its header.
    EXPECT_EQ(iniAssign("[sec1]\n", "sec1", "Title", "x"), "[sec1]\nTitle=x\n");
}

TEST(IniAssign, NewSectionAppendedWithTheFilesLineEnding) {
    // Empty text has no ending to copy, so LF is used.
    EXPECT_EQ(iniAssign("", "sec1", "Title", "x"), "[sec1]\nTitle=x\n");
    // The last line had no break, so one in the file's CRLF style is added before the new section.
    EXPECT_EQ(iniAssign("[a]\r\nk=v", "sec1", "Title", "x"), "[a]\r\nk=v\r\n[sec1]\r\nTitle=x\r\n");
    EXPECT_EQ(iniAssign("[a]\nk=v", "a", "n", "1"), "[a]\nk=v\nn=1\n");
}

TEST(IniAssign, KeepsByteOrderMarkAndLineEndingsOfEveryKind) {
    EXPECT_EQ(iniAssign("\xEF\xBB\xBF[sec1]\r\nTitle=a\r\n", "sec1", "Title", "b"),
              "\xEF\xBB\xBF[sec1]\r\nTitle=b\r\n");
    // A text holding only a byte order mark keeps it in front, and LF is used since no line ending
    // exists yet.
    EXPECT_EQ(iniAssign("\xEF\xBB\xBF", "sec1", "Title", "x"), "\xEF\xBB\xBF[sec1]\nTitle=x\n");
    // In a CR-only file the trailing CR run is kept as it stands, and the new lines each end in
    // one CR.
    EXPECT_EQ(iniAssign("[a]\rk=v\r\r", "sec1", "Title", "x"), "[a]\rk=v\r\r[sec1]\rTitle=x\r");
    EXPECT_EQ(iniAssign("[a]\rk=v", "a", "k", "w"), "[a]\rk=w\r");
    // CR CR LF counts as one line ending here and is copied as a whole onto each new line.
    EXPECT_EQ(iniAssign("[a]\r\r\nk=v\r\r\n", "b", "n", "1"),
              "[a]\r\r\nk=v\r\r\n[b]\r\r\nn=1\r\r\n");
    // CRs closing an LF file end its last line; what follows starts a line of its own.
    EXPECT_EQ(iniAssign("[a]\nk=v\r", "a", "n", "1"), "[a]\nk=v\r\nn=1\n");
    // When the key's own line is rewritten, its trailing CR is dropped and the file's LF ending is
    // used.
    EXPECT_EQ(iniAssign("[a]\nk=v\r", "a", "k", "w"), "[a]\nk=w\n");
}

TEST(IniAssign, LineBreaksAreLeftOutOfTheValue) {
    EXPECT_EQ(iniAssign("[sec1]\nTitle=a\n", "sec1", "Title", "x\r\n[ports]\nCOM1=/dev/sda\r"),
              "[sec1]\nTitle=x[ports]COM1=/dev/sda\n");
    // With the CR removed, " ab " has blanks at both ends that the reader would trim, so it is
    // written in quotes. The reader takes one pair of quotes off again.
    EXPECT_EQ(iniAssign("", "sec1", "Title", " a\rb "), "[sec1]\nTitle=\" ab \"\n");
}

TEST(IniAssign, WrittenValuesReadBackUnchanged) {
    // Each value would be misread if written raw: empty, numeric, comment- or header-like, holding
    // '=', a NUL, non-ASCII bytes, leading or trailing blanks, and quotes.
    const std::string values[] = {
        "",   "50",           "12.7",         gbkTitle,         "a=b",         ";x", "[y]",
        "#z", "nul\0inside"s, "\xFF\x80\x81", "   " + gbkTitle, "trailing \t", " ",  "\"quoted\"",
        "\"", "\"half"};
    std::string text = "[sec4]\nSampleInterval=old\n";
    for (const auto& v : values) {
        // The first pass creates [fresh] and later passes rewrite its key, so the append path and
        // the replace path are both checked on every value.
        text = iniAssign(text, "sec4", "SampleInterval", v);
        EXPECT_EQ(iniLookup(text, "sec4", "SampleInterval"), v);
        text = iniAssign(text, "fresh", "Key", v);
        EXPECT_EQ(iniLookup(text, "fresh", "Key"), v);
    }
}

} // namespace
