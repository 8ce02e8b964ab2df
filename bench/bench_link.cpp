// The link's hot paths without a device: bytes in through the receiver to ReadPackage out, and
// frames out through the encoder and the send step. Then a stream of weight frames over a
// pseudo-terminal at a 9600 bit/s line's pace, one byte per write as a UART without FIFO hands
// them over, with and without letting the bytes gather: the port's event thread's CPU and
// wake-ups, runs of the two alternating so that a machine shared with other work loads both
// alike. LINK_STREAM_SECONDS sets the length of each run (default 5).
#include "memory_port.h"
#include "proc_figures.h"

#include <Tcommpkg.h>
#include <benchmark/benchmark.h>
#include <frame_format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

FrameFormat linkFormat(std::uint32_t packageSize) {
    return FrameFormat{0x11, 0x13, 0x12, false, packageSize};
}

std::vector<std::uint8_t> frameOf(const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> frame(maxFrameLength(std::uint32_t(payload.size())));
    frame.resize(
        encodeFrame(payload.data(), std::uint32_t(payload.size()), frame.data(), linkFormat(4096)));
    return frame;
}

// A layer set up as the link runs it, but with the given queue and package sizes.
struct Link {
    MemoryPort port;
    TCommPackage layer{&port};

    Link(std::uint32_t queueSize, std::uint32_t packageSize) {
        layer.fSetPackageType(cptFrameHeadTail);
        layer.fSetPackageSize(packageSize);
        layer.fSetQueueSize(queueSize);
        layer.fSetFrameHead(0x11);
        layer.fSetFrameTail(0x13);
        layer.fSetFrameCtrl(0x12);
        layer.fSetDoubleFrameMark(false);
        layer.fSetActive(true);
    }
};

// Feeds `stream` (as many frames as the queue holds) per notification and reads every package
// out, as the window would; counts the stream's bytes.
void receiveStream(benchmark::State& state, Link& link, const std::vector<std::uint8_t>& stream,
                   std::size_t framesPerStream) {
    std::vector<std::uint8_t> out(link.layer.fGetPackageSize());
    std::size_t packages = 0;
    for (auto _ : state) {
        link.port.serve(stream.data(), stream.size());
        link.layer.fNewCommNotify(&link.port, EV_RXCHAR);
        for (std::size_t i = 0; i < framesPerStream; ++i)
            packages += link.layer.ReadPackage(out.data(), std::uint32_t(out.size())) != 0;
        benchmark::DoNotOptimize(out.data());
    }
    if (packages != framesPerStream * state.iterations())
        state.SkipWithError("packages lost");
    state.SetBytesProcessed(std::int64_t(state.iterations() * stream.size()));
    state.SetItemsProcessed(std::int64_t(packages));
}

// Weight replies ("+0012.3456g" framed: 13 bytes). Arg 0: queue slots; the link runs with 16.
void BM_ReceiveWeightFrames(benchmark::State& state) {
    const auto slots = std::uint32_t(state.range(0));
    Link link(slots, 4096);
    const char* text = "+0012.3456g";
    const std::vector<std::uint8_t> frame = frameOf({text, text + 11});
    std::vector<std::uint8_t> stream;
    for (std::uint32_t i = 0; i + 1 < slots; ++i)
        stream.insert(stream.end(), frame.begin(), frame.end());
    receiveStream(state, link, stream, slots - 1);
}
BENCHMARK(BM_ReceiveWeightFrames)->Arg(16)->Arg(1024);

// Worst case: every payload byte a frame byte, so every one comes escaped. Arg 0: payload size.
void BM_ReceiveAllEscaped(benchmark::State& state) {
    const auto payloadSize = std::uint32_t(state.range(0));
    Link link(16, 4096);
    std::vector<std::uint8_t> payload(payloadSize);
    for (std::uint32_t i = 0; i < payloadSize; ++i)
        payload[i] = std::uint8_t(0x11 + i % 3);
    const std::vector<std::uint8_t> frame = frameOf(payload);
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < 15; ++i)
        stream.insert(stream.end(), frame.begin(), frame.end());
    receiveStream(state, link, stream, 15);
}
BENCHMARK(BM_ReceiveAllEscaped)->Arg(11)->Arg(4096);

// The encoder alone on a two-byte command message.
void BM_EncodeCommandFrame(benchmark::State& state) {
    std::uint8_t payload[2] = {0x11, 's'};
    std::uint8_t frame[maxFrameLength(2)];
    const FrameFormat fmt = linkFormat(4096);
    for (auto _ : state) {
        benchmark::DoNotOptimize(encodeFrame(payload, 2, frame, fmt));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_EncodeCommandFrame);

// The encoder on a full 4096-byte package of plain bytes.
void BM_EncodeLargeFrame(benchmark::State& state) {
    std::vector<std::uint8_t> payload(4096, 0x30);
    std::vector<std::uint8_t> frame(maxFrameLength(4096));
    const FrameFormat fmt = linkFormat(4096);
    for (auto _ : state) {
        benchmark::DoNotOptimize(encodeFrame(payload.data(), 4096, frame.data(), fmt));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
    state.SetBytesProcessed(std::int64_t(state.iterations() * 4096));
}
BENCHMARK(BM_EncodeLargeFrame);

// The window's send path: WritePackage queues, frames and hands the frame to the port.
void BM_WriteCommandPackage(benchmark::State& state) {
    Link link(16, 4096);
    const std::uint8_t payload[2] = {0x01, 's'};
    for (auto _ : state) {
        if (link.layer.WritePackage(payload, 2) != 2) {
            state.SkipWithError("package refused");
            break;
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_WriteCommandPackage);

// The port as the link runs it, but never asked to let bytes gather.
class PortWithoutGather : public TComm32 {
public:
    void SetReceiveGather(std::uint32_t) override {}
};

struct PtyLine {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::string slave;

    PtyLine() {
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slave = ptsname(master);
    }
    ~PtyLine() {
        if (master >= 0)
            close(master);
    }
};

double streamSeconds() {
    const char* s = std::getenv("LINK_STREAM_SECONDS");
    return s ? std::max(std::atof(s), 1.0) : 5.0;
}

ThreadFigures eventThreadFigures() {
    for (const auto& [tid, t] : threadFigures())
        if (t.name == "port-events")
            return t;
    return {};
}

// Arg 0: 1 lets the bytes gather, 0 does not; arg 1: the round, for alternating runs.
void BM_StreamOverPty(benchmark::State& state) {
    const bool gather = state.range(0) != 0;
    PtyLine line;
    if (line.slave.empty()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    std::unique_ptr<TComm32> port =
        gather ? std::make_unique<TComm32>() : std::make_unique<PortWithoutGather>();
    port->SetPortResolver([&](int) { return line.slave; });
    port->fSetBaud(br9600);
    TCommPackage layer(port.get());
    layer.fSetPackageType(cptFrameHeadTail);
    layer.fSetFrameHead(0x11);
    layer.fSetFrameTail(0x13);
    layer.fSetFrameCtrl(0x12);
    layer.fSetDoubleFrameMark(false);
    std::atomic<std::size_t> packages{0};
    layer.fSetPackageNotify([&](void*, std::uint32_t bits) {
        std::uint8_t out[16];
        if (bits & EV_RXCHAR)
            while (layer.ReadPackage(out, sizeof out) != 0)
                packages.fetch_add(1);
    });
    port->Open();
    layer.fSetActive(true);

    const char* text = "+0012.3456g";
    const std::vector<std::uint8_t> frame = frameOf({text, text + 11});
    const double seconds = streamSeconds();
    const auto perByte = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / 960));
    std::size_t framesSent = 0;
    ThreadFigures before;
    ThreadFigures after;
    for (auto _ : state) {
        before = eventThreadFigures();
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(seconds));
        auto next = start;
        while (next < end) {
            for (const std::uint8_t b : frame) {
                std::this_thread::sleep_until(next);
                if (write(line.master, &b, 1) != 1) {
                    state.SkipWithError("write to the line failed");
                    return;
                }
                next += perByte;
            }
            ++framesSent;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        after = eventThreadFigures();
    }
    port->Close();
    layer.fSetActive(false);

    const double cpu =
        after.userSeconds + after.systemSeconds - before.userSeconds - before.systemSeconds;
    state.counters["gather"] = gather ? 1 : 0;
    state.counters["cpu%"] = 100 * cpu / seconds;
    state.counters["wakeups/s"] =
        double(after.voluntarySwitches - before.voluntarySwitches) / seconds;
    state.counters["wakeups/frame"] =
        double(after.voluntarySwitches - before.voluntarySwitches) / double(framesSent);
    if (packages.load() != framesSent)
        state.SkipWithError("packages lost");
}
BENCHMARK(BM_StreamOverPty)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 2})
    ->Args({0, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
