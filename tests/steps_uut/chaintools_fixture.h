// The chain editor shown on a small station, as the chain tool tests of
// the UUT description steps and of the whole program drive it.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "uut_test_util.h"

// Each test program has its own copy (a name of the same kind is global).
namespace {

using Names = std::vector<std::string>;

// A shown panel with that title (a dialog the code keeps to itself), or 0.
inline int ShownPanel(const char* title) {
    for (int h = 1; h < 1000; ++h) {
        char t[256] = "";
        int visible = 0;
        if (GetPanelAttribute(h, ATTR_TITLE, t) < 0 || std::strcmp(t, title) != 0) continue;
        if (GetPanelAttribute(h, ATTR_VISIBLE, &visible) >= 0 && visible) return h;
    }
    return 0;
}

class ChainToolsTest : public UutProgramTest {
protected:
    // The chain step shown in its editor with the text; the program holds
    // the connection step before it, the chain step is current.
    int Editor(const char* conn, const char* text) {
        StepRecord* c = TranslateInstrCon_NewWithText(conn, 0);
        cha_ = TranslateCha_NewWithText(text, 0);
        EXPECT_NE(c, nullptr);
        EXPECT_NE(cha_, nullptr);
        Program.steps[Program.stepCount++] = c;
        Program.steps[Program.stepCount++] = cha_;
        CurrentStep = cha_;
        CurrentStepType = FindStepType("translcha");
        return CurrentStepType->show(cha_);
    }
    static std::string BoxText(int panel, int control) {
        int length = 0;
        GetCtrlValStringLength(panel, control, &length);
        std::string text(static_cast<size_t>(length) + 1, '\0');
        GetCtrlVal(panel, control, text.data());
        text.resize(std::strlen(text.c_str()));
        return text;
    }
    std::vector<int> ChainNumbers() const {
        std::vector<int> v;
        for (int i = 0; i < d6483->chainCount; ++i) v.push_back(d6483->chains[i].number);
        return v;
    }
    StepRecord* cha_ = nullptr;
};

}  // namespace
