// The common core of the driver stand-ins (simcore.h).
#include "drivers/simcore/simcore.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace vqcore {
namespace {

// A steady clock, so changes to the system time cannot move simulated time. Its zero point is
// arbitrary; just differences are used.
double RealNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Tags are stored and looked up in this form, which makes them independent of case. toupper is
// undefined for negative values, hence the cast.
std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Rules are tried in the order they were added, and the first match decides. The function name
// must match exactly, case included.
struct FailRule {
    std::string fn;
    uint64_t call = 0;  // 1-based on the session; 0 every call
    Status status = 0;
};

struct LineEvent {
    double t;
    std::string tag;
    int channel, line;
};

struct JournalEntry {
    double t;
    uint32_t session;
    std::string fn;
};

// Bounds the journal and the line events separately. Once one is full the early entries stay and
// new ones are dropped.
constexpr size_t kJournalMax = 200000;

// Everything the core keeps, under one lock; a device's own state stays
// under the device's lock.
struct Station {
    // Not recursive: code that holds it must use NowLocked, Expire and RecordLine, since Now,
    // LineOf and SetLine would lock it a second time.
    std::mutex m;
    // The clock: simulated = skipped + (real - start) / scale.
    double scale = 1.0, realStart = RealNow(), skipped = 0.0;
    // Shared ownership lets a call that has already found its device finish even if the session is
    // removed meanwhile.
    std::map<uint32_t, std::shared_ptr<Device>> sessions;
    // The one source of session numbers for AddSession and NewSessionNumber, so the two do not
    // hand out the same number.
    uint32_t nextSession = 0x5A000001;
    std::vector<FailRule> fails;
    struct Line {
        int line = 0;
        // 1e300 means that no switch-off is scheduled.
        double offAt = 1e300;
        double changed = 0.0;  // simulated time of the last change
    };
    std::map<std::pair<std::string, int>, Line> lines;
    // Atomic because LinesVersion reads it without the lock.
    std::atomic<uint64_t> linesVersion{1};
    std::vector<LineEvent> events;
    std::vector<JournalEntry> journal;
    std::map<std::pair<std::string, int>, std::vector<Sensor>> sensors;
    std::map<std::pair<std::string, int>, uint16_t> modules;  // carrier positions
    std::map<std::pair<std::string, int>, double> adcFixed;
    std::atomic<HarnessProbe> probe{nullptr};
    std::string error;
};

std::optional<std::string> Apply(Station& s, const std::string& statement);

// Built on first use; the language runs the initialiser once, even with several threads. The setup
// statements go straight to Apply with the new object, because calling St() from inside its own
// initialiser is not allowed.
Station& St() {
    static Station* s = [] {
        auto* st = new Station;  // lives until the process ends
        // atof gives 0 for text that is no number, and a negative scale is raised to 0; both stop
        // the running clock.
        if (const char* v = std::getenv("VQSIM_TIME_SCALE")) st->scale = std::max(0.0, std::atof(v));
        if (const char* v = std::getenv("VQSIM_SETUP")) {
            std::stringstream in(v);
            // Statements are separated by semicolons. A refused one is reported and the rest still
            // apply.
            std::string one;
            while (std::getline(in, one, ';'))
                if (auto err = Apply(*st, one)) std::fprintf(stderr, "VQSIM_SETUP: %s\n", err->c_str());
        }
        return st;
    }();
    return *s;
}

// The caller holds the station lock. The scale is real seconds per simulated second: with 0.1, 5 s
// skipped and 2 real seconds since the start, the time is 5 + 20 = 25. At scale 0 it moves only
// when something is added to skipped.
double NowLocked(const Station& s) {
    return s.skipped + (s.scale > 0.0 ? (RealNow() - s.realStart) / s.scale : 0.0);
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// Base 0 accepts 0x hexadecimal and reads a leading 0 as octal. The whole word must be used up, so
// "12a" is refused.
bool ToInt(const std::string& t, long long& v) {
    char* end = nullptr;
    v = std::strtoll(t.c_str(), &end, 0);
    return !t.empty() && end && *end == '\0';
}
// strtod also reads "inf" and "nan"; the finiteness test keeps them out of the clock and the
// inputs.
bool ToDouble(const std::string& t, double& v) {
    char* end = nullptr;
    v = std::strtod(t.c_str(), &end);
    return !t.empty() && end && *end == '\0' && std::isfinite(v);
}

bool ParseRom(const std::string& hex, uint8_t rom[8]) {
    if (hex.size() != 16) return false;
    for (int i = 0; i < 8; ++i) {
        unsigned v = 0;
        // %2x alone would accept a sign or skip a blank, so both characters are also checked to be
        // hex digits.
        if (std::sscanf(hex.c_str() + 2 * i, "%2x", &v) != 1 || !std::isxdigit(hex[2 * i]) ||
            !std::isxdigit(hex[2 * i + 1]))
            return false;
        rom[i] = uint8_t(v);
    }
    return true;
}

// One statement on the station; the reason when it is refused.
std::optional<std::string> Apply(Station& s, const std::string& statement) {
    std::vector<std::string> w = Words(statement);
    // An empty statement is accepted, so a trailing semicolon in the setup does no harm.
    if (w.empty()) return std::nullopt;
    std::string kw = Upper(w[0]);
    long long n = 0, m = 0;
    double v = 0.0;
    if (kw == "TIME_SCALE") {
        if (w.size() != 2 || !ToDouble(w[1], v) || v < 0) return "TIME_SCALE scale";
        // The time so far is banked at the old scale before the start and the scale change. In
        // another order the clock would jump, as the past would be divided by the new scale.
        s.skipped = NowLocked(s);
        s.realStart = RealNow();
        s.scale = v;
        return std::nullopt;
    }
    if (kw == "ADVANCE") {
        if (w.size() != 2 || !ToDouble(w[1], v) || v < 0) return "ADVANCE seconds";
        // Pulses that end within the skipped span are not switched off here; Expire does it at the
        // next look at the line, with their own time.
        s.skipped += v;
        return std::nullopt;
    }
    if (kw == "SENSOR") {
        Sensor sensor{};
        if (w.size() != 5 || !ToInt(w[2], n) || n < 1 || n > 4 || !ParseRom(w[3], sensor.rom) ||
            !ToDouble(w[4], sensor.celsius))
            return "SENSOR tag channel rom16hex celsius";
        auto& list = s.sensors[{Upper(w[1]), int(n)}];
        // A sensor with the same rom gets the new temperature in place of a second entry.
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const Sensor& x) { return !std::memcmp(x.rom, sensor.rom, 8); });
        if (it != list.end())
            it->celsius = sensor.celsius;
        else
            list.push_back(sensor);
        return std::nullopt;
    }
    if (kw == "SENSOR_CLEAR") {
        // Without a channel n is not used and all four channels are cleared.
        if (w.size() < 2 || w.size() > 3 || (w.size() == 3 && !ToInt(w[2], n)))
            return "SENSOR_CLEAR tag [channel]";
        for (int ch = 1; ch <= 4; ++ch)
            if (w.size() == 2 || ch == n) s.sensors.erase({Upper(w[1]), ch});
        return std::nullopt;
    }
    if (kw == "ADC") {
        if (w.size() != 4 || !ToInt(w[2], n) || n < 1) return "ADC tag channel volts|-";
        // A dash removes the fixed voltage, after which AdcInput asks the probe again.
        if (w[3] == "-") {
            s.adcFixed.erase({Upper(w[1]), int(n)});
            return std::nullopt;
        }
        if (!ToDouble(w[3], v)) return "ADC tag channel volts|-";
        s.adcFixed[{Upper(w[1]), int(n)}] = v;
        return std::nullopt;
    }
    if (kw == "MODULE") {
        if (w.size() != 4 || !ToInt(w[2], n) || n < 1 || n > 8 || !ToInt(w[3], m) || m < 0 || m > 0xFFFF)
            return "MODULE carrier position type";
        // Type 0 empties the position; CarrierModule then reports that nothing is there.
        if (m == 0)
            s.modules.erase({Upper(w[1]), int(n)});
        else
            s.modules[{Upper(w[1]), int(n)}] = uint16_t(m);
        return std::nullopt;
    }
    if (kw == "FAIL") {
        // FAIL export:call:status
        FailRule r;
        // A wrong word count makes a, and through it b, npos, so the one test below covers missing
        // words and missing colons.
        size_t a = w.size() == 2 ? w[1].find(':') : std::string::npos;
        size_t b = a == std::string::npos ? a : w[1].find(':', a + 1);
        long long status = 0;
        if (b == std::string::npos || !ToInt(w[1].substr(a + 1, b - a - 1), n) || n < 0 ||
            !ToInt(w[1].substr(b + 1), status))
            return "FAIL export:call:status";
        r.fn = w[1].substr(0, a);
        r.call = uint64_t(n);
        // Going through uint32_t keeps the bit pattern of a code written in hex, such as
        // 0xBFFC0001, which is larger than a signed 32-bit number holds.
        r.status = Status(uint32_t(status));
        s.fails.push_back(r);
        return std::nullopt;
    }
    if (kw == "CLEAR") {
        if (w.size() != 1) return "CLEAR";
        // Clears the rules, the inputs and the records. The clock, the open sessions and the
        // states of the lines stay as they are.
        s.fails.clear();
        s.sensors.clear();
        s.modules.clear();
        s.adcFixed.clear();
        s.events.clear();
        s.journal.clear();
        return std::nullopt;
    }
    return "неизвестный оператор \"" + w[0] + "\"";
}

}  // namespace

double Now() {
    Station& s = St();
    std::lock_guard<std::mutex> lock(s.m);
    return NowLocked(s);
}

double TimeScale() {
    Station& s = St();
    std::lock_guard<std::mutex> lock(s.m);
    return s.scale;
}

void Wait(double seconds) {
    // Written as a negation so that NaN returns here as well.
    if (!(seconds > 0.0)) return;
    Station& s = St();
    double scale;
    {
        std::lock_guard<std::mutex> lock(s.m);
        scale = s.scale;
        // With the clock stopped, waiting means moving it: the time is added and the call returns
        // at once.
        if (scale <= 0.0) {
            s.skipped += seconds;
            return;
        }
    }
    // Sleeps after the lock is released, so other threads can go on working. At scale 0.1 a wait
    // of 5 s takes half a real second.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds * scale));
}

uint32_t AddSession(std::shared_ptr<Device> device) {
    Station& s = St();
    std::lock_guard<std::mutex> lock(s.m);
    uint32_t vi = s.nextSession++;
    // Number and tag are set before the device enters the map, where other threads can find it.
    // The move comes last, as device is empty afterwards.
    device->session = vi;
    if (device->tag.empty()) device->tag = device->resource;
    s.sessions[vi] = std::move(device);
    return vi;
}

std::shared_ptr<Device> FindSession(uint32_t vi) {
    Station& s = St();
    std::lock_guard<std::mutex> lock(s.m);
    auto it = s.sessions.find(vi);
    return it == s.sessions.end() ? nullptr : it->second;
}

bool RemoveSession(uint32_t vi) {
    Station& s = St();
    std::lock_guard<std::mutex> lock(s.m);
    return s.sessions.erase(vi) != 0;
}

void SetTag(Device& d, const std::string& tag) {
    // Lines are filed under the tag, so they must go off before it changes; afterwards ClearLines
    // would no longer find them for this device.
    ClearLines(d);
    d.tag = Upper(tag);
}

// Counts and journals a call, then looks for a matching rule. A returned status is the one the
// call is to report; nullopt means go on.
std::optional<Status> Enter(Device& d, const char* fn) {
    d.counters[kCalls]++;
    // Incremented before the rules are read, so the first call of a function has number 1, as FAIL
    // counts.
    uint64_t nth = ++d.calls[fn];
    Station& s = St();
    std::lock_guard<std::mutex> lock(s.m);
    if (s.journal.size() < kJournalMax) s.journal.push_back({NowLocked(s), d.session, fn});
    for (const FailRule& r : s.fails)
        if (r.fn == fn && (r.call == 0 || r.call == nth)) return r.status;
    return std::nullopt;
}

uint32_t NewSessionNumber() {
    Station& s = St();
    std::lock_guard<std::mutex> lock(s.m);
    return s.nextSession++;
}

// Works like Enter for a session without a Device here, so the caller keeps the call count and
// passes it as nth.
std::optional<Status> EnterForeign(uint32_t vi, const char* fn, uint64_t nth) {
    Station& s = St();
    std::lock_guard<std::mutex> lock(s.m);
    if (s.journal.size() < kJournalMax) s.journal.push_back({NowLocked(s), vi, fn});
    for (const FailRule& r : s.fails)
        if (r.fn == fn && (r.call == 0 || r.call == nth)) return r.status;
    return std::nullopt;
}

// There is no session yet: the journal gets 0, and a rule applies whatever call number it carries.
std::optional<Status> EnterInit(const char* fn, const char*) {
    Station& s = St();
    std::lock_guard<std::mutex> lock(s.m);
    if (s.journal.size() < kJournalMax) s.journal.push_back({NowLocked(s), 0, fn});
    for (const FailRule& r : s.fails)
        if (r.fn == fn) return r.status;
    return std::nullopt;
}

const char* StatusText(Status status) {
    switch (status) {
        case 0: return "Нет ошибок";
        case kInvSession: return "Неверный сеанс инструмента";
        case kAlloc: return "Недостаточно памяти";
        case kNotSupported: return "Операция не поддерживается";
        case kResourceNotFound: return "Ресурс не найден";
        case kBadState: return "Операция недопустима в текущем состоянии модуля";
        case kNoDevice: return "Устройство не найдено на шине";
        case kBusy: return "Модуль занят выполнением последовательности";
        case kNotConnected: return "Модуль не подключен к базовому модулю";
        case kHardware: return "Внутренняя ошибка модуля";
    }
    uint32_t u = uint32_t(status);
    // Covers the codes 0xBFFC0001 to 0xBFFC000F, one text for all of them. Codes unknown here give
    // nullptr, which ErrorMessage turns into a hex text.
    if (u > 0xBFFC0000u && u < 0xBFFC0010u) return "Неверное значение параметра";
    return nullptr;
}

// Cuts the text at 255 characters and a terminator, so the buffer must have room for 256 bytes. A
// null buffer is skipped, and a null text gives an empty one.
void CopyText(char* buffer, const char* text) {
    if (!buffer) return;
    std::snprintf(buffer, 256, "%s", text ? text : "");
}

namespace {

// The caller holds the station lock. The version rises even when the event list is full.
void RecordLine(Station& s, const std::string& tag, int channel, int line, double t) {
    s.linesVersion++;
    if (s.events.size() < kJournalMax) s.events.push_back({t, tag, channel, line});
}

// A pulse that has run out goes off at its own moment.
void Expire(Station& s, const std::pair<std::string, int>& key, Station::Line& l) {
    // Pulses end lazily, when something next looks at the line. The event carries the planned
    // moment, not the time of the look, so events of different lines can stand out of time order
    // in the list.
    if (l.line && l.offAt <= NowLocked(s)) {
        l.line = 0;
        l.changed = l.offAt;
        RecordLine(s, key.first, key.second, 0, l.offAt);
        l.offAt = 1e300;
    }
}

}  // namespace

void SetLine(Device& d, int channel, int line, double offAt) {
    Station& s = St();
    std::lock_guard<std::mutex> lock(s.m);
    std::pair<std::string, int> key{d.tag, channel};
    Station::Line& now = s.lines[key];
    // Ends a finished pulse first; otherwise switching the same line on again would look like no
    // change and go unrecorded.
    Expire(s, key, now);
    // Set before the early return: repeating a line that is already on moves its switch-off time,
    // without a new event or count.
    now.offAt = line ? offAt : 1e300;
    if (now.line == line) return;
    d.counters[kLineOps]++;
    d.counters[line ? kLineOns : kLineOffs]++;
    now.line = line;
    now.changed = NowLocked(s);
    RecordLine(s, d.tag, channel, line, now.changed);
}

int LineOf(const std::string& tag, int channel) { return LineOf(tag, channel, nullptr); }

// The age is the simulated time since the last change, and stays 0 for a line that was never set.
// Such a line reads as off.
int LineOf(const std::string& tag, int channel, double* age) {
    if (age) *age = 0.0;
    Station& s = St();
    std::lock_guard<std::mutex> lock(s.m);
    auto it = s.lines.find({Upper(tag), channel});
    if (it == s.lines.end()) return 0;
    Expire(s, it->first, it->second);
    if (age) *age = std::max(0.0, NowLocked(s) - it->second.changed);
    return it->second.line;
}

// A pulse that has run out raises the number only once some call has looked at the lines.
uint64_t LinesVersion() { return St().linesVersion.load(); }

void ClearLines(Device& d) {
    std::vector<int> on;
    {
        Station& s = St();
        std::lock_guard<std::mutex> lock(s.m);
        // The channels are collected under the lock and switched off after it is released, because
        // SetLine takes the same lock.
        for (auto& [key, line] : s.lines) {
            Expire(s, key, line);
            if (key.first == d.tag && line.line) on.push_back(key.second);
        }
    }
    for (int ch : on) SetLine(d, ch, 0);
}

std::vector<Sensor> Sensors(const std::string& tag, int channel) {
    Station& s = St();
    std::lock_guard<std::mutex> lock(s.m);
    auto it = s.sensors.find({Upper(tag), channel});
    return it == s.sensors.end() ? std::vector<Sensor>{} : it->second;
}

bool CarrierModule(const std::string& tag, int position, uint16_t* type) {
    Station& s = St();
    std::lock_guard<std::mutex> lock(s.m);
    auto it = s.modules.find({Upper(tag), position});
    if (it == s.modules.end()) return false;
    if (type) *type = it->second;
    return true;
}

bool AdcInput(const std::string& tag, int channel, double* volts) {
    Station& s = St();
    {
        std::lock_guard<std::mutex> lock(s.m);
        auto it = s.adcFixed.find({Upper(tag), channel});
        // A voltage fixed by an ADC statement takes precedence over the probe.
        if (it != s.adcFixed.end()) {
            *volts = it->second;
            return true;
        }
    }
    // The probe runs without the station lock, so it may itself call functions that take that
    // lock. Without a probe the result is false.
    HarnessProbe probe = s.probe.load();
    return probe && probe(Upper(tag), channel, volts);
}

void SetHarnessProbe(HarnessProbe probe) { St().probe.store(probe); }

Status OpenDevice(std::shared_ptr<Device> d, const char* fn, const char* resource, uint32_t* vi) {
    try {
        // Cleared before the checks, so a refused open leaves 0 in the caller's session number.
        if (vi) *vi = 0;
        if (!resource || !*resource) return Param(1);
        if (!vi) return Param(4);
        if (std::optional<Status> st = EnterInit(fn, resource)) return *st;
        d->resource = Upper(resource);
        d->tag = d->resource;
        *vi = AddSession(std::move(d));
        return 0;
    } catch (const std::bad_alloc&) {
        // Exceptions become status codes here and do not reach the caller.
        return kAlloc;
    } catch (...) {
        return kHardware;
    }
}

Status ConnectDevice(Device& d, uint32_t carrier, uint16_t position) {
    std::shared_ptr<Device> c = FindSession(carrier);
    if (!c || std::strcmp(c->family, "vqmbase") != 0) return Param(1);
    if (position < 1 || position > 8) return Param(2);
    std::string carrierTag;
    {
        // Copies the tag under the carrier's own lock and lets go of it before the station lock is
        // taken.
        std::lock_guard<std::mutex> lock(c->m);
        carrierTag = c->tag;
    }
    if (!CarrierModule(carrierTag, position, nullptr)) return kNotConnected;
    // Done after the checks, so a refused connection keeps the old tag. A carrier tagged BASE1 and
    // position 3 give BASE1@3, the name its lines are then filed under.
    SetTag(d, carrierTag + "@" + std::to_string(position));
    d.carrier = carrier;
    d.position = position;
    return 0;
}

Status CloseDevice(uint32_t vi, const char* family, const char* fn) {
    Status st = Call<Device>(vi, family, fn, [](Device& d) {
        ClearLines(d);
        return Status(0);
    });
    // Removed only after the call has succeeded; with another status the session stays registered.
    if (st == 0) RemoveSession(vi);
    return st;
}

Status ErrorMessage(Status status, char* message, const ErrorText* own, int ownCount) {
    if (!message) return Param(2);
    // The module's own texts come first and can replace a common one; a code found in neither
    // place is printed in hex, still with status 0.
    for (int i = 0; i < ownCount; ++i)
        if (own[i].status == status) {
            CopyText(message, own[i].text);
            return 0;
        }
    if (const char* text = StatusText(status)) {
        CopyText(message, text);
        return 0;
    }
    char text[64];
    std::snprintf(text, sizeof text, "Неизвестная ошибка 0x%08X", unsigned(status));
    CopyText(message, text);
    return 0;
}

Status RevisionQuery(char* driverRev, char* instrRev) {
    CopyText(driverRev, "1.0 (имитатор)");
    CopyText(instrRev, "имитатор");
    return 0;
}

Status SelfTest(int16_t* result, char* message) {
    if (result) *result = 0;
    CopyText(message, "Самоконтроль пройден");
    return 0;
}

Status CmdSwitch(CmdModule& m, int channel, int line, double pulse) {
    if (channel < 1 || channel > m.channels) return Param(1);
    if (line < 0 || line > m.lines) return Param(2);
    // A pulse is switched on with its end time, and its switch-off is counted here in advance,
    // because Expire records the event but touches no counters.
    if (line && pulse > 0.0) {
        SetLine(m, channel, line, Now() + pulse);
        m.counters[kLineOps]++;
        m.counters[kLineOffs]++;
    } else {
        SetLine(m, channel, line);
    }
    return 0;
}

Status CmdGroup(CmdModule& m, int command, const uint16_t* lines, double pulse) {
    if (command != 0 && command != 1) return Param(1);
    // No array with command 0 means every channel off; switching on needs the array, which holds
    // one entry per channel.
    if (!lines) {
        if (command == 1) return Param(2);
        for (int c = 1; c <= m.channels; ++c) SetLine(m, c, 0);
        return 0;
    }
    // Checked whole before anything moves: a refused command changes nothing.
    if (command == 1)
        for (int c = 1; c <= m.channels; ++c)
            if (lines[c - 1] > m.lines) return Param(2);
    for (int c = 1; c <= m.channels; ++c) {
        // A 0 entry leaves its channel alone. With command 0 the other entries only select the
        // channels to switch off.
        if (!lines[c - 1]) continue;
        if (command == 1)
            CmdSwitch(m, c, lines[c - 1], pulse);
        else
            SetLine(m, c, 0);
    }
    return 0;
}

Status CmdStates(CmdModule& m, uint16_t* states) {
    if (!states) return Param(1);
    for (int c = 1; c <= m.channels; ++c) states[c - 1] = uint16_t(LineOf(m.tag, c));
    return 0;
}

// Starts the chosen pulses one after another without waiting for them; runEnd is the latest of
// their ends. If none is started, runEnd is the present and CmdRunning soon reports false.
Status CmdStart(CmdModule& m, uint32_t mask) {
    double end = Now();
    for (int c = 1; c <= m.channels; ++c) {
        // Mask 0 selects every channel; otherwise bit 0 is channel 1, so 5 selects channels 1 and
        // 3. The test for 32 keeps the shift within the mask's width, so higher channels run only
        // with mask 0.
        if (mask && !(c <= 32 && (mask >> (c - 1)) & 1u)) continue;
        if (m.cmdTime[size_t(c)] <= 0.0 || m.cmdLine[size_t(c)] <= 0) continue;
        CmdSwitch(m, c, m.cmdLine[size_t(c)], m.cmdTime[size_t(c)]);
        end = std::max(end, Now() + m.cmdTime[size_t(c)]);
    }
    m.started = true;
    m.runEnd = end;
    return 0;
}

Status CmdStop(CmdModule& m) {
    // Lines are switched off only while a run is marked as started; once CmdRunning has seen its
    // end, a stop leaves them alone.
    if (m.started)
        for (int c = 1; c <= m.channels; ++c) SetLine(m, c, 0);
    m.started = false;
    return 0;
}

bool CmdRunning(CmdModule& m) {
    if (m.started && Now() >= m.runEnd) m.started = false;
    return m.started;
}

namespace {

// Channels count from 0 here and from 1 in AdcInput. A switched-off or unconnected input reads 0.
// With a range of 10, an input of 12.5 gives 10 and sets over, while exactly 10 does not. The
// range must not be negative, as std::clamp needs its bounds in order.
double AdcValue(AdcModule& m, int c, bool* over) {
    double v = 0.0;
    if (m.inputOn && !AdcInput(m.tag, c + 1, &v)) v = 0.0;
    double top = m.range[size_t(c)];
    *over = std::fabs(v) > top;
    return std::clamp(v, -top, top);
}

}  // namespace

Status AdcSample(AdcModule& m, double* values, int32_t* channels, int32_t* overlevel) {
    if (!values) return Param(1);
    if (!m.started) return kBadState;
    // Waits in simulated time until the first result is due.
    double wait = m.ReadyAt() - Now();
    if (wait > 0.0) Wait(wait);
    m.overlevel = 0;
    for (int c = 0; c < m.channels; ++c) {
        bool over = false;
        values[c] = AdcValue(m, c, &over);
        // Bit c stands for channel c counted from 0: channels 0 and 2 over range give 5.
        if (over) m.overlevel |= 1 << c;
    }
    if (channels) *channels = m.channels;
    if (overlevel) *overlevel = m.overlevel;
    m.counters[kReadings]++;
    if (m.mode != 2) m.started = false;  // a cycle keeps sampling
    return 0;
}

Status AdcBlock(AdcModule& m, int channel, uint32_t count, double* values, int32_t* read) {
    if (!values) return Param(2);
    if (channel < -1 || channel >= m.channels) return Param(1);
    if (!m.started) return kBadState;
    // Mode 0 holds a single sample; other modes hold blockSize, but at least one. Asking for 100
    // from a block of 64 gives 64.
    uint32_t have = uint32_t(std::max(1, m.mode == 0 ? 1 : m.blockSize));
    uint32_t n = std::min(count, have);
    double wait = m.ReadyAt() - Now();
    if (wait > 0.0) Wait(wait);
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; ++i) {
        for (int c = 0; c < m.channels; ++c) {
            // With channel -1 the values are interleaved, all channels of one sample and then the
            // next, so the buffer needs count times channels places.
            if (channel >= 0 && c != channel) continue;
            bool over = false;
            values[k++] = AdcValue(m, c, &over);
        }
    }
    // Reports samples per channel, not the number of values written.
    if (read) *read = int32_t(n);
    m.counters[kReadings] += n;
    if (m.mode != 2) m.started = false;
    return 0;
}

}  // namespace vqcore

using namespace vqcore;

int32_t vqsim_set(const char* statement) {
    Station& s = St();
    std::lock_guard<std::mutex> lock(s.m);
    // Takes a single statement and does not split at semicolons. Null counts as an empty statement
    // and succeeds, which also clears the last error.
    std::optional<std::string> err = Apply(s, statement ? statement : "");
    s.error = err ? *err : std::string();
    return err ? -1 : 0;
}

int32_t vqsim_error(char* buffer, int32_t size) {
    Station& s = St();
    std::lock_guard<std::mutex> lock(s.m);
    if (buffer && size > 0) std::snprintf(buffer, size_t(size), "%s", s.error.c_str());
    // Returns the full length whatever fitted, so a call with a null buffer tells the size needed,
    // less the terminator.
    return int32_t(s.error.size());
}

int32_t vqsim_line(const char* tag, int32_t channel) { return tag ? LineOf(tag, channel) : 0; }

int32_t vqsim_line_events(const char* tag, int32_t channel, double* times, int32_t* lines, int32_t max) {
    if (!tag) return 0;
    std::string t = Upper(tag);
    Station& s = St();
    std::lock_guard<std::mutex> lock(s.m);
    int32_t n = 0;
    for (const LineEvent& e : s.events) {
        if (e.tag != t || e.channel != channel) continue;
        // Stores at most max events but counts them all, so a result above max means a larger
        // array is needed. A pulse that has ended is listed once something has looked at its line,
        // as vqsim_line does.
        if (n < max) {
            if (times) times[n] = e.t;
            if (lines) lines[n] = e.line;
        }
        ++n;
    }
    return n;
}

int32_t vqsim_journal(int32_t index, char* fn, int32_t size, uint32_t* session, double* time) {
    Station& s = St();
    std::lock_guard<std::mutex> lock(s.m);
    // A negative index asks for the number of entries; one past the end gives -1.
    if (index < 0) return int32_t(s.journal.size());
    if (size_t(index) >= s.journal.size()) return -1;
    const JournalEntry& e = s.journal[size_t(index)];
    if (fn && size > 0) std::snprintf(fn, size_t(size), "%s", e.fn.c_str());
    if (session) *session = e.session;
    if (time) *time = e.t;
    return int32_t(s.journal.size());
}

int32_t vqsim_counters(uint32_t vi, int32_t reset, int32_t count, uint64_t* values) {
    std::shared_ptr<Device> d = FindSession(vi);
    if (!d) return -1;
    std::lock_guard<std::mutex> lock(d->m);
    int32_t n = std::clamp<int32_t>(count, 0, kCounterCount);
    if (values)
        for (int32_t i = 0; i < n; ++i) values[i] = d->counters[i];
    // Resets every counter, not just the n copied, under the same lock as the copy, so no count
    // falls between the two.
    if (reset) std::fill(std::begin(d->counters), std::end(d->counters), 0);
    return n;
}

double vqsim_now() { return Now(); }

uint32_t vqsim_session(const char* tag) {
    if (!tag) return 0;
    std::string t = Upper(tag);
    Station& s = St();
    std::lock_guard<std::mutex> lock(s.m);
    // The map is ordered by number, so of several sessions with one tag the lowest is returned.
    for (const auto& [vi, d] : s.sessions)
        if (d->tag == t) return vi;
    return 0;
}
