// The topology test of q chains of 3 contacts on the stand-in (TIME_SCALE
// 0): the readings of its continuity phase and of its shorts phase and the
// relays that changed state, sound and with k shorts, without a relay cap
// and with the sample station's MAX_BOX_RELAYS = 64, and the processor time
// of the whole test. Judged by its readings: the continuity phase at most
// two a chain (and four for the step's own checks); without a cap the whole
// test at most 2q + ceil(log2 q) + 8 on a sound harness and a halving of
// each side, 2 log2 q + 4, for each short; under the cap the shorts phase
// within 1.2 times the pairs over what one measurement separates (1.5
// times below 16 capacities, where the pairs inside the blocks weigh); a
// run that does not find exactly its k shorts fails.
// Built, not run by the tests: build/bin/bench_topology.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "measure/Measure.h"
#include "bench_station.h"
#include "measure_test_util.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "steps_measure/TopologyTest.h"
#include "tests/bench/verdict.h"

namespace {

constexpr int kRelayOps = 0;  // the stand-in's relays that changed state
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

class Station : public BenchStation {
public:
    static Station* current;
    void Open(int q, int k, int relays) {
        if (!OpenChains(q, 3, k, relays)) return;
        step_ = Add("testtopology");
        auto* r = reinterpret_cast<TopologyStepRecord*>(step_);
        r->onerror = 0;
        r->chk_elem = 0;
        current = this;
    }
    int32_t Once() { return RunWithHardware(step_); }
    StepRecord* step_ = nullptr;
};
Station* Station::current = nullptr;

void BM_Topology(benchmark::State& state) {
    const int q = static_cast<int>(state.range(0));
    const int k = static_cast<int>(state.range(1));
    const int relays = static_cast<int>(state.range(2));
    Station s;
    s.Open(q, k, relays);
    g_counter = [] { return Station::current->Counter(VQ6483SIM_MEASUREMENTS); };
    g_trace = SpyTrace;
    SpyTrace = Watch;
    int64_t total = 0, continuity = 0, relayOps = 0;
    int32_t result = 0;
    double cpu = 0.0;
    for (auto _ : state) {
        s.ResetCounters();
        g_afterContinuity = -1;
        const std::clock_t c0 = std::clock();
        result = s.Once();
        cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
        total = s.Counter(VQ6483SIM_MEASUREMENTS);
        relayOps = s.Counter(kRelayOps);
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
    state.counters["readings"] = static_cast<double>(total);
    state.counters["relay_ops"] = static_cast<double>(relayOps);
    state.counters["faults"] = result;
    state.counters["cpu_s"] = cpu;
    if (continuity < 0) state.SkipWithError("the continuity phase did not end");
    else if (result != k) state.SkipWithError("not the shorts the harness has");
    s.Close();
}
void Arguments(benchmark::internal::Benchmark* b) {
    for (int relays : {0, 64}) {
        for (int q : {16, 64, 256, 1024}) b->Args({q, 0, relays});
        for (int q : {256, 1024})
            for (int k : {1, 4, 16}) b->Args({q, k, relays});
    }
}
BENCHMARK(BM_Topology)->Apply(Arguments)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

bench::Verdict BenchVerdict() {
    bench::Verdict v("the topology test's readings: continuity at most 2q + 4; without a relay cap the whole test at "
                     "most 2q + ceil(log2 q) + 8, and k (2 log2 q + 4) more for k shorts; under the sample's cap of 64 "
                     "the shorts phase at most 1.2 times q(q-1)/2 / (32 x 32) + 4 (1.5 times below 16 capacities)");
    auto name = [](int q, int k, int relays) {
        return "BM_Topology/" + std::to_string(q) + "/" + std::to_string(k) + "/" + std::to_string(relays);
    };
    auto runs = [](int relays, auto each) {
        for (int q : {16, 64, 256, 1024}) each(q, 0, relays);
        for (int q : {256, 1024})
            for (int k : {1, 4, 16}) each(q, k, relays);
    };
    for (int relays : {0, 64})
        runs(relays, [&](int q, int k, int cap) {
            const std::string run = name(q, k, cap);
            const double log2q = std::ceil(std::log2(static_cast<double>(q)));
            const double shorts = k * (2 * log2q + 4);
            v.CounterWithin(run, "continuity_readings", "2q + 4", [](const auto& c) { return c.at("2q") + 4; });
            if (cap == 0) {
                v.CounterWithin(run, "readings", "2q + ceil(log2 q) + 8 + k (2 log2 q + 4)",
                                [=](const auto& c) { return c.at("2q") + log2q + 8 + shorts; });
                return;
            }
            const double pairs = q * (q - 1) / 2.0, per = (cap / 2.0) * (cap / 2.0);
            const double bound = std::max(log2q, std::ceil(pairs / per));
            const double factor = q >= 16 * cap ? 1.2 : 1.5;
            char label[96];
            std::snprintf(label, sizeof label, "%.1f x relay bound %ld + 4 + k (2 log2 q + 4)", factor,
                          static_cast<long>(bound));
            v.CounterWithin(run, "shorts_meas", label, [=](const auto&) { return factor * bound + 4 + shorts; });
        });
    return v;
}
