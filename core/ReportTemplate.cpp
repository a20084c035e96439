// Report-template parameters: the table of standard and program-defined
// parameters, the definition language of the main parameters, the report
// and passport template files, and the expansion of a template part.
#include <cstring>
#include <string>

#include "core/common.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"

namespace {

// Keeps the table ReportTemplateParams and turns template text into finished lines.
// ParseTemplateParams reads the definitions, adds user entries behind the standard ones and loads
// the report template, which SplitTemplateAtActions cuts into a head and a tail inside one buffer.
// ExpandTemplate then walks a part, replaces parameter names by table values and hands the lines
// to a sink. The first entry with an empty name ends the table, so entries must stay without gaps.
const char kOperatorPlaceholder[] = "<имя оператора>";

// The standard entries fill the front of the table, so the index alone decides; e must point into
// the table.
bool IsStd(const ReportTemplateParam* e) { return e - ReportTemplateParams < StdTemplateParamCount; }

int UsedCount() {
    int n = 0;
    while (n < REPORT_TEMPLATE_PARAM_MAX && ReportTemplateParams[n].name[0]) ++n;
    return n;
}

// Any entry of that name, set or not.
ReportTemplateParam* FindByName(const char* name) {
    for (int i = 0; i < REPORT_TEMPLATE_PARAM_MAX && ReportTemplateParams[i].name[0]; ++i)
        if (CompareNamesNoCase(ReportTemplateParams[i].name, name) == 0) return &ReportTemplateParams[i];
    return nullptr;
}

// Copies n bytes and adds the byte 0, so the source needs no ending of its own. The block is
// released with MemFree.
char* HeapCopy(const char* text, size_t n) {
    char* v = static_cast<char*>(MemAlloc(MEM_HERE, n + 1));
    if (!v) return nullptr;
    std::memcpy(v, text, n);
    v[n] = '\0';
    return v;
}

// The heap flag tells whether the old value may be freed. The text must not point into that old
// value, which is gone before the copy is made. When memory runs out the value is NULL and the
// flag is cleared, so nothing is freed twice.
void SetUserValue(ReportTemplateParam* e, const char* text, size_t n) {
    if (e->flags & TEMPLATE_PARAM_HEAP) MemFree(e->value);
    e->value = HeapCopy(text, n);
    e->flags = e->value ? (e->flags | TEMPLATE_PARAM_HEAP) : (e->flags & ~TEMPLATE_PARAM_HEAP);
}

// A new user entry in the first free place; NULL when the table is full
// (the last entry always stays empty: it ends the list).
ReportTemplateParam* AddUserEntry(const char* name) {
    int n = UsedCount();
    if (n >= REPORT_TEMPLATE_PARAM_MAX - 1) return nullptr;
    ReportTemplateParam* e = &ReportTemplateParams[n];
    // A name longer than the field is cut to fit.
    std::snprintf(e->name, sizeof e->name, "%s", name);
    e->flags = 0;
    e->value = nullptr;
    e->capacity = 0;
    return e;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// NULL, an empty text and exactly "0" count as false; "00" or " 0" count as true.
bool IsTruthy(const char* v) { return v && v[0] && std::strcmp(v, "0") != 0; }

// The rest of the line: characters from 32 up (and bytes above 127).
const char* LineEnd(const char* p) {
    while (static_cast<unsigned char>(*p) >= 32) ++p;
    return p;
}

// Passes one line break at most, in the form CR LF, CR or LF, and stays put at the end of the
// text.
const char* SkipLineBreak(const char* p) {
    if (*p == '\r') ++p;
    if (*p == '\n') ++p;
    return p;
}

}  // namespace

// The tail points into the report text, so it is cleared together with it and not freed on its
// own.
void FreeReportTemplates() {
    MemFree(ReportTemplateText);
    ReportTemplateText = ReportTemplateTail = nullptr;
    MemFree(PassportTemplateText);
    PassportTemplateText = nullptr;
}

// A standard entry is written into its own buffer of fixed capacity and cut to fit. Another name
// gets a heap copy, in a new entry if it is not in the table yet. Returns -1 for an empty name, a
// full table or lack of memory.
int SetTemplateParamValue(const char* name, const char* value) {
    if (!name || !name[0]) return -1;
    if (!value) value = "";
    ReportTemplateParam* e = FindByName(name);
    if (e && IsStd(e)) {
        // The verdict keeps no text of its own: it points at an option's text.
        if (e->capacity <= 0 || !e->value) return -1;
        std::snprintf(e->value, static_cast<size_t>(e->capacity), "%s", value);
        return 0;
    }
    if (!e) e = AddUserEntry(name);
    if (!e) return -1;
    SetUserValue(e, value, std::strlen(value));
    return e->value ? 0 : -1;
}

ReportTemplateParam* FindTemplateParam(const char* name) {
    for (int i = 0; i < REPORT_TEMPLATE_PARAM_MAX && ReportTemplateParams[i].name[0]; ++i) {
        ReportTemplateParam& e = ReportTemplateParams[i];
        // An entry without a value counts as not found here, unlike in FindByName.
        if (e.value && CompareNamesNoCase(e.name, name) == 0) return &e;
    }
    return nullptr;
}

void ClearUserTemplateParams() {
    // Runs to the end of the table instead of stopping at an empty name. Resetting an entry clears
    // its name too, so the list ends behind the standard entries again.
    for (int i = StdTemplateParamCount; i < REPORT_TEMPLATE_PARAM_MAX; ++i) {
        ReportTemplateParam& e = ReportTemplateParams[i];
        if (e.flags & TEMPLATE_PARAM_HEAP) MemFree(e.value);
        e = ReportTemplateParam{};
    }
}

int ReadTemplateFile(const char* path, char** text) {
    if (!text) return -1;
    *text = nullptr;
    if (!path || !path[0]) return -1;
    long size = QueryFileSize(path);
    if (size < 0 || size >= TEMPLATE_FILE_MAX) return -1;
    std::string bytes;
    if (SysReadWholeFile(path, &bytes, 1) != 0) return -1;
    // The text may come out shorter than the file, but not longer; an empty one is an error as
    // well. On success the caller owns the heap copy.
    if (bytes.empty() || bytes.size() > static_cast<size_t>(size)) return -1;
    *text = HeapCopy(bytes.data(), bytes.size());
    return *text ? 0 : -1;
}

// Cuts ReportTemplateText in place, so the tail stays valid as long as that buffer does. On -1 the
// text is left uncut and the tail is NULL.
int SplitTemplateAtActions() {
    ReportTemplateTail = nullptr;
    if (!ReportTemplateText) return -1;
    char* marker = nullptr;
    for (char* p = std::strchr(ReportTemplateText, '<'); p; p = std::strchr(p + 1, '<'))
        if (CompareNamesNoCaseN(p, "<PROGRAM_ACTIONS>", 17) == 0) {
            marker = p;
            break;
        }
    if (!marker) return -1;
    char* nl = std::strchr(marker + 1, '\n');
    // The tail must have at least one character, so a marker on the last line is refused.
    if (!nl || !nl[1]) return -1;
    ReportTemplateTail = nl + 1;
    // The head ends before the marker's line (its line break removed).
    char* lineStart = marker;
    while (lineStart > ReportTemplateText && lineStart[-1] != '\n') --lineStart;
    // For the lines "A", "B" with the marker behind it, and "C", the head is "A" and the tail is
    // "C": text sharing the marker's line belongs to neither. A marker on the first line leaves an
    // empty head.
    char* cut = lineStart > ReportTemplateText ? lineStart - 1 : lineStart;
    if (cut > ReportTemplateText && cut[-1] == '\r') --cut;
    *cut = '\0';
    return 0;
}

// Returns 0 at the end of the text and -1 after showing an error; parameters entered before the
// error stay in the table. A cancelled question also returns 0, but sets StopRequested.
int ParseTemplateParams(const char* text) {
    if (!text) return 0;
    const char* p = text;
    for (;;) {
        // 1. comments and blanks
        for (;;) {
            while (*p == ';') {
                while (*p && *p != '\n' && *p != '\r') ++p;
                p = SkipLineBreak(p);
            }
            while (*p >= 1 && *p <= 32) ++p;
            if (*p != ';') break;
        }
        if (!*p) return 0;
        // 2. the name up to '=' or '?'
        const char* start = p;
        while (*p && *p != '=' && *p != '?' && static_cast<unsigned char>(*p) >= 32) ++p;
        // The length is measured before trailing blanks are removed, so they count towards the 30
        // characters. The limit keeps the name within the 32-byte buffer below.
        if ((*p != '=' && *p != '?') || p - start > 30) {
            ShowStatusError("%s", "Ошибка в описани параметров шаблона протокола");
            return -1;
        }
        // 3. without trailing blanks
        const char* end = p;
        while (end > start && static_cast<unsigned char>(end[-1]) <= 32) --end;
        char name[32];
        std::snprintf(name, sizeof name, "%.*s", static_cast<int>(end - start), start);
        char separator = *p++;
        while (IsBlank(*p)) ++p;
        // 4. the template file
        if (CompareNamesNoCase(name, "ШАБЛОН") == 0) {
            const char* e = LineEnd(p);
            std::string path(p, static_cast<size_t>(e - p));
            p = SkipLineBreak(e);
            while (!path.empty() && IsBlank(path.back())) path.pop_back();
            if (path.empty()) {
                ShowStatusError("%s", "Ошибка файла шаблона протокола");
                return -1;
            }
            // A later template line replaces the earlier template. The tail goes with it, since it
            // points into the freed text.
            MemFree(ReportTemplateText);
            ReportTemplateText = ReportTemplateTail = nullptr;
            if (ReadTemplateFile(path.c_str(), &ReportTemplateText) < 0 || SplitTemplateAtActions() < 0) {
                ShowStatusError("%s", "Ошибка файла шаблона протокола");
                return -1;
            }
            continue;
        }
        // 5. to 7. a new parameter
        size_t n = std::strlen(name);
        // ExpandTemplate looks names up together with their angle brackets, so they must be stored
        // with them.
        if (n < 2 || name[0] != '<' || name[n - 1] != '>') {
            ShowStatusError("ОШИБКА %s: параметр шаблона протокола должен быть формата '<имя>' !", name);
            return -1;
        }
        if (ReportTemplateParam* known = FindByName(name)) {
            if (IsStd(known)) ShowStatusError("ОШИБКА: %s это стандартный параметр шаблона протокола!", name);
            else ShowStatusError("ОШИБКА: параметр шаблона протокола %s уже определен!", name);
            return -1;
        }
        // The name enters the table before its value is read. Until SetUserValue runs, the entry
        // has no value and FindTemplateParam passes over it.
        ReportTemplateParam* entry = AddUserEntry(name);
        if (!entry) {
            ShowStatusError("ОШИБКА: нет места для параметра шаблона протокола %s (не более %d)!", name,
                            REPORT_TEMPLATE_PARAM_MAX - 1);
            return -1;
        }
        // The value or the question has to begin on the same line as the name.
        if (static_cast<unsigned char>(*p) < 32) {
            ShowStatusError("Ошибка описания параметра шаблона протокола %s !", name);
            return -1;
        }
        if (separator == '?') {
            // 8. a question to the operator
            const char* e = LineEnd(p);
            std::string prompt(p, static_cast<size_t>(e - p));
            // The question runs to the end of its line; one closing ';' is not shown.
            if (!prompt.empty() && prompt.back() == ';') prompt.pop_back();
            constexpr int kAnswerMax = 49151;
            std::string answer(kAnswerMax + 1, '\0');
            int button = GenericMessagePopup(ProductTitle, prompt.c_str(), "OK", "", "Прервать", answer.data(),
                                             kAnswerMax, 0, 0, 1, 3);
            if (button != 1) {
                StopRequested = 1;
                return 0;
            }
            // The buffer was handed over at full size, so the string is cut back to the answer's
            // byte 0.
            answer.resize(std::strlen(answer.c_str()));
            SetUserValue(entry, answer.data(), answer.size());
            // Passes one control character. If that was the CR of a CR LF, the LF goes as a blank
            // at the next definition.
            p = *e ? e + 1 : e;
        } else {
            // 9. a fixed value up to a ';' not followed by another
            std::string value;
            for (;;) {
                if (!*p) {
                    ShowStatusError("Ошибка описания параметра шаблона протокола %s !", name);
                    return -1;
                }
                if (*p == ';') {
                    const char* run = p;
                    while (*p == ';') ++p;
                    // A run of ';' ends the value and all but the last of them belong to it: "a;;"
                    // gives "a;". Without any ';' the value runs on over line breaks, and reaching
                    // the end of the text is an error.
                    value.append(run, static_cast<size_t>(p - run - 1));
                    break;
                }
                value += *p++;
            }
            SetUserValue(entry, value.data(), value.size());
        }
    }
}

// Returns 0, or -1 when a parameter is used in the wrong part; lines already handed to the sink
// are not taken back then. Without how, the default settings apply.
int ExpandTemplate(const char* text, TemplateExpansion* how, TemplateLineSink sink, void* context) {
    if (!text || !sink) return 0;
    TemplateExpansion defaults;
    if (!how) how = &defaults;
    std::string line;
    line.reserve(256);
    bool produced = false;
    auto emit = [&](bool withBreak) {
        if (withBreak) line += '\n';
        // The sink must use or copy the text during the call, because the line is cleared right
        // after it.
        sink(context, line.data(), static_cast<int>(line.size()));
        line.clear();
    };
    auto put = [&](const char* s, size_t n) {
        produced = true;
        while (n > 0) {
            // The line is shorter than the maximum on entry, as a full one is sent at once, so
            // room is at least 1 and the loop advances. Long text goes out in pieces without a
            // line break.
            size_t room = TEMPLATE_LINE_MAX - line.size();
            size_t k = n < room ? n : room;
            line.append(s, k);
            s += k;
            n -= k;
            if (line.size() >= static_cast<size_t>(TEMPLATE_LINE_MAX)) emit(false);
        }
    };
    const char* p = text;
    while (*p) {
        char c = *p;
        // The CR of a CR LF is dropped, and the LF ends the line in the next pass; a lone CR is
        // copied as text.
        if (c == '\r' && p[1] == '\n') {
            ++p;
            continue;
        }
        if (c == '\n') {
            emit(true);
            produced = false;
            ++p;
            continue;
        }
        if (c == '<') {
            const char* q = p + 1;
            int kind = 0;  // 0 value, 1 condition, 2 negated condition
            if (*q == '?') {
                // The kind is also the number of prefix characters to skip: 1 for "?" and 2 for
                // "?!".
                kind = q[1] == '!' ? 2 : 1;
                q += kind;
            }
            const char* nameStart = q;
            while (static_cast<unsigned char>(*q) > 32 && *q != '>') ++q;
            long n = q - nameStart;
            // Not a parameter, so the bracket is plain text: "a < b" comes out unchanged.
            if (*q != '>' || n < 1 || n > 31) {
                put(p, 1);
                ++p;
                continue;
            }
            std::string name = "<" + std::string(nameStart, static_cast<size_t>(n)) + ">";
            p = q + 1;
            ReportTemplateParam* e = FindTemplateParam(name.c_str());
            // The second lookup also finds an entry without a value, so a verdict that is not set
            // yet is still recognised and can take how->verdictText.
            ReportTemplateParam* any = e ? e : FindByName(name.c_str());
            const char* value = e ? e->value : nullptr;
            if (any && (any->flags & TEMPLATE_PARAM_VERDICT)) {
                how->verdictSeen = 1;
                if (how->verdictText) value = how->verdictText;
            }
            if (how->head && e && (e->flags & TEMPLATE_PARAM_AT_END)) {
                ShowStatusError("ОШИБКА: параметр шаблона протокола %s должен быть после <PROGRAM_ACTIONS>!",
                                e->name);
                return -1;
            }
            // The operator placeholder prints as nothing, and since an empty text is false,
            // conditions on it fail too.
            if (value && std::strcmp(value, kOperatorPlaceholder) == 0) value = "";
            bool known = value != nullptr;
            if (kind == 0) {
                if (value) put(value, std::strlen(value));
                continue;
            }
            // A condition governs the rest of its line. If it fails, that rest and the line break
            // are skipped, while text already in front of it stays and is joined by the next line.
            bool keep = kind == 1 ? (known && IsTruthy(value)) : !(known && IsTruthy(value));
            if (!keep) {
                while (*p && *p != '\n') ++p;
                if (*p) ++p;
            }
            continue;
        }
        put(p, 1);
        ++p;
    }
    if (!line.empty() || produced) {
        // Gives the last line the break it lacked in the template.
        if (!line.empty()) emit(true);
    }
    return 0;
}

namespace {
// The text goes through "%s", so percent signs in parameter values are not taken as formats.
void LogSink(void*, const char* line, int) { LogMsg(LOG_INFO, "%s", line); }
}  // namespace

// A head other than 0 turns on the check against parameters that belong behind the actions.
int LogExpandedTemplate(const char* text, int head) {
    TemplateExpansion how;
    how.head = head;
    return ExpandTemplate(text, &how, LogSink, nullptr);
}
