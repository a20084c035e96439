// The run loop on the stand-in station: the order of the run slots, the
// result rule, jumps, the abort section, breakpoints, step mode and stops.
// The main panel file's numbers first: it names a panel TEST, as GoogleTest does.
#include "QRX.h"
#undef TEST
#include <cstdio>
#include <cstring>

#include "platform/sys/files.h"
#include "test_paths.h"
#include "test_scratch.h"

#include "platform/sys/systime.h"
#include "script/Script.h"
#include "steps_test_util.h"
#include "steps/StepsInternal.h"

namespace {

class RunLoopTest : public StepsTest {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        OpenStation();
    }
    // A jump step with its action, condition and label set through its panel.
    StepRecord* Goto(const char* todo, const char* cond, const char* label) {
        StepRecord* s = Add("gotostep");
        StepTypeMethods* t = FindStepType("gotostep");
        SetCurrentStep(s);
        int panel = t->show(s);
        SetCtrlVal(panel, 2, todo);   // GOTOP_TODO
        SetCtrlVal(panel, 3, cond);   // GOTOP_COND
        SetCtrlVal(panel, 4, label);  // GOTOP_LABEL
        EXPECT_EQ(t->readPanel(s), (todo[0] ? 1 : 0) + (cond[0] ? 1 : 0) + (label[0] ? 1 : 0));
        SetCurrentStep(nullptr);
        return s;
    }
};

TEST_F(RunLoopTest, StepsRunInOrderWithTheTraceLines) {
    Rec("A");
    Add("commentstep", "note");
    Rec("B", STEP_FLAG_COMMENTED);
    Rec("C");
    Run();
    EXPECT_EQ(RecCalls, (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(LastStepResult, 0);
    EXPECT_EQ(StopRequested, 0);
    EXPECT_EQ(WithoutHardware, 1);  // back to idle
    EXPECT_EQ(IsRunning, 0);
    std::vector<std::string> expected = {"===START===\n",
                                         ProgramVersionLine,
                                         "Start step 1:mainparams\n",
                                         "Step 1 return 0\n",
                                         "Start step 2:rec\n",
                                         "Step 2 return 0\n",
                                         "Start step 3:commentstep\n",
                                         "Step 3 return 0\n",
                                         "Start step 4:rec\n",
                                         "Start step 5:rec\n",
                                         "Step 5 return 0\n",
                                         "===FINISH===\n"};
    // The meter's set-up, the main parameters and the protocol lines trace in
    // between; only the run loop's own lines are compared.
    std::vector<std::string> runLines;
    for (const std::string& line : TraceLines)
        if (line == "===START===\n" || line == "===FINISH===\n" || line == "=======\n" ||
            line.rfind("Start step ", 0) == 0 || line.rfind("Step ", 0) == 0 ||
            line == ProgramVersionLine)
            runLines.push_back(line);
    ASSERT_GE(runLines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(runLines.begin(), runLines.begin() + expected.size()), expected);
    EXPECT_TRUE(Traced(" StopRequested=0, hw_errors=0, allNotNorm=0, allErrors=0, numBadTests=0, errors=0\n"));
    EXPECT_EQ(TraceLines.back(), "=======\n");
    EXPECT_EQ(SkippedStepCount, 1);
    EXPECT_STREQ(StatusText, "Завершено.");
    EXPECT_EQ(MainCtrlAttr(MP_START, ATTR_DIMMED), 0);
    EXPECT_EQ(MainCtrlAttr(MP_STOP, ATTR_DIMMED), 1);
}

TEST_F(RunLoopTest, JumpsGoForwardAndBackToLabels) {
    RecAction = [](const std::string& name) {
        if (name == "init") LookupNumVar("$$n", 1);
        return 0;
    };
    Rec("init");                   // 1
    Goto("", "", "end");           // 1: forward over the next step
    Rec("skipped");                // 2
    Add("label", "END");           // 3: names compare without case
    Add("label", "loop");          // 4
    Rec("body");                   // 5
    Goto("$$n=$$n+1", "$$n < 3", "LOOP");  // 6: back while the counter is below 3
    Rec("after");                  // 7
    Add("label", "end");           // 8: a second label of the name, after the first
    Run();
    EXPECT_EQ(RecCalls, (std::vector<std::string>{"init", "body", "body", "body", "after"}));
    EXPECT_EQ(LastStepResult, 0);
    EXPECT_EQ(StopRequested, 0);
    EXPECT_TRUE(Traced("Step 8 return 1985229328\n"));  // the jump code, before the rule
}

TEST_F(RunLoopTest, AJumpPrefersTheLabelAfterItToOneBefore) {
    Add("label", "x");  // 1
    Rec("first");       // 2
    Goto("", "", "X");  // 3
    Rec("second");      // 4
    Add("label", "X");  // 5
    Rec("third");       // 6
    Run();
    EXPECT_EQ(RecCalls, (std::vector<std::string>{"first", "third"}));
}

TEST_F(RunLoopTest, AMissingLabelStopsTheRunWithItsMessage) {
    Rec("A");
    Goto("", "", "nowhere");
    Rec("B");
    Run();
    EXPECT_EQ(RecCalls, (std::vector<std::string>{"A"}));
    EXPECT_EQ(LastStepResult, -1);
    EXPECT_EQ(StopRequested, 1);
    EXPECT_STREQ(StatusText, "Не найдена метка: nowhere");
    EXPECT_TRUE(Traced("Step 3 return 1985229328\n"));
    EXPECT_FALSE(ExecErrorText.Pending());
    // The failing step is current after the run, so the editor opens on it.
    EXPECT_EQ(CurrentStep, Program.steps[2]);
}

TEST_F(RunLoopTest, AStepOfAnUnknownTypeStopsTheRunWithItsMessage) {
    Rec("A");
    XmlElemHandle e = 0;
    XmlDocHandle doc = xmldoc_Create("step", nullptr, &e);
    xmlelem_SetAttr(e, "steptag", "futurestep");
    xmlelem_AddElem(doc, e, "params");
    StepRecord* kept = UnknownStep_Keep(e, "futurestep", StepsHooks.stepTablePanel());
    xmldoc_Close(doc);
    ASSERT_NE(kept, nullptr);
    Program.steps[Program.stepCount++] = kept;
    Rec("B");
    Run();
    EXPECT_EQ(RecCalls, (std::vector<std::string>{"A"}));
    EXPECT_EQ(LastStepResult, -1);
    EXPECT_EQ(StopRequested, 1);
    EXPECT_STREQ(StatusText, "Неизвестный тип проверки: futurestep");
    EXPECT_FALSE(ExecErrorText.Pending());
}

TEST_F(RunLoopTest, AnEmptyLabelOrABadActionIsAnError) {
    Goto("$$a=1; $$b=2 ;", "", "");  // no label: nothing of the action runs
    Run();
    EXPECT_EQ(LastStepResult, -1);
    EXPECT_STREQ(StatusText, "Ошибка: не указана метка!");
    EXPECT_EQ(LookupNumVar("$$a", 0), nullptr);
    FreeTestProgramSteps();
    ASSERT_EQ(NewTestProgram(), 0);
    Goto("$$a=1; nonsense; $$b=2", "", "L");
    Add("label", "L");
    Run();
    EXPECT_EQ(LastStepResult, -1);
    EXPECT_STREQ(StatusText, "Ошибка синтаксиса");
    ASSERT_NE(LookupNumVar("$$a", 0), nullptr);  // the first statement took effect
    EXPECT_EQ(*LookupNumVar("$$a", 0)->values, 1.0);
    EXPECT_EQ(LookupNumVar("$$b", 0), nullptr);
}

TEST_F(RunLoopTest, ConditionValuesBelowATenthAreFalse) {
    struct Case {
        const char* cond;
        bool jumps;
    } cases[] = {{"0.05", false}, {"0.1", true}, {"-0.1", true}, {"0", false}, {"2 > 1", true}};
    for (const Case& c : cases) {
        FreeTestProgramSteps();
        ASSERT_EQ(NewTestProgram(), 0);
        RecCalls.clear();
        Goto("", c.cond, "L");
        Rec("between");
        Add("label", "L");
        Run();
        EXPECT_EQ(RecCalls.empty(), c.jumps) << c.cond;
    }
}

TEST_F(RunLoopTest, ANegativeResultMovesToTheAbortSectionWhereStopIsIgnored) {
    RecAction = [](const std::string& name) {
        if (name == "fail") return -5;
        if (name == "C") StopRequested = 1;  // STOP pressed inside the abort section
        return 0;
    };
    Rec("A");
    Rec("fail");
    Rec("B");
    Add("abortTag", "cleanup");
    Rec("C");
    Rec("D");
    Add("abortTag");  // a second tag is an ordinary step
    Rec("E");
    Run();
    EXPECT_EQ(RecCalls, (std::vector<std::string>{"A", "fail", "C", "D", "E"}));
    EXPECT_EQ(InAbortSection, 1);
    EXPECT_EQ(StopRequested, 1);
    EXPECT_EQ(LastStepResult, 0);  // the abort section's last step
    EXPECT_TRUE(Traced("Step 3 return -5\n"));
}

TEST_F(RunLoopTest, TheAbortSectionAlsoRunsAfterANormalEnd) {
    Rec("A");
    Add("abortTag");
    Rec("off");
    Run();
    EXPECT_EQ(RecCalls, (std::vector<std::string>{"A", "off"}));
    EXPECT_EQ(InAbortSection, 0);
}

TEST_F(RunLoopTest, PositiveResultsAreCountedAndTheRunGoesOn) {
    RecAction = [](const std::string& name) {
        if (name == "three") return 3;
        if (name == "nn2") notNorm = 2;
        return 0;
    };
    Rec("three");
    Rec("nn2");
    Rec("ok");
    Run();
    EXPECT_EQ(RecCalls, (std::vector<std::string>{"three", "nn2", "ok"}));
    EXPECT_EQ(allNotNorm, 3);
    EXPECT_EQ(numBadTests, 2);
    EXPECT_EQ(allErrors, 5);  // 3, and the 2 the rule made of notNorm
    EXPECT_EQ(LastStepResult, 0);
    EXPECT_EQ(StopRequested, 0);
    EXPECT_TRUE(Traced("Step 3 return 0\n"));  // traced before the rule
    EXPECT_TRUE(Traced(" StopRequested=0, hw_errors=0, allNotNorm=3, allErrors=5, numBadTests=2, errors=0\n"));
}

// The loop decides on the kind of a step's end; the value the step gave is
// what the run keeps (LastStepResult, the run histories), an error's own
// value included.
static_assert(StepOutcome::Of(-2).kind == StepOutcome::kError && StepOutcome::Of(-2).Value() == -2);
static_assert(StepOutcome::Of(STEP_RESULT_GOTO).kind == StepOutcome::kJump);
static_assert(StepOutcome::Of(7).kind == StepOutcome::kOutOfNorm && StepOutcome::Of(7).faults == 7);
static_assert(StepOutcome::Of(0).Value() == 0 && StepOutcome::Of(STEP_RESULT_GOTO).Value() == STEP_RESULT_GOTO);

TEST_F(RunLoopTest, AnErrorOfItsOwnValueStopsTheRunAndIsKeptAsGiven) {
    RecAction = [](const std::string& name) { return name == "bad" ? -2 : 0; };
    Rec("bad");
    Rec("after");
    Run();
    EXPECT_EQ(RecCalls, (std::vector<std::string>{"bad"}));
    EXPECT_EQ(LastStepResult, -2);
    EXPECT_EQ(StopRequested, 1);
    EXPECT_EQ(allErrors, 0);
    EXPECT_TRUE(Traced("Step 2 return -2\n"));  // the program head is step 1
}

TEST_F(RunLoopTest, AStopBetweenStepsEndsTheRunWithoutAbortSection) {
    RecAction = [](const std::string& name) {
        if (name == "A") StopRequested = 1;
        return 0;
    };
    Rec("A");
    Rec("B");
    Run();
    EXPECT_EQ(RecCalls, (std::vector<std::string>{"A"}));
    EXPECT_EQ(StopRequested, 1);
    EXPECT_NE(std::string(StatusText), "Завершено.");
}

TEST_F(RunLoopTest, TheStopButtonAsksAndStops) {
    RecAction = [](const std::string& name) {
        if (name == "A") mp_Stop(MainPanel, MP_STOP, EVENT_COMMIT, nullptr, 0, 0);
        return 0;
    };
    popups_->Answer(1);  // "Да"
    Rec("A");
    Rec("B");
    Run();
    EXPECT_EQ(RecCalls, (std::vector<std::string>{"A"}));
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].text, "Прервать исполнение?");
}

TEST_F(RunLoopTest, StartIsNotReenteredWhileRunningAndNotAgainWithinASecond) {
    int inner = 0;
    RecAction = [&](const std::string&) {
        LastFinishTime = -10.0;
        mp_Start(MainPanel, MP_START, EVENT_COMMIT, nullptr, 0, 0);
        ++inner;
        return 0;
    };
    Rec("A");
    Run();
    EXPECT_EQ(RecCalls.size(), 1u);
    EXPECT_EQ(inner, 1);
    RecCalls.clear();
    mp_Start(MainPanel, MP_START, EVENT_COMMIT, nullptr, 0, 0);  // just after the end
    EXPECT_TRUE(RecCalls.empty());
}

// Presses a step-mode button once the run pauses before a step, through the
// pump the pause keeps running.
struct PausePress {
    int control;
    std::vector<std::string> callsWhenPaused;
    bool done = false;
};

void PressWhenPaused(void* data) {
    auto* p = static_cast<PausePress*>(data);
    if (StepMode && MainCtrlAttr(MP_STEP, ATTR_VISIBLE) && !MainCtrlAttr(MP_STEP, ATTR_DIMMED)) {
        p->callsWhenPaused = RecCalls;
        p->done = true;
        LastFinishTime = -10.0;
        mp_Start(MainPanel, p->control, EVENT_COMMIT, nullptr, 0, 0);
        return;
    }
    PostDeferredCall(PressWhenPaused, data);
}

TEST_F(RunLoopTest, ABreakpointPausesBeforeTheMarkedStep) {
    BreakpointsOn = 1;
    Rec("A");
    Rec("B", STEP_FLAG_BREAKPOINT);
    Rec("C", STEP_FLAG_BREAKPOINT | STEP_FLAG_COMMENTED);  // never pauses
    Rec("D");
    PausePress press{MP_CONTINUE};
    PostDeferredCall(PressWhenPaused, &press);
    Run();
    EXPECT_TRUE(press.done);
    EXPECT_EQ(press.callsWhenPaused, (std::vector<std::string>{"A"}));
    EXPECT_EQ(RecCalls, (std::vector<std::string>{"A", "B", "D"}));
    EXPECT_EQ(StepMode, 0);
}

TEST_F(RunLoopTest, StepModeRunsOrSkipsOneStepAtATime) {
    RecAction = [](const std::string& name) {
        if (name == "A") mp_Pause(MainPanel, MP_PAUSE, EVENT_COMMIT, nullptr, 0, 0);
        return 0;
    };
    Rec("A");
    Rec("B");
    Rec("C");
    Rec("D");
    PausePress step{MP_STEP}, skip{MP_SKIP}, cont{MP_CONTINUE};
    // Each press re-arms the next one once it was made.
    struct Chain {
        PausePress* presses[3];
        int at = 0;
    } chain{{&step, &skip, &cont}};
    static Chain* current = nullptr;
    current = &chain;
    struct Driver {
        static void Tick(void*) {
            Chain& c = *current;
            if (c.at >= 3) return;
            PausePress* p = c.presses[c.at];
            if (StepMode && !StepNext && !StepSkip && MainCtrlAttr(MP_STEP, ATTR_VISIBLE) &&
                !MainCtrlAttr(MP_STEP, ATTR_DIMMED)) {
                p->callsWhenPaused = RecCalls;
                p->done = true;
                ++c.at;
                LastFinishTime = -10.0;
                mp_Start(MainPanel, p->control, EVENT_COMMIT, nullptr, 0, 0);
            }
            PostDeferredCall(Tick, nullptr);
        }
    };
    PostDeferredCall(Driver::Tick, nullptr);
    Run();
    chain.at = 3;
    EXPECT_EQ(step.callsWhenPaused, (std::vector<std::string>{"A"}));
    EXPECT_EQ(skip.callsWhenPaused, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(cont.callsWhenPaused, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(RecCalls, (std::vector<std::string>{"A", "B", "D"}));  // C skipped
}

TEST_F(RunLoopTest, AStopDuringAPauseMovesToTheAbortSectionWhichStillPauses) {
    BreakpointsOn = 1;
    Rec("A");
    Rec("B", STEP_FLAG_BREAKPOINT);
    Add("abortTag");
    Rec("off");
    static int phase = 0;
    static std::vector<std::string> callsInAbortPause;
    phase = 0;
    callsInAbortPause.clear();
    struct Stopper {
        static void Tick(void*) {
            bool paused = StepMode && !StepNext && !StepSkip && MainCtrlAttr(MP_STEP, ATTR_VISIBLE);
            if (paused && phase == 0) {
                StopRequested = 1;  // the control unit's STOP, say
                phase = 1;
            } else if (paused && phase == 1 && InAbortSection) {
                // Inside the abort section the stop does not end the pause.
                callsInAbortPause = RecCalls;
                phase = 2;
                LastFinishTime = -10.0;
                mp_Start(MainPanel, MP_CONTINUE, EVENT_COMMIT, nullptr, 0, 0);
                return;
            }
            PostDeferredCall(Tick, nullptr);
        }
    };
    PostDeferredCall(Stopper::Tick, nullptr);
    Run();
    EXPECT_EQ(phase, 2);
    EXPECT_EQ(callsInAbortPause, (std::vector<std::string>{"A"}));
    EXPECT_EQ(RecCalls, (std::vector<std::string>{"A", "off"}));
}

TEST_F(RunLoopTest, WorkingWithoutHardwareWritesNoProtocolAndTouchesNoRelay) {
    SetCtrlVal(MainPanel, MP_SIMULATE, 1);
    int32_t seen = -1;
    RecAction = [&](const std::string&) {
        seen = WithoutHardware;
        return 0;
    };
    Rec("A");
    Run();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(RunProtocolFile, nullptr);
    EXPECT_EQ(WithoutHardware, 1);
}

// A link planted where the run's protocol goes (beside the program, in a
// folder the station's users share): the run's start says the record is not
// kept and names the file, and the file the link points at keeps its bytes
// and its bits.
TEST_F(RunLoopTest, AProtocolThatCannotBeOpenedIsSaidAndNoLinkIsFollowed) {
    const std::string dir = Cp1251Path(TestScratchTestDir()), victim = dir + "/private.txt",
                      log = dir + "/planted.log";
    ASSERT_EQ(SysWriteWholeFile(victim.c_str(), "mine", 4, 0), 0);
    ASSERT_EQ(SystemCp1251("chmod 600 '" + victim + "' && ln -s '" + victim + "' '" + log + "'"), 0);
    std::snprintf(Program.path, sizeof Program.path, "%s/planted.qrx", dir.c_str());
    Rec("A");
    Run();
    Program.path[0] = '\0';
    EXPECT_EQ(RecCalls.size(), 1u) << "the run goes on";
    EXPECT_EQ(RunProtocolFile, nullptr);
    bool told = false;
    for (const auto& p : popups_->Shown())
        told = told || p.text == "Протокол не записан: файл " + log + " не открыт (на месте файла стоит ссылка).";
    EXPECT_TRUE(told) << popups_->Shown().size();
    std::string back;
    ASSERT_EQ(SysReadWholeFile(victim.c_str(), &back, 0), 0);
    EXPECT_EQ(back, "mine");
    int readOnly = -1;
    GetFileAttrs(victim.c_str(), &readOnly, nullptr, nullptr, nullptr);
    EXPECT_EQ(readOnly, 0) << "not made read-only through the link";
}

}  // namespace
