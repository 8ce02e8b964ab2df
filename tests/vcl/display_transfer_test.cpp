// How the window's pictures reach a real X server (an Xvfb of the test's own).
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace {

bool readUntil(QProcess& Run, std::string& Out, const std::string& Text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Out.find(Text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        Run.waitForReadyRead(100);
        Out += Run.readAllStandardOutput().toStdString();
    }
    return Out.find(Text) != std::string::npos;
}

// Ended and reaped with the test, whatever it asserts.
struct Ended {
    QProcess& process;
    ~Ended() {
        process.kill();
        process.waitForFinished(10000);
    }
};

// Each repaint is a few thousand pixels, sent through the connection: a shared memory segment
// with the server would make every paint wait for the server's round trip first. The toolkit
// maps such a segment into the program (a memfd, or System V shared memory on older servers).
TEST(DisplayTransfer, RepaintsReachTheServerWithoutSharedMemory) {
    QProcess x;
    x.setProgram("Xvfb");
    x.setArguments({"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
    x.start();
    if (!x.waitForStarted(10000))
        GTEST_SKIP() << "no Xvfb";
    const Ended xEnded{x};
    std::string number;
    ASSERT_TRUE(readUntil(x, number, "\n"));

    QProcess probe;
    probe.setProgram(DISPLAY_PROBE_PATH);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", ":" + QString::fromStdString(number).trimmed());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("QT_XCB_NO_MITSHM");
    probe.setProcessEnvironment(env);
    probe.start();
    ASSERT_TRUE(probe.waitForStarted(30000));
    const Ended probeEnded{probe};
    std::string out;
    ASSERT_TRUE(readUntil(probe, out, "painted\n")) << out;

    std::ifstream maps("/proc/" + std::to_string(probe.processId()) + "/maps");
    std::stringstream text;
    text << maps.rdbuf();
    ASSERT_FALSE(text.str().empty());
    EXPECT_EQ(text.str().find("memfd:xorg"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("SYSV"), std::string::npos) << text.str();
}

} // namespace
