// The topology test of q chains of 3 contacts on the stand-in (TIME_SCALE
// 0): the readings of its continuity phase and of its shorts phase, sound
// and with k shorts, and the processor time of the whole test. Judged by
// its readings: the continuity phase at most two a chain (and four for the
// step's own checks), the shorts phase at most a tenth of the q(q-1)/2
// pairs of chains; a run that does not find exactly its k shorts fails.
// Built, not run by the tests: build/bin/bench_topology.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "measure/Meas6483.h"
#include "measure_test_util.h"
#include "steps_measure/StepsMeasure.h"
#include "steps_measure/TopologyTest.h"
#include "tests/bench/verdict.h"

namespace {

int64_t (*g_counter)() = nullptr;
int64_t g_afterContinuity = -1;
int g_pairs = -1;
SpyTraceFn g_trace = nullptr;

void Watch(int level, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (g_trace) g_trace(level, "%s", text);
    // The readings up to the end of the continuity phase, and the system's
    // own count of its continuity pairs.
    if (std::strncmp(text, "Continuity tested with ", 23) == 0) {
        if (g_counter) g_afterContinuity = g_counter();
        g_pairs = std::atoi(text + 23);
    }
}

class Station : public MeasStepsTest {
public:
    static Station* current;
    void TestBody() override {}
    void Open(int q, int k) {
        SetUp();
        const int total = 3 * q;
        setenv("VQ6483_POINTS", std::to_string(total + 10).c_str(), 1);
        std::string net = "CONNECTOR A 0 " + std::to_string(total) + "\n";
        auto pin = [](int p) { return "A:" + std::to_string(p + 1); };
        for (int c = 0; c < q; ++c)
            for (int j = 1; j < 3; ++j) net += "WIRE " + pin(3 * c + j - 1) + " " + pin(3 * c + j) + " 0.05\n";
        // k shorts between chains i and q - 1 - i at spread positions.
        for (int s = 0; s < k; ++s) {
            const int i = s * (q / 2) / (k ? k : 1);
            net += "SHORT " + pin(3 * i) + " " + pin(3 * (q - 1 - i)) + "\n";
        }
        netlistPath_ = WriteTempFile("bench-topology.net", net);
        OpenHarness(netlistPath_, "P1C1 = A:1-" + std::to_string(total) + "\n", total);
        for (int c = 0; c < q; ++c) AddChain(c + 1, {pin(3 * c), pin(3 * c + 1), pin(3 * c + 2)});
        d6483->meas.blocks[MEAS_KIND_R].delay = 0.0;
        HwType = 4;
        step_ = Add("testtopology");
        auto* r = reinterpret_cast<TopologyStepRecord*>(step_);
        r->onerror = 0;
        r->chk_elem = 0;
        current = this;
    }
    int32_t Once() {
        StopRequested = 0;
        WithoutHardware = 0;
        const int32_t r = FindStepType("testtopology")->run(step_);
        WithoutHardware = 1;
        return r;
    }
    void Close() {
        TearDown();
        unsetenv("VQ6483_POINTS");
    }
    using MeasStepsTest::Counter;
    using MeasStepsTest::ResetCounters;
    StepRecord* step_ = nullptr;
};
Station* Station::current = nullptr;

void BM_Topology(benchmark::State& state) {
    const int q = static_cast<int>(state.range(0));
    const int k = static_cast<int>(state.range(1));
    Station s;
    s.Open(q, k);
    g_counter = [] { return Station::current->Counter(VQ6483SIM_MEASUREMENTS); };
    g_trace = SpyTrace;
    SpyTrace = Watch;
    int64_t total = 0, continuity = 0;
    int32_t result = 0;
    double cpu = 0.0;
    for (auto _ : state) {
        s.ResetCounters();
        g_afterContinuity = -1;
        const std::clock_t c0 = std::clock();
        result = s.Once();
        cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
        total = s.Counter(VQ6483SIM_MEASUREMENTS);
        continuity = g_afterContinuity;
    }
    SpyTrace = g_trace;
    const int64_t shorts = total - continuity;
    state.counters["q"] = q;
    state.counters["k"] = k;
    state.counters["continuity_pairs"] = g_pairs;
    state.counters["continuity_readings"] = static_cast<double>(continuity);
    state.counters["2q"] = 2.0 * q;
    state.counters["shorts_meas"] = static_cast<double>(shorts);
    state.counters["shorts_per_pairs"] = static_cast<double>(shorts) / (q * (q - 1) / 2.0);
    state.counters["faults"] = result;
    state.counters["cpu_s"] = cpu;
    if (continuity < 0) state.SkipWithError("the continuity phase did not end");
    else if (result != k) state.SkipWithError("not the shorts the harness has");
    s.Close();
}
BENCHMARK(BM_Topology)
    ->Args({16, 0})->Args({64, 0})->Args({256, 0})->Args({1024, 0})
    ->Args({1024, 1})->Args({1024, 4})->Args({1024, 16})
    ->Args({256, 1})->Args({256, 4})->Args({256, 16})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

bench::Verdict BenchVerdict() {
    bench::Verdict v("the topology test's readings: continuity at most 2q + 4, shorts at most a tenth of q(q-1)/2");
    for (const char* run : {"BM_Topology/16/0", "BM_Topology/64/0", "BM_Topology/256/0", "BM_Topology/1024/0",
                            "BM_Topology/1024/1", "BM_Topology/1024/4", "BM_Topology/1024/16", "BM_Topology/256/1",
                            "BM_Topology/256/4", "BM_Topology/256/16"}) {
        v.CounterWithin(run, "continuity_readings", "2q + 4", [](const auto& c) { return c.at("2q") + 4; });
        v.Counter(run, "shorts_per_pairs", 0.1);
    }
    return v;
}
