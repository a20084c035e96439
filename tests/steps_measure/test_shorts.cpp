// The shorts test "testkz": its texts and files, its editor, and its run on
// the stand-in: a short is reported once between its two chains whatever
// the search phases, in both polarities once per pass, against the
// reference chain only with algorithm 1, a wrong reference refused, a fixed
// range below the norm replaced by the automatic one for the test only.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Multimeter.h"
#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "stepTestKZ.h"
#include "steps_measure/StepsMeasure.h"
#include "test_paths.h"

namespace {

class ShortsTest : public MeasStepsTest {
protected:
    StepTypeMethods* Type() { return FindStepType("testkz"); }
    std::string Describe(StepRecord* s) {
        static char text[4096];
        return std::string(text, Type()->describe(s, text, sizeof text));
    }
    StepRecord* Loaded(const char* params) {
        StepRecord* s = Add("testkz");
        XmlDocHandle doc = xmldoc_FromText((std::string("<params ") + params + "/>").c_str(), 0);
        EXPECT_NE(doc, 0);
        Type()->load(s, xmldoc_Root(doc));
        xmldoc_Close(doc);
        return s;
    }
    std::string Saved(StepRecord* s) { return SaveStep(s).attrs; }

    // Six chains on connector A: chain i (number i + 1) is the wire
    // A:2i+1 - A:2i+2 (the last one three pins long), faults as netlist lines.
    void Harness(const std::string& faults) {
        std::string net = "CONNECTOR A 0 40\n";
        for (int i = 0; i < 6; ++i) net += "WIRE A:" + std::to_string(2 * i + 1) + " A:" + std::to_string(2 * i + 2) + " 0.1\n";
        net += "WIRE A:12 A:13 0.1\n" + faults;
        netlistPath_ = WriteTempFile("shorts.net", net);
        OpenHarness(netlistPath_, "P1C1 = A:1-40\n", 40);
        for (int i = 0; i < 6; ++i) {
            std::vector<std::string> pins{"A:" + std::to_string(2 * i + 1), "A:" + std::to_string(2 * i + 2)};
            if (i == 5) pins.push_back("A:13");
            AddChain(i + 1, pins);
        }
        d6483->meas.blocks[MEAS_KIND_R].delay = 0.0;
        HwType = 4;
    }

    struct Outcome {
        int32_t result;
        std::string report;
    };
    // The step's run slot as the run loop calls it, with its report.
    Outcome RunStep(StepRecord* s) {
        Outcome o{0, ""};
        o.report = ProtocolOf([&] {
            StopRequested = 0;
            WithoutHardware = 0;
            o.result = Type()->run(s);
            WithoutHardware = 1;
        });
        return o;
    }
    static int Lines(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
        return n;
    }
};

const std::string kHead = "    (Проверка на КЗ)\n";

TEST_F(ShortsTest, DescribeTextsAndFiles) {
    const std::string norm = FormatOhms(100000.0);
    struct Case {
        const char* params;  // NULL: a new step
        std::string text;
        std::string saved;
    } const cases[] = {
        {nullptr, kHead + "Норма сопротивления: не менее " + norm + "\nПри ненорме - запрос действия.\n",
         "RN=100000 alg=0 onerror=2 chgpolarity=0 dofast=1 mxcheck=1 allpoints=0 longtime=0 meastime=0 "},
        // An older step without a norm keeps the default and says so; a
        // missing "mxcheck" is on, a missing "dofast" off.
        {"alg=\"0\"",
         kHead + "Норма сопротивления: не менее " + norm +
             "\n(норма сопротивления: в файле не задано, принято по умолчанию " + norm +
             ")\nРежим отбраковки запрещен.\n",
         "RN=100000 alg=0 onerror=0 chgpolarity=0 dofast=0 mxcheck=1 allpoints=0 longtime=0 meastime=0 "},
        {"RN=\"5e6\" alg=\"1\" basecha=\"№3\" chgpolarity=\"1\" dofast=\"1\" mxcheck=\"0\" allpoints=\"1\" "
         "longtime=\"1\" meastime=\"2.5\" onerror=\"1\"",
         kHead + "Норма сопротивления: не менее " + FormatOhms(5e6) +
             "\nПроверка относительно опорной цепи: №3\nПроверка со сменой полярности.\nРежим матричной проверки "
             "запрещен.\nПодключение всех точек цепей.\nДлительная проверка в течении " +
             FormatSeconds(2.5) + ".\nПри ненорме - останов.\n",
         "RN=5000000 alg=1 basecha=№3 onerror=1 chgpolarity=1 dofast=1 mxcheck=0 allpoints=1 longtime=1 "
         "meastime=2.5 "},
        // The reference is written only for algorithm 1.
        {"RN=\"1000\" alg=\"0\" basecha=\"X\" dofast=\"1\"",
         kHead + "Норма сопротивления: не менее " + FormatOhms(1000.0) + "\n",
         "RN=1000 alg=0 onerror=0 chgpolarity=0 dofast=1 mxcheck=1 allpoints=0 longtime=0 meastime=0 "},
    };
    for (const Case& c : cases) {
        StepRecord* s = c.params ? Loaded(c.params) : Add("testkz");
        EXPECT_EQ(U(Describe(s)), U(c.text)) << (c.params ? c.params : "new");
        EXPECT_EQ(U(Saved(s)), U(c.saved));
    }
}

TEST_F(ShortsTest, TheEditorDimsWhatTheAlgorithmLeavesOutAndIsDrawn) {
    StepRecord* s = Loaded("RN=\"2e5\" alg=\"0\" dofast=\"1\" mxcheck=\"1\" longtime=\"0\" onerror=\"2\"");
    const int p = Type()->show(s);
    ASSERT_GT(p, 0);
    auto dimmed = [&](int control) {
        int d = -1;
        GetCtrlAttribute(p, control, ATTR_DIMMED, &d);
        return d;
    };
    EXPECT_EQ(dimmed(TESTKZP_BASECHA), 1);
    EXPECT_EQ(dimmed(TESTKZP_MXCHECK), 0);
    EXPECT_EQ(dimmed(TESTKZP_MEASTIME), 1);
    char text[64] = "";
    GetCtrlVal(p, TESTKZP_RN, text);
    EXPECT_EQ(U(text), U(FormatOhms(2e5)));
    // Choosing the reference algorithm clears and dims both search phases.
    ASSERT_EQ(UiTestChooseRingItem(p, TESTKZP_ALG, 1), 0);
    EXPECT_EQ(dimmed(TESTKZP_BASECHA), 0);
    EXPECT_EQ(dimmed(TESTKZP_MXCHECK), 1);
    EXPECT_EQ(dimmed(TESTKZP_DOFAST), 1);
    ASSERT_EQ(UiTestClick(p, TESTKZP_LONGTIME), 0);
    EXPECT_EQ(dimmed(TESTKZP_MEASTIME), 0);
    SetCtrlVal(p, TESTKZP_BASECHA, "№2");
    EXPECT_GT(Type()->readPanel(s), 0);
    EXPECT_EQ(U(Saved(s)), U("RN=200000 alg=1 basecha=№2 onerror=2 chgpolarity=0 dofast=0 mxcheck=0 allpoints=0 "
                             "longtime=1 meastime=0 "));
    StepRecord* c = Type()->clone(s);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Saved(c), Saved(s));
    Type()->free(c);

    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    const std::string png = Cp1251Path(QRX_PNG_DIR) + "/TESTKZP.png";
    DeleteFile(png.c_str());
    int w = 0, h = 0;
    ASSERT_EQ(UiTestSavePanelImage(p, png.c_str(), &w, &h), 0);
    EXPECT_GE(w, 600) << h;
    long size = 0;
    EXPECT_GT(FileExists(png.c_str(), &size), 0);
    EXPECT_GT(size, 1000);
}

// One short between chains 2 and 5 under every choice of search phases:
// reported once at both chains, counted, and summed up.
TEST_F(ShortsTest, AShortIsFoundByEverySearch) {
    Harness("SHORT A:4 A:9 2\n");
    StepRecord* s = Add("testkz");
    struct Case {
        const char* params;
        int32_t result;  // one fault per polarity pass
    } const cases[] = {
        {"dofast=\"1\" mxcheck=\"1\"", 1}, {"dofast=\"1\" mxcheck=\"0\"", 1}, {"dofast=\"0\" mxcheck=\"1\"", 1},
        {"dofast=\"0\" mxcheck=\"0\"", 1}, {"dofast=\"1\" mxcheck=\"1\" chgpolarity=\"1\"", 2},
        {"dofast=\"1\" mxcheck=\"1\" allpoints=\"1\"", 1},
    };
    const std::string line = "НЕНОРМА: Цепь №2 (A:3, A:4) замкнута с цепью №5 (A:9, A:10) (R=";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        s = Loaded((std::string("RN=\"1e5\" onerror=\"0\" ") + c.params).c_str());
        const Outcome o = RunStep(s);
        EXPECT_EQ(o.result, c.result) << U(o.report);
        EXPECT_EQ(CheckErrorCount, c.result);
        EXPECT_EQ(Lines(o.report, line), c.result) << U(o.report);
        EXPECT_EQ(Lines(o.report, "замкнута"), c.result) << U(o.report);
        EXPECT_NE(o.report.find("Проверка замыканий между цепями.\n  Норма сопротивления: не менее " +
                                std::string(FormatOhms(1e5)) + ".\n"),
                  std::string::npos);
        EXPECT_NE(o.report.find("\n  В процессе проверки замыканий между цепями найдено\n  ненорм - " +
                                std::to_string(c.result) + ".\n"),
                  std::string::npos)
            << U(o.report);
        if (c.result == 2) {
            EXPECT_NE(o.report.find(PolarityHeadingDirect), std::string::npos);
            EXPECT_NE(o.report.find(PolarityHeadingReverse), std::string::npos);
        }
        EXPECT_EQ(d6483->busMode, 1);
        EXPECT_EQ(d6483->allPoints, 0);
        EXPECT_EQ(d6483->meas.timeWindowOn, 0);
    }
}

// A screening that finds nothing ends the test: no partner search.
TEST_F(ShortsTest, ASoundHarnessEndsAfterTheScreening) {
    Harness("");
    StepRecord* s = Loaded("RN=\"1e5\" onerror=\"0\" dofast=\"1\" mxcheck=\"1\"");
    ResetCounters();
    const Outcome o = RunStep(s);
    EXPECT_EQ(o.result, 0);
    EXPECT_NE(o.report.find("не найдено."), std::string::npos) << U(o.report);
    EXPECT_EQ(o.report.find("замкнута"), std::string::npos);
    // Six chains: halves, quarters, eighths (three group tests), each with
    // the meter's own readings: far fewer than the 15 pairs.
    EXPECT_LE(Counter(VQ6483SIM_MEASUREMENTS), 8) << U(o.report);
}

TEST_F(ShortsTest, AgainstTheReferenceChainOnly) {
    // Chain 3 is shorted to chain 6, chain 1 to chain 2.
    Harness("SHORT A:6 A:13 2\nSHORT A:2 A:3 2\n");
    StepRecord* s = Loaded("RN=\"1e5\" onerror=\"0\" alg=\"1\" basecha=\"№3\" dofast=\"1\" mxcheck=\"1\"");
    Outcome o = RunStep(s);
    EXPECT_EQ(o.result, 1) << U(o.report);
    EXPECT_NE(o.report.find("Проверка замыканий\n  Относительно опорной цепи: №3 (A:5, A:6).\n"), std::string::npos)
        << U(o.report);
    EXPECT_NE(o.report.find("НЕНОРМА: Замыкание с цепью №6 (A:11, A:12...) (R="), std::string::npos) << U(o.report);
    EXPECT_EQ(o.report.find("цепью №2"), std::string::npos) << U(o.report);
    // A reference that names no chain stops the run.
    s = Loaded("RN=\"1e5\" onerror=\"0\" alg=\"1\" basecha=\"№77\"");
    o = RunStep(s);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(StopRequested.load(), 1);
    EXPECT_EQ(U(StatusText), U("Неверно определена опорная цепь!"));
}

// A fixed range below the norm would read a 50 kOhm short as an open.
TEST_F(ShortsTest, AFixedRangeBelowTheNormGivesWayToTheAutomaticOne) {
    Harness("SHORT A:2 A:7 50k\n");
    MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
    R.range = 10000.0;
    R.r.sourceMode = 0;
    StepRecord* s = Loaded("RN=\"1e5\" onerror=\"0\" dofast=\"1\" mxcheck=\"1\"");
    const Outcome o = RunStep(s);
    EXPECT_EQ(o.result, 1) << U(o.report);
    EXPECT_NE(o.report.find("Цепь №1 (A:1, A:2) замкнута с цепью №4 (A:7, A:8)"), std::string::npos) << U(o.report);
    EXPECT_EQ(d6483->meas.blocks[MEAS_KIND_R].range, 10000.0);
}

TEST_F(ShortsTest, RunsThatEndAtOnce) {
    // One chain and no elements: nothing can be shorted.
    netlistPath_ = WriteTempFile("one.net", "CONNECTOR A 0 4\nWIRE A:1 A:2 0.1\n");
    OpenHarness(netlistPath_, "P1C1 = A:1-4\n", 4);
    AddChain(1, {"A:1", "A:2"});
    ResetCounters();
    Outcome o = RunStep(Loaded("RN=\"1e5\""));
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(Counter(VQ6483SIM_CONNECTS), 0);
    EXPECT_EQ(o.report.find("Проверка замыканий"), std::string::npos);
    // A long test needs a fixed range on this meter.
    AddChain(2, {"A:3", "A:4"});
    HwType = 1;
    d6483->meas.blocks[MEAS_KIND_R].range = 0.0;
    d6483->meas.blocks[MEAS_KIND_R].r.sourceMode = 0;
    UiClearPopupLog();
    o = RunStep(Loaded("RN=\"1e5\" longtime=\"1\" meastime=\"1\""));
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(StopRequested.load(), 1);
    ASSERT_EQ(UiPopupLog().size(), 1u);
    EXPECT_EQ(U(UiPopupLog()[0].text).rfind(U("Использование длительной проверки при указании\nавтодиапазона"), 0), 0u);
    EXPECT_EQ(Counter(VQ6483SIM_CONNECTS), 0);
}

// What the multimeter panel showed each time an out-of-norm reading opened
// it during a run: the message before it, the contacts marked in its two
// lists and whether the test voltage was off; each time closed by Esc.
struct MultimeterSeen {
    std::vector<std::string> plus, minus;
    int hvOn = -1;
};
struct MultimeterWatch {
    std::vector<MultimeterSeen> seen;
    bool done = false;
    static void Look(void* data) {
        auto* w = static_cast<MultimeterWatch*>(data);
        if (w->done) return;
        int visible = 0;
        if (MultimeterPanel > 0 && GetPanelAttribute(MultimeterPanel, ATTR_VISIBLE, &visible) >= 0 && visible) {
            w->seen.push_back({MultimeterMarkedRows(MEASP_BASE_CONTS), MultimeterMarkedRows(MEASP_CUR_CONTS),
                               d6483 ? d6483->meas.hvOn : -1});
            UiTestKey(MultimeterPanel, MEASP_MEASMODE, VAL_ESC_VKEY);
        }
        PostDeferredCall(Look, data);
    }
};

// With the three multimeter popups switched on, a run's open (the
// continuity test) and its short (the shorts test) each tell the operator
// and open the multimeter panel on the contacts connected at that moment,
// every group check that finds the short as it narrows it down to a point
// of each chain; with "Мультиметр при КЗ 1:1" alone only that last one. The
// run goes on once Esc closes the panel.
TEST_F(ShortsTest, TheMultimeterPopupsOpenOnTheContactsOfAShortAndOfAnOpen) {
    Harness("SHORT A:4 A:9 2\n");
    AddChain(7, {"A:21", "A:22"});  // described, never wired: open
    auto run = [&](const char* key, StepRecord* step) {
        std::string report = ProtocolOf([&] {
            StopRequested = 0;
            WithoutHardware = 0;
            FindStepType(key)->run(step);
            WithoutHardware = 1;
        });
        return report;
    };
    auto texts = [&] {
        std::vector<std::string> first;
        for (const UiPopupRequest& r : popups_->Shown()) first.push_back(r.text.substr(0, r.text.find('\n')));
        return first;
    };
    auto seen = [](const MultimeterSeen& m) {
        std::string s = "+";
        for (const std::string& n : m.plus) s += " " + n;
        s += " -";
        for (const std::string& n : m.minus) s += " " + n;
        return s;
    };
    MmPopupOnShort = MmPopupOnShort11 = MmPopupOnBreak = 1;
    for (int i = 0; i < 20; ++i) popups_->Answer(1);
    // Kept past the test: the watch's last call may come after its end.
    static MultimeterWatch watch;
    watch = MultimeterWatch{};
    PostDeferredCall(MultimeterWatch::Look, &watch);
    const std::string open = run("testr", MeasStepsTest::Loaded("testr", "RN=\"1\" onerror=\"0\""));
    ASSERT_EQ(watch.seen.size(), 1u) << U(open);
    EXPECT_EQ(texts()[0], "Сопротивление выше нормы.");
    EXPECT_EQ(seen(watch.seen[0]), "+ A:21 - A:22");
    StepRecord* shorts = Loaded("RN=\"1e5\" onerror=\"0\" dofast=\"1\" mxcheck=\"1\"");
    const std::string all = run("testkz", shorts);
    ASSERT_GE(watch.seen.size(), 3u) << U(all);
    for (size_t k = 1; k < watch.seen.size(); ++k) {
        EXPECT_EQ(texts()[k], "Сопротивление ниже нормы.");
        EXPECT_FALSE(watch.seen[k].plus.empty() || watch.seen[k].minus.empty()) << seen(watch.seen[k]);
    }
    // Narrowed down to the first point of each shorted chain.
    EXPECT_EQ(seen(watch.seen.back()), "+ A:3 - A:9");
    const size_t everyShort = watch.seen.size();
    MmPopupOnShort = MmPopupOnBreak = 0;
    const std::string single = run("testkz", shorts);
    ASSERT_EQ(watch.seen.size(), everyShort + 1) << U(single);
    EXPECT_EQ(seen(watch.seen.back()), "+ A:3 - A:9");
    watch.done = true;
    MmPopupOnShort11 = 0;
    EXPECT_EQ(texts().size(), watch.seen.size());
    for (const MultimeterSeen& m : watch.seen) EXPECT_EQ(m.hvOn, 0);
    // The run went on past the panel: both steps reported their fault.
    EXPECT_NE(open.find("A:21 - A:22 обрыв"), std::string::npos) << U(open);
    for (const std::string* r : {&all, &single})
        EXPECT_NE(r->find("Цепь №2 (A:3, A:4) замкнута с цепью №5 (A:9, A:10)"), std::string::npos) << U(*r);
}

}  // namespace

namespace {

// The operator in the multimeter a popup opened: the marks cleared, the
// contacts given marked on their buses, one reading, then "закрыть".
struct OperatorMeasures {
    std::vector<std::string> plus, minus;
    bool done = false, measured = false;
    static void Mark(int list, const std::string& name) {
        int rows = 0;
        GetNumListItems(MultimeterPanel, list, &rows);
        for (int r = 0; r < rows; ++r) {
            int v = -1;
            GetValueFromIndex(MultimeterPanel, list, r, &v);
            if (v >= 0 && v < ContactCount && name == ContactTable[v].name) {
                UiTestMarkListItem(MultimeterPanel, list, r);
                return;
            }
        }
        ADD_FAILURE() << name;
    }
    static void Look(void* data) {
        auto* o = static_cast<OperatorMeasures*>(data);
        if (o->done) return;
        int visible = 0;
        if (MultimeterPanel > 0 && GetPanelAttribute(MultimeterPanel, ATTR_VISIBLE, &visible) >= 0 && visible) {
            const int p = MultimeterPanel;
            if (!o->plus.empty()) {
                UiTestClick(p, MEASP_UNSELBASE);
                int dimmed = 1;
                GetCtrlAttribute(p, MEASP_UNSELCUR, ATTR_DIMMED, &dimmed);
                if (!dimmed) UiTestClick(p, MEASP_UNSELCUR);
                for (const std::string& n : o->plus) Mark(MEASP_BASE_CONTS, n);
                for (const std::string& n : o->minus) Mark(MEASP_CUR_CONTS, n);
                int cycle = 0;
                GetCtrlVal(p, MEASP_CYCLE, &cycle);
                if (cycle) UiTestClick(p, MEASP_CYCLE);
                UiTestClick(p, MEASP_STARTSTOP);
                o->measured = true;
            }
            UiTestClick(p, MEASP_COMMANDBUTTON);
        }
        PostDeferredCall(Look, data);
    }
};

}  // namespace

// Two opens in a row, the multimeter popping up on the first: the operator
// measures a sound chain there and closes the panel; the second open is
// found all the same, the report as when the panel was closed untouched.
TEST_F(ShortsTest, TheContactsAnOperatorMeasuresInThePopupHideNoLaterOpen) {
    Harness("");
    AddChain(7, {"A:21", "A:22"});  // described, never wired: both open
    AddChain(8, {"A:23", "A:24"});
    MmPopupOnBreak = 1;
    auto report = [&](std::vector<std::string> plus, std::vector<std::string> minus) {
        for (int i = 0; i < 4; ++i) popups_->Answer(1);
        // Kept past the test: the watch's last call may come after its end.
        static OperatorMeasures op;
        op = OperatorMeasures{std::move(plus), std::move(minus)};
        PostDeferredCall(OperatorMeasures::Look, &op);
        UiTestPumpIdle(50);  // the watch of a run before has seen it ended
        StepRecord* step = MeasStepsTest::Loaded("testr", "RN=\"1\" onerror=\"0\"");
        const std::string text = ProtocolOf([&] {
            StopRequested = 0;
            WithoutHardware = 0;
            FindStepType("testr")->run(step);
            WithoutHardware = 1;
        });
        op.done = true;
        UiTestPumpIdle(50);
        return std::make_pair(text, op.measured);
    };
    const auto untouched = report({}, {});
    const auto measured = report({"A:1"}, {"A:2"});
    MmPopupOnBreak = 0;
    EXPECT_FALSE(untouched.second);
    EXPECT_TRUE(measured.second);
    EXPECT_NE(measured.first.find("A:23 - A:24 обрыв"), std::string::npos) << U(measured.first);
    EXPECT_EQ(U(measured.first), U(untouched.first));
}
