// Zip archives over libzip.
#include "platform/zip/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sys/bounds.h"
#include "platform/sys/files.h"

namespace {

// Serves zip archives in two ways: through numbered handles kept in one table shared by the
// process, and through calls that open an archive, work on it and release it, or hold it in an
// object while items stream out. Opening for whole-part, streamed or handle reading goes through
// OpenChecked, which judges the file by its descriptor and end record before libzip parses the
// directory. Writing goes through libzip directly and reaches the disk at zip_close. A handle must
// come from iozipOpenFile, and an item number from iozipFindItem on the same archive.
std::string LibzipError(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
}

std::string ArchiveError(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

// The readers take little-endian fields byte by byte, so alignment and the machine's own byte
// order do not matter. Bytes 50 4b 05 06 give 0x4b50 and 0x0605, joined as 0x06054b50. The high
// half is widened before its shift, which would otherwise lose it.
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) { return Le16(p) | (static_cast<uint32_t>(Le16(p + 2)) << 16); }
uint64_t Le64(const unsigned char* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

// Fills the whole buffer or fails: a short read goes on from where it stopped, an interrupted one
// is retried, and end of file counts as failure. pread leaves the descriptor's own offset alone,
// so OpenChecked can still hand the descriptor over as a stream at its start.
bool ReadAt(int fd, uint64_t offset, unsigned char* out, size_t size) {
    size_t have = 0;
    while (have < size) {
        const ssize_t n = pread(fd, out + have, size - have, static_cast<off_t>(offset + have));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        have += static_cast<size_t>(n);
    }
    return true;
}

// The number of items the archive's end record (or its zip64 record) gives;
// -1 when the file has none, which libzip then reports in its own words.
int64_t EndRecordItems(int fd, uint64_t size) {
    // The end record has 22 fixed bytes and a comment of at most 0xFFFF after them, so it must
    // begin within this tail. A file shorter than 22 bytes cannot hold one.
    const size_t tail = static_cast<size_t>(std::min<uint64_t>(size, 22 + 0xFFFF));
    std::vector<unsigned char> buf(tail);
    if (tail < 22 || !ReadAt(fd, size - tail, buf.data(), tail)) return -1;
    // Scans backwards from the last place a whole record fits, so the fixed fields are always
    // inside the buffer. With a tail of 1000 bytes, at starts as 979 and the first position looked
    // at is 978, leaving exactly 22 bytes.
    for (size_t at = tail - 22 + 1; at-- > 0;) {
        const unsigned char* e = buf.data() + at;
        if (Le32(e) != 0x06054b50u) continue;
        uint64_t items = Le16(e + 10);
        // 0xFFFF marks a count that may not fit 16 bits, with the true one in the zip64 record. If
        // that record cannot be found, 0xFFFF itself is returned as the count.
        if (items != 0xFFFF) return static_cast<int64_t>(items);
        // zip64: the locator stands just before the end record.
        const uint64_t end = size - tail + at;
        unsigned char loc[20], rec[56];
        if (end < 20 || !ReadAt(fd, end - 20, loc, sizeof loc) || Le32(loc) != 0x07064b50u) return 0xFFFF;
        const uint64_t recAt = Le64(loc + 8);
        // recAt comes from the file, so it is compared with size before the subtraction, which
        // would wrap if recAt were larger.
        if (recAt > size || size - recAt < sizeof rec || !ReadAt(fd, recAt, rec, sizeof rec) || Le32(rec) != 0x06064b50u)
            return 0xFFFF;
        items = Le64(rec + 32);
        return items > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(items);
    }
    return -1;
}

// The archive at path for reading, or NULL with *rc saying why (kErrOpen
// with libzip's reason, or a StreamArchive refusal): a regular file of at
// most maxFileSize bytes, opened without waiting (a pipe with no writer
// does not block), whose end record lists at most maxItems items (*items
// the count it gives), judged before the directory is read.
zip_t* OpenChecked(const char* path, uint64_t maxFileSize, int maxItems, std::string* error, int* rc,
                   int64_t* items) {
    // Cleared first, so a refusal before the end record is read leaves a count of 0.
    if (items) *items = 0;
    *rc = zipio::kOk;
    const int fd = ::open(SysDiskPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        *rc = zipio::kErrOpen;
        return nullptr;
    }
    struct stat st {};
    // The checks use the opened descriptor, not the path, so the file judged is the file libzip
    // later reads, even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0) *rc = zipio::kErrOpen;
    else if (!S_ISREG(st.st_mode)) *rc = zipio::StreamArchive::kNotRegular;
    else if (static_cast<uint64_t>(st.st_size) > maxFileSize) *rc = zipio::StreamArchive::kFileTooBig;
    if (*rc == zipio::kOk) {
        const int64_t n = EndRecordItems(fd, static_cast<uint64_t>(st.st_size));
        if (items) *items = n;
        // A count of -1 passes this test on purpose: libzip then fails on the file and supplies
        // the reason.
        if (n > maxItems) *rc = zipio::StreamArchive::kTooMany;
    }
    if (*rc != zipio::kOk) {
        if (error && error->empty()) *error = *rc == zipio::StreamArchive::kTooMany ? "too many items" : "not a regular file";
        ::close(fd);
        return nullptr;
    }
    zip_error_t ze;
    zip_error_init(&ze);
    FILE* f = fdopen(fd, "rb");
    // Ownership moves up in steps: the stream takes over the descriptor, the source the stream,
    // and the opened archive the source. On failure just the outermost owner reached is released,
    // since releasing an inner one as well would close the descriptor twice.
    zip_source_t* src = f ? zip_source_filep_create(f, 0, -1, &ze) : nullptr;
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze) : nullptr;
    if (!za) {
        // A damaged central directory is refused here, not met half-way through.
        if (error) *error = zip_error_strerror(&ze);
        if (src) zip_source_free(src);
        else if (f) std::fclose(f);
        else ::close(fd);
        *rc = zipio::kErrOpen;
    }
    zip_error_fini(&ze);
    return za;
}

// The refusal code is dropped, so callers learn of any failure from the null result alone, with
// the reason in error.
zip_t* OpenForReading(const char* path, std::string* error) {
    int rc = 0;
    return OpenChecked(path, UINT64_MAX, ARCHIVE_ENTRIES_MAX, error, &rc, nullptr);
}

// The whole item, bounded by kMaxItemSize; the size read is checked against
// the directory's, so a truncated or lying item is an error.
int ReadItem(zip_t* za, zip_uint64_t index, std::string* out, std::string* error) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        if (error) *error = ArchiveError(za);
        return zipio::kErrRead;
    }
    // Tested before the buffer is allocated, so the size stated in the directory cannot demand
    // more memory than the limit.
    if (st.size > zipio::kMaxItemSize) {
        if (error) *error = std::string(st.name ? st.name : "?") + ": item too large";
        return zipio::kErrTooBig;
    }
    zip_file_t* f = zip_fopen_index(za, index, 0);
    if (!f) {
        if (error) *error = ArchiveError(za);
        return zipio::kErrRead;
    }
    out->assign(static_cast<size_t>(st.size), '\0');
    // An empty item needs no read here; the one-byte read below still runs for it.
    zip_int64_t got = st.size ? zip_fread(f, out->data(), st.size) : 0;
    char extra;
    // Asks for one byte past the stated size. 1 means the item is longer than the directory says,
    // and -1 that reading failed at the end; both are refused, and 0 is the sole good answer.
    zip_int64_t more = zip_fread(f, &extra, 1);
    int rc = zipio::kOk;
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size || more != 0) {
        if (error) *error = std::string(st.name ? st.name : "?") + ": " + zip_error_strerror(zip_file_get_error(f));
        rc = zipio::kErrRead;
    }
    zip_fclose(f);
    return rc;
}

// The record does not release za when destroyed, so whoever drops a record must discard the
// archive first, as iozipClose does.
struct OpenArchive {
    zip_t* za = nullptr;
    std::string baseDir;  // Windows-1251
};

// Guards the table and also use of the archives in it: the handle functions hold it through their
// libzip calls.
std::mutex g_lock;
// A closed handle leaves a null slot in place, because removing it would shift the numbers of the
// handles after it.
std::vector<std::unique_ptr<OpenArchive>> g_archives;  // handle = index + 1

// Call with g_lock held and keep it while using the result, since iozipClose destroys the record.
// Null for a number out of range or already closed.
OpenArchive* Lookup(int handle) {
    if (handle < 1 || static_cast<size_t>(handle) > g_archives.size()) return nullptr;
    return g_archives[static_cast<size_t>(handle) - 1].get();
}

}  // namespace

int iozipOpenFile(const char* path, int) {
    if (!path) return 0;
    // Opened before the lock is taken, so a slow file does not hold up work on other handles.
    zip_t* za = OpenForReading(path, nullptr);
    if (!za) return 0;
    std::lock_guard<std::mutex> hold(g_lock);
    auto rec = std::make_unique<OpenArchive>();
    rec->za = za;
    // The lowest free slot is reused: with 1, 2 and 3 open, closing 2 makes the next open return
    // 2. A handle kept after its close may therefore name another archive.
    for (size_t i = 0; i < g_archives.size(); ++i)
        if (!g_archives[i]) {
            g_archives[i] = std::move(rec);
            return static_cast<int>(i + 1);
        }
    g_archives.push_back(std::move(rec));
    return static_cast<int>(g_archives.size());
}

void iozipSetUnzipBaseDir(int archive, const char* folder) {
    std::lock_guard<std::mutex> hold(g_lock);
    // An unknown handle is ignored. A null folder clears the base, and iozipUnzipFile then takes
    // its fileName as the path itself.
    if (OpenArchive* a = Lookup(archive)) a->baseDir = folder ? folder : "";
}

int iozipFindItem(int archive, const char* itemPath, int, int32_t*, void* descriptor) {
    std::lock_guard<std::mutex> hold(g_lock);
    OpenArchive* a = Lookup(archive);
    if (!a || !itemPath) return -1;
    zip_int64_t index = zip_name_locate(a->za, itemPath, 0);
    // The index must fit the 32-bit word that carries it to iozipUnzipFile.
    if (index < 0 || index > INT32_MAX) return -1;
    if (descriptor) {
        auto* d = static_cast<unsigned char*>(descriptor);
        int32_t word = static_cast<int32_t>(index);
        // Copied bytewise because the caller's buffer need not be aligned for an int32_t.
        std::memcpy(d, &word, sizeof word);
        // 4 bytes of index and 296 of name make up the 300 the caller reserves. A name over 295
        // characters is cut; unpacking goes by the index, so that does no harm there.
        std::snprintf(reinterpret_cast<char*>(d + 4), 296, "%s", itemPath);
    }
    return 0;
}

int iozipUnzipFile(int archive, int32_t item, const char* fileName) {
    std::lock_guard<std::mutex> hold(g_lock);
    OpenArchive* a = Lookup(archive);
    if (!a || !fileName || !fileName[0] || item < 0) return -1;
    std::string data;
    // The item is unpacked and checked in memory before the output file is touched, so a damaged
    // item does not overwrite an existing file.
    if (ReadItem(a->za, static_cast<zip_uint64_t>(item), &data, nullptr) != zipio::kOk) return -1;
    char path[1024];
    if (a->baseDir.empty()) std::snprintf(path, sizeof path, "%s", fileName);
    else if (MakePathname(a->baseDir.c_str(), fileName, path) != 0) return -1;
    return SysWriteWholeFile(path, data.data(), data.size(), 0) == 0 ? 0 : -1;
}

void iozipClose(int archive) {
    std::lock_guard<std::mutex> hold(g_lock);
    OpenArchive* a = Lookup(archive);
    if (!a) return;
    // Discards the archive first, as the record holds the last pointer to it, then empties the
    // slot for reuse.
    zip_discard(a->za);
    g_archives[static_cast<size_t>(archive) - 1].reset();
}

namespace zipio {

// Goes over the directory twice, first adding up sizes and then unpacking, so want is asked twice
// about a name and must answer the same both times. names and parts may each be null. After a
// failure part-way they keep what was gathered until then.
int ReadArchive(const char* path, std::vector<std::string>* names,
                const std::function<bool(const std::string&)>& want,
                std::vector<std::pair<std::string, std::string>>* parts, std::string* error, uint64_t maxTotal) {
    zip_t* za = OpenForReading(path, error);
    if (!za) return kErrOpen;
    int rc = kOk;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    // What the parts wanted unpack to, together, as the directory gives it
    // (each item's own bytes are checked against it as they are read).
    uint64_t total = 0;
    for (zip_int64_t i = 0; i < n && want && parts; ++i) {
        const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
        zip_stat_t st;
        zip_stat_init(&st);
        // An entry without readable details is left out of the sum; if it is wanted, ReadItem
        // meets it again in the second pass.
        if (!name || !want(name) || zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
        total += st.size;
        if (total > maxTotal) {
            // The shift turns bytes into whole megabytes, rounding down: a limit of 67108864 is
            // reported as 64 MB.
            if (error) *error = "its parts unpack to more than " + std::to_string(maxTotal >> 20) + " MB";
            zip_discard(za);
            return kErrTooBig;
        }
    }
    for (zip_int64_t i = 0; i < n && rc == kOk; ++i) {
        const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
        if (!name) continue;
        if (names) names->push_back(name);
        if (want && parts && want(name)) {
            std::string data;
            rc = ReadItem(za, static_cast<zip_uint64_t>(i), &data, error);
            if (rc == kOk) parts->emplace_back(name, std::move(data));
        }
    }
    zip_discard(za);
    return rc;
}

namespace {

// The shared writer; flags decide whether the old contents are kept. Changes are merely queued
// until zip_close, so an exit through zip_discard leaves the file on disk as it was.
int WriteItems(const char* path, int flags, const std::vector<std::pair<std::string, std::string>>& items,
               std::string* error) {
    int code = 0;
    zip_t* za = zip_open(SysDiskPath(path).c_str(), flags, &code);
    if (!za) {
        if (error) *error = LibzipError(code);
        return kErrOpen;
    }
    for (const auto& [name, data] : items) {
        // libzip frees the copy with the archive, written or not.
        void* copy = std::malloc(data.size() ? data.size() : 1);
        if (!copy) {
            zip_discard(za);
            return kErrWrite;
        }
        std::memcpy(copy, data.data(), data.size());
        // The last argument gives the copy to the source. If no source is made, the copy is still
        // ours to free.
        zip_source_t* src = zip_source_buffer(za, copy, data.size(), 1);
        if (!src) {
            std::free(copy);
            if (error) *error = ArchiveError(za);
            zip_discard(za);
            return kErrWrite;
        }
        // The lookup also sees items queued earlier in this loop, so when a name occurs twice in
        // items the later data replaces the earlier.
        zip_int64_t index = zip_name_locate(za, name.c_str(), 0);
        bool ok;
        if (index >= 0) {
            ok = zip_file_replace(za, static_cast<zip_uint64_t>(index), src, 0) == 0;
        } else {
            index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
            ok = index >= 0;
        }
        if (!ok) {
            // The archive takes the source over only when replace or add succeeds; after a failure
            // it must be freed here, before the discard.
            zip_source_free(src);
            if (error) *error = ArchiveError(za);
            zip_discard(za);
            return kErrWrite;
        }
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    }
    // Compression and writing happen here. A failed close leaves the archive open, hence the
    // discard; a successful one has already freed it.
    if (zip_close(za) != 0) {
        if (error) *error = ArchiveError(za);
        zip_discard(za);
        return kErrWrite;
    }
    return kOk;
}

}  // namespace

int ReplaceItems(const char* path, const std::vector<std::pair<std::string, std::string>>& items,
                 std::string* error) {
    // Without ZIP_CREATE a missing file is an error, and ZIP_CHECKCONS refuses an inconsistent
    // archive rather than rewriting it.
    return WriteItems(path, ZIP_CHECKCONS, items, error);
}

int WriteNewArchive(const char* path, const std::vector<std::pair<std::string, std::string>>& items,
                    std::string* error) {
    return WriteItems(path, ZIP_CREATE | ZIP_TRUNCATE, items, error);
}

int SetArchiveComment(const char* path, const char* comment, std::string* error) {
    int code = 0;
    zip_t* za = zip_open(SysDiskPath(path).c_str(), ZIP_CHECKCONS, &code);
    if (!za) {
        if (error) *error = LibzipError(code);
        return kErrOpen;
    }
    const size_t n = comment ? std::strlen(comment) : 0;
    // The order matters. The length is tested before the cast, which would turn 65536 into 0, and
    // zip_close comes last because its success frees za; in the failure branch za is thus still
    // open to be discarded. A null comment has length 0 and removes the existing one.
    if (n > 0xFFFF || zip_set_archive_comment(za, comment, static_cast<zip_uint16_t>(n)) != 0 || zip_close(za) != 0) {
        if (error) *error = ArchiveError(za);
        zip_discard(za);
        return kErrWrite;
    }
    return kOk;
}

int HasArchiveComment(const char* path, const char* comment) {
    struct stat st;
    const std::string disk = SysDiskPath(path);
    // lstat looks at a link itself instead of its target, which is how links are turned away.
    if (lstat(disk.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    int code = 0;
    zip_t* za = zip_open(disk.c_str(), ZIP_RDONLY, &code);
    if (!za) return 0;
    int length = 0;
    // Raw asks for the stored bytes with no conversion of encoding, so the comparison below is
    // byte for byte.
    const char* have = zip_get_archive_comment(za, &length, ZIP_FL_ENC_RAW);
    const size_t n = comment ? std::strlen(comment) : 0;
    int same = have && static_cast<size_t>(length) == n && std::memcmp(have, comment, n) == 0;
    zip_discard(za);
    return same;
}

// ---- streamed items -----------------------------------------------------------

StreamArchive::~StreamArchive() {
    if (za_) zip_discard(za_);
}

int StreamArchive::Open(const char* path, uint64_t maxFileSize, int maxItems, std::string* error, int64_t* items) {
    // The previous archive is released even if the new open fails. za_ is then null, and ItemSize
    // and Stream answer with their errors until a later Open succeeds.
    if (za_) zip_discard(za_);
    int rc = kOk;
    za_ = OpenChecked(path, maxFileSize, maxItems, error, &rc, items);
    return rc;
}

int64_t StreamArchive::ItemSize(const std::string& name) const {
    if (!za_) return -1;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(za_, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return -1;
    // A size beyond the signed range is capped, so it cannot turn negative and be taken for the -1
    // of a missing item.
    return st.size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(st.size);
}

// Pieces reach sink before the whole item has been checked, so after kErrRead the caller must
// throw away what sink received. If sink stops early, the rest of the item is neither read nor
// checked.
int StreamArchive::Stream(const std::string& name, uint64_t* budget,
                          const std::function<bool(const char* data, size_t size)>& sink, std::string* error) {
    if (!za_) return kErrOpen;
    const zip_int64_t index = zip_name_locate(za_, name.c_str(), 0);
    zip_stat_t st;
    zip_stat_init(&st);
    if (index < 0 || zip_stat_index(za_, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        if (error) *error = name + ": " + ArchiveError(za_);
        return kErrRead;
    }
    if (st.size > *budget) {
        if (error) *error = name + ": item too large";
        return kErrTooBig;
    }
    zip_file_t* f = zip_fopen_index(za_, static_cast<zip_uint64_t>(index), 0);
    if (!f) {
        if (error) *error = name + ": " + ArchiveError(za_);
        return kErrRead;
    }
    std::vector<char> chunk(64u << 10);
    uint64_t got = 0;
    int rc = kOk;
    for (;;) {
        // One byte more than the directory gives is asked for at the end, so
        // that an item longer than it says is found.
        const uint64_t want = std::min<uint64_t>(chunk.size(), st.size - got + 1);
        const zip_int64_t n = zip_fread(f, chunk.data(), want);
        if (n < 0) {
            if (error) *error = name + ": " + zip_error_strerror(zip_file_get_error(f));
            rc = kErrRead;
            break;
        }
        if (n == 0) {
            if (got != st.size) {
                if (error) *error = name + ": shorter than its directory entry";
                rc = kErrRead;
            }
            break;
        }
        got += static_cast<uint64_t>(n);
        // Checked before the budget is charged and before sink is called, so a piece that runs
        // over is not delivered. It also keeps the charges within st.size, which was no more than
        // the budget at the start, so the budget cannot wrap below zero.
        if (got > st.size) {
            if (error) *error = name + ": longer than its directory entry";
            rc = kErrRead;
            break;
        }
        *budget -= static_cast<uint64_t>(n);
        // The piece is already charged by now, so one on which sink stops still counts against the
        // budget.
        if (!sink(chunk.data(), static_cast<size_t>(n))) break;
    }
    zip_fclose(f);
    return rc;
}

}  // namespace zipio
