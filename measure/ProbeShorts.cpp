// The short search from one '+' point of the manual measurement panel: a
// hand-held probe on the reference contact touches the harness; each touch
// joined to other contacts finds and marks them, then the live resistance
// is shown until the probe is lifted. The found list keeps every contact
// reached while the tool runs. Main thread; the loop pumps every pass.
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "measure/MultimeterPanel.h"

#include <Multimeter.h>

#include "core/common.h"
#include "measure/GroupSearch.h"
#include "measure/Meas6483.h"
#include "measure/meas_internal.h"
#include "measure/probe_internal.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"

namespace {

constexpr double kRefreshPeriod = 0.08;
constexpr int kRingSize = 64;

// The search works with row numbers of these lists while PumpEvents lets clicks through, so they
// are locked until it ends.
void SetListsOperable(int panel, int operable) {
    for (int list : {MEASP_BASE_CONTS, MEASP_CUR_CONTS})
        SetCtrlAttribute(panel, list, ATTR_CTRL_MODE, operable ? VAL_HOT : VAL_INDICATOR);
}

// The live value: the plain reading, or once 64 readings of one state are
// in, their mean.
class ReadingRing {
public:
    // Resetting the count is enough: a mean needs 64 new readings, and by then they have
    // overwritten all the old cells.
    void Restart() { count_ = 0; }
    // Readings 1 to 63 after a restart come back as they are; from the 64th on the result is the
    // mean of the last 64.
    double Add(double r) {
        ring_[count_ % kRingSize] = r;
        ++count_;
        if (count_ < kRingSize) return r;
        double sum = 0.0;
        for (double v : ring_) sum += v;
        return sum / kRingSize;
    }

private:
    double ring_[kRingSize] = {};
    long count_ = 0;
};

}  // namespace

// Once the checks pass, the whole search runs inside this callback until a stop is requested,
// MultimeterRunning falls to 0 or a measurement fails. PumpEvents in the loop is what gives the
// stop button its chance.
int CVICALLBACK measp_CheckOneKZ(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || MainHandle() == 0) return 0;
    StopRequested = 0;
    WithoutHardware = 0;

    const int rows = ListRows(panel, MEASP_BASE_CONTS);
    int refRow = -1, marked = 0;
    for (int r = 0; r < rows; ++r)
        if (ListRowMarked(panel, MEASP_BASE_CONTS, r)) {
            ++marked;
            refRow = r;
        }
    if (marked != 1) {
        MsgBoxInfo("Для поиска замкнутых контактов\nдолжен быть указан один опорный контакт!");
        return 0;
    }
    int refContact = -1;
    GetValueFromIndex(panel, MEASP_BASE_CONTS, refRow, &refContact);
    const int32_t ref = MainUnitLine(refContact);
    if (ref < 0) return 0;  // the lists hold main-unit contacts only

    int left = 0, width = 0;
    GetCtrlAttribute(panel, MEASP_FOUND_CONTS, ATTR_LEFT, &left);
    GetCtrlAttribute(panel, MEASP_FOUND_CONTS, ATTR_WIDTH, &width);
    // Widens the panel to bring the found list into view; the design width returns at the end.
    SetPanelAttribute(panel, ATTR_WIDTH, left + width + 4);

    // The candidates: every other contact of the lists, with its row.
    ClearListCtrl(panel, MEASP_FOUND_CONTS);
    // The found list is filled row for row from the base list, and one row number is used for all
    // three lists. Rows without a main-unit line and repeats of a line are listed but not
    // measured; for a repeat the first row stands for the line.
    std::vector<int32_t> candidates;
    std::map<int32_t, int> rowOf;
    for (int r = 0; r < rows; ++r) {
        CheckListItem(panel, MEASP_CUR_CONTS, r, 0);
        int contact = -1;
        GetValueFromIndex(panel, MEASP_BASE_CONTS, r, &contact);
        InsertListItem(panel, MEASP_FOUND_CONTS, -1, ListRowLabel(panel, MEASP_BASE_CONTS, r).c_str(), contact);
        const int32_t line = MainUnitLine(contact);
        if (r == refRow || line < 0 || rowOf.count(line)) continue;
        candidates.push_back(line);
        rowOf[line] = r;
    }
    char text[128];
    std::snprintf(text, sizeof text, "%d из %d", 0, rows - 1);
    SetCtrlVal(panel, MEASP_FOUND_MSG, text);
    SetCtrlVal(panel, MEASP_VAL, "...");
    SetCtrlVal(panel, MEASP_FOUND, "...");
    SetCtrlVal(panel, MEASP_NCUR, 0);
    ProcessDrawEvents();

    MultimeterLastMode = 1;
    MultimeterR4XState = 0;
    double aperture = 0.002;
    GetCtrlVal(panel, MEASP_APER, &aperture);
    // A failed setup skips the loop and goes straight to the error display and the common cleanup.
    int32_t status = SetupProbeResistance(aperture);
    if (status >= 0) {
        MultimeterRunning = 1;
        ShowStopButton();
        SetListsOperable(panel, 0);
        SetCtrlVal(panel, MEASP_STATUSTXT, "ожидание подключения щупа...");
        SetCtrlAttribute(panel, MEASP_FOUND, ATTR_VISIBLE, 1);

        const int32_t n = static_cast<int32_t>(candidates.size());
        std::vector<int32_t> found(static_cast<size_t>(n) + 1);
        bool shown = false;
        ReadingRing ring;
        double lastRefresh = 0.0;
        while (!StopRequested.load() && MultimeterRunning) {
            WithoutHardware = 0;
            double R = 0.0;
            // One reading of the reference against all candidates together tells a touch: negative
            // is an error, 0 open, above 0 joined. With no candidates the loop just waits for the
            // stop.
            const int32_t r = n > 0 ? MeasPointToGroup(kProbeJoinedOhms, ref, candidates.data(), n, &R) : 0;
            if (r < 0) {
                status = r;
                break;
            }
            // An open reading goes in as well, but the Restart just below drops it, so none
            // reaches a mean.
            const double shownR = ring.Add(R);
            if (r == 0) {
                ring.Restart();
                // shown is true from a reported touch to its release, so these texts are set once
                // per release and not on each pass.
                if (shown) {
                    shown = false;
                    SetCtrlVal(panel, MEASP_VAL, "...");
                    SetCtrlVal(panel, MEASP_STATUSTXT, "отключено, ожидание подключения...");
                }
                PumpEvents();
                continue;
            }
            if (shown) {
                // Measuring goes on in each pass; only the display is held to one update per 0.08
                // s.
                const double now = Timer();
                if (now - lastRefresh > kRefreshPeriod) {
                    lastRefresh = now;
                    SetCtrlVal(panel, MEASP_VAL, FormatOhmsRangeLimited(shownR));
                }
                PumpEvents();
                continue;
            }
            // A new touch.
            ring.Restart();
            // Works out which candidates are joined, with the same threshold and measuring
            // function as the touch test above, and writes them to found. When k is 0, shown stays
            // false, so the next joined reading starts the search again.
            const int32_t k =
                FindConnectedPoints(kProbeJoinedOhms, ref, candidates.data(), n, found.data(), MeasPointToGroup);
            if (k < 0) {
                status = k;
                break;
            }
            // Only the current list is unmarked: it shows this touch, while the marks in the found
            // list pile up over the run.
            for (int row = 0; row < rows; ++row) CheckListItem(panel, MEASP_CUR_CONTS, row, 0);
            if (k == 0) {
                SetCtrlVal(panel, MEASP_STATUSTXT, "отключено, ожидание подключения...");
            } else {
                shown = true;
                SetCtrlVal(panel, MEASP_STATUSTXT, "НАЙДЕНО, ожидание отключения...");
            }
            std::vector<int> foundRows;
            for (int32_t i = 0; i < k; ++i) {
                auto it = rowOf.find(found[i]);
                if (it == rowOf.end()) continue;
                CheckListItem(panel, MEASP_CUR_CONTS, it->second, 1);
                CheckListItem(panel, MEASP_FOUND_CONTS, it->second, 1);
                foundRows.push_back(it->second);
            }
            int reached = 0;
            // Counted from the marks and not by adding up k, so a contact touched twice counts
            // once.
            for (int row = 0; row < rows; ++row) reached += ListRowMarked(panel, MEASP_FOUND_CONTS, row) ? 1 : 0;
            std::snprintf(text, sizeof text, "%d из %d", reached, rows - 1);
            SetCtrlVal(panel, MEASP_FOUND_MSG, text);
            if (!foundRows.empty()) ShowFoundRows(panel, MEASP_CUR_CONTS, MEASP_FOUND, std::move(foundRows));
            SetCtrlVal(panel, MEASP_NCUR, k);
            // A group reading below the threshold that no single contact
            // explains would search again at once: let the stop through.
            PumpEvents();
        }
    }
    if (status < 0) {
        ShowMeterError(status);
        SetCtrlVal(panel, MEASP_VAL, "");
        SetCtrlVal(panel, MEASP_FOUND, "");
    }
    // Reached after a stop, an error and a failed setup alike, so panel size, flags and lists are
    // restored on each of these paths.
    SetCtrlAttribute(panel, MEASP_FOUND, ATTR_VISIBLE, 0);
    SetCtrlVal(panel, MEASP_STATUSTXT, "");
    SetPanelAttribute(panel, ATTR_WIDTH, MultimeterDesignWidth);
    SetPanelAttribute(panel, ATTR_HEIGHT, MultimeterDesignHeight);
    MultimeterRunning = 0;
    MultimeterBusy = 0;
    if (const uint32_t vi = MainHandle()) {
        SetMeterStatus(vq6483_conn_off_all(vi));
        SetMeterStatus(vq6483_do_connect(vi));
    }
    ShowMeasureButton();
    SetListsOperable(panel, 1);
    return 0;
}
