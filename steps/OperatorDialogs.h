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

// ---- the table-holding dialog steps (choice, queries, template query) ------------

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "steps/StepSkeleton.h"

// A step whose record holds the message text with its history and a heap
// array of nSel items, edited in a table whose row count a numeric sets. T
// names the record, the item, the array's member, its bound, the initial
// count, the key, the panels, the controls, and the type's show and read
// slots (ShowStep, ReadStep) and extra editor callbacks (InstallExtra).
template <class T>
struct TableDialogStep {
    using R = typename T::Record;
    using Item = typename T::Item;
    static R* Rec(StepRecord* s) { return reinterpret_cast<R*>(s); }
    static Item*& Items(R* r) { return r->*T::kItems; }

    // n empty items after the first min(n, old count) of the old ones.
    static bool Resize(R* r, int n, bool keep) {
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
        auto* r = static_cast<R*>(data);
        int n = 0;
        GetCtrlVal(panel, control, &n);
        if (!r || n == r->nSel) return 0;
        ++Program.modified;
        // The table's edits not yet committed are kept: read it with the old count.
        SetCtrlVal(panel, control, static_cast<int>(r->nSel));
        T::ReadStep(&r->head);
        SetCtrlVal(panel, control, n);
        Resize(r, n, true);
        T::ShowStep(&r->head);
        return 0;
    }

    static void InstallCallbacks(int panel) {
        if (panel <= 0) return;
        T::InstallExtra(panel);
        InstallCtrlCallback(panel, T::kNSelect, NSelect, nullptr);
        InstallCtrlCallback(panel, T::kTable, TblContextMenu, nullptr);
    }

    static StepRecord* Create(int parent) {
        StepPanels& panels = T::Panels();
        auto* r = NewStepRecord<R>(MEM_HERE, T::kKey);
        if (!r) return nullptr;
        bool first = panels.selected <= 0 && panels.edit <= 0;
        if (panels.Load(parent) < 1 || !Resize(r, T::kInitial, false)) {
            MemFree(Items(r));
            MemFree(r);
            return nullptr;
        }
        if (first) {
            if (panels.view > 0) InitViewTextBox(panels.view, T::kTextBox);
            InstallCallbacks(panels.edit);
            InstallCallbacks(panels.view);
        }
        panels.Bind(&r->head);
        return &r->head;
    }

    static void Free(StepRecord* step) {
        if (!step) return;
        MemFree(Items(Rec(step)));
        Items(Rec(step)) = nullptr;
        FreeTextStepRecord(Rec(step), T::Panels().edit, T::kTextBox);
    }

    static StepRecord* Clone(const StepRecord* step) {
        if (!step) return nullptr;
        auto* src = reinterpret_cast<const R*>(step);
        auto* r = Rec(Create(T::Panels().parent));
        if (!r) return nullptr;
        MemFree(Items(r));
        CopyTextStepRecord(r, src, src->text && src->text[0]);
        Items(r) = nullptr;
        r->nSel = 0;
        if (src->nSel > 0 && Resize(r, src->nSel, false)) std::memcpy(Items(r), src->*T::kItems, sizeof(Item) * src->nSel);
        return &r->head;
    }

    static void SetViewMode(int viewOnly) {
        StepPanels& panels = T::Panels();
        panels.SetViewMode(viewOnly);
        if (!viewOnly && CurrentStep && std::strcmp(CurrentStep->typeKey, T::kKey) == 0)
            GiveTextStepHistory(Rec(CurrentStep), panels.edit, T::kTextBox);
    }

    // The table as wide as the panel and down to its bottom.
    static void Relayout(StepRecord* step) {
        int p = T::Panels().selected;
        if (!step || p <= 0) return;
        int w = 0, h = 0;
        GetPanelAttribute(p, ATTR_WIDTH, &w);
        GetPanelAttribute(p, ATTR_HEIGHT, &h);
        SetCtrlAttribute(p, T::kTable, ATTR_WIDTH, w - 16);
        int top = 0;
        GetCtrlAttribute(p, T::kTable, ATTR_TOP, &top);
        if (h - 80 > 26) SetCtrlAttribute(p, T::kTable, ATTR_HEIGHT, std::max(h - top - 8, 20));
    }
};

// ---- the message windows' common fields -------------------------------------------
// A record with title, type, timer, msgflags, butt1, butt2, label and the
// text. timerType is the type that counts down (4, or 3 in the window with
// indicators, which has no "Норма/Ошибка").

template <class R>
void DescribeMessageStep(const R* r, DescribeOut& out, const char* stepTitle, int timerType, const char* leds = nullptr) {
    DescribeComment(&r->head, out);
    out.Printf("    (%s)\n", stepTitle);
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
