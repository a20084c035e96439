// Helpers of the driver-binding tests: the main unit configured and opened
// on the stand-in library (or bound to the library with a few entries), its
// counters, and every process-wide word of the binding put back afterwards.
#pragma once
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "hardware/drvbind.h"
#include "hw_test_util.h"
#include "platform/sys/dynlib.h"
#include "test_paths.h"
#include "hardware/vq6483vxi_32.h"

// The stand-in's own counters export and its indexes.
enum StandInCounter { SIM_RELAY_OPS, SIM_RELAY_CLOSES, SIM_RELAY_OPENS, SIM_CONNECTS, SIM_MEASUREMENTS, SIM_CALLS };

class MainUnitTest : public HwTest {
protected:
    void SetUp() override {
        HwTest::SetUp();
        ClearStandInEnv();
        setenv("VQ6483_CONFIG", Utf8Path(QRX_SAMPLES_DIR, "/vxi6483.ini").c_str(), 1);
        setenv("VQ6483_TIME_SCALE", "0", 1);  // the sample runs in real time; tests at once
        ResetBindingState();
    }
    void TearDown() override {
        CloseUnit();
        ClearStandInEnv();
        ResetBindingState();
        HwTest::TearDown();
    }

    static void ClearStandInEnv() {
        for (const char* v : {"VQ6483_CONFIG", "VQ6483_NETLIST", "VQ6483_POINTS", "VQ6483_HWTYPE",
                              "VQ6483_PARASITIC_C", "VQ6483_DEAD_RELAYS", "VQ6483_LINK_LOSS",
                              "VQ6483_LINK_REPAIR", "VQ6483_FAIL", "VQ6483_INTERLOCK",
                              "VQ6483_TIME_SCALE", "VQ6483_CLOCK_SLEEP"})
            unsetenv(v);
    }
    static void ResetBindingState() {
        DrvBindingForget(Vq6483Binding);
        Vq6483Binding.fileName = "vq6483vxi_32.dll";
        StagedSwitchTime = 0.0;
        Bus1PointCount = 0;
        Bus2PointCount = 0;
        LastMeterStatus = 0;
        DriverErrorStatus = 0;
        DriverErrorCall = nullptr;
        MainUnitPrepError[0] = '\0';
        ExecErrorText.Clear();
        StopRequested = 0;
        WithoutHardware = 1;
        SpyTrace = nullptr;
        for (MBasedSlot& s : MBasedSlots) s = MBasedSlot{};
    }

    // The main unit bound by the configuration to the library of that name
    // ("vq6483vxi_32.dll": the stand-in); extra keys go into COMMON.
    void LoadMain(const char* library = "vq6483vxi_32.dll", const std::string& common = "") {
        Vq6483Binding.fileName = library;
        cfg_ = std::make_unique<CfgFile>("[COMMON]\n" + common +
                                         "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\n"
                                         "P1 = MAIN 1:1\nP1ID = m\nP1NCHANS = 400\n");
        ASSERT_EQ(Load(cfg_->path()), 0);
        ASSERT_NE(instr6483, nullptr);
        ASSERT_NE(d6483, nullptr);
    }
    // Opens the unit through its init_ex entry, as instrument opening does.
    uint32_t OpenUnit() {
        using InitEx = int32_t (*)(const char*, const char*, int32_t*, int32_t*, int32_t*, uint32_t*);
        auto init = reinterpret_cast<InitEx>(instr6483->initEx);
        EXPECT_NE(init, nullptr);
        if (!init) return 0;
        int32_t points = 0, meters = 0, modules = 0;
        EXPECT_EQ(init("vxi6483.ini", nullptr, &points, &meters, &modules, &instr6483->session), 0);
        EXPECT_EQ(points, 400);
        return instr6483->session;
    }
    void CloseUnit() {
        if (instr6483 && instr6483->session && instr6483->close) instr6483->close(instr6483->session);
        if (instr6483) instr6483->session = 0;
    }

    // The stand-in's counters of the open unit.
    static std::vector<uint64_t> Counters(uint32_t vi, int reset = 0) {
        using CountersFn = int32_t (*)(uint32_t, int32_t, int32_t, uint64_t*);
        auto fn = reinterpret_cast<CountersFn>(
            GetProcAddress(LoadLibrary("vq6483vxi_32.dll"), "vq6483sim_counters"));
        std::vector<uint64_t> values(6, 0);
        EXPECT_NE(fn, nullptr);
        if (fn) {
            EXPECT_EQ(fn(vi, reset, 6, values.data()), 0);
        }
        return values;
    }

    std::unique_ptr<CfgFile> cfg_;
};

// The journal of the library with a few entries, the calls joined by ';'.
inline std::string FewJournal(bool clear = true) {
    using JournalFn = int32_t (*)(char*, int32_t, int32_t);
    // One reference held for the whole run, not one more at every call.
    static auto lib = LoadLibrary("vq6483few.dll");
    auto fn = reinterpret_cast<JournalFn>(GetProcAddress(lib, "vq6483few_journal"));
    EXPECT_NE(fn, nullptr);
    char text[4096] = "";
    if (fn) fn(text, sizeof text, clear ? 1 : 0);
    return text;
}
