// The VISA resource-name parser and the find-expression matcher. The input
// up to its first newline is a find expression, the rest a resource name:
// the name is parsed, and the expression matched against it and against
// its canonical form. Nothing here opens a device or a socket.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/visa/visa_internal.h"

using namespace visa_detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nl = input.find('\n');
    // The calls take C strings: both parts end at their first NUL.
    const std::string expr = input.substr(0, nl).c_str();
    const std::string name = nl == std::string::npos ? std::string() : input.substr(nl + 1).c_str();

    std::vector<std::string> names{name};
    Resource r;
    const ViStatus st = ParseResource(name.c_str(), r);
    if (st != VI_SUCCESS && st != VI_ERROR_RSRC_NFOUND && st != VI_ERROR_INV_RSRC_NAME) std::abort();
    if (st == VI_SUCCESS) {
        // The canonical name stands for the same resource (when it still
        // fits the length limit: "TCPIP::" grows by its board number).
        if (r.canonical.empty()) std::abort();
        Resource again;
        if (r.canonical.size() <= 255) {
            if (ParseResource(r.canonical.c_str(), again) != VI_SUCCESS) std::abort();
            if (again.canonical != r.canonical || again.intf != r.intf || again.rsrcClass != r.rsrcClass)
                std::abort();
        }
        names.push_back(r.canonical);
    }

    std::vector<std::string> found;
    const ViStatus m = MatchResources(expr.c_str(), names, found);
    if (m != VI_SUCCESS && m != VI_ERROR_INV_EXPR) std::abort();
    if (m == VI_SUCCESS) {
        if (found.size() > names.size()) std::abort();
        // "?*" matches every name.
        std::vector<std::string> all;
        if (MatchResources("?*", names, all) != VI_SUCCESS || all.size() != names.size()) std::abort();
    } else if (!found.empty()) {
        std::abort();
    }
    return 0;
}
