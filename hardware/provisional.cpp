// PROVISIONAL stand-ins for the module families' bindings, until they are
// built.
#include <cstring>
#include <map>
#include <string>

#include "hardware/common.h"
#include "hardware/hw_internal.h"
#include "platform/sys/dynlib.h"

// Loads a library once (a family's, or the main unit's); its exports are
// bound by the family's binding. The name loaded goes into driverName (31
// characters at most).
void* LoadFamilyProvisional(const char* primary, const char* fallback, char* driverName) {
    static std::map<std::string, HMODULE> loaded;
    const char* names[2] = {primary, fallback};
    for (const char* name : names) {
        if (!name) continue;
        auto it = loaded.find(name);
        HMODULE h = it != loaded.end() ? it->second : LoadLibrary(name);
        if (h) {
            loaded[name] = h;
            if (driverName) CopyField(driverName, 32, name);
            return h;
        }
    }
    if (driverName) CopyField(driverName, 32, primary);
    return nullptr;
}

void* LoadKusta104Driver(char* d) { return LoadFamilyProvisional("vqkusta104_32.dll", "vqkusta104.dll", d); }
void* LoadVelsaDriver(char* d) { return LoadFamilyProvisional("vqvelsa_32.dll", "vqvelsa.dll", d); }
void* LoadMatrixDriver(char* d) { return LoadFamilyProvisional("vqmatrix_32.dll", "vqmatrix.dll", d); }
