// The private heap, the memory-block helpers and the base helpers.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/common.h"
#include "platform/sys/files.h"
#include "platform/sys/shellfolders.h"
#include "platform/sys/systime.h"
#include "platform/sys/utility.h"

// ---- the heap -----------------------------------------------------------------
// Blocks come from malloc with a header in front and a guard word behind, and
// are kept in one list, so that CheckHeap can validate every live block and a
// resize knows the old size it has to zero-fill beyond.

namespace {

constexpr uint32_t kLiveMagic = 0x51524842;  // "QRHB"
constexpr uint64_t kTailGuard = 0xA5C3F00D5AA55AA5ull;

// The alignment rounds the header up to a multiple of 16 bytes, so the caller's part right behind
// it is as well aligned as the header itself.
struct alignas(16) BlockHeader {
    BlockHeader* prev;
    BlockHeader* next;
    // The caller's byte count, without header and guard. It is also what locates the guard, so it
    // must be updated before WriteGuard.
    size_t size;
    uint32_t magic;
    uint32_t magicCopy;  // ~magic, so a stray write of one word is noticed
};

// A local static is built on first use, so blocks can be allocated while other files' globals are
// still being constructed.
std::mutex& HeapLock() {
    static std::mutex lock;
    return lock;
}
// Read and changed only with HeapLock held.
BlockHeader* g_first = nullptr;
// Set by the first allocation; until then MemRealloc refuses, as no block can exist yet.
std::atomic<bool> g_heapCreated{false};

void* UserPart(BlockHeader* h) { return h + 1; }
BlockHeader* HeaderOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

// Copied by bytes because the guard follows the caller's data directly and is often unaligned: a
// block of 5 bytes has it at offset 5.
void WriteGuard(BlockHeader* h) {
    std::memcpy(static_cast<char*>(UserPart(h)) + h->size, &kTailGuard, sizeof kTailGuard);
}
bool BlockIntact(const BlockHeader* h) {
    // The header is checked first: if it was overwritten, size can't be trusted to find the guard.
    if (h->magic != kLiveMagic || h->magicCopy != ~kLiveMagic) return false;
    uint64_t guard;
    std::memcpy(&guard, reinterpret_cast<const char*>(h + 1) + h->size, sizeof guard);
    return guard == kTailGuard;
}

// Needs the lock held, as does Unlink. New blocks go to the front, so no walk is needed.
void Link(BlockHeader* h) {
    h->prev = nullptr;
    h->next = g_first;
    if (g_first) g_first->prev = h;
    g_first = h;
}
void Unlink(BlockHeader* h) {
    if (h->prev) h->prev->next = h->next; else g_first = h->next;
    if (h->next) h->next->prev = h->prev;
}

void TraceRefusal(const char* file, int line, size_t size) {
    if (SpyTrace) SpyTrace(32, "ERR ALLOC[%d] %s:%d\n", static_cast<int>(size), file, line);
}

// Refuses a size whose sum with header and guard would wrap around to a small number, which malloc
// would grant and the caller would then overrun.
bool TotalSize(size_t size, size_t* total) {
    if (size > SIZE_MAX - sizeof(BlockHeader) - sizeof kTailGuard) return false;
    *total = sizeof(BlockHeader) + size + sizeof kTailGuard;
    return true;
}

// A refused size leaves raw null and takes the same way out as a failed malloc. A request for 0
// bytes still gives a real block with header and guard. The lock covers the linking alone, so
// threads don't wait for each other's malloc.
void* Allocate(const char* file, int line, size_t size, bool zero) {
    g_heapCreated.store(true, std::memory_order_release);
    size_t total;
    void* raw = nullptr;
    if (TotalSize(size, &total)) raw = zero ? std::calloc(1, total) : std::malloc(total);
    if (!raw) {
        TraceRefusal(file, line, size);
        return nullptr;
    }
    auto* h = static_cast<BlockHeader*>(raw);
    h->size = size;
    h->magic = kLiveMagic;
    h->magicCopy = ~kLiveMagic;
    WriteGuard(h);
    std::lock_guard<std::mutex> hold(HeapLock());
    Link(h);
    return UserPart(h);
}

}  // namespace

void* MemAlloc(const char* file, int line, size_t size) { return Allocate(file, line, size, false); }

void* MemCalloc(const char* file, int line, size_t size) { return Allocate(file, line, size, true); }

// Bytes gained by growing are zero, and for the same reason a null block is passed to MemCalloc.
// On failure the result is null and the old block is still the caller's to free.
void* MemRealloc(const char* file, int line, void* block, size_t size) {
    if (!g_heapCreated.load(std::memory_order_acquire)) return nullptr;
    if (!block) return MemCalloc(file, line, size);
    BlockHeader* h = HeaderOf(block);
    size_t total;
    std::lock_guard<std::mutex> hold(HeapLock());
    size_t oldSize = h->size;
    if (!TotalSize(size, &total)) {
        TraceRefusal(file, line, size);
        return nullptr;
    }
    // Taken out of the list before realloc, which may move the block and leave the neighbours
    // pointing at released memory. The lock stays held throughout, so CheckHeap never meets the
    // list halfway.
    Unlink(h);
    void* raw = std::realloc(h, total);
    if (!raw) {
        Link(h);  // the old block stays valid
        TraceRefusal(file, line, size);
        return nullptr;
    }
    // The magic words moved along with the contents; size and guard are what need renewing.
    h = static_cast<BlockHeader*>(raw);
    h->size = size;
    // The old guard lies in the gained part. Growing from 10 to 16 bytes clears bytes 10 to 15,
    // and the new guard then starts at 16.
    if (size > oldSize) std::memset(static_cast<char*>(UserPart(h)) + oldSize, 0, size - oldSize);
    WriteGuard(h);
    Link(h);
    return UserPart(h);
}

// The result is 0 in every case, so it tells nothing about whether a block was released.
int MemFree(void* block) {
    if (!block) return 0;
    BlockHeader* h = HeaderOf(block);
    {
        std::lock_guard<std::mutex> hold(HeapLock());
        // A block that is not ours, or already freed, is left alone rather
        // than handed to free().
        if (h->magic != kLiveMagic || h->magicCopy != ~kLiveMagic) return 0;
        Unlink(h);
        h->magic = 0;
        h->magicCopy = 0;
    }
    // Once unlinked the block can't be reached through the list, so it is released without holding
    // up other threads.
    std::free(h);
    return 0;
}

// Gives 1 for a sound heap, and 0 after stopping in Breakpoint. Each block's back link and marks
// are checked before its next pointer is followed.
int CheckHeap() {
    bool good = true;
    {
        std::lock_guard<std::mutex> hold(HeapLock());
        const BlockHeader* prev = nullptr;
        for (const BlockHeader* h = g_first; h; h = h->next) {
            if (h->prev != prev || !BlockIntact(h)) {
                good = false;
                break;
            }
            prev = h;
        }
    }
    if (good) return 1;
    // Called after the lock is released, so a stop here doesn't block other threads that allocate.
    Breakpoint();
    return 0;
}

// ---- memory-block helpers ---------------------------------------------------

void MemCopy(void* dst, const void* src, size_t count) {
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    // Whole groups of 8 first, then the remainder by single bytes: 19 bytes take two groups and
    // three bytes.
    for (; count >= 8; count -= 8, d += 8, s += 8) std::memcpy(d, s, 8);
    while (count--) *d++ = *s++;
}

void MemZero(void* dst, size_t count) { std::memset(dst, 0, count); }

void MemFillOnes(void* dst, size_t count) { std::memset(dst, 0xFF, count); }

// count is in 4-byte words, not bytes: 3 writes 12 bytes. The target may be unaligned.
void MemFillDwords(void* dst, uint32_t value, size_t count) {
    auto* d = static_cast<unsigned char*>(dst);
    for (size_t i = 0; i < count; ++i) std::memcpy(d + 4 * i, &value, 4);
}

// Zero means equal. Otherwise the result is the number of bytes left at the start of the step that
// differed, so it is positive and gives no order for sorting. With 20 bytes that differ at index
// 9, the first 8 pass and the result is 12.
int MemCompare(const void* a, const void* b, size_t count) {
    auto* p = static_cast<const unsigned char*>(a);
    auto* q = static_cast<const unsigned char*>(b);
    size_t left = count;
    for (; left >= 8; left -= 8, p += 8, q += 8)
        if (std::memcmp(p + 4, q + 4, 4) != 0 || std::memcmp(p, q, 4) != 0) return static_cast<int>(left);
    for (; left >= 4; left -= 4, p += 4, q += 4)
        if (std::memcmp(p, q, 4) != 0) return static_cast<int>(left);
    for (; left > 0; --left, ++p, ++q)
        if (*p != *q) return static_cast<int>(left);
    return 0;
}

// ---- base helpers -----------------------------------------------------------

int UIntToText(char* buffer, uint32_t value) {
    // Ten digits hold the largest value, 4294967295, so the caller's buffer needs 11 bytes with
    // the terminator.
    char digits[10];
    int n = 0;
    // Runs at least once, so that 0 becomes "0". Digits come out lowest first: 305 is stored as 5,
    // 0, 3 and turned round below.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < n; ++i) buffer[i] = digits[n - 1 - i];
    buffer[n] = '\0';
    return n;
}

// Waits until the given time after start, not after the call, so work done in between counts: with
// start 10.0, half a second and a call at 10.2, about 0.3 s remain.
void DelaySince(double start, double seconds) {
    // A longer delay pumps events once even if its time has already passed, so a loop of late
    // delays still keeps the interface alive.
    if (seconds > 0.005) CoreHooks.pumpEventsIfDue();
    for (;;) {
        double remaining = seconds - (Timer() - start);
        // The last 5 ms are slept in one piece without pumping, as an event handler could run past
        // the end.
        if (remaining <= 0.005) {
            if (remaining > 0.0) Delay(remaining);
            return;
        }
        CoreHooks.pumpEventsIfDue();
        // A millisecond's sleep between the pumps keeps the interface as
        // alive and leaves the processor to the meter and the other copies.
        Delay(remaining - 0.005 < 0.001 ? remaining - 0.005 : 0.001);
    }
}

void SetRunActive(int32_t flag) {
    // The flag is set before the hook is called, so code run from the hook already sees the new
    // state.
    IsRunning = flag;
    CoreHooks.setInstanceBusy(static_cast<uint32_t>(flag));
}

// ---- the program's folders --------------------------------------------------

namespace {

// Success in reading the date is the whole test; the date itself is dropped.
bool FolderExists(const char* path) {
    int month, day, year;
    return GetFileDate(path, &month, &day, &year) == 0;
}

// False, and the buffer empty, when the text has no room: a folder is never
// cut to another one.
bool AppendBounded(char* buffer, const char* text) {
    const size_t used = std::strlen(buffer), n = std::strlen(text);
    // Equality is refused too, since the terminator needs one byte more.
    if (used + n >= static_cast<size_t>(MAX_PATHNAME_LEN)) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer + used, text, n + 1);
    return true;
}

// An existing sub1 wins, then an existing sub2. If neither exists, the last one tried is created:
// sub2 when both are given, sub1 when it stands alone. The buffer must hold MAX_PATHNAME_LEN bytes
// and ends up empty if there is no base or no room.
void BuildProgramFolder(char* buffer, const char* base, const char* sub1, const char* sub2) {
    buffer[0] = '\0';
    // Without its shell folder there is no program folder: never one in the root.
    if (!base || !base[0]) return;
    if (!AppendBounded(buffer, base) || !AppendBounded(buffer, "/Korvant/")) return;
    size_t stem = std::strlen(buffer);
    if (sub1 && *sub1) {
        if (!AppendBounded(buffer, sub1)) return;
        if (FolderExists(buffer)) return;
    }
    if (sub2 && *sub2) {
        // Cuts sub1 off again, so that sub2 goes beside it and not inside it.
        buffer[stem] = '\0';
        if (!AppendBounded(buffer, sub2)) return;
        if (FolderExists(buffer)) return;
    }
    SHCreateDirectoryEx(nullptr, buffer, nullptr);
}

}  // namespace

void GetUserDocsPath(char* buffer, const char* sub1, const char* sub2) {
    // Starts empty, so that a query that fills in nothing leads BuildProgramFolder to give an
    // empty result.
    char base[MAX_PATHNAME_LEN] = "";
    SHGetFolderPath(nullptr, CSIDL_PERSONAL, nullptr, 0, base);
    BuildProgramFolder(buffer, base, sub1, sub2);
}

void GetCommonDocsPath(char* buffer, const char* sub1, const char* sub2) {
    char base[MAX_PATHNAME_LEN] = "";
    SHGetSpecialFolderPath(nullptr, base, CSIDL_COMMON_DOCUMENTS, FALSE);
    BuildProgramFolder(buffer, base, sub1, sub2);
}

void GetCommonDataPath(char* buffer, const char* sub1, const char* sub2) {
    char base[MAX_PATHNAME_LEN] = "";
    SHGetSpecialFolderPath(nullptr, base, CSIDL_COMMON_APPDATA, FALSE);
    BuildProgramFolder(buffer, base, sub1, sub2);
}

namespace {

const char* FolderOrWorkedOut(char* folder, void (*workOut)(char*, const char*, const char*)) {
    // Worked out on first use and kept in the caller's global buffer. The "." below is not stored
    // there, so after a failure the next call tries again.
    if (!folder[0]) workOut(folder, "QRX-6483", nullptr);
    // Nothing to be had: the current folder (the program's), never the root.
    return folder[0] ? folder : ".";
}

}  // namespace

const char* UserDocsDir() { return FolderOrWorkedOut(UserDocsFolder, GetUserDocsPath); }
const char* CommonDataDir() { return FolderOrWorkedOut(CommonDataFolder, GetCommonDataPath); }

void SetHiddenAttr(const char* path) {
    int readOnly, system, hidden, archive;
    if (GetFileAttrs(path, &readOnly, &system, &hidden, &archive) < 0) return;
    // Written only when the file isn't hidden yet; -1 leaves the other attributes as they are.
    if (!hidden) SetFileAttrs(path, -1, -1, 1, -1);
}
