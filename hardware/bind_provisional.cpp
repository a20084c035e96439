// PROVISIONAL stand-ins for what the driver binding calls before it is
// built: the entries of the LOBRA and GLIMO308 drivers.
#include <cstring>

#include "hardware/common.h"
#include "hardware/drvbind.h"
#include "platform/visa/visa.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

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
