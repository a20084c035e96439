// Sessions against the instrument of visa_peer.py: answers that come late
// or never, '#' in plain text, answers that never end, service requests
// after a time-out, IPv6 resources and a serial port.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/visa/visa.h"
#include "py_peer.h"
#include "visa_test_util.h"
#include "test_paths.h"

namespace {

using Clock = std::chrono::steady_clock;

class PeerTest : public ::testing::Test {
protected:
    explicit PeerTest(std::vector<std::string> args = {}) : peer(args) {}
    void SetUp() override {
        ASSERT_TRUE(peer.Started()) << "python3 " + Utf8Path(QRX_VISA_PEER_PY, " did not start");
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        ASSERT_EQ(viOpen(rm, peer.Resource().c_str(), VI_NULL, 2000, &vi), VI_SUCCESS);
    }
    void TearDown() override { viClose(rm); }

    void Tmo(ViUInt32 ms) { ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, ms), VI_SUCCESS); }
    std::string Echo(const std::string& text) {
        char buf[256] = {};
        EXPECT_EQ(viQueryf(vi, "ECHO? %s\n", "%255t", text.c_str(), buf), VI_SUCCESS) << text;
        return buf;
    }

    PyPeer peer;
    ViSession rm = 0, vi = 0;
};

TEST_F(PeerTest, ALateAnswerIsDroppedAndNeverTakenForTheNextOne) {
    char buf[256] = {};
    // The answer comes after the read has given up: it is forgotten ...
    Tmo(300);
    EXPECT_EQ(viQueryf(vi, "SLOW? 700 late\n", "%255t", buf), VI_ERROR_TMO);
    // ... dropped when it comes, and the next query gets its own answer.
    Tmo(3000);
    EXPECT_EQ(Echo("first"), "first\n");
    EXPECT_EQ(Echo("second"), "second\n");

    // The same with viRead, whether the late answer has come by the next
    // query or not.
    Tmo(300);
    ASSERT_EQ(viPrintf(vi, "SLOW? 600 late\n"), VI_SUCCESS);
    ViUInt32 n = 0;
    EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_ERROR_TMO);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    Tmo(3000);
    EXPECT_EQ(Echo("third"), "third\n");

    // A query the unit leaves unanswered costs its own time-out, and the
    // answers after it stay in step.
    Tmo(300);
    EXPECT_EQ(viQueryf(vi, "IGNORE?\n", "%255t", buf), VI_ERROR_TMO);
    EXPECT_EQ(Echo("fourth"), "fourth\n");
    EXPECT_EQ(Echo("fifth"), "fifth\n");
}

TEST_F(PeerTest, StatusByteAfterAnUnansweredQueryIsItsOwn) {
    peer.Control("stb 4");
    ViUInt16 stb = 0xFFFF;
    // Asked and never read: the unit answers only the status byte query.
    Tmo(500);
    ASSERT_EQ(viPrintf(vi, "IGNORE?\n"), VI_SUCCESS);
    EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 4);  // its own answer, and no message waits
    Tmo(2000);
    EXPECT_EQ(Echo("after"), "after\n");

    // After a query that timed out, the status byte is not the late answer.
    Tmo(300);
    char buf[64];
    EXPECT_EQ(viQueryf(vi, "SLOW? 500 7\n", "%63t", buf), VI_ERROR_TMO);
    Tmo(2000);
    stb = 0xFFFF;
    EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 4);
    EXPECT_EQ(Echo("next"), "next\n");

    // An answer asked for before the status byte still waits for its read.
    ASSERT_EQ(viPrintf(vi, "ECHO? 9\n"), VI_SUCCESS);
    ASSERT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 4 | 0x10);
    int v = 0;
    ASSERT_EQ(viScanf(vi, "%d", &v), VI_SUCCESS);
    EXPECT_EQ(v, 9);
}

struct SrqCount {
    std::atomic<int> calls{0};
};

ViStatus _VI_FUNCH CountSrq(ViSession vi, ViEventType, ViEvent, ViAddr user) {
    ViUInt16 stb = 0;
    viReadSTB(vi, &stb);
    if (stb & 0x40) viPrintf(vi, "*CLS\n");
    ++static_cast<SrqCount*>(user)->calls;
    return VI_SUCCESS;
}

TEST_F(PeerTest, ServiceRequestsAreStillSeenAfterAQueryTimedOut) {
    SrqCount count;
    ASSERT_EQ(viInstallHandler(vi, VI_EVENT_SERVICE_REQ, CountSrq, &count), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_SUCCESS);
    char buf[64];
    for (const char* query : {"SLOW? 600 late\n", "IGNORE?\n"}) {
        int before = count.calls;
        Tmo(300);
        EXPECT_EQ(viQueryf(vi, query, "%63t", buf), VI_ERROR_TMO) << query;
        Tmo(2000);
        ASSERT_EQ(viPrintf(vi, "PRESS\n"), VI_SUCCESS);
        EXPECT_TRUE(WaitFor([&] { return count.calls > before; }, 15000)) << query;
        EXPECT_EQ(Echo("still in step"), "still in step\n");
    }
}

TEST_F(PeerTest, HashInPlainTextIsNoBlock) {
    Tmo(1000);
    // '#' and a digit inside a data element are text.
    for (const char* text : {"KORVANT,BU6483L,SN#11", "A#1", "1.5,V#2,7", "#", "##", "x;y#1"})
        EXPECT_EQ(Echo(text), std::string(text) + "\n");

    // Blocks at the start of an answer and of a later unit still hold LF.
    const std::string data = std::string("AB\nCD\n\0EF\n", 10);
    char buf[64] = {};
    ViUInt32 n = 0;
    ASSERT_EQ(viPrintf(vi, "BLOCK? 10\n"), VI_SUCCESS);
    ASSERT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(buf, n), "#210" + data + "\n");
    ASSERT_EQ(viPrintf(vi, "*STB?;BLOCK? 10\n"), VI_SUCCESS);
    ASSERT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(buf), sizeof buf, &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(buf, n), "0;#210" + data + "\n");
    EXPECT_EQ(Echo("after"), "after\n");
}

// An identification whose fields look like a block header.
class HashIdnTest : public PeerTest {
protected:
    HashIdnTest() : PeerTest({"--idn", "KORVANT,LOBRA5,#15,1.0"}) {}
};

TEST_F(HashIdnTest, IdentificationIsPlainText) {
    Tmo(1000);
    char idn[141] = {};
    ASSERT_EQ(viQueryf(vi, "*IDN?\n", "%140t", idn), VI_SUCCESS);
    EXPECT_STREQ(idn, "KORVANT,LOBRA5,#15,1.0\n");
    ViUInt32 n = 0;
    ASSERT_EQ(viPrintf(vi, "*IDN?\n"), VI_SUCCESS);
    ASSERT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(idn), 140, &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(idn, n), "KORVANT,LOBRA5,#15,1.0\n");
    EXPECT_EQ(Echo("after"), "after\n");
}

TEST_F(PeerTest, AnAnswerThatNeverEndsTimesOut) {
    Tmo(300);
    int a = 0;
    char cut[8] = {};
    struct Case {
        const char* write;
        const char* read;
        void* arg;
    };
    const Case cases[] = {
        {"NOEND? 42,17\n", "%d", &a},
        {"NOEND? KORVANT,BU6483L\n", "%5t", cut},
        {"NOEND? KORVANT\n", "%t", cut},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(viQueryf(vi, c.write, c.read, c.arg), VI_ERROR_TMO) << c.write;
        Tmo(2000);
        EXPECT_EQ(viClear(vi), VI_SUCCESS);
        EXPECT_EQ(Echo("next"), "next\n");
        Tmo(300);
    }
    // What was read before the time-out is still handed over.
    EXPECT_EQ(a, 42);
}

class Ipv6Test : public PeerTest {
protected:
    Ipv6Test() : PeerTest({"--family", "6"}) {}
    void SetUp() override {
        if (!peer.Started()) GTEST_SKIP() << "no IPv6 loopback here";
        PeerTest::SetUp();
    }
};

TEST_F(Ipv6Test, BracketedAddressesOpen) {
    EXPECT_EQ(Echo("over v6"), "over v6\n");
    char text[256] = {};
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_ADDR, text), VI_SUCCESS);
    EXPECT_STREQ(text, "[::1]");
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_NAME, text), VI_SUCCESS);
    EXPECT_EQ(std::string(text), peer.Resource());
    ViUInt16 port = 0;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_PORT, &port), VI_SUCCESS);
    EXPECT_EQ(port, peer.Port());
    // The board number and the literal's case do not matter.
    ViSession other = 0;
    std::string name = "tcpip3::[0:0:0:0:0:0:0:1]::" + std::to_string(peer.Port()) + "::socket";
    ASSERT_EQ(viOpen(rm, name.c_str(), VI_NULL, 2000, &other), VI_SUCCESS);
    char idn[64] = {};
    ASSERT_EQ(viQueryf(other, "*IDN?\n", "%63t", idn), VI_SUCCESS);
    EXPECT_STREQ(idn, "KORVANT,PYPEER,SN0042,1.07\n");
}

TEST_F(PeerTest, HostNamesAreLookedUp) {
    ViSession other = 0;
    std::string name = "TCPIP0::localhost::" + std::to_string(peer.Port()) + "::SOCKET";
    ViStatus st = viOpen(rm, name.c_str(), VI_NULL, 3000, &other);
    // "localhost" may stand for ::1 first, where this peer does not listen;
    // the next address is tried within the same time-out.
    ASSERT_EQ(st, VI_SUCCESS);
    char idn[64] = {};
    ASSERT_EQ(viQueryf(other, "*IDN?\n", "%63t", idn), VI_SUCCESS);
    EXPECT_STREQ(idn, "KORVANT,PYPEER,SN0042,1.07\n");
    ViSession none = 5;
    EXPECT_EQ(viOpen(rm, "TCPIP0::no-such-host.invalid::5025::SOCKET", VI_NULL, 2000, &none), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(none, 0u);
}

TEST(Ipv6Names, MalformedLiteralsAreRefused) {
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    for (const char* bad : {"TCPIP0::[::1::5025::SOCKET", "TCPIP0::[zz::1]::5025::SOCKET", "TCPIP0::[]::5025::SOCKET",
                            "TCPIP0::[1:2:3]::5025::SOCKET", "TCPIP0::[::1]x::5025::SOCKET",
                            "TCPIP0::[fe80::1%]::5025::SOCKET", "TCPIP0::[fe80::1%a;b]::5025::SOCKET"}) {
        ViSession vi = 77;
        EXPECT_EQ(viOpen(rm, bad, VI_NULL, 500, &vi), VI_ERROR_INV_RSRC_NAME) << bad;
        EXPECT_EQ(vi, 0u);
    }
    viClose(rm);
}

// The same instrument on a pseudo-terminal, as a serial port.
TEST(PeerSerial, AnAnswerThatNeverEndsTimesOutOnASerialPort) {
    PyPeer peer({"--pty"});
    ASSERT_TRUE(peer.Started());
    TempDir dir;
    WriteFile(dir.Path() + "/ports.conf", "12 = " + peer.PtyPath() + "\n");
    EnvVar ports("QRX_SERIAL_MAP", (dir.Path() + "/ports.conf").c_str());
    ViSession rm = 0, vi = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, "ASRL12::INSTR", VI_NULL, 2000, &vi), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 400), VI_SUCCESS);
    int a = 0;
    EXPECT_EQ(viQueryf(vi, "NOEND? 42,17\n", "%d", &a), VI_ERROR_TMO);
    EXPECT_EQ(a, 42);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 3000), VI_SUCCESS);
    EXPECT_EQ(viClear(vi), VI_SUCCESS);
    char buf[64] = {};
    ASSERT_EQ(viQueryf(vi, "ECHO? SN#11\n", "%63t", buf), VI_SUCCESS);
    EXPECT_STREQ(buf, "SN#11\n");
    ASSERT_EQ(viQueryf(vi, "*IDN?\n", "%63t", buf), VI_SUCCESS);
    EXPECT_STREQ(buf, "KORVANT,PYPEER,SN0042,1.07\n");
    viClose(rm);
}

}  // namespace
