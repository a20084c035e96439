// The twisted-pair test "testtwistedpairs": its description (errors at their
// offsets, messages), its settings and editor tools, and its run on the
// stand-in over bundles generated here: every fault reported with its texts
// and every sound twin passing, in the small and the general case.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "stepTestTwistedPairs.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "steps_uut/StepsUut.h"
#include "twist_bundle.h"

namespace {

class TwistedPairsTest : public MeasStepsTest {
protected:
    StepTypeMethods* T() { return FindStepType("testtwistedpairs"); }
    void Open(const Bundle& b) {
        netlistPath_ = WriteTempFile("twist.net", b.Netlist());
        OpenHarness(netlistPath_, b.ChannelLines(), 40 * b.Connectors());
        HwType = 4;
    }
    struct Outcome {
        int32_t result;
        std::string report;
        int64_t readings;
    };
    // The step with the description run alone, its report read back.
    Outcome RunText(const std::string& text, int logGood = 0, int withoutHardware = 0) {
        auto* r = reinterpret_cast<TwistedPairsStepRecord*>(Add("testtwistedpairs"));
        EXPECT_NE(r, nullptr);
        DescrSetText(r->d, text.c_str());
        r->log_good = logGood;
        return RunRecord(&r->head, withoutHardware);
    }
    Outcome RunRecord(StepRecord* s, int withoutHardware = 0) {
        Outcome o{0, "", 0};
        o.report = ProtocolOf([&] {
            StopRequested = 0;
            CheckErrorCount = 0;
            WithoutHardware = withoutHardware;
            ResetCounters();
            o.result = T()->run(s);
            o.readings = Counter(VQ6483SIM_MEASUREMENTS);
            WithoutHardware = 1;
        });
        return o;
    }
    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

// ---- the description ---------------------------------------------------------------

TEST_F(TwistedPairsTest, DescriptionErrorsStandAtTheirOffsets) {
    Bundle b;
    b.m = 6;
    Open(b);
    // A contact of another instrument: the second connector row of a
    // channel that the main unit does not carry.
    struct Case {
        const char* text;
        const char* error;  // NULL: accepted
        const char* at;     // the error's place: the text from there on starts with it
        int pairs;
    };
    const Case cases[] = {
        {"A:1, A:2;\nA:3, A:4;\n", nullptr, nullptr, 2},
        {"; comment A:1\n  ;\n\tA:1,A:2 ; \n", nullptr, nullptr, 1},
        {"A:1, A:2;\nA:3;\n", "В описании обязано быть 2 контакта ОК!", "A:3;", 0},
        {"A:1, A:2, A:3;\n", "В описании обязано быть 2 контакта ОК!", "A:1, A:2, A:3", 0},
        {"A:1, A:2;\nA:3, A:4\nA:5, A:6;\n", "Ошибка синтаксиса", "\nA:5", 0},
        {"A:1, A:2;\nA:3, Z:9;\n", "", "", 0},  // the resolver's own text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int count = -1, offset = -1;
        char err[256] = "";
        std::vector<int32_t> pairs;
        const int rc = ParseTwistedPairs(c.text, 0, &count, &pairs, &offset, err);
        if (!c.error) {
            EXPECT_EQ(rc, 0) << U(err);
            EXPECT_EQ(count, c.pairs);
            ASSERT_EQ(pairs.size(), static_cast<size_t>(2 * c.pairs));
            EXPECT_EQ(pairs[0], FindContactIndexSorted("A:1"));
            EXPECT_EQ(pairs[1], FindContactIndexSorted("A:2"));
            continue;
        }
        EXPECT_EQ(rc, -1);
        if (c.error[0]) {
            EXPECT_EQ(U(err), U(c.error));
            EXPECT_EQ(std::string(c.text + offset).rfind(c.at, 0), 0u) << offset;
        } else {
            EXPECT_NE(err[0], '\0');
            EXPECT_GE(offset, static_cast<int>(std::strlen("A:1, A:2;\n")));
        }
    }
}

TEST_F(TwistedPairsTest, AContactOffTheMainUnitAndTooManyPairsAreRefused) {
    Bundle b;
    b.m = 4;
    Open(b);
    // A contact named on a channel record of another instrument.
    ContactRecord& k = ContactTable[FindContactIndexSorted("A:3")];
    InstrRecord* saved = k.instr[0];
    InstrRecord other{};
    std::snprintf(other.name, sizeof other.name, "%s", "OTHER");
    k.instr[0] = &other;
    int offset = -1;
    char err[256] = "";
    const char* text = "A:1, A:2;\nA:3, A:4;\n";
    EXPECT_EQ(ParseTwistedPairs(text, 0, nullptr, nullptr, &offset, err), -1);
    k.instr[0] = saved;
    char expected[256];
    std::snprintf(expected, sizeof expected, "Контакт %s не подключен к коммутатору %s", "A:3", instr6483->name);
    EXPECT_EQ(U(err), U(expected));
    EXPECT_EQ(offset, 10);

    // One pair more than (MaxPoints + 100) / 2.
    const int limit = (MaxPoints + 100) / 2;
    std::string many;
    for (int i = 0; i <= limit; ++i) many += "A:1, A:2;\n";
    int count = -1;
    EXPECT_EQ(ParseTwistedPairs(many.c_str(), 0, &count, nullptr, &offset, err), -1);
    EXPECT_EQ(U(err), U("Описано слишком много пар"));
    EXPECT_EQ(offset, 10 * limit);
    many.resize(many.size() - 10);
    EXPECT_EQ(ParseTwistedPairs(many.c_str(), 0, &count, nullptr, &offset, err), 0);
    EXPECT_EQ(count, limit);
}

TEST_F(TwistedPairsTest, MessagesAreShownInARunSkippedInTheCheckAndInterruptKeepsThePairsBefore) {
    Bundle b;
    b.m = 6;
    Open(b);
    const char* text = "A:1, A:2;\nСообщение Подключите жгут 100%\nA:3, A:4;\nсообщение второе\nA:5, A:6;\n";
    int count = 0;
    char err[256] = "";
    std::vector<int32_t> pairs;
    EXPECT_EQ(ParseTwistedPairs(text, 0, &count, &pairs, nullptr, err), 0);
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(popups_->Shown().empty());

    popups_->Answer(1).Answer(2);  // "Продолжить", then "Прервать"
    EXPECT_EQ(ParseTwistedPairs(text, 1, &count, &pairs, nullptr, err), 0);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(popups_->Shown().size(), 2u);
    EXPECT_EQ(popups_->Shown()[0].title, "QRX-6483");
    // The text is shown as written, never used as a format.
    EXPECT_EQ(popups_->Shown()[0].text, "Подключите жгут 100%");
    EXPECT_EQ(popups_->Shown()[1].buttons, (std::vector<std::string>{"Продолжить", "Прервать"}));
}

// ---- settings and editor -------------------------------------------------------------

TEST_F(TwistedPairsTest, RecordSaveLoadDescribeAndClone) {
    StepRecord* s = Add("testtwistedpairs", "жгут 1");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(U(T()->title), U("Проверка витых пар"));
    EXPECT_EQ(T()->weight, nullptr);
    auto* r = reinterpret_cast<TwistedPairsStepRecord*>(s);
    EXPECT_EQ(r->log_good, 0);
    DescrSetText(r->d, "A:1, A:2;");
    r->log_good = 1;
    EXPECT_EQ(U(Describe(s)), U("    жгут 1\n    (Проверка витых пар)\nвсе пары в протокол\nA:1, A:2;\n\n"));
    EXPECT_EQ(Saved(s), "log_good=1 use_file=0 ");
    StepRecord* l = Loaded("testtwistedpairs", "use_file=\"1\" file=\"pairs.txt\"");
    EXPECT_EQ(reinterpret_cast<TwistedPairsStepRecord*>(l)->log_good, 0);
    EXPECT_EQ(U(Describe(l)), U("    (Проверка витых пар)\nиз файла \"pairs.txt\"\n"));
    StepRecord* c = T()->clone(s);
    ASSERT_NE(c, nullptr);
    auto* rc = reinterpret_cast<TwistedPairsStepRecord*>(c);
    EXPECT_EQ(rc->log_good, 1);
    ASSERT_NE(rc->d.text, nullptr);
    EXPECT_NE(rc->d.text, r->d.text);
    EXPECT_STREQ(rc->d.text, r->d.text);
    T()->free(c);
}

TEST_F(TwistedPairsTest, CopyPairsLeavesEveryTwoDescribedPointsOnTheClipboard) {
    Bundle b;
    b.m = 10;
    Open(b);
    StepRecord* s = Add("testtwistedpairs");
    SetCurrentStep(s);
    const int p = T()->show(s);
    ASSERT_GT(p, 0);
    // Five pairs with one point twice: six distinct points... and a repeat.
    ResetTextBox(p, TWPP_TEXTBOX, "A:1, A:2;\nA:3, A:4;\nA:5, A:1;\nA:7, A:8;\nA:9, A:10;\n");
    ASSERT_EQ(CheckTwistedPairsText(s, 1), 0);
    char* clip = nullptr;
    int available = 0;
    ASSERT_EQ(ClipboardGetText(&clip, &available), 0);
    ASSERT_EQ(available, 1);
    ASSERT_NE(clip, nullptr);
    const std::string text = clip;
    std::free(clip);
    const int n = 9;  // A:1 A:2 A:3 A:4 A:5 A:7 A:8 A:9 A:10
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), static_cast<size_t>(n * (n - 1) / 2));
    EXPECT_EQ(lines.front(), "A:1, A:2;");
    EXPECT_EQ(lines.back(), "A:9, A:10;");
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(std::unique(lines.begin(), lines.end()), lines.end());
    // Every line parses back as a pair of the description's points.
    for (const std::string& l : lines) EXPECT_EQ(ParseTwistedPairs((l + "\n").c_str(), 0, nullptr, nullptr, nullptr, nullptr), 0) << l;
}

TEST_F(TwistedPairsTest, TheCheckWarnsOfFewerThanThreePoints) {
    Bundle b;
    b.m = 4;
    Open(b);
    StepRecord* s = Add("testtwistedpairs");
    SetCurrentStep(s);
    const int p = T()->show(s);
    ASSERT_GT(p, 0);
    ResetTextBox(p, TWPP_TEXTBOX, "A:1, A:2;\n");
    popups_->Answer(1);
    EXPECT_EQ(CheckTwistedPairsText(s, 0), 0);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_NE(popups_->Shown()[0].text.find("не менее трех контактов"), std::string::npos);
    ResetTextBox(p, TWPP_TEXTBOX, "A:1, A:2;\nA:3, A:4;\n");
    EXPECT_EQ(CheckTwistedPairsText(s, 0), 0);
    EXPECT_EQ(popups_->Shown().size(), 1u);
    // A faulty text: the error in the status line, -1.
    ResetTextBox(p, TWPP_TEXTBOX, "A:1, A:2;\nA:3\n");
    EXPECT_EQ(CheckTwistedPairsText(s, 0), -1);
}

// ---- the run -----------------------------------------------------------------------

struct TwistCase {
    const char* name;
    int m;
    double metres;
    // What differs from the sound bundle 1-2, 3-4, ...: which wires are
    // twisted, which are described, what else is in the netlist.
    std::vector<std::pair<int, int>> twists;     // empty: the described pairs
    std::vector<std::pair<int, int>> described;  // empty: 1-2, 3-4, ...
    std::vector<std::string> extra;
    std::vector<int> broken;
    double brokenAt;
    std::vector<std::string> lines;  // report lines expected (each once)
};

std::vector<TwistCase> Cases() {
    std::vector<TwistCase> c;
    for (int m : {3, 4, 5, 8, 16, 32}) {
        const double metres = m == 3 ? 1.0 : m == 4 ? 10.0 : m == 5 ? 2.5 : m == 8 ? 5.0 : m == 16 ? 7.0 : 3.0;
        const int last = m % 2 ? m - 1 : m;  // the last described pair
        // Sound: every described pair twisted.
        c.push_back({"sound", m, metres, {}, {}, {}, {}, 0.0, {}});
        if (m == 3) {
            // Three points: the pair 1-2 and the single wire 3 as a
            // described partner of nothing: 1-2 and 2-3 described.
            continue;
        }
        // The last pair laid side by side but not twisted.
        std::vector<std::pair<int, int>> notLast = Bundle::Neighbours(m);
        notLast.pop_back();
        c.push_back({"not twisted", m, metres, notLast, {}, {}, {}, 0.0,
                     {"Не найдена витая пара A:" + std::to_string(last - 1) + " - A:" + std::to_string(last)}});
        // The partners of the first two pairs exchanged: 1-3 and 2-4 twisted.
        std::vector<std::pair<int, int>> swapped = Bundle::Neighbours(m);
        swapped[0] = {1, 3};
        swapped[1] = {2, 4};
        c.push_back({"exchanged", m, metres, swapped, {}, {}, {}, 0.0,
                     {"Не найдена витая пара A:1 - A:2", "Не найдена витая пара A:3 - A:4",
                      "Найдена лишняя витая пара A:1 - A:3", "Найдена лишняя витая пара A:2 - A:4"}});
        // Two described contacts shorted.
        c.push_back({"shorted", m, metres, {}, {}, {"SHORT A:1 A:3 0.2"}, {}, 0.0, {"A:1 замкнута с A:3"}});
        // A wire of the last pair broken at 0.1, 0.5 and 0.9 of its length
        // from the described end.
        for (double f : {0.1, 0.5, 0.9})
            c.push_back({f == 0.1 ? "broken at 0.1" : f == 0.5 ? "broken at 0.5" : "broken at 0.9", m, metres, {}, {}, {},
                         {last}, f,
                         {"Не найдена витая пара A:" + std::to_string(last - 1) + " - A:" + std::to_string(last)}});
    }
    return c;
}

TEST_F(TwistedPairsTest, BundlesEndToEndEveryFaultReportedAndEverySoundTwinPasses) {
    // The capacitance readings' delays on the stand-in's clock (the times
    // printed are the station's); the step waits on nothing but the unit.
    clockSleep_ = "0";
    UseStandInClock();
    int runs = 0, faultsSeen = 0;
    for (const TwistCase& tc : Cases()) {
        // The large bundles take a reading per pair of points: only the
        // sound twin and the main faults there.
        const std::string kind = tc.name;
        if (tc.m == 16 && (kind == "shorted" || kind == "broken at 0.5" || kind == "broken at 0.9")) continue;
        if (tc.m == 32 && kind != "sound" && kind != "exchanged") continue;
        SCOPED_TRACE(std::string(tc.name) + " m=" + std::to_string(tc.m));
        Bundle b;
        b.m = tc.m;
        b.metres = tc.metres;
        std::vector<std::pair<int, int>> described = tc.described;
        if (described.empty()) described = Bundle::Neighbours(tc.m);
        if (tc.m == 3) described = {{1, 2}, {2, 3}};
        b.twists = tc.twists.empty() ? Bundle::Neighbours(tc.m) : tc.twists;
        if (tc.m == 3) b.twists = {{1, 2}};
        b.extra = tc.extra;
        b.broken = tc.broken;
        b.brokenAt = tc.brokenAt;
        Open(b);
        const double t0 = Timer();
        const Outcome o = RunText(b.Pairs(described), 1);
        std::printf("%s m=%d: %.2f s, %lld capacitance readings\n", tc.name, tc.m, Timer() - t0,
                    static_cast<long long>(TwistCapReadings));
        ++runs;
        const std::string name = tc.name;
        if (name == "sound" && tc.m != 3) {
            EXPECT_EQ(o.result, 0) << U(o.report);
            EXPECT_EQ(Count(o.report, ": исправна"), static_cast<int>(described.size())) << U(o.report);
            EXPECT_NE(o.report.find("не найдено"), std::string::npos) << U(o.report);
        } else if (name == "sound") {
            // Three points: 1-2 stands out, 2-3 is no twisted pair.
            EXPECT_EQ(o.result, 1) << U(o.report);
            EXPECT_EQ(Count(o.report, "Витая пара A:1 - A:2: исправна"), 1) << U(o.report);
            EXPECT_EQ(Count(o.report, "Не найдена витая пара A:2 - A:3"), 1) << U(o.report);
        } else if (name == "broken at 0.9") {
            // Nine tenths of the twist stay on the described end: the pair
            // is found; the break is the continuity test's to find.
            EXPECT_EQ(o.result, 0) << U(o.report);
        } else {
            EXPECT_GT(o.result, 0) << U(o.report);
            for (const std::string& l : tc.lines) EXPECT_EQ(Count(o.report, l), 1) << l << "\n" << U(o.report);
            EXPECT_NE(o.report.find("В процессе проверки витых пар найдено"), std::string::npos);
            faultsSeen += o.result;
        }
        EXPECT_EQ(CheckErrorCount, std::max(o.result, 0));
        EXPECT_EQ(ConnectedPoints(Session()), 0);
        // The capacitance readings: at most every two points, plus the first.
        const int64_t m = tc.m;
        EXPECT_LE(TwistCapReadings, m * (m - 1) / 2 + 1);
        ClearChainModel();
        StepsTest::TearDown();
        StepsTest::SetUp();
    }
    std::printf("twisted-pair runs: %d, faults reported in the faulty ones: %d\n", runs, faultsSeen);
}

TEST_F(TwistedPairsTest, AReversedPairMatchesAndARepeatedPairMatchesOnce) {
    Bundle b;
    b.m = 6;
    b.twists = Bundle::Neighbours(6);
    Open(b);
    const Outcome o = RunText("A:2, A:1;\nA:3, A:4;\nA:3, A:4;\nA:6, A:5;\n", 1);
    EXPECT_EQ(o.result, 1) << U(o.report);
    EXPECT_EQ(Count(o.report, "Витая пара A:2 - A:1: исправна"), 1) << U(o.report);
    EXPECT_EQ(Count(o.report, "Витая пара A:3 - A:4: исправна"), 1) << U(o.report);
    EXPECT_EQ(Count(o.report, "Не найдена витая пара A:3 - A:4"), 1) << U(o.report);
    EXPECT_EQ(Count(o.report, "Витая пара A:6 - A:5: исправна"), 1) << U(o.report);
}

TEST_F(TwistedPairsTest, AFixtureCapacitanceAboveTheReadingGivesZero) {
    Bundle b;
    b.m = 4;
    b.twists = Bundle::Neighbours(4);
    Open(b);
    const int32_t a = FindContactIndexSorted("A:1"), c = FindContactIndexSorted("A:2");
    FixtureCapEntry entry{a, c, 1e-6};
    d6483->fixtureCaps = &entry;
    d6483->fixtureCapCount = 1;
    WithoutHardware = 0;
    ASSERT_GE(SetupMeasMode(8), 0);
    double v = -1.0;
    ASSERT_GE(ConnectCapPair(a, c), 0);
    ASSERT_GE(MeasureCap(&v, nullptr), 0);
    EXPECT_EQ(v, 0.0);
    // A small fixture value is taken off the reading.
    entry.farads = 1e-11;
    double raw = 0.0, corrected = 0.0;
    d6483->fixtureCapCount = 0;
    ConnectCapPair(a, c);
    EXPECT_GE(MeasureCap(&raw, nullptr), 0) << std::hex << LastMeterStatus.load();
    d6483->fixtureCapCount = 1;
    ConnectCapPair(a, c);
    MeasureCap(&corrected, nullptr);
    EXPECT_GT(raw, 1e-11);
    EXPECT_LT(raw, 1e-6);
    EXPECT_NEAR(raw - corrected, 1e-11, 1e-15) << raw << " " << corrected;
    WithoutHardware = 1;
    // The whole test then misses the pair the fixture hides.
    entry.farads = 1e-6;
    const Outcome o = RunText("A:1, A:2;\nA:3, A:4;\n");
    EXPECT_GT(o.result, 0) << U(o.report);
    EXPECT_EQ(Count(o.report, "Не найдена витая пара A:1 - A:2"), 1) << U(o.report);
    d6483->fixtureCaps = nullptr;
    d6483->fixtureCapCount = 0;
}

// An untwisted pair must not pass because nothing could be compared: each
// pair left unverified is a fault.
TEST_F(TwistedPairsTest, FewerThanThreePointsSayEveryPairUnverifiedAndCountEachAFault) {
    Bundle b;
    b.m = 4;
    b.twists = {{1, 2}};
    b.extra = {"SHORT A:1 A:3"};
    Open(b);
    // Two points only.
    Outcome o = RunText("A:1, A:2;\n");
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(Count(o.report, "НЕНОРМА: Витая пара A:1 - A:2: не проверена"), 1) << U(o.report);
    EXPECT_EQ(Count(o.report, "Ненорм не найдено"), 0) << U(o.report);
    // Three points, one shorted away: the short counts, and so do the pairs left unverified.
    o = RunText("A:1, A:2;\nA:3, A:2;\n");
    EXPECT_EQ(o.result, 3) << U(o.report);
    EXPECT_EQ(Count(o.report, "A:1 замкнута с A:3"), 1) << U(o.report);
    EXPECT_EQ(Count(o.report, ": не проверена"), 2) << U(o.report);
    EXPECT_EQ(Count(o.report, "Не найдена"), 0) << U(o.report);
}

TEST_F(TwistedPairsTest, APendingStopIsKeptAndEndsTheTestAtOnce) {
    Bundle b;
    b.m = 6;
    b.twists = Bundle::Neighbours(6);
    Open(b);
    hw_errors = 3;
    StopRequested = 1;
    std::vector<int32_t> pairs;
    ASSERT_EQ(ParseTwistedPairs("A:1, A:2;\nA:3, A:4;\n", 0, nullptr, &pairs, nullptr, nullptr), 0);
    ResetCounters();
    EXPECT_EQ(TestTwistedPairs(2, pairs.data(), 0), 0);
    EXPECT_EQ(StopRequested.load(), 1);
    EXPECT_EQ(hw_errors.load(), 3);
    EXPECT_EQ(Counter(VQ6483SIM_MEASUREMENTS), 0);
    StopRequested = 0;
    hw_errors = 0;
}

TEST_F(TwistedPairsTest, ADriverErrorEndsTheTestWithItsStatusAndEverythingOff) {
    Bundle b;
    b.m = 6;
    b.twists = Bundle::Neighbours(6);
    Open(b);
    // The fourth capacitance reading fails.
    ASSERT_EQ(SimFault(Session(), "CLEAR"), 0);
    setenv("VQ6483_FAIL", "vq6483_measure_autorange:4:0xBFFC0801", 1);
    OpenHarness(netlistPath_, b.ChannelLines(), 80);
    unsetenv("VQ6483_FAIL");
    popups_->Answer(1);
    const Outcome o = RunText("A:1, A:2;\nA:3, A:4;\nA:5, A:6;\n");
    EXPECT_EQ(o.result, static_cast<int32_t>(0xBFFC0801)) << U(o.report);
    EXPECT_EQ(StopRequested.load(), 1);
    EXPECT_EQ(Count(o.report, "Не найдена"), 0);
    ASSERT_EQ(popups_->Shown().size(), 1u);  // the execution error, shown once
    EXPECT_EQ(ConnectedPoints(Session()), 0);
    EXPECT_DOUBLE_EQ(GetModeSettings(8)->range, 0.0);
    StopRequested = 0;
}

TEST_F(TwistedPairsTest, WithoutHardwareTheDescribedPairsAreTakenAsFound) {
    Bundle b;
    b.m = 6;
    Open(b);
    const Outcome o = RunText("A:1, A:2;\nA:3, A:4;\nA:1, A:5;\n", 1, 1);
    EXPECT_EQ(o.readings, 0);
    // A pair whose first point already heads a found pair is not taken again.
    EXPECT_EQ(o.result, 1) << U(o.report);
    EXPECT_EQ(Count(o.report, "Не найдена витая пара A:1 - A:5"), 1) << U(o.report);
}

}  // namespace

namespace {

// Both tests translate the connections first: a description that fails
// stops the run before a pair or a chain is measured.
TEST_F(TwistedPairsTest, AConnectionDescriptionThatFailsStopsBothRunsBeforeTheyMeasure) {
    Bundle b;
    b.m = 4;
    b.twists = Bundle::Neighbours(4);
    Open(b);
    AddChain(1, {"A:1", "B:1"});
    StepRecord* conn = Add("translinstrcon");
    ASSERT_NE(conn, nullptr);
    XmlDocHandle doc = xmldoc_FromText("<params use_file=\"0\">NOSUCH1 = Q:1;</params>", 0);
    ASSERT_NE(doc, 0);
    FindStepType("translinstrcon")->load(conn, xmldoc_Root(doc));
    xmldoc_Close(doc);
    ConnOwnerStep = nullptr;
    ConnTextCrc = 0;
    auto* tw = reinterpret_cast<TwistedPairsStepRecord*>(Add("testtwistedpairs"));
    DescrSetText(tw->d, "A:1, A:2;\nA:3, A:4;\n");
    auto* vib = reinterpret_cast<RvibroStepRecord*>(Add("testrvibro"));
    vib->onerror = 0;
    for (StepRecord* s : {&tw->head, &vib->head}) {
        SCOPED_TRACE(s->typeKey);
        SetCurrentStep(s);
        for (int i = 0; i < 4; ++i) popups_->Answer(1);
        ResetCounters();
        StopRequested = 0;
        WithoutHardware = 0;
        EXPECT_EQ(FindStepType(s->typeKey)->run(s), -1);
        WithoutHardware = 1;
        EXPECT_EQ(StopRequested.load(), 1);
        EXPECT_EQ(Counter(VQ6483SIM_MEASUREMENTS), 0);
        StopRequested = 0;
    }
}

}  // namespace
