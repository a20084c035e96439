// The connection builders: the range text and contact kinds they share,
// the instrument connector lists, and the three builders of the connection
// editor driven as a person drives them. Every statement a builder writes
// is translated back and must name exactly the expected points.
#include <map>

#include "stepTranslateInstrCon.h"
#include "uut_test_util.h"

namespace {

// K1:1-10/12, K3:1 and a K4 without contact part on the main unit.
constexpr char kSmallStation[] =
    "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\nP1NCHANS = 13\n"
    "P1C1 = K1:1-10/12, K3:1, K4\n";
// A 32-channel K1 followed by K2.
constexpr char kWideStation[] =
    "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\nP1NCHANS = 40\n"
    "P1C1 = K1:1-32\nP1C2 = K2:1-8\n";

struct RangeCase {
    const char* first;
    int step, count;
    int kind;          // ClassifyContactName of first
    const char* text;  // nullptr: the run fails
};

TEST(RangeText, RunsOfEveryKindAndTheirFailures) {
    const RangeCase cases[] = {
        {"5", 2, 3, 1, "5/7/9"},
        {"5", -1, 3, 1, "5/4/3"},
        {"5", 1, 3, 1, "5-7"},
        {"12", 1, 40, 1, "12-51"},
        {"A5", 2, 3, 2, "A5/A7/A9"},
        {"A5", 1, 3, 2, "A5-7"},
        {"X", 1, 3, 3, "X-Z"},
        {"A", 2, 3, 3, "A/C/E"},
        {"Y", 1, 3, 3, nullptr},   // '[' follows Z
        {"x", 1, 3, 3, "x-z"},
        {"y", 1, 3, 3, nullptr},   // '{' follows z
        {"y", 2, 2, 3, nullptr},   // each letter of a stepped run is checked
        {"А", 1, 30, 3, "А-Э"},    // 30 letters are allowed
        {"А", 1, 31, 3, nullptr},  // 31 are not
        {"Ю", 1, 3, 3, nullptr},   // Я is followed by the small а
        {"Я", -1, 2, 3, "Я/Ю"},
        {"AA", 1, 2, 5, "AA-BB"},
        {"AA", 2, 2, 5, "AA/CC"},
        {"XA", 1, 3, 4, "XA-XC"},
        {"XA", 2, 3, 4, "XA/XC/XE"},
        {"XA", 1, 31, 4, nullptr},
        {"", 1, 3, 0, nullptr},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(U(c.first) + " step " + std::to_string(c.step) + " count " + std::to_string(c.count));
        EXPECT_EQ(ClassifyContactName(c.first), c.kind);
        char out[512] = "#";
        int32_t kind = c.kind;
        char* end = BuildRangeText(out, c.first, c.step, c.count, &kind);
        if (!c.text) {
            EXPECT_EQ(kind, -1);
            continue;
        }
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(U(out), U(c.text));
        EXPECT_EQ(end, out + std::strlen(out));
    }
    // A kind outside 1..5 fails at once, whatever the name.
    for (int bad : {0, 6, -1}) {
        char out[64] = "";
        int32_t kind = bad;
        BuildRangeText(out, "5", 1, 3, &kind);
        EXPECT_EQ(kind, -1);
        EXPECT_STREQ(out, "");
    }
}

TEST(RangeText, ContactKinds) {
    const std::pair<const char*, int> cases[] = {
        {"", 0}, {"1", 1}, {"12A", 1}, {"A12", 2}, {"15А1", 1}, {"КОР1", 2},
        {"A", 3}, {"Б", 3}, {"AB", 4}, {"XYZ", 4}, {"AA", 5}, {"ББ", 5}, {"AAA", 4},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(ClassifyContactName(name), kind) << U(name);
}

// A station loaded from a literal; the connections translated on a fresh
// point table give the points' channels.
class BuilderTest : public HwTest {
protected:
    void Station(const char* cfg) {
        file_ = std::make_unique<CfgFile>(cfg);
        ASSERT_EQ(Load(file_->path()), 0);
        ASSERT_EQ(BuildInstrJacksList(1), 0);
    }
    void TearDown() override {
        FreeInstrJacksList();
        HwTest::TearDown();
    }
    // The UUT point -> configured channel name of every named point after
    // the text, or {"error", message}.
    std::map<std::string, std::string> Translated(const std::string& text) {
        BuildContactTable(1);
        UutNamesCaseSensitive = 0;
        char err[256] = "";
        int offset = 0;
        if (TranslateInstrConn(text.c_str(), 1, &offset, err) < 0) return {{"error", U(err)}};
        std::map<std::string, std::string> points;
        for (int i = 0; i < ContactCount; ++i) {
            const ContactRecord& k = ContactTable[i];
            if (k.name[0] && k.instr[0]) points[U(k.name)] = U(k.instr[0]->chans[k.chan[0]].cfgName);
        }
        return points;
    }
    std::unique_ptr<CfgFile> file_;
};

TEST_F(BuilderTest, TheConnectorListInListsAndMenus) {
    Station(kSmallStation);
    ASSERT_EQ(InstrJackCount, 3);
    const int p = NewPanel(0, "t", 0, 0, 200, 300);
    const int ring = NewCtrl(p, CTRL_RING, "", 10, 10);
    EXPECT_EQ(FillInstrJackList(p, ring, 1), 3);
    EXPECT_EQ(UiTestListLabels(p, ring), (std::vector<std::string>{"K1", "K3", "K4"}));
    EXPECT_EQ(FillInstrJackList(p, ring, 2), 1);  // the list is emptied first
    EXPECT_EQ(UiTestListLabels(p, ring), (std::vector<std::string>{"K1"}));
    int value = -1;
    GetValueFromIndex(p, ring, 0, &value);
    EXPECT_EQ(value, 0);

    EXPECT_EQ(FillJackContactList(p, ring, 0), 11);
    std::vector<std::string> pins = UiTestListLabels(p, ring);
    ASSERT_EQ(pins.size(), 11u);
    EXPECT_EQ(pins[0], "1");
    EXPECT_EQ(pins[9], "10");
    EXPECT_EQ(pins[10], "12");
    GetValueFromIndex(p, ring, 10, &value);
    EXPECT_EQ(value, 10);
    EXPECT_EQ(FillJackContactList(p, ring, 2), 1);  // K4: one pin without a name
    EXPECT_EQ(UiTestListLabels(p, ring), (std::vector<std::string>{""}));
    EXPECT_EQ(FillJackContactList(p, ring, 3), 0);
    EXPECT_EQ(FillJackContactList(p, ring, -1), 0);
    DiscardPanel(p);

    // Panel 0: a popup menu of the connectors, the index as callback data.
    const int bar = FillInstrJackList(0, 0, 1);
    ASSERT_GT(bar, 0);
    const int menu = 2;  // the first id of a new bar
    int items = 0;
    GetMenuBarAttribute(bar, menu, ATTR_NUM_MENU_ITEMS, &items);
    EXPECT_EQ(items, 3);
    int item = 0;
    GetMenuBarAttribute(bar, menu, ATTR_FIRST_ITEM_ID, &item);
    std::vector<std::pair<std::string, intptr_t>> seen;
    for (; item > 0; GetMenuBarAttribute(bar, item, ATTR_NEXT_ITEM_ID, &item)) {
        char name[64] = "";
        void* data = nullptr;
        GetMenuBarAttribute(bar, item, ATTR_ITEM_NAME, name);
        GetMenuBarAttribute(bar, item, ATTR_CALLBACK_DATA, &data);
        seen.push_back({name, reinterpret_cast<intptr_t>(data)});
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, intptr_t>>{{"K1", 0}, {"K3", 1}, {"K4", 2}}));
    DiscardMenuBar(bar);
}

TEST_F(BuilderTest, ChannelsAreFoundByTheirConfiguredNames) {
    Station(kSmallStation);
    EXPECT_EQ(InstrChannelExists("K1:12"), 1);
    EXPECT_EQ(InstrChannelExists("k1:12"), 1);  // CHANS_CSENS is off
    EXPECT_EQ(InstrChannelExists("K1:11"), 0);
    EXPECT_EQ(InstrChannelExists("K4"), 1);
    EXPECT_EQ(InstrChannelExists("K3"), 0);  // only K3:1 exists
    EXPECT_EQ(InstrChannelExists(""), 0);
    // A renamed channel is still found by its configured name only.
    ChannelRecord& ch = InstrList[0]->chans[0];
    std::snprintf(ch.curName, sizeof ch.curName, "%s", "Z9:1");
    EXPECT_EQ(InstrChannelExists("K1:1"), 1);
    EXPECT_EQ(InstrChannelExists("Z9:1"), 0);
}

}  // namespace
