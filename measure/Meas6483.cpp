// The table of the measurement modes, their measure functions, the
// measurement through a row, the mode check of a point and the lists of the
// current check.
#include "measure/Meas6483.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "measure/meas_internal.h"
#include "platform/sys/systime.h"

namespace {
// Describes each measurement mode as a row of one table and measures through that row.
// MeasureInModeRow calls the row's measure function, takes off the fixture capacitance and formats
// the result with the row's formatter. Row 0 stands for the mode currently set in d6483:
// MeasureUserMode finds the real row, copies its display properties into row 0 and passes the
// measurement on. The measure functions report meter statuses through SetMeterStatus, and several
// of them turn a positive status into 0, so callers test for negative values.
const char kPnDesc[] = "PN-переходы";
}

// The order of the rows is part of the code: 1 (R), 4 (U), 9 (PNP), 10 (PNPI) and 11 (VDROP) are
// used below as plain numbers, so a row inserted before them would break those tests. The table is
// not const because SetProgUserMode rewrites fields of row 0.
MeasModeRow MeasModeTable[MEAS_MODE_COUNT] = {
    {{"PROGUSERMODE"}, 0, nullptr, MeasureUserMode, 0, 1, "PROGUSERMODE", "указывается в программе", "указывается в программе"},
    {{"R", "сопротивление"}, 5, FormatOhms, MeasureGeneric, 0, 1, "R", "сопротивление", "сопротивление"},
    {{"RIZ"}, 9, FormatOhms, MeasureRIZ, 0, 1, "RIZ", "сопротивление изоляции", "сопротивление изоляции"},
    {{"PRIZ"}, 10, FormatInsulationVerdict, MeasurePRIZ, 0, 1, "PRIZ", "прочность изоляции", "прочность изоляции"},
    {{"U", "напряжение"}, 1, FormatVolts, MeasureGeneric, 0, 1, "U", "напряжение", "напряжение"},
    {{"UAC"}, 2, FormatVolts, MeasureGeneric, 0, 1, "UAC", "переменное напряжение", "переменное напряжение"},
    {{"I", "ток"}, 3, FormatAmps, MeasureGeneric, 0, 1, "I", "ток", "ток"},
    {{"IAC"}, 3, FormatAmps, MeasureGeneric, 0, 1, "IAC", "переменный ток", "переменный ток"},
    {{"C", "емкость"}, 7, FormatFarads, MeasureGeneric, 0, 1, "C", "емкость", "емкость"},
    {{"PNP"}, 8, FormatVolts, MeasurePNP, 1, 1, "PNP", kPnDesc, kPnDesc},
    {{"PNPI"}, 8, FormatVolts, MeasurePNPI, 1, 1, "PNPI", "PN-переходы U/I", "PN-переходы U/I"},
    {{"VDROP"}, 5, FormatVolts, MeasureVDrop, 0, 1, "VDROP", "падение напряжения", "падение напряжения"},
    {{"DCR", "DCR_LCR"}, 11, FormatOhms, MeasureGeneric, 0, 0, "DCR_LCR", "сопротивление DC", "сопротивление DC"},
    {{"LS", "LS_LCR"}, 12, FormatHenries, MeasureGeneric, 0, 0, "LS_LCR", "индуктивность, последовательная экв. схема", "индуктивность, последов. экв. схема"},
    {{"LP", "LP_LCR"}, 13, FormatHenries, MeasureGeneric, 0, 0, "LP_LCR", "индуктивность, параллельная экв. схема", "индуктивность, паралл. экв. схема"},
    {{"RS", "RS_LCR"}, 14, FormatOhms, MeasureGeneric, 0, 0, "RS_LCR", "сопротивление последовательная экв. схема", "сопротивление последов. экв. схема"},
    {{"RP", "RP_LCR"}, 15, FormatOhms, MeasureGeneric, 0, 0, "RP_LCR", "сопротивление, параллельная экв. схема", "сопротивление, паралл. экв. схема"},
    {{"CS", "CS_LCR"}, 16, FormatFarads, MeasureGeneric, 0, 0, "CS_LCR", "емкость, последовательная экв. схема", "емкость, последов. экв. схема"},
    {{"CP", "CP_LCR"}, 17, FormatFarads, MeasureGeneric, 0, 0, "CP_LCR", "емкость, параллельная экв. схема", "емкость, параллельная экв. схема"},
    {{"D", "D_LCR"}, 18, FormatExpValue, MeasureGeneric, 0, 0, "D_LCR", "тангенс угла потерь", "тангенс угла потерь"},
    {{"Q", "добротность", "Q_LCR"}, 19, FormatExpValue, MeasureGeneric, 0, 0, "Q_LCR", "добротность", "добротность"},
    {{"Z", "импеданс", "Z_LCR"}, 20, FormatOhms, MeasureGeneric, 0, 0, "Z_LCR", "импеданс", "импеданс"},
    {{"Y", "иммитанс", "Y_LCR"}, 21, FormatSiemens, MeasureGeneric, 0, 0, "Y_LCR", "иммитанс", "иммитанс"},
    {{"ESR", "ESR_LCR"}, 22, FormatOhms, MeasureGeneric, 0, 0, "ESR_LCR", "эквивалентное последовательное сопротивление", "экв. последов. сопротивление"},
    {{"Gp", "проводимость", "Gp_LCR"}, 23, FormatSiemens, MeasureGeneric, 0, 0, "Gp_LCR", "проводимость", "проводимость"},
    {{"Xs", "реактивность", "Xs_LCR"}, 24, FormatOhms, MeasureGeneric, 0, 0, "Xs_LCR", "реактивность", "реактивность"},
    {{"PHASE", "фаза", "фазу", "PHASE_LCR"}, 25, FormatDegrees, MeasureGeneric, 0, 0, "PHASE_LCR", "фаза", "фаза"},
};

// Taken off both values in MeasureInModeRow whatever the mode is, so it has to be 0 whenever the
// reading is not a capacitance.
double FixtureCapOfPair = 0.0;

// ---- look-ups ------------------------------------------------------------------

MeasModeIndex FindMeasModeByKeyword(const char* token) {
    if (!token) return 0;
    for (int i = 1; i < MEAS_MODE_COUNT; ++i) {
        const char* const* k = MeasModeTable[i].keywords;
        if (MatchKeyword(token, k[0], k[1], k[2], k[3], nullptr)) return i;
    }
    return 0;
}

// Only the driver mode, the formatter and the two-value flag are copied; row 0 keeps its own
// measure function and names. An index of 0 or out of range resets these fields to neutral values.
void SetProgUserMode(MeasModeIndex index) {
    MeasModeRow& user = MeasModeTable[0];
    if (index <= 0 || index >= MEAS_MODE_COUNT) {
        user.driverMode = 0;
        user.formatter = FormatExpValue;
        user.twoValues = 0;
        return;
    }
    user.driverMode = MeasModeTable[index].driverMode;
    user.formatter = MeasModeTable[index].formatter;
    user.twoValues = MeasModeTable[index].twoValues;
}

MeasModeIndex DisplayModeIndex(MeasModeIndex index) {
    // Resistance with source mode 2 is treated as the voltage drop mode, row 11, which uses the
    // settings of the same R block.
    if (index == 1 && d6483 && d6483->meas.blocks[MEAS_KIND_R].r.sourceMode == 2) return 11;
    return index;
}



// R, VDROP and PNPI always count as using the current source; PNP does so only when the meter has
// its own.
int ModeUsesCurrentSource(MeasModeIndex index) {
    if (index == 1 || index == 11 || index == 10) return 1;
    if (index == 9) return MeterHasOwnSource() ? 1 : 0;
    return 0;
}

const char* FormatInsulationVerdict(double value) {
    // The value is read as a flag with the border at 0.5, sign ignored: 0 reports sound
    // insulation, 1 or -1 a breakdown.
    return std::fabs(value) < 0.5 ? "Изоляция в норме" : "Пробой изоляции";
}

// ---- measure functions -------------------------------------------------------------

int32_t MeasureGeneric(double, double* value, double* value2) {
    if (value2) *value2 = 0.0;
    int32_t s = SetMeterStatus(MeasureInCurrentMode(0, 0.0, value));
    // A positive status is not an error; it is cleared in the sink too, so that it does not linger
    // in LastMeterStatus.
    if (s > 0) s = SetMeterStatus(0);
    return s;
}

int32_t MeasureRIZ(double norm, double* value, double* value2) {
    if (value2) *value2 = 0.0;
    // The high-voltage notice raised here must be taken down again below. There is no return in
    // between, and one added later would leave the notice on.
    AttentionHighVolt(1, 0);
    int32_t r = 0;
    // A first-stage voltage above 0 selects the measurement against the norm; otherwise the plain
    // callback runs. The chosen hook must have been set beforehand.
    if (d6483 && d6483->meas.blocks[MEAS_KIND_RIZ].riz.stage1Voltage > 0.0)
        r = MeasureHooks.measRizAgainstNorm(norm, value);
    else
        r = MeasureHooks.rizMeasureCallback(norm, value);
    Delay(0.01);
    AttentionHighVolt(0, 0);
    return r > 0 ? 0 : r;
}

// Raises and lowers the high-voltage notice as MeasureRIZ does, but returns the hook's result
// unchanged, positive values included.
int32_t MeasurePRIZ(double norm, double* value, double* value2) {
    if (value2) *value2 = 0.0;
    AttentionHighVolt(1, 0);
    int32_t r = MeasureHooks.rampHoldHighVolt(norm, value);
    AttentionHighVolt(0, 0);
    return r;
}

namespace {

// True when the junction is measured as a resistance and converted afterwards. It is false without
// d6483, which is why PnpFromResistance, called only after this test, can use d6483 directly.
bool PnpR4X() { return d6483 && d6483->meas.blocks[MEAS_KIND_PNP].pnp.sourceMode != 0; }

// The source on, then one reading into value and value2.
int32_t PnpReading(double* value, double* value2) {
    int32_t s = SetMeterStatus(SourceOnAndWait());
    if (s >= 0 && instr6483) s = SetMeterStatus(vq6483_measure(instr6483->session, value, value2));
    return s;
}

// Junction voltage and current from the resistance m at the set U and I.
void PnpFromResistance(double m, double* value, double* value2) {
    const double U = d6483->meas.current.voltage, I = d6483->meas.current.current;
    double v = m * I;
    if (v > U) v = 1.0001 * U;
    // A zero resistance would divide by zero, so the over-range value stands in before the limit
    // is applied.
    double v2 = m != 0.0 ? U / m : OverRangeValue;
    if (v2 > I) v2 = 1.0001 * I;
    *value = v;
    if (value2) *value2 = v2;
}

}  // namespace

int32_t MeasurePNP(double, double* value, double* value2) {
    double v = 0.0, v2 = 0.0;
    int32_t s = PnpReading(&v, &v2);
    if (PnpR4X()) {
        PnpFromResistance(std::fabs(v), &v, &v2);
    } else {
        v = std::fabs(v);
        v2 = std::fabs(v2);
        // Direct readings are capped at 9.999 each; the converted ones are already limited by the
        // set voltage and current.
        if (v > 9.999) v = 9.999;
        if (v2 > 9.999) v2 = 9.999;
    }
    if (value) *value = v;
    if (value2) *value2 = v2;
    if (s > 0) s = SetMeterStatus(0);
    return LastMeterStatus.load() > 0 ? 0 : LastMeterStatus.load();
}

int32_t MeasurePNPI(double, double* value, double* value2) {
    // This mode exists only as a conversion from resistance. Without that setting it returns an
    // error before touching the source and leaves value unwritten.
    if (!PnpR4X()) {
        if (value2) *value2 = 0.0;
        return MEAS_ERR_NO_SETTINGS;
    }
    double m = 0.0, v2 = 0.0, v = 0.0;
    PnpReading(&m, &v2);
    PnpFromResistance(std::fabs(m), &v, &v2);
    if (value) *value = v;
    if (value2) *value2 = v2;
    return LastMeterStatus.load();
}

int32_t MeasureVDrop(double, double* value, double* value2) {
    if (value2) *value2 = 0.0;
    double v = 0.0, v2 = 0.0;
    int32_t s = SetMeterStatus(SourceOnAndWait());
    if (s >= 0 && instr6483) s = SetMeterStatus(vq6483_measure(instr6483->session, &v, &v2));
    if (d6483) {
        const MeasModeSettings& r = d6483->meas.blocks[MEAS_KIND_R];
        // The reading is taken as a resistance and multiplied by the set current of the R block:
        // 100 at 0.01 A gives 1 V. A result over 1.2 times the set voltage becomes the over-range
        // value, so with 5 V set anything above 6 V does.
        v = std::fabs(v) * r.current;
        if (v > 1.2 * r.voltage) v = OverRangeValue;
    }
    if (value) *value = v;
    if (s > 0) SetMeterStatus(0);
    return LastMeterStatus.load() > 0 ? 0 : LastMeterStatus.load();
}

int32_t MeasureUserMode(double norm, double* value, double* value2) {
    int32_t mode = d6483 ? d6483->meas.current.mode : 0;
    if (mode == 0) {
        if (value2) *value2 = 0.0;
        ShowStatusError("Не определен режим измерения!");
        return -1;
    }
    int i = DisplayModeIndex(mode);
    // Requiring i > 0 also keeps row 0 from being chosen, which would make this function call
    // itself without end.
    if (i > 0 && i < MEAS_MODE_COUNT && MeasModeTable[i].keywords[0] && MeasModeTable[i].measure) {
        // Done before measuring, because MeasureInModeRow reads the formatter and the two-value
        // flag of row 0 once this returns.
        SetProgUserMode(i);
        return MeasModeTable[i].measure(norm, value, value2);
    }
    if (value2) *value2 = 0.0;
    ShowStatusError("Несовместимый режим измерения!");
    return -1;
}

// ---- measuring through a row -----------------------------------------------------------

int32_t MeasureInModeRow(MeasModeIndex index, double norm, double* value, double* value2, char* text) {
    if (index < 0 || index >= MEAS_MODE_COUNT) return -1;
    // Must stay a reference: measuring through row 0 changes its formatter and two-value flag, and
    // a copy taken here would format with the old ones.
    const MeasModeRow& row = MeasModeTable[index];
    double v = 0.0, v2 = 0.0;
    int32_t status = row.measure ? row.measure(norm, &v, &v2) : -1;
    // A reading below the fixture's share becomes 0 and not negative: 47 pF with a fixture of 50
    // pF gives 0.
    if (FixtureCapOfPair > 1e-15) {
        v -= FixtureCapOfPair;
        v2 -= FixtureCapOfPair;
        if (v < 0) v = 0.0;
        if (v2 < 0) v2 = 0.0;
    }
    // Values and text are filled in even when the status is negative, so the caller decides by the
    // status whether they mean anything.
    if (value) *value = v;
    if (value2) *value2 = v2;
    if (text) {
        auto fmt = [&](double x) { return row.formatter ? row.formatter(x) : FormatModeValue(index, x); };
        // text must have room for 64 characters; longer output is cut off.
        if (!row.twoValues) std::snprintf(text, 64, "%s", fmt(v));
        else if (index == 10) std::snprintf(text, 64, "%s / %s", FormatVolts(v), FormatAmps(v2));
        else std::snprintf(text, 64, "%s / %s", fmt(v), fmt(v2));
    }
    return status;
}

// Returns 0 if the mode may be used with these contacts and -1 if not. Only the undefined-mode
// case shows a message; the other refusals are silent.
int CheckModeForPoint(MeasModeIndex mode, int count, ContactRecord** contacts, int secondGroup) {
    auto noMode = [&]() {
        if (mode != 0) return 0;
        ShowStatusError("Не определен режим измерения!");
        return -1;
    };
    // With no contact or no instrument on the first one, nothing restricts the mode, so it only
    // has to be defined. The same goes for a main instrument in the second group.
    if (count == 0 || !contacts || !contacts[0] || !contacts[0]->instr[0]) return noMode();
    ContactRecord* c = contacts[0];
    if ((c->instr[0]->flags & INSTR_MAIN) && secondGroup) return noMode();
    if (count != 1) return -1;
    // Up to four instruments are checked, stopping at the first empty slot, and one that accepts
    // the mode is enough. INSTR_DOREK_B accepts mode 0 or 4 (U), INSTR_DOREK_A only mode 0.
    for (int k = 0; k < 4 && c->instr[k]; ++k) {
        uint32_t f = c->instr[k]->flags;
        if ((f & INSTR_DOREK_B) && (mode == 0 || mode == 4)) return 0;
        if ((f & INSTR_DOREK_A) && mode == 0) return 0;
    }
    return -1;
}

