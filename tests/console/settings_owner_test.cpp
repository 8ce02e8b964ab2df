// The settings file between users: a run as root leaves the operator's file the operator's, and a
// file the user may not write is reported with the system's reason. The other user is played by a
// child process that gives up root for nobody.
#include "form_fixture.h"

#include "child_process.h"

#include "IniFile.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t Nobody = 65534;

class SettingsOwner : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        // The probe must be reachable by the other user wherever the build lies.
        std::filesystem::copy_file(SETTINGS_PROBE_PATH, probe());
    }

    std::string probe() const { return dir.path("settings_probe"); }

    ChildRun asNobody(const std::vector<std::string>& Args) {
        ChildRun run = runChild(probe(), Args, Nobody);
        if (run.ExitCode == CannotSwitchUser)
            ADD_FAILURE() << "the child could not become nobody";
        return run;
    }

    static struct stat statOf(const std::string& Path) {
        struct stat st {};
        EXPECT_EQ(stat(Path.c_str(), &st), 0) << Path;
        return st;
    }
};

TEST_F(SettingsOwner, ARunAsRootLeavesTheOperatorsFileTheOperatorsWithItsMode) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can close the window on a file that another user owns";
    writeCfg(portsSection() + "[sec3]\nScaleNo=4\n");
    ASSERT_EQ(chown(dir.path().c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(chown(cfgPath().c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(chmod(cfgPath().c_str(), 0640), 0);

    start();
    form->Close();
    EXPECT_TRUE(boxes.empty());
    struct stat st = statOf(cfgPath());
    EXPECT_EQ(st.st_uid, Nobody);
    EXPECT_EQ(st.st_gid, Nobody);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // The operator still reads what the window wrote, and the next close is theirs to make.
    ChildRun read = asNobody({"read", cfgPath(), "sec3", "ScaleNo"});
    EXPECT_EQ(read.ExitCode, 0) << read.Output;
    EXPECT_EQ(read.Output, "4\n");
    ChildRun write = asNobody({"write", cfgPath(), "sec3", "ScaleNo", "9"});
    EXPECT_EQ(write.ExitCode, 0) << write.Output;
    EXPECT_EQ(TIniFile(cfgPath()).ReadString("sec3", "ScaleNo", ""), "9");
    EXPECT_EQ(TIniFile(cfgPath()).ReadString("sec1", "Title", ""), gbk("电子天平称重显示窗口"));
    st = statOf(cfgPath());
    EXPECT_EQ(st.st_uid, Nobody);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SettingsOwner, AFileTheUserMayNotWriteIsKeptAndTheReasonGiven) {
    // Root writes whatever the mode says, so root plays the owner and nobody the user.
    const bool root = geteuid() == 0;
    writeCfg("[sec3]\nScaleNo=4\n");
    ASSERT_EQ(chmod(cfgPath().c_str(), 0444), 0);
    const std::vector<std::string> args{"write", cfgPath(), "sec3", "ScaleNo", "9"};
    ChildRun write = root ? asNobody(args) : runChild(probe(), args);
    EXPECT_EQ(write.ExitCode, 1);
    EXPECT_EQ(write.Output, "Unable to write to " + cfgPath() + "\nPermission denied\n");
    EXPECT_EQ(readFile(cfgPath()), "[sec3]\nScaleNo=4\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3)
        << "cfg.ini, the probe, the devices' folder and nothing left behind";
}

} // namespace
