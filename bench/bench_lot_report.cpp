// A lot of 10,000 captures: the time its report takes to paint into a PDF, and the time a past
// lot's window takes to open over it, on the offscreen platform. Prints its figures.
#include "Vcl.h"
#include "lot_report.h"
#include "lot_store.h"
#include "lot_window.h"

#include <QCoreApplication>
#include <QPrinter>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int Captures = 10'000;

double secondsSince(std::chrono::steady_clock::time_point Start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TApplication app(argc, argv);
    QTemporaryDir dir;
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
    const LotFormCheck check = validate(form);
    const auto id = store->openLot(*check.settings, "bench", "localhost",
                                   std::chrono::system_clock::now(), why);
    const auto startFill = std::chrono::steady_clock::now();
    for (int i = 0; i < Captures; ++i) {
        LotCapture capture;
        capture.time = std::chrono::system_clock::now();
        capture.gross = *DecimalQuantity::fromUnits(4950 + (i * 37) % 120, 1);
        capture.net = capture.gross;
        capture.raw = "+0" + capture.gross.text() + "g";
        if (!store->addCapture(*id, capture, why)) {
            std::fprintf(stderr, "bench_lot_report: %s\n", why.c_str());
            return 1;
        }
    }
    std::printf("adding %d captures, each committed: %.2f s\n", Captures, secondsSince(startFill));

    const auto startOpen = std::chrono::steady_clock::now();
    {
        LotWindow window(store, *id, {});
        window.show();
        QCoreApplication::processEvents();
        std::printf("a lot of %d captures opens in its window: %.3f s (target 0.5 s)\n", Captures,
                    secondsSince(startOpen));
    }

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
