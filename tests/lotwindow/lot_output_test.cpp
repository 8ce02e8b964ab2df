// The lot's report printed to a PDF and read back as text, and its CSV export.
#include "lot_window_fixture.h"

#include "Dialogs.h"
#include "Printer.h"

#include <QPrinter>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Reads the whole file as raw bytes, so the CSV's byte-order mark and CRLF line ends come back
// unchanged; a file that cannot be opened gives an empty string.
std::string readFile(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Runs pdftotext with its text sent to standard output and collects it from the pipe in 4 KiB
// pieces; when the command cannot be started the text is empty and every later search fails.
std::string pdfText(const std::string& Path) {
    const std::string command = "pdftotext -layout '" + Path + "' -";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, got);
        pclose(pipe);
    }
    return text;
}

class LotOutputTest : public LotWindowTest {
protected:
    // The dialog hooks are cleared before the base tear-down resets the window, so no later test
    // has its dialogs answered by this one.
    void TearDown() override {
        TPrintDialog::setTestHook(nullptr);
        TSaveDialog::setTestHook(nullptr);
        LotWindowTest::TearDown();
    }
    // Sends the shared printer's output to a PDF file, lets the print dialog accept without
    // showing, and waits up to a minute for the window to stop being busy.
    void printTo(const std::string& Pdf) {
        QPrinter& printer = Printer()->device();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(Pdf));
        TPrintDialog::setTestHook([] { return true; });
        window->printReport();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window->busy(); }, 60'000));
    }
    // The save dialog answers every proposed name with `Chosen`; an export to "lot" is read back
    // from "lot.csv", so the window adds the extension.
    void exportTo(const std::string& Chosen) {
        TSaveDialog::setTestHook([Chosen](const std::string&) { return Chosen; });
        window->exportCsv();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window->busy(); }, 60'000));
    }
    // Eleven captures of a lot of 10 at 500 g: the third at 484.9 g, a T1 shortfall; the fifth,
    // 504 g, voided with a reason holding a comma and quotes.
    void weighALot() {
        ASSERT_TRUE(startLot("500", "10", "大米, 袋装"));
        for (int i = 0; i < 10; ++i)
            recordAt(i == 2 ? 484.9 : 500.0 + i);
        ASSERT_TRUE(window->voidCapture(4, "掉在地上, \"湿\""));
        recordAt(503.3);
    }
};

TEST_F(LotOutputTest, TheReportReadsBackFromItsPdf) {
    open();
    weighALot();
    ASSERT_TRUE(window->closeLot());
    printTo(dir.path("report.pdf"));
    // The streamed front() is evaluated only when the expectation fails, that is when a message
    // exists.
    EXPECT_TRUE(messages.empty()) << messages.front();
    // pdftotext lays the page out with blanks of its own: compared without any.
    std::string text = pdfText(dir.path("report.pdf"));
    std::erase(text, ' ');
    for (const char* expected :
         {"定量包装检验报告", "大米,袋装", "500", "T：15", "结论：不合格", "484.9", "503.3",
          "作废：掉在地上", "T1不足", "记录SHA-256：", "第1页"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    EXPECT_NE(text.find(capturesDigest(window->captures())), std::string::npos);
}

TEST_F(LotOutputTest, APdfThatCannotBeWrittenIsReported) {
    open();
    weighALot();
    printTo(dir.path("missing-folder") + "/report.pdf");
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages[0].find("报告无法打印"), std::string::npos) << messages[0];
}

TEST_F(LotOutputTest, TheCsvHoldsEveryCaptureAndAsksBeforeReplacing) {
    open();
    weighALot();
    exportTo(dir.path("lot"));
    const std::string csv = readFile(dir.path("lot.csv"));
    // rfind from position 0 can match only at the start, so the file must begin with the mark.
    ASSERT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u) << "UTF-8 with its byte-order mark";
    EXPECT_NE(csv.find("序号,类别,时间,毛重,皮重,净重,单位,区域,作废,作废原因,原始读数\r\n"),
              std::string::npos);
    // The T1 row: net, unit and zone, then empty 作废 and 作废原因 fields before the raw reading.
    EXPECT_NE(csv.find(",484.9,g,T1 不足,,,"), std::string::npos) << csv;
    // The reason is quoted because it holds a comma, and its own quotes are doubled.
    EXPECT_NE(csv.find(",是,\"掉在地上, \"\"湿\"\"\","), std::string::npos) << csv;
    std::size_t rows = 0;
    for (std::size_t at = csv.find("\r\n"); at != std::string::npos; at = csv.find("\r\n", at + 2))
        ++rows;
    EXPECT_EQ(rows, 12u) << "header and eleven captures";

    // Answer 1 declines the overwrite question and the file keeps its contents; answer 0 then lets
    // the export replace it.
    answer = 1;
    std::ofstream(dir.path("kept.csv")) << "precious";
    exportTo(dir.path("kept.csv"));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(readFile(dir.path("kept.csv")), "precious");
    answer = 0;
    exportTo(dir.path("kept.csv"));
    EXPECT_NE(readFile(dir.path("kept.csv")), "precious");
}

} // namespace
