// The message popup MSGPOPUP with its typed wrappers, and the password popup PSWP.
#include <algorithm>
#include <cstring>
#include <string>

#include "QRX.h"
#include "core/common.h"
#include "core/common_ui.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"

// -1 while the popup waits, 1 to 3 for the button pressed, 0 when it was closed unanswered or
// could not be shown.
int32_t MsgPopupAnswer = 0;
// Set before the popup is shown, and used only with MSGPOPUP_COUNTDOWN; a negative value means no
// countdown.
double AutoContinueSeconds = -1.0;
const char ProductTitle[] = "QRX-6483";

namespace {

constexpr int kMessageSize = 32768;
// One buffer serves every message popup, so a new text replaces the last one, and longer texts are
// cut to fit. An argument must not point into it, because formatting would then read what it
// overwrites.
char g_message[kMessageSize];

int g_panel = 0;
// Remembers how the panel was put up, since MsgPopupClose has to take down a modal popup
// differently from a plain panel.
bool g_modal = false;
constexpr int kButtons[3] = {MSGPOPUP_BTN1, MSGPOPUP_BTN2, MSGPOPUP_BTN3};
int g_buttonAnswer[3] = {0, 0, 0};  // the position each button answers, 0 hidden
std::string g_countdown;            // the countdown text shown last

void FormatMessage(const char* format, va_list args) {
    if (!format) format = "";
    int n = std::vsnprintf(g_message, sizeof g_message, format, args);
    if (n < 0) g_message[0] = '\0';
}

std::string CountdownText(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "продолжение через %.1f с", seconds);
    return text;
}

void ShowCountdown(double seconds) {
    std::string text = CountdownText(seconds);
    // The wait loop calls this far more often than the tenths change; the control is written only
    // when the visible text differs.
    if (text == g_countdown) return;
    g_countdown = text;
    SetCtrlVal(g_panel, MSGPOPUP_TMSG, text.c_str());
}

// The panel is loaded once and then reused, so Layout has to reset whatever an earlier popup left.
// A failure is stored as 0, which makes the next call try again.
int LoadPopupPanel() {
    if (g_panel > 0) return g_panel;
    RegisterCoreCallbacks();
    g_panel = LoadPanel(0, "QRX.uir", MSGPOPUP);
    if (g_panel < 0) g_panel = 0;
    return g_panel;
}

// Works in a fixed order: fonts and texts first, then the sizes measured from them, then the panel
// size, and last the position, which needs that size.
void Layout(int32_t flags, int focusA, int focusB, int escAnswer, const char* const texts[3]) {
    int p = g_panel;
    bool countdown = (flags & MSGPOPUP_COUNTDOWN) && AutoContinueSeconds >= 0.1;
    // Without this, MsgPopupWait would count down from a value left by an earlier popup.
    if (!countdown) AutoContinueSeconds = -1.0;
    // Forgetting the old text forces the first write, even if the last popup ended on the same
    // figure.
    g_countdown.clear();
    SetCtrlAttribute(p, MSGPOPUP_TMSG, ATTR_VISIBLE, countdown ? 1 : 0);
    if (countdown) ShowCountdown(AutoContinueSeconds);

    // The size sits in the flag bits above the lowest eight; zero there selects the common text
    // size.
    int size = (flags & MSGPOPUP_SIZE_MASK) >> 8;
    if (size == 0) size = UiTextSize;
    int bold = (flags & MSGPOPUP_BOLD) ? 1 : 0;
    SetCtrlAttribute(p, MSGPOPUP_MSG, ATTR_TEXT_FONT, (flags & MSGPOPUP_COURIER) ? "Courier New" : "Arial");
    SetCtrlAttribute(p, MSGPOPUP_MSG, ATTR_TEXT_JUSTIFY,
                     (flags & MSGPOPUP_LEFT) ? VAL_LEFT_JUSTIFIED : VAL_CENTER_JUSTIFIED);
    SetCtrlAttribute(p, MSGPOPUP_MSG, ATTR_TEXT_BOLD, bold);
    SetCtrlAttribute(p, MSGPOPUP_TMSG, ATTR_TEXT_BOLD, bold);
    SetCtrlAttribute(p, MSGPOPUP_MSG, ATTR_TEXT_COLOR, (flags & MSGPOPUP_DARKRED) ? VAL_DK_RED : VAL_BLACK);
    SetCtrlAttribute(p, MSGPOPUP_MSG, ATTR_TEXT_POINT_SIZE, size);
    SetCtrlAttribute(p, MSGPOPUP_TMSG, ATTR_TEXT_POINT_SIZE, std::max(size - 2, 1));
    SetCtrlAttribute(p, MSGPOPUP_MSG, ATTR_SIZE_TO_TEXT, 1);
    SetCtrlAttribute(p, MSGPOPUP_TMSG, ATTR_SIZE_TO_TEXT, 1);
    SetCtrlVal(p, MSGPOPUP_MSG, g_message);
    // These are meaningful only now, after font, size and text are set, because the controls size
    // themselves to their text.
    int msgH = 0, msgW = 0, cdH = 0, cdW = 0;
    GetCtrlAttribute(p, MSGPOPUP_MSG, ATTR_HEIGHT, &msgH);
    GetCtrlAttribute(p, MSGPOPUP_MSG, ATTR_WIDTH, &msgW);
    int textW = msgW;
    if (countdown) {
        GetCtrlAttribute(p, MSGPOPUP_TMSG, ATTR_HEIGHT, &cdH);
        GetCtrlAttribute(p, MSGPOPUP_TMSG, ATTR_WIDTH, &cdW);
        textW = std::max(textW, cdW);
    }

    // The given texts go to the buttons in order; a missing one takes no place.
    int count = 0, btnW = 0, btnH = 0;
    // All three are hidden first, as a previous popup may have used more buttons than this one.
    for (int i = 0; i < 3; ++i) {
        g_buttonAnswer[i] = 0;
        SetCtrlAttribute(p, kButtons[i], ATTR_VISIBLE, 0);
        SetCtrlAttribute(p, kButtons[i], ATTR_SHORTCUT_KEY, 0);
    }
    for (int i = 0; i < 3; ++i) {
        if (!texts[i] || !*texts[i]) continue;
        // The answer is the position among the buttons shown, not among the texts given: with
        // texts "A", null, "C" the "C" goes to the second button and answers 2. The focus and
        // Escape arguments count the same way.
        int b = kButtons[count];
        int answer = ++count;
        g_buttonAnswer[count - 1] = answer;
        SetCtrlAttribute(p, b, ATTR_SIZE_TO_TEXT, 1);
        SetCtrlAttribute(p, b, ATTR_LABEL_TEXT, texts[i]);
        SetCtrlAttribute(p, b, ATTR_VISIBLE, 1);
        int w = 0, h = 0;
        GetCtrlAttribute(p, b, ATTR_WIDTH, &w);
        GetCtrlAttribute(p, b, ATTR_HEIGHT, &h);
        // Sizing to text was needed only to measure; it is switched off so that the common width
        // set below can hold.
        SetCtrlAttribute(p, b, ATTR_SIZE_TO_TEXT, 0);
        btnW = std::max(btnW, w);
        btnH = std::max(btnH, h);
        // If the two focus positions name different buttons, the later one ends up active.
        if (answer == focusA || answer == focusB) SetActiveCtrl(p, b);
        if (answer == escAnswer) SetCtrlAttribute(p, b, ATTR_SHORTCUT_KEY, VAL_ESC_VKEY);
    }
    btnW = std::max(btnW, 80);

    // The 32 are the 20 between message and buttons plus 12 below them. A countdown line adds its
    // own height at the bottom.
    int height = msgH + btnH + 32 + (countdown ? cdH : 0);
    char title[256] = "";
    GetPanelAttribute(p, ATTR_TITLE, title);
    int width = std::max({std::max(textW, count * (btnW + 8)) + 30, 200, WindowWidthForTitle(title)});
    SetCtrlAttribute(p, MSGPOPUP_MSG, ATTR_LEFT, (width - msgW) / 2);
    // The spare width is shared out before, between and after the buttons. Three buttons of 80 in
    // a panel of 294 leave 54, so the gap is 13 and they start at 13, 106 and 199. With no buttons
    // the divisor is still 1.
    int gap = (width - count * btnW) / (count + 1);
    int left = gap;
    for (int i = 0; i < count; ++i) {
        int b = kButtons[i];
        SetCtrlAttribute(p, b, ATTR_WIDTH, btnW);
        SetCtrlAttribute(p, b, ATTR_HEIGHT, btnH);
        SetCtrlAttribute(p, b, ATTR_TOP, msgH + 20);
        SetCtrlAttribute(p, b, ATTR_LEFT, left);
        left += btnW + gap;
    }
    if (countdown) {
        SetCtrlAttribute(p, MSGPOPUP_TMSG, ATTR_TOP, height - cdH);
        SetCtrlAttribute(p, MSGPOPUP_TMSG, ATTR_LEFT, (width - cdW) / 2);
    }
    SetPanelSize(p, height, width);

    // Over the main window where the operator looks (on the monitor while
    // it is not shown), kept whole on that monitor; a popup taller than the
    // monitor has its bottom at the monitor's bottom.
    const ScreenBox mon = MonitorOfPanel(MainPanel);
    const int monTop = mon.top, monLeft = mon.left, monH = mon.height, monW = mon.width;
    int top = monTop + (monH - height) / 2, place = monLeft + (monW - width) / 2;
    int mainShown = 0;
    if (MainPanel > 0) GetPanelAttribute(MainPanel, ATTR_VISIBLE, &mainShown);
    if (mainShown) {
        // Centring moves the panel itself, so the position is read back to be limited to the
        // monitor below.
        CenterPanelOverPanel(MainPanel, p);
        GetPanelAttribute(p, ATTR_TOP, &top);
        GetPanelAttribute(p, ATTR_LEFT, &place);
    }
    // The panel's top is counted from below its title bar, so the bar's thickness has to be kept
    // free above it.
    int bar = 0, barShown = 0;
    GetPanelAttribute(p, ATTR_TITLEBAR_VISIBLE, &barShown);
    if (barShown) GetPanelAttribute(p, ATTR_TITLEBAR_THICKNESS, &bar);
    // The left limit is applied last, so a popup wider than the monitor keeps its left edge in
    // view.
    place = std::max(monLeft, std::min(place, monLeft + monW - width));
    // On a monitor 1080 high starting at 0, a popup of 300 with a bar of 30 stays between 30 and
    // 780. One of 1100 gets top -20, which keeps the buttons under the message on the screen.
    top = height + bar <= monH ? std::max(monTop + bar, std::min(top, monTop + monH - height)) : monTop + monH - height;
    SetPanelPos(p, top, place);
}

// In a test the popup is offered to the popup hook: an answer of 1..3 presses
// that button, 0 closes it unanswered, a negative one leaves it open.
void OfferToHook(const char* title, int focusA, int escAnswer) {
    if (!UiPopupHookSet()) return;
    const char* shown[3] = {nullptr, nullptr, nullptr};
    char labels[3][256];
    int n = 0;
    // Layout fills the buttons from the first on, so the labels collected here keep the same
    // positions as the answers.
    for (int i = 0; i < 3; ++i) {
        if (!g_buttonAnswer[i]) continue;
        GetCtrlAttribute(g_panel, kButtons[i], ATTR_LABEL_TEXT, labels[n]);
        shown[n] = labels[n];
        ++n;
    }
    // A position without a shown button, such as 0 for no Escape button, turns into the code for
    // no control.
    auto code = [n](int answer) {
        return answer >= 1 && answer <= n ? VAL_GENERIC_POPUP_BTN1 + answer - 1 : VAL_GENERIC_POPUP_NO_CTRL;
    };
    int r = GenericMessagePopup(title, g_message, shown[0], shown[1], shown[2], nullptr, 0, 0, code(focusA),
                                code(focusA), code(escAnswer));
    if (r < 0) return;
    // An answer beyond the shown buttons counts as unanswered. As the answer is no longer
    // negative, a following MsgPopupWait returns without waiting.
    MsgPopupAnswer = r <= n ? r : 0;
    MsgPopupClose();
}

}  // namespace

// Returns 0 for an empty title or a failed measurement, which has no effect in the caller's
// maximum. A measured width of 160 gives 160 + 20 + 100 = 280.
int WindowWidthForTitle(const char* title) {
    if (!title || !title[0]) return 0;
    int height = 0, width = 0;
    if (GetTextDisplaySize(title, VAL_DIALOG_META_FONT, 13, &height, &width) < 0) return 0;
    constexpr int kTitleButtons = 100;  // icon, minimize, maximize and close with their gaps
    return width + width / 8 + kTitleButtons;  // the bold face is a ninth wider
}

// Shows the popup and returns without waiting for an answer: the panel, or 0 if it could not be
// loaded. In that case the answer is already 0, so a following MsgPopupWait does not hang.
int MsgPopupShow(int32_t flags, const char* title, const char* button1, const char* button2,
                 const char* button3, int focusA, int focusB, int escAnswer, const char* format,
                 va_list args) {
    FormatMessage(format, args);
    if (!LoadPopupPanel()) {
        // Without its panel file the popup cannot be shown: say so where it can be read.
        MsgPopupAnswer = 0;
        std::fprintf(stderr, "QRX.uir: MSGPOPUP: %s\n", GetUILastErrorText());
        return 0;
    }
    SetPanelAttribute(g_panel, ATTR_TITLE, title ? title : "");
    const char* texts[3] = {button1, button2, button3};
    Layout(flags, focusA, focusB, escAnswer, texts);

    // Has to precede OfferToHook, which may answer at once; set later, it would erase that answer.
    MsgPopupAnswer = -1;
    int visible = 0;
    GetPanelAttribute(g_panel, ATTR_VISIBLE, &visible);
    // A popup still on the screen is only refilled. Installing it again would put it up twice, and
    // g_modal must keep telling how it was first shown.
    if (!visible) {
        // While IsRunning is set the popup is an ordinary panel, so the other panels stay usable;
        // otherwise it is modal.
        if (!IsRunning) {
            InstallPopup(g_panel);
            g_modal = true;
        } else {
            DisplayPanel(g_panel);
            g_modal = false;
        }
    }
    MakeApplicationActive();
    SetActivePanel(g_panel);
    OfferToHook(title, focusA, escAnswer);
    return g_panel;
}

// Returns true only if this call did the dimming, and that result must go to UndimStopAfterPopup.
// In nested waits the inner call finds the button dimmed and returns false, so only the outer one
// restores it. The starting values make a failed read count as nothing to do.
bool DimStopWhilePopupWaits() {
    if (MainPanel <= 0) return false;
    int visible = 0, dimmed = 1;
    GetCtrlAttribute(MainPanel, MP_STOP, ATTR_VISIBLE, &visible);
    GetCtrlAttribute(MainPanel, MP_STOP, ATTR_DIMMED, &dimmed);
    if (!visible || dimmed) return false;
    SetCtrlAttribute(MainPanel, MP_STOP, ATTR_DIMMED, 1);
    return true;
}

void UndimStopAfterPopup(bool dimmed) {
    if (dimmed) SetCtrlAttribute(MainPanel, MP_STOP, ATTR_DIMMED, 0);
}

// Expects MsgPopupShow to have run. A wait cursor is taken off for the question and put back
// afterwards, so the caller finds it as it was.
int MsgPopupWait() {
    int cursor = GetWaitCursorState();
    if (cursor) SetWaitCursor(0);
    const bool stopDimmed = DimStopWhilePopupWaits();
    double start = Timer();
    if (AutoContinueSeconds > 0 && MsgPopupAnswer < 0) ShowCountdown(AutoContinueSeconds);
    // The program is ending: the question goes unanswered.
    while (MsgPopupAnswer < 0 && !TerminationSignal.load()) {
        CoreHooks.pumpEventsWait(kPumpWaitSlice);
        if (AutoContinueSeconds > 0) {
            // The remaining time comes from the clock and not from counting slices, so uneven
            // waits do not add up to an error. When it runs out, the answer is 1, the first
            // button.
            double left = AutoContinueSeconds - (Timer() - start);
            if (left > 0) ShowCountdown(left);
            else MsgPopupAnswer = 1;
        }
    }
    if (cursor) SetWaitCursor(cursor);
    UndimStopAfterPopup(stopDimmed);
    // Must come before the return: it also turns a -1 left by the ending program into 0.
    MsgPopupClose();
    return MsgPopupAnswer;
}

void MsgPopupClose() {
    if (g_panel > 0) {
        int visible = 0;
        GetPanelAttribute(g_panel, ATTR_VISIBLE, &visible);
        if (visible) {
            if (g_modal) {
                RemovePopup(0);
                g_modal = false;
            }
            // Removing the popup may already have hidden the panel, so its state is read again.
            GetPanelAttribute(g_panel, ATTR_VISIBLE, &visible);
            if (visible) HidePanel(g_panel);
        }
    }
    // An answer already given is kept, so closing twice does no harm to it.
    if (MsgPopupAnswer < 0) MsgPopupAnswer = 0;
}

// Returns 1 while the popup is unanswered, for callers that go on working beside it. The countdown
// does not advance here; only MsgPopupWait runs it.
int MsgPopupPoll() {
    Sleep(0);
    CoreHooks.pumpEvents();
    return MsgPopupAnswer < 0 ? 1 : 0;
}

// Replaces the text only: size, buttons and position stay as Layout set them for the first text.
void MsgPopupSetText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatMessage(format, args);
    va_end(args);
    if (g_panel > 0) SetCtrlVal(g_panel, MSGPOPUP_MSG, g_message);
}

int msgpopup_Button(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT || panel != g_panel) return 0;
    for (int i = 0; i < 3; ++i) {
        if (kButtons[i] == control && g_buttonAnswer[i]) {
            // The answer is stored before closing, because MsgPopupClose would turn the pending -1
            // into 0.
            MsgPopupAnswer = g_buttonAnswer[i];
            MsgPopupClose();
        }
    }
    return 0;
}

int MsgBoxCustom(int32_t flags, const char* title, const char* button1, const char* button2,
                 const char* button3, int focusA, int focusB, int escAnswer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    MsgPopupShow(flags, title, button1, button2, button3, focusA, focusB, escAnswer, format, args);
    va_end(args);
    return MsgPopupWait();
}

// The caller goes on at once and has to call MsgPopupPoll or otherwise pump events for the button
// to work, and MsgPopupClose to take the popup away itself.
void MsgPopupNoWait(const char* title, const char* button, const char* format, ...) {
    va_list args;
    va_start(args, format);
    MsgPopupShow(0, title, button, nullptr, nullptr, 1, 1, 1, format, args);
    va_end(args);
}

// ---- the typed wrappers -------------------------------------------------------------

namespace {

// The first button has the focus. An esc of 0 matches no button, so Escape is then bound to none.
int Ask(int32_t flags, const char* title, const char* b1, const char* b2, const char* b3, int esc,
        const char* format, va_list args) {
    MsgPopupShow(flags, title, b1, b2, b3, 1, 1, esc, format, args);
    return MsgPopupWait();
}

}  // namespace

// The enclosing function must name its last fixed parameter format, and can use the macro only
// once per scope because it declares args.
#define QRX_ASK(result, flags, title, b1, b2, b3, esc) \
    va_list args;                                       \
    va_start(args, format);                             \
    result = Ask(flags, title, b1, b2, b3, esc, format, args); \
    va_end(args)

void MsgBoxTitled(const char* title, const char* format, ...) {
    int r;
    QRX_ASK(r, 0, title, "OK", nullptr, nullptr, 1);
    (void)r;
}

void MsgBoxTitledMono(const char* title, const char* format, ...) {
    int r;
    QRX_ASK(r, MSGPOPUP_LEFT | MSGPOPUP_COURIER, title, "OK", nullptr, nullptr, 1);
    (void)r;
}

void MsgBoxInfo(const char* format, ...) {
    int r;
    QRX_ASK(r, 0, ProductTitle, "OK", nullptr, nullptr, 1);
    (void)r;
}

void MsgBoxError(const char* format, ...) {
    int r;
    QRX_ASK(r, 0, "ОШИБКА !", "OK", nullptr, nullptr, 1);
    (void)r;
}

// Escape means No, and a popup that ends unanswered with 0 also comes back as false.
bool MsgBoxYesNo(const char* format, ...) {
    int r;
    QRX_ASK(r, 0, ProductTitle, "Да", "Нет", nullptr, 2);
    return r == 1;
}

// Besides 1 to 3 the result can be 0, when the program ends during the question or the panel could
// not be loaded.
int MsgBoxYesNoCancel(const char* format, ...) {
    int r;
    QRX_ASK(r, 0, ProductTitle, "Да", "Нет", "Отмена", 3);
    return r;
}

int MsgBoxYesNoAbort(const char* format, ...) {
    int r;
    QRX_ASK(r, 0, ProductTitle, "Да", "Нет", "Прервать", 3);
    return r;
}

// Escape is bound to no button here, so the operator has to choose one.
int MsgBoxContRetryStop(const char* title, const char* format, ...) {
    int r;
    QRX_ASK(r, 0, title, "Продолжить", "Повторить", "Остановить", 0);
    return r;
}

// Answer 2 means abort here, whereas in MsgBoxContRetryStop it means retry.
int MsgBoxContAbort(const char* title, const char* format, ...) {
    int r;
    QRX_ASK(r, 0, title, "Продолжить", "Прервать", nullptr, 0);
    return r;
}

#undef QRX_ASK

// ---- the password popup ---------------------------------------------------------------

namespace {

int g_pswResult = -1;  // -1 while asking, 1 OK, 0 Cancel

// The length starts at 0, so OK stays dimmed if it cannot be read.
void DimOkWhileEmpty(int panel) {
    int length = 0;
    GetCtrlValStringLength(panel, PSWP_PSW, &length);
    SetCtrlAttribute(panel, PSWP_OK, ATTR_DIMMED, length > 0 ? 0 : 1);
}

// Overwrites a text in place before it is let go.
void Wipe(std::string& s) {
    // Volatile keeps the compiler from dropping writes to memory that is not read again.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

}  // namespace

int pswp_PswString(int panel, int, int event, void*, int, int) {
    if (event == EVENT_VAL_CHANGED || event == EVENT_COMMIT) DimOkWhileEmpty(panel);
    return 0;
}

// Only the result is noted; AskPassword's loop sees it and takes the panel down.
int pswOK(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) g_pswResult = 1;
    return 0;
}

int pswCancel(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) g_pswResult = 0;
    return 0;
}

// Returns 1 for OK and 0 for Cancel or a panel that cannot be loaded. The password buffer holds
// size bytes with the terminator and becomes empty unless OK was given. checkValue may be null;
// otherwise it presets the check box and is written back only on OK.
int AskPassword(const char* prompt, char* password, int size, int* checkValue, int nonEmptyRequired) {
    RegisterCoreCallbacks();
    int cursor = GetWaitCursorState();
    if (cursor) SetWaitCursor(0);
    int panel = LoadPanel(0, "QRX.uir", PSWP);
    if (panel < 0) {
        std::fprintf(stderr, "QRX.uir: PSWP: %s\n", GetUILastErrorText());
        if (password && size > 0) password[0] = '\0';
        if (cursor) SetWaitCursor(cursor);
        return 0;
    }
    SetCtrlAttribute(panel, PSWP_PSW, ATTR_PASSWORD_MASK, 1);
    // OK starts dimmed and pswp_PswString follows the typing. If an empty entry is allowed, that
    // callback is removed, as it would dim OK for an empty field.
    if (nonEmptyRequired) {
        SetCtrlAttribute(panel, PSWP_OK, ATTR_DIMMED, 1);
    } else {
        InstallCtrlCallback(panel, PSWP_PSW, nullptr, nullptr);
    }
    SetCtrlVal(panel, PSWP_MSG, prompt ? prompt : "");
    SetCtrlAttribute(panel, PSWP_ENABLEMM, ATTR_VISIBLE, checkValue ? 1 : 0);
    if (checkValue) SetCtrlVal(panel, PSWP_ENABLEMM, *checkValue ? 1 : 0);
    SetActiveCtrl(panel, PSWP_PSW);

    // Reset before the popup appears, so a result from the previous call cannot end the loop at
    // once.
    g_pswResult = -1;
    InstallPopup(panel);
    if (UiPopupHookSet()) {
        // A test answers through the hook: 1 OK with the typed text, 0 Cancel,
        // negative: it works the popup itself.
        char typed[256] = "";
        int r = GenericMessagePopup(ProductTitle, prompt ? prompt : "", "OK", "Отмена", nullptr, typed,
                                    sizeof typed - 1, 0, VAL_GENERIC_POPUP_INPUT_STRING, VAL_GENERIC_POPUP_BTN1,
                                    VAL_GENERIC_POPUP_BTN2);
        if (r >= 0) {
            SetCtrlVal(panel, PSWP_PSW, typed);
            g_pswResult = r == 1 ? 1 : 0;
        }
        volatile char* v = typed;
        for (size_t i = 0; i < sizeof typed; ++i) v[i] = 0;
    }
    while (g_pswResult < 0) {
        ProcessSystemEvents();
        // The second test spares the pause once an answer has come in.
        if (g_pswResult < 0) Sleep(10);
    }

    int result = g_pswResult;
    if (result == 1) {
        int length = 0;
        GetCtrlValStringLength(panel, PSWP_PSW, &length);
        // The extra byte takes the terminator that GetCtrlVal writes.
        std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
        GetCtrlVal(panel, PSWP_PSW, text.data());
        if (password && size > 0) {
            // A longer entry is cut without notice: with a size of 8, ten characters leave the
            // first seven and the terminator.
            size_t n = std::min(std::strlen(text.c_str()), static_cast<size_t>(size - 1));
            std::memcpy(password, text.data(), n);
            password[n] = '\0';
        }
        Wipe(text);
        // The check box has to be read before the panel is discarded below.
        if (checkValue) GetCtrlVal(panel, PSWP_ENABLEMM, checkValue);
    } else if (password && size > 0) {
        password[0] = '\0';
    }
    // No copy of the secret stays behind in the discarded field.
    SetCtrlVal(panel, PSWP_PSW, "");
    RemovePopup(0);
    DiscardPanel(panel);
    if (cursor) SetWaitCursor(cursor);
    return result;
}
