#include "zolvex/mathexpression.h"

#include "zolvex/MathExpressionDefOps.h"
#include "zolvex/Zolvex.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

// ---------------------------------------------------------------------------
// Text folding over Windows-1251 bytes.

namespace {

constexpr char kCyrillicLookAlikes[] = "АВЕКМНОРСТУХавекмнорстух";
constexpr char kLatinLookAlikes[] = "ABEKMHOPCTYXABEKMHOPCTYX";
static_assert(sizeof kCyrillicLookAlikes == sizeof kLatinLookAlikes,
              "the library is compiled with -fexec-charset=CP1251");

constexpr unsigned char kCyrSmallA = 0xE0; // а; а..я follow А..Я by 0x20
constexpr unsigned char kCyrSmallYo = 0xB8;
constexpr unsigned char kCyrCapitalYo = 0xA8;
constexpr unsigned char kNumeroSign = 0xB9;

constexpr std::array<unsigned char, 256> MakeFoldTable()
{
    std::array<unsigned char, 256> t{};
    for (int b = 0; b < 256; ++b) {
        t[b] = static_cast<unsigned char>(b);
    }
    t['\t'] = ' ';
    for (int b = 'a'; b <= 'z'; ++b) {
        t[b] = static_cast<unsigned char>(b - 'a' + 'A');
    }
    t[kCyrSmallYo] = kCyrCapitalYo;
    t[kNumeroSign] = '#';
    for (int b = kCyrSmallA; b <= 0xFF; ++b) {
        t[b] = static_cast<unsigned char>(b - 0x20);
    }
    for (std::size_t i = 0; i + 1 < sizeof kCyrillicLookAlikes; ++i) {
        t[static_cast<unsigned char>(kCyrillicLookAlikes[i])] =
            static_cast<unsigned char>(kLatinLookAlikes[i]);
    }
    return t;
}

constexpr std::array<unsigned char, 256> kFold = MakeFoldTable();

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Numbers are read the same whatever locale the host program has set; out of
// range they become infinity or 0, as in the standard conversion.
double ToDouble(std::string_view number)
{
    double value = 0.0;
    const char *first = number.data();
    if (std::from_chars(first, first + number.size(), value).ec != std::errc::result_out_of_range)
        return value;

    // Overflow or underflow: the decimal exponent of the first significant
    // digit tells which.
    const bool negative = number.front() == '-';
    if (negative)
        number.remove_prefix(1);
    const std::size_t e = number.find('E');
    long exponent = 0;
    if (e != std::string_view::npos)
        exponent = std::strtol(std::string(number.substr(e + 1)).c_str(), nullptr, 10);
    // strtol saturates a long exponent; keep it far from the ends of long so
    // that adding the digits' offset cannot wrap it round to the other sign.
    constexpr long kExponentCap = std::numeric_limits<long>::max() / 4;
    exponent = std::clamp(exponent, -kExponentCap, kExponentCap);
    const std::string_view mantissa = number.substr(0, e);
    const long lead = static_cast<long>(mantissa.find_first_of("123456789"));
    const long point = static_cast<long>(std::min(mantissa.find('.'), mantissa.size()));
    exponent += lead < point ? point - lead - 1 : point - lead;
    const double magnitude = exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

} // namespace

std::string FoldText(std::string_view text)
{
    std::string folded(text);
    for (char &c : folded) {
        c = static_cast<char>(kFold[static_cast<unsigned char>(c)]);
    }
    return folded;
}

// ---------------------------------------------------------------------------
// Errors.

MATExceptions::MATExceptions(std::string message, std::source_location where)
{
    records_.push_back({std::move(message), where.line(), where.column(), where.file_name(),
                        where.function_name()});
}

std::string MATExceptions::text() const
{
    std::string text;
    for (const Record &r : records_) {
        text += r.message;
        text += "> ";
    }
    return text;
}

// ---------------------------------------------------------------------------
// The evaluator.

// An entry of the operator stack: an operator or function with the
// precedence it was pushed with, or a bracket mark.
struct MathExpression::Pending {
    IMathExprEvaluator *evaluator; // none for a bracket mark
    int precedence;
};

MathExpression::MathExpression() : negation_(MakeNegation())
{
    AddDefaultOperators(operators_);
    for (const auto &op : operators_)
        symbolCodes_.push_back(op->symbolCode());
    AddDefaultFunctions(functions_);
}

MathExpression::~MathExpression() = default;

int MathExpression::addVar(const char *name, const double *values)
{
    if (name == nullptr || values == nullptr || IsDigit(name[0]))
        return 0;
    const std::string folded = FoldText(name);
    const std::size_t open = folded.find('[');
    const bool isArray = open != std::string::npos && folded.find(']', open + 1) != std::string::npos;
    std::string bare = isArray ? folded.substr(0, open) : folded;
    if (findVariable(bare) != nullptr)
        return 0;

    std::int32_t count = 1;
    if (isArray) {
        if (bare.size() > ArrayFct::kMaxName)
            return 0;
        const long n = std::strtol(folded.c_str() + open + 1, nullptr, 10);
        count = static_cast<std::int32_t>(std::clamp<long>(n, INT32_MIN, INT32_MAX));
        functions_.push_back(std::make_unique<ArrayFct>(bare, count, values));
    }
    // The bare name of an array reads its first element.
    variables_.push_back({std::move(bare), count, std::make_unique<VariableEvaluator>(values)});
    return 1;
}

void MathExpression::addOperator(std::unique_ptr<IMathOperator> op)
{
    if (op == nullptr)
        return;
    callerObjectList_.push_back(op.get());
    symbolCodes_.push_back(op->symbolCode());
    operators_.push_back(std::move(op));
}

void MathExpression::addFunction(std::unique_ptr<IMathFunction> function)
{
    if (function == nullptr)
        return;
    callerObjectList_.push_back(function.get());
    functions_.push_back(std::move(function));
}

void MathExpression::setExpression(const char *text)
{
    parsed_ = 0;
    compiled_ = false;
    result_ = nullptr;
    linear_ = nullptr;
    quick_ = {};
    code_.clear();
    text_ = text != nullptr ? text : "";
    try {
        parse(FoldText(text_));
        if (!callerObjects_ && !program_.empty())
            compile();
    } catch (...) {
        program_.clear();
        compiled_ = false;
        result_ = nullptr;
        linear_ = nullptr;
        code_.clear();
        throw;
    }
    parsed_ = 1;
    if (result_ != nullptr)
        quick_ = {result_, 1.0, -0.0};
    else if (linear_ != nullptr)
        quick_ = {linear_->x(), linear_->a(), linear_->b()};
}

double MathExpression::evaluate()
{
    if (result_ != nullptr)
        return *result_;
    if (linear_ != nullptr)
        return linear_->value();
    if (compiled_)
        return run();
    return evaluateObjects();
}

double MathExpression::evaluateObjects()
{
    if (!parsed_ || program_.empty())
        return 0.0;
    return evaluateProgram();
}

// ---------------------------------------------------------------------------
// Lazy evaluation over the postfix program: the last item is evaluated and
// every item takes its operands from the items below it, evaluating each one
// as it is taken. Items left below the top are ignored.
//
// Taken literally that is a recursion as deep as the expression is long (a
// sum of n terms nests n deep). Every built-in object pops a fixed number of
// operands, right one first, so before an item is evaluated its operands are
// made ready in that same order from a stack of frames, without recursion:
// the objects then find every operand evaluated, the same items are
// evaluated in the same order and the same error is met first. Only a
// caller's own object, whose pops nobody can foresee, is evaluated when it
// is taken; how deep those nest is bounded.

namespace {

// Caller's objects evaluated inside one another, at most.
constexpr std::int32_t kMaxNesting = 1000;

// Not a misuse of what was moved last: passed on as it stands.
class NestingError final : public MATExceptions {
public:
    NestingError() : MATExceptions("Выражение вложено слишком глубоко") {}
};

} // namespace

double MathExpression::evaluateProgram()
{
    work_ = program_;
    items_ = &work_;
    const std::int32_t last = static_cast<std::int32_t>(work_.size()) - 1;
    if (work_[last].evaluated) // a number
        return work_[last].value;
    return evaluateItem(last);
}

double MathExpression::evaluateItem(std::int32_t index)
{
    if (nesting_ >= kMaxNesting)
        throw NestingError();
    struct Nested {
        std::int32_t &depth;
        explicit Nested(std::int32_t &d) : depth(d) { ++depth; }
        ~Nested() { --depth; }
    } nested(nesting_);
    if ((*items_)[index].arity > 0)
        readyOperands(index);
    return apply(index);
}

void MathExpression::readyOperands(std::int32_t index)
{
    const std::size_t base = frames_.size();
    frames_.push_back({index, index - 1, (*items_)[index].arity});
    for (;;) {
        Frame &f = frames_.back();
        if (f.wanted > 0 && f.below >= 0) {
            const Item &operand = (*items_)[f.below];
            if (operand.evaluated) {
                f.below = operand.first - 1;
                --f.wanted;
                continue;
            }
            if (operand.arity >= 0) {
                const Frame next{f.below, f.below - 1, operand.arity};
                frames_.push_back(next);
                continue;
            }
            // A caller's own object: evaluated when the item takes it.
        }
        // What the item takes is ready, or missing (its pop fails), or a
        // caller's object: the item itself may run.
        const std::int32_t ready = f.index;
        frames_.pop_back();
        if (frames_.size() == base)
            return;
        try {
            apply(ready);
        } catch (...) {
            frames_.resize(base);
            throw;
        }
    }
}

double MathExpression::apply(std::int32_t index)
{
    stackIndex_ = index - 1;
    const double value = (*items_)[index].evaluator->evaluate(*this);
    Item &item = (*items_)[index];
    item.value = value;
    item.evaluated = true;
    item.first = stackIndex_ + 1;
    return value;
}

// An item evaluated already stands for everything it took, down to its
// first; on a fresh program only numbers are, and they take nothing.
double MathExpression::pop()
{
    if (stackIndex_ < 0)
        throw MATExceptions("stack is empty");
    const Item &item = (*items_)[stackIndex_];
    if (item.evaluated) {
        stackIndex_ = item.first - 1;
        return item.value;
    }
    return evaluateItem(stackIndex_);
}

// ---------------------------------------------------------------------------
// The compiled program. Every built-in object takes a fixed number of
// operands, so the tree under the last item is known once the parse has
// tried it. It becomes a list of instructions over one accumulator: each
// takes its operands straight from the constants or the caller's doubles,
// or from the accumulator, or from a small stack where a value waits while
// the other operand of its operator is made. So x*2 + y is two
// instructions ("x times 2", "plus y") and no value goes through memory
// that need not. A subtree of numbers alone is the value its try found; an
// array read at a constant index is the element itself; a power with the
// exponent 2, 3, 4, 0.5 or -1 is its own instruction, and so is a linear
// form the parse made of a variable and numbers. Only an array index
// can fail: then the program is evaluated again through the objects, which
// raise the error exactly as they always have (the same item first, the
// same text). The instructions are dispatched by computed goto, one jump at
// the end of each, so that every one is predicted on its own.

namespace {

#define ZOLVEX_BINARY(X)                                                                           \
    X(Add) X(Sub) X(Mul) X(Div) X(Pow) X(Gt) X(Ge) X(Lt) X(Le) X(Eq) X(Ne) X(Shl) X(Shr) X(BitAnd)   \
        X(BitOr) X(LogAnd) X(LogOr) X(Min) X(Max)
#define ZOLVEX_FUNCTIONS(X) X(Neg) X(Int) X(Round) X(Sin) X(Cos) X(Tan) X(Sqrt) X(Abs)
#define ZOLVEX_POWERS(X) X(Square) X(Cube) X(Fourth) X(Root) X(Recip)
#define ZOLVEX_UNARY(X) ZOLVEX_FUNCTIONS(X) ZOLVEX_POWERS(X)

// The forms of an operator, by where its operands are: two in memory
// (M, M), the same after the accumulator went to the stack (P), the
// accumulator and memory (A, M), memory and the accumulator (M, A), the
// stack and the accumulator (S, A), and two of the same operator on the
// accumulator with one operand each (A, M, M: a long sum is half as many
// jumps, and a run of one jump taken a dozen times over is what the
// processor predicts worst). Of a function: the accumulator, memory,
// memory after a push.
enum Code : std::uint16_t {
#define ZOLVEX_BINARY_CODES(op) op##MM, op##PMM, op##AM, op##MA, op##SA, op##AMM,
#define ZOLVEX_UNARY_CODES(op) op##A, op##M, op##PM,
    ZOLVEX_BINARY(ZOLVEX_BINARY_CODES) ZOLVEX_UNARY(ZOLVEX_UNARY_CODES) ElementA,
    ElementM,
    ElementPM,
    LinearM,
    LinearPM,
    End,
#undef ZOLVEX_BINARY_CODES
#undef ZOLVEX_UNARY_CODES
};

enum Form : std::uint16_t { kMM, kPMM, kAM, kMA, kSA, kAMM };
enum UnaryForm : std::uint16_t { kA, kM, kPM };

// The first code of an operation; -1 for what has no instruction.
int FirstCode(OpCode op)
{
    switch (op) {
#define ZOLVEX_FIRST(name)                                                                         \
    case OpCode::name:                                                                             \
        return name##MM;
        ZOLVEX_BINARY(ZOLVEX_FIRST)
#undef ZOLVEX_FIRST
#define ZOLVEX_FIRST(name)                                                                         \
    case OpCode::name:                                                                             \
        return name##A;
        ZOLVEX_FUNCTIONS(ZOLVEX_FIRST)
#undef ZOLVEX_FIRST
    case OpCode::Array:
        return ElementA;
    default:
        return -1;
    }
}

// The power of a constant exponent that has an instruction of its own.
int PowerCode(double exponent)
{
    if (exponent == 2.0)
        return SquareA;
    if (exponent == 3.0)
        return CubeA;
    if (exponent == 4.0)
        return FourthA;
    if (exponent == 0.5)
        return RootA;
    if (exponent == -1.0)
        return RecipA;
    return -1;
}

} // namespace

void MathExpression::compile()
{
    while (tried_.size() < program_.size())
        tried_.push_back(program_[tried_.size()]);
    const std::int32_t top = static_cast<std::int32_t>(tried_.size()) - 1;
    const Item &last = tried_[top];
    const bool variable = last.evaluator != nullptr && !last.evaluated;
    const std::int32_t first = last.evaluator == nullptr || variable ? top : last.first;
    const std::size_t n = static_cast<std::size_t>(top - first + 1);

    code_.clear();
    if (n == 1 && static_cast<OpCode>(last.code) == OpCode::Linear) {
        linear_ = static_cast<const LinearEvaluator *>(last.evaluator); // the export computes it itself
        compiled_ = true;
        return;
    }
    constants_.clear();
    constants_.reserve(n); // the operands point into both: no reallocation
    // An operand while compiling: a double in memory (a constant or the
    // caller's), the accumulator, or a value waiting on the stack. Only the
    // topmost made value is ever in the accumulator.
    enum Where : std::uint8_t { kConstant, kMemory, kAccumulator, kStacked };
    struct Operand {
        const double *at;
        Where where;
    };
    std::vector<Operand> stack;
    stack.reserve(n);
    std::int32_t inAccumulator = -1; // the operand there, by its place in `stack`
    std::size_t waiting = 0, deepest = 0;
    const auto made = [&](int code, const double *a, const double *b, std::int32_t count) {
        code_.push_back({static_cast<std::uint16_t>(code), count, a, b});
        stack.push_back({nullptr, kAccumulator});
        inAccumulator = static_cast<std::int32_t>(stack.size()) - 1;
    };
    // A value made from memory alone: what the accumulator holds waits.
    const auto fresh = [&](int mm, int pmm) {
        if (inAccumulator < 0)
            return mm;
        stack[static_cast<std::size_t>(inAccumulator)].where = kStacked;
        deepest = std::max(deepest, ++waiting);
        return pmm;
    };
    const auto unary = [&](int firstCode, const Operand &x, const double *b, std::int32_t count) {
        if (x.where == kAccumulator)
            made(firstCode + kA, nullptr, b, count);
        else
            made(fresh(firstCode + kM, firstCode + kPM), x.at, b, count);
    };
    for (std::int32_t k = first; k <= top; ++k) {
        const Item &item = tried_[k];
        if (item.evaluator == nullptr) {
            constants_.push_back(item.value);
            stack.push_back({&constants_.back(), kConstant});
            continue;
        }
        const OpCode op = static_cast<OpCode>(item.code);
        if (op == OpCode::Variable) {
            stack.push_back({static_cast<const VariableEvaluator *>(item.evaluator)->address(), kMemory});
            continue;
        }
        if (op == OpCode::Linear) {
            const auto *linear = static_cast<const LinearEvaluator *>(item.evaluator);
            made(fresh(LinearM, LinearPM), linear->x(), linear->coefficients(), 0);
            continue;
        }
        const std::size_t arity = static_cast<std::size_t>(std::max<int>(item.arity, 0));
        const int firstCode = FirstCode(op);
        if (firstCode < 0 || arity == 0 || stack.size() < arity)
            return; // not ours after all: the objects evaluate it
        const Operand r = stack.back();
        stack.pop_back();
        Operand l{};
        if (arity == 2) {
            l = stack.back();
            stack.pop_back();
        }
        if (r.where == kAccumulator || l.where == kAccumulator)
            inAccumulator = -1; // taken
        if (r.where == kConstant && (arity == 1 || l.where == kConstant) && op != OpCode::Array) {
            constants_.push_back(item.value);
            stack.push_back({&constants_.back(), kConstant});
            continue;
        }
        if (op == OpCode::Array) {
            const auto *array = static_cast<const ArrayFct *>(item.evaluator);
            const std::int64_t index = r.where == kConstant ? ops::ElementIndex(*r.at) : -1;
            if (index >= 0 && index < array->count()) {
                stack.push_back({array->first() + index, kMemory});
                continue;
            }
            unary(ElementA, r, array->first(), array->count());
            continue;
        }
        if (arity == 1) {
            unary(firstCode, r, nullptr, 0);
            continue;
        }
        if (op == OpCode::Pow && r.where == kConstant) {
            if (const int power = PowerCode(*r.at); power >= 0) {
                unary(power, l, nullptr, 0);
                continue;
            }
        }
        const bool lMade = l.where >= kAccumulator, rMade = r.where >= kAccumulator;
        if (!lMade && !rMade)
            made(fresh(firstCode + kMM, firstCode + kPMM), l.at, r.at, 0);
        else if (!rMade && code_.back().code == firstCode + kAM) {
            // l is what the last instruction made: it takes r as well.
            code_.back().code = static_cast<std::uint16_t>(firstCode + kAMM);
            code_.back().b = r.at;
            stack.push_back({nullptr, kAccumulator});
            inAccumulator = static_cast<std::int32_t>(stack.size()) - 1;
        } else if (!rMade)
            made(firstCode + kAM, r.at, nullptr, 0);
        else if (!lMade)
            made(firstCode + kMA, l.at, nullptr, 0);
        else {
            --waiting; // l waited on the stack, r is in the accumulator
            made(firstCode + kSA, nullptr, nullptr, 0);
        }
    }
    if (stack.size() != 1)
        return;
    if (stack.back().where != kAccumulator) {
        code_.clear();
        result_ = stack.back().at;
    } else {
        code_.push_back({End, 0, nullptr, nullptr});
        stack_.assign(deepest, 0.0);
    }
    compiled_ = true;
}

double MathExpression::run()
{
    // The labels in the order of Code.
    static const void *const kLabels[] = {
#define ZOLVEX_BINARY_LABELS(op)                                                                   \
    &&L_##op##MM, &&L_##op##PMM, &&L_##op##AM, &&L_##op##MA, &&L_##op##SA, &&L_##op##AMM,
#define ZOLVEX_UNARY_LABELS(op) &&L_##op##A, &&L_##op##M, &&L_##op##PM,
        ZOLVEX_BINARY(ZOLVEX_BINARY_LABELS) ZOLVEX_UNARY(ZOLVEX_UNARY_LABELS) &&L_ElementA,
        &&L_ElementM,
        &&L_ElementPM,
        &&L_LinearM,
        &&L_LinearPM,
        &&L_End,
#undef ZOLVEX_BINARY_LABELS
#undef ZOLVEX_UNARY_LABELS
    };
    static_assert(std::size(kLabels) == End + 1);
    const Instruction *in = code_.data();
    double *sp = stack_.data();
    double acc = 0.0;
    std::int64_t index = 0;
#define ZOLVEX_NEXT                                                                                \
    ++in;                                                                                          \
    goto *kLabels[in->code]
    goto *kLabels[in->code];

#define ZOLVEX_BINARY_RUN(op)                                                                      \
    L_##op##MM : acc = ops::op(*in->a, *in->b);                                                    \
    ZOLVEX_NEXT;                                                                                   \
    L_##op##PMM : *sp++ = acc;                                                                     \
    acc = ops::op(*in->a, *in->b);                                                                 \
    ZOLVEX_NEXT;                                                                                   \
    L_##op##AM : acc = ops::op(acc, *in->a);                                                       \
    ZOLVEX_NEXT;                                                                                   \
    L_##op##MA : acc = ops::op(*in->a, acc);                                                       \
    ZOLVEX_NEXT;                                                                                   \
    L_##op##SA : acc = ops::op(*--sp, acc);                                                        \
    ZOLVEX_NEXT;                                                                                   \
    L_##op##AMM : acc = ops::op(ops::op(acc, *in->a), *in->b);                                     \
    ZOLVEX_NEXT;
#define ZOLVEX_UNARY_RUN(op)                                                                       \
    L_##op##A : acc = ops::op(acc);                                                                \
    ZOLVEX_NEXT;                                                                                   \
    L_##op##M : acc = ops::op(*in->a);                                                             \
    ZOLVEX_NEXT;                                                                                   \
    L_##op##PM : *sp++ = acc;                                                                      \
    acc = ops::op(*in->a);                                                                         \
    ZOLVEX_NEXT;
    ZOLVEX_BINARY(ZOLVEX_BINARY_RUN)
    ZOLVEX_UNARY(ZOLVEX_UNARY_RUN)
#undef ZOLVEX_BINARY_RUN
#undef ZOLVEX_UNARY_RUN

L_ElementPM:
    *sp++ = acc;
L_ElementM:
    acc = *in->a;
L_ElementA:
    index = ops::ElementIndex(acc);
    if (index < 0 || index >= in->count)
        return evaluateProgram(); // raises the index error
    acc = in->b[index];
    ZOLVEX_NEXT;
L_LinearPM:
    *sp++ = acc;
L_LinearM:
    acc = *in->a * in->b[0] + in->b[1];
    ZOLVEX_NEXT;
L_End:
    return acc;
#undef ZOLVEX_NEXT
}
#undef ZOLVEX_BINARY
#undef ZOLVEX_UNARY
#undef ZOLVEX_FUNCTIONS
#undef ZOLVEX_POWERS

// ---------------------------------------------------------------------------
// Shunting-yard parse of the folded text. Every operator or function moved to
// the program is tried at once on the whole program so far, with the
// variables' current values, so that a misused one is named in the message.
// With built-in objects only, the values found by the earlier tries stand
// for the items below (each such object takes the same operands and gives
// the same value every time), so a try evaluates the moved item alone; a
// caller's own object may do otherwise, and with one in the program every
// try evaluates the whole program anew.

IMathOperator *MathExpression::findOperator(int symbolCode) const
{
    for (std::size_t i = 0; i < symbolCodes_.size(); ++i) {
        if (symbolCodes_[i] == symbolCode)
            return operators_[i].get();
    }
    return nullptr;
}

IMathFunction *MathExpression::findFunction(std::string_view name) const
{
    for (const auto &f : functions_) {
        if (f->name() == name)
            return f.get();
    }
    return nullptr;
}

const MathExpression::Variable *MathExpression::findVariable(std::string_view name) const
{
    for (const Variable &v : variables_) {
        if (v.name == name)
            return &v;
    }
    return nullptr;
}

void MathExpression::push(IMathExprEvaluator *evaluator)
{
    OpCode code = OpCode::None;
    if (callerObjectList_.empty() ||
        std::find(callerObjectList_.begin(), callerObjectList_.end(), evaluator) == callerObjectList_.end())
        code = BuiltinCode(*evaluator);
    if (code == OpCode::None)
        callerObjects_ = true;
    const int arity = code == OpCode::None ? -1 : Arity(code);
    program_.push_back({evaluator, 0.0, false, static_cast<std::int8_t>(arity), static_cast<std::uint8_t>(code), 0});
}

void MathExpression::tryProgram()
{
    if (callerObjects_) {
        evaluateProgram();
        return;
    }
    while (tried_.size() < program_.size())
        tried_.push_back(program_[tried_.size()]);
    items_ = &tried_;
    const std::int32_t last = static_cast<std::int32_t>(tried_.size()) - 1;
    if (!tried_[last].evaluated)
        evaluateItem(last);
}

void MathExpression::readNumber(const std::string &text, std::size_t &pos)
{
    const std::size_t start = pos;
    const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    if (at(pos) == '-')
        ++pos;
    while (IsDigit(at(pos)))
        ++pos;
    if (at(pos) == '.') {
        ++pos;
        while (IsDigit(at(pos)))
            ++pos;
    }
    // Folding has made every exponent letter, Cyrillic ones too, a Latin E.
    if (at(pos) == 'E') {
        std::size_t exp = pos + 1;
        if (at(exp) == '+' || at(exp) == '-')
            ++exp;
        if (IsDigit(at(exp))) {
            pos = exp;
            while (IsDigit(at(pos)))
                ++pos;
        }
    }
    program_.push_back({nullptr, ToDouble(std::string_view(text).substr(start, pos - start)), true, 0,
                        static_cast<std::uint8_t>(OpCode::None), static_cast<std::int32_t>(program_.size())});
}

void MathExpression::pushVariable(std::string &identifier)
{
    const Variable *v = findVariable(identifier);
    if (v == nullptr)
        throw MATExceptions("Неизвестная переменная: " + identifier);
    push(v->evaluator.get());
    identifier.clear();
}

void MathExpression::moveToProgram(std::vector<Pending> &stack)
{
    IMathExprEvaluator *moved = stack.back().evaluator;
    stack.pop_back();
    if (!callerObjects_ && foldLinear(moved)) {
        tryProgram(); // x*a + b: nothing in it can fail
        return;
    }
    push(moved);
    try {
        tryProgram();
    } catch (const NestingError &) {
        throw;
    } catch (const MATExceptions &) {
        throw MATExceptions("Неверное использование - " + std::string(moved->usage()));
    }
    if (!callerObjects_)
        foldConstant();
}

// Constants are folded where muParser folds them, and a variable with
// numbers joined by + - * / becomes one linear form as muParser's bytecode
// makes it, so that both give the same doubles. Each rule looks at the two
// items on top of the program: when both are numbers, variables or linear
// forms, each is the whole of its operand.
namespace {

struct Leaf {
    enum Kind { kOther, kNumber, kVariable, kLinear } kind = kOther;
    const double *x = nullptr;
    double a = 0, b = 0; // x*a + b; a number is 0*x + b
};

} // namespace

bool MathExpression::foldLinear(IMathExprEvaluator *op)
{
    const std::size_t n = program_.size();
    if (n < 2 || std::find(callerObjectList_.begin(), callerObjectList_.end(), op) != callerObjectList_.end())
        return false;
    const OpCode code = BuiltinCode(*op);
    if (code != OpCode::Add && code != OpCode::Sub && code != OpCode::Mul && code != OpCode::Div)
        return false;
    const auto leaf = [](const Item &item) {
        Leaf f;
        if (item.evaluator == nullptr) {
            f.kind = Leaf::kNumber;
            f.b = item.value;
        } else if (static_cast<OpCode>(item.code) == OpCode::Variable) {
            f.kind = Leaf::kVariable;
            f.x = static_cast<const VariableEvaluator *>(item.evaluator)->address();
            f.a = 1;
        } else if (static_cast<OpCode>(item.code) == OpCode::Linear) {
            const auto *linear = static_cast<const LinearEvaluator *>(item.evaluator);
            f.kind = Leaf::kLinear;
            f.x = linear->x();
            f.a = linear->a();
            f.b = linear->b();
        }
        return f;
    };
    const Leaf l = leaf(program_[n - 2]), r = leaf(program_[n - 1]);
    if (l.kind == Leaf::kOther || r.kind == Leaf::kOther ||
        (l.kind == Leaf::kNumber && r.kind == Leaf::kNumber))
        return false; // two numbers are folded as constants
    const bool lNumber = l.kind == Leaf::kNumber, rNumber = r.kind == Leaf::kNumber;
    const double *x = lNumber ? r.x : l.x;
    double a = 0, b = 0;
    switch (code) {
    case OpCode::Add:
    case OpCode::Sub: {
        if (!lNumber && !rNumber && l.x != r.x)
            return false; // two variables
        const double sign = code == OpCode::Sub ? -1.0 : 1.0;
        a = l.a + sign * r.a;
        b = l.b + sign * r.b;
        break;
    }
    case OpCode::Mul:
        if (!lNumber && !rNumber)
            return false; // x*x is a square, not linear
        if (l.kind == Leaf::kVariable || r.kind == Leaf::kVariable) {
            a = l.b + r.b; // the number, its zero made +0
        } else {
            const double c = lNumber ? l.b : r.b;
            const Leaf &f = lNumber ? r : l;
            a = f.a * c;
            b = f.b * c;
        }
        break;
    case OpCode::Div:
        // Only a linear form by a number other than zero; x/c stays a division.
        if (l.kind != Leaf::kLinear || !rNumber || r.b == 0)
            return false;
        a = l.a / r.b;
        b = l.b / r.b;
        break;
    default:
        return false;
    }
    // A form taken in is no longer in the program: it becomes the new one,
    // so that a long sum in one variable keeps one object, not one a term.
    LinearEvaluator *form = nullptr;
    for (const Item *item : {&program_[n - 2], &program_[n - 1]})
        if (form == nullptr && static_cast<OpCode>(item->code) == OpCode::Linear)
            form = static_cast<LinearEvaluator *>(item->evaluator);
    if (form != nullptr) {
        form->set(x, a, b);
    } else {
        linears_.push_back(std::make_unique<LinearEvaluator>(x, a, b));
        form = linears_.back().get();
    }
    program_.resize(n - 2);
    tried_.resize(std::min(tried_.size(), n - 2));
    push(form);
    return true;
}

// The operator just moved, when all it takes are numbers, becomes the number
// its try found. Not MIN and MAX: muParser keeps them, and what is made of
// them stays as it is written.
void MathExpression::foldConstant()
{
    const std::size_t n = program_.size();
    const Item &top = program_.back();
    const OpCode code = static_cast<OpCode>(top.code);
    if (top.evaluator == nullptr || top.arity <= 0 || code == OpCode::None || code == OpCode::Array ||
        code == OpCode::Min || code == OpCode::Max)
        return;
    const std::size_t k = static_cast<std::size_t>(top.arity);
    if (n < k + 1 || tried_.size() != n || !tried_.back().evaluated)
        return;
    for (std::size_t i = n - 1 - k; i < n - 1; ++i)
        if (program_[i].evaluator != nullptr)
            return;
    const Item number{nullptr, tried_.back().value, true, 0, static_cast<std::uint8_t>(OpCode::None),
                      static_cast<std::int32_t>(n - 1 - k)};
    program_.resize(n - 1 - k);
    tried_.resize(n - 1 - k);
    program_.push_back(number);
    tried_.push_back(number);
}

void MathExpression::parse(const std::string &text)
{
    program_.clear();
    tried_.clear();
    linears_.clear();
    callerObjects_ = false;
    std::vector<Pending> stack;
    std::string identifier;
    const std::size_t n = text.size();
    std::size_t pos = 0;
    // A minus met while an operand is expected is the sign of that operand.
    bool expectOperand = true;

    const auto skipBlanks = [&] {
        while (pos < n && text[pos] == ' ')
            ++pos;
    };
    // A negative number written at the start or right after a bracket is one
    // number, not a minus applied to it (-2^2 is 4).
    const auto readNegativeNumber = [&] {
        skipBlanks();
        if (pos + 1 < n && text[pos] == '-' && IsDigit(text[pos + 1])) {
            readNumber(text, pos);
            expectOperand = false;
        }
    };

    readNegativeNumber();
    while (pos < n) {
        const char c = text[pos];
        if (c == ' ') { // a blank does not end an identifier: A B reads as AB
            ++pos;
            continue;
        }
        if (identifier.empty() && IsDigit(c)) {
            readNumber(text, pos);
            expectOperand = false;
            continue;
        }

        IMathOperator *op = nullptr;
        std::size_t length = 2;
        if (pos + 1 < n)
            op = findOperator(static_cast<unsigned char>(c) +
                              256 * static_cast<unsigned char>(text[pos + 1]));
        if (op == nullptr) {
            op = findOperator(static_cast<unsigned char>(c));
            length = 1;
        }
        if (op != nullptr) {
            if (!identifier.empty()) {
                pushVariable(identifier);
                expectOperand = false;
            }
            pos += length;
            if (expectOperand && op->symbolCode() == '-') {
                // Nothing waits for it on its left, so nothing is moved yet.
                stack.push_back({negation_.get(), negation_->precedence()});
                continue;
            }
            while (!stack.empty() && stack.back().evaluator != nullptr &&
                   stack.back().precedence >= op->precedence())
                moveToProgram(stack);
            stack.push_back({op, op->precedence()});
            expectOperand = true;
            continue;
        }

        if (c == '(' || c == '[') {
            if (!identifier.empty()) {
                IMathFunction *f = findFunction(identifier);
                if (f == nullptr)
                    throw MATExceptions("Неизвестная функция: " + identifier);
                stack.push_back({f, kFunctionPrecedence});
                identifier.clear();
            }
            stack.push_back({nullptr, 0});
            ++pos;
            expectOperand = true;
            readNegativeNumber();
            continue;
        }

        // Round and square brackets are interchangeable.
        if (c == ')' || c == ']' || c == ',') {
            if (!identifier.empty())
                pushVariable(identifier);
            for (;;) {
                if (stack.empty())
                    throw MATExceptions("Нет открывающей скобки");
                if (stack.back().evaluator == nullptr)
                    break;
                moveToProgram(stack);
            }
            // A comma keeps the bracket open; a function before a closing
            // bracket stays on the stack until the next operator or the end.
            if (c != ',')
                stack.pop_back();
            ++pos;
            expectOperand = c == ',';
            continue;
        }

        identifier += c;
        ++pos;
    }

    if (!identifier.empty())
        pushVariable(identifier); // a name at the end is always a variable
    while (!stack.empty()) {
        if (stack.back().evaluator == nullptr)
            throw MATExceptions("Нет закрывающей скобки");
        moveToProgram(stack);
    }
}

// ---------------------------------------------------------------------------
// The exports. Every error becomes a 0 result and its text; nothing thrown
// here leaves the library.

struct ZolvexEvaluator {
    MathExpression expression;
};

namespace {

constexpr char kNoMemory[] = "Недостаточно памяти для выполнения операции!";

void PutError(char *buffer, const std::string &text)
{
    if (buffer == nullptr)
        return;
    const std::size_t n = std::min<std::size_t>(text.size(), ZOLVEX_ERROR_BUFFER_MIN - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// 1 when the work ends; 0 when it throws, with the error's text.
template <class Work> int Caught(char *errorText, Work work)
{
    try {
        work();
        return 1;
    } catch (const MATExceptions &e) {
        PutError(errorText, e.text());
    } catch (...) {
        PutError(errorText, kNoMemory);
    }
    return 0;
}

// The evaluation with every error turned into its text; apart from the
// export, so that the export's quick way needs no frame for the handler.
[[gnu::noinline]] int EvaluateCaught(MathExpression &expression, double *result, char *errorText)
{
    return Caught(errorText, [&] {
        const double value = expression.evaluate();
        if (result != nullptr)
            *result = value;
    });
}

} // namespace

extern "C" {

ZOLVEX_API ZolvexHandle Zolvex_Create(void)
{
    try {
        return new ZolvexEvaluator;
    } catch (...) {
        return nullptr;
    }
}

ZOLVEX_API void Zolvex_Close(ZolvexHandle handle) { delete handle; }

ZOLVEX_API int Zolvex_AddVar(ZolvexHandle handle, const char *name, const double *values)
{
    if (handle == nullptr)
        return 0;
    try {
        return handle->expression.addVar(name, values);
    } catch (...) {
        return 0;
    }
}

ZOLVEX_API int Zolvex_Setexpr(ZolvexHandle handle, const char *expression, char *errorText)
{
    if (handle == nullptr)
        return 0;
    return Caught(errorText, [&] { handle->expression.setExpression(expression); });
}

ZOLVEX_API int Zolvex_Evaluate(ZolvexHandle handle, double *result, char *errorText)
{
    if (handle == nullptr)
        return 0;
    // A constant, a single variable or one linear form of a variable:
    // nothing to run, nothing to fail, one way through (a branch taken to
    // tell them apart costs more than the product and the sum).
    const MathExpression::Quick &quick = handle->expression.quick();
    if (quick.x != nullptr && result != nullptr) [[likely]] {
        *result = *quick.x * quick.a + quick.b;
        return 1;
    }
    return EvaluateCaught(handle->expression, result, errorText);
}

} // extern "C"
