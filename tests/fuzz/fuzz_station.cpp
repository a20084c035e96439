// The stand-ins' station statements (vqsim_set of the common core, also
// read from VQSIM_SETUP), one a line: each is taken or refused with its
// reason, and a refused one leaves the station as it was for the next.
#include <cstdint>
#include <cstring>
#include <string>

#include "drivers/simcore/simcore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    int lines = 0;
    while (start <= text.size() && lines++ < 64) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        for (char& c : line)
            if (c == '\0') c = ' ';
        int32_t r = vqsim_set(line.c_str());
        char reason[256];
        int32_t n = vqsim_error(reason, sizeof reason);
        if ((r == 0) != (n == 0)) __builtin_trap();  // a refusal always says why, a success never
        if (r != 0 && r != -1) __builtin_trap();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // The station answers its queries whatever was set.
    vqsim_line("X", 1);
    vqsim_line_events("X", 1, nullptr, nullptr, 0);
    vqsim_journal(-1, nullptr, 0, nullptr, nullptr);
    vqsim_set("CLEAR");
    vqsim_set("TIME_SCALE 0");
    return 0;
}
