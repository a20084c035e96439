/*
 * Gives a program Windows-style file calls on top of Linux system calls: paths pass through
 * DiskPath on the way in and FromDisk on the way out, and failures come back as FILE_ERR codes.
 * SysFopen builds the streams that the numbered handles and SysWriteWholeFile use, and adds CR LF
 * translation in text mode. Replacements write a temporary file beside the target, sync it and
 * rename it over the old one. A streamed replacement runs begin, write, then commit or abandon.
 * Shared state is the stream map, the handle table, a per-thread folder listing and LastFileErrno,
 * which must be read before another call resets it.
 */
#include "platform/sys/files.h"

#include "platform/sys/bounds.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/sys/internal.h"
#include "platform/sys/tempfile.h"

using sysi::DiskPath;
using sysi::FileErrFromErrno;

namespace {

// True when owner, group and others all lack the write bit: 0444 is read-only, 0644 and 0464 are
// not. It looks at the bits alone, so it gives the same answer for root, whom the kernel would let
// write.
bool isReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// Copies at most room - 1 bytes and ends them with a NUL, so a long text is cut: "abcdef" with
// room 4 leaves "abc" and returns 3. A null out or a room of 0 writes nothing.
int copyOut(const std::string& text, char* out, size_t room) {
    if (!out) return 0;
    size_t n = std::min(text.size(), room ? room - 1 : 0);
    memcpy(out, text.data(), n);
    if (room) out[n] = '\0';
    return static_cast<int>(n);
}

// ---- text-mode streams --------------------------------------------------------
// A text stream is a stdio cookie over the real descriptor: LF is written as
// CR LF, and CR LF reads as LF. Positions are those of the file on disk.

struct TextCookie {
    // Owned by the cookie: textClose closes it when the stream is closed.
    int fd = -1;
    // The key of this cookie in g_cookies. It can be set only after fopencookie has returned, and
    // textClose needs it to remove the entry.
    FILE* stream = nullptr;
    std::vector<char> raw;
    // The bytes raw[pos..len) were read from disk but not yet handed to stdio. When pos equals len
    // there is no read-ahead.
    size_t pos = 0, len = 0;
};

// Guards g_cookies, which streams opened and closed on different threads change.
std::mutex g_cookiesLock;
// Finds the descriptor behind a text stream, since fileno() fails on a stream made by fopencookie.
std::unordered_map<FILE*, TextCookie*> g_cookies;

// Overwrites the chunk, so it may be called only when pos has reached len. Returns what read()
// returned; at the end of the file and on an error len becomes 0, which leaves the buffer empty.
ssize_t fillRaw(TextCookie* c) {
    ssize_t n;
    do n = ::read(c->fd, c->raw.data(), c->raw.size());
    while (n < 0 && errno == EINTR);
    c->pos = 0;
    c->len = n > 0 ? static_cast<size_t>(n) : 0;
    return n;
}

// Hands stdio the bytes with the CR of each CR LF left out: "a\r\nb" comes out as "a\nb". A CR
// followed by something else is kept. Returning 0 means the end of the file, -1 an error.
ssize_t textRead(void* cookie, char* buf, size_t size) {
    auto* c = static_cast<TextCookie*>(cookie);
    size_t out = 0;
    while (out < size) {
        if (c->pos == c->len) {
            // With something already gathered, a short count is returned instead of reading again,
            // so a slow source does not hold back bytes that are ready.
            if (out > 0) break;
            ssize_t n = fillRaw(c);
            if (n < 0) return -1;
            if (n == 0) break;
        }
        char ch = c->raw[c->pos++];
        if (ch == '\r') {
            // The CR is already in ch, so refilling the chunk does not lose it. If the refill
            // finds the end of the file, the CR was the last byte and is kept as data.
            if (c->pos == c->len) {
                // The CR ends the chunk: look at the next byte first.
                ssize_t n = fillRaw(c);
                if (n < 0) return out ? static_cast<ssize_t>(out) : -1;
                // Skips the CR but leaves pos at 0, so the next turn of the loop delivers the LF.
                if (n > 0 && c->raw[0] == '\n') continue;
            } else if (c->raw[c->pos] == '\n') {
                continue;
            }
        }
        buf[out++] = ch;
    }
    return static_cast<ssize_t>(out);
}

// write() may take fewer bytes than asked, so the rest is offered again until none is left. On
// false, errno is that of the failed write and part of the data may already be on disk.
bool writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Puts a CR before each LF, without looking at what precedes it: text that already holds "\r\n" is
// written as "\r\r\n".
ssize_t textWrite(void* cookie, const char* buf, size_t size) {
    auto* c = static_cast<TextCookie*>(cookie);
    std::string out;
    // A guess of one line end per 16 bytes, to spare reallocations; the string still grows if
    // there are more.
    out.reserve(size + size / 16 + 2);
    for (size_t i = 0; i < size; ++i) {
        if (buf[i] == '\n') out += '\r';
        out += buf[i];
    }
    // A stdio cookie reports a failed write with 0; a negative count is not allowed there.
    if (!writeAll(c->fd, out.data(), out.size())) return 0;
    // Counts the caller's bytes, not those on disk: "a\n" puts three bytes in the file but must
    // return 2, or stdio would take the count for a wrong one.
    return static_cast<ssize_t>(size);
}

// Moves the descriptor and returns the new disk offset through *offset, as stdio expects of a seek
// hook.
int textSeek(void* cookie, off64_t* offset, int whence) {
    auto* c = static_cast<TextCookie*>(cookie);
    off64_t target;
    if (whence == SEEK_CUR) {
        // The descriptor stands after the whole chunk, not where the reader is. With 8192 bytes
        // read and 100 given out, lseek says 8192 and the read-ahead of 8092 is taken off, which
        // gives 100.
        off64_t here = lseek64(c->fd, 0, SEEK_CUR);
        if (here < 0) return -1;
        here -= static_cast<off64_t>(c->len - c->pos);  // read ahead, not yet given out
        target = lseek64(c->fd, here + *offset, SEEK_SET);
    } else {
        target = lseek64(c->fd, *offset, whence);
    }
    if (target < 0) return -1;
    // The read-ahead belongs to the old position; kept, it would be delivered as if it came from
    // the new one.
    c->pos = c->len = 0;
    *offset = target;
    return 0;
}

// Runs from fclose. The map entry goes first, while the FILE still exists: afterwards its address
// may be given to another stream, and SysFileDescriptor would find a deleted cookie under it.
int textClose(void* cookie) {
    auto* c = static_cast<TextCookie*>(cookie);
    {
        std::lock_guard<std::mutex> g(g_cookiesLock);
        g_cookies.erase(c->stream);
    }
    int r = ::close(c->fd);
    delete c;
    return r;
}

// A parsed fopen mode: flags go to open(), stdioMode goes to fdopen or fopencookie.
struct Mode {
    int flags = 0;
    // Text is the default, so "r" and "rt" mean the same and only a 'b' turns translation off.
    bool text = true;
    bool writes = false;
    std::string stdioMode;
};

// The first letter picks the kind of access; '+', 'b' and 'x' count wherever they stand, and other
// letters such as 't' are ignored. Returns false for a null or empty mode or another first letter.
bool parseMode(const char* mode, Mode* m) {
    if (!mode || !*mode) return false;
    bool plus = strchr(mode, '+') != nullptr;
    bool excl = strchr(mode, 'x') != nullptr;
    if (strchr(mode, 'b')) m->text = false;
    switch (mode[0]) {
        case 'r':
            m->flags = plus ? O_RDWR : O_RDONLY;
            m->writes = plus;
            // Leaves out 'b' and 'x', since translation and exclusive creation are settled before
            // stdio sees the descriptor.
            m->stdioMode = plus ? "r+" : "r";
            break;
        case 'w':
            // 'x' has an effect only with 'w': creation then fails if the name exists. "w+x" gives
            // O_RDWR, O_CREAT, O_TRUNC and O_EXCL.
            m->flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | (excl ? O_EXCL : 0);
            m->writes = true;
            m->stdioMode = plus ? "w+" : "w";
            break;
        case 'a':
            // O_APPEND makes the kernel put each write at the current end of the file, wherever
            // the stream was moved to before.
            m->flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            m->writes = true;
            m->stdioMode = plus ? "a+" : "a";
            break;
        default:
            return false;
    }
    // Keeps the descriptor from passing to a program started with exec.
    m->flags |= O_CLOEXEC;
    return true;
}

// ---- the run time's file handles ----------------------------------------------

std::mutex g_handlesLock;
// A handle is an index here, so 0 is a valid one. A null entry is a closed handle whose number
// OpenFile may give out again; the vector never shrinks.
std::vector<FILE*> g_handles;
// Runs parallel to g_handles and must grow together with it, as both are read with the same index.
std::vector<bool> g_handleBinary;

// Returns null for a number out of range or already closed. The lock covers the lookup only, so a
// handle must not be closed on one thread while another still works with its stream.
FILE* handleFile(int h, bool* binary = nullptr) {
    std::lock_guard<std::mutex> g(g_handlesLock);
    if (h < 0 || static_cast<size_t>(h) >= g_handles.size()) return nullptr;
    if (binary) *binary = g_handleBinary[static_cast<size_t>(h)];
    return g_handles[static_cast<size_t>(h)];
}

// ---- enumeration ----------------------------------------------------------------

struct Search {
    // The whole result of GetFirstFile, filtered and sorted beforehand; GetNextFile merely walks
    // through it.
    std::vector<std::string> names;
    size_t next = 0;
};
// Each thread's enumeration. A thread's own objects are gone before the
// exit handlers and static destructors run (glibc ends them first), yet
// those may still list a folder (to remove what they made): they get a
// state of their own that is never destroyed.
thread_local bool t_searchGone = false;
// The destructor body runs before the member search is destroyed, so the flag is up before the
// listing becomes unusable.
struct SearchSlot {
    Search search;
    ~SearchSlot() { t_searchGone = true; }
};
thread_local SearchSlot t_searchSlot;

// Gives the listing to use at this moment. The plain bool can still be read after the slot has
// been destroyed, because it has no destructor of its own.
Search& CurrentSearch() {
    if (t_searchGone) {
        // A pointer to an object that is not deleted: an ordinary static object would be destroyed
        // at exit, possibly before the last caller is done.
        static Search* const late = new Search;
        return *late;
    }
    return t_searchSlot.search;
}

// Follows links, so the result describes the target, and a link to nothing is reported as an
// error. Returns 0 or a FILE_ERR code; st is valid only after 0.
int statPath(const char* path, struct stat* st) {
    if (!path) return FILE_ERR_INVALID_PATH;
    if (stat(DiskPath(path).c_str(), st) != 0) return FileErrFromErrno(errno);
    return 0;
}

}  // namespace

// ---- paths ----------------------------------------------------------------------

std::string SysDiskPath(const char* path) { return path ? DiskPath(path) : std::string(); }

// Both the program's form and the disk form must stay below MAX_PATHNAME_LEN, which leaves a byte
// for the NUL, because conversion may change the length. A null path counts as fitting.
bool PathFits(const char* path) {
    if (!path) return true;
    return std::strlen(path) < static_cast<size_t>(MAX_PATHNAME_LEN) &&
           DiskPath(path).size() < static_cast<size_t>(MAX_PATHNAME_LEN);
}

std::string PathTooLongText(const char* path) {
    // One less than the buffer size, since the terminating NUL takes a byte.
    return "Путь длиннее " + std::to_string(MAX_PATHNAME_LEN - 1) + " байт: " + (path ? path : "");
}
std::string SysProgramPath(const std::string& diskPath) { return sysi::FromDisk(diskPath); }

// Joins with one '/' where neither side makes it needless: "a" and "b" give "a/b", "a/" and "b"
// also "a/b", "a" and "" just "a". The result is built apart from out, so out may be the same
// buffer as dir or name. It needs MAX_PATHNAME_LEN bytes, and a longer result is cut.
int MakePathname(const char* dir, const char* name, char* out) {
    if (!out) return FILE_ERR_INVALID_PATH;
    std::string d = dir ? dir : "";
    std::string n = name ? name : "";
    std::string r = d;
    if (!d.empty() && d.back() != '/' && d.back() != '\\' && !n.empty()) r += '/';
    r += n;
    copyOut(r, out, MAX_PATHNAME_LEN);
    return 0;
}

// "C:\dir\f.txt" splits into "C:", "\dir\" and "f.txt". The folder keeps its closing separator, so
// the three parts joined give the path again. Without a separator the folder is empty; parts
// passed as null are skipped.
int SplitPath(const char* path, char* drive, char* dir, char* fileName) {
    std::string p = path ? path : "";
    std::string dr;
    if (p.size() >= 2 && p[1] == ':' && isalpha(static_cast<unsigned char>(p[0]))) {
        dr = p.substr(0, 2);
        p.erase(0, 2);
    }
    size_t cut = p.find_last_of("/\\");
    std::string d = cut == std::string::npos ? "" : p.substr(0, cut + 1);
    std::string f = cut == std::string::npos ? p : p.substr(cut + 1);
    // Two characters and the NUL: the caller's drive buffer needs at least 3 bytes.
    if (drive) copyOut(dr, drive, 3);
    if (dir) copyOut(d, dir, MAX_PATHNAME_LEN);
    if (fileName) copyOut(f, fileName, MAX_PATHNAME_LEN);
    return 0;
}

// ---- stdio --------------------------------------------------------------------

FILE* SysFopen(const char* path, const char* mode) {
    Mode m;
    if (!path || !parseMode(mode, &m)) {
        errno = EINVAL;
        return nullptr;
    }
    std::string disk = DiskPath(path);
    struct stat st;
    // Uses lstat, so a link does not pass for its target here; open() then refuses it with ELOOP.
    // A missing file fails lstat and goes on to be created.
    if (m.writes && lstat(disk.c_str(), &st) == 0 && S_ISREG(st.st_mode) && isReadOnly(st)) {
        // Read-only means read-only for every user, as on Windows.
        errno = EACCES;
        // Kept for SysLastFileErrorCause, which callers ask after the failure.
        sysi::LastFileErrno = errno;
        return nullptr;
    }
    // What is written is never written through a link, nor waited on.
    int fd = ::open(disk.c_str(), m.flags | (m.writes ? O_NOFOLLOW | O_NONBLOCK : 0), 0666);
    // ELOOP here means a link stood at the name; ENXIO is what a pipe with no reader gives to a
    // non-blocking open for writing.
    if (fd < 0) {
        sysi::LastFileErrno = errno;
        return nullptr;
    }
    // Not waiting was needed for the open alone; the writes that follow should block as usual.
    if (m.writes) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A folder can be opened for reading without an error, so it has to be recognised here.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        // Set after the close, which could have changed errno.
        errno = EISDIR;
        return nullptr;
    }
    if (!m.text) {
        FILE* f = fdopen(fd, m.stdioMode.c_str());
        // fdopen takes the descriptor over only when it succeeds; after a failure it must still be
        // closed here.
        if (!f) ::close(fd);
        return f;
    }
    auto* c = new TextCookie;
    c->fd = fd;
    // The size of one read from disk. It must not be 0: a read of no bytes would look like the end
    // of the file.
    c->raw.resize(8192);
    cookie_io_functions_t io{textRead, textWrite, textSeek, textClose};
    FILE* f = fopencookie(c, m.stdioMode.c_str(), io);
    // No stream exists, so textClose will not run and the descriptor and cookie are released by
    // hand.
    if (!f) {
        ::close(fd);
        delete c;
        return nullptr;
    }
    c->stream = f;
    std::lock_guard<std::mutex> g(g_cookiesLock);
    g_cookies[f] = c;
    return f;
}

// Text streams are looked up in the map, others asked with fileno(). Returns -1 for null. The
// descriptor stays the stream's own and must not be closed by the caller.
int SysFileDescriptor(FILE* f) {
    if (!f) return -1;
    {
        std::lock_guard<std::mutex> g(g_cookiesLock);
        auto it = g_cookies.find(f);
        if (it != g_cookies.end()) return it->second->fd;
    }
    return fileno(f);
}

int TruncateOpenFile(FILE* f, int64_t length) {
    if (!f || length < 0) return FILE_ERR_INVALID_PATH;
    // Buffered bytes must reach the file first; flushed after the cut, they would lengthen it
    // again.
    fflush(f);
    int fd = SysFileDescriptor(f);
    if (fd < 0) return FILE_ERR_IO;
    // The length counts bytes on disk, so in a text file each line end takes two. The stream's
    // position is not moved.
    if (ftruncate(fd, static_cast<off_t>(length)) != 0) return FileErrFromErrno(errno);
    return 0;
}

int TruncateFile(const char* path, int64_t length) {
    struct stat st;
    if (int r = statPath(path, &st)) return r;
    if (S_ISDIR(st.st_mode)) return FILE_ERR_IS_FOLDER;
    // Checked before truncate(), because the kernel would let root change a read-only file.
    if (isReadOnly(st)) return FILE_ERR_ACCESS_DENIED;
    if (length < 0) return FILE_ERR_INVALID_PATH;
    // A length beyond the present end makes the file longer, filled with zero bytes.
    if (truncate(DiskPath(path).c_str(), static_cast<off_t>(length)) != 0)
        return FileErrFromErrno(errno);
    return 0;
}

int SysReadRegularFile(const char* path, std::string* out, size_t maxSize) {
    if (!path || !out) return FILE_ERR_INVALID_PATH;
    // Non-blocking, so that a pipe with no writer does not stall the open. The kind of file is
    // then judged on the descriptor, which is certain to be the same file that gets read.
    int fd = ::open(DiskPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return FileErrFromErrno(errno);
    struct stat st {};
    int result = 0;
    if (fstat(fd, &st) != 0) result = FileErrFromErrno(errno);
    else if (S_ISDIR(st.st_mode)) result = FILE_ERR_IS_FOLDER;
    else if (!S_ISREG(st.st_mode)) result = FILE_ERR_ACCESS_DENIED;
    else if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxSize) result = FILE_ERR_NO_MEMORY;
    std::string data;
    if (result == 0) {
        // Read to the end, but never more than one byte past the limit: a
        // file that grew meanwhile (or tells no size) is refused too.
        data.resize(static_cast<size_t>(st.st_size) + 1);
        // For a file of 10 bytes the buffer has 11: the first read brings 10 and the second, with
        // room for one more, returns 0 and ends the loop.
        size_t have = 0;
        while (have <= maxSize) {
            // A file that reports size 0 starts with one byte and doubles: 1, 2, 4, up to maxSize
            // + 1. The loop condition holds have to maxSize, so there is always room to grow.
            if (have == data.size()) data.resize(std::min(maxSize + 1, data.size() * 2));
            ssize_t n = ::read(fd, data.data() + have, data.size() - have);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                result = FileErrFromErrno(errno);
                break;
            }
            have += static_cast<size_t>(n);
        }
        // Reaching the extra byte proves that the file is longer than the limit.
        if (result == 0 && have > maxSize) result = FILE_ERR_NO_MEMORY;
        // Cuts off the unused end of the buffer, which resize had filled with zeros.
        data.resize(have);
    }
    ::close(fd);
    // The caller's string changes only on success.
    if (result == 0) out->swap(data);
    return result;
}

int SysReadWholeFile(const char* path, std::string* out, int textMode) {
    if (!path || !out) return FILE_ERR_INVALID_PATH;
    std::string data;
    if (int r = SysReadRegularFile(path, &data, WHOLE_FILE_SIZE_MAX)) return r;
    if (textMode) {
        std::string t;
        t.reserve(data.size());
        // The same rule as in textRead, applied to the whole text: "a\r\nb\rc" becomes "a\nb\rc",
        // with the lone CR kept.
        for (size_t i = 0; i < data.size(); ++i)
            if (!(data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n')) t += data[i];
        data.swap(t);
    }
    out->swap(data);
    return 0;
}

// Writes into the file itself, which SysFopen has emptied, so a failure midway leaves it
// incomplete. SysReplaceFile is the call that keeps the old contents until the new ones are
// complete.
int SysWriteWholeFile(const char* path, const void* data, size_t size, int textMode) {
    sysi::LastFileErrno = 0;
    FILE* f = SysFopen(path, textMode ? "wt" : "wb");
    if (!f) return FileErrFromErrno(errno);
    int e = 0;
    if (size != 0 && fwrite(data, 1, size, f) != size) e = errno ? errno : EIO;
    // Small data may reach the disk only when fclose flushes it, so a full disk can show up here
    // first. The stream is closed after a failed write too, and the earlier error wins.
    if (fclose(f) != 0 && e == 0) e = errno ? errno : EIO;
    return e == 0 ? 0 : FileErrFromErrno(e);
}

namespace {

// Six letters or digits for a temporary name; its file is made with O_EXCL,
// so a name already taken (by anyone) only means another try.
std::string uniqueSuffix() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<unsigned> serial{0};
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        uint64_t v = static_cast<uint64_t>(getpid()) * 2654435761u ^
                     static_cast<uint64_t>(time(nullptr)) ^ (static_cast<uint64_t>(++serial) << 32);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(v);
            v = v * 6364136223846793005u + 1442695040888963407u;
        }
    }
    std::string out;
    // The array's size includes the NUL, hence 36 characters to choose from: a byte of 200 gives
    // 200 % 36 = 20, the letter 'u'.
    for (unsigned char b : bytes) out += kChars[b % (sizeof kChars - 1)];
    return out;
}

// A rename changes the folder, not the file, so the folder needs its own fsync for the new name to
// survive a power cut. Failures are ignored: by then the replacement has already taken place.
void syncFolderOf(const std::string& diskPath) {
    size_t cut = diskPath.rfind('/');
    // "f" gives ".", "/f" gives "/" and "/a/f" gives "/a".
    std::string dir = cut == std::string::npos ? "." : cut == 0 ? "/" : diskPath.substr(0, cut);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace

// Texts for the listed causes are constants; for other causes the caller's own pointer is handed
// back, which may be null if null was given.
const char* FileErrorCauseText(FileErrorCause cause, const char* other) {
    switch (cause) {
        case FILE_CAUSE_LINK: return "на месте файла стоит ссылка";
        case FILE_CAUSE_NOT_REGULAR: return "на месте файла не обычный файл";
        case FILE_CAUSE_NO_FOLDER: return "нет папки файла";
        case FILE_CAUSE_READ_ONLY_FOLDER:
        case FILE_CAUSE_NO_PERMISSION: return "нет прав на запись файла";
        case FILE_CAUSE_READ_ONLY_DISK: return "диск только для чтения";
        case FILE_CAUSE_DISK_FULL: return "недостаточно места на диске";
        case FILE_CAUSE_TOO_LARGE: return "превышен допустимый размер файла";
        case FILE_CAUSE_IO: return "ошибка ввода-вывода диска";
        default: return other;
    }
}

// Interprets the errno left by the last failed call, so it must be asked before another file call
// replaces it. The path matters only when permission was denied.
FileErrorCause SysLastFileErrorCause(const char* path) {
    switch (sysi::LastFileErrno) {
        case ENOSPC:
        case EDQUOT:
            return FILE_CAUSE_DISK_FULL;
        case EROFS:
            return FILE_CAUSE_READ_ONLY_DISK;
        // From an open with O_NOFOLLOW that met a link.
        case ELOOP:
            return FILE_CAUSE_LINK;
        case ENXIO:
            return FILE_CAUSE_NOT_REGULAR;
        case EFBIG:
            return FILE_CAUSE_TOO_LARGE;
        case EIO:
            return FILE_CAUSE_IO;
        case ENOENT:
        case ENOTDIR:
            return FILE_CAUSE_NO_FOLDER;
        case EACCES:
        case EPERM: {
            // A folder no one may write is read-only; else it is the user's
            // rights (or the folder's immutable flag) that forbid it.
            std::string folder = path ? DiskPath(path) : "";
            // Cuts the path to its folder as syncFolderOf does; a null path falls back to the
            // current folder.
            const size_t slash = folder.rfind('/');
            folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
            struct stat st;
            if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0222) == 0)
                return FILE_CAUSE_READ_ONLY_FOLDER;
            return FILE_CAUSE_NO_PERMISSION;
        }
        default:
            return FILE_CAUSE_UNKNOWN;
    }
}

// Readers see either the old contents or the complete new ones. The temporary file lies in the
// same folder, so the rename stays within one file system, where it replaces the name in one step.
int SysReplaceFile(const char* path, const void* data, size_t size, int textMode) {
    sysi::LastFileErrno = 0;
    if (!path || !*path || (!data && size)) return FILE_ERR_INVALID_PATH;
    std::string disk = DiskPath(path);
    struct stat old;
    // Looks at the name itself: a link found there is replaced by the new file, and its target is
    // left alone.
    bool hadFile = lstat(disk.c_str(), &old) == 0;
    if (hadFile && S_ISDIR(old.st_mode)) return FileErrFromErrno(EISDIR);

    std::string tmp;
    int fd = -1;
    // Only a name already taken leads to another try; other errors, such as a missing folder, end
    // the call at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = disk + ".~" + uniqueSuffix();
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return FileErrFromErrno(errno);
    }
    if (fd < 0) return FILE_ERR_EXISTS;

    // The error is passed in as a value before close and unlink run, as both may change errno.
    auto fail = [&](int e) {
        ::close(fd);
        unlink(tmp.c_str());
        return FileErrFromErrno(e);
    };
    if (hadFile && S_ISREG(old.st_mode)) {
        // The new file takes over the old one's permissions, set by fchmod because open() would
        // apply the umask to them.
        mode_t mode = old.st_mode & 0777;
        // A read-only file is replaced, not refused, and becomes writable for its owner: 0444
        // turns into 0644.
        if (isReadOnly(old)) mode |= S_IWUSR;
        if (fchmod(fd, mode) != 0) return fail(errno);
    }
    const char* bytes = static_cast<const char*>(data);
    std::string converted;
    if (textMode) {
        converted.reserve(size + size / 16 + 2);
        for (size_t i = 0; i < size; ++i) {
            if (bytes[i] == '\n') converted += '\r';
            converted += bytes[i];
        }
        // Points into converted, which therefore has to outlive the write below.
        bytes = converted.data();
        size = converted.size();
    }
    if (!writeAll(fd, bytes, size)) return fail(errno);
    // The contents must be on disk before the name points to them; otherwise a crash after the
    // rename could leave an empty or partial file in place of the old one.
    if (fsync(fd) != 0) return fail(errno);
    // After close() the descriptor is gone even if it failed, so fail(), which closes it, cannot
    // be used from here on.
    if (::close(fd) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        return FileErrFromErrno(e);
    }
    if (rename(tmp.c_str(), disk.c_str()) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        return FileErrFromErrno(e);
    }
    syncFolderOf(disk);
    return 0;
}

// ---- run-time handles ------------------------------------------------------------

int OpenFile(const char* path, int readWriteMode, int action, int fileType) {
    if (!path) return -1;
    long size;
    // Decides what VAL_OPEN_AS_IS means: an existing file is opened with "r+", which keeps its
    // contents, and a missing one with "w" or "w+", which creates it.
    bool exists = FileExists(path, &size) == 1;
    std::string mode;
    switch (readWriteMode) {
        case VAL_READ_ONLY:
            mode = "r";
            break;
        case VAL_WRITE_ONLY:
            // Appending takes precedence; any action other than the two named here empties the
            // file. With "r+" the descriptor can be read as well, since stdio has no mode for
            // writing only that keeps the contents.
            mode = action == VAL_APPEND ? "a" : action == VAL_OPEN_AS_IS && exists ? "r+" : "w";
            break;
        case VAL_READ_WRITE:
            mode = action == VAL_APPEND ? "a+" : action == VAL_OPEN_AS_IS && exists ? "r+" : "w+";
            break;
        default:
            return -1;
    }
    mode += fileType == VAL_ASCII ? "t" : "b";
    FILE* f = SysFopen(path, mode.c_str());
    if (!f) return -1;
    std::lock_guard<std::mutex> g(g_handlesLock);
    // The lowest free slot is reused first, so a number seen before may later stand for another
    // file.
    for (size_t i = 0; i < g_handles.size(); ++i) {
        if (!g_handles[i]) {
            g_handles[i] = f;
            g_handleBinary[i] = fileType != VAL_ASCII;
            return static_cast<int>(i);
        }
    }
    g_handles.push_back(f);
    g_handleBinary.push_back(fileType != VAL_ASCII);
    return static_cast<int>(g_handles.size() - 1);
}

// Returns 0 at the end of the file. After an error partway the bytes already read are returned as
// a short count. On a text handle the count is taken after translation, so it can be less than the
// bytes used on disk.
int ReadFile(int handle, char* buffer, int count) {
    FILE* f = handleFile(handle);
    if (!f || !buffer || count < 0) return -1;
    size_t n = fread(buffer, 1, static_cast<size_t>(count), f);
    if (n == 0 && ferror(f)) return -1;
    return static_cast<int>(n);
}

// All or nothing for the caller: a short write is -1. The data may still sit in the stdio buffer,
// so a disk error can appear later, at CloseFile.
int WriteFile(int handle, const char* buffer, int count) {
    FILE* f = handleFile(handle);
    if (!f || !buffer || count < 0) return -1;
    size_t n = fwrite(buffer, 1, static_cast<size_t>(count), f);
    if (n != static_cast<size_t>(count)) return -1;
    return static_cast<int>(n);
}

// Returns the length without the line end, 0 for an empty line, -2 at the end of the file and -1
// on an error. The buffer needs maxChars + 1 bytes, because the NUL comes on top.
int ReadLine(int handle, char* buffer, int maxChars) {
    bool binary = false;
    FILE* f = handleFile(handle, &binary);
    if (!f || !buffer || maxChars < 0) return -1;
    int n = 0, c;
    bool any = false;
    while ((c = fgetc(f)) != EOF) {
        // Tells an empty line, where an LF was read, from the end of the file, where nothing was.
        any = true;
        if (c == '\n') break;
        if (n < maxChars) buffer[n++] = static_cast<char>(c);  // the rest of a long line is dropped
    }
    if (!any) return ferror(f) ? -1 : -2;
    // A text stream has already removed the CR, but a binary one has not: "ab\r\n" stores three
    // characters and returns 2.
    if (binary && n > 0 && buffer[n - 1] == '\r') --n;
    buffer[n] = '\0';
    return n;
}

// The line end is not part of the returned count. On a text handle it reaches the disk as CR LF,
// on a binary one as LF.
int WriteLine(int handle, const char* buffer, int count) {
    FILE* f = handleFile(handle);
    if (!f || !buffer || count < 0) return -1;
    if (fwrite(buffer, 1, static_cast<size_t>(count), f) != static_cast<size_t>(count)) return -1;
    if (fputc('\n', f) == EOF) return -1;
    return count;
}

long SetFilePtr(int handle, long offset, int origin) {
    FILE* f = handleFile(handle);
    if (!f || origin < 0 || origin > 2) return -1;
    // Origin 0 counts from the start, 1 from the current position and 2 from the end.
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (fseek(f, offset, whence[origin]) != 0) return -1;
    // The new position in bytes on disk, for text handles too, as textSeek works with disk
    // offsets.
    return ftell(f);
}

int CloseFile(int handle) {
    FILE* f;
    {
        std::lock_guard<std::mutex> g(g_handlesLock);
        if (handle < 0 || static_cast<size_t>(handle) >= g_handles.size() ||
            !g_handles[static_cast<size_t>(handle)])
            return -1;
        f = g_handles[static_cast<size_t>(handle)];
        // Cleared under the lock, so a second close of the same number finds nothing. The stream
        // is closed after the lock is released, and other handles need not wait for its flush.
        g_handles[static_cast<size_t>(handle)] = nullptr;
    }
    // A failure here means that buffered data did not reach the file; the handle is gone in either
    // case.
    return fclose(f) == 0 ? 0 : -1;
}

// ---- files and folders --------------------------------------------------------------

int FileExists(const char* path, long* size) {
    struct stat st;
    // Whatever makes stat fail counts as absent, including a folder that may not be searched or a
    // link to nothing.
    if (statPath(path, &st) != 0) {
        if (size) *size = -1;
        return 0;
    }
    // A folder exists but has no size to give, so it returns 1 with -1 in size.
    if (size) *size = S_ISDIR(st.st_mode) ? -1 : static_cast<long>(st.st_size);
    return 1;
}

int GetFileSize(const char* path, long* size) {
    struct stat st;
    if (int r = statPath(path, &st)) return r;
    if (S_ISDIR(st.st_mode)) return FILE_ERR_IS_FOLDER;
    if (size) *size = static_cast<long>(st.st_size);
    return 0;
}

// Fills only the results asked for; those passed as null are skipped. After an error none of them
// has been set.
int GetFileWriteTime(const char* path, int64_t* unixSeconds, SysDateTime* local, SysDateTime* utc) {
    struct stat st;
    if (int r = statPath(path, &st)) return r;
    int64_t t = static_cast<int64_t>(st.st_mtim.tv_sec);
    // Cuts down, does not round: 1,999,999 ns is 1 ms, and the value stays within 0 to 999.
    int ms = static_cast<int>(st.st_mtim.tv_nsec / 1000000);
    if (unixSeconds) *unixSeconds = t;
    if (local) {
        UnixTimeToLocal(t, local);
        // Added after the conversion, which is given whole seconds only.
        local->millisecond = ms;
    }
    if (utc) {
        UnixTimeToUtc(t, utc);
        utc->millisecond = ms;
    }
    return 0;
}

// The date of the last write in local time.
int GetFileDate(const char* path, int* month, int* day, int* year) {
    SysDateTime d;
    if (int r = GetFileWriteTime(path, nullptr, &d, nullptr)) return r;
    if (month) *month = d.month;
    if (day) *day = d.day;
    if (year) *year = d.year;
    return 0;
}

int GetFileTime(const char* path, int* hours, int* minutes, int* seconds) {
    SysDateTime d;
    if (int r = GetFileWriteTime(path, nullptr, &d, nullptr)) return r;
    if (hours) *hours = d.hour;
    if (minutes) *minutes = d.minute;
    if (seconds) *seconds = d.second;
    return 0;
}

int DeleteFile(const char* path) {
    if (!path) return FILE_ERR_INVALID_PATH;
    std::string disk = DiskPath(path);
    struct stat st;
    // Looks at the name itself, so a link is removed and its target stays, and a link to nothing
    // can still be deleted.
    if (lstat(disk.c_str(), &st) != 0) return FileErrFromErrno(errno);
    if (S_ISDIR(st.st_mode)) return FILE_ERR_IS_FOLDER;
    // unlink() asks for rights on the folder, not on the file, so a read-only file would otherwise
    // be deleted.
    if (S_ISREG(st.st_mode) && isReadOnly(st)) return FILE_ERR_ACCESS_DENIED;
    if (unlink(disk.c_str()) != 0) return FileErrFromErrno(errno);
    return 0;
}

// Copies the contents into the target in place, creating it if needed. An existing target is
// overwritten unless it is read-only, a folder, a link or the source itself.
int CopyFile(const char* source, const char* target) {
    if (!source || !target) return FILE_ERR_INVALID_PATH;
    std::string from = DiskPath(source), to = DiskPath(target);
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return FileErrFromErrno(errno);
    struct stat st, tst;
    if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(in);
        return FILE_ERR_IS_FOLDER;
    }
    if (stat(to.c_str(), &tst) == 0) {
        if (S_ISDIR(tst.st_mode)) {
            ::close(in);
            return FILE_ERR_IS_FOLDER;
        }
        if (isReadOnly(tst)) {
            ::close(in);
            return FILE_ERR_ACCESS_DENIED;
        }
        // The same device and inode mean one file, also under two hard-linked names. Opening it
        // with O_TRUNC would empty the source before it is read.
        if (tst.st_dev == st.st_dev && tst.st_ino == st.st_ino) {
            ::close(in);
            return FILE_ERR_EXISTS;  // a file onto itself
        }
    }
    // The source's permissions apply only when the file is created here; an existing target keeps
    // its own.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        int e = errno;
        ::close(in);
        return FileErrFromErrno(e);
    }
    int result = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = FileErrFromErrno(errno);
            break;
        }
        if (n == 0) break;
        if (!writeAll(out, buf, static_cast<size_t>(n))) {
            result = FileErrFromErrno(errno);
            break;
        }
    }
    // Windows keeps the last-write time of the source.
    timespec times[2] = {st.st_atim, st.st_mtim};
    // Must come after the last write, since writing sets the modification time anew.
    futimens(out, times);
    // An error from the loop is the earlier cause and is not replaced by one from close.
    if (::close(out) != 0 && result == 0) result = FileErrFromErrno(errno);
    ::close(in);
    return result;
}

int RenameFile(const char* existing, const char* newName) {
    if (!existing || !newName) return FILE_ERR_INVALID_PATH;
    std::string from = DiskPath(existing), to = DiskPath(newName);
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) return FileErrFromErrno(errno);
    // rename() would silently replace an existing target. A link to nothing counts as existing
    // too.
    if (lstat(to.c_str(), &st) == 0) return FILE_ERR_EXISTS;
    if (rename(from.c_str(), to.c_str()) == 0) return 0;
    // EXDEV means that the two names lie on different file systems, where rename cannot work.
    if (errno != EXDEV) return FileErrFromErrno(errno);
    // Another file system: copy and delete, as a move between drives does.
    if (int r = CopyFile(existing, newName)) return r;
    if (unlink(from.c_str()) != 0) return FileErrFromErrno(errno);
    return 0;
}

// Makes one folder whose parent must exist; MakePath makes the missing parents as well.
int MakeDir(const char* path) {
    if (!path || !*path) return FILE_ERR_INVALID_PATH;
    if (mkdir(DiskPath(path).c_str(), 0777) != 0) return FileErrFromErrno(errno);
    return 0;
}

int MakePath(const char* path) {
    if (!path || !*path) return FILE_ERR_INVALID_PATH;
    // Closing slashes are taken off first, yet "/" itself is left whole.
    std::string disk = DiskPath(path);
    while (disk.size() > 1 && disk.back() == '/') disk.pop_back();
    int e = sysi::MakeDirs(disk);
    return e ? FileErrFromErrno(e) : 0;
}

// Removes empty folders only; one with contents gives an error.
int DeleteDir(const char* path) {
    if (!path) return FILE_ERR_INVALID_PATH;
    if (rmdir(DiskPath(path).c_str()) != 0) return FileErrFromErrno(errno);
    return 0;
}

// The buffer must hold MAX_PATHNAME_LEN bytes.
int GetDir(char* buffer) {
    if (!buffer) return FILE_ERR_INVALID_PATH;
    char buf[PATH_MAX + 1];
    if (!getcwd(buf, sizeof buf)) return FileErrFromErrno(errno);
    copyOut(sysi::FromDisk(buf), buffer, MAX_PATHNAME_LEN);
    return 0;
}

// The current folder belongs to the whole process, so relative paths on other threads change their
// meaning too.
int SetDir(const char* path) {
    if (!path || !*path) return FILE_ERR_INVALID_PATH;
    if (chdir(DiskPath(path).c_str()) != 0) return FileErrFromErrno(errno);
    return 0;
}

// Returns 1 for a folder, 0 for another file, or an error code. Attributes other than read-only
// have no counterpart here and are reported as 0.
int GetFileAttrs(const char* path, int* readOnly, int* system, int* hidden, int* archive) {
    struct stat st;
    if (int r = statPath(path, &st)) return r;
    if (readOnly) *readOnly = isReadOnly(st) ? 1 : 0;
    if (system) *system = 0;
    if (hidden) *hidden = 0;
    if (archive) *archive = 0;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

int SetFileAttrs(const char* path, int readOnly, int system, int hidden, int archive) {
    (void)system;
    (void)hidden;
    (void)archive;
    if (!path) return FILE_ERR_INVALID_PATH;
    const std::string disk = DiskPath(path);
    struct stat st;
    if (lstat(disk.c_str(), &st) != 0) return FileErrFromErrno(errno);
    // A link is not followed: its target may be anybody's file.
    if (S_ISLNK(st.st_mode)) return FileErrFromErrno(ELOOP);
    // -1 leaves the attribute as it is, though a missing file or a link has been reported by now.
    if (readOnly == -1) return 0;
    mode_t mode = st.st_mode & 07777;
    // Setting removes the three write bits, 0664 to 0444. Clearing gives write permission back to
    // the owner alone, 0444 to 0644, and leaves a file that has any write bit as it was.
    if (readOnly) mode &= ~static_cast<mode_t>(0222);
    else if (isReadOnly(st)) mode |= S_IWUSR;
    // Nothing to change is a success, even for a user who does not own the file and could not
    // change it.
    if (mode == (st.st_mode & 07777)) return 0;
    // Changed on the file opened, so that a link put there meanwhile is not
    // followed either; a file the user may not read goes by its name.
    const int fd = ::open(disk.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    int r = 0;
    if (fd >= 0) {
        r = fchmod(fd, mode);
        ::close(fd);
    } else if (errno == EACCES) {
        // Changing permissions takes ownership, not read access, so the owner of a file without
        // read permission gets through here.
        r = fchmodat(AT_FDCWD, disk.c_str(), mode, AT_SYMLINK_NOFOLLOW);
    } else {
        r = -1;
    }
    // EOPNOTSUPP is the answer to changing the mode of a link itself, so it is reported like a
    // link found above.
    if (r != 0) return FileErrFromErrno(errno == EOPNOTSUPP ? ELOOP : errno);
    return 0;
}

int GetFirstFile(const char* pattern, int normal, int readOnly, int system, int hidden, int archive,
                 int directory, char* fileName) {
    (void)system;
    (void)hidden;
    (void)archive;  // no file carries these here
    Search& search = CurrentSearch();
    // Cleared before the arguments are checked: after a failed search GetNextFile returns -1 and
    // not names from an earlier one.
    search = Search{};
    if (!pattern || !fileName) return FILE_ERR_INVALID_PATH;
    std::string p = pattern;
    size_t cut = p.find_last_of("/\\");
    std::string dir = cut == std::string::npos ? "." : p.substr(0, cut + 1);
    std::string mask = cut == std::string::npos ? p : p.substr(cut + 1);
    if (mask.empty()) mask = "*";
    std::string diskDir = DiskPath(dir);
    DIR* d = opendir(diskDir.c_str());
    // A missing folder gives -1, the same as no match; other failures give an error code.
    if (!d) return errno == ENOENT || errno == ENOTDIR ? -1 : FileErrFromErrno(errno);
    // The listing is finished before the first name is returned, so the caller may delete or
    // create files while walking through it.
    std::vector<std::string> found;
    while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        std::string name = sysi::FromDisk(e->d_name);
        if (!sysi::WildMatch(mask, name)) continue;
        struct stat st;
        // Follows links, so a link is judged by its target; one that leads nowhere is left out.
        if (stat((diskDir + "/" + e->d_name).c_str(), &st) != 0) continue;
        bool take;
        // Each entry answers to one flag: folders to directory, even when not writable, read-only
        // files to readOnly, the rest to normal. A read-only file is thus not found by asking for
        // normal ones.
        if (S_ISDIR(st.st_mode)) take = directory != 0;
        else if (isReadOnly(st)) take = readOnly != 0;
        else take = normal != 0;
        if (take) found.push_back(std::move(name));
    }
    closedir(d);
    // readdir returns names in no promised order. Bytes are compared as unsigned, or those above
    // 127 would sort before ASCII where char is signed.
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        std::string fa = sysi::Fold(a), fb = sysi::Fold(b);
        return std::lexicographical_compare(
            fa.begin(), fa.end(), fb.begin(), fb.end(),
            [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
    });
    search.names = std::move(found);
    // The first name is taken from the list in the same way as the rest; an empty list gives -1.
    return GetNextFile(fileName);
}

// Continues the search last begun on this thread, so two searches cannot be interleaved on one
// thread. The name comes without its folder, in a buffer of MAX_FILENAME_LEN bytes; -1 means no
// more.
int GetNextFile(char* fileName) {
    if (!fileName) return FILE_ERR_INVALID_PATH;
    Search& search = CurrentSearch();
    if (search.next >= search.names.size()) return -1;
    copyOut(search.names[search.next++], fileName, MAX_FILENAME_LEN);
    return 0;
}

// ---- the program's folders -----------------------------------------------------------

int GetProjectDir(char* dir) {
    if (!dir) return FILE_ERR_INVALID_PATH;
    copyOut(sysi::FromDisk(sysi::ProgramDirUtf8()), dir, MAX_PATHNAME_LEN);
    return 0;
}

DWORD GetTempPath(DWORD size, char* buf) {
    std::string t = sysi::Env("TMPDIR");
    // TMPDIR counts only if it names an existing folder.
    if (t.empty() || !sysi::IsDir(t)) t = "/tmp";
    if (t.back() != '/') t += '/';
    std::string text = sysi::FromDisk(t);
    // Too little room returns the size needed with the NUL, success the length without it. For a
    // text of 5 bytes, size 5 returns 6 and writes nothing, size 6 fills the buffer and returns 5.
    // A result below size therefore means success.
    if (!buf || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
    copyOut(text, buf, size);
    return static_cast<DWORD>(text.size());
}

DWORD SearchPath(const char* searchPath, const char* fileName, const char* ext, DWORD size,
                 char* buf, char** filePart) {
    if (!fileName || !*fileName) return 0;
    std::string name = fileName;
    size_t lastSep = name.find_last_of("/\\");
    std::string base = lastSep == std::string::npos ? name : name.substr(lastSep + 1);
    // ext brings its own dot and is added only to a name without one: "tool" with ".txt" becomes
    // "tool.txt", while "tool.v2" stays. A dot in a folder name does not count.
    if (ext && *ext && base.find('.') == std::string::npos) name += ext;

    std::vector<std::string> dirs;
    if (lastSep != std::string::npos) {
        dirs.push_back("");  // a name with a folder is tried as it stands
    } else {
        std::string list;
        char sep;
        if (searchPath) {
            list = searchPath;
            // A list holding a ';' is split there, otherwise at ':'.
            sep = list.find(';') != std::string::npos ? ';' : ':';
        } else {
            // Without a list the program's own folder comes first, then the current one, then
            // those of PATH; the first match wins.
            dirs.push_back(sysi::FromDisk(sysi::ProgramDirUtf8()));
            dirs.push_back(".");
            list = sysi::FromDisk(sysi::Env("PATH"));
            sep = ':';
        }
        size_t start = 0;
        // The last piece ends at list.size(), after which start is one beyond it and the loop
        // stops. Empty pieces are skipped: "a::b" gives "a" and "b".
        while (start <= list.size()) {
            size_t end = list.find(sep, start);
            if (end == std::string::npos) end = list.size();
            std::string d = list.substr(start, end - start);
            if (!d.empty()) dirs.push_back(d);
            start = end + 1;
        }
    }
    for (const std::string& d : dirs) {
        std::string full = d;
        if (!full.empty() && full.back() != '/' && full.back() != '\\') full += '/';
        full += name;
        struct stat st;
        if (stat(DiskPath(full).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        // The same convention as in GetTempPath: the needed size with the NUL if the buffer is too
        // small, else the length without it. 0 is left for not found.
        if (!buf || size <= full.size()) return static_cast<DWORD>(full.size() + 1);
        copyOut(full, buf, size);
        // Points into buf just after the last separator, so it is valid as long as the caller's
        // buffer is.
        if (filePart) {
            size_t cut = full.find_last_of("/\\");
            *filePart = buf + (cut == std::string::npos ? 0 : cut + 1);
        }
        return static_cast<DWORD>(full.size());
    }
    return 0;
}

// ---- a claim on a folder ----------------------------------------------------------

namespace {

// The process that holds an exclusive whole-file lock on the file, from the
// system's table of locks (which taking none disturbs); 0 when none does,
// -1 when the table cannot be read.
long lockHolderOf(const struct stat& st) {
    FILE* f = std::fopen("/proc/locks", "re");
    if (!f) return -1;
    char line[256];
    long holder = 0;
    while (holder == 0 && std::fgets(line, sizeof line, f)) {
        // Sixteen bytes match the width of 15 in the format below, plus the NUL.
        char kind[16] = "", type[16] = "";
        long pid = 0;
        // The table gives device numbers in hexadecimal and the inode in decimal: "08:01:5678" is
        // major 8, minor 1, inode 5678. On a waiter's line "->" lands in kind, so it does not
        // match.
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a blocked
        // waiter's line begins "1: -> FLOCK".
        if (std::sscanf(line, "%*d: %15s %*s %15s %ld %x:%x:%llu", kind, type, &pid, &major, &minor, &inode) == 6 &&
            std::strcmp(kind, "FLOCK") == 0 && std::strcmp(type, "WRITE") == 0 && inode == st.st_ino &&
            major == ::major(st.st_dev) && minor == ::minor(st.st_dev))
            holder = pid > 0 ? pid : 0;
    }
    std::fclose(f);
    return holder;
}

// Clears holder, then fills in what can be learned. A pid of 0 or below, for a holder that is
// unknown, leaves it empty.
void describeHolder(long pid, SysClaimHolder* holder) {
    if (!holder) return;
    *holder = SysClaimHolder{};
    if (pid <= 0) return;
    holder->pid = static_cast<DWORD>(pid);
    struct stat st;
    // The folder of a process in /proc belongs to the user it runs as. If the process has ended
    // meanwhile, the pid stays and the user remains empty.
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return;
    struct passwd pw, *found = nullptr;
    char buf[4096];
    // pw_name points into buf, so it is converted and stored before the function returns. A user
    // without an entry is shown by number.
    if (getpwuid_r(st.st_uid, &pw, buf, sizeof buf, &found) == 0 && found) holder->user = sysi::FromDisk(pw.pw_name);
    else holder->user = std::to_string(st.st_uid);
}

}  // namespace

// Returns 0 when the claim is taken, 1 when somebody else has it, or an error code. The lock lives
// as long as the descriptor kept in claim, whose fd must be negative beforehand.
int SysTakeFileClaim(const char* path, SysFileClaim* claim, SysClaimHolder* holder) {
    sysi::LastFileErrno = 0;
    if (holder) *holder = SysClaimHolder{};
    if (!path || !*path || !claim) return FILE_ERR_INVALID_PATH;
    // A claim already held is a success, whatever path is given now.
    if (claim->fd >= 0) return 0;
    // Read-only: a user who may not write the file still takes the claim.
    const int fd = sysi::OpenSharedFile(DiskPath(path), O_RDONLY | O_CREAT, 0644);
    if (fd < 0) return FileErrFromErrno(errno);
    // One that only looks (SysFileClaimHeld without the table of locks)
    // holds it for a moment: a few more tries ride that out.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Does not wait: a refusal comes back at once as EWOULDBLOCK, so that the holder can be
        // looked up.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            claim->fd = fd;
            return 0;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const int e = errno;
            ::close(fd);
            return FileErrFromErrno(e);
        }
        struct stat st;
        if (fstat(fd, &st) == 0) {
            const long pid = lockHolderOf(st);
            // A known exclusive holder ends the attempts. Without one the lock may be a passing
            // shared one, or the table unreadable, so it waits 10 ms and tries again, about 200 ms
            // in all.
            if (pid > 0) {
                describeHolder(pid, holder);
                ::close(fd);
                return 1;
            }
        }
        usleep(10000);
    }
    ::close(fd);
    // Still refused, but by nobody that could be named: holder stays empty.
    return 1;
}

// Returns 1 if the file is claimed, 0 if not, or an error code. A claim taken by this same process
// counts as well.
int SysFileClaimHeld(const char* path, SysClaimHolder* holder) {
    sysi::LastFileErrno = 0;
    if (holder) *holder = SysClaimHolder{};
    if (!path || !*path) return FILE_ERR_INVALID_PATH;
    // Opened without O_CREAT, so looking does not create the file; a missing one cannot be claimed
    // and gives 0.
    const int fd = sysi::OpenSharedFile(DiskPath(path), O_RDONLY, 0);
    if (fd < 0) return errno == ENOENT ? 0 : FileErrFromErrno(errno);
    struct stat st;
    long pid = fstat(fd, &st) == 0 ? lockHolderOf(st) : -1;
    if (pid < 0) {
        // No table of locks: a shared lock tells, held only for the look.
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
            pid = 0;
            flock(fd, LOCK_UN);
        } else {
            pid = errno == EWOULDBLOCK ? -2 : 0;
        }
    }
    ::close(fd);
    if (pid == 0) return 0;
    describeHolder(pid, holder);
    return 1;
}

void SysDropFileClaim(SysFileClaim* claim) {
    if (!claim || claim->fd < 0) return;
    // Unlocking explicitly frees the claim even if a forked child still has a copy of the
    // descriptor; closing alone would not.
    flock(claim->fd, LOCK_UN);
    ::close(claim->fd);
    // Makes a second call do nothing and lets the claim be taken again. The file itself stays on
    // disk.
    claim->fd = -1;
}

// ---- streamed replacement ---------------------------------------------------------

int SysBeginReplacement(const char* path, int textMode, SysReplacement* rep) {
    // Starts a replacement: the caller writes to rep->stream and ends with SysCommitReplacement or
    // SysAbandonReplacement. Until the commit the old file is untouched.
    if (!rep) return FILE_ERR_INVALID_PATH;
    *rep = SysReplacement{};
    if (!path || !*path) return FILE_ERR_INVALID_PATH;
    std::string disk = DiskPath(path);
    struct stat old;
    if (lstat(disk.c_str(), &old) == 0 && S_ISDIR(old.st_mode)) return FILE_ERR_IS_FOLDER;
    // mkstemp writes the chosen name over the X's, so it needs a buffer it may change. The
    // temporary file lies beside the target, which the later rename depends on.
    std::vector<char> name(disk.begin(), disk.end());
    static const char kSuffix[] = ".~XXXXXX";
    name.insert(name.end(), kSuffix, kSuffix + sizeof kSuffix);  // with the NUL
    int fd = mkstemp(name.data());
    if (fd < 0) return FileErrFromErrno(errno);
    fchmod(fd, 0644);  // mkstemp makes it private; a report is for everyone to read
    std::string tmp(name.data());
    FILE* f = nullptr;
    if (textMode) {
        auto* c = new TextCookie;
        c->fd = fd;
        c->raw.resize(8192);
        cookie_io_functions_t io{textRead, textWrite, textSeek, textClose};
        f = fopencookie(c, "w", io);
        if (!f) {
            // Only the cookie is freed here; the descriptor is closed below, on the path shared
            // with a failed fdopen.
            delete c;
        } else {
            c->stream = f;
            std::lock_guard<std::mutex> g(g_cookiesLock);
            g_cookies[f] = c;
        }
    } else {
        f = fdopen(fd, "wb");
    }
    if (!f) {
        int e = errno;
        ::close(fd);
        unlink(tmp.c_str());
        return FileErrFromErrno(e);
    }
    rep->stream = f;
    rep->diskTemp = tmp;
    rep->diskPath = disk;
    return 0;
}

// The order matters: flush the stream, sync the file, close it and only then rename, so that the
// name never points to contents that are not yet on disk.
int SysCommitReplacement(SysReplacement* rep) {
    if (!rep || !rep->stream) return FILE_ERR_INVALID_PATH;
    FILE* f = rep->stream;
    // From here on the replacement is over, whatever happens: another commit is refused and an
    // abandon does nothing.
    rep->stream = nullptr;
    int e = 0;
    // ferror also catches a failed write that the caller did not notice.
    if (fflush(f) != 0 || ferror(f)) e = errno ? errno : EIO;
    // Fetched before fclose, which removes the cookie from the map.
    int fd = SysFileDescriptor(f);
    if (!e && fd >= 0 && fsync(fd) != 0) e = errno;
    if (fclose(f) != 0 && !e) e = errno ? errno : EIO;
    if (!e && rename(rep->diskTemp.c_str(), rep->diskPath.c_str()) != 0) e = errno;
    // On a failure the temporary file goes and the old one stays as it was.
    if (e) {
        unlink(rep->diskTemp.c_str());
        return FileErrFromErrno(e);
    }
    syncFolderOf(rep->diskPath);
    return 0;
}

// Does nothing after a commit, so it can be called on every way out as a cleanup.
void SysAbandonReplacement(SysReplacement* rep) {
    if (!rep || !rep->stream) return;
    fclose(rep->stream);
    rep->stream = nullptr;
    unlink(rep->diskTemp.c_str());
}

// ---- a private temporary file ------------------------------------------------------

int SysWriteTempFile(const char* prefix, const char* extension, const void* data, size_t size, char* path) {
    // Emptied first, so a failed call leaves an empty path and not an old one.
    if (path) path[0] = '\0';
    if (!path || !prefix || !extension || (!data && size)) return FILE_ERR_INVALID_PATH;
    // Admits letters and digits, with word also '_' and '-', up to max characters: the 16th of an
    // extension has n = 15 and is refused. Neither '/' nor '.' passes, so the name cannot lead out
    // of the folder. An empty text is accepted.
    auto allowed = [](const char* s, size_t max, bool word) {
        size_t n = 0;
        for (; s[n]; ++n) {
            const unsigned char c = static_cast<unsigned char>(s[n]);
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            (word && (c == '_' || c == '-'));
            if (!ok || n >= max) return false;
        }
        return true;
    };
    if (!allowed(prefix, 64, true) || !allowed(extension, 15, false)) return FILE_ERR_INVALID_PATH;
    char folder[MAX_PATHNAME_LEN];
    if (GetTempPath(sizeof folder, folder) == 0 || std::strlen(folder) >= sizeof folder - 1)
        return FILE_ERR_INVALID_PATH;
    std::string disk = DiskPath(folder);
    if (disk.empty() || disk.back() != '/') disk += '/';
    disk += prefix;
    disk += "XXXXXX";
    int suffix = 0;
    if (*extension) {
        disk += '.';
        disk += extension;
        // mkstemps must know how many characters follow the X's: "txt" gives 4, counting the dot.
        suffix = static_cast<int>(std::strlen(extension)) + 1;
    }
    std::vector<char> name(disk.begin(), disk.end());
    name.push_back('\0');
    // Creates a new file that only its owner can read and write, and puts the name chosen into the
    // buffer.
    const int fd = mkstemps(name.data(), suffix);
    if (fd < 0) return FileErrFromErrno(errno);
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as an I/O error, so the loop cannot go on forever.
        if (n <= 0) {
            const int e = n < 0 ? errno : EIO;
            ::close(fd);
            unlink(name.data());
            return FileErrFromErrno(e);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        const int e = errno;
        unlink(name.data());
        return FileErrFromErrno(e);
    }
    const std::string text = sysi::FromDisk(name.data());
    // A name that does not fit with its NUL would be cut and point nowhere, so the file is removed
    // instead.
    if (text.size() >= MAX_PATHNAME_LEN) {
        unlink(name.data());
        return FILE_ERR_INVALID_PATH;
    }
    // From here the file belongs to the caller, who has to delete it.
    copyOut(text, path, MAX_PATHNAME_LEN);
    return 0;
}
