// PROVISIONAL: the loader of the main unit's driver library until its
// binding exists: it loads the library once (the exports are bound by the
// binding) and writes the file name into the record's driver-name field.
#include <string>

#include "hardware/common.h"
#include "hardware/hw_internal.h"

void* LoadMainDriver(char* driverName) {
    std::string name = driverName && driverName[0] ? driverName : "vq6483vxi_32.dll";
    return LoadFamilyProvisional(name.c_str(), nullptr, driverName);
}
