// The cable step's translation of 1,000 to 4,000 contacts in 40 cables:
// each cable has a connector plugged into the fixture and an inner one of
// the same size, wired one to one; neighbouring cables mate their inner
// connectors, so every chain runs through two cables. Judged by linear
// growth: twice the contacts cost at most 2.2 times the processor time.
// Run by hand, pinned to a core:
//   taskset -c N build/bin/cable_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "hardware/common.h"
#include "libraries/Libraries.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_test.h"
#include "steps_uut/uut_internal.h"
#include "tests/bench/verdict.h"

namespace {

constexpr int kCables = 40;

// Contacts of each of the two connectors of cable c (1-based): the two
// cables of a mated pair alike, the pairs differing by one at most so that
// the cables hold `contacts` in all.
int Half(int contacts, int c) {
    const int pairs = kCables / 2, perPair = contacts / 4;
    return perPair / pairs + ((c - 1) / 2 < perPair % pairs ? 1 : 0);
}

// The station: one fixture connector J<c> per cable, of half its contacts.
int g_loaded = 0;
void LoadStation(int contacts) {
    if (g_loaded == contacts) return;
    g_loaded = contacts;
    UiSetPopupHook([](const UiPopupRequest&, UiPopupAnswer& a) { a.result = 1; });
    std::string cfg = "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\n";
    cfg += "P1NCHANS = " + std::to_string(contacts / 2) + "\n";
    for (int c = 1; c <= kCables; ++c)
        cfg += "P1C" + std::to_string(c) + " = J" + std::to_string(c) + ":1-" + std::to_string(Half(contacts, c)) + "\n";
    char path[] = "/tmp/qrx-cable-bench-XXXXXX";
    close(mkstemp(path));
    SysWriteWholeFile(path, cfg.data(), cfg.size(), 0);
    ReleaseInstrumentsCfg();
    if (LoadInstrumentsCfg(path) != 0 || !d6483) std::abort();
    unlink(path);
}

std::string CableText(int contacts) {
    std::string t;
    for (int c = 1; c <= kCables; ++c) {
        const std::string range = ":1-" + std::to_string(Half(contacts, c));
        t += "КАБЕЛЬ \"W" + std::to_string(c) + "\" {\nРАЗЪЕМЫ:\nX" + range + ";\nM" + range + ";\nЦЕПИ:\nX" + range +
             " = M" + range + ";\n}\n";
    }
    t += "СОЕДИНЕНИЯ\n";
    for (int c = 1; c <= kCables; ++c)
        t += "\"W" + std::to_string(c) + "\" X = J" + std::to_string(c) + ";\n";
    for (int c = 1; c + 1 <= kCables; c += 2)
        t += "\"W" + std::to_string(c) + "\" M = \"W" + std::to_string(c + 1) + "\" M;\n";
    return t;
}

void BM_TranslateCables(benchmark::State& state) {
    const int contacts = static_cast<int>(state.range(0));
    LoadStation(contacts);
    const std::string text = CableText(contacts);
    char msg[256];
    int pos = 0;
    for (auto _ : bench::Counted(state)) {
        if (TranslateCableText(text.c_str(), 0, &pos, msg) != 0) {
            state.SkipWithError(msg);
            break;
        }
    }
    // Every chain joins two plugged contacts through a mated pair.
    if (d6483->chainCount != contacts / 4) state.SkipWithError("chains");
    state.counters["chains"] = d6483->chainCount;
    FreeCableModel();
}
BENCHMARK(BM_TranslateCables)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bench::Verdict verdict("linear growth: twice the contacts at most 2.2 times the time", bench::kCpuTime);
    verdict.Growth("BM_TranslateCables");
    return verdict.Run(argc, argv);
}
