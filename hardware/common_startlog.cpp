// The start-up window's log and the list of the driver modules' versions.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/hw_internal.h"
#include "platform/sys/files.h"
#include "platform/sys/registry.h"
#include "platform/ui/ui.h"

// Splits the formatted text into log lines, appends them and scrolls to the end. The window is
// created on first use; when that fails, the message is dropped. Text beyond 1,023 characters is
// cut.
void StartLogPrintf(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    size_t n = std::strlen(line);
    // One final newline is removed, or the split below would add an empty line: "a\nb\n" gives two
    // lines, not three.
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    if (StartPanel <= 0) CreateStartPanel("");
    if (StartPanel <= 0) return;
    // Each line of the text becomes a line of the log.
    const char* p = line;
    while (true) {
        const char* e = std::strchr(p, '\n');
        std::string one = e ? std::string(p, e) : std::string(p);
        InsertTextBoxLine(StartPanel, StartLogBox, -1, one.c_str());
        if (!e) break;
        p = e + 1;
    }
    int lines = 0, visible = 0;
    GetNumTextBoxLines(StartPanel, StartLogBox, &lines);
    GetCtrlAttribute(StartPanel, StartLogBox, ATTR_VISIBLE_LINES, &visible);
    // With 30 lines and 12 visible the first shown is 18, which puts the newest at the bottom; a
    // log shorter than the box stays at 0.
    int first = lines - visible;
    SetCtrlAttribute(StartPanel, StartLogBox, ATTR_FIRST_VISIBLE_LINE, first > 0 ? first : 0);
    // Lets the window repaint while start-up still holds the thread. Event callbacks may run
    // before this returns.
    ProcessSystemEvents();
}

int startp_OK(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) {
        // The panel is hidden, not discarded, so StartPanel stays valid and a later message goes
        // into the emptied log without showing the window.
        HidePanel(panel);
        ResetTextBox(panel, StartLogBox, "");
    }
    return 0;
}

// Turns the progress window into one the user can read and close: the log is moved and resized,
// the OK button enabled and the status box hidden.
void FinishStartPanel() {
    if (StartPanel <= 0) return;
    SetCtrlAttribute(StartPanel, StartLogBox, ATTR_LEFT, 2);
    SetCtrlAttribute(StartPanel, StartLogBox, ATTR_HEIGHT, 443);
    SetCtrlAttribute(StartPanel, StartOkButton, ATTR_DIMMED, 0);
    SetCtrlAttribute(StartPanel, StartStatusBox, ATTR_VISIBLE, 0);
}

int IsStartPanelVisible() {
    if (StartPanel <= 0) return 0;
    int visible = 0;
    GetPanelAttribute(StartPanel, ATTR_VISIBLE, &visible);
    return visible ? 1 : 0;
}

// Writes one entry per distinct name, taken from the first folder where both the version and the
// checksum can be read: the program's folder, then those of the system Path. A name found nowhere
// gets no line.
void ListDriverVersions(int panel, int textBox, const char (*names)[128], int count) {
    char programDir[MAX_PATHNAME_LEN] = "";
    GetProjectDir(programDir);
    std::string list = programDir;
    std::vector<char> path(65536, '\0');
    DWORD size = 0;
    if (RegReadString(REGKEY_HKLM, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", "Path",
                      path.data(), static_cast<DWORD>(path.size()), &size) == 0)
        list += std::string(";") + path.data();
    std::vector<std::string> folders;
    size_t at = 0;
    // Empty pieces are dropped and one trailing slash is cut: "C:\A\;;D:\B" gives "C:\A" and
    // "D:\B". At most 256 folders are kept.
    while (at <= list.size() && folders.size() < 256) {
        size_t e = list.find(';', at);
        std::string f = list.substr(at, e == std::string::npos ? std::string::npos : e - at);
        if (!f.empty() && (f.back() == '\\' || f.back() == '/')) f.pop_back();
        if (!f.empty()) folders.push_back(f);
        if (e == std::string::npos) break;
        at = e + 1;
    }
    for (int i = 0; i < count; ++i) {
        const char* name = names[i];
        if (!name[0]) continue;
        bool seen = false;
        // Looks back through the earlier names, ignoring Latin letter case, so a driver shared by
        // several entries is listed once.
        for (int j = 0; j < i && !seen; ++j) seen = EqualNoCaseAscii(names[j], name);
        if (seen) continue;
        for (const std::string& folder : folders) {
            // The two readers below get the bare file name, so the folder under test is made the
            // current one first.
            SetDir(folder.c_str());
            char version[32] = "", date[32] = "";
            if (GetFileVersionText(name, version, date, nullptr, nullptr) < 0) continue;
            uint32_t stored = 0, computed = 0, whole = 0;
            int crc = CheckEmbeddedCrc(name, &stored, &computed, &whole);
            if (crc < 0) continue;
            char text[512];
            std::snprintf(text, sizeof text, "%-17s версия:%s, CRC32=%08X, дата:%s", name, version,
                          static_cast<unsigned>(whole), date);
            // A wrong checksum does not hide the module: its line is still written, followed by
            // the warning, which is also shown in a message box.
            if (crc == 1) {
                std::string warned = std::string(text) + "\nКОНТРОЛЬНАЯ СУММА НЕКОРРЕКТНА!";
                InsertTextBoxLine(panel, textBox, -1, text);
                InsertTextBoxLine(panel, textBox, -1, "КОНТРОЛЬНАЯ СУММА НЕКОРРЕКТНА!");
                MsgBoxTitled("ВНИМАНИЕ!", "%s", warned.c_str());
            } else {
                InsertTextBoxLine(panel, textBox, -1, text);
            }
            break;
        }
    }
    // The search moved the current directory; it ends in the program's folder, whatever it was at
    // the call.
    SetDir(programDir);
}
