/*
 * Fixture code that puts the multimeter's global state back between tests and gives them short
 * ways to read and drive its panel. Setup remembers the hardware type and revision; teardown
 * closes the panels, clears their globals and restores both values. The read helpers query the
 * live controls through the panel handles, so the panel must be open before they are called.
 * Contact names are resolved through ContactTable, which must be filled before anything is
 * connected by name.
 */
#include "panel_test_util.h"

#include <cstring>

#include "hardware/common.h"
#include "hardware/vq6483vxi_32.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_test.h"
#include "test_paths.h"

// The comparison is case-sensitive, and of two contacts with the same name the first one wins.
int ContactByName(const char* name) {
    for (int i = 0; i < ContactCount; ++i)
        if (std::strcmp(ContactTable[i].name, name) == 0) return i;
    return -1;
}

void PanelTest::SetUp() {
    MeasStepsTest::SetUp();
    savedHwType_ = HwType;
    savedHwRevision_ = HwRevision;
}

void PanelTest::TearDown() {
    MultimeterKeepConnections = 0;
    HideMultimeter();
    // Each pass takes one popup off; the first nonzero result, as when none is left, ends the
    // loop.
    while (RemovePopup(0) == 0) {
    }
    HwType = savedHwType_;
    HwRevision = savedHwRevision_;
    // The multimeter as a fresh process opens it: its panels keep what was
    // chosen in them for as long as the program runs.
    if (MultimeterJackPanel > 0) DiscardPanel(MultimeterJackPanel);
    if (MultimeterPanel > 0) DiscardPanel(MultimeterPanel);  // and its tools' panels with it
    // The handles must go to zero along with the panels: a stale positive one would pass the
    // checks above in the next teardown and be discarded again.
    MultimeterPanel = MultimeterBreakPanel = MultimeterTwistPanel = MultimeterJackPanel = 0;
    MultimeterChainForm = MultimeterProbeForm = MultimeterSelectAllAllowed = 0;
    MultimeterRingProbeForm = -1;
    MultimeterRunning = MultimeterBusy = 0;
    MultimeterLastMode = 0;
    MultimeterR4XState = 0;
    MeasStepsTest::TearDown();
}

void PanelTest::OpenStationWith(const std::string& netlist, const std::string& channels, int points) {
    netlistPath_ = WriteTempFile("panel.net", netlist);
    OpenHarness(netlistPath_, channels, points);
}

std::vector<int> PanelTest::MarkedRows(int control, int panel) const {
    if (!panel) panel = MultimeterPanel;
    int n = 0;
    GetNumListItems(panel, control, &n);
    std::vector<int> rows;
    for (int r = 0; r < n; ++r) {
        int m = 0;
        IsListItemChecked(panel, control, r, &m);
        if (m) rows.push_back(r);
    }
    return rows;
}

std::vector<std::string> PanelTest::RowTexts(int control, int panel) const {
    if (!panel) panel = MultimeterPanel;
    return UiTestListLabels(panel, control);
}

std::vector<double> PanelTest::RingValues(int control, int panel) const {
    if (!panel) panel = MultimeterPanel;
    int n = 0;
    GetNumListItems(panel, control, &n);
    std::vector<double> values;
    for (int r = 0; r < n; ++r) {
        double v = 0;
        int iv = 0;
        // A ring holds either doubles or integers. A negative result from the double read leads to
        // a second read as int, so an integer entry 8 comes back as 8.0.
        if (GetValueFromIndex(panel, control, r, &v) < 0) {
            GetValueFromIndex(panel, control, r, &iv);
            v = iv;
        }
        values.push_back(v);
    }
    return values;
}

int PanelTest::IntOf(int control, int panel) const {
    // The result of the read is not checked, so a control that cannot be read also gives 0.
    int v = 0;
    GetCtrlVal(panel ? panel : MultimeterPanel, control, &v);
    return v;
}

double PanelTest::DblOf(int control, int panel) const {
    double v = 0;
    GetCtrlVal(panel ? panel : MultimeterPanel, control, &v);
    return v;
}

bool PanelTest::Visible(int control) const {
    int v = 0;
    GetCtrlAttribute(MultimeterPanel, control, ATTR_VISIBLE, &v);
    return v != 0;
}

bool PanelTest::Dimmed(int control) const {
    int v = 0;
    GetCtrlAttribute(MultimeterPanel, control, ATTR_DIMMED, &v);
    return v != 0;
}

void PanelTest::ChooseMode(int value) {
    int index = -1;
    // The ring is chosen by position, so the mode value is first turned into its index. A failed
    // ASSERT leaves only this helper; the calling test runs on.
    ASSERT_EQ(GetIndexFromValue(MultimeterPanel, MEASP_MEASMODE, &index, value), 0) << value;
    ASSERT_EQ(UiTestChooseRingItem(MultimeterPanel, MEASP_MEASMODE, index), 0);
    ASSERT_EQ(IntOf(MEASP_MEASMODE), value);
}

void PanelTest::SavePicture(int panel, const std::string& name) {
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    const std::string png = Cp1251Path(QRX_PNG_DIR) + "/" + name + ".png";
    EXPECT_EQ(UiTestSavePanelImage(panel, png.c_str()), 0) << png;
}

void PanelTest::ConnectOnUnit(const std::vector<std::string>& plus, const std::vector<std::string>& minus) {
    auto lines = [](const std::vector<std::string>& names) {
        std::vector<int32_t> out;
        for (const std::string& n : names) {
            const int c = ContactByName(n.c_str());
            // An unknown name fails the test but is left out, and the remaining contacts are still
            // connected.
            EXPECT_GE(c, 0) << n;
            if (c >= 0) out.push_back(ContactTable[c].chan[0]);
        }
        return out;
    };
    const std::vector<int32_t> a = lines(plus), b = lines(minus);
    // Old connections are dropped first, then both groups are set up, and only vq6483_do_connect
    // applies them. An empty list leaves its bus without contacts.
    ASSERT_EQ(vq6483_conn_off_all(Session()), 0);
    if (!a.empty()) {
        ASSERT_EQ(vq6483_conn_gp(Session(), 1, a.data(), static_cast<int32_t>(a.size())), 0);
    }
    if (!b.empty()) {
        ASSERT_EQ(vq6483_conn_gp(Session(), 2, b.data(), static_cast<int32_t>(b.size())), 0);
    }
    ASSERT_EQ(vq6483_do_connect(Session()), 0);
}
