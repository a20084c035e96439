// The wait step: a delay from the step's start, or a wait for a moment
// counted from the run's time zero.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/sys/systime.h"
#include "stepWaitTime.h"
#include "steps/StepSkeleton.h"

namespace {

// Holds the run for a delay or until a moment counted from RunTimeOrigin, showing a countdown for
// longer waits. LoadPanels must have loaded the countdown window and hooked its cancel button
// before Run uses them. Run then pumps events in slices until the time is up, the cancel flag is
// set or StopRequested is seen. The window handle and the flag are shared by all steps of this
// type.
int g_waitPanel = 0;
int g_cancel = 0;

int CancelCallback(int, int, int event, void*, int, int) {
    // Runs while Run pumps events, so it just sets the flag; the loop condition in Run ends the
    // wait.
    if (event == EVENT_COMMIT) g_cancel = 1;
    return 0;
}

struct WaitTime {
    struct Record {
        StepRecord head;
        double waitTime;
        // Zero is a delay from the step's start; nonzero is a moment counted from RunTimeOrigin.
        int32_t waitType;
    };
    static constexpr const char* kTitle = "Ожидание момента времени / Задержка";
    static constexpr const char* kKey = "waittime";
    static constexpr const char* kPanelFile = "stepWaitTime.uir";
    static constexpr int kPanel = WAITTIMEP;

    static void Init(Record* r) { r->waitTime = 0.1; }
    // The countdown window comes with the step's panels; without it no step.
    static int LoadPanels(StepPanels& panels, int parent) {
        // Loaded once and reused by later calls. A failed load resets the handle to 0, so the next
        // call tries again.
        if (g_waitPanel <= 0) {
            g_waitPanel = LoadPanel(0, "stepWaitTime.uir", WP);
            if (g_waitPanel <= 0) g_waitPanel = 0;
        }
        const int selected = panels.Load(parent);
        if (selected < 1 || g_waitPanel <= 0) return 0;
        InstallCtrlCallback(g_waitPanel, WP_CANCEL, CancelCallback, nullptr);
        return selected;
    }
    static void Fill(Record* r, int p) {
        SetCtrlVal(p, WAITTIMEP_TIME, r->waitTime);
        SetCtrlVal(p, WAITTIMEP_WAITTYPE, r->waitType ? 1 : 0);
    }
    static int Read(Record* r, int p) {
        return UpdateDblFromCtrl(p, WAITTIMEP_TIME, &r->waitTime) + UpdateIntFromCtrl(p, WAITTIMEP_WAITTYPE, &r->waitType);
    }
    static void Describe(Record* r, DescribeOut& out) {
        DescribeComment(&r->head, out);
        if (r->waitType) {
            out.Printf("%s", "    (Ожидание момента времени)\n");
            out.Printf("Время от нулевой отметки: %s\n", FormatSeconds(r->waitTime));
        } else {
            out.Printf("    (Задержка: %s)\n", FormatSeconds(r->waitTime));
        }
        return;
    }
    static int Save(Record* r, XmlElemHandle params) {
        XmlSetAttrDbl(params, "waitTime", r->waitTime);
        XmlSetAttrDbl(params, "waitType", r->waitType);
        return 0;
    }
    static int Load(Record* r, XmlElemHandle params) {
        XmlGetAttrDbl(params, "waitTime", &r->waitTime);
        int type = 0;
        XmlGetAttrInt(params, "waitType", &type);
        r->waitType = type;
        return 0;
    }
    static int Run(Record* r) {
        // Cleared on each run, or a cancel from an earlier wait would end this one at once.
        g_cancel = 0;
        double start;
        if (r->waitType == 0) {
            SetCtrlVal(g_waitPanel, WP_TIME, "Задержка");
            // The start lies 1 ms ahead, so a delay of 0.1 s ends 0.101 s after this line.
            start = Timer() + 0.001;
        } else {
            SetCtrlVal(g_waitPanel, WP_TIME, "Ожидание наступления указанного момента времени...");
            // With waitTime 30 and 12 s gone since the origin, 18 s are left. A moment already
            // past gives a negative rest, and the loop ends after one pump.
            start = RunTimeOrigin;
        }
        double left = r->waitTime - (Timer() - start);
        // Decided once, so that HidePanel below matches DisplayPanel; waits under 1 s run without
        // the window.
        bool shown = left >= 1.0;
        if (shown) DisplayPanel(g_waitPanel);
        char last[64] = "";
        while (!g_cancel && !StopRequested) {
            // The slice is capped by the time left, so the last one does not overrun the end.
            PumpEventsWait(std::min(kPumpWaitSlice, left));
            left = r->waitTime - (Timer() - start);
            if (left <= 0) break;
            char text[64];
            std::snprintf(text, sizeof text, "%.1f с", left);
            // The label is written when its tenths change, not on each turn of the loop.
            if (std::strcmp(text, last) != 0) {
                std::snprintf(last, sizeof last, "%s", text);
                char line[80];
                std::snprintf(line, sizeof line, "Осталось %s", text);
                SetCtrlVal(g_waitPanel, WP_LEFT, line);
            }
        }
        if (shown) HidePanel(g_waitPanel);
        return 0;
    }
};

}  // namespace

static intptr_t waittime_Query(int index) { return StepType<WaitTime>::Query(index); }
static const StepTypeRegistrar registered({.query = waittime_Query, .menuGroup = STEP_MENU_TIME, .menuPlace = 20});
