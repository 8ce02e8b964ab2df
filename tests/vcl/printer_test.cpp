// The printer object on Qt's PDF output, the way the print dialog leaves it when the operator
// prints to a file.
#include "Printer.h"

#include "../full_disk.h"

#include <QFile>
#include <QImage>
#include <QPrinter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class PrinterObject : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        device().setOutputFormat(QPrinter::PdfFormat);
        device().setResolution(300);
        device().setOutputFileName(pdf);
    }
    static QPrinter& device() { return Printer()->device(); }
    static QByteArray contents(const QString& Path) {
        QFile file(Path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QByteArray head(const QString& Path) { return contents(Path).left(5); }

    QTemporaryDir dir;
    QString pdf = dir.filePath("page.pdf");
};

// Fine detail in many colours, the kind Qt would rather store as JPEG; it compresses poorly.
QImage detailedPicture() {
    QImage image(356, 425, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 5 % 256, (x ^ y) % 256));
    return image;
}

TEST_F(PrinterObject, OneJobAtATimeAtThePrintersResolution) {
    TPrinter* printer = Printer();
    printer->BeginDoc();
    EXPECT_TRUE(printer->Printing());
    EXPECT_THROW(printer->BeginDoc(), EPrinter);
    EXPECT_EQ(printer->PixelsPerInchX(), 300);
    EXPECT_EQ(printer->PixelsPerInchY(), 300);
    printer->StretchDraw({236, 236, 1348, 1564}, detailedPicture());
    printer->EndDoc();
    EXPECT_FALSE(printer->Printing());
    EXPECT_EQ(head(pdf), "%PDF-");
    // Kept as drawn: no JPEG.
    EXPECT_FALSE(contents(pdf).contains("/DCTDecode"));
}

TEST_F(PrinterObject, DrawingOutsideAJobIsAnError) {
    EXPECT_THROW(Printer()->StretchDraw({0, 0, 10, 10}, QImage(1, 1, QImage::Format_RGB32)),
                 EPrinter);
}

// Qt leaves a printer whose job could not begin stuck as busy when it had no file to write:
// later settings would be refused and every later print would fail.
TEST_F(PrinterObject, APrinterThatCannotStartLeavesNoJobAndTheNextPrintWorks) {
    TPrinter* printer = Printer();
    device().setOutputFileName(QString());
    EXPECT_THROW(printer->BeginDoc(), EPrinter);
    EXPECT_FALSE(printer->Printing());

    const QString unwritable = dir.filePath("no-such-folder/page.pdf");
    device().setOutputFileName(unwritable);
    try {
        printer->BeginDoc();
        ADD_FAILURE() << "a PDF file that cannot be written began a job";
    } catch (const EPrinter& e) {
        EXPECT_NE(std::string(e.what()).find(unwritable.toStdString()), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(printer->Printing());

    device().setOutputFileName(pdf);
    ASSERT_EQ(device().outputFileName(), pdf);
    printer->BeginDoc();
    printer->EndDoc();
    EXPECT_EQ(head(pdf), "%PDF-");
}

// The header fits, the picture does not: Qt's writer drops the rest without a word and, left as
// it was, would write nothing at all for every later job.
TEST_F(PrinterObject, APdfCutShortByAFullDiskIsAFailureAndTheNextJobIsWhole) {
    const FullDisk disk(8192);
    if (!disk.Ready())
        GTEST_SKIP() << "no full disk to print to: " << disk.Why();
    const QString cutShort = QString::fromStdString(disk.path("page.pdf"));
    device().setOutputFileName(cutShort);
    TPrinter* printer = Printer();
    printer->BeginDoc();
    printer->StretchDraw({236, 236, 1348, 1564}, detailedPicture());
    try {
        printer->EndDoc();
        ADD_FAILURE() << "a PDF cut short was reported as printed";
    } catch (const EPrinter& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write the PDF file " + cutShort.toStdString());
    }
    EXPECT_FALSE(printer->Printing());
    EXPECT_FALSE(QFile::exists(cutShort)) << "an unreadable PDF was left behind";

    for (int job = 0; job < 2; ++job) {
        SCOPED_TRACE(job);
        device().setOutputFileName(pdf);
        printer->BeginDoc();
        printer->StretchDraw({236, 236, 1348, 1564}, detailedPicture());
        printer->EndDoc();
        const QByteArray whole = contents(pdf);
        EXPECT_TRUE(whole.startsWith("%PDF-"));
        EXPECT_TRUE(whole.right(32).contains("%%EOF"));
        EXPECT_GT(whole.size(), 100000);
        QFile::remove(pdf);
    }
}

} // namespace
