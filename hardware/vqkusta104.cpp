// The KUSTA104 control unit's driver binding: the loader and the
// forwarding functions generated from the export list.
#include "hardware/vqkusta104.h"

#include "hardware/drvbind.h"

DRVBIND_DEFINE_BINDING(vqkusta104_bind, Kusta104Binding, VQKUSTA104_EXPORTS, "vqkusta104_32.dll",
                       "vqkusta104.dll")
static_assert(vqkusta104_bind::entryCount == 63);

#define VQK_GEN(kind, result, name, params, args) \
    DRVBIND_FORWARD(vqkusta104_bind, Kusta104Binding, (void)0, result, name, params, args)
VQKUSTA104_EXPORTS(VQK_GEN)

void* LoadKusta104Driver(char* driverName) { return DrvBindingLoad(Kusta104Binding, driverName); }
