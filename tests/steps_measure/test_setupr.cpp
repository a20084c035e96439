// The two step types' records, texts and files: the describe texts of new
// and stored steps (a default taken for a missing setting is said so), the
// saved attributes, the resistance setup's run into the R settings and its
// log, the load limits, and both editors drawn.
#include <cstdlib>
#include <cstring>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "stepSetupR.h"
#include "stepTestR.h"
#include "steps_measure/StepsMeasure.h"
#include "test_paths.h"

namespace {

// Checks the continuity step ("testr") and the resistance setup step ("setupr") through the calls
// a program makes on them: load or add, describe, save, show, read the panel and run. Most
// expectations are whole strings, so wording, attribute order and number format are all pinned.
// The run test puts a recording step behind the setup to copy the shared settings in d6483->meas,
// and RunLog returns the lines that run added to TraceLines. Setup tests that depend on defaults
// or limits call OpenStation before loading a step, because loading already uses them.
class StepFilesTest : public MeasStepsTest {
protected:
    // The protocol lines a run of the program writes (without hardware).
    std::string RunLog() {
        // Only the size of this copy is used, as the index of the first new line. A second run in
        // the same test therefore doesn't return the first run's lines, which matters where a text
        // is expected to be absent.
        std::vector<std::string> before = TraceLines;
        Run();
        std::string text;
        for (size_t i = before.size(); i < TraceLines.size(); ++i) text += TraceLines[i];
        return text;
    }
};

const std::string kHead = "    (Проверка целостности цепей)\n";

TEST_F(StepFilesTest, ContinuityDescribeTexts) {
    const std::string ten = FormatOhms(10.0);
    // The last case has no "RN", so the 10 Ohm default is used and a note says so; a new step has
    // the same 10 Ohm without the note. The new step also asks for an action on failure, while a
    // loaded one without "onerror" prints no failure line.
    struct Case {
        const char* params;  // NULL: a new step
        std::string text;
    } const cases[] = {
        {nullptr, kHead + "Норма сопротивления: не более " + ten +
                      "\nВсе точки проверяются относительно первой\nПри ненорме - запрос действия.\n"},
        // An older file without "onerror" continues; an algorithm outside 0..2 is the first.
        {"RN=\"2.5\" alg=\"7\" polarity=\"1\"",
         kHead + "Норма сопротивления: не более " + FormatOhms(2.5) +
             "\nПроверка с обратной полярностью подключения\nВсе точки проверяются относительно первой\n"},
        {"RN=\"1000\" alg=\"2\" polarity=\"2\" longtime=\"1\" meastime=\"2.5\" log_min=\"1\" log_mean=\"1\" onerror=\"1\"",
         kHead + "Норма сопротивления: не более " + FormatOhms(1000.0) +
             "\nПроверка со сменой полярности\nАвтопоиск оборванных сегментов\nДлительная проверка в течении " +
             FormatSeconds(2.5) + ".\nВ протокол значения: минимум среднее \nПри ненорме - останов.\n"},
        {"alg=\"1\"", kHead + "Норма сопротивления: не более " + ten +
                          "\n(норма сопротивления: в файле не задано, принято по умолчанию " + ten +
                          ")\nПри обрыве продолжение проверки со следующей точки\n"},
    };
    for (const Case& c : cases) {
        StepRecord* s = c.params ? Loaded("testr", c.params) : Add("testr");
        EXPECT_EQ(U(Describe(s)), U(c.text)) << (c.params ? c.params : "new");
    }
}

TEST_F(StepFilesTest, ContinuitySavesEveryFieldAndReadsItBack) {
    StepRecord* s = Loaded("testr", "RN=\"0.5\" alg=\"1\" polarity=\"2\" longtime=\"1\" meastime=\"3\" log_max=\"1\" onerror=\"0\"");
    // Every attribute is written, even those the input left out: log_min and log_mean come back as
    // 0. The setup step differs here and omits its unset options.
    EXPECT_EQ(Saved(s), "RN=0.5 onerror=0 alg=1 polarity=2 longtime=1 meastime=3 log_min=0 log_max=1 log_mean=0 ");
    // The panel shows the norm as a value text and reads it back with units.
    StepTypeMethods* t = Type("testr");
    int p = t->show(s);
    char text[64] = "";
    GetCtrlVal(p, TESTRP_RN, text);
    EXPECT_EQ(U(text), U(FormatOhms(0.5)));
    // Starts at the opposite of the expected value, so a read that leaves it untouched fails the
    // check. The duration field is enabled because longtime is 1.
    int dimmed = 1;
    GetCtrlAttribute(p, TESTRP_MEASTIME, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 0);
    SetCtrlVal(p, TESTRP_RN, "2k");
    // One setting was edited, so the result is 1. The "k" suffix is resolved here: "2k" is saved
    // as 2000.
    EXPECT_EQ(t->readPanel(s), 1);
    EXPECT_NE(Saved(s).find("RN=2000 "), std::string::npos);
    // A clone is the same record.
    StepRecord* c = t->clone(s);
    ASSERT_NE(c, nullptr);
    // Equality is judged by the saved text, so a field that is not saved would not be compared.
    EXPECT_EQ(Saved(c), Saved(s));
    t->free(c);
}

TEST_F(StepFilesTest, SetupDescribeTexts) {
    OpenStation();  // the measurement defaults and the hardware's limits
    const std::string head = "    (Настройка измерителя сопротивления)\n";
    // The cases separate similar values: range 0 is the automatic range, with a 100 kOhm ceiling
    // unless "maxrange" is given; measdelay -1 is the automatic delay, while 0 is a real delay of
    // zero. With r4x set, the range line gives way to the current and the voltage limit.
    struct Case {
        const char* params;
        std::string text;
    } const cases[] = {
        {"range=\"0\" aper=\"0.02\" measdelay=\"-1\"",
         head + "Диапазон: автовыбор, до 100 кОм.\nЗадержка перед измерением: автоматическая\nАпертура " +
             FormatSeconds(0.02) + ".\n"},
        {"range=\"1000\" aper=\"0.2\" measdelay=\"0.05\" r4w=\"1\" twostep=\"1\"",
         head + "Диапазон: " + FormatOhms(1000.0) + ".\nЗадержка перед измерением: " + FormatSeconds(0.05) +
             ".\nАпертура " + FormatSeconds(0.2) + ".\nЧетырех-проводная схема подключения\nДвухэтапное измерение\n"},
        {"range=\"0\" maxrange=\"1e6\" aper=\"0.002\" measdelay=\"0\"",
         head + "Диапазон: автовыбор, до " + FormatOhms(1e6) + ".\nЗадержка перед измерением: " + FormatSeconds(0.0) +
             ".\nАпертура " + FormatSeconds(0.002) + ".\n"},
        // A stored step without an aperture, or with a manual source but
        // without its current, takes the defaults and says so.
        {"range=\"0\" measdelay=\"-1\" r4x=\"1\" r4xU=\"2\"",
         head + "Ток измерения: " + FormatAmps(0.01) + ".\nОграничение напряжения: " + FormatVolts(2.0) +
             ".\n(ток измерения: в файле не задано, принято по умолчанию " + FormatAmps(0.01) +
             ")\nЗадержка перед измерением: автоматическая\nАпертура " + FormatSeconds(0.02) +
             ".\n(апертура: в файле не задано, принято по умолчанию " + FormatSeconds(0.02) + ")\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(U(Describe(Loaded("setupr", c.params))), U(c.text)) << c.params;
}

TEST_F(StepFilesTest, SetupSavesOnlyWhatItHas) {
    OpenStation();
    EXPECT_EQ(Saved(Loaded("setupr", "range=\"100\" aper=\"0.02\" measdelay=\"-1\"")),
              "range=100 aper=0.02 measdelay=-1 ");
    // Attributes come out in the step's own order, not the input's: r4w was given last but is
    // saved before r4x. The ceiling 1e7 is written without an exponent.
    EXPECT_EQ(Saved(Loaded("setupr", "range=\"0\" maxrange=\"1e7\" aper=\"0.2\" measdelay=\"0\" r4x=\"1\" r4xI=\"0.005\" r4xU=\"3\" r4w=\"1\"")),
              "range=0 maxrange=10000000 aper=0.2 measdelay=0 r4w=1 r4x=1 r4xI=0.005 r4xU=3 ");
}

TEST_F(StepFilesTest, SetupLoadBringsTheCurrentIntoTheLimitsAndRaisesTheNote) {
    OpenStation();
    // The notice slot is global, so it is cleared first; a raised flag can then only come from
    // this load.
    SetupClampNotices[0] = {};
    // Set after OpenStation, which brings in the hardware's limits, and before the load, which
    // does the clamping. The file's 0.2 A exceeds 0.1 A, so 0.1 is stored and the notice carries
    // 0.1 as its upper bound.
    d6483->meas.blocks[MEAS_KIND_R].r.maxI = 0.1;
    StepRecord* s = Loaded("setupr", "range=\"0\" aper=\"0.02\" measdelay=\"-1\" r4x=\"1\" r4xI=\"0.2\" r4xU=\"1\"");
    EXPECT_NE(Saved(s).find("r4xI=0.1 "), std::string::npos);
    EXPECT_EQ(SetupClampNotices[0].raised, 1);
    EXPECT_DOUBLE_EQ(SetupClampNotices[0].high, 0.1);
}

TEST_F(StepFilesTest, SetupRunFillsTheResistanceSettingsAndLogsThem) {
    OpenStation();
    Loaded("setupr", "range=\"0\" aper=\"0.2\" measdelay=\"-1\" r4w=\"1\"");
    MeasModeSettings seen{};
    int32_t fourWire = -1;
    Rec("probe");
    // Runs after the setup step, so it copies what a following measurement would find. It holds
    // references to this test's locals; the second program below adds no recording step.
    RecAction = [&](const std::string&) {
        seen = d6483->meas.blocks[MEAS_KIND_R];
        fourWire = d6483->meas.fourWire;
        return 0;
    };
    std::string log = RunLog();
    EXPECT_DOUBLE_EQ(seen.autoLimit, 100000.0);  // no "maxrange": 100 kOhm
    EXPECT_DOUBLE_EQ(seen.aperture, 0.2);
    EXPECT_DOUBLE_EQ(seen.delay, -1.0);
    EXPECT_EQ(fourWire, 1);
    EXPECT_NE(log.find("__________________________________________________\n"), std::string::npos);
    EXPECT_NE(log.find("Настройка измерения сопротивления.\n  Диапазон: автовыбор, до 100 кОм (11 мкА)\n"),
              std::string::npos)
        << U(log);
    EXPECT_NE(log.find("  Задержка перед измерением:  автоматическая\n  Апертура:  " + std::string(FormatSeconds(0.2))),
              std::string::npos);
    EXPECT_NE(log.find("  Четырех-проводная схема подключения\n"), std::string::npos);
    // Without detail: the short form names the automatic range, no delay line.
    FreeTestProgramSteps();
    ASSERT_EQ(NewTestProgram(), 0);
    {
        // The main parameters' switch, as a loaded program sets it.
        XmlDocHandle doc = xmldoc_FromText("<params log_setups_no_detail=\"1\"/>", 0);
        ASSERT_NE(doc, 0);
        // Step 0 of a new program is its main parameters. The document must stay open until the
        // load returns.
        Type("mainparams")->load(Program.steps[0], xmldoc_Root(doc));
        xmldoc_Close(doc);
    }
    Loaded("setupr", "range=\"0\" aper=\"0.02\" measdelay=\"-1\"");
    log = RunLog();
    // The line break straight after the word shows that both the ceiling and the current are left
    // out.
    EXPECT_NE(log.find("Настройка измерения сопротивления.\n  Диапазон: автовыбор\n"), std::string::npos) << U(log);
    EXPECT_EQ(log.find("Задержка перед измерением"), std::string::npos);
}

TEST_F(StepFilesTest, BothEditorsAreDrawn) {
    StepRecord* t = Loaded("testr", "RN=\"1\" alg=\"2\" polarity=\"2\" longtime=\"1\" meastime=\"5\" log_min=\"1\" onerror=\"2\"");
    StepRecord* s = Loaded("setupr", "range=\"0\" maxrange=\"1e6\" aper=\"0.02\" measdelay=\"0.1\" r4w=\"1\"");
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    struct Editor {
        StepRecord* step;
        const char* file;
        const char* panel;
    } const editors[] = {{t, "stepTestR.uir", "TESTRP"}, {s, "stepSetupR.uir", "SETUPRP"}};
    for (const Editor& e : editors) {
        int p = Type(e.step->typeKey)->show(e.step);
        ASSERT_GT(p, 0);
        std::string png = Cp1251Path(QRX_PNG_DIR) + "/" + e.panel + ".png";
        // Removes a picture left by an earlier run, which would otherwise satisfy the checks
        // below.
        DeleteFile(png.c_str());
        // The renderer is a separate process given only the .uir file, the panel name and the
        // output path, so the picture doesn't show this step's values. Those are read from the
        // live panel after the loop.
        std::string cmd = "'" + Utf8Path(QRX_BIN_DIR) + "/uirender' '" + Utf8Path(QRX_BIN_DIR) + "/" + e.file + "' " + e.panel +
                          " '" + SysDiskPath(png.c_str()) + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        long size = 0;
        EXPECT_GT(FileExists(png.c_str(), &size), 0) << png;
        EXPECT_GT(size, 1000);
    }
    // The shown values: the long check's duration undimmed, the manual delay.
    int p = Type("setupr")->show(s);
    int dimmed = 1, visible = 0;
    GetCtrlAttribute(p, SETUPRP_MEASDELAY, ATTR_DIMMED, &dimmed);
    GetCtrlAttribute(p, SETUPRP_RANGE, ATTR_VISIBLE, &visible);
    EXPECT_EQ(dimmed, 0);
    EXPECT_EQ(visible, 1);
    int ceiling = 0;
    GetCtrlVal(p, SETUPRP_MAXRANGE, &ceiling);
    // The control holds a list value, not ohms: a "maxrange" of 1e6 selects 6.
    EXPECT_EQ(ceiling, 6);
}

}  // namespace
