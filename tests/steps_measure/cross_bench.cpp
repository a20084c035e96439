// The group searches through the real steps on the stand-in (TIME_SCALE 0,
// on its clock): the shorts, insulation and dielectric-strength tests with
// the settings samples/demo.qrx gives them (its setup steps before each),
// on a harness of q chains of two contacts, sound and with k shorts
// between chains i and q - 1 - i at spread positions, with the sample
// station's relay capacity (MAX_BOX_RELAYS = 64) and without one (0). The
// stand-in counts the readings, the voltage applications and the relays
// that changed state; the step's result must be the harness's faults, or
// the run fails. Beside them the connected-point search of the chain
// search, point against list, on the stand-in.
//
// Judged by the group tests of the shorts test and the voltage applications
// of the insulation test (one per group test, and one more at its start):
// a sound harness without a relay cap at most ceil(log2 q) + 2; under the
// cap at most q - 1 where the cap allows that, and at most 1.2 times the
// relay-capacity bound + 2, the q(q-1)/2 pairs over the 32 x 32 that one
// measurement of 64 contacts can separate, or q log2 q chains over the 64
// it connects where that is more (never below ceil(log2 q); 1.5 times
// below 16 capacities, where the pairs inside the blocks weigh); k
// shorts at most the sound harness's count and k (2 log2 q + 4) for their
// halving searches. The sample's dielectric test tests every chain
// against the rest: at most q voltage applications without a cap, under it
// the chains after each, 63 at a time, and one more; k shorts at most
// k (2 log2 q + 4) more. The dielectric test with the screening on, sound
// and with 1, 3 and 10 breakdowns, is judged as the shorts test's group
// tests: the screening within the bounds above, each breakdown at most
// 2 log2 q + 4 applications more. The
// connected-point search of k points among n at most k (log2 n + 2) + 1
// readings. The
// topology test has its own benchmark (bench_topology). Built, not run by
// the tests: build/bin/cross_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "measure/Measure.h"
#include "bench_station.h"
#include "measure_test_util.h"
#include "steps_measure/StepsMeasure.h"
#include "tests/bench/verdict.h"
#include "test_paths.h"

namespace {

constexpr int VQ6483SIM_RELAY_OPS = 0;
constexpr int kSampleRelays = 64;

enum Kind { kShorts, kInsulation, kStrength, kStrengthScreened };
struct KindInfo {
    const char* name;
    const char* setup;
    const char* test;
};
const KindInfo kKinds[] = {{"testkz", "setupr", "testkz"},
                           {"testriz", "setupriz", "testriz"},
                           {"testpriz", "setuppriz", "testpriz"},
                           {"testpriz", "setuppriz", "testpriz"}};

class Station : public BenchStation {
public:
    using MeasStepsTest::clockSleep_;
    using MeasStepsTest::netlistPath_;
    using MeasStepsTest::OpenHarness;
    using MeasStepsTest::SetUp;
    using MeasStepsTest::UseStandInClock;
    // The step of the sample, loaded from samples/demo.qrx; with the
    // screening on when asked.
    StepRecord* Sample(const char* key, bool screening = false) {
        XmlDocHandle doc = xmldoc_FromFile(Utf8Path(QRX_SAMPLES_DIR, "/demo.qrx").c_str());
        StepRecord* s = nullptr;
        for (XmlElemHandle e = doc ? xmlelem_FirstChild(xmldoc_Root(doc)) : 0; e && !s; e = xmlelem_Next(e)) {
            const char* tag = xmlelem_FindAttr(e, "steptag");
            if (!tag || std::strcmp(tag, key) != 0) continue;
            for (XmlElemHandle p = xmlelem_FirstChild(e); p && !s; p = xmlelem_Next(p))
                if (std::strcmp(xmlelem_Name(p), "params") == 0) {
                    if (screening) XmlSetAttrInt(p, "dofast", 1);
                    s = Add(key);
                    if (s) Type(key)->load(s, p);
                }
        }
        if (doc) xmldoc_Close(doc);
        return s;
    }
};

void BM_Search(benchmark::State& state) {
    const Kind kind = static_cast<Kind>(state.range(0));
    const int q = static_cast<int>(state.range(1));
    const int k = static_cast<int>(state.range(2));
    const int relays = static_cast<int>(state.range(3));
    const KindInfo& info = kKinds[kind];
    Station s;
    if (!s.OpenChains(q, 2, k, relays)) {
        state.SkipWithError("the station did not open");
        s.Close();
        return;
    }
    StepRecord* setup = s.Sample(info.setup);
    StepRecord* test = s.Sample(info.test, kind == kStrengthScreened);
    // "Да" to the detailed test after the screening's finding.
    UiSetPopupHook([](const UiPopupRequest&, UiPopupAnswer& a) { a.result = 1; });
    if (!setup || !test) {
        state.SkipWithError("samples/demo.qrx lacks the step");
        s.Close();
        return;
    }
    int64_t readings = 0, relayOps = 0, voltages = 0;
    int32_t result = 0, tests = 0;
    double cpu = 0.0;
    for (auto _ : state) {
        s.RunWithHardware(setup);
        s.ResetCounters();
        MeasCounter = 0;
        const std::clock_t c0 = std::clock();
        result = s.RunWithHardware(test);
        cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
        readings = s.Counter(VQ6483SIM_MEASUREMENTS);
        relayOps = s.Counter(VQ6483SIM_RELAY_OPS);
        voltages = s.Counter(VQ6483SIM_HV_ONS);
        tests = MeasCounter;
    }
    state.counters["readings"] = static_cast<double>(readings);
    state.counters["voltages"] = static_cast<double>(voltages);
    state.counters["group_tests"] = tests;
    state.counters["relay_ops"] = static_cast<double>(relayOps);
    state.counters["result"] = result;
    state.counters["cpu_s"] = cpu;
    UiSetPopupHook(nullptr);
    // The faults the step counts: a short for testkz, each of its two
    // chains for the insulation and dielectric tests.
    const int32_t expected = kind == kShorts ? k : 2 * k;
    if (result != expected)
        state.SkipWithError(("result " + std::to_string(result) + ", the harness has " + std::to_string(expected)).c_str());
    s.Close();
}

// The connected-point search of the chain search: point A:1 wired to k of
// the n points after it, searched among them on the stand-in without a cap.
void BM_ConnectedPoints(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int k = static_cast<int>(state.range(1));
    Station s;
    s.clockSleep_ = "0";
    s.SetUp();
    s.UseStandInClock();
    setenv("VQ6483_POINTS", std::to_string(n + 9).c_str(), 1);
    std::string net = "CONNECTOR A 0 " + std::to_string(n + 1) + "\n";
    for (int j = 0; j < k; ++j) net += "WIRE A:1 A:" + std::to_string(2 + j * n / k) + " 0.05\n";
    s.netlistPath_ = WriteTempFile("cross-bench-points.net", net);
    s.OpenHarness(s.netlistPath_, "P1C1 = A:1-" + std::to_string(n + 1) + "\n", n + 1);
    if (!d6483) {
        state.SkipWithError("the station did not open");
        s.Close();
        return;
    }
    d6483->relayCapacity = 0;
    WithoutHardware = 0;
    SetupMeasMode(1);
    std::vector<int32_t> list(static_cast<size_t>(n)), found(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) list[i] = FindContactIndexSorted(("A:" + std::to_string(i + 2)).c_str());
    int32_t hits = 0;
    int64_t readings = 0;
    for (auto _ : state) {
        s.ResetCounters();
        hits = FindConnectedPoints(80.0, FindContactIndexSorted("A:1"), list.data(), n, found.data(), MeasPointToGroup);
        readings = s.Counter(VQ6483SIM_MEASUREMENTS);
    }
    SetupMeasMode(0);
    WithoutHardware = 1;
    state.counters["readings"] = static_cast<double>(readings);
    state.counters["found"] = hits;
    if (hits != k) state.SkipWithError("not the points connected");
    s.Close();
}
BENCHMARK(BM_ConnectedPoints)
    ->ArgsProduct({{16, 64, 256, 1024, 4095}, {0, 1, 4, 16}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void Arguments(benchmark::internal::Benchmark* b) {
    for (int kind : {kShorts, kInsulation, kStrength, kStrengthScreened})
        for (int q : {64, 256, 1024, 4096})
            for (int k : {0, 1, 3, 10})
                for (int relays : {0, kSampleRelays}) {
                    if (k == 10 && kind != kStrengthScreened) continue;
                    // Every chain against the rest under the cap: some 140,000
                    // voltage applications at 4096 chains, minutes of the
                    // stand-in's work.
                    if (kind == kStrength && relays && q > 1024) continue;
                    b->Args({kind, q, k, relays});
                }
}
BENCHMARK(BM_Search)->Apply(Arguments)->Unit(benchmark::kMillisecond)->Iterations(1);

std::string Run(int kind, int q, int k, int relays) {
    return "BM_Search/" + std::to_string(kind) + "/" + std::to_string(q) + "/" + std::to_string(k) + "/" +
           std::to_string(relays);
}

double Log2(int q) { return std::ceil(std::log2(static_cast<double>(q))); }

// The relay-capacity bound: every pair of chains must lie on the two buses
// of some measurement, and one of c contacts puts at most c/2 x c/2 pairs
// there; and every chain must stand on a bus in log2 q measurements on
// average (Hansel: the chains a plan connects, summed over its
// measurements, are at least q log2 q), at most c at a time.
double RelayBound(int q, int relays) {
    const double per = std::floor(relays / 2.0) * std::ceil(relays / 2.0);
    const double pairs = std::ceil(q * (q - 1) / 2.0 / per);
    const double chains = std::ceil(q * std::log2(static_cast<double>(q)) / relays - 1e-9);
    return std::max({Log2(q), pairs, chains});
}

}  // namespace

bench::Verdict BenchVerdict() {
    bench::Verdict v("the measurements of the searches through the real steps: a sound harness at most "
                     "ceil(log2 q) + 2 without a relay cap, under the cap at most q - 1 where the cap allows that "
                     "and 1.2 times the relay-capacity bound max(q(q-1)/2 / (32 x 32), q log2 q / 64) + 2 (1.5 "
                     "times below 16 capacities); k shorts k (2 log2 q + 4) more; the sample's dielectric test q, under the cap "
                     "the chains after each, 63 at a time, + 1");
    const auto value = [](const bench::Results& r, const std::string& run, const char* counter) -> std::optional<double> {
        const auto& c = r.at(run).counters;
        const auto it = c.find(counter);
        if (it == c.end()) return std::nullopt;
        return it->second;
    };
    // k shorts cost at most k halving searches more than the sound harness.
    const auto shortsMore = [&](int kind, int q, int relays, const char* counter) {
        const std::string sound = Run(kind, q, 0, relays);
        const double log2q = Log2(q);
        for (int k : {1, 3}) {
            const std::string faulty = Run(kind, q, k, relays);
            v.Figure(faulty + " " + counter + " - sound's - k (2 log2 q + 4)", 0.0, true,
                     [=](const bench::Results& r) -> std::optional<double> {
                         const auto a = value(r, faulty, counter), b = value(r, sound, counter);
                         if (!a || !b) return std::nullopt;
                         return *a - *b - k * (2 * log2q + 4);
                     },
                     {faulty, sound});
        }
    };
    for (int kind : {kShorts, kInsulation})
        for (int q : {64, 256, 1024, 4096})
            for (int relays : {0, kSampleRelays}) {
                // The group tests of the shorts test; the insulation test
                // counts its own, so its voltage applications stand for them
                // (one more: its start).
                const char* counter = kind == kShorts ? "group_tests" : "voltages";
                const std::string sound = Run(kind, q, 0, relays);
                const double log2q = Log2(q);
                if (relays == 0) {
                    v.CounterWithin(sound, counter, "ceil(log2 q) + 2", [=](const auto&) { return log2q + 2; });
                } else {
                    const double bound = RelayBound(q, relays);
                    if (bound <= q - 1)
                        v.CounterWithin(sound, counter, "q - 1", [=](const auto&) { return q - 1.0; });
                    // Where the harness holds fewer than 16 capacities the
                    // pairs inside the double blocks are a third of the work,
                    // and no cover of them comes near the bound: a plan made
                    // of the bits of the chains' numbers (blocks, halvings)
                    // needs 12 rounds of 4 tests for 256 chains (the least
                    // number of 5-flats of GF(2)^8 that miss only 0), the
                    // screening's 48; an annealing search finds covers of 44
                    // tests of 32 + 32 and none of 42 or 40. At 4
                    // capacities the pairs' bound stays 32 while the chains'
                    // grows by 4 with each doubling of q and c: from 2,048
                    // chains under 512 relays on it alone exceeds 1.2 times
                    // the pairs' + 2, whatever the plan.
                    const double factor = q >= 16 * relays ? 1.2 : 1.5;
                    char label[96];
                    std::snprintf(label, sizeof label, "%.1f x relay bound %ld + 2", factor, static_cast<long>(bound));
                    v.CounterWithin(sound, counter, label, [=](const auto&) { return factor * bound + 2; });
                }
                shortsMore(kind, q, relays, counter);
            }
    // The dielectric test with the screening on: the screening's
    // applications as the shorts test's group tests, and per breakdown
    // (a pair of chains) a halving of each side of the test that found it.
    for (int q : {64, 256, 1024, 4096})
        for (int relays : {0, kSampleRelays}) {
            const std::string sound = Run(kStrengthScreened, q, 0, relays);
            const double log2q = Log2(q);
            if (relays == 0) {
                v.CounterWithin(sound, "voltages", "ceil(log2 q) + 2", [=](const auto&) { return log2q + 2; });
            } else {
                const double bound = RelayBound(q, relays);
                const double factor = q >= 16 * relays ? 1.2 : 1.5;
                char label[96];
                std::snprintf(label, sizeof label, "%.1f x relay bound %ld + 2", factor, static_cast<long>(bound));
                v.CounterWithin(sound, "voltages", label, [=](const auto&) { return factor * bound + 2; });
            }
            for (int k : {1, 3, 10}) {
                const std::string faulty = Run(kStrengthScreened, q, k, relays);
                v.Figure(faulty + " voltages - sound's - k (2 log2 q + 4)", 0.0, true,
                         [=](const bench::Results& r) -> std::optional<double> {
                             const auto a = value(r, faulty, "voltages"), b = value(r, sound, "voltages");
                             if (!a || !b) return std::nullopt;
                             return *a - *b - k * (2 * log2q + 4);
                         },
                         {faulty, sound});
            }
        }
    for (int n : {16, 64, 256, 1024, 4095})
        for (int k : {0, 1, 4, 16})
            v.CounterWithin("BM_ConnectedPoints/" + std::to_string(n) + "/" + std::to_string(k), "readings",
                            "k (log2 n + 2) + 1", [=](const auto&) { return k * (Log2(n) + 2) + 1; });
    // The sample's dielectric test: every chain against the rest, once;
    // under the cap against the chains after it, as many at a time as the
    // cap leaves beside it, and one more application at the start.
    for (int q : {64, 256, 1024, 4096})
        for (int relays : {0, kSampleRelays}) {
            if (relays && q > 1024) continue;  // not run: see Arguments
            const std::string sound = Run(kStrength, q, 0, relays);
            if (relays == 0) {
                v.CounterWithin(sound, "voltages", "q", [=](const auto&) { return static_cast<double>(q); });
            } else {
                double bound = 1;
                for (int m = 1; m < q; ++m) bound += std::ceil(m / (relays - 1.0));
                char label[64];
                std::snprintf(label, sizeof label, "chains after each, %d at a time, + 1: %ld", relays - 1,
                              static_cast<long>(bound));
                v.CounterWithin(sound, "voltages", label, [=](const auto&) { return bound; });
            }
            shortsMore(kStrength, q, relays, "voltages");
        }
    return v;
}
