// Measuring in the current mode: the post-processing of raw readings, the
// settle waits, the dry answers, the voltage drop, a time window that ends
// early, and the script variables of the last reading.
#include "meas_test_util.h"
#include "hardware/vq6483vxi_32.h"

namespace {

using namespace harness;

class Measure : public MeasTest {};

TEST_F(Measure, PostProcessingOfRawReadings) {
    LoadMain();
    MeasSettingsImage& m = d6483->meas;
    MeasModeSettings& r = m.blocks[MEAS_KIND_R];
    r.fullScale = 1e8;
    r.r.sourceMode = 0;
    m.baseOnR = 1;
    m.baseValue = 5e9;
    OhmsOverBound = 5e10;
    struct Case {
        const char* what;
        MeasModeIndex index;
        double raw, expected;
        void (*prepare)(MeasSettingsImage&);
    };
    auto none = [](MeasSettingsImage&) {};
    const Case cases[] = {
        // 1 / (1 / 2.5e9 - 1 / 5e9) = 5e9, then above 1.2 x full scale.
        {"background taken out", 1, 2.5e9, 5e9, [](MeasSettingsImage& s) { s.blocks[MEAS_KIND_R].fullScale = 1e10; }},
        {"a reading equal to the background", 1, 5e9, OverRangeValue,
         [](MeasSettingsImage& s) { s.blocks[MEAS_KIND_R].fullScale = 1e10; }},
        {"fixture resistance subtracted", 1, 10.0, 9.75, none},
        {"below the fixture: 0", 1, 0.1, 0.0, none},
        {"above 1.2 x full scale", 1, 1.3e8, OverRangeValue, none},
        {"the stand-in's over-range", 1, 9.9e37, OverRangeValue, none},
        {"insulation limit in megohms", 2, 1.5e10, 1.5e10,
         [](MeasSettingsImage& s) { s.blocks[MEAS_KIND_RIZ].fullScale = 20000; s.baseOnRIZ = 0; }},
        {"insulation above the limit", 2, 2.1e10, OverRangeValue,
         [](MeasSettingsImage& s) { s.blocks[MEAS_KIND_RIZ].fullScale = 20000; s.baseOnRIZ = 0; }},
        {"negative insulation", 2, -5.0, 0.0, none},
        {"capacitance less parasitic and fixture", 8, 1e-9, 1e-9 - 30e-12 - 5e-12,
         [](MeasSettingsImage& s) { s.baseOnC = 0; }},
        {"inductance magnitude", 13, -2e-3, 2e-3 - 1e-4, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MeasSettingsImage saved = m;
        c.prepare(m);
        MeasCorr.fixtureR = 0.25;
        MeasCorr.fixtureC = 5e-12;
        MeasCorr.fixtureL = 1e-4;
        d6483->ParasiticCap = 30e-12;
        double v = c.raw;
        PostProcessMeasValue(c.index, 0, &v);
        if (c.expected == OverRangeValue || c.expected == 0.0) EXPECT_EQ(v, c.expected);
        else EXPECT_NEAR(v, c.expected, std::fabs(c.expected) * 1e-9);
        m = saved;
    }
    // A reading with an error status is left as it is.
    double v = 12.0;
    PostProcessMeasValue(1, -1, &v);
    EXPECT_EQ(v, 12.0);
}

TEST_F(Measure, ScriptVariablesOfTheLastReading) {
    LoadMain();
    MeasModeSettings& cur = d6483->meas.current;
    cur.voltage = 500;
    cur.current = 0.002;
    UpdateMeasVars(2, 1e9);
    EXPECT_EQ(NumVar("$$UMeas"), 500.0);
    EXPECT_DOUBLE_EQ(NumVar("$$IMeas"), 5e-7);
    // A short: no current to compute from the reading.
    UpdateMeasVars(2, 0.0);
    EXPECT_EQ(NumVar("$$IMeas"), OverRangeValue);
    d6483->meas.blocks[MEAS_KIND_R].r.sourceMode = 1;
    cur.voltage = 5;
    cur.current = 0.01;
    UpdateMeasVars(1, 100.0);
    EXPECT_EQ(NumVar("$$UMeas"), 1.0);
    EXPECT_EQ(NumVar("$$IMeas"), 0.01);  // 5 / 100 capped at the set current
    UpdateMeasVars(1, 0.0);
    EXPECT_EQ(NumVar("$$UMeas"), 0.0);
    EXPECT_EQ(NumVar("$$IMeas"), 0.01);
}

TEST_F(Measure, WithoutHardwareTheAnswersAreFixed) {
    LoadMain();
    WithoutHardware = 1;
    double v = -1.0;
    EXPECT_EQ(MeasureInCurrentMode(-1, 0.0, &v), 0);
    EXPECT_EQ(v, 1.3);
    EXPECT_EQ(MeasureInCurrentMode(0, 0.0, &v), 0);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(MeasureInCurrentMode(1, 0.0, &v), 0);
    EXPECT_EQ(v, 9e9);
}

TEST_F(Measure, SettleByResistanceWaitsForTheLargestLimit) {
    LoadMain();
    MeasSettingsImage& m = d6483->meas;
    m.current.mode = 1;
    m.currentSourceOn = 1;
    struct Case {
        double R, elapsed, until;
    };
    const Case cases[] = {{5000, 0.03, 0.055}, {199500, 0.08, 0.1}, {199500, 0.07, 0.075}, {4000, 0.045, 0.055}};
    for (const Case& c : cases) {
        m.currentOnTime = Timer() - c.elapsed;
        EXPECT_EQ(SettleByResistance(c.R), 1) << c.R;
        EXPECT_GE(Timer() - m.currentOnTime, c.until - 1e-4) << c.R;
        EXPECT_LT(Timer() - m.currentOnTime, c.until + 0.5) << c.R;
    }
    m.currentOnTime = Timer() - 0.2;
    EXPECT_EQ(SettleByResistance(100000), 0);
    EXPECT_EQ(SettleByResistance(500), 0);
    m.currentSourceOn = 0;
}

TEST_F(Measure, ReadingsOnTheHarnessThroughTheWorker) {
    uint32_t vi = Open();
    d6483->meas.blocks[MEAS_KIND_R].range = 0.0;
    ASSERT_EQ(SetupMeasMode(1), 0);
    ASSERT_EQ(SetMeterStatus(vq6483_conn_2p(vi, 1, X1_9, X1_10)), 0);
    ASSERT_EQ(SetMeterStatus(vq6483_do_connect(vi)), 0);
    double v = 0.0, v2 = -1.0;
    EXPECT_EQ(MeasureViaWorker(1, &v, &v2), 0);
    EXPECT_NEAR(v, 0.3, 1e-6);
    EXPECT_EQ(v2, 0.01);  // the measuring current of that range
    EXPECT_EQ(MeasStat.last, v);
    EXPECT_EQ(MeasStat.mean, v);
    EXPECT_EQ(d6483->meas.currentSourceOn, 0);
    EXPECT_EQ(MeasureAutorangeViaWorker(1, &v, nullptr), 0);
    EXPECT_NEAR(v, 0.3, 1e-6);
    // Direct readings in the current mode: the same value.
    EXPECT_EQ(MeasureInCurrentMode(-1, 1.0, &v), 0);
    EXPECT_NEAR(v, 0.3, 1e-6);
    EXPECT_EQ(MeasStat.min, v);
}

TEST_F(Measure, VoltageDropOfTheTerminator) {
    uint32_t vi = Open();
    MeasModeSettings& r = d6483->meas.blocks[MEAS_KIND_R];
    r.r.sourceMode = 2;  // explicit current, shown as a voltage drop
    r.current = 0.01;
    r.voltage = 12.0;
    ASSERT_EQ(SetupMeasMode(11), 0);
    ASSERT_EQ(SetMeterStatus(vq6483_conn_2p(vi, 1, 24, 25)), 0);  // X3:5 - X3:6, 1 kOhm
    ASSERT_EQ(SetMeterStatus(vq6483_do_connect(vi)), 0);
    double v = 0.0;
    EXPECT_EQ(MeasureVDrop(0.0, &v, nullptr), 0);
    EXPECT_NEAR(v, 10.0, 0.01);  // 1 kOhm x 10 mA
    r.voltage = 8.0;             // 10 V > 1.2 x 8 V: over the source's reach
    EXPECT_EQ(MeasureVDrop(0.0, &v, nullptr), 0);
    EXPECT_EQ(v, OverRangeValue);
    r.r.sourceMode = 0;
}

TEST_F(Measure, AWindowEndsAtTheFirstReadingBelowTheNorm) {
    uint32_t vi = Open();
    MeasModeSettings& u = d6483->meas.blocks[MEAS_KIND_C];
    u.range = 1e-6;
    ASSERT_EQ(SetupMeasMode(8), 0);
    ASSERT_EQ(SetMeterStatus(vq6483_conn_2p(vi, 1, X4_7, X4_8)), 0);
    ASSERT_EQ(SetMeterStatus(vq6483_do_connect(vi)), 0);
    d6483->meas.timeWindowOn = 1;
    d6483->meas.timeWindow = 5.0;
    Counters(vi, 1);
    double v = 0.0;
    const double t0 = Timer();
    EXPECT_EQ(MeasureInCurrentMode(1, 1e-6, &v), 0);
    EXPECT_LT(Timer() - t0, 4.0);
    EXPECT_EQ(Counters(vi)[SIM_MEASUREMENTS], 1u);  // 100 nF < 1 uF at once
    EXPECT_NEAR(v, 100e-9, 1e-9);
    EXPECT_EQ(MeasStat.min, v);
    d6483->meas.timeWindowOn = 0;
}

// A window's first reading taken while the circuit still charges (the
// source just on, some kilohms to a hundred megohms) is waited over and
// taken again, not asked of the meter a second time: the value judged is
// one read after the settling wait, and no driver error ends the window.
TEST_F(Measure, AWindowsFirstReadingBeforeTheCircuitSettledIsTakenAgain) {
    uint32_t vi = Open();
    d6483->meas.blocks[MEAS_KIND_R].range = 0.0;
    ASSERT_EQ(SetupMeasMode(1), 0);
    ASSERT_EQ(SetMeterStatus(vq6483_conn_2p(vi, 1, X2_9, 31)), 0);  // X2:9 - X3:12: the 20 MOhm leak
    ASSERT_EQ(SetMeterStatus(vq6483_do_connect(vi)), 0);
    d6483->meas.timeWindowOn = 1;
    d6483->meas.timeWindow = 0.2;
    d6483->meas.currentSourceOn = 1;
    d6483->meas.currentOnTime = Timer();
    Counters(vi, 1);
    double v = 0.0;
    EXPECT_EQ(MeasureInCurrentMode(-1, 1e9, &v), 0);
    EXPECT_GE(LastMeterStatus.load(), 0);
    EXPECT_NEAR(v, 20e6, 0.2e6);
    EXPECT_GE(Counters(vi)[SIM_MEASUREMENTS], 2u);
    d6483->meas.timeWindowOn = 0;
    d6483->meas.currentSourceOn = 0;
}

// The reading taken anew fails to start: the window ends with that error.
TEST_F(Measure, AWindowsReadingRefusedAfterTheSettlingEndsWithTheError) {
    setenv("VQ6483_FAIL", "vq6483_measure_start:2:0xBFFC0805", 1);
    uint32_t vi = Open();
    unsetenv("VQ6483_FAIL");
    d6483->meas.blocks[MEAS_KIND_R].range = 0.0;
    ASSERT_EQ(SetupMeasMode(1), 0);
    ASSERT_EQ(SetMeterStatus(vq6483_conn_2p(vi, 1, X2_9, 31)), 0);
    ASSERT_EQ(SetMeterStatus(vq6483_do_connect(vi)), 0);
    d6483->meas.timeWindowOn = 1;
    d6483->meas.timeWindow = 0.2;
    d6483->meas.currentSourceOn = 1;
    d6483->meas.currentOnTime = Timer();
    double v = 0.0;
    EXPECT_LT(MeasureInCurrentMode(-1, 1e9, &v), 0);
    EXPECT_EQ(LastMeterStatus.load(), static_cast<int32_t>(0xBFFC0805));
    d6483->meas.timeWindowOn = 0;
    d6483->meas.currentSourceOn = 0;
}

}  // namespace
