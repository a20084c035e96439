// The import dialog driven through its callbacks: tabs per sheet, the column
// clashes, white and grey columns, the incomplete rows, Import and Cancel,
// the first character common to the connector columns, one dialog at a time;
// drawn to a PNG.
// The main panel file's tab page TEST would stand in for GoogleTest's TEST.
#include "QRX.h"
#undef TEST
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "lib_test_util.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_test.h"
#include "test_paths.h"

namespace {

const char kThreeSheets[] = R"PY(
import sys, openpyxl
wb = openpyxl.Workbook()
a = wb.active; a.title = 'one'
for r, row in enumerate([['Разъем', 'Конт', 'Разъем', 'Конт', 'Ом', 'Примечание'],
                         ['X1', 1, 'X2', 5, '10 - 5', 'жгут 1'], [None, 2, 'X2', 6, '2k', None],
                         ['X1', 3, None, None, None, 'без пары'], ['X3', 1, 'X4', 1, 1.5, None]], 1):
    for c, v in enumerate(row, 1):
        if v is not None: a.cell(r, c, v)
b = wb.create_sheet('two')
for r in range(1, 9):
    b.cell(r, 1, '$X%d' % r); b.cell(r, 2, r); b.cell(r, 3, '$Y%d' % r); b.cell(r, 4, r)
c = wb.create_sheet('three')
c['A1'] = 'only'
wb.save(sys.argv[1])
)PY";

int Colour(int page, int table, int column, int row) {
    int colour = -1;
    GetTableCellAttribute(page, table, MakePoint(column, row), ATTR_TEXT_BGCOLOR, &colour);
    return colour;
}

class ImportDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterLibraryPanelCallbacks(); }
    void SetUp() override {
        std::string log;
        ASSERT_EQ(RunPython(kThreeSheets, {book_}, &log), 0) << log;
        settings_ = {1, ':', 1, 3, 2, 4, 2, 0, 0, 1, 5};
        popups_ = std::make_unique<UiPopupScript>();
        popups_->Answer(VAL_EXISTING_FILE_SELECTED, Cp1251Path(book_));
    }
    void TearDown() override {
        popups_.reset();
        FreeAllImportedSheets();
        CurrentImportSettings = &ImpPairsChains;
    }
    // Runs the dialog; action acts once the panel waits.
    ImportedSheet* Run(std::function<void(int)> action) {
        UiTestWhen([] { return ImportDialogPanel() > 0; }, [action] { action(ImportDialogPanel()); });
        return ImportTableDialog(&settings_, 0);
    }
    static void Commit(int panel, int control, CtrlCallbackPtr cb) { cb(panel, control, EVENT_COMMIT, nullptr, 0, 0); }
    ScratchDir dir_{"dialog"};
    std::string book_ = dir_.Path("three.xlsx");
    ImportSettings settings_{};
    std::unique_ptr<UiPopupScript> popups_;
};

TEST_F(ImportDialogTest, TabsColumnsClashesAndImportOfTheSecondSheet) {
    ImportSettings seen{};
    bool second = true;
    ImportedSheet* sheet = Run([&](int panel) {
        int pages = 0;
        GetNumTabPages(panel, PTBLIMP_TAB, &pages);
        EXPECT_EQ(pages, 3);
        for (int i = 0; i < pages; ++i) {
            char label[32] = "";
            GetTabPageAttribute(panel, PTBLIMP_TAB, i, ATTR_LABEL_TEXT, label);
            EXPECT_EQ(std::string(label), " " + std::to_string(i + 1) + " ");
        }
        char title[256] = "";
        GetPanelAttribute(panel, ATTR_TITLE, title);
        EXPECT_STREQ(title, "Импорт из таблиц пар точек");
        int page = 0;
        const int table = ImportDialogTable(1, &page);
        // Data rows of the chosen columns white, the rest grey.
        EXPECT_EQ(Colour(page, table, 1, 2), 0xFFFFFF);
        EXPECT_EQ(Colour(page, table, 5, 2), 0xFFFFFF);  // the value column
        EXPECT_EQ(Colour(page, table, 1, 1), 0xE0E0E0);  // above line1
        EXPECT_EQ(Colour(page, table, 6, 2), 0xE0E0E0);  // a column not chosen
        // The pictures of the two-column style white, the other's grey.
        for (auto [control, colour] : {std::pair{PTBLIMP_DECO_3, 0xFFFFFF}, std::pair{PTBLIMP_DECO_4, 0xFFFFFF},
                                       std::pair{PTBLIMP_DECO_1, 0x000000}, std::pair{PTBLIMP_DECO_5, 0xE0E0E0},
                                       std::pair{PTBLIMP_DECO_2, 0x808080}}) {
            int c = -1;
            GetCtrlAttribute(panel, control, ATTR_FRAME_COLOR, &c);
            EXPECT_EQ(c, colour) << control;
        }
        int delimVisible = 1;
        GetCtrlAttribute(panel, PTBLIMP_DELIM, ATTR_VISIBLE, &delimVisible);
        EXPECT_EQ(delimVisible, 0);
        // Row 4 lacks its second point.
        EXPECT_EQ(UiTestListLabels(panel, PTBLIMP_ERRLIST), (std::vector<std::string>{"4"}));
        int visible = 0;
        GetCtrlAttribute(panel, PTBLIMP_ERRLIST, ATTR_VISIBLE, &visible);
        EXPECT_EQ(visible, 1);
        std::filesystem::create_directories(Utf8Path(QRX_PNG_DIR).c_str());
        EXPECT_EQ(UiTestSavePanelImage(panel, Cp1251Path(QRX_PNG_DIR, "/import_dialog.png").c_str()), 0);
        // JNUM_2 set to JNUM_1's value: JNUM_1 moves on to the next free column.
        SetCtrlVal(panel, PTBLIMP_JNUM_2, 1);
        Commit(panel, PTBLIMP_JNUM_2, ptblimp_JCnum);
        int j1 = 0;
        GetCtrlVal(panel, PTBLIMP_JNUM_1, &j1);
        EXPECT_EQ(j1, 3);  // 2 (cnum1) taken, 3 free
        EXPECT_EQ(Colour(page, table, 3, 2), 0xFFFFFF);
        // Clicking the style already on leaves it on.
        SetCtrlVal(panel, PTBLIMP_STYLE_0, 0);
        Commit(panel, PTBLIMP_STYLE_0, ptblimp_JCstyle);
        int on = 0;
        GetCtrlVal(panel, PTBLIMP_STYLE_0, &on);
        EXPECT_EQ(on, 1);
        // A second import while this one waits is refused at once.
        second = ImportTableDialog(&ImpPairsConns, 1) != nullptr;
        SetActiveTabPage(panel, PTBLIMP_TAB, 1);
        ptblimp_ChangeTab(panel, PTBLIMP_TAB, EVENT_ACTIVE_TAB_CHANGE, nullptr, 0, 1);
        seen = settings_;
        Commit(panel, PTBLIMP_IMPORT, ptblimp_Import);
    });
    EXPECT_FALSE(second);
    ASSERT_EQ(sheet, &ImportedSheetTable.sheet[1]);
    EXPECT_EQ(ImportedSheetTable.sheet[0].rows, 0);
    EXPECT_EQ(ImportedSheetTable.sheet[2].rows, 0);
    EXPECT_EQ(seen.jnum1, 1);  // the record changes only at Import
    EXPECT_EQ(settings_.jnum1, 3);
    EXPECT_EQ(settings_.jnum2, 1);
    EXPECT_EQ(CurrentImportSettings, &settings_);
    // The second sheet: jnum1 column C, jnum2 column A; "$" common to both goes.
    EXPECT_STREQ(sheet->row[1].cell[0], "X2");
    EXPECT_STREQ(sheet->row[1].cell[2], "Y2");
    EXPECT_STREQ(sheet->row[0].cell[0], "$X1");  // above line1
    EXPECT_EQ(ImportDialogPanel(), 0);
}

TEST_F(ImportDialogTest, CancelLeavesTheRecordAndFreesEverySheet) {
    const ImportSettings before = settings_;
    ImportedSheet* sheet = Run([](int panel) {
        // A listed row becomes the active cell and the first visible row.
        SetCtrlIndex(panel, PTBLIMP_ERRLIST, 0);
        ptblimp_ErrList(panel, PTBLIMP_ERRLIST, EVENT_VAL_CHANGED, nullptr, 0, 0);
        int page = 0;
        const int table = ImportDialogTable(1, &page);
        Point active{};
        GetActiveTableCell(page, table, &active);
        EXPECT_EQ(active.x, 1);
        EXPECT_EQ(active.y, 4);
        SetCtrlVal(panel, PTBLIMP_LINE_1, 4);
        ptblimp_Line1(panel, PTBLIMP_LINE_1, EVENT_COMMIT, nullptr, 0, 0);
        EXPECT_TRUE(UiTestListLabels(panel, PTBLIMP_ERRLIST).size() == 1);  // row 4 still
        SetCtrlVal(panel, PTBLIMP_LINE_1, 5);
        ptblimp_Line1(panel, PTBLIMP_LINE_1, EVENT_COMMIT, nullptr, 0, 0);
        int visible = 1;
        GetCtrlAttribute(panel, PTBLIMP_ERRLIST, ATTR_VISIBLE, &visible);
        EXPECT_EQ(visible, 0);
        // The close box does nothing; only Cancel ends the dialog.
        UiTestClosePanel(panel);
        EXPECT_EQ(ImportDialogPanel(), panel);
        Commit(panel, PTBLIMP_CANCEL, ptblimp_Cancel);
    });
    EXPECT_EQ(sheet, nullptr);
    EXPECT_EQ(std::memcmp(&before, &settings_, sizeof before), 0);
    for (const ImportedSheet& s : ImportedSheetTable.sheet) EXPECT_EQ(s.rows, 0);
}

// Enter in a column or row field takes that field's value and redraws the
// columns; it imports nothing: only Import ends the dialog with a sheet.
TEST_F(ImportDialogTest, EnterInAFieldCommitsItAndDoesNotImport) {
    ImportedSheet* sheet = Run([](int panel) {
        int page = 0;
        const int table = ImportDialogTable(1, &page);
        ASSERT_EQ(Colour(page, table, 6, 2), 0xE0E0E0);
        for (const auto [control, typed, column, row] :
             {std::tuple{PTBLIMP_JNUM_2, "6\n", 6, 2}, std::tuple{PTBLIMP_LINE_1, "3\n", 1, 3}}) {
            ASSERT_EQ(UiTestType(panel, control, typed), 0);
            UiTestPump(0);
            EXPECT_EQ(ImportDialogPanel(), panel) << "Enter in control " << control << " ended the dialog";
            EXPECT_EQ(Colour(page, table, column, row), 0xFFFFFF) << control;
        }
        EXPECT_EQ(Colour(page, table, 1, 2), 0xE0E0E0);  // above the new first row
        EXPECT_EQ(Colour(page, table, 3, 3), 0xE0E0E0);  // the old X2 column
        Commit(panel, PTBLIMP_IMPORT, ptblimp_Import);
    });
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(settings_.jnum2, 6);
    EXPECT_EQ(settings_.line1, 3);
}

TEST_F(ImportDialogTest, MinimumSizeAndNoFileChosen) {
    Run([](int panel) {
        UiTestResizePanel(panel, 40, 300);
        int h = 0, w = 0;
        GetPanelAttribute(panel, ATTR_HEIGHT, &h);
        GetPanelAttribute(panel, ATTR_WIDTH, &w);
        EXPECT_EQ(h, 84);
        EXPECT_EQ(w, 730);
        int top = 0, left = 0;
        GetCtrlAttribute(panel, PTBLIMP_IMPORT, ATTR_TOP, &top);
        GetCtrlAttribute(panel, PTBLIMP_IMPORT, ATTR_LEFT, &left);
        EXPECT_EQ(top, 84 - 34);
        EXPECT_EQ(left, 730 - 168);
        Commit(panel, PTBLIMP_CANCEL, ptblimp_Cancel);
    });
    popups_.reset();  // the old script goes first: it clears the hook
    popups_ = std::make_unique<UiPopupScript>();  // the file popup cancelled
    EXPECT_EQ(ImportTableDialog(&settings_, 0), nullptr);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].title, "Выберите файл EXCEL или CSV");
    EXPECT_EQ(popups_->Shown()[0].typeList, "*.xlsx;*.csv;*.xml");
}

TEST_F(ImportDialogTest, DigitsCommonToBothColumnsStay) {
    ClipboardPutText("h;h;h;h\n1X1;1;1X2;1\n1X1;2;1X2;2\n1X1;3;1X2;3\n1X1;4;1X2;4\n1X1;5;1X2;5\n1X1;6;1X2;6\n");
    UiTestWhen([] { return ImportDialogPanel() > 0; },
               [] { ptblimp_Import(ImportDialogPanel(), PTBLIMP_IMPORT, EVENT_COMMIT, nullptr, 0, 0); });
    ImportedSheet* sheet = ImportTableDialog(&settings_, 1);
    ASSERT_NE(sheet, nullptr);
    EXPECT_STREQ(sheet->row[1].cell[0], "1X1");
    EXPECT_STREQ(sheet->row[1].cell[2], "1X2");
}

TEST_F(ImportDialogTest, AHyphenInOneRowKeepsTheEqualsSigns) {
    ClipboardPutText("h;h;h;h\n=X1;1;=X2;1\n=X1;2;=X2;2\n=X1;3;-X2;3\n=X1;4;=X2;4\n=X1;5;=X2;5\n=X1;6;=X2;6\n");
    UiTestWhen([] { return ImportDialogPanel() > 0; },
               [] { ptblimp_Import(ImportDialogPanel(), PTBLIMP_IMPORT, EVENT_COMMIT, nullptr, 0, 0); });
    ImportedSheet* sheet = ImportTableDialog(&settings_, 1);
    ASSERT_NE(sheet, nullptr);
    EXPECT_STREQ(sheet->row[1].cell[0], "=X1");
}

TEST_F(ImportDialogTest, ChainKindShowsTheChainColumn) {
    ImportSettings chains = {1, ':', 2, 0, 3, 0, 2, 1, 1, 0, 0};
    ClipboardPutText("chain;conn;pin\n7;X1;1\n");
    UiTestWhen([] { return ImportDialogPanel() > 0; }, [] {
        const int panel = ImportDialogPanel();
        char title[256] = "";
        GetPanelAttribute(panel, ATTR_TITLE, title);
        EXPECT_STREQ(title, "Импорт из таблиц привязки точек к цепям");
        int chanum = 0, jnum2 = 1;
        GetCtrlAttribute(panel, PTBLIMP_CHANUM, ATTR_VISIBLE, &chanum);
        GetCtrlAttribute(panel, PTBLIMP_JNUM_2, ATTR_VISIBLE, &jnum2);
        EXPECT_EQ(chanum, 1);
        EXPECT_EQ(jnum2, 0);
        SetCtrlVal(panel, PTBLIMP_JNUM_1, 1);
        ptblimp_JCnum(panel, PTBLIMP_JNUM_1, EVENT_COMMIT, nullptr, 0, 0);
        int shown = 0;
        GetCtrlVal(panel, PTBLIMP_CHANUM, &shown);
        EXPECT_EQ(shown, 2);
        ptblimp_Import(panel, PTBLIMP_IMPORT, EVENT_COMMIT, nullptr, 0, 0);
    });
    ASSERT_NE(ImportTableDialog(&chains, 1), nullptr);
    EXPECT_EQ(chains.jnum1, 1);
    EXPECT_EQ(chains.chanum, 2);
}

}  // namespace

namespace {

// A text table whose third line opens a quote that never closes: the dialog
// says so by the line before it shows the rows, all of which are there.
TEST_F(ImportDialogTest, ARowThatCannotBeReadAsWrittenIsTold) {
    const std::string csv = dir_.ProgramPath("pairs.csv");
    const std::string text = "J1;C1;J2;C2\r\nX1;1;X2;5\r\nX1;\"2;X2;6\r\nX3;1;X4;1\r\n";
    ASSERT_EQ(SysWriteWholeFile(csv.c_str(), text.data(), text.size(), 0), 0);
    popups_.reset();  // the old script's hook goes before the new one is set
    popups_ = std::make_unique<UiPopupScript>();
    popups_->Answer(VAL_EXISTING_FILE_SELECTED, csv).Answer(1);
    int rows = 0;
    ImportedSheet* sheet = Run([&](int panel) {
        rows = ImportedSheetTable.sheet[0].rows;
        Commit(panel, PTBLIMP_IMPORT, ptblimp_Import);
    });
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(rows, 4);
    EXPECT_STREQ(sheet->row[2].cell[1], "\"2");
    EXPECT_STREQ(sheet->row[3].cell[0], "X3");
    ASSERT_EQ(popups_->Shown().size(), 2u);
    EXPECT_EQ(popups_->Shown()[1].title, "Импорт таблицы");
    EXPECT_EQ(popups_->Shown()[1].text, csv + " прочитан не так, как записан:\n"
                                              "Строка 3: кавычка не закрыта до конца текста, поле прочитано без кавычек\n");
}

}  // namespace
