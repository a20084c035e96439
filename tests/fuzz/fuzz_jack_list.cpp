// The exclusion step's connector list over a named station: a failure names
// a place inside the text; a success lists existing connectors, each once,
// and excluding them leaves none of them findable.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "steps_uut/uut_internal.h"
#include "uut_points.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LoadUutFuzzStation();
    NameUutFuzzPoints("X1:1-32 = 1X1:1-32;\nX2:1-8 = 1X2:1-8;\nКОРПУС = 1X3:1;\nX3:2-8 = 1X3:2-8;");
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();
    const int before = JackCount;
    std::vector<int> idx(static_cast<size_t>(before > 0 ? before : 1));
    int pos = -1;
    const int rc = ParseJackList(text.c_str(), idx.data(), &pos);
    if (rc < 0) {
        if (pos < 0 || pos > static_cast<int>(text.size())) std::abort();
        return 0;
    }
    if (rc > before) std::abort();
    std::vector<std::string> names;
    for (int k = 0; k < rc; ++k) {
        if (idx[k] < 0 || idx[k] >= before) std::abort();
        for (int m = 0; m < k; ++m)
            if (idx[m] == idx[k]) std::abort();
        names.push_back(JackTable[idx[k]].name);
    }
    ExcludeJacks(idx.data(), rc);
    if (JackCount != before - rc) std::abort();
    for (int j = 0; j < JackCount; ++j)
        for (const std::string& n : names)
            if (CompareNamesNoCase(JackTable[j].name, n.c_str()) == 0) std::abort();
    return 0;
}
