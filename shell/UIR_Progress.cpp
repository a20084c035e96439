// Run progress in the floating panel READYP, the high-voltage picture and
// the countdown before high voltage.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "QRX.h"
#include "core/common.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

// Maps the progress of one step onto a span of the whole run and paints both as percentage gauges
// on ReadyPanel. SetRunProgress fixes the span a step occupies and ShowStepProgress interpolates
// inside it, so the span has to be set before the step reports. Both skip changes too small to
// matter on a whole-percent label. SetAllReadyPictVisible and ShowTestReadyPict show or hide that
// panel and share ReadyPanelShown. The remaining code handles the high-voltage picture and a
// blocking countdown that still pumps events.
double RunSpanStart = 100.0, RunSpanEnd = 100.0;
int32_t RunGaugeRed = 0, StepGaugeRed = 0;
int32_t ReadyPanelShown = 0;
int32_t HVPictShown = 0;
int32_t HVPictBright = -1;
double RunProgressDone = 0.0;
int32_t THEME_ALLREADY = 1;
int32_t THEME_TESTREADY = 1;
int HighVoltCountdownPanel = 0;

namespace {

// The shown values start at 100, so a first report of 100 counts as already drawn.
double g_runShown = 100.0;
double g_stepValue = 100.0;
double g_stepShown = 100.0;
double g_stepTime = 0.0;
char g_countdownText[64] = "";

void SetRamp(int control, int red) {
    if (ReadyPanel <= 0) return;
    ColorMapEntry ramp[2];
    int color = red ? 0xFF0000 : 0x008000;
    ramp[0].dataValue = 0.0;
    ramp[0].color = 0xFFFFFF;
    ramp[1].dataValue = 100.0;
    ramp[1].color = color;
    SetNumericColorRamp(ReadyPanel, control, ramp, color, 2);
}

void ShowGauge(int control, double value) {
    if (ReadyPanel <= 0) return;
    char label[32];
    std::snprintf(label, sizeof label, "%.0f %%", value);
    SetCtrlAttribute(ReadyPanel, control, ATTR_LABEL_TEXT, label);
    SetCtrlVal(ReadyPanel, control, value);
}

// Acts only when the colour changes, so DisplayState is called once per switch to red and not on
// each progress report.
void RunGaugeColour() {
    int red = (numBadTests != 0 || notNorm.load() != 0) ? 1 : 0;
    if (red == RunGaugeRed) return;
    RunGaugeRed = red;
    if (red) DisplayState(0x10, 1);
    SetRamp(READYP_ALLREADY, red);
}

bool Visible(int panel, int control) {
    int v = 0;
    if (panel <= 0) return false;
    if (control) GetCtrlAttribute(panel, control, ATTR_VISIBLE, &v);
    else GetPanelAttribute(panel, ATTR_VISIBLE, &v);
    return v != 0;
}

}  // namespace

void SetRunProgress(double start, double end) {
    if (start > 100.0) start = 100.0;
    if (end > 100.0) end = 100.0;
    else if (end < start) end = start;
    RunSpanStart = start;
    RunSpanEnd = end;
    RunProgressDone = start;
    // The label is rounded to whole percents: after 41.0, a value of 41.3 is dropped, while 41.6
    // is drawn as "42 %".
    if (std::fabs(start - g_runShown) > 0.49) {
        g_runShown = start;
        ShowGauge(READYP_ALLREADY, start);
    }
    // A start of exactly 0 begins a new run: both gauges go back to green without consulting the
    // error counters.
    if (start == 0.0) {
        RunGaugeRed = StepGaugeRed = 0;
        SetRamp(READYP_ALLREADY, 0);
        SetRamp(READYP_TESTREADY, 0);
        return;
    }
    RunGaugeColour();
}

void ShowStepProgress(double p) {
    if (p > 100.0) p = 100.0;
    // Stored ahead of the throttle, so StepProgress holds the latest value even when nothing is
    // drawn.
    StepProgress = p;
    double now = Timer();
    if (std::fabs(p - g_stepValue) < 0.01) return;
    // Limits drawing to about 20 times a second. Values from 99.99 up pass regardless, so the end
    // of a step is not lost.
    if (p < 99.99 && now - g_stepTime < 0.049) return;
    g_stepTime = now;
    g_stepValue = p;
    if (std::fabs(p - g_stepShown) > 0.49) {
        g_stepShown = p;
        ShowGauge(READYP_TESTREADY, p);
    }
    // With a span of 20 to 40, a step at 50 gives 50 * 20 / 100 + 20 = 30. A span of 1 or less
    // leaves the run gauge where SetRunProgress put it.
    if (RunSpanEnd - RunSpanStart > 1.0) {
        double q = p * (RunSpanEnd - RunSpanStart) / 100.0 + RunSpanStart;
        if (std::fabs(q - g_runShown) > 0.49) {
            g_runShown = q;
            ShowGauge(READYP_ALLREADY, q);
        }
    }
    if (p == 0.0) {
        StepGaugeRed = 0;
        SetRamp(READYP_TESTREADY, 0);
    } else {
        // The step gauge follows notNorm alone, while the run gauge also turns red for
        // numBadTests.
        int red = notNorm.load() != 0 ? 1 : 0;
        if (red != StepGaugeRed) {
            StepGaugeRed = red;
            if (red) DisplayState(0x10, 1);
            SetRamp(READYP_TESTREADY, red);
        }
    }
    RunGaugeColour();
}

void SetAllReadyPictVisible(int show) {
    if (THEME_ALLREADY && ReadyPanel > 0) {
        SetCtrlAttribute(ReadyPanel, READYP_ALLREADY, ATTR_VISIBLE, show ? 1 : 0);
        SetCtrlAttribute(ReadyPanel, READYP_RUNTIMER, ATTR_VISIBLE, show ? 1 : 0);
        if (show && !Visible(ReadyPanel, 0)) {
            ReadyPanelShown = 1;
            DisplayPanel(ReadyPanel);
            LayoutMainWindow();
        }
    }
    // Hiding takes down the whole panel, step gauge included, whereas ShowTestReadyPict keeps it
    // while the run gauge is visible.
    if (!show && ReadyPanelShown) {
        ReadyPanelShown = 0;
        if (ReadyPanel > 0) HidePanel(ReadyPanel);
    }
}

void ShowTestReadyPict(int show) {
    TestReadyPictVisible = show ? 1 : 0;
    if (show) HideResultPanel();
    if (!THEME_TESTREADY || ReadyPanel <= 0) return;
    SetCtrlAttribute(ReadyPanel, READYP_TESTREADY, ATTR_VISIBLE, show ? 1 : 0);
    if ((show != 0) != (ReadyPanelShown != 0) && !Visible(ReadyPanel, READYP_ALLREADY)) {
        if (!show) {
            ReadyPanelShown = 0;
            HidePanel(ReadyPanel);
        } else {
            ReadyPanelShown = 1;
            DisplayPanel(ReadyPanel);
            LayoutMainWindow();
        }
    }
}

void ShowRunClock(const char* text) {
    if (ReadyPanel > 0 && text) SetCtrlVal(ReadyPanel, READYP_RUNTIMER, text);
}

void SetHVPictVisible(int show, int bright) {
    if (!THEME_HV_PICT) return;
    if (!show) {
        if (HVPictShown) {
            if (HVPictPanel > 0) HidePanel(HVPictPanel);
            HVPictShown = 0;
        }
        return;
    }
    LayoutHVPict();
    if (!HVPictShown && HVPictPanel > 0) DisplayPanel(HVPictPanel);
    HVPictShown = 1;
    // HVPictBright starts at -1, so a first call with 0 or 1 sets the opacity; later calls do so
    // only on a change.
    if (bright != HVPictBright) {
        if (HVPictPanel > 0) SetPanelOpacity(HVPictPanel, bright ? 80 : 25);
        HVPictBright = bright;
    }
    LayoutMainWindow();
}

int hvwp_Cancel(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    StopRequested = 1;
    HidePanel(panel);
    return 0;
}

// Hiding the panel is the whole signal: HighVoltCountdown sees it gone and stops waiting, with
// StopRequested untouched.
int hvwp_Continue(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) HidePanel(panel);
    return 0;
}

void HighVoltCountdown(double seconds) {
    if (seconds < 0.1) return;
    AttentionHighVolt(1, 0);
    int panel = LoadPanel(0, "QRX.uir", HVWP);
    if (panel < 0) {
        // Without the panel the full delay is still kept before returning.
        Delay(seconds);
        return;
    }
    HighVoltCountdownPanel = panel;
    InstallCtrlCallback(panel, HVWP_CANCEL, hvwp_Cancel, nullptr);
    InstallCtrlCallback(panel, HVWP_CONTINUE, hvwp_Continue, nullptr);
    double start = Timer() + 0.001;
    DisplayPanel(panel);
    // Emptied so that the first pass writes the message even if the previous countdown ended on
    // the same text.
    g_countdownText[0] = '\0';
    while (StopRequested == 0) {
        PumpEventsWait(kPumpWaitSlice);
        if (!Visible(panel, 0)) break;
        double left = seconds - (Timer() - start);
        if (left <= 0) break;
        char t[32];
        std::snprintf(t, sizeof t, "%.1f с", left);
        // The message is rewritten only when the displayed tenth changes: 2.97 and 2.96 both read
        // 3.0.
        if (std::strcmp(t, g_countdownText) != 0) {
            std::snprintf(g_countdownText, sizeof g_countdownText, "%s", t);
            char message[128];
            std::snprintf(message, sizeof message, "ЧЕРЕЗ %s БУДЕТ ПОДАНО\nВЫСОКОЕ НАПРЯЖЕНИЕ !", t);
            SetCtrlVal(panel, HVWP_MSG, message);
        }
    }
    // Cleared before the panel is discarded, so the global does not keep a dead handle.
    HighVoltCountdownPanel = 0;
    DiscardPanel(panel);
}

// Test hook: the throttle and the shown values back to their start.
void ResetProgressState() {
    g_runShown = g_stepValue = g_stepShown = 100.0;
    g_stepTime = 0.0;
    RunSpanStart = RunSpanEnd = 100.0;
    RunGaugeRed = StepGaugeRed = 0;
}
