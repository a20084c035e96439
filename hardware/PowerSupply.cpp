// Power supplies: the three kinds with their methods, the public operations
// by channel, and the PELTIS supply over modbus RTU (libmodbus, loaded at run
// time by its soname).
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <mutex>
#include <string>
#include <type_traits>

#include "core/common.h"
#include "hardware/common.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/systime.h"
#include "platform/visa/serialmap.h"
#include "platform/visa/visa.h"

namespace {

// As int32_t the 0xBFFF.... codes are negative because their top bit is set, so every "st < 0"
// test below sees them as failures. ST_UNKNOWN_TEXT is positive and passes such a test.
constexpr int32_t ST_NOT_SUPPORTED = static_cast<int32_t>(0xBFFF0067);
constexpr int32_t ST_NOT_OPEN = static_cast<int32_t>(0xBFFF00A6);
constexpr int32_t ST_IO = static_cast<int32_t>(0xBFFF003E);
constexpr int32_t ST_NO_LIBRARY = static_cast<int32_t>(0xBFFF009E);
constexpr int32_t ST_NO_PORT = static_cast<int32_t>(0xBFFF0011);
constexpr int32_t ST_UNKNOWN_TEXT = 0x3FFF0085;

// The order is a contract: MethodOf indexes a row's methods by Slot, so the initializers in
// PowerKinds must follow it exactly. Template indexes the command texts and is numbered
// differently (SLOT_VOLT is 1, T_VOLT is 3), so the two cannot be interchanged.
enum Slot { SLOT_OUTPUT, SLOT_VOLT, SLOT_VOLT_Q, SLOT_VOLT_MEAS, SLOT_CURR, SLOT_CURR_Q, SLOT_CURR_MEAS,
            SLOT_FREQ, SLOT_FREQ_Q };
enum Template { T_REMOTE, T_ON, T_OFF, T_VOLT, T_VOLT_Q, T_VOLT_MEAS, T_CURR, T_CURR_Q, T_CURR_MEAS, T_FREQ,
                T_FREQ_Q };

using SwitchMethod = int32_t (*)(InstrRecord* record, int32_t channel, int32_t on);
using SetMethod = int32_t (*)(InstrRecord* record, int32_t channel, double value);
using ReadMethod = int32_t (*)(InstrRecord* record, int32_t channel, double* value);

// The format attribute makes the compiler check the arguments as it does for printf. Text beyond
// 511 characters is cut off.
void Spy(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Spy(const char* format, ...) {
    if (!SpyTrace) return;
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // The finished line goes through "%s", so a percent sign in a supply's name is not read as a
    // conversion a second time.
    SpyTrace(32, "%s", line);
}

// ----- SCPI supplies (templates and fixed commands) ---------------------------------------

// After a set the supply says whether it took the command: a SCPI supply
// (the fixed-command kind) by its error queue, any other by the status
// byte's error bit. Over a socket too, so that a refused command is never
// a success; a supply that cannot say is no success either.
int32_t SystErr(InstrRecord* r) {
    // Stays 0 only if the first entry read is 0. With the answers -113,"Undefined header" and then
    // 0, the first pass sets ST_NOT_SUPPORTED, the second leaves the loop, and the session is
    // cleared before the error is returned.
    int32_t result = 0;
    // The queue is emptied; its first entry decides.
    for (int i = 0; i < 16; ++i) {
        char answer[256] = "";
        const int32_t st = viQueryf(r->session, "SYST:ERR?\n", "%255t", answer);
        // A query that fails after an error was already seen does not replace that verdict; with
        // none seen yet, its own status is the result.
        if (st < 0) return result < 0 ? result : st;
        char* end = nullptr;
        const long code = std::strtol(answer, &end, 10);
        // No number at the start of the answer: strtol consumed nothing, and without this test its
        // 0 would pass for an empty queue.
        if (end == answer) return result < 0 ? result : ST_NOT_SUPPORTED;
        if (code == 0) break;
        if (result == 0) result = ST_NOT_SUPPORTED;
    }
    if (result < 0) viClear(r->session);
    return result;
}

// Turns the status of a send into the verdict on the command. A failed send is passed on
// unchanged, without asking the supply; a refused command becomes ST_NOT_SUPPORTED.
int32_t AfterSet(InstrRecord* r, int32_t status) {
    if (status < 0) return status;
    if ((r->flags & INSTR_SOCKET) && (r->flags & INSTR_POWER_FIXED)) {
        const int32_t st = SystErr(r);
        return st < 0 ? st : status;
    }
    ViUInt16 stb = 0;
    const int32_t st = viReadSTB(r->session, &stb);
    if (st < 0 && (r->flags & INSTR_SOCKET)) return st;
    if (stb & 0x04) {
        viClear(r->session);
        return ST_NOT_SUPPORTED;
    }
    return status;
}

// The answer of a read: message available first, then "%lf".
int32_t ReadAnswer(InstrRecord* r, double* value) {
    // Off a socket, bit 0x10 of the status byte must announce an answer before viScanf is tried;
    // without it the session is cleared and *value stays untouched. A socket session goes straight
    // to the scan.
    if (!(r->flags & INSTR_SOCKET)) {
        ViUInt16 stb = 0;
        viReadSTB(r->session, &stb);
        if (!(stb & 0x10)) {
            viClear(r->session);
            return ST_NOT_SUPPORTED;
        }
    }
    double v = 0.0;
    int32_t st = viScanf(r->session, "%lf", &v);
    // Stored before the status is looked at, so a failed scan can leave 0.0 here. The status, not
    // the value, tells whether there was a reading.
    if (value) *value = v;
    if (st < 0 && (r->flags & INSTR_SOCKET) && (r->flags & INSTR_POWER_FIXED)) {
        // A refused query leaves its error queued: it must not be taken for
        // the verdict on the next set.
        viClear(r->session);
        // Called only to empty the queue; its result is dropped because st already holds the
        // failure.
        SystErr(r);
    }
    return st;
}

// Runs before every SCPI command of both the template and the fixed kind. An empty template means
// that there is no remote command to send, but the clear is still done. Neither status is checked.
void Remote(InstrRecord* r) {
    const char* remote = r->powerKind->templates[T_REMOTE];
    if (remote[0]) viPrintf(r->session, "%s\n", remote);
    viClear(r->session);
}

// Must hold before a method touches powerKind or the session. The SCPI methods return 0 without
// sending anything when it does not.
bool Usable(InstrRecord* r) { return r && r->session && (r->flags & INSTR_POWER) && r->powerKind; }

// The template of a slot sent with the channel where it takes one. The
// templates were checked at load: at most one integer conversion.
int32_t SendTemplate(InstrRecord* r, const char* tmpl, int32_t channel) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    // With channel 2 a template "INST:NSEL %d" goes out as "INST:NSEL 2". No line end is added:
    // the caller sends the value or the newline that completes the command.
    if (std::strchr(tmpl, '%')) return viPrintf(r->session, tmpl, static_cast<int>(channel));
    return viPrintf(r->session, tmpl);
#pragma GCC diagnostic pop
}

int32_t TmplSwitch(InstrRecord* r, int32_t channel, int32_t on) {
    if (!Usable(r)) return 0;
    const char* tmpl = r->powerKind->templates[on ? T_ON : T_OFF];
    // A kind without an ON template cannot be switched at all, so OFF is refused too, even if its
    // own template is present.
    if (!r->powerKind->templates[T_ON][0] || !tmpl[0]) return ST_NOT_SUPPORTED;
    Remote(r);
    int32_t st = SendTemplate(r, tmpl, channel);
    if (st >= 0) st = viPrintf(r->session, "\n");
    return AfterSet(r, st);
}

// The template index is a compile-time parameter, so each instantiation is a separate function
// with the plain SetMethod signature and can fill a method slot.
template <int T>
int32_t TmplSet(InstrRecord* r, int32_t channel, double value) {
    if (!Usable(r)) return 0;
    const char* tmpl = r->powerKind->templates[T];
    if (!tmpl[0]) return ST_NOT_SUPPORTED;
    Remote(r);
    int32_t st = SendTemplate(r, tmpl, channel);
    // Completes the command begun by SendTemplate: "VOLT" and 5 give "VOLT 5.000". Three decimals
    // are the resolution, so 0.0004 is sent as 0.000.
    if (st >= 0) st = viPrintf(r->session, " %.3f\n", value);
    return AfterSet(r, st);
}

template <int T>
int32_t TmplRead(InstrRecord* r, int32_t channel, double* value) {
    if (!Usable(r)) return 0;
    const char* tmpl = r->powerKind->templates[T];
    if (!tmpl[0]) return ST_NOT_SUPPORTED;
    Remote(r);
    int32_t st = SendTemplate(r, tmpl, channel);
    if (st >= 0) st = viPrintf(r->session, "\n");
    // A query that was not sent completely has no answer to wait for, so the scan is skipped.
    if (st < 0) return st;
    return ReadAnswer(r, value);
}

int32_t FixedSwitch(InstrRecord* r, int32_t channel, int32_t on) {
    if (!Usable(r)) return 0;
    Remote(r);
    // Channel 2 switched on gives "OUTP 1,(@2)". The channel is always part of the command here,
    // unlike in the templates.
    return AfterSet(r, viPrintf(r->session, "OUTP %d,(@%d)\n", on ? 1 : 0, channel));
}

// Builds, for example, "SOURCE:VOLT 12.500,(@1)" from "VOLT", 12.5 and channel 1.
int32_t FixedSetCmd(InstrRecord* r, const char* what, int32_t channel, double value) {
    if (!Usable(r)) return 0;
    Remote(r);
    return AfterSet(r, viPrintf(r->session, "SOURCE:%s %.3f,(@%d)\n", what, value, channel));
}

int32_t FixedReadCmd(InstrRecord* r, const char* query, int32_t channel, double* value) {
    if (!Usable(r)) return 0;
    Remote(r);
    int32_t st = viPrintf(r->session, "%s (@%d)\n", query, channel);
    if (st < 0) return st;
    return ReadAnswer(r, value);
}

// These wrappers bind the command word, so that each has one of the three method signatures the
// table accepts.
int32_t FixedVolt(InstrRecord* r, int32_t c, double v) { return FixedSetCmd(r, "VOLT", c, v); }
int32_t FixedCurr(InstrRecord* r, int32_t c, double v) { return FixedSetCmd(r, "CURR", c, v); }
int32_t FixedFreq(InstrRecord* r, int32_t c, double v) { return FixedSetCmd(r, "FREQ", c, v); }
int32_t FixedVoltQ(InstrRecord* r, int32_t c, double* v) { return FixedReadCmd(r, "SOURCE:VOLT?", c, v); }
int32_t FixedVoltMeas(InstrRecord* r, int32_t c, double* v) { return FixedReadCmd(r, "MEAS:VOLT?", c, v); }
int32_t FixedCurrQ(InstrRecord* r, int32_t c, double* v) { return FixedReadCmd(r, "SOURCE:CURR?", c, v); }
int32_t FixedCurrMeas(InstrRecord* r, int32_t c, double* v) { return FixedReadCmd(r, "MEAS:CURR?", c, v); }
int32_t FixedFreqQ(InstrRecord* r, int32_t c, double* v) { return FixedReadCmd(r, "SOURCE:FREQ?", c, v); }

// ----- libmodbus -------------------------------------------------------------------------

struct ModbusCtx;
// The signatures must match libmodbus exactly: the entries are filled by casts from untyped
// addresses, and the compiler cannot notice a difference.
struct ModbusApi {
    ModbusCtx* (*new_rtu)(const char* device, int baud, char parity, int dataBits, int stopBits);
    int (*set_slave)(ModbusCtx*, int slave);
    int (*connect)(ModbusCtx*);
    void (*close)(ModbusCtx*);
    void (*free)(ModbusCtx*);
    int (*read_registers)(ModbusCtx*, int addr, int nb, uint16_t* dest);
    int (*write_register)(ModbusCtx*, int addr, uint16_t value);
    int (*write_registers)(ModbusCtx*, int addr, int nb, const uint16_t* data);
    int (*mask_write_register)(ModbusCtx*, int addr, uint16_t andMask, uint16_t orMask);
};
// Filled in one assignment by BindModbusLibrary. A non-null new_rtu therefore means that every
// entry is set.
ModbusApi Modbus = {};
HMODULE ModbusLibrary = nullptr;  // kept for the life of the process
// Guards the binding of the library and the context table, not the exchanges themselves. It is not
// recursive: ContextOf, NewModbusSession and DropModbusSession must not be called with it held.
std::mutex ModbusMutex;

// A session is 32 bits, a context a pointer: the sessions of the modbus
// supplies are handles into this table.
constexpr uint32_t MODBUS_SESSION_BASE = 0x4D420000u;
constexpr int MODBUS_SESSIONS = 64;
ModbusCtx* ModbusContexts[MODBUS_SESSIONS] = {};

ModbusCtx* ContextOf(uint32_t session) {
    // Valid handles run from the base plus 1 to the base plus 64, and entry i belongs to the base
    // plus i plus 1: 0x4D420001 is entry 0. Any other session yields null.
    if (session <= MODBUS_SESSION_BASE || session > MODBUS_SESSION_BASE + MODBUS_SESSIONS) return nullptr;
    std::lock_guard<std::mutex> lock(ModbusMutex);
    return ModbusContexts[session - MODBUS_SESSION_BASE - 1];
}

// Returns 0, which is never a valid handle, when all 64 entries are taken; the context then still
// belongs to the caller. Freed entries are used again, so a handle is good only until it is
// dropped.
uint32_t NewModbusSession(ModbusCtx* ctx) {
    std::lock_guard<std::mutex> lock(ModbusMutex);
    for (int i = 0; i < MODBUS_SESSIONS; ++i)
        if (!ModbusContexts[i]) {
            ModbusContexts[i] = ctx;
            return MODBUS_SESSION_BASE + static_cast<uint32_t>(i) + 1;
        }
    return 0;
}

// Only empties the entry; closing and freeing the context is up to the caller.
void DropModbusSession(uint32_t session) {
    if (session <= MODBUS_SESSION_BASE || session > MODBUS_SESSION_BASE + MODBUS_SESSIONS) return;
    std::lock_guard<std::mutex> lock(ModbusMutex);
    ModbusContexts[session - MODBUS_SESSION_BASE - 1] = nullptr;
}

// The low word goes first. 1.0 is 0x3F800000 as a float, so regs[0] becomes 0x0000 and regs[1]
// 0x3F80. memcpy copies the bits without breaking the aliasing rules.
void FloatToRegisters(double value, uint16_t regs[2]) {
    const float f = static_cast<float>(value);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    regs[0] = static_cast<uint16_t>(bits & 0xFFFF);
    regs[1] = static_cast<uint16_t>(bits >> 16);
}

// The inverse, with the same word order: 0x0000 and 0x4148 give 0x41480000, which is 12.5.
double RegistersToFloat(const uint16_t regs[2]) {
    const uint32_t bits = static_cast<uint32_t>(regs[0]) | (static_cast<uint32_t>(regs[1]) << 16);
    float f = 0.0f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Up to five attempts of one exchange; the count of its last call, or
// 0xBFFF003E after the fifth failure.
template <class Attempt>
int32_t WithRetries(InstrRecord* r, Attempt attempt) {
    for (int n = 1;; ++n) {
        // Record and context are looked up again before each attempt, since the session may be
        // dropped during the pause. The result is then 0, with nothing sent.
        if (!r || !r->session || !(r->flags & INSTR_MODBUS)) return 0;
        ModbusCtx* ctx = ContextOf(r->session);
        if (!ctx) return 0;
        int count = attempt(ctx);
        if (count >= 0) return count;
        // Tested before the pause, so five attempts have four pauses and the last failure is
        // reported at once.
        if (n == 5) return ST_IO;
        Spy("...repeat modbus I/O\n");
        Delay(0.1);
    }
}

// Sends a single value with the multiple-register function, as a block of length 1.
int WriteOne(ModbusCtx* ctx, int addr, uint16_t value) { return Modbus.write_registers(ctx, addr, 1, &value); }

int32_t ModbusSwitch(InstrRecord* r, int32_t, int32_t on) {
    return WithRetries(r, [&](ModbusCtx* ctx) {
        // Register 201 takes 0x0100 before the actual order, and the order is written only if that
        // succeeded. Both writes form one attempt, so a retry starts again from the first. The
        // channel is ignored.
        int n = WriteOne(ctx, 201, 0x0100);
        return n < 0 ? n : WriteOne(ctx, 201, on ? 1 : 2);
    });
}

template <int ADDR>
int32_t ModbusSet(InstrRecord* r, int32_t, double value) {
    return WithRetries(r, [&](ModbusCtx* ctx) {
        int n = WriteOne(ctx, 201, 0x0100);
        if (n < 0) return n;
        uint16_t regs[2];
        FloatToRegisters(value, regs);
        // The float occupies ADDR and ADDR + 1. Success is the register count, 2 rather than 0, so
        // callers must test the sign only.
        return Modbus.write_registers(ctx, ADDR, 2, regs);
    });
}

template <int ADDR>
int32_t ModbusRead(InstrRecord* r, int32_t, double* value) {
    return WithRetries(r, [&](ModbusCtx* ctx) {
        uint16_t regs[2] = {};
        int n = Modbus.read_registers(ctx, ADDR, 2, regs);
        // The caller's value is written only after a successful read; failed attempts leave it
        // alone.
        if (n >= 0 && value) *value = RegistersToFloat(regs);
        return n;
    });
}

// The overloads accept only the three method signatures, so a function of another shape does not
// compile into the table. A stored pointer must be cast back to its own type before the call.
DrvProc P(SwitchMethod m) { return reinterpret_cast<DrvProc>(m); }
DrvProc P(SetMethod m) { return reinterpret_cast<DrvProc>(m); }
DrvProc P(ReadMethod m) { return reinterpret_cast<DrvProc>(m); }

}  // namespace

// The configuration copies a row for each supply of a section.
const PowerKind PowerKinds[3] = {
    {"ИП",
     "POWER",
     {P(TmplSwitch), P(TmplSet<T_VOLT>), P(TmplRead<T_VOLT_Q>), P(TmplRead<T_VOLT_MEAS>), P(TmplSet<T_CURR>),
      P(TmplRead<T_CURR_Q>), P(TmplRead<T_CURR_MEAS>), P(TmplSet<T_FREQ>), P(TmplRead<T_FREQ_Q>)},
     {}},
    {"ИП-HP",
     "POWER-HP",
     {P(FixedSwitch), P(FixedVolt), P(FixedVoltQ), P(FixedVoltMeas), P(FixedCurr), P(FixedCurrQ), P(FixedCurrMeas),
      P(FixedFreq), P(FixedFreqQ)},
     {}},
    {"PELTIS",
     "PELTIS",
     {P(ModbusSwitch), P(ModbusSet<210>), P(ModbusRead<210>), P(ModbusRead<216>), P(ModbusSet<208>),
      P(ModbusRead<208>), P(ModbusRead<214>), P(ModbusSet<212>), P(ModbusRead<212>)},
     {}},
};

namespace {

// Null means that the record is no power supply or that its kind lacks this operation. The slot is
// not range-checked, and the caller must cast the result to the signature belonging to that slot.
DrvProc MethodOf(InstrRecord* r, int slot) {
    if (!r || !(r->flags & INSTR_POWER) || !r->powerKind) return nullptr;
    return r->powerKind->methods[slot];
}

const char* NameOf(const InstrRecord* r) { return r->name[0] ? r->name : InstrDisplayName(r); }

int32_t CallSet(InstrRecord* r, int slot, int32_t channel, double value, const char* what) {
    DrvProc m = MethodOf(r, slot);
    if (!m) return ST_NOT_SUPPORTED;
    Spy("POWER %s[%d] %s=%.3f\n", NameOf(r), channel, what, value);
    // The dry run succeeds before the session is checked, as there may be none. The method check
    // comes earlier, so an unsupported operation is reported even without hardware.
    if (WithoutHardware) return 0;
    if (!r->session) return ST_NOT_OPEN;
    return reinterpret_cast<SetMethod>(m)(r, channel, value);
}

// The dry argument is the reading handed out when running without hardware.
int32_t CallMeas(InstrRecord* r, int slot, int32_t channel, double* out, const char* what, double dry) {
    DrvProc m = MethodOf(r, slot);
    if (!m) return ST_NOT_SUPPORTED;
    Spy("POWER %s[%d] Meas %s\n", NameOf(r), channel, what);
    if (WithoutHardware) {
        if (out) *out = dry;
        return 0;
    }
    if (!r->session) return ST_NOT_OPEN;
    double v = 0.0;
    int32_t st = reinterpret_cast<ReadMethod>(m)(r, channel, &v);
    // Written whatever the status; v is still 0.0 if the method stored nothing.
    if (out) *out = v;
    Spy("    %s=%.3f\n", what, v);
    return st;
}

}  // namespace

int32_t PowerSetOutput(InstrRecord* r, int32_t channel, int32_t on) {
    DrvProc m = MethodOf(r, SLOT_OUTPUT);
    if (!m) return ST_NOT_SUPPORTED;
    Spy("POWER %s[%d] %s\n", NameOf(r), channel, on ? "ON" : "OFF");
    if (WithoutHardware) return 0;
    if (!r->session) return ST_NOT_OPEN;
    // Any nonzero request reaches the method as exactly 1.
    return reinterpret_cast<SwitchMethod>(m)(r, channel, on ? 1 : 0);
}

int32_t PowerSetVolt(InstrRecord* r, int32_t channel, double volts) {
    return CallSet(r, SLOT_VOLT, channel, volts, "U");
}
int32_t PowerMeasVolt(InstrRecord* r, int32_t channel, double* volts) {
    return CallMeas(r, SLOT_VOLT_MEAS, channel, volts, "U", 10.0);
}
int32_t PowerSetCurr(InstrRecord* r, int32_t channel, double amperes) {
    return CallSet(r, SLOT_CURR, channel, amperes, "I");
}
int32_t PowerMeasCurr(InstrRecord* r, int32_t channel, double* amperes) {
    return CallMeas(r, SLOT_CURR_MEAS, channel, amperes, "I", 0.5);
}
int32_t PowerSetFreq(InstrRecord* r, int32_t channel, double hertz) {
    return CallSet(r, SLOT_FREQ, channel, hertz, "F");
}

// Both counts describe the latest PowerOffAll, which resets them at its start. If both are 0
// afterwards, no output was attempted.
int32_t PowerOffFailures = 0;
int32_t PowerOffSwitched = 0;

// Tries every output of every open supply and goes on after a failure, so that one dead supply
// does not keep the others on. Returns the number of outputs that failed.
int PowerOffAll() {
    bool traced = false;
    PowerOffFailures = 0;
    PowerOffSwitched = 0;
    std::string left;  // the outputs that may still be on, for the operator
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        DrvProc m = MethodOf(r, SLOT_OUTPUT);
        if (!m) continue;
        if (!traced) Spy("POWER OFF ALL\n");
        traced = true;
        // Supplies without an open session are passed over and enter neither count.
        if (WithoutHardware || !r->session) continue;
        // Each output by its own number: a supply that checks its channel
        // list refuses a list of "all" (0).
        const int outputs = r->chanCount > 1 ? r->chanCount : 1;
        // Outputs are numbered from 1. A chanCount of 3 gives 1, 2 and 3; a count of 0 or 1 gives
        // the single output 1.
        for (int ch = 1; ch <= outputs; ++ch) {
            const int32_t st = reinterpret_cast<SwitchMethod>(m)(r, ch, 0);
            if (st >= 0) {
                ++PowerOffSwitched;
                continue;
            }
            ++PowerOffFailures;
            char desc[256] = "";
            // The supply's own translator takes precedence. PeltisErrorMessage writes up to 256
            // bytes, so desc must not be made smaller.
            if (r->errorMessage) r->errorMessage(r->session, st, desc);
            else if (viStatusDesc(0, st, desc) < VI_SUCCESS)
                std::snprintf(desc, sizeof desc, "Неизвестный код статуса 0x%08X", static_cast<unsigned>(st));
            LogMsg(LOG_ERROR, "Ошибка выключения источника питания %s, выход %d: %s\n", NameOf(r), ch, desc);
            char line[128];
            std::snprintf(line, sizeof line, "\n  %s, выход %d", NameOf(r), ch);
            left += line;
        }
    }
    // One message names all failed outputs, and it appears only after the loop has tried them all.
    if (PowerOffFailures > 0)
        MsgBoxError("Не удалось выключить источники питания:%s\n\nОК может оставаться под напряжением!", left.c_str());
    return PowerOffFailures;
}

// Returns 1 once the library is bound, and may be called repeatedly. After a failure Modbus stays
// empty, so the next call tries again, reusing the library handle if it was loaded.
int BindModbusLibrary() {
    std::lock_guard<std::mutex> lock(ModbusMutex);
    if (Modbus.new_rtu) return 1;
    if (!ModbusLibrary) ModbusLibrary = LoadLibrary("libmodbus.dll");
    HMODULE lib = ModbusLibrary;
    if (!lib) return 0;
    ModbusApi api = {};
    auto get = [&](auto& entry, const char* name) {
        // The cast takes its type from the field passed in, so each entry gets the signature
        // declared in ModbusApi.
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(GetProcAddress(lib, name));
        return entry != nullptr;
    };
    const bool all = get(api.new_rtu, "modbus_new_rtu") && get(api.set_slave, "modbus_set_slave") &&
                     get(api.connect, "modbus_connect") && get(api.close, "modbus_close") &&
                     get(api.free, "modbus_free") && get(api.read_registers, "modbus_read_registers") &&
                     get(api.write_register, "modbus_write_register") &&
                     get(api.write_registers, "modbus_write_registers") &&
                     get(api.mask_write_register, "modbus_mask_write_register");
    // Kept loaded: the contexts made through it live until exit.
    if (!all) return 0;
    Modbus = api;
    return 1;
}

int32_t PeltisInit(InstrRecord* r) {
    if (!r) return ST_NO_PORT;
    if (!BindModbusLibrary()) return ST_NO_LIBRARY;
    // A station names its port "COMn" (or "\\.\COMn", "ASRLn::INSTR"): the
    // serial map gives its device; any other text is the device itself.
    std::string device = r->resource;
    const char* com = r->resource;
    if (std::strncmp(com, "\\\\.\\", 4) == 0) com += 4;
    int skip = 0;
    if (strncasecmp(com, "COM", 3) == 0) skip = 3;
    else if (strncasecmp(com, "ASRL", 4) == 0) skip = 4;
    // Only a prefix followed by a digit from 1 to 9 counts as a port number; "COM0" is taken as a
    // device name. atoi stops at the first non-digit, so "ASRL3::INSTR" gives 3.
    if (skip && com[skip] >= '1' && com[skip] <= '9') {
        device = SerialDevicePath(std::atoi(com + skip));
        if (device.empty()) return ST_NO_PORT;
    }
    if (device.empty()) return ST_NO_PORT;
    ModbusCtx* ctx = Modbus.new_rtu(device.c_str(), 9600, 'N', 8, 1);
    if (!ctx) return ST_NO_PORT;
    Modbus.set_slave(ctx, 16);
    // new_rtu only prepares the context; the port is opened here. On failure the context is freed
    // without a close.
    if (Modbus.connect(ctx) < 0) {
        Modbus.free(ctx);
        return ST_NO_PORT;
    }
    // A supply that does not answer its identification is not there: the
    // opening fails, so that later commands are refused at once rather than
    // each after its five attempts.
    uint16_t la = 0;
    // Negative so that the loop runs at least once. WithRetries cannot serve here, because it
    // finds the context through r->session, which is not set yet.
    int got = -1;
    for (int n = 1; n <= 5 && got < 0; ++n) {
        got = Modbus.read_registers(ctx, 100, 1, &la);
        if (got < 0 && n < 5) {
            Spy("...repeat modbus I/O\n");
            Delay(0.1);
        }
    }
    if (got < 0) {
        Modbus.close(ctx);
        Modbus.free(ctx);
        return ST_IO;  // the port is there, the supply is not: an open failure
    }
    r->frameLa = la;
    uint16_t model[50] = {};
    // The model and serial number are optional: if either read fails, its field keeps its content
    // and the opening goes on.
    if (Modbus.read_registers(ctx, 101, 50, model) >= 0) {
        // 35 registers of two characters each plus the terminator make 71. The high byte comes
        // first, so 0x4142 gives "AB"; the copy below ends at the first zero byte.
        char text[71] = {};
        for (int i = 0; i < 35; ++i) {
            text[2 * i] = static_cast<char>(model[i] >> 8);
            text[2 * i + 1] = static_cast<char>(model[i] & 0xFF);
        }
        std::snprintf(r->model, sizeof r->model, "%s", text);
    }
    uint16_t serial[2] = {};
    // The low word comes first here too: 1 and 2 give 0x00020001, printed as 131073.
    if (Modbus.read_registers(ctx, 151, 2, serial) >= 0)
        std::snprintf(r->address, sizeof r->address, "%u",
                      static_cast<unsigned>(serial[0]) | (static_cast<unsigned>(serial[1]) << 16));
    const uint32_t session = NewModbusSession(ctx);
    // With the table full, the context has no owner yet and must be closed and freed here.
    if (!session) {
        Modbus.close(ctx);
        Modbus.free(ctx);
        return ST_NO_PORT;
    }
    // Set only after everything has succeeded, so a failed opening leaves the record's session as
    // it was.
    r->session = session;
    return 0;
}

int32_t PeltisClose(uint32_t session) {
    InstrRecord* r = FindInstrBySession(session);
    if (!r || !(r->flags & INSTR_MODBUS)) return 0;
    // A context already dropped is not found, so closing the same session twice does nothing the
    // second time. The record's own session field is not changed here.
    if (ModbusCtx* ctx = ContextOf(session)) {
        Modbus.close(ctx);
        Modbus.free(ctx);
        DropModbusSession(session);
    }
    return 0;
}

int32_t PeltisReset(uint32_t session) {
    InstrRecord* r = FindInstrBySession(session);
    if (!r || !(r->flags & INSTR_MODBUS)) return 0;
    // A reset is the switch-off sequence with its retries. Success is a positive register count,
    // not 0.
    return ModbusSwitch(r, 0, 0);
}

// The text buffer must hold 256 bytes. For an unknown status it receives the code in hexadecimal,
// and the positive return value marks that case.
int32_t PeltisErrorMessage(uint32_t, int32_t status, char* text) {
    if (!text) return 0;
    char desc[256] = "";
    if (viStatusDesc(0, status, desc) < VI_SUCCESS) {
        std::snprintf(text, 256, "Неизвестный код статуса 0x%08X", static_cast<unsigned>(status));
        return ST_UNKNOWN_TEXT;
    }
    std::snprintf(text, 256, "%s", desc);
    return 0;
}
