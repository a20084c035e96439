// Zolvex_Setexpr and Zolvex_Evaluate over any text, with a plain variable
// and an array bound as the program binds them.
#include <cstdint>
#include <cstring>
#include <string>

#include "zolvex/Zolvex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const double x[1] = {2.5};
    static const double u[4] = {1.0, -2.0, 1e300, 0.0};
    const std::string text(reinterpret_cast<const char*>(data), size);
    ZolvexHandle h = Zolvex_Create();
    if (!h) return 0;
    Zolvex_AddVar(h, "X", x);
    Zolvex_AddVar(h, "U[4]", u);
    char error[ZOLVEX_ERROR_BUFFER_MIN + 16];
    std::memset(error, 0x7F, sizeof error);
    double result = 0;
    if (Zolvex_Setexpr(h, text.c_str(), error) == 1) {
        Zolvex_Evaluate(h, &result, error);
        Zolvex_Evaluate(h, &result, error);  // a second run reads the same program
    }
    // Error texts arrive cut and terminated within the minimum buffer.
    if (std::memchr(error, '\0', ZOLVEX_ERROR_BUFFER_MIN) == nullptr &&
        error[0] != 0x7F)
        __builtin_trap();
    Zolvex_Close(h);
    return 0;
}
