// The expression library through its five exports, as the script
// interpreter uses it.
#include "zolvex/Zolvex.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// One evaluator with the variables of the expression table bound.
class Bound {
public:
    double x = 3, ab = 7, i = 2, tok = 5, yolka = 11, numero = 9;
    double a[3] = {10, 20, 30};

    Bound() : h_(Zolvex_Create())
    {
        EXPECT_NE(h_, nullptr);
        EXPECT_EQ(Zolvex_AddVar(h_, "X", &x), 1);
        EXPECT_EQ(Zolvex_AddVar(h_, "AB", &ab), 1);
        EXPECT_EQ(Zolvex_AddVar(h_, "I", &i), 1);
        EXPECT_EQ(Zolvex_AddVar(h_, "A[3]", a), 1);
        EXPECT_EQ(Zolvex_AddVar(h_, "$Ток", &tok), 1);   // all look-alikes
        EXPECT_EQ(Zolvex_AddVar(h_, "$Ёлка", &yolka), 1); // Ё and Л are no look-alikes
        EXPECT_EQ(Zolvex_AddVar(h_, "$№1", &numero), 1);
    }
    ~Bound() { Zolvex_Close(h_); }
    Bound(const Bound &) = delete;
    Bound &operator=(const Bound &) = delete;

    ZolvexHandle handle() const { return h_; }

    // The error text of a failed parse, or "" when it parsed.
    std::string parseError(const std::string &expr)
    {
        char error[256] = "";
        return Zolvex_Setexpr(h_, expr.c_str(), error) ? std::string() : std::string(error);
    }

private:
    ZolvexHandle h_;
};

struct Case {
    const char *expr;
    double value;      // when it evaluates
    const char *error; // when parsing fails: the whole error text
};

Case Value(const char *expr, double value) { return {expr, value, nullptr}; }
Case ParseError(const char *expr, const char *error) { return {expr, 0, error}; }

// Shown in test names: Windows-1251 bytes and controls as hexadecimal escapes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << '"';
    for (const char *p = c.expr; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte >= 0x20 && byte < 0x7F) {
            *os << *p;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            *os << hex;
        }
    }
    *os << '"';
}

class Expressions : public ::testing::TestWithParam<Case> {};

TEST_P(Expressions, EvaluateOrFailAtParse)
{
    const Case &c = GetParam();
    Bound b;
    char error[256] = "";
    double result = -12345;
    if (c.error == nullptr) {
        ASSERT_EQ(Zolvex_Setexpr(b.handle(), c.expr, error), 1) << error;
        ASSERT_EQ(Zolvex_Evaluate(b.handle(), &result, error), 1) << error;
        EXPECT_DOUBLE_EQ(result, c.value);
    } else {
        EXPECT_EQ(Zolvex_Setexpr(b.handle(), c.expr, error), 0);
        EXPECT_STREQ(error, c.error);
        // Nothing parsed: the evaluation gives 0.0 without an error.
        EXPECT_EQ(Zolvex_Evaluate(b.handle(), &result, error), 1);
        EXPECT_EQ(result, 0.0);
    }
}

const char kIndexError[] = "Неверное использование - A: индекс массива первышает допустимый> ";

INSTANTIATE_TEST_SUITE_P(Table, Expressions, ::testing::Values(
    // arithmetic, precedence and associativity
    Value("1+2*3", 7), Value("(1+2)*3", 9), Value("[1+2]*3", 9), Value("(1+2]*3", 9),
    Value("2^3^2", 64), Value("10 - 4 - 3", 3), Value("2 * 3 ^ 2", 18), Value("7/2", 3.5),
    Value("1/0", kInf), Value("", 0), Value("   ", 0),
    // numbers, the exponent letter Latin or Cyrillic
    Value("1e3", 1000), Value("1е3", 1000), Value("2.5E-1", 0.25), Value("1.5e+1", 15),
    Value("1e999", kInf), Value("-1e999", -kInf), Value("1e-999", 0),
    // exponents past the range of long saturate without changing sign
    Value("10E99999999999999999999", kInf), Value("-10E99999999999999999999", -kInf),
    Value("0.001E-99999999999999999999", 0), Value("-0.001E-99999999999999999999", 0),
    Value("1E-99999999999999999999 + 1", 1), Value("0.0001E999999999999999999999999", kInf),
    // integer and bit operators: doubled symbols bitwise, single ones logical
    Value("5 || 2", 7), Value("6 && 3", 2), Value("5 | 0", 1), Value("0 | 0", 0),
    Value("2 & 3", 1), Value("0.5 & 1", 0), Value("1 << 33", 2), Value("-8 >> 1", -4),
    Value("1 << 31", -2147483648.0), Value("-1 >> 40", -1), Value("3e9 || 0", -2147483648.0),
    Value("INT(3e9)", -2147483648.0), Value("INT(-1.9)", -1), Value("INT(1.9)", 1),
    // comparisons and the precedences between the operator groups
    Value("2 > 1", 1), Value("2 >= 2", 1), Value("1 < 1", 0), Value("1 <= 1", 1),
    Value("3 == 3", 1), Value("3 != 3", 0), Value("0.1+0.2 == 0.3", 0),
    Value("0.1+0.2 != 0.3", 1), Value("1 + 2 > 2", 1), Value("2 == 2 > 1", 0),
    Value("1 << 2 + 1", 8), Value("2 && 2 == 2", 0), Value("1 || 2 & 0", 0),
    Value("1 | 0 & 0", 1),
    // functions, their names in any case and with Cyrillic look-alikes
    Value("ROUND(2.5)", 3), Value("ROUND(-2.6)", -3), Value("ROUND(-2.5)", -3),
    Value("ROUND(-2.4)", -2), Value("ROUND(0.49999999999999994)", 0), Value("SQRT(-4)", 0),
    Value("sqrt(16)", 4), Value("max(1, 2)", 2), Value("Min(4,3)", 3), Value("ABS(-2.5)", 2.5),
    Value("sin(0)", 0), Value("COS(0)", 1), Value("Tan(0)", 0), Value("мах(1,2)", 2),
    Value("АВS(-1)", 1),
    // arrays: 1-based, the index going to the nearest element, a half down
    Value("A[2]", 20), Value("A[2.6]", 30), Value("A[0.6]", 10), Value("A[1.5]", 10),
    Value("A", 10), Value("A[I]", 20), Value("a(i+1)", 30),
    // names fold: case, Cyrillic look-alikes, tab as blank, "№" as "#"
    Value("x", 3), Value("$tok", 5), Value("$ТОК", 5), Value("$ёлКА", 11), Value("$#1", 9),
    Value("1\t+\tX", 4),
    // kept as they are: items left below are ignored, blanks join names,
    // a negative number at the start or after a bracket is one number
    Value("1 2", 2), Value("A B", 7), Value("-5+3", -2), Value("   -5+3", -2),
    Value("-2^2", 4), Value("(-2)", -2),
    // the minus is unary at the start, after an operator, a bracket or a comma
    Value("2*(-X)", -6), Value("1-(-X)", 4), Value("2-ABS(-X)", -1), Value("-X*2", -6),
    Value("(-X)*2", -6), Value("MAX(1,-X)", 1), Value("MAX(-X,-4)", -3), Value("2^-1", 0.5),
    Value("--X", 3), Value("X--1", 4), Value("-X^2", -9), Value("-X-1", -4),
    Value("2^-X*3", 0.375), Value("1 - -X*2", 7),
    // errors, each at its place
    ParseError("SIN(", "Нет закрывающей скобки> "),
    ParseError("(1+2", "Нет закрывающей скобки> "),
    ParseError("1)", "Нет открывающей скобки> "),
    ParseError("1,2", "Нет открывающей скобки> "),
    ParseError("X+", "Неверное использование - val1 + val2> "),
    ParseError("+X", "Неверное использование - val1 + val2> "),
    ParseError("X-", "Неверное использование - val1 - val2> "),
    ParseError("-", "Неверное использование - val1 - val2> "),
    ParseError("MAX(1)", "Неверное использование - max(v1,v2)> "),
    ParseError("Y", "Неизвестная переменная: Y> "),
    ParseError("y+1", "Неизвестная переменная: Y> "),
    ParseError("FOO(1)", "Неизвестная функция: FOO> "),
    ParseError("X(1)", "Неизвестная функция: X> "),
    ParseError("A[0.5]", kIndexError), ParseError("A[4]", kIndexError),
    ParseError("1+A[4]", kIndexError)));

// Every operator and function is quoted by its own usage text when it lacks
// an operand.
TEST(Usage, EveryOperatorAndFunctionIsQuoted)
{
    struct Usage {
        const char *expr;
        const char *usage;
    };
    const Usage usages[] = {
        {"1 +", "val1 + val2"},   {"1 -", "val1 - val2"},   {"1 *", "val1 * val2"},
        {"1 /", "val1 / val2"},   {"1 ^", "val1 ^ val2"},   {"1 >", "val1 > val2"},
        {"1 >=", "val1 >= val2"}, {"1 <", "val1 < val2"},   {"1 <=", "val1 <= val2"},
        {"1 ==", "val1 == val2"}, {"1 !=", "val1 != val2"}, {"1 <<", "val1 << val2"},
        {"1 >>", "val1 >> val2"}, {"1 &&", "val1 && val2"}, {"1 ||", "val1 || val2"},
        {"1 &", "val1 & val2"},   {"1 |", "val1 | val2"},   {"INT()", "IntegerPartOf(val)"},
        {"ROUND()", "RoundReal(val)"}, {"SIN()", "sin(x)"}, {"COS()", "cos(x)"},
        {"TAN()", "tan(x)"},      {"SQRT()", "sqrt(x)"},    {"MIN()", "min(v1,v2)"},
        {"MAX()", "max(v1,v2)"},  {"ABS()", "abs(val)"},    {"A[]", "A[idx]"},
    };
    Bound b;
    for (const Usage &u : usages) {
        EXPECT_EQ(b.parseError(u.expr), std::string("Неверное использование - ") + u.usage + "> ")
            << u.expr;
    }
}

TEST(ErrorText, CutTo127CharactersAndTerminated)
{
    Bound b;
    const std::string name(200, 'Q');
    char error[256];
    std::memset(error, 'Z', sizeof error);
    ASSERT_EQ(Zolvex_Setexpr(b.handle(), name.c_str(), error), 0);
    const std::string whole = "Неизвестная переменная: " + name + "> ";
    EXPECT_EQ(std::string(error), whole.substr(0, 127));
    // Nothing is written past the 128 bytes every caller's buffer holds.
    EXPECT_EQ(error[128], 'Z');
}

TEST(Binding, RefusedNamesBindNothing)
{
    double first = 1, second = 2, big[5] = {1, 2, 3, 4, 5}, q = 8;
    ZolvexHandle h = Zolvex_Create();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Zolvex_AddVar(h, "2X", &first), 0);
    EXPECT_EQ(Zolvex_AddVar(h, "$X", &first), 1);
    EXPECT_EQ(Zolvex_AddVar(h, "$X", &second), 0);
    EXPECT_EQ(Zolvex_AddVar(h, "$x", &second), 0);
    EXPECT_EQ(Zolvex_AddVar(h, "$Х", &second), 0); // Cyrillic Х
    EXPECT_EQ(Zolvex_AddVar(h, "$X[5]", big), 0);
    EXPECT_EQ(Zolvex_AddVar(h, "B[5]", big), 1);
    EXPECT_EQ(Zolvex_AddVar(h, "b", &second), 0);
    EXPECT_EQ(Zolvex_AddVar(h, "В[2]", big), 0); // Cyrillic В
    EXPECT_EQ(Zolvex_AddVar(h, (std::string(63, 'L') + "[2]").c_str(), big), 1);
    EXPECT_EQ(Zolvex_AddVar(h, (std::string(64, 'M') + "[2]").c_str(), big), 0);
    // A '[' without ']' is part of a scalar's name.
    EXPECT_EQ(Zolvex_AddVar(h, "Q[", &q), 1);
    EXPECT_EQ(Zolvex_AddVar(h, "Q", &q), 1);

    char error[256] = "";
    double r = 0;
    const auto eval = [&](const std::string &expr) {
        error[0] = '\0';
        r = -1;
        if (Zolvex_Setexpr(h, expr.c_str(), error))
            Zolvex_Evaluate(h, &r, error);
        return r;
    };
    EXPECT_EQ(eval("$X"), 1); // the first binding stands
    EXPECT_EQ(eval("B + B[5] + " + std::string(63, 'L') + "[2]"), 1 + 5 + 2);
    eval(std::string(64, 'M'));
    EXPECT_EQ(std::string(error), "Неизвестная переменная: " + std::string(64, 'M') + "> ");
    eval("Q[1]");
    EXPECT_STREQ(error, "Неизвестная функция: Q> ");
    Zolvex_Close(h);
}

TEST(Lifecycle, NothingParsedEvaluatesToZero)
{
    double x = 4;
    char error[256] = "";
    double r = -1;
    ZolvexHandle h = Zolvex_Create();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Zolvex_Evaluate(h, &r, error), 1); // no expression yet
    EXPECT_EQ(r, 0.0);
    ASSERT_EQ(Zolvex_AddVar(h, "X", &x), 1);
    ASSERT_EQ(Zolvex_Setexpr(h, "X*2", error), 1);
    ASSERT_EQ(Zolvex_Evaluate(h, &r, error), 1);
    EXPECT_EQ(r, 8);
    // A failed parse drops the previous program as well.
    EXPECT_EQ(Zolvex_Setexpr(h, "X)", error), 0);
    r = -1;
    EXPECT_EQ(Zolvex_Evaluate(h, &r, error), 1);
    EXPECT_EQ(r, 0.0);
    // A new expression keeps the variables, which are read at each evaluation.
    ASSERT_EQ(Zolvex_Setexpr(h, "X+1", error), 1);
    x = 10;
    ASSERT_EQ(Zolvex_Evaluate(h, &r, error), 1);
    EXPECT_EQ(r, 11);
    Zolvex_Close(h);

    Zolvex_Close(nullptr);
    EXPECT_EQ(Zolvex_AddVar(nullptr, "X", &x), 0);
    EXPECT_EQ(Zolvex_Setexpr(nullptr, "1", error), 0);
    EXPECT_EQ(Zolvex_Evaluate(nullptr, &r, error), 0);
}

// The parse tries the program with the values bound at that moment; an index
// that goes out of range later fails at the evaluation instead.
TEST(Arrays, IndexErrorAtParseOrAtEvaluation)
{
    Bound b;
    char error[256] = "";
    double r = -1;
    ASSERT_EQ(Zolvex_Setexpr(b.handle(), "A[I] + 1", error), 1) << error;
    b.i = 4;
    EXPECT_EQ(Zolvex_Evaluate(b.handle(), &r, error), 0);
    EXPECT_STREQ(error, "A: индекс массива первышает допустимый> ");
    EXPECT_EQ(r, -1); // left as it was
    b.i = 3;
    ASSERT_EQ(Zolvex_Evaluate(b.handle(), &r, error), 1);
    EXPECT_EQ(r, 31);

    b.i = 0;
    EXPECT_EQ(b.parseError("A[I]"), kIndexError);
    // The index error is quoted for that failure only, not for later ones.
    EXPECT_EQ(b.parseError("A[]"), "Неверное использование - A[idx]> ");
}

TEST(Threads, HandlesShareNothing)
{
    const auto work = [](double base, int *failures) {
        for (int n = 0; n < 200; ++n) {
            double x = base + n, a[2] = {base, -base}, r = 0;
            char error[256] = "";
            ZolvexHandle h = Zolvex_Create();
            Zolvex_AddVar(h, "X", &x);
            Zolvex_AddVar(h, "A[2]", a);
            if (!Zolvex_Setexpr(h, "X * 2 - A[2] + ROUND(0.5)", error) ||
                !Zolvex_Evaluate(h, &r, error) || r != (base + n) * 2 + base + 1)
                ++*failures;
            Zolvex_Close(h);
        }
    };
    int failures[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(work, 1000.0 * t, &failures[t]);
    for (std::thread &t : threads)
        t.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}

TEST(Exports, ExactlyTheFiveCFunctions)
{
    const std::string command = "nm -D --defined-only '" + Utf8Path(QRX_BIN_DIR, "/libZolvex.so") + "'";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string s(line);
        s.erase(s.find_last_not_of(" \r\n") + 1);
        names.insert(s.substr(s.find_last_of(' ') + 1));
    }
    ASSERT_EQ(pclose(pipe), 0) << command;
    EXPECT_EQ(names, (std::set<std::string>{"Zolvex_AddVar", "Zolvex_Close", "Zolvex_Create",
                                            "Zolvex_Evaluate", "Zolvex_Setexpr"}));
}

} // namespace
