// The task step: waits for a parallel task (or all of them) to end, or
// stops it.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "stepWaitStopThread.h"
#include "steps/StepSkeleton.h"
#include "steps/StepsInternal.h"

namespace {

// Waits for parallel tasks to end, or stops them, by name or all at once. Fill and Read carry the
// record's settings to and from the panel, Save and Load to and from XML attributes, and Run acts
// on them. Run walks the shared ParallelTasks table, where a slot counts as in use while its
// thread is set. It returns 0 on each path, so a name that matches nothing does not fail the step.
const char* const kAdditional[] = {"ADDITIONAL", nullptr};

struct WaitStop {
    struct Record {
        StepRecord head;
        char name[128];
        // Zero waits for the task to end by itself; nonzero stops it.
        int32_t todo;
        // Seconds: the wait limit when waiting, the grace time when stopping.
        double tmo;
    };
    static constexpr const char* kTitle = "Завершение задачи";
    static constexpr const char* kKey = "waitstopthread";
    static constexpr const char* kPanelFile = "stepWaitStopThread.uir";
    static constexpr int kPanel = WAITSTOPP;
    static constexpr const char* const* kInstruments = kAdditional;

    static void Init(Record* r) { r->tmo = 0.1; }
    static void Fill(Record* r, int p) {
        SetCtrlVal(p, WAITSTOPP_NAME, r->name);
        SetCtrlVal(p, WAITSTOPP_TMO, r->tmo);
        SetCtrlVal(p, WAITSTOPP_TODO, r->todo ? 1 : 0);
    }
    static int Read(Record* r, int p) {
        // Added rather than joined with ||, so a change in one control does not keep the others
        // from being read.
        return UpdateStrFromCtrl(p, WAITSTOPP_NAME, r->name, 128) + UpdateDblFromCtrl(p, WAITSTOPP_TMO, &r->tmo) +
               UpdateIntFromCtrl(p, WAITSTOPP_TODO, &r->todo);
    }
    static void Describe(Record* r, DescribeOut& out) {
        DescribeHead(&r->head, "Завершение задачи", out);
        out.Printf("Имя задачи: %s\n", r->name);
        out.Printf("%s", r->todo ? "Остановить задачу\n" : "Ждать самомостоятельного завершения задачи\n");
        out.Printf("Время ожидания завершения: %s\n", FormatSeconds(r->tmo));
        return;
    }
    static int Save(Record* r, XmlElemHandle params) {
        XmlSetAttrStr(params, "name", r->name);
        XmlSetAttrInt(params, "todo", r->todo);
        XmlSetAttrDbl(params, "tmo", r->tmo);
        return 0;
    }
    static int Load(Record* r, XmlElemHandle params) {
        XmlGetAttrStr(params, "name", r->name, sizeof r->name);
        int todo = 0;
        XmlGetAttrInt(params, "todo", &todo);
        r->todo = todo;
        XmlGetAttrDbl(params, "tmo", &r->tmo);
        return 0;
    }
    static int Run(Record* r) {
        // Whole milliseconds with the fraction cut: 0.1 s gives 100, 0.0015 s gives 1.
        int graceMs = static_cast<int>(std::trunc(r->tmo * 1000.0));
        // An empty name means the same as "*": all tasks.
        if (r->name[0] && std::strcmp(r->name, "*") != 0) {
            for (ParallelTask& t : ParallelTasks) {
                if (!t.thread.load() || CompareNamesNoCase(t.name, r->name) != 0) continue;
                if (r->todo) StopParallelTask(&t, 1, graceMs);
                else WaitParallelTask(r->name, r->tmo);
                // The first running task of that name is the one handled; later ones with an equal
                // name are left alone.
                break;
            }
            return 0;
        }
        if (!r->todo) {
            WaitAllParallelTasks(r->tmo);
            return 0;
        }
        for (ParallelTask& t : ParallelTasks)
            if (t.thread.load()) StopParallelTask(&t, 1, graceMs);
        return 0;
    }
};

}  // namespace

static intptr_t waitstopthread_Query(int index) { return StepType<WaitStop>::Query(index); }
static const StepTypeRegistrar registered({.query = waitstopthread_Query, .menuGroup = STEP_MENU_TIME,
                                           .menuPlace = 30});
