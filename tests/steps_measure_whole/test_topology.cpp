// The chain-topology test "testtopology": its settings, texts and editor,
// and its run on the stand-in over a generated corpus of harnesses with one
// fault each (every fault reported, naming exactly the chains and points it
// touches; every fault-free twin passing), the result files read back by
// Python, the operator's choice, the run flow and the dry run.
// The main panel file's numbers first: it names a panel TEST, as GoogleTest does.
#include "QRX.h"
#undef TEST
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <unistd.h>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "script/Script.h"
#include "platform/sys/files.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "steps_measure/TopologyTest.h"
#include "steps_uut/StepsUut.h"
#include "tests/root_listing.h"
#include "platform/sys/cp1251.h"
#include "stepTestTopology.h"
#include "topology_corpus.h"
#include "topology_fixture.h"
#include "shell/Main.h"
#include "test_paths.h"

namespace {

// ---- settings, texts, editor -----------------------------------------------------

TEST_F(TopologyTest, RecordDefaultsSaveLoadAndDescription) {
    // Add hands back a record already filled with a new step's defaults, and the three checks that
    // follow read those defaults as title and weight, as editor text and as saved attributes.
    StepRecord* s = Add("testtopology");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(U(Type()->title), U("Проверка топологии цепей"));
    ASSERT_NE(Type()->weight, nullptr);
    EXPECT_DOUBLE_EQ(Type()->weight(s), 200.0);
    // The text depends on the defaults: a non-zero chk_elem gives the line about element values,
    // RN=10 prints as 10 Ом, RNKZ=10000 as 10 кОм, and onerror=2 as the request for an action.
    EXPECT_EQ(U(Describe(s)), U("    (Проверка топологии цепей)\nПроверять номиналы элементов\nНорма сопротивления: не "
                                "более 10 Ом\nНорма сопротивления на КЗ: не менее 10 кОм\nПри несоответствии - запрос "
                                "действия.\n"));
    // The whole attribute string is compared, so the order of the keys, the number format and the
    // trailing space are all fixed by this check. A setting that is added or moved changes it.
    const std::string saved = SaveStep(s).attrs;
    EXPECT_EQ(saved, "RN=10 RNKZ=10000 onerror=2 kz_precision=0 chk_elem=1 simple_log=0 log_min=0 log_max=0 log_mean=0 ");

    // Missing keys load as 0, not as a new step's defaults.
    XmlDocHandle in = xmldoc_FromText("<params RN=\"2.5\" kz_precision=\"1\" simple_log=\"1\" log_min=\"1\" log_mean=\"1\" onerror=\"1\"/>", 0);
    // RNKZ, chk_elem and log_max are left out of the element on purpose. After loading, the line
    // about element values is gone, log_max is not listed, and the zero short norm is shown as 10
    // кОм together with a note that the file did not give it.
    Type()->load(s, xmldoc_Root(in));
    xmldoc_Close(in);
    // A step comment becomes the first line of the description and pushes the type's title to the
    // second; with an empty comment the title comes first, as in the check above.
    s->comment[0] = '\0';
    std::snprintf(s->comment, sizeof s->comment, "%s", "жгут");
    EXPECT_EQ(U(Describe(s)), U("    жгут\n    (Проверка топологии цепей)\nНорма сопротивления: не более 2.5 Ом\nНорма "
                                "сопротивления на КЗ: не менее 10 кОм\n(норма сопротивления на КЗ: в файле не задано, принято по "
                                "умолчанию 10 кОм)\nизмерять сопротивлене КЗ с повышенной точностью\n"
                                "Упрощенный вывод протокола\nВ протокол значения: минимум среднее \nПри несоответствии "
                                "- останов.\n"));

    // This constructor starts from another short norm than Add does: 100 кОм instead of 10 кОм.
    // The record is not put into the program here, so the test releases it through the type's own
    // free.
    StepRecord* imported = TestTopology_NewFromAcs(StepsHooks.stepTablePanel());
    ASSERT_NE(imported, nullptr);
    EXPECT_NE(U(Describe(imported)).find(U("не менее 100 кОм")), std::string::npos) << U(Describe(imported));
    Type()->free(imported);
}

TEST_F(TopologyTest, PanelShowsAndReadsBackTheNineSettings) {
    StepRecord* s = Add("testtopology");
    ASSERT_NE(s, nullptr);
    // show returns the panel's handle, and zero or less means no panel; the control calls below
    // would have nothing to work on, hence the ASSERT.
    const int p = Type()->show(s);
    ASSERT_GT(p, 0);
    char text[64] = "";
    // The control holds text with a unit, not a bare number: the stored 10000 appears as "10 кОм".
    // The same form is accepted back, as "5 Ом" for RN below.
    GetCtrlVal(p, TOPOP_RNKZ, text);
    EXPECT_EQ(U(text), U("10 кОм"));
    SetCtrlVal(p, TOPOP_RN, "5 Ом");
    SetCtrlVal(p, TOPOP_LOG_MAX, 1);
    SetCtrlVal(p, TOPOP_CHK_ELEM, 0);
    // readPanel returns how many settings it changed in the record. Three controls were edited, so
    // the first call gives 3; the second finds the record equal to the panel and gives 0.
    EXPECT_EQ(Type()->readPanel(s), 3);
    EXPECT_EQ(Type()->readPanel(s), 0);
    EXPECT_NE(U(Describe(s)).find(U("не более 5 Ом")), std::string::npos);
    EXPECT_EQ(U(Describe(s)).find(U("Проверять номиналы")), std::string::npos);
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    const std::string png = Cp1251Path(QRX_PNG_DIR) + "/TOPOP.png";
    // The picture is kept for a person to look at; the test itself checks that it could be saved
    // and is at least 600 wide.
    int w = 0, h = 0;
    ASSERT_EQ(UiTestSavePanelImage(p, png.c_str(), &w, &h), 0);
    EXPECT_GE(w, 600) << h;
}

// ---- the corpus ------------------------------------------------------------------

// Every connector:pin a report names, "A:1/5/9" read as A:1, A:5, A:9.
std::set<std::string> PinsIn(const std::string& text) {
    std::set<std::string> pins;
    // Group 1 is the connector letter, group 2 the first pin and group 3 the whole tail of further
    // pins with their slashes. Letters beyond H are not matched, so a harness of more than eight
    // connectors would lose pins here.
    static const std::regex pin("([A-H]):([0-9]+)((/[0-9]+)*)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pin); it != std::sregex_iterator(); ++it) {
        const std::string c = (*it)[1];
        pins.insert(c + ":" + (*it)[2].str());
        const std::string more = (*it)[3];
        // For "A:1/5/9" the tail is "/5/9". With at = 0 the next slash is at 2, so one character,
        // "5", is taken; with at = 2 there is no next slash and the rest, "9", is taken. Then at
        // becomes npos, find from npos fails, and the loop ends.
        for (size_t at = 0; (at = more.find('/', at)) != std::string::npos;) {
            const size_t end = more.find('/', at + 1);
            pins.insert(c + ":" + more.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
            at = end;
        }
    }
    return pins;
}
// The chain numbers a report names ("№3").
std::set<int> ChainsIn(const std::string& text) {
    std::set<int> chains;
    // Reports are Windows-1251 bytes, so the sign is one byte and is matched by its code. The
    // escape stops at the bracket, which is no hexadecimal digit.
    static const std::regex number("\xB9([0-9]+)");  // "№" in Windows-1251
    // Reports count chains from 1 and CorpusHarness::chains from 0, so "№3" becomes 2. The set
    // drops repeats of a chain that is named in several lines.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it)
        chains.insert(std::stoi((*it)[1]) - 1);
    return chains;
}

// The faults of one harness: each kind the harness can hold.
std::vector<CorpusFault> FaultsOf(const CorpusHarness& h) {
    std::vector<CorpusFault> out;
    const auto& C = h.chains;
    const int q = static_cast<int>(C.size());
    // The longest chain and two others.
    int L = 0;
    // The comparison is strict, so among equally long chains the first one wins and a given
    // harness yields the same faults in each run.
    for (int i = 1; i < q; ++i)
        if (C[i].size() > C[L].size()) L = i;
    // The indexes wrap round. With two chains and L = 0 this gives a = 1 and b = 0, so b is the
    // longest chain again; a and b still differ, which the two-chain faults rely on.
    const int a = (L + 1) % q, b = (L + 2) % q;
    // One case per link of the longest chain: a chain of n points gives n - 1 cuts. A break may be
    // described from either end, so the two ends go into the "one is enough" list, not into the
    // required points.
    for (size_t j = 1; j < C[L].size(); ++j)
        out.push_back({"обрыв " + std::to_string(j), {"CUT " + C[L][j - 1] + " " + C[L][j]}, {L}, {}, {},
                       {C[L][j - 1], C[L][j]}});
    // From four points up, a cut in the middle leaves at least two joined points on both sides.
    // With 4 points m is 2 and the pieces are points 0-1 and 2-3. Here both ends of the cut must
    // be named.
    if (C[L].size() >= 4) {
        const size_t m = C[L].size() / 2;
        out.push_back({"сегменты", {"CUT " + C[L][m - 1] + " " + C[L][m]}, {L}, {C[L][m - 1], C[L][m]}, {}});
    }
    // The link is cut and then replaced by 40 Ohm. That is above the step's default norm of 10 Ohm
    // and far below 10 kOhm, so it must be reported as raised resistance and not as a plain break.
    out.push_back({"повышенное R",
                   {"CUT " + C[a][0] + " " + C[a][1], "RES " + C[a][0] + " " + C[a][1] + " 40"},
                   {a},
                   {},
                   {"повышенное сопротивление"},
                   {C[a][0], C[a][1]}});
    // One short touches two chains, so both numbers, both shorted points and the wording for a
    // short are required.
    out.push_back({"КЗ двух цепей", {"SHORT " + C[a][0] + " " + C[b][0]}, {a, b}, {C[a][0], C[b][0]}, {"Замкнуты"}});
    // With two chains b and L are the same chain, and the second statement would short a point to
    // itself; hence the condition.
    if (q >= 3)
        out.push_back({"КЗ трех цепей",
                       {"SHORT " + C[a][0] + " " + C[b][0], "SHORT " + C[b][0] + " " + C[L][0]},
                       {a, b, L},
                       {C[a][0], C[b][0], C[L][0]},
                       {}});
    // Moving the last point away must leave a real chain behind, so three points are the least:
    // two stay joined and the third goes over to chain a.
    if (C[L].size() >= 3) {
        const auto& c = C[L];
        out.push_back({"провод на чужой цепи",
                       {"CUT " + c[c.size() - 2] + " " + c.back(), "WIRE " + c.back() + " " + C[a][0] + " 0.1"},
                       {L, a},
                       {c.back()},
                       {"вместо"}});
    }
    {
        // The index size() - 2 below needs two points in both chains; a one-point chain would wrap
        // the unsigned value round.
        const auto& x = C[a];
        const auto& y = C[b];
        // The last link of both chains is cut and the loose ends are joined crosswise, so each
        // chain keeps its length but ends in the other's last point. Those two points are the ones
        // that must be named.
        out.push_back({"обмен проводов",
                       {"CUT " + x[x.size() - 2] + " " + x.back(), "CUT " + y[y.size() - 2] + " " + y.back(),
                        "WIRE " + x[x.size() - 2] + " " + y.back() + " 0.1",
                        "WIRE " + y[y.size() - 2] + " " + x.back() + " 0.1"},
                       {a, b},
                       {x.back(), y.back()},
                       {"Перепут"}});
    }
    {
        // The last connector off: every wire at one of its pins cut.
        const std::string F(1, static_cast<char>('A' + h.connectors - 1));
        // The letter comes from the connector count: with 4 connectors 'A' + 3 gives D. Chains,
        // points and statements are empty at first and are collected in the loop below.
        CorpusFault f{"разъем " + F + " не подключен", {}, {}, {}, {"Полностью оборваны или не подключены разъемы:"}};
        for (int i = 0; i < q; ++i)
            for (size_t j = 0; j < C[i].size(); ++j)
                if (C[i][j].rfind(F + ":", 0) == 0) {
                    // Each pin on the connector adds its chain to the set of chains that must be
                    // named and itself to the required points.
                    f.chains.insert(i);
                    f.points.push_back(C[i][j]);
                    if (j > 0) f.statements.push_back("CUT " + C[i][j - 1] + " " + C[i][j]);
                    if (j + 1 < C[i].size()) f.statements.push_back("CUT " + C[i][j] + " " + C[i][j + 1]);
                }
        // If no chain uses the connector there is nothing to cut, and the case would expect a
        // report from a sound harness; it is left out.
        if (!f.statements.empty()) {
            // Chains left whole are not named; chains cut are.
            out.push_back(f);
        }
    }
    return out;
}

// The counts run over all shapes: cases and reported for faulted runs, twins and passed for the
// fault-free runs after them.
struct CorpusTotals {
    int cases = 0, reported = 0, twins = 0, passed = 0;
};
// A global, because GoogleTest builds a new fixture object for each parameter and a member would
// start from zero again.
CorpusTotals g_totals;

// One parameter of the corpus: the seed, then the least and greatest number of chains and the
// least and greatest number of points in a chain, handed on to CorpusHarness::Random in this
// order.
struct Shape {
    uint32_t seed;
    int minChains, maxChains, minSize, maxSize;
};
class TopologyCorpus : public TopologyTest, public ::testing::WithParamInterface<Shape> {};

// For each fault the step runs twice on one open harness: once with the fault in place and once
// after CLEAR. The second run also shows that nothing of the first one's result stays behind in
// the step or the chain model.
TEST_P(TopologyCorpus, EveryFaultReportedEveryTwinPasses) {
    {
        const Shape sh = GetParam();
        CorpusHarness h = CorpusHarness::Random(sh.seed, sh.minChains, sh.maxChains, sh.minSize, sh.maxSize);
        // The three elements are sound: 1k lies inside 900 to 1100 Ohm and 100n inside 80 to 120
        // nF. The element checks thus run in each case and must add no error of their own.
        h.AddResistor(1, "1k", "1 кОм +-10%");
        h.AddCapacitor(2, "100n", "от 80 нФ до 120 нФ");
        h.AddDiode(3, "> 0.4 < 0.9");
        // Nothing but the unit is waited for: the settling waits pass on its
        // clock and cost no time.
        clockSleep_ = "0";
        Open(h);
        // An ASSERT that fails inside Open leaves only Open, not this test, so the failure has to
        // be looked for here before the session is used.
        if (HasFatalFailure()) return;
        UseStandInClock();
        StepRecord* s = Add("testtopology");
        auto* r = reinterpret_cast<TopologyStepRecord*>(s);
        // With the default of 2 the step would ask the operator after each fault, and no answer is
        // scripted in this test.
        r->onerror = 0;
        for (const CorpusFault& f : FaultsOf(h)) {
            SCOPED_TRACE("seed " + std::to_string(sh.seed) + ": " + f.name);
            ASSERT_EQ(SimFault(Session(), "CLEAR"), 0);
            // The statements go in in their listed order: a CUT comes first and the RES or WIRE
            // that takes the link's place follows it.
            for (const std::string& st : f.statements) ASSERT_EQ(SimFault(Session(), st.c_str()), 0) << st;
            const Outcome o = RunStep(s);
            ++g_totals.cases;
            // The names are looked for in the fault section and not in the whole report, so a
            // chain or point mentioned elsewhere can neither satisfy nor break the checks.
            const std::string faults = FaultSection(o.report);
            // The flag repeats each EXPECT below. The EXPECTs show all the differences of a case
            // in one run, while the flag decides whether the case counts as reported in the
            // totals.
            bool ok = o.result > 0 && !faults.empty();
            EXPECT_GT(o.result, 0) << U(o.report);
            for (const std::string& p : f.points) {
                EXPECT_TRUE(PinsIn(faults).count(p)) << p << "\n" << U(o.report);
                ok = ok && PinsIn(faults).count(p);
            }
            const std::set<std::string> named = PinsIn(faults);
            // For faults such as a break, where either end is a fair description, one named point
            // out of the list is enough.
            if (!f.anyOf.empty()) {
                bool any = false;
                for (const std::string& p : f.anyOf) any = any || named.count(p);
                EXPECT_TRUE(any) << U(o.report);
                ok = ok && any;
            }
            // This loop finds chains that the report leaves out and the next one finds chains it
            // names without cause; together they demand exactly the fault's set.
            for (int c : f.chains) {
                EXPECT_TRUE(ChainsIn(faults).count(c)) << c + 1 << "\n" << U(o.report);
                ok = ok && ChainsIn(faults).count(c);
            }
            for (int c : ChainsIn(faults)) {
                EXPECT_TRUE(f.chains.count(c)) << c + 1 << "\n" << U(o.report);
                ok = ok && f.chains.count(c);
            }
            for (const std::string& t : f.texts) {
                EXPECT_NE(faults.find(t), std::string::npos) << U(t) << "\n" << U(o.report);
                ok = ok && faults.find(t) != std::string::npos;
            }
            // No point of a chain the fault does not touch.
            for (const std::string& p : named) {
                // The owner stays -1 for a pin that is in no chain, such as an element's lead, and
                // such a pin is accepted. A pin of a chain passes only if the fault touches that
                // chain.
                int owner = -1;
                for (size_t i = 0; i < h.chains.size(); ++i)
                    if (std::find(h.chains[i].begin(), h.chains[i].end(), p) != h.chains[i].end()) owner = static_cast<int>(i);
                EXPECT_TRUE(owner < 0 || f.chains.count(owner)) << p << " of chain " << owner + 1 << "\n" << U(o.report);
                ok = ok && (owner < 0 || f.chains.count(owner));
            }
            g_totals.reported += ok ? 1 : 0;

            ASSERT_EQ(SimFault(Session(), "CLEAR"), 0);
            // The same step record runs again on the mended harness. A twin that fails points at a
            // false alarm of the test or at something left over from the faulted run.
            const Outcome twin = RunStep(s);
            ++g_totals.twins;
            EXPECT_EQ(twin.result, 0) << U(twin.report);
            EXPECT_NE(twin.report.find("Топология цепей полностью соответствует описанию цепей."), std::string::npos)
                << U(twin.report);
            g_totals.passed += twin.result == 0 ? 1 : 0;
        }
    }
    // The totals are cumulative, so the line printed by the last shape sums up the whole corpus.
    std::printf("corpus so far: %d faulted cases, %d reported as injected; %d twins, %d passed\n", g_totals.cases,
                g_totals.reported, g_totals.twins, g_totals.passed);
}
// The shapes range from a few long chains (2 to 3 of 12 to 20 points, which give many cut cases)
// to many short ones (12 to 20 of 2 to 5 points). None goes below two chains or two points, as
// FaultsOf needs.
INSTANTIATE_TEST_SUITE_P(Shapes, TopologyCorpus,
                         ::testing::Values(Shape{1, 2, 4, 2, 6}, Shape{2, 5, 10, 3, 8}, Shape{3, 12, 20, 2, 5},
                                           Shape{4, 2, 3, 12, 20}, Shape{5, 8, 14, 2, 10}));

// ---- faults the corpus shapes do not make -----------------------------------------

// n two-point chains A:i - B:i.
CorpusHarness Pairs(int n, int connectors = 6) {
    CorpusHarness h;
    h.connectors = connectors;
    for (int i = 1; i <= n; ++i) {
        // Each pair of connectors carries 40 chains. Chain 40 is still A:40 - B:40; chain 41 gives
        // ka = 2, kb = 3 and pin 1, so C:1 - D:1. The connector count must therefore be at least 2
        // for up to 40 chains, 4 for up to 80 and 8 for 150.
        const int ka = 2 * ((i - 1) / 40), kb = ka + 1;
        const int pin = (i - 1) % 40 + 1;
        h.chains.push_back({CorpusHarness::Pin(ka, pin), CorpusHarness::Pin(kb, pin)});
        h.netlist.push_back("WIRE " + h.chains.back()[0] + " " + h.chains.back()[1] + " 0.1");
    }
    return h;
}

// Six mixed-up chains are more than half of eleven but exactly half of twelve, so the two runs
// stand on either side of the border between the general warning and the itemized list.
TEST_F(TopologyTest, SixChainsMixedUpWarnInElevenAndItemizeInTwelve) {
    for (int n : {11, 12}) {
        SCOPED_TRACE(n);
        CorpusHarness h = Pairs(n);
        Open(h);
        StepRecord* s = Add("testtopology");
        reinterpret_cast<TopologyStepRecord*>(s)->onerror = 0;
        for (int i = 0; i < 6; ++i) {
            const auto& c = h.chains[static_cast<size_t>(i)];
            ASSERT_EQ(SimFault(Session(), ("CUT " + c[0] + " " + c[1]).c_str()), 0);
            // The wires are shifted by one in a ring: A:1 goes to B:2 and so on, and A:6 comes
            // back to B:1 because (5 + 1) % 6 is 0. All six chains form one group, and no pin is
            // left without a wire or given two.
            ASSERT_EQ(SimFault(Session(), ("WIRE " + c[0] + " " + h.chains[static_cast<size_t>((i + 1) % 6)][1] + " 0.1").c_str()), 0);
        }
        const Outcome o = RunStep(s);
        EXPECT_GT(o.result, 0);
        const bool warned = o.report.find("МНОЖЕСТВЕННЫЕ ОШИБКИ!") != std::string::npos;
        const bool items = o.report.find("Множественные ошибки в цепях") != std::string::npos;
        EXPECT_EQ(warned, n == 11) << U(o.report);
        EXPECT_EQ(items, n == 12) << U(o.report);
        if (n == 12)  // the six chains and only they
            EXPECT_EQ(ChainsIn(FaultSection(o.report)), (std::set<int>{0, 1, 2, 3, 4, 5})) << U(o.report);
        // The next pass opens another harness and adds its own step, so the described chains are
        // dropped and the step count is put back to 1 first.
        ClearChainModel();
        Program.stepCount = 1;
    }
}

TEST_F(TopologyTest, TwoChainsMixedUpAndAConnectorSwapHint) {
    // Chains A:i-B:i and C:i-D:i; the harness's B and C are plugged the
    // other way round.
    CorpusHarness h;
    // The description pairs A with B and C with D, while the wires run from A to C and from B to
    // D. All eight chains are wrong, and all in the same way, which is what gives rise to the hint
    // about connectors.
    h.connectors = 4;
    for (int i = 1; i <= 4; ++i) h.chains.push_back({"A:" + std::to_string(i), "B:" + std::to_string(i)});
    for (int i = 1; i <= 4; ++i) h.chains.push_back({"C:" + std::to_string(i), "D:" + std::to_string(i)});
    for (int i = 1; i <= 4; ++i) {
        h.netlist.push_back("WIRE A:" + std::to_string(i) + " C:" + std::to_string(i) + " 0.1");
        h.netlist.push_back("WIRE B:" + std::to_string(i) + " D:" + std::to_string(i) + " 0.1");
    }
    Open(h);
    StepRecord* s = Add("testtopology");
    reinterpret_cast<TopologyStepRecord*>(s)->onerror = 0;
    const Outcome o = RunStep(s);
    // Chain A:i-B:i and chain C:i-D:i are at fault together and share one item, so eight wrong
    // chains give 4 and not 8.
    EXPECT_EQ(o.result, 4) << U(o.report);  // one item per mixed-up pair
    EXPECT_NE(o.report.find("возможно, перепутано подключение разъемов A и C\n"), std::string::npos) << U(o.report);
    EXPECT_NE(o.report.find("возможно, перепутано подключение разъемов"), std::string::npos) << U(o.report);
    // The item itself must say which point was expected and which was found, in addition to the
    // hint.
    EXPECT_NE(o.report.find("A:1 вместо B:1 соединен с C:1"), std::string::npos) << U(o.report);
}

TEST_F(TopologyTest, AFiftyOhmTwoPointChainBecomesTheRealElementR1) {
    CorpusHarness h = CorpusHarness::Make({2, 3, 4});
    // 50 Ohm lies between the norm of 10 Ohm and the short norm of 10 kOhm. The two points are
    // thus neither joined nor apart, and as the chain has no other points the link can be
    // described as an element.
    h.netlist[0] = "WIRE " + h.chains[0][0] + " " + h.chains[0][1] + " 50";
    Open(h);
    StepRecord* s = Add("testtopology");
    reinterpret_cast<TopologyStepRecord*>(s)->onerror = 0;
    const Outcome o = RunStep(s);
    EXPECT_EQ(o.result, 1) << U(o.report);
    // The measured wiring is checked twice: as text in the result file, with the element's name,
    // value and both points, and as a record in SimElements, where 49 to 51 Ohm is accepted.
    const std::string real = File("LastRealChains.txt");
    EXPECT_NE(real.find("R1 (5.0"), std::string::npos) << U(real);
    EXPECT_NE(real.find("= " + h.chains[0][0] + "," + h.chains[0][1] + ";"), std::string::npos) << U(real);
    ASSERT_EQ(SimElementCount, 1);
    EXPECT_NEAR(SimElements[0].norm.nominal, 50.0, 1.0);
}

// Each element fault alone: counted in the step's result and named with its diagnosis.
TEST_F(TopologyTest, ElementFaultsCountInTheResult) {
    // The number in element is the position in the order in which the elements are added below,
    // and Element uses it to find the pins. The pins are not known before the harness is made, so
    // the statement holds placeholders; several statements are separated by a bar.
    struct Case {
        const char* name;
        int element;               // 0 R, 1 C, 2 D, 3 LED
        std::string statement;     // "%a %b" for the element's pins, "" none
        bool withoutCap;
        int ledAnswer;
        const char* text;
    };
    const Case cases[] = {
        {"резистор вне нормы", 0, "CUT %a %b|RES %a %b 3k", false, 1, ", R = "},
        {"диод переполюсован", 2, "CUT %a %b|DIODE %b %a 0.65", false, 1, "переполюсовка"},
        {"диод в обрыве", 2, "CUT %a %b", false, 1, "обрыв"},
        {"диод пробит", 2, "SHORT %a %b", false, 1, "пробой"},
        {"нет конденсатора", 1, "", true, 1, ", C = "},
        {"светодиод не горит", 3, "", false, 2, "не горит"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CorpusHarness h = CorpusHarness::Make({3, 2, 4});
        h.AddResistor(1, "1k", "1 кОм +-10%");
        if (!c.withoutCap) {
            h.AddCapacitor(2, "100n", "от 80 нФ до 120 нФ");
        } else {
            // The capacitor is described but no part is put into the netlist, so its two pins stay
            // open. It still takes its place in the list of elements, which keeps the positions of
            // the diode and the LED unchanged.
            auto [a, b] = h.TakePins();
            h.elements.push_back("C2 (от 80 нФ до 120 нФ) = " + a + ", " + b + ";");
        }
        h.AddDiode(3, "> 0.4 < 0.9 / > 5");
        {
            auto [a, b] = h.TakePins();
            // The LED drops 1.8 V against a norm of more than 1.5, so it passes the measurement
            // and the outcome rests on the operator's answer.
            h.netlist.push_back("DIODE " + a + " " + b + " 1.8");
            h.elements.push_back("LED4 (> 1.5) = " + a + ", " + b + ";");
        }
        Open(h);
        StepRecord* s = Add("testtopology");
        // With the question after faults switched off, the LED question is the one that the
        // scripted answer below is meant for.
        reinterpret_cast<TopologyStepRecord*>(s)->onerror = 0;
        const auto [pa, pb] = h.Element(static_cast<size_t>(c.element));
        std::string st = c.statement;
        // Each round replaces one placeholder until none is left; "CUT %a %b|RES %a %b 3k" needs
        // two rounds for each letter. The pins' names contain no percent sign, so the loops end.
        for (size_t at; (at = st.find("%a")) != std::string::npos;) st.replace(at, 2, pa);
        for (size_t at; (at = st.find("%b")) != std::string::npos;) st.replace(at, 2, pb);
        // Splits the text at the bars and applies the pieces in order. An empty statement, as in
        // the capacitor and LED cases, skips the loop; the last piece has no bar behind it and
        // leaves through the break.
        for (size_t from = 0; !st.empty() && from <= st.size();) {
            const size_t bar = st.find('|', from);
            const std::string one = st.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
            ASSERT_EQ(SimFault(Session(), one.c_str()), 0) << one;
            if (bar == std::string::npos) break;
            from = bar + 1;
        }
        // The LED is asked about in each case. Answer 1 says that it lights; the LED's own case
        // gives 2, that it does not, and that answer alone makes the fault.
        popups_->Answer(c.ledAnswer);
        const Outcome o = RunStep(s);
        // Exactly one error: the element at fault is counted once, and the chains and the other
        // three elements add nothing.
        EXPECT_EQ(o.result, 1) << U(o.report);
        EXPECT_EQ(CheckErrorCount, 1);
        EXPECT_NE(o.report.find(c.text), std::string::npos) << U(o.report);
        ASSERT_FALSE(popups_->Shown().empty());
        // The last question shown is the LED's, so no question about what to do next followed it.
        EXPECT_NE(popups_->Shown().back().text.find("горит?"), std::string::npos);
        ClearChainModel();
        Program.stepCount = 1;
        // The old script is destroyed before the new one is built. An assignment from make_unique
        // alone would build the new one while the old still exists and run the old one's
        // destructor last.
        popups_.reset();
        popups_ = std::make_unique<UiPopupScript>();
    }
}

// ---- the operator's choice ---------------------------------------------------------

// A trace hook that clears the stand-in's faults at the end of the first
// pass, as a person would mend the harness before pressing "Повторить".
uint32_t g_clearSession = 0;
// The hook that was installed before the test; ClearAfterFirstPass forwards to it, and the test
// puts it back after the run.
SpyTraceFn g_savedTrace = nullptr;
// Counts the finished passes, so that the mending happens once and the test can check that there
// were exactly two.
int g_passes = 0;
void ClearAfterFirstPass(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // ForwardTrace passes the message on to the saved hook and returns the formatted line, so
    // other users of the trace lose nothing while this hook is in place.
    const std::string line = ForwardTrace(g_savedTrace, level, format, args);
    va_end(args);
    const char* text = line.c_str();
    // The prefix is 21 characters long. The counter is raised only when the line matches, because
    // && evaluates its right side only then, and the faults are cleared on the first match alone.
    if (std::strncmp(text, "TEST TOPOLOGY Errors=", 21) == 0 && ++g_passes == 1) SimFault(g_clearSession, "CLEAR");
}

TEST_F(TopologyTest, RepeatLogsTheLineAndPassesOnceMended) {
    CorpusHarness h = CorpusHarness::Make({3, 4, 2});
    Open(h);
    StepRecord* s = Add("testtopology");
    // The step keeps its default onerror of 2 here, since the question to the operator is what is
    // being tested.
    ASSERT_EQ(SimFault(Session(), ("SHORT " + h.chains[0][0] + " " + h.chains[1][0]).c_str()), 0);
    g_clearSession = Session();
    g_savedTrace = SpyTrace;
    g_passes = 0;
    SpyTrace = ClearAfterFirstPass;
    popups_->Answer(2);  // "Повторить"
    const Outcome o = RunStep(s);
    // The hook is put back before the first ASSERT, so a failed check cannot leave it in place for
    // later tests.
    SpyTrace = g_savedTrace;
    EXPECT_EQ(g_passes, 2);
    // The result is that of the last pass. The short counted in the first pass must not carry over
    // into the result or into the error counter.
    EXPECT_EQ(o.result, 0) << U(o.report);
    EXPECT_EQ(CheckErrorCount, 0);
    // One question means that the second, clean pass ended without asking again.
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(U(popups_->Shown()[0].title), U("Проверка топологии цепей"));
    EXPECT_NE(popups_->Shown()[0].text.find("При проверке обнаружены несоответствия.\nВыберите"), std::string::npos);
    const size_t repeat = o.report.find("===========Повтор проверки по запросу оператора===========");
    ASSERT_NE(repeat, std::string::npos) << U(o.report);
    // The search starts at the repeat line, so the message must come from the second pass and not
    // from the first.
    EXPECT_NE(o.report.find("Топология цепей полностью соответствует описанию цепей.", repeat), std::string::npos);
}

TEST_F(TopologyTest, OnlyElementFaultsAskAboutElementValuesAndCount) {
    CorpusHarness h = CorpusHarness::Make({3, 2});
    // The part is wrong from the start: 3k in the netlist against a norm of 900 to 1100 Ohm. No
    // fault is injected, and the wiring of the chains is right.
    h.AddResistor(1, "3k", "1 кОм +-10%");
    Open(h);
    StepRecord* s = Add("testtopology");
    popups_->Answer(1);  // "Продолжить"
    const Outcome o = RunStep(s);
    // The element fault is the step's result too: the executor reads the
    // counter only after a result of 0.
    EXPECT_EQ(o.result, 1) << U(o.report);
    EXPECT_EQ(CheckErrorCount, 1);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    // The question has its own wording when the topology is right and only element values are out
    // of norm. The report still says that the topology matches, as the next check shows.
    EXPECT_NE(popups_->Shown()[0].text.find("нормам номиналов элементов"), std::string::npos);
    EXPECT_NE(o.report.find("Топология цепей полностью соответствует описанию цепей."), std::string::npos);
}

TEST_F(TopologyTest, NoQuestionUnderAPendingStop) {
    CorpusHarness h = CorpusHarness::Make({3, 2});
    auto [a, b] = h.TakePins();
    h.netlist.push_back("DIODE " + a + " " + b + " 1.8");
    h.elements.push_back("LED1 (> 1.5) = " + a + ", " + b + ";");
    Open(h);
    StepRecord* s = Add("testtopology");
    // A chain is cut as well, so that without the stop there would be a fault to ask about;
    // otherwise the missing question would prove nothing.
    ASSERT_EQ(SimFault(Session(), ("CUT " + h.chains[0][0] + " " + h.chains[0][1]).c_str()), 0);
    popups_->Answer(3);  // the LED question: "Прервать"
    const Outcome o = RunStep(s);
    ASSERT_EQ(popups_->Shown().size(), 1u);  // no question after the stop
    EXPECT_NE(popups_->Shown()[0].text.find("горит?"), std::string::npos);
    EXPECT_EQ(StopRequested, 1);
    // A stop by the operator is not an execution error, so the result must not be negative; a lost
    // meter, in a test further down, does give a negative one.
    EXPECT_GE(o.result, 0);
    // A stopped test never claims the topology matches.
    EXPECT_EQ(o.report.find("полностью соответствует"), std::string::npos) << U(o.report);
}

// ---- the run flow ------------------------------------------------------------------

TEST_F(TopologyTest, EarlyQuestionOnlyAtHalfOrFiftyOfManyOpenChains) {
    struct Case {
        // askedAt is the number of chains checked when the question comes; -1 means that it must
        // not come at all.
        int chains, connectors, askedAt;
    };
    // Of 40 open chains the question comes at half, 20. Of 150 it comes at 50, well before half,
    // which would be 75. With 20 chains it does not come, although all of them are open.
    for (const Case& c : {Case{40, 2, 20}, Case{150, 8, 50}, Case{20, 2, -1}}) {
        SCOPED_TRACE(c.chains);
        CorpusHarness h = Pairs(c.chains, c.connectors);
        h.netlist.clear();  // nothing plugged
        Open(h);
        StepRecord* s = Add("testtopology");
        auto* r = reinterpret_cast<TopologyStepRecord*>(s);
        r->onerror = 0;
        r->chk_elem = 0;
        popups_->Answer(1);  // "Да"
        const Outcome o = RunStep(s);
        if (c.askedAt < 0) {
            EXPECT_TRUE(popups_->Shown().empty());
            EXPECT_EQ(o.report.find("Нет ни одной целой цепи!"), std::string::npos);
        } else {
            ASSERT_EQ(popups_->Shown().size(), 1u);
            EXPECT_NE(popups_->Shown()[0].text.find("уже проверено " + std::to_string(c.askedAt) + " цепей из " +
                                                    std::to_string(c.chains)),
                      std::string::npos)
                << U(popups_->Shown()[0].text);
            EXPECT_NE(o.report.find("Нет ни одной целой цепи!"), std::string::npos);
            // The unchecked rest is the total less the chains already checked: 40 - 20 = 20 in the
            // first case and 150 - 50 = 100 in the second.
            EXPECT_NE(o.report.find(" Проверка прервана, осталось непроверенных цепей: " +
                                    std::to_string(c.chains - c.askedAt) + " !"),
                      std::string::npos)
                << U(o.report);
            EXPECT_EQ(StopRequested, 1);
        }
        // The next case needs an empty chain model, the old step count and a fresh list of popups,
        // since the checks count the questions shown from zero.
        ClearChainModel();
        Program.stepCount = 1;
        popups_.reset();
        popups_ = std::make_unique<UiPopupScript>();
    }
}

TEST_F(TopologyTest, UnreachableNormStopsWithTheOptionQualifier) {
    CorpusHarness h = CorpusHarness::Make({3, 2});
    Open(h);
    // Bit 0 of the mask ties the second chain to the first entry of OptionRNorm, set to 500 Ohm on
    // the next line. The other chain keeps the step's own norm.
    d6483->chains[1].optionMask = 1;
    OptionRNorm[0] = 500.0;
    HwType = 1;
    MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
    // With a source of 1 V and 0.01 A the voltage is used up at 100 Ohm, so a norm of 500 Ohm
    // cannot be judged with these settings.
    R.r.sourceMode = 1;
    R.voltage = 1.0;
    R.current = 0.01;
    StepRecord* s = Add("testtopology");
    ASSERT_EQ(SimFault(Session(), ("CUT " + h.chains[0][0] + " " + h.chains[0][1]).c_str()), 0);
    // Taken before the run, so that the comparison below can show that the step refuses before its
    // first measurement and not halfway through.
    const int64_t before = Counter(VQ6483SIM_MEASUREMENTS);
    const Outcome o = RunStep(s);
    // A run that was refused must not look like a count of faults, so a positive result would be
    // wrong here, even with one chain cut.
    EXPECT_LE(o.result, 0);
    EXPECT_EQ(StopRequested, 1);
    EXPECT_EQ(Counter(VQ6483SIM_MEASUREMENTS), before);  // nothing measured
    EXPECT_NE(o.report.find("норма сопротивления (с учетом опций) неприменима!"), std::string::npos) << U(o.report);
    ASSERT_FALSE(popups_->Shown().empty());
    EXPECT_NE(popups_->Shown()[0].text.find("норма сопротивления (с учетом опций) неприменима!"), std::string::npos);
}

TEST_F(TopologyTest, AFixedRangeBelowTheNormIsMadeAutomatic) {
    CorpusHarness h = CorpusHarness::Make({3, 2});
    // 5 Ohm is a good link, being under the norm of 10, yet above the fixed range of 1 set below.
    // A result of 0 is therefore possible only if the step measures on another range.
    h.netlist[0] = "WIRE " + h.chains[0][0] + " " + h.chains[0][1] + " 5";
    Open(h);
    d6483->meas.blocks[MEAS_KIND_R].range = 1.0;  // 5 Ohm would read over-range here
    StepRecord* s = Add("testtopology");
    const Outcome o = RunStep(s);
    EXPECT_EQ(o.result, 0) << U(o.report);
    EXPECT_DOUBLE_EQ(d6483->meas.blocks[MEAS_KIND_R].range, 1.0);  // the test's change is undone
}

TEST_F(TopologyTest, AMeterErrorIsAnExecutionErrorNeverAPass) {
    CorpusHarness h = CorpusHarness::Make({3, 2, 4});
    // The meter's link lost from the third reading on.
    setenv("VQ6483_LINK_LOSS", "0xBFFC080C@vq6483_measure_autorange:3", 1);
    Open(h);
    unsetenv("VQ6483_LINK_LOSS");
    StepRecord* s = Add("testtopology");
    reinterpret_cast<TopologyStepRecord*>(s)->chk_elem = 0;
    const Outcome o = RunStep(s);
    // Negative, as against the positive count of faults: the readings that failed must not be
    // taken for open chains, nor the unread ones for good.
    EXPECT_LT(o.result, 0) << U(o.report);
    EXPECT_EQ(StopRequested, 1);
    EXPECT_EQ(o.report.find("полностью соответствует"), std::string::npos) << U(o.report);
}

// ---- the dry run -------------------------------------------------------------------

TEST_F(TopologyTest, DryRunPassesOnTheMatchingModelAndFindsAMissingPoint) {
    CorpusHarness h = CorpusHarness::Make({3, 4, 2, 5});
    Open(h);
    StepRecord* s = Add("testtopology");
    reinterpret_cast<TopologyStepRecord*>(s)->onerror = 0;
    // Fills the model of the real wiring from the described chains. In a dry run the step takes
    // its answers from this model instead of the meter, so the first run must find a full match.
    InitRealChainsFromDescribed();
    Outcome o = RunStep(s, 1);
    EXPECT_EQ(o.result, 0) << U(o.report);
    EXPECT_NE(o.report.find("полностью соответствует"), std::string::npos);
    // The real wiring lacks the last point of chain 2.
    ChainRecord& real = d6483->chains2[1];
    // The pair bits are rebuilt from nothing. If they were kept, the dropped point would still be
    // marked as joined to the rest of its chain and the run would see no fault.
    ClearPointPairBits();
    --real.contactCount;
    // Sets a bit for each pair of points in a chain, not just for neighbours. The shortened chain
    // has 3 points and gets 3 pairs; with all 4 it had 6.
    for (int32_t i = 0; i < RealChainCount; ++i)
        for (int a = 0; a < d6483->chains2[i].contactCount; ++a)
            for (int b = a + 1; b < d6483->chains2[i].contactCount; ++b)
                SetPointPairBit(d6483->chains2[i].contacts[a], d6483->chains2[i].contacts[b], 1);
    o = RunStep(s, 1);
    EXPECT_GT(o.result, 0);
    EXPECT_NE(o.report.find("Топология цепей не соответствует описанию цепей!"), std::string::npos) << U(o.report);
    EXPECT_NE(o.report.find(h.chains[1].back()), std::string::npos);
    // The measured model stays consistent: every real chain's pairs joined.
    for (int32_t i = 0; i < RealChainCount; ++i) {
        // One look from the first point to each other point is enough here. A missing bit would
        // mean that the run had damaged the model it read from.
        const ChainRecord& c = d6483->chains2[i];
        for (int a = 1; a < c.contactCount; ++a) EXPECT_TRUE(GetPointPairBit(c.contacts[0], c.contacts[a]));
    }
    // A third run on the same data: the dry run must not use up or mend the model it compares
    // with.
    o = RunStep(s, 1);  // and answers the same again
    EXPECT_GT(o.result, 0);
}

// ---- the result files, read back by Python ---------------------------------------

TEST_F(TopologyTest, ResultFilesReadBackByPython) {
    if (std::system("python3 -c pass") != 0) GTEST_SKIP() << "no python3";
    int checked = 0;
    bool judged = false;
    clockSleep_ = "0";
    UseStandInClock();
    for (uint32_t seed : {2u, 5u}) {
        CorpusHarness h = CorpusHarness::Random(seed, 5, 10, 2, 6);
        Open(h);
        StepRecord* s = Add("testtopology");
        reinterpret_cast<TopologyStepRecord*>(s)->onerror = 0;
        // The description for the reader: one chain per line, its points separated by blanks.
        std::string chainText;
        for (const auto& c : h.chains) {
            for (const std::string& p : c) chainText += p + " ";
            chainText += "\n";
        }
        const std::string chains = WriteTempFile("topology-chains.txt", chainText);
        for (const CorpusFault& f : FaultsOf(h)) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ": " + U(f.name));
            ASSERT_EQ(SimFault(Session(), "CLEAR"), 0);
            std::string net = h.NetlistText();
            for (const std::string& st : f.statements) {
                ASSERT_EQ(SimFault(Session(), st.c_str()), 0) << st;
                net += st + "\n";
            }
            // Files from the case before would otherwise be read as this case's result if the step
            // failed to write them.
            for (const char* name : {"LastRealChains.txt", "LastTestChains.txt", "DiffRealChains.txt"})
                DeleteFile((docs_ + "/" + name).c_str());
            const Outcome o = RunStep(s);
            ASSERT_GT(o.result, 0);
            const std::string faulted = WriteTempFile("topology-faulted.net", net);
            // The last two arguments are the norm and the short norm in Ohm, equal to the step's
            // defaults of 10 and 10000, which this test leaves alone.
            const std::string command = "python3 '" + Cp1251Path(QRX_PYTHON_DIR, "/topology_files.py") + "' '" + faulted + "' '" + chains +
                                        "' '" + docs_ + "' 10 10000";
            EXPECT_EQ(SystemCp1251(command), 0) << U(File("LastRealChains.txt")) << U(o.report);
            // Done once, on the first case that touches more than one chain. In the order of
            // FaultsOf that is the short between two chains, where the short norm decides the
            // answer.
            if (!judged && f.chains.size() > 1) {
                judged = true;
                // The reader is a judge: the same files against a short norm
                // of 0 (no shorts at all) must fail.
                const std::string wrong = "python3 '" + Cp1251Path(QRX_PYTHON_DIR, "/topology_files.py") + "' '" + faulted + "' '" + chains +
                                          "' '" + docs_ + "' 10 0 > /dev/null";
                EXPECT_NE(SystemCp1251(wrong), 0);
            }
            DeleteFile(faulted.c_str());
            ++checked;
        }
        DeleteFile(chains.c_str());
        ClearChainModel();
        Program.stepCount = 1;
    }
    std::printf("result files read back: %d cases\n", checked);
    EXPECT_TRUE(judged);
}

// ---- "testkz" on the same corpus --------------------------------------------------

TEST_F(TopologyTest, ShortsStepOnTheCorpusWithATimedShort) {
    CorpusHarness h = CorpusHarness::Make({3, 2, 4, 2});
    h.AddResistor(1, "1k", "1 кОм +-10%");
    clockSleep_ = "0";
    Open(h);
    // The long test's checks span their seconds of the unit's clock, whatever the host's pace.
    UseStandInClock();
    const auto [ra, rb] = h.Element(0);
    StepTypeMethods* kz = FindStepType("testkz");
    // Builds a "testkz" step from attributes as a program file would give them. The document is
    // closed after loading, as the returned record is all the runs below need.
    auto loaded = [&](const char* params) {
        StepRecord* s = Add("testkz");
        XmlDocHandle doc = xmldoc_FromText((std::string("<params ") + params + "/>").c_str(), 0);
        kz->load(s, xmldoc_Root(doc));
        xmldoc_Close(doc);
        return s;
    };
    // Calls the type's run directly and collects what it writes to the protocol. The stop flag is
    // cleared first, so an earlier run cannot end this one, and the flag for work without hardware
    // is lifted just for the call.
    auto run = [&](StepRecord* s) {
        Outcome o{0, ""};
        o.report = ProtocolOf([&] {
            StopRequested = 0;
            WithoutHardware = 0;
            o.result = kz->run(s);
            WithoutHardware = 1;
        });
        return o;
    };
    StepRecord* quick = loaded("RN=\"100000\" onerror=\"0\" dofast=\"1\" mxcheck=\"1\"");
    const auto& C = h.chains;

    // Three chains shorted together.
    ASSERT_EQ(SimFault(Session(), ("SHORT " + C[0][0] + " " + C[1][0]).c_str()), 0);
    // Two shorts in a row, 0 to 1 and 1 to 2, join the chains into one group, so chains 0 and 2
    // must be named although no statement joins them directly.
    ASSERT_EQ(SimFault(Session(), ("SHORT " + C[1][0] + " " + C[2][0]).c_str()), 0);
    Outcome o = run(quick);
    EXPECT_GE(o.result, 1) << U(o.report);
    EXPECT_EQ(ChainsIn(o.report), (std::set<int>{0, 1, 2})) << U(o.report);

    // A short to an element's point.
    ASSERT_EQ(SimFault(Session(), "CLEAR"), 0);
    // The far side of the short is a resistor's lead, which belongs to no chain: the report names
    // one chain by its number and the element by its name.
    ASSERT_EQ(SimFault(Session(), ("SHORT " + C[3][0] + " " + ra).c_str()), 0);
    o = run(quick);
    EXPECT_GE(o.result, 1) << U(o.report);
    EXPECT_EQ(ChainsIn(o.report), (std::set<int>{3})) << U(o.report);
    EXPECT_NE(o.report.find("R1"), std::string::npos) << U(o.report);

    // A short that closes for 0.1 s every 5 s from 5 s of the unit's clock
    // on: one reading per check misses it, the long test on a fixed range,
    // each of whose checks spans 6 s, finds it.
    ASSERT_EQ(SimFault(Session(), "CLEAR"), 0);
    // A check of 6 s always holds a whole closing, wherever it starts after the first one, because
    // 5 s + 0.1 s is less than 6 s. A single reading hits a closing only by chance, and the quick
    // run expects to miss it.
    ASSERT_EQ(SimFault(Session(), ("TIMED " + C[0][1] + " " + C[2][1] + " 0.1 5 0.1 5").c_str()), 0);
    o = run(quick);
    EXPECT_EQ(o.result, 0) << U(o.report);
    d6483->meas.blocks[MEAS_KIND_R].range = 1e6;
    StepRecord* longTest = loaded("RN=\"100000\" onerror=\"0\" dofast=\"1\" mxcheck=\"1\" longtime=\"1\" meastime=\"6\"");
    o = run(longTest);
    EXPECT_GE(o.result, 1) << U(o.report);
    EXPECT_EQ(ChainsIn(o.report), (std::set<int>{0, 2})) << U(o.report);
}

// With the documents folder unset (a run before start-up works it out, as
// the measurement tests' programs run), the result files and the temporary
// protocol of an unnamed program go to the program's own documents folder,
// and the file system's root is left as it was.
TEST_F(TopologyTest, WithTheDocumentsFolderUnsetNothingLandsInTheRoot) {
    // Taken before the harness is opened, so that files written while opening would show up too.
    const RootListing before = RootListing::Take();
    CorpusHarness h = CorpusHarness::Make({3, 2});
    Open(h);
    StepRecord* s = Add("testtopology");
    reinterpret_cast<TopologyStepRecord*>(s)->onerror = 0;
    ASSERT_EQ(SimFault(Session(), ("CUT " + h.chains[0][0] + " " + h.chains[0][1]).c_str()), 0);
    const char* saved = std::getenv("QRX_DOCUMENTS_DIR");
    // The value is copied, because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string keep = saved ? saved : "", own = docs_ + "/own";
    setenv("QRX_DOCUMENTS_DIR", SysDiskPath(own.c_str()).c_str(), 1);
    // An empty folder name makes the program work the folder out anew, now from the variable set
    // just above.
    UserDocsFolder[0] = '\0';
    const Outcome o = RunStep(s);
    char protocol[MAX_PATHNAME_LEN] = "";
    MakeProtocolPath("", protocol, "log");
    // A variable that was not set before is removed and not set to an empty text, which would be a
    // different state for the tests that follow.
    if (saved) setenv("QRX_DOCUMENTS_DIR", keep.c_str(), 1);
    else unsetenv("QRX_DOCUMENTS_DIR");
    const std::string folder = own + "/Korvant/QRX-6483";
    EXPECT_GT(o.result, 0);
    EXPECT_EQ(std::string(protocol), folder + "/_временный_.log");
    for (const char* name : {"LastRealChains.txt", "LastTestChains.txt", "DiffRealChains.txt"}) {
        long size = 0;
        EXPECT_EQ(FileExists((folder + "/" + name).c_str(), &size), 1) << name << "\n" << U(o.report);
        EXPECT_GT(size, 0) << name;
    }
    // A result file in the root that differs from this run's was written by another program.
    EXPECT_EQ(before.DifferencesTo(RootListing::Take(),
                                   [&](const std::string& name) {
                                       return RootListing::Bytes("/" + name) !=
                                              RootListing::Bytes(cp1251::ToUtf8(folder + "/" + name));
                                   }),
              "");
    std::error_code ec;
    // With an error code the call does not throw, so a folder that cannot be removed does not fail
    // the test.
    std::filesystem::remove_all(cp1251::ToUtf8(own), ec);
}

TEST_F(TopologyTest, AResultFileThatCannotBeWrittenIsNamed) {
    CorpusHarness h = CorpusHarness::Make({3, 2});
    Open(h);
    StepRecord* s = Add("testtopology");
    reinterpret_cast<TopologyStepRecord*>(s)->onerror = 0;
    ASSERT_EQ(SimFault(Session(), ("CUT " + h.chains[0][0] + " " + h.chains[0][1]).c_str()), 0);
    const std::string missing = docs_ + "/нет-такой-папки";
    // The folder does not exist, so writing each of the three files must fail. The right folder is
    // put back straight after the run and before the checks.
    std::snprintf(UserDocsFolder, sizeof UserDocsFolder, "%s", missing.c_str());
    const Outcome o = RunStep(s);
    std::snprintf(UserDocsFolder, sizeof UserDocsFolder, "%s", docs_.c_str());
    // A file that cannot be written does not hide the cut chain: the count of faults is returned
    // as usual, and the report names each file with its full path.
    EXPECT_GT(o.result, 0);
    for (const char* name : {"LastRealChains.txt", "LastTestChains.txt", "DiffRealChains.txt"})
        EXPECT_NE(o.report.find("Не удалось записать файл результатов " + missing + "/" + name + " !"), std::string::npos)
            << name << "\n" << U(o.report);
}

}  // namespace

// ---- the sample program --------------------------------------------------------------

namespace {

// The report from the topology test's comment line to the program's last
// step, as the golden files hold it (UTF-8).
std::string TopologyReport(const std::string& protocol) {
    const size_t from = protocol.find("Топология цепей\n");
    // If the first text is missing, this search starts at npos and fails as well, so both cases
    // end in the empty string, which the caller treats as a failure. The closing line itself is
    // not part of the result.
    const size_t to = protocol.find("Проверка топологии окончена", from);
    if (from == std::string::npos || to == std::string::npos) return "";
    return U(protocol.substr(from, to - from));
}

}  // namespace

// samples/topology.qrx, run as the station runs it (its description files
// beside it, through the run loop) on the faulted sample harness and on its
// fault-free twin: the reports are the golden files of samples/, read and
// checked by hand; a run that differs leaves its report in the build folder.
TEST_F(TopologyTest, TheSampleProgramsReportsAreTheGoldenOnes) {
    // Each case pairs a netlist with the report expected for it and says whether the whole run
    // must end in norm.
    const struct {
        const char* netlist;
        const char* golden;
        bool inNorm;
    } cases[] = {{"harness.net", "topology_report.txt", false}, {"harness_good.net", "topology_report_good.txt", true}};
    const std::string folder = docs_ + "/program";
    MakePath(folder.c_str());
    // The program and its two description files are copied into one folder under the temporary
    // documents folder, so the run finds them side by side and leaves the samples untouched.
    for (const char* name : {"topology.qrx", "harness.con", "harness.cha"}) {
        std::string bytes;
        ASSERT_EQ(SysReadWholeFile((Cp1251Path(QRX_SAMPLES_DIR, "/") + name).c_str(), &bytes, 0), 0) << name;
        ASSERT_EQ(SysWriteWholeFile((folder + "/" + name).c_str(), bytes.data(), bytes.size(), 0), 0);
    }
    const std::string program = folder + "/topology.qrx";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.netlist);
        // The four lines give the unit's channels to the sample's connectors: 10 + 10 + 12 + 8 =
        // 40, the channel count passed last.
        OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/") + c.netlist, "P1C1 = X1:1-10\nP1C2 = X2:1-10\nP1C3 = X3:1-12\nP1C4 = X4:1-8\n", 40);
        HwType = 4;  // as the station's set-up reads it from the sample unit
        std::snprintf(::Program.path, sizeof ::Program.path, "%s", program.c_str());
        ASSERT_EQ(LoadTestProgram(program.c_str(), 1), 0);
        const std::string protocol = RunLoadedProgram();
        ASSERT_FALSE(protocol.empty());
        const std::string report = TopologyReport(protocol);
        ASSERT_FALSE(report.empty()) << U(protocol);
        std::string golden;
        EXPECT_EQ(SysReadWholeFile((Cp1251Path(QRX_SAMPLES_DIR, "/") + c.golden).c_str(), &golden, 0), 0) << c.golden;
        // Carriage returns are taken out of both texts, so the comparison does not depend on how
        // the files were checked out or written.
        golden.erase(std::remove(golden.begin(), golden.end(), '\r'), golden.end());
        std::string seen = report;
        seen.erase(std::remove(seen.begin(), seen.end(), '\r'), seen.end());
        EXPECT_EQ(seen, golden) << "the report of this run: " << Utf8Path(QRX_TEST_OUT_DIR) << "/" << c.golden;
        if (seen != golden)
            SysWriteWholeFile((Cp1251Path(QRX_TEST_OUT_DIR, "/") + c.golden).c_str(), seen.data(), seen.size(), 0);
        // The run's overall verdict is checked apart from the report, as a line in the protocol
        // and as the loop's counter of steps out of norm.
        EXPECT_EQ(protocol.find("Все проверки в норме.") != std::string::npos, c.inNorm) << U(protocol);
        EXPECT_EQ(allNotNorm.load() > 0, !c.inNorm);
        for (const char* f : {"LastRealChains.txt", "LastTestChains.txt", "DiffRealChains.txt"})
            DeleteFile((docs_ + "/" + f).c_str());
        ClearChainModel();
        FreeTestProgramSteps();
        // The session is closed through the instrument's own close and then zeroed, and the
        // configuration is released after that. The second case opens another netlist and must not
        // find the first one's session.
        if (instr6483 && instr6483->session && instr6483->close) instr6483->close(instr6483->session);
        if (instr6483) instr6483->session = 0;
        ReleaseInstrumentsCfg();
    }
    for (const char* name : {"topology.qrx", "harness.con", "harness.cha"}) DeleteFile((folder + "/" + name).c_str());
    DeleteDir(folder.c_str());
}

// A harness relay K1 (its coil on the command unit's line 1, its make
// contact between two free pins) checked through the relay check at the end
// of the element checks: sound, it passes; with its coil wired to another
// line (the stand-in's relay never operates) the fault is found, reported
// and counted in the step's result.
TEST_F(TopologyTest, AHarnessRelayFaultIsFoundThroughTheRelayCheck) {
    const struct {
        const char* name;
        const char* coilLine;  // the stand-in's coil: command unit/channel/line
        int32_t result;
        const char* text;
    } cases[] = {{"исправное реле", "ASP1/1/1", 0, "  Реле K1 исправно.\n"},
                 {"реле не срабатывает", "ASP1/2/1", 1, "не замыкаются!\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CorpusHarness h = CorpusHarness::Make({3, 2, 4});
        auto [a, b] = h.TakePins();
        h.netlist.push_back(std::string("RELAY ") + c.coilLine + " " + a + " " + b + " no 20 5");
        h.elements.push_back("реле \"K1\" линия 1 { вкл = K1; НР = " + a + ", " + b + " }");
        netlistPath_ = WriteTempFile("topology.net", h.NetlistText());
        // The settings are in place before the instruments are loaded and opened below.
        setenv("VQ6483_CONFIG", Utf8Path(QRX_SAMPLES_DIR, "/vxi6483.ini").c_str(), 1);
        setenv("VQ6483_NETLIST", SysDiskPath(netlistPath_.c_str()).c_str(), 1);
        setenv("VQ6483_TIME_SCALE", "1", 1);  // the relay check times the relay on the clock
        // This test needs a second instrument, the command unit with its line for the coil, so it
        // writes its own configuration instead of using Open. Both instruments must open, hence
        // the 2 below.
        cfgPath_ = WriteTempFile("unit.cfg", "[COMMON]\n[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nP1 = MAIN 1:1\n"
                                             "P1ID = m\nP1NCHANS = " + std::to_string(40 * h.connectors) + "\n" +
                                             h.ChannelLines() +
                                             "[INSTR2]\nTYPENAME = ASPEL\nMODEL = ASPEL\nDriver = vqaspel_32.dll\n"
                                             "Prefix = vqaspel\nP1 = CMD1 STATIC ASP1\nP1ID = asp\nP1NCHANS = 2\n"
                                             "P1NLINES = 1\nP1LINES = 1\nP1C1 = K1,K2\n");
        ASSERT_EQ(LoadInstrumentsCfg(cfgPath_.c_str()), 0);
        NameAllContacts();
        ASSERT_GE(OpenAllInstruments(), 2);
        SetCtrlVal(MainPanel, MP_SIMULATE, 0);
        int32_t pos = 0;
        char err[512] = "";
        // The description is translated from memory; at least one chain must come out, and on
        // failure err and pos tell where the text was not understood.
        ASSERT_GE(TranslateCha(0, h.ChainList().c_str(), &pos, err), 1) << U(err) << " at " << pos;
        ASSERT_EQ(d6483->relayCount, 1);
        d6483->meas.blocks[MEAS_KIND_R].delay = 0.0;
        HwType = 4;
        // Lifted for this run and set again after it, before the checks.
        CheckOnly = 0;
        StepRecord* s = Add("testtopology");
        reinterpret_cast<TopologyStepRecord*>(s)->onerror = 0;
        const Outcome o = RunStep(s);
        CheckOnly = 1;
        // The relay's fault counts like an element's: 1 in the result and 1 in the error counter,
        // and 0 in both for the sound relay.
        EXPECT_EQ(o.result, c.result) << U(o.report);
        EXPECT_EQ(CheckErrorCount, c.result);
        EXPECT_NE(o.report.find("Проверка реле K1"), std::string::npos) << U(o.report);
        EXPECT_NE(o.report.find(c.text), std::string::npos) << U(o.report);
        if (c.result) {
            EXPECT_NE(o.report.find("  Реле K1 неисправно!\n"), std::string::npos) << U(o.report);
        }
        EXPECT_EQ(StopRequested.load(), 0);
        // Tasks still running in parallel are given up to 5 s to finish before the instruments are
        // closed.
        WaitAllParallelTasks(5.0);
        CloseAllInstruments();
        if (instr6483) instr6483->session = 0;
        ClearChainModel();
        Program.stepCount = 1;
        unsetenv("VQ6483_TIME_SCALE");
    }
}

// "testkz" from a program file through the run loop, on a corpus harness
// described by the program's own steps: three chains shorted together, a
// short to an element's point, and a short that closes for 0.1 s every 5 s
// of the unit's clock, missed by one reading per check and found by the
// long test on a fixed range, each of whose checks spans 6 s of that clock.
TEST_F(TopologyTest, TheShortsTestOfAProgramFileThroughTheRunLoop) {
    clockSleep_ = "0";
    UseStandInClock();
    CorpusHarness h = CorpusHarness::Make({3, 2, 4, 2});
    h.AddResistor(1, "1k", "1 кОм +-10%");
    const auto [ra, rb] = h.Element(0);
    const auto& C = h.chains;
    std::string connections;
    // Each connector is mapped to itself pin by pin, as in "A:1-40 = A:1-40;", so the names in the
    // chain list and in the netlist stay the same.
    for (int k = 0; k < h.connectors; ++k) {
        const std::string c(1, static_cast<char>('A' + k));
        connections += c + ":1-40 = " + c + ":1-40;\n";
    }
    const std::string program = docs_ + "/shorts.qrx";
    const struct {
        const char* name;
        std::vector<std::string> faults;
        bool longTest;
        std::set<int> chains;  // the chains reported; none: the run in norm
        const char* text;
    } cases[] = {
        {"три цепи замкнуты", {"SHORT " + C[0][0] + " " + C[1][0], "SHORT " + C[1][0] + " " + C[2][0]}, false, {0, 1, 2}, ""},
        {"замыкание на вывод элемента", {"SHORT " + C[3][0] + " " + ra}, false, {3}, "R1"},
        {"замыкание во времени, одно измерение", {"TIMED " + C[0][1] + " " + C[2][1] + " 0.1 5 0.1 5"}, false, {}, ""},
        {"замыкание во времени, длительная проверка", {"TIMED " + C[0][1] + " " + C[2][1] + " 0.1 5 0.1 5"}, true, {0, 2}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew in each case, since the end of the loop deletes it.
        netlistPath_ = WriteTempFile("topology.net", h.NetlistText());
        OpenHarness(netlistPath_, h.ChannelLines(), 40 * h.connectors);
        // The program written as the editor saves it, then read back.
        ASSERT_EQ(NewTestProgram(), 0);
        // The connections come before the chains, as the chain list names contacts that the first
        // step defines.
        for (StepRecord* s : {TranslateInstrCon_NewWithText(connections.c_str(), 0),
                              TranslateCha_NewWithText(h.ChainList().c_str(), 0)}) {
            ASSERT_NE(s, nullptr);
            Program.steps[Program.stepCount++] = s;
        }
        // The long test needs a fixed range, here 1e6; the quick cases run with range 0. The step
        // stands before "testkz" so that its settings hold when the shorts are measured.
        Loaded("setupr", c.longTest ? "range=\"1e6\" aper=\"0.02\" measdelay=\"0\"" : "range=\"0\" aper=\"0.02\" measdelay=\"0\"");
        Loaded("testkz", c.longTest ? "RN=\"100000\" onerror=\"0\" dofast=\"1\" mxcheck=\"1\" longtime=\"1\" meastime=\"6\""
                                    : "RN=\"100000\" onerror=\"0\" dofast=\"1\" mxcheck=\"1\"");
        char path[MAX_PATHNAME_LEN];
        std::snprintf(path, sizeof path, "%s", program.c_str());
        ASSERT_EQ(SaveTestProgram(path), 0);
        // The steps in memory are freed, so what runs below can only come from the saved file.
        FreeTestProgramSteps();
        std::snprintf(::Program.path, sizeof ::Program.path, "%s", program.c_str());
        ASSERT_EQ(LoadTestProgram(program.c_str(), 1), 0);
        // Two description steps, the measurement settings and the shorts test make four; the last
        // one must still be "testkz" after the round trip through the file.
        ASSERT_GE(Program.stepCount, 4);
        EXPECT_STREQ(Program.steps[Program.stepCount - 1]->typeKey, "testkz");
        // The faults go in after loading and before the run, on the session that OpenHarness has
        // opened.
        for (const std::string& f : c.faults) ASSERT_EQ(SimFault(Session(), f.c_str()), 0) << f;

        const std::string protocol = RunLoadedProgram();
        ASSERT_FALSE(protocol.empty());
        const size_t at = protocol.find("Проверка замыканий между цепями.");
        // Earlier steps write to the same protocol, so the checks look only at the part from the
        // shorts test's heading on.
        ASSERT_NE(at, std::string::npos) << U(protocol);
        const std::string report = protocol.substr(at);
        // The heading line is skipped and the chain numbers are read from the text after it. An
        // empty set is expected where the single reading misses the timed short.
        EXPECT_EQ(ChainsIn(report.substr(report.find('\n'))), c.chains) << U(report);
        // The verdict must agree with the expected chains: a run with no chain to report ends in
        // norm with the counter at 0, and the others end out of norm.
        EXPECT_EQ(protocol.find("Все проверки в норме.") != std::string::npos, c.chains.empty()) << U(protocol);
        EXPECT_EQ(allNotNorm.load() > 0, !c.chains.empty());
        if (c.text[0]) {
            EXPECT_NE(report.find(c.text), std::string::npos) << U(report);
        }
        FreeTestProgramSteps();
        if (instr6483 && instr6483->session && instr6483->close) instr6483->close(instr6483->session);
        if (instr6483) instr6483->session = 0;
        ReleaseInstrumentsCfg();
        DeleteFile(netlistPath_.c_str());
    }
    DeleteFile(program.c_str());
}
