// The meter's view of the harness: nodal analysis of the network between
// the two measuring buses.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "drivers/vq6483vxi_32/sim.h"
#include "drivers/vq6483vxi_32/vq6483vxi_32.h"

namespace vqsim {
namespace {

// A blocking diode still leaks a little; it also keeps every node that a
// diode reaches solvable.
constexpr double kDiodeOffG = 1e-12;
constexpr double kRef100MG = 1e-8;

struct Dsu {
  std::vector<int> parent;
  explicit Dsu(int n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  int find(int x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  void unite(int a, int b) { parent[find(a)] = find(b); }
};

// Node numbers of a wiring: the points, then the chassis and the two buses.
struct Nodes {
  int gnd, bus1, bus2, count;
  explicit Nodes(int points) : gnd(points), bus1(points + 1), bus2(points + 2), count(points + 3) {}
};

// Renumbers the nodes that matter into 0..k-1.
struct Compactor {
  std::vector<int> id;
  int count = 0;
  explicit Compactor(int n) : id(n, -1) {}
  int operator()(int node) {
    if (id[node] < 0) id[node] = count++;
    return id[node];
  }
};

}  // namespace

double SolveNodal(int nodes, const std::vector<NodalBranch>& br, int hi, int lo, double v,
                  std::vector<double>& pot) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::vector<int>> adj(nodes);
  for (const NodalBranch& b : br) {
    adj[b.a].push_back(b.b);
    adj[b.b].push_back(b.a);
  }
  std::vector<char> reached(nodes, 0);
  std::vector<int> stack{hi, lo};
  reached[hi] = reached[lo] = 1;
  while (!stack.empty()) {
    int x = stack.back();
    stack.pop_back();
    for (int y : adj[x])
      if (!reached[y]) {
        reached[y] = 1;
        stack.push_back(y);
      }
  }
  pot.assign(nodes, nan);
  pot[hi] = v;
  pot[lo] = 0.0;
  std::vector<int> idx(nodes, -1);
  int m = 0;
  for (int x = 0; x < nodes; ++x)
    if (reached[x] && x != hi && x != lo) idx[x] = m++;

  if (m > 0) {
    std::vector<double> a(size_t(m) * m, 0.0), rhs(m, 0.0);
    auto at = [&](int r, int c) -> double& { return a[size_t(r) * m + c]; };
    for (const NodalBranch& b : br) {
      if (!reached[b.a]) continue;
      int ia = idx[b.a], ib = idx[b.b];
      if (ia >= 0) {
        at(ia, ia) += b.g;
        rhs[ia] += b.g * b.e;
        if (ib >= 0)
          at(ia, ib) -= b.g;
        else
          rhs[ia] += b.g * pot[b.b];
      }
      if (ib >= 0) {
        at(ib, ib) += b.g;
        rhs[ib] -= b.g * b.e;
        if (ia >= 0)
          at(ib, ia) -= b.g;
        else
          rhs[ib] += b.g * pot[b.a];
      }
    }
    // Gaussian elimination with partial pivoting.
    for (int c = 0; c < m; ++c) {
      int p = c;
      for (int r = c + 1; r < m; ++r)
        if (std::fabs(at(r, c)) > std::fabs(at(p, c))) p = r;
      if (at(p, c) == 0.0) continue;
      if (p != c) {
        for (int k = c; k < m; ++k) std::swap(at(p, k), at(c, k));
        std::swap(rhs[p], rhs[c]);
      }
      for (int r = c + 1; r < m; ++r) {
        double f = at(r, c) / at(c, c);
        if (f == 0.0) continue;
        for (int k = c; k < m; ++k) at(r, k) -= f * at(c, k);
        rhs[r] -= f * rhs[c];
      }
    }
    std::vector<double> x(m, 0.0);
    for (int r = m - 1; r >= 0; --r) {
      double s = rhs[r];
      for (int k = r + 1; k < m; ++k) s -= at(r, k) * x[k];
      x[r] = at(r, r) != 0.0 ? s / at(r, r) : 0.0;
    }
    for (int n = 0; n < nodes; ++n)
      if (idx[n] >= 0) pot[n] = x[idx[n]];
  }

  // The current from the power the branches take: summing the branches at
  // the terminal would subtract nearly equal potentials across the wires
  // and lose the small currents of leakage.
  double current = 0.0;
  if (v != 0.0) {
    for (const NodalBranch& b : br) {
      if (!reached[b.a]) continue;
      double dv = pot[b.a] - pot[b.b];
      current += dv * b.g * (dv - b.e);
    }
    return current / v;
  }
  for (const NodalBranch& b : br) {
    if (b.a == hi) current += b.g * (pot[hi] - pot[b.b] - b.e);
    if (b.b == hi) current -= b.g * (pot[b.a] - pot[hi] - b.e);
  }
  return current;
}

ResistiveNet::ResistiveNet(const Wiring& w, bool reverse) {
  const Harness& h = *w.harness;
  Nodes nd(w.points);
  Dsu dsu(nd.count);
  auto leadOf = [&](int p) {
    if (w.fourWire && w.partner && (*w.partner)[p] >= 0) return 0.0;
    return size_t(p) < h.lead.size() ? h.lead[p] : 0.0;
  };
  for (const Element& e : h.elems)
    if (e.kind == ElemKind::Res && e.value <= 0.0) dsu.unite(e.a, e.b);
  for (int p = 0; p < w.points; ++p)
    for (int bus = 0; bus < 2; ++bus)
      if ((w.relays[p] & (1 << bus)) && leadOf(p) <= 0.0) dsu.unite(p, bus ? nd.bus2 : nd.bus1);
  if (w.gndOnBus2) dsu.unite(nd.gnd, nd.bus2);

  int hiRoot = dsu.find(reverse ? nd.bus2 : nd.bus1);
  int loRoot = dsu.find(reverse ? nd.bus1 : nd.bus2);
  if (hiRoot == loRoot) {
    shorted_ = true;
    return;
  }
  Compactor cid(nd.count);
  hi_ = cid(hiRoot);
  lo_ = cid(loRoot);
  auto addRes = [&](int a, int b, double g) {
    int ra = dsu.find(a), rb = dsu.find(b);
    if (ra != rb) fixed_.push_back({cid(ra), cid(rb), g, 0.0});
  };
  for (const Element& e : h.elems) {
    if (e.kind == ElemKind::Res && e.value > 0.0) addRes(e.a, e.b, 1.0 / e.value);
    if (e.kind == ElemKind::Diode) {
      int ra = dsu.find(e.a), rk = dsu.find(e.b);
      if (ra != rk) diodes_.push_back({cid(ra), cid(rk), e.value, e.rs, false});
    }
  }
  for (int p = 0; p < w.points; ++p)
    for (int bus = 0; bus < 2; ++bus)
      if ((w.relays[p] & (1 << bus)) && leadOf(p) > 0.0)
        addRes(p, bus ? nd.bus2 : nd.bus1, 1.0 / leadOf(p));
  if (w.ref100M) addRes(nd.bus1, nd.bus2, kRef100MG);
  nodes_ = cid.count;

  // No path of any kind: nothing flows whatever the voltage.
  Dsu reach(nodes_);
  for (const Branch& b : fixed_) reach.unite(b.a, b.b);
  for (const Diode& d : diodes_) reach.unite(d.a, d.k);
  open_ = reach.find(hi_) != reach.find(lo_);
}

double ResistiveNet::currentAt(double v) {
  if (shorted_) return std::numeric_limits<double>::infinity();
  if (open_) return 0.0;
  std::vector<double> pot;
  std::vector<NodalBranch> br;
  br.reserve(fixed_.size() + diodes_.size());
  auto build = [&] {
    br.clear();
    br.insert(br.end(), fixed_.begin(), fixed_.end());
    for (const Diode& d : diodes_)
      br.push_back(d.on ? NodalBranch{d.a, d.k, 1.0 / d.rs, d.vf} : NodalBranch{d.a, d.k, kDiodeOffG, 0.0});
  };
  if (diodes_.empty()) {
    if (linearG_ < 0.0) {
      build();
      linearG_ = SolveNodal(nodes_, br, hi_, lo_, 1.0, pot);
    }
    return linearG_ * v;
  }
  // Piecewise-linear diodes: flip states until every diode agrees with
  // the voltage across it.
  double current = 0.0;
  for (int iter = 0; iter < 64; ++iter) {
    build();
    current = SolveNodal(nodes_, br, hi_, lo_, v, pot);
    bool changed = false;
    for (Diode& d : diodes_) {
      double vd = pot[d.a] - pot[d.k];
      if (std::isnan(vd)) continue;
      bool on = d.on ? vd >= d.vf : vd > d.vf;
      if (on != d.on) {
        d.on = on;
        changed = true;
      }
    }
    if (!changed) break;
  }
  return current;
}

// The voltage at which the network takes `target` amperes, in [0, vmax],
// where it takes at least that much at vmax. The current is monotonic and
// piecewise linear in the voltage, so false position lands on the exact
// root once both ends lie on one linear piece.
double ResistiveNet::voltageFor(double target, double vmax, double atMax) {
  double a = 0.0, fa = -target, b = vmax, fb = atMax - target;
  int side = 0;
  double x = b;
  for (int k = 0; k < 200 && b - a > 1e-15 * vmax; ++k) {
    x = (a * fb - b * fa) / (fb - fa);
    double fx = currentAt(x) - target;
    if (std::fabs(fx) <= 1e-14 * target) break;
    if (fx > 0.0) {
      b = x;
      fb = fx;
      if (side == -1) fa *= 0.5;
      side = -1;
    } else {
      a = x;
      fa = fx;
      if (side == 1) fb *= 0.5;
      side = 1;
    }
  }
  return x;
}

ResistiveNet::Drive ResistiveNet::driveCurrent(double i, double vmax) {
  if (shorted_) return {0.0, i, false};
  if (open_) return {vmax, 0.0, true};
  if (diodes_.empty()) {
    double g = currentAt(1.0);
    double v = i / g;
    if (v > vmax) return {vmax, g * vmax, true};
    return {v, i, false};
  }
  double atMax = currentAt(vmax);
  if (atMax < i) return {vmax, atMax, true};
  return {voltageFor(i, vmax, atMax), i, false};
}

ResistiveNet::Drive ResistiveNet::driveVoltage(double v, double imax) {
  if (shorted_) return {0.0, imax, true};
  if (open_) return {v, 0.0, false};
  double iv = currentAt(v);
  if (iv <= imax) return {v, iv, false};
  if (diodes_.empty()) return {imax / currentAt(1.0), imax, true};
  return {voltageFor(imax, v, iv), imax, true};
}

double CapacitanceBetween(const Wiring& w) {
  const Harness& h = *w.harness;
  Nodes nd(w.points);
  Dsu dsu(nd.count);
  for (const Element& e : h.elems)
    if (e.kind == ElemKind::Res && e.conductor) dsu.unite(e.a, e.b);
  for (int p = 0; p < w.points; ++p) {
    if (w.relays[p] & 1) dsu.unite(p, nd.bus1);
    if (w.relays[p] & 2) dsu.unite(p, nd.bus2);
  }
  if (w.gndOnBus2) dsu.unite(nd.gnd, nd.bus2);
  int b1 = dsu.find(nd.bus1), b2 = dsu.find(nd.bus2);
  if (b1 == b2) return VQ6483_OVER_RANGE;
  Compactor cid(nd.count);
  int hi = cid(b1), lo = cid(b2);
  std::vector<NodalBranch> br;
  for (const Element& e : h.elems) {
    if (e.kind != ElemKind::Cap) continue;
    int ra = dsu.find(e.a), rb = dsu.find(e.b);
    if (ra != rb) br.push_back({cid(ra), cid(rb), e.value, 0.0});
  }
  std::vector<double> pot;
  return SolveNodal(cid.count, br, hi, lo, 1.0, pot);
}

}  // namespace vqsim
