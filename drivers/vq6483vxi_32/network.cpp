// The meter's view of the harness: nodal analysis of the network between
// the two measuring buses, solved by sparse factorisation over the part
// of the harness that can carry current between them.
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

#include "drivers/vq6483vxi_32/sim.h"
#include "drivers/vq6483vxi_32/vq6483vxi_32.h"

namespace vqsim {
namespace {

// A blocking diode still leaks a little; it also keeps every node that a
// diode reaches solvable.
constexpr double kDiodeOffG = 1e-12;
// Joined straight across the two buses when the wiring asks for ref100M, in both the resistive and
// the AC solve.
constexpr double kRef100MG = 1e-8;
constexpr double kContactG = 1.0 / 0.05;  // a closed harness relay contact
constexpr double kArcG = 1.0 / 1000.0;    // a flashed-over gap

struct Dsu {
  std::vector<int> parent;
  explicit Dsu(int n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  // Each step points x at its grandparent, so long parent chains shorten as they are walked and
  // later lookups stay cheap.
  int find(int x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  // The root of b's group becomes the root of both, so any index from find() kept before a later
  // unite may be out of date.
  void unite(int a, int b) { parent[find(a)] = find(b); }
};

bool Conducts(ElemKind k) { return k != ElemKind::Cap; }

// A zero-ohm element: its two ends are one node.
bool Merges(const Element& e) {
  return (e.kind == ElemKind::Res && e.value <= 0.0) || (e.kind == ElemKind::Ind && e.rs <= 0.0);
}

// The conductance of a linear element in its present state (0: open), and
// its source voltage.
double ConductanceOf(const Element& e, bool on, double* emf) {
  *emf = 0.0;
  // Callers must have set aside the elements Merges() accepts, since a zero resistance would
  // divide by zero here. Diodes and capacitors fall to the default and count as open, so callers
  // give them their own branches.
  switch (e.kind) {
    case ElemKind::Res: return 1.0 / e.value;
    case ElemKind::Ind: return 1.0 / e.rs;
    case ElemKind::VSource:
      if (e.gated && !on) return 0.0;  // its command line is off: nothing there
      *emf = e.value;
      return 1.0 / e.rs;
    case ElemKind::Relay: return on ? kContactG : 0.0;
    case ElemKind::Breakdown: return on ? kArcG : 0.0;
    // This kind never opens fully: it swaps between two resistances, e.value when on and e.rs when
    // off.
    case ElemKind::Intermittent: return on ? 1.0 / e.value : 1.0 / e.rs;
    default: return 0.0;
  }
}

// Sparse nodal solution: node `hi` at `v`, `lo` at 0, every branch
// a->b carrying y * (Va - Vb - e). Nodes that no branch joins to a bus
// float and are left out.
template <class T>
struct Branch {
  int a, b;
  T y, e;
};

template <class T>
T TerminalCurrent(const std::vector<Branch<T>>& br, const std::vector<T>& pot, int hi) {
  // Sums the current leaving `hi` into its branches. A branch that starts at hi adds its own
  // current; one that ends there delivers current into hi, so it is subtracted.
  T current = 0.0;
  for (const Branch<T>& b : br) {
    if (b.a == hi) current += b.y * (pot[hi] - pot[b.b] - b.e);
    if (b.b == hi) current -= b.y * (pot[b.a] - pot[hi] - b.e);
  }
  return current;
}

// One factorised system over the nodes reached from the buses.
template <class T, class Solver>
class Nodal {
 public:
  // Finds which nodes the buses reach and numbers the unknowns; no values are used yet. Call
  // factor() before solve(), and again whenever a branch value changes.
  Nodal(int nodes, const std::vector<Branch<T>>& br, int hi, int lo) : hi_(hi), lo_(lo) {
    std::vector<std::vector<int>> adj(nodes);
    for (size_t k = 0; k < br.size(); ++k) {
      adj[br[k].a].push_back(br[k].b);
      adj[br[k].b].push_back(br[k].a);
    }
    reached_.assign(nodes, 0);
    // The walk starts from both buses at once, so a network hanging on just one of them is still
    // solved.
    std::vector<int> stack{hi, lo};
    reached_[hi] = reached_[lo] = 1;
    while (!stack.empty()) {
      int x = stack.back();
      stack.pop_back();
      for (int y : adj[x])
        if (!reached_[y]) {
          reached_[y] = 1;
          stack.push_back(y);
        }
    }
    // An index of -1 means the node is not an unknown: it is either a bus, whose potential is
    // given, or unreached. With 5 nodes, buses 0 and 1 and node 3 unreached, nodes 2 and 4 become
    // unknowns 0 and 1.
    idx_.assign(nodes, -1);
    m_ = 0;
    for (int x = 0; x < nodes; ++x)
      if (reached_[x] && x != hi && x != lo) idx_[x] = m_++;
    nodes_ = nodes;
  }
  // (Re)factorises for branch values `br` (same structure every time).
  bool factor(const std::vector<Branch<T>>& br) {
    // With the buses as the sole reached nodes there is nothing to solve, and the solver is never
    // touched.
    if (m_ == 0) return true;
    std::vector<Eigen::Triplet<T>> tr;
    tr.reserve(br.size() * 4);
    for (const Branch<T>& b : br) {
      int ia = idx_[b.a], ib = idx_[b.b];
      // A branch puts y on the diagonal of each unknown end and -y between two unknown ends.
      // Triplets at the same position are summed, so parallel branches need no special care.
      if (ia >= 0) tr.emplace_back(ia, ia, b.y);
      if (ib >= 0) tr.emplace_back(ib, ib, b.y);
      if (ia >= 0 && ib >= 0) {
        tr.emplace_back(ia, ib, -b.y);
        tr.emplace_back(ib, ia, -b.y);
      }
    }
    Eigen::SparseMatrix<T> a(m_, m_);
    a.setFromTriplets(tr.begin(), tr.end());
    // The ordering is worked out once and reused, which holds only while the branches keep the
    // same ends. A diode that is off therefore stays in the list with a tiny conductance instead
    // of being dropped.
    if (!analysed_) {
      solver_.analyzePattern(a);
      analysed_ = true;
    }
    solver_.factorize(a);
    return solver_.info() == Eigen::Success;
  }
  // Potentials of every node (reached ones; the rest 0).
  void solve(const std::vector<Branch<T>>& br, T v, std::vector<T>& pot) {
    pot.assign(nodes_, T(0.0));
    pot[hi_] = v;
    pot[lo_] = 0.0;
    if (m_ == 0) return;
    // Current balance at a node, the sum of y * (Va - Vb - e) = 0, leaves y * e and the known bus
    // potentials on the right-hand side.
    Eigen::Matrix<T, Eigen::Dynamic, 1> rhs = Eigen::Matrix<T, Eigen::Dynamic, 1>::Zero(m_);
    for (const Branch<T>& b : br) {
      int ia = idx_[b.a], ib = idx_[b.b];
      if (ia >= 0) {
        rhs[ia] += b.y * b.e;
        // A reached node has only reached neighbours, so an index of -1 at the other end can only
        // mean a bus, and its potential is already set in pot.
        if (ib < 0) rhs[ia] += b.y * pot[b.b];
      }
      if (ib >= 0) {
        rhs[ib] -= b.y * b.e;
        if (ia < 0) rhs[ib] += b.y * pot[b.a];
      }
    }
    Eigen::Matrix<T, Eigen::Dynamic, 1> x = solver_.solve(rhs);
    for (int n = 0; n < nodes_; ++n)
      if (idx_[n] >= 0) pot[n] = x[idx_[n]];
  }
  bool reached(int n) const { return reached_[n] != 0; }

 private:
  int hi_, lo_, m_ = 0, nodes_ = 0;
  std::vector<char> reached_;
  std::vector<int> idx_;
  Solver solver_;
  bool analysed_ = false;
};

using RealSolver = Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>>;
using ComplexSolver = Eigen::SparseLU<Eigen::SparseMatrix<std::complex<double>>, Eigen::COLAMDOrdering<int>>;

// Renumbers the nodes that matter into 0..k-1.
struct Compactor {
  // Numbers are given in order of first request, so asking for the two buses first makes them 0
  // and 1.
  std::vector<int> id;
  int count = 0;
  explicit Compactor(int n) : id(n, -1) {}
  int operator()(int node) {
    if (id[node] < 0) id[node] = count++;
    return id[node];
  }
};

}  // namespace

// --- Topology ---------------------------------------------------------------

Topology::Topology(const Harness& h, int points) {
  // One node more than the points: the last index is the chassis.
  const int n = points + 1;
  Dsu dsu(n);
  for (const Element& e : h.elems)
    if (Conducts(e.kind) && Merges(e)) dsu.unite(e.a, e.b);
  super_.resize(n);
  for (int x = 0; x < n; ++x) super_[x] = dsu.find(x);

  // Edges between merged nodes, then their blocks by Tarjan's method
  // (iterative: a harness can be a long chain).
  struct Edge {
    int u, v, elem;
  };
  std::vector<Edge> edges;
  std::vector<std::vector<int>> adj(n);
  for (size_t k = 0; k < h.elems.size(); ++k) {
    const Element& e = h.elems[k];
    if (!Conducts(e.kind) || Merges(e)) continue;
    int u = super_[e.a], v = super_[e.b];
    // Both ends are already one node, so the element carries nothing between different nodes.
    if (u == v) continue;
    adj[u].push_back(int(edges.size()));
    adj[v].push_back(int(edges.size()));
    edges.push_back({u, v, int(k)});
  }
  // disc is the visiting order, low the earliest node reachable from the subtree, it the next edge
  // to try at each node, and parentEdge the edge by which the node was entered.
  std::vector<int> disc(n, -1), low(n, 0), it(n, 0), parentEdge(n, -1);
  std::vector<int> edgeStack;
  std::vector<std::vector<int>> blockEdges;
  std::vector<char> isCut(n, 0);
  int timer = 0;
  for (int root = 0; root < n; ++root) {
    if (disc[root] >= 0 || adj[root].empty()) continue;
    std::vector<int> stack{root};
    disc[root] = low[root] = timer++;
    int rootChildren = 0;
    while (!stack.empty()) {
      int x = stack.back();
      if (it[x] < int(adj[x].size())) {
        int ei = adj[x][it[x]++];
        // The test is on the edge, not on the neighbour, so a second element in parallel counts as
        // a way back and both land in one block.
        if (ei == parentEdge[x]) continue;
        const Edge& e = edges[ei];
        int y = e.u == x ? e.v : e.u;
        if (disc[y] < 0) {
          edgeStack.push_back(ei);
          parentEdge[y] = ei;
          disc[y] = low[y] = timer++;
          if (x == root) ++rootChildren;
          stack.push_back(y);
        } else if (disc[y] < disc[x]) {
          // An edge back to an earlier node is stacked from its later end only; seen from the
          // earlier end it fails the test above and is not stacked twice.
          edgeStack.push_back(ei);
          low[x] = std::min(low[x], disc[y]);
        }
        continue;
      }
      stack.pop_back();
      if (stack.empty()) break;
      int p = stack.back();
      low[p] = std::min(low[p], low[x]);
      // Nothing below x gets back past p, so p closes a block: the edges stacked since p-x was
      // entered, that edge included. In a chain A-B-C started at A, B-C closes at B and then A-B
      // at A, giving two blocks with B as the cut vertex.
      if (low[x] >= disc[p]) {
        if (p != root) isCut[p] = 1;
        std::vector<int> block;
        int pe = parentEdge[x];
        while (!edgeStack.empty()) {
          int top = edgeStack.back();
          edgeStack.pop_back();
          block.push_back(top);
          if (top == pe) break;
        }
        blockEdges.push_back(std::move(block));
      }
    }
    // The start node has nothing above it, so it separates the graph only if the walk had to leave
    // it more than once.
    if (rootChildren > 1) isCut[root] = 1;
  }

  // The block-cut tree: blocks 0..B-1, then one tree node per cut vertex.
  const int blocks = int(blockEdges.size());
  // A cut vertex maps to its own tree node, any other node to its single block, and a node without
  // edges keeps -1.
  treeOf_.assign(n, -1);
  std::vector<int> cutId(n, -1);
  int treeNodes = blocks;
  for (int x = 0; x < n; ++x)
    if (isCut[x]) cutId[x] = treeNodes++, treeOf_[x] = cutId[x];
  std::vector<std::vector<int>> tadj(treeNodes);
  // Sized for the cut vertices too, whose lists stay empty, so Select can append any tree node's
  // list without asking its kind.
  blockElems_.assign(treeNodes, {});
  // Holds the last block that handled each node, so a node shared by many edges of a block is
  // linked to it once.
  std::vector<int> seen(n, -1);
  for (int b = 0; b < blocks; ++b)
    for (int ei : blockEdges[b]) {
      blockElems_[b].push_back(edges[ei].elem);
      for (int x : {edges[ei].u, edges[ei].v}) {
        if (seen[x] == b) continue;
        seen[x] = b;
        if (isCut[x]) {
          tadj[b].push_back(cutId[x]);
          tadj[cutId[x]].push_back(b);
        } else {
          treeOf_[x] = b;
        }
      }
    }
  parent_.assign(treeNodes, -1);
  depth_.assign(treeNodes, -1);
  // Each separate part of the harness gets its own tree, rooted at its lowest-numbered tree node
  // with depth 0 and parent -1.
  for (int r = 0; r < treeNodes; ++r) {
    if (depth_[r] >= 0) continue;
    depth_[r] = 0;
    std::vector<int> q{r};
    for (size_t k = 0; k < q.size(); ++k)
      for (int y : tadj[q[k]])
        if (depth_[y] < 0) {
          depth_[y] = depth_[q[k]] + 1;
          parent_[y] = q[k];
          q.push_back(y);
        }
  }
  mark_.assign(treeNodes, 0);
  scratch_.assign(n, 0);
}

// Collects the elements lying on some path between the given nodes; dead-end branches are left out
// because they carry no current between them. Though const, it writes stamp_, mark_ and scratch_,
// so calls on one Topology must not overlap.
void Topology::Select(const std::vector<int>& superNodes, std::vector<int>& elems) const {
  elems.clear();
  // A mark counts only if it equals the current stamp, which spares clearing the arrays on each
  // call. When the counter wraps to 0, old marks could match again, so they are wiped and counting
  // restarts at 1.
  if (++stamp_ == 0) {
    std::fill(mark_.begin(), mark_.end(), 0);
    std::fill(scratch_.begin(), scratch_.end(), 0);
    stamp_ = 1;
  }
  // Distinct tree nodes of the distinct nodes, by tree.
  std::vector<int> nodes;
  size_t distinctSuper = 0;
  for (int s : superNodes) {
    if (scratch_[s] == stamp_) continue;
    scratch_[s] = stamp_;
    ++distinctSuper;
    if (treeOf_[s] >= 0) nodes.push_back(treeOf_[s]);
  }
  if (distinctSuper < 2 || nodes.empty()) return;
  auto rootOf = [&](int t) {
    while (parent_[t] >= 0) t = parent_[t];
    return t;
  };
  // Both nodes must be in the same tree; otherwise the climb would run past a root.
  auto lca = [&](int a, int b) {
    while (depth_[a] > depth_[b]) a = parent_[a];
    while (depth_[b] > depth_[a]) b = parent_[b];
    while (a != b) a = parent_[a], b = parent_[b];
    return a;
  };
  // Trees are told apart by their roots; within one, the union of the
  // paths from each node up to the common ancestor is the part between them.
  std::vector<std::pair<int, int>> byRoot;
  byRoot.reserve(nodes.size());
  for (int t : nodes) byRoot.push_back({rootOf(t), t});
  std::sort(byRoot.begin(), byRoot.end());
  std::vector<int> chosen;
  for (size_t i = 0; i < byRoot.size();) {
    size_t j = i;
    int top = byRoot[i].second;
    while (j < byRoot.size() && byRoot[j].first == byRoot[i].first) top = lca(top, byRoot[j++].second);
    // One tree node holding two of the nodes is a block with both inside.
    int distinctTree = 0;
    for (size_t k = i; k < j; ++k)
      if (k == i || byRoot[k].second != byRoot[k - 1].second) ++distinctTree;
    // Two different nodes can share a tree node only if it is a block, as a cut vertex has a tree
    // node to itself. A node alone in its tree has nothing to connect to and adds no elements.
    bool pairInOne = distinctTree == 1 && (j - i) >= 2;
    if (distinctTree >= 2 || pairInOne) {
      if (mark_[top] != stamp_) mark_[top] = stamp_, chosen.push_back(top);
      // The common ancestor is marked beforehand, so each climb stops there or where an earlier
      // path joined, and no block is added twice.
      for (size_t k = i; k < j; ++k)
        for (int t = byRoot[k].second; mark_[t] != stamp_; t = parent_[t]) {
          mark_[t] = stamp_;
          chosen.push_back(t);
        }
    }
    i = j;
  }
  for (int t : chosen) elems.insert(elems.end(), blockElems_[t].begin(), blockElems_[t].end());
}

// --- ResistiveNet -------------------------------------------------------------

struct ResistiveNet::Impl {
  // When on, a drop of vf in series with rs from a to k; when off, a plain leak.
  struct Diode {
    int a, k;
    double vf, rs;
    bool on;
  };
  struct Gap {
    // A breakdown element that has not flashed over: it is no branch of the network, and is kept
    // only so that gapVoltages can report the voltage across it.
    int elem, a, b;
  };
  int nodes = 0, hi = 0, lo = 1;
  // fixed holds the branches that never change after construction; all is fixed followed by one
  // branch per diode in its present state.
  std::vector<Branch<double>> fixed, all;
  std::vector<Diode> diodes;
  std::vector<Gap> gaps;
  std::unique_ptr<Nodal<double, RealSolver>> nodal;
  bool factored = false;
  std::vector<bool> lastOn;

  // Must run after a diode flips and before the next factorisation. Order and ends stay the same
  // each time, as Nodal::factor requires.
  void build() {
    all = fixed;
    for (const Diode& d : diodes)
      all.push_back(d.on ? Branch<double>{d.a, d.k, 1.0 / d.rs, d.vf} : Branch<double>{d.a, d.k, kDiodeOffG, 0.0});
  }
};

ResistiveNet::~ResistiveNet() = default;

ResistiveNet::ResistiveNet(const Harness& h, const Topology& t, const ElemState& st, const Wiring& w,
                           bool reverse)
    : p_(std::make_unique<Impl>()) {
  Impl& m = *p_;
  const int gnd = int(h.lead.size());
  std::vector<int> supers;
  supers.reserve(w.attach.size() + 1);
  for (const Attach& a : w.attach) supers.push_back(t.super(a.point));
  if (w.gndOnBus2) supers.push_back(t.super(gnd));
  std::vector<int> elems;
  t.Select(supers, elems);

  // Compact numbering: the positive bus 0, the other 1.
  const int busHi = reverse ? 1 : 0;
  std::vector<std::pair<int, int>> ids;  // merged node -> compact id, few of them
  std::vector<int> idOf;                 // dense map for large selections
  // A small selection searches a short list; a larger one pays for an array over all nodes to get
  // direct lookup.
  const bool dense = elems.size() + w.attach.size() > 64;
  if (dense) idOf.assign(t.nodes(), -1);
  // Ids 0 and 1 are kept for the buses.
  int next = 2;
  auto find = [&](int s) -> int {
    if (dense) return idOf[s];
    for (auto& [k, v] : ids)
      if (k == s) return v;
    return -1;
  };
  auto bind = [&](int s, int id) {
    if (dense)
      idOf[s] = id;
    else
      ids.push_back({s, id});
  };
  auto cid = [&](int s) {
    int id = find(s);
    if (id < 0) bind(s, id = next++);
    return id;
  };
  // Bus 0 is normally the positive side, id 0; with reverse set, bus 1 takes id 0 and bus 0 takes
  // id 1.
  auto busId = [&](int bus) { return bus == busHi ? 0 : 1; };
  // Direct attachments go first, because they make the node the bus itself; the resistive pass
  // then finds those ids in place. A node tied directly to both buses is a short.
  for (int pass = 0; pass < 2 && !shorted_; ++pass)
    for (const Attach& a : w.attach) {
      if ((a.ohms > 0.0) != (pass == 1)) continue;
      int s = t.super(a.point), b = busId(a.bus);
      if (pass == 0) {
        int id = find(s);
        if (id >= 0 && id != b) shorted_ = true;
        if (id < 0) bind(s, b);
      } else {
        int id = cid(s);
        // A resistor whose far node is already that bus has both ends on one node and is dropped.
        if (id != b) m.fixed.push_back({id, b, 1.0 / a.ohms, 0.0});
      }
    }
  if (w.gndOnBus2 && !shorted_) {
    int s = t.super(gnd), b = busId(1);
    int id = find(s);
    if (id >= 0 && id != b) shorted_ = true;
    if (id < 0) bind(s, b);
  }
  // No network is built for a short, so the public methods test shorted_ before using it.
  if (shorted_) return;
  if (w.ref100M) m.fixed.push_back({0, 1, kRef100MG, 0.0});
  for (int k : elems) {
    const Element& e = h.elems[k];
    int a = cid(t.super(e.a)), b = cid(t.super(e.b));
    // Distinct merged nodes can still share an id when both are tied to the same bus.
    if (a == b) continue;
    if (e.kind == ElemKind::Diode) {
      m.diodes.push_back({a, b, e.value, e.rs, false});
      continue;
    }
    // Being off, its conductance is 0, so it is noted here and then skipped below.
    if (e.kind == ElemKind::Breakdown && !st[k]) m.gaps.push_back({k, a, b});
    double emf = 0.0;
    double g = ConductanceOf(e, st[k] != 0, &emf);
    if (g <= 0.0) continue;
    m.fixed.push_back({a, b, g, emf});
    emf_ |= emf != 0.0;
  }
  m.nodes = next;
  linear_ = m.diodes.empty();

  // Diodes count as connections even when off, since they leak; open_ means no path at all between
  // the buses.
  Dsu reach(m.nodes);
  for (const auto& b : m.fixed) reach.unite(b.a, b.b);
  for (const auto& d : m.diodes) reach.unite(d.a, d.k);
  open_ = reach.find(0) != reach.find(1);
  m.build();
  m.nodal = std::make_unique<Nodal<double, RealSolver>>(m.nodes, m.all, 0, 1);
}

// Solves for the present diode states without revising them, and refactorises only if those have
// changed. Must not be called on a shorted network.
double ResistiveNet::solve(double v, std::vector<double>* potOut) {
  Impl& m = *p_;
  if (!m.factored) {
    m.build();
    m.nodal->factor(m.all);
    m.factored = true;
  }
  std::vector<double> pot;
  m.nodal->solve(m.all, v, pot);
  double current = 0.0;
  if (v != 0.0) {
    // The current from the power the branches take: summing the branches at
    // the terminal would subtract nearly equal potentials across the wires
    // and lose the small currents of leakage.
    for (const auto& b : m.all) {
      if (!m.nodal->reached(b.a)) continue;
      double dv = pot[b.a] - pot[b.b];
      current += dv * b.y * (dv - b.e);
    }
    current /= v;
  } else {
    // At 0 V there is no dividing by v, so the current is summed at the positive bus.
    current = TerminalCurrent(m.all, pot, 0);
  }
  if (potOut) *potOut = std::move(pot);
  return current;
}

double ResistiveNet::currentAt(double v) {
  if (shorted_) return std::numeric_limits<double>::infinity();
  if (open_) return 0.0;
  Impl& m = *p_;
  if (linear_) {
    // A negative g1_ means not yet computed. Without diodes the current is a straight line in v,
    // so two solves fix it for good: a 2 V source opposing through 1 ohm gives -2 A at 0 V and -1
    // A at 1 V, so i0_ = -2 and g1_ = 1.
    if (g1_ < 0.0) {
      i0_ = emf_ ? solve(0.0, nullptr) : 0.0;
      g1_ = solve(1.0, nullptr) - i0_;
    }
    return g1_ * v + i0_;
  }
  // Piecewise-linear diodes: flip states until every diode agrees with
  // the voltage across it.
  double current = 0.0;
  std::vector<double> pot;
  // Starts from the states the last call left, which are often nearly right for a nearby voltage;
  // the count bounds the search if the states keep flipping.
  for (int iter = 0; iter < 64; ++iter) {
    current = solve(v, &pot);
    bool changed = false;
    for (auto& d : m.diodes) {
      if (!m.nodal->reached(d.a) || !m.nodal->reached(d.k)) continue;
      double vd = pot[d.a] - pot[d.k];
      // A diode exactly at vf keeps the state it has, so it cannot flip back and forth on
      // equality.
      bool on = d.on ? vd >= d.vf : vd > d.vf;
      if (on != d.on) {
        d.on = on;
        changed = true;
      }
    }
    if (!changed) break;
    m.factored = false;
  }
  return current;
}

std::vector<std::pair<int, double>> ResistiveNet::gapVoltages(double v) {
  std::vector<std::pair<int, double>> out;
  Impl& m = *p_;
  if (shorted_ || m.gaps.empty()) return out;
  if (!linear_) currentAt(v);  // settles the diodes at v
  std::vector<double> pot;
  solve(v, &pot);
  for (const auto& g : m.gaps) {
    // An end that no bus reaches has no defined potential, so such a gap reports 0. Otherwise the
    // size of the voltage is given without its sign.
    double dv = m.nodal->reached(g.a) && m.nodal->reached(g.b) ? std::fabs(pot[g.a] - pot[g.b]) : 0.0;
    out.push_back({g.elem, dv});
  }
  return out;
}

// The voltage at which the network takes `target` amperes, in [0, vmax],
// where it takes at least that much at vmax. The current is monotonic and
// piecewise linear in the voltage, so false position lands on the exact
// root once both ends lie on one linear piece.
double ResistiveNet::voltageFor(double target, double vmax, double atMax) {
  // fa and fb are the current errors at the two ends; the caller passes the current at vmax so
  // that it is not solved again.
  double a = 0.0, fa = currentAt(0.0) - target, b = vmax, fb = atMax - target;
  int side = 0;
  double x = b;
  for (int k = 0; k < 200 && b - a > 1e-15 * vmax; ++k) {
    // The zero of the straight line through both ends: errors of -1 at 0 V and 4 at 10 V give x =
    // 2 V.
    x = (a * fb - b * fa) / (fb - fa);
    double fx = currentAt(x) - target;
    if (std::fabs(fx) <= 1e-14 * std::fabs(target)) break;
    if (fx > 0.0) {
      b = x;
      fb = fx;
      // When the same end moves twice running, the error kept for the other end is halved, which
      // pulls the next guess towards it and stops that end from sticking.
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

// Returns voltage, current and a flag that is true when the requested current is not reached
// within 0 to vmax.
ResistiveNet::Drive ResistiveNet::driveCurrent(double i, double vmax) {
  if (shorted_) return {0.0, i, false};
  if (open_) return {vmax, 0.0, true};
  if (linear_) {
    // Called for its side effect of filling i0_ and g1_.
    currentAt(1.0);
    if (g1_ <= 0.0) return {vmax, i0_ + g1_ * vmax, true};
    // Inverts the line: with i0_ = -2 and g1_ = 1, a request for 1 A needs 3 V.
    double v = (i - i0_) / g1_;
    if (v > vmax) return {vmax, g1_ * vmax + i0_, true};
    if (v < 0.0) return {0.0, i0_, true};  // an opposing source: the meter bottoms out
    return {v, i, false};
  }
  // Checking the top of the range first ensures that voltageFor has a point with at least the
  // requested current.
  double atMax = currentAt(vmax);
  if (atMax < i) return {vmax, atMax, true};
  return {voltageFor(i, vmax, atMax), i, false};
}

// The counterpart of driveCurrent: it holds v unless that would take more than imax, then lowers
// the voltage until the current is imax and sets the flag.
ResistiveNet::Drive ResistiveNet::driveVoltage(double v, double imax) {
  if (shorted_) return {0.0, imax, true};
  if (open_) return {v, 0.0, false};
  double iv = currentAt(v);
  if (iv <= imax) return {v, iv, false};
  if (linear_) return {(imax - i0_) / g1_, imax, true};
  return {voltageFor(imax, v, iv), imax, true};
}

// --- Capacitance and AC ---------------------------------------------------------

namespace {

// The nodes of a whole-harness solve: the points, the chassis, the buses.
struct Nodes {
  // For 10 points: chassis 10, buses 11 and 12, 13 nodes in all.
  int gnd, bus1, bus2, count;
  explicit Nodes(int points) : gnd(points), bus1(points + 1), bus2(points + 2), count(points + 3) {}
};

}  // namespace

// Joins everything that conducts into groups and solves the capacitors between them as if they
// were conductances, since charge divides as current would. Resistors not flagged as conductor are
// treated as open.
double CapacitanceBetween(const Harness& h, int points, const ElemState& st, const Wiring& w) {
  Nodes nd(points);
  Dsu dsu(nd.count);
  for (size_t k = 0; k < h.elems.size(); ++k) {
    const Element& e = h.elems[k];
    bool conductor = (e.kind == ElemKind::Res && e.conductor) || e.kind == ElemKind::Ind ||
                     ((e.kind == ElemKind::Relay || e.kind == ElemKind::Intermittent) && st[k]);
    if (conductor) dsu.unite(e.a, e.b);
  }
  // The attachment's resistance is ignored here: it does not alter a static charge.
  for (const Attach& a : w.attach) dsu.unite(a.point, a.bus ? nd.bus2 : nd.bus1);
  if (w.gndOnBus2) dsu.unite(nd.gnd, nd.bus2);
  int b1 = dsu.find(nd.bus1), b2 = dsu.find(nd.bus2);
  if (b1 == b2) return VQ6483_OVER_RANGE;
  Compactor cid(nd.count);
  int hi = cid(b1), lo = cid(b2);
  std::vector<Branch<double>> br;
  for (const Element& e : h.elems) {
    if (e.kind != ElemKind::Cap) continue;
    int ra = dsu.find(e.a), rb = dsu.find(e.b);
    // A capacitor within one group has no voltage across it and drops out.
    if (ra != rb) br.push_back({cid(ra), cid(rb), e.value, 0.0});
  }
  if (br.empty()) return 0.0;
  Nodal<double, RealSolver> nodal(cid.count, br, hi, lo);
  nodal.factor(br);
  std::vector<double> pot;
  nodal.solve(br, 1.0, pot);
  double c = 0.0;
  for (const auto& b : br) {
    if (!nodal.reached(b.a)) continue;
    double dv = pot[b.a] - pot[b.b];
    // At 1 V the sum of C * dv * dv is the capacitance seen from the buses. Two 2 uF capacitors in
    // series take 0.5 V each: 2 * 0.25 twice gives 1 uF.
    c += dv * b.y * dv;
  }
  return c;
}

// Returns the admittance between the buses at hz and the current the harness's own sources drive
// through them when held at 0 V.
AcView AcBetween(const Harness& h, int points, const ElemState& st, const Wiring& w, double hz,
                 bool sources) {
  using C = std::complex<double>;
  const double omega = 2.0 * std::numbers::pi * hz;
  Nodes nd(points);
  Dsu dsu(nd.count);
  for (const Element& e : h.elems)
    if (Conducts(e.kind) && Merges(e)) dsu.unite(e.a, e.b);
  for (const Attach& a : w.attach)
    if (a.ohms <= 0.0) dsu.unite(a.point, a.bus ? nd.bus2 : nd.bus1);
  if (w.gndOnBus2) dsu.unite(nd.gnd, nd.bus2);
  AcView view;
  int b1 = dsu.find(nd.bus1), b2 = dsu.find(nd.bus2);
  if (b1 == b2) {
    view.shorted = true;
    return view;
  }
  Compactor cid(nd.count);
  int hi = cid(b1), lo = cid(b2);
  std::vector<Branch<C>> br;
  auto add = [&](int a, int b, C y, C e) {
    int ra = dsu.find(a), rb = dsu.find(b);
    // Zero admittances, such as open relays, are dropped; kept, they would make nodes count as
    // reached with nothing to fix their potential.
    if (ra != rb && y != C(0.0)) br.push_back({cid(ra), cid(rb), y, e});
  };
  for (const Attach& a : w.attach)
    if (a.ohms > 0.0) add(a.point, a.bus ? nd.bus2 : nd.bus1, 1.0 / a.ohms, 0.0);
  if (w.ref100M) add(nd.bus1, nd.bus2, kRef100MG, 0.0);
  for (size_t k = 0; k < h.elems.size(); ++k) {
    const Element& e = h.elems[k];
    if (Merges(e) && Conducts(e.kind)) continue;
    switch (e.kind) {
      case ElemKind::Cap: add(e.a, e.b, C(0.0, omega * e.value), 0.0); break;
      case ElemKind::Ind: add(e.a, e.b, 1.0 / C(e.rs, omega * e.value), 0.0); break;
      // Diodes are never switched on here; they contribute their leakage alone.
      case ElemKind::Diode: add(e.a, e.b, kDiodeOffG, 0.0); break;
      case ElemKind::VSource:
        // With sources false the voltage is zeroed but the branch stays, so the source still loads
        // the network with its resistance.
        if (!e.gated || st[k]) add(e.a, e.b, 1.0 / e.rs, sources ? e.ac : 0.0);
        break;
      default: {
        double emf;
        add(e.a, e.b, ConductanceOf(e, st[k] != 0, &emf), 0.0);
      }
    }
  }
  if (br.empty()) return view;
  Nodal<C, ComplexSolver> nodal(cid.count, br, hi, lo);
  nodal.factor(br);
  std::vector<C> pot;
  // Both solves share one factorisation. The first, with 0 V across the buses, gives the source
  // current; taking it from the current at 1 V leaves the admittance alone.
  nodal.solve(br, C(0.0), pot);
  view.i0 = TerminalCurrent(br, pot, hi);
  nodal.solve(br, C(1.0), pot);
  view.y = TerminalCurrent(br, pot, hi) - view.i0;
  return view;
}

}  // namespace vqsim
