// Printing through a real CUPS server: the quality passport, a report from
// the report viewer and a page job go to a PDF queue and read back with
// pdftotext; the receipt printer's queue gets the passport's page and the
// paper cut as raw bytes, as the printer on its port receives them.
#include "QRX.h"
#undef TEST
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/print/rawprint.h"
#include "platform/sys/cp1251.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"
#include "hardware/common.h"
#include "tests/shell/cups_station.h"
#include "tests/shell/file_bytes.h"
#include "tests/shell/shell_process.h"

namespace fs = std::filesystem;

namespace {

std::string U(const std::string& s) { return cp1251::ToUtf8(s); }

const char kPdfDriver[] = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";
const std::string kCut("\x0A\x0A\x1D\x56\x00", 5);

// The text of a PDF as pdftotext reads it (UTF-8), empty when it cannot.
std::string PdfText(const fs::path& pdf) {
    const fs::path txt = fs::path(pdf).replace_extension(".txt");
    const std::string cmd = "pdftotext -layout " + cupstest::Quote(pdf.string()) + " " + cupstest::Quote(txt.string());
    if (std::system(cmd.c_str()) != 0) return std::string();
    return cupstest::ReadFile(txt);
}

class CupsPrinting : public ::testing::Test {
protected:
    void SetUp() override {
        if (!cupstest::Executable("/usr/sbin/cupsd") || !cupstest::Executable("/usr/sbin/lpadmin"))
            GTEST_SKIP() << "cupsd is not installed (scripts/setup installs cups)";
        if (!fs::exists(kPdfDriver)) GTEST_SKIP() << "no PDF printer driver (cups-filters)";
        ASSERT_TRUE(server_.Start()) << server_.why();
        ASSERT_TRUE(server_.AddQueue("PDF", "file://" + server_.Out("queue.pdf").string(), kPdfDriver))
            << server_.why();
        ASSERT_GT(receipt_.port(), 0);
        ASSERT_TRUE(server_.AddQueue("RECEIPT", "socket://127.0.0.1:" + std::to_string(receipt_.port())))
            << server_.why();
        ASSERT_GT(ShellMainPanel(), 0) << GetUILastErrorText();
        // The printer dialog is answered "Печать" on the printer chosen; any
        // other popup is kept and closed.
        UiSetPopupHook([this](const UiPopupRequest& r, UiPopupAnswer& a) {
            shown_.push_back(r);
            a.result = r.kind == UI_POPUP_PRINT_DIALOG ? 1 : 0;
        });
        SetPrintOutputFile("");
        SetPrintAttribute(ATTR_PRINTER_NAME, "PDF");
        PosPrinterName[0] = '\0';
        PassportTemplateText = static_cast<char*>(MemAlloc(MEM_HERE, 128));
        std::strcpy(PassportTemplateText, "ПАСПОРТ <OK_NAME>\nИтог: <RESULT>\n");
        SetStdTemplateParam(TP_OK_NAME, "Жгут-7");
        SetStdTemplateParam(TP_OK_SERNUM, "");
        std::snprintf(POSPRINT_MSG_ALLNORM, sizeof POSPRINT_MSG_ALLNORM, "%s", "ГОДЕН");
        std::snprintf(POSPRINT_MSG_NOTNORM, sizeof POSPRINT_MSG_NOTNORM, "%s", "НЕ ГОДЕН");
    }
    void TearDown() override {
        UiSetPopupHook(nullptr);
        MemFree(PassportTemplateText);
        PassportTemplateText = nullptr;
        PosPrinterName[0] = '\0';
        SetPrintAttribute(ATTR_PRINTER_NAME, "");
    }
    // What the PDF queue printed last, as text.
    std::string Printed() {
        EXPECT_TRUE(server_.AllJobsDone()) << server_.Log();
        std::string text = PdfText(server_.Out("queue.pdf"));
        EXPECT_FALSE(text.empty()) << server_.Log();
        return text;
    }
    // The printer dialogs shown.
    size_t Dialogs() const {
        size_t n = 0;
        for (const UiPopupRequest& r : shown_) n += r.kind == UI_POPUP_PRINT_DIALOG ? 1 : 0;
        return n;
    }
    cupstest::Server server_;
    cupstest::ReceiptPrinter receipt_;
    std::vector<UiPopupRequest> shown_;
};

TEST_F(CupsPrinting, ProtocolsAndPagesReachThePdfQueue) {
    // the quality passport on the station's printer
    WriteQualityPassport(0, 1, 0);
    std::string paper = Printed();
    EXPECT_NE(paper.find(U("ПАСПОРТ Жгут-7")), std::string::npos) << paper;
    EXPECT_NE(paper.find(U("Итог: ГОДЕН")), std::string::npos) << paper;

    // a report shown in the report viewer, printed with its "Печать"
    const fs::path report = server_.Out("run.txt");
    WriteBytes(report, "ИТОГИ ПРОВЕРКИ ЖГУТА\r\nЦепь X1:1 - X2:5   0,12 Ом   НОРМА\r\n");
    ASSERT_EQ(LoadReportViewerPanels(), 0);
    std::snprintf(SummaryLogPath, sizeof SummaryLogPath, "%s", report.string().c_str());
    ViewLogFile(0);
    ilogpPrint(ReportViewerPanel, ILOGP_PRINT, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(ReportViewerPrinted, 1);
    paper = Printed();
    EXPECT_NE(paper.find(U("ИТОГИ ПРОВЕРКИ ЖГУТА")), std::string::npos) << paper;
    EXPECT_NE(paper.find(U("Цепь X1:1 - X2:5   0,12 Ом   НОРМА")), std::string::npos) << paper;
    HidePanel(ReportViewerPanel);
    SummaryLogPath[0] = '\0';

    // a page drawn with text, the printer chosen in its dialog
    const size_t dialogs = Dialogs();
    const int job = PrintDocBegin("Страница");
    ASSERT_GT(job, 0) << GetUILastErrorText();
    PrintText(job, 100, 100, "Лист 1: сопротивления цепей", VAL_PRINT_LEFT);
    PrintLine(job, 100, 200, 2000, 200);
    ASSERT_EQ(PrintDocEnd(job), 0);
    EXPECT_EQ(Dialogs(), dialogs + 1);
    paper = Printed();
    EXPECT_NE(paper.find(U("Лист 1: сопротивления цепей")), std::string::npos) << paper;
}

TEST_F(CupsPrinting, TheReceiptPrinterGetsThePageAndTheCutByteForByte) {
    // the passport on the receipt printer: its page, then the feed and cut as a raw job
    std::snprintf(PosPrinterName, sizeof PosPrinterName, "%s", "RECEIPT");
    WriteQualityPassport(1, 1, 0);
    ASSERT_TRUE(server_.AllJobsDone()) << server_.Log();
    std::vector<std::string> jobs = receipt_.Jobs();
    ASSERT_EQ(jobs.size(), 2u) << server_.Log();
    EXPECT_EQ(jobs[0].compare(0, 5, "%PDF-"), 0) << "the page reaches the printer as it left the program";
    WriteBytes(server_.Out("receipt.pdf"), jobs[0]);
    const std::string page = PdfText(server_.Out("receipt.pdf"));
    EXPECT_NE(page.find(U("ПАСПОРТ Жгут-7")), std::string::npos) << page;
    EXPECT_NE(page.find(U("Итог: НЕ ГОДЕН")), std::string::npos) << page;
    EXPECT_EQ(jobs[1], kCut);
    char printer[512] = "";
    GetPrintAttribute(ATTR_PRINTER_NAME, printer);
    EXPECT_STREQ(printer, "PDF") << "the printer chosen before is chosen again";

    // every byte value passes the raw queue unchanged, and in order
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    ASSERT_EQ(RawPrintJob("RECEIPT", "байты", all.data(), all.size()), 0);
    ASSERT_TRUE(server_.AllJobsDone()) << server_.Log();
    jobs = receipt_.Jobs();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[2], all);
    // a queue the server does not have takes no job
    EXPECT_EQ(RawPrintJob("NO_SUCH_QUEUE", "", kCut.data(), kCut.size()), -1);
}

}  // namespace
