// The bindings of the switch matrix, the network analyser and the KUSTA104
// control unit: missing libraries and entries, the second file name, the
// error texts, and the analyser's descriptors and calibration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hardware/drvbind.h"
#include "hardware/vqkusta104.h"
#include "hardware/vqmatrix.h"
#include "hardware/vqvelsa.h"
#include "platform/sys/dynlib.h"

namespace {

constexpr int32_t kNoLib = static_cast<int32_t>(0xBFFF009E);

// The journal of a family's library with a few exports ("vqvelsa_few.dll", ...).
std::string FewJournal(const char* library) {
    using JournalFn = int32_t (*)(char*, int32_t, int32_t);
    auto fn = reinterpret_cast<JournalFn>(GetProcAddress(LoadLibrary(library), "few29_journal"));
    EXPECT_NE(fn, nullptr) << library;
    char text[4096] = "";
    if (fn) fn(text, sizeof text, 1);
    return text;
}

// Binds a family to an absent first file and, as its second, the library
// with a few exports (or another absent one).
class Family {
public:
    Family(DrvBinding& b, const char* second) : b_(b), first_(b.fileName), second_(b.fallbackName) {
        DrvBindingForget(b_);
        b_.fileName = "vqabsent_32.dll";
        b_.fallbackName = second;
    }
    ~Family() {
        DrvBindingForget(b_);
        b_.fileName = first_;
        b_.fallbackName = second_;
    }

private:
    DrvBinding& b_;
    const char* first_;
    const char* second_;
};

struct Loader {
    DrvBinding* binding;
    void* (*load)(char*);
    const char* first;
    const char* second;
};
const Loader kLoaders[] = {
    {&MatrixBinding, LoadMatrixDriver, "vqmatrix_32.dll", "vqmatrix_few.dll"},
    {&VelsaBinding, LoadVelsaDriver, "vqvelsa_32.dll", "vqvelsa_few.dll"},
    {&Kusta104Binding, LoadKusta104Driver, "vqkusta104_32.dll", "vqkusta104_few.dll"},
};

}  // namespace

TEST(Bind29, NeitherFileLoadsTheFirstNameStaysAndEveryCallAnswersNotFound) {
    // The real names: the first is tried, then the second.
    for (const Loader& l : kLoaders) {
        EXPECT_STREQ(l.binding->fileName, l.first);
        EXPECT_NE(l.binding->fallbackName, nullptr);
    }
    for (const Loader& l : kLoaders) {
        Family f(*l.binding, "vqabsent.dll");
        char name[32] = "junk";
        EXPECT_EQ(l.load(name), nullptr) << l.first;
        EXPECT_STREQ(name, "vqabsent_32.dll");
    }
    Family m(MatrixBinding, "vqabsent.dll");
    Family v(VelsaBinding, "vqabsent.dll");
    Family k(Kusta104Binding, "vqabsent.dll");
    uint32_t vi = 7;
    int32_t count = 3;
    uint16_t entries[4] = {};
    const uint32_t mEntries[2] = {1, 5};
    EXPECT_EQ(vqmatrix_init("x", 1, 1, &vi), kNoLib);
    EXPECT_EQ(vqmatrix_route_gp(1, 1, mEntries, 1, 0), kNoLib);
    EXPECT_EQ(vqmatrix_route_q(1, &count, entries), kNoLib);
    EXPECT_EQ(vqmatrix_seq_add_goto(1, 2, 0.5, 3), kNoLib);
    EXPECT_EQ(vqkusta104_route_off_all(1, 0), kNoLib);
    EXPECT_EQ(vqkusta104_check_add(1, nullptr), kNoLib);
    EXPECT_EQ(vqvelsa_t_ref_calibr_q(1, nullptr), kNoLib);
    EXPECT_EQ(vqvelsa_close(1), kNoLib);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(vi, 7u);

    // Only the matrix supplies a text of its own; no buffer, nothing written.
    char text[64] = "untouched";
    EXPECT_EQ(vqmatrix_error_message(1, -1, text), kNoLib);
    EXPECT_STREQ(text, "Драйвер управления инструментом не установлен!");
    EXPECT_EQ(vqmatrix_error_message(1, -1, nullptr), kNoLib);
    std::strcpy(text, "untouched");
    EXPECT_EQ(vqvelsa_error_message(1, -1, text), kNoLib);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(vqkusta104_error_message(1, -1, text), kNoLib);
    EXPECT_STREQ(text, "untouched");
}

TEST(Bind29, OnlyTheSecondFileLoadsAndIsNamedOnEveryLoad) {
    for (const Loader& l : kLoaders) {
        Family f(*l.binding, l.second);
        char name[32] = "";
        void* h = l.load(name);
        ASSERT_NE(h, nullptr) << l.second;
        EXPECT_STREQ(name, l.second);
        // A second instrument of the family: the same library, the same name.
        char again[32] = "";
        EXPECT_EQ(l.load(again), h);
        EXPECT_STREQ(again, l.second);
        EXPECT_EQ(l.load(nullptr), h);
    }
    Family m(MatrixBinding, "vqmatrix_few.dll");
    Family k(Kusta104Binding, "vqkusta104_few.dll");
    LoadMatrixDriver(nullptr);
    LoadKusta104Driver(nullptr);
    FewJournal("vqmatrix_few.dll");
    EXPECT_EQ(vqmatrix_route_off_all(9, 0), 0);
    EXPECT_EQ(vqmatrix_route_off_line(9, 1, 0), kNoLib);  // the library lacks it
    EXPECT_EQ(FewJournal("vqmatrix_few.dll"), "route_off_all 9 0");
    EXPECT_EQ(vqkusta104_route_off_all(4, 0), 0);
    EXPECT_EQ(FewJournal("vqkusta104_few.dll"), "route_off_all 4 0");
    // The matrix's text of an empty entry, with the library loaded.
    char text[64] = "";
    EXPECT_EQ(vqmatrix_error_message(9, -1, text), kNoLib);
    EXPECT_STREQ(text, "Драйвер управления инструментом не установлен!");
}

TEST(Bind29, AnalyserDescriptorsAreFreedAtClose) {
    Family v(VelsaBinding, "vqvelsa_few.dll");
    ASSERT_NE(LoadVelsaDriver(nullptr), nullptr);
    // Without vqvelsa_t_read_scan in the library only that function fails.
    EXPECT_EQ(vqvelsa_t_read_scan(3, 1, 2, nullptr, nullptr), kNoLib);
    FewJournal("vqvelsa_few.dll");
    uint32_t d1 = 0, d2 = 0, d3 = 0;
    ASSERT_EQ(vqvelsa_create_descriptor(3, &d1), 0);
    ASSERT_EQ(vqvelsa_create_descriptor(3, &d2), 0);
    ASSERT_EQ(vqvelsa_create_descriptor(4, &d3), 0);
    EXPECT_EQ(vqvelsa_free_descriptor(3, d1), 0);
    EXPECT_EQ(VelsaOpenDescriptorCount(3), 1);
    FewJournal("vqvelsa_few.dll");
    EXPECT_EQ(vqvelsa_close(3), 0);
    // The one left of session 3 goes before the close; session 4 keeps its own.
    EXPECT_EQ(FewJournal("vqvelsa_few.dll"), "free_descriptor 3 " + std::to_string(d2) + ";close 3");
    EXPECT_EQ(VelsaOpenDescriptorCount(3), 0);
    EXPECT_EQ(VelsaOpenDescriptorCount(4), 1);
    EXPECT_EQ(vqvelsa_close(3), 0);
    EXPECT_EQ(FewJournal("vqvelsa_few.dll"), "close 3");
    EXPECT_EQ(vqvelsa_close(4), 0);
    EXPECT_EQ(FewJournal("vqvelsa_few.dll"), "free_descriptor 4 " + std::to_string(d3) + ";close 4");
}
