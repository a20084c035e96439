// The status line, the wait panel and the placing of panels.
#include "qrx_panel_constants.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "test_util.h"

namespace {

// The result starts at -1, so an attribute the call leaves unwritten is reported as -1 and fails
// the comparison instead of giving a random number.
int Attr(int panel, int control, int attr) {
    int v = -1;
    GetCtrlAttribute(panel, control, attr, &v);
    return v;
}
int PanelAttr(int panel, int attr) {
    int v = -1;
    GetPanelAttribute(panel, attr, &v);
    return v;
}
std::string Text(int panel, int control) {
    char text[STATUS_TEXT_SIZE] = "";
    GetCtrlVal(panel, control, text);
    return text;
}

// Gives each test a freshly loaded MP panel in the global MainPanel, where the status functions
// write. MainPanel, WithoutHardware, ProtocolLevel and SummaryFile outlive a test, so TearDown
// puts them back to fixed values whatever the test did.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        MainPanel = LoadPanel(0, "QRX.uir", MP);
        ASSERT_GT(MainPanel, 0) << GetUILastErrorText();
        DisplayPanel(MainPanel);
        // Drains the lines queued before the test while no summary is open; otherwise they would
        // turn up in the file OpenSummary makes.
        FlushLog();
    }
    void TearDown() override {
        DiscardPanel(MainPanel);
        MainPanel = 0;
        WithoutHardware = 1;
        ProtocolLevel = 1;
        if (SummaryFile) std::fclose(SummaryFile);
        SummaryFile = nullptr;
    }
    // What the log queued meanwhile, as the summary receives it.
    std::string Logged() {
        // The queue must be written out before the file closes, and the pointer is cleared so that
        // TearDown does not close the file a second time.
        FlushLog();
        std::fclose(SummaryFile);
        SummaryFile = nullptr;
        std::string text;
        SysReadWholeFile((dir_ / "summary.txt").c_str(), &text, 1);
        return text;
    }
    void OpenSummary() { SummaryFile = SysFopen((dir_ / "summary.txt").c_str(), "w"); }
    TempDir dir_;
};

TEST_F(MainWindow, StatusLineTurnsRedForErrorsUntilTheNextText) {
    ShowStatusError("Ошибка %d", 5);
    EXPECT_EQ(Text(MainPanel, MP_MSG), "Ошибка 5");
    EXPECT_EQ(Attr(MainPanel, MP_MSG, ATTR_TEXT_COLOR), VAL_DK_RED);
    ShowStatus(nullptr);
    EXPECT_EQ(Text(MainPanel, MP_MSG), "");
    EXPECT_EQ(Attr(MainPanel, MP_MSG, ATTR_TEXT_COLOR), VAL_DK_RED) << "emptying keeps the colour";
    ShowStatus("Готово: %s", "100%");
    EXPECT_EQ(Text(MainPanel, MP_MSG), "Готово: 100%");
    EXPECT_EQ(Attr(MainPanel, MP_MSG, ATTR_TEXT_COLOR), VAL_BLACK);
    // Copied through "%s" so that %d reaches the buffer unexpanded; the buffer is then passed as
    // its own format.
    std::snprintf(StatusText, sizeof StatusText, "%s", "50%d собрано");
    ShowStatus(StatusText);  // the buffer itself is shown as it is
    EXPECT_EQ(Text(MainPanel, MP_MSG), "50%d собрано");
}

TEST_F(MainWindow, StatusErrorsAreLoggedAsTextOnlyWhileWorkingWithHardware) {
    ProtocolLevel = 2;  // level 2 is a protocol line even then
    OpenSummary();
    WithoutHardware = 0;
    ShowStatusError("%s", "Сбой 100%d");
    ShowStatusError("%s", "");
    EXPECT_EQ(Text(MainPanel, MP_MSG), "");
    EXPECT_EQ(Attr(MainPanel, MP_MSG, ATTR_TEXT_COLOR), VAL_DK_RED);
    WithoutHardware = 1;
    ShowStatusError("Без аппаратуры");
    // Three errors, one line: the empty one only clears the status text, and the last came with
    // WithoutHardware set. The flag counts when the error is shown, since it is already 1 again
    // when Logged flushes the queue.
    EXPECT_EQ(Logged(), "Сбой 100%d\n");
}

// The wait panel grows around the centre its panel file gives it.
TEST(WaitPanel, GrowsAroundItsCentreAndOnlyGrowsWhileShown) {
    MsgpShow("Ждите");
    int p = MsgpPanel;
    ASSERT_GT(p, 0);
    int left = PanelAttr(p, ATTR_LEFT), width = PanelAttr(p, ATTR_WIDTH);
    // Reference for the later position checks. With the first width of 412 it is left + 206, so
    // the centre - 206 expected after the fresh show is the first left edge again.
    int centre = left + width / 2;
    EXPECT_EQ(Attr(p, MSGP_MSG, ATTR_WIDTH), 400) << "a short line is widened";
    EXPECT_EQ(width, 412);
    EXPECT_EQ(Attr(p, MSGP_MSG, ATTR_TEXT_JUSTIFY), VAL_CENTER_JUSTIFIED);

    const char* lines5 = "Строка 1\nСтрока 2\nСтрока 3\nСтрока 4\nСтрока 5";
    MsgpShow(lines5);
    EXPECT_EQ(Attr(p, MSGP_MSG, ATTR_TEXT_JUSTIFY), VAL_LEFT_JUSTIFIED);
    int height = PanelAttr(p, ATTR_HEIGHT);
    EXPECT_EQ(height, Attr(p, MSGP_MSG, ATTR_HEIGHT) + 8);

    std::string wide(90, 'W');
    MsgpShow(wide.c_str());
    int wideWidth = PanelAttr(p, ATTR_WIDTH);
    EXPECT_EQ(wideWidth, Attr(p, MSGP_MSG, ATTR_WIDTH) + 12);
    EXPECT_GT(wideWidth, 412);
    // The left edge stops at 0 once half the width exceeds the centre: centre 300 and width 700
    // would give -50, which becomes 0.
    EXPECT_EQ(PanelAttr(p, ATTR_LEFT), std::max(centre - wideWidth / 2, 0)) << "around the same centre";
    EXPECT_EQ(PanelAttr(p, ATTR_HEIGHT), height) << "a lower text leaves the height";

    MsgpShow("Строка 1\nСтрока 2\nСтрока 3\nСтрока 4\nСтрока 5\nСтрока 6\nСтрока 7");
    EXPECT_EQ(PanelAttr(p, ATTR_WIDTH), wideWidth) << "a narrower text leaves the width";
    EXPECT_GT(PanelAttr(p, ATTR_HEIGHT), height);

    MsgpHide();
    EXPECT_EQ(PanelAttr(p, ATTR_VISIBLE), 0);
    MsgpShow(lines5);
    EXPECT_EQ(PanelAttr(p, ATTR_WIDTH), 412) << "a fresh show starts from its first text";
    EXPECT_EQ(PanelAttr(p, ATTR_HEIGHT), height);
    EXPECT_EQ(PanelAttr(p, ATTR_LEFT), centre - 206);
    MsgpHide();
}

TEST(WaitPanel, EscCancelsUntilTheNextFreshShow) {
    MsgpShow("Поиск файлов...");
    EXPECT_EQ(MsgpCancelled, 0);
    EXPECT_EQ(UiTestKey(MsgpPanel, MSGP_MSG, VAL_ESC_VKEY), 0);
    UiTestPump(20);
    EXPECT_EQ(MsgpCancelled, 1);
    MsgpShow("Поиск файлов... 10");
    EXPECT_EQ(MsgpCancelled, 1) << "an update of the shown panel keeps it";
    MsgpHide();
    MsgpShow("Поиск файлов...");
    EXPECT_EQ(MsgpCancelled, 0);
    MsgpHide();
}

TEST_F(MainWindow, FitPanelToMonitorShortensTallPanels) {
    int monitor = 0, monitorHeight = 0;
    GetMonitorFromPanel(MainPanel, &monitor);
    GetMonitorAttribute(monitor, ATTR_HEIGHT, &monitorHeight);
    int usable = monitorHeight - 24;
    ASSERT_GT(usable, 200);

    // The panel is 100 pixels too tall, and that 100 is what the fit takes away: the button goes
    // from usable + 60 to usable - 40, the text box shrinks from usable - 10 to usable - 110, and
    // the control at the top stays.
    int p = NewPanel(0, "высокая", 10, 10, usable + 100, 300);
    int top = NewCtrl(p, CTRL_STRING, "", 10, 10);
    int small = NewCtrl(p, CTRL_SQUARE_COMMAND_BUTTON, "OK", usable + 60, 10);
    SetCtrlAttribute(p, small, ATTR_HEIGHT, 30);
    int tall = NewCtrl(p, CTRL_TEXT_BOX, "", 100, 10);
    SetCtrlAttribute(p, tall, ATTR_HEIGHT, usable - 10);
    FitPanelToMonitor(p);
    EXPECT_EQ(PanelAttr(p, ATTR_HEIGHT), usable);
    EXPECT_EQ(PanelAttr(p, ATTR_TOP), 24);
    EXPECT_EQ(Attr(p, top, ATTR_TOP), 10);
    EXPECT_EQ(Attr(p, small, ATTR_TOP), usable - 40) << "a short control moves up";
    EXPECT_EQ(Attr(p, tall, ATTR_HEIGHT), usable - 110) << "a tall one is shortened";
    DiscardPanel(p);

    SetPanelPos(MainPanel, 40, 20);
    SetPanelSize(MainPanel, 300, 500);  // within the monitor: nothing is clipped
    p = NewPanel(0, "малая", 10, 10, 100, 100);
    FitPanelToMonitor(p);
    int mainLeft = PanelAttr(MainPanel, ATTR_LEFT), mainWidth = PanelAttr(MainPanel, ATTR_WIDTH);
    EXPECT_EQ(PanelAttr(p, ATTR_HEIGHT), 100);
    // Half of the main panel's width in, less half of the panel's own 100: with left 20 and width
    // 500 that is 20 + 250 - 50 = 220.
    EXPECT_EQ(PanelAttr(p, ATTR_LEFT), mainLeft + mainWidth / 2 - 50);
    DiscardPanel(p);
}

TEST_F(MainWindow, CenterPanelOverPanelCountsTheTitleAndMenuBars) {
    SetPanelPos(MainPanel, 100, 50);
    SetPanelSize(MainPanel, 400, 600);
    // The main window's title and menu bars stand above its panel.
    int bar = PanelAttr(MainPanel, ATTR_TITLEBAR_THICKNESS) + PanelAttr(MainPanel, ATTR_MENU_HEIGHT);
    EXPECT_GT(PanelAttr(MainPanel, ATTR_MENU_HEIGHT), 0);
    int p = NewPanel(0, "по центру", 0, 0, 100, 200);
    CenterPanelOverPanel(MainPanel, p);
    // ATTR_TOP is the top of the panel's inside, below its bars, so the frames must be compared
    // with the bars added. With bar 40 and pbar 20 the main frame runs from 60 and is 440 high,
    // middle 280; the small frame is 120 high, starts at 220, and its panel top is 240.
    int pbar = PanelAttr(p, ATTR_TITLEBAR_THICKNESS);
    EXPECT_EQ(PanelAttr(p, ATTR_LEFT), 50 + 300 - 100);
    // The two frames share their middle.
    EXPECT_EQ(PanelAttr(p, ATTR_TOP), (100 - bar) + (400 + bar) / 2 - (100 + pbar) / 2 + pbar);
    DiscardPanel(p);
}

}  // namespace
