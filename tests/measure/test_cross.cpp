// The group searches on generated harnesses: the screening, the matrix
// phase and the halving search of the cross test find every fault with
// its exact partners (shorts, a ZChain of three, a low insulation), on the
// stand-in and in dry run, in the bit and the block mode of the screening,
// with and without the matrix phase; the ground check finds a short to the
// chassis; no search closes more relays than MAX_BOX_RELAYS allows.
#include <cmath>

#include "cross_test_util.h"
#include "hardware/vq6483vxi_32.h"

namespace {

// A statement to the stand-ins' station (a FAIL rule from now on, CLEAR).
int32_t StationSet(const char* statement) {
    HMODULE lib = static_cast<HMODULE>(LoadMainDriver(nullptr));
    auto set = lib ? reinterpret_cast<int32_t (*)(const char*)>(GetProcAddress(lib, "vqsim_set")) : nullptr;
    return set ? set(statement) : -1;
}

constexpr int kChains = 100;
constexpr double kShortNorm = 10.0;
constexpr double kInsulationNorm = 20e6;

struct Scenario {
    const char* what;
    const char* netlist;                    // the faults on the stand-in
    std::vector<std::vector<int>> joined;   // the same faults in dry run: chains (0-based) joined
    std::set<std::set<int>> zchains;        // chain numbers found shorted together
    int pairCount;                          // fault lines
};

// Chain i is the wire 2i - 2i+1; a short joins the second contact of one
// chain to the first of the other, so that the first contacts (the ones
// staged without all points) see the wire and the short in series.
const Scenario kScenarios[] = {
    {"no fault", "", {}, {}, 0},
    {"one short between chains 3 and 41", "SHORT 5 80 1\n", {{2, 40}}, {{3, 41}}, 1},
    {"three independent shorts", "SHORT 1 2 1\nSHORT 19 152 1\nSHORT 99 198 1\n", {{0, 1}, {9, 76}, {49, 99}},
     {{1, 2}, {10, 77}, {50, 100}}, 3},
    {"three chains shorted together", "SHORT 13 58 1\nSHORT 59 126 1\n", {{6, 29, 63}}, {{7, 30, 64}}, 2},
};

class Cross : public CrossFixture {
protected:
    struct Outcome {
        int32_t screening = 0;
        int32_t faults = 0;
        int32_t screeningCount = 0;
    };

    // The dry-run model of the described chains with the chains joined.
    void DryModel(const std::vector<std::vector<int>>& joined) {
        Describe(kChains);
        InitRealChainsFromDescribed();
        for (const auto& set : joined)
            for (size_t a = 0; a < set.size(); ++a)
                for (size_t b = a + 1; b < set.size(); ++b)
                    for (int x = 0; x < 2; ++x)
                        for (int y = 0; y < 2; ++y) SetPointPairBit(2 * set[a] + x, 2 * set[b] + y, 1);
    }

    // The simulated leak of 1 MOhm between contacts 23 and 178 (chains 12
    // and 90), owned by the dry-run model.
    static ElementRecord* Leak() {
        auto* e = static_cast<ElementRecord*>(MemCalloc(MEM_HERE, sizeof(ElementRecord)));
        e->kind = 1;
        e->contact1 = 23;
        e->contact2 = 178;
        e->norm.nominal = 1e6;
        return e;
    }

    static void AllPointsOneGroup() {
        MemFree(ResultGroups);
        ResultGroups = static_cast<CheckResultGroup*>(MemCalloc(MEM_HERE, sizeof(CheckResultGroup)));
        std::copy(CheckPointList, CheckPointList + CheckPointCount, ResultPool);
        ResultGroups[0] = {0, CheckPointCount, ResultPool};
        ResultGroupCount = 1;
        ResultPoolUsed = CheckPointCount;
    }

    Outcome Run(double norm, int32_t maxChains, bool matrix, GroupMeasureFn measure) {
        CaughtLines().clear();
        SpyTrace = CatchTrace;
        CrossTestCtx ctx{measure, SimGroupCheck, norm, 0, 0.0, maxChains, 0, "Проверка замыканий между цепями"};
        ResetCheckLists();
        Outcome o;
        MeasCounter = 0;
        o.screening = MassTestChainsCross(&ctx);
        o.screeningCount = MeasCounter;
        if (o.screening > 0) {
            if (matrix) EXPECT_GE(MatrixTestChainsCross(&ctx, 1), 0);
            else AllPointsOneGroup();
            o.faults = FinMxChainsCross(&ctx);
        }
        SpyTrace = nullptr;
        return o;
    }

    void Expect(const Scenario& s, const Outcome& o, const char* rText, int32_t maxChains) {
        if (s.pairCount == 0) {
            EXPECT_EQ(o.screening, 0);
            // Bit mode: ceil(log2 100) = 7. Block mode (m = 20): 8 pairs of
            // blocks; per double block of 40 the block sizes 1, 2, 4 once
            // (20 against 20) and 8, 16, 32 twice (24 or 32 points against
            // the rest, more than the size hint 20: split in two), 9 each;
            // the last double block of 20 once per size 1..16, 5: 31.
            EXPECT_EQ(o.screeningCount, maxChains ? 31 : 7);
            EXPECT_TRUE(FaultLines().empty());
            EXPECT_EQ(ZChainCount, 0);
            return;
        }
        EXPECT_GT(o.screening, 0);
        EXPECT_EQ(o.faults, s.pairCount);
        EXPECT_EQ(static_cast<int>(FaultLines().size()), s.pairCount);
        EXPECT_EQ(ZChainSets(), s.zchains);
        std::set<std::pair<int, int>> pairs = FaultPairs();
        EXPECT_EQ(static_cast<int>(pairs.size()), s.pairCount);
        // Every pair lies inside one ZChain; a ZChain of k chains has k - 1
        // pairs, all with its first point.
        for (auto [a, b] : pairs) {
            bool inside = false;
            for (const auto& z : s.zchains) inside = inside || (z.count(a) && z.count(b));
            EXPECT_TRUE(inside) << a << "-" << b;
        }
        if (s.pairCount == 1) {
            const std::string line = std::string("НЕНОРМА: Цепь №3 (K4, K5) замкнута с цепью №41 (K80, K81) (R=") + rText + ")\n";
            ASSERT_EQ(FaultLines().size(), 1u);
            EXPECT_EQ(FaultLines()[0], line);
        }
        // The faulty chains carry the fault mark of mode R, the others not.
        for (int i = 0; i < kChains; ++i) {
            bool faulty = false;
            for (const auto& z : s.zchains) faulty = faulty || z.count(i + 1);
            EXPECT_EQ((d6483->chains[i].checkStatus & MARK_FAULT_R) != 0, faulty) << "chain " << i + 1;
        }
    }
};

TEST_F(Cross, FaultsOnTheStandInFoundWithTheirPartners) {
    for (const Scenario& s : kScenarios) {
        SCOPED_TRACE(s.what);
        uint32_t vi = OpenHarness(kChains, s.netlist);
        ASSERT_NE(vi, 0u);
        const std::string r = FormatOhms(1.05);  // the wire of the first chain and the short
        for (int32_t maxChains : {0, 20})
            for (bool matrix : {false, true}) {
                SCOPED_TRACE(std::string(maxChains ? "block mode" : "bit mode") + (matrix ? ", matrix" : ""));
                Describe(kChains);
                Outcome o = Run(kShortNorm, maxChains, matrix, ShortMeasure);
                Expect(s, o, r.c_str(), maxChains);
                // Everything is disconnected at the end.
                int32_t count = -1;
                std::vector<uint32_t> routes(MaxPoints);
                EXPECT_EQ(vq6483_route_q(vi, &count, routes.data()), 0);
                EXPECT_EQ(count, 0);
            }
        CloseUnit();
    }
}

TEST_F(Cross, TheSameFaultsInDryRun) {
    LoadMain();
    WithoutHardware = 1;
    d6483->meas.current.mode = 1;
    const std::string r = FormatOhms(0.13);  // the model's answer for joined points
    for (const Scenario& s : kScenarios) {
        SCOPED_TRACE(s.what);
        for (int32_t maxChains : {0, 20})
            for (bool matrix : {false, true}) {
                SCOPED_TRACE(std::string(maxChains ? "block mode" : "bit mode") + (matrix ? ", matrix" : ""));
                DryModel(s.joined);
                Outcome o = Run(kShortNorm, maxChains, matrix, nullptr);
                Expect(s, o, r.c_str(), maxChains);
                FreeRealChains();
            }
    }
}

// A leak of 1 MOhm between chains 12 and 90 under a norm of 20 MOhm.
TEST_F(Cross, LowInsulationBetweenTwoChains) {
    const char* head = "НЕНОРМА: Низкое сопротивление изоляции между цепями №12 (K22, K23) и №90 (K178, K179) (R=";
    {
        SCOPED_TRACE("stand-in");
        OpenHarness(kChains, "LEAK 23 178 1M\n");
        MeasModeSettings& riz = d6483->meas.blocks[MEAS_KIND_RIZ];
        riz.voltage = 100;
        riz.delay = 0.0;
        riz.riz.stage1Voltage = 0.0;
        riz.riz.connectIxGnd = 0;
        d6483->meas.timeWindowOn = 0;
        ASSERT_EQ(SetupMeasMode(2), 0);
        for (int32_t maxChains : {0, 20})
            for (bool matrix : {false, true}) {
                SCOPED_TRACE(std::string(maxChains ? "block mode" : "bit mode") + (matrix ? ", matrix" : ""));
                Describe(kChains);
                Outcome o = Run(kInsulationNorm, maxChains, matrix, InsulationMeasure);
                EXPECT_GT(o.screening, 0);
                EXPECT_EQ(o.faults, 1);
                ASSERT_EQ(FaultLines().size(), 1u);
                const std::string line = FaultLines()[0];
                EXPECT_EQ(line.rfind(head, 0), 0u) << line;
                const double v = ZChainCount == 1 ? ZChains[0].value : 0.0;
                EXPECT_NEAR(v, 1e6, 1e4);
                EXPECT_EQ(line, std::string(head) + FormatOhms(v) + ")\n");
                EXPECT_EQ(ZChainSets(), (std::set<std::set<int>>{{12, 90}}));
                EXPECT_NE(d6483->chains[11].checkStatus & MARK_FAULT_RIZ, 0u);
            }
        CloseUnit();
    }
    {
        SCOPED_TRACE("dry run");
        WithoutHardware = 1;
        d6483->meas.current.mode = 2;
        for (bool matrix : {false, true}) {
            DryModel({});
            SimElements = Leak();
            SimElementCount = 1;
            Outcome o = Run(kInsulationNorm, 0, matrix, nullptr);
            FreeRealChains();
            EXPECT_EQ(o.faults, 1);
            ASSERT_EQ(FaultLines().size(), 1u);
            EXPECT_EQ(FaultLines()[0], std::string(head) + FormatOhms(1e6) + ")\n");
        }
    }
}

// A short of chain 31 to the chassis: nothing between chains, the ground
// check sees it and halving by ground checks names the chain.
TEST_F(Cross, ShortToTheChassis) {
    uint32_t vi = OpenHarness(kChains, "SHORT 61 GND 1\n");
    for (int32_t maxChains : {0, 20})
        for (bool matrix : {false, true}) {
            Describe(kChains);
            Outcome o = Run(kShortNorm, maxChains, matrix, ShortMeasure);
            EXPECT_EQ(o.screening, 0);
            EXPECT_TRUE(FaultLines().empty());
        }
    GroupCheckParams p{ShortMeasure, SimGroupCheck, d6483->relayCapacity, 0, 0, 0, kShortNorm, nullptr};
    std::vector<int32_t> suspects(CheckPointList, CheckPointList + CheckPointCount);
    MeasCounter = 0;
    while (suspects.size() > 1) {
        std::vector<int32_t> half(suspects.begin(), suspects.begin() + suspects.size() / 2);
        std::copy(half.begin(), half.end(), GroupList1);
        GroupList1Count = static_cast<int32_t>(half.size());
        p.nPoints = GroupList1Count;
        if (check6483_gnd_gc(p) > 0) suspects = half;
        else suspects.erase(suspects.begin(), suspects.begin() + suspects.size() / 2);
    }
    ASSERT_EQ(suspects.size(), 1u);
    EXPECT_EQ(suspects[0] + 1, 31);
    EXPECT_EQ(MeasCounter, 7);  // ceil(log2 100) ground checks
    // The ground check measures nothing in dry run.
    WithoutHardware = 1;
    GroupList1Count = 1;
    GroupList1[0] = 30;
    EXPECT_EQ(check6483_gnd_gc(p), 0);
    EXPECT_EQ(MeasCounter, 7);
    WithoutHardware = 0;
    (void)vi;
}

// With the background compensation on, a group check whose background
// reading fails measures nothing and ends with that error: never a sound
// group read on an unknown background, whichever call of the background
// failed (its attribute, its connection).
TEST_F(Cross, ABackgroundThatCannotBeReadEndsTheGroupCheck) {
    OpenHarness(kChains, "");
    d6483->meas.baseOnR = 1;
    d6483->meas.blocks[MEAS_KIND_R].range = 0.0;  // the automatic range reads the background
    ASSERT_EQ(SetupMeasMode(1), 0);
    for (const char* fail : {"vq6483_attr32:0:0xBFFF0015", "vq6483_do_connect:0:0xBFFF0015"}) {
        SCOPED_TRACE(fail);
        ASSERT_EQ(StationSet((std::string("FAIL ") + fail).c_str()), 0);
        int calls = 0;
        static int* counted = nullptr;
        counted = &calls;
        GroupCheckParams p{[](double norm, double* v) {
                               ++*counted;
                               return ShortMeasure(norm, v);
                           },
                           SimGroupCheck, d6483->relayCapacity, 0, 0, 0, kShortNorm, nullptr};
        std::copy(CheckPointList, CheckPointList + 10, GroupList1);
        GroupList1Count = 10;
        std::copy(CheckPointList + 10, CheckPointList + 20, GroupList2);
        GroupList2Count = 10;
        p.nPoints = 20;
        EXPECT_EQ(check6483_2gc(p), static_cast<int32_t>(0xBFFF0015));
        EXPECT_EQ(calls, 0) << "nothing measured on an unknown background";
        EXPECT_EQ(LastMeterStatus.load(), static_cast<int32_t>(0xBFFF0015));
        StationSet("CLEAR");
        SetMeterStatus(0);
    }
    d6483->meas.baseOnR = 0;
}

// With MAX_BOX_RELAYS 8 every phase splits its groups: the faults are found
// as before and the stand-in never had more than 8 relays closed.
TEST_F(Cross, TheRelayBudgetHolds) {
    // 24 chains; shorts 1-2, 5-17, 11-24.
    uint32_t vi = OpenHarness(24, "SHORT 1 2 1\nSHORT 9 32 1\nSHORT 21 46 1\n", "MAX_BOX_RELAYS = 8\n");
    ASSERT_EQ(d6483->relayCapacity, 8);
    const std::set<std::set<int>> expected = {{1, 2}, {5, 17}, {11, 24}};
    for (int all : {0, 1})
        for (int32_t maxChains : {0, 3})
            for (bool matrix : {false, true}) {
                SCOPED_TRACE(std::string(all ? "all contacts" : "first contacts") + (matrix ? ", matrix" : "") +
                             ", maxChains " + std::to_string(maxChains));
                Describe(24);
                d6483->allPoints = all;
                Counters8(vi, 1);
                Outcome o = Run(kShortNorm, maxChains, matrix, ShortMeasure);
                EXPECT_EQ(o.faults, 3);
                EXPECT_EQ(ZChainSets(), expected);
                const std::vector<uint64_t> k = Counters8(vi);
                EXPECT_LE(k[SIM_MAX_CLOSED], 8u);
                EXPECT_GE(k[SIM_MAX_CLOSED], maxChains ? 4u : 7u);  // the budget is used
            }
    // The connected-point search splits its list into windows that fit:
    // point 1 reaches 2 through the short and 3 through chain 2's wire.
    Counters8(vi, 1);
    std::vector<int32_t> list;
    for (int c = 2; c < 40; ++c) list.push_back(c);
    std::vector<int32_t> found(list.size());
    int32_t n = -1;
    ASSERT_EQ(FindPointShorts(1, list.data(), static_cast<int32_t>(list.size()), found.data(), &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(found[0], 3);
    EXPECT_EQ(found[1], 2);
    EXPECT_LE(Counters8(vi)[SIM_MAX_CLOSED], 8u);
}

int g_calls = 0;
int32_t StopAtThird(const int32_t* a, int32_t na, const int32_t* b, int32_t nb, double norm, double* v) {
    if (++g_calls == 3) StopRequested = 1;
    return SimGroupCheck(a, na, b, nb, norm, v);
}
int32_t StopAtThirdPoint(double, int32_t, int32_t*, int32_t, double* v) {
    if (++g_calls == 3) StopRequested = 1;
    if (v) *v = 1.0;
    return 1;
}

TEST_F(Cross, AStopEndsEverySearchBetweenMeasurements) {
    LoadMain();
    WithoutHardware = 1;
    d6483->meas.current.mode = 1;
    for (int phase = 0; phase < 4; ++phase) {
        SCOPED_TRACE(phase);
        // The screening of a fault-free harness would measure 7 times.
        if (phase == 0) DryModel({});
        else DryModel({{2, 40}});
        ResetCheckLists();
        g_calls = 0;
        StopRequested = 0;
        CrossTestCtx ctx{nullptr, StopAtThird, kShortNorm, 0, 0.0, 0, 0, "t"};
        if (phase == 0) EXPECT_EQ(MassTestChainsCross(&ctx), 0);
        if (phase == 1) EXPECT_EQ(MatrixTestChainsCross(&ctx, 1), 0);
        if (phase == 2) {
            AllPointsOneGroup();
            FinMxChainsCross(&ctx);
        }
        if (phase == 3) PreTestChainsVsRest(&ctx);
        EXPECT_EQ(g_calls, 3);
        FreeRealChains();
    }
    // The connected-point search: every point answers connected.
    WithoutHardware = 0;
    g_calls = 0;
    StopRequested = 0;
    std::vector<int32_t> list = {1, 2, 3, 4, 5, 6, 7, 8}, found(8);
    EXPECT_EQ(FindConnectedPoints(80.0, 0, list.data(), 8, found.data(), StopAtThirdPoint), 0);
    EXPECT_EQ(g_calls, 3);
    StopRequested = 0;
    WithoutHardware = 1;
}

// What the searches cost, in measurements (dry run, 128 chains): the
// screening takes ceil(log2 q) tests, and under a relay capacity one test
// per pair of blocks of half the capacity and the splits of each double
// block, within 1.2 times the pairs over the pairs one measurement can
// separate; the pair search that follows the screening goes on from its
// fault, with one halving of each side and a repeat per short, and the
// final search confirms each pair once. Alone the pair search costs what
// the screening does.
TEST_F(Cross, TheSearchCostsTheScreeningAndAHalvingPerShort) {
    LoadMain();
    WithoutHardware = 1;
    d6483->meas.current.mode = 1;
    constexpr int q = 128;
    using Shorts = std::vector<std::pair<int, int>>;
    const Shorts cases[] = {{}, {{3, 100}}, {{0, 127}, {40, 87}, {60, 67}}};
    for (int cap : {0, 32}) {
        // In dry run the checks stage both contacts of each chain.
        const double separable = (cap / 4.0) * (cap / 4.0);
        const double bound = cap ? std::ceil(q * (q - 1) / 2.0 / separable) : 7.0;
        int32_t sound = 0;
        for (const Shorts& shorts : cases) {
            SCOPED_TRACE("capacity " + std::to_string(cap) + ", shorts " + std::to_string(shorts.size()));
            Describe(q);
            InitRealChainsFromDescribed();
            std::set<std::set<int>> expected;
            for (auto [a, b] : shorts) {
                for (int x = 0; x < 2; ++x)
                    for (int y = 0; y < 2; ++y) SetPointPairBit(2 * a + x, 2 * b + y, 1);
                expected.insert({a + 1, b + 1});
            }
            d6483->relayCapacity = cap;
            CrossTestCtx ctx{nullptr, SimGroupCheck, kShortNorm, 0, 0.0, 0, CROSS_SILENT, "t"};
            ResetCheckLists();
            MeasCounter = 0;
            if (MassTestChainsCross(&ctx) > 0) {
                EXPECT_GE(MatrixTestChainsCross(&ctx, 0), 1);
                FinMxChainsCross(&ctx);
            }
            EXPECT_EQ(ZChainSets(), expected);
            if (shorts.empty()) {
                sound = MeasCounter;
                EXPECT_LE(sound, 1.2 * bound);
                if (cap == 0) EXPECT_EQ(sound, 7);
                // The pair search alone, as a step without the screening runs it.
                ResetCheckLists();
                MeasCounter = 0;
                EXPECT_EQ(MatrixTestChainsCross(&ctx, 0), 0);
                EXPECT_EQ(MeasCounter, sound);
            } else {
                const int k = static_cast<int>(shorts.size());
                EXPECT_LE(MeasCounter, sound + k * (2 * 7 + 3)) << MeasCounter;
            }
            FreeRealChains();
        }
    }
    d6483->relayCapacity = 0;
}

// The pre-check in RIZ names each faulty chain against the rest, makes one
// result group of them and announces the pair search, which follows.
TEST_F(Cross, PreCheckOfInsulationThenThePairs) {
    LoadMain();
    WithoutHardware = 1;
    d6483->meas.current.mode = 2;
    LogFlags = 1 | 4;
    DryModel({});
    SimElements = Leak();
    SimElementCount = 1;
    SpyTrace = CatchTrace;
    CrossTestCtx ctx{nullptr, SimGroupCheck, kInsulationNorm, 1, 0.0, 0, 0, "t"};
    ResetCheckLists();
    ASSERT_EQ(PreTestChainsVsRest(&ctx), 1);
    ASSERT_EQ(ResultGroupCount, 1);
    EXPECT_EQ(std::vector<int32_t>(ResultGroups[0].items, ResultGroups[0].items + ResultGroups[0].count),
              (std::vector<int32_t>{11, 89}));
    EXPECT_EQ(CrossFaultCount, 2);
    const std::string r = FormatOhms(1e6);
    EXPECT_EQ(FaultLines(), (std::vector<std::string>{
                                "НЕНОРМА: Цепь №12 (K22, K23): Низкое сопротивление изоляции (R=" + r + ")\n",
                                "НЕНОРМА: Цепь №90 (K178, K179): Низкое сопротивление изоляции (R=" + r + ")\n"}));
    auto has = [](const char* line) {
        return std::find(CaughtLines().begin(), CaughtLines().end(), line) != CaughtLines().end();
    };
    EXPECT_TRUE(has("Предварительная проверка между одной цепью и остальными\n"));
    EXPECT_TRUE(has("\nПоиск пар цепей с неисправной изоляцией.\n\n"));
    // The norm lines of the chains in norm (full summary asked for).
    EXPECT_TRUE(has((std::string("Цепь №1 (K0, K1): Rиз=") + FormatOhms(OverRangeValue) + ", норма\n").c_str()));
    CaughtLines().clear();
    EXPECT_EQ(FinMxChainsCross(&ctx), 1);
    EXPECT_EQ(FaultLines(), (std::vector<std::string>{"НЕНОРМА: Низкое сопротивление изоляции между цепями №12 (K22, K23) и №90 (K178, K179) (R=" + r + ")\n"}));
    SpyTrace = nullptr;
    LogFlags = 1;
}

}  // namespace
