// The "abortTag" step: the start of the abort section, run after a stop.
#include <cstdio>

#include "stepAbortTag.h"
#include "steps/StepSkeleton.h"

namespace {

struct Record {
    StepRecord head;
};

StepPanels g_panels{"stepAbortTag.uir", ABORTP, "Метка прерывания исполнения"};

StepRecord* Create(int parent) {
    auto* r = NewStepRecord<Record>(MEM_HERE, "abortTag");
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
    StepRecord* r = Create(g_panels.parent);
    if (r) *r = *step;
    return r;
}

void SetViewMode(int viewOnly) { g_panels.SetViewMode(viewOnly); }

int Show(StepRecord* step) {
    if (g_panels.selected > 0) SetPanelAttribute(g_panels.selected, ATTR_CALLBACK_DATA, static_cast<void*>(step));
    return g_panels.selected;
}

int ReadPanel(StepRecord*) { return 0; }
void Relayout(StepRecord*) {}
int Save(StepRecord*, XmlElemHandle) { return 0; }
int Load(StepRecord*, XmlElemHandle) { return 0; }
int Run(StepRecord*) { return 0; }

char* Describe(StepRecord* step, char* buffer, size_t size) {
    DescribeOut out(buffer, size);
    if (!step) return out.End();
    if (step->comment[0]) out.Printf("----%s----\n", step->comment);
    out.Printf("%s", "----Метка прерывания исполнения----\n");
    return out.End();
}

}  // namespace

intptr_t abortTag_Query(int index) {
    static const StepQueryTable answers =
        StandardStepQuery("Метка прерывания исполнения", "abortTag", Create, Free, Clone, SetViewMode, Show, ReadPanel, Describe, Relayout, Save,
                          Load, Run);
    return answers[index];
}
