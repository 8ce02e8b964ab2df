// The program finds the folder it lies in by the bytes of its path, whatever the folder's name is
// in and wherever it is started from.
#include "../temp_dir.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(ProgramFolder, AFolderNamedInGbkHoldsTheSettingsFileTheProgramReads) {
    TempDir dir;
    // 称重 in GBK: not valid UTF-8.
    const std::string folder = dir.path("\xB3\xC6\xD6\xD8");
    std::filesystem::create_directory(folder);
    const std::string program = folder + "/weighdisplay";
    std::filesystem::copy_file(SETTINGS_PROBE_PATH, program);
    writeFile(folder + "/cfg.ini", "[sec1]\nTitle=\xD2\xBB\xBA\xC5\n"); // 一号

    const ChildRun run = runChild(program, {"program-folder"}, std::nullopt, "/");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output, folder + "/\n\xD2\xBB\xBA\xC5\n");
}

} // namespace
