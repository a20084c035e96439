// Mode settings and the meter set-up: the settings block of each mode, the
// driver's attribute sequences by mode and meter type, the set-mode thread,
// the input paths of the meter's switching board and the copies of the
// settings image.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/common.h"
#include "measure/Meas6483.h"
#include "measure/meas_internal.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"

// Turns the stored settings block of a measuring mode into driver attribute writes followed by a
// mode change. SetupMeasMode picks the input line and the wiring, writes the attributes shared by
// the modes, and hands over to one function per mode family; that function returns a status to end
// the set-up or nothing to let it go on. Failures collect in LastMeterStatus, and a block that
// went through is copied to meas.current, against which the next set-up is compared. The mode
// change itself runs on a short-lived thread while the caller pumps events. The path states
// remember what the switching board was last told, so a repeated selection costs no driver call.
std::atomic<int32_t> SetModeBusy{0};
// -1 means the path is not known. It equals neither 0 nor 1, so the next selection is not skipped
// as already made.
int32_t InputLineState = -1, PrizPathState = -1, ProtectPathState = -1;
// An index into InstrList. A value outside the list, such as -1, sends the line selection through
// the meter's own attribute 40 instead. InputSwitchLine counts from 0 and is sent to the
// instrument plus one.
int32_t InputSwitchInstr = -1, InputSwitchLine = 0;

namespace {

const char kMore[] = "более ";
const char kCurrent5mA[] = "Ток для данного измерителя не может быть меньше 5 мА";
const char kCurrent1to10mA[] = "Ток для данного измерителя доложен быть от 1 до 10 мА";

// "более " and the limit; the limit read back so that text and value agree.
void SetOhmsOver(double limit) {
    std::snprintf(OhmsOverText, sizeof OhmsOverText, "%s%s", kMore, FormatOhms(limit));
    // The offset is counted in bytes, so it skips the Cyrillic prefix whatever its encoding and
    // the parser starts at the number.
    ParseOhms(OhmsOverText + std::strlen(kMore), &OhmsOverBound);
}
void SetVoltsOver(double limit) {
    std::snprintf(VoltsOverText, sizeof VoltsOverText, "%s%s", kMore, FormatVolts(limit));
}
void SetFaradsOver(double limit) {
    std::snprintf(FaradsOverText, sizeof FaradsOverText, "%s%s", kMore, FormatFarads(limit));
}

// A refused current: the run stops with the meter's limits in the text.
int32_t RefuseCurrent(const char* text) {
    LastMeterStatus = MEAS_ERR_CURRENT;
    StopRequested = 1;
    ExecErrorText.Set(text);
    return MEAS_ERR_CURRENT;
}

// Attribute setters: a failure is kept in the status sink and ends the set-up.
struct AttrWriter {
    uint32_t vi;
    int32_t code;
    bool ok = true;
    // After the first failure the later writes do nothing, so a sequence can be written straight
    // through and ok tested once, before the mode change. A channel below 0 stands for the
    // writer's own mode code. A positive driver status is not a failure and is not recorded.
    void I32(int32_t attr, int32_t v, int32_t channel = -1) {
        if (!ok) return;
        int32_t s = vq6483_attr32(vi, channel < 0 ? code : channel, attr, v);
        if (s < 0) { SetMeterStatus(s); ok = false; }
    }
    void F64(int32_t attr, double v, int32_t channel = -1) {
        if (!ok) return;
        int32_t s = vq6483_attr64(vi, channel < 0 ? code : channel, attr, v);
        if (s < 0) { SetMeterStatus(s); ok = false; }
    }
};

void ApplyPendingDisconnect(uint32_t vi) {
    if (StagedSwitchTime.load() > 0.001) vq6483_do_connect(vi);
}

struct SetModeArgs {
    MeasModeIndex index;
};

// The argument points into the stack of SetDriverModeInThread, which stays valid because that
// function waits for the thread to end.
DWORD SetModeThread(void* arg) {
    MeasModeIndex index = static_cast<SetModeArgs*>(arg)->index;
    // Waits at most one second and does not pump events, as this normally runs off the calling
    // thread. The mode change follows even if the worker is still busy by then.
    WaitWorkerIdleFor(1.0, false);
    uint32_t vi = instr6483 ? instr6483->session : 0;
    // Switching off does not record the driver's answer, so the status left by earlier calls
    // stands.
    if (index < 1) vq6483_set_meas_mode(vi, 0);
    else SetMeterStatus(vq6483_set_meas_mode(vi, MeasModeTable[index].driverMode));
    // Cleared before the wake-up, so that the woken waiter finds it 0 and leaves its loop.
    SetModeBusy = 0;
    WakeSystemEvents();
    return 0;
}

// The warm-up readings of the resistance mode.
void WarmUpSeries() {
    const double aper = d6483->meas.current.aperture;
    MeasureViaWorker(1, nullptr, nullptr);
    if (aper < 0.021) MeasureViaWorker(1, nullptr, nullptr);
    if (aper < 0.011)
        for (int i = 0; i < 5; ++i) MeasureViaWorker(1, nullptr, nullptr);
}

}  // namespace

void ResetOverRangeTexts() {
    std::strcpy(OhmsOverText, ">>");
    std::strcpy(VoltsOverText, ">>");
    std::strcpy(FaradsOverText, ">>");
    // This bound and the ">>" texts stand until a mode's set-up puts its own limit in their place.
    OhmsOverBound = 5e10;
}

// Returns a pointer into the image, so what the set-up writes through it stays in the stored
// settings. Modes 1 and 11 share a block, as do 9 and 10, and 12 to 26; a change made for one
// shows in the others. Mode 0 and unknown indexes give null.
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

// Changes the recorded mode and does not touch the driver. The table bounds are tested for the
// trace alone; the index is stored whatever its value.
void SetCurrentMeasMode(MeasModeIndex index) {
    if (!d6483) return;
    MeasModeSettings& cur = d6483->meas.current;
    if (cur.mode == index) return;
    if (index == 0) MEAS_TRACE("Set MeasMode OFF\n");
    else if (index > 0 && index < MEAS_MODE_COUNT && MeasModeTable[index].keywords[0])
        MEAS_TRACE("Set MeasMode = %s\n", MeasModeTable[index].keywords[0]);
    cur.mode = index;
}

int32_t SetDriverModeInThread(MeasModeIndex index) {
    WaitMeasWorkerIdle();
    // Set before the thread exists. Set afterwards, it could overwrite the thread's own clearing,
    // and the wait below would not end.
    SetModeBusy = 1;
    MEAS_TRACE("Create thread for vq6483_set_meas_mode\n");
    SetModeArgs args{index};
    HANDLE thread = CreateThread(nullptr, 0, SetModeThread, &args, 0, nullptr);
    if (!thread) {
        // With no thread to be had, the same work is done in place, and the caller's events are
        // not pumped meanwhile.
        SetModeThread(&args);
    } else {
        MEAS_TRACE("wait for vq6483_set_meas_mode finished\n");
        while (SetModeBusy.load()) PumpEventsUntilWoken(0.005);
        // The busy flag drops slightly before the thread returns; this waits for the real end,
        // before args goes out of scope.
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    return LastMeterStatus.load();
}

namespace {

// The set-up's result when it ends before the block is kept; nothing when it
// goes on.
using SetupEnd = std::optional<int32_t>;

// Without the meter: only the settings are copied.
int32_t SetupWithoutMeter(MeasSettingsImage& m, MeasModeIndex index) {
    // The over-range texts are reset here as they are with a meter, but no mode puts its own
    // limits into them.
    ResetOverRangeTexts();
    if (index == 0) {
        InputLineState = PrizPathState = ProtectPathState = -1;
        std::memset(&m.current, 0, sizeof m.current);
        return 0;
    }
    MeasModeSettings* block = GetModeSettings(index);
    if (!block) return MEAS_ERR_NO_SETTINGS;
    // The copy comes before the mode is set, because it overwrites current.mode too. For mode 11
    // the shared resistance block may still carry mode 1.
    m.current = *block;
    SetCurrentMeasMode(index);
    return 0;
}

// Mode 0: the meter's mode off and the current block cleared.
int32_t SwitchMeterOff(MeasSettingsImage& m) {
    ResetOverRangeTexts();
    // Forgetting the paths makes the next set-up send its selections again, even if they are the
    // same as before.
    InputLineState = PrizPathState = ProtectPathState = -1;
    SetDriverModeInThread(0);
    std::memset(&m.current, 0, sizeof m.current);
    Delay(0.01);
    return 0;
}

// The paths of the meter's switching board: the external high-voltage
// source and the input protection. 1 when the strength test takes the
// external source.
int SelectXcommPaths(MeasModeIndex index, const MeasModeSettings& b, const MeasSettingsImage& m) {
    int useExt = 0;
    if (index == 3 && m.extHvSource) {
        double ext = b.priz.ac ? ExtHvVoltAc : ExtHvVoltDc;
        // The external source is taken when the test voltage reaches its threshold: with a
        // threshold of 1000 V, a test at 1500 V uses it and one at 500 V stays on the internal
        // source.
        useExt = ext <= b.voltage ? 1 : 0;
        MEAS_TRACE(b.priz.ac ? " ExtHvVoltAC=%s, useExt=%d\n" : " ExtHvVoltDC=%s, useExt=%d\n",
                   FormatVolts(ext), useExt);
    }
    // Called for the other modes as well, with 0, so that leaving the strength test takes the
    // board off the external path.
    SelectPrizInputPath(useExt);
    if ((index == 2 || index == 3) && d6483->xcommProtectU > 1.0) {
        // The factor makes a test at exactly the protection voltage count as above it: for 500 V
        // the threshold is 499.5 V, so 500 V switches the protection path in and 499 V does not.
        int useProt = 0.999 * d6483->xcommProtectU < b.voltage ? 1 : 0;
        SelectProtectInputPath(useProt);
        MEAS_TRACE(" ExtVoltProtect=%s, useExt=%d\n", FormatVolts(d6483->xcommProtectU), useProt);
    }
    return useExt;
}

// Resistance and voltage drop (modes 1, 11): the range, the source and the
// over-range texts.
SetupEnd SetupResistance(AttrWriter& a, MeasModeSettings& b, uint32_t vi, bool own) {
    int32_t s = 0;
    const int32_t sm = b.r.sourceMode;
    // A range below 1e-21 counts as not set, and the driver is then given 0, its autorange.
    if (b.range >= 1e-21) {
        if (sm == 0) MEAS_TRACE(" range=%s\n", FormatOhms(b.range));
        a.F64(1, b.range);
    } else {
        if (sm == 0) MEAS_TRACE(" range=Auto\n");
        a.F64(1, 0.0);
    }
    a.I32(16, sm);
    if (sm != 0) {
        if (HwType < 2) return SetMeterStatus(MEAS_ERR_NO_SOURCE);
        MEAS_TRACE(" U=%s, I=%s\n", FormatVolts(b.voltage), FormatAmps(b.current));
        // The limit lies a little under 5 mA so that rounding does not refuse a current entered as
        // exactly 5 mA. A meter with its own source is not held to it.
        if (!own && b.current < 0.00499) return RefuseCurrent(kCurrent5mA);
        a.F64(17, b.current);
        a.F64(18, b.voltage);
        // With an explicit source the range follows from the settings and is written back to the
        // stored block: 10 V at 0.01 A gives 1000 ohms. Zero current gives the over-range value
        // instead of a division by zero.
        b.range = b.current != 0.0 ? b.voltage / b.current : OverRangeValue;
    }
    if (!a.ok) return LastMeterStatus.load();
    // Mode 11 also switches the meter through table entry 1; it stays apart from mode 1 in the
    // recorded mode.
    if ((s = SetDriverModeInThread(1)) < 0) return s;
    if (sm == 0 && b.range <= 0) {
        SetOhmsOver(b.autoLimit);
    } else if (sm == 0) {
        double top = MaxRRange;
        // The driver is asked for the real top of the range, except between 9.9e7 and MaxRRange,
        // where MaxRRange is used. With MaxRRange at 1e9, a range of 1e8 shows 1e9, while a range
        // of 1e6 is queried.
        if (b.range <= 9.9e7 || MaxRRange <= b.range) {
            int32_t i1 = 0, i2 = 0;
            top = 0.0;
            vq6483_range_q(vi, &i1, &i2, &top);
        }
        SetOhmsOver(top);
    } else {
        SetOhmsOver(own ? b.fullScale : (b.current != 0.0 ? b.voltage / b.current : OverRangeValue));
        // Bit 2 of the source mode marks a reading taken as a voltage drop, so it needs a limit in
        // volts as well.
        if (sm & 2) SetVoltsOver(b.voltage);
    }
    return std::nullopt;
}

// Insulation (mode 2): the upper limit, then the high-voltage source with a
// pre-charge of the cable, or the resistance mode without the source.
SetupEnd SetupInsulation(AttrWriter& a, MeasModeSettings& b, MeasSettingsImage& m, bool own) {
    int32_t s = 0;
    // The upper limit is derived anew at each set-up and kept in the block, replacing any value
    // stored there.
    b.fullScale = InsulationTopFor(b);
    SetOhmsOver(b.fullScale);
    if (!b.riz.viaResistanceMode) {
        a.I32(19, b.riz.connectIxGnd);
        a.F64(7, b.riz.riseTime);
        a.F64(20, b.riz.fallAddTime);
        a.F64(1, 0.0);
        a.F64(5, b.voltage);
        if (b.riz.connectIxGnd) MEAS_TRACE(" connect Ix_GND\n");
        MEAS_TRACE(" U=%s", FormatVolts(b.voltage));
        MEAS_TRACE(" rize=%s, fall+=%s", FormatSeconds(b.riz.riseTime), FormatSeconds(b.riz.fallAddTime));
        if (!a.ok) return LastMeterStatus.load();
        if ((s = SetDriverModeInThread(2)) < 0) return s;
        // The cable charges once before the first reading.
        m.current = b;
        // The source stays on for two waits of 0.05, with events pumped after each so that the
        // interface is not held up for the whole charge.
        VoltSourceOn();
        Delay(0.05);
        PumpEvents();
        Delay(0.05);
        PumpEvents();
        VoltSourceOff();
        PumpEvents();
    } else {
        // Without its own source the meter measures on a fixed 1e8 range with the explicit source
        // off. With one, it drives the test voltage at a current setting of 1 mA.
        if (!own) {
            a.F64(1, 1e8);
            a.I32(16, 0);
        } else {
            a.I32(16, 1);
            a.F64(17, 0.001);
            a.F64(18, b.voltage);
        }
        // The shown limit is at least 1e8, the range set above. It replaces the text made from
        // fullScale at the start, while fullScale itself stays in the block.
        double limit = MaxRRange > 1e8 ? MaxRRange : 1e8;
        if (!a.ok) return LastMeterStatus.load();
        if ((s = SetDriverModeInThread(1)) < 0) return s;
        SetOhmsOver(limit);
    }
    return std::nullopt;
}

// Dielectric strength (mode 3): the times, the source (internal or
// external) and the protection current.
SetupEnd SetupStrength(AttrWriter& a, const MeasModeSettings& b, uint32_t vi, int32_t code, bool own,
                       int useExt) {
    int32_t s = 0;
    a.I32(19, b.priz.connectIxGnd);
    a.F64(2, b.priz.holdTime);
    a.F64(7, b.priz.riseTime);
    a.F64(20, b.priz.fallAddTime);
    if (b.priz.connectIxGnd) MEAS_TRACE(" connect Ix_GND");
    MEAS_TRACE(" U%s=%s, time=%s", b.priz.ac ? "AC" : "DC", FormatVolts(b.voltage),
               FormatSeconds(b.priz.holdTime));
    MEAS_TRACE(" rize=%s, fall+=%s", FormatSeconds(b.priz.riseTime), FormatSeconds(b.priz.fallAddTime));
    double imax = 0.0;
    if (!useExt) {
        a.I32(10, 0);
        imax = b.priz.ac ? b.priz.maxIac : b.priz.maxIdc;
        // A maximum below 5e-5 counts as not set and gets a default, which depends on whether the
        // meter has its own source. The external source has a default of its own, 0.025.
        if (imax < 5e-5) imax = own ? 0.1 : 0.01;
    } else {
        // The next attribute is written past the writer, so an earlier failure has to be caught
        // here first.
        if (!a.ok) return LastMeterStatus.load();
        if ((s = SetMeterStatus(vq6483_attr32(vi, code, 10, 1))) < 0) return s;
        imax = b.priz.ac ? b.priz.maxXIac : b.priz.maxXIdc;
        if (imax < 5e-5) imax = 0.025;
    }
    double iprot = b.priz.currentLimitOn ? b.priz.currentLimit : imax;
    // The protection current can lower the maximum but not raise it. With a maximum of 0.01, a
    // limit of 0.005 is used as it is, while 0.02 or 0 both become 0.01.
    if (iprot < 5e-5 || iprot > imax) iprot = imax;
    MEAS_TRACE(" Iprot=%s\n", FormatAmps(iprot));
    // The same current serves as the protection limit and as the range of this mode.
    a.F64(21, iprot);
    a.F64(1, iprot);
    a.I32(6, b.priz.ac);
    a.F64(5, b.voltage);
    if (!a.ok) return LastMeterStatus.load();
    if ((s = SetDriverModeInThread(3)) < 0) return s;
    return std::nullopt;
}

// DC and AC voltage (modes 4, 5): the range and its over-range text.
SetupEnd SetupVoltage(AttrWriter& a, const MeasModeSettings& b, MeasModeIndex index) {
    int32_t s = 0;
    if (b.range >= 1e-21) {
        a.F64(1, b.range);
        SetVoltsOver(b.range);
    } else {
        // With autorange no limit is known, so the voltage text stays at ">>".
        a.F64(1, 0.0);
    }
    if (!a.ok) return LastMeterStatus.load();
    if ((s = SetDriverModeInThread(index)) < 0) return s;
    return std::nullopt;
}

// Capacitance (mode 8): the bus, the range and the over-range text.
SetupEnd SetupCapacitance(AttrWriter& a, const MeasModeSettings& b, uint32_t vi, bool own) {
    int32_t s = 0;
    d6483->busMode = 1;
    // Attribute 9 may already hold autoLimit from the common part of the set-up; the full scale
    // replaces it for this mode.
    a.F64(9, b.fullScale);
    a.F64(1, b.range >= 0 ? b.range : 0.0);
    if (!a.ok) return LastMeterStatus.load();
    if ((s = SetDriverModeInThread(8)) < 0) return s;
    // For a meter with its own source the text is left at ">>".
    if (!own) {
        if (b.range <= 0) {
            SetFaradsOver(b.fullScale);
        } else {
            int32_t i1 = 0, i2 = 0;
            double top = 0.0;
            vq6483_range_q(vi, &i1, &i2, &top);
            SetFaradsOver(top);
        }
    }
    return std::nullopt;
}

// PN junctions (modes 9, 10): a current alone, or voltage and current in
// the resistance mode (R4X).
SetupEnd SetupJunction(AttrWriter& a, MeasModeSettings& b, uint32_t vi, MeasModeIndex index, bool own) {
    int32_t s = 0;
    d6483->busMode = 1;
    // A value of 5 becomes 0.005. The result is written back to the block, and since it is no
    // longer above 0.1 a second set-up does not divide it again.
    if (!b.pnp.sourceMode && b.current > 0.1) b.current /= 1000;  // given in milliamperes
    // Must follow the scaling, which is skipped once a source mode is set. The forced mode stays
    // in the stored block.
    if (own) b.pnp.sourceMode = 1;
    if (!b.pnp.sourceMode) {
        if (HwType < 1) return SetMeterStatus(MEAS_ERR_NO_SOURCE);
        // Both limits are widened slightly, so that 1 mA and 10 mA themselves pass despite
        // rounding.
        if (b.current < 0.000999 || b.current > 0.010001) return RefuseCurrent(kCurrent1to10mA);
        b.voltage = 10.0;
        MEAS_TRACE(" I=%s\n", FormatAmps(b.current));
        a.F64(1, b.current);
        if (!a.ok) return LastMeterStatus.load();
        if ((s = SetDriverModeInThread(index)) < 0) return s;
    } else {
        if (HwType < 2) return SetMeterStatus(MEAS_ERR_NO_SOURCE);
        if (!own && b.current < 0.004999) return RefuseCurrent(kCurrent5mA);
        MEAS_TRACE(" U=%s, I=%s\n", FormatVolts(b.voltage), FormatAmps(b.current));
        // These attributes belong to the resistance mode, so they need a writer with that mode's
        // code. The aperture is written again because the common part gave it to the junction
        // mode.
        AttrWriter r{vi, MeasModeTable[1].driverMode};
        r.I32(16, b.pnp.sourceMode);
        r.F64(2, b.aperture);
        r.F64(17, b.current);
        r.F64(18, b.voltage);
        if (!r.ok) return LastMeterStatus.load();
        if ((s = SetDriverModeInThread(1)) < 0) return s;
    }
    return std::nullopt;
}

// The currents and the LCR modes (6, 7, 12..26): the range and the LCR
// block's frequency, voltage and bias.
SetupEnd SetupCurrentOrLcr(AttrWriter& a, const MeasModeSettings& b, const MeasSettingsImage& m,
                           MeasModeIndex index) {
    int32_t s = 0;
    if (index == 12 || index == 15 || index == 16) {
        // These modes get a fixed limit of 100 megaohms; text and bound are set side by side here
        // and must be changed together.
        std::snprintf(OhmsOverText, sizeof OhmsOverText, "%s100 МОм", kMore);
        OhmsOverBound = 1e8;
    }
    // Frequency, voltage and bias come from the LCR block even for the current modes 6 and 7,
    // whose range is read from their own block.
    const MeasModeSettings& l = m.blocks[MEAS_KIND_LCR];
    a.F64(1, b.range >= 1e-21 ? b.range : 0.0);
    a.F64(13, l.lcr.frequency);
    a.F64(14, l.voltage);
    a.F64(15, l.lcr.bias);
    if (!a.ok) return LastMeterStatus.load();
    if ((s = SetDriverModeInThread(index)) < 0) return s;
    return std::nullopt;
}

// The applied block becomes the current one; the resistance mode takes its
// warm-up readings.
void KeepAppliedMode(MeasSettingsImage& m, MeasModeSettings& b, MeasModeIndex index, bool own) {
    // After these three steps the block and its copy both carry the new index. The byte comparison
    // in SetupMeasMode relies on that to recognise a mode that is already set.
    m.current = b;
    b.mode = index;
    SetCurrentMeasMode(index);
    if (index != 1) {
        Delay(0.01);
    } else {
        // The time window and the delay are taken out for the warm-up readings and put back
        // afterwards, which also makes the current block equal to the stored one again.
        const int32_t window = m.timeWindowOn;
        const double delay = m.current.delay;
        m.timeWindowOn = 0;
        m.current.delay = 0.0;
        WarmUpSeries();
        if (own || d6483->ParasiticCap > 1e-9) WarmUpSeries();
        // A positive status left by the warm-up is dropped, while a negative one stays and becomes
        // the result of the set-up.
        if (LastMeterStatus.load() > 0) SetMeterStatus(0);
        m.timeWindowOn = window;
        m.current.delay = delay;
    }
    PumpEvents();
}

}  // namespace

int32_t SetupMeasMode(MeasModeIndex index) {
    // With no unit configured this returns 0, so a zero result does not prove that a mode was set.
    if (!MainUnitRecord() || !d6483) return 0;
    MeasSettingsImage& m = d6483->meas;
    const uint32_t vi = instr6483->session;
    if (WithoutHardware || !vi) return SetupWithoutMeter(m, index);
    SelectMeasInputLine(index >= 12 && index <= 26 ? 1 : 0);
    // Done before the early returns below, so switching still staged is carried out even when the
    // mode needs no change.
    ApplyPendingDisconnect(vi);
    if (index == 0) return SwitchMeterOff(m);
    MeasModeSettings* block = GetModeSettings(index);
    if (!block) return MEAS_ERR_NO_SETTINGS;
    MeasModeSettings& b = *block;
    // Reset before the comparison, so a count left in the current block forces a full set-up. The
    // worker reads the count from the current block, so averaging has to be asked for after this
    // call.
    b.averageCount = 0;
    const bool lcr = index >= 12 && index <= 26;
    // Only the source and LCR modes take the stored wiring; the others are set to two wires. A
    // unit that lacks the wiring attribute is not treated as failed.
    const bool source = ModeUsesCurrentSource(index) != 0;
    // The wiring (two or four wires) the readings are made in.
    if (const int32_t s = vq6483_attr32(vi, 0, 1, source || lcr ? m.fourWire : 0); s < 0 && !UnitLacksAttribute(s))
        return SetMeterStatus(s);
    int32_t reported = -1;
    vq6483_get_meas_mode(vi, &reported);
    // Nothing more is done when the meter itself reports the wanted mode and the settings match
    // byte for byte. Either test alone would miss a meter switched elsewhere or a changed setting.
    if (reported == MeasModeTable[index].driverMode && MemCompare(&b, &m.current, sizeof b) == 0) return 0;
    ApplyPendingDisconnect(vi);
    ResetOverRangeTexts();

    int32_t code = MeasModeTable[index].driverMode;
    // Insulation measured through the resistance mode must write its attributes under that mode's
    // code, as that is the mode switched on later.
    if (index == 2 && b.riz.viaResistanceMode) code = MeasModeTable[1].driverMode;
    const char* key = index == 3 ? "PRIZ" : MeasModeTable[DisplayModeIndex(index)].keywords[0];
    if (!source && !lcr) MEAS_TRACE("SETUP MODE %s\n", key);
    else MEAS_TRACE("SETUP MODE %s(%cw)\n", key, m.fourWire ? '4' : '2');

    const bool own = MeterHasOwnSource();
    const int useExt = d6483->useXcomm ? SelectXcommPaths(index, b, m) : 0;

    AttrWriter a{vi, code};
    if (b.autoLimit > 1e-15) a.F64(9, b.autoLimit);
    a.F64(2, b.aperture);
    MEAS_TRACE(" aper=%s\n", FormatSeconds(b.aperture));
    if (!a.ok) return LastMeterStatus.load();

    SetupEnd end;
    switch (index) {
        case 1: case 11: end = SetupResistance(a, b, vi, own); break;
        case 2: end = SetupInsulation(a, b, m, own); break;
        case 3: end = SetupStrength(a, b, vi, code, own, useExt); break;
        case 4: case 5: end = SetupVoltage(a, b, index); break;
        case 8: end = SetupCapacitance(a, b, vi, own); break;
        case 9: case 10: end = SetupJunction(a, b, vi, index, own); break;
        default: end = SetupCurrentOrLcr(a, b, m, index); break;
    }
    // A set-up that ended early does not reach KeepAppliedMode, so the next call will not take the
    // mode for applied on the strength of this one.
    if (end) return *end;

    // A mode function can go on while a call inside it left a negative status, so the sink is
    // tested once more before the block is kept.
    if (LastMeterStatus.load() >= 0) KeepAppliedMode(m, b, index, own);
    return LastMeterStatus.load();
}

// Sets the resistance mode with an explicit voltage and current, without a prepared block. The
// values overwrite the stored resistance block, including source mode 1 and an aperture of 0.2, so
// later resistance set-ups see them.
int32_t SetupModeR4X(double U, double I) {
    if (!MainUnitRecord() || !d6483 || !instr6483->session || WithoutHardware) return 0;
    const uint32_t vi = instr6483->session;
    if (!MeterHasOwnSource() && I < 0.00499) return RefuseCurrent(kCurrent5mA);
    MeasSettingsImage& m = d6483->meas;
    MeasModeSettings& r = m.blocks[MEAS_KIND_R];
    r.r.sourceMode = 1;
    r.aperture = 0.2;
    r.voltage = U;
    r.current = I;
    if (const int32_t s = vq6483_attr32(vi, 0, 1, m.fourWire); s < 0 && !UnitLacksAttribute(s)) return SetMeterStatus(s);
    MEAS_TRACE("SETUP MODE R4X(%cw) U=%s, I=%s\n", m.fourWire ? '4' : '2', FormatVolts(U), FormatAmps(I));
    const int32_t code = MeasModeTable[1].driverMode;
    AttrWriter a{vi, code};
    a.I32(16, r.r.sourceMode);
    a.F64(17, I);
    a.F64(18, U);
    // Written to channel 0 instead of the mode's own code, which the explicit last argument
    // overrides.
    a.I32(80, 1, 0);
    if (!a.ok) return LastMeterStatus.load();
    // The mode is set directly on the calling thread, so events are not pumped during the driver
    // call. The warm-up readings of SetupMeasMode are not taken either.
    if (SetMeterStatus(vq6483_set_meas_mode(vi, 5)) >= 0) {
        SetCurrentMeasMode(1);
        // Set before the copy, so that the current block carries mode 1 as well.
        r.mode = 1;
        m.current = r;
        Delay(0.01);
        PumpEvents();
    }
    return LastMeterStatus.load();
}

// ---- input paths ----------------------------------------------------------------

int32_t SelectMeasInputLine(int32_t line) {
    if (line == InputLineState || !d6483) return 0;
    if (InputSwitchInstr < 0 || InputSwitchInstr >= InstrCount) {
        if (WithoutHardware || !d6483->useXcomm || !MainUnitRecord() || !instr6483->session) return 0;
        int32_t s = vq6483_attr32(instr6483->session, 0, 40, line ? d6483->xcommLcr : d6483->xcommMain);
        // The state changes only after the driver accepted the path, so a failed selection is
        // tried again next time.
        if (s >= 0) InputLineState = line;
        return s;
    }
    if (WithoutHardware) return 0;
    InstrRecord* r = InstrList[InputSwitchInstr];
    int32_t s = 0;
    if (MatchKeyword(r->typeName, "GURON24", nullptr)) s = vqguron24_manual_cmd(r->session, InputSwitchLine + 1, line);
    else if (MatchKeyword(r->typeName, "ASPEL", nullptr)) s = vqaspel_manual_cmd(r->session, InputSwitchLine + 1, 1, line);
    if (s >= 0) InputLineState = line;
    return s;
}

namespace {
// Switching a path off means selecting the main path. The caller's state follows only on success,
// and 0 is also returned when there was nothing to do.
int32_t SelectBoardPath(int32_t on, int32_t* state, int32_t value) {
    if (on == *state || WithoutHardware || !d6483 || !d6483->useXcomm || !MainUnitRecord() ||
        !instr6483->session)
        return 0;
    int32_t s = vq6483_attr32(instr6483->session, 0, 40, on ? value : d6483->xcommMain);
    if (s >= 0) *state = on;
    return s;
}
}  // namespace

int32_t SelectPrizInputPath(int32_t on) {
    // The argument is worked out before SelectBoardPath makes its own null check, hence the test
    // here.
    return SelectBoardPath(on, &PrizPathState, d6483 ? d6483->xcommPriz : 0);
}
int32_t SelectProtectInputPath(int32_t on) {
    return SelectBoardPath(on, &ProtectPathState, d6483 ? d6483->xcommProtect : 0);
}

// ---- copies of the image -----------------------------------------------------------

void SaveMeasSettings() {
    if (!d6483) return;
    // The buffer is allocated once and reused, so a later save replaces the earlier one; there is
    // no stack of saves. If the allocation fails, nothing is saved.
    if (!d6483->measSave)
        d6483->measSave = static_cast<MeasSettingsImage*>(MemAlloc(MEM_HERE, sizeof(MeasSettingsImage)));
    if (d6483->measSave) MemCopy(d6483->measSave, &d6483->meas, sizeof(MeasSettingsImage));
}

// Copies the saved image back and keeps the save for further restores. The meter is then switched
// off and the current block cleared, so a mode must be set up again before measuring. Without a
// save, only the switching off happens.
int32_t RestoreMeasSettings() {
    if (!d6483) return 0;
    if (d6483->measSave) MemCopy(&d6483->meas, d6483->measSave, sizeof(MeasSettingsImage));
    return SetupMeasMode(0);
}

void StoreDefaultMeasSettings() {
    if (!d6483) return;
    if (!d6483->measDefault)
        d6483->measDefault = static_cast<MeasSettingsImage*>(MemAlloc(MEM_HERE, sizeof(MeasSettingsImage)));
    if (d6483->measDefault) MemCopy(d6483->measDefault, &d6483->meas, sizeof(MeasSettingsImage));
}

void LoadDefaultMeasSettings() {
    if (!d6483 || !d6483->measDefault) return;
    MemCopy(&d6483->meas, d6483->measDefault, sizeof(MeasSettingsImage));
    // Without hardware this step is left out, so the current block keeps what the default image
    // held.
    if (!WithoutHardware) SetupMeasMode(0);
}
