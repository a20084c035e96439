// The switch-module layout of "vxi6483.ini" against the connectors of the
// main unit's channels.
#include <cstring>

#include "hw_test_util.h"
#include "instr_test_util.h"
#include "platform/sys/console.h"
#include "test_paths.h"
#include "test_scratch.h"

namespace {

// LOBRA_3 leaves out Chan1 and nChans on purpose, so that both defaults are exercised. MF1_LA has
// no 0x prefix and is still read as hexadecimal: 1F gives 0x1F.
const char kLayout[] =
    "[MF_LA]\nMF1_LA = 1F\nMF1_INTF = 0x2\n"
    "[LOBRA_1]\nSlot = 3\nMF_No = 1\nChan1 = 1\nnChans = 100\n"
    "[LOBRA_2]\nSlot = 5\n"  // no carrier: not a module
    "[LOBRA_3]\nSlot = 4\nMF_No = 1\n"
    "[LOBRA_4]\nSlot = 7\nMF_No = 2\nChan1 = 41\nnChans = 22\n";

// The %s takes extra lines for [COMMON]. The 62 channels are 40 on X1, 20 on X2, then SH1 as 61
// and SH2 as 62.
const char kCfg[] =
    "[COMMON]\n%s"
    "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\n"
    "P1NCHANS = 62\nP1C1 = X1:1-40\nP1C2 = X2:1-20\nP1C3 = SH1,SH2\n";

std::string CfgText(const char* common) {
    char text[1024];
    std::snprintf(text, sizeof text, kCfg, common);
    return text;
}

// Each test runs inside its own scratch folder made current, because the layout is read by its
// bare file name.
class LayoutTest : public HwTest {
protected:
    void SetUp() override {
        HwTest::SetUp();
        GetDir(saved_);
        folder_ = Cp1251Path(TestScratchMake("qrx-layout"));
        MakePath(folder_.c_str());
        SetDir(folder_.c_str());
    }
    void TearDown() override {
        SetDir(saved_);
        DeleteFile((folder_ + "/vxi6483.ini").c_str());
        DeleteDir(folder_.c_str());
        HwTest::TearDown();
    }
    void WriteLayout() { SysWriteWholeFile((folder_ + "/vxi6483.ini").c_str(), kLayout, std::strlen(kLayout), 0); }
    // Only what f prints is captured. Google Test allows one stdout capture at a time, so calls
    // must not be nested.
    static std::string Printed(const std::function<void()>& f) {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }

    char saved_[MAX_PATHNAME_LEN] = "";
    std::string folder_;
};

// A connector is listed only where its channels overlap the module's: 41-62 misses X1, and 101-300
// lies past channel 62, so nothing follows it. LOBRA_2 gets no line.
const char kPrinted[] =
    "LOBRA  1: 3 (    1-  100)      X1[    1-   40]     X2[   41-   60]    SH1[   61-   61]    SH2[   62-   62]    400 points\n"
    "LOBRA  1: 4 (  101-  300)  \n"
    "LOBRA  2: 7 (   41-   62)      X2[   41-   60]    SH1[   61-   61]    SH2[   62-   62]    66 points\n";

TEST_F(LayoutTest, ReadsTheModulesAndTheirDefaults) {
    WriteLayout();
    auto layout = std::make_unique<SwitchModuleLayout>();
    ASSERT_EQ(ReadSwitchModuleLayout("vxi6483.ini", layout.get()), 0);
    EXPECT_EQ(layout->mfAddress[1], 0x1F);
    EXPECT_EQ(layout->mfInterface[1], 2);
    // The section without a carrier still takes an entry, so modules[i] stays section i + 1.
    EXPECT_EQ(layout->moduleCount, 4);
    EXPECT_EQ(layout->modules[1].present, 0);
    const SwitchModuleEntry& third = layout->modules[2];
    EXPECT_EQ(third.firstChannel, 100);  // after the first module's range
    // The default count is 200. Stored channels start at 0, so first 100 with 200 channels is
    // printed as 101-300.
    EXPECT_EQ(third.channelCount, 200);
    EXPECT_EQ(layout->modules[3].firstChannel, 40);

    // A file that cannot be read leaves the layout untouched.
    auto other = std::make_unique<SwitchModuleLayout>();
    // The 0x5A fill makes even a write of zeros show up in the comparison.
    std::memset(other.get(), 0x5A, sizeof *other);
    auto copy = *other;
    EXPECT_EQ(ReadSwitchModuleLayout("qrx-no-such-layout.ini", other.get()), 1);
    EXPECT_EQ(std::memcmp(&copy, other.get(), sizeof copy), 0);
}

TEST_F(LayoutTest, PrintsTheConnectorsEachModuleCarries) {
    WriteLayout();
    CfgFile cfg(CfgText(""));
    ASSERT_EQ(Load(cfg.path()), 0) << Utf8(StartLog());
    ASSERT_EQ(instr6483->chanCount, 62);
    EXPECT_EQ(Printed([] { PrintSwitchModuleLayout(); }), kPrinted);
}

TEST_F(LayoutTest, TheConfigurationAsksForItOnce) {
    WriteLayout();
    // The layout file is there for both loads, so the key alone decides whether Load prints.
    CfgFile with(CfgText("CHECK6483INI = 1\n"));
    EXPECT_EQ(Printed([&] { Load(with.path()); }), kPrinted);
    CfgFile without(CfgText(""));
    EXPECT_EQ(Printed([&] { Load(without.path()); }), "");
}

TEST_F(LayoutTest, WithoutTheFileNothingIsPrinted) {
    CfgFile cfg(CfgText(""));
    ASSERT_EQ(Load(cfg.path()), 0);
    EXPECT_EQ(Printed([] { PrintSwitchModuleLayout(); }), "");
}

}  // namespace
