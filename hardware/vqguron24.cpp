// The binding of "vqguron24_32.dll": its loader and one forwarding function per export.
#include "hardware/vqguron24.h"

#include "hardware/modbind.h"

DRVBIND_DEFINE_BINDING(guron24_bind, Guron24Binding, VQGURON24_EXPORTS, "vqguron24_32.dll", nullptr)

#define GEN_ROW(kind, result, name, params, args) \
    MODBIND_FORWARD_##kind(guron24_bind, Guron24Binding, result, name, params, args)
VQGURON24_EXPORTS(GEN_ROW)
#undef GEN_ROW

void* LoadGuron24Driver(char* driverName) { return DrvBindingLoad(Guron24Binding, driverName); }
