// Values a program cannot honour: every numeric field of the table of
// bounds loaded with values that make no sense and run; the sample
// programs, which need no value moved; a shorts norm above
// the set-up's ceiling; an insulation reading in norm below the test
// voltage; and the steps' closing lines after a reading that failed.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "steps/StepCommon.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "test_paths.h"

namespace {

// Two-point chains A:1-A:2, A:3-A:4 ... with extra netlist lines.
std::string Netlist(int chains, const std::string& extra) {
    std::string net = "CONNECTOR A 0 40\n";
    for (int i = 0; i < chains; ++i)
        net += "WIRE A:" + std::to_string(2 * i + 1) + " A:" + std::to_string(2 * i + 2) + " 0.1\n";
    return net + extra;
}

class FieldBoundsTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        clockSleep_ = "0";
        UseStandInClock();
    }
    void TearDown() override {
        StationSet("CLEAR");
        MeasStepsTest::TearDown();
    }
    void Harness(int chains, const std::string& extra, const char* name = "bounds.net") {
        OpenHarness(WriteTempFile(name, Netlist(chains, extra)), "P1C1 = A:1-40\n", 40);
        for (int i = 0; i < chains; ++i)
            AddChain(i + 1, {"A:" + std::to_string(2 * i + 1), "A:" + std::to_string(2 * i + 2)});
    }
    void NextCase() {
        ClearChainModel();
        chains_.clear();
        ASSERT_EQ(NewTestProgram(), 0);
        StopRequested = 0;
        SetMeterStatus(0);
        ExecErrorText.Clear();
        StationSet("CLEAR");
    }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

// The attributes a step of the type is loaded with beside the field tried:
// a sound step of its kind.
const char* SoundParams(const std::string& key) {
    if (key == "setupr") return "range=\"0\" aper=\"0.02\" measdelay=\"-1\"";
    if (key == "testr") return "RN=\"10\" onerror=\"0\"";
    if (key == "testkz") return "RN=\"1e5\" onerror=\"0\" dofast=\"0\" mxcheck=\"1\"";
    if (key == "testriz") return "alg=\"0\" RN=\"1e8\" onerror=\"0\" dofast=\"0\" mxcheck=\"1\"";
    if (key == "setupriz") return "U=\"100\" GND=\"0\" aper=\"0.02\" measdelay=\"-1\" URize=\"0\" UFallAdd=\"0\"";
    if (key == "setuppriz") return "U=\"500\" T=\"0.5\" URize=\"0.2\" acdc=\"0\"";
    if (key == "testpriz") return "alg=\"0\" onerror=\"0\" dofast=\"0\"";
    if (key == "testtopology") return "RN=\"10\" RNKZ=\"1e5\" onerror=\"0\"";
    if (key == "waittime") return "waitTime=\"0.1\" waitType=\"0\"";
    if (key == "queryvars") return "nSel=\"1\" var0=\"$$a\"";
    if (key == "setuppnp") return "I=\"5\" R4X=\"1\" U=\"10\"";
    if (key == "testrvibro") return "RN=\"10\" onerror=\"0\" meastime=\"0.1\"";
    if (key == "checknou") return "UN=\"0.5\" onerror=\"0\"";
    return "";
}

// The measuring step that follows a set-up, so that its settings are used.
const char* Follower(const std::string& key) {
    if (key == "setupr") return "testr";
    if (key == "setupriz") return "testriz";
    if (key == "setuppriz") return "testpriz";
    return nullptr;
}

// The attribute a row names: a numbered item's its first ("type#": type0).
std::string AttrOf(const FieldBound& b) {
    std::string name = b.attr;
    if (!name.empty() && name.back() == '#') name.back() = '0';
    return name;
}

// Every field of the table with the values that make no sense, through load
// and run: the loader moves the value inside its bounds with a notice that
// names the step and the field, or keeps a norm and the run refuses it; no
// record or protocol holds NaN, an infinity or an integer's overflow, every
// run ends (holds and waits on the stand-in's clock pass at once), and
// nothing outside its bounds passes.
TEST_F(FieldBoundsTest, EveryFieldOfTheTableOutsideItsBoundsIsMovedOrRefusedWithANotice) {
    const char* const values[] = {"nan", "inf", "-inf", "-1", "0", "1e308", "-2147483648"};
    Harness(4, "");
    int runs = 0, noticed = 0, refused = 0;
    double longest = 0.0;
    std::string slowest;
    for (const FieldBound& b : FieldBoundTable()) {
        StepTypeMethods* type = FindStepType(b.step);
        ASSERT_NE(type, nullptr) << b.step;
        const std::string attr = AttrOf(b);
        for (const char* value : values) {
            SCOPED_TRACE(std::string(b.step) + " " + attr + "=" + value);
            if (std::getenv("QRX_BOUNDS_TRACE")) std::fprintf(stderr, "case %s %s=%s\n", b.step, attr.c_str(), value);
            NextCase();
            // Two chains: a dielectric hold at its longest is held per chain.
            Harness(2, "");
            AddUutStep();
            TakeFieldNotices();
            const std::string params = std::string(SoundParams(b.step)) + " " + attr + "=\"" + value + "\"";
            // The field given twice would be no XML: the sound value dropped.
            std::string attrs;
            for (size_t at = 0; at < params.size();) {
                size_t eq = params.find('=', at);
                if (eq == std::string::npos) break;
                size_t from = params.find_first_not_of(' ', at);
                const std::string name = params.substr(from, eq - from);
                size_t end = params.find('"', params.find('"', eq) + 1) + 1;
                if (name != attr || end == params.size()) attrs += params.substr(from, end - from) + " ";
                at = end;
            }
            StepRecord* s = Loaded(b.step, attrs);
            ASSERT_NE(s, nullptr);
            const std::vector<std::string> notices = TakeFieldNotices();
            // As the loader reads it: an integer field its leading digits.
            double v = std::strtod(value, nullptr);
            if (b.integer && std::isfinite(v)) v = static_cast<double>(std::strtol(value, nullptr, 10));
            const bool inside = std::isfinite(v) && v >= b.low && v <= b.high;
            if (!inside) {
                ASSERT_EQ(notices.size(), 1u) << "no notice";
                EXPECT_TRUE(Has(notices[0], type->title)) << U(notices[0]);
                EXPECT_TRUE(Has(notices[0], attr + " = " + value)) << U(notices[0]);
                ++noticed;
            } else {
                EXPECT_TRUE(notices.empty()) << U(notices.empty() ? "" : notices[0]);
            }
            // What the record holds now, as it saves it.
            const std::string saved = Saved(s);
            EXPECT_FALSE(Has(saved, "=nan") || Has(saved, "=inf") || Has(saved, "=-inf")) << saved;
            // The run: what the loader keeps as a norm, the run refuses.
            // The other fields are not run here: a wait step of a day polls
            // the clock for as long in real work.
            if (b.rule != FIELD_REFUSE) continue;
            if (const char* next = Follower(b.step)) Loaded(next, SoundParams(next));
            const auto start = std::chrono::steady_clock::now();
            const std::string protocol = RunWithProtocol();
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (took > longest) longest = took, slowest = std::string(b.step) + " " + attr + "=" + value;
            // A generous bound for a loaded machine: a hold of an hour or a
            // wait of a day that was not on the stand-in's clock would not end.
            EXPECT_LT(took, 60.0);
            ++runs;
            EXPECT_FALSE(Has(protocol, "nan") || Has(protocol, "inf")) << U(protocol);
            EXPECT_FALSE(Has(protocol, "9223372036854775807") || Has(protocol, "2147483647") ||
                         Has(protocol, "-999.999"))
                << U(protocol);
            if (!inside && b.rule == FIELD_REFUSE) {
                ++refused;
                EXPECT_TRUE(Has(protocol, "ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ")) << U(protocol);
                EXPECT_TRUE(Has(protocol, "норма " + attr)) << U(protocol);
                EXPECT_FALSE(Has(protocol, "Все проверки в норме.")) << U(protocol);
            }
        }
    }
    std::printf("field bounds: %zu fields, %d runs, %d notices, %d norms refused; longest run %.2f s (%s)\n",
                FieldBoundTable().size(), runs, noticed, refused, longest, slowest.c_str());
}

// The numeric attributes of a step as its type saves it.
std::vector<std::string> NumericAttrs(StepTypeMethods* type, StepRecord* s) {
    std::vector<std::string> names;
    XmlElemHandle root = 0;
    XmlDocHandle doc = xmldoc_Create("params", nullptr, &root);
    if (!doc) return names;
    type->save(s, root);
    for (XmlAttrHandle a = xmlelem_FirstAttr(root); a; a = xmlattr_Next(a)) {
        const char* text = xmlattr_Val(a);
        char* end = nullptr;
        if (!text || !*text) continue;
        std::strtod(text, &end);
        if (end != text && *end == '\0') names.emplace_back(xmlattr_Name(a));
    }
    xmldoc_Close(doc);
    return names;
}

// Every registered type's numeric attributes have a row: those of a new
// step, and those its modes add when every field of its rows is 1 (a
// set-up's explicit current, a message's timer). A type or a mode that
// brings a number the table does not know is named.
TEST_F(FieldBoundsTest, EveryNumericAttributeAStepTypeSavesHasARow) {
    std::vector<std::string> missing;
    int types = 0, attrs = 0;
    for (int i = 0; i < StepTypeCount; ++i) {
        StepTypeMethods* type = &StepTypeTable[i];
        if (!type->typeKey || !type->save || !type->load) continue;
        SCOPED_TRACE(type->typeKey);
        const bool head = std::strcmp(type->typeKey, "mainparams") == 0;
        StepRecord* s = head ? Program.steps[0] : Add(type->typeKey);
        ASSERT_NE(s, nullptr);
        ++types;
        std::vector<std::string> names = NumericAttrs(type, s);
        std::string ones;
        for (const FieldBound* b : FieldBoundsOf(type->typeKey)) ones += AttrOf(*b) + "=\"1\" ";
        if (!ones.empty()) {
            XmlDocHandle doc = xmldoc_FromText(("<params " + ones + "/>").c_str(), 0);
            ASSERT_NE(doc, 0);
            type->load(s, xmldoc_Root(doc));
            xmldoc_Close(doc);
            for (const std::string& n : NumericAttrs(type, s)) names.push_back(n);
        }
        TakeFieldNotices();
        for (const std::string& n : names) {
            ++attrs;
            if (!FieldBoundOf(type->typeKey, n.c_str())) missing.push_back(std::string(type->typeKey) + "." + n);
        }
    }
    std::string list;
    for (const std::string& m : missing) list += m + " ";
    EXPECT_TRUE(missing.empty()) << "numeric attributes without a row: " << list;
    EXPECT_GT(types, 50);
    std::printf("%d types, %d numeric attributes saved\n", types, attrs);
}

// The programs shipped with the station are inside the table as they stand:
// each step's "params" as the reader gets them, not one value moved or
// refused.
TEST_F(FieldBoundsTest, TheSampleProgramsNeedNoNotice) {
    int files = 0, covered = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Utf8Path(QRX_SAMPLES_DIR))) {
        if (entry.path().extension() != ".qrx") continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ++files;
        XmlDocHandle doc = xmldoc_FromFile(entry.path().string().c_str());
        ASSERT_NE(doc, 0u);
        TakeFieldNotices();
        int steps = 0;
        for (XmlElemHandle e = xmlelem_FirstChild(xmldoc_Root(doc)); e; e = xmlelem_Next(e)) {
            const char* key = xmlelem_FindAttr(e, "steptag");
            if (std::strcmp(xmlelem_Name(e), "step") != 0 || !key) continue;
            ++steps;
            for (XmlElemHandle p = xmlelem_FirstChild(e); p; p = xmlelem_Next(p)) {
                if (std::strcmp(xmlelem_Name(p), "params") != 0) continue;
                for (XmlAttrHandle a = xmlelem_FirstAttr(p); a; a = xmlattr_Next(a))
                    if (FieldBoundOf(key, xmlattr_Name(a))) ++covered;
                BoundStepParams(key, steps, key, p);
            }
        }
        xmldoc_Close(doc);
        EXPECT_GT(steps, 0);
        std::string told;
        for (const std::string& n : TakeFieldNotices()) told += U(n) + "\n";
        EXPECT_TRUE(told.empty()) << told;
    }
    EXPECT_GE(files, 4);
    // The every-type sample alone holds well over a hundred bounded values.
    EXPECT_GT(covered, 100);
}

// An importer's values are held to the same table; a norm of 0 is kept
// and refused when its step runs.
TEST_F(FieldBoundsTest, AnImportedStepIsBoundedAndANormOfZeroIsRefusedAtRun) {
    Harness(2, "");
    AddUutStep();
    TakeFieldNotices();
    StepRecord* made = SetupPRIZ_NewFromAcs(0, 500.0, 0, -1.0);
    ASSERT_NE(made, nullptr);
    const std::vector<std::string> notices = TakeFieldNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(Has(notices[0], "T = -1 => 0.1")) << U(notices[0]);
    EXPECT_TRUE(Has(Saved(made), "T=0.1 ")) << Saved(made);
    Type("setuppriz")->free(made);
    Loaded("testkz", "RN=\"0\" onerror=\"0\"");
    const std::string protocol = RunWithProtocol();
    EXPECT_TRUE(Has(protocol, "норма RN = 0 недопустима")) << U(protocol);
    EXPECT_FALSE(Has(protocol, "Все проверки в норме.")) << U(protocol);
}

// A short of 300 or 900 kOhm at a shorts norm of 1 MOhm behind a set-up of
// automatic range without a ceiling (100 kOhm): the ceiling is raised to the
// norm for the test and the short is found; a 2 MOhm short stays in norm.
TEST_F(FieldBoundsTest, AShortAboveTheSetUpsCeilingButBelowTheNormIsFound) {
    struct Case {
        const char* ohms;
        bool found;
    } const cases[] = {{"3e5", true}, {"9e5", true}, {"2e6", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ohms);
        NextCase();
        Harness(6, std::string("WIRE A:3 A:9 ") + c.ohms + "\n");
        AddUutStep();
        Loaded("setupr", "range=\"0\" aper=\"0.02\" measdelay=\"-1\"");
        Loaded("testkz", "RN=\"1e6\" onerror=\"0\" dofast=\"0\" mxcheck=\"1\"");
        const std::string protocol = RunWithProtocol();
        EXPECT_FALSE(Has(protocol, "ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ")) << U(protocol);
        if (c.found) {
            EXPECT_GT(allNotNorm.load(), 0) << U(protocol);
            EXPECT_FALSE(Has(protocol, "Ненорм не найдено.")) << U(protocol);
            EXPECT_FALSE(Has(protocol, "Все проверки в норме.")) << U(protocol);
        } else {
            EXPECT_EQ(allNotNorm.load(), 0) << U(protocol);
            EXPECT_TRUE(Has(protocol, "Все проверки в норме.")) << U(protocol);
        }
    }
}

// A norm above the meter's top cannot be covered: refused in the words of
// a manual source's refusal, never judged as met.
TEST_F(FieldBoundsTest, AShortsNormBeyondTheMetersTopIsRefused) {
    Harness(4, "");
    AddUutStep();
    Loaded("setupr", "range=\"0\" aper=\"0.02\" measdelay=\"-1\"");
    Loaded("testkz", "RN=\"1e12\" onerror=\"0\" dofast=\"0\" mxcheck=\"1\"");
    const std::string protocol = RunWithProtocol();
    EXPECT_TRUE(Has(protocol, "норма сопротивления неприменима!")) << U(protocol);
    EXPECT_FALSE(Has(protocol, "Ненорм не найдено.")) << U(protocol);
    EXPECT_FALSE(Has(protocol, "Все проверки в норме.")) << U(protocol);
}

// A 3 MOhm leak between two chains, at a norm of 1 MOhm: the stand-in's
// source (1 MOhm inside) reaches three quarters of the voltage. The reading
// stands, the chains are named as not checked at full voltage, the run goes
// on to the next step and does not end in norm; no abort, no blame on the
// description.
TEST_F(FieldBoundsTest, ALeakInNormReadBelowTheTestVoltageIsNamedAndTheRunGoesOn) {
    for (const char* volts : {"100", "500"}) {
        SCOPED_TRACE(volts);
        NextCase();
        Harness(6, "LEAK A:3 A:9 3M\n");
        AddUutStep();
        Loaded("setupriz", std::string("U=\"") + volts +
                               "\" GND=\"0\" aper=\"0.02\" measdelay=\"-1\" URize=\"0\" UFallAdd=\"0\"");
        Loaded("testriz", "alg=\"0\" RN=\"1e6\" onerror=\"0\" dofast=\"0\" mxcheck=\"0\" maxChains=\"1\"");
        Loaded("testr", "RN=\"10\" onerror=\"0\"");
        const std::string protocol = RunWithProtocol();
        const size_t at = protocol.find("Не проверено при полном напряжении: между цепями");
        ASSERT_NE(at, std::string::npos) << U(protocol);
        const std::string line = protocol.substr(at, protocol.find('\n', at) - at);
        EXPECT_TRUE(Has(line, "№2") && Has(line, "№5")) << U(line);
        EXPECT_TRUE(Has(protocol, "Не проверено при полном напряжении (1):")) << U(protocol);
        EXPECT_TRUE(Has(protocol, "Проверка целостности цепей.")) << "the next step ran\n" << U(protocol);
        for (const char* absent : {"Исполнение программы прервано", "Проверьте корректность", "не достигнуто",
                                   "ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ", "Все проверки в норме."})
            EXPECT_FALSE(Has(protocol, absent)) << absent << "\n" << U(protocol);
    }
}

// A reading that fails in any step that closes with "nothing found" or the
// topology's conformity: the step's closing lines are not written for the
// part it did not finish. Every reading number of a clean run is failed in
// turn (the first one of the topology's shorts phase among them).
TEST_F(FieldBoundsTest, AFailedReadingWritesNoConformityOrNothingFoundLine) {
    struct Step {
        const char* key;
        const char* params;
    } const steps[] = {
        {"testtopology", "RN=\"10\" RNKZ=\"1e5\" onerror=\"0\""},
        {"testr", "RN=\"10\" onerror=\"0\""},
        {"testkz", "RN=\"1e5\" onerror=\"0\" dofast=\"0\" mxcheck=\"1\""},
    };
    for (const Step& st : steps) {
        for (const char* call : {"vq6483_measure", "vq6483_measure_autorange"}) {
            int failed = 0;
            for (int k = 1; k <= 40; ++k) {
                SCOPED_TRACE(std::string(st.key) + " " + call + ":" + std::to_string(k));
                NextCase();
                Harness(4, "");
                AddUutStep();
                Loaded(st.key, st.params);
                ASSERT_EQ(StationSet((std::string("FAIL ") + call + ":" + std::to_string(k) + ":0xBFFF0015").c_str()), 0);
                const std::string protocol = RunWithProtocol();
                if (!Has(protocol, "ПРОИЗОШЛА ОШИБКА ИСПОЛНЕНИЯ")) continue;
                ++failed;
                EXPECT_FALSE(Has(protocol, "Топология цепей полностью соответствует")) << U(protocol);
                EXPECT_FALSE(Has(protocol, "Ненорм не найдено.")) << U(protocol);
                EXPECT_FALSE(Has(protocol, "Все проверки в норме.")) << U(protocol);
            }
            std::printf("%s, %s failed: %d runs ended in an execution error\n", st.key, call, failed);
        }
    }
}

}  // namespace
