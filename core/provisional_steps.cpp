// PROVISIONAL: the text-box extension's entries, until it is built.
#include "core/provisional_steps.h"

#include "core/common.h"
#include "steps/StepCommon.h"

#include "platform/ui/ui.h"

// Ties a zeroed history record to a text box by storing its pointer as the control's callback
// data. The caller gets the same pointer and releases it with FreeUndoHistory; when memory runs
// out it gets null and the control is untouched.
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
