// The TELBO 1-Wire temperature statements of the measurement language: the
// executor's statement hook for every statement beginning with "TELBO" or
// "TELBO1".."TELBO4", on the drivers of the module and its DS18x20 sensors.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "hardware/common.h"
#include "script/executor.h"
#include "script/translate.h"

// Carries out the TELBO statements: ExecTelboStatement recognises the name, reads the
// sub-statement, lets ReadArguments check everything up to the ';', and then passes the filled
// TelboStatement to the function that does the work. TelboState outlives the statements and holds
// the session, the channel settings, the coefficient and the sensor codes found. "найдено" and
// "температура" work on the codes that the last "поиск" left there, so a search must come first.
// The answer is 0 for a statement of another kind, 1 when done, HOOK_RESULT_VALUE with the number
// in HookValue, or -1 after an error.
TelboStateRecord TelboState = {0, nullptr, {}, {}, {}, {1, 1, 1, 1}, {}, 1, 1.0};

// The four conversions of 0.75 s named in this text are kConversions and kConversionWait below;
// change them together.
const HelpTopic HelpTopicTelbo = {
    "Работа с датчиками 1-Wire через TELBO",
    "<b>Работа с датчиками 1-Wire через TELBO</b>\n\n"
    "<b>TELBO</b> - все каналы модуля (или канал 1), <b>TELBO1</b> .. <b>TELBO4</b> - один канал; "
    "после имени можно поставить ':'. Каждый оператор кончается ';'.\n\n"
    "<b>TELBOn поиск</b> [$строка] - найти устройства на канале; строковая переменная получает их коды.\n"
    "<b>TELBOn найдено</b> - список найденных устройств; <i>$n = TELBO1 найдено;</i> - их число.\n"
    "<b>TELBOn температура</b> [k] - температура датчика k или всех датчиков канала в протокол;\n"
    "    <i>$t = TELBO1 температура[1];</i> - в переменную.\n"
    "<b>TELBOn включить</b> (<b>подключить</b>), <b>TELBOn отключить</b> (<b>выключить</b>) - канал.\n"
    "<i>$s = TELBO1 состояние;</i> - 1, если канал включен.\n"
    "<b>TELBOn напряжение</b> (<b>U</b>) = 3 или 5 - питание датчиков; <b>TELBOn DOP</b> = 0 или 1; "
    "<b>TELBO LONG</b> = 0 или 1 - длинная линия.\n"
    "<b>TELBO коэффициент</b> = K - множитель всех температур.\n\n"
    "Перед чтением температуры на канале нужен <b>поиск</b>. Каждое чтение - четыре преобразования "
    "по 0.75 с и среднее без выбросов.\n",
    {0, 0}};

namespace {

// Seconds between starting a conversion and reading it. With four conversions one sensor takes at
// least 4 * 0.75 = 3 s.
constexpr double kConversionWait = 0.75;
constexpr int kConversions = 4;
// A sensor missed in one round can still be picked up in another, as SearchChannel merges the
// rounds.
constexpr int kSearchRounds = 4;
// Returned as it stands when no hardware is used; the coefficient is not applied to it.
constexpr double kDryRunCelsius = 36.6;
// The two codes a dry-run search "finds". SearchDevices sets the device count to 2 by hand, so
// that number must match the rows here.
constexpr uint8_t kDryRunRoms[2][8] = {{0xAA, 0x02, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07},
                                       {0xAA, 0x02, 0x02, 0x03, 0x04, 0x06, 0x07, 0x08}};
const char kSyntax[] = "Ошибка синтаксиса";
const char kNoMemory[] = "Недостаточно памяти для выполнения операции!";
const char kNeedSensor[] = "Ожидается указание номера датчика в квадратных скобках";
const char kNeedBinary[] = "Ожидается значение 0 или 1";

enum Word { W_NONE, W_SEARCH, W_FOUND, W_COEF, W_VOLT, W_DOP, W_LONG, W_ON, W_OFF, W_STATE, W_TEMP };

// MatchKeyword answers with the 1-based place of the word in the list, so the list and the case
// numbers must be changed together. "U" is the fifth word, and cases 4 and 5 both give W_VOLT.
Word SubStatement(const char* token) {
    switch (MatchKeyword(token, "поиск", "найдено", "коэффициент", "напряжение", "U", "DOP", "LONG", "включить",
                         "подключить", "отключить", "выключить", "состояние", "температура", nullptr)) {
        case 1: return W_SEARCH;
        case 2: return W_FOUND;
        case 3: return W_COEF;
        case 4: case 5: return W_VOLT;
        case 6: return W_DOP;
        case 7: return W_LONG;
        case 8: case 9: return W_ON;
        case 10: case 11: return W_OFF;
        case 12: return W_STATE;
        case 13: return W_TEMP;
    }
    return W_NONE;
}

// The contexts a sub-statement may stand in: bit 0 a statement, bit 1 a value.
int ContextsOf(Word w) {
    switch (w) {
        case W_SEARCH: case W_FOUND: case W_TEMP: return 3;
        case W_STATE: return 2;
        // No bit set: the mask test in ExecTelboStatement turns an unknown word away as a syntax
        // error.
        case W_NONE: return 0;
        default: return 1;
    }
}

// A driver call's status: a failure is reported and stops the run.
bool DriverFailed(int32_t status) {
    // Zero and positive statuses count as success; only a negative one is an error.
    if (status >= 0) return false;
    ReportTelboError(status);
    // Any value but 0 ends the executor's loop before its next statement.
    StopRequested = -1;
    return true;
}

// The module of the configuration, tied to the sensor driver once.
void FindModule() {
    // A session once found is kept for good, so the list is searched and the driver connected
    // until that first success and not afterwards.
    if (TelboState.session) return;
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        if (!r || !MatchKeyword(r->typeName, "TELBO", nullptr)) continue;
        // The first TELBO record decides. If it has no session yet, nothing is stored and the next
        // statement looks again.
        if (!r->session) return;
        TelboState.instr = r;
        TelboState.session = r->session;
        vq1w1820_connect(TelboState.session);
        return;
    }
}

// An optional "=" and a numeric value.
const char* ValueAt(const char* p, int* ok, double* value) {
    // Makes "= 5" and "5" equal. On failure the answer is the place where the number should begin,
    // which the caller reports as the error position.
    p = SkipBlanks(p);
    if (*p == '=') p = SkipBlanks(p + 1);
    char token[128];
    int length = 0;
    *ok = 0;
    const char* after = ParseNumOperand(p, token, 127, &length, ok, value);
    return *ok ? after : p;
}

// Channels count from 1 and the arrays from 0. The number printed before a code is the one to
// write in "температура[k]".
void LogDevices(int ch) {
    for (int k = 0; k < TelboState.deviceCount[ch - 1]; ++k)
        LogMsg(LOG_TEXT, "%d) %s\n", k + 1, FormatRomId(TelboState.romCodes[ch - 1][k]));
}

// Searches one channel's bus: four rounds, each code kept once.
bool SearchChannel(int ch, bool hardware) {
    int i = ch - 1;
    // Without hardware the list is left alone; SearchDevices fills in the fixed codes afterwards.
    if (!hardware) return true;
    const uint32_t vi = TelboState.session;
    // Emptied before the first driver call, so a search that fails at once leaves no sensors of an
    // earlier search behind.
    TelboState.deviceCount[i] = 0;
    // The order is bus settings, channel supply, channel selection, input on. The chain stops at
    // the first failure, so one error is reported and the later calls are not made.
    if (DriverFailed(vqtelbo_DS1WM_config(vi, TelboState.longLine, 0)) ||
        DriverFailed(vqtelbo_chan_config(vi, ch, TelboState.supply5V[i], TelboState.dopFlag[i])) ||
        DriverFailed(vqtelbo_owSelect(vi, ch, 1)) || DriverFailed(vqtelbo_input_trigger(vi, ch, 1)))
        return false;
    // A search switches the channel's input on as a side effect, and this keeps the answer of
    // "состояние" in step with it.
    TelboState.channelOn[i] = 1;
    static uint8_t codes[VQTELBO_MAX_DEVICES * 8];
    for (int round = 0; round < kSearchRounds; ++round) {
        int32_t count = 0;
        if (DriverFailed(vqtelbo_owFindAll(vi, &count, codes))) return false;
        // Keeps the loop below within the room the code table has.
        count = std::min<int32_t>(count, VQTELBO_MAX_DEVICES);
        for (int k = 0; k < count; ++k) {
            const uint8_t* code = codes + 8 * k;
            // A reference, so the n++ below updates the count in TelboState directly.
            int32_t& n = TelboState.deviceCount[i];
            bool known = false;
            // All 8 bytes must match. Rounds that give A, B and then A, C leave A, B, C, and this
            // order of first sight sets the sensor numbers.
            for (int j = 0; j < n && !known; ++j) known = std::memcmp(TelboState.romCodes[i][j], code, 8) == 0;
            if (!known && n < VQTELBO_MAX_DEVICES) std::memcpy(TelboState.romCodes[i][n++], code, 8);
        }
    }
    return true;
}

// The codes of one channel into a string array of max(count, 1) elements.
bool StoreCodes(const char* name, int ch) {
    StrVar* v = LookupStrVar(name, 1);
    if (!v) return false;
    // An empty search still gives an array of one element, an empty string, since the block is
    // zeroed.
    int n = std::max(1, static_cast<int>(TelboState.deviceCount[ch - 1]));
    auto* block = static_cast<char*>(MemCalloc(__FILE__, __LINE__, static_cast<size_t>(n) * STR_VAR_TEXT));
    // The new block is obtained before the old one is touched, so a lack of memory leaves the
    // variable as it was.
    if (!block) return false;
    if (v->count > 1 && v->values && v->values != v->inlineText) MemFree(v->values);
    v->values = block;
    v->count = n;
    for (int k = 0; k < TelboState.deviceCount[ch - 1]; ++k)
        std::snprintf(block + static_cast<size_t>(k) * STR_VAR_TEXT, STR_VAR_TEXT, "%s",
                      FormatRomId(TelboState.romCodes[ch - 1][k]));
    return true;
}

// One sensor's temperature: four conversions and their robust mean; false
// after a driver error, *stopped when a stop ended the waits.
bool ReadSensor(int ch, int k, bool hardware, double* t, bool* stopped) {
    *stopped = false;
    if (!hardware) {
        *t = kDryRunCelsius;
        return true;
    }
    const uint32_t vi = TelboState.session;
    const uint8_t* rom = TelboState.romCodes[ch - 1][k - 1];
    if (DriverFailed(vq1w1820_dev_select(vi, 0, 0, nullptr)) || DriverFailed(vq1w1820_dev_select(vi, ch, 1, rom)))
        return false;
    double samples[kConversions];
    for (double& s : samples) {
        // Convert, wait, read: the sensor hands out the last finished conversion, so reading
        // without the wait would give an old value.
        if (DriverFailed(vq1w1820_convert(vi, rom))) return false;
        // A stop is not a driver error: the answer is true and *t stays unset, so the caller must
        // look at *stopped before using the temperature.
        if (ScriptHooks.delayWithCountdown(kConversionWait)) {
            *stopped = true;
            return true;
        }
        if (DriverFailed(vq1w1820_read_T(vi, rom, &s))) return false;
    }
    *t = TelboState.coefficient * RobustMean(samples, kConversions, 2);
    // The third argument of RobustMean is the number of samples to keep: of the four, two are
    // dropped and the mean of the other two is multiplied by the coefficient.
    return true;
}

}  // namespace

const char* FormatRomId(const uint8_t* rom) {
    // One static buffer: the next call overwrites the text, so two codes cannot be formatted for
    // the same LogMsg. A code takes 23 characters, 8 pairs and 7 blanks.
    static char text[32];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X %02X %02X", rom[0], rom[1], rom[2], rom[3],
                  rom[4], rom[5], rom[6], rom[7]);
    return text;
}

void ReportTelboError(int32_t status) {
    char text[256] = "";
    vqtelbo_error_message(TelboState.session, status, text);
    // Ends the text even if the driver filled the whole buffer.
    text[sizeof text - 1] = '\0';
    ShowStatusError("Ошибка модуля TELBO: %s\n", text);
}

double RobustMean(double* samples, int count, int keep) {
    // A dropped sample is overwritten with kInvalid, which lies below kValidFloor, so later passes
    // skip it without a separate flag.
    constexpr double kInvalid = -9e10, kValidFloor = -9e9;
    int n = 0;
    do {
        double sum = 0.0, lo = 9e8, hi = -9e8;
        int loAt = -1, hiAt = -1;
        n = 0;
        for (int i = 0; i < count; ++i) {
            if (samples[i] < kValidFloor) continue;
            sum += samples[i];
            ++n;
            if (samples[i] <= lo) lo = samples[i], loAt = i;
            if (samples[i] >= hi) hi = samples[i], hiAt = i;
        }
        // No valid sample at all: 0.0, and no division by zero below.
        if (n == 0) return 0.0;
        // A mean above the middle of the range shows that most samples sit near the top, so the
        // lowest is the odd one; otherwise the highest is.
        int drop = sum / n >= lo + (hi - lo) / 2 ? loAt : hiAt;
        if (drop >= 0) samples[drop] = kInvalid;
    } while (n > keep + 1);
    double sum = 0.0;
    int left = 0;
    for (int i = 0; i < count; ++i)
        if (samples[i] >= kValidFloor) sum += samples[i], ++left;
    return left ? sum / left : 0.0;
}

namespace {

// A TELBO statement read: its sub-statement, its channels and arguments.
struct TelboStatement {
    int checkOnly = 0;
    // Not 0 when the statement stands where a value is expected, as in "$t = TELBO1
    // температура[1];".
    int context = 0;
    // True in a real run with hardware; every driver call made for a statement depends on it.
    bool hardware = false;
    Word w = W_NONE;
    int single = 0;  // 0: every channel
    int first = 1, lastCh = 4;
    double value = 0.0;
    // 1-based; 0 means every sensor of the channel.
    int sensor = 0;
    // Empty when no variable was named after "поиск"; a name has at most 63 characters.
    char strName[64] = "";
};

// Sets the error position, shows the text and answers -1, so a caller can return its result
// directly.
int FailAt(const char** position, const char* at, const char* text) {
    *position = at;
    ShowStatusError("%s", text);
    return -1;
}

// The arguments, then the closing ";", before anything is done: *position
// at the ';', or at the error and -1.
int ReadArguments(TelboStatement& s, const char* p, const char** position) {
    int ok = 0;
    switch (s.w) {
        case W_COEF:
        case W_VOLT:
        case W_DOP:
        case W_LONG:
            p = ValueAt(p, &ok, &s.value);
            // A coefficient of practically 0 is refused, as it would turn every temperature into
            // 0.
            if (s.w == W_COEF && (!ok || std::fabs(s.value) < 1e-12))
                return FailAt(position, p, "Ожидается значение коэффициента");
            // Takes anything from 2 to 6; ConfigureChannels then settles on one of the two
            // supplies.
            if (s.w == W_VOLT && (!ok || s.value < 2.0 || s.value > 6.0))
                return FailAt(position, p, "Ожидается значение напряжения 3 или 5 вольт");
            // A missing number alone is an error here. Any number passes, and above 0.5 it counts
            // as 1.
            if ((s.w == W_DOP || s.w == W_LONG) && !ok) return FailAt(position, p, kNeedBinary);
            break;
        case W_SEARCH:
            p = SkipBlanks(p);
            // A variable is accepted in a statement for one channel. Elsewhere the '$' is left
            // unread, and the test for ';' below reports it.
            if (!s.context && s.single && *p == '$') {
                int len = VarNameLength(p);
                if (len <= 0 || len >= static_cast<int>(sizeof s.strName)) return FailAt(position, p, kSyntax);
                std::memcpy(s.strName, p, static_cast<size_t>(len));
                s.strName[len] = '\0';
                p += len;
            }
            break;
        case W_TEMP:
            p = SkipBlanks(p);
            if (*p == '[') {
                char t[128];
                int l = 0;
                const char* after = ParseNumOperand(SkipBlanks(p + 1), t, 127, &l, &ok, &s.value);
                after = ok ? SkipBlanks(after) : after;
                if (!ok || *after != ']') return FailAt(position, p, kNeedSensor);
                // The fraction is cut off: [1.9] means sensor 1. [0] is the same as giving no
                // index.
                s.sensor = static_cast<int32_t>(s.value);
                p = after + 1;
            } else if (s.context) {
                // A value is a single number, so the sensor must be named; a plain statement may
                // leave it out and logs them all.
                return FailAt(position, p, kNeedSensor);
            }
            break;
        default:
            break;
    }
    p = SkipBlanks(p);
    // The ';' is checked but not passed: *position stays on it, and the executor steps over it.
    if (*p != ';') return FailAt(position, p, "Ожидается символ ';'");
    *position = p;
    return 0;
}

// "напряжение", "DOP", "LONG": the channels' settings, sent to the module.
int ConfigureChannels(const TelboStatement& s) {
    for (int ch = s.first; ch <= s.lastCh; ++ch) {
        // The switch point is 4: 3 gives the lower supply, 5 the higher, and 4 itself still the
        // lower.
        if (s.w == W_VOLT) TelboState.supply5V[ch - 1] = s.value > 4.0;
        if (s.w == W_DOP) TelboState.dopFlag[ch - 1] = s.value > 0.5;
    }
    // One setting for the whole module, without a channel index.
    if (s.w == W_LONG) TelboState.longLine = s.value > 0.5;
    const uint32_t vi = TelboState.session;
    // The state is already stored at this point, so a later search or "включить" sends the same
    // settings again.
    if (s.hardware && (DriverFailed(vqtelbo_DS1WM_config(vi, TelboState.longLine, 0)) ||
                       DriverFailed(vqtelbo_chan_config(vi, s.single, TelboState.supply5V[s.first - 1],
                                                        TelboState.dopFlag[s.first - 1]))))
        return -1;
    return 1;
}

// "поиск": the devices on the channels, counted as a value or logged, their
// codes into the string array named.
int SearchDevices(const TelboStatement& s, const char** position) {
    // As a value a search covers one channel: the one named, or channel 1 after a plain "TELBO".
    const int upTo = s.context ? s.first : s.lastCh;
    for (int ch = s.first; ch <= upTo; ++ch) {
        if (!SearchChannel(ch, s.hardware)) return -1;
        if (!s.hardware) {
            bool fixed = ch == s.first;
            // In a dry run the first channel searched gets the two fixed sensors and the others
            // none, so the statements after it have something to work on.
            TelboState.deviceCount[ch - 1] = fixed ? 2 : 0;
            if (fixed) std::memcpy(TelboState.romCodes[ch - 1], kDryRunRoms, sizeof kDryRunRoms);
        }
    }
    if (s.context) {
        HookValue = TelboState.deviceCount[s.first - 1];
        return HOOK_RESULT_VALUE;
    }
    if (!s.checkOnly) {
        bool any = false;
        // Collected over the channels first, so that an empty module gives one line in the
        // protocol and not four.
        for (int ch = s.first; ch <= s.lastCh; ++ch) any |= TelboState.deviceCount[ch - 1] > 0;
        if (!s.single && !any) LogMsg(LOG_TEXT, "На каналах TELBO устройств 1-Wire не найдено");
        for (int ch = s.first; ch <= s.lastCh && (s.single || any); ++ch) {
            int count = TelboState.deviceCount[ch - 1];
            if (count > 0) {
                LogMsg(LOG_TEXT, "На канале TELBO%d найдено устройств 1-Wire = %d:", ch, count);
                LogDevices(ch);
            } else if (s.single) {
                // An empty channel is mentioned if the statement named it; a search over all
                // channels lists those with devices.
                LogMsg(LOG_TEXT, "На канале TELBO%d устройств 1-Wire не найдено", ch);
            }
        }
    }
    // A variable name is read for a single channel alone, so s.first is that channel. In a check
    // the variable is left as it is.
    if (s.strName[0] && !s.checkOnly && !StoreCodes(s.strName, s.first)) return FailAt(position, *position, kNoMemory);
    return 1;
}

// "найдено": the devices a search found, as a value or logged.
int ReportFound(const TelboStatement& s) {
    if (s.context) {
        HookValue = TelboState.deviceCount[s.first - 1];
        return HOOK_RESULT_VALUE;
    }
    if (!s.checkOnly) {
        int count = TelboState.deviceCount[s.first - 1];
        if (!count) {
            LogMsg(LOG_TEXT, "На канале TELBO%d устройств 1-Wire не найдено", s.first);
        } else {
            LogMsg(LOG_TEXT, "На канале TELBO%d найдено %d устройств 1-Wire:", s.first, count);
            LogDevices(s.first);
        }
    }
    return 1;
}

// "температура": one sensor's temperature as a value, or the sensors' of
// the channels logged.
int ReadTemperatures(const TelboStatement& s) {
    const int upTo = s.context ? s.first : s.lastCh;
    bool any = false;
    for (int ch = s.first; ch <= upTo; ++ch) any |= TelboState.deviceCount[ch - 1] > 0;
    // A plain "TELBO" with no sensor anywhere gives one warning here in place of one for each
    // channel.
    if (!s.single && !s.context && !any) {
        if (!s.checkOnly) LogMsg(LOG_WARNING, "Ни на одном канале TELBO нет устройств 1-Wire");
        return 1;
    }
    const int sensor = s.sensor;
    for (int ch = s.first; ch <= upTo; ++ch) {
        int count = TelboState.deviceCount[ch - 1];
        if (!count) {
            // A value has no number to give, so an empty channel is an error; a statement just
            // warns and goes on with the next channel.
            if (s.context) {
                ShowStatusError("На канале TELBO%d нет устройства 1-Wire номер %d", ch, sensor);
                return -1;
            }
            if (!s.checkOnly) LogMsg(LOG_WARNING, "На канале TELBO%d нет устройств 1-Wire", ch);
            continue;
        }
        // With 3 sensors found, no index reads 1 to 3, and index 2 reads from 2 to 2.
        int from = sensor ? sensor : 1, to = sensor ? sensor : count;
        // Also catches a negative index, before ReadSensor uses it in the code table.
        if (sensor && (sensor < 1 || sensor > count)) {
            ShowStatusError("На канале TELBO%d нет устройства 1-Wire номер %d", ch, sensor);
            return -1;
        }
        for (int k = from; k <= to; ++k) {
            double t = 0.0;
            bool stopped = false;
            if (!ReadSensor(ch, k, s.hardware, &t, &stopped)) return -1;
            // Must come before t is used, because a stopped reading leaves it without a measured
            // value. Nothing is logged for that sensor.
            if (stopped) return 1;
            if (s.context) {
                HookValue = t;
                return HOOK_RESULT_VALUE;
            }
            // In a check the statement runs its whole path with the dry-run value but writes
            // nothing to the protocol.
            if (s.checkOnly) continue;
            const char* code = FormatRomId(TelboState.romCodes[ch - 1][k - 1]);
            if (ch == s.lastCh)
                LogMsg(LOG_TEXT, "TELBO, датчик %d (%s): t = %.1f", k, code, t);
            else
                LogMsg(LOG_TEXT, "На канале TELBO%d датчик %d (%s): t = %.1f", ch, k, code, t);
        }
    }
    return 1;
}

}  // namespace

// The hook the executor calls, also where a value is wanted (context not 0). On return *position
// is at the closing ';', or at the error after -1; a statement of another kind leaves it
// unchanged.
int ExecTelboStatement(int checkOnly, int context, const char** position, char* token, int*, MeasModeIndex,
                       const char* (*)(double)) {
    const bool hardware = !WithoutHardware && !checkOnly;
    // Done in a check as well when hardware is in use, so a missing module is reported before the
    // program really runs.
    if (!WithoutHardware) FindModule();
    int n = MatchKeyword(token, "TELBO", "TELBO1", "TELBO2", "TELBO3", "TELBO4", nullptr);
    // Not a TELBO statement: 0 lets the executor go on to its own statements.
    if (!n) return 0;
    const char* p = *position;
    if (!WithoutHardware && !TelboState.session) return FailAt(position, p, "Аппаратура TELBO не подключена");
    TelboStatement s;
    s.checkOnly = checkOnly;
    s.context = context;
    s.hardware = hardware;
    // The match number less one is the channel: "TELBO" gives 0, which stands for all channels,
    // and "TELBO2" gives 2.
    s.single = n - 1;
    s.first = s.single ? s.single : 1;
    s.lastCh = s.single ? s.single : 4;

    p = SkipBlanks(p);
    if (*p == ':') p = SkipBlanks(p + 1);
    char word[128];
    int length = 0;
    // Kept because p moves past the word; an error points to the word's beginning.
    const char* wordAt = p;
    p = NextToken(p, word, 127, &length);
    s.w = SubStatement(word);
    // "$s = TELBO1 включить;" fails here: switching on has bit 1, a value asks for bit 2, and they
    // share none.
    if (!(ContextsOf(s.w) & (context ? 2 : 1))) return FailAt(position, wordAt, kSyntax);
    // The whole statement is read before the module is touched, so a missing ';' has no effect on
    // the hardware.
    if (ReadArguments(s, p, position) < 0) return -1;

    const uint32_t vi = TelboState.session;
    const int first = s.first, lastCh = s.lastCh;
    switch (s.w) {
        case W_COEF:
            // Holds for the later readings of every channel until it is set again.
            TelboState.coefficient = s.value;
            return 1;
        case W_VOLT:
        case W_DOP:
        case W_LONG:
            return ConfigureChannels(s);
        case W_ON:
            // The settings go out before the input is switched on. The channel flags below change
            // after every call has succeeded, so a failure leaves them as they were.
            if (hardware && (DriverFailed(vqtelbo_DS1WM_config(vi, TelboState.longLine, 0)) ||
                             DriverFailed(vqtelbo_chan_config(vi, s.single, TelboState.supply5V[first - 1],
                                                              TelboState.dopFlag[first - 1])) ||
                             DriverFailed(vqtelbo_input_trigger(vi, s.single, 1))))
                return -1;
            for (int ch = first; ch <= lastCh; ++ch) TelboState.channelOn[ch - 1] = 1;
            return 1;
        case W_OFF:
            if (hardware && DriverFailed(vqtelbo_input_trigger(vi, s.single, 0))) return -1;
            for (int ch = first; ch <= lastCh; ++ch) TelboState.channelOn[ch - 1] = 0;
            return 1;
        case W_STATE:
            // With hardware the module's own answer refreshes the flag; otherwise the value comes
            // from the last switching or search recorded.
            if (hardware && DriverFailed(vqtelbo_input_trigger_q(vi, first, &TelboState.channelOn[first - 1])))
                return -1;
            HookValue = TelboState.channelOn[first - 1];
            return HOOK_RESULT_VALUE;
        case W_SEARCH:
            return SearchDevices(s, position);
        case W_FOUND:
            return ReportFound(s);
        case W_TEMP:
            return ReadTemperatures(s);
        default:
            return FailAt(position, wordAt, kSyntax);
    }
}
