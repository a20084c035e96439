// The common core of the driver stand-ins: sessions, attributes, counters,
// the call journal, the simulated clock and the station the modules share
// (command lines on the harness, 1-Wire sensors, carrier positions, ADC
// inputs). One shared library, vqsimcore.so, loaded by every stand-in, so
// that all of them see one station.
//
// The C functions at the end are the tests' controls; the system never
// calls them. Texts are Windows-1251.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#define VQCORE_API __attribute__((visibility("default")))
#define VQ_EXPORT extern "C" __attribute__((visibility("default")))

namespace vqcore {

using Status = int32_t;

constexpr Status kInvSession = Status(0xBFFF000E);  // VI_ERROR_INV_OBJECT
constexpr Status kAlloc = Status(0xBFFF003C);       // VI_ERROR_ALLOC
constexpr Status kNotSupported = Status(0xBFFF0067);  // VI_ERROR_NSUP_OPER
constexpr Status kResourceNotFound = Status(0xBFFF0011);  // VI_ERROR_RSRC_NFOUND
// Instrument-specific errors, VXIplug&play style.
constexpr Status Param(int n) { return Status(0xBFFC0000u + uint32_t(n)); }  // argument n is wrong
constexpr Status kBadState = Status(0xBFFC0800);    // not allowed in the present state
constexpr Status kNoDevice = Status(0xBFFC0801);    // no such device on the bus
constexpr Status kBusy = Status(0xBFFC0802);        // a sequence is running
constexpr Status kNotConnected = Status(0xBFFC0803);  // a fitted module not joined to its carrier
constexpr Status kHardware = Status(0xBFFC0804);    // an internal fault

// --- The simulated clock ------------------------------------------------------------
// One clock for every module: real time over the time scale (1 by default,
// VQSIM_TIME_SCALE or "TIME_SCALE s"), plus what Wait skipped at scale 0.
VQCORE_API double Now();
VQCORE_API double TimeScale();
// The caller is busy for `seconds` of simulated time: sleeps at a scale
// above 0, moves the clock on at once at 0.
VQCORE_API void Wait(double seconds);

// --- Sessions -------------------------------------------------------------------
enum Counter : int {
    kCalls,        // driver calls on the session
    kLineOps,      // channel switchings (on, off, onto another line)
    kLineOns,
    kLineOffs,
    kConversions,  // 1-Wire temperature conversions
    kReadings,     // ADC samples read
    kCounterCount
};

// One opened instrument; a stand-in derives its state from it. Its mutex
// serialises the session's calls.
struct Device {
    virtual ~Device() = default;
    const char* family = "";  // the library's prefix, "vqaspel"
    std::string resource;     // as given to init, upper case
    std::string tag;          // the name tests and the netlist use: resource, or resource@position
    uint32_t session = 0;
    uint32_t carrier = 0;     // the carrier's session once connected
    int position = 0;
    std::mutex m;
    uint64_t counters[kCounterCount] = {};
    std::map<std::string, uint64_t> calls;  // per export, for injected faults
    std::map<uint32_t, int32_t> attrs;
};

// Registers a device and gives it its session (unique across all stand-ins).
VQCORE_API uint32_t AddSession(std::shared_ptr<Device> device);
VQCORE_API std::shared_ptr<Device> FindSession(uint32_t vi);
VQCORE_API bool RemoveSession(uint32_t vi);
// The device's tag once it is fitted into a carrier at a position.
VQCORE_API void SetTag(Device& d, const std::string& tag);

// For a stand-in that keeps its own units (the main unit's): a session
// number from the common series, and its calls into the one journal with
// the station's FAIL rules (nth: the call's number on the session).
VQCORE_API uint32_t NewSessionNumber();
VQCORE_API std::optional<Status> EnterForeign(uint32_t vi, const char* fn, uint64_t nth);

// Counts and journals a call; the injected status when a FAIL rule hits.
VQCORE_API std::optional<Status> Enter(Device& d, const char* fn);
// An init call (no session yet): journalled and checked against FAIL rules.
VQCORE_API std::optional<Status> EnterInit(const char* fn, const char* resource);

// The text of a status of the common set, or NULL.
VQCORE_API const char* StatusText(Status status);
// Copies a text into a VXIplug&play buffer (256 bytes).
VQCORE_API void CopyText(char* buffer, const char* text);

// Runs an export's body on its session's device, serialised, counted,
// journalled; no exception leaves it.
template <class D, class F>
Status Call(uint32_t vi, const char* family, const char* fn, F&& body) noexcept {
    try {
        std::shared_ptr<Device> base = FindSession(vi);
        if (!base || std::strcmp(base->family, family) != 0) return kInvSession;
        std::lock_guard<std::mutex> lock(base->m);
        if (std::optional<Status> st = Enter(*base, fn)) return *st;
        return body(static_cast<D&>(*base));
    } catch (const std::bad_alloc&) {
        return kAlloc;
    } catch (...) {
        return kHardware;
    }
}

// --- The station the modules share ----------------------------------------------
// Command lines: the line index (1-based) a module's channel is switched
// onto, 0 off. Every change is journalled with its time. A pulse switches
// the channel off by itself at simulated time `offAt`.
VQCORE_API void SetLine(Device& d, int channel, int line, double offAt = 1e300);
VQCORE_API int LineOf(const std::string& tag, int channel);
// The same, with how long ago (simulated seconds) the channel last changed.
VQCORE_API int LineOf(const std::string& tag, int channel, double* age);
// Goes up on every change of any line.
VQCORE_API uint64_t LinesVersion();
// Every channel of the tag off (a closed or reset module).
VQCORE_API void ClearLines(Device& d);

struct Sensor {
    uint8_t rom[8];
    double celsius;
};
// The 1-Wire sensors on a channel of a module, in the order they were set.
VQCORE_API std::vector<Sensor> Sensors(const std::string& tag, int channel);

// A carrier position: whether a module stands there, and its type code.
VQCORE_API bool CarrierModule(const std::string& tag, int position, uint16_t* type);

// An ADC channel's input in volts: a fixed value a test set, else what the
// harness gives through the main unit's stand-in; false when the channel
// is wired to nothing.
VQCORE_API bool AdcInput(const std::string& tag, int channel, double* volts);
// The main unit's stand-in answers the harness's voltages for ADC inputs.
using HarnessProbe = bool (*)(const std::string& tag, int channel, double* volts);
VQCORE_API void SetHarnessProbe(HarnessProbe probe);

// --- What every module library answers alike -------------------------------------
// init: a new device of the family on the resource (upper-cased), its session
// into *vi. A missing resource or vi is a parameter error.
VQCORE_API Status OpenDevice(std::shared_ptr<Device> d, const char* fn, const char* resource, uint32_t* vi);
// connect: joins a module to a BELVO carrier at a position (1..8) that holds
// a module; the module's tag becomes "carrier@position".
VQCORE_API Status ConnectDevice(Device& d, uint32_t carrier, uint16_t position);
// close: every line off, the session gone.
VQCORE_API Status CloseDevice(uint32_t vi, const char* family, const char* fn);
// error_message (any session, also 0): the common text, the family's own
// table's text, else "Неизвестная ошибка".
struct ErrorText {
    Status status;
    const char* text;
};
VQCORE_API Status ErrorMessage(Status status, char* message, const ErrorText* own, int ownCount);
VQCORE_API Status RevisionQuery(char* driverRev, char* instrRev);
VQCORE_API Status SelfTest(int16_t* result, char* message);

// --- A command module: channels switched onto lines -----------------------------
struct CmdModule : Device {
    int channels = 0, lines = 0;
    std::vector<int16_t> cmdLine;    // per channel (index 1..channels): the programmed command
    std::vector<double> cmdTime;
    int32_t trigger = 0, trigState = 0;
    bool started = false;            // a programmed start runs
    double runEnd = 0.0;
    Status lastError = 0;
    void Setup(int nChannels, int nLines) {
        channels = nChannels;
        lines = nLines;
        cmdLine.assign(size_t(nChannels) + 1, 1);
        cmdTime.assign(size_t(nChannels) + 1, 0.0);
    }
};
// One channel (1-based) on a line (1..lines) or off (line 0); `pulse` > 0
// switches it off again after that many simulated seconds.
VQCORE_API Status CmdSwitch(CmdModule& m, int channel, int line, double pulse = 0.0);
// The group command: 1 every channel with a non-zero entry onto that line
// (pulse: for that long), 0 every such channel off; lines NULL with 0: all off.
VQCORE_API Status CmdGroup(CmdModule& m, int command, const uint16_t* lines, double pulse = 0.0);
// Each channel's line now (0 off) into states[0 .. channels-1].
VQCORE_API Status CmdStates(CmdModule& m, uint16_t* states);
// Runs the programmed commands of the channels in `mask` (bit c-1 for
// channel c; 0 all) as pulses; stop ends them.
VQCORE_API Status CmdStart(CmdModule& m, uint32_t mask);
VQCORE_API Status CmdStop(CmdModule& m);
VQCORE_API bool CmdRunning(CmdModule& m);

// --- An ADC module: channels reading the harness ----------------------------------
struct AdcModule : Device {
    int channels = 8;
    int32_t mode = 0;          // 0 one sample, 1 block, 2 cycle
    int32_t blockSize = 1, allocated = 0;
    double period = 0.001;     // seconds per sample
    int32_t numSum = 1;        // samples averaged into one
    uint16_t inputOn = 0;      // the input relay: off reads 0 V
    int32_t triggerSource = 0;
    bool started = false;
    double startAt = 0.0;
    std::vector<double> range;  // per channel (0-based), volts full scale
    int32_t overlevel = 0;      // bit per channel over its range in the last sample
    Status lastError = 0;
    void Setup(int nChannels, double fullScale) {
        channels = nChannels;
        range.assign(size_t(nChannels), fullScale);
    }
    // The end of a started sample (or block).
    double ReadyAt() const { return startAt + period * double(mode == 0 ? 1 : blockSize); }
};
// One sample of every channel, in volts, after the start: waits (on the
// simulated clock) for the sample to end. Not started: kBadState.
VQCORE_API Status AdcSample(AdcModule& m, double* values, int32_t* channels, int32_t* overlevel);
// `count` samples of one channel (0-based), or -1 every channel interleaved.
VQCORE_API Status AdcBlock(AdcModule& m, int channel, uint32_t count, double* values, int32_t* read);

}  // namespace vqcore

// --- Tests' controls ---------------------------------------------------------------
// A statement on the station (drivers/README.md): 0, or -1 with the reason
// in vqsim_error.
VQ_EXPORT int32_t vqsim_set(const char* statement);
VQ_EXPORT int32_t vqsim_error(char* buffer, int32_t size);
// The line a module's channel stands on now.
VQ_EXPORT int32_t vqsim_line(const char* tag, int32_t channel);
// The changes of a channel's line since the last CLEAR: up to `max` times
// (simulated seconds) and lines (0 off); the number of changes.
VQ_EXPORT int32_t vqsim_line_events(const char* tag, int32_t channel, double* times, int32_t* lines,
                                    int32_t max);
// Entry `index` of the call journal (export name, session, time); with a
// negative index only the number of entries.
VQ_EXPORT int32_t vqsim_journal(int32_t index, char* fn, int32_t size, uint32_t* session, double* time);
// Up to `count` counters of a session (vqcore::Counter); zeroes them when
// `reset` is not 0. The number copied, or -1 for an unknown session.
VQ_EXPORT int32_t vqsim_counters(uint32_t vi, int32_t reset, int32_t count, uint64_t* values);
VQ_EXPORT double vqsim_now();
// The session of the device with this tag, 0 when none is open.
VQ_EXPORT uint32_t vqsim_session(const char* tag);
