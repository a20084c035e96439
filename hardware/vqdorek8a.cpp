// The binding of "vqdorek8a_32.dll": its loader and one forwarding function per export.
#include "hardware/vqdorek8a.h"

#include "hardware/modbind.h"

DRVBIND_DEFINE_BINDING(dorek8a_bind, Dorek8aBinding, VQDOREK8A_EXPORTS, "vqdorek8a_32.dll", nullptr)

#define GEN_ROW(kind, result, name, params, args) \
    MODBIND_FORWARD_##kind(dorek8a_bind, Dorek8aBinding, result, name, params, args)
VQDOREK8A_EXPORTS(GEN_ROW)
#undef GEN_ROW

void* LoadDorek8aDriver(char* driverName) { return DrvBindingLoad(Dorek8aBinding, driverName); }
