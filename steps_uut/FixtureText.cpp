// The fixture value sections: the description text of the fixture
// resistance and capacitance steps, split into its calibration part and
// its values (inline, a file, or a file asked for), the two value parsers,
// the two calibration readers and the translators that apply the values
// or, in a calibration, write the section back from the measurements.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "measure/Measure.h"
#include "platform/sys/bounds.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "steps_uut/uut_internal.h"

namespace {

constexpr char kSyntax[] = "Ошибка синтаксиса";
constexpr char kMemory[] = "Недостаточно памяти для выполнения операции!";
constexpr char kOnePoint[] = "Должен быть определен только один контакт!";
constexpr char kTwoPoints[] = "Должн быть определны два контакта!";
constexpr char kNotOnMain[] = "Контакт %s не подключен к коммутатору %s";
constexpr char kNotFound[] = "Файл %s не найден";
constexpr char kWriteError[] = "Ошибка записи файла %s";
constexpr char kRuler[] = ";---------------------------";
constexpr double kNoValue = 1e-15;

struct Variant {
    const char* keyword;
    const char* prompt;
    const char* noKeyword;  // the file's first word is not the keyword
};
const Variant kR = {"СОПРОТИВЛЕНИЯ", "Выберите файл значений сопротивлений оснастки",
                    "Файл %s не содержит слово \"СОПРОТИВЛЕНИЯ\""};
const Variant kC = {"ЕМКОСТИ", "Выберите файл значений емкости оснастки",
                    "Файл %s не содержит слово \"ЕМКОСТИ\""};

void Message(char* msg, const char* format, const char* a = "", const char* b = "") {
    std::snprintf(msg, 256, format, a, b);
}

uint32_t MainSessionOpen() { return instr6483 ? instr6483->session : 0; }
const char* MainName() { return instr6483 ? instr6483->name : ""; }
bool OnMain(const ContactRecord* c) { return c && c->instr[0] && c->instr[0] == instr6483; }

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
const char* SkipSpaces(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}
const char* SkipWhite(const char* p) {
    while (Blank(*p)) ++p;
    return p;
}
std::string TrimRight(std::string s) {
    while (!s.empty() && Blank(s.back())) s.pop_back();
    return s;
}

// A token of the text (names in full); the position after it.
const char* Token(const char* p, std::string& token) {
    std::vector<char> buffer(std::strlen(p) + 2);
    int length = 0;
    const char* after = NextToken(p, buffer.data(), static_cast<int>(buffer.size()) - 1, &length);
    token.assign(buffer.data(), static_cast<size_t>(length));
    return after;
}

// The points of a reference; the count (below 0 with the resolver's message).
struct Points {
    std::vector<ContactRecord*> list;
    int count = 0;
    int errPos = 0;
};
// The error place stays inside the reference, never on the ';' that ends it here.
Points Resolve(const std::string& ref, char* msg) {
    Points r;
    ContactRecord** list = nullptr;
    r.count = ResolveContactRef(0, (ref + ";").c_str(), &list, &r.errPos, msg);
    if (r.count < 0 && r.errPos > static_cast<int>(ref.size())) r.errPos = static_cast<int>(ref.size());
    if (r.count > 0 && list) r.list.assign(list, list + r.count);
    MemFree(list);
    return r;
}

// A driver status through the meter's status; below 0 the pending error
// text goes to the status line and into the message.
bool DriverFailed(int32_t status, char* msg) {
    if (SetMeterStatus(status) >= 0) return false;
    char pending[EXEC_ERROR_TEXT_SIZE] = "";
    ExecErrorText.Get(pending, sizeof pending);
    ShowStatusError("%s", pending);
    std::snprintf(msg, 256, "%s", pending);
    ExecErrorText.Clear();
    return true;
}

const char* ChannelUutName(int ch) {
    if (!instr6483 || ch < 0 || ch >= instr6483->chanCount || !instr6483->chans) return "";
    return instr6483->chans[ch].uutName;
}

// The automatic resistance settings of the calibration applied; the driver's status.
int32_t PrepareResistanceMode() {
    if (!d6483) return 0;
    MeasModeSettings& r = d6483->meas.blocks[MEAS_KIND_R];
    r.range = 0.0;
    r.delay = -1.0;
    r.aperture = 0.02;
    return SetupMeasMode(1);
}

void Disconnect(uint32_t s) {
    ReleaseAllRelays(s);
}

void RunStarted(int mode) {
    if (mode == 4) return;
    SetCtrlAttribute(MainPanel, MP_START, ATTR_DIMMED, 1);
    SetCtrlAttribute(MainPanel, MP_STOP, ATTR_DIMMED, 0);
    SetRunActive(1);
}
void RunEnded(int mode) {
    if (mode == 4) return;
    SetCtrlAttribute(MainPanel, MP_START, ATTR_DIMMED, 0);
    SetCtrlAttribute(MainPanel, MP_STOP, ATTR_DIMMED, 1);
    SetRunActive(0);
}

// The start of the next statement of a value text from p (the end of the
// text when none): blanks and comment lines skipped, a ";" passed over.
const char* NextStatement(const char* text, const char* p) {
    while (true) {
        p = (p == text) ? SkipCommentBlanks(p) : SkipBlanks(p);
        if (*p != ';') return p;
        ++p;
    }
}

// A value after blanks; *at where it stands. False when none stands there.
bool ReadValue(const char*& p, double* value, const char** at) {
    char token[64];
    int length = 0, ok = 0;
    *at = SkipWhite(p);
    p = ParseValueOrToken(*at, token, 63, &length, &ok, value);
    return ok != 0;
}

// "= value" after a statement's points; false with *at where it fails.
bool ReadAssignedValue(const char*& p, double* value, const char** at) {
    p = SkipWhite(p);
    if (*p != '=') {
        *at = p;
        return false;
    }
    ++p;
    return ReadValue(p, value, at);
}

// A fixture table's error: its offset in the text and its message.
struct TableFail {
    const char* text;
    int* errPos;
    char* msg;
    int operator()(const char* at, const char* format, const char* a = "", const char* b = "") const {
        *errPos = static_cast<int>(at - text);
        Message(msg, format, a, b);
        return -1;
    }
};

// ---- measuring one calibration line --------------------------------------------------

struct RLine {
    uint32_t s;
    FixtureArrays& arrays;
    bool first = true;
};

// Mean of the last n of n + dropped readings; false on a driver failure.
bool MeanReading(uint32_t s, int dropped, int n, double* mean, char* msg) {
    double sum = 0.0;
    for (int i = 0; i < dropped + n; ++i) {
        double v = 0.0;
        if (DriverFailed(UnitReadAutorange(s, &v), msg)) return false;
        if (i >= dropped) sum += v;
    }
    *mean = sum / n;
    return true;
}

bool Connect2(uint32_t s, int a, int b, double settle, char* msg) {
    UnitStageOffAll(s);
    UnitStagePair(s, 1, a, b);
    if (DriverFailed(UnitApply(s), msg)) return false;
    Delay(settle);
    return true;
}

bool MeasureRLine(RLine& line, const std::vector<ContactRecord*>& pts, char* msg) {
    const uint32_t s = line.s;
    const int n = static_cast<int>(pts.size());
    if (line.first) {
        line.first = false;
        if (DriverFailed(PrepareResistanceMode(), msg)) return false;
    }
    int32_t ch[3] = {};
    double none[3] = {-1.0, -1.0, -1.0};
    for (int i = 0; i < n; ++i) ch[i] = pts[i]->chan[0];
    if (DriverFailed(UnitSetFixtureR(s, ch, none, none, n), msg)) return false;
    double plus[3] = {}, minus[3] = {};
    if (n == 3) {
        if (!Connect2(s, ch[0], ch[1], 0.005, msg)) return false;
        double v = 0.0;
        if (DriverFailed(UnitReadAutorange(s, &v), msg)) return false;
        UnitStageOffAll(s);
        if (DriverFailed(UnitApply(s), msg)) return false;
        Delay(0.005);
        double r[3][2] = {};
        int32_t word = 0;
        if (DriverFailed(UnitThreeWireR(s, ch[0], ch[1], ch[2], r[0], r[1], r[2], &word), msg)) return false;
        for (int i = 0; i < 3; ++i) plus[i] = r[i][0], minus[i] = r[i][1];
    } else {
        double forward = 0.0, reverse = 0.0;
        if (!Connect2(s, ch[0], ch[1], 0.01, msg) || !MeanReading(s, 1, 3, &forward, msg)) return false;
        if (!Connect2(s, ch[1], ch[0], 0.01, msg) || !MeanReading(s, 0, 3, &reverse, msg)) return false;
        // Both leads of the loop alike: half of the mean loop.
        const double half = (forward + reverse) / 4.0;
        plus[0] = plus[1] = minus[0] = minus[1] = half;
    }
    for (int i = 0; i < n; ++i) {
        auto take = [](double& stored, double v) { stored = stored <= kNoValue ? v : (stored + v) / 2.0; };
        take(line.arrays.plus[ch[i]], plus[i]);
        take(line.arrays.minus[ch[i]], minus[i]);
        if (DriverFailed(UnitSetFixtureR(s, &ch[i], &plus[i], &minus[i], 1), msg)) return false;
    }
    return true;
}

struct CLine {
    uint32_t s;
    std::vector<FixtureCapEntry>& work;
    bool first = true;
};

bool MeasureCPair(CLine& line, const std::vector<ContactRecord*>& pts, char* msg) {
    const uint32_t s = line.s;
    if (line.first) {
        line.first = false;
        d6483->meas.blocks[MEAS_KIND_C].range = MeterHasOwnSource() ? 0.0 : 1e-9;
        if (DriverFailed(SetupMeasMode(8), msg)) return false;
    }
    const int a = pts[0]->chan[0], b = pts[1]->chan[0];
    UnitStageOffAll(s);
    UnitStagePair(s, 1, a, b);
    if (DriverFailed(UnitApply(s), msg)) return false;
    ShowStatus("%s-%s", pts[0]->name, pts[1]->name);
    PumpEventsIfDue();
    Delay(0.01);
    double mean = 0.0;
    if (!MeanReading(s, 1, 3, &mean, msg)) return false;
    UnitStageOffAll(s);
    line.work.push_back({a, b, mean - d6483->ParasiticCap});
    return true;
}

// ---- the calibration part ------------------------------------------------------------

// Only blanks, comment lines and ";" from p on.
bool NothingLeft(const char* p) {
    while (*(p = SkipBlanks(p)) == ';') ++p;
    return !*p;
}

// Reads the calibration part: checks it, shows its messages (mode bit 1)
// and measures its lines (mode bit 2 with a session) through measure.
// *interrupted when an answer or a stop ended it early.
template <class Measure>
int ReadCalibration(const char* text, int mode, int minPoints, int maxPoints, const char* countMessage,
                    Measure&& measure, int* errPos, char* msg, bool* interrupted) {
    LastMeterStatus = 0;
    *errPos = 0;
    *interrupted = false;
    const uint32_t s = (mode & 2) ? MainSessionOpen() : 0;
    const char* p = SkipCommentBlanks(text);
    auto fail = [&](const char* at) {
        if (at) *errPos = static_cast<int>(at - text);
        return -1;
    };
    // The main window stays alive during the calibration: its STOP is drawn
    // enabled before the first line and heard between every two lines, and
    // ends the calibration at the next one.
    while (true) {
        if (mode != 4) PumpEvents();
        else PumpEventsIfDue();
        // A stop heard after the last line has nothing left to end.
        if (NothingLeft(p)) return 0;
        if (StopRequested) break;
        p = SkipBlanks(p);
        if (*p == ';') {
            ++p;
            continue;
        }
        std::string token;
        const char* afterToken = Token(p, token);
        if (CompareNamesNoCase(token.c_str(), "Сообщение") == 0) {
            const char* q = SkipSpaces(afterToken);
            if (ExpandMessageText(0, nullptr, &q, nullptr) < 0) {
                Message(msg, kSyntax);
                return fail(q);
            }
            p = q;
            if (mode & 1) {
                const std::string shown = UndoublePercent(SharedTextBuffer);
                if (MsgBoxCustom(0, "QRX-6483", "Продолжить", "Прервать", nullptr, 1, 1, 2, "%s", shown.c_str()) != 1) {
                    *interrupted = true;
                    return 0;
                }
            }
            continue;
        }
        const char* lineStart = p;
        const char* q = p;
        while (*q && *q != ';' && static_cast<unsigned char>(*q) >= 32) ++q;
        Points pts = Resolve(std::string(lineStart, q), msg);
        if (pts.count < 0) return fail(lineStart + pts.errPos);
        if (pts.count == 0) {
            Message(msg, kSyntax);
            return fail(lineStart + pts.errPos);
        }
        if (pts.count < minPoints || pts.count > maxPoints) {
            Message(msg, countMessage);
            return fail(lineStart);
        }
        if (*q != ';') {
            Message(msg, kSyntax);
            return fail(q);
        }
        p = q;
        for (ContactRecord* c : pts.list)
            if (!OnMain(c)) {
                Message(msg, kNotOnMain, c->name, MainName());
                *errPos = 0;
                return -1;
            }
        if (s && !measure(pts.list)) return fail(p);
    }
    *interrupted = true;
    return 0;
}

// ---- files ---------------------------------------------------------------------------

// Whether the text's first word (after a leading comment line) is the keyword.
bool BeginsWithKeyword(const char* text, const char* keyword, const char** rest) {
    std::string token;
    const char* after = Token(SkipCommentBlanks(text), token);
    if (token.size() > 49151 || CompareNamesNoCase(token.c_str(), keyword) != 0) return false;
    if (rest) *rest = after;
    return true;
}

// What the decoding of a values file changed (a NUL read as a blank, a
// character the code page lacks), in the status line and the log.
void SayDecodingNotes(const std::string& name, const std::string& notes) {
    if (notes.empty()) return;
    ShowStatusError("%s: %s", name.c_str(), notes.substr(0, notes.find('\n')).c_str());
    LogMsg(LOG_ERROR, "%s: %s", name.c_str(), notes.c_str());
}

// Reads the values file; its text after the keyword, or -1 with the message.
int ReadValuesFile(std::string& name, int split, const Variant& v, std::string* body, char* msg) {
    if (split == 2) {
        char path[MAX_PATHNAME_LEN] = "";
        if (FileSelectPopup("", "*.*", "", name.c_str(), VAL_LOAD_BUTTON, 0, 0, 1, 0, path) != 1) {
            Message(msg, kNotFound, name.c_str());
            return -1;
        }
        name = path;
    }
    std::vector<char> normalized(name.begin(), name.end());
    normalized.push_back('\0');
    NormalizePath(normalized.data());
    name = normalized.data();
    // Read and decoded as every text file: a NUL is a blank, never the end
    // of the values; a refusal says its real cause.
    std::string content, why, notes;
    if (const int r = ReadDecodedTextFile(name.c_str(), TEXT_FILE_SIZE_MAX, &content, &why, &notes)) {
        if (r == FILE_ERR_NOT_FOUND) Message(msg, kNotFound, name.c_str());
        else Message(msg, "%s", why.c_str());
        return -1;
    }
    SayDecodingNotes(name, notes);
    const char* rest = nullptr;
    if (!BeginsWithKeyword(content.c_str(), v.keyword, &rest)) {
        Message(msg, v.noKeyword, name.c_str());
        return -1;
    }
    body->assign(rest);
    return 0;
}

// The values in the file after its keyword; false when the file is
// missing, unreadable or not a values file.
bool ValuesInFile(const std::string& name, const Variant& v, std::string* body) {
    std::string content, why;
    if (ReadDecodedTextFile(name.c_str(), TEXT_FILE_SIZE_MAX, &content, &why, nullptr) != 0) return false;
    const char* rest = nullptr;
    if (!BeginsWithKeyword(content.c_str(), v.keyword, &rest)) return false;
    body->assign(rest);
    return true;
}

// The file a calibration writes its values to: a file asked for is chosen
// first. -1 with the message when the choice is cancelled.
int ChooseValuesFile(std::string& name, int split, char* msg) {
    if (split != 2) return 0;
    char path[MAX_PATHNAME_LEN] = "";
    if (FileSelectPopup("", "*.*", "", name.c_str(), VAL_SAVE_BUTTON, 0, 1, 1, 1, path) <= 0) {
        Message(msg, kNotFound, name.c_str());
        return -1;
    }
    name = path;
    return 0;
}

// Writes the values file through a new file renamed over it. A file that
// is not a values file is only replaced when the engineer agrees.
int WriteValuesFile(const std::string& name, const Variant& v, const std::string& lines, char* msg) {
    std::string body;
    long size = 0;
    if (FileExists(name.c_str(), &size) == 1 && size >= 0 && !ValuesInFile(name, v, &body)) {
        if (!MsgBoxYesNo("Файл %s не является файлом значений оснастки.\nЗаменить его содержимое результатами калибровки?",
                         name.c_str())) {
            Message(msg, "Файл %s не перезаписан, результаты калибровки не сохранены", name.c_str());
            return -1;
        }
    }
    const std::string text = std::string(v.keyword) + "\n" + lines;
    if (SysReplaceFile(name.c_str(), text.data(), text.size(), 1) != 0) {
        Message(msg, kWriteError, name.c_str());
        return -1;
    }
    return 0;
}

// The calibration part without its line feeds and a ruler at its end.
std::string CalibrationHead(std::string calib) {
    while (!calib.empty() && (calib.back() == '\n' || calib.back() == '\r')) calib.pop_back();
    const size_t n = std::strlen(kRuler);
    if (calib.size() >= n && calib.compare(calib.size() - n, n, kRuler) == 0) {
        calib.resize(calib.size() - n);
        while (!calib.empty() && (calib.back() == '\n' || calib.back() == '\r')) calib.pop_back();
    }
    return calib;
}

int WriteBack(const std::string& calib, int split, const std::string& name, const Variant& v, const std::string& lines,
              const FixtureTarget& target, char* msg) {
    if (split != 0) return WriteValuesFile(name, v, lines, msg);
    const std::string text = CalibrationHead(calib) + "\n\n" + kRuler + "\n" + v.keyword + "\n\n" + lines;
    if (target.panel > 0) PutToolText(target.panel, target.textBox, text.c_str());
    if (target.written) *target.written = text;
    return 0;
}

std::string RLines(const FixtureArrays& a) {
    std::string out;
    char line[128];
    for (size_t ch = 0; ch < a.plus.size(); ++ch)
        if (a.plus[ch] > kNoValue && a.minus[ch] > kNoValue) {
            std::snprintf(line, sizeof line, "%s = %.3f, %.3f;\n", ChannelUutName(static_cast<int>(ch)), a.plus[ch],
                          a.minus[ch]);
            out += line;
        }
    return out;
}

std::string CLines(const std::vector<FixtureCapEntry>& work) {
    std::string out;
    char line[128];
    for (const FixtureCapEntry& e : work) {
        std::snprintf(line, sizeof line, "%s, %s = %.3e;\n", ChannelUutName(e.channel1), ChannelUutName(e.channel2),
                      e.farads);
        out += line;
    }
    return out;
}

// Puts the table into the ConfigBlock in place of the one it holds.
void InstallCapTable(const std::vector<FixtureCapEntry>& work) {
    if (!d6483) return;
    MemFree(d6483->fixtureCaps);
    d6483->fixtureCaps = nullptr;
    d6483->fixtureCapCount = 0;
    if (work.empty()) return;
    auto* t = static_cast<FixtureCapEntry*>(MemAlloc(MEM_HERE, sizeof(FixtureCapEntry) * work.size()));
    if (!t) return;
    std::memcpy(t, work.data(), sizeof(FixtureCapEntry) * work.size());
    d6483->fixtureCaps = t;
    d6483->fixtureCapCount = static_cast<int32_t>(work.size());
}

struct KeptCapTable {
    FixtureCapEntry* table = nullptr;
    int32_t count = 0;
    void TakeOut() {
        if (!d6483) return;
        table = d6483->fixtureCaps;
        count = d6483->fixtureCapCount;
        d6483->fixtureCaps = nullptr;
        d6483->fixtureCapCount = 0;
    }
    void PutBack() {
        if (!d6483) return;
        MemFree(d6483->fixtureCaps);
        d6483->fixtureCaps = table;
        d6483->fixtureCapCount = count;
        table = nullptr;
        count = 0;
    }
    void Discard() {
        MemFree(table);
        table = nullptr;
        count = 0;
    }
};

template <class Body>
int Guarded(int* errPos, char* msg, Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        *errPos = 0;
        Message(msg, kMemory);
        return -1;
    }
}

}  // namespace

const char* const FixtureInterruptedText =
    "Калибровка прервана: записаны значения, измеренные до прерывания, остальные оставлены прежними";
const char* const FixturePartlyWrittenText = "Значения, измеренные до ошибки, записаны, остальные оставлены прежними";
const char* const FixtureUnmeasuredText = "Калибровка прервана до первого измерения: описание оснастки не изменено";
const char* const FixtureNoSessionText = "Калибровка не выполнена: нет связи с коммутатором, ничего не измерено";

int SplitFixtureText(const char* text, const char* keyword, const char* defaultPrompt, std::string* calib,
                     std::string* values, int* bodyOffset, int* errPos, char* msg) {
    calib->clear();
    values->clear();
    *errPos = 0;
    msg[0] = '\0';
    SharedTextBuffer[0] = '\0';
    return Guarded(errPos, msg, [&]() -> int {
        const char* p = SkipCommentBlanks(text);
        const char* kw = nullptr;
        const char* afterKw = nullptr;
        while (true) {
            p = SkipBlanks(p);
            if (!*p) break;
            if (*p == ';') {
                ++p;
                continue;
            }
            std::string token;
            const char* after = Token(p, token);
            if (CompareNamesNoCase(token.c_str(), keyword) == 0) {
                kw = p;
                afterKw = after;
                break;
            }
            p = after;
        }
        if (!kw) {
            *calib = TrimRight(text);
            *bodyOffset = static_cast<int>(std::strlen(text));
            return 0;
        }
        *calib = TrimRight(std::string(text, kw));
        const char* q = SkipSpaces(afterKw);
        if (*q == '=') q = SkipSpaces(q + 1);
        *bodyOffset = static_cast<int>(q - text);
        auto fail = [&](const char* at) {
            calib->clear();
            values->clear();
            *errPos = static_cast<int>(at - text);
            Message(msg, kSyntax);
            return -1;
        };
        std::string token;
        int length = 0;
        char word[16];
        const char* after = NextLineToken(q, word, 15, &length);
        if (CompareNamesNoCase(word, "файл") == 0) {
            const char* r = SkipSpaces(after);
            const char* afterAsk = NextLineToken(r, word, 15, &length);
            if (CompareNamesNoCase(word, "запрос") == 0) {
                r = SkipSpaces(afterAsk);
                if (static_cast<unsigned char>(*r) <= 32) {
                    std::snprintf(SharedTextBuffer, SHARED_TEXT_SIZE, "%s", defaultPrompt);
                } else if (ExpandMessageText(0, nullptr, &r, nullptr) < 0) {
                    return fail(r);
                }
                return 2;
            }
            if (static_cast<unsigned char>(*r) <= 32) return fail(r);
            if (ExpandMessageText(0, nullptr, &r, nullptr) < 0) return fail(r);
            return 1;
        }
        const char* v = SkipBlanks(q);
        *values = v;
        *bodyOffset = static_cast<int>(v - text);
        return 0;
    });
}

namespace {

// The resistance values of a text into the arrays, each sent to the session s (0: none).
int ParseResistances(const char* text, FixtureArrays& arrays, uint32_t s, int* errPos, char* msg) {
    const char* p = text;
    const TableFail fail{text, errPos, msg};
    while (true) {
        p = NextStatement(text, p);
        if (!*p) return 0;
        const char* name = p;
        while (*p && !Blank(*p) && *p != '=') ++p;
        if (p - name >= 128) return fail(p, kSyntax);
        Points pts = Resolve(std::string(name, p), msg);
        if (pts.count < 0) {
            *errPos = static_cast<int>(name - text) + pts.errPos;
            return -1;
        }
        if (pts.count != 1) return fail(name, kOnePoint);
        if (!OnMain(pts.list[0])) return fail(name, kNotOnMain, pts.list[0]->name, MainName());
        const int ch = pts.list[0]->chan[0];
        if (ch < 0 || ch >= static_cast<int>(arrays.plus.size())) return fail(name, kNotOnMain, pts.list[0]->name, MainName());
        double value = 0.0;
        const char* at = nullptr;
        if (!ReadAssignedValue(p, &value, &at)) return fail(at, kSyntax);
        arrays.plus[ch] = value;
        p = SkipWhite(p);
        if (*p == ';') {
            arrays.minus[ch] = value;
        } else if (*p == ',') {
            ++p;
            if (!ReadValue(p, &value, &at)) return fail(at, kSyntax);
            arrays.minus[ch] = value;
        } else {
            return fail(p, kSyntax);
        }
        if (s) {
            int32_t point = ch;
            if (DriverFailed(UnitSetFixtureR(s, &point, &arrays.plus[ch], &arrays.minus[ch], 1), msg)) return -1;
        }
    }
}

// The capacitance pairs of a text appended to the working table.
int ParseCapacitances(const char* text, std::vector<FixtureCapEntry>& work, int* errPos, char* msg) {
    const char* p = text;
    const TableFail fail{text, errPos, msg};
    while (true) {
        p = NextStatement(text, p);
        if (!*p) break;
        const char* pair = p;
        while (*p && *p != '=' && *p != ';' && static_cast<unsigned char>(*p) >= 32) ++p;
        if (p - pair >= 127) return fail(p, kSyntax);
        Points pts = Resolve(std::string(pair, p), msg);
        if (pts.count != 2) return fail(pair, kTwoPoints);
        for (ContactRecord* c : pts.list)
            if (!OnMain(c)) return fail(pair, kNotOnMain, c->name, MainName());
        double value = 0.0;
        const char* at = nullptr;
        if (!ReadAssignedValue(p, &value, &at)) return fail(at, kSyntax);
        work.push_back({pts.list[0]->chan[0], pts.list[1]->chan[0], value});
        p = SkipSpaces(p);
        if (*p != ';') return fail(p, kSyntax);
        ++p;
    }
    return 0;
}

}  // namespace

int ParseFixtureResistances(const char* text, FixtureArrays& arrays, int* errPos, char* msg) {
    return ParseResistances(text, arrays, MainSessionOpen(), errPos, msg);
}

static int ParseFixtureCapacitances(const char* text, std::vector<FixtureCapEntry>& work, int* errPos, char* msg) {
    if (ParseCapacitances(text, work, errPos, msg) < 0) return -1;
    InstallCapTable(work);
    work.clear();
    return 0;
}

int RunFixtureCalibrationR(const char* text, int mode, FixtureArrays& arrays, int* errPos, char* msg,
                           bool* interrupted) {
    RunStarted(mode);
    StopRequested = 0;
    RLine line{MainSessionOpen(), arrays};
    const int rc = ReadCalibration(
        text, mode, 2, 3, "В описании обязано быть 3 или 2 контакта ОК!",
        [&](const std::vector<ContactRecord*>& pts) { return MeasureRLine(line, pts, msg); }, errPos, msg,
        interrupted);
    RunEnded(mode);
    if ((mode & 2) && line.s) Disconnect(line.s);
    return rc;
}

static int RunFixtureCalibrationC(const char* text, int mode, std::vector<FixtureCapEntry>& work, int* errPos, char* msg,
                           bool* interrupted) {
    RunStarted(mode);
    StopRequested = 0;
    KeptCapTable kept;
    kept.TakeOut();
    work.clear();
    CLine line{MainSessionOpen(), work};
    const int rc = ReadCalibration(
        text, mode, 2, 2, "В описании обязано быть 2 контакта ОК!",
        [&](const std::vector<ContactRecord*>& pts) { return MeasureCPair(line, pts, msg); }, errPos, msg,
        interrupted);
    if (rc == 0) ShowStatus("%s", "");
    if (mode != 4 && d6483) d6483->meas.blocks[MEAS_KIND_C].range = 0.0;
    RunEnded(mode);
    // A calibration ended before its first pair measured nothing to replace
    // them with: the values of the text stay the ones in force (one ended
    // later puts in its own and the unreached old ones).
    if (mode != 4 && (rc < 0 || (*interrupted && work.empty()))) kept.PutBack();
    else kept.Discard();
    if ((mode & 2) && line.s) Disconnect(line.s);
    return rc;
}

namespace {

// The split and the file name of a description, and the resistance mode
// prepared for a calibration.
struct Prepared {
    int split = 0;
    int body = 0;
    std::string calib, values, name;
    uint32_t session = 0;
    ~Prepared() {
        if (session) Disconnect(session);
    }
};

int Prepare(const Variant& v, const char* text, int mode, int* errPos, char* msg, Prepared& pr) {
    LastMeterStatus = 0;
    *errPos = 0;
    msg[0] = '\0';
    pr.split = SplitFixtureText(text, v.keyword, v.prompt, &pr.calib, &pr.values, &pr.body, errPos, msg);
    if (pr.split < 0) return -1;
    if (pr.split > 0) pr.name = UndoublePercent(SharedTextBuffer);
    pr.session = (mode & 2) ? MainSessionOpen() : 0;
    if (pr.session && SetMeterStatus(PrepareResistanceMode()) < 0) return -1;
    return 0;
}

// The values of the text or of its file through the variant's parser.
template <class Parse>
int ApplyValues(const Variant& v, Prepared& pr, int* errPos, char* msg, Parse&& parse) {
    if (pr.split == 0) {
        if (parse(pr.values.c_str(), msg) < 0) {
            *errPos += pr.body;
            return -1;
        }
        return 0;
    }
    std::string body;
    *errPos = 0;
    if (ReadValuesFile(pr.name, pr.split, v, &body, msg) < 0) return -1;
    char inner[256] = "";
    if (parse(body.c_str(), inner) < 0) {
        *errPos = 0;
        std::snprintf(msg, 256, "Ошибка в файле: %s", inner);
        return -1;
    }
    return 0;
}

// The values the section holds before the calibration writes it: inline,
// or in the file it writes to (none when that is no values file).
std::string OldValues(const Prepared& pr, const Variant& v) {
    if (pr.split == 0) return pr.values;
    std::string body;
    return ValuesInFile(pr.name, v, &body) ? body : std::string();
}

// A calibration that ended early (an answer, STOP, or a failure part-way)
// keeps what it measured and, for what it did not reach, the values the
// section held; one that ended before its first value leaves the
// description whole. False when there is nothing to write.
bool Measured(bool early, bool anyValue, const FixtureTarget& target) {
    if (target.end) *target.end = !early ? FIXTURE_COMPLETE : anyValue ? FIXTURE_INTERRUPTED : FIXTURE_INTERRUPTED_UNMEASURED;
    return !early || anyValue;
}

// The section written back; after a failure part-way the failure's message
// stays first and says that the values so far were kept.
int Finish(int rc, const std::string& failure, int write, char* msg) {
    if (rc == 0) return write;
    if (write < 0) {
        const std::string w = msg;
        std::snprintf(msg, 256, "%s. %s", failure.c_str(), w.c_str());
    } else {
        std::snprintf(msg, 256, "%s. %s", failure.c_str(), FixturePartlyWrittenText);
    }
    return -1;
}

bool HasR(const FixtureArrays& a, size_t ch) { return a.plus[ch] > kNoValue && a.minus[ch] > kNoValue; }

bool SamePair(const FixtureCapEntry& a, const FixtureCapEntry& b) {
    return (a.channel1 == b.channel1 && a.channel2 == b.channel2) ||
           (a.channel1 == b.channel2 && a.channel2 == b.channel1);
}

}  // namespace

int TranslateExCal(const char* text, int mode, int* errPos, char* msg, const FixtureTarget& target) {
    if (target.end) *target.end = FIXTURE_COMPLETE;
    return Guarded(errPos, msg, [&]() -> int {
        FixtureArrays arrays;
        arrays.plus.assign(static_cast<size_t>(MaxPoints > 0 ? MaxPoints : 0), 0.0);
        arrays.minus.assign(arrays.plus.size(), 0.0);
        Prepared pr;
        if (Prepare(kR, text, mode, errPos, msg, pr) < 0) return -1;
        bool interrupted = false;
        const int rc = RunFixtureCalibrationR(pr.calib.c_str(), mode, arrays, errPos, msg, &interrupted);
        if (pr.session) {
            bool any = false;
            for (size_t ch = 0; ch < arrays.plus.size(); ++ch) any = any || HasR(arrays, ch);
            const bool early = rc < 0 || interrupted;
            if (!Measured(early, any, target)) return rc;
            const std::string failure = msg;
            const int pos = *errPos;
            if (ChooseValuesFile(pr.name, pr.split, msg) < 0) return -1;
            if (early) {
                FixtureArrays old;
                old.plus.assign(arrays.plus.size(), 0.0);
                old.minus.assign(arrays.plus.size(), 0.0);
                int ignoredPos = 0;
                char ignored[256] = "";
                ParseResistances(OldValues(pr, kR).c_str(), old, 0, &ignoredPos, ignored);
                for (size_t ch = 0; ch < arrays.plus.size(); ++ch)
                    if (!HasR(arrays, ch) && HasR(old, ch)) {
                        arrays.plus[ch] = old.plus[ch];
                        arrays.minus[ch] = old.minus[ch];
                    }
            }
            for (size_t ch = 0; ch < arrays.plus.size(); ++ch)
                if (HasR(arrays, ch)) {
                    int32_t point = static_cast<int32_t>(ch);
                    if (SetMeterStatus(UnitSetFixtureR(pr.session, &point, &arrays.plus[ch], &arrays.minus[ch], 1)) >= 0)
                        continue;
                    // After a failure part-way the values are written even
                    // where the driver no longer takes them.
                    if (rc < 0) {
                        ExecErrorText.Clear();
                        continue;
                    }
                    ExecErrorText.Get(msg, 256);
                    return -1;
                }
            *errPos = rc < 0 ? pos : 0;
            return Finish(rc, failure, WriteBack(pr.calib, pr.split, pr.name, kR, RLines(arrays), target, msg), msg);
        }
        if (rc < 0) return -1;
        int innerPos = 0;
        return ApplyValues(kR, pr, errPos, msg, [&](const char* values, char* m) {
            return ParseFixtureResistances(values, arrays, pr.split == 0 ? errPos : &innerPos, m);
        });
    });
}

int TranslateExCal_C(const char* text, int mode, int* errPos, char* msg, const FixtureTarget& target) {
    if (target.end) *target.end = FIXTURE_COMPLETE;
    return Guarded(errPos, msg, [&]() -> int {
        std::vector<FixtureCapEntry> work;
        work.reserve(static_cast<size_t>(MaxPoints > 0 ? MaxPoints : 0));
        Prepared pr;
        if (Prepare(kC, text, mode, errPos, msg, pr) < 0) return -1;
        bool interrupted = false;
        const int rc = RunFixtureCalibrationC(pr.calib.c_str(), mode, work, errPos, msg, &interrupted);
        if (pr.session) {
            const bool early = rc < 0 || interrupted;
            if (!Measured(early, !work.empty(), target)) return rc;
            const std::string failure = msg;
            const int pos = *errPos;
            if (ChooseValuesFile(pr.name, pr.split, msg) < 0) return -1;
            if (early) {
                // The pairs not reached keep their values, in their order after the measured ones;
                // the whole table is in force.
                std::vector<FixtureCapEntry> old;
                int ignoredPos = 0;
                char ignored[256] = "";
                ParseCapacitances(OldValues(pr, kC).c_str(), old, &ignoredPos, ignored);
                const size_t measured = work.size();
                for (const FixtureCapEntry& e : old) {
                    bool reached = false;
                    for (size_t i = 0; i < measured && !reached; ++i) reached = SamePair(work[i], e);
                    if (!reached) work.push_back(e);
                }
                InstallCapTable(work);
            }
            *errPos = rc < 0 ? pos : 0;
            return Finish(rc, failure, WriteBack(pr.calib, pr.split, pr.name, kC, CLines(work), target, msg), msg);
        }
        if (rc < 0) return -1;
        int innerPos = 0;
        return ApplyValues(kC, pr, errPos, msg, [&](const char* values, char* m) {
            return ParseFixtureCapacitances(values, work, pr.split == 0 ? errPos : &innerPos, m);
        });
    });
}
