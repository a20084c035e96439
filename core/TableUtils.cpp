// The right-click menu of the tables of text cells: fill, clear, delete,
// insert, move and reverse whole rows and columns, keeping the table's size.
#include <string>
#include <vector>

#include "TableUtilsUIR.h"
#include "core/common.h"
#include "platform/ui/ui.h"

namespace {

// Lets the user change whole lines or blocks of a table's cells from a popup menu. A right click
// comes in through one of the TblContextMenu callbacks and goes to RunTableMenu, which loads the
// menu bar if needed, settles the rectangle to work on, dims what cannot apply and calls a Tbl
// function for the chosen item. Those functions pass an isRow flag to shared routines, so rows and
// columns run the same code. The routines read a line as strings and write it back, with indices
// from 1. g_bars is indexed by bar number, which must stay within 0 to 3.
int g_bars[4];  // loaded bars by number, kept for the life of the process

std::string Cell(int panel, int control, int row, int col) {
    int length = 0;
    GetTableCellAttribute(panel, control, MakePoint(col, row), ATTR_STRING_TEXT_LENGTH, &length);
    // One byte more than the length leaves room for the terminating zero; a length of zero or less
    // still gives a one-byte buffer.
    std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    GetTableCellVal(panel, control, MakePoint(col, row), text.data());
    // Cuts the string at the first zero byte, so the padding of the buffer does not become part of
    // the text.
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}
void SetCell(int panel, int control, int row, int col, const std::string& text) {
    SetTableCellVal(panel, control, MakePoint(col, row), text.c_str());
}

// Both counts are zeroed first, so a query that sets nothing reads as an empty table and the
// callers' range checks stop there.
void Size(int panel, int control, int* rows, int* cols) {
    *rows = *cols = 0;
    GetNumTableRows(panel, control, rows);
    GetNumTableColumns(panel, control, cols);
}

// One whole row (isRow) or column as texts.
std::vector<std::string> Line(int panel, int control, bool isRow, int index) {
    int R, C;
    Size(panel, control, &R, &C);
    std::vector<std::string> v;
    // A row has as many cells as the table has columns, and the other way round.
    int n = isRow ? C : R;
    for (int i = 1; i <= n; ++i) v.push_back(isRow ? Cell(panel, control, index, i) : Cell(panel, control, i, index));
    return v;
}
// Writes as many cells as v holds without checking the table, so v should come from Line or
// EmptyLine with the same isRow.
void PutLine(int panel, int control, bool isRow, int index, const std::vector<std::string>& v) {
    for (size_t i = 0; i < v.size(); ++i) {
        int k = static_cast<int>(i) + 1;
        if (isRow) SetCell(panel, control, index, k, v[i]);
        else SetCell(panel, control, k, index, v[i]);
    }
}
void EmptyLine(int panel, int control, bool isRow, int index) {
    int R, C;
    Size(panel, control, &R, &C);
    PutLine(panel, control, isRow, index, std::vector<std::string>(static_cast<size_t>(isRow ? C : R)));
}

// The number of rows or of columns, 0 when the table is empty either way.
int Extent(int panel, int control, bool isRow) {
    int R, C;
    Size(panel, control, &R, &C);
    if (R < 1 || C < 1) return 0;
    return isRow ? R : C;
}

void DeleteLines(int panel, int control, bool isRow, int first, int count) {
    int N = Extent(panel, control, isRow);
    if (N == 0 || count < 1 || first < 1 || first > N) return;
    // A range running past the end is clipped: N = 5, first = 4, count = 5 becomes count = 2.
    if (first + count - 1 > N) count = N - first + 1;
    // Goes upwards because each source lies after its target; going down would overwrite lines
    // before they were copied.
    for (int i = first; i + count <= N; ++i) PutLine(panel, control, isRow, i, Line(panel, control, isRow, i + count));
    for (int i = N - count + 1; i <= N; ++i) EmptyLine(panel, control, isRow, i);
}

void InsertLine(int panel, int control, bool isRow, int index) {
    int N = Extent(panel, control, isRow);
    if (N == 0 || index < 1 || index > N) return;
    // Runs from the end down, so a line is copied on before its own place is overwritten.
    for (int i = N; i > index; --i) PutLine(panel, control, isRow, i, Line(panel, control, isRow, i - 1));
    EmptyLine(panel, control, isRow, index);
}

void SelectLines(int panel, int control, bool isRow, int first, int count) {
    int R, C;
    Size(panel, control, &R, &C);
    // The rectangle is given as top, left, height, width, and spans the full table across the
    // chosen lines.
    SetTableSelection(panel, control, isRow ? MakeRect(first, 1, count, C) : MakeRect(1, first, R, count));
}

void MoveBack(int panel, int control, bool isRow, int first, int count) {
    int N = Extent(panel, control, isRow);
    if (N == 0 || count < 1 || first <= 1 || first + count - 1 > N) return;
    auto saved = Line(panel, control, isRow, first - 1);
    for (int i = first; i < first + count; ++i) PutLine(panel, control, isRow, i - 1, Line(panel, control, isRow, i));
    PutLine(panel, control, isRow, first + count - 1, saved);
    SelectLines(panel, control, isRow, first - 1, count);
}

void MoveOn(int panel, int control, bool isRow, int first, int count) {
    int N = Extent(panel, control, isRow);
    if (N == 0 || count < 1 || first < 1 || first + count - 1 >= N) return;
    auto saved = Line(panel, control, isRow, first + count);
    // Copies from the far end back, since the targets lie one line ahead of the sources.
    for (int i = first + count - 1; i >= first; --i) PutLine(panel, control, isRow, i + 1, Line(panel, control, isRow, i));
    PutLine(panel, control, isRow, first, saved);
    SelectLines(panel, control, isRow, first + 1, count);
}

void SwapLines(int panel, int control, bool isRow, int a, int b) {
    int N = Extent(panel, control, isRow);
    if (N == 0 || a < 1 || b < 1 || a > N || b > N || a == b) return;
    // Line a is kept in memory before b is written over it.
    auto la = Line(panel, control, isRow, a);
    PutLine(panel, control, isRow, a, Line(panel, control, isRow, b));
    PutLine(panel, control, isRow, b, la);
}

void Reverse(int panel, int control, bool isRow, int first, int count) {
    if (count < 1) return;
    for (int a = first, b = first + count - 1; a < b; ++a, --b) SwapLines(panel, control, isRow, a, b);
}

void FillRange(int panel, int control, Rect r, const char* text) {
    for (int row = r.top; row < r.top + r.height; ++row)
        for (int col = r.left; col < r.left + r.width; ++col) SetCell(panel, control, row, col, text);
}

// Item ids of one menu bar under common names, so that one dispatcher serves three bars. A 0 means
// the bar has no such item; a chosen id is above 0 and cannot match it.
struct BarItems {
    int fill0, fill1, clear, delRows, delCols, addRow, addCol, rowsUp, rowsDown, colsLeft, colsRight, rowsSwap,
        colsSwap;
};

const BarItems& ItemsOf(int bar) {
    static const BarItems all{MBALL_MENU_FILL0,     MBALL_MENU_FILL1,     MBALL_MENU_CLEAR,     MBALL_MENU_DEL_ROWS,
                              MBALL_MENU_DEL_COLS,  MBALL_MENU_ADD_ROW,   MBALL_MENU_ADD_COLUMN, MBALL_MENU_ROWS_UP,
                              MBALL_MENU_ROWS_DOWN, MBALL_MENU_COLS_LEFT, MBALL_MENU_COLS_RIGHT, MBALL_MENU_ROWS_SWAP,
                              MBALL_MENU_COLS_SWAP};
    static const BarItems cols{0, 0, MBCOLS_MENU_CLEAR, 0, MBCOLS_MENU_DEL_COLS, 0, MBCOLS_MENU_ADD_COLUMN, 0, 0,
                               MBCOLS_MENU_COLS_LEFT, MBCOLS_MENU_COLS_RIGHT, 0, MBCOLS_MENU_COLS_SWAP};
    static const BarItems rows{0, 0, MBROWS_MENU_CLEAR, MBROWS_MENU_DEL_ROWS, 0, MBROWS_MENU_ADD_ROW, 0,
                               MBROWS_MENU_ROWS_UP, MBROWS_MENU_ROWS_DOWN, 0, 0, MBROWS_MENU_ROWS_SWAP, 0};
    return bar == MBALL ? all : bar == MBCOLS ? cols : rows;
}

void Dim(int bar, int item, bool dimmed) {
    if (item > 0) SetMenuBarAttribute(bar, item, ATTR_DIMMED, dimmed ? 1 : 0);
}

int RunTableMenu(int panel, int control, int event, int barId) {
    if (event != EVENT_RIGHT_CLICK) return 0;
    // A failed load stores nothing, so the next right click tries again.
    if (g_bars[barId] <= 0) {
        int bar = LoadMenuBar(0, "TableUtilsUIR.uir", barId);
        if (bar <= 0) return 0;
        g_bars[barId] = bar;
    }
    int bar = g_bars[barId];
    // Must come before the selection is read, because it may drop a one-cell selection and make
    // the clicked cell active.
    Point mouse = TblSelectCellAtMouse(panel, control);
    Rect r{};
    GetTableSelection(panel, control, &r);
    // With nothing selected the active cell serves as a 1 by 1 rectangle; y is its row and x its
    // column.
    if (r.height == 0 || r.width == 0) {
        Point cell{0, 0};
        GetActiveTableCell(panel, control, &cell);
        r = MakeRect(cell.y, cell.x, 1, 1);
    }
    int R, C;
    Size(panel, control, &R, &C);
    const BarItems& it = ItemsOf(barId);
    Dim(bar, it.rowsUp, r.top <= 1 || r.height >= R);
    // Dimmed when the block touches the last row: R = 5, top = 4 and height = 2 give 4 + 2 - 1 =
    // 5.
    Dim(bar, it.rowsDown, r.top >= R || r.top + r.height - 1 >= R);
    Dim(bar, it.rowsSwap, r.height < 2);
    Dim(bar, it.colsLeft, r.left <= 1 || r.width >= C);
    Dim(bar, it.colsRight, r.left >= C || r.left + r.width - 1 >= C);
    Dim(bar, it.colsSwap, r.width < 2);
    bool single = r.height == 1 && r.width == 1;
    Dim(bar, it.fill0, single);
    Dim(bar, it.fill1, single);
    Dim(bar, it.clear, single);
    // Inserting needs one single cell to mark the place, and a second row to shift into.
    Dim(bar, it.addRow, single ? R < 2 : true);
    Dim(bar, it.addCol, single ? C < 2 : true);
    int item = RunPopupMenu(bar, MBALL_MENU, panel, mouse.y, mouse.x, 0, 0, 0, 0);
    if (item <= 0) return 0;
    if (item == it.fill0) FillRange(panel, control, r, "0");
    else if (item == it.fill1) FillRange(panel, control, r, "1");
    else if (item == it.clear) FillRange(panel, control, r, "");
    else if (item == it.delRows) TblDeleteRows(panel, control, r.top, r.height);
    else if (item == it.delCols) TblDeleteCols(panel, control, r.left, r.width);
    else if (item == it.addRow) TblInsertRow(panel, control, r.top);
    else if (item == it.addCol) TblInsertCol(panel, control, r.left);
    else if (item == it.rowsUp) TblRowsUp(panel, control, r.top, r.height);
    else if (item == it.rowsDown) TblRowsDown(panel, control, r.top, r.height);
    else if (item == it.colsLeft) TblColsLeft(panel, control, r.left, r.width);
    else if (item == it.colsRight) TblColsRight(panel, control, r.left, r.width);
    else if (item == it.rowsSwap) TblReverseRows(panel, control, r.top, r.height);
    else if (item == it.colsSwap) TblReverseCols(panel, control, r.left, r.width);
    return 0;
}

}  // namespace

Point TblSelectCellAtMouse(int panel, int control) {
    int x = 0, y = 0, left = 0, right = 0, mods = 0;
    GetRelativeMouseState(panel, 0, &x, &y, &left, &right, &mods);
    Rect sel{};
    GetTableSelection(panel, control, &sel);
    // A selection of several cells is kept, so the menu works on it wherever the click fell.
    // Otherwise the cell under the mouse becomes active, unless the click gives no valid cell.
    if (sel.height * sel.width <= 1) {
        Point cell{0, 0};
        GetTableCellFromPoint(panel, control, MakePoint(x, y), &cell);
        if (cell.x >= 1 && cell.y >= 1) {
            SetTableSelection(panel, control, VAL_EMPTY_RECT);
            SetActiveTableCell(panel, control, cell);
        }
    }
    return MakePoint(x, y);
}

// The flag picks the axis, true for rows and false for columns; the routines called check the
// range themselves, so an impossible request leaves the table as it is.
void TblRowsUp(int panel, int control, int first, int count) { MoveBack(panel, control, true, first, count); }
void TblRowsDown(int panel, int control, int first, int count) { MoveOn(panel, control, true, first, count); }
void TblColsLeft(int panel, int control, int first, int count) { MoveBack(panel, control, false, first, count); }
void TblColsRight(int panel, int control, int first, int count) { MoveOn(panel, control, false, first, count); }
void TblDeleteRows(int panel, int control, int first, int count) { DeleteLines(panel, control, true, first, count); }
void TblDeleteCols(int panel, int control, int first, int count) { DeleteLines(panel, control, false, first, count); }
void TblReverseRows(int panel, int control, int first, int count) { Reverse(panel, control, true, first, count); }
void TblReverseCols(int panel, int control, int first, int count) { Reverse(panel, control, false, first, count); }
void TblInsertRow(int panel, int control, int index) { InsertLine(panel, control, true, index); }
void TblInsertCol(int panel, int control, int index) { InsertLine(panel, control, false, index); }
void TblSwapRows(int panel, int control, int a, int b) { SwapLines(panel, control, true, a, b); }
void TblSwapCols(int panel, int control, int a, int b) { SwapLines(panel, control, false, a, b); }

int TblContextMenu(int panel, int control, int event, void*, int, int) {
    return RunTableMenu(panel, control, event, MBROWS);
}
int TblContextMenuRowsCols(int panel, int control, int event, void*, int, int) {
    return RunTableMenu(panel, control, event, MBALL);
}
int TblContextMenuCols(int panel, int control, int event, void*, int, int) {
    return RunTableMenu(panel, control, event, MBCOLS);
}
