// The wait step: a delay from the step's start, or a wait for a moment
// counted from the run's time zero.
#include <cstdio>
#include <cstring>

#include "platform/sys/systime.h"
#include "stepWaitTime.h"
#include "steps/StepSkeleton.h"

namespace {

struct WaitRecord {
    StepRecord head;
    double waitTime;
    int32_t waitType;
};

StepPanels g_panels{"stepWaitTime.uir", WAITTIMEP, "Ожидание момента времени / Задержка"};
int g_waitPanel = 0;
int g_cancel = 0;

int CancelCallback(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) g_cancel = 1;
    return 0;
}

StepRecord* Create(int parent) {
    auto* r = NewStepRecord<WaitRecord>(MEM_HERE, "waittime");
    if (!r) return nullptr;
    r->waitTime = 0.1;
    if (g_waitPanel <= 0) {
        g_waitPanel = LoadPanel(0, "stepWaitTime.uir", WP);
        if (g_waitPanel <= 0) g_waitPanel = 0;
    }
    if (g_panels.Load(parent) < 1 || g_waitPanel <= 0) {
        MemFree(r);
        return nullptr;
    }
    InstallCtrlCallback(g_waitPanel, WP_CANCEL, CancelCallback, nullptr);
    g_panels.Bind(&r->head);
    return &r->head;
}

void Free(StepRecord* step) { MemFree(step); }

StepRecord* Clone(const StepRecord* step) {
    if (!step) return nullptr;
    auto* r = reinterpret_cast<WaitRecord*>(Create(g_panels.parent));
    if (r) *r = *reinterpret_cast<const WaitRecord*>(step);
    return r ? &r->head : nullptr;
}

void SetViewMode(int viewOnly) { g_panels.SetViewMode(viewOnly); }
void Relayout(StepRecord*) {}

int Show(StepRecord* step) {
    int p = g_panels.selected;
    if (p <= 0) return p;
    SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(step));
    if (!step) return p;
    auto* r = reinterpret_cast<WaitRecord*>(step);
    SetCtrlVal(p, WAITTIMEP_TIME, r->waitTime);
    SetCtrlVal(p, WAITTIMEP_WAITTYPE, r->waitType ? 1 : 0);
    return p;
}

int ReadPanel(StepRecord* step) {
    int p = g_panels.selected;
    if (!step || p <= 0) return 0;
    auto* r = reinterpret_cast<WaitRecord*>(step);
    return UpdateDblFromCtrl(p, WAITTIMEP_TIME, &r->waitTime) + UpdateIntFromCtrl(p, WAITTIMEP_WAITTYPE, &r->waitType);
}

char* Describe(StepRecord* step, char* buffer, size_t size) {
    DescribeOut out(buffer, size);
    if (!step) return out.End();
    auto* r = reinterpret_cast<WaitRecord*>(step);
    DescribeComment(step, out);
    if (r->waitType) {
        out.Printf("%s", "    (Ожидание момента времени)\n");
        out.Printf("Время от нулевой отметки: %s\n", FormatSeconds(r->waitTime));
    } else {
        out.Printf("    (Задержка: %s)\n", FormatSeconds(r->waitTime));
    }
    return out.End();
}

int Save(StepRecord* step, XmlElemHandle params) {
    auto* r = reinterpret_cast<WaitRecord*>(step);
    XmlSetAttrDbl(params, "waitTime", r->waitTime);
    XmlSetAttrDbl(params, "waitType", r->waitType);
    return 0;
}

int Load(StepRecord* step, XmlElemHandle params) {
    auto* r = reinterpret_cast<WaitRecord*>(step);
    XmlGetAttrDbl(params, "waitTime", &r->waitTime);
    int type = 0;
    XmlGetAttrInt(params, "waitType", &type);
    r->waitType = type;
    return 0;
}

int Run(StepRecord* step) {
    auto* r = reinterpret_cast<WaitRecord*>(step);
    g_cancel = 0;
    double start;
    if (r->waitType == 0) {
        SetCtrlVal(g_waitPanel, WP_TIME, "Задержка");
        start = Timer() + 0.001;
    } else {
        SetCtrlVal(g_waitPanel, WP_TIME, "Ожидание наступления указанного момента времени...");
        start = RunTimeOrigin;
    }
    double left = r->waitTime - (Timer() - start);
    bool shown = left >= 1.0;
    if (shown) DisplayPanel(g_waitPanel);
    char last[64] = "";
    while (!g_cancel && !StopRequested) {
        PumpEvents();
        left = r->waitTime - (Timer() - start);
        if (left <= 0) break;
        char text[64];
        std::snprintf(text, sizeof text, "%.1f с", left);
        if (std::strcmp(text, last) != 0) {
            std::snprintf(last, sizeof last, "%s", text);
            char line[80];
            std::snprintf(line, sizeof line, "Осталось %s", text);
            SetCtrlVal(g_waitPanel, WP_LEFT, line);
        }
    }
    if (shown) HidePanel(g_waitPanel);
    return 0;
}

}  // namespace

intptr_t waittime_Query(int index) {
    static const StepQueryTable answers =
        StandardStepQuery("Ожидание момента времени / Задержка", "waittime", Create, Free, Clone, SetViewMode, Show, ReadPanel, Describe, Relayout, Save,
                          Load, Run);
    return answers[index];
}
