// The unit's configuration file (an INI file shared with the switch-module
// layout), the harness netlist and the environment's overrides.
#include "platform/sys/bounds.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <map>
#include <optional>

#include "drivers/vq6483vxi_32/sim.h"
#include "drivers/vq6483vxi_32/vq6483vxi_32.h"

namespace vqsim {
namespace {

// The largest accepted switch has points 0 to 65534, so point + 1 reaches at most 65535 (0xFFFF)
// and still fits the word.
constexpr int kMaxPoints = 65535;  // a route word holds point + 1 in 16 bits
// Used when neither POINTS nor a module layout gives the size. With 200 channels per module,
// LoadConfig then builds two modules.
constexpr int kDefaultPoints = 400;
constexpr int kDefaultModuleChannels = 200;
constexpr int kMaxModules = 371;

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 bytes is cut, not overrun: vsnprintf is given the buffer's size and ends the
// string itself. A long file name in a message can therefore lose the reason that follows it.
std::string Format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

std::string Upper(std::string s) {
  // The cast matters for Windows-1251 text: Cyrillic bytes are negative in a signed char, and
  // toupper is undefined for negative values other than EOF.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Cuts at each separator, trims the items and drops the empty ones, so "7,,12" gives two items and
// a blank string gives none. Callers that test the number of parts count only non-empty ones.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(sep, start);
    if (end == std::string::npos) end = s.size();
    std::string item = Trim(s.substr(start, end - start));
    if (!item.empty()) out.push_back(item);
    // After the last item this makes start size() + 1, which ends the loop.
    start = end + 1;
  }
  return out;
}

// A number with an optional SI prefix: "0.05", "4.7k", "10n", "5G", "1e9".
bool ParseValue(const std::string& text, double& out) {
  // out is written only on success, so a caller can load it with a default first. "4.7k" is read
  // by strtod as 4.7 with the rest "k", then multiplied by 1e3 to 4700.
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
    // Just one character may follow the number, and it must be a known prefix: "10n" passes,
    // "10nF" does not.
    if (!found || end[1]) return false;
  }
  out = v;
  return true;
}

// Base 0 lets the text choose its base: "0x1F" is 31, and a leading zero means octal, so "010" is
// 8. Trailing characters or overflow refuse the text and leave out as it was, which keeps a preset
// bus number of 0 meaning "both".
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
  // Accepts both the signed and the unsigned 32-bit range, since the same word can be written
  // either way: 0xBFFC0804 is 3220965380 as read and becomes -1074001916 in int32_t.
  if (!ParseInt(text, v) || v < INT32_MIN || v > 0xFFFFFFFFLL) return false;
  out = int32_t(uint32_t(v));
  return true;
}

using IniSection = std::map<std::string, std::string>;
using Ini = std::map<std::string, IniSection>;

// The lines of a file's text, each up to its first NUL, as a line reader
// of C strings takes them.
template <class LineFn>
void ForEachLine(const std::string& text, LineFn line) {
  // Calls line for each piece up to a newline until it returns false. A last line without a
  // newline is still delivered, while a newline at the very end adds no empty line after it.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const size_t nul = text.find('\0', at);
    // Without a NUL, nul is npos, the largest size_t, so min picks the line's end. With one, the
    // text between it and the newline is skipped.
    if (!line(text.substr(at, std::min(end, nul) - at))) return;
    at = end + 1;
  }
}

// A regular file of at most `most` bytes (a device or a pipe is refused
// unread, so the unit never waits on a file that does not end): 0, or the
// reason in why.
int ReadFileText(const std::string& file, size_t most, std::string* text, std::string* why) {
  // The caller gets the platform call's code unchanged, so it can tell a file that is not there
  // from one that was refused.
  const int r = SysReadRegularFile(file.c_str(), text, most);
  if (r != 0 && why) *why = file + ": " + FileRefusalReason(file.c_str(), r, most);
  return r;
}

// Fills ini with upper-case section and key names, so lookups must use upper case too. Keys before
// the first header land in the section with the empty name, a section that appears twice is
// merged, and a repeated key keeps its last value.
bool ReadIni(const std::string& text, Ini& ini) {
  std::string section;
  bool ok = true;
  ForEachLine(text, [&](const std::string& line) {
    std::string s = Trim(line);
    // A comment must start its line here. A ';' or '#' further on belongs to the value.
    if (s.empty() || s[0] == ';' || s[0] == '#') return true;
    if (s[0] == '[') {
      size_t close = s.find(']');
      // The assignment records the failure for the caller, and its value, false, stops
      // ForEachLine.
      if (close == std::string::npos) return ok = false;
      section = Upper(Trim(s.substr(1, close - 1)));
      ini[section];
      return true;
    }
    size_t eq = s.find('=');
    if (eq == std::string::npos) return true;
    // Only the first '=' separates key and value, so a value may hold more of them: "RAISED_RELAYS
    // = 12:1=5, 7=2" keeps "12:1=5, 7=2" whole for ParseRaised.
    ini[section][Upper(Trim(s.substr(0, eq)))] = Trim(s.substr(eq + 1));
    return true;
  });
  return ok;
}

// The comparison is exact, so section and key must be given in upper case as ReadIni stores them.
// A key written with nothing after '=' returns an empty string, which is not the same as an absent
// key.
std::optional<std::string> IniGet(const Ini& ini, const char* section, const char* key) {
  auto s = ini.find(section);
  if (s == ini.end()) return std::nullopt;
  auto k = s->second.find(key);
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to an empty string counts as unset and so cannot override the file's value.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// A file named in the environment. The environment and the loader speak the
// disk's UTF-8, the platform's file calls Windows-1251 like the program.
std::optional<std::string> EnvPath(const char* name) {
  auto v = Env(name);
  if (v) *v = cp1251::FromUtf8(*v);
  return v;
}

// The folder of this library: a bare configuration name is looked for
// there too, as the program keeps its files beside its libraries.
std::string LibraryFolder() {
  // Asks the loader which object holds this very function and takes that object's path. The folder
  // keeps its trailing slash, and on failure it is empty, so a name can be appended to it in both
  // cases.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) || !info.dli_fname) return "";
  std::string path = cp1251::FromUtf8(info.dli_fname);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // Keeps the slash so that a name can be appended directly: "/a/unit.ini" gives "/a/". A path
  // without a slash gives "", which leaves the name relative.
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// "7, 12:2": relays of both buses of a point or of one bus.
std::optional<std::string> ParseRelays(const char* key, const std::string& v, Config& cfg,
                                       std::vector<uint8_t>& out) {
  // Bit 0 stands for bus 1, bit 1 for bus 2. For "7, 12:2" point 7 gets 3 (both) and point 12 gets
  // 2. The bits are or-ed in, so repeated entries add up and none is taken back here.
  for (const std::string& item : Split(v, ',')) {
    std::vector<std::string> parts = Split(item, ':');
    long long p, bus = 0;
    if (parts.empty() || parts.size() > 2 || !ParseInt(parts[0], p) ||
        (parts.size() == 2 && (!ParseInt(parts[1], bus) || bus < 1 || bus > 2)))
      return Format("%s: неверный элемент \"%s\"", key, item.c_str());
    // This check is the only guard of the index below, so out must already have cfg.points entries
    // when the parser runs.
    if (p < 0 || p >= cfg.points)
      return Format("%s: точка %lld вне коммутатора", key, p);
    out[p] |= bus ? uint8_t(1 << (bus - 1)) : uint8_t(3);
  }
  return std::nullopt;
}

// "1, 2:1": modules (1-based) whose common relay of both buses or of one fails.
std::optional<std::string> ParseCommonFail(const std::string& v, Config& cfg) {
  for (const std::string& item : Split(v, ',')) {
    std::vector<std::string> parts = Split(item, ':');
    long long m, bus = 0;
    if (parts.empty() || parts.size() > 2 || !ParseInt(parts[0], m) ||
        (parts.size() == 2 && (!ParseInt(parts[1], bus) || bus < 1 || bus > 2)))
      return Format("COMMON_FAIL: неверный элемент \"%s\"", item.c_str());
    // Modules are numbered from 1 in the text and from 0 in commonDead, hence the range 1 to
    // size() here and the m - 1 below.
    if (m < 1 || m > (long long)cfg.modules.size())
      return Format("COMMON_FAIL: нет модуля %lld", m);
    cfg.commonDead[m - 1] |= bus ? uint8_t(1 << (bus - 1)) : uint8_t(3);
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
    // The link is stored in both directions: "0:1" sets partner[0] to 1 and partner[1] to 0.
    // SyncFourWireJoints later turns each such pair into one joint.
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
    // Call number 0 is accepted here, whereas ParseCall demands at least 1. The status goes
    // through ParseStatus, so it may be written in hexadecimal or as a signed number.
    if (parts.size() != 3 || !ParseInt(parts[1], call) || call < 0 ||
        !ParseStatus(parts[2], r.status))
      return Format("FAIL: неверное правило \"%s\"", item.c_str());
    r.fn = parts[0];
    r.call = uint64_t(call);
    cfg.fails.push_back(r);
  }
  return std::nullopt;
}

// "vq6483_measure:12:0.3, vq6483_check_state_ext:0:0.01": calls that stall.
std::optional<std::string> ParseStalls(const std::string& v, Config& cfg) {
  for (const std::string& item : Split(v, ',')) {
    std::vector<std::string> parts = Split(item, ':');
    long long call;
    StallRule r;
    // The duration takes SI prefixes, so "300m" is 0.3 seconds. The negated range test also
    // refuses a NaN, for which both comparisons are false; separate "less than" and "greater than"
    // tests would let it through.
    if (parts.size() != 3 || !ParseInt(parts[1], call) || call < 0 || !ParseValue(Trim(parts[2]), r.seconds) ||
        !(r.seconds >= 0.0 && r.seconds <= 3600.0))
      return Format("STALL: неверное правило \"%s\"", item.c_str());
    r.fn = Trim(parts[0]);
    r.call = uint64_t(call);
    cfg.stalls.push_back(r);
  }
  return std::nullopt;
}

// "0xBFFC080D" or "0xBFFC080D@vq6483_measure:3".
std::optional<std::string> ParseLinkLoss(const std::string& v, Config& cfg) {
  // Splits "0xBFFC080D@vq6483_measure:3" into the status and the trigger "vq6483_measure:3".
  // Without '@' the whole text is the status and no trigger is stored.
  std::string status = v, when;
  size_t at = v.find('@');
  if (at != std::string::npos) {
    status = Trim(v.substr(0, at));
    when = Trim(v.substr(at + 1));
  }
  // Status words with the top bit set are negative as int32_t, so errors and 0 pass while positive
  // codes are refused.
  if (!ParseStatus(status, cfg.linkLoss) || cfg.linkLoss > 0)
    return Format("LINK_LOSS: неверный статус \"%s\"", v.c_str());
  // Cleared before the trigger is read, so that a new LINK_LOSS without '@' does not inherit the
  // function and call of an earlier one.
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

// Tokens of one statement, comments cut off.
std::vector<std::string> Tokens(std::string line) {
  // Unlike in the INI reader, '#' or ';' ends a statement wherever it stands, so neither can be
  // part of a name or value.
  size_t comment = line.find_first_of("#;");
  if (comment != std::string::npos) line.resize(comment);
  std::vector<std::string> tok;
  // Splitting by spaces and then by tabs allows any mix of the two, and the trimming in Split
  // removes the '\r' of a file with CRLF line ends. A blank or comment-only line gives no tokens.
  for (const std::string& t : Split(line, ' '))
    for (const std::string& u : Split(t, '\t')) tok.push_back(u);
  return tok;
}

// A point of a statement: a number, a defined name or GND.
std::optional<std::string> Node(const Config& cfg, const std::string& token, int& node) {
  // The chassis is node cfg.points, one past the last real point: with 400 points, GND is 400.
  // Callers that index per-point vectors must refuse it themselves with a test against cfg.points.
  std::string key = Upper(token);
  if (key == "GND") {
    node = cfg.points;
    return std::nullopt;
  }
  long long p;
  // Numbers are tried before names, so a name that reads as a number, though Define accepts it, is
  // never reached through this function.
  if (ParseInt(token, p)) {
    if (p < 0 || p >= cfg.points) return Format("точка %lld вне коммутатора", p);
    node = int(p);
    return std::nullopt;
  }
  auto it = cfg.names.find(key);
  if (it == cfg.names.end()) return Format("неизвестная точка \"%s\"", token.c_str());
  node = it->second;
  return std::nullopt;
}

std::optional<std::string> Define(Config& cfg, const std::string& name, int point) {
  std::string key = Upper(name);
  // emplace leaves an existing entry alone and reports it, so a name cannot be silently moved to
  // another point. Names are compared in upper case, which makes "x1:1" and "X1:1" the same.
  if (key == "GND" || !cfg.names.emplace(key, point).second)
    return Format("имя %s уже определено", name.c_str());
  return std::nullopt;
}

// A command line of the unit: "word1:word2".
bool ParseLine(const std::string& text, uint32_t line[2]) {
  std::vector<std::string> parts = Split(text, ':');
  long long a, b;
  // Each word must fit 32 unsigned bits. The line array is written only after both words pass.
  if (parts.size() != 2 || !ParseInt(parts[0], a) || !ParseInt(parts[1], b) || a < 0 || b < 0 ||
      a > 0xFFFFFFFFLL || b > 0xFFFFFFFFLL)
    return false;
  line[0] = uint32_t(a);
  line[1] = uint32_t(b);
  return true;
}

// A coil: the unit's line "word1:word2", or a module's channel on a line
// "tag/channel/line" (line 0: any line).
bool ParseCoil(const std::string& text, Element& e) {
  size_t last = text.rfind('/');
  // No slash means a line of the unit itself; coilTag is then left untouched, and only the word
  // pair is filled.
  if (last == std::string::npos) return ParseLine(text, e.line);
  size_t mid = last ? text.rfind('/', last - 1) : std::string::npos;
  long long ch, line;
  if (mid == std::string::npos || mid == 0 || !ParseInt(text.substr(mid + 1, last - mid - 1), ch) ||
      !ParseInt(text.substr(last + 1), line) || ch < 1 || ch > 0xFFFF || line < 0 || line > 0xFFFF)
    return false;
  e.coilTag = Upper(text.substr(0, mid));
  e.coilChannel = int(ch);
  e.coilLine = int(line);
  return true;
}

// Metres along which two pieces lie side by side: wires of a bundle are
// laid from their a ends.
double Overlap(const Config::LaidPiece& p, const Config::LaidPiece& q) {
  // The common part of two intervals in metres: 0 to 1.5 and 1 to 3 share 0.5. Intervals that do
  // not meet would give a negative length, which becomes 0.
  return std::max(0.0, std::min(p.to, q.to) - std::max(p.from, q.from));
}

// A wire with a length joins the bundle: each of its conductors gets its
// capacitance to the chassis and to the wire laid before it, in proportion
// to the metres it runs.
void LayWire(Config& cfg, Config::LaidWire w) {
  // The wire is appended to cfg.laid only after its capacitances are made, so lastWire still names
  // the previous wire in the loop and the new one is not compared with itself. Coupling reaches
  // only that one neighbour; wires laid earlier are not considered.
  Harness& h = cfg.harness;
  for (const Config::LaidPiece& p : w.pieces) {
    double toChassis = (p.to - p.from) * cfg.wireCGnd;
    if (toChassis > 0.0) h.elems.push_back({ElemKind::Cap, p.node, cfg.points, toChassis});
    // -1 means nothing lies beside the new wire: at the start of a netlist, or after HARNESS or
    // CUT reset it.
    if (cfg.lastWire < 0) continue;
    for (const Config::LaidPiece& q : cfg.laid[cfg.lastWire].pieces) {
      double near = Overlap(p, q) * cfg.wireCNear;
      // Wires that share a point would otherwise get a capacitor from a node to itself.
      if (near > 0.0 && p.node != q.node) h.elems.push_back({ElemKind::Cap, p.node, q.node, near});
    }
  }
  cfg.laid.push_back(std::move(w));
  cfg.lastWire = int(cfg.laid.size()) - 1;
}

// The wire with a length that ends at a node, -1 none.
int LaidWireAt(const Config& cfg, int node) {
  // When several wires end at the node, the one laid first is found, which decides the wire TWIST
  // works on.
  for (size_t k = 0; k < cfg.laid.size(); ++k)
    if (cfg.laid[k].a == node || cfg.laid[k].b == node) return int(k);
  return -1;
}

// CONNECTOR name first count: names name:1 .. name:count for the points from first on.
std::optional<std::string> ConnectorStatement(Config& cfg, const std::vector<std::string>& tok) {
  long long first, count;
  if (tok.size() != 4 || !ParseInt(tok[2], first) || !ParseInt(tok[3], count) || count < 1)
    return std::string("ожидается CONNECTOR имя первая_точка число_контактов");
  // The sum may equal cfg.points, since the last pin is on first + count - 1. "CONNECTOR X1 10 3"
  // names X1:1, X1:2 and X1:3 for points 10, 11 and 12 and needs at least 13 points.
  if (first < 0 || first + count > cfg.points)
    return Format("соединитель %s выходит за точки коммутатора", tok[1].c_str());
  for (long long pin = 1; pin <= count; ++pin)
    if (auto e = Define(cfg, tok[1] + ":" + std::to_string(pin), int(first + pin - 1))) return e;
  return std::nullopt;
}

// POINT name point: a name for one point.
std::optional<std::string> PointStatement(Config& cfg, const std::vector<std::string>& tok) {
  long long p;
  // The point must be a number here; an already defined name is not looked up.
  if (tok.size() != 3 || !ParseInt(tok[2], p)) return std::string("ожидается POINT имя точка");
  if (p < 0 || p >= cfg.points) return Format("точка %lld вне коммутатора", p);
  return Define(cfg, tok[1], int(p));
}

// LEAD point ohms: the fixture lead of a point.
std::optional<std::string> LeadStatement(Config& cfg, const std::vector<std::string>& tok) {
  Harness& h = cfg.harness;
  int p;
  double r;
  if (tok.size() != 3) return std::string("ожидается LEAD точка сопротивление");
  if (auto e = Node(cfg, tok[1], p)) return e;
  // Node returns cfg.points for GND, one past the end of the lead vector, so the chassis must be
  // refused before the write below.
  if (p >= cfg.points) return std::string("у корпуса нет вывода");
  if (!ParseValue(tok[2], r) || r < 0) return Format("неверное значение \"%s\"", tok[2].c_str());
  h.lead[p] = r;
  return std::nullopt;
}

// PROBES plus minus | PROBES OFF: where the meter's own probes touch.
std::optional<std::string> ProbesStatement(Config& cfg, const std::vector<std::string>& tok) {
  Harness& h = cfg.harness;
  if (tok.size() == 2 && Upper(tok[1]) == "OFF") {
    // -1 on both sides marks the probes as not touching anything.
    h.probePlus = h.probeMinus = -1;
    return std::nullopt;
  }
  int a, b;
  if (tok.size() != 3) return std::string("ожидается PROBES точка точка или PROBES OFF");
  if (auto e = Node(cfg, tok[1], a)) return e;
  if (auto e = Node(cfg, tok[2], b)) return e;
  if (a == b) return std::string("щупы на одной точке");
  // a and b differ at this point, so at most one of them is the chassis and a single swap is
  // enough to keep probePlus a real point.
  if (a >= cfg.points) std::swap(a, b);  // the chassis is always the minus side
  h.probePlus = a;
  h.probeMinus = b;
  return std::nullopt;
}

// NOISE relative | SEED n: the readings' scatter and the seed of the random draws.
std::optional<std::string> NoiseOrSeedStatement(Config& cfg, const std::string& kw,
                                                const std::vector<std::string>& tok) {
  Harness& h = cfg.harness;
  double v;
  long long seed;
  if (tok.size() != 2) return Format("ожидается %s значение", kw.c_str());
  if (kw == "NOISE") {
    // The scatter is a fraction of the reading, limited to 0 to 1.
    if (!ParseValue(tok[1], v) || v < 0 || v > 1)
      return Format("неверное значение \"%s\"", tok[1].c_str());
    h.noise = v;
  } else {
    if (!ParseInt(tok[1], seed) || seed < 0) return Format("неверное значение \"%s\"", tok[1].c_str());
    h.seed = uint64_t(seed);
  }
  return std::nullopt;
}

// RELAY coil_line contact_a contact_b [no|nc] [operate_ms release_ms]
std::optional<std::string> RelayStatement(Config& cfg, const std::vector<std::string>& tok) {
  Harness& h = cfg.harness;
  Element e{ElemKind::Relay, 0, 0, 0.0};
  if (tok.size() < 4 || tok.size() > 7 || tok.size() == 6)
    return std::string("ожидается RELAY линия контакт контакт [no|nc] [срабатывание_мс отпускание_мс]");
  if (!ParseCoil(tok[1], e)) return Format("неверная командная линия \"%s\"", tok[1].c_str());
  if (auto err = Node(cfg, tok[2], e.a)) return err;
  if (auto err = Node(cfg, tok[3], e.b)) return err;
  size_t k = 4;
  // k moves on only when this token was a contact type, so what is left after it must be either
  // the two times or nothing.
  if (k < tok.size() && (Upper(tok[k]) == "NO" || Upper(tok[k]) == "NC")) e.nc = Upper(tok[k++]) == "NC";
  // Defaults in milliseconds. The element stores seconds, so 10 and 5 become 0.01 and 0.005 below.
  double ms[2] = {10.0, 5.0};
  if (tok.size() - k == 2) {
    for (int i = 0; i < 2; ++i)
      if (!ParseValue(tok[k + i], ms[i]) || ms[i] < 0)
        return Format("неверное значение \"%s\"", tok[k + i].c_str());
  } else if (k != tok.size()) {
    return Format("неверное значение \"%s\"", tok[k].c_str());
  }
  e.operate = ms[0] / 1000.0;
  e.release = ms[1] / 1000.0;
  e.conductor = true;
  h.elems.push_back(e);
  return std::nullopt;
}

// CMDLINE coil point volts [ohms]: what a command line puts on the
// harness while a module's channel (or the unit's line) is on it.
std::optional<std::string> CmdLineStatement(Config& cfg, const std::vector<std::string>& tok) {
  Harness& h = cfg.harness;
  Element e{ElemKind::VSource, 0, cfg.points, 0.0, 1.0};
  // The token count is tested first, so tok[1] exists when ParseCoil reads it. The source stands
  // between the named point and the chassis.
  if (tok.size() < 4 || tok.size() > 5 || !ParseCoil(tok[1], e))
    return std::string("ожидается CMDLINE линия точка вольт [сопротивление]");
  if (auto err = Node(cfg, tok[2], e.a)) return err;
  if (!ParseValue(tok[3], e.value)) return Format("неверное значение \"%s\"", tok[3].c_str());
  if (tok.size() == 5 && (!ParseValue(tok[4], e.rs) || e.rs <= 0))
    return Format("неверное значение \"%s\"", tok[4].c_str());
  // Marks the source as depending on its command line, which sets it apart from a plain VSOURCE
  // element.
  e.gated = true;
  h.elems.push_back(e);
  return std::nullopt;
}

// ADC tag/channel plus [minus]: a measuring module's input on the harness.
std::optional<std::string> AdcStatement(Config& cfg, const std::vector<std::string>& tok) {
  // A scratch element, used only to receive what ParseCoil reads; it never enters the harness. The
  // "/0" added to the text completes the three-part form: "adc1/3" becomes "adc1/3/0" and gives
  // tag ADC1, channel 3.
  Element coil{ElemKind::Res, 0, 0, 0.0};
  // The second input stays on the chassis unless the statement names another point.
  AdcWire w{0, cfg.points};
  if (tok.size() < 3 || tok.size() > 4 || !ParseCoil(tok[1] + "/0", coil) || coil.coilTag.empty())
    return std::string("ожидается ADC модуль/канал точка [точка]");
  if (auto err = Node(cfg, tok[2], w.a)) return err;
  if (tok.size() == 4)
    if (auto err = Node(cfg, tok[3], w.b)) return err;
  // Plain assignment, so a second ADC statement for the same channel replaces its wiring.
  cfg.adc[{coil.coilTag, coil.coilChannel}] = w;
  return std::nullopt;
}

// BROKEN a b metres fraction: a wire with a length, broken at the given
// fraction of it from a. The two pieces do not conduct to each other;
// each keeps the capacitances of its own metres.
std::optional<std::string> BrokenStatement(Config& cfg, const std::vector<std::string>& tok) {
  int a, b;
  double metres, at;
  if (tok.size() != 5) return std::string("ожидается BROKEN точка точка длина доля");
  if (auto err = Node(cfg, tok[1], a)) return err;
  if (auto err = Node(cfg, tok[2], b)) return err;
  if (a == b || a >= cfg.points || b >= cfg.points) return std::string("провод между двумя разными точками");
  if (!ParseValue(tok[3], metres) || metres <= 0) return Format("неверное значение \"%s\"", tok[3].c_str());
  if (!ParseValue(tok[4], at) || at < 0 || at > 1) return Format("неверная доля \"%s\"", tok[4].c_str());
  // Both pieces are measured from end a: with 4 metres and a fraction of 0.25, a owns 0 to 1 and b
  // owns 1 to 4. No resistor is added between them. At a fraction of 0 or 1 one piece has no
  // length and so adds no capacitance.
  LayWire(cfg, {a, b, {{a, 0.0, at * metres}, {b, at * metres, metres}}});
  return std::nullopt;
}

// TWIST a b [farads_per_metre]: the wires with a length that end at a
// and at b are a twisted pair, with a high mutual capacitance over the
// metres they run together.
std::optional<std::string> TwistStatement(Config& cfg, const std::vector<std::string>& tok) {
  Harness& h = cfg.harness;
  int a, b;
  // The configured value per metre, unless the statement gives its own.
  double perMetre = cfg.wireCTwist;
  if (tok.size() < 3 || tok.size() > 4) return std::string("ожидается TWIST точка точка [емкость_на_метр]");
  if (auto err = Node(cfg, tok[1], a)) return err;
  if (auto err = Node(cfg, tok[2], b)) return err;
  if (tok.size() == 4 && (!ParseValue(tok[3], perMetre) || perMetre <= 0))
    return Format("неверное значение \"%s\"", tok[3].c_str());
  // The wires must have been laid by earlier WIRE or BROKEN statements, so TWIST has to follow
  // them in the netlist.
  int wa = LaidWireAt(cfg, a), wb = LaidWireAt(cfg, b);
  if (wa < 0 || wb < 0) return Format("у %s нет провода с длиной", (wa < 0 ? tok[1] : tok[2]).c_str());
  if (wa == wb) return std::string("провод не свивается сам с собой");
  for (const Config::LaidPiece& p : cfg.laid[wa].pieces)
    for (const Config::LaidPiece& q : cfg.laid[wb].pieces) {
      // Pairs of pieces that never run side by side give 0 and add nothing. For a broken wire the
      // pieces on each side of the break are coupled separately. This comes on top of the
      // capacitance LayWire may already have given neighbouring wires.
      double mutual = Overlap(p, q) * perMetre;
      if (mutual > 0.0) h.elems.push_back({ElemKind::Cap, p.node, q.node, mutual});
    }
  return std::nullopt;
}

// PROBE point [ohms]: the hand-held probe is wired to that point; TOUCH
// and LIFT then put its tip on a contact and take it off again.
std::optional<std::string> ProbeStatement(Config& cfg, const std::vector<std::string>& tok) {
  int p;
  double r = 0.1;
  if (tok.size() < 2 || tok.size() > 3) return std::string("ожидается PROBE точка [сопротивление]");
  if (auto e = Node(cfg, tok[1], p)) return e;
  if (p >= cfg.points) return std::string("щуп не может быть корпусом");
  if (tok.size() == 3 && (!ParseValue(tok[2], r) || r < 0))
    return Format("неверное значение \"%s\"", tok[2].c_str());
  // Only remembers the probe; nothing is added to the harness until TOUCH. A tip already resting
  // on a contact keeps its old point and resistance until the next TOUCH or LIFT.
  cfg.probePoint = p;
  cfg.probeOhms = r;
  return std::nullopt;
}

// The probe's tip leaves where it rested; TOUCH puts it on the contact.
std::optional<std::string> TouchOrLiftStatement(Config& cfg, const std::string& kw,
                                                const std::vector<std::string>& tok) {
  Harness& h = cfg.harness;
  // Stays -1 for LIFT, which then only removes the tip.
  int target = -1;
  if (cfg.probePoint < 0) return std::string("щуп не задан (PROBE)");
  if (kw == "TOUCH") {
    if (tok.size() != 2) return std::string("ожидается TOUCH точка");
    if (auto e = Node(cfg, tok[1], target)) return e;
    if (target == cfg.probePoint) return std::string("щуп не может касаться своей точки");
  } else if (tok.size() != 1) {
    return std::string("ожидается LIFT");
  }
  // Done after all checks, so a wrong TOUCH leaves the tip where it was. Removing the old tip
  // first keeps at most one in the harness. The chassis is a permitted target.
  std::erase_if(h.elems, [](const Element& e) { return e.probeTip; });
  if (target >= 0) {
    Element tip{ElemKind::Res, cfg.probePoint, target, cfg.probeOhms, 0.0, true};
    tip.probeTip = true;
    h.elems.push_back(tip);
  }
  return std::nullopt;
}
// The elements between two points: their keyword, kind, how many values
// follow the points and the values' defaults.
struct ElementKindEntry {
  const char* kw;
  ElemKind kind;
  // A Res entry with this flag may have 0 ohms, as SHORT does by default; without it,
  // ElementStatement demands a value above 0.
  bool conductor;
  // Limits for the number of tokens after the two points. Values that are left out come from
  // defaults, in the order of the statement.
  int minValues, maxValues;
  double defaults[3];
};
// NetlistStatement searches this table by keyword. Four keywords share the kind Intermittent, so
// IntermittentValues has to tell them apart by the text of the keyword.
const ElementKindEntry kElementKinds[] = {
    {"WIRE", ElemKind::Res, true, 0, 2, {0.05, 0, 0}},
    {"SHORT", ElemKind::Res, true, 0, 1, {0.0, 0, 0}},
    {"RES", ElemKind::Res, false, 1, 1, {0, 0, 0}},
    {"LEAK", ElemKind::Res, false, 1, 1, {0, 0, 0}},
    {"CAP", ElemKind::Cap, false, 1, 1, {0, 0, 0}},
    {"FIXCAP", ElemKind::Cap, false, 1, 1, {0, 0, 0}},
    {"DIODE", ElemKind::Diode, false, 0, 2, {0.65, 1.0, 0}},
    {"IND", ElemKind::Ind, true, 1, 2, {0, 0.1, 0}},
    {"VSOURCE", ElemKind::VSource, false, 1, 3, {0, 0, 1.0}},
    {"BREAKDOWN", ElemKind::Breakdown, false, 1, 1, {0, 0, 0}},
    {"INTERMITTENT", ElemKind::Intermittent, true, 3, 3, {0, 0, 0}},
    {"TIMED", ElemKind::Intermittent, true, 3, 4, {0, 0, 0}},
    {"WOBBLE", ElemKind::Intermittent, true, 3, 4, {0, 0, 0}},
    {"STEPR", ElemKind::Intermittent, true, 3, 3, {0, 0, 0}},
};

// The values of an intermittent contact (INTERMITTENT, TIMED, WOBBLE, STEPR).
std::optional<std::string> IntermittentValues(const std::string& kw, const double v[4], Element& e) {
  // e.value already holds v[0] when this is called; each branch spreads the other values over the
  // shared fields. In "WOBBLE a b 1 5 2" the contact has 1 ohm for one second, then 5 ohms for one
  // second, from time 0.
  if (kw == "WOBBLE") {
    // ohms1 for the first half of every period from start, ohms2 for the other half.
    e.rs = v[1];
    e.period = v[2];
    e.closedFor = v[2] / 2.0;
    e.start = v[3];
    e.pattern = true;
    e.second = 0;
    // Written as "not above 0" so that a NaN is refused along with zero and negative values.
    if (!(e.value > 0) || !(e.rs > 0) || !(e.period > 0))
      return std::string("ожидается WOBBLE точка точка сопротивление1 сопротивление2 период [начало]");
    // This field carries the probability of INTERMITTENT, so the timed pattern clears it.
    e.ac = 0.0;
    return std::nullopt;
  }
  if (kw == "STEPR") {
    // ohms1 until `at` seconds after the statement took effect, ohms2 from then on.
    e.rs = v[0];
    // The order is crossed compared with WOBBLE: value takes the second resistance and rs the
    // first, because value belongs to the closed phase that begins at start. "STEPR a b 1 50 3"
    // gives 1 ohm before second 3 and 50 ohms after it.
    e.value = v[1];
    e.start = v[2];
    // The period and closed time are so long that the closed phase, once begun, does not end in
    // practice. The closed time is still shorter than the period.
    e.period = 1e300;
    e.closedFor = 1e299;
    e.pattern = true;
    e.relative = true;
    e.second = 1;
    if (!(e.value > 0) || !(e.rs > 0))
      return std::string("ожидается STEPR точка точка сопротивление1 сопротивление2 момент");
    e.ac = 0.0;
    return std::nullopt;
  }
  if (kw == "TIMED") {
    e.rs = 1e15;  // open between the closings
    // "TIMED a b 0.1 2 0.5" closes at 0.1 ohm for 0.5 seconds out of every 2. The closed time must
    // be shorter than the period, or the contact would never open. The start is 0 if left out.
    e.period = v[1];
    e.closedFor = v[2];
    e.start = v[3];
    if (!(e.value > 0) || !(e.period > 0) || !(e.closedFor > 0) || e.closedFor >= e.period)
      return std::string("ожидается TIMED точка точка сопротивление период время_замыкания [начало]");
  } else {
    // For a plain INTERMITTENT the values are the closed resistance, the open resistance and the
    // probability, in that order.
    e.rs = v[1];
    e.ac = v[2];
  }
  return std::nullopt;
}

// An element between two points: "KIND a b values...".
std::optional<std::string> ElementStatement(Config& cfg, const ElementKindEntry& k, const std::string& kw,
                                            const std::vector<std::string>& tok) {
  Harness& h = cfg.harness;
  // Negative when a point is missing: "WIRE a" gives -1, which is below every minimum in the
  // table. The check below thus also guarantees that tok[1] and tok[2] exist.
  int values = int(tok.size()) - 3;
  if (values < k.minValues || values > k.maxValues) return Format("неверное число значений у %s", k.kw);
  Element e{k.kind, 0, 0, k.defaults[0], k.defaults[1], k.conductor};
  if (auto err = Node(cfg, tok[1], e.a)) return err;
  if (auto err = Node(cfg, tok[2], e.b)) return err;
  // The fourth slot is the optional start time of TIMED and WOBBLE, and has no entry in the
  // table's defaults.
  double v[4] = {k.defaults[0], k.defaults[1], k.defaults[2], 0.0};
  for (int i = 0; i < values; ++i) {
    // The first two values of a VSOURCE may be negative; its third, the resistance, may not.
    bool signedValue = k.kind == ElemKind::VSource && i < 2;  // a source may be either way round
    if (!ParseValue(tok[3 + i], v[i]) || (!signedValue && v[i] < 0))
      return Format("неверное значение \"%s\"", tok[3 + i].c_str());
  }
  e.value = v[0];
  switch (k.kind) {
    case ElemKind::Diode: e.rs = v[1]; break;
    case ElemKind::Ind: e.rs = v[1]; break;
    // The sign of the second value is dropped here, so -5 and 5 give the same element.
    case ElemKind::VSource: e.ac = std::fabs(v[1]); e.rs = v[2]; break;
    case ElemKind::Intermittent:
      if (auto err = IntermittentValues(kw, v, e)) return err;
      break;
    default: break;
  }
  // Resistors marked as conductors are left out, since WIRE and SHORT may have 0 ohms; RES and
  // LEAK may not.
  bool positive = k.kind == ElemKind::Cap || k.kind == ElemKind::Ind || k.kind == ElemKind::Breakdown ||
                  (k.kind == ElemKind::Res && !k.conductor);
  if (positive && e.value <= 0) return Format("значение %s должно быть больше 0", k.kw);
  if ((k.kind == ElemKind::Diode || k.kind == ElemKind::VSource) && e.rs <= 0)
    return Format("сопротивление %s должно быть больше 0", k.kw);
  if (k.kind == ElemKind::Intermittent && (e.value <= 0 || e.rs <= 0 || e.ac > 1))
    return std::string("ожидается INTERMITTENT точка точка сопротивление сопротивление_обрыва вероятность");
  e.fixture = kw == "FIXCAP";
  // The size before the push is the index of the new element. It is needed because e is copied
  // into the vector, so later changes must go to the stored copy.
  const int self = int(h.elems.size());
  h.elems.push_back(e);
  // Only a stated length above 0 lays the wire in the bundle. "WIRE a b 0.05 3" makes the resistor
  // and the capacitances of 3 metres; "WIRE a b 0.05" makes the resistor alone.
  if (kw == "WIRE" && values == 2 && v[1] > 0) {
    h.elems[self].ac = v[1];  // the length rides in the spare field
    // One piece at node a carries the whole length, as the wire is unbroken and its two ends
    // conduct to each other.
    LayWire(cfg, {e.a, e.b, {{e.a, 0.0, v[1]}}});
  }
  return std::nullopt;
}

// One netlist statement (drivers/README.md).
std::optional<std::string> NetlistStatement(Config& cfg, const std::vector<std::string>& tok) {
  // tok must not be empty; both callers check that. Statements with a form of their own are tried
  // first, then the table of two-point elements. ReadNetlist and ApplyStatement share this path,
  // so every netlist statement can also be given while the unit runs.
  std::string kw = Upper(tok[0]);
  if (kw == "CONNECTOR") return ConnectorStatement(cfg, tok);
  if (kw == "POINT") return PointStatement(cfg, tok);
  if (kw == "LEAD") return LeadStatement(cfg, tok);
  if (kw == "PROBES") return ProbesStatement(cfg, tok);
  if (kw == "NOISE" || kw == "SEED") return NoiseOrSeedStatement(cfg, kw, tok);
  if (kw == "RELAY") return RelayStatement(cfg, tok);
  if (kw == "CMDLINE") return CmdLineStatement(cfg, tok);
  if (kw == "ADC") return AdcStatement(cfg, tok);
  if (kw == "BROKEN") return BrokenStatement(cfg, tok);
  if (kw == "TWIST") return TwistStatement(cfg, tok);
  if (kw == "PROBE") return ProbeStatement(cfg, tok);
  if (kw == "TOUCH" || kw == "LIFT") return TouchOrLiftStatement(cfg, kw, tok);
  for (const ElementKindEntry& k : kElementKinds)
    if (kw == k.kw) return ElementStatement(cfg, k, kw, tok);
  return Format("неизвестный элемент \"%s\"", tok[0].c_str());
}

// Replaces the harness, names and laid wires, then applies the file line by line up to the first
// error. cfg.points must be final beforehand: it sizes lead, bounds every point and is the number
// of the chassis node.
std::optional<std::string> ReadNetlist(Config& cfg, const std::string& file) {
  std::string text, why;
  if (const int r = ReadFileText(file, TEXT_FILE_SIZE_MAX, &text, &why))
    return r == FILE_ERR_NOT_FOUND ? Format("не удалось открыть файл %s", file.c_str()) : why;
  cfg.harness = Harness{};
  // The fresh Harness has dropped the vector LoadConfig sized, and LEAD writes into it by point
  // number.
  cfg.harness.lead.assign(cfg.points, 0.0);
  cfg.names.clear();
  cfg.laid.clear();
  cfg.lastWire = -1;
  int lineNo = 0;
  std::optional<std::string> err;
  ForEachLine(text, [&](const std::string& line) {
    // Counted before blank lines are skipped, so the number in a message matches the line in an
    // editor.
    ++lineNo;
    std::vector<std::string> tok = Tokens(line);
    if (tok.empty()) return true;
    if (auto e = NetlistStatement(cfg, tok)) err = Format("%s: строка %d: %s", file.c_str(), lineNo, e->c_str());
    // False after an error, which ends the reading and keeps the first message.
    return !err;
  });
  return err;
}

// "export:call": one call of an export, the call-th (from 1) on the session.
std::optional<std::string> ParseCall(const char* key, const std::string& v, std::string& fn, uint64_t& call) {
  std::vector<std::string> parts = Split(Trim(v), ':');
  long long n;
  // fn and call are written only once the text has passed, so a refused value leaves the earlier
  // setting in place.
  if (parts.size() != 2 || !ParseInt(parts[1], n) || n < 1) return Format("%s: неверный вызов \"%s\"", key, v.c_str());
  fn = parts[0];
  call = uint64_t(n);
  return std::nullopt;
}

// "12:1=5, 7=2": relays with a raised contact resistance.
std::optional<std::string> ParseRaised(const std::string& v, Config& cfg) {
  for (const std::string& item : Split(v, ',')) {
    size_t eq = item.find('=');
    // Without '=' the part before it is taken as empty, which gives no parts; the test below then
    // refuses the item.
    std::vector<std::string> parts = Split(item.substr(0, eq == std::string::npos ? 0 : eq), ':');
    long long p, bus = 0;
    double ohms;
    if (eq == std::string::npos || parts.empty() || parts.size() > 2 || !ParseInt(parts[0], p) ||
        (parts.size() == 2 && (!ParseInt(parts[1], bus) || bus < 1 || bus > 2)) ||
        !ParseValue(Trim(item.substr(eq + 1)), ohms) || ohms < 0)
      return Format("RAISED_RELAYS: неверный элемент \"%s\"", item.c_str());
    if (p < 0 || p >= cfg.points) return Format("RAISED_RELAYS: точка %lld вне коммутатора", p);
    // Index b is the bus number less 1. "12:1=5" sets raised[0][12] to 5, while "7=2" sets point 7
    // on both buses. The value is assigned, not added, so a later entry replaces an earlier one
    // and 0 removes the increase.
    for (int b = 0; b < 2; ++b)
      if (bus == 0 || bus == b + 1) cfg.raised[b][p] = ohms;
  }
  return std::nullopt;
}

// "20, 21": points whose four-wire sense line is broken.
std::optional<std::string> ParsePoints(const char* key, const std::string& v, Config& cfg,
                                       std::vector<uint8_t>& out) {
  for (const std::string& item : Split(v, ',')) {
    long long p;
    if (!ParseInt(item, p) || p < 0 || p >= cfg.points)
      return Format("%s: неверная точка \"%s\"", key, item.c_str());
    // Sets a flag only; the joints built from senseOpen change when SyncFourWireJoints runs next.
    out[p] = 1;
  }
  return std::nullopt;
}

// The modules of "vxi6483.ini": sections LOBRA_1 .. LOBRA_371 with Slot and
// MF_No; Chan1 (1-based) follows the previous module by default.
std::optional<std::string> ReadLayout(const Ini& ini, std::vector<SwitchModule>& modules) {
  // The 0-based channel after the last module read. If LOBRA_1 gives neither Chan1 nor nChans, it
  // takes 0 to 199 and the next module starts at 200 unless its own Chan1 says otherwise.
  int next = 0;
  for (int k = 1; k <= kMaxModules; ++k) {
    std::string sec = "LOBRA_" + std::to_string(k);
    // Sections without Slot or MF_No are passed over without an error, so the numbering may have
    // gaps. Only the presence of these two keys matters; their values are not read.
    if (!IniGet(ini, sec.c_str(), "SLOT") || !IniGet(ini, sec.c_str(), "MF_NO")) continue;
    long long chan1 = next + 1, count = kDefaultModuleChannels;
    auto c1 = IniGet(ini, sec.c_str(), "CHAN1");
    auto nc = IniGet(ini, sec.c_str(), "NCHANS");
    if ((c1 && !ParseInt(*c1, chan1)) || (nc && !ParseInt(*nc, count)) || chan1 < 1 || count < 1)
      return Format("[%s]: неверные Chan1 или nChans", sec.c_str());
    // Keeps each module's last channel within the 16-bit limit of kMaxPoints.
    if (chan1 - 1 + count > kMaxPoints) return Format("[%s]: слишком много каналов", sec.c_str());
    modules.push_back({int(chan1 - 1), int(count)});
    next = int(chan1 - 1 + count);
  }
  return std::nullopt;
}

}  // namespace

// Builds the configuration in a fixed order: file, module layout, number of points, per-point
// vectors, options, netlist, four-wire joints. Each step uses the ones before it. Returns 0, or an
// error code with the reason in detail; after an error cfg is only partly filled.
int32_t LoadConfig(const char* fileArg, Config& cfg, std::string& detail) {
  cfg = Config{};
  cfg.breakdownName = "имитатор";
  Ini ini;
  std::string configPath;
  auto envConfig = EnvPath("VQ6483_CONFIG");
  // The environment outranks the argument. With neither, no file is read and the defaults and
  // environment options alone apply.
  std::string file = envConfig ? *envConfig : (fileArg ? fileArg : "");
  if (!file.empty()) {
    std::string text, why;
    int r = ReadFileText(file, CONFIG_FILE_SIZE_MAX, &text, &why);
    // Only a name without a slash is tried a second time, in the library's folder.
    if (r == FILE_ERR_NOT_FOUND && file.find('/') == std::string::npos) {
      const std::string beside = LibraryFolder() + file;
      r = ReadFileText(beside, CONFIG_FILE_SIZE_MAX, &text, &why);
      // Also taken over when the second file was found but refused. A successful read then makes
      // messages and a relative netlist path refer to the file really used.
      if (r != FILE_ERR_NOT_FOUND) file = beside;
    }
    if (r == 0) {
      // Stays empty if no file was read; error messages then carry no file name.
      configPath = file;
      if (!ReadIni(text, ini)) {
        detail = Format("%s: неверный заголовок раздела", file.c_str());
        return VQ6483_ERROR_CONFIG;
      }
    } else if (r != FILE_ERR_NOT_FOUND) {
      // There but refused: a device, a pipe, a folder, too large.
      detail = why;
      return VQ6483_ERROR_CONFIG;
    } else if (envConfig) {
      // A missing "vxi6483.ini" is no error, a file asked for by name is.
      detail = Format("не удалось открыть файл %s", file.c_str());
      return VQ6483_ERROR_CONFIG;
    }
  }
  // Source of every option below: the environment variable if set and not empty, else the key in
  // the [SIMULATOR] section. If both are absent, the default already in cfg stays.
  auto get = [&](const char* key, const char* env) -> std::optional<std::string> {
    if (auto e = Env(env)) return e;
    return IniGet(ini, "SIMULATOR", key);
  };
  auto fail = [&](const std::string& why) {
    detail = configPath.empty() ? why : configPath + ": " + why;
    return VQ6483_ERROR_CONFIG;
  };

  // Read before the points, because the layout determines their number when POINTS is not given.
  if (auto err = ReadLayout(ini, cfg.modules)) return fail(*err);
  long long points = kDefaultPoints;
  if (auto v = get("POINTS", "VQ6483_POINTS")) {
    if (!ParseInt(*v, points) || points < 1 || points > kMaxPoints)
      return fail(Format("POINTS: неверное число точек \"%s\"", v->c_str()));
  } else if (!cfg.modules.empty()) {
    // The switch reaches to the end of the highest module: modules at 0 with 200 channels and at
    // 300 with 100 give 400 points, including the unoccupied 200 to 299.
    points = 0;
    for (const SwitchModule& m : cfg.modules) points = std::max<long long>(points, m.first + m.count);
  }
  cfg.points = int(points);
  // Without a layout the points are divided into blocks of 200, the last one shorter if needed:
  // 450 points give 200, 200 and 50.
  if (cfg.modules.empty())
    for (int first = 0; first < cfg.points; first += kDefaultModuleChannels)
      cfg.modules.push_back({first, std::min(kDefaultModuleChannels, cfg.points - first)});
  // Points in a gap between modules keep -1. Where modules overlap, the later one owns the point,
  // and channels beyond an explicit smaller POINTS are ignored.
  cfg.moduleOf.assign(cfg.points, -1);
  for (size_t m = 0; m < cfg.modules.size(); ++m)
    for (int k = 0; k < cfg.modules[m].count && cfg.modules[m].first + k < cfg.points; ++k)
      cfg.moduleOf[cfg.modules[m].first + k] = int(m);
  // These vectors must have their full size before the options are read, because the parsers below
  // write by point or module number and check only against the number of points or modules.
  cfg.commonDead.assign(cfg.modules.size(), 0);
  cfg.dead.assign(cfg.points, 0);
  cfg.stuck.assign(cfg.points, 0);
  cfg.raised[0].assign(cfg.points, 0.0);
  cfg.raised[1].assign(cfg.points, 0.0);
  cfg.senseOpen.assign(cfg.points, 0);
  cfg.partner.assign(cfg.points, -1);
  cfg.harness.lead.assign(cfg.points, 0.0);

  if (auto v = get("HWTYPE", "VQ6483_HWTYPE")) {
    long long t;
    if (!ParseInt(*v, t) || t < 1 || t > 99) return fail(Format("HWTYPE: \"%s\"", v->c_str()));
    cfg.hwType = int(t);
  }
  if (auto v = get("MODULE_TYPE", "VQ6483_MODULE_TYPE")) {
    long long t;
    if (!ParseInt(*v, t) || t <= 0 || t > 0x7FFFFFFF) return fail(Format("MODULE_TYPE: \"%s\"", v->c_str()));
    cfg.moduleType = int(t);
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
  if (auto v = get("LCR_METER", "VQ6483_LCR_METER")) cfg.lcrName = *v;
  // Numeric options that share one rule: not negative, SI prefixes allowed, multiplied by scale
  // when stored. RELAY_OPERATE_MS = 10 is thus kept as 0.01 seconds.
  struct {
    const char* key;
    const char* env;
    double* out;
    double scale;
  } values[] = {
      {"TIME_SCALE", "VQ6483_TIME_SCALE", &cfg.timeScale, 1.0},
      {"CLOCK_SLEEP", "VQ6483_CLOCK_SLEEP", &cfg.clockSleep, 1.0},
      {"PACE", "VQ6483_PACE", &cfg.pace, 1.0},
      {"RELAY_OPERATE_MS", "VQ6483_RELAY_OPERATE_MS", &cfg.relayOperate, 1e-3},
      {"RIZ_SOURCE_R", "VQ6483_RIZ_SOURCE_R", &cfg.rizSourceR, 1.0},
      {"ABSORPTION", "VQ6483_ABSORPTION", &cfg.absorption, 1.0},
      {"HV_SOURCE_MAX", "VQ6483_HV_SOURCE_MAX", &cfg.hvSourceMax, 1.0},
      {"WIRE_C_GND", "VQ6483_WIRE_C_GND", &cfg.wireCGnd, 1.0},
      {"WIRE_C_NEAR", "VQ6483_WIRE_C_NEAR", &cfg.wireCNear, 1.0},
      {"WIRE_C_TWIST", "VQ6483_WIRE_C_TWIST", &cfg.wireCTwist, 1.0},
  };
  for (const auto& k : values)
    if (auto v = get(k.key, k.env)) {
      double x;
      // The upper limit of 1000 applies to the two clock settings only; they are recognised by the
      // address of their target.
      if (!ParseValue(*v, x) || x < 0 || ((k.out == &cfg.timeScale || k.out == &cfg.clockSleep) && x > 1000))
        return fail(Format("%s: \"%s\"", k.key, v->c_str()));
      *k.out = x * k.scale;
    }
  if (auto v = get("LINK_REPAIR", "VQ6483_LINK_REPAIR")) {
    long long r;
    if (!ParseInt(*v, r)) return fail(Format("LINK_REPAIR: \"%s\"", v->c_str()));
    // Any integer other than 0 switches it on.
    cfg.linkRepair = r != 0;
  }
  // From here on the options are lists, each checked against the points and modules fixed above.
  // The first wrong one ends loading.
  if (auto v = get("DEAD_RELAYS", "VQ6483_DEAD_RELAYS"))
    if (auto err = ParseRelays("DEAD_RELAYS", *v, cfg, cfg.dead)) return fail(*err);
  if (auto v = get("STUCK_RELAYS", "VQ6483_STUCK_RELAYS"))
    if (auto err = ParseRelays("STUCK_RELAYS", *v, cfg, cfg.stuck)) return fail(*err);
  if (auto v = get("RAISED_RELAYS", "VQ6483_RAISED_RELAYS"))
    if (auto err = ParseRaised(*v, cfg)) return fail(*err);
  if (auto v = get("SENSE_OPEN", "VQ6483_SENSE_OPEN"))
    if (auto err = ParsePoints("SENSE_OPEN", *v, cfg, cfg.senseOpen)) return fail(*err);
  if (auto v = get("COMMON_FAIL", "VQ6483_COMMON_FAIL"))
    if (auto err = ParseCommonFail(*v, cfg)) return fail(*err);
  if (auto v = get("FOURWIRE", "VQ6483_FOURWIRE"))
    if (auto err = ParseFourWire(*v, cfg)) return fail(*err);
  if (auto v = get("LINK_LOSS", "VQ6483_LINK_LOSS"))
    if (auto err = ParseLinkLoss(*v, cfg)) return fail(*err);
  if (auto v = get("DOOR_AT", "VQ6483_DOOR_AT"))
    if (auto err = ParseCall("DOOR_AT", *v, cfg.doorOpenFn, cfg.doorOpenCall)) return fail(*err);
  if (auto v = get("HANG", "VQ6483_HANG"))
    if (auto err = ParseCall("HANG", *v, cfg.hangFn, cfg.hangCall)) return fail(*err);
  if (auto v = get("FAIL", "VQ6483_FAIL"))
    if (auto err = ParseFails(*v, cfg)) return fail(*err);
  if (auto v = get("STALL", "VQ6483_STALL"))
    if (auto err = ParseStalls(*v, cfg)) return fail(*err);

  // A path from the environment is used as it stands, so a relative one counts from the working
  // directory, not from the configuration's folder.
  std::optional<std::string> netlist = EnvPath("VQ6483_NETLIST");
  if (!netlist) {
    netlist = IniGet(ini, "SIMULATOR", "NETLIST");
    // A netlist named in the configuration lies beside it unless its path is absolute.
    if (netlist && !netlist->empty() && (*netlist)[0] != '/')
      netlist = FolderOf(configPath) + *netlist;
  }
  if (netlist && !netlist->empty()) {
    if (auto err = ReadNetlist(cfg, *netlist)) {
      // ReadNetlist already names the netlist file in its messages, so the configuration's path is
      // not put in front as fail would do.
      detail = *err;
      return VQ6483_ERROR_NETLIST;
    }
  }
  // Must follow the netlist, since ReadNetlist starts a new harness and would discard the joints.
  // It also needs FOURWIRE and SENSE_OPEN to have been read.
  SyncFourWireJoints(cfg);
  return 0;
}

// A point and its four-wire partner are the two leads of one UUT contact:
// joined there, unless the sense line is broken. The joint is the fixture's,
// so it stays when the harness is lifted.
void SyncFourWireJoints(Config& cfg) {
  auto& el = cfg.harness.elems;
  // Old joints are removed before they are rebuilt, so the function can be called again after each
  // change without doubling them.
  el.erase(std::remove_if(el.begin(), el.end(), [](const Element& x) { return x.joint; }), el.end());
  for (int p = 0; p < int(cfg.partner.size()); ++p) {
    int q = cfg.partner[p];
    // q <= p skips points without a partner (-1) and the second half of each pair: for "0:1" the
    // joint is made at p = 0 and passed over at p = 1. A broken sense line on either point
    // prevents it.
    if (q <= p || q >= cfg.points || cfg.senseOpen[p] || cfg.senseOpen[q]) continue;
    Element e{ElemKind::Res, p, q, 0.0};
    e.conductor = true;
    // HARNESS OFF sorts elements by this flag, and it is what keeps the joint in place.
    e.fixture = true;
    e.joint = true;
    el.push_back(e);
  }
}

// Applies one run-time statement to cfg and returns the reason if it is refused. loaded is the
// state CLEAR goes back to; door and button belong to the caller and are changed only by DOOR,
// BUTTON and CLEAR.
std::optional<std::string> ApplyStatement(Config& cfg, const Config& loaded, const std::string& text,
                                          int& door, int& button) {
  std::vector<std::string> tok = Tokens(text);
  if (tok.empty()) return std::string("пустая команда");
  std::string kw = Upper(tok[0]);
  // Checks that the keyword has exactly one argument, which makes reading tok[1] valid afterwards.
  auto one = [&](const char* what) -> std::optional<std::string> {
    if (tok.size() != 2) return Format("ожидается %s %s", kw.c_str(), what);
    return std::nullopt;
  };
  if (kw == "CLEAR") {
    // Copies the whole configuration back, so injected faults, added elements and a lifted harness
    // are all undone together.
    cfg = loaded;
    door = button = 0;
    return std::nullopt;
  }
  if (kw == "DOOR" || kw == "BUTTON") {
    long long v;
    if (auto e = one("0|1")) return e;
    if (!ParseInt(tok[1], v) || v < 0 || v > 1) return Format("неверное значение \"%s\"", tok[1].c_str());
    (kw == "DOOR" ? door : button) = int(v);
    return std::nullopt;
  }
  if (kw == "INTERLOCK") {
    if (auto e = one("слово")) return e;
    if (!ParseStatus(tok[1], cfg.interlock)) return Format("неверное значение \"%s\"", tok[1].c_str());
    return std::nullopt;
  }
  if (kw == "DEAD" || kw == "STUCK") {
    if (auto e = one("точка[:шина]")) return e;
    // The argument is one token but may be a list without spaces, such as "7,12:2". Bits are only
    // added here, so a relay recovers through CLEAR.
    return ParseRelays(kw.c_str(), tok[1], cfg, kw == "DEAD" ? cfg.dead : cfg.stuck);
  }
  if (kw == "RAISED") {
    if (tok.size() != 3) return std::string("ожидается RAISED точка[:шина] сопротивление");
    // Rebuilds the form ParseRaised reads: "RAISED 12:1 5" becomes "12:1=5".
    return ParseRaised(tok[1] + "=" + tok[2], cfg);
  }
  if (kw == "COMMON_FAIL") {
    if (auto e = one("модуль[:шина]")) return e;
    return ParseCommonFail(tok[1], cfg);
  }
  if (kw == "LINK_LOSS") {
    if (auto e = one("статус[@функция:вызов]")) return e;
    return ParseLinkLoss(tok[1], cfg);
  }
  if (kw == "SENSE_OPEN") {
    if (auto e = one("точка")) return e;
    if (auto e = ParsePoints("SENSE_OPEN", tok[1], cfg, cfg.senseOpen)) return e;
    // The flag alone would leave the existing joint conducting; rebuilding drops it for the pair
    // that contains this point.
    SyncFourWireJoints(cfg);
    return std::nullopt;
  }
  if (kw == "HARNESS") {
    // The harness comes off the fixture and goes back on: the fixture's
    // leads and capacitances stay, what was placed meanwhile (calibration
    // plugs) goes with the lift.
    if (auto e = one("OFF|ON")) return e;
    std::string how = Upper(tok[1]);
    Harness& h = cfg.harness;
    if (how == "OFF") {
      // A second lift would clear the stored harness just below and lose it, so it is refused.
      if (h.isLifted) return std::string("жгут уже снят");
      h.lifted.clear();
      std::vector<Element> kept;
      // Every element moves to exactly one of the two lists: the fixture's stay connected, the
      // rest wait in lifted for HARNESS ON.
      for (Element& x : h.elems) (x.fixture ? kept : h.lifted).push_back(std::move(x));
      h.elems = std::move(kept);
      h.isLifted = true;
    } else if (how == "ON") {
      if (!h.isLifted) return std::string("жгут не снят");
      std::vector<Element> kept;
      for (Element& x : h.elems)
        if (x.fixture) kept.push_back(std::move(x));
      for (Element& x : h.lifted) kept.push_back(std::move(x));
      h.elems = std::move(kept);
      h.lifted.clear();
      h.isLifted = false;
    } else {
      return std::string("ожидается HARNESS OFF|ON");
    }
    // The next wire laid gets no neighbour capacitance. The laid wires themselves are kept, so
    // TWIST can still find them by their ends.
    cfg.lastWire = -1;
    return std::nullopt;
  }
  if (kw == "CUT") {
    // Opens the harness between two points: every element joining them goes.
    int a, b;
    if (tok.size() != 3) return std::string("ожидается CUT точка точка");
    if (auto e = Node(cfg, tok[1], a)) return e;
    if (auto e = Node(cfg, tok[2], b)) return e;
    auto& el = cfg.harness.elems;
    size_t before = el.size();
    el.erase(std::remove_if(el.begin(), el.end(),
                            [&](const Element& x) {
                              // Capacitances between the two points remain, as the wires still lie
                              // side by side. The ends are compared in both orders, because an
                              // element may have been written either way round.
                              return x.kind != ElemKind::Cap && ((x.a == a && x.b == b) || (x.a == b && x.b == a));
                            }),
             el.end());
    // Nothing removed means the points were not directly joined, which is reported instead of
    // passing as a successful cut.
    if (el.size() == before) return Format("между %s и %s нет элементов", tok[1].c_str(), tok[2].c_str());
    cfg.lastWire = -1;
    return std::nullopt;
  }
  // All other keywords are netlist statements, added to the harness as it stands now; an unknown
  // one is refused there.
  return NetlistStatement(cfg, tok);
}

}  // namespace vqsim
