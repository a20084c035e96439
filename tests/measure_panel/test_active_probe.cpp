// The active probe on the stand-in: the hand-held probe (the netlist's
// PROBE) moved by the test while the search polls; found contacts marked,
// markers placed and blinking on the connector picture, the name popup;
// the dry run's ticks; the picture's temporary file and the refusals.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <Multimeter.h>

#include "measure/Meas6483.h"
#include "measure/MultimeterPanel.h"
#include "measure_test_util.h"
#include "probe_test_util.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_test.h"
#include "test_scratch.h"
#include "test_paths.h"
#include "hardware/vq6483vxi_32.h"

namespace {

// Runs the active probe panel against a simulated meter and checks what the operator would see. A
// test prepares the station and the step's data, queues pairs of condition and action in an
// Operator, starts it, and then calls DisplayActiveProbe; the actions touch and lift the simulated
// probe, click and read controls while that call is running, and the last one closes the panel.
// Comparing Done with Count afterwards shows that no queued step was left waiting. The panel works
// on global state (ActiveProbeData, ContactTable, WithoutHardware, TMPDIR), so Station comes
// before anything that looks up a contact, and TearDown clears what the tests set.
const char kNetlist[] =
    "CONNECTOR X1 0 10\nCONNECTOR X2 10 10\n"
    "WIRE X1:1 X2:1\nWIRE X1:2 X2:2\nWIRE X2:2 X1:3\n"
    "PROBE X2:10\n";
// Twenty contacts in all. X2:10 carries the probe, so 19 remain to be searched, which is where the
// totals "из 19" come from.
const char kChannels[] = "P1C1 = X1:1-10\nP1C2 = X2:1-10\n";

std::string Text(int panel, int control) {
    return UiTestCtrlValText(panel, control);
}

std::string Label(int panel, int control) {
    char label[256] = "";
    GetCtrlAttribute(panel, control, ATTR_LABEL_TEXT, label);
    return label;
}

// A failed read is reported against the path but does not end the caller; StepData asserts
// afterwards that a picture was really taken over.
std::string ReadFile(const std::string& path) {
    std::string bytes;
    EXPECT_EQ(SysReadWholeFile(path.c_str(), &bytes, 0), 0) << path;
    return bytes;
}

// Owns the memory the panel's global data refers to: ActiveProbeData.markers points into markers_,
// so that vector must keep its size and stay alive while a panel is up.
class ActiveProbeTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        ASSERT_EQ(UiRegisterCallbacks_Multimeter(), 0);
        // A private temporary folder: the picture's file must not be left.
        tmp_ = TestScratchMake("probe");
        ASSERT_FALSE(tmp_.empty());
        // Kept as a string because the pointer from getenv may not survive the later setenv. An
        // unset and an empty TMPDIR are both stored as "", and TearDown unsets the variable for
        // either.
        const char* old = getenv("TMPDIR");
        oldTmp_ = old ? old : "";
        netlist_ = WriteTempFile("probe.net", kNetlist);
        // Every popup answered "no"; popup menus report their items.
        popups_.reset();
        // The hook records popups of every kind in shown_, menus included, so a test that counts
        // shown_ must not open a menu as well. It captures this, which is why TearDown removes it
        // first.
        UiSetPopupHook([this](const UiPopupRequest& r, UiPopupAnswer& a) {
            shown_.push_back(r);
            a = UiPopupAnswer{};
            if (r.kind == UI_POPUP_MENU)
                for (int item : r.menuItems) {
                    char name[256] = "";
                    GetMenuBarAttribute(r.menuBar, item, ATTR_ITEM_NAME, name);
                    menuNames_.push_back(name);
                }
        });
    }
    void TearDown() override {
        UiSetPopupHook(nullptr);
        // The handles are global and may belong to a panel that a test did not open, or to none;
        // only positive ones are hidden.
        if (ActiveProbePanel > 0) HidePanel(ActiveProbePanel);
        if (ActiveProbePanel2 > 0) HidePanel(ActiveProbePanel2);
        // The marks live in the global contact table and would otherwise carry over to the next
        // test.
        for (int32_t i = 0; i < ContactCount; ++i) ContactTable[i].probeMark = 0;
        // Must precede the reset of ActiveProbeData: the block holds the pointer to the picture's
        // copy, and overwriting it first would lose that pointer. The reset then also drops the
        // pointer into markers_, which dies with the fixture.
        SetProbePicture(nullptr, 0, "");
        ActiveProbeData = ActiveProbeDataBlock{};
        unsetenv("VQ6483_FAIL");
        if (oldTmp_.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", oldTmp_.c_str(), 1);
        DeleteFile(netlist_.c_str());
        // rmdir removes only an empty folder, so the tests that care about leftovers check
        // TempFiles themselves before this point.
        rmdir(tmp_.c_str());
        MeasStepsTest::TearDown();
    }

    // TMPDIR is switched only after the harness is open, so the private folder sees just the files
    // made from here on; the netlist was written earlier, in SetUp, and does not show up in
    // TempFiles.
    void Station() {
        OpenHarness(netlist_, kChannels, 20);
        WithoutHardware = 0;
        setenv("TMPDIR", tmp_.c_str(), 1);
    }
    // The result is used as an index into ContactTable, so the channel names must already be
    // loaded by Station.
    int Contact(const char* name) {
        const int c = FindChannelBySysName(name);
        EXPECT_GE(c, 0) << name;
        return c;
    }
    // The step's data: the probe on X2:10, markers of X1:2 and X1:3 placed
    // on the picture, X2:2's without a place, the connector picture.
    void StepData(const std::string& picture = "connector.png", const char* ext = "png") {
        // After the leading zero come the size, the top and the left of the pin on the picture.
        // Size 10 at top 20, left 60 gives a square centred there, from 55 to 65 across and 15 to
        // 25 down. Top and left both 0 mean that the pin has no place.
        markers_ = {{0, 10, 20, 30, "X1:2"}, {0, 10, 0, 0, "X2:2"}, {0, 10, 20, 60, "X1:3"}};
        ActiveProbeData.probeContact = Contact("X2:10");
        ActiveProbeData.markers = markers_.data();
        ActiveProbeData.markerCount = static_cast<int32_t>(markers_.size());
        // The mark is the marker's position counted from 1, since 0 stands for a contact without a
        // marker: X1:2 gets 1, X2:2 gets 2, X1:3 gets 3.
        for (int i = 0; i < 3; ++i) ContactTable[Contact(markers_[i].name)].probeMark = i + 1;
        picture_ = ReadFile(Cp1251Path(QRX_TEST_DATA_DIR, "/") + picture);
        // The panel shows its own copy of the step's bytes.
        SetProbePicture(picture_.data(), static_cast<int32_t>(picture_.size()), ext);
        ASSERT_NE(ActiveProbeData.picture, nullptr);
        EXPECT_NE(static_cast<const void*>(ActiveProbeData.picture), static_cast<const void*>(picture_.data()));
    }
    // Passes a statement such as "TOUCH X1:2" or "LIFT" to the simulator's running session; 0
    // means it was accepted.
    int32_t Hand(const char* statement) { return SimFault(Session(), statement); }
    // Read afresh at each use, because the steps are written before DisplayActiveProbe has created
    // the panel.
    int P() const { return ActiveProbePanel; }
    // Without an image, returns the labels of the checked rows; with one, the rows showing that
    // image whether checked or not. The two differ once a second touch is made: checks accumulate,
    // while the found image stays only on the latest touch's rows.
    std::set<std::string> MarkedRows(int panel, int list, int image = -1) {
        std::set<std::string> marked;
        int n = 0;
        GetNumListItems(panel, list, &n);
        for (int r = 0; r < n; ++r) {
            int m = 0, img = -1;
            IsListItemChecked(panel, list, r, &m);
            GetListItemImage(panel, list, r, &img);
            char label[256] = "";
            GetLabelFromIndex(panel, list, r, label);
            if (image >= 0 ? img == image : m != 0) marked.insert(label);
        }
        return marked;
    }
    std::vector<std::string> Rows(int panel, int list) { return UiTestListLabels(panel, list); }
    std::string Status() { return Text(P(), APROBEP_STATUSTXT); }
    std::vector<std::string> TempFiles() {
        std::vector<std::string> names;
        if (DIR* d = opendir(tmp_.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    // Names the contacts now connected. The upper 16 bits of a route word hold the channel counted
    // from 1, so 0x00030000 gives 3 and then ContactTable[2]. If the query fails and leaves n at
    // -1, the loop does not run.
    std::vector<std::string> Routes() {
        std::vector<uint32_t> r(64);
        int32_t n = -1;
        EXPECT_EQ(vq6483_route_q(Session(), &n, r.data()), 0);
        std::vector<std::string> names;
        for (int32_t i = 0; i < n; ++i) names.push_back(ContactTable[(r[i] >> 16) - 1].name);
        return names;
    }

    std::vector<ProbeMarkerRecord> markers_;
    std::string picture_, tmp_, oldTmp_, netlist_;
    std::vector<UiPopupRequest> shown_;
    std::vector<std::string> menuNames_;
};

// Follows two touches with a lift between them. X1:2 is wired to X2:2 and that to X1:3, so the
// first touch finds three; X2:1 is wired to X1:1, so the second finds two and the total becomes
// five.
TEST_F(ActiveProbeTest, TouchesFindTheJoinedContactsMarkThemAndBlinkTheirMarkers) {
    Station();
    StepData();
    Operator op;
    // Lives outside the steps because the blink condition is evaluated repeatedly and collects one
    // colour at a time.
    std::set<int> colours;
    int64_t readings = 0;
    op.Then([&] { return P() > 0 && Status() == "ожидание подключения щупа..."; },
            [&] {
                // The step's 0.2 s is too slow for a probe: the search measures at 0.02 s.
                EXPECT_DOUBLE_EQ(GetModeSettings(1)->aperture, 0.02);
                EXPECT_DOUBLE_EQ(GetModeSettings(1)->range, 100.0);
                // Starts at the opposite of the expected value, so a call that writes nothing
                // fails the check instead of passing it.
                int visible = 1;
                GetCtrlAttribute(P(), APROBEP_APER, ATTR_VISIBLE, &visible);
                EXPECT_EQ(visible, 0);
                // The step already names the probe, so the ring for choosing one stays hidden.
                GetCtrlAttribute(P(), APROBEP_BASE_LIST, ATTR_VISIBLE, &visible);
                EXPECT_EQ(visible, 0);
                EXPECT_EQ(Text(P(), APROBEP_BASE), "X2:10");
                // Every contact but the probe's own is searched.
                const auto rows = Rows(P(), APROBEP_CONTS);
                EXPECT_EQ(rows.size(), 19u);
                EXPECT_EQ(std::count(rows.begin(), rows.end(), "X2:10"), 0);
                EXPECT_EQ(Label(P(), APROBEP_STARTSTOP), "СТОП");
                EXPECT_EQ(UiTestShownText(P(), APROBEP_STARTSTOP), "СТОП");
                EXPECT_EQ(Text(P(), APROBEP_FOUND_MSG), "0 из 19");
                // An ASSERT inside a step leaves only that lambda; the queue itself goes on.
                ASSERT_EQ(Hand("TOUCH X1:2"), 0);
            })
        .Then([&] { return Status() == "НАЙДЕНО 3, ожидание отключения..."; },
              [&] {
                  // The touched pin and the two joined to it.
                  const std::set<std::string> three{"X1:2", "X1:3", "X2:2"};
                  EXPECT_EQ(MarkedRows(P(), APROBEP_CONTS), three);
                  EXPECT_EQ(MarkedRows(P(), APROBEP_CONTS, VAL_FOUND_IMAGE), three);
                  EXPECT_EQ(Text(P(), APROBEP_FOUND_MSG), "3 из 19");
                  // The field names the first two contacts and puts dots for the rest; with
                  // exactly two found, as after the second touch, there are no dots.
                  EXPECT_EQ(Text(P(), APROBEP_FOUND), "X1:2, X1:3 ...");
                  // Every found row in view.
                  int top = -1, lines = 0;
                  GetCtrlAttribute(P(), APROBEP_CONTS, ATTR_FIRST_VISIBLE_LINE, &top);
                  GetCtrlAttribute(P(), APROBEP_CONTS, ATTR_VISIBLE_LINES, &lines);
                  const auto rows = Rows(P(), APROBEP_CONTS);
                  for (const std::string& name : three) {
                      const int r = static_cast<int>(std::find(rows.begin(), rows.end(), name) - rows.begin());
                      // In view means top <= r < top + lines: with top 4 and 6 lines, rows 4 to 9
                      // count and row 10 does not.
                      EXPECT_TRUE(r >= top && r < top + lines) << name << " row " << r << " top " << top;
                  }
                  // Markers where the picture shows the pins; none for the
                  // contact without a place.
                  ASSERT_GT(markers_[0].control, 0);
                  ASSERT_GT(markers_[2].control, 0);
                  EXPECT_EQ(markers_[1].control, 0);
                  int pl = 0, pt = 0, l = 0, t = 0, w = 0;
                  GetCtrlAttribute(P(), APROBEP_PICTURE, ATTR_LEFT, &pl);
                  GetCtrlAttribute(P(), APROBEP_PICTURE, ATTR_TOP, &pt);
                  // The 120 wide picture is centred in the 300 to the left of the list, so its
                  // left edge is at 90.
                  EXPECT_EQ(pl, (300 - 120) / 2);  // centred left of the list
                  GetCtrlAttribute(P(), markers_[2].control, ATTR_LEFT, &l);
                  GetCtrlAttribute(P(), markers_[2].control, ATTR_TOP, &t);
                  GetCtrlAttribute(P(), markers_[2].control, ATTR_WIDTH, &w);
                  // The marker is centred on its pin by half its size: 90 + 60 - 5 = 145.
                  EXPECT_EQ(l, pl + 60 - 5);
                  EXPECT_EQ(t, pt + 20 - 5);
                  EXPECT_EQ(w, 10);
                  Rect drawn{};
                  // The attributes say where the marker was put; this rectangle says where it is
                  // drawn, and the two must agree.
                  ASSERT_EQ(UiTestCtrlRect(P(), markers_[2].control, &drawn), 0);
                  EXPECT_EQ(drawn.left, l);
                  EXPECT_EQ(drawn.top, t);
                  EXPECT_EQ(drawn.width, 10);
                  // The name popup: a click on a marker's square, one beside it.
                  EXPECT_EQ(UiTestClickAt(P(), APROBEP_PICTURE, 30 + 5, 20 - 5, 1), 0);
                  // 45 lies between the squares of X1:2 (up to 35) and X1:3 (from 55), so no menu
                  // may open. The check of menuNames_ after the panel closes, with X1:2 alone,
                  // confirms both clicks.
                  EXPECT_EQ(UiTestClickAt(P(), APROBEP_PICTURE, 45, 20, 0), 0);
              })
        .Then([&] {
                  // Blinking: the markers go through the phases' colours.
                  int c = 0;
                  GetCtrlAttribute(P(), markers_[0].control, ATTR_ON_COLOR, &c);
                  colours.insert(c);
                  // True once three different colours have been seen, however many polls that
                  // takes, so the step does not depend on the blink's timing.
                  return colours.size() == 3;
              },
              [&] { ASSERT_EQ(Hand("LIFT"), 0); })
        .Then([&] { return Status() == "отключено, ожидание подключения..."; },
              [&] {
                  // A zero control means the marker was taken off the picture; the checks in the
                  // list stay after the lift.
                  EXPECT_EQ(markers_[0].control, 0);
                  EXPECT_EQ(markers_[2].control, 0);
                  EXPECT_EQ(MarkedRows(P(), APROBEP_CONTS).size(), 3u);
                  // Starting point for the next condition, which waits for more than 20 further
                  // readings so that polling has had time to disturb the result if it were going
                  // to.
                  readings = Counter(VQ6483SIM_MEASUREMENTS);
              })
        .Then([&] { return Counter(VQ6483SIM_MEASUREMENTS) > readings + 20; },
              [&] {
                  // Lifted, the search keeps polling and changes nothing.
                  EXPECT_EQ(Status(), "отключено, ожидание подключения...");
                  EXPECT_EQ(Text(P(), APROBEP_FOUND_MSG), "3 из 19");
                  ASSERT_EQ(Hand("TOUCH X2:1"), 0);
              })
        .Then([&] { return Status() == "НАЙДЕНО 2, ожидание отключения..."; },
              [&] {
                  // Marks accumulate; only the new touch's rows show found.
                  EXPECT_EQ(Text(P(), APROBEP_FOUND_MSG), "5 из 19");
                  EXPECT_EQ(MarkedRows(P(), APROBEP_CONTS).size(), 5u);
                  EXPECT_EQ(MarkedRows(P(), APROBEP_CONTS, VAL_FOUND_IMAGE), (std::set<std::string>{"X1:1", "X2:1"}));
                  EXPECT_EQ(Text(P(), APROBEP_FOUND), "X1:1, X2:1");
                  EXPECT_EQ(UiTestClick(P(), APROBEP_STARTSTOP), 0);  // "СТОП"
              })
        .Then([&] { return Label(P(), APROBEP_STARTSTOP) == "СТАРТ"; },
              [&] {
                  EXPECT_TRUE(Routes().empty());  // left disconnected
                  EXPECT_EQ(Status(), "");
                  EXPECT_EQ(UiTestClick(P(), APROBEP_EXIT), 0);
              });
    op.Start();
    DisplayActiveProbe(0.2);
    EXPECT_EQ(op.Done(), op.Count());
    EXPECT_EQ(menuNames_, std::vector<std::string>{"X1:2"});
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(ActiveProbeTest, WithoutHardwareTheTicksOfTheSecondPanelAreTheTouches) {
    Station();
    // Must follow Station, which sets this to 0.
    WithoutHardware = 1;
    ActiveProbeData.probeContact = -1;  // the operator chooses the probe
    Operator op;
    int p2 = 0;
    op.Then([&] { return P() > 0 && ActiveProbePanel2 > 0; },
            [&] {
                // Kept for the later steps, which look at this same panel again after the search
                // has stopped.
                p2 = ActiveProbePanel2;
                int visible = 0;
                double aperture = 0.0;
                GetCtrlAttribute(P(), APROBEP_APER, ATTR_VISIBLE, &visible);
                GetCtrlVal(P(), APROBEP_APER, &aperture);
                EXPECT_EQ(visible, 1);
                // DisplayActiveProbe gets -1.0 here, and the aperture control is shown holding
                // 0.002; in the test that passes 0.2 it is hidden.
                EXPECT_DOUBLE_EQ(aperture, 0.002);
                GetCtrlAttribute(P(), APROBEP_BASE_LIST, ATTR_VISIBLE, &visible);
                EXPECT_EQ(visible, 1);
                // The probe chosen from the ring; the idle panel starts on "СТАРТ".
                const auto rows = Rows(P(), APROBEP_BASE_LIST);
                const auto at = std::find(rows.begin(), rows.end(), "X2:10") - rows.begin();
                // The ring is chosen by position, so the position is looked up by name first; the
                // choice must also reach the base field.
                EXPECT_EQ(UiTestChooseRingItem(P(), APROBEP_BASE_LIST, static_cast<int>(at)), 0);
                EXPECT_EQ(Text(P(), APROBEP_BASE), "X2:10");
                EXPECT_EQ(Label(P(), APROBEP_STARTSTOP), "СТАРТ");
                EXPECT_EQ(UiTestClick(P(), APROBEP_STARTSTOP), 0);
            })
        .Then([&] { return Status() == "ожидание подключения щупа..."; },
              [&] {
                  int visible = 0;
                  GetPanelAttribute(p2, ATTR_VISIBLE, &visible);
                  EXPECT_EQ(visible, 1);
                  // Both lists have the same rows in the same order, so a row of one stands for
                  // the same contact in the other.
                  EXPECT_EQ(Rows(p2, APROBEP2_CONTS), Rows(P(), APROBEP_CONTS));
                  const auto rows = Rows(p2, APROBEP2_CONTS);
                  // These two are not wired together in the netlist, so finding exactly both shows
                  // that the ticks decide and not the simulated wiring.
                  for (const char* name : {"X1:4", "X2:5"})
                      EXPECT_EQ(UiTestMarkListItem(p2, APROBEP2_CONTS,
                                                   static_cast<int>(std::find(rows.begin(), rows.end(), name) - rows.begin())),
                                0);
              })
        .Then([&] { return Status() == "НАЙДЕНО 2, ожидание отключения..."; },
              [&] {
                  EXPECT_EQ(MarkedRows(P(), APROBEP_CONTS), (std::set<std::string>{"X1:4", "X2:5"}));
                  MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
                  EXPECT_EQ(UiTestSavePanelImage(p2, Cp1251Path(QRX_PNG_DIR, "/aprobep2.png").c_str()), 0);
                  const auto rows = Rows(p2, APROBEP2_CONTS);
                  // Marking the same rows again clears their ticks, which the search takes as the
                  // lift.
                  for (const char* name : {"X1:4", "X2:5"})
                      UiTestMarkListItem(p2, APROBEP2_CONTS,
                                         static_cast<int>(std::find(rows.begin(), rows.end(), name) - rows.begin()));
              })
        .Then([&] { return Status() == "отключено, ожидание подключения..."; },
              [&] { EXPECT_EQ(UiTestClick(P(), APROBEP_STARTSTOP), 0); })
        .Then([&] { return Label(P(), APROBEP_STARTSTOP) == "СТАРТ"; },
              [&] {
                  int visible = 1;
                  GetPanelAttribute(p2, ATTR_VISIBLE, &visible);
                  // Stopping the search hides the second panel, while the contacts found stay
                  // checked on the first.
                  EXPECT_EQ(visible, 0);
                  EXPECT_EQ(MarkedRows(P(), APROBEP_CONTS).size(), 2u);
                  EXPECT_EQ(UiTestClick(P(), APROBEP_EXIT), 0);
              });
    // Taken after Station, so readings made while the station was opening are not counted against
    // the search.
    const int64_t before = Counter(VQ6483SIM_MEASUREMENTS);
    op.Start();
    DisplayActiveProbe(-1.0);
    EXPECT_EQ(op.Done(), op.Count());
    EXPECT_EQ(Counter(VQ6483SIM_MEASUREMENTS), before);  // no instrument was asked
}

// The step's picture: shown through a private file that is gone at once,
// the panel widened for a wide one, refused for an extension that could
// name another path.
TEST_F(ActiveProbeTest, PictureGoesThroughAPrivateFileAndWidensThePanel) {
    Station();
    // The wide picture does not fit: (300 - 320) / 2 = -10. It is put at 2 instead, the list moves
    // to 2 + 320 + 2 = 324, and the panel grows by the same 24. The case of the extension does not
    // matter, as "PNG" shows; the last three extensions are refused and the layout stays as
    // designed.
    const struct {
        const char* file;
        const char* ext;
        int pictureWidth;  // 0: not shown
        // pictureLeft is compared only when the picture is shown; extra is the growth over the
        // design width.
        int pictureLeft, contsLeft, extra;
    } cases[] = {
        {"connector.png", "png", 120, 90, 300, 0},
        {"connector_wide.png", "PNG", 320, 2, 324, 24},  // margin -10: 24 more
        {"connector.png", "../x", 0, -1, 300, 0},
        {"connector.png", "png;rm", 0, -1, 300, 0},
        {"connector.png", "", 0, -1, 300, 0},
    };
    // Taken from the first case, which must therefore be one that does not widen the panel; 0
    // means not taken yet.
    int designWidth = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " ." + c.ext);
        StepData(c.file, c.ext);
        Operator op;
        op.Then([&] { return P() > 0; },
                [&] {
                    if (!designWidth) GetPanelAttribute(P(), ATTR_WIDTH, &designWidth);
                    int w = 0, l = 0, cl = 0, pw = 0;
                    GetPanelAttribute(P(), ATTR_WIDTH, &w);
                    GetCtrlAttribute(P(), APROBEP_PICTURE, ATTR_LEFT, &l);
                    GetCtrlAttribute(P(), APROBEP_CONTS, ATTR_LEFT, &cl);
                    GetCtrlAttribute(P(), APROBEP_PICTURE, ATTR_WIDTH, &pw);
                    Rect drawn{};
                    if (c.pictureWidth) {
                        EXPECT_EQ(pw, c.pictureWidth);
                        EXPECT_EQ(l, c.pictureLeft);
                        ASSERT_EQ(UiTestCtrlRect(P(), APROBEP_CONTS, &drawn), 0);
                        EXPECT_EQ(drawn.left, c.contsLeft);
                    } else {
                        // Filled beforehand, so an empty name must have come from the control
                        // itself.
                        char file[512] = "x";
                        GetCtrlAttribute(P(), APROBEP_PICTURE, ATTR_IMAGE_FILE, file);
                        EXPECT_STREQ(file, "");
                    }
                    EXPECT_EQ(cl, c.contsLeft);
                    // The case after the wide one expects no extra width, so this also checks that
                    // the widening does not carry over to the next opening.
                    EXPECT_EQ(w, designWidth + c.extra);
                    // Checked while the panel is still up: the file has to be gone by then, not
                    // merely when the panel closes.
                    EXPECT_TRUE(TempFiles().empty());
                    UiTestClick(P(), APROBEP_EXIT);
                });
        op.Start();
        DisplayActiveProbe(-1.0);
        EXPECT_EQ(op.Done(), op.Count());
    }
    const std::string png = Cp1251Path(QRX_PNG_DIR) + "/aprobep.png";
    // A panel as the operator sees it, for a person to look at.
    StepData();
    Operator shot;
    double found = 0.0;
    shot.Then([&] { return P() > 0 && Status() == "ожидание подключения щупа..."; },
              [&] { ASSERT_EQ(Hand("TOUCH X1:2"), 0); })
        .Then([&] { return Status() == "НАЙДЕНО 3, ожидание отключения..."; }, [&] { found = Timer(); })
        .Then([&] {
                  // A moment later, with the markers drawn in their red phase.
                  int c = 0;
                  GetCtrlAttribute(P(), markers_[0].control, ATTR_ON_COLOR, &c);
                  // Waits for both the delay and the colour, so the saved image shows the same
                  // blink phase each time.
                  return Timer() > found + 0.3 && c == VAL_RED;
              },
              [&] {
                  MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
                  EXPECT_EQ(UiTestSavePanelImage(P(), png.c_str()), 0);
                  UiTestClick(P(), APROBEP_EXIT);
              });
    shot.Start();
    DisplayActiveProbe(0.02);
    EXPECT_EQ(shot.Done(), shot.Count());
}

// Esc during a search ends it and closes the panel, as "закрыть" does.
TEST_F(ActiveProbeTest, EscEndsTheSearchAndClosesThePanel) {
    Station();
    StepData();
    Operator op;
    op.Then([&] { return P() > 0 && Status() == "ожидание подключения щупа..."; },
            [&] { EXPECT_EQ(UiTestKey(P(), APROBEP_STARTSTOP, VAL_ESC_VKEY), 0); });
    op.Start();
    DisplayActiveProbe(0.2);
    EXPECT_EQ(op.Done(), op.Count());
    int visible = 1;
    // Hidden is not discarded: the handle is still used here after DisplayActiveProbe has
    // returned.
    GetPanelAttribute(P(), ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    EXPECT_TRUE(Routes().empty());
}

TEST_F(ActiveProbeTest, AProbeThatIsNoContactStartsNothing) {
    Station();
    ActiveProbeData.probeContact = -1;
    Operator op;
    op.Then([&] { return P() > 0; },
            [&] {
                // Nothing chosen, then a name the station does not know.
                EXPECT_EQ(UiTestClick(P(), APROBEP_STARTSTOP), 0);
                // The message checked below names X7:1 without the leading spaces, so the typed
                // name is trimmed before it is looked up.
                SetCtrlVal(P(), APROBEP_BASE, "  X7:1");
                EXPECT_EQ(UiTestClick(P(), APROBEP_STARTSTOP), 0);
                EXPECT_EQ(Label(P(), APROBEP_STARTSTOP), "СТАРТ");
                UiTestClick(P(), APROBEP_EXIT);
            });
    const int64_t before = Counter(VQ6483SIM_MEASUREMENTS);
    op.Start();
    DisplayActiveProbe(-1.0);
    EXPECT_EQ(op.Done(), op.Count());
    // One popup for the empty field and one for the unknown name, in that order.
    ASSERT_EQ(shown_.size(), 2u);
    EXPECT_EQ(shown_[1].text, "Щуп X7:1 не найден!");
    EXPECT_EQ(Counter(VQ6483SIM_MEASUREMENTS), before);
}

// A reading that fails ends the search with the meter's own text.
TEST_F(ActiveProbeTest, AMeterErrorEndsTheSearchWithItsText) {
    // Asks for the fourth vq6483_measure call to fail with this status. The setting is picked up
    // while Station opens the session, so it can be removed right after, before the search begins.
    setenv("VQ6483_FAIL", "vq6483_measure:4:0xBFFC0801", 1);
    Station();
    unsetenv("VQ6483_FAIL");
    StepData();
    Operator op;
    // The label alone could also match a panel that has not started searching; a recorded popup
    // shows that the error has been reported.
    op.Then([&] { return P() > 0 && Label(P(), APROBEP_STARTSTOP) == "СТАРТ" && !shown_.empty(); },
            [&] {
                char meter[256] = "";
                // The expected text is asked from the driver for the same status, so the test does
                // not depend on its wording. The popup need only contain it.
                ASSERT_EQ(vq6483_error_message(Session(), static_cast<int32_t>(0xBFFC0801), meter), 0);
                EXPECT_NE(shown_[0].text.find(meter), std::string::npos) << U(shown_[0].text);
                EXPECT_EQ(Text(P(), APROBEP_FOUND), "");
                EXPECT_EQ(Status(), "");
                // After the error the result fields are empty and no contact is left connected,
                // just as after a normal stop.
                EXPECT_TRUE(Routes().empty());
                UiTestClick(P(), APROBEP_EXIT);
            });
    op.Start();
    DisplayActiveProbe(0.02);
    EXPECT_EQ(op.Done(), op.Count());
}

}  // namespace
