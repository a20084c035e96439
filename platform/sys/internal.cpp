/*
 * Converts paths and text between Windows-1251, UTF-8 and UTF-16, and wraps the POSIX file and
 * directory calls whose failures are told as numeric codes. Paths go out through DiskPath and
 * names come back through FromDisk, while the folding functions give one upper-case form for
 * comparisons that ignore case. NamedObjectBase and SharedDir supply a file name and a directory,
 * and OpenSharedFile opens or creates a regular file. The program and shared directories are
 * worked out on first use and kept for the life of the process; the last errno is kept per thread.
 */
#include "platform/sys/internal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/sys/cp1251.h"

namespace sysi {

// Backslashes are turned while the text is still Windows-1251, where each character is one byte,
// so the byte test cannot hit part of a letter.
std::string DiskPath(std::string_view path) {
    std::string s(path);
    for (char& c : s)
        if (c == '\\') c = '/';
    return cp1251::ToUtf8(s);
}

std::string FromDisk(std::string_view utf8) { return cp1251::FromUtf8(utf8); }

// Keeps the errno that the mapping below loses: EACCES and EROFS, for example, both become -6.
// Each thread has its own, and it changes only when FileErrFromErrno is called.
thread_local int LastFileErrno = 0;

int FileErrFromErrno(int e) {
    LastFileErrno = e;
    switch (e) {
        case ENOENT:
        case ENOTDIR:
            return -1;
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
        case EBUSY:
            return -6;
        case EISDIR:
            return -7;
        case ENOSPC:
        case EDQUOT:
            return -8;
        case EEXIST:
        case ENOTEMPTY:
            return -9;
        case ENAMETOOLONG:
        case EINVAL:
        case ELOOP:
            return -5;
        case ENOMEM:
            return -4;
        default:
            return -3;
    }
}

const std::string& ProgramDirUtf8() {
    static const std::string dir = [] {
        char buf[PATH_MAX + 1];
        ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
        if (n <= 0) return std::string(".");
        // readlink writes no terminating NUL, so the length must come from n.
        std::string p(buf, static_cast<size_t>(n));
        size_t slash = p.rfind('/');
        if (slash == std::string::npos) return std::string(".");
        // For a program directly under the root, such as /prog, the cut below would leave an empty
        // string.
        if (slash == 0) return std::string("/");
        return p.substr(0, slash);
    }();
    return dir;
}

unsigned char FoldByte(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
    // The lower-case letters 0xE0 to 0xFF lie 0x20 above their capitals, so 0xE0 becomes 0xC0. The
    // letters in the switch have no common distance and need a case each.
    if (c >= 0xE0) return static_cast<unsigned char>(c - 0x20);  // а..я
    switch (c) {
        case 0xB8: return 0xA8;  // ё
        case 0x90: return 0x80;  // ђ
        case 0x83: return 0x81;  // ѓ
        case 0x9A: return 0x8A;  // љ
        case 0x9C: return 0x8C;  // њ
        case 0x9D: return 0x8D;  // ќ
        case 0x9E: return 0x8E;  // ћ
        case 0x9F: return 0x8F;  // џ
        case 0xA2: return 0xA1;  // ў
        case 0xB3: return 0xB2;  // і
        case 0xB4: return 0xA5;  // ґ
        case 0xBA: return 0xAA;  // є
        case 0xBC: return 0xA3;  // ј
        case 0xBE: return 0xBD;  // ѕ
        case 0xBF: return 0xAF;  // ї
        default: return c;
    }
}

std::string Fold(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(FoldByte(static_cast<unsigned char>(c)));
    return r;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldByte(static_cast<unsigned char>(a[i])) != FoldByte(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

static bool wild(std::string_view p, std::string_view n) {
    // Iterative match with one backtrack point per '*'.
    size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == '?' || FoldByte(static_cast<unsigned char>(p[pi])) ==
                                                   FoldByte(static_cast<unsigned char>(n[ni])))) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            // The star first stands for nothing; mark remembers where in the name its run begins.
            star = pi++;
            mark = ni;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more byte and matching resumes after it. With
            // "*ab" against "aab" the first try fails at the second a, then the star takes one a
            // and "ab" fits. Earlier stars need no second try, as the last one can absorb whatever
            // they would.
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

bool WildMatch(std::string_view pattern, std::string_view name) {
    if (wild(pattern, name)) return true;
    // A final ".*" also fits names without a dot, as in DOS: "*.*" fails on "README" at first,
    // then is tried again as "*" and matches.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos)
        return wild(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            // Each half of a surrogate pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        cp1251::AppendUtf8(out, c);
    }
    return out;
}

// One code point from UTF-8 at i (advanced); U+FFFD for a malformed byte.
static char32_t nextCodePoint(std::string_view s, size_t& i) {
    // The caller must ensure i < s.size(). At least one byte is consumed on every call, which is
    // what lets the callers' loops end on malformed text.
    unsigned char b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (extra < 0 || b > 0xF4) return 0xFFFD;
    // The mask keeps the lead byte's payload: five bits for a two-byte form, four for three, three
    // for four. D0 B0 gives 0x10, then 0x400 + 0x30 = 0x430.
    char32_t cp = b & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        // The offending byte is not consumed, so the next call reads it as a possible start and a
        // valid character after a cut sequence survives.
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return cp;
}

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp = nextCodePoint(s, i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string FoldUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp = nextCodePoint(s, i);
        // Same direction as FoldByte, but on code points: 0x430 becomes 0x410, and 0x451 becomes
        // 0x401. The result can differ from the input in bytes but is still UTF-8.
        if (cp >= 'a' && cp <= 'z') cp -= 0x20;
        else if (cp >= 0x430 && cp <= 0x44F) cp -= 0x20;
        else if (cp >= 0x450 && cp <= 0x45F) cp -= 0x50;
        cp1251::AppendUtf8(out, cp);
    }
    return out;
}

std::string Env(const char* name) {
    const char* v = getenv(name);
    return v ? std::string(v) : std::string();
}

std::string HomeDir() {
    std::string h = Env("HOME");
    if (!h.empty()) return h;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

// Returns a descriptor, or -1 with errno set. Opening and creating are separate steps so that
// created can tell whether this call made the file; O_EXCL from the caller is dropped for that
// reason.
int OpenSharedFile(const std::string& path, int flags, unsigned mode, bool* created) {
    if (created) *created = false;
    const bool create = (flags & O_CREAT) != 0;
    // O_NONBLOCK keeps the open from waiting on a pipe with no other end, before fstat can refuse
    // it. O_NOFOLLOW makes a symbolic link as the last path component fail.
    const int base = (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::open(path.c_str(), base);
        bool made = false;
        if (fd < 0 && errno == ENOENT && create) {
            fd = ::open(path.c_str(), base | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
            if (fd < 0 && errno == EEXIST) continue;  // made by another meanwhile
            made = fd >= 0;
        }
        if (fd < 0) return -1;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            // Set after close, which may itself change errno.
            errno = ENXIO;
            return -1;
        }
        if ((flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (created) *created = made;
        return fd;
    }
    // Reached only when the file was absent at the open yet present at the create in all 100
    // rounds.
    errno = EEXIST;
    return -1;
}

bool IsDir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns 0 or an errno value, not -1. "/a/b" is made as "/a", then "/a/b"; searching from pos + 1
// skips the leading slash.
int MakeDirs(const std::string& path) {
    if (path.empty()) return ENOENT;
    if (IsDir(path)) return 0;
    size_t pos = 0;
    while (true) {
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            int e = errno;
            // mkdir may report another error, such as EROFS, for a directory that already exists,
            // so only a part that is really missing ends the walk.
            if (!IsDir(part)) return e;
        }
        if (pos == std::string::npos) break;
    }
    // EEXIST is also given for a plain file, hence the last check.
    return IsDir(path) ? 0 : ENOTDIR;
}

const std::string& SharedDir() {
    static const std::string dir = [] {
        if (IsDir("/dev/shm") && access("/dev/shm", W_OK) == 0) return std::string("/dev/shm");
        std::string run = Env("XDG_RUNTIME_DIR");
        if (!run.empty() && IsDir(run)) return run;
        return std::string("/tmp");
    }();
    return dir;
}

// The hash covers the whole name after the prefix is removed, so names cut at 80 characters or
// mapped alike still differ: "a b" and "a_b" both read a_b but end in different digits. Case
// counts, and Global\X and Local\X give the same result.
std::string NamedObjectBase(std::string_view name) {
    for (std::string_view prefix : {std::string_view("Global\\"), std::string_view("Local\\")}) {
        if (name.size() >= prefix.size() && EqualNoCase(name.substr(0, prefix.size()), prefix)) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    // FNV-1a keeps names apart that the character mapping below would join.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    std::string safe;
    for (unsigned char c : name) {
        if (safe.size() >= 80) break;
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
        safe += keep ? static_cast<char>(c) : '_';
    }
    // Sixteen hexadecimal digits and the NUL.
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return "qrx6483-" + safe + "-" + hex;
}

}  // namespace sysi
