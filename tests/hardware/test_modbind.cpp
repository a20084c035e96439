// The module families' bindings against their stand-in libraries: every
// export of each list is found and the library exports nothing else, a
// missing library or entry answers 0xBFFF009E (the error-message functions
// with their fixed text), the TELBO loader needs both of its libraries,
// and the type table reaches each loader.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "hardware/common.h"
#include "hardware/drvbind.h"
#include "hardware/hw_internal.h"
#include "hardware/vqaspel.h"
#include "hardware/vqdorek8a.h"
#include "hardware/vqdorek8b.h"
#include "hardware/vqguron24.h"
#include "hardware/vqmbase.h"
#include "hardware/vqtelbo.h"
#include "platform/sys/files.h"

namespace {

// Loads driver families through their loaders and checks the shared binding objects: file name,
// handle, export names and entry pointers. One path compares those names with the ELF symbol table
// of the library that was really loaded. Others rename a library to an absent file and call the
// wrappers to see their answers. The bindings are global and outlive a test, so a test that needs
// an unloaded state must call DrvBindingForget first, and the fixture puts the file names back
// afterwards.
constexpr int32_t kNoLib = static_cast<int32_t>(0xBFFF009E);
const char kNoDriver[] = "Драйвер управления инструментом не установлен!";

// The file name serves twice: as the name the loader must report and as the value TearDown writes
// back into the binding.
struct Family {
    DrvBinding* binding;
    void* (*load)(char*);
    const char* file;
    int exports;
};

// The Part's counts hold the lists to their length.
const Family kFamilies[] = {
    {&TelboBinding, LoadTelboDriver, "vqtelbo_32.dll", 14},
    {&Dorek8aBinding, LoadDorek8aDriver, "vqdorek8a_32.dll", 46},
    {&Dorek8bBinding, LoadDorek8bDriver, "vqdorek8b_32.dll", 35},
    {&AspelBinding, LoadAspelDriver, "vqaspel_32.dll", 26},
    {&Guron24Binding, LoadGuron24Driver, "vqguron24_32.dll", 20},
    {&BelvoBinding, LoadBelvoDriver, "vqmbase_32.dll", 20},
};

// The functions a shared library exports, from its dynamic symbol table.
std::set<std::string> ExportedFunctions(const std::string& path) {
    std::string image;
    std::set<std::string> out;
    // An unreadable or too short file gives an empty set, which then differs from the listed names
    // and fails the comparison.
    if (SysReadWholeFile(path.c_str(), &image, 0) < 0 || image.size() < sizeof(Elf64_Ehdr)) return out;
    const char* base = image.data();
    auto eh = reinterpret_cast<const Elf64_Ehdr*>(base);
    // The file is read as raw bytes, not as mapped memory, so positions come from file offsets
    // (e_shoff, sh_offset) and not from load addresses. The structures are the 64-bit ones.
    auto sh = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sh[i].sh_type != SHT_DYNSYM) continue;
        // For a dynamic symbol section sh_link is the index of its string table, and st_name below
        // is an offset into that table.
        const char* names = base + sh[sh[i].sh_link].sh_offset;
        auto sym = reinterpret_cast<const Elf64_Sym*>(base + sh[i].sh_offset);
        size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
        // Undefined symbols are the library's own imports and local ones cannot be looked up from
        // outside, so both are left out. Exported data objects are not counted either.
        for (size_t k = 0; k < n; ++k)
            if (ELF64_ST_TYPE(sym[k].st_info) == STT_FUNC && sym[k].st_shndx != SHN_UNDEF &&
                ELF64_ST_BIND(sym[k].st_info) != STB_LOCAL)
                out.insert(names + sym[k].st_name);
    }
    return out;
}

// Where a loaded library lies on disk.
std::string PathOf(HMODULE h, const char* anExport) {
    // dladdr names the module that holds the address, so the path is that of the library in use,
    // whatever search found it. An export that cannot be found or placed gives an empty path.
    Dl_info info{};
    void* p = reinterpret_cast<void*>(GetProcAddress(h, anExport));
    return p && dladdr(p, &info) && info.dli_fname ? SysProgramPath(info.dli_fname) : "";
}

class ModuleBindingTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Only the names are restored here; handles and entries stay as the test left them.
        Vq1w1820Binding.fileName = "vq1w1820_32.dll";
        for (const Family& f : kFamilies) f.binding->fileName = f.file;
    }
};

TEST_F(ModuleBindingTest, EveryListedExportIsTheStandInsWholeExportTable) {
    std::vector<const DrvBinding*> bindings;
    for (const Family& f : kFamilies) {
        char name[32] = "";
        HMODULE h = static_cast<HMODULE>(f.load(name));
        ASSERT_NE(h, nullptr) << f.file;
        EXPECT_STREQ(name, f.file);
        EXPECT_EQ(f.binding->exportCount, f.exports) << f.file;
        bindings.push_back(f.binding);
    }
    // This binding has no row in the table. Its library is loaded along with TELBO's, so its
    // handle and entries are filled only because the loop above has already run.
    EXPECT_EQ(Vq1w1820Binding.exportCount, 7);
    bindings.push_back(&Vq1w1820Binding);
    for (const DrvBinding* b : bindings) {
        std::set<std::string> listed;
        for (int i = 0; i < b->exportCount; ++i) {
            EXPECT_NE(b->entries[i].load(), nullptr) << b->exportNames[i];
            listed.insert(b->exportNames[i]);
        }
        // The set merges equal names: a list of 46 with one repeated would leave 45.
        EXPECT_EQ(listed.size(), size_t(b->exportCount)) << b->fileName << ": a name listed twice";
        std::string path = PathOf(b->handle.load(), b->exportNames[0]);
        ASSERT_FALSE(path.empty()) << b->fileName;
        // Equality works both ways: a listed name the library lacks and an export missing from the
        // list both fail.
        EXPECT_EQ(ExportedFunctions(path), listed) << path;
    }
}

TEST_F(ModuleBindingTest, MissingLibraryAnswersLibraryNotFoundAndNamesTheDriver) {
    // An earlier test in the same process may have resolved these bindings, and the changed names
    // would then not be tried.
    DrvBindingForget(AspelBinding);
    DrvBindingForget(BelvoBinding);
    AspelBinding.fileName = "vqaspel_absent.dll";
    BelvoBinding.fileName = "vqmbase_absent.dll";
    char name[32] = "";
    EXPECT_EQ(LoadAspelDriver(name), nullptr);
    // The name is reported even though the load failed, so the caller can say which library is
    // absent.
    EXPECT_STREQ(name, "vqaspel_absent.dll");
    EXPECT_EQ(LoadBelvoDriver(nullptr), nullptr);

    uint16_t states[VQASPEL_CHANNELS] = {};
    uint16_t present = 0, type = 0;
    EXPECT_EQ(vqaspel_manual_cmd(1, 1, 1, 1), kNoLib);
    EXPECT_EQ(vqaspel_state(1, states), kNoLib);
    EXPECT_EQ(vqmbase_m_type_q(1, 1, &present, &type), kNoLib);

    // The buffer starts with other text, so the comparison below shows that the wrapper wrote it.
    char text[256] = "untouched";
    EXPECT_EQ(vqaspel_error_message(1, -1, text), kNoLib);
    EXPECT_STREQ(text, kNoDriver);
    EXPECT_EQ(vqmbase_error_message(0, -1, nullptr), kNoLib);  // no buffer: nothing written, no crash

    // Back under the right name, the same binding resolves.
    AspelBinding.fileName = "vqaspel_32.dll";
    ASSERT_NE(LoadAspelDriver(nullptr), nullptr);
    EXPECT_EQ(vqaspel_error_message(0, 0, text), 0);
    EXPECT_STRNE(text, kNoDriver);
}

TEST_F(ModuleBindingTest, TelboNeedsItsSensorLibraryAndRetriesOnlyThat) {
    DrvBindingForget(TelboBinding);
    DrvBindingForget(Vq1w1820Binding);
    Vq1w1820Binding.fileName = "vq1w1820_absent.dll";
    char name[32] = "";
    EXPECT_EQ(LoadTelboDriver(name), nullptr);
    EXPECT_STREQ(name, "vqtelbo_32.dll");
    HMODULE telbo = TelboBinding.handle.load();
    EXPECT_NE(telbo, nullptr) << "the TELBO library stays loaded";
    // With one library absent no entry is published, although the TELBO handle is held. That is
    // why the wrappers below answer kNoLib instead of calling into a half-ready family.
    for (int i = 0; i < TelboBinding.exportCount; ++i) EXPECT_EQ(TelboBinding.entries[i].load(), nullptr);
    uint32_t vi = 0;
    EXPECT_EQ(vqtelbo_init("TELBO", 1, 1, &vi), kNoLib);
    char text[256] = "";
    EXPECT_EQ(vqtelbo_error_message(0, -1, text), kNoLib);
    EXPECT_STREQ(text, kNoDriver);

    Vq1w1820Binding.fileName = "vq1w1820_32.dll";
    // The retry returns the handle kept from the failed attempt and adds the sensor library under
    // its restored name.
    EXPECT_EQ(LoadTelboDriver(nullptr), telbo);
    EXPECT_EQ(TelboBinding.handle.load(), telbo) << "not loaded a second time";
    EXPECT_NE(Vq1w1820Binding.handle.load(), nullptr);
    ASSERT_EQ(vqtelbo_init("TELBO", 1, 1, &vi), 0);
    // The session opened through one library is handed to the other, so both must work on the same
    // session numbers.
    EXPECT_EQ(vq1w1820_connect(vi), 0);
    EXPECT_EQ(vqtelbo_close(vi), 0);
}

TEST_F(ModuleBindingTest, TypeTableRowsReachTheFamilyLoaders) {
    const struct {
        const char* type;
        const char* file;
    } rows[] = {{"BELVO", "vqmbase_32.dll"}, {"ASPEL", "vqaspel_32.dll"},   {"GURON24", "vqguron24_32.dll"},
                {"DOREK8A", "vqdorek8a_32.dll"}, {"DOREK8B", "vqdorek8b_32.dll"}, {"TELBO", "vqtelbo_32.dll"}};
    for (const auto& row : rows) {
        char name[32] = "";
        // The reported file name shows which loader the type was led to; a non-null handle alone
        // would not tell a mixed-up row.
        EXPECT_NE(LoadOtherInstrDriver(row.type, name), nullptr) << row.type;
        EXPECT_STREQ(name, row.file) << row.type;
    }
}

}  // namespace
