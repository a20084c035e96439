// The day's administration log (every log line, encoded), its purge and
// viewer, and the quality passport viewer.
#include "QRX.h"
#undef TEST
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/common.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "shell/Main.h"
#include "tests/root_listing.h"
#include "tests/shell/file_bytes.h"
#include "test_scratch.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

// Runs the administration log and the passport viewer against a scratch folder set as the common
// data folder. The fixture redirects that global folder and the related options. The tests then
// write or log files there, call the open, purge and viewer functions, call panel callbacks as the
// UI would, and read labels, texts and disk bytes back. Program texts are Windows-1251 while names
// on disk and failure messages are UTF-8, so helpers convert between them. The log handle, panels
// and options are shared globals, so the log is closed and the panels are hidden before the folder
// is restored and removed.
std::string U(const std::string& s) { return cp1251::ToUtf8(s); }

// A file name of the program's (Windows-1251) as it is on disk.
fs::path F(const char* name) { return fs::path(U(name)); }

// Gives file contents in the log's encoded form: the marker in the clear, then the scrambled text.
// ScrambleLine works in place and gets no length, so the text is taken by value and relies on the
// terminating zero that data() guarantees.
std::string Encoded(std::string text) {
    ScrambleLine(text.data());
    return std::string(ENCODED_MARKER) + text;
}

// Backdates the modification time so that ages can be tested without waiting. Call it after the
// contents are written, because a later write would set the time to now again.
void SetAge(const fs::path& p, std::chrono::hours age) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

class AdminLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = TestScratchMake(std::string("adminlog-") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(dir_.empty());
        // Kept before it is overwritten, because the folder is a global of the whole process and
        // TearDown has to put it back.
        std::snprintf(savedFolder_, sizeof savedFolder_, "%s", CommonDataFolder);
        std::snprintf(CommonDataFolder, sizeof CommonDataFolder, "%s", SysProgramPath(dir_.string()).c_str());
        NewScript();
        // The limit that PurgeAndViewerOrder builds its two old files around.
        AdminLogDays = 100;
        CurPrivilege = 0;
        POSPRINT_SAVEMODE = 0;
        POSPRINT_FOLDER[0] = '\0';
        FlushLog();
    }
    void TearDown() override {
        // The log goes first, so that no handle stays open on a file in the folder about to be
        // removed.
        CloseAdminLog();
        if (AdminLogsPanel > 0) HidePanel(AdminLogsPanel);
        if (PassportsPanel > 0) HidePanel(PassportsPanel);
        // A non-zero argument takes down all popups at once, so a test stopped half-way by an
        // assertion leaves no dialog to the next one.
        RemovePopup(1);
        popups_.reset();
        std::snprintf(CommonDataFolder, sizeof CommonDataFolder, "%s", savedFolder_);
        // Closing makes a day's log read-only, so owner rights are added back throughout the tree
        // before it is removed.
        for (auto& e : fs::recursive_directory_iterator(dir_))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    // The disk path the day's log opens under, worked out anew at each call.
    fs::path Today() const { return dir_ / "AdminLOG" / (std::string(DateTextDMY()) + ".log"); }
    // A fresh answer queue (the old script takes its hook along when it goes).
    void NewScript() {
        // Assigning straight over the old script would build the new one first and destroy the old
        // one after it, and that would take away the hook just set. Hence the separate reset.
        popups_.reset();
        popups_ = std::make_unique<UiPopupScript>();
    }
    fs::path dir_;
    char savedFolder_[MAX_PATHNAME_LEN] = "";
    std::unique_ptr<UiPopupScript> popups_;
};

}  // namespace

// With the common data folder unset (before start-up works it out, as in a
// test of another part), the administration log opens in the program's own
// data folder, and the file system's root is left as it was.
TEST_F(AdminLogTest, WithTheDataFolderUnsetTheLogNeverLandsInTheRoot) {
    // Taken before the log is opened, so that the comparison at the end holds only what came or
    // went during this test.
    const RootListing before = RootListing::Take();
    const char* saved = std::getenv("QRX_COMMON_APPDATA_DIR");
    // The pointer from getenv may go stale once setenv changes the variable, so the value is
    // copied. After that, saved only tells whether the variable was set at all, which keeps
    // "unset" apart from "set but empty".
    const std::string keep = saved ? saved : "";
    // With the folder name empty, opening the log works its place out from this variable, so it
    // has to point into the scratch folder first.
    setenv("QRX_COMMON_APPDATA_DIR", (dir_ / "common-data").c_str(), 1);
    CommonDataFolder[0] = '\0';
    ASSERT_EQ(OpenAdminLog(), 0);
    ASSERT_NE(AdminLogFile, nullptr);
    const fs::path own = dir_ / "common-data" / "Korvant" / "QRX-6483";
    EXPECT_EQ(std::string(AdminLogPath),
              SysProgramPath((own / "AdminLOG" / (std::string(DateTextDMY()) + ".log")).string()));
    EXPECT_TRUE(fs::exists(SysDiskPath(AdminLogPath)));
    CloseAdminLog();
    if (saved) setenv("QRX_COMMON_APPDATA_DIR", keep.c_str(), 1);
    else unsetenv("QRX_COMMON_APPDATA_DIR");
    // Opening the log fills in the common folder itself, not just the log's own path.
    EXPECT_EQ(std::string(CommonDataFolder), SysProgramPath(own.string()));
    // The root's own day log may be another program's: only what came or went counts.
    EXPECT_EQ(before.DifferencesTo(RootListing::Take(), [](const std::string& name) { return name == "AdminLOG"; }),
              "");
}

// Every line of any level goes into the day's log, encoded; the viewer shows
// today's log decoded while it is open, and logging goes on afterwards.
TEST_F(AdminLogTest, DayLogRecordsEveryLineEncoded) {
    ASSERT_EQ(OpenAdminLog(), 0);
    ASSERT_NE(AdminLogFile, nullptr);
    LogMsg(LOG_TEXT, "Начало работы %d", 1);
    LogMsg(LOG_ERROR, "%s", "Цепь X1:2 - X2:6 обрыв");
    LogMsg(LOG_DETAIL, "%s", "подробность");
    // Two buffers lie between LogMsg and the disk: FlushLog passes on the program's pending lines,
    // and fflush empties the stream's buffer. The file is read through another handle, so both are
    // needed.
    FlushLog();
    std::fflush(AdminLogFile);
    std::string bytes = ReadBytes(Today());
    ASSERT_EQ(bytes.compare(0, 9, "<encoded>"), 0);
    EXPECT_EQ(bytes.find("Начало"), std::string::npos);  // nothing in the clear
    // The whole file is decoded in place as one C string, marker included, so it is ended with a
    // zero and read back through c_str().
    bytes.push_back('\0');
    UnscrambleLine(bytes.data());
    std::string plain(bytes.c_str());
    EXPECT_NE(plain.find("Начало работы 1"), std::string::npos) << U(plain);
    EXPECT_NE(plain.find("Цепь X1:2 - X2:6 обрыв"), std::string::npos);

    ASSERT_EQ(OpenAdminLogViewer(), 0);
    EXPECT_EQ(UiTestListLabels(AdminLogsPanel, ADMLOGSP_LIST), std::vector<std::string>{DateTextDMY()});
    std::string shown = UiTestCtrlValText(AdminLogsPanel, ADMLOGSP_LOG);
    EXPECT_NE(shown.find("Начало работы 1"), std::string::npos) << U(shown);
    ASSERT_NE(AdminLogFile, nullptr) << "the log is open again";
    LogMsg(LOG_TEXT, "%s", "после просмотра");
    FlushLog();
    std::fflush(AdminLogFile);
    bytes = ReadBytes(Today());
    EXPECT_EQ(bytes.compare(0, 9, "<encoded>"), 0);
    // The search starts at 9, just past the first marker. A second one further on would mean that
    // reopening had started the file afresh instead of adding to it.
    EXPECT_EQ(bytes.find("<encoded>", 9), std::string::npos) << "one marker only";
    bytes.push_back('\0');
    UnscrambleLine(bytes.data());
    EXPECT_NE(std::string(bytes.c_str()).find("после просмотра"), std::string::npos);
    admlogspClose(AdminLogsPanel, ADMLOGSP_CLOSE, EVENT_COMMIT, nullptr, 0, 0);

    // At shutdown: made read-only; a log that holds (almost) nothing goes.
    CloseAdminLog();
    int readOnly = 0;
    GetFileAttrs(SysProgramPath(Today().string()).c_str(), &readOnly, nullptr, nullptr, nullptr);
    EXPECT_EQ(readOnly, 1);
    // Removing the day's file makes the next opening start from nothing. No line is logged before
    // the close, so the log counts as empty and the close has to delete it.
    fs::permissions(Today(), fs::perms::owner_write, fs::perm_options::add);
    fs::remove(Today());
    ASSERT_EQ(OpenAdminLog(), 0);
    CloseAdminLog();
    EXPECT_FALSE(fs::exists(Today()));
}

// The purge goes by modification time, not by the date in the name: 02-02-2025 stays because its
// file is 100.5 days old. The viewer lists the newest date first, so 15-01-2026 leads although
// 03-12-2025 was written after it.
TEST_F(AdminLogTest, PurgeAndViewerOrder) {
    fs::create_directories(dir_ / "AdminLOG");
    WriteBytes(dir_ / "AdminLOG" / "01-02-2025.log", Encoded("старый"));
    WriteBytes(dir_ / "AdminLOG" / "02-02-2025.log", Encoded("на границе"));
    WriteBytes(dir_ / "AdminLOG" / "15-01-2026.log", Encoded("январь"));
    // An extension in capitals still counts as a log, while note.txt stays out of the list.
    WriteBytes(dir_ / "AdminLOG" / "03-12-2025.LOG", Encoded("декабрь"));
    WriteBytes(dir_ / "AdminLOG" / "note.txt", "не протокол");
    // Whole days counted toward zero: 100.5 days are 100 and kept, 101.5 are
    // 101 and go; half a day from either boundary, however slow the machine.
    SetAge(dir_ / "AdminLOG" / "01-02-2025.log", std::chrono::hours(101 * 24 + 12));
    SetAge(dir_ / "AdminLOG" / "02-02-2025.log", std::chrono::hours(100 * 24 + 12));
    PurgeAdminLogs();
    EXPECT_FALSE(fs::exists(dir_ / "AdminLOG" / "01-02-2025.log"));
    EXPECT_TRUE(fs::exists(dir_ / "AdminLOG" / "02-02-2025.log"));

    ASSERT_EQ(OpenAdminLogViewer(), 0);
    EXPECT_EQ(UiTestListLabels(AdminLogsPanel, ADMLOGSP_LIST),
              (std::vector<std::string>{"15-01-2026", "03-12-2025", "02-02-2025"}));
    // The top entry is shown as soon as the viewer opens, without a selection.
    EXPECT_EQ(UiTestCtrlValText(AdminLogsPanel, ADMLOGSP_LOG), "январь");
    // Setting the index from code raises no event, so the list's callback is called by hand.
    SetCtrlIndex(AdminLogsPanel, ADMLOGSP_LIST, 1);
    admlogspList(AdminLogsPanel, ADMLOGSP_LIST, EVENT_VAL_CHANGED, nullptr, 0, 0);
    EXPECT_EQ(UiTestCtrlValText(AdminLogsPanel, ADMLOGSP_LOG), "декабрь");
    fs::create_directories(Utf8Path(QRX_PNG_DIR));
    EXPECT_EQ(UiTestSavePanelImage(AdminLogsPanel, Cp1251Path(QRX_PNG_DIR, "/admin_logs.png").c_str(), nullptr, nullptr), 0);
    admlogspClose(AdminLogsPanel, ADMLOGSP_CLOSE, EVENT_COMMIT, nullptr, 0, 0);
}

TEST_F(AdminLogTest, Passports) {
    fs::path folder = dir_ / "DAdavizav";
    fs::create_directories(folder);
    WriteBytes(folder / F("Жгут 10.txt"), Encoded("Паспорт 10\nгоден\n"));
    // Not encoded, and with blank lines at the end: the viewer has to show such a file unchanged,
    // trailing newlines included.
    WriteBytes(folder / F("Жгут 2.txt"), "Паспорт 2\nгоден\n\n\n");
    WriteBytes(folder / F("Жгут 3.TXT"), Encoded("Паспорт 3"));
    WriteBytes(folder / "other.log", "не паспорт");
    SetAge(folder / F("Жгут 10.txt"), std::chrono::hours(30));
    SetAge(folder / F("Жгут 2.txt"), std::chrono::hours(10));
    SetAge(folder / F("Жгут 3.TXT"), std::chrono::hours(20));
    // A folder set in the options but missing: the standard folder.
    POSPRINT_SAVEMODE = 2;
    std::snprintf(POSPRINT_FOLDER, sizeof POSPRINT_FOLDER, "%s", (dir_ / "missing").c_str());
    CurPrivilege = 2;
    ASSERT_EQ(OpenPassportViewer(), 0);
    // The handle is read once and used again after the viewer is closed and reopened, so the test
    // counts on the panel keeping it.
    const int p = PassportsPanel;
    // Starts at the opposite of the expected value, so a query that sets nothing cannot pass.
    int visible = 1;
    GetCtrlAttribute(p, QPASSP_DELETE, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0) << "an operator does not see the delete button";
    EXPECT_EQ(UiTestListLabels(p, QPASSP_LIST), (std::vector<std::string>{"Жгут 2", "Жгут 3", "Жгут 10"}));
    EXPECT_EQ(UiTestCtrlValText(p, QPASSP_LOG), "Паспорт 2\nгоден\n\n\n");
    SetCtrlVal(p, QPASSP_SORT, 1);
    qpasspSort(p, QPASSP_SORT, EVENT_VAL_CHANGED, nullptr, 0, 0);
    // The exact reverse of the first order. A plain text comparison of the names would give 10, 2,
    // 3, which matches neither order.
    EXPECT_EQ(UiTestListLabels(p, QPASSP_LIST), (std::vector<std::string>{"Жгут 10", "Жгут 3", "Жгут 2"}));
    EXPECT_EQ(UiTestCtrlValText(p, QPASSP_LOG), "Паспорт 10\nгоден\n");  // decoded
    qpasspClose(p, QPASSP_CLOSE, EVENT_COMMIT, nullptr, 0, 0);

    // The administrator deletes marked ones; a new sort does not bring them back.
    CurPrivilege = 0;
    POSPRINT_SAVEMODE = 0;
    ASSERT_EQ(OpenPassportViewer(), 0);
    GetCtrlAttribute(p, QPASSP_DELETE, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    // The marks below go by position: 0 and 2 are "Жгут 2" and "Жгут 10" only in this order, so it
    // is set here instead of relying on the last visit.
    SetCtrlVal(p, QPASSP_SORT, 0);
    qpasspSort(p, QPASSP_SORT, EVENT_VAL_CHANGED, nullptr, 0, 0);
    CheckListItem(p, QPASSP_LIST, 0, 1);
    CheckListItem(p, QPASSP_LIST, 2, 1);
    // Export first: plain text under the same names.
    fs::create_directories(dir_ / "export");
    NewScript();
    // Answers are used up in the order given: the chosen folder with its path, then the button of
    // the closing message.
    popups_->Answer(VAL_DIRECTORY_SELECTED, SysProgramPath((dir_ / "export").string())).Answer(1);
    qpasspExport(p, QPASSP_EXPORT, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_EQ(popups_->Shown().size(), 2u);
    EXPECT_EQ(popups_->Shown()[0].title, "Выберите папку экспорта файлов");
    EXPECT_EQ(popups_->Shown()[1].text, "Экспортировано файлов: 2");
    // The source was encoded and had bare \n line ends; the export is decoded and has \r\n.
    EXPECT_EQ(ReadBytes(dir_ / "export" / F("Жгут 10.txt")), "Паспорт 10\r\nгоден\r\n");

    NewScript();
    // The first answer confirms the deletion, the second closes the result message. The marks set
    // before the export must still stand, since two files are counted.
    popups_->Answer(1).Answer(1);
    qpasspDelete(p, QPASSP_DELETE, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_EQ(popups_->Shown().size(), 2u);
    EXPECT_EQ(popups_->Shown()[0].text,
              "Выбрано файлов паспортов качества: 2.\nВы уверены, что желаете удалить эти файлы?\n\n"
              "Внимание: востановить удаленные файлы будет невозможно!");
    EXPECT_EQ(popups_->Shown()[1].text, "Удалено файлов паспортов качества: 2");
    EXPECT_FALSE(fs::exists(folder / F("Жгут 2.txt")));
    EXPECT_FALSE(fs::exists(folder / F("Жгут 10.txt")));
    EXPECT_EQ(UiTestListLabels(p, QPASSP_LIST), std::vector<std::string>{"Жгут 3"});
    SetCtrlVal(p, QPASSP_SORT, 1);
    qpasspSort(p, QPASSP_SORT, EVENT_VAL_CHANGED, nullptr, 0, 0);
    EXPECT_EQ(UiTestListLabels(p, QPASSP_LIST), std::vector<std::string>{"Жгут 3"});
    fs::create_directories(Utf8Path(QRX_PNG_DIR));
    EXPECT_EQ(UiTestSavePanelImage(p, Cp1251Path(QRX_PNG_DIR, "/passports.png").c_str(), nullptr, nullptr), 0);
    qpasspClose(p, QPASSP_CLOSE, EVENT_COMMIT, nullptr, 0, 0);
}
