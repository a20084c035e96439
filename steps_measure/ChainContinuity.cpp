// The continuity of one described chain and its break search: every point
// against the first, the points cut off grouped by the connected-point
// search into the chain's fragments.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "platform/sys/systime.h"
#include "steps/StepCommon.h"
#include "steps_measure/MeasStep.h"
#include "steps_measure/StepsMeasureInternal.h"

namespace {


// Measures each point of a described chain against the chain's first point and, on a break, splits
// the chain into fragments appended to XChains. CheckChainContinuity drives the work: MeasurePair
// takes the readings, cut points gather in the shared FoundList, and FindConnectedPoints groups
// those that still hold together. The chain's fragments form one run of XChains, sorted largest
// first, then by the name of their first point. A failed measurement sets StopRequested and comes
// back as a negative status.
bool IsGroundName(const char* n) {
    return !std::strcmp(n, "КОРПУС") || !std::strcmp(n, "ЭКРАН") || !std::strcmp(n, "GROUND") ||
           !std::strcmp(n, "GND");
}

int32_t ReadR(bool fixed, double* value) { return ReadSettled(MainSession(), fixed, value); }

// One pair measured; its status (negative ends the chain).
int32_t MeasurePair(int32_t a, int32_t b, double N, double* R) {
    if (WithoutHardware) {
        SimMeasPointToList(a, &b, 1, N, R);
        return 0;
    }
    ++TopologyMeasCount;
    const uint32_t vi = MainSession();
    int32_t s = ConnectPair(vi, StationBus(), a, b);
    if (s < 0) {
        StopRequested = 1;
        return s;
    }
    SettleAfterConnect();
    // The 1 or 0 verdict is dropped here: only a negative status matters, and the caller judges R
    // by its own limit.
    s = MeasPairContinuity(N, R);
    // The relays are released even after a failed reading. Their failure replaces the status only
    // when the reading succeeded, so the first error is the one returned.
    if (StageAllRelaysOff(vi) < 0 && s >= 0) s = LastMeterStatus.load();
    if (s < 0) {
        char pending[EXEC_ERROR_TEXT_SIZE] = "";
        ExecErrorText.Get(pending, sizeof pending);
        LogMsg(LOG_ERROR, "%s: %s\n", StatusText, pending);
        StopRequested = 1;
        return s;
    }
    return 0;
}

// The chain's option norm (lowest option bit with one), else the norm given.
double OptionNorm(const ChainRecord& c, double N) {
    // With mask 10 (bits 1 and 3), OptionRNorm[1] = -1 and OptionRNorm[3] = 2, the result is 2. A
    // negative entry means the option has no norm; zero counts as one.
    if (c.optionMask == 0) return N;
    for (int k = 0; k < 30; ++k)
        if ((c.optionMask >> k & 1) && OptionRNorm[k] >= 0.0) return OptionRNorm[k];
    return N;
}

// A broken fragment gets 0x0001, the error that CheckLeftErrors looks for, and 0x0800, which makes
// the report call it a contact or segment instead of the whole chain.
ChainRecord* Fragment(const ChainRecord* c, const int32_t* points, int count, bool broken) {
    ChainRecord* x = AppendXChain(c, points, count);
    if (x && broken) x->checkStatus |= 0x0801;
    return x;
}

}  // namespace

// Returns 1 below the norm, 0 at or above it, negative on failure; the value is stored even then.
// The range is fixed only when the resistance settings give one.
int32_t MeasPairContinuity(double norm, double* value) {
    double v = 0.0;
    const bool fixed = d6483 && d6483->meas.blocks[MEAS_KIND_R].range > 0.0;
    int32_t s = ReadR(fixed, &v);
    if (value) *value = v;
    if (s < 0) return s;
    return v < norm ? 1 : 0;
}

// Works as MeasPairContinuity does, but with the range always fixed.
int32_t MeasPairShort(double norm, double* value) {
    double v = 0.0;
    int32_t s = ReadR(true, &v);
    if (value) *value = v;
    if (s < 0) return s;
    return v < norm ? 1 : 0;
}

static int CompareXChainsBySize(const void* a, const void* b) {
    const auto* x = static_cast<const ChainRecord*>(a);
    const auto* y = static_cast<const ChainRecord*>(b);
    // Larger fragments first: 5 contacts against 2 compares as -3.
    return y->contactCount - x->contactCount;
}

static int CompareXChainsByFirstPoint(const void* a, const void* b) {
    const auto* x = static_cast<const ChainRecord*>(a);
    const auto* y = static_cast<const ChainRecord*>(b);
    const char* na = x->contactCount > 0 ? PointName(x->contacts[0]) : "";
    const char* nb = y->contactCount > 0 ? PointName(y->contacts[0]) : "";
    const bool ga = IsGroundName(na), gb = IsGroundName(nb);
    // Ground names come before all others; natural name order decides the rest.
    if (ga != gb) return ga ? -1 : 1;
    return CollateNatural(na, nb);
}

// Returns the number of points cut off from the first one, 0 for a whole or empty chain, negative
// on failure. The count is of points, not of fragments. The chain's status gets 0x8000 when whole
// and 0x8001 when broken, and allOpen is set only if no two points hold together and a reading
// went beyond the range.
int32_t CheckChainContinuity(ChainRecord* c, double N, int32_t* allOpen) {
    if (allOpen) *allOpen = 0;
    if (!c || c->contactCount <= 0 || !c->contacts) return 0;
    if (PrepareTopologyTables() < 0) return -1;
    FoundCount = 0;
    N = OptionNorm(*c, N);
    const int n = c->contactCount;
    const int32_t p0 = c->contacts[0];
    // A single point has nothing to be measured against and passes as a whole chain.
    if (n == 1) {
        Fragment(c, c->contacts, 1, false);
        c->checkStatus |= 0x8000;
        return 0;
    }
    c->maxResistance = 0.0;
    // This chain's fragments start here. The search for unplaced points and the sorts below rely
    // on nothing else being appended in between.
    const int32_t firstFragment = XChainCount;
    // The kept list grows where the next fragment's points begin.
    std::vector<int32_t> kept{p0};
    int32_t breaks = 0;
    for (int i = 1; i < n; ++i) {
        const int32_t pi = c->contacts[i];
        double R = 0.0;
        // A failure leaves before any fragment is appended, so no half-built run stays behind.
        if (const int32_t s = MeasurePair(p0, pi, N, &R); s < 0) return s;
        if (R > c->maxResistance) {
            c->maxResistance = R;
            c->checkStatus |= 0x10000;
        }
        NoteNearestPartner(p0, pi, R);
        ChainRStatsRecord& st = ChainRStats;
        if (R > st.greatest) {
            st.greatest = R;
            if (R <= RangeLimitOhms)
                std::snprintf(st.greatestText, sizeof st.greatestText, "R=%s (%s - %s)", FormatOhms(R),
                              PointName(p0), PointName(pi));
            else
                std::snprintf(st.greatestText, sizeof st.greatestText, "обрыв (%s - %s)", PointName(p0),
                              PointName(pi));
        }
        if (R < st.least) {
            st.least = R;
            std::snprintf(st.leastText, sizeof st.leastText, "R=%s (%s - %s)", FormatOhms(R), PointName(p0),
                          PointName(pi));
        }
        // Sum and count take in-range readings only; one open pair would swamp the sum.
        if (R < RangeLimitOhms) {
            st.sum += R;
            ++st.count;
        }
        // The tiny factor lets a reading equal to the norm pass: with N = 2 the limit is
        // 2.0000002. Written as a negation, the test also counts a NaN reading as a break.
        if (!(R < N * 1.0000001)) {
            FoundList[FoundCount++] = pi;
            ++breaks;
            ++CheckErrorCount;
            if (PopupObr) {
                Delay(0.05);
                double R2 = 0.0;
                if (!WithoutHardware) MeasureViaWorker(1, &R2, nullptr);
                StopWithLiveMeasure("точки %d и %d:\nR=%s, через 50 мс R=%s", p0 + 1, pi + 1, FormatOhms(R),
                                    FormatOhms(R2));
            }
            dbgPopupBreak_MM();
        } else {
            kept.push_back(pi);
        }
    }
    if (breaks == 0) {
        Fragment(c, c->contacts, n, false);
        c->checkStatus |= 0x8000;
        return 0;
    }
    // One error for the chain on top of one per cut point: three cut points add 4.
    ++CheckErrorCount;
    c->checkStatus |= 0x8001;
    Fragment(c, kept.data(), static_cast<int>(kept.size()), true);
    // Copied out of the shared FoundList, so the search below works on a list of its own.
    std::vector<int32_t> cut(FoundList, FoundList + FoundCount);
    std::vector<uint8_t> placed(static_cast<size_t>(n), 0);
    auto inFragments = [&](int32_t p) {
        for (int f = firstFragment; f < XChainCount; ++f)
            for (int k = 0; k < XChains[f].contactCount; ++k)
                if (XChains[f].contacts[k] == p) return true;
        return false;
    };
    // A lone cut point has no partner to look for, so it becomes a fragment without a search.
    if (cut.size() == 1) {
        Fragment(c, cut.data(), 1, true);
    } else {
        std::vector<int32_t> cand = cut;
        const size_t statusLength = std::strlen(StatusText);
        std::vector<int32_t> found(cand.size());
        while (!cand.empty()) {
            if (cand.size() > 2) {
                // Cut back to its length before the loop, so the search note does not pile up turn
                // after turn.
                StatusText[statusLength] = '\0';
                char status[STATUS_TEXT_SIZE];
                std::snprintf(status, sizeof status, "%s: поиск обрывов (%s)", StatusText, PointName(cand[0]));
                ShowStatus("%s", status);
            }
            // Reset to extremes that any real reading replaces.
            SearchMaxR = -9.99e38;
            SearchMinR = 9.99e38;
            // Looks for candidates connected to cand[0] among the others; k of them land in found.
            const int32_t k = FindConnectedPoints(N, cand[0], cand.data() + 1, static_cast<int32_t>(cand.size() - 1),
                                                  found.data(), MeasPointToGroup);
            if (k < 0) {
                StopRequested = 1;
                return k;
            }
            if (SearchMaxR > c->maxResistance) {
                c->maxResistance = SearchMaxR;
                c->checkStatus |= 0x10000;
            }
            // Nothing holds to this point. It leaves the candidates here and gets its own fragment
            // in the sweep after the loop.
            if (k == 0) {
                cand.erase(cand.begin());
                continue;
            }
            std::vector<int32_t> group{cand[0]};
            group.insert(group.end(), found.begin(), found.begin() + k);
            std::qsort(group.data(), group.size(), sizeof(int32_t), CompareFoundPoints);
            Fragment(c, group.data(), static_cast<int>(group.size()), true);
            std::vector<int32_t> rest;
            // With candidates 4, 7, 9 and 9 found connected to 4, the fragment is 4, 9 and 7 goes
            // to the next turn. Since cand[0] leaves each time, the loop must end.
            for (size_t q = 1; q < cand.size(); ++q) {
                bool taken = false;
                for (int32_t g : group) taken = taken || g == cand[q];
                if (!taken) rest.push_back(cand[q]);
            }
            cand.swap(rest);
        }
    }
    // Gives every point not yet placed a fragment of its own, so the fragments together cover the
    // whole chain.
    for (int i = 0; i < n; ++i)
        if (!inFragments(c->contacts[i])) Fragment(c, &c->contacts[i], 1, true);
    ChainRecord* first = &XChains[firstFragment];
    const int m = XChainCount - firstFragment;
    for (int f = 0; f < m; ++f)
        if (first[f].contactCount > 1)
            std::qsort(first[f].contacts, static_cast<size_t>(first[f].contactCount), sizeof(int32_t),
                       CompareFoundPoints);
    // Fragments share the pool: sort the records only (their lists stay put).
    std::qsort(first, static_cast<size_t>(m), sizeof(ChainRecord), CompareXChainsBySize);
    // Re-sorts each run of equal size by first point: with sizes 5, 2, 2, 1 the two middle records
    // are ordered by name. The contact lists must be sorted before this, since it reads their
    // first entry.
    for (int f = 0; f < m;) {
        int g = f + 1;
        while (g < m && first[g].contactCount == first[f].contactCount) ++g;
        if (g - f > 1) std::qsort(first + f, static_cast<size_t>(g - f), sizeof(ChainRecord), CompareXChainsByFirstPoint);
        f = g;
    }
    // The largest fragment stands first, so a single contact there means all of them are single.
    if (allOpen && c->maxResistance > RangeLimitOhms && first[0].contactCount == 1) *allOpen = 1;
    // With several breaks the fragments can differ, so each one's first point is measured against
    // p0 again. The result can lower a fragment's resistance but not raise it.
    if (m > 2) {
        // The fragment that holds p0 is the reference and is not measured against itself.
        int ref = -1;
        for (int f = 0; f < m && ref < 0; ++f)
            for (int k = 0; k < first[f].contactCount; ++k)
                if (first[f].contacts[k] == p0) ref = f;
        for (int f = 0; f < m; ++f) {
            if (f == ref || first[f].contactCount == 0) continue;
            double R = 0.0;
            const int32_t q = first[f].contacts[0];
            if (const int32_t s = MeasurePair(p0, q, N, &R); s < 0) return s;
            if (R < first[f].maxResistance) first[f].maxResistance = R;
            if (ref >= 0 && R < first[ref].maxResistance) first[ref].maxResistance = R;
            NoteNearestPartner(p0, q, R);
        }
    }
    return breaks;
}
