// The binding of "vqdorek8b_32.dll": its loader and one forwarding function per export.
#include "hardware/vqdorek8b.h"

#include "hardware/modbind.h"

DRVBIND_DEFINE_BINDING(dorek8b_bind, Dorek8bBinding, VQDOREK8B_EXPORTS, "vqdorek8b_32.dll", nullptr)

#define GEN_ROW(kind, result, name, params, args) \
    MODBIND_FORWARD_##kind(dorek8b_bind, Dorek8bBinding, result, name, params, args)
VQDOREK8B_EXPORTS(GEN_ROW)
#undef GEN_ROW

void* LoadDorek8bDriver(char* driverName) { return DrvBindingLoad(Dorek8bBinding, driverName); }
