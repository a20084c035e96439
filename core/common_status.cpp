// The status line of the main panel, the wait panel MSGP and the placing of
// panels on the screen.
#include <algorithm>
#include <cstring>
#include <string>

#include "QRX.h"
#include "core/common.h"
#include "core/common_ui.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"

char StatusText[STATUS_TEXT_SIZE] = "";
int32_t MsgpCancelled = 0;


void RegisterCoreCallbacks() {
    static bool done = false;
    if (done) return;
    done = true;
    UiRegisterCtrlCallback("msgpopup_Button", msgpopup_Button);
    UiRegisterCtrlCallback("msgp_ESC", msgp_ESC);
    UiRegisterCtrlCallback("pswp_PswString", pswp_PswString);
    UiRegisterCtrlCallback("pswOK", pswOK);
    UiRegisterCtrlCallback("pswCancel", pswCancel);
}

// ---- the status line ------------------------------------------------------------------

namespace {

bool g_errorColour = false;

void FormatStatus(const char* format, va_list args) {
    if (format == StatusText) return;  // already there
    int n = std::vsnprintf(StatusText, sizeof StatusText, format, args);
    if (n < 0) StatusText[0] = '\0';
}

}  // namespace

void ShowStatusText(bool draw) {
    if (MainPanel <= 0) return;
    SetCtrlAttribute(MainPanel, MP_MSG, ATTR_TEXT_COLOR, g_errorColour ? VAL_DK_RED : VAL_BLACK);
    SetCtrlVal(MainPanel, MP_MSG, StatusText);
    if (draw) ProcessDrawEvents();
}

void ShowStatus(const char* format, ...) {
    if (!format) {
        StatusText[0] = '\0';
        ShowStatusText(true);
        return;
    }
    va_list args;
    va_start(args, format);
    FormatStatus(format, args);
    va_end(args);
    g_errorColour = false;
    ShowStatusText(true);
}

void ShowStatusError(const char* format, ...) {
    if (format) {
        va_list args;
        va_start(args, format);
        FormatStatus(format, args);
        va_end(args);
    } else {
        StatusText[0] = '\0';
    }
    g_errorColour = true;
    ShowStatusText(true);
    if (StatusText[0] && !WithoutHardware) LogMsg(LOG_ERROR, "%s", StatusText);
}

void ShowStatusWarning(const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    FormatStatus(format, args);
    va_end(args);
    g_errorColour = true;
    ShowStatusText(true);
    if (StatusText[0] && !WithoutHardware) LogMsg(LOG_WARNING, "Предупреждение:\n  %s\n", StatusText);
}

// ---- the wait panel -----------------------------------------------------------------------

int MsgpPanel = 0;

namespace {

int g_msgpCentre = 0;
int g_msgpHeight = 0;
int g_msgpWidth = 0;
double g_msgpDrawn = -1.0;

}  // namespace

void MsgpShow(const char* text) {
    if (!text) text = "";
    bool visible = false;
    if (MsgpPanel <= 0) {
        RegisterCoreCallbacks();
        MsgpPanel = LoadPanel(0, "QRX.uir", MSGP);
        if (MsgpPanel <= 0) {
            MsgpPanel = 0;
            std::fprintf(stderr, "QRX.uir: MSGP: %s\n", GetUILastErrorText());
            return;
        }
        int left = 0, width = 0;
        GetPanelAttribute(MsgpPanel, ATTR_LEFT, &left);
        GetPanelAttribute(MsgpPanel, ATTR_WIDTH, &width);
        g_msgpCentre = left + width / 2;
    } else {
        int v = 0;
        GetPanelAttribute(MsgpPanel, ATTR_VISIBLE, &v);
        visible = v != 0;
    }
    if (!visible) {
        MsgpCancelled = 0;
        g_msgpHeight = g_msgpWidth = 0;
    }

    SetCtrlAttribute(MsgpPanel, MSGP_MSG, ATTR_TEXT_POINT_SIZE, 12);
    SetCtrlAttribute(MsgpPanel, MSGP_MSG, ATTR_TEXT_BOLD, 0);
    SetCtrlAttribute(MsgpPanel, MSGP_MSG, ATTR_TEXT_COLOR, VAL_BLACK);
    SetCtrlAttribute(MsgpPanel, MSGP_MSG, ATTR_TEXT_JUSTIFY, VAL_LEFT_JUSTIFIED);
    SetCtrlAttribute(MsgpPanel, MSGP_MSG, ATTR_SIZE_TO_TEXT, 1);
    SetCtrlVal(MsgpPanel, MSGP_MSG, text);
    int height = 0, width = 0;
    GetCtrlAttribute(MsgpPanel, MSGP_MSG, ATTR_WIDTH, &width);
    GetCtrlAttribute(MsgpPanel, MSGP_MSG, ATTR_HEIGHT, &height);
    SetCtrlAttribute(MsgpPanel, MSGP_MSG, ATTR_SIZE_TO_TEXT, 0);
    if (width < 400) {
        width = 400;
        SetCtrlAttribute(MsgpPanel, MSGP_MSG, ATTR_WIDTH, width);
    }
    if (!std::strchr(text, '\n')) SetCtrlAttribute(MsgpPanel, MSGP_MSG, ATTR_TEXT_JUSTIFY, VAL_CENTER_JUSTIFIED);

    height += 8;
    width += 12;
    g_msgpHeight = std::max(g_msgpHeight, height);
    if (width > g_msgpWidth) {
        SetPanelAttribute(MsgpPanel, ATTR_LEFT, std::max(g_msgpCentre - width / 2, 0));
        g_msgpWidth = width;
    }
    SetPanelSize(MsgpPanel, g_msgpHeight, g_msgpWidth);

    if (!visible) {
        DisplayPanel(MsgpPanel);
        g_msgpDrawn = Timer();
    } else if (Timer() - g_msgpDrawn >= 0.099) {
        DisplayPanel(MsgpPanel);
        ProcessDrawEvents();
        g_msgpDrawn = Timer();
    }
}

void MsgpHide() {
    g_msgpHeight = g_msgpWidth = 0;
    if (MsgpPanel > 0) HidePanel(MsgpPanel);
}

int msgp_ESC(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) MsgpCancelled = 1;
    return 0;
}

// ---- placing panels ------------------------------------------------------------------------------

ScreenBox MonitorOfPanel(int panel) {
    int monitor = 0;
    if (panel <= 0 || GetMonitorFromPanel(panel, &monitor) < 0) GetPrimaryMonitor(&monitor);
    ScreenBox m{0, 0, 768, 1024};
    GetMonitorAttribute(monitor, ATTR_TOP, &m.top);
    GetMonitorAttribute(monitor, ATTR_LEFT, &m.left);
    GetMonitorAttribute(monitor, ATTR_HEIGHT, &m.height);
    GetMonitorAttribute(monitor, ATTR_WIDTH, &m.width);
    return m;
}

namespace {

int TitleBarThickness(int panel) {
    int visible = 0, thickness = 0;
    GetPanelAttribute(panel, ATTR_TITLEBAR_VISIBLE, &visible);
    if (visible) GetPanelAttribute(panel, ATTR_TITLEBAR_THICKNESS, &thickness);
    return visible ? thickness : 0;
}

}  // namespace

void CenterPanelOverPanel(int basePanel, int panel) {
    ScreenBox b{};
    GetPanelAttribute(basePanel, ATTR_LEFT, &b.left);
    GetPanelAttribute(basePanel, ATTR_TOP, &b.top);
    GetPanelAttribute(basePanel, ATTR_WIDTH, &b.width);
    GetPanelAttribute(basePanel, ATTR_HEIGHT, &b.height);
    // The whole windows are centred, title and menu bars included.
    int menu = 0;
    GetPanelAttribute(basePanel, ATTR_MENU_HEIGHT, &menu);
    if (int bar = TitleBarThickness(basePanel) + std::max(menu, 0)) {
        b.top -= bar;
        b.height += bar;
    }
    if (b.left < 0) {
        b.width += b.left;
        b.left = 0;
    }
    if (b.top < 0) {
        b.height += b.top;
        b.top = 0;
    }
    const ScreenBox m = MonitorOfPanel(basePanel);
    b.width = std::min(b.width, m.left + m.width - b.left);
    b.height = std::min(b.height, m.top + m.height - b.top);

    int width = 0, height = 0;
    GetPanelAttribute(panel, ATTR_WIDTH, &width);
    GetPanelAttribute(panel, ATTR_HEIGHT, &height);
    const int bar = TitleBarThickness(panel);
    int left = std::max(b.left + b.width / 2 - width / 2, 0);
    int top = std::max(b.top + b.height / 2 - (height + bar) / 2, 0);
    top += bar;
    SetPanelPos(panel, top, left);
}

void FitPanelToMonitor(int panel) {
    const ScreenBox m = MonitorOfPanel(MainPanel);
    int usable = m.height - 24;
    int height = 0;
    GetPanelAttribute(panel, ATTR_HEIGHT, &height);
    if (height > usable) {
        int excess = height - usable;
        SetPanelAttribute(panel, ATTR_HEIGHT, usable);
        int control = 0;
        GetPanelAttribute(panel, ATTR_PANEL_FIRST_CTRL, &control);
        while (control > 0) {
            int visible = 0, top = 0, h = 0;
            GetCtrlAttribute(panel, control, ATTR_VISIBLE, &visible);
            GetCtrlAttribute(panel, control, ATTR_TOP, &top);
            GetCtrlAttribute(panel, control, ATTR_HEIGHT, &h);
            if (visible && top + h > usable) {
                if (h < 51) SetCtrlAttribute(panel, control, ATTR_TOP, top - excess);
                else SetCtrlAttribute(panel, control, ATTR_HEIGHT, h - excess);
            }
            int next = 0;
            if (GetCtrlAttribute(panel, control, ATTR_NEXT_CTRL, &next) < 0) break;
            control = next;
        }
        height = usable;
    }
    if (MainPanel > 0) CenterPanelOverPanel(MainPanel, panel);
    int top = 0;
    GetPanelAttribute(panel, ATTR_TOP, &top);
    if (top + height > usable) SetPanelAttribute(panel, ATTR_TOP, usable - height + 24);
}
