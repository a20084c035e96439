// The simulated unit's netlist parser, through the library's own exports (it
// exports nothing else): the input up to a line "--" is the netlist
// VQ6483_NETLIST names when a session opens; the lines after it (or, without
// one, the netlist's own first lines) are then given to the running session
// as statements (netlist lines and fault keys), then once more through the
// faults file VQ6483_FAULTS_FILE names, which the next call reads. The unit
// has no configuration file: every other setting is its default. A CRASH
// statement ends the caller of the next call on purpose: it is passed over.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include <strings.h>
#include <unistd.h>

#include "drivers/vq6483vxi_32/vq6483vxi_32.h"
#include "platform/sys/files.h"
#include "temp_file.h"

namespace {

constexpr int kMessageSize = 256;  // the driver's text buffers
constexpr int kStatements = 8;     // each one rebuilds the harness: a few are enough

// The stand-in takes both from the environment, as the disk names them.
struct NetlistFile {
    FuzzTempFile net{"qrx-fuzz-net"}, faultsFile{"qrx-fuzz-faults"};
    const std::string& path = net.path;
    const std::string& faults = faultsFile.disk;
    NetlistFile()
    {
        unsetenv("VQ6483_CONFIG");
        unsetenv("VQ6483_POINTS");
        setenv("VQ6483_NETLIST", net.disk.c_str(), 1);
        setenv("VQ6483_FAULTS_FILE", faults.c_str(), 1);
    }
};

bool Crashes(const std::string& line) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.size() - at < 5) return false;
    return strncasecmp(line.c_str() + at, "CRASH", 5) == 0;
}

// The reason of the last failed init must be there, within its buffer.
void CheckMessage(ViStatus status)
{
    char message[kMessageSize + 1];
    std::memset(message, 0x55, sizeof message);
    if (vq6483_error_message(0, status, message) != 0) std::abort();
    if (message[kMessageSize] != 0x55 || std::memchr(message, 0, kMessageSize) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static NetlistFile file;
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t cut = text.compare(0, 3, "--\n") == 0 ? 0 : text.find("\n--\n");
    const std::string netlist = text.substr(0, cut);
    size_t start = cut == std::string::npos ? 0 : text.find('\n', cut + 1) + 1;
    if (SysWriteWholeFile(file.path.c_str(), netlist.data(), netlist.size(), 0) != 0) std::abort();
    ViInt32 points = 0, meters = 0, modules = 0;
    ViSession vi = 0;
    const ViStatus st = vq6483_init(&points, &meters, &modules, &vi);
    if (st != 0) {
        if (st != VQ6483_ERROR_NETLIST || vi != 0) std::abort();
        CheckMessage(st);
        return 0;
    }
    if (vi == 0 || points <= 0) std::abort();

    std::string feed;
    for (int n = 0; n < kStatements && start < text.size(); ++n) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start).c_str();  // up to a NUL
        start = end + 1;
        if (Crashes(line)) continue;
        const ViStatus s = vq6483sim_fault(vi, line.c_str());
        if (s != 0 && s != VQ6483_ERROR_NETLIST) std::abort();
        if (s == VQ6483_ERROR_NETLIST) CheckMessage(s);
        feed += line + (n % 2 ? "\r\n" : "\n");
    }
    // The same statements from the file, a line break of either kind each;
    // what the file appends accumulates, and the next call takes the new.
    if (FILE* f = std::fopen(file.faults.c_str(), "ab")) {
        std::fwrite(feed.data(), 1, feed.size(), f);
        std::fclose(f);
    }
    ViInt32 state = 0;
    double volts = 0.0, amps = 0.0;
    vq6483_check_state_ext(vi, &state, &volts, &amps);
    if (vq6483_close(vi) != 0) std::abort();
    return 0;
}
