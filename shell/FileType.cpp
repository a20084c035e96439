// The ".qrx" file type on the desktop: a shared-mime-info package and a
// .desktop entry under the user's XDG data folder, so that a double click
// on a test program opens it with this program.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "shell/Main.h"

namespace {

// The user's data folder (Windows-1251), "" when none can be had.
std::string DataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') return SysProgramPath(xdg);
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return SysProgramPath(std::string(home) + "/.local/share");
    return "";
}

// A path as one argument of a desktop entry's Exec line.
std::string ExecQuoted(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        // The quoting rule's backslash, itself escaped by the string rule.
        if (c == '\\') out += "\\\\\\\\";
        else if (c == '"' || c == '`' || c == '$') out += "\\\\" + std::string(1, c);
        else if (c == '%') out += "%%";
        else out += c;
    }
    return out + "\"";
}

int WriteText(const std::string& folder, const char* name, const std::string& text) {
    if (MakePath(folder.c_str()) != 0) return -1;
    std::string utf8 = cp1251::ToUtf8(text);
    return SysReplaceFile((folder + "/" + name).c_str(), utf8.data(), utf8.size(), 0) == 0 ? 0 : -1;
}

}  // namespace

int RegisterQrxFileType() {
    std::string data = DataHome();
    char exe[MAX_PATHNAME_LEN] = "";
    if (data.empty() || GetModuleFileName(nullptr, exe, sizeof exe) == 0) return -1;
    std::string mime =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"application/x-qrx6483\">\n"
        "    <comment>QRX-6483 test program</comment>\n"
        "    <comment xml:lang=\"ru\">Файл проверок QRX-6483</comment>\n"
        "    <glob pattern=\"*.qrx\"/>\n"
        "  </mime-type>\n"
        "</mime-info>\n";
    std::string desktop =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=QRX-6483\n"
        "Comment=Файлы проверок QRX-6483\n"
        "Exec=" + ExecQuoted(exe) + " %f\n"
        "MimeType=application/x-qrx6483;\n"
        "Terminal=false\n"
        "Categories=Engineering;\n";
    int a = WriteText(data + "/mime/packages", "qrx6483.xml", mime);
    int b = WriteText(data + "/applications", "qrx6483.desktop", desktop);
    return a == 0 && b == 0 ? 0 : -1;
}
