// The hand-held probe of the active-probe search: wired to one point, its
// tip moved by the test onto a contact and off again while the unit runs.
#include "tests/drivers/sim_unit.h"

namespace {

constexpr double kOver = VQ6483_OVER_RANGE;

ViStatus Fault(const SimUnit& u, const char* statement) { return VQ(vq6483sim_fault)(u.vi, statement); }

TEST(Probe, TouchJoinsTheProbeToTheContactAndItsChainLiftOpensIt) {
  // Probe on point 20; X1:1-X1:2-X1:3 one chain, X1:4 alone.
  SimUnit u("CONNECTOR X1 0 8\nWIRE X1:1 X1:2\nWIRE X1:2 X1:3\nPROBE 20 0.2\n");
  ASSERT_EQ(u.status, 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_R), 0);
  ASSERT_EQ(u.Pair(20, 2), 0);
  EXPECT_EQ(u.Measure(), kOver);  // resting: touches nothing
  ASSERT_EQ(Fault(u, "TOUCH X1:1"), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.2 + 0.05 + 0.05));  // tip, then the chain to X1:3
  ASSERT_EQ(Fault(u, "TOUCH X1:4"), 0);               // moved: the first contact is left
  EXPECT_EQ(u.Measure(), kOver);
  ASSERT_EQ(u.Pair(20, 3), 0);
  EXPECT_TRUE(Near(u.Measure(), 0.2));
  ASSERT_EQ(Fault(u, "LIFT"), 0);
  EXPECT_EQ(u.Measure(), kOver);
  ASSERT_EQ(Fault(u, "LIFT"), 0);  // lifting a lifted probe is harmless
}

TEST(Probe, TouchLeavesTheWiresCapacitanceNeighboursAlone) {
  // Lifting removes the tip, not the wire laid before it: a wire with a
  // length added afterwards still pairs with the right neighbour.
  SimUnit u("PROBE 30\nTOUCH 5\nWIRE 0 1 0.05 10\n", "WIRE_C_GND = 60p\nWIRE_C_NEAR = 30p\nPARASITIC_C = 0\n");
  ASSERT_EQ(u.status, 0);
  ASSERT_EQ(Fault(u, "LIFT"), 0);
  ASSERT_EQ(Fault(u, "WIRE 2 3 0.05 10"), 0);
  ASSERT_EQ(u.Mode(VQ6483_MODE_C), 0);
  ASSERT_EQ(u.Pair(1, 3), 0);
  EXPECT_TRUE(Near(u.Measure(), 300e-12 + 300e-12));
}

TEST(Probe, StatementsThatCannotBeTakenSayWhy) {
  SimUnit bare("CONNECTOR X1 0 8\n");
  ASSERT_EQ(bare.status, 0);
  EXPECT_EQ(Fault(bare, "TOUCH X1:1"), VQ6483_ERROR_NETLIST);  // no probe wired
  SimUnit u("CONNECTOR X1 0 8\nPROBE X1:8\n");
  ASSERT_EQ(u.status, 0);
  for (const char* bad : {"TOUCH X1:8", "TOUCH X9:1", "TOUCH", "LIFT X1:1", "PROBE GND"})
    EXPECT_EQ(Fault(u, bad), VQ6483_ERROR_NETLIST) << bad;
  char msg[256] = {};
  ASSERT_EQ(VQ(vq6483_error_message)(u.vi, VQ6483_ERROR_NETLIST, msg), 0);
  EXPECT_NE(std::string(msg).find("PROBE"), std::string::npos) << msg;
}

}  // namespace
