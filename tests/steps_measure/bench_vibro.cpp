// The vibration test's sampling rate with the plot on screen, at 500 and
// 2,000 Hz over 10 s on the stand-in in real time (TIME_SCALE 1): samples
// taken against the set rate, and the plot's redraws. The twisted-pair
// test's capacitance readings for bundles of m wires against m(m-1)/2.
// Built, not run by the tests: build/bin/bench_vibro. The samples are timed
// on the host; the sampling takes a real-time priority of its own where the
// system grants one (as root, or with an RLIMIT_RTPRIO), else, on a shared
// machine, what is measured is the scheduler's wake-up delay, not the loop.
// Judged by: at least 90 % of the set rate sampled, and at most m(m-1)/2 + 1
// capacitance readings for a bundle of m wires (one per pair, and the
// path's own); a bundle
// test that finds a fault in the sound bundle, or a vibration test that
// took no sample, fails.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/systime.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "twist_bundle.h"
#include "tests/bench/verdict.h"

namespace {

class Station : public MeasStepsTest {
public:
    void TestBody() override {}
    void OpenPair(const char* timeScale) {
        SetUp();
        timeScale_ = timeScale;
        netlistPath_ = WriteTempFile("bench-vibro.net", "CONNECTOR A 0 40\nWIRE A:1 A:2 0.05\n");
        OpenHarness(netlistPath_, "P1C1 = A:1-40\n", 40);
        AddChain(1, {"A:1", "A:2"});
        d6483->meas.blocks[MEAS_KIND_R].delay = 0.0;
        HwType = 4;
    }
    void OpenBundle(int m) {
        SetUp();
        Bundle b;
        b.m = m;
        b.metres = 3.0;
        b.twists = Bundle::Neighbours(m);
        netlistPath_ = WriteTempFile("bench-twist.net", b.Netlist());
        setenv("VQ6483_POINTS", std::to_string(40 * b.Connectors()).c_str(), 1);
        OpenHarness(netlistPath_, b.ChannelLines(), 40 * b.Connectors());
        HwType = 4;
        text_ = b.Pairs(Bundle::Neighbours(m));
    }
    void Close() {
        TearDown();
        unsetenv("VQ6483_POINTS");
    }
    using MeasStepsTest::Add;
    std::string text_;
};

void BM_VibroSamplingRate(benchmark::State& state) {
    const int freq = static_cast<int>(state.range(0));
    Station s;
    s.OpenPair("1");
    auto* r = reinterpret_cast<RvibroStepRecord*>(s.Add("testrvibro"));
    r->freq = freq;
    r->meastime = 10.0;
    r->onerror = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        StopRequested = 0;
        WithoutHardware = 0;
        const double t0 = Timer();
        FindStepType("testrvibro")->run(&r->head);
        seconds = Timer() - t0;
        WithoutHardware = 1;
    }
    const double rate = static_cast<double>(VibroSampleCount) / 10.0;
    state.counters["freq_hz"] = freq;
    state.counters["samples"] = static_cast<double>(VibroSampleCount);
    state.counters["rate_hz"] = rate;
    state.counters["of_set_rate"] = rate / freq;
    state.counters["redraws"] = static_cast<double>(VibroRedrawCount);
    state.counters["step_s"] = seconds;
    if (VibroSampleCount <= 0) state.SkipWithError("no sample taken");
    s.Close();
}
BENCHMARK(BM_VibroSamplingRate)->Arg(500)->Arg(2000)->Unit(benchmark::kSecond)->Iterations(1);

void BM_TwistReadings(benchmark::State& state) {
    const int m = static_cast<int>(state.range(0));
    Station s;
    s.OpenBundle(m);
    std::vector<int32_t> pairs;
    ParseTwistedPairs(s.text_.c_str(), 0, nullptr, &pairs, nullptr, nullptr);
    int32_t faults = -1;
    for (auto _ : state) {
        StopRequested = 0;
        WithoutHardware = 0;
        faults = TestTwistedPairs(static_cast<int>(pairs.size() / 2), pairs.data(), 0);
        WithoutHardware = 1;
    }
    state.counters["m"] = m;
    state.counters["cap_readings"] = static_cast<double>(TwistCapReadings);
    state.counters["m(m-1)/2"] = m * (m - 1) / 2.0;
    state.counters["faults"] = faults;
    if (faults != 0) state.SkipWithError("faults in the sound bundle");
    s.Close();
}
BENCHMARK(BM_TwistReadings)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

bench::Verdict BenchVerdict() {
    bench::Verdict v("the set sampling rate (at least 90 % of it) and one capacitance reading per pair of wires "
                     "and one for the measuring path");
    for (const char* run : {"BM_VibroSamplingRate/500", "BM_VibroSamplingRate/2000"})
        v.Counter(run, "of_set_rate", 0.9, false, bench::kDisturbed);
    for (const char* run : {"BM_TwistReadings/8", "BM_TwistReadings/16", "BM_TwistReadings/32", "BM_TwistReadings/64"})
        v.CounterWithin(run, "cap_readings", "m(m-1)/2 + 1", [](const auto& c) { return c.at("m(m-1)/2") + 1; });
    return v;
}
