/*
 * Implements the expression language's operators, named functions and array access as small
 * evaluator objects that pop their operands from the stack handed to them and return the result.
 * The arithmetic itself lives in ops::, while the classes add the symbol or name, the precedence
 * and the text quoted in messages. Two fill functions put the binary operators and the named
 * functions into the caller's tables; negation and arrays are created separately. An evaluator can
 * also be turned into an OpCode by its class and from there into an operand count, so a class, its
 * code and its arity have to agree. Only the array evaluator changes after construction: it
 * remembers its last index fault.
 */
#include "zolvex/MathExpressionDefOps.h"

#include <typeinfo>

namespace {

class BinaryOperator : public IMathOperator {
public:
    // The symbol must hold at least one character, since both symbol[0] and symbol[1] are read.
    // For a one-character symbol the second is the terminating zero, so "+" gives 43, while ">="
    // gives 62 + 256 * 61 = 15678. The casts keep a byte above 127 from counting as negative.
    BinaryOperator(const char *symbol, int precedence, const char *usage)
        : usage_(usage), precedence_(precedence),
          symbolCode_(static_cast<unsigned char>(symbol[0]) +
                      256 * static_cast<unsigned char>(symbol[1]))
    {
    }
    std::string_view usage() const override { return usage_; }
    int precedence() const override { return precedence_; }
    int symbolCode() const override { return symbolCode_; }

protected:
    // The right operand lies on top.
    template <double (*Apply)(double, double)> static double Binary(IMathExprStack &stack)
    {
        // Two separate statements fix the order of the pops; as arguments of one call they could
        // run in either order, and 10 - 4 might become 4 - 10.
        const double r = stack.pop();
        const double l = stack.pop();
        return Apply(l, r);
    }

private:
    // Only the pointer is kept, so the text must outlive the operator; the string literals passed
    // below do.
    const char *usage_;
    int precedence_;
    int symbolCode_;
};

// One operator class per symbol, each computing what ops:: says.
#define ZOLVEX_OPERATOR(Class, symbol, precedence, usage, apply)                                   \
    class Class final : public BinaryOperator {                                                    \
    public:                                                                                        \
        Class() : BinaryOperator(symbol, precedence, usage) {}                                     \
        double evaluate(IMathExprStack &stack) override { return Binary<apply>(stack); }           \
    };

// A larger precedence binds tighter: in 1 << 2 + 1 the sum (8) goes before the shift (7), giving 1
// << 3 = 8. The doubled && and || work on bits and bind tighter than the single, logical & and |,
// so 1 || 2 & 0 is (1 || 2) & 0 = 0.
ZOLVEX_OPERATOR(AddOp, "+", 8, "val1 + val2", ops::Add)
ZOLVEX_OPERATOR(MinusOp, "-", 8, "val1 - val2", ops::Sub)
ZOLVEX_OPERATOR(MultOp, "*", 9, "val1 * val2", ops::Mul)
ZOLVEX_OPERATOR(DivOp, "/", 9, "val1 / val2", ops::Div)
ZOLVEX_OPERATOR(ExpOp, "^", 10, "val1 ^ val2", ops::Pow)
ZOLVEX_OPERATOR(G_Op, ">", 6, "val1 > val2", ops::Gt)
ZOLVEX_OPERATOR(GE_Op, ">=", 6, "val1 >= val2", ops::Ge)
ZOLVEX_OPERATOR(L_Op, "<", 6, "val1 < val2", ops::Lt)
ZOLVEX_OPERATOR(LE_Op, "<=", 6, "val1 <= val2", ops::Le)
ZOLVEX_OPERATOR(EQ_Op, "==", 5, "val1 == val2", ops::Eq)
ZOLVEX_OPERATOR(NEQ_Op, "!=", 5, "val1 != val2", ops::Ne)
ZOLVEX_OPERATOR(LShiftOp, "<<", 7, "val1 << val2", ops::Shl)
ZOLVEX_OPERATOR(RShiftOp, ">>", 7, "val1 >> val2", ops::Shr)
ZOLVEX_OPERATOR(AND_Op, "&&", 4, "val1 && val2", ops::BitAnd)
ZOLVEX_OPERATOR(OR_Op, "||", 2, "val1 || val2", ops::BitOr)
ZOLVEX_OPERATOR(L_AND_Op, "&", 1, "val1 & val2", ops::LogAnd)
ZOLVEX_OPERATOR(L_OR_Op, "|", 0, "val1 | val2", ops::LogOr)

#undef ZOLVEX_OPERATOR

// The minus at the start, after an operator, an opening bracket or a comma.
// It binds as tightly as * and / and looser than ^, so -X^2 is -(X^2) and
// 2^-X*3 is (2^-X)*3. In messages it is quoted as the minus sign.
class NegOp final : public IMathOperator {
public:
    std::string_view usage() const override { return "val1 - val2"; }
    int precedence() const override { return 9; }
    // The same code as the binary minus has, so the symbol code alone can't tell the two apart.
    int symbolCode() const override { return '-'; }
    // Takes one operand where the binary minus takes two; Arity has a case of its own for it.
    double evaluate(IMathExprStack &stack) override { return ops::Neg(stack.pop()); }
};

class NamedFunction : public IMathFunction {
public:
    NamedFunction(const char *name, const char *usage) : name_(name), usage_(usage) {}
    std::string_view name() const override { return name_; }
    std::string_view usage() const override { return usage_; }

private:
    // Both pointers are kept without copying, so they too need text that lives as long as the
    // function.
    const char *name_;
    const char *usage_;
};

#define ZOLVEX_FUNCTION1(Class, name, usage, apply)                                                \
    class Class final : public NamedFunction {                                                     \
    public:                                                                                        \
        Class() : NamedFunction(name, usage) {}                                                    \
        double evaluate(IMathExprStack &stack) override { return apply(stack.pop()); }             \
    };
// v2 lies on top.
#define ZOLVEX_FUNCTION2(Class, name, usage, apply)                                                \
    class Class final : public NamedFunction {                                                     \
    public:                                                                                        \
        Class() : NamedFunction(name, usage) {}                                                    \
        double evaluate(IMathExprStack &stack) override                                            \
        {                                                                                          \
            const double v2 = stack.pop();                                                         \
            const double v1 = stack.pop();                                                         \
            return apply(v1, v2);                                                                  \
        }                                                                                          \
    };

// Names are given in Latin capitals; an expression may still write sqrt or use Cyrillic
// look-alikes, as names are folded.
ZOLVEX_FUNCTION1(IntFct, "INT", "IntegerPartOf(val)", ops::Int)
ZOLVEX_FUNCTION1(RoundFct, "ROUND", "RoundReal(val)", ops::Round)
ZOLVEX_FUNCTION1(SinFct, "SIN", "sin(x)", ops::Sin)
ZOLVEX_FUNCTION1(CosFct, "COS", "cos(x)", ops::Cos)
ZOLVEX_FUNCTION1(TanFct, "TAN", "tan(x)", ops::Tan)
ZOLVEX_FUNCTION1(SqrtFct, "SQRT", "sqrt(x)", ops::Sqrt)
ZOLVEX_FUNCTION2(MinFct, "MIN", "min(v1,v2)", ops::Min)
ZOLVEX_FUNCTION2(MaxFct, "MAX", "max(v1,v2)", ops::Max)
ZOLVEX_FUNCTION1(AbsFct, "ABS", "abs(val)", ops::Abs)

#undef ZOLVEX_FUNCTION1
#undef ZOLVEX_FUNCTION2

} // namespace

// Matches the exact class, not a base: an evaluator of a class without a row, even one derived
// from a listed class, yields None. The operator and function classes are local to this file, so
// the table has to be here, and a new class needs its own row.
OpCode BuiltinCode(const IMathExprEvaluator &evaluator)
{
    static const struct {
        const std::type_info &type;
        OpCode code;
    } kCodes[] = {
        {typeid(AddOp), OpCode::Add},        {typeid(MinusOp), OpCode::Sub},
        {typeid(MultOp), OpCode::Mul},       {typeid(DivOp), OpCode::Div},
        {typeid(ExpOp), OpCode::Pow},        {typeid(G_Op), OpCode::Gt},
        {typeid(GE_Op), OpCode::Ge},         {typeid(L_Op), OpCode::Lt},
        {typeid(LE_Op), OpCode::Le},         {typeid(EQ_Op), OpCode::Eq},
        {typeid(NEQ_Op), OpCode::Ne},        {typeid(LShiftOp), OpCode::Shl},
        {typeid(RShiftOp), OpCode::Shr},     {typeid(AND_Op), OpCode::BitAnd},
        {typeid(OR_Op), OpCode::BitOr},      {typeid(L_AND_Op), OpCode::LogAnd},
        {typeid(L_OR_Op), OpCode::LogOr},    {typeid(NegOp), OpCode::Neg},
        {typeid(IntFct), OpCode::Int},       {typeid(RoundFct), OpCode::Round},
        {typeid(SinFct), OpCode::Sin},       {typeid(CosFct), OpCode::Cos},
        {typeid(TanFct), OpCode::Tan},       {typeid(SqrtFct), OpCode::Sqrt},
        {typeid(AbsFct), OpCode::Abs},       {typeid(MinFct), OpCode::Min},
        {typeid(MaxFct), OpCode::Max},       {typeid(ArrayFct), OpCode::Array},
        {typeid(MathExpression::VariableEvaluator), OpCode::Variable},
        {typeid(MathExpression::LinearEvaluator), OpCode::Linear},
    };
    // Through a reference to a polymorphic class, typeid gives the type of the actual object, not
    // IMathExprEvaluator.
    const std::type_info &type = typeid(evaluator);
    for (const auto &c : kCodes) {
        if (c.type == type)
            return c.code;
    }
    return OpCode::None;
}

// The count must equal the number of pops in the matching evaluate().
int Arity(OpCode code)
{
    switch (code) {
    case OpCode::Variable:
    case OpCode::Linear:
    case OpCode::None:
        return 0;
    case OpCode::Neg:
    case OpCode::Int:
    case OpCode::Round:
    case OpCode::Sin:
    case OpCode::Cos:
    case OpCode::Tan:
    case OpCode::Sqrt:
    case OpCode::Abs:
    // The one operand is the index; the elements are reached through the evaluator's own pointer.
    case OpCode::Array:
        return 1;
    // Covers the binary operators, MIN and MAX. A new code with another operand count needs a case
    // above, or it will be taken for two.
    default:
        return 2;
    }
}

// Appends to the table and leaves existing entries alone. Negation is not among them, because its
// symbol code would collide with that of MinusOp.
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

// Arrays are absent here, since each one needs a name, a size and storage of its own.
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

// Gives the caller a fresh negation object without exposing its class, which is local to this
// file.
std::unique_ptr<IMathOperator> MakeNegation() { return std::make_unique<NegOp>(); }

// The usage text is built from the member name_, as the parameter has been moved from by then;
// name_ must therefore stay declared before usage_. The elements are not copied, so the caller's
// array has to hold count values and outlive this object.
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
    // Cleared before anything can fail, so an old index fault isn't quoted for a later, unrelated
    // error.
    fault_.clear();
    // The index is zero-based here though expressions count from 1: with three elements, A[2.6]
    // goes to the third, index 2, while A[0.5] gives -1 and A[4] gives 3, both refused below.
    const std::int64_t index = ops::ElementIndex(stack.pop());
    if (index < 0 || index >= count_) {
        // Stored before the throw, so that usage() already returns this text when the exception is
        // handled.
        fault_ = name_ + ": индекс массива первышает допустимый";
        throw MATExceptions(fault_);
    }
    return first_[index];
}
