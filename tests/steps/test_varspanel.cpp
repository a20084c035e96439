// The variables panel and the debug pause, headless: the rows the tables
// show for plain variables and arrays, the value texts, editing by typing
// into a cell (the layer's real widgets), the pump keeping the shown panel
// current, and the pause of a measurement program ended by Continue, Close,
// Stop and a stop request from elsewhere.
#include <cmath>
#include <string>

#include "platform/sys/files.h"
#include "script/Script.h"
#include "steps_test_util.h"
#include "steps/StepsInternal.h"

namespace {

// Drives the variables panel through its tables, simulated typing and clicks, and compares the
// cells with the variables behind them. The variables are shared by the whole program, so the
// fixture resets them before and after each test. Cells are addressed by column and row from 1,
// names in column 1 and values in column 2. A change made in code reaches the tables through
// ShowVarsPanel, FillVarsPanel or the event pump. A debug pause holds up the test's own thread, so
// there a timer callback looks at the panel and ends the pause, handing its findings back through
// g_action.
class VarsPanelTest : public StepsTest {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        ResetGlobalVars();
        ResetLocalVars();
        ProcNestingDepth = 0;
    }
    void TearDown() override {
        HideVarsPanel();
        ResetGlobalVars();
        ResetLocalVars();
        StepsTest::TearDown();
    }
    static std::string Cell(int control, int column, int row) {
        char text[1024] = "";
        GetTableCellVal(VarsPanel, control, MakePoint(column, row), text);
        return text;
    }
    static int Rows(int control) {
        // If the call fails without writing, -1 remains, and the loop in RowNamed then makes no
        // pass.
        int n = -1;
        GetNumTableRows(VarsPanel, control, &n);
        return n;
    }
    // The row whose name cell reads name; 0 when none.
    static int RowNamed(int control, const std::string& name) {
        for (int r = 1; r <= Rows(control); ++r)
            if (Cell(control, 1, r) == name) return r;
        return 0;
    }
    static int CellMode(int control, int column, int row) {
        int mode = -1;
        GetTableCellAttribute(VarsPanel, control, MakePoint(column, row), ATTR_CELL_MODE, &mode);
        return mode;
    }
    static bool Visible(int panel, int control) {
        // An attribute that could not be read counts as visible here, so an EXPECT_FALSE on it
        // fails instead of passing by accident; PanelVisible starts from 0 and leans the other
        // way.
        int v = -1;
        GetCtrlAttribute(panel, control, ATTR_VISIBLE, &v);
        return v != 0;
    }
    static bool PanelVisible() {
        int v = 0;
        GetPanelAttribute(VarsPanel, ATTR_VISIBLE, &v);
        return v != 0;
    }
};

TEST_F(VarsPanelTest, NumericValuesShowAsTheirTextsSay) {
    // Values very near a whole number show as that number: 5.0004 gives "5" and 1e-16 gives "0".
    // Being whole is not enough, though: 1500 takes the exponent form, as 0.5 does, while 5.5
    // takes the plain one.
    const struct {
        double value;
        std::string text;
    } cases[] = {
        {1e-16, "0"},
        {5, "5"},
        {5.0004, "5"},
        {-7.0002, "-7"},
        {5.5, FormatPlainValue(5.5)},
        {0.5, FormatExpValue(0.5)},
        {1500, FormatExpValue(1500)},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatVarValue(c.value), c.text) << c.value;
}

TEST_F(VarsPanelTest, GlobalsComeFirstAndAnArrayTakesARowPerElement) {
    ShowVarsPanel();
    ASSERT_GT(VarsPanel, 0);
    EXPECT_TRUE(PanelVisible());
    // Only the six predefined globals; no string variables at all.
    ASSERT_EQ(Rows(VARSP_VARS), 6);
    EXPECT_EQ(Cell(VARSP_VARS, 1, 1), "$$Таймер");
    EXPECT_EQ(Cell(VARSP_VARS, 1, 4), "$$Ошибки");
    EXPECT_EQ(Rows(VARSP_SVARS), 0);

    NumVar* x = LookupNumVar("$x", 1);
    ASSERT_NE(x, nullptr);
    // count and values have to agree before the panel is filled, since the array gets one row per
    // element.
    x->count = 3;
    x->values = static_cast<double*>(MemAlloc(MEM_HERE, 3 * sizeof(double)));
    x->values[0] = 1;
    x->values[1] = 2.5;
    x->values[2] = 1500;
    ASSERT_EQ(SetNumVarValue("$$g", 3), 0);  // a global created after the local
    ASSERT_EQ(SetStrVarValue("$s", "Жгут-1"), 0);
    FillVarsPanel();
    // Six predefined globals, then $$g, then three rows for $x: 6 + 1 + 3 = 10. $$g was created
    // last and still stands before the local.
    ASSERT_EQ(Rows(VARSP_VARS), 10);
    EXPECT_EQ(Cell(VARSP_VARS, 1, 7), "$$g");
    // The first row of an array carries its name with the element count, and its value cell holds
    // element 1; the rows below carry only the index.
    EXPECT_EQ(Cell(VARSP_VARS, 1, 8), "$x[3]");
    EXPECT_EQ(Cell(VARSP_VARS, 1, 9), "   [2]");
    EXPECT_EQ(Cell(VARSP_VARS, 1, 10), "   [3]");
    EXPECT_EQ(Cell(VARSP_VARS, 2, 9), FormatVarValue(2.5));
    EXPECT_EQ(Cell(VARSP_VARS, 2, 10), FormatExpValue(1500));
    EXPECT_EQ(Cell(VARSP_SVARS, 1, 1), "$s");
    EXPECT_EQ(Cell(VARSP_SVARS, 2, 1), "Жгут-1");
    // Only the value column takes typing; the name column is for display.
    EXPECT_EQ(CellMode(VARSP_VARS, 1, 8), VAL_INDICATOR);
    EXPECT_EQ(CellMode(VARSP_VARS, 2, 8), VAL_HOT);

    // Typing into the third row of the array changes element 3 and that cell alone.
    ASSERT_EQ(UiTestEditTableCell(VarsPanel, VARSP_VARS, MakePoint(2, 10), "42"), 0);
    // The array starts at row 8, so row 10 is index 10 - 8 = 2.
    EXPECT_DOUBLE_EQ(x->values[2], 42.0);
    EXPECT_DOUBLE_EQ(x->values[0], 1.0);
    EXPECT_DOUBLE_EQ(x->values[1], 2.5);
    EXPECT_EQ(Cell(VARSP_VARS, 2, 10), "42");
    EXPECT_EQ(Cell(VARSP_VARS, 2, 8), "1");
    ASSERT_EQ(UiTestEditTableCell(VarsPanel, VARSP_SVARS, MakePoint(2, 1), "Жгут-2 %s %d"), 0);
    StrVar* s = LookupStrVar("$s", 0);
    ASSERT_NE(s, nullptr);
    // The percent signs must arrive unchanged, which they would not if the typed text were used as
    // a format string on the way.
    EXPECT_STREQ(s->values, "Жгут-2 %s %d");
}

TEST_F(VarsPanelTest, TypingOverTheErrorCounterSetsItAndANonNumberChangesNothing) {
    ShowVarsPanel();
    const int row = RowNamed(VARSP_VARS, "$$Ошибки");
    ASSERT_GT(row, 0);
    notNorm = 0;
    ASSERT_EQ(UiTestEditTableCell(VarsPanel, VARSP_VARS, MakePoint(2, row), "7"), 0);
    EXPECT_EQ(notNorm.load(), 7);
    EXPECT_EQ(Cell(VARSP_VARS, 2, row), "7");
    ASSERT_EQ(UiTestEditTableCell(VarsPanel, VARSP_VARS, MakePoint(2, row), "abc"), 0);
    EXPECT_EQ(notNorm.load(), 7);
    EXPECT_EQ(Cell(VARSP_VARS, 2, row), "7");  // the old value again
    const int all = RowNamed(VARSP_VARS, "$$ВсеОшибки");
    ASSERT_EQ(UiTestEditTableCell(VarsPanel, VARSP_VARS, MakePoint(2, all), "12.9"), 0);
    // The counter holds whole numbers, and the fraction is cut off, not rounded: 12.9 gives 12.
    EXPECT_EQ(allNotNorm.load(), 12);
    notNorm = 0;
    allNotNorm = 0;
}

TEST_F(VarsPanelTest, ThePumpKeepsTheShownPanelCurrent) {
    ShowVarsPanel();
    ASSERT_EQ(SetNumVarValue("$a", 1), 0);
    // Nothing here calls FillVarsPanel, so the new row can only come from the pump; the pause
    // gives a periodic refresh time to fall due.
    UiTestPump(150);
    PumpEvents();
    const int row = RowNamed(VARSP_VARS, "$a");
    ASSERT_GT(row, 0);
    EXPECT_EQ(Cell(VARSP_VARS, 2, row), "1");
    ASSERT_EQ(SetNumVarValue("$a", 2.25), 0);
    UiTestPump(150);
    PumpEvents();
    EXPECT_EQ(Cell(VARSP_VARS, 2, row), FormatVarValue(2.25));
    ResetLocalVars();
    UiTestPump(150);
    PumpEvents();
    EXPECT_EQ(RowNamed(VARSP_VARS, "$a"), 0);
    // A hidden panel is not touched.
    ASSERT_EQ(UiTestClick(VarsPanel, VARSP_CLOSE), 0);
    EXPECT_EQ(VarsPanelShown, 0);
    EXPECT_FALSE(PanelVisible());
    // Counted after the panel was closed: $b must not add a row until ShowVarsPanel fills the
    // tables again further down.
    const int rows = Rows(VARSP_VARS);
    ASSERT_EQ(SetNumVarValue("$b", 1), 0);
    UiTestPump(150);
    PumpEvents();
    EXPECT_EQ(Rows(VARSP_VARS), rows);

    ASSERT_EQ(SetNumVarValue("$$Предел", 0.25), 0);
    ASSERT_EQ(SetStrVarValue("$изделие", "Жгут-1"), 0);
    ShowVarsPanel();
    EXPECT_GT(RowNamed(VARSP_VARS, "$b"), 0);
    char png[512];
    GetTempPath(sizeof png, png);
    // GetTempPath ends the directory with a separator, so the file name is simply appended.
    std::string path = std::string(png) + "varsp.png";
    int w = 0, h = 0;
    EXPECT_EQ(UiTestSavePanelImage(VarsPanel, path.c_str(), &w, &h), 0);
    EXPECT_GT(w, 300);
    // A larger window gives the string table the room.
    int before = 0, after = 0;
    GetCtrlAttribute(VarsPanel, VARSP_SVARS, ATTR_WIDTH, &before);
    // The height comes first, then the width: the string table has to gain more than 200 in width,
    // and the close button has to sit at 560 within the height of 600.
    ASSERT_EQ(UiTestResizePanel(VarsPanel, 600, 900), 0);
    UiTestPump(50);
    GetCtrlAttribute(VarsPanel, VARSP_SVARS, ATTR_WIDTH, &after);
    EXPECT_GT(after, before + 200);
    int top = 0;
    GetCtrlAttribute(VarsPanel, VARSP_CLOSE, ATTR_TOP, &top);
    EXPECT_EQ(top, 560);
}

// What the deferred action of a pause does, and what it saw.
struct PauseAction {
    int control = 0;       // clicked on the panel (0: a stop request instead)
    std::string seen;      // the value cell of $a while paused
    bool buttons = false;  // CONTINUE and STOP shown during the pause
};

// Points to a local of the running case. PauseTick sets it to null when it acts, so each case gets
// one action only.
PauseAction* g_action = nullptr;

// A timer acts once the pause waits, as the operator would.
int PauseTick(int, int, int event, void*, int, int) {
    // Ticks also come before the program has reached its pause; they are ignored until the panel
    // is shown and the pause word is still 0, that is, no answer has been given.
    if (event != EVENT_TIMER_TICK || !g_action || !VarsPanelShown || VarsPauseWord != 0) return 0;
    PauseAction* a = g_action;
    // Cleared before the image is saved and the button clicked, so that a further tick during
    // those calls finds nothing to do.
    g_action = nullptr;
    int row = 0;
    for (int r = 1; r <= 64 && !row; ++r) {
        char name[256] = "";
        GetTableCellVal(VarsPanel, VARSP_VARS, MakePoint(1, r), name);
        if (std::string(name) == "$a") row = r;
    }
    char value[256] = "";
    if (row) GetTableCellVal(VarsPanel, VARSP_VARS, MakePoint(2, row), value);
    // Stays empty when no row is named $a, and the test's comparison with "5" then fails.
    a->seen = value;
    int c = 0, s = 0;
    GetCtrlAttribute(VarsPanel, VARSP_CONTINUE, ATTR_VISIBLE, &c);
    GetCtrlAttribute(VarsPanel, VARSP_STOP, ATTR_VISIBLE, &s);
    a->buttons = c && s;
    char dir[512];
    GetTempPath(sizeof dir, dir);
    UiTestSavePanelImage(VarsPanel, (std::string(dir) + "varsp_pause.png").c_str());
    if (a->control) UiTestClick(VarsPanel, a->control);
    else StopRequested = 1;
    return 0;
}

TEST_F(VarsPanelTest, ADebugPauseShowsTheVariablesAndEndsByItsButtonsOrAStop) {
    struct Case {
        const char* name;
        int control;
        int stopped;        // DebugPause's answer is nonzero
        bool panelShown;    // after the pause
        const char* after;  // $a at the end
    } cases[] = {
        {"continue", VARSP_CONTINUE, 0, true, "6"},
        {"close", VARSP_CLOSE, 0, false, "6"},
        {"stop", VARSP_STOP, 1, false, "5"},
        {"a stop request", 0, 1, true, "5"},
    };
    // The timer sits on a panel of its own, so showing or hiding the variables panel does not
    // affect it.
    int timerPanel = NewPanel(0, "timer", 10, 10, 50, 50);
    ASSERT_GT(timerPanel, 0);
    int timer = NewCtrl(timerPanel, CTRL_TIMER, "", 0, 0);
    SetCtrlAttribute(timerPanel, timer, ATTR_INTERVAL, 0.02);
    SetCtrlAttribute(timerPanel, timer, ATTR_ENABLED, 1);
    InstallCtrlCallback(timerPanel, timer, PauseTick, nullptr);
    BreakpointsOn = 1;
    for (const Case& c : cases) {
        ResetLocalVars();
        // PauseTick takes a shown panel as a sign of the pause, and the "continue" case leaves the
        // panel up; without this the next case could act too early.
        HideVarsPanel();
        StopRequested = 0;
        CheckOnly = 0;
        WithoutHardware = 1;
        // Shown beforehand, so that the check after the run can tell whether the pause put the
        // button back.
        SetCtrlAttribute(MainPanel, MP_PAUSE, ATTR_VISIBLE, 1);
        PauseAction action;
        action.control = c.control;
        g_action = &action;
        int offset = 0;
        // The pause stands between two assignments: $a reads 5 during it, and 6 at the end only if
        // the program went on. A stop leaves it at 5.
        RunMeasProgram(0, "$a = 5;\nотладка\n$a = 6;\n", nullptr, nullptr, 0, &offset);
        CheckOnly = 1;
        EXPECT_EQ(action.seen, "5") << c.name;
        EXPECT_TRUE(action.buttons) << c.name;
        // The stop is read from the global flag, which is why each case clears it first.
        EXPECT_EQ(StopRequested != 0, c.stopped != 0) << c.name;
        EXPECT_EQ(VarsPanelShown != 0, c.panelShown) << c.name;
        EXPECT_EQ(PanelVisible(), c.panelShown) << c.name;
        EXPECT_FALSE(Visible(VarsPanel, VARSP_CONTINUE)) << c.name;
        EXPECT_FALSE(Visible(VarsPanel, VARSP_STOP)) << c.name;
        EXPECT_TRUE(Visible(MainPanel, MP_PAUSE)) << c.name;  // as before the pause
        // With 0 as the second argument the lookup does not create the variable, so a null result
        // would mean that the program never set it.
        NumVar* a = LookupNumVar("$a", 0);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(FormatVarValue(a->values[0]), std::string(c.after)) << c.name;
    }
    BreakpointsOn = 0;
    StopRequested = 0;
    // Had a pause never come, the pointer would still refer to a local that no longer exists, and
    // the timer is alive until its panel is discarded.
    g_action = nullptr;
    DiscardPanel(timerPanel);
}

}  // namespace
