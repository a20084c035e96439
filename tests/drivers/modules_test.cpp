// The module families' stand-ins, loaded as the system loads them, on the
// station their common core shares: command lines with their read-back and
// pulses on the simulated clock, a harness relay and a back-fed voltage on
// a module's line, ADC readings of the harness, 1-Wire sensors, carrier
// positions, injected faults.
#include <cstring>
#include <string>
#include <vector>

#define VQ_LIST_ONLY
#include "hardware/vqaspel.h"
#include "hardware/vqdorek8a.h"
#include "hardware/vqguron24.h"
#include "hardware/vqmbase.h"
#include "hardware/vqtelbo.h"
#include "sim_unit.h"
#include "test_paths.h"

namespace {

// The handle is never closed, so a library and its state stay loaded for the whole process; a
// further dlopen of the same path yields the same library again. RTLD_LOCAL keeps one family's
// symbols out of the others' lookups. A failed load aborts, because callers use the result without
// a check.
void* Lib(const char* name) {
  std::string path = Utf8Path(QRX_BIN_DIR, "/") + name + ".so";
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::fprintf(stderr, "%s\n", dlerror());
    std::abort();
  }
  return h;
}

// F is a function type that the cast takes on trust: a signature that differs from the export
// still compiles and goes wrong only when called. The symbol is looked up on each use, and a
// missing one aborts instead of returning null.
template <class F>
F* Sym(const char* lib, const char* name) {
  void* p = dlsym(Lib(lib), name);
  if (!p) {
    std::fprintf(stderr, "%s: no export %s\n", lib, name);
    std::abort();
  }
  return reinterpret_cast<F*>(p);
}

// The export of a family's list, typed by that list.
#define DECLARE_TYPE(kind, result, name, params, args) using name##_t = result params;
// Each list macro applies DECLARE_TYPE to its entries, which gives one fn_t alias per export. MOD
// then builds both the alias and the symbol string from the one name, so a call to an export that
// is not in a list fails to compile.
VQASPEL_EXPORTS(DECLARE_TYPE)
VQGURON24_EXPORTS(DECLARE_TYPE)
VQDOREK8A_EXPORTS(DECLARE_TYPE)
VQMBASE_EXPORTS(DECLARE_TYPE)
VQTELBO_EXPORTS(DECLARE_TYPE)
VQ1W1820_EXPORTS(DECLARE_TYPE)
#undef DECLARE_TYPE
#define MOD(lib, fn) (*Sym<fn##_t>(lib, #fn))
#define ASPEL(fn) MOD("vqaspel_32", fn)
#define GURON(fn) MOD("vqguron24_32", fn)
#define DOREK(fn) MOD("vqdorek8a_32", fn)
#define BELVO(fn) MOD("vqmbase_32", fn)
#define TELBO(fn) MOD("vqtelbo_32", fn)
#define OW(fn) MOD("vq1w1820_32", fn)

// The core's controls.
int32_t Set(const std::string& statement) {
  // Returns the core's status: 0 when the statement is taken, negative when it is refused. Tests
  // that depend on a statement must check this, or they run on a station that was not set up.
  return (*Sym<int32_t(const char*)>("vqsimcore", "vqsim_set"))(statement.c_str());
}
// Gives the edges of one channel as (time, level) pairs. The buffers hold 64 entries and the count
// is cut to 64, so a larger return value cannot lead the loop past their end; a negative one gives
// an empty list.
std::vector<std::pair<double, int>> Events(const char* tag, int channel) {
  auto f = Sym<int32_t(const char*, int32_t, double*, int32_t*, int32_t)>("vqsimcore", "vqsim_line_events");
  std::vector<double> t(64);
  std::vector<int32_t> l(64);
  int n = std::min<int>(f(tag, channel, t.data(), l.data(), 64), 64);
  std::vector<std::pair<double, int>> out;
  for (int i = 0; i < n; ++i) out.push_back({t[size_t(i)], l[size_t(i)]});
  return out;
}
double Now() { return (*Sym<double()>("vqsimcore", "vqsim_now"))(); }

// The status a module call answers for a session that is closed or belongs to another family. The
// cast is needed because the literal does not fit a positive int32_t, while the exports return
// signed values.
constexpr int32_t kInvSession = int32_t(0xBFFF000E);
constexpr double kOver = VQ6483_OVER_RANGE;

// The station lives in the core library and outlasts a single test, so it is cleared on both sides
// of each one. With the time scale at 0, exact comparisons of edge times become possible.
class Modules : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Set("CLEAR"), 0);
    ASSERT_EQ(Set("TIME_SCALE 0"), 0);  // the clock moves only when told
  }
  void TearDown() override {
    Set("CLEAR");
    // Puts the clock's scale back to 1, since the setting would otherwise carry over to whatever
    // runs next in this process.
    Set("TIME_SCALE 1");
  }
};

TEST_F(Modules, AspelGroupCommandsSwitchReadBackAndResetEveryLine) {
  uint32_t vi = 0;
  ASSERT_EQ(ASPEL(vqaspel_init)("aspel1", 1, 1, &vi), 0);
  uint16_t lines[VQASPEL_CHANNELS] = {};
  lines[0] = 1, lines[4] = 2, lines[31] = 4;
  ASSERT_EQ(ASPEL(vqaspel_manual_group_cmd)(vi, 1, lines), 0);
  uint16_t st[VQASPEL_CHANNELS] = {};
  ASSERT_EQ(ASPEL(vqaspel_state)(vi, st), 0);
  EXPECT_EQ(std::vector<uint16_t>(st, st + VQASPEL_CHANNELS), std::vector<uint16_t>(lines, lines + VQASPEL_CHANNELS));

  // Onto another line: the channel leaves the first. Others stay.
  ASSERT_EQ(ASPEL(vqaspel_manual_cmd)(vi, 1, 3, 1), 0);
  // Off by a group array: only the channels it names.
  uint16_t off[VQASPEL_CHANNELS] = {};
  off[4] = 2;
  ASSERT_EQ(ASPEL(vqaspel_manual_group_cmd)(vi, 0, off), 0);
  ASSERT_EQ(ASPEL(vqaspel_state)(vi, st), 0);
  EXPECT_EQ(st[0], 3);
  EXPECT_EQ(st[4], 0);
  EXPECT_EQ(st[31], 4);

  // A line the module lacks is refused whole: nothing moved.
  uint16_t bad[VQASPEL_CHANNELS] = {};
  // The entry for channel 3 is valid by itself. Its state staying 0 below shows that the whole
  // array is checked before anything is switched.
  bad[2] = 1, bad[3] = VQASPEL_LINES + 1;
  EXPECT_LT(ASPEL(vqaspel_manual_group_cmd)(vi, 1, bad), 0);
  EXPECT_LT(ASPEL(vqaspel_manual_cmd)(vi, VQASPEL_CHANNELS + 1, 1, 1), 0);
  ASSERT_EQ(ASPEL(vqaspel_state)(vi, st), 0);
  EXPECT_EQ(st[2], 0);

  // No array with command 0 switches everything off; so does reset.
  ASSERT_EQ(ASPEL(vqaspel_manual_group_cmd)(vi, 0, nullptr), 0);
  ASSERT_EQ(ASPEL(vqaspel_state)(vi, st), 0);
  for (uint16_t s : st) EXPECT_EQ(s, 0);
  // Lines are switched on again first, so that the reset has something to clear.
  ASSERT_EQ(ASPEL(vqaspel_manual_group_cmd)(vi, 1, lines), 0);
  ASSERT_EQ(ASPEL(vqaspel_reset)(vi), 0);
  ASSERT_EQ(ASPEL(vqaspel_state)(vi, st), 0);
  for (uint16_t s : st) EXPECT_EQ(s, 0);

  ASSERT_EQ(ASPEL(vqaspel_close)(vi), 0);
  EXPECT_EQ(ASPEL(vqaspel_state)(vi, st), kInvSession);
  // A session of another family is no ASPEL session.
  uint32_t g = 0;
  // A live handle is needed here: it shows that the refusal comes from the family, not from a
  // closed or unknown session.
  ASSERT_EQ(GURON(vqguron24_init)("guron1", 1, 1, &g), 0);
  EXPECT_EQ(ASPEL(vqaspel_state)(g, st), kInvSession);
  GURON(vqguron24_close)(g);
}

TEST_F(Modules, PulsesKeepTheirLengthOnTheSimulatedClock) {
  uint32_t g = 0;
  ASSERT_EQ(GURON(vqguron24_init)("guron2", 1, 1, &g), 0);
  // The clock stands still between this reading and the command, which is why the on edge can be
  // compared with t0 exactly.
  double t0 = Now();
  ASSERT_EQ(GURON(vqguron24_command)(g, 5, 0.010), 0);
  uint16_t st[VQGURON24_CHANNELS] = {};
  ASSERT_EQ(GURON(vqguron24_state)(g, st), 0);
  EXPECT_EQ(st[4], 1);
  ASSERT_EQ(Set("ADVANCE 0.0099"), 0);
  ASSERT_EQ(GURON(vqguron24_state)(g, st), 0);
  EXPECT_EQ(st[4], 1) << "still on 0.1 ms before its end";
  // This brings the total to 10.1 ms, just past the 10 ms pulse.
  ASSERT_EQ(Set("ADVANCE 0.0002"), 0);
  ASSERT_EQ(GURON(vqguron24_state)(g, st), 0);
  EXPECT_EQ(st[4], 0);
  // The module was opened as "guron2", yet its events are asked for under the upper-case tag.
  auto ev = Events("GURON2", 5);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].second, 1);
  EXPECT_EQ(ev[1].second, 0);
  EXPECT_DOUBLE_EQ(ev[0].first, t0);
  // The clock jumped from 9.9 ms to 10.1 ms. An off edge stamped with the time of the jump would
  // read 0.0101 and fail this tolerance.
  EXPECT_NEAR(ev[1].first - ev[0].first, 0.010, 1e-12) << "the off edge at the pulse's own end";

  // A programmed sequence: each channel its own length, running until the longest ends.
  ASSERT_EQ(GURON(vqguron24_set_cmd_time)(g, 1, 0.02), 0);
  ASSERT_EQ(GURON(vqguron24_set_cmd_time)(g, 2, 0.05), 0);
  ASSERT_EQ(GURON(vqguron24_start)(g, 0), 0);
  int32_t running = 0;
  // 30 ms lies between the two lengths: channel 1 ended at 20 ms, channel 2 runs to 50 ms. The
  // next step reaches 60 ms, past both.
  ASSERT_EQ(Set("ADVANCE 0.03"), 0);
  ASSERT_EQ(GURON(vqguron24_gstart_q)(g, &running), 0);
  EXPECT_EQ(running, 1);
  ASSERT_EQ(GURON(vqguron24_state)(g, st), 0);
  EXPECT_EQ(st[0], 0);
  EXPECT_EQ(st[1], 1);
  ASSERT_EQ(Set("ADVANCE 0.03"), 0);
  ASSERT_EQ(GURON(vqguron24_gstart_q)(g, &running), 0);
  EXPECT_EQ(running, 0);
  GURON(vqguron24_close)(g);
}

// A netlist relay's coil on ASPEL channel 3 / line 1, a supply of 27 V
// that channel 4 on line 2 puts on X1:3, and a DOREK8A input on X1:3.
const char kNet[] =
    "CONNECTOR X1 0 8\n"
    "RELAY ASPELH/3/1 X1:1 X1:2 no 10 5\n"
    "CMDLINE ASPELH/4/2 X1:3 27 1\n"
    "RES X1:3 GND 1k\n"
    "ADC DOREKH/1 X1:3\n";

TEST_F(Modules, ModuleLinesDriveTheMainUnitsHarness) {
  SimUnit u(kNet);
  ASSERT_EQ(u.status, 0);
  uint32_t a = 0, d = 0;
  ASSERT_EQ(ASPEL(vqaspel_init)("aspelh", 1, 1, &a), 0);
  ASSERT_EQ(DOREK(vqdorek8a_init)("dorekh", 1, 1, &d), 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  // Pair counts contacts from 0, so this is X1:1 against X1:2, the two ends of the relay's
  // contact.
  ASSERT_EQ(u.Pair(0, 1), 0);
  EXPECT_EQ(u.Measure(), kOver) << "the relay's contact open at rest";
  ASSERT_EQ(ASPEL(vqaspel_manual_cmd)(a, 3, 2, 1), 0);
  // This reading is thrown away; it only lets simulated time pass, so that a contact that was
  // going to move would have done so before the checked reading.
  u.Measure();
  EXPECT_EQ(u.Measure(), kOver) << "the wrong line leaves the coil dead";
  ASSERT_EQ(ASPEL(vqaspel_manual_cmd)(a, 3, 1, 1), 0);
  u.Measure();  // the contact makes 10 ms into this 20 ms reading
  EXPECT_TRUE(Near(u.Measure(), 0.05)) << "closed through its 0.05 Ohm contact";

  // The back-fed supply: 27 V through 1 Ohm into 1 kOhm, seen by the meter and the ADC.
  double v[VQDOREK8A_CHANNELS] = {};
  // Takes one complete sample and returns the first channel. Each read needs its own start, hence
  // the full sequence every time. The checks are EXPECT because ASSERT returns without a value,
  // which does not compile in a lambda that returns a double.
  auto sample = [&] {
    EXPECT_EQ(DOREK(vqdorek8a_mode_once)(d), 0);
    EXPECT_EQ(DOREK(vqdorek8a_start)(d), 0);
    int32_t n = 0, over = -1;
    EXPECT_EQ(DOREK(vqdorek8a_read_sample)(d, v, &n, &over), 0);
    EXPECT_EQ(n, VQDOREK8A_CHANNELS);
    return v[0];
  };
  ASSERT_EQ(DOREK(vqdorek8a_input_trigger)(d, 1), 0);
  // The refused call leaves the range in force as it was, which the clamp at 10 V further down
  // depends on.
  ASSERT_EQ(DOREK(vqdorek8a_range)(d, 0, 100.0), static_cast<int32_t>(0xBFFC0002)) << "above its largest range";
  EXPECT_NEAR(sample(), 0.0, 1e-9);
  ASSERT_EQ(u.Mode(VQ6483_MODE_UDC), 0);
  ASSERT_EQ(u.Pair(2, 7), 0);  // X1:3 against X1:8, which floats: against the meter's ground
  // Clears the pair just made, so that after do_connect only the positive side is on the harness.
  ASSERT_EQ(VQ(vq6483_conn_off_all)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_conn_p)(u.vi, 1, 2), 0);
  ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  EXPECT_NEAR(u.Measure(), 0.0, 1e-9);
  ASSERT_EQ(ASPEL(vqaspel_manual_cmd)(a, 4, 2, 1), 0);
  // The 1 Ohm source and the 1 kOhm load divide 27 V to about 26.973 V. The meter shows that
  // value, while the ADC stops at 10 V.
  const double expected = 27.0 * 1000.0 / 1001.0;
  EXPECT_NEAR(u.Measure(), expected, 1e-3);
  EXPECT_NEAR(sample(), 10.0, 1e-9) << "clamped to the 10 V range";
  int32_t over = 0;
  ASSERT_EQ(DOREK(vqdorek8a_overlevel_q)(d, &over, nullptr), 0);
  EXPECT_EQ(over, 1);
  ASSERT_EQ(DOREK(vqdorek8a_input_trigger)(d, 0), 0);
  EXPECT_NEAR(sample(), 0.0, 1e-9) << "the input relay open";
  ASSERT_EQ(Set("ADC DOREKH 1 3.25"), 0);
  ASSERT_EQ(DOREK(vqdorek8a_input_trigger)(d, 1), 0);
  EXPECT_DOUBLE_EQ(sample(), 3.25) << "a fixed input overrides the harness";
  ASSERT_EQ(ASPEL(vqaspel_close)(a), 0);
  // The dash takes the fixed value away, so the next sample comes from the harness again and can
  // show that the closed module no longer feeds it.
  EXPECT_EQ(Set("ADC DOREKH 1 -"), 0);
  EXPECT_NEAR(sample(), 0.0, 1e-9) << "a closed module leaves its lines off";
  // Read without a start: refused.
  int32_t n = 0;
  // The last sample used up its start, so this read has none to answer it.
  EXPECT_LT(DOREK(vqdorek8a_read_sample)(d, v, &n, &over), 0);
  DOREK(vqdorek8a_close)(d);
}

TEST_F(Modules, TelboFindsItsSensorsAndConvertsInTime) {
  // Sixteen hex digits make eight bytes, first pair first: 28 lands in codes[0] and A1 in
  // codes[7]. The second sensor's code starts at codes + 8.
  const char rom1[] = "28FF0102030405A1", rom2[] = "28FF0102030406B2";
  ASSERT_EQ(Set(std::string("SENSOR TELBOT 2 ") + rom1 + " 21.53"), 0);
  ASSERT_EQ(Set(std::string("SENSOR TELBOT 2 ") + rom2 + " -10.2"), 0);
  EXPECT_LT(Set("SENSOR TELBOT 5 28FF0102030405A1 1"), 0) << "four channels only";
  uint32_t vi = 0;
  ASSERT_EQ(TELBO(vqtelbo_init)("telbot", 1, 1, &vi), 0);
  int32_t count = -1;
  uint8_t codes[8 * VQTELBO_MAX_DEVICES] = {};
  // The search takes no channel of its own and works on the one selected here.
  ASSERT_EQ(TELBO(vqtelbo_owSelect)(vi, 2, 1), 0);
  ASSERT_EQ(TELBO(vqtelbo_owFindAll)(vi, &count, codes), 0);
  EXPECT_EQ(count, 0) << "an unpowered bus answers nothing";
  ASSERT_EQ(TELBO(vqtelbo_input_trigger)(vi, 2, 1), 0);
  ASSERT_EQ(TELBO(vqtelbo_owFindAll)(vi, &count, codes), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(codes[0], 0x28);
  EXPECT_EQ(codes[7], 0xA1);
  EXPECT_EQ(codes[15], 0xB2);
  uint16_t on = 0;
  ASSERT_EQ(TELBO(vqtelbo_input_trigger_q)(vi, 2, &on), 0);
  EXPECT_EQ(on, 1);

  // Although it is given the module's session, the sensor driver refuses calls until connect has
  // tied it to that session.
  EXPECT_LT(OW(vq1w1820_convert)(vi, codes), 0) << "the sensor driver not tied to the module yet";
  ASSERT_EQ(OW(vq1w1820_connect)(vi), 0);
  EXPECT_LT(OW(vq1w1820_dev_select)(vi, 1, 1, codes), 0) << "the sensor is on channel 2";
  ASSERT_EQ(OW(vq1w1820_dev_select)(vi, 2, 1, codes), 0);
  double t = 0.0;
  ASSERT_EQ(OW(vq1w1820_read_T)(vi, codes, &t), 0);
  EXPECT_EQ(t, 85.0) << "the power-up value before any conversion";
  // Convert only begins the conversion. A read before it ends still succeeds but gives the old
  // value, so a caller must let the time pass itself.
  ASSERT_EQ(OW(vq1w1820_convert)(vi, codes), 0);
  ASSERT_EQ(Set("ADVANCE 0.3"), 0);
  ASSERT_EQ(OW(vq1w1820_read_T)(vi, codes, &t), 0);
  EXPECT_EQ(t, 85.0) << "still converting";
  ASSERT_EQ(Set("ADVANCE 0.31"), 0);
  ASSERT_EQ(OW(vq1w1820_read_T)(vi, codes, &t), 0);
  // 21.53 is 344.48 sixteenths; 344 of them make 21.5.
  EXPECT_DOUBLE_EQ(t, 21.5) << "at 12 bits, a sixteenth of a degree";
  ASSERT_EQ(OW(vq1w1820_resolution)(vi, codes + 8, 9), 0);
  ASSERT_EQ(OW(vq1w1820_dev_select)(vi, 2, 1, codes + 8), 0);
  ASSERT_EQ(OW(vq1w1820_convert)(vi, codes + 8), 0);
  ASSERT_EQ(Set("ADVANCE 0.08"), 0);
  ASSERT_EQ(OW(vq1w1820_read_T)(vi, codes + 8, &t), 0);
  // -10.2 is -20.4 half degrees and becomes -20, so the value is not rounded down to -10.5.
  EXPECT_DOUBLE_EQ(t, -10.0) << "9 bits convert in 75 ms, half a degree";
  const uint8_t unknown[8] = {0x28, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_LT(OW(vq1w1820_dev_select)(vi, 2, 1, unknown), 0);
  ASSERT_EQ(TELBO(vqtelbo_close)(vi), 0);
}

TEST_F(Modules, CarrierPositionsAndFittedModules) {
  ASSERT_EQ(Set("MODULE BELVO1 2 0x21"), 0);
  uint32_t c = 0, a = 0;
  ASSERT_EQ(BELVO(vqmbase_init)("belvo1", 1, 1, &c), 0);
  // Both start at 9, a value not expected back, so the checks prove that the call wrote them.
  uint16_t present = 9, type = 9;
  ASSERT_EQ(BELVO(vqmbase_m_type_q)(c, 1, &present, &type), 0);
  EXPECT_EQ(present, 0);
  ASSERT_EQ(BELVO(vqmbase_m_type_q)(c, 2, &present, &type), 0);
  EXPECT_EQ(present, 1);
  EXPECT_EQ(type, 0x21);
  EXPECT_LT(BELVO(vqmbase_m_type_q)(c, 9, &present, &type), 0);

  // The same resource name opens an ASPEL session beside the carrier's. It is bound to a position
  // only by the connect below, which wants a carrier session and a fitted position.
  ASSERT_EQ(ASPEL(vqaspel_init)("belvo1", 0, 0, &a), 0);
  EXPECT_LT(ASPEL(vqaspel_connect)(a, c, 1, 1, 1), 0) << "an empty position";
  EXPECT_LT(ASPEL(vqaspel_connect)(a, a, 2, 1, 1), 0) << "not a carrier";
  ASSERT_EQ(ASPEL(vqaspel_connect)(a, c, 2, 1, 1), 0);
  ASSERT_EQ(ASPEL(vqaspel_manual_cmd)(a, 7, 1, 1), 0);
  // A module on a carrier is addressed as the carrier's name, @ and the position, so channel 7 is
  // looked up under BELVO1@2.
  EXPECT_EQ((*Sym<int32_t(const char*, int32_t)>("vqsimcore", "vqsim_line"))("BELVO1@2", 7), 1);
  ASPEL(vqaspel_close)(a);
  BELVO(vqmbase_close)(c);
}

TEST_F(Modules, InjectedFaultAnswersItsStatusOnItsCall) {
  // The statement names the function, which call of it is to fail, and the status to answer. Only
  // the second call fails; the first and third go through.
  ASSERT_EQ(Set("FAIL vqguron24_manual_cmd:2:0xBFFC0804"), 0);
  EXPECT_LT(Set("FAIL vqguron24_manual_cmd"), 0);
  uint32_t g = 0;
  ASSERT_EQ(GURON(vqguron24_init)("guron3", 1, 1, &g), 0);
  EXPECT_EQ(GURON(vqguron24_manual_cmd)(g, 1, 1), 0);
  EXPECT_EQ(GURON(vqguron24_manual_cmd)(g, 2, 1), static_cast<int32_t>(0xBFFC0804));
  EXPECT_EQ(GURON(vqguron24_manual_cmd)(g, 3, 1), 0);
  uint16_t st[VQGURON24_CHANNELS] = {};
  ASSERT_EQ(GURON(vqguron24_state)(g, st), 0);
  EXPECT_EQ(st[1], 0) << "the failed call did nothing";
  char text[256] = "";
  // The text is available without a session: the handle passed is 0.
  EXPECT_EQ(GURON(vqguron24_error_message)(0, int32_t(0xBFFC0804), text), 0);
  EXPECT_GT(std::strlen(text), 0u);
  GURON(vqguron24_close)(g);
}

TEST_F(Modules, TheMainUnitSharesTheSessionsTheJournalAndTheFaults) {
  SimUnit u("CONNECTOR X1 0 4\nWIRE X1:1 X1:2\n");
  ASSERT_EQ(u.status, 0);
  uint32_t a = 0;
  ASSERT_EQ(ASPEL(vqaspel_init)("aspelj", 1, 1, &a), 0);
  EXPECT_NE(a, u.vi);
  uint16_t st[VQASPEL_CHANNELS] = {};
  EXPECT_EQ(ASPEL(vqaspel_state)(u.vi, st), kInvSession) << "the main unit's session is none of ASPEL's";

  ASSERT_EQ(Set("FAIL vq6483_measure:2:0xBFFC0804"), 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(0, 1), 0);
  u.Measure();
  EXPECT_EQ(u.last, 0);
  u.Measure();
  EXPECT_EQ(u.last, static_cast<ViStatus>(0xBFFC0804));

  auto journal = Sym<int32_t(int32_t, char*, int32_t, uint32_t*, double*)>("vqsimcore", "vqsim_journal");
  // Index -1 with null buffers asks only for the number of entries. The loop then fetches them one
  // at a time.
  int n = journal(-1, nullptr, 0, nullptr, nullptr);
  int measures = 0, aspel = 0;
  for (int i = 0; i < n; ++i) {
    char fn[64] = "";
    uint32_t vi = 0;
    journal(i, fn, sizeof fn, &vi, nullptr);
    // The comparison adds 0 or 1. Matching the session as well as the name keeps out calls made
    // through other sessions.
    measures += std::strcmp(fn, "vq6483_measure") == 0 && vi == u.vi;
    aspel += std::strcmp(fn, "vqaspel_state") == 0 && vi == a;
  }
  // Two entries for two calls: the one answered by the injected fault is recorded too.
  EXPECT_EQ(measures, 2);
  EXPECT_EQ(aspel, 0) << "a call on a wrong session reaches no module";
  ASPEL(vqaspel_close)(a);
}

// A call the unit's own FAIL key answers was made all the same: the journal
// holds it, as it holds one that a FAIL statement of the station answers.
TEST_F(Modules, TheJournalHoldsTheCallsTheUnitsOwnFaultsAnswer) {
  // Here the fault is part of the unit's own settings, passed at construction, instead of a
  // statement to the station.
  SimUnit u("CONNECTOR X1 0 4\nWIRE X1:1 X1:2\n", "FAIL = vq6483_measure:2:0xBFFC0804\n");
  ASSERT_EQ(u.status, 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(0, 1), 0);
  // The fault strikes the second call alone, so the third reading must succeed again, and all
  // three must be in the journal.
  for (ViStatus expected : {ViStatus(0), ViStatus(0xBFFC0804), ViStatus(0)}) {
    u.Measure();
    EXPECT_EQ(u.last, expected);
  }
  auto journal = Sym<int32_t(int32_t, char*, int32_t, uint32_t*, double*)>("vqsimcore", "vqsim_journal");
  int measures = 0;
  for (int i = 0, n = journal(-1, nullptr, 0, nullptr, nullptr); i < n; ++i) {
    char fn[64] = "";
    uint32_t vi = 0;
    journal(i, fn, sizeof fn, &vi, nullptr);
    measures += std::strcmp(fn, "vq6483_measure") == 0 && vi == u.vi;
  }
  EXPECT_EQ(measures, 3);
}

}  // namespace
