// The run command's hardware configuration (samples/instruments.cfg) loads
// cleanly and names the simulated unit's channels as the sample harness
// names its connectors.
#include "hw_test_util.h"
#include "test_paths.h"

namespace {

class SamplesTest : public HwTest {};

TEST_F(SamplesTest, InstrumentsCfgLoadsCleanly) {
    ASSERT_EQ(Load(Cp1251Path(QRX_SAMPLES_DIR, "/instruments.cfg").c_str()), 0);
    EXPECT_TRUE(StartLog().empty()) << Utf8(StartLog());
    for (const auto& p : popups_.Shown()) ADD_FAILURE() << Utf8(std::vector<std::string>{p.text});
    ASSERT_EQ(InstrCount, 1);
    InstrRecord* main = Instr("MAIN");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(instr6483, main);
    ASSERT_EQ(main->chanCount, 40);
    EXPECT_STREQ(main->ident, "Коммутатор");
    // X1 on points 0..9, X2 10..19, X3 20..31, X4 32..39.
    const struct {
        int chan;
        const char* name;
    } names[] = {{0, "X1:1"}, {9, "X1:10"}, {10, "X2:1"}, {20, "X3:1"}, {31, "X3:12"}, {32, "X4:1"}, {39, "X4:8"}};
    for (const auto& n : names) EXPECT_STREQ(main->chans[n.chan].cfgName, n.name) << n.chan;
    ASSERT_NE(d6483, nullptr);
    EXPECT_EQ(d6483->CheckFlags, 0x1u | 0x2u | 0x8u | 0x10u);
    EXPECT_EQ(d6483->useXcomm, 1);
}

// The all-types station's configuration: the sample station and the
// stand-ins of its other instruments (the indicator unit a peer on its
// port), with the optional step types offered.
TEST_F(SamplesTest, TheAllTypesStationCfgLoadsCleanly) {
    ASSERT_EQ(Load(Cp1251Path(QRX_SAMPLES_DIR, "/instruments_alltypes.cfg").c_str()), 0);
    EXPECT_TRUE(StartLog().empty()) << Utf8(StartLog());
    for (const auto& p : popups_.Shown()) ADD_FAILURE() << Utf8(std::vector<std::string>{p.text});
    ASSERT_EQ(InstrCount, 7);
    const struct {
        const char* name;
        const char* type;
        int chans;
    } instruments[] = {{"MAIN", "VQ6483VXI", 40}, {"CMD1", "ASPEL", 4}, {"CMD2", "GURON24", 4},
                       {"K1", "KUSTA104", 8},     {"RF1", "VELSA", 0},  {"LCR", "ZE1920", 0},
                       {"LEDA", "LEDCTRL", 8}};
    for (const auto& i : instruments) {
        InstrRecord* r = Instr(i.name);
        ASSERT_NE(r, nullptr) << i.name;
        EXPECT_STREQ(r->typeName, i.type);
        EXPECT_EQ(r->chanCount, i.chans) << i.name;
    }
    EXPECT_EQ(OptStepOverrideCount, 8);
    for (int i = 0; i < OptStepOverrideCount; ++i) EXPECT_EQ(OptStepOverrides[i].enabled, 1) << OptStepOverrides[i].key;
}

}  // namespace
