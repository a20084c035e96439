// The wait message inside the main window (the panel HVP of the main panel
// file): what a wait or a voltage ramp is waiting for, with the time left.
#include <cstdio>
#include <string>

#include "QRX.h"
#include "platform/ui/ui.h"
#include "script/Script.h"

int WaitMessagePanel = 0;
double WaitMessageChangedAt = -1.0;

namespace {

bool Shown(int panel) {
    int visible = 0;
    if (panel > 0) GetPanelAttribute(panel, ATTR_VISIBLE, &visible);
    return visible != 0;
}

}  // namespace

void ShowWaitMessage(int showPicture, const char* text, double secondsLeft) {
    if (WaitMessagePanel <= 0) {
        if (MainPanel <= 0) return;
        int panel = LoadPanel(MainPanel, "QRX.uir", HVP);
        if (panel < 0) return;
        WaitMessagePanel = panel;
    }
    // A hold calls this at every poll of the unit: the controls are set only
    // where what it shows changed (the remaining time every tenth of a
    // second), never at each call. A change is drawn by the next pass of
    // events, which every caller makes at once, with whatever else of the
    // main window changed meanwhile (the busy ring): drawn here on its own
    // it cost a flush of the window to the screen of its own.
    static struct {
        int picture = -1;
        std::string left, message;
    } shown;
    const bool visible = Shown(WaitMessagePanel);
    if (!visible) shown = {};
    const int picture = showPicture ? 1 : 0;
    if (picture != shown.picture) {
        SetCtrlAttribute(WaitMessagePanel, HVP_PICTURE, ATTR_VISIBLE, picture);
        shown.picture = picture;
    }
    char left[64] = "";
    if (secondsLeft >= 0) std::snprintf(left, sizeof left, "осталось %3.1f с", secondsLeft);
    if (!visible || shown.left != left) {
        if (left[0]) SetCtrlVal(WaitMessagePanel, HVP_LEFT, left);
        SetCtrlAttribute(WaitMessagePanel, HVP_LEFT, ATTR_VISIBLE, left[0] ? 1 : 0);
        shown.left = left;
        WaitMessageChangedAt = Timer();
    }
    const char* message = text ? text : "";
    if (!visible || shown.message != message) {
        SetCtrlVal(WaitMessagePanel, HVP_MSG, message);
        shown.message = message;
        WaitMessageChangedAt = Timer();
    }
    if (!visible) DisplayPanel(WaitMessagePanel);
    // Kept in front; the panel that is active already is left as it is.
    SetActivePanel(WaitMessagePanel);
}

void HideWaitMessage() {
    if (Shown(WaitMessagePanel)) HidePanel(WaitMessagePanel);
}
