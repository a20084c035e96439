// Parallel tasks: the 64 slots, cooperative stops, a task that ignores its
// stop given up without a kill, and the waits (with the task step).
#include <atomic>
#include <cstdio>
#include <string>

#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "steps_test_util.h"
#include "test_paths.h"
#include "test_scratch.h"
#include "steps/StepsInternal.h"

namespace {

// Starts real worker threads with StartParallelTask and checks how the slots of ParallelTasks are
// taken, stopped, given up and used again. The task bodies get their argument through the slot's
// userValue: a time in milliseconds for Cooperative, the address of a Stubborn for Ignoring. The
// tests then read the slot's state: thread is null once the task is off the list, abandoned tells
// that it was given up, and busy stays 1 while its thread still runs. A test that has a task given
// up must release it and wait for busy to fall before it frees the data.
class TasksTest : public StepsTest {};

// Ends when asked, or after userValue milliseconds (0: never by itself).
DWORD Cooperative(ParallelTask* slot) {
    double ms = static_cast<double>(slot->userValue);
    // Timer() counts seconds, so 300 becomes Timer() + 0.3. With 0 the field is left alone, which
    // is how a test gets a task without a planned end.
    if (ms > 0) slot->plannedEnd = Timer() + ms / 1000.0;
    double end = Timer() + (ms > 0 ? ms / 1000.0 : 1e9);
    // Each pass waits at most 0.01 s on the slot, so a stop is noticed quickly; without one, the
    // 1e9 s bound is never reached in practice.
    while (Timer() < end)
        if (ParallelTaskWait(slot, 0.01)) break;
    return 0;
}

// Ignores its stop event until released; writes the log meanwhile. Its data
// is freed by itself when it was given up.
struct Stubborn {
    std::atomic<int> release{0};
    std::atomic<int> freedByTask{0};
    std::atomic<int> lines{0};
};
DWORD Ignoring(ParallelTask* slot) {
    // The test owns this object and must keep it alive until the thread is through.
    auto* s = reinterpret_cast<Stubborn*>(slot->userValue);
    while (!s->release.load()) {
        LogMsg(LOG_DETAIL, "%s", "task line");
        ++s->lines;
        Sleep(2);
    }
    // Last use of the data, before the thread ends; the flag only records that the task saw itself
    // given up, and the test does the deleting.
    if (slot->abandoned.load()) s->freedByTask = 1;
    return 0;
}

TEST_F(TasksTest, SixtyFourSlotsAreTakenAndReleased) {
    std::vector<ParallelTask*> slots;
    for (int i = 0; i < PARALLEL_TASK_MAX; ++i) {
        ParallelTask* t = StartParallelTask(0, Cooperative, 0);
        ASSERT_NE(t, nullptr) << i;
        std::snprintf(t->name, sizeof t->name, "t%d", i);
        slots.push_back(t);
    }
    EXPECT_EQ(StartParallelTask(0, Cooperative, 0), nullptr);  // the 65th
    for (ParallelTask* t : slots) StopParallelTask(t, 1, 2000);
    for (ParallelTask* t : slots) {
        EXPECT_EQ(t->thread.load(), nullptr);
        EXPECT_EQ(t->abandoned.load(), 0);
    }
    // A null thread does not yet mean a free slot: busy falls separately, so the test pumps until
    // no slot is busy before it expects slot 0 again.
    ASSERT_TRUE(UiTestPumpUntil([] { return BusyParallelTaskCount() == 0; }, 3000));
    ParallelTask* again = StartParallelTask(0, Cooperative, 0);
    EXPECT_EQ(again, &ParallelTasks[0]);
    StopParallelTask(again, 1, 2000);
    StopParallelTask(again, 1, 2000);  // a second stop does nothing
}

TEST_F(TasksTest, ATaskIgnoringItsStopIsGivenUpNotKilled) {
    std::string path = Cp1251Path(TestScratchTestDir(), "/qrx-steps-task.log");
    RunProtocolFile = SysFopen(path.c_str(), "w");
    ASSERT_NE(RunProtocolFile, nullptr);
    int32_t savedLevel = ProtocolLevel;
    ProtocolLevel = 1;
    auto* data = new Stubborn;
    ParallelTask* t = StartParallelTask(0, Ignoring, reinterpret_cast<uintptr_t>(data));
    ASSERT_NE(t, nullptr);
    std::snprintf(t->name, sizeof t->name, "%s", "stubborn");
    // More than three lines prove the thread is inside its logging loop when the stop comes;
    // stopped earlier, the check of the log's lock would show nothing.
    ASSERT_TRUE(UiTestPumpUntil([&] { return data->lines.load() > 3; }, 3000));
    double t0 = Timer();
    StopParallelTask(t, 1, 100);
    EXPECT_LT(Timer() - t0, 1.0);
    EXPECT_EQ(t->thread.load(), nullptr);  // off the task list
    EXPECT_EQ(t->abandoned.load(), 1);
    EXPECT_EQ(t->busy.load(), 1);          // its thread still runs: the slot is not reused
    EXPECT_NE(StartParallelTask(0, Cooperative, 0), t);
    // Returns although the stubborn task is not released yet, so an abandoned task is not waited
    // for. The Cooperative task just started has no end of its own and has to be stopped by this
    // call.
    WaitAllParallelTasks(-1.0);
    // The log's lock is not left held: the main thread still writes.
    LogMsg(LOG_TEXT, "%s", "after the stop");
    FlushLog();
    data->release = 1;
    // The order matters from here: the thread must have ended before its flag is read, its data
    // deleted and the log file it writes to closed.
    ASSERT_TRUE(UiTestPumpUntil([&] { return t->busy.load() == 0; }, 3000));
    EXPECT_EQ(data->freedByTask.load(), 1);
    delete data;
    std::fclose(RunProtocolFile);
    RunProtocolFile = nullptr;
    ProtocolLevel = savedLevel;
    std::string text;
    ASSERT_EQ(SysReadWholeFile(path.c_str(), &text, 1), 0);
    EXPECT_NE(text.find("after the stop"), std::string::npos);
    DeleteFile(path.c_str());
}

TEST_F(TasksTest, WaitingForANamedTaskFindsItInAnotherCase) {
    ParallelTask* t = StartParallelTask(0, Cooperative, 300);
    ASSERT_NE(t, nullptr);
    std::snprintf(t->name, sizeof t->name, "%s", "Импульсы");
    double t0 = Timer();
    WaitParallelTask("ИМПУЛЬСЫ", 0.0);  // until its planned end, and on until it ends
    // The clock was read after the task had started, so slightly less than its 0.3 s may remain;
    // 0.25 allows for that.
    EXPECT_GE(Timer() - t0, 0.25);
    EXPECT_EQ(t->thread.load(), nullptr);
    EXPECT_EQ(t->abandoned.load(), 0);
    t0 = Timer();
    WaitParallelTask("none", 5.0);
    EXPECT_LT(Timer() - t0, 2.5);  // not the five seconds
}

TEST_F(TasksTest, WaitingForAllWithALimitGivesUpTheStubbornOnes) {
    auto* data = new Stubborn;
    ParallelTask* stubborn = StartParallelTask(0, Ignoring, reinterpret_cast<uintptr_t>(data));
    ParallelTask* plain = StartParallelTask(0, Cooperative, 0);  // no planned end: asked at once
    ASSERT_NE(stubborn, nullptr);
    ASSERT_NE(plain, nullptr);
    double t0 = Timer();
    // The stubborn task uses up the whole limit, hence at least 0.3 s, while the plain one obeys
    // its stop and must not end up abandoned.
    WaitAllParallelTasks(0.3);
    double took = Timer() - t0;
    EXPECT_GE(took, 0.3);
    EXPECT_LT(took, 2.5);
    EXPECT_EQ(stubborn->thread.load(), nullptr);
    EXPECT_EQ(stubborn->abandoned.load(), 1);
    EXPECT_EQ(plain->abandoned.load(), 0);
    EXPECT_EQ(WaitPanelActive, 0);
    data->release = 1;
    ASSERT_TRUE(UiTestPumpUntil([&] { return stubborn->busy.load() == 0; }, 3000));
    delete data;
}

TEST_F(TasksTest, TheTaskListShowsRunningTasksByNameOrStepTitle) {
    // The first argument is the address of a step type's name passed as an integer; task a has no
    // name of its own, so the list shows that type's title. Task b passes 0 and is listed by its
    // name.
    ParallelTask* a = StartParallelTask(reinterpret_cast<uintptr_t>("waittime"), Cooperative, 0);
    ParallelTask* b = StartParallelTask(0, Cooperative, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::snprintf(b->name, sizeof b->name, "%s", "Б");
    PumpEvents();
    EXPECT_EQ(TaskListShown, 1);
    EXPECT_EQ(UiTestShownText(TaskWaitPanel, WTP_WTHREADS), "Ожидание момента времени / Задержка\nБ\n");
    StopParallelTask(a, 1, 2000);
    PumpEvents();
    EXPECT_EQ(UiTestShownText(TaskWaitPanel, WTP_WTHREADS), "Б\n");
    StopParallelTask(b, 1, 2000);
    PumpEvents();
    EXPECT_EQ(TaskListShown, 0);
}

TEST_F(TasksTest, TheTaskStepWaitsForTheNamedTask) {
    double started = 0, checked = 0;
    int stillRunning = -1;
    RecAction = [&](const std::string& name) {
        if (name == "start") {
            ParallelTask* t = StartParallelTask(0, Cooperative, 400);
            if (!t) return -1;
            std::snprintf(t->name, sizeof t->name, "%s", "Pulse");
            started = Timer();
        } else if (name == "check") {
            checked = Timer();
            stillRunning = 0;
            // Adds 1 for each slot that still has a thread, so 0 means that "Pulse" had left the
            // list before the "check" step ran.
            for (const ParallelTask& t : ParallelTasks) stillRunning += t.thread.load() != nullptr;
        }
        return 0;
    };
    Rec("start");
    StepRecord* wait = Add("waitstopthread");
    StepTypeMethods* type = FindStepType("waitstopthread");
    int panel = type->show(wait);
    SetCtrlVal(panel, 2, "pulse");  // WAITSTOPP_NAME
    SetCtrlVal(panel, 3, 2.0);      // WAITSTOPP_TMO
    // The values typed into the controls are taken over into the step here, so this has to come
    // before Run.
    EXPECT_EQ(type->readPanel(wait), 2);
    Rec("check");
    Run();
    EXPECT_EQ(stillRunning, 0);
    EXPECT_GE(checked - started, 0.35);
    // The task lasts 0.4 s and the step's limit is 2.0 s; a gap below 1.9 s shows that the wait
    // ended with the task and not with the limit.
    EXPECT_LT(checked - started, 1.9);
    // describe returns the end of the text it wrote, and the terminating zero is put there by the
    // caller.
    char text[512];
    *type->describe(wait, text, sizeof text) = '\0';
    EXPECT_EQ(std::string(text), std::string("    (Завершение задачи)\nИмя задачи: pulse\n"
                                             "Ждать самомостоятельного завершения задачи\n"
                                             "Время ожидания завершения: ") +
                                     FormatSeconds(2.0) + "\n");
}

}  // namespace
