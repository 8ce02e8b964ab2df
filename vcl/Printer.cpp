#include "Printer.h"

#include "QtText.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPrinter>
#include <algorithm>

namespace {

// Qt's PDF writer reports no failed write, but every PDF ends with "%%EOF": a regular file cut
// short lacks it. Anything else (a FIFO, a device) cannot be read back and is taken as written.
bool writtenWhole(const QString& Path) {
    const QFileInfo info(Path);
    if (!info.exists())
        return false;
    if (!info.isFile())
        return true;
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 5)
        return false;
    constexpr qint64 tail = 32;
    file.seek(std::max<qint64>(0, file.size() - tail));
    return file.read(tail).contains("%%EOF");
}

std::unique_ptr<QPrinter> copyOf(const QPrinter& From) {
    auto to = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // The file name first: Qt switches the format by it.
    to->setOutputFileName(From.outputFileName());
    to->setOutputFormat(From.outputFormat());
    if (From.outputFormat() == QPrinter::NativeFormat)
        to->setPrinterName(From.printerName());
    to->setResolution(From.resolution());
    to->setPageLayout(From.pageLayout());
    to->setFullPage(From.fullPage());
    to->setCopyCount(From.copyCount());
    to->setCollateCopies(From.collateCopies());
    to->setColorMode(From.colorMode());
    to->setDuplex(From.duplex());
    to->setPageOrder(From.pageOrder());
    to->setPrintRange(From.printRange());
    to->setFromTo(From.fromPage(), From.toPage());
    to->setPdfVersion(From.pdfVersion());
    to->setCreator(From.creator());
    return to;
}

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
        const QString file = printer->outputFileName();
        renew();
        if (pdf)
            throw EPrinter("Cannot write the PDF file " + fromQt(file));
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
    const bool pdf = printer->outputFormat() == QPrinter::PdfFormat;
    const QString file = printer->outputFileName();
    renew();
    if (!handedOver)
        throw EPrinter("The page could not be printed");
    if (pdf && !writtenWhole(file)) {
        if (QFileInfo(file).isFile())
            QFile::remove(file);
        throw EPrinter("Cannot write the PDF file " + fromQt(file));
    }
}

void TPrinter::renew() {
    printer = copyOf(*printer);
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
