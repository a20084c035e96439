// Message-based instruments and power supplies against peers no one here
// wrote: a SCPI meter and a multi-output supply in Python on loopback ports,
// and a PELTIS supply served by libmodbus on a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "hw_test_util.h"
#include "instr_test_util.h"
#include "platform/sys/systime.h"
#include "platform/visa/visa.h"
#include "py_peer.h"
#include "test_paths.h"

// Passed to posix_spawn in ModbusPeer, so that the server program runs with the environment of
// this process.
extern char** environ;

namespace {

// SpyTrace is a plain function pointer and carries no state of its own, so the captured lines live
// in this shared list. SetUp empties it for each test.
std::vector<std::string> Traces;
// Keeps one entry per call, cut at 511 bytes, with its newline: the expected lists below therefore
// end their lines with \n. The leading int is ignored.
void CaptureTrace(int, const char* format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    Traces.emplace_back(line);
}

// Base of all the fixtures here. It diverts the trace into Traces, makes sure real exchanges are
// enabled, and closes whatever sessions a test leaves open.
class MBasedTest : public HwTest {
protected:
    void SetUp() override {
        HwTest::SetUp();
        Traces.clear();
        oldSpy_ = SpyTrace;
        SpyTrace = CaptureTrace;
        WithoutHardware = 0;
    }
    void TearDown() override {
        // Runs before HwTest::TearDown, while the records are still listed. A record with its own
        // close routine is closed through it, any other session through viClose. The zero marks
        // the session as closed, which is why tests that close one themselves must also clear it.
        for (int i = 0; i < InstrCount; ++i)
            if (InstrList[i]->session && InstrList[i]->close) {
                InstrList[i]->close(InstrList[i]->session);
                InstrList[i]->session = 0;
            } else if (InstrList[i]->session) {
                viClose(InstrList[i]->session);
                InstrList[i]->session = 0;
            }
        SpyTrace = oldSpy_;
        // A test may have set this to 1; left so, later tests would get fixed values instead of
        // measurements.
        WithoutHardware = 0;
        HwTest::TearDown();
    }
    // A one-section configuration of a message-based meter at resource.
    int LoadMeter(const std::string& keys, const std::string& resource = "TCPIP::10.0.0.1::INSTR") {
        // The keys go in front of P1 and get a newline here, so the last key needs none. Loading
        // opens no session; MBasedInit does that. The file object stays in cfg_ until the next
        // load or the end of the test.
        cfg_ = std::make_unique<CfgFile>("[INSTR1]\nTYPENAME = METER\nMODEL = METER\nDriver = MESSAGEBASED\nINTF = TCPIP\n" + keys +
                                         "\nP1 = MB " + resource + "\nP1ID = PLACE1\n");
        return Load(cfg_->path());
    }
    // Null both when there is no record MB and when its section was refused, since a refused
    // section leaves the record without a context.
    MBasedDescr* Descr() { return Instr("MB") ? static_cast<MBasedDescr*>(Instr("MB")->context) : nullptr; }
    SpyTraceFn oldSpy_ = nullptr;
    std::unique_ptr<CfgFile> cfg_;
};

// ----- the section's keys ------------------------------------------------------------------

TEST_F(MBasedTest, TheKeysLoadOrAreRefusedAtTheKeyThatBreaksThem) {
    // A $n ties a conversion to an argument, and a number after it is that argument's factor.
    // "VOLT %g $1 1000" loads, while a %g with no $n of its own is refused. In MEAS_FMT $2 needs a
    // MEAS_VAL2: a second name after a comma is only an alias of value 1. Numbers in parentheses
    // are modes, and 9 is refused.
    struct Case {
        const char* keys;
        const char* failedKey;  // nullptr: loads
    } cases[] = {
        {"TIMEOUT = 100", nullptr},
        {"MODE_VAL = Предел (2 3) = (0,10) 5", nullptr},
        {"MODE_VAL = Предел (2 3) = (0 ,10) 5", "MODE_VAL"},
        {"MODE_VAL = Предел = ", "MODE_VAL"},
        {"MODE_VAL = Предел (9) = 1", "MODE_VAL"},
        {"MODE_VAL = Предел (1 2 = 1", "MODE_VAL"},
        {"MODE_VAL = Предел 1", "MODE_VAL"},
        {"CMD = Напряжение = VOLT %g $1 1000", nullptr},
        {"CMD = Пара = A %g %g $2 $1", "CMD"},
        {"CMD = Лишнее = A %g %g $1", "CMD"},  // a conversion without its argument
        {"CMD = Строка = A %s $1", "CMD"},
        {"MODE_VAL = П = 1\nMODE_SET1 = A %g $1\nMODE_SET2 = B %g $1\nMODE_SET3 = C %g $2", "MODE_SET3"},
        {"MODE_SET = X %g $1", "MODE_SET"},  // no such parameter
        {"MEAS_VAL = U\nMEAS_FMT = %lf $1", "MEAS_FMT"},  // no command of its number
        {"MEAS_VAL = U\nMEAS_CMD = READ?\nMEAS_FMT = %lf $2", "MEAS_FMT"},
        {"MEAS_VAL = U\nMEAS_CMD = READ?\nMEAS_FMT = %d $1", "MEAS_FMT"},
        {"MEAS_VAL = U\nMEAS_CMD = READ?\nMEAS_FMT = $1", "MEAS_FMT"},
        {"MEAS_VAL = U\nMEAS_CMD = READ?\nMEAS_FMT = %lf", "MEAS_FMT"},
        {"MEAS_VAL = U, Напряжение\nMEAS_CMD = READ?\nMEAS_FMT = %lf,%lf $1 $2 0.001", "MEAS_FMT"},  // no value 2
        {"MEAS_VAL = U\nMEAS_VAL2 = I\nMEAS_CMD = READ?\nMEAS_FMT = %lf,%lf $1 $2 0.001", nullptr},
    };
    for (const Case& c : cases) {
        // Load returns 0 even for a section with a bad key. The refusal shows only in the start
        // log and in the record.
        ASSERT_EQ(LoadMeter(c.keys), 0);
        InstrRecord* r = Instr("MB");
        ASSERT_NE(r, nullptr) << c.keys;
        if (!c.failedKey) {
            EXPECT_TRUE(StartLog().empty()) << c.keys << "\n" << Utf8(StartLog());
            EXPECT_EQ(r->flags & INSTR_MBASED, INSTR_MBASED) << c.keys;
            EXPECT_NE(r->init, nullptr) << c.keys;
        } else {
            // Exactly one line is expected, naming the key that failed. The record itself stays in
            // the list, but without the message-based flag, init routine or context, so nothing
            // can be opened through it.
            const std::string line = std::string("Ошибка загрузки instruments.cfg [INSTR1] ") + c.failedKey + ".";
            EXPECT_EQ(StartLog(), std::vector<std::string>{line}) << c.keys << "\n" << Utf8(StartLog());
            EXPECT_EQ(r->flags & INSTR_MBASED, 0u) << c.keys;
            EXPECT_EQ(r->init, nullptr) << c.keys;
            EXPECT_EQ(r->context, nullptr) << c.keys;
        }
        // Drops the records before the next case, so that each set of keys is judged on its own.
        ReleaseInstrumentsCfg();
    }
}

TEST_F(MBasedTest, TheDescriptorHoldsWhatTheKeysSay) {
    // The doubled backslash puts the two characters \n into the file. The loader turns them into
    // one newline, which gives EOL the code 10 and the help text its second line.
    ASSERT_EQ(LoadMeter("EOL = \\n\nMODE2 = Лишний\nMODE_VAL = Предел (2 3) = (0,10) 5\n"
                        "CMD = Напряжение, Volt = VOLT %g $1 1000\nMEAS_VAL = U, Напр\nMEAS_VAL2 = I\n"
                        "MEAS1_CMD = (1) READ:PAIR?\nMEAS1_FMT = %lf,%lf $1 $2 0.001\n"
                        "STOP_STR = OUTP OFF\nSTOP_STR2 = *RST\nHelp = Вольтметр\\nстрока 2"),
              0);
    EXPECT_TRUE(StartLog().empty()) << Utf8(StartLog());
    MBasedDescr* d = Descr();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->eol, 10);
    // No TIMEOUT key was given, so this is the default.
    EXPECT_EQ(d->timeout, 2000);
    // MODE2 without MODE or MODE1: no mode at all.
    EXPECT_EQ(d->modeNames[0][0], nullptr);
    EXPECT_EQ(d->modeNames[1][0], nullptr);
    const MBasedModeParam& p = d->modeParams[0];
    EXPECT_STREQ(p.aliases[0], "Предел");
    // One flag per mode, mode 1 at index 0: "(2 3)" sets indices 1 and 2.
    EXPECT_EQ(std::vector<int>(p.modes, p.modes + 8), (std::vector<int>{0, 1, 1, 0, 0, 0, 0, 0}));
    EXPECT_DOUBLE_EQ(p.low, 0.0);
    EXPECT_DOUBLE_EQ(p.high, 10.0);
    EXPECT_DOUBLE_EQ(p.value, 5.0);
    // The text is stored without its argument list; the $1 and its 1000 go to count and factors.
    EXPECT_STREQ(d->commands[0].text, "VOLT %g");
    EXPECT_EQ(d->commands[0].count, 1);
    EXPECT_DOUBLE_EQ(d->commands[0].factors[0], 1000.0);
    // The find functions return numbers counted from 1, with 0 for no match. Letter case does not
    // matter here: the key spells the name "Volt".
    EXPECT_EQ(MBasedFindCommand(d, 0, "VOLT"), 1);
    // Look-alike letters: the Cyrillic "Н" word found by its name.
    EXPECT_EQ(MBasedFindCommand(d, 0, "напряжение"), 1);
    EXPECT_EQ(MBasedFindMeasVal(d, "Напр"), 1);
    EXPECT_EQ(MBasedFindMeasVal(d, "I"), 2);
    EXPECT_EQ(MBasedFindModeParam(d, 1, "Предел"), 0);  // not allowed in mode 1
    EXPECT_EQ(MBasedFindModeParam(d, 2, "Предел"), 1);
    EXPECT_STREQ(d->measCmds[0].command, "READ:PAIR?");
    // values keeps the number from each $n, in the order of the conversions. The 0.001 stands
    // after $2, so it becomes the factor of the second value.
    EXPECT_EQ(d->measCmds[0].values[1], 2);
    EXPECT_DOUBLE_EQ(d->measCmds[0].factors[1], 0.001);
    EXPECT_STREQ(d->stopStrings[1], "*RST");
    EXPECT_STREQ(d->help, "Вольтметр\nстрока 2");
    // Shrunk to what it holds.
    EXPECT_LT(d->size, 8192);
    EXPECT_EQ(d->size % 4, 0);
}

// ----- the meter peer ----------------------------------------------------------------------

const char kMeterKeys[] =
    "TIMEOUT = 1500\nEOL = \\n\n"
    "MODE = Напряжение, VDC\nMODE2 = Сопротивление, OHM\n"
    "MODE_VAL = Предел (1) = (0,1000) 10\n"
    "MODE_SET = (1) CONF:VOLT:DC %g $1 2\nMODE_SET2 = (2) CONF:RES\n"
    "CMD = Выход = OUTP %g $1 1000\n"
    "CMD2 = Только2 (2) = ZERO\n"
    "MEAS_VAL = U\nMEAS_VAL2 = I\nMEAS_VAL3 = R\n"
    "MEAS_CMD = (1) READ:PAIR?\nMEAS_FMT = %lf,%lf $1 $2 0.001\n"
    "MEAS2_CMD = (2) READ?\nMEAS2_FMT = %lf $3\n"
    "STOP_STR = STOP1\nSTOP_STR2 = STOP2\n";

class MeterPeerTest : public MBasedTest {
protected:
    void SetUp() override {
        MBasedTest::SetUp();
        // The peer must start first: its resource string goes into the configuration.
        peer_ = std::make_unique<PyPeer>(std::vector<std::string>{"--meter"});
        // A fatal failure in SetUp keeps the test body from running, so the tests use r_ without
        // checking it.
        ASSERT_TRUE(peer_->Started());
        ASSERT_EQ(LoadMeter(kMeterKeys, "STATIC " + peer_->Resource()), 0);
        ASSERT_TRUE(StartLog().empty()) << Utf8(StartLog());
        r_ = Instr("MB");
        ASSERT_EQ(MBasedInit(r_), 0);
        ASSERT_NE(r_->session, 0u);
    }
    std::vector<std::string> Rx() { return peer_->Received(); }
    std::unique_ptr<PyPeer> peer_;
    InstrRecord* r_ = nullptr;
};

TEST_F(MeterPeerTest, ModesCommandsAndValuesReachThePeerAndComeBack) {
    EXPECT_EQ(r_->flags & INSTR_SOCKET, INSTR_SOCKET);
    const uint32_t vi = r_->session;
    // The mode's strings with the parameter's value times its factor.
    EXPECT_EQ(MBasedSetMode(vi, 1), 0);
    // Command 1 has the factor 1000, so 2.5 goes out as "OUTP 2500". The mode before it sent its
    // parameter's default 10 times 2, as "CONF:VOLT:DC 20".
    EXPECT_EQ(MBasedSendCmd(vi, 1, 2.5, 0, 0, 0), 0);
    // A command of mode 2 only is refused in mode 1 and nothing is sent.
    EXPECT_EQ(MBasedSendCmd(vi, 2, 0, 0, 0, 0), static_cast<int32_t>(0xBFFC0002));
    peer_->Control("value VOLT:DC 12.5");
    peer_->Control("value CURR:DC 250");
    double u = 0, i = 0;
    // U is served only by the pair entry: the pair is measured, I dropped.
    // The reads end at the termination character: VISA's success code for it.
    EXPECT_EQ(MBasedMeasure(vi, 1, &u), VI_SUCCESS_TERM_CHAR);
    EXPECT_DOUBLE_EQ(u, 12.5);
    // The values are asked for in the opposite order to the format's $1 $2. Results go by value
    // number, not by place in the answer, and the factor follows its value: 250 times 0.001 gives
    // 0.25 for I.
    EXPECT_EQ(MBasedMeasurePair(vi, 2, 1, &i, &u), VI_SUCCESS_TERM_CHAR);
    EXPECT_DOUBLE_EQ(i, 0.25);
    EXPECT_DOUBLE_EQ(u, 12.5);
    // R has no command in mode 1.
    EXPECT_EQ(MBasedMeasure(vi, 3, &u), static_cast<int32_t>(0xBFFF0067));
    EXPECT_EQ(MBasedSetMode(vi, 2), 0);
    peer_->Control("value RES 1.5e6");
    double rOhm = 0;
    EXPECT_EQ(MBasedMeasure(vi, 3, &rOhm), VI_SUCCESS_TERM_CHAR);
    EXPECT_DOUBLE_EQ(rOhm, 1.5e6);
    EXPECT_EQ(MBasedSetMode(vi, 5), static_cast<int32_t>(0xBFFC0002));  // no such mode
    // Only three values are configured. A number outside them gets the same status as an unknown
    // mode, not the one for a value that has no command in the current mode.
    EXPECT_EQ(MBasedMeasure(vi, 4, &rOhm), static_cast<int32_t>(0xBFFC0002));
    EXPECT_EQ(MBasedReset(vi), 0);
    std::vector<std::string> rx;
    // The stop strings get no answer, so they may reach the peer after MBasedReset has returned.
    // The list is compared whole: it also proves that none of the refused calls sent anything, and
    // that the stop strings go out in their numbered order.
    ASSERT_TRUE(WaitFor([&] { return (rx = Rx()).size() >= 8; }, 5000));
    EXPECT_EQ(rx, (std::vector<std::string>{"CONF:VOLT:DC 20", "OUTP 2500", "READ:PAIR?", "READ:PAIR?",
                                              "CONF:RES", "READ?", "STOP1", "STOP2"}));
}

TEST_F(MeterPeerTest, AGarbledAnswerIsAFailureAndNeverAValue) {
    const uint32_t vi = r_->session;
    MBasedSetMode(vi, 2);
    peer_->Control("garble 1");
    // Starts at a real number, so the NaN checked below must have been written by the failed
    // measurement.
    double v = 7.0;
    const int32_t st = MBasedMeasure(vi, 3, &v);
    EXPECT_EQ(st, MBASED_ERROR_ANSWER);
    EXPECT_TRUE(std::isnan(v));
    char text[256];
    EXPECT_EQ(MBasedErrorMessage(vi, st, text), 0);
    // The message starts with the P1ID name, not with the record's name MB, and quotes the answer
    // as received, including its newline.
    EXPECT_EQ(std::string(text), "PLACE1: Ответ прибора не соответствует формату: \"OVLD\n\"");
}

TEST_F(MeterPeerTest, ASlowAnswerTimesOutAndALongCommandIsRefusedWhole) {
    const uint32_t vi = r_->session;
    MBasedSetMode(vi, 2);
    // The delay of 3000 ms is twice the meter's TIMEOUT of 1500 ms.
    peer_->Control("late 3000 READ");
    double v = 0;
    EXPECT_EQ(MBasedMeasure(vi, 3, &v), VI_ERROR_TMO);
    EXPECT_DOUBLE_EQ(v, 0.0);
    peer_->Control("rx");
    // The limit lies between 254 and 255 characters, not counting the end-of-line that is added.
    // The longer text is refused before any part of it is sent: in the peer's list the B text
    // comes right after CONF:RES and READ?, at index 2.
    const std::string longer(255, 'A');
    EXPECT_EQ(MBasedWrite(vi, longer.c_str()), MBASED_ERROR_TOO_LONG);
    EXPECT_EQ(MBasedWrite(vi, std::string(254, 'B').c_str()), 0);
    // A text that ends with its end-of-line character gets no second one.
    EXPECT_EQ(MBasedWrite(vi, "X\n"), 0);
    std::vector<std::string> rx;
    ASSERT_TRUE(WaitFor([&] { return (rx = Rx()).size() >= 4; }, 5000));
    EXPECT_EQ(rx[2], std::string(254, 'B'));
    EXPECT_EQ(rx[3], "X");
    EXPECT_EQ(rx.size(), 4u);
}

TEST_F(MBasedTest, OperationsRefuseWhatIsNotOneOfTheirs) {
    ASSERT_EQ(LoadMeter("MODE = A"), 0);
    // No record has this session number.
    EXPECT_EQ(MBasedSetMode(0x7777, 1), static_cast<int32_t>(0xBFFF000E));
    // The record of session 0 is the one not opened.
    EXPECT_EQ(MBasedSetMode(0, 1), static_cast<int32_t>(0xBFFF0038));
    EXPECT_EQ(MBasedSendCmd(0, 17, 0, 0, 0, 0), static_cast<int32_t>(0xBFFF000E));
    // Init without a descriptor, and a resource that does not open.
    InstrRecord bare{};
    // An empty record has no context, hence no descriptor to initialise from.
    EXPECT_EQ(MBasedInit(&bare), static_cast<int32_t>(0xBFFF0011));
    InstrRecord* r = Instr("MB");
    // The resource is replaced after loading, so the descriptor is good and only the opening
    // fails. Both failures give the same status.
    std::snprintf(r->resource, sizeof r->resource, "TCPIP0::127.0.0.1::1::SOCKET");
    EXPECT_EQ(MBasedInit(r), static_cast<int32_t>(0xBFFF0011));
    char text[256];
    // A status with no known text returns its own code, but the buffer is still filled, and its
    // last ten characters are the status in hexadecimal.
    EXPECT_EQ(MBasedErrorMessage(0, static_cast<int32_t>(0xBFF01234), text), 0x3FFF0085);
    EXPECT_EQ(std::string(text).substr(std::string(text).size() - 10), "0xBFF01234");
}

// ----- power supplies ----------------------------------------------------------------------

class SupplyTest : public MBasedTest {
protected:
    // Takes the place of a driver's init. The sections use NODRIVER = 1 and a resource that is not
    // the peer's, so the VISA session is opened here and stored in the record. A failed ASSERT
    // leaves only this function, not the test, which is why StrictSupply checks the session again.
    void Open(InstrRecord* r, const PyPeer& peer) {
        ASSERT_GE(viOpenDefaultRM(&rm_), VI_SUCCESS);
        ASSERT_GE(viOpen(rm_, peer.Resource().c_str(), VI_NULL, 2000, &r->session), VI_SUCCESS);
        viSetAttribute(r->session, VI_ATTR_TMO_VALUE, 2000);
        viSetAttribute(r->session, VI_ATTR_TERMCHAR_EN, 1);
        // The record was loaded with an INSTR resource; the flag is set by hand to match the
        // socket that was really opened.
        r->flags |= INSTR_SOCKET;
    }
    // The sessions are closed before the resource manager they came from. In VISA, closing the
    // manager closes its sessions too, so the other order would leave the base class closing dead
    // handles.
    void TearDown() override {
        MBasedTest::TearDown();
        if (rm_) viClose(rm_);
    }
    // A fixed-command supply "HP" whose record names the given outputs, open
    // on the peer; NULL when it is not.
    InstrRecord* StrictSupply(const PyPeer& peer, const std::string& outputs) {
        if (!peer.Started()) return nullptr;
        // The number of outputs is the number of commas plus one: "HP1, HP2, HP3" has two commas
        // and gives 3. An empty string gives 0.
        int n = outputs.empty() ? 0 : 1;
        for (char c : outputs) n += c == ',';
        cfg_ = std::make_unique<CfgFile>(
            "[INSTR1]\nTYPENAME = POWER-HP\nMODEL = HP\nNODRIVER = 1\nP1 = HP STATIC TCPIP0::10.0.0.1::INSTR\n"
            "P1ID = a\nP1NCHANS = " + std::to_string(n) + "\nP1C1 = " + outputs + "\n");
        if (Load(cfg_->path()) != 0) return nullptr;
        InstrRecord* r = Instr("HP");
        if (r) Open(r, peer);
        return r && r->session ? r : nullptr;
    }
    ViSession rm_ = 0;
};

TEST_F(SupplyTest, AMultiOutputSupplyGetsChannelListsAndIsSwitchedOffByTheReset) {
    // Two kinds of supply side by side: hp uses the built-in commands with three outputs, tmpl the
    // command templates from its section with two.
    PyPeer hp({"--supply", "--chans", "3"});
    PyPeer tmpl({"--supply", "--chans", "2"});
    ASSERT_TRUE(hp.Started() && tmpl.Started());
    CfgFile f(
        "[INSTR1]\nTYPENAME = POWER-HP\nMODEL = HP\nNODRIVER = 1\nP1 = HP STATIC TCPIP0::10.0.0.1::INSTR\nP1ID = a\n"
        "P1NCHANS = 3\nP1C1 = HP1, HP2, HP3\n"
        "[INSTR2]\nTYPENAME = ИП\nMODEL = T\nNODRIVER = 1\nPOWER_ON = OUTP 1,(@%d)\nPOWER_OFF = OUTP 0,(@%d)\n"
        "POWER_CURR = SOURCE:CURR\nP1 = T STATIC TCPIP0::10.0.0.2::INSTR\nP1ID = b\nP1NCHANS = 2\nP1C1 = T1, T2\n");
    ASSERT_EQ(Load(f.path()), 0);
    ASSERT_TRUE(StartLog().empty()) << Utf8(StartLog());
    InstrRecord* a = Instr("HP");
    InstrRecord* b = Instr("T");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->flags & (INSTR_POWER | INSTR_POWER_FIXED), INSTR_POWER | INSTR_POWER_FIXED);
    // Not open yet.
    EXPECT_EQ(PowerSetVolt(a, 1, 5.0), static_cast<int32_t>(0xBFFF00A6));
    // The refused call above has already left a trace line, which must not count below.
    Traces.clear();
    Open(a, hp);
    Open(b, tmpl);

    // Voltages are sent with three decimals, so 12.3456 leaves as 12.346, and that is the value
    // measured back.
    EXPECT_EQ(PowerSetVolt(a, 2, 12.3456), 0);
    EXPECT_EQ(PowerSetOutput(a, 2, 1), 0);
    double u = 0;
    EXPECT_EQ(PowerMeasVolt(a, 2, &u), 0);
    EXPECT_NEAR(u, 12.346, 1e-9);
    // Each setting is followed by SYST:ERR?, which asks whether the supply accepted it. The
    // measurement needs no such question, as its answer is the proof.
    EXPECT_EQ(hp.Received(), (std::vector<std::string>{"SOURCE:VOLT 12.346,(@2)", "SYST:ERR?", "OUTP 1,(@2)",
                                                         "SYST:ERR?", "MEAS:VOLT? (@2)"}));
    EXPECT_EQ(Traces, (std::vector<std::string>{"POWER HP[2] U=12.346\n", "POWER HP[2] ON\n",
                                                "POWER HP[2] Meas U\n", "    U=12.346\n"}));

    // The template kind: no POWER_VOLT, so nothing goes out for a voltage.
    EXPECT_EQ(PowerSetVolt(b, 1, 5.0), static_cast<int32_t>(0xBFFF0067));
    EXPECT_EQ(PowerSetCurr(b, 2, 0.5), 0);
    EXPECT_EQ(PowerSetOutput(b, 2, 1), 0);
    // Commands without an answer arrive some time after they are sent.
    auto settled = [](PyPeer& p, size_t n) { return WaitFor([&] { return p.Received().size() >= n; }, 5000); };
    // After each set the supply is asked for its status byte, over a socket too.
    ASSERT_TRUE(settled(tmpl, 4));
    EXPECT_EQ(tmpl.Received(), (std::vector<std::string>{"SOURCE:CURR 0.500", "*STB?", "OUTP 1,(@2)", "*STB?"}));
    // The current template takes no channel: sent as it stands, to output 1.
    EXPECT_EQ(tmpl.Control("outputs"), "1:0:0.000:0.500 2:1:0.000:0.000");

    Traces.clear();
    EXPECT_EQ(PowerOffAll(), 0);
    EXPECT_EQ(Traces, std::vector<std::string>{"POWER OFF ALL\n"});
    // Eight is the four messages from before plus a command and a *STB? for each of the two
    // outputs.
    ASSERT_TRUE(settled(tmpl, 8));
    // Switching off does not touch the settings in this peer: output 2 is off and still shows
    // 12.346.
    EXPECT_EQ(hp.Control("outputs"), "1:0:0.000:0.000 2:0:12.346:0.000 3:0:0.000:0.000");
    EXPECT_EQ(tmpl.Control("outputs"), "1:0:0.000:0.500 2:0:0.000:0.000");
    // Every output by its own number, each command followed by the question
    // whether the supply took it.
    const std::vector<std::string> rx = hp.Received();
    // Guards the iterator arithmetic below, which steps six entries back from the end.
    ASSERT_GE(rx.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(rx.end() - 6, rx.end()),
              (std::vector<std::string>{"OUTP 0,(@1)", "SYST:ERR?", "OUTP 0,(@2)", "SYST:ERR?", "OUTP 0,(@3)",
                                        "SYST:ERR?"}));
}

TEST_F(SupplyTest, WithoutHardwareNothingIsSentAndTheMeasurementsAnswerFixedValues) {
    CfgFile f("[INSTR1]\nTYPENAME = POWER-HP\nMODEL = HP\nNODRIVER = 1\nP1 = HP STATIC TCPIP0::10.0.0.1::INSTR\nP1ID = a\n");
    ASSERT_EQ(Load(f.path()), 0);
    // The supply was never opened, so a real exchange would be refused. With this flag the
    // measurements succeed all the same, with the fixed 10.0 and 0.5, and trace no value line.
    WithoutHardware = 1;
    double u = 0, i = 0;
    EXPECT_EQ(PowerMeasVolt(Instr("HP"), 1, &u), 0);
    EXPECT_EQ(PowerMeasCurr(Instr("HP"), 1, &i), 0);
    EXPECT_DOUBLE_EQ(u, 10.0);
    EXPECT_DOUBLE_EQ(i, 0.5);
    EXPECT_EQ(Traces, (std::vector<std::string>{"POWER HP[1] Meas U\n", "POWER HP[1] Meas I\n"}));
    // Not a supply.
    InstrRecord other{};
    // An empty record carries no power flag and is refused.
    EXPECT_EQ(PowerSetOutput(&other, 1, 1), static_cast<int32_t>(0xBFFF0067));
    Traces.clear();
    ReleaseInstrumentsCfg();
    PowerOffAll();  // no supply configured: no line
    EXPECT_TRUE(Traces.empty());
}

// ----- PELTIS over modbus RTU --------------------------------------------------------------

// The libmodbus server program, its output read line by line.
class ModbusPeer {
public:
    // The ignore requests after the first `after` go unanswered; it answers
    // as the given slave address.
    ModbusPeer(int ignore, int after, int slave = 16) {
        int out[2];
        // O_CLOEXEC keeps the raw pipe ends out of the child. The copy that adddup2 makes on
        // descriptor 1 does not inherit the flag, so the child's standard output stays open.
        if (pipe2(out, O_CLOEXEC) != 0) return;
        std::string n = std::to_string(ignore), k = std::to_string(after), id = std::to_string(slave);
        std::string prog = Utf8Path(QRX_MODBUS_PEER);
        char* argv[] = {prog.data(), n.data(), k.data(), id.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        // pid_ must be -1 when the start fails, as the destructor relies on it.
        if (posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent's copy of the write end has to go. Otherwise the read would never see the end
        // of the stream after the child exits, and Line could only end by its time-out.
        close(out[1]);
        fd_ = out[0];
        // The program's first line names its terminal: "PTY /dev/pts/3" would give "/dev/pts/3".
        // Without such a line within the wait pty_ stays empty, so a test checks Pty() before
        // using the peer.
        const std::string first = Line(5000);
        if (first.rfind("PTY ", 0) == 0) pty_ = first.substr(4);
    }
    ~ModbusPeer() {
        // The test for a positive pid matters: kill with -1 would signal every process this user
        // may signal. waitpid then collects the child so that no zombie is left.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    const std::string& Pty() const { return pty_; }
    // The next line, "" after ms.
    std::string Line(int ms) {
        // Bytes after the newline stay in buf_ for the next call. The wait starts anew with each
        // poll, so a line that comes in pieces may take longer than ms in all. End of stream, a
        // read error and an empty line give "" just as a time-out does.
        for (;;) {
            size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) return {};
            char chunk[512];
            ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buf_.append(chunk, static_cast<size_t>(n));
        }
    }
    // The last state line within ms.
    std::string LastState(int ms) {
        // Reads until nothing comes for ms, so it also discards older lines, and the next call
        // sees only what was printed later.
        std::string last, line;
        while (!(line = Line(ms)).empty()) last = line;
        return last;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buf_, pty_;
};

TEST_F(MBasedTest, APeltisSupplyIsIdentifiedDrivenAndResetOverModbus) {
    // Ignores no requests, so each one is answered.
    ModbusPeer peer(0, 0);
    ASSERT_FALSE(peer.Pty().empty());
    // The station's name of the port, through the serial map.
    ScratchFile map("serial.conf", "7 = " + peer.Pty() + "\n");
    // Lets the configuration name COM7 while the driver opens the peer's terminal.
    EnvVar env("QRX_SERIAL_MAP", map.DiskPath());
    CfgFile f("[INSTR1]\nTYPENAME = PELTIS\nMODEL = P\nDriver = PELTIS\nP1 = PS STATIC COM7\nP1ID = a\n");
    ASSERT_EQ(Load(f.path()), 0);
    ASSERT_TRUE(StartLog().empty()) << Utf8(StartLog());
    InstrRecord* r = Instr("PS");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->flags & (INSTR_POWER | INSTR_MODBUS), INSTR_POWER | INSTR_MODBUS);
    ASSERT_EQ(r->init, reinterpret_cast<DrvProc>(PeltisInit));
    ASSERT_EQ(PeltisInit(r), 0);
    // The section says MODEL = P; init replaces it with the name read from the supply.
    EXPECT_STREQ(r->model, "PELTIS PSU-60");
    EXPECT_STREQ(r->address, "12345");
    EXPECT_EQ(r->frameLa, 7);
    // The counts of the last libmodbus call: two registers, one register.
    EXPECT_EQ(PowerSetVolt(r, 1, 24.5), 2);
    EXPECT_EQ(PowerSetOutput(r, 1, 1), 1);
    EXPECT_EQ(peer.LastState(300), "STATE out=1 u=24.500 i=0.000 f=0.000");
    double u = 0;
    // Success here is a positive count, not 0, so callers must test for a negative status.
    EXPECT_EQ(PowerMeasVolt(r, 1, &u), 2);  // the count of registers read
    EXPECT_DOUBLE_EQ(u, 24.5);
    EXPECT_EQ(PeltisReset(r->session), 1);
    // The reset changes only the output, from 1 to 2; the voltage setting of 24.500 remains.
    EXPECT_EQ(peer.LastState(300), "STATE out=2 u=24.500 i=0.000 f=0.000");
    EXPECT_EQ(PeltisClose(r->session), 0);
    // PeltisClose receives the session and not the record, so the record is cleared by hand.
    // Otherwise TearDown would close it again, and the next call would not be refused as not open.
    r->session = 0;
    EXPECT_EQ(PowerSetOutput(r, 1, 1), static_cast<int32_t>(0xBFFF00A6));
}

TEST_F(MBasedTest, APeltisSupplyThatAnswersOnlyTheThirdAttemptSucceeds) {
    // Served: the three identification reads; then two requests unanswered.
    ModbusPeer peer(2, 3);
    ASSERT_FALSE(peer.Pty().empty());
    CfgFile f("[INSTR1]\nTYPENAME = PELTIS\nMODEL = P\nDriver = PELTIS\nP1 = PS STATIC " + peer.Pty() + "\nP1ID = a\n");
    ASSERT_EQ(Load(f.path()), 0);
    InstrRecord* r = Instr("PS");
    ASSERT_EQ(PeltisInit(r), 0);
    EXPECT_STREQ(r->model, "PELTIS PSU-60");
    // Leaves out whatever init traced, so only the measurement's own retries are compared.
    Traces.clear();
    double u = -1;
    const double t0 = Timer();
    EXPECT_EQ(PowerMeasVolt(r, 1, &u), 2);
    // The two unanswered attempts have to be waited out before the third one succeeds.
    EXPECT_GE(Timer() - t0, 0.2);
    EXPECT_EQ(Traces, (std::vector<std::string>{"POWER PS[1] Meas U\n", "...repeat modbus I/O\n",
                                                "...repeat modbus I/O\n", "    U=0.000\n"}));
    // Answers the three identification reads, so that init succeeds, and then ignores more
    // requests than one command can repeat.
    ModbusPeer deaf(1000, 3);
    CfgFile g("[INSTR1]\nTYPENAME = PELTIS\nMODEL = P\nDriver = PELTIS\nP1 = PS STATIC " + deaf.Pty() + "\nP1ID = a\n");
    // The old session is closed before the next load replaces the records, because TearDown only
    // sees the records listed at the end. The pointer r is fetched again for the same reason.
    PeltisClose(r->session);
    r->session = 0;
    ASSERT_EQ(Load(g.path()), 0);
    r = Instr("PS");
    ASSERT_EQ(PeltisInit(r), 0);
    Traces.clear();
    EXPECT_EQ(PowerSetOutput(r, 1, 1), static_cast<int32_t>(0xBFFF003E));
    // One attempt and four repeats, then the command gives up with an error status.
    EXPECT_EQ(Traces, (std::vector<std::string>{"POWER PS[1] ON\n", "...repeat modbus I/O\n",
                                                "...repeat modbus I/O\n", "...repeat modbus I/O\n",
                                                "...repeat modbus I/O\n"}));
}

// ----- peers that misbehave ----------------------------------------------------------------

// The strict instrument of strict_peer.py: a meter (READ?) and a supply
// with three outputs that refuses channel lists outside them.
std::unique_ptr<PyPeer> StrictPeer(int outputs = 3) {
    return std::make_unique<PyPeer>(Utf8Path(QRX_STRICT_PEER_PY).c_str(),
                                    std::vector<std::string>{"--outputs", std::to_string(outputs), "--lifetime", "120"});
}

TEST_F(MBasedTest, AfterEachMisbehaviourTheNextQueryGetsItsOwnAnswer) {
    auto peer = StrictPeer();
    ASSERT_TRUE(peer->Started());
    // The time-out of 300 ms is half the delay of "late 600", so that answer arrives after its
    // query has been abandoned.
    ASSERT_EQ(LoadMeter("TIMEOUT = 300\nEOL = \\n\nMEAS_VAL = U\nMEAS_CMD = READ?\nMEAS_FMT = %lf $1\n",
                        "STATIC " + peer->Resource()),
              0);
    InstrRecord* r = Instr("MB");
    ASSERT_EQ(MBasedInit(r), 0);
    struct Case {
        const char* misbehaviour;
        int32_t first;  // the status of the query that met it
    } cases[] = {
        {"mis late 600", VI_ERROR_TMO},      // the answer comes after the time-out
        {"mis twice", VI_SUCCESS_TERM_CHAR}, // two answers to one query
        {"mis long 400", MBASED_ERROR_ANSWER},  // longer than the 256-byte buffer
        {"mis late 600", VI_ERROR_TMO},      // again, after the others
    };
    double a = 1.0;
    for (const Case& c : cases) {
        // Each case gets its own value, 2, 3, 4 and 5, none equal to the 1.2345 used afterwards.
        // An old answer taken for the new one is thus recognised.
        a += 1.0;
        peer->Control("value " + std::to_string(a));
        peer->Control(c.misbehaviour);
        double v = -1.0;
        EXPECT_EQ(MBasedMeasure(r->session, 1, &v), c.first) << c.misbehaviour;
        if (c.first >= 0) EXPECT_DOUBLE_EQ(v, a) << c.misbehaviour;
        else EXPECT_FALSE(v == a) << c.misbehaviour << ": a failed query gives no value";
        // Asked right after the misbehaviour: a late or second answer must be dropped, not read as
        // the reply to this query.
        peer->Control("value 1.2345");
        double next = -1.0;
        EXPECT_EQ(MBasedMeasure(r->session, 1, &next), VI_SUCCESS_TERM_CHAR) << c.misbehaviour;
        EXPECT_DOUBLE_EQ(next, 1.2345) << c.misbehaviour;
    }
    char text[256];
    peer->Control("mis long 400");
    double v = 0;
    ASSERT_EQ(MBasedMeasure(r->session, 1, &v), MBASED_ERROR_ANSWER);
    MBasedErrorMessage(r->session, MBASED_ERROR_ANSWER, text);
    // Only the beginning is compared, since the received answer is quoted after it.
    EXPECT_EQ(std::string(text).rfind("PLACE1: Ответ прибора не соответствует формату", 0), 0u) << Utf8({text});
}

TEST_F(SupplyTest, APowerOffLeavesEveryOutputOfAStrictSupplyAtZero) {
    auto peer = StrictPeer(3);
    InstrRecord* hp = StrictSupply(*peer, "HP1, HP2, HP3");
    ASSERT_NE(hp, nullptr);
    EXPECT_EQ(PowerSetVolt(hp, 1, 24.0), 0);
    EXPECT_EQ(PowerSetVolt(hp, 2, 12.0), 0);
    EXPECT_EQ(PowerSetOutput(hp, 1, 1), 0);
    EXPECT_EQ(PowerSetOutput(hp, 2, 1), 0);
    // Here the fields are output number, on or off, and voltage. Output 3 has not been set yet.
    EXPECT_EQ(peer->Control("outputs"), "1:1:24.000 2:1:12.000 3:0:0.000");
    // A refused command is an error over a socket, and the queue is emptied:
    // the next command is judged on its own.
    EXPECT_EQ(PowerSetOutput(hp, 4, 1), static_cast<int32_t>(0xBFFF0067));
    EXPECT_EQ(PowerSetVolt(hp, 0, 5.0), static_cast<int32_t>(0xBFFF0067));
    EXPECT_EQ(PowerSetVolt(hp, 3, 5.0), 0);
    // A query it refuses times out; the next gets its own answer.
    viSetAttribute(hp->session, VI_ATTR_TMO_VALUE, 300);
    double u = -1;
    EXPECT_LT(PowerMeasVolt(hp, 4, &u), 0);
    // The reply must be the 24.0 of output 1, which shows that the refused query before it left
    // nothing behind.
    EXPECT_EQ(PowerMeasVolt(hp, 1, &u), 0);
    EXPECT_DOUBLE_EQ(u, 24.0);
    // The normal time-out is put back before the power-off is tried.
    viSetAttribute(hp->session, VI_ATTR_TMO_VALUE, 2000);

    Traces.clear();
    EXPECT_EQ(PowerOffAll(), 0);
    EXPECT_EQ(PowerOffFailures, 0);
    // All three show 0.000 although 24, 12 and 5 volts were set. The --supply peer differs: it
    // keeps showing the setting of an output that is off.
    EXPECT_EQ(peer->Control("outputs"), "1:0:0.000 2:0:0.000 3:0:0.000");
    EXPECT_TRUE(popups_.Shown().empty());
}

TEST_F(SupplyTest, APowerOffThatFailsNamesTheOutputAndWarnsTheOperator) {
    // The record names four outputs, the supply has three: the fourth is
    // refused, the others still go off.
    auto peer = StrictPeer(3);
    InstrRecord* hp = StrictSupply(*peer, "HP1, HP2, HP3, HP4");
    ASSERT_NE(hp, nullptr);
    EXPECT_EQ(PowerSetVolt(hp, 3, 24.0), 0);
    EXPECT_EQ(PowerSetOutput(hp, 3, 1), 0);
    Traces.clear();
    // The result is the number of outputs that could not be switched off, the same as in
    // PowerOffFailures. One failure does not stop the others.
    EXPECT_EQ(PowerOffAll(), 1);
    EXPECT_EQ(PowerOffFailures, 1);
    EXPECT_EQ(peer->Control("outputs"), "1:0:0.000 2:0:0.000 3:0:0.000");
    bool named = false;
    // The line names the supply and the output; only its beginning is compared, as the reason
    // follows it.
    for (const std::string& t : Traces) named |= t.rfind("Ошибка выключения источника питания HP, выход 4: ", 0) == 0;
    EXPECT_TRUE(named) << Utf8(Traces);
    ASSERT_EQ(popups_.Shown().size(), 1u);
    EXPECT_NE(popups_.Shown()[0].text.find("HP, выход 4"), std::string::npos) << Utf8({popups_.Shown()[0].text});
    EXPECT_NE(popups_.Shown()[0].text.find("ОК может оставаться под напряжением!"), std::string::npos);
}

TEST_F(MBasedTest, APeltisSupplyAnsweringAsAnotherSlaveIsNotOpened) {
    // libmodbus serves slave 17: nothing answers the PELTIS address 16.
    ModbusPeer other(0, 0, 17);
    ASSERT_FALSE(other.Pty().empty());
    CfgFile f("[INSTR1]\nTYPENAME = PELTIS\nMODEL = P\nDriver = PELTIS\nP1 = PS STATIC " + other.Pty() + "\nP1ID = a\n");
    ASSERT_EQ(Load(f.path()), 0);
    InstrRecord* r = Instr("PS");
    ASSERT_NE(r, nullptr);
    // Removes the lines from loading, so the log holds only what the opening writes.
    ClearStartLog();
    OpenAllInstruments();
    EXPECT_EQ(r->session, 0u) << "absent for the run";
    const std::vector<std::string> log = StartLog();
    // A failed opening takes two lines: the first names the instrument by its P1ID, the next
    // starts with the status in hexadecimal.
    auto at = std::find(log.begin(), log.end(), " * Ошибка при открытии a:");
    ASSERT_NE(at, log.end()) << Utf8(log);
    // Makes sure that second line exists before at[1] is read.
    ASSERT_NE(at + 1, log.end());
    EXPECT_EQ(at[1].rfind("(BFFF003E) ", 0), 0u) << Utf8(log);
    // Refused at once: no modbus exchange, so none of its retries.
    Traces.clear();
    EXPECT_EQ(PowerSetVolt(r, 1, 12.0), static_cast<int32_t>(0xBFFF00A6));
    EXPECT_EQ(PowerSetOutput(r, 1, 1), static_cast<int32_t>(0xBFFF00A6));
    // Refused calls are traced as well; what matters is that no "...repeat modbus I/O" follows.
    EXPECT_EQ(Traces, (std::vector<std::string>{"POWER PS[1] U=12.000\n", "POWER PS[1] ON\n"}));
    CloseAllInstruments();
}

}  // namespace
