// The program itself, copied beside a cfg.ini of its own, ended by the signals a logout, a closed
// terminal and Ctrl-C send: it must close as "退出" does and write its settings.
#include "../temp_dir.h"
#include "pty_pair.h"

#include "../full_disk.h"

#include "gbk_text.h"

#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace {

// Whether the process has a handler of its own for Signal (the SigCgt mask of its status).
bool catches(qint64 Pid, int Signal) {
    std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (Signal - 1)) & 1U;
        }
    return false;
}

struct SignalCase {
    const char* Name;
    int Signal;
    // cfg.ini beyond [ports]; an interval that is not a number brings a box up at start-up.
    const char* Settings;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.Name;
}

class SignalClose : public testing::TestWithParam<SignalCase> {
protected:
    std::string program() const { return dir.path("weighdisplay"); }
    std::string cfg() const { return dir.path("cfg.ini"); }

    // Every port leads to the pseudo-terminal or to nothing in the temp folder.
    std::string portsSection() const {
        std::string ports = "[ports]\nCOM1=" + com1.path() + "\n";
        for (int n = 2; n <= 8; ++n)
            ports += "COM" + std::to_string(n) + "=" + dir.path("absent-device") + "\n";
        return ports;
    }

    TempDir dir;
    PtyPair com1;
};

// Starts the copied program, waits until it has taken Signal over, sends it and waits for the
// end. False (with a failure recorded) when the program never took the signal or did not end.
bool endBySignal(QProcess& Run, const std::string& Program, const std::string& Folder, int Signal) {
    Run.setProgram(QString::fromStdString(Program));
    Run.setWorkingDirectory(QString::fromStdString(Folder));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    Run.setProcessEnvironment(env);
    Run.start();
    if (!Run.waitForStarted(30000)) {
        ADD_FAILURE() << Run.errorString().toStdString();
        return false;
    }
    const qint64 pid = Run.processId();
    // The deadlines only guard against a program that never takes the signal or never ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!catches(pid, Signal) && std::chrono::steady_clock::now() < deadline)
        QThread::msleep(10);
    if (!catches(pid, Signal)) {
        Run.kill();
        Run.waitForFinished();
        ADD_FAILURE() << "the program never handled the signal";
        return false;
    }
    kill(static_cast<pid_t>(pid), Signal);
    if (!Run.waitForFinished(60000)) {
        Run.kill();
        Run.waitForFinished();
        ADD_FAILURE() << "the program did not close; standard error:\n"
                      << Run.readAllStandardError().toStdString();
        return false;
    }
    EXPECT_EQ(Run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Run.exitCode(), 0);
    return true;
}

TEST_P(SignalClose, SavesTheSettingsAndEndsNormally) {
    const SignalCase& c = GetParam();
    std::filesystem::copy_file(WEIGHDISPLAY_PATH, program());
    writeFile(cfg(), portsSection() + c.Settings);
    QProcess run;
    ASSERT_TRUE(endBySignal(run, program(), dir.path(), c.Signal));
    const std::string saved = readFile(cfg());
    EXPECT_EQ(saved.rfind(portsSection(), 0), 0u) << saved;
    for (const std::string& line :
         {"Title=" + utf8ToGbk("电子天平称重显示窗口"), "PortNo=" + utf8ToGbk("串口一"),
          std::string("ScaleNo=7"), std::string("AutoSample=false")})
        EXPECT_NE(saved.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << saved;
}

// The settings cannot be written (cfg.ini leads to a full disk): the box saying so would wait for
// an operator who has logged out. Its text goes to standard error and the program ends.
TEST_F(SignalClose, ABoxTheCloseRaisesWaitsForNobody) {
    // One page left, which the settings file itself takes: its replacement finds no room.
    const FullDisk disk(4096);
    if (!disk.Ready())
        GTEST_SKIP() << "no full disk for the settings: " << disk.Why();
    const std::string settings = disk.path("cfg.ini");
    writeFile(settings, portsSection());
    ASSERT_EQ(readFile(settings), portsSection());
    std::filesystem::copy_file(WEIGHDISPLAY_PATH, program());
    std::filesystem::create_symlink(settings, cfg());
    QProcess run;
    ASSERT_TRUE(endBySignal(run, program(), dir.path(), SIGTERM));
    const std::string errors = run.readAllStandardError().toStdString();
    EXPECT_NE(errors.find("No space left on device"), std::string::npos) << errors;
    EXPECT_EQ(readFile(settings), portsSection());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignalClose,
    testing::Values(SignalCase{"Logout", SIGTERM, "[sec3]\nScaleNo=7\n"},
                    SignalCase{"TerminalClosed", SIGHUP, "[sec3]\nScaleNo=7\n"},
                    SignalCase{"CtrlC", SIGINT, "[sec3]\nScaleNo=7\n"},
                    // The box waits for an operator who is gone: it must not hold the close up.
                    SignalCase{"WhileABoxIsOpen", SIGTERM,
                               "[sec3]\nScaleNo=7\n[sec4]\nSampleInterval=abc\n"}),
    [](const testing::TestParamInfo<SignalCase>& Info) { return Info.param.Name; });

} // namespace
