// The settings file as bytes: what the window makes of a file an operator or another tool wrote,
// started and closed once.
#include "form_fixture.h"

#include <ostream>

namespace {

struct BytesCase {
    const char* Name;
    std::string In;  // @1 stands for COM1's pseudo-terminal
    std::string Out; // the file after one start and close
};

void PrintTo(const BytesCase& c, std::ostream* os) {
    *os << c.Name;
}

class SettingsBytes : public FormTest, public testing::WithParamInterface<BytesCase> {
protected:
    std::string withPorts(std::string text) const {
        for (std::size_t at; (at = text.find("@1")) != std::string::npos;)
            text.replace(at, 2, com1.path());
        return text;
    }
};

TEST_P(SettingsBytes, OneStartAndCloseWritesExactly) {
    writeCfg(withPorts(GetParam().In));
    start();
    EXPECT_TRUE(form->HsCommDevice1.fGetActive());
    form->Close();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(readFile(cfgPath()), withPorts(GetParam().Out));
}

const std::string com1Name = "\xB4\xAE\xBF\xDA\xD2\xBB";                     // 串口一
const std::string defaultTitle = "\xB5\xE7\xD7\xD3\xCC\xEC\xC6\xBD\xB3\xC6"  // 电子天平称
                                 "\xD6\xD8\xCF\xD4\xCA\xBE\xB4\xB0\xBF\xDA"; // 重显示窗口
const std::string bom = "\xEF\xBB\xBF";
const std::string gbkChar = "\xB3\xC6"; // 称

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// The four keys after Title, each in a section of its own, as the window appends them.
std::string appendedAfterTitle(const std::string& eol) {
    return "[sec2]" + eol + "PortNo=" + com1Name + eol + "[sec3]" + eol + "ScaleNo=1" + eol +
           "[sec4]" + eol + "SampleInterval=50" + eol + "[sec5]" + eol + "AutoSample=false" + eol;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsBytes,
    testing::Values(
        // Every key read through CR CR LF endings and written back in place, unchanged.
        BytesCase{
            "CrCrLfLineEndings",
            "[ports]\r\r\nCOM1=@1\r\r\n[sec1]\r\r\nTitle=t\r\r\n[sec2]\r\r\nPortNo=" + com1Name +
                "\r\r\n[sec3]\r\r\nScaleNo=3\r\r\n[sec4]\r\r\nSampleInterval=40\r\r\n"
                "[sec5]\r\r\nAutoSample=true\r\r\n",
            "[ports]\r\r\nCOM1=@1\r\r\n[sec1]\r\r\nTitle=t\r\r\n[sec2]\r\r\nPortNo=" + com1Name +
                "\r\r\n[sec3]\r\r\nScaleNo=3\r\r\n[sec4]\r\r\nSampleInterval=40\r\r\n"
                "[sec5]\r\r\nAutoSample=true\r\r\n"},
        // The CR cannot be written inside a line; the other keys are saved all the same.
        BytesCase{"CrInsideTheTitle", "[ports]\nCOM1=@1\n[sec1]\nTitle=a\rb\n[sec3]\nScaleNo=3\n",
                  "[ports]\nCOM1=@1\n[sec1]\nTitle=ab\n[sec3]\nScaleNo=3\n[sec2]\nPortNo=" +
                      com1Name + "\n[sec4]\nSampleInterval=50\n[sec5]\nAutoSample=false\n"},
        // CRs closing the file are its last line's ending: the mode is read as "true".
        BytesCase{"CrsClosingTheFile", "[ports]\nCOM1=@1\n[sec5]\nAutoSample=true\r\r",
                  "[ports]\nCOM1=@1\n[sec5]\nAutoSample=true\r\r\n[sec1]\nTitle=" + defaultTitle +
                      "\n" + "[sec2]\nPortNo=" + com1Name +
                      "\n[sec3]\nScaleNo=1\n[sec4]\nSampleInterval=50\n"},
        BytesCase{"CrOnlyLineEndings", "[ports]\rCOM1=@1\r[sec1]\rTitle=t\r",
                  "[ports]\rCOM1=@1\r[sec1]\rTitle=t\r" + appendedAfterTitle("\r")},
        BytesCase{"ByteOrderMarkKeptAndItsSectionFound",
                  bom + "[sec1]\r\nTitle=t\r\n[ports]\r\nCOM1=@1\r\n",
                  bom + "[sec1]\r\nTitle=t\r\n[ports]\r\nCOM1=@1\r\n" + appendedAfterTitle("\r\n")},
        BytesCase{"ByteOrderMarkAlone", bom + "[ports]\nCOM1=@1\n",
                  bom + "[ports]\nCOM1=@1\n[sec1]\nTitle=" + defaultTitle + "\n" +
                      appendedAfterTitle("\n")},
        // 2047 bytes would end on the lead byte of 称: the character is left out whole.
        BytesCase{"LongTitleCutBeforeAHalfCharacter",
                  "[ports]\nCOM1=@1\n[sec1]\nTitle=" + std::string(2046, 'x') + gbkChar + "tail\n",
                  "[ports]\nCOM1=@1\n[sec1]\nTitle=" + std::string(2046, 'x') + "\n" +
                      appendedAfterTitle("\n")},
        BytesCase{"LongTitleEndingOnAWholeCharacter",
                  "[ports]\nCOM1=@1\n[sec1]\nTitle=x" + repeat(gbkChar, 1030) + "\n",
                  "[ports]\nCOM1=@1\n[sec1]\nTitle=x" + repeat(gbkChar, 1023) + "\n" +
                      appendedAfterTitle("\n")}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
