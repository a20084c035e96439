// Measurement defaults and limits, and the configuration block's per-point
// arrays.
#include "hw_test_util.h"
#include "measure/Measure.h"

namespace {

// Checks how measurement settings get their values and limits. LoadMeasDefaults fills MeasDefaults
// from built-in values for the hardware type and from configuration keys; ResetMeasSettings copies
// these into the unit's live blocks, which ApplyHwMeasRanges and ClampMeasSettings then work with.
// The tests follow that order, changing HwType or a live field between the steps. The last test
// covers the arrays allocated per switching point.
class MeasDefaultsTest : public HwTest {
protected:
    const MeasModeSettings& Def(int kind) { return MeasDefaults[kind]; }
    const MeasModeSettings& Live(int kind) { return d6483->meas.blocks[kind]; }
};

TEST_F(MeasDefaultsTest, KeysOfTheFileOverTheBuiltInValues) {
    ASSERT_EQ(Load(DataPath("full.cfg").c_str()), 0);
    EXPECT_EQ(HwType, 0);  // the defaults of types 4/8/9 were used and HwType given back
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_R).aperture, 0.02);    // R_APER = 20 (ms)
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_RIZ).aperture, 0.5);   // RIZ_APER = 0.5
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_C).aperture, 1.0001);  // not above 1.0001: as written
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_PNP).current, 5.0);    // PNP_I = 5: a current, not a time
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_RIZ).riz.riseTime, 2.0);  // RIZ_RISE after RIZ_RIZE
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_PRIZ).priz.fallAddTime, 0.3);
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_R).r.minI, 0.001);
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_R).r.maxI, 1.0);
    // PRIZ_I_ENA = 0 clears MAX_PRIZ_XIDC.
    EXPECT_EQ(Def(MEAS_KIND_PRIZ).priz.currentLimitOn, 0);
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_PRIZ).priz.maxXIdc, 0.0);
    EXPECT_DOUBLE_EQ(MaxRRange, 1e6);
    // Built-in values of types 4/8/9.
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_R).fullScale, 1e8);
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_RIZ).fullScale, 2e10);
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_C).fullScale, 0.1);
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_UDC).range, -1.0);
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_LCR).aperture, 0.2);
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_PRIZ).priz.currentLimit, 0.025);
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_UAC).delay, -1.0);
    EXPECT_DOUBLE_EQ(TestRelayR, 1.0);

    // The live blocks are reset from the defaults; the copy kept as loaded.
    EXPECT_EQ(std::memcmp(d6483->meas.blocks, MeasDefaults, sizeof MeasDefaults), 0);
    EXPECT_DOUBLE_EQ(d6483->meas.settleTimeLimit, 1.0);
    ASSERT_NE(d6483->measDefault, nullptr);
    EXPECT_EQ(std::memcmp(d6483->measDefault, &d6483->meas, sizeof(MeasSettingsImage)), 0);
    EXPECT_EQ(d6483->busMode, 1);
    EXPECT_EQ(MeasWorkerStarted, 1);
}

TEST_F(MeasDefaultsTest, HardwareTypesAndRanges) {
    ASSERT_EQ(Load(DataPath("full.cfg").c_str()), 0);
    // The type is changed by hand and the defaults are computed again, with the same configuration
    // still loaded.
    HwType = 5;
    LoadMeasDefaults();
    EXPECT_EQ(HwType, 5);
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_R).fullScale, 150.0);
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_R).autoLimit, 150.0);
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_LCR).aperture, 0.025);
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_PRIZ).priz.currentLimit, 0.0);
    HwType = 1;
    HwRevision = 3;
    LoadMeasDefaults();
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_R).autoLimit, 1e7);
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_C).fullScale, 1e-4);
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_UAC).range, 650.0);
    // Brings the type 1 defaults into the live blocks, which LoadMeasDefaults alone is not shown
    // to do.
    ResetMeasSettings();

    // MAX_R_RANGE = 1e6 becomes the live R range top, not the default's.
    d6483->meas.baseOnR = 1;
    ApplyHwMeasRanges();
    EXPECT_DOUBLE_EQ(Live(MEAS_KIND_R).fullScale, 1e6);
    EXPECT_DOUBLE_EQ(Def(MEAS_KIND_R).fullScale, 1e8);
    EXPECT_DOUBLE_EQ(Live(MEAS_KIND_RIZ).fullScale, 5e9);
    ResetMeasSettings();
    EXPECT_EQ(d6483->meas.baseOnR, 0);
    EXPECT_DOUBLE_EQ(Live(MEAS_KIND_R).fullScale, 1e8);
}

TEST_F(MeasDefaultsTest, ClampIntoTheResistanceLimits) {
    // The file sets the voltage limits 2 and 20; the current limits 0.0001 and 1 come from the
    // built-in values.
    CfgFile f("[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = M\nNODRIVER = 1\nP1 = U 1:1\nP1ID = a\n"
              "[COMMON]\nMIN_R_UDC = 2\nMAX_R_UDC = 20\n");
    ASSERT_EQ(Load(f.path()), 0);
    struct Case {
        double u, i;
        // Bits of the result: 1 for a raised current, 2 for a lowered one, 4 for a raised voltage,
        // 8 for a lowered one. For 50 V and 3 A both are lowered, to 20 and 1, giving 0x8 | 0x2.
        int mask;
        double u2, i2;
    } const cases[] = {
        {5.0, 0.01, 0, 5.0, 0.01},
        {5.0, 2.0, 0x2, 5.0, 1.0},
        {5.0, 0.00001, 0x1, 5.0, 0.0001},
        {1.0, 0.01, 0x4, 2.0, 0.01},
        {50.0, 3.0, 0x8 | 0x2, 20.0, 1.0},
    };
    for (const Case& c : cases) {
        MeasModeSettings b = {};
        b.voltage = c.u;
        b.current = c.i;
        EXPECT_EQ(ClampMeasSettings(&b), c.mask) << c.u << " " << c.i;
        EXPECT_DOUBLE_EQ(b.voltage, c.u2);
        EXPECT_DOUBLE_EQ(b.current, c.i2);
    }
    // A minimum above the maximum: raised, then lowered.
    d6483->meas.blocks[MEAS_KIND_R].r.minI = 2.0;
    MeasModeSettings b = {};
    b.voltage = 5.0;
    b.current = 0.5;
    EXPECT_EQ(ClampMeasSettings(&b), 0x3);
    EXPECT_DOUBLE_EQ(b.current, 1.0);
}

TEST_F(MeasDefaultsTest, PerPointArraysAndRelayCapacity) {
    // The relay limit of 1 is too small to be used, so the capacity becomes the number of
    // channels, 33.
    CfgFile f("[COMMON]\nMAX_BOX_RELAYS = 1\n[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = M\nNODRIVER = 1\n"
              "P1 = U 1:1\nP1ID = a\nP1NCHANS = 33\nP1C1 = X:1-33\n");
    ASSERT_EQ(Load(f.path()), 0);
    EXPECT_EQ(d6483->relayCapacity, 33);  // MAX_BOX_RELAYS below 2
    ASSERT_NE(d6483->pointChain, nullptr);
    // Every point starts outside any chain.
    for (int i = 0; i < 33; ++i) EXPECT_EQ(d6483->pointChain[i], NO_CHAIN);
    ASSERT_NE(d6483->chains, nullptr);
    ASSERT_NE(d6483->chains2, nullptr);
    ASSERT_NE(d6483->pointFlags, nullptr);
}

}  // namespace
