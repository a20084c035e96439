// Switching of the simulated unit: staging, routes, groups, counters,
// attributes and the faults a test can ask for.
#include <chrono>
#include <cstdarg>
#include <ctime>
#include <thread>
#include <vector>

#include "tests/drivers/sim_unit.h"

namespace {

constexpr double kOver = VQ6483_OVER_RANGE;

ViUInt32 Route(int point, int buses) { return (ViUInt32(point + 1) << 16) | ViUInt32(buses); }

TEST(Staging, NothingMovesUntilDoConnect) {
  SimUnit u("WIRE 0 1 0.05\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(VQ(vq6483_conn_2p)(u.vi, 1, 0, 1), 0);
  EXPECT_TRUE(u.Routes().empty());
  EXPECT_EQ(u.Measure(), kOver);
  ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  EXPECT_EQ(u.Routes(), (std::vector<ViUInt32>{Route(0, 1), Route(1, 2)}));
  EXPECT_TRUE(Near(u.Measure(), 0.05));

  // A staged disconnection and a new pair go together on the next apply.
  ASSERT_EQ(VQ(vq6483_conn_off_all)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_conn_p)(u.vi, 2, 5), 0);
  EXPECT_EQ(u.Routes().size(), 2u);
  EXPECT_TRUE(Near(u.Measure(), 0.05));
  u.Counters(true);
  ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  EXPECT_EQ(u.Routes(), (std::vector<ViUInt32>{Route(5, 2)}));
  std::vector<ViUInt64> c = u.Counters();
  EXPECT_EQ(c[VQ6483SIM_RELAY_OPENS], 2u);
  EXPECT_EQ(c[VQ6483SIM_RELAY_CLOSES], 1u);
  // Applying again changes no relay.
  ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  c = u.Counters();
  EXPECT_EQ(c[VQ6483SIM_RELAY_OPS], 3u);
  EXPECT_EQ(c[VQ6483SIM_CONNECTS], 2u);
}

TEST(Staging, BadArgumentsStageNothing) {
  SimUnit u("", "", 16);
  const ViInt32 group[] = {1, 2, 16};
  EXPECT_EQ(VQ(vq6483_conn_gp)(u.vi, 1, group, 3), VQ6483_ERROR_CHANNEL);
  EXPECT_EQ(VQ(vq6483_conn_2p)(u.vi, 1, 3, -1), VQ6483_ERROR_CHANNEL);
  EXPECT_EQ(VQ(vq6483_conn_2p)(u.vi, 3, 1, 2), VQ6483_ERROR_PARAMETER(2));
  EXPECT_EQ(VQ(vq6483_conn_p)(u.vi, 0x12345678, 1), VQ6483_ERROR_PARAMETER(2));
  EXPECT_EQ(VQ(vq6483_conn_gp)(u.vi, 1, nullptr, 2), VQ6483_ERROR_PARAMETER(3));
  EXPECT_EQ(VQ(vq6483_conn_2gp)(u.vi, 1, group, 2, group, -1), VQ6483_ERROR_PARAMETER(6));
  ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  EXPECT_TRUE(u.Routes().empty());
}

TEST(Staging, CommandLinesAndResetCountTheirRelays) {
  SimUnit u("WIRE 0 1\n");
  const ViUInt32 lines[] = {1, 5, 1, 6};
  ASSERT_EQ(VQ(vq6483_conn_cmd_gp)(u.vi, 2, lines, 1), 0);
  EXPECT_EQ(u.Counters()[VQ6483SIM_RELAY_OPS], 0u);
  ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  EXPECT_EQ(u.Counters()[VQ6483SIM_RELAY_CLOSES], 2u);
  ASSERT_EQ(VQ(vq6483_conn_off_cmd)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  EXPECT_EQ(u.Counters(true)[VQ6483SIM_RELAY_OPENS], 2u);
  // A reset opens everything at once, without do_connect.
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(0, 1), 0);
  ASSERT_EQ(VQ(vq6483_conn_cmd_gp)(u.vi, 1, lines, 1), 0);
  ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_reset)(u.vi), 0);
  EXPECT_TRUE(u.Routes().empty());
  std::vector<ViUInt64> c = u.Counters();
  EXPECT_EQ(c[VQ6483SIM_RELAY_CLOSES], 3u);
  EXPECT_EQ(c[VQ6483SIM_RELAY_OPENS], 3u);
  ViInt32 mode = -1;
  ASSERT_EQ(VQ(vq6483_get_meas_mode)(u.vi, &mode), 0);
  EXPECT_EQ(mode, VQ6483_MODE_OFF);
}

TEST(Groups, SeveralPointsOnEachBus) {
  SimUnit u("WIRE 0 1 0.05\nWIRE 2 3 0.07\nDIODE 8 9\nLEAK 4 GND 1M\nLEAK 5 GND 1M\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  const ViInt32 a[] = {0, 2}, b[] = {1, 3};
  ASSERT_EQ(VQ(vq6483_conn_2gp)(u.vi, 1, a, 2, b, 2), 0);
  ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.05 * 0.07 / 0.12));
  // Reverse polarity puts group A on bus 2.
  ASSERT_EQ(VQ(vq6483_conn_off_all)(u.vi), 0);
  const ViInt32 anode[] = {8}, cathode[] = {9};
  ASSERT_EQ(VQ(vq6483_conn_2gp)(u.vi, 2, cathode, 1, anode, 1), 0);
  ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  EXPECT_EQ(u.Routes(), (std::vector<ViUInt32>{Route(8, 1), Route(9, 2)}));
  // One group against the chassis.
  const ViInt32 g[] = {4, 5};
  ASSERT_EQ(VQ(vq6483_conn_off_all)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_conn_gp)(u.vi, 1, g, 2), 0);
  ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.5e6));
  // Bus 0 disconnects the group again.
  ASSERT_EQ(VQ(vq6483_conn_gp)(u.vi, 0, g, 2), 0);
  ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  EXPECT_TRUE(u.Routes().empty());
}

TEST(Counters, ReadBackAndReset) {
  SimUnit u("WIRE 0 1\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(0, 1), 0);
  u.Measure();
  double v;
  ASSERT_EQ(VQ(vq6483_measure_autorange)(u.vi, 0, &v, nullptr), 0);
  std::vector<ViUInt64> c = u.Counters(true);
  EXPECT_EQ(c[VQ6483SIM_RELAY_OPS], 2u);
  EXPECT_EQ(c[VQ6483SIM_CONNECTS], 1u);
  EXPECT_EQ(c[VQ6483SIM_MEASUREMENTS], 2u);
  EXPECT_EQ(c[VQ6483SIM_CALLS], 6u);  // mode, off_all, 2p, do_connect, two readings
  EXPECT_EQ(c[VQ6483SIM_MAX_CLOSED], 2u);
  EXPECT_EQ(c[VQ6483SIM_MAX_CLOSED_MODULE], 2u);
  // The relays' 0.5 ms and two apertures of 20 ms.
  EXPECT_EQ(c[VQ6483SIM_SIM_TIME_US], 500u + 2 * 20000u);
  c = u.Counters();
  for (int k = 0; k < VQ6483SIM_COUNTER_COUNT; ++k) {
    if (k != VQ6483SIM_MAX_CLOSED && k != VQ6483SIM_MAX_CLOSED_MODULE) {
      EXPECT_EQ(c[k], 0u) << k;
    }
  }
  // The largest counts start again from what is closed now.
  EXPECT_EQ(c[VQ6483SIM_MAX_CLOSED], 2u);
  // A short count copies only that many.
  ViUInt64 two[3] = {7, 7, 7};
  ASSERT_EQ(VQ(vq6483sim_counters)(u.vi, 0, 2, two), 0);
  EXPECT_EQ(two[2], 7u);
}

// Per point, every closing of either relay: the connections' and the relay
// check's, none for a point only opened or left alone.
TEST(Counters, ClosingsPerPoint) {
  SimUnit u("WIRE 0 1\n");
  auto closes = [&](ViInt32 first, ViInt32 count, ViInt32 reset = 0) {
    std::vector<ViUInt64> v(size_t(count), 99);
    EXPECT_EQ(VQ(vq6483sim_point_closes)(u.vi, first, count, reset, v.data()), 0);
    return v;
  };
  ASSERT_EQ(u.Pair(0, 1), 0);
  ASSERT_EQ(VQ(vq6483_conn_off_all)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  ASSERT_EQ(u.Pair(0, 2), 0);
  EXPECT_EQ(closes(0, 4), (std::vector<ViUInt64>{2, 1, 1, 0}));
  // Past the unit's points: 0. A reset zeroes them all after the copy.
  EXPECT_EQ(closes(u.out[0] - 1, 3, 1), (std::vector<ViUInt64>{0, 0, 0}));
  EXPECT_EQ(closes(0, 3), (std::vector<ViUInt64>{0, 0, 0}));
  const ViInt32 point = 3;
  ViInt32 faults = -1;
  ASSERT_EQ(VQ(vq6483_check_relay_r_gp)(u.vi, 1.0, 0, nullptr, nullptr, &point, 1, 0, &faults), 0);
  EXPECT_EQ(closes(3, 1), (std::vector<ViUInt64>{2}));  // each bus's relay closed for its reading
  ViUInt64 one = 0;
  EXPECT_EQ(VQ(vq6483sim_point_closes)(u.vi, -1, 1, 0, &one), VQ6483_ERROR_PARAMETER(2));
  EXPECT_EQ(VQ(vq6483sim_point_closes)(u.vi, 0, -1, 0, &one), VQ6483_ERROR_PARAMETER(3));
  EXPECT_EQ(VQ(vq6483sim_point_closes)(u.vi, 0, 1, 0, nullptr), VQ6483_ERROR_PARAMETER(5));
  EXPECT_EQ(VQ(vq6483sim_point_closes)(u.vi, 0, 0, 1, nullptr), 0);
}

TEST(Counters, RelayStatisticsBlockFollowsTheRelays) {
  SimUnit u("", "", 400);
  ASSERT_EQ(u.out[2], 2);  // two modules of 200 points
  ASSERT_EQ(u.Pair(5, 250), 0);
  ASSERT_EQ(VQ(vq6483_conn_off_all)(u.vi), 0);
  ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  ViInt32 addr = 0, mapAddr = 0, mapSize = 0;
  ASSERT_EQ(VQ(vq6483_attr32_q)(u.vi, 0, 35, &addr), 0);
  ASSERT_EQ(VQ(vq6483_attr32_q)(u.vi, 0, 36, &mapSize), 0);
  ASSERT_EQ(VQ(vq6483_attr32_q)(u.vi, 0, 37, &mapAddr), 0);
  // Addresses come back in 32 bits, as the system reads them.
  auto* block = reinterpret_cast<const uint32_t*>(uintptr_t(uint32_t(addr)));
  auto* map = reinterpret_cast<const uint8_t*>(uintptr_t(uint32_t(mapAddr)));
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(block[1], 2u);
  const uint32_t* module0 = block + 2;
  const uint32_t* module1 = block + 2 + 2416 / 4;
  EXPECT_EQ(module0[2 * 5 + 0], 2u);   // point 5, bus 1: closed and opened
  EXPECT_EQ(module0[2 * 5 + 1], 0u);
  EXPECT_EQ(module1[2 * 50 + 1], 2u);  // point 250 is channel 50 of module 2, bus 2
  EXPECT_EQ(mapSize, 400);
  EXPECT_EQ(map[5], 0);
  EXPECT_EQ(map[250], 1);
}

TEST(Attributes, WhatIsSetReadsBack) {
  SimUnit u("", "FOURWIRE = 3:7\nHWTYPE = 8\n");
  struct Case32 {
    int ch, id, value;
  } words[] = {{0, 1, 1}, {5, 16, 2}, {9, 19, 1}, {0, 19, 1}, {10, 10, 1},
               {0, 41, 1}, {0, 82, 1}, {0, 100, 7}};
  for (const Case32& c : words) {
    SCOPED_TRACE(testing::Message() << "attr32 " << c.ch << "/" << c.id);
    ViInt32 v = -1;
    ASSERT_EQ(VQ(vq6483_attr32)(u.vi, c.ch, c.id, c.value), 0);
    ASSERT_EQ(VQ(vq6483_attr32_q)(u.vi, c.ch, c.id, &v), 0);
    EXPECT_EQ(v, c.value);
  }
  struct Case64 {
    int ch, id;
    double value;
  } reals[] = {{5, 1, 100.0}, {5, 2, 0.02}, {9, 5, 500.0}, {10, 21, 0.01}, {0, 60, 12.0},
               {0, 64, 1500.0}};
  for (const Case64& c : reals) {
    SCOPED_TRACE(testing::Message() << "attr64 " << c.ch << "/" << c.id);
    double v = -1.0;
    ASSERT_EQ(VQ(vq6483_attr64)(u.vi, c.ch, c.id, c.value), 0);
    ASSERT_EQ(VQ(vq6483_attr64_q)(u.vi, c.ch, c.id, &v), 0);
    EXPECT_EQ(v, c.value);
  }
  // Words the unit answers itself.
  ViInt32 v = 0;
  ASSERT_EQ(VQ(vq6483_attr32_q)(u.vi, 0, 5, &v), 0);
  EXPECT_EQ(v, 8);
  ASSERT_EQ(VQ(vq6483_attr32_q)(u.vi, 3, 39, &v), 0);
  EXPECT_EQ(v, 7);
  ASSERT_EQ(VQ(vq6483_attr32_q)(u.vi, 4, 39, &v), 0);
  EXPECT_EQ(v, -1);
  ASSERT_EQ(VQ(vq6483_attr32_q)(u.vi, 0, 8, &v), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(uintptr_t(uint32_t(v))), "имитатор");
  // What the unit does not know.
  EXPECT_EQ(VQ(vq6483_attr32)(u.vi, 0, 77, 1), VQ6483_ERROR_PARAMETER(3));
  EXPECT_EQ(VQ(vq6483_attr32)(u.vi, 0, 5, 1), VQ6483_ERROR_PARAMETER(3));  // read-only
  EXPECT_EQ(VQ(vq6483_attr64)(u.vi, 99, 1, 1.0), VQ6483_ERROR_PARAMETER(2));
  EXPECT_EQ(VQ(vq6483_attr64_q)(u.vi, 0, 60, nullptr), VQ6483_ERROR_PARAMETER(4));
}

TEST(Attributes, SourceLimitsHoldTheTestVoltage) {
  SimUnit u("WIRE 0 1\nWIRE 2 3\nLEAK 1 2 1G\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_PRIZ), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_PRIZ, 5, 3000.0), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_PRIZ, 2, 10.0), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, 0, 63, 1500.0), 0);  // MAX_PRIZ_UDC
  ASSERT_EQ(u.Pair(0, 3), 0);
  ASSERT_EQ(VQ(vq6483_OnU)(u.vi), 0);
  ViInt32 state;
  double v, i;
  ASSERT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &v, &i), 0);
  EXPECT_EQ(v, 1500.0);
  EXPECT_TRUE(Near(i, 1500.0 / 1e9));
}

std::vector<std::string> g_log;
void TestLog(ViInt32 level, const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  g_log.push_back(std::to_string(level) + ":" + buf);
}

std::vector<std::string> g_lines;
void TestLine(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  g_lines.push_back(buf);
}

TEST(Faults, SoundUnitPassesItsSelfTests) {
  SimUnit u("WIRE 0 1\n");
  g_lines.clear();
  ViInt32 count = -1;
  ViInt16 result = -1;
  char msg[256] = {};
  EXPECT_EQ(VQ(vq6483_hw_test)(u.vi, 0x1 | 0x2 | 0x8 | 0x10, "heading", TestLine, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(g_lines.empty());
  EXPECT_EQ(VQ(vq6483_self_test)(u.vi, &result, msg), 0);
  EXPECT_EQ(result, 0);
}

TEST(Faults, RelayThatDoesNotCloseReadsOpenAndTheChecksFindIt) {
  SimUnit u("WIRE 0 1\nWIRE 2 3\n", "DEAD_RELAYS = 1:2\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(0, 1), 0);
  EXPECT_EQ(u.Measure(), kOver);
  // The driver commanded it: the route shows it closed.
  EXPECT_EQ(u.Routes(), (std::vector<ViUInt32>{Route(0, 1), Route(1, 2)}));
  ASSERT_EQ(u.Pair(1, 0), 0);  // its bus-1 relay is sound
  EXPECT_TRUE(Near(u.Measure(), 0.05));

  ViInt16 result = 0;
  char msg[256] = {};
  EXPECT_EQ(VQ(vq6483_self_test)(u.vi, &result, msg), VQ6483_ERROR_SELF_TEST);
  EXPECT_EQ(result, 1);
  EXPECT_NE(std::string(msg).find("канал 2"), std::string::npos) << msg;

  g_lines.clear();
  ViInt32 count = -1;
  // The configuration and measuring-input checks do not look at the relays.
  EXPECT_EQ(VQ(vq6483_hw_test)(u.vi, 0x1 | 0x2 | 0x8, "heading", TestLine, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(g_lines.empty());
  EXPECT_EQ(VQ(vq6483_hw_test)(u.vi, 0x10, "\n===== Ошибки проверки аппаратуры К:", TestLine, &count),
            VQ6483_ERROR_SELF_TEST);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(g_lines, (std::vector<std::string>{"\n===== Ошибки проверки аппаратуры К:",
                                               "канал 2: реле шины 2 не замыкается"}));

  g_log.clear();
  const ViInt32 pts[] = {0, 1, 2};
  ViInt32 faults = -1, common = -1;
  ASSERT_EQ(VQ(vq6483_check_common_relay_gp)(u.vi, "Самоконтроль.", TestLog, pts, 3, &common), 0);
  EXPECT_EQ(common, 0);
  u.Counters(true);
  ASSERT_EQ(VQ(vq6483_check_relay_r_gp)(u.vi, 1.0, 1, "Самоконтроль.", TestLog, pts, 3, 0, &faults),
            0);
  EXPECT_EQ(faults, 1);
  ASSERT_EQ(g_log.size(), 2u);
  EXPECT_EQ(g_log[0], "2:Самоконтроль.\n");
  EXPECT_EQ(g_log[1], "2:канал 2, реле шины 2: не замыкается\n");
  // Six relays read; the four that were open closed and opened again.
  std::vector<ViUInt64> c = u.Counters();
  EXPECT_EQ(c[VQ6483SIM_MEASUREMENTS], 6u);
  EXPECT_EQ(c[VQ6483SIM_RELAY_OPS], 8u);
  // A norm below the contact resistance fails every relay.
  ASSERT_EQ(VQ(vq6483_check_relay_r_gp)(u.vi, 0.05, 0, nullptr, nullptr, pts, 3, 0, &faults), 0);
  EXPECT_EQ(faults, 6);
}

// A relay stuck closed conducts however it is commanded: the relay
// resistance check opens each relay after its reading and finds it, the
// sound relays around it pass, and a fault set while running is found too.
TEST(Faults, RelayStuckClosedFailsTheRelayCheck) {
  SimUnit u("WIRE 0 1\nWIRE 2 3\n", "STUCK_RELAYS = 2:1\n");
  ASSERT_EQ(u.status, 0);
  const ViInt32 pts[] = {0, 1, 2, 3};
  ViInt32 faults = -1;
  g_log.clear();
  ASSERT_EQ(VQ(vq6483_check_relay_r_gp)(u.vi, 1.0, 1, "Самоконтроль.", TestLog, pts, 4, 0, &faults), 0);
  EXPECT_EQ(faults, 1);
  EXPECT_EQ(g_log, (std::vector<std::string>{"2:Самоконтроль.\n", "2:канал 3, реле шины 1: не размыкается\n"}));
  // Its bus-2 relay and the other points' relays are sound.
  const ViInt32 others[] = {0, 1, 3};
  ASSERT_EQ(VQ(vq6483_check_relay_r_gp)(u.vi, 1.0, 0, nullptr, nullptr, others, 3, 0, &faults), 0);
  EXPECT_EQ(faults, 0);
  ASSERT_EQ(VQ(vq6483sim_fault)(u.vi, "STUCK 0"), 0);
  g_log.clear();
  ASSERT_EQ(VQ(vq6483_check_relay_r_gp)(u.vi, 1.0, 0, "T", TestLog, others, 3, 0, &faults), 0);
  EXPECT_EQ(faults, 2);
  EXPECT_EQ(g_log, (std::vector<std::string>{"2:T\n", "2:канал 1, реле шины 1: не размыкается\n",
                                             "2:канал 1, реле шины 2: не размыкается\n"}));
}

TEST(Faults, HardwareTestLooksWhereTheCheckFlagsSay) {
  // Module 2's common bus-1 relay fails; point 3's bus-2 relay is dead.
  SimUnit u("WIRE 0 1\nWIRE 200 201\n", "POINTS = 400\nDEAD_RELAYS = 3:2\nCOMMON_FAIL = 2:1\n", 400);
  ASSERT_EQ(u.status, 0);
  struct Case {
    ViInt32 mask;
    std::vector<std::string> lines;
  } cases[] = {
      {0x1 | 0x2, {}},
      {0x8, {"H", "модуль 2: общее реле шины 1 не замыкается"}},
      {0x10, {"H", "канал 4: реле шины 2 не замыкается"}},
      {0x8 | 0x10,
       {"H", "канал 4: реле шины 2 не замыкается", "модуль 2: общее реле шины 1 не замыкается"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    g_lines.clear();
    ViInt32 count = -1;
    EXPECT_EQ(VQ(vq6483_hw_test)(u.vi, c.mask, "H", TestLine, &count),
              c.lines.empty() ? 0 : VQ6483_ERROR_SELF_TEST);
    EXPECT_EQ(count, c.lines.empty() ? 0 : ViInt32(c.lines.size() - 1));
    EXPECT_EQ(g_lines, c.lines);
  }
  // The failed common relay keeps module 2's points off bus 1.
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(200, 201), 0);
  EXPECT_EQ(u.Measure(), kOver);
  ASSERT_EQ(u.Pair(0, 1), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.05));
  g_log.clear();
  const ViInt32 pts[] = {0, 200, 201};
  ViInt32 result = -1;
  ASSERT_EQ(VQ(vq6483_check_common_relay_gp)(u.vi, "Общие реле.", TestLog, pts, 3, &result), 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(g_log, (std::vector<std::string>{"2:Общие реле.\n",
                                             "2:модуль 2, общее реле шины 1: не замыкается\n"}));
}

struct LinkCase {
  ViStatus loss;
  bool meter, sw;
};

TEST(Faults, LinkLossFailsTheSideThatIsLostUntilRepaired) {
  const LinkCase cases[] = {{VQ6483_ERROR_LINK_METER, true, false},
                            {VQ6483_ERROR_LINK_LOST, true, true},
                            {VQ6483_ERROR_LINK_SWITCH, false, true}};
  for (const LinkCase& c : cases) {
    char setting[64];
    snprintf(setting, sizeof setting, "LINK_LOSS = 0x%08X\n", unsigned(c.loss));
    SCOPED_TRACE(setting);
    SimUnit u("WIRE 0 1\n", setting);
    ASSERT_EQ(u.status, 0);
    EXPECT_EQ(VQ(vq6483_check_instruments_link)(u.vi), c.loss);
    EXPECT_EQ(u.Mode(VQ6483_MODE_R), c.meter ? c.loss : 0);
    EXPECT_EQ(VQ(vq6483_conn_2p)(u.vi, 1, 0, 1), 0);  // staging is the driver's own
    EXPECT_EQ(VQ(vq6483_do_connect)(u.vi), c.sw ? c.loss : 0);
    EXPECT_EQ(VQ(vq6483_OffU)(u.vi), 0);  // safe at any time
    ViInt32 errMeas = -1, errMux = -1;
    ASSERT_EQ(VQ(vq6483_repair_instruments_link)(u.vi, &errMeas, &errMux), 0);
    EXPECT_EQ(errMeas, 0);
    EXPECT_EQ(errMux, 0);
    EXPECT_EQ(VQ(vq6483_check_instruments_link)(u.vi), 0);
    ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
    ASSERT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
    EXPECT_TRUE(Near(u.Measure(), 0.05));
  }
}

TEST(Faults, LinkLostLaterAndNotRepairable) {
  SimUnit u("WIRE 0 1\n", "LINK_LOSS = 0xBFFC080D@vq6483_measure:2\nLINK_REPAIR = 0\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(0, 1), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.05));
  u.Measure();
  EXPECT_EQ(u.last, VQ6483_ERROR_LINK_LOST);
  ViInt32 errMeas = 0, errMux = 0;
  ASSERT_EQ(VQ(vq6483_repair_instruments_link)(u.vi, &errMeas, &errMux), 0);
  EXPECT_EQ(errMeas, 1);
  EXPECT_EQ(errMux, 1);
  EXPECT_EQ(VQ(vq6483_check_instruments_link)(u.vi), VQ6483_ERROR_LINK_LOST);
}

// Lost while running, between two readings: the harness and CLEAR leave it
// lost, the repair brings it back.
TEST(Faults, LinkLostWhileRunning) {
  SimUnit u("WIRE 0 1\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(0, 1), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.05));
  EXPECT_NE(VQ(vq6483sim_fault)(u.vi, "LINK_LOSS 5"), 0);  // a warning is no lost link
  EXPECT_NE(VQ(vq6483sim_fault)(u.vi, "LINK_LOSS"), 0);
  ASSERT_EQ(VQ(vq6483sim_fault)(u.vi, "LINK_LOSS 0xBFFC080C"), 0);
  u.Measure();
  EXPECT_EQ(u.last, VQ6483_ERROR_LINK_METER);
  ASSERT_EQ(VQ(vq6483sim_fault)(u.vi, "CLEAR"), 0);
  EXPECT_EQ(VQ(vq6483_check_instruments_link)(u.vi), VQ6483_ERROR_LINK_METER);
  ViInt32 errMeas = -1, errMux = -1;
  ASSERT_EQ(VQ(vq6483_repair_instruments_link)(u.vi, &errMeas, &errMux), 0);
  EXPECT_EQ(errMeas, 0);
  EXPECT_TRUE(Near(u.Measure(), 0.05));
}

TEST(Faults, GivenStatusOnAGivenCall) {
  SimUnit u("WIRE 0 1\n", "FAIL = vq6483_do_connect:2:0xBFFC0814, vq6483_stop:0:0xBFFC0804\n");
  ASSERT_EQ(u.Pair(0, 1), 0);
  ASSERT_EQ(VQ(vq6483_conn_off_all)(u.vi), 0);
  EXPECT_EQ(VQ(vq6483_do_connect)(u.vi), ViStatus(0xBFFC0814));
  EXPECT_EQ(u.Routes().size(), 2u);  // the failed call applied nothing
  EXPECT_EQ(VQ(vq6483_do_connect)(u.vi), 0);
  EXPECT_TRUE(u.Routes().empty());
  EXPECT_EQ(VQ(vq6483_stop)(u.vi), ViStatus(0xBFFC0804));
  EXPECT_EQ(VQ(vq6483_stop)(u.vi), ViStatus(0xBFFC0804));
}

// A stalled call returns late and still does its work; the calls around it
// are not held.
TEST(Faults, AStalledCallReturnsLateAndStillDoesItsWork) {
  SimUnit u("WIRE 0 1\n", "STALL = vq6483_measure:2:0.3\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(0, 1), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.05));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Near(u.Measure(), 0.05));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(u.last, 0);
}

// A stall planted while running: the export's next call stalls, counted as
// it begins; the switch-off another thread makes meanwhile is served at
// once, and its moment is stamped. A malformed statement changes nothing.
TEST(Faults, APlantedStallLeavesTheSessionToASwitchOffFromAnotherThread) {
  SimUnit u("WIRE 0 1\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_RIZ), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_RIZ, 5, 100.0), 0);
  ASSERT_EQ(u.Pair(0, 1), 0);
  ASSERT_EQ(VQ(vq6483_OnU)(u.vi), 0);
  for (const char* bad : {"STALL", "STALL vq6483_measure", "STALL vq6483_measure 0", "STALL vq6483_measure 4000",
                          "STALL vq6483_measure 1 BEFORE"})
    EXPECT_EQ(VQ(vq6483sim_fault)(u.vi, bad), ViStatus(0xBFFC0816)) << bad;
  ASSERT_EQ(VQ(vq6483sim_fault)(u.vi, "STALL vq6483_check_state_ext 0.5"), 0);
  auto counters = [&] {
    std::vector<ViUInt64> c(VQ6483SIM_COUNTER_COUNT);
    EXPECT_EQ(VQ(vq6483sim_counters)(u.vi, 0, VQ6483SIM_COUNTER_COUNT, c.data()), 0);
    return c;
  };
  EXPECT_EQ(counters()[VQ6483SIM_STALLS], 0u);
  const auto start = std::chrono::steady_clock::now();
  std::thread query([&] {
    ViInt32 state = 0;
    ViReal64 v = 0.0, i = 0.0;
    EXPECT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &v, &i), 0);
  });
  while (counters()[VQ6483SIM_STALLS] == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(VQ(vq6483_OffU)(u.vi), 0);
  const auto off = std::chrono::steady_clock::now();
  EXPECT_LT(off - start, std::chrono::milliseconds(400)) << "the switch-off waited for the stall";
  const std::vector<ViUInt64> c = counters();
  EXPECT_EQ(c[VQ6483SIM_HV_ON], 0u);
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const ViUInt64 us = ViUInt64(now.tv_sec) * 1000000u + ViUInt64(now.tv_nsec / 1000);
  EXPECT_GT(c[VQ6483SIM_HV_OFF_AT_US], 0u);
  EXPECT_LE(c[VQ6483SIM_HV_OFF_AT_US], us);
  EXPECT_GT(c[VQ6483SIM_HV_OFF_AT_US] + 400000u, us);
  query.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // Only the next call stalled.
  const auto again = std::chrono::steady_clock::now();
  ViInt32 state = 0;
  ViReal64 v = 0.0, i = 0.0;
  EXPECT_EQ(VQ(vq6483_check_state_ext)(u.vi, &state, &v, &i), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(300));
  EXPECT_EQ(counters()[VQ6483SIM_STALLS], 1u);
}

// A switch-on that stalls once its work is done (the voltage coming up):
// the source stands on during the stall, told from outside; a switch-off
// from another thread meanwhile takes it off, and the late return of the
// switch-on does not bring it back.
TEST(Faults, ASwitchOnStalledAfterItsWorkIsSwitchedOffMeanwhile) {
  SimUnit u("WIRE 0 1\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_RIZ), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_RIZ, 5, 100.0), 0);
  ASSERT_EQ(u.Pair(0, 1), 0);
  ASSERT_EQ(VQ(vq6483sim_fault)(u.vi, "STALL vq6483_OnU 0.5 after"), 0);
  auto counters = [&] {
    std::vector<ViUInt64> c(VQ6483SIM_COUNTER_COUNT);
    EXPECT_EQ(VQ(vq6483sim_counters)(u.vi, 0, VQ6483SIM_COUNTER_COUNT, c.data()), 0);
    return c;
  };
  const auto start = std::chrono::steady_clock::now();
  std::thread on([&] { EXPECT_EQ(VQ(vq6483_OnU)(u.vi), 0); });
  while (counters()[VQ6483SIM_STALLS] == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(counters()[VQ6483SIM_HV_ON], 1u) << "the source is not on during the stall";
  ASSERT_EQ(VQ(vq6483_OffU)(u.vi), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400)) << "the switch-off waited";
  EXPECT_EQ(counters()[VQ6483SIM_HV_ON], 0u);
  on.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(counters()[VQ6483SIM_HV_ON], 0u) << "the late return switched the source on again";
}

TEST(Faults, InterlockRefusesTheTestVoltage) {
  SimUnit u("", "INTERLOCK = 4\n");
  ASSERT_EQ(u.Mode(VQ6483_MODE_RIZ), 0);
  ASSERT_EQ(VQ(vq6483_attr64)(u.vi, VQ6483_MODE_RIZ, 5, 100.0), 0);
  EXPECT_EQ(VQ(vq6483_OnU)(u.vi), VQ6483_ERROR_INTERLOCK);
  ViInt32 word = 0;
  ASSERT_EQ(VQ(vq6483_attr32_q)(u.vi, 0, 44, &word), 0);
  EXPECT_EQ(word, 4);
}

}  // namespace
