// The norms of the measurement steps as the engineer sets and reads them:
// a number field refuses a text that is no number and keeps its value; the
// editor field, the describe line and the run line show the norm as set,
// whatever range the meter was set up in before.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "stepCalibrVELSA.h"
#include "stepTestKZ.h"
#include "stepTestR.h"
#include "stepTestRIZ.h"
#include "stepTestRvibro.h"
#include "stepTestTopology.h"
#include "test_paths.h"

namespace {

const char kSampleChannels[] = "P1C1 = X1:1-10\nP1C2 = X2:1-10\nP1C3 = X3:1-12\nP1C4 = X4:1-8\n";

class NormTextTest : public MeasStepsTest {
protected:
    // The runs' settles and readings on the stand-in's clock; they wait on
    // nothing but the unit.
    void SetUp() override {
        MeasStepsTest::SetUp();
        clockSleep_ = "0";
        UseStandInClock();
    }
    // The step shown in its editor as a person selects it.
    int Show(StepRecord* s) {
        SetCurrentStep(s);
        ShowCurrentStepPanel();
        EXPECT_GT(CurrentStepPanel, 0) << s->typeKey;
        return CurrentStepPanel;
    }
    static int Background(int panel, int control) {
        int colour = 0;
        GetCtrlAttribute(panel, control, ATTR_TEXT_BGCOLOR, &colour);
        return colour;
    }
    // Types the text over the field's own and presses Enter.
    static void TypeAndEnter(int panel, int control, const char* text) {
        SetCtrlVal(panel, control, "");
        ASSERT_EQ(UiTestType(panel, control, text), 0);
        ASSERT_EQ(UiTestKey(panel, control, VAL_ENTER_VKEY), 0);
        UiTestPump(0);
    }
    static bool StatusSaysError() {
        int colour = 0;
        GetCtrlAttribute(MainPanel, MP_MSG, ATTR_TEXT_COLOR, &colour);
        return colour == VAL_DK_RED;
    }
};

struct NumberField {
    const char* key;
    const char* attrs;  // as loaded
    int control;
    const char* attr;   // the field's saved attribute
    const char* shown;  // the kept value as the field shows it again
    const char* good;   // a text that reads
    const char* stored; // the attribute after it
};

const NumberField kFields[] = {
    {"testr", "RN=\"10\"", TESTRP_RN, "RN=10 ", "10 Ом", "2 к", "RN=2000 "},
    {"testkz", "RN=\"100000\"", TESTKZP_RN, "RN=100000 ", "100 кОм", "1М", "RN=1000000 "},
    {"testriz", "RN=\"100000000\"", TESTRIZP_RN, "RN=1e+08 ", "100 МОм", "20 ГОм", "RN=2e+10 "},
    {"testrvibro", "RN=\"10\" DRN=\"0.5\"", RVIBP_DRN, "DRN=0.5 ", "0.5 Ом", "1.5", "DRN=1.5 "},
    {"testtopology", "RN=\"10\" RNKZ=\"10000\"", TOPOP_RNKZ, "RNKZ=10000 ", "10 кОм", " 50 kOhm ", "RNKZ=50000 "},
    {"setupvelsa", "Fmin=\"60000000\" Fmax=\"800000000\"", CVELSAP_FMIN, "Fmin=60000000 ", "60 МГц", "100 МГц",
     "Fmin=1e+08 "},
};

// "abc" and its kin, typed and committed, then read as the editor is left:
// marked at once, refused on reading with the old value shown again and
// nothing counted as a change; a number afterwards reads and clears the mark.
TEST_F(NormTextTest, ANumberFieldRefusesWhatIsNoNumberAndKeepsItsValue) {
    const char* refused[] = {"abc", "1,5 Ом", "10 Ом x", "-"};
    for (const NumberField& f : kFields) {
        for (const char* bad : refused) {
            SCOPED_TRACE(std::string(f.key) + " <- " + bad);
            ASSERT_EQ(NewTestProgram(), 0);
            StepRecord* s = Loaded(f.key, f.attrs);
            ASSERT_NE(s, nullptr);
            const int p = Show(s);
            const int plain = Background(p, f.control);
            Program.modified = 0;
            ShowStatus(nullptr);
            TypeAndEnter(p, f.control, bad);
            EXPECT_EQ(UiTestCtrlValText(p, f.control), bad) << "left for the engineer to mend";
            EXPECT_NE(Background(p, f.control), plain) << "the field is not marked";
            EXPECT_NE(std::string(StatusText).find("должно быть введено числовое значение!"), std::string::npos)
                << U(StatusText);
            EXPECT_TRUE(StatusSaysError());

            ReadShownStepEditor();  // what leaving the step does
            EXPECT_EQ(Program.modified, 0);
            EXPECT_NE(Saved(s).find(f.attr), std::string::npos) << U(Saved(s));
            EXPECT_EQ(UiTestCtrlValText(p, f.control), f.shown);
            EXPECT_NE(Background(p, f.control), plain);
            EXPECT_NE(std::string(StatusText).find(std::string("\"") + bad + "\""), std::string::npos) << U(StatusText);
            EXPECT_NE(std::string(StatusText).find(std::string("Оставлено ") + f.shown), std::string::npos)
                << U(StatusText);

            TypeAndEnter(p, f.control, f.good);
            EXPECT_EQ(Background(p, f.control), plain) << "the mark stays on a number";
            ReadShownStepEditor();
            EXPECT_EQ(Program.modified, 1);
            EXPECT_NE(Saved(s).find(f.stored), std::string::npos) << U(Saved(s));
        }
    }
}

// The mark belongs to the step that refused: another step of the type shown
// in the same editor is not marked, the refusing one is again, until the
// engineer writes a number over the value put back.
TEST_F(NormTextTest, TheMarkFollowsTheStepThatRefused) {
    ASSERT_EQ(NewTestProgram(), 0);
    StepRecord* a = Loaded("testr", "RN=\"10\"");
    StepRecord* b = Loaded("testr", "RN=\"20\"");
    int p = Show(a);
    const int plain = Background(p, TESTRP_RN);
    SetCtrlVal(p, TESTRP_RN, "abc");
    p = Show(b);  // reads a on the way
    EXPECT_NE(Saved(a).find("RN=10 "), std::string::npos);
    EXPECT_EQ(UiTestCtrlValText(p, TESTRP_RN), "20 Ом");
    EXPECT_EQ(Background(p, TESTRP_RN), plain);
    p = Show(a);
    EXPECT_EQ(UiTestCtrlValText(p, TESTRP_RN), "10 Ом");
    EXPECT_NE(Background(p, TESTRP_RN), plain);
    p = Show(b);
    p = Show(a);  // the value put back read again: still marked
    EXPECT_NE(Background(p, TESTRP_RN), plain);
    SetCtrlVal(p, TESTRP_RN, "12");
    p = Show(b);
    EXPECT_NE(Saved(a).find("RN=12 "), std::string::npos);
    p = Show(a);
    EXPECT_EQ(Background(p, TESTRP_RN), plain);
}

// The marks a set-up leaves for its readings: the over-range text of a
// 100 Ohm range and the insulation range limit of 1 MOhm.
void SetRangeMarks() {
    std::snprintf(OhmsOverText, sizeof OhmsOverText, "%s", "более 100 Ом");
    OhmsOverBound = 100.0;
    d6483->meas.rizLimitFromSetting = 1;
    d6483->meas.rizLimitMOhm = 1;
}

// With the marks of a set-up in force, norms above them are still written
// as they were set, in the editor field, the describe line and the run's
// norm line.
TEST_F(NormTextTest, NormTextsShowTheNormWhateverRangeWasSetUpBefore) {
    struct Case {
        const char* key;
        const char* attrs;
        std::vector<std::pair<int, const char*>> fields;
        std::vector<const char*> describe, run;
    } cases[] = {
        {"testr", "RN=\"5000\" onerror=\"0\"", {{TESTRP_RN, "5 кОм"}},
         {"Норма сопротивления: не более 5 кОм\n"},
         {"  Норма сопротивления: не более 5 кОм.\n"}},
        {"testkz", "RN=\"1000000\" onerror=\"0\"", {{TESTKZP_RN, "1 МОм"}},
         {"Норма сопротивления: не менее 1 МОм\n"},
         {"  Норма сопротивления: не менее 1 МОм.\n"}},
        // Above the display cap of 1 MOhm no reading can judge it: refused,
        // named as it was set.
        {"testriz", "RN=\"100000000\" onerror=\"0\"", {{TESTRIZP_RN, "100 МОм"}},
         {"Норма сопротивления: не менее 100 МОм\n"},
         {"Норма сопротивления изоляции не менее 100 МОм вне диапазона измерителя"}},
        {"testrvibro", "RN=\"2000\" DRN=\"500\" onerror=\"0\" meastime=\"0.2\"", {{RVIBP_RN, "2 кОм"}, {RVIBP_DRN, "500 Ом"}},
         {"Норма сопротивления: не более 2 кОм\n", "Допустимый дребезг сопротивления: не более 500 Ом"},
         {"  Норма сопротивления: не более 2 кОм.\n", "  Дребезг сопротивления: не более 500 Ом"}},
        {"testtopology", "RN=\"1000\" RNKZ=\"100000\" onerror=\"0\"",
         {{TOPOP_RN, "1 кОм"}, {TOPOP_RNKZ, "100 кОм"}},
         {"Норма сопротивления: не более 1 кОм\n", "Норма сопротивления на КЗ: не менее 100 кОм\n"},
         {"  Норма сопротивления: не более 1 кОм;\n  Норма сопротивления на КЗ: не менее 100 кОм.\n"}},
        // Norms far below an ohm and far above a gigaohm, exactly as set.
        {"testr", "RN=\"0.00025\" onerror=\"0\"", {{TESTRP_RN, "0.00025 Ом"}},
         {"Норма сопротивления: не более 0.00025 Ом\n"},
         {"  Норма сопротивления: не более 0.00025 Ом.\n"}},
        {"testkz", "RN=\"2.5e14\" onerror=\"0\"", {{TESTKZP_RN, "250000 ГОм"}},
         {"Норма сопротивления: не менее 250000 ГОм\n"},
         {"  Норма сопротивления: не менее 250000 ГОм.\n"}},
        {"testriz", "RN=\"1.5e-7\" onerror=\"0\"", {{TESTRIZP_RN, "0.00000015 Ом"}},
         {"Норма сопротивления: не менее 0.00000015 Ом\n"},
         {"  Норма сопротивления изоляции: не менее 0.00000015 Ом.\n"}},
        {"testrvibro", "RN=\"0.0015\" DRN=\"0.00125\" onerror=\"0\" meastime=\"0.2\"",
         {{RVIBP_RN, "0.0015 Ом"}, {RVIBP_DRN, "0.00125 Ом"}},
         {"Норма сопротивления: не более 0.0015 Ом\n", "Допустимый дребезг сопротивления: не более 0.00125 Ом"},
         {"  Норма сопротивления: не более 0.0015 Ом.\n", "  Дребезг сопротивления: не более 0.00125 Ом"}},
        {"testtopology", "RN=\"0.00035\" RNKZ=\"1e15\" onerror=\"0\"",
         {{TOPOP_RN, "0.00035 Ом"}, {TOPOP_RNKZ, "1000000 ГОм"}},
         {"Норма сопротивления: не более 0.00035 Ом\n", "Норма сопротивления на КЗ: не менее 1000000 ГОм\n"},
         {"  Норма сопротивления: не более 0.00035 Ом;\n  Норма сопротивления на КЗ: не менее 1000000 ГОм.\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
        AddChain(1, {"X1:1", "X2:1"});
        AddChain(2, {"X1:2", "X2:2"});
        AddUutStep();
        auto uut = RecAction;
        RecAction = [uut](const std::string& name) {
            if (name != "marks") return uut ? uut(name) : 0;
            SetRangeMarks();
            return 0;
        };
        Rec("marks");
        StepRecord* s = Loaded(c.key, c.attrs);
        ASSERT_NE(s, nullptr);
        SetRangeMarks();  // the editor and the describe line while they are in force
        ASSERT_STREQ(FormatOhms(1e3), "более 100 Ом");
        const int p = Show(s);
        for (const auto& [control, text] : c.fields) EXPECT_EQ(U(UiTestCtrlValText(p, control)), U(text));
        const std::string described = Describe(s);
        for (const char* line : c.describe) EXPECT_NE(described.find(line), std::string::npos) << U(described);
        EXPECT_EQ(described.find("более более"), std::string::npos) << U(described);
        const std::string report = RunWithProtocol();
        for (const char* line : c.run) EXPECT_NE(report.find(line), std::string::npos) << U(report);
        EXPECT_EQ(report.find("не менее более"), std::string::npos) << U(report);
        EXPECT_EQ(report.find("не более более"), std::string::npos) << U(report);
        TearDown();
        SetUp();
    }
}

// The editor says it when a norm typed is beyond what the station's meter
// judges (the insulation top at the highest test voltage the station gives,
// the resolution of the lowest resistance range): the status line in the error colour,
// naming the norm and the range. The value is kept for the run to refuse;
// a norm the meter judges says nothing.
TEST_F(NormTextTest, TheEditorSaysWhenANormIsBeyondTheMeter) {
    OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness_good.net").c_str(), kSampleChannels, 40);
    HwType = 4;  // the sample station's meter, with its own high-voltage source
    d6483->meas.blocks[MEAS_KIND_RIZ].voltage = 100;  // not the run's: the editor looks at the highest
    struct Case {
        const char* key;
        const char* attrs;
        int control;
        const char* typed;
        const char* said;  // nullptr: nothing said
        const char* stored;
    } cases[] = {
        {"testriz", "RN=\"100000000\"", TESTRIZP_RN, "1000000 ГОм",
         "Норма сопротивления изоляции не менее 1000000 ГОм вне диапазона измерителя: даже при напряжении 1 кВ он "
         "измеряет до 20 ГОм",
         "RN=1e+15 "},
        {"testriz", "RN=\"100000000\"", TESTRIZP_RN, "20 ГОм", nullptr, "RN=2e+10 "},
        {"testr", "RN=\"10\"", TESTRP_RN, "0.000001",
         "Норма сопротивления не более 0.000001 Ом вне диапазона измерителя: разрешение нижнего диапазона 0.0001 Ом",
         "RN=1e-06 "},
        {"testr", "RN=\"10\"", TESTRP_RN, "0.0002", nullptr, "RN=0.0002 "},
        {"testrvibro", "RN=\"10\" DRN=\"0.5\"", RVIBP_RN, "0.00001", "разрешение нижнего диапазона 0.0001 Ом",
         "RN=1e-05 "},
        {"testtopology", "RN=\"10\" RNKZ=\"10000\"", TOPOP_RN, "0.00005", "разрешение нижнего диапазона 0.0001 Ом",
         "RN=5e-05 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " <- " + c.typed);
        ASSERT_EQ(NewTestProgram(), 0);
        StepRecord* s = Loaded(c.key, c.attrs);
        ASSERT_NE(s, nullptr);
        const int p = Show(s);
        ShowStatus(nullptr);
        TypeAndEnter(p, c.control, c.typed);
        if (c.said) {
            EXPECT_NE(std::string(StatusText).find(c.said), std::string::npos) << U(StatusText);
            EXPECT_TRUE(StatusSaysError());
        } else {
            EXPECT_EQ(std::string(StatusText).find("вне диапазона"), std::string::npos) << U(StatusText);
        }
        ReadShownStepEditor();
        EXPECT_NE(Saved(s).find(c.stored), std::string::npos) << U(Saved(s));
    }
}

}  // namespace
