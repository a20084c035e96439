// The table check's editor on the stand-in: its three panels drawn, the
// dimming by run mode, the table keys and the right click, the check pass
// with its excluded pairs, the chains put into the table in both orders,
// and the reference measurements whose norms a following run passes, with
// every relay open and the settings as they were afterwards.
#include <cstring>
#include <string>
#include <vector>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "stepTableCheck.h"
#include "steps_measure/StepsMeasure.h"
#include "steps_measure/TableCheck.h"
#include "test_paths.h"
#include "hardware/vq6483vxi_32.h"

namespace {

const char kSampleChannels[] = "P1C1 = X1:1-10\nP1C2 = X2:1-10\nP1C3 = X3:1-12\nP1C4 = X4:1-8\n";

class TableEditorTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
        step_ = Add("tablecheck");
        ASSERT_NE(step_, nullptr);
        panel_ = Type("tablecheck")->show(step_);
        ASSERT_GT(panel_, 0);
    }
    std::string Cell(int column, int row) {
        char text[256] = "";
        GetTableCellVal(panel_, TCHECKP_TABLE, MakePoint(column, row), text);
        return text;
    }
    void Put(int column, int row, const char* text) {
        SetTableCellVal(panel_, TCHECKP_TABLE, MakePoint(column, row), text);
    }
    int Rows() {
        int rows = 0;
        GetNumTableRows(panel_, TCHECKP_TABLE, &rows);
        return rows;
    }
    bool Dimmed(int control) {
        int d = 0;
        GetCtrlAttribute(panel_, control, ATTR_DIMMED, &d);
        return d != 0;
    }
    // The relays the unit holds closed now.
    int ClosedRelays() {
        int32_t count = 64;
        uint32_t routes[64] = {};
        EXPECT_GE(vq6483_route_q(Session(), &count, routes), 0);
        return count;
    }
    std::string InfoText() {
        const int p = ChainInfoPanel();
        if (p <= 0) return "";
        int length = 0;
        GetCtrlAttribute(p, TCINFOP_TEXTBOX, ATTR_STRING_TEXT_LENGTH, &length);
        std::string text(static_cast<size_t>(length) + 1, '\0');
        GetCtrlVal(p, TCINFOP_TEXTBOX, text.data());
        text.resize(std::strlen(text.c_str()));
        return text;
    }
    StepRecord* step_ = nullptr;
    int panel_ = 0;
};

TEST_F(TableEditorTest, PanelsAreDrawnAndDimmedByTheRunMode) {
    TableTextToTable(panel_, "X1:1;X2:1;<1;\n;;Провода;\nX1:2;X2:2;<1;\n");
    struct Mode {
        int runmode;
        bool chainsDimmed, modeDimmed;
    };
    EXPECT_TRUE(Dimmed(TCHECKP_ADDCHAINS));  // as shown: measuring only
    for (const Mode& m : {Mode{1, false, true}, Mode{2, false, false}, Mode{0, true, false}}) {
        ASSERT_EQ(UiTestChooseRingItem(panel_, TCHECKP_RUNMODE, m.runmode), 0);
        EXPECT_EQ(Dimmed(TCHECKP_ADDCHAINS), m.chainsDimmed);
        EXPECT_EQ(Dimmed(TCHECKP_LOGCHAINS), m.chainsDimmed);
        EXPECT_EQ(Dimmed(TCHECKP_MODE), m.modeDimmed);
        EXPECT_EQ(Dimmed(TCHECKP_HEADER), m.modeDimmed);
        EXPECT_EQ(Dimmed(TCHECKP_MEASONFAIL), m.modeDimmed);
        MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
        const std::string png = Cp1251Path(QRX_PNG_DIR) + "/tablecheck-runmode" + std::to_string(m.runmode) + ".png";
        int w = 0, h = 0;
        ASSERT_EQ(UiTestSavePanelImage(panel_, png.c_str(), &w, &h), 0);
        EXPECT_GT(w, 700);
    }
    EXPECT_TRUE(Dimmed(TCHECKP_CHKSTR));
    ASSERT_EQ(UiTestClick(panel_, TCHECKP_COMMONNORM), 0);
    EXPECT_FALSE(Dimmed(TCHECKP_CHKSTR));
    // The table's height follows the panel's.
    SetPanelAttribute(panel_, ATTR_HEIGHT, 700);
    Type("tablecheck")->relayout(step_);
    int tableHeight = 0, translateTop = 0;
    GetCtrlAttribute(panel_, TCHECKP_TABLE, ATTR_HEIGHT, &tableHeight);
    GetCtrlAttribute(panel_, TCHECKP_TRANSLATE, ATTR_TOP, &translateTop);
    EXPECT_EQ(tableHeight, 700 - 139);
    EXPECT_EQ(translateTop, 700 - 26);
    // The two dialogs of the file.
    const int info = LoadPanel(0, "stepTableCheck.uir", TCINFOP);
    const int norm = LoadPanel(0, "stepTableCheck.uir", TCNORMP);
    ASSERT_GT(info, 0);
    ASSERT_GT(norm, 0);
    EXPECT_EQ(UiTestSavePanelImage(info, (Cp1251Path(QRX_PNG_DIR) + "/tablecheck-info.png").c_str()), 0);
    EXPECT_EQ(UiTestSavePanelImage(norm, (Cp1251Path(QRX_PNG_DIR) + "/tablecheck-norm.png").c_str()), 0);
    DiscardPanel(info);
    DiscardPanel(norm);
}

TEST_F(TableEditorTest, TableKeys) {
    TableTextToTable(panel_, "X1:1;X2:1;<1;\nX1:2;X2:2;<2;\nX1:3;X2:3;<3;\n");
    const int rows = Rows();
    // Backspace on whole rows removes them and keeps the standard row count.
    SetTableSelection(panel_, TCHECKP_TABLE, MakeRect(1, 1, 2, 3));
    ASSERT_EQ(UiTestKey(panel_, TCHECKP_TABLE, VAL_BACKSPACE_VKEY), 0);
    EXPECT_EQ(Rows(), rows);
    EXPECT_EQ(Cell(1, 1), "X1:3");
    // On a narrower block it empties the cells.
    SetTableSelection(panel_, TCHECKP_TABLE, MakeRect(1, 3, 1, 1));
    ASSERT_EQ(UiTestKey(panel_, TCHECKP_TABLE, VAL_BACKSPACE_VKEY), 0);
    EXPECT_EQ(Cell(3, 1), "");
    EXPECT_EQ(Cell(1, 1), "X1:3");
    // Ctrl+End: the last cell with text.
    SetTableSelection(panel_, TCHECKP_TABLE, VAL_EMPTY_RECT);
    Put(2, 7, "X4:1");
    ASSERT_EQ(UiTestKey(panel_, TCHECKP_TABLE, VAL_MENUKEY_MODIFIER | VAL_END_VKEY), 0);
    Point cell{};
    GetActiveTableCell(panel_, TCHECKP_TABLE, &cell);
    EXPECT_EQ(cell.x, 2);
    EXPECT_EQ(cell.y, 7);
    // Ctrl+Insert: one empty row at the active cell.
    SetActiveTableCell(panel_, TCHECKP_TABLE, MakePoint(1, 1));
    ASSERT_EQ(UiTestKey(panel_, TCHECKP_TABLE, VAL_MENUKEY_MODIFIER | VAL_INSERT_VKEY), 0);
    EXPECT_EQ(Cell(1, 1), "");
    EXPECT_EQ(Cell(1, 2), "X1:3");
}

TEST_F(TableEditorTest, ARightClickOnTwoColumnsDoesNothing) {
    TableTextToTable(panel_, "X1:1;X2:1;<1;\n");
    SetTableSelection(panel_, TCHECKP_TABLE, MakeRect(1, 2, 1, 2));
    // The dialog is loaded once and kept hidden: an earlier test may have
    // loaded it; this click neither loads it nor puts it up.
    const int before = GroupNormPanel();
    ASSERT_EQ(UiTestRightClickTableCell(panel_, TCHECKP_TABLE, MakePoint(2, 1)), 0);
    EXPECT_TRUE(popups_->Shown().empty());
    EXPECT_EQ(GroupNormPanel(), before);
    int visible = 0;
    if (before > 0) GetPanelAttribute(before, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    EXPECT_EQ(Cell(2, 1), "X2:1");
    EXPECT_EQ(Cell(3, 1), "<1");
}

TEST_F(TableEditorTest, TranslateListsTheExcludedPairsAndTheChains) {
    SetCtrlVal(panel_, TCHECKP_RUNMODE, 1);
    SetCtrlVal(panel_, TCHECKP_SKIPNFOUND, 1);
    TableTextToTable(panel_, "X1:1;X2:1;;\nX1:4;X2:4;;\nX2:4;X3:4;;\nX1:1;НЕТ:1;;\n");
    const int32_t hw = WithoutHardware;
    ASSERT_EQ(UiTestClick(panel_, TCHECKP_TRANSLATE), 0);
    EXPECT_EQ(WithoutHardware, hw);
    const std::string info = InfoText();
    EXPECT_NE(info.find("\n  Цепи:\n"), std::string::npos) << U(info);
    EXPECT_NE(info.find("X1:4,X2:4,X3:4;"), std::string::npos) << U(info);
    EXPECT_NE(info.find("\nИсключено из проверок пар контактов: 1\nX1:1, НЕТ:1\n"), std::string::npos) << U(info);
    EXPECT_EQ(d6483->chainCount, 2);
    // Without skipping, the unknown contact is the error and its cell active.
    SetCtrlVal(panel_, TCHECKP_SKIPNFOUND, 0);
    ASSERT_EQ(UiTestClick(panel_, TCHECKP_TRANSLATE), 0);
    Point cell{};
    GetActiveTableCell(panel_, TCHECKP_TABLE, &cell);
    EXPECT_EQ(cell.x, 2);
    EXPECT_EQ(cell.y, 4);
    EXPECT_EQ(std::string(StatusText).rfind("Контакт 2: ", 0), 0u) << U(StatusText);
}

// The check pass of a measuring table says which row's norm the meter
// cannot judge, with that row's norm cell active; a table of chains only
// measures nothing and says nothing of its norms.
TEST_F(TableEditorTest, TheCheckPassSaysWhichNormTheMeterCannotJudge) {
    TableTextToTable(panel_, "X1:1;X2:1;<1;\nX1:2;X2:2;<0.000001;\n");
    ASSERT_EQ(UiTestClick(panel_, TCHECKP_TRANSLATE), 0);
    Point cell{};
    GetActiveTableCell(panel_, TCHECKP_TABLE, &cell);
    EXPECT_EQ(cell.x, 3);
    EXPECT_EQ(cell.y, 2);
    EXPECT_EQ(U(StatusText), U("Норма строки 2 (<0.000001) вне диапазона измерителя: разрешение нижнего диапазона "
                               "0.0001 Ом"));
    SetCtrlVal(panel_, TCHECKP_RUNMODE, 1);
    ASSERT_EQ(UiTestClick(panel_, TCHECKP_TRANSLATE), 0);
    EXPECT_EQ(std::string(StatusText).find("вне диапазона"), std::string::npos) << U(StatusText);
}

TEST_F(TableEditorTest, ADecimalCommaIsRewrittenOnYes) {
    TableTextToTable(panel_, "X1:1;X2:1;<1,5;\n");
    Program.modified = 0;
    popups_->Answer(1);  // "Да"
    ASSERT_EQ(UiTestClick(panel_, TCHECKP_TRANSLATE), 0);
    EXPECT_EQ(Cell(3, 1), "<1.5");
    EXPECT_EQ(Program.modified, 1);
    ASSERT_EQ(popups_->Shown().size(), 1u);
}

TEST_F(TableEditorTest, AllChainsInBothOrdersAndWithReferenceValues) {
    AddChain(1, {"X1:4", "X2:4", "X3:4"});
    AddChain(2, {"X1:1", "X2:1"});
    struct Case {
        int order;  // 1 relative, 2 sequential
        int reference;  // 1 Нет, 2 two-wire
        std::vector<std::string> pairs;
    };
    const Case cases[] = {
        {2, 1, {"X1:4", "X2:4", "X2:4", "X3:4", "X1:1", "X2:1"}},
        {1, 2, {"X1:4", "X2:4", "X1:4", "X3:4", "X1:1", "X2:1"}},
    };
    const MeasModeSettings before = d6483->meas.blocks[MEAS_KIND_R];
    const int32_t fourWire = d6483->meas.fourWire;
    const int32_t hw = WithoutHardware;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        Put(1, 1, "X1:9");
        popups_->Answer(1).Answer(c.order).Answer(c.reference);  // clear the table?, order, reference
        ASSERT_EQ(UiTestClick(panel_, TCHECKP_ALLCHAINS), 0);
        std::vector<std::string> got;
        for (int row = 1; row <= 3; ++row) {
            got.push_back(Cell(1, row));
            got.push_back(Cell(2, row));
        }
        EXPECT_EQ(got, c.pairs);
        EXPECT_EQ(Cell(3, 1).empty(), c.reference == 1) << Cell(3, 1);
        EXPECT_EQ(ClosedRelays(), 0);
        EXPECT_EQ(std::memcmp(&before, &d6483->meas.blocks[MEAS_KIND_R], sizeof before), 0);
        EXPECT_EQ(d6483->meas.fourWire, fourWire);
        EXPECT_EQ(WithoutHardware, hw);
    }
}

TEST_F(TableEditorTest, ReferenceNormsPassAFollowingRun) {
    // The fixture's empty table has nothing to measure: out of this run.
    step_->flags |= STEP_FLAG_COMMENTED;
    AddUutStep();
    step_ = Add("tablecheck");
    panel_ = Type("tablecheck")->show(step_);
    TableTextToTable(panel_, "X1:1;X2:1;;\nX3:5;X3:6;;\nX1:3;X2:3;;\n");
    const MeasModeSettings before = d6483->meas.blocks[MEAS_KIND_R];
    ASSERT_EQ(UiTestClick(panel_, TCHECKP_ETALON), 0);
    EXPECT_FALSE(Cell(3, 1).empty());
    EXPECT_NE(Cell(3, 2).find("1"), std::string::npos) << U(Cell(3, 2));
    EXPECT_EQ(ClosedRelays(), 0);
    EXPECT_EQ(std::memcmp(&before, &d6483->meas.blocks[MEAS_KIND_R], sizeof before), 0);
    // The written values as norms under a relative common norm: a pass.
    SetCtrlVal(panel_, TCHECKP_COMMONNORM, 1);
    SetCtrlVal(panel_, TCHECKP_CHKSTR, "+-20%");
    Type("tablecheck")->readPanel(step_);
    const std::string protocol = RunWithProtocol();
    EXPECT_NE(protocol.find("  Проверка по данной таблице завершена без ошибок."), std::string::npos) << U(protocol);
    // On a harness with a raised wire the same norms fail that row.
    ASSERT_EQ(SimFault(Session(), "RAISED 2:1 5"), 0);
    const std::string faulty = RunWithProtocol();
    EXPECT_NE(faulty.find("  По данной таблице общее количество"), std::string::npos) << U(faulty);
}

// The operator of the group-norm dialog: once it is up, types the norm and
// presses the button.
const char* g_typed = nullptr;
int g_button = 0;
void PressWhenUp(void*) {
    int visible = 0;
    if (GroupNormPanel() > 0) GetPanelAttribute(GroupNormPanel(), ATTR_VISIBLE, &visible);
    if (!visible) {
        PostDeferredCall(PressWhenUp, nullptr);
        return;
    }
    SetCtrlVal(GroupNormPanel(), TCNORMP_NORM, g_typed);
    UiTestClick(GroupNormPanel(), g_button);
}

TEST_F(TableEditorTest, TheGroupNormDialogGivesItsTextOnOkOnly) {
    std::string text = "old";
    g_typed = "<0.5";
    g_button = TCNORMP_OK;
    PostDeferredCall(PressWhenUp, nullptr);
    EXPECT_EQ(GroupNormDialog(text), 1);
    EXPECT_EQ(text, "<0.5");
    g_button = TCNORMP_CANCEL;
    PostDeferredCall(PressWhenUp, nullptr);
    EXPECT_EQ(GroupNormDialog(text), 0);
    EXPECT_EQ(text, "");
    int visible = 1;
    GetPanelAttribute(GroupNormPanel(), ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
}

}  // namespace
