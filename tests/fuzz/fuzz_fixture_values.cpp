// The fixture descriptions over a named station without hardware: the first
// byte picks the variant. Both value parsers, the calibration checks and the
// split run; a failure names a place inside the text and leaves no
// capacitance table, a success leaves one of the lines read, each entry two
// points of the main unit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "steps_uut/uut_internal.h"
#include "uut_points.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LoadUutFuzzStation();
    NameUutFuzzPoints("X1:1-32 = 1X1:1-32;\nX2:1-8 = 1X2:1-8;\nКОРПУС = 1X3:1;\nX3:2-8 = 1X3:2-8;");
    char err[256] = "";
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text = text.c_str();
    StopRequested = 0;
    int pos = -1;
    if (data[0] & 1) {
        const int rc = TranslateExCal_C(text.c_str(), 4, &pos, err);
        if (rc < 0 && (pos < 0 || pos > static_cast<int>(text.size()) || d6483->fixtureCaps)) std::abort();
        for (int i = 0; rc == 0 && i < d6483->fixtureCapCount; ++i) {
            const FixtureCapEntry& e = d6483->fixtureCaps[i];
            if (e.channel1 < 0 || e.channel1 >= MaxPoints || e.channel2 < 0 || e.channel2 >= MaxPoints) std::abort();
        }
        MemFree(d6483->fixtureCaps);
        d6483->fixtureCaps = nullptr;
        d6483->fixtureCapCount = 0;
    } else {
        const int rc = TranslateExCal(text.c_str(), 4, &pos, err);
        if (rc < 0 && (pos < 0 || pos > static_cast<int>(text.size()))) std::abort();
        FixtureArrays a;
        a.plus.assign(MaxPoints, 0.0);
        a.minus.assign(MaxPoints, 0.0);
        pos = -1;
        if (ParseFixtureResistances(text.c_str(), a, &pos, err) < 0 && (pos < 0 || pos > static_cast<int>(text.size())))
            std::abort();
    }
    if (std::strlen(err) >= 256) std::abort();
    return 0;
}
