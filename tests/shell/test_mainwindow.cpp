// The main window as a person meets it: the step table with a program's
// steps, the layout, the step search, the progress panel, the recent files in
// the registry store, the start panel and the menu dispatcher's states.
#include "QRX.h"
#undef TEST
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <vector>
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "libraries/Libraries.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/sys/registry.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"
#include "stepLedMessagePopup.h"
#include "stepMessagePopup.h"
#include "stepPicturePopup.h"
#include "tests/platform/ui/panel_fit.h"
#include "tests/shell/shell_process.h"
#include "stepComment.h"
#include "stepMainParams.h"
#include "stepSetVars.h"
#include "test_scratch.h"
#include "test_paths.h"

namespace {

std::string U(const std::string& s) { return cp1251::ToUtf8(s); }

// The registry store of this test run: a file of its own.
const std::string& StorePath() {
    static std::string path = [] {
        std::string p = TestScratchDir() + "/qrx-shell-registry";
        setenv("QRX_REGISTRY_USER", p.c_str(), 1);
        std::string m = p + "-machine";
        setenv("QRX_REGISTRY_MACHINE", m.c_str(), 1);
        return p;
    }();
    return path;
}

int Attr(int panel, int control, int attr) {
    int v = 0;
    GetCtrlAttribute(panel, control, attr, &v);
    return v;
}
int PAttr(int panel, int attr) {
    int v = 0;
    GetPanelAttribute(panel, attr, &v);
    return v;
}
std::string Cell(int col, int row) {
    char text[512] = "";
    GetTableCellVal(StepTablePanel(), TEST_TSTTABLE, MakePoint(col, row), text);
    return text;
}

// What the last action posted (its deferred calls, the layout it asked
// for) taken by two passes of the pump: the window is then as it stays.
void Settle() {
    UiTestPump(0);
    UiTestPump(0);
}

void SavePng(int panel, const std::string& name) {
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    EXPECT_EQ(UiTestSavePanelImage(panel, (Cp1251Path(QRX_PNG_DIR) + "/" + name).c_str()), 0) << name;
}

class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        StorePath();
        // Set up once: the suite starts again under --gtest_repeat.
        if (mainPanel_ > 0) return;
        mainPanel_ = ShellMainPanel();
        ASSERT_GT(mainPanel_, 0) << GetUILastErrorText();
        ASSERT_EQ(SetupMainWindow(mainPanel_), 0);
        ASSERT_EQ(LoadFloatingPanels(), 0);
        RegisterProtocolWindow(&logPanel_, LOG_LOG);
        GetPanelHandleFromTabPage(mainPanel_, MP_TAB, 1, &logPanel_);
        DisplayPanel(mainPanel_);
        menuDimmed_ = MainMenuDimmed(mainPanel_);
    }

    void SetUp() override {
        ASSERT_GT(mainPanel_, 0);
        MainPanel = mainPanel_;
        RestoreMainMenuDimmed(MainPanel, menuDimmed_);  // as the window was set up
        popups_.reset();
    popups_ = std::make_unique<UiPopupScript>();
        OperatorMode = 0;
        BreakpointsOn = 0;
        SetPanelSize(MainPanel, 600, 900);
        LayoutMainWindow();
        ASSERT_EQ(NewTestProgram(), 0);
        ShowStatus(nullptr);
    }

    void TearDown() override {
        if (CurrentStepPanel > 0) HidePanel(CurrentStepPanel);
        CurrentStepPanel = 0;
        FreeTestProgramSteps();
        CurrentStep = nullptr;
        CurrentStepType = nullptr;
        popups_.reset();
    }

    StepRecord* Add(const char* key, const char* comment, uint32_t flags = 0) {
        StepTypeMethods* t = FindStepType(key);
        EXPECT_NE(t, nullptr) << key;
        StepRecord* s = t ? t->create(StepTablePanel()) : nullptr;
        EXPECT_NE(s, nullptr) << key;
        if (!s) return nullptr;
        std::snprintf(s->comment, sizeof s->comment, "%s", comment);
        s->flags = flags;
        Program.steps[Program.stepCount++] = s;
        StepTableInsertRow(Program.stepCount, t->title, s->comment);
        return s;
    }
    void Select(int row) {
        SetCurrentStep(Program.steps[row - 1]);
        SetTableSelection(StepTablePanel(), TEST_TSTTABLE, MakeRect(1, 1, 0, 0));
        SetActiveTableCell(StepTablePanel(), TEST_TSTTABLE, MakePoint(1, row));
    }

    static int mainPanel_;
    static int logPanel_;
    static std::vector<int> menuDimmed_;
    std::unique_ptr<UiPopupScript> popups_;
};
int MainWindowTest::mainPanel_ = 0;
int MainWindowTest::logPanel_ = 0;
std::vector<int> MainWindowTest::menuDimmed_;

TEST_F(MainWindowTest, TheStepTableShowsTheProgramAndSelectingARowShowsItsEditor) {
    Add("commentstep", "Подготовка жгута");
    Add("label", "Метка начала");
    Add("commentstep", "Проверка цепей X1");
    ASSERT_EQ(StepTableRowCount(), 4);
    EXPECT_EQ(U(Cell(1, 1)), U(StepTypeTable[0].title));
    EXPECT_EQ(U(Cell(1, 3)), U(FindStepType("label")->title));
    EXPECT_EQ(U(Cell(2, 4)), U("Проверка цепей X1"));
    // the title column cannot be edited, the comment column can
    int mode = -1;
    GetTableCellAttribute(StepTablePanel(), TEST_TSTTABLE, MakePoint(1, 2), ATTR_CELL_MODE, &mode);
    EXPECT_EQ(mode, VAL_INDICATOR);
    GetTableCellAttribute(StepTablePanel(), TEST_TSTTABLE, MakePoint(2, 2), ATTR_CELL_MODE, &mode);
    EXPECT_EQ(mode, VAL_HOT);
    // a person clicks row 3: the label step becomes current with its editor below the table
    ASSERT_EQ(UiTestSelectTableCell(StepTablePanel(), TEST_TSTTABLE, MakePoint(1, 3)), 0);
    UiTestPump(20);
    EXPECT_EQ(CurrentStep, Program.steps[2]);
    ASSERT_GT(CurrentStepPanel, 0);
    int tableBottom = Attr(StepTablePanel(), TEST_TSTTABLE, ATTR_TOP) + Attr(StepTablePanel(), TEST_TSTTABLE, ATTR_HEIGHT);
    EXPECT_GT(PAttr(CurrentStepPanel, ATTR_TOP), tableBottom);
    EXPECT_EQ(PAttr(CurrentStepPanel, ATTR_WIDTH), PAttr(StepTablePanel(), ATTR_WIDTH));
    // editing the comment in place marks the program modified with 1
    Program.modified = 5;
    ASSERT_EQ(UiTestEditTableCell(StepTablePanel(), TEST_TSTTABLE, MakePoint(2, 3), "Новая метка"), 0);
    UiTestPump(20);
    EXPECT_EQ(U(Program.steps[2]->comment), U("Новая метка"));
    EXPECT_EQ(Program.modified, 1);

    // Pictures for a person: both pages with the steps, and the start panel.
    RefreshStepRowColors();
    LayoutMainWindow();
    ShowStatus("%s", "Проверка целостности цепей: X1:1 - X2:15, сопротивление 0.12 Ом, норма");
    UiTestPump(50);
    SavePng(MainPanel, "main_window_steps.png");
    UiTestSelectTab(MainPanel, MP_TAB, 1);
    LogMsg(LOG_INFO, "%s", "Протокол проверки: 3 проверки, ошибок нет\n");
    FlushLog();
    UiTestPump(50);
    SavePng(MainPanel, "main_window_protocol.png");
    UiTestSelectTab(MainPanel, MP_TAB, 0);
}

TEST_F(MainWindowTest, TheLayoutFollowsTheWindowSizeAndTheAddStepListToggle) {
    EXPECT_EQ(Attr(MainPanel, MP_MSG, ATTR_TOP), 600 - Attr(MainPanel, MP_MSG, ATTR_HEIGHT));
    EXPECT_EQ(Attr(MainPanel, MP_MSG, ATTR_WIDTH), 900);
    EXPECT_EQ(Attr(MainPanel, MP_TAB, ATTR_WIDTH), 888);
    EXPECT_EQ(Attr(MainPanel, MP_TSTLIST, ATTR_VISIBLE), 0);
    EXPECT_EQ(Attr(MainPanel, MP_PITCH, ATTR_LEFT), 900 - 60);
    EXPECT_EQ(Attr(MainPanel, MP_PITCHMSG, ATTR_LEFT), 900 - 16);
    // the status line is drawn where the file says, and shows its text
    Rect drawn{};
    ASSERT_EQ(UiTestCtrlRect(MainPanel, MP_MSG, &drawn), 0);
    EXPECT_EQ(drawn.top, 580);
    EXPECT_EQ(drawn.width, 900);
    // a click on the toggle shows the list, which takes its width off the tabs
    ASSERT_EQ(UiTestClick(MainPanel, MP_USE_TSTLIST), 0);
    UiTestPump(20);
    ASSERT_EQ(Attr(MainPanel, MP_TSTLIST, ATTR_VISIBLE), 1);
    int lw = Attr(MainPanel, MP_TSTLIST, ATTR_WIDTH);
    EXPECT_GE(lw, AddStepListWidth);
    EXPECT_EQ(Attr(MainPanel, MP_TSTLIST, ATTR_LEFT), 900 - 4 - lw);
    EXPECT_EQ(Attr(MainPanel, MP_TAB, ATTR_WIDTH), 900 - 10 - lw);
    // the list does not cover the tabs
    EXPECT_LE(Attr(MainPanel, MP_TAB, ATTR_WIDTH), Attr(MainPanel, MP_TSTLIST, ATTR_LEFT));
    // the protocol page hides the list; coming back does not show it again
    ASSERT_EQ(UiTestSelectTab(MainPanel, MP_TAB, 1), 0);
    UiTestPump(20);
    EXPECT_EQ(Attr(MainPanel, MP_TSTLIST, ATTR_VISIBLE), 0);
    UiTestSelectTab(MainPanel, MP_TAB, 0);
    UiTestPump(20);
    EXPECT_EQ(Attr(MainPanel, MP_TSTLIST, ATTR_VISIBLE), 0);
    // too small a window snaps back to 240 x 180
    SetPanelSize(MainPanel, 100, 200);
    LayoutMainWindow();
    EXPECT_EQ(PAttr(MainPanel, ATTR_WIDTH), 240);
    EXPECT_EQ(PAttr(MainPanel, ATTR_HEIGHT), 180);
    // ... and the table never goes below 48 pixels through its splitter
    mtstp_Splitter(StepTablePanel(), TEST_SPLITTER, EVENT_DROPPED, nullptr, 30, 0);
    EXPECT_EQ(Attr(StepTablePanel(), TEST_TSTTABLE, ATTR_HEIGHT), 48);
    SetPanelSize(MainPanel, 600, 900);
    mtstp_Splitter(StepTablePanel(), TEST_SPLITTER, EVENT_DROPPED, nullptr, 200, 0);
    EXPECT_EQ(Attr(StepTablePanel(), TEST_TSTTABLE, ATTR_HEIGHT), 200);
    // the product name fades when it would stand over the run controls
    SetPanelSize(MainPanel, 600, 700);
    LayoutMainWindow();
    EXPECT_EQ(Attr(MainPanel, MP_LOGO_MSG, ATTR_TEXT_COLOR), 0xD8D8F0);
    SetPanelSize(MainPanel, 600, 1100);
    LayoutMainWindow();
    EXPECT_EQ(Attr(MainPanel, MP_LOGO_MSG, ATTR_TEXT_COLOR), 0x6B9AF1);
}

TEST_F(MainWindowTest, TheStepSearchFindsByCommentTitleAndParametersAndAsksAtTheEnd) {
    Add("commentstep", "Проверка изоляции");
    StepRecord* label = Add("label", "Метка КОНЕЦ");
    Add("commentstep", "Проверка целостности");
    Add("nosave", "Без сохранения");
    // Ctrl+Down goes to the next step of the current step's type; on the last
    // of its type it does nothing
    Select(2);
    ASSERT_EQ(UiTestKey(StepTablePanel(), TEST_TSTTABLE, VAL_MENUKEY_MODIFIER | VAL_DOWN_ARROW_VKEY), 0);
    UiTestPump(20);
    EXPECT_EQ(CurrentStep, Program.steps[3]);
    Point active{0, 0};
    GetActiveTableCell(StepTablePanel(), TEST_TSTTABLE, &active);
    EXPECT_EQ(active.y, 4);
    ASSERT_EQ(UiTestKey(StepTablePanel(), TEST_TSTTABLE, VAL_MENUKEY_MODIFIER | VAL_DOWN_ARROW_VKEY), 0);
    UiTestPump(20);
    EXPECT_EQ(CurrentStep, Program.steps[3]);
    ASSERT_EQ(UiTestKey(StepTablePanel(), TEST_TSTTABLE, VAL_MENUKEY_MODIFIER | VAL_UP_ARROW_VKEY), 0);
    UiTestPump(20);
    EXPECT_EQ(CurrentStep, Program.steps[1]);
    int fsp = StepSearchPanel();
    ASSERT_GT(fsp, 0);
    auto search = [&](const char* name, const char* comment, const char* text, int whole = 0) {
        SetCtrlVal(fsp, FSP_NAME, name);
        SetCtrlVal(fsp, FSP_COMMENT, comment);
        SetCtrlVal(fsp, FSP_STEPTXT, text);
        SetCtrlVal(fsp, FSP_WHOLE_WORD, whole);
        SetCtrlVal(fsp, FSP_CASE_SENS, 0);  // a step-name file search leaves it on
        SetCtrlVal(fsp, FSP_INC, 1);
        fsp_Find(fsp, FSP_COMMANDBUTTON, EVENT_COMMIT, nullptr, 0, 0);
    };
    Select(1);
    search("", "целостн", "");
    EXPECT_EQ(CurrentStep, Program.steps[3]);
    // by the type's title, case ignored: from step 3 on the way wraps round
    popups_.reset();
    popups_ = std::make_unique<UiPopupScript>();
    popups_->Answer(1);
    search("МЕТКА", "", "");
    EXPECT_EQ(CurrentStep, label);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(U(popups_->Shown()[0].text), U("Достигли конца, продолжить с начала?"));
    // whole words: "Провер" is only the beginning of a word
    Select(1);
    popups_.reset();
    popups_ = std::make_unique<UiPopupScript>();
    popups_->Answer(1);
    search("", "Провер", "", 1);
    ASSERT_GE(popups_->Shown().size(), 2u);
    EXPECT_EQ(U(popups_->Shown().back().text), U("Не найдено!"));
    // a parameter text is looked for in the values the type writes (the
    // comment step writes its comment text), never in attribute names
    Select(1);
    SetCurrentStep(Program.steps[1]);
    ShowCurrentStepPanel();
    ResetTextBox(CurrentStepPanel, 2, "Обратить внимание на разъем Х7");
    SetCurrentStep(Program.steps[0]);
    SetActiveTableCell(StepTablePanel(), TEST_TSTTABLE, MakePoint(1, 1));
    search("", "", "разъем Х7");
    EXPECT_EQ(CurrentStep, Program.steps[1]);
    // A type without a save slot has no parameter text: it never matches a
    // parameter pattern, whatever the step before it gave.
    Select(1);
    popups_.reset();
    popups_ = std::make_unique<UiPopupScript>();
    popups_->Answer(1);
    search("", "Без сохранения", "разъем");
    EXPECT_EQ(CurrentStep, Program.steps[0]);
    ASSERT_FALSE(popups_->Shown().empty());
    EXPECT_EQ(U(popups_->Shown().back().text), U("Не найдено!"));
    // answering "Нет" at the end ends the search without a message
    Select(5);
    popups_.reset();
    popups_ = std::make_unique<UiPopupScript>();
    popups_->Answer(0);
    search("", "изоляции", "");
    EXPECT_EQ(CurrentStep, Program.steps[4]);
    EXPECT_EQ(popups_->Shown().size(), 1u);
    HidePanel(fsp);
}

TEST_F(MainWindowTest, RunProgressFillsTheGaugesAndTheReadyPanelSitsAtTheTopRight) {
    ResetProgressState();
    notNorm = 0;
    numBadTests = 0;
    SetRunProgress(120, 10);
    EXPECT_EQ(RunSpanStart, 100.0);
    EXPECT_EQ(RunSpanEnd, 100.0);
    SetRunProgress(0, 0);
    SetRunProgress(40, 60);
    Delay(0.06);
    SetStepProgress(50);
    double run = 0, step = 0;
    GetCtrlVal(ReadyPanel, READYP_ALLREADY, &run);
    GetCtrlVal(ReadyPanel, READYP_TESTREADY, &step);
    EXPECT_DOUBLE_EQ(run, 50.0);
    EXPECT_DOUBLE_EQ(step, 50.0);
    char label[64] = "";
    GetCtrlAttribute(ReadyPanel, READYP_ALLREADY, ATTR_LABEL_TEXT, label);
    EXPECT_STREQ(label, "50 %");
    // a second report within 0.049 s is not taken; 100 is taken at once
    SetStepProgress(60);
    GetCtrlVal(ReadyPanel, READYP_TESTREADY, &step);
    EXPECT_DOUBLE_EQ(step, 50.0);
    SetStepProgress(100);
    GetCtrlVal(ReadyPanel, READYP_TESTREADY, &step);
    EXPECT_DOUBLE_EQ(step, 100.0);
    // a span below one percent leaves the run gauge alone
    SetRunProgress(40, 30);
    Delay(0.06);
    SetStepProgress(10);
    GetCtrlVal(ReadyPanel, READYP_ALLREADY, &run);
    EXPECT_DOUBLE_EQ(run, 40.0);
    // the first result outside its norm turns the run gauge red
    notNorm = 1;
    SetRunProgress(45, 50);
    EXPECT_EQ(RunGaugeRed, 1);
    notNorm = 0;
    numBadTests = 0;
    SetRunProgress(0, 0);
    EXPECT_EQ(RunGaugeRed, 0);

    // the panel: shown with the run gauge, at the window's top right, elliptic
    SetPanelPos(MainPanel, 40, 50);
    SetAllReadyPictVisible(1);
    UiTestPump(20);
    ASSERT_EQ(ReadyPanelShown, 1);
    EXPECT_EQ(PAttr(ReadyPanel, ATTR_VISIBLE), 1);
    EXPECT_EQ(PAttr(ReadyPanel, ATTR_TOP), PAttr(MainPanel, ATTR_TOP) + 60);
    // at the window's right, but never beyond the screen's: it has no title
    // bar to be moved back by
    int monitor = 0, screenLeft = 0, screenWidth = 0;
    ASSERT_EQ(GetMonitorFromPanel(MainPanel, &monitor), 0);
    GetMonitorAttribute(monitor, ATTR_LEFT, &screenLeft);
    GetMonitorAttribute(monitor, ATTR_WIDTH, &screenWidth);
    EXPECT_EQ(PAttr(ReadyPanel, ATTR_LEFT),
              std::min(PAttr(MainPanel, ATTR_LEFT) + PAttr(MainPanel, ATTR_WIDTH) - PAttr(ReadyPanel, ATTR_WIDTH) - 4,
                       screenLeft + screenWidth - PAttr(ReadyPanel, ATTR_WIDTH) - 4));
    SetPanelPos(MainPanel, 40, screenLeft + 4);
    SetPanelSize(MainPanel, 500, std::min(700, screenWidth - 8));
    LayoutMainWindow();
    UiTestPump(20);
    EXPECT_EQ(PAttr(ReadyPanel, ATTR_LEFT),
              PAttr(MainPanel, ATTR_LEFT) + PAttr(MainPanel, ATTR_WIDTH) - PAttr(ReadyPanel, ATTR_WIDTH) - 4);
    SetPanelSize(MainPanel, 600, 900);
    SetPanelPos(MainPanel, 40, 50);
    LayoutMainWindow();
    Rect shape{};
    EXPECT_EQ(GetPanelWindowShape(ReadyPanel, &shape), 1);
    EXPECT_EQ(shape.width, PAttr(ReadyPanel, ATTR_WIDTH));
    SavePng(ReadyPanel, "ready_panel.png");
    // the step gauge going away leaves the panel while the run gauge shows
    SetTestReadyPictVisible(1);
    SetTestReadyPictVisible(0);
    EXPECT_EQ(PAttr(ReadyPanel, ATTR_VISIBLE), 1);
    SetAllReadyPictVisible(0);
    EXPECT_EQ(PAttr(ReadyPanel, ATTR_VISIBLE), 0);
    EXPECT_EQ(ReadyPanelShown, 0);
    // switched off by option: nothing shows, but a shown panel still goes
    THEME_ALLREADY = 0;
    SetAllReadyPictVisible(1);
    EXPECT_EQ(PAttr(ReadyPanel, ATTR_VISIBLE), 0);
    THEME_ALLREADY = 1;
}

TEST_F(MainWindowTest, TheHighVoltagePictureTakesItsTriangleAndTheWaitMessageItsLines) {
    // a picture area of 1000 x 500 after the margins gives 714 x 500
    SetPanelSize(MainPanel, 580, 1000);
    int saved = THEME_HV_PICT;
    THEME_HV_PICT = 1;
    SetHVPictVisible(1, 0);
    UiTestPump(20);
    EXPECT_EQ(HVPictShown, 1);
    EXPECT_EQ(PAttr(HVPictPanel, ATTR_WIDTH), 714);
    EXPECT_EQ(PAttr(HVPictPanel, ATTR_HEIGHT), 500);
    Rect shape{};
    EXPECT_EQ(GetPanelWindowShape(HVPictPanel, &shape), 1);
    EXPECT_EQ(HVPictBright, 0);
    SetHVPictVisible(0, 0);
    EXPECT_EQ(HVPictShown, 0);
    THEME_HV_PICT = saved;

    ShowWaitMessage(0, "Нарастание напряжения до 1500 В", -1);
    ASSERT_GT(WaitMessagePanel, 0);
    EXPECT_EQ(Attr(WaitMessagePanel, HVP_PICTURE, ATTR_VISIBLE), 0);
    EXPECT_EQ(Attr(WaitMessagePanel, HVP_LEFT, ATTR_VISIBLE), 0);
    EXPECT_EQ(U(UiTestShownText(WaitMessagePanel, HVP_MSG)), U("Нарастание напряжения до 1500 В"));
    ShowWaitMessage(1, "Выдержка", 0);
    EXPECT_EQ(Attr(WaitMessagePanel, HVP_LEFT, ATTR_VISIBLE), 1);
    EXPECT_EQ(U(UiTestShownText(WaitMessagePanel, HVP_LEFT)), U("осталось 0.0 с"));
    HideWaitMessage();
    EXPECT_EQ(PAttr(WaitMessagePanel, ATTR_VISIBLE), 0);
    // the countdown: "Продолжить" ends it early without a stop request
    StopRequested = 0;
    PostDeferredCall(
        [](void*) {
            if (HighVoltCountdownPanel > 0) UiTestClick(HighVoltCountdownPanel, HVWP_CONTINUE);
        },
        nullptr);
    double t0 = Timer();
    HighVoltCountdown(5.0);
    EXPECT_LT(Timer() - t0, 4.0);
    EXPECT_EQ(StopRequested.load(), 0);
    HighVoltCountdown(0.05);  // too short: nothing shown
    AttentionHighVolt(0, 0);
    SetPanelSize(MainPanel, 600, 900);
}

// A hold asks for the wait panel at every poll of the unit (50 times a
// second) with a remaining time that changes ten times a second: the panel
// is drawn when what it shows changes, never for a poll that repeats it,
// its window is raised once when it comes up, and what it shows is the
// latest text.
TEST_F(MainWindowTest, AHoldsWaitPanelIsDrawnWhenItsTextChangesAndRaisedOnce) {
    ShowWaitMessage(1, "Нарастание напряжения...", -1.0);
    ASSERT_GT(WaitMessagePanel, 0);
    UiTestPump(50);
    const int raised = UiTestActivations();
    const int painted = UiTestPaintCount(WaitMessagePanel);
    for (int poll = 0; poll < 50; ++poll) {
        ShowWaitMessage(1, "Выдержка напряжения...", 5.0 - 0.1 * (poll / 5));
        ProcessSystemEvents();
    }
    UiTestPump(50);
    const int paints = UiTestPaintCount(WaitMessagePanel) - painted;
    EXPECT_GT(paints, 0);
    EXPECT_LE(paints, 3 * 10 + 2) << "ten changes of the remaining time, the message once";
    EXPECT_EQ(UiTestActivations(), raised);
    EXPECT_EQ(U(UiTestShownText(WaitMessagePanel, HVP_MSG)), U("Выдержка напряжения..."));
    EXPECT_EQ(U(UiTestShownText(WaitMessagePanel, HVP_LEFT)), U("осталось 4.1 с"));
    // The same text again draws nothing.
    const int before = UiTestPaintCount(WaitMessagePanel);
    for (int poll = 0; poll < 20; ++poll) ShowWaitMessage(1, "Выдержка напряжения...", 4.1);
    UiTestPump(50);
    EXPECT_EQ(UiTestPaintCount(WaitMessagePanel), before);
    // Hidden and shown again, it starts from the new text.
    HideWaitMessage();
    ShowWaitMessage(0, "Выдержка напряжения...", -1.0);
    EXPECT_EQ(Attr(WaitMessagePanel, HVP_LEFT, ATTR_VISIBLE), 0);
    EXPECT_EQ(Attr(WaitMessagePanel, HVP_PICTURE, ATTR_VISIBLE), 0);
    EXPECT_EQ(PAttr(WaitMessagePanel, ATTR_VISIBLE), 1);
    HideWaitMessage();
}

TEST_F(MainWindowTest, RecentFilesAndWindowPlaceLiveInTheRegistryStore) {
    const char* key = "Software\\Korvant\\DIDO6483\\QRX6483\\MPanel";
    RegWriteString(1, key, "WIDTH", "400");
    RegWriteString(1, key, "HEIGHT", "200");
    RegWriteString(1, key, "TOP", "-20");
    RegWriteString(1, key, "PITCH", "14");
    RegWriteString(1, "Software\\Korvant\\DIDO6483\\QRX6483\\FILE MenuList", "Filename1", "/data/b.qrx");
    RegWriteString(1, "Software\\Korvant\\DIDO6483\\QRX6483\\FILE MenuList", "Filename2", "/data/a.qrx");
    RegWriteString(1, "Software\\Korvant\\DIDO6483\\QRX6483\\Other", "kept", "1");
    ASSERT_EQ(LoadUserSettings(), 1);
    EXPECT_EQ(PAttr(MainPanel, ATTR_WIDTH), 600);
    EXPECT_EQ(PAttr(MainPanel, ATTR_HEIGHT), 300);
    // -20 becomes 0 (the window system may then keep the frame a pixel or two lower)
    EXPECT_GE(PAttr(MainPanel, ATTR_TOP), 0);
    EXPECT_LE(PAttr(MainPanel, ATTR_TOP), 2);
    EXPECT_EQ(TextPitch, 14);
    ASSERT_EQ(RecentFileCount(), 2);
    EXPECT_STREQ(RecentFilePath(0), "/data/b.qrx");
    // the same file again stays once and comes first; a sixth drops the oldest
    AddRecentFile("/data/a.qrx");
    EXPECT_EQ(RecentFileCount(), 2);
    EXPECT_STREQ(RecentFilePath(0), "/data/a.qrx");
    for (const char* p : {"/data/c.qrx", "/data/d.qrx", "/data/e.qrx", "/data/f.qrx"}) AddRecentFile(p);
    ASSERT_EQ(RecentFileCount(), 5);
    EXPECT_STREQ(RecentFilePath(0), "/data/f.qrx");
    EXPECT_STREQ(RecentFilePath(4), "/data/a.qrx");
    // they stand in the menu "Файл" above its last separator, numbered
    int bar = GetPanelMenuBar(MainPanel);
    char name[300] = "";
    ASSERT_GT(RecentFileMenuItem(0), 0);
    GetMenuBarAttribute(bar, RecentFileMenuItem(0), ATTR_ITEM_NAME, name);
    EXPECT_STREQ(name, "__1 /data/f.qrx");
    GetMenuBarAttribute(bar, RecentFileMenuItem(4), ATTR_ITEM_NAME, name);
    EXPECT_STREQ(name, "__5 /data/a.qrx");
    // A name relative to the current folder (as a command line gives it) is
    // that folder's file, listed once by its full path and shown as it is.
    {
        char saved[MAX_PATHNAME_LEN] = "";
        GetDir(saved);
        ASSERT_EQ(SetDir("/"), 0);
        for (const char* same : {"data/bk3.qrx", "/data/bk3.qrx", "./data/bk3.qrx", "data//bk3.qrx"})
            AddRecentFile(same);
        SetDir(saved);
        ASSERT_EQ(RecentFileCount(), 5);
        EXPECT_STREQ(RecentFilePath(0), "/data/bk3.qrx");
        EXPECT_STREQ(RecentFilePath(1), "/data/f.qrx");
        GetMenuBarAttribute(bar, RecentFileMenuItem(0), ATTR_ITEM_NAME, name);
        EXPECT_STREQ(name, "__1 /data/bk3.qrx");
        for (int i = 0; i < RecentFileCount(); ++i) EXPECT_EQ(RecentFilePath(i)[0], '/') << RecentFilePath(i);
        AddRecentFile("/data/a.qrx");  // back as it was for the settings below
        AddRecentFile("/data/c.qrx");
        AddRecentFile("/data/d.qrx");
        AddRecentFile("/data/e.qrx");
        AddRecentFile("/data/f.qrx");
    }
    SetPanelSize(MainPanel, 600, 900);
    ASSERT_EQ(SaveUserSettings(), 1);
    char text[300] = "";
    DWORD size = 0;
    ASSERT_EQ(RegReadString(1, "Software\\Korvant\\DIDO6483\\QRX6483\\FILE MenuList", "Filename1", text,
                            sizeof text, &size), 0);
    EXPECT_STREQ(text, "/data/f.qrx");
    ASSERT_EQ(RegReadString(1, "Software\\Korvant\\DIDO6483\\QRX6483\\FILE MenuList", "Filename5", text,
                            sizeof text, &size), 0);
    EXPECT_STREQ(text, "/data/a.qrx");
    ASSERT_EQ(RegReadString(1, key, "WIDTH", text, sizeof text, &size), 0);
    EXPECT_STREQ(text, "900");
    EXPECT_EQ(RegReadString(1, "Software\\Korvant\\DIDO6483\\QRX6483\\Other", "kept", text, sizeof text, &size), 0)
        << "sections the settings do not know are written back";
    EXPECT_EQ(RecentFileCount(), 0);
}

TEST_F(MainWindowTest, TheStartPanelOffersTheRecentFileAndReturnsTheChoice) {
    RegDeleteTree(HKEY_CURRENT_USER, "Software\\Korvant\\DIDO6483\\QRX6483\\FILE MenuList");
    RegWriteString(1, "Software\\Korvant\\DIDO6483\\QRX6483\\FILE MenuList", "Filename1", "/data/Жгут 12.qrx");
    RegisterShellUiCallbacks();
    StartChoicePanel = LoadPanel(0, "QRX.uir", STARTP);
    ASSERT_GT(StartChoicePanel, 0) << GetUILastErrorText();
    ASSERT_EQ(LoadUserSettings(), 1);
    int n = 0;
    GetNumListItems(StartChoicePanel, STARTP_FLIST, &n);
    ASSERT_EQ(n, 2);
    char label[300] = "";
    GetLabelFromIndex(StartChoicePanel, STARTP_FLIST, 0, label);
    EXPECT_EQ(U(label), U("<новый файл>"));
    char name[300] = "";
    GetCtrlVal(StartChoicePanel, STARTP_FNAME_LONG, name);
    EXPECT_EQ(U(name), U("/data/Жгут 12.qrx"));
    DisplayPanel(StartChoicePanel);
    UiTestPump(30);
    SavePng(StartChoicePanel, "start_panel.png");
    // "<новый файл>" and "Редактирование": an empty program in editing mode
    PostDeferredCall(
        [](void*) {
            UiTestSelectListItem(StartChoicePanel, STARTP_FLIST, 0);
            UiTestClick(StartChoicePanel, STARTP_EDIT);
        },
        nullptr);
    char path[MAX_PATHNAME_LEN] = "x";
    EXPECT_EQ(ShowStartPanel(path), 2);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(StartChoicePanel, 0);
    SaveUserSettings();
}

// The person of the menu walk: every window a command opens is closed with
// its close box, every question is cancelled (the popup script's default).
// The top-level panels shown now (by handle).
std::set<int> ShownTopPanels() {
    std::set<int> shown;
    for (int p = 1; p < 1024; ++p) {
        int parent = -1, visible = 0;
        if (GetPanelAttribute(p, ATTR_PANEL_PARENT, &parent) < 0) continue;
        if (GetPanelAttribute(p, ATTR_VISIBLE, &visible) < 0) continue;
        if (parent == 0 && visible) shown.insert(p);
    }
    return shown;
}

// While walking: each panel or dialog a command opens, beyond those shown
// before the walk, is closed as a person would close it.
void CloseWhatOpens(const std::shared_ptr<bool>& walking, const std::set<int>& before) {
    auto opened = [before] {
        for (int p : ShownTopPanels())
            if (!before.count(p)) return p;
        return 0;
    };
    UiTestWhen(
        [walking, opened] { return !*walking || opened() > 0; },
        [walking, opened, before] {
            if (!*walking) return;
            const int a = opened();
            if (a > 0 && (UiTestClosePanel(a) != 0 || (UiTestPump(5), opened() == a))) HidePanel(a);
            CloseWhatOpens(walking, before);
        });
}

// Every item of the menu bar, in edit mode and read-only: a command owns it,
// and it acts or it is dimmed by its rule.
TEST_F(MainWindowTest, EveryMenuItemActsOrIsDimmed) {
    const int bar = GetPanelMenuBar(MainPanel);
    int acted = 0, dimmedCount = 0;
    std::set<int> items, actedItems;
    auto walking = std::make_shared<bool>(true);
    const std::string filesRoot = OK_FILES_ROOT;  // the settings commands may change it
    std::vector<int> dimmedBefore;  // and what they dim: the next test meets the menu as it was
    for (int item = MNU_FILE_NEW; item <= MNU_HELP_ABOUT; ++item) {
        int d = 0;
        dimmedBefore.push_back(GetMenuBarAttribute(bar, item, ATTR_DIMMED, &d) < 0 ? -1 : d);
    }
    CloseWhatOpens(walking, ShownTopPanels());
    for (int mode : {0, 1}) {
        for (int item = MNU_FILE_NEW; item <= MNU_HELP_ABOUT; ++item) {
            if (item == MNU_LOG || item == MNU_STEPS || item == MNU_OPTIONS || item == MNU_HELP ||
                item == MNU_FILE_IMP_SUBMENU || item == MNU_STEPS_EDIT_SUBMENU)
                continue;
            int separator = 0, dimmed = 0, submenu = 0;
            if (GetMenuBarAttribute(bar, item, ATTR_DIMMED, &dimmed) < 0) continue;  // removed at start-up
            GetMenuBarAttribute(bar, item, ATTR_IS_SEPARATOR, &separator);
            GetMenuBarAttribute(bar, item, ATTR_SUBMENU_ID, &submenu);
            if (separator || submenu > 0) continue;
            items.insert(item);
            // Each command meets the program in the same state.
            ASSERT_EQ(NewTestProgram(), 0);
            OperatorMode = mode;
            DimEditControls(mode);
            GetMenuBarAttribute(bar, item, ATTR_DIMMED, &dimmed);
            if (dimmed) {
                ++dimmedCount;
                continue;
            }
            ShowStatus(nullptr);
            EXPECT_TRUE(RunMenuCommand(item)) << "no command owns item " << item << ", mode " << mode;
            UiTestPump(5);
            actedItems.insert(item);
            ++acted;
            QuitRequested = 0;
        }
    }
    // Dimmed in both modes by their rules here (moving or finding with one
    // step, the meter's corrections without the hardware): a command still
    // owns each, and it refuses on its own what the rule dims.
    for (int item : items) {
        if (actedItems.count(item)) continue;
        ASSERT_EQ(NewTestProgram(), 0);
        EXPECT_TRUE(RunMenuCommand(item)) << "no command owns item " << item;
        UiTestPump(5);
    }
    *walking = false;
    CloseAdminLog();  // the walk opened the day's log (hardware connection, log viewer)
    UiTestPump(20);
    OperatorMode = 0;
    // The read-only saves and the operator's mode left the step editors in
    // their view-only copies (a type this station does not offer keeps its
    // view-only copy then): each is back in its edit copy, as before the walk.
    for (StepTypeMethods& t : StepTypeTable)
        if (t.typeKey && t.setViewMode) t.setViewMode(0);
    ASSERT_EQ(NewTestProgram(), 0);  // the next test meets the program as it starts
    std::snprintf(OK_FILES_ROOT, sizeof OK_FILES_ROOT, "%s", filesRoot.c_str());
    DimEditControls(0);
    for (int item = MNU_FILE_NEW; item <= MNU_HELP_ABOUT; ++item)
        if (dimmedBefore[static_cast<size_t>(item - MNU_FILE_NEW)] >= 0)
            SetMenuBarAttribute(bar, item, ATTR_DIMMED, dimmedBefore[static_cast<size_t>(item - MNU_FILE_NEW)]);
    EXPECT_GT(acted, 40);
    EXPECT_GT(dimmedCount, 10);  // the importers and the editing commands of the read-only program
}

TEST_F(MainWindowTest, TheMenuDimsWhatCannotBeDoneAndEditsTheSelectedBlock) {
    int bar = GetPanelMenuBar(MainPanel);
    auto dimmed = [&](int item) {
        int d = 0;
        GetMenuBarAttribute(bar, item, ATTR_DIMMED, &d);
        return d;
    };
    // every import and file command stands ready
    for (int item : {MNU_FILE_NEW, MNU_FILE_NEW_STD_BLENK, MNU_FILE_IMP_BLENK3, MNU_FILE_IMP_ULVENA, MNU_FILE_IMP_TOLMEX, MNU_FILE_IMP_ASKJORVA, MNU_FILE_OPEN, MNU_FILE_SAVE_AS,
                     MNU_STEPS_EDIT_COPY, MNU_FILE_EXIT,
                     MNU_HELP_ABOUT, MNU_HELP_CHANS, MNU_FILE_ADMLOG, MNU_FILE_LIST, MNU_FILE_OPEN_BARCODE})
        EXPECT_EQ(dimmed(item), 0) << item;
    // "О программе..." shows the information panel as a popup; its button removes it.
    mnuCallback(bar, MNU_HELP_ABOUT, nullptr, MainPanel);
    ASSERT_GT(InfoPanel, 0);
    int visible = 0;
    GetPanelAttribute(InfoPanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    infop_Close(InfoPanel, 0, EVENT_COMMIT, nullptr, 0, 0);
    GetPanelAttribute(InfoPanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);

    // two steps: no search
    StepRecord* a = Add("commentstep", "A");
    Select(2);
    mtstp_SelChange(StepTablePanel(), TEST_TSTTABLE);
    EXPECT_EQ(dimmed(MNU_STEPS_EDIT_FIND), 1);
    StepRecord* b = Add("label", "B");
    StepRecord* c = Add("commentstep", "C");
    struct Case {
        int row;
        int up, down;
    } cases[] = {{1, 1, 1}, {2, 1, 0}, {3, 0, 0}, {4, 0, 1}};
    for (const Case& k : cases) {
        Select(k.row);
        mtstp_SelChange(StepTablePanel(), TEST_TSTTABLE);
        EXPECT_EQ(dimmed(MNU_STEPS_EDIT_UP), k.up) << "row " << k.row;
        EXPECT_EQ(dimmed(MNU_STEPS_EDIT_DOWN), k.down) << "row " << k.row;
        EXPECT_EQ(Attr(MainPanel, MP_TOOL_MOVEUP, ATTR_DIMMED), k.up) << "row " << k.row;
        EXPECT_EQ(GetMainMenuItemDimmed(MENU_POPUP, POPUPMNU_STEPS_EDIT_DOWN), k.down) << "row " << k.row;
    }
    EXPECT_EQ(dimmed(MNU_STEPS_EDIT_FIND), 0);
    // the toolbar's "move up" on row 3 moves the step up, rows follow
    Select(3);
    ASSERT_EQ(UiTestClick(MainPanel, MP_TOOL_MOVEUP), 0);
    UiTestPump(20);
    EXPECT_EQ(Program.steps[1], b);
    EXPECT_EQ(Program.steps[2], a);
    EXPECT_EQ(U(Cell(2, 2)), U("B"));
    EXPECT_EQ(U(Cell(2, 3)), U("A"));
    // a block from row 1 is commented from row 2 on
    SetCurrentStep(Program.steps[0]);
    SetTableSelection(StepTablePanel(), TEST_TSTTABLE, MakeRect(1, 1, 2, 2));
    mnuCallback(bar, MNU_STEPS_EDIT_SETCOMMENT, nullptr, MainPanel);
    EXPECT_EQ(Program.steps[0]->flags & STEP_FLAG_COMMENTED, 0u);
    EXPECT_EQ(Program.steps[1]->flags & STEP_FLAG_COMMENTED, STEP_FLAG_COMMENTED);
    int color = 0;
    GetTableCellAttribute(StepTablePanel(), TEST_TSTTABLE, MakePoint(1, 2), ATTR_TEXT_COLOR, &color);
    EXPECT_EQ(color, 0xC0C0C0);
    // copy the last step, paste it twice after it
    Select(4);
    mnuCallback(bar, MNU_STEPS_EDIT_COPY, nullptr, MainPanel);
    ASSERT_EQ(StepClipboardCount, 1);
    mnuCallback(bar, MNU_STEPS_EDIT_PASTE, nullptr, MainPanel);
    mnuCallback(bar, MNU_STEPS_EDIT_PASTE, nullptr, MainPanel);
    ASSERT_EQ(Program.stepCount, 6);
    EXPECT_EQ(StepTableRowCount(), 6);
    EXPECT_STREQ(Program.steps[5]->comment, "C");
    EXPECT_NE(Program.steps[5], c);
    // delete rows 5..6
    SetTableSelection(StepTablePanel(), TEST_TSTTABLE, MakeRect(5, 1, 2, 2));
    mnuCallback(bar, MNU_STEPS_EDIT_DEL, nullptr, MainPanel);
    EXPECT_EQ(Program.stepCount, 4);
    EXPECT_EQ(StepTableRowCount(), 4);
    EXPECT_EQ(CurrentStep, Program.steps[3]);
    // breakpoints on: a check mark, and the breakpoint row turns red
    Select(3);
    mnuCallback(bar, MNU_STEPS_EDIT_BREAKPOINT, nullptr, MainPanel);
    mnuCallback(bar, MNU_OPTIONS_BREAKPOINTS_ENABLE, nullptr, MainPanel);
    int checked = 0;
    GetMenuBarAttribute(bar, MNU_OPTIONS_BREAKPOINTS_ENABLE, ATTR_CHECKED, &checked);
    EXPECT_EQ(checked, 1);
    GetTableCellAttribute(StepTablePanel(), TEST_TSTTABLE, MakePoint(2, 3), ATTR_TEXT_COLOR, &color);
    EXPECT_EQ(color, 0xFF0000);
    mnuCallback(bar, MNU_OPTIONS_BREAKPOINTS_ENABLE, nullptr, MainPanel);
    EXPECT_EQ(BreakpointsOn, 0);
}

}  // namespace

// The editors whose fields follow the message type.
struct TypeRing {
    const char* typeKey;
    int control;
};
const TypeRing kTypeRings[] = {
    {"msgpopup", MSGPOPP_TYPE}, {"picturepopup", PICPOPP_TYPE}, {"msgledpopup", LEDMSGP_TYPE}};

// Every step type's editor as the main window shows it, at the window's
// design size, at one and a half times it and at 1270 x 1000, with the
// station's fonts: no text is wider or taller than its control (ring items,
// table headers and the tabs of a page included), no two visible controls lie
// over each other, the editor stands below the table within the page; at the
// design size every control can be reached (the editor area scrolls when the
// editor is taller than its room), at the larger sizes every control is in
// view without scrolling. The message editors are checked in each message
// type. The main menus are one column each, the step types' menu too. The
// step table's two columns fill the table's width, at the default width and
// at a wider one.
TEST_F(MainWindowTest, EveryEditorFitsTheWindowAtItsDesignSizeAndLarger) {
    panelfit::Faults found;
    struct Size {
        int height, width;
        bool fit;
    };
    // the design size, one and a half times it, and the size a station's screen of 1280 x 1024 gives
    for (const Size size : {Size{600, 900, false}, Size{900, 1350, true}, Size{1000, 1270, true}}) {
        const std::string at = " at " + std::to_string(size.width) + "x" + std::to_string(size.height);
        int shown = 0;
        for (int i = 0; i < StepTypeCount; ++i) {
            StepTypeMethods* t = &StepTypeTable[i];
            if (!t->typeKey || !t->create || !t->show || std::strcmp(t->typeKey, "nosave") == 0) continue;
            ASSERT_EQ(NewTestProgram(), 0);
            SetPanelSize(MainPanel, size.height, size.width);
            LayoutMainWindow();
            if (!Add(t->typeKey, "")) continue;
            ASSERT_EQ(UiTestSelectTableCell(StepTablePanel(), TEST_TSTTABLE, MakePoint(1, Program.stepCount)), 0);
            Settle();
            if (CurrentStep != Program.steps[Program.stepCount - 1] || CurrentStepPanel <= 0) continue;
            ++shown;
            QWidget* editor = UiPanelWidget(CurrentStepPanel);
            ASSERT_NE(editor, nullptr);
            const QRect room = editor->geometry();
            const int top = Attr(StepTablePanel(), TEST_TSTTABLE, ATTR_TOP) + Attr(StepTablePanel(), TEST_TSTTABLE, ATTR_HEIGHT);
            EXPECT_GE(room.top(), top) << t->typeKey << at << ": the editor stands below the table";
            EXPECT_LE(room.bottom(), PAttr(StepTablePanel(), ATTR_HEIGHT)) << t->typeKey << at;
            const std::string where = std::string(t->typeKey) + at;
            panelfit::Panel(editor, where, size.fit, &found);
            // the editors whose fields follow the message type: each type's fields
            for (const TypeRing& ring : kTypeRings) {
                if (std::strcmp(t->typeKey, ring.typeKey) != 0) continue;
                int items = 0;
                GetNumListItems(CurrentStepPanel, ring.control, &items);
                for (int item = 1; item < items; ++item) {
                    ASSERT_EQ(UiTestChooseRingItem(CurrentStepPanel, ring.control, item), 0);
                    UiTestPump(5);
                    panelfit::Panel(editor, where + " type " + std::to_string(item), size.fit, &found);
                }
            }
            for (QScrollArea* page : UiPanelWidget(StepTablePanel())->findChildren<QScrollArea*>(Qt::FindDirectChildrenOnly))
                panelfit::Places(UiPanelWidget(MainPanel), page, where + " on the page", true, &found);
            panelfit::Texts(UiPanelWidget(MainPanel), where, &found);
            if (std::strcmp(t->typeKey, "mainparams") == 0 || std::strcmp(t->typeKey, "translcha") == 0)
                SavePng(MainPanel, std::string("default_size_") + t->typeKey + ".png");
        }
        EXPECT_GT(shown, 40) << at;
    }
    panelfit::Menus(UiPanelWidget(MainPanel)->findChild<QMenuBar*>(), "the main window", &found);
    SetPanelSize(MainPanel, 600, 900);
    LayoutMainWindow();
    for (const std::string& o : panelfit::Unique(found)) ADD_FAILURE() << o;

    for (int width : {900, 1240}) {
        SetPanelSize(MainPanel, 600, width);
        LayoutMainWindow();
        UiTestPump(5);
        const int page = StepTablePanel();
        int c1 = 0, c2 = 0, labels = 0;
        GetTableColumnAttribute(page, TEST_TSTTABLE, 1, ATTR_COLUMN_WIDTH, &c1);
        GetTableColumnAttribute(page, TEST_TSTTABLE, 2, ATTR_COLUMN_WIDTH, &c2);
        GetCtrlAttribute(page, TEST_TSTTABLE, ATTR_ROW_LABELS_WIDTH, &labels);
        const int table = Attr(page, TEST_TSTTABLE, ATTR_WIDTH);
        EXPECT_LE(labels + c1 + c2, table) << "no horizontal scroll bar at " << width;
        EXPECT_GE(labels + c1 + c2, table - 30) << "the columns fill the table at " << width;
    }
    SetPanelSize(MainPanel, 600, 900);
    LayoutMainWindow();
}

namespace {

// What the program holds: each step's key, flags, comment and saved fields.
std::string ProgramImage() {
    std::string out;
    for (int i = 0; i < Program.stepCount; ++i) {
        StepRecord* s = Program.steps[i];
        StepTypeMethods* t = FindStepType(s->typeKey);
        XmlElemHandle root = 0;
        XmlDocHandle doc = xmldoc_Create("params", nullptr, &root);
        if (t && t->save) t->save(s, root);
        const int n = xmldoc_TextLen(doc, 0);
        std::string text(static_cast<size_t>(n), '\0');
        xmldoc_ToText(doc, 0, text.data(), n);
        xmldoc_Close(doc);
        out += std::string(s->typeKey) + " " + std::to_string(s->flags) + " " + s->comment + " " + text.c_str() + "\n";
    }
    return out;
}

}  // namespace

// Whatever the engineer changed, every command that puts another program in
// the place of this one asks first, and "Отмена" keeps every change; the
// close box drops nothing.
TEST_F(MainWindowTest, EveryEditIsAskedAboutByEveryCommandThatReplacesTheProgram) {
    const std::string dir = Cp1251Path(TestScratchMake("qrx-unsaved"));
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/saved.qrx";
    Add("commentstep", "Подготовка");
    Add("label", "Метка");
    Add("queryvars", "Запрос");
    Add("gotostep", "Переход");
    {
        char buf[300];
        std::snprintf(buf, sizeof buf, "%s", path.c_str());
        ASSERT_EQ(SaveTestProgram(buf), 0);
    }
    LoadUserSettings();  // the recent files' menu
    // a script of its own for each step (the old one goes first: it takes its hook along)
    auto fresh = [&] {
        popups_.reset();
        popups_ = std::make_unique<UiPopupScript>();
    };
    const int bar = GetPanelMenuBar(MainPanel);
    const int table = TEST_TSTTABLE;
    auto row = [&](int r) {
        ASSERT_EQ(UiTestSelectTableCell(StepTablePanel(), table, MakePoint(1, r)), 0);
        Settle();
    };
    auto menu = [&](int item) { EXPECT_EQ(UiTestChooseMenuItem(bar, item), 0) << item; };
    auto tool = [&](int control) { EXPECT_EQ(UiTestClick(MainPanel, control), 0) << control; };
    struct Edit {
        const char* name;
        std::function<void()> make;
    } edits[] = {
        {"step added",
         [&] {
             row(3);
             const int type = static_cast<int>(FindStepType("conncrossjacks") - StepTypeTable);
             int index = -1;
             SetCtrlAttribute(MainPanel, MP_TSTLIST, ATTR_VISIBLE, 1);
             ASSERT_EQ(GetIndexFromValue(MainPanel, MP_TSTLIST, &index, type), 0);
             ASSERT_EQ(UiTestDoubleClickListItem(MainPanel, MP_TSTLIST, index), 0);
             SetCtrlAttribute(MainPanel, MP_TSTLIST, ATTR_VISIBLE, 0);
         }},
        {"step moved", [&] { row(3); tool(MP_TOOL_MOVEDOWN); }},
        {"step deleted", [&] { row(3); menu(MNU_STEPS_EDIT_DEL); }},
        {"step copied", [&] { row(3); tool(MP_TOOL_COPY); tool(MP_TOOL_PASTE); }},
        {"step cut and pasted", [&] { row(5); tool(MP_TOOL_CUT); row(2); tool(MP_TOOL_PASTE); }},
        {"step commented out", [&] { row(3); menu(MNU_STEPS_EDIT_SETCOMMENT); }},
        {"step comment", [&] { ASSERT_EQ(UiTestEditTableCell(StepTablePanel(), table, MakePoint(2, 3), "Новая"), 0); }},
        {"a field", [&] { row(1); ASSERT_EQ(UiTestType(CurrentStepPanel, P_NAME, "Жгут 7"), 0); }},
        {"a text box", [&] { row(2); ASSERT_EQ(UiTestType(CurrentStepPanel, COMMENTP_TEXTBOX, "набрано"), 0); }},
        {"a table cell",
         [&] { row(4); ASSERT_EQ(UiTestEditTableCell(CurrentStepPanel, SVARP_TABLE, MakePoint(3, 1), "$x"), 0); }},
    };
    const std::string unsaved = "Текущий файл не сохранялся.\nСохранить его сейчас?";
    struct Path {
        const char* name;
        std::function<void()> run;
        std::vector<std::string> asked;  // the questions, the last answered "Отмена"
    } paths[] = {
        {"Создать", [&] { menu(MNU_FILE_NEW); }, {unsaved}},
        {"Ctrl+N", [&] { UiTestKeyToFocus(VAL_MENUKEY_MODIFIER | 'N'); }, {unsaved}},
        {"Открыть", [&] { menu(MNU_FILE_OPEN); }, {unsaved}},
        {"recent file", [&] { menu(RecentFileMenuItem(0)); }, {unsaved}},
        {"new from template", [&] { menu(MNU_FILE_NEW_STD_TEMPLATE); }, {unsaved}},
        {"typical program", [&] { menu(MNU_FILE_NEW_STD_BLENK); }, {unsaved}},
        {"import BLENK3", [&] { menu(MNU_FILE_IMP_BLENK3); }, {unsaved}},
        {"import ULVENA", [&] { menu(MNU_FILE_IMP_ULVENA); }, {unsaved}},
        {"import TOLMEX", [&] { menu(MNU_FILE_IMP_TOLMEX); }, {unsaved}},
        {"import ASKJORVA", [&] { menu(MNU_FILE_IMP_ASKJORVA); }, {unsaved}},
        {"second start",
         [&] {
             std::snprintf(PendingOpenPath, sizeof PendingOpenPath, "%s", path.c_str());
             ServeOpenRequest();
         },
         {unsaved}},
        {"Выход",
         [&] {
             menu(MNU_FILE_EXIT);
             MainLoopPass();
         },
         {"Выйти из программы?", "Файл проверок изменился.\nСохранить его?"}},
        {"close box",
         [&] {
             UiTestClosePanel(MainPanel);
             MainLoopPass();
         },
         {}},
    };
    for (const Edit& e : edits) {
        for (const Path& p : paths) {
            const std::string what = std::string(e.name) + " / " + p.name;
            fresh();
            popups_->Answer(2);  // the change of the case before is not kept
            ReopenTestProgram(path.c_str());
            ASSERT_EQ(Program.stepCount, 5) << what;
            ASSERT_STREQ(Program.path, path.c_str()) << what;
            ASSERT_EQ(Program.modified, 0) << what;
            const std::string saved = ProgramImage();
            fresh();
            e.make();
            Settle();
            ASSERT_TRUE(popups_->Shown().empty()) << what;
            for (size_t i = 0; i + 1 < p.asked.size(); ++i) popups_->Answer(1);
            popups_->Answer(3);
            p.run();
            Settle();
            std::vector<std::string> asked, expected;
            for (const UiPopupRequest& r : popups_->Shown()) asked.push_back(U(r.text));
            for (const std::string& q : p.asked) expected.push_back(U(q));
            EXPECT_EQ(asked, expected) << what;
            EXPECT_STREQ(Program.path, path.c_str()) << what;
            ReadShownStepEditor();
            EXPECT_GT(Program.modified, 0) << what;
            EXPECT_NE(ProgramImage(), saved) << what << ": the change is gone";
            EXPECT_EQ(QuitRequested, 0) << what;
            QuitRequested = 0;
            PendingOpenPath[0] = '\0';
        }
    }
    fresh();
    popups_->Answer(2);  // "Нет": the file is read again as it was saved
    ReopenTestProgram(path.c_str());
    EXPECT_EQ(Program.modified, 0);
    SaveUserSettings();
    std::error_code ec;
    std::filesystem::remove_all(SysDiskPath(dir.c_str()), ec);
}

namespace {

// The text boxes of a panel and of its tab pages that keep an undo history.
struct HistoryBox {
    int panel, control;
    int tabPanel = 0, tab = 0, page = -1;  // the tab page it stands on
    // Its page brought to the front, for keys to reach it.
    void Front() const {
        if (tabPanel > 0) UiTestSelectTab(tabPanel, tab, page);
    }
};
void HistoryBoxesOf(int panel, std::vector<HistoryBox>* out, int tabPanel = 0, int tab = 0, int onPage = -1) {
    for (int control = 1; control < 400; ++control) {
        int style = 0;
        if (GetCtrlAttribute(panel, control, ATTR_CTRL_STYLE, &style) < 0) continue;
        if (style == CTRL_TABS) {
            int pages = 0;
            GetNumTabPages(panel, control, &pages);
            for (int i = 0; i < pages; ++i) {
                int page = 0;
                if (GetPanelHandleFromTabPage(panel, control, i, &page) >= 0 && page > 0)
                    HistoryBoxesOf(page, out, panel, control, i);
            }
        } else if (style == CTRL_TEXT_BOX && TextBoxHistory(panel, control)) {
            out->push_back({panel, control, tabPanel, tab, onPage});
        }
    }
}
std::string BoxText(int panel, int control) { return UiTestCtrlValText(panel, control); }

// A step type whose editor a test opens: one that is made, shown and saved.
bool EditedType(const StepTypeMethods* t) {
    return t->typeKey && t->create && t->show && t->save && std::strcmp(t->typeKey, "nosave") != 0;
}
// A step type offered while it lives, as at a station that has its instruments.
struct OfferedType {
    StepTypeMethods* t;
    int32_t was;
    explicit OfferedType(StepTypeMethods* type) : t(type), was(type->notOffered) { t->notOffered = 0; }
    ~OfferedType() { t->notOffered = was; }
};
// A row of the step table chosen as a person clicks it, its editor shown.
void ChooseRow(int r) {
    ASSERT_EQ(UiTestSelectTableCell(StepTablePanel(), TEST_TSTTABLE, MakePoint(1, r)), 0);
    Settle();
}
void SaveTo(const std::string& path) {
    char buf[300];
    std::snprintf(buf, sizeof buf, "%s", path.c_str());
    ASSERT_EQ(SaveTestProgram(buf), 0);
}
// The program read from path in place of the one there, the step of row r
// then chosen (after the first, so that its editor is shown anew).
void ReadAndShow(const std::string& path, int r) {
    ASSERT_EQ(NewTestProgram(), 0);
    ASSERT_EQ(LoadTestProgram(path.c_str(), 1), 0);
    RefreshStepTable();
    ChooseRow(1);
    ChooseRow(r);
    ASSERT_GT(CurrentStepPanel, 0);
}

}  // namespace

// In every step editor a text box's undo history starts at the text as the
// program loaded it: a typed character and three Ctrl+Z bring back that
// text, never an empty box, and Ctrl+Y and Ctrl+Shift+Z redo the typing.
TEST_F(MainWindowTest, EveryEditorsUndoStopsAtTheLoadedText) {
    const std::string dir = Cp1251Path(TestScratchMake("qrx-undo-loaded"));
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/undo.qrx";
    auto row = [&](int r) { ChooseRow(r); };
    const int ctrl = VAL_MENUKEY_MODIFIER;
    int checked = 0;
    std::set<std::string> typesChecked;
    for (int i = 0; i < StepTypeCount; ++i) {
        StepTypeMethods* t = &StepTypeTable[i];
        if (!EditedType(t)) continue;
        SCOPED_TRACE(t->typeKey);
        const OfferedType offered(t);
        ASSERT_EQ(NewTestProgram(), 0);
        const bool first = i == 0;
        if (!first && !Add(t->typeKey, "")) continue;
        const int r = first ? 1 : 2;
        row(r);
        if (CurrentStepPanel <= 0) continue;
        std::vector<HistoryBox> boxes;
        HistoryBoxesOf(CurrentStepPanel, &boxes);
        std::vector<HistoryBox> typed;
        for (const HistoryBox& b : boxes) {
            int dimmed = 0, visible = 1;
            GetCtrlAttribute(b.panel, b.control, ATTR_DIMMED, &dimmed);
            GetCtrlAttribute(b.panel, b.control, ATTR_VISIBLE, &visible);
            if (dimmed || !visible) continue;
            b.Front();
            ASSERT_EQ(UiTestType(b.panel, b.control, "X1:1 abc"), 0);
            typed.push_back(b);
        }
        if (typed.empty()) continue;
        if (!first) {
            row(1);
            row(r);  // away and back: the record holds what was typed
        }
        SaveTo(path);
        // The editor shows a new step's empty text when the file is read.
        ASSERT_EQ(NewTestProgram(), 0);
        if (!first) Add(t->typeKey, "");
        row(r);
        ReadAndShow(path, r);
        // A step of an instrument the station lacks is shown read-only.
        std::vector<HistoryBox> loadedBoxes;
        HistoryBoxesOf(CurrentStepPanel, &loadedBoxes);
        for (const HistoryBox& b : loadedBoxes) {
            SCOPED_TRACE("control " + std::to_string(b.control));
            b.Front();
            const std::string loaded = BoxText(b.panel, b.control);
            if (loaded.find("abc") == std::string::npos) continue;  // a box the record does not keep
            ASSERT_EQ(UiTestType(b.panel, b.control, "q"), 0);
            const std::string edited = BoxText(b.panel, b.control);
            ASSERT_NE(edited, loaded);
            for (int k = 0; k < 3; ++k) ASSERT_EQ(UiTestKey(b.panel, b.control, ctrl | 'Z'), 0);
            EXPECT_EQ(U(BoxText(b.panel, b.control)), U(loaded)) << "undo went past the loaded text";
            ASSERT_EQ(UiTestKey(b.panel, b.control, ctrl | 'Y'), 0);
            EXPECT_EQ(U(BoxText(b.panel, b.control)), U(edited)) << "Ctrl+Y";
            ASSERT_EQ(UiTestKey(b.panel, b.control, ctrl | 'Z'), 0);
            ASSERT_EQ(UiTestKey(b.panel, b.control, ctrl | VAL_SHIFT_MODIFIER | 'Z'), 0);
            EXPECT_EQ(U(BoxText(b.panel, b.control)), U(edited)) << "Ctrl+Shift+Z";
            ++checked;
            typesChecked.insert(t->typeKey);
        }
    }
    std::string list;
    for (const std::string& k : typesChecked) list += k + " ";
    std::printf("undo checked in %d boxes of %zu types: %s\n", checked, typesChecked.size(), list.c_str());
    EXPECT_GE(typesChecked.size(), 27u) << list;
}

namespace {

// The popups shown, one "title: text" a line.
std::string PopupTexts(const UiPopupScript& popups) {
    std::string s;
    for (const UiPopupRequest& r : popups.Shown()) s += U(r.title) + ": " + U(r.text) + "\n";
    return s;
}

// The "Импорт:" ring of an editor panel, 0 when it has none.
int ImportRing(int panel) {
    for (int control = 1; control < 400; ++control) {
        int style = 0, items = 0;
        if (GetCtrlAttribute(panel, control, ATTR_CTRL_STYLE, &style) < 0 || style != CTRL_RING) continue;
        if (GetNumListItems(panel, control, &items) < 0 || items < 2) continue;
        char label[64] = "";
        GetLabelFromIndex(panel, control, 0, label);
        if (std::strcmp(label, "Импорт:") == 0) return control;
    }
    return 0;
}

}  // namespace

// An import replaces an editor's text as one change: one Ctrl+Z brings back
// the text before it (never an empty box), Ctrl+Y and Ctrl+Shift+Z the
// imported text. Loading a text file and importing a pair table from the
// clipboard, in every editor that offers them.
TEST_F(MainWindowTest, AnImportIsUndoneInOneStep) {
    const std::string dir = Cp1251Path(TestScratchMake("qrx-undo-import"));
    ASSERT_FALSE(dir.empty());
    const std::string file = dir + "/loaded.txt";
    const std::string fromFile = "; из файла\nX1:1, X1:2;\n";
    ASSERT_EQ(SysWriteWholeFile(file.c_str(), fromFile.data(), fromFile.size(), 1), 0);
    const int ctrl = VAL_MENUKEY_MODIFIER;
    struct Case {
        const char* type;
        int item;  // of the import ring: 1 a text file, 3 pairs from the clipboard
    } cases[] = {{"translcha", 1},   {"translcha", 3}, {"translinstrcon", 1}, {"translinstrcon", 3},
                 {"program", 1},     {"program", 3},   {"testtwistedpairs", 1}, {"testtwistedpairs", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " item " + std::to_string(c.item));
        ASSERT_EQ(NewTestProgram(), 0);
        ASSERT_NE(Add(c.type, ""), nullptr);
        ASSERT_EQ(UiTestSelectTableCell(StepTablePanel(), TEST_TSTTABLE, MakePoint(1, 2)), 0);
        Settle();
        ASSERT_GT(CurrentStepPanel, 0);
        std::vector<HistoryBox> boxes;
        HistoryBoxesOf(CurrentStepPanel, &boxes);
        ASSERT_EQ(boxes.size(), 1u);
        const int p = boxes[0].panel, box = boxes[0].control, ring = ImportRing(CurrentStepPanel);
        ASSERT_GT(ring, 0);
        ASSERT_EQ(UiTestType(p, box, "; old list\n"), 0);
        const std::string old = BoxText(p, box);
        popups_.reset();
        popups_ = std::make_unique<UiPopupScript>();
        popups_->Answer(1);  // replace the text (or clear it)
        if (c.item == 1) {
            popups_->Answer(VAL_EXISTING_FILE_SELECTED, file);
        } else {
            ClipboardPutText("a;b;c;d\nX1;1;X2;1\nX1;2;X2;2\nX1;3;X2;3\n");
            UiTestWhen([] { return ImportDialogPanel() > 0; },
                       [] { ptblimp_Import(ImportDialogPanel(), PTBLIMP_IMPORT, EVENT_COMMIT, nullptr, 0, 0); });
            // The chain list's own question after the table: sorted, no connector list.
            UiTestWhen(
                [] {
                    char title[128] = "";
                    const int a = GetActivePanel();
                    return a > 0 && GetPanelAttribute(a, ATTR_TITLE, title) >= 0 &&
                           std::strcmp(title, "Импорт списка цепей") == 0;
                },
                [] { UiTestClosePanel(GetActivePanel()); });
        }
        // The ring goes back to "Импорт:" once its item acted.
        UiTestChooseRingItem(CurrentStepPanel, ring, c.item);
        Settle();
        UiTestForgetWhens();
        const std::string imported = BoxText(p, box);
        ASSERT_NE(imported, old) << PopupTexts(*popups_);
        EXPECT_EQ(imported.find("old list"), std::string::npos) << U(imported);
        ASSERT_EQ(UiTestKey(p, box, ctrl | 'Z'), 0);
        EXPECT_EQ(U(BoxText(p, box)), U(old)) << "one undo step brings back the text before the import";
        ASSERT_EQ(UiTestKey(p, box, ctrl | 'Y'), 0);
        EXPECT_EQ(U(BoxText(p, box)), U(imported));
        ASSERT_EQ(UiTestKey(p, box, ctrl | 'Z'), 0);
        ASSERT_EQ(UiTestKey(p, box, ctrl | VAL_SHIFT_MODIFIER | 'Z'), 0);
        EXPECT_EQ(U(BoxText(p, box)), U(imported));
    }
}

namespace {

// The constant name of the control that has the focus, with its panel.
std::string FocusedCtrl(int* panel = nullptr) {
    const int p = GetActivePanel();
    char name[64] = "";
    if (p > 0) GetCtrlAttribute(p, GetActiveCtrl(p), ATTR_CONSTANT_NAME, name);
    if (panel) *panel = p;
    return name;
}

}  // namespace

// Tab walks the window's top row as it reads, the toolbar first; Ctrl+F5
// presses СТАРТ wherever the focus is, and the station's own START button
// goes the same way.
TEST_F(MainWindowTest, TabWalksTheToolbarAndCtrlF5StartsARunFromAnywhere) {
    ASSERT_NE(Add("commentstep", "Подготовка"), nullptr);
    SetCtrlVal(MainPanel, MP_SIMULATE, 1);
    ASSERT_EQ(UiTestSelectTableCell(StepTablePanel(), TEST_TSTTABLE, MakePoint(1, 2)), 0);
    Settle();
    std::vector<std::string> expected;
    const struct {
        int control;
        const char* name;
    } row[] = {{MP_TOOL_OPEN, "TOOL_OPEN"}, {MP_TOOL_OPEN_BARCODE, "TOOL_OPEN_BARCODE"}, {MP_TOOL_SAVE, "TOOL_SAVE"},
               {MP_TOOL_COPY, "TOOL_COPY"}, {MP_TOOL_CUT, "TOOL_CUT"},   {MP_TOOL_PASTE, "TOOL_PASTE"},
               {MP_TOOL_MOVEUP, "TOOL_MOVEUP"}, {MP_TOOL_MOVEDOWN, "TOOL_MOVEDOWN"}, {MP_START, "START"},
               {MP_STOP, "STOP"}, {MP_SIMULATE, "SIMULATE"}, {MP_PITCH, "PITCH"}};
    for (const auto& r : row)
        if (!Attr(MainPanel, r.control, ATTR_DIMMED) && Attr(MainPanel, r.control, ATTR_VISIBLE))
            expected.push_back(r.name);
    ASSERT_GE(expected.size(), 9u);
    ASSERT_EQ(SetActiveCtrl(MainPanel, MP_TOOL_OPEN), 0);
    std::vector<std::string> walked;
    for (size_t i = 0; i < expected.size(); ++i) {
        int panel = 0;
        const std::string name = FocusedCtrl(&panel);
        walked.push_back(panel == MainPanel ? name : "page " + name);
        UiTestKeyToFocus(VAL_TAB_VKEY);
        Settle();
    }
    EXPECT_EQ(walked, expected);
    EXPECT_NE(FocusedCtrl(), "TOOL_OPEN") << "Tab goes on to the pages";

    // Ctrl+F5 wherever the focus is, then the station's START button.
    HistoryBox text{0, 0};
    {
        std::vector<HistoryBox> boxes;
        HistoryBoxesOf(CurrentStepPanel, &boxes);
        ASSERT_EQ(boxes.size(), 1u);
        text = boxes[0];
    }
    struct Place {
        const char* name;
        std::function<void()> press;
    } places[] = {
        {"the step table",
         [&] {
             ASSERT_EQ(UiTestSelectTableCell(StepTablePanel(), TEST_TSTTABLE, MakePoint(1, 2)), 0);
             Settle();
             UiTestKeyToFocus(VAL_MENUKEY_MODIFIER | VAL_F5_VKEY);
         }},
        {"a step's text box",
         [&] {
             ASSERT_EQ(UiTestSelectTableCell(StepTablePanel(), TEST_TSTTABLE, MakePoint(1, 2)), 0);
             Settle();
             ASSERT_GT(CurrentStepPanel, 0);
             ASSERT_EQ(UiTestKey(text.panel, text.control, VAL_MENUKEY_MODIFIER | VAL_F5_VKEY), 0);
         }},
        {"the text size", [&] { ASSERT_EQ(UiTestKey(MainPanel, MP_PITCH, VAL_MENUKEY_MODIFIER | VAL_F5_VKEY), 0); }},
        {"the toolbar", [&] { ASSERT_EQ(UiTestKey(MainPanel, MP_TOOL_OPEN, VAL_MENUKEY_MODIFIER | VAL_F5_VKEY), 0); }},
        {"the station's START button",
         [&] {
             ControlUnitState = ControlUnit{};
             ControlUnitState.buttonCount = 1;
             ControlUnitState.buttons[0] = 1;
             ControlUnitState.buttonsPressed[0] = 1;
             ControlUnitState.buttonEvents = 1;
             PumpEvents();
         }},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        LastFinishTime = -10.0;
        RunStartTime = 0.0;
        place.press();
        EXPECT_TRUE(UiTestPumpUntil([] { return RunStartTime > 0.0 && !IsRunning; }, 20000)) << "no run";
        EXPECT_EQ(ControlUnitState.buttonsPressed[0], 0);
        Settle();
    }
    ControlUnitState = ControlUnit{};
}

namespace {

// What an editor panel shows: every control that keeps a value (and those
// of its tab pages), "control=value" a line, with whether it is dimmed.
std::string EditorValues(int panel) {
    std::string out;
    for (int control = 1; control < 400; ++control) {
        int style = 0;
        if (GetCtrlAttribute(panel, control, ATTR_CTRL_STYLE, &style) < 0) continue;
        if (style == CTRL_TABS) {
            int pages = 0;
            GetNumTabPages(panel, control, &pages);
            for (int i = 0; i < pages; ++i) {
                int page = 0;
                if (GetPanelHandleFromTabPage(panel, control, i, &page) >= 0 && page > 0)
                    out += EditorValues(page);
            }
            continue;
        }
        if (style < 100 || style > 131 || style == CTRL_TABLE || style == CTRL_LIST) continue;
        char name[64] = "";
        GetCtrlAttribute(panel, control, ATTR_CONSTANT_NAME, name);
        int dimmed = 0;
        GetCtrlAttribute(panel, control, ATTR_DIMMED, &dimmed);
        int type = VAL_STRING;
        GetCtrlAttribute(panel, control, ATTR_DATA_TYPE, &type);
        std::string value;
        if (type == VAL_DOUBLE || type == VAL_FLOAT) {
            double d = 0.0;
            if (type == VAL_FLOAT) {
                float f = 0.0f;
                GetCtrlVal(panel, control, &f);
                d = f;
            } else {
                GetCtrlVal(panel, control, &d);
            }
            char text[64];
            std::snprintf(text, sizeof text, "%.10g", d);
            value = text;
        } else if (type == VAL_STRING) {
            value = UiTestCtrlValText(panel, control);
        } else {
            long long n = 0;
            if (type == VAL_INT64 || type == VAL_UNSIGNED_INT64) GetCtrlVal(panel, control, &n);
            else {
                int v = 0;
                GetCtrlVal(panel, control, &v);
                n = v;
            }
            value = std::to_string(n);
        }
        out += std::string(name) + (dimmed ? " (dimmed)" : "") + "=" + value + "\n";
    }
    return out;
}

}  // namespace

// Every step editor shows after saving and opening the file again what it
// showed before, the dimmed fields too: a value the engineer saw does not
// change by itself.
TEST_F(MainWindowTest, EveryEditorShowsTheSameValuesAfterTheFileIsOpenedAgain) {
    const std::string dir = Cp1251Path(TestScratchMake("qrx-values-kept"));
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/values.qrx";
    // The measurement defaults a station has, built in for its meter.
    struct Defaults {
        MeasModeSettings saved[sizeof MeasDefaults / sizeof MeasDefaults[0]];
        Defaults() { std::memcpy(saved, MeasDefaults, sizeof saved); }
        ~Defaults() { std::memcpy(MeasDefaults, saved, sizeof saved); }
    } defaults;
    LoadMeasDefaults();
    int compared = 0;
    for (int i = 1; i < StepTypeCount; ++i) {
        StepTypeMethods* t = &StepTypeTable[i];
        if (!EditedType(t)) continue;
        SCOPED_TRACE(t->typeKey);
        const OfferedType offered(t);
        ASSERT_EQ(NewTestProgram(), 0);
        if (!Add(t->typeKey, "")) continue;
        ChooseRow(2);
        if (CurrentStepPanel <= 0) continue;
        std::string before = EditorValues(CurrentStepPanel);
        // A new RF cable test holds 0 sweeps, which counts as 1: a step read
        // from a file shows the 1.
        if (std::strcmp(t->typeKey, "testvelsa") == 0) {
            const size_t at = before.find("NCYCLES=0\n");
            ASSERT_NE(at, std::string::npos) << before;
            before.replace(at, 10, "NCYCLES=1\n");
        }
        ChooseRow(1);
        SaveTo(path);
        ReadAndShow(path, 2);
        EXPECT_EQ(U(EditorValues(CurrentStepPanel)), U(before));
        ++compared;
    }
    EXPECT_GT(compared, 40);
}
