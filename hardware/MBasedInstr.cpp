// Message-based instruments: the descriptor a MESSAGEBASED section of
// "instruments.cfg" describes, and the operations that drive such an
// instrument by text commands over VISA.
//
// The section's format templates reach printf and scanf: each is checked at
// load so that a file cannot hand them a conversion they have no argument
// for.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/hw_internal.h"
#include "platform/sys/ini.h"
#include "platform/visa/visa.h"

namespace {

// Codes starting with 0xBFFF or 0xBFFC become negative as int32_t, which is what the "st < 0"
// tests depend on. ST_UNKNOWN_TEXT is positive and so does not count as a failure.
constexpr int32_t ST_NO_DESCR = static_cast<int32_t>(0xBFFF0011);
constexpr int32_t ST_BAD_SESSION = static_cast<int32_t>(0xBFFF000E);
constexpr int32_t ST_NOT_OPEN = static_cast<int32_t>(0xBFFF0038);
constexpr int32_t ST_RANGE = static_cast<int32_t>(0xBFFC0002);
constexpr int32_t ST_NO_MEAS = static_cast<int32_t>(0xBFFF0067);
constexpr int32_t ST_UNKNOWN_TEXT = 0x3FFF0085;
// Size of the command and answer buffers including one byte beyond the text, so 255 bytes is the
// longest message in either direction.
constexpr size_t MESSAGE_SIZE = 256;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Bytes from 0xC0 up, with 0xA8 and 0xB8, count as letters; in Windows-1251 these are the Cyrillic
// letters including Ё and ё. The parameter is unsigned because a plain char could be negative and
// fail the comparisons.
bool IsWordStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0xC0 || c == 0xA8 || c == 0xB8;
}
bool IsWordChar(unsigned char c) { return IsWordStart(c) || (c >= '0' && c <= '9'); }
bool ContinuesNumber(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}
const char* SkipBlanksCommas(const char* p) {
    while (IsBlank(*p) || *p == ',') ++p;
    return p;
}
const char* SkipBlanks(const char* p) {
    while (IsBlank(*p)) ++p;
    return p;
}
std::string TrimRight(const char* begin, const char* end) {
    while (end > begin && IsBlank(end[-1])) --end;
    return std::string(begin, static_cast<size_t>(end - begin));
}

// Builds one descriptor in a full-size block; every text goes into the pool.
struct Loader {
    IniStruct* ini;
    const char* section;
    MBasedDescr* d;
    char* pool;
    size_t used = 0;
    std::string failedKey;

    // The text's copy in the pool, NULL when the pool is full.
    const char* Keep(const std::string& text) {
        // The terminating zero is part of the need: a text of 9 characters takes 10 bytes of the
        // pool.
        if (used + text.size() + 1 > static_cast<size_t>(MBASED_POOL_SIZE)) return nullptr;
        char* at = pool + used;
        std::memcpy(at, text.c_str(), text.size() + 1);
        used += text.size() + 1;
        return at;
    }

    // Records the key for the load error message and returns false, so that a visitor can fail in
    // a single return statement.
    bool Fail(const char* key) {
        failedKey = key;
        return false;
    }

    // Up to four alias words; p is left at the first character that cannot
    // begin a word. False when the pool overflows.
    bool Aliases(const char*& p, const char* out[4]) {
        int n = 0;
        for (;;) {
            const char* q = SkipBlanksCommas(p);
            // A fifth word is not consumed. In MODE_VAL and CMD it then stands where "(" or "=" is
            // expected, and the key is rejected.
            if (n == 4 || !IsWordStart(static_cast<unsigned char>(*q))) {
                p = q;
                return true;
            }
            const char* start = q;
            while (IsWordChar(static_cast<unsigned char>(*q))) ++q;
            // Slots after the last word stay null from the zeroed block, and FindAlias takes that
            // null as the end of the list.
            out[n] = Keep(std::string(start, static_cast<size_t>(q - start)));
            if (!out[n]) return false;
            ++n;
            p = q;
        }
    }

    // The optional "(m m ...)" list into the mask; all modes without one.
    static bool Modes(const char*& p, uint8_t mask[8]) {
        // The list is separated by blanks only, so "(1 3)" sets mask[0] and mask[2] and clears the
        // rest, while "(1,3)" is refused at the comma.
        p = SkipBlanksCommas(p);
        if (*p != '(') {
            std::memset(mask, 1, 8);
            return true;
        }
        std::memset(mask, 0, 8);
        ++p;
        for (;;) {
            p = SkipBlanks(p);
            if (*p == ')') break;
            if (*p < '0' || *p > '9') return false;
            long m = std::strtol(p, nullptr, 10);
            while (*p >= '0' && *p <= '9') ++p;
            while (ContinuesNumber(*p)) ++p;
            // Mode numbers are 1 to 8 and index an 8-byte mask. This check keeps the write below
            // inside it.
            if (m < 1 || m > 8) return false;
            mask[m - 1] = 1;
        }
        ++p;
        p = SkipBlanksCommas(p);
        return true;
    }

    // "$n [factor]" references separated by blanks or commas, at most max.
    // False on a "$" without its number.
    static bool References(const char*& p, int max, int numbers[4], double factors[4], int& count) {
        count = 0;
        for (;;) {
            const char* q = SkipBlanksCommas(p);
            // Stopping at max leaves p on the next "$" instead of writing past the arrays, which
            // hold four elements.
            if (*q != '$' || count == max) {
                p = q;
                return true;
            }
            ++q;
            if (*q < '0' || *q > '9') return false;
            char* end = nullptr;
            long n = std::strtol(q, &end, 10);
            q = SkipBlanks(end);
            double factor = 1.0;
            // A number after the reference is its factor: "$1 0.001 $2" gives factors 0.001 and
            // 1.0. Only a digit or a minus sign starts one, so a following "$" begins the next
            // reference.
            if ((*q >= '0' && *q <= '9') || *q == '-') {
                factor = std::strtod(q, &end);
                if (end == q) return false;
                q = end;
            }
            // Capped so that a huge number fits an int. The callers accept at most 16, so 99 is
            // still rejected as out of range.
            numbers[count] = n > 99 ? 99 : static_cast<int>(n);
            factors[count] = factor;
            ++count;
            p = q;
        }
    }

    // The keys of a numbered family: the unnumbered key or else number 1,
    // then 2, 3 ... up to last; visit(index, key) returns false on an error.
    template <class Visit>
    bool Family(const char* bare, const char* numbered, int last, Visit visit) {
        char key[64];
        std::snprintf(key, sizeof key, "%s", bare);
        if (!Ini_ItemExists(ini, section, key)) {
            std::snprintf(key, sizeof key, numbered, 1);
            if (!Ini_ItemExists(ini, section, key)) return true;
        }
        if (!visit(0, key)) return false;
        for (int n = 2; n <= last; ++n) {
            std::snprintf(key, sizeof key, numbered, n);
            if (!Ini_ItemExists(ini, section, key)) break;
            if (!visit(n - 1, key)) return false;
        }
        return true;
    }

    bool Strings(const char* bare, const char* numbered, int last, const char** out) {
        return Family(bare, numbered, last, [&](int i, const char* key) {
            char text[256] = "";
            ReadCfgText(ini, section, key, text, sizeof text);
            // An empty setting is kept as an empty string, not as null, so it does not end the
            // array for loops that stop at a null pointer.
            out[i] = Keep(text);
            return out[i] ? true : Fail(key);
        });
    }

    bool AliasFamily(const char* bare, const char* numbered, int last, const char* (*out)[4]) {
        return Family(bare, numbered, last, [&](int i, const char* key) {
            char text[256] = "";
            ReadCfgText(ini, section, key, text, sizeof text);
            const char* p = text;
            return Aliases(p, out[i]) ? true : Fail(key);
        });
    }

    // Reads "aliases (modes) = (low,high) default", where both bracketed parts are optional.
    // "VOLT,V (1 2) = (0,10) 5" gives aliases VOLT and V, modes 1 and 2, low 0, high 10, and both
    // def and value 5.
    bool ModeParams() {
        return Family("MODE_VAL", "MODE_VAL%d", 16, [&](int i, const char* key) {
            char text[256] = "";
            ReadCfgText(ini, section, key, text, sizeof text);
            MBasedModeParam& m = d->modeParams[i];
            const char* p = text;
            if (!Aliases(p, m.aliases) || !Modes(p, m.modes)) return Fail(key);
            p = SkipBlanks(p);
            if (*p != '=') return Fail(key);
            p = SkipBlanks(p + 1);
            char* end = nullptr;
            if (*p == '(') {
                m.low = std::strtod(p + 1, &end);
                if (end == p + 1 || *end != ',') return Fail(key);
                p = end + 1;
                m.high = std::strtod(p, &end);
                if (end == p) return Fail(key);
                p = SkipBlanks(end);
                if (*p != ')') return Fail(key);
                p = SkipBlanks(p + 1);
            }
            m.def = std::strtod(p, &end);
            if (end == p) return Fail(key);
            // value is what MBasedSetMode sends, so it starts at the default until something
            // changes it.
            m.value = m.def;
            return true;
        });
    }

    // Splits the text at the first "$": the template stands before it, the references after it.
    // "VOLT %lf $1 0.001" keeps "VOLT %lf" with parameter 1 and factor 0.001. The template
    // therefore cannot contain a "$" of its own.
    bool ModeSets() {
        return Family("MODE_SET", "MODE_SET%d", 16, [&](int i, const char* key) {
            char text[512] = "";
            ReadCfgText(ini, section, key, text, sizeof text);
            MBasedModeSet& m = d->modeSets[i];
            const char* p = text;
            if (!Modes(p, m.modes)) return Fail(key);
            const char* dollar = std::strchr(p, '$');
            std::string body = TrimRight(p, dollar ? dollar : p + std::strlen(p));
            p = dollar ? dollar : "";
            if (!References(p, 4, m.params, m.factors, m.count)) return Fail(key);
            // Each reference must name a parameter that is already loaded, so ModeParams has to
            // run first. MBasedSetMode indexes modeParams with these numbers without checking
            // again.
            for (int j = 0; j < m.count; ++j)
                if (m.params[j] < 1 || m.params[j] > 16 || !d->modeParams[m.params[j] - 1].aliases[0])
                    return Fail(key);
            // The values are 64-bit floats: one conversion each, no other kind.
            if (m.count > 0 && CheckCfgFormat(body.c_str(), "eEfFgGaA", m.count, 1) != 0) return Fail(key);
            m.text = Keep(body);
            return m.text ? true : Fail(key);
        });
    }

    bool Commands() {
        return Family("CMD", "CMD%d", 16, [&](int i, const char* key) {
            char text[256] = "";
            ReadCfgText(ini, section, key, text, sizeof text);
            MBasedCommand& c = d->commands[i];
            const char* p = text;
            if (!Aliases(p, c.aliases) || !Modes(p, c.modes)) return Fail(key);
            p = SkipBlanks(p);
            if (*p != '=') return Fail(key);
            p = SkipBlanks(p + 1);
            const char* dollar = std::strchr(p, '$');
            std::string body = TrimRight(p, dollar ? dollar : p + std::strlen(p));
            p = dollar ? dollar : "";
            int numbers[4] = {};
            if (!References(p, 4, numbers, c.factors, c.count)) return Fail(key);
            // The arguments of a command are positional: references must read $1, $2 and so on in
            // order, because MBasedSendCmd pairs factors[j] with its argument j and the numbers
            // themselves are not stored.
            for (int j = 0; j < c.count; ++j)
                if (numbers[j] != j + 1) return Fail(key);
            // Formatted even without arguments, so no conversion may be left
            // without one.
            if (CheckCfgFormat(body.c_str(), "eEfFgGaA", c.count, 1) != 0) return Fail(key);
            c.text = Keep(body);
            return c.text ? true : Fail(key);
        });
    }

    bool MeasCommands(int& count) {
        count = 0;
        return Family("MEAS_CMD", "MEAS%d_CMD", 12, [&](int i, const char* key) {
            char text[256] = "";
            ReadCfgText(ini, section, key, text, sizeof text);
            MBasedMeasCmd& m = d->measCmds[i];
            const char* p = text;
            if (!Modes(p, m.modes)) return Fail(key);
            std::string body = TrimRight(p, p + std::strlen(p));
            // An entry without text gets a null command, and the measuring loops treat that as the
            // end of the table.
            m.command = body.empty() ? nullptr : Keep(body);
            if (!body.empty() && !m.command) return Fail(key);
            count = i + 1;
            return true;
        });
    }

    // scanf formats with one or two 64-bit float conversions, no more than
    // the references that take their values.
    static bool SafeScanFormat(const std::string& format, int refs) {
        int conversions = 0;
        for (const char* p = format.c_str(); *p; ++p) {
            if (*p != '%') continue;
            if (p[1] == '%') {
                ++p;
                continue;
            }
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
            // Only "%lf" and its relatives pass, with an optional width as in "%8lf"; "%s", "%f"
            // and "%*lf" are refused because ScanAnswer passes pointers to double. The test of
            // p[1] is needed since strchr would also match the terminating zero.
            if (!(*p == 'l' && p[1] && std::strchr("feEgGaA", p[1]))) return false;
            ++p;
            ++conversions;
        }
        // ScanAnswer supplies just two pointers, hence the fixed limit of 2 besides the number of
        // references.
        return conversions <= refs && conversions <= 2;
    }

    bool MeasFormats(int commandCount) {
        return Family("MEAS_FMT", "MEAS%d_FMT", 12, [&](int i, const char* key) {
            // A format belongs to the command with the same index, so one beyond the last loaded
            // command has nothing to scan.
            if (i >= commandCount) return Fail(key);
            char text[256] = "";
            ReadCfgText(ini, section, key, text, sizeof text);
            MBasedMeasCmd& m = d->measCmds[i];
            const char* p = SkipBlanksCommas(text);
            if (!*p || *p == '$') return Fail(key);
            const char* dollar = std::strchr(p, '$');
            std::string body = TrimRight(p, dollar ? dollar : p + std::strlen(p));
            p = dollar ? dollar : "";
            int numbers[4] = {};
            double factors[4] = {};
            int count = 0;
            if (!References(p, 2, numbers, factors, count) || count == 0) return Fail(key);
            for (int j = 0; j < count; ++j) {
                if (numbers[j] < 1 || numbers[j] > 8 || !d->measValNames[numbers[j] - 1][0]) return Fail(key);
                // With a single reference values[1] stays 0, and this zero marks a single-value
                // entry in MBasedMeasure and MBasedMeasurePair.
                m.values[j] = numbers[j];
                m.factors[j] = factors[j];
            }
            if (!SafeScanFormat(body, count)) return Fail(key);
            m.format = Keep(body);
            return m.format ? true : Fail(key);
        });
    }

    // Loads the settings in dependency order: mode parameters before the mode sets that refer to
    // them, value names and commands before the measuring formats. The && chain stops at the first
    // error, so failedKey names the key that caused it.
    bool Run() {
        d->timeout = 2000;
        if (Ini_ItemExists(ini, section, "TIMEOUT")) IniReadInt(ini, section, "TIMEOUT", &d->timeout);
        else if (Ini_ItemExists(ini, section, "TMO")) IniReadInt(ini, section, "TMO", &d->timeout);
        d->baud = 115200;
        IniReadInt(ini, section, "ASRL_BAUD", &d->baud);
        char eol[16];
        // The setting is compared as the two characters backslash and r, which select 13; any
        // other text selects 10. When the read yields nothing, eol stays 0 and no terminator is
        // added to messages.
        if (ReadCfgText(ini, section, "EOL", eol, 15)) d->eol = std::strcmp(eol, "\\r") == 0 ? 13 : 10;
        int measCount = 0;
        return Strings("INIT_STR", "INIT_STR%d", 10, d->initStrings) &&
               Strings("START_STR", "START_STR%d", 4, d->startStrings) &&
               Strings("STOP_STR", "STOP_STR%d", 4, d->stopStrings) &&
               AliasFamily("MODE", "MODE%d", 8, d->modeNames) && ModeParams() && ModeSets() && Commands() &&
               AliasFamily("MEAS_VAL", "MEAS_VAL%d", 8, d->measValNames) && MeasCommands(measCount) &&
               MeasFormats(measCount);
    }

    // Runs after Run has succeeded because it takes whatever pool space is left. The help text is
    // optional: without the key or with fewer than two free bytes it is skipped, and the load
    // still succeeds.
    void Help() {
        if (!Ini_ItemExists(ini, section, "Help")) return;
        size_t room = static_cast<size_t>(MBASED_POOL_SIZE) - used;
        if (room < 2) return;
        std::string raw(room, '\0');
        ReadCfgText(ini, section, "Help", raw.data(), room);
        char* at = pool + used;
        used += static_cast<size_t>(UnescapeCfgText(at, raw.c_str()));
        d->help = at;
    }
};

// Moves every text pointer of a descriptor by delta bytes (the pool moved).
void Relocate(MBasedDescr* d, const char* oldPool, const char* newPool) {
    auto move = [&](const char*& p) {
        if (p) p = newPool + (p - oldPool);
    };
    for (auto& p : d->initStrings) move(p);
    for (auto& p : d->startStrings) move(p);
    for (auto& p : d->stopStrings) move(p);
    for (auto& m : d->modeNames)
        for (auto& p : m) move(p);
    for (auto& m : d->modeParams)
        for (auto& p : m.aliases) move(p);
    for (auto& m : d->modeSets) move(m.text);
    for (auto& c : d->commands) {
        for (auto& p : c.aliases) move(p);
        move(c.text);
    }
    for (auto& m : d->measValNames)
        for (auto& p : m) move(p);
    for (auto& m : d->measCmds) {
        move(m.command);
        move(m.format);
    }
    move(d->help);
}

// The pool follows the structure directly in the same allocation, so one MemFree releases both.
char* PoolOf(MBasedDescr* d) { return reinterpret_cast<char*>(d) + sizeof(MBasedDescr); }

// The record and its descriptor of a session, or the status of the
// common checks.
int32_t Resolve(uint32_t session, InstrRecord*& record, MBasedDescr*& d) {
    record = FindInstrBySession(session);
    d = record ? static_cast<MBasedDescr*>(record->context) : nullptr;
    // The flag and the magic number are checked before the context is used as a descriptor, since
    // a record of another kind may keep something else there.
    if (!record || !(record->flags & INSTR_MBASED) || !d || d->magic != MBASED_MAGIC) return ST_BAD_SESSION;
    if (!record->session) return ST_NOT_OPEN;
    return 0;
}

// Modes count from 1. Mode 0 or 9 gives false without reading the mask.
bool InMode(const uint8_t mask[8], int mode) { return mode >= 1 && mode <= 8 && mask[mode - 1]; }

// printf of a checked template with its values (a double for each of its
// conversions, at most four).
std::string FormatValues(const char* format, const double v[4]) {
    char out[MESSAGE_SIZE * 2];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // All four values are passed whatever the template uses, since printf ignores surplus
    // arguments. A result cut to 511 characters is not sent by accident: MBasedWrite refuses
    // anything over 255.
    std::snprintf(out, sizeof out, format, v[0], v[1], v[2], v[3]);
#pragma GCC diagnostic pop
    return out;
}

// One buffer serves all sessions and holds only the latest such text, so MBasedErrorMessage has to
// be asked before another failure replaces it.
char LastFailure[MESSAGE_SIZE] = "";  // the answer or command of the last own failure

// Reads and throws away what the session holds or receives within waitMs,
// and what follows it closely (a second message, the rest of a long one).
// The bytes thrown away.
size_t Discard(uint32_t vi, uint32_t waitMs) {
    ViUInt32 saved = 0;
    const bool restore = viGetAttribute(vi, VI_ATTR_TMO_VALUE, &saved) >= VI_SUCCESS;
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, waitMs);
    size_t total = 0;
    unsigned char scratch[512];
    // Bounded: an instrument that never stops talking cannot hold the run.
    for (int i = 0; i < 128; ++i) {
        ViUInt32 got = 0;
        const ViStatus st = viRead(vi, scratch, sizeof scratch, &got);
        // Bytes that arrived before an error or time-out count too, so they are added before the
        // status is tested.
        total += got;
        if (st < VI_SUCCESS) break;
        // Only the first read waits for waitMs. Once something has arrived, the rest is expected
        // closely behind and 20 ms is enough, which also limits the delay when the session is
        // already quiet.
        viSetAttribute(vi, VI_ATTR_TMO_VALUE, 20);
    }
    if (restore) viSetAttribute(vi, VI_ATTR_TMO_VALUE, saved);
    return total;
}

// How long an answer that missed its time-out, or the rest of one that was
// cut, may still take to come.
uint32_t LateBound(uint32_t vi) {
    ViUInt32 tmo = 0;
    if (viGetAttribute(vi, VI_ATTR_TMO_VALUE, &tmo) < VI_SUCCESS) tmo = 2000;
    // The session's own time-out is held between 500 and 2000 ms: 100 becomes 500, 1200 stays,
    // 10000 becomes 2000.
    return tmo < 500 ? 500 : tmo > 2000 ? 2000 : tmo;
}

// Runs one exchange: old input is dropped, the command is written, the answer is read and the
// session is settled. Without the first and last steps, a late answer to one command could be
// taken as the answer to the next.
int32_t Query(uint32_t session, const char* command, char* answer) {
    MBasedDropPending(session);
    int32_t st = MBasedWrite(session, command);
    if (st < 0) return st;
    st = MBasedRead(session, answer, MESSAGE_SIZE);
    return MBasedSettleQuery(session, st, answer);
}

// Scans an answer with a checked format into up to two values; the number
// of values it gave.
int ScanAnswer(const char* answer, const char* format, double* x1, double* x2) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return std::sscanf(answer, format, x1, x2);
#pragma GCC diagnostic pop
}

int ConversionsOf(const char* format) {
    int n = 0;
    for (const char* p = format; *p; ++p)
        if (*p == '%') {
            // "%%" prints a percent sign and takes no value, so both characters are passed over.
            // "%lf%%,%lf" counts as 2.
            if (p[1] == '%') ++p;
            else ++n;
        }
    return n;
}

// Sends one measure command and scans its answer: a mismatch is a failure
// of its own, never a value of 0.

int32_t MeasureEntry(uint32_t session, const MBasedMeasCmd& m, double* x1, double* x2) {
    char answer[MESSAGE_SIZE] = "";
    *x1 = *x2 = 0.0;
    int32_t st = Query(session, m.command, answer);
    if (st < 0) return st;
    int want = ConversionsOf(m.format);
    if (want > 2) want = 2;
    // sscanf returns a negative number for an empty answer and a smaller count for a partial
    // match. Both fall below want.
    if (ScanAnswer(answer, m.format, x1, x2) < want) {
        *x1 = *x2 = std::nan("");
        std::snprintf(LastFailure, sizeof LastFailure, "%s", answer);
        return MBASED_ERROR_ANSWER;
    }
    *x1 *= m.factors[0];
    *x2 *= m.factors[1];
    return st;
}

bool ValueDefined(const MBasedDescr* d, int v) { return v >= 1 && v <= 8 && d->measValNames[v - 1][0]; }

// Guards the creation of the shared VISA resource manager in MBasedInit.
std::mutex RmMutex;

}  // namespace

// Parses the section into a block with a full-size pool, then copies it into one just large
// enough. The record is changed only at the end, so a failed load leaves its context and flags as
// they were.
int LoadMBasedDescr(IniStruct* ini, const char* section, InstrRecord* record) {
    const size_t full = sizeof(MBasedDescr) + MBASED_POOL_SIZE;
    auto* d = static_cast<MBasedDescr*>(MemCalloc(MEM_HERE, full));
    if (!d) {
        ReportCfgError("Недостаточно памяти для выполнения операции!");
        return -1;
    }
    d->magic = MBASED_MAGIC;
    d->currentMode = 1;
    Loader load{ini, section, d, PoolOf(d), 0, {}};
    if (!load.Run()) {
        StartLogPrintf("Ошибка загрузки instruments.cfg [%s] %s.", section, load.failedKey.c_str());
        MemFree(d);
        return -1;
    }
    load.Help();
    // Shrunk to what it holds: the texts move with the pool.
    const size_t size = (sizeof(MBasedDescr) + load.used + 3) & ~size_t(3);
    auto* kept = static_cast<MBasedDescr*>(MemAlloc(MEM_HERE, size));
    if (!kept) {
        MemFree(d);
        ReportCfgError("Недостаточно памяти для выполнения операции!");
        return -1;
    }
    std::memcpy(kept, d, sizeof(MBasedDescr) + load.used);
    // Must come before MemFree, because the copied pointers still refer to the old pool and the
    // offsets are computed from its address.
    Relocate(kept, PoolOf(d), PoolOf(kept));
    MemFree(d);
    kept->size = static_cast<int32_t>(size);
    KeepSectionBlock(kept);
    record->context = kept;
    record->flags |= INSTR_MBASED;
    return 0;
}

// Opens the VISA session and sets it up from the descriptor. The session number is stored only
// after everything is set, so after a failure the record holds 0 and Resolve does not treat the
// instrument as open.
int32_t MBasedInit(InstrRecord* record) {
    auto* d = record ? static_cast<MBasedDescr*>(record->context) : nullptr;
    if (!d || d->magic != MBASED_MAGIC) return ST_NO_DESCR;
    {
        // Several instruments open at once, each on its own thread.
        std::lock_guard<std::mutex> lock(RmMutex);
        if (!VisaRM) viOpenDefaultRM(&VisaRM);
    }
    record->session = 0;
    const char* rsrc = record->resource;
    const char* colon = std::strchr(rsrc, ':');
    ViSession vi = 0;
    // "GPIB::5::INSTR" has no digit before its first "::", so GPIB0::5::INSTR to GPIB9::5::INSTR
    // are tried in turn. "GPIB0::5::INSTR" is opened exactly as written.
    if (colon && colon > rsrc && !(colon[-1] >= '0' && colon[-1] <= '9') && colon[1] == ':') {
        // An interface without its board number: the first board that opens.
        const std::string head(rsrc, static_cast<size_t>(colon - rsrc));
        for (int board = 0; board <= 9 && !vi; ++board) {
            const std::string name = head + std::to_string(board) + colon;
            if (viOpen(VisaRM, name.c_str(), VI_NULL, 2000, &vi) < VI_SUCCESS) vi = 0;
        }
    } else if (viOpen(VisaRM, rsrc, VI_NULL, 2000, &vi) < VI_SUCCESS) {
        vi = 0;
    }
    if (!vi) return ST_NO_DESCR;
    char rclass[256] = "";
    if (viGetAttribute(vi, VI_ATTR_RSRC_CLASS, rclass) >= VI_SUCCESS && std::strcmp(rclass, "SOCKET") == 0)
        record->flags |= INSTR_SOCKET;
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, static_cast<ViAttrState>(d->timeout));
    if (d->eol) {
        // With the terminator enabled a read ends at the eol character instead of waiting for the
        // time-out on interfaces that give no other end mark.
        viSetAttribute(vi, VI_ATTR_TERMCHAR, static_cast<ViAttrState>(d->eol));
        viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, 1);
    }
    // The result is not checked: an interface that does not have this attribute simply goes on
    // without it.
    viSetAttribute(vi, VI_ATTR_TCPIP_NODELAY, 1);
    record->session = vi;
    return 0;
}

int32_t MBasedClose(uint32_t session) {
    viClose(session);
    return 0;
}

int32_t MBasedWrite(uint32_t session, const char* text) {
    InstrRecord* r = nullptr;
    MBasedDescr* d = nullptr;
    // Resolve returns 0 when all is well, so the branch is taken only for an error status, which
    // goes back unchanged.
    if (int32_t st = Resolve(session, r, d)) return st;
    if (!text) text = "";
    const size_t len = std::strlen(text);
    // A text that already ends with the terminator is not given a second one. An empty text still
    // gets one, so it sends the terminator alone.
    const bool addEol = d->eol && (len == 0 || static_cast<unsigned char>(text[len - 1]) != d->eol);
    // The message buffer holds 255 bytes: a longer message is refused whole
    // rather than sent cut.
    if (len + (addEol ? 1 : 0) >= MESSAGE_SIZE) {
        std::snprintf(LastFailure, sizeof LastFailure, "Слишком длинная команда (%zu символов)", len);
        return MBASED_ERROR_TOO_LONG;
    }
    char message[MESSAGE_SIZE];
    std::memcpy(message, text, len);
    size_t n = len;
    if (addEol) message[n++] = static_cast<char>(d->eol);
    ViUInt32 written = 0;
    return viWrite(session, reinterpret_cast<ViConstBuf>(message), static_cast<ViUInt32>(n), &written);
}

int32_t MBasedRead(uint32_t session, char* buffer, int32_t size) {
    InstrRecord* r = nullptr;
    MBasedDescr* d = nullptr;
    // Cleared before any check, so a caller that ignores the status of a bad session sees an empty
    // string and not old contents.
    if (buffer && size > 0) buffer[0] = '\0';
    if (int32_t st = Resolve(session, r, d)) return st;
    if (!buffer || size < 1) return VI_ERROR_USER_BUF;
    ViUInt32 got = 0;
    // One byte is held back for the terminating zero. For the 256-byte buffer in Query at most 255
    // bytes are read.
    int32_t st = viRead(session, reinterpret_cast<ViPBuf>(buffer), static_cast<ViUInt32>(size - 1), &got);
    if (st >= 0) buffer[got < static_cast<ViUInt32>(size) ? got : size - 1] = '\0';
    return st;
}

void MBasedDropPending(uint32_t vi) {
    // The device is cleared only if stray bytes were found, so the usual case costs one immediate
    // read and does not disturb the instrument.
    if (vi && Discard(vi, 0) > 0) viClear(vi);
}

// Called after each query with the status of its read. It returns that status, except that a cut
// answer becomes MBASED_ERROR_ANSWER. The cleanup is chosen by what went wrong, so that the next
// query starts with no leftover input.
int32_t MBasedSettleQuery(uint32_t vi, int32_t status, const char* answer) {
    if (!vi) return status;
    if (status == VI_SUCCESS_MAX_CNT) {
        // The answer filled the buffer: its rest must not become the next
        // answer, and what was read is no value.
        std::snprintf(LastFailure, sizeof LastFailure, "%s", answer ? answer : "");
        Discard(vi, LateBound(vi));
        viClear(vi);
        return MBASED_ERROR_ANSWER;
    }
    if (status == VI_ERROR_TMO) {
        // The answer may still come: it is waited for and thrown away here,
        // not taken by the next query.
        viClear(vi);
        // The wait is needed because an instrument may finish its answer after the first clear.
        // The second clear below then follows the drained input.
        Discard(vi, LateBound(vi));
        viClear(vi);
        return status;
    }
    if (status < VI_SUCCESS) {
        viClear(vi);
        return status;
    }
    // A second message already here answered nothing that was asked.
    MBasedDropPending(vi);
    return status;
}

// Sends the stop strings in order. A null entry ends them, and the first failed write ends the
// sequence and gives its status.
int32_t MBasedReset(uint32_t session) {
    InstrRecord* r = nullptr;
    MBasedDescr* d = nullptr;
    if (int32_t st = Resolve(session, r, d)) return st;
    int32_t last = 0;
    for (const char* s : d->stopStrings) {
        if (!s) break;
        last = MBasedWrite(session, s);
        if (last < 0) return last;
    }
    return last;
}

void MBasedStatusDesc(int32_t status, char* text) {
    if (!text) return;
    // The two codes of this module are handled before VISA is asked, since VISA has no text for
    // them. The caller's buffer must hold 256 bytes.
    if (status == MBASED_ERROR_ANSWER) std::snprintf(text, 256, "%s", "Ответ прибора не соответствует формату");
    else if (status == MBASED_ERROR_TOO_LONG) std::snprintf(text, 256, "%s", "Слишком длинная команда");
    else if (viStatusDesc(VI_NULL, status, text) < VI_SUCCESS || !text[0])
        std::snprintf(text, 256, "Неизвестный код статуса 0x%08X", static_cast<unsigned>(status));
}

int32_t MBasedErrorMessage(uint32_t session, int32_t status, char* text) {
    if (!text) return 0;
    text[0] = '\0';
    InstrRecord* r = session ? FindInstrBySession(session) : nullptr;
    size_t at = 0;
    if (r) at = static_cast<size_t>(std::snprintf(text, 256, "%s: ", r->placeId[0] ? r->placeId : InstrDisplayName(r)));
    // snprintf returns the full length even when the text was cut. Without this limit, 256 - at
    // would wrap around to a huge unsigned size.
    if (at >= 256) at = 255;
    if (status == MBASED_ERROR_ANSWER) {
        std::snprintf(text + at, 256 - at, "Ответ прибора не соответствует формату: \"%s\"", LastFailure);
        return 0;
    }
    if (status == MBASED_ERROR_TOO_LONG) {
        std::snprintf(text + at, 256 - at, "%s", LastFailure);
        return 0;
    }
    char desc[256] = "";
    if (viStatusDesc(session, status, desc) < VI_SUCCESS) {
        std::snprintf(text + at, 256 - at, "Неизвестный код статуса 0x%08X", static_cast<unsigned>(status));
        return ST_UNKNOWN_TEXT;
    }
    std::snprintf(text + at, 256 - at, "%s", desc);
    return 0;
}

int32_t MBasedSetMode(uint32_t session, int32_t mode) {
    InstrRecord* r = nullptr;
    MBasedDescr* d = nullptr;
    if (int32_t st = Resolve(session, r, d)) return st;
    if (mode < 1 || mode > 8 || !d->modeNames[mode - 1][0]) return ST_RANGE;
    // Set before the strings are sent, so the new mode stays current even if one of the writes
    // below fails.
    d->currentMode = mode;
    int32_t last = 0;
    for (const MBasedModeSet& m : d->modeSets) {
        if (!m.text) break;
        if (!InMode(m.modes, mode)) continue;
        std::string message;
        if (m.count == 0) {
            message = m.text;
        } else {
            double v[4] = {};
            // Scales the stored parameter into the unit the instrument expects: value 1500 with
            // factor 0.001 reaches the template as 1.5.
            for (int j = 0; j < m.count; ++j) v[j] = m.factors[j] * d->modeParams[m.params[j] - 1].value;
            message = FormatValues(m.text, v);
        }
        last = MBasedWrite(session, message.c_str());
        if (last < 0) return last;
    }
    return last;
}

int32_t MBasedSendCmd(uint32_t session, int32_t command, double v1, double v2, double v3, double v4) {
    InstrRecord* r = nullptr;
    MBasedDescr* d = nullptr;
    if (command < 1 || command > 16) return ST_BAD_SESSION;
    if (int32_t st = Resolve(session, r, d)) return st;
    const MBasedCommand& c = d->commands[command - 1];
    // An undefined command has nothing to send.
    if (!c.text || !c.aliases[0]) return ST_RANGE;
    if (d->currentMode != 0 && !InMode(c.modes, d->currentMode)) return ST_RANGE;
    const double given[4] = {v1, v2, v3, v4};
    double v[4] = {};
    // Arguments beyond the command's count are ignored, and unused places in v stay 0.
    for (int j = 0; j < c.count; ++j) v[j] = c.factors[j] * given[j];
    return MBasedWrite(session, FormatValues(c.text, v).c_str());
}

int32_t MBasedMeasure(uint32_t session, int32_t value, double* out) {
    InstrRecord* r = nullptr;
    MBasedDescr* d = nullptr;
    if (int32_t st = Resolve(session, r, d)) return st;
    if (!ValueDefined(d, value)) return ST_RANGE;
    double dummy = 0.0;
    if (!out) out = &dummy;
    *out = 0.0;
    // An entry that gives this value alone is preferred, since it asks the instrument for nothing
    // extra. values[1] == 0 identifies it.
    for (const MBasedMeasCmd& m : d->measCmds) {
        if (!m.command) break;
        if (InMode(m.modes, d->currentMode) && m.format && m.values[0] == value && m.values[1] == 0) {
            double x2 = 0.0;
            return MeasureEntry(session, m, out, &x2);
        }
    }
    for (const MBasedMeasCmd& m : d->measCmds) {
        if (!m.command) break;
        if (!InMode(m.modes, d->currentMode) || !m.format) continue;
        // Reached only if no single-value entry fits. MBasedMeasurePair calls back here only when
        // it finds such an entry, so the two functions cannot call each other endlessly.
        if (m.values[0] == value) return MBasedMeasurePair(session, value, 0, out, nullptr);
        if (m.values[1] == value) return MBasedMeasurePair(session, 0, value, nullptr, out);
    }
    return ST_NO_MEAS;
}

// Either number may be 0 for "not wanted", and a null output has the same effect. It tries a
// single-value entry when one value is asked for, then one entry that gives both, then two
// separate entries. One entry for both means one query, so both numbers come from the same answer.
int32_t MBasedMeasurePair(uint32_t session, int32_t a, int32_t b, double* outA, double* outB) {
    InstrRecord* r = nullptr;
    MBasedDescr* d = nullptr;
    if (int32_t st = Resolve(session, r, d)) return st;
    if (a == 0 && b == 0) return ST_RANGE;
    // Numbers are checked before the outputs are cleared, so a request for an undefined value
    // leaves the caller's variables untouched.
    if ((a != 0 && !ValueDefined(d, a)) || (b != 0 && !ValueDefined(d, b))) return ST_RANGE;
    if (!outA) a = 0;
    if (!outB) b = 0;
    if (outA) *outA = 0.0;
    if (outB) *outB = 0.0;
    if (a == 0 && b == 0) return ST_RANGE;  // no value asked for
    auto allowed = [&](const MBasedMeasCmd& m) { return m.format && InMode(m.modes, d->currentMode); };
    // One number asked and a single-value entry for it.
    if (a == 0 || b == 0) {
        const int v = a ? a : b;
        for (const MBasedMeasCmd& m : d->measCmds) {
            if (!m.command) break;
            if (allowed(m) && m.values[0] == v && m.values[1] == 0) return MBasedMeasure(session, v, a ? outA : outB);
        }
    }
    // One entry that gives both (or the one asked for).
    for (const MBasedMeasCmd& m : d->measCmds) {
        if (!m.command) break;
        if (!allowed(m) || m.values[1] == 0) continue;
        const bool matchA = a == 0 || m.values[0] == a || m.values[1] == a;
        const bool matchB = b == 0 || m.values[0] == b || m.values[1] == b;
        // An entry may list the values in either order. Asking for a=2, b=1 from an entry with
        // values {1, 2} is the swapped case: the first scanned number goes to outB, the second to
        // outA.
        const bool exact = (a == 0 || m.values[0] == a) && (b == 0 || m.values[1] == b);
        const bool swapped = (a == 0 || m.values[1] == a) && (b == 0 || m.values[0] == b);
        if (!(matchA && matchB && (exact || swapped))) continue;
        double x1 = 0.0, x2 = 0.0;
        int32_t st = MeasureEntry(session, m, &x1, &x2);
        // The results are copied even when st is an error, so after an unreadable answer the
        // caller gets the NaN values set by MeasureEntry.
        if (a == 0) {
            *outB = b == m.values[0] ? x1 : x2;
        } else if (b == 0) {
            *outA = a == m.values[0] ? x1 : x2;
        } else if (a == m.values[0]) {
            *outA = x1;
            *outB = x2;
        } else {
            *outB = x1;
            *outA = x2;
        }
        return st;
    }
    // Separate entries for the two values.
    const MBasedMeasCmd* forA = nullptr;
    const MBasedMeasCmd* forB = nullptr;
    for (const MBasedMeasCmd& m : d->measCmds) {
        if (!m.command) break;
        if (!allowed(m)) continue;
        if (!forA && a && (m.values[0] == a || m.values[1] == a)) forA = &m;
        if (!forB && b && (m.values[0] == b || m.values[1] == b)) forB = &m;
    }
    // Both entries must be known before anything is sent, so the instrument is not asked for one
    // value when the other cannot be had.
    if ((a && !forA) || (b && !forB)) return ST_NO_MEAS;
    int32_t last = 0;
    auto one = [&](int v, const MBasedMeasCmd* m, double* out) -> int32_t {
        // A single-value entry goes through MBasedMeasure. From a pair entry, only the number
        // asked for is kept.
        if (m->values[1] == 0) return MBasedMeasure(session, v, out);
        double x1 = 0.0, x2 = 0.0;
        int32_t st = MeasureEntry(session, *m, &x1, &x2);
        *out = m->values[0] == v ? x1 : x2;
        return st;
    };
    if (a) {
        // The two queries run one after the other. If the first fails, the second is not sent and
        // outB keeps its 0.
        last = one(a, forA, outA);
        if (last < 0) return last;
    }
    if (b) last = one(b, forB, outB);
    return last;
}

namespace {

// Scans up to the first null alias or all four.
int FindAlias(const char* const aliases[4], const char* word) {
    for (int k = 0; k < 4 && aliases[k]; ++k)
        if (MatchKeyword(word, aliases[k], nullptr)) return 1;
    return 0;
}

}  // namespace

// Returns the number that MBasedSetMode takes, from 1 up, or 0 when nothing matches. The first
// mode without an alias ends the search.
int32_t MBasedFindMode(const MBasedDescr* d, const char* word) {
    if (!d || d->magic != MBASED_MAGIC || !word) return 0;
    for (int m = 0; m < 8 && d->modeNames[m][0]; ++m)
        if (FindAlias(d->modeNames[m], word)) return m + 1;
    return 0;
}

int32_t MBasedFindModeParam(const MBasedDescr* d, int32_t mode, const char* word) {
    if (!d || d->magic != MBASED_MAGIC || !word) return 0;
    for (int i = 0; i < 16 && d->modeParams[i].aliases[0]; ++i) {
        // Mode 0 searches in all modes. Otherwise entries not valid in the given mode are passed
        // over, so the same word can name different parameters in different modes.
        if (mode && !InMode(d->modeParams[i].modes, mode)) continue;
        if (FindAlias(d->modeParams[i].aliases, word)) return i + 1;
    }
    return 0;
}

// The result, 1 to 16, is the command number for MBasedSendCmd, and 0 means not found. A null or
// foreign descriptor also gives 0.
int32_t MBasedFindCommand(const MBasedDescr* d, int32_t mode, const char* word) {
    if (!d || d->magic != MBASED_MAGIC || !word) return 0;
    for (int i = 0; i < 16 && d->commands[i].aliases[0]; ++i) {
        if (mode && !InMode(d->commands[i].modes, mode)) continue;
        if (FindAlias(d->commands[i].aliases, word)) return i + 1;
    }
    return 0;
}

// The result is the value number used by MBasedMeasure and by the "$n" references of the measuring
// formats. Value names have no mode mask, so whether a value can be measured in the current mode
// shows only when it is measured.
int32_t MBasedFindMeasVal(const MBasedDescr* d, const char* word) {
    if (!d || d->magic != MBASED_MAGIC || !word) return 0;
    for (int v = 0; v < 8 && d->measValNames[v][0]; ++v)
        if (FindAlias(d->measValNames[v], word)) return v + 1;
    return 0;
}
