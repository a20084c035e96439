// Inside of the simulated unit: its configuration, the harness and the
// network solver the meter measures with.
#pragma once
#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vqsim {

// A harness element between two nodes. Nodes 0..points-1 are the harness
// ends of the switching points, node `points` is the chassis (GND).
enum class ElemKind { Res, Cap, Diode, Ind, VSource, Relay, Breakdown, Intermittent };
struct Element {
  ElemKind kind;
  int a, b;          // a diode conducts from a (anode) to b (cathode)
  double value;      // ohms, farads, henries, a diode's forward drop, a source's or a
                     // breakdown's volts, an intermittent contact's closed ohms
  double rs = 0.0;   // series ohms: diode, inductor, source; an intermittent's open ohms
  bool conductor = false;  // a wire or a short: one conductor for capacitance
  double ac = 0.0;         // a source's AC volts (RMS); an intermittent's probability
  // A harness relay: its coil's command line, contact kind and times. The
  // coil is on the unit's line `line`, or, with a module tag, on channel
  // `coilChannel` of that module switched onto `coilLine` (0: any line).
  uint32_t line[2] = {0, 0};
  std::string coilTag{};
  int coilChannel = 0, coilLine = 0;
  bool gated = false;  // a VSOURCE that stands only while its coil's line is on (CMDLINE)
  bool nc = false;
  double operate = 0.0, release = 0.0;  // seconds
  bool probeTip = false;  // the hand-held probe resting on a contact (TOUCH)
  bool fixture = false;   // part of the fixture (FIXCAP): stays when the harness is lifted
  // Where a point and its four-wire partner meet at their UUT contact (made
  // from FOURWIRE and SENSE_OPEN by SyncFourWireJoints, never by a statement).
  bool joint = false;
  // A contact closed in a time pattern (TIMED, an intermittent kind): closed
  // for `closedFor` seconds of every `period` from `start` on.
  double period = 0.0, closedFor = 0.0, start = 0.0;
  // A contact whose resistance follows a pattern of the clock (WOBBLE,
  // STEPR): its two values are `value` (closed) and `rs` (open); `second`
  // is the state (1 closed, 0 open) in which it stands at its second value.
  // `relative`: the start counts from the moment the statement took effect.
  bool pattern = false, relative = false;
  uint8_t second = 0;
};

struct Harness {
  std::vector<Element> elems;
  std::vector<double> lead;  // per point: the fixture lead, ohms
  // The harness's elements while it is lifted off the fixture (HARNESS OFF).
  std::vector<Element> lifted;
  bool isLifted = false;
  double noise = 0.0;        // relative scatter of every reading
  uint64_t seed = 1;
  // The meter's own probe inputs held on the harness (PROBES): the plus
  // probe on bus 1's side, the minus probe on bus 2's (the chassis node for
  // GND); -1 while the probes touch nothing.
  int probePlus = -1, probeMinus = -1;
};

struct FailRule {
  std::string fn;      // export name
  uint64_t call = 0;   // 1-based call number of that export; 0 every call
  int32_t status = 0;
};

// A host that stalls: a call that waits in real time before it does anything.
struct StallRule {
  std::string fn;      // export name
  uint64_t call = 0;   // 1-based call number of that export; 0 every call
  double seconds = 0;  // real seconds
  bool after = false;  // once the call did its work, before it returns
};

struct SwitchModule {
  int first = 0;  // first point, 0-based
  int count = 0;
};

// An ADC channel of a module wired to the harness: its plus and minus node.
struct AdcWire {
  int a = 0, b = 0;
};

struct Config {
  int points = 400;
  int hwType = 4;
  int moduleType = 0x18B;          // attributes 10..13: the switch modules' type code
  double parasiticC = 30e-12;
  double relayR = 0.1;
  double timeScale = 0.0;          // simulated seconds run this many real seconds
  double clockSleep = 1.0;         // at scale 0, real seconds a clock wait sleeps per second it passes
  double pace = 0.0;               // at scale 0, the unit's clock paces the program that offers its own
  double relayOperate = 0.5e-3;    // point relays' operate and release time
  double rizSourceR = 1e6;         // the insulation source's internal resistance
  double absorption = 0.05;        // the insulation's absorption, per second of charge
  double hvSourceMax = 0.0;        // the highest voltage the test sources reach (a weak source), 0 none
  double wireCGnd = 60e-12;        // per metre of wire: to the chassis...
  double wireCNear = 30e-12;       // ...and to the wire before it in the bundle
  double wireCTwist = 200e-12;     // ...and to its partner when the two are twisted
  std::string lcrName;             // attribute 7: the LCR meter's name
  int32_t interlock = 0;
  std::string breakdownName;
  std::vector<uint8_t> dead;   // per point: bit 0 bus 1, bit 1 bus 2 relay never closes
  std::vector<uint8_t> stuck;  // per point: relays that never open
  std::vector<double> raised[2];  // per bus and point: extra contact resistance
  std::vector<uint8_t> senseOpen; // per point: its four-wire sense line is broken
  std::vector<int> partner;    // per point: four-wire partner or -1
  int32_t linkLoss = 0;        // lost-link status, 0 none
  std::string linkLossFn;      // the loss begins at this export's call...
  uint64_t linkLossCall = 0;   // ...number; empty name: lost from the start
  bool linkRepair = true;
  std::string doorOpenFn;      // the door opens at this export's call...
  uint64_t doorOpenCall = 0;   // ...number (0: never)
  std::string hangFn;          // this export's call...
  uint64_t hangCall = 0;       // ...of this number never returns (0: none)
  std::vector<FailRule> fails;
  std::vector<StallRule> stalls;
  std::vector<SwitchModule> modules;
  std::vector<int> moduleOf;        // per point: its module, -1 none
  std::vector<uint8_t> commonDead;  // per module: bit 0 bus 1, bit 1 bus 2 common relay fails
  Harness harness;
  std::map<std::string, int> names;  // the netlist's names of points, upper case
  std::map<std::pair<std::string, int>, AdcWire> adc;  // (module tag, channel) -> nodes
  // A wire with a length as it lies in the bundle: its conductors along it
  // (one, or two pieces of a broken wire), each from..to metres from end a.
  struct LaidPiece {
    int node;
    double from, to;
  };
  struct LaidWire {
    int a, b;
    std::vector<LaidPiece> pieces;
  };
  std::vector<LaidWire> laid;        // every wire with a length, in netlist order
  int lastWire = -1;                 // the last of them (index into laid): its neighbour
  int probePoint = -1;               // the point the hand-held probe is wired to (PROBE)
  double probeOhms = 0.1;            // its tip's contact resistance
};

// Reads the unit's configuration file (null or "" for none) and the
// environment's overrides. 0, or VQ6483_ERROR_CONFIG / _NETLIST with the
// reason in `detail` (Windows-1251).
int32_t LoadConfig(const char* file, Config& cfg, std::string& detail);

// One statement given while running: a netlist line or a fault key (see
// drivers/README.md). The door and the button are the caller's; they come
// back through `door` / `button` (-1 untouched). Empty: done, else why not.
// The joints of the four-wire pairs as FOURWIRE and SENSE_OPEN stand now.
void SyncFourWireJoints(Config& cfg);
std::optional<std::string> ApplyStatement(Config& cfg, const Config& loaded, const std::string& text,
                                          int& door, int& button);

// A point on a bus at a reading, through `ohms` (lead, raised contact).
struct Attach {
  int point;
  int bus;  // 0 bus 1, 1 bus 2
  double ohms;
};

// What the meter is wired to at the moment of a reading.
struct Wiring {
  std::vector<Attach> attach;
  bool gndOnBus2 = false;  // the chassis belongs to bus 2
  bool ref100M = false;    // the 100 MOhm reference across the buses
};

// The state of the harness's switching elements at a reading, one byte
// per element: 1 conducts (a closed relay contact, a closed intermittent
// contact, a flashed-over gap).
using ElemState = std::vector<uint8_t>;

// The harness's conducting structure, built once per netlist or fault
// change: shorts merged, and the blocks (biconnected components) of the
// rest, so that a reading solves only the blocks between its buses.
class Topology {
 public:
  Topology(const Harness& h, int points);
  int nodes() const { return int(super_.size()); }
  int super(int node) const { return super_[node]; }
  // The elements that can carry current between the given nodes.
  void Select(const std::vector<int>& superNodes, std::vector<int>& elems) const;

 private:
  std::vector<int> super_;        // node -> merged node
  std::vector<int> treeOf_;       // merged node -> block-cut tree node
  std::vector<int> parent_, depth_;
  std::vector<std::vector<int>> blockElems_;  // tree node -> elements (blocks only)
  mutable std::vector<uint32_t> mark_, scratch_;
  mutable uint32_t stamp_ = 0;
};

// The resistive network between the buses: wires, resistors, leakage,
// leads, sources, switching elements and piecewise-linear diodes.
class ResistiveNet {
 public:
  // `reverse`: bus 2 is the positive side.
  ResistiveNet(const Harness& h, const Topology& t, const ElemState& st, const Wiring& w, bool reverse);
  ~ResistiveNet();
  bool shorted() const { return shorted_; }  // the buses are one node
  bool open() const { return open_; }        // no path at all between them
  // Current out of the positive bus with `v` volts across the buses.
  double currentAt(double v);
  // The largest |voltage| across each BREAKDOWN element not conducting yet,
  // at `v` across the buses (0 where no current can reach it).
  std::vector<std::pair<int, double>> gapVoltages(double v);

  struct Drive {
    double v = 0.0, i = 0.0;
    bool limited = false;  // the source ran into its limit
  };
  Drive driveCurrent(double i, double vmax);
  Drive driveVoltage(double v, double imax);

 private:
  struct Impl;
  double solve(double v, std::vector<double>* pot);
  double voltageFor(double target, double vmax, double atMax);
  std::unique_ptr<Impl> p_;
  bool shorted_ = false, open_ = false;
  bool linear_ = true, emf_ = false;
  double g1_ = -1.0, i0_ = 0.0;  // linear: i = g1 v + i0
};

// Capacitance between the conductors of the two buses (no parasitic part);
// VQ6483_OVER_RANGE when the buses are one conductor.
double CapacitanceBetween(const Harness& h, int points, const ElemState& st, const Wiring& w);

// Small-signal admittance of the network at `hz` seen from the buses, and
// the current the network's AC sources drive into the shorted buses.
struct AcView {
  std::complex<double> y, i0;
  bool shorted = false;
};
AcView AcBetween(const Harness& h, int points, const ElemState& st, const Wiring& w, double hz,
                 bool sources);

}  // namespace vqsim
