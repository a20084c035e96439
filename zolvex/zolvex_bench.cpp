// Zolvex against muParser, the library a user would pick instead, on a
// table of expressions: arithmetic, comparisons, functions, small powers,
// arrays and plain variables, each of 1 to 64 terms joined by '+'. Two
// figures for every expression: the evaluation of the parsed expression,
// with the variables changing between evaluations as a script's loop
// changes them, and the parse (the text set and evaluated once, since
// muParser parses at its first evaluation). Judged by: evaluation at most
// 0.8 of muParser's, parse at most a third of muParser's. muParser runs with
// its optimiser, as it ships; Zolvex folds the same constants and linear
// forms of one variable, so on the formulas with constants both give the
// same doubles, which is checked before anything is timed. Built with the
// project, run by hand:
//   taskset -c N build/bin/zolvex_bench --benchmark_enable_random_interleaving=true
//       --benchmark_repetitions=10
#include "zolvex/Zolvex.h"

#include <benchmark/benchmark.h>
#include <muParser.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/bench/verdict.h"

namespace {

double g_a = 1.5, g_b = 4.0, g_c = 8.0, g_d = 3.0, g_e = -2.0, g_i = 2.0;
double g_m[8] = {10.0, 20.0, 30.0, 40.0, 50.0, 60.0, 70.0, 80.0};

// muParser has no arrays; a function reads the element as Zolvex does.
double ArrayElement(double i)
{
    const int index = static_cast<int>(i + 0.49) - 1;
    return index >= 0 && index < 8 ? g_m[index] : NAN;
}

// One term of a kind, the k-th of its expression, in both grammars.
struct Kind {
    const char *name;
    std::function<std::string(int k, bool zolvex)> term;
    std::vector<int> terms{1, 4, 16, 64};
    bool exact = false; // both fold it alike: the same double, not merely close
};

std::string K(int k) { return std::to_string(k % 7 + 1); }

const std::vector<Kind> &Kinds()
{
    static const std::vector<Kind> kinds = {
        {"arithmetic",
         [](int k, bool z) {
             return z ? "($A * " + K(k) + " - $B / 3 + $C)" : "(A * " + K(k) + " - B / 3 + C)";
         }},
        {"comparisons",
         [](int k, bool z) {
             return z ? "($A + " + K(k) + " > $B) * ($C <= $D)" : "(A + " + K(k) + " > B) * (C <= D)";
         }},
        {"functions",
         [](int k, bool z) {
             return z ? "SQRT($B + " + K(k) + ") * ABS($E) + MAX($A, $C) - SIN($D)"
                      : "sqrt(B + " + K(k) + ") * abs(E) + max(A, C) - sin(D)";
         }},
        {"powers",
         [](int k, bool z) {
             return z ? "($A ^ 2 + $B ^ 3 - $C ^ 0.5 * " + K(k) + ")" : "(A ^ 2 + B ^ 3 - C ^ 0.5 * " + K(k) + ")";
         }},
        {"arrays",
         [](int k, bool z) { return z ? "$M[" + K(k) + "] * $M[$I]" : "M(" + K(k) + ") * M(I)"; }},
        {"variables",
         [](int k, bool z) {
             static const char *names[] = {"A", "B", "C", "D", "E"};
             return (z ? "$" : "") + std::string(names[k % 5]);
         }},
        // Short formulas with constants, as conversions and limits are
        // written: a unit conversion, a constant factor in brackets, a
        // limit with a constant product.
        {"conversion",
         [](int k, bool z) { return (z ? "$A * 1000 / 3." : "A * 1000 / 3.") + K(k); },
         {1, 2, 4},
         true},
        {"factor",
         [](int k, bool z) { return (z ? "$C * (1000 / 3." : "C * (1000 / 3.") + K(k) + ")"; },
         {1, 2, 4},
         true},
        {"limit",
         [](int k, bool z) {
             return z ? "($B - 273.15) * 1.8 + 32 * " + K(k) + " - 2 * 0.05" : "(B - 273.15) * 1.8 + 32 * " + K(k) + " - 2 * 0.05";
         },
         {1, 2, 4},
         true},
    };
    return kinds;
}

std::string Expression(const Kind &kind, int terms, bool zolvex)
{
    std::string e;
    for (int k = 0; k < terms; ++k)
        e += (k ? " + " : "") + kind.term(k, zolvex);
    return e;
}

ZolvexHandle MakeZolvex()
{
    ZolvexHandle h = Zolvex_Create();
    if (h == nullptr)
        return nullptr;
    Zolvex_AddVar(h, "$A", &g_a);
    Zolvex_AddVar(h, "$B", &g_b);
    Zolvex_AddVar(h, "$C", &g_c);
    Zolvex_AddVar(h, "$D", &g_d);
    Zolvex_AddVar(h, "$E", &g_e);
    Zolvex_AddVar(h, "$I", &g_i);
    Zolvex_AddVar(h, "$M[8]", g_m);
    return h;
}

void MakeMuParser(mu::Parser &p)
{
    p.DefineVar("A", &g_a);
    p.DefineVar("B", &g_b);
    p.DefineVar("C", &g_c);
    p.DefineVar("D", &g_d);
    p.DefineVar("E", &g_e);
    p.DefineVar("I", &g_i);
    p.DefineFun("M", ArrayElement, false); // reads memory: never folded
}

// Between two evaluations a script changes its variables: each round
// gives A and C one of two values, the same for both libraries.
inline void Vary(unsigned round)
{
    g_a = round & 1 ? 1.25 : 1.5;
    g_c = round & 2 ? 7.5 : 8.0;
    benchmark::ClobberMemory();
}

void ZolvexEvaluate(benchmark::State &state, const std::string &text)
{
    ZolvexHandle h = MakeZolvex();
    char error[256] = "";
    double value = 0;
    if (h == nullptr || !Zolvex_Setexpr(h, text.c_str(), error)) {
        state.SkipWithError(error);
        Zolvex_Close(h);
        return;
    }
    unsigned round = 0;
    for (auto _ : state) {
        Vary(++round);
        if (!Zolvex_Evaluate(h, &value, error)) {
            state.SkipWithError(error);
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    Zolvex_Close(h);
    Vary(0);
}

void ZolvexParse(benchmark::State &state, const std::string &text)
{
    ZolvexHandle h = MakeZolvex();
    char error[256] = "";
    double value = 0;
    for (auto _ : state) {
        if (h == nullptr || !Zolvex_Setexpr(h, text.c_str(), error) || !Zolvex_Evaluate(h, &value, error)) {
            state.SkipWithError(error);
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    Zolvex_Close(h);
}

void MuParserEvaluate(benchmark::State &state, const std::string &text)
{
    try {
        mu::Parser p;
        MakeMuParser(p);
        p.SetExpr(text);
        double value = p.Eval();
        unsigned round = 0;
        for (auto _ : state) {
            Vary(++round);
            value = p.Eval();
            benchmark::DoNotOptimize(value);
        }
    } catch (const mu::Parser::exception_type &e) {
        state.SkipWithError(e.GetMsg().c_str());
    }
    Vary(0);
}

void MuParserParse(benchmark::State &state, const std::string &text)
{
    try {
        mu::Parser p;
        MakeMuParser(p);
        for (auto _ : state) {
            p.SetExpr(text);
            double value = p.Eval();
            benchmark::DoNotOptimize(value);
        }
    } catch (const mu::Parser::exception_type &e) {
        state.SkipWithError(e.GetMsg().c_str());
    }
}

// Both libraries must compute the same value before their times mean
// anything: the number of expressions where they differ, over the values
// the evaluations run with.
int Disagreements()
{
    int differ = 0;
    for (unsigned round = 0; round < 4; ++round) {
        Vary(round);
        for (const Kind &kind : Kinds()) {
            for (int terms : kind.terms) {
                const std::string z = Expression(kind, terms, true);
                double zv = NAN, mv = NAN;
                char error[256] = "";
                ZolvexHandle h = MakeZolvex();
                if (h == nullptr || !Zolvex_Setexpr(h, z.c_str(), error) || !Zolvex_Evaluate(h, &zv, error))
                    std::fprintf(stderr, "Zolvex failed on %s: %s\n", z.c_str(), error);
                Zolvex_Close(h);
                try {
                    mu::Parser p;
                    MakeMuParser(p);
                    p.SetExpr(Expression(kind, terms, false));
                    mv = p.Eval();
                } catch (const mu::Parser::exception_type &e) {
                    std::fprintf(stderr, "muParser failed on %s: %s\n", z.c_str(), e.GetMsg().c_str());
                }
                const bool agree = kind.exact ? zv == mv : std::fabs(zv - mv) <= 1e-12 * std::fabs(mv);
                if (!agree) {
                    std::fprintf(stderr, "%s/%d: Zolvex %.17g, muParser %.17g\n", kind.name, terms, zv, mv);
                    ++differ;
                }
            }
        }
    }
    Vary(0);
    return differ;
}

} // namespace

int main(int argc, char **argv)
{
    if (Disagreements() != 0)
        return 1;
    std::printf("expressions, one term of each kind (terms joined by +):\n");
    for (const Kind &kind : Kinds())
        std::printf("  %-12s %s\n  %-12s %s\n", kind.name, kind.term(0, true).c_str(), "",
                    kind.term(0, false).c_str());
    std::fflush(stdout);

    bench::Verdict verdict("muParser " + mu::ParserVersion +
                           ": Zolvex_Evaluate / muParser Eval <= 0.80 at every expression; parse (set and "
                           "evaluate once) Zolvex / muParser <= 0.33",
                           bench::kCpuTime);
    for (const Kind &kind : Kinds()) {
        for (int terms : kind.terms) {
            const std::string suffix = std::string("/") + kind.name + "/" + std::to_string(terms);
            const std::string z = Expression(kind, terms, true), m = Expression(kind, terms, false);
            benchmark::RegisterBenchmark(("Zolvex_Evaluate" + suffix).c_str(), ZolvexEvaluate, z);
            benchmark::RegisterBenchmark(("muParser_Eval" + suffix).c_str(), MuParserEvaluate, m);
            benchmark::RegisterBenchmark(("Zolvex_Parse" + suffix).c_str(), ZolvexParse, z);
            benchmark::RegisterBenchmark(("muParser_Parse" + suffix).c_str(), MuParserParse, m);
            verdict.Ratio("Zolvex_Evaluate" + suffix, "muParser_Eval" + suffix, 0.8);
            verdict.Ratio("Zolvex_Parse" + suffix, "muParser_Parse" + suffix, 0.33);
        }
    }
    // Ten interleaved repetitions of 264 runs: each run short, so that the
    // whole still takes minutes (an evaluation is nanoseconds, and 0.05 s
    // of them is millions).
    std::vector<char *> args(argv, argv + argc);
    static char shortRuns[] = "--benchmark_min_time=0.05";
    bool timeGiven = std::getenv("BENCHMARK_MIN_TIME") != nullptr;
    for (int k = 1; k < argc; ++k)
        timeGiven = timeGiven || std::string(argv[k]).rfind("--benchmark_min_time", 0) == 0;
    if (!timeGiven)
        args.insert(args.begin() + 1, shortRuns);
    args.push_back(nullptr);
    return verdict.Run(static_cast<int>(args.size()) - 1, args.data());
}
