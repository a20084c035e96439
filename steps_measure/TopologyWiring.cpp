// The wiring behind the group-equivalent points of the shorts phase. A
// point that elements make of several fragments is measured as one, so a
// short between two of its fragments, or across one of its elements, is
// invisible to the group search; and a short found between two points does
// not say which of their fragments it joins. Here the fragments and the
// free element pins of such points are measured against each other, and
// a reading counts as wiring only where the described elements cannot
// explain it: the elements between two sets are taken at the lowest value
// their norm admits, and what the reading leaves beside them must lie
// below the short norm.
#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "script/Script.h"
#include "steps/StepCommon.h"
#include "steps_measure/ElementPaths.h"
#include "steps_measure/MeasStep.h"
#include "steps_measure/TopologyTest.h"

namespace {

constexpr double kOpen = 9.99e38;

struct Unit {
    int32_t fragment;  // index into XChains, -1 for a pin
    int32_t pin;       // the point of a free element pin, -1 for a fragment
    int32_t first;     // the point measured for the unit
};

struct State {
    std::vector<Unit> units;
    std::vector<int32_t> parent;
    std::vector<double> least;        // per set root: the lowest reading that joined it
    std::vector<int32_t> unitOfFragment;
    std::map<int32_t, int32_t> unitOfPin;
    std::map<int32_t, int32_t> unitOfPoint;  // every fragment point and pin
    std::vector<double> across;       // per described element, kOpen when not measured
    std::vector<HiddenShort> hidden;
};
State g_state;

int32_t Find(int32_t u) {
    std::vector<int32_t>& p = g_state.parent;
    while (p[u] != u) {
        p[u] = p[p[u]];
        u = p[u];
    }
    return u;
}

void Join(int32_t a, int32_t b, double R) {
    a = Find(a);
    b = Find(b);
    if (a == b) return;
    g_state.parent[b] = a;
    g_state.least[a] = std::min({g_state.least[a], g_state.least[b], R});
}

int32_t UnitOfPoint(int32_t p) {
    auto it = g_state.unitOfPoint.find(p);
    return it == g_state.unitOfPoint.end() ? -1 : it->second;
}

// A reading on the shorts range, counted as the phase's own.
int32_t CountedShortReading(double norm, double* value) {
    ++TopologyMeasCount;
    return MeasPairShort(norm, value);
}

int32_t MeasurePoints(int32_t p, int32_t q, bool both, double RNKZ, double* R) {
    return MeasurePointPair(p, q, both, RNKZ, CountedShortReading, R);
}

// The element path between the sets of two units as the wiring stands.
double UnitsPathR(const std::vector<int32_t>& elements, int32_t a, int32_t b) {
    auto setOf = [](int32_t point) {
        const int32_t u = UnitOfPoint(point);
        return u < 0 ? -1 : Find(u);
    };
    return ElementPathR(elements, setOf, Find(a), Find(b));
}

struct Cluster {
    std::vector<int32_t> points;  // group-equivalent points
    std::vector<int32_t> units;
    std::vector<int32_t> elements;
    bool zchain = false;
};

// Every pair of the cluster's units measured and joined where the elements
// do not explain the reading, the lowest readings first.
int32_t Resolve(const Cluster& c, double RNKZ) {
    bool diodes = false;
    for (int32_t e : c.elements) diodes = diodes || DiodeLike(d6483->elements[e]);
    struct Pair {
        int32_t a, b;
        double R;
    };
    std::vector<Pair> pairs;
    for (size_t i = 0; i < c.units.size(); ++i)
        for (size_t j = i + 1; j < c.units.size(); ++j) {
            PumpEventsIfDue();
            if (StopRequested) return 0;
            Pair p{c.units[i], c.units[j], kOpen};
            const int32_t s = MeasurePoints(g_state.units[p.a].first, g_state.units[p.b].first, diodes, RNKZ, &p.R);
            if (s < 0) return s;
            pairs.push_back(p);
        }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) { return x.R < y.R; });
    for (const Pair& p : pairs) {
        if (p.R >= RNKZ) break;
        if (Find(p.a) == Find(p.b)) continue;
        if (ReadsAsHiddenShort(p.R, UnitsPathR(c.elements, p.a, p.b), RNKZ)) Join(p.a, p.b, p.R);
    }
    return 0;
}

// Screening of one element group that no short touches: each element
// measured across; true when some reading needs a hidden path.
int32_t Suspicious(const Cluster& c, double RNKZ, bool* found) {
    *found = false;
    for (int32_t e : c.elements) {
        const ElementRecord& x = d6483->elements[e];
        if (x.kind == 6 || x.kind == 7) continue;
        const int32_t a = UnitOfPoint(x.contact1), b = UnitOfPoint(x.contact2);
        if (a < 0 || b < 0 || a == b) continue;
        PumpEventsIfDue();
        if (StopRequested) return 0;
        double R = kOpen;
        const int32_t s = MeasurePoints(x.contact1, x.contact2, DiodeLike(x), RNKZ, &R);
        if (s < 0) return s;
        g_state.across[static_cast<size_t>(e)] = R;
        if (ReadsAsHiddenShort(R, UnitsPathR(c.elements, a, b), RNKZ)) *found = true;
    }
    return 0;
}

}  // namespace

void ClearElementWiring() { g_state = State(); }

int32_t ResolveElementWiring(double RNKZ) {
    ClearElementWiring();
    State& st = g_state;
    if (!d6483) return 0;
    const int32_t ne = d6483->elements ? d6483->elementCount : 0;
    st.across.assign(static_cast<size_t>(std::max(ne, 0)), kOpen);
    st.unitOfFragment.assign(static_cast<size_t>(std::max(XChainCount, 0)), -1);
    for (int32_t x = 0; x < XChainCount; ++x) {
        const ChainRecord& f = XChains[x];
        st.unitOfFragment[static_cast<size_t>(x)] = static_cast<int32_t>(st.units.size());
        for (int32_t k = 0; k < f.contactCount; ++k) st.unitOfPoint.emplace(f.contacts[k], static_cast<int32_t>(st.units.size()));
        st.units.push_back({x, -1, f.contactCount > 0 ? f.contacts[0] : -1});
    }
    for (int32_t p = 0; p < GroupEquivCount && GroupEquivPoints; ++p) {
        const GroupEquivRecord& g = GroupEquivPoints[p];
        for (int32_t k = 0; k < g.elementCount; ++k) {
            const int32_t e = g.elements[k];
            if (e < 0 || e >= ne) continue;
            for (int32_t c : {d6483->elements[e].contact1, d6483->elements[e].contact2}) {
                if (c < 0 || st.unitOfPoint.count(c)) continue;
                st.unitOfPin.emplace(c, static_cast<int32_t>(st.units.size()));
                st.unitOfPoint.emplace(c, static_cast<int32_t>(st.units.size()));
                st.units.push_back({-1, c, c});
            }
        }
    }
    st.parent.resize(st.units.size());
    std::iota(st.parent.begin(), st.parent.end(), 0);
    st.least.assign(st.units.size(), kOpen);

    // The clusters: the points that shorts join, each other element group alone.
    std::vector<int32_t> cluster(static_cast<size_t>(std::max(GroupEquivCount, 0)));
    std::iota(cluster.begin(), cluster.end(), 0);
    auto top = [&](int32_t p) {
        while (cluster[p] != p) p = cluster[p] = cluster[cluster[p]];
        return p;
    };
    std::vector<char> shorted(cluster.size(), 0);
    for (int32_t z = 0; z < ZChainCount; ++z) {
        const ZChainRecord& zc = ZChains[z];
        for (int32_t i = 0; i < zc.count; ++i) {
            const int32_t p = zc.items[i] & ~ELEMENT_CODE_BIT;
            if (p < 0 || p >= GroupEquivCount) continue;
            shorted[p] = 1;
            const int32_t q = zc.items[0] & ~ELEMENT_CODE_BIT;
            if (q >= 0 && q < GroupEquivCount) cluster[top(p)] = top(q);
        }
    }
    std::map<int32_t, Cluster> clusters;
    for (int32_t p = 0; p < GroupEquivCount; ++p) {
        const GroupEquivRecord& g = GroupEquivPoints[p];
        Cluster& c = clusters[top(p)];
        c.points.push_back(p);
        c.zchain = c.zchain || shorted[p];
        for (int32_t k = 0; k < g.chainCount; ++k)
            if (g.chains[k] >= 0 && g.chains[k] < XChainCount) c.units.push_back(st.unitOfFragment[g.chains[k]]);
        for (int32_t k = 0; k < g.elementCount; ++k) {
            const int32_t e = g.elements[k];
            if (e < 0 || e >= ne) continue;
            c.elements.push_back(e);
            for (int32_t pin : {d6483->elements[e].contact1, d6483->elements[e].contact2}) {
                auto it = st.unitOfPin.find(pin);
                if (it != st.unitOfPin.end() && std::find(c.units.begin(), c.units.end(), it->second) == c.units.end())
                    c.units.push_back(it->second);
            }
        }
    }
    for (auto& [root, c] : clusters) {
        if (c.units.size() < 2) continue;
        if (c.elements.empty()) {
            // Chains that a short joins without elements: wired as found.
            double R = kOpen;
            for (int32_t z = 0; z < ZChainCount; ++z)
                if (ZChains[z].count > 0 && top(ZChains[z].items[0] & ~ELEMENT_CODE_BIT) == root)
                    R = std::min(R, ZChains[z].value);
            for (int32_t u : c.units) Join(c.units[0], u, R);
            continue;
        }
        bool resolve = c.zchain;
        if (!resolve) {
            const int32_t s = Suspicious(c, RNKZ, &resolve);
            if (s < 0) return s;
        }
        if (StopRequested) break;
        if (resolve) {
            const int32_t s = Resolve(c, RNKZ);
            if (s < 0) return s;
        }
        if (StopRequested) break;
    }
    DisconnectAllPoints(1);

    // A point whose own fragments of two chains the wiring joins holds a
    // short that no group search could see.
    for (int32_t p = 0; p < GroupEquivCount; ++p) {
        const GroupEquivRecord& g = GroupEquivPoints[p];
        if (g.elementCount <= 0) continue;
        std::vector<int32_t> own;
        for (int32_t k = 0; k < g.chainCount; ++k)
            if (g.chains[k] >= 0 && g.chains[k] < XChainCount) own.push_back(st.unitOfFragment[g.chains[k]]);
        for (int32_t k = 0; k < g.elementCount; ++k) {
            const int32_t e = g.elements[k];
            if (e < 0 || e >= ne) continue;
            for (int32_t pin : {d6483->elements[e].contact1, d6483->elements[e].contact2}) {
                auto it = st.unitOfPin.find(pin);
                if (it != st.unitOfPin.end() && std::find(own.begin(), own.end(), it->second) == own.end())
                    own.push_back(it->second);
            }
        }
        std::map<int32_t, std::vector<int32_t>> classes;
        for (int32_t u : own) classes[Find(u)].push_back(u);
        for (auto& [root, members] : classes) {
            // A short between chains; a pin wired across its own element
            // alone is that element's fault, which the element check names.
            std::vector<int32_t> chains;
            for (int32_t u : members) {
                const int32_t x = st.units[u].fragment;
                if (x >= 0 && std::find(chains.begin(), chains.end(), XChains[x].index) == chains.end())
                    chains.push_back(XChains[x].index);
            }
            if (chains.size() < 2) continue;
            HiddenShort h;
            h.point = p;
            h.value = st.least[root];
            for (int32_t u : members) {
                h.fragments.push_back(st.units[u].fragment);
                h.pins.push_back(st.units[u].pin);
            }
            st.hidden.push_back(h);
        }
    }
    return static_cast<int32_t>(st.hidden.size());
}

const std::vector<HiddenShort>& HiddenShorts() { return g_state.hidden; }

std::vector<WiredSet> WiredSets() {
    const State& st = g_state;
    std::map<int32_t, size_t> at;
    std::vector<WiredSet> out;
    for (size_t u = 0; u < st.units.size(); ++u) {
        const int32_t r = Find(static_cast<int32_t>(u));
        auto it = at.find(r);
        if (it == at.end()) {
            it = at.emplace(r, out.size()).first;
            out.push_back(WiredSet{});
            out.back().value = st.least[r];
        }
        WiredSet& w = out[it->second];
        if (st.units[u].fragment >= 0) w.fragments.push_back(st.units[u].fragment);
        else w.pins.push_back(st.units[u].pin);
    }
    return out;
}

bool FragmentsWired(int32_t a, int32_t b) {
    const State& st = g_state;
    if (a < 0 || b < 0 || a >= static_cast<int32_t>(st.unitOfFragment.size()) ||
        b >= static_cast<int32_t>(st.unitOfFragment.size()))
        return true;  // nothing resolved: the short as the group search found it
    const int32_t ua = st.unitOfFragment[a], ub = st.unitOfFragment[b];
    return ua >= 0 && ub >= 0 && Find(ua) == Find(ub);
}

double ElementAcrossR(int32_t e) {
    const State& st = g_state;
    return e >= 0 && e < static_cast<int32_t>(st.across.size()) ? st.across[e] : kOpen;
}
