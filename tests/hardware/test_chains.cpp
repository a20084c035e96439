// Chain and point names, the chain look-up, the polarity heading and the
// index lists of a check.
#include "hw_test_util.h"

namespace {

// Contacts M:1 to M:8 belong to the main unit. The chains and the element below use only the three
// contacts of CMD1.
constexpr char kCfg[] =
    "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = M\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\nP1NCHANS = 8\n"
    "P1C1 = M:1-8\n"
    "[INSTR2]\nTYPENAME = ASPEL\nMODEL = A\nNODRIVER = 1\nP1 = CMD1 1:2\nP1ID = c\nP1NCHANS = 3\n"
    "P1C1 = X1:1, X2:3, X3:7\n";

class ChainNames : public HwTest {
protected:
    // The configuration is loaded first because Chain() and the element look their contacts up by
    // name in the loaded table. The chains numbered 5, 6 and 12 get the indexes 0, 1 and 2, and
    // those indexes are the codes used in the tests.
    void SetUp() override {
        HwTest::SetUp();
        file_ = std::make_unique<CfgFile>(kCfg);
        ASSERT_EQ(Load(file_->path()), 0);
        Chain(5, "", 0x12, {"X1:1", "X2:3", "X3:7"});  // options 2 and 5
        Chain(6, "", 0x1, {"X1:1"});
        Chain(12, "Питание", 0x4, {"X1:1", "X2:3"});
        d6483->elements = static_cast<ElementRecord*>(MemCalloc(MEM_HERE, sizeof(ElementRecord)));
        d6483->elementCount = 1;
        std::strcpy(d6483->elements[0].name, "R1");
        // The stored number counts from 1, while the code passed to the namers carries the index
        // from 0. R1 is therefore ELEMENT_CODE_BIT | 0, and ELEMENT_CODE_BIT | 1 is unknown.
        d6483->elements[0].number = ELEMENT_CODE_BIT | 1;
        d6483->elements[0].contact1 = FindContactIndexSorted("X1:1");
        d6483->elements[0].contact2 = FindContactIndexSorted("X2:3");
    }
    // Several tests point these globals at their own local arrays, which are gone by now, so they
    // are cleared before the base class tears down. A norm of -1e9 marks an option as having none.
    void TearDown() override {
        for (double& n : OptionRNorm) n = -1e9;
        PendingPolarityHeading = nullptr;
        LogFlags = 0;
        XChains = nullptr;
        XChainCount = 0;
        GroupEquivPoints = nullptr;
        GroupEquivCount = 0;
        CheckPointList = nullptr;
        ChainOptionMask = 0;
        HwTest::TearDown();
    }
    // Appends a chain to d6483 and sets its index to its position. Bit n of the options stands for
    // option n+1, so 0x12 is options 2 and 5. The contacts must be names from kCfg, as the look-up
    // results are stored unchecked.
    void Chain(int number, const char* name, uint32_t options, const std::vector<std::string>& contacts) {
        ChainRecord& c = d6483->chains[d6483->chainCount];
        c.number = number;
        c.index = d6483->chainCount++;
        c.optionMask = options;
        std::strcpy(c.name, name);
        c.contactCount = static_cast<int32_t>(contacts.size());
        c.contacts = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t) * contacts.size()));
        for (size_t i = 0; i < contacts.size(); ++i) c.contacts[i] = FindContactIndexSorted(contacts[i].c_str());
    }
    std::unique_ptr<CfgFile> file_;
};

// A description lists two contacts at most and marks further ones with dots, as for chain 5 with
// its three. Codes past the end (3 with three chains), negative ones and unknown elements all give
// the same fixed text.
TEST_F(ChainNames, FixedForms) {
    const int32_t element = ELEMENT_CODE_BIT | 0;
    struct Case {
        int32_t code;
        const char* descr;
        const char* name;
    } const cases[] = {
        {0, "№5 (X1:1, X2:3...)", "№5"},
        {1, "№6 (X1:1)", "№6"},
        {2, "№12 \"Питание\" (X1:1, X2:3)", "№12 \"Питание\""},
        {element, "R1 (X1:1,X2:3)", "R1"},
        {GND_CHAIN_CODE, "клемма Ix (GND)", "клемма Ix (GND)"},
        {3, "<неизвестная цепь>", "<неизвестная цепь>"},
        {-2, "<неизвестная цепь>", "<неизвестная цепь>"},
        {ELEMENT_CODE_BIT | 1, "<неизвестная цепь>", "<неизвестная цепь>"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(ChainDescr(c.code), c.descr) << c.code;
        EXPECT_STREQ(ChainName(c.code), c.name) << c.code;
    }
    EXPECT_STREQ(ChainNameWithOption(GND_CHAIN_CODE), "клемма Ix (GND)");
    EXPECT_STREQ(ChainNameWithOption(element), "R1");
    EXPECT_STREQ(ChainNameWithOption(0), "№5");  // no option has a norm

    // Option 5 is the first of the chain's options with a norm.
    OptionRNorm[4] = 10.0;
    // Option 3 comes before option 5 and has a norm, so a search that ignored the chain's mask
    // would show 3 ohms instead of 10.
    OptionRNorm[2] = 3.0;  // option 3 is not the chain's
    std::string expected = std::string("№5 (опция ") + FormatOhms(10.0) + ")";
    EXPECT_EQ(ChainNameWithOption(0), expected);
}

// A returned name stays valid for two further calls of the same namer and is overwritten by the
// third. A caller can thus use at most three names at once in one message.
TEST_F(ChainNames, RingsOfThree) {
    const char* first = ChainName(0);
    const char* second = ChainName(1);
    ChainName(GND_CHAIN_CODE);  // uses no ring slot
    const char* third = ChainName(2);
    EXPECT_STREQ(first, "№5");
    EXPECT_STREQ(second, "№6");
    EXPECT_NE(first, third);
    const char* fourth = ChainName(1);
    // The calls for codes 0, 1 and 2 filled the three slots. Had the GND name in between used one,
    // this call would return another address.
    EXPECT_EQ(fourth, first);  // the fourth overwrites the first
    EXPECT_STREQ(first, "№6");
    // Each namer has its own ring.
    const char* descr = ChainDescr(0);
    // Three calls go once round the whole ring of ChainName, enough to overwrite the description
    // if the two shared it.
    ChainName(2);
    ChainName(2);
    ChainName(2);
    EXPECT_STREQ(descr, "№5 (X1:1, X2:3...)");
}

// The result is the index of the chain, not its number: "№12" gives 2. The number may have "№",
// "#" or nothing before it, blanks around are skipped, and names match with or without quotes and
// in either case.
TEST_F(ChainNames, ChainByReference) {
    struct Case {
        const char* text;
        int32_t expected;
    } const cases[] = {
        {"№12", 2},         {"  #5", 0},       {"6", 1},          {"\"Питание\"   ", 2},
        {"питание", 2},     {"r1", ELEMENT_CODE_BIT | 0},         {"№99", -1},
        {"нет такой", -1},  {"#", -1},
    };
    for (const Case& c : cases) {
        // The reference is passed in a writable buffer, not as the literal itself.
        char text[64];
        std::strcpy(text, c.text);
        EXPECT_EQ(FindChainByRef(text), c.expected) << cp1251::ToUtf8(c.text);
    }
}

// A point leads to its chain in two steps. Point 0 holds entry 1 of XChains, whose index is 2, the
// chain numbered 12; entry 0 has index 1 and so names chain 6. Elements are reached directly,
// without the working list.
TEST_F(ChainNames, PointsAndWorkingChains) {
    ChainRecord work[2] = {};
    work[0].index = 1;
    work[1].index = 2;
    XChains = work;
    XChainCount = 2;
    int32_t chainEntry = 1, elementEntry = 0;
    GroupEquivRecord points[3] = {};
    points[0].chainCount = 1;
    points[0].chains = &chainEntry;
    points[1].elementCount = 1;
    points[1].elements = &elementEntry;
    GroupEquivPoints = points;
    GroupEquivCount = 3;
    EXPECT_STREQ(PointChainDescr(0), "№12 \"Питание\" (X1:1, X2:3)");
    EXPECT_STREQ(PointChainName(0), "№12 \"Питание\"");
    EXPECT_STREQ(PointChainDescr(1), "R1 (X1:1,X2:3)");
    // Point 2 has neither chains nor elements, and 3 lies past the end of the list; both count as
    // unknown.
    EXPECT_STREQ(PointChainName(2), "<неизвестная цепь>");
    EXPECT_STREQ(PointChainName(3), "<неизвестная цепь>");
    EXPECT_STREQ(PointChainName(GND_CHAIN_CODE), "клемма Ix (GND)");
    EXPECT_STREQ(WorkChainName(0), "№6");
    EXPECT_STREQ(WorkChainDescr(1), "№12 \"Питание\" (X1:1, X2:3)");
    EXPECT_STREQ(WorkChainName(ELEMENT_CODE_BIT | 0), "R1");
    EXPECT_STREQ(WorkChainName(GND_CHAIN_CODE), "клемма Ix (GND)");
    EXPECT_STREQ(WorkChainName(2), "<неизвестная цепь>");
}

// The heading is printed once, before the first line that really gets into the log, and the
// pointer is then cleared. A level 0 line counts only while flag 0x4 is set; otherwise the heading
// goes on waiting.
TEST_F(ChainNames, PolarityHeadingWaitsForAReportedLine) {
    PendingPolarityHeading = PolarityHeadingDirect;
    LogFlags = 0;
    LogPolarityHeading(0);  // a detail line without the detailed log
    EXPECT_EQ(PendingPolarityHeading, PolarityHeadingDirect);
    LogPolarityHeading(2);
    EXPECT_EQ(PendingPolarityHeading, nullptr);
    PendingPolarityHeading = PolarityHeadingReverse;
    LogFlags = 0x4;
    LogPolarityHeading(0);
    EXPECT_EQ(PendingPolarityHeading, nullptr);
    EXPECT_STREQ(PolarityHeadingReverse, "  При подключении в обратной полярности:\n");
}

TEST_F(ChainNames, CheckLists) {
    int32_t list[8] = {};
    CheckPointList = list;
    ChainOptionMask = 0;
    // An empty mask means no filter, so all three chains are selected. A mask that matches none,
    // as further down, gives an empty list instead.
    EXPECT_EQ(SelectOptionChains(), 3);
    EXPECT_EQ(list[2], 2);
    ChainOptionMask = 0x10;  // option 5: chain 5 alone
    EXPECT_EQ(SelectOptionChains(), 1);
    EXPECT_EQ(list[0], 0);
    ChainOptionMask = 0x20000000;
    EXPECT_EQ(SelectOptionChains(), 0);

    // The reset fills the list with 0 to 3 from this count alone; GroupEquivPoints stays null
    // here.
    GroupEquivCount = 4;
    LastMeterStatus = -5;
    FaultyPointCount = ZChainCount = FaultyChainCount = 3;
    // Taken from the program's own allocator because ResetCheckLists() disposes of the groups and
    // leaves the pointer null.
    ResultGroups = static_cast<CheckResultGroup*>(MemCalloc(MEM_HERE, sizeof(CheckResultGroup)));
    ResultGroupCount = 1;
    EXPECT_EQ(ResetCheckLists(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list[i], i);
    EXPECT_EQ(CheckPointCount, 4);
    EXPECT_EQ(LastMeterStatus, 0);
    EXPECT_EQ(FaultyPointCount + ZChainCount + FaultyChainCount, 0);
    EXPECT_EQ(ResultGroups, nullptr);
}

}  // namespace
