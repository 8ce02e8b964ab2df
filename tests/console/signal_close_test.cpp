// The program itself, copied beside a cfg.ini of its own, ended by the signals a logout, a closed
// terminal and Ctrl-C send: it must close as "退出" does and write its settings.
#include "pty_pair.h"
#include "temp_dir.h"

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

TEST_P(SignalClose, SavesTheSettingsAndEndsNormally) {
    const SignalCase& c = GetParam();
    std::filesystem::copy_file(WEIGHDISPLAY_PATH, program());
    writeFile(cfg(), portsSection() + c.Settings);

    QProcess run;
    run.setProgram(QString::fromStdString(program()));
    run.setWorkingDirectory(QString::fromStdString(dir.path()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    run.setProcessEnvironment(env);
    run.start();
    ASSERT_TRUE(run.waitForStarted(30000)) << run.errorString().toStdString();
    const qint64 pid = run.processId();

    // The deadline only guards against a program that never takes the signal over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!catches(pid, c.Signal) && std::chrono::steady_clock::now() < deadline)
        QThread::msleep(10);
    ASSERT_TRUE(catches(pid, c.Signal)) << "the program never handled the signal";
    ASSERT_EQ(kill(static_cast<pid_t>(pid), c.Signal), 0);

    if (!run.waitForFinished(60000)) {
        run.kill();
        run.waitForFinished();
        FAIL() << "the program did not close; standard error:\n"
               << run.readAllStandardError().toStdString();
    }
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0);
    const std::string saved = readFile(cfg());
    EXPECT_EQ(saved.rfind(portsSection(), 0), 0u) << saved;
    for (const std::string& line :
         {"Title=" + utf8ToGbk("电子天平称重显示窗口"), "PortNo=" + utf8ToGbk("串口一"),
          std::string("ScaleNo=7"), std::string("AutoSample=false")})
        EXPECT_NE(saved.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << saved;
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
