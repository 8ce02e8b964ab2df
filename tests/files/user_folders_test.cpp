// The state folder's one lookup, and private folders on a real file system.
#include "user_folders.h"

#include "../temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(StateFolder, XdgStateHomeThenHomeThenThePasswordDatabaseAndNeverASharedFolder) {
    using Text = std::optional<std::string>;
    // Each source is absent when unset. An empty expected path means no source qualifies.
    struct Case {
        const char* what;
        Text stateHome;
        Text home;
        Text passwdHome;
        std::string path;
    };
    // XDG_STATE_HOME is used only when absolute, with its trailing slash dropped. Next comes an
    // absolute HOME, then an absolute password-database home, each with .local/state added. A
    // relative or empty value is skipped, and when all are skipped no folder is given at all.
    const Case cases[] = {
        {"XDG_STATE_HOME first", "/var/lib/op", "/home/op", "/home/pw", "/var/lib/op/weighdisplay"},
        {"its trailing slash dropped", "/var/lib/op/", {}, {}, "/var/lib/op/weighdisplay"},
        {"a relative one ignored", "state", "/home/op", {}, "/home/op/.local/state/weighdisplay"},
        {"an empty one ignored", "", "/home/op", {}, "/home/op/.local/state/weighdisplay"},
        {"HOME next", {}, "/home/op", "/home/pw", "/home/op/.local/state/weighdisplay"},
        {"the password database without HOME",
         {},
         {},
         "/home/pw",
         "/home/pw/.local/state/weighdisplay"},
        {"and with a relative HOME", {}, "op", "/home/pw", "/home/pw/.local/state/weighdisplay"},
        {"none at all", {}, {}, {}, ""},
        {"only relative ones", "state", "op", "pw", ""},
        {"empty ones", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // stateFolderOf takes the three values directly, so the choice is tested without touching
        // the environment.
        const StateFolder found = stateFolderOf({c.stateHome, c.home, c.passwdHome});
        EXPECT_EQ(found.Path, c.path);
        // Problem is empty exactly when a path was found.
        EXPECT_EQ(found.Problem.empty(), !c.path.empty()) << found.Problem;
    }
}

// A service or a cron job runs without HOME: the folder comes from the password database, and
// nothing lands in /tmp.
TEST(StateFolder, WithoutHomeTheProcessUsesThePasswordDatabase) {
    // The environment is changed only in a forked child, so the test process keeps its HOME.
    const pid_t child = fork();
    if (child == 0) {
        unsetenv("HOME");
        unsetenv("XDG_STATE_HOME");
        const std::optional<std::string> home = passwdHome();
        const StateFolder found = stateFolder();
        // An absolute password-database home must give the path. Otherwise there must be no path
        // and a problem text.
        const bool right = home && home->front() == '/'
                               ? found.Path == *home + "/.local/state/weighdisplay"
                               : found.Path.empty() && !found.Problem.empty();
        // _exit skips exit handlers and googletest's teardown in the child, so only the exit
        // status carries the result; any path starting with /tmp counts as wrong.
        _exit(right && found.Path.rfind("/tmp", 0) != 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A failed stat is ignored: the zeroed info then reads as mode 0, which fails every comparison.
mode_t modeOf(const std::string& Path) {
    struct stat info {};
    stat(Path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(PrivateFolders, EachMissingFolderIsTheUsersAloneEvenUnderAnOpenUmask) {
    TempDir dir;
    // Under umask 0 nothing is masked off, so each folder's 0700 must come from the mode the code
    // asks for.
    const mode_t previous = umask(0);
    std::string reason;
    const bool made = makePrivateFolders(dir.path("state/weighdisplay/mqtt"), reason);
    umask(previous);
    ASSERT_TRUE(made) << reason;
    for (const char* folder : {"state", "state/weighdisplay", "state/weighdisplay/mqtt"})
        EXPECT_EQ(modeOf(dir.path(folder)), 0700u) << folder;
    // Calling again on folders that exist, with a trailing slash, still succeeds.
    EXPECT_TRUE(makePrivateFolders(dir.path("state/weighdisplay/mqtt/"), reason)) << reason;
}

TEST(PrivateFolders, AFileInTheWayIsRefusedWithTheSystemsReason) {
    TempDir dir;
    // A regular file stands where the first folder should be.
    writeFile(dir.path("state"), "x");
    for (const char* folder : {"state", "state/weighdisplay"}) {
        std::string reason;
        EXPECT_FALSE(makePrivateFolders(dir.path(folder), reason)) << folder;
        // The same ENOTDIR text comes whether the file is the target itself or one of its parents.
        EXPECT_EQ(reason, "Not a directory") << folder;
    }
}

} // namespace
