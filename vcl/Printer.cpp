#include "Printer.h"

#include "QtText.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPrinter>

namespace {

TPrinter*& theOne() {
    static TPrinter* printer = nullptr;
    return printer;
}

} // namespace

TPrinter::TPrinter() : printer(std::make_unique<QPrinter>(QPrinter::HighResolution)) {}

TPrinter::~TPrinter() = default;

void TPrinter::BeginDoc() {
    if (painter)
        throw EPrinter("Printing in progress");
    // Without a printer Qt falls back to PDF output with no file; a job begun so fails and
    // leaves the printer object stuck as busy for good, so it is never begun.
    const bool pdf = printer->outputFormat() == QPrinter::PdfFormat;
    if (pdf && printer->outputFileName().isEmpty())
        throw EPrinter("Printer selected is not valid");
    printer->setDocName(QString());
    auto started = std::make_unique<QPainter>();
    if (!started->begin(printer.get())) {
        if (pdf)
            throw EPrinter("Cannot write the PDF file " + fromQt(printer->outputFileName()));
        throw EPrinter("Printer selected is not valid");
    }
    // Qt would store the picture as JPEG, blurring the digits and the text around them.
    started->setRenderHint(QPainter::LosslessImageRendering);
    painter = std::move(started);
}

void TPrinter::EndDoc() {
    if (!painter)
        return;
    const bool handedOver = painter->end();
    painter.reset();
    if (!handedOver)
        throw EPrinter("The page could not be printed");
}

int TPrinter::PixelsPerInchX() const {
    return printer->logicalDpiX();
}

int TPrinter::PixelsPerInchY() const {
    return printer->logicalDpiY();
}

void TPrinter::StretchDraw(const TRect& Rect, const QImage& Image) {
    if (!painter)
        throw EPrinter("Printer is not currently printing");
    painter->drawImage(QRect(Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top),
                       Image);
}

TPrinter* Printer() {
    if (!theOne()) {
        theOne() = new TPrinter;
        // Released with the application, while the print system is still there.
        qAddPostRoutine([] {
            delete theOne();
            theOne() = nullptr;
        });
    }
    return theOne();
}
