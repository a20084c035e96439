// The cable-description parser on a description of 4,096 contacts joined
// into 2,000 chains (pairs through '=' and longer chains that absorb
// others); run by hand: build/bin/libraries_bench.
#include <benchmark/benchmark.h>

#include <string>

#include "libraries/Libraries.h"

namespace {

std::string LargeDescription() {
    std::string t = "РАЗЪЕМЫ:\n";
    for (int j = 0; j < 64; ++j) t += "X" + std::to_string(j + 1) + ":1-64;\n";
    t += "ЦЕПИ:\n";
    // 1,000 chains of two contacts through '=' (contacts 0..1999) ...
    for (int i = 0; i < 1000; ++i) {
        int a = i, b = 1000 + i;
        t += "X" + std::to_string(a / 64 + 1) + ":" + std::to_string(a % 64 + 1) + " = X" + std::to_string(b / 64 + 1) +
             ":" + std::to_string(b % 64 + 1) + ";\n";
    }
    // ... and 1,000 chains over the other 2,096 contacts, every tenth one
    // written in two statements that the second joins again.
    int c = 2000, chains = 0;
    while (chains < 1000) {
        int n = chains < 999 ? 2 : 4096 - c;
        std::string s;
        for (int k = 0; k < n; ++k) {
            int x = c + k;
            s += (k ? ", X" : "X") + std::to_string(x / 64 + 1) + ":" + std::to_string(x % 64 + 1);
        }
        if (chains % 10 == 0 && n == 2) {
            int x = c;
            t += "X" + std::to_string(x / 64 + 1) + ":" + std::to_string(x % 64 + 1) + ";\n";
        }
        t += s + ";\n";
        c += n;
        ++chains;
    }
    return t;
}

void BM_ParseCableDescr(benchmark::State& state) {
    const std::string text = LargeDescription();
    int chains = 0, contacts = 0;
    for (auto _ : state) {
        int offset = 0;
        char error[256] = "";
        CableDescr* d = ParseCableDescr(0, text.c_str(), &offset, error);
        if (!d) {
            state.SkipWithError(error);
            break;
        }
        chains = d->chainCount;
        contacts = d->contactCount;
        FreeCableDescr(d);
    }
    state.counters["chains"] = chains;
    state.counters["contacts"] = contacts;
    state.counters["chars"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseCableDescr)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
