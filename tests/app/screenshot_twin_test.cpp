// The screenshot twin against a port that cannot be opened: the message box is pictured and
// answered, the window closes the ordinary way, and the run ends on its own.
#include "../temp_dir.h"
#include "child_process.h"

#include "gbk_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

class ScreenshotTwin : public testing::Test {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // Copied, so that the cfg.ini beside it is this test's and not the build's.
        std::filesystem::copy_file(SCREENSHOT_TWIN_PATH, twin());
        // Every port leads to a missing device: neither the chosen one nor the fallback opens,
        // and none of them is the machine's own.
        std::string ports = "[ports]\n";
        for (int n = 1; n <= 8; ++n)
            ports += "COM" + std::to_string(n) + "=" + dir.path("unplugged") + "\n";
        writeFile(dir.path("cfg.ini"), ports + "[sec2]\nPortNo=" + utf8ToGbk("串口一") + "\n");
    }

    std::string twin() const { return dir.path("weighdisplay-screenshot"); }

    TempDir dir;
};

TEST_F(ScreenshotTwin, PicturesTheBoxOfAPortThatCannotBeOpenedAndEnds) {
    const std::string shot = dir.path("shot.png");
    const ChildRun run = runChild(twin(), {shot}, std::nullopt, "/");
    ASSERT_FALSE(run.TimedOut) << run.Errors;
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_NE(run.Errors.find("a message box was showing: "), std::string::npos) << run.Errors;
    EXPECT_NE(run.Errors.find(dir.path("unplugged") + ": No such file or directory"),
              std::string::npos)
        << run.Errors;
    EXPECT_EQ(readFile(shot).substr(0, 8), "\x89PNG\r\n\x1A\n");
    // Closed the ordinary way: the settings are written, the chosen port kept.
    const std::string cfg = readFile(dir.path("cfg.ini"));
    EXPECT_NE(cfg.find("PortNo=" + utf8ToGbk("串口一") + "\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("AutoSample=false\n"), std::string::npos) << cfg;
}

TEST_F(ScreenshotTwin, APictureThatCannotBeWrittenIsAFailure) {
    const std::string shot = dir.path("no-such-folder/shot.png");
    const ChildRun run = runChild(twin(), {shot}, std::nullopt, "/");
    ASSERT_FALSE(run.TimedOut) << run.Errors;
    EXPECT_EQ(run.ExitCode, 1) << run.Errors;
    EXPECT_NE(run.Errors.find("the picture could not be written to " + shot), std::string::npos)
        << run.Errors;
    EXPECT_NE(readFile(dir.path("cfg.ini")).find("AutoSample=false\n"), std::string::npos);
}

} // namespace
