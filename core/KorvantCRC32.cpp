// CRC-32, check sums that module files carry inside themselves, file version
// texts and the search for a file along a list of folders and the PATH.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "platform/sys/registry.h"

namespace {

// "ВстроенныйCRC32=": the marker before the eight digits of the check sum.
const char kCrcMarker[] = "ВстроенныйCRC32=";
// sizeof also counts the closing byte 0 of the literal. The assertion below stops the build if the
// source is saved in another encoding: in UTF-8 the ten Cyrillic letters take two bytes each and
// the marker would be 26 bytes long.
constexpr size_t kMarkerLength = sizeof kCrcMarker - 1;
static_assert(kMarkerLength == 16, "the marker is 16 bytes of Windows-1251");

enum ReadResult { kRead = 0, kCannotOpen = -1, kEmpty = -2, kNoMemory = -3 };

// The whole file, binary, in a zeroed heap block of its size + extra bytes
// (room for the eight digits and their byte 0 even at the very end).
ReadResult ReadBinary(const char* path, size_t extra, char** data, size_t* size) {
    *data = nullptr;
    *size = 0;
    FILE* f = SysFopen(path, "rb");
    if (!f) return kCannotOpen;
    // Stays -1 when the seek fails, so a failed seek and a failed ftell both end as kCannotOpen,
    // while a true length of 0 gives kEmpty.
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    if (length <= 0) {
        std::fclose(f);
        return length == 0 ? kEmpty : kCannotOpen;
    }
    char* buffer = static_cast<char*>(MemCalloc(MEM_HERE, static_cast<size_t>(length) + extra));
    if (!buffer) {
        std::fclose(f);
        return kNoMemory;
    }
    size_t got = std::fread(buffer, 1, static_cast<size_t>(length), f);
    std::fclose(f);
    if (got == 0) {
        MemFree(buffer);
        return kEmpty;
    }
    // The read may deliver less than the measured length; the size handed out is what really
    // arrived. On kRead the caller owns the block and frees it with MemFree.
    buffer[got] = '\0';
    *data = buffer;
    *size = got;
    return kRead;
}

}  // namespace

namespace {

// Eight tables, one per byte of a 64-bit word: eight bytes per step
// instead of one, the same CRC-32 (reflected, 0xEDB88320).
struct Crc32Tables {
    uint32_t t[8][256];
    constexpr Crc32Tables() : t{} {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[0][i] = c;
        }
        // t[k][i] is the CRC step of byte i followed by k zero bytes, derived from t[k - 1]. The
        // first table must be complete before this loop, because the low byte of an entry can
        // point anywhere in it.
        for (uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};
constexpr Crc32Tables kCrc;

}  // namespace

uint32_t CalcCrc32(const void* bytes, size_t count) {
    // The formula would give the same 0 for no bytes, since the start value and the final
    // inversion cancel out; the early return also means bytes is not touched.
    if (count == 0) return 0;
    uint32_t crc = 0xFFFFFFFFu;
    auto* p = static_cast<const unsigned char*>(bytes);
    const auto& t = kCrc.t;
    for (; count >= 8; count -= 8, p += 8) {
        // Little-endian words; assembled byte by byte so any alignment works.
        const uint32_t lo = crc ^ (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
        // The top byte is made unsigned before the shift, because a value of 128 or more shifted
        // by 24 does not fit a signed int.
        const uint32_t hi = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
        // The first byte of the eight has seven more behind it and goes through t[7], the last one
        // through t[0]. The running CRC is 32 bits wide, so it enters through the low word alone.
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    // The remaining 0 to 7 bytes go one at a time: 20 bytes make two steps of eight and four
    // single ones.
    for (; count > 0; --count, ++p) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Searches by length, so bytes 0 inside the buffer do not stop it, and returns the first
// occurrence. An empty text is found at the very start.
const char* FindBytes(const char* buffer, size_t length, const char* text) {
    size_t n = std::strlen(text);
    if (n > length) return nullptr;
    for (size_t at = 0; at + n <= length; ++at)
        if (std::memcmp(buffer + at, text, n) == 0) return buffer + at;
    return nullptr;
}

// Returns 0 for a file that cannot be opened or is empty and 0xFFFFFFFF when there is no memory
// for it.
uint32_t FileCrc32(const char* path) {
    char* data;
    size_t size;
    ReadResult r = ReadBinary(path, 1, &data, &size);
    if (r == kNoMemory) return 0xFFFFFFFFu;
    if (r != kRead) return 0;
    uint32_t crc = CalcCrc32(data, size);
    MemFree(data);
    return crc;
}

// Returns 0 when the stored and the computed sums agree, 1 when they differ and -1 when the file
// cannot be read or has no marker. Without a marker the computed value is the plain CRC of the
// file.
int CheckEmbeddedCrc(const char* path, uint32_t* stored, uint32_t* computed, uint32_t* whole) {
    *stored = 0;
    *computed = 0;
    char* data;
    size_t size;
    if (ReadBinary(path, 9, &data, &size) != kRead) return -1;
    // Has to be taken before the digits are overwritten below, since it covers the file as it lies
    // on disk.
    if (whole) *whole = CalcCrc32(data, size);
    int result = -1;
    if (char* marker = const_cast<char*>(FindBytes(data, size, kCrcMarker))) {
        char* digits = marker + kMarkerLength;
        char* end = digits;
        *stored = static_cast<uint32_t>(std::strtoul(digits, &end, 16));
        // EmbedCrc computed its sum with zeros in place of the digits, so the same bytes must be
        // restored before the comparison.
        std::memset(digits, '0', static_cast<size_t>(end - digits));
        result = 0;
    }
    *computed = CalcCrc32(data, size);
    MemFree(data);
    if (result == 0 && *stored != *computed) result = 1;
    return result;
}

// Writes into the file the sum that CheckEmbeddedCrc later compares; the marker must already be
// there, as this adds none.
int EmbedCrc(const char* path) {
    char* data;
    size_t size;
    if (ReadBinary(path, 9, &data, &size) != kRead) return -1;
    if (size < 20) {
        MemFree(data);
        return -1;
    }
    char* marker = const_cast<char*>(FindBytes(data, size, kCrcMarker));
    if (!marker) {
        MemFree(data);
        return -1;
    }
    char* digits = marker + kMarkerLength;
    // Eight zeros and a byte 0. That byte replaces whatever followed the digits and is part of the
    // sum when it lies inside the file, so it must be written before CalcCrc32 runs.
    std::snprintf(digits, 9, "%08X", 0u);
    uint32_t crc = CalcCrc32(data, size);
    std::snprintf(digits, 9, "%08X", crc);
    // Back from the start through the byte 0 after the digits, never past
    // the file's end: the file keeps its length.
    size_t count = static_cast<size_t>(digits + 9 - data);
    // With digits at 92 to 99 of a 100-byte file the count would be 101, as the byte 0 lies in the
    // spare room; it becomes 100.
    if (count > size) count = size;
    int result = -1;
    // This mode opens without truncating, so the bytes behind the written part stay as they are.
    if (FILE* f = SysFopen(path, "r+b")) {
        if (std::fwrite(data, 1, count, f) == count && std::fflush(f) == 0) result = 0;
        // Buffered data may fail to reach the disk as late as the close, so that result counts
        // too.
        if (std::fclose(f) != 0) result = -1;
    }
    MemFree(data);
    return result;
}

// ---- file version texts ------------------------------------------------------

int GetFileVersionText(const char* path, char* version, char* date, char* time, char* name) {
    // Each output is optional. The defaults go in first, so the texts are usable even when the
    // function returns -1 below.
    if (version) std::snprintf(version, 32, "n/a");
    if (date) date[0] = '\0';
    if (time) time[0] = '\0';
    if (name) std::snprintf(name, 128, "%s", PathFileName(path));
    SysDateTime written{};
    if (GetFileWriteTime(path, nullptr, &written, nullptr) != 0) return -1;
    if (date) std::sprintf(date, "%02i-%02i-%i", written.day, written.month, written.year);
    if (time) std::sprintf(time, "%02i:%02i", written.hour, written.minute);
    if (version) {
        char text[32];
        if (GetOwnFileVersion(path, text, sizeof text) > 0) std::snprintf(version, 32, "%s", text);
    }
    return 0;
}

// ---- the search along the folder list and the PATH ---------------------------

struct PathSearchList {
    // The entries point into this text, which is cut up in place, so both live and die in the same
    // block.
    char text[65536];
    char* entry[256];  // a NULL entry ends the table
};

namespace {

// Marks a folder already searched. NULL cannot serve for that, because it would end the table.
char* const kTried = reinterpret_cast<char*>(-1);

bool FoundIn(const char* folder, const char* fileName, char* fullPath) {
    std::snprintf(fullPath, MAX_PATHNAME_LEN, "%s/%s", folder, fileName);
    return FileExists(fullPath, nullptr) == 1;
}

}  // namespace

// Searches the extra folders first and then the Path value from the registry. On a hit the caller
// keeps the list for PathFileSearchNext and must release it with PathFileSearchEnd; on NULL
// nothing is left to free. fullPath needs room for MAX_PATHNAME_LEN bytes.
PathSearchList* PathFileSearch(const char* extraFolders, const char* fileName, char* fullPath) {
    auto* list = static_cast<PathSearchList*>(MemCalloc(MEM_HERE, sizeof(PathSearchList)));
    if (!list) return nullptr;
    size_t used = 0;
    if (extraFolders && *extraFolders)
        used = static_cast<size_t>(std::snprintf(list->text, sizeof list->text - 1, "%s;", extraFolders));
    // snprintf reports the length the whole text would have had. A cut list is brought back to
    // 65534, the index of its byte 0, which also keeps the room computed below from wrapping
    // around.
    if (used >= sizeof list->text - 1) used = sizeof list->text - 2;
    DWORD real = 0;
    RegReadString(REGKEY_HKLM, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", "Path",
                  list->text + used, static_cast<DWORD>(sizeof list->text - used - 1), &real);
    list->text[sizeof list->text - 1] = '\0';

    int count = 0;
    // Stopping at 255 entries leaves the last place NULL in the zeroed block, as the end of the
    // table.
    for (char* p = list->text; *p && count < 255;) {
        char* end = std::strchr(p, ';');
        if (end) *end = '\0';
        size_t n = std::strlen(p);
        // FoundIn adds its own slash: "C:\" becomes "C:" here and "C:/name" there.
        if (n > 0 && (p[n - 1] == '\\' || p[n - 1] == '/')) p[--n] = '\0';
        if (n > 0) list->entry[count++] = p;  // an empty entry would name the root folder
        if (!end) break;
        p = end + 1;
    }
    // Entry 0 is tried here because PathFileSearchNext starts at entry 1.
    if (list->entry[0] && FoundIn(list->entry[0], fileName, fullPath)) return list;
    if (PathFileSearchNext(list, fileName, fullPath)) return list;
    PathFileSearchEnd(list);
    return nullptr;
}

int PathFileSearchNext(PathSearchList* list, const char* fileName, char* fullPath) {
    if (!list) return 0;
    for (int i = 1; i < 256 && list->entry[i]; ++i) {
        if (list->entry[i] == kTried) continue;
        char* folder = list->entry[i];
        // Marked before the test, so after a hit the next call goes on with the folder behind it.
        list->entry[i] = kTried;
        if (FoundIn(folder, fileName, fullPath)) return 1;
    }
    return 0;
}

void PathFileSearchEnd(PathSearchList* list) { MemFree(list); }
