#include "zolvex/MathExpressionDefOps.h"

#include <cmath>
#include <limits>

std::int32_t ToInt32(double x)
{
    if (x > -2147483649.0 && x < 2147483648.0)
        return static_cast<std::int32_t>(x);
    return std::numeric_limits<std::int32_t>::min();
}

namespace {

class BinaryOperator : public IMathOperator {
public:
    BinaryOperator(const char *symbol, int precedence, const char *usage)
        : usage_(usage), precedence_(precedence),
          symbolCode_(static_cast<unsigned char>(symbol[0]) +
                      256 * static_cast<unsigned char>(symbol[1]))
    {
    }
    std::string_view usage() const override { return usage_; }
    int precedence() const override { return precedence_; }
    int symbolCode() const override { return symbolCode_; }
    double evaluate(IMathExprStack &stack) override
    {
        const double r = stack.pop(); // the right operand lies on top
        const double l = stack.pop();
        return apply(l, r);
    }

protected:
    virtual double apply(double l, double r) const = 0;

private:
    const char *usage_;
    int precedence_;
    int symbolCode_;
};

double Truth(bool b) { return b ? 1.0 : 0.0; }

// The tolerance lies far below the rounding error of doubles, so in effect
// equality is exact (0.1+0.2 == 0.3 is 0).
bool NearlyEqual(double l, double r) { return std::fabs(r - l) < 1e-19; }

class AddOp final : public BinaryOperator {
public:
    AddOp() : BinaryOperator("+", 8, "val1 + val2") {}
    double apply(double l, double r) const override { return l + r; }
};

class MinusOp final : public BinaryOperator {
public:
    MinusOp() : BinaryOperator("-", 8, "val1 - val2") {}
    double apply(double l, double r) const override { return l - r; }
};

class MultOp final : public BinaryOperator {
public:
    MultOp() : BinaryOperator("*", 9, "val1 * val2") {}
    double apply(double l, double r) const override { return l * r; }
};

// No check for zero: 1/0 is infinity.
class DivOp final : public BinaryOperator {
public:
    DivOp() : BinaryOperator("/", 9, "val1 / val2") {}
    double apply(double l, double r) const override { return l / r; }
};

class ExpOp final : public BinaryOperator {
public:
    ExpOp() : BinaryOperator("^", 10, "val1 ^ val2") {}
    double apply(double l, double r) const override { return std::pow(l, r); }
};

class G_Op final : public BinaryOperator {
public:
    G_Op() : BinaryOperator(">", 6, "val1 > val2") {}
    double apply(double l, double r) const override { return Truth(l > r); }
};

class GE_Op final : public BinaryOperator {
public:
    GE_Op() : BinaryOperator(">=", 6, "val1 >= val2") {}
    double apply(double l, double r) const override { return Truth(l >= r); }
};

class L_Op final : public BinaryOperator {
public:
    L_Op() : BinaryOperator("<", 6, "val1 < val2") {}
    double apply(double l, double r) const override { return Truth(l < r); }
};

class LE_Op final : public BinaryOperator {
public:
    LE_Op() : BinaryOperator("<=", 6, "val1 <= val2") {}
    double apply(double l, double r) const override { return Truth(l <= r); }
};

class EQ_Op final : public BinaryOperator {
public:
    EQ_Op() : BinaryOperator("==", 5, "val1 == val2") {}
    double apply(double l, double r) const override { return Truth(NearlyEqual(l, r)); }
};

class NEQ_Op final : public BinaryOperator {
public:
    NEQ_Op() : BinaryOperator("!=", 5, "val1 != val2") {}
    double apply(double l, double r) const override { return Truth(!NearlyEqual(l, r)); }
};

class LShiftOp final : public BinaryOperator {
public:
    LShiftOp() : BinaryOperator("<<", 7, "val1 << val2") {}
    double apply(double l, double r) const override
    {
        const auto bits = static_cast<std::uint32_t>(ToInt32(l)) << (ToInt32(r) & 31);
        return static_cast<std::int32_t>(bits);
    }
};

class RShiftOp final : public BinaryOperator {
public:
    RShiftOp() : BinaryOperator(">>", 7, "val1 >> val2") {}
    double apply(double l, double r) const override { return ToInt32(l) >> (ToInt32(r) & 31); }
};

// In this language the doubled symbols are the bitwise operators and the
// single ones the logical operators.
class AND_Op final : public BinaryOperator {
public:
    AND_Op() : BinaryOperator("&&", 4, "val1 && val2") {}
    double apply(double l, double r) const override { return ToInt32(l) & ToInt32(r); }
};

class OR_Op final : public BinaryOperator {
public:
    OR_Op() : BinaryOperator("||", 2, "val1 || val2") {}
    double apply(double l, double r) const override { return ToInt32(l) | ToInt32(r); }
};

class L_AND_Op final : public BinaryOperator {
public:
    L_AND_Op() : BinaryOperator("&", 1, "val1 & val2") {}
    double apply(double l, double r) const override
    {
        return Truth(ToInt32(l) != 0 && ToInt32(r) != 0);
    }
};

class L_OR_Op final : public BinaryOperator {
public:
    L_OR_Op() : BinaryOperator("|", 0, "val1 | val2") {}
    double apply(double l, double r) const override
    {
        return Truth(ToInt32(l) != 0 || ToInt32(r) != 0);
    }
};

// The minus at the start, after an operator, an opening bracket or a comma.
// It binds as tightly as * and / and looser than ^, so -X^2 is -(X^2) and
// 2^-X*3 is (2^-X)*3. In messages it is quoted as the minus sign.
class NegOp final : public IMathOperator {
public:
    std::string_view usage() const override { return "val1 - val2"; }
    int precedence() const override { return 9; }
    int symbolCode() const override { return '-'; }
    double evaluate(IMathExprStack &stack) override { return -stack.pop(); }
};

class NamedFunction : public IMathFunction {
public:
    NamedFunction(const char *name, const char *usage) : name_(name), usage_(usage) {}
    std::string_view name() const override { return name_; }
    std::string_view usage() const override { return usage_; }

private:
    const char *name_;
    const char *usage_;
};

class UnaryFunction : public NamedFunction {
public:
    using NamedFunction::NamedFunction;
    double evaluate(IMathExprStack &stack) override { return apply(stack.pop()); }

protected:
    virtual double apply(double x) const = 0;
};

class IntFct final : public UnaryFunction {
public:
    IntFct() : UnaryFunction("INT", "IntegerPartOf(val)") {}
    double apply(double x) const override { return ToInt32(x); }
};

// Half away from zero: ROUND(2.5) is 3 and ROUND(-2.5) is -3.
class RoundFct final : public UnaryFunction {
public:
    RoundFct() : UnaryFunction("ROUND", "RoundReal(val)") {}
    double apply(double x) const override { return ToInt32(std::round(x)); }
};

class SinFct final : public UnaryFunction {
public:
    SinFct() : UnaryFunction("SIN", "sin(x)") {}
    double apply(double x) const override { return std::sin(x); }
};

class CosFct final : public UnaryFunction {
public:
    CosFct() : UnaryFunction("COS", "cos(x)") {}
    double apply(double x) const override { return std::cos(x); }
};

class TanFct final : public UnaryFunction {
public:
    TanFct() : UnaryFunction("TAN", "tan(x)") {}
    double apply(double x) const override { return std::tan(x); }
};

// A negative radicand gives 0 rather than an error.
class SqrtFct final : public UnaryFunction {
public:
    SqrtFct() : UnaryFunction("SQRT", "sqrt(x)") {}
    double apply(double x) const override { return x < 0 ? 0.0 : std::sqrt(x); }
};

class AbsFct final : public UnaryFunction {
public:
    AbsFct() : UnaryFunction("ABS", "abs(val)") {}
    double apply(double x) const override { return std::fabs(x); }
};

class MinFct final : public NamedFunction {
public:
    MinFct() : NamedFunction("MIN", "min(v1,v2)") {}
    double evaluate(IMathExprStack &stack) override
    {
        const double v2 = stack.pop();
        const double v1 = stack.pop();
        return v2 < v1 ? v2 : v1;
    }
};

class MaxFct final : public NamedFunction {
public:
    MaxFct() : NamedFunction("MAX", "max(v1,v2)") {}
    double evaluate(IMathExprStack &stack) override
    {
        const double v2 = stack.pop();
        const double v1 = stack.pop();
        return v2 > v1 ? v2 : v1;
    }
};

} // namespace

void AddDefaultOperators(std::vector<std::unique_ptr<IMathOperator>> &table)
{
    table.push_back(std::make_unique<AddOp>());
    table.push_back(std::make_unique<MinusOp>());
    table.push_back(std::make_unique<MultOp>());
    table.push_back(std::make_unique<DivOp>());
    table.push_back(std::make_unique<ExpOp>());
    table.push_back(std::make_unique<G_Op>());
    table.push_back(std::make_unique<GE_Op>());
    table.push_back(std::make_unique<L_Op>());
    table.push_back(std::make_unique<LE_Op>());
    table.push_back(std::make_unique<EQ_Op>());
    table.push_back(std::make_unique<NEQ_Op>());
    table.push_back(std::make_unique<LShiftOp>());
    table.push_back(std::make_unique<RShiftOp>());
    table.push_back(std::make_unique<AND_Op>());
    table.push_back(std::make_unique<OR_Op>());
    table.push_back(std::make_unique<L_AND_Op>());
    table.push_back(std::make_unique<L_OR_Op>());
}

void AddDefaultFunctions(std::vector<std::unique_ptr<IMathFunction>> &table)
{
    table.push_back(std::make_unique<IntFct>());
    table.push_back(std::make_unique<RoundFct>());
    table.push_back(std::make_unique<SinFct>());
    table.push_back(std::make_unique<CosFct>());
    table.push_back(std::make_unique<TanFct>());
    table.push_back(std::make_unique<SqrtFct>());
    table.push_back(std::make_unique<MinFct>());
    table.push_back(std::make_unique<MaxFct>());
    table.push_back(std::make_unique<AbsFct>());
}

std::unique_ptr<IMathOperator> MakeNegation() { return std::make_unique<NegOp>(); }

ArrayFct::ArrayFct(std::string name, std::int32_t count, const double *first)
    : name_(std::move(name)), usage_(name_ + "[idx]"), count_(count), first_(first)
{
}

// While an index is out of range the array is quoted by its index error,
// so a message about the failed call names the real fault; the next
// evaluation quotes it by its usage again.
std::string_view ArrayFct::usage() const { return fault_.empty() ? usage_ : fault_; }

double ArrayFct::evaluate(IMathExprStack &stack)
{
    fault_.clear();
    const double i = stack.pop();
    // 1-based; a computed index goes to the nearest element, a half down.
    const std::int64_t index = std::int64_t{ToInt32(i + 0.49)} - 1;
    if (index < 0 || index >= count_) {
        fault_ = name_ + ": индекс массива первышает допустимый";
        throw MATExceptions(fault_);
    }
    return first_[index];
}
