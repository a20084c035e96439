// Measurements between contact groups on the sample harness: a wire, an
// open pair and a short with one relay application each, the fixture
// capacitance of a pair, the PN junction both ways, the messages that
// refuse a measurement, and the dry twin of the editors.
#include "meas_test_util.h"
#include "hardware/vq6483vxi_32.h"

namespace {

using namespace harness;

class Groups : public MeasTest {
protected:
    // Puts each point into a group of one contact and returns the engine's status unchanged. The
    // group arrays are local, but the contacts belong to the fixture's list, so their pointers
    // outlive the call. The flag the engine gets through its second-to-last argument is dropped.
    int32_t Between(MeasModeIndex mode, int32_t a, int32_t b, double* v, double* v2 = nullptr, char* text = nullptr) {
        ContactRecord* g1[1] = {Contact(a)};
        ContactRecord* g2[1] = {Contact(b)};
        int two = -1;
        return MeasureBetweenGroups(mode, 0.0, 1, g1, 1, g2, "A", "B", v, v2, &two, text);
    }
};

TEST_F(Groups, WireOpenAndShortWithOneConnectionEach) {
    uint32_t vi = Open();
    d6483->meas.blocks[MEAS_KIND_R].range = 0.0;
    ASSERT_EQ(SetupMeasMode(1), 0);
    // Clears the totals after the mode setup, so that only the connections and measurements of the
    // cases below are counted.
    Counters(vi, 1);
    struct Case {
        int32_t a, b;
        double expected;
        const char* what;
    };
    const Case cases[] = {
        {X1_1, X2_1, 0.05, "one wire of 0.05 Ohm"},
        {X1_3, X2_5, OverRangeValue, "two separate wires"},
        {X1_9, X1_10, 0.3, "the 0.3 Ohm short"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double v = -1.0;
        char text[64] = "";
        EXPECT_EQ(Between(1, c.a, c.b, &v, nullptr, text), 0);
        // The over-range value is a fixed marker and must come back exactly; a real resistance is
        // compared with a tolerance.
        if (c.expected == OverRangeValue) EXPECT_EQ(v, OverRangeValue);
        else EXPECT_NEAR(v, c.expected, 1e-6);
        EXPECT_STREQ(text, FormatOhms(v));
        ++n;
        // The disconnection is staged for the next connection to apply.
        EXPECT_GT(StagedSwitchTime.load(), 0.001);
        // Read without clearing, so the totals run on across the cases: after the third case both
        // must be 3. An extra relay application or a repeated measurement in any case breaks the
        // equality.
        std::vector<uint64_t> k = Counters(vi);
        EXPECT_EQ(k[SIM_CONNECTS], static_cast<uint64_t>(n));
        EXPECT_EQ(k[SIM_MEASUREMENTS], static_cast<uint64_t>(n));
    }
}

TEST_F(Groups, FixtureCapacitanceOfTheMeasuredPair) {
    uint32_t vi = Open();
    FixtureCapEntry table[2] = {{5, 6, 1e-12}, {X4_8, X4_7, 3e-12}};  // stored the other way round
    d6483->fixtureCaps = table;
    d6483->fixtureCapCount = 2;
    // The table holds the pair as 39, 38 and the lookup asks for 38, 39, so the order within a
    // pair must not matter. Point 5 is in the table, but paired with 6, so together with 38 it
    // gives 0.
    EXPECT_EQ(LookupFixtureCap(X4_7, X4_8), 3e-12);
    EXPECT_EQ(LookupFixtureCap(X4_7, 5), 0.0);
    d6483->meas.blocks[MEAS_KIND_C].range = -1;
    ASSERT_EQ(SetupMeasMode(8), 0);
    double raw = 0.0;
    // The same pair is first read through the driver directly, in the order pair, connect,
    // measure. This gives the reading before the engine's corrections, as the base for the
    // comparison below.
    ASSERT_EQ(SetMeterStatus(vq6483_conn_2p(vi, 1, X4_7, X4_8)), 0);
    ASSERT_EQ(SetMeterStatus(vq6483_do_connect(vi)), 0);
    ASSERT_EQ(SetMeterStatus(vq6483_measure(vi, &raw, nullptr)), 0);
    double v = 0.0;
    EXPECT_EQ(Between(8, X4_7, X4_8, &v), 0);
    // The tolerance of 1e-15 is far below the 3e-12 of the table entry, so a correction left out
    // or applied twice shows here. The next check, with 1e-10, could not notice it and only
    // confirms the size of the capacitor.
    EXPECT_NEAR(v, raw - d6483->ParasiticCap - 3e-12, 1e-15);  // the 100 nF capacitor less the fixture
    EXPECT_NEAR(v, 100e-9, 1e-10);
    // The table is a local array, so the unit must let go of it before the test returns.
    d6483->fixtureCaps = nullptr;
    d6483->fixtureCapCount = 0;
}

TEST_F(Groups, JunctionBothWaysAndTheWindowSettingKept) {
    Open();
    MeasModeSettings& pnp = d6483->meas.blocks[MEAS_KIND_PNP];
    pnp.current = 0.005;
    pnp.voltage = 5.0;
    ASSERT_EQ(SetupMeasMode(9), 0);
    ASSERT_EQ(pnp.pnp.sourceMode, 1);
    // Switched on beforehand, so that the check after the measurement can tell a restored setting
    // from one left off.
    d6483->meas.timeWindowOn = 1;
    d6483->meas.timeWindow = 0.05;
    double v = 0.0, v2 = 0.0;
    char text[64];
    EXPECT_EQ(Between(9, X4_5, X4_6, &v, &v2, text), 0);
    // Forward the junction conducts; reversed it blocks (the source's limit).
    EXPECT_GT(v, 0.5);
    EXPECT_LT(v, 1.0);
    // The reversed reading is the limit itself, 1.0001 * 5.0 = 5.0005, and not the over-range
    // marker.
    EXPECT_NEAR(v2, 1.0001 * 5.0, 1e-9);
    EXPECT_EQ(d6483->meas.timeWindowOn, 1);  // the reverse pass puts the window back
    d6483->meas.timeWindowOn = 0;
}

TEST_F(Groups, MessagesThatRefuseAMeasurement) {
    LoadMain();
    WithoutHardware = 1;
    InstrRecord other{};
    std::snprintf(other.name, sizeof other.name, "other");
    ContactRecord foreign{};
    std::snprintf(foreign.name, sizeof foreign.name, "X9:1");
    // The contact's first slot names another instrument, which is what makes the engine refuse it.
    foreign.instr[0] = &other;
    ContactRecord* g1[2] = {Contact(1), Contact(2)};
    ContactRecord* g2[1] = {&foreign};
    double v = 0.0;
    EXPECT_EQ(MeasureBetweenGroups(1, 0, 1, g1, 1, g2, "a", "b", &v, nullptr, nullptr, nullptr), -1);
    char expected[256];
    std::snprintf(expected, sizeof expected, "Контакт X9:1 не подключен к коммутатору %s", instr6483->name);
    EXPECT_STREQ(StatusText, expected);
    // Two contacts in the first group do not make up for an empty second one: two groups are
    // required.
    EXPECT_EQ(MeasureBetweenGroups(1, 0, 2, g1, 0, nullptr, "a", "b", &v, nullptr, nullptr, nullptr), -1);
    std::snprintf(expected, sizeof expected, "При измерении через коммутатор %s должны быть описаны 2 группы контактов!",
                  instr6483->name);
    EXPECT_STREQ(StatusText, expected);
    EXPECT_EQ(CheckMeasureBetweenGroups(1, 0, 1, g1, 1, g2, "a", "b", &v), -1);
    struct Case {
        MeasModeIndex mode;
        double value;
    };
    // In dry run the answer depends on the mode alone here, as the contacts stay the same. The
    // value is zeroed before each call, so a result left from the previous mode cannot pass.
    for (Case c : {Case{6, 5e-05}, Case{2, 1e7}, Case{1, 0.5}}) {
        v = 0.0;
        EXPECT_EQ(CheckMeasureBetweenGroups(c.mode, 0, 1, g1, 1, g1 + 1, "a", "b", &v), 0);
        EXPECT_EQ(v, c.value);
    }
}

TEST_F(Groups, TheAdcModulesOwnChannelDecidesWhetherItIsBusy) {
    LoadMain();
    WithoutHardware = 1;
    ChannelRecord adcChans[8] = {}, mbChans[8] = {};
    InstrRecord adc{}, mb{};
    adc.flags = INSTR_DOREK_B;
    adc.chanCount = 8;
    adc.chans = adcChans;
    mb.flags = INSTR_MBASED;
    mb.chanCount = 8;
    mb.chans = mbChans;
    ContactRecord c{};
    std::snprintf(c.name, sizeof c.name, "ADC:3");
    // The contact sits on two instruments under different numbers: channel 2 of the ADC module and
    // channel 5 of the other. The busy check has to pair each instrument with its own channel
    // number.
    c.instr[0] = &adc;
    c.chan[0] = 2;
    c.instr[1] = &mb;
    c.chan[1] = 5;
    adcChans[2].busy = 1;  // the module's channel of this contact is in use
    ContactRecord* g[1] = {&c};
    Dorek8InstrCount = 1;
    double v = -1.0;
    char text[64] = "";
    EXPECT_EQ(MeasureBetweenGroups(0, 0, 1, g, 0, nullptr, "a", "b", &v, nullptr, nullptr, text), -1);
    EXPECT_STREQ(StatusText, "Канал ADC:3 занят!");
    EXPECT_EQ(CheckMeasureBetweenGroups(0, 0, 1, g, 0, nullptr, "a", "b", &v), -1);
    adcChans[2].busy = 0;
    mbChans[2].busy = 1;  // another instrument's channel of that number does not matter
    EXPECT_EQ(MeasureBetweenGroups(0, 0, 1, g, 0, nullptr, "a", "b", &v, nullptr, nullptr, text), 0);
    EXPECT_EQ(v, 0.0);
    EXPECT_STREQ(text, FormatVolts(0.0));
    // The single group that was just accepted in mode 0 is refused in mode 1.
    EXPECT_EQ(MeasureBetweenGroups(1, 0, 1, g, 0, nullptr, "a", "b", &v, nullptr, nullptr, text), -1);
    EXPECT_STREQ(StatusText, "Несовместимый режим измерения!");
    Dorek8InstrCount = 0;
}

TEST_F(Groups, AMeterErrorIsReportedWithBothGroups) {
    // Set before Open, which loads the driver, so that the failure is already in place when the
    // measurement runs.
    setenv("VQ6483_FAIL", "vq6483_measure:0:0xBFFC0804", 1);
    Open();
    d6483->meas.blocks[MEAS_KIND_R].range = 1.0;  // no warm-up needed to show it
    SetupMeasMode(1);
    // Cleared after the setup, so that the stop request and the error text checked below can come
    // only from the measurement.
    LastMeterStatus = 0;
    ExecErrorText.Clear();
    StopRequested = 0;
    double v = 0.0;
    EXPECT_EQ(Between(1, X1_1, X2_1, &v), -1);
    // A meter error does more than return -1: it also raises the stop request, which ends a
    // running search.
    EXPECT_EQ(StopRequested.load(), 1);
    EXPECT_FALSE(ExecErrorText.Pending());
    // ResetEngine does not clear these two, and both are process-wide; a stop request left set
    // would reach the tests that follow.
    LastMeterStatus = 0;
    StopRequested = 0;
}

}  // namespace
