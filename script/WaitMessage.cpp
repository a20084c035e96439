// The wait message inside the main window (the panel HVP of the main panel
// file): what a wait or a voltage ramp is waiting for, with the time left.
#include <cstdio>

#include "QRX.h"
#include "platform/ui/ui.h"
#include "script/Script.h"

int WaitMessagePanel = 0;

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
    SetCtrlAttribute(WaitMessagePanel, HVP_PICTURE, ATTR_VISIBLE, showPicture ? 1 : 0);
    if (secondsLeft >= 0) {
        char left[64];
        std::snprintf(left, sizeof left, "осталось %3.1f с", secondsLeft);
        SetCtrlVal(WaitMessagePanel, HVP_LEFT, left);
        SetCtrlAttribute(WaitMessagePanel, HVP_LEFT, ATTR_VISIBLE, 1);
    } else {
        SetCtrlAttribute(WaitMessagePanel, HVP_LEFT, ATTR_VISIBLE, 0);
    }
    SetCtrlVal(WaitMessagePanel, HVP_MSG, text ? text : "");
    if (!Shown(WaitMessagePanel)) DisplayPanel(WaitMessagePanel);
    else ProcessDrawEvents();
    SetActivePanel(WaitMessagePanel);
}

void HideWaitMessage() {
    if (Shown(WaitMessagePanel)) HidePanel(WaitMessagePanel);
}
