// The message window step: stops the run with a message for the operator and
// acts on the answer (continue, abort, jump, a verdict, a countdown). Also the
// message texts and the waiting for the shared popup that the other operator
// windows use, and the constructors the importers call.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "QRX.h"
#include "steps/ImportRecords.h"
#include "core/common.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "stepMessagePopup.h"
#include "steps/OperatorDialogs.h"
#include "steps/StepSkeleton.h"
#include "steps/StepsInternal.h"

namespace {

constexpr char kTitle[] = "Окно сообщения";
constexpr char kKey[] = "msgpopup";

struct MsgPopup : MessageStepBase<MsgPopup> {
    struct Record {
        StepRecord head;
        MESSAGE_STEP_FIELDS(256);
        STEP_TEXT_FIELDS;  // text: the message
    };
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = ::kKey;
    static constexpr const char* kPanelFile = "stepMessagePopup.uir";
    static constexpr int kPanel = MSGPOPP;
    static constexpr int kTextBox = MSGPOPP_TEXTBOX, kTitleCtrl = MSGPOPP_TITLE, kTypeCtrl = MSGPOPP_TYPE;
    static constexpr int kMaxType = 4, kMaxPitch = 24, kTimerType = 4;
    static constexpr MsgFlagsCtrls kFlags{MSGPOPP_ALIGN, MSGPOPP_FONT, MSGPOPP_BOLD, MSGPOPP_PITCH};

    static void FirstLoad(StepPanels& panels);
    static void Layout(Record*, int p);
    static void ShowTypeFields(int p, const Record* r, int type);
    // 12 stands for the editors' own size.
    static int BoxPitch(int pitch) { return pitch == 12 ? TextPitch : pitch; }
    static void Fill(Record* r, int p);
    static int Read(Record* r, int p);
    static int Run(Record* r);
};
using MessagePopupRecord = MsgPopup::Record;
auto& g_panels = StepType<MsgPopup>::panels;

// The geometry the layout starts from, taken when the panel is loaded.
LoadedGeometry<7> g_load;
constexpr int kMoving[7] = {MSGPOPP_TYPE,   MSGPOPP_TIMER,  MSGPOPP_BUTTON_1, MSGPOPP_BUTTON_2,
                            MSGPOPP_NORMMSG, MSGPOPP_ERRMSG, MSGPOPP_LABEL};

// Which of the type's own fields the editor shows (show's rules 3 to 6).
constexpr MessageTypeCtrls kTypeFields{MSGPOPP_TIMER,    MSGPOPP_NORMMSG,  MSGPOPP_ERRMSG,
                                       MSGPOPP_BUTTON_1, MSGPOPP_BUTTON_2, MSGPOPP_LABEL};
void MsgPopup::ShowTypeFields(int p, const Record* r, int type) {
    ShowMessageTypeFields(p, kTypeFields, r, type);
    if (type >= 0 && type <= 2) SetCtrlAttribute(p, MSGPOPP_LABEL, ATTR_LABEL_TEXT, "Имя метки");
}

void MsgPopup::FirstLoad(StepPanels& panels) {
    g_load.Take(panels.edit > 0 ? panels.edit : panels.view, MSGPOPP_TEXTBOX, kMoving);
    panels.Install({{MSGPOPP_TYPE, TypeCallback}, {MSGPOPP_PITCH, FontCallback}, {MSGPOPP_BOLD, FontCallback}});
    MessageStepBase::FirstLoad(panels);
}

void MsgPopup::Layout(Record*, int p) {
    ApplyBoxFont(p);
    int w = 0, h = 0;
    GetPanelAttribute(p, ATTR_WIDTH, &w);
    GetPanelAttribute(p, ATTR_HEIGHT, &h);
    SetCtrlAttribute(p, MSGPOPP_TEXTBOX, ATTR_WIDTH, w - 6);
    g_load.Stretch(p, MSGPOPP_TEXTBOX, kMoving, h, 240);
}

void MsgPopup::Fill(Record* r, int p) {
    ShowMessageFields(p, r);
    ShowTypeFields(p, r, r->type);
}

int MsgPopup::Read(Record* r, int p) {
    int changes = ReadMessageFields(p, r);
    changes += ReadMessageTypeFields(p, kTypeFields, r);
    ReadMessagePlace(p, r);
    return changes;
}

int MsgPopup::Run(Record* r) {
    if (r->type < 0 || r->type > 4) return 0;
    char* text = ExpandOperatorMessage(r->text);
    if (!text) return -1;
    ShowStatus("%s", "запрос оператору...");
    const MessageButtons b = MessageButtonsFor(r->type, 4, r->butt1, r->butt2, r->timer);
    const int answer = AskOperatorPopup(r->msgflags, r->title, b.b1, b.b2, b.esc, b.countdown, text);
    MemFree(text);
    return ActOnMessageAnswer(r, answer);
}

int ShowPopup(int32_t flags, const char* title, const char* b1, const char* b2, int esc, const char* format, ...)
    QRX_PRINTF(6, 7);
int ShowPopup(int32_t flags, const char* title, const char* b1, const char* b2, int esc, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int panel = MsgPopupShow(flags, title, b1, b2, nullptr, 1, 1, esc, format, args);
    va_end(args);
    return panel;
}

// A title cut to the 255 characters Title and the comment hold.
void CopyTitle(char* field, const char* title) { std::snprintf(field, 256, "%s", title ? title : ""); }

}  // namespace

char* ExpandOperatorMessage(const char* text) {
    const size_t length = text ? std::strlen(text) : 0;
    size_t size = length + 256;
    for (;;) {
        char* out = static_cast<char*>(MemAlloc(MEM_HERE, size));
        if (!out) {
            ShowStatusError("%s", "Недостаточно памяти для выполнения операции!");
            return nullptr;
        }
        ExpandGlobalVarsText(text ? text : "", out, static_cast<int>(size));
        // A full buffer may have cut the expansion: expand again into a larger one.
        if (std::strlen(out) + 1 >= size && size < (size_t{1} << 30)) {
            MemFree(out);
            size *= 2;
            continue;
        }
        // The expansion doubles each '%' for a format; the windows show text as it stands.
        char* w = out;
        for (const char* c = out; *c; ++c) {
            *w++ = *c;
            if (c[0] == '%' && c[1] == '%') ++c;
        }
        *w = '\0';
        return out;
    }
}

int AskOperatorPopup(uint32_t msgflags, const char* title, const char* button1, const char* button2, int escAnswer,
                     double countdown, const char* text) {
    int32_t flags = static_cast<int32_t>(msgflags & (MSGPOPUP_LEFT | MSGPOPUP_COURIER | MSGPOPUP_BOLD | MSGPOPUP_SIZE_MASK));
    if (countdown > 0) {
        AutoContinueSeconds = countdown;
        flags |= MSGPOPUP_COUNTDOWN;
    }
    // The popup numbers its buttons among the texts given; the callers speak
    // of positions (a second button alone still continues).
    int position[2] = {0, 0}, given = 0;
    if (button1 && button1[0]) position[given++] = 1;
    if (button2 && button2[0]) position[given++] = 2;
    int esc = 0;
    for (int k = 0; k < given; ++k)
        if (position[k] == escAnswer) esc = k + 1;
    const int panel = ShowPopup(flags, title ? title : "", button1, button2, esc, "%s", text ? text : "");
    if (panel <= 0) return 0;
    const int cursor = GetWaitCursorState();
    if (cursor) SetWaitCursor(0);
    const bool stopDimmed = DimStopWhilePopupWaits();
    const double start = Timer();
    const double seconds = AutoContinueSeconds;
    std::string shown;
    // A stop request closes the window: a run that is stopping waits for nobody.
    while (MsgPopupAnswer < 0 && !StopRequested) {
        PumpEventsWait(kPumpWaitSlice);
        if (seconds > 0 && MsgPopupAnswer < 0) {
            const double left = seconds - (Timer() - start);
            if (left <= 0) {
                MsgPopupAnswer = 1;
                break;
            }
            char line[64];
            std::snprintf(line, sizeof line, "продолжение через %.1f с", left);
            if (shown != line) {
                shown = line;
                SetCtrlVal(panel, MSGPOPUP_TMSG, line);
            }
        }
    }
    if (cursor) SetWaitCursor(cursor);
    UndimStopAfterPopup(stopDimmed);
    MsgPopupClose();
    AutoContinueSeconds = -1.0;
    return MsgPopupAnswer >= 1 && MsgPopupAnswer <= given ? position[MsgPopupAnswer - 1] : 0;
}

StepRecord* MessagePopup_NewWithText(int parentPanel, const char* title, const char* text) {
    auto* r = StepType<MsgPopup>::New(parentPanel);
    if (!r) return nullptr;
    r->type = 1;
    r->msgflags = MSGPOPUP_LEFT | MSGPOPUP_COURIER;
    if (text && text[0]) {
        const size_t n = std::strlen(text) + 1;
        r->text = static_cast<char*>(MemAlloc(MEM_HERE, n));
        if (r->text) std::memcpy(r->text, text, n);
    }
    CopyTitle(r->title, title);
    CopyTitle(r->head.comment, title);
    return &r->head;
}

StepRecord* MessagePopup_NewFromTask(const TaskSection* task, int parentPanel) {
    if (!task || task->count < 1 || !task->records) return nullptr;
    const char* first = task->records[0].text ? task->records[0].text : "";
    // The title: the first line, at most 49151 characters of it looked at.
    static char title[SHARED_TEXT_MAX + 1];
    size_t n = 0;
    while (n < SHARED_TEXT_MAX && first[n] && first[n] != '\n') ++n;
    std::memcpy(title, first, n);
    title[n] = '\0';
    // The text: the rest of the statement without the lines of blanks before
    // it (the blanks of its first line kept), then each further statement.
    const char* rest = first + n;
    if (*rest == '\n') ++rest;
    const char* start = rest;
    const char* p = rest;
    while (*p && static_cast<unsigned char>(*p) <= ' ') {
        if (*p == '\n') start = p + 1;
        ++p;
    }
    std::string text = *p ? start : "";
    text += '\n';
    for (int i = 1; i < task->count; ++i) {
        text += task->records[i].text ? task->records[i].text : "";
        text += '\n';
    }
    return MessagePopup_NewWithText(parentPanel, title, text.c_str());
}

static intptr_t msgpopup_Query(int index) { return StepType<MsgPopup>::Query(index); }
static const StepTypeRegistrar registered({.query = msgpopup_Query, .menuGroup = STEP_MENU_FLOW, .menuPlace = 50});
