// The element paths between sets of points and the rule that tells a short
// beside them (ElementPaths.h).
#include "steps_measure/ElementPaths.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "measure/Measure.h"
#include "script/Script.h"
#include "steps/StepCommon.h"
#include "steps_measure/MeasStep.h"

namespace {

// Stands for no path. HiddenPath compares against a tenth of it, so readings close to it count as
// open too.
constexpr double kOpen = 9.99e38;

}  // namespace

bool DiodeLike(const ElementRecord& e) { return e.kind == 3 || e.kind == 4 || e.kind == 5; }

// Smallest value the norm accepts, by bisection between 0 and the nominal. It returns 0 when no
// bound is set, when 0 itself passes, or when the nominal is not positive or fails its own norm;
// ElementPathR takes 0 as a possible direct connection. With nominal 100 and values from 90 up
// accepted, 50, 75 and 87.5 fail, 93.75 passes, and the result closes in on 90.
double LowestInNorm(const ElementRecord& e) {
    const NormCriterion& n = e.norm;
    if (n.boundCodes[0] == 0 && n.boundCodes[1] == 0) return 0.0;
    if (CheckCriterion(n.boundCodes, n.bounds, n.nominal, 0.0) == 0) return 0.0;
    double hi = n.nominal;
    if (!(hi > 0.0) || CheckCriterion(n.boundCodes, n.bounds, n.nominal, hi) != 0) return 0.0;
    double lo = 0.0;
    // Throughout, lo fails and hi passes, so the hi returned is a value the norm accepted.
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        if (CheckCriterion(n.boundCodes, n.bounds, n.nominal, mid) == 0) hi = mid;
        else lo = mid;
    }
    return hi;
}

// Lowest resistance the listed elements can show between sets a and b while still in norm. Element
// numbers index the table unchecked, so the caller must filter them; setOf gives a negative number
// for a point to leave out.
double ElementPathR(const std::vector<int32_t>& elements, const std::function<int32_t(int32_t)>& setOf, int32_t a,
                    int32_t b) {
    const ElementRecord* table = d6483 ? d6483->elements : nullptr;
    if (!table) return kOpen;
    // The sets that such elements join count as one node.
    std::map<int32_t, int32_t> merged;
    auto node = [&](int32_t root) {
        int32_t r = root;
        for (auto it = merged.find(r); it != merged.end() && it->second != r; it = merged.find(r)) r = it->second;
        return r;
    };
    // Bit 1 means contact1 lies in the lower-numbered set, bit 2 the reverse. Elements from set 2
    // to 5 and from 5 to 2 give 3: one conducts whichever way the pair is measured.
    std::map<std::pair<int32_t, int32_t>, int> diodes;  // directions seen between two sets
    for (int32_t e : elements) {
        const ElementRecord& x = table[e];
        const int32_t s1 = setOf(x.contact1), s2 = setOf(x.contact2);
        if (s1 < 0 || s2 < 0 || s1 == s2 || !DiodeLike(x)) continue;
        diodes[{std::min(s1, s2), std::max(s1, s2)}] |= s1 < s2 ? 1 : 2;
    }
    for (int32_t e : elements) {
        const ElementRecord& x = table[e];
        const int32_t s1 = setOf(x.contact1), s2 = setOf(x.contact2);
        if (s1 < 0 || s2 < 0 || s1 == s2) continue;
        // A resistor whose norm reaches down to 0 has no finite conductance, so it merges its sets
        // instead of entering the network.
        bool joined = x.kind == 6 || x.kind == 7 || (x.kind == 1 && LowestInNorm(x) <= 0.0);
        if (DiodeLike(x)) joined = diodes[{std::min(s1, s2), std::max(s1, s2)}] == 3;
        if (!joined) continue;
        const int32_t n1 = node(s1), n2 = node(s2);
        if (n1 != n2) merged[n2] = n1;
    }
    const int32_t A = node(a), B = node(b);
    if (A == B) return 0.0;
    // The resistor network between the nodes, solved for 1 A into A with B
    // grounded.
    std::map<int32_t, int32_t> index;
    std::vector<std::pair<std::pair<int32_t, int32_t>, double>> edges;
    for (int32_t e : elements) {
        const ElementRecord& x = table[e];
        if (x.kind != 1) continue;
        const int32_t s1 = setOf(x.contact1), s2 = setOf(x.contact2);
        if (s1 < 0 || s2 < 0) continue;
        const int32_t n1 = node(s1), n2 = node(s2);
        const double low = LowestInNorm(x);
        if (n1 == n2 || low <= 0.0) continue;
        edges.push_back({{n1, n2}, 1.0 / low});
        index.emplace(n1, 0);
        index.emplace(n2, 0);
    }
    // No resistor touches one of the nodes, so nothing but a merge could have linked them.
    if (!index.count(A) || !index.count(B)) return kOpen;
    int32_t k = 0;
    // B is the 0 V reference and gets no row; the other nodes are numbered from 0.
    for (auto& [n, i] : index)
        if (n != B) i = k++;
    const size_t size = static_cast<size_t>(k);
    std::vector<std::vector<double>> m(size, std::vector<double>(size + 1, 0.0));
    // Each conductance adds to the diagonal of its ends and is subtracted where they cross; terms
    // with B vanish. Two 100 ohm resistors in series give rows 0.01, -0.01 and -0.01, 0.02, which
    // solve to 200 V at A, hence 200 ohm.
    for (const auto& [ends, g] : edges) {
        const auto [n1, n2] = ends;
        if (n1 != B) m[index[n1]][index[n1]] += g;
        if (n2 != B) m[index[n2]][index[n2]] += g;
        if (n1 != B && n2 != B) {
            m[index[n1]][index[n2]] -= g;
            m[index[n2]][index[n1]] -= g;
        }
    }
    // Nodes the network does not reach from B float: tie them to it weakly,
    // so that the system stays solvable and an unreached A reads open.
    for (size_t i = 0; i < size; ++i) m[i][i] += 1e-15;
    const size_t a0 = static_cast<size_t>(index[A]);
    m[a0][size] = 1.0;
    // Elimination clears each column above and below its pivot, so A's voltage can be read from
    // its own row without back substitution.
    for (size_t c = 0; c < size; ++c) {
        size_t pivot = c;
        for (size_t r = c + 1; r < size; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
        std::swap(m[c], m[pivot]);
        if (m[c][c] == 0.0) continue;
        for (size_t r = 0; r < size; ++r) {
            if (r == c || m[r][c] == 0.0) continue;
            const double f = m[r][c] / m[c][c];
            for (size_t j = c; j <= size; ++j) m[r][j] -= f * m[c][j];
        }
    }
    const double v = m[a0][a0] != 0.0 ? m[a0][size] / m[a0][a0] : kOpen;
    // A node held only by the weak ties reads around 1e14 or more, which this limit turns into
    // open.
    return v > 1e12 ? kOpen : v;
}

// Resistance that must lie in parallel with path to give measured: 50 measured beside a path of
// 100 leaves 50 * 100 / 50 = 100. A reading at or above the path needs nothing more, and that test
// also keeps the divisor positive.
double HiddenPath(double measured, double path) {
    if (measured >= kOpen / 10) return kOpen;
    if (path >= kOpen / 10) return measured;
    if (measured >= path) return kOpen;
    return measured * path / (path - measured);
}

// With both set, the pair is measured again with its points swapped and the higher reading kept,
// so a diode conducting one way does not pass for a connection. R stays open if a step fails.
int32_t MeasurePointPair(int32_t p, int32_t q, bool both, double norm, int32_t (*measure)(double, double*),
                         double* R) {
    *R = kOpen;
    if (WithoutHardware) {
        SimMeasGroupToGroup(&p, 1, &q, 1, norm, R);
        return 0;
    }
    const uint32_t vi = MainSession();
    const int32_t bus = d6483->busMode ? d6483->busMode : 1;
    double worst = 0.0;
    for (int pass = 0; pass < (both ? 2 : 1); ++pass) {
        UnitStageOffAll(vi);
        int32_t s = SetMeterStatus(pass ? UnitStagePair(vi, bus, q, p) : UnitStagePair(vi, bus, p, q));
        if (s >= 0) s = SetMeterStatus(UnitApply(vi));
        if (s < 0) return s;
        SettleAfterConnect();
        double v = kOpen;
        s = measure(norm, &v);
        if (s < 0) return s;
        worst = std::max(worst, v);
    }
    UnitStageOffAll(vi);
    *R = worst;
    return 0;
}

// Looks within each point for chains connected more closely than its elements explain. Returns a
// negative status if a measurement fails; shorts of earlier points stay in found.
int32_t FindShortsInsidePoints(double norm, int32_t (*measure)(double, double*), std::vector<InsidePointShort>* found) {
    if (!d6483 || !d6483->elements || !GroupEquivPoints || !XChains) return 0;
    const int32_t ne = d6483->elementCount;
    for (int32_t p = 0; p < GroupEquivCount; ++p) {
        const GroupEquivRecord& g = GroupEquivPoints[p];
        if (g.chainCount < 2 || g.elementCount < 1) continue;
        // The units of the point: its chains, then the element pins on none.
        std::vector<int32_t> chains;
        std::map<int32_t, int32_t> unitOf;
        for (int32_t k = 0; k < g.chainCount; ++k) {
            const int32_t x = g.chains[k];
            if (x < 0 || x >= XChainCount || XChains[x].contactCount < 1) continue;
            // A repeated chain is dropped, so a chain's place in this list is also its unit
            // number.
            if (std::find(chains.begin(), chains.end(), x) != chains.end()) continue;
            for (int32_t j = 0; j < XChains[x].contactCount; ++j)
                unitOf.emplace(XChains[x].contacts[j], static_cast<int32_t>(chains.size()));
            chains.push_back(x);
        }
        if (chains.size() < 2) continue;
        std::vector<int32_t> elements;
        bool diodes = false;
        int32_t units = static_cast<int32_t>(chains.size());
        for (int32_t k = 0; k < g.elementCount; ++k) {
            const int32_t e = g.elements[k];
            if (e < 0 || e >= ne) continue;
            elements.push_back(e);
            diodes = diodes || DiodeLike(d6483->elements[e]);
            // Pins on no chain get units of their own, so paths through inner nodes still count.
            for (int32_t pin : {d6483->elements[e].contact1, d6483->elements[e].contact2})
                if (pin >= 0 && !unitOf.count(pin)) unitOf.emplace(pin, units++);
        }
        std::vector<int32_t> parent(static_cast<size_t>(units));
        for (int32_t u = 0; u < units; ++u) parent[u] = u;
        auto root = [&](int32_t u) {
            while (parent[u] != u) u = parent[u] = parent[parent[u]];
            return u;
        };
        // Looks up the root at each call, so shorts joined below change the paths computed for
        // later pairs.
        auto setOf = [&](int32_t point) {
            const auto it = unitOf.find(point);
            return it == unitOf.end() ? -1 : root(it->second);
        };
        struct Pair {
            int32_t a, b;
            double R;
        };
        std::vector<Pair> pairs;
        for (size_t i = 0; i < chains.size(); ++i)
            for (size_t j = i + 1; j < chains.size(); ++j) {
                PumpEventsIfDue();
                if (StopRequested) return 0;
                Pair q{static_cast<int32_t>(i), static_cast<int32_t>(j), kOpen};
                // One contact stands for the whole chain.
                const int32_t s = MeasurePointPair(XChains[chains[i]].contacts[0], XChains[chains[j]].contacts[0], diodes,
                                                   norm, measure, &q.R);
                if (s < 0) return s;
                pairs.push_back(q);
            }
        // Lowest readings come first, so the strongest connections are joined before the pairs
        // that read low only through them.
        std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) { return x.R < y.R; });
        for (const Pair& q : pairs) {
            if (!(q.R < norm)) break;
            const int32_t ra = root(q.a), rb = root(q.b);
            // Already linked by accepted shorts: three chains shorted together give two records,
            // not three.
            if (ra == rb) continue;
            if (!ReadsAsHiddenShort(q.R, ElementPathR(elements, setOf, ra, rb), norm)) continue;
            // Joining before the next pair lets its element path include this short.
            parent[std::max(ra, rb)] = std::min(ra, rb);
            found->push_back({p, chains[q.a], chains[q.b], q.R});
        }
    }
    return 0;
}
