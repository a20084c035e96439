// What the hardware configuration lends core: the chain namers, the
// insulation limit of the setting, and the state lamps of the indicator
// instrument and the control unit.
#include <string>

#include "core/common.h"
#include "hardware/bu6483l.h"
#include "hardware/common.h"
#include "platform/sys/systime.h"

namespace {

// Indices into ControlUnitState.lamps, whose entries are channel numbers of the control unit; an
// entry of zero or less means that no channel is assigned. Reordering these values would send lamp
// commands to other channels.
enum { LAMP_RUN, LAMP_PASS, LAMP_HV, LAMP_FAIL, LAMP_ERROR, LAMP_BEEP };

// The pointer tests come first because the session is read through them. OpenAllInstruments clears
// linesConfigured when the unit has no session, so a failed opening also ends here.
bool UnitPresent() {
    const ControlUnit& u = ControlUnitState;
    return u.instr && u.instr->session && u.linesConfigured != 0;
}

// Dereferences instr without a test, so callers check UnitPresent first. An unassigned lamp is
// skipped without an error.
void UnitChan(int lamp, int on) {
    int chan = ControlUnitState.lamps[lamp];
    if (chan > 0) bu6483l_set_chan(ControlUnitState.instr->session, chan, on ? 1 : 0);
}

// Holds the calling thread for the whole tone. Without a beeper channel it returns at once, so no
// time is spent on a silent wait.
void Beep(double seconds) {
    if (ControlUnitState.lamps[LAMP_BEEP] <= 0) return;
    UnitChan(LAMP_BEEP, 1);
    Delay(seconds);
    UnitChan(LAMP_BEEP, 0);
}

// The system contact name of the indicator's 1-based channel; NULL for none.
const char* IndicatorLampName(int channel) {
    // Channels run from 1 to chanCount while the array starts at 0. DriveIndicator passes 0 for a
    // state without a lamp, and the null returned for it makes IndicatorLamps do nothing.
    if (!StateInstr || channel <= 0 || channel > StateInstr->chanCount || !StateInstr->chans) return nullptr;
    const char* name = StateInstr->chans[channel - 1].uutName;
    return name[0] ? name : nullptr;
}

// Takes one contact name or a comma-joined list; either way it travels as a single text, so line
// and texts hold one entry each.
void IndicatorLamps(const char* names, int on) {
    if (!names || !names[0]) return;
    int32_t line = StateLine;
    const char* texts[1] = {names};
    StartCmdTaskByChannels(nullptr, "", on ? 1 : 0, 0.0, 0.0, 0, 1, &line, texts);
}

// The value is compared whole, not as a mask: 0x03 selects no lamp, and neither does 0x04. Zero
// turns the named lamps off whatever the value of on.
void DriveIndicator(uint32_t bits, int on) {
    if (!StateInstr) return;
    if (bits == 0) {
        std::string all;
        // The four names are joined so that one command switches them all. A lamp without a name
        // adds no comma, and if none has a name the empty list ends in IndicatorLamps.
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

// Zero goes to the driver as one call for all channels instead of through UnitChan. Other values
// must match a case exactly, and unknown ones do nothing.
void DriveUnit(uint32_t bits, int on) {
    if (!UnitPresent()) return;
    ControlUnit& u = ControlUnitState;
    if (bits == 0) {
        bu6483l_set_all_chans(u.instr->session, 0);
        return;
    }
    // With longHv set the high-voltage lamp is lit by DriveHvLamp, so 0x02 is ignored here. States
    // 0x04, 0x08 and 0x10 put out that lamp and the beeper, even when on is 0.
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
            // The run tone needs a run lamp to be assigned; the other states beep whether or not
            // their lamp exists.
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
            // Three tones of 0.07 s with two gaps of 0.025 s hold the caller for 0.26 s.
            if (on)
                for (int i = 0; i < 3; ++i) {
                    if (i) Delay(0.025);
                    Beep(0.07);
                }
            break;
        default: break;
    }
}

// Asks only whether the records are set. UnitPresent makes the stricter test for a session before
// the unit's driver is called.
bool StateLampsPresent() { return StateInstr || ControlUnitState.instr; }

// The indicator goes first because the unit's tones block, and its lamp command would otherwise
// wait for them.
void DriveStateLamps(uint32_t bits, int on) {
    DriveIndicator(bits, on);
    DriveUnit(bits, on);
}

// The counterpart of the longHv branch in DriveUnit; without longHv it does nothing. The beeper
// channel is switched off in both directions: on gives one pulse of 0.07 s, off makes sure that it
// is silent.
void DriveHvLamp(int on) {
    if (!UnitPresent() || !ControlUnitState.longHv) return;
    UnitChan(LAMP_HV, on);
    if (ControlUnitState.lamps[LAMP_BEEP] > 0) {
        if (on) {
            UnitChan(LAMP_BEEP, 1);
            Delay(0.07);
        }
        UnitChan(LAMP_BEEP, 0);
    }
}

// On false the caller's limit is left untouched, so it must hold its own value beforehand.
bool RizLimitFromSetting(int* limit) {
    if (!d6483 || !d6483->meas.rizLimitFromSetting) return false;
    *limit = d6483->meas.rizLimitMOhm;
    return true;
}

// Returns the previous state so that a caller can switch the limit for a while and hand the old
// value back. Without a configuration block it stores nothing and returns 0.
int32_t SwitchRizLimitFromSetting(int32_t on) {
    if (!d6483) return 0;
    int32_t was = d6483->meas.rizLimitFromSetting;
    d6483->meas.rizLimitFromSetting = on;
    return was;
}

}  // namespace

namespace {

// A zeroed table of full size, so that an index below MEAS_MODE_COUNT is valid before real hooks
// are installed.
MeasModeRow NoMeasModes[MEAS_MODE_COUNT] = {};
MeasModeRow* NoModeTable() { return NoMeasModes; }
// Reports that nothing was read: the position does not move, and length and ok become 0. The value
// output is not written, so callers must look at ok first.
const char* NothingRead(const char* pos, char*, int, int* length, int* ok, double*) {
    if (length) *length = 0;
    if (ok) *ok = 0;
    return pos;
}
const char* NoIntRead(const char* pos, char*, int, int* length, int* ok, int32_t*) {
    if (length) *length = 0;
    if (ok) *ok = 0;
    return pos;
}
// Leaves an empty string in the buffer, which keeps old text from being taken for a name.
const char* NoNameToken(const char* pos, char* buffer, int maximum, int* length) {
    if (buffer && maximum > 0) buffer[0] = '\0';
    if (length) *length = 0;
    return pos;
}
int32_t NoSetupMeasMode(MeasModeIndex) { return -1; }
int32_t NoMeasureInCurrentMode(int32_t, double, double*) { return -1; }
MeasModeSettings* NoGetModeSettings(MeasModeIndex) { return nullptr; }
void NoPostProcessMeasValue(MeasModeIndex, int32_t, double*) { }
void NoSettleAfterConnect() { }
void NoStoreDefaultMeasSettings() { }
void NoSetCurrentMeasMode(MeasModeIndex) { }
void NoStartMeasWorker() { }
int32_t NoConfigureInterlocks() { return -1; }
// Passes the status through unchanged, unlike its neighbours that return -1, so an earlier result
// survives the call.
int32_t NoCheckRepairLink(int32_t status) { return status; }
int32_t NoMeasureViaWorker(MeasModeIndex, double*, double*) { return -1; }
int32_t NoSelectMeasInputLine(int32_t) { return -1; }
const char* NoSubstStrVar(const char* pos, char*, int) { return pos; }
int NoParseCriterion(int, const char**, NormCriterion*, char*) { return -1; }
int NoCheckCriterion(const int32_t*, const double*, double, double) { return 1; }
int NoCriterionMaxMagnitude(const int32_t*, const double*, double, double*) { return 0; }
// The routine is not run and no task exists, so the null result must not be waited on as a task.
ParallelTask* NoStartParallelTask(uintptr_t, ParallelTaskRoutine, uintptr_t) { return nullptr; }
void NoStopParallelTask(ParallelTask*, int, int) { }
void NoWaitParallelTask(const char*, double) { }
void NoAttentionHighVolt(int, int) { }
void NoUpdateSelfTestRelaysItem(int) { }
void NoRemoveConnectHwItem() { }
int NoSetInstanceHardwareHolder(uint32_t) { return -1; }

}  // namespace

// Built at compile time, so hooks can be called even from static constructors, and callers such as
// SetupD6483 use them without a null test. Designated initializers must keep the declaration order
// of HardwareHookTable.
constinit HardwareHookTable HardwareHooks = {
    .measModeTable = NoModeTable,
    .setupMeasMode = NoSetupMeasMode,
    .measureInCurrentMode = NoMeasureInCurrentMode,
    .getModeSettings = NoGetModeSettings,
    .postProcessMeasValue = NoPostProcessMeasValue,
    .settleAfterConnect = NoSettleAfterConnect,
    .storeDefaultMeasSettings = NoStoreDefaultMeasSettings,
    .setCurrentMeasMode = NoSetCurrentMeasMode,
    .startMeasWorker = NoStartMeasWorker,
    .configureInterlocks = NoConfigureInterlocks,
    .checkRepairLink = NoCheckRepairLink,
    .measureViaWorker = NoMeasureViaWorker,
    .selectMeasInputLine = NoSelectMeasInputLine,
    .parseValueOrToken = NothingRead,
    .parseNumOperand = NothingRead,
    .parseIntOperand = NoIntRead,
    .expandNameToken = NoNameToken,
    .substStrVar = NoSubstStrVar,
    .parseCriterion = NoParseCriterion,
    .checkCriterion = NoCheckCriterion,
    .criterionMaxMagnitude = NoCriterionMaxMagnitude,
    .startParallelTask = NoStartParallelTask,
    .stopParallelTask = NoStopParallelTask,
    .waitParallelTask = NoWaitParallelTask,
    .attentionHighVolt = NoAttentionHighVolt,
    .updateSelfTestRelaysItem = NoUpdateSelfTestRelaysItem,
    .removeConnectHwItem = NoRemoveConnectHwItem,
    .setInstanceHardwareHolder = NoSetInstanceHardwareHolder,
};

// Must run before core relies on these entries; running it again just stores the same pointers.
// The functions look at d6483 and the lamp state on each call, so registration may come before the
// hardware is opened.
void RegisterHardwareHooks() {
    CoreHooks.chainName = ChainName;
    CoreHooks.workChainName = WorkChainName;
    CoreHooks.pointChainName = PointChainName;
    CoreHooks.rizLimitFromSetting = RizLimitFromSetting;
    CoreHooks.switchRizLimitFromSetting = SwitchRizLimitFromSetting;
    CoreHooks.stateLampsPresent = StateLampsPresent;
    CoreHooks.driveStateLamps = DriveStateLamps;
    CoreHooks.driveHvLamp = DriveHvLamp;
    CoreHooks.startPanelOk = startp_OK;
}
