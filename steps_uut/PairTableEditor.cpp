// The table editor shared by the pair steps.
#include "steps_uut/PairTableEditor.h"

#include <algorithm>
#include <cstring>

#include "core/common.h"
#include "hardware/common.h"
#include "libraries/Libraries.h"
#include "QRX.h"
#include "steps_uut/uut_internal.h"

// Keeps a table control of pairs in step with its stored text, and handles the keys, buttons and
// sheet import that change it. Cells are read through one helper and written to text as one line
// per row, with ';' after each cell; the parsers take such text apart again. Rows and columns
// count from 1 in the control but from 0 in the parsed vectors. The handlers act on a block, which
// is the selection or else the active cell. No table state is held here: each call gets the panel,
// control and column count in the PairTable.
int StandardPairTableRows() { return std::max(2 * SwitchChanCount, 1000); }

int PairTableRows(const PairTable& t) {
    int rows = 0;
    GetNumTableRows(t.panel, t.control, &rows);
    return rows;
}

std::string PairTableCell(const PairTable& t, int column, int row) {
    const Point cell = MakePoint(column, row);
    int length = 0;
    GetTableCellAttribute(t.panel, t.control, cell, ATTR_STRING_TEXT_LENGTH, &length);
    // The extra byte makes room for the terminating null, which the resize below cuts off again.
    std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    GetTableCellVal(t.panel, t.control, cell, text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Searches from the bottom up, so blank rows between filled ones still count. A result of 0 means
// that the whole table is blank.
int LastFilledPairRow(const PairTable& t) {
    for (int row = PairTableRows(t); row >= 1; --row)
        for (int c = 1; c <= t.columns; ++c)
            if (!PairTableCell(t, c, row).empty()) return row;
    return 0;
}

// Deletes from row 1 to the end, then appends fresh string rows. With rows at 0 or less the table
// is left without rows.
void ResetPairTable(const PairTable& t, int rows) {
    DeleteTableRows(t.panel, t.control, 1, -1);
    if (rows > 0) InsertTableRows(t.panel, t.control, -1, rows, VAL_CELL_STRING);
}

namespace {

// A cell as the text keeps it: cut at its first ';', then the ';'.
void AppendTextCell(std::string& text, const std::string& cell) {
    // Without a ';' find gives npos and the whole cell is taken; "a;b" is stored as "a;". A ';'
    // kept inside a cell would shift the later cells by one column on reading.
    text.append(cell, 0, cell.find(';'));
    text += ';';
}

}  // namespace

// Returns null for a blank table, otherwise a MemAlloc block that the caller must release with
// MemFree. Blank rows above the last filled one are written too, so row positions survive: with
// two columns, rows A/B, blank and C/blank give "A;B;", ";;" and "C;;", each ended by a line feed.
char* PairTableToText(const PairTable& t) {
    const int last = LastFilledPairRow(t);
    if (last == 0) return nullptr;
    // Written as PairTableRowsToText writes rows, straight from the cells:
    // no copy of the whole table on the way.
    std::string text;
    for (int row = 1; row <= last; ++row) {
        for (int c = 1; c <= t.columns; ++c) AppendTextCell(text, PairTableCell(t, c, row));
        text += '\n';
    }
    auto* out = static_cast<char*>(MemAlloc(MEM_HERE, text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

std::string PairTableRowsToText(const std::vector<std::vector<std::string>>& rows, int columns) {
    // Grown as it goes: a cell of any length is kept whole.
    std::string text;
    for (const auto& row : rows) {
        // Each line gets exactly this many cells: a short row is padded with empty ones, and cells
        // beyond the count are dropped.
        for (int c = 0; c < columns; ++c)
            AppendTextCell(text, static_cast<size_t>(c) < row.size() ? row[static_cast<size_t>(c)] : std::string());
        text += '\n';
    }
    return text;
}

namespace {

// One cell from p: blanks skipped, then up to ';', a line feed or the end.
std::string ReadCell(const char*& p) {
    while (*p == ' ') ++p;
    const char* s = p;
    while (*p && *p != ';' && *p != '\n') ++p;
    // p now rests on the ';', line feed or end that stopped the cell, and the callers test it to
    // decide what follows. Blanks after the text stay in the cell.
    return std::string(s, p);
}

}  // namespace

// Null text gives no rows. Each returned row has a full set of cells, with empty strings where the
// line was short. Unless lines without ';' are skipped, an empty line yields a blank row.
std::vector<std::vector<std::string>> PairTableTextRows(const char* text, int columns, bool skipLinesWithoutSemicolon) {
    std::vector<std::vector<std::string>> rows;
    const char* p = text ? text : "";
    while (*p) {
        // At least one cell is needed, because the first is filled whatever the column count.
        std::vector<std::string> cells(static_cast<size_t>(std::max(columns, 1)));
        cells[0] = ReadCell(p);
        if (skipLinesWithoutSemicolon && *p != ';') {
            if (!*p) break;  // the last stretch without ';' is not read
            ++p;             // the line fills no row
            continue;
        }
        // Stops at the line's end or at the last column, and the rest of the line is passed over.
        // With two columns "A;B;C" gives A and B.
        for (int c = 1; c < columns && *p == ';'; ++c) {
            ++p;
            cells[static_cast<size_t>(c)] = ReadCell(p);
        }
        while (*p && *p != '\n') ++p;
        if (*p == '\n') ++p;
        rows.push_back(std::move(cells));
    }
    return rows;
}

// Unlike PairTableTextRows, this also tells how many cells the line really held, so a missing cell
// can be told from an empty one.
std::vector<PairTableLine> PairTableTextLines(const char* text, int columns) {
    std::vector<PairTableLine> lines;
    const char* p = text ? text : "";
    columns = std::max(columns, 1);
    while (*p) {
        PairTableLine line;
        line.cells.resize(static_cast<size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            line.cells[static_cast<size_t>(c)] = ReadCell(p);
            // A closing ';' opens one more, empty cell if a column is left for it: "A;B;" counts 3
            // with three columns but 2 with two.
            line.count = c + 1;
            if (*p != ';') break;
            ++p;
        }
        while (*p && *p != '\n') ++p;
        if (*p == '\n') ++p;
        lines.push_back(std::move(line));
    }
    return lines;
}

void PairTableFromText(const PairTable& t, const char* text, int rows, bool skipLinesWithoutSemicolon) {
    const auto lines = PairTableTextRows(text, t.columns, skipLinesWithoutSemicolon);
    // The row count asked for is a minimum; longer text makes the table longer. The rows are new
    // and empty, so the loop below writes just the filled cells.
    ResetPairTable(t, std::max(rows, static_cast<int>(lines.size())));
    for (size_t r = 0; r < lines.size(); ++r)
        for (int c = 0; c < t.columns; ++c)
            if (!lines[r][static_cast<size_t>(c)].empty())
                SetTableCellVal(t.panel, t.control, MakePoint(c + 1, static_cast<int>(r) + 1), lines[r][static_cast<size_t>(c)].c_str());
}

// Without a selection the result is a one-by-one block at the active cell. Handlers that must tell
// this from a real one-cell selection pass the selected pointer, which may be null.
Rect PairTableBlock(const PairTable& t, bool* selected) {
    Rect s{};
    GetTableSelection(t.panel, t.control, &s);
    const bool any = s.height > 0 && s.width > 0;
    if (selected) *selected = any;
    if (any) return s;
    Point cell{};
    GetActiveTableCell(t.panel, t.control, &cell);
    return MakeRect(cell.y, cell.x, 1, 1);
}

void ActivatePairCell(const PairTable& t, int column, int row) {
    SetActiveTableCell(t.panel, t.control, MakePoint(column > 0 ? column : 1, row > 0 ? row : 1));
    SetActiveCtrl(t.panel, t.control);
}

// Just the block's rows matter here; its own columns are ignored in favour of the given one.
void FillPairColumn(const PairTable& t, const Rect& block, int column, const char* text) {
    for (int row = block.top; row < block.top + block.height; ++row)
        SetTableCellVal(t.panel, t.control, MakePoint(column, row), text);
}

// Returns 1 when the key has been dealt with and the table must not see it, and 0 to let the table
// handle it.
int PairTableKey(const PairTable& t, int key, int keyHandle, int keepRows, bool editable) {
    bool selected = false;
    const Rect block = PairTableBlock(t, &selected);
    if (key == (VAL_MENUKEY_MODIFIER | 'F')) {
        TblStartFind(t.panel, t.control);
        return 1;
    }
    if (key == VAL_F3_VKEY) {
        TblFindNext(t.panel, t.control);
        return 1;
    }
    if (key == (VAL_MENUKEY_MODIFIER | 'C')) {
        if (!selected) ClipboardPutText(PairTableCell(t, block.left, block.top).c_str());
        else ClipboardPutTableVals(t.panel, t.control, block);
        SetClipboardLocaleRu();
        return 1;
    }
    // In a read-only table these two keys are swallowed before they can clear or delete anything;
    // finding and copying, handled above, still work.
    if (!editable && (key == VAL_BACKSPACE_VKEY || key == ' ')) return 1;
    if (key == VAL_BACKSPACE_VKEY && selected) {
        // A block across all columns removes its rows, while a narrower one is just cleared, so
        // the remaining cells keep their places.
        if (block.left == 1 && block.width >= t.columns) {
            TblDeleteRows(t.panel, t.control, block.top, block.height);
            // Tops the table up to keepRows at the end: deleting 3 rows of 1000 with keepRows at
            // 1000 leaves 997, so 3 are appended.
            const int missing = keepRows - PairTableRows(t);
            if (missing > 0) InsertTableRows(t.panel, t.control, -1, missing, VAL_CELL_STRING);
            SetTableSelection(t.panel, t.control, VAL_EMPTY_RECT);
            ActivatePairCell(t, block.left, block.top);
        } else {
            ClearTableCellRange(t.panel, t.control, block);
        }
        return 1;
    }
    // Without a selection the space falls through to the table as ordinary typing.
    if (key == ' ' && selected) {
        ClearTableCellRange(t.panel, t.control, block);
        return 1;
    }
    if (key == (VAL_MENUKEY_MODIFIER | VAL_END_VKEY)) {
        // Goes to the rightmost filled cell of the last filled row, or to the first cell when the
        // table is blank.
        const int row = LastFilledPairRow(t);
        int column = 1;
        for (int c = t.columns; row > 0 && c >= 1; --c)
            if (!PairTableCell(t, c, row).empty()) {
                column = c;
                break;
            }
        ActivatePairCell(t, column, row > 0 ? row : 1);
        // The table's own Ctrl+End would move the cell on again.
        SetKeyPressEventKey(keyHandle, VAL_ESC_VKEY);
        return 0;
    }
    return 0;
}

void MovePairRows(const PairTable& t, bool up) {
    const Rect block = PairTableBlock(t);
    // Row 0 means there is no active cell to take the block from.
    if (block.top < 1) return;
    if (up) TblRowsUp(t.panel, t.control, block.top, block.height);
    else TblRowsDown(t.panel, t.control, block.top, block.height);
}

namespace {

// The item's text without its access-key marks.
std::string MenuItemText(int bar, int item) {
    char name[256] = "";
    if (bar <= 0 || GetMenuBarAttribute(bar, item, ATTR_ITEM_NAME, name) < 0) return "";
    std::string plain;
    for (const char* q = name; *q; ++q) {
        // A double underscore is the mark and both characters are dropped, so "__Up" gives "Up"; a
        // single one stays.
        if (q[0] == '_' && q[1] == '_') ++q;
        else plain += *q;
    }
    return plain;
}

}  // namespace

// The buttons borrow their wording from the matching menu items; if the menu can't be read, the
// tooltips are empty.
void SetPairMoveTooltips(int panel, int upCtrl, int downCtrl) {
    const int bar = MainMenuBar();
    SetCtrlAttribute(panel, upCtrl, ATTR_TOOLTIP_TEXT, MenuItemText(bar, MNU_STEPS_EDIT_UP).c_str());
    SetCtrlAttribute(panel, downCtrl, ATTR_TOOLTIP_TEXT, MenuItemText(bar, MNU_STEPS_EDIT_DOWN).c_str());
}

char* CopyPairText(const char* text) { return CopyStepText(text); }

// Returns 1 if the table differs from the stored text and 0 if not. On a change the old text is
// freed and the caller's pointer takes over the new one, so no other copy of the old pointer may
// be used afterwards.
int ReadPairTableText(const PairTable& t, char** text) {
    char* now = PairTableToText(t);
    // The first test settles the case where just one side is null, so strcmp runs only with both
    // present.
    const bool differs = (now == nullptr) != (*text == nullptr) || (now && std::strcmp(now, *text) != 0);
    if (!differs) {
        MemFree(now);
        return 0;
    }
    MemFree(*text);
    *text = now;
    return 1;
}

int LayoutPairTable(const PairTable& t, int smallest) {
    SetCtrlAttribute(t.panel, t.control, ATTR_TEXT_POINT_SIZE, TextPitch);
    SetTableCellRangeAttribute(t.panel, t.control, VAL_TABLE_ENTIRE_RANGE, ATTR_TEXT_POINT_SIZE, TextPitch);
    int width = 0, height = 0;
    GetPanelAttribute(t.panel, ATTR_WIDTH, &width);
    GetPanelAttribute(t.panel, ATTR_HEIGHT, &height);
    SetCtrlAttribute(t.panel, t.control, ATTR_WIDTH, width - 2);
    // Font and width are already set at this point; a panel no taller than the limit keeps its
    // table height, and 0 reports that. Otherwise a height of 400 gives a table of 372 and returns
    // 400.
    if (height <= smallest) return 0;
    SetCtrlAttribute(t.panel, t.control, ATTR_HEIGHT, height - 28);
    return height;
}

int PairTableEvent(const PairTable& t, int event, int key, int keyHandle, int keepRows, bool editable,
                   void (*rightClick)(int panel)) {
    if (event == EVENT_RIGHT_CLICK) {
        if (editable) rightClick(t.panel);
        // The click is swallowed in a read-only table as well, though its handler isn't called.
        return 1;
    }
    if (event != EVENT_KEYPRESS) return 0;
    return PairTableKey(t, key, keyHandle, keepRows, editable);
}

int MovePairRowsOnCommit(const PairTable& t, int event, bool up) {
    if (event == EVENT_COMMIT) MovePairRows(t, up);
    return 0;
}

int ShowPairRangeOnCommit(const PairTable& t, int event, void* owner,
                          int (*fillConnectors)(int panel, int control, int minimumContacts),
                          int (*fillContacts)(int panel, int control, int connector)) {
    if (event != EVENT_COMMIT) return 0;
    // The builder answers through its callbacks, after this returns.
    static PointPickRequest pick;
    // The static request outlives the call, so it is cleared first to keep nothing from an earlier
    // use.
    pick = PointPickRequest{};
    pick.owner = owner;
    pick.panel = t.panel;
    pick.textCtrl = 0;
    pick.tableCtrl = t.control;
    pick.column1 = 1;
    pick.column2 = 2;
    pick.chainNumber = 0;
    pick.fillConnectors = fillConnectors;
    pick.fillContacts = fillContacts;
    StepsUutHooks.showCreateRangePanel(&pick);
    return 0;
}

int PutChosenChannelOnCommit(const PairTable& t, int event) {
    if (event != EVENT_COMMIT) return 0;
    if (StepsHooks.showChannelList(nullptr) != 1 || !LastPickedChannel || !LastPickedChannel->uutName[0]) return 0;
    bool selected = false;
    const Rect block = PairTableBlock(t, &selected);
    // The name goes into a single active cell in one of the first two columns; with a selection or
    // in another column the table stays as it is.
    if (!selected && (block.left == 1 || block.left == 2))
        SetTableCellVal(t.panel, t.control, MakePoint(block.left, block.top), LastPickedChannel->uutName);
    return 0;
}

// Returns true once the table has been refilled, and false if it was left untouched.
bool ImportPairTable(const PairTable& t, int ring, const PairImport& how,
                     const std::function<void(int row, const ImportedPair& pair)>& row) {
    int item = 0;
    GetCtrlVal(t.panel, ring, &item);
    // The choice is read before this, as going back to the first entry replaces the ring's value.
    SetCtrlIndex(t.panel, ring, 0);
    if (item != 1 && item != 2) return false;
    ImportedSheet* sheet = nullptr;
    ImportedPairList* list = ImportPairsOfSheet(how.usevnum, item == 2 ? 1 : 0, &sheet);
    if (!list) return false;
    if (how.keepTableWhenEmpty && list->pairCount <= 0) {
        FreeImportedPairs(list);
        FreeImportedSheet(sheet);
        return false;
    }
    SetWaitCursor(1);
    // The table grows to fit but doesn't shrink: 40 pairs in a table of 1000 rows clear the cells
    // and keep all 1000, while 1200 pairs rebuild it with 1200.
    if (PairTableRows(t) < list->pairCount) ResetPairTable(t, list->pairCount);
    else ClearTableCellRange(t.panel, t.control, VAL_TABLE_ENTIRE_RANGE);
    auto pointText = [&](int index) { return ImportedPointText(*list, index, how.bareEmptyContact); };
    int written = 0;
    for (int i = 0; i < list->pairCount; ++i) {
        const ImportedPair& pair = list->pairs[i];
        // A pair with a point index outside the list is passed over without using up a row: if the
        // second of three is bad, the others land in rows 1 and 2.
        if (pair.p1 < 0 || pair.p1 >= list->pointCount || pair.p2 < 0 || pair.p2 >= list->pointCount) continue;
        ++written;
        SetTableCellVal(t.panel, t.control, MakePoint(1, written), pointText(pair.p1).c_str());
        SetTableCellVal(t.panel, t.control, MakePoint(2, written), pointText(pair.p2).c_str());
        // The callback gets the table row, not the pair's index. The pair belongs to the list
        // freed below, so it must not be kept by reference.
        if (row) row(written, pair);
    }
    FreeImportedPairs(list);
    FreeImportedSheet(sheet);
    SetWaitCursor(0);
    return true;
}
