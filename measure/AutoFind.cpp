// The connected-point search: the points of a list joined to one point,
// found by measuring the point against halving windows of the list; its
// standard measure callback, the fixed short search and the debug stop.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/common.h"
#include "measure/Meas6483.h"
#include "measure/meas_internal.h"
#include "platform/sys/systime.h"
#include "steps/StepCommon.h"

namespace {

ChannelRecord* Chan(int32_t p) { return SwitchChans && p >= 0 && p < SwitchChanCount ? &SwitchChans[p] : nullptr; }

// The debug stop and the short popup after a linked answer; the status of
// the second reading when it failed, else 0.
int32_t LinkedAnswerStops(int32_t point, const int32_t* window, int32_t n, double R) {
    if (!(R < 1e9)) return 0;
    if (AfindStopAll || (n == 1 && AfindStopOne)) {
        Delay(0.05);
        double R2 = 0.0;
        if (!WithoutHardware) {
            const int32_t s = MeasureViaWorker(1, &R2, nullptr);
            if (s < 0) return s;
        }
        const std::string r1 = FormatOhms(R), r2 = FormatOhms(R2);
        if (n == 1)
            StopWithLiveMeasure("точки %d и %d:\nR=%s, через 50 мс R=%s", point + 1, window[0] + 1, r1.c_str(), r2.c_str());
        else
            StopWithLiveMeasure("точка %d и %d прочих точек:\nR=%s, через 50 мс R=%s", point + 1, n, r1.c_str(), r2.c_str());
    }
    dbgPupupKZ_MM(1, n);
    return 0;
}

void TraceWindow(int32_t status, double R, int32_t point, const int32_t* w, int32_t n) {
    if (!SpyTrace) return;
    if (WithoutHardware || status < 0 || R >= 1e9) {
        if (n == 1) MEAS_TRACE("aFind %d: 1-%d (%d-%d)\n", status, 1, point + 1, w[0] + 1);
        else if (n == 2) MEAS_TRACE("aFind %d: 1-%d (%d-%d,%d)\n", status, 2, point + 1, w[0] + 1, w[1] + 1);
        else MEAS_TRACE("aFind %d: 1-%d (%d-%d,%d...)\n", status, n, point + 1, w[0] + 1, w[1] + 1);
    } else {
        const char* r = FormatOhms(R);
        if (n == 1) MEAS_TRACE("aFind(%s): 1-%d (%d-%d)\n", r, 1, point + 1, w[0] + 1);
        else if (n == 2) MEAS_TRACE("aFind(%s): 1-%d (%d-%d,%d)\n", r, 2, point + 1, w[0] + 1, w[1] + 1);
        else MEAS_TRACE("aFind(%s): 1-%d (%d-%d,%d...)\n", r, n, point + 1, w[0] + 1, w[1] + 1);
    }
}

// The window rule on one group; the number found so far, or a negative
// status.
int32_t SearchGroup(double threshold, int32_t point, int32_t* g, int32_t size, int32_t* found, int32_t nFound,
                    PointMeasureFn measure, bool wholeList) {
    int32_t s = 0, n = size;
    while (n >= 1) {
        double R = 0.0;
        int32_t status;
        if (!WithoutHardware) {
            status = measure ? measure(threshold, point, g + s, n, &R) : 0;
            SetMeterStatus(status);
            status = LastMeterStatus.load();
            // A connected answer is no status: the sink keeps it as given.
        } else {
            status = SimMeasPointToList(point, g + s, n, threshold, &R);
        }
        // MeasPointToGroup offers the stops itself.
        if (status >= 0 && (WithoutHardware || measure != MeasPointToGroup)) {
            const int32_t s2 = LinkedAnswerStops(point, g + s, n, R);
            if (s2 < 0) return s2;
        }
        if (wholeList) TraceWindow(status, R, point, g + s, n);
        if (status < 0) return status;
        SearchMaxR = std::max(SearchMaxR, R);
        SearchMinR = std::min(SearchMinR, R);
        if (n == 1) {
            ChannelRecord* a = Chan(point);
            ChannelRecord* b = Chan(g[s]);
            if (a && R < a->nearestR) {
                a->nearestR = R;
                a->nearestPoint = g[s];
            }
            if (b && R < b->nearestR) {
                b->nearestR = R;
                b->nearestPoint = point;
            }
        }
        if (status == 0) {
            if (s == 0) n = 0;
            if (n == 1) {
                s -= 1;
            } else if (n > 1) {
                n = (n + 1) / 2;
                s -= n;
                if (s < 0) {
                    s = 0;
                    n -= 1;
                }
            }
            if (s < 0) n = 0;
        } else if (n == 1) {
            // A point listed twice is found once.
            if (std::find(found, found + nFound, g[s]) == found + nFound) found[nFound++] = g[s];
            n = s;
            s = 0;
        } else {
            s += n;
            n = (n + 1) / 2;
            s -= n;
        }
        if (StopRequested.load()) break;
    }
    return nFound;
}

}  // namespace

int32_t FindConnectedPoints(double threshold, int32_t point, int32_t* list, int32_t count, int32_t* found,
                            PointMeasureFn measure) {
    if (count <= 0 || !list) return 0;
    const int32_t maxRelays = d6483 ? d6483->relayCapacity : 0;
    if (maxRelays > 0 && count > maxRelays) {
        std::vector<SubGroup> subs(static_cast<size_t>(count));
        const int32_t m = std::max(1, maxRelays - 1);
        const int32_t k = d6483->boxCount < 1 ? SplitEvenChunks(m, list, count, subs.data())
                                              : SplitContactsByBox(m, 0, list, count, subs.data());
        if (k < 2) MEAS_TRACE("aFind: 1-%d\n", count);
        else MEAS_TRACE("aFind: 1-%d / %d\n", count, k);
        int32_t nFound = 0;
        for (int32_t i = 0; i < k; ++i) {
            if (StopRequested.load()) break;
            const int32_t r = SearchGroup(threshold, point, subs[i].items, subs[i].count, found, nFound, measure, false);
            if (r < 0) {
                FreeSubGroups(k, subs.data());
                return r;
            }
            nFound = r;
        }
        FreeSubGroups(k, subs.data());
        return nFound;
    }
    return SearchGroup(threshold, point, list, count, found, 0, measure, true);
}

int32_t MeasPointToGroup(double threshold, int32_t point, int32_t* group, int32_t count, double* value) {
    double R = OverRangeValue;
    int32_t status = 0;
    if (!WithoutHardware) {
        MeasCounter += 1;
        const uint32_t vi = MainHandle();
        const int32_t bus = d6483 && d6483->busMode ? d6483->busMode : 1;
        const int32_t one[1] = {point};
        status = SetMeterStatus(vq6483_conn_off_all(vi));
        if (status >= 0) status = SetMeterStatus(vq6483_conn_2gp(vi, bus, one, 1, group, count));
        if (status >= 0) status = SetMeterStatus(vq6483_do_connect(vi));
        if (status < 0) return status;
        SettleAfterConnect();
        status = SourceOnAndWait();
        if (status < 0) return status;
        status = MeasureViaWorker(1, &R, nullptr);
        if (status < 0) return status;
    } else {
        SimMeasPointToList(point, group, count, threshold, &R);
    }
    const int32_t s2 = LinkedAnswerStops(point, group, count, R);
    if (s2 < 0) return s2;
    if (value) *value = R;
    return R <= threshold ? 1 : 0;
}

int32_t FindPointShorts(int32_t point, int32_t* list, int32_t count, int32_t* found, int32_t* foundCount) {
    if (foundCount) *foundCount = 0;
    int32_t result = 0;
    if (MeasModeSettings* r = GetModeSettings(1)) {
        r->r.sourceMode = 0;
        r->range = 100.0;
        r->delay = 0.0;
        r->aperture = 0.002;
    }
    result = SetupMeasMode(1);
    if (result >= 0) {
        WithoutHardware = 0;
        const int32_t n = FindConnectedPoints(80.0, point, list, count, found, MeasPointToGroup);
        if (n >= 0) {
            if (foundCount) *foundCount = n;
            result = 0;
        } else {
            result = n;
        }
    }
    const uint32_t vi = MainHandle();
    if (vi) {
        SetMeterStatus(vq6483_conn_off_all(vi));
        SetMeterStatus(vq6483_do_connect(vi));
    }
    return result;
}

namespace {

void ShowStopPopup(const char* format, ...) {
    va_list args;
    va_start(args, format);
    MsgPopupShow(0, "Останов с измерением...", "OK", nullptr, nullptr, 1, 1, 1, format, args);
    va_end(args);
}

}  // namespace

void StopWithLiveMeasure(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ShowStopPopup("%s", text);
    while (MsgPopupPoll()) {
        double v = 0.0;
        if (WithoutHardware) v = Timer();
        else if (MeasureViaWorker(1, &v, nullptr) < 0) break;
        MsgPopupSetText("%s\n%s", text, FormatOhms(v));
    }
    MsgPopupClose();
}

// ---- order of found points ----------------------------------------------------

namespace {

int CompareUutNames(const char* a, const char* b) {
    return UutNamesCaseSensitive ? CollateContactNames(a, b) : CollateNamesNoCase(a, b);
}

// The chassis and shield names lead every list of found points.
bool IsSpecialPointName(const char* name) {
    for (const char* special : {"КОРПУС", "ЭКРАН", "GROUND", "GND"})
        if (CompareUutNames(name, special) == 0) return true;
    return false;
}

}  // namespace

int CompareFoundPoints(const void* a, const void* b) {
    auto name = [](const void* p) {
        const int32_t point = *static_cast<const int32_t*>(p);
        return point >= 0 && point < ContactCount ? ContactTable[point].name : "";
    };
    const char* na = name(a);
    const char* nb = name(b);
    const bool sa = IsSpecialPointName(na), sb = IsSpecialPointName(nb);
    if (sa != sb) return sa ? -1 : 1;
    return CompareUutNames(na, nb);
}
