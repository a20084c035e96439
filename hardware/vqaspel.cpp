// The binding of "vqaspel_32.dll": its loader and one forwarding function per export.
#include "hardware/vqaspel.h"

#include "hardware/modbind.h"

DRVBIND_DEFINE_BINDING(aspel_bind, AspelBinding, VQASPEL_EXPORTS, "vqaspel_32.dll", nullptr)

#define GEN_ROW(kind, result, name, params, args) \
    MODBIND_FORWARD_##kind(aspel_bind, AspelBinding, result, name, params, args)
VQASPEL_EXPORTS(GEN_ROW)
#undef GEN_ROW

void* LoadAspelDriver(char* driverName) { return DrvBindingLoad(AspelBinding, driverName); }
