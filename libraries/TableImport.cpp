// The table import's shared state: the three settings records and their
// loading rules, the process-wide sheet table, freeing and trimming sheets,
// and the reader that picks a table file's format by its extension.
#include <cstring>

#include "core/common.h"
#include "libraries/Libraries.h"
#include "platform/sys/ini.h"

// The values go in by position, so adding or reordering fields in the struct silently shifts them
// here and in the two records below.
ImportSettings ImpPairsChains = {1, ':', 1, 3, 2, 4, 2, 0, 0, 0, 0};
ImportSettings ImpPairsConns = {1, ':', 1, 3, 2, 4, 2, 0, 0, 0, 0};
ImportSettings ImpWireChains = {1, ':', 2, 0, 3, 0, 2, 1, 1, 0, 0};
// ImportTableDialog points this at its caller's record, and the Import button writes the accepted
// settings through it.
ImportSettings* CurrentImportSettings = &ImpPairsChains;

ImportedSheetTableRecord ImportedSheetTable = {};
// One shared terminator that stands in for missing cells. Many cells may point here at once, so it
// must not be written to or freed through a cell; TrimSheetCells leaves empty strings alone.
char ImportEmptyText[1] = {'\0'};

// Repairs a record as a group: one missing column number resets the whole set, not just that
// number. With pairs, columns 5, 6, 0, 8 in style 1 become 1, 2, 3, 4. Contact columns may be 0
// when jcstyle is not 1.
void ApplyImportSettingsRules(ImportSettings* s, int pairs) {
    if ((s->jcdelim & 0xFF) == 0) s->jcdelim = ':';
    if (pairs) {
        if (s->jnum1 == 0 || s->jnum2 == 0 || (s->jcstyle == 1 && (s->cnum1 == 0 || s->cnum2 == 0))) {
            s->jcstyle = 1;
            s->jnum1 = 1;
            s->cnum1 = 2;
            s->jnum2 = 3;
            s->cnum2 = 4;
        }
    } else if (s->jnum1 == 0 || s->chanum == 0 || (s->jcstyle == 1 && s->cnum1 == 0)) {
        s->jcstyle = 1;
        s->chanum = 1;
        s->jnum1 = 2;
        s->cnum1 = 3;
    }
    // Row numbers count from 1, so the default of 2 passes over the first row.
    if (s->line1 == 0) s->line1 = 2;
}

namespace {

struct SettingsKey {
    // Doubles as the key name in the settings text, so renaming it loses values already stored.
    const char* tag;
    int32_t ImportSettings::*field;
};

constexpr SettingsKey kPairKeys[] = {
    {"jcstyle", &ImportSettings::jcstyle}, {"jcdelim", &ImportSettings::jcdelim},
    {"jnum1", &ImportSettings::jnum1},     {"jnum2", &ImportSettings::jnum2},
    {"cnum1", &ImportSettings::cnum1},     {"cnum2", &ImportSettings::cnum2},
    {"vnum", &ImportSettings::vnum},       {"line1", &ImportSettings::line1},
};
constexpr SettingsKey kChainKeys[] = {
    {"jcstyle", &ImportSettings::jcstyle}, {"jcdelim", &ImportSettings::jcdelim},
    {"chanum", &ImportSettings::chanum},   {"jnum1", &ImportSettings::jnum1},
    {"cnum1", &ImportSettings::cnum1},     {"line1", &ImportSettings::line1},
};

struct SettingsSection {
    const char* name;
    ImportSettings* record;
    int pairs;
    // Lets the vnum key through; with false, vnum is neither read nor written for that section.
    bool withValue;
};
const SettingsSection kSections[] = {
    {"ImpPairsChains", &ImpPairsChains, 1, true},
    {"ImpPairsConns", &ImpPairsConns, 1, false},
    {"ImpWireChains", &ImpWireChains, 0, false},
};

// Loading and saving both walk the keys through here, so the two cannot disagree about which
// fields a section holds.
template <class F>
void ForEachKey(const SettingsSection& section, F f) {
    if (section.pairs) {
        for (const SettingsKey& k : kPairKeys)
            if (section.withValue || std::strcmp(k.tag, "vnum") != 0) f(k);
    } else {
        for (const SettingsKey& k : kChainKeys) f(k);
    }
}

}  // namespace

void LoadImportSettings(IniText settings) {
    if (!settings) return;
    for (const SettingsSection& section : kSections) {
        ForEachKey(section, [&](const SettingsKey& k) {
            int value = 0;
            // A key that is absent or unreadable leaves the field at its present value; the rules
            // then run on the mixture.
            if (Ini_GetInt(settings, section.name, k.tag, &value) > 0) section.record->*k.field = value;
        });
        ApplyImportSettingsRules(section.record, section.pairs);
    }
}

void SaveImportSettings(IniText settings) {
    if (!settings) return;
    for (const SettingsSection& section : kSections)
        ForEachKey(section, [&](const SettingsKey& k) {
            int value = section.record->*k.field;
            // Just the low byte is the delimiter, the same byte the rules test against zero: 0x13A
            // is stored as 0x3A, a colon.
            if (k.field == &ImportSettings::jcdelim) value &= 0xFF;
            Ini_PutInt(settings, section.name, k.tag, value);
        });
}

// ---- sheets ----------------------------------------------------------------------------

void FreeImportedSheet(ImportedSheet* sheet) {
    // Cells are not freed one by one, since trimming may have moved them off the start of their
    // text. Clearing the pointers lets a sheet be freed again without harm.
    if (!sheet) return;
    if (sheet->row) MemFree(sheet->row);
    if (sheet->text) MemFree(sheet->text);
    sheet->rows = 0;
    sheet->cols = 0;
    sheet->row = nullptr;
    sheet->text = nullptr;
}

void FreeAllImportedSheets() {
    for (ImportedSheet& s : ImportedSheetTable.sheet) FreeImportedSheet(&s);
    ImportedSheetTable.count = 0;
}

// Covers the full width of the cell array, not just row.count, so a column beyond a short row's
// end reads as an empty string.
void FillEmptyCells(ImportedSheet* sheet) {
    if (!sheet || !sheet->row) return;
    for (int r = 0; r < sheet->rows; ++r)
        for (char*& cell : sheet->row[r].cell)
            if (!cell) cell = ImportEmptyText;
}

void TrimSheetCells() {
    const int count = ImportedSheetTable.count < IMPORT_MAX_SHEETS ? ImportedSheetTable.count : IMPORT_MAX_SHEETS;
    for (int s = 0; s < count; ++s) {
        ImportedSheet& sheet = ImportedSheetTable.sheet[s];
        if (!sheet.row) continue;
        for (int r = 0; r < sheet.rows; ++r) {
            ImportedRow& row = sheet.row[r];
            const int cells = row.count < IMPORT_MAX_COLS ? row.count : IMPORT_MAX_COLS;
            // Trims in place: for "  X1 " the cell pointer moves on by two and the last blank
            // becomes a terminator. Tabs stay. A cell of blanks alone ends up as an empty string.
            for (int c = 0; c < cells; ++c) {
                char* p = row.cell[c];
                if (!p || !*p) continue;
                while (*p == ' ') ++p;
                row.cell[c] = p;
                char* end = p + std::strlen(p);
                while (end > p && end[-1] == ' ') *--end = '\0';
            }
        }
    }
}

namespace {
// The text after the last full stop of the path, compared in any case.
bool HasExtension(const char* path, const char* ext) {
    // A full stop in a folder name counts too when the file name has none; the text after it then
    // matches no extension and the file is read as CSV.
    const char* dot = std::strrchr(path, '.');
    if (!dot) return false;
    const size_t n = std::strlen(ext);
    return std::strlen(dot + 1) == n && CompareTextNoCase(dot + 1, ext, static_cast<int>(n)) == 0;
}
}  // namespace

int ReadTableSource(ImportedSheet* first, const char* path) {
    // Cleared before any reader runs, so notes found afterwards belong to this read.
    TableReadNotes.clear();
    // Null means the clipboard, while an empty path means no source and gives 0 sheets.
    if (!path) return ReadClipboardTable(first);
    if (!*path) return 0;
    if (HasExtension(path, "XLSX")) return ReadXlsxWorkbook(first, IMPORT_MAX_SHEETS, path);
    if (HasExtension(path, "XML")) return ReadXmlRowsFile(first, path);
    return ReadCsvFile(first, path);
}

void ReadTableFile(const char* path) {
    FreeAllImportedSheets();
    // The count must be stored first, because TrimSheetCells takes its range from it.
    ImportedSheetTable.count = ReadTableSource(&ImportedSheetTable.sheet[0], path);
    TrimSheetCells();
}
