// The cable-description parser on descriptions of 1,024 to 4,096 contacts
// (4,096 is a description's capacity) on connectors of 64, joined into
// n/2 chains: n/4 pairs through '=' and n/4 longer chains, every tenth
// written as one contact first and joined by its chain statement, which
// absorbs it. Judged by linear growth: twice the contacts at most 2.2 times
// the processor time. Run by hand, pinned to a core:
//   taskset -c N build/bin/libraries_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <string>

#include "libraries/Libraries.h"
#include "tests/bench/verdict.h"

namespace {

std::string Contact(int x) { return "X" + std::to_string(x / 64 + 1) + ":" + std::to_string(x % 64 + 1); }

std::string Description(int contacts) {
    std::string t = "РАЗЪЕМЫ:\n";
    for (int j = 0; j < contacts / 64; ++j) t += "X" + std::to_string(j + 1) + ":1-64;\n";
    t += "ЦЕПИ:\n";
    const int pairs = contacts / 4;
    // Pairs through '=' over the first half of the contacts ...
    for (int i = 0; i < pairs; ++i) t += Contact(i) + " = " + Contact(pairs + i) + ";\n";
    // ... and chains of two over the other half, the last taking the rest.
    int c = 2 * pairs;
    for (int chain = 0; c < contacts; ++chain) {
        const int n = c + 4 <= contacts ? 2 : contacts - c;
        if (chain % 10 == 0) t += Contact(c) + ";\n";
        for (int k = 0; k < n; ++k) t += (k ? ", " : "") + Contact(c + k);
        t += ";\n";
        c += n;
    }
    return t;
}

void BM_ParseCableDescr(benchmark::State& state) {
    const int contacts = static_cast<int>(state.range(0));
    const std::string text = Description(contacts);
    int chains = 0, parsed = 0;
    for (auto _ : bench::Counted(state)) {
        int offset = 0;
        char error[256] = "";
        CableDescr* d = ParseCableDescr(0, text.c_str(), &offset, error);
        if (!d) {
            state.SkipWithError(error);
            break;
        }
        chains = d->chainCount;
        parsed = d->contactCount;
        FreeCableDescr(d);
    }
    if (parsed != contacts || chains != contacts / 2) state.SkipWithError("not the description expected");
    state.counters["chains"] = chains;
    state.counters["contacts"] = parsed;
    state.counters["chars"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseCableDescr)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bench::Verdict verdict("linear growth: twice the contacts at most 2.2 times the time", bench::kCpuTime);
    verdict.Growth("BM_ParseCableDescr");
    return verdict.Run(argc, argv);
}
