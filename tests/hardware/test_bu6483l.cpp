// The control unit's driver against a BU6483L on a loopback port.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "hardware/bu6483l.h"
#include "instr_peer.h"
#include "instr_test_util.h"
#include "platform/sys/threads.h"
#include "platform/visa/visa.h"
#include "py_peer.h"

namespace {

// Compares whole commands, so "CHAN1" is not found in "CHAN1 1". It looks only at what the peer
// has received so far: after a plain write, which has no answer to wait for, wait on the peer's
// state first.
bool Got(LinePeer& peer, const std::string& command) {
    for (const std::string& c : peer.Received())
        if (c == command) return true;
    return false;
}

// What the button callback saw.
struct Pressed {
    // Polled by the test thread while the callback runs, hence atomic. It only grows, so a test
    // can wait for "more than before".
    std::atomic<int> calls{0};
    // The callback's answer to the driver. The default 1 keeps the button events on; an answer
    // whose low 16 bits are zero turns them off.
    std::atomic<int> result{1};
    std::mutex mu;
    uint8_t last[16] = {};
};

// Copies 16 states whatever the unit's own number of buttons, so the driver has to hand over a
// buffer of at least 16 bytes even for a unit with 4.
int RecordButtons(uint32_t, void* data, const uint8_t* buttons) {
    auto* p = static_cast<Pressed*>(data);
    {
        std::lock_guard<std::mutex> lock(p->mu);
        std::memcpy(p->last, buttons, 16);
    }
    // Counted after the copy: a test that sees the new count finds the matching states in last.
    // Counting first would let it read the states of the press before.
    p->calls++;
    return p->result.load();
}

// Gives each test its own peer and an open driver session on it. The peer is a member, so it
// outlives the close in TearDown.
class BuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The driver takes a mutable char pointer, so the resource name needs a string of its own
        // rather than a temporary.
        std::string rsrc = peer_.Resource();
        ASSERT_EQ(bu6483l_init(rsrc.data(), 1, 1, &vi_), VI_SUCCESS);
        ASSERT_NE(vi_, 0u);
    }
    void TearDown() override {
        // A zero vi_ means that the test has already closed the session itself; such tests must
        // clear vi_, or it would be closed twice.
        if (vi_) bu6483l_close(vi_);
        // This limit is global to the process. It is put back here because one test lowers it to
        // 0.3, and a failed assertion there would skip any reset at its end.
        BuLockTimeoutSeconds = 10.0;
    }
    std::vector<uint8_t> Lamps() {
        // The 0xEE filling is neither lamp state, so an entry the query leaves unwritten fails the
        // comparison.
        std::vector<uint8_t> s(8, 0xEE);
        EXPECT_EQ(bu6483l_chans_q(vi_, s.data()), VI_SUCCESS);
        return s;
    }

    Bu6483lPeer peer_;
    uint32_t vi_ = 0;
};

TEST_F(BuTest, InitIdentifiesTheUnitAndReadsItsCounts) {
    EXPECT_TRUE(Got(peer_, "*IDN?"));
    EXPECT_TRUE(Got(peer_, "NCHANS?"));
    EXPECT_TRUE(Got(peer_, "NBUTTONS?"));
    int32_t n = 0;
    EXPECT_EQ(bu6483l_get_nchans(vi_, &n), VI_SUCCESS);
    EXPECT_EQ(n, 8);
    EXPECT_EQ(bu6483l_get_nbuttons(vi_, &n), VI_SUCCESS);
    EXPECT_EQ(n, 4);
    char driver[256], instr[256];
    EXPECT_EQ(bu6483l_revision_query(vi_, driver, instr), VI_SUCCESS);
    EXPECT_STREQ(driver, "1.0.0");
    EXPECT_STREQ(instr, "2.05");
    int16_t result = -1;
    char text[256];
    EXPECT_EQ(bu6483l_self_test(vi_, &result, text), VI_SUCCESS);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(text, "Ошибок нет");
    EXPECT_EQ(bu6483l_reset(vi_), VI_SUCCESS);
    int32_t code = -1;
    EXPECT_EQ(bu6483l_error_query(vi_, &code, text), VI_SUCCESS);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(text, "");
}

TEST_F(BuTest, LampsFollowTheCommands) {
    EXPECT_EQ(bu6483l_set_chan(vi_, 3, 1), VI_SUCCESS);
    // A write returns before the peer has necessarily handled it, so the lamp is polled instead of
    // read once.
    EXPECT_TRUE(WaitFor([&] { return peer_.Chan(3) == 1; }, 2000));
    uint8_t s = 0;
    EXPECT_EQ(bu6483l_chan_q(vi_, 3, &s), VI_SUCCESS);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(bu6483l_chan_q(vi_, 2, &s), VI_SUCCESS);
    EXPECT_EQ(s, 0);
    // Channels count from 1 and the vector from 0: channel 3 is element 2.
    EXPECT_EQ(Lamps(), (std::vector<uint8_t>{0, 0, 1, 0, 0, 0, 0, 0}));

    EXPECT_EQ(bu6483l_set_all_chans(vi_, 1), VI_SUCCESS);
    EXPECT_EQ(Lamps(), std::vector<uint8_t>(8, 1));
    EXPECT_EQ(bu6483l_set_all_chans(vi_, 0), VI_SUCCESS);
    EXPECT_EQ(Lamps(), std::vector<uint8_t>(8, 0));
    EXPECT_TRUE(Got(peer_, "CHAN3 1"));
    EXPECT_TRUE(Got(peer_, "CHANS ALL,1"));
}

TEST_F(BuTest, ButtonStatesComeFromTheButtonQuery) {
    // Every lamp lit, one button held: the button states must not be lamps.
    EXPECT_EQ(bu6483l_set_all_chans(vi_, 1), VI_SUCCESS);
    // The peer counts buttons from 0 and the driver's single query from 1. Press(1) therefore
    // shows as states[1] and is read below as button 2, with "BUTTON2?" on the wire.
    peer_.Press(1);
    uint8_t states[4] = {9, 9, 9, 9};
    EXPECT_EQ(bu6483l_buttons_q(vi_, states), VI_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(states, states + 4), (std::vector<uint8_t>{0, 1, 0, 0}));
    EXPECT_TRUE(Got(peer_, "BUTTONS?"));
    uint8_t one = 9;
    EXPECT_EQ(bu6483l_button_q(vi_, 2, &one), VI_SUCCESS);
    EXPECT_EQ(one, 1);
    EXPECT_TRUE(Got(peer_, "BUTTON2?"));
}

TEST_F(BuTest, AButtonPressReachesTheCallback) {
    Pressed p;
    EXPECT_EQ(bu6483l_set_button_callback(vi_, RecordButtons, &p), VI_SUCCESS);
    EXPECT_EQ(bu6483l_enable_button_events(vi_, 1), VI_SUCCESS);
    // Enabling writes two settings to the unit, the event mask and the service request mask.
    // Pressing before both have arrived could go unreported.
    EXPECT_TRUE(WaitFor([&] { return peer_.EventMask() == 0xFFFF; }, 2000));
    EXPECT_EQ(peer_.Sre(), 32);

    peer_.Press(2);
    ASSERT_TRUE(WaitFor([&] { return p.calls >= 1; }, 3000));
    {
        std::lock_guard<std::mutex> lock(p.mu);
        // All 16 entries are checked, so those beyond the unit's four buttons must be zero too.
        for (int k = 0; k < 16; ++k) EXPECT_EQ(p.last[k], k == 2 ? 1 : 0) << k;
    }
    // The next press is a new request.
    peer_.Press(0);
    ASSERT_TRUE(WaitFor([&] { return p.calls >= 2; }, 3000));
    std::lock_guard<std::mutex> lock(p.mu);
    // Each report replaces the one before: button 0 is now set and button 2, reported by the first
    // press, is back to 0.
    EXPECT_EQ(p.last[0], 1);
    EXPECT_EQ(p.last[2], 0);
}

TEST_F(BuTest, ARequestWithoutEventsReportsEveryButtonReleased) {
    Pressed p;
    // Pressed starts with zeros, which is also the expected result. Filling it with 7 proves that
    // the callback really delivered zeros.
    std::memset(p.last, 7, sizeof p.last);
    bu6483l_set_button_callback(vi_, RecordButtons, &p);
    bu6483l_enable_button_events(vi_, 1);
    ASSERT_TRUE(WaitFor([&] { return peer_.Sre() == 32; }, 2000));
    peer_.RaiseEmptyRequest();
    ASSERT_TRUE(WaitFor([&] { return p.calls >= 1; }, 3000));
    std::lock_guard<std::mutex> lock(p.mu);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(p.last[k], 0) << k;
}

TEST_F(BuTest, ACallbackAnsweringZeroSwitchesTheEventsOff) {
    Pressed p;
    // As an int 0x10000 is not zero, but its low 16 bits are 0x0000, so the driver has to take it
    // as a zero answer.
    p.result = 0x10000;  // only the low 16 bits count
    bu6483l_set_button_callback(vi_, RecordButtons, &p);
    bu6483l_enable_button_events(vi_, 1);
    ASSERT_TRUE(WaitFor([&] { return peer_.Sre() == 32; }, 2000));
    peer_.Press(1);
    ASSERT_TRUE(WaitFor([&] { return p.calls == 1; }, 3000));
    // The callback is counted before it returns its answer, so switching off happens after the
    // wait above and has to be polled for.
    EXPECT_TRUE(WaitFor([&] { return peer_.Sre() == 0 && peer_.EventMask() == 0; }, 2000));
    EXPECT_TRUE(Got(peer_, "BUTTONS:EVENT 0"));
    peer_.Press(3);
    // That nothing happens can only be seen by waiting: a callback still enabled would have time
    // to run before the count is checked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(p.calls, 1);
}

TEST_F(BuTest, DisablingTheEventsTellsTheUnit) {
    Pressed p;
    bu6483l_set_button_callback(vi_, RecordButtons, &p);
    EXPECT_EQ(bu6483l_enable_button_events(vi_, 1), VI_SUCCESS);
    EXPECT_EQ(bu6483l_enable_button_events(vi_, 0), VI_SUCCESS);
    EXPECT_TRUE(WaitFor([&] { return peer_.Sre() == 0 && peer_.EventMask() == 0; }, 2000));
    peer_.Press(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(p.calls, 0);
    // No status query either: with the events off the driver does not even ask the unit about the
    // press.
    EXPECT_EQ(peer_.StatIdQueries(), 0);
}

TEST_F(BuTest, AQueryWhoseMutexIsHeldElsewhereIsRefused) {
    BuLockTimeoutSeconds = 0.3;
    // The driver's queries on a resource share a named mutex, the resource string followed by
    // "-MB". Creating the same name here reaches that very mutex.
    const std::string name = peer_.Resource() + "-MB";
    std::atomic<int> phase{0};
    // The holder has to be another thread. A mutex can be taken again by the thread that owns it,
    // so holding it in the test's own thread would not block the query.
    std::thread holder([&] {
        HANDLE m = CreateMutex(nullptr, FALSE, name.c_str());
        WaitForSingleObject(m, INFINITE);
        // Phase 1 says that the mutex is held, phase 2 asks for its release. The owning thread
        // must release it itself.
        phase = 1;
        while (phase != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ReleaseMutex(m);
        CloseHandle(m);
    });
    ASSERT_TRUE(WaitFor([&] { return phase == 1; }, 2000));
    // Clears the peer's record so that the search for "CHAN1?" below speaks of this query alone.
    peer_.ClearReceived();
    uint8_t s = 0;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(bu6483l_chan_q(vi_, 1, &s), VI_ERROR_TMO);
    double took = SecondsSince(t0);
    // The lower bound shows that the query waited for about its 0.3 seconds, with some slack for
    // the clock. The upper one shows that the lowered limit was used and not the usual 10.
    EXPECT_GE(took, 0.25);
    EXPECT_LT(took, 2.0);
    EXPECT_FALSE(Got(peer_, "CHAN1?"));  // refused, not sent
    // Plain writes take no lock.
    EXPECT_EQ(bu6483l_set_chan(vi_, 1, 1), VI_SUCCESS);
    phase = 2;
    holder.join();
    EXPECT_EQ(bu6483l_chan_q(vi_, 1, &s), VI_SUCCESS);
    // The lamp is on because of the write made while the mutex was held, which proves that the
    // write went through.
    EXPECT_EQ(s, 1);
}

TEST_F(BuTest, AQueryTheUnitLeavesUnansweredTimesOut) {
    // A short VISA time-out keeps the silent queries below from waiting for the default one.
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
    peer_.SetSilent(true);
    uint8_t s = 9;
    EXPECT_EQ(bu6483l_chan_q(vi_, 1, &s), VI_ERROR_TMO);
    // The two queries differ on failure: the single one leaves the caller's value alone, while the
    // one for all lamps returns zeros. Zeros after an error therefore do not mean lamps that are
    // off.
    EXPECT_EQ(s, 9);
    std::vector<uint8_t> states(8, 9);
    EXPECT_EQ(bu6483l_chans_q(vi_, states.data()), VI_ERROR_TMO);
    EXPECT_EQ(states, std::vector<uint8_t>(8, 0));  // cleared before the query
    peer_.SetSilent(false);
    EXPECT_EQ(bu6483l_chan_q(vi_, 1, &s), VI_SUCCESS);  // the mutex was given back
    EXPECT_EQ(s, 0);
}

TEST_F(BuTest, SessionsWithoutTheDriversRecordAreRefused) {
    ViSession rm = 0, plain = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, peer_.Resource().c_str(), VI_NULL, 2000, &plain), VI_SUCCESS);
    // Three kinds of foreign session: one opened with VISA directly and never passed to
    // bu6483l_init, zero, and a number that was not opened here.
    const uint32_t sessions[] = {plain, 0u, 0x7FFF1234u};
    for (uint32_t s : sessions) {
        int32_t n = 0;
        uint8_t b = 0;
        int16_t r = 0;
        char text[256];
        EXPECT_EQ(bu6483l_reset(s), VI_ERROR_INV_OBJECT) << s;
        EXPECT_EQ(bu6483l_self_test(s, &r, text), VI_ERROR_INV_OBJECT) << s;
        EXPECT_EQ(bu6483l_get_nchans(s, &n), VI_ERROR_INV_OBJECT) << s;
        EXPECT_EQ(bu6483l_set_chan(s, 1, 1), VI_ERROR_INV_OBJECT) << s;
        EXPECT_EQ(bu6483l_chan_q(s, 1, &b), VI_ERROR_INV_OBJECT) << s;
        EXPECT_EQ(bu6483l_chans_q(s, &b), VI_ERROR_INV_OBJECT) << s;
        EXPECT_EQ(bu6483l_buttons_q(s, &b), VI_ERROR_INV_OBJECT) << s;
        EXPECT_EQ(bu6483l_enable_button_events(s, 1), VI_ERROR_INV_OBJECT) << s;
        EXPECT_EQ(bu6483l_set_button_callback(s, RecordButtons, nullptr), VI_ERROR_INV_OBJECT) << s;
    }
    char drv[256], ins[256];
    // The revision query is the exception: without a record it still succeeds and gives a
    // placeholder for the firmware.
    EXPECT_EQ(bu6483l_revision_query(plain, drv, ins), VI_SUCCESS);
    EXPECT_STREQ(ins, "<not available>");
    // A session that carries no record is only closed.
    EXPECT_EQ(bu6483l_close(plain), VI_SUCCESS);
    ViUInt16 type = 0;
    // VISA itself no longer knows the session, so the driver's close ended it although it had no
    // record for it.
    EXPECT_EQ(viGetAttribute(plain, VI_ATTR_INTF_TYPE, &type), VI_ERROR_INV_OBJECT);
    viClose(rm);

    // A closed unit is refused everywhere.
    uint32_t vi = vi_;
    // The number is kept in a local copy, because vi_ is cleared for TearDown while the closed
    // number is still needed below.
    EXPECT_EQ(bu6483l_close(vi), VI_SUCCESS);
    vi_ = 0;
    EXPECT_EQ(bu6483l_reset(vi), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(bu6483l_set_all_chans(vi, 0), VI_ERROR_INV_OBJECT);
}

// Against the control unit of visa_peer.py: a query answered after its
// time-out neither kills the front buttons nor shifts the later answers.
TEST(BuLateAnswer, ButtonsStayAliveAndAnswersStayInStep) {
    PyPeer unit({"--unit", "--idn", "KORVANT,BU6483L,SN0007,2.05"});
    ASSERT_TRUE(unit.Started());
    std::string rsrc = unit.Resource();
    uint32_t vi = 0;
    ASSERT_EQ(bu6483l_init(rsrc.data(), 1, 1, &vi), VI_SUCCESS);
    Pressed p;
    ASSERT_EQ(bu6483l_set_button_callback(vi, RecordButtons, &p), VI_SUCCESS);
    ASSERT_EQ(bu6483l_enable_button_events(vi, 1), VI_SUCCESS);
    // Lamp 3 is on and lamp 1 stays off, so their answers differ and a shifted one shows up at
    // once.
    ASSERT_EQ(bu6483l_set_chan(vi, 3, 1), VI_SUCCESS);
    uint8_t s = 9;
    ASSERT_EQ(bu6483l_chan_q(vi, 3, &s), VI_SUCCESS);  // the unit has all the commands
    ASSERT_EQ(s, 1);

    for (int round = 0; round < 2; ++round) {
        // Lamp 3's answer comes after the query gave up ...
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
        // The delay of 700 is longer than the time-out of 300 set above, so the answer arrives
        // when nobody is waiting for it any more.
        unit.Control("late 700 CHAN3?");
        EXPECT_EQ(bu6483l_chan_q(vi, 3, &s), VI_ERROR_TMO);
        // ... and a button pressed meanwhile still reaches the callback.
        int before = p.calls;
        // Round 0 presses button 1 and round 1 button 2, so the second check cannot pass on the
        // states left by the first round.
        unit.Control("press " + std::to_string(round + 1));
        ASSERT_TRUE(WaitFor([&] { return p.calls > before; }, 15000)) << round;
        {
            std::lock_guard<std::mutex> lock(p.mu);
            EXPECT_EQ(p.last[round + 1], 1) << round;
        }
        // Lamp 1 is off: its own answer, not lamp 3's late one.
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 3000), VI_SUCCESS);
        s = 9;
        EXPECT_EQ(bu6483l_chan_q(vi, 1, &s), VI_SUCCESS);
        EXPECT_EQ(s, 0) << round;
        // Asking for lamp 3 again checks the step after the recovery as well: a leftover answer
        // would give lamp 1's 0 here.
        EXPECT_EQ(bu6483l_chan_q(vi, 3, &s), VI_SUCCESS);
        EXPECT_EQ(s, 1) << round;
    }
    bu6483l_close(vi);
}

TEST(BuInit, AnotherInstrumentFailsAndLeavesNoSession) {
    Bu6483lPeer other("KORVANT,LOBRA5,SN1,1.0");
    std::string rsrc = other.Resource();
    // A value that is not zero going in shows that a failed init writes 0 to the handle itself.
    uint32_t vi = 0xFFFF;
    EXPECT_EQ(bu6483l_init(rsrc.data(), 1, 1, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(vi, 0u);
    // The identification is checked before the counts are read, so a foreign instrument gets no
    // "NCHANS?".
    EXPECT_FALSE(Got(other, "NCHANS?"));

    std::string missing = "TCPIP0::127.0.0.1::1::SOCKET";
    vi = 0xFFFF;
    // Only the sign is checked: the connection has to fail, with whichever VISA error.
    EXPECT_LT(bu6483l_init(missing.data(), 1, 1, &vi), 0);
    EXPECT_EQ(vi, 0u);
}

TEST(BuInit, AShortIdentificationLeavesTheFirmwareUnknown) {
    // Three fields instead of four: the firmware version would be the fourth, as 2.05 is in the
    // other identifications.
    Bu6483lPeer short_("KORVANT,BU6483L,SN1");
    std::string rsrc = short_.Resource();
    uint32_t vi = 0;
    ASSERT_EQ(bu6483l_init(rsrc.data(), 1, 1, &vi), VI_SUCCESS);
    char drv[256], ins[256];
    EXPECT_EQ(bu6483l_revision_query(vi, drv, ins), VI_SUCCESS);
    EXPECT_STREQ(ins, "<not available>");
    bu6483l_close(vi);
}

TEST(BuErrorMessage, DriverTextsThenVisasThenUnknown) {
    struct Case {
        int32_t status;
        const char* text;
    } cases[] = {
        {static_cast<int32_t>(0xBFFC0001), "Ошибка параметра 1"},
        {static_cast<int32_t>(0xBFFC0004), "Ошибка параметра 4"},
        {static_cast<int32_t>(0xBFFC0011), "Wrong instrument model"},
        {static_cast<int32_t>(0xBFFC0801), "Ошибка самоконтроля"},
        {static_cast<int32_t>(0xBFFC0802), "Аппаратура инструмента неисправна"},
        {static_cast<int32_t>(0xBFFC0803), "Инструмент занят (идет процесс ввода/вывода)"},
        {static_cast<int32_t>(0xBFFC0813), "Недопустимый номер канала"},
    };
    char text[256];
    for (const Case& c : cases) {
        EXPECT_EQ(bu6483l_error_message(0, c.status, text), VI_SUCCESS);
        EXPECT_STREQ(text, c.text);
    }
    char visa[256];
    // The expected text is asked from VISA rather than written out, so the test checks only that
    // the driver passes on a code it has no text for.
    viStatusDesc(0, VI_ERROR_TMO, visa);
    EXPECT_EQ(bu6483l_error_message(0, VI_ERROR_TMO, text), VI_SUCCESS);
    EXPECT_STREQ(text, visa);
    // An unknown code is a warning, not an error, and the text is still written, with the code in
    // hexadecimal.
    EXPECT_EQ(bu6483l_error_message(0, static_cast<int32_t>(0xBFFC0999), text), VI_WARN_UNKNOWN_STATUS);
    EXPECT_STREQ(text, "Неизвестный код статуса 0xBFFC0999");
}

// Whether a named mutex's file is in /dev/shm: its name made safe as the
// platform makes it, then the name's hash.
bool MutexFileExists(const std::string& name) {
    std::string safe;
    for (char c : name) {
        // Only the first 80 characters of the name count, and each one outside letters, digits,
        // '.', '-' and '_' becomes '_': "A::1-MB" turns into "A__1-MB".
        if (safe.size() >= 80) break;
        safe += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ? c : '_';
    }
    const std::string prefix = "qrx6483-" + safe + "-";
    std::error_code ec;
    // With the error code passed in, a missing directory gives an empty loop and the answer false
    // instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const std::string f = e.path().filename().string();
        // The length is checked as well, 22 characters after the prefix, so that a longer name
        // beginning with the same text does not count.
        if (f.rfind(prefix, 0) == 0 && f.size() == prefix.size() + 16 + 6) return true;
    }
    return false;
}

// The resource's mutex goes with the last session on it: a station that
// opens and closes its units all day leaves no files behind.
TEST_F(BuTest, ClosingTheSessionRemovesTheResourcesMutex) {
    if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    const std::string name = peer_.Resource() + "-MB";
    EXPECT_TRUE(MutexFileExists(name));
    uint32_t second = 0;
    std::string rsrc = peer_.Resource();
    // A second session on the same resource shares the mutex, so its close must not take the file
    // away from the first.
    ASSERT_EQ(bu6483l_init(rsrc.data(), 1, 1, &second), VI_SUCCESS);
    EXPECT_EQ(bu6483l_close(second), VI_SUCCESS);
    EXPECT_TRUE(MutexFileExists(name)) << "the first session still has it";
    EXPECT_EQ(bu6483l_close(vi_), VI_SUCCESS);
    vi_ = 0;
    EXPECT_FALSE(MutexFileExists(name));
}

TEST(BuMutex, CreateReportsWhetherTheNameExisted) {
    // A name of this process's own: another suite on the machine may run this test too.
    const std::string own = "QRX-test-bu-mutex-" + std::to_string(GetCurrentProcessId()) + "-MB";
    const char* name = own.c_str();
    HANDLE a = nullptr, b = nullptr;
    EXPECT_EQ(CreateNamedMutex(name, &a), 1);
    // The answer 1 means that this call created the name and 0 that it was already there. Both
    // give a usable handle to the same mutex.
    EXPECT_EQ(CreateNamedMutex(name, &b), 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(WaitMutexSeconds(a, 0.1), 0);
    // The wait is made in another thread because the owner's own second wait would succeed at
    // once. The two handles name one mutex, so this one has to time out.
    std::thread other([&] { EXPECT_EQ(WaitMutexSeconds(b, 0.1), VI_ERROR_TMO); });
    other.join();
    // Released by the thread that took it, before the handles are closed.
    ReleaseMutex(a);
    CloseHandle(a);
    CloseHandle(b);
    SysRemoveNamedObjects(name);
}

}  // namespace
