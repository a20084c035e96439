// The continuity test of a 2,000-chain harness on the stand-in: the whole
// step through the run loop (the stand-in's solving included), its cost in
// connections and readings. Judged by its cost: one reading and one
// connection per pair of neighbouring points of a chain (1 % over for the
// step's own set-up). A run that finds a fault on the sound harness, or
// measures fewer pairs than it has, fails. Built, not run by the tests.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "stepSetupR.h"
#include "stepTestR.h"
#include "steps_measure/StepsMeasure.h"
#include "tests/bench/verdict.h"

namespace {

class Station : public MeasStepsTest {
public:
    void TestBody() override {}
    void Open(int chains, int points, int noDelay) {
        SetUp();
        const int total = chains * points;
        setenv("VQ6483_POINTS", std::to_string(total + 10).c_str(), 1);
        std::string net = "CONNECTOR A 0 " + std::to_string(total) + "\n";
        for (int c = 0; c < chains; ++c)
            for (int k = 1; k < points; ++k)
                net += "WIRE A:" + std::to_string(c * points + k) + " A:" + std::to_string(c * points + k + 1) + " 0.05\n";
        netlistPath_ = WriteTempFile("bench.net", net);
        OpenHarness(netlistPath_, "P1C1 = A:1-" + std::to_string(total) + "\n", total);
        for (int c = 0; c < chains; ++c) {
            std::vector<std::string> names;
            for (int k = 0; k < points; ++k) names.push_back("A:" + std::to_string(c * points + k + 1));
            AddChain(c + 1, names);
        }
        AddUutStep();
        if (noDelay) {  // a setup step with no delay before a reading
            StepRecord* r = Add("setupr");
            StepTypeMethods* setup = FindStepType("setupr");
            int sp = setup->show(r);
            SetCtrlVal(sp, SETUPRP_MEASDELAY_AUTO, 0);
            SetCtrlVal(sp, SETUPRP_MEASDELAY, 0.0);
            setup->readPanel(r);
        }
        StepRecord* t = Add("testr");
        StepTypeMethods* type = FindStepType("testr");
        int p = type->show(t);
        SetCtrlVal(p, TESTRP_RN, "1");
        SetCtrlVal(p, TESTRP_ONERROR, 0);
        type->readPanel(t);
    }
    void Once() { Run(); }
    void Close() {
        TearDown();
        unsetenv("VQ6483_POINTS");
    }
    using MeasStepsTest::Counter;
    using MeasStepsTest::ResetCounters;
};

void BM_Continuity(benchmark::State& state) {
    const int chains = static_cast<int>(state.range(0));
    const int points = static_cast<int>(state.range(1));
    Station s;
    s.Open(chains, points, static_cast<int>(state.range(2)));
    int64_t connects = 0, readings = 0;
    for (auto _ : state) {
        s.ResetCounters();
        s.Once();
        connects = s.Counter(VQ6483SIM_CONNECTS);
        readings = s.Counter(VQ6483SIM_MEASUREMENTS);
    }
    state.counters["chains"] = chains;
    state.counters["pairs"] = chains * (points - 1);
    state.counters["do_connect"] = static_cast<double>(connects);
    state.counters["readings"] = static_cast<double>(readings);
    state.counters["faults"] = FaultyPointCount;
    if (FaultyPointCount != 0) state.SkipWithError("faults on the sound harness");
    else if (readings < chains * (points - 1)) state.SkipWithError("fewer readings than pairs");
    s.Close();
}
// Arguments: chains, points per chain, 1 for no delay before a reading.
BENCHMARK(BM_Continuity)->Args({2000, 2, 0})->Args({2000, 2, 1})->Args({2000, 5, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

bench::Verdict BenchVerdict() {
    bench::Verdict v("one reading and one connection per pair of a chain, 1 % over at most");
    for (const char* run : {"BM_Continuity/2000/2/0", "BM_Continuity/2000/2/1",
                            "BM_Continuity/2000/5/1"}) {
        v.CounterRatio(run, "readings", "pairs", 1.01);
        v.CounterRatio(run, "do_connect", "pairs", 1.01);
    }
    return v;
}
