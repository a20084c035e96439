// The binding driving the stand-in on the sample harness: a wire, two
// separate wires and a short, measured pair by pair as the measurement
// steps measure them, and the relay work that costs.
#include "bind_test_util.h"
#include "test_paths.h"
#include "hardware/vq6483vxi_32.h"

namespace {

// The points of the sample harness's connectors (samples/harness.net).
constexpr int32_t X1_1 = 0, X1_3 = 2, X1_9 = 8, X1_10 = 9, X2_1 = 10, X2_5 = 14;

class HarnessTest : public MainUnitTest {
protected:
    // One pair as a continuity step measures it: stage, apply, read, and
    // stage the disconnection for the next pair's connection to apply.
    double MeasurePair(uint32_t vi, int32_t a, int32_t b) {
        EXPECT_EQ(SetMeterStatus(vq6483_conn_2p(vi, d6483->busMode ? d6483->busMode : 1, a, b)), 0);
        EXPECT_EQ(SetMeterStatus(vq6483_do_connect(vi)), 0);
        double value = -1.0;
        EXPECT_EQ(SetMeterStatus(vq6483_measure_autorange(vi, 0, &value, nullptr)), 0);
        EXPECT_EQ(vq6483_conn_off_all(vi), 0);
        return value;
    }
};

TEST_F(HarnessTest, WireOpenAndShortOnTheSampleHarness) {
    setenv("VQ6483_NETLIST", Utf8Path(QRX_SAMPLES_DIR, "/harness.net").c_str(), 1);
    LoadMain();
    uint32_t vi = OpenUnit();
    ASSERT_NE(vi, 0u);
    ASSERT_EQ(SetMeterStatus(vq6483_set_meas_mode(vi, 5)), 0);  // resistance
    Counters(vi, 1);

    EXPECT_NEAR(MeasurePair(vi, X1_1, X2_1), 0.05, 1e-6);  // one wire
    EXPECT_EQ(Bus1PointCount, 0);
    EXPECT_GT(StagedSwitchTime, 0.001);  // the disconnection waits for the next pair
    EXPECT_EQ(MeasurePair(vi, X1_3, X2_5), 9.9e37);        // two separate wires: over-range
    EXPECT_NEAR(MeasurePair(vi, X1_9, X1_10), 0.3, 1e-6);  // the short
    EXPECT_EQ(vq6483_do_connect(vi), 0);
    EXPECT_EQ(StagedSwitchTime, 0.0);

    int32_t count = -1;
    std::vector<uint32_t> routes(400);
    EXPECT_EQ(vq6483_route_q(vi, &count, routes.data()), 0);
    EXPECT_EQ(count, 0);

    // Each later pair's connection applied the disconnection with it: two
    // closings for the first pair, two openings and two closings for each
    // of the others, two openings at the end.
    std::vector<uint64_t> c = Counters(vi);
    EXPECT_EQ(c[SIM_CONNECTS], 4u);
    EXPECT_EQ(c[SIM_MEASUREMENTS], 3u);
    EXPECT_EQ(c[SIM_RELAY_CLOSES], 6u);
    EXPECT_EQ(c[SIM_RELAY_OPENS], 6u);
    EXPECT_EQ(c[SIM_RELAY_OPS], 12u);
    EXPECT_EQ(LastMeterStatus, 0);
}

}  // namespace
