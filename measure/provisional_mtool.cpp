// PROVISIONAL: the panel's state, its tool services and the run's helpers
// that the break location and the twisted-pair search call, until
// measure/Multimeter.cpp, measure/MultimeterLists.cpp and
// measure/MultimeterRun.cpp hold them. Each does the least the tools need
// of it; the lead drops this file at the merge.
#include <cstring>
#include <string>

#include "core/common.h"
#include "measure/Meas6483.h"
#include "measure/Multimeter.h"
#include "measure/meas_internal.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "steps/StepCommon.h"

#include <Multimeter.h>

// ---- the panel's state (measure/Multimeter.cpp) ---------------------------------
int MultimeterBreakPanel = 0;
// The panel handles double as guards: at 0 the abort line and the progress text are not written,
// though the abort result is still returned.
int MultimeterTwistPanel = 0;
int MultimeterRunning = 0;
int MultimeterBusy = 0;
MeasModeIndex MultimeterLastMode = 0;

namespace {

// Events are handled before the flags are read, so a stop pressed during the last step is seen by
// this check. A cleared MultimeterRunning counts as an abort too, so a tool has to set it before
// its first check. Every call that finds an abort adds the line again, so callers should leave on
// the first 1.
int AbortedIn(int panel) {
    PumpEvents();
    if (!StopRequested.load() && MultimeterRunning) return 0;
    if (panel > 0) InsertTextBoxLine(panel, panel == MultimeterBreakPanel ? MEASLP_RESULT : MEASTP_RESULT, -1,
                                     "Операция прервана");
    return 1;
}

// One record serves both tools: a new StartProgressText takes the display over from the one
// before.
struct Progress {
    int panel = 0, control = 0;
    std::string text;
    double changed = 0.0;
    int counter = 0;
} progress;

}  // namespace

// ---- the tools' services (measure/Multimeter.cpp) --------------------------------
int CheckBreakAborted() { return AbortedIn(MultimeterBreakPanel); }
int CheckTwistAborted() { return AbortedIn(MultimeterTwistPanel); }

void StartProgressText(int panel, int control, const char* text) {
    progress.panel = panel;
    progress.control = control;
    progress.text = text ? text : "";
    progress.changed = Timer();
    progress.counter = 0;
    if (panel > 0) SetCtrlVal(panel, control, (progress.text + "...").c_str());
    // Lets the text appear before the caller goes into its long work.
    ProcessSystemEvents();
}

void StepProgressText() {
    // Redraws at most once per 0.05 s, so it can be called from a tight loop.
    if (Timer() - progress.changed < 0.05) return;
    progress.changed = Timer();
    // Runs 0 to 16 and back to 0; the count is the number of spaces before the dots, so at 3
    // "Text" shows as "Text   ..." and the dots drift right.
    progress.counter = progress.counter >= 16 ? 0 : progress.counter + 1;
    if (progress.panel > 0)
        SetCtrlVal(progress.panel, progress.control,
                   (progress.text + std::string(size_t(progress.counter), ' ') + "...").c_str());
    ProcessSystemEvents();
}

// ---- the run's helpers (measure/MultimeterRun.cpp) -------------------------------
double MultimeterCapCorrection = 0.0;
int MultimeterSourceOn = 0;

// The caller owns the array and releases it with MemFree. NULL with a count of 0 means no usable
// line, an unreadable list or no memory alike.
int32_t* GetCheckedLines(int panel, int list, int* count) {
    *count = 0;
    int rows = 0;
    if (GetNumListItems(panel, list, &rows) < 0 || rows <= 0) return nullptr;
    // Sized for every row, so the writes below cannot overrun: with 5 rows, 3 checked and one of
    // those skipped, the count is 2.
    auto* lines = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t) * size_t(rows)));
    if (!lines) return nullptr;
    std::memset(lines, 0, sizeof(int32_t) * size_t(rows));
    for (int r = 0; r < rows; ++r) {
        int checked = 0, contact = -1;
        IsListItemChecked(panel, list, r, &checked);
        if (!checked || GetValueFromIndex(panel, list, r, &contact) < 0) continue;
        // The value stored in the row is used as an index into ContactTable, so it is checked
        // first.
        if (contact < 0 || contact >= ContactCount) continue;
        const ContactRecord& k = ContactTable[contact];
        if (!k.instr[0] || !(k.instr[0]->flags & INSTR_MAIN)) continue;
        lines[(*count)++] = k.chan[0];
    }
    if (*count == 0) {
        MemFree(lines);
        return nullptr;
    }
    return lines;
}

int32_t ConnectMeasGroups(MeasModeIndex mode, const int32_t* plus, int nPlus, const int32_t* minus, int nMinus) {
    const uint32_t vi = MainHandle();
    if (!vi) return MEAS_ERR_NO_UNIT;
    int32_t s;
    // Cleared on each call, so that the correction of an earlier pair is not applied to this one.
    MultimeterCapCorrection = 0.0;
    if (!minus || nMinus <= 0) {
        if ((s = SetMeterStatus(vq6483_conn_gp(vi, 1, plus, nPlus))) < 0) return s;
    } else {
        // Without d6483, or with any bus mode but 2, mode 1 is used.
        const int32_t busMode = d6483 && d6483->busMode == 2 ? 2 : 1;
        if ((s = SetMeterStatus(vq6483_conn_2gp(vi, busMode, plus, nPlus, minus, nMinus))) < 0) return s;
        // The correction belongs to a single pair of lines, so larger groups keep 0.
        if (nPlus == 1 && nMinus == 1 && (mode == 8 || mode == 17 || mode == 18))
            MultimeterCapCorrection = LookupFixtureCap(plus[0], minus[0]);
    }
    MeasureBaseLevel();
    if ((s = SetMeterStatus(vq6483_do_connect(vi))) < 0) return s;
    SettleAfterConnect();
    if (mode == 2 || mode == 3) {
        if ((s = VoltSourceOn()) < 0) return s;
        // A stop returns 0 just as success does; the caller has to check StopRequested itself.
        if (StopRequested.load()) return 0;
    }
    MultimeterSourceOn = 1;
    SourceOnAndWait();
    return 0;
}

int32_t StartMeterFreeRun() {
    if (!MultimeterRunning || MultimeterLastMode == 3) return 0;
    const uint32_t vi = MainHandle();
    const int32_t s = vi ? SetMeterStatus(vq6483_measure_start(vi)) : MEAS_ERR_NO_UNIT;
    return s < 0 ? s : 0;
}

// Outside a run the worker takes the measurement; during one this only polls for the result of a
// measurement already started, as by StartMeterFreeRun.
int32_t MeasureOnceOnPanel(MeasModeIndex mode, double* v1, double* v2) {
    *v1 = *v2 = 0.0;
    if (!MultimeterRunning) {
        MeasModeSettings* m = GetModeSettings(mode);
        // A range of exactly 0.0 selects autoranging; a mode without settings goes the plain way.
        const int32_t s = m && m->range == 0.0 ? MeasureAutorangeViaWorker(mode, v1, v2)
                                               : MeasureViaWorker(mode, v1, v2);
        if (s < 0) MultimeterBusy = 0;
        return s < 0 ? s : 0;
    }
    const uint32_t vi = MainHandle();
    if (!vi) return MEAS_ERR_NO_UNIT;
    const double start = Timer();
    // Starts at 1 so that the meter is asked at least once.
    int32_t pending = 1, s = 0;
    while (pending) {
        s = SetMeterStatus(vq6483_measure_result(vi, &pending, v1, v2));
        if (s < 0) {
            MultimeterBusy = 0;
            return s;
        }
        // Gives up after 5 seconds, before any post-processing of the value.
        if (pending && Timer() - start > 5.0) return MEAS_ERR_NOT_READY;
    }
    PostProcessMeasValue(mode, s, v1);
    return 0;
}

int ShowStopButton() {
    if (MultimeterPanel > 0) SetCtrlAttribute(MultimeterPanel, MEASP_STARTSTOP, ATTR_LABEL_TEXT, "СТОП");
    return 1;
}
