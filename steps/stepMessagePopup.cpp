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
#include "core/common.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "script/translate.h"
#include "shell/Main.h"
#include "stepMessagePopup.h"
#include "steps/OperatorDialogs.h"
#include "steps/StepSkeleton.h"

namespace {

constexpr char kTitle[] = "Окно сообщения";
constexpr char kKey[] = "msgpopup";

struct MessagePopupRecord {
    StepRecord head;
    char title[256];
    int32_t type;
    uint32_t msgflags;
    int32_t timer;
    char butt1[256];
    char butt2[256];
    char label[256];
    char* text;  // the message
    UndoHistory* undo;
    UndoHistory* boxData;
    int32_t activeCtrl;
    int32_t firstLine;
    int32_t selStart;
    int32_t selLength;
};

StepPanels g_panels{"stepMessagePopup.uir", MSGPOPP, kTitle};
// The geometry the layout starts from, taken when the panel is loaded.
struct {
    int panelHeight = 0, boxHeight = 0;
    int tops[7] = {};
} g_load;
constexpr int kMoving[7] = {MSGPOPP_TYPE,   MSGPOPP_TIMER,  MSGPOPP_BUTTON_1, MSGPOPP_BUTTON_2,
                            MSGPOPP_NORMMSG, MSGPOPP_ERRMSG, MSGPOPP_LABEL};

MessagePopupRecord* Attached(int panel) {
    void* data = nullptr;
    if (panel <= 0 || GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &data) < 0) return nullptr;
    auto* r = static_cast<MessagePopupRecord*>(data);
    return r && std::strcmp(r->head.typeKey, kKey) == 0 ? r : nullptr;
}

// Which of the type's own fields the editor shows (show's rules 3 to 6).
void ShowTypeFields(int p, const MessagePopupRecord* r, int type) {
    ShowMessageTypeFields(
        p, {MSGPOPP_TIMER, MSGPOPP_NORMMSG, MSGPOPP_ERRMSG, MSGPOPP_BUTTON_1, MSGPOPP_BUTTON_2, MSGPOPP_LABEL}, r, type);
}

void Relayout(StepRecord* step);

int TypeCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    MessagePopupRecord* r = Attached(panel);
    if (!r) return 0;
    int type = 0;
    GetCtrlVal(panel, MSGPOPP_TYPE, &type);
    ShowTypeFields(panel, r, type);
    if (type >= 0 && type <= 2) SetCtrlAttribute(panel, MSGPOPP_LABEL, ATTR_LABEL_TEXT, "Имя метки");
    return 0;
}

int PitchCallback(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    if (MessagePopupRecord* r = Attached(panel)) {
        Relayout(&r->head);
        return 0;
    }
    int v = 0;
    GetCtrlVal(panel, control, &v);
    if (control == MSGPOPP_PITCH) SetCtrlAttribute(panel, MSGPOPP_TEXTBOX, ATTR_TEXT_POINT_SIZE, v == 12 ? TextPitch : v);
    else SetCtrlAttribute(panel, MSGPOPP_TEXTBOX, ATTR_TEXT_BOLD, v ? 1 : 0);
    return 0;
}

void GiveHistory(MessagePopupRecord* r) { GiveTextStepHistory(r, g_panels.edit, MSGPOPP_TEXTBOX); }

StepRecord* Create(int parent) {
    auto* r = NewStepRecord<MessagePopupRecord>(MEM_HERE, kKey);
    if (!r) return nullptr;
    r->timer = 10;
    const bool first = g_panels.selected <= 0 && g_panels.edit <= 0;
    if (g_panels.Load(parent) < 1) {
        MemFree(r);
        return nullptr;
    }
    if (first) {
        const int p = g_panels.edit > 0 ? g_panels.edit : g_panels.view;
        GetPanelAttribute(p, ATTR_HEIGHT, &g_load.panelHeight);
        GetCtrlAttribute(p, MSGPOPP_TEXTBOX, ATTR_HEIGHT, &g_load.boxHeight);
        for (int i = 0; i < 7; ++i) GetCtrlAttribute(p, kMoving[i], ATTR_TOP, &g_load.tops[i]);
        for (int q : {g_panels.edit, g_panels.view}) {
            if (q <= 0) continue;
            InstallCtrlCallback(q, MSGPOPP_TYPE, TypeCallback, nullptr);
            InstallCtrlCallback(q, MSGPOPP_PITCH, PitchCallback, nullptr);
            InstallCtrlCallback(q, MSGPOPP_BOLD, PitchCallback, nullptr);
        }
        if (g_panels.view > 0) InitViewTextBox(g_panels.view, MSGPOPP_TEXTBOX);
    }
    g_panels.Bind(&r->head);
    if (!g_panels.viewOnly) GiveHistory(r);
    return &r->head;
}

void Free(StepRecord* step) {
    FreeTextStepRecord(reinterpret_cast<MessagePopupRecord*>(step), g_panels.edit, MSGPOPP_TEXTBOX);
}

StepRecord* Clone(const StepRecord* step) {
    if (!step) return nullptr;
    auto* r = reinterpret_cast<MessagePopupRecord*>(Create(g_panels.parent));
    if (!r) return nullptr;
    CopyTextStepRecord(r, reinterpret_cast<const MessagePopupRecord*>(step), true);
    return &r->head;
}

void SetViewMode(int viewOnly) {
    g_panels.SetViewMode(viewOnly);
    if (!viewOnly && CurrentStep && std::strcmp(CurrentStep->typeKey, kKey) == 0)
        GiveHistory(reinterpret_cast<MessagePopupRecord*>(CurrentStep));
}

void Relayout(StepRecord* step) {
    const int p = g_panels.selected;
    if (!step || p <= 0) return;
    int pitch = 12, bold = 0, w = 0, h = 0;
    GetCtrlVal(p, MSGPOPP_PITCH, &pitch);
    GetCtrlVal(p, MSGPOPP_BOLD, &bold);
    SetCtrlAttribute(p, MSGPOPP_TEXTBOX, ATTR_TEXT_POINT_SIZE, pitch == 12 ? TextPitch : pitch);
    SetCtrlAttribute(p, MSGPOPP_TEXTBOX, ATTR_TEXT_BOLD, bold ? 1 : 0);
    GetPanelAttribute(p, ATTR_WIDTH, &w);
    GetPanelAttribute(p, ATTR_HEIGHT, &h);
    SetCtrlAttribute(p, MSGPOPP_TEXTBOX, ATTR_WIDTH, w - 6);
    const int d = std::max(h, 240) - g_load.panelHeight;
    SetCtrlAttribute(p, MSGPOPP_TEXTBOX, ATTR_HEIGHT, std::max(g_load.boxHeight + d, 20));
    for (int i = 0; i < 7; ++i) SetCtrlAttribute(p, kMoving[i], ATTR_TOP, g_load.tops[i] + d);
}

int Show(StepRecord* step) {
    const int p = g_panels.selected;
    if (p > 0) SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(step));
    if (!step || p <= 0) return p;
    auto* r = reinterpret_cast<MessagePopupRecord*>(step);
    if (g_panels.edit > 0)
        SetCtrlAttribute(g_panels.edit, MSGPOPP_TEXTBOX, ATTR_CALLBACK_DATA, static_cast<void*>(r->boxData));
    SetCtrlVal(p, MSGPOPP_TITLE, r->title);
    ClearTextCtrl(p, MSGPOPP_TEXTBOX, r->text);
    ShowTextPlace(p, MSGPOPP_TEXTBOX, r);
    if (r->activeCtrl > 0) SetActiveCtrl(p, r->activeCtrl);
    SetCtrlVal(p, MSGPOPP_TYPE, r->type >= 0 && r->type <= 4 ? r->type : 0);
    SetCtrlVal(p, MSGPOPP_ALIGN, static_cast<int>(r->msgflags & 1));
    SetCtrlVal(p, MSGPOPP_FONT, static_cast<int>((r->msgflags >> 1) & 1));
    SetCtrlVal(p, MSGPOPP_BOLD, static_cast<int>((r->msgflags >> 2) & 1));
    const int size = static_cast<int>((r->msgflags >> 8) & 0xFF);
    SetCtrlVal(p, MSGPOPP_PITCH, size ? std::clamp(size, 8, 24) : 12);
    ShowTypeFields(p, r, r->type);
    return p;
}

// The flags as the editor's four controls give them; 12 pt stands for the default size.
uint32_t FlagsFromPanel(int p, int alignCtrl, int fontCtrl, int boldCtrl, int pitchCtrl) {
    int align = 0, font = 0, bold = 0, pitch = 12;
    GetCtrlVal(p, alignCtrl, &align);
    GetCtrlVal(p, fontCtrl, &font);
    GetCtrlVal(p, boldCtrl, &bold);
    GetCtrlVal(p, pitchCtrl, &pitch);
    uint32_t flags = (align ? 1u : 0u) | (font ? 2u : 0u) | (bold ? 4u : 0u);
    if (pitch != 12) flags |= static_cast<uint32_t>(pitch & 0xFF) << 8;
    return flags;
}

int ReadPanel(StepRecord* step) {
    const int p = g_panels.selected;
    if (!step || p <= 0) return 0;
    auto* r = reinterpret_cast<MessagePopupRecord*>(step);
    int changes = UpdateStrFromCtrl(p, MSGPOPP_TITLE, r->title, 256);
    changes += UpdateHeapTextFromCtrl(p, MSGPOPP_TEXTBOX, &r->text);
    changes += UpdateIntFromCtrl(p, MSGPOPP_TYPE, &r->type);
    const uint32_t flags = FlagsFromPanel(p, MSGPOPP_ALIGN, MSGPOPP_FONT, MSGPOPP_BOLD, MSGPOPP_PITCH);
    if (flags != r->msgflags) {
        r->msgflags = flags;
        ++changes;
    }
    switch (r->type) {
        case 4: changes += UpdateIntFromCtrl(p, MSGPOPP_TIMER, &r->timer); break;
        case 3:
            changes += UpdateStrFromCtrl(p, MSGPOPP_NORMMSG, r->butt1, 256);
            changes += UpdateStrFromCtrl(p, MSGPOPP_ERRMSG, r->butt2, 256);
            break;
        case 2:
            changes += UpdateStrFromCtrl(p, MSGPOPP_BUTTON_1, r->butt1, 256);
            changes += UpdateStrFromCtrl(p, MSGPOPP_BUTTON_2, r->butt2, 256);
            changes += UpdateStrFromCtrl(p, MSGPOPP_LABEL, r->label, 256);
            break;
        default: break;
    }
    ReadTextPlace(p, MSGPOPP_TEXTBOX, r);
    r->activeCtrl = GetActiveCtrl(p);
    return changes;
}

char* Describe(StepRecord* step, char* buffer, size_t size) {
    DescribeOut out(buffer, size);
    if (!step) return out.End();
    DescribeMessageStep(reinterpret_cast<MessagePopupRecord*>(step), out, kTitle, 4);
    return out.End();
}

int Save(StepRecord* step, XmlElemHandle params) {
    SaveMessageStep(reinterpret_cast<MessagePopupRecord*>(step), params, 4);
    return 0;
}

int Load(StepRecord* step, XmlElemHandle params) {
    LoadMessageStep(reinterpret_cast<MessagePopupRecord*>(step), params);
    return 0;
}

int Run(StepRecord* step) {
    auto* r = reinterpret_cast<MessagePopupRecord*>(step);
    if (r->type < 0 || r->type > 4) return 0;
    char* text = ExpandOperatorMessage(r->text);
    if (!text) return -1;
    ShowStatus("%s", "запрос оператору...");
    const char* b1 = "Продолжить";
    const char* b2 = nullptr;
    int esc = 0;
    double countdown = 0.0;
    switch (r->type) {
        case 1: b2 = "Прервать", esc = 2; break;
        case 2:
            b1 = r->butt1;
            b2 = r->butt2;
            esc = 2;
            // A window without a button could never be answered.
            if (!b1[0] && !b2[0]) b2 = "Продолжить";
            break;
        case 3: b1 = "Норма", b2 = "Ошибка"; break;
        case 4: countdown = r->timer; break;
        default: break;
    }
    const int answer = AskOperatorPopup(r->msgflags, r->title, b1, b2, esc, countdown, text);
    MemFree(text);
    switch (r->type) {
        case 1:
            if (answer != 1) StopRequested = 1;
            return 0;
        case 2: return answer == 1 ? RequestGotoLabel(r->label) : 0;
        case 3:
            if (answer == 2) {
                LogMsg(LOG_ERROR, "%s", r->butt2);
                return 1;
            }
            if (answer == 1 && r->butt1[0]) LogMsg(LOG_INFO, "%s", r->butt1);
            return 0;
        default: return 0;
    }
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
    bool stopDimmed = false;
    if (MainPanel > 0) {
        int visible = 0, dimmed = 1;
        GetCtrlAttribute(MainPanel, MP_STOP, ATTR_VISIBLE, &visible);
        GetCtrlAttribute(MainPanel, MP_STOP, ATTR_DIMMED, &dimmed);
        if (visible && !dimmed) {
            SetCtrlAttribute(MainPanel, MP_STOP, ATTR_DIMMED, 1);
            stopDimmed = true;
        }
    }
    const double start = Timer();
    const double seconds = AutoContinueSeconds;
    std::string shown;
    // A stop request closes the window: a run that is stopping waits for nobody.
    while (MsgPopupAnswer < 0 && !StopRequested) {
        Sleep(1);
        PumpEvents();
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
    if (stopDimmed) SetCtrlAttribute(MainPanel, MP_STOP, ATTR_DIMMED, 0);
    MsgPopupClose();
    AutoContinueSeconds = -1.0;
    return MsgPopupAnswer >= 1 && MsgPopupAnswer <= given ? position[MsgPopupAnswer - 1] : 0;
}

StepRecord* MessagePopup_NewWithText(int parentPanel, const char* title, const char* text) {
    auto* r = reinterpret_cast<MessagePopupRecord*>(Create(parentPanel));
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

StepRecord* MessagePopup_NewFromTask(const TaskRecord* task, int parentPanel) {
    if (!task || task->count < 1 || !task->statements) return nullptr;
    const char* first = task->statements[0].text ? task->statements[0].text : "";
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
        text += task->statements[i].text ? task->statements[i].text : "";
        text += '\n';
    }
    return MessagePopup_NewWithText(parentPanel, title, text.c_str());
}

intptr_t msgpopup_Query(int index) {
    static const StepQueryTable answers = StandardStepQuery(kTitle, kKey, Create, Free, Clone, SetViewMode, Show,
                                                            ReadPanel, Describe, Relayout, Save, Load, Run);
    return answers[index];
}
