// What a reading costs a window thread at the least, on this machine: a bare thread woken from
// another, the toolkit's event loop woken by a posted event with nothing to do, and a caption
// change of the weight label (seven-segment face, on its sunken panel) with its repaint; each at
// a balance's pace of 74 readings a second, on an Xvfb of its own. Then the caption change alone,
// back to back, for its CPU time without the wake-up. Prints, for the thread that does the work,
// CPU % of one core and wake-ups (voluntary context switches) per second: the floor under what
// the real program can reach per reading.
//
// usage: bench_paint_floor [--seconds=N]; PAINT_FLOOR_SECONDS sets the default (15).
#include "Application.h"
#include "Controls.h"
#include "Form.h"
#include "Label.h"
#include "Panel.h"
#include "proc_figures.h"
#include "xvfb_server.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double ReadingsPerSecond = 960.0 / 13; // 13-byte frames on a full 9600 bit/s line

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

long wakeUps(pid_t tid) {
    const auto all = threadFigures();
    const auto t = all.find(tid);
    return t == all.end() ? 0 : t->second.voluntarySwitches;
}

// CPU and wake-ups of one thread over a stretch, taken on that thread.
struct Stretch {
    pid_t tid = gettid();
    Clock::time_point at = Clock::now();
    double cpu = threadCpuSeconds();
    long woke = wakeUps(tid);

    void report(const char* what, long readings) const {
        const double seconds = std::chrono::duration<double>(Clock::now() - at).count();
        const double used = threadCpuSeconds() - cpu;
        std::printf("%-34s %8.2f %12.1f %12.1f\n", what, 100 * used / seconds,
                    double(wakeUps(tid) - woke) / seconds,
                    readings > 0 ? 1e6 * used / double(readings) : 0.0);
        std::fflush(stdout);
    }
};

// Calls Tick at the readings' pace from a thread of its own until stopped.
class Pacer {
public:
    explicit Pacer(std::function<void(long)> Tick)
        : thread([this, Tick = std::move(Tick)] {
              const auto start = Clock::now();
              const auto period = std::chrono::duration<double>(1 / ReadingsPerSecond);
              for (long i = 0; !stop; ++i) {
                  std::this_thread::sleep_until(
                      start + std::chrono::duration_cast<Clock::duration>(period * double(i)));
                  if (!stop)
                      Tick(i);
              }
          }) {}
    ~Pacer() {
        stop = true;
        thread.join();
    }

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

void bareWake(double seconds) {
    const int wake = eventfd(0, EFD_CLOEXEC);
    std::atomic<long> seen{0};
    std::thread receiver([&] {
        const Stretch s;
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            pollfd p{wake, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                eventfd_t v;
                eventfd_read(wake, &v);
                ++seen;
            }
        }
        s.report("bare thread wake-up", seen);
    });
    {
        Pacer pacer([&](long) { eventfd_write(wake, 1); });
        receiver.join();
    }
    close(wake);
}

// Runs the event loop for Seconds while the pacer posts Work to it.
void postedWork(const char* what, double seconds, const std::function<void(long)>& Work) {
    std::atomic<long> done{0};
    const Stretch s;
    {
        Pacer pacer([&](long i) {
            QMetaObject::invokeMethod(
                qApp,
                [&, i] {
                    Work(i);
                    ++done;
                },
                Qt::QueuedConnection);
        });
        QEventLoop loop;
        QTimer::singleShot(std::chrono::milliseconds(long(seconds * 1000)), &loop,
                           &QEventLoop::quit);
        loop.exec();
    }
    s.report(what, done);
    QCoreApplication::processEvents();
}

std::string weightText(long i) {
    char text[16];
    std::snprintf(text, sizeof text, "+%04ld.%04ldg", i / 10000 % 10000, i % 10000);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 15;
    if (const char* s = std::getenv("PAINT_FLOOR_SECONDS"))
        seconds = std::atof(s);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::atof(argv[i] + 10);
    seconds = std::max(seconds, 1.0);

    XServer x;
    if (x.display.empty()) {
        std::printf("bench_paint_floor: no Xvfb could be started; skipped\n");
        return 0;
    }
    setenv("DISPLAY", x.display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    std::printf("X server %s, %.0f readings a second, %.0f s each\n", x.display.c_str(),
                ReadingsPerSecond, seconds);
    std::printf("%-34s %8s %12s %12s\n", "", "cpu %", "wake-ups/s", "cpu us/each");

    bareWake(seconds);

    TApplication app(argc, argv);
    TForm form;
    form.SetClientSize(356, 425);
    TPanel panel(&form);
    panel.SetBevelOuter(bvLowered);
    panel.SetBounds(8, 46, 340, 92);
    TLabel weight(&panel);
    weight.SetFont(TFont{"LedNumber", 48, clBlue, false});
    weight.SetAlignment(taCenter);
    weight.SetBounds(0, 0, 340, 92);
    weight.SetCaption("0.00g");
    form.Show();
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    postedWork("posted event, nothing to do", seconds, [](long) {});
    postedWork("posted event, caption changed", seconds,
               [&](long i) { weight.SetCaption(weightText(i)); });

    // The same caption changes back to back: each one painted and sent to the server before the
    // next, so what is left is the paint's own CPU.
    const long changes = long(seconds * ReadingsPerSecond);
    const Stretch s;
    for (long i = 0; i < changes; ++i) {
        weight.SetCaption(weightText(i + 1000000));
        QCoreApplication::processEvents();
    }
    s.report("caption changed, back to back", changes);

    // The caption change alone, long enough for a steady figure under load: its paint is left
    // for the end.
    const long alone = 200000;
    const Stretch t;
    for (long i = 0; i < alone; ++i)
        weight.SetCaption(weightText(i + 2000000));
    t.report("caption change, paint left out", alone);
    QCoreApplication::processEvents();
    return 0;
}
