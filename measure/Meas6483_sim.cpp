// The dry-run connection model: real chains (the pair bits of the contacts
// they join) and simulated elements, and the answers every search gets
// while no hardware is driven.
#include "core/common.h"
#include "measure/Meas6483.h"

// Answers connection and element readings from a model held in memory. InitRealChainsFromDescribed
// builds it from the described configuration: contacts of one chain are joined by pair bits, and
// the element list is taken over. The searches look at the pair bits first and at the elements
// second; with no model at all, the group and list searches answer from the norm alone.
// FreeRealChains must run before the model is built again, and each simulated reading raises
// MeasCounter.
int32_t RealChainCount = 0;
int32_t SimElementCount = 0;
ElementRecord* SimElements = nullptr;
int32_t MeasCounter = 0;

namespace {

constexpr double kLinkedR = 0.13;
// Without a model, norms up to this one are answered as linked at half the norm: 100 gives 50,
// while 600 gives the over-range value.
constexpr double kNoModelLimit = 500.0;
constexpr double kDiodeThreshold = 1e-6;

bool ModelPresent() { return RealChainCount != 0 || SimElementCount != 0; }

bool InList(int32_t p, const int32_t* list, int count) {
    for (int i = 0; i < count; ++i)
        if (list[i] == p) return true;
    return false;
}

// The explicit current of the resistance mode scales the answers into the
// voltage drop the meter would see.
double CurrentScale() {
    // The current comes from the stored resistance block. At 0.005 A a linked pair answers 0.13 *
    // 0.005 = 0.00065; in other modes or source modes the factor is 1.
    if (!d6483) return 1.0;
    const MeasSettingsImage& m = d6483->meas;
    const int32_t mode = m.current.mode;
    if ((mode == 1 || mode == 11) && m.blocks[MEAS_KIND_R].r.sourceMode == 2) return m.blocks[MEAS_KIND_R].current;
    return 1.0;
}

// Takes the lower bound of a pair, or the upper one when the lower is practically zero: 0.4 and
// 0.7 give 0.4, while 0 and 0.7 give 0.7. The index is 0 for the forward pair and 2 for the
// reverse pair.
double Bound(const ElementRecord& e, int first) {
    const double b = e.norm.bounds[first];
    return b < kDiodeThreshold ? e.norm.bounds[first + 1] : b;
}

}  // namespace

// The real-chain table the count was set over: every maker of the model
// frees the old one first, so this is the table they then fill. A point
// table made again since (a new configuration) holds none of the old
// chains, and may be smaller than their count.
namespace {
const ChainRecord* g_realChainTable = nullptr;
}  // namespace

void FreeRealChains() {
    ClearPointPairBits();
    // Contact lists are freed only if the table is still the one they were counted over; otherwise
    // the old count could run past the end of a smaller table.
    if (RealChainCount != 0 && d6483 && d6483->chains2 && d6483->chains2 == g_realChainTable) {
        for (int i = 0; i < RealChainCount; ++i) {
            MemFree(d6483->chains2[i].contacts);
            d6483->chains2[i].contacts = nullptr;
        }
    }
    RealChainCount = 0;
    g_realChainTable = d6483 ? d6483->chains2 : nullptr;
    // The model owns the element list once it was taken from the configuration, so it is released
    // here.
    if (SimElements) {
        MemFree(SimElements);
        SimElements = nullptr;
    }
    SimElementCount = 0;
}

void InitRealChainsFromDescribed() {
    FreeRealChains();
    // The old model is already gone at this point, so a missing table leaves an empty model, not
    // the previous one.
    if (!d6483 || !d6483->chains2 || !d6483->chains) return;
    const int n = d6483->chainCount;
    for (int i = 0; i < n; ++i) {
        ChainRecord& real = d6483->chains2[i];
        real = d6483->chains[i];
        // The structure copy shares the contact list of the described chain. Clearing the pointer
        // at once keeps FreeRealChains from releasing a list that belongs to the description.
        real.contacts = nullptr;
        const ChainRecord& described = d6483->chains[i];
        if (described.contactCount == 0 || !described.contacts) continue;
        real.contacts = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t) * described.contactCount));
        if (!real.contacts) {
            // A chain that cannot be copied joins nothing in the model.
            real.contactCount = 0;
            continue;
        }
        MemCopy(real.contacts, described.contacts, sizeof(int32_t) * described.contactCount);
        // Each pair within the chain gets its bit, so a chain of four contacts sets six. Lookups
        // then need no search through the chains.
        for (int a = 0; a < real.contactCount; ++a)
            for (int b = a + 1; b < real.contactCount; ++b) SetPointPairBit(real.contacts[a], real.contacts[b], 1);
    }
    RealChainCount = n;
    // The element list is moved, not copied. The configuration is left without elements, so the
    // list has a single owner and is freed once.
    SimElements = d6483->elements;
    SimElementCount = d6483->elementCount;
    d6483->elements = nullptr;
    d6483->elementCount = 0;
}

// The first match decides, and chains come before elements. The return value tells whether the
// resistance lies strictly below the norm, so R may hold a finite value while the result is 0.
// With no match R is the over-range value.
int SimMeasPointToList(int32_t point, const int32_t* list, int count, double norm, double* R) {
    ++MeasCounter;
    double r = OverRangeValue;
    int linked = 0;
    if (!ModelPresent()) {
        if (!(norm > kNoModelLimit)) {
            r = norm / 2;
            linked = 1;
        }
    } else {
        bool found = false;
        for (int i = 0; i < count && !found; ++i)
            if (GetPointPairBit(point, list[i])) {
                r = kLinkedR;
                linked = r < norm;
                found = true;
            }
        for (int e = 0; e < SimElementCount && !found; ++e) {
            const ElementRecord& el = SimElements[e];
            if (el.kind != 1) continue;
            if ((el.contact1 == point && InList(el.contact2, list, count)) ||
                (el.contact2 == point && InList(el.contact1, list, count))) {
                r = el.norm.nominal;
                linked = r < norm;
                found = true;
            }
        }
    }
    if (R) *R = r;
    return linked;
}

// Works like the search from a point to a list, but the answers are scaled by CurrentScale before
// they are compared. When a voltage drop is measured, the norm must therefore be a voltage too.
int SimMeasGroupToGroup(const int32_t* groupA, int countA, const int32_t* groupB, int countB, double norm,
                        double* R) {
    ++MeasCounter;
    const double scale = CurrentScale();
    double r = OverRangeValue;
    int linked = 0;
    if (!ModelPresent()) {
        if (!(norm > kNoModelLimit)) {
            // The scale changes the value but not the verdict: a norm of 100 at 0.005 A gives 0.25
            // and still counts as linked.
            r = norm / 2 * scale;
            linked = 1;
        }
    } else {
        bool found = false;
        for (int a = 0; a < countA && !found; ++a)
            for (int b = 0; b < countB && !found; ++b)
                if (GetPointPairBit(groupA[a], groupB[b])) {
                    r = kLinkedR * scale;
                    linked = r < norm;
                    found = true;
                }
        for (int e = 0; e < SimElementCount && !found; ++e) {
            const ElementRecord& el = SimElements[e];
            if (el.kind != 1) continue;
            for (int a = 0; a < countA && !found; ++a)
                if ((groupA[a] == el.contact1 && InList(el.contact2, groupB, countB)) ||
                    (groupA[a] == el.contact2 && InList(el.contact1, groupB, countB))) {
                    r = el.norm.nominal * scale;
                    linked = r < norm;
                    found = true;
                }
        }
    }
    if (R) *R = r;
    return linked;
}

// Gives a value without judging it against a norm. The element loop does not stop at a match, so a
// later matching element replaces an earlier one as well as the answer of a chain.
void SimMeasPair(MeasModeIndex mode, int32_t point1, int32_t point2, double* value, double* value2) {
    ++MeasCounter;
    double v = OverRangeValue;
    if (value2) *value2 = 0.0;
    if (ModelPresent()) {
        if (mode == 1 && GetPointPairBit(point1, point2)) {
            const bool explicitCurrent = d6483 && d6483->meas.blocks[MEAS_KIND_R].r.sourceMode == 2;
            v = explicitCurrent ? kLinkedR * d6483->meas.blocks[MEAS_KIND_R].current : kLinkedR;
        }
        for (int e = 0; e < SimElementCount; ++e) {
            const ElementRecord& el = SimElements[e];
            const bool forward = el.contact1 == point1 && el.contact2 == point2;
            const bool reverse = el.contact1 == point2 && el.contact2 == point1;
            if (mode == 9 || mode == 10) {
                if (el.kind != 3 && el.kind != 4) continue;
                if (forward) {
                    // The first value belongs to the direction asked for and the second to the
                    // opposite one. Swapping the two points therefore swaps the two results.
                    v = Bound(el, 0);
                    if (value2) *value2 = Bound(el, 2);
                } else if (reverse) {
                    v = Bound(el, 2);
                    if (value2) *value2 = Bound(el, 0);
                }
            } else if (mode == 8 || mode == 17 || mode == 18) {
                // The capacitance modes accept elements of kind 2; the remaining modes fall
                // through to kind 1. Direction does not matter for either.
                if (el.kind == 2 && (forward || reverse)) v = el.norm.nominal;
            } else if (el.kind == 1 && (forward || reverse)) {
                v = el.norm.nominal;
            }
        }
    }
    if (value) *value = v;
}
