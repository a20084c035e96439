// Helpers of the shell tests: the program's shared main panel,
// the popup script, a temporary folder of the test's own, files as bytes,
// and Python's zlib as the independent judge of a file's checksum.
#pragma once
#include "QRX.h"
#undef TEST
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/sys/registry.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"
#include "tests/shell/shell_process.h"
#include "test_paths.h"
#include "test_scratch.h"

inline std::string U(const std::string& s) { return cp1251::ToUtf8(s); }

// The measurement defaults as in a process that has read no configuration:
// a test that loaded one leaves them filled.
void ResetMeasurementDefaults();

// A shell command built of the program's Windows-1251 texts (the paths of
// ShellTest::Temp, Cp1251Path, the literals), run as the shell takes it: UTF-8.
inline int Shell(const std::string& command) { return SystemCp1251(command); }

// Every folder above `path` (a disk path) that others may not pass made
// passable for them (o+x) while it lives, and put back as it was: the test's
// second users reach a station and the programs under a home of mode 700.
// Every one is looked at: a passable folder may stand below a closed one.
class PassableFolders {
public:
    explicit PassableFolders(const std::string& path) {
        for (std::string d = path; d.size() > 1; d = d.substr(0, d.rfind('/'))) {
            struct stat st;
            if (stat(d.c_str(), &st) != 0) break;
            if (st.st_mode & 0001) continue;
            opened_.emplace_back(d, st.st_mode & 07777);
            chmod(d.c_str(), (st.st_mode & 07777) | 0001);
        }
    }
    ~PassableFolders() {
        for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) chmod(it->first.c_str(), it->second);
    }
    PassableFolders(const PassableFolders&) = delete;
    PassableFolders& operator=(const PassableFolders&) = delete;

private:
    std::vector<std::pair<std::string, mode_t>> opened_;
};

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(ShellMainPanel(), 0) << GetUILastErrorText();
        menuDimmed_ = MainMenuDimmed(MainPanel);
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's folder in the program's Windows-1251 (Shell converts commands).
        // A parameterised test's name has a slash: one folder all the same.
        std::string name = info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = Cp1251Path(TestScratchMake("qrx-shell-" + name));
        ASSERT_FALSE(dir_.empty());
        registry_ = dir_ + "/machine-registry";
        setenv("QRX_REGISTRY_MACHINE", SysDiskPath(registry_.c_str()).c_str(), 1);
        OperatorMode = 0;
        WorkOnlyMode = 0;
        ResetMeasurementDefaults();
        popups_ = std::make_unique<UiPopupScript>();
        ASSERT_EQ(NewTestProgram(), 0);
    }
    void TearDown() override {
        popups_.reset();
        FreeTestProgram();
        RestoreMainMenuDimmed(MainPanel, menuDimmed_);
        OperatorMode = 0;
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(Shell(cmd.c_str()), 0);
        EXPECT_TRUE(CheckHeap());
    }

    std::string Temp(const char* name) const { return dir_ + "/" + name; }
    static std::string Bytes(const std::string& path) {
        std::string s;
        EXPECT_EQ(SysReadWholeFile(path.c_str(), &s, 0), 0) << path;
        return s;
    }
    static void Write(const std::string& path, const std::string& bytes) {
        ASSERT_EQ(SysWriteWholeFile(path.c_str(), bytes.data(), bytes.size(), 0), 0) << path;
    }
    static void Save(const std::string& path) {
        char buf[300];
        std::snprintf(buf, sizeof buf, "%s", path.c_str());
        ASSERT_EQ(SaveTestProgram(buf), 0) << path;
    }
    // Writes the checksum of the bytes after "CRC32=" into the attribute.
    static void Restamp(const std::string& path) {
        std::string b = Bytes(path);
        uint32_t crc = 0;
        ASSERT_TRUE(ProgramFileCrc(b.data(), b.size(), &crc));
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08X", crc);
        b.replace(b.find("CRC32=") + 7, 8, digits);
        Write(path, b);
    }
    // A program file with the first `from` replaced by `to`, its checksum
    // written anew; false when `from` is not there.
    static bool EditProgram(const std::string& path, const std::string& from, const std::string& to) {
        std::string b = Bytes(path);
        const size_t at = b.find(from);
        if (at == std::string::npos) return false;
        b.replace(at, from.size(), to);
        Write(path, b);
        Restamp(path);
        return true;
    }
    // The eight digits Python's zlib computes over the file's checked range.
    std::string PythonCrc(const std::string& path) const {
        std::string out = dir_ + "/crc.txt";
        std::string cmd = "python3 -c \"import sys,zlib; b=open(sys.argv[1],'rb').read(); i=b.index(b'CRC32=');"
                          " print('%08X' % (zlib.crc32(b[i+16:]) & 0xffffffff))\" '" + path + "' > '" + out + "'";
        if (Shell(cmd.c_str()) != 0) return "python failed";
        std::string s = Bytes(out);
        DeleteFile(out.c_str());
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    static int SetFileDateTo2005(const std::string& path) {
        return Shell("touch -d 2005-06-01 '" + path + "'");
    }
    // Files in the test's folder other than the test programs.
    int LeftoverFiles() const {
        int n = 0;
        char name[MAX_FILENAME_LEN];
        std::string pattern = dir_ + "/*";
        for (int r = GetFirstFile(pattern.c_str(), 1, 1, 1, 1, 1, 0, name); r == 0; r = GetNextFile(name)) {
            std::string s = name;
            if (s != "machine-registry" && (s.size() < 4 || s.substr(s.size() - 4) != ".qrx")) ++n;
        }
        return n;
    }
    void SetMachineValue(const char* name, const char* value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Korvant\\DIDO6483\\QRX6483\\COMMON", 0, nullptr, 0,
                                 KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0);
        ASSERT_EQ(RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                static_cast<DWORD>(std::strlen(value) + 1)),
                  0);
        RegCloseKey(key);
    }
    std::string PopupTexts() const {
        std::string s;
        for (const UiPopupRequest& r : popups_->Shown()) s += "[" + U(r.title) + "] " + U(r.text) + "\n";
        return s;
    }

    std::unique_ptr<UiPopupScript> popups_;
    std::string dir_, registry_;
    std::vector<int> menuDimmed_;
};
