// The high-voltage guard: whichever way a run leaves while the test voltage
// is on, the stand-in afterwards shows the source switched off and the
// station restored (warning, lamp, attribute 21, meter mode, bus mode).
#include <functional>
#include <stdexcept>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/dynlib.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "hardware/vq6483vxi_32.h"

namespace {

class HighVoltTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        OpenHarness(WriteTempFile("hv.net", "CONNECTOR X1 0 4\nWIRE X1:1 X1:2 0.1\nLEAK X1:3 GND 50M\n"),
                    "P1C1 = X1:1-4\n", 16);
        WithoutHardware = 0;  // as the run start sets it from the main window
        StartMeasWorker();
        d6483->meas.blocks[MEAS_KIND_RIZ].voltage = 100.0;
        // The door input in use, as a station with interlocks has it.
        d6483->useXcomm = 1;
        d6483->xcommDoorEna = 1;
        d6483->xcommDoorPolar = 1;
        ConfigureInterlocks();
    }
    void TearDown() override {
        WithoutHardware = 1;
        MeasStepsTest::TearDown();
    }
    int32_t Attr21() {
        int32_t v = -1;
        vq6483_attr32_q(Session(), 0, 21, &v);
        return v;
    }
    int32_t MeterMode() {
        int32_t m = -1;
        vq6483_get_meas_mode(Session(), &m);
        return m;
    }
};

TEST_F(HighVoltTest, EveryWayOutLeavesTheVoltageOff) {
    struct Way {
        const char* name;
        std::function<void(HighVoltGuard&)> leave;
    } const ways[] = {
        {"normal end", [](HighVoltGuard& g) { g.Release(); }},
        {"early return", [](HighVoltGuard&) {}},
        {"exception", [](HighVoltGuard&) { throw std::runtime_error("own fault"); }},
        {"door opened", [this](HighVoltGuard&) {
             ASSERT_EQ(SimFault(Session(), "DOOR 1"), 0);
             EXPECT_NE(ReadInterlocks(), 0);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ResetCounters();
        const int32_t offsBefore = HighVoltOffCount;
        try {
            HighVoltGuard guard(HighVoltGuard::HV_ORDER_STRENGTH);
            EXPECT_EQ(ActiveHighVoltGuard, &guard);
            ASSERT_GE(guard.SetMode(2), 0);
            guard.LampOn();
            guard.Attr21On();
            guard.Warning(0);
            d6483->busMode = 2;
            ASSERT_EQ(HighVoltSourceOn(), 0);
            // The voltage is really on before the way out.
            ASSERT_EQ(Counter(VQ6483SIM_HV_ON), 1);
            ASSERT_GE(Counter(VQ6483SIM_HV_ONS), 1);
            EXPECT_EQ(HvLampState, 1);
            EXPECT_EQ(Attr21(), 1);
            way.leave(guard);
        } catch (const std::exception&) {
        }
        EXPECT_EQ(Counter(VQ6483SIM_HV_ON), 0);
        EXPECT_GE(Counter(VQ6483SIM_HV_OFFS), 1);
        EXPECT_EQ(HighVoltOffCount, offsBefore + 1);  // released once, not twice
        EXPECT_EQ(d6483->meas.hvOn, 0);
        EXPECT_EQ(HighVoltWarning.load(), 0);
        EXPECT_EQ(HvLampState, 0);
        EXPECT_EQ(Attr21(), 0);
        EXPECT_EQ(MeterMode(), 0);
        EXPECT_EQ(d6483->busMode, 1);
        EXPECT_EQ(ActiveHighVoltGuard, nullptr);
        SimFault(Session(), "DOOR 0");
        SetMeterStatus(0);
        StopRequested = 0;
    }
}

TEST_F(HighVoltTest, ReleaseKeepsTheRunsErrorStatus) {
    // The run reports the status of its own last call after the release.
    HighVoltGuard guard(HighVoltGuard::HV_ORDER_INSULATION);
    ASSERT_GE(guard.SetMode(2), 0);
    guard.LampOn();
    ASSERT_EQ(HighVoltSourceOn(), 0);
    LastMeterStatus = MEAS_ERR_LINK_METER;
    guard.Release();
    EXPECT_EQ(LastMeterStatus.load(), MEAS_ERR_LINK_METER);
    EXPECT_EQ(Counter(VQ6483SIM_HV_ON), 0);
    EXPECT_EQ(HvLampState, 0);
    LastMeterStatus = 0;
}

}  // namespace
