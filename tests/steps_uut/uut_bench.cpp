// Translation times of large descriptions: N contacts on N switching points
// in N/5 chains of five (as ranges, with resistors between neighbouring
// chains, as single contacts scattered over 200 connectors, added to the
// model), their connection description, and N pairs (the chain text of
// imported pair tables is import_table_bench's). Judged by linear growth: twice
// the input at most 2.2 times the processor time, at every doubling. Built
// with the tests, run by hand, pinned to a core:
//   taskset -c N build/bin/uut_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "hardware/common.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_test.h"
#include "steps_uut/uut_internal.h"
#include "tests/bench/verdict.h"

namespace {

// The station of n points on a number of connectors J1.. of equal size,
// loaded once per layout; its connection text and the chain lists of it.
struct Station {
    int n = 0, connectors = 0;
    std::string conn;
    int PerConnector() const { return n / connectors; }
    std::string Pin(int connector, int pin) const {
        return "A" + std::to_string(connector) + ":" + std::to_string(pin);
    }
    void Load(int size, int count) {
        if (n == size && connectors == count) return;
        n = size;
        connectors = count;
        UiSetPopupHook([](const UiPopupRequest&, UiPopupAnswer& a) { a.result = 1; });
        std::string cfg = "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\n";
        cfg += "P1NCHANS = " + std::to_string(n) + "\n";
        conn.clear();
        const std::string pins = ":1-" + std::to_string(PerConnector());
        for (int c = 1; c <= connectors; ++c) {
            cfg += "P1C" + std::to_string(c) + " = J" + std::to_string(c) + pins + "\n";
            conn += "A" + std::to_string(c) + pins + " = J" + std::to_string(c) + pins + ";\n";
        }
        char path[] = "/tmp/qrx-uut-bench-XXXXXX";
        close(mkstemp(path));
        SysWriteWholeFile(path, cfg.data(), cfg.size(), 0);
        ReleaseInstrumentsCfg();
        if (LoadInstrumentsCfg(path) != 0 || !d6483) std::abort();
        unlink(path);
        char err[256];
        int off = 0;
        BuildContactTable(1);
        if (TranslateInstrConn(conn.c_str(), 1, &off, err) != n) std::abort();
    }
    // Chains of five neighbouring pins written as ranges; numbered, or
    // numbered automatically ("№ = ...", for the add mode).
    std::string RangeChains(bool numbered) const {
        std::string chains;
        int number = 0;
        for (int c = 1; c <= connectors; ++c)
            for (int p = 1; p + 4 <= PerConnector(); p += 5)
                chains += "№" + (numbered ? std::to_string(++number) : std::string()) + " = " + Pin(c, p) + "-" +
                          std::to_string(p + 4) + ";\n";
        return chains;
    }
};
Station g_station;

constexpr int kBigConnector = 1000;  // pins of a connector of the range layouts
constexpr int kScattered = 200;      // connectors of the scattered layout

int32_t Translate(benchmark::State& state, int32_t flags, const std::string& text, int32_t chains) {
    char err[256];
    int32_t pos = 0;
    const int32_t n = TranslateCha(flags, text.c_str(), &pos, err);
    if (n != chains) state.SkipWithError(err);
    return n;
}

void Count(benchmark::State& state, int32_t chains, int32_t elements) {
    state.counters["contacts"] = g_station.n;
    state.counters["chains"] = chains;
    state.counters["elements"] = elements;
}

void BM_TranslateChainList(benchmark::State& state) {
    g_station.Load(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)) / kBigConnector);
    const std::string chains = g_station.RangeChains(true);
    for (auto _ : bench::Counted(state)) Translate(state, 0, chains, g_station.n / 5);
    Count(state, g_station.n / 5, 0);
}
BENCHMARK(BM_TranslateChainList)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

// One resistor between every two neighbouring chains: each joins them into
// one group of the element search.
void BM_TranslateChainListWithElements(benchmark::State& state) {
    g_station.Load(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)) / kBigConnector);
    std::string text = g_station.RangeChains(true);
    int elements = 0;
    for (int c = 1; c <= g_station.connectors; ++c)
        for (int p = 1; p + 9 <= g_station.PerConnector(); p += 10)
            text += "R" + std::to_string(++elements) + " (1 кОм) = " + g_station.Pin(c, p + 4) + ", " +
                    g_station.Pin(c, p + 5) + ";\n";
    for (auto _ : bench::Counted(state)) Translate(state, 0, text, g_station.n / 5);
    Count(state, g_station.n / 5, elements);
}
BENCHMARK(BM_TranslateChainListWithElements)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

// Chains of five single contacts, each on another of 200 connectors.
void BM_TranslateScatteredContacts(benchmark::State& state) {
    g_station.Load(static_cast<int>(state.range(0)), kScattered);
    std::string text;
    const int per = g_station.PerConnector();
    int number = 0;
    for (int p = 1; p <= per; ++p)
        for (int c = 1; c + 4 <= kScattered; c += 5) {
            text += "№" + std::to_string(++number) + " = ";
            for (int k = 0; k < 5; ++k) text += g_station.Pin(c + k, (p + 7 * k - 1) % per + 1) + (k < 4 ? ", " : ";\n");
        }
    for (auto _ : bench::Counted(state)) Translate(state, 0, text, number);
    Count(state, number, 0);
}
BENCHMARK(BM_TranslateScatteredContacts)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

// The add mode: automatically numbered chains added to the model, points
// of chains already there taken over.
void BM_TranslateChainListAddMode(benchmark::State& state) {
    g_station.Load(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)) / kBigConnector);
    const std::string text = g_station.RangeChains(false);
    for (auto _ : bench::Counted(state)) {
        bench::PauseTiming(state);
        Translate(state, 0, "", 0);
        bench::ResumeTiming(state);
        Translate(state, CHA_ADD_CHAINS | CHA_ADD_POINTS, text, g_station.n / 5);
    }
    Count(state, g_station.n / 5, 0);
}
BENCHMARK(BM_TranslateChainListAddMode)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_TranslateConnections(benchmark::State& state) {
    g_station.Load(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)) / kBigConnector);
    char err[256];
    int off = 0;
    for (auto _ : bench::Counted(state)) {
        bench::PauseTiming(state);
        BuildContactTable(1);
        bench::ResumeTiming(state);
        if (TranslateInstrConn(g_station.conn.c_str(), 1, &off, err) != g_station.n) state.SkipWithError("failed");
    }
    state.counters["contacts"] = g_station.n;
}
BENCHMARK(BM_TranslateConnections)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

// Pairs chaining neighbouring pins of each connector (runs of five), in a
// shuffled order so that chains merge: pairs = n.
std::string PairText(int pairs) {
    std::string text;
    const int per = g_station.PerConnector();
    std::vector<std::string> lines;
    for (int i = 0; static_cast<int>(lines.size()) < pairs; ++i) {
        const int c = i / per % g_station.connectors + 1, p = i % per + 1;
        const int q = p % 5 == 0 ? p - 4 : p + 1;
        if (q > per) continue;
        lines.push_back(g_station.Pin(c, p) + ";" + g_station.Pin(c, q) + ";\n");
    }
    for (size_t i = 0; i < lines.size(); ++i) text += lines[(i * 7919) % lines.size()];
    return text;
}

void BM_TranslatePairs(benchmark::State& state) {
    const int pairs = static_cast<int>(state.range(0));
    g_station.Load(pairs, pairs / kBigConnector);
    const std::string text = PairText(pairs);
    int32_t status[2];
    for (auto _ : bench::Counted(state))
        if (TranslatePairs(text.c_str(), 0, status) != 0 || d6483->pairCount != pairs) state.SkipWithError("failed");
    state.counters["pairs"] = d6483->pairCount;
    state.counters["chains"] = d6483->chainCount;
}
BENCHMARK(BM_TranslatePairs)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    bench::Verdict verdict("linear growth: twice the contacts (pairs, rows) at most 2.2 times the time",
                           bench::kCpuTime);
    for (const char* family : {"BM_TranslateChainList", "BM_TranslateChainListWithElements", "BM_TranslateScatteredContacts",
                               "BM_TranslateChainListAddMode", "BM_TranslateConnections", "BM_TranslatePairs"})
        verdict.Growth(family);
    return verdict.Run(argc, argv);
}
