// The insulation reading with its settling fit: the number of samples the
// settling test needs, and the fit of the settling curve.
#include "meas_test_util.h"
#include "platform/fit/lmcurve.h"

namespace {

class Riz : public MeasTest {};

TEST_F(Riz, SamplesNeededBeforeTheSettlingTest) {
    LoadMain();
    MeasModeSettings& cur = d6483->meas.current;
    cur.voltage = 500;
    cur.aperture = 0.02;
    // trunc(6 x sqrt(3e9 x 1e-6 / 1500) + 3.5) = trunc(6 x 1.414 + 3.5) = 11.
    EXPECT_EQ(RizMinSamples(3e9), 11);
    EXPECT_EQ(RizMinSamples(1e12), 20);  // at most 20
    cur.aperture = 0.005;
    EXPECT_EQ(RizMinSamples(3e9), 33);  // short apertures take three times as many
    cur.aperture = 0.1;
    EXPECT_EQ(RizMinSamples(0.0), 3);
    // Without a test voltage: the most samples, not a division by zero.
    cur.voltage = 0.0;
    cur.aperture = 0.02;
    EXPECT_EQ(RizMinSamples(3e9), 20);
}

TEST(RizFit, SettlingCurveFittedByLmcurve) {
    // R(t) = 2e9 - 1e9 / (t + 0.5), sampled as MeasRIZ samples it.
    const double p0[3] = {2e9, 1e9, 0.5};
    std::vector<double> t, y;
    for (int i = 0; i < 30; ++i) {
        t.push_back(0.25 + 0.05 * i);
        y.push_back(RizSettleModel(t.back(), p0));
    }
    double p[3] = {y.back(), y.back() / 2, 1.0};
    lm_control_struct control = {1e-14, 1e-14, 1e-14, 1e-14, 100.0, 128, 0, 0};
    lm_status_struct status{};
    lmcurve(3, p, static_cast<int>(t.size()), t.data(), y.data(), RizSettleModel, &control, &status);
    EXPECT_GE(status.outcome, 1);
    EXPECT_LE(status.outcome, 3);
    EXPECT_LE(status.nfev, 128 * 4);
    EXPECT_NEAR(p[0], 2e9, 2e9 * 1e-6);
    EXPECT_NEAR(p[1], 1e9, 1e9 * 1e-5);
    EXPECT_NEAR(p[2], 0.5, 1e-5);
    // Fewer points than parameters: improper input, nothing fitted.
    double q[3] = {1, 2, 3};
    lmcurve(3, q, 2, t.data(), y.data(), RizSettleModel, &control, &status);
    EXPECT_EQ(status.outcome, 11);
    EXPECT_EQ(q[0], 1.0);
}

}  // namespace
