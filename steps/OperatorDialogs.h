// What the operator-dialog steps share: the "msgflags" controls of their
// editors, the look of the message in their run-time windows, the place of
// a window over the main panel's monitor, the wait for its answer, and the
// offer of a window to a test's popup hook. Private to the step types.
#pragma once
#include <cstdint>
#include <functional>

// MsgPopupFlags as the dialog steps keep them.
constexpr uint32_t DLG_FLAG_LEFT = 0x1;
constexpr uint32_t DLG_FLAG_COURIER = 0x2;
constexpr uint32_t DLG_FLAG_BOLD = 0x4;
constexpr uint32_t DLG_FLAG_SIZE_MASK = 0xFF00;

// The editor's controls of the flags: a ring of the alignment, a ring of the
// font, the bold check box and the "pt" numeric (12 stands for no size).
struct MsgFlagsCtrls {
    int align, font, bold, pitch;
};
void ShowMsgFlags(int panel, const MsgFlagsCtrls& c, uint32_t flags);
// 1 when the flags changed (one change, whatever the number of controls).
int ReadMsgFlags(int panel, const MsgFlagsCtrls& c, uint32_t* flags);

// The point size the window uses: bits 8..15, 12 when they are 0.
int MsgFlagsPointSize(uint32_t flags);
// Font, point size and alignment of a text control of a run-time window
// (bold is kept in the record and not applied by these windows).
void ApplyMsgFlags(int panel, int control, uint32_t flags);
// Places a window over the main panel's monitor: centred horizontally;
// centred vertically, or its bottom at the monitor's bottom when taller.
void PlaceOverMainMonitor(int panel);
// MsgPopupAnswer := -1, shows the window (not modal), makes the program the
// active application, lets offer (when given) answer it as a test's popup
// hook would, then pumps events until the answer is not negative.
int WaitWindowAnswer(int panel, const std::function<void()>& offer);

// A check box or radio button made at run time whose text is its label: the
// text in the window's font and size, the button as wide as box and text.
// The text's width.
int SizeButtonToText(int panel, int control, const char* text, uint32_t flags);

// A test's popup hook sees the window as a generic popup with one "OK"
// button and an input line. true when it answered OK (its text in answer,
// at most size - 1 characters); any other answer leaves the window to the
// test's own clicks, as it would be left to a person.
bool OfferWindowToHook(const char* title, const char* text, char* answer, int size);
