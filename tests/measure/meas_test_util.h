// Helpers of the measurement engine's tests: the main unit opened on the
// stand-in over the sample harness, contacts on its points, the meter's
// attributes as the stand-in reads them back, and the engine's process-wide
// state put back after each test. The interpreter's variables and the
// high-voltage attention the engine reaches through its hooks are kept here.
#pragma once
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bind_test_util.h"
#include "measure/Meas6483.h"
#include "platform/sys/systime.h"
#include "test_paths.h"
#include "hardware/vq6483vxi_32.h"

// The numeric variables the engine set through its hook, by name.
inline std::map<std::string, double>& EngineVars() {
    static std::map<std::string, double> vars;
    return vars;
}
inline int KeepEngineVar(const char* name, double value) {
    EngineVars()[name] = value;
    return 0;
}
// 1 from the engine's attention on to its attention off.
inline int32_t& HighVoltWarning() {
    static int32_t shown = 0;
    return shown;
}
inline void KeepAttention(int on, int) { HighVoltWarning() = on ? 1 : 0; }

// The points of the sample harness's connectors (samples/harness.net).
namespace harness {
constexpr int32_t X1_1 = 0, X1_2 = 1, X1_3 = 2, X1_9 = 8, X1_10 = 9, X2_1 = 10, X2_5 = 14, X2_9 = 18;
constexpr int32_t X4_5 = 36, X4_6 = 37, X4_7 = 38, X4_8 = 39;
}  // namespace harness

class MeasTest : public MainUnitTest {
protected:
    void SetUp() override {
        MainUnitTest::SetUp();
        savedMeasureHooks_ = MeasureHooks;
        savedAttention_ = HardwareHooks.attentionHighVolt;
        MeasureHooks.setNumVarValue = KeepEngineVar;
        HardwareHooks.attentionHighVolt = KeepAttention;
        // The stand-in answers at once; a test that needs the host's clock to
        // agree with the stand-in's sets VQ6483_TIME_SCALE = 1 before Open.
        setenv("VQ6483_TIME_SCALE", "0", 1);
        ResetEngine();
    }
    void TearDown() override {
        if (d6483) d6483->meas.hvOn = 0;
        ResetEngine();
        MeasureHooks = savedMeasureHooks_;
        HardwareHooks.attentionHighVolt = savedAttention_;
        MainUnitTest::TearDown();
    }
    static void ResetEngine() {
        FixtureCapOfPair = 0.0;
        MeasCorr = MeasCorrections{};
        MeasCounter = 0;
        InputLineState = PrizPathState = ProtectPathState = -1;
        RealChainCount = 0;
        SimElementCount = 0;
        SimElements = nullptr;
        PlotStopFlag = 0;
        ResetOverRangeTexts();
        EngineVars().clear();
        HighVoltWarning() = 0;
    }

    // The main unit open on the sample harness with hardware driven; the
    // counters cleared.
    uint32_t Open(const std::string& common = "") {
        setenv("VQ6483_NETLIST", Utf8Path(QRX_SAMPLES_DIR, "/harness.net").c_str(), 1);
        LoadMain("vq6483vxi_32.dll", common);
        if (::testing::Test::HasFatalFailure()) return 0;
        uint32_t vi = OpenUnit();
        HwType = 4;
        WithoutHardware = 0;
        StartMeasWorker();
        Counters(vi, 1);
        return vi;
    }

    // A contact carried by the main unit on that point.
    ContactRecord* Contact(int32_t point) {
        auto c = std::make_unique<ContactRecord>();
        std::memset(c.get(), 0, sizeof(ContactRecord));
        std::snprintf(c->name, sizeof c->name, "P%d", point);
        c->instr[0] = instr6483;
        c->chan[0] = point;
        contacts_.push_back(std::move(c));
        return contacts_.back().get();
    }

    static double Attr64(uint32_t vi, int32_t code, int32_t attr) {
        double v = -12345.0;
        EXPECT_EQ(vq6483_attr64_q(vi, code, attr, &v), 0) << "attribute " << attr << " of code " << code;
        return v;
    }
    static int32_t Attr32(uint32_t vi, int32_t code, int32_t attr) {
        int32_t v = -12345;
        EXPECT_EQ(vq6483_attr32_q(vi, code, attr, &v), 0) << "attribute " << attr << " of code " << code;
        return v;
    }
    static int32_t DriverMode(uint32_t vi) {
        int32_t m = -1;
        EXPECT_EQ(vq6483_get_meas_mode(vi, &m), 0);
        return m;
    }
    static double NumVar(const char* name) {
        auto it = EngineVars().find(name);
        EXPECT_TRUE(it != EngineVars().end()) << name;
        return it != EngineVars().end() ? it->second : -1.0;
    }

    std::vector<std::unique_ptr<ContactRecord>> contacts_;
    MeasureHookTable savedMeasureHooks_{};
    void (*savedAttention_)(int, int) = nullptr;
};
