// What the measurement engine lends the subsystems below it: the multimeter
// opened on the contacts of an out-of-norm reading, the modes table, the
// meter set-up and measuring.
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/vq6483vxi_32.h"
#include "measure/Meas6483.h"
#include "measure/MultimeterPanel.h"
#include "platform/ui/ui.h"

namespace {

void MultimeterOnPresentContacts(const char* text) {
    if (!instr6483 || !instr6483->session || MaxPoints <= 0) return;
    StagedSwitchTime = 0.0;  // no staged disconnection while the operator looks
    std::vector<uint32_t> routes(static_cast<size_t>(MaxPoints) + 1, 0);
    int32_t count = MaxPoints;
    if (vq6483_route_q(instr6483->session, &count, routes.data()) < 0 || count <= 0) return;
    int mode = d6483 ? d6483->meas.current.mode : 0;
    SaveMeasSettings();
    // The operator is told and measures with the test voltage off.
    HighVoltOffForOperator();
    MessagePopup(ProductTitle, text);
    DisplayMultimeter(mode, 1);
    int visible = 1;
    while (MultimeterPanel > 0 && GetPanelAttribute(MultimeterPanel, ATTR_VISIBLE, &visible) >= 0 && visible)
        CoreHooks.pumpEventsWait(kPumpWaitSlice);
    RestoreMeasSettings();
    SetupMeasMode(mode);
}

MeasModeRow* ModeTable() { return MeasModeTable; }

}  // namespace

void RegisterMeasureHooks() {
    RegisterHardwareHooks();
    CoreHooks.multimeterOnPresentContacts = MultimeterOnPresentContacts;
    HardwareHooks.measModeTable = ModeTable;
    HardwareHooks.setupMeasMode = SetupMeasMode;
    HardwareHooks.measureInCurrentMode = MeasureInCurrentMode;
    HardwareHooks.getModeSettings = GetModeSettings;
    HardwareHooks.postProcessMeasValue = PostProcessMeasValue;
    HardwareHooks.settleAfterConnect = SettleAfterConnect;
    HardwareHooks.storeDefaultMeasSettings = StoreDefaultMeasSettings;
    HardwareHooks.setCurrentMeasMode = SetCurrentMeasMode;
    HardwareHooks.startMeasWorker = StartMeasWorker;
    HardwareHooks.configureInterlocks = ConfigureInterlocks;
    HardwareHooks.checkRepairLink = CheckRepairLink;
    HardwareHooks.measureViaWorker = MeasureViaWorker;
    HardwareHooks.selectMeasInputLine = SelectMeasInputLine;
}
