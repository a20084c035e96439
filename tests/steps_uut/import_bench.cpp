// The chain-list text of a large imported pair table, 10,000 to 80,000
// rows: pairs joining runs of five neighbouring pins in shuffled rows, and
// one chain of every point whose rows come in reverse (each point joins only
// once the rows after it have). Judged by linear growth: twice the rows at
// most 2.2 times the time. Run by hand:
// build/bin/import_table_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "libraries/Libraries.h"
#include "steps_uut/uut_internal.h"
#include "tests/bench/verdict.h"

namespace {

std::string Pin(int k) { return "J" + std::to_string(k / 100 + 1) + ":" + std::to_string(k % 100 + 1); }

std::string Rows(int pairs, bool oneChain) {
    std::vector<std::string> rows;
    for (int i = 0; static_cast<int>(rows.size()) < pairs; ++i) {
        const int c = i / 100 + 1, p = i % 100 + 1;
        if (oneChain) {
            // X0 - X1 first, then X(n-1) - X(n) down to X1 - X2: every row
            // joins the chain only once the rows after it have.
            const int j = i == 0 ? 0 : pairs - i;
            rows.push_back(Pin(j) + "\t" + Pin(j + 1) + "\n");
            continue;
        }
        const int q = p % 5 == 0 ? p - 4 : p + 1;
        rows.push_back("J" + std::to_string(c) + ":" + std::to_string(p) + "\tJ" + std::to_string(c) + ":" +
                       std::to_string(q) + "\n");
    }
    std::string text;
    for (size_t i = 0; i < rows.size(); ++i) text += oneChain ? rows[i] : rows[(i * 7919) % rows.size()];
    return text;
}

void ImportPairs(benchmark::State& state, bool oneChain) {
    const int pairs = static_cast<int>(state.range(0));
    ImportSettings settings = {0, ':', 1, 2, 0, 0, 1, 0, 0, 0, 0};
    CurrentImportSettings = &settings;
    std::string rows = Rows(pairs, oneChain);
    ImportedSheet sheet{};
    ParseDelimitedText(&sheet, rows.data());
    std::string text;
    for (auto _ : bench::Counted(state))
        if (!BuildImportedChainText(&sheet, 1, 1, &text)) state.SkipWithError("nothing built");
    state.counters["chars"] = static_cast<double>(text.size());
    FreeImportedSheet(&sheet);
    CurrentImportSettings = &ImpPairsChains;
}

void BM_ImportPairTable(benchmark::State& state) { ImportPairs(state, false); }
void BM_ImportPairTableOneChain(benchmark::State& state) { ImportPairs(state, true); }

}  // namespace

BENCHMARK(BM_ImportPairTable)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportPairTableOneChain)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    bench::Verdict verdict("linear growth: twice the rows at most 2.2 times the time", bench::kCpuTime);
    verdict.Growth("BM_ImportPairTable");
    verdict.Growth("BM_ImportPairTableOneChain");
    return verdict.Run(argc, argv);
}
