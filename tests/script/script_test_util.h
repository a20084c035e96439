// Helpers of the interpreter tests: clean variable tables, check-only off
// and no hardware, the report lines caught through the spy.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/sys/cp1251.h"
#include "script/translate.h"

// Gives the interpreter tests a known starting state and a way to read back what a statement did.
// SetUp empties the variable tables and points SpyTrace at CatchLog, which appends the formatted
// text to one static list that Log joins into a string; TearDown unhooks it again.
inline std::string U(const std::string& s) { return cp1251::ToUtf8(s); }

inline std::vector<std::string>& LoggedLines() {
    static std::vector<std::string> lines;
    return lines;
}
inline void CatchLog(int, const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LoggedLines().push_back(text);
}

// One common statement's result, the text after its position and its token.
struct Outcome {
    int rc;
    std::string rest;
    std::string token;
};
// Rest and token are copied into strings, so the Outcome stays valid after the local token buffer
// is gone.
inline Outcome ExecStatement(const char* text, int checkOnly = 0) {
    const char* p = text;
    char token[128] = "";
    int len = 0;
    int rc = ExecCommonStatement(checkOnly, &p, token, &len, 0, nullptr);
    return {rc, p, token};
}

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGlobalVars();
        ResetLocalVars();
        ProcNestingDepth = 0;
        CheckErrorCount = 0;
        CheckOnly = 0;
        WithoutHardware = 1;
        StopRequested = 0;
        StatusText[0] = '\0';
        LoggedLines().clear();
        SpyTrace = CatchLog;
    }
    void TearDown() override {
        SpyTrace = nullptr;
        CheckOnly = 1;
        ResetGlobalVars();
        ResetLocalVars();
    }
    // The start value -12345 keeps a lookup that leaves v untouched from passing for a plausible
    // 0.
    static double Num(const char* name) {
        double v = -12345.0;
        EXPECT_EQ(GetNumVarValue(name, &v), 1) << U(name);
        return v;
    }
    static std::string Log() {
        std::string all;
        for (auto& l : LoggedLines()) all += l;
        return all;
    }
};
