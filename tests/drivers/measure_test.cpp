// The meter of the simulated unit against small harnesses and the sample.
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "drivers/vq6483vxi_32/counters_file.h"
#include "tests/drivers/sim_unit.h"
#include "test_paths.h"

namespace {

constexpr double kOver = VQ6483_OVER_RANGE;

void Sleep(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

const char* const kResistances =
    "WIRE 0 1 0.05\n"
    "WIRE 2 3 0.07\n"
    "SHORT 4 5 0.3\n"
    "RES 6 7 1k      # with a parallel path of 470 + 330\n"
    "RES 6 8 470\n"
    "RES 8 7 330\n"
    "SHORT 10 11\n"
    "RES 12 13 1k\n";

struct PairCase {
  int a, b;
  double ohms;
};

TEST(Resistance, PairsGiveTheirNetworksValue) {
  SimUnit u(kResistances);
  ASSERT_EQ(u.status, 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  const PairCase cases[] = {
      {0, 1, 0.05},                       // one wire
      {1, 0, 0.05},                       // the same wire the other way
      {0, 2, kOver},                      // two different wires
      {4, 5, 0.3},                        // the short
      {6, 7, 1000.0 * 800.0 / 1800.0},    // 1k parallel to 470 + 330
      {6, 8, 470.0 * 1330.0 / 1800.0},    // 470 parallel to 330 + 1k
      {10, 11, 0.0},                      // a short of no resistance
      {20, 21, kOver},                    // points with nothing on them
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << "-" << c.b);
    ASSERT_EQ(u.Pair(c.a, c.b), 0);
    double v = u.Measure();
    EXPECT_EQ(u.last, 0);
    EXPECT_TRUE(Near(v, c.ohms));
  }
}

TEST(Resistance, ExplicitRangeAndAutorangeLimitGiveOverRange) {
  SimUnit u(kResistances);
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(12, 13), 0);
  double top = 0.0;
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_R, 1, 100.0), 0);
  EXPECT_EQ(u.Measure(), kOver);
  ASSERT_EQ(VQ(vq6483_range_q)(u.vi, nullptr, nullptr, &top), 0);
  EXPECT_EQ(top, 100.0);
  // The autorange call ignores the explicit range.
  double v = 0.0;
  ASSERT_EQ(VQ(vq6483_measure_autorange)(u.vi, 0, &v, nullptr), 0);
  EXPECT_TRUE(Near(v, 1000.0));
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_R, 1, 1000.0), 0);
  EXPECT_TRUE(Near(u.Measure(), 1000.0));
  // Automatic range up to the limit the system gives in attribute 9.
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_R, 1, 0.0), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_R, 9, 500.0), 0);
  EXPECT_EQ(u.Measure(), kOver);
}

TEST(Resistance, LeadsCountInTwoWireOnlyAndFixtureValuesCorrectThem) {
  SimUnit u("WIRE 20 21 0.05\nLEAD 20 0.2\nLEAD 21 0.3\n", "FOURWIRE = 20:40, 21:41\n");
  ASSERT_EQ(u.status, 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(20, 21), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.55));
  ASSERT_EQ(VQ(vq6483_attr32)(u.vi, 0, 1, 1), 0);  // four-wire
  EXPECT_TRUE(Near(u.Measure(), 0.05));
  ASSERT_EQ(VQ(vq6483_attr32)(u.vi, 0, 1, 0), 0);
  const ViInt32 pts[] = {20, 21};
  const double plus[] = {0.2, 0.0}, minus[] = {0.0, 0.3};
  ASSERT_EQ(VQ(vq6483_setExtR)(u.vi, pts, plus, minus, 2), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.05));
  ASSERT_EQ(VQ(vq6483_setExtR)(u.vi, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.55));
}

// Attribute 19 has one meaning: a fixture value is added to the unit's own
// switch-path correction (the RAISED extra of the relay); every later call
// for a point replaces its values, with or without the attribute.
TEST(Resistance, FixtureValuesReplaceAndAttribute19AddsThePathCorrection) {
  SimUnit u("WIRE 20 21 0\nLEAD 20 0.4\nLEAD 21 0.3\n", "RAISED_RELAYS = 20:1=0.05\n");
  ASSERT_EQ(u.status, 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(20, 21), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.75));
  const ViInt32 pts[] = {20, 21};
  const double plus[] = {0.4, 0.3}, minus[] = {0.4, 0.3};
  struct Case {
    int attr19;
    double expected;
  } cases[] = {{0, 0.05}, {0, 0.05}, {1, 0.0}, {1, 0.0}, {1, 0.0}, {0, 0.05}};
  for (const Case& c : cases) {
    ASSERT_EQ(VQ(vq6483_attr32)(u.vi, 0, 19, c.attr19), 0);
    ASSERT_EQ(VQ(vq6483_setExtR)(u.vi, pts, plus, minus, 2), 0);
    EXPECT_TRUE(Near(u.Measure(), c.expected)) << c.attr19 << " " << u.Measure();
  }
  // -1.0 reads uncorrected; clearing takes no arrays.
  const double none[] = {-1.0, -1.0};
  ASSERT_EQ(VQ(vq6483_setExtR)(u.vi, pts, none, none, 2), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.75));
  ASSERT_EQ(VQ(vq6483_setExtR)(u.vi, pts, plus, minus, 2), 0);
  ASSERT_EQ(VQ(vq6483_setExtR)(u.vi, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.75));
}

// The harness lifted off the fixture: its leads and capacitances stay,
// plugs placed meanwhile go when it is put back.
TEST(Capacitance, FixtureCapacitanceAndLeadsSurviveTheHarnessLift) {
  SimUnit u("CAP 4 5 100n\nFIXCAP 4 5 2n\nLEAD 4 0.2\nLEAD 5 0.3\nWIRE 6 7\n", "PARASITIC_C = 0\n");
  ASSERT_EQ(u.status, 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_C), 0);
  ASSERT_EQ(u.Pair(4, 5), 0);
  EXPECT_NEAR(u.Measure(), 102e-9, 1e-9);
  ASSERT_EQ(VQ(vq6483sim_fault)(u.vi, "HARNESS OFF"), 0);
  EXPECT_NE(VQ(vq6483sim_fault)(u.vi, "HARNESS OFF"), 0);
  EXPECT_NEAR(u.Measure(), 2e-9, 0.05e-9);
  ASSERT_EQ(VQ(vq6483sim_fault)(u.vi, "SHORT 4 5"), 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.5));
  ASSERT_EQ(u.Pair(6, 7), 0);
  EXPECT_EQ(u.Measure(), kOver);
  ASSERT_EQ(VQ(vq6483sim_fault)(u.vi, "HARNESS ON"), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.05));
  ASSERT_EQ(u.Pair(4, 5), 0);
  EXPECT_EQ(u.Measure(), kOver);  // the plug went with the lift
  EXPECT_NE(VQ(vq6483sim_fault)(u.vi, "HARNESS ON"), 0);
}

TEST(Resistance, ThreeWireGivesEachLeadAndRestoresTheRelays) {
  SimUnit u("SHORT 30 31\nSHORT 31 32\nLEAD 30 0.1\nLEAD 31 0.2\nLEAD 32 0.3\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(1, 2), 0);
  std::vector<ViUInt32> before = u.Routes();
  double r[3][2] = {};
  ViInt32 word = -1;
  ASSERT_EQ(VQ(vq6483_get3wireR)(u.vi, -1, 30, 31, 32, r[0], r[1], r[2], &word), 0);
  EXPECT_EQ(word, 0);
  const double leads[] = {0.1, 0.2, 0.3};
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(Near(r[k][0], leads[k], 1e-9));
    EXPECT_TRUE(Near(r[k][1], leads[k], 1e-9));
  }
  EXPECT_EQ(u.Routes(), before);
}

const char* const kDiode = "DIODE 0 1 0.65 1\nSHORT 2 3\n";

TEST(PnJunction, ForwardDropOneWayBlockingTheOther) {
  SimUnit u(kDiode);
  ASSERT_EQ(u.Mode(VQ6483_MODE_PNP), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_PNP, 1, 0.005), 0);
  double reverse = 0.0;
  ASSERT_EQ(u.Pair(0, 1), 0);  // anode on bus 1
  EXPECT_TRUE(Near(u.Measure(&reverse), 0.65 + 0.005 * 1.0));
  EXPECT_EQ(reverse, kOver);
  ASSERT_EQ(u.Pair(0, 1, 2), 0);  // the buses swapped
  EXPECT_EQ(u.Measure(&reverse), kOver);
  EXPECT_TRUE(Near(reverse, 0.655));
  ASSERT_EQ(u.Pair(2, 3), 0);
  EXPECT_EQ(u.Measure(&reverse), 0.0);
  EXPECT_EQ(reverse, 0.0);
}

TEST(PnJunction, ResistanceModeWithExplicitSourceSeesTheOperatingPoint) {
  SimUnit u(kDiode);
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(VQ(vq6483_attr32)(u.vi, VQ6483_MODE_R, 16, 1), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_R, 17, 0.001), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_R, 18, 10.0), 0);
  ASSERT_EQ(u.Pair(0, 1), 0);
  double current = 0.0;
  EXPECT_TRUE(Near(u.Measure(&current), (0.65 + 0.001) / 0.001, 1e-9));
  EXPECT_TRUE(Near(current, 0.001));
  ASSERT_EQ(u.Pair(1, 0), 0);
  // Blocking: at its 10 V limit the source drives 10 pA, 1e12 Ohm, above
  // every range.
  EXPECT_EQ(u.Measure(), kOver);
}

// A source at its voltage limit still measures at its operating point.
TEST(Resistance, ExplicitSourceAtItsLimitReadsTheOperatingPoint) {
  SimUnit u("RES 0 1 8\nLEAK 2 GND 20M\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(VQ(vq6483_attr32)(u.vi, VQ6483_MODE_R, 16, 1), 0);
  struct Case {
    int a, b;
    double amps, volts, ohms, current;
  } cases[] = {
      {0, 1, 1.0, 5.0, 8.0, 0.625},       // 5 V / 8 Ohm
      {0, 1, 0.5, 5.0, 8.0, 0.5},         // within the limit: the set current
      {2, 3, 1e-3, 100.0, 20e6, 5e-6},    // the leak against the chassis (nothing on bus 2)
      {4, 5, 1e-3, 100.0, kOver, 0.0},    // open circuit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ohms);
    ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_R, 17, c.amps), 0);
    ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_R, 18, c.volts), 0);
    if (c.a == 2) {
      const ViInt32 one[] = {2};
      ASSERT_EQ(VQ(vq6483_conn_off_all)(u.vi), 0);
      ASSERT_EQ(VQ(vq6483_conn_gp)(u.vi, 1, one, 1), 0);
      ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
    } else {
      ASSERT_EQ(u.Pair(c.a, c.b), 0);
    }
    double current = -1.0;
    double v = u.Measure(&current);
    EXPECT_EQ(u.last, 0);
    EXPECT_TRUE(Near(v, c.ohms));
    EXPECT_TRUE(Near(current, c.current));
  }
  // Above an explicit range it is over-range again.
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_R, 1, 1e6), 0);
  const ViInt32 one[] = {2};
  ASSERT_EQ(VQ(vq6483_conn_off_all)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_conn_gp)(u.vi, 1, one, 1), 0);
  ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  EXPECT_EQ(u.Measure(), kOver);
}

const char* const kInsulation =
    "WIRE 0 1\nWIRE 2 3\nLEAK 1 2 5G\nLEAK 4 GND 20M\nLEAK 6 GND 1M\nLEAK 7 GND 1M\n";

TEST(Insulation, SeesTheLeakageOnlyWithTheVoltageOn) {
  SimUnit u(kInsulation);
  ASSERT_EQ(u.Mode(VQ6483_MODE_RIZ), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_RIZ, 5, 500.0), 0);
  ASSERT_EQ(u.Pair(0, 3), 0);
  u.Measure();
  EXPECT_EQ(u.last, VQ6483_ERROR_VOLTAGE_OFF);
  ASSERT_EQ(VQ(vq6483_OnU)(u.vi), 0);
  double current = 0.0;
  EXPECT_TRUE(Near(u.Measure(&current), 5e9, 1e-6));
  // The source's own 1 MOhm takes its share of the voltage.
  EXPECT_TRUE(Near(current, 500.0 / (5e9 + 1e6), 1e-9));
  ASSERT_EQ(u.Pair(0, 5), 0);
  EXPECT_EQ(u.Measure(), kOver);
  ASSERT_EQ(VQ(vq6483_is_ConnectR100MOm)(u.vi, 1), 0);  // the reference across the buses
  EXPECT_TRUE(Near(u.Measure(), 1e8, 1e-6));
  ASSERT_EQ(VQ(vq6483_is_ConnectR100MOm)(u.vi, 0), 0);
  // A group against the chassis: nothing on bus 2.
  const ViInt32 group[] = {4};
  ASSERT_EQ(VQ(vq6483_conn_off_all)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_conn_gp)(u.vi, 1, group, 1), 0);
  ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  EXPECT_TRUE(Near(u.Measure(), 20e6, 1e-6));
  // Attribute 19 puts the chassis on bus 2 beside its points.
  ASSERT_EQ(u.Pair(4, 5), 0);
  EXPECT_EQ(u.Measure(), kOver);
  ASSERT_EQ(VQ(vq6483_attr32)(u.vi, VQ6483_MODE_RIZ, 19, 1), 0);
  EXPECT_TRUE(Near(u.Measure(), 20e6, 1e-6));
  // A new mode switches the voltage off.
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_RIZ), 0);
  u.Measure();
  EXPECT_EQ(u.last, VQ6483_ERROR_VOLTAGE_OFF);
}

TEST(Capacitance, SumsBetweenTheConductorsPlusTheMeasuringPath) {
  SimUnit u("WIRE 0 1\nWIRE 2 3\nCAP 0 2 10n\nCAP 3 1 5n\nCAP 4 6 2n\nCAP 6 5 2n\n",
            "PARASITIC_C = 30p\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_C), 0);
  ASSERT_EQ(u.Pair(1, 3), 0);
  EXPECT_TRUE(Near(u.Measure(), 15e-9 + 30e-12));
  ASSERT_EQ(u.Pair(4, 5), 0);  // two in series through a floating node
  EXPECT_TRUE(Near(u.Measure(), 1e-9 + 30e-12));
  ASSERT_EQ(u.Pair(0, 1), 0);  // one conductor: the meter sees a short
  EXPECT_EQ(u.Measure(), kOver);
  // The bare measuring input shows the path alone.
  ASSERT_EQ(VQ(vq6483_conn_off_all)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_conn_p)(u.vi, VQ6483_CONN_MEAS_INPUT_X, 0), 0);
  ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  EXPECT_TRUE(Near(u.Measure(), 30e-12));
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_C, 1, 1e-12), 0);
  EXPECT_EQ(u.Measure(), kOver);
}

TEST(DielectricStrength, HoldsThenEndsOrBreaksDown) {
  SimUnit u("WIRE 0 1\nWIRE 2 3\nLEAK 1 2 1G\nSHORT 4 5 1\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_PRIZ), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_PRIZ, 5, 1000.0), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_PRIZ, 2, 0.05), 0);   // hold time
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_PRIZ, 21, 0.005), 0); // protection current
  ViInt32 state = -9;
  double v = 0.0, i = 0.0;
  ASSERT_EQ(u.Pair(0, 3), 0);
  ASSERT_EQ(VQ(vq6483_OnU)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &v, &i), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(v, 1000.0);
  EXPECT_TRUE(Near(i, 1e-6));
  Sleep(0.08);
  ASSERT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &v, &i), 0);
  EXPECT_EQ(state, 0);

  ASSERT_EQ(VQ(vq6483_OffU)(u.vi), 0);
  ASSERT_EQ(u.Pair(4, 5), 0);
  ASSERT_EQ(VQ(vq6483_OnU)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &v, &i), 0);
  EXPECT_EQ(state, -1);
  EXPECT_GT(i, 0.005);
  ASSERT_EQ(VQ(vq6483_check_state)(u.vi, &state), 0);
  EXPECT_EQ(state, -1);  // stays broken down until switched off
  ASSERT_EQ(VQ(vq6483_OffU)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_check_state)(u.vi, &state), 0);
  EXPECT_EQ(state, 0);
}

// The counters file mirrors the session as vq6483sim_counters gives it,
// while it is open and after it closed: a test outside the process reads it.
TEST(CountersFile, MirrorsTheSourceTheRelaysAndTheClose) {
  TempDir dir;
  const std::string file = dir.File("counters.bin");
  setenv("VQ6483_COUNTERS_FILE", file.c_str(), 1);
  {
    SimUnit u("WIRE 0 1\nLEAK 1 2 1G\n");
    unsetenv("VQ6483_COUNTERS_FILE");
    Vq6483CountersFile c = Vq6483CountersFile::Read(file);
    ASSERT_TRUE(c.valid);
    EXPECT_TRUE(c.sessionOpen);
    EXPECT_EQ(c.closedRelays, 0u);
    ASSERT_EQ(u.Mode(VQ6483_MODE_PRIZ), 0);
    ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_PRIZ, 5, 500.0), 0);
    ASSERT_EQ(u.Pair(0, 2), 0);
    ASSERT_EQ(VQ(vq6483_OnU)(u.vi), 0);
    c = Vq6483CountersFile::Read(file);
    EXPECT_EQ(c.counters[VQ6483SIM_HV_ON], 1u);
    EXPECT_EQ(c.counters[VQ6483SIM_HV_ONS], 1u);
    EXPECT_EQ(c.closedRelays, 2u);
    // A relay moved under voltage counts at once.
    ASSERT_EQ(u.Pair(0, 3), 0);
    EXPECT_EQ(Vq6483CountersFile::Read(file).counters[VQ6483SIM_HOT_SWITCHES], 1u);
    ASSERT_EQ(VQ(vq6483_OffU)(u.vi), 0);
    c = Vq6483CountersFile::Read(file);
    EXPECT_EQ(c.counters[VQ6483SIM_HV_ON], 0u);
    EXPECT_EQ(c.counters[VQ6483SIM_HV_OFFS], 1u);
    const std::vector<ViUInt64> own = u.Counters();
    for (int i = 0; i < VQ6483SIM_COUNTER_COUNT; ++i)
      if (i != VQ6483SIM_CALLS) {
        EXPECT_EQ(c.counters[i], own[size_t(i)]) << "counter " << i;
      }
  }
  const Vq6483CountersFile closed = Vq6483CountersFile::Read(file);
  ASSERT_TRUE(closed.valid);
  EXPECT_FALSE(closed.sessionOpen);
  EXPECT_EQ(closed.closedRelays, 0u);
  EXPECT_EQ(closed.counters[VQ6483SIM_HV_ON], 0u);
}

// What a test appends to the faults file reaches the unit at its next call,
// from outside the process: a flash-over across the buses during a hold,
// which that look finds tripped and the switch-off ends. Without a test
// voltage on, it is refused and nothing trips later.
TEST(FaultsFile, AppendedLinesActAtTheNextCall) {
  TempDir dir;
  const std::string feed = dir.Write("faults.txt", "");
  setenv("VQ6483_FAULTS_FILE", feed.c_str(), 1);
  // In real time: at time scale 0 a poll would jump to the hold's end.
  SimUnit u("WIRE 0 1\nWIRE 2 3\nLEAK 1 2 10G\n", "TIME_SCALE = 1\n");
  unsetenv("VQ6483_FAULTS_FILE");
  ASSERT_EQ(u.status, 0);
  auto append = [&](const std::string& text) {
    std::ofstream(feed, std::ios::binary | std::ios::app) << text;
  };
  ASSERT_EQ(u.Mode(VQ6483_MODE_PRIZ), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_PRIZ, 5, 1000.0), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_PRIZ, 2, 100.0), 0);  // a long hold
  ASSERT_EQ(u.Pair(0, 3), 0);
  append("FLASHOVER\n");  // no voltage yet: refused
  ViInt32 state = -9;
  double v = 0.0, i = 0.0;
  ASSERT_EQ(VQ(vq6483_OnU)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &v, &i), 0);
  EXPECT_EQ(state, 1);
  append("FLASH");  // a line is taken once it is whole
  ASSERT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &v, &i), 0);
  EXPECT_EQ(state, 1);
  append("OVER\n");
  ASSERT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &v, &i), 0);
  EXPECT_EQ(state, -1);
  EXPECT_EQ(v, 1000.0);
  EXPECT_GT(i, 0.025);
  ASSERT_EQ(VQ(vq6483_OffU)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_OnU)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &v, &i), 0);
  EXPECT_EQ(state, 1) << "the switch-off ends the flash-over";
  // A netlist statement from the file changes the harness as vq6483sim_fault does.
  append("SHORT 1 2\n");
  ASSERT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &v, &i), 0);
  EXPECT_EQ(state, -1);
  ASSERT_EQ(VQ(vq6483_OffU)(u.vi), 0);
  EXPECT_EQ(VQ(vq6483sim_fault)(u.vi, "FLASHOVER"), VQ6483_ERROR_NETLIST);
  EXPECT_EQ(VQ(vq6483sim_fault)(u.vi, "CRASH NOW"), VQ6483_ERROR_NETLIST);
}

// CRASH ends the caller of the session's next call, in its own thread, the
// way the statement names: a signal of a fault, an abort, std::terminate, an
// exit with a status; THREAD_EXIT exits from another thread while the call
// comes back and its caller goes on.
TEST(FaultsFileDeathTest, CrashEndsTheNextCallsCaller) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* statement;
    testing::ExitedWithCode* exited;
    int signal;
    bool comesBack = false;
  };
  testing::ExitedWithCode seven(7), eight(8), nine(9);
  const Case cases[] = {{"CRASH SEGV", nullptr, SIGSEGV}, {"CRASH BUS", nullptr, SIGBUS},
                        {"CRASH FPE", nullptr, SIGFPE},   {"CRASH ILL", nullptr, SIGILL},
                        {"CRASH ABRT", nullptr, SIGABRT}, {"crash terminate", nullptr, SIGABRT},
                        {"CRASH EXIT 7", &seven, 0},      {"CRASH QUICK_EXIT 8", &eight, 0},
                        {"CRASH THREAD_EXIT 9", &nine, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    auto crash = [&] {
      // The system's own end of each signal, not a sanitizer's report.
      for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(s, SIG_DFL);
      static const std::thread::id caller = std::this_thread::get_id();
      std::atexit([] {
        if (std::this_thread::get_id() != caller) std::fputs("on another thread\n", stderr);
      });
      SimUnit u("WIRE 0 1\n");
      if (VQ(vq6483sim_fault)(u.vi, c.statement) != 0) std::_Exit(99);
      double v = 0.0;
      VQ(vq6483_check_state_ext)(u.vi, nullptr, &v, nullptr);
      if (!c.comesBack) std::_Exit(98);  // the call came back
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    };
    if (c.exited) EXPECT_EXIT(crash(), (*c.exited), c.comesBack ? "on another thread" : "");
    else EXPECT_EXIT(crash(), testing::KilledBySignal(c.signal), "");
  }
}

TEST(TimedMeasurement, PendingForTheApertureThenFinal) {
  SimUnit u("WIRE 0 1 0.05\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(0, 1), 0);
  ViInt32 running = -1;
  double v = -1.0;
  EXPECT_EQ(VQ(vq6483_measure_result)(u.vi, &running, &v, nullptr), VQ6483_ERROR_NOT_STARTED);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_R, 2, 0.05), 0);  // aperture
  ASSERT_EQ(VQ(vq6483_measure_start)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_measure_result)(u.vi, &running, &v, nullptr), 0);
  EXPECT_GT(running, 0);
  Sleep(0.07);
  ASSERT_EQ(VQ(vq6483_measure_result)(u.vi, &running, &v, nullptr), 0);
  EXPECT_EQ(running, 0);
  EXPECT_TRUE(Near(v, 0.05));
  ASSERT_EQ(VQ(vq6483_stop)(u.vi), 0);
  EXPECT_EQ(VQ(vq6483_measure_result)(u.vi, &running, &v, nullptr), VQ6483_ERROR_NOT_STARTED);
}

TEST(Meter, NoReadingWithoutAMode) {
  SimUnit u("WIRE 0 1\n");
  ASSERT_EQ(u.Pair(0, 1), 0);
  u.Measure();
  EXPECT_EQ(u.last, VQ6483_ERROR_NO_MODE);
  EXPECT_EQ(u.Mode(4), VQ6483_ERROR_PARAMETER(2));  // no such driver mode
  ViInt32 mode = -1;
  ASSERT_EQ(VQ(vq6483_get_meas_mode)(u.vi, &mode), 0);
  EXPECT_EQ(mode, VQ6483_MODE_OFF);
}

// The sample harness of the run command, opened through its configuration.
TEST(SampleHarness, WireOpenShortAndCounters) {
  setenv("VQ6483_TIME_SCALE", "0", 1);  // the sample runs in real time
  ViSession vi = 0;
  ViInt32 out[3] = {};
  ASSERT_EQ(VQ(vq6483_init_ex)(Cp1251Path(QRX_SAMPLES_DIR, "/vxi6483.ini").c_str(), nullptr, &out[0], &out[1],
                               &out[2], &vi),
            0);
  EXPECT_EQ(out[0], 400);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 2);
  ASSERT_EQ(VQ(vq6483_set_meas_mode)(vi, VQ6483_MODE_R), 0);
  auto measurePair = [&](int a, int b) {
    double v = -1.0;
    EXPECT_EQ(VQ(vq6483_conn_off_all)(vi), 0);
    EXPECT_EQ(VQ(vq6483_conn_2p)(vi, 1, a, b), 0);
    EXPECT_EQ(VQ(vq6483_do_connect)(vi), 0);
    EXPECT_EQ(VQ(vq6483_measure)(vi, &v, nullptr), 0);
    return v;
  };
  EXPECT_TRUE(Near(measurePair(0, 10), 0.05));  // X1:1 - X2:1
  EXPECT_EQ(measurePair(0, 2), kOver);          // X1:1 - X1:3
  EXPECT_TRUE(Near(measurePair(8, 9), 0.3));    // the short X1:9 - X1:10
  EXPECT_TRUE(Near(measurePair(3, 23), 0.07));  // the splice X1:4 - X3:4

  ViUInt64 c[VQ6483SIM_COUNTER_COUNT] = {};
  ASSERT_EQ(VQ(vq6483sim_counters)(vi, 0, VQ6483SIM_COUNTER_COUNT, c), 0);
  EXPECT_EQ(c[VQ6483SIM_CONNECTS], 4u);
  EXPECT_EQ(c[VQ6483SIM_MEASUREMENTS], 4u);
  // 0+10: two closes; 0+2: 10 opens, 2 closes; 8+9: four; 3+23: four.
  EXPECT_EQ(c[VQ6483SIM_RELAY_CLOSES], 2u + 1 + 2 + 2);
  EXPECT_EQ(c[VQ6483SIM_RELAY_OPENS], 0u + 1 + 2 + 2);
  EXPECT_EQ(c[VQ6483SIM_RELAY_OPS], c[VQ6483SIM_RELAY_CLOSES] + c[VQ6483SIM_RELAY_OPENS]);
  EXPECT_EQ(VQ(vq6483_close)(vi), 0);
  unsetenv("VQ6483_TIME_SCALE");
}

// The sample harness and its fault-free twin: each fault shows on the one
// and not on the other.
TEST(SampleHarness, EveryFaultShowsOnlyOnTheFaultyTwin) {
  struct Reading {
    const char* what;
    int mode, a, b;  // b < 0: against the chassis
    double good, bad;
  };
  const double share = 10e6 / (10e6 + 100.0);
  const Reading cases[] = {
      {"open loop-back X3:9-X3:10", VQ6483_MODE_R, 28, 29, 0.05, kOver},
      {"raised X1:5-X2:5", VQ6483_MODE_R, 4, 14, 0.05, 2.5},
      {"short X1:9-X1:10", VQ6483_MODE_R, 8, 9, kOver, 0.3},
      {"leak X2:9", VQ6483_MODE_RIZ, 18, -1, kOver, 20e6},
      {"back-fed X3:11 DC", VQ6483_MODE_UDC, 30, -1, 0.0, 12.0 * share},
      {"back-fed X3:11 AC", VQ6483_MODE_UAC, 30, -1, 0.0, 2.0 * share},
  };
  for (const char* file : {"harness_good.net", "harness.net"}) {
    bool bad = std::string(file) == "harness.net";
    setenv("VQ6483_NETLIST", (Utf8Path(QRX_SAMPLES_DIR) + "/" + file).c_str(), 1);
    SimUnit s("", "", 400);
    unsetenv("VQ6483_NETLIST");
    ASSERT_EQ(s.status, 0) << file;
    for (const Reading& c : cases) {
      SCOPED_TRACE(testing::Message() << file << ": " << c.what);
      ASSERT_EQ(s.Mode(c.mode), 0);
      if (c.b >= 0) {
        ASSERT_EQ(s.Pair(c.a, c.b), 0);
      } else {
        const ViInt32 one[] = {c.a};
        ASSERT_EQ(VQ(vq6483_conn_off_all)(s.vi), 0);
        ASSERT_EQ(VQ(vq6483_conn_gp)(s.vi, 1, one, 1), 0);
        ASSERT_EQ(VQ(vq6483_do_connect)(s.vi), 0);
      }
      if (c.mode == VQ6483_MODE_RIZ) {
        ASSERT_EQ(VQ(vq6483_attr64)(s.vi, VQ6483_MODE_RIZ, 5, 500.0), 0);
        ASSERT_EQ(VQ(vq6483_OnU)(s.vi), 0);
      }
      double expected = bad ? c.bad : c.good;
      EXPECT_TRUE(Near(s.Measure(), expected, 1e-6));
      EXPECT_EQ(s.last, 0);
    }
    // The breakdown of X1:6 to the chassis above 1200 V; the intermittent
    // X1:7-X3:7 open now and then.
    ASSERT_EQ(s.Mode(VQ6483_MODE_PRIZ), 0);
    ASSERT_EQ(VQ(vq6483_attr64)(s.vi, VQ6483_MODE_PRIZ, 5, 1500.0), 0);
    ASSERT_EQ(VQ(vq6483_attr64)(s.vi, VQ6483_MODE_PRIZ, 2, 1.0), 0);  // hold
    const ViInt32 x16[] = {5};
    ASSERT_EQ(VQ(vq6483_conn_off_all)(s.vi), 0);
    ASSERT_EQ(VQ(vq6483_conn_gp)(s.vi, 1, x16, 1), 0);
    ASSERT_EQ(VQ(vq6483_do_connect)(s.vi), 0);
    ASSERT_EQ(VQ(vq6483_OnU)(s.vi), 0);
    ViInt32 state = 9;
    ASSERT_EQ(VQ(vq6483_check_state)(s.vi, &state), 0);
    EXPECT_EQ(state, bad ? -1 : 1) << file;
    ASSERT_EQ(VQ(vq6483_OffU)(s.vi), 0);
    ASSERT_EQ(s.Mode(VQ6483_MODE_R), 0);
    ASSERT_EQ(s.Pair(6, 26), 0);
    int open = 0;
    for (int k = 0; k < 400; ++k) open += s.Measure() > 1.0;
    if (bad) {
      EXPECT_GT(open, 5);
      EXPECT_LT(open, 40);
    } else {
      EXPECT_EQ(open, 0);
    }
  }
}

}  // namespace
