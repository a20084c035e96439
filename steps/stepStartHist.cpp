// The run-history step: recording starts, and an interrupted run may resume.
#include <cstdio>

#include "platform/sys/systime.h"
#include "stepStartHist.h"
#include "steps/StepSkeleton.h"

namespace {

struct Record {
    StepRecord head;
};

StepPanels g_panels{"stepStartHist.uir", STARTHISTP, "Старт записи истории исполнения"};

StepRecord* Create(int parent) {
    auto* r = NewStepRecord<Record>(MEM_HERE, "starthist");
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

char* Describe(StepRecord* step, char* buffer, size_t size) {
    DescribeOut out(buffer, size);
    if (!step) return out.End();
    out.Printf("%s\n", "Старт записи истории исполнения");
    DescribeComment(step, out);
    return out.End();
}

int Run(StepRecord*) {
    RunHistEnabled = 1;
    if (RunHistLoad() == 0) return 0;
    if (MsgBoxYesNo("%s", "Предыдущий запуск прикладной программы не был успешно завершен.\nПропустить дальнейшие "
                          "успешные проверки и продолжить с той,\nгде была обнаружена ошибка?")) {
        LogMsg(LOG_TEXT, "%s", "__________________________________________________\n");
        LogMsg(LOG_INFO, "%s",
               "Предыдущий запуск прикладной программы не был успешно завершен.\nдальнейшие успешные проверки "
               "пропускаются, исполнение продолжается\nс той проверки, где при последнем запуске была обнаружена "
               "ошибка.");
    } else {
        RunHistFinish(0);
    }
    return 0;
}

}  // namespace

intptr_t starthist_Query(int index) {
    static const StepQueryTable answers =
        StandardStepQuery("Старт записи истории исполнения", "starthist", Create, Free, Clone, SetViewMode, Show, ReadPanel, Describe, Relayout, Save,
                          Load, Run);
    return answers[index];
}
