/*
 * Tests TIniFile on real files. Reading a missing or unreadable file gives the default, and each
 * WriteString rewrites the file at once while keeping every byte it does not own. A failed write
 * raises EIniFileException, whose what() carries a fixed prefix and the path and whose Reason()
 * carries the system's text. Reads after each write go straight to the file, as the fresh TIniFile
 * objects and readFile checks show.
 */
#include "IniFile.h"

#include "../temp_dir.h"

#include "gbk_text.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace {

using namespace std::string_literals;

TEST(IniFile, MissingFileReadsDefaultsAndIsCreatedByTheFirstWrite) {
    TempDir dir;
    const std::string path = dir.path("cfg.ini");
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("sec3", "ScaleNo", "1"), "1");
    ini.WriteString("sec3", "ScaleNo", "7");
    ini.WriteString("sec4", "SampleInterval", "50");
    // With no existing file there is no line ending to copy, so new lines end in LF, and the
    // second section follows the first with no blank line.
    EXPECT_EQ(readFile(path), "[sec3]\nScaleNo=7\n[sec4]\nSampleInterval=50\n");
    // A new object rereads the file, showing the value came from disk and not from the first
    // object's memory.
    EXPECT_EQ(TIniFile(path).ReadString("sec3", "ScaleNo", "1"), "7");
}

TEST(IniFile, WritingKeepsWhatTheProgramDoesNotOwn) {
    TempDir dir;
    const std::string path = dir.path("cfg.ini");
    const std::string before = "; operator's note \xB1\xB8\xD7\xA2\r\n"
                               "[ports]\r\n"
                               "COM1=/dev/ttyUSB0\r\n"
                               "[sec2]\r\n"
                               "PortNo=old\r\n"
                               "Extra=kept\r\n"
                               "\x00\xFF binary line\r\n"s;
    writeFile(path, before);
    // Section and key match ignoring ASCII case. The rewritten line takes the key as spelled in
    // this call, while the header keeps its spelling and the CRLF endings and the NUL line stay as
    // they were.
    TIniFile(path).WriteString("SEC2", "portno", "\xB4\xAE\xBF\xDA\xD2\xBB");
    EXPECT_EQ(readFile(path), "; operator's note \xB1\xB8\xD7\xA2\r\n"
                              "[ports]\r\n"
                              "COM1=/dev/ttyUSB0\r\n"
                              "[sec2]\r\n"
                              "portno=\xB4\xAE\xBF\xDA\xD2\xBB\r\n"
                              "Extra=kept\r\n"
                              "\x00\xFF binary line\r\n"s);
}

TEST(IniFile, FailedWriteRaisesWithThePathAndLeavesNoPartialFile) {
    TempDir dir;
    // A folder in the file's place: nothing can replace it.
    const std::string blocked = dir.path("cfg.ini");
    std::filesystem::create_directory(blocked);
    TIniFile ini(blocked);
    // A folder in the file's place reads as the default rather than raising.
    EXPECT_EQ(ini.ReadString("sec1", "Title", "dflt"), "dflt");
    try {
        ini.WriteString("sec1", "Title", "x");
        FAIL() << "no exception";
    } catch (const EIniFileException& e) {
        EXPECT_STREQ(e.what(), ("Unable to write to " + blocked).c_str());
        // The exception splits the message: what() holds the prefix and path, Reason() only the
        // system's text.
        EXPECT_EQ(e.Reason(), "Is a directory");
    }

    const std::string missingDir = dir.path("gone/cfg.ini");
    try {
        TIniFile(missingDir).WriteString("sec1", "Title", "x");
        FAIL() << "no exception";
    } catch (const EIniFileException& e) {
        EXPECT_STREQ(e.what(), ("Unable to write to " + missingDir).c_str());
        EXPECT_EQ(e.Reason(), "No such file or directory");
    }
    // The failing write must not create the missing parent folder.
    EXPECT_FALSE(std::filesystem::exists(dir.path("gone")));

    // A folder named in UTF-8 reads as GBK in the message; one named in GBK as it was named.
    for (const auto& [folder, shown] :
         {std::pair{dir.path("称重"), utf8ToGbk(dir.path("称重"))},
          std::pair{dir.path("\xB3\xC6\xD6\xD8"), dir.path("\xB3\xC6\xD6\xD8")}}) {
        try {
            // Neither folder exists, so each write fails as in the missing-folder case above and
            // only the path shown in the message differs.
            TIniFile(folder + "/cfg.ini").WriteString("sec1", "Title", "x");
            FAIL() << "no exception";
        } catch (const EIniFileException& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + shown + "/cfg.ini");
        }
    }
}

TEST(IniFile, PipeInTheFilesPlaceNeitherBlocksNorIsReplaced) {
    TempDir dir;
    const std::string path = dir.path("cfg.ini");
    // Opening a named pipe normally blocks until the other end is opened, so getting the default
    // back on the next read shows the reader did not wait.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("sec1", "Title", "dflt"), "dflt");
    EXPECT_THROW(ini.WriteString("sec1", "Title", "x"), EIniFileException);
    // After the refused write the pipe is still in place and has not been replaced by a regular
    // file.
    EXPECT_EQ(std::filesystem::status(path).type(), std::filesystem::file_type::fifo);
}

TEST(IniFile, LineBreaksAreLeftOutOfAValueAndNeverPlantLinesOfTheirOwn) {
    TempDir dir;
    const std::string path = dir.path("cfg.ini");
    writeFile(path, "[sec1]\r\nTitle=a\r\n");
    TIniFile ini(path);
    // Written as it stands, the second line would become a section of its own.
    ini.WriteString("sec1", "Title", "x\n[ports]\r\nCOM1=/dev/sda\r");
    ini.WriteString("sec3", "ScaleNo", "7");
    // Every CR and LF in the value is dropped, joining it into one line, and the new section is
    // written with the file's own CRLF ending.
    EXPECT_EQ(readFile(path), "[sec1]\r\nTitle=x[ports]COM1=/dev/sda\r\n[sec3]\r\nScaleNo=7\r\n");
    // No [ports] section was planted, so the lookup falls back to its default.
    EXPECT_EQ(TIniFile(path).ReadString("ports", "COM1", "none"), "none");
}

TEST(IniFile, HugeAndOddFileNeverBreaksReadingOrWriting) {
    TempDir dir;
    const std::string path = dir.path("cfg.ini");
    // 1 MiB of 0xA1 bytes with no line break makes one huge first line; the "s" suffix keeps the
    // NUL bytes in the string.
    std::string odd = std::string(1 << 20, '\xA1') + "\n[sec1]\nTitle=" + std::string(5000, 'x') +
                      "\n\0\0\0no equals\n"s;
    writeFile(path, odd);
    TIniFile ini(path);
    // The 5000-byte value comes back cut to 2047 bytes.
    EXPECT_EQ(ini.ReadString("sec1", "Title", ""), std::string(2047, 'x'));
    ini.WriteString("sec5", "AutoSample", "false");
    // The new section is appended after the untouched odd text, using LF because that is how the
    // text's last line ends.
    EXPECT_EQ(readFile(path), odd + "[sec5]\nAutoSample=false\n");
}

} // namespace
