// A second Ctrl-C or SIGTERM during a close begun by a signal: the program ends at once, by that
// signal, unless it is writing its settings; then it ends as soon as they are written.
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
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

// The deadlines only guard against a program that never gets there.
bool printed(QProcess& Run, std::string& Out, const std::string& Line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Out.find(Line + "\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        Run.waitForReadyRead(100);
        Out += Run.readAllStandardOutput().toStdString();
    }
    return Out.find(Line + "\n") != std::string::npos;
}

struct SecondSignal {
    const char* name;
    int first;
    int second;
    bool held;
};

class TerminationSignals : public testing::TestWithParam<SecondSignal> {};

TEST_P(TerminationSignals, ASecondSignalEndsAHangingCloseOnceNothingIsHeld) {
    const SecondSignal c = GetParam();
    QProcess run;
    run.setProgram(SIGNAL_END_PROBE_PATH);
    run.setArguments({c.held ? "held" : "plain"});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    run.setProcessEnvironment(env);
    run.start();
    ASSERT_TRUE(run.waitForStarted(30000));
    std::string out;
    ASSERT_TRUE(printed(run, out, "shown"));
    const pid_t pid = pid_t(run.processId());
    ASSERT_TRUE(catches(pid, c.first) && catches(pid, c.second));

    kill(pid, c.first);
    ASSERT_TRUE(printed(run, out, "closing"));
    kill(pid, c.second);
    if (c.held) {
        // Still writing: a wrong program would be gone long before this.
        EXPECT_FALSE(run.waitForFinished(300)) << "ended inside the hold";
        run.write("x");
        run.closeWriteChannel();
    }
    ASSERT_TRUE(run.waitForFinished(60000)) << out;
    out += run.readAllStandardOutput().toStdString();
    EXPECT_EQ(run.exitStatus(), QProcess::CrashExit) << "ended by the signal";
    EXPECT_EQ(out.find("ended"), std::string::npos) << out;
    EXPECT_EQ(out.find("released") != std::string::npos, c.held) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TerminationSignals,
    testing::Values(SecondSignal{"CtrlCTwice", SIGINT, SIGINT, false},
                    SecondSignal{"LogoutThenCtrlC", SIGTERM, SIGINT, false},
                    SecondSignal{"HangUpThenTerm", SIGHUP, SIGTERM, false},
                    SecondSignal{"CtrlCWhileWritingSettings", SIGINT, SIGINT, true},
                    SecondSignal{"TermWhileWritingSettings", SIGTERM, SIGTERM, true}),
    [](const testing::TestParamInfo<SecondSignal>& Info) { return Info.param.name; });

// A second hang-up alone does not cut the close short: only an operator's signal does.
TEST(TerminationSignalsOnce, ASecondHangUpLeavesTheCloseToFinish) {
    QProcess run;
    run.setProgram(SIGNAL_END_PROBE_PATH);
    run.setArguments({"plain"});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    run.setProcessEnvironment(env);
    run.start();
    ASSERT_TRUE(run.waitForStarted(30000));
    std::string out;
    ASSERT_TRUE(printed(run, out, "shown"));
    const pid_t pid = pid_t(run.processId());
    ASSERT_TRUE(catches(pid, SIGHUP));
    kill(pid, SIGHUP);
    ASSERT_TRUE(printed(run, out, "closing"));
    kill(pid, SIGHUP);
    run.write("x");
    run.closeWriteChannel();
    ASSERT_TRUE(run.waitForFinished(60000)) << out;
    out += run.readAllStandardOutput().toStdString();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(out.find("ended"), std::string::npos) << out;
}

} // namespace
