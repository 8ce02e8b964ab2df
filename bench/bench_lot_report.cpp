// The lot window's costs on the offscreen platform: the window thread's CPU per capture, from the
// reply to the committed row shown, over 1,000 captures; and for a lot of 10,000 captures the
// time a past lot's window takes to open and its report to paint into a PDF. Prints its figures.
#include "Vcl.h"
#include "lot_report.h"
#include "lot_setup_form.h"
#include "lot_store.h"
#include "lot_window.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPrinter>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

constexpr int Captures = 10'000;

constexpr int TimedCaptures = 1'000;

// Returns the calling thread's CPU time in microseconds (tv_sec × 1e6 + tv_nsec / 1e3), so the
// difference of two calls counts only this thread's work and none of the other processes on the
// machine.
double threadCpuMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// "记入" and the reply, as the operator and the balance give them, timed on the window's thread.
void timeCaptures(const std::string& Folder) {
    // The setup form's fields are filled only after show() and start(), as an operator would fill
    // them; if startLot() refuses the form, no figure is printed and the lot file's figures follow
    // regardless.
    LotWindow window(Folder, {});
    window.show();
    window.start();
    window.setupForm()->product->setText(QStringLiteral("大米"));
    window.setupForm()->nominal->setText(QStringLiteral("500"));
    window.setupForm()->lotSize->setText(QStringLiteral("5000"));
    if (!window.startLot()) {
        std::fprintf(stderr, "bench_lot_report: no lot started\n");
        return;
    }
    std::vector<double> costs;
    // Each pass presses "记入" with record() before the reply arrives, and only reading() falls
    // inside the timed span; processEvents() runs afterwards so that pending events are handled
    // outside the measure.
    for (int i = 0; i < TimedCaptures; ++i) {
        ShownReading reading;
        reading.time = std::chrono::system_clock::now();
        // The reply cycles through ten weights: i = 7 gives "+0502.0  g", and i = 10 returns to
        // "+0495.0  g".
        reading.raw = "+0" + std::to_string(495 + i % 10) + ".0  g";
        window.record();
        const double before = threadCpuMicroseconds();
        window.reading(reading);
        costs.push_back(threadCpuMicroseconds() - before);
        QCoreApplication::processEvents();
    }
    // Sorted, the median is element size/2 (the 500th of 1,000) and the 90th percentile is element
    // size × 9/10 (the 900th).
    std::sort(costs.begin(), costs.end());
    std::printf("a capture on the window's thread, reply to committed row shown: median %.0f µs, "
                "90th percentile %.0f µs over %d (target 200 µs)\n",
                costs[costs.size() / 2], costs[costs.size() * 9 / 10], TimedCaptures);
}

double secondsSince(std::chrono::steady_clock::time_point Start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

} // namespace

int main(int argc, char** argv) {
    // The last argument 0 keeps a QT_QPA_PLATFORM already set in the environment; only an unset
    // one becomes offscreen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TApplication app(argc, argv);
    QTemporaryDir dir;
    timeCaptures(dir.filePath(QStringLiteral("live")).toStdString());
    const std::string path = dir.filePath(QStringLiteral("lots.db")).toStdString();
    std::string why;
    std::shared_ptr<LotStore> store = LotStore::open(path, why);
    if (!store) {
        std::fprintf(stderr, "bench_lot_report: %s\n", why.c_str());
        return 1;
    }
    LotForm form;
    form.product = "大米";
    form.nominal = "500";
    form.lotSize = "20000";
    // The settings come through validate() from the same strings the setup form takes, and the lot
    // size of 20000 leaves room for the 10,000 captures.
    const LotFormCheck check = validate(form);
    const auto id = store->openLot(*check.settings, "bench", "localhost",
                                   std::chrono::system_clock::now(), why);
    const auto startFill = std::chrono::steady_clock::now();
    for (int i = 0; i < Captures; ++i) {
        LotCapture capture;
        capture.time = std::chrono::system_clock::now();
        // The units spread over 120 values: i = 3 gives 4950 + 111 = 5061 units, and i = 4 gives
        // 4950 + 148 % 120 = 4978.
        capture.gross = *DecimalQuantity::fromUnits(4950 + (i * 37) % 120, 1);
        capture.net = capture.gross;
        capture.raw = "+0" + capture.gross.text() + "g";
        if (!store->addCapture(*id, capture, why)) {
            std::fprintf(stderr, "bench_lot_report: %s\n", why.c_str());
            return 1;
        }
    }
    // The fill's time includes each capture's own commit, since addCapture() is called once per
    // row.
    std::printf("adding %d captures, each committed: %.2f s\n", Captures, secondsSince(startFill));

    // The clock starts before the window is built, so loading the lot's captures and the first
    // processed events both count; the block's end destroys the window before the report is timed.
    const auto startOpen = std::chrono::steady_clock::now();
    {
        LotWindow window(store, *id, {});
        window.show();
        QCoreApplication::processEvents();
        std::printf("a lot of %d captures opens in its window: %.3f s (target 0.5 s)\n", Captures,
                    secondsSince(startOpen));
    }

    // The store is read back and the digest computed before the clock starts, so only
    // renderLotReport() is timed.
    LotReportData data;
    data.lot = *store->lot(*id, why);
    data.captures = *store->captures(*id, why);
    data.capturesDigest = capturesDigest(data.captures);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("report.pdf")));
    const auto startReport = std::chrono::steady_clock::now();
    if (!renderLotReport(printer, data, why)) {
        std::fprintf(stderr, "bench_lot_report: %s\n", why.c_str());
        return 1;
    }
    std::printf("its report painted into a PDF: %.3f s (target 2 s)\n", secondsSince(startReport));
    return 0;
}
