// The cyclogram step loading its cyclograms into the KUSTA104 stand-in.
#include <cstring>
#include <string>

#include "hardware/common.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "steps/Kusta104Seq.h"
#include "steps_test_util.h"
#include "test_paths.h"
#include "test_scratch.h"

namespace {

std::string Stored(uint32_t vi, int number) {
    auto fn = reinterpret_cast<int32_t (*)(uint32_t, int32_t, char*, int32_t)>(
        GetProcAddress(LoadLibrary("vqkusta104_32.dll"), "vqkusta104sim_seq"));
    EXPECT_NE(fn, nullptr);
    char text[1024] = "";
    if (!fn || fn(vi, number, text, sizeof text) != 0) return "<none>";
    return text;
}

class Kusta104Unit : public StepsTest {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        cfgPath_ = Cp1251Path(TestScratchTestDir(), "/qrx-kustau.cfg");
        const std::string text =
            "[COMMON]\n[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = M\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\n"
            "P1NCHANS = 4\nP1C1 = M:1-4\n"
            "[INSTR2]\nTYPENAME = KUSTA104\nMODEL = KUSTA104\nNODRIVER = 1\nP1 = K1 1:3\nP1ID = k\n"
            "P1NCHANS = 8\nP1C1 = K:1-8\n";
        ASSERT_EQ(SysWriteWholeFile(cfgPath_.c_str(), text.data(), text.size(), 0), 0);
        ASSERT_EQ(LoadInstrumentsCfg(cfgPath_.c_str()), 0);
        // The driver has to be loaded before vqkusta104_init below is called.
        ASSERT_NE(LoadKusta104Driver(nullptr), nullptr);
        for (int i = 0; i < InstrCount; ++i)
            if (std::strcmp(InstrList[i]->name, "K1") == 0) unit_ = InstrList[i];
        ASSERT_NE(unit_, nullptr);
        ASSERT_EQ(vqkusta104_init("KUSTA::STEP", 0, 0, &unit_->session), 0);
    }
    // unit_ is still null when SetUp stopped early. The session is zeroed after closing, so the
    // record does not keep a dead handle for the base clean-up.
    void TearDown() override {
        if (unit_ && unit_->session) vqkusta104_close(unit_->session);
        if (unit_) unit_->session = 0;
        StepsTest::TearDown();
    }
    InstrRecord* unit_ = nullptr;
};

TEST_F(Kusta104Unit, CyclogramsGoIntoTheUnitInOrder) {
    int at = 0;
    const char* text = "#1 {\n100: +K:1, -K:2;\n200;\n300: откл все\n}\n"
                       "#2 { 0.04; 10: +K:3; 0.02: -K:4; 5: повтор 2, переход 1 }";
    ASSERT_EQ(ParseCyclograms(text, &at, 1), 2) << U(StatusText);
    // Times go from milliseconds to seconds, 100 to 0.1. In a route 1: switches a channel on, 2:
    // switches it off and 0:0 stands for all off; a time without actions becomes a delay.
    EXPECT_EQ(Stored(unit_->session, 1), "route 0.1 1:1 2:2;delay 0.2;route 0.3 0:0");
    // A pause of 0.04 ms is dropped; a route 0.02 ms after another joins it.
    EXPECT_EQ(Stored(unit_->session, 2), "route 0.01 1:3 2:4;repeat 0.005 2;goto 0 1");
    // A later text adds to what the unit holds; a number given again replaces it.
    ASSERT_EQ(ParseCyclograms("#3 { 1: +K:8 } #2 { 7: -K:5 }", &at, 1), 2);
    // The result of 2 counts the cyclograms of the second text, not the three now held. Number 1
    // was not in that text and stays.
    EXPECT_EQ(Stored(unit_->session, 1), "route 0.1 1:1 2:2;delay 0.2;route 0.3 0:0");
    EXPECT_EQ(Stored(unit_->session, 2), "route 0.007 2:5");
    EXPECT_EQ(Stored(unit_->session, 3), "route 0.001 1:8");
}

TEST_F(Kusta104Unit, ADriverErrorStopsTheLoadingWithItsText) {
    int at = 0;
    // The unit refuses a sequence number below 1.
    ShowStatus(nullptr);
    EXPECT_EQ(ParseCyclograms("#1 { 5: +K:1 } #0 { 5: -K:2 }", &at, 1), -1);
    // The expected text is asked from the driver itself, by the error code as a signed number.
    char expected[256] = "";
    vqkusta104_error_message(unit_->session, static_cast<int32_t>(0xBFFC0001), expected);
    EXPECT_EQ(U(StatusText), U(expected));
    EXPECT_EQ(Stored(unit_->session, 1), "route 0.005 1:1");  // loaded before the faulty one, kept
}

}  // namespace
