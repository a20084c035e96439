// Inside the table import only: rows of cell texts gathered by a reader and
// turned into a sheet whose cells lie in one text block.
#pragma once
#include <string>
#include <vector>

#include "libraries/Libraries.h"

struct SheetRows {
    // Each row's cells; a row keeps at most IMPORT_MAX_COLS of them.
    std::vector<std::vector<std::string>> rows;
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
