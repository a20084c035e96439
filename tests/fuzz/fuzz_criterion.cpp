// ParseCriterion over any text, with and without variables; a criterion
// that parses keeps its text within the record and is checked at its bounds.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "hardware/common.h"
#include "script/Script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WithoutHardware = 1;
    ResetGlobalVars();
    SetNumVarValue("$lim", 7.0);
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (int vars = 0; vars < 2; ++vars) {
        NormCriterion n;
        char source[128];
        std::memset(source, 0x7F, sizeof source);
        const char* p = text.c_str();
        int rc = ParseCriterion(vars, &p, &n, source);
        if (rc < -2 || rc > 1) __builtin_trap();
        if (p < text.c_str() || p > text.c_str() + text.size()) __builtin_trap();
        if (rc < 0) continue;
        if (!std::memchr(n.source, '\0', sizeof n.source)) __builtin_trap();
        if (rc == 1 && !std::memchr(source, '\0', sizeof source)) __builtin_trap();
        double m = 0;
        CriterionMaxMagnitude(n.boundCodes, n.bounds, n.nominal, &m);
        CriterionMaxMagnitude(n.boundCodes + 2, n.bounds + 2, n.nominal, &m);
        for (int k = 0; k < 4; ++k) {
            int r = CheckCriterion(n.boundCodes, n.bounds, n.nominal, n.bounds[k]);
            if (r < -1 || r > 1) __builtin_trap();
        }
        // Plain bounds: the bound itself is in norm.
        if (n.boundCodes[0] == NORM_MAX && n.boundCodes[1] == NORM_MIN && std::isfinite(n.bounds[0]) &&
            CheckCriterion(n.boundCodes, n.bounds, n.nominal, n.bounds[0]) != 0)
            __builtin_trap();
    }
    return 0;
}
