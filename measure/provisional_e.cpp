// PROVISIONAL: the connected-point search, its measure callback, the found
// points' order, the working chain list and the live-reading stop, until
// the group searches are built. The window rule is the search's own: the
// point against halving windows of the list.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "hardware/common.h"
#include "measure/Meas6483.h"
#include "steps/StepCommon.h"

// Finds which points of a list are connected to a given point by measuring against groups and
// narrowing the group while it conducts. FindConnectedPoints chooses the windows and calls a
// measure function of the MeasPointToGroup kind, or the simulation without hardware;
// CompareFoundPoints gives an order for the resulting point numbers. The two extremes start
// reversed so that the first ordinary reading sets both, and they run on across searches because
// nothing here resets them.
double SearchMaxR = -9.99e38, SearchMinR = 9.99e38;

namespace {

uint32_t Session() { return instr6483 ? instr6483->session : 0; }

const char* PointName(int32_t p) { return p >= 0 && p < ContactCount ? ContactTable[p].name : ""; }

bool IsGround(const char* n) {
    return !std::strcmp(n, "КОРПУС") || !std::strcmp(n, "ЭКРАН") || !std::strcmp(n, "GROUND") ||
           !std::strcmp(n, "GND");
}

}  // namespace

// Returns 1 when joined, 0 when not, or a negative status, in which case value is not written. Old
// connections are dropped first, since a leftover one could join the point to something outside
// the group. The meter must already be in a resistance mode.
int32_t MeasPointToGroup(double threshold, int32_t point, int32_t* group, int32_t count, double* value) {
    double R = OverRangeValue;
    if (WithoutHardware) {
        SimMeasPointToList(point, group, count, threshold, &R);
    } else {
        ++MeasCounter;
        const uint32_t vi = Session();
        const int32_t bus = d6483 && d6483->busMode ? d6483->busMode : 1;
        int32_t s = SetMeterStatus(vq6483_conn_off_all(vi));
        if (s < 0) return s;
        s = SetMeterStatus(vq6483_conn_2gp(vi, bus, &point, 1, group, count));
        if (s < 0) return s;
        s = SetMeterStatus(vq6483_do_connect(vi));
        if (s < 0) return s;
        SettleAfterConnect();
        s = SourceOnAndWait();
        if (s < 0) return s;
        s = MeasureViaWorker(1, &R, nullptr);
        if (s < 0) return s;
    }
    if (value) *value = R;
    return R <= threshold ? 1 : 0;
}

// Works from the end of the list to its start, so hits come out in reverse; found needs room for
// count entries. With four points and only the third connected, the windows are 0-3, 2-3, 3, 2 and
// 0-1. A stop request returns the hits so far, an error its negative status.
int32_t FindConnectedPoints(double threshold, int32_t point, int32_t* list, int32_t count, int32_t* found,
                            PointMeasureFn measure) {
    int32_t nFound = 0;
    if (count <= 0 || !list) return 0;
    int32_t s = 0, n = count;
    while (n >= 1 && !StopRequested) {
        double R = OverRangeValue;
        int32_t status;
        if (!WithoutHardware) {
            SetMeterStatus(measure(threshold, point, list + s, n, &R));
            status = LastMeterStatus.load() < 0 ? LastMeterStatus.load() : (R <= threshold ? 1 : 0);
        } else {
            status = SimMeasPointToList(point, list + s, n, threshold, &R);
        }
        if (status < 0) return status;
        if (R > SearchMaxR) SearchMaxR = R;
        if (R < SearchMinR) SearchMinR = R;
        if (status == 0) {
            // A window starting at 0 with no contact leaves nothing below it, so the search ends.
            if (s == 0) n = 0;
            if (n == 1) {
                s -= 1;
            } else {
                n = (n + 1) / 2;
                s -= n;
                if (s < 0) {
                    s = 0;
                    n -= 1;
                }
            }
        } else if (n == 1) {
            found[nFound++] = list[s];
            // Everything above the hit is settled, so the whole part below it becomes the next
            // window.
            n = s;
            s = 0;
        } else {
            s += n;
            n = (n + 1) / 2;
            s -= n;
        }
    }
    return nFound;
}

// Compares point numbers in the form qsort expects: ground names come first, then the names by the
// collation in force. A number outside the contact table counts as an empty name.
int CompareFoundPoints(const void* a, const void* b) {
    const char* na = PointName(*static_cast<const int32_t*>(a));
    const char* nb = PointName(*static_cast<const int32_t*>(b));
    const bool ga = IsGround(na), gb = IsGround(nb);
    if (ga != gb) return ga ? -1 : 1;
    return UutNamesCaseSensitive ? CollateContactNames(na, nb) : CollateNamesNoCase(na, nb);
}

// Fills arrays that must already be allocated; without them the list stays empty.
void BuildWorkChains() {
    XChainCount = 0;
    XChainContactPoolUsed = 0;
    if (!d6483 || !XChains || !XChainContactPool) return;
    for (int i = 0; i < d6483->chainCount; ++i) {
        const ChainRecord& c = d6483->chains[i];
        if (ChainOptionMask != 0 && !(c.optionMask & ChainOptionMask)) continue;
        ChainRecord& w = XChains[XChainCount++];
        w = c;
        w.contacts = XChainContactPool + XChainContactPoolUsed;
        if (c.contactCount > 0 && c.contacts) MemCopy(w.contacts, c.contacts, sizeof(int32_t) * c.contactCount);
        XChainContactPoolUsed += c.contactCount;
    }
}

// The argument list is ended before the wait, so only the call that shows the popup may use it.
void StopWithLiveMeasure(const char* format, ...) {
    va_list args;
    va_start(args, format);
    MsgPopupShow(0, "Останов с измерением...", "OK", nullptr, nullptr, 1, 1, 1, format, args);
    va_end(args);
    MsgPopupWait();
}
