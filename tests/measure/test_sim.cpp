// The dry-run model: answers without a model, real chains and simulated
// elements, and no call reaching the stand-in while working without
// hardware.
#include "meas_test_util.h"

namespace {

using namespace harness;

class Sim : public MeasTest {
protected:
    // Two described chains (0,1,2,3) and (10,11), a resistor 3-7 of 150 Ohm,
    // a capacitor 20-21 and a diode 30-31, turned into the model.
    void BuildModel() {
        static int32_t c1[] = {0, 1, 2, 3}, c2[] = {10, 11}, c3[] = {40};
        ChainRecord* ch = d6483->chains;
        ASSERT_NE(ch, nullptr);
        ch[0] = ChainRecord{};
        ch[0].contactCount = 4;
        ch[0].contacts = c1;
        ch[1] = ChainRecord{};
        ch[1].contactCount = 2;
        ch[1].contacts = c2;
        ch[2] = ChainRecord{};
        ch[2].contactCount = 1;
        ch[2].contacts = c3;
        d6483->chainCount = 3;
        auto* el = static_cast<ElementRecord*>(MemCalloc(MEM_HERE, sizeof(ElementRecord) * 3));
        el[0].kind = 1;
        el[0].contact1 = 3;
        el[0].contact2 = 7;
        el[0].norm.nominal = 150.0;
        el[1].kind = 2;
        el[1].contact1 = 20;
        el[1].contact2 = 21;
        el[1].norm.nominal = 1e-7;
        el[2].kind = 3;
        el[2].contact1 = 30;
        el[2].contact2 = 31;
        el[2].norm.bounds[0] = 0.0;
        el[2].norm.bounds[1] = 0.7;
        el[2].norm.bounds[2] = 9.0;
        d6483->elements = el;
        d6483->elementCount = 3;
        InitRealChainsFromDescribed();
        // The described chains keep their own lists.
        d6483->chains[0].contacts = d6483->chains[1].contacts = d6483->chains[2].contacts = nullptr;
        d6483->chainCount = 0;
    }
};

TEST_F(Sim, AnswersWithoutAModelFollowTheNorm) {
    LoadMain();
    int32_t list[2] = {1, 3};
    double R = 0.0;
    MeasCounter = 0;
    EXPECT_EQ(SimMeasPointToList(7, list, 2, 500.0, &R), 1);
    EXPECT_EQ(R, 250.0);
    EXPECT_EQ(SimMeasPointToList(7, list, 2, 500.1, &R), 0);
    EXPECT_EQ(R, OverRangeValue);
    d6483->meas.current.mode = 1;
    d6483->meas.blocks[MEAS_KIND_R].r.sourceMode = 2;
    d6483->meas.blocks[MEAS_KIND_R].current = 0.01;
    EXPECT_EQ(SimMeasGroupToGroup(list, 1, list + 1, 1, 100.0, &R), 1);
    EXPECT_DOUBLE_EQ(R, 0.5);  // 50 Ohm x 10 mA
    d6483->meas.blocks[MEAS_KIND_R].r.sourceMode = 0;
    double v = 0.0, v2 = 1.0;
    SimMeasPair(1, 1, 3, &v, &v2);
    EXPECT_EQ(v, OverRangeValue);
    EXPECT_EQ(v2, 0.0);
    EXPECT_EQ(MeasCounter, 4);
}

TEST_F(Sim, RealChainsAndSimulatedElements) {
    LoadMain();
    BuildModel();
    EXPECT_EQ(RealChainCount, 3);
    EXPECT_EQ(SimElementCount, 3);
    EXPECT_EQ(d6483->elementCount, 0);  // the model owns the elements now
    // Four contacts: six pair bits; one contact: none.
    int bits = 0;
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) bits += GetPointPairBit(a, b);
    EXPECT_EQ(bits, 6);
    EXPECT_EQ(GetPointPairBit(0, 10), 0);
    EXPECT_EQ(GetPointPairBit(40, 41), 0);
    MeasCounter = 0;
    double R = 0.0;
    int32_t list[2] = {1, 3};
    EXPECT_EQ(SimMeasPointToList(7, list, 2, 100.0, &R), 0);
    EXPECT_EQ(R, 150.0);
    EXPECT_EQ(SimMeasPointToList(7, list, 2, 200.0, &R), 1);
    int32_t a[1] = {0}, b[1] = {2};
    EXPECT_EQ(SimMeasGroupToGroup(a, 1, b, 1, 0.13, &R), 0);  // 0.13 is not below the norm
    EXPECT_EQ(R, 0.13);
    EXPECT_EQ(SimMeasGroupToGroup(a, 1, b, 1, 0.14, &R), 1);
    int32_t c[1] = {10};
    EXPECT_EQ(SimMeasGroupToGroup(a, 1, c, 1, 1e6, &R), 0);
    EXPECT_EQ(R, OverRangeValue);
    double v = 0.0, v2 = 0.0;
    SimMeasPair(9, 30, 31, &v, &v2);
    EXPECT_EQ(v, 0.7);  // bound 1 is 0: bound 2
    EXPECT_EQ(v2, 9.0);
    SimMeasPair(9, 31, 30, &v, &v2);
    EXPECT_EQ(v, 9.0);
    EXPECT_EQ(v2, 0.7);
    SimMeasPair(8, 21, 20, &v, nullptr);
    EXPECT_EQ(v, 1e-7);
    SimMeasPair(1, 0, 3, &v, nullptr);
    EXPECT_EQ(v, 0.13);
    EXPECT_EQ(MeasCounter, 9);
    FreeRealChains();
    EXPECT_EQ(RealChainCount, 0);
    EXPECT_EQ(SimElements, nullptr);
    EXPECT_EQ(GetPointPairBit(0, 1), 0);
}

// The point tables made again (a new configuration, here a smaller one)
// hold none of the real chains: dropping the model leaves the new table as
// it is instead of freeing what the old count says lies there.
TEST_F(Sim, RealChainsOfAnEarlierPointTableAreDroppedUntouched) {
    LoadMain();
    BuildModel();
    ASSERT_EQ(RealChainCount, 3);
    const int32_t points = MaxPoints;
    MaxPoints = 2;
    SetupD6483();
    ASSERT_NE(d6483->chains2, nullptr);
    FreeRealChains();
    EXPECT_EQ(RealChainCount, 0);
    EXPECT_EQ(d6483->chains2[0].contacts, nullptr);
    EXPECT_EQ(d6483->chains2[1].contacts, nullptr);
    MaxPoints = points;
    SetupD6483();
}

TEST_F(Sim, WithoutHardwareNothingReachesTheUnit) {
    uint32_t vi = Open();
    BuildModel();
    WithoutHardware = 1;
    Counters(vi, 1);
    MeasCounter = 0;
    EXPECT_EQ(SetupMeasMode(1), 0);
    EXPECT_EQ(d6483->meas.current.mode, 1);
    ContactRecord* g1[1] = {Contact(X1_1)};
    ContactRecord* g2[1] = {Contact(X1_3)};
    double v = -1.0;
    char text[64];
    EXPECT_EQ(MeasureBetweenGroups(1, 0.0, 1, g1, 1, g2, "a", "b", &v, nullptr, nullptr, text), 0);
    EXPECT_EQ(v, 0.13);  // points 0 and 2 share a real chain
    ContactRecord* g3[1] = {Contact(7)};
    ContactRecord* g4[1] = {Contact(3)};
    EXPECT_EQ(MeasureBetweenGroups(8, 0.0, 1, g3, 1, g4, "a", "b", &v, nullptr, nullptr, text), 0);
    EXPECT_EQ(v, OverRangeValue);  // the resistor is no capacitor
    EXPECT_EQ(MeasureBetweenGroups(2, 0.0, 1, g3, 1, g4, "a", "b", &v, nullptr, nullptr, text), 0);
    EXPECT_EQ(v, 150.0);
    EXPECT_EQ(MeasCounter, 3);
    EXPECT_EQ(MeasureViaWorker(1, &v, nullptr), 0);
    EXPECT_EQ(MeasureInCurrentMode(1, 0.0, &v), 0);
    EXPECT_EQ(VoltSourceOn(), 0);
    EXPECT_EQ(CheckRepairLink(MEAS_ERR_LINK_METER), d6483->meas.LinkRepairState);
    EXPECT_EQ(SetupMeasMode(0), 0);
    std::vector<uint64_t> k = Counters(vi);
    EXPECT_EQ(k[SIM_CALLS], 0u);
    EXPECT_EQ(k[SIM_CONNECTS], 0u);
    EXPECT_EQ(k[SIM_MEASUREMENTS], 0u);
    FreeRealChains();
}

}  // namespace
