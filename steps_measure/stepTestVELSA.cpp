// The RF cable test step "testvelsa": the band table (its text, parser and
// editor), the record with its files and describe text, and the run: the
// sweeps of the network analyser turned into dB, each band's smallest and
// largest value judged against its norm, and the report table.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "hardware/common.h"
#include "libraries/Libraries.h"
#include "measure/Measure.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "stepTestVELSA.h"
#include "steps/StepCommon.h"
#include "steps_measure/MeasStep.h"
#include "steps_measure/VelsaSteps.h"

// Carries the band table as text between record, panel and run, and parses it into RfBandTable
// only when it is checked. A real run and the panel's translate button both go through
// ScanAndCheckRfBands, which tests field lengths, parses, and only then opens the report, sweeps
// and judges. RfScanSettings supplies the sweep's points, range and aperture to that path. One
// line of text stands for one row on the panel, which is what lets an error position found in the
// text place the table's cursor.
RfScanSettingsRecord RfScanSettings = {"", 100, 1, 60e6, 6e9, 0};
// Shared by the parser, the report layout and the judging loop. It owns its rows: each parse frees
// the old ones first, so no pointer to a row may be kept across a call of ParseRfBandTable.
RfBandTableRecord RfBandTable = {0, nullptr};

namespace {

constexpr char kTitle[] = "Проверка ВЧ кабелей";
constexpr char kQuestion[] = "При проверке обнаружены несоответствия нормам.\nВыберите необходимое действие:";
// The least number of rows the editor shows. FillRfTable starts with it and TopUpRows restores it
// after a deletion.
constexpr int kMinRows = 20;
const char* const kVelsaInstruments[] = {"VELSA", "VELSA", nullptr};

// Line breaks are left out on purpose: the skipping of blanks in SplitRfLine must not run past the
// end of a line.
bool Blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// ---- the band table's text --------------------------------------------------------

RfLineFields SplitRfLine(const char* line) {
    // The fields point into the caller's text and are not terminated, so they are valid only with
    // their lengths and only while that text lives. For "60e6; 1e9;5\r\n" the lengths are 4, 3 and
    // 1, and next points after the line feed. Blanks before a field are skipped, but blanks
    // between its last character and the ';' stay in it.
    RfLineFields f{};
    const char* p = line;
    while (Blank(*p)) ++p;
    bool open = true;  // the line has not ended yet
    // Once the line has ended, the remaining fields get the position of its end and a length of 0,
    // so every field pointer can be used even for a short line.
    for (int k = 0; k < 3; ++k) {
        f.field[k] = p;
        if (!open) continue;
        const char* start = p;
        while (*p && *p != ';' && *p != '\n') ++p;
        int n = static_cast<int>(p - start);
        // A line of a CR LF text ends before its CR.
        if (*p != ';' && n > 0 && start[n - 1] == '\r') --n;
        f.length[k] = n;
        if (*p == ';') {
            f.endedAtSemicolon[k] = true;
            ++p;
            while (Blank(*p)) ++p;
        } else {
            open = false;
        }
    }
    while (*p && *p != '\n') ++p;
    // Whatever follows a third ';' is passed over up to the line feed. A text ending in a line
    // feed gives a next that points at the terminator, so a caller testing only for null sees one
    // more, empty line.
    f.next = *p == '\n' ? p + 1 : nullptr;
    return f;
}

// An amplitude ratio, hence the factor 20: 0.1 becomes -20 dB. The comparison also sends zero,
// negative and NaN values to the fixed -120, so log10 never sees them.
double RfMagnitudeDb(double value) { return value >= 1e-9 ? 20.0 * std::log10(value) : -120.0; }

namespace {

// A frequency field as a value; false (with 0.0) when it is longer than a
// field may be, unreadable or outside the analyser's range.
bool ReadBandEdge(const char* field, int length, double* value) {
    *value = 0.0;
    // This has to come before the copy, because the buffer holds RF_FREQ_FIELD_MAX characters and
    // the terminator. TooLongField does not replace it: that check can count a field as narrower
    // than it really is.
    if (length > RF_FREQ_FIELD_MAX) return false;
    char text[RF_FREQ_FIELD_MAX + 1];
    std::memcpy(text, field, static_cast<size_t>(length));
    text[length] = '\0';
    ParseSiValue(text, value);
    // The result of ParseSiValue is not looked at; the range alone decides. A value left at 0.0 is
    // refused as long as RF_FREQ_LOW is above zero. Both limits themselves are accepted.
    return *value >= RF_FREQ_LOW && *value <= RF_FREQ_HIGH;
}

// Gives back -1 so that a parser can report and leave in one statement. The message goes in as an
// argument, so a percent sign in it would be printed as it stands.
int ParseFail(const char* message) {
    ShowStatusError("%s", message);
    return -1;
}

// The band's norm from its field; 0, or -1 after the message.
int ReadBandNorm(const char* field, int length, const NormCriterion* common, RfBandRow& band) {
    if (length > RF_NORM_FIELD_MAX) return ParseFail("Неверное определение нормы!");
    char text[RF_NORM_FIELD_MAX + 1];
    std::memcpy(text, field, static_cast<size_t>(length));
    text[length] = '\0';
    const char* pos = text;
    // Kind 2 is what the common limits must have, and it is refused in a row of its own. A result
    // of 0 with another kind than 0 means that the row gave just a value, which is completed from
    // the common limits below.
    const int result = ParseCriterion(1, &pos, &band.norm, nullptr);
    if (result < 0 || band.norm.kind == 2) return ParseFail("Неверное определение нормы!");
    if (result == 0 && band.norm.kind == 0) {
        // A norm that reads as nothing at all would let every value pass.
        return ParseFail("Неверное определение нормы!");
    }
    band.normResult = result;
    if (result == 0) {
        // A bare value can be judged only together with common limits of kind 2. Without them, or
        // with common limits of another kind, the whole table is refused.
        if (!common || common->kind != 2) return ParseFail("Определено только значение, но нет критерия нормы!");
        const double nominal = band.norm.nominal;
        // The row's own text is set aside because the joined text is written back into the same
        // field. A row text "A" with a common text "B" ends up as "A B", which is what the
        // report's norm column shows.
        char own[sizeof band.norm.source];
        std::snprintf(own, sizeof own, "%s", band.norm.source);
        // The bounds come from the common limits and the nominal from the row. Setting kind and
        // normResult to 1 makes the band look like one whose row gave a complete norm.
        std::memcpy(band.norm.boundCodes, common->boundCodes, sizeof band.norm.boundCodes);
        std::memcpy(band.norm.bounds, common->bounds, sizeof band.norm.bounds);
        band.norm.nominal = nominal;
        band.norm.kind = 1;
        band.normResult = 1;
        // The joined text is cut to the record's field.
        const std::string joined = std::string(own) + " " + common->source;
        // One byte is kept for the terminator. The cut shortens just the text shown; the bounds
        // used for judging are already copied in full.
        const size_t n = std::min(joined.size(), sizeof band.norm.source - 1);
        std::memcpy(band.norm.source, joined.data(), n);
        band.norm.source[n] = '\0';
    }
    return 0;
}

}  // namespace

// Returns the number of bands, 0 for a null text or one without bands, and -1 after a message. On
// failure error points at the field being read, and RfBandTable keeps the bands completed before
// it.
int ParseRfBandTable(const char* text, const NormCriterion* common, RfParseErrorPos* error) {
    RfParseErrorPos dummy{};
    if (!error) error = &dummy;
    MemFree(RfBandTable.rows);
    RfBandTable.rows = nullptr;
    RfBandTable.count = 0;
    if (!text) return 0;
    // One row per line is an upper bound, since a line gives at most one band. Three lines with an
    // empty one in the middle reserve three rows and use two.
    size_t lines = 1;
    for (const char* p = text; *p; ++p)
        if (*p == '\n') ++lines;
    // The zeroed memory matters: a band without an upper edge keeps fmax at 0 and one without a
    // norm keeps an empty norm, and later steps test for exactly that.
    auto* rows = static_cast<RfBandRow*>(MemCalloc(MEM_HERE, lines * sizeof(RfBandRow)));
    if (!rows) return -1;
    RfBandTable.rows = rows;
    int count = 0;
    uint32_t number = 0;
    for (const char* line = text; line; ) {
        const RfLineFields f = SplitRfLine(line);
        line = f.next;
        // Empty lines are counted too, so the number agrees with the row on the panel and not with
        // the position among the bands.
        ++number;
        error->row = static_cast<int32_t>(number);
        // A line is a band only if it names at least one edge. A norm standing alone is skipped
        // without a message, and TooLongField leaves it out in the same way.
        if (f.length[0] == 0 && f.length[1] == 0) continue;
        RfBandRow& band = rows[count];
        RfBandRow* previous = count > 0 ? &rows[count - 1] : nullptr;
        band.line = number;
        error->column = 1;
        double fmin = 0.0;
        if (f.length[0] > 0) {
            if (!ReadBandEdge(f.field[0], f.length[0], &fmin))
                return ParseFail("Неверное определение диапазона частот!");
        } else {
            if (!previous) return ParseFail("Неверное определение диапазона частот!");
            // An empty lower edge continues the band before: "100e6;200e6" followed by ";300e6"
            // gives 200e6 to 300e6 for the second. The inherited value is tested again because the
            // previous band may have no upper edge.
            fmin = previous->fmax;
            if (fmin < RF_FREQ_LOW || fmin > RF_FREQ_HIGH) return ParseFail("Неверное определение диапазона частот!");
        }
        band.fmin = fmin;
        // Fills a missing upper edge backwards. "100e6;" followed by "200e6;300e6" makes the first
        // band 100e6 to 200e6. An edge never given is still 0 and so below 1000. The last band has
        // no successor and keeps its 0.
        if (previous && previous->fmax < 1000.0) previous->fmax = fmin;
        error->column = 2;
        if (f.length[1] > 0 && !ReadBandEdge(f.field[1], f.length[1], &band.fmax))
            return ParseFail("Неверное определение диапазона частот!");
        error->column = 3;
        // An empty norm field leaves the band without a norm even when common limits are given;
        // those complete only a row that has a value of its own.
        if (f.length[2] > 0 && ReadBandNorm(f.field[2], f.length[2], common, band) < 0) return -1;
        // The count grows only after the whole line has been accepted, so a half-read band never
        // becomes part of the table.
        RfBandTable.count = ++count;
    }
    return count;
}

// ---- the band table on the panel ------------------------------------------------

namespace {

// The length is asked for first, with one byte added for the terminator that the control writes.
// The string is then cut at that terminator so that empty() and comparisons work on the text
// alone.
std::string CellText(int panel, int control, int column, int row) {
    int length = 0;
    GetTableCellAttribute(panel, control, MakePoint(column, row), ATTR_STRING_TEXT_LENGTH, &length);
    std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    GetTableCellVal(panel, control, MakePoint(column, row), text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
}

int RowCount(int panel, int control) {
    int rows = 0;
    GetNumTableRows(panel, control, &rows);
    return rows;
}

// Empty rows added up to the least the editor shows.
void TopUpRows(int panel, int control) {
    // The row argument -1 appends at the end, so existing rows keep their numbers. With 17 rows
    // left, 3 are added.
    const int rows = RowCount(panel, control);
    if (rows < kMinRows) InsertTableRows(panel, control, -1, kMinRows - rows, VAL_USE_MASTER_CELL_TYPE);
}

// The last row with a non-empty cell, 0 when none.
int LastFilledRow(int panel, int control) {
    // Searches from the bottom, so it stops at the first filled row it meets. A cell holding just
    // a space counts as filled.
    for (int row = RowCount(panel, control); row >= 1; --row)
        for (int column = 1; column <= 3; ++column)
            if (!CellText(panel, control, column, row).empty()) return row;
    return 0;
}

// One row for every line of the text, so that nothing of it is lost on the
// way back (a last empty line after the final line feed is no line).
void FillRfTable(int panel, int control, const char* text) {
    DeleteTableRows(panel, control, 1, -1);
    std::vector<RfLineFields> lines;
    // Testing the character as well as the pointer is what drops the empty line after a final line
    // feed: "a;b;c;\n" gives one row, not two.
    for (const char* line = text; line && *line;) {
        lines.push_back(SplitRfLine(line));
        line = lines.back().next;
    }
    const int rows = std::max<int>(kMinRows, static_cast<int>(lines.size()));
    InsertTableRows(panel, control, -1, rows, VAL_USE_MASTER_CELL_TYPE);
    for (size_t k = 0; k < lines.size(); ++k)
        for (int column = 0; column < 3; ++column) {
            // The field is not terminated, so a string of exactly its length is built before the
            // control gets it. Table cells count from 1, hence the two additions.
            const std::string cell(lines[k].field[column], static_cast<size_t>(lines[k].length[column]));
            SetTableCellVal(panel, control, MakePoint(column + 1, static_cast<int>(k) + 1), cell.c_str());
        }
}

// The table as text, each cell followed by ';' and each row by a line feed,
// up to the last row with anything in it; "" when none.
std::string RfTableText(int panel, int control) {
    std::string text;
    const int last = LastFilledRow(panel, control);
    // Empty rows between filled ones are written as ";;;" and not dropped. With rows 1 and 3
    // filled the text has three lines, so a line number from the parser is still the right table
    // row.
    for (int row = 1; row <= last; ++row) {
        for (int column = 1; column <= 3; ++column) {
            // When nothing is found, find_first_of gives a value larger than any size; the minimum
            // turns that into the cell's end and the erase removes nothing.
            std::string cell = CellText(panel, control, column, row);
            // A ';' or a line break typed inside a cell ends it.
            cell.erase(std::min(cell.find_first_of(";\n\r"), cell.size()));
            text += cell;
            text += ';';
        }
        text += '\n';
    }
    return text;
}

}  // namespace

// Both copies of the panel answer through these; the record is the panel's
// callback data.
int tvelsap_CommonNorm(int panel, int control, int event, void*, int, int) {
    // Keeps the limits field in step with the check box while the user works; Fill sets the same
    // state when a record is shown.
    if (event == EVENT_COMMIT) DimUnlessOn(panel, control, TVELSAP_CHKSTR);
    return 0;
}

namespace {

// The rows of the selection, or the active row when nothing is selected.
void SelectedRows(int panel, int control, int* first, int* count) {
    // Leaves a count of 0 when there is neither a selection nor an active cell, so callers have to
    // test the count before they move rows.
    Rect selection{};
    GetTableSelection(panel, control, &selection);
    if (selection.height > 0 && selection.width > 0) {
        *first = selection.top;
        *count = selection.height;
        return;
    }
    Point cell{};
    GetActiveTableCell(panel, control, &cell);
    *first = cell.y;
    *count = cell.y > 0 ? 1 : 0;
}

// Returns 1 for a key dealt with here, which keeps the table control from handling it as well, and
// 0 to leave the key to the control. The order of the tests matters, because some keys satisfy
// more than one.
int TableKey(int panel, int control, int key) {
    Rect selection{};
    GetTableSelection(panel, control, &selection);
    const bool selected = selection.height > 0 && selection.width > 0;
    if (TableFindKey(panel, control, key)) return 1;
    // With a selection the whole rectangle is copied, otherwise the text of the active cell.
    if (key == (VAL_MENUKEY_MODIFIER | 'C')) {
        if (selected) {
            ClipboardPutTableVals(panel, control, selection);
        } else {
            Point cell{};
            GetActiveTableCell(panel, control, &cell);
            ClipboardPutText(CellText(panel, control, cell.x, cell.y).c_str());
        }
        SetClipboardLocaleRu();
        return 1;
    }
    // A selection across all three columns removes the rows themselves. This test must stand
    // before the next one, which accepts the same key and would merely empty the cells.
    if (key == VAL_BACKSPACE_VKEY && selected && selection.left == 1 && selection.width >= 3) {
        TblDeleteRows(panel, control, selection.top, selection.height);
        TopUpRows(panel, control);
        // The old selection would now cover other rows, so it is dropped. Rows are topped up
        // before the cursor is placed: deleting rows 18 to 20 of 20 leaves 17, the table grows
        // back to 20 and the cursor lands in row 18.
        SetTableSelection(panel, control, VAL_EMPTY_RECT);
        SetActiveTableCell(panel, control, MakePoint(1, std::min(selection.top, RowCount(panel, control))));
        return 1;
    }
    // Without a selection neither key is taken here, so backspace and space still work as ordinary
    // editing keys in a cell.
    if ((key == VAL_BACKSPACE_VKEY || key == ' ') && selected) {
        ClearTableCellRange(panel, control, selection);
        return 1;
    }
    if (key == (VAL_MENUKEY_MODIFIER | VAL_INSERT_VKEY)) {
        Point cell{};
        GetActiveTableCell(panel, control, &cell);
        // With no active cell the new row goes in at row 1.
        TblInsertRow(panel, control, std::max(cell.y, 1));
        return 1;
    }
    if (key == (VAL_MENUKEY_MODIFIER | VAL_END_VKEY)) {
        // Moves to the rightmost filled cell of the last filled row, not to the table's last row,
        // which is often empty padding. In an empty table the cursor stays, but the key still
        // counts as handled.
        const int row = LastFilledRow(panel, control);
        if (row > 0)
            for (int column = 3; column >= 1; --column)
                if (!CellText(panel, control, column, row).empty()) {
                    SetActiveTableCell(panel, control, MakePoint(column, row));
                    break;
                }
        return 1;
    }
    return 0;
}

}  // namespace

int tvelsap_Table(int panel, int control, int event, void*, int eventData1, int) {
    // Returning 0 leaves every other event to the control. For a key press the first event value
    // is the key code.
    if (event != EVENT_KEYPRESS) return 0;
    return TableKey(panel, control, eventData1);
}

int tvelsap_Up(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int first = 0, count = 0;
    SelectedRows(panel, TVELSAP_TABLE, &first, &count);
    // A count of 0 means there is no row to move, and the table is left as it is.
    if (count > 0) TblRowsUp(panel, TVELSAP_TABLE, first, count);
    return 0;
}

int tvelsap_Down(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int first = 0, count = 0;
    SelectedRows(panel, TVELSAP_TABLE, &first, &count);
    if (count > 0) TblRowsDown(panel, TVELSAP_TABLE, first, count);
    return 0;
}

// ---- the run ----------------------------------------------------------------------

InstrRecord* FindVelsaInstr() {
    // Takes the first VELSA in the list that has an open session, so with several connected the
    // order of the list decides. Returns null when there is none; the caller must test for it.
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* instr = InstrList[i];
        if (instr && instr->session != 0 && CompareNamesNoCase(instr->typeName, "VELSA") == 0) return instr;
    }
    return nullptr;
}

int ShowRfCountdown(const char* text) {
    // The panel is loaded once and then only hidden and shown again, with its handle kept in
    // DelayPanel. If it can't be loaded the result is 0 and the sweep still runs, because the poll
    // and hide functions test the handle.
    if (DelayPanel <= 0) DelayPanel = LoadPanel(0, "QRX.uir", DELAYP);
    if (DelayPanel <= 0) return 0;
    SetCtrlVal(DelayPanel, DELAYP_TIME, text);
    SetCtrlVal(DelayPanel, DELAYP_LEFT, "");
    // The width is read after the text is set, and both the panel and the time line below are
    // fitted to it.
    int width = 0;
    GetCtrlAttribute(DelayPanel, DELAYP_TIME, ATTR_WIDTH, &width);
    SetPanelAttribute(DelayPanel, ATTR_WIDTH, width + 2);
    SetCtrlAttribute(DelayPanel, DELAYP_LEFT, ATTR_WIDTH, width);
    DisplayPanel(DelayPanel);
    return DelayPanel;
}

void HideRfCountdown() {
    if (DelayPanel > 0) HidePanel(DelayPanel);
}

// VelsaSweep is given this function to call while it waits; a true result asks it to stop. Events
// are pumped before StopRequested is read, so a stop pressed by the user is noticed in the same
// call. It works without the panel too.
bool RfCountdownPoll(double elapsed) {
    if (DelayPanel > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f с", elapsed);
        SetCtrlVal(DelayPanel, DELAYP_LEFT, text);
    }
    PumpEventsIfDue();
    return StopRequested != 0;
}

void ShowVelsaError(uint32_t vi, int32_t status) {
    char text[256] = "";
    vqvelsa_error_message(vi, status, text);
    // The last byte is set to zero so that the text stays terminated within the buffer whatever
    // the driver wrote there.
    text[sizeof text - 1] = '\0';
    ShowStatusError("Ошибка VELSA: %s", text);
}

namespace {

// The width a band field counts with in the length check: a reference
// to one contact counts with its name, a long list by its longest piece.
int FieldWidth(const char* field, int length) {
    if (length == 0) return 0;
    if (field[0] == '#' || static_cast<unsigned char>(field[0]) == 0xB9) {  // '№'
        const std::string ref(field, static_cast<size_t>(length));
        ContactRecord** list = nullptr;
        int errPos = 0;
        char errText[256];
        // A reference to exactly one contact counts with its own length, a separator and the name:
        // "#12" for a contact named "ABCD" gives 3 + 1 + 4 = 8. The list is freed whatever the
        // count was; any other count falls through to the plain length rule.
        const int n = ResolveContactRef(0, ref.c_str(), &list, &errPos, errText);
        int width = length;
        if (n == 1 && list && list[0]) width = length + 1 + static_cast<int>(std::strlen(list[0]->name));
        MemFree(list);
        if (n == 1) return width;
    }
    if (length < 32) return length;
    int widest = 0;
    // Cuts the field after the last comma among the next 31 characters. A field of 40 characters
    // with commas at index 10 and 25 gives pieces of 26 and 14, so its width is 26. Each piece
    // takes at least one character, so the loop always ends.
    for (int start = 0; start < length;) {
        int end = -1;  // just after the last comma within the piece
        for (int i = start; i < length && i - start < 31; ++i)
            if (field[i] == ',') end = i + 1;
        if (end < 0) {
            // No comma near enough: the piece runs to the next comma.
            end = start;
            while (end < length && field[end] != ',') ++end;
            // The comma belongs to the piece it closes, as it does in the search above.
            if (end < length) ++end;
        }
        widest = std::max(widest, end - start);
        start = end;
    }
    return widest;
}

// The first line with a field beyond its limit: true with *error at it.
bool TooLongField(const char* text, RfParseErrorPos* error) {
    // Runs before the parser and counts lines the same way, empty ones included, so both report
    // positions in the same terms.
    int32_t number = 0;
    for (const char* line = text; line;) {
        const RfLineFields f = SplitRfLine(line);
        line = f.next;
        ++number;
        const int limits[3] = {RF_FREQ_FIELD_MAX, RF_FREQ_FIELD_MAX, RF_NORM_FIELD_MAX};
        for (int k = 0; k < 3; ++k) {
            // The parser ignores a norm on a line without edges, so its length must not stop the
            // table either.
            if (k == 2 && f.length[0] == 0 && f.length[1] == 0) continue;
            // Only the frequency fields use the counted width; a norm is measured by its real
            // length.
            const int width = k < 2 ? FieldWidth(f.field[k], f.length[k]) : f.length[k];
            if (width > limits[k]) {
                error->column = k + 1;
                error->row = number;
                return true;
            }
        }
    }
    return false;
}

// The minimum and maximum cells of a band that no sweep point reached.
constexpr const char* kNotMeasured = "нет";

// Bars and dashes of the report table.
struct RfReportTable {
    // The two columns whose width depends on the table. Row takes them as minimum widths, so a
    // longer text is not cut to its column but pushes the bars to the right.
    int normWidth, resultWidth;
    std::string dash;
    std::string Row(const char* number, const char* fmin, const char* fmax, const char* norm, const char* mn,
                    const char* mx, const char* result) const {
        char line[1024];
        std::snprintf(line, sizeof line, "| %2s | %8s | %8s | %*s | %8s | %8s | %*s |", number, fmin, fmax,
                      normWidth, norm, mn, mx, resultWidth, result);
        return line;
    }
};

RfReportTable MakeReportTable() {
    // Reads RfBandTable, so it has to be called after a successful parse. The widths 8 and 9 are
    // minimums that the longest norm and the fault word can raise.
    RfReportTable t{8, 9, ""};
    for (int i = 0; i < RfBandTable.count; ++i)
        t.normWidth = std::max<int>(t.normWidth, static_cast<int>(std::strlen(RfBandTable.rows[i].norm.source)));
    t.resultWidth = std::max<int>(t.resultWidth, static_cast<int>(std::strlen(FaultWordNoun())));
    // Measured on an empty row, so it must follow both widths. With widths 8 and 9 a row, and so
    // the line of dashes, has 73 characters.
    t.dash.assign(t.Row("", "", "", "", "", "", "").size(), '-');
    return t;
}

void LogReportHead(const TestVelsaRecord* r, const RfReportTable& t) {
    const char* pos = r->header;
    std::string heading;
    // The expanded heading is read from SharedTextBuffer and copied at once. If the expansion
    // fails, the heading is left out and the table starts directly with its column titles.
    if (ExpandMessageText(0, nullptr, &pos, nullptr) == 0) heading = UndoublePercent(SharedTextBuffer);
    if (!heading.empty()) {
        LogMsg(LOG_INFO, "%s\n", t.dash.c_str());
        // The four characters are the bars and spaces at both ends: of 73 dashes 69 are left for
        // the heading. A longer one is printed without bars instead of being cut.
        const int inner = static_cast<int>(t.dash.size()) - 4;
        if (static_cast<int>(heading.size()) > inner) LogMsg(LOG_INFO, "%s\n", heading.c_str());
        else LogMsg(LOG_INFO, "| %-*s |\n", inner, heading.c_str());
    }
    LogMsg(LOG_INFO, "%s\n", t.dash.c_str());
    LogMsg(LOG_INFO, "%s\n", t.Row("", "Fmin", "Fmax", "Норма", "Мин, dB", "Макс, dB", "Результат").c_str());
}

// The end of a sweep run: the panel hidden, the cursor back.
void EndSweeps() {
    // Called once after SweepCycles whatever its outcome, so that no early return in there can
    // leave the panel or the wait cursor behind.
    HideRfCountdown();
    SetWaitCursor(0);
}

// The sweeps of a run: per point the dB value of one sweep, or the minimum
// and maximum over several. 0, 1 when stopped, -1 after the message.
struct RfSweepData {
    // The minima and maxima stay empty for a single sweep, so they may be read only when there is
    // more than one cycle.
    std::vector<float> values, frequencies, minima, maxima;
    uint32_t count = 0;
};

int SweepCycles(uint32_t vi, int cycles, RfSweepData& d) {
    const RfScanSettingsRecord& s = RfScanSettings;
    int32_t status = VelsaSetUpSweeps(vi, 40000 * s.aperture);
    if (status < 0) {
        ShowVelsaError(vi, status);
        return -1;
    }
    const size_t points = static_cast<size_t>(std::max(s.points, 1));
    d.values.assign(points, 0.0f);
    d.frequencies.assign(points, 0.0f);
    if (cycles > 1) {
        // Start values beyond any real dB figure, so that the first sweep replaces them at every
        // point it delivers.
        d.minima.assign(points, 9.0e9f);
        d.maxima.assign(points, -9.0e9f);
    }
    ShowRfCountdown("Сканирование диапазона частот...");
    // Each sweep has its own time, and a slower point takes longer.
    const double limit = s.points * 0.035 * std::max(1, s.aperture);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // The limit applies to each sweep on its own: 100 points at aperture 1 give 3.5, at
        // aperture 10 they give 35. The poll function both shows the time and carries the user's
        // stop.
        const int outcome = VelsaSweep(vi, s.fStart, s.fStop, s.points, d.values.data(), d.frequencies.data(),
                                       &d.count, limit, RfCountdownPoll, &status);
        if (outcome == VELSA_STOPPED) return 1;
        if (outcome == VELSA_TIMED_OUT) {
            ShowStatusError("%s", "Сканирование не завершено!");
            return -1;
        }
        if (outcome != VELSA_DONE) {
            ShowVelsaError(vi, status);
            return -1;
        }
        // The values are turned into dB in place, which relies on each sweep filling the array
        // anew. With several cycles the extremes are kept per point, so a fault seen in just one
        // sweep is not averaged away.
        for (uint32_t i = 0; i < d.count; ++i) {
            const float db = static_cast<float>(RfMagnitudeDb(d.values[i]));
            d.values[i] = db;
            if (cycles > 1) {
                d.minima[i] = std::min(d.minima[i], db);
                d.maxima[i] = std::max(d.maxima[i], db);
            }
        }
    }
    return 0;
}

}  // namespace

// Returns the number of faulty bands, 0 when there is nothing to judge or the sweep was stopped,
// and -1 after a message. A stop during the judging returns the faults found so far. While it
// works, error follows the place in the table.
int ScanAndCheckRfBands(TestVelsaRecord* r, const char*, const char* text, const NormCriterion* common,
                        RfParseErrorPos* error) {
    RfParseErrorPos dummy{};
    if (!error) error = &dummy;
    if (TooLongField(text, error)) {
        ShowStatusError("%s", "Слишком длинные строки в таблице");
        return -1;
    }
    const int bands = ParseRfBandTable(text, common, error);
    if (bands < 0) return -1;
    // With the log suppressed the work ends here, after lengths, edges and norms have been
    // checked. That is how the translate button gets a full check of the table without a sweep or
    // a report.
    if (bands == 0 || LogSuppressed) return 0;
    // The column widths come from the bands just parsed, so this can't move above the parse.
    const RfReportTable table = MakeReportTable();
    LogReportHead(r, table);
    SetStepProgress(0.0);
    SetTestReadyPictVisible(1);

    // Every end after the head closes the table: the protocol never holds a
    // table left open by an error or a stop.
    const auto closed = [&table](int result) {
        LogMsg(LOG_INFO, "%s\n", table.dash.c_str());
        return result;
    };
    const int cycles = r->nCycles > 1 ? r->nCycles : 1;
    RfSweepData d;
    if (!WithoutHardware) {
        InstrRecord* analyser = FindVelsaInstr();
        if (!analyser) {
            ShowStatusError("%s", "Инструмент VELSA не найден!");
            return closed(-1);
        }
        SetWaitCursor(1);
        const int swept = SweepCycles(analyser->session, cycles, d);
        EndSweeps();
        // A stopped sweep counts as 0 faults and not as an error, so the step does not open its
        // panel or place the cursor.
        if (swept != 0) return closed(swept < 0 ? -1 : 0);
        // Catches a stop that arrived after the last sweep had already finished, before any band
        // is judged.
        if (StopRequested) return closed(0);
    }

    int faults = 0;
    for (int b = 0; b < RfBandTable.count; ++b) {
        // Events are handled between bands so that a stop takes effect before the next one is
        // judged.
        ProcessSystemEvents();
        if (StopRequested) return closed(faults);
        const RfBandRow& band = RfBandTable.rows[b];
        error->column = 1;
        error->row = static_cast<int32_t>(band.line);
        // Shows the share of bands already done: the second of four starts at 25.
        SetStepProgress(b * 100.0 / RfBandTable.count);
        ProcessSystemEvents();
        // Without hardware these fixed values stand in for the sweep and are judged and reported
        // like measured ones.
        double lowest = 1.234, highest = 3.456;
        bool measured = true;
        if (!WithoutHardware) {
            lowest = 9.0e9;
            highest = -9.0e9;
            measured = false;
            for (uint32_t i = 0; i < d.count; ++i) {
                const double f = d.frequencies[i];
                // The edges are widened by a hundred-millionth part, about 10 Hz at 1 GHz, so
                // rounding does not lose a point lying on an edge. Such a point counts in both
                // bands that share the edge. With fmax at 0 no point can match.
                if (!(f > band.fmin * 0.99999999 && f < band.fmax * 1.00000001)) continue;
                lowest = std::min<double>(lowest, cycles > 1 ? d.minima[i] : d.values[i]);
                highest = std::max<double>(highest, cycles > 1 ? d.maxima[i] : d.values[i]);
                measured = true;
            }
        }
        // A band that no sweep point reaches (one without an upper edge) was
        // not measured: its cells say so within their columns, and a band
        // with a norm is a fault, never a pass.
        const NormCriterion& n = band.norm;
        const bool hasNorm = n.source[0] != '\0';
        // The smallest and the largest value are judged separately, since either can break the
        // norm. A band that fails on both still adds a single fault.
        const bool outside = measured ? CheckCriterion(n.boundCodes, n.bounds, n.nominal, lowest) != 0 ||
                                            CheckCriterion(n.boundCodes, n.bounds, n.nominal, highest) != 0
                                      : hasNorm;
        if (outside) ++faults;
        LogMsg(LOG_INFO, "%s\n", table.dash.c_str());
        char number[16];
        // Numbers the bands as they follow each other. It differs from the table row when there
        // are empty rows, which is why error uses band.line instead.
        std::snprintf(number, sizeof number, "%d", b + 1);
        const std::string row = table.Row(number, FormatHertz(band.fmin), FormatHertz(band.fmax), n.source,
                                          measured ? FormatFixed3Dec(lowest) : kNotMeasured,
                                          measured ? FormatFixed3Dec(highest) : kNotMeasured,
                                          outside ? FaultWordNoun() : "");
        LogMsg(outside ? LOG_ERROR : LOG_INFO, "%s\n", row.c_str());
    }
    LogMsg(LOG_INFO, "%s\n", table.dash.c_str());
    return faults;
}

namespace {

// The selected copy of the step's panel (defined with the type below).
int TestVelsaPanel();

// The band table's cursor at a parse error (each 0 taken as 1), the focus on it.
void PutTableCursor(int panel, const RfParseErrorPos& error) {
    if (panel <= 0) return;
    // A position never set is 0 in both parts and leads to the first cell. Rows are added if the
    // error lies below the last row shown, so that the cursor has a cell to go to.
    const int row = std::max(error.row, 1);
    if (row > RowCount(panel, TVELSAP_TABLE))
        InsertTableRows(panel, TVELSAP_TABLE, -1, row - RowCount(panel, TVELSAP_TABLE), VAL_USE_MASTER_CELL_TYPE);
    SetActiveTableCell(panel, TVELSAP_TABLE, MakePoint(std::max(error.column, 1), row));
    SetActiveCtrl(panel, TVELSAP_TABLE);
}

}  // namespace

int RfTestBody(TestVelsaRecord* r) {
    if (!r->table) return 0;
    SetSleepPolicy(1);
    ShowStatus("%s", "Проверка ВЧ кабеля");
    RfParseErrorPos error{0, 0};
    // Starts as a failure, so both refusals of the common limits need only their message and then
    // take the same error path as a failed scan.
    int result = -1;
    if (r->commonnorm) {
        NormCriterion limits{};
        const char* pos = SkipBlanks(r->chkstr);
        const int parsed = ParseCriterion(0, &pos, &limits, nullptr);
        if (parsed < 0) ShowStatusError("%s", "Ошибка в указании общих границ проверки");
        else if (parsed == 0) ShowStatusError("%s", "Не указаны общие границы проверки");
        else result = ScanAndCheckRfBands(r, RfScanSettings.measParam, r->table, &limits, &error);
    } else {
        result = ScanAndCheckRfBands(r, RfScanSettings.measParam, r->table, nullptr, &error);
    }
    // Shows the step's panel first, then puts the cursor where the check stopped. Bad common
    // limits leave the position at 0, so the cursor goes to the first cell.
    if (result < 0) {
        ShowCurrentStepPanel();
        PutTableCursor(TestVelsaPanel(), error);
    }
    PumpEvents();
    if (result >= 1) {
        LogMsg(LOG_ERROR, "  Общее количество %s - %d.\n\n", FaultWordPlural(), result);
        // Set only when faults were found; the other outcomes leave the count untouched.
        CheckErrorCount = result;
    } else if (result < 0) {
        LogMsg(LOG_ERROR, "%s", "  Ошибка процесса исполнения проверки!\n\n");
    } else {
        LogMsg(LOG_INFO, "%s", "  Проверка завершена без ошибок.\n\n");
    }
    SetSleepPolicy(2);
    return result;
}

int RunRfTest(TestVelsaRecord* r) {
    if (!r) return 0;
    ShowStatus("%s...", kTitle);
    // Refuses any other parameter before the body starts, so neither the table nor the analyser is
    // touched.
    if (!MatchKeyword(RfScanSettings.measParam, "S21", nullptr)) {
        MsgBoxError("%s", "Неподдерживаемый проверяемый параметр!");
        return -1;
    }
    // The runner gets the body as a function together with the title, the question and the
    // record's onerror choice. The jump label is cleared at the start of each pass, so a pass does
    // not act on one left from before.
    return RunMeasBodyByOnError({kTitle, kQuestion}, r->onerror, [r] {
        GotoLabel[0] = '\0';
        return RfTestBody(r);
    });
}

// "Транслировать": the table checked as it stands on the panel, nothing
// measured and nothing written into the report.
int TranslateRfTable(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    void* data = nullptr;
    GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &data);
    auto* r = static_cast<TestVelsaRecord*>(data);
    if (!r) return 0;
    // Taken from the panel and not from the record, so edits that have not been read back are
    // checked as well. The record is needed only for the call below.
    const std::string text = RfTableText(panel, TVELSAP_TABLE);
    int on = 0;
    GetCtrlVal(panel, TVELSAP_COMMONNORM, &on);
    char limitsText[128] = "";
    GetCtrlVal(panel, TVELSAP_CHKSTR, limitsText);
    NormCriterion limits{};
    RfParseErrorPos error{0, 0};
    int result = 0;
    bool limitsOk = true;
    if (on) {
        const char* pos = limitsText;
        const int parsed = ParseCriterion(0, &pos, &limits, nullptr);
        bool rest = false;
        // Anything but blanks and control characters after the limits is an error. The cast
        // matters: where char is signed, Cyrillic letters would be negative and pass as blanks.
        for (const char* q = pos; parsed >= 0 && *q; ++q) rest = rest || static_cast<unsigned char>(*q) > ' ';
        if (parsed < 0 || rest) {
            ShowStatusError("%s", "Ошибка в указании общих границ проверки");
            result = -1;
            limitsOk = false;
        } else if (parsed == 0) {
            ShowStatusError("%s", "Не указаны общие границы проверки");
            result = -1;
            limitsOk = false;
        }
    }
    // An empty table is not an error: the result stays 0 and the status shows OK.
    if (limitsOk && !text.empty()) {
        // The hardware switch is a global that real runs read, so its value is saved and put back.
        // LogSuppressed must be set before the call, because it is what ends the check before the
        // report begins.
        const int32_t savedHardware = WithoutHardware;
        StopRequested = 0;
        WithoutHardware = 1;
        LogSuppressed = 1;
        result = ScanAndCheckRfBands(r, nullptr, text.c_str(), on ? &limits : nullptr, &error);
        WithoutHardware = savedHardware;
    }
    LogSuppressed = 0;
    if (result < 0) PutTableCursor(panel, error);
    else ShowStatus("%s", "OK");
    SetTestReadyPictVisible(0);
    SetCurrentMeasMode(static_cast<MeasModeIndex>(0));
    return 0;
}

// ---- the step type ----------------------------------------------------------------

namespace {

// Supplies the fixed data and the functions that StepType calls for this step. They are all
// static: the state lives in the record and on the panel, and r->table is the one buffer the
// functions here allocate and free.
struct TestVELSA : NamedCallbackBase<UiRegisterCallbacks_stepTestVELSA> {
    using Record = TestVelsaRecord;
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = "testvelsa";
    static constexpr const char* kPanelFile = "stepTestVELSA.uir";
    static constexpr int kPanel = TVELSAP;
    static constexpr const char* const* kInstruments = kVelsaInstruments;

    // The move buttons take the texts (as their tool tips: a label would
    // cover the picture of so small a button) and the pictures of the main
    // menu's own move items, so both read alike.
    static void FirstLoad(StepPanels& panels) {
        const int bar = MainMenuBar();
        if (bar <= 0) return;
        const struct {
            int item, control;
        } moves[] = {{MNU_STEPS_EDIT_UP, TVELSAP_UP}, {MNU_STEPS_EDIT_DOWN, TVELSAP_DOWN}};
        // The edit and view copies are separate panels, and either may not be loaded.
        for (int p : {panels.edit, panels.view}) {
            if (p <= 0) continue;
            for (const auto& m : moves) {
                char name[256] = "";
                GetMenuBarAttribute(bar, m.item, ATTR_ITEM_NAME, name);
                SetCtrlAttribute(p, m.control, ATTR_TOOLTIP_TEXT, name);
                int bitmap = 0;
                if (GetMenuBarAttribute(bar, m.item, ATTR_BITMAP, &bitmap) >= 0 && bitmap > 0) {
                    SetCtrlBitmap(p, m.control, 0, bitmap);
                    // The bitmap is fetched anew for each button on each panel, so each one is
                    // discarded once the button has been given it.
                    DiscardBitmap(bitmap);
                }
            }
        }
    }
    // The pointer is cleared after freeing, so a second release or a later load does not free the
    // same text twice.
    static void Release(Record* r) {
        MemFree(r->table);
        r->table = nullptr;
    }
    static void CopyInto(Record* dst, const Record* src) {
        *dst = *src;
        // The assignment has copied the pointer, so it is cleared before anything else: two
        // records must never own the same text, even if the allocation fails. Since the assignment
        // frees nothing, dst must not own a table on entry.
        dst->table = nullptr;
        if (src->table) {
            const size_t n = std::strlen(src->table) + 1;
            dst->table = static_cast<char*>(MemAlloc(MEM_HERE, n));
            if (dst->table) std::memcpy(dst->table, src->table, n);
        }
    }

    static void Fill(Record* r, int p) {
        SetCtrlVal(p, TVELSAP_ONERROR, r->onerror >= 0 && r->onerror <= 2 ? r->onerror : 0);
        SetCtrlVal(p, TVELSAP_NCYCLES, r->nCycles);
        SetCtrlVal(p, TVELSAP_HEADER, r->header);
        SetCtrlVal(p, TVELSAP_COMMONNORM, r->commonnorm ? 1 : 0);
        SetCtrlVal(p, TVELSAP_CHKSTR, r->chkstr);
        SetCtrlAttribute(p, TVELSAP_CHKSTR, ATTR_DIMMED, r->commonnorm ? 0 : 1);
        FillRfTable(p, TVELSAP_TABLE, r->table);
        const int rows = RowCount(p, TVELSAP_TABLE);
        // The saved position may belong to a longer table, so it is held within the present rows
        // and the three columns. FillRfTable has always made at least 20 rows by now.
        const int row = std::min(std::max(r->activeRow, 1), rows);
        SetActiveTableCell(p, TVELSAP_TABLE, MakePoint(std::min(std::max(r->activeCol, 1), 3), row));
        SetCtrlAttribute(p, TVELSAP_TABLE, ATTR_FIRST_VISIBLE_ROW, std::min(std::max(r->firstRow, 1), rows));
        SetActiveCtrl(p, TVELSAP_TABLE);
        ShowTableColumns(p, TVELSAP_TABLE, r);
        // Comes last so that a remembered control takes the focus from the table, which is only
        // the default.
        if (r->activeCtrl != 0) SetActiveCtrl(p, r->activeCtrl);
    }

    static int Read(Record* r, int p) {
        int changed = UpdateIntFromCtrl(p, TVELSAP_ONERROR, &r->onerror);
        changed += UpdateIntFromCtrl(p, TVELSAP_NCYCLES, &r->nCycles);
        changed += UpdateStrFromCtrl(p, TVELSAP_HEADER, r->header, sizeof r->header);
        changed += UpdateIntFromCtrl(p, TVELSAP_COMMONNORM, &r->commonnorm);
        // With the common limits switched off their field is not read, so the record keeps the
        // earlier text for when they are switched on again.
        if (r->commonnorm) changed += UpdateStrFromCtrl(p, TVELSAP_CHKSTR, r->chkstr, sizeof r->chkstr);
        const std::string text = RfTableText(p, TVELSAP_TABLE);
        // An empty table is kept as a null pointer and not as an empty text, so the two cases are
        // compared differently.
        const bool differs = text.empty() ? r->table != nullptr : !r->table || text != r->table;
        if (differs) {
            char* copy = nullptr;
            if (!text.empty()) {
                copy = static_cast<char*>(MemAlloc(MEM_HERE, text.size() + 1));
                if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
            }
            // If the copy can't be allocated the old table stays in the record; it is freed only
            // when its replacement, or a truly empty text, is there.
            if (copy || text.empty()) {
                MemFree(r->table);
                r->table = copy;
            }
        }
        // The view position is stored in the record but does not count as a change of the step.
        ReadTableView(p, TVELSAP_TABLE, r);
        return differs ? 1 : changed;
    }

    static void Layout(Record*, int p) {
        SetCtrlAttribute(p, TVELSAP_TABLE, ATTR_TEXT_POINT_SIZE, UiTextSize);
        SetTableCellRangeAttribute(p, TVELSAP_TABLE, VAL_TABLE_ENTIRE_RANGE, ATTR_TEXT_POINT_SIZE, UiTextSize);
        int width = 0, height = 0;
        GetPanelAttribute(p, ATTR_WIDTH, &width);
        GetPanelAttribute(p, ATTR_HEIGHT, &height);
        SetCtrlAttribute(p, TVELSAP_TABLE, ATTR_WIDTH, width - 2);
        // the table ends above the bottom row (it starts lower than the
        // table check's, so its height is less by as much)
        if (height - 146 >= 21) {
            // Runs only from a panel height of 167 up, where at least 21 remain for the table. At
            // 400 the table is 254 high and the controls of the bottom row sit at 374 to 378.
            SetCtrlAttribute(p, TVELSAP_TABLE, ATTR_HEIGHT, height - 146);
            SetCtrlAttribute(p, TVELSAP_ONERROR, ATTR_TOP, height - 24);
            SetCtrlAttribute(p, TVELSAP_MSG_ONERROR, ATTR_TOP, height - 22);
            SetCtrlAttribute(p, TVELSAP_TRANSLATE, ATTR_TOP, height - 26);
        }
    }

    static void Describe(Record* r, DescribeOut& out) {
        DescribeHead(&r->head, kTitle, out);
        out.Printf("Заголовок: %s\n", r->header);
        if (r->nCycles > 1) out.Printf("Количество циклов проверки: %d\n", r->nCycles);
        if (r->commonnorm) out.Printf("Границы проверки: %s\n", r->chkstr);
        DescribeOnError(r->onerror, out, "При ненорма - запрос действия.\n");
        out.Put("Таблица:\n");
        if (r->table) out.Printf("%s\n", r->table);
        else out.Put("<отсутствует>\n");
    }

    static int Save(Record* r, XmlElemHandle params) {
        XmlSetAttrInt(params, "onerror", r->onerror);
        XmlSetAttrInt(params, "nCycles", r->nCycles);
        SaveTableHead(r, params);
        // A missing table writes no text at all.
        if (r->table) XmlSetText(params, r->table);
        return 0;
    }
    static int Load(Record* r, XmlElemHandle params) {
        XmlGetAttrInt(params, "onerror", &r->onerror);
        XmlGetAttrInt(params, "nCycles", &r->nCycles);
        // A count of 0 becomes 1, so the panel shows the single cycle that the run would do in any
        // case.
        if (r->nCycles == 0) r->nCycles = 1;
        LoadTableHead(r, params);
        // The record may already hold a table, so the old text is freed before the loaded one
        // takes its place.
        MemFree(r->table);
        r->table = LoadTextWithNewline(params, 2);
        return 0;
    }

    static int Run(Record* r) { return RunRfTest(r); }
    static double Weight(Record*) { return 100.0; }
};

// Defined only here because it needs the complete type, while RfTestBody above already uses it
// through the declaration.
int TestVelsaPanel() { return StepType<TestVELSA>::panels.selected; }

}  // namespace

static intptr_t testvelsa_Query(int index) { return StepType<TestVELSA>::Query(index); }
// Constructed during static initialisation, which makes the step type known without a call from
// elsewhere.
static const StepTypeRegistrar registered({.query = testvelsa_Query, .menuGroup = STEP_MENU_ANALYSER, .menuPlace = 20,
                                           .traits = STEP_TRAIT_HARNESS | STEP_TRAIT_CHECK});
