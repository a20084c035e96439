// The twisted-pair description (ParseTwistedPairs) over the named station,
// messages skipped: a failure names a message and a place inside the text,
// a success gives two points of the main unit per pair and never more pairs
// than the limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "uut_points.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LoadUutFuzzStation();
    NameUutFuzzPoints("X1:1-32 = 1X1:1-32;\nX2:1-8 = 1X2:1-8;\nКОРПУС = 1X3:1;\nX3:2-8 = 1X3:2-8;");
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();
    StopRequested = 0;
    int count = -1, offset = -1;
    char err[256] = "";
    std::vector<int32_t> pairs;
    const int rc = ParseTwistedPairs(text.c_str(), 0, &count, &pairs, &offset, err);
    if (std::strlen(err) >= 256) std::abort();
    if (rc < 0) {
        if (offset < 0 || offset > static_cast<int>(text.size()) || !err[0]) std::abort();
        return 0;
    }
    if (rc != 0 || count < 0 || count > (MaxPoints + 100) / 2 || pairs.size() != 2 * static_cast<size_t>(count))
        std::abort();
    for (int32_t p : pairs)
        if (p < 0 || p >= MaxPoints) std::abort();
    return 0;
}
