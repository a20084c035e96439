// LED indicator instruments switched by contact references, on two GLIMO308
// units played by route_peer.py.
#include <functional>
#include <memory>

#include "hw_test_util.h"
#include "route_peer.h"
#include "test_paths.h"
#include "test_scratch.h"

namespace {

// Checks the LED commands from both ends: the ROUTE commands that two simulated units receive, and
// the program's own channel words, status text and log. The fixture loads a configuration in which
// contacts X1:1-8 belong to LEDA and X2:1-4 to LEDB, then opens both units through their init
// entries. Tests call LedsCommand or ReadLedStatesForRef and compare what Fresh returns, which
// covers what a unit received since the previous Fresh. StatusText, StopRequested, WithoutHardware
// and the log file pointers are shared globals, so the fixture and the tests set them before use.
std::string Rep(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// The image of a unit with the given LEDs (1-based) lit.
std::string Lit(std::initializer_list<int> leds) {
    // One character per channel of the unit: Lit({2, 5}) is "01001" followed by 303 zeros, and
    // Lit({}) is 308 zeros.
    std::string s = Rep('0', 308);
    for (int n : leds) s[static_cast<size_t>(n - 1)] = '1';
    return s;
}

class LedTest : public HwTest {
protected:
    void SetUp() override {
        HwTest::SetUp();
        // The peers must run before the configuration is written, because its P1 and P2 lines
        // contain their resource strings.
        a_ = std::make_unique<RoutePeer>("glimo", "KORVANT,GLIMO308,A,1");
        b_ = std::make_unique<RoutePeer>("glimo", "KORVANT,GLIMO308,B,1");
        ASSERT_TRUE(a_->py.Started() && b_->py.Started());
        // K1 and K2 belong to ASPEL, which is not an LED instrument, so they are defined contacts
        // that LedsCommand must still refuse.
        cfg_ = std::make_unique<CfgFile>(
            "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = M\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\n"
            "P1NCHANS = 2\nP1C1 = M:1,M:2\n"
            "[INSTR3]\nTYPENAME = ASPEL\nMODEL = ASPEL\nNODRIVER = 1\nINTF = GPIB\n"
            "P1 = CMD1 GPIB0::5::INSTR\nP1ID = Команды\nP1NCHANS = 2\nP1C1 = K1,K2\n"
            "[INSTR2]\nTYPENAME = LEDCTRL\nMODEL = LEDCTRL\nDriver = VQGLIMO308\nINTF = TCPIP\n"
            "P1 = LEDA STATIC " + a_->Resource() + "\nP1ID = Табло1\nP1NCHANS = 8\nP1C1 = X1:1-8\n"
            "P2 = LEDB STATIC " + b_->Resource() + "\nP2ID = Табло2\nP2NCHANS = 4\nP2C1 = X2:1-4\n");
        ASSERT_EQ(Load(cfg_->path()), 0);
        ASSERT_TRUE(StartLog().empty()) << Utf8(StartLog());
        // Only the two LED units are opened here; the other two sections have NODRIVER set.
        for (const char* name : {"LEDA", "LEDB"}) {
            InstrRecord* r = Instr(name);
            ASSERT_NE(r, nullptr);
            ASSERT_EQ(r->lineIds[0], 255);
            ASSERT_EQ(reinterpret_cast<DrvInitFn>(r->init)(r->resource, 1, 1, &r->session), 0) << r->resource;
        }
        a_->vi = Instr("LEDA")->session;
        b_->vi = Instr("LEDB")->session;
        // Drops what the units received while being opened, so that a test's first Fresh shows
        // only its own commands.
        a_->Fresh();
        b_->Fresh();
        WithoutHardware = 0;
        StopRequested = 0;
        logPath_ = Cp1251Path(TestScratchTestDir(), "/qrx-leds.log");
    }
    // Runs even when an ASSERT ended SetUp early, hence the checks for a missing record or
    // session. The sessions are closed while the peers still exist, as those are destroyed with
    // the fixture.
    void TearDown() override {
        for (const char* name : {"LEDA", "LEDB"})
            if (InstrRecord* r = Instr(name); r && r->session) {
                r->close(r->session);
                r->session = 0;
            }
        WithoutHardware = 1;
        StopRequested = 0;
        HwTest::TearDown();
    }
    // The command's result and the level-0 log lines it wrote.
    int Logged(const std::function<int()>& op, std::string* log) {
        FlushLog();  // what earlier calls logged goes elsewhere
        FILE* f = SysFopen(logPath_.c_str(), "w");
        // EXPECT and not ASSERT, because a gtest ASSERT can only return from a void function.
        EXPECT_NE(f, nullptr);
        FullSummaryFile = f;
        FullSummaryEncoded = 0;
        const int32_t flags = LogFlags;
        LogFlags = 5;
        const int result = op();
        // The flush has to come before the file is detached and closed, or lines still waiting
        // would miss it.
        FlushLog();
        LogFlags = flags;
        FullSummaryFile = nullptr;
        std::fclose(f);
        log->clear();
        EXPECT_EQ(SysReadWholeFile(logPath_.c_str(), log, 1), 0);
        DeleteFile(logPath_.c_str());
        return result;
    }
    // Channels are numbered from 1 here and from 0 in the record: Shadow("LEDA", 5) reads
    // chans[4].
    uint32_t Shadow(const char* instr, int chan) { return Instr(instr)->chans[chan - 1].lineState2; }

    std::unique_ptr<RoutePeer> a_, b_;
    std::unique_ptr<CfgFile> cfg_;
    std::string logPath_;
};

TEST_F(LedTest, OnByContactsSendsOneListPerInstrumentAndKeepsTheStates) {
    std::string log;
    EXPECT_EQ(Logged([] { return LedsCommand(1, "X1:2, X2:3, X1:5"); }, &log), 0);
    // The contacts are regrouped by instrument: X1:5 was given last but is logged, and sent,
    // together with X1:2.
    EXPECT_EQ(log, "Включение индикаторов:  X1:2,X1:5,X2:3\n");
    EXPECT_STREQ(StatusText, "включение индикаторов");
    EXPECT_EQ(a_->Fresh(), (std::vector<std::string>{"ROUTE:SETUP " + Lit({2, 5})}));
    EXPECT_EQ(b_->Fresh(), (std::vector<std::string>{"ROUTE:SETUP " + Lit({3})}));
    EXPECT_EQ(Shadow("LEDA", 2), 1u);
    EXPECT_EQ(Shadow("LEDA", 5), 1u);
    EXPECT_EQ(Shadow("LEDA", 3), 0u);
    EXPECT_EQ(Shadow("LEDB", 3), 1u);

    EXPECT_EQ(Logged([] { return LedsCommand(0, "X1:5"); }, &log), 0);
    EXPECT_EQ(log, "Отключение индикаторов:   X1:5\n");
    EXPECT_STREQ(StatusText, "отключение индикатора");
    // The command carries the unit's whole image, so switching off 5 sends an image with 2 still
    // lit. LEDB has no contact in the list and receives nothing.
    EXPECT_EQ(a_->Fresh(), (std::vector<std::string>{"ROUTE:SETUP " + Lit({2})}));
    EXPECT_TRUE(b_->Fresh().empty());
    EXPECT_EQ(Shadow("LEDA", 5), 0u);
    EXPECT_EQ(StopRequested.load(), 0);
}

TEST_F(LedTest, OffWithoutListDarkensEveryInstrument) {
    ASSERT_EQ(LedsCommand(1, "X1:1,X2:4"), 0);
    a_->Fresh();
    b_->Fresh();
    // A null text and the word for "all", in either case and spelling and with a trailing
    // semicolon, select every indicator.
    for (const char* text : {static_cast<const char*>(nullptr), "все", "ВСЁ ;"}) {
        std::string log;
        EXPECT_EQ(Logged([text] { return LedsCommand(0, text); }, &log), 0);
        EXPECT_EQ(log, "Отключение всех индикаторов\n");
        EXPECT_STREQ(StatusText, "отключение всех индикаторов");
        // The open-all command is sent on each pass, although the units are already dark after the
        // first.
        EXPECT_EQ(a_->Fresh(), (std::vector<std::string>{"ROUTE:OPEN:ALL"}));
        EXPECT_EQ(b_->Fresh(), (std::vector<std::string>{"ROUTE:OPEN:ALL"}));
        EXPECT_EQ(Shadow("LEDA", 1), 0u);
        EXPECT_EQ(Shadow("LEDB", 4), 0u);
    }
    // All on lights every indicator of both units.
    EXPECT_EQ(LedsCommand(1, nullptr), 0);
    EXPECT_EQ(a_->Fresh(), (std::vector<std::string>{"ROUTE:SETUP " + Lit({1, 2, 3, 4, 5, 6, 7, 8})}));
    EXPECT_EQ(b_->Fresh(), (std::vector<std::string>{"ROUTE:SETUP " + Lit({1, 2, 3, 4})}));
    EXPECT_EQ(Shadow("LEDB", 4), 1u);
}

TEST_F(LedTest, RefusalsReportInTheStatusLine) {
    // One refused command: stop is the value StopRequested must have afterwards.
    struct Case {
        int mode;
        const char* text;
        const char* status;
        int stop;
    } cases[] = {
        {0, "", "Не определены каналы", 1},
        {1, "  ", "Не определены каналы", 1},
        {1, "K1", "Контакт K1 не подключен к инструменту управления светодиодами!", 1},
        {1, "X1:1, K2", "Контакт K2 не подключен к инструменту управления светодиодами!", 1},
        {1, "X9:9", "Контакт \"X9:9\" не определен", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StopRequested = 0;
        EXPECT_EQ(LedsCommand(c.mode, c.text), -1);
        EXPECT_STREQ(StatusText, c.status);
        EXPECT_EQ(StopRequested.load(), c.stop);
    }
    // Nothing was sent even for "X1:1, K2", whose first contact is valid: the whole list is
    // checked before the first command goes out.
    EXPECT_TRUE(a_->Fresh().empty());

    // An indicator whose channel is switched as a command line (its line
    // state or line mask) or held by a task.
    for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE(how);
        StopRequested = 0;
        // chans[2] is contact X1:3; each pass marks it in a different one of the three words.
        ChannelRecord& ch = Instr("LEDA")->chans[2];
        (how == 0 ? ch.lineState : how == 1 ? ch.lineMask : reinterpret_cast<uint32_t&>(ch.busy)) = 1;
        EXPECT_EQ(LedsCommand(1, "X1:1,X1:3"), -1);
        EXPECT_STREQ(StatusText, "X1:3 (Табло1) уже используется!");
        // Unlike the refusals in the table above, an indicator in use does not request a stop.
        EXPECT_EQ(StopRequested.load(), 0);
        EXPECT_TRUE(a_->Fresh().empty());
        // X1:1 was free, but one occupied contact refuses the whole list.
        EXPECT_EQ(Shadow("LEDA", 1), 0u);
        // Switching off is never refused.
        EXPECT_EQ(LedsCommand(0, "X1:3"), 0);
        EXPECT_EQ(a_->Fresh(), (std::vector<std::string>{"ROUTE:SETUP " + Lit({})}));
        ch.lineState = ch.lineMask = 0;
        ch.busy = 0;
    }

    // A unit that is not open.
    const uint32_t session = Instr("LEDB")->session;
    Instr("LEDB")->session = 0;
    EXPECT_EQ(LedsCommand(1, "X2:1"), -1);
    EXPECT_STREQ(StatusText, "Контакт X2:1 принадлежит отсутствующему Табло2!");
    // Put back so that TearDown can close the unit.
    Instr("LEDB")->session = session;
}

TEST_F(LedTest, DriverFailureStopsAndClearsTheLines) {
    // Only LEDB's peer hangs up. LEDA is served first, so its image still arrives before the error
    // ends the command.
    b_->py.Control("hangup");
    StopRequested = 0;
    EXPECT_EQ(LedsCommand(1, "X1:4,X2:2"), -1);
    EXPECT_EQ(StopRequested.load(), 1);
    // Tests for a prefix only; the driver's own text follows it.
    EXPECT_EQ(std::string(StatusText).rfind("Ошибка Табло2: ", 0), 0u) << StatusText;
    EXPECT_EQ(a_->Fresh(), (std::vector<std::string>{"ROUTE:SETUP " + Lit({4})}));
}

TEST_F(LedTest, WithoutHardwareOnlyLogsAndShows) {
    // Set after SetUp has opened the units, so the empty Fresh results below come from the mode
    // and not from missing sessions.
    WithoutHardware = 1;
    std::string log;
    EXPECT_EQ(Logged([] { return LedsCommand(1, "X1:7"); }, &log), 0);
    EXPECT_EQ(log, "Включение индикаторов:  X1:7\n");
    EXPECT_EQ(Shadow("LEDA", 7), 0u);
    EXPECT_EQ(LedsCommand(0, nullptr), 0);
    EXPECT_TRUE(a_->Fresh().empty());
    EXPECT_TRUE(b_->Fresh().empty());
}

TEST_F(LedTest, ReadBackTakesWhatTheUnitReports) {
    // The unit's own image, behind the channel words' back.
    int16_t lit[] = {1, 3, 1, 7};
    // Two pairs, of which the second number is the channel: channels 3 and 7 are lit without
    // LedsCommand knowing.
    ASSERT_EQ(vqglimo308_route_gp(Instr("LEDA")->session, 2, lit), 0);
    // A stale mark on a dark channel. Naming X1:1 refreshes all eight words of LEDA, so this one
    // falls to 0 while 3 and 7 rise to 1.
    Instr("LEDA")->chans[0].lineState2 = 1;
    EXPECT_EQ(ReadLedStatesForRef("X1:1"), 0);
    for (int c = 1; c <= 8; ++c) EXPECT_EQ(Shadow("LEDA", c), c == 3 || c == 7 ? 1u : 0u) << c;
    Instr("LEDB")->chans[1].lineState2 = 1;
    // Without a reference LEDB is read as well, and its stale mark on channel 2 goes.
    EXPECT_EQ(ReadLedStatesForRef(nullptr), 0);
    EXPECT_EQ(Shadow("LEDB", 2), 0u);
}

}  // namespace
