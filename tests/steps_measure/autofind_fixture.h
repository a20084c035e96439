// The automatic chain search as a person starts it: the sample harness on
// the stand-in, its connections and an empty chain list as steps, the
// chain-list editor's "Автопоиск" pressed and its dialog filled and started.
#pragma once
#include <functional>
#include <string>

#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_test.h"
#include "stepTranslateCha.h"
#include "steps_uut/StepsUut.h"
#include "test_paths.h"

inline const char kAutoFindChannels[] = "P1C1 = X1:1-10\nP1C2 = X2:1-10\nP1C3 = X3:1-12\nP1C4 = X4:1-8\n";

// A check box of the dialog set as a person sets it: clicked when it is not
// as wanted, so its callback dims what goes with it.
inline void SetBox(int panel, int control, int on) {
    int v = 0;
    GetCtrlVal(panel, control, &v);
    if (v != on) {
        EXPECT_EQ(UiTestClick(panel, control), 0);
    }
}

inline int VisiblePopupPanel(const char* title) {
    for (int p = 1; p < 4096; ++p) {
        int visible = 0;
        char t[256] = "";
        if (GetPanelAttribute(p, ATTR_VISIBLE, &visible) < 0 || !visible) continue;
        if (GetPanelAttribute(p, ATTR_TITLE, t) >= 0 && std::string(t) == title) return p;
    }
    return 0;
}

class AutoFindTest : public MeasStepsTest {
protected:
    void SampleStation(const char* netlist) {
        OpenHarness(Cp1251Path(QRX_SAMPLES_DIR, "/") + netlist, kAutoFindChannels, 40);
        std::string con;
        ASSERT_EQ(SysReadWholeFile(Cp1251Path(QRX_SAMPLES_DIR, "/harness.con").c_str(), &con, 1), 0);
        Place(TranslateInstrCon_NewWithText(con.c_str(), 0));
        cha_ = Place(TranslateCha_NewWithText("", 0));
        ASSERT_NE(cha_, nullptr);
    }
    StepRecord* Place(StepRecord* s) {
        EXPECT_NE(s, nullptr);
        if (s) Program.steps[Program.stepCount++] = s;
        return s;
    }
    // The chain-list editor's "Автопоиск" pressed, the dialog filled by
    // `fill` and started; the editor's text afterwards.
    std::string SearchFromEditor(const std::function<void(int)>& fill) {
        StepTypeMethods* t = FindStepType(cha_->typeKey);
        editor_ = t->show(cha_);
        EXPECT_GT(editor_, 0);
        UiTestWhen([] { return VisiblePopupPanel("Автопоиск") > 0; },
                   [fill] {
                       const int dlg = VisiblePopupPanel("Автопоиск");
                       fill(dlg);
                       UiTestClick(dlg, AFP_START);
                   });
        EXPECT_EQ(UiTestClick(editor_, TCHP_AUTOFIND), 0);
        return UiTestCtrlValText(editor_, TCHP_TEXTBOX);
    }
    StepRecord* cha_ = nullptr;
    int editor_ = 0;
};
