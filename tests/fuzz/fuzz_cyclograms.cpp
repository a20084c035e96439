// The cyclogram step's language over any text, as the editor's check reads
// it: it must end, stay inside the text and report its fault inside it.
#include <cstdint>
#include <string>

#include "script/Script.h"
#include "steps/Kusta104Seq.h"
#include "steps/StepCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ResetGlobalVars();
    WithoutHardware = 1;
    const std::string text(reinterpret_cast<const char*>(data), size);
    int offset = 0;
    const int result = ParseCyclograms(text.c_str(), &offset, 0);
    if (result < 0 && (offset < 0 || offset > static_cast<int>(text.size()))) __builtin_trap();
    return 0;
}
