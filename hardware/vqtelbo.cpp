// The binding of the TELBO module: "vqtelbo_32.dll" with the sensor
// library "vq1w1820_32.dll", two handles and two entry tables.
#include "hardware/vqtelbo.h"

#include "hardware/modbind.h"

DRVBIND_DEFINE_BINDING(telbo_bind, TelboBinding, VQTELBO_EXPORTS, "vqtelbo_32.dll", nullptr)
DRVBIND_DEFINE_BINDING(ow1820_bind, Vq1w1820Binding, VQ1W1820_EXPORTS, "vq1w1820_32.dll", nullptr)

#define GEN_TELBO(kind, result, name, params, args) \
    MODBIND_FORWARD_##kind(telbo_bind, TelboBinding, result, name, params, args)
#define GEN_1820(kind, result, name, params, args) \
    MODBIND_FORWARD_##kind(ow1820_bind, Vq1w1820Binding, result, name, params, args)
VQTELBO_EXPORTS(GEN_TELBO)
VQ1W1820_EXPORTS(GEN_1820)
#undef GEN_TELBO
#undef GEN_1820

namespace {

// Loads a binding's library once, without resolving anything.
HMODULE LoadOnce(DrvBinding& b) {
    HMODULE h = b.handle.load(std::memory_order_acquire);
    if (!h) {
        h = LoadLibrary(b.fileName);
        if (h) b.handle.store(h, std::memory_order_release);
    }
    return h;
}

}  // namespace

// The module is usable only with its sensors' library: until both load,
// nothing is resolved, and a later call retries only the missing one.
void* LoadTelboDriver(char* driverName) {
    if (driverName) {
        std::strncpy(driverName, TelboBinding.fileName, 31);
        driverName[31] = '\0';
    }
    HMODULE telbo = LoadOnce(TelboBinding);
    if (!telbo || !LoadOnce(Vq1w1820Binding)) return nullptr;
    DrvBindingLoad(TelboBinding, nullptr);
    DrvBindingLoad(Vq1w1820Binding, nullptr);
    return telbo;
}
