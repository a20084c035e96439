// "Импорт файла ПО АСК FERDO": a UUT described by chain tables (X-Цепи.txt
// with X-ПС.txt and the station's "Соединители.txt") becomes a program. The
// reader builds one ChainTableSet; the step constructors read it and add to
// it in a fixed order (adapters, UUT point indices, the unused-contacts flag).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ImpTOLMEX.h"
#include "core/common.h"
#include "libraries/ImportRecords.h"
#include "libraries/Libraries.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "steps/StepCommon.h"

namespace {

// Lengths here are in bytes of a single-byte Cyrillic code page, as the 0xC4 and 0xDD tests below
// show: "-Цепи.txt" is 9 bytes and "-ПС.txt" is 7.
constexpr char kChainSuffix[] = "-Цепи.txt";
constexpr char kConnSuffix[] = "-ПС.txt";
constexpr char kTypesFile[] = "Соединители.txt";
// Group 30 holds the contacts the tables do not name; options are 1..30.
constexpr int kGroupsMax = 29;

// Handle of the settings panel, kept from one import to the next. Zero or a negative value from a
// failed load makes AskSettings try to load it again.
int g_panel = 0;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The cell (from 1) of a row of the first sheet, "" when missing.
const char* Cell(const ImportedSheet& sheet, int row, int col) {
    // A row may hold fewer cells than the sheet has columns, so both limits are checked. As the
    // result is never NULL, callers can look at its first character without a test.
    if (row < 1 || row > sheet.rows || col < 1 || col > IMPORT_MAX_COLS) return "";
    const ImportedRow& r = sheet.row[row - 1];
    if (col > r.count || !r.cell[col - 1]) return "";
    return r.cell[col - 1];
}

// The length of a path's suffix when it ends in it (ignoring case and
// look-alike letters) with at least two characters before it, else 0.
size_t SuffixLength(const char* path, const char* suffix) {
    const size_t n = std::strlen(path), s = std::strlen(suffix);
    // The two extra characters keep a bare suffix from passing as a file name: "AB-ПС.txt" (9
    // bytes) gives 7, while "X-ПС.txt" without a folder (8 bytes) gives 0.
    if (n < s + 2) return 0;
    return CompareNamesNoCaseN(path + n - s, suffix, static_cast<int>(s)) == 0 ? s : 0;
}

// Texts of the set live in its one pool and are released with it, never one by one. A NULL result
// means the text was not stored; the readers take it as a failure for the texts they cannot do
// without.
char* PoolCopy(ChainTableSet* set, const std::string& text) { return ChainTablesPoolText(set, text.c_str(), text.size()); }

std::string CleanPart(const char* source) {
    // The string is sized first because the cleaner writes through a raw pointer; the end it
    // returns then sets the true length.
    std::string out(std::strlen(source) + 8, '\0');
    char* end = CleanConnectorPart(out.data(), source, 0, out.size());
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

std::string CleanPin(const char* source) {
    // Twice the source plus 8 leaves room for a name that becomes longer when cleaned.
    std::string out(2 * std::strlen(source) + 8, '\0');
    char* end = CleanContactName(out.data(), source);
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

// A value of the panel, read as the set keeps it.
int PanelInt(int control) {
    // Starts at 0, so a call that writes nothing yields 0 and not an indeterminate value.
    int v = 0;
    GetCtrlVal(g_panel, control, &v);
    return v;
}
double PanelDouble(int control) {
    double v = 0.0;
    GetCtrlVal(g_panel, control, &v);
    return v;
}

// The order is a contract with ReadChains: enable[0] to enable[3] stand for jumper, union, union
// with the case and parallel, and the limits are fetched as ranges[2 * (kind - 1)] and the next
// one. Reordering these arrays or the row kinds alone would give rows another kind's limits.
const int kEnaCtrls[4] = {TOLMEX_ENA_SHORT, TOLMEX_ENA_OB, TOLMEX_ENA_GND_OB, TOLMEX_ENA_PAR};
const int kRangeCtrls[8] = {TOLMEX_RMIN_SHORT, TOLMEX_RMAX_SHORT, TOLMEX_RMIN_OB,  TOLMEX_RMAX_OB,
                            TOLMEX_RMIN_GND_OB, TOLMEX_RMAX_GND_OB, TOLMEX_RMIN_PAR, TOLMEX_RMAX_PAR};
// Unlike the switches above, these four are not tied to row kinds: ToleranceOf picks one by the
// size of the resistance.
const int kProcCtrls[4] = {TOLMEX_PROC_1, TOLMEX_PROC_2, TOLMEX_PROC_3, TOLMEX_PROC_4};

// Switch k governs the pair of limits at 2k and 2k + 1. All four pairs are redone each time, so
// the caller need not say which switch changed.
void DimRanges() {
    for (int k = 0; k < 4; ++k) {
        const int on = PanelInt(kEnaCtrls[k]);
        SetCtrlAttribute(g_panel, kRangeCtrls[2 * k], ATTR_DIMMED, on ? 0 : 1);
        SetCtrlAttribute(g_panel, kRangeCtrls[2 * k + 1], ATTR_DIMMED, on ? 0 : 1);
    }
}

bool OperatorOnly() {
    // The first record with the current operator's name decides. A name found in no record counts
    // as not level 2, which leaves the controls editable.
    for (const OperatorRecord& o : GlobalOpers)
        if (CompareNamesCase(o.name, CurGlobalOperator) == 0) return o.privilege == 2;
    return false;
}

// The settings panel shown until it is hidden; its values into the set.
void AskSettings(ChainTableSet* set) {
    if (g_panel <= 0) {
        // Registration comes before LoadPanel, since loading ties the callback names in the .uir
        // file to functions.
        UiRegisterCallbacks_ImpTOLMEX();
        g_panel = LoadPanel(0, "ImpTOLMEX.uir", TOLMEX);
    }
    if (g_panel > 0) {
        // An operator of level 2 sees the settings and cannot change them;
        // the panel is kept, so the next operator gets the controls back.
        const int mode = OperatorOnly() ? VAL_INDICATOR : VAL_HOT;
        int c = 0;
        GetPanelAttribute(g_panel, ATTR_PANEL_FIRST_CTRL, &c);
        for (; c > 0; GetCtrlAttribute(g_panel, c, ATTR_NEXT_CTRL, &c)) {
            int style = 0;
            GetCtrlAttribute(g_panel, c, ATTR_CTRL_STYLE, &style);
            if (style >= 100 && style <= 131) SetCtrlAttribute(g_panel, c, ATTR_CTRL_MODE, mode);
        }
        // tolmex_Ena dims the limits on a commit alone, so the state at opening has to be set
        // here.
        DimRanges();
        DisplayPanel(g_panel);
        // The loop keeps the interface alive until tolmex_Close hides the panel, or until the
        // attribute can no longer be read. Hiding does not unload the panel, so its controls can
        // still be read afterwards. There is no cancel result: the import goes on with whatever
        // values are there.
        int visible = 1;
        while (GetPanelAttribute(g_panel, ATTR_VISIBLE, &visible) >= 0 && visible) ProcessSystemEvents();
        for (int k = 0; k < 4; ++k) {
            set->tolerances[k] = PanelInt(kProcCtrls[k]);
            set->enable[k] = PanelInt(kEnaCtrls[k]);
        }
        for (int k = 0; k < 8; ++k) set->ranges[k] = PanelDouble(kRangeCtrls[k]);
        set->unusedRiz = PanelInt(TOLMEX_UNUSED_RIZ);
        set->unusedRizU = PanelInt(TOLMEX_UNUSED_RIZ_U);
        set->unusedRizMom = PanelInt(TOLMEX_UNUSED_RIZ_MOM);
        set->unusedPriz = PanelInt(TOLMEX_UNUSED_PRIZ);
        set->unusedPrizU = PanelInt(TOLMEX_UNUSED_PRIZ_U);
        return;
    }
    // Without the panel file the panel's defaults hold.
    const int tol[4] = {100, 100, 50, 25};
    // Pairs of lower and upper limit in the order of kRangeCtrls.
    const double ranges[8] = {0.001, 1.0, 0.001, 10.0, 0.001, 10.0, 0.001, 2.0};
    for (int k = 0; k < 4; ++k) set->tolerances[k] = tol[k], set->enable[k] = 1;
    for (int k = 0; k < 8; ++k) set->ranges[k] = ranges[k];
    // The unusedRiz and unusedPriz switches stay 0 from MemCalloc, so these values alone add no
    // tests of the unused contacts.
    set->unusedRizU = 100;
    set->unusedRizMom = 50;
    set->unusedPrizU = 250;
}

// The first sheet read from path, or NULL when it has too few rows or columns.
const ImportedSheet* ReadSheet(const std::string& path, int minCols) {
    // The table is read into the global ImportedSheetTable and the result points into it. Each
    // reader therefore copies its texts to the pool before the next table is read.
    ReadTableFile(path.c_str());
    if (!TableReadNotes.empty()) ImportNote("%s:\n%s", path.c_str(), TableReadNotes.c_str());
    if (ImportedSheetTable.count < 1) return nullptr;
    const ImportedSheet& s = ImportedSheetTable.sheet[0];
    // The first four rows are headings and data begin at row 5, so a sheet of four rows has
    // nothing to import.
    if (s.rows <= 4 || s.cols < minCols) return nullptr;
    return &s;
}

// The text less a final tail ("-Цепи", "-ПС").
std::string WithoutTail(const char* text, const char* tail) {
    std::string s = text;
    const size_t t = std::strlen(tail);
    if (s.size() >= t && CompareNamesNoCase(s.c_str() + s.size() - t, tail) == 0) s.resize(s.size() - t);
    return s;
}

// Loads the station's connector types, which ReadConns looks up later, so it has to run first. A
// missing or too small sheet is no error and leaves the list empty; false means that memory or the
// pool ran out.
bool ReadTypes(ChainTableSet* set, const std::string& path) {
    const ImportedSheet* s = ReadSheet(path, 4);
    if (!s) return true;
    // One slot per sheet row is enough, as a row yields at most one type.
    set->types = static_cast<ChainTableConnType*>(MemCalloc(MEM_HERE, sizeof(ChainTableConnType) * s->rows));
    if (!set->types) return false;
    for (int r = 5; r <= s->rows; ++r) {
        const char* name = Cell(*s, r, 1);
        // A name and a numeric contact count make a row a type; blank and caption rows fail one of
        // the two.
        if (!name[0] || !IsDigit(Cell(*s, r, 4)[0])) continue;
        // The slot is filled in place and counted at the end of the loop body, so skipped rows
        // leave no gaps.
        ChainTableConnType& t = set->types[set->typeCount];
        t.name = PoolCopy(set, CleanPart(name));
        const char* second = Cell(*s, r, 2);
        t.text2 = second[0] ? PoolCopy(set, second) : nullptr;
        const char* third = Cell(*s, r, 3);
        t.text3 = third[0] ? PoolCopy(set, third) : t.name;
        t.contactCount = std::atoi(Cell(*s, r, 4));
        const char* pins = Cell(*s, r, 6);
        // A lone 0xA0 is a non-breaking space: the cell looks empty and is treated so.
        if (pins[0] && std::strcmp(pins, "\xA0") != 0) {
            // The cleaner writes at most one character for each one read, so the source length
            // plus the terminator is enough. The string is then cut at the terminator, as dropped
            // characters make it shorter.
            std::string cleaned(std::strlen(pins) + 1, '\0');
            CleanPinNameList(cleaned.data(), pins);
            cleaned.resize(std::strlen(cleaned.c_str()));
            t.pinNames = cleaned.empty() ? nullptr : PoolCopy(set, cleaned);
        }
        if (!t.name) return false;
        ++set->typeCount;
    }
    return true;
}

// The pin names cut after count names.
std::string CutPinNames(const char* names, int count) {
    // The cut falls on the slash that follows the last wanted name: "1/2/3/4" with count 2 stops
    // at the second slash and gives "1/2". A list with fewer names is returned whole.
    std::string s = names;
    int seen = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '/' && ++seen >= count) return s.substr(0, i);
    return s;
}

// Works in two passes: the rows become connectors, then each connector is completed from its type.
// The result must be in place before ReadChains, which looks up and marks these connectors.
bool ReadConns(ChainTableSet* set, const std::string& path) {
    const ImportedSheet* s = ReadSheet(path, 3);
    if (!s) return true;
    set->connListTitle = PoolCopy(set, WithoutTail(Cell(*s, 1, 1), "-ПС"));
    set->conns = static_cast<ChainTableConn*>(MemCalloc(MEM_HERE, sizeof(ChainTableConn) * s->rows));
    // Adapter slots are reserved here, one per sheet row, and the reader leaves them zeroed.
    set->adapters = static_cast<ChainTableAdapter*>(MemCalloc(MEM_HERE, sizeof(ChainTableAdapter) * s->rows));
    if (!set->conns || !set->adapters || !set->connListTitle) return false;
    for (int r = 5; r <= s->rows; ++r) {
        const char* name = Cell(*s, r, 1);
        if (!name[0]) continue;
        // The mark is not part of the name. ComposeChainPoint drops it too from the connector in a
        // shield cell, so that both spellings meet in FindConn.
        if (name[0] == '#') ++name;
        ChainTableConn& c = set->conns[set->connCount];
        c.name = PoolCopy(set, CleanPart(name));
        c.type = PoolCopy(set, CleanPart(Cell(*s, r, 2)));
        c.kind = PoolCopy(set, Cell(*s, r, 3));
        // A count that is not a number stays 0, meaning unknown; the type, or failing that
        // FixContactCounts, supplies it.
        if (IsDigit(Cell(*s, r, 4)[0])) c.contactCount = std::atoi(Cell(*s, r, 4));
        if (!c.name || !c.type || !c.kind) return false;
        ++set->connCount;
    }
    for (int i = 0; i < set->connCount; ++i) {
        ChainTableConn& c = set->conns[i];
        if (!c.type[0]) continue;
        const ChainTableConnType* t = nullptr;
        for (int k = 0; k < set->typeCount && !t; ++k)
            if (CompareNamesNoCase(set->types[k].name, c.type) == 0) t = &set->types[k];
        if (!t) {
            // An unknown type matters just when the row gave no count of its own, so the message
            // is limited to that case.
            if (c.contactCount == 0) LogMsg(LOG_INFO, "разъем %s (тип %s) не найден в базе соединителей\n", c.name, c.type);
            continue;
        }
        // The connector's own count wins over the type's, and the names are cut to it: a connector
        // stated to have 2 contacts takes 2 names from a type of 4.
        if (c.contactCount == 0) c.contactCount = t->contactCount;
        if (t->pinNames) c.pinNames = PoolCopy(set, CutPinNames(t->pinNames, c.contactCount));
    }
    return true;
}

bool IsKind(const char* kind, const char* exact) { return std::strcmp(kind, exact) == 0; }
bool KindBegins(const char* kind, const char* text) { return std::strncmp(kind, text, std::strlen(text)) == 0; }

// The connector of a cleaned name, NULL when the list has none; the last
// found is tried first, as rows come grouped by connector.
ChainTableConn* FindConn(ChainTableSet* set, const std::string& name, int* last) {
    // The range test allows *last to start at -1, and a miss leaves it as it was. Both *last and
    // the returned pointer refer to the current order of conns, so neither may be kept across
    // PackConnectors, which reorders the array.
    if (*last >= 0 && *last < set->connCount && CompareNamesNoCase(set->conns[*last].name, name.c_str()) == 0)
        return &set->conns[*last];
    for (int i = 0; i < set->connCount; ++i)
        if (CompareNamesNoCase(set->conns[i].name, name.c_str()) == 0) {
            *last = i;
            return &set->conns[i];
        }
    return nullptr;
}

// The columns of the chain table, from its captions.
struct Columns {
    // The values are the usual layout; a column whose caption is not found keeps its place from
    // here.
    int conn1 = 1, pin1 = 2, conn2 = 3, pin2 = 4, resist = 5, unionMark = 6, rf = 8, chainU = 9, rizNorm = 10,
        rizU = 11, prizU = 12, prizTime = 13, type = 15;
};

// Captions are looked for in row 2 and matched by their beginnings, so units or notes after them
// do not matter. The leftmost matching cell wins, since a caption once found is not tried again.
Columns FindColumns(const ImportedSheet& s) {
    Columns c;
    struct Caption {
        const char* text;
        int* column;
        bool found;
    } captions[] = {
        {"Обозначение элемента кабеля (о", &c.conn1, false}, {"Контакт (о", &c.pin1, false},
        {"Обозначение элемента кабеля (к", &c.conn2, false}, {"Контакт (к", &c.pin2, false},
        {"Сопротивление цепи", &c.resist, false},            {"Признак объединения", &c.unionMark, false},
        {"ВЧ", &c.rf, false},                                {"Напряжение цепи", &c.chainU, false},
        {"R,", &c.rizNorm, false},                           {"Uсопр,", &c.rizU, false},
        {"Uпроб,", &c.prizU, false},                         {"Т,", &c.prizTime, false},
        {"Тип цепи", &c.type, false},
    };
    for (int col = 1; col <= IMPORT_MAX_COLS; ++col) {
        const char* cell = Cell(s, 2, col);
        for (Caption& cap : captions) {
            const int n = static_cast<int>(std::strlen(cap.text));
            // The length test makes sure the cell holds the whole caption text; a shorter cell is
            // no match.
            if (!cap.found && static_cast<int>(std::strlen(cell)) >= n && CompareNamesNoCaseN(cell, cap.text, n) == 0) {
                *cap.column = col;
                cap.found = true;
            }
        }
    }
    return c;
}

// Reads "500 V" as 500 and "100.5" as 100. Empty, textual and negative cells give 0, which Build
// takes as no test wanted when it is a voltage.
int LeadingInt(const char* text) { return IsDigit(text[0]) ? std::atoi(text) : 0; }

// The reader starts minR at 9e9 and maxR at -9e9, so the first value sets both. With no resistance
// in the table minR stays above maxR.
void Widen(ChainTableSet* set, double r) {
    if (r < set->minR) set->minR = r;
    if (r > set->maxR) set->maxR = r;
}

int ToleranceOf(const ChainTableSet* set, double r) {
    // The limits lie half a unit of the third decimal above 0.010, 0.050 and 1.000, so those round
    // values belong to the lower band in spite of floating-point error. For example, 0.050 takes
    // tolerances[1] and 0.051 takes tolerances[2].
    if (r < 0.0105) return set->tolerances[0];
    if (r < 0.0505) return set->tolerances[1];
    if (r < 1.0005) return set->tolerances[2];
    return set->tolerances[3];
}

std::string Trimmed(const char* b, const char* e) {
    while (b < e && (*b == ' ' || *b == '\t')) ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
    return std::string(b, e);
}

// The norm text of a resistance cell (empty: none) and the row's value.
std::string ResistanceNorm(ChainTableSet* set, const char* cell, double* r) {
    double a = 0.0;
    const int n = ParseOhms(cell, &a);
    if (n <= 0) return "";
    Widen(set, a);
    const char* p = cell + n;
    while (*p == ' ' || *p == '\t') ++p;
    double b = 0.0;
    int m = 0;
    const char* second = nullptr;
    if (*p == '-') {
        second = p + 1;
        while (*second == ' ' || *second == '\t') ++second;
        // A dash with no readable number after it leaves m at 0, and the cell is treated as a
        // single value.
        m = ParseOhms(second, &b);
    }
    char out[128];
    if (m <= 0) {
        *r = a;
        std::snprintf(out, sizeof out, "%.3f +-%d%%", a, ToleranceOf(set, a));
        return out;
    }
    Widen(set, b);
    // The limits reuse the cell's own text, not reprinted numbers, so whatever notation was
    // written there is kept.
    std::string ta = Trimmed(cell, p), tb = Trimmed(second, second + std::strlen(second));
    *r = a > b ? a : b;
    return a <= b ? ">" + ta + " <" + tb : ">" + tb + " <" + ta;
}

// Turns the chain rows into set->rows and, on the way, marks in the connectors the contacts,
// shields and cases in use. It needs the connectors from ReadConns and the settings from
// AskSettings. Without a usable sheet it returns true with no rows, and ReadChainTables then
// yields no set.
bool ReadChains(ChainTableSet* set, const std::string& path) {
    const ImportedSheet* s = ReadSheet(path, 4);
    if (!s) return true;
    const Columns col = FindColumns(*s);
    set->uutName = PoolCopy(set, WithoutTail(Cell(*s, 1, 1), "-Цепи"));
    set->rows = static_cast<ChainTableRow*>(MemCalloc(MEM_HERE, sizeof(ChainTableRow) * s->rows));
    if (!set->rows || !set->uutName) return false;
    int last = -1;
    for (int r = 5; r <= s->rows; ++r) {
        const char* conns[2] = {Cell(*s, r, col.conn1), Cell(*s, r, col.conn2)};
        // A chain needs a connector at both ends; other rows are passed over and take no slot.
        if (!conns[0][0] || !conns[1][0]) continue;
        const char* pinCells[2] = {Cell(*s, r, col.pin1), Cell(*s, r, col.pin2)};
        ChainTableRow& row = set->rows[set->rowCount];
        std::string pins[2];
        ChainTableConn* found[2] = {};
        bool caseRow = false;
        for (int e = 0; e < 2; ++e) {
            found[e] = FindConn(set, CleanPart(conns[e]), &last);
            const char* pin = pinCells[e];
            // Applies to a pin that does not begin with a digit, on a listed connector without pin
            // names. For a kind beginning with "Д" the leading text is dropped, so "K12" becomes
            // "12", and a pin with no digit becomes empty. For a kind beginning with "Н" the pin
            // is taken as 1.
            if (!IsDigit(pin[0]) && found[e] && !found[e]->pinNames) {
                if (KindBegins(found[e]->kind, "Д")) {
                    while (*pin && !IsDigit(*pin)) ++pin;
                } else if (KindBegins(found[e]->kind, "Н")) {
                    pin = "1";
                }
            }
            pins[e] = CleanPin(pin);
            // Compared after cleaning. The connector is marked as having a case even if the
            // setting for case unions is off.
            if (CompareNamesCase(pins[e].c_str(), "КОР") == 0) {
                if (found[e]) found[e]->hasCase = 1;
                caseRow = true;
            }
        }
        const char* type = Cell(*s, r, col.type);
        // The first matching rule wins, with the case contact ahead of the type text. A rule whose
        // setting is off leaves the row plain.
        int kind = CHAIN_ROW_PLAIN;
        if (caseRow && set->enable[2]) kind = CHAIN_ROW_UNION_CASE;
        else if (std::strstr(type, "объедин")) {
            // With case unions off, a union that mentions the case is still taken as an ordinary
            // union if those are on.
            if (std::strstr(type, "корп") && set->enable[2]) kind = CHAIN_ROW_UNION_CASE;
            else if (set->enable[1]) kind = CHAIN_ROW_UNION;
        } else if (std::strstr(type, "еремычка")) {
            // The search is case-sensitive, so the word is matched without its first letter to
            // accept both capital and small spellings.
            if (set->enable[0]) kind = CHAIN_ROW_JUMPER;
        } else if (std::strstr(type, "араллел")) {
            if (set->enable[3]) kind = CHAIN_ROW_PARALLEL;
        }
        // Compares the raw connector cells, not the pins. It also catches rows left plain because
        // the setting for their own type was off.
        if (kind == CHAIN_ROW_PLAIN && std::strcmp(conns[0], conns[1]) == 0 && set->enable[0]) kind = CHAIN_ROW_JUMPER;
        // The mark stands in the cell right of the type and overrides every choice above, whatever
        // the settings. It must be settled before the points are composed, since ComposeChainPoint
        // records no shields for this kind.
        if (col.type < IMPORT_MAX_COLS && std::strcmp(Cell(*s, r, col.type + 1), "ППИ") == 0) kind = CHAIN_ROW_PPI;
        row.kind = kind;
        char* points[2] = {};
        for (int e = 0; e < 2; ++e) {
            const std::string p = ComposeChainPoint(set, conns[e], pins[e].c_str(), kind, &last);
            points[e] = PoolCopy(set, p);
            if (!points[e]) return false;
        }
        row.point1 = points[0];
        row.point2 = points[1];
        std::string norm;
        if (kind >= CHAIN_ROW_JUMPER && kind <= CHAIN_ROW_PARALLEL) {
            // These kinds take their limits from the settings and ignore the resistance cell. A
            // lower limit up to 0.0011 is left out as practically zero: 0.001 and 1.0 give
            // "<1.000", while 0.5 and 2.0 give ">0.500 <2.000".
            const double lo = set->ranges[2 * (kind - 1)], hi = set->ranges[2 * (kind - 1) + 1];
            char t[96];
            if (lo <= 0.0011) std::snprintf(t, sizeof t, "<%.3f", hi);
            else std::snprintf(t, sizeof t, ">%.3f <%.3f", lo, hi);
            norm = t;
        } else {
            norm = ResistanceNorm(set, Cell(*s, r, col.resist), &row.R);
        }
        if (!norm.empty() && !(row.norm = PoolCopy(set, norm))) return false;
        const char rf = Cell(*s, r, col.rf)[0];
        row.rf = rf == '1' || rf == '\xC4' || rf == '\xE4' || rf == 'Y' || rf == 'y';  // 'Д', 'д'
        row.chainU = LeadingInt(Cell(*s, r, col.chainU));
        row.rizNorm = LeadingInt(Cell(*s, r, col.rizNorm));
        row.rizU = LeadingInt(Cell(*s, r, col.rizU));
        row.prizU = LeadingInt(Cell(*s, r, col.prizU));
        row.prizTime = LeadingInt(Cell(*s, r, col.prizTime));
        // Marks both point indices as not yet assigned; the 0 left by MemCalloc could pass for a
        // real index.
        row.uutPoint1 = row.uutPoint2 = -1;
        // The row is counted once complete, so a skipped or failed row is never seen by the later
        // steps.
        ++set->rowCount;
    }
    return true;
}

// Settles the counts from the pins that ReadChains marked, so it must follow it. Here n is the
// number of used pins and m the highest of them: an unknown count with pins 1, 2 and 5 in use
// becomes 5.
void FixContactCounts(ChainTableSet* set) {
    for (int i = 0; i < set->connCount; ++i) {
        ChainTableConn& c = set->conns[i];
        int n = 0, m = 0;
        for (int p = 0; p < CHAIN_CONN_PINS_MAX; ++p)
            if (c.usedPins[p]) ++n, m = p + 1;
        if (c.contactCount < n) {
            if (c.contactCount != 0)
                LogMsg(LOG_INFO, "Предупреждение: в разъеме %s описано контактов: %d, но в описаниях цепей есть контакт номер %d",
                       c.name, c.contactCount, m);
            c.contactCount = n == 1 ? 1 : m;
        }
        // A connector with no known count and no numbered pin in use still gets one contact, so
        // that it takes up a position when packed.
        if (c.contactCount == 0) c.contactCount = 1;
    }
}

// Gathers the distinct sets of five test parameters, numbered by first appearance: rows with
// parameters A, B, A get groups 0, 1, 0. Build makes one run of tests per group.
bool AssignGroups(ChainTableSet* set) {
    // In the worst case each row has a group of its own, so rowCount slots suffice. The caller has
    // already ruled out an empty table.
    set->groups = static_cast<ChainTableGroup*>(MemCalloc(MEM_HERE, sizeof(ChainTableGroup) * set->rowCount));
    if (!set->groups) return false;
    for (int i = 0; i < set->rowCount; ++i) {
        ChainTableRow& r = set->rows[i];
        const ChainTableGroup g = {r.chainU, r.rizNorm, r.rizU, r.prizU, r.prizTime};
        int k = 0;
        for (; k < set->groupCount; ++k) {
            const ChainTableGroup& h = set->groups[k];
            if (h.chainU == g.chainU && h.rizNorm == g.rizNorm && h.rizU == g.rizU && h.prizU == g.prizU &&
                h.prizTime == g.prizTime)
                break;
        }
        if (k == set->groupCount) set->groups[set->groupCount++] = g;
        r.group = k;
    }
    return true;
}

void PackConnectors(ChainTableSet* set) {
    if (set->connCount <= 0) return;
    // The reordered list is built in a copy, as the two passes read the original order throughout.
    // Pass 0 takes the other kinds and pass 1 the packed ones, each in table order.
    ChainTableConn* ordered = static_cast<ChainTableConn*>(MemAlloc(MEM_HERE, sizeof(ChainTableConn) * set->connCount));
    if (!ordered) return;
    int n = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < set->connCount; ++i) {
            const bool packed = IsKind(set->conns[i].kind, "Д") || IsKind(set->conns[i].kind, "Н");
            if (packed == (pass == 1)) ordered[n++] = set->conns[i];
        }
    int block = 0, position = 1;
    for (int i = 0; i < n; ++i) {
        ChainTableConn& c = ordered[i];
        if (c.contactCount == 0) c.contactCount = 1;
        if (!IsKind(c.kind, "Д") && !IsKind(c.kind, "Н")) continue;
        // A block has positions 1 to 25, and a connector that would run past the end starts the
        // next block. Counts 20, 5 and 1 give positions 1 and 21 in block 0, then position 1 in
        // block 1, since 26 + 1 exceeds 26.
        if (position + c.contactCount > 26) ++block, position = 1;
        c.block = block;
        c.position = position;
        position += c.contactCount;
    }
    // A plain byte copy is enough: the texts stay in the pool and just their pointers move.
    std::memcpy(set->conns, ordered, sizeof(ChainTableConn) * n);
    MemFree(ordered);
}

long SizeOf(const std::string& path) {
    long size = 0;
    // An empty file gives 0 and counts as present; -1 means that the size could not be had.
    return GetFileSize(path.c_str(), &size) == 0 && size >= 0 ? size : -1;
}

// The path with its suffix (of length cut) replaced, in place when it fits.
bool ReplaceSuffix(char* path, size_t* cut, const char* suffix) {
    const size_t n = std::strlen(path), keep = n - *cut, s = std::strlen(suffix);
    // The limit includes the terminator, so the path buffer must have MAX_PATHNAME_LEN bytes. On
    // failure neither path nor *cut changes; on success *cut is the new suffix's length, ready for
    // the next swap.
    if (keep + s + 1 > MAX_PATHNAME_LEN) return false;
    std::memcpy(path + keep, suffix, s + 1);
    *cut = s;
    return true;
}

}  // namespace

// ----- the pin-name list and the point names ----------------------------------

char* CleanPinNameList(char* target, const char* source) {
    // Names in the result are separated by '/', made from ';', so a '/' inside a name has to
    // become '_' first or it would split the name. For example, "A-1;B+2;" becomes "A_1/BP2". The
    // target needs the source length plus one, and the end is returned.
    char* out = target;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(source); *p; ++p) {
        const unsigned char c = *p;
        if (c == '(' || c == '{' || c == '}' || c == '.') continue;
        if (c == ' ' || c == '\t' || c == '-' || c == ',' || c == '/' || c == '$' || c == '#' || c == 0xB9 || c == '=')
            *out++ = '_';  // 0xB9: '№'
        else if (c == '+') *out++ = 'P';
        else if (c == ';') *out++ = '/';
        else *out++ = static_cast<char>(c);
    }
    if (out > target && out[-1] == '/') --out;
    *out = '\0';
    return out;
}

// Returns the point as "connector:pin" and, as a side effect, records in the set which contact or
// shield is used. FixContactCounts depends on those marks.
std::string ComposeChainPoint(ChainTableSet* set, const char* connCell, const char* pin, int kind, int* lastConn) {
    // "Э<n>(<connector>)": shield n of that connector.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(connCell);
    if (p[0] == 0xDD && IsDigit(static_cast<char>(p[1]))) {  // 'Э'
        // A shield number has one or two digits; with more, the bracket test fails and the cell is
        // read as an ordinary connector name. "Э2(#X1)" leads to shield 2 of connector X1, and the
        // pin argument is ignored.
        int digits = IsDigit(static_cast<char>(p[2])) ? 2 : 1;
        const char* open = connCell + 1 + digits;
        const size_t len = std::strlen(connCell);
        if (*open == '(' && len > static_cast<size_t>(2 + digits) && connCell[len - 1] == ')') {
            std::string inner(open + 1, connCell + len - 1);
            if (!inner.empty() && inner[0] == '#') inner.erase(0, 1);
            const std::string name = CleanPart(inner.c_str());
            const int n = std::atoi(connCell + 1);
            if (kind != CHAIN_ROW_PPI) {
                // Stands in for the search hint when the caller passes none.
                int dummy = lastConn ? *lastConn : -1;
                if (ChainTableConn* c = FindConn(set, name, lastConn ? lastConn : &dummy)) {
                    bool known = false;
                    for (int k = 0; k < c->shieldCount; ++k) known = known || c->shields[k] == n;
                    // A connector keeps at most 32 shields; more are not its own.
                    if (!known && c->shieldCount < CHAIN_CONN_SHIELDS_MAX) c->shields[c->shieldCount++] = n;
                }
            }
            return name + ":Э" + std::to_string(n);
        }
    }
    const std::string name = CleanPart(connCell);
    if (!pin || !pin[0]) return name;
    if (IsDigit(pin[0])) {
        // Reads the leading number, so "12A" marks contact 12 as well. The range test guards the
        // index into usedPins; contacts outside it, or named by letters, are not marked.
        const long v = std::strtol(pin, nullptr, 10);
        int dummy = lastConn ? *lastConn : -1;
        if (v >= 1 && v <= CHAIN_CONN_PINS_MAX)
            if (ChainTableConn* c = FindConn(set, name, lastConn ? lastConn : &dummy)) c->usedPins[v - 1] = 1;
    }
    return name + ":" + pin;
}

// ----- the reader ---------------------------------------------------------------

int ReadChainTables(char* path, ChainTableSet** out) {
    // Returns -1 on failure and 0 otherwise, but 0 with *out NULL when the table has no usable
    // rows, so callers must test both. The path is rewritten in place to the chain table's name. A
    // returned set belongs to the caller, who frees it with FreeChainTables.
    if (out) *out = nullptr;
    FreeAllImportedSheets();
    if (!path || !out) return -1;
    size_t cut = SuffixLength(path, kChainSuffix);
    if (!cut) cut = SuffixLength(path, kConnSuffix);
    if (!cut) return -1;
    if (!ReplaceSuffix(path, &cut, kChainSuffix)) return -1;
    const std::string chainPath = path;
    const long chainSize = SizeOf(chainPath);
    if (!ReplaceSuffix(path, &cut, kConnSuffix)) return -1;
    const std::string connPath = path;
    const long connSize = SizeOf(connPath);
    if (chainSize < 0 || connSize < 0) {
        // On return the path names the file that could not be found, the chain table first,
        // because the caller shows it in its message.
        if (chainSize < 0) ReplaceSuffix(path, &cut, kChainSuffix);
        return -1;
    }
    char typesPath[MAX_PATHNAME_LEN] = "";
    // The connector types come from the program's folder, not the user's, and are optional: a size
    // of -1 just skips them.
    MakePathname(ProgramFolder, kTypesFile, typesPath);
    const long typesSize = SizeOf(typesPath);
    ChainTableSet* set = static_cast<ChainTableSet*>(MemCalloc(MEM_HERE, sizeof(ChainTableSet)));
    if (!set) return -1;
    set->minR = 9e9;
    set->maxR = -9e9;
    // Must come before the tables are read, because row kinds and norm texts are worked out from
    // these settings.
    AskSettings(set);
    // The pool has a fixed size, as the set keeps pointers into it and it could not move. Tables
    // of 3000 and 1000 bytes without a types file give 2 * 4000 + 65536 = 73536 bytes.
    const size_t poolSize = 2 * static_cast<size_t>(chainSize + connSize + (typesSize > 0 ? typesSize : 0)) + 65536;
    set->pool = static_cast<char*>(MemAlloc(MEM_HERE, poolSize));
    if (!set->pool) {
        FreeChainTables(set);
        return -1;
    }
    set->poolPos = set->pool;
    set->poolEnd = set->pool + poolSize;
    ReplaceSuffix(path, &cut, kChainSuffix);
    // A pool too small for the texts stops the reading: no set half read.
    bool ok = (typesSize < 0 || ReadTypes(set, typesPath)) && ReadConns(set, connPath) && ReadChains(set, chainPath);
    FreeAllImportedSheets();
    if (!ok || set->rowCount == 0) {
        FreeChainTables(set);
        return ok ? 0 : -1;
    }
    // Packing places connectors by their contact counts, so the counts must be final before
    // PackConnectors runs.
    FixContactCounts(set);
    if (!AssignGroups(set)) {
        FreeChainTables(set);
        return -1;
    }
    PackConnectors(set);
    *out = set;
    return 0;
}

void FreeChainTables(ChainTableSet* set) {
    if (!set) return;
    MemFree(set->rows);
    MemFree(set->conns);
    MemFree(set->adapters);
    MemFree(set->types);
    MemFree(set->groups);
    // Names, points and norms in the arrays above point into this block and need no freeing of
    // their own.
    MemFree(set->pool);
    MemFree(set);
}

// ----- the import ---------------------------------------------------------------

namespace {

// The steps of one import, in order; once the program is full nothing more is made.
class ChainTablesImport {
public:
    explicit ChainTablesImport(ChainTableSet* set) : set_(set), parent_(StepsHooks.stepTablePanel()) {}

    // Takes over the step: it is handed to ImportAppendStep in every case, so callers must not
    // free it. The result is the step if it went into the program, else NULL.
    StepRecord* Add(StepRecord* s, const char* comment = nullptr) {
        if (full_ || !s) {
            if (s) ImportAppendStep(s);  // full: freed there
            return nullptr;
        }
        // Written before the step is handed over, since a refused step may no longer be used
        // afterwards.
        if (comment) std::snprintf(s->comment, sizeof s->comment, "%s", comment);
        const int r = ImportAppendStep(s);
        if (r < 0) full_ = true;
        return r > 0 ? s : nullptr;
    }

    void Build() {
        // Made first but added second: its constructor extends the set that the "conncrossjacks"
        // step is built from, while the program needs them the other way round. If it cannot be
        // made, both are left out.
        StepRecord* con = MakeImportedStep<StepAddingToChainTables>("translinstrcon", set_, parent_);
        if (con) {
            Add(MakeImportedStep<StepFromChainTables>("conncrossjacks", set_, parent_));
            Add(con);
        }
        // Constructors run here in program order, and the unusedContacts flag tested below is
        // settled by them, so these calls must not be moved after that test.
        const bool chains = Add(MakeImportedStep<StepAddingToChainTables>("translcha", set_, parent_)) != nullptr;
        Add(MakeImportedStep<StepFromChainTables>("setupr", set_, parent_));
        Add(Program_NewFromChainTables(set_, parent_));
        if (set_->unusedContacts)
            Add(MakeImportedStep<StepFromChainTablesText>("chainopts", set_, parent_, "все"), "Выбор всех цепей и неиспользуемых контактов");
        // The tables norm each row for the measurement program; the
        // topology test's own norms are not in them.
        if (Add(MakeImportedStep<StepFromChainTablesIndexed>("testtopology", set_, parent_, 0)))
            ImportNoteDefaultNorms(Program.stepCount - 1, "в таблицах");
        for (int i = 0; i < set_->groupCount; ++i) {
            const ChainTableGroup& g = set_->groups[i];
            // A group with neither voltage needs no insulation or dielectric test, so it gets no
            // selection step either.
            if (g.rizU <= 0 && g.prizU <= 0) continue;
            // A single group needs no selection by number; it is enough to drop the unused
            // contacts chosen earlier, and "*,1-29" leaves out group 30. With several groups,
            // index i is selected as i + 1.
            if (set_->groupCount == 1) {
                if (set_->unusedContacts)
                    Add(MakeImportedStep<StepFromChainTablesText>("chainopts", set_, parent_, "*,1-29"), "Выбор без неиспользуемых контактов");
            } else {
                char number[16], comment[96];
                std::snprintf(number, sizeof number, "%d", i + 1);
                std::snprintf(comment, sizeof comment, "Выбор цепей для проверки по параметрам группы %s", number);
                Add(MakeImportedStep<StepFromChainTablesText>("chainopts", set_, parent_, number), comment);
            }
            if (g.rizU > 0) {
                Add(MakeImportedStep<StepFromChainTablesIndexed>("setupriz", set_, parent_, i));
                Add(MakeImportedStep<StepFromChainTablesIndexed>("testriz", set_, parent_, i));
            }
            if (g.prizU > 0) Dielectric(i);
        }
        if (chains && set_->unusedContacts && (set_->unusedRiz || set_->unusedPriz)) {
            // The tests are added only if this selection went in, as they would otherwise run on
            // the chains selected before.
            if (Add(MakeImportedStep<StepFromChainTablesText>("chainopts", set_, parent_, "все"), "Выбор всех цепей и неиспользуемых контактов")) {
                if (set_->unusedRiz) {
                    // Group 0 is overwritten to carry the panel's values into the step
                    // constructors. This has to stay after the loop, which needs the group's
                    // values from the table.
                    set_->groups[0].rizU = set_->unusedRizU;
                    set_->groups[0].rizNorm = set_->unusedRizMom;
                    Add(MakeImportedStep<StepFromChainTablesIndexed>("setupriz", set_, parent_, 0));
                    Add(MakeImportedStep<StepFromChainTablesIndexed>("testriz", set_, parent_, 0));
                }
                if (set_->unusedPriz) {
                    set_->groups[0].prizU = set_->unusedPrizU;
                    set_->groups[0].prizTime = 1;
                    Dielectric(0);
                }
            }
        }
    }

private:
    // The dielectric setup takes its voltage and time from a test row: the
    // group's parameters are lent to a row of it for the call.
    void Dielectric(int group) {
        int row = 0;
        while (row < set_->rowCount && set_->rows[row].group != group) ++row;
        if (row >= set_->rowCount) return;
        ChainTableRow& r = set_->rows[row];
        // For a group straight from the tables these equal the lent values; they differ when Build
        // has put the panel's values into group 0. The row is restored so that later steps see its
        // own norms.
        const int32_t u = r.prizU, t = r.prizTime;
        r.prizU = set_->groups[group].prizU;
        r.prizTime = set_->groups[group].prizTime;
        // The last argument is a row index here, while the "setupriz" step takes a group index.
        Add(MakeImportedStep<StepFromChainTablesIndexed>("setuppriz", set_, parent_, row));
        r.prizU = u;
        r.prizTime = t;
        Add(MakeImportedStep<StepFromChainTables>("testpriz", set_, parent_));
    }

    // Borrowed: the caller frees the set after Build.
    ChainTableSet* set_;
    int parent_;
    // Once set it stays set, and Add then refuses every further step.
    bool full_ = false;
};

}  // namespace

void ImportChainTablesFrom(const char* chosen) {
    char path[MAX_PATHNAME_LEN];
    // A copy is needed because ReadChainTables rewrites the path and may lengthen it.
    std::snprintf(path, sizeof path, "%s", chosen);
    ImportReportBegin("Импорт файла ПО АСК FERDO");
    ChainTableSet* set = nullptr;
    if (ReadChainTables(path, &set) != 0 || !set) {
        MsgBoxError("Ошибка импорта файла ПО АСК FERDO:\n%s", path);
        ImportReportShow();  // what the tables' reader could not read
        return;
    }
    // Group 30 is the unused contacts' and an option mask has 30 groups.
    if (set->groupCount > kGroupsMax) {
        FreeChainTables(set);
        MsgBoxError("Ошибка импорта файла ПО АСК FERDO:\n%s", path);
        ImportReportShow();
        return;
    }
    // Both refusals above come before this call, so a failed import does not begin a new program.
    StepRecord* first = ImportBeginProgram();
    // The list ends at the first NULL, so a missing connector title shortens it. The names lie in
    // the set's pool and must be used before it is freed.
    const char* names[] = {set->uutName, set->connListTitle, nullptr};
    MainParams_FillFromChainTables(names, std::strstr(chosen, "№") ? 1 : 0, first);
    ChainTablesImport(set).Build();
    FreeChainTables(set);
    // The program is named after the tables: "X-Цепи.txt" or "X-ПС.txt" give "X.qrx".
    size_t cut = 0;
    const size_t n = std::strlen(path);
    if (n >= 11 && SuffixLength(path, kChainSuffix)) cut = std::strlen(kChainSuffix);
    else if (n >= 9 && SuffixLength(path, kConnSuffix)) cut = std::strlen(kConnSuffix);
    ImportCheckSteps();
    if (cut) {
        // With "AB-Цепи.txt" n is 11 and cut is 9, so "AB" is left and the next line makes it
        // "AB.txt".
        path[n - cut] = '\0';
        std::strncat(path, ".txt", sizeof path - std::strlen(path) - 1);  // its extension becomes "qrx"
        ImportFinishProgram(path, 1);
    } else {
        ImportFinishProgram(nullptr, 1);
    }
    ImportReportShow();
}

void ImportChainTables() {
    // Any answer but 0 stops the import before a file is even chosen.
    if (LibrariesHooks.askSaveModified() != 0) return;
    char chosen[MAX_PATHNAME_LEN] = "";
    const int r = FileSelectPopup("", "*Цепи.txt", "*.txt", "Выберите файл", VAL_LOAD_BUTTON, 0, 1, 1, 0, chosen);
    long length = 0;
    // Files of one byte or less are dropped silently, like a cancelled choice.
    if (r != VAL_EXISTING_FILE_SELECTED || !chosen[0] || FileExists(chosen, &length) != 1 || length <= 1) return;
    ImportChainTablesFrom(chosen);
}

// ----- the settings panel's callbacks --------------------------------------------

int tolmex_Close(int panel, int, int event, void*, int, int) {
    // Hiding is the signal that ends the wait in AskSettings; the panel stays loaded because its
    // values are read after that.
    if (event == EVENT_COMMIT) HidePanel(panel);
    return 0;
}

int tolmex_Ena(int, int, int event, void*, int, int) {
    // Works on g_panel and not on the panel passed in, so it does nothing until the handle is
    // stored.
    if (event == EVENT_COMMIT && g_panel > 0) DimRanges();
    return 0;
}

// Zero before the first load and negative after a failed one, so callers should test for a value
// above 0.
int ChainTablesPanel() { return g_panel; }
