// Small helpers of the core tests: a scratch folder, files as bytes, and the
// texts that reached the operator.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui_test.h"
#include "core/common.h"
#include "test_paths.h"
#include "test_scratch.h"

// A fresh folder (mkdtemp) in the scratch folder, removed with everything in
// it; its path in the program's Windows-1251.
class TempDir {
public:
    TempDir() {
        path_ = Cp1251Path(TestScratchMake("qrx-core"));
        EXPECT_FALSE(path_.empty());
    }
    ~TempDir() { Remove(path_); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    static void Remove(const std::string& dir) {
        std::vector<std::pair<std::string, bool>> entries;
        char name[MAX_FILENAME_LEN];
        std::string pattern = dir + "/*";
        for (int r = GetFirstFile(pattern.c_str(), 1, 1, 1, 1, 1, 1, name); r == 0; r = GetNextFile(name)) {
            long size = 0;
            std::string full = dir + "/" + name;
            FileExists(full.c_str(), &size);
            entries.emplace_back(full, size == -1);
        }
        for (auto& [full, isDir] : entries) {
            if (isDir) {
                Remove(full);
            } else {
                SetFileAttrs(full.c_str(), 0, -1, -1, -1);
                DeleteFile(full.c_str());
            }
        }
        DeleteDir(dir.c_str());
    }
    std::string path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    ASSERT_EQ(SysWriteWholeFile(path.c_str(), bytes.data(), bytes.size(), 0), 0) << path;
}

inline std::string ReadBytes(const std::string& path) {
    std::string bytes;
    EXPECT_EQ(SysReadWholeFile(path.c_str(), &bytes, 0), 0) << path;
    return bytes;
}

// What the popups and the status line said meanwhile, as Windows-1251: every
// popup's title and text (each answered by its first button), then the
// status line when it shows a text.
class OperatorTexts {
public:
    OperatorTexts() {
        StatusText[0] = '\0';
        UiSetPopupHook([this](const UiPopupRequest& r, UiPopupAnswer& a) {
            said_ += r.title + "\n" + r.text + "\n";
            a.result = 1;
        });
    }
    ~OperatorTexts() { UiSetPopupHook(nullptr); }
    OperatorTexts(const OperatorTexts&) = delete;
    OperatorTexts& operator=(const OperatorTexts&) = delete;
    std::string Said() const { return StatusText[0] ? said_ + StatusText + "\n" : said_; }

private:
    std::string said_;
};
