// Resource names, the find calls over the resource list file and the serial
// map, and the status descriptions.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/visa/visa.h"
#include "visa_test_util.h"

namespace {

// Each test gets a fresh object with its own default resource manager, so handles do not carry
// over from one test to the next. TearDown ignores what viClose returns, because a test may
// already have closed the manager itself.
class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS); }
    void TearDown() override { viClose(rm); }
    ViSession rm = 0;
};

// Two kinds of refusal are told apart here. A name of acceptable form that leads to no device
// gives VI_ERROR_RSRC_NFOUND, while one that breaks the syntax or a number range gives
// VI_ERROR_INV_RSRC_NAME.
TEST_F(ResourceTest, OtherBusesAreNotFoundAndBadNamesRefused) {
    struct Case {
        const char* name;
        ViStatus status;
    };
    // A plain word such as MyMeter counts as well formed and merely not found. Socket ports 0, -5
    // and 99999 fall outside 1 to 65535, and serial numbers run from 1 to 256, so ASRL0 and
    // ASRL257 are bad names. In the last row a trailing newline alone turns the accepted name of
    // the first row into a malformed one.
    const Case cases[] = {
        {"GPIB0::22::INSTR", VI_ERROR_RSRC_NFOUND},
        {"GPIB::7::INSTR", VI_ERROR_RSRC_NFOUND},
        {"VXI0::5::INSTR", VI_ERROR_RSRC_NFOUND},
        {"GPIB-VXI0::3::INSTR", VI_ERROR_RSRC_NFOUND},
        {"PXI0::1::INSTR", VI_ERROR_RSRC_NFOUND},
        {"TCPIP0::127.0.0.1::inst0::INSTR", VI_ERROR_RSRC_NFOUND},
        {"TCPIP::127.0.0.1::INSTR", VI_ERROR_RSRC_NFOUND},
        {"USB0::0x1AB1::0x0588::DS1ED::INSTR", VI_ERROR_RSRC_NFOUND},  // no such device here
        {"MyMeter", VI_ERROR_RSRC_NFOUND},
        {"", VI_ERROR_INV_RSRC_NAME},
        {"TCPIP0::127.0.0.1::99999::SOCKET", VI_ERROR_INV_RSRC_NAME},
        {"TCPIP0::127.0.0.1::0::SOCKET", VI_ERROR_INV_RSRC_NAME},
        {"TCPIP0::127.0.0.1::-5::SOCKET", VI_ERROR_INV_RSRC_NAME},
        {"TCPIP0::bad host::5025::SOCKET", VI_ERROR_INV_RSRC_NAME},
        {"TCPIP0::`reboot`::5025::SOCKET", VI_ERROR_INV_RSRC_NAME},
        {"ASRL0::INSTR", VI_ERROR_INV_RSRC_NAME},
        {"ASRL257::INSTR", VI_ERROR_INV_RSRC_NAME},
        {"ASRL::INSTR", VI_ERROR_INV_RSRC_NAME},
        {"ASRL1::SOCKET", VI_ERROR_INV_RSRC_NAME},
        {"ASRL1;rm -rf /::INSTR", VI_ERROR_INV_RSRC_NAME},
        {"ASRL../../dev/sda::INSTR", VI_ERROR_INV_RSRC_NAME},
        {"../../etc/passwd", VI_ERROR_INV_RSRC_NAME},
        {"USB0::zz::0x0588::SN::INSTR", VI_ERROR_INV_RSRC_NAME},
        {"USB0::0x1AB1::0x0588::../x::INSTR", VI_ERROR_INV_RSRC_NAME},
        {"GPIB0::22::INSTR\n", VI_ERROR_INV_RSRC_NAME},
    };
    for (const Case& c : cases) {
        // Starting from 55 proves that a failed viOpen writes 0 to the handle; starting from 0
        // could not tell a write from no write.
        ViSession vi = 55;
        EXPECT_EQ(viOpen(rm, c.name, VI_NULL, 2000, &vi), c.status) << c.name;
        EXPECT_EQ(vi, 0u) << c.name;
    }
    ViSession vi = 0;
    EXPECT_EQ(viOpen(rm, nullptr, VI_NULL, 2000, &vi), VI_ERROR_INV_RSRC_NAME);
    // The table shows this name giving "not found" with a valid mode, so the different status
    // means the access mode is judged before the resource is looked for.
    EXPECT_EQ(viOpen(rm, "GPIB0::22::INSTR", 0x40, 2000, &vi), VI_ERROR_INV_ACC_MODE);
}

// Each expression is run through the whole life of a find list: the find, the steps through it,
// its end and its close. The expected order is that of the resource file, followed by the ports
// from the serial map.
TEST_F(ResourceTest, FindListsTheResourceFileAndTheSerialPorts) {
    TempDir dir;
    PtyPair pty;
    // The lines differ on purpose: a comment line, leading blanks with lower case and a trailing
    // comment, a CRLF ending, a line that is no name, and a repeat of the first entry that must be
    // listed once. The GPIB name is well formed, yet no expression below finds it.
    WriteFile(dir.Path() + "/resources.txt",
              "# instruments on the station network\n"
              "TCPIP0::127.0.0.1::5025::SOCKET\n"
              "  tcpip::10.0.0.7::5025::socket   # meter\n"
              "GPIB0::22::INSTR\n"
              "not a resource\n"
              "\n"
              "ASRL7::INSTR\r\n"
              "USB0::0x1AB1::0x0588::DS1ED::INSTR\n"
              "TCPIP0::127.0.0.1::5025::SOCKET\n");
    // Only ASRL3 may come from this map. Its device exists, port 4 names a device that does not,
    // and "default = none" keeps the unmapped numbers out. ASRL7 is still found, because the
    // resource file lists it.
    WriteFile(dir.Path() + "/ports.conf",
              "default = none\n3 = " + pty.SlavePath() + "\n4 = /dev/qrx-no-such-port\n");
    // SetUp has already opened the manager, so the expected results also require that these
    // variables are looked up after that point.
    EnvVar resources("QRX_VISA_RESOURCES", (dir.Path() + "/resources.txt").c_str());
    EnvVar ports("QRX_SERIAL_MAP", (dir.Path() + "/ports.conf").c_str());

    const std::string tcp1 = "TCPIP0::127.0.0.1::5025::SOCKET", tcp2 = "TCPIP0::10.0.0.7::5025::SOCKET",
                      asrl7 = "ASRL7::INSTR", usb = "USB0::0x1AB1::0x0588::DS1ED::INSTR", asrl3 = "ASRL3::INSTR";
    struct Case {
        const char* expr;
        std::vector<std::string> found;
    };
    // '?' stands for one character and '*' repeats the item before it, so "?*" matches any run.
    // Letter case does not count: "asrl3::instr" finds ASRL3::INSTR. With ports 3 and 7 listed,
    // [0-5] picks the first and [^0-5] the second.
    const Case cases[] = {
        {"?*INSTR", {asrl7, usb, asrl3}},
        {"?*", {tcp1, tcp2, asrl7, usb, asrl3}},
        {"TCPIP?*SOCKET", {tcp1, tcp2}},
        {"ASRL?*INSTR", {asrl7, asrl3}},
        {"asrl3::instr", {asrl3}},
        {"ASRL[0-5]::INSTR", {asrl3}},
        {"ASRL[^0-5]::INSTR", {asrl7}},
        {"(ASRL|USB)?*", {asrl7, usb, asrl3}},
        {"TCPIP0::10.0.0.7?*", {tcp2}},
        {"TCPIP0::10a0a0a7?*", {}},  // '.' is no wild card
        {"GPIB?*", {}},
    };
    for (const Case& c : cases) {
        ViFindList list = 0;
        // The starting value 99 shows that the count is written even when nothing matches, where
        // it has to become 0.
        ViUInt32 count = 99;
        char desc[VI_FIND_BUFLEN] = {};
        ViStatus st = viFindRsrc(rm, c.expr, &list, &count, desc);
        std::vector<std::string> found;
        if (st == VI_SUCCESS) {
            // viFindRsrc delivers the first match itself and viFindNext the others. For three
            // matches the loop below succeeds twice and stops at its third call.
            found.push_back(desc);
            while (viFindNext(list, desc) == VI_SUCCESS) found.push_back(desc);
            // An exhausted list keeps answering "not found"; it neither starts over nor closes
            // itself, so the caller still has to close it.
            EXPECT_EQ(viFindNext(list, desc), VI_ERROR_RSRC_NFOUND);
            EXPECT_EQ(viClose(list), VI_SUCCESS);
            EXPECT_EQ(viFindNext(list, desc), VI_ERROR_INV_OBJECT);
        } else {
            EXPECT_EQ(st, VI_ERROR_RSRC_NFOUND) << c.expr;
            // Without a match there is no list handle, and so nothing to close.
            EXPECT_EQ(list, 0u);
        }
        EXPECT_EQ(found, c.found) << c.expr;
        EXPECT_EQ(count, c.found.size()) << c.expr;
    }
    ViFindList list = 0;
    ViUInt32 count = 0;
    char desc[VI_FIND_BUFLEN];
    // These are malformed in four ways: a repeat with nothing before it, an unclosed bracket, an
    // unclosed group, and a closing parenthesis without its opening one.
    for (const char* bad : {"*INSTR", "ASRL[0-9::INSTR", "(ASRL?*", "ASRL)"})
        EXPECT_EQ(viFindRsrc(rm, bad, &list, &count, desc), VI_ERROR_INV_EXPR) << bad;

    // A found serial port opens.
    ViSession vi = 0;
    ASSERT_EQ(viFindRsrc(rm, "ASRL3?*", &list, &count, desc), VI_SUCCESS);
    // The text from the find call goes to viOpen unchanged. The session and the list stay open so
    // that closing the manager below has both to clean up.
    EXPECT_EQ(viOpen(rm, desc, VI_NULL, 2000, &vi), VI_SUCCESS);
    // Closing the manager takes its find lists along.
    ASSERT_EQ(viClose(rm), VI_SUCCESS);
    EXPECT_EQ(viFindNext(list, desc), VI_ERROR_INV_OBJECT);
    // The serial session went with the manager too, so its handle is already invalid here.
    EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
}

// Nested repeats cost a backtracking matcher exponential time; the find
// calls match in time proportional to the expression and the name.
TEST_F(ResourceTest, NestedRepeatsMatchAtOnce) {
    TempDir dir;
    std::string list, longName = "TCPIP0::" + std::string(60, 'a') + "::5025::SOCKET";
    list += longName + "\n";
    // The x after the run of a's separates the two names. "((a+)+)+x?*" needs it and finds only
    // this one, while "((a*)*)*::5025::SOCKET" allows nothing between the run and the colons and
    // finds only the other.
    list += "TCPIP0::" + std::string(40, 'a') + "x::5025::SOCKET\n";
    WriteFile(dir.Path() + "/resources.txt", list);
    // No serial port may add to the results, so the counts below rest on the two listed names
    // alone.
    WriteFile(dir.Path() + "/ports.conf", "default = none\n");
    EnvVar resources("QRX_VISA_RESOURCES", (dir.Path() + "/resources.txt").c_str());
    EnvVar ports("QRX_SERIAL_MAP", (dir.Path() + "/ports.conf").c_str());
    struct Case {
        const char* expr;
        unsigned found;
    };
    // Neither name holds a Z, so the first row can only fail, after every way of splitting the
    // name has been ruled out. In the last row the repeated group is empty: a repeat that consumes
    // nothing must still come to an end.
    const Case cases[] = {
        {"((((?*)*)*)*)*Z", 0},
        {"TCPIP0::((a*)*)*::5025::SOCKET", 1},
        {"TCPIP0::((a+)+)+x?*", 1},
        {"TCPIP0::(a|aa|(a)*)*x?*", 1},
        {"((((?*)*)*)*)*", 2},
        {"(()*)*TCPIP?*", 2},
    };
    for (const Case& c : cases) {
        ViFindList found = 0;
        ViUInt32 count = 99;
        char desc[VI_FIND_BUFLEN] = {};
        auto t0 = std::chrono::steady_clock::now();
        ViStatus st = viFindRsrc(rm, c.expr, &found, &count, desc);
        // Far below what the backtracking took (minutes): a hang, not a figure.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20)) << c.expr;
        if (c.found == 0) {
            EXPECT_EQ(st, VI_ERROR_RSRC_NFOUND) << c.expr;
        } else {
            EXPECT_EQ(st, VI_SUCCESS) << c.expr;
            EXPECT_EQ(count, c.found) << c.expr;
            viClose(found);
        }
    }
}

// Session 0 is passed for the whole table, so a description needs no open session. The codes are
// written as unsigned bit patterns; as a signed ViStatus those with the top bit set are negative,
// which marks them as errors.
TEST(StatusDesc, DescribesTheStatusesItDefines) {
    struct Case {
        uint32_t status;
        const char* text;
    };
    // The texts are the VISA standard's descriptions of the codes.
    const Case cases[] = {
        {0x00000000, "VI_SUCCESS: Operation completed successfully."},
        {0x3FFF0002, "VI_SUCCESS_EVENT_EN: Specified event is already enabled for at least one of the specified mechanisms."},
        {0x3FFF0005, "VI_SUCCESS_TERM_CHAR: The specified termination character was read."},
        {0x3FFF0006, "VI_SUCCESS_MAX_CNT: The number of bytes read is equal to the input count."},
        {0x3FFF0082, "VI_WARN_NULL_OBJECT: The specified object reference is uninitialized."},
        {0xBFFF0011, "VI_ERROR_RSRC_NFOUND: Insufficient location information or the device or resource is not present in the system."},
        {0xBFFF0012, "VI_ERROR_INV_RSRC_NAME: Invalid resource reference specified. Parsing error."},
        {0xBFFF000E, "VI_ERROR_INV_OBJECT: The given session or object reference is invalid."},
        {0xBFFF000F, "VI_ERROR_RSRC_LOCKED: Specified type of lock cannot be obtained, or specified operation cannot be performed, because the resource is locked."},
        {0xBFFF0010, "VI_ERROR_INV_EXPR: Invalid expression specified for search."},
        {0xBFFF0015, "VI_ERROR_TMO: Timeout expired before operation completed."},
        {0xBFFF001D, "VI_ERROR_NSUP_ATTR: The specified attribute is not defined or supported by the referenced session, event, or find list."},
        {0xBFFF003E, "VI_ERROR_IO: Could not perform operation because of I/O error."},
        {0xBFFF009E, "VI_ERROR_LIBRARY_NFOUND: A code library required by VISA could not be located or loaded."},
        {0xBFFF00A6, "VI_ERROR_CONN_LOST: The connection for the given session has been lost."},
        {0xBFFF003C, "VI_ERROR_ALLOC: Insufficient system resources to perform necessary memory allocation."},
        {0xBFFF0000, "VI_ERROR_SYSTEM_ERROR: Unknown system error (miscellaneous error)."},
        {0xBFFF0067, "VI_ERROR_NSUP_OPER: The given session or object reference does not support this operation."},
        {0xBFFF0038, "VI_ERROR_BERR: Bus error occurred during transfer."},
        {0xBFFF009C, "VI_ERROR_SESN_NLOCKED: The current session did not have a lock on the resource."},
        {0x3FFF0085, "VI_WARN_UNKNOWN_STATUS: The status code passed to the operation could not be interpreted."},
    };
    for (const Case& c : cases) {
        char desc[256] = {};
        EXPECT_EQ(viStatusDesc(0, static_cast<ViStatus>(c.status), desc), VI_SUCCESS) << std::hex << c.status;
        EXPECT_STREQ(desc, c.text);
    }
    // Statuses of the drivers' own range, and any other, are not VISA's:
    // the callers then write their own text.
    for (uint32_t unknown : {0xBFFC0813u, 0x3FFC0803u, 0x12345678u, 0xBFFF7777u}) {
        // The result has to be negative. VI_WARN_UNKNOWN_STATUS has a text in the table above, but
        // it is positive and would not pass as the answer here.
        char desc[256] = {};
        EXPECT_LT(viStatusDesc(0, static_cast<ViStatus>(unknown), desc), 0) << std::hex << unknown;
    }
    // Any session may ask, an open one as well as a closed one.
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    char desc[256] = {};
    EXPECT_EQ(viStatusDesc(rm, VI_ERROR_TMO, desc), VI_SUCCESS);
    viClose(rm);
    EXPECT_EQ(viStatusDesc(rm, VI_ERROR_TMO, desc), VI_SUCCESS);
    // The status itself is known, so this refusal is due to the null buffer alone.
    EXPECT_EQ(viStatusDesc(0, VI_ERROR_TMO, nullptr), VI_ERROR_USER_BUF);
}

}  // namespace
