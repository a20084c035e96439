// The exports of the simulated main switching and measuring unit.
//
// Every export checks its session, counts the call, answers an injected
// fault, and otherwise works on the session's unit under the unit's lock,
// so that vq6483_stop may come from another thread. No exception leaves an
// export. Exports never call each other: the program defines forwarding
// functions of the same names.
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <atomic>
#include <complex>
#include <condition_variable>
#include <random>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "drivers/simcore/simcore.h"
#include "drivers/vq6483vxi_32/sim.h"
#include "drivers/vq6483vxi_32/vq6483vxi_32.h"

namespace {

using vqsim::ResistiveNet;
using vqsim::Wiring;

constexpr double kOver = VQ6483_OVER_RANGE;
constexpr int kMessageSize = 256;  // VXIplug&play text buffers
constexpr double kOhmmeterVmax = 5.0;
constexpr double kPnpVmax = 10.0;
constexpr double kRizCurrentLimit = 2e-3;
constexpr double kRizTop = 1e12;
constexpr double kPrizDefaultLimit = 0.025;
constexpr double kMainsHz = 50.0;
constexpr double kDefaultAperture = 0.02;
constexpr double kVoltmeterR = 10e6;  // the voltmeter's input resistance
constexpr double kShuntR = 0.1;       // the ammeter's shunt

// A wait that sleeps nothing still gives up the processor, so that a thread
// polling by the clock leaves room to the others; at most once a
// millisecond, since each give-up on a shared core costs a whole time slice.
void GiveWay() {
  thread_local std::chrono::steady_clock::time_point last;
  const auto now = std::chrono::steady_clock::now();
  if (now - last < std::chrono::milliseconds(1)) return;
  std::this_thread::yield();
  last = std::chrono::steady_clock::now();
}
constexpr int kLcrFirst = 11, kLcrLast = 25;
constexpr double kLcrDefaultHz = 1000.0;
constexpr ViStatus kErrorAbort = ViStatus(0xBFFF0007);  // VI_ERROR_ABORT: the reading was stopped
constexpr double kRelayRNorm = 1.0;  // the hardware test's norm for a closed contact
constexpr double kAbsorptionT0 = 0.1;  // s: the absorption's time origin
constexpr double kExplicitTop = 1.2e9;  // the largest resistance range with 20 % over-range
constexpr int kStatChannels = 300;  // relay-statistics record of one module
constexpr size_t kStatRecordBytes = kStatChannels * 2 * 4 + 4 * 4;
constexpr double kQueryTime = 0.001;  // s: a poll's query on a clock its caller drives

double RealNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Memory below 2 GB: attribute reads answer texts and blocks by address
// in a 32-bit value, so the address has to fit it.
class LowBlock {
 public:
  LowBlock() = default;
  LowBlock(const LowBlock&) = delete;
  LowBlock& operator=(const LowBlock&) = delete;
  ~LowBlock() {
    if (p_) munmap(p_, size_);
  }
  bool Alloc(size_t size) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_32BIT
    flags |= MAP_32BIT;
#endif
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED) return false;
    if (uintptr_t(p) + size > 0x7FFFFFFFu) {
      munmap(p, size);
      return false;
    }
    p_ = p;
    size_ = size;
    return true;
  }
  template <class T>
  T* as() const {
    return static_cast<T*>(p_);
  }
  ViInt32 address() const { return ViInt32(uintptr_t(p_)); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  void* p_ = nullptr;
  size_t size_ = 0;
};

using AttrKey = std::pair<int, int>;  // channel (or mode code), id

// A harness relay's armature: energised or not since `since`, and where the
// contact stood then.
struct HarnessRelay {
  bool coil = false;
  double since = -1e9;
  bool closedThen = false;
};

// The insulation and dielectric-strength source and the charge on the cable.
struct HighVoltage {
  bool on = false;
  double start = 0.0;      // simulated time the source came on
  double v = 0.0, t = 0.0; // the cable's voltage at simulated time t
  bool tripped = false;    // the protection tripped (breakdown or current)
  bool flashover = false;  // a flash-over across the buses the next look finds (FLASHOVER)
  bool interlock = false;  // an interlock opened while on
  double tripCurrent = 0.0, tripVoltage = 0.0;
  double offV = 0.0, offT = 0.0, offTau = 0.0, offFall = 0.0;  // the decay after switching off
};

struct Unit {
  std::mutex m;
  std::condition_variable cv;  // a wait that vq6483_stop cuts short
  std::unique_lock<std::mutex>* lock = nullptr;
  std::atomic<uint64_t> stops{0};
  // A CRASH statement: the next call ends its caller this way (0: none).
  std::atomic<int> crash{0};
  std::atomic<int> crashStatus{0};
  vqsim::Config cfg, loaded;
  std::unique_ptr<vqsim::Topology> topo;
  int n = 0;
  std::vector<uint8_t> staged, applied;  // per point: bit 0 bus 1, bit 1 bus 2
  std::vector<int> dirty;                // points whose staged state may differ
  std::vector<char> isDirty;
  std::vector<int> closedList;           // points with a relay applied
  std::vector<int> closedPos;            // index in closedList, -1 none
  std::vector<int> stuckList;            // points with a relay that never opens
  int closedNow = 0;
  std::vector<int> closedInModule;
  std::set<std::pair<uint32_t, uint32_t>> cmdStaged, cmdApplied;
  bool ref100M = false;
  int mode = VQ6483_MODE_OFF;
  std::map<AttrKey, ViInt32> a32;
  std::map<AttrKey, double> a64;
  std::vector<double> extPlus, extMinus;
  bool currentOn = false;
  HighVoltage hv;
  // From a vq6483_OnU that switched on until the source is switched off by a
  // call (vq6483_OffU, a new mode): an interlock or a trip cuts the voltage
  // but leaves the source engaged.
  bool sourceEngaged = false;
  int door = 0, button = 0;
  bool timed = false;
  double timedReady = 0.0;
  // The simulated clock: real time over the scale, plus the waits skipped.
  double realStart = 0.0, skipped = 0.0;
  // Its caller lets the time pass (vq6483sim_clock): a poll jumps no further
  // than a query's time.
  bool driven = false;
  // The harness's switching elements and the reading's random draws.
  vqsim::ElemState dyn;
  std::vector<HarnessRelay> relays;  // per element (used by RELAY elements)
  std::vector<int> switching;        // the relays, intermittent contacts and switched sources
  bool moduleCoils = false;          // some coil or source hangs on a module's line
  std::mt19937_64 rng;
  uint64_t netVersion = 1, wireVersion = 1, dynVersion = 1;
  struct NetKey {
    uint64_t net = 0, wire = 0, dyn = 0;
    bool reverse = false, fourWire = false, gnd = false;
    bool operator==(const NetKey&) const = default;
  };
  NetKey netKey, capKey;
  std::unique_ptr<ResistiveNet> net;
  double capCache = 0.0;
  ViUInt64 counters[VQ6483SIM_COUNTER_COUNT] = {};
  bool closed = false;  // vq6483_close was called
  // Per measured pair (lower point first): readings, with an intermittent
  // contact open on the path, with a pattern contact at its second value.
  std::map<std::pair<int, int>, std::array<ViUInt64, 3>> pairReadings;
  // Per point: its relays' closings (either bus, the relay check's too).
  std::vector<ViUInt64> pointCloses;
  std::map<std::string, uint64_t> calls;
  ViStatus link = 0;
  std::vector<int> statSlot;  // per point: first of its two counters in the statistics block
  LowBlock stats, hvMap, texts;
};

std::mutex g_mutex;
std::map<ViSession, std::shared_ptr<Unit>> g_units;
ViInt32 g_attr100 = 0;
std::string g_detail;  // why the last init or fault statement failed

std::shared_ptr<Unit> FindUnit(ViSession vi) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_units.find(vi);
  return it == g_units.end() ? nullptr : it->second;
}

// The counters mirrored into the file VQ6483_COUNTERS_FILE names, so that a
// test reads them from outside the program while it runs (or after it
// ended): the counters as vq6483sim_counters gives them (HV_ON as it
// stands), the point relays closed now, and whether the session is open.
// Written at the end of every call of the session, under its lock.
class CountersMirror {
 public:
  static constexpr size_t kWords = 3 + VQ6483SIM_COUNTER_COUNT + 2;
  // At every opening of a session: the file the environment names now.
  void Open();
  void Write(const Unit& u, bool open);

 private:
  std::mutex m_;
  std::string path_;
  volatile ViUInt64* words_ = nullptr;
};
CountersMirror g_mirror;

// The statements a test appends to the file VQ6483_FAULTS_FILE names, from
// outside the program while it runs: each whole line read at the start of a
// call is applied as vq6483sim_fault applies it, to the session of that call.
class FaultsFeed {
 public:
  // At every opening of a session: the file the environment names now.
  void Open();
  // The lines appended since the last look; none when no file is named.
  std::vector<std::string> Take();

 private:
  std::mutex m_;
  std::string path_, partial_;
  int fd_ = -1;
  off_t at_ = 0;
  std::atomic<bool> open_{false};
};
FaultsFeed g_feed;

void FaultsFeed::Open() {
  std::lock_guard<std::mutex> lock(m_);
  const char* env = std::getenv("VQ6483_FAULTS_FILE");
  const std::string path = env ? env : "";
  if (path == path_) return;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_ = path;
  partial_.clear();
  at_ = 0;
  if (!path.empty()) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  open_ = fd_ >= 0;
}

std::vector<std::string> FaultsFeed::Take() {
  std::vector<std::string> lines;
  if (!open_.load()) return lines;
  std::lock_guard<std::mutex> lock(m_);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::pread(fd_, buf, sizeof buf, at_);
    if (n <= 0) break;
    at_ += n;
    partial_.append(buf, size_t(n));
  }
  for (size_t end; (end = partial_.find('\n')) != std::string::npos; partial_.erase(0, end + 1)) {
    std::string line = partial_.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// How a CRASH statement ends the caller of the session's next call: in the
// caller's own thread, outside the unit's lock, as a fault of the calling
// program would (the unit itself goes on, as hardware does). THREAD_EXIT is
// an exit from a thread of a library's own while the caller goes on.
enum CrashKind { kCrashNone, kCrashSegv, kCrashBus, kCrashFpe, kCrashIll, kCrashAbort, kCrashTerminate,
                 kCrashExit, kCrashQuickExit, kCrashThreadExit };

// The faults are meant: no sanitizer reports them in place of the signal.
[[noreturn]] __attribute__((no_sanitize("undefined"))) void CrashCaller(int kind, int status) {
  switch (kind) {
    case kCrashSegv: {
      volatile int* volatile nowhere = nullptr;
      *nowhere = 1;
      break;
    }
    case kCrashBus: std::raise(SIGBUS); break;
    case kCrashFpe: {
      volatile int zero = 0, one = 1;
      volatile int quotient = one / zero;
      (void)quotient;
      break;
    }
    case kCrashIll: __builtin_trap();
    case kCrashTerminate: std::terminate();
    case kCrashExit: std::exit(status);
    case kCrashQuickExit: std::quick_exit(status);
    default: break;
  }
  std::abort();
}

ViStatus vq6483sim_fault_impl(ViSession vi, const ViChar* statement);

// What a test appended to the faults file, then a crash it asked for.
void BeforeCall(ViSession vi, Unit& u) {
  for (const std::string& line : g_feed.Take()) vq6483sim_fault_impl(vi, line.c_str());
  const int kind = u.crash.exchange(kCrashNone);
  if (kind == kCrashThreadExit) {
    std::thread([status = u.crashStatus.load()] { std::exit(status); }).detach();
  } else if (kind) {
    CrashCaller(kind, u.crashStatus.load());
  }
}

template <class F>
ViStatus Call(ViSession vi, const char* fn, F&& body) noexcept {
  try {
    std::shared_ptr<Unit> u = FindUnit(vi);
    if (!u) return VQ6483_ERROR_INV_SESSION;
    BeforeCall(vi, *u);
    std::unique_lock<std::mutex> lock(u->m);
    std::unique_lock<std::mutex>* outer = u->lock;
    u->lock = &lock;
    struct Restore {
      Unit& u;
      std::unique_lock<std::mutex>* outer;
      ~Restore() { u.lock = outer; }
    } restore{*u, outer};
    u->counters[VQ6483SIM_CALLS]++;
    uint64_t nth = ++u->calls[fn];
    const vqsim::Config& c = u->cfg;
    if (!c.linkLossFn.empty() && c.linkLossFn == fn && c.linkLossCall == nth) u->link = c.linkLoss;
    if (!c.doorOpenFn.empty() && c.doorOpenFn == fn && c.doorOpenCall == nth) u->door = 1;
    // A driver that hangs: the call never returns and holds the session, as
    // a real one holds its device, to the process's end.
    if (!c.hangFn.empty() && c.hangFn == fn && c.hangCall == nth)
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    // A host that stalls in the call: real time passes (the unit's own clock
    // at scale 0 does not), and the session is free meanwhile.
    double stall = 0.0, stallAfter = 0.0;
    for (const vqsim::StallRule& r : c.stalls)
      if (r.fn == fn && (r.call == 0 || r.call == nth)) (r.after ? stallAfter : stall) += r.seconds;
    auto stallFor = [&](double seconds) {
      // Told from outside as it begins: a test acts inside the stall.
      u->counters[VQ6483SIM_STALLS]++;
      g_mirror.Write(*u, !u->closed);
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      lock.lock();
    };
    if (stall > 0.0) stallFor(stall);
    // The one journal of every stand-in (a call a fault answers is made too),
    // and the station's faults after the unit's own.
    const std::optional<ViStatus> station = vqcore::EnterForeign(vi, fn, nth);
    for (const vqsim::FailRule& r : c.fails)
      if (r.fn == fn && (r.call == 0 || r.call == nth)) return r.status;
    if (station) return *station;
    const ViStatus st = body(*u);
    g_mirror.Write(*u, !u->closed);
    // A call that returns late once its work is done (a switch-on that waits
    // for its voltage to come up): what it did stands meanwhile.
    if (stallAfter > 0.0) stallFor(stallAfter);
    return st;
  } catch (const std::bad_alloc&) {
    return VQ6483_ERROR_ALLOC;
  } catch (...) {
    return VQ6483_ERROR_HARDWARE;
  }
}

void CountersMirror::Open() {
  std::lock_guard<std::mutex> lock(m_);
  const char* env = std::getenv("VQ6483_COUNTERS_FILE");
  const std::string path = env ? env : "";
  if (path == path_) return;
  const size_t bytes = kWords * sizeof(ViUInt64);
  if (words_) ::munmap(const_cast<ViUInt64*>(words_), bytes);
  words_ = nullptr;
  path_ = path;
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  void* at = ::ftruncate(fd, off_t(bytes)) == 0 ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                                                : MAP_FAILED;
  ::close(fd);
  if (at == MAP_FAILED) return;
  words_ = static_cast<ViUInt64*>(at);
  std::memcpy(const_cast<ViUInt64*>(words_), "VQ6483CN", 8);
}

// Layout, 64-bit words in the host's order: "VQ6483CN", a sequence number
// that is odd while a write is under way, the number of counters, the
// counters, the point relays closed now, 1 while the session is open.
void CountersMirror::Write(const Unit& u, bool open) {
  std::lock_guard<std::mutex> lock(m_);
  if (!words_) return;
  words_[1] = words_[1] + 1;
  words_[2] = VQ6483SIM_COUNTER_COUNT;
  for (int i = 0; i < VQ6483SIM_COUNTER_COUNT; ++i)
    words_[3 + i] = i == VQ6483SIM_HV_ON     ? (u.sourceEngaged ? 1 : 0)
                    : i == VQ6483SIM_HV_PRIZ ? (u.sourceEngaged && u.mode == VQ6483_MODE_PRIZ ? 1 : 0)
                                             : u.counters[i];
  words_[3 + VQ6483SIM_COUNTER_COUNT] = ViUInt64(std::max(u.closedNow, 0));
  words_[4 + VQ6483SIM_COUNTER_COUNT] = open ? 1 : 0;
  words_[1] = words_[1] + 1;
}

ViStatus MeterLink(const Unit& u) { return u.link != VQ6483_ERROR_LINK_SWITCH ? u.link : 0; }
ViStatus SwitchLink(const Unit& u) { return u.link != VQ6483_ERROR_LINK_METER ? u.link : 0; }

ViInt32 A32(const Unit& u, int ch, int id) {
  auto it = u.a32.find({ch, id});
  return it == u.a32.end() ? 0 : it->second;
}
double A64(const Unit& u, int ch, int id) {
  auto it = u.a64.find({ch, id});
  return it == u.a64.end() ? 0.0 : it->second;
}
// A source value held to the limit the system gave (0: none given).
double Limited(const Unit& u, double value, int limitId) {
  double limit = A64(u, 0, limitId);
  return limit > 0.0 ? std::min(value, limit) : value;
}

bool IsLcr(int code) { return code >= kLcrFirst && code <= kLcrLast; }

bool ValidMode(int code) {
  switch (code) {
    case VQ6483_MODE_OFF: case VQ6483_MODE_UDC: case VQ6483_MODE_UAC: case VQ6483_MODE_I:
    case VQ6483_MODE_R: case VQ6483_MODE_C: case VQ6483_MODE_PNP: case VQ6483_MODE_RIZ:
    case VQ6483_MODE_PRIZ:
      return true;
  }
  return IsLcr(code);
}

// --- The simulated clock ------------------------------------------------------

double SimNow(const Unit& u) {
  double scale = u.cfg.timeScale;
  return u.skipped + (scale > 0.0 ? (RealNow() - u.realStart) / scale : 0.0);
}

// --- The program paced by the unit's clock -----------------------------------
// At scale 0 the unit stands still between calls: a program that offers its
// process clock (SysSetProcessClock, the system's own build does) gets the
// unit's clock for every thread that has none of its own, and its waits
// then let the unit's time pass at once instead of the host's, so that the
// simulated station waits for nothing but what the unit makes it wait for.
// The clock follows the unit opened last; it never goes back (a unit opened
// anew starts at 0), and between units it moves by the waits alone.
namespace pace {

std::mutex m;
std::weak_ptr<Unit> unit;
double offset = 0.0, last = 0.0;
bool installed = false;

// A unit held by a call under way (one that hangs or stalls) is not waited
// for: the clock stands where it was, and waits move it by themselves, so a
// thread timing a call that never returns is never held by it.
double Now(void*) {
  std::lock_guard<std::mutex> hold(m);
  if (std::shared_ptr<Unit> u = unit.lock()) {
    std::unique_lock<std::mutex> lock(u->m, std::try_to_lock);
    if (lock.owns_lock()) {
      const double t = SimNow(*u) + offset;
      if (t < last) offset += last - t;
      else last = t;
    }
  }
  return last;
}

void Wait(double seconds, void*) {
  seconds = std::max(seconds, 1e-6);  // every wait takes some time, as on a real clock
  {
    std::lock_guard<std::mutex> hold(m);
    std::shared_ptr<Unit> u = unit.lock();
    std::unique_lock<std::mutex> lock;
    if (u) lock = std::unique_lock<std::mutex>(u->m, std::try_to_lock);
    if (u && lock.owns_lock()) {
      u->driven = true;
      u->skipped += seconds;
    } else {
      last += seconds;
    }
  }
  GiveWay();
}

const SysClock kClock{Now, Wait, nullptr};

void Follow(const std::shared_ptr<Unit>& u) {
  if (u->cfg.timeScale > 0.0 || u->cfg.pace <= 0.0) return;
  using SetClock = void (*)(const SysClock*);
  auto set = reinterpret_cast<SetClock>(dlsym(RTLD_DEFAULT, "SysSetProcessClock"));
  if (!set) return;
  {
    std::lock_guard<std::mutex> hold(m);
    // The clock goes on from where it stands.
    offset = last;
    unit = u;
  }
  {
    std::lock_guard<std::mutex> lock(u->m);
    u->driven = true;
  }
  if (!installed) {
    installed = true;
    set(&kClock);
  }
}

// The clock's functions leave with the library: the program goes back to
// the host's clock first.
__attribute__((destructor)) void Leave() {
  if (!installed) return;
  if (auto set = reinterpret_cast<void (*)(const SysClock*)>(dlsym(RTLD_DEFAULT, "SysSetProcessClock"))) set(nullptr);
  installed = false;
}

}  // namespace pace

// The unit is busy for `seconds` of simulated time. At scale 0 the clock
// jumps; otherwise the call waits, releasing the unit so that vq6483_stop
// can cut it short (then VI_ERROR_ABORT).
ViStatus Busy(Unit& u, double seconds) {
  if (seconds <= 0.0) return 0;
  u.counters[VQ6483SIM_SIM_TIME_US] += ViUInt64(std::llround(seconds * 1e6));
  uint64_t stops = u.stops.load();
  double scale = u.cfg.timeScale;
  if (scale <= 0.0 || !u.lock) {
    u.skipped += seconds;
    return 0;
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * scale);
  bool stopped = u.cv.wait_until(*u.lock, until, [&] { return u.stops.load() != stops; });
  return stopped ? kErrorAbort : 0;
}

// A poll of something running on its own: at scale 0 the clock moves on to
// the moment it ends, after the answer; on a clock its caller drives, whose
// own waits let that time pass, only by a query's time up to that moment.
void PollAdvance(Unit& u, double until) {
  const double now = SimNow(u);
  if (u.cfg.timeScale > 0.0 || until <= now) return;
  // A nanosecond past the moment, so that it has surely passed.
  u.skipped += u.driven ? std::min(kQueryTime, until - now + 1e-9) : until - now + 1e-9;
}

// --- Relays --------------------------------------------------------------

void CountRelay(Unit& u, bool closing) {
  u.counters[VQ6483SIM_RELAY_OPS]++;
  u.counters[closing ? VQ6483SIM_RELAY_CLOSES : VQ6483SIM_RELAY_OPENS]++;
}

void NoteClosed(Unit& u) {
  auto& c = u.counters;
  c[VQ6483SIM_MAX_CLOSED] = std::max<ViUInt64>(c[VQ6483SIM_MAX_CLOSED], ViUInt64(u.closedNow));
}

// Drives point `p`'s relays to `target`, counting every relay that changes.
bool SetPoint(Unit& u, int p, uint8_t target) {
  uint8_t diff = u.applied[p] ^ target;
  if (!diff) return false;
  uint32_t* stat = u.stats ? u.stats.as<uint32_t>() : nullptr;
  int m = u.cfg.moduleOf[p];
  for (int bus = 0; bus < 2; ++bus) {
    if (!(diff & (1 << bus))) continue;
    bool closing = target & (1 << bus);
    CountRelay(u, closing);
    if (closing) ++u.pointCloses[p];
    if (stat && u.statSlot[p] >= 0) ++stat[u.statSlot[p] + bus];
    u.closedNow += closing ? 1 : -1;
    if (m >= 0) {
      u.closedInModule[m] += closing ? 1 : -1;
      auto& c = u.counters[VQ6483SIM_MAX_CLOSED_MODULE];
      c = std::max<ViUInt64>(c, ViUInt64(std::max(0, u.closedInModule[m])));
    }
  }
  u.applied[p] = target;
  if (target && u.closedPos[p] < 0) {
    u.closedPos[p] = int(u.closedList.size());
    u.closedList.push_back(p);
  } else if (!target && u.closedPos[p] >= 0) {
    int last = u.closedList.back();
    u.closedList[u.closedPos[p]] = last;
    u.closedPos[last] = u.closedPos[p];
    u.closedList.pop_back();
    u.closedPos[p] = -1;
  }
  return true;
}

void MarkDirty(Unit& u, int p) {
  if (!u.isDirty[p]) u.isDirty[p] = 1, u.dirty.push_back(p);
}

// Applies the staged relays; true when one moved.
bool ApplyStaged(Unit& u) {
  bool moved = false;
  for (int p : u.dirty) {
    moved |= SetPoint(u, p, u.staged[p]);
    u.isDirty[p] = 0;
  }
  u.dirty.clear();
  NoteClosed(u);
  if (moved) ++u.wireVersion;
  return moved;
}

// Drives every point to `target` (a whole table, for the checks).
void Apply(Unit& u, const std::vector<uint8_t>& target) {
  bool moved = false;
  for (int p = 0; p < u.n; ++p) moved |= SetPoint(u, p, target[p]);
  NoteClosed(u);
  if (moved) ++u.wireVersion;
}

void StageAllOpen(Unit& u) {
  for (int p : u.closedList) MarkDirty(u, p);
  for (int p : u.dirty) u.staged[p] = 0;
}

// The harness relays follow the command lines as they are applied now.
void DriveHarnessRelays(Unit& u, double now);

void ApplyCommandLines(Unit& u) {
  for (const auto& line : u.cmdApplied)
    if (!u.cmdStaged.count(line)) CountRelay(u, false);
  for (const auto& line : u.cmdStaged)
    if (!u.cmdApplied.count(line)) CountRelay(u, true);
  if (u.cmdApplied != u.cmdStaged) {
    u.cmdApplied = u.cmdStaged;
    DriveHarnessRelays(u, SimNow(u));
  }
}

ViStatus CheckPoints(const Unit& u, const ViInt32* points, ViInt32 count, int param) {
  if (count < 0) return VQ6483_ERROR_PARAMETER(param + 1);
  if (count > 0 && !points) return VQ6483_ERROR_PARAMETER(param);
  for (ViInt32 i = 0; i < count; ++i)
    if (points[i] < 0 || points[i] >= u.n) return VQ6483_ERROR_CHANNEL;
  return 0;
}

// Bus 0 opens both relays of the point, 1 or 2 closes that bus's relay.
void Stage(Unit& u, int point, int bus) {
  if (bus == 0)
    u.staged[point] = 0;
  else
    u.staged[point] |= uint8_t(1 << (bus - 1));
  MarkDirty(u, point);
}

// --- The harness's own switching elements --------------------------------------

bool ArmatureAt(const vqsim::Element& e, const HarnessRelay& r, double t) {
  double delay = r.coil ? e.operate : e.release;
  return t >= r.since + delay ? r.coil : r.closedThen != e.nc;
}
bool ContactAt(const vqsim::Element& e, const HarnessRelay& r, double t) {
  return ArmatureAt(e, r, t) != e.nc;
}

// A coil on the unit's own command line, or on a module's channel as the
// module stand-ins report it to the shared station.
// `age`: how long ago a module's channel changed (0 for the unit's own
// lines, which change with the call that applies them).
bool CoilOn(const Unit& u, const vqsim::Element& e, double* age = nullptr) {
  double ignored = 0.0;
  if (!age) age = &ignored;
  *age = 0.0;
  if (e.coilTag.empty()) return u.cmdApplied.count({e.line[0], e.line[1]}) != 0;
  int line = vqcore::LineOf(e.coilTag, e.coilChannel, age);
  return line != 0 && (e.coilLine == 0 || line == e.coilLine);
}

void DriveHarnessRelays(Unit& u, double now) {
  const auto& el = u.cfg.harness.elems;
  for (int k : u.switching) {
    if (el[k].kind != vqsim::ElemKind::Relay) continue;
    double age = 0.0;
    bool coil = CoilOn(u, el[k], &age);
    HarnessRelay& r = u.relays[k];
    if (coil == r.coil) continue;
    // The armature began to move when the module switched its channel, not
    // when this unit next looked.
    const double at = std::max(r.since, now - age);
    r.closedThen = ContactAt(el[k], r, at);
    r.coil = coil;
    r.since = at;
  }
}

// The state of every switching element at simulated time `t`; `draw`
// draws the intermittent contacts anew (once a reading).
void UpdateDyn(Unit& u, double t, bool draw) {
  const auto& el = u.cfg.harness.elems;
  bool changed = false;
  // The modules switch their lines between the unit's calls.
  if (u.moduleCoils) DriveHarnessRelays(u, t);
  for (int k : u.switching) {
    uint8_t s = u.dyn[k];
    if (el[k].kind == vqsim::ElemKind::Relay) s = ContactAt(el[k], u.relays[k], t);
    if (el[k].kind == vqsim::ElemKind::VSource) s = CoilOn(u, el[k]);
    if (el[k].kind == vqsim::ElemKind::Intermittent && el[k].period > 0.0)
      s = t >= el[k].start && std::fmod(t - el[k].start, el[k].period) < el[k].closedFor;
    else if (el[k].kind == vqsim::ElemKind::Intermittent && draw)
      s = std::uniform_real_distribution<double>(0.0, 1.0)(u.rng) >= el[k].ac;
    if (s != u.dyn[k]) u.dyn[k] = s, changed = true;
  }
  if (changed) ++u.dynVersion;
}

// The voltage a module's ADC channel sees where the netlist wires it,
// through the module's 1 MOhm input; false when no unit wires it.
constexpr double kAdcInputR = 1e6;
bool ProbeHarness(const std::string& tag, int channel, double* volts) {
  std::vector<std::shared_ptr<Unit>> units;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& entry : g_units) units.push_back(entry.second);
  }
  for (const auto& u : units) {
    std::unique_lock<std::mutex> lock(u->m);
    auto it = u->cfg.adc.find({tag, channel});
    if (it == u->cfg.adc.end()) continue;
    double v = 0.0;
    if (it->second.a < u->n && u->topo) {
      UpdateDyn(*u, SimNow(*u), false);
      Wiring w;
      w.attach.push_back({it->second.a, 0, 0.0});
      if (it->second.b >= u->n)
        w.gndOnBus2 = true;
      else
        w.attach.push_back({it->second.b, 1, 0.0});
      ResistiveNet net(u->cfg.harness, *u->topo, u->dyn, w, false);
      if (!net.shorted()) {
        double i0 = net.currentAt(0.0), g = net.currentAt(1.0) - i0;
        v = -i0 / (g + 1.0 / kAdcInputR);
      }
    }
    *volts = v;
    return true;
  }
  return false;
}

const bool g_probeSet = (vqcore::SetHarnessProbe(&ProbeHarness), true);

// After a netlist or fault change: the structure anew, every switching
// element settled as its command line stands.
void Rebuild(Unit& u) {
  // A netlist's patterns count from the unit's start.
  for (auto& e : u.cfg.harness.elems) e.relative = false;
  const auto& el = u.cfg.harness.elems;
  u.topo = std::make_unique<vqsim::Topology>(u.cfg.harness, u.n);
  u.dyn.assign(el.size(), 0);
  u.relays.assign(el.size(), HarnessRelay{});
  u.switching.clear();
  u.moduleCoils = false;
  for (size_t k = 0; k < el.size(); ++k) {
    if (el[k].kind == vqsim::ElemKind::Relay || el[k].kind == vqsim::ElemKind::Intermittent || el[k].gated)
      u.switching.push_back(int(k));
    if (!el[k].coilTag.empty()) u.moduleCoils = true;
    if (el[k].kind == vqsim::ElemKind::Intermittent) u.dyn[k] = el[k].period > 0.0 ? 0 : 1;
    if (el[k].kind != vqsim::ElemKind::Relay) continue;
    HarnessRelay& r = u.relays[k];
    r.coil = CoilOn(u, el[k]);
    r.closedThen = r.coil != el[k].nc;
  }
  UpdateDyn(u, SimNow(u), false);
  u.stuckList.clear();
  for (int p = 0; p < u.n; ++p)
    if (u.cfg.stuck[p]) u.stuckList.push_back(p);
  ++u.netVersion;
  u.net.reset();
}

// --- The meter -------------------------------------------------------------

bool FourWire(const Unit& u) { return A32(u, 0, 1) != 0; }

bool GndOnBus2(const Unit& u) {
  bool bus2Used = false;
  for (int p : u.closedList) bus2Used |= (u.applied[p] & 2) != 0;
  // With nothing on bus 2 the meter measures against its ground terminal,
  // as it does in the insulation modes when asked to.
  bool hvMode = u.mode == VQ6483_MODE_RIZ || u.mode == VQ6483_MODE_PRIZ;
  return !bus2Used || (hvMode && A32(u, u.mode, 19) != 0);
}

// The relays that are really closed: commanded or stuck, not dead, their
// module's common relay sound.
uint8_t Contacts(const Unit& u, int p) {
  int m = u.cfg.moduleOf[p];
  return (u.applied[p] | u.cfg.stuck[p]) & ~u.cfg.dead[p] & ~(m >= 0 ? u.cfg.commonDead[m] : 0);
}

Wiring MakeWiring(const Unit& u, bool fourWire) {
  Wiring w;
  // One attachment a relay at most, as a rule: grown once, not by doubling.
  w.attach.reserve(u.closedList.size() + u.stuckList.size() + 2);
  const auto& lead = u.cfg.harness.lead;
  auto add = [&](int p) {
    uint8_t c = Contacts(u, p);
    bool sensed = fourWire && u.cfg.partner[p] >= 0;
    for (int bus = 0; bus < 2; ++bus)
      if (c & (1 << bus)) w.attach.push_back({p, bus, sensed ? 0.0 : lead[p] + u.cfg.raised[bus][p]});
  };
  for (int p : u.closedList) add(p);
  for (int p : u.stuckList)
    if (!u.applied[p]) add(p);
  w.gndOnBus2 = GndOnBus2(u);
  // The meter's own probes stand on its inputs whatever the relays do.
  const auto& h = u.cfg.harness;
  if (h.probePlus >= 0) {
    w.attach.push_back({h.probePlus, 0, 0.0});
    if (h.probeMinus >= u.n) {
      w.gndOnBus2 = true;
    } else {
      w.attach.push_back({h.probeMinus, 1, 0.0});
      bool bus2Used = false;
      for (int p : u.closedList) bus2Used |= (u.applied[p] & 2) != 0;
      bool hvMode = u.mode == VQ6483_MODE_RIZ || u.mode == VQ6483_MODE_PRIZ;
      if (!bus2Used && !(hvMode && A32(u, u.mode, 19) != 0)) w.gndOnBus2 = false;
    }
  }
  w.ref100M = u.ref100M;
  return w;
}

// The network between the buses as it stands, kept while nothing changes.
ResistiveNet& NetFor(Unit& u, const Wiring& w, bool reverse, bool fourWire) {
  Unit::NetKey key{u.netVersion, u.wireVersion, u.dynVersion, reverse, fourWire, w.gndOnBus2};
  key.wire += u.ref100M ? (1ull << 62) : 0;
  if (!u.net || !(key == u.netKey)) {
    u.net.reset();
    u.net = std::make_unique<ResistiveNet>(u.cfg.harness, *u.topo, u.dyn, w, reverse);
    u.netKey = key;
  }
  return *u.net;
}

// The capacitance between the buses, the measuring path included.
double CapacitanceNow(Unit& u, const Wiring& w) {
  Unit::NetKey key{u.netVersion, u.wireVersion, u.dynVersion, false, false, w.gndOnBus2};
  if (!(key == u.capKey)) {
    u.capCache = vqsim::CapacitanceBetween(u.cfg.harness, u.n, u.dyn, w);
    u.capKey = key;
  }
  return u.capCache < kOver ? u.capCache + u.cfg.parasiticC : kOver;
}

double DecadeAtLeast(double x, int minExp, int maxExp) {
  int e = x > 0.0 ? int(std::ceil(std::log10(x) - 1e-9)) : minExp;
  return std::pow(10.0, std::clamp(e, minExp, maxExp));
}

// The ohmmeter's own source: 10 mA up to the 100 Ohm range, then 1 V full
// scale, 20 % over-range in every range.
double OhmmeterCurrent(double decade) { return decade <= 100.0 ? 0.01 : 1.0 / decade; }

struct Reading {
  double v = 0.0, v2 = 0.0;
};

double OhmsAt(ResistiveNet& net, double decade, double* current) {
  ResistiveNet::Drive d = net.driveCurrent(OhmmeterCurrent(decade), kOhmmeterVmax);
  if (d.limited || d.i <= 0.0) return kOver;
  *current = d.i;
  return d.v / d.i;
}

// A four-wire reading over a broken sense line cannot be made.
bool SenseBroken(const Unit& u, const Wiring& w) {
  for (const vqsim::Attach& a : w.attach) {
    int partner = u.cfg.partner[a.point];
    if (partner >= 0 && (u.cfg.senseOpen[a.point] || u.cfg.senseOpen[partner])) return true;
  }
  return false;
}

// `own`: the ohmmeter's own source whatever the settings say.
ViStatus ReadOhms(Unit& u, bool autorange, bool fourWire, bool correct, bool own, Reading& r) {
  Wiring w = MakeWiring(u, fourWire);
  ResistiveNet& net = NetFor(u, w, false, fourWire);
  double value = kOver, current = 0.0;
  if (fourWire && SenseBroken(u, w)) {
    r.v = kOver;
    r.v2 = 0.0;
    return 0;
  }
  if (!own && A32(u, VQ6483_MODE_R, 16) != 0) {
    // Explicit source: the set current, with the set voltage as its limit.
    double i = Limited(u, A64(u, VQ6483_MODE_R, 17), 61);
    double v = Limited(u, A64(u, VQ6483_MODE_R, 18), 60);
    if (i <= 0.0 || v <= 0.0) return VQ6483_ERROR_SOURCE;
    // A source at its voltage limit still measures: the reading is the
    // operating point it settles at. Open circuit and above the range stay
    // over-range.
    ResistiveNet::Drive d = net.driveCurrent(i, v);
    current = d.i;
    if (d.i > 0.0) value = d.v / d.i;
    double range = A64(u, VQ6483_MODE_R, 1);
    double top = range > 0.0 ? 1.2 * DecadeAtLeast(range, 0, 9) : kExplicitTop;
    if (value > top) value = kOver;
  } else if (double range = A64(u, VQ6483_MODE_R, 1); !autorange && range > 0.0) {
    double decade = DecadeAtLeast(range, 0, 9);
    value = OhmsAt(net, decade, &current);
    if (value > 1.2 * decade) value = kOver;
  } else {
    double top = A64(u, VQ6483_MODE_R, 9);
    for (int e = 0; e <= 9; ++e) {
      double decade = std::pow(10.0, e);
      double v = OhmsAt(net, decade, &current);
      if (v <= 1.2 * decade) {
        value = v;
        break;
      }
    }
    if (top > 0.0 && value > top) value = kOver;
  }
  if (value >= kOver) current = 0.0;
  if (correct && value < kOver && !fourWire) {
    // The fixture's leads, when the system gave them: one point a bus.
    int plus = -1, minus = -1, nPlus = 0, nMinus = 0;
    for (int p : u.closedList) {
      if (u.applied[p] & 1) plus = p, ++nPlus;
      if (u.applied[p] & 2) minus = p, ++nMinus;
    }
    if (nPlus == 1 && u.extPlus[plus] > 0.0) value -= u.extPlus[plus];
    if (nMinus == 1 && u.extMinus[minus] > 0.0) value -= u.extMinus[minus];
  }
  r.v = value;
  r.v2 = current;
  return 0;
}

// --- High voltage ---------------------------------------------------------------

// The interlock word of attribute 44: the door (bit 2), the protection
// button (bit 1) where its input is enabled (attribute 42), and the
// configured word. Attribute 43 is the door input's polarity, as the system
// sets it from the station's door switch; the switch is taken as wired to
// match it, so an open door reads open with either polarity.
ViInt32 InterlockWord(const Unit& u) {
  ViInt32 w = u.cfg.interlock;
  if (u.door) w |= 4;
  if (u.button && A32(u, 0, 42) != 0) w |= 2;
  return w;
}

double HvSetVoltage(const Unit& u) {
  if (u.mode == VQ6483_MODE_RIZ) return Limited(u, A64(u, VQ6483_MODE_RIZ, 5), 62);
  bool ac = A32(u, VQ6483_MODE_PRIZ, 6) != 0;
  return Limited(u, A64(u, VQ6483_MODE_PRIZ, 5), ac ? 64 : 63);
}

// The source's own voltage at simulated time t: it rises over attribute 7.
double SourceVoltage(const Unit& u, double t) {
  double rise = std::max(0.0, A64(u, u.mode, 7));
  double full = HvSetVoltage(u);
  double dt = t - u.hv.start;
  double v = rise > 0.0 ? full * std::clamp(dt / rise, 0.0, 1.0) : full;
  // A weak source stops rising at what it can give.
  return u.cfg.hvSourceMax > 0.0 ? std::min(v, u.cfg.hvSourceMax) : v;
}

// Switches the source off; the cable then discharges through the harness,
// or over the fall time (attribute 20) when that is quicker.
void HvOff(Unit& u, double now, double leakG, double c) {
  if (!u.hv.on) return;
  u.counters[VQ6483SIM_HV_OFFS]++;
  u.hv.on = false;
  u.hv.flashover = false;
  u.hv.offV = u.hv.tripped ? 0.0 : u.hv.v;
  u.hv.offT = now;
  u.hv.offTau = leakG > 0.0 && c < kOver ? c / leakG : 0.0;
  u.hv.offFall = std::max(0.0, A64(u, u.mode, 20));
}

double DecayedVoltage(const Unit& u, double now) {
  if (u.hv.on || u.hv.offV <= 0.0) return 0.0;
  double dt = now - u.hv.offT;
  double natural = u.hv.offTau > 0.0 ? u.hv.offV * std::exp(-dt / u.hv.offTau) : 0.0;
  if (u.hv.offFall > 0.0) natural = std::min(natural, u.hv.offV * std::max(0.0, 1.0 - dt / u.hv.offFall));
  return natural;
}

// A gap flashes over once the voltage across it reaches its own: the
// source voltage at which the first one goes (linear in the source), or 0.
double FlashVoltage(Unit& u, ResistiveNet& net, double atV, int* elem) {
  double lowest = 0.0;
  for (const auto& [k, dv] : net.gapVoltages(atV)) {
    if (dv <= 0.0) continue;
    double at = u.cfg.harness.elems[k].value * atV / dv;
    if (lowest == 0.0 || at < lowest) lowest = at, *elem = k;
  }
  return lowest;
}

void Flash(Unit& u, int elem) {
  u.dyn[elem] = 1;
  ++u.dynVersion;
}

struct HvView {
  double v, i;
};

// Brings the insulation source and the cable up to time `now`: the cable
// charges through the source resistance with the current limit; a gap
// that reaches its voltage flashes over.
HvView RizAdvance(Unit& u, double now) {
  Wiring w = MakeWiring(u, false);
  double rs = u.cfg.rizSourceR;
  for (int guard = 0; guard < 8; ++guard) {
    ResistiveNet& net = NetFor(u, w, false, false);
    double full = HvSetVoltage(u);
    double g = net.shorted() ? 1e12 : (full > 0.0 ? net.currentAt(full) / full : 0.0);
    double c = CapacitanceNow(u, w);
    // The insulation's absorption: a conductance that fades as 1/t after
    // the voltage came on, in proportion to the cable's own capacitance.
    double cable = c < kOver ? c - u.cfg.parasiticC : 0.0;
    auto gAbs = [&](double at) { return u.cfg.absorption * cable / (at - u.hv.start + kAbsorptionT0); };
    auto source = [&](double t, double v) {
      double us = SourceVoltage(u, t);
      double i = rs > 0.0 ? (us - v) / rs : kRizCurrentLimit;
      return std::min(std::max(i, 0.0), kRizCurrentLimit);
    };
    auto steady = [&](double t) {
      double us = SourceVoltage(u, t), gl = g + gAbs(t);
      double v = rs > 0.0 ? us / (1.0 + gl * rs) : us;
      if (gl * v > kRizCurrentLimit) v = kRizCurrentLimit / gl;
      return v;
    };
    double t = u.hv.t, v = u.hv.v;
    if (c >= kOver || c <= 0.0) {
      v = steady(now);
    } else {
      double tau = c / (g + (rs > 0.0 ? 1.0 / rs : 0.0) + 1e-30);
      double rise = std::max(0.0, A64(u, u.mode, 7));
      if (now - t > 60.0 * tau && now >= u.hv.start + rise + 60.0 * tau) {
        v = steady(now);
      } else {
        int steps = int(std::clamp(std::ceil((now - t) / (tau / 20.0)), 1.0, 20000.0));
        double dt = (now - t) / steps;
        for (int k = 0; k < steps; ++k) {
          // Exponential step towards the source's pull at the step's middle.
          double tm = t + (k + 0.5) * dt;
          double us = SourceVoltage(u, tm);
          double iFree = rs > 0.0 ? (us - v) / rs : kRizCurrentLimit;
          double gl = g + gAbs(tm);
          if (iFree > kRizCurrentLimit || rs <= 0.0) {
            v += (kRizCurrentLimit - gl * v) / c * dt;  // charging at the limit
            v = std::min(v, us);
          } else {
            double gt = gl + 1.0 / rs, vinf = (us / rs) / gt;
            v = vinf + (v - vinf) * std::exp(-dt * gt / c);
          }
        }
      }
    }
    int elem = -1;
    double flashAt = FlashVoltage(u, net, std::max(v, 1e-3), &elem);
    if (elem >= 0 && flashAt <= v) {
      Flash(u, elem);
      continue;  // the gap conducts from now on
    }
    u.hv.v = v;
    u.hv.t = now;
    return {v, source(now, v)};
  }
  return {u.hv.v, kRizCurrentLimit};
}

ViStatus ReadRiz(Unit& u, Reading& r) {
  if (u.hv.interlock) return VQ6483_ERROR_INTERLOCK;
  if (!u.hv.on) return VQ6483_ERROR_VOLTAGE_OFF;
  if (HvSetVoltage(u) <= 0.0) return VQ6483_ERROR_SOURCE;
  HvView hv = RizAdvance(u, SimNow(u));
  r.v2 = hv.i;
  r.v = hv.i > 0.0 ? hv.v / hv.i : kOver;
  if (r.v > kRizTop) r.v = kOver;
  return 0;
}

struct PrizState {
  int state;  // 1 held, 0 ended (or off), -1 broken down
  double v, i;
};

double PrizLimit(const Unit& u) {
  double limit = A64(u, VQ6483_MODE_PRIZ, 21);
  if (limit <= 0.0) limit = A64(u, VQ6483_MODE_PRIZ, 1);
  return limit > 0.0 ? limit : kPrizDefaultLimit;
}

// The dielectric-strength test at simulated time `now`: the ramp draws
// the charging current C dU/dt besides the leakage; a gap that reaches its
// voltage flashes over and the protection trips.
PrizState PrizNow(Unit& u, double now) {
  if (u.hv.interlock) return {-1, 0.0, 0.0};
  if (!u.hv.on) return {0, DecayedVoltage(u, now), 0.0};
  if (u.hv.tripped) return {-1, u.hv.tripVoltage, u.hv.tripCurrent};
  double rise = std::max(0.0, A64(u, VQ6483_MODE_PRIZ, 7));
  double hold = std::max(0.0, A64(u, VQ6483_MODE_PRIZ, 2));
  bool ac = A32(u, VQ6483_MODE_PRIZ, 6) != 0;
  double full = HvSetVoltage(u);
  double peak = ac ? std::numbers::sqrt2 : 1.0;
  Wiring w = MakeWiring(u, false);
  double limit = PrizLimit(u);
  auto trip = [&](double v, double i) -> PrizState {
    u.hv.tripped = true;
    u.hv.tripVoltage = v;
    u.hv.tripCurrent = std::min(i, 1.0);
    u.hv.v = 0.0;
    return {-1, v, u.hv.tripCurrent};
  };
  // The first gap to flash over on the way up to the present voltage.
  double v = SourceVoltage(u, now);
  if (u.hv.flashover) return trip(v, 2.0 * limit);
  ResistiveNet& net = NetFor(u, w, false, false);
  int elem = -1;
  double flashAt = FlashVoltage(u, net, std::max(peak * full, 1e-3), &elem) / peak;
  if (elem >= 0 && flashAt <= v + 1e-9) {
    Flash(u, elem);
    ResistiveNet& arc = NetFor(u, w, false, false);
    return trip(flashAt, arc.currentAt(peak * flashAt));
  }
  double c = CapacitanceNow(u, w);
  double i = net.shorted() ? std::numeric_limits<double>::infinity() : std::fabs(net.currentAt(v));
  if (ac) i = std::hypot(i, c < kOver ? 2.0 * std::numbers::pi * kMainsHz * c * v : 1e9);
  double t = now - u.hv.start;
  if (rise > 0.0 && t < rise && c < kOver) i += c * full / rise;  // the ramp charges the cable
  if (i > limit) return trip(v, i);
  u.hv.v = v;
  u.hv.t = now;
  return {t < rise + hold ? 1 : 0, v, i};
}

// The next moment the test changes on its own: the ramp's top, a gap's
// flash-over, the end of the hold.
double PrizNextEvent(Unit& u, double now) {
  if (!u.hv.on || u.hv.tripped) return now;
  double rise = std::max(0.0, A64(u, VQ6483_MODE_PRIZ, 7));
  double hold = std::max(0.0, A64(u, VQ6483_MODE_PRIZ, 2));
  double end = u.hv.start + rise + hold;
  double top = u.hv.start + rise;
  if (now < top) {
    bool ac = A32(u, VQ6483_MODE_PRIZ, 6) != 0;
    double peak = ac ? std::numbers::sqrt2 : 1.0, full = HvSetVoltage(u);
    int elem = -1;
    ResistiveNet& net = NetFor(u, MakeWiring(u, false), false, false);
    double flashAt = FlashVoltage(u, net, std::max(peak * full, 1e-3), &elem) / peak;
    if (elem >= 0 && flashAt < full) {
      double at = u.hv.start + rise * flashAt / full;
      if (at > now) return at;
    }
    return top;
  }
  return std::max(now, end);
}

// An interlock that opens while the voltage is on cuts it at once.
void CheckInterlock(Unit& u) {
  if (!u.hv.on || (InterlockWord(u) & ~u.cfg.interlock) == 0) return;
  u.hv.interlock = true;
  HvOff(u, SimNow(u), 0.0, kOver);
}

// --- AC, voltages and the LCR meter ------------------------------------------------

double Aperture(const Unit& u);

bool HasAcSource(const Unit& u) {
  for (const vqsim::Element& e : u.cfg.harness.elems)
    if (e.kind == vqsim::ElemKind::VSource && e.ac > 0.0) return true;
  return false;
}

// What the AC part (a 50 Hz sine) adds to a DC reading: its mean over the
// reading's aperture, which ends now. A reading of a whole mains period or
// longer integrates over whole periods and sees none of it.
double AcMeanOverAperture(Unit& u, const Wiring& w, double rIn) {
  const double t = Aperture(u);
  if (t >= 1.0 / kMainsHz || !HasAcSource(u)) return 0.0;
  vqsim::AcView view = vqsim::AcBetween(u.cfg.harness, u.n, u.dyn, w, kMainsHz, true);
  if (view.shorted) return 0.0;
  const std::complex<double> rms = -view.i0 / (view.y + 1.0 / rIn);
  const double omega = 2.0 * std::numbers::pi * kMainsHz;
  const double end = SimNow(u), start = end - t;
  const std::complex<double> j(0.0, 1.0);
  const std::complex<double> integral = rms * (std::exp(j * (omega * end)) - std::exp(j * (omega * start))) / (j * omega);
  return std::sqrt(2.0) * integral.real() / t;
}

// The meter's voltage between the buses through its input resistance, DC
// or AC (RMS); a current through its shunt.
ViStatus ReadSources(Unit& u, Reading& r) {
  bool current = u.mode == VQ6483_MODE_I;
  bool ac = u.mode == VQ6483_MODE_UAC || (current && A32(u, VQ6483_MODE_I, 6) != 0);
  double rIn = current ? kShuntR : kVoltmeterR;
  Wiring w = MakeWiring(u, false);
  double v;
  if (ac) {
    vqsim::AcView view = vqsim::AcBetween(u.cfg.harness, u.n, u.dyn, w, kMainsHz, true);
    v = view.shorted ? 0.0 : std::abs(-view.i0 / (view.y + 1.0 / rIn));
  } else {
    ResistiveNet& net = NetFor(u, w, false, false);
    if (net.shorted()) {
      v = 0.0;
    } else {
      double i0 = net.currentAt(0.0), g = net.currentAt(1.0) - i0;
      v = -i0 / (g + 1.0 / rIn);
      if (!current) v += AcMeanOverAperture(u, w, rIn);
    }
  }
  r.v = current ? v / rIn : v;
  double range = A64(u, u.mode, 1);
  if (range > 0.0 && std::fabs(r.v) > 1.2 * range) r.v = kOver;
  r.v2 = 0.0;
  return 0;
}

// The LCR meter at its frequency (attribute 13, 1 kHz by default) over the
// same network, the measuring path's capacitance across it.
ViStatus ReadLcr(Unit& u, Reading& r) {
  if (u.mode == kLcrFirst) {  // DCR: the meter's own resistance source
    int mode = u.mode;
    u.mode = VQ6483_MODE_R;
    ViStatus st = ReadOhms(u, true, false, false, true, r);
    u.mode = mode;
    return st;
  }
  double hz = A64(u, u.mode, 13);
  if (hz <= 0.0) hz = kLcrDefaultHz;
  const double w = 2.0 * std::numbers::pi * hz;
  vqsim::AcView view = vqsim::AcBetween(u.cfg.harness, u.n, u.dyn, MakeWiring(u, false), hz, false);
  std::complex<double> y = view.y + std::complex<double>(0.0, w * u.cfg.parasiticC);
  double value = kOver;
  if (view.shorted) {
    value = (u.mode == 14 || u.mode == 20 || u.mode == 22 || u.mode == 24 || u.mode == 25) ? 0.0 : kOver;
  } else {
    std::complex<double> z = 1.0 / y;
    double rs = z.real(), xs = z.imag(), gp = y.real(), bp = y.imag();
    auto safe = [](double num, double den) { return den != 0.0 ? num / den : kOver; };
    switch (u.mode) {
      case 12: value = xs / w; break;                  // LS
      case 13: value = safe(-1.0, w * bp); break;      // LP
      case 14: value = rs; break;                      // RS
      case 15: value = safe(1.0, gp); break;           // RP
      case 16: value = safe(-1.0, w * xs); break;      // CS
      case 17: value = bp / w; break;                  // CP
      case 18: value = safe(rs, std::fabs(xs)); break; // D
      case 19: value = safe(std::fabs(xs), rs); break; // Q
      case 20: value = std::abs(z); break;             // Z
      case 21: value = std::abs(y); break;             // Y
      case 22: value = rs; break;                      // ESR
      case 23: value = gp; break;                      // GP
      case 24: value = xs; break;                      // XS
      case 25: value = std::arg(z) * 180.0 / std::numbers::pi; break;  // PHASE
    }
  }
  r.v = value;
  r.v2 = 0.0;
  return 0;
}

// The relative scatter of the netlist's NOISE on a reading.
void AddNoise(Unit& u, double& v) {
  double rel = u.cfg.harness.noise;
  if (rel <= 0.0 || v >= kOver || v == 0.0) return;
  v *= 1.0 + rel * std::normal_distribution<double>(0.0, 1.0)(u.rng);
}

double Aperture(const Unit& u) {
  double a = A64(u, u.mode, 2);
  return u.mode == VQ6483_MODE_PRIZ || a <= 0.0 ? kDefaultAperture : a;
}

// Whether element k lies on every conducting path between nodes a and b:
// joined with it, apart without it (leaks of 1 MOhm and more do not join).
bool OnPath(const Unit& u, size_t k, int a, int b) {
  const auto& el = u.cfg.harness.elems;
  std::vector<int> root(size_t(u.n) + 1);
  std::iota(root.begin(), root.end(), 0);
  auto find = [&](int x) {
    while (root[size_t(x)] != x) x = root[size_t(x)] = root[size_t(root[size_t(x)])];
    return x;
  };
  auto joined = [&](size_t skip) {
    std::iota(root.begin(), root.end(), 0);
    for (size_t e = 0; e < el.size(); ++e) {
      if (e == skip) continue;
      const vqsim::Element& x = el[e];
      bool conducts = false;
      if (x.kind == vqsim::ElemKind::Res) conducts = x.conductor || x.value < 1e6;
      else if (x.kind == vqsim::ElemKind::Ind) conducts = true;
      else if (x.kind == vqsim::ElemKind::Relay) conducts = e < u.dyn.size() && u.dyn[e];
      else if (x.kind == vqsim::ElemKind::Intermittent) conducts = x.value < 1e6 || x.rs < 1e6;
      if (!conducts || x.a < 0 || x.b < 0 || x.a > u.n || x.b > u.n) continue;
      root[size_t(find(x.a))] = find(x.b);
    }
    return find(a) == find(b);
  };
  return joined(el.size()) && !joined(k);
}

// A resistance reading between one point on each bus, counted for its pair.
void CountPairReading(Unit& u, const Wiring& w) {
  int a = -1, b = -1;
  for (const vqsim::Attach& x : w.attach) {
    int& slot = x.bus == 0 ? a : b;
    if (slot >= 0 && slot != x.point) return;  // a group: not a pair
    slot = x.point;
  }
  if (a < 0 || b < 0 || a == b) return;
  auto& c = u.pairReadings[{std::min(a, b), std::max(a, b)}];
  ++c[0];
  const auto& el = u.cfg.harness.elems;
  bool open = false, second = false;
  for (int k : u.switching) {
    const vqsim::Element& x = el[size_t(k)];
    if (x.kind != vqsim::ElemKind::Intermittent) continue;
    const bool isOpen = x.pattern ? u.dyn[size_t(k)] == x.second : (x.period <= 0.0 && !u.dyn[size_t(k)]);
    if (!isOpen || !OnPath(u, size_t(k), a, b)) continue;
    (x.pattern ? second : open) = true;
  }
  if (open) {
    ++c[1];
    u.counters[VQ6483SIM_OPEN_READINGS]++;
  }
  if (second) ++c[2];
}

// One reading in the present mode, as it stands at the present moment.
ViStatus ReadNow(Unit& u, bool autorange, Reading& r) {
  if (ViStatus s = MeterLink(u)) return s;
  CheckInterlock(u);
  UpdateDyn(u, SimNow(u), true);
  ViStatus st = 0;
  switch (u.mode) {
    case VQ6483_MODE_OFF:
      return VQ6483_ERROR_NO_MODE;
    case VQ6483_MODE_R:
      st = ReadOhms(u, autorange, FourWire(u), true, false, r);
      if (st == 0) CountPairReading(u, MakeWiring(u, false));
      break;
    case VQ6483_MODE_C: {
      double c = CapacitanceNow(u, MakeWiring(u, false));
      double range = A64(u, VQ6483_MODE_C, 1);
      if (!autorange && range > 0.0) {
        if (c > 1.2 * DecadeAtLeast(range, -12, -1)) c = kOver;
      } else {
        double top = A64(u, VQ6483_MODE_C, 9);
        if (c > (top > 0.0 ? top : 1.0)) c = kOver;
      }
      r.v = c;
      break;
    }
    case VQ6483_MODE_PNP: {
      double i = A64(u, VQ6483_MODE_PNP, 1);
      if (i <= 0.0) return VQ6483_ERROR_SOURCE;
      Wiring w = MakeWiring(u, false);
      double* out[2] = {&r.v, &r.v2};
      for (int reverse = 0; reverse < 2; ++reverse) {
        ResistiveNet& net = NetFor(u, w, reverse != 0, false);
        ResistiveNet::Drive d = net.driveCurrent(i, kPnpVmax);
        *out[reverse] = d.limited ? kOver : d.v;
      }
      break;
    }
    case VQ6483_MODE_RIZ:
      st = ReadRiz(u, r);
      break;
    case VQ6483_MODE_PRIZ: {
      if (u.hv.interlock) return VQ6483_ERROR_INTERLOCK;
      if (!u.hv.on) return VQ6483_ERROR_VOLTAGE_OFF;
      PrizState p = PrizNow(u, SimNow(u));
      r.v = p.i;
      r.v2 = p.v;
      break;
    }
    case VQ6483_MODE_UDC: case VQ6483_MODE_UAC: case VQ6483_MODE_I:
      st = ReadSources(u, r);
      break;
    default:
      st = ReadLcr(u, r);
      break;
  }
  if (st == 0) {
    AddNoise(u, r.v);
    u.counters[VQ6483SIM_MEASUREMENTS]++;
  }
  return st;
}

// A reading takes the mode's aperture; its value is what stands at its end.
ViStatus Read(Unit& u, bool autorange, Reading& r) {
  if (ViStatus s = MeterLink(u)) return s;
  if (u.mode == VQ6483_MODE_OFF) return VQ6483_ERROR_NO_MODE;
  if (ViStatus s = Busy(u, Aperture(u))) return s;
  return ReadNow(u, autorange, r);
}

void SourcesOff(Unit& u) {
  if (u.hv.on) {
    double now = SimNow(u);
    if (u.mode == VQ6483_MODE_RIZ) RizAdvance(u, now);
    Wiring w = MakeWiring(u, false);
    ResistiveNet& net = NetFor(u, w, false, false);
    double g = net.shorted() || net.open() ? (net.shorted() ? 1e12 : 0.0) : std::max(0.0, net.currentAt(1.0) - net.currentAt(0.0));
    HvOff(u, now, g, CapacitanceNow(u, w));
  }
  u.hv.on = false;
  u.hv.tripped = false;
  u.hv.interlock = false;
  // The moment HV_ON goes to 0, on the host's monotonic clock, for a test
  // that times a switch-off against what it did from outside.
  if (u.sourceEngaged) {
    timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    u.counters[VQ6483SIM_HV_OFF_AT_US] = ViUInt64(ts.tv_sec) * 1000000u + ViUInt64(ts.tv_nsec / 1000);
  }
  u.sourceEngaged = false;
  u.currentOn = false;
  // A flashed-over gap recovers once the voltage is gone.
  const auto& el = u.cfg.harness.elems;
  for (size_t k = 0; k < el.size(); ++k)
    if (el[k].kind == vqsim::ElemKind::Breakdown && u.dyn[k]) u.dyn[k] = 0, ++u.dynVersion;
}

ViStatus SetMode(Unit& u, int code) {
  if (!ValidMode(code)) return VQ6483_ERROR_PARAMETER(2);
  if (ViStatus s = MeterLink(u)) return s;
  if (u.hv.on) u.counters[VQ6483SIM_HOT_SWITCHES]++;
  SourcesOff(u);
  u.timed = false;
  u.mode = code;
  return 0;
}

// --- Attributes ------------------------------------------------------------

bool In(int id, std::initializer_list<int> ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}
// Words the unit answers itself (channel 0).
bool Computed32(int id) { return In(id, {5, 7, 8, 9, 10, 11, 12, 13, 35, 36, 37, 44, 50}); }
bool Settable32(int id) { return In(id, {1, 6, 10, 16, 19, 21, 40, 41, 42, 43, 80, 82}); }
bool Settable64(int id) {
  return In(id, {1, 2, 5, 7, 9, 13, 14, 15, 17, 18, 20, 21, 60, 61, 62, 63, 64});
}
// Global attributes take channel 0, mode attributes the driver mode code.
bool ValidChannel(int ch) { return ch >= 0 && ch <= 25; }

ViInt32 ComputedWord(const Unit& u, int id) {
  switch (id) {
    case 5: return u.cfg.hwType;
    case 7: return u.texts.address();      // LCR meter (empty: none)
    case 8: return u.texts.address() + ViInt32(u.cfg.lcrName.size()) + 1;  // breakdown test set
    case 9: return 1;                      // meter version
    case 10: case 11: case 12: case 13: return u.cfg.moduleType;  // present modules only (see attr32_q)
    case 35: return u.stats.address();
    case 36: return u.n;
    case 37: return u.hvMap.address();
    case 44: return InterlockWord(u);
    default: return 0;  // 50: the meter has no session of its own
  }
}

// --- Texts -----------------------------------------------------------------

struct StatusText {
  ViStatus status;
  const char* text;
};
const StatusText kTexts[] = {
    {0, "Успешное выполнение"},
    {VQ6483_WARN_DR_AVERAGED, "Для некалиброванных модулей коммутаторов записаны усредненные поправки сопротивлений"},
    {VQ6483_ERROR_INV_SESSION, "Недопустимый сеанс связи с инструментом"},
    {ViStatus(0xBFFF0011), "Инструмент не найден"},
    {ViStatus(0xBFFF0015), "Истекло время ожидания"},
    {VQ6483_ERROR_ALLOC, "Недостаточно памяти"},
    {VQ6483_ERROR_IO, "Ошибка ввода/вывода"},
    {ViStatus(0xBFFF009E), "Не найдена библиотека драйвера или ее функция"},
    {ViStatus(0xBFFF00A6), "Соединение с инструментом потеряно"},
    {VQ6483_ERROR_PARAMETER(1), "Ошибка параметра 1"},
    {VQ6483_ERROR_PARAMETER(2), "Ошибка параметра 2"},
    {VQ6483_ERROR_PARAMETER(3), "Ошибка параметра 3"},
    {VQ6483_ERROR_PARAMETER(4), "Ошибка параметра 4"},
    {VQ6483_ERROR_PARAMETER(5), "Ошибка параметра 5"},
    {VQ6483_ERROR_PARAMETER(6), "Ошибка параметра 6"},
    {VQ6483_ERROR_PARAMETER(7), "Ошибка параметра 7"},
    {VQ6483_ERROR_PARAMETER(8), "Ошибка параметра 8"},
    {VQ6483_ERROR_PARAMETER(9), "Ошибка параметра 9"},
    {ViStatus(0xBFFC0011), "Неверная модель инструмента"},
    {VQ6483_ERROR_SELF_TEST, "Ошибка самоконтроля"},
    {VQ6483_ERROR_HARDWARE, "Аппаратура инструмента неисправна"},
    {ViStatus(0xBFFC0803), "Инструмент занят (идет процесс ввода/вывода)"},
    {ViStatus(0xBFFC0804), "Авария измерителя"},
    {ViStatus(0xBFFC0805), "Измерение не завершено за отведенное время"},
    {VQ6483_ERROR_NO_MODE, "Не задан режим измерения"},
    {VQ6483_ERROR_NOT_STARTED, "Измерение не запущено"},
    {VQ6483_ERROR_VOLTAGE_OFF, "Испытательное напряжение не включено"},
    {ViStatus(0xBFFC0809), "Параметры измерения отклонены"},
    {VQ6483_ERROR_WRONG_MODE, "Операция недопустима в данном режиме измерения"},
    {VQ6483_ERROR_SOURCE, "Недопустимые параметры источника"},
    {VQ6483_ERROR_LINK_METER, "Потеряна связь с измерителем"},
    {VQ6483_ERROR_LINK_LOST, "Потеряна связь с аппаратурой"},
    {VQ6483_ERROR_LINK_SWITCH, "Потеряна связь с коммутатором"},
    {ViStatus(0xBFFC080F), "Режим измерения не поддерживается"},
    {ViStatus(0xBFFC0810), "Измеритель не поддерживает заданные напряжение и ток"},
    {VQ6483_ERROR_LINE, "Недопустимый номер линии"},
    {VQ6483_ERROR_INTERLOCK, "Сработала блокировка высокого напряжения"},
    {VQ6483_ERROR_CHANNEL, "Недопустимый номер канала"},
    {ViStatus(0xBFFC0814), "Неисправность реле коммутатора"},
    {VQ6483_ERROR_CONFIG, "Ошибка в файле конфигурации коммутатора"},
    {VQ6483_ERROR_NETLIST, "Ошибка в описании жгута"},
};

void Copy(char* dst, const std::string& text) {
  std::snprintf(dst, kMessageSize, "%s", text.c_str());
}

// What the hardware test checks, as the system's check flags give it.
enum : ViInt32 {
  kCheckConfig = 0x1,        // the switch modules answer as configured
  kCheckMeasInput = 0x2,     // the meter and its measuring input
  kCheckCommonRelays = 0x8,  // the modules' common relays
  kCheckPointRelays = 0x10,  // every point relay
  kCheckAll = kCheckConfig | kCheckMeasInput | kCheckCommonRelays | kCheckPointRelays,
};

// Faults the self-tests find under the check flags `mask`.
std::vector<std::string> FindFaults(const Unit& u, ViInt32 mask) {
  std::vector<std::string> faults;
  char line[kMessageSize];
  if (mask & kCheckPointRelays) {
    for (int p = 0; p < u.n; ++p)
      for (int bus = 0; bus < 2; ++bus)
        if (u.cfg.dead[p] & (1 << bus)) {
          std::snprintf(line, sizeof line, "канал %d: реле шины %d не замыкается", p + 1, bus + 1);
          faults.push_back(line);
        } else if (u.cfg.stuck[p] & (1 << bus)) {
          std::snprintf(line, sizeof line, "канал %d: реле шины %d не размыкается", p + 1, bus + 1);
          faults.push_back(line);
        } else if (u.cfg.relayR + u.cfg.raised[bus][p] > kRelayRNorm) {
          std::snprintf(line, sizeof line, "канал %d: реле шины %d: сопротивление %.3f Ом", p + 1, bus + 1,
                        u.cfg.relayR + u.cfg.raised[bus][p]);
          faults.push_back(line);
        }
  }
  if (mask & kCheckCommonRelays)
    for (size_t m = 0; m < u.cfg.commonDead.size(); ++m)
      for (int bus = 0; bus < 2; ++bus)
        if (u.cfg.commonDead[m] & (1 << bus)) {
          std::snprintf(line, sizeof line, "модуль %d: общее реле шины %d не замыкается", int(m) + 1, bus + 1);
          faults.push_back(line);
        }
  if ((mask & kCheckConfig) && SwitchLink(u)) faults.push_back("нет связи с коммутатором");
  if ((mask & kCheckMeasInput) && MeterLink(u)) faults.push_back("нет связи с измерителем");
  return faults;
}

// A title in place of which an older caller passes an option word.
const char* TitleText(const char* title) { return uintptr_t(title) < 0x10000 ? nullptr : title; }

ViStatus Open(const char* configFile, ViInt32* points, ViInt32* meters, ViInt32* modules,
              ViSession* vi) noexcept {
  try {
    for (ViInt32* out : {points, meters, modules})
      if (out) *out = 0;
    if (vi) *vi = 0;
    if (!vi) return VQ6483_ERROR_PARAMETER(6);
    g_mirror.Open();
    g_feed.Open();
    auto u = std::make_shared<Unit>();
    std::string detail;
    if (ViStatus st = vqsim::LoadConfig(configFile, u->cfg, detail)) {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_detail = detail;
      return st;
    }
    Unit& x = *u;
    x.n = x.cfg.points;
    x.staged.assign(x.n, 0);
    x.applied.assign(x.n, 0);
    x.pointCloses.assign(x.n, 0);
    x.isDirty.assign(x.n, 0);
    x.closedPos.assign(x.n, -1);
    x.closedInModule.assign(x.cfg.modules.size(), 0);
    x.realStart = RealNow();
    x.rng.seed(x.cfg.harness.seed);
    x.loaded = x.cfg;
    Rebuild(x);
    x.extPlus.assign(x.n, 0.0);
    x.extMinus.assign(x.n, 0.0);
    x.link = x.cfg.linkLossFn.empty() ? x.cfg.linkLoss : 0;
    size_t modCount = x.cfg.modules.size();
    x.statSlot.assign(x.n, -1);
    if (!x.stats.Alloc(8 + kStatRecordBytes * modCount) || !x.hvMap.Alloc(x.n) ||
        !x.texts.Alloc(2 + x.cfg.lcrName.size() + x.cfg.breakdownName.size()))
      return VQ6483_ERROR_ALLOC;
    uint32_t* stat = x.stats.as<uint32_t>();
    stat[0] = uint32_t(x.n);
    stat[1] = uint32_t(modCount);
    uint8_t* map = x.hvMap.as<uint8_t>();
    std::memset(map, 0xFF, x.n);
    for (size_t m = 0; m < modCount; ++m) {
      const vqsim::SwitchModule& mod = x.cfg.modules[m];
      for (int k = 0; k < mod.count && mod.first + k < x.n; ++k) {
        int p = mod.first + k;
        if (m < 32) map[p] = uint8_t(m);
        if (k < kStatChannels) x.statSlot[p] = int(2 + m * (kStatRecordBytes / 4) + 2 * k);
      }
    }
    // The LCR meter's name, then the breakdown test set's.
    std::memcpy(x.texts.as<char>(), x.cfg.lcrName.c_str(), x.cfg.lcrName.size() + 1);
    std::memcpy(x.texts.as<char>() + x.cfg.lcrName.size() + 1, x.cfg.breakdownName.c_str(),
                x.cfg.breakdownName.size() + 1);
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      *vi = vqcore::NewSessionNumber();  // unique across every stand-in
      g_units[*vi] = u;
    }
    pace::Follow(u);
    g_mirror.Write(x, true);
    if (points) *points = x.n;
    if (meters) *meters = 1;
    if (modules) *modules = ViInt32(modCount);
    return 0;
  } catch (const std::bad_alloc&) {
    return VQ6483_ERROR_ALLOC;
  } catch (...) {
    return VQ6483_ERROR_HARDWARE;
  }
}

}  // namespace

extern "C" {

ViStatus vq6483_init(ViInt32* points, ViInt32* meters, ViInt32* switchModules, ViSession* vi) {
  return Open(nullptr, points, meters, switchModules, vi);
}

ViStatus vq6483_init_ex(const ViChar* configFile, const ViChar* correctionFile, ViInt32* points,
                        ViInt32* meters, ViInt32* switchModules, ViSession* vi) {
  // The switch path is taken as calibrated: the correction file is not needed.
  (void)correctionFile;
  return Open(configFile, points, meters, switchModules, vi);
}

ViStatus vq6483_new_MuxDRfile(ViSession vi, const ViChar* fileName) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (!fileName || !*fileName) return VQ6483_ERROR_PARAMETER(2);
    FILE* f = SysFopen(fileName, "wb");
    if (!f) return VQ6483_ERROR_IO;
    bool ok = std::fprintf(f, "; switch path corrections, ohms: point, bus 1, bus 2\r\n") > 0;
    for (int p = 0; p < u.n && ok; ++p)
      ok = std::fprintf(f, "%d %.4f %.4f\r\n", p, u.cfg.relayR, u.cfg.relayR) > 0;
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : VQ6483_ERROR_IO;
  });
}

ViStatus vq6483_attr32(ViSession vi, ViInt32 channel, ViInt32 attr, ViInt32 value) {
  if (attr == 100 && channel == 0 && vi == 0) {
    // A library-wide word, written by the binding before any session.
    try {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_attr100 = value;
      return 0;
    } catch (...) {
      return VQ6483_ERROR_HARDWARE;
    }
  }
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (attr == 100 && channel == 0) {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_attr100 = value;
      return 0;
    }
    if (!Settable32(attr) || (channel == 0 && Computed32(attr))) return VQ6483_ERROR_PARAMETER(3);
    if (!ValidChannel(channel)) return VQ6483_ERROR_PARAMETER(2);
    u.a32[{channel, attr}] = value;
    if (attr == 1 || attr == 19) ++u.wireVersion;
    if (attr == 42 || attr == 43) CheckInterlock(u);
    return 0;
  });
}

ViStatus vq6483_attr32_q(ViSession vi, ViInt32 channel, ViInt32 attr, ViInt32* value) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (!value) return VQ6483_ERROR_PARAMETER(4);
    if (attr == 39) {
      // The four-wire partner of a point, -1 when it has none.
      if (channel < 0 || channel >= u.n) return VQ6483_ERROR_PARAMETER(2);
      *value = u.cfg.partner[channel];
      return 0;
    }
    if (attr == 100 && channel == 0) {
      std::lock_guard<std::mutex> lock(g_mutex);
      *value = g_attr100;
      return 0;
    }
    // A position without a switch module has no type to answer.
    if (channel == 0 && attr >= 10 && attr <= 13 && size_t(attr - 10) >= u.cfg.modules.size())
      return VQ6483_ERROR_PARAMETER(3);
    if (channel == 0 && Computed32(attr)) {
      *value = ComputedWord(u, attr);
      return 0;
    }
    if (!Settable32(attr)) return VQ6483_ERROR_PARAMETER(3);
    if (!ValidChannel(channel)) return VQ6483_ERROR_PARAMETER(2);
    *value = A32(u, channel, attr);
    return 0;
  });
}

ViStatus vq6483_attr64(ViSession vi, ViInt32 channel, ViInt32 attr, ViReal64 value) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (!Settable64(attr)) return VQ6483_ERROR_PARAMETER(3);
    if (!ValidChannel(channel)) return VQ6483_ERROR_PARAMETER(2);
    if (!std::isfinite(value)) return VQ6483_ERROR_PARAMETER(4);
    u.a64[{channel, attr}] = value;
    return 0;
  });
}

ViStatus vq6483_attr64_q(ViSession vi, ViInt32 channel, ViInt32 attr, ViReal64* value) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (!value) return VQ6483_ERROR_PARAMETER(4);
    if (!Settable64(attr)) return VQ6483_ERROR_PARAMETER(3);
    if (!ValidChannel(channel)) return VQ6483_ERROR_PARAMETER(2);
    *value = A64(u, channel, attr);
    return 0;
  });
}

ViStatus vq6483_set_meas_mode(ViSession vi, ViInt32 mode) {
  return Call(vi, __func__, [&](Unit& u) { return SetMode(u, mode); });
}

ViStatus vq6483_get_meas_mode(ViSession vi, ViInt32* mode) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (!mode) return VQ6483_ERROR_PARAMETER(2);
    *mode = u.mode;
    return 0;
  });
}

ViStatus vq6483_range_q(ViSession vi, ViInt32* rangeIndex, ViInt32* rangeCount,
                        ViReal64* rangeTop) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    double top = 0.0;
    int index = 0, count = 1;
    switch (u.mode) {
      case VQ6483_MODE_R:
        if (A32(u, VQ6483_MODE_R, 16) != 0) {
          double i = A64(u, VQ6483_MODE_R, 17);
          top = i > 0.0 ? A64(u, VQ6483_MODE_R, 18) / i : 0.0;
        } else {
          double range = A64(u, VQ6483_MODE_R, 1), autoTop = A64(u, VQ6483_MODE_R, 9);
          top = range > 0.0 ? DecadeAtLeast(range, 0, 9) : autoTop > 0.0 ? autoTop : 1e9;
          count = 10;
          index = int(std::lround(std::log10(DecadeAtLeast(top, 0, 9))));
        }
        break;
      case VQ6483_MODE_C: {
        double range = A64(u, VQ6483_MODE_C, 1), autoTop = A64(u, VQ6483_MODE_C, 9);
        top = range > 0.0 ? DecadeAtLeast(range, -12, -1) : autoTop > 0.0 ? autoTop : 1.0;
        count = 12;
        index = std::clamp(int(std::lround(std::log10(top))) + 12, 0, 11);
        break;
      }
      case VQ6483_MODE_PNP: top = kPnpVmax; break;
      case VQ6483_MODE_RIZ: top = kRizTop; break;
      case VQ6483_MODE_PRIZ: top = A64(u, VQ6483_MODE_PRIZ, 21); break;
      case VQ6483_MODE_OFF: count = 0; break;
      default: top = A64(u, u.mode, 1); break;
    }
    if (rangeIndex) *rangeIndex = index;
    if (rangeCount) *rangeCount = count;
    if (rangeTop) *rangeTop = top;
    return 0;
  });
}

ViStatus vq6483_mode_UDC(ViSession vi, ViReal64 range) {
  return Call(vi, __func__, [&](Unit& u) {
    u.a64[{VQ6483_MODE_UDC, 1}] = range;
    return SetMode(u, VQ6483_MODE_UDC);
  });
}

ViStatus vq6483_mode_UAC(ViSession vi, ViReal64 range) {
  return Call(vi, __func__, [&](Unit& u) {
    u.a64[{VQ6483_MODE_UAC, 1}] = range;
    return SetMode(u, VQ6483_MODE_UAC);
  });
}

ViStatus vq6483_mode_IDC(ViSession vi, ViReal64 range) {
  return Call(vi, __func__, [&](Unit& u) {
    u.a64[{VQ6483_MODE_I, 1}] = range;
    u.a32[{VQ6483_MODE_I, 6}] = 0;
    return SetMode(u, VQ6483_MODE_I);
  });
}

ViStatus vq6483_mode_IAC(ViSession vi, ViReal64 range) {
  return Call(vi, __func__, [&](Unit& u) {
    u.a64[{VQ6483_MODE_I, 1}] = range;
    u.a32[{VQ6483_MODE_I, 6}] = 1;
    return SetMode(u, VQ6483_MODE_I);
  });
}

ViStatus vq6483_mode_R4(ViSession vi, ViReal64 range) {
  return Call(vi, __func__, [&](Unit& u) {
    u.a32[{0, 1}] = 1;
    u.a64[{VQ6483_MODE_R, 1}] = range;
    return SetMode(u, VQ6483_MODE_R);
  });
}

ViStatus vq6483_mode_R2(ViSession vi, ViReal64 range) {
  return Call(vi, __func__, [&](Unit& u) {
    u.a32[{0, 1}] = 0;
    u.a64[{VQ6483_MODE_R, 1}] = range;
    return SetMode(u, VQ6483_MODE_R);
  });
}

ViStatus vq6483_mode_C(ViSession vi, ViReal64 range) {
  return Call(vi, __func__, [&](Unit& u) {
    u.a64[{VQ6483_MODE_C, 1}] = range;
    return SetMode(u, VQ6483_MODE_C);
  });
}

ViStatus vq6483_mode_PNP(ViSession vi, ViReal64 current) {
  return Call(vi, __func__, [&](Unit& u) {
    u.a64[{VQ6483_MODE_PNP, 1}] = current;
    return SetMode(u, VQ6483_MODE_PNP);
  });
}

ViStatus vq6483_mode_RIZ(ViSession vi, ViReal64 voltage, ViReal64 range) {
  return Call(vi, __func__, [&](Unit& u) {
    u.a64[{VQ6483_MODE_RIZ, 5}] = voltage;
    u.a64[{VQ6483_MODE_RIZ, 1}] = range;
    return SetMode(u, VQ6483_MODE_RIZ);
  });
}

ViStatus vq6483_mode_PRIZ(ViSession vi, ViReal64 voltage, ViReal64 currentLimit, ViUInt16 ac) {
  return Call(vi, __func__, [&](Unit& u) {
    u.a64[{VQ6483_MODE_PRIZ, 5}] = voltage;
    u.a64[{VQ6483_MODE_PRIZ, 21}] = currentLimit;
    u.a32[{VQ6483_MODE_PRIZ, 6}] = ac ? 1 : 0;
    return SetMode(u, VQ6483_MODE_PRIZ);
  });
}

ViStatus vq6483_OnU(ViSession vi) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (ViStatus s = MeterLink(u)) return s;
    if (u.mode != VQ6483_MODE_RIZ && u.mode != VQ6483_MODE_PRIZ) return VQ6483_ERROR_WRONG_MODE;
    if (A64(u, u.mode, 5) <= 0.0) return VQ6483_ERROR_SOURCE;
    if (InterlockWord(u) != 0) return VQ6483_ERROR_INTERLOCK;
    u.currentOn = false;
    double now = SimNow(u);
    double left = DecayedVoltage(u, now);  // what the cable still holds
    u.hv = HighVoltage{};
    u.hv.on = true;
    u.counters[VQ6483SIM_HV_ONS]++;
    u.sourceEngaged = true;
    u.hv.start = u.hv.t = now;
    u.hv.v = left;
    return 0;
  });
}

ViStatus vq6483_OffU(ViSession vi) {
  return Call(vi, __func__, [&](Unit& u) {
    SourcesOff(u);
    return 0;
  });
}

ViStatus vq6483_OnCurr(ViSession vi) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (ViStatus s = MeterLink(u)) return s;
    SourcesOff(u);
    u.currentOn = true;
    return 0;
  });
}

ViStatus vq6483_measure(ViSession vi, ViReal64* value, ViReal64* value2) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (!value) return VQ6483_ERROR_PARAMETER(2);
    Reading r;
    if (ViStatus st = Read(u, false, r)) return st;
    *value = r.v;
    if (value2) *value2 = r.v2;
    return 0;
  });
}

ViStatus vq6483_measure_start(ViSession vi) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (ViStatus s = MeterLink(u)) return s;
    if (u.mode == VQ6483_MODE_OFF) return VQ6483_ERROR_NO_MODE;
    // The reading runs in the unit: its value is what stands at its end.
    u.timed = true;
    u.timedReady = SimNow(u) + Aperture(u);
    u.counters[VQ6483SIM_SIM_TIME_US] += ViUInt64(std::llround(Aperture(u) * 1e6));
    return 0;
  });
}

ViStatus vq6483_measure_state(ViSession vi, ViUInt32 word) {
  (void)word;
  return Call(vi, __func__, [](Unit&) { return ViStatus(0); });
}

ViStatus vq6483_measure_result(ViSession vi, ViInt32* running, ViReal64* value, ViReal64* value2) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (!running) return VQ6483_ERROR_PARAMETER(2);
    if (!value) return VQ6483_ERROR_PARAMETER(3);
    if (ViStatus s = MeterLink(u)) return s;
    if (!u.timed) return VQ6483_ERROR_NOT_STARTED;
    if (SimNow(u) < u.timedReady) {
      *running = 1;
      PollAdvance(u, u.timedReady);
      return 0;
    }
    Reading r;
    if (ViStatus st = ReadNow(u, false, r)) {
      u.timed = false;
      return st;
    }
    u.timed = false;
    *running = 0;
    *value = r.v;
    if (value2) *value2 = r.v2;
    return 0;
  });
}

ViStatus vq6483_measure_autorange(ViSession vi, ViInt32 reserved, ViReal64* value,
                                  ViReal64* value2) {
  (void)reserved;
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (!value) return VQ6483_ERROR_PARAMETER(3);
    Reading r;
    if (ViStatus st = Read(u, true, r)) return st;
    *value = r.v;
    if (value2) *value2 = r.v2;
    return 0;
  });
}

ViStatus vq6483_conn_p(ViSession vi, ViInt32 bus, ViInt32 point) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    // The bare measuring input is always wired to the meter here.
    if (bus == VQ6483_CONN_MEAS_INPUT || bus == VQ6483_CONN_MEAS_INPUT_X) return 0;
    if (bus < 0 || bus > 2) return VQ6483_ERROR_PARAMETER(2);
    if (point < 0 || point >= u.n) return VQ6483_ERROR_CHANNEL;
    Stage(u, point, bus);
    return 0;
  });
}

ViStatus vq6483_conn_gp(ViSession vi, ViInt32 bus, const ViInt32* points, ViInt32 count) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (bus < 0 || bus > 2) return VQ6483_ERROR_PARAMETER(2);
    if (ViStatus st = CheckPoints(u, points, count, 3)) return st;
    for (ViInt32 i = 0; i < count; ++i) Stage(u, points[i], bus);
    return 0;
  });
}

ViStatus vq6483_conn_2p(ViSession vi, ViInt32 state, ViInt32 pointA, ViInt32 pointB) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (state < 0 || state > 2) return VQ6483_ERROR_PARAMETER(2);
    for (ViInt32 p : {pointA, pointB})
      if (p < 0 || p >= u.n) return VQ6483_ERROR_CHANNEL;
    Stage(u, pointA, state == 0 ? 0 : state);
    Stage(u, pointB, state == 0 ? 0 : 3 - state);
    return 0;
  });
}

ViStatus vq6483_conn_2gp(ViSession vi, ViInt32 state, const ViInt32* groupA, ViInt32 countA,
                         const ViInt32* groupB, ViInt32 countB) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (state < 0 || state > 2) return VQ6483_ERROR_PARAMETER(2);
    if (ViStatus st = CheckPoints(u, groupA, countA, 3)) return st;
    if (ViStatus st = CheckPoints(u, groupB, countB, 5)) return st;
    for (ViInt32 i = 0; i < countA; ++i) Stage(u, groupA[i], state == 0 ? 0 : state);
    for (ViInt32 i = 0; i < countB; ++i) Stage(u, groupB[i], state == 0 ? 0 : 3 - state);
    return 0;
  });
}

ViStatus vq6483_conn_gp_halfbuf(ViSession vi, ViInt32 state, const ViInt32* points, ViInt32 count,
                                ViUInt32 word) {
  (void)word;
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (state < 0 || state > 2) return VQ6483_ERROR_PARAMETER(2);
    if (ViStatus st = CheckPoints(u, points, count, 3)) return st;
    // The first half of the buffer goes onto one bus, the second onto the other.
    int half = count / 2;
    for (int i = 0; i < half; ++i) {
      Stage(u, points[i], state == 0 ? 0 : state);
      Stage(u, points[half + i], state == 0 ? 0 : 3 - state);
    }
    return 0;
  });
}

ViStatus vq6483_conn_off_all(ViSession vi) {
  return Call(vi, __func__, [&](Unit& u) {
    StageAllOpen(u);
    return ViStatus(0);
  });
}

ViStatus vq6483_conn_cmd_gp(ViSession vi, ViInt32 count, const ViUInt32* pairs, ViInt32 state) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (count < 0) return VQ6483_ERROR_PARAMETER(2);
    if (count > 0 && !pairs) return VQ6483_ERROR_PARAMETER(3);
    if (state != 0 && state != 1) return VQ6483_ERROR_PARAMETER(4);
    for (ViInt32 i = 0; i < count; ++i) {
      std::pair<uint32_t, uint32_t> line{pairs[2 * i], pairs[2 * i + 1]};
      if (state)
        u.cmdStaged.insert(line);
      else
        u.cmdStaged.erase(line);
    }
    return 0;
  });
}

ViStatus vq6483_conn_off_cmd(ViSession vi) {
  return Call(vi, __func__, [&](Unit& u) {
    u.cmdStaged.clear();
    return ViStatus(0);
  });
}

ViStatus vq6483_do_connect(ViSession vi) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (ViStatus s = SwitchLink(u)) return s;
    u.counters[VQ6483SIM_CONNECTS]++;
    const bool live = u.hv.on;
    bool moved = ApplyStaged(u);
    if (moved && live) u.counters[VQ6483SIM_HOT_SWITCHES]++;
    ApplyCommandLines(u);
    // The relays that moved take their operate time.
    return moved ? Busy(u, u.cfg.relayOperate) : ViStatus(0);
  });
}

ViStatus vq6483_route_q(ViSession vi, ViInt32* count, ViUInt32* routes) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (!count) return VQ6483_ERROR_PARAMETER(2);
    if (!routes) return VQ6483_ERROR_PARAMETER(3);
    int k = 0;
    for (int p = 0; p < u.n; ++p)
      if (u.applied[p]) routes[k++] = (uint32_t(p + 1) << 16) | u.applied[p];
    *count = k;
    return 0;
  });
}

ViStatus vq6483_hw_test(ViSession vi, ViInt32 mask, const ViChar* heading, Vq6483LineFn writer,
                        ViInt32* result) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    std::vector<std::string> faults = FindFaults(u, mask);
    if (!faults.empty() && writer) {
      writer("%s", heading ? heading : "");
      for (const std::string& f : faults) writer("%s", f.c_str());
    }
    if (result) *result = ViInt32(faults.size());
    return faults.empty() ? 0 : VQ6483_ERROR_SELF_TEST;
  });
}

ViStatus vq6483_check_state(ViSession vi, ViInt32* state) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (!state) return VQ6483_ERROR_PARAMETER(2);
    if (ViStatus s = MeterLink(u)) return s;
    CheckInterlock(u);
    if (u.hv.interlock) return VQ6483_ERROR_INTERLOCK;
    double now = SimNow(u);
    *state = u.mode == VQ6483_MODE_PRIZ ? PrizNow(u, now).state : u.hv.on ? 1 : 0;
    if (u.mode == VQ6483_MODE_PRIZ) PollAdvance(u, PrizNextEvent(u, now));
    return 0;
  });
}

ViStatus vq6483_check_state_ext(ViSession vi, ViInt32* state, ViReal64* voltage,
                                ViReal64* current) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (!state) return VQ6483_ERROR_PARAMETER(2);
    if (!voltage) return VQ6483_ERROR_PARAMETER(3);
    if (!current) return VQ6483_ERROR_PARAMETER(4);
    if (ViStatus s = MeterLink(u)) return s;
    CheckInterlock(u);
    if (u.hv.interlock) return VQ6483_ERROR_INTERLOCK;
    double now = SimNow(u);
    PrizState p{0, DecayedVoltage(u, now), 0.0};
    if (u.mode == VQ6483_MODE_PRIZ) {
      p = PrizNow(u, now);
      PollAdvance(u, PrizNextEvent(u, now));
    } else if (u.mode == VQ6483_MODE_RIZ && u.hv.on) {
      HvView hv = RizAdvance(u, now);
      p = {1, hv.v, hv.i};
    }
    *state = p.state;
    *voltage = p.v;
    *current = p.i;
    return 0;
  });
}

ViStatus vq6483_stop(ViSession vi) {
  return Call(vi, __func__, [&](Unit& u) {
    // A reading waiting in another thread ends at once.
    u.stops.fetch_add(1);
    u.cv.notify_all();
    SourcesOff(u);
    u.timed = false;
    return ViStatus(0);
  });
}

ViStatus vq6483_check_instr(ViSession vi, ViUInt32 word1, ViUInt32 word2) {
  (void)word1, (void)word2;
  return Call(vi, __func__, [](Unit&) { return ViStatus(0); });
}

ViStatus vq6483_get3wireR(ViSession vi, ViInt32 reserved, ViInt32 pointA, ViInt32 pointB,
                          ViInt32 pointC, ViReal64* resultA, ViReal64* resultB, ViReal64* resultC,
                          ViInt32* word) {
  (void)reserved;
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    const ViInt32 pts[3] = {pointA, pointB, pointC};
    for (ViInt32 p : pts)
      if (p < 0 || p >= u.n) return VQ6483_ERROR_CHANNEL;
    if (!resultA || !resultB || !resultC) return VQ6483_ERROR_PARAMETER(6);
    if (ViStatus s = MeterLink(u)) return s;
    SourcesOff(u);
    // Three points joined at the far end: each pair in two-wire, then
    // each lead is half of its two pairs less the third.
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    double r[3];
    std::vector<uint8_t> saved = u.applied;
    bool open = false;
    for (int k = 0; k < 3; ++k) {
      std::vector<uint8_t> target(u.n, 0);
      target[pts[pairs[k][0]]] |= 1;
      target[pts[pairs[k][1]]] |= 2;
      Apply(u, target);
      Reading rd;
      int mode = u.mode;
      u.mode = VQ6483_MODE_R;
      ViStatus st = ReadOhms(u, true, false, false, true, rd);
      u.mode = mode;
      if (st) {
        Apply(u, saved);
        return st;
      }
      u.counters[VQ6483SIM_MEASUREMENTS]++;
      r[k] = rd.v;
      open |= rd.v >= kOver;
    }
    Apply(u, saved);
    double lead[3] = {(r[0] + r[1] - r[2]) / 2, (r[0] + r[2] - r[1]) / 2, (r[1] + r[2] - r[0]) / 2};
    ViReal64* out[3] = {resultA, resultB, resultC};
    for (int k = 0; k < 3; ++k) out[k][0] = out[k][1] = open ? -1.0 : lead[k];
    if (word) *word = open ? 1 : 0;
    return 0;
  });
}

ViStatus vq6483_setExtR(ViSession vi, const ViInt32* points, const ViReal64* plus,
                        const ViReal64* minus, ViInt32 count) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (count == 0 && !points) {
      std::fill(u.extPlus.begin(), u.extPlus.end(), 0.0);
      std::fill(u.extMinus.begin(), u.extMinus.end(), 0.0);
      return 0;
    }
    if (count < 0) return VQ6483_ERROR_PARAMETER(5);
    if (count > 0 && !points) return VQ6483_ERROR_PARAMETER(2);
    if (count > 0 && !plus) return VQ6483_ERROR_PARAMETER(3);
    if (count > 0 && !minus) return VQ6483_ERROR_PARAMETER(4);
    if (ViStatus st = CheckPoints(u, points, count, 2)) return st;
    // A point's values replace what it had. With attribute 19 a fixture
    // value is added to the switch-path correction the unit holds for the
    // point's relay on that bus (its memory knows the RAISED extra).
    bool add = A32(u, 0, 19) != 0;
    for (ViInt32 i = 0; i < count; ++i) {
      const int p = points[i];
      u.extPlus[p] = plus[i] > 0.0 && add ? plus[i] + u.cfg.raised[0][p] : plus[i];
      u.extMinus[p] = minus[i] > 0.0 && add ? minus[i] + u.cfg.raised[1][p] : minus[i];
    }
    return 0;
  });
}

ViStatus vq6483_lobraCheckChan(ViSession vi, ViUInt32 channel) {
  return Call(vi, __func__, [&](Unit& u) {
    return channel < uint32_t(u.n) ? ViStatus(0) : VQ6483_ERROR_CHANNEL;
  });
}

ViStatus vq6483_check_relay_gp(ViSession vi, ViUInt32 w1, ViUInt32 w2, ViUInt32 w3, ViUInt32 w4,
                               ViUInt32 w5, ViUInt32 w6, ViUInt32 w7) {
  (void)w1, (void)w2, (void)w3, (void)w4, (void)w5, (void)w6, (void)w7;
  return Call(vi, __func__, [](Unit&) { return ViStatus(0); });
}

ViStatus vq6483_check_relay_r_gp(ViSession vi, ViReal64 limit, ViInt32 phase, const ViChar* title,
                                 Vq6483LogFn log, const ViInt32* points, ViInt32 count,
                                 ViInt32 reserved, ViInt32* faults) {
  (void)reserved;
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (ViStatus st = CheckPoints(u, points, count, 6)) return st;
    if (!faults) return VQ6483_ERROR_PARAMETER(9);
    if (ViStatus s = MeterLink(u)) return s;
    // Phase 2 checks the four-wire partners too.
    std::vector<int> list(points, points + count);
    if (phase == 2)
      for (ViInt32 i = 0; i < count; ++i)
        if (u.cfg.partner[points[i]] >= 0) list.push_back(u.cfg.partner[points[i]]);
    const char* head = TitleText(title);
    uint32_t* stat = u.stats ? u.stats.as<uint32_t>() : nullptr;
    int found = 0;
    char line[kMessageSize];
    for (int p : list)
      for (int bus = 0; bus < 2; ++bus) {
        // An open relay is closed for its reading and opened again.
        if (!(u.applied[p] & (1 << bus))) {
          CountRelay(u, true);
          CountRelay(u, false);
          ++u.pointCloses[p];
          if (stat && u.statSlot[p] >= 0) stat[u.statSlot[p] + bus] += 2;
        }
        u.counters[VQ6483SIM_MEASUREMENTS]++;
        int m = u.cfg.moduleOf[p];
        bool dead = (u.cfg.dead[p] & (1 << bus)) || (m >= 0 && (u.cfg.commonDead[m] & (1 << bus))) ||
                    (phase == 2 && u.cfg.senseOpen[p]);
        // The relay is opened after its reading and read open: one stuck
        // closed still conducts.
        const bool stuck = !dead && (u.cfg.stuck[p] & (1 << bus));
        double ohms = u.cfg.relayR + u.cfg.raised[bus][p];
        if (!dead && !stuck && ohms <= limit) continue;
        if (dead)
          std::snprintf(line, sizeof line, "канал %d, реле шины %d: не замыкается\n", p + 1, bus + 1);
        else if (stuck)
          std::snprintf(line, sizeof line, "канал %d, реле шины %d: не размыкается\n", p + 1, bus + 1);
        else
          std::snprintf(line, sizeof line, "канал %d, реле шины %d: %.3f Ом больше нормы %.3f Ом\n",
                        p + 1, bus + 1, ohms, limit);
        if (log) {
          if (found == 0 && head) log(2, "%s\n", head);
          log(2, "%s", line);
        }
        ++found;
      }
    *faults = found;
    return 0;
  });
}

ViStatus vq6483_check_common_relay_gp(ViSession vi, const ViChar* title, Vq6483LogFn log,
                                      const ViInt32* points, ViInt32 count, ViInt32* result) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (ViStatus st = CheckPoints(u, points, count, 4)) return st;
    if (!result) return VQ6483_ERROR_PARAMETER(6);
    if (ViStatus s = MeterLink(u)) return s;
    // The common relays of the modules the points belong to.
    std::vector<char> seen(u.cfg.modules.size(), 0);
    const char* head = TitleText(title);
    int found = 0;
    char line[kMessageSize];
    for (ViInt32 i = 0; i < count; ++i) {
      int m = u.cfg.moduleOf[points[i]];
      if (m < 0 || seen[m]) continue;
      seen[m] = 1;
      u.counters[VQ6483SIM_MEASUREMENTS] += 2;
      for (int bus = 0; bus < 2; ++bus) {
        if (!(u.cfg.commonDead[m] & (1 << bus))) continue;
        std::snprintf(line, sizeof line, "модуль %d, общее реле шины %d: не замыкается\n", m + 1, bus + 1);
        if (log) {
          if (found == 0 && head) log(2, "%s\n", head);
          log(2, "%s", line);
        }
        ++found;
      }
    }
    *result = found;
    return 0;
  });
}

ViStatus vq6483_check_instruments_link(ViSession vi) {
  return Call(vi, __func__, [](Unit& u) { return u.link; });
}

ViStatus vq6483_repair_instruments_link(ViSession vi, ViInt32* errMeas, ViInt32* errMux) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (!errMeas) return VQ6483_ERROR_PARAMETER(2);
    if (!errMux) return VQ6483_ERROR_PARAMETER(3);
    if (u.cfg.linkRepair) u.link = 0;
    *errMeas = MeterLink(u) ? 1 : 0;
    *errMux = SwitchLink(u) ? 1 : 0;
    return 0;
  });
}

ViStatus vq6483_get_errbuff(ViSession vi, ViUInt32 word1, ViUInt32 word2) {
  (void)word1, (void)word2;
  return Call(vi, __func__, [](Unit&) { return ViStatus(0); });
}

ViStatus vq6483_reset(ViSession vi) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    // Relays open and sources off at once; the settings stay as the system set them.
    SourcesOff(u);
    u.timed = false;
    u.mode = VQ6483_MODE_OFF;
    StageAllOpen(u);
    ApplyStaged(u);
    u.cmdStaged.clear();
    ApplyCommandLines(u);
    if (u.ref100M) CountRelay(u, false);
    u.ref100M = false;
    ++u.wireVersion;
    return 0;
  });
}

ViStatus vq6483_self_test(ViSession vi, ViInt16* result, ViChar message[]) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (!result) return VQ6483_ERROR_PARAMETER(2);
    if (!message) return VQ6483_ERROR_PARAMETER(3);
    std::vector<std::string> faults = FindFaults(u, kCheckAll);
    *result = ViInt16(std::min<size_t>(faults.size(), 32767));
    if (faults.empty()) {
      Copy(message, "Самоконтроль пройден");
      return 0;
    }
    char text[kMessageSize];
    std::snprintf(text, sizeof text, "%s (неисправностей: %d)", faults[0].c_str(),
                  int(faults.size()));
    Copy(message, text);
    return VQ6483_ERROR_SELF_TEST;
  });
}

ViStatus vq6483_error_query(ViSession vi, ViUInt32 word1, ViUInt32 word2) {
  (void)word1, (void)word2;
  return Call(vi, __func__, [](Unit&) { return ViStatus(0); });
}

ViStatus vq6483_error_message(ViSession vi, ViStatus status, ViChar message[]) {
  auto text = [&]() -> ViStatus {
    if (!message) return VQ6483_ERROR_PARAMETER(3);
    for (const StatusText& t : kTexts) {
      if (t.status != status) continue;
      std::string s = t.text;
      if (status == VQ6483_ERROR_CONFIG || status == VQ6483_ERROR_NETLIST) {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_detail.empty()) s += ": " + g_detail;
      }
      Copy(message, s);
      return 0;
    }
    std::snprintf(message, kMessageSize, "Неизвестный код статуса 0x%08X", unsigned(status));
    return VQ6483_WARN_UNKNOWN_STATUS;
  };
  if (vi == 0) {
    try {
      return text();
    } catch (...) {
      return VQ6483_ERROR_ALLOC;
    }
  }
  return Call(vi, __func__, [&](Unit&) { return text(); });
}

ViStatus vq6483_revision_query(ViSession vi, ViChar driverRev[], ViChar instrRev[]) {
  // Session 0 asks the library alone, as a VXIplug&play driver allows.
  if (vi == 0) {
    if (!driverRev) return VQ6483_ERROR_PARAMETER(2);
    if (!instrRev) return VQ6483_ERROR_PARAMETER(3);
    Copy(driverRev, "1.0.0");
    Copy(instrRev, "");
    return 0;
  }
  return Call(vi, __func__, [&](Unit&) -> ViStatus {
    if (!driverRev) return VQ6483_ERROR_PARAMETER(2);
    if (!instrRev) return VQ6483_ERROR_PARAMETER(3);
    Copy(driverRev, "1.0.0");
    Copy(instrRev, "6483-SIM");
    return 0;
  });
}

ViStatus vq6483_close(ViSession vi) {
  return Call(vi, __func__, [&](Unit& u) {
    SourcesOff(u);
    StageAllOpen(u);
    ApplyStaged(u);
    u.closed = true;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_units.erase(vi);
    return ViStatus(0);
  });
}

ViStatus vq6483_is_ConnectR100MOm(ViSession vi, ViInt32 connect) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (connect != 0 && connect != 1) return VQ6483_ERROR_PARAMETER(2);
    if (u.ref100M != (connect == 1)) CountRelay(u, connect == 1), ++u.wireVersion;
    u.ref100M = connect == 1;
    return 0;
  });
}

ViStatus vq6483sim_counters(ViSession vi, ViInt32 reset, ViInt32 count, ViUInt64* values) {
  try {
    std::shared_ptr<Unit> u = FindUnit(vi);
    if (!u) return VQ6483_ERROR_INV_SESSION;
    if (count < 0) return VQ6483_ERROR_PARAMETER(3);
    std::lock_guard<std::mutex> lock(u->m);
    u->counters[VQ6483SIM_HV_ON] = u->sourceEngaged ? 1 : 0;
    u->counters[VQ6483SIM_HV_PRIZ] = u->sourceEngaged && u->mode == VQ6483_MODE_PRIZ ? 1 : 0;
    if (values)
      for (int i = 0; i < std::min<int>(count, VQ6483SIM_COUNTER_COUNT); ++i) values[i] = u->counters[i];
    if (reset) {
      std::fill(std::begin(u->counters), std::end(u->counters), 0);
      // The largest counts start again from what is closed now.
      u->counters[VQ6483SIM_MAX_CLOSED] = ViUInt64(u->closedNow);
      for (int c : u->closedInModule)
        u->counters[VQ6483SIM_MAX_CLOSED_MODULE] = std::max<ViUInt64>(u->counters[VQ6483SIM_MAX_CLOSED_MODULE], ViUInt64(c));
    }
    return 0;
  } catch (...) {
    return VQ6483_ERROR_HARDWARE;
  }
}

ViStatus vq6483sim_pair_readings(ViSession vi, ViInt32 a, ViInt32 b, ViInt32 reset, ViUInt64 values[3]) {
  try {
    std::shared_ptr<Unit> u = FindUnit(vi);
    if (!u) return VQ6483_ERROR_INV_SESSION;
    std::lock_guard<std::mutex> lock(u->m);
    if (a >= 0 && b >= 0) {
      if (!values) return VQ6483_ERROR_PARAMETER(5);
      auto it = u->pairReadings.find({std::min(a, b), std::max(a, b)});
      for (int i = 0; i < 3; ++i) values[i] = it == u->pairReadings.end() ? 0 : it->second[size_t(i)];
    }
    if (reset) u->pairReadings.clear();
    return 0;
  } catch (...) {
    return VQ6483_ERROR_HARDWARE;
  }
}

ViStatus vq6483sim_point_closes(ViSession vi, ViInt32 first, ViInt32 count, ViInt32 reset, ViUInt64* values) {
  try {
    std::shared_ptr<Unit> u = FindUnit(vi);
    if (!u) return VQ6483_ERROR_INV_SESSION;
    if (first < 0) return VQ6483_ERROR_PARAMETER(2);
    if (count < 0) return VQ6483_ERROR_PARAMETER(3);
    if (count > 0 && !values) return VQ6483_ERROR_PARAMETER(5);
    std::lock_guard<std::mutex> lock(u->m);
    for (ViInt32 i = 0; i < count; ++i) {
      const size_t p = size_t(first) + size_t(i);
      values[i] = p < u->pointCloses.size() ? u->pointCloses[p] : 0;
    }
    if (reset) std::fill(u->pointCloses.begin(), u->pointCloses.end(), 0);
    return 0;
  } catch (...) {
    return VQ6483_ERROR_HARDWARE;
  }
}

ViStatus vq6483sim_clock(ViSession vi, ViReal64 wait, ViReal64* now) {
  try {
    std::shared_ptr<Unit> u = FindUnit(vi);
    if (!u) return VQ6483_ERROR_INV_SESSION;
    if (!(wait >= 0.0)) return VQ6483_ERROR_PARAMETER(2);
    double real = 0.0;
    {
      std::lock_guard<std::mutex> lock(u->m);
      if (wait > 0.0) u->driven = true;
      if (u->cfg.timeScale <= 0.0) u->skipped += wait;
      real = wait * (u->cfg.timeScale > 0.0 ? u->cfg.timeScale : u->cfg.clockSleep);
    }
    if (real > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(real));
    else if (wait > 0.0) GiveWay();
    if (now) {
      std::lock_guard<std::mutex> lock(u->m);
      *now = SimNow(*u);
    }
    return 0;
  } catch (...) {
    return VQ6483_ERROR_HARDWARE;
  }
}

ViStatus vq6483sim_fault(ViSession vi, const ViChar* statement) { return vq6483sim_fault_impl(vi, statement); }

}  // extern "C"

namespace {

// The statements that act on the running unit alone: a crash of the next
// call's caller, a flash-over in the test voltage now on. Whether the
// statement was one of them (its status then in *status).
bool RunningStatement(Unit& x, const char* statement, ViStatus* status) {
  char kw[16] = "", what[16] = "";
  int n = 0;
  if (std::sscanf(statement, " %15s %15s %d", kw, what, &n) < 1) return false;
  for (char* c = kw; *c; ++c) *c = char(std::toupper((unsigned char)*c));
  for (char* c = what; *c; ++c) *c = char(std::toupper((unsigned char)*c));
  auto refuse = [&](const char* why) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_detail = std::string(statement) + ": " + why;
    *status = VQ6483_ERROR_NETLIST;
  };
  *status = 0;
  if (std::strcmp(kw, "STALL") == 0) {
    // The session's next call of the export stalls, as STALL gives it.
    char fn[64] = "", when[16] = "";
    double seconds = 0.0;
    const int n = std::sscanf(statement, " %*s %63s %lf %15s", fn, &seconds, when);
    for (char* c = when; *c; ++c) *c = char(std::toupper((unsigned char)*c));
    if (n < 2 || !(seconds > 0.0 && seconds <= 3600.0) || (n == 3 && std::strcmp(when, "AFTER") != 0))
      refuse("STALL takes an export, its seconds (above 0, at most 3600) and AFTER for a stall once its work is done");
    else
      x.cfg.stalls.push_back(vqsim::StallRule{fn, x.calls[fn] + 1, seconds, n == 3});
    return true;
  }
  if (std::strcmp(kw, "FLASHOVER") == 0) {
    if (!x.hv.on || x.mode != VQ6483_MODE_PRIZ) refuse("no dielectric-strength test voltage is on");
    else x.hv.flashover = true;
    return true;
  }
  if (std::strcmp(kw, "CRASH") != 0) return false;
  static const struct {
    const char* name;
    int kind;
  } kinds[] = {{"SEGV", kCrashSegv}, {"BUS", kCrashBus}, {"FPE", kCrashFpe}, {"ILL", kCrashIll},
               {"ABRT", kCrashAbort}, {"TERMINATE", kCrashTerminate}, {"EXIT", kCrashExit},
               {"QUICK_EXIT", kCrashQuickExit}, {"THREAD_EXIT", kCrashThreadExit}};
  for (const auto& k : kinds)
    if (std::strcmp(what, k.name) == 0) {
      x.crashStatus = n;
      x.crash = k.kind;
      return true;
    }
  refuse("CRASH takes SEGV, BUS, FPE, ILL, ABRT, TERMINATE, EXIT n, QUICK_EXIT n or THREAD_EXIT n");
  return true;
}

ViStatus vq6483sim_fault_impl(ViSession vi, const ViChar* statement) {
  try {
    std::shared_ptr<Unit> u = FindUnit(vi);
    if (!u) return VQ6483_ERROR_INV_SESSION;
    if (!statement) return VQ6483_ERROR_PARAMETER(2);
    std::lock_guard<std::mutex> lock(u->m);
    Unit& x = *u;
    if (ViStatus st = 0; RunningStatement(x, statement, &st)) return st;
    vqsim::Config next = x.cfg;
    int door = -1, button = -1;
    if (auto err = vqsim::ApplyStatement(next, x.loaded, statement, door, button)) {
      std::lock_guard<std::mutex> g(g_mutex);
      g_detail = std::string(statement) + ": " + *err;
      return VQ6483_ERROR_NETLIST;
    }
    // What a running unit keeps: its counters, its clock, its settings.
    static const char* const keys[] = {"DOOR", "BUTTON", "INTERLOCK", "DEAD", "STUCK", "RAISED",
                                       "COMMON_FAIL", "SENSE_OPEN", "LINK_LOSS"};
    std::string kw;
    for (const char* c = statement; *c == ' ' || *c == '\t'; ++c) statement = c + 1;
    for (const char* c = statement; *c && *c != ' ' && *c != '\t'; ++c) kw += char(std::toupper((unsigned char)*c));
    // A broken sense line also cuts the joint of its pair at the contact.
    bool harnessChanged = kw == "SENSE_OPEN" ||
                          std::none_of(std::begin(keys), std::end(keys), [&](const char* k) { return kw == k; });
    bool seedChanged = next.harness.seed != x.cfg.harness.seed;
    // A pattern given while running counts its moment from now.
    for (auto& e : next.harness.elems)
      if (e.relative) {
        e.start += SimNow(x);
        e.relative = false;
      }
    x.cfg = std::move(next);
    if (door >= 0) x.door = door;
    if (button >= 0) x.button = button;
    x.link = x.link ? x.link : (x.cfg.linkLossFn.empty() ? x.cfg.linkLoss : 0);
    if (seedChanged) x.rng.seed(x.cfg.harness.seed);
    if (harnessChanged) {
      Rebuild(x);
    } else {
      x.stuckList.clear();
      for (int p = 0; p < x.n; ++p)
        if (x.cfg.stuck[p]) x.stuckList.push_back(p);
      ++x.netVersion;
    }
    CheckInterlock(x);
    return 0;
  } catch (const std::bad_alloc&) {
    return VQ6483_ERROR_ALLOC;
  } catch (...) {
    return VQ6483_ERROR_HARDWARE;
  }
}

}  // namespace

