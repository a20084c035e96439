// SOCKET sessions against a SCPI peer on loopback: identification, reads
// ended by the termination character or a block, time-outs, formatted I/O,
// the status byte, service requests, locks and sharing between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/visa/visa.h"
#include "scpi_peer.h"
#include "visa_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// The result is cut to whole milliseconds, so 199.9 counts as 199. The lower bounds in the tests
// lie somewhat under the time-outs they check.
long MsSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Each test has its own peer, manager and session. The session is not closed by itself: closing
// the manager in TearDown takes it along, while the peer, being a member, still exists.
class SocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        ASSERT_EQ(viOpen(rm, peer.Resource().c_str(), VI_NULL, 2000, &vi), VI_SUCCESS);
    }
    void TearDown() override { viClose(rm); }

    // Many tests end with this as a probe. If an earlier exchange had left bytes behind, they
    // would come back in place of the identification. The check is an EXPECT because a fatal one
    // cannot be used in a function that returns a value.
    std::string Idn() {
        char buf[256] = {};
        EXPECT_EQ(viQueryf(vi, "*IDN?\n", "%t", buf), VI_SUCCESS);
        return buf;
    }

    ScpiPeer peer;
    ViSession rm = 0, vi = 0;
};

TEST_F(SocketTest, IdentifiesWithQueryf) {
    char idn[256] = {};
    ASSERT_EQ(viQueryf(vi, "*IDN?\n", "%t", idn), VI_SUCCESS);
    // "%t" keeps the final LF in the text, so it belongs to the expected value.
    EXPECT_EQ(std::string(idn), ScpiPeer::kIdn + "\n");

    char limited[128];
    // The filling makes a missing terminator visible, as the text would then run on into the x's.
    // A width of 127 leaves the last of the 128 bytes for the terminator.
    std::memset(limited, 'x', sizeof limited);
    ASSERT_EQ(viQueryf(vi, "*IDN?\n", "%127t", limited), VI_SUCCESS);
    EXPECT_EQ(std::string(limited), ScpiPeer::kIdn + "\n");

    // A cut answer leaves nothing behind for the next one.
    char cut[8];
    std::memset(cut, 'x', sizeof cut);
    ASSERT_EQ(viQueryf(vi, "*IDN?\n", "%5t", cut), VI_SUCCESS);
    // Five characters plus the terminator are stored, which fits the eight bytes.
    EXPECT_EQ(std::string(cut), "KORVA");
    EXPECT_EQ(Idn(), ScpiPeer::kIdn + "\n");
}

TEST_F(SocketTest, AttributesKeepTheirTypes) {
    // The 16-bit attributes write two bytes and no more.
    unsigned char two[4];
    // The pattern in the last two bytes would change if the attribute were stored as 32 bits.
    std::memset(two, 0xAA, sizeof two);
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_INTF_TYPE, two), VI_SUCCESS);
    ViUInt16 type;
    std::memcpy(&type, two, 2);
    EXPECT_EQ(type, VI_INTF_TCPIP);
    EXPECT_EQ(two[2], 0xAA);
    EXPECT_EQ(two[3], 0xAA);
    ViUInt16 num = 99;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_INTF_NUM, &num), VI_SUCCESS);
    EXPECT_EQ(num, 0);

    char text[256];
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_CLASS, text), VI_SUCCESS);
    EXPECT_STREQ(text, "SOCKET");
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_NAME, text), VI_SUCCESS);
    EXPECT_EQ(std::string(text), peer.Resource());

    // User data holds a whole 64-bit pointer.
    int record = 0;
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_USER_DATA, reinterpret_cast<ViAttrState>(&record)), VI_SUCCESS);
    ViAddr back = nullptr;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_USER_DATA, &back), VI_SUCCESS);
    EXPECT_EQ(back, &record);

    ViUInt32 tmo = 0;
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 1234), VI_SUCCESS);
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, &tmo), VI_SUCCESS);
    EXPECT_EQ(tmo, 1234u);
    ViBoolean on = 0;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_TERMCHAR_EN, &on), VI_SUCCESS);
    // Nothing has set this attribute yet, so the termination character is enabled from the start
    // on a socket session. The tests that expect VI_SUCCESS_TERM_CHAR rely on it.
    EXPECT_EQ(on, VI_TRUE);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_NODELAY, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_NODELAY, &on), VI_SUCCESS);
    EXPECT_EQ(on, VI_TRUE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_DEST_INCREMENT, 1), VI_SUCCESS);

    // Three refusals have three statuses: an attribute that is read-only, a value the attribute
    // cannot take (2 for a boolean), and below, an attribute this kind of session does not have.
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_INTF_TYPE, VI_INTF_GPIB), VI_ERROR_ATTR_READONLY);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, 2), VI_ERROR_NSUP_ATTR_STATE);
    // The calls are expected to be refused, so one 16-bit variable serves them all, even for the
    // baud rate, which is a 32-bit attribute.
    ViInt16 slot = 0;
    for (ViAttr a : {VI_ATTR_SLOT, VI_ATTR_MAINFRAME_LA, VI_ATTR_MANF_ID, VI_ATTR_MODEL_CODE,
                     VI_ATTR_ASRL_BAUD, VI_ATTR_ASRL_PARITY})
        EXPECT_EQ(viGetAttribute(vi, a, &slot), VI_ERROR_NSUP_ATTR) << std::hex << a;
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 9600), VI_ERROR_NSUP_ATTR);
}

TEST_F(SocketTest, ReadEndsAtTermCharCountOrTimeOut) {
    const std::string answer = ScpiPeer::kIdn + "\n";
    ViUInt32 n = 0;
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_SUCCESS);
    EXPECT_EQ(n, 6u);
    unsigned char buf[256];
    // A full buffer ends the read but drops nothing: the next read goes on at the sixth byte.
    ASSERT_EQ(viRead(vi, buf, 5, &n), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "KORVA");
    ASSERT_EQ(viRead(vi, buf, sizeof buf, &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), answer.substr(5));

    // Another termination character: the answer runs on to the time-out.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, ','), VI_SUCCESS);
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &n), VI_SUCCESS);
    // The comma ends the read and is part of the result, eight bytes in all. The remainder stays
    // queued for the read that follows.
    ASSERT_EQ(viRead(vi, buf, sizeof buf, &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "KORVANT,");
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_FALSE), VI_SUCCESS);
    auto t0 = Clock::now();
    EXPECT_EQ(viRead(vi, buf, sizeof buf, &n), VI_ERROR_TMO);
    // Data was already waiting, yet the read may not return early, since nothing in it marks the
    // end. The bytes come back together with the time-out status.
    EXPECT_GE(MsSince(t0), 180);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), answer.substr(8));
}

TEST_F(SocketTest, BlockAnswersIgnoreTheTermCharInTheirData) {
    // '#' opens the block, 2 says that two length digits follow, and those digits, 10, give the
    // number of data bytes.
    const std::string block = "#210" + ScpiPeer::kBlockData;
    unsigned char buf[256];
    ViUInt32 n = 0;

    // Enabled: the whole answer through its final LF.
    ASSERT_EQ(viPrintf(vi, "BLOCK?\n"), VI_SUCCESS);
    ASSERT_EQ(viRead(vi, buf, sizeof buf, &n), VI_SUCCESS_TERM_CHAR);
    // That makes 15 bytes: four of header, ten of data and the LF.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), block + "\n");

    // Disabled: the read ends with the block, and its LF does not linger.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_FALSE), VI_SUCCESS);
    ASSERT_EQ(viPrintf(vi, "BLOCK?\n"), VI_SUCCESS);
    ASSERT_EQ(viRead(vi, buf, sizeof buf, &n), VI_SUCCESS);
    // These are the same bytes without the LF, 14 in all. The end of the block ends the read,
    // without waiting for the time-out.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), block);

    // The way a memory dump is read: header, length, data.
    ASSERT_EQ(viPrintf(vi, "BLOCK?\n"), VI_SUCCESS);
    ASSERT_EQ(viRead(vi, buf, 2, &n), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "#2");
    ASSERT_EQ(viRead(vi, buf, 2, &n), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "10");
    // The position inside the block has to be kept from one read to the next. This read fills its
    // count and also reaches the end of the block; the end of the block decides, so the status is
    // VI_SUCCESS and not VI_SUCCESS_MAX_CNT.
    ASSERT_EQ(viRead(vi, buf, 10, &n), VI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), ScpiPeer::kBlockData);

    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    // An LF left over from the block just read in pieces would end this answer before it began.
    EXPECT_EQ(Idn(), ScpiPeer::kIdn + "\n");
    char text[64] = {};
    ASSERT_EQ(viQueryf(vi, "BLOCK?\n", "%t", text), VI_SUCCESS);
    // Comparing by length checks all 15 bytes whatever their values, where a string comparison
    // would stop at a zero byte.
    EXPECT_EQ(std::memcmp(text, (block + "\n").data(), block.size() + 1), 0);
}

TEST_F(SocketTest, QueryTimesOut) {
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
    char buf[64] = {};
    auto t0 = Clock::now();
    EXPECT_EQ(static_cast<uint32_t>(viQueryf(vi, "SLOW?\n", "%t", buf)), 0xBFFF0015u);
    long ms = MsSince(t0);
    // The status shows that the answer (800 ms late) was not waited for.
    EXPECT_GE(ms, 280);
    EXPECT_LT(ms, 2000);

    // The late answer is stale once the device is cleared.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // About 300 ms of time-out and 700 ms of sleep have passed since the question, so the answer
    // that was 800 ms late has arrived. Clearing any earlier would not show that an answer already
    // received is thrown away.
    ASSERT_EQ(viClear(vi), VI_SUCCESS);
    EXPECT_EQ(Idn(), ScpiPeer::kIdn + "\n");
}

TEST_F(SocketTest, FormattedReads) {
    // The values start at 9, which is not in the answer, so each conversion has to store its own
    // result, also the last one, which is 0.
    int a = 9, b = 9, c = 9, d = 9;
    ASSERT_EQ(viQueryf(vi, "LIST?\n", "%i;%i;%i;%i", &a, &b, &c, &d), VI_SUCCESS);
    EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({1, 32, -3, 0}));

    double x = 0, y = 0;
    ASSERT_EQ(viQueryf(vi, "MEAS?\n", "%lf,%lf", &x, &y), VI_SUCCESS);
    EXPECT_DOUBLE_EQ(x, 12.5);
    EXPECT_DOUBLE_EQ(y, -3.5);

    ASSERT_EQ(viPrintf(vi, "ECHO? 42\n"), VI_SUCCESS);
    int n = 0;
    // A viPrintf followed by a viScanf does in two steps what viQueryf does in one.
    ASSERT_EQ(viScanf(vi, "%d", &n), VI_SUCCESS);
    EXPECT_EQ(n, 42);

    unsigned u = 0, h = 0;
    float f = 0;
    double e = 0, g = 0;
    // Both formats draw on one argument list: the write format takes its arguments first, here the
    // string, and the read format takes the pointers after it. "ff" read as hexadecimal gives 255.
    ASSERT_EQ(viQueryf(vi, "ECHO? %s\n", "%u %x %f %le %lg", "7 ff 2.5 -1.5e3 4E-2", &u, &h, &f, &e, &g),
              VI_SUCCESS);
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(h, 255u);
    EXPECT_FLOAT_EQ(f, 2.5f);
    EXPECT_DOUBLE_EQ(e, -1500.0);
    EXPECT_DOUBLE_EQ(g, 0.04);

    char word[32] = {}, set[32] = {};
    ASSERT_EQ(viQueryf(vi, "ECHO? hello world\n", "%s", word), VI_SUCCESS);
    // "%s" stops at the blank. The unread "world" must be gone by the next query, or that would
    // start with it.
    EXPECT_STREQ(word, "hello");
    // "%[^,]" takes everything up to the comma, blank included. "%*d" reads the 5 and stores it
    // nowhere, so n receives the 6.
    ASSERT_EQ(viQueryf(vi, "ECHO? a b,5,6\n", "%[^,],%*d,%d", set, &n), VI_SUCCESS);
    EXPECT_STREQ(set, "a b");
    EXPECT_EQ(n, 6);

    // Answers that do not fit, and formats that are wrong, keep the
    // exchange in step.
    EXPECT_EQ(viQueryf(vi, "ECHO? abc\n", "%d", &n), VI_ERROR_INV_RESP);
    // The literal V of the format meets an X, so the scan fails before its conversion is reached.
    EXPECT_EQ(viQueryf(vi, "ECHO? X=3\n", "V=%d", &n), VI_ERROR_INV_RESP);
    EXPECT_EQ(Idn(), ScpiPeer::kIdn + "\n");
    ASSERT_EQ(viPrintf(vi, "*IDN?\n"), VI_SUCCESS);
    // A wrong format is refused before anything is read, so the answer is still there for the next
    // viScanf. An answer that does not fit its format, as above, is used up instead.
    EXPECT_EQ(viScanf(vi, "%q", &n), VI_ERROR_INV_FMT);
    char idn[64] = {};
    ASSERT_EQ(viScanf(vi, "%t", idn), VI_SUCCESS);
    EXPECT_EQ(std::string(idn), ScpiPeer::kIdn + "\n");
}

TEST_F(SocketTest, FormattedWrites) {
    char buf[256] = {};
    // "%*d" in a write format takes two arguments, the width 5 and the value 12, and gives "
    // 12". The buffer comes last because the read format's arguments follow all those of the write
    // format.
    ASSERT_EQ(viQueryf(vi, "ECHO? %s|%d|%i|%u|%x|%X|%o|%.3f|%lf|%e|%g|%5.1f|%-4d|%c|%%|%*d|%ld\n", "%t",
                       "abc", -5, 7, 42u, 255u, 255u, 15u, 3.14159, 2.5, 1000.0, 0.0001, 2.5, 9, 'Z', 5, 12,
                       -70000L, buf),
              VI_SUCCESS);
    EXPECT_STREQ(buf, "abc|-5|7|42|ff|FF|17|3.142|2.500000|1.000000e+03|0.0001|  2.5|9   |Z|%|   12|-70000\n");

    ASSERT_EQ(viPrintf(vi, "VOLT %g;CURR %.3f\n", 2500.0, 0.5), VI_SUCCESS);
    EXPECT_EQ(viPrintf(vi, "BAD %q\n", 1), VI_ERROR_INV_FMT);
    // The fault lies in the read format only, yet the question must not be sent either, or its
    // answer would be left waiting.
    EXPECT_EQ(viQueryf(vi, "BAD2 %d\n", "%Q", 1, buf), VI_ERROR_INV_FMT);
    EXPECT_EQ(Idn(), ScpiPeer::kIdn + "\n");
    std::vector<std::string> got = peer.Received();
    // The three messages are the ECHO? query, the VOLT line and the identification. Neither BAD
    // nor BAD2 reached the peer, and the line with two commands arrived as one message.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], "VOLT 2500;CURR 0.500");
    EXPECT_EQ(got[2], "*IDN?");
}

TEST_F(SocketTest, StatusByteLeavesPendingAnswersInPlace) {
    // With all 16 bits set beforehand, the comparison with 0 shows that the upper byte is written
    // as well.
    ViUInt16 stb = 0xFFFF;
    ASSERT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0);

    // The answer asked for before the status byte is still there after it,
    // and marks a message as available.
    ASSERT_EQ(viPrintf(vi, "ECHO? 7\n"), VI_SUCCESS);
    ASSERT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    // Bit 4 (0x10) says that a message is available: the answer 7, not yet read.
    EXPECT_EQ(stb, 0x10);
    int n = 0;
    ASSERT_EQ(viScanf(vi, "%d", &n), VI_SUCCESS);
    EXPECT_EQ(n, 7);

    ASSERT_EQ(viPrintf(vi, "PRESS\n"), VI_SUCCESS);
    ASSERT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    // 0x60 is 0x40 plus 0x20, the request for service and the event summary. The message bit is
    // clear because nothing is waiting to be read.
    EXPECT_EQ(stb, 0x60);
    ASSERT_EQ(viPrintf(vi, "*CLS\n"), VI_SUCCESS);
    ASSERT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0);

    // A status byte that comes too late is not taken for the next answer.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    ASSERT_EQ(viPrintf(vi, "STBLAG\n"), VI_SUCCESS);
    // The time-out is raised again afterwards so that the identification has time. If the late
    // status byte were kept, it would be read as the start of that answer.
    EXPECT_EQ(viReadSTB(vi, &stb), VI_ERROR_TMO);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
    EXPECT_EQ(Idn(), ScpiPeer::kIdn + "\n");
}

// The handler fills this while the test reads it, hence the atomics and the mutex around the
// vector. A stb of -1 means that no status byte has been read.
struct SrqLog {
    std::atomic<int> calls{0};
    std::atomic<int> stb{-1};
    std::atomic<ViSession> session{0};
    std::atomic<ViEventType> type{0};
    std::mutex mu;
    std::vector<Clock::time_point> when;
};

// The user pointer is the SrqLog given to viInstallHandler. The handler reads the status byte on
// the session that raised the event, so the layer must allow calls on that session from inside a
// handler.
ViStatus _VI_FUNCH OnSrq(ViSession vi, ViEventType type, ViEvent, ViAddr user) {
    auto* log = static_cast<SrqLog*>(user);
    ViUInt16 stb = 0;
    if (viReadSTB(vi, &stb) == VI_SUCCESS) log->stb = stb;
    log->session = vi;
    log->type = type;
    {
        std::lock_guard<std::mutex> lock(log->mu);
        log->when.push_back(Clock::now());
    }
    // The counter goes up last. Once the test sees the new count, the status byte, session, type
    // and time of that call are already stored.
    ++log->calls;
    return VI_SUCCESS;
}

// The repeat interval of about one second governs the waits in this test: shorter ones show that
// no extra call comes, longer ones that a repeat does or does not come.
TEST_F(SocketTest, ServiceRequestCallsTheHandlerOncePerRequest) {
    SrqLog log;
    // The order is fixed: a handler has to be installed before the event can be enabled for it.
    // Queued delivery is refused even with a handler present.
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_ERROR_HNDLR_NINSTALLED);
    ASSERT_EQ(viInstallHandler(vi, VI_EVENT_SERVICE_REQ, OnSrq, &log), VI_SUCCESS);
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_ERROR_INV_MECH);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_SUCCESS);

    ASSERT_EQ(viPrintf(vi, "PRESS\n"), VI_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return log.calls == 1; }, 2000));
    EXPECT_EQ(log.stb, 0x60);
    EXPECT_EQ(log.session, vi);
    EXPECT_EQ(log.type, VI_EVENT_SERVICE_REQ);
    // The request stands until it is cleared: it is one request.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The wait of 300 ms is well inside the second after which a standing request is signalled
    // again.
    EXPECT_EQ(log.calls, 1);

    // Polling never takes the answers of the session's own exchanges, also
    // when it comes between a question and the reading of its answer.
    for (int i = 0; i < 4; ++i) {
        // Four rounds with 70 ms each leave an answer unread while the polling goes on, so an
        // answer taken by a poll would be missing from the scan.
        ASSERT_EQ(viPrintf(vi, "*IDN?\n"), VI_SUCCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
        char idn[64] = {};
        ASSERT_EQ(viScanf(vi, "%t", idn), VI_SUCCESS);
        EXPECT_EQ(std::string(idn), ScpiPeer::kIdn + "\n");
    }

    // A request left standing is signalled again, a second later.
    ASSERT_TRUE(WaitFor([&] { return log.calls == 2; }, 2000));
    {
        // The handler appends to this vector, so the times are read under the same mutex.
        std::lock_guard<std::mutex> lock(log.mu);
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(log.when[1] - log.when[0]).count(), 900);
    }

    // A new request after a clear is signalled at once.
    ASSERT_EQ(viPrintf(vi, "*CLS\n"), VI_SUCCESS);
    // The pause lets the polling see the cleared status. Without it, the next PRESS could look
    // like the old request still standing, and the call would come only with the repeat.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto pressed = Clock::now();
    ASSERT_EQ(viPrintf(vi, "PRESS\n"), VI_SUCCESS);
    ASSERT_TRUE(WaitFor([&] { return log.calls == 3; }, 2000));
    // Before the repeat of the last request would be due (about 850 ms on).
    EXPECT_LT(MsSince(pressed), 800);

    ASSERT_EQ(viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_HNDLR), VI_SUCCESS);
    ASSERT_EQ(viPrintf(vi, "*CLS\n"), VI_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_EQ(viPrintf(vi, "PRESS\n"), VI_SUCCESS);
    // This wait is longer than the repeat interval, so it rules out both a call for the new
    // request and a late repeat of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(log.calls, 3);
    // Function and user pointer together identify the handler, so a second removal finds nothing.
    // The log is a local variable, and the handler must be gone before the test returns.
    EXPECT_EQ(viUninstallHandler(vi, VI_EVENT_SERVICE_REQ, OnSrq, &log), VI_SUCCESS);
    EXPECT_EQ(viUninstallHandler(vi, VI_EVENT_SERVICE_REQ, OnSrq, &log), VI_ERROR_INV_HNDLR_REF);
}

// Two sessions on one resource compete for its lock. The lock belongs to a session, may be taken
// again by its holder, and needs one unlock for each time it was taken.
TEST_F(SocketTest, LocksBetweenSessionsTimeOut) {
    ViSession other = 0;
    ASSERT_EQ(viOpen(rm, peer.Resource().c_str(), VI_NULL, 2000, &other), VI_SUCCESS);
    ASSERT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 2000, VI_NULL, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 2000, VI_NULL, VI_NULL), VI_SUCCESS_NESTED_EXCLUSIVE);
    // The holder of an exclusive lock cannot add a shared one, and the refusal leaves its two
    // nested locks as they were.
    EXPECT_EQ(viLock(vi, VI_SHARED_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_INV_LOCK_TYPE);

    auto t0 = Clock::now();
    EXPECT_EQ(viLock(other, VI_EXCLUSIVE_LOCK, 200, VI_NULL, VI_NULL), VI_ERROR_TMO);
    EXPECT_GE(MsSince(t0), 190);
    // Without the lock, the other session cannot send, and below it cannot release a lock that it
    // does not hold.
    EXPECT_EQ(viPrintf(other, "*IDN?\n"), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(viUnlock(other), VI_ERROR_SESN_NLOCKED);
    EXPECT_EQ(Idn(), ScpiPeer::kIdn + "\n");  // the holder goes on

    // This undoes the second of the two locks. The status says that the session still holds the
    // first, which the thread below releases.
    EXPECT_EQ(viUnlock(vi), VI_SUCCESS_NESTED_EXCLUSIVE);
    // A waiter gets the lock as soon as the holder lets it go.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // The unlock comes from another thread than the lock did, which works because the session
        // and not the thread owns it.
        viUnlock(vi);
    });
    t0 = Clock::now();
    // The check is not fatal, so the join below is reached in any case. The lock comes after about
    // 150 ms; the bound of 1500 lies far below the 3000 allowed and so tells a release from a wait
    // that ran out.
    EXPECT_EQ(viLock(other, VI_EXCLUSIVE_LOCK, 3000, VI_NULL, VI_NULL), VI_SUCCESS);
    release.join();
    EXPECT_LT(MsSince(t0), 1500);
    EXPECT_EQ(viUnlock(vi), VI_ERROR_SESN_NLOCKED);

    // Closing the holder releases the lock.
    ASSERT_EQ(viClose(other), VI_SUCCESS);
    // A time-out of 0 leaves no waiting, so the lock must already be free when viClose returns.
    EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);

    // An exclusive open waits for the lock as long as its open time-out.
    ViSession third = 0;
    t0 = Clock::now();
    // The first session holds the lock just taken, so the open runs out of time and gives back no
    // handle.
    EXPECT_EQ(viOpen(rm, peer.Resource().c_str(), VI_EXCLUSIVE_LOCK, 200, &third), VI_ERROR_TMO);
    EXPECT_GE(MsSince(t0), 190);
    EXPECT_EQ(third, 0u);
}

// The session is valid but has no registers behind it, so the operation is refused and not the
// handle. The last call, with an unknown handle, shows that the handle is checked first.
TEST_F(SocketTest, RegisterAccessIsNotSupported) {
    ViUInt16 v16 = 0;
    ViUInt32 v32 = 0, block[15] = {};
    EXPECT_EQ(static_cast<uint32_t>(viIn16(vi, VI_A16_SPACE, 4, &v16)), 0xBFFF0067u);
    EXPECT_EQ(viOut16(vi, VI_A16_SPACE, 4, 1), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viIn32(vi, VI_A24_SPACE, 0, &v32), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viOut32(vi, VI_A24_SPACE, 0, 1), VI_ERROR_NSUP_OPER);
    // The count of 15 matches the length of the array passed along.
    EXPECT_EQ(viMoveOut32(vi, VI_A24_SPACE, 0, 15, block), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viIn16(0x5A5A5A5A, VI_A16_SPACE, 4, &v16), VI_ERROR_INV_OBJECT);
}

// Four bad handles are tried with each call: a session closed by itself, one closed along with its
// manager, the closed manager, and a number that was not obtained from any open.
TEST_F(SocketTest, ClosedAndUnknownSessionsAreRefused) {
    ViSession closed = 0, rm2 = 0, orphan = 0, rm2closed = 0;
    ASSERT_EQ(viOpen(rm, peer.Resource().c_str(), VI_NULL, 2000, &closed), VI_SUCCESS);
    ASSERT_EQ(viClose(closed), VI_SUCCESS);
    // Closing a manager closes what was opened through it, and no more.
    ASSERT_EQ(viOpenDefaultRM(&rm2), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm2, peer.Resource().c_str(), VI_NULL, 2000, &orphan), VI_SUCCESS);
    ASSERT_EQ(viClose(rm2), VI_SUCCESS);
    rm2closed = rm2;
    // The fixture's session was opened through the other manager and must go on working.
    EXPECT_EQ(Idn(), ScpiPeer::kIdn + "\n");

    char buf[256];
    ViUInt32 n = 0;
    ViUInt16 stb = 0;
    // Wrapping each call in a function of the session gives them one shape, so 17 calls times four
    // handles makes 68 checks. The handle must be judged before anything else: viUnlock, for one,
    // has to report an invalid object and not a missing lock.
    const std::vector<std::pair<const char*, std::function<ViStatus(ViSession)>>> calls = {
        {"viWrite", [&](ViSession s) { return viWrite(s, reinterpret_cast<ViConstBuf>("x\n"), 2, &n); }},
        {"viRead", [&](ViSession s) { return viRead(s, reinterpret_cast<ViPBuf>(buf), 10, &n); }},
        {"viPrintf", [&](ViSession s) { return viPrintf(s, "*IDN?\n"); }},
        {"viScanf", [&](ViSession s) { return viScanf(s, "%t", buf); }},
        {"viQueryf", [&](ViSession s) { return viQueryf(s, "*IDN?\n", "%t", buf); }},
        {"viClear", [&](ViSession s) { return viClear(s); }},
        {"viReadSTB", [&](ViSession s) { return viReadSTB(s, &stb); }},
        {"viSetAttribute", [&](ViSession s) { return viSetAttribute(s, VI_ATTR_TMO_VALUE, 100); }},
        {"viGetAttribute", [&](ViSession s) { return viGetAttribute(s, VI_ATTR_RSRC_CLASS, buf); }},
        {"viLock", [&](ViSession s) { return viLock(s, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL); }},
        {"viUnlock", [&](ViSession s) { return viUnlock(s); }},
        {"viInstallHandler", [&](ViSession s) { return viInstallHandler(s, VI_EVENT_SERVICE_REQ, OnSrq, nullptr); }},
        {"viEnableEvent", [&](ViSession s) { return viEnableEvent(s, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL); }},
        {"viDisableEvent", [&](ViSession s) { return viDisableEvent(s, VI_EVENT_SERVICE_REQ, VI_HNDLR); }},
        {"viOpen", [&](ViSession s) { ViSession x; return viOpen(s, peer.Resource().c_str(), VI_NULL, 100, &x); }},
        {"viFindRsrc", [&](ViSession s) { ViFindList l; return viFindRsrc(s, "?*", &l, &n, buf); }},
        {"viClose", [&](ViSession s) { return viClose(s); }},
    };
    for (ViSession s : {closed, orphan, rm2closed, static_cast<ViSession>(0x7777)})
        for (const auto& [name, call] : calls)
            EXPECT_EQ(static_cast<uint32_t>(call(s)), 0xBFFF000Eu) << name << " on " << std::hex << s;
    // The null handle is the exception: closing it gives a warning and not an error.
    EXPECT_EQ(viClose(VI_NULL), VI_WARN_NULL_OBJECT);
}

// The threads count their failures in an atomic, and the test checks the sum once all have ended.
TEST_F(SocketTest, ThreadsShareTheLayerAndTheSessions) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Six openings at once, each with its own session ...
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            ViSession s = 0;
            if (viOpen(rm, peer.Resource().c_str(), VI_NULL, 2000, &s) != VI_SUCCESS) {
                ++failures;
                // This ends only the one thread; the others go on.
                return;
            }
            for (int k = 0; k < 20; ++k) {
                char buf[64] = {};
                // Each text is unique to its thread and round, for example "own3-12", so an answer
                // that went to the wrong caller is noticed.
                std::string want = "own" + std::to_string(t) + "-" + std::to_string(k);
                // The read width of 63 leaves room for the terminator in the 64 bytes. The answer
                // comes back with its LF, so that is added to the expected text.
                if (viQueryf(s, "ECHO? %s\n", "%63t", want.c_str(), buf) != VI_SUCCESS || buf != want + "\n")
                    ++failures;
            }
            viClose(s);
        });
    // ... and three sharing one: each query gets its own answer.
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 30; ++k) {
                char buf[64] = {};
                std::string want = "shared" + std::to_string(t) + "-" + std::to_string(k);
                // All three threads use the fixture's session, so viQueryf has to keep the sending
                // of a question and the reading of its answer together. If another thread's
                // question slipped in between, the answers would be swapped.
                if (viQueryf(vi, "ECHO? %s\n", "%63t", want.c_str(), buf) != VI_SUCCESS || buf != want + "\n")
                    ++failures;
            }
        });
    // The threads use the counter and the fixture's members by reference, so they have to end
    // before the test returns and TearDown closes the manager.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
}

// No fixture is used, since its SetUp needs a peer that answers. The name is well formed and
// nobody listens on the port, so the status is "not found" and not a bad name, and the handle is
// set to 0.
TEST(SocketOpen, AbsentPeerIsNotFound) {
    ViSession rm = 0, vi = 123;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    std::string name = "TCPIP0::127.0.0.1::" + std::to_string(UnusedPort()) + "::SOCKET";
    EXPECT_EQ(static_cast<uint32_t>(viOpen(rm, name.c_str(), VI_NULL, 2000, &vi)), 0xBFFF0011u);
    EXPECT_EQ(vi, 0u);
    viClose(rm);
}

}  // namespace
