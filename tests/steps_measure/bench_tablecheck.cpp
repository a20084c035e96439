// The table check step over 10,000 and 20,000 R rows on the stand-in (at
// once, TIME_SCALE 0), measuring and building chains (run mode 2), the
// whole step through the run loop after the UUT step: the larger table
// should cost about twice the smaller. The program's own settling after
// each connection (10 ms in this mode) passes on the stand-in's clock, not
// the host's, so a run takes its processor time and no more; the CPU time
// is what is judged: twice the rows at most 2.2 times the processor time. A run that finds a fault in the sound
// harness or reads fewer pairs than rows fails. Built, not run by the tests.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "qelxml/qelxml.h"
#include "measure/Measure.h"
#include "measure_test_util.h"
#include "steps/StepCommon.h"
#include "steps_measure/StepsMeasure.h"
#include "steps_measure/TableCheck.h"
#include "tests/bench/verdict.h"

namespace {

// Rows over every pair of neighbouring points, again and again: all joined.
std::string Table(int rows) {
    std::string text;
    for (int i = 0; i < rows; ++i) {
        const int a = 1 + (i * 2) % 398;
        text += "A:" + std::to_string(a) + ";A:" + std::to_string(a + 1) + ";&lt;1;\n";
    }
    return text;
}

class Station : public MeasStepsTest {
public:
    void TestBody() override {}
    void Open(int rows) {
        setenv("VQ6483_POINTS", "410", 1);
        standInClock_ = true;
        clockSleep_ = "0";
        SetUp();
        std::string net = "CONNECTOR A 0 400\n";
        for (int k = 1; k < 400; k += 2) net += "WIRE A:" + std::to_string(k) + " A:" + std::to_string(k + 1) + " 0.05\n";
        netlistPath_ = WriteTempFile("bench-tc.net", net);
        OpenHarness(netlistPath_, "P1C1 = A:1-400\n", 400);
        AddUutStep();
        StepRecord* s = Add("tablecheck");
        const std::string xml = "<params mode=\"R\" runmode=\"2\">" + Table(rows) + "</params>";
        XmlDocHandle doc = xmldoc_FromText(xml.c_str(), 0);
        Type("tablecheck")->load(s, xmldoc_Root(doc));
        xmldoc_Close(doc);
        record_ = reinterpret_cast<TableCheckRecord*>(s);
    }
    void Once() { Run(); }
    void Close() {
        TearDown();
        unsetenv("VQ6483_POINTS");
    }
    TableCheckRecord* record_ = nullptr;
    using MeasStepsTest::Counter;
    using MeasStepsTest::ResetCounters;
};

void BM_TableCheck(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    Station s;
    s.Open(rows);
    int64_t connects = 0, readings = 0;
    for (auto _ : bench::Counted(state)) {
        s.ResetCounters();
        s.Once();
        connects = s.Counter(VQ6483SIM_CONNECTS);
        readings = s.Counter(VQ6483SIM_MEASUREMENTS);
    }
    state.counters["rows"] = rows;
    state.counters["faults"] = allErrors;
    state.counters["do_connect"] = static_cast<double>(connects);
    state.counters["readings"] = static_cast<double>(readings);
    state.counters["pairs"] = d6483 ? d6483->pairCount : 0;
    if (allErrors != 0) state.SkipWithError("faults in the sound harness");
    else if (readings < rows) state.SkipWithError("fewer readings than rows");
    s.Close();
}
BENCHMARK(BM_TableCheck)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

bench::Verdict BenchVerdict() {
    bench::Verdict v("linear growth: twice the rows at most 2.2 times the time", bench::kCpuTime);
    v.Growth("BM_TableCheck");
    return v;
}
