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
    result_ = nullptr;
    text_ = text != nullptr ? text : "";
    try {
        parse(FoldText(text_));
        if (!callerObjects_ && !program_.empty())
            compile();
    } catch (...) {
        program_.clear();
        result_ = nullptr;
        throw;
    }
    parsed_ = 1;
}

double MathExpression::evaluate()
{
    if (result_ != nullptr)
        return code_.empty() ? *result_ : run();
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
    stackIndex_ = index - 1;
    Item &item = (*items_)[index];
    item.value = item.evaluator->evaluate(*this);
    item.evaluated = true;
    item.first = stackIndex_ + 1;
    return item.value;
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
// tried it; it becomes a flat list of instructions in postfix order, each
// writing its own slot of the value array and reading constants, the
// caller's doubles or earlier slots directly. A subtree of numbers alone is
// the value its try found. Only an array index can fail: then the program
// is evaluated again through the objects, which raise the error exactly as
// they always have (the same item first, the same text).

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
    constants_.clear();
    constants_.reserve(n); // the operands point into both: no reallocation
    if (values_.size() < n)
        values_.resize(n);
    struct Operand {
        const double *at;
        bool constant;
    };
    std::vector<Operand> stack;
    stack.reserve(n);
    for (std::int32_t k = first; k <= top; ++k) {
        const Item &item = tried_[k];
        if (item.evaluator == nullptr) {
            constants_.push_back(item.value);
            stack.push_back({&constants_.back(), true});
            continue;
        }
        const OpCode code = BuiltinCode(*item.evaluator);
        if (code == OpCode::Variable) {
            stack.push_back({static_cast<const VariableEvaluator *>(item.evaluator)->address(), false});
            continue;
        }
        const std::size_t arity = static_cast<std::size_t>(Arity(code));
        if (code == OpCode::None || stack.size() < arity)
            return; // not ours after all: the objects evaluate it
        Instruction in{static_cast<std::uint8_t>(code), 0, nullptr, nullptr, nullptr};
        bool constant = true;
        if (arity == 2) {
            in.b = stack.back().at;
            constant = stack.back().constant;
            stack.pop_back();
        }
        in.a = stack.back().at;
        constant = constant && stack.back().constant;
        stack.pop_back();
        if (code == OpCode::Array) {
            const auto *array = static_cast<const ArrayFct *>(item.evaluator);
            in.count = array->count();
            in.b = array->first();
            constant = false; // the caller's doubles
        }
        if (constant) {
            constants_.push_back(item.value);
            stack.push_back({&constants_.back(), true});
            continue;
        }
        in.out = &values_[code_.size()];
        code_.push_back(in);
        stack.push_back({in.out, false});
    }
    if (stack.size() == 1)
        result_ = stack.back().at;
}

double MathExpression::run()
{
    for (const Instruction &in : code_) {
        const double a = *in.a;
        double v;
        switch (static_cast<OpCode>(in.code)) {
        case OpCode::Add: v = ops::Add(a, *in.b); break;
        case OpCode::Sub: v = ops::Sub(a, *in.b); break;
        case OpCode::Mul: v = ops::Mul(a, *in.b); break;
        case OpCode::Div: v = ops::Div(a, *in.b); break;
        case OpCode::Pow: v = ops::Pow(a, *in.b); break;
        case OpCode::Gt: v = ops::Gt(a, *in.b); break;
        case OpCode::Ge: v = ops::Ge(a, *in.b); break;
        case OpCode::Lt: v = ops::Lt(a, *in.b); break;
        case OpCode::Le: v = ops::Le(a, *in.b); break;
        case OpCode::Eq: v = ops::Eq(a, *in.b); break;
        case OpCode::Ne: v = ops::Ne(a, *in.b); break;
        case OpCode::Shl: v = ops::Shl(a, *in.b); break;
        case OpCode::Shr: v = ops::Shr(a, *in.b); break;
        case OpCode::BitAnd: v = ops::BitAnd(a, *in.b); break;
        case OpCode::BitOr: v = ops::BitOr(a, *in.b); break;
        case OpCode::LogAnd: v = ops::LogAnd(a, *in.b); break;
        case OpCode::LogOr: v = ops::LogOr(a, *in.b); break;
        case OpCode::Neg: v = ops::Neg(a); break;
        case OpCode::Int: v = ops::Int(a); break;
        case OpCode::Round: v = ops::Round(a); break;
        case OpCode::Sin: v = ops::Sin(a); break;
        case OpCode::Cos: v = ops::Cos(a); break;
        case OpCode::Tan: v = ops::Tan(a); break;
        case OpCode::Sqrt: v = ops::Sqrt(a); break;
        case OpCode::Abs: v = ops::Abs(a); break;
        case OpCode::Min: v = ops::Min(a, *in.b); break;
        case OpCode::Max: v = ops::Max(a, *in.b); break;
        case OpCode::Array: {
            const std::int64_t index = ops::ElementIndex(a);
            if (index < 0 || index >= in.count)
                return evaluateProgram(); // raises the index error
            v = in.b[index];
            break;
        }
        default:
            return evaluateProgram();
        }
        *in.out = v;
    }
    return *result_;
}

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
    program_.push_back({evaluator, 0.0, false, 0});
    if (!callerObjectList_.empty() &&
        std::find(callerObjectList_.begin(), callerObjectList_.end(), evaluator) != callerObjectList_.end())
        callerObjects_ = true;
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
    program_.push_back({nullptr, ToDouble(std::string_view(text).substr(start, pos - start)), true,
                        static_cast<std::int32_t>(program_.size())});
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
    push(moved);
    try {
        tryProgram();
    } catch (const MATExceptions &) {
        throw MATExceptions("Неверное использование - " + std::string(moved->usage()));
    }
}

void MathExpression::parse(const std::string &text)
{
    program_.clear();
    tried_.clear();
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
    // A constant or a single variable: nothing to run, nothing to fail.
    if (const double *direct = handle->expression.direct()) {
        if (result != nullptr)
            *result = *direct;
        return 1;
    }
    return EvaluateCaught(handle->expression, result, errorText);
}

} // extern "C"
