// Inside the table import only: rows of cell texts gathered by a reader and
// turned into a sheet whose cells lie in one text block.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "libraries/Libraries.h"

// Kept compactly, in proportion to the cells: every cell's text one after
// the other (each ended by a NUL) and where each row's cells begin, so that
// a table of a million rows costs its cells and no more.
class SheetRows {
public:
    // A row keeps at most IMPORT_MAX_COLS cells.
    void AddRow(const std::vector<std::string>& cells);
    size_t Rows() const { return rowFirst_.size(); }
    // The bytes the cells' texts take.
    size_t TextBytes() const { return text_.size(); }

private:
    friend int StoreSheetRows(ImportedSheet* sheet, const SheetRows& rows);
    std::string text_;
    std::vector<uint32_t> cellAt_;    // where each cell's text begins
    std::vector<uint32_t> rowFirst_;  // each row's first entry of cellAt_
};

// Frees the sheet, then fills it: cols the widest row, every row with 16
// valid cell pointers. 0, or -1 when there is no row or no memory.
int StoreSheetRows(ImportedSheet* sheet, const SheetRows& rows);

// Look-alike characters of Windows-1251 mapped in place (dashes, short U,
// Je, Byelorussian-Ukrainian I and Yi, Dze).
void MapLookAlikeChars(char* text, size_t length);

// The dialog's own steps (TableImportDlg.cpp).
void RefreshImportPanel();
void CheckIncompletePairs();
void FillSheetTable(ImportedSheet* sheet, int page, int table);
void FitSheetColumns(ImportedSheet* sheet, int page, int table);
