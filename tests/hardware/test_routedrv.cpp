// The LOBRA and GLIMO308 drivers against route_peer.py, a module written in
// Python apart from the drivers, on loopback ports.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "hardware/common.h"
#include "hardware/hw_internal.h"
#include "platform/visa/visa.h"
#include "route_peer.h"

namespace {

// Opens driver sessions to a peer process and checks each call from both ends: the lines the peer
// received, the relay image it built from them, and the routes the driver reports. Fresh hands
// over the lines that arrived since it was last called, while Image leaves them in place. Route
// calls take pairs of a value and a channel number. The driver answers route queries from its own
// record without sending anything, so the tests compare that record with the peer's image, above
// all after refused or failed calls.
constexpr int32_t kErrLine = static_cast<int32_t>(0xBFFC0811);
constexpr int32_t kErrChannel = static_cast<int32_t>(0xBFFC0813);

std::vector<std::string> Traces;
// Has the variadic form that the trace hook calls and keeps each formatted line; text beyond 511
// characters is cut.
void CaptureTrace(int, const char* format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    Traces.emplace_back(line);
}

std::string Rep(char c, int n) { return std::string(static_cast<size_t>(n), c); }

using Peer = RoutePeer;

class RouteDrvTest : public ::testing::Test {
protected:
    void TearDown() override {
        // A handle of 0 means that the test opened no such session. The trace hook is global and
        // would otherwise go on collecting in the next test.
        if (lobra_) vqlobracmd_close(lobra_);
        if (glimo_) vqglimo308_close(glimo_);
        SpyTrace = nullptr;
    }
    void OpenLobra(Peer& p) {
        std::string res = p.Resource();
        ASSERT_EQ(vqlobracmd_init(res.data(), 1, 1, &lobra_), 0);
        ASSERT_NE(lobra_, 0u);
        p.vi = lobra_;
        // Opening with both flags set identifies and resets the module. Reading these lines here
        // also empties the list, so a test sees only its own traffic.
        EXPECT_EQ(p.Fresh(), (std::vector<std::string>{"*IDN?", "*RST"}));
    }
    void OpenGlimo(Peer& p) {
        std::string res = p.Resource();
        ASSERT_EQ(vqglimo308_init(res.data(), 1, 1, &glimo_), 0);
        ASSERT_NE(glimo_, 0u);
        p.vi = glimo_;
        // The lines sent while opening are dropped, for the same reason as with LOBRA.
        p.Fresh();
    }
    std::vector<int16_t> LobraState() {
        // Room for 300 channels of two values each. The fill of -1 makes places the driver did not
        // write stand out if the count is too high.
        std::vector<int16_t> pairs(600, -1);
        int32_t n = -1;
        EXPECT_EQ(vqlobracmd_route_q(lobra_, &n, pairs.data()), 0);
        // A negative count is treated as none, since it would turn into a huge size in the cast.
        pairs.resize(static_cast<size_t>(2 * std::max(n, 0)));
        return pairs;
    }
    std::vector<int16_t> GlimoState() {
        // 616 is 308 outputs of two values each.
        std::vector<int16_t> pairs(616, -1);
        int32_t n = -1;
        EXPECT_EQ(vqglimo308_route_q(glimo_, &n, pairs.data()), 0);
        pairs.resize(static_cast<size_t>(2 * std::max(n, 0)));
        return pairs;
    }
    uint32_t lobra_ = 0, glimo_ = 0;
};

TEST_F(RouteDrvTest, LobraAxieRoutesAppliedAndQueried) {
    Peer p("lobraaxie", "KORVANT,LOBRAAXIE,SN7,1.0");
    ASSERT_TRUE(p.py.Started());
    OpenLobra(p);
    EXPECT_TRUE(LobraState().empty());

    // The first value is a mask of lines: 1 the first, 2 the second, 3 both.
    int16_t ch5[] = {1, 5};
    ASSERT_EQ(vqlobracmd_route_gp(lobra_, 1, ch5, 1), 0);
    EXPECT_EQ(p.Fresh(), (std::vector<std::string>{"ROUTE:SETUP 1100" + Rep('0', 4) + "1" + Rep('0', 295)}));
    int16_t more[] = {2, 5, 3, 300};
    // Connecting adds to what is already closed: channel 5 had mask 1 and gets 2, which makes 3.
    // Both lines are now in use, so the bus digits become 1111.
    ASSERT_EQ(vqlobracmd_route_gp(lobra_, 2, more, 1), 0);
    EXPECT_EQ(p.Image(), "1111 " + Rep('0', 4) + "3" + Rep('0', 294) + "3");
    EXPECT_EQ(LobraState(), (std::vector<int16_t>{3, 5, 3, 300}));

    // Line 1 of channel 300 off, then everything of channel 5 (mask 0).
    int16_t off[] = {1, 300, 0, 5};
    ASSERT_EQ(vqlobracmd_route_gp(lobra_, 2, off, 0), 0);
    EXPECT_EQ(p.Image(), "0011 " + Rep('0', 299) + "2");
    EXPECT_EQ(LobraState(), (std::vector<int16_t>{2, 300}));

    // Disconnecting open lines still sends the whole image.
    int16_t idle[] = {1, 17};
    ASSERT_EQ(vqlobracmd_route_gp(lobra_, 1, idle, 0), 0);
    // One line for each of the three route calls since the last Fresh. The state queries in
    // between add none.
    EXPECT_EQ(p.Fresh().size(), 3u);

    ASSERT_EQ(vqlobracmd_route_off_all(lobra_), 0);
    EXPECT_EQ(p.Fresh().back(), "ROUTE:OPEN:ALL");
    EXPECT_TRUE(LobraState().empty());
    EXPECT_EQ(p.py.Control("errors"), "0");
}

TEST_F(RouteDrvTest, Lobra308SendsAllFourGroupsInOneLine) {
    Peer p("lobra308", "KORVANT,LOBRA308,SN8,1.0");
    OpenLobra(p);
    int16_t ch40[] = {2, 40};
    // Channels are sent in groups of 36: channel 40 is 36 + 4, the fourth of the second group, so
    // 3 zeros stand before its digit and 32 after it. The bus digits belong to a group, which is
    // why only SETUP2 has 0011.
    ASSERT_EQ(vqlobracmd_route_gp(lobra_, 1, ch40, 1), 0);
    const std::string empty = "0000" + Rep('0', 36);
    EXPECT_EQ(p.Fresh(), (std::vector<std::string>{"ROUTE:SETUP1 " + empty + ";SETUP2 0011" + Rep('0', 3) + "2" +
                                                   Rep('0', 32) + ";SETUP3 " + empty + ";SETUP4 " + empty}));
    // The peer's image joins the groups into 144 channel digits: 39 zeros, the 2 of channel 40 and
    // 104 zeros.
    EXPECT_EQ(p.Image(), "0000,0011,0000,0000 " + Rep('0', 39) + "2" + Rep('0', 104));
    EXPECT_EQ(p.py.Control("errors"), "0");
}

// A pair refused half-way leaves nothing marked: the next call switches
// only what it asks, and high-voltage relays never close unasked.
TEST_F(RouteDrvTest, LobraRefusedRouteLeavesNothingMarked) {
    Peer p("lobraaxie", "KORVANT,LOBRAAXIE,SN7,1.0");
    OpenLobra(p);
    struct Case {
        int16_t pairs[4];
        int32_t connect;
        int32_t status;
    } cases[] = {
        {{1, 3, 1, 0}, 1, kErrChannel},    // channel 0
        {{1, 3, 2, 301}, 1, kErrChannel},  // beyond the module
        {{1, 3, 4, 8}, 1, kErrLine},       // mask 4
        {{1, 3, 5, 8}, 0, kErrLine},
    };
    // The first pair is valid in every case, so the refusal comes after a pair that could already
    // have been marked. Nothing may reach the module, not even the valid part.
    for (Case& c : cases) {
        SCOPED_TRACE(c.pairs[3]);
        EXPECT_EQ(vqlobracmd_route_gp(lobra_, 2, c.pairs, c.connect), c.status);
        EXPECT_TRUE(p.Fresh().empty());
    }
    int16_t ch7[] = {1, 7};
    ASSERT_EQ(vqlobracmd_route_gp(lobra_, 1, ch7, 1), 0);
    // Channel 3 was named in each refused call; its digit must still be 0 here.
    EXPECT_EQ(p.Image(), "1100 " + Rep('0', 6) + "1" + Rep('0', 293));
    EXPECT_EQ(LobraState(), (std::vector<int16_t>{1, 7}));

    // A refused disconnection keeps what is connected.
    int16_t undo[] = {0, 7, 4, 7};
    EXPECT_EQ(vqlobracmd_route_gp(lobra_, 2, undo, 0), kErrLine);
    int16_t ch9[] = {2, 9};
    ASSERT_EQ(vqlobracmd_route_gp(lobra_, 1, ch9, 1), 0);
    EXPECT_EQ(LobraState(), (std::vector<int16_t>{1, 7, 2, 9}));
}

TEST_F(RouteDrvTest, LobraResetAndSelfTestAnswerWhatTheModuleAnswers) {
    Peer p("lobraaxie", "KORVANT,LOBRAAXIE,SN7,1.0");
    OpenLobra(p);
    // A preset value that no passed test gives, so the 0 below must have come from the driver.
    int16_t result = -7;
    char text[256] = "";
    ASSERT_EQ(vqlobracmd_self_test(lobra_, &result, text), 0);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(text, "Ошибок нет");
    p.py.Control("tst 5");
    // The call itself succeeds: a fault the module reports comes back in the result and the text,
    // not in the status.
    ASSERT_EQ(vqlobracmd_self_test(lobra_, &result, text), 0);
    EXPECT_EQ(result, 5);
    EXPECT_STREQ(text, "Ошибка самоконтроля (код 5)");
    EXPECT_EQ(p.Fresh(), (std::vector<std::string>{"*TST?", "*TST?"}));

    int16_t ch1[] = {1, 1};
    ASSERT_EQ(vqlobracmd_route_gp(lobra_, 1, ch1, 1), 0);
    ASSERT_EQ(vqlobracmd_reset(lobra_), 0);
    EXPECT_EQ(p.Fresh().back(), "*RST");
    // A reset clears the driver's record as well as the module, otherwise the next route would
    // send channel 1 again.
    EXPECT_TRUE(LobraState().empty());

    // A module that went away: reset and self-test say so.
    p.py.Control("hangup");
    EXPECT_LT(vqlobracmd_reset(lobra_), 0);
    EXPECT_LT(vqlobracmd_self_test(lobra_, &result, text), 0);
    EXPECT_NE(result, 0);
    EXPECT_LT(vqlobracmd_route_gp(lobra_, 1, ch1, 1), 0);
}

TEST_F(RouteDrvTest, LobraInitRefusesUnknownModelAndForeignSessions) {
    Peer p("lobraaxie", "KORVANT,LOBRA9,SN7,1.0");
    std::string res = p.Resource();
    // A non-zero start shows that a failed open sets the handle to 0, so the caller is not left
    // with an old number.
    uint32_t vi = 77;
    EXPECT_EQ(vqlobracmd_init(res.data(), 1, 1, &vi), static_cast<int32_t>(0xBFFF0011));
    EXPECT_EQ(vi, 0u);
    // The handle's address is the fourth parameter, and the status is the one for which the
    // message functions name parameter 4.
    EXPECT_EQ(vqlobracmd_init(res.data(), 1, 1, nullptr), static_cast<int32_t>(0xBFFC0004));

    // A session the driver did not open carries no record of its own.
    uint32_t rm = 0, other = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, res.c_str(), VI_NULL, 2000, &other), VI_SUCCESS);
    int16_t ch1[] = {1, 1};
    int32_t n = 0;
    int16_t result = 0;
    // Each call must find its own record for the session before it does anything else; a valid
    // VISA session is not enough, and the GLIMO308 driver refuses it in the same way.
    EXPECT_EQ(vqlobracmd_route_gp(other, 1, ch1, 1), static_cast<int32_t>(0xBFFF000E));
    EXPECT_EQ(vqlobracmd_route_q(other, &n, nullptr), static_cast<int32_t>(0xBFFF000E));
    EXPECT_EQ(vqlobracmd_reset(other), static_cast<int32_t>(0xBFFF000E));
    EXPECT_EQ(vqlobracmd_self_test(other, &result, nullptr), static_cast<int32_t>(0xBFFF000E));
    EXPECT_EQ(vqglimo308_route_off_all(other), static_cast<int32_t>(0xBFFF000E));
    // Closing the resource manager also closes the sessions opened through it, so the other
    // session needs no close of its own.
    viClose(rm);
}

TEST_F(RouteDrvTest, LobraTracesRoutesAndCutsLongLists) {
    Peer p("lobraaxie", "KORVANT,LOBRAAXIE,SN7,1.0");
    // The hook is set before the session is opened because the first traces come from the opening
    // itself.
    SpyTrace = CaptureTrace;
    Traces.clear();
    OpenLobra(p);
    ASSERT_GE(Traces.size(), 3u);
    EXPECT_EQ(Traces[0], "vqlobracmd_init " + p.Resource() + "\n");
    // rfind with position 0 tests only the start of the string, so whatever follows the
    // identification does not matter.
    EXPECT_EQ(Traces[1].rfind(" vqlobracmd IDN=KORVANT,LOBRAAXIE,SN7,1.0", 0), 0u);
    EXPECT_EQ(Traces[2], "vqlobracmd_reset\n");
    std::vector<int16_t> pairs;
    // Thirty pairs written like "1-100," would take about 180 characters. The trace must stop well
    // short of that and end in dots, while the count in front still says 30.
    for (int16_t c = 100; c < 130; ++c) pairs.insert(pairs.end(), {1, c});
    Traces.clear();
    ASSERT_EQ(vqlobracmd_route_gp(lobra_, 30, pairs.data(), 1), 0);
    ASSERT_EQ(Traces.size(), 1u);
    const std::string& t = Traces[0];
    EXPECT_EQ(t.rfind("vqlobracmd_route_gp todo=1, (30)[1-100,1-101,", 0), 0u);
    EXPECT_EQ(t.substr(t.size() - 5), "...]\n");
    EXPECT_LT(t.size(), 90u);
}

// The register-based modules are reached over VXI only, which this
// station's VISA has no bus for: the image is built and the block move is
// refused.
TEST_F(RouteDrvTest, LobraRegisterImageOfLobra5) {
    Peer p("lobraaxie", "KORVANT,LOBRAAXIE,SN7,1.0");
    OpenLobra(p);
    // The model is changed inside the record of a session that is really open to the peer, so the
    // register path can be run without such a module.
    LobraSession* r = LobraRecordOf(lobra_);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(LobraSetModel(r, 0x169), 0);
    EXPECT_EQ(r->channels, 200);
    // Reads the k-th 32-bit word of the byte image in the host's byte order; memcpy avoids any
    // demand on alignment.
    const auto word = [&](int k) {
        uint32_t w;
        std::memcpy(&w, r->wanted + 4 * k, 4);
        return w;
    };
    int16_t ch51[] = {1, 51};
    // The status reports the refused block move, but the wanted image has been filled in by then
    // and can be inspected.
    EXPECT_EQ(vqlobracmd_route_gp(lobra_, 1, ch51, 1), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(word(0), 0x100u);
    EXPECT_EQ(word(12), 0x30u);
    int16_t far[] = {2, 200, 1, 49};
    EXPECT_EQ(vqlobracmd_route_gp(lobra_, 2, far, 1), VI_ERROR_NSUP_OPER);
    // Channel 200: word 12, bit 24 + 2 + 1; channel 49: word 12, bit 0.
    EXPECT_EQ(word(12), 0x08000001u | 0xF0u);
    // Mask 0 releases all lines of a channel, so the channel bits go out in both words.
    int16_t off[] = {0, 51, 0, 200, 0, 49};
    EXPECT_EQ(vqlobracmd_route_gp(lobra_, 3, off, 0), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(word(0), 0u);
    EXPECT_EQ(word(12), 0xF0u);  // bus relays are never opened by a route
    int16_t result = 0;
    char text[256] = "";
    EXPECT_EQ(vqlobracmd_self_test(lobra_, &result, text), DRV_WARN_NO_SELF_TEST);
    // The result starts at 0, so a module without a self-test must have it changed and cannot be
    // taken for one that passed.
    EXPECT_NE(result, 0);
    EXPECT_STREQ(text, "Модуль не выполняет самоконтроль");
    EXPECT_EQ(vqlobracmd_reset(lobra_), VI_ERROR_NSUP_OPER);
}

TEST_F(RouteDrvTest, GlimoRoutesAppliedAndQueried) {
    Peer p("glimo", "KORVANT,GLIMO308,SN1,2.0");
    OpenGlimo(p);
    int16_t led1[] = {1, 1};
    ASSERT_EQ(vqglimo308_route_gp(glimo_, 1, led1), 0);
    EXPECT_EQ(p.Fresh(), (std::vector<std::string>{"ROUTE:SETUP 1" + Rep('0', 307)}));
    // Here the first value is on or off and any non-zero counts as on: 7 is reported back as 1.
    // Pairs apply in order, so output 5 is lit and put out again within one call, and output 1
    // stays lit from before.
    int16_t blink[] = {1, 5, 0, 5, 7, 308};
    ASSERT_EQ(vqglimo308_route_gp(glimo_, 3, blink), 0);
    EXPECT_EQ(p.Image(), "- 1" + Rep('0', 306) + "1");
    EXPECT_EQ(GlimoState(), (std::vector<int16_t>{1, 1, 1, 308}));
    p.Fresh();

    // Refused half-way: the next call lights only what it names.
    int16_t bad[] = {1, 2, 1, 309};
    EXPECT_EQ(vqglimo308_route_gp(glimo_, 2, bad), kErrChannel);
    int16_t zero[] = {1, 0};
    EXPECT_EQ(vqglimo308_route_gp(glimo_, 1, zero), kErrChannel);
    EXPECT_TRUE(p.Fresh().empty());
    int16_t led3[] = {1, 3, 0, 1};
    ASSERT_EQ(vqglimo308_route_gp(glimo_, 2, led3), 0);
    // Output 3 is added and 1 put out. Output 2 from the refused call is absent, and 308 remains
    // from the earlier one.
    EXPECT_EQ(GlimoState(), (std::vector<int16_t>{1, 3, 1, 308}));
    EXPECT_EQ(p.Image(), "- 001" + Rep('0', 304) + "1");

    ASSERT_EQ(vqglimo308_route_off_all(glimo_), 0);
    EXPECT_EQ(p.Fresh().back(), "ROUTE:OPEN:ALL");
    EXPECT_TRUE(GlimoState().empty());
    EXPECT_EQ(p.py.Control("errors"), "0");
}

TEST_F(RouteDrvTest, GlimoFailedWritesKeepWhatTheUnitShows) {
    Peer p("glimo", "KORVANT,GLIMO308,SN1,2.0");
    OpenGlimo(p);
    int16_t led4[] = {1, 4};
    ASSERT_EQ(vqglimo308_route_gp(glimo_, 1, led4), 0);
    p.py.Control("hangup");
    int16_t led6[] = {1, 6};
    EXPECT_LT(vqglimo308_route_gp(glimo_, 1, led6), 0);
    // The write for output 6 failed, so the record keeps the last image that was sent
    // successfully.
    EXPECT_EQ(GlimoState(), (std::vector<int16_t>{1, 4}));
    EXPECT_LT(vqglimo308_reset(glimo_), 0);
    // A failed reset differs from a failed route: the record is emptied even though the call
    // returns an error.
    EXPECT_TRUE(GlimoState().empty());
    EXPECT_LT(vqglimo308_route_gp(glimo_, 1, led4), 0);
    EXPECT_LT(vqglimo308_route_off_all(glimo_), 0);
    EXPECT_TRUE(GlimoState().empty());
    int16_t result = 0;
    char text[256] = "";
    EXPECT_LT(vqglimo308_self_test(glimo_, &result, text), 0);
    // The result was 0 before the call, so the driver itself marks a self-test that could not be
    // carried out as not passed.
    EXPECT_NE(result, 0);
}

TEST_F(RouteDrvTest, GlimoInitAndSelfTest) {
    // The name is the right one without its last digit, so a partial match must not be accepted.
    Peer wrong("glimo", "KORVANT,GLIMO30,SN1,2.0");
    std::string res = wrong.Resource();
    uint32_t vi = 5;
    EXPECT_EQ(vqglimo308_init(res.data(), 1, 1, &vi), static_cast<int32_t>(0xBFFF0011));
    EXPECT_EQ(vi, 0u);

    Peer p("glimo", "KORVANT,GLIMO308,SN1,2.0");
    res = p.Resource();
    // The handle goes into the fixture's member, so TearDown closes the session even if a later
    // check ends the test.
    ASSERT_EQ(vqglimo308_init(res.data(), 1, 1, &glimo_), 0);
    p.vi = glimo_;
    EXPECT_EQ(p.Fresh(), (std::vector<std::string>{"*IDN?", "*RST"}));
    p.py.Control("tst 3");
    int16_t result = 0;
    char text[256] = "";
    ASSERT_EQ(vqglimo308_self_test(glimo_, &result, text), 0);
    EXPECT_EQ(result, 3);
    EXPECT_STREQ(text, "Ошибка самоконтроля (код 3)");
    EXPECT_EQ(p.Fresh(), (std::vector<std::string>{"*TST?"}));
}

TEST(RouteDrvTexts, ErrorMessages) {
    char text[256];
    struct Case {
        uint32_t status;
        const char* lobra;
        const char* glimo;
    } cases[] = {
        {0xBFFC0001, "Ошибка параметра 1", "Ошибка параметра 1"},
        {0xBFFC0004, "Ошибка параметра 4", "Ошибка параметра 4"},
        {0xBFFC0011, "Wrong instrument model", "Несоответствие типа инструмента"},
        {0xBFFC0803, "Инструмент занят (идет процесс ввода/вывода)", "Инструмент занят (идет процесс ввода/вывода)"},
        {0xBFFC0813, "Недопустимый номер канала", "Недопустимый номер канала"},
    };
    // The same codes go to both drivers, since their texts are not all alike: a wrong model is
    // worded differently by each.
    for (const Case& c : cases) {
        EXPECT_EQ(vqlobracmd_error_message(0, static_cast<int32_t>(c.status), text), 0);
        EXPECT_STREQ(text, c.lobra);
        EXPECT_EQ(vqglimo308_error_message(0, static_cast<int32_t>(c.status), text), 0);
        EXPECT_STREQ(text, c.glimo);
    }
    EXPECT_EQ(vqlobracmd_error_message(0, static_cast<int32_t>(0xBFFC0811), text), 0);
    EXPECT_STREQ(text, "Недопустимый номер линии");
    // The line number code belongs to LOBRA only. GLIMO308 answers with a warning but still fills
    // the buffer, with the code in hexadecimal.
    EXPECT_EQ(vqglimo308_error_message(0, static_cast<int32_t>(0xBFFC0811), text), VI_WARN_UNKNOWN_STATUS);
    EXPECT_STREQ(text, "Неизвестный код статуса 0xBFFC0811");
    char visa[256];
    viStatusDesc(0, VI_ERROR_TMO, visa);
    // For a VISA status the driver gives the text of viStatusDesc, so the expected string is
    // fetched from VISA and not written out here.
    EXPECT_EQ(vqlobracmd_error_message(0, VI_ERROR_TMO, text), 0);
    EXPECT_STREQ(text, visa);
}

}  // namespace
