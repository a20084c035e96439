// Helpers of the UUT description tests: a small station (a switching
// system of 48 points and a command instrument of 4 channels), the log
// lines through the trace hook, and readable failure texts.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../hardware/hw_test_util.h"
#include "measure/Measure.h"
#include "script/Script.h"
#include "steps_uut/uut_internal.h"

inline std::string U(const std::string& s) { return cp1251::ToUtf8(s); }

extern std::vector<std::string> LoggedLines;
void CaptureLog(int, const char* format, ...);

constexpr char kStationCfg[] =
    "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\nP1NCHANS = 48\n"
    "P1C1 = 1X1:1-32\nP1C2 = 1X2:1-8\nP1C3 = 1X3:1-8\n"
    "[INSTR2]\nTYPENAME = ASPEL\nMODEL = ASPEL\nNODRIVER = 1\nINTF = GPIB\nP1 = CMD1 GPIB0::5::INSTR\nP1ID = c\n"
    "P1NCHANS = 4\nP1NLINES = 3\nP1LINES = 1, 2 3\nP1C1 = 2X1:1-3, K1\n";

// The station loaded; the connection table rebuilt before each text.
class UutTest : public HwTest {
protected:
    void SetUp() override {
        HwTest::SetUp();
        file_ = std::make_unique<CfgFile>(kStationCfg);
        ASSERT_EQ(Load(file_->path()), 0);
        ASSERT_NE(d6483, nullptr);
        LoggedLines.clear();
        SpyTrace = CaptureLog;
    }
    void TearDown() override {
        SpyTrace = nullptr;
        ReleaseExcludedContacts();
        XChains = nullptr;
        XChainCount = 0;
        XChainContactPool = nullptr;
        HwTest::TearDown();
    }
    // A fresh point table, then the text; the translator's result.
    int Conn(const std::string& text, int csens = 0) {
        BuildContactTable(1);
        UutNamesCaseSensitive = csens;
        err_[0] = '\0';
        offset_ = -1;
        return TranslateInstrConn(text.c_str(), 1, &offset_, err_);
    }
    int Cha(const std::string& text, int flags = 0) {
        err_[0] = '\0';
        chaPos_ = -1;
        return TranslateCha(flags, text.c_str(), &chaPos_, err_);
    }
    int Point(const char* name) const { return FindContactIndexSorted(name); }
    std::vector<std::string> ChainPoints(int i) const {
        std::vector<std::string> v;
        const ChainRecord& c = d6483->chains[i];
        for (int k = 0; k < c.contactCount; ++k) v.push_back(ContactTable[c.contacts[k]].name);
        return v;
    }
    bool Logged(const std::string& part) const {
        for (const std::string& l : LoggedLines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // Points 0..47 named X1:1-32, X2:1-8, X3:1-8.
    void NamedStation() {
        ASSERT_EQ(Conn("X1:1-32 = 1X1:1-32;\nX2:1-8 = 1X2:1-8;\nX3:1-8 = 1X3:1-8;\n"), 48) << U(err_);
    }

    std::unique_ptr<CfgFile> file_;
    char err_[256] = "";
    int offset_ = -1;
    int32_t chaPos_ = -1;
};

// The station with the step types registered and an empty program.
class UutProgramTest : public UutTest {
protected:
    void SetUp() override {
        UutTest::SetUp();
        static bool registered = false;
        if (!registered) {
            registered = true;
            RegisterStepTypes();
        }
        ASSERT_EQ(NewTestProgram(), 0);
        OperatorMode = 0;
        StopRequested = 0;
    }
    void TearDown() override {
        StopRequested = 0;
        CurrentStep = nullptr;
        CurrentStepType = nullptr;
        FreeTestProgramSteps();
        UutTest::TearDown();
    }
};

std::string UutSamplePath(const char* name);
