// Times the evaluation of one parsed expression (ten operators over five
// variables and an array) in Zolvex and the same expression in muParser, and
// prints both times and their ratio.
#include "zolvex/Zolvex.h"

#include <benchmark/benchmark.h>
#include <muParser.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace {

double g_a = 1.5, g_b = 4.0, g_c = 8.0, g_d = 3.0, g_e = -2.0;
double g_m[4] = {10.0, 20.0, 30.0, 40.0};

const char kZolvexExpr[] = "($A + $B * 2 - $C / 4) * ($D - 1) + ABS($E - $M[3]) / MAX($A, 2) - SQRT($B)";
const char kMuParserExpr[] = "(A + B * 2 - C / 4) * (D - 1) + abs(E - M(3)) / max(A, 2) - sqrt(B)";

// muParser has no arrays; a function reads the element as Zolvex does.
double ArrayElement(double i)
{
    const int index = static_cast<int>(i + 0.49) - 1;
    return index >= 0 && index < 4 ? g_m[index] : NAN;
}

ZolvexHandle MakeZolvex()
{
    ZolvexHandle h = Zolvex_Create();
    char error[256] = "";
    Zolvex_AddVar(h, "$A", &g_a);
    Zolvex_AddVar(h, "$B", &g_b);
    Zolvex_AddVar(h, "$C", &g_c);
    Zolvex_AddVar(h, "$D", &g_d);
    Zolvex_AddVar(h, "$E", &g_e);
    Zolvex_AddVar(h, "$M[4]", g_m);
    if (!Zolvex_Setexpr(h, kZolvexExpr, error)) {
        std::fprintf(stderr, "Zolvex: %s\n", error);
        Zolvex_Close(h);
        return nullptr;
    }
    return h;
}

void MakeMuParser(mu::Parser &p)
{
    p.DefineVar("A", &g_a);
    p.DefineVar("B", &g_b);
    p.DefineVar("C", &g_c);
    p.DefineVar("D", &g_d);
    p.DefineVar("E", &g_e);
    p.DefineFun("M", ArrayElement, false); // reads memory: never folded
    p.SetExpr(kMuParserExpr);
}

void BM_Zolvex(benchmark::State &state)
{
    ZolvexHandle h = MakeZolvex();
    if (h == nullptr) {
        state.SkipWithError("expression did not parse");
        return;
    }
    char error[256] = "";
    double value = 0;
    for (auto _ : state) {
        Zolvex_Evaluate(h, &value, error);
        benchmark::DoNotOptimize(value);
    }
    Zolvex_Close(h);
}

void BM_MuParser(benchmark::State &state)
{
    mu::Parser p;
    MakeMuParser(p);
    double value = 0;
    for (auto _ : state) {
        value = p.Eval();
        benchmark::DoNotOptimize(value);
    }
}

BENCHMARK(BM_Zolvex)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_MuParser)->Unit(benchmark::kNanosecond);

// Keeps the time per iteration of every benchmark as it is reported.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nanoseconds;

    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Both must compute the same value before their times mean anything.
    double zolvexValue = 0;
    char error[256] = "";
    ZolvexHandle h = MakeZolvex();
    if (h == nullptr || !Zolvex_Evaluate(h, &zolvexValue, error)) {
        std::fprintf(stderr, "Zolvex failed: %s\n", error);
        return 1;
    }
    Zolvex_Close(h);
    double muValue = 0;
    try {
        mu::Parser p;
        MakeMuParser(p);
        muValue = p.Eval();
    } catch (const mu::Parser::exception_type &e) {
        std::fprintf(stderr, "muParser failed: %s\n", e.GetMsg().c_str());
        return 1;
    }
    std::printf("expression: %s\nZolvex value %.15g, muParser value %.15g\n", kZolvexExpr,
                zolvexValue, muValue);
    if (std::fabs(zolvexValue - muValue) > 1e-12) {
        std::fprintf(stderr, "the two values differ\n");
        return 1;
    }

    std::fflush(stdout); // before the benchmark's context on stderr
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto z = reporter.nanoseconds.find("BM_Zolvex");
    const auto m = reporter.nanoseconds.find("BM_MuParser");
    if (z != reporter.nanoseconds.end() && m != reporter.nanoseconds.end() && m->second > 0) {
        std::printf("Zolvex_Evaluate: %.1f ns, muParser Eval: %.1f ns, ratio Zolvex/muParser: %.2f\n",
                    z->second, m->second, z->second / m->second);
    }
    return 0;
}
