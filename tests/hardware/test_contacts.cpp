// The contact and connector tables: point order, connectors, look-ups by
// name and hash, name case, the failed build and the clearing of the model.
#include <cctype>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "hw_test_util.h"

namespace {

using Lines = std::vector<std::string>;

std::string MainAndOther(const char* otherChannels, int count, const char* extra = "") {
    return std::string("[COMMON]\n") + extra +
           "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = M\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\n"
           "P1NCHANS = 4\nP1C1 = M:1-4\n"
           "[INSTR2]\nTYPENAME = ASPEL\nMODEL = A\nNODRIVER = 1\nP1 = CMD1 1:2\nP1ID = c\nP1NCHANS = " +
           std::to_string(count) + "\nP1C1 = " + otherChannels + "\n";
}

// Every look-up points into the table as it stands.
void ExpectConsistent() {
    for (int i = 0; i < NamedContactCount; ++i) {
        ASSERT_GE(SortedContacts[i], ContactTable);
        ASSERT_LT(SortedContacts[i], ContactTable + ContactCount);
        EXPECT_NE(SortedContacts[i]->name[0], '\0');
    }
    for (int i = 0; i < ContactHashCount; ++i) {
        ASSERT_LT(ContactHashIndex[i].index, ContactCount);
        EXPECT_EQ(ContactTable[ContactHashIndex[i].index].hash, ContactHashIndex[i].id);
        if (i) {
            EXPECT_LE(ContactHashIndex[i - 1].id, ContactHashIndex[i].id);
        }
    }
    for (int j = 0; j < JackCount; ++j)
        for (int k = 0; k < JackTable[j].contactCount; ++k) {
            ASSERT_LT(JackTable[j].contacts[k], ContactCount);
            EXPECT_EQ(ContactTable[JackTable[j].contacts[k]].jack, j);
        }
    for (int i = 0; i < InstrCount; ++i)
        for (int c = 0; c < InstrList[i]->chanCount; ++c) EXPECT_LT(InstrList[i]->chans[c].contactIndex, ContactCount);
}

class ContactTables : public HwTest {
protected:
    int LoadText(const std::string& text) {
        file_ = std::make_unique<CfgFile>(text);
        return Load(file_->path());
    }
    Lines Sorted() {
        Lines names;
        for (int i = 0; i < NamedContactCount; ++i) names.push_back(SortedContacts[i]->name);
        return names;
    }
    std::unique_ptr<CfgFile> file_;
};

TEST_F(ContactTables, PointOrderConnectorsAndLookups) {
    ASSERT_EQ(LoadText(MainAndOther("X1:10, X1:2, GND, A1:1, КОРПУС, X5, X5:1, ЭКРАН, X1:1", 9)), 0);
    // The main unit's points come first, unnamed; the others are named.
    EXPECT_EQ(ContactCount, 4 + 9);
    EXPECT_STREQ(ContactTable[0].name, "");
    EXPECT_EQ(ContactTable[0].instr[0], Instr("MAIN"));
    ASSERT_EQ(NamedContactCount, 9);
    Lines sorted = Sorted();
    EXPECT_EQ(Lines(sorted.begin(), sorted.begin() + 3), (Lines{"GND", "КОРПУС", "ЭКРАН"}));
    EXPECT_EQ(sorted[3], "A1:1");
    auto at = [&](const char* n) { return std::find(sorted.begin(), sorted.end(), n) - sorted.begin(); };
    EXPECT_LT(at("X1:1"), at("X1:2"));
    EXPECT_LT(at("X1:2"), at("X1:10"));

    // X5 names a single-contact connector and a connector with pins: two
    // records of that name and one warning.
    ASSERT_EQ(popups_.Shown().size(), 1u);
    EXPECT_EQ(popups_.Shown()[0].text,
              "Предупреждение!\n\nРазъем X5 описан и как содержащий контакты, и как одноконтактный!");
    ASSERT_EQ(JackCount, 7);
    EXPECT_STREQ(JackTable[0].name, "GND");
    EXPECT_EQ(JackTable[0].flags, JACK_SINGLE);
    EXPECT_STREQ(JackTable[3].name, "A1");
    int x1 = -1, x5single = -1, x5pins = -1;
    for (int j = 0; j < JackCount; ++j) {
        EXPECT_EQ(JackTable[j].flags & JACK_MARK, 0u);
        if (std::strcmp(JackTable[j].name, "X1") == 0) x1 = j;
        if (std::strcmp(JackTable[j].name, "X5") == 0) (JackTable[j].flags & JACK_SINGLE ? x5single : x5pins) = j;
    }
    ASSERT_GE(x1, 0);
    ASSERT_GE(x5single, 0);
    ASSERT_GE(x5pins, 0);
    ASSERT_EQ(JackTable[x1].contactCount, 3);
    Lines pins;
    for (int k = 0; k < 3; ++k) pins.push_back(ContactTable[JackTable[x1].contacts[k]].name);
    EXPECT_EQ(pins, (Lines{"X1:1", "X1:2", "X1:10"}));
    EXPECT_EQ(MaxJackContacts, 3);
    ExpectConsistent();

    // Found by name (any case) through the hash list.
    int k = FindContactIndexSorted("x1:10");
    ASSERT_GE(k, 0);
    EXPECT_STREQ(ContactTable[k].name, "X1:10");
    EXPECT_EQ(ContactTable[k].hash, HashName("X1:10"));
    EXPECT_EQ(FindContactIndexSorted("X1:3"), -1);
    EXPECT_EQ(FindContactByName("КОРПУС"), &ContactTable[FindContactIndexSorted("корпус")]);
    EXPECT_EQ(Fakes().selfTestChannels, 0) << "no main-system channel: the item offers none";
}

TEST_F(ContactTables, MainSystemChannelMovesToSlotZero) {
    ASSERT_EQ(LoadText(MainAndOther("K1, K2", 2)), 0);
    InstrRecord* main = Instr("MAIN");
    InstrRecord* cmd = Instr("CMD1");
    ContactRecord& c = ContactTable[cmd->chans[0].contactIndex];
    c.instr[1] = cmd;
    c.chan[1] = 1;
    c.instr[2] = main;
    c.chan[2] = 3;
    // The connection step names a point of the main unit and wires channel 0.
    std::strcpy(ContactTable[0].name, "P:1");
    ContactTable[0].hash = HashName("P:1");
    std::strcpy(SwitchChans[0].uutName, "P:1");
    SwitchChans[0].uutHash = HashName("P:1");
    BuildContactIndex();
    EXPECT_EQ(c.instr[0], main);
    EXPECT_EQ(c.chan[0], 3);
    EXPECT_EQ(c.instr[2], cmd);
    EXPECT_EQ(c.chan[2], 0);
    EXPECT_EQ(FindChannelBySysName("p:1"), 0);
    EXPECT_EQ(FindChannelBySysName("P:2"), -1);
    EXPECT_EQ(FindChannelBySysName("P:01"), -1) << "found only under its own hash";
    // The letter-case rule set after the tables were built counts.
    const int32_t savedRule = UutNamesCaseSensitive;
    UutNamesCaseSensitive = 1;
    EXPECT_EQ(FindChannelBySysName("p:1"), -1);
    EXPECT_EQ(FindChannelBySysName("P:1"), 0);
    UutNamesCaseSensitive = savedRule;
    EXPECT_EQ(FindChannelBySysName("p:1"), 0);
    EXPECT_EQ(Fakes().selfTestChannels, 2);
}

// The channel look-up of a large station against a plain scan of the
// table: names sharing a hash, names given twice, both case rules, misses.
TEST_F(ContactTables, ChannelLookupOfALargeStationAgreesWithAScan) {
    constexpr int kChans = 3000;
    std::string cfg =
        "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = M\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\nP1NCHANS = " +
        std::to_string(kChans) + "\n";
    for (int c = 1; c <= 3; ++c) cfg += "P1C" + std::to_string(c) + " = M" + std::to_string(c) + ":1-1000\n";
    // A named contact, so that the look-ups are built.
    cfg += "[INSTR2]\nTYPENAME = ASPEL\nMODEL = A\nNODRIVER = 1\nP1 = CMD1 1:2\nP1ID = c\nP1NCHANS = 1\nP1C1 = K1\n";
    ASSERT_EQ(LoadText(cfg), 0);
    ASSERT_EQ(SwitchChanCount, kChans);
    // Pin names of many connectors that share a hash, first.
    std::unordered_map<uint32_t, std::vector<std::string>> byHash;
    for (int c = 1; c <= 3000; ++c)
        for (int p = 1; p <= 100; ++p) {
            const std::string n = "P" + std::to_string(c) + ":" + std::to_string(p);
            byHash[HashName(n.c_str())].push_back(n);
        }
    std::vector<std::string> names;
    for (const auto& [hash, same] : byHash)
        if (same.size() > 1 && names.size() < 1000) names.insert(names.end(), same.begin(), same.end());
    ASSERT_GE(names.size(), 4u) << "names sharing a hash to tell apart";
    const int shared = static_cast<int>(names.size());
    for (int i = shared; i < kChans; ++i)
        names.push_back(i % 997 == 13 ? std::string() : "X" + std::to_string(i / 100) + ":" + std::to_string(i % 100));
    names[2500] = "dup:7";  // the same name as 2400 but for the case
    names[2400] = "DUP:7";
    names[2600] = names[1305];  // a name given twice
    for (int i = 0; i < kChans; ++i) {
        const std::string& n = names[static_cast<size_t>(i)];
        std::snprintf(SwitchChans[i].uutName, sizeof SwitchChans[i].uutName, "%s", n.c_str());
        SwitchChans[i].uutHash = n.empty() ? 0 : HashName(n.c_str());
    }
    BuildContactIndex();
    auto scan = [](const std::string& n) {
        const uint32_t hash = HashName(n.c_str());
        for (int i = 0; i < SwitchChanCount; ++i)
            if (SwitchChans[i].uutHash && SwitchChans[i].uutHash == hash &&
                CollateUutNames(SwitchChans[i].uutName, n.c_str()) == 0)
                return i;
        return -1;
    };
    std::vector<std::string> queries;
    for (int i = 0; i < kChans; ++i) {
        const std::string n = SwitchChans[i].uutName;
        if (n.empty()) continue;
        queries.push_back(n);
        std::string lower = n;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        queries.push_back(lower);
        queries.push_back(n + "0");
        // Equal under the collation (digit runs by value) but of another hash.
        if (const size_t colon = n.find(':'); colon != std::string::npos) queries.push_back(n.substr(0, colon + 1) + "0" + n.substr(colon + 1));
    }
    for (const char* absent : {"X", "X1:", "Y1:1", "X99:1", "X1:01", ""}) queries.push_back(absent);
    for (int rule : {0, 1, 0}) {
        UutNamesCaseSensitive = rule;
        int mismatches = 0;
        for (const std::string& q : queries)
            if (const int found = FindChannelBySysName(q.c_str()); found != scan(q) && ++mismatches <= 5)
                ADD_FAILURE() << q << " (case rule " << rule << "): " << found
                              << " instead of " << scan(q);
        EXPECT_EQ(mismatches, 0);
        // The first channel of a name keeps it; the case rule decides what is the same name.
        EXPECT_EQ(FindChannelBySysName(names[1305].c_str()), 1305);
        EXPECT_EQ(FindChannelBySysName("dup:7"), rule ? 2500 : 2400);
        EXPECT_EQ(FindChannelBySysName("DUP:7"), 2400);
        EXPECT_EQ(FindChannelBySysName(names[0].c_str()), 0);
        EXPECT_EQ(FindChannelBySysName(names[static_cast<size_t>(shared) - 1].c_str()), shared - 1);
    }
    UutNamesCaseSensitive = 0;
}

TEST_F(ContactTables, ChannelNamesJoinByTheCaseRule) {
    const std::string two =
        "[INSTR3]\nTYPENAME = GURON24\nMODEL = G\nNODRIVER = 1\nP1 = G1 1:3\nP1ID = g\nP1NCHANS = 1\n"
        "P1C1 = x1:a\n";
    ASSERT_EQ(LoadText(MainAndOther("X1:A", 1) + two), 0);
    EXPECT_EQ(ContactCount, 4 + 1);
    EXPECT_EQ(ContactTable[4].instr[1], Instr("G1"));
    ASSERT_EQ(LoadText(MainAndOther("X1:A", 1, "CHANS_CSENS = 1\n") + two), 0);
    EXPECT_EQ(ContactCount, 4 + 2);
    EXPECT_EQ(ContactTable[4].instr[1], nullptr);
}

TEST_F(ContactTables, ConnectorsByTheCaseOfUutNames) {
    ASSERT_EQ(LoadText(MainAndOther("X1:1, x1:2, X1:3", 3)), 0);
    EXPECT_EQ(JackCount, 1);
    EXPECT_STREQ(JackTable[0].name, "X1");
    EXPECT_NE(FindContactByName("X1:2"), nullptr);
    UutNamesCaseSensitive = 1;
    BuildContactIndex();
    ASSERT_EQ(JackCount, 2);
    EXPECT_EQ(FindContactByName("X1:2"), nullptr);
    ContactRecord* lower = FindContactByName("x1:2");
    ASSERT_NE(lower, nullptr);
    // Each contact's connector is the one that lists it, whatever the case.
    EXPECT_STREQ(JackTable[lower->jack].name, "x1");
    EXPECT_STREQ(JackTable[FindContactByName("X1:3")->jack].name, "X1");
    ExpectConsistent();
}

TEST_F(ContactTables, FailedBuildLeavesNoStaleLookups) {
    std::string text = MainAndOther("K1, A1", 2);
    for (int i = 3; i <= 6; ++i) {
        std::string n = std::to_string(i);
        text += "[INSTR" + n + "]\nTYPENAME = T" + n + "\nMODEL = T\nNODRIVER = 1\nP1 = I" + n + " 1:" + n +
                "\nP1ID = i\nP1NCHANS = 2\nP1C1 = K" + (i == 6 ? "5" : "1") + ", Z" + n + "\n";
    }
    ASSERT_EQ(LoadText(text), 0);
    ASSERT_TRUE(popups_.Shown().empty());
    ASSERT_NE(FindContactByName("Z6"), nullptr);

    // A fifth channel named K1: the build stops there.
    ChannelRecord& fifth = Instr("I6")->chans[0];
    std::strcpy(fifth.cfgName, "K1");
    fifth.cfgHash = HashName("K1");
    EXPECT_EQ(BuildContactTable(1), -1);
    ASSERT_EQ(popups_.Shown().size(), 1u);
    EXPECT_EQ(popups_.Shown()[0].text, "Error instruments.cfg - more than 4 chans with same name!!!");
    ExpectConsistent();
    ContactRecord* k1 = FindContactByName("K1");
    ASSERT_NE(k1, nullptr);
    EXPECT_GE(k1, ContactTable);
    EXPECT_LT(k1, ContactTable + ContactCount);
    EXPECT_NE(k1->instr[3], nullptr);
    EXPECT_NE(FindContactByName("Z5"), nullptr);
    // What the build did not reach is not found and points nowhere.
    EXPECT_EQ(FindContactByName("Z6"), nullptr);
    EXPECT_EQ(Instr("I6")->chans[1].contactIndex, -1);
    EXPECT_EQ(Instr("I6")->chans[0].contactIndex, -1);

    // No channel at all: no table and no look-ups.
    std::vector<int32_t> counts;
    for (int i = 0; i < InstrCount; ++i) {
        counts.push_back(InstrList[i]->chanCount);
        InstrList[i]->chanCount = 0;
    }
    EXPECT_EQ(BuildContactTable(1), -1);
    EXPECT_EQ(ContactCount, 0);
    EXPECT_EQ(NamedContactCount, 0);
    EXPECT_EQ(JackCount, 0);
    EXPECT_EQ(FindContactByName("K1"), nullptr);
    EXPECT_EQ(FindContactIndexSorted("A1"), -1);
    for (int i = 0; i < InstrCount; ++i) InstrList[i]->chanCount = counts[static_cast<size_t>(i)];
    EXPECT_EQ(BuildContactTable(1), -1);  // the fifth K1 again
    ExpectConsistent();
}

TEST_F(ContactTables, ClearingTheModel) {
    ASSERT_EQ(LoadText(MainAndOther("K1", 1)), 0);
    ConfigBlock& d = *d6483;
    d.chainCount = 2;
    d.chains[0].contactCount = 2;
    d.chains[0].contacts = static_cast<int32_t*>(MemAlloc(MEM_HERE, 8));
    d.chains[1].number = 9;
    for (int i = 0; i < MaxPoints; ++i) d.pointChain[i] = 1;
    d.elementCount = 1;
    d.elements = static_cast<ElementRecord*>(MemCalloc(MEM_HERE, sizeof(ElementRecord)));
    d.pairCount = 3;
    d.pairs = static_cast<PairRecord*>(MemAlloc(MEM_HERE, 64));
    d.groupCount = 1;
    d.groups = static_cast<GroupEquivRecord*>(MemCalloc(MEM_HERE, sizeof(GroupEquivRecord)));
    d.groups[0].contactCount = 2;
    d.groups[0].contacts = static_cast<int32_t*>(MemAlloc(MEM_HERE, 8));
    d.groups[0].chainCount = 1;
    d.groups[0].chains = &d.groups[0].singleChain;  // inline: not freed
    d.relayCount = 1;
    d.relays = static_cast<RelayDescr*>(MemAlloc(MEM_HERE, 64));
    d.relayTypeCount = 1;
    auto* types = static_cast<RelayDescr*>(MemAlloc(MEM_HERE, 64));
    d.relayTypes = types;
    XChainCount = 5;
    CheckPointCount = 4;
    ClearChainModel();
    EXPECT_TRUE(CheckHeap());
    EXPECT_EQ(d.chainCount, 0);
    EXPECT_EQ(d.chains[1].number, 0);
    for (int i = 0; i < MaxPoints; ++i) EXPECT_EQ(d.pointChain[i], NO_CHAIN);
    EXPECT_EQ(d.elementCount + d.pairCount + d.groupCount + d.relayCount, 0);
    EXPECT_EQ(d.elements, nullptr);
    EXPECT_EQ(d.groups, nullptr);
    EXPECT_EQ(d.relayTypeCount, 1);  // relay types are kept
    EXPECT_EQ(d.relayTypes, types);
    EXPECT_EQ(XChainCount + CheckPointCount, 0);
}

TEST_F(ContactTables, InstrumentLookups) {
    ASSERT_EQ(LoadText(MainAndOther("K1", 1)), 0);
    EXPECT_EQ(FindInstrTypeIndex("vq6483vxi"), 0);
    EXPECT_EQ(FindInstrTypeIndex("ASPEL"), 1);
    EXPECT_EQ(FindInstrTypeIndex("NONE"), -1);
    EXPECT_EQ(FindInstrModelIndex("a"), 1);
    Instr("CMD1")->session = 77;
    EXPECT_EQ(FindInstrBySession(77), Instr("CMD1"));
    EXPECT_EQ(FindInstrBySession(78), nullptr);
}

// The contacts renamed and the look-ups built again: the new lists take
// the old ones' places and sizes, and a name finds the contact it names
// now, never the one it named before.
TEST_F(ContactTables, ALookUpFollowsTheContactsRenamed) {
    ASSERT_EQ(LoadText(MainAndOther("A1, A2, A3", 3)), 0);
    ContactRecord* a1 = FindContactByName("A1");
    ContactRecord* a3 = FindContactByName("A3");
    ASSERT_NE(a1, nullptr);
    ASSERT_NE(a3, nullptr);
    const int i1 = static_cast<int>(a1 - ContactTable), i3 = static_cast<int>(a3 - ContactTable);
    for (const char* next : {"B1", "A3"}) {
        std::snprintf(ContactTable[i1].name, sizeof ContactTable[i1].name, "%s", next);
        ContactTable[i1].hash = HashName(next);
        std::snprintf(ContactTable[i3].name, sizeof ContactTable[i3].name, "%s", "A1");
        ContactTable[i3].hash = HashName("A1");
        BuildContactIndex();
        ExpectConsistent();
        EXPECT_EQ(FindContactIndexSorted("A1"), i3);
        EXPECT_EQ(FindContactIndexSorted(next), i1) << next;
    }
    EXPECT_EQ(FindContactIndexSorted("B1"), -1);
}

// The look-up lists' sort: by id, the entries of one id in the order they
// came, as a stable sort puts them, for the small lists and the long ones.
TEST(HashIndexSort, SortsByIdKeepingTheOrderOfEqualIds) {
    // Few distinct ids, in every byte of the word, or in its lowest byte only
    // (the bytes all share are passed over).
    for (bool everyByte : {true, false})
    for (int n : {0, 1, 2, 255, 256, 257, 1000, 70000}) {
        std::vector<HashIndexEntry> list(static_cast<size_t>(n));
        uint32_t x = 12345u;
        for (int i = 0; i < n; ++i) {
            x = x * 1103515245u + 12345u;
            const uint32_t low = (x >> 7) % 97u;
            const uint32_t id = everyByte ? low * 0x01010101u + (i % 3 == 0 ? 0x10000u : 0u) : low;
            list[static_cast<size_t>(i)] = {id, i};
        }
        std::vector<HashIndexEntry> expected = list;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const HashIndexEntry& a, const HashIndexEntry& b) { return a.id < b.id; });
        SortHashIndex(list.data(), n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(list[static_cast<size_t>(i)].id, expected[static_cast<size_t>(i)].id) << n << " at " << i;
            ASSERT_EQ(list[static_cast<size_t>(i)].index, expected[static_cast<size_t>(i)].index) << n << " at " << i;
        }
    }
}

}  // namespace
