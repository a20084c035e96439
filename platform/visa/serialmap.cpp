/*
 * Turns serial port numbers into device paths using a small settings file, and lists the ports
 * whose device nodes exist. LoadMap parses the file into a SerialMap, PathIn resolves one number
 * against it, and the listing then checks the node and, for default paths, the UART type. Nothing
 * is cached: each public call reads the file again, so an edit takes effect on the next call. Both
 * public functions catch exceptions themselves because they are noexcept.
 */
#include "platform/visa/serialmap.h"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

constexpr const char* kSystemMapFile = "/etc/qrx6483/serialports.conf";
constexpr std::streamsize kMaxMapFile = 64 * 1024;

// The array is indexed by the port number itself, so slot 0 stays unused.
struct SerialMap {
    bool useDefault = true;
    // Per number: unset (default applies), "" (no device) or a path.
    std::array<std::optional<std::string>, kSerialPortMax + 1> ports;
};

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool EqualNoCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// "3", "COM3", "ASRL3" -> 3; 0 when not a port number.
int ParsePortKey(const std::string& key) {
    size_t i = 0;
    if (key.size() > 3 && EqualNoCase(key.substr(0, 3), "COM")) i = 3;
    else if (key.size() > 4 && EqualNoCase(key.substr(0, 4), "ASRL")) i = 4;
    // At most three digits may remain, so n stays below 1000 and cannot overflow: "COM003" gives
    // 3, "0003" gives 0.
    if (i >= key.size() || key.size() - i > 3) return 0;
    int n = 0;
    for (; i < key.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(key[i]))) return 0;
        n = n * 10 + (key[i] - '0');
    }
    return n >= 1 && n <= kSerialPortMax ? n : 0;
}

// Only plain paths below /dev/ may name a port: no dot parts, no odd bytes.
bool ValidDevicePath(const std::string& p) {
    if (p.size() < 6 || p.size() > 200 || p.compare(0, 5, "/dev/") != 0) return false;
    // Needed besides the loop below, because getline yields no empty last part for a trailing
    // slash.
    if (p.back() == '/') return false;
    for (char c : p)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-' ||
              c == '.' || c == '+' || c == ':'))
            return false;
    std::stringstream parts(p.substr(5));
    std::string part;
    while (std::getline(parts, part, '/'))
        if (part.empty() || part == "." || part == "..") return false;
    return true;
}

SerialMap LoadMap() {
    SerialMap map;
    const char* env = std::getenv("QRX_SERIAL_MAP");
    // An empty variable counts as unset.
    std::string file = env && *env ? env : kSystemMapFile;
    std::ifstream in(file, std::ios::binary);
    if (!in) return map;
    std::string text(static_cast<size_t>(kMaxMapFile), '\0');
    in.read(text.data(), kMaxMapFile);
    // A file shorter than the buffer ends the read early; gcount gives the real length, and the
    // zero padding is cut off.
    text.resize(static_cast<size_t>(in.gcount()));
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t c = line.find_first_of("#;");
        if (c != std::string::npos) line.resize(c);
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Trim also removes the '\r' of files with CRLF line ends.
        std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        if (EqualNoCase(key, "default")) {
            if (EqualNoCase(value, "none")) map.useDefault = false;
            else if (EqualNoCase(value, "ttyS")) map.useDefault = true;
            continue;
        }
        int n = ParsePortKey(key);
        if (n == 0) continue;
        // "3 = none" stores an empty string, which is not the same as unset. A later line for the
        // same number replaces an earlier one, while a rejected path leaves the entry as it was.
        if (EqualNoCase(value, "none")) map.ports[n] = std::string();
        else if (ValidDevicePath(value)) map.ports[n] = value;
    }
    return map;
}

std::string PathIn(const SerialMap& map, int n, bool* isDefault) {
    if (isDefault) *isDefault = false;
    if (n < 1 || n > kSerialPortMax) return {};
    // Tests whether an entry exists, not whether it has text, so "none" returns "" here instead of
    // falling through to the default.
    if (map.ports[n]) return *map.ports[n];
    if (!map.useDefault) return {};
    if (isDefault) *isDefault = true;
    return "/dev/ttyS" + std::to_string(n - 1);
}

// The kernel creates ttyS nodes for UARTs that are not there; sysfs says
// which are real (type 0 means none).
bool DefaultUartPresent(int n) {
    std::string p = "/sys/class/tty/ttyS" + std::to_string(n - 1) + "/type";
    FILE* f = std::fopen(p.c_str(), "r");
    // Without a sysfs entry the port counts as present, as it does when the type cannot be read as
    // a number.
    if (!f) return true;
    int type = -1;
    if (std::fscanf(f, "%d", &type) != 1) type = -1;
    std::fclose(f);
    return type != 0;
}

}  // namespace

std::string SerialDevicePath(int n) noexcept {
    try {
        return PathIn(LoadMap(), n, nullptr);
    } catch (...) {
        return {};
    }
}

std::vector<int> SerialPortNumbers() noexcept {
    std::vector<int> out;
    try {
        SerialMap map = LoadMap();
        for (int n = 1; n <= kSerialPortMax; ++n) {
            bool isDefault = false;
            std::string p = PathIn(map, n, &isDefault);
            struct stat st {};
            // stat follows symbolic links, so a link to a character device is accepted.
            if (p.empty() || stat(p.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
            // A path set in the file is listed without the UART check, even if it names a ttyS
            // node.
            if (isDefault && !DefaultUartPresent(n)) continue;
            out.push_back(n);
        }
    } catch (...) {
    }
    // After an exception this holds the ports found so far.
    return out;
}
