// The continuity test under vibration "testrvibro": its settings and texts,
// its run on the stand-in over chains with an intermittent contact at every
// position (a pair reported exactly when the stand-in read an open on it),
// report lines worked by hand from a contact that steps in simulated time,
// the operator popup while sampling goes on, and every way out leaving the
// station as it found it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "MeasPlot.h"
#include "QRX.h"
#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui_test.h"
#include "stepTestRvibro.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "test_paths.h"
#include "hardware/vq6483vxi_32.h"

namespace {

class RvibroTest : public MeasStepsTest {
protected:
    void TearDown() override {
        UiSetPopupHook(nullptr);
        MeasStepsTest::TearDown();
    }
    StepTypeMethods* T() { return FindStepType("testrvibro"); }
    // A chain A:1 .. A:k of 0.05 Ohm wires; lines replace wires where given
    // (the wire from A:i to A:i+1 is left out when a line names A:i first).
    void OpenChain(int k, const std::vector<std::string>& lines = {}, int chains = 1) {
        std::string net = "CONNECTOR A 0 40\n";
        for (int c = 0; c < chains; ++c)
            for (int i = 1; i < k; ++i) {
                const int a = c * k + i;
                const std::string from = "A:" + std::to_string(a) + " ";
                bool replaced = false;
                for (const std::string& l : lines) replaced |= l.find(" " + from) != std::string::npos &&
                                                                l.find(" " + from) == l.find(' ');
                if (!replaced) net += "WIRE " + from + "A:" + std::to_string(a + 1) + " 0.05\n";
            }
        for (const std::string& l : lines) net += l + "\n";
        netlistPath_ = WriteTempFile("vibro.net", net);
        // The measuring time is the readings' own; the step waits on nothing
        // but the unit.
        clockSleep_ = "0";
        OpenHarness(netlistPath_, "P1C1 = A:1-40\n", 40);
        UseStandInClock();
        for (int c = 0; c < chains; ++c) {
            std::vector<std::string> contacts;
            for (int i = 1; i <= k; ++i) contacts.push_back("A:" + std::to_string(c * k + i));
            AddChain(c + 1, contacts);
        }
        HwType = 4;
        d6483->meas.blocks[MEAS_KIND_R].delay = 0.0;
    }
    RvibroStepRecord* NewStep(double RN, double DRN, double meastime, int32_t freq = 500) {
        auto* r = reinterpret_cast<RvibroStepRecord*>(Add("testrvibro"));
        EXPECT_NE(r, nullptr);
        r->RN = RN;
        r->DRN = DRN;
        r->meastime = meastime;
        r->freq = freq;
        r->onerror = 0;
        return r;
    }
    struct Outcome {
        int32_t result;
        std::string report;  // the run protocol
        std::string full;    // the full summary, the in-norm lines too
    };
    Outcome RunStep(RvibroStepRecord* r) {
        const std::string path = WriteTempFile("vibro.log", ""), fullPath = WriteTempFile("vibro-full.log", "");
        RunProtocolFile = SysFopen(path.c_str(), "w");
        FullSummaryFile = SysFopen(fullPath.c_str(), "w");
        FullSummaryEncoded = 0;
        EXPECT_NE(RunProtocolFile, nullptr);
        ProtocolLevel = 1;
        LogFlags |= 4;  // the in-norm lines kept
        StopRequested = 0;
        WithoutHardware = 0;
        ResetPairReadings(Session());
        Outcome o{T()->run(&r->head), "", ""};
        WithoutHardware = 1;
        FlushLog();
        std::fclose(RunProtocolFile);
        std::fclose(FullSummaryFile);
        RunProtocolFile = nullptr;
        FullSummaryFile = nullptr;
        EXPECT_EQ(SysReadWholeFile(path.c_str(), &o.report, 1), 0);
        EXPECT_EQ(SysReadWholeFile(fullPath.c_str(), &o.full, 1), 0);
        DeleteFile(path.c_str());
        DeleteFile(fullPath.c_str());
        return o;
    }
    int32_t P(const std::string& name) { return FindContactIndexSorted(name.c_str()); }
    // The report line of a pair ("A:1 - A:3 ("), empty when none.
    static std::string PairLine(const std::string& report, const std::string& pair) {
        const size_t at = report.find(pair);
        if (at == std::string::npos) return "";
        const size_t from = report.rfind('\n', at);
        const size_t to = report.find('\n', at);
        return report.substr(from == std::string::npos ? 0 : from + 1, to - (from == std::string::npos ? 0 : from + 1));
    }
    static bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }
    // The station as the step found it: R settings, bus mode, plot, relays.
    struct Station {
        double range, aperture, window;
        int32_t windowOn;
    };
    Station Take() {
        const MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
        return {R.range, R.aperture, d6483->meas.timeWindow, d6483->meas.timeWindowOn};
    }
    void ExpectLeftAsFound(const Station& s) {
        const MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
        EXPECT_EQ(R.range, s.range);
        EXPECT_EQ(R.aperture, s.aperture);
        EXPECT_EQ(d6483->meas.timeWindow, s.window);
        EXPECT_EQ(d6483->meas.timeWindowOn, 0);
        EXPECT_EQ(d6483->busMode, 1);
        int visible = 1;
        if (PlotPanel > 0) GetPanelAttribute(PlotPanel, ATTR_VISIBLE, &visible);
        else visible = 0;
        EXPECT_EQ(visible, 0);
        EXPECT_EQ(ConnectedPoints(Session()), 0);
    }
};

// ---- settings and texts --------------------------------------------------------------

TEST_F(RvibroTest, DefaultsSaveLoadAndDescription) {
    StepRecord* s = Add("testrvibro");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(U(T()->title), U("Проверка целостности цепей под вибрацией"));
    ASSERT_NE(T()->weight, nullptr);
    EXPECT_DOUBLE_EQ(T()->weight(s), 100.0);
    EXPECT_EQ(Saved(s), "RN=10 DRN=0.5 freq=500 onerror=2 alg=0 polarity=0 waitoper=0 meastime=3 dRtime=0 log_min=0 "
                        "log_max=0 log_mean=0 ");
    EXPECT_EQ(U(Describe(s)), U("    (Проверка целостности цепей под вибрацией)\nНорма сопротивления: не более 10 Ом\n"
                                "Допустимый дребезг сопротивления: не более 0.5 Ом\nЧастота опроса: 500 Гц\n"
                                "Время проверки 3 с.\nВсе точки проверяются относительно первой\n"
                                "При ненорме - запрос действия.\n"));
    StepRecord* l = Loaded("testrvibro", "RN=\"2.5\" DRN=\"0.1\" dRtime=\"0.2\" polarity=\"2\" alg=\"1\" waitoper=\"1\" "
                                         "log_min=\"1\" log_mean=\"1\" onerror=\"1\"");
    auto* r = reinterpret_cast<RvibroStepRecord*>(l);
    // Missing keys load as 0, but the sampling rate and time take their
    // defaults (a rate of 0 would give no aperture), and say so.
    EXPECT_EQ(r->freq, 500);
    EXPECT_EQ(r->meastime, 3.0);
    EXPECT_EQ(r->log_max, 0);
    const std::string d = Describe(l);
    EXPECT_TRUE(Has(d, "Допустимый дребезг сопротивления: не более 0.1 Ом в течении 200 мс\n")) << U(d);
    EXPECT_TRUE(Has(d, "(частота опроса: в файле не задано, принято по умолчанию 500 Гц)\n")) << U(d);
    EXPECT_TRUE(Has(d, "(время проверки: в файле не задано")) << U(d);
    EXPECT_TRUE(Has(d, "Проверка со сменой полярности\nПри обрыве продолжение проверки со следующей точки\n"
                       "При каждой ненорме ожидать действий оператора\nВ протокол значения дребезга: минимум среднее \n"
                       "При ненорме - останов.\n")) << U(d);
    StepRecord* neg = Loaded("testrvibro", "freq=\"-3\" meastime=\"-1\" RN=\"1\"");
    EXPECT_EQ(reinterpret_cast<RvibroStepRecord*>(neg)->freq, 500);
    EXPECT_EQ(reinterpret_cast<RvibroStepRecord*>(neg)->meastime, 3.0);
}

TEST_F(RvibroTest, ThePanelBoundsRateTimeAndWindow) {
    StepRecord* s = Add("testrvibro");
    const int p = T()->show(s);
    ASSERT_GT(p, 0);
    struct Bound {
        int control;
        double lo, hi;
    };
    for (const Bound& b : {Bound{RVIBP_FREQ, 1, 5000}, Bound{RVIBP_MEASTIME, 0.1, 3600}, Bound{RVIBP_DRTIME, 0, 3600}}) {
        double lo = -1, hi = -1;
        GetCtrlAttribute(p, b.control, ATTR_MIN_VALUE, &lo);
        GetCtrlAttribute(p, b.control, ATTR_MAX_VALUE, &hi);
        EXPECT_EQ(lo, b.lo) << b.control;
        EXPECT_EQ(hi, b.hi) << b.control;
    }
    const std::string png = Cp1251Path(QRX_PNG_DIR) + "/stepTestRvibro.png";
    MakePath(Cp1251Path(QRX_PNG_DIR).c_str());
    DisplayPanel(p);
    EXPECT_EQ(UiTestSavePanelImage(p, png.c_str()), 0);
}

TEST_F(RvibroTest, ThePlotsValueAxisFollowsItsRules) {
    OpenChain(2);
    struct Case {
        std::vector<double> samples;
        double lo, hi, tolerance;
    };
    const Case cases[] = {
        {{0.01, 0.02}, 0.0, 0.025, 0.0},
        {{0.03, 0.04}, 0.0, 0.05, 0.0},
        {{0.1, 0.2}, 0.1, 0.2, 1e-9},
        {{0.1, 0.2, 9.99e38}, 0.1, 0.4, 1e-9},    // some over range: the top doubled
        {{9.99e38, 9.99e38}, 0.0, 100000.0, 0.0}, // all over range, the top capped
        {{1e6, 2e6}, 1e6, 100000.0, 1.0},         // the top capped
        {{1.0, 1.02}, 0.96, 1.05, 0.02},          // widened to 0.05 at least, rounded outward
    };
    for (const Case& c : cases) {
        MeasPlot->count = 0;
        MeasPlot->start = -1.0;
        MeasPlot->panel = 0;  // no drawing: the bounds only
        double lo = -1.0, hi = -1.0;
        for (double v : c.samples) PlotVibroSample(100.0, v, &lo, &hi);
        EXPECT_EQ(MeasPlot->count, static_cast<int>(c.samples.size()));
        EXPECT_NEAR(lo, c.lo, c.tolerance) << c.samples[0];
        EXPECT_NEAR(hi, c.hi, c.tolerance) << c.samples[0];
    }
    // The buffer keeps the span only: the oldest go, the newest stays.
    MeasPlot->count = 0;
    MeasPlot->start = -1.0;
    PlotVibroSample(0.0, 1.0, nullptr, nullptr);
    Sleep(2);
    PlotVibroSample(0.0, 2.0, nullptr, nullptr);
    EXPECT_EQ(MeasPlot->count, 1);
    EXPECT_EQ(MeasPlot->values[0], 2.0);
}

// ---- the run ---------------------------------------------------------------------------

TEST_F(RvibroTest, APairIsReportedExactlyWhenTheStandInReadAnOpenOnIt) {
    int runs = 0, reported = 0, sound = 0;
    for (int k : {2, 3, 6, 12, 20}) {
        for (int at = 1; at < k; at += (k > 6 ? k / 3 : 1)) {
            SCOPED_TRACE("chain of " + std::to_string(k) + ", intermittent after A:" + std::to_string(at));
            const double probability = 0.01 + 0.19 * at / k;
            char line[128];
            std::snprintf(line, sizeof line, "INTERMITTENT A:%d A:%d 0.05 1M %.3f", at, at + 1, probability);
            // A contact that wobbles inside the norm elsewhere in the chain.
            std::vector<std::string> lines{line, "SEED " + std::to_string(7 * k + at)};
            if (k > 2) {
                const int w = at == 1 ? 2 : 1;
                lines.push_back("WOBBLE A:" + std::to_string(w) + " A:" + std::to_string(w + 1) + " 0.05 0.2 0.01");
            }
            OpenChain(k, lines);
            RvibroStepRecord* r = NewStep(10.0, 0.5, 0.03);
            const Outcome o = RunStep(r);
            ++runs;
            int faulty = 0;
            for (int j = 2; j <= k; ++j) {
                const std::string name = "A:" + std::to_string(j);
                const std::vector<uint64_t> c = PairReadings(Session(), P("A:1"), P(name));
                EXPECT_GT(c[0], 0u) << name;
                const std::string pair = PairLine(o.full, "A:1 - " + name + " (");
                EXPECT_FALSE(pair.empty()) << name << "\n" << U(o.full);
                const bool fault = Has(pair, "больше нормы");
                EXPECT_EQ(fault, c[1] > 0) << name << " opens " << c[1] << "\n" << U(o.report);
                if (j <= at) EXPECT_EQ(c[1], 0u) << name;  // the contact is not on its path
                faulty += fault;
                sound += !fault;
            }
            EXPECT_EQ(o.result, faulty > 0 ? 1 : 0) << U(o.report);
            reported += faulty;
            ClearChainModel();
            StepsTest::TearDown();
            StepsTest::SetUp();
        }
    }
    std::printf("vibration runs: %d, pairs reported: %d, pairs in norm: %d\n", runs, reported, sound);
}

TEST_F(RvibroTest, TheSoundHarnessReportsNothing) {
    OpenChain(8, {"WOBBLE A:3 A:4 0.05 0.3 0.01"}, 2);
    RvibroStepRecord* r = NewStep(10.0, 0.5, 0.03);
    r->log_min = r->log_max = r->log_mean = 1;
    const Station before = Take();
    const Outcome o = RunStep(r);
    EXPECT_EQ(o.result, 0) << U(o.report);
    EXPECT_FALSE(Has(o.report, "больше нормы")) << U(o.report);
    EXPECT_TRUE(Has(o.report, "\nСтатистика по сопротивлениям цепей:\n  минимальный дребезг сопротивления dR=")) << U(o.report);
    EXPECT_TRUE(Has(o.report, "не найдено")) << U(o.report);
    ExpectLeftAsFound(before);
}

TEST_F(RvibroTest, ReportLinesMatchValuesWorkedFromAStep) {
    struct Case {
        const char* name;
        double RN, DRN;
        double meastime;
    };
    // 0.1 Ohm stepping to 0.4 Ohm: a bounce of 0.3 Ohm.
    const Case cases[] = {{"bounce", 1.0, 0.2, 5.0}, {"norm", 0.3, 0.5, 5.0}, {"in norm", 1.0, 0.5, 0.2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenChain(2, {"RES A:1 A:2 1G"});
        ASSERT_EQ(SimFault(Session(), "CUT A:1 A:2"), 0);
        ASSERT_EQ(SimFault(Session(), "STEPR A:1 A:2 0.1 0.4 0.06"), 0);
        RvibroStepRecord* r = NewStep(c.RN, c.DRN, c.meastime);
        r->log_max = 1;
        const Outcome o = RunStep(r);
        const std::vector<uint64_t> n = PairReadings(Session(), P("A:1"), P("A:2"));
        ASSERT_GT(n[0], n[2]) << U(o.report);
        ASSERT_GT(n[2], 0u) << U(o.report);
        const double mean = (0.1 * static_cast<double>(n[0] - n[2]) + 0.4 * static_cast<double>(n[2])) / n[0];
        char meanText[64];
        std::snprintf(meanText, sizeof meanText, "%s", FormatOhms(mean));
        const std::string dR = FormatOhms(0.3);
        const std::string chain = ChainName(0);
        std::string expected;
        if (std::strcmp(c.name, "bounce") == 0) {
            // Sampling ends at the first sample past the step.
            EXPECT_EQ(n[2], 1u);
            expected = "   A:1 - A:2 (R=" + std::string(meanText) + ", dR=" + dR + ", больше нормы)\n";
        } else if (std::strcmp(c.name, "norm") == 0) {
            EXPECT_EQ(n[2], 1u);
            expected = "   A:1 - A:2 (Rмакс=" + std::string(FormatOhms(0.4)) + ", больше нормы, Rср=" + meanText + ")\n";
        } else {
            expected = "Цепь " + chain + ":   A:1 - A:2 (R=" + meanText + ", dR=" + dR + ")\n";
        }
        EXPECT_TRUE(Has(o.full, expected)) << U(expected) << "\n" << U(o.report);
        EXPECT_TRUE(Has(o.report, "  максимальный дребезг сопротивления dR=" + dR + " (A:1 - A:2)\n")) << U(o.report);
        EXPECT_EQ(o.result, std::strcmp(c.name, "in norm") == 0 ? 0 : 1);
        ClearChainModel();
        StepsTest::TearDown();
        StepsTest::SetUp();
    }
}

TEST_F(RvibroTest, BothPolaritiesCountAChainTwiceAndAlgOneMeasuresOnFromTheBreak) {
    // A five-point chain open after its second point.
    OpenChain(5, {"CAP A:2 A:3 1n"});
    RvibroStepRecord* r = NewStep(10.0, 0.5, 0.02);
    r->polarity = 2;
    Outcome o = RunStep(r);
    EXPECT_EQ(o.result, 2) << U(o.report);
    EXPECT_TRUE(Has(o.report, "  Подключение со сменой полярности\n")) << U(o.report);
    EXPECT_TRUE(Has(o.report, PolarityHeadingDirect)) << U(o.report);
    EXPECT_TRUE(Has(o.report, PolarityHeadingReverse)) << U(o.report);
    // alg 0: every point against the first.
    EXPECT_GT(PairReadings(Session(), P("A:1"), P("A:4"))[0], 0u);
    EXPECT_EQ(PairReadings(Session(), P("A:3"), P("A:4"))[0], 0u);

    r->polarity = 0;
    r->alg = 1;
    o = RunStep(r);
    EXPECT_EQ(o.result, 1) << U(o.report);
    EXPECT_GT(PairReadings(Session(), P("A:1"), P("A:3"))[0], 0u);
    EXPECT_GT(PairReadings(Session(), P("A:3"), P("A:4"))[0], 0u);
    EXPECT_GT(PairReadings(Session(), P("A:3"), P("A:5"))[0], 0u);
    EXPECT_EQ(PairReadings(Session(), P("A:1"), P("A:4"))[0], 0u);
    EXPECT_TRUE(Has(o.full, "   A:3 - A:4 (R=")) << U(o.full);
}

TEST_F(RvibroTest, TheFixedRangeComesFromTheNormAndTheStepPutsItsSettingsBack) {
    OpenChain(3);
    MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
    R.range = 0.0;
    R.r.sourceMode = 0;
    const double aperture = R.aperture;
    RvibroStepRecord* r = NewStep(10.0, 0.5, 0.02, 2000);
    const Station before = Take();
    const Outcome o = RunStep(r);
    EXPECT_EQ(o.result, 0) << U(o.report);
    // What the unit was set to: v = 10 + 0.5 / 2 = 10.25 gives the 100 Ohm
    // range, and the aperture is 1 / 2000 s.
    double range = 0.0, unitAperture = 0.0;
    ASSERT_EQ(vq6483_attr64_q(Session(), 5, 1, &range), 0);
    ASSERT_EQ(vq6483_attr64_q(Session(), 5, 2, &unitAperture), 0);
    EXPECT_EQ(range, 100.0);
    EXPECT_DOUBLE_EQ(unitAperture, 0.0005);
    EXPECT_TRUE(Has(o.report, "  Частота опроса 2000 Гц.\n")) << U(o.report);
    ExpectLeftAsFound(before);
    EXPECT_EQ(R.aperture, aperture);
    EXPECT_EQ(R.range, 0.0);
}

// The operator's STOP once the sampling is under way, served by the pump
// between two samples as a pressed button is: at a moment of the sampling,
// not of the host's clock, which a loaded core moves at another pace.
void (*g_pumpIfDue)() = nullptr;
void StopOnceSampling() {
    if (VibroSampleCount > 50) StopRequested = 1;
    g_pumpIfDue();
}

TEST_F(RvibroTest, EveryWayOutLeavesTheStationAsFound) {
    struct Way {
        const char* name;
        const char* fail;      // VQ6483_FAIL, or NULL
        const char* linkLoss;  // VQ6483_LINK_LOSS, or NULL
        bool stop;
        int32_t result;        // expected; 1 means "above 0", -2 "below 0"
    };
    const Way ways[] = {
        {"end", nullptr, nullptr, false, 0},
        {"stop", nullptr, nullptr, true, 0},
        {"not ready", "vq6483_measure_result:6:0xBFFC0805", nullptr, false, -2},
        // A reading started while the one before is drawn fails to start.
        {"start refused", "vq6483_measure_start:5:0xBFFC0805", nullptr, false, -2},
        {"lost link", nullptr, "0xBFFC080C@vq6483_measure_result:8", false, 99},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        if (w.fail) setenv("VQ6483_FAIL", w.fail, 1);
        if (w.linkLoss) setenv("VQ6483_LINK_LOSS", w.linkLoss, 1);
        OpenChain(4, {}, 2);
        unsetenv("VQ6483_FAIL");
        unsetenv("VQ6483_LINK_LOSS");
        popups_->Answer(1);
        RvibroStepRecord* r = NewStep(10.0, 0.5, w.stop ? 3.0 : 0.02);
        const Station before = Take();
        g_pumpIfDue = CoreHooks.pumpEventsIfDue;
        if (w.stop) CoreHooks.pumpEventsIfDue = StopOnceSampling;
        const Outcome o = RunStep(r);
        CoreHooks.pumpEventsIfDue = g_pumpIfDue;
        if (w.result == -2) EXPECT_LT(o.result, 0) << U(o.report);
        else if (w.result == 99) EXPECT_NE(o.result, 0) << U(o.report);
        else EXPECT_EQ(o.result, w.result) << U(o.report);
        if (w.stop) EXPECT_TRUE(Has(o.report, "Проверка прервана, осталось непроверенных цепей: ")) << U(o.report);
        if (w.fail) EXPECT_TRUE(Has(o.report, "Цепь ")) << U(o.report);
        ExpectLeftAsFound(before);
        StopRequested = 0;
        ClearChainModel();
        StepsTest::TearDown();
        StepsTest::SetUp();
    }
}

using JournalFn = int32_t (*)(int32_t, char*, int32_t, uint32_t*, double*);
JournalFn Journal() {
    static HMODULE core = LoadLibrary("vqsimcore.dll");
    return core ? reinterpret_cast<JournalFn>(GetProcAddress(core, "vqsim_journal")) : nullptr;
}
int JournalLength() { return Journal() ? Journal()(-1, nullptr, 0, nullptr, nullptr) : 0; }
// The unit's calls in order from the journal's entry `from` on.
std::vector<std::string> UnitCalls(int from, uint32_t session) {
    std::vector<std::string> calls;
    for (int i = from; i < JournalLength(); ++i) {
        char fn[64] = "";
        uint32_t vi = 0;
        Journal()(i, fn, sizeof fn, &vi, nullptr);
        if (vi == session && std::strncmp(fn, "vq6483_", 7) == 0) calls.push_back(fn);
    }
    return calls;
}

void StopFromTheEvents(void*) { StopRequested = 1; }

// A reading runs while the sample before is drawn and the events are
// handled: whichever way the sampling ends, every reading it started was
// read to its value and judged, nothing else was asked of the unit while
// one ran (the pump's switch-off of a source left on waits too), and none
// was left running.
TEST_F(RvibroTest, EveryReadingStartedIsReadAndJudgedWhicheverWayTheSamplingEnds) {
    struct Way {
        const char* name;
        bool stepping;  // 0.1 Ohm to 0.4 Ohm: a bounce above the allowed 0.2 Ohm
        int popup;      // waitoper: the answer at once (1, 2), or -1: left open, a stop from the events
        int32_t result;
    };
    const Way ways[] = {
        {"time up", false, 0, 0},
        {"out of norm", true, 0, 1},
        {"Продолжить", true, 1, 1},
        {"Остановить", true, 2, 1},
        {"stop from the events", true, -1, 1},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        OpenChain(2, {"RES A:1 A:2 1G"});
        ASSERT_EQ(SimFault(Session(), "CUT A:1 A:2"), 0);
        ASSERT_EQ(SimFault(Session(), w.stepping ? "STEPR A:1 A:2 0.1 0.4 0.06" : "STEPR A:1 A:2 0.1 0.1 0.06"), 0);
        popups_.reset();
        int shown = 0;
        std::atomic<bool> done{false};
        std::thread watchdog;
        UiSetPopupHook([&](const UiPopupRequest& q, UiPopupAnswer& a) {
            a.result = 1;
            if (q.title != "Проверка целостности цепей под вибрацией") return;
            ++shown;
            a.result = w.popup;
            if (w.popup >= 0) return;
            PostDeferredCall(StopFromTheEvents, nullptr);
            // Never a hang: a stop that never came ends the run.
            watchdog = std::thread([&done] {
                for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (!done) StopRequested = 1;
            });
        });
        IsRunning = 1;
        RvibroStepRecord* r = NewStep(1.0, 0.2, w.stepping ? 5.0 : 0.2);
        r->waitoper = w.popup != 0;
        const Station before = Take();
        const int from = JournalLength();
        const Outcome o = RunStep(r);
        done = true;
        if (watchdog.joinable()) watchdog.join();
        IsRunning = 0;
        UiSetPopupHook(nullptr);
        EXPECT_EQ(o.result, w.result) << U(o.report);
        EXPECT_EQ(shown, w.popup != 0 ? 1 : 0);
        EXPECT_EQ(StopRequested.load(), w.popup == 2 || w.popup == -1 ? 1 : 0);
        // Every value the unit gave was a sample, and the sampling stopped at
        // the first one past the step when nobody was asked.
        const std::vector<uint64_t> n = PairReadings(Session(), P("A:1"), P("A:2"));
        EXPECT_EQ(n[0], static_cast<uint64_t>(VibroSampleCount));
        EXPECT_GT(VibroSampleCount, 5);
        if (w.stepping && w.popup == 0) EXPECT_EQ(n[2], 1u);
        // The sampling's calls: after the source is on (the source's own
        // start before it is never read), up to the relays going off.
        std::vector<std::string> calls = UnitCalls(from, Session());
        const auto on = std::find(calls.rbegin(), calls.rend(), "vq6483_OnCurr");
        ASSERT_NE(on, calls.rend());
        calls.erase(calls.begin(), on.base());
        int starts = 0;
        bool running = false;
        for (const std::string& c : calls) {
            if (c == "vq6483_measure_start") {
                EXPECT_FALSE(running) << "a reading started over one never read";
                running = true;
                ++starts;
            } else if (c == "vq6483_measure_result") {
                running = false;
            } else {
                EXPECT_FALSE(running) << c << " while a reading ran";
                break;
            }
        }
        EXPECT_FALSE(running) << "a reading was left running";
        EXPECT_EQ(starts, VibroSampleCount);
        ExpectLeftAsFound(before);
        StopRequested = 0;
        ClearChainModel();
        StepsTest::TearDown();
        StepsTest::SetUp();
    }
}

// The windows' thread held in an event (a slow redraw, a busy desktop): the
// sampling goes on meanwhile, and the plot gets every sample afterwards.
struct HeldWindows {
    std::atomic<int64_t> before{-1}, after{-1};
};
HeldWindows* g_held = nullptr;

void HoldTheWindows(void*) {
    if (!g_held) return;
    g_held->before = VibroSampleCount.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_held->after = VibroSampleCount.load();
    StopRequested = 1;
}

TEST_F(RvibroTest, SamplingGoesOnWhileTheWindowsAreHeld) {
    OpenChain(2);
    HeldWindows held;
    g_held = &held;
    std::atomic<bool> done{false};
    VibroSampleCount = 0;
    // Held once the sampling is under way; never a hang: a hold that never
    // came ends the run.
    std::thread poster([&done] {
        for (int i = 0; i < 2000 && !done && VibroSampleCount.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        PostDeferredCall(HoldTheWindows, nullptr);
        for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!done) StopRequested = 1;
    });
    RvibroStepRecord* r = NewStep(10.0, 0.5, 30.0);
    const Station before = Take();
    const Outcome o = RunStep(r);
    done = true;
    poster.join();
    g_held = nullptr;
    ASSERT_GE(held.after.load(), 0) << "the windows were never held\n" << U(o.report);
    EXPECT_GE(held.after - held.before, 10) << "no sampling while the windows were held";
    // Every sample was read from the unit, and reached the plot.
    EXPECT_EQ(PairReadings(Session(), P("A:1"), P("A:2"))[0], static_cast<uint64_t>(VibroSampleCount.load()));
    EXPECT_EQ(MeasPlot->count, VibroSampleCount.load());
    ExpectLeftAsFound(before);
    StopRequested = 0;
}

// The operator popup: shown without waiting, sampling goes on under it.
struct PopupWatch {
    std::atomic<int> shown{0};
    int64_t samplesAtShow = 0;
    int answer = 1;
    std::atomic<bool> answered{false};
    bool clicked = false;
    std::string text, title;
    std::thread clicker;
};
PopupWatch* g_watch = nullptr;

void ClickPopup(void*) {
    const int popup = VibroPopupPanel();
    EXPECT_GT(popup, 0);
    if (popup <= 0 || !g_watch) return;
    // Where it stands, and what it and the plot look like, for a person.
    int top = 0, left = 0, ptop = 0, pleft = 0, pheight = 0;
    GetPanelAttribute(popup, ATTR_TOP, &top);
    GetPanelAttribute(popup, ATTR_LEFT, &left);
    GetPanelAttribute(PlotPanel, ATTR_TOP, &ptop);
    GetPanelAttribute(PlotPanel, ATTR_LEFT, &pleft);
    GetPanelAttribute(PlotPanel, ATTR_HEIGHT, &pheight);
    EXPECT_EQ(top, ptop + pheight + 32);
    EXPECT_EQ(left, pleft + 8);
    MakePath(Cp1251Path(QRX_PNG_DIR).c_str());
    EXPECT_EQ(UiTestSavePanelImage(PlotPanel, (Cp1251Path(QRX_PNG_DIR) + "/vibro_plot.png").c_str()), 0);
    EXPECT_EQ(UiTestSavePanelImage(popup, (Cp1251Path(QRX_PNG_DIR) + "/vibro_popup.png").c_str()), 0);
    EXPECT_GT(VibroSampleCount, g_watch->samplesAtShow + 10);
    EXPECT_EQ(UiTestClick(popup, g_watch->answer == 1 ? MSGPOPUP_BTN1 : MSGPOPUP_BTN2), 0);
    g_watch->answered = true;
    g_watch->clicked = true;
}

TEST_F(RvibroTest, WaitoperKeepsSamplingUnderThePopupUntilTheOperatorAnswers) {
    for (int answer : {1, 2}) {
        SCOPED_TRACE(answer == 1 ? "Продолжить" : "Остановить");
        OpenChain(3, {"RES A:1 A:2 1G"});
        ASSERT_EQ(SimFault(Session(), "CUT A:1 A:2"), 0);
        ASSERT_EQ(SimFault(Session(), "STEPR A:1 A:2 0.1 0.4 0.04"), 0);
        PopupWatch watch;
        watch.answer = answer;
        g_watch = &watch;
        popups_.reset();
        UiSetPopupHook([&watch](const UiPopupRequest& q, UiPopupAnswer& a) {
            if (q.title != "Проверка целостности цепей под вибрацией") {
                a.result = 1;
                return;
            }
            watch.text = q.text;
            watch.samplesAtShow = VibroSampleCount;
            ++watch.shown;
            a.result = -1;  // left open, as a person would leave it for a moment
            watch.clicker = std::thread([&watch] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                PostDeferredCall(ClickPopup, nullptr);
                // Never a hang: a popup nobody answers ends the run.
                for (int i = 0; i < 200 && !watch.answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (!watch.answered) StopRequested = 1;
            });
        });
        IsRunning = 1;
        RvibroStepRecord* r = NewStep(1.0, 0.2, 0.5);
        r->waitoper = 1;
        const Station before = Take();
        const Outcome o = RunStep(r);
        IsRunning = 0;
        watch.answered = true;
        if (watch.clicker.joinable()) watch.clicker.join();
        UiSetPopupHook(nullptr);
        g_watch = nullptr;
        EXPECT_EQ(watch.shown.load(), 1);
        EXPECT_TRUE(watch.clicked) << "the popup was not answered by its button";
        EXPECT_EQ(watch.text, "  Ненорма при проверке: A:1 - A:2  ");
        // The pair is reported either way; "Остановить" stops the run
        // before the rest of the chain.
        EXPECT_EQ(o.result, 1) << U(o.report);
        EXPECT_TRUE(Has(o.report, "   A:1 - A:2 (R=")) << U(o.report);
        if (answer == 1) {
            EXPECT_FALSE(Has(o.report, "Проверка прервана")) << U(o.report);
            EXPECT_GT(PairReadings(Session(), P("A:1"), P("A:3"))[0], 0u);
        } else {
            EXPECT_EQ(StopRequested.load(), 1);
            EXPECT_EQ(PairReadings(Session(), P("A:1"), P("A:3"))[0], 0u);
        }
        ExpectLeftAsFound(before);
        StopRequested = 0;
        ClearChainModel();
        StepsTest::TearDown();
        StepsTest::SetUp();
    }
}

}  // namespace
