// The connection builders: the range text and contact kinds they share,
// the instrument connector lists, and the three builders of the connection
// editor driven as a person drives them. Every statement a builder writes
// is translated back and must name exactly the expected points.
#include <functional>
#include <map>

#include "core/common.h"
#include "libraries/Libraries.h"
#include "stepTranslateInstrChans.h"
#include "stepTranslateInstrCon.h"
#include "uut_test_util.h"
#include "test_paths.h"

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
        // The dialogs keep what a person left in them from one opening to
        // the next; each test opens them as a fresh process does.
        ResetConnBuilderDialogs();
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
        if (TranslateInstrConn(text.c_str(), 1, &offset, err) < 0) return {{"error", err}};
        std::map<std::string, std::string> points;
        for (int i = 0; i < ContactCount; ++i) {
            const ContactRecord& k = ContactTable[i];
            if (k.name[0] && k.instr[0]) points[k.name] = k.instr[0]->chans[k.chan[0]].cfgName;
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

namespace {

// Opens a builder's modal dialog by open() and runs act on it while it
// waits; act ends it.
void WhileDialogWaits(const std::function<void()>& open, const std::function<void(int)>& act) {
    bool ran = false;
    UiTestWhen([] { return ConnBuilderDialog > 0; },
               [&] {
                   ran = true;
                   act(ConnBuilderDialog);
               });
    open();
    ASSERT_TRUE(ran);
    EXPECT_EQ(ConnBuilderDialog, 0);
}

// The connection editor shown on a station, its builders driven through
// the widgets while their modal dialogs wait.
class DialogTest : public BuilderTest {
protected:
    void Editor(const char* cfg, const char* text = "") {
        Station(cfg);
        static bool registered = false;
        if (!registered) {
            registered = true;
            RegisterStepTypes();
        }
        type_ = FindStepType("translinstrcon");
        ASSERT_NE(type_, nullptr);
        step_ = TranslateInstrCon_NewWithText(text, 0);
        ASSERT_NE(step_, nullptr);
        editor_ = type_->show(step_);
        ASSERT_GT(editor_, 0);
    }
    void TearDown() override {
        UiSetPopupHook({});
        if (step_) type_->free(step_);
        for (LibraryDescr* lib : {&JacksLibrary, &CrossLibrary}) {
            FreeLibraryEntries(lib);
            ++lib->changeCounter;
        }
        BuilderTest::TearDown();
    }
    // A library file of the kind loaded as the library editor loads one.
    void Library(LibraryDescr* lib, int32_t kind, const std::string& lines) {
        lib->kind = kind;
        FreeLibraryEntries(lib);
        CfgFile file("[COMMON]\r\nDBTYPE = " + std::string(kind == LIBRARY_CROSS ? "CROSS" : "JACKS") + "\r\n" + lines);
        LoadLibraryFile(lib, file.path());
        ++lib->changeCounter;
    }
    std::string EditorText() const { return UiTestCtrlValText(editor_, TICP_TEXTBOX); }
    // The ring's item of that value chosen as a person chooses it.
    void ChooseBuilder(int value) {
        int index = -1;
        GetIndexFromValue(editor_, TICP_OK2ASKRING, &index, value);
        ASSERT_GE(index, 0);
        // A ring standing on the item raises nothing when it is chosen again.
        int items = 0;
        GetNumListItems(editor_, TICP_OK2ASKRING, &items);
        SetCtrlIndex(editor_, TICP_OK2ASKRING, (index + 1) % items);
        EXPECT_EQ(UiTestChooseRingItem(editor_, TICP_OK2ASKRING, index), 0);
    }
    // Opens a dialog (the button, or the ring's item of that value) and runs
    // act while it waits; act ends the dialog.
    void WithDialog(int ringValue, const std::function<void(int)>& act) {
        WhileDialogWaits(
            [&] {
                if (ringValue < 0) ticp_Ok2Ask(editor_, TICP_OK2ASK, EVENT_COMMIT, nullptr, 0, 0);
                else ChooseBuilder(ringValue);
            },
            act);
    }

    StepTypeMethods* type_ = nullptr;
    StepRecord* step_ = nullptr;
    int editor_ = 0;
};

// The one-connector dialog's fields as a person fills them: everything
// set, then the UUT connector typed, so that the preview follows the last
// edit.
struct OneConnFields {
    const char* x1;
    const char* c1;
    const char* step1;
    int count;
    const char* x2;
    const char* c2;
    const char* step2;
};

std::string FillOneConnector(int d, const OneConnFields& f) {
    SetCtrlVal(d, OK2ASK_X1_C1, f.c1);
    SetCtrlVal(d, OK2ASK_STEP1, f.step1);
    SetCtrlVal(d, OK2ASK_COUNT, f.count);
    SetCtrlVal(d, OK2ASK_X2, f.x2);
    SetCtrlVal(d, OK2ASK_X2_C1, f.c2);
    SetCtrlVal(d, OK2ASK_STEP2, f.step2);
    SetCtrlVal(d, OK2ASK_X1, "");
    EXPECT_EQ(UiTestType(d, OK2ASK_X1, f.x1), 0);
    return UiTestCtrlValText(d, OK2ASK_TEXT);
}

bool CreateDimmed(int d) {
    int dimmed = -1;
    GetCtrlAttribute(d, OK2ASK_CREATE, ATTR_DIMMED, &dimmed);
    return dimmed != 0;
}

using Points = std::map<std::string, std::string>;

// A ring of a waiting dialog moved to an item with the arrow keys.
int ChooseByKeys(int d, int ring, int index) {
    int at = -1;
    GetCtrlIndex(d, ring, &at);
    for (; at < index; ++at)
        if (int rc = UiTestKey(d, ring, VAL_DOWN_ARROW_VKEY)) return rc;
    for (; at > index; --at)
        if (int rc = UiTestKey(d, ring, VAL_UP_ARROW_VKEY)) return rc;
    GetCtrlIndex(d, ring, &at);
    return at == index ? 0 : -1;
}

struct OneConnCase {
    OneConnFields f;
    const char* statement;  // nullptr: no statement, the insert button dimmed
    Points points;
};

TEST_F(DialogTest, OneConnectorStatementsTranslateIntoTheirPoints) {
    Editor(kSmallStation);
    const OneConnCase cases[] = {
        {{"X1", "5", "+2", 3, "K1", "1", "+1"}, "X1:5/7/9 = K1:1-3;",
         {{"X1:5", "K1:1"}, {"X1:7", "K1:2"}, {"X1:9", "K1:3"}}},
        {{"X1", "5", "-1", 3, "K1", "5", "+1"}, "X1:5/4/3 = K1:5-7;",
         {{"X1:5", "K1:5"}, {"X1:4", "K1:6"}, {"X1:3", "K1:7"}}},
        {{"X1", "5", "+1", 3, "K1", "1", "+2"}, "X1:5-7 = K1:1/3/5;",
         {{"X1:5", "K1:1"}, {"X1:6", "K1:3"}, {"X1:7", "K1:5"}}},
        {{"X1", "A5", "2", 2, "K1", "9", "1"}, "X1:A5/A7 = K1:9-10;", {{"X1:A5", "K1:9"}, {"X1:A7", "K1:10"}}},
        {{"X1", "A", "0", 3, "K1", "1", ""}, "X1:A-C = K1:1-3;", {{"X1:A", "K1:1"}, {"X1:B", "K1:2"}, {"X1:C", "K1:3"}}},
        {{"X1", "AA", "+1", 2, "K1", "12", "-1"}, "X1:AA-BB = K1:12/11;", {}},  // no K1:11: refused below
        {{"X1", "5", "+1", 1, "K4", "", "+1"}, "X1:5 = K4;", {{"X1:5", "K4"}}},
        {{"КОРПУС", "", "+1", 1, "K3", "1", "+1"}, "КОРПУС = K3:1;", {{"КОРПУС", "K3:1"}}},
        {{"X1", "5", "+1", 1, "K1", "", "+1"}, nullptr, {}},   // no channel is named K1 alone
        {{"X1", "1", "+1", 11, "K1", "1", "+1"}, nullptr, {}},  // K1 has no 11
        {{"X1", "1", "+1", 2, "K3", "1", "+1"}, nullptr, {}},   // K4 after K3 has no numbered contact
        {{"X1", "Y", "+1", 3, "K1", "1", "+1"}, nullptr, {}},
        {{"X1", "1", "-1", 3, "K1", "1", "+1"}, nullptr, {}},   // X1:-1 is no name
        {{"X 1", "1", "+1", 2, "K1", "1", "+1"}, nullptr, {}},
        {{"", "1", "+1", 2, "K1", "1", "+1"}, nullptr, {}},
        {{"X1", "1", "+1", 2, "K9", "1", "+1"}, nullptr, {}},
        {{"X1", "1", "+1", 2, "K1", "11", "+1"}, nullptr, {}},
        {{"X1", "", "+1", 2, "K1", "1", "+1"}, nullptr, {}},
        {{"линия", "", "+1", 1, "K3", "1", "+1"}, nullptr, {}},
    };
    std::string inserted;
    WithDialog(-1, [&](int d) {
        for (const OneConnCase& c : cases) {
            SCOPED_TRACE(U(std::string(c.f.x1) + ":" + c.f.c1 + " " + c.f.step1 + " x" + std::to_string(c.f.count) +
                           " = " + c.f.x2 + ":" + c.f.c2 + " " + c.f.step2));
            const std::string preview = FillOneConnector(d, c.f);
            if (!c.statement) {
                EXPECT_EQ(U(preview), "");
                EXPECT_TRUE(CreateDimmed(d));
                continue;
            }
            // K1:11 does not exist, so a statement naming it is refused too.
            if (std::string(c.statement).find("K1:12/11") != std::string::npos) {
                EXPECT_EQ(U(preview), "");
                continue;
            }
            EXPECT_EQ(U(preview), U(c.statement));
            EXPECT_FALSE(CreateDimmed(d));
            EXPECT_EQ(Translated(preview), c.points);
        }
        FillOneConnector(d, cases[0].f);
        inserted = UiTestCtrlValText(d, OK2ASK_TEXT);
        UiTestClick(d, OK2ASK_CREATE);
    });
    EXPECT_EQ(U(EditorText()), U(inserted + "\n"));
}

TEST_F(DialogTest, TheListsFillTheFieldsAndTheInsertAppendsALine) {
    Editor(kSmallStation, "K3:1 = K3:1;");
    WithDialog(-1, [&](int d) {
        // Opened on the first instrument connector and its first contact.
        EXPECT_EQ(UiTestCtrlValText(d, OK2ASK_X2), "K1");
        EXPECT_EQ(UiTestCtrlValText(d, OK2ASK_X2_C1), "1");
        EXPECT_EQ(UiTestListLabels(d, OK2ASK_LISTX2), (std::vector<std::string>{"K1", "K3", "K4"}));
        EXPECT_EQ(UiTestListLabels(d, OK2ASK_LISTX2_C1).size(), 11u);
        EXPECT_EQ(ChooseByKeys(d, OK2ASK_LISTX2_C1, 10), 0);
        EXPECT_EQ(UiTestCtrlValText(d, OK2ASK_X2_C1), "12");
        EXPECT_EQ(ChooseByKeys(d, OK2ASK_LISTSTEP2, 6), 0);  // -2
        EXPECT_EQ(UiTestCtrlValText(d, OK2ASK_STEP2), "-2");
        EXPECT_EQ(ChooseByKeys(d, OK2ASK_LISTSTEP1, 3), 0);  // +2
        EXPECT_EQ(UiTestCtrlValText(d, OK2ASK_STEP1), "+2");
        EXPECT_EQ(ChooseByKeys(d, OK2ASK_LISTX2, 1), 0);
        EXPECT_EQ(UiTestCtrlValText(d, OK2ASK_X2), "K3");
        EXPECT_EQ(UiTestListLabels(d, OK2ASK_LISTX2_C1), (std::vector<std::string>{"1"}));
        EXPECT_EQ(UiTestCtrlValText(d, OK2ASK_X2_C1), "1");
        SetCtrlVal(d, OK2ASK_X1_C1, "");
        SetCtrlVal(d, OK2ASK_COUNT, 1);
        SetCtrlVal(d, OK2ASK_X1, "");
        EXPECT_EQ(UiTestType(d, OK2ASK_X1, "XS"), 0);
        EXPECT_EQ(U(UiTestCtrlValText(d, OK2ASK_TEXT)), "XS = K3:1;");
        EXPECT_EQ(ChooseByKeys(d, OK2ASK_LISTX2, 2), 0);
        EXPECT_EQ(UiTestCtrlValText(d, OK2ASK_X2_C1), "");
        EXPECT_EQ(U(UiTestCtrlValText(d, OK2ASK_TEXT)), "XS = K4;");
        EXPECT_EQ(UiTestSavePanelImage(d, Cp1251Path(QRX_PNG_DIR, "/ok2ask.png").c_str()), 0);
        // Enter with the focus on the check box inserts, as the button does
        EXPECT_EQ(UiTestKey(d, OK2ASK_USE_DB_JACKS, VAL_ENTER_VKEY), 0);
    });
    // A line of its own after the text, which had no line end.
    EXPECT_EQ(U(EditorText()), "K3:1 = K3:1;\nXS = K4;\n");
    EXPECT_EQ(Translated(EditorText()), (Points{{"K3:1", "K3:1"}, {"XS", "K4"}}));

    // Closing inserts nothing.
    int dialog = 0;
    WithDialog(-1, [&](int d) {
        dialog = d;
        EXPECT_EQ(UiTestType(d, OK2ASK_X1, "X9"), 0);
        EXPECT_EQ(UiTestKey(d, OK2ASK_X1, VAL_ESC_VKEY), 0);  // Esc is "Закрыть"
    });
    EXPECT_EQ(U(EditorText()), "K3:1 = K3:1;\nXS = K4;\n");
    // A late event on the closed dialog has no step to write for.
    ASSERT_GT(dialog, 0);
    const std::string preview = UiTestCtrlValText(dialog, OK2ASK_TEXT);
    SetCtrlVal(dialog, OK2ASK_X1, "X7");
    EXPECT_EQ(ok2askChange(dialog, OK2ASK_X1, EVENT_VAL_CHANGED, nullptr, 0, 0), 0);
    EXPECT_EQ(ok2askCreate(dialog, OK2ASK_CREATE, EVENT_COMMIT, nullptr, 0, 0), 0);
    EXPECT_EQ(UiTestCtrlValText(dialog, OK2ASK_TEXT), preview);
    EXPECT_EQ(U(EditorText()), "K3:1 = K3:1;\nXS = K4;\n");
}

TEST_F(DialogTest, ACountBeyondTheConnectorGoesOnToTheNextOne) {
    Editor(kWideStation);
    WithDialog(-1, [&](int d) {
        std::string s = FillOneConnector(d, {"X1", "1", "+1", 40, "K1", "1", "+1"});
        EXPECT_EQ(s, "X1:1-40 = K1:1-32, K2:1-8;");
        Points expected;
        for (int i = 1; i <= 40; ++i)
            expected["X1:" + std::to_string(i)] = i <= 32 ? "K1:" + std::to_string(i) : "K2:" + std::to_string(i - 32);
        EXPECT_EQ(Translated(s), expected);
        // One more contact than the connectors hold: no statement at all.
        EXPECT_EQ(FillOneConnector(d, {"X1", "1", "+1", 41, "K1", "1", "+1"}), "");
        EXPECT_TRUE(CreateDimmed(d));
        // From K1:30 three contacts are left on K1 before K2 begins.
        s = FillOneConnector(d, {"X1", "1", "+1", 5, "K1", "30", "+1"});
        EXPECT_EQ(s, "");  // the Part's rule would name K1:30-34, beyond K1
        EXPECT_EQ(FillOneConnector(d, {"X1", "1", "+1", 8, "K2", "1", "+1"}), "X1:1-8 = K2:1-8;");
        EXPECT_EQ(FillOneConnector(d, {"X1", "1", "+1", 9, "K2", "1", "+1"}), "");
        UiTestClick(d, OK2ASK_CLOSE);
    });
}

// The sample station's forty channels on four connectors: one statement
// runs over all of them, in the list's order.
TEST_F(DialogTest, OneConnectorOverTheSampleStation) {
    std::string cfg;
    ASSERT_EQ(SysReadWholeFile(UutSamplePath("instruments.cfg").c_str(), &cfg, 0), 0);
    Editor(cfg.c_str());
    WithDialog(-1, [&](int d) {
        EXPECT_EQ(UiTestListLabels(d, OK2ASK_LISTX2), (std::vector<std::string>{"X1", "X2", "X3", "X4"}));
        const std::string s = FillOneConnector(d, {"XP", "1", "+1", 40, "X1", "1", "+1"});
        EXPECT_EQ(s, "XP:1-40 = X1:1-10, X2:1-10, X3:1-12, X4:1-8;");
        const char* jacks[] = {"X1", "X2", "X3", "X4"};
        const int sizes[] = {10, 10, 12, 8};
        Points expected;
        int n = 0;
        for (int j = 0; j < 4; ++j)
            for (int k = 1; k <= sizes[j]; ++k) expected["XP:" + std::to_string(++n)] = std::string(jacks[j]) + ":" + std::to_string(k);
        EXPECT_EQ(Translated(s), expected);
        // A run from the middle of a connector takes as many contacts as
        // the connector has, so ten from X3:5 would name X3:13 and X3:14.
        EXPECT_EQ(FillOneConnector(d, {"XP", "1", "+1", 8, "X3", "5", "+1"}), "XP:1-8 = X3:5-12;");
        EXPECT_EQ(FillOneConnector(d, {"XP", "1", "+1", 10, "X3", "5", "+1"}), "");
        EXPECT_EQ(FillOneConnector(d, {"XP", "1", "+1", 41, "X1", "1", "+1"}), "");
        UiTestClick(d, OK2ASK_CLOSE);
    });
}

TEST_F(DialogTest, TheConnectorLibraryGivesTheUutContacts) {
    Library(&JacksLibrary, LIBRARY_JACKS,
            "[DB0]\r\nNAME = РС-4\r\nTEXT = A1-2/B1-2\r\n[DB1]\r\nNAME = ОНЦ-1\r\nTEXT = 7\r\n");
    ASSERT_EQ(JacksLibrary.count, 2);
    Editor(kSmallStation);
    WithDialog(-1, [&](int d) {
        int dimmed = -1, visible = -1;
        GetCtrlAttribute(d, OK2ASK_USE_DB_JACKS, ATTR_DIMMED, &dimmed);
        EXPECT_EQ(dimmed, 0);
        EXPECT_EQ(UiTestListLabels(d, OK2ASK_DB_JACKS), (std::vector<std::string>{"РС-4", "ОНЦ-1"}));
        EXPECT_EQ(UiTestClick(d, OK2ASK_USE_DB_JACKS), 0);
        GetCtrlAttribute(d, OK2ASK_DB_JACKS, ATTR_VISIBLE, &visible);
        EXPECT_EQ(visible, 1);
        for (int c : {OK2ASK_COUNT, OK2ASK_X1_C1, OK2ASK_STEP1, OK2ASK_LISTSTEP1, OK2ASK_TXTOK1}) {
            GetCtrlAttribute(d, c, ATTR_VISIBLE, &visible);
            EXPECT_EQ(visible, 0);
        }
        EXPECT_EQ(UiTestType(d, OK2ASK_X1, "X5"), 0);
        std::string s = UiTestCtrlValText(d, OK2ASK_TEXT);
        EXPECT_EQ(s, "X5:A1-2/B1-2 = K1:1-4;");
        EXPECT_EQ(Translated(s), (Points{{"X5:A1", "K1:1"}, {"X5:A2", "K1:2"}, {"X5:B1", "K1:3"}, {"X5:B2", "K1:4"}}));
        EXPECT_EQ(ChooseByKeys(d, OK2ASK_DB_JACKS, 1), 0);
        s = UiTestCtrlValText(d, OK2ASK_TEXT);
        EXPECT_EQ(s, "X5:7 = K1:1;");
        EXPECT_EQ(Translated(s), (Points{{"X5:7", "K1:1"}}));
        EXPECT_EQ(UiTestSavePanelImage(d, Cp1251Path(QRX_PNG_DIR, "/ok2ask_library.png").c_str()), 0);
        // Unchecked: the contact fields are back.
        EXPECT_EQ(UiTestClick(d, OK2ASK_USE_DB_JACKS), 0);
        GetCtrlAttribute(d, OK2ASK_COUNT, ATTR_VISIBLE, &visible);
        EXPECT_EQ(visible, 1);
        UiTestClick(d, OK2ASK_CLOSE);
    });
    // An emptied library dims the check box at the next opening.
    FreeLibraryEntries(&JacksLibrary);
    ++JacksLibrary.changeCounter;
    WithDialog(-1, [&](int d) {
        int dimmed = -1, on = -1;
        GetCtrlAttribute(d, OK2ASK_USE_DB_JACKS, ATTR_DIMMED, &dimmed);
        GetCtrlVal(d, OK2ASK_USE_DB_JACKS, &on);
        EXPECT_EQ(dimmed, 1);
        EXPECT_EQ(on, 0);
        UiTestClick(d, OK2ASK_CLOSE);
    });
}

// A type whose contact list opens with a comment line gives its contacts
// all the same; a type whose list does not read is not offered.
TEST_F(DialogTest, ALibraryListAfterACommentLineIsUsedAndABadOneIsNotOffered) {
    Library(&JacksLibrary, LIBRARY_JACKS,
            "[DB0]\r\nNAME = ПЛОХОЙ\r\nTEXT = 1-/\r\n"
            "[DB1]\r\nNAME = РС-4К\r\nTEXT0 = ; контакты по ТУ\r\nTEXT1 = A-D\r\n");
    ASSERT_EQ(JacksLibrary.count, 2);
    Editor(kSmallStation);
    WithDialog(-1, [&](int d) {
        EXPECT_EQ(UiTestListLabels(d, OK2ASK_DB_JACKS), (std::vector<std::string>{"РС-4К"}));
        EXPECT_EQ(UiTestClick(d, OK2ASK_USE_DB_JACKS), 0);
        EXPECT_EQ(UiTestType(d, OK2ASK_X1, "X5"), 0);
        const std::string s = UiTestCtrlValText(d, OK2ASK_TEXT);
        EXPECT_EQ(s, "X5:A-D = K1:1-4;");
        EXPECT_EQ(Translated(s), (Points{{"X5:A", "K1:1"}, {"X5:B", "K1:2"}, {"X5:C", "K1:3"}, {"X5:D", "K1:4"}}));
        UiTestClick(d, OK2ASK_CLOSE);
    });
}

constexpr char kTwoAdapters[] =
    "[DB0]\r\nNAME = ПХ-1\r\nTEXT0 = XP1:1-4 = XS1:1-4;\r\nTEXT1 = XP2 = XS2:1;\r\n"
    "[DB1]\r\nNAME = ПХ-2\r\nTEXT = XA:1-3 = XB:1-3;\r\n";

TEST_F(DialogTest, TheAdapterDialogWritesTheAdapterWithTheChosenNames) {
    Editor(kSmallStation);
    // Without adapters the ring has no adapter item.
    EXPECT_EQ(UiTestListLabels(editor_, TICP_OK2ASKRING).size(), 2u);
    Library(&CrossLibrary, LIBRARY_CROSS, kTwoAdapters);
    ASSERT_EQ(CrossLibrary.count, 2);
    type_->show(step_);
    EXPECT_EQ(U(UiTestListLabels(editor_, TICP_OK2ASKRING)[1]), U("Создать соединение переходника"));
    WithDialog(1, [&](int d) {
        EXPECT_EQ(UiTestListLabels(d, XOK2ASK_CROSS), (std::vector<std::string>{"ПХ-1", "ПХ-2"}));  // cp1251 both
        int rows = 0;
        GetNumTableRows(d, XOK2ASK_OK_JACKS, &rows);
        EXPECT_EQ(rows, 2);
        GetNumTableRows(d, XOK2ASK_ASK_JACKS, &rows);
        EXPECT_EQ(rows, 2);
        char cell[64] = "";
        GetTableCellVal(d, XOK2ASK_ASK_JACKS, Point{1, 2}, cell);
        EXPECT_STREQ(cell, "XS2");
        int items = 0;
        GetNumTableCellRingItems(d, XOK2ASK_ASK_JACKS, Point{2, 1}, &items);
        EXPECT_EQ(items, 3);  // K1, K3, K4
        // No station connector is named XS1 or XS2: each takes the next
        // free one, K1 and K3, not both K1; the UUT side keeps the
        // adapter's names while column 2 is empty.
        std::string s = UiTestCtrlValText(d, XOK2ASK_TEXTBOX);
        EXPECT_NE(s.find("XP1:1-4 = K1:1-4;"), std::string::npos) << U(s);
        EXPECT_NE(s.find("XP2 = "), s.find("K3:1;")) << U(s);
        EXPECT_NE(s.find("K3:1;"), std::string::npos) << U(s);
        EXPECT_EQ(s.find("XS"), std::string::npos) << U(s);
        EXPECT_EQ(UiTestClick(d, XOK2ASK_COPYNAMES), 0);
        GetTableCellVal(d, XOK2ASK_OK_JACKS, Point{2, 2}, cell);
        EXPECT_STREQ(cell, "XP2");
        EXPECT_EQ(UiTestEditTableCell(d, XOK2ASK_OK_JACKS, Point{2, 1}, "X7"), 0);
        EXPECT_EQ(UiTestEditTableCell(d, XOK2ASK_OK_JACKS, Point{2, 2}, "X8"), 0);
        // the ring cell's choice with the mouse counts at once, the cell not left
        EXPECT_EQ(UiTestChooseTableRingItem(d, XOK2ASK_ASK_JACKS, Point{2, 2}, 1), 0);
        GetTableCellVal(d, XOK2ASK_ASK_JACKS, Point{2, 2}, cell);
        EXPECT_STREQ(cell, "K3");
        s = UiTestCtrlValText(d, XOK2ASK_TEXTBOX);
        EXPECT_EQ(Translated(s), (Points{{"X7:1", "K1:1"}, {"X7:2", "K1:2"}, {"X7:3", "K1:3"}, {"X7:4", "K1:4"},
                                         {"X8", "K3:1"}}))
            << U(s);
        MakePath(Cp1251Path(QRX_PNG_DIR).c_str());  // run alone, no test before made it
        EXPECT_EQ(UiTestSavePanelImage(d, Cp1251Path(QRX_PNG_DIR, "/xok2ask.png").c_str()), 0);
        // The other adapter: its own connectors.
        EXPECT_EQ(ChooseByKeys(d, XOK2ASK_CROSS, 1), 0);
        GetNumTableRows(d, XOK2ASK_OK_JACKS, &rows);
        EXPECT_EQ(rows, 1);
        GetTableCellVal(d, XOK2ASK_OK_JACKS, Point{1, 1}, cell);
        EXPECT_STREQ(cell, "XA");
        EXPECT_EQ(UiTestClick(d, XOK2ASK_COPYNAMES), 0);
        s = UiTestCtrlValText(d, XOK2ASK_TEXTBOX);
        EXPECT_EQ(Translated(s), (Points{{"XA:1", "K1:1"}, {"XA:2", "K1:2"}, {"XA:3", "K1:3"}})) << U(s);
        EXPECT_EQ(UiTestClick(d, XOK2ASK_CREATE), 0);
    });
    EXPECT_EQ(Translated(EditorText()), (Points{{"XA:1", "K1:1"}, {"XA:2", "K1:2"}, {"XA:3", "K1:3"}}));
    // With the library emptied the ring item is gone again and opens nothing but the one-connector dialog.
    FreeLibraryEntries(&CrossLibrary);
    ++CrossLibrary.changeCounter;
    type_->show(step_);
    EXPECT_EQ(UiTestListLabels(editor_, TICP_OK2ASKRING).size(), 2u);
}

// The instrument side at first: the station's connector of the adapter's
// own name where there is one, else the next free one; only when the
// station runs out do two go to one connector, and the insert asks first.
TEST_F(DialogTest, TheAdapterDialogPlugsEachConnectorIntoItsNamesakeAndAsksBeforeSharingOne) {
    Editor(kSmallStation, "X1:1 = K1:1;\n");
    Library(&CrossLibrary, LIBRARY_CROSS,
            "[DB0]\r\nNAME = ПХ-3\r\nTEXT0 = XP1 = XS9:1;\r\nTEXT1 = XP2 = K3:1;\r\n"
            "TEXT2 = XP3 = XS8;\r\nTEXT3 = XP4 = XS7:1;\r\n");
    ASSERT_EQ(CrossLibrary.count, 1);
    type_->show(step_);
    auto column2 = [](int d) {
        std::vector<std::string> names;
        for (int r = 1; r <= 4; ++r) {
            char cell[64] = "";
            GetTableCellVal(d, XOK2ASK_ASK_JACKS, Point{2, r}, cell);
            names.push_back(cell);
        }
        return names;
    };
    for (const int answer : {0, 1}) {
        UiPopupScript popups;
        popups.Answer(answer);
        WithDialog(1, [&](int d) {
            // K3 by its name; XS9 and XS8 the free K1 and K4; XS7 finds
            // none free and shares K1.
            EXPECT_EQ(column2(d), (std::vector<std::string>{"K1", "K3", "K4", "K1"}));
            EXPECT_EQ(UiTestClick(d, XOK2ASK_COPYNAMES), 0);
            EXPECT_EQ(UiTestClick(d, XOK2ASK_CREATE), 0);
            ASSERT_EQ(popups.Shown().size(), 1u);
            const std::string q = U(popups.Shown()[0].text);
            EXPECT_NE(q.find("XS9"), std::string::npos) << q;
            EXPECT_NE(q.find("XS7"), std::string::npos) << q;
            EXPECT_NE(q.find("K1"), std::string::npos) << q;
            // "Нет" keeps the dialog open for another choice.
            if (answer == 0) UiTestClick(d, XOK2ASK_CLOSE);
        });
        if (answer == 0) EXPECT_EQ(EditorText(), "X1:1 = K1:1;\n");
        else
            for (const char* statement : {"XP1 = K1:1;", "XP2 = K3:1;", "XP3 = K4;", "XP4 = K1:1;"}) {
                std::string text = EditorText();
                for (size_t at = text.find("  "); at != std::string::npos; at = text.find("  ")) text.erase(at, 1);
                EXPECT_NE(text.find(statement), std::string::npos) << statement << "\n" << U(text);
            }
    }
}

// Each on a connector of its own: inserted without a question.
TEST_F(DialogTest, AnAdapterOnConnectorsOfTheirOwnIsInsertedWithoutAQuestion) {
    Editor(kSmallStation);
    Library(&CrossLibrary, LIBRARY_CROSS, "[DB0]\r\nNAME = ПХ-4\r\nTEXT0 = XP1 = K4;\r\nTEXT1 = XP2 = XS1:1;\r\n");
    type_->show(step_);
    UiPopupScript none;
    WithDialog(1, [&](int d) {
        EXPECT_EQ(UiTestClick(d, XOK2ASK_COPYNAMES), 0);
        EXPECT_EQ(UiTestClick(d, XOK2ASK_CREATE), 0);
    });
    EXPECT_TRUE(none.Shown().empty());
    EXPECT_EQ(Translated(EditorText()), (Points{{"XP1", "K4"}, {"XP2", "K1:1"}})) << U(EditorText());
}

TEST_F(DialogTest, AllConnectionsOneToOne) {
    Editor(kSmallStation, "X1:1 = K1:1;\n");
    {
        UiPopupScript no;
        no.Answer(0);
        ChooseBuilder(2);
        ASSERT_EQ(no.Shown().size(), 1u);
        EXPECT_EQ(U(no.Shown()[0].text), U("Заменить содержимое окна описания соединений?"));
        EXPECT_EQ(U(EditorText()), "X1:1 = K1:1;\n");
    }
    {
        UiPopupScript yes;
        yes.Answer(1);
        // The ring stands on the item: choose another and come back.
        WithDialog(0, [](int d) { UiTestClick(d, OK2ASK_CLOSE); });
        ChooseBuilder(2);
        EXPECT_EQ(yes.Shown().size(), 1u);
    }
    EXPECT_EQ(U(EditorText()), "K1:1-10/12 = K1:1-10/12;\nK3:1 = K3:1;\nK4 = K4;\n");
    Points expected;
    for (const char* ch : {"K1:1", "K1:2", "K1:3", "K1:4", "K1:5", "K1:6", "K1:7", "K1:8", "K1:9", "K1:10", "K1:12",
                           "K3:1", "K4"})
        expected[ch] = ch;
    EXPECT_EQ(Translated(EditorText()), expected);
}

// On the sample station every configured channel becomes the UUT point of
// its own name; a text box of one character is replaced without a question.
TEST_F(DialogTest, OneToOneOnTheSampleStation) {
    std::string cfg;
    ASSERT_EQ(SysReadWholeFile(UutSamplePath("instruments.cfg").c_str(), &cfg, 0), 0);
    Editor(cfg.c_str());
    ResetTextBox(editor_, TICP_TEXTBOX, "x");
    UiPopupScript popups;
    ChooseBuilder(2);
    EXPECT_TRUE(popups.Shown().empty());
    const std::string text = EditorText();
    EXPECT_EQ(U(text), "X1:1-10 = X1:1-10;\nX2:1-10 = X2:1-10;\nX3:1-12 = X3:1-12;\nX4:1-8 = X4:1-8;\n");
    Points expected;
    for (int i = 0; i < InstrCount; ++i)
        for (int c = 0; c < InstrList[i]->chanCount; ++c)
            if (InstrList[i]->chans[c].cfgName[0]) expected[InstrList[i]->chans[c].cfgName] = InstrList[i]->chans[c].cfgName;
    EXPECT_EQ(expected.size(), 40u);
    EXPECT_EQ(Translated(text), expected);
}

// Connectors the generator cannot write one to one get no line, and the
// rest still translates: E:A/C has a gap, and C:Б/В/Г is listed with В
// (folded like the Latin B) first, so its range would run В-Д, past C's
// contacts. 1A and 2A are no numbered pins and stand by name.
TEST_F(DialogTest, OneToOneSkipsWhatCannotBeWritten) {
    Editor("[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\nP1NCHANS = 13\n"
           "P1C1 = A:X/Y, B:1/A1/A2/3, C:Б-Г\nP1C2 = D:1A/2A, E:A/C\n");
    ChooseBuilder(2);
    const std::string text = EditorText();
    EXPECT_EQ(U(text), "A:X-Y = A:X-Y;\nB:1/3/A1-2 = B:1/3/A1-2;\nD:1A/2A = D:1A/2A;\n");
    Points expected;
    for (const char* ch : {"A:X", "A:Y", "B:1", "B:3", "B:A1", "B:A2", "D:1A", "D:2A"}) expected[ch] = ch;
    EXPECT_EQ(Translated(text), expected);
}

// The report window: its close button hides it and leaves it loaded.
TEST_F(DialogTest, TheReportPanelClosesByItsButton) {
    Editor(kSmallStation);
    int offset = 0;
    char err[512] = "";
    ASSERT_GE(TranslateInstrConn("X1:1-3 = K1:1-3;", 1, &offset, err), 0) << err;
    ShowConnectionReport();
    const int p = ConnectionReportPanel();
    ASSERT_GT(p, 0);
    ShowConnectionReport();
    EXPECT_EQ(ConnectionReportPanel(), p);
    EXPECT_EQ(UiTestSavePanelImage(p, Cp1251Path(QRX_PNG_DIR, "/icp.png").c_str()), 0);
    EXPECT_EQ(UiTestClick(p, ICP_COMMANDBUTTON), 0);
    int visible = -1;
    GetPanelAttribute(p, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
}

// A builder's statement is one change of the editor's history: Ctrl+Z
// takes exactly it back, Ctrl+Y and Ctrl+Backspace bring it again.
TEST_F(DialogTest, ABuildersInsertionIsUndoneAndRedoneAsOne) {
    Editor(kSmallStation, "K3:1 = K3:1;");
    ASSERT_EQ(UiTestType(editor_, TICP_TEXTBOX, "\n"), 0);
    const std::string typed = EditorText();
    WithDialog(-1, [&](int d) {
        FillOneConnector(d, {"X1", "1", "+1", 2, "K1", "1", "+1"});
        EXPECT_EQ(UiTestClick(d, OK2ASK_CREATE), 0);
    });
    const std::string built = EditorText();
    ASSERT_EQ(U(built), U(typed + "X1:1-2 = K1:1-2;\n"));
    for (int redo : {VAL_MENUKEY_MODIFIER | 'Y', VAL_MENUKEY_MODIFIER | VAL_BACKSPACE_VKEY}) {
        ASSERT_EQ(UiTestKey(editor_, TICP_TEXTBOX, VAL_MENUKEY_MODIFIER | 'Z'), 0);
        EXPECT_EQ(U(EditorText()), U(typed));
        ASSERT_EQ(UiTestKey(editor_, TICP_TEXTBOX, redo), 0);
        EXPECT_EQ(U(EditorText()), U(built));
    }
    // All connections one to one replace the text: one change too.
    UiPopupScript yes;
    yes.Answer(1);  // "Заменить содержимое окна описания соединений?"
    ChooseBuilder(2);
    ASSERT_NE(EditorText(), built);
    ASSERT_EQ(UiTestKey(editor_, TICP_TEXTBOX, VAL_MENUKEY_MODIFIER | 'Z'), 0);
    EXPECT_EQ(U(EditorText()), U(built));
}

// The renaming editor's dialog on a station: K1:1-10/12, K3:1 and K4 on
// the first bus, K2:1-8 on the second.
constexpr char kRenameStation[] =
    "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\nP1NCHANS = 21\n"
    "P1C1 = K1:1-10/12, K3:1, K4\nP1C2 = K2:1-8\n";

class RenameDialogTest : public BuilderTest {
protected:
    void SetUp() override {
        BuilderTest::SetUp();
        Station(kRenameStation);
        static bool registered = false;
        if (!registered) {
            registered = true;
            RegisterStepTypes();
        }
        type_ = FindStepType("translinstrchans");
        ASSERT_NE(type_, nullptr);
        step_ = type_->create(0);
        ASSERT_NE(step_, nullptr);
        editor_ = type_->show(step_);
        ASSERT_GT(editor_, 0);
    }
    void TearDown() override {
        UiSetPopupHook({});
        if (step_) type_->free(step_);
        BuilderTest::TearDown();
    }
    std::string EditorText() const { return UiTestCtrlValText(editor_, TICHP_TEXTBOX); }
    // Opens the dialog with the editor's button and runs act while it waits.
    void WithDialog(const std::function<void(int)>& act) {
        WhileDialogWaits([&] { EXPECT_EQ(UiTestClick(editor_, TICHP_NAME2NAME), 0); }, act);
    }
    StepTypeMethods* type_ = nullptr;
    StepRecord* step_ = nullptr;
    int editor_ = 0;
};

struct RenameFields {
    const char* x1;
    const char* c1;
    int count;
    const char* x2;
    const char* c2;
};

// The fields set, then the new connector typed, so the preview follows the
// last edit as it does for a person.
std::string FillRename(int d, const RenameFields& f) {
    SetCtrlVal(d, NAME2NAME_X1_C1, f.c1);
    SetCtrlVal(d, NAME2NAME_COUNT, f.count);
    SetCtrlVal(d, NAME2NAME_X2, f.x2);
    SetCtrlVal(d, NAME2NAME_X2_C1, f.c2);
    SetCtrlVal(d, NAME2NAME_X1, "");
    EXPECT_EQ(UiTestType(d, NAME2NAME_X1, f.x1[0] ? f.x1 : "X"), 0);
    if (!f.x1[0]) EXPECT_EQ(UiTestKey(d, NAME2NAME_X1, VAL_BACKSPACE_VKEY), 0);
    return UiTestCtrlValText(d, NAME2NAME_TEXT);
}

bool RenameCreateDimmed(int d) {
    int dimmed = -1;
    GetCtrlAttribute(d, NAME2NAME_CREATE, ATTR_DIMMED, &dimmed);
    return dimmed != 0;
}

// The channel renamed by the text: configured name -> current name.
std::map<std::string, std::string> Renamed(const std::string& text) {
    char err[256] = "";
    int offset = 0;
    if (TranslateInstrChans(text.c_str(), &offset, err) < 0) return {{"error", err}};
    std::map<std::string, std::string> out;
    for (int i = 0; i < InstrCount; ++i)
        for (int c = 0; c < InstrList[i]->chanCount; ++c) {
            const ChannelRecord& ch = InstrList[i]->chans[c];
            if (std::strcmp(ch.cfgName, ch.curName) != 0) out[ch.cfgName] = ch.curName;
        }
    return out;
}

TEST_F(RenameDialogTest, ItOpensOnTheFirstConnectorOfTwoChannelsOrMore) {
    int dialog = 0;
    WithDialog([&](int d) {
        dialog = d;
        int visible = 0;
        GetPanelAttribute(d, ATTR_VISIBLE, &visible);
        EXPECT_EQ(visible, 1);
        char title[256] = "";
        GetPanelAttribute(d, ATTR_TITLE, title);
        EXPECT_STREQ(title, "Замена имен каналов инструментов");
        EXPECT_EQ(UiTestShownText(d, NAME2NAME_CAPTION), "Создание строки замены одного разъема инструмента");
        EXPECT_EQ(UiTestListLabels(d, NAME2NAME_LISTX2), (std::vector<std::string>{"K1", "K2"}));
        EXPECT_EQ(UiTestCtrlValText(d, NAME2NAME_X2), "K1");
        EXPECT_EQ(UiTestCtrlValText(d, NAME2NAME_X2_C1), "1");
        EXPECT_EQ(UiTestListLabels(d, NAME2NAME_LISTX2_C1).size(), 11u);
        EXPECT_EQ(UiTestCtrlValText(d, NAME2NAME_TEXT), "");
        EXPECT_TRUE(RenameCreateDimmed(d));
        // The contact ring follows the connector ring, the fields both.
        EXPECT_EQ(ChooseByKeys(d, NAME2NAME_LISTX2, 1), 0);
        EXPECT_EQ(UiTestCtrlValText(d, NAME2NAME_X2), "K2");
        EXPECT_EQ(UiTestListLabels(d, NAME2NAME_LISTX2_C1).size(), 8u);
        EXPECT_EQ(ChooseByKeys(d, NAME2NAME_LISTX2_C1, 4), 0);
        EXPECT_EQ(UiTestCtrlValText(d, NAME2NAME_X2_C1), "5");
        EXPECT_EQ(UiTestType(d, NAME2NAME_X1, "XS"), 0);
        EXPECT_EQ(U(UiTestCtrlValText(d, NAME2NAME_TEXT)), "XS = K2:5;");
        EXPECT_FALSE(RenameCreateDimmed(d));
        MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
        EXPECT_EQ(UiTestSavePanelImage(d, Cp1251Path(QRX_PNG_DIR, "/name2name.png").c_str()), 0);
        EXPECT_EQ(UiTestClick(d, NAME2NAME_CLOSE), 0);
    });
    EXPECT_EQ(EditorText(), "") << "closing inserts nothing";
    // A late event on the closed dialog has no step to write for.
    ASSERT_GT(dialog, 0);
    EXPECT_EQ(name2nameChange(dialog, NAME2NAME_X1, EVENT_VAL_CHANGED, nullptr, 0, 0), 0);
    EXPECT_EQ(name2nameCreate(dialog, NAME2NAME_CREATE, EVENT_COMMIT, nullptr, 0, 0), 0);
    EXPECT_EQ(EditorText(), "");
}

TEST_F(RenameDialogTest, TheFieldsGiveOneStatementThatRenamesItsChannels) {
    struct Case {
        RenameFields f;
        const char* statement;  // nullptr: none, the insert button dimmed
        std::map<std::string, std::string> renamed;
        int countAfter;
    } cases[] = {
        {{"X1", "1", 3, "K1", "1"}, "X1:1-3 = K1:1-3;", {{"K1:1", "X1:1"}, {"K1:2", "X1:2"}, {"K1:3", "X1:3"}}, 3},
        {{"X1", "A", 3, "K2", "6"}, "X1:A-C = K2:6-8;", {{"K2:6", "X1:A"}, {"K2:7", "X1:B"}, {"K2:8", "X1:C"}}, 3},
        {{"GND", "", 1, "K1", "12"}, "GND = K1:12;", {{"K1:12", "GND"}}, 1},
        {{"X1", "7", 1, "K3", "1"}, "X1:7 = K3:1;", {{"K3:1", "X1:7"}}, 1},
        {{"ЗЕМЛЯ", "", 1, "K4", ""}, "ЗЕМЛЯ = K4;", {{"K4", "ЗЕМЛЯ"}}, 1},
        // more contacts than the connector has: the count is held to it
        {{"X2", "1", 20, "K2", "1"}, "X2:1-8 = K2:1-8;", {}, 8},
        {{"", "1", 2, "K1", "1"}, nullptr, {}, 2},
        {{"X1", "1", 2, "K9", "1"}, nullptr, {}, 2},      // no such connector
        {{"X1", "1", 2, "K1", "11"}, nullptr, {}, 2},     // no such channel
        {{"X1", "", 1, "K1", ""}, nullptr, {}, 1},        // no channel is named K1 alone
        {{"X1", "", 2, "K1", "1"}, nullptr, {}, 2},       // a run needs its first contact
        {{"X1", "Y", 3, "K1", "1"}, nullptr, {}, 3},      // Y, Z and no third letter
    };
    WithDialog([&](int d) {
        for (const Case& c : cases) {
            SCOPED_TRACE(U(std::string(c.f.x1) + ":" + c.f.c1 + " x" + std::to_string(c.f.count) + " = " + c.f.x2 +
                           ":" + c.f.c2));
            const std::string preview = FillRename(d, c.f);
            int count = 0;
            GetCtrlVal(d, NAME2NAME_COUNT, &count);
            EXPECT_EQ(count, c.countAfter);
            if (!c.statement) {
                EXPECT_EQ(U(preview), "");
                EXPECT_TRUE(RenameCreateDimmed(d));
                continue;
            }
            EXPECT_EQ(U(preview), U(c.statement));
            EXPECT_FALSE(RenameCreateDimmed(d));
            if (!c.renamed.empty()) EXPECT_EQ(Renamed(preview), c.renamed);
        }
        FillRename(d, cases[0].f);
        EXPECT_EQ(UiTestClick(d, NAME2NAME_CREATE), 0);
    });
    EXPECT_EQ(U(EditorText()), "X1:1-3 = K1:1-3;\n");
}

// What the dialog inserts, the editor translates: "OK", the channels
// renamed, and the connection text finds them by their new names.
TEST_F(RenameDialogTest, TheInsertedStatementTranslatesInTheEditor) {
    ClearTextCtrl(editor_, TICHP_TEXTBOX, "; fixture 2\nGND = K4;");
    WithDialog([&](int d) {
        FillRename(d, {"X1", "1", 3, "K2", "1"});
        EXPECT_EQ(UiTestKey(d, NAME2NAME_COUNT, VAL_ENTER_VKEY), 0);  // Enter inserts, as the button does
    });
    EXPECT_EQ(U(EditorText()), "; fixture 2\nGND = K4;\nX1:1-3 = K2:1-3;\n");
    ShowStatus(nullptr);
    EXPECT_EQ(UiTestClick(editor_, TICHP_TRANSLATE), 0);
    EXPECT_STREQ(StatusText, "OK");
    EXPECT_EQ(Renamed(EditorText()), (std::map<std::string, std::string>{
                                         {"K4", "GND"}, {"K2:1", "X1:1"}, {"K2:2", "X1:2"}, {"K2:3", "X1:3"}}));
    BuildContactTable(0);
    char err[256] = "";
    int offset = 0;
    ASSERT_EQ(TranslateInstrConn("P1 = X1:2;", 1, &offset, err), 1) << err;
    const int p = FindContactIndexSorted("P1");
    ASSERT_GE(p, 0);
    EXPECT_STREQ(ContactTable[p].instr[0]->chans[ContactTable[p].chan[0]].cfgName, "K2:2");
    // The insertion is one change of the editor's history.
    ASSERT_EQ(UiTestKey(editor_, TICHP_TEXTBOX, VAL_MENUKEY_MODIFIER | 'Z'), 0);
    EXPECT_EQ(U(EditorText()), "; fixture 2\nGND = K4;");
    ASSERT_EQ(UiTestKey(editor_, TICHP_TEXTBOX, VAL_MENUKEY_MODIFIER | 'Y'), 0);
    EXPECT_EQ(U(EditorText()), "; fixture 2\nGND = K4;\nX1:1-3 = K2:1-3;\n");
}

}  // namespace
