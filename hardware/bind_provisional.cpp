// PROVISIONAL stand-in for what the instrument reset calls before it is
// built: the command lines.
#include <cstring>

#include "hardware/common.h"
#include "hardware/drvbind.h"
#include "platform/visa/visa.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

// PROVISIONAL: only the command instruments whose lines the main unit
// carries; the others come with the command instruments.
int CommandLinesOffAll() {
    uint32_t vi = instr6483 ? instr6483->session : 0;
    if (WithoutHardware || !vi) return 0;
    for (int i = 0; i < InstrCount; ++i) {
        const InstrRecord* r = InstrList[i];
        if (r && (r->flags & INSTR_CMD_MAIN)) {
            vq6483_conn_off_cmd(vi);
            vq6483_do_connect(vi);
            break;  // one switch-off covers every line the unit carries
        }
    }
    return 0;
}
