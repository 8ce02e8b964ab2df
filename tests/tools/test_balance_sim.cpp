// The simulator as a client sees it: a real process on a real pseudo-terminal.
#include "sim_process.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The single-byte payload the simulator replies with to commands such as tare, unit and count
// mode.
const Bytes Ack{0x06};

// A command payload is two bytes: the balance's number, then the command letter.
Bytes command(std::uint8_t number, char letter) {
    return Bytes{number, static_cast<std::uint8_t>(letter)};
}

// The process id and the current test's name make the path differ between parallel runs and
// between tests.
std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + name + "-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// A missing file gives no lines.
std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// readlink writes no terminator, so the zeroed buffer and a size one short keep one; failure or an
// empty target gives an empty string.
std::string linkTarget(const std::string& link) {
    char target[256] = {};
    if (::readlink(link.c_str(), target, sizeof target - 1) <= 0)
        return {};
    return target;
}

// What becomes of one name in a folder, as inotify queues it: '+' made, '-' removed. Queued
// events keep their order however late they are read.
class NameWatch {
public:
    // Watches the parent folder for creations and removals and filters by file name later; a
    // failure is reported without ending the test.
    explicit NameWatch(const std::string& path)
        : name(std::filesystem::path(path).filename().string()) {
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const std::string folder = std::filesystem::path(path).parent_path().string();
        if (fd < 0 || ::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_DELETE) < 0)
            ADD_FAILURE() << "cannot watch " << folder;
    }
    ~NameWatch() {
        if (fd >= 0)
            ::close(fd);
    }
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;

    // Drains every queued event until the non-blocking read fails, appending to what earlier calls
    // saw; a link made, removed and made again reads "+-+".
    const std::string& history() {
        // The alignment lets the buffer be read as inotify_event records.
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->len > 0 && name == e->name)
                    seen += (e->mask & IN_CREATE) ? '+' : '-';
                // Each record is its header plus len bytes of name, padding included.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return seen;
    }

private:
    int fd = -1;
    std::string name;
    std::string seen;
};

class BalanceSimTest : public ::testing::Test {
protected:
    // Assigning a new process destroys any earlier one, so a test may call start more than once.
    void start(std::vector<std::string> args) {
        sim = std::make_unique<SimProcess>(args);
        ASSERT_FALSE(sim->devicePath().empty()) << "no device path printed";
        client = std::make_unique<SimClient>(sim->devicePath());
        ASSERT_TRUE(client->isOpen());
    }

    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<SimClient> client;
};

TEST_F(BalanceSimTest, SampleGivesAnElevenCharacterWeightNearTheLoad) {
    start({"--weight", "12.3456"});
    const auto replies = client->ask(command(1, 's'));
    ASSERT_EQ(replies.size(), 1u);
    const std::string text = textOf(replies[0]);
    ASSERT_TRUE(std::regex_match(text, std::regex(R"([+-]\d{4}\.\d{4}g)"))) << text;
    // The first ten characters are the signed number; the unit letter is dropped.
    EXPECT_NEAR(std::stod(text.substr(0, 10)), 12.3456, 0.01);
    // On the wire: head, eleven plain characters, tail.
    EXPECT_EQ(client->rawBytes().size(), 13u);
}

TEST_F(BalanceSimTest, TareAcknowledgesAndZeroesLaterReadings) {
    start({"--weight", "500"});
    // Tare is answered with the single acknowledgement payload, and the next reading is near zero.
    EXPECT_EQ(client->ask(command(1, 't')), std::vector<Bytes>{Ack});
    const auto replies = client->ask(command(1, 's'));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_NEAR(std::stod(textOf(replies[0]).substr(0, 10)), 0.0, 0.01);
}

TEST_F(BalanceSimTest, AnswersOnlyTwoByteCommandsToItsNumberWithKnownLetters) {
    start({"--no-pacing"});
    // None of these may be answered; the one sample after them must be the only reply.
    client->sendFrame(command(2, 's'));
    client->sendFrame(command(1, 'x'));
    // Wrong number, unknown letter, one byte, three bytes and an empty payload come before the one
    // valid sample; asking for two frames shows that only one comes.
    client->sendFrame(Bytes{1});
    client->sendFrame(Bytes{1, 's', 0});
    client->sendFrame(Bytes{});
    client->sendFrame(command(1, 's'));
    const auto replies = client->readFrames(2, 1500ms);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].size(), 11u);
}

TEST_F(BalanceSimTest, EscapedNumberSeventeenIsUnderstood) {
    // 273 keeps its low eight bits, 17: the head byte, escaped on the wire.
    start({"--number", "273"});
    // Written by hand: 0x11 head, 0x12 0x11 the escaped number, 0x76 the letter 'v', 0x13 tail.
    client->send(Bytes{0x11, 0x12, 0x11, 0x76, 0x13});
    EXPECT_EQ(client->readFrames(1), std::vector<Bytes>{Ack});
}

TEST_F(BalanceSimTest, EveryUnitAndCountModeKeepElevenCharacters) {
    start({});
    // Each pattern is eleven characters, e.g. "+12.34560kg" is 1+2+1+5+2; the sixth entry shows
    // the unit letter cycling back to grams after five presses.
    const char* const expected[] = {
        R"([+-]\d{4}\.\d{4}g)",  R"([+-]\d{2}\.\d{5}kg)", R"([+-]\d{4}\.\d{3}ct)",
        R"([+-]\d{2}\.\d{5}lb)", R"([+-]\d{3}\.\d{4}oz)", R"([+-]\d{4}\.\d{4}g)",
    };
    for (const char* pattern : expected) {
        const auto replies = client->ask(command(1, 's'));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_TRUE(std::regex_match(textOf(replies[0]), std::regex(pattern)))
            << textOf(replies[0]) << " vs " << pattern;
        ASSERT_EQ(client->ask(command(1, 'u')), std::vector<Bytes>{Ack});
    }
    // Count mode switches on with 'c', and the next sample reports pieces instead of a weight.
    ASSERT_EQ(client->ask(command(1, 'c')), std::vector<Bytes>{Ack});
    const auto count = client->ask(command(1, 's'));
    ASSERT_EQ(count.size(), 1u);
    // 12.3456 g of 0.1 g pieces.
    EXPECT_EQ(textOf(count[0]), "+0000123pcs");
}

TEST_F(BalanceSimTest, SameSeedGivesTheSameReadings) {
    std::vector<std::string> runs[2];
    for (auto& readings : runs) {
        // The second start replaces the first process and client; --no-pacing shortens the five
        // round trips.
        start({"--seed", "42", "--no-pacing"});
        for (int i = 0; i < 5; ++i) {
            const auto replies = client->ask(command(1, 's'));
            ASSERT_EQ(replies.size(), 1u);
            readings.push_back(textOf(replies[0]));
        }
        // Exit status 0 on SIGTERM is the clean end the log and link tests also rely on.
        EXPECT_EQ(sim->stop(SIGTERM), 0);
    }
    EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(BalanceSimTest, LogHasOneLinePerFrameInEachDirection) {
    const std::string log = tempPath("sim-log");
    start({"--log", log});
    ASSERT_EQ(client->ask(command(1, 'v')).size(), 1u);
    // The number 17 is not this balance's, so no reply comes; the short deadline keeps the test
    // quick.
    ASSERT_EQ(client->ask(command(17, 's'), 500ms).size(), 0u) << "not ours";
    EXPECT_EQ(sim->stop(SIGTERM), 0);
    const auto lines = readLines(log);
    // Three lines: the received 'v', the acknowledgement sent back, and the unanswered command,
    // each as the bytes on the wire with head, tail and escape.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d+\.\d{6} rx 11 01 76 13)"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d+\.\d{6} tx 11 06 13)"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\d+\.\d{6} rx 11 12 11 73 13)")))
        << lines[2];
    ::unlink(log.c_str());
}

TEST_F(BalanceSimTest, RepliesArePacedLikeTheLine) {
    // 13 bytes at 9600 bit/s take 13.5 ms; a slow machine can only make it take longer.
    start({"--delay", "0"});
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(client->ask(command(1, 's')).size(), 1u);
    // The check uses 12 ms, a little under the 13.5 ms worked out above.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 12ms);
}

TEST_F(BalanceSimTest, SurvivesArbitraryBytesAndStillAnswers) {
    start({"--no-pacing"});
    Bytes noise;
    std::uint32_t x = 12345;
    // A fixed seed gives the same 100000 bytes each run; x >> 16 keeps the next eight bits.
    for (int i = 0; i < 100000; ++i) {
        x = x * 1103515245u + 12345u;
        noise.push_back(static_cast<std::uint8_t>(x >> 16));
    }
    client->send(noise);
    // Whatever state the noise left: a tail ends any frame, a head starts ours.
    client->send(Bytes{0x13});
    const auto replies = client->ask(command(1, 's'));
    // ask takes at most one frame, so this asks for exactly one reply; kill with signal 0 checks
    // that the process is still alive.
    ASSERT_GE(replies.size(), 1u);
    EXPECT_EQ(::kill(sim->pid(), 0), 0);
}

TEST_F(BalanceSimTest, KeepsAnsweringAfterTheClientReopensTheDevice) {
    start({});
    ASSERT_EQ(client->ask(command(1, 's')).size(), 1u);
    // The old descriptor is closed before the device is opened again.
    client.reset();
    client = std::make_unique<SimClient>(sim->devicePath());
    ASSERT_TRUE(client->isOpen());
    EXPECT_EQ(client->ask(command(1, 's')).size(), 1u);
}

TEST_F(BalanceSimTest, SignalsEndItCleanlyAndRemoveTheLink) {
    for (int signal : {SIGTERM, SIGINT}) {
        // The signal number in the name keeps the two loop passes apart.
        const std::string link = tempPath("sim-link") + std::to_string(signal);
        start({"--link", link});
        char target[256] = {};
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
        // The link must point at the very device path the simulator printed.
        EXPECT_EQ(target, sim->devicePath());
        EXPECT_EQ(sim->stop(signal), 0);
        struct stat st {};
        // lstat also fails only when no link is left, even one whose target is gone.
        EXPECT_NE(::lstat(link.c_str(), &st), 0) << "link left behind";
    }
}

TEST_F(BalanceSimTest, RefusesToReplaceAFileWithItsLink) {
    const std::string path = tempPath("sim-file");
    { std::ofstream(path) << "keep me"; }
    // The simulator is expected to print no path and to exit with status 1, leaving the file's
    // contents as they were.
    SimProcess failed({"--link", path});
    EXPECT_TRUE(failed.devicePath().empty());
    EXPECT_EQ(failed.stop(0), 1);
    EXPECT_EQ(readLines(path), std::vector<std::string>{"keep me"});
    ::unlink(path.c_str());
}

TEST(BalanceSimOptions, BadValuesAreRefusedWithUsage) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--drop-rate", "2"},
                                               {"--baud", "0"},
                                               {"--weight", "heavy"},
                                               {"--frobnicate"},
                                               {"--replug-pause", "-1"},
                                               {"--replug-after", "1", "--hangup-after", "1"}}) {
        SimProcess sim(args);
        EXPECT_TRUE(sim.devicePath().empty());
        // stop(0) only waits; each refused set of options gives exit status 2, and the last set
        // combines replug and hang-up.
        EXPECT_EQ(sim.stop(0), 2) << args[0];
    }
}

// Installed, the simulator is weighdisplay-balance-sim: its help and its complaints say so.
TEST(BalanceSimOptions, HelpAndComplaintsNameTheProgramAsItWasStarted) {
    // mkdtemp replaces the X's with a unique suffix; the binary copied in under the installed name
    // changes only the name it is started by.
    char folder[] = "/tmp/balance-sim-name-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::filesystem::path installed =
        std::filesystem::path(folder) / "weighdisplay-balance-sim";
    std::filesystem::copy_file(BALANCE_SIM_PATH, installed);
    struct Case {
        std::string arguments;
        std::string firstLine;
    };
    for (const Case& c :
         {Case{"--help", "usage: weighdisplay-balance-sim [options]"},
          Case{"--frobnicate 2>&1",
               "weighdisplay-balance-sim: --frobnicate: unknown option or missing value"}}) {
        SCOPED_TRACE(c.arguments);
        // popen runs the command through the shell, so "2>&1" puts the complaint written to
        // standard error onto the pipe; only the first line is compared.
        FILE* out = popen((installed.string() + " " + c.arguments).c_str(), "r");
        ASSERT_NE(out, nullptr);
        char line[256] = {};
        ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
        pclose(out);
        EXPECT_EQ(std::string(line), c.firstLine + "\n");
    }
    std::filesystem::remove_all(folder);
}

// Faults for reliability tests.

TEST_F(BalanceSimTest, DropRateOneNeverAnswers) {
    // With a drop rate of 1 neither the sample nor the tare is answered within a second.
    start({"--drop-rate", "1", "--no-pacing"});
    client->sendFrame(command(1, 's'));
    client->sendFrame(command(1, 't'));
    EXPECT_TRUE(client->readFrames(1, 1000ms).empty());
}

// A garbage rate of 1 puts noise on the line with every reply; the log marks each with " noise ".
TEST_F(BalanceSimTest, NoiseBetweenFramesLeavesRepliesReadable) {
    const std::string log = tempPath("sim-noise");
    start({"--garbage-rate", "1", "--log", log});
    for (int i = 0; i < 10; ++i) {
        const auto replies = client->ask(command(1, 's'));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].size(), 11u);
    }
    EXPECT_EQ(sim->stop(SIGTERM), 0);
    int noiseLines = 0;
    for (const auto& line : readLines(log))
        noiseLines += line.find(" noise ") != std::string::npos;
    // One noise line for each of the ten replies.
    EXPECT_EQ(noiseLines, 10);
    // The noise reached the line: more bytes came than the replies' frames.
    EXPECT_GT(client->rawBytes().size(), 10u * 13u);
    ::unlink(log.c_str());
}

TEST_F(BalanceSimTest, BadLengthRepliesAreOneByteOff) {
    start({"--bad-length-rate", "1", "--no-pacing"});
    const auto weight = client->ask(command(1, 's'));
    ASSERT_EQ(weight.size(), 1u);
    // A correct reading is eleven characters, so a bad length is ten or twelve.
    EXPECT_TRUE(weight[0].size() == 10 || weight[0].size() == 12) << weight[0].size();
    const auto ack = client->ask(command(1, 'v'));
    ASSERT_EQ(ack.size(), 1u);
    // The 'v' command, acknowledged normally, now comes back with a payload other than the single
    // acknowledgement byte.
    EXPECT_NE(ack[0], Ack);
}

TEST_F(BalanceSimTest, HangsUpAfterTheGivenRepliesAndWaitsForASignal) {
    // After two replies the line hangs up, while the process keeps running until it gets a signal.
    start({"--hangup-after", "2"});
    ASSERT_EQ(client->ask(command(1, 's')).size(), 1u);
    ASSERT_EQ(client->ask(command(1, 's')).size(), 1u);
    EXPECT_TRUE(client->waitForHangUp(10s));
    EXPECT_EQ(::kill(sim->pid(), 0), 0) << "still waiting for its signal";
    EXPECT_EQ(sim->stop(SIGTERM), 0);
}

TEST_F(BalanceSimTest, ReplugComesBackOnANewDeviceBehindTheSameLink) {
    const std::string link = tempPath("sim-replug");
    // The watch starts before the simulator so the link's first creation is in the history.
    NameWatch watch(link);
    start({"--replug-after", "2", "--replug-pause", "500", "--link", link});
    const std::string first = sim->devicePath();
    ASSERT_EQ(client->ask(command(1, 's')).size(), 1u);
    ASSERT_EQ(client->ask(command(1, 's')).size(), 1u);
    ASSERT_TRUE(client->waitForHangUp(10s));
    // The name goes before the line does; the new one may already be back on a slow machine.
    EXPECT_EQ(watch.history().substr(0, 2), "+-") << "the link outlived the line";

    // After the 500 ms pause the simulator prints the replugged device's path on its next line.
    const std::string second = sim->readLine(10s);
    ASSERT_FALSE(second.empty()) << "no new device path printed";
    // The first device is still held open here, so its number cannot come back.
    EXPECT_NE(second, first);
    // The link was removed once and made again, and now points at the new device.
    EXPECT_EQ(watch.history(), "+-+");
    EXPECT_EQ(linkTarget(link), second);

    // Opening by the link reaches the new device.
    SimClient replugged(link);
    ASSERT_TRUE(replugged.isOpen());
    // Past the count it goes on answering: the fault comes once.
    for (int i = 0; i < 3; ++i) {
        const auto replies = replugged.ask(command(1, 's'));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].size(), 11u);
    }
    // The first client still holds the old device, which stays hung up.
    EXPECT_TRUE(client->waitForHangUp(1s)) << "the first device came back to life";
    EXPECT_EQ(sim->stop(SIGTERM), 0);
    // SIGTERM removes the link a second time.
    EXPECT_EQ(watch.history(), "+-+-") << "the link was left behind";
}

} // namespace
