// The statement that stops a parallel task, on the executor's own tasks.
#include <cstdio>

#include "hardware/common.h"
#include "platform/sys/systime.h"
#include "script_test_util.h"
#include "steps/StepCommon.h"

class StatementsTest : public ScriptTest {
protected:
    static Outcome Exec(const char* text, int checkOnly = 0) { return ExecStatement(text, checkOnly); }
};

namespace {

// Ends when asked, or after userValue milliseconds (0: never by itself).
DWORD EndsAfter(ParallelTask* slot) {
    const double ms = static_cast<double>(slot->userValue);
    const double end = Timer() + (ms > 0 ? ms / 1000.0 : 1e9);
    while (Timer() < end)
        if (ParallelTaskWait(slot, 0.01)) break;
    return 0;
}

}  // namespace

TEST_F(StatementsTest, StopTaskWaitsItsTimeoutThenStopsTheTask) {
    ParallelTask* t = StartParallelTask(0, EndsAfter, 300);
    ASSERT_NE(t, nullptr);
    std::snprintf(t->name, sizeof t->name, "%s", "Импульсы");
    EXPECT_EQ(Exec("прервать задачу \"импульсы\", 5;").rc, COMMON_DONE);
    EXPECT_EQ(t->thread.load(), nullptr);
    EXPECT_EQ(t->stopAsked.load(), 0);  // it ended by itself within the timeout
    t = StartParallelTask(0, EndsAfter, 0);
    ASSERT_NE(t, nullptr);
    std::snprintf(t->name, sizeof t->name, "%s", "вечная");
    EXPECT_EQ(Exec("прервать \"вечная\";", 1).rc, COMMON_DONE);  // acts while checking too
    EXPECT_EQ(t->thread.load(), nullptr);
    EXPECT_EQ(t->stopAsked.load(), 1);
    WaitAllParallelTasks(5.0);
}

