/*
 * Tests saveFileAtomically, which writes a whole byte string to a path and reports a failure
 * through an error-string out parameter. Each test makes its own QTemporaryDir, saves into it and
 * then checks the content, the mode and owner bits, symbolic links and the folder listing.
 * Together they show that a replace leaves no stray file beside the target and that a failed save
 * leaves the old file as it was. The last test names its folder with raw bytes to show that paths
 * are used by their bytes.
 */
#include "AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Gives "<missing>" rather than an empty string when the file can't be opened, so a vanished file
// can't pass for an empty one.
std::string readAll(const QString& Path) {
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll().toStdString();
}

TEST(AtomicFile, CreatesAndReplacesWholeFiles) {
    QTemporaryDir dir;
    const QString path = dir.filePath("cfg.ini");
    std::string error;
    ASSERT_TRUE(saveFileAtomically(path.toStdString(), "[sec1]\r\nTitle=a\r\n", error)) << error;
    EXPECT_EQ(readAll(path), "[sec1]\r\nTitle=a\r\n");
    // The embedded NUL shows the content is written by its length, not as a C string:
    // std::string("x\0y", 3) holds three bytes.
    ASSERT_TRUE(saveFileAtomically(path.toStdString(), std::string("x\0y", 3), error)) << error;
    EXPECT_EQ(readAll(path), std::string("x\0y", 3));
    // Only the target is listed after both saves, so neither save left a temporary or backup file
    // in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"cfg.ini"});
}

TEST(AtomicFile, AnUnwritableFolderLeavesTheOldFileAndSaysWhy) {
    // Root ignores the 0500 folder mode, so the failure below would not happen.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    QTemporaryDir dir;
    const QString path = dir.filePath("cfg.ini");
    std::string error;
    ASSERT_TRUE(saveFileAtomically(path.toStdString(), "old", error));
    // Mode 0500 keeps the folder readable and searchable but not writable, so no new file can be
    // created next to the target.
    ASSERT_EQ(chmod(dir.path().toLocal8Bit().constData(), 0500), 0);
    EXPECT_FALSE(saveFileAtomically(path.toStdString(), "new", error));
    EXPECT_FALSE(error.empty());
    // Write access is given back so that QTemporaryDir can remove the folder; reading the old file
    // needs only read access.
    chmod(dir.path().toLocal8Bit().constData(), 0700);
    EXPECT_EQ(readAll(path), "old");
}

TEST(AtomicFile, KeepsTheModeOfTheReplacedFileAndGivesANewOneTheUsersDefault) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("cfg.ini").toStdString();
    std::string error;
    // Under umask 022 a new file gets 0666 & ~022 = 0644, which the check below expects; the old
    // mask is restored right after the save.
    const mode_t mask = umask(022);
    ASSERT_TRUE(saveFileAtomically(path, "new", error)) << error;
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Each mode set on the existing file must survive a replace, and the owner must stay the
    // effective user.
    for (mode_t mode : {0600u, 0640u, 0664u, 0604u}) {
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(saveFileAtomically(path, "again", error)) << error;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(st.st_uid, geteuid());
    }
    // QDir::Hidden also lists dot-files, so a hidden temporary left behind would show here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"cfg.ini"});
}

TEST(AtomicFile, ASymbolicLinkStaysAndItsFileIsReplaced) {
    QTemporaryDir dir;
    const std::string real = dir.filePath("real.ini").toStdString();
    const std::string link = dir.filePath("cfg.ini").toStdString();
    std::string error;
    ASSERT_TRUE(saveFileAtomically(real, "old", error)) << error;
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    // Saving through the link must replace the file it points to, while lstat checks that the link
    // itself is still a link.
    ASSERT_TRUE(saveFileAtomically(link, "new", error)) << error;
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readAll(QString::fromStdString(real)), "new");
}

TEST(AtomicFile, AFolderInThePlaceIsNotReplacedAndNothingIsLeftBehind) {
    QTemporaryDir dir;
    const QString path = dir.filePath("cfg.ini");
    ASSERT_TRUE(QDir(dir.path()).mkdir("cfg.ini"));
    std::string error;
    EXPECT_FALSE(saveFileAtomically(path.toStdString(), "x", error));
    // The message is the system's text for EISDIR, and the listing shows that nothing was created
    // before the failure was seen.
    EXPECT_EQ(error, "Is a directory");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"cfg.ini"});
}

TEST(AtomicFile, AMissingFolderFails) {
    QTemporaryDir dir;
    std::string error;
    // Neither folder in the path exists, so the save must fail and say why instead of creating
    // them.
    EXPECT_FALSE(saveFileAtomically(dir.filePath("no/such/cfg.ini").toStdString(), "x", error));
    EXPECT_FALSE(error.empty());
}

} // namespace

namespace {

// The toolkit names files in Unicode; a folder named in GBK must still be written by its bytes.
TEST(AtomicFile, AFolderNamedInGbkIsWrittenUnderItsOwnName) {
    QTemporaryDir dir;
    // The folder name is appended to the encoded path as raw bytes, so mkdir and the saves can
    // reach it only by those bytes.
    const std::string folder = QFile::encodeName(dir.path()).toStdString() + "/\xB3\xC6\xD6\xD8";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/cfg.ini";
    std::string error;
    ASSERT_TRUE(saveFileAtomically(path, "old", error)) << error;
    ASSERT_TRUE(saveFileAtomically(path, "new", error)) << error;
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    std::vector<std::string> names;
    // std::filesystem gives the names back as bytes; the only entry must be cfg.ini, with no
    // temporary beside it.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"cfg.ini"});
}

} // namespace
