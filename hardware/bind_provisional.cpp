// PROVISIONAL stand-ins for what the instrument reset and the driver
// binding call before it is built: the command lines and the entries of
// the LOBRA and GLIMO308 drivers.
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

namespace {

int32_t NoDriverText(uint32_t session, int32_t status, char* text) {
    if (text) viStatusDesc(session, status, text);
    return 0;
}

}  // namespace

// PROVISIONAL entries of the drivers of the system: none of them can open
// its instrument yet, and each says so with VISA's library-not-found status.
#define PROVISIONAL_INIT(name)                                  \
    int32_t name(char*, int32_t, int32_t, uint32_t* session) {  \
        if (session) *session = 0;                              \
        return DRV_NO_ENTRY;                                    \
    }
#define PROVISIONAL_SESSION(name) \
    int32_t name(uint32_t) { return DRV_NO_ENTRY; }
#define PROVISIONAL_SELF_TEST(name)                                        \
    int32_t name(uint32_t session, int16_t* result, char* text) {          \
        if (result) *result = 0;                                           \
        NoDriverText(session, DRV_NO_ENTRY, text);                         \
        return DRV_NO_ENTRY;                                               \
    }
#define PROVISIONAL_ERROR_MESSAGE(name) \
    int32_t name(uint32_t session, int32_t status, char* text) { return NoDriverText(session, status, text); }

PROVISIONAL_INIT(vqlobracmd_init)
PROVISIONAL_SESSION(vqlobracmd_close)
PROVISIONAL_SESSION(vqlobracmd_reset)
PROVISIONAL_SELF_TEST(vqlobracmd_self_test)
PROVISIONAL_ERROR_MESSAGE(vqlobracmd_error_message)

PROVISIONAL_INIT(vqglimo308_init)
PROVISIONAL_SESSION(vqglimo308_close)
PROVISIONAL_SESSION(vqglimo308_reset)
PROVISIONAL_SELF_TEST(vqglimo308_self_test)
PROVISIONAL_ERROR_MESSAGE(vqglimo308_error_message)
