// The active probe step: its contact table (the text, the markers, the rows),
// its editor (placing markers by dragging, the picture loaded, the row
// count), its files read back by Python, and its run through the run loop
// against the stand-in's hand-held probe, also where a channel's index is
// not its contact's.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <Multimeter.h>

#include "../measure_panel/probe_test_util.h"
#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "stepActProbe.h"
#include "steps_measure/ActProbe.h"
#include "test_scratch.h"
#include "test_paths.h"

namespace {

const char kNetlist[] =
    "CONNECTOR X1 0 10\nCONNECTOR X2 10 10\n"
    "WIRE X1:2 X2:2\n"
    "PROBE X2:10\n";
const char kChannels[] = "P1C1 = X1:1-10\nP1C2 = X2:1-10\n";
// X1:1..X1:10 in an order unlike the channels', each at its place.
const char kTable[] =
    "X1:7;30;40;\nX1:3;30;80;\nX1:10;30;120;\nX1:1;60;40;\nX1:5;60;80;\n"
    "X1:2;60;120;\nX1:9;90;40;\nX1:4;90;80;\nX1:8;90;120;\nX1:6;120;40;\n";

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Every file under a folder, with its path from there.
void ListTree(const std::string& dir, const std::string& prefix, std::set<std::string>* out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        out->insert(prefix + e->d_name);
        if (e->d_type == DT_DIR) ListTree(dir + "/" + e->d_name, prefix + e->d_name + "/", out);
    }
    closedir(d);
}

// The names of kTable's rows, in order.
std::vector<std::string> TableNames() {
    std::vector<std::string> names;
    for (const char* line = kTable; *line; line = std::strchr(line, '\n') + 1)
        names.emplace_back(line, std::strchr(line, ';'));
    return names;
}

bool ProbePanelShown() {
    int visible = 0;
    if (ActiveProbePanel > 0) GetPanelAttribute(ActiveProbePanel, ATTR_VISIBLE, &visible);
    return visible != 0;
}

class ActProbeTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        ASSERT_EQ(UiRegisterCallbacks_Multimeter(), 0);
        root_ = Cp1251Path(TestScratchMake("actprobe"));
        ASSERT_FALSE(root_.empty());
        // The program's temporary folder two levels down, so that "../../x"
        // would still land inside what the test watches.
        tmp_ = root_ + "/a/b";
        MakeDir((root_ + "/a").c_str());
        MakeDir(tmp_.c_str());
        const char* old = getenv("TMPDIR");
        oldTmp_ = old ? old : "";
        setenv("TMPDIR", SysDiskPath(tmp_.c_str()).c_str(), 1);
        std::string bytes;
        ASSERT_EQ(SysReadWholeFile(Cp1251Path(QRX_PROBE_DATA_DIR, "/connector.png").c_str(), &bytes, 0), 0);
        picture_ = bytes;
        popups_.reset();
        UiSetPopupHook([this](const UiPopupRequest& r, UiPopupAnswer& a) {
            shown_.push_back(r);
            a = UiPopupAnswer{};
            if (r.kind == UI_POPUP_FILE_SELECT && !chosenFile_.empty()) {
                a.result = VAL_EXISTING_FILE_SELECTED;
                a.text = chosenFile_;
            } else if (r.kind == UI_POPUP_GENERIC) {
                a.result = answerYes_ ? 1 : 2;
            }
        });
    }
    void TearDown() override {
        UiSetPopupHook(nullptr);
        if (ActiveProbePanel > 0) HidePanel(ActiveProbePanel);
        ResetActProbeTable();
        MemFree(ActiveProbeData.contacts);
        ActiveProbeData = ActiveProbeDataBlock{};
        if (oldTmp_.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", oldTmp_.c_str(), 1);
        DeleteDir(tmp_.c_str());
        DeleteDir((root_ + "/a").c_str());
        DeleteDir(root_.c_str());
        if (!netlist_.empty()) DeleteFile(netlist_.c_str());
        MeasStepsTest::TearDown();
    }
    void Station() {
        netlist_ = WriteTempFile("actprobe.net", kNetlist);
        OpenHarness(netlist_, kChannels, 20);
        AddUutStep();
    }
    // An "actprobe" step loaded from these attributes, with the picture.
    StepRecord* ProbeStep(const std::string& attrs, bool picture = true) {
        StepRecord* s = Add("actprobe");
        if (!s) return nullptr;
        std::string xml = "<params " + attrs + ">" + (picture ? Hex(picture_) : "") + "</params>";
        XmlDocHandle doc = xmldoc_FromText(xml.c_str(), 0);
        EXPECT_NE(doc, 0);
        Type("actprobe")->load(s, xmldoc_Root(doc));
        xmldoc_Close(doc);
        return s;
    }
    static ActProbeRecord* R(StepRecord* s) { return reinterpret_cast<ActProbeRecord*>(s); }
    int Editor(StepRecord* s) {
        StepTypeMethods* t = Type("actprobe");
        t->setViewMode(0);
        const int p = t->show(s);
        EXPECT_GT(p, 0);
        return p;
    }
    std::string Cell(int p, int column, int row) {
        char text[64] = "";
        int n = -1;
        if (column == 1) GetTableCellVal(p, ACTPROBEP_TABLE, MakePoint(1, row), text);
        else {
            GetTableCellVal(p, ACTPROBEP_TABLE, MakePoint(column, row), &n);
            std::snprintf(text, sizeof text, "%d", n);
        }
        return text;
    }
    int CellColour(int p, int row) {
        int c = -1;
        GetTableCellAttribute(p, ACTPROBEP_TABLE, MakePoint(1, row), ATTR_TEXT_COLOR, &c);
        return c;
    }
    int OnColour(int p, int control) {
        int c = -1;
        EXPECT_EQ(GetCtrlAttribute(p, control, ATTR_ON_COLOR, &c), 0);
        return c;
    }
    bool ControlExists(int p, int control) {
        int left = 0;
        return control > 0 && GetCtrlAttribute(p, control, ATTR_LEFT, &left) >= 0;
    }
    // The marker's centre relative to the picture.
    std::pair<int, int> MarkerCentre(int p, int picture, const ProbeMarkerRecord& m) {
        int pl = 0, pt = 0, l = 0, t = 0, w = 0;
        GetCtrlAttribute(p, picture, ATTR_LEFT, &pl);
        GetCtrlAttribute(p, picture, ATTR_TOP, &pt);
        GetCtrlAttribute(p, m.control, ATTR_LEFT, &l);
        GetCtrlAttribute(p, m.control, ATTR_TOP, &t);
        GetCtrlAttribute(p, m.control, ATTR_WIDTH, &w);
        return {l - pl + w / 2, t - pt + w / 2};
    }
    std::string Status() { return UiTestCtrlValText(ActiveProbePanel, APROBEP_STATUSTXT); }

    std::string root_, tmp_, oldTmp_, netlist_, picture_, chosenFile_;
    bool answerYes_ = true;
    std::vector<UiPopupRequest> shown_;
};

TEST_F(ActProbeTest, TableTextMarkersAndRows) {
    struct Case {
        const char* text;
        int rows;
        std::vector<std::string> names;  // of the rows
        std::vector<std::pair<int, int>> places;  // y, x
    } const cases[] = {
        {"X1:1;10;20;\nX1:2;5;6;\n", 2, {"X1:1", "X1:2"}, {{10, 20}, {5, 6}}},
        // A name alone is no row; blanks ahead of a name are skipped.
        {"X1:1\n  X1:3;7\n", 1, {"X1:3"}, {{7, 0}}},
        // A last line without its end is counted but keeps no name.
        {"X1:1;1;2;\nX1:2", 2, {"X1:1", ""}, {{1, 2}, {0, 0}}},
        {"A;1;2;extra;9\n;3;4;\n", 2, {"A", ""}, {{1, 2}, {3, 4}}},
        // A number is read inside its field, never from the next line.
        {"B; \n7\nC;8;9;\n", 2, {"B", "C"}, {{0, 0}, {8, 9}}},
        {"", 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(ParseProbeTableText(c.text), c.rows);
        EXPECT_EQ(ActiveProbeData.markerCount, PROBE_TABLE_SIZE);
        for (int i = 0; i < c.rows; ++i) {
            EXPECT_EQ(ActiveProbeData.markers[i].name, c.names[i]);
            EXPECT_EQ(ActiveProbeData.markers[i].top, c.places[i].first);
            EXPECT_EQ(ActiveProbeData.markers[i].left, c.places[i].second);
            EXPECT_EQ(ActiveProbeData.markers[i].size, 13);
        }
        EXPECT_EQ(ActiveProbeData.markers[c.rows].name, std::string());
    }
    // No more rows than entries.
    std::string many;
    for (int i = 0; i < 1100; ++i) many += "P" + std::to_string(i) + ";1;1;\n";
    EXPECT_EQ(ParseProbeTableText(many.c_str()), PROBE_TABLE_SIZE);
    EXPECT_STREQ(ActiveProbeData.markers[PROBE_TABLE_SIZE - 1].name, "P1023");

    // On the editor: seven rows, markers placed for all.
    std::string seven;
    for (int i = 0; i < 7; ++i) seven += "E" + std::to_string(i) + ";" + std::to_string(10 + i) + ";20;\n";
    StepRecord* s = ProbeStep("probe=\"X2:10\" table=\"" + seven + "\"", false);
    const int p = Editor(s);
    ProbeMarkerRecord* m = ActiveProbeData.markers;
    std::vector<int> controls;
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(ControlExists(p, m[i].control)) << i;
        controls.push_back(m[i].control);
    }
    m[PROBE_TABLE_SIZE - 1] = ProbeMarkerRecord{0, 13, 5, 5, "LAST"};
    DeleteOKpPics(2, 3);
    for (int i : {2, 3, 4}) EXPECT_FALSE(ControlExists(p, controls[i])) << i;
    EXPECT_STREQ(m[1].name, "E1");
    EXPECT_STREQ(m[2].name, "E5");
    EXPECT_EQ(m[2].control, controls[5]);
    EXPECT_EQ(m[2].top, 15);
    EXPECT_STREQ(m[3].name, "E6");
    EXPECT_STREQ(m[PROBE_TABLE_SIZE - 4].name, "LAST");
    for (int i = PROBE_TABLE_SIZE - 3; i < PROBE_TABLE_SIZE; ++i) {
        EXPECT_STREQ(m[i].name, "");
        EXPECT_EQ(m[i].control, 0);
        EXPECT_EQ(m[i].top + m[i].left, 0);
    }
    // Out of the table: nothing; at its end: cut there.
    DeleteOKpPics(PROBE_TABLE_SIZE, 1);
    DeleteOKpPics(-1, 1);
    EXPECT_STREQ(m[PROBE_TABLE_SIZE - 4].name, "LAST");
    DeleteOKpPics(PROBE_TABLE_SIZE - 4, 10);
    EXPECT_STREQ(m[PROBE_TABLE_SIZE - 4].name, "");
    EXPECT_STREQ(m[3].name, "E6");

    // The rows' colours: three rows, the first placed, the second with a
    // marker never placed, the third without one.
    StepRecord* s3 = ProbeStep("probe=\"X2:10\" table=\"A;40;50;\nB;0;0;\nC;0;0;\n\"", false);
    const int p3 = Editor(s3);
    ASSERT_GT(m[0].control, 0);
    ASSERT_EQ(m[1].control, 0);
    PlaceProbeMarker(p3, ACTPROBEP_PICTURE, &m[1]);  // as a click on row 2 would
    const int unplaced = m[1].control;
    HighlightProbeRows(1);
    EXPECT_EQ(m[1].control, unplaced);  // the current row keeps its marker
    EXPECT_EQ(OnColour(p3, m[1].control), 0xFF0000);
    EXPECT_EQ(OnColour(p3, m[0].control), 0xA0A0A0);
    EXPECT_EQ(CellColour(p3, 3), 0x808080);
    HighlightProbeRows(0);
    EXPECT_EQ(m[1].control, 0);
    EXPECT_FALSE(ControlExists(p3, unplaced));
    EXPECT_EQ(OnColour(p3, m[0].control), 0xFF0000);
    EXPECT_EQ(CellColour(p3, 1), VAL_BLACK);
    EXPECT_EQ(CellColour(p3, 2), 0x808080);
    EXPECT_EQ(CellColour(p3, 3), 0x808080);
}

TEST_F(ActProbeTest, DraggingAMarkerPlacesItAndMakesTheNextRowActive) {
    StepRecord* s = ProbeStep("probe=\"X2:10\" diam=\"10\" bmpExt=\"png\" table=\"X1:1;0;0;\nX1:2;0;0;\n\"");
    const int p = Editor(s);
    ProbeMarkerRecord* m = ActiveProbeData.markers;
    ASSERT_EQ(m[0].control, 0);
    ASSERT_EQ(UiTestSelectTableCell(p, ACTPROBEP_TABLE, MakePoint(1, 1)), 0);
    ASSERT_GT(m[0].control, 0);
    EXPECT_EQ(OnColour(p, m[0].control), 0xFF0000);
    // A click on the picture: the marker goes there, the cells follow, and
    // once the button is up the next row is the one to place.
    ASSERT_EQ(UiTestClickAt(p, ACTPROBEP_PICTURE, 70, 45, 0), 0);
    EXPECT_EQ(m[0].left, 70);
    EXPECT_EQ(m[0].top, 45);
    EXPECT_EQ(Cell(p, 2, 1), "45");
    EXPECT_EQ(Cell(p, 3, 1), "70");
    ASSERT_TRUE(UiTestPumpUntil(
        [&] {
            int enabled = 1;
            GetCtrlAttribute(p, ACTPROBEP_TIMER, ATTR_ENABLED, &enabled);
            return enabled == 0;
        },
        10000));
    Point active{0, 0};
    GetActiveTableCell(p, ACTPROBEP_TABLE, &active);
    EXPECT_EQ(active.y, 2);
    ASSERT_GT(m[1].control, 0);
    EXPECT_EQ(OnColour(p, m[1].control), 0xFF0000);
    EXPECT_EQ(OnColour(p, m[0].control), 0xA0A0A0);
    EXPECT_EQ(MarkerCentre(p, ACTPROBEP_PICTURE, m[0]), std::make_pair(70, 45));
    EXPECT_EQ(ActiveProbeData.dragRow, -1);
    // Read back: the placed row and the one still to place.
    EXPECT_EQ(Type("actprobe")->readPanel(s), 1);
    EXPECT_STREQ(R(s)->table, "X1:1;45;70;\nX1:2;0;0;\n");
    EXPECT_EQ(Type("actprobe")->readPanel(s), 0);
    // The mouse beyond the picture (over the table) moves nothing.
    ASSERT_EQ(UiTestMoveMouse(p, 600, 300), 0);
    MoveProbeMarkerToMouse(p, ACTPROBEP_PICTURE, &m[0]);
    EXPECT_EQ(m[0].left, 70);
    EXPECT_EQ(m[0].top, 45);

    // The editor for a person to look at: the picture and two markers.
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    EXPECT_EQ(UiTestSavePanelImage(p, Cp1251Path(QRX_PNG_DIR, "/actprobe.png").c_str()), 0);
}

TEST_F(ActProbeTest, RowCountBackspaceAndAllContacts) {
    Station();
    ApplyModel();
    StepRecord* s = ProbeStep("probe=\"X2:10\" table=\"X1:1;10;10;\nX1:2;20;20;\nX1:3;30;30;\n\"", false);
    const int p = Editor(s);
    ProbeMarkerRecord* m = ActiveProbeData.markers;
    // The row count: no more than the table's 1024 entries.
    ASSERT_EQ(UiTestType(p, ACTPROBEP_NROWS, "\b\b\b\b\b\b5000\n"), 0);
    int rows = 0;
    GetNumTableRows(p, ACTPROBEP_TABLE, &rows);
    EXPECT_EQ(rows, PROBE_TABLE_SIZE);
    EXPECT_EQ(Cell(p, 1, 3), "X1:3");
    EXPECT_EQ(CheckProbeContacts(), 4);  // empty rows are skipped
    EXPECT_EQ(ActiveProbeData.contactCount, 3);
    const int third = m[2].control;
    ASSERT_EQ(UiTestType(p, ACTPROBEP_NROWS, "\b\b\b\b\b\b2\n"), 0);
    GetNumTableRows(p, ACTPROBEP_TABLE, &rows);
    EXPECT_EQ(rows, 2);
    EXPECT_FALSE(ControlExists(p, third));
    // Backspace over selected rows asks; "Нет" keeps them, "Да" deletes.
    SetTableSelection(p, ACTPROBEP_TABLE, MakeRect(1, 1, 1, 3));
    answerYes_ = false;
    UiTestKey(p, ACTPROBEP_TABLE, VAL_BACKSPACE_VKEY);
    GetNumTableRows(p, ACTPROBEP_TABLE, &rows);
    EXPECT_EQ(rows, 2);
    ASSERT_FALSE(shown_.empty());
    EXPECT_EQ(shown_.back().text, "Удалить строки?");
    const int second = m[1].control;
    SetTableSelection(p, ACTPROBEP_TABLE, MakeRect(1, 1, 1, 3));
    answerYes_ = true;
    UiTestKey(p, ACTPROBEP_TABLE, VAL_BACKSPACE_VKEY);
    GetNumTableRows(p, ACTPROBEP_TABLE, &rows);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(Cell(p, 1, 1), "X1:2");
    EXPECT_STREQ(m[0].name, "X1:2");
    EXPECT_EQ(m[0].control, second);
    // "Все контакты": every contact of the main unit in point order.
    ASSERT_EQ(UiTestClick(p, ACTPROBEP_ALL), 0);
    GetNumTableRows(p, ACTPROBEP_TABLE, &rows);
    EXPECT_EQ(rows, 20);
    EXPECT_EQ(Cell(p, 1, 1), "X1:1");
    EXPECT_EQ(Cell(p, 1, 20), "X2:10");
    int shown = 0;
    GetCtrlVal(p, ACTPROBEP_NROWS, &shown);
    EXPECT_EQ(shown, 20);
    // "Транслировать": unknown names red, the status says so.
    SetTableCellVal(p, ACTPROBEP_TABLE, MakePoint(1, 4), "X9:9");
    ASSERT_EQ(UiTestClick(p, ACTPROBEP_TRANSLATE), 0);
    EXPECT_EQ(CellColour(p, 4), 0xFF0000);
    EXPECT_STREQ(StatusText, "Есть ошибки в описаниях контактов");
    SetTableCellVal(p, ACTPROBEP_TABLE, MakePoint(1, 4), "X1:4");
    EXPECT_EQ(CheckProbeContacts(), 21);
    EXPECT_STREQ(StatusText, "OK");
    EXPECT_EQ(ContactTable[ChannelContact(FindChannelBySysName("X1:4"))].probeMark, 4);
}

TEST_F(ActProbeTest, FilesCloneAndPictureLoading) {
    struct Case {
        const char* attrs;
        double aper;
        int diam;
    } const cases[] = {
        {"probe=\"X2:10\" aper=\"0.001\" diam=\"0\"", 0.002, 13},
        {"probe=\"X2:10\"", 0.002, 13},
        {"probe=\"X2:10\" aper=\"0.02\" diam=\"21\"", 0.02, 21},
    };
    for (const Case& c : cases) {
        StepRecord* s = ProbeStep(c.attrs);
        EXPECT_DOUBLE_EQ(R(s)->aper, c.aper) << c.attrs;
        EXPECT_EQ(R(s)->diam, c.diam) << c.attrs;
        EXPECT_EQ(R(s)->pictureSize, static_cast<int32_t>(picture_.size()));
    }
    EXPECT_EQ(Describe(Add("actprobe")), "    (Активный щуп)\n");

    // A saved program read by Python: the element's text is the picture.
    StepRecord* s = ProbeStep("probe=\"X2:10\" bmpExt=\"png\" table=\"X1:1;1;2;\"");
    EXPECT_STREQ(R(s)->table, "X1:1;1;2;\n");
    const std::string path = WriteTempFile("actprobe.qrx", "");
    char buffer[MAX_PATHNAME_LEN];
    std::snprintf(buffer, sizeof buffer, "%s", path.c_str());
    ASSERT_EQ(SaveTestProgram(buffer), 0);
    const std::string py = WriteTempFile("actprobe_check.py",
        "import sys, xml.etree.ElementTree as ET\n"
        "pic = open(sys.argv[2], 'rb').read()\n"
        "steps = [e for e in ET.parse(sys.argv[1]).iter('params') if e.get('probe') == 'X2:10' and e.get('table')]\n"
        "assert len(steps) == 1, len(steps)\n"
        "e = steps[0]\n"
        "assert bytes.fromhex(e.text.strip()) == pic\n"
        "assert e.get('aper') == '0.002' and e.get('diam') == '13' and e.get('bmpExt') == 'png', e.attrib\n"
        // The attribute's line feed is written as a reference: any XML
        // reader gives it back as it was.
        "assert e.get('table') == 'X1:1;1;2;\\n', repr(e.get('table'))\n");
    const std::string cmd = "python3 '" + SysDiskPath(py.c_str()) + "' '" + SysDiskPath(path.c_str()) + "' '" +
                            Utf8Path(QRX_PROBE_DATA_DIR, "/connector.png") + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    DeleteFile(py.c_str());
    DeleteFile(path.c_str());

    // A clone holds its own equal copies.
    StepRecord* copy = Type("actprobe")->clone(s);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(R(copy)->picture, R(s)->picture);
    EXPECT_NE(R(copy)->table, R(s)->table);
    ASSERT_EQ(R(copy)->pictureSize, R(s)->pictureSize);
    EXPECT_EQ(std::memcmp(R(copy)->picture, R(s)->picture, static_cast<size_t>(R(s)->pictureSize)), 0);
    EXPECT_STREQ(R(copy)->table, R(s)->table);
    Type("actprobe")->free(copy);
    EXPECT_NE(Saved(s).find("table=X1:1;1;2;\n "), std::string::npos) << U(Saved(s));

    // "Загрузить рисунок": one change at the next read of the panel.
    StepRecord* fresh = ProbeStep("probe=\"X2:10\"", false);
    const int p = Editor(fresh);
    chosenFile_ = Cp1251Path(QRX_PROBE_DATA_DIR, "/connector_wide.png");
    ASSERT_EQ(UiTestClick(p, ACTPROBEP_LOAD), 0);
    ASSERT_FALSE(shown_.empty());
    EXPECT_EQ(shown_.back().title, "Выберите файл изображения");
    EXPECT_EQ(shown_.back().typeList, "*.tif;*.pcx;*.bmp;*.dib;*.rle;*.ico;*.jpg;*.png;*.wmf;*.emf");
    EXPECT_EQ(shown_.back().defaultName, "*.jpg");
    std::string wide;
    SysReadWholeFile(chosenFile_.c_str(), &wide, 0);
    ASSERT_EQ(R(fresh)->pictureSize, static_cast<int32_t>(wide.size()));
    EXPECT_STREQ(R(fresh)->bmpExt, "png");
    EXPECT_EQ(Type("actprobe")->readPanel(fresh), 1);
    EXPECT_EQ(Type("actprobe")->readPanel(fresh), 0);
    // A file the picture cannot show is not kept.
    chosenFile_ = Cp1251Path(QRX_PROBE_DATA_DIR, "/../CMakeLists.txt");
    ASSERT_EQ(UiTestClick(p, ACTPROBEP_LOAD), 0);
    EXPECT_EQ(R(fresh)->picture, nullptr);
    EXPECT_EQ(R(fresh)->pictureSize, 0);
}

TEST_F(ActProbeTest, AStoredExtensionNeverWritesOutsideTheTemporaryFolder) {
    for (const char* ext : {"../../x", "a/b", "png"}) {
        SCOPED_TRACE(ext);
        std::set<std::string> before, after;
        ListTree(SysDiskPath(root_.c_str()), "", &before);
        StepRecord* s = ProbeStep(std::string("probe=\"X2:10\" bmpExt=\"") + ext + "\"");
        const int p = Editor(s);
        ListTree(SysDiskPath(root_.c_str()), "", &after);
        EXPECT_EQ(after, before);
        char file[512] = "x";
        GetCtrlAttribute(p, ACTPROBEP_PICTURE, ATTR_IMAGE_FILE, file);
        // Shown through a file that is gone again; or not shown at all.
        if (std::strcmp(ext, "png") == 0) EXPECT_STRNE(file, "");
        else EXPECT_STREQ(file, "");
        // The bytes are kept whatever was shown.
        EXPECT_EQ(R(s)->pictureSize, static_cast<int32_t>(picture_.size()));
    }
}

// "Активный щуп" in the editor: the probe panel opens with the panel's
// table and the step's picture, and the markers come back to the editor.
TEST_F(ActProbeTest, TheEditorsProbeButtonTriesTheTableOnThePanel) {
    Station();
    ApplyModel();
    StepRecord* s = ProbeStep(std::string("probe=\"X2:10\" bmpExt=\"png\" table=\"") + kTable + "\"");
    const int p = Editor(s);
    const std::vector<std::string> names = TableNames();
    Operator op;
    op.Then(
        ProbePanelShown,
        [&] {
            const int P = ActiveProbePanel;
            int aperVisible = 0;
            GetCtrlAttribute(P, APROBEP_APER, ATTR_VISIBLE, &aperVisible);
            EXPECT_EQ(aperVisible, 1);  // the operator chooses the aperture
            EXPECT_EQ(UiTestCtrlValText(P, APROBEP_BASE), "X2:10");
            EXPECT_EQ(UiTestListLabels(P, APROBEP_CONTS), names);
            EXPECT_EQ(ActiveProbeData.pictureSize, static_cast<int32_t>(picture_.size()));
            EXPECT_NE(static_cast<void*>(ActiveProbeData.picture), static_cast<void*>(R(s)->picture));
            EXPECT_EQ(ActiveProbeData.markerPanel, P);
            UiTestClick(P, APROBEP_EXIT);
        });
    op.Start();
    ASSERT_EQ(UiTestClick(p, ACTPROBEP_TRY), 0);
    EXPECT_EQ(op.Done(), op.Count());
    EXPECT_EQ(ActiveProbeData.markerPanel, p);
    ASSERT_TRUE(ControlExists(p, ActiveProbeData.markers[0].control));
    EXPECT_EQ(MarkerCentre(p, ACTPROBEP_PICTURE, ActiveProbeData.markers[0]), std::make_pair(40, 30));
    // An unknown name in the table: nothing opens, the status says why.
    SetTableCellVal(p, ACTPROBEP_TABLE, MakePoint(1, 3), "X7:7");
    bool opened = false;
    Operator watch;
    watch.Then([&] { return ActiveProbePanel > 0 && ActiveProbeData.markerPanel == ActiveProbePanel; },
               [&] {
                   opened = true;
                   HidePanel(ActiveProbePanel);
               });
    watch.Start();
    ASSERT_EQ(UiTestClick(p, ACTPROBEP_TRY), 0);
    UiTestPump(50);
    EXPECT_FALSE(opened);
    EXPECT_STREQ(StatusText, "Есть ошибки в описаниях контактов");
    EXPECT_EQ(CellColour(p, 3), 0xFF0000);
}

// The run through the run loop: the probe panel opens with the table's
// contacts in the table's order, a touch marks its contact and marker.
class ActProbeRunTest : public ActProbeTest {
protected:
    // channel index and contact index of X1:7, as the run saw them
    int channel7_ = -1, contact7_ = -1;
    void RunTouching(bool swapContacts) {
        Station();
        if (swapContacts) {
            // Channels 2 and 7 of the unit keep each other's contact: a
            // configuration where a channel's index is not its contact's.
            Rec("переставить");
            RecAction = [this, uut = RecAction](const std::string& name) {
                if (name != "переставить") return uut(name);
                std::swap(ContactTable[1], ContactTable[6]);
                instr6483->chans[1].contactIndex = 6;
                instr6483->chans[6].contactIndex = 1;
                BuildContactIndex();
                return 0;
            };
        }
        ProbeStep(std::string("probe=\"X2:10\" diam=\"10\" bmpExt=\"png\" table=\"") + kTable + "\"");
        Operator op;
        const std::vector<std::string> names = TableNames();
        op.Then([&] { return ActiveProbePanel > 0 && Status() == "ожидание подключения щупа..."; },
                [&] {
                    const int P = ActiveProbePanel;
                    channel7_ = FindChannelBySysName("X1:7");
                    contact7_ = ChannelContact(channel7_);
                    EXPECT_EQ(UiTestCtrlValText(P, APROBEP_BASE), "X2:10");
                    EXPECT_EQ(UiTestListLabels(P, APROBEP_CONTS), names);
                    ASSERT_EQ(ActiveProbeData.contactCount, 10);
                    for (int i = 0; i < 10; ++i) {
                        const int c = ActiveProbeData.contacts[i];
                        EXPECT_EQ(ContactTable[c].name, names[i]);
                        EXPECT_EQ(ContactTable[c].probeMark, i + 1);
                    }
                    ASSERT_EQ(SimFault(Session(), "TOUCH X1:7"), 0);
                })
            .Then([&] { return Status() == "НАЙДЕНО 1, ожидание отключения..."; },
                  [&] {
                      const int P = ActiveProbePanel;
                      std::vector<std::string> marked;
                      const auto labels = UiTestListLabels(P, APROBEP_CONTS);
                      for (int r = 0; r < static_cast<int>(labels.size()); ++r) {
                          int on = 0;
                          IsListItemChecked(P, APROBEP_CONTS, r, &on);
                          if (on) marked.push_back(labels[r]);
                      }
                      EXPECT_EQ(marked, std::vector<std::string>{"X1:7"});
                      EXPECT_EQ(UiTestCtrlValText(P, APROBEP_FOUND), "X1:7");
                      // X1:7 is the table's first row: its marker, where the row places it.
                      const ProbeMarkerRecord& m = ActiveProbeData.markers[0];
                      EXPECT_GT(m.control, 0);
                      if (m.control > 0) EXPECT_EQ(MarkerCentre(P, APROBEP_PICTURE, m), std::make_pair(40, 30));
                      for (int i = 1; i < 10; ++i) EXPECT_EQ(ActiveProbeData.markers[i].control, 0) << i;
                      UiTestClick(P, APROBEP_EXIT);
                  });
        op.Start();
        RunWithProtocol();
        EXPECT_EQ(op.Done(), op.Count());
        EXPECT_GE(LastStepResult, 0);
    }
};

TEST_F(ActProbeRunTest, ATouchMarksTheContactOfTheTableRow) {
    RunTouching(false);
    EXPECT_EQ(channel7_, 6);
    EXPECT_EQ(contact7_, 6);
}

TEST_F(ActProbeRunTest, ATouchMarksTheRightContactWhereChannelAndContactIndexesDiffer) {
    RunTouching(true);
    EXPECT_EQ(channel7_, 6);
    EXPECT_EQ(contact7_, 1);
}

TEST_F(ActProbeRunTest, AnUnknownNameEndsTheRunBeforeThePanelOpens) {
    Station();
    StepRecord* s = ProbeStep("probe=\"X2:10\" table=\"X1:1;1;1;\nX9:1;2;2;\n\"", false);
    bool opened = false;
    Operator watch;
    watch.Then(
        ProbePanelShown,
        [&] {
            opened = true;
            HidePanel(ActiveProbePanel);
        });
    watch.Start();
    const int64_t readings = Counter(VQ6483SIM_MEASUREMENTS);
    RunWithProtocol();
    EXPECT_FALSE(opened);
    EXPECT_LT(LastStepResult, 0);
    EXPECT_EQ(Counter(VQ6483SIM_MEASUREMENTS), readings);
    // The step alone: "ERROR" in the status line, -1.
    EXPECT_EQ(Type("actprobe")->run(s), -1);
    EXPECT_STREQ(StatusText, "ERROR");
    EXPECT_FALSE(opened);
}

TEST_F(ActProbeRunTest, ARunStartDropsTheEditorsMarkersAndShowingTheStepRebuildsThem) {
    Station();
    StepRecord* s = ProbeStep(std::string("probe=\"X2:10\" table=\"") + kTable + "\"");
    s->flags |= 1;  // edited, not run
    const int p = Editor(s);
    const int first = ActiveProbeData.markers[0].control;
    ASSERT_TRUE(ControlExists(p, first));
    RunWithProtocol();
    EXPECT_EQ(ActiveProbeData.markers, nullptr);
    EXPECT_EQ(ActiveProbeData.markerCount, 0);
    EXPECT_EQ(ActiveProbeData.picture, nullptr);
    // No marker control left on the step's panel.
    for (int c = first; c < first + 10; ++c) EXPECT_FALSE(ControlExists(p, c)) << c;
    Editor(s);
    ASSERT_NE(ActiveProbeData.markers, nullptr);
    ASSERT_TRUE(ControlExists(p, ActiveProbeData.markers[0].control));
    EXPECT_EQ(MarkerCentre(p, ACTPROBEP_PICTURE, ActiveProbeData.markers[0]), std::make_pair(40, 30));
}

}  // namespace
