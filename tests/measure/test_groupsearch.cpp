// The parts of the group searches on small cases worked by hand: the
// group-equivalent points, the staging, the splitting rules, the matrix
// finder, the halving search's windows and the connected-point search.
#include "cross_test_util.h"

namespace {

std::vector<int32_t> Items(const SubGroup& g) { return std::vector<int32_t>(g.items, g.items + g.count); }
// The output arrays are made larger than a split needs, so only the first k entries, the count a
// splitter returned, are read.
std::vector<int32_t> Sizes(const std::vector<SubGroup>& v, int32_t k) {
    std::vector<int32_t> s;
    for (int32_t i = 0; i < k; ++i) s.push_back(v[i].count);
    return s;
}
std::vector<int32_t> Iota(int32_t n, int32_t from = 0) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) v[i] = from + i;
    return v;
}

// Each test states its chains as a list of contact counts and calls the search functions directly
// on the resulting global model. Point numbers and contact numbers both start at zero, so expected
// lists can be worked out from the counts alone.
class GroupSearch : public CrossFixture {
protected:
    void SetUp() override {
        CrossFixture::SetUp();
        // SizeHint is global and SplittingRules changes it, so it starts from zero here whatever
        // ran before.
        SizeHint = 0;
    }
    // n chains of the given contact counts (contacts numbered on), no unit.
    void Chains(const std::vector<int>& counts) {
        // Contacts run on from chain to chain: counts {3, 2, 1} give chains 0-2, 3-4 and 5. The
        // model is cleared before the records are filled, and the work chains are built last
        // because they are derived from the finished records and chainCount.
        LoadMain();
        WithoutHardware = 1;
        ClearChainModel();
        int next = 0;
        for (size_t i = 0; i < counts.size(); ++i) {
            ChainRecord& r = d6483->chains[i];
            r = ChainRecord{};
            // The number is one more than the index, so the chain at index 8 is reported as chain
            // 9.
            r.number = static_cast<int32_t>(i) + 1;
            r.contactCount = counts[i];
            // A chain of no contacts still gets room for one, so the allocation is not of zero
            // bytes.
            r.contacts = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t) * std::max(1, counts[i])));
            for (int k = 0; k < counts[i]; ++k) {
                // The name carries the contact's own number, which lets a test predict the text of
                // a fault line.
                std::snprintf(ContactTable[next].name, 32, "K%d", next);
                r.contacts[k] = next++;
            }
        }
        d6483->chainCount = static_cast<int32_t>(counts.size());
        BuildWorkChains();
    }
};

TEST_F(GroupSearch, SplittingRules) {
    std::vector<int32_t> a(8), b(8);
    int32_t ka = 0, kb = 0;
    const std::vector<int32_t> five = Iota(5);
    // Blocks of two are dealt in turn: 0-1 to a, 2-3 to b, and the short last block, 4, to a
    // again.
    SplitIntoAlternateBlocks(five.data(), 5, 2, a.data(), &ka, b.data(), &kb);
    EXPECT_EQ(std::vector<int32_t>(a.begin(), a.begin() + ka), (std::vector<int32_t>{0, 1, 4}));
    EXPECT_EQ(std::vector<int32_t>(b.begin(), b.begin() + kb), (std::vector<int32_t>{2, 3}));
    // With blocks of one the entries at even places go to a and those at odd places to b.
    SplitIntoAlternateBlocks(five.data(), 5, 1, a.data(), &ka, b.data(), &kb);
    EXPECT_EQ(std::vector<int32_t>(a.begin(), a.begin() + ka), (std::vector<int32_t>{0, 2, 4}));

    std::vector<SubGroup> out(16), out2(16);
    const std::vector<int32_t> items = Iota(12);
    // Ten items with at most 4 in a chunk need three chunks. The sizes differ by one at most and
    // the longer chunk comes last, so the result is 3, 3, 4 and not 4, 4, 2.
    int32_t k = SplitEvenChunks(4, items.data(), 10, out.data());
    EXPECT_EQ(Sizes(out, k), (std::vector<int32_t>{3, 3, 4}));
    // The splitters allocate the item lists inside the entries of out, so these are released
    // before the same array is filled again.
    FreeSubGroups(k, out.data());
    k = SplitEvenChunks(3, items.data(), 7, out.data());
    EXPECT_EQ(Sizes(out, k), (std::vector<int32_t>{2, 2, 3}));
    FreeSubGroups(k, out.data());
    k = SplitEvenChunks(4, items.data(), 9, out.data());
    EXPECT_EQ(Sizes(out, k), (std::vector<int32_t>{3, 3, 3}));
    FreeSubGroups(k, out.data());
    // The hint of 2 is tighter than the limit of 4 and decides: nine items then need five chunks,
    // sized 1, 2, 2, 2, 2.
    SizeHint = 2;
    k = SplitEvenChunksCapped(4, items.data(), 9, out.data());
    EXPECT_EQ(Sizes(out, k), (std::vector<int32_t>{1, 2, 2, 2, 2}));
    // The second chunk starts at item 1, directly after the one-item first chunk: chunks are
    // consecutive stretches of the input.
    EXPECT_EQ(Items(out[1]), (std::vector<int32_t>{1, 2}));
    FreeSubGroups(k, out.data());
    SizeHint = 0;

    // Capacity 10, 12 and 3 items: s = 6 gives 6, 6 and 3.
    SplitTwoGroupsBalanced(10, items.data(), 12, items.data(), 3, out.data(), out2.data(), &ka, &kb);
    EXPECT_EQ(Sizes(out, ka), (std::vector<int32_t>{6, 6}));
    EXPECT_EQ(Sizes(out2, kb), (std::vector<int32_t>{3}));
    FreeSubGroups(ka, out.data());
    FreeSubGroups(kb, out2.data());
    // Any sub-group of the first list together with any of the second must fit the capacity. Here
    // the largest pair is 2 + 2 = 4, exactly the limit.
    SplitTwoGroupsBalanced(4, items.data(), 5, items.data(), 4, out.data(), out2.data(), &ka, &kb);
    EXPECT_EQ(Sizes(out, ka), (std::vector<int32_t>{1, 2, 2}));
    EXPECT_EQ(Sizes(out2, kb), (std::vector<int32_t>{2, 2}));
    FreeSubGroups(ka, out.data());
    FreeSubGroups(kb, out2.data());
    // Capacity 2 (maxChains 1): one item against one, never an empty split.
    SplitTwoGroupsBalanced(2, items.data(), 3, items.data(), 2, out.data(), out2.data(), &ka, &kb);
    EXPECT_EQ(Sizes(out, ka), (std::vector<int32_t>{1, 1, 1}));
    EXPECT_EQ(Sizes(out2, kb), (std::vector<int32_t>{1, 1}));
    FreeSubGroups(ka, out.data());
    FreeSubGroups(kb, out2.data());

    // One box, 4 per box, 11 items: 4 and 4; the last 3 would take both
    // past the limit of the box, so they make a sub-group of their own.
    k = SplitContactsByBox(4, 0, items.data(), 11, out.data());
    EXPECT_EQ(Sizes(out, k), (std::vector<int32_t>{4, 4, 3}));
    FreeSubGroups(k, out.data());
}

TEST_F(GroupSearch, PackingByWeight) {
    // Chains of 6, 5, 3 and 12 contacts; capacity 10: 6+3, 5, 12.
    Chains({6, 5, 3, 12});
    // With no elements given, each chain becomes a point of its own with the same index, so a
    // point's weight is its chain's contact count.
    ASSERT_EQ(BuildGE_ChainsInPlace(XChains, XChainCount, nullptr, 0, &GroupEquivPoints, &GroupEquivCount), 0);
    std::vector<SubGroup> out(8);
    const std::vector<int32_t> pts = Iota(4);
    // The 5 does not fit beside the 6 (11 > 10) and opens a second sub-group. The 3 then joins the
    // 6 for a total of 9. The 12 exceeds the capacity by itself, yet is kept in a sub-group of its
    // own and not dropped.
    int32_t k = PackPointsByWeight(10, pts.data(), 4, out.data());
    ASSERT_EQ(k, 3);
    EXPECT_EQ(Items(out[0]), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(Items(out[1]), (std::vector<int32_t>{1}));
    EXPECT_EQ(Items(out[2]), (std::vector<int32_t>{3}));
    FreeSubGroups(k, out.data());
    EXPECT_EQ(CountPointsContacts(pts.data(), 1), 6);
}

TEST_F(GroupSearch, GroupEquivalentPointsAndTheirInlineLists) {
    // No chains and no elements is a valid input: it succeeds with a count of zero.
    EXPECT_EQ(BuildGE_ChainsInPlace(nullptr, 0, nullptr, 0, &GroupEquivPoints, &GroupEquivCount), 0);
    EXPECT_EQ(GroupEquivCount, 0);
    // Chains 0..2 of two contacts (0-1, 2-3, 4-5); a resistor joins chains
    // 0 and 1, two resistors off every chain share contact 10.
    Chains({2, 2, 2});
    ElementRecord el[3] = {};
    // Contact 1 ends chain 0 and contact 2 begins chain 1, so this element ties the two chains
    // into one point.
    el[0].contact1 = 1;
    el[0].contact2 = 2;
    el[1].contact1 = 10;
    el[1].contact2 = 11;
    el[2].contact1 = 12;
    el[2].contact2 = 10;
    for (int i = 0; i < 3; ++i) el[i].number = ELEMENT_CODE_BIT | (i + 1);
    ASSERT_EQ(BuildGE_ChainsInPlace(XChains, XChainCount, el, 3, &GroupEquivPoints, &GroupEquivCount), 0);
    // Room for 6 points was made, 3 were kept: the array moved.
    ASSERT_EQ(GroupEquivCount, 3);
    // The chain that no element touches comes first, and the points built around elements follow
    // it.
    const GroupEquivRecord& c = GroupEquivPoints[0];
    EXPECT_EQ(c.chainCount, 1);
    EXPECT_EQ(c.singleChain, 2);
    // A list of one entry lives inside the record itself. When the array moves, such a pointer has
    // to be set to the field at the record's new address.
    EXPECT_EQ(c.contacts, &c.singleContact);  // never into the freed block
    EXPECT_EQ(c.chains, &c.singleChain);
    EXPECT_EQ(c.singleContact, 4);
    const GroupEquivRecord& r = GroupEquivPoints[1];
    EXPECT_EQ(r.contactCount, 2);
    // The point lists the contacts of its element, 1 and 2, and not all the contacts of the chains
    // it joins.
    EXPECT_EQ(std::vector<int32_t>(r.contacts, r.contacts + 2), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(std::vector<int32_t>(r.chains, r.chains + 2), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(r.elements, &r.singleElement);
    const GroupEquivRecord& free2 = GroupEquivPoints[2];
    EXPECT_EQ(free2.chainCount, 0);
    // Contact 10 belongs to both elements but is listed once, which gives three contacts and not
    // four.
    EXPECT_EQ(std::vector<int32_t>(free2.contacts, free2.contacts + free2.contactCount),
              (std::vector<int32_t>{10, 11, 12}));
    // The build also writes into the caller's elements, noting the index of the chain at each end.
    EXPECT_EQ(el[0].chain1, 0);
    EXPECT_EQ(el[0].chain2, 1);
    // The element group brings both chains: 4 contacts.
    const int32_t one[1] = {1};
    // The count goes through the joined chains, two contacts each, so it is larger than the
    // point's own contactCount of 2.
    EXPECT_EQ(CountPointsContacts(one, 1), 4);
    // An element outside the option mask touching no chain is dropped.
    ChainOptionMask = 2;
    el[1].optionMask = el[2].optionMask = 1;
    for (int i = 0; i < 3; ++i) d6483->chains[i].optionMask = 2;
    // The work chains are built again because the option masks of the records under them have
    // changed.
    BuildWorkChains();
    ASSERT_EQ(BuildGE_ChainsInPlace(XChains, XChainCount, el, 3, &GroupEquivPoints, &GroupEquivCount), 0);
    // What remains is chain 2 and the point joining chains 0 and 1. The first element has no
    // option bits but touches chains, so it stays; without it the three separate chains would give
    // 3.
    EXPECT_EQ(GroupEquivCount, 2);
    // The mask is global, so it is set back once the case is done.
    ChainOptionMask = 0;
}

TEST_F(GroupSearch, StagingPutsEachContactOnceAndLeavesTheSinglePointOut) {
    Chains({3, 2, 1});
    ASSERT_EQ(BuildGE_ChainsInPlace(XChains, XChainCount, nullptr, 0, &GroupEquivPoints, &GroupEquivCount), 0);
    ASSERT_EQ(EnsureCheckLists(), 0);
    // Point 1 listed three times, point 0 on both sides.
    const int32_t g1[1] = {0};
    const int32_t g2[5] = {1, 0, 1, 2, 1};
    // With 0 as the first argument each point stages its first contact only: 0 for chain 0, 3 for
    // chain 1 and 5 for chain 2. Point 0 is already on the first side, so its repeat in the second
    // list is skipped.
    CollectTwoGroupsContacts(0, GroupEquivPoints, g1, 1, g2, 5);
    EXPECT_EQ(std::vector<int32_t>(StagedContacts1, StagedContacts1 + StagedContacts1Count), (std::vector<int32_t>{0}));
    EXPECT_EQ(std::vector<int32_t>(StagedContacts2, StagedContacts2 + StagedContacts2Count),
              (std::vector<int32_t>{3, 5}));
    // With 1 each point stages all its contacts; the repeats and the point shared by both sides
    // are still left out.
    CollectTwoGroupsContacts(1, GroupEquivPoints, g1, 1, g2, 5);
    EXPECT_EQ(StagedContacts1Count, 3);
    EXPECT_EQ(std::vector<int32_t>(StagedContacts2, StagedContacts2 + StagedContacts2Count),
              (std::vector<int32_t>{3, 4, 5}));
    // A list never grows past its room however often a point is listed.
    std::vector<int32_t> many(4 * CheckListRoom, 1);
    CollectOneGroupContacts(1, GroupEquivPoints, many.data(), static_cast<int32_t>(many.size()));
    // Thousands of mentions or one, point 1 adds its two contacts, 3 and 4, once.
    EXPECT_EQ(StagedContacts1Count, 2);
}

// The short shows only when 0 and 5 are on opposite sides, in either order. With both on one side
// the test comes out clean, as it would on a real circuit.
int32_t FakeShort05(void*, const int32_t* l1, int32_t n1, const int32_t* l2, int32_t n2) {
    auto has = [](const int32_t* l, int32_t n, int32_t p) { return std::find(l, l + n, p) != l + n; };
    return (has(l1, n1, 0) && has(l2, n2, 5)) || (has(l1, n1, 5) && has(l2, n2, 0)) ? 1 : 0;
}
int g_tests = 0;
int32_t CountingClean(void*, const int32_t*, int32_t, const int32_t*, int32_t) {
    ++g_tests;
    return 0;
}

TEST_F(GroupSearch, MatrixFinder) {
    ASSERT_EQ(EnsureCheckLists(64), 0);
    const std::vector<int32_t> pts = Iota(9);
    g_tests = 0;
    // Four points are too few to be worth a matrix: they come back whole as one result group,
    // without a test being run.
    EXPECT_EQ(MxFindGroups(pts.data(), 4, CountingClean, nullptr, 1), 0);
    ASSERT_EQ(ResultGroupCount, 1);
    EXPECT_EQ(ResultGroups[0].count, 4);
    EXPECT_EQ(g_tests, 0);
    // Points 0 and 5 of 9 shorted.
    EXPECT_EQ(MxFindGroups(pts.data(), 9, FakeShort05, nullptr, 1), 0);
    ASSERT_EQ(ResultGroupCount, 3);
    EXPECT_EQ(std::vector<int32_t>(ResultGroups[0].items, ResultGroups[0].items + ResultGroups[0].count),
              (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(std::vector<int32_t>(ResultGroups[1].items, ResultGroups[1].items + ResultGroups[1].count),
              (std::vector<int32_t>{6, 8}));
    EXPECT_EQ(std::vector<int32_t>(ResultGroups[2].items, ResultGroups[2].items + ResultGroups[2].count),
              (std::vector<int32_t>{0, 2, 3, 5}));
    // All clean: 3 column and 3 row tests, no result group. Both
    // polarities: twice as many, the bus mode back at forward.
    g_tests = 0;
    EXPECT_EQ(MxFindGroups(pts.data(), 9, CountingClean, nullptr, 1), 0);
    EXPECT_EQ(ResultGroupCount, 0);
    EXPECT_EQ(g_tests, 6);
    g_tests = 0;
    // The settings are loaded here because the run with both polarities uses the bus mode kept in
    // them.
    LoadMain();
    d6483->busMode = 1;
    EXPECT_EQ(MxFindGroups(pts.data(), 9, CountingClean, nullptr, 2), 0);
    EXPECT_EQ(g_tests, 12);
    EXPECT_EQ(d6483->busMode, 1);
}

std::vector<std::vector<int32_t>> g_windows;
// Only the second list decides the answer, and each call records it, so the recorded windows show
// the exact path of a search.
int32_t Partners16(const int32_t*, int32_t, const int32_t* c2, int32_t n2, double, double* v) {
    g_windows.emplace_back(c2, c2 + n2);
    const bool hit = std::find(c2, c2 + n2, 1) != c2 + n2 || std::find(c2, c2 + n2, 6) != c2 + n2;
    if (v) *v = hit ? 0.5 : OverRangeValue;
    return hit ? 1 : 0;
}

TEST_F(GroupSearch, HalvingSearchWindowsAndPartners) {
    // Nine chains of one contact each; P = 8 against 0..7, partners 1 and 6.
    Chains({1, 1, 1, 1, 1, 1, 1, 1, 1});
    ASSERT_EQ(BuildGE_ChainsInPlace(XChains, XChainCount, nullptr, 0, &GroupEquivPoints, &GroupEquivCount), 0);
    ASSERT_EQ(EnsureCheckLists(), 0);
    ResetCheckLists();
    d6483->meas.current.mode = 1;
    SpyTrace = CatchTrace;
    CrossTestCtx ctx{nullptr, Partners16, 10.0, 0, 0.0, 0, 0, "t"};
    const std::vector<int32_t> c = Iota(8);
    std::vector<int32_t> out(8, -1);
    g_windows.clear();
    MeasCounter = 0;
    // A faulty window is halved and its upper half tried first, so partners are found from the end
    // of the list down. After 6 is found the search goes on with 0..5. When 3..5 proves clean,
    // 0..2 must hold the fault, so it is halved without a test of its own; a single candidate is
    // still confirmed by measuring it.
    EXPECT_EQ(GoBTree(&ctx, 8, c.data(), 8, out.data()), 2);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[1], 1);
    const std::vector<std::pair<int, int>> expected = {{0, 7}, {4, 7}, {6, 7}, {7, 7}, {6, 6}, {0, 5},
                                                       {3, 5}, {1, 2}, {2, 2}, {1, 1}, {0, 0}};
    ASSERT_EQ(g_windows.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(g_windows[i].front(), expected[i].first) << i;
        EXPECT_EQ(g_windows[i].back(), expected[i].second) << i;
    }
    EXPECT_EQ(MeasCounter, 11);
    ASSERT_EQ(FaultLines().size(), 2u);
    EXPECT_EQ(FaultLines()[0], std::string("НЕНОРМА: Цепь №9 (K8) замкнута с цепью №7 (K6) (R=") + FormatOhms(0.5) + ")\n");
    // A partner listed twice is found and reported once.
    CaughtLines().clear();
    const int32_t twice[3] = {6, 2, 6};
    EXPECT_EQ(GoBTree(&ctx, 8, twice, 3, out.data()), 1);
    EXPECT_EQ(FaultLines().size(), 1u);
}

int32_t OnlyWhole(const int32_t*, int32_t, const int32_t*, int32_t n2, double, double* v) {
    if (v) *v = 1.0;
    return n2 > 1 ? 1 : 0;  // the whole list is faulty, no single candidate
}

TEST_F(GroupSearch, HalvingSearchFindsOnlyBadButNoPair) {
    Chains({1, 1, 1, 1});
    ASSERT_EQ(BuildGE_ChainsInPlace(XChains, XChainCount, nullptr, 0, &GroupEquivPoints, &GroupEquivCount), 0);
    ASSERT_EQ(EnsureCheckLists(), 0);
    d6483->meas.current.mode = 1;
    SpyTrace = CatchTrace;
    CrossTestCtx ctx{nullptr, OnlyWhole, 10.0, 0, 0.0, 0, 0, "t"};
    const int32_t c[3] = {1, 2, 3};
    int32_t out[3];
    // Every window of several candidates fails but each one alone passes. The search must still
    // end, return no partner and leave a warning in the trace.
    EXPECT_EQ(GoBTree(&ctx, 0, c, 3, out), 0);
    EXPECT_NE(std::find(CaughtLines().begin(), CaughtLines().end(),
                        "WARNING: GoBTree found only bad, but can't find pair!!!\n"), CaughtLines().end());
    EXPECT_EQ(d6483->chains[0].checkStatus & 0xE, 0u);  // the marks of the search undone
}

TEST_F(GroupSearch, CapacityTwoChecksOneAgainstOne) {
    // maxChains 1 without all contacts: every point against every point.
    Chains({1, 1, 1, 1, 1});
    ASSERT_EQ(BuildGE_ChainsInPlace(XChains, XChainCount, nullptr, 0, &GroupEquivPoints, &GroupEquivCount), 0);
    ASSERT_EQ(EnsureCheckLists(), 0);
    // The two lists are filled by hand, after EnsureCheckLists has made room for them. Two points
    // against three give six pairs.
    GroupList1[0] = 0;
    GroupList1[1] = 1;
    GroupList1Count = 2;
    GroupList2[0] = 2;
    GroupList2[1] = 3;
    GroupList2[2] = 4;
    GroupList2Count = 3;
    g_windows.clear();
    MeasCounter = 0;
    GroupCheckParams p{nullptr, Partners16, 0, 1, 5, 0, 10.0, nullptr};
    // The second list holds 2, 3 and 4, none of them a partner to Partners16, so all the pairs are
    // in norm.
    EXPECT_EQ(check6483_2gc(p), 0);
    EXPECT_EQ(MeasCounter, 6);
    for (const auto& w : g_windows) EXPECT_EQ(w.size(), 1u);
    // Dry run without a simulate callback: in norm, still counted.
    p.simulate = nullptr;
    EXPECT_EQ(check6483_2gc(p), 0);
    // The counter was not reset, so the dry run adds its own six to the first six.
    EXPECT_EQ(MeasCounter, 12);
}

TEST_F(GroupSearch, ConnectedPointsByHalving) {
    // Point 20 joined to list entries 2 and 6 of 8 (points 12 and 16).
    LoadMain();
    WithoutHardware = 1;
    ClearChainModel();
    ChainRecord& r = d6483->chains[0];
    r = ChainRecord{};
    r.contactCount = 3;
    r.contacts = static_cast<int32_t*>(MemAlloc(MEM_HERE, 3 * sizeof(int32_t)));
    r.contacts[0] = 20;
    r.contacts[1] = 12;
    r.contacts[2] = 16;
    d6483->chainCount = 1;
    // The real chains are taken from the described ones, so this follows the filling of the record
    // and the count. Without hardware the measurement finds its connections there.
    InitRealChainsFromDescribed();
    std::vector<int32_t> list = Iota(8, 10);
    std::vector<int32_t> found(16, -1);
    MeasCounter = 0;
    // Five measurements lead to 16: entries 0-7, 4-7, 6-7, 7 and 6. Then 0-5, 3-5, 1-2 and 2 lead
    // to 12, and a tenth clears the remaining entries 0-1.
    EXPECT_EQ(FindConnectedPoints(80.0, 20, list.data(), 8, found.data(), MeasPointToGroup), 2);
    EXPECT_EQ(found[0], 16);
    EXPECT_EQ(found[1], 12);
    EXPECT_EQ(MeasCounter, 10);
    // Nothing connected: one measurement. Count 0: none.
    std::vector<int32_t> none = Iota(8, 30);
    MeasCounter = 0;
    EXPECT_EQ(FindConnectedPoints(80.0, 20, none.data(), 8, found.data(), MeasPointToGroup), 0);
    EXPECT_EQ(MeasCounter, 1);
    EXPECT_EQ(FindConnectedPoints(80.0, 20, none.data(), 0, found.data(), MeasPointToGroup), 0);
    // An empty list returns before measuring, so the counter keeps the 1 of the search before it.
    EXPECT_EQ(MeasCounter, 1);
    // A point listed twice is found once.
    std::vector<int32_t> twice = {12, 30, 12, 31};
    EXPECT_EQ(FindConnectedPoints(80.0, 20, twice.data(), 4, found.data(), MeasPointToGroup), 1);
    EXPECT_EQ(found[0], 12);
    // MaxRelays 4, no boxes, 10 points: windows of 2, 2, 3, 3.
    d6483->relayCapacity = 4;
    SpyTrace = CatchTrace;
    std::vector<int32_t> ten = Iota(10, 40);
    EXPECT_EQ(FindConnectedPoints(80.0, 20, ten.data(), 10, found.data(), MeasPointToGroup), 0);
    EXPECT_NE(std::find(CaughtLines().begin(), CaughtLines().end(), "aFind: 1-10 / 4\n"), CaughtLines().end());
}

TEST_F(GroupSearch, PointShortsOnTheStandInAtTheThreshold) {
    OpenHarness(4, "RES 20 22 80\nRES 20 27 90\nRES 20 25 10\n");
    std::vector<int32_t> list = Iota(8, 21);
    std::vector<int32_t> found(8, -1);
    // The return value is the status and the number found comes back through n, which starts at -1
    // to show that it was written.
    int32_t n = -1;
    EXPECT_EQ(FindPointShorts(20, list.data(), 8, found.data(), &n), 0);
    ASSERT_EQ(n, 2);
    // As in the search above, the later entry of the list is found first, so 25 precedes 22.
    EXPECT_EQ(found[0], 25);
    EXPECT_EQ(found[1], 22);  // 80 Ohm counts, 90 does not
}

}  // namespace
