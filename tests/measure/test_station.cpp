// The engine on the simulated station in time: a reading the operator
// stops, the insulation that settles through the cable's capacitance, the
// door opened while the voltage is held, and the door closed at the prompt.
#include <chrono>
#include <functional>
#include <thread>

#include "meas_test_util.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "hardware/vq6483vxi_32.h"

namespace {

using namespace harness;

// The stand-in's own export that breaks or mends the harness while running.
int32_t SimFault(uint32_t vi, const char* statement) {
    using FaultFn = int32_t (*)(uint32_t, const char*);
    auto fn = reinterpret_cast<FaultFn>(GetProcAddress(LoadLibrary("vq6483vxi_32.dll"), "vq6483sim_fault"));
    EXPECT_NE(fn, nullptr);
    return fn ? fn(vi, statement) : -1;
}

class Station : public MeasTest {
protected:
    void TearDown() override {
        unsetenv("VQ6483_TIME_SCALE");
        MeasTest::TearDown();
    }
    void ClearSink() {
        LastMeterStatus = 0;
        ExecErrorText.Clear();
        StopRequested = 0;
    }
    // The insulation mode at U with the automatic delay: the settling fit.
    void InsulationMode(double U) {
        MeasModeSettings& riz = d6483->meas.blocks[MEAS_KIND_RIZ];
        riz.voltage = U;
        riz.delay = -1.0;
        riz.aperture = 0.02;
        riz.riz.viaResistanceMode = 0;
        riz.riz.connectIxGnd = 0;
        riz.riz.stage1Voltage = 0.0;
        d6483->meas.timeWindowOn = 0;
        d6483->meas.rizLimitFromSetting = 0;
        ASSERT_EQ(SetupMeasMode(2), 0) << std::hex << LastMeterStatus.load();
    }
    void OnBuses(std::vector<int32_t> a, std::vector<int32_t> b) {
        uint32_t vi = instr6483->session;
        ASSERT_EQ(vq6483_conn_off_all(vi), 0);
        ASSERT_EQ(vq6483_conn_2gp(vi, 1, a.data(), int32_t(a.size()), b.data(), int32_t(b.size())), 0);
        ASSERT_EQ(SetMeterStatus(vq6483_do_connect(vi)), 0);
    }
};

std::function<void()> g_deferred;
void RunDeferred(void*) {
    if (g_deferred) g_deferred();
}

TEST_F(Station, AStopFromTheMainThreadEndsARunningReading) {
    setenv("VQ6483_TIME_SCALE", "1", 1);
    uint32_t vi = Open();
    MeasModeSettings& c = d6483->meas.blocks[MEAS_KIND_C];
    c.aperture = 3.0;  // a reading of three seconds
    c.range = 1e-6;
    ASSERT_EQ(SetupMeasMode(8), 0);
    OnBuses({X4_7}, {X4_8});
    int pumped = 0;
    // The operator's stop comes while the worker reads.
    const double t0 = Timer();
    g_deferred = [&]() {
        ++pumped;
        if (IsMeasWorkerIdle() || Timer() < t0 + 0.5) PostDeferredCall(RunDeferred, nullptr);
        else AbortMeasurement();
    };
    PostDeferredCall(RunDeferred, nullptr);
    double v = 0.0;
    WorkerMeasureOnce(&v, nullptr);
    const double took = Timer() - t0;
    g_deferred = nullptr;
    EXPECT_GE(pumped, 1);  // the interface ran while the worker read
    EXPECT_LT(took, 2.5);  // cut short, not the three seconds
    EXPECT_EQ(StopRequested.load(), 1);
    EXPECT_EQ(IsMeasWorkerIdle(), 1);
    ClearSink();
    // The worker goes on with the next command.
    c.aperture = 0.02;
    ASSERT_EQ(SetupMeasMode(8), 0);
    EXPECT_EQ(WorkerMeasureOnce(&v, nullptr), 0);
    (void)vi;
}

TEST_F(Station, InsulationSettlesToTheLeak) {
    // The fit runs on the host's clock, as on the bench: the stand-in in real
    // time, so that its charging curve and the sample times agree.
    setenv("VQ6483_TIME_SCALE", "1", 1);
    uint32_t vi = Open();
    InsulationMode(500);
    // 5 GOhm between two wires of 2.5 m: their capacitance charges through
    // the source and the insulation's absorption fades.
    OnBuses({X1_1}, {X1_2});
    double v = 0.0;
    // The samples are timed on the host's clock: a load spike between a
    // reading and its time stamp bends the curve enough for the two fits to
    // disagree. A sound fit settles on one of three charges.
    for (int charge = 0; charge < 3; ++charge) {
        EXPECT_EQ(MeasureInCurrentMode(1, 0.0, &v), 0) << std::hex << LastMeterStatus.load();
        if (!RizUnsettled) break;
    }
    // The fitted curve settles on the leak, and its end value is what is
    // reported: the last reading still lies below it while the cable
    // charges. The samples are timed on the host's clock: on a loaded
    // machine they drift from the stand-in's curve, and the fit with them
    // (by 8 % seen on a loaded two-core machine).
    EXPECT_NEAR(RizFitParams[0], 5e9, 5e9 * 0.15);
    EXPECT_EQ(v, RizFitParams[0]);
    EXPECT_EQ(RizUnsettled, 0);
    EXPECT_GE(v, RizSampleValues[RizSampleCount - 1] * 0.99);
    EXPECT_GE(RizSampleCount, 2);
    EXPECT_EQ(MeasStat.last, v);
    EXPECT_EQ(d6483->meas.hvOn, 0);  // the voltage is off after the reading
    // The readings rose while the cable charged.
    EXPECT_LT(RizSampleValues[0], RizSampleValues[RizSampleCount - 1]);
    (void)vi;
}

// The process stalls for 1.5 s in the middle of an insulation reading (the
// main thread sleeps while the cable keeps charging): the series does not
// end on the first reading after the gap, which would read settled, but
// reads on at its interval for as many readings as a series needs.
TEST_F(Station, AStallInTheInsulationReadingsIsReadOverBeforeItEnds) {
    setenv("VQ6483_TIME_SCALE", "1", 1);
    Open();
    InsulationMode(500);
    OnBuses({X1_1}, {X1_2});
    bool stalled = false;
    RizSampleCount = 0;  // the series to come counts
    g_deferred = [&]() {
        if (!stalled && d6483->meas.hvOn && RizSampleCount >= 8) {
            stalled = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        if (!stalled) PostDeferredCall(RunDeferred, nullptr);
    };
    PostDeferredCall(RunDeferred, nullptr);
    double v = 0.0;
    EXPECT_EQ(MeasureInCurrentMode(1, 0.0, &v), 0) << std::hex << LastMeterStatus.load();
    g_deferred = nullptr;
    ASSERT_TRUE(stalled);
    int gapAt = -1;
    for (int i = 1; i < RizSampleCount; ++i)
        if (RizSampleTimes[i] - RizSampleTimes[i - 1] > 1.4) gapAt = i;
    ASSERT_GE(gapAt, 0) << "no gap among " << RizSampleCount << " samples";
    const int after = RizSampleCount - gapAt;
    EXPECT_GE(after, RizMinSamples(RizSampleValues[RizSampleCount - 1]))
        << "samples after the gap, of " << RizSampleCount;
    EXPECT_EQ(d6483->meas.hvOn, 0);
}

TEST_F(Station, InsulationAboveTheMeaningfulRange) {
    Open();
    InsulationMode(500);
    OnBuses({X1_3}, {X2_5});  // two separate wires
    double v = 0.0;
    EXPECT_EQ(MeasureInCurrentMode(1, 0.0, &v), 0);
    EXPECT_EQ(v, OverRangeValue);
    EXPECT_EQ(RizSampleCount, 3);  // three over the limit, no fit
}

TEST_F(Station, ReadingsThatKeepOscillatingGiveTheMeanOfTheLastTwo) {
    // A leak whose readings scatter by 30 %.
    CfgFile net("LEAK 18 GND 20M\nNOISE 0.3\n");
    Open();
    setenv("VQ6483_NETLIST", SysDiskPath(net.path()).c_str(), 1);
    CloseUnit();
    OpenUnit();
    InsulationMode(500);
    OnBuses({X2_9}, {});
    ASSERT_EQ(VoltSourceOn(), 0);
    double v = 0.0;
    EXPECT_EQ(MeasRIZ(&v), 0);
    const int n = RizSampleCount;
    ASSERT_GE(n, 22);
    ASSERT_LT(n, RIZ_SAMPLE_MAX);
    // The trend changed more than 20 times: the mean of the last two, no fit.
    int changes = 0;
    bool rising = false;
    for (int i = 1; i < n; ++i) {
        const bool r = RizSampleValues[i] > RizSampleValues[i - 1];
        if (r != rising) ++changes;
        rising = r;
    }
    EXPECT_EQ(changes, 21);
    EXPECT_DOUBLE_EQ(v, (RizSampleValues[n - 1] + RizSampleValues[n - 2]) / 2);
    VoltSourceOff();
}

TEST_F(Station, ADoorOpenedWhileTheVoltageIsHeld) {
    uint32_t vi = Open();
    d6483->useXcomm = 1;
    d6483->xcommDoorEna = 1;
    d6483->xcommDoorPolar = 1;
    ASSERT_EQ(ConfigureInterlocks(), 0);
    InsulationMode(500);
    OnBuses({X2_9}, {});
    ClearSink();
    ASSERT_EQ(VoltSourceOn(), 0);
    ASSERT_EQ(d6483->meas.hvOn, 1);
    ASSERT_EQ(SimFault(vi, "DOOR 1"), 0);
    double v = 0.0;
    EXPECT_EQ(WorkerMeasureOnce(&v, nullptr), MEAS_ERR_INTERLOCK);
    EXPECT_EQ(d6483->meas.hvOn, 0);
    EXPECT_EQ(ReadInterlocks(), 1);
    ClearSink();
    // With the door open nothing switches the voltage on.
    EXPECT_EQ(VoltSourceOn(), MEAS_ERR_INTERLOCK);
    EXPECT_EQ(d6483->meas.hvOn, 0);
    ClearSink();
}

TEST_F(Station, TheOperatorClosesTheDoorAtThePrompt) {
    uint32_t vi = Open();
    d6483->useXcomm = 1;
    d6483->xcommDoorEna = 1;
    d6483->xcommDoorIsButton = 1;
    d6483->xcommDoorPolar = 1;
    ConfigureInterlocks();
    ASSERT_EQ(SimFault(vi, "DOOR 1"), 0);
    std::vector<std::string> texts;
    UiSetPopupHook([&](const UiPopupRequest& r, UiPopupAnswer& a) {
        texts.push_back(r.text);
        SimFault(vi, "DOOR 0");  // closed, then "Продолжить"
        a.result = 1;
    });
    EXPECT_EQ(WaitInterlocksClosed(), 0);
    UiSetPopupHook(nullptr);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Нельзя подавать высокое напряжение при отжатой кнопке защиты!\n\nДля продолжения нажмите кнопку защиты\n\n");
    EXPECT_EQ(StopRequested.load(), 0);
}

}  // namespace
