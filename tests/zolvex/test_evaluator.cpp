// The evaluator behind the exports: random expressions over random values
// against a tree walker written here from the language's rules and, where
// the two grammars agree, against muParser; the compiled program against
// the objects' own evaluation; and a caller's own operator and function,
// which are called at every evaluation.
#include "zolvex/Zolvex.h"
#include "zolvex/mathexpression.h"

#include <gtest/gtest.h>
#include <muParser.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// The language's rules, written out plainly.

std::int32_t Int(double x)
{
    return x > -2147483649.0 && x < 2147483648.0 ? static_cast<std::int32_t>(x) : INT32_MIN;
}

double Truth(bool b) { return b ? 1.0 : 0.0; }

// x^2, x^3 and x^4 are the correctly rounded powers (worked out in quad
// precision and rounded once), x^0.5 the square root with pow's answers for
// -0 and -infinity, x^-1 the reciprocal; any other power is pow's.
double Power(double l, double r)
{
    if ((r == 2 || r == 3 || r == 4) && std::isfinite(l)) {
        const __float128 q = l;
        __float128 p = q;
        for (int k = 1; k < r; ++k)
            p *= q;
        return static_cast<double>(p);
    }
    if (r == 0.5)
        return l == -kInf ? kInf : std::sqrt(l) + 0.0;
    if (r == -1)
        return 1 / l;
    return std::pow(l, r);
}

struct BinaryRule {
    const char *zolvex;
    const char *muParser; // none where muParser means something else
    double (*apply)(double l, double r);
};

const BinaryRule kBinary[] = {
    {"+", "+", [](double l, double r) { return l + r; }},
    {"-", "-", [](double l, double r) { return l - r; }},
    {"*", "*", [](double l, double r) { return l * r; }},
    {"/", "/", [](double l, double r) { return l / r; }},
    {"^", "^", Power},
    {">", ">", [](double l, double r) { return Truth(l > r); }},
    {">=", ">=", [](double l, double r) { return Truth(l >= r); }},
    {"<", "<", [](double l, double r) { return Truth(l < r); }},
    {"<=", "<=", [](double l, double r) { return Truth(l <= r); }},
    {"==", nullptr, [](double l, double r) { return Truth(std::fabs(r - l) < 1e-19); }},
    {"!=", nullptr, [](double l, double r) { return Truth(!(std::fabs(r - l) < 1e-19)); }},
    {"<<", nullptr,
     [](double l, double r) {
         return static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(Int(l)) << (Int(r) & 31)));
     }},
    {">>", nullptr, [](double l, double r) { return static_cast<double>(Int(l) >> (Int(r) & 31)); }},
    {"&&", nullptr, [](double l, double r) { return static_cast<double>(Int(l) & Int(r)); }},
    {"||", nullptr, [](double l, double r) { return static_cast<double>(Int(l) | Int(r)); }},
    {"&", nullptr, [](double l, double r) { return Truth(Int(l) != 0 && Int(r) != 0); }},
    {"|", nullptr, [](double l, double r) { return Truth(Int(l) != 0 || Int(r) != 0); }},
};

struct FunctionRule {
    const char *zolvex;
    const char *muParser;
    int arguments;
    double (*one)(double);
    double (*two)(double v1, double v2);
};

const FunctionRule kFunctions[] = {
    {"INT", nullptr, 1, [](double x) { return static_cast<double>(Int(x)); }, nullptr},
    // half away from zero
    {"ROUND", nullptr, 1, [](double x) { return static_cast<double>(Int(std::round(x))); }, nullptr},
    {"SIN", "sin", 1, [](double x) { return std::sin(x); }, nullptr},
    {"COS", "cos", 1, [](double x) { return std::cos(x); }, nullptr},
    {"TAN", "tan", 1, [](double x) { return std::tan(x); }, nullptr},
    {"SQRT", nullptr, 1, [](double x) { return x < 0 ? 0.0 : std::sqrt(x); }, nullptr},
    {"ABS", "abs", 1, [](double x) { return std::fabs(x); }, nullptr},
    {"MIN", "min", 2, nullptr, [](double v1, double v2) { return v2 < v1 ? v2 : v1; }},
    {"MAX", "max", 2, nullptr, [](double v1, double v2) { return v2 > v1 ? v2 : v1; }},
};

const char *const kVariables[] = {"A", "B", "C", "D", "E", "I"};
constexpr int kScalars = 6;
struct ArrayRule {
    const char *name;
    int count;
};
const ArrayRule kArrays[] = {{"M", 4}, {"N", 3}};

// Numbers as written, read alike by both grammars.
const char *const kNumbers[] = {"0", "1", "2", "3", "4", "7", "0.5", "2.5", "10", "100", "1e3", "1.5e-3",
                                "0.1", "1e300", "4294967296", "3e9", "2147483648", "1E-320"};

struct Values {
    double scalar[kScalars];
    double m[4], n[3];
    const double *array(int k) const { return k == 0 ? m : n; }
};

struct Node {
    enum Kind { kNumber, kVariable, kArray, kBinary, kNegation, kFunction } kind = kNumber;
    int which = 0;     // number, variable, array, rule or function
    bool negative = false; // a number written with its minus
    std::unique_ptr<Node> left, right;
};

// The first array whose index is out of range, in the order of the walk.
struct IndexFault {
    std::string array;
};

double Walk(const Node &n, const Values &v, bool rightFirst, bool plainPow = false);

// The two operands of a node, walked in the order `rightFirst` gives.
std::pair<double, double> Operands(const Node &n, const Values &v, bool rightFirst, bool plainPow)
{
    double l, r;
    if (rightFirst) {
        r = Walk(*n.right, v, rightFirst, plainPow);
        l = Walk(*n.left, v, rightFirst, plainPow);
    } else {
        l = Walk(*n.left, v, rightFirst, plainPow);
        r = Walk(*n.right, v, rightFirst, plainPow);
    }
    return {l, r};
}

// What the parse folds a node into, as muParser's optimiser does: numbers
// and what is made of numbers alone (not MIN and MAX) are a number; a
// variable with numbers joined by + - * / is x*a + b, its coefficients
// combined operator by operator, a number as 0*x + c and a variable as
// 1*x + 0. `merged`: more than the one operation written.
struct Folded {
    enum Kind { kOther, kNumber, kVariable, kLinear } kind = kOther;
    int variable = -1;
    double a = 0, b = 0;
    bool merged = false;
};

Folded Fold(const Node &n)
{
    Folded f;
    switch (n.kind) {
    case Node::kNumber:
        f.kind = Folded::kNumber;
        f.b = std::strtod(kNumbers[n.which], nullptr);
        if (n.negative)
            f.b = -f.b;
        return f;
    case Node::kVariable:
        f.kind = Folded::kVariable;
        f.variable = n.which;
        f.a = 1;
        return f;
    case Node::kArray:
        return f;
    case Node::kNegation:
    case Node::kFunction: {
        if (n.kind == Node::kFunction && kFunctions[n.which].arguments == 2)
            return f;
        const Folded x = Fold(*n.left);
        if (x.kind != Folded::kNumber)
            return f;
        f.kind = Folded::kNumber;
        f.b = n.kind == Node::kNegation ? -x.b : kFunctions[n.which].one(x.b);
        return f;
    }
    case Node::kBinary:
        break;
    }
    const Folded l = Fold(*n.left), r = Fold(*n.right);
    const bool lNumber = l.kind == Folded::kNumber, rNumber = r.kind == Folded::kNumber;
    if (lNumber && rNumber) {
        f.kind = Folded::kNumber;
        f.b = kBinary[n.which].apply(l.b, r.b);
        return f;
    }
    if (l.kind == Folded::kOther || r.kind == Folded::kOther)
        return f;
    const std::string op = kBinary[n.which].zolvex;
    f.kind = Folded::kLinear;
    f.variable = lNumber ? r.variable : l.variable;
    f.merged = l.kind == Folded::kLinear || r.kind == Folded::kLinear;
    if (op == "+" || op == "-") {
        if (!lNumber && !rNumber && l.variable != r.variable)
            return {};
        const double sign = op == "-" ? -1 : 1;
        f.a = l.a + sign * r.a;
        f.b = l.b + sign * r.b;
    } else if (op == "*") {
        if (!lNumber && !rNumber)
            return {};
        const Folded &x = lNumber ? r : l;
        const double c = lNumber ? l.b : r.b;
        f.a = x.kind == Folded::kVariable ? l.b + r.b : x.a * c;
        f.b = x.kind == Folded::kVariable ? 0 : x.b * c;
    } else if (op == "/") {
        if (l.kind != Folded::kLinear || !rNumber || r.b == 0)
            return {};
        f.merged = true;
        f.a = l.a / r.b;
        f.b = l.b / r.b;
    } else {
        return {};
    }
    return f;
}

// `rightFirst`: the order of an evaluation, where every item takes its
// right operand first; otherwise the order of the parse, where items are
// tried as they are written. `plainPow`: muParser without its optimiser:
// every power pow's, nothing folded, everything as written.
double Walk(const Node &n, const Values &v, bool rightFirst, bool plainPow)
{
    if (!plainPow && n.kind == Node::kBinary) {
        const Folded f = Fold(n);
        if (f.kind == Folded::kLinear)
            return v.scalar[f.variable] * f.a + f.b;
    }
    switch (n.kind) {
    case Node::kNumber: {
        const double x = std::strtod(kNumbers[n.which], nullptr);
        return n.negative ? -x : x;
    }
    case Node::kVariable:
        return v.scalar[n.which];
    case Node::kArray: {
        const double i = Walk(*n.left, v, rightFirst, plainPow);
        const std::int64_t index = std::int64_t{Int(i + 0.49)} - 1;
        if (index < 0 || index >= kArrays[n.which].count)
            throw IndexFault{kArrays[n.which].name};
        return v.array(n.which)[index];
    }
    case Node::kNegation:
        return -Walk(*n.left, v, rightFirst, plainPow);
    case Node::kFunction: {
        const FunctionRule &f = kFunctions[n.which];
        if (f.arguments == 1)
            return f.one(Walk(*n.left, v, rightFirst, plainPow));
        const auto [v1, v2] = Operands(n, v, rightFirst, plainPow);
        return f.two(v1, v2);
    }
    case Node::kBinary: {
        const auto [l, r] = Operands(n, v, rightFirst, plainPow);
        if (plainPow && kBinary[n.which].apply == Power)
            return std::pow(l, r);
        return kBinary[n.which].apply(l, r);
    }
    }
    return 0;
}

// Every operator bracketed; nullptr-free only for muParser's share.
std::string Text(const Node &n, bool zolvex, std::mt19937 *caseOf = nullptr)
{
    const auto name = [&](const char *upper) {
        std::string s = upper;
        if (zolvex && caseOf != nullptr && (*caseOf)() % 2)
            for (char &c : s)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    switch (n.kind) {
    case Node::kNumber:
        return n.negative ? std::string("(-") + kNumbers[n.which] + ")" : kNumbers[n.which];
    case Node::kVariable:
        return name(kVariables[n.which]);
    case Node::kArray:
        return name(kArrays[n.which].name) + "[" + Text(*n.left, zolvex, caseOf) + "]";
    case Node::kNegation:
        return "(-" + Text(*n.left, zolvex, caseOf) + ")";
    case Node::kFunction: {
        const FunctionRule &f = kFunctions[n.which];
        std::string s = name(zolvex ? f.zolvex : f.muParser) + "(" + Text(*n.left, zolvex, caseOf);
        if (f.arguments == 2)
            s += ", " + Text(*n.right, zolvex, caseOf);
        return s + ")";
    }
    case Node::kBinary:
        return "(" + Text(*n.left, zolvex, caseOf) + " " +
               (zolvex ? kBinary[n.which].zolvex : kBinary[n.which].muParser) + " " +
               Text(*n.right, zolvex, caseOf) + ")";
    }
    return {};
}

// Somewhere in it a form the parse reassociates, whose value may differ
// from the one written.
bool Reassociated(const Node &n)
{
    if (n.kind == Node::kBinary) {
        const Folded f = Fold(n);
        if (f.kind == Folded::kLinear && f.merged)
            return true;
    }
    return (n.left && Reassociated(*n.left)) || (n.right && Reassociated(*n.right));
}

// muParser's optimiser computes small powers its own way.
bool HasPower(const Node &n)
{
    return (n.kind == Node::kBinary && kBinary[n.which].apply == Power) || (n.left && HasPower(*n.left)) ||
           (n.right && HasPower(*n.right));
}

// Equal as doubles, zeros of either sign alike, or both NaN.
bool SameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool MuParserAgrees(const Node &n)
{
    switch (n.kind) {
    case Node::kArray:
        return false;
    case Node::kBinary:
        return kBinary[n.which].muParser != nullptr && MuParserAgrees(*n.left) && MuParserAgrees(*n.right);
    case Node::kFunction:
        return kFunctions[n.which].muParser != nullptr && MuParserAgrees(*n.left) &&
               (!n.right || MuParserAgrees(*n.right));
    case Node::kNegation:
        return MuParserAgrees(*n.left);
    default:
        return true;
    }
}

class Generator {
public:
    explicit Generator(unsigned seed) : random_(seed) {}

    std::unique_ptr<Node> Tree(int depth)
    {
        auto n = std::make_unique<Node>();
        const int pick = depth <= 0 ? Below(3) : Below(12);
        if (pick == 0) {
            n->kind = Node::kNumber;
            n->which = Below(std::size(kNumbers));
            n->negative = Below(4) == 0;
        } else if (pick <= 2) {
            n->kind = Node::kVariable;
            n->which = Below(kScalars);
        } else if (pick == 3) {
            n->kind = Node::kArray;
            n->which = Below(std::size(kArrays));
            n->left = Below(2) ? Tree(0) : Tree(depth - 2);
        } else if (pick == 4) {
            n->kind = Node::kNegation;
            n->left = Tree(depth - 1);
        } else if (pick <= 6) {
            n->kind = Node::kFunction;
            n->which = Below(std::size(kFunctions));
            n->left = Tree(depth - 1);
            if (kFunctions[n->which].arguments == 2)
                n->right = Tree(depth - 1);
        } else {
            n->kind = Node::kBinary;
            n->which = Below(std::size(kBinary));
            n->left = Tree(depth - 1);
            n->right = Tree(depth - 1);
        }
        return n;
    }

    // Mostly one or two variables and numbers joined by + - * /, as
    // conversions and limits are written, with now and then anything else.
    std::unique_ptr<Node> LinearTree(int depth)
    {
        auto n = std::make_unique<Node>();
        const int pick = depth <= 0 ? Below(5) : Below(14);
        if (pick <= 1) {
            n->kind = Node::kNumber;
            n->which = Below(std::size(kNumbers));
            n->negative = Below(4) == 0;
        } else if (pick <= 4) {
            n->kind = Node::kVariable;
            n->which = Below(4) == 0 ? 1 : 0;
        } else if (pick <= 11) {
            n->kind = Node::kBinary;
            n->which = Below(4); // + - * /
            n->left = LinearTree(depth - 1);
            n->right = LinearTree(depth - 1);
        } else if (pick == 12) {
            n->kind = Node::kNegation;
            n->left = LinearTree(depth - 1);
        } else {
            return Tree(1);
        }
        return n;
    }

    Values RandomValues()
    {
        static const double special[] = {0.0,   -0.0,   1.0,  -1.0,   2.5,         -3.75,        1e-300,
                                         1e300, -1e300, 0.1,  3.0,    2147483647.5, -2147483648.7, 4294967296.0,
                                         kNaN,  kInf,   -kInf, 1e-320};
        static const double indices[] = {0, 1, 2, 3, 4, 5, 0.5, 0.51, 1.49, 2.51, -1, kNaN, 3.5};
        Values v{};
        for (int k = 0; k < kScalars; ++k)
            v.scalar[k] = k == 5 ? indices[Below(std::size(indices))] : Scalar(special);
        for (double &x : v.m)
            x = Scalar(special);
        for (double &x : v.n)
            x = Scalar(special);
        return v;
    }

private:
    int Below(std::size_t n) { return static_cast<int>(random_() % n); }
    template <std::size_t N> double Scalar(const double (&special)[N])
    {
        if (Below(3) == 0)
            return special[Below(N)];
        return std::uniform_real_distribution<double>(-10.0, 10.0)(random_);
    }

    std::mt19937 random_;
};

bool SameBits(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// One handle with the variables bound to `values`.
struct Bound {
    Values values{};
    ZolvexHandle h = Zolvex_Create();
    Bound()
    {
        for (int k = 0; k < kScalars; ++k)
            Zolvex_AddVar(h, kVariables[k], &values.scalar[k]);
        Zolvex_AddVar(h, "M[4]", values.m);
        Zolvex_AddVar(h, "N[3]", values.n);
    }
    ~Bound() { Zolvex_Close(h); }
};

// What the tree walker says the exports give: the parse tried with the
// values of the moment, then each evaluation.
std::string ExpectedParse(const Node &tree, const Values &v)
{
    try {
        Walk(tree, v, false);
        return {};
    } catch (const IndexFault &f) {
        return "Неверное использование - " + f.array + ": индекс массива первышает допустимый> ";
    }
}

TEST(Differential, RandomExpressionsAgainstTheTreeWalkerAndMuParser)
{
    constexpr int kExpressions = 4000, kValueSets = 4;
    Generator g(20261219);
    std::mt19937 caseOf(7);
    int parsed = 0, indexFaults = 0, comparedWithMuParser = 0;
    for (int e = 0; e < kExpressions; ++e) {
        const std::unique_ptr<Node> tree = g.Tree(1 + e % 6);
        const std::string text = Text(*tree, true, &caseOf);
        Bound b;
        b.values = g.RandomValues();
        char error[256] = "";
        const std::string parseFault = ExpectedParse(*tree, b.values);
        const int ok = Zolvex_Setexpr(b.h, text.c_str(), error);
        ASSERT_EQ(ok, parseFault.empty() ? 1 : 0) << text << ": " << error;
        if (!ok) {
            ASSERT_EQ(std::string(error), parseFault) << text;
            continue;
        }
        ++parsed;

        // muParser as written (the walker's rules against it), and with
        // its optimiser (Zolvex's folded forms against it).
        std::unique_ptr<mu::Parser> mu, optimised;
        if (MuParserAgrees(*tree)) {
            mu = std::make_unique<mu::Parser>();
            mu->EnableOptimizer(false);
            for (int k = 0; k < kScalars; ++k)
                mu->DefineVar(kVariables[k], &b.values.scalar[k]);
            mu->SetExpr(Text(*tree, false));
            if (!HasPower(*tree)) {
                optimised = std::make_unique<mu::Parser>();
                for (int k = 0; k < kScalars; ++k)
                    optimised->DefineVar(kVariables[k], &b.values.scalar[k]);
                optimised->SetExpr(Text(*tree, false));
            }
        }
        for (int set = 0; set < kValueSets; ++set) {
            if (set > 0)
                b.values = g.RandomValues();
            double expected = 0, result = -12345;
            std::string fault;
            try {
                expected = Walk(*tree, b.values, true);
            } catch (const IndexFault &f) {
                fault = f.array + ": индекс массива первышает допустимый> ";
            }
            error[0] = '\0';
            const int evaluated = Zolvex_Evaluate(b.h, &result, error);
            if (!fault.empty()) {
                ++indexFaults;
                EXPECT_EQ(evaluated, 0) << text;
                EXPECT_EQ(std::string(error), fault) << text;
                EXPECT_EQ(result, -12345) << text; // left as it was
                continue;
            }
            ASSERT_EQ(evaluated, 1) << text << ": " << error;
            EXPECT_TRUE(SameBits(result, expected)) << text << " set " << set << ": " << result << " against "
                                                    << expected;
            if (optimised) {
                const double o = optimised->Eval();
                EXPECT_TRUE(SameValue(result, o)) << text << " set " << set << ": " << result << ", muParser " << o;
            }
            if (mu) {
                ++comparedWithMuParser;
                // muParser's abs keeps the sign of a zero: zeros compare equal.
                const double m = mu->Eval(), plain = Walk(*tree, b.values, true, true);
                EXPECT_TRUE(m == plain || (std::isnan(m) && std::isnan(plain)))
                    << Text(*tree, false) << ": muParser " << m << ", walker " << plain;
            }
        }
    }
    // The table exercised every path: parses, index faults, muParser.
    EXPECT_GT(parsed, kExpressions / 2);
    EXPECT_GT(indexFaults, 100);
    EXPECT_GT(comparedWithMuParser, 1000);
}

// The compiled program and the objects' own evaluation give the same bits
// and the same errors, on the same random expressions.
TEST(Differential, CompiledProgramAgainstTheObjects)
{
    Generator g(4242);
    for (int e = 0; e < 3000; ++e) {
        const std::unique_ptr<Node> tree = g.Tree(1 + e % 7);
        Values v = g.RandomValues();
        MathExpression x;
        for (int k = 0; k < kScalars; ++k)
            x.addVar(kVariables[k], &v.scalar[k]);
        x.addVar("M[4]", v.m);
        x.addVar("N[3]", v.n);
        const std::string text = Text(*tree, true);
        try {
            x.setExpression(text.c_str());
        } catch (const MATExceptions &) {
            continue;
        }
        for (int set = 0; set < 3; ++set) {
            v = g.RandomValues();
            std::string compiledFault, objectsFault;
            double compiled = 0, objects = 0;
            try {
                compiled = x.evaluate();
            } catch (const MATExceptions &f) {
                compiledFault = f.text();
            }
            try {
                objects = x.evaluateObjects();
            } catch (const MATExceptions &f) {
                objectsFault = f.text();
            }
            ASSERT_EQ(compiledFault, objectsFault) << text;
            EXPECT_TRUE(SameBits(compiled, objects)) << text << ": " << compiled << " against " << objects;
        }
    }
}

// A chain of one operator, ((A op B) op C) op ..., which the program runs
// two operands an instruction: left to right as the rules say, on both
// paths, for every operator and two-argument function and an odd and an
// even length.
TEST(Differential, ChainsOfOneOperatorGoLeftToRight)
{
    Generator g(777);
    std::vector<std::pair<std::string, double (*)(double, double)>> ops;
    for (const BinaryRule &b : kBinary)
        ops.emplace_back(b.zolvex, b.apply);
    for (const FunctionRule &f : kFunctions)
        if (f.arguments == 2)
            ops.emplace_back(std::string(f.zolvex) + "(", f.two);
    for (const auto &[op, apply] : ops) {
        for (int length : {5, 6}) {
            const bool function = op.back() == '(';
            std::string text = kVariables[0];
            for (int k = 1; k < length; ++k)
                text = function ? op + text + ", " + kVariables[k] + ")" : "(" + text + " " + op + " " + kVariables[k] + ")";
            Values v = g.RandomValues();
            MathExpression x;
            for (int k = 0; k < kScalars; ++k)
                x.addVar(kVariables[k], &v.scalar[k]);
            ASSERT_NO_THROW(x.setExpression(text.c_str())) << text;
            for (int set = 0; set < 20; ++set) {
                v = g.RandomValues();
                double expected = v.scalar[0];
                for (int k = 1; k < length; ++k)
                    expected = apply(expected, v.scalar[k]);
                const double compiled = x.evaluate(), objects = x.evaluateObjects();
                EXPECT_TRUE(SameBits(compiled, expected)) << text << ": " << compiled << " against " << expected;
                EXPECT_TRUE(SameBits(objects, expected)) << text << ": " << objects << " against " << expected;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Folding: numbers, and a variable with numbers joined by + - * /, as
// muParser's optimiser folds them, so that both give the same doubles.

// Values of every kind for A and B, random ones most often.
double SomeValue(std::mt19937_64 &random)
{
    static const double special[] = {0.0, -0.0, 1.0, -1.0, 273.15, 1e-300, 1e300, -1e300, kInf, -kInf, kNaN};
    if (random() % 4 == 0)
        return special[random() % std::size(special)];
    return std::uniform_real_distribution<double>(-1000.0, 1000.0)(random);
}

TEST(Folding, ConversionAndLimitFormulasGiveMuParsersValues)
{
    struct Case {
        const char *text; // in both grammars
        bool asWritten;   // muParser reassociates nothing in it: the value written, but for
                          // the sign of a zero (A*2 is A*2 + 0 there, +0 for A = -0)
    };
    const Case cases[] = {
        // reassociated: x*a + b with the coefficients combined
        {"A * 1000 / 3.6", false},
        {"A * 1000 / 3.1 + A * 1000 / 3.2 + A * 1000 / 3.3 + A * 1000 / 3.4", false},
        {"(B - 273.15) * 1.8 + 32 * 2 - 2 * 0.05", false},
        {"(B - 273.15) * 1.8 + 32 * 1 - 2 * 0.05 + (B - 273.15) * 1.8 + 32 * 2 - 2 * 0.05", false},
        {"A * (1000 / 3.1) + A * (1000 / 3.2)", false},
        {"10 - (A * 2 + 1)", false},
        {"(2 * A + 1) * (-3)", false},
        {"A - (A * 3 + 2)", false},
        {"A + 1 + 2", false},
        {"A * 0.1 * 3", false},
        {"(A * 2 + 1) / 0.3 + B", false},
        {"1 - (2 - (3 - (4 - A)))", false},
        // as written: one operation, or nothing muParser folds
        {"A * (1000 / 3.6)", true},
        {"A * 2", true},
        {"2 * A", true},
        {"A + 0.1", true},
        {"0.1 + A", true},
        {"A - 0.1", true},
        {"0.1 - A", true},
        {"A + A", true},
        {"A - A", true},
        {"A / 3.6 * 1000", true},
        {"1000 / A * 3", true},
        {"A * 2 + B * 3", true},
        {"A * A + 0.1", true},
        {"(-A) * 0.3 + 0.1", true},
        {"max(1, 2) * A * 0.1 * 3", true},
        {"(A + 0.1) * (A + 0.2)", true},
        {"(A * 0.3 + 0.1) / B * 3", true},
        {"A * 1000 / 0", true},
    };
    std::mt19937_64 random(36);
    double a = 0, b = 0;
    int differ = 0; // from the expression as written, where folded
    for (const Case &c : cases) {
        MathExpression x;
        x.addVar("A", &a);
        x.addVar("B", &b);
        ZolvexHandle h = Zolvex_Create();
        Zolvex_AddVar(h, "A", &a);
        Zolvex_AddVar(h, "B", &b);
        char error[256] = "";
        ASSERT_NO_THROW(x.setExpression(c.text)) << c.text;
        ASSERT_EQ(Zolvex_Setexpr(h, c.text, error), 1) << c.text << ": " << error;
        mu::Parser folded, written;
        written.EnableOptimizer(false);
        for (mu::Parser *p : {&folded, &written}) {
            p->DefineVar("A", &a);
            p->DefineVar("B", &b);
            p->SetExpr(c.text);
        }
        for (int set = 0; set < 2000; ++set) {
            a = SomeValue(random);
            b = SomeValue(random);
            double exported = -1;
            ASSERT_EQ(Zolvex_Evaluate(h, &exported, error), 1) << c.text;
            const double compiled = x.evaluate(), objects = x.evaluateObjects();
            const double m = folded.Eval(), w = written.Eval();
            ASSERT_TRUE(SameBits(exported, compiled) && SameBits(compiled, objects))
                << c.text << " with " << a << ", " << b << ": " << exported << ", " << compiled << ", " << objects;
            if (c.asWritten)
                ASSERT_TRUE(SameValue(exported, w)) << c.text << " with " << a << ", " << b << ": " << exported
                                                   << " against " << w;
            else
                differ += !SameValue(exported, w);
            ASSERT_TRUE(SameValue(exported, m)) << std::hexfloat << c.text << " with " << a << ", " << b << ": "
                                                << exported << ", muParser " << m;
        }
        Zolvex_Close(h);
    }
    // The folded forms are really muParser's, not what is written.
    EXPECT_GT(differ, 1000);
}

// Random sums, differences, products and quotients of variables and
// numbers, with other operators now and then: the export, the compiled
// program and the objects against the walker's folding and against
// muParser's optimiser.
TEST(Folding, RandomLinearFormsAgainstTheWalkerAndMuParser)
{
    Generator g(90);
    int reassociated = 0, differ = 0, comparedWithMuParser = 0;
    for (int e = 0; e < 3000; ++e) {
        const std::unique_ptr<Node> tree = g.LinearTree(2 + e % 5);
        const std::string text = Text(*tree, true);
        Bound b;
        b.values = g.RandomValues();
        MathExpression x;
        for (int k = 0; k < kScalars; ++k)
            x.addVar(kVariables[k], &b.values.scalar[k]);
        x.addVar("M[4]", b.values.m);
        x.addVar("N[3]", b.values.n);
        char error[256] = "";
        const std::string parseFault = ExpectedParse(*tree, b.values);
        const int ok = Zolvex_Setexpr(b.h, text.c_str(), error);
        ASSERT_EQ(ok, parseFault.empty() ? 1 : 0) << text << ": " << error;
        if (!ok)
            continue;
        ASSERT_NO_THROW(x.setExpression(text.c_str())) << text;
        const bool folded = Reassociated(*tree);
        reassociated += folded;
        std::unique_ptr<mu::Parser> mu;
        if (MuParserAgrees(*tree) && !HasPower(*tree)) {
            mu = std::make_unique<mu::Parser>();
            for (int k = 0; k < kScalars; ++k)
                mu->DefineVar(kVariables[k], &b.values.scalar[k]);
            mu->SetExpr(Text(*tree, false));
        }
        for (int set = 0; set < 4; ++set) {
            b.values = g.RandomValues();
            double expected = 0;
            try {
                expected = Walk(*tree, b.values, true);
            } catch (const IndexFault &) {
                continue; // the index errors are the other tests'
            }
            double result = 0;
            ASSERT_EQ(Zolvex_Evaluate(b.h, &result, error), 1) << text << ": " << error;
            const double compiled = x.evaluate(), objects = x.evaluateObjects();
            EXPECT_TRUE(SameBits(result, expected)) << text << ": " << result << " against " << expected;
            EXPECT_TRUE(SameBits(result, compiled) && SameBits(compiled, objects))
                << text << ": " << result << ", " << compiled << ", " << objects;
            differ += folded && !SameValue(result, Walk(*tree, b.values, true, true));
            if (mu) {
                ++comparedWithMuParser;
                const double m = mu->Eval();
                EXPECT_TRUE(SameValue(result, m)) << Text(*tree, false) << ": " << result << ", muParser " << m;
            }
        }
    }
    EXPECT_GT(reassociated, 200);
    EXPECT_GT(differ, 40);
    EXPECT_GT(comparedWithMuParser, 2000);
}

// The powers the program multiplies out, against the correctly rounded
// power, on the compiled program (a constant exponent has its own
// instruction, a variable one goes through the operator) and on the
// objects.
TEST(Powers, SmallExponentsGiveTheCorrectlyRoundedPowerOnEveryPath)
{
    std::mt19937_64 random(5);
    std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 3.0, 0.1, 1e-300, 1e300, -1e300, 1e-320,
                                  kInf, -kInf, kNaN, 1.3407807929942596e154, 5.6e102, 0x1.fffffffffffffp1023};
    for (int k = 0; k < 20000; ++k) {
        const double x = std::ldexp(std::uniform_real_distribution<double>(1.0, 2.0)(random),
                                    static_cast<int>(random() % 480) - 240);
        values.push_back(random() % 2 ? x : -x);
    }
    double x = 0, y = 0;
    MathExpression constant, variable;
    constant.addVar("X", &x);
    variable.addVar("X", &x);
    variable.addVar("Y", &y);
    variable.setExpression("X ^ Y");
    int misroundedByPow = 0;
    for (const char *exponent : {"2", "3", "4", "0.5", "(-1)"}) {
        constant.setExpression((std::string("X ^ ") + exponent).c_str());
        y = std::strtod(exponent[0] == '(' ? exponent + 1 : exponent, nullptr);
        for (double v : values) {
            x = v;
            const double expected = Power(x, y);
            misroundedByPow += !SameBits(std::pow(x, y), expected);
            for (MathExpression *e : {&constant, &variable}) {
                const double compiled = e->evaluate(), objects = e->evaluateObjects();
                ASSERT_TRUE(SameBits(compiled, expected))
                    << std::hexfloat << x << " ^ " << exponent << ": " << compiled << " against " << expected;
                ASSERT_TRUE(SameBits(objects, expected))
                    << std::hexfloat << x << " ^ " << exponent << ": " << objects << " against " << expected;
            }
        }
    }
    // Not merely pow under another name: it misrounds some of these.
    EXPECT_GT(misroundedByPow, 0);
}

// A long flat expression and a deeply bracketed one, through the compiled
// program and through the objects: neither recurses as deep as the
// expression, so neither overflows the stack. An index error far down a
// long sum is still found, by the objects, with its own text.
TEST(Depth, LongExpressionsEvaluateThroughTheProgramAndTheObjects)
{
    constexpr int kTerms = 150000;
    double x = 0.5, z = 0.5, y = 1, m[2] = {10, 20};
    MathExpression e;
    e.addVar("X", &x);
    e.addVar("Z", &z);
    e.addVar("Y", &y);
    e.addVar("M[2]", m);

    // Two variables in turn: nothing the parse folds into one form.
    std::string sum = "X";
    for (int k = 1; k < kTerms; ++k)
        sum += k % 2 ? "+Z" : "+X";
    std::string nested;
    for (int k = 0; k < kTerms; ++k)
        nested += "Y-(";
    nested += "X" + std::string(kTerms, ')');
    const std::string indexed = sum + "+M[X*4]";

    struct Case {
        const std::string &text;
        double value; // with X = 0.5
    };
    for (const Case &c : {Case{sum, kTerms * 0.5}, Case{nested, 0.5}, Case{indexed, kTerms * 0.5 + 20}}) {
        x = 0.5;
        ASSERT_NO_THROW(e.setExpression(c.text.c_str())) << c.text.substr(0, 40);
        EXPECT_EQ(e.evaluate(), c.value) << c.text.substr(0, 40);
        EXPECT_EQ(e.evaluateObjects(), c.value) << c.text.substr(0, 40);
    }
    x = 1.0; // M[4]
    for (int path = 0; path < 2; ++path) {
        try {
            path == 0 ? e.evaluate() : e.evaluateObjects();
            ADD_FAILURE() << "evaluated";
        } catch (const MATExceptions &f) {
            EXPECT_EQ(f.text(), "M: индекс массива первышает допустимый> ");
        }
    }
}

// ---------------------------------------------------------------------------
// A caller's own objects.

int g_calls = 0;

// a % b: the remainder, counting its calls.
class ModOp final : public IMathOperator {
public:
    std::string_view usage() const override { return "val1 % val2"; }
    int precedence() const override { return 9; }
    int symbolCode() const override { return '%'; }
    double evaluate(IMathExprStack &stack) override
    {
        ++g_calls;
        const double r = stack.pop();
        const double l = stack.pop();
        return std::fmod(l, r);
    }
};

// SUM3(a, b, c): three operands, which no built-in object takes.
class Sum3Fct final : public IMathFunction {
public:
    std::string_view name() const override { return "SUM3"; }
    std::string_view usage() const override { return "sum3(a,b,c)"; }
    double evaluate(IMathExprStack &stack) override
    {
        ++g_calls;
        const double c = stack.pop();
        const double b = stack.pop();
        return stack.pop() + b + c;
    }
};

TEST(CallerObjects, CalledAtEveryEvaluation)
{
    double x = 17, m[3] = {1, 2, 3};
    MathExpression e;
    e.addVar("X", &x);
    e.addVar("M[3]", m);
    e.addOperator(std::make_unique<ModOp>());
    e.addFunction(std::make_unique<Sum3Fct>());

    struct Case {
        const char *text;
        double value; // with X = 17
        int callsPerEvaluation;
    };
    const Case cases[] = {
        {"X % 5 + 1", 3, 1},
        {"sum3(X, 2, M[3]) * 2", 44, 1},
        {"SUM3(7 % 4, 1, 1)", 5, 2}, // numbers alone: still called, never folded
        {"2 * 3 + X % 10 % 4", 9, 2},
    };
    for (const Case &c : cases) {
        try {
            e.setExpression(c.text);
        } catch (const MATExceptions &f) {
            ADD_FAILURE() << c.text << ": " << f.text();
            continue;
        }
        for (int round = 0; round < 3; ++round) {
            g_calls = 0;
            EXPECT_EQ(e.evaluate(), c.value) << c.text;
            EXPECT_EQ(g_calls, c.callsPerEvaluation) << c.text;
        }
    }
    // Read anew at each evaluation, as every variable is.
    e.setExpression("X % 5");
    x = 23;
    EXPECT_EQ(e.evaluate(), 3);

    // Quoted by its own usage text, as the built-in ones are.
    try {
        e.setExpression("X %");
        FAIL() << "parsed";
    } catch (const MATExceptions &f) {
        EXPECT_EQ(f.text(), "Неверное использование - val1 % val2> ");
    }
    try {
        e.setExpression("SUM3(1, 2)");
        FAIL() << "parsed";
    } catch (const MATExceptions &f) {
        EXPECT_EQ(f.text(), "Неверное использование - sum3(a,b,c)> ");
    }
    // A caller's objects are evaluated inside one another, so how deep
    // they nest is bounded: past the bound the expression is refused with
    // its own message, never a stack overflow.
    {
        std::string nested = "X", deep = "X";
        for (int k = 0; k < 900; ++k)
            nested += " % 100";
        for (int k = 0; k < 3000; ++k)
            deep += " % 100";
        x = 17;
        e.setExpression(nested.c_str());
        EXPECT_EQ(e.evaluate(), 17);
        try {
            e.setExpression(deep.c_str());
            FAIL() << "parsed";
        } catch (const MATExceptions &f) {
            EXPECT_EQ(f.text(), "Выражение вложено слишком глубоко> ");
        }
    }
    // An index error below a caller's object is still the array's own.
    x = 2;
    e.setExpression("SUM3(1, 2, M[X])");
    EXPECT_EQ(e.evaluate(), 5);
    x = 4;
    try {
        e.evaluate();
        FAIL() << "evaluated";
    } catch (const MATExceptions &f) {
        EXPECT_EQ(f.text(), "M: индекс массива первышает допустимый> ");
    }
}

} // namespace
