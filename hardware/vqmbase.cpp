// The binding of "vqmbase_32.dll": its loader and one forwarding function per export.
#include "hardware/vqmbase.h"

#include "hardware/modbind.h"

DRVBIND_DEFINE_BINDING(belvo_bind, BelvoBinding, VQMBASE_EXPORTS, "vqmbase_32.dll", nullptr)

#define GEN_ROW(kind, result, name, params, args) \
    MODBIND_FORWARD_##kind(belvo_bind, BelvoBinding, result, name, params, args)
VQMBASE_EXPORTS(GEN_ROW)
#undef GEN_ROW

void* LoadBelvoDriver(char* driverName) { return DrvBindingLoad(BelvoBinding, driverName); }
