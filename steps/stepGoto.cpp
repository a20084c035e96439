// The jump step: an optional action and condition, then a jump to a label.
#include <cstdio>
#include <cstring>

#include "script/provisional_steps.h"
#include "stepGoto.h"
#include "steps/StepSkeleton.h"

namespace {

struct GotoRecord {
    StepRecord head;
    char todo[256];
    char cond[256];
    char label[256];
};

StepPanels g_panels{"stepGoto.uir", GOTOP, "Переход к метке"};

StepRecord* Create(int parent) {
    auto* r = NewStepRecord<GotoRecord>(MEM_HERE, "gotostep");
    if (!r) return nullptr;
    if (g_panels.Load(parent) < 1) {
        MemFree(r);
        return nullptr;
    }
    g_panels.Bind(&r->head);
    return &r->head;
}

void Free(StepRecord* step) { MemFree(step); }

StepRecord* Clone(const StepRecord* step) {
    if (!step) return nullptr;
    auto* r = reinterpret_cast<GotoRecord*>(Create(g_panels.parent));
    if (r) *r = *reinterpret_cast<const GotoRecord*>(step);
    return r ? &r->head : nullptr;
}

void SetViewMode(int viewOnly) { g_panels.SetViewMode(viewOnly); }
void Relayout(StepRecord*) {}

int Show(StepRecord* step) {
    int p = g_panels.selected;
    if (p <= 0) return p;
    SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(step));
    if (!step) return p;
    auto* r = reinterpret_cast<GotoRecord*>(step);
    SetCtrlVal(p, GOTOP_TODO, r->todo);
    SetCtrlVal(p, GOTOP_COND, r->cond);
    SetCtrlVal(p, GOTOP_LABEL, r->label);
    return p;
}

int ReadPanel(StepRecord* step) {
    int p = g_panels.selected;
    if (!step || p <= 0) return 0;
    auto* r = reinterpret_cast<GotoRecord*>(step);
    return UpdateStrFromCtrl(p, GOTOP_TODO, r->todo, 256) + UpdateStrFromCtrl(p, GOTOP_COND, r->cond, 256) +
           UpdateStrFromCtrl(p, GOTOP_LABEL, r->label, 256);
}

char* Describe(StepRecord* step, char* buffer, size_t size) {
    DescribeOut out(buffer, size);
    if (!step) return out.End();
    auto* r = reinterpret_cast<GotoRecord*>(step);
    DescribeComment(step, out);
    out.Printf("    (%s)\n", "Переход к метке");
    out.Printf("Действие: %s", r->todo);
    out.Printf("Условие: %s", r->cond);
    out.Printf("Метка: %s", r->label);
    return out.End();
}

int Save(StepRecord* step, XmlElemHandle params) {
    auto* r = reinterpret_cast<GotoRecord*>(step);
    XmlSetAttrStr(params, "todo", r->todo);
    XmlSetAttrStr(params, "cond", r->cond);
    XmlSetAttrStr(params, "label", r->label);
    return 0;
}

int Load(StepRecord* step, XmlElemHandle params) {
    auto* r = reinterpret_cast<GotoRecord*>(step);
    XmlGetAttrStr(params, "todo", r->todo, sizeof r->todo);
    XmlGetAttrStr(params, "cond", r->cond, sizeof r->cond);
    XmlGetAttrStr(params, "label", r->label, sizeof r->label);
    return 0;
}

int Run(StepRecord* step) {
    auto* r = reinterpret_cast<GotoRecord*>(step);
    if (!r->label[0]) {
        ShowStatusError("%s", "Ошибка: не указана метка!");
        return -1;
    }
    const char* cursor = r->todo;
    while (*cursor) {
        char keyword[128];
        int length = 0;
        int answer = ExecCommonStatement(0, &cursor, keyword, &length, 0, nullptr);
        if (answer < 0) return answer;
        if (answer != 1) {
            ShowStatusError("%s", "Ошибка синтаксиса");
            return -1;
        }
        while (*cursor == ';' || *cursor == ' ') ++cursor;
    }
    if (r->cond[0]) {
        char error[256];
        double value = EvalExpression(r->cond, error);
        if (error[0]) {
            ShowStatusError("%s", error);
            return -1;
        }
        if (value < 0.1 && value > -0.1) return 0;
    }
    return RequestGotoLabel(r->label);
}

}  // namespace

intptr_t gotostep_Query(int index) {
    static const StepQueryTable answers =
        StandardStepQuery("Переход к метке", "gotostep", Create, Free, Clone, SetViewMode, Show, ReadPanel, Describe, Relayout, Save,
                          Load, Run);
    return answers[index];
}
