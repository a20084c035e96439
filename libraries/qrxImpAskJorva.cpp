// The test descriptions of "АСК JORVA" (*.acs): numbered records with a
// two-letter code, in Windows-1251 or code page 866, read into an AcsDoc;
// the tester's numeric points turned into contact names; and the command
// that makes a program of the records: connections, chain lists,
// continuity, insulation and dielectric tests, messages and measurement
// programs.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "libraries/ImportRecords.h"
#include "libraries/Libraries.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "steps/StepCommon.h"

namespace {

// The Windows-1251 letters the format uses.
constexpr unsigned char kNumero = 0xB9;  // '№'
constexpr unsigned char kLetterVe = 0xC2;  // 'В'
constexpr unsigned char kLetterKa = 0xCA;  // 'К'
constexpr unsigned char kLetterEs = 0xF1;  // 'с'

// "РМ", "ЦУ", "ЭТ", "ПР", "ПИ", in the order of the doc's counters.
constexpr uint32_t kCodes[ACS_CODE_COUNT] = {AcsCode(0xD0, 0xCC), AcsCode(0xD6, 0xD3), AcsCode(0xDD, 0xD2),
                                             AcsCode(0xCF, 0xD0), AcsCode(0xCF, 0xC8)};
enum { CODE_RM, CODE_CU, CODE_ET, CODE_PR, CODE_PI };

AcsDoc* g_keptDoc = nullptr;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\r'; }
unsigned char U8(char c) { return static_cast<unsigned char>(c); }

// The replacements of star items and of the left side of a connection.
char NameChar(char c) {
    if (c == '$' || c == '#' || U8(c) == kNumero) return '_';
    if (c == '+') return 'P';
    if (c == '/') return ':';
    return c;
}

void TrimBelow21(std::string& s) {
    while (!s.empty() && U8(s.back()) < 0x21) s.pop_back();
}

std::string CollapseBlanks(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == ' ' && !out.empty() && out.back() == ' ') continue;
        out += *p;
    }
    return out;
}

// The continuation rule (a line break and the blanks after it go when the
// line before ends with ',' or the next one starts with ',') and "5-*7" as
// "5-7", in place. lineOf gets, for every line break kept, the line of the
// text as read that follows it (the text begins with a line break of its
// own, so the first is line 1).
void JoinAcsLines(char* text, std::vector<int32_t>* lineOf) {
    char* w = text;
    const char* r = text;
    int32_t line = 0;
    while (*r) {
        if (*r == '\n') ++line;
        if (*r == '\n' && w > text) {
            const char* q = r + 1;
            while (IsBlank(*q)) ++q;
            if (w[-1] == ',' || *q == ',') {
                r = q;
                continue;
            }
        }
        if (*r == '\n') lineOf->push_back(line);
        if (*r == '*' && w - text >= 2 && w[-1] == '-' && IsDigit(w[-2]) && IsDigit(r[1])) {
            ++r;
            continue;
        }
        *w++ = *r++;
    }
    *w = '\0';
}

// A capital letter of either alphabet (the Cyrillic ones of Windows-1251).
bool IsCapital(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDF) || c == 0xA8; }

// A record line by its shape: a number, blanks, two capital letters and
// then the line's end, a blank or ','. A line of parameters that starts
// with a number ("500 В, 20 < МОм") is no record.
bool IsRecordLine(const char* p, const char* end) {
    if (p >= end || !IsDigit(*p)) return false;
    while (p < end && IsDigit(*p)) ++p;
    while (p < end && *p == ' ') ++p;
    if (end - p < 2 || !IsCapital(U8(p[0])) || !IsCapital(U8(p[1]))) return false;
    p += 2;
    return p == end || *p == ' ' || *p == ',' || *p == '\r';
}

int CodeIndex(uint32_t code) {
    for (int i = 0; i < ACS_CODE_COUNT; ++i)
        if (kCodes[i] == code) return i;
    return -1;
}

// Decimal digits with the value held at INT_MAX.
int ReadCount(const char*& p) {
    long long v = 0;
    while (IsDigit(*p)) {
        if (v < INT_MAX) v = v * 10 + (*p - '0');
        ++p;
    }
    return static_cast<int>(std::min<long long>(v, INT_MAX));
}

// A decimal fraction as written ("12", "0.5"); empty when p is at no digit.
std::string ReadFraction(const char*& p) {
    const char* start = p;
    while (IsDigit(*p)) ++p;
    if (p > start && *p == '.' && IsDigit(p[1])) {
        ++p;
        while (IsDigit(*p)) ++p;
    }
    return std::string(start, p);
}

const char* JackName(int k) {
    return k >= 1 && k <= InstrJackCount && InstrJackList && InstrJackList[k - 1] ? InstrJackList[k - 1]->name
                                                                                  : nullptr;
}

// The record's title: its first item when that is a line with a printable start.
const char* Title(const AcsRecord* r) {
    if (r->itemCount > 0 && r->items[0].kind == 1 && U8(r->items[0].text[0]) > 0x1F) return r->items[0].text;
    return "";
}

}  // namespace

// ----- reading -------------------------------------------------------------------

char* LoadAcsText(const char* path) {
    long size = 0;
    FILE* f = OpenTextFileRead(path, &size);
    if (!f) return nullptr;
    std::string raw;
    char chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) raw.append(chunk, n);
    std::fclose(f);
    char* text = static_cast<char*>(MemAlloc(MEM_HERE, raw.size() + 2));
    if (!text) return nullptr;
    char* w = text;
    *w++ = '\n';
    char* lineStart = w;
    for (char c : raw) {
        if (c == '\t' || c == '\0') c = ' ';
        if (c == '\n') {
            while (w > lineStart && IsBlank(w[-1])) --w;
            *w++ = '\n';
            lineStart = w;
            continue;
        }
        *w++ = c;
    }
    while (w > lineStart && IsBlank(w[-1])) --w;
    *w = '\0';
    return text;
}

void DosToWinText(char* text) {
    if (!text) return;
    for (char* p = text; *p; ++p) {
        const unsigned char c = U8(*p);
        if (c >= 0x80 && c <= 0xAF) *p = static_cast<char>(c + 0x40);
        else if (c >= 0xE0 && c <= 0xEF) *p = static_cast<char>(c + 0x10);
        else if (c == 0xF0) *p = static_cast<char>(0xA8);  // Ё
        else if (c == 0xF1) *p = static_cast<char>(0xB8);  // ё
        else if (c == 0xFC) *p = static_cast<char>(kNumero);
    }
}

int ParseAcsText(char* text, AcsDoc* doc) {
    if (!text || !doc) return -1;
    std::vector<int32_t> lineOf;
    JoinAcsLines(text, &lineOf);
    size_t lineIndex = 0;  // of the line break that began the current line
    const size_t len = std::strlen(text);
    size_t cuts = 1;
    for (const char* p = text; *p; ++p)
        if (*p == '\n' || *p == '*' || *p == '{') ++cuts;
    doc->records = static_cast<AcsRecord*>(MemCalloc(MEM_HERE, cuts * sizeof(AcsRecord)));
    doc->items = static_cast<AcsItem*>(MemCalloc(MEM_HERE, cuts * sizeof(AcsItem)));
    doc->buffer = static_cast<char*>(MemCalloc(MEM_HERE, 3 * len + 65536));
    if (!doc->records || !doc->items || !doc->buffer) return -1;
    doc->writePos = doc->buffer;
    char* const bufferEnd = doc->buffer + 3 * len + 65536;
    AcsRecord* current = nullptr;

    // The text from..to, without blanks at either end, as a new item.
    auto addItem = [&](int kind, const char* from, const char* to, bool keepEmpty) {
        while (from < to && IsBlank(*from)) ++from;
        while (to > from && IsBlank(to[-1])) --to;
        if (from == to && !keepEmpty) return;
        const size_t n = static_cast<size_t>(to - from);
        if (doc->writePos + n + 1 > bufferEnd) return;  // cannot happen: the buffer outgrows the text
        AcsItem& item = doc->items[doc->itemCount++];
        item.kind = kind;
        item.text = doc->writePos;
        for (size_t i = 0; i < n; ++i) item.text[i] = kind == 2 ? NameChar(from[i]) : from[i];
        item.text[n] = '\0';
        doc->writePos += n + 1;
        ++current->itemCount;
    };

    const char* p = text;
    while (*p) {
        const char* start = p;
        const char* end = p + 1;
        const char* next = nullptr;
        if (*p == '{') {
            while (*end && *end != '}') ++end;
            next = *end ? end + 1 : end;
            while (IsBlank(*next)) ++next;
        } else {
            while (*end && *end != '\n' && *end != '*' && *end != '{') ++end;
            next = end;
        }
        p = next;
        if (*start == '\n' && start != text) ++lineIndex;
        // The line breaks inside a brace comment begin no item.
        if (*start == '{')
            for (const char* q = start; q < next; ++q) lineIndex += *q == '\n';
        if (*start == '\n' && IsRecordLine(start + 1, end)) {
            const char* q = start + 1;
            current = &doc->records[doc->recordCount++];
            current->line = lineIndex < lineOf.size() ? lineOf[lineIndex] : 0;
            current->number = ReadCount(q);
            while (q < end && *q == ' ') ++q;
            unsigned char code[2] = {0, 0};
            for (int i = 0; i < 2 && q < end; ++i) code[i] = U8(*q++);
            current->code = AcsCode(code[0], code[1]);
            const int index = CodeIndex(current->code);
            if (index >= 0) ++doc->codeCounts[index];
            while (q < end && *q == ' ') ++q;
            if (q < end && *q == ',') ++q;
            current->items = &doc->items[doc->itemCount];
            addItem(1, q, end, true);
        } else if (!current) {
            continue;
        } else if (*start == '\n') {
            // A line emptied by a star item or a brace comment after it is no line.
            addItem(1, start + 1, end, false);
        } else if (*start == '*') {
            addItem(2, start + 1, end, false);
        } else if (*start == '{') {
            addItem(3, start + 1, end, true);
        }
    }
    return 0;
}

void FreeAcsDoc(AcsDoc* doc) {
    if (!doc) return;
    if (doc == g_keptDoc) g_keptDoc = nullptr;
    MemFree(doc->records);
    MemFree(doc->items);
    MemFree(doc->buffer);
    MemFree(doc);
}

AcsDoc* KeptAcsDoc() { return g_keptDoc; }

char* ConvertAcsPoint(char* out, char* outEnd, const char** in) {
    if (!out || !in || !*in || out >= outEnd) return out;
    const char* p = *in;
    if (!IsDigit(*p)) return out;
    const char* start = p;
    int nums[3] = {0, 0, 0};
    int count = 0;
    for (;;) {
        nums[count++] = ReadCount(p);
        if (count == 3 || *p != '.' || !IsDigit(p[1])) break;
        ++p;
    }
    std::string name;
    char buf[96];
    const int n = InstrJackCount;
    const int a = nums[0], b = nums[1], c = nums[2];
    if (count == 1) {
        name.assign(start, p);
    } else if (count == 2) {
        if (a > n || a < 1) std::snprintf(buf, sizeof buf, "X%d:%d", a, b);
        else std::snprintf(buf, sizeof buf, "%s:%d", JackName(a), b);
        name = buf;
    } else {
        const char* target = nullptr;
        if (a <= n) {
            if (a == 1) {
                target = JackName(b);
            } else if (JackName(1) && IsDigit(JackName(1)[0])) {
                for (int k = 1; k <= n; ++k) {
                    const char* q = JackName(k);
                    if (!IsDigit(*q) || ReadCount(q) != a) continue;
                    if (b <= n - k) target = JackName(k + b);
                    break;
                }
            }
        }
        if (target) std::snprintf(buf, sizeof buf, "%s:%d", target, c);
        else std::snprintf(buf, sizeof buf, "%dX%d:%d", a, b, c);
        name = buf;
    }
    while (IsBlank(*p)) ++p;
    *in = p;
    const size_t room = static_cast<size_t>(outEnd - out) - 1;
    const size_t k = std::min(room, name.size());
    std::memcpy(out, name.data(), k);
    out[k] = '\0';
    return out + k;
}

// ----- the texts of the steps -------------------------------------------------------

std::string AcsConnectionText(const AcsRecord* record) {
    std::string text;
    char point[160];
    auto convert = [&](const char*& p) {
        ConvertAcsPoint(point, point + sizeof point, &p);
        return std::string(point);
    };
    for (int i = 0; i < record->itemCount; ++i) {
        if (record->items[i].kind != 1) continue;
        const char* p = record->items[i].text;
        while (*p == ' ') ++p;
        // A line without '=' (the record's title) connects nothing: it is
        // kept as a comment, which the connection text reads past.
        if (*p && !std::strchr(p, '=')) {
            text += std::string(";") + p + "\n";
            continue;
        }
        std::string line;
        for (; *p && *p != '='; ++p) {
            if (*p == ' ' && !line.empty() && line.back() == ' ') continue;
            line += NameChar(*p);
        }
        if (*p == '=') {
            ++p;
            if (line.empty() || line.back() != ' ') line += ' ';
            line += "= ";
            bool rangeEnded = false;  // the range's end pin has written its ','
            while (*p) {
                if (*p == ' ') {
                    ++p;
                    continue;
                }
                if (IsDigit(*p)) {
                    line += convert(p);
                    rangeEnded = false;
                    if (*p == '-') {
                        line += '-';
                        ++p;
                        while (*p == ' ') ++p;
                        if (IsDigit(*p)) {
                            const std::string last = convert(p);
                            const size_t colon = last.find(':');
                            line += (colon == std::string::npos ? last : last.substr(colon + 1)) + ",";
                            rangeEnded = true;
                        }
                    }
                    continue;
                }
                if (*p == ',' && rangeEnded) {  // one comma after a range, not two
                    rangeEnded = false;
                    ++p;
                    continue;
                }
                rangeEnded = false;
                line += *p++;
            }
            TrimBelow21(line);
            if (!line.empty() && line.back() == ',') line.back() = ';';
        }
        TrimBelow21(line);
        if (!line.empty() && line.back() != ';') line += ';';
        text += line + "\n";
    }
    return text;
}

std::string AcsChainText(const AcsRecord* record) {
    std::string text;
    int number = 0;
    for (int i = 0; i < record->itemCount; ++i) {
        if (record->items[i].kind != 2) continue;
        std::string chain = CollapseBlanks(record->items[i].text);
        TrimBelow21(chain);
        text += "\xB9" + std::to_string(++number) + " = " + chain + ";\n";
    }
    return text;
}

std::string AcsCheckText(const AcsRecord* record) {
    std::string text;
    int number = 0;
    for (int i = 0; i < record->itemCount; ++i) {
        const AcsItem& item = record->items[i];
        if (item.kind == 3) text += std::string(";") + item.text + "\n";
        else if (item.kind == 2) text += "\xB9" + std::to_string(++number) + " = " + item.text + ";\n";
    }
    return text;
}

AcsInsulationValues AcsInsulationParams(const AcsRecord* record) {
    AcsInsulationValues v;
    for (int i = 0; i < record->itemCount; ++i) {
        if (record->items[i].kind != 1) continue;
        bool dielectric = false;
        const char* p = record->items[i].text;
        while (*p) {
            while (*p == ' ') ++p;
            const char* partEnd = std::strchr(p, ',');
            if (!partEnd) partEnd = p + std::strlen(p);
            if (U8(*p) == kLetterKa) {
                dielectric = true;
            } else if (IsDigit(*p)) {
                const char* q = p;
                const double n = std::strtod(ReadFraction(q).c_str(), nullptr);
                while (*q == ' ') ++q;
                if (q < partEnd && *q == '<') {
                    v.normMOhm = n;
                } else if (q < partEnd && U8(*q) == kLetterVe) {
                    if (v.volts > 0) dielectric = true;
                    (dielectric ? v.dielectricVolts : v.volts) = n;
                } else if (q < partEnd && U8(*q) == kLetterEs && dielectric) {
                    v.seconds = n;
                }
            }
            p = *partEnd ? partEnd + 1 : partEnd;
        }
    }
    return v;
}

std::string BuildAcsElementText(const AcsRecord* record) {
    std::string text;
    std::string limits;
    for (int i = 0; i < record->itemCount; ++i) {
        const AcsItem& item = record->items[i];
        if (item.kind == 3) text += std::string(";") + item.text + "\n";
        if (item.kind != 1) continue;
        // The unit is the first word after the first number: a line that
        // starts with the quantity's letter ("R < 1 Ом") has it there too.
        const char* p = item.text;
        while (*p && !IsDigit(*p)) ++p;
        while (*p && U8(*p) <= 0x40) ++p;
        const char* unitStart = p;
        while (U8(*p) > 0x40) ++p;
        const std::string unit(unitStart, p);
        auto bound = [&](const char* side, const std::string& number) {
            std::string s = side;
            s += number;
            if (!unit.empty()) s += " " + unit;
            return s + " ";
        };
        std::string line;
        std::string undirected;  // a number no sign has claimed yet
        bool haveUndirected = false;
        char direction = 0;
        for (p = item.text; *p;) {
            if (IsDigit(*p)) {
                const std::string number = ReadFraction(p);
                if (haveUndirected) line += bound("", undirected);
                haveUndirected = false;
                if (direction) {
                    line += bound(direction == '<' ? "< " : "> ", number);
                    direction = 0;
                } else {
                    undirected = number;
                    haveUndirected = true;
                }
                continue;
            }
            if (*p == '<' || *p == '>') {
                if (haveUndirected) {
                    // The number is the bound of the other side.
                    line += bound(*p == '<' ? "> " : "< ", undirected);
                    haveUndirected = false;
                } else {
                    direction = *p;
                }
            }
            ++p;
        }
        if (haveUndirected) line += bound("", undirected);
        if (!line.empty()) limits = line;
    }
    for (int i = 0; i < record->itemCount; ++i) {
        const AcsItem& item = record->items[i];
        if (item.kind != 2) continue;
        std::string line = item.text;
        if (!limits.empty()) line += " ? " + limits;
        TrimBelow21(line);
        text += line + ";\n";
    }
    return text;
}

// ----- the steps ------------------------------------------------------------------------

namespace {

bool g_programFull = false;

// A made step appended; nothing more is made once the program is full.
// True when it took its place.
template <class Make>
bool Add(Make make) {
    if (g_programFull) return false;
    const int r = ImportAppendStep(make());
    if (r < 0) g_programFull = true;
    return r > 0;
}

int Parent() { return StepsHooks.stepTablePanel(); }

// The record's code as written, and where it stands.
std::string RecordPlace(const AcsRecord* r) {
    const char code[3] = {static_cast<char>(r->code & 0xFF), static_cast<char>((r->code >> 8) & 0xFF), '\0'};
    char place[96];
    std::snprintf(place, sizeof place, "запись %d (%s), строка %d", r->number, code, r->line);
    return place;
}

// A topology test takes norms the description does not give: they are named.
void AddTopologyTest() {
    if (Add([] { return MakeImportedStep<StepFromAcs>("testtopology", Parent()); })) ImportNoteDefaultNorms(Program.stepCount - 1, "в описании");
}


}  // namespace

AcsDoc* LoadAcsDoc(const char* path) {
    FreeAcsDoc(g_keptDoc);
    char* text = LoadAcsText(path);
    if (!text) return nullptr;
    char* copy = static_cast<char*>(MemAlloc(MEM_HERE, std::strlen(text) + 1));
    if (!copy) {
        MemFree(text);
        return nullptr;
    }
    std::strcpy(copy, text);  // parsing joins lines in place; the second try needs the text as read
    AcsDoc* doc = static_cast<AcsDoc*>(MemCalloc(MEM_HERE, sizeof(AcsDoc)));
    if (doc && (ParseAcsText(text, doc) != 0 || doc->codeCounts[CODE_RM] == 0)) {
        FreeAcsDoc(doc);
        doc = static_cast<AcsDoc*>(MemCalloc(MEM_HERE, sizeof(AcsDoc)));
        DosToWinText(copy);
        if (doc && (ParseAcsText(copy, doc) != 0 || doc->codeCounts[CODE_RM] == 0)) {
            FreeAcsDoc(doc);
            doc = nullptr;
        }
    }
    MemFree(text);
    MemFree(copy);
    if (!doc) return nullptr;
    g_keptDoc = doc;
    LibrariesHooks.buildInstrJacksList(1);
    return doc;
}

namespace {

void BuildAcsSteps(const AcsDoc* doc) {
    g_programFull = false;
    for (int i = 0; i < doc->recordCount; ++i) {
        const AcsRecord* r = &doc->records[i];
        switch (CodeIndex(r->code)) {
            case CODE_RM: BuildAcsConnections(r); break;
            case CODE_CU: BuildAcsChainSteps(r); break;
            case CODE_PR: BuildAcsCheckSteps(r); break;
            case CODE_PI: BuildAcsInsulationSteps(r); break;
            case CODE_ET: {
                std::string text;
                for (; i < doc->recordCount && doc->records[i].code == kCodes[CODE_ET]; ++i)
                    text += BuildAcsElementText(&doc->records[i]) + "\n";
                --i;
                Add([] { return MakeImportedStep<StepFromAcs>("setupr", Parent()); });
                Add([&] { return Program_NewFromAcs(text.c_str(), "R", Parent()); });
                break;
            }
            default:
                ImportNote("Неизвестный код записи: %s; запись пропущена", RecordPlace(r).c_str());
                break;
        }
    }
}

}  // namespace

void BuildAcsConnections(const AcsRecord* record) {
    const std::string text = AcsConnectionText(record);
    Add([&] { return MakeImportedStep<StepFromText>("translinstrcon", text.c_str(), Parent()); });
}

void BuildAcsChainSteps(const AcsRecord* record) {
    int lines = 0, stars = 0;
    for (int i = 0; i < record->itemCount; ++i) {
        if (record->items[i].kind == 1) ++lines;
        if (record->items[i].kind == 2) ++stars;
    }
    if (stars == 0 && lines <= 1) {
        std::string text;
        for (int i = 1; i < record->itemCount; ++i)
            if (record->items[i].kind == 3) text += std::string(record->items[i].text) + "\n";
        Add([&] { return Comment_NewWithText(Title(record), text.c_str(), Parent()); });
    } else if (stars == 0) {
        std::string text;
        for (int i = 1; i < record->itemCount; ++i)
            if (record->items[i].kind == 1) text += std::string(record->items[i].text) + "\n";
        Add([&] { return MessagePopup_NewWithText(Parent(), Title(record), text.c_str()); });
    } else {
        const std::string text = AcsChainText(record);
        Add([&] { return MakeImportedStep<StepFromText>("translcha", text.c_str(), Parent()); });
        Add([] { return MakeImportedStep<StepFromAcs>("setupr", Parent()); });
        AddTopologyTest();
    }
}

void BuildAcsCheckSteps(const AcsRecord* record) {
    const std::string text = AcsCheckText(record);
    Add([&] { return MakeImportedStep<StepFromText>("translcha", text.c_str(), Parent()); });
    AddTopologyTest();
}

void BuildAcsInsulationSteps(const AcsRecord* record) {
    const std::string text = AcsCheckText(record);
    const AcsInsulationValues v = AcsInsulationParams(record);
    Add([&] { return MakeImportedStep<StepFromText>("translcha", text.c_str(), Parent()); });
    if (v.normMOhm > 0 && v.volts > 0) {
        Add([&] { return MakeImportedStep<StepFromAcsValue>("setupriz", Parent(), v.volts); });
        Add([&] { return MakeImportedStep<StepFromAcsValue>("testriz", Parent(), v.normMOhm); });
    } else {
        // The chains are listed, but without both values nothing tests them.
        ImportNote("%s: %s; проверка изоляции не создана", RecordPlace(record).c_str(),
                   v.volts > 0 ? "не задана норма сопротивления изоляции (\"... <\")"
                   : v.normMOhm > 0 ? "не задано испытательное напряжение (\"... В\")"
                                    : "не заданы напряжение и норма проверки изоляции");
    }
    if (v.dielectricVolts > 0 && v.seconds > 0) {
        Add([&] { return MakeImportedStep<StepFromAcsStrength>("setuppriz", Parent(), v.dielectricVolts, 0, v.seconds); });
        Add([] { return MakeImportedStep<StepFromAcs>("testpriz", Parent()); });
    } else if (v.dielectricVolts > 0 || v.seconds > 0) {
        ImportNote("%s: %s; проверка электрической прочности не создана", RecordPlace(record).c_str(),
                   v.dielectricVolts > 0 ? "не задано время (\"... с\")" : "не задано напряжение пробоя");
    }
}

AcsDoc* ReadAcsFile(const char* path) {
    AcsDoc* doc = LoadAcsDoc(path);
    if (doc) BuildAcsSteps(doc);
    return doc;
}

void ImportAcsFile() {
    if (LibrariesHooks.askSaveModified() != 0) return;
    char path[MAX_PATHNAME_LEN] = "";
    const int r = FileSelectPopup("", "*.acs", "*.acs;*.txt", "Выберите файл", VAL_LOAD_BUTTON, 0, 1, 1, 0, path);
    if ((r != VAL_EXISTING_FILE_SELECTED && r != VAL_NEW_FILE_SELECTED) || !path[0]) return;
    // The file is read before the old program goes: a file that gives no
    // steps leaves the program as it was, and says so.
    ImportReportBegin("Импорт файла ПО АСК JORVA");
    AcsDoc* doc = LoadAcsDoc(path);
    if (!doc) {
        long size = 0;
        if (FileExists(path, &size) == 1)  // one that cannot be opened has told it
            ImportNote("В файле %s нет записи подключения жгута (РМ): импортировать нечего, программа осталась прежней.",
                       path);
        ImportReportShow();
        return;
    }
    ImportBeginProgram();
    BuildAcsSteps(doc);
    ImportCheckSteps();
    ImportFinishProgram(path, 1);
    FreeAcsDoc(doc);
    ImportReportShow();
}
