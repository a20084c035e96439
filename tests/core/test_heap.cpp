// The private heap and the base helpers.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/common.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"

namespace {

// Traces arrive while the address space is tight: no allocation here.
char g_traceText[4][256];
int g_traceLevel[4];
int g_traceCount = 0;

// Traces past the fourth are dropped, and vsnprintf cuts a text after 255 characters. Both bounds
// come from the static buffers, which need no memory at the moment a request has just been
// refused.
void RecordTrace(int level, const char* format, ...) {
    if (g_traceCount >= 4) return;
    va_list args;
    va_start(args, format);
    vsnprintf(g_traceText[g_traceCount], sizeof g_traceText[0], format, args);
    va_end(args);
    g_traceLevel[g_traceCount++] = level;
}

// Copies the filled rows into strings. This does allocate, so the tests call it after UnderLimit
// has put the old limit back.
std::vector<std::string> Traces() {
    return std::vector<std::string>(g_traceText, g_traceText + g_traceCount);
}

// Room for 256 MB more than the process holds now.
rlimit TightLimit(const rlimit& saved) {
    std::string statm;
    SysReadWholeFile("/proc/self/statm", &statm, 1);
    rlimit tight = saved;
    // The first field of statm is the program's size in pages, and strtoull stops at the space
    // behind it. With 4096-byte pages, 10000 pages give 40960000 + 268435456 = 309395456 bytes.
    // Only the soft limit changes, because an unprivileged process may raise that one again.
    tight.rlim_cur = std::strtoull(statm.c_str(), nullptr, 10) * 4096 + (256ull << 20);
    return tight;
}

// The heap is created by the first MemAlloc or MemCalloc: a fresh process
// (the threadsafe death-test style re-runs the program for this test alone)
// sees MemRealloc refuse until then.
TEST(HeapDeathTest, ReallocBeforeTheHeapExistsGivesNull) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit code carries all three results: 0 only if the first MemRealloc gave null
    // and both later requests gave a block.
    EXPECT_EXIT(
        {
            void* before = MemRealloc(MEM_HERE, nullptr, 16);
            void* block = MemAlloc(MEM_HERE, 8);
            void* after = MemRealloc(MEM_HERE, nullptr, 16);
            std::exit(before == nullptr && block && after ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Heap, ZeroFilledRequestsAndGrowth) {
    auto* a = static_cast<unsigned char*>(MemCalloc(MEM_HERE, 100));
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(a[i], 0);
    std::memset(a, 0xEE, 100);
    // Growth from 100 to 5000 bytes has to keep the old 100 and hand out the 4900 new ones zeroed.
    a = static_cast<unsigned char*>(MemRealloc(MEM_HERE, a, 5000));
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(a[i], 0xEE) << i;
    for (int i = 100; i < 5000; ++i) ASSERT_EQ(a[i], 0) << i;
    a = static_cast<unsigned char*>(MemRealloc(MEM_HERE, a, 10));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[9], 0xEE);
    // With a null block MemRealloc acts as a zero-filled allocation.
    auto* b = static_cast<unsigned char*>(MemRealloc(MEM_HERE, nullptr, 64));
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(b[i], 0);
    EXPECT_EQ(MemFree(a), 0);
    EXPECT_EQ(MemFree(b), 0);
    EXPECT_EQ(MemFree(nullptr), 0);
    EXPECT_NE(CheckHeap(), 0);
}

// An address-space limit makes the next large request fail for real.
class RefusedRequests : public ::testing::Test {
protected:
    void SetUp() override {
        g_traceCount = 0;
        SpyTrace = RecordTrace;
        getrlimit(RLIMIT_AS, &saved_);
    }
    void TearDown() override {
        setrlimit(RLIMIT_AS, &saved_);
        SpyTrace = nullptr;
    }
    // Takes a plain function pointer, so the lambdas passed in cannot capture anything. The limit
    // holds for the one request only; the comparisons and gtest's messages, which allocate, run
    // after it is lifted.
    void* UnderLimit(void* (*request)()) {
        rlimit tight = TightLimit(saved_);
        setrlimit(RLIMIT_AS, &tight);
        void* r = request();
        setrlimit(RLIMIT_AS, &saved_);
        return r;
    }
    rlimit saved_{};
};

// 1500 * 1048576 = 1572864000 bytes, the number the trace texts below must show. It lies far above
// the 256 MB that TightLimit leaves free.
constexpr size_t kHuge = 1500ull << 20;

TEST_F(RefusedRequests, TraceOneLineAndAnswerNull) {
    EXPECT_EQ(UnderLimit([] { return MemAlloc("Main.c", 77, kHuge); }), nullptr);
    EXPECT_EQ(UnderLimit([] { return MemCalloc("Steps.c", 12, kHuge); }), nullptr);
    EXPECT_EQ(Traces(), (std::vector<std::string>{"ERR ALLOC[1572864000] Main.c:77\n",
                                                  "ERR ALLOC[1572864000] Steps.c:12\n"}));
    EXPECT_EQ(g_traceLevel[0], 32);
    EXPECT_EQ(g_traceLevel[1], 32);
}

// At namespace scope because the request lambda in the next test has no captures to reach a local
// with.
void* g_block;

TEST_F(RefusedRequests, ResizeKeepsTheOldBlock) {
    g_block = MemAlloc(MEM_HERE, 32);
    ASSERT_NE(g_block, nullptr);
    std::memset(g_block, 0x5A, 32);
    // A refused resize must leave the old block valid and still owned by the caller: its 32 bytes
    // are compared and it is freed as usual afterwards.
    EXPECT_EQ(UnderLimit([] { return MemRealloc("Tbl.c", 5, g_block, kHuge); }), nullptr);
    EXPECT_EQ(Traces(), (std::vector<std::string>{"ERR ALLOC[1572864000] Tbl.c:5\n"}));
    auto* bytes = static_cast<unsigned char*>(g_block);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(bytes[i], 0x5A);
    EXPECT_NE(CheckHeap(), 0);
    MemFree(g_block);
}

TEST(Heap, NoTraceWithoutTheTraceLibrary) {
    // With the hook null, a refused request has to return null without calling through it.
    SpyTrace = nullptr;
    rlimit saved;
    getrlimit(RLIMIT_AS, &saved);
    rlimit tight = TightLimit(saved);
    setrlimit(RLIMIT_AS, &tight);
    void* r = MemAlloc(MEM_HERE, kHuge);
    setrlimit(RLIMIT_AS, &saved);
    EXPECT_EQ(r, nullptr);
}

TEST(Heap, CheckHeapFindsAWriteBeyondABlock) {
    auto* a = static_cast<char*>(MemAlloc(MEM_HERE, 24));
    ASSERT_NE(a, nullptr);
    EXPECT_NE(CheckHeap(), 0);
    char saved = a[24];
    a[24] = static_cast<char>(~saved);  // one byte past the end
    EXPECT_EQ(CheckHeap(), 0);
    // The byte goes back before MemFree, so the block is released into an undamaged heap.
    a[24] = saved;
    EXPECT_NE(CheckHeap(), 0);
    MemFree(a);
}

TEST(Heap, ManyThreadsAtOnce) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &failures] {
            std::vector<unsigned char*> held;
            for (int i = 0; i < 5000; ++i) {
                // Sizes run from 1 to 300 and differ between threads: t = 3, i = 50 gives 1 + 353
                // % 300 = 54.
                size_t n = 1 + (i * 7 + t) % 300;
                auto* p = static_cast<unsigned char*>(MemCalloc(MEM_HERE, n));
                if (!p) { ++failures; continue; }
                // Filling with the thread's number makes a block handed to two threads show a
                // foreign byte.
                std::memset(p, t, n);
                held.push_back(p);
                // Each thread keeps up to 40 blocks alive and then retires its oldest one per
                // round, so frees and resizes mix with the other threads' allocations. 400 exceeds
                // every size above, so each resize grows.
                if (held.size() > 40) {
                    unsigned char* q = held.front();
                    held.erase(held.begin());
                    q = static_cast<unsigned char*>(MemRealloc(MEM_HERE, q, 400));
                    if (!q || q[0] != t) ++failures;
                    MemFree(q);
                }
            }
            for (auto* p : held) MemFree(p);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_NE(CheckHeap(), 0);
}

TEST(BlockHelpers, CompareCountsFromTheFirstUnequalUnit) {
    unsigned char a[32], b[32];
    for (int i = 0; i < 32; ++i) a[i] = b[i] = static_cast<unsigned char>(i * 3);
    for (size_t n = 0; n <= 32; ++n) EXPECT_EQ(MemCompare(a, b, n), 0) << n;
    struct {
        size_t count;
        int differ;
        int expected;
    } cases[] = {{3, 2, 1}, {8, 0, 8}, {8, 7, 8}, {8, 3, 8}, {13, 9, 5}, {13, 12, 1}, {20, 17, 4}, {20, 2, 20}};
    for (auto& c : cases) {
        b[c.differ] ^= 0x40;
        EXPECT_EQ(MemCompare(a, b, c.count), c.expected) << c.count << "/" << c.differ;
        b[c.differ] ^= 0x40;
    }
}

TEST(BlockHelpers, CopyAndFill) {
    unsigned char src[21], dst[21];
    for (int i = 0; i < 21; ++i) src[i] = static_cast<unsigned char>(i + 1);
    MemCopy(dst, src, 21);
    EXPECT_EQ(std::memcmp(dst, src, 21), 0);
    // Clears bytes 3 to 12; the neighbours 2 and 13 must keep their values 3 and 14.
    MemZero(dst + 3, 10);
    EXPECT_EQ(dst[2], 3);
    EXPECT_EQ(dst[3], 0);
    EXPECT_EQ(dst[12], 0);
    EXPECT_EQ(dst[13], 14);
    MemFillOnes(dst, 5);
    EXPECT_EQ(dst[4], 0xFF);
    EXPECT_EQ(dst[5], 0);
    uint32_t words[5] = {};
    MemFillDwords(words, 0xDEADBEEF, 4);
    EXPECT_EQ(words[3], 0xDEADBEEFu);
    EXPECT_EQ(words[4], 0u);
}

TEST(BaseHelpers, UnsignedDecimalTexts) {
    char text[16];
    for (auto [value, expected] : std::vector<std::pair<uint32_t, const char*>>{
             {0, "0"}, {7, "7"}, {1000, "1000"}, {4294967295u, "4294967295"}}) {
        // The filler makes a missing terminator show up in the string comparison.
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(UIntToText(text, value), static_cast<int>(std::strlen(expected)));
        EXPECT_STREQ(text, expected);
    }
}

TEST(BaseHelpers, DelaySinceWaitsTheRestOnly) {
    CoreHooks.pumpEvents();  // the event pump's first pass starts the user interface
    // The bounds leave a loaded machine room: a wait of the whole time would
    // take a second, the rest half of one.
    double t0 = Timer();
    DelaySince(t0 - 5.0, 1.0);  // already past
    EXPECT_LT(Timer() - t0, 0.5);
    t0 = Timer();
    // Half of the second has passed already, so about 0.5 s remain to be waited.
    DelaySince(t0 - 0.5, 1.0);
    double waited = Timer() - t0;
    EXPECT_GE(waited, 0.49);
    EXPECT_LT(waited, 0.9);
}

TEST(BaseHelpers, RunActiveFlag) {
    SetRunActive(1);
    EXPECT_EQ(IsRunning, 1);
    SetRunActive(0);
    EXPECT_EQ(IsRunning, 0);
}

}  // namespace
