// The callbacks that the panel files of every subsystem name, whichever
// panel they are called for.
#include "platform/ui/ui.h"
#include "steps/StepCommon.h"

// The hidden Ctrl+C / Ctrl+X buttons hand their key to the focused control.
// Keyboard layouts do not choose what a key means to Qt's editors here, so
// the key goes straight to the focus.
int panel_CtrlShortcut(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int key = 0;
    GetCtrlAttribute(panel, control, ATTR_SHORTCUT_KEY, &key);
    if (!key) return 0;
    int mode = VAL_HOT;
    GetCtrlAttribute(panel, control, ATTR_CTRL_MODE, &mode);
    SetCtrlAttribute(panel, control, ATTR_CTRL_MODE, VAL_INDICATOR);
    FakeKeystroke(key);
    ProcessSystemEvents();
    SetCtrlAttribute(panel, control, ATTR_CTRL_MODE, mode);
    return 0;
}

int anypanel_CloseHide(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) HidePanel(panel);
    return 0;
}

// A panel that loses the focus is cancelled: its close control is pressed.
int panel_CancelOnLostFocus(int panel, int event, void*, int, int) {
    if (event != EVENT_LOST_FOCUS) return 0;
    int close = 0, result = 0;
    if (GetPanelAttribute(panel, ATTR_CLOSE_CTRL, &close) >= 0 && close > 0)
        CallCtrlCallback(panel, close, EVENT_COMMIT, 0, 0, &result);
    return 0;
}
