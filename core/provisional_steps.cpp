// PROVISIONAL: the end of the run's report without report templates, until
// the templates and the quality passport are built.
#include "core/provisional_steps.h"

#include "core/common.h"
#include "steps/StepCommon.h"

void LogRunSummary(int runResult) {
    if (runResult == 0 && allNotNorm == 0) {
        LogMsg(LOG_TEXT, "%s", FaultWords[4]);
        return;
    }
    LogMsg(LOG_TEXT, "%s: %d", FaultWords[2], static_cast<int>(allNotNorm));
}

#include "platform/ui/ui.h"

UndoHistory* InitTextBox(int panel, int control, int historySize, int historySteps) {
    auto* h = static_cast<UndoHistory*>(MemCalloc(MEM_HERE, sizeof(UndoHistory)));
    if (!h) return nullptr;
    h->panel = panel;
    h->control = control;
    h->size = historySize < 4096 ? 4096 : historySize;
    h->steps = historySteps;
    SetCtrlAttribute(panel, control, ATTR_CALLBACK_DATA, static_cast<void*>(h));
    return h;
}

void FreeUndoHistory(UndoHistory* history) { MemFree(history); }

void InitViewTextBox(int panel, int control) { SetCtrlAttribute(panel, control, ATTR_NO_EDIT_TEXT, 1); }
