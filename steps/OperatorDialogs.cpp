// Shared parts of the operator-dialog steps' windows.
#include "steps/OperatorDialogs.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/common.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "steps/StepCommon.h"
#include "steps/StepsInternal.h"

// Carries a message's flags word between a record, the editor's controls and a run-time window,
// and handles the window's life and what follows a fault. For a window, PlaceWindowMessage runs
// first and yields the top and width for the controls below, PlaceWindowFoot then sizes and places
// the panel, and WaitWindowAnswer shows it and waits. The answer arrives through the shared
// MsgPopupAnswer, while StopRequested and GotoLabel carry the wish to stop or jump out to the run.
void ShowMsgFlags(int panel, const MsgFlagsCtrls& c, uint32_t flags, int maxPitch) {
    SetCtrlVal(panel, c.align, (flags & DLG_FLAG_LEFT) ? 1 : 0);
    SetCtrlVal(panel, c.font, (flags & DLG_FLAG_COURIER) ? 1 : 0);
    SetCtrlVal(panel, c.bold, (flags & DLG_FLAG_BOLD) ? 1 : 0);
    int size = static_cast<int>((flags & DLG_FLAG_SIZE_MASK) >> 8);
    // Size 0 skips the clamp so that it still shows as 12. A stored 6 shows as 8, and ReadMsgFlags
    // then takes that 8 as a change.
    if (size && maxPitch > 0) size = std::clamp(size, 8, maxPitch);
    SetCtrlVal(panel, c.pitch, size ? size : 12);
}

int ReadMsgFlags(int panel, const MsgFlagsCtrls& c, uint32_t* flags) {
    int align = 0, font = 0, bold = 0, pitch = 12;
    GetCtrlVal(panel, c.align, &align);
    GetCtrlVal(panel, c.font, &font);
    GetCtrlVal(panel, c.bold, &bold);
    GetCtrlVal(panel, c.pitch, &pitch);
    uint32_t f = (align ? DLG_FLAG_LEFT : 0) | (font ? DLG_FLAG_COURIER : 0) | (bold ? DLG_FLAG_BOLD : 0);
    // 12 is stored as 0, and 14 as 0x0E00. The mask keeps a larger number out of the bits above
    // the size field.
    if (pitch != 12) f |= (static_cast<uint32_t>(pitch) & 0xFF) << 8;
    if (f == *flags) return 0;
    *flags = f;
    return 1;
}

// Unlike the editor's display there is no clamp here: a stored 6 is drawn at 6 points.
int MsgFlagsPointSize(uint32_t flags) {
    int size = static_cast<int>((flags & DLG_FLAG_SIZE_MASK) >> 8);
    return size ? size : 12;
}

void ApplyMsgFlags(int panel, int control, uint32_t flags) {
    SetCtrlAttribute(panel, control, ATTR_TEXT_FONT, (flags & DLG_FLAG_COURIER) ? "Courier New" : "Arial");
    SetCtrlAttribute(panel, control, ATTR_TEXT_POINT_SIZE, MsgFlagsPointSize(flags));
    SetCtrlAttribute(panel, control, ATTR_TEXT_JUSTIFY,
                     (flags & DLG_FLAG_LEFT) ? VAL_LEFT_JUSTIFIED : VAL_CENTER_JUSTIFIED);
}

bool AskRepeatAfterFaults(const char* title, const char* question) {
    const int answer = MsgBoxContRetryStop(title, "%s", question);
    if (answer == 2) {
        LogMsg(LOG_WARNING, "%s", "===========Повтор проверки по запросу оператора===========\n");
        return true;
    }
    // Both remaining outcomes return false, so a caller tells a stop from going on by
    // StopRequested.
    if (answer == 3) StopRequested = 1;
    return false;
}

bool RepeatAfterFaults(int32_t onerror, int32_t result, const char* title, const char* question) {
    // A good result, a stop already requested or onerror 0 asks nothing. Below, onerror 1 stops
    // without a question, and other values leave it to the operator.
    if (result < 1 || StopRequested || onerror == 0) return false;
    if (onerror == 1) {
        StopRequested = 1;
        return false;
    }
    return AskRepeatAfterFaults(title, question);
}

int32_t ResultWithJump(int32_t result) {
    if (!GotoLabel[0]) return result;
    // A result below STEP_RESULT_OK outranks the jump. The label is cleared so that it cannot
    // divert a later step.
    if (result < STEP_RESULT_OK) {
        GotoLabel[0] = '\0';
        return result;
    }
    return STEP_RESULT_GOTO;
}

void PlaceWindowMessage(int panel, int msgCtrl, const char* title, const char* message, uint32_t flags, int* y,
                        int* width) {
    SetPanelAttribute(panel, ATTR_TITLE, title ? title : "");
    ApplyMsgFlags(panel, msgCtrl, flags);
    *y = 10;
    *width = 0;
    if (!message || !message[0]) {
        SetCtrlAttribute(panel, msgCtrl, ATTR_VISIBLE, 0);
        return;
    }
    // Font and size are already applied and the text follows at once, so the measurements below
    // fit the final look. Top 10 and height 40 give *y = 60.
    SetCtrlAttribute(panel, msgCtrl, ATTR_SIZE_TO_TEXT, 1);
    SetCtrlVal(panel, msgCtrl, message);  // the text itself, not a format
    int top = 0, h = 0, w = 0;
    GetCtrlAttribute(panel, msgCtrl, ATTR_TOP, &top);
    GetCtrlAttribute(panel, msgCtrl, ATTR_HEIGHT, &h);
    GetCtrlAttribute(panel, msgCtrl, ATTR_WIDTH, &w);
    *y = top + h + 10;
    *width = w + 2;
}

int SizeButtonToText(int panel, int control, const char* text, uint32_t flags) {
    const char* font = (flags & DLG_FLAG_COURIER) ? "Courier New" : "Arial";
    const int size = MsgFlagsPointSize(flags);
    SetCtrlAttribute(panel, control, ATTR_TEXT_FONT, font);
    SetCtrlAttribute(panel, control, ATTR_TEXT_POINT_SIZE, size);
    int h = 0, w = 0;
    GetTextDisplaySize(text ? text : "", font, size, &h, &w);
    int height = 0;
    GetCtrlAttribute(panel, control, ATTR_HEIGHT, &height);
    SetCtrlAttribute(panel, control, ATTR_WIDTH, w + 24);
    // The height only grows: a button 20 high stays 20 for text 12 high and becomes 22 for text 18
    // high.
    SetCtrlAttribute(panel, control, ATTR_HEIGHT, std::max(height, h + 4));
    return w;
}

void PlaceOverMainMonitor(int panel) {
    const ScreenBox m = MonitorOfPanel(MainPanel);
    int h = 0, w = 0;
    GetPanelAttribute(panel, ATTR_HEIGHT, &h);
    GetPanelAttribute(panel, ATTR_WIDTH, &w);
    // On a monitor 1080 high with top 0, a panel of 400 goes to 340 and one of 1200 to -120, which
    // keeps its bottom edge in view.
    int y = h <= m.height ? m.top + (m.height - h) / 2 : m.top + m.height - h;
    SetPanelPos(panel, y, m.left + (m.width - w) / 2);
}

// The result points at butt1 and butt2 without copying them, so they must outlive it.
MessageButtons MessageButtonsFor(int type, int timerType, const char* butt1, const char* butt2, int timer) {
    MessageButtons b;
    if (type == 1) {
        b.b2 = "Прервать";
        b.esc = 2;
    } else if (type == 2) {
        b.b1 = butt1;
        b.b2 = butt2;
        b.esc = 2;
        if (!butt1[0] && !butt2[0]) b.b2 = "Продолжить";
    } else if (type == timerType) {
        // Tested before type 3, so a window whose timerType is 3 gets the countdown, not the
        // verdict buttons.
        b.countdown = timer;
    } else if (type == 3) {
        b.b1 = "Норма";
        b.b2 = "Ошибка";
    }
    return b;
}

void PlaceWindowFoot(int panel, int okCtrl, CtrlCallbackPtr ok, int msgCtrl, int y, int W) {
    int okH = 0, okW = 0;
    GetCtrlAttribute(panel, okCtrl, ATTR_HEIGHT, &okH);
    GetCtrlAttribute(panel, okCtrl, ATTR_WIDTH, &okW);
    SetCtrlAttribute(panel, okCtrl, ATTR_TOP, y);
    SetCtrlAttribute(panel, okCtrl, ATTR_LEFT, W / 2 - okW / 2);
    InstallCtrlCallback(panel, okCtrl, ok, nullptr);
    // The size must be set before PlaceOverMainMonitor, which reads it back to centre the panel.
    SetPanelSize(panel, y + okH + 10, W);
    SetCtrlAttribute(panel, msgCtrl, ATTR_LEFT, 2);
    SetCtrlAttribute(panel, msgCtrl, ATTR_WIDTH, W - 2);
    PlaceOverMainMonitor(panel);
}

int WaitWindowAnswer(int panel, const std::function<void()>& offer) {
    // Reset before the window appears, or an answer left from an earlier window would end the wait
    // at once.
    MsgPopupAnswer = -1;
    DisplayPanel(panel);
    MakeApplicationActive();
    SetActivePanel(panel);
    if (offer) offer();
    while (MsgPopupAnswer < 0 && !TerminationSignal.load()) PumpEventsWait(kPumpWaitSlice);
    // Still -1 when termination ended the wait before an answer.
    return MsgPopupAnswer;
}

bool OfferWindowToHook(const char* title, const char* text, char* answer, int size) {
    if (!UiPopupHookSet()) return false;
    std::string typed(static_cast<size_t>(std::max(size, 1)), '\0');
    int r = GenericMessagePopup(title ? title : "", text ? text : "", "OK", nullptr, nullptr, typed.data(),
                                std::max(size - 1, 0), 0, VAL_GENERIC_POPUP_INPUT_STRING, VAL_GENERIC_POPUP_BTN1,
                                VAL_GENERIC_POPUP_NO_CTRL_ESC);
    if (r != 1) return false;
    if (answer && size > 0) {
        std::strncpy(answer, typed.c_str(), static_cast<size_t>(size - 1));
        // strncpy adds no terminator when the text fills all size - 1 characters.
        answer[size - 1] = '\0';
    }
    return true;
}
