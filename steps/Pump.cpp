// The event pump with the periodic duties of a run, the delays of the steps
// and the high-voltage indications.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "Multimeter.h"
#include "QRX.h"
#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "steps/StepCommon.h"
#include "steps/StepsInternal.h"

// Runs the periodic work of a run on one thread between batches of system events: script
// variables, hardware duties, front buttons, indications, the run clock and the task list. Waiting
// functions are built round that pump, so a step that waits keeps the screen and buttons alive.
// Switching the high voltage off only sets a moment in HvIndicationOffTime; a later pump hides the
// marks. The focus callback likewise only starts a count that the pump advances. State shared with
// other threads is read through atomics, while the animation, clock and name caches belong to the
// pump thread.
int32_t PumpDepth = 0;
double LastPumpTime = 0.0;
// A positive value is the Timer() moment to hide the high-voltage marks; zero or negative means
// nothing is pending.
std::atomic<double> HvIndicationOffTime{0.0};
int DelayPanel = 0;

namespace {

// Below this the duties of the pump that ran last are not run again.
constexpr double kPumpAgainAfter = 0.002;
// Zero until a thread first gets through to the duties. That thread's id then stays for the life
// of the process, and calls from other threads return without pumping.
std::atomic<DWORD> g_pumpThread{0};
// Negative while the ring is hidden. The initial 0 makes the first pump outside a run hide it
// once.
double g_runAnimTime = 0.0;
int g_runAnimIndex = 0;
double g_runClockTime = 0.0;
// The names as last listed, one entry per task slot; an empty entry stands for a slot without a
// task.
char g_taskNameCache[PARALLEL_TASK_MAX][128] = {};
int g_focusLostCount = 0;
int g_panelZoom[256] = {};
int g_mainCallbackInstalled = 0;

uint32_t MainSession() { return instr6483 ? instr6483->session : 0; }

// The staged disconnection and an idle voltage source.
void HardwareDuties() {
    // The unit is left alone while a measurement or a step's reading is under way, since switching
    // the source or applying staged changes would cut into it.
    if (!d6483 || !IsMeasWorkerIdle() || StepReadingRunning.load()) return;
    double now = Timer();
    double sourceStamp = std::atomic_ref<double>(d6483->meas.currentOnTime).load();
    // A stamp near zero counts as not set. With the source on since 12.00, the first pump after
    // 12.10 switches it off.
    if (std::atomic_ref<int32_t>(d6483->meas.currentSourceOn).load() && sourceStamp > 0.001 &&
        now - sourceStamp > 0.1) {
        VoltSourceOff();
        AttentionHighVolt(0, 0);
    }
    double staged = UnitStagedSince();
    if (staged > 0.001 && now - staged > 1.0) UnitApply(MainSession());
}

// The control unit's front buttons, from the counters its driver raises.
void ControlUnitButtonsDuty() {
    ControlUnit& u = ControlUnitState;
    std::atomic_ref<int32_t> pending(u.buttonEvents);
    if (pending.load() <= 0) {
        pending.store(0);
        return;
    }
    Sleep(50);
    RunTrace("BU6483L Buttons Event:\n");
    // Decided once, before any press is served: START acts only when this is true and STOP only
    // when it is false, so one batch of presses cannot do both.
    bool canStart = !MainCtrlAttr(MP_START, ATTR_DIMMED) ||
                    (MainCtrlAttr(MP_CONTINUE, ATTR_VISIBLE) && !MainCtrlAttr(MP_CONTINUE, ATTR_DIMMED));
    // Several counted presses of one button in a batch give one action each for HV OFF, STOP and
    // START.
    bool hvDone = false, stopDone = false, startDone = false;
    // Button numbers count from 1 and the flags from 0; a number outside 1 to 16 reads as not
    // pressed.
    auto pressed = [&](int number) {
        return number > 0 && number <= 16 && std::atomic_ref<uint8_t>(u.buttonsPressed[number - 1]).load() != 0;
    };
    bool served[16] = {};
    while (pending.load() > 0) {
        pending.fetch_sub(1);
        int hv = u.buttons[2], stop = u.buttons[1], start = u.buttons[0];
        if (pressed(hv)) {
            served[hv - 1] = true;
            if (instr6483 && !hvDone) {
                hvDone = true;
                RunTrace("HV OFF Button\n");
                if (!IsMeasWorkerIdle()) Sleep(50);
                UnitStop(MainSession());
            }
        }
        if (pressed(stop)) {
            served[stop - 1] = true;
            if (!canStart && !stopDone) {
                stopDone = true;
                RunTrace("STOP Button\n");
                StopRequested = 1;
            }
        }
        if (pressed(start)) {
            served[start - 1] = true;
            if (canStart && !startDone) {
                startDone = true;
                RunTrace("START Button\n");
                // The run is started through a keystroke, not a direct call, so the main panel is
                // made active first to receive it.
                if (MainPanel > 0) SetActivePanel(MainPanel);
                StopRequested = 0;
                FakeKeystroke(VAL_MENUKEY_MODIFIER | VAL_F5_VKEY);
            }
        }
        int count = u.buttonCount < 16 ? u.buttonCount : 16;
        for (int i = 0; i < count; ++i) {
            if (!u.userButtons[i] || !std::atomic_ref<uint8_t>(u.buttonsPressed[i]).load()) continue;
            served[i] = true;
            // The variable is only raised here; a script that waits for the next press has to
            // reset it itself.
            if (NumVar* v = LookupNumVar(u.userButtonNames[i], 0)) *v->values = 1.0;
        }
        // Flags are cleared after every role was checked, so a button that is both STOP and a user
        // button serves both.
        for (int i = 0; i < 16; ++i)
            if (served[i]) std::atomic_ref<uint8_t>(u.buttonsPressed[i]).store(0);
    }
}

void RunAnimation() {
    if (MainPanel <= 0) return;
    if (!IsRunning) {
        if (g_runAnimTime >= 0) {
            g_runAnimTime = -1.0;
            SetCtrlAttribute(MainPanel, MP_TESTPICRING, ATTR_VISIBLE, 0);
        }
        return;
    }
    double now = Timer();
    if (g_runAnimTime < 0) {
        // Set ahead by 0.1 s, so the first change of picture comes about 0.2 s after the ring
        // appears, or from 0.15 s on together with the wait panel.
        g_runAnimTime = now + 0.1;
        g_runAnimIndex = 0;
        SetCtrlAttribute(MainPanel, MP_TESTPICRING, ATTR_VISIBLE, THEME_TESTPICRING);
    }
    // Its next picture every 0.1 s, or a little early at a change of the
    // wait panel in the same window: once in step with it, both are drawn
    // and sent to the screen in one pass instead of two.
    const bool withWait = WaitMessageChangedAt > g_runAnimTime && now - g_runAnimTime > 0.05;
    if (now - g_runAnimTime > 0.099 || withWait) {
        // The ring's own pictures, however many the panel file gives it.
        int pictures = 0;
        if (MainPanel > 0) GetNumListItems(MainPanel, MP_TESTPICRING, &pictures);
        if (pictures < 1) pictures = 1;
        // Elapsed time is rounded to whole 0.1 s pictures, so a late pump skips some: 0.26 s gives
        // trunc(2.6 + 0.49) = 3. An early change still advances by one.
        int index = g_runAnimIndex + std::max(1, static_cast<int>(std::trunc((now - g_runAnimTime) / 0.1 + 0.49)));
        // After a long stall the ring starts over, which keeps the subtraction below short. With 8
        // pictures, index 10 becomes 2.
        if (index > 100) index = 0;
        while (index >= pictures) index -= pictures;
        g_runAnimIndex = index;
        if (MainPanel > 0) SetCtrlIndex(MainPanel, MP_TESTPICRING, index);
        g_runAnimTime = now;
    }
}

void RunClock() {
    if (!IsRunning) return;
    double now = Timer();
    if (now - g_runClockTime <= 1.0) return;
    g_runClockTime = now;
    double t = now - RunStartTime;
    int h = static_cast<int>(std::trunc(t / 3600));
    t -= 3600.0 * h;
    int m = static_cast<int>(std::trunc(t / 60));
    t -= 60.0 * m;
    int s = static_cast<int>(std::trunc(t + 0.499));
    // Rounding can yield 60 seconds, so it carries: at 3599.7 s the parts are 0, 59 and 60, shown
    // as 1:00:00.
    if (s > 59) s = 0, ++m;
    if (m > 59) m = 0, ++h;
    char text[32];
    std::snprintf(text, sizeof text, "%2d:%02d:%02d", h, m, s);
    StepsHooks.showRunClock(text);
}

// The task's own name comes first, then the title of the step type its param names, then that key
// itself. For a task without a name, param must therefore be null or point to a terminated string.
const char* TaskDisplayName(const ParallelTask& t) {
    if (t.name[0]) return t.name;
    const char* key = reinterpret_cast<const char*>(t.param);
    if (!key) return "";
    if (StepTypeMethods* type = FindStepType(key)) return type->title ? type->title : "";
    return key;
}

void TaskList() {
    double now = Timer();
    bool differs = false;
    for (int i = 0; i < PARALLEL_TASK_MAX && !differs; ++i) {
        const ParallelTask& t = ParallelTasks[i];
        if (!t.thread.load()) {
            differs = g_taskNameCache[i][0] != '\0';
            continue;
        }
        double end = t.plannedEnd.load();
        // A task within 0.55 s of its planned end does not cause a redraw by itself, so short
        // delays do not flash the list. If another slot differs, it is listed with the rest.
        if (end >= 1e-6 && std::fabs(end - now) <= 0.55) continue;
        differs = std::strcmp(TaskDisplayName(t), g_taskNameCache[i]) != 0;
    }
    if (!differs) return;
    std::string text;
    for (int i = 0; i < PARALLEL_TASK_MAX; ++i) {
        const ParallelTask& t = ParallelTasks[i];
        if (!t.thread.load()) {
            g_taskNameCache[i][0] = '\0';
            continue;
        }
        std::snprintf(g_taskNameCache[i], sizeof g_taskNameCache[i], "%s", TaskDisplayName(t));
        // A name that would overflow the text is left out but stays cached, so it does not count
        // as a change at the next pump.
        if (text.size() + std::strlen(g_taskNameCache[i]) + 2 <= 8320) text += std::string(g_taskNameCache[i]) + "\n";
    }
    LoadTaskWaitPanel();
    if (TaskWaitPanel > 0) ResetTextBox(TaskWaitPanel, WTP_WTHREADS, text.c_str());
    // The window is laid out again only when the list becomes empty or stops being so. The panel
    // also carries the wait message, hence it stays up while that is active.
    if (text.empty() && TaskListShown) {
        TaskListShown = 0;
        if (TaskWaitPanel > 0 && !WaitPanelActive) HidePanel(TaskWaitPanel);
        StepsHooks.layoutMainWindow();
    } else if (!text.empty() && !TaskListShown) {
        TaskListShown = 1;
        if (TaskWaitPanel > 0) DisplayPanel(TaskWaitPanel);
        StepsHooks.layoutMainWindow();
    }
}

void HvIndications() {
    const double offAt = HvIndicationOffTime.load();
    if (offAt > 0 && Timer() > offAt) {
        // Cleared before the marks are hidden, so they are hidden once for each switch-off.
        HvIndicationOffTime = -1.0;
        if (MultimeterPanel > 0) SetCtrlAttribute(MultimeterPanel, MEASP_HIGHVOLT, ATTR_VISIBLE, 0);
        if (THEME_HV_MSG) SetCtrlAttribute(MainPanel, MP_HIGHVOLT, ATTR_VISIBLE, 0);
        if (THEME_HV_PICT) StepsHooks.setHVPictVisible(0, 0);
    }
}

}  // namespace

void ExecPumpEvents() {
    double now = Timer();
    // Without a main window, or with six pumps already nested, only system events are handled, at
    // most about every 0.1 s. This ends recursion through callbacks that pump again.
    if (MainPanel <= 0 || PumpDepth > 5) {
        if (now - LastPumpTime > 0.099) {
            LastPumpTime = now;
            ProcessSystemEvents();
        }
        return;
    }
    DWORD self = GetCurrentThreadId();
    DWORD expected = 0;
    // A failed exchange leaves the owner's id in expected, so the owner itself passes, nested
    // calls included.
    if (!g_pumpThread.compare_exchange_strong(expected, self) && expected != self) return;
    ++PumpDepth;
    if (IsRunning) {
        if (NumVar* v = LookupNumVar("$$ВсеОшибки", 0)) *v->values = allNotNorm.load();
        if (NumVar* v = LookupNumVar("$$Ошибки", 0)) *v->values = notNorm.load();
        if (NumVar* v = LookupNumVar("$$Таймер", 0)) *v->values = now - RunTimeOrigin;
    }
    VarsPanelPumpDuty();
    HardwareDuties();
    ControlUnitButtonsDuty();
    // Stamped before the drawing and the events, so a callback run from them that pumps only when
    // due sees a fresh time.
    LastPumpTime = Timer();
    HvIndications();
    RefreshRunRowMark();
    RunAnimation();
    RunClock();
    TaskList();
    if (RunRowIndex >= 0) HighlightStepRow(RunRowIndex, 1);
    FlushLog();
    ProcessSystemEvents();
    if (!g_mainCallbackInstalled) {
        InstallMainCallback(MainCallback, nullptr, 0);
        g_mainCallbackInstalled = 1;
    }
    // Counts only pumps that find no active panel: from 1, the sixteenth such pump gives the focus
    // back. Any panel that gains focus resets it.
    if (g_focusLostCount != 0 && GetActivePanel() <= 0) {
        if (++g_focusLostCount > 16) {
            // The main window gets the focus back when nothing else holds it.
            SetActivePanel(MainPanel);
            g_focusLostCount = 0;
        }
    }
    // Nothing returns between the increment and here; an added early return must also decrement,
    // or the duties would stop for good.
    --PumpDepth;
}

void ExecPumpEventsIfDue() {
    if (Timer() - LastPumpTime > 0.099) PumpEvents();
}

// The end is fixed before pumping, so the duties' time is part of the wait. While waiting only
// system events are handled, so a caller that needs the duties repeated must wait in short slices.
void ExecPumpEventsWait(double seconds) {
    const double until = Timer() + seconds;
    // A loop that has just pumped (a worker's reply waited for) is not
    // pumped again at once: the wait below serves what comes meanwhile.
    if (!(Timer() - LastPumpTime < kPumpAgainAfter)) PumpEvents();
    // On a clock of its own (a test's) the thread waits for no other: what
    // came is handled and the time passes on that clock.
    if (SysThreadHasOwnClock()) {
        ProcessSystemEventsWait(0.0);
        Delay(until - Timer());
        return;
    }
    for (double left = until - Timer(); left > 0.0002; left = until - Timer()) ProcessSystemEventsWait(left);
    // The rest, below the grain of a wait for events, is slept: the wait's
    // time passes also on a clock that moves only while it is waited on, so
    // that a loop waiting by it out to its moment always ends.
    DelayUntil(until);
}

// Returns alike when woken and when time runs out, so the caller has to check its own condition
// again.
void ExecPumpEventsUntilWoken(double seconds) {
    // What is waited for is another thread's work: the wait is the host's
    // seconds, and on a thread's own clock it passes none.
    using Host = std::chrono::steady_clock;
    const Host::time_point until = Host::now() + std::chrono::duration_cast<Host::duration>(std::chrono::duration<double>(seconds));
    PumpEvents();
    for (;;) {
        const double left = std::chrono::duration<double>(until - Host::now()).count();
        if (left <= 0.0002 || ProcessSystemEventsUntilWoken(left) == 1) return;
    }
}

int MainCallback(int panel, int control, int event, void*, int, int) {
    if (control != 0) return 0;
    if (event == EVENT_GOT_FOCUS) {
        g_focusLostCount = 0;
        if (panel > 0 && panel < 256 && g_panelZoom[panel] != 2) {
            int parent = 0;
            GetPanelAttribute(panel, ATTR_PANEL_PARENT, &parent);
            if (parent == 0) {
                int zoom = 0;
                GetPanelAttribute(panel, ATTR_WINDOW_ZOOM, &zoom);
                // Recorded before the zoom is switched off and on, so a focus event raised by that
                // finds 2 and does not repeat it.
                g_panelZoom[panel] = zoom;
                int child = 0;
                GetPanelAttribute(panel, ATTR_PANEL_FIRST_CHILD, &child);
                if (zoom == 2 && child > 0) {
                    SetPanelAttribute(panel, ATTR_WINDOW_ZOOM, VAL_NO_ZOOM);
                    SetPanelAttribute(panel, ATTR_WINDOW_ZOOM, VAL_MAXIMIZE);
                }
            }
        }
    } else if (event == EVENT_LOST_FOCUS) {
        if (panel != MainPanel) {
            int parent = 0;
            GetPanelAttribute(panel, ATTR_PANEL_PARENT, &parent);
            // Only a top-level panel other than the main one starts the count; a child panel's
            // loss leaves it as it was.
            if (parent == 0) g_focusLostCount = 1;
        } else if (panel > 0 && panel < 256) {
            int zoom = 0;
            GetPanelAttribute(panel, ATTR_WINDOW_ZOOM, &zoom);
            // Remembers the zoom the main window had on leaving, so a maximize already in place is
            // not applied again on return.
            g_panelZoom[panel] = zoom;
        }
    }
    return 0;
}

void ExecAttentionHighVolt(int on, int applied) {
    DisplayState(2, on);
    bool xcomm = d6483 && d6483->useXcomm && !WithoutHardware && MainSession();
    if (on) {
        HighVoltWarning = 1;
        if (MultimeterPanel > 0) SetCtrlAttribute(MultimeterPanel, MEASP_HIGHVOLT, ATTR_VISIBLE, 1);
        // Cancels a pending switch-off: off at 10.00 and on again at 10.10 leaves the marks lit
        // without a flicker.
        HvIndicationOffTime = -1.0;
        if (THEME_HV_MSG) SetCtrlAttribute(MainPanel, MP_HIGHVOLT, ATTR_VISIBLE, 1);
        if (IsRunning && THEME_HV_PICT) StepsHooks.setHVPictVisible(1, applied);
        if (xcomm && applied) UnitSetAttribute(MainSession(), 0, 41, 1);
        return;
    }
    HighVoltWarning = 0;
    // The warning state and the unit's attribute drop at once; only the marks on screen linger,
    // until the first pump after 0.25 s.
    if (xcomm) UnitSetAttribute(MainSession(), 0, 41, 0);
    if (THEME_HV_PICT || THEME_HV_MSG) HvIndicationOffTime = Timer() + 0.25;
}

// Returns StopRequested, so a caller can leave its step when the wait was cut. Up to 1.5 s it
// waits in one piece without pumping; longer waits show the countdown.
int DelayWithCountdown(double seconds) {
    if (WithoutHardware) return StopRequested;
    double elapsed = 0.0;
    if (seconds > 1.5) {
        double start = Timer();
        if (DelayPanel <= 0) DelayPanel = LoadPanel(0, "QRX.uir", DELAYP);
        char text[64];
        if (DelayPanel > 0) {
            // wide enough for its title beside the title bar's buttons
            SetPanelAttribute(DelayPanel, ATTR_WIDTH, 184);
            SetCtrlAttribute(DelayPanel, DELAYP_TIME, ATTR_WIDTH, 182);
            std::snprintf(text, sizeof text, "Задержка %.3f с", seconds);
            SetCtrlVal(DelayPanel, DELAYP_TIME, text);
            SetCtrlAttribute(DelayPanel, DELAYP_LEFT, ATTR_WIDTH, 182);
            DisplayPanel(DelayPanel);
        }
        // The loop leaves with at most 0.105 s to go and the final Delay covers the rest, so the
        // 50 ms sleeps do not overrun the end. For 2 s it ends at about 1.9 s.
        do {
            std::snprintf(text, sizeof text, "Осталось %.1f с", seconds - elapsed);
            if (DelayPanel > 0) SetCtrlVal(DelayPanel, DELAYP_LEFT, text);
            PumpEvents();
            Sleep(50);
            elapsed = Timer() - start;
            if (StopRequested) break;
        } while (seconds - elapsed > 0.105);
        if (DelayPanel > 0) HidePanel(DelayPanel);
    }
    if (!StopRequested && seconds - elapsed > 0) Delay(seconds - elapsed);
    return StopRequested;
}
