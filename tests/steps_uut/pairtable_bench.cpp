// The pair table editor with large tables: N pairs as text split into rows,
// filled into the step's table and read back as text. Judged by linear
// growth: twice the pairs at most 2.2 times the processor time; a table
// that does not read back as the text it was filled from fails. Built with
// the tests when Google Benchmark is there, run by hand:
//   QT_QPA_PLATFORM=offscreen build/bin/pairtable_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "stepTranslatePairs.h"
#include "steps_uut/PairTableEditor.h"
#include "tests/bench/verdict.h"

namespace {

std::string PairText(int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "X" + std::to_string(i / 50 + 1) + ":" + std::to_string(i % 50 + 1) + ";Y" + std::to_string(i / 50 + 1) +
                ":" + std::to_string(i % 50 + 1) + ";\n";
    return text;
}

int Panel() {
    static int panel = 0;
    if (panel <= 0) {
        UiRegisterCallbacks_stepTranslatePairs();
        panel = LoadPanel(0, "stepTranslatePairs.uir", TPAIRSP);
        if (panel <= 0) std::abort();
    }
    return panel;
}

void BM_SplitPairText(benchmark::State& state) {
    const std::string text = PairText(static_cast<int>(state.range(0)));
    for (auto _ : bench::Counted(state)) benchmark::DoNotOptimize(PairTableTextRows(text.c_str(), 2, true));
}
BENCHMARK(BM_SplitPairText)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FillTableFromText(benchmark::State& state) {
    const std::string text = PairText(static_cast<int>(state.range(0)));
    const PairTable t{Panel(), TPAIRSP_TABLE, 2};
    for (auto _ : bench::Counted(state)) PairTableFromText(t, text.c_str(), 1000, true);
}
BENCHMARK(BM_FillTableFromText)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_TextFromTable(benchmark::State& state) {
    const std::string text = PairText(static_cast<int>(state.range(0)));
    const PairTable t{Panel(), TPAIRSP_TABLE, 2};
    PairTableFromText(t, text.c_str(), 1000, true);
    for (auto _ : bench::Counted(state)) {
        char* back = PairTableToText(t);
        const bool same = back && text == back;
        MemFree(back);
        if (!same) {
            state.SkipWithError("the table does not read back as its text");
            break;
        }
    }
}
BENCHMARK(BM_TextFromTable)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bench::Verdict v("linear growth: twice the pairs at most 2.2 times the time", bench::kCpuTime);
    for (const char* family : {"BM_SplitPairText", "BM_FillTableFromText", "BM_TextFromTable"}) v.Growth(family);
    return v.Run(argc, argv);
}
