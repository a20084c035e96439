// Zolvex_Setexpr and Zolvex_Evaluate over any text, with plain variables
// and an array bound as the program binds them; then the evaluator behind
// the exports on the same text, its compiled program against the objects'
// own evaluation over several sets of values: the same bits (or both NaN)
// and the same error texts.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "zolvex/Zolvex.h"
#include "zolvex/mathexpression.h"

namespace {

bool SameBits(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// The value or the error text of one evaluation.
template <class Evaluate> std::string Outcome(Evaluate evaluate, double* value)
{
    try {
        *value = evaluate();
        return {};
    } catch (const MATExceptions& e) {
        return e.text();
    }
}

}  // namespace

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

    // Values that move array indices in and out of range, and NaN.
    static const double sets[][6] = {
        {2.5, 1.0, -2.0, 1e300, 0.0, 2.0},
        {0.0, 4.0, 0.5, -1.0, 3.0, 5.0},
        {NAN, -0.0, INFINITY, 2.0, 1.49, -7.0},
    };
    double v[6];
    std::memcpy(v, sets[0], sizeof v);
    MathExpression e;
    e.addVar("X", &v[0]);
    e.addVar("U[4]", &v[1]);
    e.addVar("I", &v[5]);
    try {
        e.setExpression(text.c_str());
    } catch (const MATExceptions&) {
        return 0;
    }
    for (const auto& set : sets) {
        std::memcpy(v, set, sizeof v);
        double compiled = 0, objects = 0;
        const std::string a = Outcome([&] { return e.evaluate(); }, &compiled);
        const std::string b = Outcome([&] { return e.evaluateObjects(); }, &objects);
        if (a != b || (a.empty() && !SameBits(compiled, objects))) __builtin_trap();
    }
    return 0;
}
