// The exports of the simulated main switching and measuring unit.
//
// Every export checks its session, counts the call, answers an injected
// fault, and otherwise works on the session's unit under the unit's lock,
// so that vq6483_stop may come from another thread. No exception leaves an
// export. Exports never call each other: the program defines forwarding
// functions of the same names.
#include "platform/sys/files.h"
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <set>
#include <string>
#include <vector>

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
constexpr int kStatChannels = 300;  // relay-statistics record of one module
constexpr size_t kStatRecordBytes = kStatChannels * 2 * 4 + 4 * 4;

double Now() {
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

struct Unit {
  std::mutex m;
  vqsim::Config cfg;
  int n = 0;
  std::vector<uint8_t> staged, applied;  // per point: bit 0 bus 1, bit 1 bus 2
  std::set<std::pair<uint32_t, uint32_t>> cmdStaged, cmdApplied;
  bool ref100M = false;
  int mode = VQ6483_MODE_OFF;
  std::map<AttrKey, ViInt32> a32;
  std::map<AttrKey, double> a64;
  std::vector<double> extPlus, extMinus;
  bool hvOn = false, tripped = false, currentOn = false;
  double hvStart = 0.0, tripCurrent = 0.0;
  bool timed = false;
  double timedReady = 0.0, timedValue = 0.0, timedValue2 = 0.0;
  ViUInt64 counters[VQ6483SIM_COUNTER_COUNT] = {};
  std::map<std::string, uint64_t> calls;
  ViStatus link = 0;
  std::vector<int> statSlot;  // per point: first of its two counters in the statistics block
  LowBlock stats, hvMap, texts;
};

std::mutex g_mutex;
std::map<ViSession, std::shared_ptr<Unit>> g_units;
ViSession g_nextSession = 0x64830001;
ViInt32 g_attr100 = 0;
std::string g_detail;  // why the last init failed

std::shared_ptr<Unit> FindUnit(ViSession vi) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_units.find(vi);
  return it == g_units.end() ? nullptr : it->second;
}

template <class F>
ViStatus Call(ViSession vi, const char* fn, F&& body) noexcept {
  try {
    std::shared_ptr<Unit> u = FindUnit(vi);
    if (!u) return VQ6483_ERROR_INV_SESSION;
    std::lock_guard<std::mutex> lock(u->m);
    u->counters[VQ6483SIM_CALLS]++;
    uint64_t nth = ++u->calls[fn];
    const vqsim::Config& c = u->cfg;
    if (!c.linkLossFn.empty() && c.linkLossFn == fn && c.linkLossCall == nth) u->link = c.linkLoss;
    for (const vqsim::FailRule& r : c.fails)
      if (r.fn == fn && (r.call == 0 || r.call == nth)) return r.status;
    return body(*u);
  } catch (const std::bad_alloc&) {
    return VQ6483_ERROR_ALLOC;
  } catch (...) {
    return VQ6483_ERROR_HARDWARE;
  }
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

bool ValidMode(int code) {
  switch (code) {
    case VQ6483_MODE_OFF: case VQ6483_MODE_UDC: case VQ6483_MODE_UAC: case VQ6483_MODE_I:
    case VQ6483_MODE_R: case VQ6483_MODE_C: case VQ6483_MODE_PNP: case VQ6483_MODE_RIZ:
    case VQ6483_MODE_PRIZ:
      return true;
  }
  return false;
}

// --- Relays --------------------------------------------------------------

void CountRelay(Unit& u, bool closing) {
  u.counters[VQ6483SIM_RELAY_OPS]++;
  u.counters[closing ? VQ6483SIM_RELAY_CLOSES : VQ6483SIM_RELAY_OPENS]++;
}

// Drives the relays to `target`, counting every relay that changes.
void Apply(Unit& u, const std::vector<uint8_t>& target) {
  uint32_t* stat = u.stats ? u.stats.as<uint32_t>() : nullptr;
  for (int p = 0; p < u.n; ++p) {
    uint8_t diff = u.applied[p] ^ target[p];
    for (int bus = 0; bus < 2 && diff; ++bus) {
      if (!(diff & (1 << bus))) continue;
      CountRelay(u, target[p] & (1 << bus));
      if (stat && u.statSlot[p] >= 0) ++stat[u.statSlot[p] + bus];
    }
  }
  u.applied = target;
}

void ApplyCommandLines(Unit& u) {
  for (const auto& line : u.cmdApplied)
    if (!u.cmdStaged.count(line)) CountRelay(u, false);
  for (const auto& line : u.cmdStaged)
    if (!u.cmdApplied.count(line)) CountRelay(u, true);
  u.cmdApplied = u.cmdStaged;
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
}

// --- The meter -------------------------------------------------------------

Wiring MakeWiring(const Unit& u, bool fourWire) {
  Wiring w;
  w.harness = &u.cfg.harness;
  w.points = u.n;
  w.partner = &u.cfg.partner;
  w.fourWire = fourWire;
  w.ref100M = u.ref100M;
  w.relays.resize(u.n);
  bool bus2Used = false;
  for (int p = 0; p < u.n; ++p) {
    w.relays[p] = u.applied[p] & ~u.cfg.dead[p];
    bus2Used |= (u.applied[p] & 2) != 0;
  }
  // With nothing on bus 2 the meter measures against its ground terminal,
  // as it does in the insulation modes when asked to.
  bool hvMode = u.mode == VQ6483_MODE_RIZ || u.mode == VQ6483_MODE_PRIZ;
  w.gndOnBus2 = !bus2Used || (hvMode && A32(u, u.mode, 19) != 0);
  return w;
}

bool FourWire(const Unit& u) { return A32(u, 0, 1) != 0; }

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

// `own`: the ohmmeter's own source whatever the settings say.
ViStatus ReadOhms(Unit& u, bool autorange, bool fourWire, bool correct, bool own, Reading& r) {
  Wiring w = MakeWiring(u, fourWire);
  ResistiveNet net(w, false);
  double value = kOver, current = 0.0;
  if (!own && A32(u, VQ6483_MODE_R, 16) != 0) {
    // Explicit source: the set current, with the set voltage as its limit.
    double i = Limited(u, A64(u, VQ6483_MODE_R, 17), 61);
    double v = Limited(u, A64(u, VQ6483_MODE_R, 18), 60);
    if (i <= 0.0 || v <= 0.0) return VQ6483_ERROR_SOURCE;
    ResistiveNet::Drive d = net.driveCurrent(i, v);
    current = d.i;
    if (!d.limited) value = d.v / d.i;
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
    for (int p = 0; p < u.n; ++p) {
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

struct PrizState {
  int state;  // 1 held, 0 ended (or off), -1 broken down
  double v, i;
};

double LeakCurrent(const Unit& u, const Wiring& w, double v, bool ac) {
  ResistiveNet net(w, false);
  double i = net.currentAt(v);
  if (ac) {
    double c = vqsim::CapacitanceBetween(w);
    if (c >= kOver) return std::numeric_limits<double>::infinity();
    i = std::hypot(i, 2.0 * std::numbers::pi * kMainsHz * (c + u.cfg.parasiticC) * v);
  }
  return i;
}

PrizState PrizNow(Unit& u) {
  if (!u.hvOn) return {0, 0.0, 0.0};
  if (u.tripped) return {-1, 0.0, u.tripCurrent};
  double t = Now() - u.hvStart;
  double rise = std::max(0.0, A64(u, VQ6483_MODE_PRIZ, 7));
  double hold = std::max(0.0, A64(u, VQ6483_MODE_PRIZ, 2));
  bool ac = A32(u, VQ6483_MODE_PRIZ, 6) != 0;
  double full = Limited(u, A64(u, VQ6483_MODE_PRIZ, 5), ac ? 64 : 63);
  double v = rise > 0.0 ? full * std::min(1.0, t / rise) : full;
  double i = LeakCurrent(u, MakeWiring(u, false), v, ac);
  double limit = A64(u, VQ6483_MODE_PRIZ, 21);
  if (limit <= 0.0) limit = A64(u, VQ6483_MODE_PRIZ, 1);
  if (limit <= 0.0) limit = kPrizDefaultLimit;
  if (i > limit) {
    // The protection trips the source; it stays tripped until switched off.
    u.tripped = true;
    u.tripCurrent = std::min(i, 1.0);
    return {-1, 0.0, u.tripCurrent};
  }
  return {t < rise + hold ? 1 : 0, v, i};
}

ViStatus ReadRiz(Unit& u, Reading& r) {
  if (!u.hvOn) return VQ6483_ERROR_VOLTAGE_OFF;
  double v = Limited(u, A64(u, VQ6483_MODE_RIZ, 5), 62);
  if (v <= 0.0) return VQ6483_ERROR_SOURCE;
  ResistiveNet net(MakeWiring(u, false), false);
  ResistiveNet::Drive d = net.driveVoltage(v, kRizCurrentLimit);
  r.v2 = d.i;
  r.v = d.i > 0.0 ? d.v / d.i : kOver;
  if (r.v > kRizTop) r.v = kOver;
  return 0;
}

// One reading in the present mode.
ViStatus Read(Unit& u, bool autorange, Reading& r) {
  if (ViStatus s = MeterLink(u)) return s;
  ViStatus st = 0;
  switch (u.mode) {
    case VQ6483_MODE_OFF:
      return VQ6483_ERROR_NO_MODE;
    case VQ6483_MODE_R:
      st = ReadOhms(u, autorange, FourWire(u), true, false, r);
      break;
    case VQ6483_MODE_C: {
      double c = vqsim::CapacitanceBetween(MakeWiring(u, false));
      if (c < kOver) c += u.cfg.parasiticC;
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
        ResistiveNet net(w, reverse != 0);
        ResistiveNet::Drive d = net.driveCurrent(i, kPnpVmax);
        *out[reverse] = d.limited ? kOver : d.v;
      }
      break;
    }
    case VQ6483_MODE_RIZ:
      st = ReadRiz(u, r);
      break;
    case VQ6483_MODE_PRIZ: {
      if (!u.hvOn) return VQ6483_ERROR_VOLTAGE_OFF;
      PrizState p = PrizNow(u);
      r.v = p.i;
      r.v2 = p.v;
      break;
    }
    default:  // voltages and currents: the harness is passive
      r.v = r.v2 = 0.0;
      break;
  }
  if (st == 0) u.counters[VQ6483SIM_MEASUREMENTS]++;
  return st;
}

void SourcesOff(Unit& u) {
  u.hvOn = false;
  u.tripped = false;
  u.currentOn = false;
}

ViStatus SetMode(Unit& u, int code) {
  if (!ValidMode(code)) return VQ6483_ERROR_PARAMETER(2);
  if (ViStatus s = MeterLink(u)) return s;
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
    case 7: return u.texts.address();      // LCR meter: none
    case 8: return u.texts.address() + 1;  // breakdown test set
    case 9: return 1;                      // meter version
    case 10: case 11: case 12: case 13: return size_t(id - 10) < u.cfg.modules.size() ? 1 : 0;
    case 35: return u.stats.address();
    case 36: return u.n;
    case 37: return u.hvMap.address();
    case 44: return u.cfg.interlock;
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
    {ViStatus(0xBFFC0011), "Wrong instrument model"},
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

// Faults the self-tests find: relays that do not close and a lost link.
std::vector<std::string> FindFaults(const Unit& u, bool relays, bool meter) {
  std::vector<std::string> faults;
  char line[kMessageSize];
  if (relays)
    for (int p = 0; p < u.n; ++p)
      for (int bus = 0; bus < 2; ++bus)
        if (u.cfg.dead[p] & (1 << bus)) {
          std::snprintf(line, sizeof line, "канал %d: реле шины %d не замыкается", p + 1, bus + 1);
          faults.push_back(line);
        }
  if (relays && SwitchLink(u)) faults.push_back("нет связи с коммутатором");
  if (meter && MeterLink(u)) faults.push_back("нет связи с измерителем");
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
    x.extPlus.assign(x.n, 0.0);
    x.extMinus.assign(x.n, 0.0);
    x.link = x.cfg.linkLossFn.empty() ? x.cfg.linkLoss : 0;
    size_t modCount = x.cfg.modules.size();
    x.statSlot.assign(x.n, -1);
    if (!x.stats.Alloc(8 + kStatRecordBytes * modCount) || !x.hvMap.Alloc(x.n) ||
        !x.texts.Alloc(2 + x.cfg.breakdownName.size()))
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
    std::memcpy(x.texts.as<char>() + 1, x.cfg.breakdownName.c_str(),
                x.cfg.breakdownName.size() + 1);
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      *vi = g_nextSession++;
      g_units[*vi] = u;
    }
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
    if (u.cfg.interlock != 0) return VQ6483_ERROR_INTERLOCK;
    if (A64(u, u.mode, 5) <= 0.0) return VQ6483_ERROR_SOURCE;
    u.currentOn = false;
    u.hvOn = true;
    u.tripped = false;
    u.hvStart = Now();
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
    u.hvOn = false;
    u.tripped = false;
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
    Reading r;
    if (ViStatus st = Read(u, false, r)) return st;
    double aperture = A64(u, u.mode, 2);
    if (u.mode == VQ6483_MODE_PRIZ || aperture <= 0.0) aperture = kDefaultAperture;
    u.timed = true;
    u.timedReady = Now() + aperture;
    u.timedValue = r.v;
    u.timedValue2 = r.v2;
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
    if (Now() < u.timedReady) {
      *running = 1;
      return 0;
    }
    *running = 0;
    *value = u.timedValue;
    if (value2) *value2 = u.timedValue2;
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
    std::fill(u.staged.begin(), u.staged.end(), 0);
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
    Apply(u, u.staged);
    ApplyCommandLines(u);
    return 0;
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
    std::vector<std::string> faults = FindFaults(u, mask & 1, mask & 2);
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
    *state = u.mode == VQ6483_MODE_PRIZ ? PrizNow(u).state : u.hvOn ? 1 : 0;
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
    PrizState p{0, 0.0, 0.0};
    if (u.mode == VQ6483_MODE_PRIZ) {
      p = PrizNow(u);
    } else if (u.mode == VQ6483_MODE_RIZ && u.hvOn) {
      Reading r;
      if (ViStatus st = ReadRiz(u, r)) return st;
      p = {1, Limited(u, A64(u, VQ6483_MODE_RIZ, 5), 62), r.v2};
    }
    *state = p.state;
    *voltage = p.v;
    *current = p.i;
    return 0;
  });
}

ViStatus vq6483_stop(ViSession vi) {
  return Call(vi, __func__, [&](Unit& u) {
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
    // Attribute 19 adds new values to the stored ones instead of replacing them.
    bool add = A32(u, 0, 19) != 0;
    auto put = [add](double& stored, double v) { stored = add && stored > 0.0 && v > 0.0 ? stored + v : v; };
    for (ViInt32 i = 0; i < count; ++i) {
      put(u.extPlus[points[i]], plus[i]);
      put(u.extMinus[points[i]], minus[i]);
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
          if (stat && u.statSlot[p] >= 0) stat[u.statSlot[p] + bus] += 2;
        }
        u.counters[VQ6483SIM_MEASUREMENTS]++;
        bool dead = u.cfg.dead[p] & (1 << bus);
        if (!dead && u.cfg.relayR <= limit) continue;
        if (dead)
          std::snprintf(line, sizeof line, "канал %d, реле шины %d: не замыкается\n", p + 1, bus + 1);
        else
          std::snprintf(line, sizeof line, "канал %d, реле шины %d: %.3f Ом больше нормы %.3f Ом\n",
                        p + 1, bus + 1, u.cfg.relayR, limit);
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
  (void)title, (void)log;
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (ViStatus st = CheckPoints(u, points, count, 4)) return st;
    if (!result) return VQ6483_ERROR_PARAMETER(6);
    if (ViStatus s = MeterLink(u)) return s;
    // The modules' common relays never fail here.
    *result = 0;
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
    std::fill(u.staged.begin(), u.staged.end(), 0);
    Apply(u, u.staged);
    u.cmdStaged.clear();
    ApplyCommandLines(u);
    if (u.ref100M) CountRelay(u, false);
    u.ref100M = false;
    return 0;
  });
}

ViStatus vq6483_self_test(ViSession vi, ViInt16* result, ViChar message[]) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (!result) return VQ6483_ERROR_PARAMETER(2);
    if (!message) return VQ6483_ERROR_PARAMETER(3);
    std::vector<std::string> faults = FindFaults(u, true, true);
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
    std::fill(u.staged.begin(), u.staged.end(), 0);
    Apply(u, u.staged);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_units.erase(vi);
    return ViStatus(0);
  });
}

ViStatus vq6483_is_ConnectR100MOm(ViSession vi, ViInt32 connect) {
  return Call(vi, __func__, [&](Unit& u) -> ViStatus {
    if (connect != 0 && connect != 1) return VQ6483_ERROR_PARAMETER(2);
    if (u.ref100M != (connect == 1)) CountRelay(u, connect == 1);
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
    if (values)
      for (int i = 0; i < std::min<int>(count, VQ6483SIM_COUNTER_COUNT); ++i) values[i] = u->counters[i];
    if (reset) std::fill(std::begin(u->counters), std::end(u->counters), 0);
    return 0;
  } catch (...) {
    return VQ6483_ERROR_HARDWARE;
  }
}

}  // extern "C"
