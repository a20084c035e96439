// Translation times of large descriptions: N contacts on N switching points
// in N/5 chains of five, and their connection description. Built with the
// tests, run by hand: build/bin/uut_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <unistd.h>

#include "hardware/common.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_test.h"
#include "steps_uut/StepsUut.h"

namespace {

constexpr int kPerConnector = 1000;

// The station of n points (connectors J1.. of 1000 channels each), loaded
// once per size; the connection text and the chain list of it.
struct Station {
    int n = 0;
    std::string conn, chains;
    void Load(int size) {
        if (n == size) return;
        n = size;
        UiSetPopupHook([](const UiPopupRequest&, UiPopupAnswer& a) { a.result = 1; });
        std::string cfg = "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\n";
        cfg += "P1NCHANS = " + std::to_string(n) + "\n";
        conn.clear();
        chains.clear();
        for (int c = 1; c <= n / kPerConnector; ++c) {
            cfg += "P1C" + std::to_string(c) + " = J" + std::to_string(c) + ":1-" + std::to_string(kPerConnector) + "\n";
            conn += "A" + std::to_string(c) + ":1-1000 = J" + std::to_string(c) + ":1-1000;\n";
        }
        int number = 0;
        for (int c = 1; c <= n / kPerConnector; ++c)
            for (int p = 1; p <= kPerConnector; p += 5)
                chains += "№" + std::to_string(++number) + " = A" + std::to_string(c) + ":" + std::to_string(p) + "-" +
                          std::to_string(p + 4) + ";\n";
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
};
Station g_station;

void BM_TranslateChainList(benchmark::State& state) {
    g_station.Load(static_cast<int>(state.range(0)));
    char err[256];
    int32_t pos = 0;
    for (auto _ : state)
        if (TranslateCha(0, g_station.chains.c_str(), &pos, err) != g_station.n / 5) state.SkipWithError("failed");
    state.counters["contacts"] = g_station.n;
    state.counters["chains"] = g_station.n / 5;
}
BENCHMARK(BM_TranslateChainList)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_TranslateConnections(benchmark::State& state) {
    g_station.Load(static_cast<int>(state.range(0)));
    char err[256];
    int off = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BuildContactTable(1);
        state.ResumeTiming();
        if (TranslateInstrConn(g_station.conn.c_str(), 1, &off, err) != g_station.n) state.SkipWithError("failed");
    }
    state.counters["contacts"] = g_station.n;
}
BENCHMARK(BM_TranslateConnections)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
