// The find panel of the table editors: a text searched in the cells of the
// table last handed to it, from the active cell on (wrapping round) or
// within the selected block; the match becomes the active cell.
#include <string>

#include "QRX.h"
#include "core/common.h"
#include "libraries/Libraries.h"
#include "platform/ui/ui.h"

namespace {

// Stays 0 until TblStartFind loads the panel. The handle is then kept and the panel only hidden
// after a search, so TblFindNext can still read the text and options from it.
int g_findPanel = 0;
// The Find button's callback gets no table of its own, so the last one asked for is remembered
// here for tblfp_Find.
int g_targetPanel = 0;
int g_targetTable = 0;

struct FindRequest {
    std::string text;
    int flags = 0;
};

// Returns false when the panel was never loaded or its text is empty, and the searches then end
// without touching the table.
bool ReadRequest(FindRequest* r) {
    if (g_findPanel <= 0) return false;
    int length = 0;
    GetCtrlAttribute(g_findPanel, TBLFP_TXT, ATTR_STRING_TEXT_LENGTH, &length);
    if (length <= 0) return false;
    // One byte extra for the terminator: a 3-character text gets a 4-byte buffer, which the resize
    // below cuts back to 3.
    r->text.assign(static_cast<size_t>(length) + 1, '\0');
    GetCtrlVal(g_findPanel, TBLFP_TXT, r->text.data());
    r->text.resize(std::char_traits<char>::length(r->text.c_str()));
    int caseSens = 0, wholeWord = 0;
    GetCtrlVal(g_findPanel, TBLFP_CASE_SENS, &caseSens);
    GetCtrlVal(g_findPanel, TBLFP_WHOLE_WORD, &wholeWord);
    r->flags = (caseSens ? FIND_MATCH_CASE : 0) | (wholeWord ? FIND_WHOLE_WORD : 0);
    return !r->text.empty();
}

// The match becomes the active cell and the table gets the focus.
bool TryCell(int panel, int table, const FindRequest& r, int column, int row) {
    // Points take the column as x and the row as y, the reverse of the usual row-first order.
    Point cell = MakePoint(column, row);
    int length = 0;
    if (GetTableCellAttribute(panel, table, cell, ATTR_STRING_TEXT_LENGTH, &length) < 0 || length <= 0) return false;
    std::string text(static_cast<size_t>(length) + 1, '\0');
    if (GetTableCellVal(panel, table, cell, text.data()) < 0 || !text[0]) return false;
    if (FindInText(r.text.c_str(), r.flags, text.c_str(), 0, 0) < 0) return false;
    SetActiveTableCell(panel, table, cell);
    SetActiveCtrl(panel, table);
    return true;
}

// The counts are zeroed first, so a table without rows or columns yields false.
bool TableSize(int panel, int table, int* rows, int* columns) {
    *rows = *columns = 0;
    GetNumTableRows(panel, table, rows);
    GetNumTableColumns(panel, table, columns);
    return *rows > 0 && *columns > 0;
}

}  // namespace

int TblFindPanel() { return g_findPanel; }

void TblStartFind(int panel, int table) {
    g_targetPanel = panel;
    g_targetTable = table;
    if (g_findPanel <= 0) {
        // In the main panel file, with callbacks of ours and the common close.
        UiRegisterCtrlCallback("tblfp_Find", tblfp_Find);
        UiRegisterCtrlCallback("anypanel_CloseHide", anypanel_CloseHide);
        // If loading fails, g_findPanel stays 0 and the next call tries again.
        int p = LoadPanel(0, "QRX.uir", TBLFP);
        if (p <= 0) return;
        g_findPanel = p;
    }
    DisplayPanel(g_findPanel);
}

// Tests the start cell first, then goes along the rows and wraps at the end. With 3 columns and 2
// rows, a start at column 2, row 2 ends with column 1, row 2, each cell tried once.
void TblFindFrom(int panel, int table, int column, int row) {
    FindRequest r;
    if (!ReadRequest(&r)) return;
    g_targetPanel = panel;
    g_targetTable = table;
    int rows = 0, columns = 0;
    if (!TableSize(panel, table, &rows, &columns)) return;
    // The loop stops on coming back to its start, so the start must lie inside the table or it
    // would never be met again.
    if (row < 1 || row > rows) row = 1;
    if (column < 1 || column > columns) column = 1;
    int c = column, rw = row;
    do {
        if (TryCell(panel, table, r, c, rw)) return;
        if (++c > columns) {
            c = 1;
            if (++rw > rows) rw = 1;
        }
    } while (c != column || rw != row);
}

void TblFindInSelection(int panel, int table, Rect block) {
    FindRequest r;
    if (!ReadRequest(&r)) return;
    int rows = 0, columns = 0;
    if (!TableSize(panel, table, &rows, &columns)) return;
    // Both ends are clipped to the table: top 2 with height 3 covers rows 2 to 4, or 2 to 3 if
    // there are only 3 rows. There is no wrapping.
    for (int rw = block.top; rw < block.top + block.height && rw <= rows; ++rw)
        for (int c = block.left; c < block.left + block.width && c <= columns; ++c)
            if (TryCell(panel, table, r, c, rw)) return;
}

void TblFindNext(int panel, int table) {
    if (g_findPanel <= 0) return;
    g_targetPanel = panel;
    g_targetTable = table;
    Rect selection{};
    GetTableSelection(panel, table, &selection);
    if (selection.height > 0 && selection.width > 0) return;
    int rows = 0, columns = 0;
    if (!TableSize(panel, table, &rows, &columns)) return;
    Point cell{};
    GetActiveTableCell(panel, table, &cell);
    // Starts one cell past the active one, otherwise the match just found would be found again.
    int c = cell.x + 1, rw = cell.y;
    if (c > columns) {
        c = 1;
        ++rw;
    }
    if (rw > rows || rw < 1) rw = 1;
    TblFindFrom(panel, table, c, rw);
}

int tblfp_Find(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    HidePanel(panel);
    if (g_targetPanel <= 0 || g_targetTable <= 0) return 0;
    Rect selection{};
    GetTableSelection(g_targetPanel, g_targetTable, &selection);
    // Without a block, the search starts at the active cell itself, which may therefore match.
    if (selection.height == 0) {
        Point cell{};
        GetActiveTableCell(g_targetPanel, g_targetTable, &cell);
        TblFindFrom(g_targetPanel, g_targetTable, cell.x, cell.y);
    } else {
        TblFindInSelection(g_targetPanel, g_targetTable, selection);
    }
    return 0;
}
