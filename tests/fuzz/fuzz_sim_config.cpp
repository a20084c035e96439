// The simulated unit's configuration file (the system's "vxi6483.ini" with
// the stand-in's [SIMULATOR] keys) as the file vq6483_init_ex is given, the
// library's only way in. An input whose first line is "#size N" is filled
// up with a comment to N bytes, so that the corpus holds the edges of the
// size bound in a few bytes. The unit opens, or is refused with its reason
// in vq6483_error_message; a file past the bound never opens.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "drivers/vq6483vxi_32/vq6483vxi_32.h"
#include "platform/sys/bounds.h"
#include "platform/sys/files.h"
#include "size_edge.h"
#include "temp_file.h"

namespace {

constexpr int kMessageSize = 256;  // the driver's text buffers

struct ConfigFile : FuzzTempFile {
    ConfigFile() : FuzzTempFile("qrx-fuzz-cfg")
    {
        for (const char* name : {"VQ6483_CONFIG", "VQ6483_NETLIST", "VQ6483_POINTS", "VQ6483_HWTYPE"}) unsetenv(name);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ConfigFile file;
    std::string text(reinterpret_cast<const char*>(data), size);
    FillWithIniComment(&text, SizeEdgeOf(text, CONFIG_FILE_SIZE_MAX));
    if (SysWriteWholeFile(file.path.c_str(), text.data(), text.size(), 0) != 0) std::abort();
    ViInt32 points = 0, meters = 0, modules = 0;
    ViSession vi = 0;
    const ViStatus st = vq6483_init_ex(file.path.c_str(), nullptr, &points, &meters, &modules, &vi);
    if (st == 0) {
        if (vi == 0 || points <= 0 || text.size() > CONFIG_FILE_SIZE_MAX) std::abort();
        if (vq6483_close(vi) != 0) std::abort();
        return 0;
    }
    if ((st != VQ6483_ERROR_CONFIG && st != VQ6483_ERROR_NETLIST) || vi != 0) std::abort();
    char message[kMessageSize + 1];
    std::memset(message, 0x55, sizeof message);
    if (vq6483_error_message(0, st, message) != 0) std::abort();
    if (message[kMessageSize] != 0x55 || std::memchr(message, 0, kMessageSize) == nullptr || !message[0]) std::abort();
    // Past the bound the reason is the bound.
    if (text.size() > CONFIG_FILE_SIZE_MAX && !std::strstr(message, BoundSizeText(CONFIG_FILE_SIZE_MAX).c_str()))
        std::abort();
    return 0;
}
