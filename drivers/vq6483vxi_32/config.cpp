// The unit's configuration file (an INI file shared with the switch-module
// layout), the harness netlist and the environment's overrides.
#include "platform/sys/files.h"
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "drivers/vq6483vxi_32/sim.h"
#include "drivers/vq6483vxi_32/vq6483vxi_32.h"

namespace vqsim {
namespace {

constexpr int kMaxPoints = 65535;  // a route word holds point + 1 in 16 bits
constexpr int kDefaultPoints = 400;
constexpr int kDefaultModuleChannels = 200;
constexpr int kMaxModules = 371;

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(sep, start);
    if (end == std::string::npos) end = s.size();
    std::string item = Trim(s.substr(start, end - start));
    if (!item.empty()) out.push_back(item);
    start = end + 1;
  }
  return out;
}

// A number with an optional SI prefix: "0.05", "4.7k", "10n", "5G", "1e9".
bool ParseValue(const std::string& text, double& out) {
  if (text.empty()) return false;
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s, &end);
  if (end == s || errno == ERANGE) return false;
  static const struct {
    char c;
    double f;
  } prefixes[] = {{'p', 1e-12}, {'n', 1e-9}, {'u', 1e-6}, {'m', 1e-3}, {'k', 1e3},
                  {'K', 1e3},   {'M', 1e6},  {'G', 1e9},  {'T', 1e12}};
  if (*end) {
    bool found = false;
    for (const auto& p : prefixes)
      if (*end == p.c) {
        v *= p.f;
        found = true;
      }
    if (!found || end[1]) return false;
  }
  out = v;
  return true;
}

bool ParseInt(const std::string& text, long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (*end || errno == ERANGE) return false;
  out = v;
  return true;
}

// A status word as written in files: "0xBFFC0804" or a signed number.
bool ParseStatus(const std::string& text, int32_t& out) {
  long long v;
  if (!ParseInt(text, v) || v < INT32_MIN || v > 0xFFFFFFFFLL) return false;
  out = int32_t(uint32_t(v));
  return true;
}

using IniSection = std::map<std::string, std::string>;
using Ini = std::map<std::string, IniSection>;

bool ReadIni(FILE* f, Ini& ini) {
  std::string section;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string s = Trim(line);
    if (s.empty() || s[0] == ';' || s[0] == '#') continue;
    if (s[0] == '[') {
      size_t close = s.find(']');
      if (close == std::string::npos) return false;
      section = Upper(Trim(s.substr(1, close - 1)));
      ini[section];
      continue;
    }
    size_t eq = s.find('=');
    if (eq == std::string::npos) continue;
    ini[section][Upper(Trim(s.substr(0, eq)))] = Trim(s.substr(eq + 1));
  }
  return true;
}

std::optional<std::string> IniGet(const Ini& ini, const char* section, const char* key) {
  auto s = ini.find(section);
  if (s == ini.end()) return std::nullopt;
  auto k = s->second.find(key);
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// The folder of this library: a bare configuration name is looked for
// there too, as the program keeps its files beside its libraries.
std::string LibraryFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) || !info.dli_fname) return "";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// "7, 12:2": relays that never close, both of a point or one bus.
std::optional<std::string> ParseDeadRelays(const std::string& v, Config& cfg) {
  for (const std::string& item : Split(v, ',')) {
    std::vector<std::string> parts = Split(item, ':');
    long long p, bus = 0;
    if (parts.empty() || parts.size() > 2 || !ParseInt(parts[0], p) ||
        (parts.size() == 2 && (!ParseInt(parts[1], bus) || bus < 1 || bus > 2)))
      return Format("DEAD_RELAYS: неверный элемент \"%s\"", item.c_str());
    if (p < 0 || p >= cfg.points)
      return Format("DEAD_RELAYS: точка %lld вне коммутатора", p);
    cfg.dead[p] |= bus ? uint8_t(1 << (bus - 1)) : uint8_t(3);
  }
  return std::nullopt;
}

// "0:1, 2:3": four-wire partner channels.
std::optional<std::string> ParseFourWire(const std::string& v, Config& cfg) {
  for (const std::string& item : Split(v, ',')) {
    std::vector<std::string> parts = Split(item, ':');
    long long a, b;
    if (parts.size() != 2 || !ParseInt(parts[0], a) || !ParseInt(parts[1], b) || a < 0 ||
        b < 0 || a >= cfg.points || b >= cfg.points || a == b)
      return Format("FOURWIRE: неверная пара \"%s\"", item.c_str());
    cfg.partner[a] = int(b);
    cfg.partner[b] = int(a);
  }
  return std::nullopt;
}

// "vq6483_measure:3:0xBFFC0804, vq6483_do_connect:0:0xBFFC0814".
std::optional<std::string> ParseFails(const std::string& v, Config& cfg) {
  for (const std::string& item : Split(v, ',')) {
    std::vector<std::string> parts = Split(item, ':');
    long long call;
    FailRule r;
    if (parts.size() != 3 || !ParseInt(parts[1], call) || call < 0 ||
        !ParseStatus(parts[2], r.status))
      return Format("FAIL: неверное правило \"%s\"", item.c_str());
    r.fn = parts[0];
    r.call = uint64_t(call);
    cfg.fails.push_back(r);
  }
  return std::nullopt;
}

// "0xBFFC080D" or "0xBFFC080D@vq6483_measure:3".
std::optional<std::string> ParseLinkLoss(const std::string& v, Config& cfg) {
  std::string status = v, when;
  size_t at = v.find('@');
  if (at != std::string::npos) {
    status = Trim(v.substr(0, at));
    when = Trim(v.substr(at + 1));
  }
  if (!ParseStatus(status, cfg.linkLoss) || cfg.linkLoss > 0)
    return Format("LINK_LOSS: неверный статус \"%s\"", v.c_str());
  cfg.linkLossFn.clear();
  cfg.linkLossCall = 0;
  if (!when.empty()) {
    std::vector<std::string> parts = Split(when, ':');
    long long call;
    if (parts.size() != 2 || !ParseInt(parts[1], call) || call < 1)
      return Format("LINK_LOSS: неверный вызов \"%s\"", when.c_str());
    cfg.linkLossFn = parts[0];
    cfg.linkLossCall = uint64_t(call);
  }
  return std::nullopt;
}

// The harness netlist: one element a line (drivers/README.md).
class NetlistReader {
 public:
  NetlistReader(Config& cfg, std::string file) : cfg_(cfg), file_(std::move(file)) {}

  std::optional<std::string> Read() {
    FILE* f = SysFopen(file_.c_str(), "r");
    if (!f) return Format("не удалось открыть файл %s", file_.c_str());
    cfg_.harness = Harness{};
    cfg_.harness.lead.assign(cfg_.points, 0.0);
    char buf[4096];
    int lineNo = 0;
    std::optional<std::string> err;
    while (!err && std::fgets(buf, sizeof buf, f)) {
      ++lineNo;
      std::string line = buf;
      size_t comment = line.find_first_of("#;");
      if (comment != std::string::npos) line.resize(comment);
      std::vector<std::string> tok;
      for (const std::string& t : Split(line, ' '))
        for (const std::string& u : Split(t, '\t')) tok.push_back(u);
      if (tok.empty()) continue;
      if (auto e = Line(tok)) err = Format("%s: строка %d: %s", file_.c_str(), lineNo, e->c_str());
    }
    std::fclose(f);
    return err;
  }

 private:
  std::optional<std::string> Line(const std::vector<std::string>& tok) {
    std::string kw = Upper(tok[0]);
    if (kw == "CONNECTOR") {
      long long first, count;
      if (tok.size() != 4 || !ParseInt(tok[2], first) || !ParseInt(tok[3], count) || count < 1)
        return std::string("ожидается CONNECTOR имя первая_точка число_контактов");
      if (first < 0 || first + count > cfg_.points)
        return Format("соединитель %s выходит за точки коммутатора", tok[1].c_str());
      for (long long pin = 1; pin <= count; ++pin)
        if (auto e = Define(tok[1] + ":" + std::to_string(pin), int(first + pin - 1))) return e;
      return std::nullopt;
    }
    if (kw == "POINT") {
      long long p;
      if (tok.size() != 3 || !ParseInt(tok[2], p))
        return std::string("ожидается POINT имя точка");
      if (p < 0 || p >= cfg_.points) return Format("точка %lld вне коммутатора", p);
      return Define(tok[1], int(p));
    }
    if (kw == "LEAD") {
      int p;
      double r;
      if (tok.size() != 3) return std::string("ожидается LEAD точка сопротивление");
      if (auto e = Node(tok[1], p)) return e;
      if (p >= cfg_.points) return std::string("у корпуса нет вывода");
      if (!ParseValue(tok[2], r) || r < 0) return Format("неверное значение \"%s\"", tok[2].c_str());
      cfg_.harness.lead[p] = r;
      return std::nullopt;
    }
    struct Kind {
      const char* kw;
      ElemKind kind;
      bool conductor;
      int minValues, maxValues;
      double defaults[2];
    };
    static const Kind kinds[] = {
        {"WIRE", ElemKind::Res, true, 0, 1, {0.05, 0}},
        {"SHORT", ElemKind::Res, true, 0, 1, {0.0, 0}},
        {"RES", ElemKind::Res, false, 1, 1, {0, 0}},
        {"LEAK", ElemKind::Res, false, 1, 1, {0, 0}},
        {"CAP", ElemKind::Cap, false, 1, 1, {0, 0}},
        {"DIODE", ElemKind::Diode, false, 0, 2, {0.65, 1.0}},
    };
    for (const Kind& k : kinds) {
      if (kw != k.kw) continue;
      int values = int(tok.size()) - 3;
      if (values < k.minValues || values > k.maxValues)
        return Format("неверное число значений у %s", k.kw);
      Element e{k.kind, 0, 0, k.defaults[0], k.defaults[1], k.conductor};
      if (auto err = Node(tok[1], e.a)) return err;
      if (auto err = Node(tok[2], e.b)) return err;
      double v[2] = {k.defaults[0], k.defaults[1]};
      for (int i = 0; i < values; ++i)
        if (!ParseValue(tok[3 + i], v[i]) || v[i] < 0)
          return Format("неверное значение \"%s\"", tok[3 + i].c_str());
      e.value = v[0];
      e.rs = v[1];
      bool positive = k.kind == ElemKind::Cap || (k.kind == ElemKind::Res && !k.conductor);
      if (positive && e.value <= 0) return Format("значение %s должно быть больше 0", k.kw);
      if (k.kind == ElemKind::Diode && e.rs <= 0)
        return std::string("сопротивление диода должно быть больше 0");
      cfg_.harness.elems.push_back(e);
      return std::nullopt;
    }
    return Format("неизвестный элемент \"%s\"", tok[0].c_str());
  }

  std::optional<std::string> Define(const std::string& name, int point) {
    std::string key = Upper(name);
    if (key == "GND" || !names_.emplace(key, point).second)
      return Format("имя %s уже определено", name.c_str());
    return std::nullopt;
  }

  std::optional<std::string> Node(const std::string& token, int& node) {
    std::string key = Upper(token);
    if (key == "GND") {
      node = cfg_.points;
      return std::nullopt;
    }
    long long p;
    if (ParseInt(token, p)) {
      if (p < 0 || p >= cfg_.points) return Format("точка %lld вне коммутатора", p);
      node = int(p);
      return std::nullopt;
    }
    auto it = names_.find(key);
    if (it == names_.end()) return Format("неизвестная точка \"%s\"", token.c_str());
    node = it->second;
    return std::nullopt;
  }

  Config& cfg_;
  std::string file_;
  std::map<std::string, int> names_;
};

// The modules of "vxi6483.ini": sections LOBRA_1 .. LOBRA_371 with Slot and
// MF_No; Chan1 (1-based) follows the previous module by default.
std::optional<std::string> ReadLayout(const Ini& ini, std::vector<SwitchModule>& modules) {
  int next = 0;
  for (int k = 1; k <= kMaxModules; ++k) {
    std::string sec = "LOBRA_" + std::to_string(k);
    if (!IniGet(ini, sec.c_str(), "SLOT") || !IniGet(ini, sec.c_str(), "MF_NO")) continue;
    long long chan1 = next + 1, count = kDefaultModuleChannels;
    auto c1 = IniGet(ini, sec.c_str(), "CHAN1");
    auto nc = IniGet(ini, sec.c_str(), "NCHANS");
    if ((c1 && !ParseInt(*c1, chan1)) || (nc && !ParseInt(*nc, count)) || chan1 < 1 || count < 1)
      return Format("[%s]: неверные Chan1 или nChans", sec.c_str());
    if (chan1 - 1 + count > kMaxPoints) return Format("[%s]: слишком много каналов", sec.c_str());
    modules.push_back({int(chan1 - 1), int(count)});
    next = int(chan1 - 1 + count);
  }
  return std::nullopt;
}

}  // namespace

int32_t LoadConfig(const char* fileArg, Config& cfg, std::string& detail) {
  cfg = Config{};
  cfg.breakdownName = "имитатор";
  Ini ini;
  std::string configPath;
  auto envConfig = Env("VQ6483_CONFIG");
  std::string file = envConfig ? *envConfig : (fileArg ? fileArg : "");
  if (!file.empty()) {
    FILE* f = SysFopen(file.c_str(), "r");
    if (!f && file.find('/') == std::string::npos) {
      std::string beside = LibraryFolder() + file;
      f = SysFopen(beside.c_str(), "r");
      if (f) file = beside;
    }
    if (f) {
      configPath = file;
      bool ok = ReadIni(f, ini);
      std::fclose(f);
      if (!ok) {
        detail = Format("%s: неверный заголовок раздела", file.c_str());
        return VQ6483_ERROR_CONFIG;
      }
    } else if (envConfig) {
      // A missing "vxi6483.ini" is no error, a file asked for by name is.
      detail = Format("не удалось открыть файл %s", file.c_str());
      return VQ6483_ERROR_CONFIG;
    }
  }
  auto get = [&](const char* key, const char* env) -> std::optional<std::string> {
    if (auto e = Env(env)) return e;
    return IniGet(ini, "SIMULATOR", key);
  };
  auto fail = [&](const std::string& why) {
    detail = configPath.empty() ? why : configPath + ": " + why;
    return VQ6483_ERROR_CONFIG;
  };

  if (auto err = ReadLayout(ini, cfg.modules)) return fail(*err);
  long long points = kDefaultPoints;
  if (auto v = get("POINTS", "VQ6483_POINTS")) {
    if (!ParseInt(*v, points) || points < 1 || points > kMaxPoints)
      return fail(Format("POINTS: неверное число точек \"%s\"", v->c_str()));
  } else if (!cfg.modules.empty()) {
    points = 0;
    for (const SwitchModule& m : cfg.modules) points = std::max<long long>(points, m.first + m.count);
  }
  cfg.points = int(points);
  if (cfg.modules.empty())
    for (int first = 0; first < cfg.points; first += kDefaultModuleChannels)
      cfg.modules.push_back({first, std::min(kDefaultModuleChannels, cfg.points - first)});
  cfg.dead.assign(cfg.points, 0);
  cfg.partner.assign(cfg.points, -1);
  cfg.harness.lead.assign(cfg.points, 0.0);

  if (auto v = get("HWTYPE", "VQ6483_HWTYPE")) {
    long long t;
    if (!ParseInt(*v, t) || t < 1 || t > 99) return fail(Format("HWTYPE: \"%s\"", v->c_str()));
    cfg.hwType = int(t);
  }
  if (auto v = get("PARASITIC_C", "VQ6483_PARASITIC_C"))
    if (!ParseValue(*v, cfg.parasiticC) || cfg.parasiticC < 0)
      return fail(Format("PARASITIC_C: \"%s\"", v->c_str()));
  if (auto v = get("RELAY_R", "VQ6483_RELAY_R"))
    if (!ParseValue(*v, cfg.relayR) || cfg.relayR < 0)
      return fail(Format("RELAY_R: \"%s\"", v->c_str()));
  if (auto v = get("INTERLOCK", "VQ6483_INTERLOCK"))
    if (!ParseStatus(*v, cfg.interlock)) return fail(Format("INTERLOCK: \"%s\"", v->c_str()));
  if (auto v = get("BREAKDOWN_TESTER", "VQ6483_BREAKDOWN_TESTER")) cfg.breakdownName = *v;
  if (auto v = get("LINK_REPAIR", "VQ6483_LINK_REPAIR")) {
    long long r;
    if (!ParseInt(*v, r)) return fail(Format("LINK_REPAIR: \"%s\"", v->c_str()));
    cfg.linkRepair = r != 0;
  }
  if (auto v = get("DEAD_RELAYS", "VQ6483_DEAD_RELAYS"))
    if (auto err = ParseDeadRelays(*v, cfg)) return fail(*err);
  if (auto v = get("FOURWIRE", "VQ6483_FOURWIRE"))
    if (auto err = ParseFourWire(*v, cfg)) return fail(*err);
  if (auto v = get("LINK_LOSS", "VQ6483_LINK_LOSS"))
    if (auto err = ParseLinkLoss(*v, cfg)) return fail(*err);
  if (auto v = get("FAIL", "VQ6483_FAIL"))
    if (auto err = ParseFails(*v, cfg)) return fail(*err);

  std::optional<std::string> netlist = Env("VQ6483_NETLIST");
  if (!netlist) {
    netlist = IniGet(ini, "SIMULATOR", "NETLIST");
    // A netlist named in the configuration lies beside it unless its path is absolute.
    if (netlist && !netlist->empty() && (*netlist)[0] != '/')
      netlist = FolderOf(configPath) + *netlist;
  }
  if (netlist && !netlist->empty()) {
    NetlistReader reader(cfg, *netlist);
    if (auto err = reader.Read()) {
      detail = *err;
      return VQ6483_ERROR_NETLIST;
    }
  }
  return 0;
}

}  // namespace vqsim
