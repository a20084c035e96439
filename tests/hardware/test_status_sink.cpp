// The status sink of the main meter: warnings, held errors, the stop
// request, where the error text comes from, and reports from several
// threads at once.
#include <algorithm>
#include <set>
#include <thread>

#include "bind_test_util.h"
#include "platform/visa/visa.h"
#include "hardware/vq6483vxi_32.h"

namespace {

constexpr int32_t Code(uint32_t c) { return static_cast<int32_t>(c); }

std::string Pending() {
    char text[EXEC_ERROR_TEXT_SIZE] = "";
    ExecErrorText.Get(text, sizeof text);
    return text;
}

std::string DriverText(uint32_t vi, int32_t status) {
    char text[256] = "";
    vq6483_error_message(vi, status, text);
    return text;
}

std::string StatusDesc(uint32_t vi, int32_t status) {
    char text[256] = "";
    viStatusDesc(vi, status, text);
    return text;
}

TEST_F(MainUnitTest, SinkMapsWarningsAndKeepsTheDriversText) {
    LoadMain();
    uint32_t vi = OpenUnit();
    ExecErrorText.Set("earlier");
    EXPECT_EQ(SetMeterStatus(0x3FFF0085), 0);  // a VISA warning
    EXPECT_EQ(LastMeterStatus, 0);
    EXPECT_EQ(Pending(), "");
    ExecErrorText.Set("earlier");
    EXPECT_EQ(SetMeterStatus(5), 5);  // a count passes unchanged
    EXPECT_EQ(LastMeterStatus, 5);
    EXPECT_EQ(Pending(), "");

    // An error that is not among the gravest: its text, no stop.
    EXPECT_EQ(SetMeterStatus(Code(0xBFFC0801)), Code(0xBFFC0801));
    EXPECT_EQ(LastMeterStatus, Code(0xBFFC0801));
    EXPECT_FALSE(DriverText(vi, Code(0xBFFC0801)).empty());
    EXPECT_EQ(Pending(), DriverText(vi, Code(0xBFFC0801)));
    EXPECT_EQ(StopRequested, 0);
    // A success wipes the text of the earlier error.
    EXPECT_EQ(SetMeterStatus(0), 0);
    EXPECT_EQ(Pending(), "");
}

TEST_F(MainUnitTest, SinkRaisesTheStopForTheGravestCodes) {
    LoadMain();
    uint32_t vi = OpenUnit();
    for (uint32_t code : {0xBFFC0804u, 0xBFFC0805u, 0xBFFC0813u, 0xBFFC0814u, 0xBFFC0803u}) {
        StopRequested = 0;
        EXPECT_EQ(SetMeterStatus(Code(code)), Code(code));
        EXPECT_EQ(StopRequested, code == 0xBFFC0803u ? 0 : 1) << std::hex << code;
        EXPECT_EQ(Pending(), DriverText(vi, Code(code)));
    }
}

TEST_F(MainUnitTest, SinkHoldsInterlockAndRefusedSettingsUntilReported) {
    LoadMain();
    OpenUnit();
    for (uint32_t held : {0xBFFC0812u, 0xBFFC0809u}) {
        EXPECT_EQ(SetMeterStatus(Code(held)), Code(held));
        std::string text = Pending();
        ASSERT_FALSE(text.empty());
        // Every later call of the step fails with it.
        EXPECT_EQ(SetMeterStatus(0), Code(held));
        EXPECT_EQ(SetMeterStatus(Code(0xBFFC0801)), Code(held));
        EXPECT_EQ(LastMeterStatus, Code(held));
        EXPECT_EQ(Pending(), text);
        // Once the run loop has emptied the text, statuses are stored again.
        ExecErrorText.Clear();
        EXPECT_EQ(SetMeterStatus(0), 0);
        EXPECT_EQ(LastMeterStatus, 0);
    }
}

TEST_F(MainUnitTest, SinkWithoutDriverEntryTakesVisasText) {
    LoadMain("vq6483few.dll");
    instr6483->session = 5;
    EXPECT_EQ(SetMeterStatus(Code(0xBFFF009E)), Code(0xBFFF009E));
    EXPECT_EQ(Pending(), StatusDesc(VI_NULL, Code(0xBFFF009E)));
    instr6483->session = 0;
}

TEST_F(MainUnitTest, SinkWithoutMainUnitStoresButLeavesNoText) {
    // The blank main record of a configuration without one.
    CfgFile f("[INSTR1]\nTYPENAME = ASPEL\nMODEL = ASPEL\nNODRIVER = 1\nP1 = CMD1 GPIB0::5::INSTR\n");
    ASSERT_EQ(Load(f.path()), 0);
    ExecErrorText.Set("earlier");
    EXPECT_EQ(SetMeterStatus(Code(0xBFFC0805)), Code(0xBFFC0805));
    EXPECT_EQ(LastMeterStatus, Code(0xBFFC0805));
    EXPECT_EQ(Pending(), "");
    EXPECT_EQ(StopRequested, 0);
}

TEST_F(MainUnitTest, InstrumentSinkAsksTheRecordHoldingTheSession) {
    LoadMain();
    uint32_t vi = OpenUnit();
    // The main unit's record answers through its own error entry.
    EXPECT_EQ(SetInstrStatus(vi, Code(0xBFFC0801)), Code(0xBFFC0801));
    EXPECT_EQ(Pending(), DriverText(vi, Code(0xBFFC0801)));
    EXPECT_EQ(StopRequested, 1);
    // A warning is stored unchanged and empties the text.
    EXPECT_EQ(SetInstrStatus(vi, 0x3FFF0085), 0x3FFF0085);
    EXPECT_EQ(LastMeterStatus, 0x3FFF0085);
    EXPECT_EQ(Pending(), "");
    // A session no record holds: VISA's description, and the stop.
    StopRequested = 0;
    EXPECT_EQ(SetInstrStatus(0x777, Code(0xBFFF0015)), Code(0xBFFF0015));
    EXPECT_EQ(Pending(), StatusDesc(0x777, Code(0xBFFF0015)));
    EXPECT_EQ(StopRequested, 1);
}

TEST_F(MainUnitTest, SinkKeepsEachTextWholeAcrossThreads) {
    LoadMain();
    uint32_t vi = OpenUnit();
    const int32_t codes[] = {Code(0xBFFC0801), Code(0xBFFC0802), Code(0xBFFC0806), Code(0xBFFC0808)};
    std::set<std::string> whole;
    for (int32_t c : codes) whole.insert(DriverText(vi, c));
    whole.insert("");
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int32_t c : codes) {
        threads.emplace_back([&, c] {
            for (int i = 0; i < 2000; ++i) {
                SetMeterStatus(i % 3 ? c : 0);
                if (!whole.count(Pending())) ++torn;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(torn, 0);
    int32_t last = LastMeterStatus;
    EXPECT_TRUE(last == 0 || std::count(std::begin(codes), std::end(codes), last) == 1);
}

}  // namespace
