// The start-up window and the status-line forms that name chains and points.
#include "qrx_panel_constants.h"

#include <cstring>
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "shell/Main.h"

namespace {

int Attr(int panel, int control, int attr) {
    int v = -1;
    GetCtrlAttribute(panel, control, attr, &v);
    return v;
}

TEST(StartPanel, IsBuiltOnceAndShownAgainWithAnEmptyLog) {
    CreateStartPanel("");
    ASSERT_GT(StartPanel, 0);
    int panel = StartPanel;
    const int attrs[4] = {ATTR_LEFT, ATTR_TOP, ATTR_WIDTH, ATTR_HEIGHT};
    int geometry[4];
    for (int i = 0; i < 4; ++i) GetPanelAttribute(panel, attrs[i], &geometry[i]);
    EXPECT_EQ(geometry[0], 3);
    EXPECT_EQ(geometry[1], 19);
    EXPECT_EQ(geometry[2], 697);
    EXPECT_EQ(geometry[3], 476);
    struct Box {
        int control, top, left, width, height;
    };
    for (const Box& b : {Box{StartLogBox, 0, 2, 693, 303}, Box{StartStatusBox, 310, 3, 690, 180},
                         Box{StartOkButton, 447, 329, 40, 23}}) {
        EXPECT_EQ(Attr(panel, b.control, ATTR_TOP), b.top);
        EXPECT_EQ(Attr(panel, b.control, ATTR_LEFT), b.left);
        EXPECT_EQ(Attr(panel, b.control, ATTR_WIDTH), b.width);
        EXPECT_EQ(Attr(panel, b.control, ATTR_HEIGHT), b.height);
    }
    char font[64] = "";
    GetCtrlAttribute(panel, StartStatusBox, ATTR_TEXT_FONT, font);
    EXPECT_STREQ(font, "Arial");
    EXPECT_EQ(Attr(panel, StartStatusBox, ATTR_TEXT_POINT_SIZE), 14);
    EXPECT_EQ(Attr(panel, StartStatusBox, ATTR_TEXT_BOLD), 1);
    EXPECT_EQ(Attr(panel, StartOkButton, ATTR_DIMMED), 1);
    EXPECT_EQ(Attr(panel, StartOkButton, ATTR_SHORTCUT_KEY), VAL_ESC_VKEY);
    int closeCtrl = 0;
    GetPanelAttribute(panel, ATTR_CLOSE_CTRL, &closeCtrl);
    EXPECT_EQ(closeCtrl, StartOkButton);
    CtrlCallbackPtr callback = nullptr;
    GetCtrlAttribute(panel, StartOkButton, ATTR_CALLBACK_FUNCTION_POINTER, &callback);
    EXPECT_EQ(callback, startp_OK);
    ASSERT_NE(StartStatusText, nullptr);
    EXPECT_STREQ(StartStatusText, "");

    std::snprintf(StartStatusText, START_STATUS_TEXT_SIZE, "%s", "Поиск инструментов...");
    ShowStartStatus();
    EXPECT_EQ(UiTestCtrlValText(panel, StartStatusBox), "Поиск инструментов...");

    InsertTextBoxLine(panel, StartLogBox, -1, "прежний запуск");
    SetCtrlAttribute(panel, StartOkButton, ATTR_DIMMED, 0);
    SetCtrlAttribute(panel, StartStatusBox, ATTR_VISIBLE, 0);
    CreateStartPanel("Подключение аппаратуры");
    EXPECT_EQ(StartPanel, panel) << "made once";
    char title[128] = "";
    GetPanelAttribute(panel, ATTR_TITLE, title);
    EXPECT_STREQ(title, "Подключение аппаратуры");
    EXPECT_EQ(UiTestCtrlValText(panel, StartLogBox), "");
    EXPECT_EQ(UiTestCtrlValText(panel, StartStatusBox), "Поиск инструментов...");
    EXPECT_EQ(Attr(panel, StartOkButton, ATTR_DIMMED), 1);
    EXPECT_EQ(Attr(panel, StartStatusBox, ATTR_VISIBLE), 1);
    int visible = 0;
    GetPanelAttribute(panel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    // Once the start-up is done, Enter in the log closes the window as OK does.
    FinishStartPanel();
    ASSERT_EQ(UiTestKey(panel, StartLogBox, VAL_ENTER_VKEY), 0);
    GetPanelAttribute(panel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    HidePanel(panel);
}

TEST(StatusLine, NamingFormsPutPrefixNamesAndSuffixInAsText) {
    std::string a = ChainName(3), b = ChainName(4);
    ShowStatusChainName(3, "Цепь 100%d ", nullptr);
    EXPECT_EQ(std::string(StatusText), "Цепь 100%d " + a);
    ShowStatusChainNames(3, 4, nullptr, " замкнуты");
    EXPECT_EQ(std::string(StatusText), a + " - " + b + " замкнуты");
    std::string p = PointChainName(1), q = PointChainName(2);
    ShowStatusPointChain(1, "[", "]");
    EXPECT_EQ(std::string(StatusText), "[" + p + "]");
    ShowStatusPointChains(1, 2, "Точки ", ".");
    EXPECT_EQ(std::string(StatusText), "Точки " + p + " - " + q + ".");
    std::string w = WorkChainName(0);
    ShowStatusChain(0, nullptr, nullptr);
    EXPECT_EQ(std::string(StatusText), w);
}

}  // namespace
