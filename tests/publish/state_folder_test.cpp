// Each client id its own private folder, and one program at a time in it.
#include "folder_lock.h"
#include "state_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>

namespace {

// Each id maps to its own name. `/`, `%`, `~`, the tab and a leading dot become % followed by two
// lowercase hex digits, so "a%2fb" cannot clash with "a/b". The empty id becomes a lone %.
TEST(StateFolderTest, NamesAreLosslessAndShortEnoughForAnyFileSystem) {
    struct Case {
        std::string id;
        std::string name;
    };
    const Case cases[] = {
        {"weighdisplay-lab-pc-COM1", "weighdisplay-lab-pc-COM1"},
        {"串口 一", "串口 一"},
        {"a/b", "a%2fb"},
        {"a_b", "a_b"},
        {"a%2fb", "a%252fb"},
        {".", "%2e"},
        {"..", "%2e."},
        {".hidden", "%2ehidden"},
        {"x~y", "x%7ey"},
        {"tab\there", "tab%09here"},
        {"", "%"},
    };
    std::set<std::string> names;
    for (const auto& c : cases) {
        EXPECT_EQ(folderNameFor(c.id), c.name) << c.id;
        names.insert(folderNameFor(c.id));
    }
    EXPECT_EQ(names.size(), std::size(cases)) << "no two ids share a folder";

    // Ids too long to use as they are must give names of at most 120 bytes with no '/'. Each name
    // must differ from every earlier one, including the two that differ only in their last
    // character.
    std::string cjk;
    for (int i = 0; i < 40; ++i)
        cjk += "秤";
    for (const std::string& id :
         {std::string(253, 'a'), std::string(252, 'a') + "b", cjk, std::string(300, '/')}) {
        const std::string name = folderNameFor(id);
        EXPECT_LE(name.size(), 120u) << id;
        EXPECT_TRUE(names.insert(name).second) << id;
        EXPECT_EQ(name.find('/'), std::string::npos);
    }
    const std::string hashed = folderNameFor(cjk);
    // The shortened name for 40 '秤' must still begin with that character, so the cut falls on a
    // character boundary.
    EXPECT_EQ(hashed.rfind("秤", 0), 0u) << "a readable start, whole characters: " << hashed;
}

class PrivateFolderTest : public testing::Test {
protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("wd-state-" + std::to_string(std::random_device{}()));
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    static mode_t modeOf(const std::filesystem::path& path) {
        struct stat info {};
        stat(path.c_str(), &info);
        return info.st_mode & 07777;
    }
    std::filesystem::path root;
};

// With umask set to 0, nothing masks the requested mode, so the 0700 comes from makePrivateFolder
// itself. The umask is restored before the result is checked.
TEST_F(PrivateFolderTest, FoldersAreTheOwnersAloneEvenUnderAnOpenUmask) {
    const mode_t previous = umask(0);
    const auto folder = root / "weighdisplay" / "mqtt" / "scale";
    const std::string why = makePrivateFolder(folder.string());
    umask(previous);
    ASSERT_EQ(why, "");
    EXPECT_EQ(modeOf(folder), 0700u);

    // After the folder is widened to 0755, a second call must narrow it back to 0700.
    chmod(folder.c_str(), 0755);
    ASSERT_EQ(makePrivateFolder(folder.string()), "");
    EXPECT_EQ(modeOf(folder), 0700u) << "an earlier version's open folder is closed";
}

TEST_F(PrivateFolderTest, AFileWhereTheFolderShouldBeIsNamed) {
    std::filesystem::create_directories(root);
    const auto file = root / "scale";
    // A plain file is put where the folder should go, and the returned reason must contain its
    // path.
    FILE* f = std::fopen(file.c_str(), "w");
    std::fclose(f);
    const std::string why = makePrivateFolder(file.string());
    EXPECT_NE(why.find(file.string()), std::string::npos) << why;
}

// A second FolderLock in the same process is refused and reports heldElsewhere(). A forked child
// must be refused as well, which it reports by exiting with 0.
TEST_F(PrivateFolderTest, ALockIsHeldByOneHolderAtATimeAcrossProcesses) {
    std::filesystem::create_directories(root);
    auto first = std::make_unique<FolderLock>(root.string());
    ASSERT_TRUE(first->held()) << first->problem();
    {
        const FolderLock second(root.string());
        EXPECT_FALSE(second.held());
        EXPECT_TRUE(second.heldElsewhere());
    }
    const pid_t child = fork();
    if (child == 0) {
        const FolderLock other(root.string());
        _exit(other.heldElsewhere() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process is refused";

    // Destroying the first holder frees the lock, so a new FolderLock takes it. The lock file
    // inside the folder has mode 0600.
    first.reset();
    const FolderLock again(root.string());
    EXPECT_TRUE(again.held()) << "a lock ends with its holder";
    EXPECT_EQ(modeOf(root / "lock"), 0600u);
}

} // namespace
