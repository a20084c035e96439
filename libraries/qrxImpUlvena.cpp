// The task files (*.tsk) of the test software Ulvena: the reader in two
// passes (sections and statements, then the statements the import needs:
// keys, elements, measurement statements with their option numbers and the
// mating table turned into connection lines) and the command that builds a
// new program from them.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "libraries/ImportRecords.h"
#include "libraries/Libraries.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "steps/StepCommon.h"

// Turns the text of a task file into owned section blocks and then into steps of a new program.
// ImportTaskFile reads the text and calls ParseTaskText, where FirstPass cuts it into sections of
// records and ResolveTaskSections then attaches parsed structures to those records or rewrites
// their texts. TaskImport walks the finished sections and appends steps until the program is full.
// The second pass shares g_state, which ties it to one parse at a time and to a fixed order: keys,
// elements, measurement statements, chains, mating. Parsed data partly points into record texts,
// so a section is released as a whole through FreeTaskSections.
long TaskKeyTries = 0;

namespace {

constexpr char kBadFormat[] = "Неверный формат файла";
constexpr char kTooManyOptions[] =
    "Файл содержит более 30 проверок с номерами опций цепей\nи не может быть импортирован";
constexpr char kFreeTextName[] = "КОММЕНТАРИЙ";
// Longest name ReadName lets through; Mating tests the same limit again after its rewriting,
// because "Плюс" and "Минус" are longer than the signs they replace.
constexpr int kNameMax = 63;
constexpr int kShortMax = 30;
constexpr int kCountedMax = 2048;

// Indexed by section type, so the order has to match the TASK_ values: MatchHeader returns an
// index into this table as the type, and CloseSection copies the entry into the section's name.
// Entry 0 belongs to free text and is not looked for as a header.
const char* const kHeaders[] = {kFreeTextName,      "ПАСПОРТ", "ПЕРЕЧЕНЬ ЭЛЕМЕНТОВ", "СОЕДИНЕНИЯ",
                                "ТАБЛИЦА СТЫКОВКИ", "ИЗМЕРЕНИЯ", "КЛЮЧИ",          "МКЭ",
                                "ТК",               "РЕЖИМЫ ИЗМЕРЕНИЯ", "ЭК"};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Takes in the space and the line breaks as well as the tab, unlike IsBlank. The NUL is left out
// so that the skipping loops stop at the end of the text.
bool IsCtl(char c) { return static_cast<unsigned char>(c) < 0x21 && c != '\0'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Letters of both alphabets, digits and '_'.
bool IsWordChar(char c) {
    // std::isalnum needs a value in the unsigned char range; a plain char above 0x7F could be
    // negative, which is undefined behaviour there.
    const unsigned char u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || u >= 0xC0 || u == 0xA8 || u == 0xB8;
}
bool IsNameOrDot(char c) { return IsTaskNameChar(static_cast<unsigned char>(c)); }

const char* SkipBlanksTabs(const char* p) {
    while (IsBlank(*p)) ++p;
    return p;
}
// Crosses line breaks, where SkipBlanksTabs stays on its line. Run depends on that difference,
// since line ends matter to it.
const char* SkipCtl(const char* p) {
    while (IsCtl(*p)) ++p;
    return p;
}

// The copy belongs to the caller, who releases it with MemFree; nullptr means that the allocation
// failed. The source needs no terminator, as the length is given.
char* HeapText(const char* b, size_t n) {
    char* t = static_cast<char*>(MemAlloc(MEM_HERE, n + 1));
    if (!t) return nullptr;
    std::memcpy(t, b, n);
    t[n] = '\0';
    return t;
}
char* HeapText(const std::string& s) { return HeapText(s.data(), s.size()); }

// Cuts a name that is too long instead of failing, and terminates the result. size counts the
// terminator and must be at least 1, otherwise size - 1 wraps round.
void CopyName(char* out, size_t size, const char* b, size_t n) {
    n = std::min(n, size - 1);
    std::memcpy(out, b, n);
    out[n] = '\0';
}

// A '+' in the word from p up to a stop: the word is written with "Плюс"
// and "Минус". *end is where the word stops.
bool WordHasPlus(const char* p, const char* stops, const char** end) {
    bool plus = false;
    const char* q = p;
    // The test for the end of the text has to come first: strchr also finds the terminator of
    // stops, so a NUL would otherwise count as a stop only by accident of that rule.
    while (*q && !std::strchr(stops, *q)) {
        if (*q == '+') plus = true;
        ++q;
    }
    *end = q;
    return plus;
}
void AppendPlusWord(std::string& out, const char* b, const char* e) {
    for (const char* q = b; q < e; ++q) {
        if (*q == '+') out += "Плюс";
        else if (*q == '-') out += "Минус";
        else out += *q;
    }
}

// The contacts of a chain in the system's notation (connector ':' pin).
std::string RewriteContacts(const char* b, const char* e) {
    std::string out;
    // False while a connector name is read, true from its '/' until the next ','. Example:
    // "X1/1...5,X2/3" becomes "X1:1-5,X2:3"; the ',' switches back, so "X2" is treated as a
    // connector name again.
    bool pinPart = false;
    const char* noPlusUntil = b;  // a word scanned once without '+' is not scanned again
    for (const char* p = b; p < e;) {
        if (!pinPart && p >= noPlusUntil) {
            const char* end = nullptr;
            // The scan knows nothing of e and can run past the end of the chain into later text. A
            // '+' found in such an overlong word is not taken as belonging to this chain.
            if (WordHasPlus(p, " \t:=/", &end) && end <= e) {
                AppendPlusWord(out, p, end);
                p = end;
                continue;
            }
            noPlusUntil = end;
        }
        const char c = *p;
        // Of two slashes the first is copied and the second is left for the next round, where it
        // becomes ':' as usual: "X//3" gives "X/:3".
        if (c == '/' && p + 1 < e && p[1] == '/') {
            out += c;
            ++p;
        } else if (c == '/') {
            out += ':';
            pinPart = true;
            ++p;
        } else if (c == '.' && p + 2 < e && p[1] == '.' && p[2] == '.') {
            out += '-';
            p += 3;
        } else if (pinPart && c == '+') {
            out += "Плюс";
            ++p;
        } else if (pinPart && c == '-') {
            // A '-' directly after the '/' is the whole start of a pin name and is spelled out,
            // while one further inside becomes '_': "X1/-" gives "X1:Минус" and "X1/A-B" gives
            // "X1:A_B".
            out += (p > b && p[-1] == '/') ? "Минус" : "_";
            ++p;
        } else if (c == ',') {
            out += c;
            pinPart = false;
            ++p;
        } else if (!pinPart && (c == '\\' || c == '(' || c == ')')) {
            out += '_';
            ++p;
        } else {
            out += c;
            ++p;
        }
    }
    return out;
}

// The name directly before text[at] (name characters and '.'), or "".
size_t NameBefore(const std::string& text, size_t at) {
    // Works backwards and yields the index of the name's first character. A result equal to at
    // means that no name stands there, and callers test for exactly that.
    size_t b = at;
    while (b > 0 && IsNameOrDot(text[b - 1])) --b;
    return b;
}

struct ConnNameLess {
    // The same comparison must serve the set of tester connectors and the binary search over its
    // sorted copy. It depends on UutNamesCaseSensitive, so that setting must not change while a
    // FirstPass is at work.
    bool operator()(const std::string& a, const std::string& b) const {
        return CompareTaskConnNames(a.c_str(), b.c_str()) < 0;
    }
};

// Declared ahead because the destructor of FirstPass needs it; the body stands further down, after
// the helpers that release parsed data.
void FreeSectionBlocks(TaskSection** sections, int count);

// ----- the first pass ------------------------------------------------------

class FirstPass {
public:
    explicit FirstPass(const char* text) : text_(text), p_(text) {}
    // Cleans up after a failed pass: the texts of the section still being read and the sections
    // that were finished but not fetched with Take. After Take, out_ is empty and the sections
    // belong to the caller.
    ~FirstPass() {
        for (TaskRecord& r : open_.recs) MemFree(r.text);
        FreeSectionBlocks(out_.data(), static_cast<int>(out_.size()));
    }

    int Run();
    // The sections, given away.
    std::vector<TaskSection*> Take() {
        std::vector<TaskSection*> s;
        s.swap(out_);
        return s;
    }

private:
    // The section being read. Its records sit in a vector until CloseSection knows their number
    // and can place them in one block; up to then their texts are owned here.
    struct Open {
        int type = -1;
        std::vector<TaskRecord> recs;
    };

    bool Fail() { return false; }
    void LineEnd() {
        while (*p_ && *p_ != '\n') ++p_;
    }
    // Goes back to the first character of the line, so that free text keeps its indentation and
    // ends before the line of a header.
    const char* LineStart(const char* at) const {
        while (at > text_ && at[-1] != '\n') --at;
        return at;
    }
    // Returns the section type 1 to 10, or 0 when the line is no header. The name must be followed
    // by ':' with at most blanks and tabs between, so a line of free text that merely begins with
    // such a word is not taken for a section. Case does not matter.
    int MatchHeader(const char* p) const {
        for (int t = 1; t <= 10; ++t) {
            const int n = static_cast<int>(std::strlen(kHeaders[t]));
            if (CompareNamesNoCaseN(p, kHeaders[t], n) != 0) continue;
            if (*SkipBlanksTabs(p + n) == ':') return t;
        }
        return 0;
    }
    // Compares five bytes, which fits the word only while a Cyrillic letter takes one byte. A name
    // character right after it, such as the '.' in "КОНЕЦ.1", makes it an ordinary statement.
    bool IsEnd(const char* p) const {
        return CompareNamesNoCaseN(p, "КОНЕЦ", 5) == 0 && !IsTaskNameChar(static_cast<unsigned char>(p[5]));
    }
    // Appends a record to the open section with its own copy of the text. recordKind starts as the
    // section type and is changed later: 0 marks a comment, 5 a test statement and 256 a statement
    // with '='. A false result makes the whole pass fail.
    bool AddRecord(const char* name, size_t nameLen, const std::string& text) {
        TaskRecord r{};
        r.kind = 2;
        r.recordKind = open_.type;
        CopyName(r.name, sizeof r.name, name, nameLen);
        r.text = HeapText(text);
        if (!r.text) return false;
        open_.recs.push_back(r);
        return true;
    }
    bool CloseSection(int type, std::vector<TaskRecord>& recs);
    // Turns the free text gathered since chunk_ into a section of type 0 with a single record.
    // Without gathered text it does nothing, so Run can call it before each header and once more
    // at the end. Failure is reported through ok_, which stops the loop in Run.
    void CloseChunk(const char* end) {
        if (!chunk_) return;
        Open o;
        o.type = 0;
        TaskRecord r{};
        r.kind = 2;
        r.recordKind = 0;
        r.text = HeapText(chunk_, static_cast<size_t>(end - chunk_));
        chunk_ = nullptr;
        if (!r.text) {
            ok_ = false;
            return;
        }
        o.recs.push_back(r);
        if (!CloseSection(0, o.recs)) ok_ = false;
    }
    // Copies a name up to a stop character; false when it is too long.
    bool ReadName(const char* stops, const char** b, size_t* n) {
        *b = p_;
        while (*p_ && !std::strchr(stops, *p_)) {
            ++p_;
            // A name of exactly 63 characters passes if a stop or the end of the text follows; a
            // 64th character makes the reading fail, and with it the file.
            if (p_ - *b >= kNameMax && *p_ && !std::strchr(stops, *p_)) return false;
        }
        *n = static_cast<size_t>(p_ - *b);
        return true;
    }
    bool Statement();
    bool Passport();
    bool Elements();
    bool Chains();
    bool Mating();
    bool Keys();
    bool Whole();
    void MapTesterConnectors();

    const char* text_;
    const char* p_;
    // Start of the free text being gathered, pointing into the source text, or null when there is
    // none.
    const char* chunk_ = nullptr;
    bool ok_ = true;
    Open open_;
    std::vector<TaskSection*> out_;
    // Connector names seen before a ':' in the mating table, without duplicates and in collation
    // order. Their position in this order decides which instrument jack they are mapped to.
    std::set<std::string, ConnNameLess> testerNames_;
};

// Moves the records into a new section and empties recs. The texts change owner with them; if the
// block cannot be allocated they are freed here, so the caller has nothing left to release in
// either case.
bool FirstPass::CloseSection(int type, std::vector<TaskRecord>& recs) {
    const size_t n = recs.size();
    auto* s = static_cast<TaskSection*>(MemCalloc(MEM_HERE, sizeof(TaskSection) + n * sizeof(TaskRecord)));
    if (!s) {
        for (TaskRecord& r : recs) MemFree(r.text);
        recs.clear();
        return false;
    }
    s->kind = 1;
    s->type = type;
    std::snprintf(s->name, sizeof s->name, "%s", kHeaders[type]);
    s->count = static_cast<int32_t>(n);
    // The records lie directly behind the header in the same allocation. Freeing the section frees
    // them too, and records must not be passed to MemFree on its own.
    s->records = reinterpret_cast<TaskRecord*>(s + 1);
    for (size_t i = 0; i < n; ++i) {
        s->records[i] = recs[i];
        s->records[i].section = s;
    }
    recs.clear();
    out_.push_back(s);
    return true;
}

// Reads from one statement start to the next. Outside a section lines are collected as free text
// until a header comes; inside one they are handed to Statement until the end word. Returns 0, or
// -1 on a bad statement or lack of memory, in which case the destructor releases what was read.
int FirstPass::Run() {
    bool inSection = false;
    while (ok_) {
        p_ = SkipBlanksTabs(p_);
        const char c = *p_;
        if (c == '\0') break;
        if (c == '\n' || c == ';') {
            ++p_;
            continue;
        }
        // A remark in parentheses may stretch over several lines. Without a closing ')' the rest
        // of the file is skipped.
        if (c == '(') {
            const char* q = std::strchr(p_, ')');
            p_ = q ? q + 1 : p_ + std::strlen(p_);
            continue;
        }
        if (c == '-' || c == '=' || c == '_') {
            const char* q = p_;
            while (*q == c) ++q;
            // Three or more equal characters make a drawn rule, and its whole line is passed over.
            // One or two of them may begin a statement and are left to the code below.
            if (q - p_ >= 3) {
                LineEnd();
                continue;
            }
        }
        if (!inSection) {
            const int type = MatchHeader(p_);
            if (type) {
                // The free text ends at the start of the header's line, not at the header itself,
                // so blanks before the header do not get into it.
                CloseChunk(LineStart(p_));
                inSection = true;
                open_ = Open();
                open_.type = type;
                LineEnd();
                continue;
            }
            // Only the start is remembered; the lines after it are not copied. Remarks and drawn
            // rules that stand between later lines therefore remain part of the free text,
            // although the loop steps over them.
            if (!chunk_) chunk_ = LineStart(p_);
            LineEnd();
            continue;
        }
        if (IsEnd(p_)) {
            if (!CloseSection(open_.type, open_.recs)) return -1;
            inSection = false;
            LineEnd();
            continue;
        }
        if (!Statement()) return -1;
        // What follows a statement on its last line is skipped, so the next statement is looked
        // for on a new line.
        LineEnd();
    }
    if (!ok_) return -1;
    // A file that stops inside a section is accepted, and the section is closed as if the end word
    // had been read.
    if (inSection && !CloseSection(open_.type, open_.recs)) return -1;
    CloseChunk(p_);
    if (!ok_) return -1;
    // Has to wait for the end of the file: the place of a connector in the sorted set is known
    // only when the names of all mating statements have been collected.
    MapTesterConnectors();
    return ok_ ? 0 : -1;
}

bool FirstPass::Statement() {
    switch (open_.type) {
        case TASK_PASSPORT: return Passport();
        case TASK_ELEMENTS: return Elements();
        case TASK_CHAINS: return Chains();
        case TASK_MATING: return Mating();
        case TASK_KEYS: return Keys();
        default: return Whole();
    }
}

// Reads "name = value". The value may run over several lines up to its ';' and is stored with a
// ';' at its end, whether or not the file had one.
bool FirstPass::Passport() {
    const char* name;
    size_t n;
    if (!ReadName(" \t=", &name, &n)) return false;
    p_ = SkipBlanksTabs(p_);
    if (*p_ != '=') return false;
    p_ = SkipBlanksTabs(p_ + 1);
    const char* v = p_;
    const char* e = v;
    for (;; ++e) {
        if (*e == '\0' || *e == ';') break;
        // A value cut by the end of the section ends at its line break (the
        // other system's files have none there), its trailing blanks cut.
        if (*e == '\n' && std::strncmp(e + 1, "КОНЕЦ", 5) == 0) break;
    }
    const char* stop = e;
    if (*e == '\n')
        while (stop > v && (IsBlank(stop[-1]) || stop[-1] == '\r')) --stop;
    // After a value without ';' the position stays on the line break, so that Run finds the end
    // word on the next line and closes the section.
    p_ = *e == ';' ? e + 1 : e;
    return AddRecord(name, n, std::string(v, stop) + ";");
}

// Several names may share one description, as in "R1, R2: text;". This gives two records, and both
// get a copy of the text because records free their texts separately.
bool FirstPass::Elements() {
    std::vector<std::pair<const char*, size_t>> names;
    for (;;) {
        const char* name;
        size_t n;
        if (!ReadName(" \t,:", &name, &n)) return false;
        names.emplace_back(name, n);
        p_ = SkipBlanksTabs(p_);
        if (*p_ == ':') break;
        if (*p_ != ',') return false;
        // Skips line breaks too, so a list of names can go on in the next line after a comma.
        p_ = SkipCtl(p_ + 1);
        if (!*p_) return false;
    }
    p_ = SkipBlanksTabs(p_ + 1);
    const char* b = p_;
    while (*p_ && *p_ != ';') ++p_;
    const std::string text(b, p_);
    // The mark counts only when it directly follows the ';' in exactly this spelling. NotWired
    // later collects the elements that carry it.
    const int notConnected = std::strncmp(p_, ";(CT=НЕТ)", 9) == 0 ? 1 : 0;
    if (*p_ == ';') ++p_;
    for (const auto& nm : names) {
        if (!AddRecord(nm.first, nm.second, text)) return false;
        open_.recs.back().aux.notConnected = notConnected;
    }
    return true;
}

bool FirstPass::Chains() {
    const char* name;
    size_t n;
    if (!ReadName(" \t:", &name, &n)) return false;
    p_ = SkipBlanksTabs(p_);
    if (*p_ != ':') return false;
    p_ = SkipBlanksTabs(p_ + 1);
    const char* b = p_;
    while (*p_ && *p_ != ';') ++p_;
    const std::string contacts = RewriteContacts(b, p_);
    if (*p_ == ';') ++p_;
    return AddRecord(name, n, contacts);
}

// Rewrites a mating statement into the system's signs. The stored text begins right after the
// name, so "X1:A/1...4;" is kept as "=A:1-4" and "X1/5:A/3;" as ":5=A:3". BuildMatingText chooses
// its form by that first character.
bool FirstPass::Mating() {
    const char* b = p_;
    const char* nameEnd = nullptr;
    std::string name;
    if (WordHasPlus(p_, " \t:=/", &nameEnd)) {
        AppendPlusWord(name, p_, nameEnd);
        p_ = nameEnd;
    } else {
        size_t n;
        if (!ReadName(" \t:=/", &b, &n)) return false;
        name.assign(b, n);
    }
    if (name.size() > kNameMax) return false;
    // Done in place on the string's buffer; characters are replaced one for one, so the length
    // stays valid.
    MaskNameBrackets(name.data());
    p_ = SkipBlanksTabs(p_);
    if (CompareNamesNoCase(name.c_str(), "СТЫК") == 0) {
        if (*p_ != '=') return false;
        p_ = SkipBlanksTabs(p_ + 1);
        const char* v = p_;
        while (*p_ && *p_ != ';') ++p_;
        const std::string value(v, p_);
        if (*p_ == ';') ++p_;
        return AddRecord(name.data(), name.size(), value);
    }
    std::string t;
    for (; *p_ && *p_ != ';'; ++p_) {
        const char c = *p_;
        if (c == ':') t += '=';
        else if (c == '/') t += ':';
        else if (c == '.' && p_[1] == '.' && p_[2] == '.') {
            t += '-';
            // Together with the loop's own step this passes the three dots.
            p_ += 2;
        } else if (c == '\\' || c == '(' || c == ')') t += '_';
        else t += c;
    }
    if (*p_ == ';') ++p_;
    // A list of plain pin numbers after a connector: '/' between them.
    for (size_t i = 0; i < t.size(); ++i) {
        // A comma followed by a bare number continues the pin list of the connector before it:
        // "A:1,2,3" becomes "A:1/2/3". If ':' or a word character follows the digits, as in
        // "1,2A:5", the number begins a connector name and the comma stays.
        if (t[i] != ',') continue;
        size_t k = i + 1;
        while (k < t.size() && IsCtl(t[k])) ++k;
        if (k >= t.size() || !IsDigit(t[k])) continue;
        while (k < t.size() && IsDigit(t[k])) ++k;
        const char after = k < t.size() ? t[k] : '\0';
        if (after != ':' && !IsWordChar(after)) t[i] = '/';
    }
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != ':') continue;
        const size_t nb = NameBefore(t, i);
        if (nb < i) testerNames_.insert(t.substr(nb, i - nb));
    }
    return AddRecord(name.data(), name.size(), t);
}

bool FirstPass::Keys() {
    const char* name;
    size_t n;
    if (!ReadName(" \t", &name, &n)) return false;
    p_ = SkipBlanksTabs(p_);
    const char* type = p_;
    while (*p_ && !IsBlank(*p_) && !(p_[0] == '*' && p_[1] == '/')) {
        ++p_;
        if (p_ - type > 31) return false;
    }
    const size_t typeLen = static_cast<size_t>(p_ - type);
    p_ = SkipBlanksTabs(p_);
    if (!(p_[0] == '*' && p_[1] == '/')) return false;
    const char* close = std::strstr(p_ + 2, "*/");
    if (!close) return false;
    const std::string text(p_, close + 2);
    p_ = close + 2;
    while (*p_ && *p_ != ';') ++p_;
    if (!*p_) return false;
    ++p_;
    if (!AddRecord(name, n, text)) return false;
    CopyName(open_.recs.back().aux.type, sizeof open_.recs.back().aux.type, type, typeLen);
    return true;
}

// Serves the sections without a reader of their own. The statement is stored without name and
// without its ';', and a missing ';' is an error here, unlike in the chain and mating readers.
bool FirstPass::Whole() {
    const char* b = p_;
    while (*p_ && *p_ != ';') ++p_;
    if (!*p_) return false;
    const std::string text(b, p_);
    ++p_;
    return AddRecord("", 0, text);
}

// Replaces the connector names in the mating texts by instrument jack names, pairing the sorted
// names with InstrJackList by position. Names beyond the list get a number instead: position 2
// without a jack becomes "XX103".
void FirstPass::MapTesterConnectors() {
    if (testerNames_.empty()) return;
    const std::vector<std::string> sorted(testerNames_.begin(), testerNames_.end());
    auto indexOf = [&](const std::string& name) -> long {
        auto it = std::lower_bound(sorted.begin(), sorted.end(), name, ConnNameLess());
        if (it == sorted.end() || CompareTaskConnNames(it->c_str(), name.c_str()) != 0) return -1;
        return static_cast<long>(it - sorted.begin());
    };
    for (TaskSection* s : out_) {
        if (s->type != TASK_MATING) continue;
        for (int i = 0; i < s->count; ++i) {
            TaskRecord& r = s->records[i];
            if (CompareNamesNoCase(r.name, "СТЫК") == 0 || IsTaskCommentRecord(&r)) continue;
            const std::string t = r.text;
            std::string out;
            size_t done = 0;
            for (size_t k = 0; k < t.size(); ++k) {
                if (t[k] != ':') continue;
                const size_t nb = NameBefore(t, k);
                // A name that starts before done overlaps text already copied or replaced, so it
                // is left alone.
                if (nb == k || nb < done) continue;
                const long index = indexOf(t.substr(nb, k - nb));
                if (index < 0) continue;
                out.append(t, done, nb - done);
                if (index < InstrJackCount && InstrJackList && InstrJackList[index]) {
                    out += InstrJackList[index]->name;
                } else {
                    char xx[32];
                    std::snprintf(xx, sizeof xx, "XX%ld", index + 101);
                    out += xx;
                }
                // The ':' itself is not copied yet; it goes out with the next piece, or with the
                // remainder after the loop.
                done = k;
            }
            out.append(t, done, std::string::npos);
            char* text = HeapText(out);
            if (!text) {
                ok_ = false;
                return;
            }
            // The old text is released only once the new one exists, so a failed allocation leaves
            // the record intact for the normal clean-up.
            MemFree(r.text);
            r.text = text;
        }
    }
}

// ----- the second pass -----------------------------------------------------

struct ResolveState {
    // Keyword of the latest parameter group. It lets a group that starts with ':' continue a UTIR
    // group without repeating the word.
    int lastKeyword = 0;
    int optionNumber = 0;  // option numbers given so far
    bool tooManyOptions = false;
    std::string refusal;  // why the file was refused, when a message of its own says it
    // Borrowed pointers into the caller's array, filled at the start of ResolveTaskSections so
    // that MatchElementKey and FindElement need not search for their sections.
    std::vector<TaskSection*> keySections;
    std::vector<TaskSection*> elementSections;
};
// Shared by the functions of the second pass and reset by ResolveTaskSections. Because of it two
// parses must not overlap.
ResolveState g_state;

// Builds the texts "1" to "2048" once and shares them among the key entries that give just a
// count. Entries hold pointers into this static table, so freeing an entry frees its pointer array
// but not the texts, and nobody may write to them.
const char* const* CountedTexts() {
    static char texts[kCountedMax][8];
    static const char* table[kCountedMax];
    static bool built = false;
    if (!built) {
        for (int i = 0; i < kCountedMax; ++i) {
            std::snprintf(texts[i], sizeof texts[i], "%d", i + 1);
            table[i] = texts[i];
        }
        built = true;
    }
    return table;
}

// The index is the code returned by KeywordAt; 0 is kept for no keyword, hence the empty first
// place.
const char* const kKeywords[] = {nullptr, "UTIR", "Rсв", "Uсв"};

int KeywordAt(const char* text, size_t* length) {
    for (int k = 1; k <= 3; ++k) {
        const size_t n = std::strlen(kKeywords[k]);
        // A letter, digit or '_' after the word means that it is a longer name and no keyword.
        if (CompareNamesNoCaseN(text, kKeywords[k], static_cast<int>(n)) == 0 && !IsWordChar(text[n])) {
            if (length) *length = n;
            return k;
        }
    }
    return 0;
}

// A value read by a reader of the core, with the end of its text given:
// "..." of a range is no part of a number.
int ReadValue(int (*reader)(const char*, double*), const char* p, const char* end, double* v) {
    // The piece handed over is cut before the dots: in "1...5" the reader sees "1" and cannot take
    // the first dot for a decimal point. A null end means up to the end of the text.
    std::string part(p, end ? end : p + std::strlen(p));
    return reader(part.c_str(), v);
}

// Looks no further than the next ',' or ';', so the range of a following group is not mistaken for
// one of this group.
const char* FindRange(const char* p) {
    for (const char* q = p; *q && *q != ',' && *q != ';'; ++q)
        if (q[0] == '.' && q[1] == '.' && q[2] == '.') return q;
    return nullptr;
}

// A value written as 0 counts the same as a place left empty.
bool IsPresent(double v) { return std::fabs(v) > 1e-18; }

void FreeKeyTable(TaskKeyTable* k) {
    for (int i = 0; i < k->entryCount; ++i) {
        MemFree(k->entries[i].source);
        MemFree(k->entries[i].alts);
    }
    MemFree(k);
}

// The parsed structures begin with an int32 kind, and that alone decides how they are freed: 3 is
// a test statement, 6 a key table, the rest are single blocks. For a statement only the array of
// names is released, since the names point into the record's text.
void FreeParsed(TaskRecord& r) {
    if (!r.parsed) return;
    const int32_t kind = *static_cast<int32_t*>(r.parsed);
    if (kind == 3) {
        MemFree(static_cast<TaskTestStatement*>(r.parsed)->chainNames);
        MemFree(r.parsed);
    } else if (kind == 6) {
        FreeKeyTable(static_cast<TaskKeyTable*>(r.parsed));
    } else {
        MemFree(r.parsed);
    }
    r.parsed = nullptr;
}

// Alternatives in one block: the pointers, then their texts.
char** AltBlock(const std::vector<std::string>& alts) {
    // One extra pointer leaves a null at the end of the list. As the texts follow in the same
    // block, a single MemFree releases everything.
    size_t bytes = sizeof(char*) * (alts.size() + 1);
    for (const std::string& a : alts) bytes += a.size() + 1;
    auto** block = static_cast<char**>(MemCalloc(MEM_HERE, bytes));
    if (!block) return nullptr;
    char* t = reinterpret_cast<char*>(block + alts.size() + 1);
    for (size_t i = 0; i < alts.size(); ++i) {
        std::memcpy(t, alts[i].c_str(), alts[i].size() + 1);
        block[i] = t;
        t += alts[i].size() + 1;
    }
    return block;
}

bool Prefix(const char* text, const char* alt) {
    const size_t n = std::strlen(alt);
    return std::strlen(text) >= n && CompareNamesNoCaseN(text, alt, static_cast<int>(n)) == 0;
}

// An entry whose last alternative is "(-)" or "(/)" allows the designation to end at its level;
// MatchElementKey uses this to accept a key that matches only in part.
bool IsEndAlternative(const TaskKeyEntry& e) {
    if (e.altCount < 1 || !e.alts) return false;
    const char* last = e.alts[e.altCount - 1];
    return std::strcmp(last, "(-)") == 0 || std::strcmp(last, "(/)") == 0;
}

// The number written in an alternative.
int NumberIn(const char* alt) {
    while (*alt && !IsDigit(*alt)) ++alt;
    // An alternative without digits leaves the pointer at the terminator, and atoi then gives 0.
    return std::atoi(alt);
}

// Returns the first element with this name, ignoring case, or nullptr. Comments are passed over.
// It finds nothing until the element sections have been parsed, so mating statements must be
// handled after them.
TaskElement* FindElement(const char* name) {
    for (TaskSection* s : g_state.elementSections)
        for (int i = 0; i < s->count; ++i) {
            TaskRecord& r = s->records[i];
            if (r.recordKind == 0 || !r.parsed) continue;
            if (CompareNamesNoCase(r.name, name) == 0) return static_cast<TaskElement*>(r.parsed);
        }
    return nullptr;
}

// Far above the channels of any station: a pin number or a count past it
// is no pin of an instrument.
constexpr long kPinNumberMax = 1000000;

// A pin number at q, its end into q; -1 past kPinNumberMax (strtol
// saturates there, and the count would overflow).
long PinNumber(const char*& q) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would be
    // taken for this number's.
    errno = 0;
    const long n = std::strtol(q, &end, 10);
    q = end;
    return errno == ERANGE || n > kPinNumberMax ? -1 : n;
}

// The instrument pins after every ':' of a mating text; -1 when a number
// or the count is past kPinNumberMax.
long CountInstrumentPins(const char* t) {
    long count = 0;
    for (const char* p = std::strchr(t, ':'); p; p = std::strchr(p + 1, ':')) {
        const char* q = p + 1;
        for (;;) {
            q = SkipBlanksTabs(q);
            if (!IsDigit(*q)) break;
            const long a = PinNumber(q);
            if (a < 0) return -1;
            q = SkipBlanksTabs(q);
            // Only a '-' with a digit behind it makes a range. "=A:1-4/7" counts 4 + 1 = 5 pins,
            // and a range written backwards, such as 4-1, counts the same 4.
            if (*q == '-' && IsDigit(*SkipBlanksTabs(q + 1))) {
                q = SkipBlanksTabs(q + 1);
                const long b = PinNumber(q);
                if (b < 0) return -1;
                count += (b >= a ? b - a : a - b) + 1;
            } else {
                count += 1;
            }
            // Tested after each addition. As one range adds little more than kPinNumberMax at
            // most, the sum cannot overflow before the test stops it.
            if (count > kPinNumberMax) return -1;
            q = SkipBlanksTabs(q);
            if (*q != '/') break;
            ++q;
        }
    }
    return count;
}

}  // namespace

// ----- the reader's helpers --------------------------------------------------

int IsTaskNameChar(unsigned char c) { return c == '.' || NameCharClass(c) != 0; }

// Changes the name in place and keeps its length; a null pointer is accepted.
void MaskNameBrackets(char* name) {
    for (char* p = name; p && *p; ++p)
        if (*p == '(' || *p == ')' || *p == '\\') *p = '_';
}

// The order used for tester connectors, with or without regard to case as UutNamesCaseSensitive
// says. Sorting and searching both go through here so that they agree.
int CompareTaskConnNames(const char* a, const char* b) {
    return UutNamesCaseSensitive ? CollateContactNames(a, b) : CollateNamesNoCase(a, b);
}

// Tells whether the first printing character is '(' and, if so, also sets recordKind to 0. Later
// walks that test recordKind depend on this side effect, so the call is more than a question.
int IsTaskCommentRecord(TaskRecord* record) {
    if (!record || !record->text) return 0;
    const char* p = record->text;
    while (*p && static_cast<unsigned char>(*p) <= ' ') ++p;
    if (*p != '(') return 0;
    record->recordKind = 0;
    return 1;
}

namespace {
// Frees the sections with their texts and parsed data and clears the pointers, but leaves the
// array itself. That suits the vectors in FirstPass and ParseTaskText, which own their storage.
void FreeSectionBlocks(TaskSection** sections, int count) {
    if (!sections) return;
    for (int s = count - 1; s >= 0; --s) {
        TaskSection* section = sections[s];
        if (!section) continue;
        for (int i = section->count - 1; i >= 0; --i) {
            FreeParsed(section->records[i]);
            MemFree(section->records[i].text);
        }
        MemFree(section);
        sections[s] = nullptr;
    }
}
}  // namespace

void FreeTaskSections(TaskSection** sections, int count) {
    FreeSectionBlocks(sections, count);
    MemFree(sections);
}

// Runs both passes. On 0 the caller owns the array and its sections and returns them with
// FreeTaskSections; on -1 the outputs are null and 0 and, unless the arguments were bad, a message
// has already been shown.
int ParseTaskText(const char* text, TaskSection*** sections, int* count) {
    if (sections) *sections = nullptr;
    if (count) *count = 0;
    if (!text || !sections || !count) return -1;
    // Cleared here as well because ResolveTaskSections, which resets the whole state, is not
    // reached when the first pass fails; a refusal from an earlier file would otherwise be shown.
    g_state.refusal.clear();
    // Comes before the first pass because that pass ends by reading InstrJackList and
    // InstrJackCount.
    LibrariesHooks.buildInstrJacksList(1);
    FirstPass pass(text);
    int r = pass.Run();
    // After a failure the list stays empty and the sections remain with pass, whose destructor
    // frees them. After success they belong to this list, and each exit below has to free or hand
    // them over.
    std::vector<TaskSection*> list = r == 0 ? pass.Take() : std::vector<TaskSection*>();
    if (r == 0) r = ResolveTaskSections(list.data(), static_cast<int>(list.size()));
    if (r != 0) {
        FreeSectionBlocks(list.data(), static_cast<int>(list.size()));
        MsgBoxError("%s", r == TASK_ERR_TOO_MANY_OPTIONS ? kTooManyOptions
                          : !g_state.refusal.empty()     ? g_state.refusal.c_str()
                                                         : kBadFormat);
        return -1;
    }
    // The spare place keeps the request above zero bytes for a file without sections, so a null
    // result means lack of memory.
    auto** out = static_cast<TaskSection**>(MemCalloc(MEM_HERE, sizeof(TaskSection*) * (list.size() + 1)));
    if (!out) {
        FreeSectionBlocks(list.data(), static_cast<int>(list.size()));
        MsgBoxError("%s", kBadFormat);
        return -1;
    }
    std::copy(list.begin(), list.end(), out);
    *sections = out;
    *count = static_cast<int>(list.size());
    return 0;
}

// ----- the second pass ---------------------------------------------------------

int MatchParamKeyword(const char* text) { return text ? KeywordAt(text, nullptr) : 0; }

// Reads one parameter group into g and returns the position behind it. On failure *error is -1 and
// the returned pointer shows where reading stopped. g must come in zeroed, because only the values
// found are written.
const char* ParseParamGroup(const char* text, TaskParamGroup* g, int* error) {
    *error = 0;
    const char* p = SkipCtl(text);
    auto fail = [&](const char* at) {
        *error = -1;
        return at;
    };
    // A group opened by ':' has no keyword of its own and is read as UTIR, which is allowed only
    // if the latest keyword was UTIR.
    int kw = 1;
    if (*p == ':') {
        if (g_state.lastKeyword != 1) return fail(p);
        p = SkipBlanksTabs(p + 1);
    } else {
        size_t n = 0;
        kw = KeywordAt(p, &n);
        if (!kw) return fail(p);
        g_state.lastKeyword = kw;
        p = SkipBlanksTabs(p + n);
        if (*p != '=') return fail(p);
        p = SkipBlanksTabs(p + 1);
        if (!*p) return fail(p);
    }
    if (kw == 2) {
        double a = 0.0;
        const char* range = FindRange(p);
        // A single value sets contMax and leaves -1 in contMin; a range sets both, so "Rсв=1...5"
        // gives 1 and 5 and "Rсв=5" gives -1 and 5.
        const int n = ReadValue(ParseOhms, p, range, &a);
        if (n <= 0) return fail(p);
        p = SkipBlanksTabs(p + n);
        if (*p == '.') {
            if (!(p[1] == '.' && p[2] == '.')) return fail(p);
            double b = 0.0;
            const int m = ParseOhms(p + 3, &b);
            if (m <= 0) return fail(p);
            p += 3 + m;
            g->contMin = a;
            g->contMax = b;
        } else {
            g->contMin = -1.0;
            g->contMax = a;
        }
        g->continuity = 1;
    } else if (kw == 3) {
        double v = 0.0;
        const int n = ParseSiValue(p, &v);
        if (n <= 0) return fail(p);
        p += n;
        // Sets the voltage without any of the test flags, so a group of this kind makes no steps
        // by itself.
        g->contU = v;
    } else {
        // U|T|I|R; a resistance is read as one (its 'М' is mega).
        double v[4] = {0.0, 0.0, 0.0, 0.0};
        for (int place = 0; place < 4; ++place) {
            p = SkipBlanksTabs(p);
            if (*p && *p != '|' && *p != ';' && *p != ':' && *p != ',') {
                const int n = place == 3 ? ParseOhms(p, &v[place]) : ParseSiValue(p, &v[place]);
                if (n <= 0) return fail(p);
                p = SkipBlanksTabs(p + n);
                // Tolerances such as "+10%-5%" are checked for form and then dropped; the group
                // keeps the nominal value.
                while (IsDigit(*p) || *p == '+' || *p == '-') {
                    double tol = 0.0;
                    const int m = ParseSiValue(p, &tol);
                    if (m <= 0) return fail(p);
                    p = SkipBlanksTabs(p + m);
                    if (*p != '%') return fail(p);
                    p = SkipBlanksTabs(p + 1);
                    if (*p != '+' && *p != '-') break;
                }
            }
            if (*p == '|' && place < 3) {
                ++p;
                continue;
            }
            break;
        }
        double &U = v[0], &T = v[1], &I = v[2], &R = v[3];
        const bool pU = IsPresent(U), pT = IsPresent(T), pI = IsPresent(I), pR = IsPresent(R);
        g->insulation = pU && pR && !pT && !pI;
        g->dielectric = pU && pT && !pI && !pR;
        if (pU) {
            g->voltageSign = U < 0 ? 1 : 0;
            g->U = std::fabs(U);
        }
        if (pT) {
            g->T = std::fabs(T);
            g->dielectric = 1;
        }
        if (pI) {
            if (I < 0) g->dielectric = 1;
            g->I = std::fabs(I);
        }
        if (pR) {
            if (R < 0) g->insulation = 1;
            g->R = std::fabs(R);
        }
    }
    p = SkipBlanksTabs(p);
    // A ':' may end only a UTIR group, where it opens the next one; after the other keywords it is
    // an error.
    if (*p && *p != ';' && *p != ',' && !(kw == 1 && *p == ':')) return fail(p);
    return p;
}

// Splits a statement at its first ':' into chain names and parameter groups. If '=' comes first it
// is no test statement: it is marked 256 and its text stays as it is. Returns 0, -1, or
// TASK_ERR_TOO_MANY_OPTIONS, which the caller passes on to choose the message.
int ParseMeasStatement(TaskRecord* record) {
    if (!record || !record->text) return -1;
    char* text = record->text;
    const char* p = text;
    while (*p && static_cast<unsigned char>(*p) <= ' ') ++p;
    if (*p == '(') {
        record->recordKind = 0;
        return 0;
    }
    char* stop = std::strpbrk(text, ";:=");
    if (!stop || *stop == ';') return -1;
    if (*stop == '=') {
        record->recordKind = 256;
        return 0;
    }
    auto* st = static_cast<TaskTestStatement*>(MemCalloc(MEM_HERE, sizeof(TaskTestStatement)));
    if (!st) return -1;
    st->kind = 3;
    st->record = record;
    // Attached before the rest is filled, so on a later error the statement is freed together with
    // its record.
    record->parsed = st;
    record->recordKind = 5;
    // The chain names, cut out of the text before the ':'.
    std::vector<char*> names;
    for (char* q = text; q < stop;) {
        while (q < stop && (static_cast<unsigned char>(*q) <= 0x20 || *q == ',')) ++q;
        if (q >= stop) break;
        char* b = q;
        while (q < stop && static_cast<unsigned char>(*q) > 0x20 && *q != ',') ++q;
        names.push_back(b);
        // Writes terminators into the record's text, and chainNames points at the pieces. The text
        // must live as long as the statement, and read as a string afterwards it shows no more
        // than its first part.
        if (q < stop) *q++ = '\0';
    }
    char* groups = stop + 1;
    *stop = '\0';
    // The zeroed extra place is the null that ends the list; the walk that collects the option
    // masks stops at it.
    st->chainNames = static_cast<char**>(MemCalloc(MEM_HERE, sizeof(char*) * (names.size() + 1)));
    if (!st->chainNames) return -1;
    std::copy(names.begin(), names.end(), st->chainNames);
    // Statements whose first name starts with '*' take no option number. The others are numbered
    // across the sections in the order they are parsed, and the number selects a bit: the third
    // one gets 1 << 2 = 4.
    if (names.empty() || names[0][0] != '*') {
        if (++g_state.optionNumber > TASK_OPTION_MAX) {
            g_state.tooManyOptions = true;
            return TASK_ERR_TOO_MANY_OPTIONS;
        }
        st->optionBit = 1u << (g_state.optionNumber - 1);
    }
    const char* q = SkipBlanksTabs(groups);
    while (*(q = SkipCtl(q)) && *q != ';') {
        // Checked before the slot is taken, since groups is a fixed array inside the statement.
        if (st->groupCount >= TASK_GROUPS_MAX) return -1;
        TaskParamGroup* g = &st->groups[st->groupCount];
        int error = 0;
        q = ParseParamGroup(q, g, &error);
        if (error) return -1;
        g->kind = 5;
        g->statement = st;
        ++st->groupCount;
        q = SkipBlanksTabs(q);
        if (*q == ',') ++q;
    }
    return 0;
}

// Reads one level of a key. The plain form lists alternatives in parentheses or quotes; a name
// beginning with '@' is followed by ';' and a count, with or without a list. Returns the position
// of the delimiter that ended the entry. On an error what was already allocated stays in the
// entry, to be freed with the table.
const char* ParseKeyEntry(const char* text, TaskKeyEntry* entry, int* error) {
    *error = 0;
    auto fail = [&](const char* at) {
        *error = -1;
        return at;
    };
    const char* p = SkipCtl(text);
    if (*p == ';') return p + 1;
    if (p[0] == '*' && p[1] == '/') return p;
    const char* name = p;
    if (*p == '@') ++p;
    while (*p && IsTaskNameChar(static_cast<unsigned char>(*p))) ++p;
    if (p - name > kShortMax) return fail(p);
    CopyName(entry->name, sizeof entry->name, name, static_cast<size_t>(p - name));
    if (name[0] == '@') {
        p = SkipBlanksTabs(p);
        if (*p != ';') return fail(p);
        p = SkipCtl(p + 1);
        if (!IsDigit(*p)) return fail(p);
        const char* close = std::strstr(p, "*/");
        if (!close) return fail(p);
        entry->source = HeapText(p, static_cast<size_t>(close - p));
        if (!entry->source) return fail(p);
        char* after = nullptr;
        const long count = std::strtol(entry->source, &after, 10);
        const char* rest = SkipBlanksTabs(after);
        while (IsCtl(*rest)) rest = SkipBlanksTabs(rest + 1);
        // A count alone stands for the numbers themselves: 4 gives the alternatives "1" to "4",
        // taken from the shared table.
        if (!*rest) {
            if (count > kCountedMax) return fail(p);
            const char* const* texts = CountedTexts();
            entry->alts = static_cast<char**>(MemCalloc(MEM_HERE, sizeof(char*) * (count + 1)));
            if (!entry->alts) return fail(p);
            for (long i = 0; i < count; ++i) entry->alts[i] = const_cast<char*>(texts[i]);
            entry->altCount = static_cast<int32_t>(count);
        } else if (*rest == ',') {
            std::vector<std::string> alts;
            const char* q = rest + 1;
            // At most count items are taken and further ones are ignored. With fewer, altCount is
            // the number found, not the number announced.
            while (static_cast<long>(alts.size()) < count && *q) {
                const char* e = std::strchr(q, ',');
                if (!e) e = q + std::strlen(q);
                std::string item(q, e);
                for (char& c : item)
                    if (IsCtl(c)) c = ' ';
                const size_t b = item.find_first_not_of(' ');
                const size_t f = item.find_last_not_of(' ');
                alts.push_back(b == std::string::npos ? std::string() : item.substr(b, f - b + 1));
                q = *e ? e + 1 : e;
            }
            entry->alts = AltBlock(alts);
            if (!entry->alts) return fail(p);
            entry->altCount = static_cast<int32_t>(alts.size());
        } else {
            return fail(p);
        }
        return close;
    }
    const char* b = p;
    const char* e = b;
    while (*e && *e != ';' && *e != '@' && !(e[0] == '*' && e[1] == '/')) ++e;
    if (!*e) return fail(e);
    entry->source = HeapText(b, static_cast<size_t>(e - b));
    if (!entry->source) return fail(e);
    std::vector<std::string> alts;
    for (const char* q = b; q < e;) {
        if (static_cast<unsigned char>(*q) <= ' ') {
            ++q;
            continue;
        }
        if (*q == '(') {
            const char* c = q;
            while (c < e && *c != ')') ++c;
            if (c >= e) return fail(q);
            // The parentheses stay part of the alternative, while quotes are removed: "(A)'B'"
            // gives "(A)" and "B". IsEndAlternative compares with the parentheses included.
            alts.emplace_back(q, c + 1);
            q = c + 1;
        } else if (*q == '\'') {
            const char* c = q + 1;
            while (c < e && *c != '\'') ++c;
            if (c >= e) return fail(q);
            alts.emplace_back(q + 1, c);
            q = c + 1;
        } else {
            return fail(q);
        }
    }
    entry->alts = AltBlock(alts);
    if (!entry->alts) return fail(e);
    entry->altCount = static_cast<int32_t>(alts.size());
    return e;
}

int ParseKeyRecord(TaskRecord* record) {
    if (!record || !record->text) return -1;
    auto* k = static_cast<TaskKeyTable*>(MemCalloc(MEM_HERE, sizeof(TaskKeyTable)));
    if (!k) return -1;
    k->kind = 6;
    k->record = record;
    k->contactEntry = -1;
    record->parsed = k;
    CopyName(k->name, sizeof k->name, record->name, std::strlen(record->name));
    CopyName(k->type, sizeof k->type, record->aux.type, strnlen(record->aux.type, sizeof record->aux.type));
    const char* p = record->text;
    if (p[0] == '*' && p[1] == '/') p += 2;
    for (;;) {
        p = SkipCtl(p);
        if (!*p || (p[0] == '*' && p[1] == '/')) break;
        if (*p == ';') {
            ++p;
            continue;
        }
        if (k->entryCount >= TASK_KEY_ENTRIES_MAX) return -1;
        TaskKeyEntry* e = &k->entries[k->entryCount];
        e->kind = 7;
        e->table = k;
        int error = 0;
        p = ParseKeyEntry(p, e, &error);
        ++k->entryCount;  // counted also on an error, so that its texts are freed
        if (error) return -1;
        if (e->name[0] == '@') break;
        if (*p == ';') p = SkipBlanksTabs(p + 1);
    }
    // Remembers the first entry under either name as the one that gives the contacts; contactEntry
    // stays -1 if the key has none.
    for (int i = 0; i < k->entryCount; ++i)
        if (CompareNamesCase(k->entries[i].name, "@KOH") == 0 || CompareNamesCase(k->entries[i].name, "KOH") == 0) {
            k->contactEntry = i;
            break;
        }
    return 0;
}

// Searches the keys for one whose levels spell out the element's designation, going back a level
// when the alternatives run out. With levels 'A','AB' and then 'C', "ABC" first takes 'A', fails
// on "BC", returns, takes 'AB', then 'C', and ends with positions 1 and 0. Returns 1 when a key
// was set, 0 with the element unchanged.
int MatchElementKey(TaskElement* element) {
    TaskKeyTries = 0;
    if (!element) return 0;
    const char* design = element->typeDesignation;
    TaskKeyTable* bestKey = nullptr;
    int bestLevels = 0;
    int32_t bestPos[TASK_KEY_ENTRIES_MAX] = {};
    TaskKeyTable* fullKey = nullptr;
    int32_t fullPos[TASK_KEY_ENTRIES_MAX] = {};
    bool exhausted = false;
    for (TaskSection* s : g_state.keySections) {
        int possibleEnd = -1;
        for (int r = 0; r < s->count && !fullKey && !exhausted; ++r) {
            TaskRecord& rec = s->records[r];
            if (rec.recordKind == 0 || !rec.parsed) continue;
            auto* key = static_cast<TaskKeyTable*>(rec.parsed);
            const int levels = key->entryCount;
            if (levels < 1) continue;
            int32_t pos[TASK_KEY_ENTRIES_MAX] = {};
            // start[L] is the part of the designation still to be matched at level L. Keeping one
            // per level makes going back cheap: nothing has to be restored.
            const char* start[TASK_KEY_ENTRIES_MAX + 1] = {};
            start[0] = design;
            int L = 0;
            while (L >= 0 && !fullKey) {
                const TaskKeyEntry& e = key->entries[L];
                bool deeper = false;
                while (pos[L] < e.altCount) {
                    // The limit covers the whole search for one element, across its keys, because
                    // the number of combinations can grow with the product of the alternatives.
                    // When it is reached the search ends and the best partial match so far is
                    // used.
                    if (++TaskKeyTries > TASK_KEY_TRIES_MAX) {
                        exhausted = true;
                        break;
                    }
                    const char* alt = e.alts[pos[L]];
                    if (!Prefix(start[L], alt)) {
                        ++pos[L];
                        continue;
                    }
                    const char* next = start[L] + std::strlen(alt);
                    while (*next && !IsTaskNameChar(static_cast<unsigned char>(*next))) ++next;
                    if (L < levels - 1 && IsEndAlternative(e)) possibleEnd = L;
                    // The designation is used up, which is a full match even if the key has
                    // further levels; their positions remain 0.
                    if (!*next) {
                        fullKey = key;
                        std::copy(pos, pos + levels, fullPos);
                        break;
                    }
                    // Text is left over but the key has no further level, so this alternative does
                    // not fit and the next one is tried.
                    if (L == levels - 1) {
                        ++pos[L];
                        continue;
                    }
                    start[L + 1] = next;
                    ++L;
                    pos[L] = 0;
                    deeper = true;
                    break;
                }
                if (fullKey || exhausted) break;
                if (deeper) continue;
                if (possibleEnd >= 0 && possibleEnd + 1 > bestLevels) {
                    bestLevels = possibleEnd + 1;
                    bestKey = key;
                    std::fill(bestPos, bestPos + TASK_KEY_ENTRIES_MAX, 0);
                    std::copy(pos, pos + std::min(bestLevels, 16), bestPos);
                }
                pos[L] = 0;
                // Back to the previous level with its next alternative; the level just left starts
                // from 0 when it is entered again. Leaving level 0 ends the work on this key.
                if (--L >= 0) ++pos[L];
            }
        }
        if (fullKey || exhausted) break;
    }
    TaskKeyTable* key = fullKey ? fullKey : bestKey;
    if (!key || (!fullKey && bestLevels < 1)) return 0;
    element->key = key;
    std::copy(fullKey ? fullPos : bestPos, (fullKey ? fullPos : bestPos) + TASK_KEY_ENTRIES_MAX, element->positions);
    element->contactEntry = key->contactEntry;
    if (key->contactEntry >= 0) {
        const TaskKeyEntry& ce = key->entries[key->contactEntry];
        // An '@' entry gives as many contacts as it has alternatives, and contactEntry is kept so
        // that BuildMatingText can write their names. A plain entry gives the number inside the
        // chosen alternative, and contactEntry goes back to -1, which leads to pins numbered from
        // 1.
        if (ce.name[0] == '@') {
            element->contactCount = ce.altCount;
        } else {
            const int at = element->positions[key->contactEntry];
            if (at >= 0 && at < ce.altCount) element->contactCount = NumberIn(ce.alts[at]);
            element->contactEntry = -1;
        }
    }
    return 1;
}

// Reads "description:designation#count" and settles the number of contacts: the count if written,
// else the matching key, else the digits of the designation itself. The keys have to be parsed
// already.
int ParseElementRecord(TaskRecord* record) {
    if (!record || !record->text) return -1;
    auto* el = static_cast<TaskElement*>(MemCalloc(MEM_HERE, sizeof(TaskElement)));
    if (!el) return -1;
    el->kind = 8;
    el->record = record;
    el->contactEntry = -1;
    record->parsed = el;
    const char* p = record->text;
    auto field = [&](const char* stops, char* out) {
        p = SkipBlanksTabs(p);
        const char* b = p;
        while (*p && !std::strchr(stops, *p)) ++p;
        const char* e = p;
        while (e > b && static_cast<unsigned char>(e[-1]) <= ' ') --e;
        // The output fields hold 32 bytes; a longer text fails the file instead of being cut.
        if (e - b > kShortMax) return false;
        CopyName(out, 32, b, static_cast<size_t>(e - b));
        return true;
    };
    if (!field(":;", el->description)) return -1;
    bool hasCount = false;
    if (*p == ':') {
        ++p;
        if (!field(":#;", el->typeDesignation)) return -1;
        if (*p == ':') {
            // a second ':' ends the designation; a count may still follow
            const char* hash = std::strchr(p, '#');
            if (hash) p = hash;
        }
        if (*p == '#') {
            el->contactCount = std::atoi(p + 1);
            hasCount = true;
        }
    }
    if (!hasCount && !MatchElementKey(el)) {
        const char* d = el->typeDesignation;
        const size_t n = std::strlen(d);
        bool digits = true;
        // The last character is exempt from the test, so a number with one trailing letter is
        // still read: "24A" gives 24 contacts.
        for (size_t i = 0; i + 1 < n; ++i)
            if (!IsDigit(d[i])) digits = false;
        if (digits) el->contactCount = std::atoi(d);
    }
    // Covers a missing, zero or negative number, so the mating code can rely on at least one
    // contact.
    if (el->contactCount < 1) el->contactCount = 1;
    return 0;
}

// Turns a mating record into a line of the connection list, replacing its text. For a name that is
// no known element, "X1" with "=A:1-4" becomes "X1:1-4=A:1-4;": the pins on the left are made up
// to match the number counted on the right. With ':' first the name already has its pin, and the
// line is only put together.
int BuildMatingText(TaskRecord* record) {
    if (!record || !record->text) return -1;
    const char* name = record->name;
    const char* t = record->text;
    std::string line;
    if (CompareNamesNoCase(name, "СТЫК") == 0) {
        line = std::string("; ФАЙЛ СТЫКОВКИ=: ") + t;
    } else if (t[0] == ':') {
        line = std::string(name) + t + ";";
    } else if (t[0] == '=') {
        const long count = CountInstrumentPins(t);
        if (count < 0) {
            // This error gets its own wording, which ParseTaskText shows in place of the general
            // message about the format.
            g_state.refusal = std::string("Стыковка ") + name + ": номер контакта или число контактов больше " +
                              std::to_string(kPinNumberMax) + ", файл не может быть импортирован";
            return -1;
        }
        const size_t n = std::strlen(name);
        const bool quoted = n >= 2 && name[0] == '"' && name[n - 1] == '"';
        const std::string bare = quoted ? std::string(name + 1, n - 2) : std::string(name);
        char num[32];
        if (const TaskElement* el = FindElement(name)) {
            if (count == 1) {
                // A quoted name with a single contact is written without its quotes and without a
                // pin number.
                line = quoted ? bare : std::string(name) + ":1";
            } else {
                line = std::string(name) + ":";
                if (el->key && el->contactEntry >= 0) {
                    const TaskKeyEntry& ce = el->key->entries[el->contactEntry];
                    // The smaller of the two numbers keeps the loop inside alts. The contacts are
                    // written by their names from the key, joined by '/': three alternatives "1",
                    // "2", "3" give "X1:1/2/3".
                    const int k = std::min(el->contactCount, ce.altCount);
                    for (int i = 0; i < k; ++i) {
                        if (i) line += '/';
                        line += ce.alts[i];
                    }
                } else {
                    std::snprintf(num, sizeof num, "1-%ld", count);
                    line += num;
                }
            }
        } else if (count == 0) {
            line = name;
        } else if (count == 1) {
            line = quoted ? bare : std::string(name) + ":1";
        } else {
            std::snprintf(num, sizeof num, ":1-%ld", count);
            line = std::string(name) + num;
        }
        line += t;
        line += ';';
    } else {
        return -1;
    }
    char* text = HeapText(line);
    if (!text) return -1;
    MemFree(record->text);
    record->text = text;
    return 0;
}

// The second pass, with steps that build on one another: elements look up the keys, the chains'
// masks need the numbered statements, and mating looks up the elements. Returns 0, -1 or
// TASK_ERR_TOO_MANY_OPTIONS. On an error the sections remain with the caller, partly resolved.
int ResolveTaskSections(TaskSection** sections, int count) {
    g_state = ResolveState();
    // Visits the records of one section type in file order and stops at the first result other
    // than 0, which it returns.
    auto each = [&](int type, auto&& fn) -> int {
        for (int s = 0; s < count; ++s) {
            TaskSection* section = sections[s];
            if (!section || section->type != type) continue;
            for (int i = 0; i < section->count; ++i) {
                TaskRecord* r = &section->records[i];
                const int rc = fn(section, r);
                if (rc != 0) return rc;
            }
        }
        return 0;
    };
    for (int s = 0; s < count; ++s) {
        if (sections[s]->type == TASK_KEYS) g_state.keySections.push_back(sections[s]);
        if (sections[s]->type == TASK_ELEMENTS) g_state.elementSections.push_back(sections[s]);
    }
    int rc = each(TASK_KEYS, [](TaskSection*, TaskRecord* r) {
        return IsTaskCommentRecord(r) ? 0 : ParseKeyRecord(r);
    });
    if (rc == 0)
        rc = each(TASK_ELEMENTS, [](TaskSection*, TaskRecord* r) {
            return IsTaskCommentRecord(r) ? 0 : ParseElementRecord(r);
        });
    // The statements of the measuring modes and of the element checks take
    // their option numbers first, in file order.
    for (int s = 0; rc == 0 && s < count; ++s) {
        TaskSection* section = sections[s];
        if (section->type != TASK_MEAS_MODES && section->type != TASK_ELEMENT_CHECKS) continue;
        for (int i = 0; rc == 0 && i < section->count; ++i) {
            TaskRecord* r = &section->records[i];
            if (IsTaskCommentRecord(r)) continue;
            r->recordKind = section->type == TASK_MEAS_MODES ? 5 : 256;
            rc = ParseMeasStatement(r);
        }
    }
    if (rc == 0)
        rc = each(TASK_MEASUREMENTS, [](TaskSection*, TaskRecord* r) {
            return IsTaskCommentRecord(r) ? 0 : ParseMeasStatement(r);
        });
    if (rc != 0) return rc == TASK_ERR_TOO_MANY_OPTIONS ? rc : -1;
    // The option masks of the chains: one look-up per chain, in one flat
    // table of the statements' chain names.
    std::vector<std::pair<const char*, uint32_t>> named;
    each(TASK_MEASUREMENTS, [&](TaskSection*, TaskRecord* r) {
        if (r->recordKind != 5 || !r->parsed) return 0;
        const auto* st = static_cast<const TaskTestStatement*>(r->parsed);
        if (!st->optionBit) return 0;
        for (char** n = st->chainNames; n && *n; ++n) named.emplace_back(*n, st->optionBit);
        return 0;
    });
    HashSlots bits;
    bits.Reset(named.size());
    for (size_t i = 0; i < named.size(); ++i) bits.Insert(HashName(named[i].first), static_cast<int32_t>(i));
    each(TASK_CHAINS, [&](TaskSection*, TaskRecord* r) {
        if (IsTaskCommentRecord(r)) return 0;
        uint32_t mask = 0;
        bits.Find(HashName(r->name), [&](int32_t i) {
            // Different names may share a hash, so the names themselves are compared. A chain
            // named by the statements with bits 1 and 4 ends up with the mask 5.
            if (CompareNamesNoCase(named[static_cast<size_t>(i)].first, r->name) == 0)
                mask |= named[static_cast<size_t>(i)].second;
            return false;  // every statement that names the chain
        });
        r->aux.optionMask = mask;
        return 0;
    });
    return each(TASK_MATING, [](TaskSection*, TaskRecord* r) {
        if (IsTaskCommentRecord(r)) return 0;
        MaskNameBrackets(r->name);
        return BuildMatingText(r);
    });
}

// ----- "Импорт файла ПО Ulvena" ------------------------------------------------

char* ReadTaskFileText(const char* path, std::string* why, std::string* notes) {
    if (why) why->clear();
    if (notes) notes->clear();
    if (!path || !*path) return nullptr;
    // Bounded and decoded as every text file (UTF-16 after its mark, a NUL a
    // blank), CR LF and LF alike; a refusal names its cause.
    std::string text;
    if (ReadDecodedTextFile(path, TEXT_FILE_SIZE_MAX, &text, why, notes) != 0) return nullptr;
    if (text.size() <= 1) {
        if (why) *why = std::string("Файл ") + path + " пуст: импортировать нечего.";
        return nullptr;
    }
    // The text gets two terminating NULs, and both are part of the allocation. The caller frees it
    // with MemFree.
    char* out = static_cast<char*>(MemAlloc(MEM_HERE, text.size() + 2));
    if (!out) return nullptr;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = out[text.size() + 1] = '\0';
    return out;
}

namespace {

constexpr char kInstruction[] = "ИНСТРУКЦИЯ ОПЕРАТОРУ";
// The length of kInstruction in bytes, one per letter; it must be changed together with the text.
constexpr int kInstructionLen = 20;

bool BlankLine(const char* b, const char* e) {
    for (const char* p = b; p < e; ++p)
        if (!IsBlank(*p) && *p != '\r') return false;
    return true;
}

// The steps of one task-file import, in order; once the program is full
// nothing more is made.
class TaskImport {
public:
    TaskImport(TaskSection** sections, int count) : s_(sections), n_(count), parent_(StepsHooks.stepTablePanel()) {}

    // The order of the calls decides the order of the steps: texts and connections first, then the
    // elements not wired, then chains and measurements. options_ must be known before SecondWalk,
    // which uses it to decide on the "chainopts" steps.
    void Build() {
        FirstWalk();
        NotWired();
        for (int i = 0; i < n_; ++i)
            if (s_[i]->type == TASK_MEASUREMENTS)
                for (int k = 0; k < s_[i]->count; ++k) {
                    const TaskRecord& r = s_[i]->records[k];
                    if (r.recordKind == 5 && r.parsed && static_cast<const TaskTestStatement*>(r.parsed)->optionBit)
                        options_ = true;
                }
        SecondWalk();
    }

private:
    // Appends a finished step and returns it, or nullptr if it did not get into the program;
    // callers must not use the step in that case. A negative result means the program is full.
    // Steps made after that are released here, because the argument is built before this check can
    // run.
    StepRecord* Add(StepRecord* s) {
        if (full_) {
            if (s) DropMade(s);
            return nullptr;
        }
        const int r = ImportAppendStep(s);
        if (r < 0) full_ = true;
        return r > 0 ? s : nullptr;
    }
    static void DropMade(StepRecord* step) {
        // A step type may own more than the bare record, so its own free function goes first and
        // MemFree is the fallback for types without one.
        StepTypeMethods* t = FindStepType(step->typeKey);
        if (t && t->free) t->free(step);
        else MemFree(step);
    }
    static void MakeCurrent(StepRecord* s) {
        if (s) SelectStepType(s->typeKey, 0);
    }
    static const char* TextOf(const TaskSection* s) {
        return s->count > 0 && s->records && s->records[0].text ? s->records[0].text : "";
    }

    // Wraps the text in a section on the stack so that a page goes through the same function as a
    // whole section. The pointers are valid only during the call.
    void Popup(const std::string& text) {
        TaskRecord r{};
        r.kind = 2;
        r.text = const_cast<char*>(text.c_str());
        TaskSection one{};
        one.kind = 1;
        one.type = TASK_FREE_TEXT;
        one.count = 1;
        one.records = &r;
        Add(MessagePopup_NewFromTask(&one, parent_));
    }

    // An instruction of many lines becomes pages, each with the title.
    void Instruction(TaskSection* s) {
        const char* text = TextOf(s);
        const char* firstEnd = std::strchr(text, '\n');
        int breaks = 0;
        bool emptyLine = false;
        if (firstEnd) {
            for (const char* p = firstEnd + 1; *p;) {
                const char* e = std::strchr(p, '\n');
                if (!e) e = p + std::strlen(p);
                if (BlankLine(p, e) && *e) emptyLine = true;
                if (*e) ++breaks;
                p = *e ? e + 1 : e;
            }
        }
        // Short texts, and texts with no blank line to break at, stay in one message.
        if (breaks < 26 || !emptyLine) {
            Add(MessagePopup_NewFromTask(s, parent_));
            return;
        }
        const char* p = firstEnd + 1;
        while (*p && !full_) {
            // The page starts at the line of its first printing character.
            const char* q = p;
            const char* lineStart = p;
            while (*q && static_cast<unsigned char>(*q) <= ' ') {
                if (*q == '\n') lineStart = q + 1;
                ++q;
            }
            if (!*q) break;
            const char* start = lineStart;
            int count = 0;
            const char* end = nullptr;  // the page's last line break
            const char* next = nullptr;
            for (const char* l = start; *l;) {
                const char* e = std::strchr(l, '\n');
                if (!e) e = l + std::strlen(l);
                // A page ends at the first blank line after more than ten line breaks, so
                // paragraphs are not torn apart. If none follows, the rest of the text goes on
                // this page.
                if (count > 10 && BlankLine(l, e)) {
                    next = *e ? e + 1 : e;
                    break;
                }
                end = e;
                if (*e) ++count;
                l = *e ? e + 1 : e;
            }
            if (!end) end = start;
            std::string page(start, end);
            while (!page.empty() && (page.back() == '\n' || IsBlank(page.back()))) page.pop_back();
            if (page.empty()) break;
            Popup(std::string(kInstruction) + "\n" + page);
            if (!next) break;
            p = next;
        }
    }

    // Adds the connection steps and the free texts that stand before the first mating section. In
    // a file without such a section this covers the free texts of the whole file.
    void FirstWalk() {
        bool matingSeen = false;
        for (int i = 0; i < n_ && !full_; ++i) {
            TaskSection* s = s_[i];
            if (s->type == TASK_MATING) {
                matingSeen = true;
                StepRecord* step = Add(MakeImportedStep<StepFromTaskSection>("translinstrcon", s, parent_));
                if (step) {
                    MakeCurrent(step);
                    // Index of the step just appended. After the walk it is that of the last
                    // connection step, where SecondWalk puts the first chain list.
                    lastConn_ = Program.stepCount - 1;
                }
            } else if (s->type == TASK_FREE_TEXT && !matingSeen) {
                const char* t = TextOf(s);
                while (*t && static_cast<unsigned char>(*t) <= ' ') ++t;
                if (CompareNamesNoCaseN(t, kInstruction, kInstructionLen) == 0) Instruction(s);
                else Add(Comment_NewFromTask(s, parent_));
                // Marks the text as used, so that SecondWalk does not make a second step of it.
                s->type = -1;
            }
        }
    }

    // Gathers the elements marked as not connected into one comment step. A single element gives
    // the step its name, several are listed one to a line, and without any no step is made.
    void NotWired() {
        std::vector<const char*> names;
        for (int i = 0; i < n_; ++i)
            if (s_[i]->type == TASK_ELEMENTS)
                for (int k = 0; k < s_[i]->count; ++k) {
                    const TaskRecord& r = s_[i]->records[k];
                    if (r.recordKind != 0 && r.aux.notConnected == 1) names.push_back(r.name);
                }
        if (names.empty() || full_) return;
        StepRecord* s = nullptr;
        if (names.size() == 1) {
            s = Comment_NewWithText(names[0], names[0], parent_);
        } else {
            std::string list;
            for (const char* n : names) list += std::string(n) + "\n";
            s = Comment_NewWithText("комментарий", list.c_str(), parent_);
        }
        if (s) std::snprintf(s->comment, sizeof s->comment, "%s", "Не подключенные к коммутатору элементы");
        Add(s);
    }

    static bool StartsWithProgramLetter(const char* t) {
        // Either alphabet's 'К' (and the look-alikes of the others) counts.
        return CompareNamesNoCaseN(t, "Э", 1) == 0 || CompareNamesNoCaseN(t, "И", 1) == 0 ||
               CompareNamesNoCaseN(t, "К", 1) == 0;
    }

    // Makes the steps of one section. One program step takes in all its records, hence the break
    // after the first match. After it the test statements follow, each with its groups in order.
    void Measurements(TaskSection* s) {
        for (int k = 0; k < s->count; ++k) {
            const TaskRecord& r = s->records[k];
            if (r.recordKind == 256 && r.text && StartsWithProgramLetter(r.text)) {
                Add(Program_NewFromTask(s->records, s->count, parent_));
                break;
            }
        }
        for (int k = 0; k < s->count && !full_; ++k) {
            const TaskRecord& r = s->records[k];
            if (r.recordKind != 5 || !r.parsed) continue;
            const auto* st = static_cast<const TaskTestStatement*>(r.parsed);
            // Once a numbered statement exists in the file, each test statement gets this step,
            // also one without a number, so that the option choice of the statement before does
            // not carry over.
            if (options_) Add(MakeImportedStep<StepFromTaskStatement>("chainopts", s, st, parent_));
            for (int g = 0; g < st->groupCount && !full_; ++g) {
                const TaskParamGroup* group = &st->groups[g];
                // The three tests are independent, and a group with two flags gives two pairs of
                // steps. In a pair the setup comes before the test it is meant for.
                if (group->continuity) {
                    Add(MakeImportedStep<StepFromTaskGroup>("setupr", s, group, parent_));
                    Add(MakeImportedStep<StepFromTaskGroup>("testtopology", s, group, parent_));
                }
                if (group->insulation) {
                    Add(MakeImportedStep<StepFromTaskGroup>("setupriz", s, group, parent_));
                    Add(MakeImportedStep<StepFromTaskGroup>("testriz", s, group, parent_));
                }
                if (group->dielectric) {
                    Add(MakeImportedStep<StepFromTaskGroup>("setuppriz", s, group, parent_));
                    Add(MakeImportedStep<StepFromTaskGroup>("testpriz", s, group, parent_));
                }
            }
        }
    }

    void SecondWalk() {
        bool firstChains = true;
        for (int i = 0; i < n_ && !full_; ++i) {
            TaskSection* s = s_[i];
            switch (s->type) {
                case TASK_FREE_TEXT:
                    if (CompareNamesNoCaseN(TextOf(s), kInstruction, kInstructionLen) == 0)
                        Add(MessagePopup_NewFromTask(s, parent_));
                    else
                        Add(Comment_NewFromTask(s, parent_));
                    break;
                case TASK_CHAINS: {
                    StepRecord* step = MakeImportedStep<StepFromTaskSection>("translcha", s, parent_);
                    if (!step) break;
                    if (firstChains && lastConn_ >= 0) {
                        // The first chain list goes to the place of the last connection step
                        // instead of the end; later ones are appended. If it is not taken in, step
                        // is cleared so that MakeCurrent does not touch it.
                        const int r = ImportInsertStep(lastConn_, step);
                        if (r < 0) full_ = true;
                        if (r <= 0) step = nullptr;
                    } else {
                        step = Add(step);
                    }
                    firstChains = false;
                    MakeCurrent(step);
                    break;
                }
                case TASK_MEASUREMENTS:
                case TASK_MEAS_MODES:
                case TASK_ELEMENT_CHECKS: Measurements(s); break;
                default: break;
            }
        }
    }

    TaskSection** s_;
    int n_;
    int parent_;
    int lastConn_ = -1;
    bool options_ = false;
    bool full_ = false;
};

// Whether any section gives a step or the main parameters: text, the
// passport, connections, chains, measurements, elements not wired.
bool SectionsGiveSteps(TaskSection** sections, int count) {
    // Has to agree with what TaskImport and the main parameters make use of: a section type that
    // gives steps there but is missing here would let a file be refused as having nothing to
    // import.
    for (int i = 0; i < count; ++i) {
        const TaskSection* s = sections[i];
        if (!s || s->count <= 0) continue;
        switch (s->type) {
            case TASK_FREE_TEXT:
            case TASK_PASSPORT:
            case TASK_MATING:
            case TASK_CHAINS:
            case TASK_MEASUREMENTS:
            case TASK_MEAS_MODES:
            case TASK_ELEMENT_CHECKS: return true;
            case TASK_ELEMENTS:
                for (int k = 0; k < s->count; ++k)
                    if (s->records[k].recordKind != 0 && s->records[k].aux.notConnected == 1) return true;
                break;
            default: break;
        }
    }
    return false;
}

}  // namespace

// Reads and parses the file completely before the program is touched, so a cancelled dialog, a bad
// file or one without usable sections leaves the old program in place.
void ImportTaskFile() {
    char path[MAX_PATHNAME_LEN];
    if (!ImportAskForFile("*.tsk", path, sizeof path)) return;
    std::string why, notes;
    char* text = ReadTaskFileText(path, &why, &notes);
    if (!text) {
        MsgBoxError("%s", why.c_str());
        return;
    }
    text = ExpandTabs(text);
    if (!text) return;
    TaskSection** sections = nullptr;
    int count = 0;
    const int r = ParseTaskText(text, &sections, &count);
    MemFree(text);
    if (r != 0) {
        MsgBoxError("Ошибка формата файла ПО Ulvena:\n%s", path);
        return;
    }
    ImportReportBegin("Импорт файла ПО Ulvena");
    if (!notes.empty()) ImportNote("Файл %s прочитан с заменами:\n%s", path, notes.c_str());
    // A file with nothing to make steps of keeps the program, and says so.
    if (!SectionsGiveSteps(sections, count)) {
        FreeTaskSections(sections, count);
        ImportNote("В файле %s нет разделов, из которых делаются шаги программы: импортировать нечего, программа "
                   "осталась прежней.",
                   path);
        ImportReportShow();
        return;
    }
    // From here on the old program is being replaced, so the checks that can refuse the file stand
    // above. The main parameters are filled in before the steps are built.
    StepRecord* first = ImportBeginProgram();
    if (first) MainParams_FillFromTask(sections, count, first);
    TaskImport(sections, count).Build();
    // The sections must outlive Build, because the steps are made from their records and parsed
    // statements.
    FreeTaskSections(sections, count);
    ImportCheckSteps();
    ImportFinishProgram(path, 1);
    ImportReportShow();
}
