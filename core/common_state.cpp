// The state word of the tester and its lamps (the indicator instrument and
// the control unit), the result panel PFP, and the two debugging aids that
// open the multimeter on the contacts of an out-of-norm reading.
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "hardware/bu6483l.h"
#include "hardware/common.h"
#include "hardware/vq6483vxi_32.h"
#include "measure/MultimeterPanel.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

uint32_t SystemStateWord = 0;
int ResultPanel = 0;
int32_t ResultPanelShows = 0;
int32_t MmPopupOnShort = 0;
int32_t MmPopupOnShort11 = 0;
int32_t MmPopupOnBreak = 0;

namespace {

enum { LAMP_RUN, LAMP_PASS, LAMP_HV, LAMP_FAIL, LAMP_ERROR, LAMP_BEEP };

bool UnitPresent() {
    const ControlUnit& u = ControlUnitState;
    return u.instr && u.instr->session && u.linesConfigured != 0;
}

void UnitChan(int lamp, int on) {
    int chan = ControlUnitState.lamps[lamp];
    if (chan > 0) bu6483l_set_chan(ControlUnitState.instr->session, chan, on ? 1 : 0);
}

void Beep(double seconds) {
    if (ControlUnitState.lamps[LAMP_BEEP] <= 0) return;
    UnitChan(LAMP_BEEP, 1);
    Delay(seconds);
    UnitChan(LAMP_BEEP, 0);
}

// The system contact name of the indicator's 1-based channel; NULL for none.
const char* IndicatorLampName(int channel) {
    if (!StateInstr || channel <= 0 || channel > StateInstr->chanCount || !StateInstr->chans) return nullptr;
    const char* name = StateInstr->chans[channel - 1].uutName;
    return name[0] ? name : nullptr;
}

void IndicatorLamps(const char* names, int on) {
    if (!names || !names[0]) return;
    int32_t line = StateLine;
    const char* texts[1] = {names};
    StartCmdTaskByChannels(nullptr, "", on ? 1 : 0, 0.0, 0.0, 0, 1, &line, texts);
}

void DriveIndicator(uint32_t bits, int on) {
    if (!StateInstr) return;
    if (bits == 0) {
        std::string all;
        for (int ch : {StateRun, StateHv, StatePass, StateFail}) {
            const char* n = IndicatorLampName(ch);
            if (!n) continue;
            if (!all.empty()) all += ",";
            all += n;
        }
        IndicatorLamps(all.c_str(), 0);
        return;
    }
    int ch = bits == 0x01 ? StateRun : bits == 0x02 ? StateHv : bits == 0x08 ? StatePass : bits == 0x10 ? StateFail : 0;
    IndicatorLamps(IndicatorLampName(ch), on);
}

void DriveUnit(uint32_t bits, int on) {
    if (!UnitPresent()) return;
    ControlUnit& u = ControlUnitState;
    if (bits == 0) {
        bu6483l_set_all_chans(u.instr->session, 0);
        return;
    }
    if (u.longHv) {
        switch (bits) {
            case 0x01: UnitChan(LAMP_RUN, on); break;
            case 0x04: case 0x08: case 0x10:
                UnitChan(LAMP_HV, 0);
                UnitChan(LAMP_BEEP, 0);
                break;
            default: break;
        }
        return;
    }
    switch (bits) {
        case 0x01:
            UnitChan(LAMP_RUN, on);
            if (on && u.lamps[LAMP_RUN] > 0) Beep(0.07);
            break;
        case 0x02: UnitChan(LAMP_HV, on); break;
        case 0x04:
            UnitChan(LAMP_ERROR, on);
            if (on) Beep(0.04);
            break;
        case 0x08:
            UnitChan(LAMP_PASS, on);
            if (on) Beep(0.07);
            break;
        case 0x10:
            UnitChan(LAMP_FAIL, on);
            if (on)
                for (int i = 0; i < 3; ++i) {
                    if (i) Delay(0.025);
                    Beep(0.07);
                }
            break;
        default: break;
    }
}

void RegisterStateCallbacks() {
    UiRegisterPanelCallback("pfp_Callback", pfp_Callback);
    UiRegisterCtrlCallback("pfp_Close", pfp_Close);
}

void ShowVerdict(uint32_t offBit, uint32_t onBit, int showPass) {
    DisplayState(offBit, 0);
    DisplayState(onBit, 1);
    if (WithoutHardware || !ShowResultPanel) return;
    if (ResultPanel <= 0) {
        RegisterStateCallbacks();
        ResultPanel = LoadPanel(0, "QRX.uir", PFP);
        if (ResultPanel <= 0) {
            ResultPanel = 0;
            return;
        }
    }
    SetCtrlAttribute(ResultPanel, PFP_PASS, ATTR_VISIBLE, showPass);
    SetCtrlAttribute(ResultPanel, PFP_FAIL, ATTR_VISIBLE, !showPass);
    if (MainPanel > 0) CenterPanelOverPanel(MainPanel, ResultPanel);
    DisplayPanel(ResultPanel);
    ResultPanelShows = showPass ? 1 : 2;
}

void MultimeterOnPresentContacts(const char* text) {
    if (!instr6483 || !instr6483->session || MaxPoints <= 0) return;
    StagedSwitchTime = 0.0;  // no staged disconnection while the operator looks
    std::vector<uint32_t> routes(static_cast<size_t>(MaxPoints) + 1, 0);
    int32_t count = MaxPoints;
    if (vq6483_route_q(instr6483->session, &count, routes.data()) < 0 || count <= 0) return;
    int mode = d6483 ? d6483->meas.current.mode : 0;
    SaveMeasSettings();
    MessagePopup(ProductTitle, text);
    DisplayMultimeter(mode, 1);
    int visible = 1;
    while (MultimeterPanel > 0 && GetPanelAttribute(MultimeterPanel, ATTR_VISIBLE, &visible) >= 0 && visible)
        PumpEventsWait(kPumpWaitSlice);
    RestoreMeasSettings();
    SetupMeasMode(mode);
}

}  // namespace

void DisplayState(uint32_t bits, int on) {
    if (!StateInstr && !ControlUnitState.instr) return;
    if (WithoutHardware && bits != 0) return;
    uint32_t word = bits == 0 ? 0 : on ? (SystemStateWord | bits) : (SystemStateWord & ~bits);
    if (word == SystemStateWord) return;
    SystemStateWord = word;
    DriveIndicator(bits, on);
    DriveUnit(bits, on);
}

int32_t HvLampState = 0;

void SetHvLamp(int on) {
    HvLampState = on ? 1 : 0;
    if (WithoutHardware || !UnitPresent() || !ControlUnitState.longHv) return;
    UnitChan(LAMP_HV, on);
    if (ControlUnitState.lamps[LAMP_BEEP] > 0) {
        if (on) {
            UnitChan(LAMP_BEEP, 1);
            Delay(0.07);
        }
        UnitChan(LAMP_BEEP, 0);
    }
}

void ShowPassResult() { ShowVerdict(0x10, 0x08, 1); }
void ShowFailResult() { ShowVerdict(0x08, 0x10, 0); }

void HideResultPanel() {
    if (!IsRunning) DisplayState(0, 0);
    if (!ShowResultPanel || ResultPanel <= 0 || ResultPanelShows == 0) return;
    SetCtrlAttribute(ResultPanel, PFP_PASS, ATTR_VISIBLE, 0);
    SetCtrlAttribute(ResultPanel, PFP_FAIL, ATTR_VISIBLE, 0);
    HidePanel(ResultPanel);
    ResultPanelShows = 0;
    ProcessSystemEvents();
    if (MainPanel > 0) SetActivePanel(MainPanel);
}

int pfp_Callback(int, int event, void*, int, int) {
    // The verdict stays until the operator acknowledges it: another window
    // taking the focus does not take it away.
    if (event == EVENT_LEFT_CLICK) HideResultPanel();
    return 0;
}

int pfp_Close(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) HideResultPanel();
    return 0;
}

void dbgPupupKZ_MM(int count1, int count2) {
    if (!(MmPopupOnShort || (MmPopupOnShort11 && count1 == 1 && count2 == 1))) return;
    MultimeterOnPresentContacts(
        "Сопротивление ниже нормы.\nНа текущих контактах будет запущена панель мультиметра,\n"
        "исполнение программы продолжится после закрытия окна мультиметра.");
}

void dbgPopupBreak_MM() {
    if (!MmPopupOnBreak) return;
    MultimeterOnPresentContacts(
        "Сопротивление выше нормы.\nНа текущих контактах будет запущена панель мультиметра,\n"
        "исполнение программы продолжится после закрытия окна мультиметра.");
}
