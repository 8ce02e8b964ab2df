// The printer object on Qt's PDF output, the way the print dialog leaves it when the operator
// prints to a file.
#include "Printer.h"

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

TEST_F(PrinterObject, OneJobAtATimeAtThePrintersResolution) {
    TPrinter* printer = Printer();
    printer->BeginDoc();
    EXPECT_TRUE(printer->Printing());
    EXPECT_THROW(printer->BeginDoc(), EPrinter);
    EXPECT_EQ(printer->PixelsPerInchX(), 300);
    EXPECT_EQ(printer->PixelsPerInchY(), 300);
    // Fine detail in many colours, the kind Qt would rather store as JPEG.
    QImage image(356, 425, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 5 % 256, (x ^ y) % 256));
    printer->StretchDraw({236, 236, 1348, 1564}, image);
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

} // namespace
