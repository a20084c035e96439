// The break location by capacitance: the piece of a broken wire at each end
// is measured against the contacts beside it, and the share of each piece in
// the whole tells where along the wire the break lies.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "measure/Meas6483.h"
#include "measure/MultimeterPanel.h"
#include "measure/meas_internal.h"
#include "platform/ui/ui.h"

#include <Multimeter.h>

namespace {

// Tells where a wire is broken by comparing three capacitances taken against nearby contacts: both
// ends together, the first end alone and the second end alone. The entry function reads the panel,
// builds the list of helper contacts and hands over to LocateBreak, which first proves by
// resistance that there is a break and drops helpers joined to the wire. The three values then
// become a verdict and a percentage on the panel. Negative statuses travel up to the entry
// function, which shows them; a user's abort returns 0 and is no error.
constexpr double kBreakOhms = 100.0;      // below: the wire or a neighbour conducts
constexpr double kCapStartRange = 1e-7;   // F
constexpr double kCapRangeFloor = 5e-9;   // a range at or below it always fits
constexpr double kRangeRatio = 20.0;      // a reading of range / 20 makes the range fit
constexpr double kCapSanity = 1e6;        // above: the reading was over range
constexpr double kFixtureFloor = 1e-15;
// Up to four stretches of kAuxPerSide contacts plus the case contact make 81 entries, which fits.
constexpr int kAuxRoom = 200;
constexpr int kAuxPerSide = 20;

// One reading between two groups, as the tools take it; the meter status.
int32_t MeasureBetween(MeasModeIndex mode, const int32_t* g1, int n1, const int32_t* g2, int n2, double* v,
                       bool disconnectFirst) {
    *v = 0.0;
    // Without disconnectFirst the new pair is connected with no prior call to drop older paths.
    // The first failing step returns its status and v stays 0.
    int32_t s = 0;
    if (disconnectFirst && (s = SetMeterStatus(vq6483_conn_off_all(MainHandle()))) < 0) return s;
    if ((s = ConnectMeasGroups(mode, g1, n1, g2, n2)) < 0) return s;
    return ReadOnPanel(mode, v);
}

}  // namespace

// A further reading on what stands connected: the free run started, the
// value read and the pair's fixture capacitance taken off in C.
int32_t ReadOnPanel(MeasModeIndex mode, double* v) {
    int32_t s = StartMeterFreeRun();
    if (s < 0) return s;
    StepProgressText();
    double v2 = 0.0;
    if ((s = MeasureOnceOnPanel(mode, v, &v2)) < 0) return s;
    StepProgressText();
    // Mode 8 subtracts the fixture's share and stops at zero: 120 pF with a correction of 20 pF
    // gives 100 pF, and 15 pF gives 0. A correction at or below the floor is ignored.
    if (mode == 8 && MultimeterCapCorrection > kFixtureFloor) *v = std::max(0.0, *v - MultimeterCapCorrection);
    return 0;
}

// Collects named neighbours of a and b for out, which must hold 81 entries, and returns their
// number. Stretches around a and b may overlap, so a contact is checked against those already
// taken. The case contact is added without comparing it with a or b; the caller rules that out
// first.
int BuildBreakAuxList(int32_t a, int32_t b, int32_t caseContact, int32_t* out) {
    int n = 0;
    auto usable = [&](int32_t c) {
        return c >= 0 && c < SwitchChanCount && c != a && c != b && SwitchChans[c].uutName[0] != '\0' &&
               std::find(out, out + n, c) == out + n;
    };
    // Each phase fills up to its own total and stops at the ends of the table.
    auto walk = [&](int32_t from, int step, int total) {
        for (int32_t c = from; n < total && c >= 0 && c < SwitchChanCount; c += step)
            if (usable(c)) out[n++] = c;
    };
    // The totals add up, so a side cut short by the table's end is made up by the next. With a =
    // 5, b far away and all channels named, the first walk finds 5 and the second goes on to 40,
    // taking 35.
    if (SwitchChans) {
        walk(a - 1, -1, kAuxPerSide);
        walk(a + 1, +1, 2 * kAuxPerSide);
        walk(b - 1, -1, 3 * kAuxPerSide);
        walk(b + 1, +1, 4 * kAuxPerSide);
    }
    if (caseContact >= 0 && std::find(out, out + n, caseContact) == out + n) out[n++] = caseContact;
    return n;
}

// Turns the three capacitances into a place, with percent counted from A. The branches are ordered
// so that the division is reached with cab above both ca and cb, which keeps both differences
// positive.
BreakVerdict EvaluateBreak(double cab, double ca, double cb) {
    BreakVerdict r;
    // Both ends together read less than either alone, so the differences would be negative and
    // give no share; the middle is reported instead.
    if (cab < ca && cab < cb) {
        r.where = BreakVerdict::Middle;
        r.percent = 50.0;
    } else if (cab <= ca) {
        // The piece at A is all the wire holds: the break lies at B.
        r.where = BreakVerdict::AtB;
        r.percent = 100.0;
    } else if (cab <= cb) {
        r.where = BreakVerdict::AtA;
        r.percent = 0.0;
    } else {
        // cab - ca is what B adds and cab - cb what A adds, so the share equals A's part of the
        // two. For 100, 75 and 25 pF, x is 1/25 and y is 1/75, which gives 75 percent.
        const double x = 1.0 / (cab - ca), y = 1.0 / (cab - cb);
        r.where = BreakVerdict::Along;
        r.percent = 100.0 * x / (x + y);
    }
    return r;
}

std::string FormatBreakVerdict(const BreakVerdict& v, const char* nameA, const char* nameB) {
    char text[256];
    switch (v.where) {
        case BreakVerdict::Middle:
            std::snprintf(text, sizeof text, "обрыв примерно посередине между %s и %s", nameA, nameB);
            break;
        case BreakVerdict::AtA: std::snprintf(text, sizeof text, "обрыв совсем рядом с к %s", nameA); break;
        case BreakVerdict::AtB: std::snprintf(text, sizeof text, "обрыв совсем рядом с %s", nameB); break;
        default:
            // The percentage is rounded to a whole number: 77.8 is shown as 78.
            std::snprintf(text, sizeof text, "Расположение обрыва:\n%d%% расстояния от %s до %s", int(std::lround(v.percent)), nameA,
                          nameB);
    }
    return text;
}

namespace {

void TraceValue(const char* format, const char* a, const char* b, double v) {
    // b chooses the number of arguments, so the format must hold three %s when b is given and two
    // when it is null.
    if (b) MEAS_TRACE(format, a, b, FormatFarads(v));
    else MEAS_TRACE(format, a, FormatFarads(v));
}

// The run's work, between the checks at the start and the common end;
// the meter status (negative: the error branch).
int32_t LocateBreak(int32_t A, int32_t B, const int32_t* aux, int nAux) {
    const int lp = MultimeterBreakPanel;
    const std::string nameA = PanelLineName(A), nameB = PanelLineName(B);
    SetWaitCursor(1);
    StartProgressText(lp, MEASLP_MSG, "Проверка наличия обрыва");
    if (CheckBreakAborted()) return 0;

    // Is the wire broken at all?
    hw_errors = 0;
    if (MainPanel > 0) SetCtrlAttribute(MainPanel, MP_MSG, ATTR_LABEL_TEXT, "");
    SetCurrentMeasMode(1);
    d6483->meas.timeWindowOn = 0;
    if (MeasModeSettings* r = GetModeSettings(1)) {
        // The resistance check has its own range and aperture, written into the shared settings of
        // mode 1 before the mode is set up.
        r->range = 10000.0;
        r->delay = -1.0;
        r->r.sourceMode = 0;
        r->aperture = 0.02;
    }
    int32_t s = SetupMeasMode(1);
    if (s < 0) return s;
    double R = 0.0;
    if ((s = MeasureBetween(1, &A, 1, &B, 1, &R, false)) < 0) return s;
    // A conducting pair has no break to locate. Returning 0 leaves the panel's cleared result
    // fields as they are.
    if (R < kBreakOhms) {
        SetWaitCursor(0);
        MsgBoxInfo("Между этими точками обрыва нет!");
        return 0;
    }

    // Contacts joined to the wire would carry its charge: leave them out.
    StartProgressText(lp, MEASLP_MSG, "Поиск вспомогательных контактов");
    const int32_t ends[2] = {A, B};
    std::vector<int32_t> kept(aux, aux + nAux);
    // All helpers are tested against both ends in one reading. If that shows no joint they are all
    // kept, which saves up to 81 single readings.
    if ((s = MeasureBetween(1, aux, nAux, ends, 2, &R, true)) < 0) return s;
    if (R < kBreakOhms) {
        kept.clear();
        // Some helper conducts to the wire, so each is measured alone, and those above the limit
        // are kept.
        for (int k = 0; k < nAux; ++k) {
            if (CheckBreakAborted()) return 0;
            if ((s = MeasureBetween(1, &aux[k], 1, ends, 2, &R, true)) < 0) return s;
            if (R > kBreakOhms) kept.push_back(aux[k]);
        }
        if (kept.empty()) {
            MsgBoxInfo("Нет вспомогательных контактов,\nотносительно которых можно измерять емкость!");
            return 0;
        }
    }
    const int nk = int(kept.size());

    StartProgressText(lp, MEASLP_MSG, "Определение расстояния до обрыва");
    if (CheckBreakAborted()) return 0;
    SetCurrentMeasMode(8);
    MeasModeSettings* c = GetModeSettings(8);
    if (!c) return MEAS_ERR_NO_SETTINGS;
    // A meter with its own source gets range 0 and is never re-ranged below; the others start at
    // the top range and step down.
    c->range = MeterHasOwnSource() ? 0.0 : kCapStartRange;
    double cab = 0.0, ca = 0.0, cb = 0.0;
    // The mode is set up anew on each pass because the range may have changed. A failed setup
    // leaves the loop with s negative.
    while ((s = SetupMeasMode(8)) >= 0) {
        if ((s = MeasureBetween(8, kept.data(), nk, ends, 2, &cab, true)) < 0) return s;
        TraceValue("1)%s+%s=%s\n", nameA.c_str(), nameB.c_str(), cab);
        if (CheckBreakAborted()) return 0;
        if ((s = MeasureBetween(8, kept.data(), nk, &A, 1, &ca, true)) < 0) return s;
        TraceValue("  %s=%s\n", nameA.c_str(), nullptr, ca);
        if (CheckBreakAborted()) return 0;
        if ((s = MeasureBetween(8, kept.data(), nk, &B, 1, &cb, true)) < 0) return s;
        TraceValue("  %s=%s\n", nameB.c_str(), nullptr, cb);
        // Tested before the range is judged, since an over-range value would otherwise look like a
        // good fit.
        if (cab > kCapSanity || ca > kCapSanity || cb > kCapSanity) {
            MsgBoxInfo("Емкость кабелей слищком велика для корректного\nопределения расстояния до обрыва");
            return 0;
        }
        if (CheckBreakAborted()) return 0;
        const double range = c->range;
        // One reading of at least a twentieth of the range is enough. With all values near 3e-10
        // F, 1e-7 asks for 5e-9 and 1e-8 for 5e-10, so both fail; 1e-9 lies under the floor and is
        // accepted, so there are at most three passes.
        const bool fits = MeterHasOwnSource() || range <= kCapRangeFloor || ca >= range / kRangeRatio ||
                          cb >= range / kRangeRatio || cab >= range / kRangeRatio;
        if (!fits) {
            c->range = range / 10.0;
            continue;
        }
        // Averaging needs all three readings inside the range; if one reaches it, the single
        // readings are used as they stand.
        if (MeterHasOwnSource() || (cab < range && ca < range && cb < range)) {
            // Each value the mean of three readings of its own connection.
            struct Item {
                const int32_t* g2;
                int n2;
                double* value;
            } items[3] = {{ends, 2, &cab}, {&A, 1, &ca}, {&B, 1, &cb}};
            for (const Item& it : items) {
                // The sum starts with the reading from the range search, adds one on a fresh
                // connection and then a further one without reconnecting.
                double sum = *it.value, v = 0.0;
                if ((s = MeasureBetween(8, kept.data(), nk, it.g2, it.n2, &v, true)) < 0) return s;
                sum += v;
                if ((s = ReadOnPanel(8, &v)) < 0) return s;
                *it.value = (sum + v) / 3.0;
                if (CheckBreakAborted()) return 0;
            }
        }
        TraceValue("2)%s+%s=%s\n", nameA.c_str(), nameB.c_str(), cab);
        TraceValue("  %s=%s\n", nameA.c_str(), nullptr, ca);
        TraceValue("  %s=%s\n", nameB.c_str(), nullptr, cb);
        break;
    }
    if (s < 0) return s;

    const BreakVerdict verdict = EvaluateBreak(cab, ca, cb);
    SetCtrlVal(lp, MEASLP_PROCENT, verdict.percent);
    SetCtrlVal(lp, MEASLP_CONT_IDX_1, static_cast<int>(SwitchChans[A].contactIndex));
    SetCtrlVal(lp, MEASLP_CONT_IDX_2, static_cast<int>(SwitchChans[B].contactIndex));
    ResetTextBox(lp, MEASLP_RESULT, FormatBreakVerdict(verdict, nameA.c_str(), nameB.c_str()).c_str());
    StepProgressText();
    // Runs the length field's commit handler directly, once the panel holds the new percentage and
    // contact numbers.
    measlp_Len(lp, MEASLP_LEN, EVENT_COMMIT, nullptr, 0, 0);
    return 0;
}

}  // namespace

void LocateBreakByCapacitance() {
    const int lp = MultimeterBreakPanel;
    StopRequested = 0;
    WithoutHardware = 0;
    MultimeterRunning = 1;
    ShowStopButton();
    // -100 percent and contact numbers of -1 mark the panel as having no result until a run
    // succeeds.
    SetCtrlVal(lp, MEASLP_PROCENT, -100.0);
    SetCtrlVal(lp, MEASLP_CONT_IDX_1, -1);
    SetCtrlVal(lp, MEASLP_CONT_IDX_2, -1);
    SetCtrlVal(lp, MEASLP_MSG, "");
    ResetTextBox(lp, MEASLP_RESULT, "");
    ResetTextBox(lp, MEASLP_RESULT_2, "");
    ProcessDrawEvents();

    // The case contact, when one is named.
    char gnd[64] = "";
    GetCtrlVal(lp, MEASLP_GND, gnd);
    // Leading blanks are skipped, so a field of spaces counts as no case contact.
    const char* gndName = gnd + std::strspn(gnd, " \t");
    int32_t caseContact = -1;
    if (*gndName) {
        caseContact = FindChannelBySysName(gndName);
        if (caseContact < 0) {
            MsgBoxError("Корпусной контакт %s не найден!", gndName);
            return;
        }
    }
    int fourWire = 0;
    GetCtrlVal(MultimeterPanel, MEASP_4W, &fourWire);
    d6483->meas.fourWire = fourWire;

    int nPlus = 0, nMinus = 0;
    int32_t* plus = GetCheckedLines(MultimeterPanel, MEASP_BASE_CONTS, &nPlus);
    int32_t* minus = GetCheckedLines(MultimeterPanel, MEASP_CUR_CONTS, &nMinus);
    auto freeLines = [&] {
        if (plus) MemFree(plus);
        if (minus) MemFree(minus);
    };
    if (nPlus != 1 || nMinus != 1) {
        freeLines();
        MsgBoxInfo("Для измерения необходимо выбрать\nпо одной точке '+' и '-'");
        return;
    }
    // The two numbers are copied out before the lists that hold them are freed.
    const int32_t A = plus[0], B = minus[0];
    freeLines();
    // The case contact would otherwise be measured against itself, so it is dropped and the run
    // goes on without it.
    if (caseContact == A || caseContact == B) {
        MsgBoxInfo("Один из контактов совпадает с корпусным,\nПоэтому корпусной контакт использоваться не будет!");
        caseContact = -1;
    }

    std::vector<int32_t> aux(kAuxRoom);
    const int nAux = BuildBreakAuxList(A, B, caseContact, aux.data());
    int32_t status = 0;
    if (nAux == 0) MsgBoxInfo("Нет вспомогательных контактов,\nотносительно которых можно измерять емкость!");
    else status = LocateBreak(A, B, aux.data(), nAux);

    SetCtrlVal(lp, MEASLP_MSG, "");
    SetWaitCursor(0);
    // Texts written before the failure are removed, so an error does not leave a half-made result
    // on the panel.
    if (status < 0) {
        ShowMeterError(status);
        ResetTextBox(lp, MEASLP_RESULT, "");
        ResetTextBox(lp, MEASLP_RESULT_2, "");
    }
    StopToolMeasuring();
    SettleAfterDisconnect();
}
