// What every table reader leaves: at most 16 columns, each row's count within
// them, all 16 cell pointers valid, the widest row equal to the columns.
#pragma once
#include <cstring>

#include "libraries/Libraries.h"

inline void CheckImportedSheet(const ImportedSheet& s) {
    if (s.rows < 0 || s.cols < 0 || s.cols > IMPORT_MAX_COLS) __builtin_trap();
    if (s.rows == 0) {
        if (s.row || s.text) __builtin_trap();
        return;
    }
    int widest = 0;
    for (int r = 0; r < s.rows; ++r) {
        const ImportedRow& row = s.row[r];
        if (row.count < 0 || row.count > IMPORT_MAX_COLS) __builtin_trap();
        if (row.count > widest) widest = row.count;
        for (const char* cell : row.cell) {
            if (!cell) __builtin_trap();
            (void)std::strlen(cell);
        }
    }
    if (widest != s.cols) __builtin_trap();
}
