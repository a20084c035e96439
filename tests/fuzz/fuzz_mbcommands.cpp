// The message-based command step's interpreter over any text, as the
// editor's check runs it: it must end, stay inside the text and report its
// fault inside it.
#include <cstdint>
#include <string>

#include "script/Script.h"
#include "steps/StepCommon.h"
#include "steps/StepsInternal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ResetGlobalVars();
    const std::string text(reinterpret_cast<const char*>(data), size);
    int offset = 0;
    const int result = CheckMBCommandsText(text.c_str(), &offset);
    if (result < 0 && (offset < 0 || offset > static_cast<int>(text.size()))) __builtin_trap();
    return 0;
}
