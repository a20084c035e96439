// Libraries and import: what the other subsystems may call of the libraries,
// the cable descriptions, the table import and the importers. Each part of
// the subsystem keeps its own section below.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/sys/ini.h"
#include "platform/ui/ui.h"

// ===== table import ==========================================================
// Point tables from workbooks, delimited text, XML row files and the
// clipboard: the import settings, the imported sheets, the readers, the
// import dialog, the point pairs and chain points made from a sheet, and the
// find panel of the table editors.

// Which column holds what (columns counted from 1), one record per user.
struct ImportSettings {
    int32_t jcstyle;  // 0: "X1:1" in one cell; 1: connector and contact in two columns
    int32_t jcdelim;  // separator of the one-cell style (low byte)
    int32_t jnum1;
    int32_t jnum2;
    int32_t cnum1;
    int32_t cnum2;
    int32_t line1;    // first data row, from 1
    int32_t kind;     // 0 point pairs, 1 points bound to chains
    int32_t chanum;
    int32_t usevnum;
    int32_t vnum;
};

extern ImportSettings ImpPairsChains;  // linked pairs, twisted pairs, table check, program step
extern ImportSettings ImpPairsConns;   // instrument connections, library editor
extern ImportSettings ImpWireChains;   // chain list
// The record last handed to ImportTableDialog (the parsers read it).
extern ImportSettings* CurrentImportSettings;

// The three records from and into the per-user settings, with the loading
// rules (absent values keep the field; faulty column sets are reset).
void LoadImportSettings(IniText settings);
void SaveImportSettings(IniText settings);
// The loading rules alone; pairs 1 for the two point-pair records.
void ApplyImportSettingsRules(ImportSettings* s, int pairs);

enum { IMPORT_MAX_COLS = 16, IMPORT_MAX_SHEETS = 16 };

struct ImportedRow {
    int32_t count;                  // cells the reader stored, at most 16
    char* cell[IMPORT_MAX_COLS];    // columns A..P; never NULL once read
};

struct ImportedSheet {
    int32_t rows;       // 0: a free slot
    int32_t cols;       // the widest row, at most 16
    ImportedRow* row;
    char* text;         // every cell's text; cells point into it or to ImportEmptyText
};

struct ImportedSheetTableRecord {
    int32_t count;
    ImportedSheet sheet[IMPORT_MAX_SHEETS];
};
extern ImportedSheetTableRecord ImportedSheetTable;
// The empty text the cells a source did not give point to.
extern char ImportEmptyText[1];

void FreeImportedSheet(ImportedSheet* sheet);
void FreeAllImportedSheets();
// Blanks (0x20 only) off both ends of the cells of every counted sheet.
void TrimSheetCells();
// Rows without 16 cell pointers get the empty text in the rest.
void FillEmptyCells(ImportedSheet* sheet);

// Workbooks (*.xlsx): the parts are read into memory and parsed as UTF-8.
int ReadXlsxWorkbook(ImportedSheet* first, int maxSheets, const char* path);
// The shared-string table of a part's text (NULL-ended; count texts), or
// NULL with count 0 when the part has no "si"; *bad is set when the part
// does not load or has another root (the popup has been shown then).
char** ReadXlsxSharedStrings(const char* partText, int* count, int* bad);
void FreeXlsxSharedStrings(char** table);
// 0 read, -1 not (the sheet is then free).
int ReadXlsxWorksheet(ImportedSheet* sheet, const char* partText, char** strings, int count);

// Delimited text, XML rows and the clipboard: 1 when a sheet with a row was
// read, 0 otherwise (the sheet free).
int ReadCsvFile(ImportedSheet* sheet, const char* path);
int ReadXmlRowsFile(ImportedSheet* sheet, const char* path);
int ReadClipboardTable(ImportedSheet* sheet);
// Reads path (NULL: the clipboard, "": nothing) into consecutive slots from
// first by its extension ("xlsx" all sheets, "xml" XML rows, else delimited
// text); the number of sheets read.
int ReadTableSource(ImportedSheet* first, const char* path);
// Reads path (NULL: the clipboard) into ImportedSheetTable by its extension.
void ReadTableFile(const char* path);
// Fills the sheet from the text, which it changes; rows 0 when no table.
void ParseDelimitedText(ImportedSheet* sheet, char* text);
// One field from pos; with target the field is copied there and terminated
// and *target moved past it. The character that ended the field.
char* ScanDelimitedField(char separator, char** target, char* pos);

// The import dialog: the sheet chosen (a slot of ImportedSheetTable, freed by
// the caller) or NULL. NULL at once while another import dialog is open.
ImportedSheet* ImportTableDialog(ImportSettings* settings, int fromClipboard);
// The dialog's panel while it waits, 0 otherwise (for tests and callers).
int ImportDialogPanel();
// The page panel and table of a sheet tab (from 1) of the open dialog.
int ImportDialogTable(int tab, int* pagePanel);
// The sheet tables' callback (made at run time): Ctrl+F, F3, Ctrl+C.
int ptblimp_Table(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// Point pairs of a sheet by the current import settings.
struct ImportedPoint {
    int16_t conn;       // into conns
    int16_t contact;    // into that connector's contacts, -1 without one
    int32_t mark;       // the caller's own use, 0 on return
    char* contactText;  // into the sheet (valid while it lives), NULL without a contact
};
struct ImportedPair {
    int32_t p1;
    int32_t p2;
    char* bounds;  // into boundsText, NULL without a readable value
};
struct ImportedConnector {
    char* name;
    int32_t contactCount;
    char** contacts;  // in order of appearance, NULL when none
};
struct ImportedPairList {
    char* connNames;
    char* contactNames;
    char* boundsText;
    int32_t pointCount;
    ImportedPoint* points;
    int32_t pairCount;
    ImportedPair* pairs;
    int32_t connCount;
    ImportedConnector* conns;
};
ImportedPairList* ParseImportedPairs(ImportedSheet* sheet);
void FreeImportedPairs(ImportedPairList* list);

struct ImportedChainPoint {
    int32_t chain;
    char* name;       // "X1" or "X1:5"
    char* chainName;
};
struct ImportedChain {
    char* name;
    int32_t pointCount;
    char** points;
};
struct ImportedChainList {
    char* chainNames;
    char* pointNames;
    int32_t pointCount;
    ImportedChainPoint* points;
    int32_t chainCount;
    ImportedChain* chains;
};
ImportedChainList* ParseImportedChainPoints(ImportedSheet* sheet);
void FreeImportedChainPoints(ImportedChainList* list);

// Name cleaners: the terminator's position in target. The connector
// cleaners write at most size - 1 characters (the rest is cut).
char* CleanConnectorName(char* target, const char* source, size_t size = 76);
char* CleanConnectorPart(char* target, const char* source, char stop, size_t size = 76);
// Keeps ')'; target may be source.
char* CleanContactName(char* target, const char* source);

// The find panel of the table editors: Ctrl+F and F3 of a table.
void TblStartFind(int panel, int table);
void TblFindNext(int panel, int table);
void TblFindFrom(int panel, int table, int column, int row);
void TblFindInSelection(int panel, int table, Rect block);
// The find panel's handle, 0 until it was first opened.
int TblFindPanel();

// ===== end of table import ===================================================
