// The processor time the program spends while the unit works on its own:
// a dielectric strength hold of 5 s and the vibration test's sampling at
// 2 kHz over 5 s, both on the stand-in in real time (TIME_SCALE 1) with the
// main window loaded (the event pump's full duties), headless. The figure is
// the process's processor seconds (every thread: the program, the
// measurement worker, the stand-in) per second of the hold or the sampling.
// Limits: a hold costs under 0.05 of a core; the sampling keeps 99 % of its
// set rate or more; a hold whose test did not pass fails. Built, not run by
// the tests: build/bin/bench_hold; on a
// shared machine run it as `chrt -f 20 build/bin/bench_hold` (the samples
// are timed on the host).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "measure/Meas6483.h"
#include "measure_test_util.h"
#include "platform/sys/systime.h"
#include "stepSetupPRIZ.h"
#include "stepTestPRIZ.h"
#include "steps_measure/PRIZ.h"
#include "steps_measure/StepsMeasure.h"
#include "tests/bench/verdict.h"

namespace {

constexpr double kHoldLimit = 0.05;      // of a core
constexpr double kRateLimit = 0.99;      // of the set sampling rate
constexpr double kHoldSeconds = 5.0, kSampleSeconds = 5.0;
constexpr int kVibroRate = 2000;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

class Station : public MeasStepsTest {
public:
    void TestBody() override {}
    void Open(const std::string& netlist, const std::string& channels, int points) {
        SetUp();
        timeScale_ = "1";
        netlistPath_ = WriteTempFile("bench-hold.net", netlist);
        OpenHarness(netlistPath_, channels, points);
        HwType = 4;
    }
    void Close() { TearDown(); }
    using MeasStepsTest::AddChain;
    using MeasStepsTest::Add;
    using MeasStepsTest::AddUutStep;
    using MeasStepsTest::Rec;
    using MeasStepsTest::RunWithProtocol;
};

// One chain against the chassis at 1 kV DC: a rise of 0.2 s and the hold.
void BM_DielectricHold(benchmark::State& state) {
    Station s;
    s.Open("CONNECTOR X1 0 1\nCONNECTOR X2 1 1\nWIRE X1:1 X2:1\n", "P1C1 = X1:1\nP1C2 = X2:1\n", 2);
    s.AddChain(1, {"X1:1", "X2:1"});
    s.AddUutStep();
    StepRecord* setup = s.Add("setuppriz");
    int p = FindStepType("setuppriz")->show(setup);
    SetCtrlVal(p, SETUPPRIZP_U, 1000.0);
    SetCtrlVal(p, SETUPPRIZP_URIZE, 0.2);
    SetCtrlVal(p, SETUPPRIZP_T, kHoldSeconds);
    SetCtrlVal(p, SETUPPRIZP_GND, 1);
    FindStepType("setuppriz")->readPanel(setup);
    s.Rec("начало");
    StepRecord* test = s.Add("testpriz");
    p = FindStepType("testpriz")->show(test);
    SetCtrlVal(p, TESTPRIZP_ALG, 2);
    SetCtrlVal(p, TESTPRIZP_DOFAST, 0);
    SetCtrlVal(p, TESTPRIZP_ONERROR, 0);
    FindStepType("testpriz")->readPanel(test);
    double cpu0 = 0.0, wall0 = 0.0;
    // The description step's action fills the chains; the mark before the
    // test takes the clocks.
    auto describe = RecAction;
    RecAction = [&, describe](const std::string& name) {
        if (name != "начало") return describe(name);
        cpu0 = CpuSeconds();
        wall0 = Timer();
        return 0;
    };
    std::string protocol;
    for (auto _ : state) protocol = s.RunWithProtocol();
    // BENCH_HOLD_PROTOCOL=1: the run's protocol (Windows-1251) to look at.
    if (std::getenv("BENCH_HOLD_PROTOCOL")) std::printf("%s\n", protocol.c_str());
    const double cpu = CpuSeconds() - cpu0, wall = Timer() - wall0;
    const bool passed = protocol.find("Все проверки в норме") != std::string::npos;
    state.counters["hold_s"] = PrizHoldTime;
    state.counters["step_s"] = wall;
    state.counters["cpu_s"] = cpu;
    state.counters["core"] = wall > 0 ? cpu / wall : -1.0;
    state.counters["passed"] = passed ? 1 : 0;
    if (!passed || wall <= 0) state.SkipWithError("the hold's test did not pass");
    RecAction = nullptr;
    s.Close();
}
BENCHMARK(BM_DielectricHold)->Unit(benchmark::kSecond)->Iterations(1);

// A contact under vibration read at 2 kHz.
void BM_VibrationSampling(benchmark::State& state) {
    Station s;
    s.Open("CONNECTOR A 0 40\nWIRE A:1 A:2 0.05\n", "P1C1 = A:1-40\n", 40);
    s.AddChain(1, {"A:1", "A:2"});
    d6483->meas.blocks[MEAS_KIND_R].delay = 0.0;
    auto* r = reinterpret_cast<RvibroStepRecord*>(s.Add("testrvibro"));
    r->freq = kVibroRate;
    r->meastime = kSampleSeconds;
    r->onerror = 0;
    double cpu = 0.0, wall = 0.0;
    for (auto _ : state) {
        StopRequested = 0;
        WithoutHardware = 0;
        const double c0 = CpuSeconds(), t0 = Timer();
        FindStepType("testrvibro")->run(&r->head);
        cpu = CpuSeconds() - c0;
        wall = Timer() - t0;
        WithoutHardware = 1;
    }
    const double rate = static_cast<double>(VibroSampleCount) / kSampleSeconds;
    state.counters["rate_hz"] = rate;
    state.counters["of_set_rate"] = rate / kVibroRate;
    state.counters["cpu_s"] = cpu;
    state.counters["core"] = wall > 0 ? cpu / wall : -1.0;
    if (VibroSampleCount <= 0 || wall <= 0) state.SkipWithError("no sample taken");
    s.Close();
}
BENCHMARK(BM_VibrationSampling)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

bench::Verdict BenchVerdict() {
    char against[160];
    std::snprintf(against, sizeof against,
                  "a dielectric hold under %.2f of a core; the vibration sampling at %d Hz at %.0f %% of its rate or more",
                  kHoldLimit, kVibroRate, kRateLimit * 100);
    bench::Verdict v(against);
    v.Counter("BM_DielectricHold", "core", kHoldLimit);
    v.Counter("BM_VibrationSampling", "of_set_rate", kRateLimit, false);
    return v;
}
