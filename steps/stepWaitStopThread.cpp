// The task step: waits for a parallel task (or all of them) to end, or
// stops it.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "stepWaitStopThread.h"
#include "steps/StepSkeleton.h"

namespace {

struct WaitStopRecord {
    StepRecord head;
    char name[128];
    int32_t todo;
    double tmo;
};

const char* const kAdditional[] = {"ADDITIONAL", nullptr};

StepPanels g_panels{"stepWaitStopThread.uir", WAITSTOPP, "Завершение задачи"};

StepRecord* Create(int parent) {
    auto* r = NewStepRecord<WaitStopRecord>(MEM_HERE, "waitstopthread");
    if (!r) return nullptr;
    r->tmo = 0.1;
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
    auto* r = reinterpret_cast<WaitStopRecord*>(Create(g_panels.parent));
    if (r) *r = *reinterpret_cast<const WaitStopRecord*>(step);
    return r ? &r->head : nullptr;
}

void SetViewMode(int viewOnly) { g_panels.SetViewMode(viewOnly); }
void Relayout(StepRecord*) {}

int Show(StepRecord* step) {
    int p = g_panels.selected;
    if (p <= 0) return p;
    SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(step));
    if (!step) return p;
    auto* r = reinterpret_cast<WaitStopRecord*>(step);
    SetCtrlVal(p, WAITSTOPP_NAME, r->name);
    SetCtrlVal(p, WAITSTOPP_TMO, r->tmo);
    SetCtrlVal(p, WAITSTOPP_TODO, r->todo ? 1 : 0);
    return p;
}

int ReadPanel(StepRecord* step) {
    int p = g_panels.selected;
    if (!step || p <= 0) return 0;
    auto* r = reinterpret_cast<WaitStopRecord*>(step);
    return UpdateStrFromCtrl(p, WAITSTOPP_NAME, r->name, 128) + UpdateDblFromCtrl(p, WAITSTOPP_TMO, &r->tmo) +
           UpdateIntFromCtrl(p, WAITSTOPP_TODO, &r->todo);
}

char* Describe(StepRecord* step, char* buffer, size_t size) {
    DescribeOut out(buffer, size);
    if (!step) return out.End();
    auto* r = reinterpret_cast<WaitStopRecord*>(step);
    DescribeComment(step, out);
    out.Printf("    (%s)\n", "Завершение задачи");
    out.Printf("Имя задачи: %s\n", r->name);
    out.Printf("%s", r->todo ? "Остановить задачу\n" : "Ждать самомостоятельного завершения задачи\n");
    out.Printf("Время ожидания завершения: %s\n", FormatSeconds(r->tmo));
    return out.End();
}

int Save(StepRecord* step, XmlElemHandle params) {
    auto* r = reinterpret_cast<WaitStopRecord*>(step);
    XmlSetAttrStr(params, "name", r->name);
    XmlSetAttrInt(params, "todo", r->todo);
    XmlSetAttrDbl(params, "tmo", r->tmo);
    return 0;
}

int Load(StepRecord* step, XmlElemHandle params) {
    auto* r = reinterpret_cast<WaitStopRecord*>(step);
    XmlGetAttrStr(params, "name", r->name, sizeof r->name);
    int todo = 0;
    XmlGetAttrInt(params, "todo", &todo);
    r->todo = todo;
    XmlGetAttrDbl(params, "tmo", &r->tmo);
    return 0;
}

int Run(StepRecord* step) {
    auto* r = reinterpret_cast<WaitStopRecord*>(step);
    int graceMs = static_cast<int>(std::trunc(r->tmo * 1000.0));
    if (r->name[0] && std::strcmp(r->name, "*") != 0) {
        for (ParallelTask& t : ParallelTasks) {
            if (!t.thread.load() || CompareNamesNoCase(t.name, r->name) != 0) continue;
            if (r->todo) StopParallelTask(&t, 1, graceMs);
            else WaitParallelTask(r->name, r->tmo);
            break;
        }
        return 0;
    }
    if (!r->todo) {
        WaitAllParallelTasks(r->tmo);
        return 0;
    }
    for (ParallelTask& t : ParallelTasks)
        if (t.thread.load()) StopParallelTask(&t, 1, graceMs);
    return 0;
}

}  // namespace

intptr_t waitstopthread_Query(int index) {
    static const StepQueryTable answers =
        StandardStepQuery("Завершение задачи", "waitstopthread", Create, Free, Clone, SetViewMode, Show, ReadPanel, Describe, Relayout, Save,
                          Load, Run).Set(2, kAdditional);
    return answers[index];
}
