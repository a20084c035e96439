// Contact lists of connector types: the count is -1 or what the names list
// holds, and the reading position stays inside the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libraries/Libraries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();
    int count = 0;
    const char* at = ParsePinList(text.c_str(), nullptr, 0, &count);
    if (at < text.c_str() || at > text.c_str() + text.size()) std::abort();
    static char names[1 << 16];
    int listed = 0;
    ParsePinList(text.c_str(), names, sizeof names, &listed);
    if (listed >= 0) {
        if (listed != count) std::abort();
        int n = 0;
        for (const char* s = names; *s; s += std::strlen(s) + 1) {
            if (std::strlen(s) > 31) std::abort();
            ++n;
        }
        if (n != count) std::abort();
    } else if (count >= 0 && count < 2000) {
        std::abort();  // only a list too long for the buffer may fail with names
    }
    return 0;
}
