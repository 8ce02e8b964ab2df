// The program itself with [audit] on, ended as a logout ends it: the trail holds its start and its
// close, and the close seals the trail under the keys set up.
#include "../temp_dir.h"
#include "pty_pair.h"

#include "chain_text.h"
#include "seal_key.h"
#include "trail_check.h"

#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

namespace {

// The fixed key that the seal key is set up with, and that checkTrail later uses to check the
// trail's seals.
const Digest Key0 =
    *digestFromHex("5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");

// Joins every file in the folder in the order the directory lists them. A missing folder sets the
// error and yields an empty string instead of throwing, so the polling loop can run before the
// program has made its audit folder.
std::string trailOf(const std::string& Folder) {
    std::string text;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Folder, error))
        text += readFile(entry.path().string());
    return text;
}

TEST(AuditedProgram, EndedByASignalEntersItsCloseAndSealsTheTrail) {
    TempDir dir;
    PtyPair com1;
    std::filesystem::copy_file(WEIGHDISPLAY_PATH, dir.path("weighdisplay"));
    std::string ports = "[ports]\nCOM1=" + com1.path() + "\n";
    // COM2 to COM8 lead to a path that is never created, so only COM1, the pty, can open.
    for (int n = 2; n <= 8; ++n)
        ports += "COM" + std::to_string(n) + "=" + dir.path("absent-device") + "\n";
    writeFile(dir.path("cfg.ini"), ports + "[audit]\nEnabled=true\n");
    const std::string state = dir.path("state/weighdisplay");
    std::filesystem::create_directories(state);
    std::string reason;
    // The seal key starts at epoch 0. After the close, the test expects epoch 1, which shows the
    // close sealed once.
    ASSERT_TRUE(SealKey::setUp(sealKeyPath(state), Key0, 0, reason)) << reason;

    QProcess run;
    run.setProgram(QString::fromStdString(dir.path("weighdisplay")));
    run.setWorkingDirectory(QString::fromStdString(dir.path()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_STATE_HOME", QString::fromStdString(dir.path("state")));
    env.insert("XDG_CONFIG_DIRS", QString::fromStdString(dir.path("xdg")));
    run.setProcessEnvironment(env);
    run.start();
    ASSERT_TRUE(run.waitForStarted(30000));
    // The deadline only guards against a program that never starts its audit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 10 ms until the trail holds the start entry, so that SIGTERM cannot arrive
    // before the audit has begun.
    while (trailOf(state + "/audit").find("\"event\":\"start\"") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        QThread::msleep(10);
    // The program must take SIGTERM as an orderly end: exit code 0, then close and seal entries in
    // the trail.
    kill(static_cast<pid_t>(run.processId()), SIGTERM);
    ASSERT_TRUE(run.waitForFinished(60000)) << run.readAllStandardError().toStdString();
    EXPECT_EQ(run.exitCode(), 0);

    const std::string trail = trailOf(state + "/audit");
    for (const char* event : {"audit-switched-on", "start", "close", "seal"})
        EXPECT_NE(trail.find("\"event\":\"" + std::string(event) + "\""), std::string::npos)
            << event << " in\n"
            << trail;
    EXPECT_NE(trail.find("\"version\":\"weighdisplay 1.0.0\""), std::string::npos);
    const TrailVerdict verdict = checkTrail(state + "/audit", Key0);
    EXPECT_TRUE(verdict.intact) << verdict.text;
    EXPECT_EQ(verdict.text.find("not yet sealed"), std::string::npos) << verdict.text;
    // Epoch 0 to 1 means exactly one seal was made under the key set up above.
    EXPECT_EQ(SealKey::open(sealKeyPath(state), reason)->epoch(), 1u);
}

} // namespace
