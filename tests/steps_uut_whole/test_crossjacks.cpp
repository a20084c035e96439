// The adapter step on the stand-in: its table editor (the text, the commit
// rule of the switching-panel column, the connector menu), the run popup in
// both modes (what it shows, its sizes, the choices and their duplicate
// rule), the renaming of the channels, and a program whose harness has two
// adapters plugged the wrong way round.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../steps_measure/measure_test_util.h"
#include "libraries/Libraries.h"
#include "platform/sys/files.h"
#include "stepConnCrossJacks.h"
#include "steps_uut/uut_internal.h"
#include "shell/Main.h"
#include "test_paths.h"

namespace {

// Four connectors with 10 + 10 + 12 + 8 = 40 contacts, which is the default point count of Open.
// The tests lean on these sizes: an empty editor row for X4, four ring items, and a contact 11
// that X3 has and X1 does not.
const char kSampleChannels[] = "P1C1 = X1:1-10\nP1C2 = X2:1-10\nP1C3 = X3:1-12\nP1C4 = X4:1-8\n";

// The directory is created on the way and MakeDir's result is not looked at, so a directory left
// by an earlier run is no obstacle.
std::string Png(const std::string& name) {
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    return Cp1251Path(QRX_PNG_DIR) + "/" + name;
}

// A read that fails is recorded by EXPECT and the function goes on with whatever text it has,
// since ASSERT cannot be used in a function that returns a value.
std::string Sample(const char* name) {
    std::string text;
    EXPECT_EQ(SysReadWholeFile((Cp1251Path(QRX_SAMPLES_DIR) + "/" + name).c_str(), &text, 1), 0) << name;
    return text;
}

// The netlist with the points of its connectors X1 and X2 exchanged: the
// harness's X1 plugged where the station has X2, and the other way round.
std::string Swapped(const std::string& netlist) {
    std::string text = netlist;
    const std::string x1 = "CONNECTOR X1 0 10", x2 = "CONNECTOR X2 10 10";
    const size_t a = text.find(x1), b = text.find(x2);
    EXPECT_NE(a, std::string::npos);
    EXPECT_NE(b, std::string::npos);
    // The EXPECTs above record a failure but do not leave the function, and replace with npos as
    // its position would throw.
    if (a == std::string::npos || b == std::string::npos) return text;
    // The replacement for X2 is one character shorter and the one for X1 one longer. With X2
    // standing after X1 in the netlist, replacing X2 first keeps position a valid; the other order
    // would shift b by one.
    text.replace(b, x2.size(), "CONNECTOR X2 0 10");
    text.replace(a, x1.size(), "CONNECTOR X1 10 10");
    return text;
}

// The popup's panel outlives a run and is merely hidden, so its handle alone does not tell whether
// the operator sees it. The handle is returned while the panel is visible, otherwise 0.
int RunPanelShown() {
    const int p = ConnCrossJacksRunPanel();
    int visible = 0;
    if (p > 0) GetPanelAttribute(p, ATTR_VISIBLE, &visible);
    return visible ? p : 0;
}

// Base of the fixtures here. A test builds a step with Cross, runs it through RunWith, which plays
// the operator in the popup, and then compares the channels' current names with the configured
// ones through CurrentOf or NamesAsConfigured.
class CrossStepTest : public MeasStepsTest {
protected:
    // Runs once before the first test of a suite; the derived fixtures inherit it and so run it
    // for their own suites as well.
    static void SetUpTestSuite() { UiRegisterCallbacks_QRX(); }
    void SetUp() override {
        MeasStepsTest::SetUp();
        Open(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str());
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT, so a file goes away as long as its path was
        // put into temp_ before the failure.
        for (const std::string& f : temp_) DeleteFile(f.c_str());
        MeasStepsTest::TearDown();
    }
    // Takes the path of a netlist, not its text. It may be called again within a test to replace
    // the station set up by SetUp; the point count must then agree with the channel text, as 9 +
    // 10 = 19 does in the test of long names.
    void Open(const std::string& netlist, const char* channels = kSampleChannels, int points = 40) {
        OpenHarness(netlist, channels, points);
        // The connector list follows the channels just opened, so it is built anew after each
        // OpenHarness; the editor's row count and the popup's rings depend on it.
        ASSERT_GE(BuildInstrJacksList(1), 0);
    }
    StepTypeMethods* T() { return Type("conncrossjacks"); }
    // A step loaded from a file element with that mode and text.
    StepRecord* Cross(const std::string& text, int mode) {
        StepRecord* s = Add("conncrossjacks", "переходники");
        EXPECT_NE(s, nullptr);
        if (!s) return nullptr;
        // The mode travels as an attribute and the table as the element's text, the two places
        // load reads them from. The text is set through a call and not pasted into the markup, so
        // it needs no escaping.
        XmlDocHandle doc = xmldoc_FromText(("<params mode=\"" + std::to_string(mode) + "\"/>").c_str(), 0);
        XmlSetText(xmldoc_Root(doc), text.c_str());
        T()->load(s, xmldoc_Root(doc));
        xmldoc_Close(doc);
        return s;
    }
    // Runs the step; once its popup shows, act on it and press OK.
    int RunWith(StepRecord* s, std::function<void(int)> act) {
        // The run does not return until the popup is closed, so the operator's actions are
        // registered before it starts and fire once the panel is visible. Tests that expect no
        // popup call run directly, because nothing would trigger this action.
        UiTestWhen([] { return RunPanelShown() > 0; },
                   [act] {
                       const int p = RunPanelShown();
                       // A null act stands for an operator who just presses OK.
                       if (act) act(p);
                       UiTestClick(p, CROSSJRUNP_OK);
                   });
        return T()->run(s);
    }
    // Reads through the panel's handle whether or not the panel is visible, so a test can still
    // look at the cells after the run has returned and the popup is hidden.
    static std::string RunCell(int column, int row) {
        const int p = ConnCrossJacksRunPanel();
        char text[256] = "";
        GetTableCellVal(p, CROSSJRUNP_TABLE, MakePoint(column, row), text);
        return text;
    }
    static std::vector<std::string> Column3(int rows) {
        std::vector<std::string> v;
        for (int r = 1; r <= rows; ++r) v.push_back(RunCell(3, r));
        return v;
    }
    // The current name of the channel configured under that name.
    static std::string CurrentOf(const char* configured) {
        // cfgName stays as the wiring was configured, while curName is what the adapter step
        // changes, so the search goes by the first and returns the second. A name that is not
        // found gives a text no expectation matches.
        for (int i = 0; i < InstrCount; ++i)
            for (int c = 0; c < InstrList[i]->chanCount; ++c)
                if (std::strcmp(InstrList[i]->chans[c].cfgName, configured) == 0) return InstrList[i]->chans[c].curName;
        return "<none>";
    }
    // Compares every channel of every instrument, so a single stray renaming anywhere in the
    // station is caught, not just one on the connectors of the table.
    static bool NamesAsConfigured() {
        for (int i = 0; i < InstrCount; ++i)
            for (int c = 0; c < InstrList[i]->chanCount; ++c)
                if (std::strcmp(InstrList[i]->chans[c].cfgName, InstrList[i]->chans[c].curName) != 0) return false;
        return true;
    }
    // Picks the error messages out of the popup log by their title, leaving out questions such as
    // the one about stopping. The log belongs to popups_, so replacing that object starts an empty
    // list.
    std::vector<std::string> Errors() const {
        std::vector<std::string> v;
        for (const UiPopupRequest& r : popups_->Shown())
            if (r.title == "ОШИБКА !") v.push_back(r.text);
        return v;
    }
    std::vector<std::string> temp_;
};

// ---- the editor ----------------------------------------------------------------------

class CrossEditorTest : public CrossStepTest {
protected:
    void SetUp() override {
        CrossStepTest::SetUp();
        // Three lines for four connectors. The second has empty adapter fields: it gives adapter
        // №1 a further connector, X2. The line for №2 has different names on its two sides, XP7
        // and X3, so mixed-up columns would show.
        step_ = Cross("№1;X1;X1;\n;;X2;\n№2;XP7;X3;\n", 0);
        ASSERT_NE(step_, nullptr);
        SetCurrentStep(step_);
        panel_ = T()->show(step_);
        ASSERT_GT(panel_, 0);
        DisplayPanel(MainPanel);
        DisplayPanel(panel_);
    }
    std::string Cell(int column, int row) {
        char text[256] = "";
        GetTableCellVal(panel_, CROSSJP_TABLE, MakePoint(column, row), text);
        return text;
    }
    int Rows() {
        int rows = 0;
        GetNumTableRows(panel_, CROSSJP_TABLE, &rows);
        return rows;
    }
    // Moves the panel into the step first and then cuts the table out of the step's description,
    // so calling it changes the step. The final minus one drops the line feed that closes the
    // description; a step without a table gives an empty string.
    std::string Text() {
        T()->readPanel(step_);
        const std::string d = Describe(step_);
        const size_t at = d.find("Соединения:\n");
        if (at == std::string::npos) return "";
        return d.substr(at + std::strlen("Соединения:\n"), d.size() - at - std::strlen("Соединения:\n") - 1);
    }
    StepRecord* step_ = nullptr;
    int panel_ = 0;
};

TEST_F(CrossEditorTest, TheTableShowsTheTextWithARowPerConnectorAndReadsItBack) {
    EXPECT_EQ(Rows(), 4);  // X1 .. X4
    EXPECT_EQ(Cell(1, 1), "№1");
    EXPECT_EQ(Cell(3, 2), "X2");
    EXPECT_EQ(Cell(1, 2), "");
    EXPECT_EQ(Cell(2, 3), "XP7");
    // The fourth row, added for X4, is blank and is not written back, so the text comes out with
    // its three lines unchanged.
    EXPECT_EQ(Text(), "№1;X1;X1;\n;;X2;\n№2;XP7;X3;\n");
    // Text() has just stored the panel in the step, so this second reading finds nothing different
    // and returns 0.
    EXPECT_EQ(T()->readPanel(step_), 0);
    SetCtrlVal(panel_, CROSSJP_MODE, 1);
    // A semicolon separates the fields of a line, so one typed into a cell cannot be kept: the
    // cell is cut there and the row is written as ;XP9;; with an empty connector.
    SetTableCellVal(panel_, CROSSJP_TABLE, MakePoint(2, 4), "XP9;лишнее");
    EXPECT_EQ(T()->readPanel(step_), 2);  // the text and the mode
    EXPECT_EQ(Text(), "№1;X1;X1;\n;;X2;\n№2;XP7;X3;\n;XP9;;\n");

    // A longer text than there are connectors keeps every line.
    std::string longText;
    // All seven lines name X1, and all are kept: the rule of one row per connector acts when a
    // cell is committed, not when a text is loaded.
    for (int i = 1; i <= 7; ++i) longText += "№" + std::to_string(i) + ";A;X1;\n";
    StepRecord* other = Cross(longText, 0);
    panel_ = T()->show(other);
    step_ = other;
    EXPECT_EQ(Rows(), 7);
    EXPECT_EQ(Text(), longText);
}

TEST_F(CrossEditorTest, ACommittedConnectorIsTakenFromEveryOtherRow) {
    // Entered in row 4, X1 leaves row 1; a letter case differs and still counts.
    ASSERT_EQ(UiTestEditTableCell(panel_, CROSSJP_TABLE, MakePoint(3, 4), "x1"), 0);
    // The comparison ignores letter case, but the committed cell keeps the text as typed and is
    // not turned into X1.
    EXPECT_EQ(Cell(3, 4), "x1");
    EXPECT_EQ(Cell(3, 1), "");
    EXPECT_EQ(Cell(3, 2), "X2");
    // The same name in another column is not a switching-panel connector.
    ASSERT_EQ(UiTestEditTableCell(panel_, CROSSJP_TABLE, MakePoint(2, 1), "X2"), 0);
    EXPECT_EQ(Cell(3, 2), "X2");
    // The view copy changes nothing.
    T()->setViewMode(1);
    // In view mode show gives a panel of its own, apart from the editing one. The mode belongs to
    // the step type and not to this step, so it is set back at once.
    const int view = T()->show(step_);
    ASSERT_NE(view, panel_);
    T()->setViewMode(0);
}

TEST_F(CrossEditorTest, ARightClickInTheLastColumnOffersTheSwitchingPanelConnectors) {
    std::vector<std::string> offered;
    int menus = 0;
    UiSetPopupHook([&](const UiPopupRequest& r, UiPopupAnswer& a) {
        if (r.kind != UI_POPUP_MENU) return;
        ++menus;
        for (int item : r.menuItems) {
            char name[64] = "";
            GetMenuBarAttribute(r.menuBar, item, ATTR_ITEM_NAME, name);
            offered.push_back(name);
        }
        // The answer is a menu item's identifier, not its position: the fourth item is X4, which
        // no row holds, so choosing it empties no other cell. With fewer items the answer is 0.
        a.result = r.menuItems.size() > 3 ? r.menuItems[3] : 0;  // X4
    });
    ASSERT_EQ(UiTestRightClickTableCell(panel_, CROSSJP_TABLE, MakePoint(3, 3)), 0);
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(offered, (std::vector<std::string>{"X1", "X2", "X3", "X4"}));
    EXPECT_EQ(Cell(3, 3), "X4");
    // Not in the adapter's columns.
    ASSERT_EQ(UiTestRightClickTableCell(panel_, CROSSJP_TABLE, MakePoint(1, 3)), 0);
    EXPECT_EQ(menus, 1);
    // The hook refers to local variables of this test, so it must be gone before they are.
    UiSetPopupHook({});
}

TEST_F(CrossEditorTest, SettingsTextAndDescriptionGoThroughAFileAndAClone) {
    SetCtrlVal(panel_, CROSSJP_MODE, 1);
    // Only the first column is resized, so the saved settings show 111 beside the second column's
    // untouched 300.
    SetTableColumnAttribute(panel_, CROSSJP_TABLE, 1, ATTR_COLUMN_WIDTH, 111);
    T()->readPanel(step_);
    EXPECT_EQ(Saved(step_), "colw1=111 colw2=300 mode=1 ");
    const std::string described = Describe(step_);
    EXPECT_EQ(U(described), U("    переходники\n    (Соединения переходников с КП)\n"
                                    "Сообщение оператору с выбором разъемов КП\nСоединения:\n"
                                    "№1;X1;X1;\n;;X2;\n№2;XP7;X3;\n\n"));
    char path[MAX_PATHNAME_LEN];
    std::snprintf(path, sizeof path, "%s", WriteTempFile("cross.qrx", "").c_str());
    temp_.push_back(path);
    ASSERT_EQ(SaveTestProgram(path), 0);
    ASSERT_EQ(LoadTestProgram(path, 0), 0);
    // The step at index 0 was in the program before Cross added the adapter step, which is
    // therefore at index 1. Loading has replaced the steps, so the test goes on with back and no
    // longer with step_.
    ASSERT_EQ(Program.stepCount, 2);
    StepRecord* back = Program.steps[1];
    ASSERT_STREQ(back->typeKey, "conncrossjacks");
    EXPECT_EQ(Saved(back), "colw1=111 colw2=300 mode=1 ");
    EXPECT_EQ(U(Describe(back)), U(described));
    StepRecord* copy = T()->clone(back);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(U(Describe(copy)), U(Describe(back)));
    // The clone is not part of the program, so the test frees it. The original's text is looked at
    // afterwards to show that the two share no storage.
    T()->free(copy);
    EXPECT_NE(Describe(back).find("№2;XP7;X3;"), std::string::npos);

    StepRecord* empty = Add("conncrossjacks");
    EXPECT_EQ(U(Describe(empty)), U("    (Соединения переходников с КП)\nСообщение оператору\n<описание отсутствует>\n"));
    EXPECT_EQ(T()->run(empty), 0);  // nothing to show
    EXPECT_EQ(RunPanelShown(), 0);
}

TEST_F(CrossEditorTest, TheStepPanelIsDrawn) {
    int w = 0, h = 0;
    ASSERT_EQ(UiTestSavePanelImage(panel_, Png("conncrossjacks_step.png").c_str(), &w, &h), 0);
    EXPECT_GT(w, 600);
    EXPECT_GT(h, 100);
    Rect table{}, mode{};
    ASSERT_EQ(UiTestCtrlRect(panel_, CROSSJP_TABLE, &table), 0);
    ASSERT_EQ(UiTestCtrlRect(panel_, CROSSJP_MODE, &mode), 0);
    EXPECT_LE(table.top + table.height, mode.top);  // the mode ring below the table
}

// ---- the run ----------------------------------------------------------------------------

TEST_F(CrossStepTest, ModeZeroShowsTheTableAsWrittenAndRenamesNothing) {
    StepRecord* s = Cross("№1;X1;X1;\n\n№2;X9;K9;\n", 0);
    // An arbitrary value other than 0 marks the connections as translated. It must survive here,
    // because a run that renames no channel has no reason to discard the translation.
    ConnTextCrc = 77;
    std::vector<std::string> shown;
    int cellType = -1;
    EXPECT_EQ(RunWith(s,
                      [&](int p) {
                          shown = Column3(3);
                          GetTableCellAttribute(p, CROSSJRUNP_TABLE, MakePoint(3, 1), ATTR_CELL_TYPE, &cellType);
                          char title[256] = "";
                          GetPanelAttribute(p, ATTR_TITLE, title);
                          EXPECT_STREQ(title, "Подключение переходников к КП");
                      }),
              0);
    EXPECT_EQ(shown, (std::vector<std::string>{"X1", "", "K9"}));  // the empty line is a row too
    EXPECT_EQ(cellType, VAL_CELL_STRING);
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(NamesAsConfigured());
    EXPECT_EQ(ConnTextCrc, 77u);
    EXPECT_EQ(RunPanelShown(), 0);
}

TEST_F(CrossStepTest, ModeOneRefusesAConnectorTheStationDoesNotHave) {
    // Row 2 is the faulty one in both cases, which is why the cell checks below look at row 2. In
    // the second case the message ends after the colon because the refused name is empty.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"№1;X1;X1;\n№2;X9;K9;\n", "Неизвестный разъем КП: K9"},
        {"№1;X1;X1;\n№2;X2;;\n№3;X3;X3;\n", "Неизвестный разъем КП: "},  // an empty cell in the middle
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UiClearPopupLog();
        popups_.reset();  // the old script lets go of the hook first
        popups_ = std::make_unique<UiPopupScript>();
        StepRecord* s = Cross(c.text, 1);
        EXPECT_EQ(T()->run(s), -1);
        EXPECT_EQ(Errors(), (std::vector<std::string>{c.message}));
        EXPECT_EQ(RunPanelShown(), 0);
        EXPECT_TRUE(NamesAsConfigured());
        // The cell offers the connectors and "?", and shows "?".
        int items = 0;
        // The popup never became visible, yet its table was filled before the refusal and can be
        // read. The four connectors and the question mark make five items.
        GetNumTableCellRingItems(ConnCrossJacksRunPanel(), CROSSJRUNP_TABLE, MakePoint(3, 2), &items);
        EXPECT_EQ(items, InstrJackCount + 1);
        EXPECT_EQ(RunCell(3, 2), "?");
    }
    // A line without a third field is no connector and no error.
    StepRecord* s = Cross("№1;X1;X1;\n№2;X2\n", 1);
    popups_.reset();
    popups_ = std::make_unique<UiPopupScript>();
    std::vector<std::string> shown;
    EXPECT_EQ(RunWith(s, [&](int) { shown = Column3(2); }), 0);
    EXPECT_EQ(shown, (std::vector<std::string>{"X1", ""}));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(CrossStepTest, ModeOneSwapsTwoAdaptersAndRenamesTheirChannels) {
    StepRecord* s = Cross("№1;XP1;X1;\n№2;XP2;X2;\n", 1);
    ConnTextCrc = 77;
    // Set to a step so that its clearing can be seen; a null pointer here would make the later
    // check pass by itself.
    ConnOwnerStep = s;
    std::vector<std::string> after, items;
    int cellType = -1;
    EXPECT_EQ(RunWith(s,
                      [&](int p) {
                          GetTableCellAttribute(p, CROSSJRUNP_TABLE, MakePoint(3, 1), ATTR_CELL_TYPE, &cellType);
                          int n = 0;
                          GetNumTableCellRingItems(p, CROSSJRUNP_TABLE, MakePoint(3, 1), &n);
                          // Each ring item is put into row 2 in turn to read its label. Setting a
                          // value from code does not set off the commit rule, so row 1 stays at
                          // X1; row 2 is put back to X2 before the real edit.
                          for (int i = 0; i < n; ++i) {
                              SetTableCellValFromIndex(p, CROSSJRUNP_TABLE, MakePoint(3, 2), i);
                              items.push_back(RunCell(3, 2));
                          }
                          SetTableCellVal(p, CROSSJRUNP_TABLE, MakePoint(3, 2), "X2");
                          // Row 1 into X2: row 2 gets the first connector no row holds.
                          EXPECT_EQ(UiTestEditTableCell(p, CROSSJRUNP_TABLE, MakePoint(3, 1), "X2"), 0);
                          after = Column3(2);
                          UiTestSavePanelImage(p, Png("conncrossjacks_run_choice.png").c_str());
                      }),
              0);
    EXPECT_EQ(cellType, VAL_CELL_RING);
    EXPECT_EQ(items, (std::vector<std::string>{"X1", "X2", "X3", "X4"}));
    EXPECT_EQ(after, (std::vector<std::string>{"X2", "X1"}));
    for (int k = 1; k <= 10; ++k) {
        const std::string n = std::to_string(k);
        // The contact number is kept and only the connector part changes: the channel configured
        // as X2:4 is now called X1:4, and the one configured as X1:4 is called X2:4.
        EXPECT_EQ(CurrentOf(("X2:" + n).c_str()), "X1:" + n);
        EXPECT_EQ(CurrentOf(("X1:" + n).c_str()), "X2:" + n);
    }
    EXPECT_EQ(CurrentOf("X3:1"), "X3:1");
    // The name index follows: X1:3 is now the channel wired as X2:3.
    ContactRecord point{};
    // One match, not two: the index no longer finds the channel that was called X1:3 before the
    // swap.
    ASSERT_EQ(FindChannelsByName("X1:3", &point), 1);
    EXPECT_STREQ(point.instr[0]->chans[point.chan[0]].cfgName, "X2:3");
    // The connections translated under the old names must be translated again.
    EXPECT_EQ(ConnTextCrc, 0u);
    EXPECT_EQ(ConnOwnerStep, nullptr);

    // Closing without a change renames nothing and keeps the translation.
    RestoreConfiguredChannelNames();
    // The index is built from the current names, so it is rebuilt after they are restored, not
    // before.
    RebuildChannelNameIndex();
    ConnTextCrc = 77;
    // The same step again: its popup starts from the step's text, X1 and X2, and not from the swap
    // chosen last time, so pressing OK amounts to no change.
    EXPECT_EQ(RunWith(s, nullptr), 0);
    EXPECT_TRUE(NamesAsConfigured());
    EXPECT_EQ(ConnTextCrc, 77u);

    // The popup kept from a choice run shows plain cells to a message run.
    StepRecord* plain = Cross("№1;XP1;X1;\n", 0);
    EXPECT_EQ(RunWith(plain, [&](int p) {
                  GetTableCellAttribute(p, CROSSJRUNP_TABLE, MakePoint(3, 1), ATTR_CELL_TYPE, &cellType);
              }),
              0);
    EXPECT_EQ(cellType, VAL_CELL_STRING);
}

TEST_F(CrossStepTest, TheExternalMeterChannelKeepsItsName) {
    ChannelRecord* lcr = nullptr;
    for (int c = 0; c < instr6483->chanCount; ++c)
        if (std::strcmp(instr6483->chans[c].cfgName, "X2:10") == 0) lcr = &instr6483->chans[c];
    ASSERT_NE(lcr, nullptr);
    // The meter's channel is told by its address, so it has to be a channel of the station opened
    // for this test. The pointer is cleared after the run to keep it from reaching later tests.
    ExtLcrChannel = lcr;
    StepRecord* s = Cross("№1;XP1;X1;\n№2;XP2;X2;\n", 1);
    EXPECT_EQ(RunWith(s, [](int p) { UiTestEditTableCell(p, CROSSJRUNP_TABLE, MakePoint(3, 1), "X2"); }), 0);
    ExtLcrChannel = nullptr;
    EXPECT_EQ(CurrentOf("X2:9"), "X1:9");
    EXPECT_EQ(CurrentOf("X2:10"), "X2:10");
    // The other half of the swap goes on as usual, so after the run the meter's channel and the
    // channel configured as X1:10 both carry the name X2:10.
    EXPECT_EQ(CurrentOf("X1:10"), "X2:10");
}

TEST_F(CrossStepTest, AChoiceThatWouldLeaveTwoRowsOnOneConnectorGoesBack) {
    // Every connector held, and a row without one: X1 there is refused.
    StepRecord* s = Cross("№1;A;X1;\n№2;B;X2;\n№3;C;X3;\n№4;D;X4;\n№5;E\n", 1);
    std::vector<std::string> refused, swapped;
    EXPECT_EQ(RunWith(s,
                      [&](int p) {
                          // Taking X1 from row 1 would require a free connector for that row, but
                          // rows 1 to 4 hold all four. The choice is undone and row 5 is empty
                          // again.
                          EXPECT_EQ(UiTestEditTableCell(p, CROSSJRUNP_TABLE, MakePoint(3, 5), "X1"), 0);
                          refused = Column3(5);
                          // Row 1 into X3 frees X1, which row 3 then takes.
                          EXPECT_EQ(UiTestEditTableCell(p, CROSSJRUNP_TABLE, MakePoint(3, 1), "X3"), 0);
                          swapped = Column3(5);
                      }),
              0);
    EXPECT_EQ(refused, (std::vector<std::string>{"X1", "X2", "X3", "X4", ""}));
    EXPECT_EQ(swapped, (std::vector<std::string>{"X3", "X2", "X1", "X4", ""}));
    EXPECT_EQ(CurrentOf("X3:1"), "X1:1");
    EXPECT_EQ(CurrentOf("X1:1"), "X3:1");
    // X3 has 12 contacts and X1 has 10, so the new name X1:11 matches no configured contact of X1;
    // the renaming does not depend on the target having such a contact.
    EXPECT_EQ(CurrentOf("X3:11"), "X1:11");  // every channel of the connector used, by its own contact
    EXPECT_EQ(CurrentOf("X2:5"), "X2:5");
}

TEST_F(CrossStepTest, ANewNameTooLongForAChannelRenamesNothing) {
    // A connector of 29 characters with nine contacts, and X2 with ten:
    // X2:10 would be called by a name of 32 characters.
    const std::string longName = "ABCDEFGHIJKLMNOPQRSTUVWXYZABC";
    Open(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), ("P1C1 = " + longName + ":1-9\nP1C2 = X2:1-10\n").c_str(), 19);
    StepRecord* s = Cross("№1;A;" + longName + ";\n№2;B;X2;\n", 1);
    ConnTextCrc = 77;
    // X2:1 to X2:9 would fit, at 29 + 2 = 31 characters, but X2:10 would not, and then not even
    // those nine are renamed: the names are checked before the first is changed.
    EXPECT_EQ(RunWith(s, [&](int p) { UiTestEditTableCell(p, CROSSJRUNP_TABLE, MakePoint(3, 1), "X2"); }), -1);
    EXPECT_EQ(Errors(), (std::vector<std::string>{"Новое имя канала X2:10 длиннее 31 символа: " + longName + ":10"}));
    EXPECT_TRUE(NamesAsConfigured());
    EXPECT_EQ(ConnTextCrc, 77u);
}

TEST_F(CrossStepTest, FortyLinesShareTheWidthByTheirTextsAndTheTallestRowWraps) {
    std::string text;
    for (int i = 1; i <= 40; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "№%d;%s;X%d;\n", i % 10 + 1, i == 7 ? "ABCDEFGHI" : "XP", i % 4 + 1);
        text += line;
    }
    StepRecord* s = Cross(text, 0);
    int w1 = 0, w2 = 0, h = 0, top = 0, panelW = 0, rowShort = 0;
    int monitor = 0, monTop = 0, monH = 0;
    EXPECT_EQ(RunWith(s,
                      [&](int p) {
                          GetTableColumnAttribute(p, CROSSJRUNP_TABLE, 1, ATTR_COLUMN_WIDTH, &w1);
                          GetTableColumnAttribute(p, CROSSJRUNP_TABLE, 2, ATTR_COLUMN_WIDTH, &w2);
                          GetPanelAttribute(p, ATTR_HEIGHT, &h);
                          GetPanelAttribute(p, ATTR_TOP, &top);
                          GetPanelAttribute(p, ATTR_WIDTH, &panelW);
                          GetTableRowAttribute(p, CROSSJRUNP_TABLE, 1, ATTR_ROW_HEIGHT, &rowShort);
                          GetMonitorFromPanel(p, &monitor);
                          GetMonitorAttribute(monitor, ATTR_TOP, &monTop);
                          GetMonitorAttribute(monitor, ATTR_HEIGHT, &monH);
                          UiTestSavePanelImage(p, Png("conncrossjacks_run40.png").c_str());
                      }),
              0);
    // The design widths 160 and 320, shared 3 : 9.
    EXPECT_EQ(w1, 120);
    EXPECT_EQ(w2, 360);
    EXPECT_GT(rowShort, 0);
    // Forty rows do not fit: the popup stands on the monitor, centred.
    EXPECT_LE(h, monH);
    // Equal margins above and below mean 2 * (top - monTop) + h = monH. Comparing doubled values
    // avoids a division, and the tolerance of 2 allows for the rounding of the halves.
    EXPECT_LE(std::abs((top - monTop) * 2 + h - monH), 2);

    // A long adapter text wraps in its column, and its row grows.
    std::string wrap = "№1;" + std::string(60, 'W') + " " + std::string(60, 'W') + ";X1;\n№2;XP;X2;\n";
    StepRecord* w = Cross(wrap, 0);
    int tall = 0, low = 0, tableH = 0, okTop = 0, tableTop = 0;
    EXPECT_EQ(RunWith(w,
                      [&](int p) {
                          GetTableRowAttribute(p, CROSSJRUNP_TABLE, 1, ATTR_ROW_HEIGHT, &tall);
                          GetTableRowAttribute(p, CROSSJRUNP_TABLE, 2, ATTR_ROW_HEIGHT, &low);
                          GetCtrlAttribute(p, CROSSJRUNP_TABLE, ATTR_HEIGHT, &tableH);
                          GetCtrlAttribute(p, CROSSJRUNP_TABLE, ATTR_TOP, &tableTop);
                          GetCtrlAttribute(p, CROSSJRUNP_OK, ATTR_TOP, &okTop);
                          GetPanelAttribute(p, ATTR_HEIGHT, &h);
                      }),
              0);
    EXPECT_GE(tall, 2 * low);
    EXPECT_EQ(tableH, tall + low + 32);
    EXPECT_EQ(okTop, tableTop + tableH + 4);
    // The height follows this table's rows although the same panel has just shown forty, so it is
    // worked out anew for each run.
    EXPECT_EQ(h, tableTop + tableH + 30);
}

TEST_F(CrossStepTest, StopInThePopupAsksAndKeepsTheChoices) {
    StepRecord* s = Cross("№1;XP1;X1;\n№2;XP2;X2;\n", 1);
    // The stop button is tried as during a program run. Both this flag and StopRequested are
    // global, so the test puts them back itself.
    IsRunning = 1;
    popups_->Answer(1);  // "Прервать исполнение?" yes
    // RunWith would press OK after the action, so the stop button gets an action of its own.
    UiTestWhen([] { return RunPanelShown() > 0; },
               [] {
                   const int p = RunPanelShown();
                   UiTestEditTableCell(p, CROSSJRUNP_TABLE, MakePoint(3, 1), "X2");
                   UiTestClick(p, CROSSJRUNP_STOP);
               });
    EXPECT_EQ(T()->run(s), 0);
    IsRunning = 0;
    EXPECT_EQ(StopRequested, 1);
    StopRequested = 0;
    EXPECT_EQ(RunPanelShown(), 0);
    // Stopping does not discard the choice: run returns 0 and the channels are renamed just as
    // after OK.
    EXPECT_EQ(CurrentOf("X2:1"), "X1:1");
}

TEST_F(CrossStepTest, TheBuilderWritesEachAdapterWithItsConnectorsOnTheLinesThatFollow) {
    // The table's fields point to writable characters, so the names are arrays and not literals.
    // They must outlive the calls of the builder below.
    char x1[] = "X1", x3[] = "X3", x5[] = "X5", k1[] = "K1", k2[] = "K2", k3[] = "K3";
    ChainTableAdapter adapters[3] = {};
    adapters[0].uutConn = x1;
    adapters[0].instrConns[0] = k1;
    adapters[0].instrConns[1] = k2;
    adapters[1].uutConn = x3;
    adapters[1].instrConns[0] = k3;
    adapters[2].uutConn = x5;  // no connector
    ChainTableSet set{};
    // The count, not the array, says how many adapters are written: X5 stays out now and appears
    // as a line with an empty connector once the count is 3.
    set.adapterCount = 2;
    set.adapters = adapters;
    StepRecord* s = ConnCrossJacks_NewFromChainTables(&set, StepTablePanel());
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->typeKey, "conncrossjacks");
    EXPECT_EQ(U(Describe(s)), U("    (Соединения переходников с КП)\nСообщение оператору с выбором разъемов КП\n"
                                "Соединения:\n№1;X1;K1\n;;K2\n№2;X3;K3\n\n"));
    T()->free(s);
    set.adapterCount = 3;
    s = ConnCrossJacks_NewFromChainTables(&set, StepTablePanel());
    ASSERT_NE(s, nullptr);
    EXPECT_NE(Describe(s).find("№2;X3;K3\n№3;X5;\n"), std::string::npos) << U(Describe(s));
    T()->free(s);
    // A list longer than 65,536 characters is written whole.
    std::vector<ChainTableAdapter> many(6000);
    // Two names per adapter, the even index for its own connector and the odd one for the panel's.
    // The vector has its full size from the start, because growing it would move the strings and
    // leave the stored pointers dangling.
    std::vector<std::string> names(12000);
    std::string expected;
    for (size_t i = 0; i < many.size(); ++i) {
        names[2 * i] = "XS" + std::to_string(i);
        names[2 * i + 1] = "KP" + std::to_string(i);
        many[i].uutConn = names[2 * i].data();
        many[i].instrConns[0] = names[2 * i + 1].data();
        expected += "№" + std::to_string(i + 1) + ";" + names[2 * i] + ";" + names[2 * i + 1] + "\n";
    }
    ASSERT_GT(expected.size(), 65536u);
    set.adapterCount = static_cast<int32_t>(many.size());
    set.adapters = many.data();
    s = ConnCrossJacks_NewFromChainTables(&set, StepTablePanel());
    ASSERT_NE(s, nullptr);
    XmlDocHandle doc = xmldoc_Create("params", "Windows-1251", 0);
    T()->save(s, xmldoc_Root(doc));
    int length = 0;
    XmlGetTextLen(xmldoc_Root(doc), &length);
    // One character more than the length for the terminating zero; the string is then cut back to
    // what was really read.
    std::string saved(static_cast<size_t>(length) + 1, '\0');
    XmlGetText(xmldoc_Root(doc), saved.data(), length + 1);
    saved.resize(std::strlen(saved.c_str()));
    xmldoc_Close(doc);
    // The element keeps no last line feed; loading gives it back.
    EXPECT_EQ(saved.size() + 1, expected.size());
    // Compared as a truth value, so a failure does not print two texts of this size.
    EXPECT_TRUE(saved + "\n" == expected);
    T()->free(s);
    // The adapters pointer still leads to the long list, but with a count of 0 nothing of it is
    // written and the step describes itself as empty.
    set.adapterCount = 0;
    s = ConnCrossJacks_NewFromChainTables(&set, StepTablePanel());
    ASSERT_NE(s, nullptr);
    EXPECT_NE(Describe(s).find("<описание отсутствует>"), std::string::npos);
    T()->free(s);
}

// ---- a program with two adapters plugged into each other's connectors --------------------

class CrossProgramTest : public CrossStepTest {
protected:
    // The sample harness's connections and chains after an adapter step in
    // the choice mode; the adapters of X1 and X2 are swapped in the popup
    // when swap is set. The continuity report.
    std::string RunProgram(const std::string& netlist, bool withAdapterStep, bool swap) {
        // The netlist is written to a file because Open takes a path.
        const std::string path = WriteTempFile("crossjacks.net", netlist);
        temp_.push_back(path);
        Open(path);
        NewTestProgram();
        // The adapter step goes in before the two translating steps, since those look channels up
        // by their current names and must find them already renamed.
        if (withAdapterStep) Cross("№1;XP1;X1;\n№2;XP2;X2;\n№3;XP3;X3;\n№4;XP4;X4;\n", 1);
        WithText("translinstrcon", Sample("harness.con"));
        WithText("translcha", Sample("harness.cha"));
        Loaded("setupr", "range=\"0\" aper=\"0.02\" measdelay=\"-1\"");
        Loaded("testr", "RN=\"1\" onerror=\"0\" alg=\"0\"");
        // The action is registered just when a popup will come; without the adapter step nothing
        // would ever set it off in this run.
        if (withAdapterStep)
            UiTestWhen([] { return RunPanelShown() > 0; },
                       [swap] {
                           const int p = RunPanelShown();
                           if (swap) UiTestEditTableCell(p, CROSSJRUNP_TABLE, MakePoint(3, 1), "X2");
                           // X2 on row 1 sends row 2 to X1, which no row holds then.
                           UiTestClick(p, CROSSJRUNP_OK);
                       });
        // Only the continuity part of the protocol is returned, so reports of programs with and
        // without the adapter step can be compared word for word.
        return ContinuitySection(RunWithProtocol());
    }
    StepRecord* WithText(const char* key, const std::string& text) {
        StepRecord* s = Add(key);
        XmlDocHandle doc = xmldoc_FromText("<params use_file=\"0\"/>", 0);
        XmlSetText(xmldoc_Root(doc), text.c_str());
        Type(key)->load(s, xmldoc_Root(doc));
        xmldoc_Close(doc);
        return s;
    }
};

TEST_F(CrossProgramTest, WithTheSwapRecordedTheTwinPassesAndTheFaultsAreFound) {
    const std::string plainGood = RunProgram(Sample("harness_good.net"), false, false);
    const std::string plainFaulted = RunProgram(Sample("harness.net"), false, false);
    // The two reference reports are checked first: one without faults and one with a known break.
    // Otherwise the equalities below could hold between reports that are both wrong.
    ASSERT_NE(plainGood.find("Ненорм не найдено"), std::string::npos) << U(plainGood);
    ASSERT_NE(plainFaulted.find("X3:9 - X3:10 обрыв"), std::string::npos) << U(plainFaulted);

    // The harness is plugged the wrong way round and the operator says so, which cancels out: the
    // report must match the reference, contact names included.
    EXPECT_EQ(U(RunProgram(Swapped(Sample("harness_good.net")), true, true)), U(plainGood));
    EXPECT_EQ(U(RunProgram(Swapped(Sample("harness.net")), true, true)), U(plainFaulted));
}

TEST_F(CrossProgramTest, WithoutTheSwapTheChainsToAThirdConnectorAreOpen) {
    const std::string report = RunProgram(Swapped(Sample("harness_good.net")), true, false);
    // Written before the checks, so the report is there to read when one of them fails.
    SysWriteWholeFile(Png("conncrossjacks_noswap.report.txt").c_str(), report.data(), report.size(), 0);
    EXPECT_EQ(report.find("Ненорм не найдено"), std::string::npos) << U(report);
    // Without the renaming, the station's X1:7 reaches the harness's X2:7, whose wire goes to X4:1
    // and not to X3:7. Chains from X1 or X2 to a third connector are therefore reported open.
    for (const char* open : {"X1:7 - X3:7 обрыв", "X1:8 - X3:8 обрыв", "X2:7 - X4:1 обрыв", "X2:8 - X4:2 обрыв"})
        EXPECT_NE(report.find(open), std::string::npos) << open << "\n" << U(report);
    // The chains within X1 and X2 still close: X1:1 - X2:1 is one wire either way.
    EXPECT_EQ(report.find("X1:1 - X2:1"), std::string::npos) << U(report);
}

}  // namespace
