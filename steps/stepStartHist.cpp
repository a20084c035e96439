// The run-history step: recording starts, and an interrupted run may resume.
#include <cstdio>

#include "platform/sys/systime.h"
#include "stepStartHist.h"
#include "steps/StepSkeleton.h"

namespace {

// Switches run-history recording on and decides whether an interrupted run is resumed. Run sets
// the flag, then calls RunHistLoad; a result of 0 ends the step there, any other leads to a
// question for the operator. Yes keeps what was loaded and logs the choice, no hands over to
// RunHistFinish(0). The step returns 0 on each path, and its record has no settings of its own.
struct StartHist : HeadOnlyStep {
    static constexpr const char* kTitle = "Старт записи истории исполнения";
    static constexpr const char* kKey = "starthist";
    static constexpr const char* kPanelFile = "stepStartHist.uir";
    static constexpr int kPanel = STARTHISTP;

    static void Describe(Record* r, DescribeOut& out) {
        out.Printf("%s\n", "Старт записи истории исполнения");
        return DescribeComment(&r->head, out);
    }
    static int Run(Record*) {
        // Set ahead of RunHistLoad, so the flag is on even when the load returns 0 and the step
        // ends there.
        RunHistEnabled = 1;
        if (RunHistLoad() == 0) return 0;
        if (MsgBoxYesNo("%s", "Предыдущий запуск прикладной программы не был успешно завершен.\nПропустить дальнейшие "
                              "успешные проверки и продолжить с той,\nгде была обнаружена ошибка?")) {
            LogMsg(LOG_TEXT, "%s", "__________________________________________________\n");
            LogMsg(LOG_INFO, "%s",
                   "Предыдущий запуск прикладной программы не был успешно завершен.\nдальнейшие успешные проверки "
                   "пропускаются, исполнение продолжается\nс той проверки, где при последнем запуске была обнаружена "
                   "ошибка.");
        } else {
            RunHistFinish(0);
        }
        return 0;
    }
};

}  // namespace

static intptr_t starthist_Query(int index) { return StepType<StartHist>::Query(index); }
static const StepTypeRegistrar registered({.query = starthist_Query, .menuGroup = STEP_MENU_MEASURE, .menuPlace = 70,
                                           .offered = 0});
