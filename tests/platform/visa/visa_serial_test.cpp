// Serial ports: the number-to-device settings file, and ASRL sessions over a
// pseudo-terminal pair whose slave the settings file names.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/visa/serialmap.h"
#include "platform/visa/visa.h"
#include "visa_test_util.h"

namespace {

// An empty path means that the number has no port. Without an entry, number n falls back to
// /dev/ttyS with n - 1, so 5 gives /dev/ttyS4, and numbers outside 1 to 256 give nothing.
TEST(SerialMap, FollowsTheSettingsFile) {
    TempDir dir;
    struct Case {
        const char* file;  // nullptr: no settings file
        int n;
        const char* path;
    };
    // A bare number, COM and asrl all work as keys, and the last of several entries for one number
    // wins. An entry with a refused path counts as absent, so "6=/etc/passwd" leaves 6 at
    // /dev/ttyS5. "default = none" removes the fallback for numbers without an entry.
    const Case cases[] = {
        {nullptr, 1, "/dev/ttyS0"},
        {nullptr, 5, "/dev/ttyS4"},
        {nullptr, 256, "/dev/ttyS255"},
        {nullptr, 0, ""},
        {nullptr, 257, ""},
        {nullptr, -1, ""},
        {"3 = /dev/ttyUSB0\n", 3, "/dev/ttyUSB0"},
        {"3 = /dev/ttyUSB0\n", 4, "/dev/ttyS3"},
        {"COM4=/dev/pts/7   # the bench port\r\n", 4, "/dev/pts/7"},
        {"asrl5 = none\n", 5, ""},
        {"6 = /dev/ttyUSB1\n6 = /dev/ttyUSB2\n", 6, "/dev/ttyUSB2"},
        // Paths outside /dev, with dot parts or odd characters are ignored.
        {"6=/etc/passwd\n", 6, "/dev/ttyS5"},
        {"7=/dev/../etc/shadow\n", 7, "/dev/ttyS6"},
        {"7=/dev/./ttyS1\n", 7, "/dev/ttyS6"},
        {"8=dev/ttyS1\n", 8, "/dev/ttyS7"},
        {"9=/dev/tty S1\n", 9, "/dev/ttyS8"},
        {"9=/dev/ttyS1;rm -rf /\n", 9, "/dev/ttyS1"},  // ';' starts a comment
        {"10=/dev/$(reboot)\n", 10, "/dev/ttyS9"},
        {"0=/dev/ttyUSB0\n300=/dev/ttyUSB0\nCOMX=/dev/ttyUSB0\n", 1, "/dev/ttyS0"},
        {"default = none\n3 = /dev/ttyUSB0\n", 3, "/dev/ttyUSB0"},
        {"default = none\n3 = /dev/ttyUSB0\n", 4, ""},
    };
    for (const Case& c : cases) {
        // All rows use the same path with changing contents, so SerialDevicePath has to follow the
        // file at each call; a map kept from an earlier row would give wrong answers.
        std::string file = dir.Path() + "/ports.conf";
        if (c.file) WriteFile(file, c.file);
        else std::remove(file.c_str());
        EnvVar env("QRX_SERIAL_MAP", file.c_str());
        EXPECT_EQ(SerialDevicePath(c.n), c.path) << (c.file ? c.file : "(no file)") << " n=" << c.n;
    }
}

// Port 2 leads to the slave end of the pseudo-terminal, so a test can play the instrument through
// pty. Port 5 is a device that exists but is no terminal, and other numbers have no port.
class SerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(dir.Path() + "/ports.conf",
                  "default = none\n2 = " + pty.SlavePath() + "\n5 = /dev/null\n");
        // The variable is set through a pointer because its value is known only once the file has
        // been written, and it must be in place before a test opens a port.
        env = std::make_unique<EnvVar>("QRX_SERIAL_MAP", (dir.Path() + "/ports.conf").c_str());
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    }
    void TearDown() override { viClose(rm); }

    // What the instrument side of the line has received within ms.
    std::string FromLine(size_t want, int ms = 1000) { return pty.Read(want, ms); }

    TempDir dir;
    PtyPair pty;
    // Members are destroyed in reverse order, so this goes before the directory its value points
    // into.
    std::unique_ptr<EnvVar> env;
    ViSession rm = 0;
};

TEST_F(SerialTest, OpensTheMappedPortAndSetsTheLine) {
    ViSession vi = 0;
    ASSERT_EQ(viOpen(rm, "ASRL2::INSTR", VI_NULL, 2000, &vi), VI_SUCCESS);
    ViUInt16 type = 0, num = 0;
    char cls[256];
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_INTF_TYPE, &type), VI_SUCCESS);
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_INTF_NUM, &num), VI_SUCCESS);
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_CLASS, cls), VI_SUCCESS);
    EXPECT_EQ(type, VI_INTF_ASRL);
    EXPECT_EQ(num, 2);
    EXPECT_STREQ(cls, "INSTR");
    // The attribute exists, but only socket sessions take it; the kind of session decides.
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_NODELAY, VI_TRUE), VI_ERROR_NSUP_ATTR);

    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 19200), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_DATA_BITS, 7), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_EVEN), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_XON_XOFF), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_XOFF_CHAR, 0x14), VI_SUCCESS);
    // Settings the line cannot take change nothing.
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 12345), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE5), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_DATA_BITS, 9), VI_ERROR_NSUP_ATTR_STATE);
    // Reading back shows that 19200 baud, 7 data bits and two stop bits outlived the refused
    // 12345, 9 and one and a half.
    ViUInt32 baud = 0;
    ViUInt16 bits = 0;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_BAUD, &baud), VI_SUCCESS);
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_DATA_BITS, &bits), VI_SUCCESS);
    EXPECT_EQ(baud, 19200u);
    EXPECT_EQ(bits, 7);
    ViUInt16 parity = 0, stop = 0;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_PARITY, &parity), VI_SUCCESS);
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_STOP_BITS, &stop), VI_SUCCESS);
    EXPECT_EQ(parity, VI_ASRL_PAR_EVEN);
    EXPECT_EQ(stop, VI_ASRL_STOP_TWO);

    // The terminal itself carries the settings (a pseudo-terminal keeps 8
    // bits without parity whatever it is told).
    termios t{};
    // Line settings belong to the terminal and not to a descriptor, so a second descriptor sees
    // what the open session has set. O_NOCTTY keeps the slave from becoming the controlling
    // terminal of the test process.
    int fd = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_iflag & IXON);
    EXPECT_EQ(t.c_cc[VSTOP], 0x14);
    // Without ICANON, bytes arrive without waiting for a full line; without ECHO, the instrument's
    // answers are not sent back to it.
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(SerialTest, WritesAndReadsThroughTheLine) {
    ViSession vi = 0;
    // The name without "::INSTR" opens the same port.
    ASSERT_EQ(viOpen(rm, "ASRL2", VI_NULL, 2000, &vi), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 115200), VI_SUCCESS);
    // One read below is meant to run into this time-out, so it is kept short.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
    ViUInt32 n = 0;
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("PING\n"), 5, &n), VI_SUCCESS);
    EXPECT_EQ(n, 5u);
    // The LF arrives as a single byte, so the terminal does not expand it to CR LF on output.
    EXPECT_EQ(FromLine(5), "PING\n");

    // Reads end at LF through END_IN, and with the termination character
    // enabled say so.
    pty.Write("PONG\nNEXT\nAB\nC");
    unsigned char buf[64];
    // All the text above was written at once and fits the buffer, so only the LF can end this
    // read. What follows it must stay for the next reads.
    ASSERT_EQ(viRead(vi, buf, sizeof buf, &n), VI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "PONG\n");
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(viRead(vi, buf, sizeof buf, &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "NEXT\n");
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_FALSE), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
    // With both ways of ending at a character switched off, the LF is plain data. The read lasts
    // the full 300 ms, and on the time-out it still hands over the four bytes received, with n set
    // to match.
    EXPECT_EQ(viRead(vi, buf, sizeof buf, &n), VI_ERROR_TMO);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "AB\nC");

    // END_OUT adds the termination character to every write.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_OUT, VI_ASRL_END_TERMCHAR), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, '\r'), VI_SUCCESS);
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("X"), 1, &n), VI_SUCCESS);
    // The added CR is the current termination character, so one byte written becomes two on the
    // line.
    EXPECT_EQ(FromLine(2), "X\r");
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_OUT, VI_ASRL_END_NONE), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR), VI_SUCCESS);
    // The query below needs both END_IN and LF back in place; with CR still set, its answer would
    // run to the time-out.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, '\n'), VI_SUCCESS);

    // A query answered by the instrument side.
    std::thread instrument([&] {
        // The thread allows 2 s for the question, so a slow start of the main thread does not
        // matter. The session's 300 ms then have to cover the answer.
        if (FromLine(6, 2000) == "*IDN?\n") pty.Write("KORVANT,SERIAL,7,1.0\n");
    });
    char idn[64] = {};
    // This is an EXPECT because a fatal check would return before the join, and destroying a
    // thread that is still joinable ends the program.
    EXPECT_EQ(viQueryf(vi, "*IDN?\n", "%t", idn), VI_SUCCESS);
    instrument.join();
    EXPECT_STREQ(idn, "KORVANT,SERIAL,7,1.0\n");
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

// Two causes give one status: a mapped device that is not a terminal, and a number that "default =
// none" leaves without a device. The handle is set to 0 on failure here as well.
TEST_F(SerialTest, PortsWithoutATerminalAreNotFound) {
    ViSession vi = 77;
    EXPECT_EQ(viOpen(rm, "ASRL5::INSTR", VI_NULL, 2000, &vi), VI_ERROR_RSRC_NFOUND);  // /dev/null
    EXPECT_EQ(vi, 0u);
    EXPECT_EQ(viOpen(rm, "ASRL3::INSTR", VI_NULL, 2000, &vi), VI_ERROR_RSRC_NFOUND);  // not mapped
}

}  // namespace
