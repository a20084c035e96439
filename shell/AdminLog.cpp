// The administration log of the day in "AdminLOG" (every log line, always
// encoded), its purge and its viewer, and the viewer of the quality
// passports in "DAdavizav".
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QRX.h"
#undef TEST

#include "shell/Main.h"

#include "core/common.h"
#include "hardware/common.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "steps/StepCommon.h"

// Keeps its value after the log is closed: CloseAdminLog needs it to set the file's attributes,
// and the viewer compares its name with the chosen day.
char AdminLogPath[MAX_PATHNAME_LEN] = "";
// Zero until the first opening. The panel is only hidden on closing, so later openings use the
// loaded one again.
int AdminLogsPanel = 0;
int PassportsPanel = 0;

namespace {

// Limits of one opening of the viewers and of one purge.
constexpr size_t kMaxDays = 16384, kMaxDayNames = 256 * 1024;
constexpr size_t kMaxPassports = 65536, kMaxPassportNames = 4 * 1024 * 1024;
// Bytes of file names, terminators included. Logs beyond the limit wait for the next purge.
constexpr size_t kMaxPurgeNames = 128 * 1024;

std::string AdminLogFolder() { return std::string(CommonDataDir()) + "/AdminLOG"; }
std::string StandardPassportFolder() { return std::string(CommonDataDir()) + "/DAdavizav"; }

// A size of -1 is how FileExists marks a folder here; an ordinary file of the same name gives
// false.
bool FolderExists(const std::string& path) {
    long size = 0;
    return FileExists(path.c_str(), &size) == 1 && size == -1;
}

// The names (without folder) of the files of a folder matching the pattern.
std::vector<std::string> ListFiles(const std::string& folder, const char* pattern, size_t maxCount,
                                   size_t maxBytes) {
    std::vector<std::string> names;
    size_t bytes = 0;
    char name[MAX_FILENAME_LEN];
    std::string search = folder + "/" + pattern;
    for (int r = GetFirstFile(search.c_str(), 1, 1, 1, 1, 1, 0, name); r == 0; r = GetNextFile(name)) {
        // One more for the terminator, so the byte limit holds for the names as C strings.
        size_t n = std::strlen(name) + 1;
        if (names.size() >= maxCount || bytes + n > maxBytes) break;  // the rest waits for the next time
        bytes += n;
        names.push_back(name);
    }
    return names;
}

// The whole file, decoded when it begins with the marker; "" when unreadable.
std::string ReadDecoded(const std::string& path) {
    std::string text;
    if (SysReadWholeFile(path.c_str(), &text, 1) != 0) return std::string();
    // The decoder gets a bare char pointer, so the end is marked explicitly before the call.
    text.push_back('\0');
    if (text.compare(0, ENCODED_MARKER_LEN, ENCODED_MARKER) == 0) UnscrambleLine(text.data());
    // Cuts the text at its first zero byte, which also takes off the terminator added above.
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Cuts at the last dot, which matters for the day names: "05.03.2024.log" becomes "05.03.2024".
std::string WithoutExtension(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Both viewers call this before they load their panel, and the static flag makes the registration
// happen once.
void RegisterCallbacks() {
    static bool done = false;
    if (done) return;
    done = true;
    UiRegisterCtrlCallback("admlogspClose", admlogspClose);
    UiRegisterCtrlCallback("admlogspList", admlogspList);
    UiRegisterCtrlCallback("qpasspDelete", qpasspDelete);
    UiRegisterCtrlCallback("qpasspExport", qpasspExport);
    UiRegisterCtrlCallback("qpasspPrint", qpasspPrint);
    UiRegisterCtrlCallback("qpasspClose", qpasspClose);
    UiRegisterCtrlCallback("qpasspSort", qpasspSort);
    UiRegisterCtrlCallback("qpasspList", qpasspList);
    UiRegisterCtrlCallback("panel_CtrlShortcut", panel_CtrlShortcut);
}

// The day shown in the administration log viewer (-1 none).
int g_shownDay = -1;
std::vector<std::string> g_days;      // the names shown, without the extension
// Runs parallel to g_days: the same index gives the name shown and the file to read.
std::vector<std::string> g_dayFiles;  // the files as they are named on disk
int32_t g_adminViewerOpen = 0;

// The passports of one opening.
std::vector<PassportEntry> g_passports;
// Chosen once per opening, so that showing, exporting and deleting all work in the folder the list
// came from, even if the settings change meanwhile.
std::string g_passportFolder;
// An index into g_passports, not a row of the list; -1 when none is shown.
int g_shownPassport = -1;
int32_t g_passportViewerOpen = 0;

// The entries not deleted, in the list's order.
std::vector<int> g_listed;

// Turns a day name into a number that sorts by date. "05.03.2024" gives 2024 * 65536 + 3 * 256 + 5
// = 132645637; atoi stops at each dot. A name of fewer than 10 characters gives 0 and so ranks as
// the oldest.
int DayValue(const std::string& name) {
    if (name.size() < 10) return 0;
    return std::atoi(name.c_str() + 6) * 65536 + std::atoi(name.c_str() + 3) * 256 + std::atoi(name.c_str());
}

// Goes from the row through g_listed to the entry and reads its file. An entry already shown is
// not read again, so code that empties the text box must also set g_shownPassport to -1. A row out
// of range is ignored.
void ShowPassportAt(int row) {
    if (row < 0 || row >= static_cast<int>(g_listed.size())) return;
    int entry = g_listed[static_cast<size_t>(row)];
    if (entry == g_shownPassport) return;
    g_shownPassport = entry;
    std::string text = ReadDecoded(g_passportFolder + "/" + g_passports[static_cast<size_t>(entry)].file);
    ResetTextBox(PassportsPanel, QPASSP_LOG, text.c_str());
}

}  // namespace

// ---- the day's log ---------------------------------------------------------------

int OpenAdminLog() {
    // An open log is left alone, so a caller that wants the file opened afresh must first close it
    // and clear AdminLogFile.
    if (AdminLogFile) return 0;
    std::string folder = AdminLogFolder();
    MakePath(folder.c_str());
    // The folder keeps its write permission: a read-only folder here would
    // take every new file, so tomorrow's log could not be made.
    std::snprintf(AdminLogPath, sizeof AdminLogPath, "%s/%s.log", folder.c_str(), DateTextDMY());
    long size = 0;
    // CloseAdminLog leaves the file read-only, so a second opening on the same day would fail
    // without this.
    if (FileExists(AdminLogPath, &size) == 1) SetFileAttrs(AdminLogPath, 0, -1, -1, -1);
    FILE* f = SysFopen(AdminLogPath, "a");
    if (!f) return -1;
    // In append mode the position before the first write need not be the end of the file, so ftell
    // alone could report 0 for a log that already has lines.
    std::fseek(f, 0, SEEK_END);
    if (std::ftell(f) <= 0) {
        // A new file begins with the marker by which ReadDecoded knows that it has to decode the
        // text.
        std::fwrite(ENCODED_MARKER, 1, ENCODED_MARKER_LEN, f);
        std::fflush(f);
    }
    AdminLogFile = f;
    PurgeAdminLogs();
    return 0;
}

// Afterwards the file is either read-only or, when it is shorter than 32 bytes, deleted.
// AdminLogFile is cleared right after fclose, so that no later call uses the closed file.
void CloseAdminLog() {
    if (!AdminLogFile) return;
    std::fclose(AdminLogFile);
    AdminLogFile = nullptr;
    long size = 0;
    if (GetFileSize(AdminLogPath, &size) == 0) {
        if (size < 32) DeleteFile(AdminLogPath);
        else SetFileAttrs(AdminLogPath, 1, -1, -1, -1);
    }
}

// Runs at each successful opening of the log. Age goes by the time of the last write, not by the
// date in the name, and a file whose time can't be read is kept.
void PurgeAdminLogs() {
    std::string folder = AdminLogFolder();
    if (!FolderExists(folder)) return;
    const int64_t now = UnixTimeNow();
    std::vector<std::string> old;
    size_t bytes = 0;
    for (const std::string& name : ListFiles(folder, "*.log", SIZE_MAX, SIZE_MAX)) {
        std::string path = folder + "/" + name;
        int64_t written = 0;
        if (GetFileWriteTime(path.c_str(), &written, nullptr, nullptr) != 0) continue;
        int64_t age = (now - written) / 86400;  // whole days, toward zero
        // With a limit of 30 days, a log written 30 days and 23 hours ago has age 30 and stays;
        // from 31 full days on it goes.
        if (age <= AdminLogDays) continue;
        if (bytes + name.size() + 1 > kMaxPurgeNames) break;
        bytes += name.size() + 1;
        old.push_back(path);
    }
    for (const std::string& path : old) {
        // Closed logs are read-only, and that has to be lifted before they can be deleted.
        SetFileAttrs(path.c_str(), 0, -1, -1, -1);
        DeleteFile(path.c_str());
    }
}

// ---- the administration log viewer ---------------------------------------------

int CompareDateNames(const std::string* a, const std::string* b) {
    int va = DayValue(*a), vb = DayValue(*b);
    return vb < va ? -1 : vb > va ? 1 : 0;  // newest first
}

// Fills the list, shows the newest day and installs the popup. It returns -1, with no popup
// installed, when the panel can't be loaded, the folder is missing or there are no logs.
int OpenAdminLogViewer() {
    RegisterCallbacks();
    if (AdminLogsPanel <= 0) {
        int p = LoadPanel(0, "QRX.uir", ADMLOGSP);
        if (p < 0) return -1;
        AdminLogsPanel = p;
    }
    ClearListCtrl(AdminLogsPanel, ADMLOGSP_LIST);
    ResetTextBox(AdminLogsPanel, ADMLOGSP_LOG, "");
    std::string folder = AdminLogFolder();
    if (!FolderExists(folder)) return -1;
    g_days.clear();
    g_dayFiles.clear();
    for (const std::string& name : ListFiles(folder, "*.log", kMaxDays, kMaxDayNames)) {
        if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".log") == 0)
            g_dayFiles.push_back(name);
    }
    // The file names are sorted first and the shown names are made from them afterwards, which
    // keeps both lists in step.
    std::sort(g_dayFiles.begin(), g_dayFiles.end(), [](const std::string& a, const std::string& b) {
        std::string da = WithoutExtension(a), db = WithoutExtension(b);
        return CompareDateNames(&da, &db) < 0;
    });
    for (const std::string& name : g_dayFiles) g_days.push_back(WithoutExtension(name));
    for (size_t i = 0; i < g_days.size(); ++i)
        InsertListItem(AdminLogsPanel, ADMLOGSP_LIST, -1, g_days[i].c_str(), static_cast<int>(i));
    if (g_days.empty()) return -1;
    // Otherwise an index left from the last opening could equal 0, and admlogspList would take the
    // first day as already shown and leave the text empty.
    g_shownDay = -1;
    SetCtrlIndex(AdminLogsPanel, ADMLOGSP_LIST, 0);
    admlogspList(AdminLogsPanel, ADMLOGSP_LIST, EVENT_COMMIT, nullptr, 0, 0);
    InstallPopup(AdminLogsPanel);
    g_adminViewerOpen = 1;
    return 0;
}

// Stays in this loop until admlogspClose clears the flag. Events are handled by PumpEvents, and
// the short delay keeps the loop from using the processor all the time.
void ShowAdminLogs() {
    if (OpenAdminLogViewer() != 0) return;
    while (g_adminViewerOpen) {
        Delay(0.01);
        PumpEvents();
    }
}

// Shows the chosen day's log. The same index again is ignored, since a change and a commit can
// both arrive for one selection.
int admlogspList(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT && event != EVENT_VAL_CHANGED) return 0;
    int index = -1;
    GetCtrlIndex(panel, control, &index);
    if (index < 0 || index >= static_cast<int>(g_days.size()) || index == g_shownDay) return 0;
    g_shownDay = index;
    std::string path = AdminLogFolder() + "/" + g_dayFiles[static_cast<size_t>(index)];
    // Today's log is open for appending: closed while it is read, then
    // opened again so that logging goes on in the same file.
    bool reopen = AdminLogFile && strcasecmp(PathFileName(AdminLogPath), PathFileName(path.c_str())) == 0;
    if (reopen) {
        std::fclose(AdminLogFile);
        AdminLogFile = nullptr;
    }
    std::string text = ReadDecoded(path);
    ResetTextBox(panel, ADMLOGSP_LOG, text.c_str());
    // Works because AdminLogFile was cleared above; OpenAdminLog returns at once while it is set.
    if (reopen) OpenAdminLog();
    return 0;
}

// Clearing the flag ends the loop in ShowAdminLogs. The panel is hidden, not discarded, so its
// handle stays good for the next opening.
int admlogspClose(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    g_adminViewerOpen = 0;
    RemovePopup(0);
    HidePanel(panel);
    return 0;
}

// ---- the passport viewer ---------------------------------------------------------

int ComparePassportNames(const PassportEntry* a, const PassportEntry* b) {
    return CollateNatural(a->name.c_str(), b->name.c_str());
}

// Oldest first, unlike the log viewer, where the newest day leads.
int ComparePassportTimes(const PassportEntry* a, const PassportEntry* b) {
    return a->writeTime < b->writeTime ? -1 : a->writeTime > b->writeTime ? 1 : 0;
}

// The configured folder is used when bit 2 of the save mode is set, as in 2 or 3, and the folder
// exists. Otherwise the standard one is taken, or an empty string when that is missing too.
std::string PassportFolder() {
    if ((POSPRINT_SAVEMODE & 2) && POSPRINT_FOLDER[0] && FolderExists(POSPRINT_FOLDER))
        return POSPRINT_FOLDER;
    std::string standard = StandardPassportFolder();
    return FolderExists(standard) ? standard : std::string();
}

// Collects the passports and lets qpasspSort fill the list and show the first text. As in the log
// viewer, -1 means there is nothing to show and no popup was installed.
int OpenPassportViewer() {
    RegisterCallbacks();
    if (PassportsPanel <= 0) {
        int p = LoadPanel(0, "QRX.uir", QPASSP);
        if (p < 0) return -1;
        PassportsPanel = p;
    }
    // Set at each opening, because the panel is kept while the privilege may have changed.
    // qpasspDelete tests the privilege again itself.
    SetCtrlAttribute(PassportsPanel, QPASSP_DELETE, ATTR_VISIBLE, CurPrivilege == 0 ? 1 : 0);
    ClearListCtrl(PassportsPanel, QPASSP_LIST);
    ResetTextBox(PassportsPanel, QPASSP_LOG, "");
    g_passportFolder = PassportFolder();
    g_passports.clear();
    g_listed.clear();
    if (g_passportFolder.empty()) return -1;
    for (const std::string& name : ListFiles(g_passportFolder, "*.txt", kMaxPassports, kMaxPassportNames)) {
        if (name.size() <= 4 || strcasecmp(name.c_str() + name.size() - 4, ".txt") != 0) continue;
        PassportEntry e;
        GetFileWriteTime((g_passportFolder + "/" + name).c_str(), &e.writeTime, nullptr, nullptr);
        e.name = WithoutExtension(name);
        e.file = name;
        g_passports.push_back(e);
    }
    if (g_passports.empty()) return -1;
    // The handler is called directly so that the list follows the order chosen on the panel, and
    // it fills g_listed for the other handlers.
    qpasspSort(PassportsPanel, QPASSP_SORT, EVENT_VAL_CHANGED, nullptr, 0, 0);
    InstallPopup(PassportsPanel);
    g_passportViewerOpen = 1;
    return 0;
}

void ShowPassports() {
    if (OpenPassportViewer() != 0) return;
    while (g_passportViewerOpen) {
        Delay(0.01);
        PumpEvents();
    }
    // Frees the entries once the viewer is closed; the next opening reads the folder again.
    g_passports.clear();
    g_listed.clear();
}

// Sorts the entries themselves, which changes their indexes. For this reason the list, g_listed
// and g_shownPassport are all set anew below.
int qpasspSort(int panel, int, int event, void*, int, int) {
    if (event != EVENT_VAL_CHANGED) return 0;
    int byDate = 0;
    GetCtrlVal(panel, QPASSP_SORT, &byDate);
    // A stable sort keeps entries that compare equal, such as files with the same write time, in
    // the order they had before.
    std::stable_sort(g_passports.begin(), g_passports.end(), [byDate](const PassportEntry& a, const PassportEntry& b) {
        return (byDate ? ComparePassportTimes(&a, &b) : ComparePassportNames(&a, &b)) < 0;
    });
    ClearListCtrl(panel, QPASSP_LIST);
    g_listed.clear();
    for (size_t i = 0; i < g_passports.size(); ++i) {
        // Deleted entries stay in g_passports with a flag, so they have to be left out on each
        // refill.
        if (g_passports[i].deleted) continue;
        InsertListItem(panel, QPASSP_LIST, -1, g_passports[i].name.c_str(), static_cast<int>(i));
        g_listed.push_back(static_cast<int>(i));
    }
    ResetTextBox(panel, QPASSP_LOG, "");
    g_shownPassport = -1;
    int row = 0;
    GetCtrlIndex(panel, QPASSP_LIST, &row);
    ShowPassportAt(row < 0 ? 0 : row);
    return 0;
}

int qpasspList(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT && event != EVENT_VAL_CHANGED) return 0;
    int row = -1;
    GetCtrlIndex(panel, control, &row);
    ShowPassportAt(row);
    return 0;
}

// Prints what the text box holds rather than reading the file again. Texts that are empty or
// nearly so are not printed.
int qpasspPrint(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int length = 0;
    GetCtrlValStringLength(panel, QPASSP_LOG, &length);
    if (length <= 2) return 0;
    // One byte more than the length, for the terminator that GetCtrlVal writes.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    GetCtrlVal(panel, QPASSP_LOG, text.data());
    text.resize(std::strlen(text.c_str()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.size() < 4) return 0;
    // A named receipt printer takes precedence; without one the text goes to the ordinary printer
    // in a font of fixed width, which keeps columns aligned.
    if (PosPrinterName[0]) {
        PrintOnPosPrinter(PosPrinterName, text.c_str(), 1);
    } else {
        SetPrintAttribute(ATTR_PRINT_FONT_NAME, "Courier New");
        SetPrintAttribute(ATTR_PRINT_POINT_SIZE, 12);
        PrintTextBuffer(text.c_str(), nullptr);
    }
    return 0;
}

// Writes the checked passports as decoded text to the folder the user picks. A file that can't be
// read or written is skipped and left out of the number reported.
int qpasspExport(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    SetActiveCtrl(panel, QPASSP_LIST);
    char folder[MAX_PATHNAME_LEN] = "";
    if (DirSelectPopup(UserDocsDir(), "Выберите папку экспорта файлов", 1, 1, folder) <= 0) return 0;
    int written = 0;
    for (size_t row = 0; row < g_listed.size(); ++row) {
        int checked = 0;
        IsListItemChecked(panel, QPASSP_LIST, static_cast<int>(row), &checked);
        if (!checked) continue;
        const PassportEntry& e = g_passports[static_cast<size_t>(g_listed[row])];
        std::string text;
        // Read here rather than through ReadDecoded, which returns an empty string for an
        // unreadable file too; that would put an empty file in the export.
        if (SysReadWholeFile((g_passportFolder + "/" + e.file).c_str(), &text, 1) != 0) continue;
        text.push_back('\0');
        if (text.compare(0, ENCODED_MARKER_LEN, ENCODED_MARKER) == 0) UnscrambleLine(text.data());
        text.resize(std::strlen(text.c_str()));
        std::string target = std::string(folder) + "/" + e.name + ".txt";
        // A file from an earlier export may be read-only, which could prevent its replacement.
        SetFileAttrs(target.c_str(), 0, -1, -1, -1);
        if (SysReplaceFile(target.c_str(), text.data(), text.size(), 1) == 0) ++written;
    }
    if (written > 0) MsgBoxInfo("Экспортировано файлов: %d", written);
    return 0;
}

// Deletes the checked passports after a confirmation, then rebuilds the list from those that
// remain. A file that could not be deleted keeps its row.
int qpasspDelete(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || CurPrivilege != 0) return 0;
    std::vector<int> marked;
    for (size_t row = 0; row < g_listed.size(); ++row) {
        int checked = 0;
        IsListItemChecked(panel, QPASSP_LIST, static_cast<int>(row), &checked);
        // Stores the entry, not the row, because entry indexes stay valid while the list is being
        // rebuilt.
        if (checked) marked.push_back(g_listed[row]);
    }
    if (marked.empty()) return 0;
    if (!MsgBoxYesNo("Выбрано файлов паспортов качества: %d.\nВы уверены, что желаете удалить эти файлы?\n\n"
                     "Внимание: востановить удаленные файлы будет невозможно!",
                     static_cast<int>(marked.size())))
        return 0;
    int deleted = 0;
    for (int entry : marked) {
        PassportEntry& e = g_passports[static_cast<size_t>(entry)];
        std::string path = g_passportFolder + "/" + e.file;
        SetFileAttrs(path.c_str(), 0, -1, -1, -1);
        if (DeleteFile(path.c_str()) == 0) {
            // The entry is flagged instead of erased; erasing would shift the indexes held in
            // marked and g_listed.
            e.deleted = true;
            ++deleted;
        }
    }
    // The list without the deleted ones, in the same order.
    ClearListCtrl(panel, QPASSP_LIST);
    std::vector<int> kept;
    // Walks the old g_listed rather than sorting again, and adds the row and its entry together so
    // that row numbers keep matching.
    for (int entry : g_listed) {
        if (g_passports[static_cast<size_t>(entry)].deleted) continue;
        InsertListItem(panel, QPASSP_LIST, -1, g_passports[static_cast<size_t>(entry)].name.c_str(), entry);
        kept.push_back(entry);
    }
    g_listed.swap(kept);
    // Forces ShowPassportAt to load the first row even if that entry was the one on show. With an
    // empty list it does nothing and the text stays empty.
    g_shownPassport = -1;
    ResetTextBox(panel, QPASSP_LOG, "");
    ShowPassportAt(0);
    if (deleted > 0) MsgBoxInfo("Удалено файлов паспортов качества: %d", deleted);
    return 0;
}

// Clearing the flag lets ShowPassports leave its loop and free the entries.
int qpasspClose(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    g_passportViewerOpen = 0;
    RemovePopup(0);
    HidePanel(panel);
    return 0;
}
