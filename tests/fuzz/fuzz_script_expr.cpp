// The interpreter's operand readers and EvalExpression over any text, with a
// scalar, an array and a string variable defined as a program defines them;
// then the text as a message. Readers must stay inside the text and give
// the position back on failure.
#include <cstdint>
#include <cstring>
#include <string>

#include "script/Script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        WithoutHardware = 1;
        ready = true;
    }
    ResetGlobalVars();
    ResetLocalVars();
    SetNumVarValue("$x", 2.5);
    SetStrVarValue("$s", "abc%");
    const char* def = "$$a[3] = {1, 2, 3}";
    char token[128];
    int len = 0;
    ExecCommonStatement(1, &def, token, &len, 0, nullptr);

    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    auto inside = [&](const char* q) {
        if (q < begin || q > end) __builtin_trap();
    };
    int ok = 0;
    double v = 0;
    int32_t iv = 0;
    inside(ParseNumOperand(begin, token, 127, &len, &ok, &v));
    inside(ParseIntOperand(begin, token, 127, &len, &ok, &iv));
    inside(ParseValueOrToken(begin, token, 127, &len, &ok, &v));
    char name[32];
    inside(ExpandNameToken(begin, name, 31, &len));
    char error[256];
    std::memset(error, 0x7F, sizeof error);
    EvalExpression(begin, error);
    if (!std::memchr(error, '\0', sizeof error)) __builtin_trap();
    const char* at = begin;
    ExpandMessageText(0, nullptr, &at, "1");
    inside(at);
    if (std::strlen(SharedTextBuffer) > static_cast<size_t>(SHARED_TEXT_MAX)) __builtin_trap();
    return 0;
}
