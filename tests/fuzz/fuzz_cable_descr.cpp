// Cable descriptions: a failure names an offset inside the text and a
// message; a description parsed has consistent tables (every chain's
// contacts point back to it, every contact in at most one chain).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "libraries/Libraries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();
    int connectorsOnly = size > 0 && (data[0] & 1);
    int offset = -1;
    char error[256] = "";
    CableDescr* d = ParseCableDescr(connectorsOnly, text.c_str(), &offset, error);
    if (!d) {
        if (!text.empty() && (!error[0] || offset < 0 || offset > static_cast<int>(text.size()))) std::abort();
        return 0;
    }
    if (d->jackCount > CABLE_MAX_JACKS || d->contactCount > CABLE_MAX_CONTACTS) std::abort();
    std::vector<int> seen(static_cast<size_t>(d->contactCount), 0);
    for (int i = 0; i < d->chainCount; ++i) {
        if (d->chains[i].number != i || d->chains[i].contactCount <= 0) std::abort();
        for (int k = 0; k < d->chains[i].contactCount; ++k) {
            int c = d->chains[i].contacts[k];
            if (c < 0 || c >= d->contactCount || d->contactChains[c] != i) std::abort();
            seen[static_cast<size_t>(c)] = 1;
        }
    }
    for (int c = 0; c < d->contactCount; ++c) {
        if (FindCableContact(d, d->contacts[c].name) < 0) std::abort();
        if (!seen[static_cast<size_t>(c)] && d->contactChains[c] != CABLE_NO_CHAIN) std::abort();
    }
    FreeCableDescr(d);
    return 0;
}
