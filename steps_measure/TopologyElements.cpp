// The element and relay check of the topology step: every element of the
// chain list that has a value norm measured and judged, the light-emitting
// diodes shown to the operator, the relays tested.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "script/Script.h"
#include "steps/StepCommon.h"
#include "steps_measure/MeasStep.h"
#include "steps_measure/TopologyTest.h"

namespace {

// Looks at the first pair of bound codes alone, the pair judged against the first reading; the
// resistor and reactive passes skip an element without it.
bool HasNorm(const ElementRecord& e) { return e.norm.boundCodes[0] != 0 || e.norm.boundCodes[1] != 0; }
// Looks at both pairs, so a diode whose norm covers just the second reading still gets measured by
// CheckJunctions.
bool AnyBound(const ElementRecord& e) {
    for (int k = 0; k < 4; ++k)
        if (e.norm.boundCodes[k] != 0) return true;
    return false;
}
int32_t CurrentMode() { return d6483->meas.current.mode; }

struct Reading {
    double v = 0.0, v2 = 0.0;
    // Nonzero when v2 holds a second reading; CheckJunctions judges v2 only then.
    int two = 0;
    char text[128] = "";
};

// One element measured between its two contacts; the status.
int32_t Measure(MeasModeIndex mode, const ElementRecord& e, Reading* out) {
    // A contact number indexes ContactTable directly, so one outside 0 to ContactCount - 1 is
    // answered with -1, which the passes turn into Failed.
    if (e.contact1 < 0 || e.contact1 >= ContactCount || e.contact2 < 0 || e.contact2 >= ContactCount) return -1;
    ContactRecord* g1[1] = {&ContactTable[e.contact1]};
    ContactRecord* g2[1] = {&ContactTable[e.contact2]};
    return MeasureBetweenGroups(mode, 1e8, 1, g1, 1, g2, g1[0]->name, g2[0]->name, &out->v, &out->v2, &out->two,
                                out->text);
}

int32_t SetMode(MeasModeIndex mode) { return SetMeterStatus(SetupMeasMode(mode)); }

// c1 and c2 are the CheckCriterion answers for v1 and v2, and the tests below use their signs. The
// order matters: a break is tried first, then a breakdown, then reversed polarity. A null answer
// means that no pattern fits, and the caller logs the fault without a named cause.
const char* Diagnosis(const ElementRecord& e, double v1, double v2, int c1, int c2) {
    const MeasModeSettings& P = d6483->meas.blocks[MEAS_KIND_PNP];
    // Kind 4 is judged apart because its v2 is compared with currents, while the other kinds
    // compare both readings with voltages.
    if (e.kind == 4) {
        if (v1 > 9.0 && v2 < 0.0001) return "обрыв";
        if (v1 < 0.7 && v2 > P.current / 2) return "пробой";
        if ((v1 > 0.9 * P.voltage && c1 > 0 && v2 > 0.0001 && c2 > 0) ||
            (v2 < 0.0001 && c2 < 0 && v1 < 0.9 * P.voltage && c1 < 0))
            return "переполюсовка";
        return nullptr;
    }
    if (v1 > 9.0 && v2 > 9.0) return "обрыв";
    if (v1 < 0.7 && v2 < 0.7) return "пробой";
    // One reading is high and the other low. With v1 = 9.5, v2 = 0.6, c1 = 1 and c2 = -1 the two
    // tests above fail, as the readings are neither both above 9.0 nor both below 0.7, and the
    // polarity is named.
    if ((v1 > 5.0 && c1 > 0 && v2 < 5.0 && c2 < 0) || (v2 > 5.0 && c2 > 0 && v1 < 5.0 && c1 < 0))
        return "переполюсовка";
    return nullptr;
}

// How a pass over the elements ended.
enum class PassEnd { Through, Stopped, Failed };

// The run over the elements: its progress and the faults found.
struct ElementRun {
    double perElement = 0.0;
    int32_t done = 0;
    int32_t faults = 0;

    // Before each element; false when a stop ends the check.
    bool before(const ElementRecord& e) {
        // The count is raised after use, so the first element shows 0 and, at 0.5 per element, the
        // third shows 1.0.
        SetStepProgress(perElement * done++);
        ShowStatus("Проверка %s", ChainDescr(ElementCode(&e)));
        PumpEvents();
        return !StopRequested;
    }
    void fault() {
        ++faults;
        ++CheckErrorCount;
    }
};

// The resistors with a norm, in mode R.
PassEnd CheckResistors(ElementRecord* els, int32_t ne, ElementRun& run) {
    for (int32_t i = 0; i < ne; ++i) {
        ElementRecord& e = els[i];
        if (e.kind != 1 || !HasNorm(e)) continue;
        if (!run.before(e)) return PassEnd::Stopped;
        if (CurrentMode() != 1 && SetMode(1) < 0) return PassEnd::Failed;
        Reading r;
        if (Measure(1, e, &r) < 0) return PassEnd::Failed;
        // Noted before the judgment, so a resistance outside its norm is recorded as well.
        NoteNearestPartner(e.contact1, e.contact2, r.v);
        e.measured = r.v;
        e.measured2 = 0.0;
        if (CheckCriterion(e.norm.boundCodes, e.norm.bounds, e.norm.nominal, r.v) == 0) {
            LogMsg(LOG_DETAIL, "%s, R = %s (должно быть %s)", ChainDescr(ElementCode(&e)), r.text, e.norm.source);
        } else {
            run.fault();
            e.checkStatus |= 0x0001;
            LogMsg(LOG_ERROR, "%s: %s, R = %s (должно быть %s)", FaultWordNoun(), ChainDescr(ElementCode(&e)), r.text,
                   e.norm.source);
        }
    }
    return PassEnd::Through;
}

// The diodes and the light-emitting diodes with a norm, in the p-n modes,
// with the likely fault named.
PassEnd CheckJunctions(ElementRecord* els, int32_t ne, ElementRun& run) {
    for (int32_t i = 0; i < ne; ++i) {
        ElementRecord& e = els[i];
        if ((e.kind != 3 && e.kind != 4 && e.kind != 5) || !AnyBound(e)) continue;
        if (!run.before(e)) return PassEnd::Stopped;
        const MeasModeIndex mode = e.kind == 4 ? 10 : 9;
        const MeasModeSettings& P = d6483->meas.blocks[MEAS_KIND_PNP];
        const MeasModeSettings& cur = d6483->meas.current;
        // The setup is repeated when the p-n block's voltage or current differs from the active
        // settings, even if the mode number is already right.
        if (CurrentMode() != mode || P.voltage != cur.voltage || P.current != cur.current) {
            const double limit = P.voltage;
            if (SetMode(mode) < 0) return PassEnd::Failed;
            // The voltage from before the setup is written back. P refers to this same block, so
            // the comparison for the next diode and the 0.9 * voltage test in Diagnosis both use
            // it.
            d6483->meas.blocks[MEAS_KIND_PNP].voltage = limit;
        }
        Reading r;
        if (Measure(mode, e, &r) < 0) return PassEnd::Failed;
        e.measured = r.v;
        e.measured2 = r.v2;
        const int c1 = CheckCriterion(e.norm.boundCodes, e.norm.bounds, e.norm.nominal, r.v);
        // Without a second reading c2 is 0, which counts as within the norm. With one, bound codes
        // and bounds 2 and 3 apply.
        const int c2 = r.two ? CheckCriterion(e.norm.boundCodes + 2, e.norm.bounds + 2, e.norm.nominal, r.v2) : 0;
        const char* what = e.kind == 4 ? "U/Irev" : "U";
        if (c1 == 0 && c2 == 0) {
            LogMsg(LOG_DETAIL, "%s, %s = %s (должно быть %s)", ChainDescr(ElementCode(&e)), what, r.text, e.norm.source);
            continue;
        }
        run.fault();
        if (const char* d = Diagnosis(e, r.v, r.v2, c1, c2))
            LogMsg(LOG_ERROR, "%s: %s, %s = %s, %s (должно быть %s)", FaultWordNoun(), ChainDescr(ElementCode(&e)), what,
                   r.text, d, e.norm.source);
        else
            LogMsg(LOG_ERROR, "%s: %s %s = %s (должно быть %s)", FaultWordNoun(), ChainDescr(ElementCode(&e)), what, r.text,
                   e.norm.source);
    }
    return PassEnd::Through;
}

// Capacitors (mode C) and inductors (mode 13) alike.
struct Reactive {
    int32_t kind;
    MeasModeIndex mode;
    int block;
    const char* status;
    const char* letter;
};
const Reactive kReactive[] = {{2, 8, MEAS_KIND_C, "Проверка конденсаторов...", "C"},
                              {6, 13, MEAS_KIND_LCR, "Проверка индуктивностей...", "L"}};

// The capacitors, then the inductors, with a norm.
PassEnd CheckReactive(ElementRecord* els, int32_t ne, ElementRun& run) {
    // Going through the list once per kind keeps the mode changes down: a list C, L, C, L needs
    // two setups rather than four.
    for (const Reactive& kind : kReactive) {
        for (int32_t i = 0; i < ne; ++i) {
            ElementRecord& e = els[i];
            if (e.kind != kind.kind || !HasNorm(e)) continue;
            if (!run.before(e)) return PassEnd::Stopped;
            if (CurrentMode() != kind.mode) {
                ShowStatus("%s", kind.status);
                d6483->meas.blocks[kind.block].range = 0.0;
                if (SetMode(kind.mode) < 0) return PassEnd::Failed;
            }
            Reading r;
            if (Measure(kind.mode, e, &r) < 0) return PassEnd::Failed;
            e.measured = r.v;
            e.measured2 = 0.0;
            if (CheckCriterion(e.norm.boundCodes, e.norm.bounds, e.norm.nominal, r.v) == 0) {
                LogMsg(LOG_DETAIL, "%s, %s = %s (должно быть %s)", ChainDescr(ElementCode(&e)), kind.letter, r.text,
                       e.norm.source);
            } else {
                run.fault();
                LogMsg(LOG_ERROR, "%s: %s, %s = %s (должно быть %s)", FaultWordNoun(), ChainDescr(ElementCode(&e)),
                       kind.letter, r.text, e.norm.source);
            }
        }
    }
    return PassEnd::Through;
}

// Every light-emitting diode lit by the meter's source and judged by the
// operator; the meter's mode R settings and mode restored after. A stop
// ends the pass early, with the settings restored.
PassEnd CheckLeds(ElementRecord* els, int32_t ne, ElementRun& run) {
    MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
    const int32_t keptSource = R.r.sourceMode;
    const double keptAperture = R.aperture, keptU = R.voltage, keptI = R.current;
    // Stays -1 until the first diode needs a setup; then it holds the mode to return to.
    MeasModeIndex remembered = -1;
    const uint32_t vi = MainSession();
    for (int32_t i = 0; i < ne; ++i) {
        ElementRecord& e = els[i];
        if (e.kind != 5) continue;
        // A value below 1e-6 counts as not given: voltage 0 becomes 10.0 and current 0 becomes
        // 0.01, while a voltage of 3.0 is kept.
        const double U = e.voltage < 1e-6 ? 10.0 : e.voltage;
        const double I = e.current < 1e-6 ? 0.01 : e.current;
        const MeasModeSettings& cur = d6483->meas.current;
        if (!(CurrentMode() == 1 && cur.r.sourceMode != 0 && cur.voltage == U && cur.current == I)) {
            ShowStatus("%s", "Проверка светодиодов...");
            if (remembered < 0) remembered = CurrentMode();
            R.r.sourceMode = 1;
            R.aperture = 0.2;
            R.voltage = U;
            R.current = I;
            ClampMeasSettings(&R);
            if (SetMode(1) < 0) return PassEnd::Failed;
        }
        ShowStatus("Проверка %s", ChainDescr(ElementCode(&e)));
        PumpEvents();
        if (StopRequested) break;
        UnitStageOffAll(vi);
        // Each call runs only if the one before it succeeded, so the current is not switched on
        // for a pair that could not be applied.
        int32_t s = SetMeterStatus(UnitStagePair(vi, 1, e.contact1, e.contact2));
        if (s >= 0) s = SetMeterStatus(UnitApply(vi));
        if (s >= 0) s = SetMeterStatus(UnitCurrentOn(vi));
        if (s < 0) return PassEnd::Failed;
        const int answer = MsgBoxYesNoAbort("%s\nгорит?", ChainDescr(ElementCode(&e)));
        // Runs before the answer is looked at, so the source is stopped and the points are
        // released whatever the operator chose.
        UnitStop(vi);
        DisconnectAllPoints(0);
        ShowStatus("%s", "");
        if (answer == 1) {
            LogMsg(LOG_DETAIL, "%s: горит нормально", ChainDescr(ElementCode(&e)));
        } else if (answer == 2) {
            run.fault();
            LogMsg(LOG_ERROR, "%s: %s не горит", FaultWordNoun(), ChainDescr(ElementCode(&e)));
        } else {
            // Any answer other than 1 or 2 is a stop. Leaving by break rather than return lets the
            // settings below be put back.
            StopRequested = 1;
            break;
        }
    }
    R.r.sourceMode = keptSource;
    R.aperture = keptAperture;
    R.voltage = keptU;
    R.current = keptI;
    // The mode is set after the block's values are back, since a return to mode 1 is set up from
    // this block.
    if (remembered >= 0 && SetMode(remembered) < 0) return PassEnd::Failed;
    return StopRequested ? PassEnd::Stopped : PassEnd::Through;
}

// Every relay of the chain list tested; a stop ends the pass early.
PassEnd TestRelays(TopologyStepRecord* step, ElementRun& run) {
    for (int32_t i = 0; i < d6483->relayCount && d6483->relays; ++i) {
        const int r = TestRelay(step, &d6483->relays[i]);
        if (r < 0) return PassEnd::Failed;
        run.faults += r;
        CheckErrorCount += r;
        PumpEvents();
        if (StopRequested) break;
    }
    ShowStatus("%s", "");
    // Through is returned after a stop too: no pass follows this one, and CheckElementValues
    // treats Through and Stopped alike from here.
    return PassEnd::Through;
}

}  // namespace

// Returns the faults found, 0 when there is nothing to check, or a failure's negative answer.
// After a stop it returns the faults counted so far.
int32_t CheckElementValues(TopologyStepRecord* step) {
    if (!d6483) return 0;
    ElementRecord* els = d6483->elements;
    const int32_t ne = els ? d6483->elementCount : 0;
    bool any = d6483->relayCount > 0;
    // Kinds 3 to 5 count even without a norm, since CheckLeds lights kind 5 without asking for
    // one.
    for (int32_t i = 0; i < ne && !any; ++i) any = els[i].kind == 3 || els[i].kind == 4 || els[i].kind == 5 || AnyBound(els[i]);
    if (!any) return 0;
    RunTrace("Test Elements\n");
    SaveMeasSettings();
    // The settings are already saved at this point, so this early exit has to restore them itself.
    if (PrepareTopologyTables() < 0) {
        RestoreMeasSettings();
        StopRequested = 1;
        return -1;
    }
    ResetChainRStats();
    SetRangeLimitFromSettings();
    FoundCount = 0;
    SetSleepPolicy(1);
    LogMsg(LOG_TEXT, "%s", MeasSeparator);
    LogMsg(LOG_TEXT, "%s", "Проверка элементов.\n\n");
    d6483->busMode = 1;
    ShowStatus("%s", "Проверка элементов");
    SetCurrentMeasMode(0);
    ElementRun run;
    // Chains and elements share 70 points of the progress: 30 chains and 10 elements give 1.75 per
    // element.
    run.perElement = d6483->chainCount + ne > 0 ? 70.0 / (d6483->chainCount + ne) : 0.0;

    PassEnd end = CheckResistors(els, ne, run);
    if (end == PassEnd::Through) end = CheckJunctions(els, ne, run);
    if (end == PassEnd::Through) end = CheckReactive(els, ne, run);
    if (end == PassEnd::Through && !WithoutHardware) {
        end = CheckLeds(els, ne, run);
        if (end == PassEnd::Through) end = TestRelays(step, run);
    }

    SetSleepPolicy(2);
    RestoreMeasSettings();
    DisconnectAllPoints(0);
    if (end != PassEnd::Failed) return run.faults;
    if (LastMeterStatus.load() > 0) LastMeterStatus = 0;
    // A failure without a negative meter status, such as a contact number out of range in Measure,
    // ends with a stop and -1; a negative status goes on to AbortMeasurement.
    if (LastMeterStatus.load() >= 0) {
        StopRequested = 1;
        return -1;
    }
    return AbortMeasurement();
}
