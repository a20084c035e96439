// What the importers' tests share: the sample station's channel texts, a
// file read whole, a step's text as its program file keeps it and the
// program's steps by key.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/files.h"
#include "qelxml/qelxml.h"
#include "measure_test_util.h"
#include "steps/StepCommon.h"
#include "test_paths.h"

namespace import_test {

inline constexpr char kSampleChannels[] = "P1C1 = X1:1-10\nP1C2 = X2:1-10\nP1C3 = X3:1-12\nP1C4 = X4:1-8\n";
// The sample station's channels and its dielectric-strength limit.
inline constexpr char kSampleStation[] =
    "P1C1 = X1:1-10\nP1C2 = X2:1-10\nP1C3 = X3:1-12\nP1C4 = X4:1-8\n[COMMON]\nMAX_PRIZ_UDC = 1500\n";

inline std::string ReadFile(const std::string& path) {
    std::string s;
    EXPECT_EQ(SysReadWholeFile(path.c_str(), &s, 0), 0) << path;
    return s;
}

// The step's text as it is saved.
inline std::string SavedText(StepRecord* s) {
    XmlDocHandle doc = xmldoc_Create("params", "Windows-1251", 0);
    FindStepType(s->typeKey)->save(s, xmldoc_Root(doc));
    const char* t = xmlelem_GetText(xmldoc_Root(doc));
    std::string text = t ? t : "";
    xmldoc_Close(doc);
    return text;
}

// The program's nth step of that type, NULL for none.
inline StepRecord* FindStep(const char* key, int nth = 0) {
    for (int i = 0; i < Program.stepCount; ++i)
        if (std::strcmp(Program.steps[i]->typeKey, key) == 0 && nth-- == 0) return Program.steps[i];
    return nullptr;
}

#ifdef QRX_PNG_DIR
// A run's protocol kept beside the rendered panels, for a look by hand.
inline void KeepRunLog(const std::string& name, const std::string& protocol) {
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    SysWriteWholeFile((Cp1251Path(QRX_PNG_DIR) + "/" + name).c_str(), protocol.data(), protocol.size(), 0);
}
#endif

#if defined(QRX_TEST_OUT_DIR) && defined(QRX_PYTHON_DIR)
// An importer's fixture over a folder of files a Python script makes: the
// working folder, the hardware type and the popup hook put back and the
// folder removed after each test.
class ImportFilesTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        GetDir(cwd_);
    }
    // The folder `prefix` + this process's id, made by the script (below the
    // tests' Python folder) called with the folder and then `args`.
    void MakeFiles(const std::string& prefix, const std::string& script, const std::string& args = "") {
        dir_ = Cp1251Path(QRX_TEST_OUT_DIR) + "/" + prefix + std::to_string(::getpid());
        std::filesystem::remove_all(SysDiskPath(dir_.c_str()));
        ASSERT_EQ(std::system(("/usr/bin/python3 '" + Utf8Path(QRX_PYTHON_DIR, "/") + script + "' '" + SysDiskPath(dir_.c_str()) + "'" + args).c_str()), 0);
    }
    void TearDown() override {
        HwType = savedHwType_;
        UiSetPopupHook(nullptr);
        SetDir(cwd_);
        MeasStepsTest::TearDown();
        std::filesystem::remove_all(SysDiskPath(dir_.c_str()));
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    int32_t savedHwType_ = HwType;
    std::vector<UiPopupRequest> shown_;
    std::string dir_;
    char cwd_[MAX_PATHNAME_LEN] = "";
};
#endif

}  // namespace import_test
