// PROVISIONAL stand-ins for the measurement engine, until it is built: the
// lists of the current check and the entries the configuration calls.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "measure/Meas6483.h"
#include "platform/sys/systime.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

// Keeps the shared lists and counts of a check and drives the meter directly on the calling
// thread. SetupMeasMode picks the input line, writes the mode's stored settings block to the
// driver and copies it to d6483->meas.current. MeasureViaWorker then reads in whatever mode is
// set, and CheckRepairLink takes current.mode to restore that mode after a repair. Without
// hardware or a session, set-up still updates the current settings and a reading comes back as
// zero.
uint32_t ChainOptionMask = 0;
ChainRecord* XChains = nullptr;
int32_t XChainCount = 0;
int32_t* XChainContactPool = nullptr;
int32_t XChainContactPoolUsed = 0;
GroupEquivRecord* GroupEquivPoints = nullptr;
int32_t GroupEquivCount = 0;
int32_t* CheckPointList = nullptr;
int32_t CheckPointCount = 0;
int32_t* GroupList1 = nullptr;
int32_t GroupList1Count = 0;
int32_t* GroupList2 = nullptr;
int32_t GroupList2Count = 0;
int32_t* StagedContacts1 = nullptr;
int32_t StagedContacts1Count = 0;
int32_t* StagedContacts2 = nullptr;
int32_t StagedContacts2Count = 0;
CheckResultGroup* ResultGroups = nullptr;
int32_t ResultGroupCount = 0;
int32_t* ResultPool = nullptr;
int32_t ResultPoolUsed = 0;
int32_t* FaultyPoints = nullptr;
int32_t FaultyPointCount = 0;
ZChainRecord* ZChains = nullptr;
int32_t ZChainCount = 0;
int32_t* ZChainPool = nullptr;
int32_t ZChainPoolUsed = 0;
int32_t FaultyChainCount = 0;
int32_t FaultyChain2Count = 0;

int32_t MeasWorkerStarted = 0;
int32_t MeasWorkerCommand = 255;

// Only the counts go to zero: the arrays keep their memory and old contents, and GroupEquivCount
// is left alone.
void ClearCheckListCounts() {
    CheckPointCount = GroupList1Count = GroupList2Count = 0;
    StagedContacts1Count = StagedContacts2Count = 0;
    ResultGroupCount = ResultPoolUsed = FaultyPointCount = 0;
    XChainCount = XChainContactPoolUsed = 0;
    ZChainCount = ZChainPoolUsed = 0;
    FaultyChainCount = FaultyChain2Count = 0;
}

void StartMeasWorker() {
    if (MeasWorkerStarted) return;
    MeasWorkerCommand = 255;
    MeasWorkerStarted = 1;
}

// Records the mode number only; the driver is not called. An unchanged mode returns before the
// trace, so the log shows changes alone.
void SetCurrentMeasMode(MeasModeIndex index) {
    if (!d6483) return;
    MeasModeSettings& cur = d6483->meas.current;
    if (cur.mode == index) return;
    if (SpyTrace) {
        if (index == 0) SpyTrace(32, "Set MeasMode OFF\n");
        else if (index > 0 && index < MEAS_MODE_COUNT && MeasModeTable[index].keywords[0])
            SpyTrace(32, "Set MeasMode = %s\n", MeasModeTable[index].keywords[0]);
    }
    cur.mode = index;
}

// The image is allocated once and overwritten by later calls; if the allocation fails, nothing is
// stored.
void StoreDefaultMeasSettings() {
    if (!d6483) return;
    if (!d6483->measDefault)
        d6483->measDefault = static_cast<MeasSettingsImage*>(MemAlloc(MEM_HERE, sizeof(MeasSettingsImage)));
    if (d6483->measDefault) std::memcpy(d6483->measDefault, &d6483->meas, sizeof(MeasSettingsImage));
}
// ---- meter set-up and measuring (PROVISIONAL) --------------------------------------

namespace {

// The top bit makes the cast value negative, so callers that test for a status below zero see a
// failure.
constexpr int32_t kNoSettings = static_cast<int32_t>(0xBFFC080F);
int32_t g_inputLine = -1;  // remembered input line, -1 not yet set

void ResetOverRangeTexts() {
    std::strcpy(OhmsOverText, ">>");
    std::strcpy(VoltsOverText, ">>");
    std::strcpy(FaradsOverText, ">>");
    OhmsOverBound = 5e10;
}

bool IsLinkLoss(int32_t status) {
    return status == static_cast<int32_t>(0xBFFC080C) || status == static_cast<int32_t>(0xBFFC080D) ||
           status == static_cast<int32_t>(0xBFFC080E);
}

}  // namespace

// Some modes share a block: 1 with 11, 9 with 10, and 12 to 26 together, so a change made for one
// shows in the others. Numbers outside 1 to 26 give null, which is why SetupMeasMode deals with 0
// before the lookup.
MeasModeSettings* GetModeSettings(MeasModeIndex index) {
    if (!d6483) return nullptr;
    MeasModeSettings* b = d6483->meas.blocks;
    switch (index) {
        case 1: case 11: return &b[MEAS_KIND_R];
        case 2: return &b[MEAS_KIND_RIZ];
        case 3: return &b[MEAS_KIND_PRIZ];
        case 4: return &b[MEAS_KIND_UDC];
        case 5: return &b[MEAS_KIND_UAC];
        case 6: return &b[MEAS_KIND_IDC];
        case 7: return &b[MEAS_KIND_IAC];
        case 8: return &b[MEAS_KIND_C];
        case 9: case 10: return &b[MEAS_KIND_PNP];
        default: return index >= 12 && index <= 26 ? &b[MEAS_KIND_LCR] : nullptr;
    }
}

// PROVISIONAL: range, aperture, automatic-range top and the resistance
// source mode only, the driver's mode set on the calling thread, no input
// paths of the switching board and no warm-up readings.
int32_t SetupMeasMode(MeasModeIndex index) {
    if (!d6483 || !instr6483) return 0;
    uint32_t vi = instr6483->session;
    MeasSettingsImage& m = d6483->meas;
    if (WithoutHardware || !vi) {
        ResetOverRangeTexts();
        if (index == 0) {
            g_inputLine = -1;
            std::memset(&m.current, 0, sizeof m.current);
            return 0;
        }
        MeasModeSettings* block = GetModeSettings(index);
        if (!block) return kNoSettings;
        m.current = *block;
        SetCurrentMeasMode(index);
        return 0;
    }
    SelectMeasInputLine(index >= 12 ? 1 : 0);
    if (StagedSwitchTime > 0.001) vq6483_do_connect(vi);
    if (index == 0) {
        ResetOverRangeTexts();
        // Forgetting the line makes the next set-up write the switch attribute again, even for the
        // same line.
        g_inputLine = -1;
        vq6483_set_meas_mode(vi, 0);
        std::memset(&m.current, 0, sizeof m.current);
        Delay(0.01);
        return 0;
    }
    MeasModeSettings* block = GetModeSettings(index);
    if (!block) return kNoSettings;
    block->averageCount = 0;
    ResetOverRangeTexts();
    int32_t code = MeasModeTable[index].driverMode;
    int32_t status = 0;
    // The first negative status ends the set-up, with meas.current still holding the earlier
    // settings.
    auto ok = [&](int32_t s) { return (status = SetMeterStatus(s)) >= 0; };
    // An explicit range selects it (capacitance: from 0 on), else automatic.
    double least = index == 8 ? 0.0 : 1e-21;
    // A range of -1 is sent as 0.0 and 100 as 100; for mode 8 a tiny range such as 1e-22 also
    // passes unchanged.
    double range = block->range >= least ? block->range : 0.0;
    if (block->autoLimit > 1e-15 && !ok(vq6483_attr64(vi, code, 9, block->autoLimit))) return status;
    if (!ok(vq6483_attr64(vi, code, 2, block->aperture))) return status;
    if (!ok(vq6483_attr64(vi, code, 1, range))) return status;
    if ((index == 1 || index == 11) && !ok(vq6483_attr32(vi, code, 16, block->r.sourceMode))) return status;
    // The attributes above are addressed by the mode's code, so they are in place before the meter
    // switches to it.
    if (!ok(vq6483_set_meas_mode(vi, code))) return status;
    if (index == 1 || index == 2) {
        int32_t a = 0, b = 0;
        double top = 0.0;
        if (vq6483_range_q(vi, &a, &b, &top) >= 0 && top > 0) {
            // The bound is read back from the text, so it agrees with the rounded figure the
            // operator sees. The offset 6 counts bytes: five letters and a space, with one byte to
            // a Cyrillic letter. If the query fails, ">>" and 5e10 stay.
            std::snprintf(OhmsOverText, sizeof OhmsOverText, "более %s", FormatOhms(top));
            ParseOhms(OhmsOverText + 6, &OhmsOverBound);
        }
    }
    // The copy brings along the mode number last kept in the block, which may belong to another
    // mode sharing it; SetCurrentMeasMode then puts in the one asked for.
    m.current = *block;
    block->mode = index;
    SetCurrentMeasMode(index);
    Delay(0.01);
    return status;
}

// PROVISIONAL: one reading on the calling thread (no worker thread yet),
// without time window, averaging or the insulation sequence; the driver's
// over-range answer becomes 9.99e38.
int32_t MeasureViaWorker(MeasModeIndex, double* value, double* value2) {
    // This return leaves both outputs untouched; the later ones fill those whose pointers are
    // given, even when the reading failed.
    if (!instr6483) return static_cast<int32_t>(0xBFFF00A6);
    if (value2) *value2 = 0.0;
    if (WithoutHardware || !instr6483->session) {
        if (value) *value = 0.0;
        return 0;
    }
    uint32_t vi = instr6483->session;
    double v = 0.0, v2 = 0.0;
    int32_t status = vq6483_measure(vi, &v, &v2);
    // A reading of 9.9e37 or more, say 9.91e37, becomes 9.99e38, so it exceeds any real threshold;
    // the second value is not adjusted.
    if (status >= 0 && v >= 9.9e37) v = 9.99e38;
    if (value) *value = v;
    if (value2) *value2 = v2;
    // The source goes off after one reading, failed or not, so a caller that needs it must switch
    // it on before each reading.
    if (d6483 && d6483->meas.currentSourceOn) {
        vq6483_OffU(vi);
        d6483->meas.currentSourceOn = 0;
    }
    return SetMeterStatus(status);
}

// PROVISIONAL: the meter's switching board (attribute 40) only; the input
// lines carried by command instruments come with the measurement engine.
int32_t SelectMeasInputLine(int32_t line) {
    if (WithoutHardware || !d6483 || !instr6483 || !instr6483->session) return 0;
    // The initial -1 matches neither 0 nor 1, so the first call gets through. A line is remembered
    // only when the driver accepted it, so a failed switch is tried again.
    if (line == g_inputLine || !d6483->useXcomm) return 0;
    int32_t status = vq6483_attr32(instr6483->session, 0, 40, line ? d6483->xcommLcr : d6483->xcommMain);
    if (status >= 0) g_inputLine = line;
    return status;
}

// PROVISIONAL: one repair attempt, without the operator's dialogue and
// without closing and reopening the other instruments around it.
int32_t CheckRepairLink(int32_t status) {
    if (!d6483) return 0;
    int32_t& state = d6483->meas.LinkRepairState;
    if (WithoutHardware) return state;
    uint32_t vi = instr6483 ? instr6483->session : 0;
    // Taken as a copy because SetupMeasMode(0) below zeroes the current settings, and the second
    // call still needs the old number.
    int32_t mode = d6483->meas.current.mode;
    bool loss = IsLinkLoss(status);
    // A new fault is recorded only from state 0: 1 for a lost link, 2 when the link check fails in
    // mode 2 or 3. Only state 2 leads to the repair below; 3 means the repair reported errors.
    if (state == 0) {
        if (loss) state = 1;
        else if ((mode == 2 || mode == 3) && vq6483_check_instruments_link(vi) < 0) state = 2;
    }
    if (loss) SetMeterStatus(status);
    if (state == 2) {
        vq6483_repair_instruments_link(vi, &d6483->meas.repairErrMeas, &d6483->meas.repairErrMux);
        if (d6483->meas.repairErrMeas || d6483->meas.repairErrMux) {
            state = 3;
            StopRequested = 1;
        } else if (mode != 0) {
            // Passing through mode 0 also clears the remembered input line, so the line is
            // selected afresh along with the settings.
            SetupMeasMode(0);
            SetupMeasMode(mode);
        }
    }
    return state;
}

namespace {

// A true answer also guarantees that d6483 and the session exist, which both callers rely on.
bool InterlocksInUse() {
    return d6483 && d6483->useXcomm && (d6483->xcommDoorEna || d6483->xcommButtonEna) && instr6483 &&
           instr6483->session;
}

}  // namespace

// Translates the driver's bits into 1 for the door and 2 for the button, dropping inputs that are
// not enabled. A word of 6 gives 3 with both enabled, but 1 with the door alone.
int32_t ReadInterlocks() {
    if (!InterlocksInUse()) return 0;
    int32_t x = 0;
    vq6483_attr32_q(instr6483->session, 0, 44, &x);
    int32_t bits = 0;
    if (d6483->xcommDoorEna && (x & 4)) bits |= 1;
    if (d6483->xcommButtonEna && (x & 2)) bits |= 2;
    return bits;
}

// Writes zero for a disabled input rather than skipping it, so an earlier setting does not linger,
// then returns the state read under the new set-up.
int32_t ConfigureInterlocks() {
    if (!InterlocksInUse()) return 0;
    uint32_t vi = instr6483->session;
    vq6483_attr32(vi, 0, 42, d6483->xcommButtonEna ? 2 : 0);
    vq6483_attr32(vi, 0, 43, d6483->xcommDoorEna && d6483->xcommDoorPolar ? 1 : 0);
    return ReadInterlocks();
}
