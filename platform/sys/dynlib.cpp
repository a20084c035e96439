/*
 * Gives the Windows library calls on top of the dlopen family. A requested name is cut to its base
 * name, then becomes either a soname from a small table or the full path of a file in the
 * program's folder, and that string is what gets opened. Each open library has one record, whose
 * address is the caller's handle, kept in a map by its dlopen handle and counted per load. A mutex
 * guards the map and the counts, while the failure text is kept per thread. The path and version
 * queries reuse the same name lookup without loading anything.
 */
#include "platform/sys/dynlib.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/sys/internal.h"

#ifndef QRX_PROJECT_VERSION
#define QRX_PROJECT_VERSION "0.0.0"
#endif

// Created by the first load of a library and deleted when refs falls to zero. However high refs
// is, the record stands for a single dlopen reference.
struct SysModule {
    void* dl = nullptr;
    std::string target;  // what was handed to dlopen
    std::string path;    // the file loaded, UTF-8
    int refs = 0;
};

namespace {

// Libraries of the system itself that the program loads by their Windows
// name; the only ones opened by soname (the loader finds them in the
// system's library folders).
struct SystemLibrary {
    const char* name;
    const char* soname;
};
// Names here must be in lower case, because sonameOf lowers just the requested name before
// comparing.
const SystemLibrary kSystemLibraries[] = {
    {"libmodbus.dll", "libmodbus.so.5"},
    {"libmodbus-5.dll", "libmodbus.so.5"},
    {"modbus.dll", "libmodbus.so.5"},
};

std::mutex g_lock;
std::unordered_map<void*, SysModule*> g_byDl;
// The pointer DynLibLastError returns points into this string, so it holds only until the same
// thread's next LoadLibrary or GetProcAddress.
thread_local std::string t_error;

// Changes A to Z alone. The bytes of other UTF-8 letters stay as they are, so a Cyrillic file name
// must match in case.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// tail must be given in lower case, since s alone is lowered.
bool endsWithNoCase(const std::string& s, const char* tail) {
    size_t n = strlen(tail);
    return s.size() >= n && lowerAscii(s.substr(s.size() - n)) == tail;
}

bool isFile(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file of that name in the folder, its case aside.
std::string findInDir(const std::string& dir, const std::string& name) {
    std::string exact = dir + "/" + name;
    // The exact name wins and saves the folder scan. Otherwise the first match readdir returns is
    // taken, and that order is unspecified when several names differ only in case.
    if (isFile(exact)) return exact;
    DIR* d = opendir(dir.c_str());
    if (!d) return {};
    std::string found;
    std::string want = lowerAscii(name);
    while (dirent* e = readdir(d)) {
        if (lowerAscii(e->d_name) == want && isFile(dir + "/" + e->d_name)) {
            found = dir + "/" + e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

// The file names a Windows library name stands for, in the order tried.
std::vector<std::string> candidates(const std::string& base) {
    // "Driver.DLL" gives "Driver.so", then "libDriver.so": the stem keeps its case, which
    // findInDir evens out.
    if (endsWithNoCase(base, ".dll")) {
        std::string stem = base.substr(0, base.size() - 4);
        return {stem + ".so", "lib" + stem + ".so"};
    }
    // A name already in the system's form, versioned ones like "libx.so.5" included, is tried as
    // it stands.
    if (endsWithNoCase(base, ".so") || base.find(".so.") != std::string::npos) return {base};
    return {base + ".so", "lib" + base + ".so"};
}

std::string baseName(const char* name) {
    std::string utf8 = sysi::DiskPath(name);
    size_t cut = utf8.rfind('/');
    return cut == std::string::npos ? utf8 : utf8.substr(cut + 1);
}

const char* sonameOf(const std::string& base) {
    std::string lower = lowerAscii(base);
    for (const SystemLibrary& s : kSystemLibraries)
        if (lower == s.name) return s.soname;
    return nullptr;
}

// The full path (UTF-8) of a library name in the program's folder, or "".
std::string resolve(const char* name) {
    std::string base = baseName(name);
    if (base.empty()) return {};
    for (const std::string& c : candidates(base)) {
        std::string p = findInDir(sysi::ProgramDirUtf8(), c);
        if (!p.empty()) return p;
    }
    return {};
}

}  // namespace

HMODULE LoadLibrary(const char* name) {
    t_error.clear();
    if (!name || !*name) {
        t_error = "no library name";
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::string base = baseName(name);
    std::string target;
    if (const char* soname = sonameOf(base)) target = soname;
    else target = resolve(name);
    if (target.empty()) {
        t_error = cp1251::FromUtf8(base + ": not found beside the program in " + sysi::ProgramDirUtf8());
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Every name but a soname of the table is a full path, so the loader
    // never searches.
    void* dl = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        const char* e = dlerror();
        t_error = cp1251::FromUtf8(e ? e : "dlopen failed");
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // dlopen returns the same handle for a library that is already open and raises the loader's
    // own count. A second load finds the record, gives that extra count back with dlclose and
    // raises refs instead: after two loads refs is 2 and the loader's count from here is 1.
    std::lock_guard<std::mutex> g(g_lock);
    SysModule*& m = g_byDl[dl];
    if (!m) {
        m = new SysModule;
        m->dl = dl;
        m->target = target;
        link_map* lm = nullptr;
        // The loader knows the real file behind a soname; target is the substitute when it reports
        // no name.
        m->path = dlinfo(dl, RTLD_DI_LINKMAP, &lm) == 0 && lm && lm->l_name && *lm->l_name ? lm->l_name
                                                                                            : target;
    } else {
        dlclose(dl);  // one reference per LoadLibrary is kept in refs
    }
    ++m->refs;
    SetLastError(0);
    return m;
}

FARPROC GetProcAddress(HMODULE module, const char* exportName) {
    t_error.clear();
    {
        std::lock_guard<std::mutex> g(g_lock);
        // The handle must be the very record the map holds for its library, not merely a non-null
        // pointer.
        if (!module || !exportName || !g_byDl.count(module->dl) || g_byDl[module->dl] != module) {
            t_error = "invalid module";
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    }
    dlerror();
    void* sym = dlsym(module->dl, exportName);
    // An export whose address is null is reported as missing too.
    if (!sym) {
        t_error = std::string(exportName) + ": no such export";
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE module) {
    std::lock_guard<std::mutex> g(g_lock);
    if (!module) return FALSE;
    auto it = g_byDl.find(module->dl);
    if (it == g_byDl.end() || it->second != module) return FALSE;
    // Only the call that matches the last load closes the library. The record leaves the map and
    // is deleted under the lock, so a concurrent lookup cannot hand it out in between.
    if (--module->refs == 0) {
        dlclose(module->dl);
        g_byDl.erase(it);
        delete module;
    }
    return TRUE;
}

// Resolves the name just as LoadLibrary does and compares the result with the stored target, so
// different spellings of one library find the same record. No reference is added: the caller must
// not free the handle on the strength of this call.
HMODULE GetModuleHandle(const char* name) {
    if (!name || !*name) return nullptr;
    std::string base = baseName(name);
    const char* soname = sonameOf(base);
    std::string target = soname ? std::string(soname) : resolve(name);
    if (target.empty()) return nullptr;
    std::lock_guard<std::mutex> g(g_lock);
    for (auto& [dl, m] : g_byDl)
        if (m->target == target) return m;
    return nullptr;
}

const char* DynLibLastError() { return t_error.c_str(); }

// Returns the full length even when the copy was cut to size - 1 bytes, so a result of size or
// more means truncation. With a null path it just measures.
int ResolveLibraryPath(const char* name, char* path, int size) {
    std::string p = name ? resolve(name) : std::string();
    std::string text = cp1251::FromUtf8(p);
    if (path && size > 0) {
        size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
        memcpy(path, text.data(), n);
        path[n] = '\0';
    }
    return static_cast<int>(text.size());
}

int GetOwnFileVersion(const char* path, char* version, int size) {
    std::string result;
    if (path && *path) {
        std::string disk = sysi::DiskPath(path);
        std::string dir = disk.rfind('/') == std::string::npos ? "." : disk.substr(0, disk.rfind('/'));
        std::string file = disk.substr(disk.rfind('/') == std::string::npos ? 0 : disk.rfind('/') + 1);
        std::string found = isFile(disk) ? disk : std::string();
        // The path as given comes first; only when it is no regular file are the library names
        // derived from it tried, in the same folder.
        if (found.empty())
            for (const std::string& c : candidates(file))
                if (!(found = findInDir(dir, c)).empty()) break;
        char a[PATH_MAX], b[PATH_MAX];
        // Ours is what lies in the program's own folder: the program, its
        // libraries and the driver stand-ins are built there and nothing else is.
        if (!found.empty() && realpath(found.c_str(), a)) {
            std::string real = a;
            std::string realDir = real.substr(0, real.rfind('/'));
            if (realpath(sysi::ProgramDirUtf8().c_str(), b) && realDir == b) result = QRX_PROJECT_VERSION;
        }
    }
    if (version && size > 0) {
        size_t n = std::min(result.size(), static_cast<size_t>(size - 1));
        memcpy(version, result.data(), n);
        version[n] = '\0';
    }
    return static_cast<int>(result.size());
}

// Unlike ResolveLibraryPath, returns the number of bytes copied: with size 10 and a longer path
// that is 9, and ERROR_INSUFFICIENT_BUFFER tells of the cut.
DWORD GetModuleFileName(void* module, char* buf, DWORD size) {
    std::string p;
    if (!module) {
        char exe[PATH_MAX + 1];
        ssize_t n = readlink("/proc/self/exe", exe, PATH_MAX);
        if (n <= 0) return 0;
        // readlink adds no terminator, so the length it returns has to bound the text.
        p.assign(exe, static_cast<size_t>(n));
    } else if (!sysi::ModulePathUtf8(module, &p)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::string text = cp1251::FromUtf8(p);
    if (!buf || size == 0) return 0;
    size_t n = std::min<size_t>(text.size(), size - 1);
    memcpy(buf, text.data(), n);
    buf[n] = '\0';
    if (n < text.size()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<DWORD>(n);
}

namespace sysi {
// Compares addresses without reading through module, so a pointer that is no library handle simply
// gives false.
bool ModulePathUtf8(const void* module, std::string* path) {
    std::lock_guard<std::mutex> g(g_lock);
    for (auto& [dl, m] : g_byDl) {
        if (m == module) {
            *path = m->path;
            return true;
        }
    }
    return false;
}
}  // namespace sysi
