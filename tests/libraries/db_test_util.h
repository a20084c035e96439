// Helpers of the library-file and cable tests: a common data folder of the test's own (made
// anew below the build folder), the popup script, files as bytes, and Python as the
// independent reader.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/common.h"
#include "libraries/Libraries.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "test_paths.h"
#include "test_scratch.h"

namespace dbtest {

inline std::string U(const std::string& s) { return cp1251::ToUtf8(s); }

class LibTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::snprintf(saved_, sizeof saved_, "%s", CommonDataFolder);
        popups_ = std::make_unique<UiPopupScript>();
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's folder in the program's Windows-1251 (SysDiskPath for the disk).
        dir_ = Cp1251Path(TestScratchMake(std::string("qrx-lib-") + info->name()));
        ASSERT_FALSE(dir_.empty());
        std::snprintf(CommonDataFolder, sizeof CommonDataFolder, "%s", dir_.c_str());
    }
    void TearDown() override {
        popups_.reset();
        for (LibraryDescr* lib : {&JacksLibrary, &CrossLibrary}) {
            if (lib->panel > 0) HidePanel(lib->panel);
            FreeLibraryEntries(lib);
        }
        std::snprintf(CommonDataFolder, sizeof CommonDataFolder, "%s", saved_);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(SysDiskPath(dir_.c_str()), ec);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    static std::string Bytes(const std::string& path) {
        std::string s;
        SysReadWholeFile(path.c_str(), &s, 0);
        return s;
    }
    static void Write(const std::string& path, const std::string& bytes) {
        ASSERT_EQ(SysWriteWholeFile(path.c_str(), bytes.data(), bytes.size(), 0), 0);
    }
    // Runs a Python script with the folder as its argument; its output, both
    // turned between Windows-1251 and Python's UTF-8.
    std::string Python(const std::string& script) {
        std::string file = Path("script.py");
        Write(file, U(script));
        std::string out = Path("script.out");
        std::string cmd = "python3 '" + SysDiskPath(file.c_str()) + "' '" + SysDiskPath(dir_.c_str()) + "' > '" +
                          SysDiskPath(out.c_str()) + "' 2>&1";
        int rc = std::system(cmd.c_str());
        std::string text = Bytes(out);
        EXPECT_EQ(rc, 0) << text;
        return cp1251::FromUtf8(text);
    }
    // A fresh script (the old one ends first: its end takes the hook away).
    UiPopupScript& NewPopups() {
        popups_.reset();
        popups_ = std::make_unique<UiPopupScript>();
        return *popups_;
    }
    std::vector<std::string> Names(const LibraryDescr& lib) const {
        std::vector<std::string> v;
        for (int i = 0; i < lib.count; ++i) v.push_back(lib.entries[i]->name);
        return v;
    }
    // A fresh library of the kind, as start-up leaves it without files.
    static void Fresh(LibraryDescr* lib, int32_t kind) {
        FreeLibraryEntries(lib);
        int panel = lib->panel;
        *lib = LibraryDescr{};
        lib->kind = kind;
        lib->panel = panel;
    }

    std::string dir_;
    char saved_[MAX_PATHNAME_LEN] = "";
    std::unique_ptr<UiPopupScript> popups_;
};

}  // namespace dbtest
using namespace dbtest;
