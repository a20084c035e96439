// Helpers of the hardware configuration tests: fixtures, configuration files
// written from literals, the start-up log as lines, and a clean state.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "test_scratch.h"
#include "test_paths.h"

// The fixtures of the hardware's tests (also for its whole-program tests).
#ifndef QRX_HW_TEST_DATA_DIR
#define QRX_HW_TEST_DATA_DIR QRX_TEST_DATA_DIR
#endif
inline std::string DataPath(const char* name) { return Cp1251Path(QRX_HW_TEST_DATA_DIR) + "/" + name; }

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
        path_ = Cp1251Path(TestScratchTestDir(), "/qrx-hw-") + std::to_string(++serial) + ".cfg";
        EXPECT_EQ(SysWriteWholeFile(path_.c_str(), text.data(), text.size(), 0), 0);
    }
    ~CfgFile() { DeleteFile(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

// What the higher subsystems lend the configuration through its hooks, as
// fakes that record their calls: the modes table (only the keywords and the
// offered flags matter to the loader), the relay self-test menu item and the
// high-voltage attention.
struct HigherFakes {
    MeasModeRow modes[MEAS_MODE_COUNT] = {};
    int selfTestChannels = -1;  // the last count the menu item was given
    int attention = -1;         // the last state of the high-voltage attention
};
inline HigherFakes& Fakes() {
    static HigherFakes fakes;
    return fakes;
}
inline void InstallHigherFakes() {
    static const char* const kKeywords[MEAS_MODE_COUNT] = {
        "PROGUSERMODE", "R", "RIZ", "PRIZ", "U", "UAC", "I", "IAC", "C", "PNP", "PNPI", "VDROP", "DCR", "LS",
        "LP", "RS", "RP", "CS", "CP", "D", "Q", "Z", "Y", "ESR", "Gp", "Xs", "PHASE"};
    Fakes() = HigherFakes{};
    for (int m = 0; m < MEAS_MODE_COUNT; ++m) Fakes().modes[m].keywords[0] = kKeywords[m];
    HardwareHooks.measModeTable = [] { return Fakes().modes; };
    HardwareHooks.updateSelfTestRelaysItem = [](int count) { Fakes().selfTestChannels = count; };
    HardwareHooks.attentionHighVolt = [](int on, int) { Fakes().attention = on; };
}

// Every test starts and ends without a configuration; popups are answered.
// The hardware's own test program (QRX_HW_FAKE_HIGHER) lends it fakes of the
// higher subsystems; the programs that link them keep the real ones.
class HwTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef QRX_HW_FAKE_HIGHER
        saved_ = HardwareHooks;
        InstallHigherFakes();
#endif
        ReleaseInstrumentsCfg();
        ClearStartLog();
        UutNamesCaseSensitive = 0;
    }
    void TearDown() override {
        ReleaseInstrumentsCfg();
        EXPECT_TRUE(CheckHeap());
        UutNamesCaseSensitive = 0;
        HwType = HwRevision = 0;
#ifdef QRX_HW_FAKE_HIGHER
        HardwareHooks = saved_;
#endif
    }
    int Load(const char* path) {
        ClearStartLog();
        return LoadInstrumentsCfg(path);
    }
    UiPopupScript popups_;
    HardwareHookTable saved_ = HardwareHooks;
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
