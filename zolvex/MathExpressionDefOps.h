// The operators and functions every evaluator starts with, and the function
// object of a bound array.
#pragma once

#include "zolvex/mathexpression.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Precedence of a function call on the operator stack: above every operator.
constexpr int kFunctionPrecedence = 11;

// A double as a signed 32-bit integer, truncated toward zero; out of range
// (and NaN) gives -2147483648, the processor's "integer indefinite".
inline std::int32_t ToInt32(double x)
{
    if (x > -2147483649.0 && x < 2147483648.0)
        return static_cast<std::int32_t>(x);
    return INT32_MIN;
}

// What each built-in operator and function computes, shared by its object
// and by the compiled program, so that both give the same bits.
namespace ops {

inline double Truth(bool b) { return b ? 1.0 : 0.0; }
// The tolerance lies far below the rounding error of doubles, so in effect
// equality is exact (0.1+0.2 == 0.3 is 0).
inline bool NearlyEqual(double l, double r) { return std::fabs(r - l) < 1e-19; }

inline double Add(double l, double r) { return l + r; }
inline double Sub(double l, double r) { return l - r; }
inline double Mul(double l, double r) { return l * r; }
inline double Div(double l, double r) { return l / r; } // no check for zero: 1/0 is infinity

// Small powers by multiplication, each the correctly rounded power down to
// 2^-1000 (pow itself misrounds about one case in a thousand): the rounding
// error of x*x, found exactly by a fused multiply-add, is carried into the
// last product. Where that error term overflows, so does the power, and the
// plain product is the infinity (or NaN) it should be.
inline double Square(double x) { return x * x; }
inline double Cube(double x)
{
    const double s = x * x, t = std::fma(x, x, -s) * x;
    if (!std::isfinite(s) || !std::isfinite(t))
        return s * x;
    return std::fma(s, x, t);
}
inline double Fourth(double x)
{
    const double s = x * x, t = 2.0 * s * std::fma(x, x, -s);
    if (!std::isfinite(s) || !std::isfinite(t))
        return s * s;
    return std::fma(s, s, t);
}
// x^0.5 as pow gives it: +0 for -0 and +infinity for -infinity.
inline double Root(double x) { return x == -INFINITY ? INFINITY : std::sqrt(x) + 0.0; }
inline double Recip(double x) { return 1.0 / x; }
inline double Pow(double l, double r)
{
    if (r == 2.0)
        return Square(l);
    if (r == 3.0)
        return Cube(l);
    if (r == 4.0)
        return Fourth(l);
    if (r == 0.5)
        return Root(l);
    if (r == -1.0)
        return Recip(l);
    return std::pow(l, r);
}
inline double Gt(double l, double r) { return Truth(l > r); }
inline double Ge(double l, double r) { return Truth(l >= r); }
inline double Lt(double l, double r) { return Truth(l < r); }
inline double Le(double l, double r) { return Truth(l <= r); }
inline double Eq(double l, double r) { return Truth(NearlyEqual(l, r)); }
inline double Ne(double l, double r) { return Truth(!NearlyEqual(l, r)); }
inline double Shl(double l, double r)
{
    const auto bits = static_cast<std::uint32_t>(ToInt32(l)) << (ToInt32(r) & 31);
    return static_cast<std::int32_t>(bits);
}
inline double Shr(double l, double r) { return ToInt32(l) >> (ToInt32(r) & 31); }
// In this language the doubled symbols are the bitwise operators and the
// single ones the logical operators.
inline double BitAnd(double l, double r) { return ToInt32(l) & ToInt32(r); }
inline double BitOr(double l, double r) { return ToInt32(l) | ToInt32(r); }
inline double LogAnd(double l, double r) { return Truth(ToInt32(l) != 0 && ToInt32(r) != 0); }
inline double LogOr(double l, double r) { return Truth(ToInt32(l) != 0 || ToInt32(r) != 0); }

inline double Neg(double x) { return -x; }
inline double Int(double x) { return ToInt32(x); }
// Half away from zero: ROUND(2.5) is 3 and ROUND(-2.5) is -3.
inline double Round(double x) { return ToInt32(std::round(x)); }
inline double Sin(double x) { return std::sin(x); }
inline double Cos(double x) { return std::cos(x); }
inline double Tan(double x) { return std::tan(x); }
// A negative radicand gives 0 rather than an error.
inline double Sqrt(double x) { return x < 0 ? 0.0 : std::sqrt(x); }
inline double Abs(double x) { return std::fabs(x); }
inline double Min(double v1, double v2) { return v2 < v1 ? v2 : v1; }
inline double Max(double v1, double v2) { return v2 > v1 ? v2 : v1; }

// The element index of a 1-based array index: a computed index goes to the
// nearest element, a half down.
inline std::int64_t ElementIndex(double i) { return std::int64_t{ToInt32(i + 0.49)} - 1; }

} // namespace ops

// The built-in objects by what they compute; the compiled program holds
// these codes instead of the objects.
enum class OpCode : std::uint8_t {
    Add, Sub, Mul, Div, Pow, Gt, Ge, Lt, Le, Eq, Ne, Shl, Shr, BitAnd, BitOr, LogAnd, LogOr,
    Neg, Int, Round, Sin, Cos, Tan, Sqrt, Abs, Min, Max, Array,
    Variable,
    Linear, // a variable with numbers, folded by the parse
    None, // not one of ours: a caller's own object
};

// The code of a built-in object; OpCode::None for any other object.
OpCode BuiltinCode(const IMathExprEvaluator &evaluator);
// How many operands a built-in object pops.
int Arity(OpCode code);

// The 17 operators in registration order, which is also the search order.
void AddDefaultOperators(std::vector<std::unique_ptr<IMathOperator>> &table);
// The 9 built-in functions in registration order.
void AddDefaultFunctions(std::vector<std::unique_ptr<IMathFunction>> &table);
// The minus that the parser found without a left operand.
std::unique_ptr<IMathOperator> MakeNegation();

// An array bound to caller memory, called with a 1-based index.
class ArrayFct final : public IMathFunction {
public:
    static constexpr std::size_t kMaxName = 63;

    ArrayFct(std::string name, std::int32_t count, const double *first);
    std::string_view name() const override { return name_; }
    std::string_view usage() const override;
    double evaluate(IMathExprStack &stack) override;

    std::int32_t count() const { return count_; }
    const double *first() const { return first_; }

private:
    std::string name_;
    std::string usage_; // the name followed by "[idx]"
    std::string fault_; // the index error of the evaluation now running
    std::int32_t count_;
    const double *first_;
};
