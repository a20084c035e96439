// What the executor lends the subsystems below it: the event pump, the
// expansion of report templates, the parallel tasks and the high-voltage
// attention; and the safe defaults of the hooks it calls above it.
#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "script/Script.h"
#include "steps/StepCommon.h"
#include "steps/StepsInternal.h"
#include "platform/ui/ui.h"

constinit StepsHookTable StepsHooks = {
    .layoutMainWindow = [] {},
    .setMainMenuItemDimmed = [](int, int, int) {},
    .discardMainMenuItem = [](int, int) {},
    .addStepListAppend = [](const char*, int) {},
    .addStepMenuAppend = [](const char*, void*) {},
    .addStepsClear = [] {},
    .measureListText = [](const char*) { return 0; },
    .stepTablePanel = [] { return 0; },
    .stepTableInsertRow = [](int, const char*, const char*) {},
    .stepTableClear = [] {},
    .stepTableSetMark = [](int, int) {},
    .stepTableSetActiveRow = [](int) {},
    .stepTableSetCommentEditable = [](int, int) {},
    .mtstpSelChange = [](int, int) {},
    .setStepPanelsMode = [] {},
    .setRunProgress = [](double, double) {},
    .setAllReadyPictVisible = [](int) {},
    .setHVPictVisible = [](int, int) {},
    .showRunClock = [](const char*) {},
    .showChannelList = [](const char* const*) { return 0; },
    .waitBarCodeScan = [](char* code, int size) {
        if (code && size > 0) code[0] = '\0';
        return -1;
    },
    .saveRichTextAsRtf = [](int, int, const char*, int, int*) { return 0; },
    .finishDocxProtocol = [] {},
    .viewLogFile = [](int) {},
    .viewRunProtocolSoFar = [] { return -1; },
    .showRunSummary = [] {},
    .importPairLines = [](int, std::vector<ImportedPairLine>*) { return false; },
    .ensureChainsTranslated = [] { return -1; },
    .resetChainNorms = [] {},
    .resetMeasuringRun = [] {},
};

namespace {

// The operator is told of a lost record as soon as the pump comes round,
// with the test voltage off as whenever someone is told something.
void ShowProtocolLoss(void*) {
    if (TerminationSignal.load() || !ProtocolLoss()[0]) return;
    HighVoltOffForOperator();
    MsgBoxError("%s", ProtocolLoss());
}

void TellProtocolLost(const char*) { PostDeferredCall(ShowProtocolLoss, nullptr); }

}  // namespace

void RegisterStepsHooks() {
    RegisterScriptHooks();
    CoreHooks.protocolLost = TellProtocolLost;
    CoreHooks.pumpEvents = ExecPumpEvents;
    CoreHooks.pumpEventsIfDue = ExecPumpEventsIfDue;
    CoreHooks.pumpEventsWait = ExecPumpEventsWait;
    MeasureHooks.pumpEventsUntilWoken = ExecPumpEventsUntilWoken;
    HardwareHooks.startParallelTask = StartParallelTask;
    HardwareHooks.stopParallelTask = StopParallelTask;
    HardwareHooks.waitParallelTask = WaitParallelTask;
    HardwareHooks.attentionHighVolt = ExecAttentionHighVolt;
    ScriptHooks.delayWithCountdown = DelayWithCountdown;
    ScriptHooks.showCurrentStepPanel = ShowCurrentStepPanel;
    ScriptHooks.debugPause = DebugPause;
    ScriptHooks.mbInstrQuery = MBInstrQuery;
    ScriptHooks.findTemplateParam = FindTemplateParam;
}
