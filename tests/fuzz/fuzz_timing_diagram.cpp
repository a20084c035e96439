// The timing-diagram parser of the command lines as the steps' editors
// check a text (CheckOnly, no hardware), on the small station with its
// command instrument: it ends, a refusal names an offset inside the text,
// and nothing is left running.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "script/Script.h"
#include "steps/StepCommon.h"
#include "uut_station.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LoadUutFuzzStation();
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();
    CheckOnly = 1;
    WithoutHardware = 1;
    StopRequested = 0;
    int offset = -1;
    const int r = StartTimingDiagram(0, nullptr, text.c_str(), &offset);
    if (r != 0 && r != -1) std::abort();
    if (offset < 0 || offset > static_cast<int>(text.size())) std::abort();
    if (BusyParallelTaskCount() != 0) std::abort();
    return 0;
}
