// The measurement-program executor checking a text without hardware, as
// the step's editor does, on a small station whose points carry the
// contact names the connection description gives them. Whatever the text,
// the check ends with an offset inside the text, leaves no bus list or
// procedure level behind, and touches no instrument.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/common.h"
#include "script/Script.h"
#include "steps/StepCommon.h"
#include "steps_uut/StepsUut.h"
#include "uut_points.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LoadUutFuzzStation();
    NameUutFuzzPoints("X1:1-32 = 1X1:1-32;\nX2:1-8 = 1X2:1-8;\nКОРПУС = 1X3:1;");
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();
    CheckOnly = 1;
    WithoutHardware = 1;
    StopRequested = 0;
    int offset = -1;
    const int r = RunMeasProgram(1, text.c_str(), nullptr, nullptr, 0, &offset);
    if (offset < 0 || offset > static_cast<int>(text.size())) std::abort();
    if (ProcNestingDepth != 0) std::abort();
    if (r < -1) std::abort();
    GotoLabel[0] = '\0';
    return 0;
}
