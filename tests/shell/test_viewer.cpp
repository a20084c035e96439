// The report viewer on the rich-text control and the program summary popup.
#include "QRX.h"
#undef TEST
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/common.h"
#include "platform/rtf/richtext.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "shell/Main.h"
#include "tests/shell/file_bytes.h"
#include "tests/shell/shell_process.h"
#include "tests/platform/docx/docx_fixture.h"
#include "steps/StepCommon.h"
#include "test_scratch.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

std::string U(const std::string& s) { return cp1251::ToUtf8(s); }



// The panel as a person sees it, saved for a look; its width in pixels.
int Grab(int panel, const std::string& name) {
    fs::create_directories(Utf8Path(QRX_PNG_DIR));
    int width = 0, height = 0;
    if (UiTestSavePanelImage(panel, (Cp1251Path(QRX_PNG_DIR) + "/" + name).c_str(), &width, &height) != 0)
        return 0;
    return width;
}

int Attr(int panel, int control, int attr) {
    int v = 0;
    GetCtrlAttribute(panel, control, attr, &v);
    return v;
}

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = TestScratchMake(std::string("viewer-") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(dir_.empty());
        ASSERT_GT(ShellMainPanel(), 0) << GetUILastErrorText();
        NewScript();
        ASSERT_EQ(LoadRtfTemplatesFrom(Cp1251Path(QRX_BIN_DIR).c_str()), 1);
        ASSERT_EQ(LoadReportViewerPanels(), 0);
        SummaryLogPath[0] = FullSummaryLogPath[0] = '\0';
        LogFlags = 3;
        LOG_FILES_TXTRTF = 1;
        OpersNoDelLog = 0;
        SummaryLogStartPos = 0;
        Program.path[0] = '\0';
        Program.modified = 0;
        ProgramHistoryCount = 0;
    }
    void TearDown() override {
        HidePanel(ReportViewerPanel);
        popups_.reset();
        for (auto& e : fs::recursive_directory_iterator(dir_))
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    // A file of the test's folder, the program's path.
    std::string P(const std::string& name) const { return SysProgramPath((dir_ / name).string()); }
    bool Visible() const {
        int v = 0;
        GetPanelAttribute(ReportViewerPanel, ATTR_VISIBLE, &v);
        return v != 0;
    }
    std::string Shown() const {
        std::string text;
        RichTextGetText(ReportViewerPanel, ILOGP_LOG, text);
        return text;
    }
    // A fresh answer queue (the old script takes its hook along when it goes).
    void NewScript() {
        popups_.reset();
        popups_ = std::make_unique<UiPopupScript>();
    }
    fs::path dir_;
    std::unique_ptr<UiPopupScript> popups_;
};

}  // namespace

// The run's summary, converted to RTF, in the viewer: its text, the size of
// the view and the geometry of the control, drawn for a look.
TEST_F(ViewerTest, ShowsAConvertedReport) {
    std::string text = "==========================================\n"
                       "    ИТОГИ ПРОВЕРКИ ЖГУТА {ЖГ-12}\n"
                       "Цепь X1:1 - X2:5   0,12 Ом   НОРМА\n"
                       "Цепь X1:2 - X2:6   обрыв     НЕ НОРМА\n"
                       "Изоляция X3:1 > 100 МОм       норма\n";
    WriteBytes(dir_ / "run.txt", text);
    ASSERT_EQ(ConvertLogToRtf(P("run.txt").c_str(), "Korvant", "TEST-6483-VXI", "Жгут", "", nullptr), 0);
    std::snprintf(SummaryLogPath, sizeof SummaryLogPath, "%s", P("run.rtf").c_str());
    ViewLogFile(0);
    ASSERT_TRUE(Visible());
    const int p = ReportViewerPanel;
    std::string shown = Shown();
    EXPECT_NE(shown.find("ИТОГИ ПРОВЕРКИ ЖГУТА {ЖГ-12}"), std::string::npos) << U(shown);
    EXPECT_NE(shown.find("Цепь X1:2 - X2:6   обрыв     НЕ НОРМА"), std::string::npos);
    char title[600] = "";
    GetPanelAttribute(p, ATTR_TITLE, title);
    EXPECT_EQ(std::string(title), P("run.rtf"));
    const int imageWidth = Grab(p, "report_viewer.png");
    // The whole text at 12 x 0.91 points; the view fills the panel above the buttons.
    RichTextSetSelStart(p, ILOGP_LOG, 0);
    RichTextSetSelLength(p, ILOGP_LOG, 2147483647);
    double points = 0;
    RichTextGetSelFontSize(p, ILOGP_LOG, &points);
    EXPECT_NEAR(points, ReportViewerScale * 12 * 0.91, 0.05);
    int width = 0;
    GetPanelAttribute(p, ATTR_WIDTH, &width);
    EXPECT_EQ(Attr(p, ILOGP_LOG, ATTR_WIDTH), width);
    EXPECT_EQ(Attr(p, ILOGP_LOG, ATTR_HEIGHT),
              Attr(p, ILOGP_CLOSE, ATTR_TOP) - 5 - Attr(p, ILOGP_LOG, ATTR_TOP));
    EXPECT_GE(imageWidth, width);
    // A larger size applies to the whole text again.
    SetCtrlVal(p, ILOGP_PITCH, 16);
    ilogpPitch(p, ILOGP_PITCH, EVENT_COMMIT, nullptr, 0, 0);
    RichTextSetSelStart(p, ILOGP_LOG, 0);
    RichTextSetSelLength(p, ILOGP_LOG, 2147483647);
    RichTextGetSelFontSize(p, ILOGP_LOG, &points);
    EXPECT_NEAR(points, ReportViewerScale * 16 * 0.91, 0.05);
    RichTextSetSelStart(p, ILOGP_LOG, 0);
    Grab(p, "report_viewer_16.png");
    // Enter and Esc close the viewer as "Закрыть" does, the focus in the
    // report, which they leave as it was.
    for (int key : {VAL_ENTER_VKEY, VAL_ESC_VKEY}) {
        ViewLogFile(0);
        ASSERT_TRUE(Visible());
        const std::string before = Shown();
        ASSERT_EQ(UiTestKey(p, ILOGP_LOG, key), 0);
        EXPECT_FALSE(Visible()) << key;
        EXPECT_EQ(Shown(), before);
    }
}

// "Просмотр итогового протокола" opens the last run's summary under its own
// name and extension; without one it says so and, when asked, offers the
// file dialog in the protocols' folder with every kind of protocol in view,
// the run's protocol "*.log" among them.
TEST_F(ViewerTest, TheMenuOpensTheRunsSummaryOrSaysThereIsNone) {
    std::snprintf(Program.path, sizeof Program.path, "%s", P("demo.qrx").c_str());
    std::snprintf(RunProtocolPath, sizeof RunProtocolPath, "%s", P("demo.log").c_str());
    WriteBytes(dir_ / "demo.log", "Протокол исполнения\n");
    // No summary: told, and "Нет" ends it.
    NewScript();
    popups_->Answer(0);
    ViewLogFile(1);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(U(popups_->Shown()[0].text), U("Итогового протокола исполнения нет: программа не исполнялась\n"
                                             "или не ведет итоговый протокол.\n\nОткрыть протокол из файла?"));
    EXPECT_FALSE(Visible());
    // A summary path whose file was never written is none either; "Да"
    // offers the dialog, proposing no file that is not there.
    std::snprintf(SummaryLogPath, sizeof SummaryLogPath, "%s", P("demo (19-12-2026 10-00).txt").c_str());
    NewScript();
    popups_->Answer(1).Answer(VAL_EXISTING_FILE_SELECTED, P("demo.log"));
    ViewLogFile(1);
    ASSERT_EQ(popups_->Shown().size(), 2u);
    const UiPopupRequest& d = popups_->Shown()[1];
    EXPECT_EQ(d.title, "Открыть итоговый протокол");
    EXPECT_EQ(d.defaultText, SysProgramPath(dir_.string()));
    EXPECT_EQ(d.defaultName, "*.txt *.log *.rtf");
    EXPECT_EQ(d.typeList, "*.txt *.log *.rtf; *.txt; *.log; *.rtf");
    EXPECT_TRUE(Visible());
    EXPECT_NE(Shown().find("Протокол исполнения"), std::string::npos);
    EXPECT_EQ(std::string(SummaryLogPath), P("demo.log"));
    // The run's summary written: shown at once under its own name, no question.
    HidePanel(ReportViewerPanel);
    const std::string summary = P("demo (19-12-2026 10-05).txt");
    WriteBytes(SysDiskPath(summary.c_str()), "ИТОГОВЫЙ ПРОТОКОЛ\n");
    std::snprintf(SummaryLogPath, sizeof SummaryLogPath, "%s", summary.c_str());
    NewScript();
    ViewLogFile(1);
    EXPECT_TRUE(popups_->Shown().empty());
    EXPECT_TRUE(Visible());
    EXPECT_NE(Shown().find("ИТОГОВЫЙ ПРОТОКОЛ"), std::string::npos);
    char title[600] = "";
    GetPanelAttribute(ReportViewerPanel, ATTR_TITLE, title);
    EXPECT_EQ(std::string(title), summary);
    EXPECT_EQ(SummaryLogStartPos, 0);
    // ask 0 with no summary path asks with the same dialog.
    HidePanel(ReportViewerPanel);
    SummaryLogPath[0] = '\0';
    NewScript();
    ViewLogFile(0);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].title, "Открыть итоговый протокол");
    EXPECT_FALSE(Visible());  // cancelled: nothing shown
    RunProtocolPath[0] = '\0';
}

// An encoded report is shown decoded; a big one shows the wait message while
// it loads (the viewer reads no more than the size it found).
TEST_F(ViewerTest, EncodedAndBigReports) {
    std::string line = "Закодированная строка протокола";
    std::string enc = line;
    ScrambleLine(enc.data());
    WriteBytes(dir_ / "enc.txt", std::string(ENCODED_MARKER) + enc);
    std::snprintf(SummaryLogPath, sizeof SummaryLogPath, "%s", P("enc.txt").c_str());
    ViewLogFile(0);
    EXPECT_EQ(Shown().substr(0, line.size()), line);
    EXPECT_EQ(Shown().find("<encoded>"), std::string::npos);

    const bool fresh = MsgpPanel == 0;
    std::string exact(65536, 'x');
    for (size_t i = 99; i < exact.size(); i += 100) exact[i] = '\n';
    WriteBytes(dir_ / "exact.txt", exact);
    std::snprintf(SummaryLogPath, sizeof SummaryLogPath, "%s", P("exact.txt").c_str());
    ViewLogFile(0);
    if (fresh) {
        EXPECT_EQ(MsgpPanel, 0) << "65,536 bytes load without the wait message";
    }
    WriteBytes(dir_ / "more.txt", exact + "y");
    std::snprintf(SummaryLogPath, sizeof SummaryLogPath, "%s", P("more.txt").c_str());
    ViewLogFile(0);
    if (fresh) {
        EXPECT_GT(MsgpPanel, 0) << "one byte more shows it";
    }
    int msgpVisible = 1;
    if (MsgpPanel > 0) GetPanelAttribute(MsgpPanel, ATTR_VISIBLE, &msgpVisible);
    EXPECT_EQ(msgpVisible, 0);  // and hides it again
    std::string shown = Shown();
    EXPECT_NE(shown.find("y"), std::string::npos);
}

TEST_F(ViewerTest, PrintCloseAndDelete) {
    const int p = ReportViewerPanel;
    SetPrintOutputFile(P("print.pdf").c_str());
    // Three characters after trailing blanks: not printed, not marked.
    WriteBytes(dir_ / "short.txt", "abc  \n\n ");
    std::snprintf(SummaryLogPath, sizeof SummaryLogPath, "%s", P("short.txt").c_str());
    ViewLogFile(0);
    ilogpPrint(p, ILOGP_PRINT, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(ReportViewerPrinted, 0);
    EXPECT_FALSE(fs::exists(dir_ / "print.pdf"));

    WriteBytes(dir_ / "run.txt", "Итоговый протокол\nстрока 2\n");
    std::snprintf(SummaryLogPath, sizeof SummaryLogPath, "%s", P("run.txt").c_str());
    ViewLogFile(0);
    ilogpPrint(p, ILOGP_PRINT, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(ReportViewerPrinted, 1);
    EXPECT_TRUE(fs::exists(dir_ / "print.pdf"));
    SetPrintOutputFile("");
    // Closing a printed report while operators may not delete asks nothing.
    OpersNoDelLog = 1;
    NewScript();
    ilogpClose(p, ILOGP_CLOSE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_TRUE(popups_->Shown().empty());
    EXPECT_FALSE(Visible());
    // Otherwise it offers to delete the printed file.
    OpersNoDelLog = 0;
    ViewLogFile(0);
    ReportViewerPrinted = 1;
    NewScript();
    popups_->Answer(1);
    ilogpClose(p, ILOGP_CLOSE, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].text, "Файл\n" + P("run.txt") + "\nбыл распечатан.\n\nУдалить его?");
    EXPECT_FALSE(fs::exists(dir_ / "run.txt"));

    // Removing the last run's text cuts the file where the run began.
    WriteBytes(dir_ / "run.txt", "раньше\nпоследний запуск\n");
    ViewLogFile(0);
    SummaryLogStartPos = 7;  // "раньше" and its line feed
    NewScript();
    popups_->Answer(1);
    ilogpCloseDelete(p, ILOGP_CLOSEDELETE, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].text, "Удалить из файла протокола данные последнего запуска?");
    EXPECT_EQ(ReadBytes(dir_ / "run.txt"), "раньше\n");
    int readOnly = 0;
    GetFileAttrs(P("run.txt").c_str(), &readOnly, nullptr, nullptr, nullptr);
    EXPECT_EQ(readOnly, 1);
    // A report picked in the dialog (start 0): the whole file goes.
    SummaryLogStartPos = 0;
    NewScript();
    popups_->Answer(1);
    ilogpCloseDelete(p, ILOGP_CLOSEDELETE, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].text, "Удалить файл протокола?");
    EXPECT_FALSE(fs::exists(dir_ / "run.txt"));
}

TEST_F(ViewerTest, ProgramSummary) {
    ASSERT_EQ(NewTestProgram(), 0);
    std::snprintf(Program.path, sizeof Program.path, "%s", P("ABC.qrx").c_str());
    Program.modified = 0;
    ProgramCrc = 0x1234ABCD;
    std::snprintf(ProgramCrcText, sizeof ProgramCrcText, "%08X", static_cast<unsigned>(ProgramCrc));
    ProgramHistoryCount = 2;
    std::snprintf(ProgramHistory[0].date, sizeof ProgramHistory[0].date, "01-02-2026");
    std::snprintf(ProgramHistory[0].oper, sizeof ProgramHistory[0].oper, "<имя оператора>");
    std::snprintf(ProgramHistory[1].date, sizeof ProgramHistory[1].date, "03-04-2026");
    std::snprintf(ProgramHistory[1].oper, sizeof ProgramHistory[1].oper, "Иванов И.И.");
    NewScript();
    ShowProgramSummary();
    const int p = ProgramSummaryPanel;
    std::string text = UiTestCtrlValText(p, SUMMP_LOG);
    const std::string rule(54, '-');
    EXPECT_EQ(text.substr(0, text.find("История")),
              "    Содержание файла проверок.\nФайл: " + P("ABC.qrx") + ", CRC32=1234ABCD\n" + rule + "\n");
    EXPECT_NE(text.find("История изменений:\n - 01-02-2026, оператор не указан\n - 03-04-2026, Иванов И.И.\n" + rule),
              std::string::npos)
        << U(text);
    char title[600] = "";
    GetPanelAttribute(p, ATTR_TITLE, title);
    EXPECT_EQ(std::string(title), P("ABC.qrx"));
    Grab(p, "program_summary.png");
    // Saved as text beside the program.
    popups_->Answer(VAL_NEW_FILE_SELECTED, P("ABC.txt"));
    EXPECT_EQ(summpSave(p, SUMMP_COMMANDBUTTON_3, EVENT_COMMIT, nullptr, 0, 0), 0);
    EXPECT_EQ(popups_->Shown().back().defaultName, "ABC.txt");
    std::string saved = ReadBytes(dir_ / "ABC.txt");
    EXPECT_NE(saved.find("CRC32=1234ABCD\r\n"), std::string::npos);
    EXPECT_EQ(summpSave(p, SUMMP_COMMANDBUTTON_3, EVENT_COMMIT, nullptr, 0, 0), -1);  // cancelled
    // Printed as pages of 69 lines under the header line.
    ResetTextBox(p, SUMMP_LOG, "первая\nвторая\n");
    SetPrintOutputFile(P("summary.pdf").c_str());
    summpPrint(p, SUMMP_COMMANDBUTTON, EVENT_COMMIT, nullptr, 0, 0);
    SetPrintOutputFile("");
    EXPECT_TRUE(fs::exists(dir_ / "summary.pdf"));
    summpClose(p, SUMMP_COMMANDBUTTON_2, EVENT_COMMIT, nullptr, 0, 0);

    // Unsaved changes: no header lines.
    Program.modified = 1;
    ProgramHistoryCount = 0;
    ShowProgramSummary();
    EXPECT_EQ(UiTestCtrlValText(p, SUMMP_LOG).find("Содержание файла проверок"), std::string::npos);
    summpClose(p, SUMMP_COMMANDBUTTON_2, EVENT_COMMIT, nullptr, 0, 0);
}

// Steps whose texts are larger than the summary's megabyte: each is cut to
// the buffer with the closing line, and nothing is written past it.
TEST_F(ViewerTest, SummaryOfStepsLargerThanItsBufferCutsEach) {
    ASSERT_EQ(NewTestProgram(), 0);
    std::string big;
    while (big.size() < 2u * 1024 * 1024) big += "контакт X1:1 - X2:1 описание цепи\n";
    XmlDocHandle doc = xmldoc_FromText("<p/>", 0);
    ASSERT_NE(doc, 0u);
    XmlElemHandle root = xmldoc_Root(doc);
    ASSERT_EQ(XmlSetText(root, big.c_str()), 0);
    ASSERT_EQ(XmlSetAttrStr(root, "Message", big.c_str()), 0);
    for (const char* key : {"translcha", "commentstep", "program"}) {
        StepTypeMethods* t = FindStepType(key);
        ASSERT_NE(t, nullptr) << key;
        StepRecord* s = t->create(StepTablePanel());
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(t->load(s, root), 0) << key;
        Program.steps[Program.stepCount++] = s;
    }
    xmldoc_Close(doc);
    Program.modified = 1;
    ShowProgramSummary();
    const std::string text = UiTestCtrlValText(ProgramSummaryPanel, SUMMP_LOG);
    size_t cuts = 0;
    for (size_t at = text.find(DescribeCutLine); at != std::string::npos; at = text.find(DescribeCutLine, at + 1))
        ++cuts;
    EXPECT_EQ(cuts, 3u);
    EXPECT_LT(text.size(), 3u * 1024 * 1024 + 4096);
    EXPECT_GT(text.size(), 3u * 1024 * 1024 - 3u * 4096);
    summpClose(ProgramSummaryPanel, SUMMP_COMMANDBUTTON_2, EVENT_COMMIT, nullptr, 0, 0);
}

TEST_F(ViewerTest, SummaryPrintPages) {
    auto lines = [](int n) {
        std::string t;
        for (int i = 1; i <= n; ++i) t += "строка " + std::to_string(i) + "\n";
        return t;
    };
    EXPECT_EQ(SummaryPrintPages(lines(138), "ОК").size(), 2u);
    std::vector<std::string> pages = SummaryPrintPages(lines(139), "ОК");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[2], "          \" ОК \" Лист 3, Листов 3\n\n      строка 139\n      ");
    EXPECT_EQ(pages[0].substr(0, pages[0].find("\n\n") + 2), "          \" ОК \" Лист 1, Листов 3\n\n");
    // A line longer than the 64 KiB page buffer is cut to it, never written past.
    pages = SummaryPrintPages(std::string(100000, 'x') + "\nконец\n", "ОК");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].size(), 65535u);
}

// The RTF copy of a summary as LibreOffice reads it: a new file holds the
// view's text, a continued one the earlier run's text and then this run's,
// beginning at the returned position; the file is left read-only.
TEST_F(ViewerTest, RichTextCopiesOfTheSummaryAreWrittenAndContinued) {
    int page = 0;
    ASSERT_EQ(GetPanelHandleFromTabPage(MainPanel, MP_TAB, 0, &page), 0);
    ASSERT_TRUE(IsRichTextCtrl(page, TEST_LOG));
    const std::string report = P("demo (01.02.2026).txt"), copy = P("demo (01.02.2026).rtf");
    ClearTextCtrl(page, TEST_LOG, "Цепь №5 12,4 Ом НЕНОРМА\nЦепь №13 обрыв {X1:3}\n");
    std::string first;
    RichTextGetText(page, TEST_LOG, first);
    int written = 0;
    EXPECT_EQ(SaveRichTextAsRtf(page, TEST_LOG, report.c_str(), 1, &written), 0);
    EXPECT_EQ(written, 1);
    ASSERT_TRUE(fs::exists(SysDiskPath(copy.c_str())));
    EXPECT_FALSE(fs::exists(SysDiskPath(report.c_str()))) << "only the copy is written";
    EXPECT_EQ(fs::status(SysDiskPath(copy.c_str())).permissions() & fs::perms::owner_write, fs::perms::none);

    ClearTextCtrl(page, TEST_LOG, "Пробой изоляции цепи №6\n");
    written = 0;
    const int offset = SaveRichTextAsRtf(page, TEST_LOG, report.c_str(), 1, &written);
    EXPECT_EQ(written, 1);
    // The second run begins where the first one's text ends.
    EXPECT_GE(offset, static_cast<int>(first.size()) - 2);
    EXPECT_LE(offset, static_cast<int>(first.size()));
    if (!docxfix::HaveSoffice()) GTEST_SKIP() << "LibreOffice is not installed";
    const std::string text = docxfix::SofficeText(SysDiskPath(copy.c_str()));
    const size_t a = text.find(U("Цепь №5 12,4 Ом НЕНОРМА")), b = text.find(U("Цепь №13 обрыв {X1:3}")),
                 c = text.find(U("Пробой изоляции цепи №6"));
    EXPECT_NE(a, std::string::npos) << text;
    EXPECT_NE(b, std::string::npos) << text;
    ASSERT_NE(c, std::string::npos) << text;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);

    // Not continued: the file holds this run only, written over the read-only one.
    ClearTextCtrl(page, TEST_LOG, "Все проверки в норме.\n");
    written = 0;
    EXPECT_EQ(SaveRichTextAsRtf(page, TEST_LOG, report.c_str(), 0, &written), 0);
    EXPECT_EQ(written, 1);
    const std::string replaced = docxfix::SofficeText(SysDiskPath(copy.c_str()));
    EXPECT_NE(replaced.find(U("Все проверки в норме.")), std::string::npos) << replaced;
    EXPECT_EQ(replaced.find(U("Пробой")), std::string::npos) << replaced;
}

// Nothing to write: a path too short to carry an extension, a view that is
// not rich text.
TEST_F(ViewerTest, RichTextCopyNeedsAPathAndARichTextView) {
    int page = 0;
    ASSERT_EQ(GetPanelHandleFromTabPage(MainPanel, MP_TAB, 0, &page), 0);
    ClearTextCtrl(page, TEST_LOG, "Цепь №1 норма\n");
    int written = 0;
    const std::string here = fs::current_path().string();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    EXPECT_EQ(SaveRichTextAsRtf(page, TEST_LOG, "a.tx", 0, &written), 0);
    ASSERT_EQ(chdir(here.c_str()), 0);
    EXPECT_TRUE(fs::is_empty(dir_));
    SetCtrlVal(ProgramSummaryPanel, SUMMP_LOG, "Цепь №1 норма\n");
    EXPECT_EQ(SaveRichTextAsRtf(ProgramSummaryPanel, SUMMP_LOG, P("run.txt").c_str(), 0, &written), 0);
    EXPECT_TRUE(fs::is_empty(dir_));
    EXPECT_EQ(written, 0);
}
