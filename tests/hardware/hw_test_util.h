// Helpers of the hardware configuration tests: fixtures, configuration files
// written from literals, the start-up log as lines, and a clean state.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "measure/Meas6483.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "script/translate.h"

inline std::string DataPath(const char* name) { return std::string(QRX_TEST_DATA_DIR) + "/" + name; }

// The start-up log, line by line.
inline std::vector<std::string> StartLog() {
    std::vector<std::string> lines;
    if (StartPanel <= 0) return lines;
    int len = 0;
    GetCtrlAttribute(StartPanel, StartLogBox, ATTR_STRING_TEXT_LENGTH, &len);
    std::string text(static_cast<size_t>(len) + 1, '\0');
    GetCtrlVal(StartPanel, StartLogBox, text.data());
    text.resize(std::strlen(text.c_str()));
    size_t at = 0;
    while (at < text.size()) {
        size_t e = text.find('\n', at);
        if (e == std::string::npos) e = text.size();
        lines.push_back(text.substr(at, e - at));
        at = e + 1;
    }
    return lines;
}

inline void ClearStartLog() {
    if (StartPanel > 0) ResetTextBox(StartPanel, StartLogBox, "");
}

// Readable form of Windows-1251 lines for failure messages.
inline std::string Utf8(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += cp1251::ToUtf8(l) + "\n";
    return s;
}

// A configuration file written from a literal (Windows-1251 bytes).
class CfgFile {
public:
    explicit CfgFile(const std::string& text) {
        static int serial = 0;
        char base[MAX_PATHNAME_LEN];
        GetTempPath(sizeof base, base);
        path_ = std::string(base) + "qrx-hw-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++serial) + ".cfg";
        EXPECT_EQ(SysWriteWholeFile(path_.c_str(), text.data(), text.size(), 0), 0);
    }
    ~CfgFile() { DeleteFile(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

// Every test starts and ends without a configuration; popups are answered.
class HwTest : public ::testing::Test {
protected:
    void SetUp() override {
        ReleaseInstrumentsCfg();
        ClearStartLog();
        UutNamesCaseSensitive = 0;
        ResetGlobalVars();
        ResetLocalVars();
    }
    void TearDown() override {
        ReleaseInstrumentsCfg();
        EXPECT_TRUE(CheckHeap());
        UutNamesCaseSensitive = 0;
        ResetGlobalVars();
        ResetLocalVars();
        HwType = HwRevision = 0;
    }
    int Load(const char* path) {
        ClearStartLog();
        return LoadInstrumentsCfg(path);
    }
    UiPopupScript popups_;
};

// The record of that name, or NULL.
inline InstrRecord* Instr(const char* name) {
    for (int i = 0; i < InstrCount; ++i)
        if (std::strcmp(InstrList[i]->name, name) == 0) return InstrList[i];
    return nullptr;
}

// The configured names of a record's channels.
inline std::vector<std::string> CfgNames(const InstrRecord* r) {
    std::vector<std::string> names;
    for (int i = 0; i < r->chanCount; ++i) names.push_back(r->chans[i].cfgName);
    return names;
}

inline std::vector<std::string> Names(ContactRecord** list, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(list[i]->name);
    return names;
}
