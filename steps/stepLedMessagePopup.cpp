// The message window with indicators: the message window step that lights
// the fixture's indicators named in its text while the window is open, to
// show the operator where to act.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "hardware/common.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"
#include "stepLedMessagePopup.h"
#include "steps/OperatorDialogs.h"
#include "steps/StepSkeleton.h"

namespace {

constexpr char kTitle[] = "Окно сообщения + индикаторы";
constexpr char kKey[] = "msgledpopup";
const char* const kInstruments[] = {"LEDCTRL", nullptr};

struct LedMessagePopupRecord {
    StepRecord head;
    char title[256];
    int32_t type;
    uint32_t msgflags;
    int32_t timer;
    char butt1[64];
    char butt2[64];
    char label[256];
    char leds[512];
    char* text;  // the message
    UndoHistory* undo;
    UndoHistory* boxData;
    int32_t activeCtrl;
    int32_t firstLine;
    int32_t selStart;
    int32_t selLength;
};

StepPanels g_panels{"stepLedMessagePopup.uir", LEDMSGP, kTitle};
struct {
    int panelHeight = 0, boxHeight = 0;
    int tops[5] = {};
} g_load;
constexpr int kMoving[5] = {LEDMSGP_LEDS, LEDMSGP_TYPE, LEDMSGP_BUTTON_1, LEDMSGP_BUTTON_2, LEDMSGP_LABEL};

LedMessagePopupRecord* Attached(int panel) {
    void* data = nullptr;
    if (panel <= 0 || GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &data) < 0) return nullptr;
    auto* r = static_cast<LedMessagePopupRecord*>(data);
    return r && std::strcmp(r->head.typeKey, kKey) == 0 ? r : nullptr;
}

void ShowTypeFields(int p, int type) {
    const bool timer = type == 3;
    SetCtrlAttribute(p, LEDMSGP_TIMER, ATTR_VISIBLE, timer ? 1 : 0);
    for (int c : {LEDMSGP_BUTTON_1, LEDMSGP_BUTTON_2, LEDMSGP_LABEL}) {
        SetCtrlAttribute(p, c, ATTR_VISIBLE, timer ? 0 : 1);
        SetCtrlAttribute(p, c, ATTR_DIMMED, type == 2 ? 0 : 1);
    }
}

int TypeCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || !Attached(panel)) return 0;
    int type = 0;
    GetCtrlVal(panel, LEDMSGP_TYPE, &type);
    ShowTypeFields(panel, type);
    return 0;
}

void GiveHistory(LedMessagePopupRecord* r) { GiveTextStepHistory(r, g_panels.edit, LEDMSGP_TEXTBOX); }

StepRecord* Create(int parent) {
    auto* r = NewStepRecord<LedMessagePopupRecord>(MEM_HERE, kKey);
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
        GetCtrlAttribute(p, LEDMSGP_TEXTBOX, ATTR_HEIGHT, &g_load.boxHeight);
        for (int i = 0; i < 5; ++i) GetCtrlAttribute(p, kMoving[i], ATTR_TOP, &g_load.tops[i]);
        for (int q : {g_panels.edit, g_panels.view})
            if (q > 0) InstallCtrlCallback(q, LEDMSGP_TYPE, TypeCallback, nullptr);
        if (g_panels.view > 0) InitViewTextBox(g_panels.view, LEDMSGP_TEXTBOX);
    }
    g_panels.Bind(&r->head);
    if (!g_panels.viewOnly) GiveHistory(r);
    return &r->head;
}

void Free(StepRecord* step) {
    FreeTextStepRecord(reinterpret_cast<LedMessagePopupRecord*>(step), g_panels.edit, LEDMSGP_TEXTBOX);
}

StepRecord* Clone(const StepRecord* step) {
    if (!step) return nullptr;
    auto* r = reinterpret_cast<LedMessagePopupRecord*>(Create(g_panels.parent));
    if (!r) return nullptr;
    CopyTextStepRecord(r, reinterpret_cast<const LedMessagePopupRecord*>(step), true);
    return &r->head;
}

void SetViewMode(int viewOnly) {
    g_panels.SetViewMode(viewOnly);
    if (!viewOnly && CurrentStep && std::strcmp(CurrentStep->typeKey, kKey) == 0)
        GiveHistory(reinterpret_cast<LedMessagePopupRecord*>(CurrentStep));
}

void Relayout(StepRecord* step) {
    const int p = g_panels.selected;
    if (!step || p <= 0) return;
    int w = 0, h = 0;
    GetPanelAttribute(p, ATTR_WIDTH, &w);
    GetPanelAttribute(p, ATTR_HEIGHT, &h);
    for (int c : {LEDMSGP_LEDS, LEDMSGP_TEXTBOX}) {
        SetCtrlAttribute(p, c, ATTR_TEXT_POINT_SIZE, TextPitch);
        SetCtrlAttribute(p, c, ATTR_WIDTH, w - 6);
    }
    const int d = std::max(h, 240) - g_load.panelHeight;
    SetCtrlAttribute(p, LEDMSGP_TEXTBOX, ATTR_HEIGHT, std::max(g_load.boxHeight + d, 20));
    for (int i = 0; i < 5; ++i) SetCtrlAttribute(p, kMoving[i], ATTR_TOP, g_load.tops[i] + d);
}

int Show(StepRecord* step) {
    const int p = g_panels.selected;
    if (p > 0) SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(step));
    if (!step || p <= 0) return p;
    auto* r = reinterpret_cast<LedMessagePopupRecord*>(step);
    if (g_panels.edit > 0)
        SetCtrlAttribute(g_panels.edit, LEDMSGP_TEXTBOX, ATTR_CALLBACK_DATA, static_cast<void*>(r->boxData));
    SetCtrlVal(p, LEDMSGP_TITLE, r->title);
    ClearTextCtrl(p, LEDMSGP_LEDS, r->leds);
    ClearTextCtrl(p, LEDMSGP_TEXTBOX, r->text);
    ShowTextPlace(p, LEDMSGP_TEXTBOX, r);
    if (r->activeCtrl > 0) SetActiveCtrl(p, r->activeCtrl);
    SetCtrlVal(p, LEDMSGP_TYPE, r->type >= 0 && r->type <= 3 ? r->type : 0);
    SetCtrlVal(p, LEDMSGP_ALIGN, static_cast<int>(r->msgflags & 1));
    SetCtrlVal(p, LEDMSGP_FONT, static_cast<int>((r->msgflags >> 1) & 1));
    SetCtrlVal(p, LEDMSGP_BOLD, static_cast<int>((r->msgflags >> 2) & 1));
    const int size = static_cast<int>((r->msgflags >> 8) & 0xFF);
    SetCtrlVal(p, LEDMSGP_PITCH, size ? std::clamp(size, 8, 16) : 12);
    ShowTypeFields(p, r->type);
    if (r->type == 3) SetCtrlVal(p, LEDMSGP_TIMER, r->timer >= 1 && r->timer <= 1000 ? r->timer : 10);
    SetCtrlVal(p, LEDMSGP_BUTTON_1, r->butt1);
    SetCtrlVal(p, LEDMSGP_BUTTON_2, r->butt2);
    SetCtrlVal(p, LEDMSGP_LABEL, r->label);
    return p;
}

// A text box's text into a fixed field: 1 when it changed.
int UpdateBoxFromCtrl(int p, int control, char* field, int capacity) {
    char* text = nullptr;
    if (field[0]) {
        const size_t n = std::strlen(field) + 1;
        text = static_cast<char*>(MemAlloc(MEM_HERE, n));
        if (!text) return 0;
        std::memcpy(text, field, n);
    }
    const int changed = UpdateHeapTextFromCtrl(p, control, &text);
    if (changed) std::snprintf(field, static_cast<size_t>(capacity), "%s", text ? text : "");
    MemFree(text);
    return changed;
}

int ReadPanel(StepRecord* step) {
    const int p = g_panels.selected;
    if (!step || p <= 0) return 0;
    auto* r = reinterpret_cast<LedMessagePopupRecord*>(step);
    int changes = UpdateStrFromCtrl(p, LEDMSGP_TITLE, r->title, 256);
    changes += UpdateBoxFromCtrl(p, LEDMSGP_LEDS, r->leds, 512);
    changes += UpdateHeapTextFromCtrl(p, LEDMSGP_TEXTBOX, &r->text);
    changes += UpdateIntFromCtrl(p, LEDMSGP_TYPE, &r->type);
    int align = 0, font = 0, bold = 0, pitch = 12;
    GetCtrlVal(p, LEDMSGP_ALIGN, &align);
    GetCtrlVal(p, LEDMSGP_FONT, &font);
    GetCtrlVal(p, LEDMSGP_BOLD, &bold);
    GetCtrlVal(p, LEDMSGP_PITCH, &pitch);
    uint32_t flags = (align ? 1u : 0u) | (font ? 2u : 0u) | (bold ? 4u : 0u);
    if (pitch != 12) flags |= static_cast<uint32_t>(pitch & 0xFF) << 8;
    if (flags != r->msgflags) {
        r->msgflags = flags;
        ++changes;
    }
    if (r->type == 3) {
        changes += UpdateIntFromCtrl(p, LEDMSGP_TIMER, &r->timer);
    } else {
        changes += UpdateStrFromCtrl(p, LEDMSGP_BUTTON_1, r->butt1, 64);
        changes += UpdateStrFromCtrl(p, LEDMSGP_BUTTON_2, r->butt2, 64);
        changes += UpdateStrFromCtrl(p, LEDMSGP_LABEL, r->label, 256);
    }
    ReadTextPlace(p, LEDMSGP_TEXTBOX, r);
    r->activeCtrl = GetActiveCtrl(p);
    return changes;
}

char* Describe(StepRecord* step, char* buffer, size_t size) {
    DescribeOut out(buffer, size);
    if (!step) return out.End();
    auto* r = reinterpret_cast<LedMessagePopupRecord*>(step);
    DescribeMessageStep(r, out, kTitle, 3, r->leds);
    return out.End();
}

int Save(StepRecord* step, XmlElemHandle params) {
    auto* r = reinterpret_cast<LedMessagePopupRecord*>(step);
    SaveMessageStep(r, params, 3, r->leds);
    return 0;
}

int Load(StepRecord* step, XmlElemHandle params) {
    auto* r = reinterpret_cast<LedMessagePopupRecord*>(step);
    LoadMessageStep(r, params);
    LoadDlgStr(params, "leds", r->leds, sizeof r->leds);
    return 0;
}

int Run(StepRecord* step) {
    auto* r = reinterpret_cast<LedMessagePopupRecord*>(step);
    char* text = ExpandOperatorMessage(r->text);
    if (!text) return -1;
    ShowStatus("%s", "запрос оператору...");
    if (LedsCommand(1, r->leds) < 0) {
        MemFree(text);
        return -1;
    }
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
        case 3: countdown = r->timer; break;
        default: break;
    }
    const int answer = AskOperatorPopup(r->msgflags, r->title, b1, b2, esc, countdown, text);
    if (r->type == 1 && answer != 1) StopRequested = 1;
    LedsCommand(0, nullptr);
    MemFree(text);
    if (r->type == 2 && answer == 1) return RequestGotoLabel(r->label);
    return 0;
}

}  // namespace

intptr_t msgledpopup_Query(int index) {
    static const StepQueryTable answers = StandardStepQuery(kTitle, kKey, Create, Free, Clone, SetViewMode, Show,
                                                            ReadPanel, Describe, Relayout, Save, Load, Run)
                                              .Set(2, kInstruments);
    return answers[index];
}
