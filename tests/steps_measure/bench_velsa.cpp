// The analyser setup step given up on a hung calibration: 20 points at 1 s
// a point on the stand-in's clock (real time), a limit of 20 x 0.1 s; the
// time the step takes to return, and the time until its task has left the
// library and reset the analyser. Judged by the limit: the step returns
// within its 2 s (and half a second for the host); the task, which the
// driver holds until its calibration ends, has left within the 20 points
// of 1 s (and a second for the host). Built, not run by the tests.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "hardware/common.h"
#include "measure_test_util.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/systime.h"
#include "steps/StepCommon.h"
#include "tests/bench/verdict.h"
#include "test_paths.h"

namespace {

template <class Fn>
Fn Sim(const char* library, const char* name) {
    HMODULE h = LoadLibrary(library);
    return h ? reinterpret_cast<Fn>(GetProcAddress(h, name)) : nullptr;
}

class Station : public MeasStepsTest {
public:
    void TestBody() override {}
    bool Open() {
        SetUp();
        setenv("VQ6483_CONFIG", Utf8Path(QRX_SAMPLES_DIR, "/vxi6483.ini").c_str(), 1);
        if (LoadInstrumentsCfg(Cp1251Path(QRX_TEST_DATA_DIR, "/velsa_instruments.cfg").c_str()) != 0) return false;
        velsa_ = FindInstrByName("RF1");
        if (!velsa_ || !velsa_->init) return false;
        if (reinterpret_cast<DrvInitFn>(velsa_->init)(velsa_->resource, 1, 1, &velsa_->session) != 0) return false;
        step_ = Loaded("setupvelsa", "param=\"S21\" alg=\"1\" nFreq=\"20\" aper=\"1\" Fmin=\"6e7\" Fmax=\"6e9\"");
        return step_ != nullptr;
    }
    void Statement(const char* s) {
        if (auto set = Sim<int32_t (*)(const char*)>("vqsimcore.dll", "vqsim_set")) set(s);
    }
    void Cable(const char* s) {
        if (auto set = Sim<int32_t (*)(uint32_t, const char*)>("vqvelsa_32.dll", "vqvelsasim_set"))
            set(velsa_->session, s);
    }
    int RunStep() {
        WithoutHardware = 0;
        const int r = FindStepType("setupvelsa")->run(step_);
        WithoutHardware = 1;
        return r;
    }
    void Close() {
        vqvelsa_close(velsa_->session);
        velsa_->session = 0;
        TearDown();
    }
    InstrRecord* velsa_ = nullptr;
    StepRecord* step_ = nullptr;
};

void BM_CalibrationGivenUp(benchmark::State& state) {
    Station s;
    if (!s.Open()) {
        state.SkipWithError("no analyser");
        return;
    }
    s.Cable("CALTIME 1");
    double returned = 0.0, reset = 0.0;
    for (auto _ : state) {
        s.Statement("TIME_SCALE 1");
        const double t0 = Timer();
        const int result = s.RunStep();
        returned = Timer() - t0;
        if (result != -1) state.SkipWithError("the calibration was not given up");
        // The task leaves the library once the step's time has passed.
        UiTestPumpUntil([] { return BusyParallelTaskCount() == 0; }, 60000);
        reset = Timer() - t0;
    }
    state.counters["return_s"] = returned;
    state.counters["task_end_s"] = reset;
    s.Statement("TIME_SCALE 0");
    s.Close();
}
BENCHMARK(BM_CalibrationGivenUp)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

bench::Verdict BenchVerdict() {
    bench::Verdict v("the calibration's limit of 20 x 0.1 s: the step back within 2.5 s; its task gone within the "
                     "calibration's 20 s and 1 s");
    v.Counter("BM_CalibrationGivenUp", "return_s", 2.5, true, bench::kDisturbed);
    v.Counter("BM_CalibrationGivenUp", "task_end_s", 21.0, true, bench::kDisturbed);
    return v;
}
