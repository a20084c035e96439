// The operators and functions every evaluator starts with, and the function
// object of a bound array.
#pragma once

#include "zolvex/mathexpression.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Precedence of a function call on the operator stack: above every operator.
constexpr int kFunctionPrecedence = 11;

// A double as a signed 32-bit integer, truncated toward zero; out of range
// (and NaN) gives -2147483648, the processor's "integer indefinite".
std::int32_t ToInt32(double x);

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

private:
    std::string name_;
    std::string usage_; // the name followed by "[idx]"
    std::string fault_; // the index error of the evaluation now running
    std::int32_t count_;
    const double *first_;
};
