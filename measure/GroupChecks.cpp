// The group checks: is there a fault between two groups of points, two
// groups of contacts, one point and a group, or a group and the ground
// terminal? Groups that need more relays than the unit may close, or more
// points than the caller allows, are split and measured pair by pair.
#include <algorithm>
#include <vector>

#include "core/common.h"
#include "measure/Meas6483.h"
#include "measure/meas_internal.h"

namespace {

// Runs four kinds of insulation-style group checks over the globals GroupList1 and GroupList2.
// Each check decides whether one measurement is enough, fills the staged contact lists, passes
// them to MeasureStaged, disconnects, and lets Result choose between the callback result and a
// meter error. When a limit is exceeded, Subs holds the sub-groups, and each round stages its
// contacts afresh before measuring. Staging has to come first because MeasureStaged reads only the
// global lists, and SizeHint has to be set before it because it controls the status display.
enum CheckKind { KIND_2GC, KIND_2GP, KIND_C_GC, KIND_GND };
constexpr const char* kNames[] = {"check6483_2gc", "check6483_2gp", "check6483_c_gc", "check6483_gnd_gc"};

int32_t CurModeIndex() { return d6483 ? d6483->meas.current.mode : 0; }

bool ModelHasAny() { return RealChainCount != 0 || SimElementCount != 0; }

// The disconnect after a failed measurement leaves its error to be read.
int32_t Disconnect(bool apply) {
    const uint32_t vi = MainHandle();
    if (WithoutHardware || !vi) return 0;
    MeterErrorKeep keep;
    int32_t s = SetMeterStatus(vq6483_conn_off_all(vi));
    if (s >= 0 && apply) s = SetMeterStatus(vq6483_do_connect(vi));
    return s;
}

// Gives an empty string for an empty list and "?" when the first index is outside the contact
// table or the contact has no name, so the trace can print the result directly.
const char* FirstContactName(const int32_t* list, int32_t n) {
    if (n < 1 || !list) return "";
    const int32_t c = list[0];
    if (c >= 0 && c < ContactCount && ContactTable && ContactTable[c].name[0]) return ContactTable[c].name;
    return "?";
}

// One measurement of what is staged in StagedContacts1 (bus 1) and
// StagedContacts2 (bus 2, none for the ground check). The callback result
// or a negative status.
int32_t MeasureStaged(const GroupCheckParams& p, CheckKind kind, bool split, int32_t n1, int32_t n2,
                      int32_t hint1, int32_t hint2, bool namesTrace) {
    // The counter is later set from this copy, so one call adds exactly one even if the callback
    // changes MeasCounter itself.
    const int32_t before = MeasCounter;
    double scratch = 0.0;
    // The callback and the traces below always need somewhere to write and read the reading, even
    // when the caller wants none.
    double* value = p.value ? p.value : &scratch;
    int32_t r = 0;
    if (WithoutHardware) {
        // Without hardware the ground check reports no fault and does not count as a measurement.
        if (kind == KIND_GND) return 0;
        if (p.simulate)
            r = p.simulate(StagedContacts1, StagedContacts1Count, StagedContacts2, StagedContacts2Count, p.norm, value);
        MeasCounter = before + 1;
        return r;
    }
    const uint32_t vi = MainHandle();
    int32_t s = 0;
    // In a split run the contacts of the previous round must be dropped first, or they would add
    // to those of this round.
    if (split) s = SetMeterStatus(vq6483_conn_off_all(vi));
    if (s < 0) return s;
    if (kind == KIND_2GC || kind == KIND_C_GC)
        MEAS_TRACE("   conn_2gp n1=%d,n2=%d", StagedContacts1Count, StagedContacts2Count);
    const int32_t bus = d6483 && d6483->busMode ? d6483->busMode : 1;
    if (kind == KIND_GND) s = SetMeterStatus(vq6483_conn_gp(vi, 1, StagedContacts1, StagedContacts1Count));
    else s = SetMeterStatus(vq6483_conn_2gp(vi, bus, StagedContacts1, StagedContacts1Count, StagedContacts2,
                                            StagedContacts2Count));
    if (s < 0) return s;
    // A background that could not be read leaves the reading uncompensated:
    // its error is the measurement's.
    s = MeasureBaseLevel();
    if (s < 0) return s;
    s = SetMeterStatus(vq6483_do_connect(vi));
    if (s < 0) return s;
    SettleAfterConnect();
    // The status line shows chain numbers only when sub-groups hold one chain each; the hints are
    // the first items of the sub-groups.
    if (SizeHint == 1 && split) {
        if (kind == KIND_2GC) ShowStatus("%d - %d", hint1, hint2);
        else if (kind == KIND_C_GC) ShowStatus("%d", hint2);
    }
    r = p.measure ? p.measure(p.norm, value) : 0;
    // Reached only after a successful connection: the early returns above leave the counter as it
    // was.
    MeasCounter = before + 1;
    const bool priz = CurModeIndex() == 3;
    if (namesTrace) {
        const char* a = FirstContactName(StagedContacts1, StagedContacts1Count);
        const char* b = FirstContactName(StagedContacts2, StagedContacts2Count);
        if (priz) MEAS_TRACE("%s-%s  Iut=%s\n", a, b, FormatAmps(*value));
        else MEAS_TRACE("%s-%s  R=%s\n", a, b, FormatOhms(*value));
    } else if (priz) {
        MEAS_TRACE("  Iut=%s\n", FormatAmps(*value));
    } else {
        MEAS_TRACE("  R=%s\n", FormatOhms(*value));
    }
    // A positive result is a fault. Zero means none was found and a negative value is an error, so
    // neither stops the run here.
    if (r > 0 && kind != KIND_GND) {
        const int32_t mode = CurModeIndex();
        // The group-to-group check stops for every mode except 3, while the other two kinds stop
        // only in mode 1.
        const bool stop = kind == KIND_2GC ? mode != 3 : mode == 1;
        if (AfindStopAll && stop) {
            if (kind == KIND_2GP && !split) StopWithLiveMeasure("%d и %d цепей\n", n1, n2);
            else StopWithLiveMeasure("%d и %d точек\n", n1, n2);
        }
        dbgPupupKZ_MM(n1, n2);
    }
    return r;
}

// A negative meter status wins over the callback result: with r = 1 and a status of -5 the caller
// gets -5, not a fault.
int32_t Result(int32_t r) {
    const int32_t s = LastMeterStatus.load();
    return s < 0 ? s : r;
}

// Owns the sub-groups of both sides for one split check. The splitters must store their counts in
// ka and kb, since the destructor releases just that many entries. Pass it by reference: a copy
// would hand the same sub-groups to FreeSubGroups twice.
struct Subs {
    std::vector<SubGroup> a, b;
    int32_t ka = 0, kb = 0;
    // Either side has room for all items of both groups, and at least one entry: groups of 3 and 5
    // give 8 entries per side.
    Subs(int32_t na, int32_t nb) : a(static_cast<size_t>(std::max(na + nb, 1))), b(static_cast<size_t>(std::max(na + nb, 1))) {}
    ~Subs() {
        FreeSubGroups(ka, a.data());
        FreeSubGroups(kb, b.data());
    }
    int32_t Largest(const std::vector<SubGroup>& v, int32_t k) const {
        int32_t m = 0;
        for (int32_t i = 0; i < k; ++i) m = std::max(m, v[i].count);
        return m;
    }
};

bool Stopped() { return StopRequested.load() != 0; }

// Every sub-group of side a against every sub-group of side b until the
// first fault.
template <class Stage>
int32_t MeasurePairs(const GroupCheckParams& p, CheckKind kind, Subs& s, Stage stage) {
    int32_t r = 0;
    for (int32_t i = 0; i < s.ka && r == 0 && !Stopped(); ++i)
        for (int32_t j = 0; j < s.kb && r == 0 && !Stopped(); ++j) {
            stage(s.a[i], s.b[j]);
            // An empty sub-group has no first item to read, so its hint is -1.
            r = MeasureStaged(p, kind, true, s.a[i].count, s.b[j].count, s.a[i].count ? s.a[i].items[0] : -1,
                              s.b[j].count ? s.b[j].items[0] : -1, false);
            if (r < 0) break;
            if (LastMeterStatus.load() < 0) break;
        }
    return r;
}

// A pair needs a relay on each side, so a limit of 1 is raised to 2. Zero passes through and means
// no limit.
int32_t Relays(int32_t maxRelays) { return maxRelays == 1 ? 2 : maxRelays; }

}  // namespace

// Asks for all points when the caller does, or when there is no hardware but the model holds real
// chains or simulated elements.
int32_t GroupChecksStageAll(int32_t allPoints) { return allPoints || (WithoutHardware && ModelHasAny()) ? 1 : 0; }

namespace {

bool AllPointsNow(const GroupCheckParams& p) { return GroupChecksStageAll(p.allPoints) != 0; }

}  // namespace

// Takes its arguments in the order in which MeasureStaged calls p.simulate.
int32_t SimGroupCheck(const int32_t* contacts1, int32_t n1, const int32_t* contacts2, int32_t n2, double norm,
                      double* value) {
    return SimMeasGroupToGroup(contacts1, n1, contacts2, n2, norm, value);
}

int32_t check6483_2gc(GroupCheckParams p) {
    SizeHint = p.maxChains;
    const int32_t maxRelays = Relays(p.maxRelays);
    const int32_t n1 = GroupList1Count, n2 = GroupList2Count;
    const int32_t all = AllPointsNow(p) ? 1 : 0;
    // A zero limit is ignored. With maxRelays 10 and 12 points the check is split; with maxChains
    // 4 and groups of 3 and 5 it is split too, because one group is over the limit.
    const bool split = (maxRelays != 0 && maxRelays < p.nPoints) ||
                       (p.maxChains != 0 && (p.maxChains < n1 || p.maxChains < n2));
    int32_t r = 0;
    if (!split) {
        MEAS_TRACE("check6483_2gc ncGr1=%d, ncGr2=%d\n", n1, n2);
        CollectTwoGroupsContacts(all, GroupEquivPoints, GroupList1, n1, GroupList2, n2);
        r = MeasureStaged(p, KIND_2GC, false, n1, n2, -1, -1, false);
        Disconnect(true);
        return Result(r);
    }
    Subs s(n1, n2);
    if (all) {
        // Both sides are closed together, so each gets half the budget: 20 relays give 10 per
        // side, 7 give 3. With no relay limit the chain limit takes its place, and it is non-zero
        // here because otherwise there would have been no split.
        int32_t cap = maxRelays / 2;
        if (cap == 0) cap = p.maxChains;
        s.ka = PackPointsByWeight(cap, GroupList1, n1, s.a.data());
        s.kb = PackPointsByWeight(cap, GroupList2, n2, s.b.data());
    } else if (p.maxChains == 0 && d6483 && d6483->boxCount > 1) {
        SplitTwoPointGroupsByBox(maxRelays, GroupList1, n1, GroupList2, n2, s.a.data(), s.b.data(), &s.ka, &s.kb);
    } else {
        // This cap covers both sides together, hence twice the chain limit, held down to the relay
        // limit. With maxChains 4 it is 8, or 6 when maxRelays is 6; with maxChains 0 it is
        // maxRelays.
        int32_t cap = 2 * p.maxChains;
        if (cap == 0 || (maxRelays != 0 && cap > maxRelays)) cap = maxRelays;
        SplitTwoGroupsBalanced(cap, GroupList1, n1, GroupList2, n2, s.a.data(), s.b.data(), &s.ka, &s.kb);
    }
    MEAS_TRACE("%s ncGr1=%d, ncGr2=%d, nGr1=%d, nGr2=%d (maxC=%d)\n", kNames[KIND_2GC], n1, n2, s.ka, s.kb,
               s.Largest(s.a, s.ka) + s.Largest(s.b, s.kb));
    r = MeasurePairs(p, KIND_2GC, s, [&](const SubGroup& a, const SubGroup& b) {
        CollectTwoGroupsContacts(all, GroupEquivPoints, a.items, a.count, b.items, b.count);
    });
    Disconnect(true);
    return Result(r);
}

int32_t check6483_2gp(GroupCheckParams p) {
    // The chain limit plays no part in this check, and zero keeps the chain numbers off the status
    // line.
    SizeHint = 0;
    const int32_t maxRelays = Relays(p.maxRelays);
    const int32_t n1 = GroupList1Count, n2 = GroupList2Count;
    // The lists already hold contacts, so they are copied as they stand without expanding points.
    // The counts are clamped to keep the copy within CheckListRoom.
    auto stage = [](const int32_t* a, int32_t na, const int32_t* b, int32_t nb) {
        StagedContacts1Count = std::min(na, CheckListRoom);
        MemCopy(StagedContacts1, a, sizeof(int32_t) * StagedContacts1Count);
        StagedContacts2Count = std::min(nb, CheckListRoom);
        MemCopy(StagedContacts2, b, sizeof(int32_t) * StagedContacts2Count);
    };
    int32_t r = 0;
    // Every contact counts as one relay: with a limit of 8, groups of 5 and 3 are measured at
    // once, while 5 and 4 are split.
    if (!(maxRelays != 0 && maxRelays < n1 + n2)) {
        MEAS_TRACE("check6483_2gp ncGr1=%d, ncGr2=%d\n", n1, n2);
        stage(GroupList1, n1, GroupList2, n2);
        r = MeasureStaged(p, KIND_2GP, false, n1, n2, -1, -1, n1 == 1 && n2 == 1);
        Disconnect(true);
        return Result(r);
    }
    Subs s(n1, n2);
    SplitTwoContactGroupsByBox(maxRelays, GroupList1, n1, GroupList2, n2, s.a.data(), s.b.data(), &s.ka, &s.kb);
    MEAS_TRACE("%s ncGr1=%d, ncGr2=%d, nGr1=%d, nGr2=%d (maxC=%d)\n", kNames[KIND_2GP], n1, n2, s.ka, s.kb,
               s.Largest(s.a, s.ka) + s.Largest(s.b, s.kb));
    r = MeasurePairs(p, KIND_2GP, s,
                     [&](const SubGroup& a, const SubGroup& b) { stage(a.items, a.count, b.items, b.count); });
    Disconnect(true);
    return Result(r);
}

namespace {

// The number of contacts the point brings when all its points are staged, and at least 1 so that
// it always takes a share of the budget.
int32_t PointWeight(int32_t point) {
    const int32_t one[1] = {point};
    return std::max(1, CountPointsContacts(one, 1));
}

}  // namespace

int32_t check6483_c_gc(GroupCheckParams p, int32_t point) {
    SizeHint = p.maxChains;
    const int32_t maxRelays = Relays(p.maxRelays);
    const int32_t n = GroupList1Count;
    const int32_t all = AllPointsNow(p) ? 1 : 0;
    const int32_t self[1] = {point};
    const bool split = (maxRelays != 0 && maxRelays < p.nPoints) || (p.maxChains != 0 && p.maxChains < n);
    int32_t r = 0;
    if (!split) {
        MEAS_TRACE("check6483_c_gc ncGr=%d\n", n);
        CollectTwoGroupsContacts(all, GroupEquivPoints, self, 1, GroupList1, n);
        // The group may contain the point itself. This count leaves it out for the messages, and
        // names are traced only when a single other point remains.
        int32_t others = 0;
        for (int32_t i = 0; i < n; ++i) others += GroupList1[i] != point;
        r = MeasureStaged(p, KIND_C_GC, false, 1, others, point, -1, others == 1);
        Disconnect(true);
        return Result(r);
    }
    // The point takes relays of its own beside each sub-group: the
    // sub-groups get what is left of the budget.
    const int32_t own = all ? PointWeight(point) : 1;
    // With a limit of 10 and a point that takes 3, sub-groups get 7. At least 1 is left so that
    // splitting can proceed, and 0 still means no relay limit.
    const int32_t room = maxRelays != 0 ? std::max(1, maxRelays - own) : 0;
    Subs s(n, 0);
    // Splitting by box is used when the relay limit is the tighter one, or the only one, and not
    // all points are staged.
    if (!all && d6483 && d6483->boxCount >= 1 && maxRelays != 0 && (p.maxChains == 0 || maxRelays < p.maxChains)) {
        s.ka = SplitPointsByBox(room, SizeHint, GroupList1, n, s.a.data());
        for (int32_t i = 0; i < s.ka; ++i) {
            SubGroup& g = s.a[i];
            for (int32_t j = 0; j < g.count; ++j)
                if (g.items[j] == point) {
                    // The sub-groups were cut from the full list, so the point is taken out
                    // afterwards by moving the later items down one place. This may leave a
                    // sub-group empty.
                    std::copy(g.items + j + 1, g.items + g.count, g.items + j);
                    --g.count;
                    break;
                }
        }
    } else {
        // GroupList2 serves as working space for the group without the point, so whatever it held
        // before is lost.
        GroupList2Count = 0;
        for (int32_t i = 0; i < n; ++i)
            if (GroupList1[i] != point) GroupList2[GroupList2Count++] = GroupList1[i];
        if (!all) {
            // Takes the smaller limit that is set: a hint of 5 with room 7 gives 5, with room 3
            // gives 3, and a hint of 0 gives the room.
            int32_t m = SizeHint > 0 && (room == 0 || SizeHint <= room) ? SizeHint : room;
            if (m <= 0) m = std::max(1, GroupList2Count);
            s.ka = SplitEvenChunksCapped(m, GroupList2, GroupList2Count, s.a.data());
        } else {
            // The packer's cap is the relay room, and the chain limit is used only when there is
            // no relay limit.
            int32_t cap = room != 0 ? room : SizeHint;
            if (cap <= 0) cap = std::max(1, CountPointsContacts(GroupList2, GroupList2Count));
            s.ka = PackPointsByWeight(cap, GroupList2, GroupList2Count, s.a.data());
        }
    }
    MEAS_TRACE("check6483_c_gc ncGr=%d, nGr=%d\n", n, s.ka);
    for (int32_t i = 0; i < s.ka && r == 0 && !Stopped(); ++i) {
        const SubGroup& g = s.a[i];
        // A sub-group that held only the point has nothing to measure against, and items[0] is
        // read below.
        if (g.count == 0) continue;
        CollectTwoGroupsContacts(all, GroupEquivPoints, self, 1, g.items, g.count);
        r = MeasureStaged(p, KIND_C_GC, true, 1, g.count, point, g.items[0], false);
        if (r < 0 || LastMeterStatus.load() < 0) break;
    }
    Disconnect(true);
    return Result(r);
}

int32_t check6483_gnd_gc(GroupCheckParams p) {
    SizeHint = p.maxChains;
    // Only one side is connected here, so a limit of 1 is usable and is not raised to 2.
    const int32_t maxRelays = p.maxRelays;
    const int32_t n = GroupList1Count;
    const bool split = (maxRelays != 0 && maxRelays < p.nPoints) || (p.maxChains != 0 && p.maxChains < n);
    int32_t r = 0;
    if (!split) {
        MEAS_TRACE("check6483_gnd_gc ncGr1=%d\n", n);
        CollectOneGroupContacts(0, GroupEquivPoints, GroupList1, n);
        // Clears the second list's count, which an earlier check may have left filled.
        StagedContacts2Count = 0;
        r = MeasureStaged(p, KIND_GND, false, n, 0, -1, -1, false);
        Disconnect(true);
        return Result(r);
    }
    Subs s(n, 0);
    // Without a relay limit the total number of contacts is used, which leaves the splitting by
    // box to the chain limit in SizeHint.
    const int32_t limit = maxRelays > 0 ? maxRelays : std::max(1, CountPointsContacts(GroupList1, n));
    if (!p.allPoints) s.ka = SplitPointsByBox(limit, SizeHint, GroupList1, n, s.a.data());
    else s.ka = PackPointsByWeight(limit, GroupList1, n, s.a.data());
    MEAS_TRACE("check6483_gnd_gc ncGr1=%d, nGr=%d\n", n, s.ka);
    for (int32_t i = 0; i < s.ka && r == 0 && !Stopped(); ++i) {
        CollectOneGroupContacts(0, GroupEquivPoints, s.a[i].items, s.a[i].count);
        StagedContacts2Count = 0;
        r = MeasureStaged(p, KIND_GND, true, s.a[i].count, 0, -1, -1, false);
        if (r < 0 || LastMeterStatus.load() < 0) break;
    }
    // Reached after a fault, an error or a stop request as well, so the relays are released
    // however the loop ended.
    Disconnect(true);
    return Result(r);
}
