// The drivers that the system carries itself, selected by the Driver key
// of an instrument section: the entries each gives its records.
#include "core/common.h"
#include "hardware/bu6483l.h"
#include "hardware/common.h"
#include "hardware/hw_internal.h"

namespace {

struct BuiltinDriver {
    const char* keyword;
    DrvProc init;
    DrvSessionFn close;
    DrvSessionFn reset;
    DrvSelfTestFn selfTest;
    DrvErrorMessageFn errorMessage;
};

template <class Fn>
DrvProc Proc(Fn fn) {
    return reinterpret_cast<DrvProc>(fn);
}

// The modbus supply and the message-based instruments take the record
// itself at init and have no self-test.
const BuiltinDriver kBuiltinDrivers[] = {
    {"PELTIS", Proc(PeltisInit), PeltisClose, PeltisReset, nullptr, PeltisErrorMessage},
    {"MESSAGEBASED", Proc(MBasedInit), MBasedClose, MBasedReset, nullptr, MBasedErrorMessage},
    {"VQLOBRACMD", Proc(vqlobracmd_init), vqlobracmd_close, vqlobracmd_reset, vqlobracmd_self_test,
     vqlobracmd_error_message},
    {"VQGLIMO308", Proc(vqglimo308_init), vqglimo308_close, vqglimo308_reset, vqglimo308_self_test,
     vqglimo308_error_message},
    {"BU6483L", Proc(bu6483l_init), bu6483l_close, bu6483l_reset, bu6483l_self_test, bu6483l_error_message},
};

}  // namespace

int SetBuiltinDriverEntries(InstrRecord* r, const char* keyword) {
    if (!r || !keyword) return -1;
    for (const BuiltinDriver& d : kBuiltinDrivers) {
        if (!EqualNoCaseAscii(keyword, d.keyword)) continue;
        r->init = d.init;
        r->close = d.close;
        r->reset = d.reset;
        r->selfTest = d.selfTest;
        r->errorMessage = d.errorMessage;
        return 0;
    }
    return -1;
}
