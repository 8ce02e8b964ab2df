// Printing the window: the rectangle on the page, and real prints to a PDF file rendered back to
// pixels with pdftoppm, through the printer object the print dialog sets up.
#include "form_fixture.h"

#include "print_geometry.h"

#include "../full_disk.h"

#include <QImage>
#include <QPrinter>
#include <QProcess>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <ostream>

namespace {

struct GeometryCase {
    int DpiX;
    int DpiY;
    TRect Expected;
};

void PrintTo(const GeometryCase& c, std::ostream* os) {
    *os << c.DpiX << "x" << c.DpiY << " dpi";
}

class PrintGeometry : public testing::TestWithParam<GeometryCase> {};

TEST_P(PrintGeometry, TwoCentimetresInAndTheImageAt96PixelsPerInch) {
    const GeometryCase& c = GetParam();
    EXPECT_EQ(printRect(356, 425, c.DpiX, c.DpiY), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Table, PrintGeometry,
                         testing::Values(GeometryCase{300, 300, {236, 236, 236 + 1112, 236 + 1328}},
                                         GeometryCase{600, 600, {472, 472, 472 + 2225, 472 + 2656}},
                                         GeometryCase{600, 300, {472, 236, 472 + 2225, 236 + 1328}},
                                         // One dot short of an exact 2 cm at multiples of 127 dpi.
                                         GeometryCase{
                                             254, 254, {199, 199, 199 + 941, 199 + 1124}}));

// Mean difference per colour channel over Region of two pictures of the window.
double difference(const QImage& A, const QImage& B, const QRect& Region) {
    const QImage a = A.convertToFormat(QImage::Format_RGB32);
    const QImage b = B.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = Region.top(); y <= Region.bottom(); ++y)
        for (int x = Region.left(); x <= Region.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * Region.width() * Region.height());
}

// The smallest rectangle holding every pixel that is not paper white.
QRect inkBounds(const QImage& Page) {
    QRect bounds;
    for (int y = 0; y < Page.height(); ++y)
        for (int x = 0; x < Page.width(); ++x) {
            const QRgb p = Page.pixel(x, y);
            if (qRed(p) < 250 || qGreen(p) < 250 || qBlue(p) < 250)
                bounds |= QRect(x, y, 1, 1);
        }
    return bounds;
}

constexpr int Dpi = 300;

class PrintTest : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        writeCfg(portsSection());
        start();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
        ASSERT_TRUE(form->Button9.Enabled());
        // What the print dialog leaves behind when the operator prints to a PDF file.
        QPrinter& printer = Printer()->device();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setResolution(Dpi);
        printer.setOutputFileName(QString::fromStdString(pdfPath()));
        TPrintDialog::setTestHook([this] {
            ++dialogs;
            // The dialog comes first: nothing has changed yet.
            EXPECT_EQ(edit3Shows, 0);
            return confirm;
        });
        form->Edit3.Widget()->installEventFilter(&showCounter);
    }
    void TearDown() override {
        TPrintDialog::setTestHook(nullptr);
        FormTest::TearDown();
    }

    std::string pdfPath() const { return dir.path("page.pdf"); }

    // 打印, as the operator clicks it.
    void clickPrint() { QTest::mouseClick(form->Button9.Widget(), Qt::LeftButton); }

    // The printed page at the printer's resolution.
    QImage renderedPage() {
        QProcess pdftoppm;
        pdftoppm.start("pdftoppm", {"-r", QString::number(Dpi), "-png", "-singlefile",
                                    QString::fromStdString(pdfPath()),
                                    QString::fromStdString(dir.path("page"))});
        if (!pdftoppm.waitForStarted()) {
            ADD_FAILURE() << "pdftoppm cannot be run (Debian poppler-utils; ./dev setup installs "
                             "it): "
                          << pdftoppm.errorString().toStdString();
            return {};
        }
        pdftoppm.waitForFinished(-1);
        EXPECT_EQ(pdftoppm.exitCode(), 0) << pdftoppm.readAllStandardError().toStdString();
        QImage page(QString::fromStdString(dir.path("page.png")));
        EXPECT_FALSE(page.isNull()) << "no page rendered";
        return page;
    }

    // The window's picture found on the printed page, brought back to window pixels; checks that
    // it lies 2 cm in from the printable area's corner and covers 356 by 425 pixels at 96 dpi.
    QImage printedPicture() {
        const QImage page = renderedPage();
        if (page.isNull())
            return {};
        const QPoint corner = Printer()->device().pageLayout().paintRectPixels(Dpi).topLeft();
        const TRect expected = printRect(356, 425, Dpi, Dpi);
        const QRect found = inkBounds(page);
        EXPECT_NEAR(found.left(), corner.x() + expected.Left, 2);
        EXPECT_NEAR(found.top(), corner.y() + expected.Top, 2);
        EXPECT_NEAR(found.right() + 1, corner.x() + expected.Right, 2);
        EXPECT_NEAR(found.bottom() + 1, corner.y() + expected.Bottom, 2);
        // Each window pixel covers about three dots each way: its colour is read at its centre.
        QImage picture(356, 425, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(
                    x, y,
                    page.pixel(found.left() + static_cast<int>((x + 0.5) * found.width() / 356),
                               found.top() + static_cast<int>((y + 0.5) * found.height() / 425)));
        return picture;
    }

    // Tells which of two pictures of the window the printout shows within Region.
    void expectPrintedLike(const QImage& Printed, const QImage& Shown, const QImage& NotShown,
                           const QRect& Region) {
        ASSERT_FALSE(Printed.isNull());
        const double toShown = difference(Printed, Shown, Region);
        const double toNotShown = difference(Printed, NotShown, Region);
        EXPECT_LT(toShown * 2, toNotShown)
            << "like the expected picture by " << toShown << ", like the other by " << toNotShown;
    }

    class ShowCounter : public QObject {
    public:
        explicit ShowCounter(int& Count) : count(Count) {}
        bool eventFilter(QObject*, QEvent* Event) override {
            if (Event->type() == QEvent::Show)
                ++count;
            return false;
        }

    private:
        int& count;
    };

    bool confirm = true;
    int dialogs = 0;
    int edit3Shows = 0;
    ShowCounter showCounter{edit3Shows};
};

TEST_F(PrintTest, ThePlainBoxLiesInFrontOfThePortBoxsText) {
    const auto bounds = [](const TControl& c) {
        return QRect(c.Left(), c.Top(), c.Width(), c.Height());
    };
    EXPECT_EQ(bounds(form->ComboBox1), QRect(19, 196, 85, 27));
    EXPECT_EQ(bounds(form->Edit3), QRect(19, 196, 66, 27));
    EXPECT_EQ(form->Edit3.Font().PixelSize, form->ComboBox1.Font().PixelSize);
    form->Edit3.SetVisible(true);
    EXPECT_EQ(form->Widget()->childAt(QPoint(50, 209)), form->Edit3.Widget());
    form->Edit3.SetVisible(false);
}

TEST_F(PrintTest, ThePagesPictureShowsThePortNameInAPlainBox) {
    // Once a port is picked the port box is a pick list, which looks unlike a text box.
    pickPort(0);
    ASSERT_EQ(form->ComboBox1.Style(), csDropDownList);
    clickPrint();
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(edit3Shows, 1);
    EXPECT_FALSE(form->Edit3.Visible());
    EXPECT_EQ(form->Edit3.Text(), form->ComboBox1.Text());
    EXPECT_FALSE(Printer()->Printing());
    const QImage printed = printedPicture();

    // The window as it is now, and as it is with the plain box over the port box.
    const QImage withComboBox = form->GetFormImage();
    form->Edit3.SetVisible(true);
    const QImage withPlainBox = form->GetFormImage();
    form->Edit3.SetVisible(false);
    const QRect plainBox(19, 196, 66, 27);
    expectPrintedLike(printed, withPlainBox, withComboBox, plainBox);
    // Elsewhere the printout is the window itself.
    EXPECT_LT(difference(printed, withComboBox, QRect(0, 0, 356, 190)), 12);
}

TEST_F(PrintTest, WhileTheTitleIsEditedTheEditBoxIsPrintedInItsPlace) {
    form->Label1Click();
    clickPrint();
    EXPECT_TRUE(boxes.empty());
    const QImage printed = printedPicture();
    const QImage editing = form->GetFormImage();
    form->Edit4DblClick();
    const QImage showing = form->GetFormImage();
    expectPrintedLike(printed, editing, showing, QRect(0, 8, 353, 33));
}

TEST_F(PrintTest, ACancelledDialogChangesNothing) {
    confirm = false;
    clickPrint();
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(edit3Shows, 0);
    EXPECT_EQ(form->Edit3.Text(), "");
    EXPECT_FALSE(std::filesystem::exists(pdfPath()));
    EXPECT_FALSE(Printer()->Printing());
    EXPECT_TRUE(boxes.empty());
}

// A disk that fills up during the job: the operator is told, no unreadable file stays, and the
// next print is whole.
TEST_F(PrintTest, AFullDiskIsReportedAndTheNextPrintIsWhole) {
    const FullDisk disk(8192);
    if (!disk.Ready())
        GTEST_SKIP() << "no full disk to print to: " << disk.Why();
    const std::string cutShort = disk.path("page.pdf");
    Printer()->device().setOutputFileName(QString::fromStdString(cutShort));
    clickPrint();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Kind, TMessageKind::Error);
    EXPECT_EQ(boxes[0].Text, "Cannot write the PDF file " + cutShort + ".");
    EXPECT_FALSE(std::filesystem::exists(cutShort));
    EXPECT_FALSE(Printer()->Printing());

    boxes.clear();
    edit3Shows = 0;
    Printer()->device().setOutputFileName(QString::fromStdString(pdfPath()));
    clickPrint();
    EXPECT_TRUE(boxes.empty());
    const QImage printed = printedPicture();
    ASSERT_FALSE(printed.isNull());
    EXPECT_LT(difference(printed, form->GetFormImage(), QRect(0, 0, 356, 190)), 12);
}

struct FailureCase {
    const char* Name;
    void (*Arrange)(const std::string& Dir, const std::string& Pdf);
    const char* ErrorBox;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.Name;
}

class PrintFailure : public PrintTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(PrintFailure, IsReportedAndLeavesTheWindowAsItWas) {
    const FailureCase& c = GetParam();
    c.Arrange(dir.path(), pdfPath());
    const bool jobBefore = Printer()->Printing();
    clickPrint();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Kind, TMessageKind::Error);
    EXPECT_EQ(boxes[0].Text.rfind(c.ErrorBox, 0), 0u) << boxes[0].Text;
    EXPECT_EQ(edit3Shows, 1);
    EXPECT_FALSE(form->Edit3.Visible());
    // No job of its own was left running.
    EXPECT_EQ(Printer()->Printing(), jobBefore);
    if (jobBefore)
        Printer()->EndDoc();
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrintFailure,
    testing::Values(FailureCase{"NoPrinter",
                                [](const std::string&, const std::string&) {
                                    Printer()->device().setOutputFileName(QString());
                                },
                                "Printer selected is not valid."},
                    FailureCase{"UnwritableFile",
                                [](const std::string& Dir, const std::string&) {
                                    Printer()->device().setOutputFileName(
                                        QString::fromStdString(Dir + "/no-such-folder/page.pdf"));
                                },
                                "Cannot write the PDF file "},
                    FailureCase{
                        "JobAlreadyRunning",
                        [](const std::string&, const std::string&) { Printer()->BeginDoc(); },
                        "Printing in progress."}),
    [](const testing::TestParamInfo<FailureCase>& Info) { return Info.param.Name; });

} // namespace
