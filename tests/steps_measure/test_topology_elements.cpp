// The chain-topology test on a harness whose elements sit across chains,
// between a chain and a free pin and between free pins, their numbers
// unlike their places in the list (R1, R2, D1, C1, R3, LED1): every element
// fault names its own element and pins, every short names each chain and
// element of the shorted group (shorts to element pins, across elements,
// beside an open chain), the real-chain file holds the measured wiring as
// Python recomputes it from the netlist, and the dry run on that file fails
// where the harness failed while the described twin passes. The names
// expected are computed here from the harness, never taken from the code.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <set>

#include "topology_fixture.h"
#include "test_paths.h"

namespace {

struct BoardElement {
    const char* designation;
    const char* statement;  // netlist kind
    const char* value;
    const char* norm;
    const char* a;
    const char* b;
};
const BoardElement kElements[] = {
    {"R1", "RES", "1k", "1 кОм +-5%", "B:1", "B:2"},         // chains 1 and 2
    {"R2", "RES", "4.7k", "4.7 кОм +-5%", "C:4", "D:10"},    // chain 4 and a free pin
    {"D1", "DIODE", "0.65", "от 0.5 до 0.8", "A:5", "A:6"},  // chains 5 and 6, anode on 5
    {"C1", "CAP", "100n", "100 нФ +-20%", "B:3", "D:12"},    // chain 3 and a free pin
    {"R3", "RES", "10k", "10 кОм +-5%", "D:20", "D:21"},     // two free pins
    {"LED1", "DIODE", "1.8", "> 1.5", "D:30", "D:31"},
};
const std::vector<std::vector<std::string>> kChains = {
    {"A:1", "B:1"}, {"A:2", "B:2", "C:2"}, {"A:3", "B:3"}, {"A:4", "B:4", "C:4", "D:4"},
    {"A:5", "B:5"}, {"A:6", "B:6"},        {"A:7", "B:7"}};

CorpusHarness Board() {
    CorpusHarness h;
    h.connectors = 4;
    h.chains = kChains;
    for (const auto& c : h.chains)
        for (size_t j = 1; j < c.size(); ++j) h.netlist.push_back("WIRE " + c[j - 1] + " " + c[j] + " 0.1");
    for (const BoardElement& e : kElements) {
        h.netlist.push_back(std::string(e.statement) + " " + e.a + " " + e.b + " " + e.value);
        h.elements.push_back(std::string(e.designation) + " (" + e.norm + ") = " + e.a + ", " + e.b + ";");
    }
    return h;
}

// "R1 (B:1,B:2)": an element as the protocol describes it.
std::string Descr(const BoardElement& e) { return std::string(e.designation) + " (" + e.a + "," + e.b + ")"; }

// The chain (1-based) holding a point, 0 for none.
int ChainOf(const std::string& p) {
    for (size_t i = 0; i < kChains.size(); ++i)
        if (std::find(kChains[i].begin(), kChains[i].end(), p) != kChains[i].end()) return static_cast<int>(i) + 1;
    return 0;
}

// The element designations a protocol text names.
std::set<std::string> ElementsIn(const std::string& text) {
    std::set<std::string> out;
    static const std::regex designation("(?:^|[^A-Za-z0-9:])((?:LED|R|C|D)[0-9]+)(?![0-9:])");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), designation); it != std::sregex_iterator(); ++it)
        out.insert((*it)[1]);
    return out;
}
// The chain numbers ("№3") a protocol text names, 1-based.
std::set<int> ChainNumbersIn(const std::string& text) {
    std::set<int> out;
    static const std::regex number("\xB9([0-9]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it)
        out.insert(std::stoi((*it)[1]));
    return out;
}

// The points of fault statements ("SHORT B:2 A:7").
std::vector<std::string> PointsOf(const std::vector<std::string>& statements) {
    std::vector<std::string> out;
    static const std::regex pin("[A-D]:[0-9]+");
    for (const std::string& s : statements)
        for (auto it = std::sregex_iterator(s.begin(), s.end(), pin); it != std::sregex_iterator(); ++it)
            out.push_back((*it).str());
    return out;
}

// The chains a fault concerns: those of its points and of the elements at
// its free pins, then every chain an element joins to one of them; and the
// elements on those chains and pins.
void Concerned(const std::vector<std::string>& statements, std::set<int>* chains, std::set<std::string>* elements) {
    const std::vector<std::string> points = PointsOf(statements);
    for (const std::string& p : points) {
        if (ChainOf(p)) chains->insert(ChainOf(p));
        for (const BoardElement& e : kElements)
            if (p == e.a || p == e.b)
                for (const char* q : {e.a, e.b})
                    if (ChainOf(q)) chains->insert(ChainOf(q));
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (const BoardElement& e : kElements) {
            const int ca = ChainOf(e.a), cb = ChainOf(e.b);
            if (ca && cb && chains->count(ca) != chains->count(cb)) {
                chains->insert(ca);
                chains->insert(cb);
                grew = true;
            }
        }
    }
    for (const BoardElement& e : kElements) {
        const bool touched = std::find(points.begin(), points.end(), e.a) != points.end() ||
                             std::find(points.begin(), points.end(), e.b) != points.end();
        if (touched || chains->count(ChainOf(e.a)) || chains->count(ChainOf(e.b))) elements->insert(e.designation);
    }
}

class TopologyElementsTest : public TopologyTest {
protected:
    // The settles and readings on the stand-in's clock; the steps wait on
    // nothing but the unit.
    void SetUp() override {
        TopologyTest::SetUp();
        clockSleep_ = "0";
        UseStandInClock();
    }
    void OpenBoard() {
        Open(Board());
        step_ = reinterpret_cast<TopologyStepRecord*>(Add("testtopology"));
        step_->onerror = 0;
    }
    void Apply(const std::vector<std::string>& statements) {
        ASSERT_EQ(SimFault(Session(), "CLEAR"), 0);
        for (const std::string& st : statements) ASSERT_EQ(SimFault(Session(), st.c_str()), 0) << st;
    }
    Outcome Run(int withoutHardware = 0) {
        popups_->Answer(1);  // the LED lights
        return RunStep(&step_->head, withoutHardware);
    }
    TopologyStepRecord* step_ = nullptr;
};

// Each element out of its norm alone: the one fault line names that element
// with its own pins, no other element is named, and the LED question names
// the LED; the sound twin passes.
TEST_F(TopologyElementsTest, EveryElementFaultNamesItsOwnElementAndPins) {
    OpenBoard();
    const struct {
        size_t element;
        std::vector<std::string> statements;
        int ledAnswer;
    } cases[] = {
        {0, {"CUT B:1 B:2", "RES B:1 B:2 1.5k"}, 1},
        {1, {"CUT C:4 D:10", "RES C:4 D:10 7k"}, 1},
        {2, {"CUT A:5 A:6", "DIODE A:6 A:5 0.65"}, 1},
        {3, {"CAP B:3 D:12 100n"}, 1},  // twice the capacitance
        {4, {"CUT D:20 D:21", "RES D:20 D:21 15k"}, 1},
        {5, {}, 2},
    };
    for (const auto& c : cases) {
        const BoardElement& e = kElements[c.element];
        SCOPED_TRACE(e.designation);
        Apply(c.statements);
        popups_->Answer(c.ledAnswer);
        const Outcome o = RunStep(&step_->head);
        EXPECT_EQ(o.result, 1) << U(o.report);
        std::vector<std::string> faultLines;
        for (size_t at = 0, nl; at < o.report.size(); at = nl + 1) {
            nl = o.report.find('\n', at);
            if (nl == std::string::npos) nl = o.report.size();
            const std::string line = o.report.substr(at, nl - at);
            if (line.find("НЕНОРМА") != std::string::npos) faultLines.push_back(line);
        }
        ASSERT_EQ(faultLines.size(), 1u) << U(o.report);
        EXPECT_NE(faultLines[0].find(Descr(e)), std::string::npos) << U(faultLines[0]);
        EXPECT_EQ(ElementsIn(faultLines[0]), std::set<std::string>{e.designation}) << U(faultLines[0]);
        ASSERT_FALSE(popups_->Shown().empty());
        EXPECT_EQ(U(popups_->Shown().back().text), U(Descr(kElements[5]) + "\nгорит?"));
    }
    Apply({});
    const Outcome twin = Run();
    EXPECT_EQ(twin.result, 0) << U(twin.report);
    EXPECT_EQ(twin.report.find("НЕНОРМА"), std::string::npos) << U(twin.report);
}

struct ShortCase {
    const char* name;
    std::vector<std::string> statements;
    int chkElem;
    std::vector<std::string> texts;      // further texts of the report
    std::vector<std::string> forbidden;  // texts it must not hold
};
const ShortCase kShorts[] = {
    {"цепь за элементом замкнута с третьей", {"SHORT B:2 A:7"}, 1, {"Замкнуты между собой"}, {}},
    {"замыкание на вывод элемента", {"SHORT D:10 A:3"}, 1, {"Замкнуты между собой"}, {}},
    {"замыкание в обход резистора", {"SHORT B:1 B:2"}, 0, {"Замкнуты между собой"}, {}},
    {"замыкание в обход диода", {"SHORT A:5 A:6"}, 0, {"Замкнуты между собой"}, {}},
    {"замыкание в обход диода, с проверкой элементов", {"SHORT A:5 A:6"}, 1, {"Замкнуты между собой"}, {}},
    {"обрыв и замыкание двух других цепей", {"CUT A:7 B:7", "SHORT A:3 A:4"}, 0, {"Замкнуты между собой"}, {}},
    {"обрыв и замыкание в обход элемента", {"CUT A:7 B:7", "SHORT A:1 A:2"}, 0, {"Замкнуты между собой"}, {}},
    {"оборванная цепь замкнута с другой", {"CUT A:7 B:7", "SHORT B:7 A:3"}, 0, {"B:7 вместо A:7 соединен с A:3"}, {}},
    {"обрыв у элемента и замыкание за ним", {"CUT A:5 B:5", "SHORT A:6 A:7"}, 0, {"Замкнуты между собой"}, {"вместо"}},
};

// Every short names exactly the chains and elements of its group, the
// elements with their own pins; every twin passes.
TEST_F(TopologyElementsTest, EveryShortNamesEachChainAndElementOfItsGroup) {
    OpenBoard();
    for (const ShortCase& c : kShorts) {
        SCOPED_TRACE(c.name);
        step_->chk_elem = c.chkElem;
        std::set<int> chains;
        std::set<std::string> elements;
        Concerned(c.statements, &chains, &elements);
        Apply(c.statements);
        const Outcome o = Run();
        const std::string faults = FaultSection(o.report);
        EXPECT_GT(o.result, 0) << U(o.report);
        EXPECT_EQ(ChainNumbersIn(faults), chains) << U(o.report);
        EXPECT_EQ(ElementsIn(faults), elements) << U(o.report);
        for (const BoardElement& e : kElements)
            if (elements.count(e.designation)) EXPECT_NE(faults.find(Descr(e)), std::string::npos) << U(Descr(e));
        for (const std::string& t : c.texts) EXPECT_NE(faults.find(t), std::string::npos) << U(t) << "\n" << U(o.report);
        for (const std::string& t : c.forbidden) EXPECT_EQ(faults.find(t), std::string::npos) << U(t) << "\n" << U(o.report);
        EXPECT_NE(faults.find("Топология цепей не соответствует описанию цепей!"), std::string::npos);

        Apply({});
        const Outcome twin = Run();
        EXPECT_EQ(twin.result, 0) << U(twin.report);
        EXPECT_NE(twin.report.find("Топология цепей полностью соответствует описанию цепей."), std::string::npos);
    }
}

// The result files of every short, read back by Python against the wiring
// it recomputes from the netlist; LastRealChains.txt and DiffRealChains.txt
// read as chain lists by the real-chains translator, and the dry run on the
// real chains fails naming the chains the harness run named, while the dry
// run on the described chains (the sound twin) passes.
TEST_F(TopologyElementsTest, TheRealChainsAreTheMeasuredWiringAndTheDryRunOnThemFails) {
    if (std::system("python3 -c pass") != 0) GTEST_SKIP() << "no python3";
    OpenBoard();
    const CorpusHarness h = Board();
    std::string chainText;
    for (const auto& c : kChains) {
        for (const std::string& p : c) chainText += p + " ";
        chainText += "\n";
    }
    for (const BoardElement& e : kElements) chainText += std::string("E ") + e.designation + " " + e.a + " " + e.b + "\n";
    const std::string chainFile = WriteTempFile("topology-board-chains.txt", chainText);
    for (const ShortCase& c : kShorts) {
        SCOPED_TRACE(c.name);
        step_->chk_elem = c.chkElem;
        for (const char* name : {"LastRealChains.txt", "LastTestChains.txt", "DiffRealChains.txt"})
            DeleteFile((docs_ + "/" + name).c_str());
        Apply(c.statements);
        const Outcome o = Run();
        ASSERT_GT(o.result, 0);
        std::string net = h.NetlistText();
        for (const std::string& st : c.statements) net += st + "\n";
        const std::string faulted = WriteTempFile("topology-board.net", net);
        const std::string command = "python3 '" + Cp1251Path(QRX_PYTHON_DIR, "/topology_files.py") + "' '" + faulted + "' '" + chainFile +
                                    "' '" + docs_ + "' 10 10000";
        EXPECT_EQ(SystemCp1251(command), 0) << U(File("LastRealChains.txt")) << U(File("DiffRealChains.txt"));
        DeleteFile(faulted.c_str());

        const std::string real = File("LastRealChains.txt"), described = File("LastTestChains.txt");
        const std::string diff = File("DiffRealChains.txt");
        int32_t pos = 0;
        char err[512] = "";
        ASSERT_GE(TranslateRealChains(8, diff.c_str(), &pos, err), 1) << U(err) << " at " << pos << "\n" << U(diff);
        ASSERT_GE(TranslateRealChains(8, real.c_str(), &pos, err), 1) << U(err) << " at " << pos << "\n" << U(real);
        ASSERT_GE(TranslateCha(0, h.ChainList().c_str(), &pos, err), 1) << U(err);
        const Outcome dry = Run(1);
        EXPECT_GT(dry.result, 0) << U(dry.report);
        EXPECT_EQ(ChainNumbersIn(FaultSection(dry.report)), ChainNumbersIn(FaultSection(o.report))) << U(dry.report);

        ASSERT_GE(TranslateRealChains(8, described.c_str(), &pos, err), 1) << U(err) << "\n" << U(described);
        ASSERT_GE(TranslateCha(0, h.ChainList().c_str(), &pos, err), 1) << U(err);
        const Outcome sound = Run(1);
        EXPECT_EQ(sound.result, 0) << U(sound.report);
        EXPECT_NE(sound.report.find("Топология цепей полностью соответствует описанию цепей."), std::string::npos)
            << U(sound.report);
        FreeRealChains();
    }
    DeleteFile(chainFile.c_str());
}

// A fragment of a long chain: DiffRealChains.txt names the chain it is like
// by that chain's own number, and every line of it is a chain-list line,
// with and without points foreign to that chain.
TEST_F(TopologyElementsTest, TheDifferenceFileNamesTheSimilarChainAndReadsAsAChainList) {
    if (std::system("python3 -c pass") != 0) GTEST_SKIP() << "no python3";
    CorpusHarness h = CorpusHarness::Make({20, 3, 3}, 4);
    Open(h);
    StepRecord* s = Add("testtopology");
    reinterpret_cast<TopologyStepRecord*>(s)->onerror = 0;
    const auto& L = h.chains[0];
    std::string chainText;
    for (const auto& c : h.chains) {
        for (const std::string& p : c) chainText += p + " ";
        chainText += "\n";
    }
    const std::string chainFile = WriteTempFile("topology-long-chains.txt", chainText);
    const struct {
        const char* name;
        std::vector<std::string> statements;
        const char* mark;
    } cases[] = {
        {"хвост оборван", {"CUT " + L[16] + " " + L[17]}, "\"№1(фрагмент) ОБРЫВ\""},
        {"хвост оборван, начало замкнуто с цепью №2", {"CUT " + L[16] + " " + L[17], "SHORT " + L[0] + " " + h.chains[1][0]},
         "\"№1(фрагмент) ЗАМЫКАНИЕ\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SimFault(Session(), "CLEAR"), 0);
        std::string net = h.NetlistText();
        for (const std::string& st : c.statements) {
            ASSERT_EQ(SimFault(Session(), st.c_str()), 0) << st;
            net += st + "\n";
        }
        const Outcome o = RunStep(s);
        ASSERT_GT(o.result, 0);
        const std::string diff = File("DiffRealChains.txt");
        EXPECT_NE(diff.find(c.mark), std::string::npos) << U(diff);
        const std::string faulted = WriteTempFile("topology-long.net", net);
        const std::string command = "python3 '" + Cp1251Path(QRX_PYTHON_DIR, "/topology_files.py") + "' '" + faulted + "' '" + chainFile +
                                    "' '" + docs_ + "' 10 10000";
        EXPECT_EQ(SystemCp1251(command), 0) << U(diff);
        DeleteFile(faulted.c_str());
        int32_t pos = 0;
        char err[512] = "";
        EXPECT_GE(TranslateRealChains(8, diff.c_str(), &pos, err), 1) << U(err) << " at " << pos << "\n" << U(diff);
        FreeRealChains();
        ClearChainModel();
        int32_t at = 0;
        ASSERT_GE(TranslateCha(0, h.ChainList().c_str(), &at, err), 1);
    }
    DeleteFile(chainFile.c_str());
}

// The meter's link lost, or a stop asked for, once the group search is done
// and the fragments behind the elements are about to be measured: an
// execution error, or an interrupted test, never a topology that matches.
uint32_t g_session = 0;
const char* g_action = nullptr;
SpyTraceFn g_savedTrace = nullptr;
void ActAfterGroupSearch(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = ForwardTrace(g_savedTrace, level, format, args);
    va_end(args);
    const char* text = line.c_str();
    if (std::strncmp(text, "checkXChainsKZ return", 21) != 0 || !g_action) return;
    if (std::strcmp(g_action, "stop") == 0) StopRequested = 1;
    else SimFault(g_session, g_action);
}

TEST_F(TopologyElementsTest, ALostLinkOrAStopBehindTheElementsIsNeverAPass) {
    for (const char* action : {"LINK_LOSS 0xBFFC080C", "stop"}) {
        SCOPED_TRACE(action);
        OpenBoard();
        step_->chk_elem = 0;
        g_session = Session();
        g_action = action;
        g_savedTrace = SpyTrace;
        SpyTrace = ActAfterGroupSearch;
        const int64_t before = Counter(VQ6483SIM_MEASUREMENTS);
        const Outcome o = Run();
        SpyTrace = g_savedTrace;
        g_action = nullptr;
        EXPECT_EQ(StopRequested, 1);
        EXPECT_EQ(o.report.find("полностью соответствует"), std::string::npos) << U(o.report);
        if (std::strcmp(action, "stop") == 0) {
            EXPECT_GE(o.result, 0);
            EXPECT_NE(o.report.find("Проверка прервана"), std::string::npos) << U(o.report);
        } else {
            EXPECT_LT(o.result, 0) << U(o.report);
            EXPECT_GT(Counter(VQ6483SIM_MEASUREMENTS), before);
        }
        ClearChainModel();
        Program.stepCount = 1;
        if (instr6483 && instr6483->session && instr6483->close) instr6483->close(instr6483->session);
        if (instr6483) instr6483->session = 0;
        ReleaseInstrumentsCfg();
    }
}

}  // namespace
