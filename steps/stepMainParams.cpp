// PROVISIONAL: the fixed first step "mainparams" with the least a run needs
// of it, until the main-parameters step is built: the UUT name, the protocol
// destinations of the run (the run protocol only, no summary logs and no
// report template) and the run's time zero.
#include <cstdio>

#include "platform/sys/systime.h"
#include "stepMainParams.h"
#include "steps/StepSkeleton.h"

namespace {

struct MainParamsRecord {
    StepRecord head;
    char okName[256];
    int32_t logComments;  // the step comments go into the protocol
};

StepPanels g_panels{"stepMainParams.uir", MAINPARAMSP, "Общие параметры"};
MainParamsRecord* g_current = nullptr;

StepRecord* Create(int parent) {
    auto* r = NewStepRecord<MainParamsRecord>(MEM_HERE, "mainparams");
    if (!r) return nullptr;
    if (g_panels.Load(parent) < 1) {
        MemFree(r);
        return nullptr;
    }
    g_panels.Bind(&r->head);
    return &r->head;
}

void Free(StepRecord* step) {
    if (g_current && step == &g_current->head) g_current = nullptr;
    MemFree(step);
}

StepRecord* Clone(const StepRecord* step) {
    if (!step) return nullptr;
    auto* r = reinterpret_cast<MainParamsRecord*>(Create(g_panels.parent));
    if (r) *r = *reinterpret_cast<const MainParamsRecord*>(step);
    return r ? &r->head : nullptr;
}

void SetViewMode(int viewOnly) { g_panels.SetViewMode(viewOnly); }
void Relayout(StepRecord*) {}

int Show(StepRecord* step) {
    int p = g_panels.selected;
    if (p <= 0) return p;
    SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(step));
    if (step) SetCtrlVal(p, MAINPARAMSP_OKNAME, reinterpret_cast<MainParamsRecord*>(step)->okName);
    return p;
}

int ReadPanel(StepRecord* step) {
    int p = g_panels.selected;
    if (!step || p <= 0) return 0;
    return UpdateStrFromCtrl(p, MAINPARAMSP_OKNAME, reinterpret_cast<MainParamsRecord*>(step)->okName, 256);
}

char* Describe(StepRecord* step, char* out) {
    if (!step) return out;
    out = DescribeComment(step, out);
    out += std::sprintf(out, "    (%s)\n", "Общие параметры");
    return out + std::sprintf(out, "ОК: %s\n", reinterpret_cast<MainParamsRecord*>(step)->okName);
}

int Save(StepRecord* step, XmlElemHandle params) {
    auto* r = reinterpret_cast<MainParamsRecord*>(step);
    XmlSetAttrStr(params, "OKname", r->okName);
    XmlSetAttrInt(params, "LogComments", r->logComments);
    return 0;
}

int Load(StepRecord* step, XmlElemHandle params) {
    auto* r = reinterpret_cast<MainParamsRecord*>(step);
    XmlGetAttrStr(params, "OKname", r->okName, sizeof r->okName);
    int v = 0;
    XmlGetAttrInt(params, "LogComments", &v);
    r->logComments = v;
    return 0;
}

int Run(StepRecord* step) {
    g_current = reinterpret_cast<MainParamsRecord*>(step);
    LogFlags = RunProtocolFile ? 1 : 0;
    RunTimeOrigin = Timer();
    return 0;
}

}  // namespace

int MainParamsLogComments() { return g_current ? g_current->logComments : 0; }

intptr_t mainparams_Query(int index) {
    switch (index) {
        case 0: return reinterpret_cast<intptr_t>("Общие параметры");
        case 1: return reinterpret_cast<intptr_t>("mainparams");
        case 4: return reinterpret_cast<intptr_t>(Create);
        case 5: return reinterpret_cast<intptr_t>(Free);
        case 6: return reinterpret_cast<intptr_t>(Clone);
        case 7: return reinterpret_cast<intptr_t>(SetViewMode);
        case 8: return reinterpret_cast<intptr_t>(Show);
        case 9: return reinterpret_cast<intptr_t>(ReadPanel);
        case 10: return reinterpret_cast<intptr_t>(Describe);
        case 11: return reinterpret_cast<intptr_t>(Relayout);
        case 12: return reinterpret_cast<intptr_t>(Save);
        case 13: return reinterpret_cast<intptr_t>(Load);
        case 14: return reinterpret_cast<intptr_t>(Run);
        default: return 0;
    }
}
