// The linked-pairs step on the stand-in: its table editor (the text made from
// the table and back, the keys, the clipboard, the channel pick, the range
// dialog, the imports), the translate button's information window, its run,
// its file round trip, and the sample program with its harness described by
// pairs in place of the chain list, against golden reports.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../steps_measure/measure_test_util.h"
#include "libraries/Libraries.h"
#include "platform/sys/files.h"
#include "stepTranslatePairs.h"
#include "steps_uut/uut_internal.h"
#include "shell/Main.h"
#include "test_paths.h"

namespace {

const char kSampleChannels[] = "P1C1 = X1:1-10\nP1C2 = X2:1-10\nP1C3 = X3:1-12\nP1C4 = X4:1-8\n";

// The wires of the sample harness (samples/harness_good.net) as pairs; the
// drain X3:12 - GND has no second UUT point and stays out.
const char kSamplePairs[] =
    "X1:1;X2:1;\nX1:2;X2:2;\nX1:3;X2:3;\nX1:4;X2:4;\nX2:4;X3:4;\nX1:5;X2:5;\nX1:6;X2:6;\nX1:7;X3:7;\n"
    "X1:8;X3:8;\nX2:7;X4:1;\nX2:8;X4:2;\nX3:1;X4:3;\nX3:2;X4:4;\nX3:9;X3:10;\n";

// Runs the action on the next pass of the event pump, while a dialog waits.
void Later(std::function<void()> action) {
    auto* held = new std::function<void()>(std::move(action));
    PostDeferredCall(
        [](void* data) {
            auto* f = static_cast<std::function<void()>*>(data);
            (*f)();
            delete f;
        },
        held);
}

std::string Png(const std::string& name) {
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    return Cp1251Path(QRX_PNG_DIR) + "/" + name;
}

class PairStepTest : public MeasStepsTest {
protected:
    static void SetUpTestSuite() { UiRegisterCallbacks_QRX(); }
    void SetUp() override {
        MeasStepsTest::SetUp();
        OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
        step_ = Add("translpairs");
        ASSERT_NE(step_, nullptr);
        SetCurrentStep(step_);
        panel_ = Type("translpairs")->show(step_);
        ASSERT_GT(panel_, 0);
    }
    void TearDown() override {
        ReleaseExcludedPairs();
        for (const std::string& f : temp_) DeleteFile(f.c_str());
        MeasStepsTest::TearDown();
    }
    std::string Cell(int column, int row) {
        int length = 0;
        GetTableCellAttribute(panel_, TPAIRSP_TABLE, MakePoint(column, row), ATTR_STRING_TEXT_LENGTH, &length);
        std::string text(static_cast<size_t>(length) + 1, '\0');
        GetTableCellVal(panel_, TPAIRSP_TABLE, MakePoint(column, row), text.data());
        text.resize(std::strlen(text.c_str()));
        return text;
    }
    void Put(int column, int row, const std::string& text) {
        SetTableCellVal(panel_, TPAIRSP_TABLE, MakePoint(column, row), text.c_str());
    }
    int Rows() {
        int rows = 0;
        GetNumTableRows(panel_, TPAIRSP_TABLE, &rows);
        return rows;
    }
    Point Active() {
        Point cell{};
        GetActiveTableCell(panel_, TPAIRSP_TABLE, &cell);
        return cell;
    }
    // The step's text as the editor reads it (its description shows it whole).
    std::string Text() {
        Type("translpairs")->readPanel(step_);
        const std::string d = Describe(step_);
        const std::string head = "    (Связанные пары точек)\n";
        EXPECT_EQ(d.rfind(head, 0), 0u);
        if (d == head + "<отсутствует>\n") return "";
        return d.substr(head.size(), d.size() - head.size() - 1);
    }
    // The element text the step saves (the file keeps no last line feed;
    // loading gives it back).
    std::string SavedText() {
        Type("translpairs")->readPanel(step_);
        XmlDocHandle doc = xmldoc_Create("params", "Windows-1251", 0);
        Type("translpairs")->save(step_, xmldoc_Root(doc));
        int length = 0;
        XmlGetTextLen(xmldoc_Root(doc), &length);
        std::string text(static_cast<size_t>(length) + 1, '\0');
        if (length > 0) XmlGetText(xmldoc_Root(doc), text.data(), length + 1);
        text.resize(std::strlen(text.c_str()));
        xmldoc_Close(doc);
        return text;
    }
    // The table filled from a text, as Show does.
    void ShowText(const char* text) {
        XmlDocHandle doc = xmldoc_FromText("<params/>", 0);
        XmlElemHandle root = xmldoc_Root(doc);
        XmlSetText(root, text);
        Type("translpairs")->load(step_, root);
        xmldoc_Close(doc);
        panel_ = Type("translpairs")->show(step_);
    }
    std::string InfoText() {
        const int p = PairStepInfoPanel();
        if (p <= 0) return "";
        int length = 0;
        GetCtrlAttribute(p, TPINFOP_TEXTBOX, ATTR_STRING_TEXT_LENGTH, &length);
        std::string text(static_cast<size_t>(length) + 1, '\0');
        GetCtrlVal(p, TPINFOP_TEXTBOX, text.data());
        text.resize(std::strlen(text.c_str()));
        return text;
    }
    // The ring's item chosen and committed (its dialog then waits).
    void Import(int item) {
        SetCtrlVal(panel_, TPAIRSP_IMPORT, item);
        tpairs_Import(panel_, TPAIRSP_IMPORT, EVENT_COMMIT, nullptr, 0, 0);
    }
    std::string Clipboard() {
        char* clip = nullptr;
        int available = 0;
        EXPECT_EQ(ClipboardGetText(&clip, &available), 0);
        std::string text = clip ? clip : "";
        std::free(clip);
        return text;
    }
    std::string Temp(const std::string& name, const std::string& text = "") {
        temp_.push_back(WriteTempFile(name, text));
        return temp_.back();
    }
    StepRecord* step_ = nullptr;
    int panel_ = 0;
    std::vector<std::string> temp_;
};

TEST_F(PairStepTest, TheTableAndItsTextMakeEachOther) {
    EXPECT_EQ(Rows(), 1000);  // 2 x 40 points is less
    EXPECT_EQ(Text(), "");
    // Only row 7 filled: six empty pair lines, then the pair.
    Put(1, 7, "X1:1;X1:2");  // a cell keeps its text up to its first ';'
    Put(2, 7, "X1:1");
    EXPECT_EQ(Text(), ";;\n;;\n;;\n;;\n;;\n;;\nX1:1;X1:1;\n");
    // Its failure names row 7, and the cell under it becomes active.
    ASSERT_EQ(UiTestClick(panel_, TPAIRSP_TRANSLATE), 0);
    EXPECT_EQ(U(StatusText), U("Контакты 1 и 2 должны быть разными"));
    EXPECT_EQ(Active().x, 2);
    EXPECT_EQ(Active().y, 7);
    // The run puts the cursor there as well.
    SetActiveTableCell(panel_, TPAIRSP_TABLE, MakePoint(1, 1));
    EXPECT_EQ(Type("translpairs")->run(step_), -1);
    EXPECT_EQ(Active().x, 2);
    EXPECT_EQ(Active().y, 7);

    // Back from a text: blanks before a cell go, a line without ';' fills no
    // row, the rest of a line after the second cell is skipped, and the last
    // stretch without ';' is not read.
    ShowText("  X1:1 ;  X2:1;comment\nno pair\n;;\nX1:3;X2:3\nX9:9");
    EXPECT_EQ(Cell(1, 1), "X1:1 ");
    EXPECT_EQ(Cell(2, 1), "X2:1");
    EXPECT_EQ(Cell(1, 2), "");
    EXPECT_EQ(Cell(1, 3), "X1:3");
    EXPECT_EQ(Cell(2, 3), "X2:3");
    EXPECT_EQ(Cell(1, 4), "");
    EXPECT_EQ(Rows(), 1000);

    // Cells longer than the old 96-character limit, and more lines than the
    // standard rows, come back whole.
    const std::string longName(300, 'A');
    std::string big;
    for (int i = 1; i <= 1200; ++i) big += "X1:" + std::to_string(i % 10 + 1) + ";" + (i == 1200 ? longName : "X2:1") + ";\n";
    ShowText(big.c_str());
    EXPECT_EQ(Rows(), 1200);
    EXPECT_EQ(Cell(2, 1200), longName);
    EXPECT_TRUE(SavedText() + "\n" == big);
}

TEST_F(PairStepTest, KeysOfTheTable) {
    for (int r = 1; r <= 8; ++r) {
        Put(1, r, "X1:" + std::to_string(r));
        Put(2, r, "X2:" + std::to_string(r));
    }
    // Backspace over whole rows 3-5: the rows below move up, 1000 rows stay.
    SetTableSelection(panel_, TPAIRSP_TABLE, MakeRect(3, 1, 3, 2));
    ASSERT_EQ(UiTestKey(panel_, TPAIRSP_TABLE, VAL_BACKSPACE_VKEY), 0);
    EXPECT_EQ(Rows(), 1000);
    EXPECT_EQ(Cell(1, 2), "X1:2");
    EXPECT_EQ(Cell(1, 3), "X1:6");
    EXPECT_EQ(Cell(2, 5), "X2:8");
    EXPECT_EQ(Cell(1, 6), "");
    EXPECT_EQ(Active().x, 1);
    EXPECT_EQ(Active().y, 3);
    Rect sel{};
    GetTableSelection(panel_, TPAIRSP_TABLE, &sel);
    EXPECT_EQ(sel.width * sel.height, 0);
    // On one column it empties the cells only.
    SetTableSelection(panel_, TPAIRSP_TABLE, MakeRect(1, 2, 2, 1));
    ASSERT_EQ(UiTestKey(panel_, TPAIRSP_TABLE, VAL_BACKSPACE_VKEY), 0);
    EXPECT_EQ(Cell(2, 1), "");
    EXPECT_EQ(Cell(2, 2), "");
    EXPECT_EQ(Cell(1, 2), "X1:2");
    EXPECT_EQ(Cell(1, 3), "X1:6");
    // Space on a block empties it.
    SetTableSelection(panel_, TPAIRSP_TABLE, MakeRect(3, 1, 1, 2));
    ASSERT_EQ(UiTestKey(panel_, TPAIRSP_TABLE, ' '), 0);
    EXPECT_EQ(Cell(1, 3), "");
    EXPECT_EQ(Cell(2, 3), "");
    EXPECT_EQ(Cell(1, 4), "X1:7");
    // Ctrl+End: the last cell with text, from the last row up and the last
    // column leftwards.
    SetTableSelection(panel_, TPAIRSP_TABLE, VAL_EMPTY_RECT);
    Put(1, 640, "X4:1");
    ASSERT_EQ(UiTestKey(panel_, TPAIRSP_TABLE, VAL_MENUKEY_MODIFIER | VAL_END_VKEY), 0);
    EXPECT_EQ(Active().x, 1);
    EXPECT_EQ(Active().y, 640);
    Put(2, 640, "X4:2");
    ASSERT_EQ(UiTestKey(panel_, TPAIRSP_TABLE, VAL_MENUKEY_MODIFIER | VAL_END_VKEY), 0);
    EXPECT_EQ(Active().x, 2);
    ShowText("");
    SetActiveTableCell(panel_, TPAIRSP_TABLE, MakePoint(2, 9));
    ASSERT_EQ(UiTestKey(panel_, TPAIRSP_TABLE, VAL_MENUKEY_MODIFIER | VAL_END_VKEY), 0);
    EXPECT_EQ(Active().x, 1);
    EXPECT_EQ(Active().y, 1);
    // Ctrl+F opens the find panel on the table.
    ASSERT_EQ(UiTestKey(panel_, TPAIRSP_TABLE, VAL_MENUKEY_MODIFIER | 'F'), 0);
    ASSERT_GT(TblFindPanel(), 0);
    int visible = 0;
    GetPanelAttribute(TblFindPanel(), ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    HidePanel(TblFindPanel());
    // The read-only view copy finds and copies but changes nothing.
    ShowText("X1:1;X2:1;\nX1:2;X2:2;\n");
    Type("translpairs")->setViewMode(1);
    const int view = Type("translpairs")->show(step_);
    ASSERT_GT(view, 0);
    ASSERT_NE(view, panel_);
    SetTableSelection(view, TPAIRSP_TABLE, MakeRect(1, 1, 1, 2));
    EXPECT_EQ(UiTestKey(view, TPAIRSP_TABLE, VAL_BACKSPACE_VKEY), 0);
    EXPECT_EQ(UiTestKey(view, TPAIRSP_TABLE, ' '), 0);
    char cell[32] = "";
    GetTableCellVal(view, TPAIRSP_TABLE, MakePoint(2, 1), cell);
    EXPECT_STREQ(cell, "X2:1");
    EXPECT_EQ(UiTestKey(view, TPAIRSP_TABLE, VAL_MENUKEY_MODIFIER | 'C'), 0);
    EXPECT_EQ(Clipboard(), "X1:1\tX2:1\r\n");
    Type("translpairs")->setViewMode(0);
    panel_ = Type("translpairs")->show(step_);
    // UP and DOWN move the active cell's row.
    ShowText("X1:1;X2:1;\nX1:2;X2:2;\n");
    SetActiveTableCell(panel_, TPAIRSP_TABLE, MakePoint(1, 2));
    ASSERT_EQ(UiTestClick(panel_, TPAIRSP_UP), 0);
    EXPECT_EQ(Cell(1, 1), "X1:2");
    EXPECT_EQ(Cell(2, 2), "X2:1");
}

TEST_F(PairStepTest, CtrlCPutsTheCellOrTheBlockOnTheClipboardAsRussian) {
    ShowText("X1:1;X2:1;\nX1:2;Корпус;\n");
    ClipboardSetLocale(0);
    SetActiveTableCell(panel_, TPAIRSP_TABLE, MakePoint(2, 2));
    ASSERT_EQ(UiTestKey(panel_, TPAIRSP_TABLE, VAL_MENUKEY_MODIFIER | 'C'), 0);
    EXPECT_EQ(U(Clipboard()), U("Корпус"));
    int locale = 0;
    ClipboardGetLocale(&locale);
    EXPECT_EQ(locale, 0x19);
    SetTableSelection(panel_, TPAIRSP_TABLE, MakeRect(1, 1, 2, 2));
    ASSERT_EQ(UiTestKey(panel_, TPAIRSP_TABLE, VAL_MENUKEY_MODIFIER | 'C'), 0);
    EXPECT_EQ(U(Clipboard()), U("X1:1\tX2:1\r\nX1:2\tКорпус\r\n"));
}

TEST_F(PairStepTest, ARightClickPicksAChannelForTheSelectedRows) {
    ASSERT_GT(LoadChannelPanels(), 0);
    ShowText("X1:1;X2:1;\n;X2:2;\n;X2:3;\n;X2:4;\nX1:5;X2:5;\n");
    SetTableSelection(panel_, TPAIRSP_TABLE, MakeRect(2, 1, 3, 1));
    SetActiveTableCell(panel_, TPAIRSP_TABLE, MakePoint(1, 2));
    Later([] { UiTestDoubleClickListItem(ChannelSelectPanel, SELCP_LISTBOX, 3); });
    ASSERT_EQ(UiTestRightClickTableCell(panel_, TPAIRSP_TABLE, MakePoint(1, 3)), 0);
    UiTestPumpUntil([&] { return !Cell(1, 2).empty(); }, 3000);
    ASSERT_NE(LastPickedChannel, nullptr);
    const std::string name = LastPickedChannel->uutName;
    EXPECT_EQ(name.rfind("X", 0), 0u) << U(name);
    for (int r = 2; r <= 4; ++r) EXPECT_EQ(Cell(1, r), name) << r;
    EXPECT_EQ(Cell(1, 1), "X1:1");
    EXPECT_EQ(Cell(1, 5), "X1:5");
    EXPECT_EQ(Cell(2, 3), "X2:3");
    // A block over both columns opens nothing.
    SetTableSelection(panel_, TPAIRSP_TABLE, MakeRect(1, 1, 2, 2));
    const size_t shown = popups_->Shown().size();
    ASSERT_EQ(UiTestRightClickTableCell(panel_, TPAIRSP_TABLE, MakePoint(2, 1)), 0);
    int visible = 0;
    GetPanelAttribute(ChannelSelectPanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    EXPECT_EQ(popups_->Shown().size(), shown);
    EXPECT_EQ(Cell(2, 1), "X2:1");

    // " о каналах...": the channel copied from the list goes into the active cell.
    SetTableSelection(panel_, TPAIRSP_TABLE, VAL_EMPTY_RECT);
    SetActiveTableCell(panel_, TPAIRSP_TABLE, MakePoint(2, 6));
    Later([] { UiTestDoubleClickListItem(ChannelSelectPanel, SELCP_LISTBOX, 5); });
    ASSERT_EQ(UiTestClick(panel_, TPAIRSP_CHANHELP), 0);
    UiTestPumpUntil([&] { return !Cell(2, 6).empty(); }, 3000);
    ASSERT_NE(LastPickedChannel, nullptr);
    EXPECT_EQ(Cell(2, 6), LastPickedChannel->uutName);
    EXPECT_NE(Cell(2, 6), name);
    EXPECT_EQ(Cell(1, 6), "");
}

TEST_F(PairStepTest, TheRangeDialogPutsItsPairsAtTheActiveRow) {
    ASSERT_GT(LoadChannelPanels(), 0);
    ShowText("K1:1;K2:1;\n");
    SetActiveTableCell(panel_, TPAIRSP_TABLE, MakePoint(1, 1));
    ASSERT_EQ(UiTestClick(panel_, TPAIRSP_PAIRSDIAP), 0);
    const int p = CreateRangePanel;
    ASSERT_GT(p, 0);
    // The connector lists come from the pair step's fillers: every wired connector.
    EXPECT_EQ(UiTestListLabels(p, CHDIAP_LISTX1), (std::vector<std::string>{"X1", "X2", "X3", "X4"}));
    ASSERT_EQ(UiTestChooseRingItem(p, CHDIAP_LISTX2, 2), 0);  // X3 from its first contact
    SetCtrlVal(p, CHDIAP_N, 3);
    chdiapChange(p, CHDIAP_N, EVENT_VAL_CHANGED, nullptr, 0, 0);
    ASSERT_EQ(UiTestClick(p, CHDIAP_CREATE), 0);
    EXPECT_EQ(Cell(1, 1), "X1:1");
    EXPECT_EQ(Cell(2, 1), "X3:1");
    EXPECT_EQ(Cell(1, 3), "X1:3");
    EXPECT_EQ(Cell(2, 3), "X3:3");
    EXPECT_EQ(Cell(1, 4), "K1:1");
    EXPECT_EQ(Text().rfind("X1:1;X3:1;\nX1:2;X3:2;\nX1:3;X3:3;\nK1:1;K2:1;\n", 0), 0u) << U(Text());
}

// A workbook written by openpyxl: connector and contact in two columns each,
// a header row; one pair without a contact on its second point.
const char kWorkbook[] = R"PY(# -*- coding: cp1251 -*-
import sys, openpyxl
wb = openpyxl.Workbook()
s = wb.active
s.append(['Разъем', 'Конт', 'Разъем', 'Конт'])
for r in [['X1', 1, 'X2', 1], ['X1', 4, 'X2', 4], ['X2', 4, 'X3', 4], ['X3', 9, 'X3', 10], ['X4', 5, 'КОРПУС', None]]:
    s.append(r)
wb.save(sys.argv[1])
)PY";

TEST_F(PairStepTest, ImportFromAWorkbookAndFromTheClipboard) {
    const std::string book = Temp("pairs.xlsx");
    const std::string py = Temp("pairs.py", kWorkbook);
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + SysDiskPath(py.c_str()) + "' '" + SysDiskPath(book.c_str()) + "'").c_str()), 0);
    ImpPairsChains = {1, ':', 1, 3, 2, 4, 2, 0, 0, 1, 5};
    ShowText("old;old;\n");
    popups_->Answer(VAL_EXISTING_FILE_SELECTED, book);
    UiTestWhen([] { return ImportDialogPanel() > 0; },
               [] { ptblimp_Import(ImportDialogPanel(), PTBLIMP_IMPORT, EVENT_COMMIT, nullptr, 0, 0); });
    Import(1);
    EXPECT_EQ(ImpPairsChains.usevnum, 0);
    int item = -1;
    GetCtrlVal(panel_, TPAIRSP_IMPORT, &item);
    EXPECT_EQ(item, 0);
    EXPECT_EQ(U(Text()), U("X1:1;X2:1;\nX1:4;X2:4;\nX2:4;X3:4;\nX3:9;X3:10;\nX4:5;КОРПУС;\n"));
    EXPECT_EQ(Rows(), 1000);

    // The clipboard, one-cell style: the table emptied and filled anew.
    ImpPairsChains = {0, ':', 1, 2, 0, 0, 1, 0, 0, 0, 0};
    ClipboardPutText("X1:2\tX2:2\r\nX1:3\tX2:3\r\n");
    UiTestWhen([] { return ImportDialogPanel() > 0; },
               [] { ptblimp_Import(ImportDialogPanel(), PTBLIMP_IMPORT, EVENT_COMMIT, nullptr, 0, 0); });
    Import(2);
    EXPECT_EQ(U(Text()), U("X1:2;X2:2;\nX1:3;X2:3;\n"));

    // A sheet without the chosen columns is dropped: the table stays.
    ImpPairsChains = {0, ':', 1, 3, 0, 0, 1, 0, 0, 0, 0};
    ClipboardPutText("X1:7\tX2:7\r\n");
    UiTestWhen([] { return ImportDialogPanel() > 0; },
               [] { ptblimp_Import(ImportDialogPanel(), PTBLIMP_IMPORT, EVENT_COMMIT, nullptr, 0, 0); });
    Import(2);
    EXPECT_EQ(U(Text()), U("X1:2;X2:2;\nX1:3;X2:3;\n"));

    // Cancelled: the table stays.
    UiTestWhen([] { return ImportDialogPanel() > 0; },
               [] { ptblimp_Cancel(ImportDialogPanel(), PTBLIMP_CANCEL, EVENT_COMMIT, nullptr, 0, 0); });
    Import(2);
    EXPECT_EQ(U(Text()), U("X1:2;X2:2;\nX1:3;X2:3;\n"));
    FreeAllImportedSheets();
    ImpPairsChains = {1, ':', 1, 3, 2, 4, 2, 0, 0, 0, 0};
}

TEST_F(PairStepTest, TranslateShowsTheChainsAndTheExcludedPairs) {
    ShowText("X1:1;X2:1;\nX1:4;X2:4;\nX2:4;X3:4;\nX1:1;НЕТ:1;\n");
    SetCtrlVal(panel_, TPAIRSP_SKIPNFOUND, 1);
    SetCtrlVal(panel_, TPAIRSP_LOGCHAINS, 1);
    Type("translpairs")->readPanel(step_);
    const int32_t hw = WithoutHardware;
    WithoutHardware = 0;
    ASSERT_EQ(UiTestClick(panel_, TPAIRSP_TRANSLATE), 0);
    EXPECT_EQ(WithoutHardware, 0);
    EXPECT_EQ(LogSuppressed, 0);
    WithoutHardware = hw;
    EXPECT_EQ(U(StatusText), "OK");
    const std::string info = InfoText();
    const std::string stats = BuildChainsInfoText();
    EXPECT_EQ(U(info), U(stats + "\n  Цепи:\n№1 = X1:1,X2:1;\n№2 = X1:4,X2:4,X3:4;\n"
                                  "\nИсключено из проверок пар контактов: 1\nX1:1, НЕТ:1\n"));
    EXPECT_NE(stats.find("2"), std::string::npos) << U(stats);
    EXPECT_EQ(ExcludedPairs, nullptr);
    EXPECT_EQ(d6483->chainCount, 2);
    EXPECT_EQ(d6483->pairCount, 3);
    // The chains' point groups were built for the checks that follow.
    EXPECT_EQ(d6483->groupCount, 2);
    int visible = 0;
    GetPanelAttribute(PairStepInfoPanel(), ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    char title[128] = "";
    GetPanelAttribute(PairStepInfoPanel(), ATTR_TITLE, title);
    EXPECT_EQ(U(title), U("Информация о цепях"));
    EXPECT_EQ(UiTestSavePanelImage(PairStepInfoPanel(), Png("translpairs-info.png").c_str()), 0);
    // Without logchains in the record the excluded lines are not listed.
    SetCtrlVal(panel_, TPAIRSP_LOGCHAINS, 0);
    Type("translpairs")->readPanel(step_);
    ASSERT_EQ(UiTestClick(panel_, TPAIRSP_TRANSLATE), 0);
    EXPECT_EQ(InfoText().find("Исключено"), std::string::npos) << U(InfoText());
    // A chain line longer than 75 characters goes on on lines of its own.
    std::string chain;
    for (int i = 1; i < 10; ++i) chain += "X1:" + std::to_string(i) + ";X1:" + std::to_string(i + 1) + ";\n";
    for (int i = 1; i <= 10; ++i) chain += "X1:10;X2:" + std::to_string(i) + ";\n";
    ShowText(chain.c_str());
    ASSERT_EQ(UiTestClick(panel_, TPAIRSP_TRANSLATE), 0);
    const std::string wrapped = InfoText();
    EXPECT_NE(wrapped.find("\n  Цепи:\n№1 = X1:1,X1:2,X1:3,X1:4,X1:5,X1:6,X1:7,X1:8,X1:9,X1:10,X2:1,X2:2,X2:3,X2:4,\n"
                           "  X2:5,X2:6,X2:7,X2:8,X2:9,X2:10;\n"),
              std::string::npos)
        << U(wrapped);
    // An empty table translates nothing, and still shows the statistics.
    ShowText("");
    ASSERT_EQ(UiTestClick(panel_, TPAIRSP_TRANSLATE), 0);
    EXPECT_EQ(U(StatusText), "OK");
    EXPECT_EQ(d6483->chainCount, 1);
}

TEST_F(PairStepTest, RunsDescriptionAndSettingsAsLoaded) {
    // The run start forgets the points' names: a connection step names them.
    NewTestProgram();
    StepRecord* con = Loaded("translinstrcon", "");
    XmlDocHandle cdoc = xmldoc_FromText("<params/>", 0);
    XmlSetText(xmldoc_Root(cdoc), "X1:1-10 = X1:1-10;\nX2:1-10 = X2:1-10;\n");
    Type("translinstrcon")->load(con, xmldoc_Root(cdoc));
    xmldoc_Close(cdoc);
    // Loaded without text or attributes: an empty table, every option off.
    StepRecord* bare = Loaded("translpairs", "");
    const int p = Type("translpairs")->show(bare);
    for (int c : {TPAIRSP_ADDCHAINS, TPAIRSP_SKIPNFOUND, TPAIRSP_LOGCHAINS}) {
        int v = -1;
        GetCtrlVal(p, c, &v);
        EXPECT_EQ(v, 0) << c;
    }
    EXPECT_EQ(U(Describe(bare)), U("    (Связанные пары точек)\n<отсутствует>\n"));
    EXPECT_EQ(Saved(bare), "colw1=0 colw2=0 logchains=0 skipnfound=0 addchains=0 ");
    ASSERT_NE(Type("translpairs")->weight, nullptr);
    EXPECT_DOUBLE_EQ(Type("translpairs")->weight(bare), 100.0);
    // An empty table runs without touching the model.
    AddChain(3, {"X1:1", "X2:1"});
    EXPECT_EQ(Type("translpairs")->run(bare), 0);
    EXPECT_EQ(d6483->chainCount, 1);

    StepRecord* s = Loaded("translpairs", "skipnfound=\"1\" colw1=\"120\" colw2=\"90\"");
    bare->flags = STEP_FLAG_COMMENTED;
    EXPECT_EQ(U(Describe(s)), U("    (Связанные пары точек)\nПропуск не найденных контактов ОК\n<отсутствует>\n"));
    // Run with an excluded line: with logchains clear nothing about it is
    // written and the list is dropped; with it, both lines at level 4.
    const char* text = "X1:1;X2:1;\nX9:1;X2:2;\n";
    XmlDocHandle doc = xmldoc_FromText("<params skipnfound=\"1\"/>", 0);
    XmlSetText(xmldoc_Root(doc), text);
    Type("translpairs")->load(s, xmldoc_Root(doc));
    xmldoc_Close(doc);
    std::string protocol = RunWithProtocol(4);
    EXPECT_EQ(protocol.find("Исключено"), std::string::npos) << U(protocol);
    EXPECT_EQ(ExcludedPairs, nullptr);
    EXPECT_EQ(d6483->pairCount, 1);
    doc = xmldoc_FromText("<params skipnfound=\"1\" logchains=\"1\"/>", 0);
    XmlSetText(xmldoc_Root(doc), text);
    Type("translpairs")->load(s, xmldoc_Root(doc));
    xmldoc_Close(doc);
    protocol = RunWithProtocol(4);
    EXPECT_NE(protocol.find("Исключено из проверок пар контактов: 1"), std::string::npos) << U(protocol);
    EXPECT_NE(protocol.find("X9:1, X2:2"), std::string::npos) << U(protocol);
    EXPECT_NE(protocol.find("№1 = X1:1,X2:1;"), std::string::npos) << U(protocol);
    EXPECT_EQ(ExcludedPairs, nullptr);
    EXPECT_EQ(U(Describe(s)), U("    (Связанные пары точек)\nПропуск не найденных контактов ОК\n"
                                "Созданные цепи - в протокол.\nX1:1;X2:1;\nX9:1;X2:2;\n\n"));
}

TEST_F(PairStepTest, TheFullTableIsDrawn) {
    std::string text = kSamplePairs;
    for (int i = 1; i <= 40; ++i) text += "X4:" + std::to_string(i % 8 + 1) + ";X1:" + std::to_string(i % 10 + 1) + ";\n";
    ShowText(text.c_str());
    SetCtrlVal(panel_, TPAIRSP_ADDCHAINS, 1);
    SetCtrlVal(panel_, TPAIRSP_LOGCHAINS, 1);
    int w = 0, h = 0;
    ASSERT_EQ(UiTestSavePanelImage(panel_, Png("translpairs.png").c_str(), &w, &h), 0);
    EXPECT_GT(w, 800);
    // The layout follows the panel's size.
    SetPanelAttribute(panel_, ATTR_HEIGHT, 700);
    SetPanelAttribute(panel_, ATTR_WIDTH, 1000);
    Type("translpairs")->relayout(step_);
    int tableHeight = 0, tableWidth = 0, translateTop = 0, importTop = 0, checkTop = 0;
    GetCtrlAttribute(panel_, TPAIRSP_TABLE, ATTR_HEIGHT, &tableHeight);
    GetCtrlAttribute(panel_, TPAIRSP_TABLE, ATTR_WIDTH, &tableWidth);
    GetCtrlAttribute(panel_, TPAIRSP_TRANSLATE, ATTR_TOP, &translateTop);
    GetCtrlAttribute(panel_, TPAIRSP_IMPORT, ATTR_TOP, &importTop);
    GetCtrlAttribute(panel_, TPAIRSP_LOGCHAINS, ATTR_TOP, &checkTop);
    EXPECT_EQ(tableHeight, 700 - 28);
    EXPECT_EQ(tableWidth, 1000 - 2);
    EXPECT_EQ(translateTop, 700 - 26);
    EXPECT_EQ(importTop, 700 - 24);
    EXPECT_EQ(checkTop, 700 - 20);
    EXPECT_EQ(UiTestSavePanelImage(panel_, Png("translpairs-700.png").c_str()), 0);
}

// A field or an excluded list far beyond the old fixed buffers is kept whole.
TEST_F(PairStepTest, LongFieldsAreExcludedWhole) {
    const std::string field(40000, 'Q');
    ASSERT_EQ(TranslatePairs(("X1:1;X2:1;\n" + field + ";X2:2;\n").c_str(), 2, nullptr), 0) << U(StatusText);
    ASSERT_NE(ExcludedPairs, nullptr);
    EXPECT_EQ(ExcludedPairCount, 1);
    EXPECT_TRUE(std::string(ExcludedPairs) == field + ", X2:2\n");
    EXPECT_EQ(d6483->pairCount, 1);
}

// ---- the sample program with its harness as pairs ----------------------------------

class PairProgramTest : public MeasStepsTest {
protected:
    // The type is left out of the add-step menu, but a program's pair step
    // is neither read-only nor passed over by the run.
    void TearDown() override {
        for (const std::string& f : temp_) DeleteFile(f.c_str());
        // With whatever the run wrote beside the program.
        if (!dir_.empty()) RemoveStationFolder(dir_);
        MeasStepsTest::TearDown();
    }
    // A copy of samples/demo.qrx beside its connection file, the chain-list
    // step replaced by a pair step holding the harness's wires, saved and
    // read back as a file; its continuity report.
    std::string RunSampleWithPairs(const char* netlist) {
        OpenHarness(Cp1251Path(QRX_SAMPLES_DIR) + "/" + netlist, kSampleChannels, 40);
        std::string con, demo;
        EXPECT_EQ(SysReadWholeFile(Cp1251Path(QRX_SAMPLES_DIR, "/harness.con").c_str(), &con, 0), 0);
        EXPECT_EQ(SysReadWholeFile(Cp1251Path(QRX_SAMPLES_DIR, "/demo.qrx").c_str(), &demo, 0), 0);
        // A folder of its own: CTest runs the tests side by side, and runs
        // of this program may run beside each other.
        const std::string dir = MakeStationFolder(Cp1251Path(QRX_TEST_OUT_DIR).c_str(), "pairs_");
        dir_ = dir;
        const std::string copy = Keep(dir + "/demo.qrx", demo);
        Keep(dir + "/harness.con", con);
        EXPECT_EQ(LoadTestProgram(copy.c_str(), 0), 0);
        int cha = -1;
        for (int i = 0; i < Program.stepCount; ++i)
            if (std::strcmp(Program.steps[i]->typeKey, "translcha") == 0) cha = i;
        EXPECT_GT(cha, 0);
        if (cha <= 0) return "";
        StepRecord* pairs = Type("translpairs")->create(StepTablePanel());
        XmlDocHandle doc = xmldoc_FromText("<params logchains=\"1\"/>", 0);
        XmlSetText(xmldoc_Root(doc), kSamplePairs);
        Type("translpairs")->load(pairs, xmldoc_Root(doc));
        xmldoc_Close(doc);
        std::snprintf(pairs->comment, sizeof pairs->comment, "%s", "Цепи жгута парами");
        Type("translcha")->free(Program.steps[cha]);
        Program.steps[cha] = pairs;
        // Saved and read back: the run works on the step as the file keeps it.
        char path[sizeof Program.path];
        std::snprintf(path, sizeof path, "%s", Keep(dir + "/demo_pairs.qrx", "").c_str());
        EXPECT_EQ(SaveTestProgram(path), 0);
        EXPECT_EQ(LoadTestProgram(path, 0), 0);
        for (const UiPopupRequest& r : popups_->Shown())
            EXPECT_EQ(r.text.find("Связанные пары точек"), std::string::npos) << U(r.text);
        EXPECT_STREQ(Program.steps[cha]->typeKey, "translpairs");
        // Where the open command puts it: the run finds harness.con beside it.
        std::memcpy(Program.path, path, sizeof path);
        const std::string p(path);
        std::snprintf(Program.folder, sizeof Program.folder, "%s", p.substr(0, p.rfind('/') + 1).c_str());
        return ContinuitySection(RunProgramProtocol());
    }
    static std::string Golden(const char* name) {
        std::string text;
        EXPECT_EQ(SysReadWholeFile((Cp1251Path(QRX_TEST_DATA_DIR) + "/" + name).c_str(), &text, 1), 0) << name;
        return text;
    }
    // A file of the run's folder, removed at the end; its path.
    std::string Keep(const std::string& path, const std::string& bytes) {
        EXPECT_EQ(SysWriteWholeFile(path.c_str(), bytes.data(), bytes.size(), 0), 0) << path;
        temp_.push_back(path);
        return path;
    }
    // The report where a person can compare it (build folder).
    static void Report(const char* name, const std::string& text) {
        SysWriteWholeFile(Png(name).c_str(), text.data(), text.size(), 0);
    }
    std::vector<std::string> temp_;
    std::string dir_;
};

TEST_F(PairProgramTest, TheFaultedHarnessReportsEachContinuityFaultAtItsPair) {
    const std::string report = RunSampleWithPairs("harness.net");
    ASSERT_FALSE(report.empty());
    Report("pairs_harness.report.txt", report);
    EXPECT_EQ(U(report), U(Golden("pairs_harness.report.txt")));
    EXPECT_EQ(d6483->pairCount, 14);
    EXPECT_EQ(d6483->chainCount, 13);
    EXPECT_GT(allNotNorm.load(), 0);
}

TEST_F(PairProgramTest, TheFaultFreeTwinPasses) {
    const std::string report = RunSampleWithPairs("harness_good.net");
    ASSERT_FALSE(report.empty());
    Report("pairs_harness_good.report.txt", report);
    EXPECT_EQ(U(report), U(Golden("pairs_harness_good.report.txt")));
    EXPECT_EQ(d6483->chainCount, 13);
}

TEST_F(PairProgramTest, TheStepKeepsItsSettingsAndTextThroughAFile) {
    NewTestProgram();
    StepRecord* s = Add("translpairs", "пары");
    const int p = Type("translpairs")->show(s);
    SetTableCellVal(p, TPAIRSP_TABLE, MakePoint(1, 2), "X1:1");
    SetTableCellVal(p, TPAIRSP_TABLE, MakePoint(2, 2), "Корпус");
    SetCtrlVal(p, TPAIRSP_ADDCHAINS, 1);
    SetCtrlVal(p, TPAIRSP_LOGCHAINS, 1);
    SetTableColumnAttribute(p, TPAIRSP_TABLE, 1, ATTR_COLUMN_WIDTH, 111);
    EXPECT_EQ(Type("translpairs")->readPanel(s), 3);  // the text and two options
    EXPECT_EQ(Type("translpairs")->readPanel(s), 0);
    const std::string before = Saved(s), described = Describe(s);
    EXPECT_EQ(before, "colw1=111 colw2=360 logchains=1 skipnfound=0 addchains=1 ");
    char path[MAX_PATHNAME_LEN];
    std::snprintf(path, sizeof path, "%s", WriteTempFile("pairs.qrx", "").c_str());
    temp_.push_back(path);
    ASSERT_EQ(SaveTestProgram(path), 0);
    ASSERT_EQ(LoadTestProgram(path, 0), 0);
    ASSERT_EQ(Program.stepCount, 2);
    StepRecord* back = Program.steps[1];
    ASSERT_STREQ(back->typeKey, "translpairs");
    EXPECT_EQ(Saved(back), before);
    EXPECT_EQ(U(Describe(back)), U(described));
    EXPECT_NE(Describe(back).find(";;\nX1:1;Корпус;\n"), std::string::npos) << U(Describe(back));
    // A clone holds its own copy of the text.
    StepRecord* copy = Type("translpairs")->clone(back);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(U(Describe(copy)), U(described));
    Type("translpairs")->free(copy);
    EXPECT_EQ(U(Describe(back)), U(described));
}

}  // namespace
