/*
 * Serves Win32-style and native registry calls from two text files, one for the user and one for
 * the machine. A call resolves its handle to a root and a list of names, picks the store by that
 * root, re-reads the file if it has changed and walks the tree in memory. Changes go through
 * Store::write, which takes a lock file, reloads, applies the change and replaces the file by a
 * rename. One mutex covers stores and handles within the process, so code that holds it may use
 * the inner helpers but not the public calls, which take it themselves.
 */
#include "platform/sys/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/sys/bounds.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/sys/internal.h"

// The store file, UTF-8 text:
//   QRX6483 registry 1
//   K <name>\<name>...          a key, from its root's name down
//   V <type> <name> <data>      a value of the key above
// Names escape '%', '\', ' ', '@' and control bytes (NUL too) as %XX; an empty
// value name is "@". String data is the text with '%' and control bytes
// escaped; other data is hexadecimal.

namespace {

// parse compares the first line of a store with this text byte for byte and refuses the file on
// any difference, so changing it makes existing stores unreadable.
constexpr const char* kHeader = "QRX6483 registry 1";
constexpr const char* kUserRoot = "HKEY_CURRENT_USER";
constexpr const char* kUsersRoot = "HKEY_USERS";
constexpr const char* kMachineRoot = "HKEY_LOCAL_MACHINE";

// The size of data is not what a caller is told for a string: ansiData converts to Windows-1251
// and adds a NUL, and NtQueryValueKey counts UTF-16 bytes.
struct Value {
    std::string name;  // UTF-8
    DWORD type = REG_NONE;
    std::string data;  // strings: UTF-8 text without terminator; others: bytes
};

// A key. The name keeps the spelling it was made with; folded is what lookups and the order
// compare, so the two must be set together. Kids are held by unique_ptr, so a Node pointer
// survives growth of its parent's list, but not a reload of the store.
struct Node {
    std::string name;
    std::string folded;
    std::vector<Value> values;
    std::vector<std::unique_ptr<Node>> kids;  // sorted by folded name

    Node* kid(const std::string& n) {
        std::string f = sysi::FoldUtf8(n);
        for (auto& k : kids)
            if (k->folded == f) return k.get();
        return nullptr;
    }
    // Inserts at the place that keeps kids in folded order, on which the index of RegEnumKeyEx and
    // the order of the file's lines rest. It does not look for a kid of the same name, so callers
    // try kid first; of two equal names, lookups would reach just the first.
    Node* addKid(const std::string& n) {
        auto k = std::make_unique<Node>();
        k->name = n;
        k->folded = sysi::FoldUtf8(n);
        auto pos = std::lower_bound(kids.begin(), kids.end(), k->folded,
                                    [](const std::unique_ptr<Node>& a, const std::string& f) {
                                        return a->folded < f;
                                    });
        return kids.insert(pos, std::move(k))->get();
    }
    // The pointer leads into the values vector, so adding or erasing a value of this key ends its
    // use.
    Value* value(const std::string& n) {
        std::string f = sysi::FoldUtf8(n);
        for (auto& v : values)
            if (sysi::FoldUtf8(v.name) == f) return &v;
        return nullptr;
    }
};

// Decides whether data is text or bytes, both in the file and in what callers get. Other types are
// stored and handed back as raw bytes.
bool isString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// ---- escaping ------------------------------------------------------------------

std::string escape(const std::string& s, bool name) {
    std::string out;
    for (unsigned char c : s) {
        // '%' is escaped so that unescape can undo the rest, and control bytes so that data cannot
        // break a line. Names also lose '\', space and '@', which separate path parts, separate
        // fields and stand for the empty name. The name "Net A" becomes "Net%20A", while the same
        // text as string data stays as it is.
        bool esc = c == '%' || c < 0x20 || c == 0x7F || (name && (c == '\\' || c == ' ' || c == '@'));
        if (esc) {
            // '%', two digits and the NUL fill the four bytes exactly.
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A '%' without two hex digits behind it stays a plain character, so "50%" reads as "50%".
        // The bound still admits an escape at the very end: in "%41" i is 0 and i + 2 is 2, below
        // the size of 3.
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Bytes go out in memory order, so a DWORD of 1 stored on a little-endian machine reads "01000000"
// in the file.
std::string toHex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

std::string fromHex(std::string_view s) {
    std::string out;
    // Stops at the first pair that is not hexadecimal and ignores an odd last digit: "01ff2" gives
    // two bytes, "01xx02" gives one.
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        int a = hexValue(s[i]), b = hexValue(s[i + 1]);
        if (a < 0 || b < 0) break;
        out += static_cast<char>(a * 16 + b);
    }
    return out;
}

// ---- the store files --------------------------------------------------------------

struct Signature {
    // A missing file keeps these defaults, so two looks at an absent store compare equal and
    // refresh does not work again for nothing.
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
    // The inode shows a file replaced by a rename. The change time also moves on a chmod, so a
    // store refused for its rights is tried again once they are changed.
    bool operator==(const Signature& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

Signature signatureOf(const std::string& path) {
    Signature s;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        s.exists = true;
        s.dev = st.st_dev;
        s.ino = st.st_ino;
        s.size = st.st_size;
        s.mtime = st.st_mtim;
        s.ctime = st.st_ctim;
    }
    return s;
}

// Twelve letters and digits from the system's random source.
std::string randomSuffix() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may be interrupted or give fewer bytes than asked; the loop collects the rest.
        // Bytes already received are kept when it gives up, and the fallback fills in from there.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR) break;
    }
    if (got < sizeof bytes) {
        // No random source: a name as unlikely as the clock makes it; the
        // exclusive creation still never follows what stands there.
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        uint64_t v = static_cast<uint64_t>(t.tv_nsec) ^ (static_cast<uint64_t>(t.tv_sec) << 30) ^
                     (static_cast<uint64_t>(getpid()) << 48);
        for (size_t i = got; i < sizeof bytes; ++i) {
            // The top byte of each step is taken because the low bits of a generator of this kind
            // repeat soonest.
            v = v * 6364136223846793005u + 1442695040888963407u;
            bytes[i] = static_cast<unsigned char>(v >> 56);
        }
    }
    std::string out;
    // sizeof kChars counts the terminating NUL, so the divisor is 36: a byte of 37 gives index 1,
    // the letter 'b'.
    for (unsigned char b : bytes) out += kChars[b % (sizeof kChars - 1)];
    return out;
}

// "/var/x" gives "/var", "/x" gives "/" and a bare "x" gives ".", so the result can be opened or
// tested as a folder without a special case.
std::string folderOf(const std::string& path) {
    size_t cut = path.rfind('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

// One store file and the tree last read from it. Callers hold g_lock, call refresh before they
// read top and change top inside write. A change made elsewhere would be dropped by the next
// reload without reaching the file.
struct Store {
    std::string path;
    // Of a new store file, and the most an existing one keeps: the user's is
    // private; the machine's holds the operators' and the administrator's
    // password digests, so it is never readable by every local user (its
    // owner and the station's group only).
    mode_t mode;
    mode_t allowed;
    Store(mode_t m, mode_t a) : mode(m), allowed(a) {}
    bool resolved = false;
    Node top;
    Signature seen;
    // Setting this to false makes the next refresh read the file whatever its signature says; that
    // is done when the path changes and around writes.
    bool loaded = false;
    // Why the file as it is now could not be read, or 0. Such a store is
    // kept as it is: every call on it reports this, and no write replaces it.
    LONG readError = ERROR_SUCCESS;
    // What made the error, for the person: the file is no regular one, or
    // larger than a store may be.
    enum { kReadable, kNotRegular, kTooLarge, kLink } refused = kReadable;
    // The lock file of the writers, when it is no file of the store's own
    // (a link or anything but a regular file stands there): nothing is saved.
    std::string lockRefused;

    // The lock is a file of its own because save replaces the store by a rename. A lock on the
    // store itself would stay with the old inode, and a writer opening the new file would not be
    // held back by it.
    std::string lockPath() const { return path + ".lock"; }

    // Opens the writers' lock as a file of a shared folder is opened; -1
    // (and lockRefused set when something else stands there) on failure.
    int openLock(bool create) {
        // Opening for reading is enough, as flock does not need write access. An ELOOP or ENXIO is
        // remembered in lockRefused so that StoreTrouble can tell the person which file is in the
        // way.
        const int fd = sysi::OpenSharedFile(lockPath(), O_RDONLY | (create ? O_CREAT : 0), mode);
        if (fd >= 0) lockRefused.clear();
        else if (errno == ELOOP || errno == ENXIO) lockRefused = lockPath();
        return fd;
    }

    // false when the text is not a store (an empty text is an empty store).
    bool parse(const std::string& text) {
        // The tree is built from nothing, so keys that have left the file leave the tree too. An
        // empty text does not reach the header test and gives an empty store, which is also how a
        // missing file reads.
        top.kids.clear();
        top.values.clear();
        Node* current = nullptr;
        size_t pos = 0;
        bool first = true;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
            pos = nl == std::string::npos ? text.size() : nl + 1;
            // A store that went through an editor or a copy to Windows may
            // end its lines in CR LF; data never holds a bare CR.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (first) {
                first = false;
                if (line != kHeader) return false;
                continue;
            }
            if (line.size() > 2 && line[0] == 'K' && line[1] == ' ') {
                // Each K line starts again from the top and makes whatever levels are missing, so
                // it does not depend on a line for its parent. The path is cut at '\' before the
                // parts are unescaped: "A%5CB\C" is the key "A\B" with the kid "C", not three
                // levels.
                current = &top;
                std::string_view rest = line.substr(2);
                while (!rest.empty()) {
                    size_t cut = rest.find('\\');
                    std::string name = unescape(rest.substr(0, cut));
                    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
                    Node* k = current->kid(name);
                    current = k ? k : current->addKid(name);
                }
            } else if (line.size() > 2 && line[0] == 'V' && line[1] == ' ' && current) {
                // The type ends at the first space and the name at the second; the data keeps its
                // own spaces. "1 My%20Name a b" is type 1, name "My Name", data "a b". A line
                // without both spaces is skipped.
                std::string_view rest = line.substr(2);
                size_t a = rest.find(' ');
                if (a == std::string_view::npos) continue;
                size_t b = rest.find(' ', a + 1);
                if (b == std::string_view::npos) continue;
                Value v;
                v.type = static_cast<DWORD>(strtoul(std::string(rest.substr(0, a)).c_str(), nullptr, 10));
                std::string_view name = rest.substr(a + 1, b - a - 1);
                v.name = name == "@" ? std::string() : unescape(name);
                std::string_view data = rest.substr(b + 1);
                v.data = isString(v.type) ? unescape(data) : fromHex(data);
                // Names that differ only in case are one value, and the later line replaces the
                // earlier one.
                if (Value* old = current->value(v.name)) *old = std::move(v);
                else current->values.push_back(std::move(v));
            }
        }
        return true;
    }

    // path arrives escaped already, so only the new part is escaped at each level. A key without
    // values still gets its K line, which is what keeps an empty key in the file.
    static void dump(const Node& n, const std::string& path, std::string& out) {
        out += "K " + path + "\n";
        for (const Value& v : n.values) {
            out += "V " + std::to_string(v.type) + " " + (v.name.empty() ? "@" : escape(v.name, true)) +
                   " " + (isString(v.type) ? escape(v.data, false) : toHex(v.data)) + "\n";
        }
        for (const auto& k : n.kids) dump(*k, path + "\\" + escape(k->name, true), out);
    }

    std::string serialise() const {
        std::string out = std::string(kHeader) + "\n";
        // top has no name and no line of its own; its kids are the root names such as
        // HKEY_CURRENT_USER.
        for (const auto& k : top.kids) dump(*k, escape(k->name, true), out);
        return out;
    }

    // Re-reads the file when another writer has replaced it.
    void refresh() {
        // The signature is taken before the file is opened. If another writer replaces the file in
        // between, the recorded signature is the older one, so the next call sees a difference and
        // reads again.
        Signature now = signatureOf(path);
        if (loaded && now == seen) return;
        std::string text;
        readError = ERROR_SUCCESS;
        refused = kReadable;
        if (now.exists) {
            // Only a regular file of at most SETTINGS_STORE_SIZE_MAX bytes,
            // opened without waiting: a device or a pipe in its place is
            // never read.
            // A link in its place is not followed: it may point at any file of
            // whoever starts the program.
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
            struct stat st {};
            if (fd < 0) {
                readError = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
                if (errno == ELOOP) refused = kLink;
            } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                readError = ERROR_REGISTRY_IO_FAILED;
                refused = kNotRegular;
            } else if (static_cast<uint64_t>(st.st_size) > SETTINGS_STORE_SIZE_MAX) {
                readError = ERROR_REGISTRY_IO_FAILED;  // judged before a byte is read
                refused = kTooLarge;
            } else {
                char buf[65536];
                ssize_t n;
                while ((n = ::read(fd, buf, sizeof buf)) != 0) {
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0) {
                        readError = ERROR_REGISTRY_IO_FAILED;
                        break;
                    }
                    text.append(buf, static_cast<size_t>(n));
                    // The file can grow after fstat looked at it, so the limit is tested again on
                    // the bytes actually read.
                    if (text.size() > SETTINGS_STORE_SIZE_MAX) {
                        readError = ERROR_REGISTRY_IO_FAILED;
                        refused = kTooLarge;
                        break;
                    }
                }
            }
            if (fd >= 0) ::close(fd);
        }
        if (readError == ERROR_SUCCESS && !parse(text)) readError = ERROR_BADDB;
        // After a failure no part of the tree stays, neither the former contents nor the keys
        // parsed before the trouble was met.
        if (readError != ERROR_SUCCESS) {
            top.kids.clear();
            top.values.clear();
        }
        // Recorded after a failure too, so that a damaged store is not read again at every call
        // but once its file changes or a write forces a reload.
        seen = now;
        loaded = true;
    }

    // A store that exists with every write bit off, or whose folder cannot be
    // written, is read-only, as HKLM is for a user who is not an administrator.
    bool writable() const {
        // save makes a new file beside the store and renames it, so the right to write in the
        // folder decides. The file's own bits count only as a mark: mode 0444 makes the store
        // read-only although a rename would get past it. Asking has a side effect, as a missing
        // folder is made here.
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0) return false;
        std::string dir = folderOf(path);
        if (!sysi::IsDir(dir)) return sysi::MakeDirs(dir) == 0;
        return access(dir.c_str(), W_OK) == 0;
    }

    // Runs change() on the current tree under the lock of all writers and puts
    // the result in place of the file at once.
    template <class F>
    LONG write(F change) {
        // A read-only store is refused before the lock file is opened, so nothing is created
        // beside it.
        if (!writable()) return ERROR_ACCESS_DENIED;
        int lock = openLock(true);
        if (lock < 0)
            return errno == EACCES || errno == EROFS || errno == ELOOP || errno == ENXIO ? ERROR_ACCESS_DENIED
                                                                                     : ERROR_WRITE_FAULT;
        while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
        }
        // The tree in memory may be older than another process's last save. It is read anew under
        // the lock, or this write would put the old contents back over that save.
        loaded = false;
        refresh();
        LONG r = readError;  // a store that could not be read is never written over
        const std::string before = r == ERROR_SUCCESS ? serialise() : std::string();
        if (r == ERROR_SUCCESS) r = change();
        // A change that leaves the tree as it stood leaves the file alone: a
        // save of settings that are stored already costs no write and no
        // flush to the disk.
        if (r == ERROR_SUCCESS) {
            std::string after = serialise();
            if (after != before) r = save(after);
        }
        if (r != ERROR_SUCCESS) loaded = false;  // drop what did not reach the file
        flock(lock, LOCK_UN);
        ::close(lock);
        return r;
    }

    LONG save(const std::string& text) {
        // A new file of a name nobody can foresee, made exclusively: whatever
        // stands under a name (a link planted there) is never written through.
        std::string tmp;
        int fd = -1;
        // A name that is taken is tried again with a fresh suffix, up to 100 times. Another error
        // would come back under any name, so it ends the loop.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            tmp = path + ".tmp." + randomSuffix();
            fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) return errno == EACCES || errno == EROFS ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT;
        struct stat old;
        // The mode given to open is narrowed by the umask, so it is set here explicitly. An
        // existing store keeps its rights as far as allowed permits: a machine store of 0644
        // becomes 0644 & 0770 = 0640 and loses the access of others.
        fchmod(fd, stat(path.c_str(), &old) == 0 ? old.st_mode & allowed : mode);
        const char* p = text.data();
        size_t left = text.size();
        bool ok = true;
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            // write may take fewer bytes than offered or be interrupted; p and left carry on from
            // what was taken.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        // The contents must be on the disk before the rename. Otherwise a power failure could
        // leave the store's name on a file whose data was not yet written.
        if (ok && fsync(fd) != 0) ok = false;
        if (::close(fd) != 0) ok = false;
        // rename swaps the file in one step, so a reader finds either the whole old store or the
        // whole new one. On failure the old store is still in place and just the temporary file is
        // removed.
        if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
            unlink(tmp.c_str());
            return ERROR_WRITE_FAULT;
        }
        // Flushing the folder makes the rename itself last through a power failure. An error here
        // does not fail the save, since the new file already stands under the store's name.
        int dfd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            ::close(dfd);
        }
        // The tree already holds what was just written, so recording the new file's signature
        // spares the next refresh a reading.
        seen = signatureOf(path);
        return ERROR_SUCCESS;
    }
};

// Not recursive. RegOpenKey, withKey and the calls built on it run without holding it, because the
// Reg calls they use lock it themselves. Other processes are kept out by the lock file, not by
// this.
std::mutex g_lock;  // guards both stores and the handle set
Store g_user(0600, 0700), g_machine(0640, 0770);
// The station's machine store, when it is there but this user cannot reach
// it (its folder closed to the user): a store of the user's own stands in.
std::string g_machineUnreachable;

std::string dataHome() {
    std::string d = sysi::Env("XDG_DATA_HOME");
    return d.empty() ? sysi::HomeDir() + "/.local/share" : d;
}

Store& userStore() {
    // While QRX_REGISTRY_USER is set, the path is looked up at every call and a new value takes
    // effect at once. Otherwise the path found first is kept.
    if (!g_user.resolved || !sysi::Env("QRX_REGISTRY_USER").empty()) {
        std::string p = sysi::Env("QRX_REGISTRY_USER");
        if (p.empty()) {
            std::string config = sysi::Env("XDG_CONFIG_HOME");
            if (config.empty()) config = sysi::HomeDir() + "/.config";
            p = config + "/QRX6483/registry";
        }
        // A tree read from another path must not be served for this one, so a changed path forces
        // a reload.
        if (p != g_user.path) {
            g_user.path = p;
            g_user.loaded = false;
        }
        g_user.resolved = true;
    }
    return g_user;
}

Store& machineStore() {
    if (!g_machine.resolved || !sysi::Env("QRX_REGISTRY_MACHINE").empty()) {
        std::string p = sysi::Env("QRX_REGISTRY_MACHINE");
        g_machineUnreachable.clear();
        if (p.empty()) {
            std::string dir = sysi::Env("QRX_REGISTRY_STATION");
            if (dir.empty()) dir = "/var/lib/QRX6483";
            struct stat st;
            // EACCES means that the way to the file is closed to this user, which is not the same
            // as there being no store. errno is read here before another call can change it.
            const bool denied = stat((dir + "/registry").c_str(), &st) != 0 && errno == EACCES;
            // An existing store is taken even if its folder is closed to writing; it is then
            // read-only. Without a file, the folder must be writable or possible to make. If
            // neither holds, the user's own machine-registry under the data folder stands in.
            if (signatureOf(dir + "/registry").exists ||
                (sysi::IsDir(dir) ? access(dir.c_str(), W_OK) == 0 : sysi::MakeDirs(dir) == 0))
                p = dir + "/registry";
            else
                p = dataHome() + "/QRX6483/machine-registry";
            if (denied) g_machineUnreachable = dir + "/registry";
        }
        if (p != g_machine.path) {
            g_machine.path = p;
            g_machine.loaded = false;
        }
        g_machine.resolved = true;
    }
    return g_machine;
}

// ---- keys ------------------------------------------------------------------

enum class Root { ClassesRoot, CurrentUser, LocalMachine, Users };

}  // namespace

// What an HKEY points to. It holds names and not a Node pointer, because a reload destroys the
// nodes; each call looks the key up again and reports ERROR_KEY_DELETED if it has gone.
struct RegKeyObject {
    Root root;
    std::vector<std::string> path;  // UTF-8 names below the root's node
    REGSAM access;
};

namespace {

// The handles that are open now. A handle is looked for here before it is dereferenced, so a
// closed or foreign pointer gives ERROR_INVALID_HANDLE instead of a read of freed memory.
std::unordered_set<RegKeyObject*> g_keys;

// The names below HKEY_LOCAL_MACHINE; with the root's own name a full path to this key has six
// parts.
const std::vector<std::string> kEnvironmentKey = {"SYSTEM", "CurrentControlSet", "Control",
                                                  "Session Manager", "Environment"};

// The root handles are the numbers 0x80000000 to 0x80000003 and not pointers, in the order of
// Root: 0x80000002 gives 2, LocalMachine. Reordering Root would break this and the reverse step in
// ntOpen.
bool predefined(HKEY k, Root* root) {
    auto v = reinterpret_cast<uintptr_t>(k);
    if (v < 0x80000000u || v > 0x80000003u) return false;
    *root = static_cast<Root>(v - 0x80000000u);
    return true;
}

// Store and full node path of a key below a root.
Store& storeOf(Root r) { return r == Root::CurrentUser || r == Root::Users ? userStore() : machineStore(); }

// Puts the root's node names before the key's own. HKEY_CLASSES_ROOT has no node of its own: its
// key ".txt" is Software\Classes\.txt of the machine. HKEY_CURRENT_USER and HKEY_USERS share a
// file but are separate trees in it.
std::vector<std::string> fullPath(Root r, const std::vector<std::string>& path) {
    std::vector<std::string> p;
    switch (r) {
        case Root::CurrentUser: p = {kUserRoot}; break;
        case Root::Users: p = {kUsersRoot}; break;
        case Root::LocalMachine: p = {kMachineRoot}; break;
        case Root::ClassesRoot: p = {kMachineRoot, "Software", "Classes"}; break;
    }
    p.insert(p.end(), path.begin(), path.end());
    return p;
}

bool sameNames(const std::vector<std::string>& a, size_t from, const std::vector<std::string>& b) {
    // from must not exceed a.size(), as the subtraction is unsigned. isEnvironmentKey tests the
    // length before it calls this.
    if (a.size() - from != b.size()) return false;
    for (size_t i = 0; i < b.size(); ++i)
        if (sysi::FoldUtf8(a[from + i]) != sysi::FoldUtf8(b[i])) return false;
    return true;
}

// The machine's environment key always exists: its "Path" is the PATH that
// this process was given, unless a value was stored.
bool isEnvironmentKey(const std::vector<std::string>& full) {
    return full.size() == kEnvironmentKey.size() + 1 && full[0] == kMachineRoot &&
           sameNames(full, 1, kEnvironmentKey);
}
bool isOnEnvironmentPath(const std::vector<std::string>& full) {
    // Holds for the steps on the way as well, from HKEY_LOCAL_MACHINE alone (one name) to the
    // whole key (six), so that each can be opened in an empty store.
    if (full.empty() || full[0] != kMachineRoot || full.size() > kEnvironmentKey.size() + 1) return false;
    for (size_t i = 1; i < full.size(); ++i)
        if (sysi::FoldUtf8(full[i]) != sysi::FoldUtf8(kEnvironmentKey[i - 1])) return false;
    return true;
}

// An empty list gives top itself. top may be any node: deleteKey searches from an open key in this
// way.
Node* find(Node& top, const std::vector<std::string>& full) {
    Node* n = &top;
    for (const std::string& name : full) {
        n = n->kid(name);
        if (!n) return nullptr;
    }
    return n;
}

// For use inside Store::write, since added keys reach the file through its save. created becomes
// true if at least one level had to be made.
Node* findOrMake(Node& top, const std::vector<std::string>& full, bool* created) {
    Node* n = &top;
    *created = false;
    for (const std::string& name : full) {
        Node* k = n->kid(name);
        if (!k) {
            k = n->addKid(name);
            *created = true;
        }
        n = k;
    }
    return n;
}

// The roots (and the environment key) exist even in an empty store: an empty
// node stands for them until something is written there.
Node* lookup(Store& st, const std::vector<std::string>& full, bool isRoot) {
    if (Node* n = find(st.top, full)) return n;
    if (isRoot || isOnEnvironmentPath(full)) {
        // One node shared by every such lookup, so it must stay empty. Readers alone get it;
        // writeNode uses find and findOrMake, which work on the store's real tree.
        static Node empty;
        return &empty;
    }
    return nullptr;
}

// Empty parts are dropped, so "a\\b\" with a doubled and a trailing backslash gives {"a", "b"}. A
// null or empty text gives an empty list, which means the key itself.
std::vector<std::string> splitAnsi(const char* subKey) {
    std::vector<std::string> out;
    if (!subKey) return out;
    std::string s = subKey;
    size_t start = 0;
    while (start <= s.size()) {
        size_t cut = s.find('\\', start);
        if (cut == std::string::npos) cut = s.size();
        if (cut > start) out.push_back(cp1251::ToUtf8(s.substr(start, cut - start)));
        start = cut + 1;
    }
    return out;
}

// Resolves a key handle; ERROR_INVALID_HANDLE for a stranger.
LONG resolve(HKEY key, Root* root, std::vector<std::string>* path, REGSAM* access) {
    // Roots are tried first, because their numbers are not in g_keys and must not be dereferenced.
    // They carry full access; whether the store can be written is tested later.
    if (predefined(key, root)) {
        path->clear();
        *access = KEY_ALL_ACCESS;
        return ERROR_SUCCESS;
    }
    if (!key || !g_keys.count(key)) return ERROR_INVALID_HANDLE;
    *root = key->root;
    *path = key->path;
    *access = key->access;
    return ERROR_SUCCESS;
}

// Either right counts as leave to write. writeNode does not tell the two apart.
bool wantsWrite(REGSAM access) { return (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0; }

// The set and the caller share the object until RegCloseKey takes it out and deletes it. Callers
// hold g_lock.
HKEY newHandle(Root root, std::vector<std::string> path, REGSAM access) {
    auto* k = new RegKeyObject{root, std::move(path), access};
    g_keys.insert(k);
    return k;
}

// The open key's node, for reading; ERROR_KEY_DELETED when it went away.
LONG readNode(HKEY key, Node** node, std::vector<std::string>* fullOut = nullptr) {
    Root root;
    std::vector<std::string> path;
    REGSAM access;
    if (LONG r = resolve(key, &root, &path, &access)) return r;
    Store& st = storeOf(root);
    // The node handed back points into this store's tree, so it is good only while g_lock is held
    // and no further refresh or write has run.
    st.refresh();
    if (st.readError) return st.readError;
    std::vector<std::string> full = fullPath(root, path);
    *node = lookup(st, full, path.empty());
    if (fullOut) *fullOut = full;
    if (!*node) return ERROR_KEY_DELETED;
    return ERROR_SUCCESS;
}

// Runs change(node) on the open key in a write of its store.
template <class F>
LONG writeNode(HKEY key, F change) {
    Root root;
    std::vector<std::string> path;
    REGSAM access;
    if (LONG r = resolve(key, &root, &path, &access)) return r;
    if (!wantsWrite(access)) return ERROR_ACCESS_DENIED;
    std::vector<std::string> full = fullPath(root, path);
    Store& st = storeOf(root);
    // The node is searched for inside the change, because write reloads the tree first and a
    // pointer found earlier would be dangling.
    return st.write([&]() -> LONG {
        Node* n = find(st.top, full);
        // Roots and the environment key count as existing before they are in the file, so the
        // first write makes them. Another key that has gone is not brought back by a handle still
        // open on it.
        if (!n && (path.empty() || isOnEnvironmentPath(full))) {
            bool created;
            n = findOrMake(st.top, full, &created);
        }
        if (!n) return ERROR_KEY_DELETED;
        return change(*n, full);
    });
}

// Opens sub below key, or makes it when create is set, and hands out a new handle the caller must
// close. The result is null after a failure. A key that exists already costs no write, even when
// create is set.
LONG openKey(HKEY key, std::vector<std::string> sub, REGSAM access, bool create, HKEY* result,
             DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Root root;
    std::vector<std::string> path;
    REGSAM parentAccess;
    if (LONG r = resolve(key, &root, &path, &parentAccess)) return r;
    path.insert(path.end(), sub.begin(), sub.end());
    std::vector<std::string> full = fullPath(root, path);
    Store& st = storeOf(root);
    // Refused at opening and not at the first write. RegOpenKey relies on this ERROR_ACCESS_DENIED
    // to fall back to reading.
    if (wantsWrite(access) && !st.writable()) return ERROR_ACCESS_DENIED;
    st.refresh();
    if (st.readError) return st.readError;
    if (lookup(st, full, path.empty())) {
        if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
        *result = newHandle(root, std::move(path), access);
        return ERROR_SUCCESS;
    }
    if (!create) return ERROR_FILE_NOT_FOUND;
    // Another process may have made the key since the refresh above. write reloads under the lock,
    // so the disposition tells what was really found there.
    LONG r = st.write([&]() -> LONG {
        bool created;
        findOrMake(st.top, full, &created);
        if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    });
    if (r) return r;
    *result = newHandle(root, std::move(path), access);
    return ERROR_SUCCESS;
}

// nameLen is the room including the NUL on entry and the length without it on return. "Mode" needs
// 5: with 4 the call copies nothing, sets 4 and gives ERROR_MORE_DATA. A null name asks for the
// length and gives the same code.
LONG copyName(const std::string& utf8, char* name, DWORD* nameLen) {
    if (!nameLen) return ERROR_INVALID_PARAMETER;
    std::string text = cp1251::FromUtf8(utf8);
    if (!name || *nameLen <= text.size()) {
        *nameLen = static_cast<DWORD>(text.size());
        return ERROR_MORE_DATA;
    }
    memcpy(name, text.data(), text.size());
    name[text.size()] = '\0';
    *nameLen = static_cast<DWORD>(text.size());
    return ERROR_SUCCESS;
}

// The bytes an ANSI caller gets for a value: strings in Windows-1251 with
// their terminating NUL.
std::string ansiData(const Value& v) {
    if (!isString(v.type)) return v.data;
    std::string s = cp1251::FromUtf8(v.data);
    s += '\0';
    return s;
}

// Without data it answers how many bytes are needed; without size as well it tells just the type.
// Too small a buffer gets nothing but the size: the string "abc" takes 4 bytes with its NUL, so a
// size of 3 becomes 4 with ERROR_MORE_DATA.
LONG deliver(const std::string& bytes, DWORD type, DWORD* typeOut, BYTE* data, DWORD* size) {
    if (typeOut) *typeOut = type;
    if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    if (!data) {
        *size = static_cast<DWORD>(bytes.size());
        return ERROR_SUCCESS;
    }
    if (*size < bytes.size()) {
        *size = static_cast<DWORD>(bytes.size());
        return ERROR_MORE_DATA;
    }
    memcpy(data, bytes.data(), bytes.size());
    *size = static_cast<DWORD>(bytes.size());
    return ERROR_SUCCESS;
}

// A stored value, or the environment key's "Path".
bool valueOf(Node* n, const std::vector<std::string>& full, const std::string& name, Value* out) {
    // A stored value comes first, so a "Path" written to the environment key hides the PATH of the
    // process.
    if (Value* v = n->value(name)) {
        *out = *v;
        return true;
    }
    if (isEnvironmentKey(full) && sysi::FoldUtf8(name) == "PATH") {
        std::string p = sysi::Env("PATH");
        // Windows separates the folders of a path list with ';': "/usr/bin:/bin" is given as
        // "/usr/bin;/bin". The value is made for this answer and not added to the node, so
        // enumeration does not list it.
        std::replace(p.begin(), p.end(), ':', ';');
        *out = Value{"Path", REG_EXPAND_SZ, p};
        return true;
    }
    return false;
}

// An existing value keeps its place and the spelling of its name; a new one goes to the end, which
// is also its index for RegEnumValue.
void setValue(Node& n, const std::string& name, DWORD type, std::string data) {
    if (Value* v = n.value(name)) {
        v->type = type;
        v->data = std::move(data);
    } else {
        n.values.push_back(Value{name, type, std::move(data)});
    }
}

LONG removeChild(Node& parent, const std::string& name, bool tree) {
    std::string f = sysi::FoldUtf8(name);
    for (auto it = parent.kids.begin(); it != parent.kids.end(); ++it) {
        if ((*it)->folded != f) continue;
        // Without tree a key that has subkeys is refused, as RegDeleteKey does on Windows. Its
        // values do not matter and go with it.
        if (!tree && !(*it)->kids.empty()) return ERROR_ACCESS_DENIED;
        parent.kids.erase(it);
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

LONG deleteKey(HKEY key, const char* subKey, bool tree) {
    std::vector<std::string> sub = splitAnsi(subKey);
    // An empty path means the open key itself. With tree it is emptied but stays, since a node is
    // removed through its parent and the parent is not known here.
    if (sub.empty()) {
        if (!tree) return ERROR_INVALID_PARAMETER;
        return writeNode(key, [](Node& n, const std::vector<std::string>&) -> LONG {
            n.kids.clear();
            n.values.clear();
            return ERROR_SUCCESS;
        });
    }
    std::string last = sub.back();
    sub.pop_back();
    return writeNode(key, [&](Node& n, const std::vector<std::string>&) -> LONG {
        // The last name is split off because erasing needs the parent's list. With a single name
        // sub is now empty, and find returns the open key itself as the parent.
        Node* parent = find(n, sub);
        if (!parent) return ERROR_FILE_NOT_FOUND;
        return removeChild(*parent, last, tree);
    });
}

}  // namespace

// ---- Win32 calls ------------------------------------------------------------------

LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD, REGSAM access, HKEY* result) {
    std::lock_guard<std::mutex> g(g_lock);
    return openKey(key, splitAnsi(subKey), access, false, result, nullptr);
}

LONG RegOpenKey(HKEY key, const char* subKey, HKEY* result) {
    // The most the caller may have, as Windows grants it.
    LONG r = RegOpenKeyEx(key, subKey, 0, KEY_ALL_ACCESS, result);
    // Only a refusal is tried again: a key that is missing or a store that cannot be read would
    // fail in the same way with KEY_READ.
    if (r == ERROR_ACCESS_DENIED) r = RegOpenKeyEx(key, subKey, 0, KEY_READ, result);
    return r;
}

LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD, char*, DWORD, REGSAM access, void*,
                    HKEY* result, DWORD* disposition) {
    std::lock_guard<std::mutex> g(g_lock);
    return openKey(key, splitAnsi(subKey), access, true, result, disposition);
}

LONG RegCreateKey(HKEY key, const char* subKey, HKEY* result) {
    return RegCreateKeyEx(key, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, result, nullptr);
}

LONG RegCloseKey(HKEY key) {
    Root root;
    // Closing a root does nothing, so callers may close whatever handle they were given.
    if (predefined(key, &root)) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> g(g_lock);
    // erase tells whether the handle was open, so closing the same one twice gives an error and
    // not a second delete.
    if (!key || !g_keys.erase(key)) return ERROR_INVALID_HANDLE;
    delete key;
    return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY key) {
    std::lock_guard<std::mutex> g(g_lock);
    Node* n;
    return readNode(key, &n);  // every write is on disk already
}

LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    std::lock_guard<std::mutex> g(g_lock);
    Node* n;
    std::vector<std::string> full;
    if (LONG r = readNode(key, &n, &full)) return r;
    Value v;
    // A null name and "" both mean the key's unnamed value, which the file writes as "@".
    if (!valueOf(n, full, cp1251::ToUtf8(valueName ? valueName : ""), &v)) return ERROR_FILE_NOT_FOUND;
    return deliver(ansiData(v), v.type, type, data, size);
}

LONG RegSetValueEx(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
    if (!data && size) return ERROR_INVALID_PARAMETER;
    // A null pointer is replaced by an empty text, because a std::string must not be built from
    // null, even with a size of 0.
    std::string bytes(reinterpret_cast<const char*>(data ? data : reinterpret_cast<const BYTE*>("")), size);
    if (isString(type)) {
        // Text ends at the first NUL, or at size if there is none, so callers may count the
        // terminator or leave it out: "on" with size 2 or 3 is stored as the same two characters.
        bytes = bytes.substr(0, bytes.find('\0'));
        bytes = cp1251::ToUtf8(bytes);
    }
    std::string name = cp1251::ToUtf8(valueName ? valueName : "");
    std::lock_guard<std::mutex> g(g_lock);
    return writeNode(key, [&](Node& n, const std::vector<std::string>&) -> LONG {
        setValue(n, name, type, bytes);
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValue(HKEY key, const char* valueName) {
    std::string f = sysi::FoldUtf8(cp1251::ToUtf8(valueName ? valueName : ""));
    std::lock_guard<std::mutex> g(g_lock);
    return writeNode(key, [&](Node& n, const std::vector<std::string>&) -> LONG {
        // Compared by folded name, as Node::value does. When nothing matches, the error keeps
        // Store::write from saving.
        for (auto it = n.values.begin(); it != n.values.end(); ++it) {
            if (sysi::FoldUtf8(it->name) == f) {
                n.values.erase(it);
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

LONG RegDeleteKey(HKEY key, const char* subKey) {
    std::lock_guard<std::mutex> g(g_lock);
    return deleteKey(key, subKey, false);
}

LONG RegDeleteTree(HKEY key, const char* subKey) {
    std::lock_guard<std::mutex> g(g_lock);
    return deleteKey(key, subKey, true);
}

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameLen, DWORD*, char* keyClass,
                  DWORD* classLen, void*) {
    std::lock_guard<std::mutex> g(g_lock);
    Node* n;
    if (LONG r = readNode(key, &n)) return r;
    // The index follows the folded order of names at the time of this call. Removing a key moves
    // the later ones down, so a loop that deletes as it goes should count from the last index to
    // 0.
    if (index >= n->kids.size()) return ERROR_NO_MORE_ITEMS;
    // Stores keep no key class, so it is reported as empty.
    if (keyClass && classLen && *classLen) *keyClass = '\0';
    if (classLen) *classLen = 0;
    return copyName(n->kids[index]->name, name, nameLen);
}

LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameLen, DWORD*, DWORD* type, BYTE* data,
                  DWORD* dataLen) {
    std::lock_guard<std::mutex> g(g_lock);
    Node* n;
    if (LONG r = readNode(key, &n)) return r;
    if (index >= n->values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = n->values[index];
    // The name is delivered first, and if it does not fit, neither type nor data is touched. A
    // caller has to give enough room for the name to learn the size of the data.
    if (LONG r = copyName(v.name, name, nameLen)) return r;
    return deliver(ansiData(v), v.type, type, data, dataLen);
}

LONG RegQueryInfoKey(HKEY key, char* keyClass, DWORD* classLen, DWORD*, DWORD* subKeys,
                     DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen,
                     DWORD* maxValueLen, DWORD* securityDescriptor, void*) {
    std::lock_guard<std::mutex> g(g_lock);
    Node* n;
    if (LONG r = readNode(key, &n)) return r;
    if (keyClass && classLen && *classLen) *keyClass = '\0';
    if (classLen) *classLen = 0;
    if (maxClassLen) *maxClassLen = 0;
    if (securityDescriptor) *securityDescriptor = 0;
    if (subKeys) *subKeys = static_cast<DWORD>(n->kids.size());
    if (values) *values = static_cast<DWORD>(n->values.size());
    // Lengths are in Windows-1251 bytes as the ANSI calls deliver them. Names are counted without
    // a NUL and string data with it: a value "Mode" holding "on" counts 4 and 3. A buffer for
    // names therefore needs one byte more than the maximum.
    DWORD maxKey = 0, maxName = 0, maxData = 0;
    for (const auto& k : n->kids)
        maxKey = std::max<DWORD>(maxKey, static_cast<DWORD>(cp1251::FromUtf8(k->name).size()));
    for (const Value& v : n->values) {
        maxName = std::max<DWORD>(maxName, static_cast<DWORD>(cp1251::FromUtf8(v.name).size()));
        maxData = std::max<DWORD>(maxData, static_cast<DWORD>(ansiData(v).size()));
    }
    if (maxSubKeyLen) *maxSubKeyLen = maxKey;
    if (maxValueNameLen) *maxValueNameLen = maxName;
    if (maxValueLen) *maxValueLen = maxData;
    return ERROR_SUCCESS;
}

// ---- the Toolbox's calls ------------------------------------------------------------

HKEY RegRootKey(int root) {
    // An unknown number gives null, which the callers turn into ERROR_INVALID_PARAMETER before
    // they open anything.
    switch (root) {
        case REGKEY_HKCR: return HKEY_CLASSES_ROOT;
        case REGKEY_HKCU: return HKEY_CURRENT_USER;
        case REGKEY_HKLM: return HKEY_LOCAL_MACHINE;
        case REGKEY_HKU: return HKEY_USERS;
        default: return nullptr;
    }
}

namespace {

// Opens root\subKey, runs f(key) and closes it.
template <class F>
LONG withKey(int root, const char* subKey, bool write, F f) {
    HKEY rootKey = RegRootKey(root);
    if (!rootKey) return ERROR_INVALID_PARAMETER;
    HKEY key;
    // Opening for writing makes a missing key. That is a save of its own, so the first value
    // written to a new key saves the store twice.
    LONG r = write ? RegCreateKeyEx(rootKey, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
                   : RegOpenKeyEx(rootKey, subKey, 0, KEY_READ, &key);
    if (r) return r;
    // g_lock is not held while f runs, so another thread or process may change the key between two
    // calls made in f.
    r = f(key);
    RegCloseKey(key);
    return r;
}

}  // namespace

LONG RegReadString(int root, const char* subKey, const char* valueName, char* buffer, DWORD bufferSize,
                   DWORD* realSize) {
    return withKey(root, subKey, false, [&](HKEY key) -> LONG {
        DWORD type = 0, size = 0;
        if (LONG r = RegQueryValueEx(key, valueName, nullptr, &type, nullptr, &size)) return r;
        // One byte more than the value has, so that a NUL can be put behind it below whatever the
        // type and contents are.
        std::vector<BYTE> data(size + 1);
        // If the value has grown since its size was asked for, this gives ERROR_MORE_DATA and the
        // caller may try again.
        if (LONG r = RegQueryValueEx(key, valueName, nullptr, &type, data.data(), &size)) return r;
        if (!isString(type)) return ERROR_INVALID_PARAMETER;
        data[size] = 0;
        size_t len = strlen(reinterpret_cast<const char*>(data.data()));
        // The size the whole text needs with its NUL, told also when the copy is cut short or no
        // buffer is given.
        if (realSize) *realSize = static_cast<DWORD>(len + 1);
        if (!buffer || bufferSize == 0) return ERROR_SUCCESS;
        // A short buffer gets as much as fits and a NUL. "abcdef" into 4 bytes gives "abc" and
        // ERROR_MORE_DATA, with 7 in realSize.
        size_t n = std::min<size_t>(len, bufferSize - 1);
        memcpy(buffer, data.data(), n);
        buffer[n] = '\0';
        return n < len ? ERROR_MORE_DATA : ERROR_SUCCESS;
    });
}

LONG RegWriteString(int root, const char* subKey, const char* valueName, const char* text) {
    const char* t = text ? text : "";
    return withKey(root, subKey, true, [&](HKEY key) {
        // The terminator is counted as Windows callers do; RegSetValueEx cuts the text there
        // again.
        return RegSetValueEx(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(t),
                             static_cast<DWORD>(strlen(t) + 1));
    });
}

LONG RegReadULong(int root, const char* subKey, const char* valueName, DWORD* value) {
    return withKey(root, subKey, false, [&](HKEY key) -> LONG {
        DWORD type = 0, v = 0, size = sizeof v;
        if (LONG r = RegQueryValueEx(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size))
            return r;
        // Size alone does not prove a number: the string "abc" also takes 4 bytes with its NUL and
        // would fit into v. A longer value has already failed above with ERROR_MORE_DATA.
        if (type != REG_DWORD || size != sizeof v) return ERROR_INVALID_PARAMETER;
        if (value) *value = v;
        return ERROR_SUCCESS;
    });
}

LONG RegWriteULong(int root, const char* subKey, const char* valueName, DWORD value) {
    return withKey(root, subKey, true, [&](HKEY key) {
        return RegSetValueEx(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof value);
    });
}

LONG RegReadBinary(int root, const char* subKey, const char* valueName, BYTE* buffer, DWORD bufferSize,
                   DWORD* realSize) {
    return withKey(root, subKey, false, [&](HKEY key) -> LONG {
        DWORD type = 0, size = 0;
        if (LONG r = RegQueryValueEx(key, valueName, nullptr, &type, nullptr, &size)) return r;
        // Told before the copy, so a caller whose buffer is too small still learns the size. A
        // null buffer makes the second query a mere question for the size, which succeeds.
        if (realSize) *realSize = size;
        DWORD room = bufferSize;
        return RegQueryValueEx(key, valueName, nullptr, &type, buffer, &room);
    });
}

LONG RegWriteBinary(int root, const char* subKey, const char* valueName, const BYTE* data, DWORD size) {
    return withKey(root, subKey, true,
                   [&](HKEY key) { return RegSetValueEx(key, valueName, 0, REG_BINARY, data, size); });
}

LONG RegQueryInfoOnKey(int root, const char* subKey, DWORD* subKeys, DWORD* values, DWORD* maxSubKeyLen,
                       DWORD* maxValueNameLen, DWORD* maxValueLen) {
    return withKey(root, subKey, false, [&](HKEY key) {
        return RegQueryInfoKey(key, nullptr, nullptr, nullptr, subKeys, maxSubKeyLen, nullptr, values,
                               maxValueNameLen, maxValueLen, nullptr, nullptr);
    });
}

LONG RegEnumerateKey(int root, const char* subKey, DWORD index, char* name, DWORD nameSize) {
    return withKey(root, subKey, false, [&](HKEY key) {
        // nameSize is the whole buffer with room for the NUL; the length of the name is not passed
        // back.
        DWORD len = nameSize;
        return RegEnumKeyEx(key, index, name, &len, nullptr, nullptr, nullptr, nullptr);
    });
}

LONG RegEnumerateValue(int root, const char* subKey, DWORD index, char* name, DWORD nameSize, DWORD* type,
                       DWORD* dataSize) {
    return withKey(root, subKey, false, [&](HKEY key) {
        DWORD len = nameSize;
        // No data is asked for, so dataSize gets the size of the value, for strings with the NUL,
        // whatever it held before.
        return RegEnumValue(key, index, name, &len, nullptr, type, nullptr, dataSize);
    });
}

int RegKeyExists(int root, const char* subKey) {
    // Any failure counts as no key, a store that cannot be read included, so 0 does not prove that
    // the key is absent.
    return withKey(root, subKey, false, [](HKEY) { return ERROR_SUCCESS; }) == ERROR_SUCCESS ? 1 : 0;
}

LONG RegEnsureKey(int root, const char* subKey) {
    return withKey(root, subKey, true, [](HKEY) { return ERROR_SUCCESS; });
}

LONG RegRemoveValue(int root, const char* subKey, const char* valueName) {
    HKEY rootKey = RegRootKey(root);
    if (!rootKey) return ERROR_INVALID_PARAMETER;
    HKEY key;
    // Opened directly and not through withKey, whose opening for writing would make a missing key
    // just to remove a value from it.
    if (LONG r = RegOpenKeyEx(rootKey, subKey, 0, KEY_ALL_ACCESS, &key)) return r;
    LONG r = RegDeleteValue(key, valueName);
    RegCloseKey(key);
    return r;
}

LONG RegRemoveKey(int root, const char* subKey) {
    HKEY rootKey = RegRootKey(root);
    if (!rootKey) return ERROR_INVALID_PARAMETER;
    if (splitAnsi(subKey).empty()) return ERROR_ACCESS_DENIED;  // never a whole root
    return RegDeleteTree(rootKey, subKey);
}

// ---- native calls ---------------------------------------------------------------------

namespace {

// Several errors share one status: a key deleted under an open handle looks like an invalid
// handle, and whatever is not listed becomes STATUS_INVALID_PARAMETER.
NTSTATUS ntStatus(LONG win32) {
    switch (win32) {
        case ERROR_SUCCESS: return STATUS_SUCCESS;
        case ERROR_FILE_NOT_FOUND: return STATUS_OBJECT_NAME_NOT_FOUND;
        case ERROR_ACCESS_DENIED: return STATUS_ACCESS_DENIED;
        case ERROR_INVALID_HANDLE:
        case ERROR_KEY_DELETED: return STATUS_INVALID_HANDLE;
        default: return STATUS_INVALID_PARAMETER;
    }
}

// Length is in bytes and the text need not end in a NUL, so a Length of 6 gives three UTF-16
// units, zeros among them included.
std::u16string_view counted(const UNICODE_STRING* s) {
    if (!s || !s->Buffer) return {};
    return std::u16string_view(s->Buffer, s->Length / 2);
}

// "\REGISTRY\MACHINE\a\b" -> HKLM and {"a", "b"}; names keep any zero
// character their count includes.
bool splitNative(const UNICODE_STRING* path, Root* root, std::vector<std::string>* names) {
    std::u16string_view p = counted(path);
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= p.size()) {
        size_t cut = p.find(u'\\', start);
        if (cut == std::u16string_view::npos) cut = p.size();
        if (cut > start) parts.push_back(sysi::Utf16ToUtf8(p.substr(start, cut - start)));
        start = cut + 1;
    }
    // Both leading parts are needed and their case does not matter. What follows may be empty, and
    // then the root itself is meant.
    if (parts.size() < 2 || sysi::FoldUtf8(parts[0]) != "REGISTRY") return false;
    std::string r = sysi::FoldUtf8(parts[1]);
    if (r == "MACHINE") *root = Root::LocalMachine;
    else if (r == "USER") *root = Root::Users;
    else return false;
    names->assign(parts.begin() + 2, parts.end());
    return true;
}

NTSTATUS ntOpen(HKEY* key, REGSAM access, const UNICODE_STRING* path, bool create, ULONG* disposition) {
    if (!key) return STATUS_INVALID_PARAMETER;
    *key = nullptr;
    Root root;
    std::vector<std::string> names;
    if (!splitNative(path, &root, &names)) return STATUS_OBJECT_PATH_NOT_FOUND;
    std::lock_guard<std::mutex> g(g_lock);
    DWORD disp = 0;
    // Builds the root's handle number that predefined takes apart again: LocalMachine is 2 and
    // gives 0x80000002.
    HKEY rootKey = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u) + static_cast<uintptr_t>(root));
    LONG r = openKey(rootKey, std::move(names), access, create, key, &disp);
    if (disposition) *disposition = disp;
    return ntStatus(r);
}

}  // namespace

NTSTATUS NtOpenKey(HKEY* key, REGSAM access, const UNICODE_STRING* path) {
    return ntOpen(key, access, path, false, nullptr);
}

NTSTATUS NtCreateKey(HKEY* key, REGSAM access, const UNICODE_STRING* path, ULONG* disposition) {
    return ntOpen(key, access, path, true, disposition);
}

NTSTATUS NtSetValueKey(HKEY key, const UNICODE_STRING* valueName, ULONG type, const void* data, ULONG size) {
    if (!data && size) return STATUS_INVALID_PARAMETER;
    std::string bytes;
    if (isString(type)) {
        // size is in bytes, two to a character. Only zeros at the end are dropped; one inside the
        // text is kept and written to the file as %00, unlike in RegSetValueEx, which cuts there.
        std::u16string_view w(static_cast<const char16_t*>(data), size / 2);
        while (!w.empty() && w.back() == u'\0') w.remove_suffix(1);
        bytes = sysi::Utf16ToUtf8(w);
    } else if (size) {
        bytes.assign(static_cast<const char*>(data), size);
    }
    std::string name = sysi::Utf16ToUtf8(counted(valueName));
    std::lock_guard<std::mutex> g(g_lock);
    return ntStatus(writeNode(key, [&](Node& n, const std::vector<std::string>&) -> LONG {
        setValue(n, name, type, bytes);
        return ERROR_SUCCESS;
    }));
}

NTSTATUS NtQueryValueKey(HKEY key, const UNICODE_STRING* valueName, int infoClass, void* info, ULONG length,
                         ULONG* resultLength) {
    if (infoClass != KeyValuePartialInformation || !resultLength) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(g_lock);
    Node* n;
    std::vector<std::string> full;
    if (LONG r = readNode(key, &n, &full)) return ntStatus(r);
    Value v;
    if (!valueOf(n, full, sysi::Utf16ToUtf8(counted(valueName)), &v)) return STATUS_OBJECT_NAME_NOT_FOUND;
    std::string bytes = v.data;
    if (isString(v.type)) {
        std::u16string w = sysi::Utf8ToUtf16(v.data);
        // No terminating zero is added, as none is stored: the string "AB" gives 4 bytes. Callers
        // must go by DataLength.
        bytes.assign(reinterpret_cast<const char*>(w.data()), w.size() * 2);
    }
    constexpr ULONG header = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    ULONG needed = header + static_cast<ULONG>(bytes.size());
    *resultLength = needed;
    if (!info || length < header) return STATUS_BUFFER_TOO_SMALL;
    auto* out = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(info);
    out->TitleIndex = 0;
    out->Type = v.type;
    out->DataLength = static_cast<ULONG>(bytes.size());
    // The fixed fields are complete here and the data is cut to the room left. For "AB" with room
    // for header + 2 bytes, "A" is copied while DataLength says 4.
    if (length < needed) {
        memcpy(out->Data, bytes.data(), length - header);
        return STATUS_BUFFER_OVERFLOW;
    }
    memcpy(out->Data, bytes.data(), bytes.size());
    return STATUS_SUCCESS;
}

NTSTATUS NtDeleteValueKey(HKEY key, const UNICODE_STRING* valueName) {
    std::string f = sysi::FoldUtf8(sysi::Utf16ToUtf8(counted(valueName)));
    std::lock_guard<std::mutex> g(g_lock);
    return ntStatus(writeNode(key, [&](Node& n, const std::vector<std::string>&) -> LONG {
        for (auto it = n.values.begin(); it != n.values.end(); ++it) {
            if (sysi::FoldUtf8(it->name) == f) {
                n.values.erase(it);
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    }));
}

NTSTATUS NtClose(HKEY key) { return ntStatus(RegCloseKey(key)); }

// Writes several strings in one Store::write, so they reach the file together or not at all. The
// keys may differ but must lie in the same store, since a rename replaces one file.
LONG RegSetStringValues(const RegStringUpdate* updates, int count) {
    if (count <= 0) return ERROR_SUCCESS;
    if (!updates) return ERROR_INVALID_PARAMETER;
    struct Target {
        std::vector<std::string> full;
        bool isRoot;
        std::string name, data;
    };
    std::lock_guard<std::mutex> g(g_lock);
    std::vector<Target> targets;
    Store* store = nullptr;
    for (int i = 0; i < count; ++i) {
        Root root;
        std::vector<std::string> path;
        REGSAM access;
        // Handles and rights are checked for every entry before the lock file is touched, so one
        // bad entry refuses the whole batch.
        if (LONG r = resolve(updates[i].key, &root, &path, &access)) return r;
        if (!wantsWrite(access)) return ERROR_ACCESS_DENIED;
        Store& st = storeOf(root);
        if (store && store != &st) return ERROR_INVALID_PARAMETER;
        store = &st;
        targets.push_back(Target{fullPath(root, path), path.empty(),
                                 cp1251::ToUtf8(updates[i].valueName ? updates[i].valueName : ""),
                                 cp1251::ToUtf8(updates[i].text ? updates[i].text : "")});
    }
    return store->write([&]() -> LONG {
        // Finding all nodes first keeps a missing key from leaving some values changed. The
        // pointers stay good while findOrMake adds keys, because a node does not move when its
        // parent's list grows.
        std::vector<Node*> nodes;
        for (Target& t : targets) {
            Node* n = find(store->top, t.full);
            if (!n && (t.isRoot || isOnEnvironmentPath(t.full))) {
                bool created;
                n = findOrMake(store->top, t.full, &created);
            }
            if (!n) return ERROR_KEY_DELETED;  // checked for all before any value changes
            nodes.push_back(n);
        }
        for (size_t i = 0; i < targets.size(); ++i) setValue(*nodes[i], targets[i].name, REG_SZ, targets[i].data);
        return ERROR_SUCCESS;
    });
}

namespace {

// One store's trouble as the person is told it, "" when it reads.
std::string StoreTrouble(Store& st, const char* which) {
    st.refresh();
    const std::string name = std::string("Хранилище настроек ") + which + " " + SysProgramPath(st.path);
    if (st.readError == ERROR_SUCCESS) {
        // The writers' lock as a save would find it.
        if (const int fd = st.openLock(false); fd >= 0) ::close(fd);
        if (st.lockRefused.empty()) return "";
        return name + ": на месте его файла блокировки " + SysProgramPath(st.lockRefused) +
               " стоит ссылка или не обычный файл; в хранилище ничего не сохраняется, пока он не удален.\n";
    }
    const char* const unusable = ": настройки из него не читаются и в него не сохраняются, пока оно не исправлено.\n";
    // refused is asked before the general error because links, odd files and oversized ones share
    // ERROR_REGISTRY_IO_FAILED. A plain read failure has no refused reason and falls through to
    // the last text.
    if (st.refused == Store::kLink)
        return name + " не прочитано: на месте файла стоит ссылка, а ссылки в хранилище не открываются" + unusable;
    if (st.readError == ERROR_BADDB) return name + " повреждено (это не хранилище настроек)" + unusable;
    if (st.readError == ERROR_ACCESS_DENIED) return name + " недоступно: нет доступа к файлу" + unusable;
    if (st.refused == Store::kNotRegular) return name + " не прочитано: это не обычный файл, а устройство или канал" + unusable;
    if (st.refused == Store::kTooLarge)
        return name + " не прочитано: его размер больше " + BoundSizeText(SETTINGS_STORE_SIZE_MAX) + unusable;
    return name + " не прочитано: ошибка чтения" + unusable;
}

}  // namespace

std::string RegStoreProblems() {
    std::lock_guard<std::mutex> hold(g_lock);
    std::string text = StoreTrouble(userStore(), "пользователя");
    // Must come before g_machineUnreachable is read, because machineStore is what fills it in.
    Store& machine = machineStore();
    if (!g_machineUnreachable.empty())
        text += "Хранилище настроек станции " + SysProgramPath(g_machineUnreachable) +
                " недоступно этому пользователю: вместо него используется собственное " + SysProgramPath(machine.path) +
                ", без операторов и настроек станции.\n";
    text += StoreTrouble(machine, "станции");
    return text;
}
