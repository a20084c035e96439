// The serial layer against a pseudo-terminal: COM7 is the slave, the test
// plays the instrument on the master.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "hardware/asrl.h"
#include "instr_peer.h"
#include "instr_test_util.h"
#include "platform/visa/visa.h"

namespace {

// The low bits hold the port's index from 0, so COM7 is 6, the same index as in AsrlPortTable.
constexpr uint32_t kCom7 = ASRL_SESSION_BASE | 6;

// Members are destroyed in reverse order: the variable is restored first, then the map file is
// removed, and the pseudo-terminal it names goes last.
class AsrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Written and put in the environment before the open, which has to find COM7's device
        // through it. COM3 is left without a device for the time-out test.
        map_ = std::make_unique<ScratchFile>("serial.conf", "default = none\n3 = none\n7 = " + pty_.SlavePath() + "\n");
        env_ = std::make_unique<EnvVar>("QRX_SERIAL_MAP", map_->DiskPath());
        session_ = asrl_Open(7, 1.0, 9600);
        ASSERT_EQ(session_, kCom7);
    }
    // Also runs after a test that has closed the session itself, so a second close has to be
    // harmless.
    void TearDown() override { asrl_Close(session_); }

    PtyPeer pty_;
    std::unique_ptr<ScratchFile> map_;
    std::unique_ptr<EnvVar> env_;
    uint32_t session_ = 0;
};

TEST_F(AsrlTest, OpenSetsTheLineAndWritesAndReads) {
    const DCB& d = AsrlPortTable[6].dcb;
    EXPECT_EQ(d.BaudRate, 9600u);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, NOPARITY);
    EXPECT_EQ(d.StopBits, ONESTOPBIT);
    EXPECT_EQ(d.fBinary, 1u);
    EXPECT_EQ(d.fOutX, 0u);
    EXPECT_EQ(d.XonChar, 0x11);
    EXPECT_EQ(d.XoffChar, 0x13);
    EXPECT_EQ(d.XonLim, 128);
    EXPECT_EQ(d.XoffLim, 128);

    EXPECT_EQ(asrl_Write(session_, "MEAS?\n", 6), 6);
    // No handler was started on pty_, so no thread competes for these bytes and the test reads
    // them itself.
    EXPECT_EQ(pty_.Read(6, 1000), "MEAS?\n");
    EXPECT_STREQ(AsrlOutBuffer, "MEAS?\n");  // the copy of what was written

    pty_.Write("1.25\n");
    // Waits for all five bytes first, so that the time measured below is that of the read and not
    // of the arrival.
    ASSERT_TRUE(WaitFor([&] { return asrl_BytesAvailable(session_) == 5; }, 1000));
    char buf[16] = {};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(asrl_Read(session_, buf, 5), 5);
    EXPECT_LT(SecondsSince(t0), 0.5);  // everything was there: one read
    EXPECT_EQ(std::string(buf, 5), "1.25\n");
}

TEST_F(AsrlTest, ReadOfASilentPortGivesUpAfterThreeTries) {
    char buf[8];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(asrl_Read(session_, buf, 4), 0);
    double took = SecondsSince(t0);
    // Three silent tries take 3.6 s; the 0.1 s taken off allows for timer tolerance.
    EXPECT_GE(took, 3 * 1.2 - 0.1);  // three reads of 1.2 s each
    EXPECT_LT(took, 5.0);
}

// The first try, up to 1.2 s, gets "ab"; "cd" comes at 1.5 s, within the second, which would end
// at 2.4 s. The time bounds lie around that.
TEST_F(AsrlTest, ReadGathersBytesThatComeOverTwoTries) {
    pty_.Write("ab");
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        pty_.Write("cd");
    });
    char buf[8] = {};
    auto t0 = std::chrono::steady_clock::now();
    int got = asrl_Read(session_, buf, 4);
    double took = SecondsSince(t0);
    // Joined before the checks, as a thread object destroyed while still joinable would end the
    // whole program.
    late.join();
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_GT(took, 1.3);
    EXPECT_LT(took, 2.8);
}

TEST_F(AsrlTest, ReadUntilStopsAtTheTerminatorTheMaximumAndTheBuffer) {
    pty_.Write("HELLO\nWORLD\n");
    ASSERT_TRUE(WaitFor([&] { return asrl_BytesAvailable(session_) == 12; }, 1000));
    char buf[16];
    // The terminator is taken from the port but neither stored nor counted, so the next read
    // starts at "WORLD".
    EXPECT_EQ(asrl_ReadUntil(session_, '\n', buf, 10), 5);
    EXPECT_STREQ(buf, "HELLO");
    // The maximum counts characters without the closing zero. What it cuts off stays in the port:
    // "LD" and its newline are read next.
    EXPECT_EQ(asrl_ReadUntil(session_, '\n', buf, 3), 3);
    EXPECT_STREQ(buf, "WOR");
    EXPECT_EQ(asrl_ReadUntil(session_, '\n', buf, 10), 2);
    EXPECT_STREQ(buf, "LD");

    // Without a maximum the layer's answer size bounds the text.
    pty_.Write(std::string(300, 'x'));
    ASSERT_TRUE(WaitFor([&] { return asrl_BytesAvailable(session_) == 300; }, 1000));
    // Room for the longest text, its closing zero and 16 marks that show any write past the end.
    std::string big(ASRL_READ_DEFAULT_MAX + 1 + 16, '#');
    EXPECT_EQ(asrl_ReadUntil(session_, '\n', big.data(), 0), ASRL_READ_DEFAULT_MAX);
    EXPECT_EQ(big[ASRL_READ_DEFAULT_MAX], '\0');
    EXPECT_EQ(big.substr(ASRL_READ_DEFAULT_MAX + 1), std::string(16, '#'));
    // The characters beyond the limit are still waiting, which gives the flush below something to
    // discard.
    EXPECT_EQ(asrl_BytesAvailable(session_), 300 - ASRL_READ_DEFAULT_MAX);

    EXPECT_EQ(asrl_FlushInput(session_), 0);
    EXPECT_EQ(asrl_BytesAvailable(session_), 0);
}

TEST_F(AsrlTest, ReadUntilEndsWhenAReadGivesNothing) {
    pty_.Write("12");
    char buf[16];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(asrl_ReadUntil(session_, '\n', buf, 10), 2);
    EXPECT_STREQ(buf, "12");
    // Two silent reads would take 2.4 s, so the bound tells one from two.
    EXPECT_LT(SecondsSince(t0), 2.0);  // one silent read of 1.2 s ends it
}

TEST_F(AsrlTest, PrintfAppendsTheTerminatorOnce) {
    // The four cases: terminator added, already there, another character, and 0 for none. The
    // result counts the terminator too, so "VOLT 5" gives 7.
    struct Case {
        char terminator;
        const char* text;
        const char* written;
    } cases[] = {
        {'\n', "VOLT 5", "VOLT 5\n"},
        {'\n', "OUTP ON\n", "OUTP ON\n"},
        {'\r', "A", "A\r"},
        {0, "B", "B"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(asrl_Printf(session_, c.terminator, "%s", c.text), static_cast<int32_t>(std::strlen(c.written)))
            << c.text;
        EXPECT_EQ(pty_.Read(std::strlen(c.written), 1000), c.written) << c.text;
    }
    EXPECT_EQ(asrl_Printf(session_, '\n', "%s", ""), 0);
    // Not even the terminator goes out; the 200 ms wait gives a stray byte time to show up.
    EXPECT_EQ(pty_.Read(1, 200), "");  // an empty text writes nothing
    // "CH3:ON" has six characters and the newline makes seven.
    EXPECT_EQ(asrl_Printf(session_, '\n', "CH%d:%s", 3, "ON"), 7);
    EXPECT_EQ(pty_.Read(7, 1000), "CH3:ON\n");
}

TEST_F(AsrlTest, AttributesChangeTheLineSettings) {
    // A reference to the live table entry, so each check below sees what the call before it
    // changed.
    const DCB& d = AsrlPortTable[6].dcb;
    EXPECT_EQ(asrl_SetAttribute(session_, VI_ATTR_ASRL_BAUD, 19200), 0);
    EXPECT_EQ(d.BaudRate, 19200u);
    EXPECT_EQ(asrl_SetAttribute(session_, VI_ATTR_ASRL_DATA_BITS, 7), 0);
    EXPECT_EQ(d.ByteSize, 7);
    EXPECT_EQ(asrl_SetAttribute(session_, VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_EVEN), 0);
    EXPECT_EQ(d.Parity, EVENPARITY);
    EXPECT_EQ(d.fParity, 1u);
    EXPECT_EQ(asrl_SetAttribute(session_, VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE), 0);
    EXPECT_EQ(d.fParity, 0u);
    EXPECT_EQ(asrl_SetAttribute(session_, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO), 0);
    EXPECT_EQ(d.StopBits, TWOSTOPBITS);
    // The call still returns 0, so only the unchanged StopBits shows that the value was not taken.
    EXPECT_EQ(asrl_SetAttribute(session_, VI_ATTR_ASRL_STOP_BITS, 12), 0);  // no such setting: kept
    EXPECT_EQ(d.StopBits, TWOSTOPBITS);
    EXPECT_EQ(asrl_SetAttribute(session_, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE5), 0);
    EXPECT_EQ(d.StopBits, ONE5STOPBITS);
    EXPECT_EQ(asrl_SetAttribute(session_, VI_ATTR_TERMCHAR_EN, 1), 0);
    // It was 1 after the open; enabling the termination character clears it.
    EXPECT_EQ(d.fBinary, 0u);
    EXPECT_EQ(asrl_SetAttribute(session_, VI_ATTR_TERMCHAR, '\r'), 0);
    EXPECT_EQ(d.EofChar, '\r');
    EXPECT_EQ(asrl_SetAttribute(session_, VI_ATTR_ASRL_XON_CHAR, 0x21), 0);
    EXPECT_EQ(asrl_SetAttribute(session_, VI_ATTR_ASRL_XOFF_CHAR, 0x23), 0);
    EXPECT_EQ(asrl_SetAttribute(session_, VI_ATTR_ASRL_REPLACE_CHAR, '?'), 0);
    EXPECT_EQ(d.XonChar, 0x21);
    EXPECT_EQ(d.XoffChar, 0x23);
    EXPECT_EQ(d.ErrorChar, '?');

    // A copy this time, not a reference, to show that the refused attributes leave every setting
    // as it was.
    const DCB before = d;
    EXPECT_EQ(asrl_SetAttribute(session_, VI_ATTR_TMO_VALUE, 500), -2);
    EXPECT_EQ(asrl_SetAttribute(session_, VI_ATTR_ASRL_FLOW_CNTRL, 1), -2);
    EXPECT_EQ(std::memcmp(&before, &d, sizeof d), 0);

    // The port still carries bytes after the changes.
    EXPECT_EQ(asrl_Write(session_, "X", 1), 1);
    EXPECT_EQ(pty_.Read(1, 1000), "X");
}

TEST_F(AsrlTest, ReopeningClosesTheOldHandleAndThePortIsNotShared) {
    EXPECT_EQ(SerialOpen(pty_.SlavePath().c_str()), 0);  // held by the session
    // The session value depends only on the port, so session_ stays valid for the reopened port.
    EXPECT_EQ(asrl_Open(7, 0.5, 9600), kCom7);           // not refused by its own handle
    EXPECT_EQ(asrl_Write(session_, "Z", 1), 1);
    EXPECT_EQ(pty_.Read(1, 1000), "Z");
    asrl_Close(session_);
    // The value is the same as before; it is refused because the port behind it is closed.
    EXPECT_EQ(asrl_Write(session_, "Z", 1), VI_ERROR_INV_OBJECT);
    SerialHandle h = SerialOpen(pty_.SlavePath().c_str());
    EXPECT_NE(h, 0);  // free again
    SerialClose(h);
}

TEST_F(AsrlTest, ValuesThatAreNoOpenSerialSessionAreRefused) {
    // Index 32 is one past the last port, COM32. COM2 has a valid index but was not opened, so the
    // range alone does not decide.
    const uint32_t bad[] = {0, ASRL_SESSION_BASE | 32, ASRL_SESSION_BASE | 0xFF, 0x12345678,
                            ASRL_SESSION_BASE | 1 /* COM2, not open */, 0x0A531406};
    for (uint32_t s : bad) {
        char buf[8] = "";
        EXPECT_EQ(asrl_Write(s, "A", 1), VI_ERROR_INV_OBJECT) << std::hex << s;
        EXPECT_EQ(asrl_Printf(s, '\n', "A"), VI_ERROR_INV_OBJECT) << std::hex << s;
        EXPECT_EQ(asrl_Read(s, buf, 1), VI_ERROR_INV_OBJECT) << std::hex << s;
        EXPECT_EQ(asrl_ReadUntil(s, '\n', buf, 4), VI_ERROR_INV_OBJECT) << std::hex << s;
        EXPECT_EQ(asrl_BytesAvailable(s), VI_ERROR_INV_OBJECT) << std::hex << s;
        EXPECT_EQ(asrl_SetAttribute(s, VI_ATTR_ASRL_BAUD, 1200), VI_ERROR_INV_OBJECT) << std::hex << s;
        // Unlike the other calls, a flush reports no error for a value that is no session.
        EXPECT_EQ(asrl_FlushInput(s), 0) << std::hex << s;
        asrl_Close(s);  // nothing to close
    }
    EXPECT_EQ(asrl_Write(session_, "A", 1), 1);  // the open session is untouched
}

TEST_F(AsrlTest, OpeningAPortWithoutADeviceGivesUpAfterTheTimeOut) {
    auto t0 = std::chrono::steady_clock::now();
    // COM3 is mapped to none, so the open keeps failing until its 0.3 s are over and then returns
    // 0.
    EXPECT_EQ(asrl_Open(3, 0.3, 9600), 0u);
    double took = SecondsSince(t0);
    EXPECT_GE(took, 0.3);
    EXPECT_LT(took, 1.0);
    // Ports count from 1 to 32, so 0 and 33 lie just outside on either side.
    EXPECT_EQ(asrl_Open(0, 0.3, 9600), 0u);
    EXPECT_EQ(asrl_Open(33, 0.3, 9600), 0u);
    EXPECT_EQ(asrl_Open(7, 0.3, 12345), 0u);  // a rate the port cannot take
}

TEST(AsrlList, ListsThePortsWithDevices) {
    PtyPeer a, b;
    ScratchFile map("serial.conf", "default = none\n2 = " + a.SlavePath() + "\n7 = " + b.SlavePath() +
                                       "\n9 = /dev/qrx-no-such-port\n");
    EnvVar env("QRX_SERIAL_MAP", map.DiskPath());
    // Room for 32 names of at most six bytes, "COM32" with its zero, and the zero that closes the
    // list.
    char out[32 * 6 + 1];
    std::memset(out, '#', sizeof out);
    int end = asrl_ListPorts(out);
    // Two names of five bytes each, zeros included; the result is the index of the closing zero.
    // Port 9 is mapped, but its device does not exist, so it is left out.
    EXPECT_EQ(end, 10);
    // The length is given because the text contains zeros; 11 takes in the closing one.
    EXPECT_EQ(std::string(out, 11), std::string("COM2\0COM7\0\0", 11));

    ScratchFile none("serial.conf", "default = none\n");
    // Laid over env and destroyed before it, so the variable goes back to the first map and then
    // to its value before the test.
    EnvVar env2("QRX_SERIAL_MAP", none.DiskPath());
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(asrl_ListPorts(out), 0);
    // An empty list is still closed by two zeros, written over the '#' marks.
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], '\0');
}

}  // namespace
