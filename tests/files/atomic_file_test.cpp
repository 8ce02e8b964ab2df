/*
 * Tests saveFileAtomically against real files in a fresh TempDir. It checks that the whole content
 * is replaced, embedded NUL bytes included, and that a failed save keeps the old file and fills in
 * a non-empty error text. It also checks that a replaced file keeps its mode while a new one takes
 * the umask default, and that a symbolic link is kept while its target is rewritten. Files are
 * read back through readAll and the folder is listed through entriesOf, so any temporary file left
 * beside the target shows up as an extra name.
 */
#include "AtomicFile.h"

#include "../temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Binary mode returns the bytes unchanged. A file that cannot be opened gives the marker
// "<missing>", so an absent file never matches an expected content, even an empty one.
std::string readAll(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    if (!in)
        return "<missing>";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry of the folder, hidden ones included.
std::vector<std::string> entriesOf(const std::string& Folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// The listing expected after every save, whether it succeeded or failed: the target alone, so a
// temporary copy left behind would add a second name.
const std::vector<std::string> OnlyCfgIni{"cfg.ini"};

TEST(AtomicFile, CreatesAndReplacesWholeFiles) {
    TempDir dir;
    const std::string path = dir.path("cfg.ini");
    std::string error;
    ASSERT_TRUE(saveFileAtomically(path, "[sec1]\r\nTitle=a\r\n", error)) << error;
    EXPECT_EQ(readAll(path), "[sec1]\r\nTitle=a\r\n");
    // The length argument keeps the NUL byte; built from the literal alone, the string would stop
    // at it and only "x" would be checked.
    ASSERT_TRUE(saveFileAtomically(path, std::string("x\0y", 3), error)) << error;
    EXPECT_EQ(readAll(path), std::string("x\0y", 3));
    EXPECT_EQ(entriesOf(dir.path()), OnlyCfgIni);
}

TEST(AtomicFile, AnUnwritableFolderLeavesTheOldFileAndSaysWhy) {
    // Root ignores permission bits, so the read-only folder below would not make the save fail.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    TempDir dir;
    const std::string path = dir.path("cfg.ini");
    std::string error;
    ASSERT_TRUE(saveFileAtomically(path, "old", error));
    // 0500 leaves the folder readable and searchable but not writable, so no new entry can be made
    // beside the file.
    ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
    EXPECT_FALSE(saveFileAtomically(path, "new", error));
    EXPECT_FALSE(error.empty());
    // Write permission is given back before reading and before TempDir removes the folder.
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(readAll(path), "old");
}

TEST(AtomicFile, KeepsTheModeOfTheReplacedFileAndGivesANewOneTheUsersDefault) {
    TempDir dir;
    const std::string path = dir.path("cfg.ini");
    std::string error;
    // Under umask 022 a new file gets 0666 & ~022 = 0644, the mode expected below; the previous
    // mask is restored right after the save.
    const mode_t mask = umask(022);
    ASSERT_TRUE(saveFileAtomically(path, "new", error)) << error;
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // None of these modes equals 0644, so a replacement that fell back to the umask default
    // instead of copying the old mode would fail here.
    for (mode_t mode : {0600u, 0640u, 0664u, 0604u}) {
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(saveFileAtomically(path, "again", error)) << error;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(st.st_uid, geteuid());
    }
    EXPECT_EQ(entriesOf(dir.path()), OnlyCfgIni);
}

TEST(AtomicFile, ASymbolicLinkStaysAndItsFileIsReplaced) {
    TempDir dir;
    const std::string real = dir.path("real.ini");
    const std::string link = dir.path("cfg.ini");
    std::string error;
    ASSERT_TRUE(saveFileAtomically(real, "old", error)) << error;
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    ASSERT_TRUE(saveFileAtomically(link, "new", error)) << error;
    struct stat st {};
    // lstat looks at the link itself rather than its target, so S_ISLNK shows the link was not
    // swapped for a regular file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readAll(real), "new");
}

TEST(AtomicFile, AFolderInThePlaceIsNotReplacedAndNothingIsLeftBehind) {
    TempDir dir;
    const std::string path = dir.path("cfg.ini");
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    std::string error;
    EXPECT_FALSE(saveFileAtomically(path, "x", error));
    // The error is the system's message for EISDIR, and the failed attempt leaves no temporary
    // file in the folder.
    EXPECT_EQ(error, "Is a directory");
    EXPECT_EQ(entriesOf(dir.path()), OnlyCfgIni);
}

TEST(AtomicFile, AMissingFolderFails) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(saveFileAtomically(dir.path("no/such/cfg.ini"), "x", error));
    EXPECT_FALSE(error.empty());
}

// A folder named in GBK under a UTF-8 locale is written by its bytes.
TEST(AtomicFile, AFolderNamedInGbkIsWrittenUnderItsOwnName) {
    TempDir dir;
    // The folder name is raw bytes that are not valid UTF-8, so the save must pass path bytes
    // through without converting them.
    const std::string folder = dir.path() + "/\xB3\xC6\xD6\xD8";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/cfg.ini";
    std::string error;
    ASSERT_TRUE(saveFileAtomically(path, "old", error)) << error;
    ASSERT_TRUE(saveFileAtomically(path, "new", error)) << error;
    EXPECT_EQ(readAll(path), "new");
    EXPECT_EQ(entriesOf(folder), OnlyCfgIni);
}

} // namespace
