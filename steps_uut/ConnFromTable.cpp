// Connection statements from an imported table of point pairs (one UUT
// contact and one instrument channel per row): runs of consecutive
// contacts become ranges, long statements are wrapped.
#include <climits>
#include <cstring>
#include <string>

#include "core/common.h"
#include "libraries/Libraries.h"
#include "platform/ui/ui.h"
#include "steps_uut/uut_internal.h"

namespace {

constexpr int kWrapColumn = 75;
constexpr int kShortLeftSide = 30;
constexpr int kNoRun = -10;

// One side of the statement being built.
struct Side {
    std::string text;
    std::string jack;
    std::string previous;  // the contact of the last accepted pair
    int runEnd = kNoRun;
    int numberPos = 0;
    bool runOpen = false;
};

Side g_uut, g_instr;
// While a whole table is converted the lines gather here and reach the
// text box at once: a text box grows by one splice, not one per statement.
std::string* g_batch = nullptr;

void ResetRuns() {
    for (Side* s : {&g_uut, &g_instr}) {
        s->runOpen = false;
        s->runEnd = kNoRun;
    }
}

// Copies text onto line from column col, breaking after the first '/' at
// or beyond the wrap column; the new line is indented to the column just
// after the text's first ':' (at least 7, else 6), or by fixedIndent when
// that is not negative. true when the text was broken.
bool CopyWrapped(std::string& line, const std::string& text, int& col, int fixedIndent) {
    bool broken = false, due = false;
    int afterColon = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (col >= kWrapColumn) due = true;
        line += ch;
        ++col;
        if (ch == ':' && afterColon < 0) afterColon = col;
        if (due && ch == '/' && i + 1 < text.size()) {
            const int indent = fixedIndent >= 0 ? fixedIndent : (afterColon >= 7 ? afterColon : 6);
            line += '\n';
            line.append(static_cast<size_t>(indent), ' ');
            col = indent;
            broken = true;
            due = false;
        }
    }
    return broken;
}

void CloseRunInto(std::string& line, int& col, const Side& s) {
    if (!s.runOpen) return;
    const std::string end = "-" + std::to_string(s.runEnd);
    line += end;
    col += static_cast<int>(end.size());
}

// Extends one side by contact c of an accepted pair that continues the statement.
void Extend(Side& s, const std::string& c) {
    int p = 0;
    const int n = TrailingNumber(c.c_str(), &p);
    const auto samePrefix = [&] {
        return s.previous.size() >= static_cast<size_t>(p) && c.compare(0, static_cast<size_t>(p), s.previous, 0,
                                                                         static_cast<size_t>(p)) == 0;
    };
    if (s.runOpen && (n == -1 || p != s.numberPos || !samePrefix() || n != s.runEnd + 1)) {
        s.text += "-" + std::to_string(s.runEnd);
        s.runOpen = false;
        s.runEnd = n;
        s.numberPos = p;
    }
    if (n < 1) {
        if (c.empty()) return;
        const size_t len = s.text.size();
        const bool next = c.size() == 1 && len >= 2 &&
                          static_cast<unsigned char>(c[0]) == static_cast<unsigned char>(s.text[len - 1]) + 1;
        if (next && (s.text[len - 2] == '/' || s.text[len - 2] == ':'))
            s.text += "-" + c;
        else if (next && s.text[len - 2] == '-')
            s.text[len - 1] = c[0];
        else
            s.text += "/" + c;
        return;
    }
    if (p == s.numberPos && n == s.runEnd + 1 && samePrefix()) {
        s.runOpen = true;
    } else {
        s.text += "/" + c;
        // The run that may follow counts from this contact's digits: a
        // later "6" after "A5" must not be written as the range A5-6.
        s.numberPos = p;
    }
    s.runEnd = n;
}

void StartSide(Side& s, const std::string& jack, const std::string& contact) {
    s.jack = jack;
    s.text = jack + ":" + contact;
    s.runEnd = TrailingNumber(contact.c_str(), &s.numberPos);
}

bool IsOneOf(const std::string& name, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (CompareNamesNoCase(name.c_str(), w) == 0) return true;
    return false;
}

// 1 when every ':' of every channel's current name is followed by a digit.
bool NumericPins() {
    for (int i = 0; i < InstrCount; ++i) {
        const InstrRecord* r = InstrList[i];
        for (int c = 0; c < r->chanCount; ++c)
            for (const char* at = std::strchr(r->chans[c].curName, ':'); at; at = std::strchr(at + 1, ':'))
                if (at[1] < '0' || at[1] > '9') return false;
    }
    return true;
}

std::string ContactOf(const ImportedPairList* list, const ImportedPoint& p) {
    if (p.conn < 0 || p.conn >= list->connCount) return {};
    const ImportedConnector& conn = list->conns[p.conn];
    if (p.contact < 0 || p.contact >= conn.contactCount || !conn.contacts) return {};
    return conn.contacts[p.contact] ? conn.contacts[p.contact] : "";
}

std::string JackOf(const ImportedPairList* list, const ImportedPoint& p) {
    if (p.conn < 0 || p.conn >= list->connCount || !list->conns[p.conn].name) return {};
    return list->conns[p.conn].name;
}

}  // namespace

int TrailingNumber(const char* name, int* position) {
    const size_t len = name ? std::strlen(name) : 0;
    size_t start = len;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    if (position) *position = static_cast<int>(start);
    if (start == len) return -1;
    long long value = 0;
    for (size_t i = start; i < len; ++i) {
        value = value * 10 + (name[i] - '0');
        if (value > INT_MAX / 2) return -1;  // no pin number; kept out of range arithmetic
    }
    return value == 0 ? -1 : static_cast<int>(value);
}

void AppendConnStatement(int panel, int control, std::string& uutText, std::string& instrText) {
    if (uutText.empty() || instrText.empty()) return;
    std::string line;
    int col = 0;
    const bool broken = CopyWrapped(line, uutText, col, -1);
    CloseRunInto(line, col, g_uut);
    int instrIndent = 6;
    if (!broken && col < kShortLeftSide) {
        line += " = ";
        col += 3;
    } else {
        line += "\n = ";
        col = 3;
        instrIndent = -1;
    }
    CopyWrapped(line, instrText, col, instrIndent);
    CloseRunInto(line, col, g_instr);
    line += ';';
    if (g_batch)
        g_batch->append(line).push_back('\n');
    else
        InsertTextBoxLine(panel, control, -1, line.c_str());
    uutText.clear();
    instrText.clear();
    ResetRuns();
}

void BuildConnTextFromTable(ImportedSheet* sheet, int panel, int control) {
    ShowStatus("%s", "Построение списка соединений...");
    ShowStatus("%s", "Построение списка разъемов/контактов...");
    SetWaitCursor(1);
    ProcessDrawEvents();
    ImportedPairList* list = sheet ? ParseImportedPairs(sheet) : nullptr;
    ShowStatus(nullptr);
    if (!list || list->pairCount <= 0) {
        FreeImportedPairs(list);
        FreeImportedSheet(sheet);
        SetWaitCursor(0);
        return;
    }
    g_uut = Side{};
    g_instr = Side{};
    const bool numeric = NumericPins();
    std::string batch;
    g_batch = &batch;
    for (int i = 0; i < list->pairCount; ++i) {
        const ImportedPair& pair = list->pairs[i];
        if (pair.p1 < 0 || pair.p1 >= list->pointCount || pair.p2 < 0 || pair.p2 >= list->pointCount) continue;
        const ImportedPoint& a = list->points[pair.p1];
        const ImportedPoint& z = list->points[pair.p2];
        const std::string uutJack = JackOf(list, a), uutContact = ContactOf(list, a);
        const std::string instrJack = JackOf(list, z), instrContact = ContactOf(list, z);
        if (instrContact.empty()) continue;
        if (numeric && (instrContact[0] < '0' || instrContact[0] > '9')) continue;
        if (IsOneOf(instrContact, {"Экран", "nc"})) continue;
        if (instrJack.empty() && g_instr.jack.empty()) continue;
        // The importer writes a lone "-" (no contact) as "_".
        if (IsOneOf(uutContact, {"reserv", "reserve", "reserved"}) || uutContact == "-" || uutContact == "_")
            continue;

        const bool newStatement = (!uutJack.empty() && uutJack != g_uut.jack) ||
                                  (!instrJack.empty() && instrJack != g_instr.jack);
        if (newStatement) {
            AppendConnStatement(panel, control, g_uut.text, g_instr.text);
            StartSide(g_uut, uutJack.empty() ? g_uut.jack : uutJack, uutContact);
            StartSide(g_instr, instrJack.empty() ? g_instr.jack : instrJack, instrContact);
        } else {
            Extend(g_uut, uutContact);
            Extend(g_instr, instrContact);
        }
        g_uut.previous = uutContact;
        g_instr.previous = instrContact;
    }
    FreeImportedPairs(list);
    FreeImportedSheet(sheet);
    AppendConnStatement(panel, control, g_uut.text, g_instr.text);
    g_batch = nullptr;
    if (!batch.empty()) {
        batch.pop_back();
        InsertTextBoxLine(panel, control, -1, batch.c_str());
    }
    RecordToolTextChange(panel, control);
    SetWaitCursor(0);
}
