// Where the settings live: beside a program the operator may write to, else in the user's own
// configuration folder, which starts from the administrator's system-wide file.
#include "form_fixture.h"

#include "child_process.h"

#include "IniFile.h"
#include "SettingsFiles.h"

#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The user a root-run child switches to, so the child meets file and folder modes as an ordinary
// operator would.
constexpr uid_t Nobody = 65534;

// Sets an environment variable for the scope and puts the old value back after.
class ScopedVariable {
public:
    // The old value is copied before setenv runs, because the pointer getenv returns may not stay
    // valid once the variable is set again.
    ScopedVariable(const char* Name, const std::string& Value) : name(Name) {
        if (const char* old = std::getenv(Name))
            previous = old;
        setenv(Name, Value.c_str(), 1);
    }
    // The optional keeps an unset variable apart from an empty one: a variable that was "" before
    // is put back as "", and one that was absent is unset.
    ~ScopedVariable() {
        if (previous)
            setenv(name, previous->c_str(), 1);
        else
            unsetenv(name);
    }
    // Two copies would each restore the variable on destruction, and the later one could undo a
    // value the other scope had set.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Not owned: the name must outlive the object, which the string literals used here do.
    const char* name;
    std::optional<std::string> previous;
};

// Masking with 07777 keeps the permission, set-id and sticky bits and drops the file-type bits, so
// a folder made 0700 compares equal to 0700u.
mode_t modeOf(const std::string& Path) {
    struct stat st {};
    EXPECT_EQ(stat(Path.c_str(), &st), 0) << Path;
    return st.st_mode & 07777;
}

TEST(SettingsFiles, BesideTheProgramElseTheUsersFolderStartingFromTheFirstSystemFile) {
    TempDir dir;
    const std::string program = dir.path("program");
    const std::string beside = program + "/cfg.ini";
    const std::string configHome = dir.path("config");
    const std::string home = dir.path("home");
    const std::string firstSystem = dir.path("xdg1");
    const std::string secondSystem = dir.path("xdg2");
    fs::create_directories(program);
    // A system folder that has no cfg.ini must be passed over when the seed is chosen.
    fs::create_directories(firstSystem + "/weighdisplay"); // a folder without the file
    fs::create_directories(secondSystem + "/weighdisplay");
    writeFile(secondSystem + "/weighdisplay/cfg.ini", "[ports]\n");
    // A relative entry, the first folder, an empty entry, then the second folder: the installed
    // case expects the seed from secondSystem, so every entry before it must be skipped.
    const std::string systemDirs = "relative/xdg:" + firstSystem + "::" + secondSystem;
    const std::string etcFile = "/etc/xdg/weighdisplay/cfg.ini";
    // The expected default seed depends on the machine: the real file when it exists, and no seed
    // otherwise.
    const std::string defaultSeed = fs::exists(etcFile) ? etcFile : "";

    struct Case {
        const char* name;
        bool fileBeside;
        bool folderWritable;
        bool usersFileExists;
        // Fields in the order configHome, systemDirs, home, each optional, as the cases below fill
        // them.
        TSettingsEnvironment environment;
        // File, Seed, PerUser: the settings file, the file it starts from, and whether the file is
        // the user's own.
        TSettingsFiles expected;
    };
    const std::string usersFile = configHome + "/weighdisplay/cfg.ini";
    const std::string homeFile = home + "/.config/weighdisplay/cfg.ini";
    const Case cases[] = {
        {"a folder the operator may write",
         false,
         true,
         false,
         {configHome, systemDirs, home},
         {beside, "", false}},
        {"a file already beside the program",
         true,
         false,
         false,
         {configHome, systemDirs, home},
         {beside, "", false}},
        {"installed: the user's folder, from the first system file",
         false,
         false,
         false,
         {configHome, systemDirs, home},
         {usersFile, secondSystem + "/weighdisplay/cfg.ini", true}},
        {"installed, the user's own file written before",
         false,
         false,
         true,
         {configHome, systemDirs, home},
         {usersFile, "", true}},
        {"no configuration variables: ~/.config and /etc/xdg",
         false,
         false,
         false,
         {std::nullopt, std::nullopt, home},
         {homeFile, defaultSeed, true}},
        {"empty and relative variables count as unset",
         false,
         false,
         false,
         {"config", "", home},
         {homeFile, defaultSeed, true}},
        {"no home to go to",
         false,
         false,
         false,
         {std::nullopt, systemDirs, std::nullopt},
         {beside, "", false}},
    };
    // Each case creates its files and removes them again, so no case sees what an earlier one
    // wrote beside the program or in the user's folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fileBeside)
            writeFile(beside, "");
        if (c.usersFileExists) {
            fs::create_directories(configHome + "/weighdisplay");
            writeFile(usersFile, "");
        }
        // The writability test is injected, so the answer comes from the table and not from the
        // temp folder's real mode.
        const TSettingsFiles found = locateSettingsFiles(
            program + "/", c.environment, [&](const std::string&) { return c.folderWritable; });
        EXPECT_EQ(found.File, c.expected.File);
        EXPECT_EQ(found.Seed, c.expected.Seed);
        EXPECT_EQ(found.PerUser, c.expected.PerUser);
        fs::remove(beside);
        fs::remove_all(configHome);
    }
}

// The temp folder is opened to 0755 so that a child running as nobody can reach the probe and the
// program folder.
class SettingsFolderAccess : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(program());
        fs::permissions(dir.path(), fs::perms(0755));
        std::filesystem::copy_file(SETTINGS_PROBE_PATH, probe());
    }
    std::string program() const { return dir.path("program"); }
    std::string probe() const { return dir.path("settings_probe"); }
    std::string usersFile() const { return dir.path("config/weighdisplay/cfg.ini"); }

    TempDir dir;
    // dir is declared first because these initialisers call dir.path; members are destroyed in
    // reverse, so the variables are restored before the folder goes.
    ScopedVariable configHome{"XDG_CONFIG_HOME", dir.path("config")};
    ScopedVariable systemDirs{"XDG_CONFIG_DIRS", dir.path("no-such-xdg")};
};

TEST_F(SettingsFolderAccess, AWritableFolderKeepsTheFileAndAMissingOneDoesNot) {
    EXPECT_TRUE(folderIsWritable(program()));
    EXPECT_FALSE(folderIsWritable(dir.path("no-such-folder")));
    const ChildRun run = runChild(probe(), {"settings-files", program()});
    // The second line is empty: XDG_CONFIG_DIRS names a folder that does not exist, so there is no
    // seed.
    EXPECT_EQ(run.Output, program() + "/cfg.ini\n\n");
}

// Root may write into any folder whatever its mode, so root plays the installer that owns the
// program folder and nobody the operator; a user who is not root takes their own write access
// away.
TEST_F(SettingsFolderAccess, AFolderTheOperatorMayNotWriteSendsTheFileToTheUsersFolder) {
    const bool root = geteuid() == 0;
    fs::permissions(program(), fs::perms(0555));
    const ChildRun run = runChild(probe(), {"settings-files", program()},
                                  root ? std::optional(Nobody) : std::nullopt);
    // The mode is restored before the assertion below, so that a failing ASSERT cannot return with
    // the folder still read-only.
    fs::permissions(program(), fs::perms(0755));
    ASSERT_NE(run.ExitCode, CannotSwitchUser) << "the child could not become nobody";
    EXPECT_EQ(run.Output, usersFile() + "\n\n") << run.Errors;
}

// A read-only file system refuses even root; a private mount namespace keeps the read-only view
// of the folder to the one child.
TEST_F(SettingsFolderAccess, AReadOnlyMountSendsTheFileToTheUsersFolderEvenForRoot) {
    // Probes for a private mount namespace first, since unshare -m fails without root or user
    // namespaces.
    if (runChild("/usr/bin/unshare", {"-m", "true"}).ExitCode != 0)
        GTEST_SKIP() << "no private mount namespace here (needs root or a user namespace)";
    // Inside the new namespace the program folder is bind-mounted read-only onto itself and the
    // probe is exec'd on it; "sh" fills $0, so $1 is the folder and $2 the probe.
    const ChildRun run = runChild(
        "/usr/bin/unshare",
        {"-m", "sh", "-c", "mount --bind -o ro \"$1\" \"$1\" && exec \"$2\" settings-files \"$1\"",
         "sh", program(), probe()});
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Output, usersFile() + "\n\n") << run.Errors;
}

// A program whose folder the operator cannot write: here a folder that is not there at all, which
// no user, root included, can write into.
class InstalledProgram : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        // The executable's folder is never created, so nothing can be written beside it; the check
        // near the end of the next test confirms that usr stays absent.
        Application->SetExeNameForTesting(dir.path("usr/bin/weighdisplay"));
        fs::create_directories(dir.path("etc/xdg/weighdisplay"));
    }
    std::string usersFile() const { return dir.path("home/.config/weighdisplay/cfg.ini"); }
    std::string systemFile() const { return dir.path("etc/xdg/weighdisplay/cfg.ini"); }

    ScopedVariable configHome{"XDG_CONFIG_HOME", dir.path("home/.config")};
    // The first system entry does not exist, so the seed has to be found in the second one.
    ScopedVariable systemDirs{"XDG_CONFIG_DIRS", dir.path("etc/empty") + ":" + dir.path("etc/xdg")};
};

TEST_F(InstalledProgram, StartsFromTheSystemFileAndWritesTheUsersOwnWithEveryLineOfIt) {
    // A comment line and CRLF endings; the user's file must begin with these bytes unchanged.
    const std::string kept = "; set by the administrator\r\n"
                             "[ports]\r\nCOM1=links/balance\r\n"
                             "[mqtt]\r\nHost=lab-server\r\n";
    const std::string administrators = kept + "[sec3]\r\nScaleNo=7\r\n";
    writeFile(systemFile(), administrators);
    // A relative entry is taken from the system file's folder.
    fs::create_directories(dir.path("etc/xdg/weighdisplay/links"));
    fs::create_symlink(com2.path(), dir.path("etc/xdg/weighdisplay/links/balance"));

    start();
    // The relative COM1 entry resolves against the system file's folder, not the working
    // directory.
    EXPECT_EQ(device(), dir.path("etc/xdg/weighdisplay/links/balance"));
    EXPECT_TRUE(form->HsCommDevice1.fGetActive());
    EXPECT_EQ(form->Edit2.Text(), "7");
    form->Edit2.SetText("8");
    form->Close();
    EXPECT_TRUE(boxes.empty());

    // Saving writes only the user's file; the administrator's file keeps every byte.
    EXPECT_EQ(readFile(systemFile()), administrators);
    const std::string written = readFile(usersFile());
    EXPECT_EQ(written.substr(0, kept.size()), kept);
    TIniFile users(usersFile());
    EXPECT_EQ(users.ReadString("sec3", "ScaleNo", ""), "8");
    EXPECT_EQ(users.ReadString("sec1", "Title", ""), gbk("电子天平称重显示窗口"));
    EXPECT_EQ(users.ReadString("sec5", "AutoSample", ""), "false");
    // Both the folder created for the file and the .config above it are made private to the user.
    EXPECT_EQ(modeOf(dir.path("home/.config/weighdisplay")), 0700u);
    EXPECT_EQ(modeOf(dir.path("home/.config")), 0700u);
    EXPECT_FALSE(fs::exists(dir.path("usr")));

    // From now on the user's own file counts, whatever the administrator's says.
    writeFile(systemFile(), "[sec3]\nScaleNo=3\n");
    // The first form is released before a new one starts, so both never hold the port at once.
    form.reset();
    start();
    // Shows 8 from the user's file, not the 3 now in the system file.
    EXPECT_EQ(form->Edit2.Text(), "8");
}

TEST_F(InstalledProgram, WithoutAnyFileStartsFromDefaultsAndMakesTheUsersFile) {
    start();
    // With neither file present, ScaleNo falls back to 1.
    EXPECT_EQ(form->Edit2.Text(), "1");
    form->Close();
    EXPECT_TRUE(boxes.empty());
    TIniFile users(usersFile());
    EXPECT_EQ(users.ReadString("sec2", "PortNo", ""), gbk("串口一"));
    EXPECT_EQ(users.ReadString("sec4", "SampleInterval", ""), "50");
    EXPECT_FALSE(fs::exists(systemFile()));
}

TEST_F(InstalledProgram, AUsersFolderThatCannotBeMadeIsReportedAndTheWindowCloses) {
    fs::create_directories(dir.path("home"));
    // A plain file at .config makes creating the user's folder fail with "Not a directory"; the
    // close reports it in one box and still releases the port.
    writeFile(dir.path("home/.config"), "not a folder");
    start();
    form->Close();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Unable to write to " + usersFile() + ".\nNot a directory.");
    EXPECT_FALSE(form->HsCommDevice1.fGetActive());
}

} // namespace
