// What the shell lends the subsystems below it; the program's start-up
// fills every subsystem's hooks through here.
#include "core/common.h"
#include "hardware/common.h"
#include "libraries/Libraries.h"
#include "measure/Measure.h"
#include "script/Script.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"
#include "steps_measure/StepsMeasure.h"
#include "steps_uut/StepsUut.h"

// Stores the addresses of shell functions in the hook tables of the core, hardware, measure, steps
// and libraries code, so that those layers can reach windows, menus and the log without calling
// the shell by name. RunProgram calls it before anything else, ahead of the user-interface run
// time, the panels and the configuration, so later start-up steps find the slots filled. Only
// addresses are taken here, so no panel has to exist yet.
void RegisterShellHooks() {
    // Runs first, so a slot set both there and below ends with the value from below.
    RegisterStepsMeasureHooks();
    // The main window's layout and menus, the log windows and the report viewer.
    StepsHooks.layoutMainWindow = LayoutMainWindow;
    // The last argument is 1 to dim and 0 to enable: an empty OK_FILES_ROOT makes DimListItems
    // pass 1.
    StepsHooks.setMainMenuItemDimmed = SetMainMenuItemDimmed;
    StepsHooks.discardMainMenuItem = DiscardMainMenuItem;
    StepsHooks.addStepListAppend = AddStepListAppend;
    StepsHooks.addStepMenuAppend = AddStepMenuAppend;
    StepsHooks.addStepsClear = AddStepsClear;
    StepsHooks.measureListText = MeasureListText;
    StepsHooks.stepTablePanel = StepTablePanel;
    StepsHooks.stepTableInsertRow = StepTableInsertRow;
    StepsHooks.stepTableClear = StepTableClear;
    StepsHooks.stepTableSetMark = StepTableSetMark;
    StepsHooks.stepTableSetActiveRow = StepTableSetActiveRow;
    StepsHooks.stepTableSetCommentEditable = StepTableSetCommentEditable;
    StepsHooks.mtstpSelChange = mtstp_SelChange;
    StepsHooks.setStepPanelsMode = SetStepPanelsMode;
    StepsHooks.setRunProgress = SetRunProgress;
    StepsHooks.setAllReadyPictVisible = SetAllReadyPictVisible;
    StepsHooks.setHVPictVisible = SetHVPictVisible;
    StepsHooks.showRunClock = ShowRunClock;
    StepsHooks.showChannelList = ShowChannelList;
    StepsHooks.waitBarCodeScan = WaitBarCodeScan;
    StepsHooks.saveRichTextAsRtf = SaveRichTextAsRtf;
    // Can be called with no document open: the paste, save and close are skipped when DocxDocPath
    // is empty, and only ForgetDocxDocument runs.
    StepsHooks.finishDocxProtocol = FinishDocxProtocol;
    StepsHooks.viewLogFile = ViewLogFile;
    StepsHooks.viewRunProtocolSoFar = ViewRunProtocolSoFar;
    StepsHooks.showRunSummary = ShowRunSummary;
    CoreHooks.setInstanceBusy = SetInstanceBusy;
    HardwareHooks.updateSelfTestRelaysItem = UpdateSelfTestRelaysItem;
    HardwareHooks.removeConnectHwItem = RemoveConnectHwItem;
    HardwareHooks.setInstanceHardwareHolder = SetInstanceHardwareHolder;
    MeasureHooks.setStepProgress = ShowStepProgress;
    // This slot gets ShowTestReadyPict, a different function from the SetTestReadyPictVisible that
    // LoadMainPanels calls directly.
    MeasureHooks.setTestReadyPictVisible = ShowTestReadyPict;
    StepsUutHooks.loadChannelPanels = LoadChannelPanels;
    StepsUutHooks.selectChannel = SelectChannel;
    StepsUutHooks.showCreateChainPanel = ShowCreateChainPanel;
    StepsUutHooks.showCreateRangePanel = ShowCreateRangePanel;
    StepsMeasureHooks.highVoltCountdown = HighVoltCountdown;
    LibrariesHooks.askSaveModified = AskSaveModified;
    // ShutDownInOrder calls the same function directly, before the measuring worker stops and the
    // instruments close.
    LibrariesHooks.freeTestProgram = FreeTestProgram;
    LibrariesHooks.refreshStepTable = RefreshStepTable;
    LibrariesHooks.mpPitch = mp_Pitch;
}
