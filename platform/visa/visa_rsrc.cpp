// Resource names: parsing, the resources the find calls list, find
// expressions, and usbtmc device look-up.
#include <arpa/inet.h>
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/visa/serialmap.h"
#include "platform/visa/visa_internal.h"

namespace visa_detail {
namespace {

// Turns resource names into Resource records with one canonical spelling, lists the resources the
// host can offer, filters names by find expression and maps a USB resource to its /dev node.
// ParseResource splits a name at "::", takes prefix and board number from the first field and
// hands the rest to the parser for that bus. KnownResources joins names from an optional list
// file, the serial ports and the usbtmc nodes; MatchResources then runs a compiled FindPattern
// over such names. UsbDevicePath scans the same nodes with the same id reader as the listing. A
// name that is well formed but not offered gives VI_ERROR_RSRC_NFOUND, a malformed one
// VI_ERROR_INV_RSRC_NAME.
constexpr size_t kMaxName = 255;
constexpr std::streamsize kMaxListFile = 1024 * 1024;

std::string Upper(std::string s) {
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char here and at the other ctype calls.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Fields between "::"; a field in brackets (an IPv6 address) is one field
// whatever colons it holds.
std::vector<std::string> SplitFields(const std::string& s) {
    // The result has at least one field, so callers may read f[0] unchecked. Adjacent separators
    // give an empty field: "A::::B" becomes "A", "", "B".
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        size_t from = start;
        if (start < s.size() && s[start] == '[') {
            size_t close = s.find(']', start);
            // Searching from the bracket's end skips the colons inside:
            // "TCPIP0::[::1]::5025::SOCKET" gives four fields, the second being "[::1]". Without a
            // closing bracket the field is split like any other.
            if (close != std::string::npos) from = close;
        }
        size_t p = s.find("::", from);
        if (p == std::string::npos) {
            f.push_back(s.substr(start));
            return f;
        }
        f.push_back(s.substr(start, p - start));
        start = p + 2;
    }
}

bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(),
                                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Decimal, at most maxDigits digits and at most maxValue.
bool ParseDec(const std::string& s, size_t maxDigits, unsigned long maxValue, unsigned long& v) {
    // Signs and spaces fail the digit test, and the length limit keeps strtoul from overflowing.
    // Leading zeros pass, so "00080" is 80. v may be written even when the range check fails.
    if (!AllDigits(s) || s.size() > maxDigits) return false;
    v = std::strtoul(s.c_str(), nullptr, 10);
    return v <= maxValue;
}

// "0x1AB4" or decimal, 16 bits.
bool ParseId16(const std::string& s, uint16_t& v) {
    unsigned long x = 0;
    // The hexadecimal form takes one to four digits, so it can't exceed 16 bits. Decimal goes
    // through ParseDec: "6836" and "0x1AB4" give the same id.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        std::string h = s.substr(2);
        if (h.empty() || h.size() > 4 ||
            !std::all_of(h.begin(), h.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            return false;
        x = std::strtoul(h.c_str(), nullptr, 16);
    } else if (!ParseDec(s, 5, 0xFFFF, x)) {
        return false;
    }
    v = static_cast<uint16_t>(x);
    return true;
}

bool ValidHost(const std::string& h) {
    if (h.empty() || h.size() > 253) return false;
    if (h.front() == '[') {
        // An IPv6 address, with a zone for a link-local one ("fe80::1%eth0").
        if (h.size() < 4 || h.back() != ']') return false;
        std::string addr = h.substr(1, h.size() - 2), zone;
        // inet_pton does not accept a zone, so it is cut off and checked by itself before the
        // address is parsed.
        size_t pct = addr.find('%');
        if (pct != std::string::npos) {
            zone = addr.substr(pct + 1);
            addr.resize(pct);
            if (zone.empty() || zone.size() > 32 || !std::all_of(zone.begin(), zone.end(), [](char c) {
                    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
                }))
                return false;
        }
        in6_addr a6;
        return inet_pton(AF_INET6, addr.c_str(), &a6) == 1;
    }
    if (h.front() == '-' || h.front() == '.') return false;
    return std::all_of(h.begin(), h.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

bool ValidSerialNumber(const std::string& s) {
    return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

// "TCPIP0" -> prefix "TCPIP", board 0; false when the digits are bad.
bool SplitInterface(const std::string& f, std::string& prefix, std::string& digits) {
    size_t i = f.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(f[i - 1]))) --i;
    // The digits stay text because the callers' limits differ: a board number may reach 65535, a
    // serial port has at most three digits. Missing digits are accepted here.
    prefix = Upper(f.substr(0, i));
    digits = f.substr(i);
    return digits.size() <= 5;
}

ViStatus ParseTcpip(const std::vector<std::string>& f, uint16_t board, Resource& r) {
    // host [::lan device] [::INSTR] are well formed but not offered here.
    if (f.size() < 2 || !ValidHost(f[1])) return VI_ERROR_INV_RSRC_NAME;
    std::string last = Upper(f.back());
    // A raw socket needs exactly four fields: interface, host, port and the word SOCKET in any
    // case.
    if (f.size() == 4 && last == "SOCKET") {
        unsigned long port = 0;
        if (!ParseDec(f[2], 5, 65535, port) || port == 0) return VI_ERROR_INV_RSRC_NAME;
        r.intf = Intf::Tcpip;
        r.board = board;
        r.host = f[1];
        r.port = static_cast<uint16_t>(port);
        r.rsrcClass = "SOCKET";
        // The canonical name is built from the parsed numbers, so "tcpip::host::05025::socket"
        // becomes "TCPIP0::host::5025::SOCKET". The host keeps its spelling.
        r.canonical = "TCPIP" + std::to_string(board) + "::" + r.host + "::" + std::to_string(port) + "::SOCKET";
        return VI_SUCCESS;
    }
    if (f.size() <= 4) {
        for (size_t i = 2; i < f.size(); ++i)
            if (f[i].empty()) return VI_ERROR_INV_RSRC_NAME;
        return VI_ERROR_RSRC_NFOUND;
    }
    return VI_ERROR_INV_RSRC_NAME;
}

ViStatus ParseUsb(const std::vector<std::string>& f, uint16_t board, Resource& r) {
    // Works on a copy so that the optional INSTR ending can be dropped; what remains is interface,
    // vendor, product, serial number and perhaps a USB interface number.
    std::vector<std::string> g = f;
    if (Upper(g.back()) == "INSTR") g.pop_back();
    else if (Upper(g.back()) == "RAW") return g.size() >= 4 ? VI_ERROR_RSRC_NFOUND : VI_ERROR_INV_RSRC_NAME;
    if (g.size() != 4 && g.size() != 5) return VI_ERROR_INV_RSRC_NAME;
    // These calls write into r before the whole name is accepted, so the caller may use r only
    // after VI_SUCCESS.
    if (!ParseId16(g[1], r.vid) || !ParseId16(g[2], r.pid) || !ValidSerialNumber(g[3]))
        return VI_ERROR_INV_RSRC_NAME;
    // -1 means that the name gave no interface number; UsbDevicePath then accepts any interface of
    // the device.
    r.usbIntf = -1;
    if (g.size() == 5) {
        unsigned long n = 0;
        if (!ParseDec(g[4], 3, 255, n)) return VI_ERROR_INV_RSRC_NAME;
        r.usbIntf = static_cast<int>(n);
    }
    r.intf = Intf::Usb;
    r.board = board;
    r.serial = g[3];
    r.rsrcClass = "INSTR";
    char buf[64];
    // Ids are always written as four upper-case hex digits, so decimal and lower-case spellings
    // share one canonical name.
    std::snprintf(buf, sizeof buf, "USB%u::0x%04X::0x%04X::", board, r.vid, r.pid);
    r.canonical = buf + r.serial;
    if (r.usbIntf >= 0) r.canonical += "::" + std::to_string(r.usbIntf);
    r.canonical += "::INSTR";
    return VI_SUCCESS;
}

// Reads at most limit bytes; anything beyond is silently dropped. A file that can't be opened
// gives the same empty string as an empty one. Trailing white space goes too, such as the newline
// that ends a sysfs attribute.
std::string ReadSmallFile(const std::string& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string s(limit, '\0');
    in.read(s.data(), static_cast<std::streamsize>(limit));
    s.resize(static_cast<size_t>(in.gcount()));
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

// The ids of /dev/usbtmcN from sysfs: the device's USB interface lies
// below the USB device that carries idVendor, idProduct and serial.
bool UsbtmcIds(const std::string& node, Resource& r) {
    char real[PATH_MAX];
    std::string link = "/sys/class/usbmisc/" + node + "/device";
    if (!realpath(link.c_str(), real)) return false;
    std::string dev = std::string(real) + "/..";
    std::string vid = ReadSmallFile(dev + "/idVendor", 16), pid = ReadSmallFile(dev + "/idProduct", 16);
    std::string sn = ReadSmallFile(dev + "/serial", 128);
    if (vid.empty() || pid.empty()) return false;
    // sysfs writes these ids as bare hex digits, so "0x" is put in front to keep ParseId16 from
    // reading them as decimal.
    if (!ParseId16("0x" + vid, r.vid) || !ParseId16("0x" + pid, r.pid)) return false;
    // A missing serial number, or one with characters a resource name can't carry, becomes "0".
    // Listing and look-up both come through here, so a name listed with "0" still matches its
    // device.
    r.serial = ValidSerialNumber(sn) ? sn : "0";
    std::string intf = ReadSmallFile(std::string(real) + "/bInterfaceNumber", 16);
    // bInterfaceNumber is hexadecimal: "0a" is interface 10. An unreadable one leaves -1, unknown.
    r.usbIntf = intf.empty() ? -1 : static_cast<int>(std::strtol(intf.c_str(), nullptr, 16));
    return true;
}

std::vector<std::string> UsbtmcNodes() {
    std::vector<std::string> nodes;
    DIR* d = opendir("/dev");
    if (!d) return nodes;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // Six letters plus one to three digits, so usbtmc0 to usbtmc999 qualify.
        if (n.size() > 6 && n.size() <= 9 && n.compare(0, 6, "usbtmc") == 0 && AllDigits(n.substr(6)))
            nodes.push_back(n);
    }
    closedir(d);
    // readdir has no defined order; sorting makes the listing and the choice of the first matching
    // node repeatable. The order is textual: usbtmc10 comes before usbtmc2.
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

// A find expression compiled to a small automaton that is run over a name
// one character at a time (all its states at once), so that no expression,
// nested repeats among them, costs more than its length times the name's.
class FindPattern {
public:
    // false when the expression is malformed.
    bool Compile(const char* expr) {
        // The parser moves p_ through the caller's string, which need only live until Compile
        // returns. Match may be called only after Compile has returned true.
        p_ = expr;
        states_.clear();
        Frag f;
        if (!Alt(f) || *p_) return false;  // a ')' without its '('
        Patch(f.outs, Add(Of(Op::Match)));
        start_ = f.start;
        return true;
    }

    // The whole name must match, not a part of it. cur holds every state reachable after the
    // characters read so far; each character moves the survivors to next. Letter case is ignored:
    // names and single characters are raised to upper case, and sets hold both cases.
    bool Match(const std::string& name) const {
        std::vector<int> cur, next;
        // A state is already in the list being built when its mark equals gen. Raising gen for
        // each character empties all marks at once without clearing the vector.
        std::vector<unsigned> mark(states_.size(), 0);
        unsigned gen = 1;
        AddState(cur, start_, mark, gen);
        for (char ch : name) {
            auto c = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(ch)));
            next.clear();
            ++gen;
            for (int i : cur) {
                const State& st = states_[static_cast<size_t>(i)];
                bool ok = st.op == Op::Any || (st.op == Op::Char && st.c == c) ||
                          (st.op == Op::Set && st.set[c] != st.negate);
                if (ok) AddState(next, st.out, mark, gen);
            }
            cur.swap(next);
            if (cur.empty()) return false;
        }
        return std::any_of(cur.begin(), cur.end(),
                           [&](int i) { return states_[static_cast<size_t>(i)].op == Op::Match; });
    }

private:
    enum class Op : uint8_t { Char, Any, Set, Split, Jump, Match };
    struct State {
        Op op = Op::Match;
        unsigned char c = 0;
        bool negate = false;
        std::bitset<256> set;
        // Indices into states_, not pointers, because Add may move the vector's storage. -1 is an
        // exit not yet connected.
        int out = -1, out1 = -1;
    };
    // A piece of the automaton: where it starts and the exits still open
    // (state, which of its two ways).
    struct Frag {
        int start = -1;
        std::vector<std::pair<int, int>> outs;
    };

    static State Of(Op op) {
        State st;
        st.op = op;
        return st;
    }
    int Add(State st) {
        states_.push_back(st);
        return static_cast<int>(states_.size() - 1);
    }
    // Connects open exits to state to; which 0 is out and 1 is out1. Each exit must be patched
    // once its successor is known, or the path ends there.
    void Patch(const std::vector<std::pair<int, int>>& outs, int to) {
        for (auto [i, which] : outs) (which ? states_[static_cast<size_t>(i)].out1 : states_[static_cast<size_t>(i)].out) = to;
    }
    Frag Single(int st) { return Frag{st, {{st, 0}}}; }

    // Adds i to the list, following Split and Jump at once since they consume no character; only
    // states that test a character, and Match, are listed. The marks also end loops without input:
    // in "(A*)*" the two repeats lead back to each other.
    void AddState(std::vector<int>& list, int i, std::vector<unsigned>& mark, unsigned gen) const {
        std::vector<int> todo{i};
        while (!todo.empty()) {
            int k = todo.back();
            todo.pop_back();
            if (k < 0 || mark[static_cast<size_t>(k)] == gen) continue;
            mark[static_cast<size_t>(k)] = gen;
            const State& st = states_[static_cast<size_t>(k)];
            if (st.op == Op::Split) {
                todo.push_back(st.out1);
                todo.push_back(st.out);
            } else if (st.op == Op::Jump) {
                todo.push_back(st.out);
            } else {
                list.push_back(k);
            }
        }
    }

    // alt := concat ('|' concat)*
    bool Alt(Frag& f) {
        if (!Concat(f)) return false;
        while (*p_ == '|') {
            ++p_;
            Frag g;
            if (!Concat(g)) return false;
            State split = Of(Op::Split);
            split.out = f.start;
            split.out1 = g.start;
            // Both branches' exits stay open together, so whatever follows is reached from either.
            // "A|B|C" nests to the left: a split between the split of A and B, and C.
            Frag h{Add(split), f.outs};
            h.outs.insert(h.outs.end(), g.outs.begin(), g.outs.end());
            f = std::move(h);
        }
        return true;
    }

    // concat := (atom ['*' | '+'])*
    bool Concat(Frag& f) {
        // The leading Jump gives even an empty sequence a start and an exit, so "(|A)B" matches
        // both "B" and "AB".
        f = Single(Add(Of(Op::Jump)));
        while (*p_ && *p_ != '|' && *p_ != ')') {
            // Catches a repeat at the start of a sequence and a doubled one, so "*", "(+A)" and
            // "A**" are all malformed.
            if (*p_ == '*' || *p_ == '+') return false;  // nothing to repeat
            Frag a;
            if (!Atom(a)) return false;
            if (*p_ == '*' || *p_ == '+') {
                State split = Of(Op::Split);
                split.out = a.start;
                int sp = Add(split);
                Patch(a.outs, sp);
                // In both cases the atom's exits lead to the split, which either re-enters the
                // atom or leaves by out1. '*' starts at the split and may skip the atom; '+'
                // starts at the atom and so needs it once. "ASRL?*INSTR" thus takes any run of
                // characters, even none, in the middle.
                a = Frag{*p_ == '*' ? sp : a.start, {{sp, 1}}};
                ++p_;
            }
            Patch(f.outs, a.start);
            f.outs = std::move(a.outs);
        }
        return true;
    }

    // The caller guarantees that p_ is not at the end of the string, since the first character is
    // consumed unchecked.
    bool Atom(Frag& f) {
        char c = *p_++;
        switch (c) {
        case '?': f = Single(Add(Of(Op::Any))); return true;
        case '(':
            if (!Alt(f) || *p_ != ')') return false;
            ++p_;
            return true;
        case '[': return Set(f);
        case '\\':
            // A backslash makes the next character literal, so "\?" matches a question mark; with
            // nothing after it the expression is malformed.
            if (!*p_) return false;
            c = *p_++;
            break;
        default: break;
        }
        State st = Of(Op::Char);
        st.c = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
        f = Single(Add(st));
        return true;
    }

    // [set] or [^set]: single characters and ranges a-z; a ']' right after
    // the opening is one of the characters.
    bool Set(Frag& f) {
        State st = Of(Op::Set);
        if (*p_ == '^') {
            st.negate = true;
            ++p_;
        }
        auto add = [&](unsigned char lo, unsigned char hi) {
            // x is wider than a character so that a range ending at 255 terminates instead of
            // wrapping to 0.
            for (unsigned x = lo; x <= hi; ++x) {
                st.set[static_cast<unsigned char>(std::toupper(static_cast<int>(x)))] = true;
                st.set[static_cast<unsigned char>(std::tolower(static_cast<int>(x)))] = true;
            }
        };
        bool firstChar = true;
        while (*p_ && (*p_ != ']' || firstChar)) {
            firstChar = false;
            auto lo = static_cast<unsigned char>(*p_++);
            // A '-' forms a range only with a character after it that isn't the closing bracket:
            // "[0-9]" is a range, "[A-]" is A or '-'. A backslash has no special meaning inside a
            // set.
            if (*p_ == '-' && p_[1] && p_[1] != ']') {
                auto hi = static_cast<unsigned char>(p_[1]);
                if (hi < lo) return false;
                add(lo, hi);
                p_ += 2;
            } else {
                add(lo, lo);
            }
        }
        if (*p_ != ']') return false;
        ++p_;
        f = Single(Add(st));
        return true;
    }

    const char* p_ = nullptr;
    std::vector<State> states_;
    int start_ = -1;
};

}  // namespace

ViStatus ParseResource(const char* name, Resource& r) {
    if (!name) return VI_ERROR_INV_RSRC_NAME;
    std::string s = name;
    if (s.empty() || s.size() > kMaxName) return VI_ERROR_INV_RSRC_NAME;
    // Only printable ASCII without the space gets through, so surrounding blanks must be removed
    // by the caller, as KnownResources does.
    for (char c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return VI_ERROR_INV_RSRC_NAME;
    std::vector<std::string> f = SplitFields(s);
    std::string prefix, digits;
    if (!SplitInterface(f[0], prefix, digits)) return VI_ERROR_INV_RSRC_NAME;
    // An interface without digits is board 0: "USB::..." and "USB0::..." name the same resource.
    unsigned long board = 0;
    if (!digits.empty() && !ParseDec(digits, 5, 65535, board)) return VI_ERROR_INV_RSRC_NAME;
    if (prefix == "TCPIP") return ParseTcpip(f, static_cast<uint16_t>(board), r);
    if (prefix == "USB") return ParseUsb(f, static_cast<uint16_t>(board), r);
    if (prefix == "ASRL") {
        unsigned long n = 0;
        // Serial ports start at 1 and the number is required, unlike a board number. "ASRL007" is
        // port 7 and becomes "ASRL7::INSTR".
        if (!ParseDec(digits, 3, kSerialPortMax, n) || n == 0) return VI_ERROR_INV_RSRC_NAME;
        if (f.size() > 2 || (f.size() == 2 && Upper(f[1]) != "INSTR")) return VI_ERROR_INV_RSRC_NAME;
        r.intf = Intf::Asrl;
        r.asrl = static_cast<int>(n);
        r.board = static_cast<uint16_t>(n);
        r.rsrcClass = "INSTR";
        r.canonical = "ASRL" + std::to_string(n) + "::INSTR";
        return VI_SUCCESS;
    }
    // Other buses (GPIB, VXI, GPIB-VXI, PXI, ...) and aliases: none here.
    if (prefix.empty()) return VI_ERROR_INV_RSRC_NAME;
    // Separates a plausible name from a malformed one: "GPIB0::5::INSTR" is not found, while
    // "GPIB0::::INSTR" has an empty field and is invalid.
    for (const std::string& field : f)
        if (field.empty() || !std::all_of(field.begin(), field.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
            }))
            return VI_ERROR_INV_RSRC_NAME;
    return VI_ERROR_RSRC_NFOUND;
}

std::vector<std::string> KnownResources() {
    std::vector<std::string> out;
    // Keeps the first occurrence, so the order is list file, serial ports, USB devices. The linear
    // search compares exact text, which is why list entries are added in canonical form.
    auto add = [&](const std::string& n) {
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    };
    // TCPIP sockets get into the result only through this file, one name per line, with '#'
    // starting a comment. Without the variable or a readable file just the local devices are
    // listed.
    if (const char* list = std::getenv("QRX_VISA_RESOURCES"); list && *list) {
        std::string text = ReadSmallFile(list, static_cast<size_t>(kMaxListFile));
        std::stringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            size_t c = line.find('#');
            if (c != std::string::npos) line.resize(c);
            size_t b = line.find_first_not_of(" \t\r");
            if (b == std::string::npos) continue;
            size_t e = line.find_last_not_of(" \t\r");
            Resource r;
            // A line that doesn't parse to an offered resource is skipped without an error, and
            // the remaining lines still count.
            if (ParseResource(line.substr(b, e - b + 1).c_str(), r) == VI_SUCCESS) add(r.canonical);
        }
    }
    for (int n : SerialPortNumbers()) add("ASRL" + std::to_string(n) + "::INSTR");
    for (const std::string& node : UsbtmcNodes()) {
        Resource r;
        if (!UsbtmcIds(node, r)) continue;
        char buf[64];
        std::snprintf(buf, sizeof buf, "USB0::0x%04X::0x%04X::", r.vid, r.pid);
        std::string name = buf + r.serial;
        // Interface 0 and an unknown interface are both left out of the name, which then parses
        // with usbIntf -1.
        if (r.usbIntf > 0) name += "::" + std::to_string(r.usbIntf);
        add(name + "::INSTR");
    }
    return out;
}

ViStatus MatchResources(const char* expr, const std::vector<std::string>& names,
                        std::vector<std::string>& out) {
    FindPattern pattern;
    // The length limit bounds both the number of states and the recursion depth of nested
    // parentheses.
    if (!expr || std::strlen(expr) > 256 || !pattern.Compile(expr)) return VI_ERROR_INV_EXPR;
    // Matches are appended in the order of names and out is not cleared. No match at all is still
    // VI_SUCCESS, so the caller has to check whether anything was added.
    for (const std::string& n : names)
        if (pattern.Match(n)) out.push_back(n);
    return VI_SUCCESS;
}

std::string UsbDevicePath(const Resource& want) {
    for (const std::string& node : UsbtmcNodes()) {
        Resource r;
        if (!UsbtmcIds(node, r)) continue;
        if (r.vid != want.vid || r.pid != want.pid) continue;
        if (Upper(r.serial) != Upper(want.serial)) continue;
        // Interface numbers are compared only when both are known; otherwise the first node with
        // the right ids and serial number is taken.
        if (want.usbIntf >= 0 && r.usbIntf >= 0 && want.usbIntf != r.usbIntf) continue;
        return "/dev/" + node;
    }
    // An empty path tells the caller that no present device fits.
    return {};
}

}  // namespace visa_detail
