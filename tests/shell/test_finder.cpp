// The test-program file finder, its table and the bar-code popup; the
// information panel.
#include "QRX.h"
#undef TEST
#include <gtest/gtest.h>
#include <fcntl.h>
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
#include "tests/shell/shell_process.h"
#include "test_scratch.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

// Literals here are Windows-1251, while program files on disk and the terminal want UTF-8. It
// therefore encodes text that goes into a file and text printed with a failure; strings read back
// from the finder are compared without it.
std::string U(const std::string& s) { return cp1251::ToUtf8(s); }

// Columns and rows count from 1, so row N shows ProgramFileList.entries[N - 1]. The buffer starts
// empty, so a read that writes nothing gives "" instead of stray bytes.
std::string Cell(int panel, int control, int column, int row) {
    char v[600] = "";
    GetTableCellVal(panel, control, MakePoint(column, row), v);
    return v;
}

// Conditions given to When can run before the panel has been loaded, so a handle of 0 or less
// counts as not visible and the attribute is not asked for.
bool Visible(int panel) {
    int v = 0;
    return panel > 0 && GetPanelAttribute(panel, ATTR_VISIBLE, &v) >= 0 && v;
}

// Register the action before the call that brings the panel up: that call returns only when the
// panel is closed, and the action runs inside it. Locals captured by reference therefore live long
// enough as long as that call is made in the same test.
void When(std::function<bool()> cond, std::function<void()> action) { UiTestWhen(std::move(cond), std::move(action)); }

// The directory is created through the UTF-8 path that std::filesystem takes, but the returned
// name is Windows-1251, as the UI layer takes its paths.
std::string PngPath(const char* name) {
    fs::create_directories(Utf8Path(QRX_PNG_DIR));
    return Cp1251Path(QRX_PNG_DIR) + "/" + name;
}

// A test-program head: the main-parameters element with the UUT name first.
std::string Program(const std::string& params, const std::string& rootAttrs = "", const std::string& steps = "") {
    // rootAttrs is glued straight to the tag name, so it has to begin with a space, as in "
    // CRC32=\"1\"". Non-ASCII params must already be UTF-8, because nothing is converted here.
    return "<?xml version=\"1.0\"?>\n<VIR6483" + rootAttrs + ">\n    <step steptag=\"mainparams\" flags=\"0\">\n"
           "        <params " + params + "/>\n    </step>\n" + steps + "</VIR6483>\n";
}

// Each test gets a scratch tree of its own and starts with the finder's globals in a known state:
// no configured root, and sorting by path. The finder keeps its list, sort key, root and search
// text in globals, so what one test leaves behind would steer the next.
class FinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // hadTz_ is kept beside the text because an unset TZ and an empty one both give "" here,
        // yet they mean different zones to the C library.
        savedTz_ = std::getenv("TZ") ? std::getenv("TZ") : "";
        hadTz_ = std::getenv("TZ") != nullptr;
        // In a POSIX TZ string the offset is what is added to local time to reach UTC, hence the
        // minus sign for a zone east of Greenwich.
        setenv("TZ", "XYZ-10", 1);  // ten hours east of UTC: dates differ from UTC ones
        tzset();
        root_ = TestScratchMake(std::string("finder-") +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root_ / "sub");
        fs::create_directories(root_ / ".hid");
        ShellStepTypes();
        // With an empty root FindProgramFiles asks for a directory, so a test that wants no such
        // popup has to set OK_FILES_ROOT itself.
        OK_FILES_ROOT[0] = '\0';
        ProgramFileSortKey = 3;
    }
    void TearDown() override {
        FreeProgramFileList();
        fs::remove_all(root_);
        // An empty TZ is not put back where there was none: the variable is removed, and tzset
        // then makes the C library read the zone again.
        if (hadTz_) setenv("TZ", savedTz_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
        OK_FILES_ROOT[0] = '\0';
        FileSearchText[0] = '\0';
    }
    // Writes the bytes and dates the file at the UTC moment given.
    void Put(const std::string& rel, const std::string& bytes, int year, int month, int day, int hour, int minute) {
        // The ASSERTs leave only this helper, not the test that called it: after a failed write
        // the test goes on with the file absent.
        const std::string p = SysProgramPath(root_.string()) + "/" + rel;
        ASSERT_EQ(SysWriteWholeFile(p.c_str(), bytes.data(), bytes.size(), 0), 0);
        std::tm t{};
        // struct tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and
        // 2.
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        // timegm reads the fields as UTC whatever TZ says; mktime would apply the ten-hour shift
        // of SetUp and the local times expected by the tests would be wrong.
        const timespec times[2] = {{timegm(&t), 0}, {timegm(&t), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, SysDiskPath(p.c_str()).c_str(), times, 0), 0);
        // The running sum is the total the finder is expected to report. MakeTree takes back the
        // files that must not count.
        sizes_ += bytes.size();
    }
    // The station's tree: three listed files and every kind the finder passes over.
    void MakeTree() {
        // One file carries several things at once: a UUT name with XML entities, a bar code shared
        // with sub/c.qrx, an eight-digit CRC, an evening UTC time that falls on the next local
        // day, and the only "label" step and only "word" in the tree.
        Put("a.qrx",
            Program(U("OKname=\"Жгут &quot;А&quot; &laquo;7&raquo;\" BarCode=\"4600001\""), " CRC32=\"0BADF00D\"",
                    "    <step steptag=\"label\" flags=\"0\">\n        <params Message=\"word\"/>\n    </step>\n"),
            2024, 3, 1, 20, 0);
        Put("sub/b.qrx", Program(U("OKname=\"Бета\"")), 2000, 1, 1, 0, 0);
        // The date equals that of b.qrx, so a sort by date has to settle the pair by its second
        // key, the UUT name.
        Put("sub/c.qrx", Program(U("OKname=\"Альфа\" BarCode=\"4600001\""), " CRC32=\"1\""), 2000, 1, 1, 0, 0);
        // Past the first 1,024 bytes the marker does not count; the size does.
        Put("long.qrx", "<?xml version=\"1.0\"?>\n<!--" + std::string(1100, '-') + "-->" + Program("OKname=\"late\""),
            2024, 1, 1, 0, 0);
        // Long enough to be looked into, but without the marker of a program: it is not listed,
        // though its size counts, as with long.qrx.
        Put("foreign.qrx", "<?xml version=\"1.0\"?>\n<other name=\"not a program at all\"/>\n", 2024, 1, 1, 0, 0);
        // The tally is frozen here and put back at the end. The expected total is therefore a, b,
        // c, long and foreign; the short, hidden and .txt files that follow add nothing to it.
        const size_t counted = sizes_;
        Put("small.qrx", std::string("<params OKname=\"x\"/>").append(11, ' '), 2024, 1, 1, 0, 0);  // 31 bytes
        Put(".hidden.qrx", Program("OKname=\"hidden\""), 2024, 1, 1, 0, 0);
        Put(".hid/d.qrx", Program("OKname=\"in hidden\""), 2024, 1, 1, 0, 0);
        Put("note.txt", Program("OKname=\"text\""), 2024, 1, 1, 0, 0);
        sizes_ = counted;
    }
    // The strings are copied out, so a result stays valid after the list is sorted or scanned
    // again. Paths are relative to the search root and begin with a backslash.
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (int i = 0; i < ProgramFileList.count; ++i) paths.push_back(ProgramFileList.entries[i]->path());
        return paths;
    }
    // ScanProgramFiles works on ProgramSearchRoot and leaves the list sorted by the current
    // ProgramFileSortKey, so set the key before calling this.
    void Scan() {
        std::snprintf(ProgramSearchRoot, sizeof ProgramSearchRoot, "%s", SysProgramPath(root_.string()).c_str());
        ScanProgramFiles();
    }
    fs::path root_;
    size_t sizes_ = 0;
    std::string savedTz_;
    bool hadTz_ = false;
    // Queued answers are used up in the order the popups appear, and Shown() records each popup
    // for checking afterwards.
    UiPopupScript popups_;
};

TEST_F(FinderTest, ScanReadsTheHeadsOfTheProgramsOnly) {
    MakeTree();
    // Key 0 sorts by date, oldest first: the two files of 2000 come ahead of the one of 2024.
    ProgramFileSortKey = 0;
    Scan();
    // Same date and time: then by UUT name (Альфа before Бета), then the later file.
    ASSERT_EQ(Paths(), (std::vector<std::string>{"\\sub\\c.qrx", "\\sub\\b.qrx", "\\a.qrx"}));
    EXPECT_EQ(ProgramFileList.totalSize, static_cast<int64_t>(sizes_));
    // Files with a code are counted, not distinct codes: a.qrx and c.qrx carry the same one and
    // give 2.
    EXPECT_EQ(ProgramFileList.barCodeCount, 2);
    const ProgramFileEntry* a = ProgramFileList.entries[2];
    // The literal is split after \xAB because a hex escape takes every hex digit that follows, and
    // the 7 would become part of it.
    EXPECT_EQ(std::string(a->name()), "Жгут \"А\" \xAB" "7\xBB");
    EXPECT_STREQ(a->barCode(), "4600001");
    EXPECT_EQ(a->crc, 0x0BADF00Du);
    // Local time: 20:00 UTC on 1 March is 06:00 on 2 March ten hours east.
    EXPECT_EQ(a->date, (24u << 16) | (3u << 8) | 2u);
    // The hour is held above bit 16, as the two-digit year is in the date, so 06:00 is 6 << 16.
    EXPECT_EQ(a->time, 6u << 16);
    const ProgramFileEntry* b = ProgramFileList.entries[1];
    EXPECT_STREQ(b->name(), "Бета");
    EXPECT_EQ(b->crc, 0u);
    EXPECT_STREQ(b->barCode(), "");
    EXPECT_EQ(b->date >> 16, 0u);  // written in 2000: year 00

    // The sorts run one after another on the same list, so each starts from the order the row
    // before left. Under key 2 b.qrx leads with its empty code, and the equal codes of c.qrx and
    // a.qrx are settled by name.
    struct {
        int key;
        std::vector<std::string> order;
    } sorts[] = {
        {1, {"\\sub\\c.qrx", "\\sub\\b.qrx", "\\a.qrx"}},   // Альфа, Бета, Жгут
        {2, {"\\sub\\b.qrx", "\\sub\\c.qrx", "\\a.qrx"}},   // no code first, then Альфа before Жгут
        {3, {"\\a.qrx", "\\sub\\b.qrx", "\\sub\\c.qrx"}},
        {4, {"\\a.qrx", "\\sub\\b.qrx", "\\sub\\c.qrx"}},
        {9, {"\\a.qrx", "\\sub\\b.qrx", "\\sub\\c.qrx"}},   // any other key sorts by path
    };
    for (const auto& s : sorts) {
        SortProgramFiles(s.key);
        EXPECT_EQ(Paths(), s.order) << s.key;
    }
    // The last sort asked for key 9, and the row before it used 4, so the 3 seen here shows that
    // an unknown key is stored as the path key and not kept as given.
    EXPECT_EQ(ProgramFileSortKey, 3);
    char full[600];
    ASSERT_EQ(ProgramFileFullPath(0, full, sizeof full), 0);
    EXPECT_EQ(std::string(full), SysProgramPath(root_.string()) + "\\a.qrx");
    // Three entries have the indexes 0 to 2; 3 is the first one past the end and is refused.
    EXPECT_EQ(ProgramFileFullPath(3, full, sizeof full), -1);
}

TEST_F(FinderTest, SearchKeepsTheFilesHoldingTheText) {
    MakeTree();
    // Only a.qrx holds "word": "WORD" finds it without the case flag and misses it with the flag,
    // while "wor" is only part of a word. The last row has quotes in the search text itself, and
    // the whole-word rule must still accept it. Results come in path order, the key SetUp chose.
    struct {
        const char* text;
        int flags;
        std::vector<std::string> found;
    } cases[] = {
        {"WORD", 0, {"\\a.qrx"}},
        {"WORD", FIND_MATCH_CASE, {}},
        {"wor", FIND_WHOLE_WORD, {}},
        {"Бета", 0, {"\\sub\\b.qrx"}},  // the decoded text is searched
        {"\"mainparams\"", FIND_MATCH_CASE | FIND_WHOLE_WORD, {"\\a.qrx", "\\sub\\b.qrx", "\\sub\\c.qrx"}},
    };
    for (const auto& c : cases) {
        std::snprintf(FileSearchText, sizeof FileSearchText, "%s", c.text);
        FileSearchFlags = c.flags;
        Scan();
        EXPECT_EQ(Paths(), c.found) << U(c.text);
    }
}

TEST_F(FinderTest, DecodingGivesTheWindows1251Characters) {
    // The input is UTF-8 and the output one byte per character. A character missing from
    // Windows-1251 turns into "?", and an ampersand that starts no known entity is copied as it
    // is.
    struct {
        const char* utf8;
        const char* cp1251;
    } cases[] = {
        {"&quot;&amp;&lt;&gt;", "\"&<>"},
        {"&para;&sect;&copy;&reg;&trade;&deg;&plusmn;", "\xB6\xA7\xA9\xAE\x99\xB0\xB1"},
        {"&nbsp; & &amp", "&nbsp; & &amp"},  // other entities stay
        {"\xE2\x82\xAC\xE2\x88\x9E", "\x88?"},  // the euro sign exists, infinity does not
    };
    for (const auto& c : cases) {
        char out[64];
        EXPECT_GE(DecodeXmlText(c.utf8, out, sizeof out), 0);
        EXPECT_STREQ(out, c.cp1251) << c.utf8;
    }
    // Six characters and the terminator do not fit into 4 bytes. The result is then an empty
    // string, not a cut one, so a caller that ignores the -1 sees no half text.
    char small[4] = "xyz";
    EXPECT_EQ(DecodeXmlText("abcdef", small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    // Source and destination are the same buffer here, so emptying the output on failure would
    // destroy the input; that is why this case differs from the one above.
    char inPlace[8] = "abcdefg";
    EXPECT_EQ(DecodeXmlText(inPlace, inPlace, 4), -1);
    EXPECT_STREQ(inPlace, "abcdefg");  // in place it keeps its bytes
}

TEST_F(FinderTest, TableListsSortsAndOpensTheChosenFile) {
    MakeTree();
    // Starting from the date order gives rows c, b, a. The checks of row 1 and row 3 below rely on
    // it until a label click sorts again.
    ProgramFileSortKey = 0;
    std::snprintf(OK_FILES_ROOT, sizeof OK_FILES_ROOT, "%s", SysProgramPath(root_.string()).c_str());
    popups_.Answer(SORTMNU_SORT_FNAME);  // the sort menu of a right click
    int seen = 0;
    When([] { return Visible(ProgramFilesPanel); },
         [&] {
             const int p = ProgramFilesPanel;
             int columns = 0;
             GetNumTableColumns(p, ALLFILESP_TABLE, &columns);
             EXPECT_EQ(columns, 5);
             EXPECT_EQ(Cell(p, ALLFILESP_TABLE, 1, 1), "01.01.00");
             // The CRC is shown padded to eight hex digits: the file says "1".
             EXPECT_EQ(Cell(p, ALLFILESP_TABLE, 2, 1), "00000001");
             EXPECT_EQ(Cell(p, ALLFILESP_TABLE, 3, 1), "Альфа");
             EXPECT_EQ(Cell(p, ALLFILESP_TABLE, 4, 1), "4600001");
             // The table drops the leading backslash that the entry's path has.
             EXPECT_EQ(Cell(p, ALLFILESP_TABLE, 5, 1), "sub\\c.qrx");
             EXPECT_EQ(Cell(p, ALLFILESP_TABLE, 1, 3), "02.03.24");
             char msg[128];
             std::snprintf(msg, sizeof msg, "файлов:3, всего %.3f МБайт", sizes_ * 0.000001);
             EXPECT_EQ(UiTestCtrlValText(p, ALLFILESP_MSG), msg);
             char title[600] = "";
             GetPanelAttribute(p, ATTR_TITLE, title);
             EXPECT_EQ(std::string(title), SysProgramPath(root_.string()));
             EXPECT_EQ(UiTestSavePanelImage(p, PngPath("allfilesp.png").c_str()), 0);
             // The CRC label sorts nothing; the UUT-name label sorts by name.
             EXPECT_EQ(UiTestClickTableLabel(p, ALLFILESP_TABLE, 0, 2), 0);
             EXPECT_EQ(ProgramFileSortKey, 0);
             // Labels are addressed as row 0 of a column. Column 3 holds the UUT names, and its
             // click sets key 1, which puts Жгут in the last row.
             EXPECT_EQ(UiTestClickTableLabel(p, ALLFILESP_TABLE, 0, 3), 0);
             EXPECT_EQ(ProgramFileSortKey, 1);
             EXPECT_EQ(Cell(p, ALLFILESP_TABLE, 3, 3), "Жгут \"А\" \xAB" "7\xBB");
             // A right click offers the sort menu, bar codes included here.
             EXPECT_EQ(UiTestRightClickTableCell(p, ALLFILESP_TABLE, MakePoint(2, 2)), 0);
             EXPECT_EQ(ProgramFileSortKey, 4);
             EXPECT_EQ(Cell(p, ALLFILESP_TABLE, 5, 1), "a.qrx");
             ASSERT_EQ(popups_.Shown().size(), 1u);
             EXPECT_EQ(popups_.Shown()[0].menuItems.size(), 5u);
             // The menu choice had put a.qrx in row 1. Sorting by name again moves it to row 3,
             // which the selection further down counts on.
             EXPECT_EQ(UiTestClickTableLabel(p, ALLFILESP_TABLE, 0, 3), 0);  // back to the UUT names
             EXPECT_EQ(ProgramFileSortKey, 1);
             // The layout keeps every control inside the panel as it is resized.
             EXPECT_EQ(UiTestResizePanel(p, 300, 500), 0);
             int height = 0, width = 0;
             GetPanelAttribute(p, ATTR_HEIGHT, &height);
             GetPanelAttribute(p, ATTR_WIDTH, &width);
             Rect rects[4]{};
             // The order of this array matters below: rects[0] is OPEN, rects[2] the table and
             // rects[3] the file count.
             const int controls[4] = {ALLFILESP_OPEN, ALLFILESP_CLOSE, ALLFILESP_TABLE, ALLFILESP_MSG};
             for (int i = 0; i < 4; ++i) {
                 EXPECT_EQ(UiTestCtrlRect(p, controls[i], &rects[i]), 0);
                 EXPECT_LE(rects[i].top + rects[i].height, height) << controls[i];
                 EXPECT_LE(rects[i].left + rects[i].width, width) << controls[i];
             }
             EXPECT_LE(rects[3].left + rects[3].width, rects[0].left);  // the count ends before OPEN
             EXPECT_LE(rects[2].top + rects[2].height, rects[0].top);   // the table ends above the buttons
             EXPECT_EQ(UiTestSavePanelImage(p, PngPath("allfilesp_small.png").c_str()), 0);
             // Row 3 is entry 2, the index FindProgramFiles returns once OPEN has closed the
             // panel.
             EXPECT_EQ(UiTestSelectTableCell(p, ALLFILESP_TABLE, MakePoint(3, 3)), 0);
             EXPECT_EQ(UiTestClick(p, ALLFILESP_OPEN), 0);
             ++seen;
         });
    const int index = FindProgramFiles(0, 0);
    EXPECT_EQ(seen, 1);
    ASSERT_EQ(index, 2);
    EXPECT_STREQ(ProgramFileList.entries[index]->path(), "\\a.qrx");
    // Closed: no file.
    When([] { return Visible(ProgramFilesPanel); }, [] { UiTestClick(ProgramFilesPanel, ALLFILESP_CLOSE); });
    EXPECT_EQ(FindProgramFiles(0, 0), -1);
}

TEST_F(FinderTest, TheRootIsAskedForWhenWantedOrUnset) {
    MakeTree();
    fs::create_directories(root_ / "none");
    // The answers serve three calls: the first is cancelled, the second picks the empty directory
    // and then acknowledges the "no files" message, the third picks the real tree. A popup more or
    // less in any call would shift the rest.
    popups_.Answer(VAL_NO_DIRECTORY_SELECTED)
        .Answer(VAL_DIRECTORY_SELECTED, SysProgramPath((root_ / "none").string()))
        .Answer(1)  // "no files"
        .Answer(VAL_DIRECTORY_SELECTED, SysProgramPath(root_.string()));
    EXPECT_EQ(FindProgramFiles(0, 0), -1);  // no root configured: asked, cancelled
    EXPECT_EQ(ProgramFileList.count, 0);
    EXPECT_EQ(FindProgramFiles(1, 0), -1);  // an empty tree
    When([] { return Visible(ProgramFilesPanel); }, [] { UiTestClick(ProgramFilesPanel, ALLFILESP_CLOSE); });
    // The configured root is the empty directory on purpose: the three files found afterwards can
    // only come from the directory chosen in the popup.
    std::snprintf(OK_FILES_ROOT, sizeof OK_FILES_ROOT, "%s", SysProgramPath((root_ / "none").string()).c_str());
    EXPECT_EQ(FindProgramFiles(1, 0), -1);  // asked although a root is set; closed
    EXPECT_EQ(ProgramFileList.count, 3);
    EXPECT_EQ(std::string(ProgramSearchRoot), SysProgramPath(root_.string()));
    ASSERT_EQ(popups_.Shown().size(), 4u);
    EXPECT_EQ(popups_.Shown()[0].kind, UI_POPUP_DIR_SELECT);
    EXPECT_EQ(popups_.Shown()[0].title, "Выберите корневой каталог поиска файлов QRX");
    EXPECT_NE(popups_.Shown()[2].text.find("Файлы *.qrx не найдены!"), std::string::npos);
}

TEST_F(FinderTest, WithoutBarCodesTheTableHasNoBarCodeColumn) {
    Put("sub/b.qrx", Program(U("OKname=\"Бета\"")), 2000, 1, 1, 0, 0);
    Put("a.qrx", Program(U("OKname=\"Альфа\"")), 2000, 1, 1, 0, 0);
    // Key 2 sorts by bar code, which this tree has none of, so the table has to choose another
    // order by itself.
    ProgramFileSortKey = 2;
    Scan();
    popups_.Answer(0);  // the sort menu closed without a choice
    When([] { return Visible(ProgramFilesPanel); },
         [&] {
             const int p = ProgramFilesPanel;
             int columns = 0;
             GetNumTableColumns(p, ALLFILESP_TABLE, &columns);
             // With the bar-code column gone the path moves from column 5 to column 4, so the same
             // label number now stands for another sort.
             EXPECT_EQ(columns, 4);
             EXPECT_EQ(ProgramFileSortKey, 3);  // the bar-code order falls back to the path
             EXPECT_EQ(Cell(p, ALLFILESP_TABLE, 4, 1), "a.qrx");
             EXPECT_EQ(UiTestClickTableLabel(p, ALLFILESP_TABLE, 0, 4), 0);  // the path column
             EXPECT_EQ(ProgramFileSortKey, 3);
             EXPECT_EQ(UiTestRightClickTableCell(p, ALLFILESP_TABLE, MakePoint(1, 1)), 0);
             ASSERT_EQ(popups_.Shown().size(), 1u);
             const std::vector<int>& items = popups_.Shown()[0].menuItems;
             EXPECT_EQ(items.size(), 4u);
             for (int item : items) EXPECT_NE(item, SORTMNU_SORT_BAR);
             UiTestClick(p, ALLFILESP_CLOSE);
         });
    EXPECT_EQ(ShowProgramFileTable(ProgramSearchRoot), -1);
}

TEST_F(FinderTest, StepNameSearchWantsACompleteTitle) {
    MakeTree();
    std::snprintf(OK_FILES_ROOT, sizeof OK_FILES_ROOT, "%s", SysProgramPath(root_.string()).c_str());
    const char* title = nullptr;
    // The title is taken from the step table and not written out here, so a reworded title does
    // not break the test. Entries may have no typeKey, hence the check before strcmp.
    for (int i = 0; i < StepTypeCount; ++i)
        if (StepTypeTable[i].typeKey && std::strcmp(StepTypeTable[i].typeKey, "label") == 0)
            title = StepTypeTable[i].title;
    ASSERT_TRUE(title);
    // Titles have one byte per character, so three bytes are three whole letters: a text that
    // begins a title but is not one.
    const std::string partial = std::string(title).substr(0, 3);
    popups_.Answer(1);  // the error about the title
    int rounds = 0;
    // The step-name option is chosen in the first round only; the second round relies on it still
    // being set when the panel comes back after the error. While it is on, the case option is
    // dimmed.
    auto fill = [&](const std::string& text) {
        const int p = FileSearchPanel;
        SetCtrlVal(p, FFSP_STEPTXT, text.c_str());
        if (rounds == 0) {
            EXPECT_EQ(UiTestClick(p, FFSP_STEP_NAME), 0);
            int dimmed = 0;
            GetCtrlAttribute(p, FFSP_CASE_SENS, ATTR_DIMMED, &dimmed);
            EXPECT_EQ(dimmed, 1);
            EXPECT_EQ(UiTestSavePanelImage(p, PngPath("ffsp.png").c_str()), 0);
        }
        ++rounds;
        EXPECT_EQ(UiTestClick(p, FFSP_COMMANDBUTTON), 0);
    };
    // The second action is registered only after the first has submitted the partial title, so it
    // answers the panel's return after the error and not its first showing.
    When([] { return Visible(FileSearchPanel); },
         [&] {
             fill(partial);
             When([] { return Visible(FileSearchPanel); }, [&] { fill(title); });
         });
    When([] { return Visible(ProgramFilesPanel); },
         [] { UiTestClick(ProgramFilesPanel, ALLFILESP_OPEN); });
    EXPECT_EQ(FindProgramFiles(0, 1), 0);
    EXPECT_EQ(rounds, 2);
    ASSERT_EQ(ProgramFileList.count, 1);
    EXPECT_STREQ(ProgramFileList.entries[0]->path(), "\\a.qrx");
    ASSERT_GE(popups_.Shown().size(), 1u);
    EXPECT_NE(popups_.Shown()[0].text.find("Используйте полное имя проверки!"), std::string::npos);
    // A successful step-name search also prepares the step search panel, with the title and case
    // sensitivity already filled in.
    const int fsp = StepSearchPanel();
    EXPECT_EQ(UiTestCtrlValText(fsp, FSP_NAME), title);
    int caseSens = 0;
    GetCtrlVal(fsp, FSP_CASE_SENS, &caseSens);
    EXPECT_EQ(caseSens, 1);
    EXPECT_STREQ(FileSearchText, "");  // the search text lives for its scan only
}

TEST_F(FinderTest, BarCodePopupTakesTheScannedCode) {
    // The inner lambda captures by value because it runs after scan has returned, when the
    // parameters no longer exist. A null code types nothing, and key decides how the popup ends.
    auto scan = [](const char* code, int key) {
        When([] { return Visible(ScanBarCodePanel); },
             [=] {
                 EXPECT_EQ(UiTestCtrlValText(ScanBarCodePanel, PSCANBAR_TEXTMSG), "Ожидание сканирования штрих-кода...");
                 if (code) UiTestType(ScanBarCodePanel, PSCANBAR_CODE, code);
                 UiTestSavePanelImage(ScanBarCodePanel, PngPath("pscanbar.png").c_str());
                 UiTestKey(ScanBarCodePanel, PSCANBAR_CODE, key);
             });
    };
    char code[128] = "old";
    scan("4600001", VAL_ENTER_VKEY);
    EXPECT_EQ(WaitBarCodeScan(code, sizeof code), 0);
    EXPECT_STREQ(code, "4600001");
    // Characters were typed before Esc, and the result is still -1 with an empty code: a cancelled
    // scan hands over nothing, not even the previous value.
    scan("99", VAL_ESC_VKEY);
    EXPECT_EQ(WaitBarCodeScan(code, sizeof code), -1);
    EXPECT_STREQ(code, "");

    MakeTree();
    std::snprintf(OK_FILES_ROOT, sizeof OK_FILES_ROOT, "%s", SysProgramPath(root_.string()).c_str());
    // The code is on two files: the first in the sort order is chosen.
    struct {
        // Both files match the code, so the sort key alone decides: by date c.qrx comes first, by
        // path a.qrx.
        int key;
        const char* path;
    } orders[] = {{0, "\\sub\\c.qrx"}, {3, "\\a.qrx"}};
    for (const auto& o : orders) {
        ProgramFileSortKey = o.key;
        scan("4600001", VAL_ENTER_VKEY);
        const int index = FindProgramByBarCode(0, code);
        ASSERT_GE(index, 0);
        EXPECT_STREQ(ProgramFileList.entries[index]->path(), o.path);
        EXPECT_STREQ(code, "4600001");
    }
    scan("123", VAL_ENTER_VKEY);
    EXPECT_EQ(FindProgramByBarCode(0, code), -1);  // no file carries it
    // The scanned code is returned even when no file matches, so the caller can still name it.
    EXPECT_STREQ(code, "123");

    // The start panel's bar-code button: the file found becomes the one to work with.
    RegisterShellUiCallbacks();
    const int start = LoadPanel(0, "QRX.uir", STARTP);
    ASSERT_GT(start, 0);
    StartPanelChoice = 0;
    ProgramFileSortKey = 3;
    scan("4600001", VAL_ENTER_VKEY);
    // The callback is called directly with the commit event, as a press of the button would do.
    // Its scan action has to be registered beforehand, because the popup blocks inside the call.
    startp_ScanBarCode(start, STARTP_SCAN_BARCODE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(UiTestCtrlValText(start, STARTP_FNAME_LONG), SysProgramPath(root_.string()) + "\\a.qrx");
    EXPECT_EQ(StartPanelChoice, 1);
    StartPanelChoice = 0;
    scan(nullptr, VAL_ESC_VKEY);
    startp_ScanBarCode(start, STARTP_SCAN_BARCODE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(StartPanelChoice, 0);  // cancelled: nothing changes
    DiscardPanel(start);

    // Without files carrying codes the popup does not come up.
    fs::remove(root_ / "a.qrx");
    fs::remove(root_ / "sub" / "c.qrx");
    // With a.qrx and c.qrx gone only b.qrx is left, which has no code. No scan is registered for
    // the two calls below: each must end in its message, the first for lack of codes, the second
    // for lack of files.
    popups_.Answer(1).Answer(1);
    EXPECT_EQ(FindProgramByBarCode(0, code), -1);
    fs::remove(root_ / "sub" / "b.qrx");
    EXPECT_EQ(FindProgramByBarCode(0, code), -1);
    ASSERT_EQ(popups_.Shown().size(), 2u);
    EXPECT_NE(popups_.Shown()[0].text.find("Файлы со штрих-кодом не найдены!"), std::string::npos);
    EXPECT_NE(popups_.Shown()[1].text.find("Файлы *.qrx не найдены!"), std::string::npos);
}

// ===== The information panel ================================================

int32_t RevMain(uint32_t session, char* driverRev, char* instrRev) {
    // The revision is a comma-separated list, and the panel shows only its last field, 2.5.1.
    // RevKusta has no commas, and its text is shown whole.
    EXPECT_EQ(session, 0u);
    std::strcpy(driverRev, "Драйвер, Driver, VQ6483VXI, 2.5.1");
    std::strcpy(instrRev, "");
    return 0;
}
int32_t RevKusta(uint32_t, char* driverRev, char* instrRev) {
    std::strcpy(driverRev, "KUSTA driver 1.1");
    std::strcpy(instrRev, "");
    return 0;
}

// The globals that describe the instruments are pointed at records inside the fixture, so
// FillInfoPanel can be checked without a configuration file or driver library. They must be put
// back before the fixture is destroyed, or they would point into freed memory.
class InfoPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedList_ = InstrList;
        savedCount_ = InstrCount;
        savedD_ = d6483;
        savedSternloom_ = instrSternloom;
        savedType_ = HwType;
        savedRevision_ = HwRevision;
        for (int k = 0; k < MEAS_MODE_COUNT; ++k) savedAvailable_[k] = MeasModeTable[k].available;
        auto make = [](InstrRecord& r, const char* type, const char* file, DrvRevisionFn rev, uint32_t flags) {
            std::snprintf(r.typeName, sizeof r.typeName, "%s", type);
            std::snprintf(r.driverFile, sizeof r.driverFile, "%s", file);
            r.revisionQuery = rev;
            r.flags = flags;
        };
        make(records_[0], "VQ6483VXI", "vq6483vxi_32.dll", RevMain, INSTR_MAIN);
        // Repeats the driver file of the first record: the panel lists a library once, so this
        // record must add no line.
        make(records_[1], "VQ6483VXI", "vq6483vxi_32.dll", RevMain, 0);  // the same library again
        make(records_[2], "KUSTA104", "kusta.dll", RevKusta, 0);
        make(records_[3], "NODRV", "", RevKusta, 0);                       // no library named
        for (int i = 0; i < 4; ++i) list_[i] = &records_[i];
        // The count of 5 includes this null entry, so the panel code also has to step over a gap
        // in the list.
        list_[4] = nullptr;
        InstrList = list_;
        InstrCount = 5;
        block_ = ConfigBlock{};
        block_.initWord2 = 1;  // one measuring module
        d6483 = &block_;
        instrSternloom = nullptr;
        StartupText[0] = '\0';
        ASSERT_GT(LoadInfoPanel(), 0);
    }
    void TearDown() override {
        InstrList = savedList_;
        InstrCount = savedCount_;
        d6483 = savedD_;
        instrSternloom = savedSternloom_;
        HwType = savedType_;
        HwRevision = savedRevision_;
        for (int k = 0; k < MEAS_MODE_COUNT; ++k) MeasModeTable[k].available = savedAvailable_[k];
        StartupText[0] = '\0';
    }
    // FillInfoPanel takes modes away, so they are made available first; otherwise a mode withdrawn
    // in an earlier call would still look withdrawn. Mode 0 is left alone.
    std::vector<std::string> Fill() {
        ClearListCtrl(InfoPanel, INFOP_LIST);
        for (int k = 1; k < MEAS_MODE_COUNT; ++k) MeasModeTable[k].available = 1;
        FillInfoPanel();
        return UiTestListLabels(InfoPanel, INFOP_LIST);
    }
    InstrRecord records_[4]{};
    InstrRecord* list_[5] = {};
    ConfigBlock block_{};
    InstrRecord** savedList_ = nullptr;
    int32_t savedCount_ = 0;
    ConfigBlock* savedD_ = nullptr;
    InstrRecord* savedSternloom_ = nullptr;
    int32_t savedType_ = 0, savedRevision_ = 0;
    int32_t savedAvailable_[MEAS_MODE_COUNT] = {};
    UiPopupScript popups_;
};

TEST_F(InfoPanelTest, OneLinePerDriverLibraryAndTheMakeUp) {
    HwType = 5;
    block_.OptionBytes[20] = 1;  // the hardware lacks mode 20
    EXPECT_EQ(Fill(), (std::vector<std::string>{"  Драйвер VQ6483VXI (vq6483vxi_32.dll)\033p250l2.5.1 ",
                                                "    комплектация с NEPTA-231",
                                                "  Драйвер KUSTA104 (kusta.dll)\033p250lKUSTA driver 1.1 "}));
    // Only the record flagged INSTR_MAIN is reported in the startup text; KUSTA104 appears in the
    // panel alone.
    EXPECT_STREQ(StartupText, ">> Драйвер VQ6483VXI (vq6483vxi_32.dll) 2.5.1\n");
    for (int k = 1; k <= 26; ++k) {
        // Of these, mode 20 is the one withdrawn by the option byte set above; no option was set
        // here for 4 to 10 or 12.
        const bool withdrawn = (k >= 4 && k <= 10) || k == 12 || k == 20;
        EXPECT_EQ(MeasModeTable[k].available, withdrawn ? 0 : 1) << "mode " << k;
    }
    EXPECT_EQ(UiTestSavePanelImage(InfoPanel, PngPath("infop.png").c_str()), 0);
}

TEST_F(InfoPanelTest, MakeUpFollowsTheHardware) {
    struct {
        int32_t type, revision, meters;
        bool sternloom;
        const char* line;  // "" none
    } cases[] = {
        {2, 3, 1, false, "    комплектация с OMRIK4 v.3"},
        {3, 4, 1, false, "    комплектация с OMRIK4m v.4"},
        {8, 0, 1, false, "    комплектация с OMRIK-AXIe0"},
        {9, 0, 1, false, "    комплектация с OMRIK-N(R729)"},
        {42, 0, 1, false, "    комплектация с OMRIK??"},
        {4, 0, 0, false, ""},  // no measuring module reported, no modules: no line
        {0, 0, 1, false, ""},  // the type unknown
        {4, 0, 1, true, "    комплектация с Sternloom, CUDRA"},
    };
    // An empty record is enough: the make-up line depends on the pointer being set, not on the
    // contents.
    InstrRecord sternloom{};
    for (const auto& c : cases) {
        HwType = c.type;
        HwRevision = c.revision;
        block_.initWord2 = c.meters;
        instrSternloom = c.sternloom ? &sternloom : nullptr;
        std::vector<std::string> lines = Fill();
        if (c.line[0]) {
            // Three lines mean driver, make-up, second driver, so the make-up is lines[1]; where
            // it is left out the two driver lines remain.
            ASSERT_EQ(lines.size(), 3u) << c.type;
            EXPECT_EQ(lines[1], c.line);
        } else {
            EXPECT_EQ(lines.size(), 2u) << c.type;
        }
    }
    // The AXIe and R729 modules offer the LCR modes 13..26 instead of 12.
    HwType = 8;
    block_.initWord2 = 1;
    // The last case left this pointing at the local record. It is cleared so that the AXIe check
    // is made without the extra unit.
    instrSternloom = nullptr;
    Fill();
    EXPECT_EQ(MeasModeTable[12].available, 0);
    EXPECT_EQ(MeasModeTable[13].available, 1);
    EXPECT_EQ(MeasModeTable[26].available, 1);
}

// On the simulated station: the driver's own revision and the make-up the
// main unit answers (two switch modules of a given type, an LCR meter).
TEST_F(InfoPanelTest, SimulatedStationMakeUp) {
    // The real list goes back first, so that ReleaseInstrumentsCfg works on what the configuration
    // owns and not on the fixture's arrays.
    InstrList = savedList_;
    InstrCount = savedCount_;
    d6483 = savedD_;
    ReleaseInstrumentsCfg();
    // The simulated unit takes its make-up from the environment, so the variables are set before
    // the driver is loaded and opened.
    setenv("VQ6483_CONFIG", Utf8Path(QRX_SAMPLES_DIR, "/vxi6483.ini").c_str(), 1);
    setenv("VQ6483_MODULE_TYPE", "0x154", 1);
    setenv("VQ6483_LCR_METER", "E7-20", 1);
    const std::string cfg = Cp1251Path(TestScratchTestDir(), "/qrx-info.cfg");
    const std::string text =
        "[COMMON]\n[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nP1 = MAIN 1:1\nP1ID = m\nP1NCHANS = 400\n";
    ASSERT_EQ(SysWriteWholeFile(cfg.c_str(), text.data(), text.size(), 0), 0);
    ASSERT_EQ(LoadInstrumentsCfg(cfg.c_str()), 0);
    ASSERT_TRUE(instr6483 && instr6483->initEx && d6483);
    using InitEx = int32_t (*)(const char*, const char*, int32_t*, int32_t*, int32_t*, uint32_t*);
    int32_t points = 0, meters = 0, modules = 0;
    ASSERT_EQ(reinterpret_cast<InitEx>(instr6483->initEx)("vxi6483.ini", nullptr, &points, &meters, &modules,
                                                           &instr6483->session), 0);
    // The counts reported by the driver are copied into the configuration block, where the make-up
    // line reads them; opening the session does not do it here.
    d6483->initWord2 = meters;
    d6483->initWord3 = modules;
    HwType = 4;
    std::vector<std::string> lines = Fill();
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 can match only at the start, so this checks a prefix; the library's
    // file name is left open.
    EXPECT_EQ(lines[0].rfind("  Драйвер VQ6483VXI (", 0), 0u) << U(lines[0]);
    EXPECT_NE(lines[0].find("\033p250l1.0.0 "), std::string::npos) << U(lines[0]);
    // Two switch modules of type 0x154 give LOBRA3 twice, and CUDRA follows from HwType 4.
    EXPECT_EQ(lines[1], "    комплектация с LOBRA3, LOBRA3, CUDRA, LCR-измерителем");
    EXPECT_EQ(UiTestSavePanelImage(InfoPanel, PngPath("infop_station.png").c_str()), 0);
    // Without an LCR meter the unit answers an empty name: none is listed.
    instr6483->close(instr6483->session);
    instr6483->session = 0;
    // The session is closed and opened again around this change, so the new session starts without
    // the meter. The module counts copied earlier still hold.
    unsetenv("VQ6483_LCR_METER");
    ASSERT_EQ(reinterpret_cast<InitEx>(instr6483->initEx)("vxi6483.ini", nullptr, &points, &meters, &modules,
                                                           &instr6483->session), 0);
    lines = Fill();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "    комплектация с LOBRA3, LOBRA3, CUDRA");
    instr6483->close(instr6483->session);
    instr6483->session = 0;
    unsetenv("VQ6483_MODULE_TYPE");
    ReleaseInstrumentsCfg();
    DeleteFile(cfg.c_str());
    // The pointers saved by SetUp were given up by the release at the start of this test. The
    // current values are saved in their place, so TearDown does not restore stale ones.
    savedList_ = InstrList;
    savedCount_ = InstrCount;
    savedD_ = d6483;
}

TEST(InfoNames, SwitchAndMeasuringModules) {
    struct {
        // Several codes can share a name, as 0x18B and 0xAB00003 do. An unknown code still yields
        // a printable name with question marks, not a null pointer.
        int32_t code;
        const char* name;
    } switches[] = {{0x154, "LOBRA3"}, {0x18B, "LOBRA7"}, {0xAB00003, "LOBRA7"}, {0xAB00007, "R729"}, {1, "LOBRA??"}};
    for (const auto& s : switches) EXPECT_STREQ(SwitchModuleName(s.code), s.name) << s.code;
    struct {
        int32_t type;
        // Type 0 has a name here although the panel prints no make-up line for it. The values 7
        // and -1 cover a gap between known types and a negative index, and both get the
        // placeholder.
        const char* name;
    } meters[] = {{0, "OMRIK2"}, {4, "CUDRA"}, {6, "CUDRA-1000"}, {7, "OMRIK??"}, {8, "OMRIK-AXIe0"}, {-1, "OMRIK??"}};
    for (const auto& m : meters) EXPECT_STREQ(MeasModuleName(m.type), m.name) << m.type;
}

}  // namespace
