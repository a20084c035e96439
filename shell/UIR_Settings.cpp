// The user's window settings and recent files, kept in the current user's
// registry (a store file under the XDG config folder), and the start panel
// that offers the recent files.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "platform/sys/files.h"
#include "platform/sys/ini.h"
#include "platform/sys/registry.h"
#include "platform/sys/threads.h"
#include "libraries/Libraries.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

// Moves window geometry, dialog folders and recent files between the registry and the live user
// interface through one INI object in memory. LoadUserSettings creates and applies that object;
// SaveUserSettings collects the current state into it, writes it out and frees it, so a later load
// starts afresh. The recent-file list is mirrored in the File menu, and its order sets both the
// access keys and the stored numbers. ShowStartPanel offers the same list and pumps events until a
// callback sets StartPanelChoice.
const char UserSettingsKey[] = "Software\\Korvant\\DIDO6483\\QRX6483\\";
int32_t StartMaximized = 0;
int StartChoicePanel = 0;
// 0 while the start panel waits, 1 after startp_Work or a successful bar-code search, 2 after
// startp_Edit.
int32_t StartPanelChoice = 0;

namespace {

constexpr int kRegistryUser = 1;     // HKEY_CURRENT_USER in the INI calls
constexpr int kRecentMax = 5;

// Null before the first load and after a save. GetInt checks for that but PutInt does not, so
// PutInt may be called only while the object exists.
IniText g_settings = nullptr;

struct RecentFile {
    int item;  // menu item, 0 without a menu bar
    std::string path;
    std::string text;  // the path shortened to 32 characters
};
std::vector<RecentFile> g_recent;  // most recent first
// True between a load and the next save; outside that time AddRecentFile refuses new entries.
bool g_recentMade = false;

// Returns 0 without a main panel. Callers test for a positive handle, so the list also works with
// no menu.
int MainBar() { return MainPanel > 0 ? GetPanelMenuBar(MainPanel) : 0; }

// Falls back to the full path when shortening fails, and to an empty text for a null path. The
// buffer has one extra byte for the terminator.
std::string Shortened(const char* path, int length) {
    std::vector<char> out(static_cast<size_t>(length) + 1, '\0');
    if (!ShortenPathText(out.data(), path, length)) return path ? path : "";
    return out.data();
}

// The items carry access keys 1..5 in their order.
void RelabelRecent() {
    int bar = MainBar();
    if (bar <= 0) return;
    for (size_t i = 0; i < g_recent.size(); ++i) {
        if (g_recent[i].item <= 0) continue;
        // The double underscore marks the following character as the access key, so the first
        // entry becomes "__1 " plus its shortened path.
        std::string label = "__" + std::to_string(i + 1) + " " + g_recent[i].text;
        SetMenuBarAttribute(bar, g_recent[i].item, ATTR_ITEM_NAME, label.c_str());
    }
}

// A file's full path: a name relative to the current folder (a command
// line's) is made absolute there, "\\" taken as "/".
std::string FullPath(const char* path) {
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    // If the current folder can't be read or joined, the name stays relative and is compared in
    // that form.
    if (!p.empty() && p[0] != '/') {
        char dir[MAX_PATHNAME_LEN] = "", full[MAX_PATHNAME_LEN] = "";
        if (GetDir(dir) == 0 && MakePathname(dir, p.c_str(), full) == 0) p = full;
    }
    // "/./" and "//" say nothing of the file.
    for (size_t at; (at = p.find("/./")) != std::string::npos;) p.erase(at, 2);
    // Erasing one slash at a time also reduces longer runs: "a///b" becomes "a//b" and then "a/b".
    for (size_t at; (at = p.find("//")) != std::string::npos;) p.erase(at, 1);
    return p;
}

// Puts a file first in the list: an existing entry for it is removed, the new one inserted, the
// surplus trimmed and everything renumbered. The full path is copied before the list changes, so
// the argument may point into the list's own strings.
void AddRecentInFront(const char* given) {
    const std::string full = FullPath(given);
    const char* path = full.c_str();
    std::string text = Shortened(path, 32);
    int bar = MainBar();
    // Each file once, known by its full path.
    for (size_t i = 0; i < g_recent.size(); ++i)
        if (g_recent[i].path == full) {
            if (bar > 0 && g_recent[i].item > 0) DiscardMenuItem(bar, g_recent[i].item);
            g_recent.erase(g_recent.begin() + static_cast<long>(i));
            // Stopping here is enough because the list holds a path at most once, and it avoids
            // going on with an index that the erase has shifted.
            break;
        }
    RecentFile r{0, path, text};
    if (bar > 0) {
        // The new item goes above the current first one, or above the exit line when there is
        // none. The duplicate has to be gone by now, or this could name a discarded item.
        int before = g_recent.empty() || g_recent[0].item <= 0 ? MNU_FILE_ABOVE_EXIT_LINE : g_recent[0].item;
        int item = NewMenuItem(bar, MNU_FILE, text.c_str(), before, 0, mnuRecentFileCallback, nullptr);
        if (item > 0) r.item = item;
    }
    g_recent.insert(g_recent.begin(), r);
    // A sixth file pushes out the last entry, and its menu item is discarded first, while its
    // number is still known.
    while (static_cast<int>(g_recent.size()) > kRecentMax) {
        if (bar > 0 && g_recent.back().item > 0) DiscardMenuItem(bar, g_recent.back().item);
        g_recent.pop_back();
    }
    // Insertion shifts the positions, so the access keys of the remaining items have to be written
    // again.
    RelabelRecent();
}

// Returns true only for a tag that was found; false also covers settings that are not loaded.
bool GetInt(const char* section, const char* tag, int* value) {
    return g_settings && Ini_GetInt(g_settings, section, tag, value) > 0;
}

void FillStartList() {
    if (StartChoicePanel <= 0) return;
    ClearListCtrl(StartChoicePanel, STARTP_FLIST);
    InsertListItem(StartChoicePanel, STARTP_FLIST, -1, "<новый файл>", "");
    // The label is shortened for display, while the item's value keeps the full path that
    // startp_FList later copies.
    for (const RecentFile& r : g_recent)
        InsertListItem(StartChoicePanel, STARTP_FLIST, -1, Shortened(r.path.c_str(), 60).c_str(), r.path.c_str());
    if (!g_recent.empty()) {
        SetCtrlVal(StartChoicePanel, STARTP_FNAME, Shortened(g_recent[0].path.c_str(), 60).c_str());
        SetCtrlVal(StartChoicePanel, STARTP_FNAME_LONG, g_recent[0].path.c_str());
        // Index 0 is the new-file entry, so index 1 is the most recent file.
        SetCtrlIndex(StartChoicePanel, STARTP_FLIST, 1);
        SetActiveCtrl(StartChoicePanel, STARTP_FLIST);
    }
}

}  // namespace

// Returns 1 when the file was taken, and 0 for a null or empty path or while the list is not made.
int AddRecentFile(const char* path) {
    if (!g_recentMade || !path || !*path) return 0;
    AddRecentInFront(path);
    return 1;
}

// 0 means either an index out of range or an entry without a menu item.
int RecentFileMenuItem(int index) {
    if (index < 0 || index >= static_cast<int>(g_recent.size())) return 0;
    return g_recent[static_cast<size_t>(index)].item;
}

int RecentFileCount() { return static_cast<int>(g_recent.size()); }

// The pointer leads into the list's own string, so it holds only until the list next changes. Copy
// it if it is needed longer.
const char* RecentFilePath(int index) {
    if (index < 0 || index >= RecentFileCount()) return nullptr;
    return g_recent[static_cast<size_t>(index)].path.c_str();
}

void mnuRecentFileCallback(int, int menuItem, void*, int) {
    for (const RecentFile& r : g_recent)
        if (r.item == menuItem) {
            std::string path = r.path;  // the open may reorder the list
            ReopenTestProgram(path.c_str());
            // Leaving at once is required: the open may have changed g_recent, and the loop could
            // not go on with its old iterators.
            return;
        }
}

// Returns 0 only when the INI object can't be created. The result of the registry read is not
// examined, so with nothing stored the defaults below apply and 1 is returned.
int LoadUserSettings() {
    if (!g_settings) g_settings = Ini_New(0);
    if (!g_settings) return 0;
    Ini_ReadFromRegistry(g_settings, kRegistryUser, UserSettingsKey);

    // Folders of the file dialogs.
    int count = Ini_NumberOfItems(g_settings, "DIRs History");
    // The dialogs' present history is cleared only if there are stored folders to replace it.
    if (count > 0) ClearFileSelectDirHistory();
    for (int i = 1; i <= count; ++i) {
        char tag[32], dir[MAX_PATHNAME_LEN] = "";
        std::snprintf(tag, sizeof tag, "DIR%d", i);
        if (Ini_GetStringIntoBuffer(g_settings, "DIRs History", tag, dir, sizeof dir) > 0 && dir[0])
            AddFileSelectDirHistory(dir);
    }

    // Recent files, number 1 the most recent: added from the highest down.
    if (!g_recentMade) {
        g_recentMade = true;
        g_recent.clear();
    }
    for (int i = kRecentMax; i >= 1; --i) {
        char tag[32], path[MAX_PATHNAME_LEN] = "";
        std::snprintf(tag, sizeof tag, "Filename%d", i);
        if (Ini_GetStringIntoBuffer(g_settings, "FILE MenuList", tag, path, sizeof path) > 0 && path[0])
            AddRecentInFront(path);
    }
    FillStartList();

    if (MainPanel > 0) {
        int v = 0;
        // Stored geometry is bounded from below: a TOP of -40 becomes 0, and a HEIGHT of 120
        // becomes 300.
        if (GetInt("MPanel", "TOP", &v)) SetPanelAttribute(MainPanel, ATTR_TOP, std::max(v, 0));
        if (GetInt("MPanel", "LEFT", &v)) SetPanelAttribute(MainPanel, ATTR_LEFT, std::max(v, 0));
        if (GetInt("MPanel", "HEIGHT", &v)) SetPanelAttribute(MainPanel, ATTR_HEIGHT, std::max(v, 300));
        if (GetInt("MPanel", "WIDTH", &v)) SetPanelAttribute(MainPanel, ATTR_WIDTH, std::max(v, 600));
        int pitch = 12;
        if (!GetInt("MPanel", "PITCH", &pitch)) pitch = 12;
        SetCtrlVal(MainPanel, MP_PITCH, pitch);
        // The callback is called directly with a commit event, so the restored pitch goes through
        // the same handling as one chosen by the user.
        mp_Pitch(MainPanel, MP_PITCH, EVENT_COMMIT, nullptr, 0, 0);
        // The maximized state is only recorded here, and a missing tag counts as not maximized.
        StartMaximized = GetInt("MPanel", "MAXIMIZE", &v) ? (v ? 1 : 0) : 0;

        int page = StepTablePanel();
        if (page > 0) {
            int width = 0;
            GetPanelAttribute(page, ATTR_WIDTH, &width);
            // Without stored widths the two columns share the page with the
            // row labels and the frame, so no horizontal scroll bar appears.
            int labels = 0;
            GetCtrlAttribute(page, TEST_TSTTABLE, ATTR_ROW_LABELS_WIDTH, &labels);
            // For a page 600 wide with row labels of 60, d1 is 200 and d2 is 400 - 60 - 6 = 334.
            // Together with the labels that makes 594, leaving 6 for the frame.
            int d1 = width / 3, d2 = 2 * width / 3 - labels - 6;
            // The computed widths serve as defaults, which is why the results of these two lookups
            // are ignored.
            GetInt("TstTable", "delim", &d1);
            GetInt("TstTable", "delim2", &d2);
            SetTableColumnAttribute(page, TEST_TSTTABLE, 1, ATTR_COLUMN_WIDTH, std::max(d1, 10));
            SetTableColumnAttribute(page, TEST_TSTTABLE, 2, ATTR_COLUMN_WIDTH, std::max(d2, 10));
            int splitter = 0, logH = 0, tstT = 0, tstH = 0;
            // The four values describe one layout and are applied together or not at all. The
            // splitter must also lie between 48 and the stored table height.
            if (GetInt("TstTable", "splitter", &splitter) && GetInt("TstTable", "log_h", &logH) &&
                GetInt("TstTable", "tst_t", &tstT) && GetInt("TstTable", "tst_h", &tstH) && splitter >= 48 &&
                splitter <= tstH) {
                SetCtrlAttribute(page, TEST_SPLITTER, ATTR_TOP, splitter);
                SetCtrlAttribute(page, TEST_LOG, ATTR_HEIGHT, logH);
                SetCtrlAttribute(page, TEST_TSTTABLE, ATTR_TOP, tstT);
                SetCtrlAttribute(page, TEST_TSTTABLE, ATTR_HEIGHT, tstH);
            }
        }
    }
    // The table import's column choices. The report viewer's section and the
    // text editors' histories stay in UserSettings as read and are written
    // back unchanged until their owners read them.
    LoadImportSettings(g_settings);
    PumpEvents();
    char dir[MAX_PATHNAME_LEN] = "";
    // Changes the current folder, against which FullPath resolves relative names added after this
    // point.
    if (Ini_GetStringIntoBuffer(g_settings, "COMMON", "LastDir", dir, sizeof dir) > 0 && dir[0]) SetDir(dir);
    return 1;
}

namespace {
void PutInt(const char* section, const char* tag, int value) { Ini_PutInt(g_settings, section, tag, value); }

// The ".qrx" file type in the user's own classes (HKEY_CURRENT_USER
// "Software\Classes", as on Windows), never in the machine's store, which
// the user need not be able to write or read (the desktop's own MIME
// registration is made at start-up).
void RegisterFileType() {
    char folder[MAX_PATHNAME_LEN] = "";
    if (GetProjectDir(folder) < 0) return;
    std::string program = std::string(folder) + "/QRX6483";
    // Both parts are quoted so that a program folder or a file name with spaces stays one
    // argument.
    std::string command = "\"" + program + "\" \"%1\"";
    // The open command is written first, and a failure ends the registration, so the extension is
    // not tied to a class without a command.
    if (RegWriteString(kRegistryUser, "Software\\Classes\\Korvant.QRX6483\\shell\\open\\command", "", command.c_str()) !=
        0)
        return;
    std::string icon = program + "ok.ico";
    // Without the icon file, the program itself is named as the icon source.
    RegWriteString(kRegistryUser, "Software\\Classes\\Korvant.QRX6483\\DefaultIcon", "",
                   FileExists(icon.c_str(), nullptr) > 0 ? icon.c_str() : program.c_str());
    RegWriteString(kRegistryUser, "Software\\Classes\\.qrx", "", "Korvant.QRX6483");
}
}  // namespace

// Returns 1 only if the registry write succeeded, and 0 also when no settings were loaded. Call it
// while the main panel still exists, or its geometry is not collected and the values read earlier
// are written back. The file type is registered in either case.
int SaveUserSettings() {
    int result = 0;
    if (g_settings) {
        Ini_RemoveSection(g_settings, "DIRs History");
        int n = GetFileSelectDirHistoryCount();
        for (int i = 0; i < n; ++i) {
            char dir[MAX_PATHNAME_LEN] = "", tag[32];
            if (GetFileSelectDirHistory(i, dir, sizeof dir) < 0) continue;
            std::snprintf(tag, sizeof tag, "DIR%d", i + 1);
            Ini_PutRawString(g_settings, "DIRs History", tag, dir);
        }
        // The section is removed first so that a shorter list leaves no old tags: going from five
        // files to three must also drop Filename4 and Filename5.
        Ini_RemoveSection(g_settings, "FILE MenuList");
        for (size_t i = 0; i < g_recent.size(); ++i) {
            char tag[32];
            std::snprintf(tag, sizeof tag, "Filename%d", static_cast<int>(i) + 1);
            Ini_PutRawString(g_settings, "FILE MenuList", tag, g_recent[i].path.c_str());
        }
        int bar = MainBar();
        // The menu items go before the list is cleared, because their numbers are kept only there.
        // An item left behind would find no entry in mnuRecentFileCallback.
        for (const RecentFile& r : g_recent)
            if (bar > 0 && r.item > 0) DiscardMenuItem(bar, r.item);
        g_recent.clear();
        g_recentMade = false;
        if (MainPanel > 0) {
            int zoom = VAL_NO_ZOOM;
            GetPanelAttribute(MainPanel, ATTR_WINDOW_ZOOM, &zoom);
            PutInt("MPanel", "MAXIMIZE", zoom == VAL_MAXIMIZE ? 1 : 0);
            // The window is returned to normal before it is measured, so the stored position and
            // size are not those of the maximized window. The flag is saved beforehand, since this
            // step undoes the state it records.
            if (zoom == VAL_MAXIMIZE) {
                SetPanelAttribute(MainPanel, ATTR_WINDOW_ZOOM, VAL_NO_ZOOM);
                PumpEvents();
            }
            int v = 0;
            for (auto [tag, attr] : {std::pair{"TOP", ATTR_TOP}, std::pair{"LEFT", ATTR_LEFT},
                                     std::pair{"HEIGHT", ATTR_HEIGHT}, std::pair{"WIDTH", ATTR_WIDTH}}) {
                GetPanelAttribute(MainPanel, attr, &v);
                PutInt("MPanel", tag, v);
            }
            GetCtrlVal(MainPanel, MP_PITCH, &v);
            PutInt("MPanel", "PITCH", v);
            int page = StepTablePanel();
            if (page > 0) {
                GetTableColumnAttribute(page, TEST_TSTTABLE, 1, ATTR_COLUMN_WIDTH, &v);
                PutInt("TstTable", "delim", v);
                GetTableColumnAttribute(page, TEST_TSTTABLE, 2, ATTR_COLUMN_WIDTH, &v);
                PutInt("TstTable", "delim2", v);
                // The splitter, log and table values are written as a set because LoadUserSettings
                // ignores them if one is missing.
                GetCtrlAttribute(page, TEST_SPLITTER, ATTR_TOP, &v);
                PutInt("TstTable", "splitter", v);
                GetCtrlAttribute(page, TEST_LOG, ATTR_HEIGHT, &v);
                PutInt("TstTable", "log_h", v);
                GetCtrlAttribute(page, TEST_TSTTABLE, ATTR_TOP, &v);
                PutInt("TstTable", "tst_t", v);
                GetCtrlAttribute(page, TEST_TSTTABLE, ATTR_HEIGHT, &v);
                PutInt("TstTable", "tst_h", v);
            }
        }
        SaveImportSettings(g_settings);
        char dir[MAX_PATHNAME_LEN] = "";
        if (GetDir(dir) >= 0) Ini_PutRawString(g_settings, "COMMON", "LastDir", dir);
        // The object is freed below even if this write fails, so a repeated save has nothing left
        // to write.
        result = Ini_WriteToRegistry(g_settings, kRegistryUser, UserSettingsKey) == 0 ? 1 : 0;
        Ini_Dispose(g_settings);
        g_settings = nullptr;
    }
    RegisterFileType();
    return result;
}

// ----- the start panel ----------------------------------------------------------------

int ShowStartPanel(char* path) {
    // A null path is allowed. Otherwise the buffer must hold MAX_PATHNAME_LEN bytes, as the copy
    // at the end is bounded by that size. It is emptied first so that a failed panel load returns
    // its negative code with no file name.
    if (path) path[0] = '\0';
    RegisterShellUiCallbacks();
    if (StartChoicePanel <= 0) {
        int p = LoadPanel(0, "QRX.uir", STARTP);
        if (p < 0) return p;
        StartChoicePanel = p;
        // the bar-code finder comes with the test-program file finder
        SetCtrlAttribute(StartChoicePanel, STARTP_SCAN_BARCODE, ATTR_DIMMED, 1);
        FillStartList();
    }
    // With the hardware in use elsewhere the work button is dimmed, while editing stays available.
    if (HardwareHeldElsewhere()) SetCtrlAttribute(StartChoicePanel, STARTP_WORK, ATTR_DIMMED, 1);
    // Reset before the panel appears; a choice left from an earlier call would end the wait at
    // once.
    StartPanelChoice = 0;
    DisplayPanel(StartChoicePanel);
    while (StartPanelChoice == 0) ProcessSystemEvents();
    char chosen[MAX_PATHNAME_LEN] = "";
    GetCtrlVal(StartChoicePanel, STARTP_FNAME_LONG, chosen);
    // A text beginning with "<", like the new-file label, is treated as no file.
    if (chosen[0] == '<') chosen[0] = '\0';
    if (path) std::snprintf(path, MAX_PATHNAME_LEN, "%s", chosen);
    HidePanel(StartChoicePanel);
    DiscardPanel(StartChoicePanel);
    StartChoicePanel = 0;
    return StartPanelChoice;
}

// Copies the selected entry into the two name fields on either event. A commit also moves the
// focus to the work button but does not close the panel.
int startp_FList(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT && event != EVENT_VAL_CHANGED) return 0;
    if (event == EVENT_COMMIT) SetActiveCtrl(panel, STARTP_WORK);
    int index = -1;
    if (GetCtrlIndex(panel, control, &index) < 0 || index < 0) return 0;
    char label[MAX_PATHNAME_LEN] = "", value[MAX_PATHNAME_LEN] = "";
    GetLabelFromIndex(panel, control, index, label);
    GetValueFromIndex(panel, control, index, value);
    SetCtrlVal(panel, STARTP_FNAME, label);
    SetCtrlVal(panel, STARTP_FNAME_LONG, value);
    return 0;
}

int startp_Work(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) StartPanelChoice = 1;
    return 0;
}

int startp_Edit(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) StartPanelChoice = 2;
    return 0;
}

// Only fills the name fields; the user still has to choose work or edit. Cancelling the dialog
// leaves the earlier selection in place.
int startp_FileBrowse(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    char path[MAX_PATHNAME_LEN] = "";
    int r = FileSelectPopup("", "*.qrx", "*.qrx", "Выберите файл", VAL_LOAD_BUTTON, 0, 0, 1, 0, path);
    if (r == VAL_EXISTING_FILE_SELECTED) {
        SetCtrlVal(panel, STARTP_FNAME, Shortened(path, 60).c_str());
        SetCtrlVal(panel, STARTP_FNAME_LONG, path);
    }
    return 0;
}

// Unlike browsing, a successful search starts work without another click. If no program is found
// or its path can't be built, the panel stays as it was.
int startp_ScanBarCode(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    char code[128] = "";
    const int index = FindProgramByBarCode(0, code);
    char path[MAX_PATHNAME_LEN] = "";
    if (index < 0 || ProgramFileFullPath(index, path, sizeof path) != 0) return 0;
    SetCtrlVal(panel, STARTP_FNAME, Shortened(path, 60).c_str());
    // The full name has to be in place before the choice is set, because ShowStartPanel reads this
    // field once its wait ends.
    SetCtrlVal(panel, STARTP_FNAME_LONG, path);
    StartPanelChoice = 1;
    return 0;
}
