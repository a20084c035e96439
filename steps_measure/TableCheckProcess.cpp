// The table check's row reader, its report table and the table processor
// the run and the editor's check pass share, with the run itself.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/common.h"
#include "measure/Measure.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "steps_measure/MeasStep.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "steps_measure/TableCheck.h"

// Turns a table text of contact pairs into measurements, verdicts and a framed report, into linked
// pairs and chains, or into both. TableCheckRun resolves the mode and repeats TableCheckPass,
// which sets up the meter, reads the common norm, calls ProcessCheckTable and logs the summary.
// ProcessCheckTable scans the text once for column widths and again row by row, and its phases
// share one TableRun. A negative total stands for an error throughout, with the failing cell in
// TableErrorPos. The excluded pairs and the measured pair count are globals refilled by the
// processor and read by the pass after it returns.
ExcludedPairsList ExcludedPairsText;
// Counts the pairs whose measuring call returned a non-negative status. TableCheckPass reads it to
// tell a table without faults from one that measured nothing, since both give a total of 0.
int32_t TableMeasuredPairCount = 0;
const TableEditorHooks* ActiveTableEditorHooks = nullptr;

namespace {

// Cell text is compared byte by byte, so the sign is held as its single Windows-1251 byte. A
// literal in a source saved as UTF-8 would be two bytes and would not fit a char.
constexpr char kNumero = '\xB9';  // '№' in Windows-1251

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Also strips '\r', which IsBlank does not count, so that the last cell of a line ending in CR LF
// does not keep it and a line holding just '\r' reads as empty.
void TrimEnd(std::string& s) {
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.pop_back();
}

// A cell from p up to ';', a line feed or the end; p stays on the stop.
std::string ReadCell(const char*& p) {
    while (IsBlank(*p)) ++p;
    // Leading blanks are already skipped here. The caller looks at the character p stops on to
    // tell a finished cell, a remark line and the end of the text apart.
    const char* start = p;
    while (*p && *p != ';' && *p != '\n') ++p;
    std::string cell(start, static_cast<size_t>(p - start));
    TrimEnd(cell);
    return cell;
}

bool IsChainRef(const std::string& cell) { return !cell.empty() && (cell[0] == '#' || cell[0] == kNumero); }

const char* ModeDescr(int32_t mode) {
    return mode >= 0 && mode < MEAS_MODE_COUNT && MeasModeTable[mode].longDescr ? MeasModeTable[mode].longDescr
                                                                                 : "";
}

bool MainUnitOpen() { return instr6483 && instr6483->session != 0; }
constexpr char kNoPairs[] = "В таблице не измерено ни одной пары точек";
const char* MainUnitTitle() { return instr6483 && instr6483->name[0] ? instr6483->name : "VQ6483"; }
// Looks at the first connection of the contact and no further, and that same entry supplies the
// channel stored in a pair.
bool OnMainUnit(const ContactRecord* c) { return c && c->instr[0] && (c->instr[0]->flags & INSTR_MAIN); }

}  // namespace

// ---- rows ---------------------------------------------------------------------------

bool TableRowReader::Next(std::string& c1, std::string& c2, std::string& c3) {
    // Loops over remark lines until a row or the end is found. For "note\nA1;B1;10\n" the first
    // line has no ';' and is dropped, then A1, B1 and 10 are returned as row 1, because row_ grows
    // just at a ';'.
    for (;;) {
        if (!*p_) return false;
        c1 = ReadCell(p_);
        if (*p_ == '\n') {  // a remark
            ++p_;
            continue;
        }
        if (!*p_) {
            // A last line of blanks leaves c1 empty and does not count as open. Text there sets
            // the flag, but row_ is not raised; ScanTableWidths adds that line itself.
            openLine_ = !c1.empty();
            return false;
        }
        ++p_;  // the ';'
        ++row_;
        c2 = ReadCell(p_);
        // The caller passes the same strings for every row, so without this a row with two cells
        // would keep the third cell of the row before it.
        c3.clear();
        if (*p_ == ';') {
            ++p_;
            c3 = ReadCell(p_);
        }
        while (*p_ && *p_ != '\n') ++p_;
        // Whatever follows a third ';' was skipped by the loop above, so a norm or heading text
        // cannot itself contain a ';'.
        if (*p_ == '\n') ++p_;
        return true;
    }
}

// A reference that fails to resolve, or gives several contacts, leaves the cell as it was and
// shows no message. The list is released on both paths.
void AddSingleContactName(std::string& cell) {
    if (!IsChainRef(cell)) return;
    ContactRecord** list = nullptr;
    int errPos = 0;
    char errText[256] = "";
    const int n = ResolveContactRef(1, cell.c_str(), &list, &errPos, errText);
    if (n == 1 && list[0]) cell += std::string("=") + list[0]->name;
    MemFree(list);
}

// Changes the cell as well as measuring it, so the width includes the "=name" that CheckPairRow
// appends later. With 40 characters and commas at indexes 9, 19 and 29, the first piece has 30
// characters and the rest 10, giving a width of 30.
int32_t RefCellWidth(std::string& cell) {
    AddSingleContactName(cell);
    int32_t width = 0;
    size_t at = 0;
    while (cell.size() - at >= 32) {
        // The longest piece ending just after a comma and shorter than 32.
        size_t piece = 0;
        for (size_t k = at; k < cell.size() && k - at + 1 < 32; ++k)
            if (cell[k] == ',') piece = k - at + 1;
        // Without a comma in the first 31 characters the whole remainder becomes one piece. This
        // also keeps the loop moving, as a piece of 0 would repeat forever.
        if (piece == 0) piece = cell.size() - at;
        width = std::max(width, static_cast<int32_t>(piece));
        at += piece;
    }
    return std::max(width, static_cast<int32_t>(cell.size() - at));
}

TableWidths ScanTableWidths(const char* text) {
    TableWidths w;
    TableRowReader reader(text);
    std::string c[3];
    while (reader.Next(c[0], c[1], c[2])) {
        const int32_t a = RefCellWidth(c[0]);
        const int32_t b = RefCellWidth(c[1]);
        w.cell[0] = std::max(w.cell[0], a);
        w.cell[1] = std::max(w.cell[1], b);
        // A row with no contacts is a heading that spans the table, so its text must not widen the
        // norm column.
        if (a || b) w.cell[2] = std::max(w.cell[2], static_cast<int32_t>(c[2].size()));
    }
    // The row count includes headings and a final line without ';'. It sizes the number column and
    // is the divisor of the progress display.
    w.rows = reader.Row() + (reader.EndedOnOpenLine() ? 1 : 0);
    return w;
}

// ---- the report table -----------------------------------------------------------------

namespace {

struct ReportColumn {
    int32_t width;
    bool left;      // left-aligned
    bool trailing;  // a blank after it
};

// Widths w0 to w5 belong to the row number, contact 1, contact 2, norm, value and verdict. The
// lines and T are derived from them, so Build must run again after a width is changed.
struct ReportLayout {
    bool numbered = false;
    int32_t w[6] = {};  // w0 .. w5
    std::vector<ReportColumn> columns;
    std::string top, closing, separator;
    int32_t T = 0;
    std::vector<std::string> header;  // none, one or two lines

    void Build(const TableReportConfig& c) {
        columns.clear();
        if (numbered) columns.push_back({w[0], false, false});
        columns.push_back({w[1], true, false});
        columns.push_back({w[2], true, false});
        // The swap exchanges norm and value while the trailing blank stays with the second of the
        // two. Titles and data cells must be pushed in this same order, as WriteTableHead and
        // WriteCheckTableRow do.
        if (c.swapcheckval) {
            columns.push_back({w[4], true, false});
            columns.push_back({w[3], false, true});
        } else {
            columns.push_back({w[3], true, false});
            columns.push_back({w[4], false, true});
        }
        columns.push_back({w[5], false, true});
        // An empty row gives the true line length, so T cannot drift from the row format. Widths
        // 10, 10, 8, 12 and 6 without numbering add up to 46; with six bars and two trailing
        // blanks T is 54.
        separator = Row(std::vector<std::string>(columns.size()));
        T = static_cast<int32_t>(separator.size());
        for (char& ch : separator)
            if (ch == ' ') ch = '_';
        top.assign(static_cast<size_t>(T), '_');
        closing = "|" + std::string(static_cast<size_t>(std::max(T - 2, 0)), '_') + "|";
    }
    // The row format filled with the texts (one per column).
    std::string Row(const std::vector<std::string>& cells) const {
        std::string line;
        for (size_t i = 0; i < columns.size(); ++i) {
            const ReportColumn& col = columns[i];
            const std::string& t = i < cells.size() ? cells[i] : std::string();
            // A text longer than its column is not cut. It gets no padding and pushes the rest of
            // the line to the right.
            const size_t pad = t.size() < static_cast<size_t>(col.width) ? col.width - t.size() : 0;
            line += '|';
            if (!col.left) line.append(pad, ' ');
            line += t;
            if (col.left) line.append(pad, ' ');
            if (col.trailing) line += ' ';
        }
        return line + "|";
    }
    // The heading-row format filled with the text.
    std::string Heading(const std::string& text) const {
        // W is chosen so that the line comes out T long. With widths summing to 46, W is 49, and
        // the three characters before the text and two after it make 54.
        int32_t W = w[1] + w[2] + w[3] + w[4] + w[5] + 3;
        if (numbered) W += w[0] + 1;
        std::string line = "|  " + text;
        if (text.size() < static_cast<size_t>(W)) line.append(static_cast<size_t>(W) - text.size(), ' ');
        return line + " |";
    }
    // "|", the text from column k, blanks up to T-1 characters, "|".
    std::string Framed(const std::string& text, size_t k) const {
        std::string line = "|" + std::string(k, ' ') + text;
        if (line.size() < static_cast<size_t>(T - 1)) line.append(static_cast<size_t>(T - 1) - line.size(), ' ');
        return line + "|";
    }
};

// The header in one line, or two split at a blank near its middle when it
// is longer than 82 characters.
std::vector<std::string> SplitHeader(const std::string& h) {
    // An empty header gives no lines, which makes WriteTableHead leave out the whole header block,
    // the mode line included.
    if (h.empty()) return {};
    if (h.size() <= 82) return {h};
    const size_t m = h.size() / 2;
    for (size_t k = 0; k < m; ++k) {
        // Searches outward from the middle, left before right at equal distance. For 100
        // characters with blanks at 47 and 52, the one at 52 is found first, at distance 2. The
        // blank itself is dropped; a header without a blank stays in one line.
        for (size_t at : {m - k, m + k}) {
            if (at < h.size() && h[at] == ' ') return {h.substr(0, at), h.substr(at + 1)};
        }
    }
    return {h};
}

ReportLayout MakeLayout(const TableWidths& widths, const std::string& header, const NormCriterion* common) {
    const TableReportConfig& c = ActiveTableReportConfig;
    ReportLayout L;
    L.header = SplitHeader(header);
    L.numbered = c.col_line[0] != '\0';
    // The title sets the least width, and a longer cell is held to 31, the longest comma piece
    // RefCellWidth forms. A cell of 40 therefore gives 31 unless the title is longer still.
    auto limited = [](int32_t cell, const char* title) {
        const int32_t t = static_cast<int32_t>(std::strlen(title));
        return cell < t ? t : std::min(cell, 31);
    };
    L.w[1] = limited(widths.cell[0], c.col_cont1);
    L.w[2] = limited(widths.cell[1], c.col_cont2);
    L.w[3] = std::max(widths.cell[2], static_cast<int32_t>(std::strlen(c.col_check)));
    // Rows without a norm of their own print the common norm's text, so the column has to hold
    // that as well.
    if (common) L.w[3] = std::max(L.w[3], static_cast<int32_t>(std::strlen(common->source)));
    L.w[4] = std::max(static_cast<int32_t>(std::strlen(c.col_val)), 12);
    L.w[5] = static_cast<int32_t>(
        std::max({std::strlen(c.col_passfail), std::strlen(c.msg_pass), std::strlen(c.msg_fail)}));
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", widths.rows);
    L.w[0] = std::max(static_cast<int32_t>(std::strlen(c.col_line)), static_cast<int32_t>(std::strlen(digits)));
    L.Build(c);
    size_t longest = 0;
    for (const std::string& line : L.header) longest = std::max(longest, line.size());
    // Widens the table until the longest header line and its two bars fit. Each turn adds at most
    // one character to each of five columns, starting with contact 1. If 7 are missing, the first
    // turn adds 5 and the second 2, so both contact columns grow by 2 and the others by 1. Build
    // must be called inside the loop, since it refreshes T.
    while (static_cast<int32_t>(longest) + 2 > L.T) {
        const int32_t d = static_cast<int32_t>(longest) + 2 - L.T;
        ++L.w[1];
        if (d > 1) ++L.w[2];
        if (d > 2) ++L.w[3];
        if (d > 3) ++L.w[4];
        if (d > 4) ++L.w[5];
        L.Build(c);
    }
    return L;
}

void WriteTableHead(const ReportLayout& L, int32_t mode) {
    const TableReportConfig& c = ActiveTableReportConfig;
    LogMsg(LOG_INFO, "%s", L.top.c_str());
    if (!L.header.empty()) {
        for (const std::string& line : L.header) {
            const int32_t len = static_cast<int32_t>(line.size());
            // Centres the line between the bars, with an odd spare blank going to the left. For T
            // 54 and length 21 this is (54 - 21 - 2 + 1) / 2 = 16, leaving 15 on the right. A line
            // that fills the frame starts at 0.
            const int32_t k = len + 2 >= L.T ? 0 : (L.T - len - 2 + 1) / 2;
            LogMsg(LOG_INFO, "%s", L.Framed(line, static_cast<size_t>(k)).c_str());
        }
        // The mode is written inside the frame just when there is a header. For a table without
        // one, TableCheckPass logs it before the table.
        if (c.logmode) {
            char text[320];
            std::snprintf(text, sizeof text, "  Режим измерения: %s", ModeDescr(mode));
            LogMsg(LOG_INFO, "%s", L.Framed(text, 0).c_str());
        }
        LogMsg(LOG_INFO, "%s", L.closing.c_str());
    }
    std::vector<std::string> titles;
    if (L.numbered) titles.emplace_back(c.col_line);
    titles.emplace_back(c.col_cont1);
    titles.emplace_back(c.col_cont2);
    titles.emplace_back(c.swapcheckval ? c.col_val : c.col_check);
    titles.emplace_back(c.swapcheckval ? c.col_check : c.col_val);
    titles.emplace_back(c.col_passfail);
    LogMsg(LOG_INFO, "%s", L.Row(titles).c_str());
    LogMsg(LOG_INFO, "%s", L.closing.c_str());
}

// The next piece of a contact text for a column of the width.
std::string NextPiece(const std::string& text, size_t& at, int32_t width) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    const size_t rest = text.size() - at;
    size_t take = rest;
    if (rest > static_cast<size_t>(width)) {
        size_t piece = 0;
        // Cuts after the last comma that still fits. "A1,A2,A3,A4,A5" in a width of 10 gives
        // "A1,A2,A3," and then "A4,A5". With no comma in reach the whole rest is taken, wider than
        // the column.
        for (size_t k = at; k < text.size() && k - at + 1 <= static_cast<size_t>(width); ++k)
            if (text[k] == ',') piece = k - at + 1;
        if (piece) take = piece;
    }
    std::string out = text.substr(at, take);
    at += take;
    return out;
}

// One data row, continued on further lines while a contact text is left.
void WriteCheckTableRow(const ReportLayout& L, int32_t mode, int32_t rowNumber, bool failed,
                        const std::string& c1, const std::string& c2, const std::string* norm,
                        const std::string* result) {
    const TableReportConfig& c = ActiveTableReportConfig;
    size_t a = 0, b = 0;
    bool first = true;
    // Trailing blanks do not count as text left over; otherwise they would cause one more line
    // with empty contact cells.
    auto left = [](const std::string& t, size_t at) {
        while (at < t.size() && IsBlank(t[at])) ++at;
        return at < t.size();
    };
    while (left(c1, a) || left(c2, b)) {
        std::vector<std::string> cells;
        if (L.numbered) {
            char number[16] = "";
            if (first && rowNumber) std::snprintf(number, sizeof number, "%d", rowNumber);
            cells.emplace_back(number);
        }
        cells.push_back(NextPiece(c1, a, L.w[1]));
        cells.push_back(NextPiece(c2, b, L.w[2]));
        // Number, norm, value and verdict belong to the first line. Continuation lines carry
        // contact pieces alone, but keep the log level of the row.
        std::string n = first && norm ? *norm : std::string();
        std::string v = first && result ? *result : std::string();
        std::string verdict;
        // A row without a norm gets no verdict, since there is nothing to pass or fail against.
        if (first && norm) verdict = failed ? c.msg_fail : c.msg_pass;
        if (mode == 3) {
            verdict = first ? (c.swapcheckval ? n : v) : std::string();
            n.clear();
            v.clear();
        }
        cells.push_back(c.swapcheckval ? v : n);
        cells.push_back(c.swapcheckval ? n : v);
        cells.push_back(verdict);
        LogMsg(failed ? LOG_ERROR : LOG_INFO, "%s", L.Row(cells).c_str());
        first = false;
    }
}

}  // namespace

// ---- the table processor --------------------------------------------------------------

int32_t ResolveTableMode(const char* mode) {
    if (MatchKeyword(mode, "PROGUSERMODE", nullptr)) return 0;
    const MeasModeIndex index = FindMeasModeByKeyword(mode);
    // Index 0 is reserved for the keyword tested above, so a lookup that gives 0 is refused like
    // one outside the mode table.
    return index >= 1 && index < MEAS_MODE_COUNT ? index : -1;
}

int ParseCommonNorm(const char* text, NormCriterion* crit, bool measuring, bool strict) {
    const char* p = text;
    while (IsBlank(*p)) ++p;
    *crit = NormCriterion{};
    // The parser also fills crit->source with the norm's text. The report shows it for rows that
    // fall back on the common norm, and MakeLayout sizes the column by it.
    const int r = ParseCriterion(0, &p, crit, crit->source);
    if (r < 0 || (strict && *SkipBlanks(p))) {
        ShowStatusError("%s", "Ошибка в указании общих границ проверки");
        return -1;
    }
    if (r == 0 && measuring) {
        ShowStatusError("%s", "Не указаны общие границы проверки");
        return -1;
    }
    return 0;
}

uint32_t TableCheckFlags(const TableCheckRecord* r) {
    uint32_t f = 0;
    if (r->runmode == 0 || r->runmode == 2) f |= TBL_MEASURE;
    if (r->runmode == 1 || r->runmode == 2) {
        f |= TBL_CHAINS;
        // Adding to and logging chains have a meaning just when chains are made, so these settings
        // are ignored in a run that measures only.
        if (r->addchains) f |= TBL_ADD_CHAINS;
        if (r->logchains) f |= TBL_LOG_CHAINS;
    }
    if (r->skipnfound) f |= TBL_SKIP_NOT_FOUND;
    return f;
}

namespace {

// The contact list of a reference cell, freed with the holder.
struct ContactList {
    // The holder owns the list, and a plain copy would free the same pointer twice. Pass it by
    // reference, and call Reset before resolving the next row into it.
    ContactRecord** list = nullptr;
    int count = 0;
    ~ContactList() { MemFree(list); }
    void Reset() {
        MemFree(list);
        list = nullptr;
        count = 0;
    }
};

// What a check row's norm gives.
struct RowNorm {
    NormCriterion own{};
    // May point to own inside this same object, so a copied or moved RowNorm would still refer to
    // the old one. It stays NULL when the row is not judged.
    const NormCriterion* used = nullptr;  // own or the common one; NULL: no norm
    std::string text;                     // the norm shown in the report
};

// The norm of a check row; 0, or -1 after the message.
int ParseRowNorm(std::string& cell, int32_t row, const NormCriterion* common, RowNorm& out, bool& commasAccepted) {
    if (cell.find(',') != std::string::npos) {
        // The answer is kept in commasAccepted for the whole pass, so once commas are accepted the
        // editor does not ask again. Without hooks, as in a run, a comma is an error.
        if (!commasAccepted && ActiveTableEditorHooks && ActiveTableEditorHooks->acceptCommas)
            commasAccepted = ActiveTableEditorHooks->acceptCommas() != 0;
        if (!commasAccepted) {
            ShowStatusError("%s", "Десятичный символ должен быть точкой, а не запятой");
            return -1;
        }
        // The cell itself is changed, so "1,5" is parsed and shown as "1.5", and the same text
        // goes back to the editor's table.
        std::replace(cell.begin(), cell.end(), ',', '.');
        if (ActiveTableEditorHooks && ActiveTableEditorHooks->writeNorm)
            ActiveTableEditorHooks->writeNorm(row, cell.c_str());
    }
    const char* start = cell.c_str();
    const char* p = start;
    char text[128] = "";
    const int r = ParseCriterion(1, &p, &out.own, text);
    const int n = out.own.kind;
    if (r == -2) {
        ShowStatusError("%s", "Ошибка указания границ больше/меньше");
        return -1;
    }
    // Kind 2 is accepted for the common norm but refused in a row, since it depends on a value
    // that a row supplies.
    if (r == -1 || n == 2) {
        ShowStatusError("%s", "Ошибка синтаксиса");
        return -1;
    }
    // The norm shown is the criterion's own text, however long.
    auto ownText = [&](const char* end) {
        std::string t(start, static_cast<size_t>(end - start));
        TrimEnd(t);
        while (!t.empty() && t.back() == '\n') t.pop_back();
        return t;
    };
    // The row gives a bare value and takes its bounds from the common norm. A row reading 100 gets
    // a copy of the common criterion with nominal 100 and kind 1; the common one stays unchanged
    // for the following rows.
    if (r == 0 && n == 1) {
        if (!common || common->kind != 2) {
            ShowStatusError("%s", "Определено только значение, но нет критерия нормы!");
            return -1;
        }
        char token[128] = "";
        int length = 0, ok = 0;
        double value = 0.0;
        const char* q = SkipBlanks(start);
        const char* end = ParseNumOperand(q, token, sizeof token - 1, &length, &ok, &value);
        if (!ok) return 0;  // no number: the row has no norm
        out.own = *common;
        out.own.kind = 1;
        out.own.nominal = value;
        out.used = &out.own;
        out.text = ownText(end ? end : p);
        return 0;
    }
    if (r == 0) {
        // An empty cell falls back on the common norm, except on kind 2, which needs a value from
        // the row. Such a row is still measured, but not judged.
        if (common && common->kind != 2) {
            out.used = common;
            out.text = common->source;
        }
        return 0;
    }
    out.used = &out.own;
    out.text = ownText(p);
    return 0;
}

// Why the meter configured now cannot judge a row's norm in the table's mode
// (a resistance's upper bound finer than its resolution, an insulation's
// lower bound above its top, a capacitance beyond its ranges); "" when it can.
std::string RowNormBeyondMeter(int32_t mode, const NormCriterion& norm, int32_t row) {
    double least = 0.0, greatest = 0.0;
    // An open side of the norm is not finite, and the checks below leave it out. Modes other than
    // 1, 2 and 8 are not limited here.
    CriterionSpan(norm.boundCodes, norm.bounds, norm.nominal, &least, &greatest);
    const std::string what = "Норма строки " + std::to_string(row) + " (" + norm.source + ")";
    if (mode == 1 && std::isfinite(greatest)) return NormBeyondMeter(SCOPE_CONTINUITY, 0.0, greatest, what.c_str());
    if (mode == 2 && std::isfinite(least)) return NormBeyondMeter(SCOPE_INSULATION, least, 0.0, what.c_str());
    if (mode == 8) return NormBeyondMeter(SCOPE_CAPACITANCE, least, greatest, what.c_str());
    return std::string();
}

// A pair for the chains: both contacts on the main unit; 0, 1 or 2 for the
// column of the contact that is not (its message shown unless skipping).
int PairOffMainUnit(const ContactList& g1, const ContactList& g2, bool skip) {
    const ContactList* groups[2] = {&g1, &g2};
    for (int k = 0; k < 2; ++k) {
        // Reads list[0] without a test, so both references must have resolved to at least one
        // contact before this is called.
        const ContactRecord* c = groups[k]->list[0];
        if (OnMainUnit(c)) continue;
        if (!skip)
            ShowStatusError("Контакт %d: Контакт %s не подключен к коммутатору %s", k + 1, c ? c->name : "",
                            MainUnitTitle());
        return k + 1;
    }
    return 0;
}

void ExcludeRow(const std::string& c1, const std::string& c2) {
    ExcludedPairsText.text += c1 + ", " + c2 + "\n";
    ++ExcludedPairsText.count;
}

void SourceOffIfOn() {
    if (!d6483) return;
    if (d6483->meas.hvOn) HighVoltSourceOff();
    if (d6483->meas.currentSourceOn && !WithoutHardware && MainSession()) {
        UnitSourceOff(MainSession());
        d6483->meas.currentSourceOn = 0;
    }
}

void SetupModeOnce(int32_t mode) {
    if (mode == 11 && d6483) d6483->meas.blocks[MEAS_KIND_R].r.sourceMode = 2;
    SetupMeasMode(mode);
}

// Watches a failed pair again, the operator ending it with STOP.
void MeasureOnFail(int32_t mode, double m, const std::string& c1, const std::string& c2) {
    int added = 0;
    ShowMeasOnFailCells(c1.c_str(), c2.c_str(), &added);
    // The window settings are changed for this one measurement and put back afterwards, so the
    // next row runs with the table's own. The values read here are dropped and do not alter the
    // fault count.
    const int32_t windowOn = d6483->meas.timeWindowOn;
    const double window = d6483->meas.timeWindow;
    d6483->meas.timeWindowOn = 1;
    d6483->meas.timeWindow = 9999.0;
    double v = 0.0, v2 = 0.0;
    char text[64] = "";
    MeasureInModeRow(mode, m, &v, &v2, text);
    d6483->meas.timeWindowOn = windowOn;
    d6483->meas.timeWindow = window;
    HideMeasOnFailCells(added);
}

// One pass of the table processor: what its phases share.
struct TableRun {
    // The first ten members, up to reported, are filled by position in ProcessCheckTable. Adding
    // or reordering one means changing that initializer too.
    uint32_t flags;
    int32_t mode;
    int32_t measonfail;
    MeasProgMeasureFn measure;
    const NormCriterion* common;
    TableErrorPos* pos;
    // reported is set when the rows are measured and a measuring function is given; the editor's
    // pass therefore writes no report lines.
    bool measuring, chains, skip, reported;
    ReportLayout layout{};
    // What was written last decides the line drawn before the next entry: nothing after the head,
    // the closing line after a heading, the separator between data rows.
    enum class Last { Head, Data, Heading } last = Last::Head;
    int32_t total = 0;
    bool commasAccepted = false;
    // Once set it stays set for the pass, even after the source is switched off, so that EndTable
    // knows to wait before it releases the relays.
    bool hvWasOn = false;
    std::vector<PairRecord> newPairs{};
    std::string cell[3]{};
    ContactList g1{}, g2{};
};

// What a row leaves the table to do: the next row, or the end.
enum class RowStep { Next, End };

// The header with its message references expanded in the table's mode.
std::string ExpandedHeader(const TableCheckRecord* r, int32_t mode) {
    std::string header = r ? r->header : "";
    if (!header.empty()) {
        const char* at = header.c_str();
        const ValueFormatter formatter = mode >= 0 && mode < MEAS_MODE_COUNT ? MeasModeTable[mode].formatter : nullptr;
        // The expanded text comes back in the shared buffer and is copied at once. If the
        // expansion fails, the header is shown as written.
        if (ExpandMessageText(mode, formatter, &at, nullptr) == 0) header = UndoublePercent(SharedTextBuffer);
    }
    return header;
}

// A row with a text and no contacts: a heading in the report.
void WriteHeadingRow(TableRun& t) {
    if (t.cell[2].empty() || !t.reported) return;
    if (t.last == TableRun::Last::Data) LogMsg(LOG_INFO, "%s", t.layout.closing.c_str());
    std::string line = t.cell[2];
    const char* at = t.cell[2].c_str();
    if (ExpandMessageText(0, nullptr, &at, nullptr) == 0) line = UndoublePercent(SharedTextBuffer);
    LogMsg(LOG_INFO, "%s", t.layout.Heading(line).c_str());
    t.last = TableRun::Last::Heading;
}

// The two contact references of a row: a row not found is left out when
// skipping, else the table ends with -1, as it does for two references to
// the same contact. True when the row goes on to its norm.
bool ResolveRowContacts(TableRun& t, RowStep& step) {
    // Starts as End so that each error return stops the table. The path of an excluded row is the
    // one that changes it to Next.
    step = RowStep::End;
    bool excluded = false;
    ContactList* groups[2] = {&t.g1, &t.g2};
    for (int k = 0; k < 2 && !excluded; ++k) {
        t.pos->column = k + 1;
        int errPos = 0;
        char errText[256] = "";
        groups[k]->count = ResolveContactRef(1, t.cell[k].c_str(), &groups[k]->list, &errPos, errText);
        if (groups[k]->count < 0) {
            groups[k]->count = 0;
            if (t.skip) {
                excluded = true;
                break;
            }
            ShowStatusError("Контакт %d: %s", k + 1, errText);
            t.total = -1;
            return false;
        } else if (groups[k]->count == 0) {
            // A reference that gives no contact ends the table even when skipping is on. Skipping
            // covers references that fail to resolve and contacts off the main unit.
            ShowStatusError("Контакт %d не определен", k + 1);
            t.total = -1;
            return false;
        }
    }
    // Must stay behind the excluded test: a reference that failed may have left no list, and
    // PairOffMainUnit reads its first entry.
    if (!excluded && t.chains) {
        const int off = PairOffMainUnit(t.g1, t.g2, t.skip);
        if (off) {
            t.pos->column = off;
            if (!t.skip) {
                t.total = -1;
                return false;
            }
            excluded = true;
        }
    }
    if (excluded) {
        ExcludeRow(t.cell[0], t.cell[1]);
        step = RowStep::Next;
        return false;
    }
    t.pos->column = 2;
    const ContactRecord* a = t.g1.list[0];
    const ContactRecord* b = t.g2.list[0];
    // Compares instrument and channel rather than names, so two names for one point are refused as
    // well.
    if (a->instr[0] == b->instr[0] && a->chan[0] == b->chan[0]) {
        ShowStatusError("%s", "Контакты 1 и 2 должны быть разными");
        t.total = -1;
        return false;
    }
    return true;
}

// The row's norm, read and judged against the meter; false (the table
// ends with -1) when it is wrong.
bool ReadRowNorm(TableRun& t, int32_t row, RowNorm& norm) {
    t.pos->column = 3;
    if (ParseRowNorm(t.cell[2], row, t.common, norm, t.commasAccepted) < 0) {
        t.total = -1;
        return false;
    }
    // A chains-only table may carry norms the meter cannot judge, because nothing is measured
    // against them there.
    if ((t.measuring || (t.flags & TBL_JUDGE_NORMS)) && norm.used) {
        const std::string why = RowNormBeyondMeter(t.mode, *norm.used, row);
        if (!why.empty()) {
            ShowStatusError("%s", why.c_str());
            t.total = -1;
            return false;
        }
    }
    return true;
}

// The row measured in the range m: the measurement's status (negative ends
// the table).
int32_t MeasureRow(TableRun& t, double m, double& v1, double& v2, int& two, char (&resultText)[64]) {
    if (!WithoutHardware && !MainUnitOpen()) {
        // Nothing could be measured: never a value made up for a real run.
        ShowStatusError("Ошибка: не открыт инструмент %s!", MainUnitTitle());
        return -1;
    }
    int32_t status = 0;
    // With hardware the first test already decides and the mode check is not called. Without
    // hardware it stands in front of the measuring call, and a refusal ends the table with -1.
    if (!WithoutHardware || CheckModeForPoint(t.mode, t.g1.count, t.g1.list, t.g2.count > 0) >= 0) {
        status = t.measure(t.mode, m, t.g1.count, t.g1.list, t.g2.count, t.g2.list, t.cell[0].c_str(),
                           t.cell[1].c_str(), &v1, &v2, &two, resultText);
        if (status >= 0) ++TableMeasuredPairCount;
    } else {
        status = -1;
    }
    // Mode 3 shows a word taken from the status instead of the formatted value. A negative status
    // also gets the failing word, but the caller ends the table before it is written.
    if (t.mode == 3) {
        std::snprintf(resultText, sizeof resultText, "%s", status == 0 ? "Норма" : "ПРОБОЙ");
    } else if (!MainUnitOpen()) {
        // The dry run without a unit shows the model's stand-in value.
        v1 = 1.23456456456456;
        const MeasModeRow& mr = MeasModeTable[t.mode];
        std::snprintf(resultText, sizeof resultText, "%s", mr.formatter ? mr.formatter(v1) : FormatModeValue(t.mode, v1));
    }
    if (d6483->meas.hvOn) t.hvWasOn = true;
    return status;
}

// A pair row: its contacts, its norm, its measurement, its verdict and its
// line in the report.
RowStep CheckPairRow(TableRun& t, int32_t row) {
    RowStep step;
    if (!ResolveRowContacts(t, step)) return step;
    RowNorm norm;
    if (!ReadRowNorm(t, row, norm)) return RowStep::End;
    // Names are added after the references have been resolved, since the cell text is what the
    // resolver reads. Excluded rows are listed earlier and so keep their original text.
    for (int k = 0; k < 2; ++k) AddSingleContactName(t.cell[k]);
    // The largest magnitude the norm admits is the measurement's range.
    double m = 0.0;
    int bounds = 0;
    if (norm.used) {
        // The first two bound codes apply to v1 and the next two to v2. A sum of 0 in bounds means
        // the norm has no usable limit, and the row is then treated as having none.
        bounds += CriterionMaxMagnitude(norm.used->boundCodes, norm.used->bounds, norm.used->nominal, &m);
        bounds += CriterionMaxMagnitude(norm.used->boundCodes + 2, norm.used->bounds + 2, norm.used->nominal, &m);
    }
    if (t.chains) {
        PairRecord p{};
        p.point1 = t.g1.list[0]->chan[0];
        p.point2 = t.g2.list[0]->chan[0];
        if (bounds) p.norm = *norm.used;
        // Stored before measuring, so a pair that fails its norm still becomes part of the chains.
        // An error discards them all, because EndTable merges just for a total of 0 or more.
        t.newPairs.push_back(p);
    }
    double v1 = 0.0, v2 = 0.0;
    int two = 0;
    char resultText[64] = "";
    const int32_t status = t.measure ? MeasureRow(t, m, v1, v2, two, resultText) : 0;
    if (status < 0) {
        t.total = status;
        return RowStep::End;
    }
    // These two codes are handled before the plain count below, so their numeric values are not
    // added to the total. Neither writes a report line.
    if (status == MEASFN_NOTHING_MORE) return RowStep::Next;
    if (status == MEASFN_COUNT_ONCE) {
        ++t.total;
        return RowStep::Next;
    }
    bool failed = false;
    if (status > 0) {
        t.total += status;
        failed = true;
    }
    if (!t.measuring) return RowStep::Next;
    if (bounds) {
        // A norm violation is one fault on top of those the measurement reported. Status 2 with v1
        // outside its bounds adds 3 to the total, yet the row is printed as failed once.
        if (CheckCriterion(norm.used->boundCodes, norm.used->bounds, norm.used->nominal, v1) != 0 ||
            (two && CheckCriterion(norm.used->boundCodes + 2, norm.used->bounds + 2, norm.used->nominal, v2) != 0)) {
            ++t.total;
            failed = true;
        }
    }
    if (t.measure) {
        if (t.last == TableRun::Last::Heading) LogMsg(LOG_INFO, "%s", t.layout.closing.c_str());
        else if (t.last == TableRun::Last::Data) LogMsg(LOG_INFO, "%s", t.layout.separator.c_str());
        const std::string value = resultText;
        WriteCheckTableRow(t.layout, t.mode, row, failed, t.cell[0], t.cell[1], bounds ? &norm.text : nullptr, &value);
        t.last = TableRun::Last::Data;
    }
    // A mode that holds a test voltage never keeps it on for the operator.
    if (failed && bounds && t.mode != 2 && t.mode != 3 && t.measonfail && t.measure && !WithoutHardware &&
        MainUnitOpen())
        MeasureOnFail(t.mode, m, t.cell[0], t.cell[1]);
    return RowStep::Next;
}

// The pairs already described first, then each new pair that no pair of the
// list joins already, in either order; the chains built from them.
void MergeTablePairs(const std::vector<PairRecord>& newPairs, uint32_t flags) {
    if (newPairs.empty()) {
        ClearChainModel();
        return;
    }
    // The existing pairs and the new array are both prepared before ClearChainModel runs, because
    // the clearing must not come before the old list is copied.
    std::vector<PairRecord> merged(d6483->pairs, d6483->pairs + std::max(d6483->pairCount, 0));
    std::set<std::pair<int32_t, int32_t>> seen;
    // The smaller point goes first, so an existing 3-7 and a new 7-3 share one key and the new one
    // is dropped together with its norm. A new 3-8 is added.
    for (const PairRecord& p : merged) seen.emplace(std::min(p.point1, p.point2), std::max(p.point1, p.point2));
    for (const PairRecord& p : newPairs)
        if (seen.emplace(std::min(p.point1, p.point2), std::max(p.point1, p.point2)).second) merged.push_back(p);
    auto* list = static_cast<PairRecord*>(MemAlloc(MEM_HERE, sizeof(PairRecord) * merged.size()));
    ClearChainModel();
    if (list) {
        std::copy(merged.begin(), merged.end(), list);
        // The array now belongs to the model and must not be freed here. If the allocation failed,
        // the model is left cleared.
        d6483->pairs = list;
        d6483->pairCount = static_cast<int32_t>(merged.size());
        BuildChainsFromPairs(list, d6483->pairCount, (flags & TBL_LOG_CHAINS) ? 1 : 0);
    }
}

// After the last row: the report closed, the sources off, every
// connection released, the chains of the pairs read.
void EndTable(TableRun& t) {
    t.pos->column = std::max(t.pos->column, 1);
    if (t.reported) LogMsg(LOG_INFO, "%s", t.layout.top.c_str());
    // Taken before the sources go off, since the state could no longer be seen afterwards. The
    // order is sources off, a wait if high voltage was used, then relays, so that contacts do not
    // open under voltage.
    if (d6483->meas.hvOn) t.hvWasOn = true;
    SourceOffIfOn();
    if (!WithoutHardware && MainSession()) {
        if (t.hvWasOn) Delay(0.05);
        ReleaseAllRelays(MainSession());
    }
    // A pass stopped by the operator has a total of 0 or more, so the pairs read up to that point
    // are still merged.
    if (t.chains && t.total >= 0) MergeTablePairs(t.newPairs, t.flags);
    AttentionHighVolt(0, 0);
}

}  // namespace

int32_t ProcessCheckTable(TableCheckRecord* r, uint32_t flags, int32_t mode, const char* text, int32_t measonfail,
                          MeasProgMeasureFn measure, const NormCriterion* common, TableErrorPos* pos) {
    TableErrorPos own;
    if (!pos) pos = &own;
    *pos = TableErrorPos{};
    if (!d6483 || !text) return 0;
    const bool measuring = (flags & TBL_MEASURE) != 0;
    TableRun t{flags,     mode,      measonfail, measure, common, pos, measuring, (flags & TBL_CHAINS) != 0,
               (flags & TBL_SKIP_NOT_FOUND) != 0, measuring && measure};
    ExcludedPairsText = ExcludedPairsList{};
    TableMeasuredPairCount = 0;
    if (t.chains && !(flags & TBL_ADD_CHAINS)) ClearChainModel();
    // The whole text is scanned ahead of the rows, because the column widths must be known before
    // the first report line is written.
    const TableWidths widths = ScanTableWidths(text);
    if (t.chains && widths.rows) t.newPairs.reserve(static_cast<size_t>(widths.rows));

    const std::string header = ExpandedHeader(r, mode);
    if (measuring) t.layout = MakeLayout(widths, header, common);
    if (t.reported) WriteTableHead(t.layout, mode);
    if (widths.rows > 1) {
        SetStepProgress(0.0);
        SetTestReadyPictVisible(1);
    }
    if (t.reported && mode > 0 && mode < MEAS_MODE_COUNT && MeasModeTable[mode].driverMode != 0) SetupModeOnce(mode);

    TableRowReader reader(text);
    while (!StopRequested) {
        if (!reader.Next(t.cell[0], t.cell[1], t.cell[2])) break;
        t.g1.Reset();
        t.g2.Reset();
        const int32_t row = reader.Row();
        // Set before anything in the row can fail, so an error returned from here on names the
        // right cell.
        pos->row = row;
        pos->column = 1;
        if (widths.rows > 1) SetStepProgress(row * 100.0 / widths.rows);
        PumpEventsIfDue();
        // Handling events can raise the stop request, so it is tested again before the row's
        // measurement begins.
        if (StopRequested) break;
        // A source left on by the row before is switched off before this row's contacts are
        // connected.
        if (d6483->meas.hvOn || d6483->meas.currentSourceOn) {
            t.hvWasOn = t.hvWasOn || d6483->meas.hvOn;
            SourceOffIfOn();
        }
        if (t.cell[0].empty() && t.cell[1].empty()) {
            WriteHeadingRow(t);
            continue;
        }
        if (CheckPairRow(t, row) == RowStep::End) break;
    }
    EndTable(t);
    return t.total;
}

// ---- the run ----------------------------------------------------------------------------

namespace {

const char kLoopTitle[] = "Табличная проверка";
const char kQuestion[] = "При проверке обнаружены несоответствия нормам.\nВыберите необходимое действие:";

void SetAttr21(int32_t mode, int on) {
    if (WithoutHardware || !MainUnitOpen()) return;
    const int32_t code = mode >= 0 && mode < MEAS_MODE_COUNT ? MeasModeTable[mode].driverMode : 0;
    // The attribute is 1 just for driver modes 2 and 3 with on set. Calling with on 0 clears it
    // whatever the mode.
    UnitSetAttribute(MainSession(), 0, 21, on && (code == 2 || code == 3) ? 1 : 0);
}

}  // namespace

int32_t TableCheckPass(TableCheckRecord* r) {
    const uint32_t flags = TableCheckFlags(r);
    const bool measuring = (flags & TBL_MEASURE) != 0;
    // Returns before any set-up, so there is nothing to undo. Past the next line every return has
    // to go through end, which restores the sleep policy and the meter mode.
    if (!r->text || !r->text[0]) return measuring ? NothingToMeasure(kNoPairs) : 0;
    SetSleepPolicy(1);
    const int32_t mode = r->modeIndex;
    // The high-voltage modes hold the guard: every way out takes the voltage down.
    std::unique_ptr<HighVoltGuard> guard;
    if (measuring && (mode == 2 || mode == 3))
        guard = std::make_unique<HighVoltGuard>(mode == 3 ? HighVoltGuard::HV_ORDER_STRENGTH
                                                          : HighVoltGuard::HV_ORDER_INSULATION);
    // The guard is released first, so the voltage is down before the meter is put back to mode 0.
    auto end = [&](int32_t total) {
        if (guard) guard->Release();
        SetSleepPolicy(2);
        SetupMeasMode(0);
        return total;
    };
    if (measuring && !r->header[0] && ActiveTableReportConfig.logmode) {
        LogMsg(LOG_INFO, "%s", "__________________________________________________\n");
        LogMsg(LOG_INFO, "Режим измерения таблицы проверок: %s", ModeDescr(mode));
    }
    if (!measuring) {
        ShowStatus("%s", "Создание цепей по таблице пар точек");
    } else if (d6483) {
        d6483->busMode = 1;
        SetProgUserMode(mode);
        const bool skipSetup = mode == 2 && d6483->meas.blocks[MEAS_KIND_RIZ].riz.stage1Voltage > 0.0;
        if (!skipSetup) {
            if (mode == 11) d6483->meas.blocks[MEAS_KIND_R].r.sourceMode = 2;
            if (SetMeterStatus(SetupMeasMode(mode)) < 0) {
                // The status handed on comes from AbortMeasurement. end is called for its clean-up
                // alone, and its result is ignored.
                SetupMeasMode(0);
                const int32_t s = AbortMeasurement();
                end(0);
                return s;
            }
        }
        ShowStatus("%s", "Табличная проверка");
    }
    NormCriterion crit{};
    TableErrorPos pos;
    int32_t total = 0;
    // A wrong common norm skips the table altogether, so pos still holds column 0 and row 0 when
    // the error is shown.
    if (r->commonnorm && ParseCommonNorm(r->chkstr, &crit, measuring, false) < 0) {
        total = -1;
    } else {
        total = ProcessCheckTable(r, flags, mode, r->text, r->measonfail, measuring ? MeasureBetweenGroups : nullptr,
                                  r->commonnorm ? &crit : nullptr, &pos);
    }
    if (total < 0) ShowTableCheckError(r, pos);
    // A table that measured no pair checked nothing: never "без ошибок".
    const bool nothing = total == 0 && measuring && !StopRequested && TableMeasuredPairCount == 0;
    if (ExcludedPairsText.count > 0)
        LogMsg(LOG_WARNING, "\nИсключено из проверок пар контактов: %d", ExcludedPairsText.count);
    // Lets a late STOP arrive before the summary is chosen, so the table is then logged as
    // interrupted and not as finished.
    PumpEvents();
    if (total >= 0 && StopRequested) {
        LogMsg(LOG_WARNING, "%s", "  Проверка по данной таблице прервана.\n\n");
        if (total > 0) {
            LogMsg(LOG_ERROR, "  По данной таблице общее количество %s - %d.\n\n", FaultWordPlural(), total);
            CheckErrorCount = total;
        }
    } else if (nothing) {
        return end(NothingToMeasure(kNoPairs));
    } else if (total == 0 && measuring) {
        LogMsg(LOG_INFO, "%s", "  Проверка по данной таблице завершена без ошибок.\n\n");
    } else if (total < 0) {
        LogMsg(LOG_ERROR, "%s", "  Ошибка процесса исполнения табличной проверки!\n\n");
    } else if (total > 0) {
        LogMsg(LOG_ERROR, "  По данной таблице общее количество %s - %d.\n\n", FaultWordPlural(), total);
        // Written just when there are faults. TableCheckRun sets it to 0 before each pass, so a
        // repeat without faults does not keep the old number.
        CheckErrorCount = total;
    }
    return end(total);
}

int32_t TableCheckRun(TableCheckRecord* r) {
    if (!r) return 0;
    if (RequireMainSession() < 0) return -1;
    SelectOptionChains();
    ShowStatus("%s", "Табличная проверка...");
    const int32_t mode = ResolveTableMode(r->mode);
    if (mode < 0) {
        MsgBoxError("%s", "Несовместимый режим измерения!");
        return -1;
    }
    r->modeIndex = mode;
    // The body runs once for each repeat, so whatever a pass may change is saved, reset and
    // restored inside it, while the mode is resolved once outside.
    const int32_t result = RepeatPassByOnError({kLoopTitle, kQuestion}, r->onerror, [r, mode]() {
        CheckErrorCount = 0;
        SetStepProgress(0.0);
        SaveMeasSettings();
        SetCurrentMeasMode(0);
        if (d6483) d6483->meas.timeWindowOn = 0;
        SetAttr21(mode, 1);
        // Cleared at the start of each pass, so the test at the end sees a label set since the
        // last pass began, and a jump then takes the place of the pass's result.
        GotoLabel[0] = '\0';
        const int32_t faults = TableCheckPass(r);
        RestoreMeasSettings();
        return faults;
    });
    SetAttr21(mode, 0);
    if (d6483) d6483->meas.timeWindowOn = 0;
    if (GotoLabel[0]) return STEP_RESULT_GOTO;
    return result;
}
