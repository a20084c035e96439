// The 64 slots of parallel tasks: start, stop, the waits for one named task
// and for all, with the wait panel WTP.
//
// Tasks are never killed: a killed thread could leave the log's lock or a
// driver's lock held. A task that does not end in time after its stop event
// is given up instead: its slot leaves the task list at once, stays busy
// until the thread really ends, and the task frees its own data then.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "QRX.h"
#include "core/common.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "steps/StepCommon.h"
#include "steps/StepsInternal.h"

int32_t TaskListShown = 0;
int32_t WaitPanelActive = 0;
int32_t TaskBreakRequested = 0;
int TaskWaitPanel = 0;

namespace {

DWORD TaskThreadMain(void* parameter) {
    auto* slot = static_cast<ParallelTask*>(parameter);
    while (!slot->launched.load()) SwitchToThread();
    slot->routine(slot);
    // The task has ended: free its listing (unless a stop took it) and the slot.
    HANDLE own = slot->thread.exchange(nullptr);
    if (own) CloseHandle(own);
    slot->busy.store(0);
    return 0;
}

bool WaitPanel() { return LoadTaskWaitPanel() > 0; }

void ShowWaitControls(int visible) {
    if (!WaitPanel()) return;
    for (int c : {WTP_MSG, WTP_LEFT, WTP_BREAK}) SetCtrlAttribute(TaskWaitPanel, c, ATTR_VISIBLE, visible);
    if (visible) DisplayPanel(TaskWaitPanel);
    else if (!TaskListShown) HidePanel(TaskWaitPanel);
}

void SetLeft(double shown) {
    char text[64];
    std::snprintf(text, sizeof text, "Осталось %.1f с", shown);
    if (WaitPanel()) SetCtrlVal(TaskWaitPanel, WTP_LEFT, text);
    if (!WaitPanelActive) {
        WaitPanelActive = 1;
        ShowWaitControls(1);
        StepsHooks.layoutMainWindow();
    }
}

void EndWait() {
    if (!WaitPanelActive) return;
    WaitPanelActive = 0;
    ShowWaitControls(0);
    StepsHooks.layoutMainWindow();
}

void SignalStop(ParallelTask& t) {
    t.stopAsked.store(1);
    if (t.stopEvent) SetEvent(t.stopEvent);
}

// Waits up to ms for the threads, pumping nothing (a short grace).
void WaitThreads(HANDLE* handles, int count, DWORD ms) {
    if (count > 0) WaitForMultipleObjects(static_cast<DWORD>(count), handles, TRUE, ms);
}

}  // namespace

ParallelTask* StartParallelTask(uintptr_t param, ParallelTaskRoutine routine, uintptr_t userValue) {
    if (!routine) return nullptr;
    for (ParallelTask& t : ParallelTasks) {
        if (t.thread.load() || t.busy.load()) continue;
        if (!t.stopEvent) t.stopEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        if (!t.stopEvent) return nullptr;
        ResetEvent(t.stopEvent);
        t.name[0] = '\0';
        t.userValue = userValue;
        t.plannedEnd.store(0.0);
        t.param = param;
        t.routine = routine;
        t.stopAsked.store(0);
        t.abandoned.store(0);
        t.launched.store(0);
        t.busy.store(1);
        HANDLE h = CreateThread(nullptr, 0, TaskThreadMain, &t, 0, nullptr);
        if (!h) {
            t.busy.store(0);
            return nullptr;
        }
        t.thread.store(h);
        t.launched.store(1);
        return &t;
    }
    return nullptr;
}

void StopParallelTask(ParallelTask* slot, int wait, int timeout) {
    if (!slot) return;
    HANDLE h = slot->thread.exchange(nullptr);
    if (!h) return;
    SignalStop(*slot);
    if (wait && WaitForSingleObject(h, timeout > 0 ? static_cast<DWORD>(timeout) : 0) != WAIT_OBJECT_0) {
        slot->abandoned.store(1);
        LogMsg(LOG_WARNING, "Задача \"%s\" не завершилась вовремя и оставлена", slot->name);
    }
    CloseHandle(h);
}

namespace {

void StopAllInUse() {
    SetWaitCursor(1);
    HANDLE handles[PARALLEL_TASK_MAX];
    ParallelTask* slots[PARALLEL_TASK_MAX];
    int n = 0;
    // Each handle is taken from its slot first, so a task ending meanwhile
    // cannot close it under the wait.
    for (ParallelTask& t : ParallelTasks) {
        HANDLE h = t.thread.exchange(nullptr);
        if (!h) continue;
        SignalStop(t);
        handles[n] = h;
        slots[n++] = &t;
    }
    WaitThreads(handles, n, 510);
    for (int i = 0; i < n; ++i) {
        if (WaitForSingleObject(handles[i], 0) != WAIT_OBJECT_0) {
            slots[i]->abandoned.store(1);
            LogMsg(LOG_WARNING, "Задача \"%s\" не завершилась вовремя и оставлена", slots[i]->name);
        }
        CloseHandle(handles[i]);
    }
    SetWaitCursor(0);
}

int CountInUse() {
    int n = 0;
    for (const ParallelTask& t : ParallelTasks)
        if (t.thread.load()) ++n;
    return n;
}

}  // namespace

void WaitAllParallelTasks(double timeout) {
    double shown = -1.0;
    double deadline = Timer() + timeout;
    int inUse = 0;
    for (ParallelTask& t : ParallelTasks) {
        if (!t.thread.load()) continue;
        ++inUse;
        double end = t.plannedEnd.load();
        if (end < 1e-9) SignalStop(t);  // no planned end: asked to end at once
        else if (end > deadline) deadline = end;
    }
    if (inUse == 0) return;
    if (timeout > 1e-5) deadline = Timer() + timeout;
    if (WaitPanel()) {
        SetCtrlVal(TaskWaitPanel, WTP_MSG, "Ожидание закрытия параллельных задач...");
        SetCtrlAttribute(TaskWaitPanel, WTP_BREAK, ATTR_LABEL_TEXT, "Прервать ожидание\nи все задачи");
    }
    TaskBreakRequested = 0;
    for (;;) {
        PumpEvents();
        if (timeout <= 1e-5)
            for (const ParallelTask& t : ParallelTasks)
                if (t.thread.load() && t.plannedEnd.load() > deadline) deadline = t.plannedEnd.load();
        double left = deadline - Timer();
        if (std::fabs(shown - left) > 0.09) {
            shown = left;
            if (shown < 0) {
                shown = 0;
                if (timeout > 1e-5) TaskBreakRequested = 1;
            }
            SetLeft(shown);
        }
        int n = CountInUse();
        if (n == 0) break;
        if (TaskBreakRequested) {
            StopAllInUse();
            break;
        }
        Sleep(5);
    }
    EndWait();
}

void WaitParallelTask(const char* name, double timeout) {
    double shown = -1.0;
    ParallelTask* slot = nullptr;
    for (ParallelTask& t : ParallelTasks)
        if (t.thread.load() && CompareNamesNoCase(t.name, name ? name : "") == 0) {
            slot = &t;
            break;
        }
    if (!slot) return;
    double deadline = timeout > 1e-5 ? Timer() + timeout : slot->plannedEnd.load();
    if (WaitPanel()) {
        char text[200];
        std::snprintf(text, sizeof text, "Ожидание закрытия\n\"%s\"", name);
        SetCtrlVal(TaskWaitPanel, WTP_MSG, text);
        SetCtrlAttribute(TaskWaitPanel, WTP_BREAK, ATTR_LABEL_TEXT, "Прервать ожидание\nи задачу");
    }
    TaskBreakRequested = 0;
    HANDLE h = nullptr;
    do {
        PumpEvents();
        double left = deadline - Timer();
        if (std::fabs(shown - left) > 0.09) {
            shown = left < 0 ? 0 : left;
            SetLeft(shown);
        }
        h = slot->thread.load();
        if (h) {
            if (timeout > 0 && shown < 1e-9) TaskBreakRequested = 1;
            if (TaskBreakRequested) {
                // The grace of 500 ms and the last 10 ms in one wait on the
                // handle taken from the slot.
                StopParallelTask(slot, 1, 510);
            } else {
                Sleep(5);
            }
        }
    } while (h);
    EndWait();
}

int wtp_Close(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) TaskBreakRequested = 1;
    return 0;
}

int ParallelTaskWait(ParallelTask* slot, double seconds) {
    if (slot->stopAsked.load()) return 1;
    DWORD ms = seconds <= 0 ? 0 : static_cast<DWORD>(seconds * 1000.0 + 0.5);
    if (WaitForSingleObject(slot->stopEvent, ms) == WAIT_OBJECT_0) slot->stopAsked.store(1);
    return slot->stopAsked.load();
}

int LoadTaskWaitPanel() {
    if (TaskWaitPanel <= 0) {
        UiRegisterCtrlCallback("wtp_Close", wtp_Close);
        TaskWaitPanel = LoadPanel(0, "QRX.uir", WTP);
        if (TaskWaitPanel <= 0) TaskWaitPanel = 0;
    }
    return TaskWaitPanel;
}

int BusyParallelTaskCount() {
    int n = 0;
    for (const ParallelTask& t : ParallelTasks)
        if (t.busy.load()) ++n;
    return n;
}
