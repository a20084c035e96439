// The information panel, the channel list, the chain and range builders, the
// one-point chains, the test-program file finder and the bar-code popup.
#include "QRX.h"
#undef TEST
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"
#include "steps_uut/StepsUut.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

// Checks the functions that build chain and range lines on plain strings, then the dialogs around
// them, through simulated clicks and direct callback calls. A PointPickRequest ties a builder to
// an editor: it names the text box or table that receives the lines, the chain number to count on
// from, and the functions that fill the connector and contact rings. The channel tests put their
// own instrument records into the global tables and queue their clicks beforehand, because the
// selection calls return only when the dialog ends. The last test loads a list of panels and
// compares control rectangles with panel sizes.
std::string U(const std::string& s) { return cp1251::ToUtf8(s); }

// Runs the action on the next pass of the event pump: the way a test acts
// while a dialog's own loop waits for the person.
void Later(std::function<void()> action) {
    // The deferred call takes a plain function and one pointer, and runs after Later has returned,
    // so the action is moved to the heap. Actions that capture by reference rely on the test's
    // locals still being alive, which holds while the test waits inside the dialog's call.
    auto* held = new std::function<void()>(std::move(action));
    PostDeferredCall(
        [](void* data) {
            auto* f = static_cast<std::function<void()>*>(data);
            (*f)();
            // The callback owns the action and frees it after its single run; an action whose turn
            // does not come is not freed.
            delete f;
        },
        held);
}

// Creates the picture folder if it is missing and gives the file's path in the program's
// Windows-1251, while the folder itself is created through its UTF-8 path.
std::string PngPath(const char* name) {
    fs::create_directories(Utf8Path(QRX_PNG_DIR));
    return Cp1251Path(QRX_PNG_DIR) + "/" + name;
}

// ===== Chain and range lines ===============================================

TEST(ChainLine, PointsOfOneConnectorShareTheirPoint) {
    // Whether X1 and x1 are one connector depends on this global, so it is set here instead of
    // being taken from an earlier test.
    UutNamesCaseSensitive = 0;
    // One press of the builder's add button: the line before, the point added, the line after. A
    // contact joins the last point with "/" if the connector is the same, as X1:1 and contact 2
    // give X1:1/2. Otherwise a full point follows after a comma, and an empty chain takes its
    // first point without one.
    struct Case {
        const char* before;
        const char* connector;
        const char* contact;
        const char* after;
    } cases[] = {
        {"№5 = ;", "X1", "1", "№5 = X1:1;"},
        {"№5 = X1:1;", "X1", "2", "№5 = X1:1/2;"},
        {"№5 = X1:1/2;", "X2", "7", "№5 = X1:1/2, X2:7;"},
        {";", "X1", "1", "X1:1;"},                        // a chain without a number
        {"№5 = X1:1;", "x1", "3", "№5 = X1:1/3;"},      // connector names without case
        {"№5 = X1:1;  tail", "X2", "2", "№5 = X1:1, X2:2;"},  // what follows the ";" is dropped
        {"№5 = X1:1;", "X1", "", "№5 = X1:1, X1;"},     // a connector alone is a point of its own
        {"№5 = SHIELD;", "X1", "4", "№5 = SHIELD, X1:4;"},
        {"№5 = SHIELD;", "SHIELD", "4", "№5 = SHIELD, SHIELD:4;"},  // a point without ":" ends there
        {"SHIELD;", "SHIELD", "4", "SHIELD/4;"},                  // from the start it is the connector
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChainLineAddPoint(c.before, c.connector, c.contact), c.after) << U(c.before) << " + " << c.connector;
    // With case counted, x1 is another connector than X1, so contact 3 comes as a full point and
    // not as "/3".
    UutNamesCaseSensitive = 1;
    EXPECT_EQ(ChainLineAddPoint("№5 = X1:1;", "x1", "3"), "№5 = X1:1, x1:3;");
    UutNamesCaseSensitive = 0;
    EXPECT_EQ(ChainLineAddPoint("№5 = X1:1;", "", "3"), "№5 = X1:1;");  // no connector adds nothing
}

// Each side gives a connector, a first contact and a step; then come the number of pairs and the
// last chain number in use, so 9 starts at №10. The step changes the number in a contact and keeps
// its letters: A5 with +2 runs A5, A7, A9. A falling step passes zero: 1 with -1 runs 1, 0, -1.
TEST(RangeLine, PairsNumberedAndAligned) {
    EXPECT_EQ(RangeLines("X1", "1", "+1", "X2", "A5", "+2", 3, 9),
              (std::vector<std::string>{"№10 = X1:1, X2:A5;", "№11 = X1:2, X2:A7;", "№12 = X1:3, X2:A9;"}));
    // Numbers and first points of different widths are padded into columns.
    EXPECT_EQ(RangeLines("X1", "9", "1", "X2", "1", "-1", 3, 7),
              (std::vector<std::string>{"№8 =  X1:9,  X2:1;", "№9 =  X1:10, X2:0;", "№10 = X1:11, X2:-1;"}));
    // A step of 0 or of letters is a step of 1; a negative chain number writes no numbers.
    EXPECT_EQ(RangeLines("X1", "1", "0", "X2", "1", "abc", 2, -1),
              (std::vector<std::string>{"X1:1, X2:1;", "X1:2, X2:2;"}));
    // A contact with no digit in its first two characters, or an empty point, gives nothing.
    EXPECT_TRUE(RangeLines("X1", "AB1", "+1", "X2", "1", "+1", 3, 0).empty());
    EXPECT_TRUE(RangeLines("", "1", "+1", "X2", "1", "+1", 3, 0).empty());
    EXPECT_TRUE(RangeLines("X1", "1", "+1", "X2", "", "+1", 3, 0).empty());
}

// ===== The dialogs through their panels ======================================

// Connectors X1 (contacts 1..3) and X2 (contacts A5, A6), as an editor's
// fillers give them: X2 marked as described already.
int FillConnectors(int panel, int control, int) {
    // Cleared first because the ring may still hold an earlier filling. The item values 1 and 2
    // are what FillContacts gets as its connector. The remark in X2's label must not reach the
    // chain: the builder writes plain X2.
    ClearListCtrl(panel, control);
    InsertListItem(panel, control, -1, "X1", 1);
    InsertListItem(panel, control, -1, "X2 (в описании)", 2);
    return 2;
}
// Value 1 gives the contacts of X1, and any other value those of X2. Like FillConnectors, it
// returns the number of items put in.
int FillContacts(int panel, int control, int connector) {
    ClearListCtrl(panel, control);
    const char* const one[] = {"1", "2", "3"};
    const char* const two[] = {"A5", "A6"};
    if (connector == 1)
        for (int i = 0; i < 3; ++i) InsertListItem(panel, control, -1, one[i], i);
    else
        for (int i = 0; i < 2; ++i) InsertListItem(panel, control, -1, two[i], i);
    return connector == 1 ? 3 : 2;
}

// An editor panel with a text box and a two-column table, either of which can receive the lines,
// and a request that points at them. The tests change the request's fields before showing a
// dialog. Dialogs get its address, so it has to live as long as they use it.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        UutNamesCaseSensitive = 0;
        editor_ = NewPanel(0, "editor", 10, 10, 300, 400);
        ASSERT_GT(editor_, 0);
        box_ = NewCtrl(editor_, CTRL_TEXT_BOX, "", 10, 10);
        table_ = NewCtrl(editor_, CTRL_TABLE, "", 100, 10);
        InsertTableColumns(editor_, table_, -1, 2, VAL_CELL_STRING);
        // The 4 is the last chain number in use, so the chain builder opens with №5.
        request_ = PointPickRequest{nullptr, editor_, box_, table_, 1, 2, 4, FillConnectors, FillContacts};
    }
    void TearDown() override {
        // Popups are taken off one at a time, as long as that succeeds and one of the builder
        // dialogs is still active. A test that stopped early may have left one, and it has to go
        // before the editor.
        while (RemovePopup(0) == 0 && PopupDepth() > 0) {}
        DiscardPanel(editor_);
    }
    // Not a real count: 1 if the active panel is one of the three dialogs tested here, 0
    // otherwise.
    static int PopupDepth() {
        int p = GetActivePanel();
        return p == CreateChainPanel || p == CreateRangePanel || p == UnusedContactsPanel ? 1 : 0;
    }
    // Splits the editor's text at each newline. A newline at the end adds no empty line, so
    // "a;\nb;\n" gives two lines, but a blank line in the middle is kept; an empty box gives none.
    std::vector<std::string> BoxLines() {
        std::vector<std::string> lines;
        std::string text = UiTestCtrlValText(editor_, box_);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    int editor_ = 0, box_ = 0, table_ = 0;
    PointPickRequest request_{};
    UiPopupScript popups_;
};

TEST_F(DialogTest, ChainBuilderAddsPointsAndHandsOverTheLine) {
    ASSERT_EQ(ShowCreateChainPanel(&request_), 0);
    const int p = CreateChainPanel;
    ASSERT_GT(p, 0);
    EXPECT_EQ(UiTestCtrlValText(p, CHONE_TEXT), "№5 = ;");
    EXPECT_EQ(UiTestCtrlValText(p, CHONE_X1), "X1");
    EXPECT_EQ(UiTestCtrlValText(p, CHONE_X1_C1), "1");
    // The first contact is already chosen when the dialog opens, so this adds X1:1. The next two
    // presses add contact 2 as "/2" and then X2:A5, the first contact of the newly chosen
    // connector.
    ASSERT_EQ(UiTestClick(p, CHONE_ADD), 0);
    ASSERT_EQ(UiTestChooseRingItem(p, CHONE_LISTX1_C1, 1), 0);
    EXPECT_EQ(UiTestCtrlValText(p, CHONE_X1_C1), "2");
    ASSERT_EQ(UiTestClick(p, CHONE_ADD), 0);
    ASSERT_EQ(UiTestChooseRingItem(p, CHONE_LISTX1, 1), 0);  // X2 fills its contacts
    EXPECT_EQ(UiTestListLabels(p, CHONE_LISTX1_C1), (std::vector<std::string>{"A5", "A6"}));
    ASSERT_EQ(UiTestClick(p, CHONE_ADD), 0);
    EXPECT_EQ(UiTestCtrlValText(p, CHONE_TEXT), "№5 = X1:1/2, X2:A5;");
    EXPECT_EQ(UiTestSavePanelImage(p, PngPath("chone.png").c_str()), 0);
    ASSERT_EQ(UiTestClick(p, CHONE_CREATE), 0);
    EXPECT_EQ(BoxLines(), (std::vector<std::string>{"№5 = X1:1/2, X2:A5;"}));
    // The request is dropped with the dialog: a late callback changes nothing.
    EXPECT_EQ(choneCreate(p, CHONE_CREATE, EVENT_COMMIT, nullptr, 0, 0), 0);
    EXPECT_EQ(BoxLines().size(), 1u);

    // A negative number turns numbering off, so the line starts as a bare ";". Closing the dialog
    // then leaves the editor's text as it was.
    request_.chainNumber = -1;
    ShowCreateChainPanel(&request_);
    EXPECT_EQ(UiTestCtrlValText(p, CHONE_TEXT), ";");
    ASSERT_EQ(UiTestClick(p, CHONE_CLOSE), 0);
    EXPECT_EQ(BoxLines().size(), 1u);
}

TEST_F(DialogTest, RangeBuilderFillsTextOrTableRows) {
    request_.chainNumber = 9;
    // The handle serves the later showings in this test too, so it relies on the panel being kept
    // between them.
    const int p = ShowCreateRangePanel(&request_);
    ASSERT_GT(p, 0);
    // A range between two connectors: the second ring offers the second one.
    EXPECT_EQ(UiTestCtrlValText(p, CHDIAP_X1), "X1");
    EXPECT_EQ(UiTestCtrlValText(p, CHDIAP_X1_C1), "1");
    EXPECT_EQ(UiTestCtrlValText(p, CHDIAP_X2), "X2");
    EXPECT_EQ(UiTestCtrlValText(p, CHDIAP_X2_C1), "A5");
    // Setting a control from code calls no callback, so after each such change the test calls the
    // dialog's callback by hand. Without that the fields and the preview would stay as they were.
    SetCtrlIndex(p, CHDIAP_LISTSTEP2, 3);  // +2
    chdiapListChange(p, CHDIAP_LISTSTEP2, EVENT_VAL_CHANGED, nullptr, 0, 0);
    EXPECT_EQ(UiTestCtrlValText(p, CHDIAP_STEP2), "+2");
    SetCtrlVal(p, CHDIAP_N, 3);
    chdiapChange(p, CHDIAP_N, EVENT_VAL_CHANGED, nullptr, 0, 0);
    EXPECT_EQ(UiTestCtrlValText(p, CHDIAP_TEXT), "№10 = X1:1, X2:A5;\n№11 = X1:2, X2:A7;\n№12 = X1:3, X2:A9;");
    // Starts at the value not expected, so a query that sets nothing would fail the check.
    int dimmed = 1;
    GetCtrlAttribute(p, CHDIAP_CREATE, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 0);
    // A first contact without a number clears the lines and dims CREATE.
    SetCtrlVal(p, CHDIAP_X1_C1, "AB1");
    chdiapChange(p, CHDIAP_X1_C1, EVENT_VAL_CHANGED, nullptr, 0, 0);
    EXPECT_EQ(UiTestCtrlValText(p, CHDIAP_TEXT), "");
    GetCtrlAttribute(p, CHDIAP_CREATE, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
    // A valid contact brings the preview lines back, which CREATE hands over below.
    SetCtrlVal(p, CHDIAP_X1_C1, "1");
    chdiapChange(p, CHDIAP_X1_C1, EVENT_VAL_CHANGED, nullptr, 0, 0);
    EXPECT_EQ(UiTestSavePanelImage(p, PngPath("chdiap.png").c_str()), 0);
    ASSERT_EQ(UiTestClick(p, CHDIAP_CREATE), 0);
    EXPECT_EQ(BoxLines(), (std::vector<std::string>{"№10 = X1:1, X2:A5;", "№11 = X1:2, X2:A7;", "№12 = X1:3, X2:A9;"}));

    // Table mode: the pairs go in before the active row; the empty last row gives way.
    request_.textCtrl = 0;
    // Zero still counts as numbered: the lines start at №1 and hold the "=" that table mode needs
    // to find the pair. Numbering goes away only with a negative value, as at the end of this
    // test.
    request_.chainNumber = 0;
    // The first row is filled and active, the second stays empty. Two pairs go in before the first
    // and the empty last row gives way, so 2 + 2 - 1 = 3 rows are left, with K1:1 moved down to
    // the third.
    InsertTableRows(editor_, table_, -1, 2, VAL_CELL_STRING);
    SetTableCellVal(editor_, table_, MakePoint(1, 1), "K1:1");
    SetTableCellVal(editor_, table_, MakePoint(2, 1), "K2:1");
    SetActiveTableCell(editor_, table_, MakePoint(1, 1));
    ShowCreateRangePanel(&request_);
    SetCtrlVal(p, CHDIAP_N, 2);
    chdiapChange(p, CHDIAP_N, EVENT_VAL_CHANGED, nullptr, 0, 0);
    ASSERT_EQ(UiTestClick(p, CHDIAP_CREATE), 0);
    int rows = 0;
    GetNumTableRows(editor_, table_, &rows);
    ASSERT_EQ(rows, 3);
    // MakePoint takes the column first and then the row, and both count from 1.
    auto cell = [&](int c, int r) {
        char v[64] = "";
        GetTableCellVal(editor_, table_, MakePoint(c, r), v);
        return std::string(v);
    };
    // The connectors of the range built last come back; the steps stay.
    EXPECT_EQ(cell(1, 1), "X1:1");
    EXPECT_EQ(cell(2, 1), "X2:A5");
    EXPECT_EQ(cell(1, 2), "X1:2");
    EXPECT_EQ(cell(2, 2), "X2:A7");
    EXPECT_EQ(cell(1, 3), "K1:1");
    // Without chain numbers the lines hold no "=": no row goes in.
    request_.chainNumber = -1;
    ShowCreateRangePanel(&request_);
    chdiapChange(p, CHDIAP_N, EVENT_VAL_CHANGED, nullptr, 0, 0);
    ASSERT_EQ(UiTestClick(p, CHDIAP_CREATE), 0);
    GetNumTableRows(editor_, table_, &rows);
    EXPECT_EQ(rows, 3);
}

TEST_F(DialogTest, UnusedContactsBecomeOnePointChains) {
    ASSERT_GT(LoadChannelPanels(), 0);
    const int p = UnusedContactsPanel;
    request_.chainNumber = 12;
    // The test installs this panel itself, so it also attaches the request. The button's callback
    // finds it in the panel's callback data, which therefore has to be set before the press.
    SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(&request_));
    // Five lines, of which three become chains: the empty one and the one that begins with a blank
    // are passed over. Counting on from 12, the chains get the numbers 13, 14 and 15.
    ResetTextBox(p, UNUSEDP_TEXT, "X1:4\n\n X1:5\nX1:6\nX2:1\n");
    InstallPopup(p);
    ASSERT_EQ(UiTestClick(p, UNUSEDP_COMMANDBUTTON_3), 0);
    EXPECT_EQ(BoxLines(), (std::vector<std::string>{"№13 = X1:4;", "№14 = X1:6;", "№15 = X2:1;"}));
    // The last number used goes back into the request, so a following chain can count on from it.
    EXPECT_EQ(request_.chainNumber, 15);
    // Dropped: pressing again does nothing.
    EXPECT_EQ(unusedp_Create1Pchains(p, UNUSEDP_COMMANDBUTTON_3, EVENT_COMMIT, nullptr, 0, 0), 0);
    EXPECT_EQ(BoxLines().size(), 3u);
    request_.chainNumber = -1;
    // Attached again because the first press dropped the request. This time the text has no
    // newline at its end, and its single line must still become a chain.
    SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(&request_));
    ResetTextBox(p, UNUSEDP_TEXT, "Y1");
    unusedp_Create1Pchains(p, UNUSEDP_COMMANDBUTTON_3, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(BoxLines().back(), "Y1;");
}

// ===== The channel list =====================================================

class ChannelListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Zeroed first so that the fields not set below are empty. The fixture builds three
        // instrument groups: EMPTY without channels, MAIN with X1:1 and X1:2, and CMD with K1.
        std::memset(chans_, 0, sizeof chans_);
        std::snprintf(main_.typeName, sizeof main_.typeName, "VQ6483VXI");
        std::snprintf(main_.name, sizeof main_.name, "MAIN");
        std::snprintf(cmd_.typeName, sizeof cmd_.typeName, "KUSTA104");
        std::snprintf(cmd_.name, sizeof cmd_.name, "CMD");
        std::snprintf(empty_.typeName, sizeof empty_.typeName, "EMPTY");
        for (int i = 0; i < 2; ++i) {
            std::snprintf(chans_[i].uutName, sizeof chans_[i].uutName, "X1:%d", i + 1);
            std::snprintf(chans_[i].cfgName, sizeof chans_[i].cfgName, "X1:%d", i + 1);
        }
        // K1 gets no cfgName, so the text the list test finds on the clipboard has to come from
        // uutName.
        std::snprintf(chans_[2].uutName, sizeof chans_[2].uutName, "K1");
        main_.chans = chans_;
        main_.chanCount = 2;
        // Both instruments share one array: MAIN has the first two records, CMD the third.
        cmd_.chans = chans_ + 2;
        cmd_.chanCount = 1;
        groups_[0] = &empty_;
        groups_[1] = &main_;
        groups_[2] = &cmd_;
        // The global tables are borrowed. The count and the first three entries are saved here and
        // put back by TearDown, because the new entries point into the fixture, which is gone
        // after the test.
        savedCount_ = InstrTypeGroupCount;
        for (int g = 0; g < 3; ++g) {
            saved_[g] = InstrTypeGroups[g];
            savedSizes_[g] = InstrTypeGroupSizes[g];
            // A group is an array of record pointers. With a size of 1, the address of a single
            // element serves as that array.
            InstrTypeGroups[g] = &groups_[g];
            InstrTypeGroupSizes[g] = 1;
        }
        InstrTypeGroupCount = 3;
        ASSERT_GT(LoadChannelPanels(), 0);
    }
    void TearDown() override {
        for (int g = 0; g < 3; ++g) {
            InstrTypeGroups[g] = saved_[g];
            InstrTypeGroupSizes[g] = savedSizes_[g];
        }
        InstrTypeGroupCount = savedCount_;
    }
    InstrRecord main_{}, cmd_{}, empty_{};
    ChannelRecord chans_[3];
    InstrRecord* groups_[3] = {};
    InstrTypeGroup saved_[3] = {};
    int32_t savedSizes_[3] = {};
    int32_t savedCount_ = 0;
    UiPopupScript popups_;
};

TEST_F(ChannelListTest, SelectionAnswersOnlyAChannelPickedWithOK) {
    const int p = ChannelSelectPanel;
    // Model names in order of preference, ended by a null pointer. The first one matches none of
    // the three groups, so the second decides what is preselected.
    const char* const names[] = {"ВК6483", "VQ6483VXI", nullptr};
    // OK on a channel line.
    Later([&] {
        // The selection offers EMPTY although it has no channels; the plain list in the next test
        // leaves it out.
        EXPECT_EQ(UiTestListLabels(p, SELCP_MODEL), (std::vector<std::string>{"EMPTY", "VQ6483VXI", "KUSTA104"}));
        int index = -1;
        GetCtrlIndex(p, SELCP_MODEL, &index);
        EXPECT_EQ(index, 1);  // the named model is preselected
        EXPECT_EQ(UiTestSelectListItem(p, SELCP_LISTBOX, 2), 0);
        EXPECT_EQ(UiTestSavePanelImage(p, PngPath("selcp.png").c_str()), 0);
        EXPECT_EQ(UiTestClick(p, SELCP_OK), 0);
    });
    // The result is the address of the record in the instrument's own array, not a copy. The call
    // waits for the dialog to end, so its clicks had to be queued before it.
    EXPECT_EQ(SelectChannel(names), &chans_[1]);
    EXPECT_EQ(LastPickedChannel, &chans_[1]);
    char title[64] = "";
    GetPanelAttribute(p, ATTR_TITLE, title);
    EXPECT_STREQ(title, "Выбор канала");
    // Cancel with a channel selected, and OK on the header line: no channel.
    Later([&] {
        UiTestSelectListItem(p, SELCP_LISTBOX, 1);
        UiTestClick(p, SELCP_CANCEL);
    });
    EXPECT_EQ(SelectChannel(names), nullptr);
    // A selection that ends without a channel also clears the earlier pick.
    EXPECT_EQ(LastPickedChannel, nullptr);
    Later([&] {
        UiTestSelectListItem(p, SELCP_LISTBOX, 0);
        UiTestClick(p, SELCP_OK);
    });
    EXPECT_EQ(SelectChannel(names), nullptr);
    // A double click picks in the selection mode too.
    Later([&] { UiTestDoubleClickListItem(p, SELCP_LISTBOX, 1); });
    EXPECT_EQ(SelectChannel(names), &chans_[0]);
}

TEST_F(ChannelListTest, ListCopiesTheContactNameOfADoubleClickedChannel) {
    const int p = ChannelSelectPanel;
    const char* const unknown[] = {"NOSUCH", ""};
    Later([&] {
        // Groups without channels are left out; an unknown model selects the first.
        EXPECT_EQ(UiTestListLabels(p, SELCP_MODEL), (std::vector<std::string>{"VQ6483VXI", "KUSTA104"}));
        int visible = 1;
        GetCtrlAttribute(p, SELCP_CANCEL, ATTR_VISIBLE, &visible);
        EXPECT_EQ(visible, 0);
        UiTestDoubleClickListItem(p, SELCP_LISTBOX, 0);  // the header: nothing
        UiTestChooseRingItem(p, SELCP_MODEL, 1);
        UiTestDoubleClickListItem(p, SELCP_LISTBOX, 1);
    });
    // Gives 1 when a channel was picked and 0 when the list was closed without one, as the second
    // call below shows.
    EXPECT_EQ(ShowChannelList(unknown), 1);
    EXPECT_EQ(LastPickedChannel, &chans_[2]);
    char* clip = nullptr;
    int available = 0;
    ASSERT_EQ(ClipboardGetText(&clip, &available), 0);
    ASSERT_TRUE(clip);
    EXPECT_STREQ(clip, "K1");
    // The clipboard text is handed over as an allocated copy, which the caller has to free.
    std::free(clip);
    int locale = 0;
    ClipboardGetLocale(&locale);
    EXPECT_EQ(locale, 0x19);
    // The Cancel button is hidden in this mode and cannot be clicked, so its callback is called
    // directly to end the list.
    Later([&] { selcp_Cancel(p, SELCP_CANCEL, EVENT_COMMIT, nullptr, 0, 0); });
    EXPECT_EQ(ShowChannelList(nullptr), 0);
    EXPECT_EQ(LastPickedChannel, nullptr);
}

// Every control a person uses lies inside its panel as the panel file places it.
TEST(DialogPanels, EveryControlInsideItsPanel) {
    UiPopupScript popups;
    // A panel's number in QRX.uir and the controls to check in it. A control added to a panel is
    // checked only once it is listed here too.
    struct {
        int panel;
        std::vector<int> controls;
    } panels[] = {
        {INFOP, {INFOP_PROGNAME, INFOP_PROGVER, INFOP_METROLOGY, INFOP_LIST, INFOP_CLOSE}},
        {SELCP, {SELCP_MODEL, SELCP_LISTBOX, SELCP_OK, SELCP_CANCEL}},
        {CHONE, {CHONE_LISTX1, CHONE_X1, CHONE_LISTX1_C1, CHONE_X1_C1, CHONE_ADD, CHONE_TEXTMSG_2, CHONE_TEXT,
                 CHONE_CREATE, CHONE_CLOSE}},
        {CHDIAP, {CHDIAP_TEXTMSG, CHDIAP_LISTX1, CHDIAP_X1, CHDIAP_LISTX1_C1, CHDIAP_X1_C1, CHDIAP_LISTSTEP1,
                  CHDIAP_STEP1, CHDIAP_TEXTMSG_2, CHDIAP_LISTX2, CHDIAP_X2, CHDIAP_LISTX2_C1, CHDIAP_X2_C1,
                  CHDIAP_LISTSTEP2, CHDIAP_STEP2, CHDIAP_N, CHDIAP_TEXTMSG_3, CHDIAP_TEXT, CHDIAP_CREATE,
                  CHDIAP_CLOSE}},
        {UNUSEDP, {UNUSEDP_TEXT, UNUSEDP_COMMANDBUTTON_3, UNUSEDP_COMMANDBUTTON_2}},
        {FFSP, {FFSP_STEPTXT, FFSP_STEP_NAME, FFSP_CASE_SENS, FFSP_WHOLE_WORD, FFSP_COMMANDBUTTON, FFSP_CLOSE}},
        {PSCANBAR, {PSCANBAR_TEXTMSG, PSCANBAR_CODE, PSCANBAR_CANCEL}},
        {ALLFILESP, {ALLFILESP_TABLE, ALLFILESP_MSG, ALLFILESP_OPEN, ALLFILESP_CLOSE}},
    };
    // The panel file refers to its callbacks by name, so they are registered before the first
    // LoadPanel.
    RegisterShellUiCallbacks();
    LoadInfoPanel();
    LoadChannelPanels();  // registers the builders' callbacks too
    UiRegisterCtrlCallback("ffsp_StepName", ffsp_StepName);
    UiRegisterCtrlCallback("ffsp_Find", ffsp_Find);
    UiRegisterCtrlCallback("pscanbar_Cancel", pscanbar_Cancel);
    UiRegisterCtrlCallback("pscanbar_EnterCode", pscanbar_EnterCode);
    UiRegisterCtrlCallback("allfilesp_OpenFile", allfilesp_OpenFile);
    UiRegisterCtrlCallback("allfilesp_Close", allfilesp_Close);
    UiRegisterCtrlCallback("allfilesp_Table", allfilesp_Table);
    UiRegisterPanelCallback("allfilespPanelCallback", allfilespPanelCallback);
    for (const auto& entry : panels) {
        const int p = LoadPanel(0, "QRX.uir", entry.panel);
        ASSERT_GT(p, 0) << entry.panel;
        DisplayPanel(p);
        int height = 0, width = 0;
        GetPanelAttribute(p, ATTR_HEIGHT, &height);
        GetPanelAttribute(p, ATTR_WIDTH, &width);
        for (int c : entry.controls) {
            Rect r{};
            ASSERT_EQ(UiTestCtrlRect(p, c, &r), 0) << entry.panel << "/" << c;
            EXPECT_GE(r.top, 0) << entry.panel << "/" << c;
            EXPECT_GE(r.left, 0) << entry.panel << "/" << c;
            // The lower and right edges may touch the panel's border but not cross it: a control
            // at top 80 with height 20 fits a panel 100 high, and one at top 81 does not.
            EXPECT_LE(r.top + r.height, height) << entry.panel << "/" << c;
            EXPECT_LE(r.left + r.width, width) << entry.panel << "/" << c;
        }
        DiscardPanel(p);
    }
}

}  // namespace
