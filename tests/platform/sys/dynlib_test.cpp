/*
 * Checks Windows-style library calls over shared objects: which file a .dll name leads to, how
 * long a handle stays valid, and which files give a version text. The search rules run in a child
 * process that reports one name=value line per name, while the other tests call the functions
 * directly. The number from dyntest_value tells which build was loaded, so a wrong lookup shows up
 * as a wrong number.
 */
#include "platform/sys/dynlib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sys_test_util.h"
#include "test_paths.h"

using systest::Child;
using systest::ScopedEnv;
using systest::TempDir;

namespace {

int valueOf(HMODULE m) {
    auto f = reinterpret_cast<int (*)()>(GetProcAddress(m, "dyntest_value"));
    return f ? f() : -1;
}

}  // namespace

TEST(DynLib, OnlyTheProgramsFolderIsLookedIn) {
    // Copies that answer 2 lie on LD_LIBRARY_PATH and in a folder named in
    // the call; the library beside the program answers 1.
    TempDir elsewhere;
    namespace fs = std::filesystem;
    // The plain and the lib-prefixed spelling are both planted, so "none" below cannot come from a
    // spelling that was missing.
    for (const char* copy : {"qrxdyntest.so", "qrxonlyelsewhere.so", "libqrxonlyelsewhere.so"})
        fs::copy_file(Utf8Path(QRX_DYNTEST_ALT), systest::Disk(elsewhere / copy));
    ScopedEnv path("LD_LIBRARY_PATH", systest::Disk(elsewhere.path()));
    std::string named = elsewhere.path() + "\\qrxdyntest.dll";
    // The dynamic linker reads LD_LIBRARY_PATH at process start, so the child must be started
    // after the variable is set.
    Child c({"dynlib", "qrxdyntest.dll", "QRXDYNTEST.DLL", "qrxdynpre.dll", "qrxonlyelsewhere.dll",
             "qrxonlyelsewhere.so", named});
    ASSERT_TRUE(c.started());
    EXPECT_EQ(c.rest(),
              "qrxdyntest.dll=1\n"
              "QRXDYNTEST.DLL=1\n"
              "qrxdynpre.dll=3\n"  // libqrxdynpre.so
              "qrxonlyelsewhere.dll=none\n"
              "qrxonlyelsewhere.so=none\n" +
                  named + "=1\n");
}

TEST(DynLib, HandlesExportsAndReferenceCounts) {
    HMODULE a = LoadLibrary("qrxdyntest.dll");
    ASSERT_NE(a, nullptr) << DynLibLastError();
    HMODULE b = LoadLibrary("qrxdyntest");
    EXPECT_EQ(a, b);  // one library, one handle
    EXPECT_EQ(valueOf(a), 1);
    EXPECT_EQ(GetModuleHandle("qrxdyntest.dll"), a);
    EXPECT_EQ(GetProcAddress(a, "no_such_export"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    char path[512];
    ASSERT_GT(GetModuleFileName(a, path, sizeof path), 0u);
    EXPECT_EQ(std::filesystem::path(path).filename(), "qrxdyntest.so");
    EXPECT_TRUE(FreeLibrary(b));
    EXPECT_EQ(valueOf(a), 1);  // still loaded once more
    // Two loads need two frees: the first left the library usable, this one unloads it, and a
    // third is refused.
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_EQ(GetModuleHandle("qrxdyntest.dll"), nullptr);
    EXPECT_FALSE(FreeLibrary(a));

    EXPECT_EQ(LoadLibrary("vqnothing_32.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_NE(std::string(DynLibLastError()), "");
}

TEST(DynLib, SystemLibrariesByTheirSoname) {
    HMODULE m = LoadLibrary("libmodbus.dll");
    ASSERT_NE(m, nullptr) << DynLibLastError();
    EXPECT_NE(GetProcAddress(m, "modbus_new_rtu"), nullptr);
    FreeLibrary(m);
}

TEST(DynLib, VersionTextsForOurOwnFilesOnly) {
    char v[32];
    std::string bin = Cp1251Path(QRX_BIN_DIR);
    EXPECT_GT(GetOwnFileVersion((bin + "/test_platform_sys").c_str(), v, sizeof v), 0);
    EXPECT_STREQ(v, QRX_PROJECT_VERSION);
    EXPECT_GT(GetOwnFileVersion((bin + "\\qrxdyntest.dll").c_str(), v, sizeof v), 0);  // its .so
    EXPECT_STREQ(v, QRX_PROJECT_VERSION);
    EXPECT_EQ(GetOwnFileVersion("/bin/sh", v, sizeof v), 0);
    // The buffer still held the version from the call before, so a file without one must also
    // clear it.
    EXPECT_STREQ(v, "");
    EXPECT_EQ(GetOwnFileVersion((bin + "/missing.dll").c_str(), v, sizeof v), 0);
}
