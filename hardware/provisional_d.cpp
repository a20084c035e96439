// PROVISIONAL: the command-line check of the command instruments, until
// the command instruments are built: a line exists when a command
// instrument of the configuration lists it.
#include <cstdio>

#include "core/common.h"
#include "hardware/common.h"

int CheckCmdLine(int32_t line, char* errorText) {
    for (int i = 0; i < InstrCount; ++i) {
        const InstrRecord* r = InstrList[i];
        if (!(r->flags & (INSTR_CMD | INSTR_CMD_MULTI | INSTR_CMD_MAIN))) continue;
        for (int k = 0; k < r->lineCount && k < 16; ++k)
            if (r->lineIds[k] == line) return 0;
    }
    if (errorText)
        std::snprintf(errorText, 256, "Линии %d не определена ни в одном из командных инструментов!", line);
    else
        ShowStatusError("Линии %d не определена ни в одном из командных инструментов!", line);
    return -1;
}
