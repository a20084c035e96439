// Zip archives over libzip: the zip library's operations (the workbook
// reader unpacks items of an archive into a folder) and whole-part access
// for the DOCX library. Paths and item names in the first group are
// Windows-1251; item names in the second are the archive's own UTF-8 names.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// ---- the zip library's operations -------------------------------------------

// An archive handle (from 1), 0 when the file is not a readable archive.
// mode is reserved (0).
int iozipOpenFile(const char* path, int mode);
// Where iozipUnzipFile writes its files.
void iozipSetUnzipBaseDir(int archive, const char* folder);
// 0 when the item exists: the first 32-bit word of descriptor (the caller
// reserves at least 300 bytes) then identifies it for iozipUnzipFile, and
// the rest holds its name; -1 not found or a bad handle. flags and reserved
// are not used (reserved may be null).
int iozipFindItem(int archive, const char* itemPath, int flags, int32_t* reserved, void* descriptor);
// Writes the item under fileName into the base folder; 0, or -1.
int iozipUnzipFile(int archive, int32_t item, const char* fileName);
void iozipClose(int archive);

// ---- whole parts -----------------------------------------------------------

struct zip;  // libzip's archive

namespace zipio {

enum {
    kOk = 0,
    kErrOpen = -1,     // not there, not a zip archive, or damaged
    kErrRead = -2,     // an item does not decompress
    kErrTooBig = -3,   // an item larger than kMaxItemSize
    kErrWrite = -4,    // the archive could not be written
};

// What one item may unpack to: a DOCX part is far smaller, a bomb is not.
constexpr uint64_t kMaxItemSize = 256u << 20;

// Every item name in archive order; with want, the contents of the items
// it accepts, which unpack to at most maxTotal bytes together (kErrTooBig,
// judged from the directory before any is unpacked). path is Windows-1251;
// only a regular file whose directory lists at most ARCHIVE_ENTRIES_MAX
// items is read. error gets the reason (UTF-8, libzip's own words mostly).
int ReadArchive(const char* path, std::vector<std::string>* names,
                const std::function<bool(const std::string&)>& want,
                std::vector<std::pair<std::string, std::string>>* parts, std::string* error,
                uint64_t maxTotal = UINT64_MAX);

// Replaces the named items (adding those the archive lacks, deflated); every
// other item is carried over as it is stored. The archive is written beside
// itself and renamed over the old file once complete.
int ReplaceItems(const char* path, const std::vector<std::pair<std::string, std::string>>& items,
                 std::string* error);

// A new archive of these items (deflated) in place of whatever was there.
int WriteNewArchive(const char* path, const std::vector<std::pair<std::string, std::string>>& items,
                    std::string* error);

// An archive whose items are read one at a time and streamed, so that no
// item is ever held whole (the workbook reader).
class StreamArchive {
public:
    enum {
        kNotRegular = -10,  // a device, a pipe or a folder: not opened
        kFileTooBig = -11,  // the file is larger than asked
        kTooMany = -12,     // its directory lists more items than asked
    };
    StreamArchive() = default;
    StreamArchive(const StreamArchive&) = delete;
    StreamArchive& operator=(const StreamArchive&) = delete;
    ~StreamArchive();
    // A regular file of at most maxFileSize bytes, whose directory lists at
    // most maxItems items: counted from the archive's end record before the
    // directory is read. kOk, kErrOpen (error gets libzip's reason) or one
    // of the refusals above (*items then the count the archive gives).
    int Open(const char* path, uint64_t maxFileSize, int maxItems, std::string* error, int64_t* items = nullptr);
    // The named item's size unpacked as the directory gives it; -1 when the
    // archive has no such item.
    int64_t ItemSize(const std::string& name) const;
    // Unpacks the named item piece by piece into sink, which answers false
    // to stop early (kOk then). Every byte counts against *budget: an item
    // whose size exceeds what is left is not unpacked (kErrTooBig). The bytes
    // must come to the size the directory gives, or kErrRead.
    int Stream(const std::string& name, uint64_t* budget,
               const std::function<bool(const char* data, size_t size)>& sink, std::string* error);

private:
    ::zip* za_ = nullptr;
};

// The archive's comment (the zip format's own, outside every item): the
// program marks the documents it makes with it. SetArchiveComment rewrites
// the archive as ReplaceItems does.
int SetArchiveComment(const char* path, const char* comment, std::string* error);
// 1 when path is a regular file (not a link) and an archive whose comment
// is exactly comment; 0 otherwise.
int HasArchiveComment(const char* path, const char* comment);

}  // namespace zipio
