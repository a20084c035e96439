// The meter set-up by mode: what the stand-in reads back afterwards, the
// sources off before a mode change, the skip of an unchanged mode, the
// refused currents and the copies of the settings image.
#include "meas_test_util.h"
#include "hardware/vq6483vxi_32.h"

namespace {

class Setup : public MeasTest {};

// One floating-point attribute to read back: code and attr are handed to Attr64 as a pair. In the
// cases below, code equals the driver mode that the set-up selects.
struct AttrF {
    int32_t code, attr;
    double value;
};
// The integer counterpart, read through Attr32. Code 0 with attr 1 follows fourWire: 1 in the R
// case, 0 in the PNPI case.
struct AttrI {
    int32_t code, attr, value;
};
// One mode with its inputs and expected results. configure is a plain function pointer, so the
// lambdas in the table cannot capture anything and act through the image passed to them.
struct SetupCase {
    const char* name;
    MeasModeIndex index;
    void (*configure)(MeasSettingsImage&);
    int32_t driverMode;
    std::vector<AttrF> doubles;
    std::vector<AttrI> words;
};

TEST_F(Setup, AttributesByModeAsTheStandInReadsThemBack) {
    // The cases share one session and one settings image, so their order matters. R leaves
    // fourWire at 1, and RIZ, which does not touch it, must still read back 0 for attribute {0,
    // 1}.
    const std::vector<SetupCase> cases = {
        {"R", 1,
         [](MeasSettingsImage& m) {
             MeasModeSettings& b = m.blocks[MEAS_KIND_R];
             b.range = 0.0;
             b.aperture = 0.02;
             b.autoLimit = 1e7;
             b.r.sourceMode = 0;
             m.fourWire = 1;
         },
         5, {{5, 1, 0.0}, {5, 2, 0.02}, {5, 9, 1e7}}, {{5, 16, 0}, {0, 1, 1}}},
        {"RIZ", 2,
         [](MeasSettingsImage& m) {
             MeasModeSettings& b = m.blocks[MEAS_KIND_RIZ];
             b.voltage = 500;
             b.aperture = 0.04;
             b.riz.riseTime = 0.2;
             b.riz.fallAddTime = 0.1;
             b.riz.connectIxGnd = 1;
             b.riz.viaResistanceMode = 0;
         },
         9, {{9, 5, 500}, {9, 7, 0.2}, {9, 20, 0.1}, {9, 1, 0.0}, {9, 2, 0.04}}, {{9, 19, 1}, {0, 1, 0}}},
        {"PRIZ", 3,
         [](MeasSettingsImage& m) {
             MeasModeSettings& b = m.blocks[MEAS_KIND_PRIZ];
             b.voltage = 1000;
             b.priz.holdTime = 2.0;
             b.priz.riseTime = 0.5;
             b.priz.fallAddTime = 0.1;
             b.priz.ac = 0;
             b.priz.currentLimitOn = 1;
             // The limit and maxIdc differ on purpose. With the limit switched on, attributes 21
             // and 1 must both read 0.005, not the 0.01 of maxIdc.
             b.priz.currentLimit = 0.005;
             b.priz.maxIdc = 0.01;
             b.priz.connectIxGnd = 0;
         },
         10, {{10, 21, 0.005}, {10, 1, 0.005}, {10, 5, 1000}, {10, 2, 2.0}, {10, 7, 0.5}, {10, 20, 0.1}},
         {{10, 6, 0}, {10, 10, 0}, {10, 19, 0}}},
        {"C", 8,
         [](MeasSettingsImage& m) {
             MeasModeSettings& b = m.blocks[MEAS_KIND_C];
             // fullScale and autoLimit differ so that the source of attribute 9 is visible: it
             // must read 1e-6, the full scale, and not 1e-4.
             b.fullScale = 1e-6;
             b.autoLimit = 1e-4;
             // A negative range must reach the meter as 0.0, the value expected for attribute 1.
             b.range = -1.0;
             b.aperture = 0.1;
         },
         7, {{7, 9, 1e-6}, {7, 1, 0.0}, {7, 2, 0.1}}, {{0, 1, 0}}},
        {"PNPI", 10,
         [](MeasSettingsImage& m) {
             MeasModeSettings& b = m.blocks[MEAS_KIND_PNP];
             b.pnp.sourceMode = 0;  // the meter type brings its own source
             // With its own source, PNPI is set up in driver mode 5, although row 10 of the mode
             // table carries code 8. The current then goes to attribute 17 and the voltage to
             // attribute 18.
             b.current = 0.005;
             b.voltage = 5.0;
             b.aperture = 0.05;
             m.fourWire = 0;
         },
         5, {{5, 17, 0.005}, {5, 18, 5.0}, {5, 2, 0.05}}, {{5, 16, 1}, {0, 1, 0}}},
    };
    uint32_t vi = Open();
    ASSERT_NE(vi, 0u);
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings must be in the block before the set-up call, which reads them from there
        // and makes them the current ones.
        c.configure(d6483->meas);
        ASSERT_EQ(SetupMeasMode(c.index), 0) << std::hex << LastMeterStatus.load();
        EXPECT_EQ(DriverMode(vi), c.driverMode);
        EXPECT_EQ(d6483->meas.current.mode, c.index);
        // The mode number is expected in the block as well as in the current settings, which
        // matters where two modes share a block.
        EXPECT_EQ(GetModeSettings(c.index)->mode, c.index);
        for (const AttrF& a : c.doubles) EXPECT_DOUBLE_EQ(Attr64(vi, a.code, a.attr), a.value) << a.attr;
        for (const AttrI& a : c.words) EXPECT_EQ(Attr32(vi, a.code, a.attr), a.value) << a.attr;
        // Setting up a mode must not by itself switch on the high voltage or the current source.
        EXPECT_EQ(d6483->meas.hvOn, 0);
        EXPECT_EQ(d6483->meas.currentSourceOn, 0);
    }
    // The insulation limit by the test voltage: trunc(500 / 25 + 0.5) + 1 = 21, at most 20.
    EXPECT_EQ(d6483->meas.blocks[MEAS_KIND_RIZ].fullScale, 20e9);
    EXPECT_EQ(d6483->busMode, 1);  // C and PN junctions measure forward
    // The PNPI case wrote 0 here, so the 1 shows that the set-up corrected the block itself and
    // not just what it sent to the meter.
    EXPECT_EQ(d6483->meas.blocks[MEAS_KIND_PNP].pnp.sourceMode, 1);
}

TEST_F(Setup, SourcesAreOffBeforeTheModeChanges) {
    uint32_t vi = Open();
    MeasModeSettings& riz = d6483->meas.blocks[MEAS_KIND_RIZ];
    riz.voltage = 100;
    riz.riz.viaResistanceMode = 0;
    ASSERT_EQ(SetupMeasMode(2), 0);
    ASSERT_EQ(VoltSourceOn(), 0);
    // Proves that the source was really on; without this, the 0 expected after the mode change
    // would say nothing.
    EXPECT_EQ(d6483->meas.hvOn, 1);
    ASSERT_EQ(SetupMeasMode(8), 0);
    EXPECT_EQ(d6483->meas.hvOn, 0);
    // The source is switched on by a direct driver call, and the flag in the settings has to
    // follow it all the same.
    ASSERT_EQ(vq6483_OnCurr(vi), 0);
    EXPECT_EQ(d6483->meas.currentSourceOn, 1);
    d6483->meas.blocks[MEAS_KIND_C].aperture += 0.01;  // a change, so the mode is set again
    ASSERT_EQ(SetupMeasMode(8), 0);
    EXPECT_EQ(d6483->meas.currentSourceOn, 0);
}

TEST_F(Setup, AnUnchangedModeOnlyAsksTheMeter) {
    uint32_t vi = Open();
    ASSERT_EQ(SetupMeasMode(8), 0);
    // Starts the count afresh, so that the calls of the first, full set-up are not included.
    Counters(vi, 1);
    ASSERT_EQ(SetupMeasMode(8), 0);
    // The wire attribute and the mode query, nothing set.
    EXPECT_EQ(Counters(vi)[SIM_CALLS], 2u);
    // Changing one field of the block is enough for the next call to count as a change. The set-up
    // is then sent again, and the new range arrives at the meter.
    d6483->meas.blocks[MEAS_KIND_C].range = 1e-9;
    Counters(vi, 1);
    ASSERT_EQ(SetupMeasMode(8), 0);
    EXPECT_GT(Counters(vi)[SIM_CALLS], 4u);
    EXPECT_DOUBLE_EQ(Attr64(vi, 7, 1), 1e-9);
}

TEST_F(Setup, CurrentsOutsideTheMetersLimits) {
    uint32_t vi = Open();
    // r4x goes into the sourceMode of the block in use. current is what the user entered, in
    // amperes or, as the second case shows, in milliamperes.
    struct Case {
        int meterType;
        MeasModeIndex index;
        int r4x;
        double current;
        int32_t status;
        const char* text;
    };
    // On type 1, 0.02 is 20 mA and above the 10 mA limit, while 5.0 is taken as 5 mA and accepted.
    // On type 2, 0.001 is 1 mA and below the 5 mA minimum. The last three cases ask for a source
    // that the meter type does not have.
    const Case cases[] = {
        {1, 9, 0, 0.02, MEAS_ERR_CURRENT, "Ток для данного измерителя доложен быть от 1 до 10 мА"},
        {1, 9, 0, 5.0, 0, ""},  // milliamperes: 0.005 A
        {2, 10, 1, 0.001, MEAS_ERR_CURRENT, "Ток для данного измерителя не может быть меньше 5 мА"},
        {1, 10, 1, 0.005, MEAS_ERR_NO_SOURCE, nullptr},
        {1, 1, 1, 0.01, MEAS_ERR_NO_SOURCE, nullptr},
        {0, 9, 0, 0.005, MEAS_ERR_NO_SOURCE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "no source");
        HwType = c.meterType;
        // A refused case leaves its status, error text and stop request behind, so all three are
        // cleared before the next one; otherwise a later check could pass on old values.
        LastMeterStatus = 0;
        ExecErrorText.Clear();
        StopRequested = 0;
        MeasModeSettings* b = GetModeSettings(c.index);
        b->current = c.current;
        b->voltage = 5;
        // Index 1 keeps its source choice in the r part of the settings; the other indexes used
        // here, 9 and 10, keep it in the pnp part.
        if (c.index == 1) b->r.sourceMode = c.r4x;
        else b->pnp.sourceMode = c.r4x;
        EXPECT_EQ(SetupMeasMode(c.index), c.status);
        char text[EXEC_ERROR_TEXT_SIZE];
        ExecErrorText.Get(text, sizeof text);
        // A current outside the limits also leaves a text for the user and requests a stop. For a
        // missing source just the status is compared.
        if (c.status == MEAS_ERR_CURRENT) {
            EXPECT_STREQ(text, c.text);
            EXPECT_EQ(StopRequested.load(), 1);
        }
        if (c.status == 0) {
            // The accepted 5.0 is rewritten in the block as 0.005, and the meter receives the same
            // value, so settings and hardware agree on amperes.
            EXPECT_DOUBLE_EQ(b->current, 0.005);
            EXPECT_DOUBLE_EQ(Attr64(vi, 8, 1), 0.005);
            EXPECT_EQ(DriverMode(vi), 8);
        }
    }
    ExecErrorText.Clear();
    LastMeterStatus = 0;
    HwType = 4;
    // The explicit source: 10 V and 1 mA refused on type 1, accepted on type 4.
    HwType = 1;
    EXPECT_EQ(SetupModeR4X(10, 0.001), MEAS_ERR_CURRENT);
    // Clears what the refusal on type 1 left behind before the same request is made on type 4.
    ExecErrorText.Clear();
    LastMeterStatus = 0;
    HwType = 4;
    EXPECT_EQ(SetupModeR4X(10, 0.001), 0);
    EXPECT_EQ(DriverMode(vi), 5);
    EXPECT_EQ(Attr32(vi, 5, 16), 1);
    EXPECT_DOUBLE_EQ(Attr64(vi, 5, 18), 10.0);
}

TEST_F(Setup, WithoutASessionOnlyTheSettingsAreCopied) {
    LoadMain();
    instr6483->session = 0;  // copies only
    // A real meter type with WithoutHardware off, so that the missing session is what keeps the
    // set-up to copying.
    HwType = 1;
    WithoutHardware = 0;
    d6483->meas.blocks[MEAS_KIND_RIZ].voltage = 500;
    ASSERT_EQ(SetupMeasMode(2), 0);
    EXPECT_EQ(d6483->meas.current.mode, 2);
    // Mode 0 is accepted and becomes the current mode, whereas an index beyond the table is an
    // error: 27 is one past the last row, 26.
    EXPECT_EQ(SetupMeasMode(0), 0);
    EXPECT_EQ(d6483->meas.current.mode, 0);
    EXPECT_EQ(SetupMeasMode(27), MEAS_ERR_NO_SETTINGS);
    HwType = 4;
}

TEST_F(Setup, CopiesOfTheSettingsImage) {
    LoadMain();
    // Not stored yet: the defaults change nothing.
    MemFree(d6483->measDefault);
    // The pointer is cleared along with the memory, since a null measDefault is what marks the
    // defaults as not stored.
    d6483->measDefault = nullptr;
    d6483->meas.blocks[MEAS_KIND_R].aperture = 0.123;
    LoadDefaultMeasSettings();
    EXPECT_EQ(d6483->meas.blocks[MEAS_KIND_R].aperture, 0.123);
    // Two separate copies are taken here, both holding the aperture 0.123: one as the defaults,
    // one for RestoreMeasSettings.
    StoreDefaultMeasSettings();
    SaveMeasSettings();
    d6483->meas.blocks[MEAS_KIND_R].aperture = 0.5;
    d6483->meas.current.mode = 4;
    // The restore covers the whole image: the aperture returns from 0.5 to 0.123 and the current
    // mode from 4 to 0.
    EXPECT_EQ(RestoreMeasSettings(), 0);
    EXPECT_EQ(d6483->meas.blocks[MEAS_KIND_R].aperture, 0.123);
    EXPECT_EQ(d6483->meas.current.mode, 0);
    // Changes the value once more, so that the 0.123 found afterwards must come from the stored
    // defaults and not from the restore above.
    d6483->meas.blocks[MEAS_KIND_R].aperture = 0.7;
    LoadDefaultMeasSettings();
    EXPECT_EQ(d6483->meas.blocks[MEAS_KIND_R].aperture, 0.123);
}

// What the configured meter can judge of a norm: the insulation top of the
// settings in force (the test voltage's gigaohms, the display cap, the
// ohmmeter mode's range), the resolution of the lowest resistance range and
// the capacitance ranges, from the configuration; a norm beyond them is
// named with the range, one within them is not.
TEST_F(Setup, NormsBeyondTheConfiguredMeterAreNamedWithTheRange) {
    // Stands for the open side of a norm: "not less than 1 nF" runs from 1e-9 to inf.
    const double inf = HUGE_VAL;
    // least and greatest bound the norm in ohms or farads. Insulation cases fill in least and
    // leave greatest at 0; continuity cases do the opposite.
    struct Case {
        const char* name;
        int hwType;
        void (*configure)(MeasSettingsImage&);
        NormScope scope;
        double least, greatest;
        const char* why;  // nullptr: judged
    };
    const auto at500 = [](MeasSettingsImage& m) { m.blocks[MEAS_KIND_RIZ].voltage = 500; };
    const auto at100 = [](MeasSettingsImage& m) { m.blocks[MEAS_KIND_RIZ].voltage = 100; };
    // The display cap needs both the flag and the value in megohms. It then wins over the voltage:
    // 500 MOhm instead of the 20 GOhm available at 500 V.
    const auto capped = [](MeasSettingsImage& m) {
        m.blocks[MEAS_KIND_RIZ].voltage = 500;
        m.rizLimitFromSetting = 1;
        m.rizLimitMOhm = 500;
    };
    const auto ohmmeter = [](MeasSettingsImage& m) {
        m.blocks[MEAS_KIND_RIZ].voltage = 500;
        m.blocks[MEAS_KIND_RIZ].riz.viaResistanceMode = 1;
    };
    const auto none = [](MeasSettingsImage&) {};
    // The limit itself still counts as measurable: at 500 V, 2e10 is judged and 2.1e10 is refused.
    // For capacitance, each finite bound must lie within the ranges, so 0.1 pF to 1 nF is refused
    // for its lower end alone.
    const std::vector<Case> cases = {
        {"100 МОм при 500 В", 4, at500, SCOPE_INSULATION, 1e8, 0, nullptr},
        {"20 ГОм при 500 В", 4, at500, SCOPE_INSULATION, 2e10, 0, nullptr},
        {"21 ГОм при 500 В", 4, at500, SCOPE_INSULATION, 2.1e10, 0,
         "норма вне диапазона измерителя: при напряжении 500 В он измеряет до 20 ГОм"},
        {"1e15 при 500 В", 4, at500, SCOPE_INSULATION, 1e15, 0,
         "норма вне диапазона измерителя: при напряжении 500 В он измеряет до 20 ГОм"},
        {"6 ГОм при 100 В", 4, at100, SCOPE_INSULATION, 6e9, 0, "он измеряет до 5 ГОм"},
        {"6 ГОм при 500 В, измеритель без своего источника", 1, at500, SCOPE_INSULATION, 6e9, 0,
         "он измеряет до 5 ГОм"},
        {"1 ГОм при ограничении показаний 500 МОм", 4, capped, SCOPE_INSULATION, 1e9, 0, "он измеряет до 500 МОм"},
        {"1 ГОм в режиме омметра", 4, ohmmeter, SCOPE_INSULATION, 1e9, 0, "он измеряет до 100 МОм"},
        // The editors' question: at the highest test voltage, whatever is set now.
        {"20 ГОм при любом напряжении", 4, at100, SCOPE_INSULATION_ANY, 2e10, 0, nullptr},
        {"1 ГОм в режиме омметра при любом напряжении", 4, ohmmeter, SCOPE_INSULATION_ANY, 1e9, 0, nullptr},
        {"1e15 при любом напряжении", 4, at100, SCOPE_INSULATION_ANY, 1e15, 0,
         "норма вне диапазона измерителя: даже при напряжении 1 кВ он измеряет до 20 ГОм"},
        {"не более 1 мОм", 4, none, SCOPE_CONTINUITY, 0, 1e-3, nullptr},
        {"не более 0.5 мОм", 4, none, SCOPE_CONTINUITY, 0, 5e-4,
         "норма вне диапазона измерителя: разрешение нижнего диапазона 0.001 Ом"},
        {"не более 1 мкОм", 4, none, SCOPE_CONTINUITY, 0, 1e-6, "разрешение нижнего диапазона 0.001 Ом"},
        {"100 нФ +-10%", 4, none, SCOPE_CAPACITANCE, 9e-8, 1.1e-7, nullptr},
        {"не менее 1 нФ", 4, none, SCOPE_CAPACITANCE, 1e-9, inf, nullptr},
        {"не более 0.2 Ф", 4, none, SCOPE_CAPACITANCE, -inf, 0.2,
         "норма вне диапазонов измерителя: он измеряет от 0.5 пФ до 100000 мкФ"},
        {"не менее 1 Ф", 4, none, SCOPE_CAPACITANCE, 1.0, inf, "от 0.5 пФ до 100000 мкФ"},
        {"от 0.1 пФ до 1 нФ", 4, none, SCOPE_CAPACITANCE, 1e-13, 1e-9, "от 0.5 пФ до 100000 мкФ"},
        {"не более 0.1 пФ", 4, none, SCOPE_CAPACITANCE, -inf, 1e-13, "от 0.5 пФ до 100000 мкФ"},
    };
    // The station's resolutions in place of the built-in ones.
    LoadMain("vq6483vxi_32.dll", "[DEFAULT]\nR_RESOLUTION = 0.001\nC_RESOLUTION = 5e-13\n");
    // Confirms that the configuration key reached the settings; the texts expected for the
    // continuity cases quote this 0.001 Ohm.
    EXPECT_EQ(d6483->meas.blocks[MEAS_KIND_R].resolution, 1e-3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HwType = c.hwType;
        // Starts each case from fresh settings, so that a voltage or the ohmmeter mode chosen by
        // an earlier case does not carry over.
        ResetMeasSettings();
        d6483->meas.rizLimitFromSetting = 0;  // the run's start clears it
        c.configure(d6483->meas);
        const std::string why = NormBeyondMeter(c.scope, c.least, c.greatest, "норма");
        // For a norm that can be judged, both functions must agree: an empty reason from one and 0
        // from the other.
        if (!c.why) {
            EXPECT_EQ(why, "") << why;
            EXPECT_EQ(RefuseNormBeyondMeter(c.scope, c.least, c.greatest, "норма"), 0);
            continue;
        }
        // Searched as a fragment, because some cases list just the part of the message that names
        // the range.
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        // Emptied first, so that the text compared below is the one left by this refusal. It must
        // match the reason from NormBeyondMeter word for word.
        ExecErrorText.Clear();
        EXPECT_EQ(RefuseNormBeyondMeter(c.scope, c.least, c.greatest, "норма"), -1);
        char pending[EXEC_ERROR_TEXT_SIZE] = "";
        ExecErrorText.Get(pending, sizeof pending);
        EXPECT_EQ(std::string(pending), why);
        ExecErrorText.Clear();
    }
    d6483->meas.rizLimitFromSetting = 0;
    HwType = 4;
    // Without the keys: the hardware type's own resolutions.
    LoadMain();
    ResetMeasSettings();
    EXPECT_EQ(d6483->meas.blocks[MEAS_KIND_R].resolution, 1e-4);
    EXPECT_EQ(d6483->meas.blocks[MEAS_KIND_C].resolution, 1e-13);
    // The same 0.5 mOhm norm that was refused at a resolution of 0.001 Ohm is accepted at 0.0001
    // Ohm, while 1 uOhm is still too fine.
    EXPECT_EQ(NormBeyondMeter(SCOPE_CONTINUITY, 0, 5e-4, "норма"), "");
    EXPECT_NE(NormBeyondMeter(SCOPE_CONTINUITY, 0, 1e-6, "норма").find("разрешение нижнего диапазона 0.0001 Ом"),
              std::string::npos);
}

}  // namespace
