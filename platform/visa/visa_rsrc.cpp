// Resource names: parsing, the resources the find calls list, find
// expressions, and usbtmc device look-up.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/visa/serialmap.h"
#include "platform/visa/visa_internal.h"

namespace visa_detail {
namespace {

constexpr size_t kMaxName = 255;
constexpr std::streamsize kMaxListFile = 1024 * 1024;

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> SplitFields(const std::string& s) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        size_t p = s.find("::", start);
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
    if (!AllDigits(s) || s.size() > maxDigits) return false;
    v = std::strtoul(s.c_str(), nullptr, 10);
    return v <= maxValue;
}

// "0x1AB4" or decimal, 16 bits.
bool ParseId16(const std::string& s, uint16_t& v) {
    unsigned long x = 0;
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
    if (h.front() == '[')
        return h.size() > 2 && h.back() == ']' &&
               std::all_of(h.begin() + 1, h.end() - 1, [](char c) {
                   return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
               });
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
    prefix = Upper(f.substr(0, i));
    digits = f.substr(i);
    return digits.size() <= 5;
}

ViStatus ParseTcpip(const std::vector<std::string>& f, uint16_t board, Resource& r) {
    // host [::lan device] [::INSTR] are well formed but not offered here.
    if (f.size() < 2 || !ValidHost(f[1])) return VI_ERROR_INV_RSRC_NAME;
    std::string last = Upper(f.back());
    if (f.size() == 4 && last == "SOCKET") {
        unsigned long port = 0;
        if (!ParseDec(f[2], 5, 65535, port) || port == 0) return VI_ERROR_INV_RSRC_NAME;
        r.intf = Intf::Tcpip;
        r.board = board;
        r.host = f[1];
        r.port = static_cast<uint16_t>(port);
        r.rsrcClass = "SOCKET";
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
    std::vector<std::string> g = f;
    if (Upper(g.back()) == "INSTR") g.pop_back();
    else if (Upper(g.back()) == "RAW") return g.size() >= 4 ? VI_ERROR_RSRC_NFOUND : VI_ERROR_INV_RSRC_NAME;
    if (g.size() != 4 && g.size() != 5) return VI_ERROR_INV_RSRC_NAME;
    if (!ParseId16(g[1], r.vid) || !ParseId16(g[2], r.pid) || !ValidSerialNumber(g[3]))
        return VI_ERROR_INV_RSRC_NAME;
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
    std::snprintf(buf, sizeof buf, "USB%u::0x%04X::0x%04X::", board, r.vid, r.pid);
    r.canonical = buf + r.serial;
    if (r.usbIntf >= 0) r.canonical += "::" + std::to_string(r.usbIntf);
    r.canonical += "::INSTR";
    return VI_SUCCESS;
}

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
    if (!ParseId16("0x" + vid, r.vid) || !ParseId16("0x" + pid, r.pid)) return false;
    r.serial = ValidSerialNumber(sn) ? sn : "0";
    std::string intf = ReadSmallFile(std::string(real) + "/bInterfaceNumber", 16);
    r.usbIntf = intf.empty() ? -1 : static_cast<int>(std::strtol(intf.c_str(), nullptr, 16));
    return true;
}

std::vector<std::string> UsbtmcNodes() {
    std::vector<std::string> nodes;
    DIR* d = opendir("/dev");
    if (!d) return nodes;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 6 && n.size() <= 9 && n.compare(0, 6, "usbtmc") == 0 && AllDigits(n.substr(6)))
            nodes.push_back(n);
    }
    closedir(d);
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

// A find expression as an ECMAScript pattern; false when it is malformed.
bool TranslateExpr(const char* expr, std::string& out) {
    out.clear();
    int depth = 0;
    bool canRepeat = false;
    for (const char* p = expr; *p; ++p) {
        char c = *p;
        switch (c) {
        case '?': out += '.'; canRepeat = true; break;
        case '*':
        case '+':
            if (!canRepeat) return false;
            out += c;
            canRepeat = false;
            break;
        case '|': out += '|'; canRepeat = false; break;
        case '(': out += '('; ++depth; canRepeat = false; break;
        case ')':
            if (--depth < 0) return false;
            out += ')';
            canRepeat = true;
            break;
        case '[': {
            const char* q = p + 1;
            std::string set = "[";
            if (*q == '^') { set += '^'; ++q; }
            if (*q == ']') { set += "\\]"; ++q; }
            for (; *q && *q != ']'; ++q) {
                if (*q == '\\' || *q == '[') set += '\\';
                set += *q;
            }
            if (*q != ']') return false;
            out += set + "]";
            p = q;
            canRepeat = true;
            break;
        }
        case '\\':
            if (!p[1]) return false;
            ++p;
            c = *p;
            [[fallthrough]];
        default:
            if (std::strchr(".^$\\{}[]()*+?|/", c)) out += '\\';
            out += c;
            canRepeat = true;
        }
    }
    return depth == 0;
}

}  // namespace

ViStatus ParseResource(const char* name, Resource& r) {
    if (!name) return VI_ERROR_INV_RSRC_NAME;
    std::string s = name;
    if (s.empty() || s.size() > kMaxName) return VI_ERROR_INV_RSRC_NAME;
    for (char c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return VI_ERROR_INV_RSRC_NAME;
    std::vector<std::string> f = SplitFields(s);
    std::string prefix, digits;
    if (!SplitInterface(f[0], prefix, digits)) return VI_ERROR_INV_RSRC_NAME;
    unsigned long board = 0;
    if (!digits.empty() && !ParseDec(digits, 5, 65535, board)) return VI_ERROR_INV_RSRC_NAME;
    if (prefix == "TCPIP") return ParseTcpip(f, static_cast<uint16_t>(board), r);
    if (prefix == "USB") return ParseUsb(f, static_cast<uint16_t>(board), r);
    if (prefix == "ASRL") {
        unsigned long n = 0;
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
    for (const std::string& field : f)
        if (field.empty() || !std::all_of(field.begin(), field.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
            }))
            return VI_ERROR_INV_RSRC_NAME;
    return VI_ERROR_RSRC_NFOUND;
}

std::vector<std::string> KnownResources() {
    std::vector<std::string> out;
    auto add = [&](const std::string& n) {
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    };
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
        if (r.usbIntf > 0) name += "::" + std::to_string(r.usbIntf);
        add(name + "::INSTR");
    }
    return out;
}

ViStatus MatchResources(const char* expr, const std::vector<std::string>& names,
                        std::vector<std::string>& out) {
    std::string pattern;
    if (!expr || std::strlen(expr) > 256 || !TranslateExpr(expr, pattern)) return VI_ERROR_INV_EXPR;
    try {
        std::regex re(pattern, std::regex::ECMAScript | std::regex::icase);
        for (const std::string& n : names)
            if (std::regex_match(n, re)) out.push_back(n);
    } catch (...) {
        return VI_ERROR_INV_EXPR;
    }
    return VI_SUCCESS;
}

std::string UsbDevicePath(const Resource& want) {
    for (const std::string& node : UsbtmcNodes()) {
        Resource r;
        if (!UsbtmcIds(node, r)) continue;
        if (r.vid != want.vid || r.pid != want.pid) continue;
        if (Upper(r.serial) != Upper(want.serial)) continue;
        if (want.usbIntf >= 0 && r.usbIntf >= 0 && want.usbIntf != r.usbIntf) continue;
        return "/dev/" + node;
    }
    return {};
}

}  // namespace visa_detail
