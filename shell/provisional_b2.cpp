// PROVISIONAL: the test-program file commands and the instance table's
// hardware holder, which the shell's start-up and file sources bring; until
// then each says plainly that it is not there (nothing reports success).
#include <cstdio>

#include "QRX.h"
#include "core/common.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

namespace {
int NotYet() {
    MsgBoxInfo("%s", "Работа с файлами проверок в этой сборке недоступна.");
    return -1;
}
}  // namespace

int OpenTestProgram() { return NotYet(); }
int NewFromTemplate() { return NotYet(); }
void ReopenTestProgram(const char*) { NotYet(); }
int SaveCurrentProgram() { return NotYet(); }
int SaveProgramAs() { return NotYet(); }

// The colours of the rows by the steps' flags, first rule that holds.
void RefreshStepRowColors() {
    int page = StepTablePanel();
    if (page <= 0) return;
    for (int r = 1; r <= Program.stepCount && r <= StepTableRowCount(); ++r) {
        uint32_t f = Program.steps[r - 1]->flags;
        int color = (f & STEP_FLAG_COMMENTED)    ? 0xC0C0C0
                    : (f & STEP_FLAG_NOT_OFFERED) ? 0xE08080
                    : (f & STEP_FLAG_BREAKPOINT)  ? (BreakpointsOn ? 0xFF0000 : 0xFF8000)
                                                  : 0x000000;
        int now = -1;
        GetTableRowAttribute(page, TEST_TSTTABLE, r, ATTR_LABEL_COLOR, &now);
        if (now == color) continue;
        SetTableCellRangeAttribute(page, TEST_TSTTABLE, MakeRect(r, 1, 1, 2), ATTR_TEXT_COLOR, color);
        SetTableRowAttribute(page, TEST_TSTTABLE, r, ATTR_LABEL_COLOR, color);
    }
}

// No instance table is mapped in this build: nobody holds the hardware.
uint32_t InstanceHardwareHolder() { return 0; }
