// PROVISIONAL: the main window's entries the UUT description steps use,
// until the main window is built.
#include "core/common.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"

double StepProgress = 0.0;
int32_t EditorPitch = 12;
int32_t ProgramEnableMM = 0;

void SetStepProgress(double percent) { StepProgress = percent > 100.0 ? 100.0 : percent; }

int anypanel_CloseHide(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) HidePanel(panel);
    return 0;
}

// Without the keyboard-layout switch, the shortcut's own text-box keys act.
int panel_CtrlShortcut(int, int, int, void*, int, int) { return 0; }
