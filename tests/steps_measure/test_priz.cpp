// The dielectric strength test and its setup on the stand-in: breakdowns
// found at the right chains and at the right voltage, every way out of a
// hold (breakdown, door, lost link, stop) leaving the voltage off with
// nothing switched under it, a generated corpus without a false pass, the
// records' texts and files, and both editors drawn.
// The main panel file's numbers first: it names a panel TEST, as GoogleTest does.
#include "QRX.h"
#undef TEST
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "stepSetupPRIZ.h"
#include "stepTestPRIZ.h"
#include "steps_measure/PRIZ.h"
#include "steps_measure/StepsMeasure.h"
#include "test_paths.h"

namespace {

constexpr int kHvOns = VQ6483SIM_HV_ONS, kHvOn = VQ6483SIM_HV_ON, kHotSwitches = 12;

class PrizTest : public MeasStepsTest {
protected:
    // The ramps and holds on the stand-in's clock; the runs wait on nothing
    // but the unit.
    void SetUp() override {
        MeasStepsTest::SetUp();
        clockSleep_ = "0";
        UseStandInClock();
    }
    void TearDown() override {
        for (const char* v : {"VQ6483_DOOR_AT", "VQ6483_LINK_LOSS", "VQ6483_LINK_REPAIR"}) unsetenv(v);
        MaxPrizChains = MaxPrizChainsUac = 0;
        MeasStepsTest::TearDown();
        chains_.clear();
        pairs_.clear();
    }
    StepTypeMethods* Type(const char* key) { return FindStepType(key); }
    // A harness of n chains X1:k - X2:k with the extra netlist lines.
    void Harness(int n, const std::string& extra) {
        std::string net = "CONNECTOR X1 0 " + std::to_string(n) + "\nCONNECTOR X2 " + std::to_string(n) + " " +
                          std::to_string(n) + "\n";
        for (int k = 1; k <= n; ++k) net += "WIRE X1:" + std::to_string(k) + " X2:" + std::to_string(k) + "\n";
        net += extra;
        netlist_ = WriteTempFile("priz.net", net);
        OpenHarness(netlist_, "P1C1 = X1:1-" + std::to_string(n) + "\nP1C2 = X2:1-" + std::to_string(n) + "\n", 2 * n);
        for (int k = 1; k <= n; ++k) AddChain(k, {"X1:" + std::to_string(k), "X2:" + std::to_string(k)});
    }
    // setuppriz (U volts DC, rise, hold, GND) and testpriz (alg, cap, screening).
    StepRecord* Program(double U, int alg, int maxChains = 0, int dofast = 1, double rise = 0.1, double hold = 0.5) {
        AddUutStep();
        StepRecord* s = Add("setuppriz");
        int p = Type("setuppriz")->show(s);
        SetCtrlVal(p, SETUPPRIZP_U, U);
        SetCtrlVal(p, SETUPPRIZP_URIZE, rise);
        SetCtrlVal(p, SETUPPRIZP_T, hold);
        SetCtrlVal(p, SETUPPRIZP_GND, alg == 2 ? 1 : 0);
        Type("setuppriz")->readPanel(s);
        Rec("счетчики");
        StepRecord* t = Add("testpriz");
        p = Type("testpriz")->show(t);
        SetCtrlVal(p, TESTPRIZP_ALG, alg);
        SetCtrlVal(p, TESTPRIZP_MAXCHAINS, maxChains);
        SetCtrlVal(p, TESTPRIZP_DOFAST, dofast);
        SetCtrlVal(p, TESTPRIZP_ONERROR, 0);
        Type("testpriz")->readPanel(t);
        // "Да" to the detailed test after a screening finding.
        popups_->Answer(1).Answer(1);
        return t;
    }
    void Interlocks() {
        d6483->useXcomm = 1;
        d6483->xcommDoorEna = 1;
        d6483->xcommDoorPolar = 1;
        ConfigureInterlocks();
    }
    // After any way out: the source off, nothing switched under voltage,
    // the warning and the flag down.
    void ExpectVoltageOff(const char* what) {
        EXPECT_GE(Counter(kHvOns), 1) << what;
        EXPECT_EQ(Counter(kHvOn), 0) << what;
        EXPECT_EQ(Counter(kHotSwitches), 0) << what;
        EXPECT_EQ(d6483->meas.hvOn, 0) << what;
        EXPECT_EQ(HighVoltWarning.load(), 0) << what;
        EXPECT_EQ(d6483->busMode, 1) << what;
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    std::string netlist_;
};

TEST_F(PrizTest, ABreakdownToTheChassisTripsAtItsVoltageAndPassesBelowIt) {
    struct Case {
        double U;
        int alg, maxChains;
        bool found;
    } const cases[] = {{900, 2, 0, true}, {750, 2, 0, false}, {900, 2, 1, true}, {750, 2, 1, false}};
    for (const Case& c : cases) {
        Harness(4, "BREAKDOWN X1:3 GND 800\n");
        Program(c.U, c.alg, c.maxChains);
        const std::string log = RunWithProtocol();
        const std::string tag = std::to_string(int(c.U)) + " V, cap " + std::to_string(c.maxChains);
        EXPECT_NE(log.find("Проверка прочности изоляции.\n"), std::string::npos) << tag;
        if (c.found) {
            EXPECT_NE(log.find("Пробой изоляции"), std::string::npos) << tag << U(log);
            EXPECT_NE(log.find("X1:3"), std::string::npos) << tag;
            EXPECT_EQ(FaultyPointCount, 1) << tag << U(log);
            EXPECT_NE(log.find("В процессе проверки прочности изоляции найдено"), std::string::npos) << tag;
            EXPECT_EQ(numBadTests, 1) << tag;
        } else {
            EXPECT_EQ(log.find("Пробой изоляции"), std::string::npos) << tag << U(log);
            EXPECT_EQ(FaultyPointCount, 0) << tag;
            EXPECT_EQ(numBadTests, 0) << tag;
        }
        ExpectVoltageOff(tag.c_str());
        TearDown();
        SetUp();
    }
}

TEST_F(PrizTest, ABreakdownBetweenTwoChainsNamesBothChains) {
    for (int maxChains : {0, 1}) {
        Harness(6, "BREAKDOWN X1:2 X1:5 900\n");
        Program(1000, 0, maxChains);
        const std::string log = RunWithProtocol();
        const std::string tag = "cap " + std::to_string(maxChains);
        EXPECT_NE(log.find("Пробой изоляции"), std::string::npos) << tag << U(log);
        EXPECT_EQ(FaultyPointCount, 2) << tag << U(log);
        // Both chains of the gap named, no other chain.
        EXPECT_NE(log.find("X1:2"), std::string::npos) << tag;
        EXPECT_NE(log.find("X1:5"), std::string::npos) << tag;
        for (const char* clean : {"X1:1,", "X1:3,", "X1:4,", "X1:6,"})
            EXPECT_EQ(log.find(std::string("Пробой изоляции цепи №") + clean), std::string::npos) << tag;
        ExpectVoltageOff(tag.c_str());
        TearDown();
        SetUp();
    }
}

// After a screening finding the detailed test names the same chains as the
// chain-by-chain test (the screening off) on harnesses with 1, 3 and 10
// random gaps, between chains (two on one chain too) or to the chassis,
// with and without a relay cap, in one polarity and in both; the operator
// is asked once with the voltage off. The sample harness's faults too.
TEST_F(PrizTest, TheSearchAfterAScreeningNamesTheChainsTheChainByChainTestNames) {
    struct Case {
        const char* what;
        int n, relays, gaps;
        unsigned seed;
        int alg, chgpolarity, maxChains;
    } const cases[] = {
        {"1 gap", 24, 0, 1, 1, 0, 0, 0},
        {"3 gaps under a cap", 40, 16, 3, 2, 0, 0, 0},
        {"10 gaps", 40, 0, 10, 3, 0, 0, 0},
        {"10 gaps under a cap, both polarities", 48, 12, 10, 4, 0, 1, 0},
        {"3 gaps in blocks of 17 chains", 72, 0, 3, 7, 0, 0, 17},
        {"3 gaps to the chassis under a cap", 40, 16, 3, 5, 2, 0, 0},
        {"10 gaps to the chassis", 40, 0, 10, 6, 2, 0, 0},
        {"the sample harness", 0, 16, 0, 0, 0, 0, 0},
        {"the sample harness to the chassis", 0, 0, 0, 0, 2, 0, 0},
    };
    // The chains named, without the note of the voltage reached.
    const auto named = [](const std::string& log) {
        std::set<std::string> out;
        const std::string mark = "Пробой изоляции цепи ";
        for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
            std::string line = log.substr(at + mark.size(), log.find('\n', at) - at - mark.size());
            out.insert(line.substr(0, line.find(" (U=")));
        }
        return out;
    };
    for (const Case& c : cases) {
        std::string net;
        std::mt19937 rng(c.seed);
        for (int i = 0; i < c.gaps; ++i) {
            const int a = 1 + static_cast<int>(rng() % c.n);
            int b = 1 + static_cast<int>(rng() % (c.n - 1));
            if (b >= a) ++b;
            net += "BREAKDOWN X1:" + std::to_string(a) + (c.alg == 2 ? std::string(" GND") : " X1:" + std::to_string(b)) +
                   " " + std::to_string(900 + 10 * i) + "\n";
        }
        std::set<std::string> byChain;
        int32_t faultsByChain = 0;
        for (int dofast : {0, 1}) {
            const std::string tag = std::string(c.what) + (dofast ? ", screening" : ", chain by chain");
            if (c.n) {
                Harness(c.n, net);
            } else {
                OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/harness.net").c_str(),
                            "P1C1 = X1:1-10\nP1C2 = X2:1-10\nP1C3 = X3:1-12\nP1C4 = X4:1-8\n", 40);
                AddSampleChains();
            }
            d6483->relayCapacity = c.relays;
            StepRecord* t = Program(1500, c.alg, c.maxChains, dofast);
            if (c.chgpolarity) {
                const int p = Type("testpriz")->show(t);
                SetCtrlVal(p, TESTPRIZP_POLARITY, 1);
                Type("testpriz")->readPanel(t);
            }
            int asked = 0;
            int64_t hvOnAsked = -1;
            UiSetPopupHook([&](const UiPopupRequest& r, UiPopupAnswer& a) {
                a.result = 1;
                if (r.text.find("Продолжить детальную проверку?") == std::string::npos) return;
                ++asked;
                hvOnAsked = Counter(kHvOn);
            });
            const std::string log = RunWithProtocol();
            UiSetPopupHook(nullptr);
            const std::set<std::string> names = named(log);
            if (!dofast) {
                byChain = names;
                faultsByChain = FaultyPointCount;
                EXPECT_FALSE(byChain.empty()) << tag << U(log);
                EXPECT_EQ(asked, 0) << tag;
            } else {
                EXPECT_EQ(names, byChain) << tag << U(log);
                EXPECT_EQ(FaultyPointCount, faultsByChain) << tag;
                EXPECT_EQ(asked, 1) << tag;
                EXPECT_EQ(hvOnAsked, 0) << tag << ": the voltage is on while the operator is asked";
            }
            EXPECT_NE(log.find("В процессе проверки прочности изоляции найдено"), std::string::npos) << tag << U(log);
            ExpectVoltageOff(tag.c_str());
            TearDown();
            SetUp();
        }
    }
}

TEST_F(PrizTest, EveryWayOutOfTheHoldLeavesTheVoltageOffAndNeverPasses) {
    // The door opens at the second state query, the link is lost at the
    // second state query (repaired, then not), the operator stops during the
    // ramp; each on a fault-free harness, which would otherwise pass.
    struct Case {
        const char* what;
        const char* door;
        const char* loss;
        const char* repair;
        bool stopInRamp;
    } const cases[] = {
        {"door", "vq6483_check_state_ext:2", nullptr, nullptr, false},
        {"link repaired", nullptr, "0xBFFC080C@vq6483_check_state_ext:2", "1", false},
        {"link not repaired", nullptr, "0xBFFC080C@vq6483_check_state_ext:2", "0", false},
        {"stop in the ramp", nullptr, nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        if (c.door) setenv("VQ6483_DOOR_AT", c.door, 1);
        if (c.loss) setenv("VQ6483_LINK_LOSS", c.loss, 1);
        if (c.repair) setenv("VQ6483_LINK_REPAIR", c.repair, 1);
        Harness(3, "");
        Program(1000, 2, 0, 0, 1.0, 2.0);
        if (c.door) {
            // The interlocks are set up on the unit once the run drives it.
            auto before = RecAction;
            RecAction = [this, before](const std::string& name) {
                if (name == "счетчики") Interlocks();
                return before(name);
            };
        }
        if (c.repair && std::strcmp(c.repair, "0") == 0) popups_->Answer(2).Answer(2).Answer(2);
        if (c.stopInRamp) {
            // The stop arrives from the event pump once the voltage is on.
            static std::function<void()> watch;
            watch = [] {
                if (d6483 && d6483->meas.hvOn) StopRequested = 1;
                else PostDeferredCall([](void*) { watch(); }, nullptr);
            };
            PostDeferredCall([](void*) { watch(); }, nullptr);
        }
        const std::string log = RunWithProtocol();
        if (c.stopInRamp) {
            // Interrupted: the run says so, no chain is reported held.
            EXPECT_NE(log.find("Исполнение программы прервано"), std::string::npos) << U(log);
            EXPECT_EQ(log.find("пробоя нет"), std::string::npos) << U(log);
        } else {
            EXPECT_EQ(log.find("не найдено"), std::string::npos) << c.what << "\n" << U(log);
            EXPECT_EQ(log.find("Все проверки в норме"), std::string::npos) << c.what << "\n" << U(log);
        }
        if (c.door) {
            // The interlock's execution error at the chain, and the run stopped.
            EXPECT_NE(log.find("Цепь №1"), std::string::npos) << U(log);
            EXPECT_NE(log.find("Исполнение программы прервано"), std::string::npos) << U(log);
        }
        if (c.repair && std::strcmp(c.repair, "0") == 0) {
            bool asked = false;
            for (const UiPopupRequest& r : popups_->Shown())
                asked |= r.text.find("Потеряна связь с аппаратурой!") != std::string::npos;
            EXPECT_TRUE(asked);
            EXPECT_NE(log.find("Исполнение программы прервано"), std::string::npos) << U(log);
        }
        if (c.repair && std::strcmp(c.repair, "1") == 0) {
            // Repaired: the chain measured at the loss was not tested, an
            // execution error named at it, never a breakdown; the run stopped.
            EXPECT_NE(log.find("Цепь №1 (X1:1, X2:1): Потеряна связь с измерителем"), std::string::npos) << U(log);
            EXPECT_EQ(log.find("Пробой изоляции"), std::string::npos) << U(log);
            EXPECT_NE(log.find("Исполнение программы прервано"), std::string::npos) << U(log);
        }
        ExpectVoltageOff(c.what);
        TearDown();
        SetUp();
    }
}

// STOP during a hold: the question is asked with the source switched off
// (the unit's own state read while it is open); "Да" stops the run with the
// hold interrupted, "Нет" applies the voltage again, says so, and holds
// from the rise on, so the harness is tested whole: the fault-free one
// passes, the planted breakdown of the next chain is found.
TEST_F(PrizTest, StopAsksWithTheVoltageOffAndGoingOnHoldsAgainFromTheRise) {
    struct Case {
        const char* what;
        int answer;  // 1 "Да", 2 "Нет"
        const char* extra;
    } const cases[] = {
        {"stop", 1, ""},
        {"go on, fault-free", 2, ""},
        {"go on, breakdown of the next chain", 2, "BREAKDOWN X1:2 GND 900\n"},
    };
    for (const Case& c : cases) {
        Harness(3, c.extra);
        Program(1000, 2, 1, 0, 0.2, 1.0);
        int asked = 0;
        int64_t hvOnAsked = -1, hvOnsAsked = -1;
        UiSetPopupHook([&](const UiPopupRequest& r, UiPopupAnswer& a) {
            a.result = 1;
            if (r.text != "Прервать исполнение?") return;
            ++asked;
            hvOnAsked = Counter(kHvOn);
            hvOnsAsked = Counter(kHvOns);
            a.result = c.answer;
        });
        // STOP is pressed once, from the event pump, while the voltage is on
        // and held (the worker idle: not at the switch-off of a hold's end).
        static std::function<void()> watch;
        watch = [] {
            if (d6483 && d6483->meas.hvOn && IsMeasWorkerIdle()) mp_Stop(MainPanel, MP_STOP, EVENT_COMMIT, nullptr, 0, 0);
            else PostDeferredCall([](void*) { watch(); }, nullptr);
        };
        PostDeferredCall([](void*) { watch(); }, nullptr);
        const std::string log = RunWithProtocol();
        watch = nullptr;
        EXPECT_EQ(asked, 1) << c.what;
        EXPECT_EQ(hvOnAsked, 0) << c.what << ": the source is on while the operator is asked";
        const std::string again = "Испытательное напряжение снято по команде СТОП; после продолжения оно подано вновь";
        if (c.answer == 1) {
            EXPECT_NE(log.find("Исполнение программы прервано"), std::string::npos) << c.what << U(log);
            EXPECT_EQ(log.find(again), std::string::npos) << c.what;
            EXPECT_EQ(Counter(kHvOns), hvOnsAsked) << c.what << ": switched on again after the stop";
        } else {
            EXPECT_EQ(Count(log, again), 1u) << c.what << U(log);
            EXPECT_GT(Counter(kHvOns), hvOnsAsked) << c.what;
            EXPECT_EQ(log.find("Исполнение программы прервано"), std::string::npos) << c.what << U(log);
            if (*c.extra) {
                EXPECT_NE(log.find("Пробой изоляции между цепями №2 (X1:2, X2:2)"), std::string::npos) << c.what << U(log);
            } else {
                EXPECT_NE(log.find("Все проверки в норме"), std::string::npos) << c.what << U(log);
            }
        }
        ExpectVoltageOff(c.what);
        TearDown();
        SetUp();
    }
}

// A hold the program did not watch whole: between two of its state queries
// the unit's clock moves on by 4 s (the process stopped, the machine
// stalled), in which the unit's own hold ends. No unwatched time counts:
// the hold is made again from the rise and the fault-free harness passes; a
// flash-over planted in the gap is found by the query after it; a gap in
// every hold ends the step with the execution error, never a pass.
TEST_F(PrizTest, AHoldPassesOnlyOnWatchedTime) {
    struct Case {
        const char* what;
        const char* planted;
        int gaps;
    } const cases[] = {
        {"a gap", nullptr, 1},
        {"a flash-over in the gap", "FLASHOVER", 1},
        {"a gap in every hold", nullptr, 100},
    };
    using ClockFn = int32_t (*)(uint32_t, double, double*);
    static ClockFn moveClock = nullptr;
    moveClock = reinterpret_cast<ClockFn>(GetProcAddress(LoadLibrary("vq6483vxi_32.dll"), "vq6483sim_clock"));
    ASSERT_NE(moveClock, nullptr);
    for (const Case& c : cases) {
        Harness(3, "");
        Program(1000, 2, 1, 0, 0.2, 1.0);
        // From the event pump of a hold, half a second into it (well past
        // its first query), once per switch-on.
        static std::function<void()> watch;
        int gaps = 0;
        int64_t gapOns = -1;
        double since = -1.0;
        watch = [&] {
            const int64_t ons = Counter(kHvOns);
            if (d6483 && d6483->meas.hvOn && ons != gapOns && gaps < c.gaps) {
                if (since < 0.0) since = Timer();
                if (Timer() > since + 0.5) {
                    // The flash-over before the clock moves: a query between the
                    // two calls must not see the gap first and switch off, which
                    // ends a flash-over planted after it.
                    if (c.planted) {
                        EXPECT_EQ(SimFault(instr6483->session, c.planted), 0) << c.what;
                    }
                    moveClock(instr6483->session, 4.0, nullptr);
                    ++gaps;
                    gapOns = ons;
                    since = -1.0;
                }
            }
            PostDeferredCall([](void*) {
                if (watch) watch();
            }, nullptr);
        };
        PostDeferredCall([](void*) { watch(); }, nullptr);
        const std::string log = RunWithProtocol();
        watch = nullptr;
        // The gap is the clock's 4 s and the few milliseconds of the query around it.
        const std::string again = "Выдержка напряжения не прослежена (ОК не опрашивался 4";
        if (c.planted) {
            EXPECT_NE(log.find("Пробой изоляции между цепями №1 (X1:1, X2:1) и клемма Ix (GND)"), std::string::npos)
                << c.what << U(log);
            EXPECT_EQ(log.find(again), std::string::npos) << c.what << U(log);
            EXPECT_EQ(FaultyPointCount, 1) << c.what;
        } else if (c.gaps == 1) {
            EXPECT_EQ(Count(log, again), 1u) << c.what << U(log);
            EXPECT_EQ(Counter(kHvOns), 4) << c.what << ": three chains and the hold made again";
            EXPECT_NE(log.find("Все проверки в норме"), std::string::npos) << c.what << U(log);
        } else {
            EXPECT_EQ(Count(log, again), 2u) << c.what << U(log);
            EXPECT_NE(log.find("(GND): Выдержка напряжения 1 с не прослежена: ОК не опрашивался 4"), std::string::npos)
                << c.what << U(log);
            EXPECT_EQ(log.find("Все проверки в норме"), std::string::npos) << c.what << U(log);
            EXPECT_EQ(log.find("Пробой изоляции"), std::string::npos) << c.what << U(log);
        }
        ExpectVoltageOff(c.what);
        TearDown();
        SetUp();
    }
}

TEST_F(PrizTest, NoFalsePassOverAGeneratedCorpusOfBreakdowns) {
    // A breakdown just below the test voltage at each chain of a 20-chain
    // harness, to the chassis and to the neighbour: every one reported.
    const double kU = 1000.0;
    int runs = 0, reported = 0;
    for (int chain = 1; chain <= 20; ++chain)
        for (int toNeighbour = 0; toNeighbour < 2; ++toNeighbour) {
            const int other = chain % 20 + 1;
            const std::string gap = toNeighbour ? "X1:" + std::to_string(other) : std::string("GND");
            Harness(20, "BREAKDOWN X1:" + std::to_string(chain) + " " + gap + " " + std::to_string(kU - 5.0) + "\n");
            Program(kU, toNeighbour ? 0 : 2);
            const std::string log = RunWithProtocol();
            ++runs;
            const bool found = log.find("Пробой изоляции") != std::string::npos &&
                               log.find("X1:" + std::to_string(chain) + ",") != std::string::npos;
            reported += found ? 1 : 0;
            EXPECT_TRUE(found) << "chain " << chain << " to " << gap << "\n" << U(log);
            EXPECT_EQ(Counter(kHotSwitches), 0);
            TearDown();
            SetUp();
        }
    std::printf("breakdown corpus: %d runs, %d reported, %d missed\n", runs, reported, runs - reported);
    EXPECT_EQ(reported, runs);
}

TEST_F(PrizTest, RecordsTextsAndFiles) {
    Harness(2, "");  // the configured voltage limits
    auto loaded = [&](const char* key, const char* params) {
        StepRecord* s = Add(key);
        XmlDocHandle doc = xmldoc_FromText((std::string("<params ") + params + "/>").c_str(), 0);
        Type(key)->load(s, xmldoc_Root(doc));
        xmldoc_Close(doc);
        return s;
    };
    auto saved = [&](StepRecord* s) { return SaveStep(s).attrs; };
    auto describe = [&](StepRecord* s) {
        static char text[8192];
        return std::string(text, Type(s->typeKey)->describe(s, text, sizeof text));
    };
    const std::string head = "    (Проверка прочности изоляции)\n";
    struct Case {
        const char* params;
        std::string text, saved;
    } const cases[] = {
        // GND with change of polarity: the polarity is dropped on load.
        {"alg=\"2\" chgpolarity=\"1\" dofast=\"1\" onerror=\"1\"",
         head + "Проверка относительно клемма Ix (GND)\nПри ненорме - останов.\n",
         "alg=2 onerror=1 chgpolarity=0 dofast=1 allpoints=0 maxChains=0 maxChainsGrp=0 meascurr=0 logfull=0 "},
        // No "dofast": the screening is off; hvattentime 0.01 not written.
        {"alg=\"1\" basecha=\"#3\" maxChains=\"5\" maxChainsGrp=\"1\" hvattentime=\"0.01\"",
         head + "Проверка относительно опорной цепи: #3\nРежим отбраковки запрещен.\n"
                "Одновременное подключение не более 5 цепей.\n(только при групповых операциях)\n",
         "alg=1 basecha=#3 onerror=0 chgpolarity=0 dofast=0 allpoints=0 maxChains=5 maxChainsGrp=1 meascurr=0 "
         "logfull=0 "},
        {"dofast=\"1\" chgpolarity=\"1\" hvattentime=\"0.02\" meascurr=\"1\" logfull=\"1\" allpoints=\"1\" maxChains=\"1\"",
         head + "Проверка со сменой полярности.\nПодключение всех точек цепей.\nОдновременное подключение не более 1 "
                "цепь.\nПредупреждение о подаче напряжения за " + std::string(FormatSeconds(0.02)) +
                ".\nИзмерять ток утечки.\nСообщения об исправных цепях в полный протокол.\n",
         "alg=0 onerror=0 chgpolarity=1 dofast=1 allpoints=1 maxChains=1 maxChainsGrp=0 hvattentime=0.02 meascurr=1 "
         "logfull=1 "},
    };
    for (const Case& c : cases) {
        StepRecord* s = loaded("testpriz", c.params);
        EXPECT_EQ(U(describe(s)), U(c.text)) << c.params;
        EXPECT_EQ(U(saved(s)), U(c.saved)) << c.params;
    }
    // A new step screens and asks.
    StepRecord* fresh = Add("testpriz");
    EXPECT_NE(saved(fresh).find("dofast=1 "), std::string::npos);
    EXPECT_NE(saved(fresh).find("onerror=2 "), std::string::npos);

    // The setup: "Iprot" at 9e-05 not written, 1e-4 written; a voltage
    // above the bound loads as the bound and raises the reader's notice.
    SetupClampNotices[3] = {};
    StepRecord* a = loaded("setuppriz", "U=\"1000\" T=\"1\" URize=\"0.5\" Iprot=\"0.00009\" acdc=\"1\"");
    EXPECT_EQ(saved(a).find("Iprot"), std::string::npos);
    EXPECT_EQ(U(describe(a)), U("    (Настройка проверки прочности изоляции)\nНапряжение проверки 1000 В переменного тока\n"
                                "Нарастание напряжения: " + std::string(FormatSeconds(0.5)) + ".\nВремя проверки: " +
                                FormatSeconds(1.0) + ".\n"));
    StepRecord* b = loaded("setuppriz", "U=\"99999\" Iprot=\"0.0001\" GND=\"1\"");
    EXPECT_NE(saved(b).find("Iprot=0.0001 "), std::string::npos);
    EXPECT_EQ(SetupClampNotices[3].raised, 1);
    EXPECT_NE(saved(b).find("U=" + std::to_string(int(SetupClampNotices[3].high)) + " "), std::string::npos) << saved(b);
    EXPECT_NE(describe(b).find("Проверка относительно клеммы Ix (GND)\n"), std::string::npos);
}

TEST_F(PrizTest, TheSetupRunWritesThePrizSettingsAndRefusesAVoltageAboveItsKindsLimit) {
    Harness(2, "");
    AddUutStep();
    StepRecord* s = Add("setuppriz");
    int p = Type("setuppriz")->show(s);
    SetCtrlVal(p, SETUPPRIZP_U, 900.0);
    SetCtrlVal(p, SETUPPRIZP_T, 3.0);
    SetCtrlVal(p, SETUPPRIZP_GND, 1);
    Type("setuppriz")->readPanel(s);
    std::string log = RunWithProtocol();
    const MeasModeSettings& P = d6483->meas.blocks[MEAS_KIND_PRIZ];
    EXPECT_NE(log.find("Настройка проверки прочности изоляции.\n  Напряжение проверки: " + std::string(FormatVolts(900.0)) +
                       " постоянного тока\n"),
              std::string::npos)
        << U(log);
    EXPECT_NE(log.find("  Время проверки:  " + std::string(FormatSeconds(3.0)) + "\n"), std::string::npos) << U(log);
    // With the current protection off no protection current is written.
    EXPECT_EQ(log.find("Ток защиты"), std::string::npos) << U(log);
    EXPECT_EQ(log.find("Исполнение программы прервано"), std::string::npos) << U(log);
    // 900 V is within the DC limit but above the AC one: refused.
    const int limit = static_cast<int>(P.priz.maxUac);
    ASSERT_LT(limit, 900);
    SetCtrlVal(p = Type("setuppriz")->show(s), SETUPPRIZP_ACDC, 1);
    Type("setuppriz")->readPanel(s);
    log = RunWithProtocol();
    EXPECT_NE(log.find("ОШИБКА: Напряжение проверки 900 больше допустимого " + std::to_string(limit) + "!\n"),
              std::string::npos)
        << U(log);
    EXPECT_NE(log.find("Исполнение программы прервано"), std::string::npos) << U(log);
}

TEST_F(PrizTest, ProtectionLevelsLeakTextsAndTheChainCapForAVoltage) {
    struct Level {
        double I;
        int level;
    } const levels[] = {{0.0019, 10}, {0.002, 20}, {0.0149, 30}, {0.0799, 100}, {0.08, 200}};
    for (const Level& l : levels) EXPECT_EQ(ProtectionCurrentLevel(l.I), l.level) << l.I;
    struct Leak {
        double a;
        const char* text;
    } const leaks[] = {{1.5, "999.9 мА"}, {0.0125, "12.5 мА"}, {0.00125, "1.250 мА"}, {5e-5, "50.0 мкА"}};
    for (const Leak& l : leaks) EXPECT_EQ(U(FormatLeakCurrent(l.a)), U(l.text)) << l.a;
    // MAX_PRIZ_CHAINS_UAC read here as a voltage.
    MaxPrizChains = 0;
    EXPECT_EQ(MaxChainsForVoltage(1000.0, 7), 7);
    MaxPrizChains = 40;
    MaxPrizChainsUac = 0;
    EXPECT_EQ(MaxChainsForVoltage(1000.0, 0), 40);
    MaxPrizChainsUac = 500;  // 500 V <= U + 1: 40 * 500 / 1000
    EXPECT_EQ(MaxChainsForVoltage(1000.0, 0), 20);
    EXPECT_EQ(MaxChainsForVoltage(1000.0, 10), 10);
    MaxPrizChainsUac = 2000;  // t = 1.25 * 1000 / 2000 = 0.625: 40 / 0.625
    EXPECT_EQ(MaxChainsForVoltage(1000.0, 0), 64);
}

TEST_F(PrizTest, BothEditorsAreDrawn) {
    StepRecord* t = Add("testpriz");
    StepRecord* s = Add("setuppriz");
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    struct Editor {
        StepRecord* step;
        const char* file;
        const char* panel;
    } const editors[] = {{t, "stepTestPRIZ.uir", "TESTPRIZP"}, {s, "stepSetupPRIZ.uir", "SETUPPRIZP"}};
    for (const Editor& e : editors) {
        ASSERT_GT(Type(e.step->typeKey)->show(e.step), 0);
        std::string png = Cp1251Path(QRX_PNG_DIR) + "/" + e.panel + ".png";
        DeleteFile(png.c_str());
        std::string cmd = "'" + Utf8Path(QRX_BIN_DIR) + "/uirender' '" + Utf8Path(QRX_BIN_DIR) + "/" + e.file + "' " + e.panel +
                          " '" + SysDiskPath(png.c_str()) + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        long size = 0;
        EXPECT_GT(FileExists(png.c_str(), &size), 0) << png;
        EXPECT_GT(size, 1000);
    }
    // The reference chain is dimmed unless the algorithm uses one; GND
    // dims the polarity.
    int p = Type("testpriz")->show(t);
    int dimmed = 0;
    GetCtrlAttribute(p, TESTPRIZP_BASECHA, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
    SetCtrlVal(p, TESTPRIZP_ALG, 2);
    SetCtrlVal(p, TESTPRIZP_POLARITY, 1);
    CallCtrlCallback(p, TESTPRIZP_ALG, EVENT_COMMIT, 0, 0, nullptr);
    int polarity = 1;
    GetCtrlVal(p, TESTPRIZP_POLARITY, &polarity);
    GetCtrlAttribute(p, TESTPRIZP_POLARITY, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(polarity, 0);
    EXPECT_EQ(dimmed, 1);
}

}  // namespace
