// Helpers of the group-search tests: a harness of q chains generated as a
// netlist for the stand-in (chain i is a wire between points 2i and 2i+1),
// the same chains described in the configuration block, the report lines
// caught through the trace hook, and the stand-in's relay counters.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/common.h"
#include "meas_test_util.h"
#include "standin_clock.h"

// The report and trace lines of the current test (LogMsg passes every line
// through the trace hook).
inline std::vector<std::string>& CaughtLines() {
    static std::vector<std::string> lines;
    return lines;
}
inline void CatchTrace(int, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    CaughtLines().push_back(text);
}

// The stand-in's counters with the largest numbers of closed relays.
enum { SIM_MAX_CLOSED = 6, SIM_MAX_CLOSED_MODULE = 7 };

// A short test's measure callback: the resistance below the norm.
inline int32_t ShortMeasure(double norm, double* value) {
    double v = OverRangeValue;
    int32_t s = MeasureInCurrentMode(0, norm, &v);
    if (value) *value = v;
    if (s < 0) return s;
    return v < norm ? 1 : 0;
}

// An insulation test's measure callback: the insulation resistance below
// the norm.
inline int32_t InsulationMeasure(double norm, double* value) {
    double v = OverRangeValue;
    int32_t s = MeasureInCurrentMode(1, norm, &v);
    VoltSourceOff();
    if (value) *value = v;
    if (s < 0) return s;
    return v < norm ? 1 : 0;
}

class CrossFixture : public MeasTest {
protected:
    void SetUp() override {
        MeasTest::SetUp();
        CaughtLines().clear();
        FaultWords = FaultWordTable[0];
        LogFlags = 1;
        StepProgress = 0.0;
    }
    void TearDown() override {
        SysSetThreadClock(nullptr);
        SpyTrace = nullptr;
        StopRequested = 0;
        FreeRealChains();
        if (d6483) {
            ClearChainModel();
            d6483->allPoints = 0;
        }
        ReleaseCheckLists();
        MeasTest::TearDown();
    }

    static std::string HarnessNet(int q, const std::string& faults) {
        std::string net;
        for (int i = 0; i < q; ++i) net += "WIRE " + std::to_string(2 * i) + " " + std::to_string(2 * i + 1) + "\n";
        return net + faults;
    }

    // The unit open on a harness of q chains with the faults (netlist
    // lines); extra COMMON keys of instruments.cfg in `common`. The thread
    // waits on nothing but the unit: its settling waits pass on the unit's
    // clock and cost no time.
    uint32_t OpenHarness(int q, const std::string& faults, const std::string& common = "") {
        net_ = std::make_unique<CfgFile>(HarnessNet(q, faults));
        setenv("VQ6483_NETLIST", SysDiskPath(net_->path()).c_str(), 1);
        setenv("VQ6483_CLOCK_SLEEP", "0", 1);
        LoadMain("vq6483vxi_32.dll", common);
        if (::testing::Test::HasFatalFailure()) return 0;
        uint32_t vi = OpenUnit();
        standin_clock::Use([] { return instr6483 ? std::atomic_ref<uint32_t>(instr6483->session).load() : 0u; });
        HwType = 4;
        WithoutHardware = 0;
        StartMeasWorker();
        d6483->meas.blocks[MEAS_KIND_R].range = 0.0;
        EXPECT_EQ(SetupMeasMode(1), 0);
        Describe(q);
        Counters8(vi, 1);
        return vi;
    }

    // The dry-run twin: no unit, the described chains are the real ones
    // and the faults are pair bits between points.
    void DryHarness(int q, const std::vector<std::pair<int, int>>& joined, const std::string& common = "") {
        LoadMain("vq6483vxi_32.dll", common);
        if (::testing::Test::HasFatalFailure()) return;
        WithoutHardware = 1;
        d6483->meas.current.mode = 1;
        Describe(q);
        InitRealChainsFromDescribed();
        for (auto [a, b] : joined) SetPointPairBit(a, b, 1);
    }

    // Chain i: number i + 1, contacts K2i and K2i+1; then the working
    // chains, their points and the check lists.
    void Describe(int q) {
        ClearChainModel();
        for (int c = 0; c < 2 * q && c < ContactCount; ++c) std::snprintf(ContactTable[c].name, 32, "K%d", c);
        for (int i = 0; i < q; ++i) {
            ChainRecord& r = d6483->chains[i];
            r = ChainRecord{};
            r.number = i + 1;
            r.index = i;
            r.optionMask = 1;
            r.contactCount = 2;
            r.contacts = static_cast<int32_t*>(MemAlloc(MEM_HERE, 2 * sizeof(int32_t)));
            r.contacts[0] = 2 * i;
            r.contacts[1] = 2 * i + 1;
        }
        d6483->chainCount = q;
        ChainOptionMask = 0;
        BuildWorkChains();
        ASSERT_EQ(XChainCount, q);
        ASSERT_EQ(BuildGE_ChainsInPlace(XChains, XChainCount, nullptr, 0, &GroupEquivPoints, &GroupEquivCount), 0);
        ASSERT_EQ(GroupEquivCount, q);
        ASSERT_EQ(EnsureCheckLists(q), 0);
        ResetCheckLists();
    }

    static std::vector<uint64_t> Counters8(uint32_t vi, int reset = 0) {
        using CountersFn = int32_t (*)(uint32_t, int32_t, int32_t, uint64_t*);
        auto fn = reinterpret_cast<CountersFn>(GetProcAddress(LoadLibrary("vq6483vxi_32.dll"), "vq6483sim_counters"));
        std::vector<uint64_t> values(8, 0);
        EXPECT_NE(fn, nullptr);
        if (fn) EXPECT_EQ(fn(vi, reset, 8, values.data()), 0);
        return values;
    }

    // The fault lines caught ("НЕНОРМА: ...").
    static std::vector<std::string> FaultLines() {
        std::vector<std::string> out;
        for (const std::string& l : CaughtLines())
            if (l.rfind("НЕНОРМА: ", 0) == 0) out.push_back(l);
        return out;
    }

    // The unordered pairs of chain numbers named by the fault lines.
    static std::set<std::pair<int, int>> FaultPairs() {
        std::set<std::pair<int, int>> pairs;
        for (const std::string& l : FaultLines()) {
            std::vector<int> numbers;
            for (size_t at = l.find("№"); at != std::string::npos; at = l.find("№", at + 1))
                numbers.push_back(std::atoi(l.c_str() + at + std::string("№").size()));
            if (numbers.size() == 2) pairs.insert({std::min(numbers[0], numbers[1]), std::max(numbers[0], numbers[1])});
        }
        return pairs;
    }

    // The ZChains as sets of chain numbers.
    static std::set<std::set<int>> ZChainSets() {
        std::set<std::set<int>> out;
        for (int z = 0; z < ZChainCount; ++z) {
            std::set<int> s;
            for (int i = 0; i < ZChains[z].count; ++i) s.insert(ZChains[z].items[i] + 1);
            out.insert(s);
        }
        return out;
    }

    std::unique_ptr<CfgFile> net_;
};
