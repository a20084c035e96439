// The indicator control step: lamps of the LED instruments on or off, all
// of them or those a list of contacts names.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "hardware/common.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"
#include "stepLedsCtrl.h"
#include "steps/StepSkeleton.h"

namespace {

struct LedsCtrlRecord {
    StepRecord head;
    int32_t todo;  // 0 all off, 1 all on, 2 the list off, 3 the list on
    char leds[1024];
    int32_t activeCtrl;
    int32_t firstLine;
    int32_t selStart;
    int32_t selLength;
};

const char kTitle[] = "Управление индикаторами";
const char* const kInstruments[] = {"LEDCTRL", nullptr};

StepPanels g_panels{"stepLedsCtrl.uir", LEDSP, kTitle};
int g_panelWidth = 0;  // the edit copy's width and that of LEDS, as in the panel file
int g_ledsWidth = 0;

bool UsesList(int32_t todo) { return (todo & 2) != 0; }

int TodoCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int todo = 0;
    GetCtrlVal(panel, LEDSP_TODO, &todo);
    SetCtrlAttribute(panel, LEDSP_LEDS, ATTR_DIMMED, UsesList(todo) ? 0 : 1);
    return 0;
}

StepRecord* Create(int parent) {
    auto* r = NewStepRecord<LedsCtrlRecord>(MEM_HERE, "ledsctrl");
    if (!r) return nullptr;
    const bool first = g_panels.edit <= 0;
    if (g_panels.Load(parent) < 1) {
        MemFree(r);
        return nullptr;
    }
    if (first) {
        GetPanelAttribute(g_panels.edit, ATTR_WIDTH, &g_panelWidth);
        GetCtrlAttribute(g_panels.edit, LEDSP_LEDS, ATTR_WIDTH, &g_ledsWidth);
        InstallCtrlCallback(g_panels.edit, LEDSP_TODO, TodoCallback, nullptr);
        if (g_panels.view > 0) InstallCtrlCallback(g_panels.view, LEDSP_TODO, TodoCallback, nullptr);
    }
    g_panels.Bind(&r->head);
    return &r->head;
}

void Free(StepRecord* step) { MemFree(step); }

StepRecord* Clone(const StepRecord* step) {
    if (!step) return nullptr;
    auto* r = reinterpret_cast<LedsCtrlRecord*>(Create(g_panels.parent));
    if (r) *r = *reinterpret_cast<const LedsCtrlRecord*>(step);
    return r ? &r->head : nullptr;
}

void SetViewMode(int viewOnly) { g_panels.SetViewMode(viewOnly); }

void Relayout(StepRecord*) {
    const int p = g_panels.selected;
    if (p <= 0) return;
    int w = 0, h = 0;
    GetPanelAttribute(p, ATTR_WIDTH, &w);
    GetPanelAttribute(p, ATTR_HEIGHT, &h);
    if (w < 240) w = 240;
    SetCtrlAttribute(p, LEDSP_LEDS, ATTR_TEXT_POINT_SIZE, TextPitch);
    SetCtrlAttribute(p, LEDSP_LEDS, ATTR_HEIGHT, h - 6);
    SetCtrlAttribute(p, LEDSP_LEDS, ATTR_WIDTH, w - g_panelWidth + g_ledsWidth);
}

int Show(StepRecord* step) {
    const int p = g_panels.selected;
    if (p > 0) SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(step));
    if (!step || p <= 0) return p;
    auto* r = reinterpret_cast<LedsCtrlRecord*>(step);
    ClearTextCtrl(p, LEDSP_LEDS, r->leds);
    ShowTextPlace(p, LEDSP_LEDS, r);
    if (r->activeCtrl != 0) SetActiveCtrl(p, r->activeCtrl);
    SetCtrlVal(p, LEDSP_TODO, static_cast<int>(r->todo));
    SetCtrlAttribute(p, LEDSP_LEDS, ATTR_DIMMED, UsesList(r->todo) ? 0 : 1);
    return p;
}

int ReadPanel(StepRecord* step) {
    const int p = g_panels.selected;
    if (!step || p <= 0) return 0;
    auto* r = reinterpret_cast<LedsCtrlRecord*>(step);
    int changes = UpdateStrFromCtrl(p, LEDSP_LEDS, r->leds, sizeof r->leds);
    changes += UpdateIntFromCtrl(p, LEDSP_TODO, &r->todo);
    // Where the caret stands is no change of the program.
    ReadTextPlace(p, LEDSP_LEDS, r);
    r->activeCtrl = GetActiveCtrl(p);
    return changes;
}

char* Describe(StepRecord* step, char* buffer, size_t size) {
    DescribeOut out(buffer, size);
    if (!step) return out.End();
    auto* r = reinterpret_cast<LedsCtrlRecord*>(step);
    DescribeComment(step, out);
    out.Printf("    (%s)\n", kTitle);
    switch (r->todo) {
        case 0: out.Printf("%s", "Откл все All\n"); break;
        case 1: out.Printf("%s", "Вкл все\n"); break;
        case 2: out.Printf("Откл : %s\n", r->leds); break;
        case 3: out.Printf("Вкл: %s\n", r->leds); break;
        default: break;
    }
    return out.End();
}

int Save(StepRecord* step, XmlElemHandle params) {
    auto* r = reinterpret_cast<LedsCtrlRecord*>(step);
    XmlSetAttrStr(params, "leds", r->leds);
    XmlSetAttrInt(params, "todo", r->todo);
    return 0;
}

int Load(StepRecord* step, XmlElemHandle params) {
    auto* r = reinterpret_cast<LedsCtrlRecord*>(step);
    r->leds[0] = '\0';
    XmlGetAttrStr(params, "leds", r->leds, sizeof r->leds);
    r->leds[sizeof r->leds - 1] = '\0';
    int todo = 0;
    XmlGetAttrInt(params, "todo", &todo);
    r->todo = todo;
    return 0;
}

int Run(StepRecord* step) {
    auto* r = reinterpret_cast<LedsCtrlRecord*>(step);
    if (r->todo < 0 || r->todo > 3) return 0;
    if (!UsesList(r->todo)) return LedsCommand(r->todo, nullptr);
    // A list that names no lamp does nothing.
    if (!r->leds[std::strspn(r->leds, " \t\r\n")]) return 0;
    return LedsCommand(r->todo & 1, r->leds);
}

}  // namespace

intptr_t ledsctrl_Query(int index) {
    static const StepQueryTable answers = StandardStepQuery(kTitle, "ledsctrl", Create, Free, Clone, SetViewMode, Show,
                                                            ReadPanel, Describe, Relayout, Save, Load, Run)
                                              .Set(2, kInstruments);
    return answers[index];
}
