// The switch-matrix driver binding: the loader and the forwarding
// functions generated from the export list.
#include "hardware/vqmatrix.h"

#include <cstring>

#include "hardware/drvbind.h"

// Builds the binding and a forwarder for each PLAIN export of the list; the loader fills the
// binding that they and the hand-written error text function use.
DRVBIND_DEFINE_BINDING(vqmatrix_bind, MatrixBinding, VQMATRIX_EXPORTS, "vqmatrix_32.dll", "vqmatrix.dll")
static_assert(vqmatrix_bind::entryCount == 47);

#define VQM_GEN_PLAIN(result, name, params, args) \
    DRVBIND_FORWARD(vqmatrix_bind, MatrixBinding, (void)0, result, name, params, args)
// Expands to nothing, so an OWN export needs a body written by hand.
#define VQM_GEN_OWN(result, name, params, args)
#define VQM_GEN(kind, result, name, params, args) VQM_GEN_##kind(result, name, params, args)
VQMATRIX_EXPORTS(VQM_GEN)

void* LoadMatrixDriver(char* driverName) { return DrvBindingLoad(MatrixBinding, driverName); }

int32_t vqmatrix_error_message(uint32_t vi, int32_t status, char* message) {
    auto entry = DrvBindingEntry<decltype(&vqmatrix_error_message)>(
        MatrixBinding, vqmatrix_bind::DRV_ENTRY(vqmatrix_error_message));
    // Without the library's entry a fixed text is given, and message may then be null.
    if (!entry) {
        if (message) std::strcpy(message, "Драйвер управления инструментом не установлен!");
        return DRV_NO_ENTRY;
    }
    return entry(vi, status, message);
}
