// The demo run against the simulated balance: the window is pictured with every port leading to
// the simulator, and the operator's cfg.ini beside the built program is left exactly as it was.
#include "../temp_dir.h"
#include "child_process.h"

#include "gbk_text.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// A build folder of its own, laid out as the script expects, holding copies of the programs as
// built: a program run from here keeps its settings here, never in the real build.
class DemoRun : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.path("build/app"));
        fs::create_directories(dir.path("build/tools/balance-sim"));
        fs::copy_file(WEIGHDISPLAY_PATH, dir.path("build/app/weighdisplay"));
        fs::copy_file(SCREENSHOT_TWIN_PATH, dir.path("build/app/weighdisplay-screenshot"));
        fs::copy_file(BALANCE_SIM_PATH, dir.path("build/tools/balance-sim/balance-sim"));
    }

    ChildRun runDemo(const std::string& Shot) {
        return runChild(RUN_WINDOW_PATH, {dir.path("build"), "--screenshot", Shot}, std::nullopt,
                        dir.path());
    }

    TempDir dir;
};

TEST_F(DemoRun, LeavesTheOperatorsSettingsAsTheyWere) {
    // A port of the operator's own that cannot be opened: were it used, a box would show.
    const std::string operatorCfg =
        "; the lab's settings\r\n[sec1]\r\nTitle=" + utf8ToGbk("天平室二号") +
        "\r\n[ports]\r\nCOM1=" + dir.path("unplugged") + "\r\n";
    writeFile(dir.path("build/app/cfg.ini"), operatorCfg);

    const std::string shot = dir.path("shot.png");
    const ChildRun run = runDemo(shot);
    ASSERT_FALSE(run.TimedOut) << run.Errors;
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(readFile(shot).substr(0, 8), "\x89PNG\r\n\x1A\n");
    EXPECT_EQ(run.Errors.find("a message box was showing"), std::string::npos) << run.Errors;
    EXPECT_EQ(readFile(dir.path("build/app/cfg.ini")), operatorCfg);
}

TEST_F(DemoRun, CreatesNoSettingsBesideTheBuiltProgram) {
    const ChildRun run = runDemo(dir.path("shot.png"));
    ASSERT_FALSE(run.TimedOut) << run.Errors;
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_FALSE(fs::exists(dir.path("build/app/cfg.ini")));
}

} // namespace
