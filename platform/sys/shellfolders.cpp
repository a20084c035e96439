/*
 * Resolves Windows folder numbers to Linux directories and creates directory chains, answering
 * with Win32-style result codes. Both folder queries go through fill, which asks folderUtf8 for a
 * UTF-8 path, creates the folder if wanted, and only then converts the text for the caller's
 * buffer. Environment variables are consulted on each call and nothing is cached, so a changed
 * variable takes effect at the next query.
 */
#include "platform/sys/shellfolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/sys/files.h"
#include "platform/sys/internal.h"

namespace {

constexpr size_t kMaxPath = MAX_PATHNAME_LEN;

std::string dataHome() {
    std::string d = sysi::Env("XDG_DATA_HOME");
    return d.empty() ? sysi::HomeDir() + "/.local/share" : d;
}

// XDG_DOCUMENTS_DIR as the user's folder settings give it.
std::string documentsFromUserDirs() {
    std::string config = sysi::Env("XDG_CONFIG_HOME");
    if (config.empty()) config = sysi::HomeDir() + "/.config";
    FILE* f = fopen((config + "/user-dirs.dirs").c_str(), "r");
    if (!f) return {};
    std::string result;
    char line[1024];
    // The scan runs to the end of the file, so the last matching line wins, as it would if a shell
    // read the file.
    while (fgets(line, sizeof line, f)) {
        const char* key = "XDG_DOCUMENTS_DIR=";
        if (strncmp(line, key, strlen(key)) != 0) continue;
        std::string v = line + strlen(key);
        while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        // "$HOME/Docs" loses its first five characters and becomes the home directory followed by
        // "/Docs".
        if (v.rfind("$HOME", 0) == 0) v = sysi::HomeDir() + v.substr(5);
        result = v;
    }
    fclose(f);
    return result;
}

// The machine's shared folder for all users, or the user's own data folder
// when the machine has none we may use.
std::string commonRoot() {
    const std::string shared = "/var/lib/QRX6483";
    // An existing folder must be writable to be taken here, while a missing one is taken if it can
    // be created.
    if (sysi::IsDir(shared) ? access(shared.c_str(), W_OK) == 0 : sysi::MakeDirs(shared) == 0)
        return shared;
    if (sysi::IsDir(shared)) return shared;  // readable for all, written by the administrator
    return dataHome() + "/QRX6483";
}

std::string folderUtf8(int csidl) {
    std::string v;
    // The mask drops CSIDL_FLAG_CREATE, so 0x8005 selects the same folder as 0x0005.
    switch (csidl & 0xFF) {
        case CSIDL_PERSONAL:
            v = sysi::Env("QRX_DOCUMENTS_DIR");
            if (v.empty()) v = sysi::Env("XDG_DOCUMENTS_DIR");
            if (v.empty()) v = documentsFromUserDirs();
            if (v.empty()) v = sysi::HomeDir() + "/Documents";
            return v;
        case CSIDL_COMMON_DOCUMENTS:
            v = sysi::Env("QRX_COMMON_DOCUMENTS_DIR");
            return v.empty() ? commonRoot() + "/Documents" : v;
        case CSIDL_COMMON_APPDATA:
            v = sysi::Env("QRX_COMMON_APPDATA_DIR");
            return v.empty() ? commonRoot() + "/ProgramData" : v;
        case CSIDL_APPDATA:
        case CSIDL_LOCAL_APPDATA:
            return dataHome();
        default:
            return {};
    }
}

// Returns false for an unknown folder number, a null buffer, a folder that cannot be made or a
// path that is too long; the buffer is written only on success.
bool fill(int csidl, char* path, bool create) {
    std::string utf8 = folderUtf8(csidl);
    if (utf8.empty() || !path) return false;
    while (utf8.size() > 1 && utf8.back() == '/') utf8.pop_back();
    if (create && sysi::MakeDirs(utf8) != 0) return false;
    std::string text = sysi::FromDisk(utf8);
    // The length is checked after conversion, and a text of exactly kMaxPath bytes is refused
    // because the closing zero needs a place.
    if (text.size() >= kMaxPath) return false;
    memcpy(path, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

HRESULT SHGetFolderPath(void* window, int csidl, void* token, DWORD flags, char* path) {
    (void)window;
    (void)token;
    (void)flags;
    if (!path) return E_INVALIDARG;
    return fill(csidl, path, (csidl & CSIDL_FLAG_CREATE) != 0) ? S_OK : E_FAIL;
}

BOOL SHGetSpecialFolderPath(void* window, char* path, int csidl, BOOL create) {
    (void)window;
    // Either the argument or the flag inside csidl is enough to have the folder made.
    return fill(csidl, path, create || (csidl & CSIDL_FLAG_CREATE)) ? TRUE : FALSE;
}

int SHCreateDirectoryEx(void* window, const char* path, void* security) {
    (void)window;
    (void)security;
    if (!path || !*path) return ERROR_PATH_NOT_FOUND;
    std::string disk = sysi::DiskPath(path);
    while (disk.size() > 1 && disk.back() == '/') disk.pop_back();
    // Tested before MakeDirs, so that an existing folder gets its own code instead of counting as
    // newly made.
    if (sysi::IsDir(disk)) return ERROR_ALREADY_EXISTS;
    int e = sysi::MakeDirs(disk);
    if (e == 0) return ERROR_SUCCESS;
    // Missing rights and a read-only file system count as access denied; other errors become path
    // not found.
    return e == EACCES || e == EPERM || e == EROFS ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
}
