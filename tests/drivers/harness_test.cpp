// The harness in time: settling insulation, breakdown, sources, harness
// relays, intermittent contacts, the door, faults while running, the LCR
// meter and the switching faults, each against hand-worked values.
#include <algorithm>
#include <cmath>
#include <cminpack-1/cminpack.h>

#include <atomic>
#include <chrono>
#include <complex>
#include <numbers>
#include <thread>

#include "platform/sys/systime.h"
#include "tests/drivers/sim_unit.h"

namespace {

constexpr double kOver = VQ6483_OVER_RANGE;

ViStatus Fault(const SimUnit& u, const char* statement) { return VQ(vq6483sim_fault)(u.vi, statement); }

ViStatus Group(SimUnit& u, int bus, std::vector<ViInt32> points) {
  ViStatus s = VQ(vq6483_conn_off_all)(u.vi);
  if (s == 0) s = VQ(vq6483_conn_gp)(u.vi, bus, points.data(), ViInt32(points.size()));
  if (s == 0) s = VQ(vq6483_do_connect)(u.vi);
  return s;
}

// The system's settling model of an insulation series.
struct Series {
  std::vector<double> t, r;
};
int SettleResiduals(void* p, int m, int, const double* x, double* fvec, int) {
  const Series& s = *static_cast<const Series*>(p);
  for (int k = 0; k < m; ++k) fvec[k] = s.r[k] - (x[0] - x[1] / (s.t[k] + x[2]));
  return 0;
}

TEST(Settling, InsulationRisesAsTheCableChargesAndConvergesToTheLeak) {
  // 20 nF across a 100 MOhm leak, charged through the source's 1 MOhm;
  // the insulation absorbs at 0.05 (the default).
  SimUnit u("WIRE 0 1\nWIRE 2 3\nLEAK 1 2 100M\nCAP 0 2 20n\n", "PARASITIC_C = 30p\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_RIZ), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_RIZ, 5, 500.0), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_RIZ, 2, 0.02), 0);  // aperture
  ASSERT_EQ(u.Pair(0, 3), 0);
  ASSERT_EQ(VQ(vq6483_OnU)(u.vi), 0);
  // By hand: the cable charges with tau = C Rs = 20 ms; once charged the
  // reading is 1 / (G + a C / (t + 0.1 s)) = R - R^2 a C / (t + 0.1 + R a C),
  // the system's own settling model. Each reading ends one aperture later.
  const double c = 20e-9, g = 1e-8, a = 0.05, R = 1e8;
  Series s;
  double prev = 0.0;
  for (int k = 1; k <= 1000; ++k) {
    double t = 0.02 * k;
    double r = u.Measure();
    ASSERT_EQ(u.last, 0);
    // The cable lags the model by its tau: 0.2 % at 1 s, less later.
    if (t >= 1.0) {
      EXPECT_TRUE(Near(r, 1.0 / (g + a * c / (t + 0.1)), 2e-3)) << t;
    }
    EXPECT_GT(r, prev) << t;
    prev = r;
    s.t.push_back(t + 0.25);  // the system's sample times start at 0.25 s
    s.r.push_back(r);
  }
  EXPECT_TRUE(Near(prev, R, 6e-3));  // near the leak after 20 s
  EXPECT_LT(s.r[0], 0.7 * R);        // and well below it at first
  // The system's fit, p0 - p1 / (t + p2), on the series up to where it
  // settles (the change of a reading falls below 0.3 %).
  size_t n = 2;
  while (n < s.r.size() && (s.r[n] - s.r[n - 1]) / s.r[n] >= 0.003) ++n;
  ++n;
  Series head{{s.t.begin(), s.t.begin() + n}, {s.r.begin(), s.r.begin() + n}};
  double x[3] = {head.r.back(), head.r.back() / 2, 1.0};
  std::vector<double> fvec(n);
  std::vector<int> iwa(3);
  std::vector<double> wa(n * 3 + 5 * 3 + n);
  int info = lmdif1(SettleResiduals, &head, int(n), 3, x, fvec.data(), 1e-10, iwa.data(), wa.data(),
                    int(wa.size()));
  EXPECT_GE(info, 1);
  EXPECT_LE(info, 3);
  // From a series stopped at 88 % the fit finds the leak within 2 %.
  EXPECT_TRUE(Near(x[0], R, 0.03)) << x[0] << " after " << n << " readings";
  EXPECT_LT(head.r.back(), x[0]);  // above the last reading: the fit looks ahead
  // Off: the cable discharges through the leak (tau = C R).
  ViInt32 state = -1;
  double volts = 0.0, amps = 0.0;
  ASSERT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &volts, &amps), 0);
  double charged = volts;
  EXPECT_TRUE(Near(charged, 500.0 / (1.0 + 1e6 * (g + a * c / 20.1)), 1e-3));
  ASSERT_EQ(VQ(vq6483_OffU)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_R, 2, 1.0), 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_RIZ), 0);  // the mode change takes no time
  ASSERT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &volts, &amps), 0);
  EXPECT_EQ(state, 0);
  EXPECT_TRUE(Near(volts, charged, 1e-9));
}

TEST(Settling, RiseTimeShapesTheVoltage) {
  SimUnit u("WIRE 0 1\nLEAK 1 GND 1G\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_RIZ), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_RIZ, 5, 1000.0), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_RIZ, 7, 0.1), 0);  // rise time
  ASSERT_EQ(Group(u, 1, {0}), 0);
  ASSERT_EQ(VQ(vq6483_OnU)(u.vi), 0);
  ViInt32 state;
  double v, i;
  // 30 pF through 1 MOhm settles in microseconds: the voltage follows the
  // ramp, 1000 V * 0.02 / 0.1 after one aperture, less the source's share.
  u.Measure();
  ASSERT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &v, &i), 0);
  // The cable lags the ramp by about tau = 30 us: 0.3 V of 200.
  EXPECT_TRUE(Near(v, 200.0 / (1.0 + 1e-3), 2e-3));
  for (int k = 0; k < 5; ++k) u.Measure();
  ASSERT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &v, &i), 0);
  EXPECT_TRUE(Near(v, 1000.0 / (1.0 + 1e-3), 1e-4));
}

TEST(Settling, AfterSwitchingOffTheCableDischargesThroughTheHarness) {
  // 20 nF on 100 MOhm: tau = 2 s; no absorption, no source resistance.
  SimUnit u("WIRE 0 1\nWIRE 2 3\nLEAK 1 2 100M\nCAP 0 2 20n\n",
            "PARASITIC_C = 0\nABSORPTION = 0\nRIZ_SOURCE_R = 0\n");
  ASSERT_EQ(u.Pair(0, 3), 0);
  for (double fall : {0.0, 0.5}) {
    SCOPED_TRACE(fall);
    ASSERT_EQ(u.Mode(VQ6483_MODE_RIZ), 0);
    ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_RIZ, 5, 500.0), 0);
    ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_RIZ, 20, fall), 0);  // fall time
    ASSERT_EQ(VQ(vq6483_OnU)(u.vi), 0);
    for (int k = 0; k < 10; ++k) u.Measure();
    ASSERT_EQ(VQ(vq6483_OffU)(u.vi), 0);
    // Time passes by readings of 20 ms in another mode.
    ViInt32 state;
    double v, i;
    ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
    for (int k = 0; k < 10; ++k) u.Measure();  // 0.2 s
    ASSERT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &v, &i), 0);
    EXPECT_EQ(state, 0);
    // Through the leak 500 e^(-0.1); down the fall time 500 (1 - 0.2 / 0.5).
    EXPECT_TRUE(Near(v, fall > 0.0 ? 300.0 : 500.0 * std::exp(-0.1), 1e-6));
  }
}

TEST(Breakdown, TripsAtItsVoltageAndNotBelow) {
  SimUnit u("WIRE 0 1\nWIRE 2 3\nLEAK 1 2 10G\nBREAKDOWN 1 2 1500\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_PRIZ), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_PRIZ, 2, 1.0), 0);     // hold
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_PRIZ, 21, 0.005), 0);  // protection
  ASSERT_EQ(u.Pair(0, 3), 0);
  ViInt32 state = -9;
  double v = 0.0, i = 0.0;
  struct Case {
    double volts;
    int ac;
    bool trips;
  } cases[] = {{1400.0, 0, false}, {1600.0, 0, true}, {1000.0, 1, false}, {1100.0, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.volts << (c.ac ? " AC" : " DC"));
    ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_PRIZ, 5, c.volts), 0);
    ASSERT_EQ(VQ(vq6483_attr32)(u.vi, VQ6483_MODE_PRIZ, 6, c.ac), 0);
    ASSERT_EQ(VQ(vq6483_OnU)(u.vi), 0);
    ASSERT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &v, &i), 0);
    if (c.trips) {
      EXPECT_EQ(state, -1);
      EXPECT_GT(i, 0.005);  // the gap's arc far above the protection current
    } else {
      EXPECT_EQ(state, 1);
      EXPECT_EQ(v, c.volts);
      // DC: the leak; AC (RMS): with the measuring path's 30 pF at 50 Hz.
      double leak = c.volts / 1e10;
      double expected = c.ac ? std::hypot(leak, 2 * std::numbers::pi * 50 * 30e-12 * c.volts) : leak;
      EXPECT_TRUE(Near(i, expected, 1e-9));
      ASSERT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &v, &i), 0);
      EXPECT_EQ(state, 0);  // the hold has passed
    }
    ASSERT_EQ(VQ(vq6483_OffU)(u.vi), 0);
  }
  // On a ramp to 3000 V over 1 s the gap goes at 1500 V, half-way.
  ASSERT_EQ(VQ(vq6483_attr32)(u.vi, VQ6483_MODE_PRIZ, 6, 0), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_PRIZ, 5, 3000.0), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_PRIZ, 7, 1.0), 0);
  ASSERT_EQ(VQ(vq6483_OnU)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &v, &i), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(v, 0.0);
  // The ramp's charging current C dU/dt: 30 pF * 3000 V/s.
  EXPECT_TRUE(Near(i, 30e-12 * 3000.0, 1e-9));
  ASSERT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &v, &i), 0);
  EXPECT_EQ(state, -1);
  EXPECT_TRUE(Near(v, 1500.0, 1e-9));
  ASSERT_EQ(VQ(vq6483_OffU)(u.vi), 0);
}

TEST(Breakdown, RampChargingCurrentTripsABigCable) {
  // 1 uF ramped to 1000 V in 0.1 s draws 10 mA, above 5 mA.
  SimUnit u("WIRE 0 1\nWIRE 2 3\nCAP 1 2 1u\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_PRIZ), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_PRIZ, 5, 1000.0), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_PRIZ, 21, 0.005), 0);
  ASSERT_EQ(u.Pair(0, 3), 0);
  ViInt32 state;
  double v, i;
  for (double rise : {0.1, 1.0}) {
    ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_PRIZ, 7, rise), 0);
    ASSERT_EQ(VQ(vq6483_OnU)(u.vi), 0);
    ASSERT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &v, &i), 0);
    EXPECT_EQ(state, rise < 0.5 ? -1 : 1) << rise;
    ASSERT_EQ(VQ(vq6483_OffU)(u.vi), 0);
  }
}

TEST(Sources, BackFedPinReadsInDcAndAc) {
  // 12 V DC and 3 V AC through 10 Ohm from X1:6 to the chassis.
  SimUnit u("CONNECTOR X1 0 10\nVSOURCE X1:6 GND 12 3 10\nWIRE X1:1 X1:2\n");
  ASSERT_EQ(u.status, 0);
  const double share = 10e6 / (10e6 + 10.0);  // the voltmeter's 10 MOhm
  struct Case {
    int mode, point;
    double value;
  } cases[] = {{VQ6483_MODE_UDC, 5, 12.0 * share}, {VQ6483_MODE_UAC, 5, 3.0 * share},
               {VQ6483_MODE_UDC, 0, 0.0},          {VQ6483_MODE_UAC, 0, 0.0},
               {VQ6483_MODE_I, 5, 12.0 / (10.0 + 0.1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.point);
    ASSERT_EQ(u.Mode(c.mode), 0);
    ASSERT_EQ(Group(u, 1, {c.point}), 0);  // against the chassis
    EXPECT_TRUE(Near(u.Measure(), c.value, 1e-9));
  }
  // The other way round on the buses the DC reading turns negative.
  ASSERT_EQ(u.Mode(VQ6483_MODE_UDC), 0);
  ASSERT_EQ(u.Pair(0, 5), 0);  // X1:1 against the pin: the chassis floats, no path back
  EXPECT_TRUE(Near(u.Measure(), 0.0));
}

// A DC reading is the mean over its aperture: short ones follow the 50 Hz
// part, a whole mains period or more averages it away.
TEST(Sources, ShortDcReadingsFollowTheAcPart) {
  SimUnit u("CONNECTOR X1 0 10\nVSOURCE X1:6 X1:1 0.3 2\n");
  ASSERT_EQ(u.status, 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_UDC), 0);
  ASSERT_EQ(u.Pair(5, 0), 0);
  const double peak = 2.0 * std::sqrt(2.0);
  struct Case {
    double aperture;
    int samples;
    double spanLow, spanHigh;  // of the samples
  } cases[] = {
      // 2 ms: ten samples a period, each the mean over 36 degrees.
      {0.002, 10, 2 * peak * 0.9836 * std::cos(M_PI / 10), 2 * peak * 0.9836 + 1e-9},
      {0.020, 5, 0.0, 1e-9},
      {0.050, 5, 0.0, 1e-9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aperture);
    ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_UDC, 2, c.aperture), 0);
    double lo = 1e9, hi = -1e9, sum = 0.0;
    for (int i = 0; i < c.samples; ++i) {
      double v = u.Measure();
      ASSERT_EQ(u.last, 0);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      sum += v;
    }
    EXPECT_GE(hi - lo, c.spanLow);
    EXPECT_LE(hi - lo, c.spanHigh);
    // Over whole periods the mean is the DC part.
    EXPECT_NEAR(sum / c.samples, 0.3, 1e-6);
  }
}

// A point and its four-wire partner meet at their UUT contact: two-wire
// between them reads their leads and relays; a broken sense line opens it.
TEST(FourWire, APointAndItsPartnerMeetAtTheirContact) {
  SimUnit u("LEAD 4 0.4\nLEAD 40 0.3\nWIRE 4 5\n", "FOURWIRE = 4:40\nRAISED_RELAYS = 40:2=1\n");
  ASSERT_EQ(u.status, 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(4, 40), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.4 + 0.3 + 1.0));
  // The fixture values of the system take the leads off.
  const ViInt32 pts[] = {4, 40};
  const double plus[] = {0.4, 0.0}, minus[] = {0.0, 0.3};
  ASSERT_EQ(VQ(vq6483_setExtR)(u.vi, pts, plus, minus, 2), 0);
  EXPECT_TRUE(Near(u.Measure(), 1.0));
  ASSERT_EQ(VQ(vq6483_setExtR)(u.vi, nullptr, nullptr, nullptr, 0), 0);
  // The partner is the contact: it reaches the harness beyond it too.
  ASSERT_EQ(u.Pair(40, 5), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.3 + 0.05));
  ASSERT_EQ(Fault(u, "SENSE_OPEN 40"), 0);
  ASSERT_EQ(u.Pair(4, 40), 0);
  EXPECT_EQ(u.Measure(), kOver);
  ASSERT_EQ(Fault(u, "CLEAR"), 0);
  EXPECT_TRUE(Near(u.Measure(), 1.7));
  // Lifted, the fixture keeps the joint.
  ASSERT_EQ(Fault(u, "HARNESS OFF"), 0);
  EXPECT_TRUE(Near(u.Measure(), 1.7));
  ASSERT_EQ(u.Pair(40, 5), 0);
  EXPECT_EQ(u.Measure(), kOver);
}

TEST(HarnessRelay, ClosesOnItsCommandLineAfterItsOperateTime) {
  SimUnit u("RELAY 0x10:0x1 0 1 no 50 30\nRELAY 0x10:0x1 2 3 nc 50 30\n");
  ASSERT_EQ(u.status, 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  const ViUInt32 line[] = {0x10, 0x1};
  auto series = [&](int a, int b, int n) {
    std::vector<double> out;
    EXPECT_EQ(u.Pair(a, b), 0);
    for (int k = 0; k < n; ++k) out.push_back(u.Measure());
    return out;
  };
  EXPECT_EQ(series(0, 1, 1), std::vector<double>{kOver});
  EXPECT_TRUE(Near(series(2, 3, 1)[0], 0.05));  // the break contact at rest
  ASSERT_EQ(u.Pair(0, 1), 0);
  ASSERT_EQ(VQ(vq6483_conn_cmd_gp)(u.vi, 1, line, 1), 0);
  ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  // Readings end 20, 40, 60 ms after the coil: the contact makes at 50.
  std::vector<double> r;
  for (int k = 0; k < 3; ++k) r.push_back(u.Measure());
  EXPECT_EQ(r[0], kOver);
  EXPECT_EQ(r[1], kOver);
  EXPECT_TRUE(Near(r[2], 0.05));
  // Released: the contact opens 30 ms later.
  ASSERT_EQ(VQ(vq6483_conn_off_cmd)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.05));
  EXPECT_EQ(u.Measure(), kOver);
}

TEST(Intermittent, OpensAtItsRateInASeededSeries) {
  const char* net = "INTERMITTENT 0 1 0.05 1M 0.1\nSEED 42\n";
  auto run = [&](std::vector<double>& values) {
    SimUnit u(net);
    EXPECT_EQ(u.Mode(VQ6483_MODE_R), 0);
    EXPECT_EQ(u.Pair(0, 1), 0);
    int open = 0;
    for (int k = 0; k < 2000; ++k) {
      double v = u.Measure();
      values.push_back(v);
      if (v > 1.0) {
        EXPECT_TRUE(Near(v, 1e6)) << k;
        ++open;
      } else {
        EXPECT_TRUE(Near(v, 0.05)) << k;
      }
    }
    return open;
  };
  std::vector<double> a, b;
  int open = run(a);
  // 2000 draws at 0.1: 200 expected, standard deviation 13.4.
  EXPECT_GT(open, 200 - 4 * 14);
  EXPECT_LT(open, 200 + 4 * 14);
  run(b);
  EXPECT_EQ(a, b);  // the same seed, the same series
}

TEST(Noise, ScattersEveryReadingByItsRelativeAmount) {
  SimUnit u("RES 0 1 1k\nNOISE 0.01\nSEED 7\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(0, 1), 0);
  double sum = 0.0, sq = 0.0;
  const int n = 4000;
  for (int k = 0; k < n; ++k) {
    double v = u.Measure();
    sum += v;
    sq += v * v;
  }
  double mean = sum / n, sd = std::sqrt(sq / n - mean * mean);
  EXPECT_TRUE(Near(mean, 1000.0, 0.002));
  EXPECT_TRUE(Near(sd, 10.0, 0.1));
}

TEST(Interlocks, DoorOpenedWhileTheVoltageIsHeldTripsIt) {
  SimUnit u("WIRE 0 1\nLEAK 1 GND 1G\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_RIZ), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_RIZ, 5, 500.0), 0);
  ASSERT_EQ(Group(u, 1, {0}), 0);
  auto word = [&] {
    ViInt32 w = -1;
    EXPECT_EQ(VQ(vq6483_attr32_q)(u.vi, 0, 44, &w), 0);
    return w;
  };
  // Attribute 43 is the door's polarity, as the system writes it: an open
  // door is seen and refuses the voltage with either polarity; a released
  // button only where its input is enabled.
  for (int polarity : {0, 1}) {
    ASSERT_EQ(VQ(vq6483_attr32)(u.vi, 0, 43, polarity), 0);
    ASSERT_EQ(Fault(u, "DOOR 1"), 0);
    EXPECT_EQ(word(), 4) << polarity;
    EXPECT_EQ(VQ(vq6483_OnU)(u.vi), VQ6483_ERROR_INTERLOCK) << polarity;
    ASSERT_EQ(Fault(u, "DOOR 0"), 0);
    EXPECT_EQ(word(), 0) << polarity;
  }
  ASSERT_EQ(Fault(u, "BUTTON 1"), 0);
  EXPECT_EQ(word(), 0);
  ASSERT_EQ(VQ(vq6483_OnU)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_OffU)(u.vi), 0);
  ASSERT_EQ(Fault(u, "BUTTON 0"), 0);
  // Both inputs as the system configures them.
  ASSERT_EQ(VQ(vq6483_attr32)(u.vi, 0, 42, 2), 0);
  ASSERT_EQ(VQ(vq6483_attr32)(u.vi, 0, 43, 1), 0);
  EXPECT_EQ(word(), 0);
  ASSERT_EQ(VQ(vq6483_OnU)(u.vi), 0);
  EXPECT_TRUE(Near(u.Measure(), 1e9, 1e-6));
  ASSERT_EQ(Fault(u, "DOOR 1"), 0);
  EXPECT_EQ(word(), 4);
  u.Measure();
  EXPECT_EQ(u.last, VQ6483_ERROR_INTERLOCK);
  ViInt32 state;
  EXPECT_EQ(VQ(vq6483_check_state)(u.vi, &state), VQ6483_ERROR_INTERLOCK);
  ASSERT_EQ(VQ(vq6483_OffU)(u.vi), 0);
  EXPECT_EQ(VQ(vq6483_OnU)(u.vi), VQ6483_ERROR_INTERLOCK);  // still open
  ASSERT_EQ(Fault(u, "DOOR 0"), 0);
  ASSERT_EQ(Fault(u, "BUTTON 1"), 0);
  EXPECT_EQ(word(), 2);
  EXPECT_EQ(VQ(vq6483_OnU)(u.vi), VQ6483_ERROR_INTERLOCK);
  ASSERT_EQ(Fault(u, "BUTTON 0"), 0);
  ASSERT_EQ(VQ(vq6483_OnU)(u.vi), 0);
  EXPECT_TRUE(Near(u.Measure(), 1e9, 1e-6));
}

TEST(FaultExport, BreaksTheHarnessBetweenTwoReadings) {
  SimUnit u("CONNECTOR X2 10 10\nWIRE X2:1 X2:2\nWIRE X2:9 X2:10\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(10, 11), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.05));
  ASSERT_EQ(Fault(u, "CUT X2:1 X2:2"), 0);
  EXPECT_EQ(u.Measure(), kOver);
  ASSERT_EQ(Fault(u, "CLEAR"), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.05));
  ASSERT_EQ(Fault(u, "DEAD 11:2"), 0);
  EXPECT_EQ(u.Measure(), kOver);
  ASSERT_EQ(Fault(u, "CLEAR"), 0);
  ASSERT_EQ(Fault(u, "RAISED 10:1 2"), 0);
  EXPECT_TRUE(Near(u.Measure(), 2.05));
  ASSERT_EQ(Fault(u, "CLEAR"), 0);
  // A leak set by its connector's name, seen at the next insulation reading.
  ASSERT_EQ(u.Mode(VQ6483_MODE_RIZ), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_RIZ, 5, 500.0), 0);
  ASSERT_EQ(Group(u, 1, {18}), 0);
  ASSERT_EQ(VQ(vq6483_OnU)(u.vi), 0);
  EXPECT_EQ(u.Measure(), kOver);
  ASSERT_EQ(Fault(u, "LEAK X2:9 GND 1M"), 0);
  EXPECT_TRUE(Near(u.Measure(), 1e6, 1e-6));
  // A bad statement changes nothing and says why.
  EXPECT_EQ(Fault(u, "LEAK X9:1 GND 1M"), VQ6483_ERROR_NETLIST);
  char msg[256] = {};
  ASSERT_EQ(VQ(vq6483_error_message)(u.vi, VQ6483_ERROR_NETLIST, msg), 0);
  EXPECT_NE(std::string(msg).find("X9:1"), std::string::npos) << msg;
  EXPECT_TRUE(Near(u.Measure(), 1e6, 1e-6));
}

TEST(Counters, LargestNumberOfRelaysClosedAtOnce) {
  SimUnit u("", "", 400);
  ASSERT_EQ(Group(u, 1, {0, 1, 2, 3, 4, 200, 201, 202, 203, 204, 205, 206}), 0);
  ASSERT_EQ(Group(u, 2, {5, 6, 7}), 0);
  ASSERT_EQ(VQ(vq6483_conn_2p)(u.vi, 1, 8, 9), 0);
  ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  std::vector<ViUInt64> c = u.Counters(true);
  EXPECT_EQ(c[VQ6483SIM_MAX_CLOSED], 12u);
  EXPECT_EQ(c[VQ6483SIM_MAX_CLOSED_MODULE], 7u);  // points 200-206 of module 2
  c = u.Counters();
  EXPECT_EQ(c[VQ6483SIM_MAX_CLOSED], 5u);  // what is closed now
  EXPECT_EQ(c[VQ6483SIM_MAX_CLOSED_MODULE], 5u);
}

TEST(Time, ScaleZeroAnswersAtOnceAndCountsTheSimulatedTime) {
  SimUnit u("WIRE 0 1\n", "RELAY_OPERATE_MS = 2\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_R, 2, 10.0), 0);  // a 10 s aperture
  u.Counters(true);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(u.Pair(0, 1), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.05));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(u.Counters()[VQ6483SIM_SIM_TIME_US], 2000u + 10000000u);
}

// The session's clock as a test's thread takes it: at scale 0 a wait moves
// it on by exactly its seconds, as a reading's aperture does, and the call
// also lets as much real time pass (none with CLOCK_SLEEP 0); at scale 1 it
// follows real time.
TEST(Time, TheSessionsClockMovesByWaitsAndReadings) {
  SimUnit u("WIRE 0 1\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_R, 2, 0.25), 0);
  ASSERT_EQ(u.Pair(0, 1), 0);
  double t0 = -1.0, t1 = -1.0, t2 = -1.0;
  ASSERT_EQ(VQ(vq6483sim_clock)(u.vi, 0.0, &t0), 0);
  u.Measure();
  ASSERT_EQ(VQ(vq6483sim_clock)(u.vi, 0.0, &t1), 0);
  EXPECT_NEAR(t1 - t0, 0.25, 1e-9);
  const auto real0 = std::chrono::steady_clock::now();
  ASSERT_EQ(VQ(vq6483sim_clock)(u.vi, 0.03, nullptr), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - real0, std::chrono::milliseconds(30));
  ASSERT_EQ(VQ(vq6483sim_clock)(u.vi, 0.0, &t2), 0);
  EXPECT_NEAR(t2 - t1, 0.03, 1e-9);
  for (double bad : {-0.001, std::nan("")})
    EXPECT_EQ(VQ(vq6483sim_clock)(u.vi, bad, &t2), VQ6483_ERROR_PARAMETER(2)) << bad;

  SimUnit real("WIRE 0 1\n", "TIME_SCALE = 1\n");
  ASSERT_EQ(VQ(vq6483sim_clock)(real.vi, 0.0, &t0), 0);
  ASSERT_EQ(VQ(vq6483sim_clock)(real.vi, 0.05, &t1), 0);
  EXPECT_GE(t1 - t0, 0.05);
  EXPECT_LT(t1 - t0, 5.0);

  // CLOCK_SLEEP 0: a minute of the clock passes and none of the host's.
  SimUnit quick("WIRE 0 1\n", "CLOCK_SLEEP = 0\n");
  ASSERT_EQ(quick.status, 0);
  ASSERT_EQ(VQ(vq6483sim_clock)(quick.vi, 0.0, &t0), 0);
  const auto real1 = std::chrono::steady_clock::now();
  ASSERT_EQ(VQ(vq6483sim_clock)(quick.vi, 60.0, &t1), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - real1, std::chrono::seconds(5));
  EXPECT_NEAR(t1 - t0, 60.0, 1e-9);
  SimUnit refused("WIRE 0 1\n", "CLOCK_SLEEP = -1\n");
  EXPECT_EQ(refused.status, VQ6483_ERROR_CONFIG);
}

// At scale 0 with PACE set, the unit paces the program that offers its
// process clock (this test program does, as the system's own build): the
// program's waits let the unit's time pass at once, a reading moves the
// program's time by its aperture, and after the unit closes the time goes
// on by the waits alone, never back. Without PACE nothing is paced.
TEST(Time, AtScaleZeroTheUnitPacesTheProgramThatOffersItsClock) {
  {
    SimUnit plain("WIRE 0 1\n");
    ASSERT_EQ(plain.status, 0);
    EXPECT_FALSE(SysThreadHasOwnClock());
  }
  const double before = Timer();
  double after = 0.0;
  {
    SimUnit u("WIRE 0 1\n", "PACE = 1\n");
    ASSERT_EQ(u.status, 0);
    EXPECT_TRUE(SysThreadHasOwnClock());
    const double t0 = Timer();
    EXPECT_GE(t0, before);
    double unit0 = 0.0, unit1 = 0.0;
    ASSERT_EQ(VQ(vq6483sim_clock)(u.vi, 0.0, &unit0), 0);
    Delay(30.0);
    EXPECT_NEAR(Timer() - t0, 30.0, 1e-6);
    ASSERT_EQ(VQ(vq6483sim_clock)(u.vi, 0.0, &unit1), 0);
    EXPECT_NEAR(unit1 - unit0, 30.0, 1e-6);
    ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
    ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_R, 2, 2.0), 0);  // a 2 s aperture
    ASSERT_EQ(u.Pair(0, 1), 0);
    const double t1 = Timer();
    EXPECT_TRUE(Near(u.Measure(), 0.05));
    EXPECT_GE(Timer() - t1, 2.0);
    after = Timer();
  }
  Delay(1.0);
  EXPECT_GE(Timer(), after + 1.0);
  const double last = Timer();
  SysSetProcessClock(nullptr);  // the host's clock again for the other tests
  EXPECT_FALSE(SysThreadHasOwnClock());
  EXPECT_GE(Timer(), last);
}

TEST(Time, StopFromAnotherThreadInterruptsARunningReading) {
  SimUnit u("WIRE 0 1\n", "TIME_SCALE = 1\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(0, 1), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_R, 2, 30.0), 0);
  std::atomic<ViStatus> status{1};
  auto t0 = std::chrono::steady_clock::now();
  std::thread reader([&] {
    double v;
    status = VQ(vq6483_measure)(u.vi, &v, nullptr);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(status.load(), 1);  // still running
  ASSERT_EQ(VQ(vq6483_stop)(u.vi), 0);
  reader.join();
  EXPECT_EQ(status.load(), ViStatus(0xBFFF0007));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  // A timed reading in real time: pending for its aperture, then final.
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_R, 2, 0.05), 0);
  ASSERT_EQ(VQ(vq6483_measure_start)(u.vi), 0);
  ViInt32 running = -1;
  double v = -1.0;
  ASSERT_EQ(VQ(vq6483_measure_result)(u.vi, &running, &v, nullptr), 0);
  EXPECT_EQ(running, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  ASSERT_EQ(VQ(vq6483_measure_result)(u.vi, &running, &v, nullptr), 0);
  EXPECT_EQ(running, 0);
  EXPECT_TRUE(Near(v, 0.05));
}

// At scale 0 a poll of a reading running in the unit moves the clock on to
// the reading's end, so that a loop polling it ends; on a clock its caller
// drives (a wait above 0 passed), whose own waits let the time pass, a poll
// takes a query's time, never past that end.
TEST(Time, APollJumpsToTheReadingsEndUnlessTheCallerDrivesTheClock) {
  for (const bool driven : {false, true}) {
    SCOPED_TRACE(driven ? "driven" : "not driven");
    SimUnit u("WIRE 0 1 0.05\n", "CLOCK_SLEEP = 0\n");
    ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
    ASSERT_EQ(u.Pair(0, 1), 0);
    ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_R, 2, 0.25), 0);
    if (driven) ASSERT_EQ(VQ(vq6483sim_clock)(u.vi, 0.001, nullptr), 0);
    double t0 = -1.0, t1 = -1.0, v = -1.0;
    ViInt32 running = -1;
    ASSERT_EQ(VQ(vq6483sim_clock)(u.vi, 0.0, &t0), 0);
    ASSERT_EQ(VQ(vq6483_measure_start)(u.vi), 0);
    ASSERT_EQ(VQ(vq6483_measure_result)(u.vi, &running, &v, nullptr), 0);
    EXPECT_EQ(running, 1);
    ASSERT_EQ(VQ(vq6483sim_clock)(u.vi, 0.0, &t1), 0);
    EXPECT_NEAR(t1 - t0, driven ? 0.001 : 0.25, 1e-6);
    if (driven) {
      // Polled again before its end: still running, the end not passed.
      ASSERT_EQ(VQ(vq6483sim_clock)(u.vi, 0.2, nullptr), 0);
      ASSERT_EQ(VQ(vq6483_measure_result)(u.vi, &running, &v, nullptr), 0);
      EXPECT_EQ(running, 1);
      ASSERT_EQ(VQ(vq6483_measure_result)(u.vi, &running, &v, nullptr), 0);
      EXPECT_EQ(running, 1);
      ASSERT_EQ(VQ(vq6483sim_clock)(u.vi, 0.0, &t1), 0);
      EXPECT_NEAR(t1 - t0, 0.203, 1e-6);
      ASSERT_EQ(VQ(vq6483sim_clock)(u.vi, 0.05, nullptr), 0);
    }
    ASSERT_EQ(VQ(vq6483_measure_result)(u.vi, &running, &v, nullptr), 0);
    EXPECT_EQ(running, 0);
    EXPECT_TRUE(Near(v, 0.05));
  }
}

TEST(Lcr, ModesReadTheImpedanceAtTheirFrequency) {
  SimUnit u("CAP 0 1 100n\nRES 0 1 1M\nIND 2 3 10m 5\n", "PARASITIC_C = 30p\n");
  ASSERT_EQ(u.status, 0);
  const double f = 1000.0, w = 2 * std::numbers::pi * f;
  const std::complex<double> jw(0.0, w);
  std::complex<double> yc = 1e-6 + jw * (100e-9 + 30e-12);
  std::complex<double> yl = 1.0 / (5.0 + jw * 10e-3) + jw * 30e-12;
  std::complex<double> zl = 1.0 / yl;
  struct Case {
    int code, a, b;
    double value;
  } cases[] = {
      {17, 0, 1, yc.imag() / w},                          // CP
      {15, 0, 1, 1.0 / yc.real()},                        // RP
      {18, 0, 1, (1.0 / yc).real() / std::fabs((1.0 / yc).imag())},  // D
      {21, 0, 1, std::abs(yc)},                           // Y
      {12, 2, 3, zl.imag() / w},                          // LS
      {14, 2, 3, zl.real()},                              // RS
      {20, 2, 3, std::abs(zl)},                           // Z
      {25, 2, 3, std::arg(zl) * 180 / std::numbers::pi},  // PHASE
      {11, 2, 3, 5.0},                                    // DCR
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(u.Mode(c.code), 0);
    ASSERT_EQ(VQ(vq6483_attr64)(u.vi, c.code, 13, f), 0);
    ASSERT_EQ(u.Pair(c.a, c.b), 0);
    EXPECT_TRUE(Near(u.Measure(), c.value, 1e-9));
  }
}

TEST(SwitchingFaults, StuckRaisedAndBrokenSense) {
  SimUnit u("WIRE 0 1\nRES 2 1 100\nWIRE 4 5\n",
            "STUCK_RELAYS = 2:1\nRAISED_RELAYS = 4:1=2\nFOURWIRE = 4:40, 5:41\nSENSE_OPEN = 41\n");
  ASSERT_EQ(u.status, 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(0, 1), 0);
  // Point 2 hangs on bus 1 whatever the driver says: 0.05 || 100.
  EXPECT_TRUE(Near(u.Measure(), 0.05 * 100 / 100.05));
  EXPECT_EQ(u.Routes().size(), 2u);
  ASSERT_EQ(u.Pair(4, 5), 0);
  EXPECT_TRUE(Near(u.Measure(), 2.05));  // the raised contact in two-wire
  ASSERT_EQ(VQ(vq6483_attr32)(u.vi, 0, 1, 1), 0);
  EXPECT_EQ(u.Measure(), kOver);  // four-wire over the broken sense line of 5
  ViInt32 count = -1;
  EXPECT_EQ(VQ(vq6483_hw_test)(u.vi, 0x10, nullptr, nullptr, &count), VQ6483_ERROR_SELF_TEST);
  EXPECT_EQ(count, 2);  // the stuck relay and the raised contact (above 1 Ohm)
  // The same set while running, on a sound unit.
  SimUnit w("WIRE 0 1\nRES 2 1 100\nWIRE 4 5\n", "FOURWIRE = 4:40, 5:41\n");
  ASSERT_EQ(w.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(Fault(w, "RAISED 4:1 2"), 0);
  ASSERT_EQ(w.Pair(4, 5), 0);
  EXPECT_TRUE(Near(w.Measure(), 2.05));
  ASSERT_EQ(VQ(vq6483_attr32)(w.vi, 0, 1, 1), 0);
  EXPECT_TRUE(Near(w.Measure(), 0.05));  // sensed away in four-wire
  ASSERT_EQ(Fault(w, "SENSE_OPEN 40"), 0);
  EXPECT_EQ(w.Measure(), kOver);
  ASSERT_EQ(VQ(vq6483_attr32)(w.vi, 0, 1, 0), 0);
  ASSERT_EQ(Fault(w, "STUCK 2:1"), 0);
  ASSERT_EQ(w.Pair(0, 1), 0);
  EXPECT_TRUE(Near(w.Measure(), 0.05 * 100 / 100.05));
  ASSERT_EQ(Fault(w, "CLEAR"), 0);
  EXPECT_TRUE(Near(w.Measure(), 0.05));
}

TEST(Capacitance, WireLengthGivesItsCapacitances) {
  // Two 10 m wires: 600 pF each to the chassis, 300 pF between them.
  SimUnit u("WIRE 0 1 0.05 10\nWIRE 2 3 0.05 10\n", "WIRE_C_GND = 60p\nWIRE_C_NEAR = 30p\n");
  ASSERT_EQ(u.status, 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_C), 0);
  ASSERT_EQ(u.Pair(1, 3), 0);
  EXPECT_TRUE(Near(u.Measure(), 300e-12 + 300e-12 + 30e-12));  // near || the two to the chassis
  ASSERT_EQ(Group(u, 1, {0}), 0);  // against the chassis
  EXPECT_TRUE(Near(u.Measure(), 600e-12 + 200e-12 + 30e-12));  // 600 || (300 series 600)
}

}  // namespace

// The meter's own probes: they read what they touch with no relay closed,
// stand in parallel to the buses otherwise, and are lifted again.
TEST(Probes, MeasureWhatTheyTouchWithoutRelays) {
  SimUnit u("CONNECTOR X1 0 8\nRES X1:1 X1:2 470\nRES X1:3 GND 1k\nRES X1:5 X1:6 2k\nPROBES X1:1 X1:2\n");
  ASSERT_EQ(u.status, 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  EXPECT_TRUE(Near(u.Measure(), 470.0));
  EXPECT_EQ(u.last, 0);
  EXPECT_TRUE(u.Routes().empty());
  // The minus probe on the chassis.
  ASSERT_EQ(Fault(u, "PROBES X1:3 GND"), 0);
  EXPECT_TRUE(Near(u.Measure(), 1000.0));
  // Given the other way round, the chassis is still the minus side.
  ASSERT_EQ(Fault(u, "PROBES GND X1:3"), 0);
  EXPECT_TRUE(Near(u.Measure(), 1000.0));
  // Relays closed as well: the probes' resistor lies across the buses.
  ASSERT_EQ(Fault(u, "PROBES X1:1 X1:2"), 0);
  ASSERT_EQ(u.Pair(4, 5), 0);
  EXPECT_TRUE(Near(u.Measure(), 470.0 * 2000.0 / 2470.0));
  // Lifted: the relays alone.
  ASSERT_EQ(Fault(u, "PROBES OFF"), 0);
  EXPECT_TRUE(Near(u.Measure(), 2000.0));
  EXPECT_EQ(Fault(u, "PROBES X1:1 X1:1"), VQ6483_ERROR_NETLIST);
  EXPECT_EQ(Fault(u, "PROBES X1:1"), VQ6483_ERROR_NETLIST);
  EXPECT_EQ(Fault(u, "PROBES X9:1 GND"), VQ6483_ERROR_NETLIST);
}

namespace {

// A bundle of three 10 m wires, the middle one broken a quarter of the way
// from point 2: each piece has the capacitance of its own metres to the wires
// beside it (no chassis part here, so the sums are plain).
TEST(Capacitance, BrokenWirePiecesKeepTheirShareOfTheLength) {
  SimUnit u("WIRE 0 1 0.05 10\nBROKEN 2 3 10 0.25\nWIRE 4 5 0.05 10\n",
            "WIRE_C_GND = 0\nWIRE_C_NEAR = 30p\nPARASITIC_C = 30p\n");
  ASSERT_EQ(u.status, 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(2, 3), 0);
  EXPECT_EQ(u.Measure(), kOver);  // the break
  ASSERT_EQ(u.Mode(VQ6483_MODE_C), 0);
  struct Case {
    std::vector<ViInt32> second;
    double pf;
  } cases[] = {{{2}, 2 * 75}, {{3}, 2 * 225}, {{2, 3}, 2 * 300}};
  for (const Case& c : cases) {
    std::vector<ViInt32> first{0, 4};
    ASSERT_EQ(VQ(vq6483_conn_off_all)(u.vi), 0);
    ASSERT_EQ(VQ(vq6483_conn_2gp)(u.vi, 1, first.data(), 2, c.second.data(), ViInt32(c.second.size())), 0);
    ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
    EXPECT_TRUE(Near(u.Measure(), (c.pf + 30) * 1e-12)) << c.second.size() << " " << c.second[0];
  }
  // The pieces see each other only in series through the wires beside them.
  ASSERT_EQ(u.Pair(2, 3), 0);
  EXPECT_TRUE(Near(u.Measure(), (2 * 75.0 * 225 / 300 + 30) * 1e-12));
}

TEST(Capacitance, TwistedPairAddsItsMutualCapacitanceOverTheCommonLength) {
  // 0-1 is 10 m, 2-3 4 m beside it and twisted with it (by a point of each
  // wire, either end); 4-5 lies beside 2-3 only.
  SimUnit u("WIRE 0 1 0.05 10\nWIRE 2 3 0.05 4\nTWIST 1 3 100p\nWIRE 4 5 0.05 10\n",
            "WIRE_C_GND = 0\nWIRE_C_NEAR = 30p\nPARASITIC_C = 0\n");
  ASSERT_EQ(u.status, 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_C), 0);
  ASSERT_EQ(u.Pair(0, 2), 0);
  EXPECT_TRUE(Near(u.Measure(), (4 * 30 + 4 * 100) * 1e-12));
  ASSERT_EQ(u.Pair(0, 4), 0);  // through 2-3 in series
  EXPECT_TRUE(Near(u.Measure(), 520.0 * 120 / 640 * 1e-12));
  // Without a value the pair takes WIRE_C_TWIST per metre.
  SimUnit d("WIRE 0 1 0.05 10\nWIRE 2 3 0.05 10\nTWIST 0 2\n",
            "WIRE_C_GND = 0\nWIRE_C_NEAR = 0\nWIRE_C_TWIST = 150p\nPARASITIC_C = 0\n");
  ASSERT_EQ(d.status, 0);
  ASSERT_EQ(d.Mode(VQ6483_MODE_C), 0);
  ASSERT_EQ(d.Pair(1, 3), 0);
  EXPECT_TRUE(Near(d.Measure(), 1500e-12));
}

TEST(Capacitance, BrokenAndTwistedRefuseWhatIsNoWire) {
  const char* const bad[] = {
      "BROKEN 0 1 10 1.5\n", "BROKEN 0 1 0 0.5\n", "BROKEN 0 0 10 0.5\n", "BROKEN 0 GND 10 0.5\n",
      "BROKEN 0 1 10\n",     "WIRE 0 1 0.05 10\nTWIST 0 5\n",          "WIRE 0 1 0.05 10\nTWIST 0 1\n",
      "WIRE 0 1\nWIRE 2 3\nTWIST 0 2\n", "WIRE 0 1 0.05 1\nWIRE 2 3 0.05 1\nTWIST 0 2 -1p\n"};
  for (const char* text : bad) {
    SimUnit u(text);
    EXPECT_EQ(u.status, VQ6483_ERROR_NETLIST) << text;
  }
  // A broken wire can be twisted too: each piece over its own metres.
  SimUnit u("BROKEN 0 1 10 0.5\nWIRE 2 3 0.05 10\nTWIST 1 2 100p\n",
            "WIRE_C_GND = 0\nWIRE_C_NEAR = 0\nPARASITIC_C = 0\n");
  ASSERT_EQ(u.status, 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_C), 0);
  ASSERT_EQ(u.Pair(0, 3), 0);
  EXPECT_TRUE(Near(u.Measure(), 500e-12));
}

}  // namespace
