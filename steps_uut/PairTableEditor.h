// The table editor of the pair steps: a table of contact pairs (and, for the
// adapter step, a third column) kept as text, one line a row, each cell
// ended by ';'. The step types give it their table control and its number of
// columns; their own callbacks call the pieces they need.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "steps/StepCommon.h"

struct PairTable {
    int panel;
    int control;
    int columns;  // 2 or 3
};

// max(2 x the switching-system points, 1000): the rows an editor shows.
int StandardPairTableRows();
int PairTableRows(const PairTable& t);
std::string PairTableCell(const PairTable& t, int column, int row);
// The last row holding text in any column, 0 for an empty table.
int LastFilledPairRow(const PairTable& t);
// All rows replaced by that many empty ones.
void ResetPairTable(const PairTable& t, int rows);
// The rows 1..last filled as text: every cell cut at its first ';' and ended
// by one, a line feed after each row; NULL for an empty table.
char* PairTableToText(const PairTable& t);
// The rows a text fills, `columns` cells each (missing cells empty): blanks
// before a cell skipped, a cell up to ';', a line feed or the end.
// skipLinesWithoutSemicolon: a line ending before any ';' fills no row and a
// last stretch without one is not read (the pair text's rule).
std::vector<std::vector<std::string>> PairTableTextRows(const char* text, int columns, bool skipLinesWithoutSemicolon);
// Every line of a text as the adapter step's popup shows it (an empty line
// too): up to `columns` cells read as PairTableTextRows reads them, and
// how many of them the line has (1 + the ';' read, at most `columns`).
struct PairTableLine {
    std::vector<std::string> cells;  // `columns` cells, missing ones empty
    int count = 0;
};
std::vector<PairTableLine> PairTableTextLines(const char* text, int columns);
// The text of rows as PairTableToText writes it (each cell cut at its first
// ';'); "" for no rows.
std::string PairTableRowsToText(const std::vector<std::vector<std::string>>& rows, int columns);
// All rows deleted and at least `rows` empty ones made (more when the text
// has more rows, so a long table is never cut), then PairTableTextRows from
// row 1.
void PairTableFromText(const PairTable& t, const char* text, int rows, bool skipLinesWithoutSemicolon);
// The selected block, or the active cell as a block of one (*selected false).
Rect PairTableBlock(const PairTable& t, bool* selected = nullptr);
void ActivatePairCell(const PairTable& t, int column, int row);
// Writes the text into that column of every row of the block.
void FillPairColumn(const PairTable& t, const Rect& block, int column, const char* text);
// The keys every pair table shares: Ctrl+F, F3, Ctrl+C, Backspace, Space
// and Ctrl+End. keepRows: the row count Backspace fills the table up to;
// editable 0 (a read-only view copy): the keys that change cells do nothing.
// 1 when the key was handled and must be swallowed, 0 otherwise.
int PairTableKey(const PairTable& t, int key, int keyHandle, int keepRows, bool editable = true);
// UP / DOWN: the selected rows, or the active cell's row, one row on.
void MovePairRows(const PairTable& t, bool up);
// The table in the text pitch, as wide as the panel less 2 and, on a panel
// higher than `smallest`, as high less 28 (the button row below it). The
// panel's height, 0 when it is no higher than `smallest`.
int LayoutPairTable(const PairTable& t, int smallest);
// The table control's callback, for the events every pair table shares: a
// right click swallowed (handed to rightClick in an editable copy), a key as
// PairTableKey; 0 for the other events.
int PairTableEvent(const PairTable& t, int event, int key, int keyHandle, int keepRows, bool editable,
                   void (*rightClick)(int panel));
// The UP / DOWN buttons' callback.
int MovePairRowsOnCommit(const PairTable& t, int event, bool up);
// The range button's callback: the range builder writes its pairs into
// columns 1 and 2, offering the points of the step's own connector and
// contact lists. It is modal: one request at a time.
int ShowPairRangeOnCommit(const PairTable& t, int event, void* owner,
                          int (*fillConnectors)(int panel, int control, int minimumContacts),
                          int (*fillContacts)(int panel, int control, int connector));
// The channel button's callback: the contact name of a channel chosen from
// the channel list goes into the active cell when nothing is selected and
// the cell lies in column 1 or 2.
int PutChosenChannelOnCommit(const PairTable& t, int event);

// A table step's UP / DOWN buttons' tooltips: the texts of the main window's move items
// (the buttons show their pictures), without the access-key marks.
void SetPairMoveTooltips(int panel, int upCtrl, int downCtrl);
// A heap copy of a step's table text; NULL for none or an empty one.
char* CopyPairText(const char* text);
// The table's text into *text when it differs (the old one freed); 1 when it
// changed, 0 otherwise.
int ReadPairTableText(const PairTable& t, char** text);

// The import ring of a table of pairs (item 1 a workbook, 2 the clipboard;
// the ring set back to its first item): the pairs read by the pair import
// settings into columns 1 and 2 from row 1, the table cleared first or made
// as long as the list; a pair naming a point outside the list fills no row.
// `row` sees each row written, for the caller's own columns. false when
// nothing was imported (another item, cancelled, a column the settings name
// missing from the sheet, no list); the wait cursor is off on return.
struct ImportedPair;
struct PairImport {
    int usevnum;               // the settings' value column read
    bool keepTableWhenEmpty;   // a list without pairs leaves the table as it was
    bool bareEmptyContact;     // a point with an empty contact written as its connector alone
};
bool ImportPairTable(const PairTable& t, int ring, const PairImport& how,
                     const std::function<void(int row, const ImportedPair& pair)>& row = nullptr);

// A table step's text and where its editor stood (the column widths saved;
// the rest copied by clone, never saved), the fields the place helpers below
// and PairTableBase use.
#define PAIR_TABLE_FIELDS \
    char* text;           \
    int32_t colw1;        \
    int32_t colw2;        \
    int32_t activeCtrl;   \
    int32_t firstRow;     \
    int32_t activeCol;    \
    int32_t activeRow

// Where a step's editor stood: the column widths, the active cell, the first
// row shown and the active control, kept in the step's record (its fields
// colw1, colw2, activeCtrl, firstRow, activeCol, activeRow).
template <class Record>
void RestorePairTablePlace(const PairTable& t, Record* r) {
    if (r->activeCol == 0) r->activeCol = 1;
    if (r->activeRow == 0) r->activeRow = 1;
    if (r->firstRow == 0) r->firstRow = 1;
    ActivatePairCell(t, r->activeCol, r->activeRow);
    SetCtrlAttribute(t.panel, t.control, ATTR_FIRST_VISIBLE_ROW, r->firstRow);
    if (r->colw1) {
        SetTableColumnAttribute(t.panel, t.control, 1, ATTR_COLUMN_WIDTH, r->colw1);
        SetTableColumnAttribute(t.panel, t.control, 2, ATTR_COLUMN_WIDTH, r->colw2);
    }
    if (r->activeCtrl > 0) SetActiveCtrl(t.panel, r->activeCtrl);
}

template <class Record>
void KeepPairTablePlace(const PairTable& t, Record* r) {
    GetTableColumnAttribute(t.panel, t.control, 1, ATTR_COLUMN_WIDTH, &r->colw1);
    GetTableColumnAttribute(t.panel, t.control, 2, ATTR_COLUMN_WIDTH, &r->colw2);
    Point cell{};
    GetActiveTableCell(t.panel, t.control, &cell);
    r->activeCol = cell.x;
    r->activeRow = cell.y;
    GetCtrlAttribute(t.panel, t.control, ATTR_FIRST_VISIBLE_ROW, &r->firstRow);
    r->activeCtrl = GetActiveCtrl(t.panel);
}

// The functions of the table steps (`struct Pairs : PairTableBase<Pairs>` with
// RegisterCallbacks): the editor's callbacks registered before the first
// loading; the record's table text goes with it, and a copy gets its own.
template <class D>
struct PairTableBase {
    static int LoadPanels(StepPanels& panels, int parent) {
        if (panels.selected <= 0 && panels.edit <= 0) D::RegisterCallbacks();
        return panels.Load(parent);
    }
    template <class R>
    static void CopyInto(R* r, const R* src) {
        *r = *src;
        r->text = CopyPairText(src->text);
    }
    template <class R>
    static void Release(R* r) {
        MemFree(r->text);
        r->text = nullptr;
    }
};
