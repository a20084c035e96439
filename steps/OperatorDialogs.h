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
// maxPitch > 0: a stored size is shown within 8..maxPitch.
void ShowMsgFlags(int panel, const MsgFlagsCtrls& c, uint32_t flags, int maxPitch = 0);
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

// The head of a run-time window: its title, and its message control (font,
// size and alignment of the flags) sized to the text, or hidden when there is
// none. *y := the top for the controls below it, *width := the message's
// width and 2 (10 and 0 without a message).
void PlaceWindowMessage(int panel, int msgCtrl, const char* title, const char* message, uint32_t flags, int* y,
                        int* width);

// A check box or radio button made at run time whose text is its label: the
// text in the window's font and size, the button as wide as box and text.
// The text's width.
int SizeButtonToText(int panel, int control, const char* text, uint32_t flags);

// A test's popup hook sees the window as a generic popup with one "OK"
// button and an input line. true when it answered OK (its text in answer,
// at most size - 1 characters); any other answer leaves the window to the
// test's own clicks, as it would be left to a person.
bool OfferWindowToHook(const char* title, const char* text, char* answer, int size);

// ---- the table-holding dialog steps (choice, queries, template query) ------------

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "steps/StepSkeleton.h"

// The base of a step whose record holds the message text with its history
// and a heap array of nSel items, edited in a table whose row count a numeric
// sets: `struct Traits : TableDialogStep<Traits>`. T names the record, the
// item, the array's member, its bound, the initial count, the controls and
// the extra editor callbacks (InstallExtra); its own Fill and Read show and
// read the table.
template <class T>
struct TableDialogStep : TextStepBase<T> {
    template <class R>
    static auto& Items(R* r) {
        return r->*T::kItems;
    }
    using Type = StepType<T>;

    // n empty items after the first min(n, old count) of the old ones.
    template <class R>
    static bool Resize(R* r, int n, bool keep) {
        using Item = typename T::Item;
        n = std::clamp(n, 0, T::kMax);
        Item* v = nullptr;
        if (n > 0) {
            v = static_cast<Item*>(MemCalloc(MEM_HERE, sizeof(Item) * n));
            if (!v) return false;
            if (keep && Items(r)) std::memcpy(v, Items(r), sizeof(Item) * std::min(n, r->nSel));
        }
        MemFree(Items(r));
        Items(r) = v;
        r->nSel = n;
        return true;
    }

    static int CVICALLBACK NSelect(int panel, int control, int event, void*, int, int) {
        if (event != EVENT_COMMIT) return 0;
        void* data = nullptr;
        GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &data);
        auto* r = static_cast<typename T::Record*>(data);
        int n = 0;
        GetCtrlVal(panel, control, &n);
        if (!r || n == r->nSel) return 0;
        ++Program.modified;
        // The table's edits not yet committed are kept: read it with the old count.
        SetCtrlVal(panel, control, static_cast<int>(r->nSel));
        Type::ReadPanel(&r->head);
        SetCtrlVal(panel, control, n);
        Resize(r, n, true);
        Type::Show(&r->head);
        return 0;
    }

    static void InstallCallbacks(int panel) {
        if (panel <= 0) return;
        T::InstallExtra(panel);
        InstallCtrlCallback(panel, T::kNSelect, NSelect, nullptr);
        InstallCtrlCallback(panel, T::kTable, TblContextMenu, nullptr);
    }

    template <class R>
    static bool Init(R* r) {
        return Resize(r, T::kInitial, false);
    }
    static void FirstLoad(StepPanels& panels) {
        TextStepBase<T>::FirstLoad(panels);
        InstallCallbacks(panels.edit);
        InstallCallbacks(panels.view);
    }
    template <class R>
    static void Release(R* r) {
        MemFree(Items(r));
        Items(r) = nullptr;
        TextStepBase<T>::Release(r);
    }
    template <class R>
    static void CopyInto(R* r, const R* src) {
        MemFree(Items(r));
        CopyTextStepRecord(r, src, src->text && src->text[0]);
        Items(r) = nullptr;
        r->nSel = 0;
        if (src->nSel > 0 && Resize(r, src->nSel, false))
            std::memcpy(Items(r), src->*T::kItems, sizeof(typename T::Item) * src->nSel);
    }

    // The head every table dialog's editor shows: the history, the title, the
    // message and where its box stood, the flags (T::kTitleCtrl, T::kFlags).
    template <class R>
    static void ShowHead(R* r, int p) {
        TextStepBase<T>::BindHistory(r);
        SetCtrlVal(p, T::kTitleCtrl, r->Title);
        LoadTextCtrl(p, T::kTextBox, r->text);
        ShowTextPlace(p, T::kTextBox, r);
        ShowMsgFlags(p, T::kFlags, r->msgflags);
    }
    // The count and the table's rows made as many; true when rows were made.
    template <class R>
    static bool ShowRows(R* r, int p) {
        SetCtrlVal(p, T::kNSelect, static_cast<int>(r->nSel));
        int rows = 0;
        GetNumTableRows(p, T::kTable, &rows);
        if (rows == r->nSel) return false;
        if (rows > 0) DeleteTableRows(p, T::kTable, 1, -1);
        if (r->nSel > 0) InsertTableRows(p, T::kTable, -1, r->nSel, VAL_USE_MASTER_CELL_TYPE);
        return r->nSel > 0;
    }
    // The window's title and message in a describe text, where they are given.
    template <class R>
    static void DescribeWindow(const R* r, DescribeOut& out) {
        if (r->Title[0]) out.Printf("Заголовок: %s\n", r->Title);
        if (r->text && r->text[0]) out.Printf("Сообщение:\n%s\n", r->text);
    }
    // The title, the message and the flags read back; the changes.
    template <class R>
    static int ReadHead(R* r, int p) {
        int changes = UpdateStrFromCtrl(p, T::kTitleCtrl, r->Title, sizeof r->Title);
        changes += UpdateHeapTextFromCtrl(p, T::kTextBox, &r->text);
        return changes + ReadMsgFlags(p, T::kFlags, &r->msgflags);
    }
    // The count read back (a new count empties the items: 1); *rows := the
    // table's rows.
    template <class R>
    static int ReadRows(R* r, int p, int* rows) {
        int n = r->nSel, changes = 0;
        GetCtrlVal(p, T::kNSelect, &n);
        if (n != r->nSel && Resize(r, n, false)) changes = 1;
        *rows = 0;
        GetNumTableRows(p, T::kTable, rows);
        return changes;
    }
    // Where the box stood and the active control: not changes of the program.
    template <class R>
    static void ReadPlace(R* r, int p) {
        ReadTextBoxState(p, T::kTextBox, r);
    }
    // The file's Title, Message and msgflags, in that order.
    template <class R>
    static void SaveHead(const R* r, XmlElemHandle params) {
        XmlSetAttrStr(params, "Title", r->Title);
        XmlSetAttrStr(params, "Message", r->text ? r->text : "");
        XmlSetAttrInt(params, "msgflags", static_cast<int>(r->msgflags));
    }
    // An empty message is read as none.
    template <class R>
    static void LoadHead(R* r, XmlElemHandle params) {
        XmlGetAttrStr(params, "Title", r->Title, sizeof r->Title);
        XmlGetAttrAlloc(params, "Message", &r->text);
        if (r->text && !r->text[0]) {
            MemFree(r->text);
            r->text = nullptr;
        }
        int flags = 0;
        XmlGetAttrInt(params, "msgflags", &flags);
        r->msgflags = static_cast<uint32_t>(flags);
    }

    // The table as wide as the panel and down to its bottom.
    template <class R>
    static void Layout(R*, int p) {
        int w = 0, h = 0;
        GetPanelAttribute(p, ATTR_WIDTH, &w);
        GetPanelAttribute(p, ATTR_HEIGHT, &h);
        SetCtrlAttribute(p, T::kTable, ATTR_WIDTH, w - 16);
        int top = 0;
        GetCtrlAttribute(p, T::kTable, ATTR_TOP, &top);
        if (h - 80 > 26) SetCtrlAttribute(p, T::kTable, ATTR_HEIGHT, std::max(h - top - 8, 20));
    }
};

// 1 when the cell's text differs from the field (copied, cut to its size).
inline int UpdateStrFromCell(int panel, int control, Point cell, char* field, int size) {
    char text[4096] = "";
    if (GetTableCellVal(panel, control, cell, text) < 0) return 0;
    text[size - 1] = '\0';
    if (std::strcmp(text, field) == 0) return 0;
    std::snprintf(field, static_cast<size_t>(size), "%s", text);
    return 1;
}

// The run-time window's foot: its OK button centred at y with its callback,
// the panel sized to it and W wide, the message across the width, the window
// over the main panel's monitor.
void PlaceWindowFoot(int panel, int okCtrl, CtrlCallbackPtr ok, int msgCtrl, int y, int W);
// The message followed by "\n%d) %s" of each choice, for a test's popup hook.
template <class TextOf>
std::string NumberedChoices(const char* message, int n, TextOf textOf) {
    std::string text = message ? message : "";
    for (int i = 0; i < n; ++i) {
        char line[160];
        std::snprintf(line, sizeof line, "\n%d) %s", i + 1, textOf(i));
        text += line;
    }
    return text;
}

// ---- the message windows' common fields -------------------------------------------
#define MESSAGE_STEP_FIELDS(buttonRoom) \
    char title[256];                    \
    int32_t type;                       \
    uint32_t msgflags;                  \
    int32_t timer;                      \
    char butt1[buttonRoom];             \
    char butt2[buttonRoom];             \
    char label[256]

// The run-time window's buttons by the message's type: 1 continue or stop
// (Esc stops), 2 the record's two buttons (Esc the second; a window without
// either gets the continue button second), timerType a countdown, 3 (when not
// the countdown) "Норма/Ошибка"; any other type one continue button.
struct MessageButtons {
    const char* b1 = "Продолжить";
    const char* b2 = nullptr;
    int esc = 0;
    double countdown = 0.0;
};
MessageButtons MessageButtonsFor(int type, int timerType, const char* butt1, const char* butt2, int timer);

// A record with title, type, timer, msgflags, butt1, butt2, label and the
// text. timerType is the type that counts down (4, or 3 in the window with
// indicators, which has no "Норма/Ошибка").

template <class R>
void DescribeMessageStep(const R* r, DescribeOut& out, const char* stepTitle, int timerType, const char* leds = nullptr) {
    DescribeHead(&r->head, stepTitle, out);
    out.Printf("%s", "Тип сообщения: ");
    if (r->type == 0) {
        out.Printf("%s", "Продолжить\n");
    } else if (r->type == 1) {
        out.Printf("%s", "Продолжить/Прервать\n");
    } else if (r->type == 2) {
        out.Printf("%s", "Продолжить/Переход к метке\n");
        out.Printf("  кнопка 1:%s, кнопка 2:%s\n", r->butt1, r->butt2);
        out.Printf("  метка перехода:%s\n", r->label);
    } else if (r->type == timerType) {
        out.Printf("Продолжить с таймером %d с\n", r->timer);
    } else if (r->type == 3) {
        out.Printf("%s", "Норма/Ошибка\n");
        if (r->butt1[0]) out.Printf("  Протокол нормы:%s\n", r->butt1);
        out.Printf("  Протокол ошибки:%s\n", r->butt2);
    }
    if (r->title[0]) out.Printf("Заголовок: %s\n", r->title);
    if (leds && leds[0]) out.Printf("Индикаторы: %s\n", leds);
    if (r->text && r->text[0]) out.Printf("Сообщение:\n%s\n", r->text);
    else out.Printf("%s", "\n");
}

// In the files' order: Title, [leds], Message, type, [timer], msgflags,
// [txtcenter], butt1, butt2, label.
template <class R>
void SaveMessageStep(const R* r, XmlElemHandle params, int timerType, const char* leds = nullptr,
                     bool withCentre = false) {
    XmlSetAttrStr(params, "Title", r->title);
    if (leds) XmlSetAttrStr(params, "leds", leds);
    XmlSetAttrStr(params, "Message", r->text ? r->text : "");
    XmlSetAttrInt(params, "type", r->type);
    if (r->type == timerType) XmlSetAttrInt(params, "timer", r->timer);
    XmlSetAttrInt(params, "msgflags", static_cast<int>(r->msgflags));
    if (withCentre) XmlSetAttrInt(params, "txtcenter", (r->msgflags & DLG_FLAG_LEFT) ? 0 : 1);
    XmlSetAttrStr(params, "butt1", r->butt1);
    XmlSetAttrStr(params, "butt2", r->butt2);
    XmlSetAttrStr(params, "label", r->label);
}

// An absent attribute reads as 0 or empty.
inline int LoadDlgInt(XmlElemHandle params, const char* key) {
    int v = 0;
    return XmlGetAttrInt(params, key, &v) == 0 ? v : 0;
}
inline void LoadDlgStr(XmlElemHandle params, const char* key, char* field, int capacity) {
    field[0] = '\0';
    XmlGetAttrStr(params, key, field, capacity);
}

template <class R>
void LoadMessageStep(R* r, XmlElemHandle params) {
    LoadDlgStr(params, "Title", r->title, sizeof r->title);
    MemFree(r->text);
    r->text = nullptr;
    XmlGetAttrAlloc(params, "Message", &r->text);
    r->type = LoadDlgInt(params, "type");
    r->timer = LoadDlgInt(params, "timer");
    r->msgflags = static_cast<uint32_t>(LoadDlgInt(params, "msgflags"));
    LoadDlgStr(params, "butt1", r->butt1, sizeof r->butt1);
    LoadDlgStr(params, "butt2", r->butt2, sizeof r->butt2);
    LoadDlgStr(params, "label", r->label, sizeof r->label);
}

// The editor's fields of a message window's type: the timer (type 4), the
// two report texts (type 3, kept in butt1 and butt2), or the buttons and the
// label (types 0 to 2, operable only in type 2).
struct MessageTypeCtrls {
    int timer, normMsg, errMsg, button1, button2, label;
};
template <class R>
void ShowMessageTypeFields(int p, const MessageTypeCtrls& c, const R* r, int type) {
    const bool timer = type == 4, verdict = type == 3, buttons = !timer && !verdict;
    SetCtrlAttribute(p, c.timer, ATTR_VISIBLE, timer ? 1 : 0);
    if (timer) SetCtrlVal(p, c.timer, r->timer >= 1 && r->timer <= 1000 ? r->timer : 10);
    SetCtrlAttribute(p, c.normMsg, ATTR_VISIBLE, verdict ? 1 : 0);
    SetCtrlAttribute(p, c.errMsg, ATTR_VISIBLE, verdict ? 1 : 0);
    if (verdict) {
        SetCtrlVal(p, c.normMsg, r->butt1);
        SetCtrlVal(p, c.errMsg, r->butt2);
    }
    for (int k : {c.button1, c.button2, c.label}) {
        SetCtrlAttribute(p, k, ATTR_VISIBLE, buttons ? 1 : 0);
        SetCtrlAttribute(p, k, ATTR_DIMMED, type == 2 ? 0 : 1);
    }
    if (buttons) {
        SetCtrlVal(p, c.button1, r->butt1);
        SetCtrlVal(p, c.button2, r->butt2);
        SetCtrlVal(p, c.label, r->label);
    }
}

// The run's result after the window of a message with the verdict type 3:
// 1 stops the run unless continued, 2 jumps to the label on the first
// button, 3 writes the texts of the norm or the fault (a fault: 1).
template <class R>
int ActOnMessageAnswer(const R* r, int answer) {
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

// ---- the message windows (plain, with a picture, with indicators) ----------------
// Their base: `struct Msg : MessageStepBase<Msg>` with kTextBox. A new
// record counts down from 10 s.
template <class D>
struct MessageStepBase : EditedTextBase<D> {
    template <class R>
    static void Init(R* r) {
        r->timer = 10;
    }
    // The editor's fields every message window has: its history bound to the
    // edit copy's box, the title, the text and where the box stood, the type
    // (0..D::kMaxType) and the flags (a size within 8..D::kMaxPitch).
    template <class R>
    static void ShowMessageFields(int p, const R* r) {
        TextStepBase<D>::BindBox(r);
        SetCtrlVal(p, D::kTitleCtrl, r->title);
        ShowTextBoxState(p, D::kTextBox, r->text, r);
        SetCtrlVal(p, D::kTypeCtrl, r->type >= 0 && r->type <= D::kMaxType ? r->type : 0);
        ShowMsgFlags(p, D::kFlags, r->msgflags, D::kMaxPitch);
    }
    // The title, the text, the type and the flags read back; the changes.
    template <class R>
    static int ReadMessageFields(int p, R* r) {
        int changes = UpdateStrFromCtrl(p, D::kTitleCtrl, r->title, sizeof r->title);
        changes += ReadMessageText(p, r);
        changes += UpdateIntFromCtrl(p, D::kTypeCtrl, &r->type);
        return changes + ReadMsgFlags(p, D::kFlags, &r->msgflags);
    }
    template <class R>
    static int ReadMessageText(int p, R* r) {
        return UpdateHeapTextFromCtrl(p, D::kTextBox, &r->text);
    }
    // The fields of the types 2 to 4 (MessageTypeCtrls) read back by the type.
    template <class R>
    static int ReadMessageTypeFields(int p, const MessageTypeCtrls& c, R* r) {
        switch (r->type) {
            case 4: return UpdateIntFromCtrl(p, c.timer, &r->timer);
            case 3:
                return UpdateStrFromCtrl(p, c.normMsg, r->butt1, sizeof r->butt1) +
                       UpdateStrFromCtrl(p, c.errMsg, r->butt2, sizeof r->butt2);
            case 2:
                return UpdateStrFromCtrl(p, c.button1, r->butt1, sizeof r->butt1) +
                       UpdateStrFromCtrl(p, c.button2, r->butt2, sizeof r->butt2) +
                       UpdateStrFromCtrl(p, c.label, r->label, sizeof r->label);
            default: return 0;
        }
    }
    // Where the box stood and the active control: not changes of the program.
    template <class R>
    static void ReadMessagePlace(int p, R* r) {
        ReadTextBoxState(p, D::kTextBox, r);
    }
    // The describe text and the file's attributes of a window without fields
    // of its own, its countdown in the type D::kTimerType.
    template <class R>
    static void Describe(R* r, DescribeOut& out) {
        DescribeMessageStep(r, out, D::kTitle, D::kTimerType);
    }
    template <class R>
    static int Save(R* r, XmlElemHandle params) {
        SaveMessageStep(r, params, D::kTimerType);
        return 0;
    }
    template <class R>
    static int Load(R* r, XmlElemHandle params) {
        LoadMessageStep(r, params);
        return 0;
    }
    // The type ring's callback: the type's own fields shown
    // (D::ShowTypeFields) on a panel bound to a record of the type.
    static int CVICALLBACK TypeCallback(int panel, int, int event, void*, int, int) {
        if (event != EVENT_COMMIT) return 0;
        auto* r = Attached(panel);
        if (!r) return 0;
        int type = 0;
        GetCtrlVal(panel, D::kTypeCtrl, &type);
        D::ShowTypeFields(panel, r, type);
        return 0;
    }
    // The size and bold controls' callback: the bound record's panel laid out
    // again; a panel without one gets the changed attribute of the box alone
    // (the size through D::BoxPitch).
    static int CVICALLBACK FontCallback(int panel, int control, int event, void*, int, int) {
        if (event != EVENT_COMMIT) return 0;
        if (auto* r = Attached(panel)) {
            StepType<D>::Relayout(&r->head);
            return 0;
        }
        int v = 0;
        GetCtrlVal(panel, control, &v);
        if (control == D::kFlags.pitch) SetCtrlAttribute(panel, D::kTextBox, ATTR_TEXT_POINT_SIZE, D::BoxPitch(v));
        else SetCtrlAttribute(panel, D::kTextBox, ATTR_TEXT_BOLD, v ? 1 : 0);
        return 0;
    }
    // The box in the size and weight its controls give.
    static void ApplyBoxFont(int p) {
        int pitch = 12, bold = 0;
        GetCtrlVal(p, D::kFlags.pitch, &pitch);
        GetCtrlVal(p, D::kFlags.bold, &bold);
        SetCtrlAttribute(p, D::kTextBox, ATTR_TEXT_POINT_SIZE, D::BoxPitch(pitch));
        SetCtrlAttribute(p, D::kTextBox, ATTR_TEXT_BOLD, bold ? 1 : 0);
    }
    // The record of this type a panel is bound to; NULL for none or another's.
    static auto* Attached(int panel) {
        void* data = nullptr;
        using R = typename D::Record;
        if (panel <= 0 || GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &data) < 0) return static_cast<R*>(nullptr);
        auto* r = static_cast<R*>(data);
        return r && std::strcmp(r->head.typeKey, D::kKey) == 0 ? r : nullptr;
    }
};
