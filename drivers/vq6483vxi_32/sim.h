// Inside of the simulated unit: its configuration, the harness and the
// network solver the meter measures with.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vqsim {

// A harness element between two nodes. Nodes 0..points-1 are the harness
// ends of the switching points, node `points` is the chassis (GND).
enum class ElemKind { Res, Cap, Diode };
struct Element {
  ElemKind kind;
  int a, b;          // a diode conducts from a (anode) to b (cathode)
  double value;      // ohms, farads, or a diode's forward drop in volts
  double rs = 0.0;   // a diode's series resistance
  bool conductor = false;  // a wire or a short: one conductor for capacitance
};

struct Harness {
  std::vector<Element> elems;
  std::vector<double> lead;  // per point: the fixture lead, ohms
};

struct FailRule {
  std::string fn;      // export name
  uint64_t call = 0;   // 1-based call number of that export; 0 every call
  int32_t status = 0;
};

struct SwitchModule {
  int first = 0;  // first point, 0-based
  int count = 0;
};

struct Config {
  int points = 400;
  int hwType = 4;
  double parasiticC = 30e-12;
  double relayR = 0.1;
  int32_t interlock = 0;
  std::string breakdownName;
  std::vector<uint8_t> dead;   // per point: bit 0 bus 1, bit 1 bus 2 relay never closes
  std::vector<int> partner;    // per point: four-wire partner or -1
  int32_t linkLoss = 0;        // lost-link status, 0 none
  std::string linkLossFn;      // the loss begins at this export's call...
  uint64_t linkLossCall = 0;   // ...number; empty name: lost from the start
  bool linkRepair = true;
  std::vector<FailRule> fails;
  std::vector<SwitchModule> modules;
  Harness harness;
};

// Reads the unit's configuration file (null or "" for none) and the
// environment's overrides. 0, or VQ6483_ERROR_CONFIG / _NETLIST with the
// reason in `detail` (Windows-1251).
int32_t LoadConfig(const char* file, Config& cfg, std::string& detail);

// What the meter is wired to at the moment of a reading.
struct Wiring {
  const Harness* harness = nullptr;
  int points = 0;
  std::vector<uint8_t> relays;  // per point: closed contacts, bit 0 bus 1, bit 1 bus 2
  const std::vector<int>* partner = nullptr;
  bool fourWire = false;        // leads of points with a partner are sensed away
  bool gndOnBus2 = false;       // the chassis belongs to bus 2
  bool ref100M = false;         // the 100 MOhm reference across the buses
};

// Solves a two-terminal network: node `hi` at `v`, node `lo` at 0; returns
// the current leaving `hi`. Branch current a->b is g * (Va - Vb - e).
// `pot` gets every node's potential (NaN where no branch leads).
struct NodalBranch {
  int a, b;
  double g, e;
};
double SolveNodal(int nodes, const std::vector<NodalBranch>& br, int hi, int lo, double v,
                  std::vector<double>& pot);

// The resistive network between the buses: wires, resistors, leakage,
// leads and piecewise-linear diodes, solved by nodal analysis.
class ResistiveNet {
 public:
  // `reverse`: bus 2 is the positive side.
  ResistiveNet(const Wiring& w, bool reverse);
  bool shorted() const { return shorted_; }  // the buses are one node
  bool open() const { return open_; }        // no path at all between them
  // Current out of the positive bus with `v` volts across the buses.
  double currentAt(double v);

  struct Drive {
    double v = 0.0, i = 0.0;
    bool limited = false;  // the source ran into its limit
  };
  Drive driveCurrent(double i, double vmax);
  Drive driveVoltage(double v, double imax);

 private:
  double voltageFor(double target, double vmax, double atMax);
  using Branch = NodalBranch;
  struct Diode {
    int a, k;
    double vf, rs;
    bool on;
  };
  int nodes_ = 0, hi_ = 0, lo_ = 0;
  bool shorted_ = false, open_ = false;
  std::vector<Branch> fixed_;
  std::vector<Diode> diodes_;
  double linearG_ = -1.0;
};

// Capacitance between the conductors of the two buses (no parasitic part);
// VQ6483_OVER_RANGE when the buses are one conductor.
double CapacitanceBetween(const Wiring& w);

}  // namespace vqsim
