// The state word of the tester and its lamps (the indicator instrument and
// the control unit), the result panel PFP, and the two debugging aids that
// open the multimeter on the contacts of an out-of-norm reading.
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"

uint32_t SystemStateWord = 0;
int ResultPanel = 0;
int32_t ResultPanelShows = 0;
int32_t MmPopupOnShort = 0;
int32_t MmPopupOnShort11 = 0;
int32_t MmPopupSingleHeld = 0;
int32_t MmPopupOnBreak = 0;

namespace {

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
    // A verdict whose record was lost says so beside it.
    std::string lost = ProtocolLoss();
    if (const size_t colon = lost.find(": "); colon != std::string::npos) lost.replace(colon, 2, ":\n");
    SetCtrlVal(ResultPanel, PFP_LOST, lost.c_str());
    SetCtrlAttribute(ResultPanel, PFP_LOST, ATTR_VISIBLE, lost.empty() ? 0 : 1);
    if (MainPanel > 0) CenterPanelOverPanel(MainPanel, ResultPanel);
    DisplayPanel(ResultPanel);
    ResultPanelShows = showPass ? 1 : 2;
}

void MultimeterOnPresentContacts(const char* text) { CoreHooks.multimeterOnPresentContacts(text); }

}  // namespace

void DisplayState(uint32_t bits, int on) {
    if (!CoreHooks.stateLampsPresent()) return;
    if (WithoutHardware && bits != 0) return;
    uint32_t word = bits == 0 ? 0 : on ? (SystemStateWord | bits) : (SystemStateWord & ~bits);
    if (word == SystemStateWord) return;
    SystemStateWord = word;
    CoreHooks.driveStateLamps(bits, on);
}

int32_t HvLampState = 0;

void SetHvLamp(int on) {
    HvLampState = on ? 1 : 0;
    if (WithoutHardware) return;
    CoreHooks.driveHvLamp(on);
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
    if (!(MmPopupOnShort || (MmPopupOnShort11 && !MmPopupSingleHeld && count1 == 1 && count2 == 1))) return;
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
