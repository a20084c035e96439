// Libraries and import: what the other subsystems may call of the libraries,
// the cable descriptions, the table import and the importers. Each part of
// the subsystem keeps its own section below.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct IniStruct;

#include "platform/sys/bounds.h"
#include "platform/sys/files.h"
#include "platform/sys/ini.h"
#include "platform/ui/ui.h"

struct ImportedSheet;

// ===== what the libraries borrow from above ==================================
// The program's window and its test program belong to the shell, the
// instrument-connector list and the connection statements to the UUT steps;
// the importers and the library editor reach them through this table, which
// those subsystems fill at start-up (a test fills what it needs). The
// defaults do nothing: no program to save or free, no list to build.
struct LibrariesHookTable {
    // 0 when the program may be replaced (saved, or nothing to save), else
    // the person cancelled.
    int (*askSaveModified)();
    void (*freeTestProgram)();
    void (*refreshStepTable)();
    // The main window's text-size control, as its commit applies it.
    int (*mpPitch)(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
    // Rebuilds InstrJackList from the channels' configured (1) or current (0)
    // names: 0, or -1 when memory runs out (the list then empty).
    int (*buildInstrJacksList)(int useConfiguredNames);
    // The point pairs of the sheet as connection statements appended to the
    // text box; the sheet is released on every path.
    void (*buildConnTextFromTable)(ImportedSheet* sheet, int panel, int control);
};
extern LibrariesHookTable LibrariesHooks;
// Fills the hooks the libraries serve to the subsystems below them, after
// those of the steps.
void RegisterLibrariesHooks();

// ----- process-wide state the libraries read, set by the shell -----

// The program's own folder.
extern char ProgramFolder[MAX_PATHNAME_LEN];
// The title of the main window: "<Новый файл>" or "%s (CRC32=%s)".
extern char MainTitle[MAX_PATHNAME_LEN + 64];  // the path and its check sum
// 1 while the program's path was given by an import and names an existing
// file: the first plain save asks before it replaces that file.
extern int32_t ProgramPathUnconfirmed;
// The operator's name the change history records.
extern char CurGlobalOperator[256];

// One operator. The password is never kept as typed: password holds its
// one-way digest ("" when the operator has none).
struct OperatorRecord {
    char name[128];
    char password[128];
    int32_t privilege;  // 0 administrator, 1 programmer, 2 operator
};
extern std::vector<OperatorRecord> GlobalOpers;

// ----- the instrument-connector list, built by the UUT steps -----

// One instrument connector of the sorted connector list.
struct InstrJackEntry {
    char name[32];
    int32_t pinCount;
    const char* pins[1];  // pinCount entries into the shared pin pool
};
extern InstrJackEntry** InstrJackList;
extern int32_t InstrJackCount;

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
// What the last read of a table could not take as written, one line each
// ("Строка 3: ..."): a quote that never closes, a line of too many fields.
// Every read (ReadTableSource, ParseDelimitedText) starts it anew.
extern std::string TableReadNotes;
// Fills the sheet from the text, which it changes; rows 0 when no table.
void ParseDelimitedText(ImportedSheet* sheet, char* text);
// One field from pos; with target the field is copied there and terminated
// and *target moved past it. The character that ended the field.
char* ScanDelimitedField(char separator, char** target, char* pos);

// The import dialog: the sheet chosen (a slot of ImportedSheetTable, freed by
// the caller) or NULL. NULL at once while another import dialog is open.
ImportedSheet* ImportTableDialog(ImportSettings* settings, int fromClipboard);
// The import dialog on the connections' settings: a sheet that has the
// columns the settings name (freed by the caller), else NULL (a sheet
// without them is dropped silently).
ImportedSheet* ImportPairSheet(int fromClipboard);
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
// The pairs of a sheet chosen in the import dialog (from a workbook, or the
// clipboard) under the pair settings with that value column: NULL when
// cancelled, when a column the settings name is missing from the sheet or
// no list could be made. The list refers into *sheet, which the caller
// frees after the list; the wait cursor is off on return.
ImportedPairList* ImportPairsOfSheet(int usevnum, int fromClipboard, ImportedSheet** sheet);
// A point of the list as "connector:contact", the connector alone without a
// contact (and, with bareEmptyContact, with an empty one).
std::string ImportedPointText(const ImportedPairList& list, int index, bool bareEmptyContact = false);
// The program step's table import (the executor's importPairLines hook):
// false when nothing was imported.
struct ImportedPairLine;
bool ImportPairLines(int fromClipboard, std::vector<ImportedPairLine>* lines);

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

// ===== Library files and cable descriptions ==================================

// ----- the connector-type and adapter libraries -----

enum LibraryKind : int32_t { LIBRARY_JACKS = 0, LIBRARY_CROSS = 1 };

constexpr int LIBRARY_NAME_SIZE = 96;      // at most 95 characters
constexpr int LIBRARY_COMMENT_SIZE = 256;  // at most 255 characters
constexpr int LIBRARY_TEXT_MAX = 130816;   // an entry's text, line feeds counted

// What both kinds of entries begin with.
struct LibraryEntry {
    char name[LIBRARY_NAME_SIZE];
    char comment[LIBRARY_COMMENT_SIZE];
};

// A connector type; one heap block. An entry read from a file whose list
// does not parse keeps that text in invalidText (its own heap block) and
// shows an empty list of 0 contacts: it is written back as read, and
// consumers pass over it.
struct JackTypeEntry {
    char name[LIBRARY_NAME_SIZE];
    char comment[LIBRARY_COMMENT_SIZE];
    int32_t contactCount;  // 0 when the list is invalid
    char* invalidText;     // NULL for a valid entry
    char text[];           // the contact list
};

// An adapter; one heap block with its two name lists (NUL-terminated names,
// closed by an empty one) in blocks of their own. invalidText as above: an
// invalid adapter has no names (counts 0) and an empty text.
struct CrossEntry {
    char name[LIBRARY_NAME_SIZE];
    char comment[LIBRARY_COMMENT_SIZE];
    int32_t instrCount;  // instrument-side connectors
    int32_t uutCount;    // UUT-side connectors
    char* instrNames;
    char* uutNames;
    char* invalidText;  // NULL for a valid entry
    char text[];        // the connection text
};

inline bool LibraryEntryInvalid(const LibraryEntry* e, int32_t kind) {
    return kind == LIBRARY_JACKS ? reinterpret_cast<const JackTypeEntry*>(e)->invalidText != nullptr
                                 : reinterpret_cast<const CrossEntry*>(e)->invalidText != nullptr;
}

struct LibraryDescr {
    int32_t panel;          // the library panel, 0 until first shown
    int32_t kind;           // LibraryKind
    LibraryEntry** entries;  // JackTypeEntry* or CrossEntry*, in list order (owned)
    int32_t count;
    // Raised at every change of the entries and at every reload; builders
    // keep the value they last saw and rebuild their lists when it differs.
    int32_t changeCounter;
    int32_t changed;    // 1 while the entries differ from the default file
    int32_t editState;  // 0 browsing, 1 editing the selected entry, 2 a new one
    int32_t selected;
    const char* title;
    const char* note;
    const char* nameCaption;
    const char* textCaption;
    const char* saveQuestion;
    const char* openTitle;
    const char* saveTitle;
};

extern LibraryDescr JacksLibrary;
extern LibraryDescr CrossLibrary;
// The library path last used (MAX_PATHNAME_LEN bytes).
extern char LibraryPath[MAX_PATHNAME_LEN];

// Both descriptors' texts, then both default files from the common data folder.
void InitLibraries();
// The default file of the kind: "JacksDB.ini" or "CrossDB.ini" in the common
// data folder (into path, MAX_PATHNAME_LEN bytes); returns path.
char* DefaultLibraryPath(int32_t kind, char* path);
// Merges the file (NULL or empty: the default one) into the library.
void LoadLibraryFile(LibraryDescr* lib, const char* path);
// Writes every entry to the file (NULL or empty: the default one) in place
// of the old one, which stays whole on failure. 0, or a FILE_ERR code after
// "Ошибка записи файла %s" was shown. Clears the changed flag only after
// writing the default file.
int SaveLibraryFile(LibraryDescr* lib, const char* path);
// The text value under key, or key0, key1 ...; every line read gets a line
// feed; at most capacity - 1 characters. The characters read.
int ReadLibraryText(IniStruct* ini, const char* section, const char* key, char* buffer, int capacity);
// The number of keys written.
int WriteLibraryText(IniStruct* ini, const char* section, const char* key, const char* text);

// Checks a contact list; count -1 on error. With names (namesSize bytes) it
// also writes the pin names, each NUL-terminated, closed by an empty name (a
// list that does not fit is an error). The reading position: at the error
// when there is one.
const char* ParsePinList(const char* text, char* names, int namesSize, int* count);
// A new adapter with the text copied and its name lists filled; NULL on a
// syntax error ("Ошибка синтаксиса" and the offset, each when asked for) and
// NULL without a message for a blank text.
CrossEntry* ParseCrossEntry(const char* text, int* errorOffset, char* errorText);
// The adapter's text with its connector names replaced by those at the same
// places of the two lists (instrCount and uutCount names, NULL keeps a name);
// a heap text the caller frees, NULL for an invalid or blank entry.
char* MakeCrossConnText(const CrossEntry* entry, const char* const* instrNames, const char* const* uutNames);

JackTypeEntry* NewJackTypeEntry(const char* text);  // zero-filled but for the text
JackTypeEntry* FreeJackTypeEntry(JackTypeEntry* entry);  // NULL
CrossEntry* FreeCrossEntry(CrossEntry* entry);           // NULL
void FreeLibraryEntry(int32_t kind, LibraryEntry* entry);
void FreeLibraryEntries(LibraryDescr* lib);
// The text the editor shows and the file holds.
const char* LibraryEntryText(const LibraryEntry* entry, int32_t kind);

// ----- the library editor (panel DBP) -----

void ShowJacksLibrary();
void ShowCrossLibrary();
void ShowLibrary(LibraryDescr* lib);
int LoadLibraryPanel(LibraryDescr* lib);
void FillLibraryList(LibraryDescr* lib);
void UpdateLibraryPanel(LibraryDescr* lib);
void RemoveLibraryEntry(int panel, LibraryDescr* lib);
int CompareLibraryEntries(const LibraryEntry* a, const LibraryEntry* b);

int dbp_List(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_Edit(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_New(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_Save(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_Cancel(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_Delete(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_Sort(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_MoveUp(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_MoveDown(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_Import(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_Export(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_SaveDB(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_ImportTable(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int dbp_Close(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
// Registers the dbp_ callbacks by name.
void RegisterLibraryCallbacks();

// ----- cable descriptions -----

constexpr int CABLE_MAX_JACKS = 512;
constexpr int CABLE_MAX_CONTACTS = 4096;
constexpr int CABLE_MAX_CHAINS = 4096;
constexpr int32_t CABLE_NO_CHAIN = static_cast<int32_t>(0x8FFFFFFF);

struct CableJack {
    char name[36];  // at most 31 characters
    int32_t contactCount;
    int32_t firstContact;  // the connector's contacts are consecutive
};

struct CableContact {
    char name[32];  // connector ':' pin, or the connector alone
    uint32_t hash;  // HashName of the name
    int32_t connectorBase;  // 0 after parsing; set by the joining step
};

struct CableChain {
    int32_t number;  // its index after parsing
    int32_t contactCount;
    int32_t* contacts;  // indices into the contact table (owned)
};

// One heap block followed by the description's text; the tables are blocks
// of their own, at their capacities while parsing, cut to their counts after.
struct CableDescr {
    char name[96];
    char comment[256];
    int32_t jackCount;
    CableJack* jacks;
    int32_t contactCount;
    CableContact* contacts;
    int32_t* contactChains;  // per contact its chain, or CABLE_NO_CHAIN
    int32_t chainCount;
    CableChain* chains;
    char text[];
};

// A new description of the text, or NULL with the error text (256 bytes) and
// its offset; an empty text gives NULL with neither.
CableDescr* ParseCableDescr(int connectorsOnly, const char* text, int* errorOffset, char* errorText);
CableDescr* NewCableDescr(int textLength);
CableDescr* FreeCableDescr(CableDescr* descr);  // NULL
int FindCableContact(const CableDescr* descr, const char* name);  // -1 when absent
void FindCableSections(char* text, char** connectors, char** chains);
int ParseCableConnectors(CableDescr* descr, const char* section, int* errorOffset, char* errorText);
int TranslateCable(CableDescr* descr, const char* section, int* errorOffset, char* errorText);
// The next chain number plus one.
int AddCableChain(CableDescr* descr, int nextChain, const int32_t* contacts, int count);

// ===== the BLENK UUT files (*.ok) ===========================================
// The reader of the legacy UUT file and the import that builds a program
// from it (ImpBLENK3.cpp), and the commands that replace the program with an
// imported or a typical one (ImportCommands.cpp).
#include <string>

struct OkFileRecord;
struct StepRecord;

// A referenced file is read only when it is a regular file of at most
// OK_FILE_SIZE_MAX (platform/sys/bounds.h).
// An embedded file's text is cut here, as the format has it.
constexpr size_t OK_EMBEDDED_TEXT_MAX = 1048575;

// The file as a record the caller frees with FreeOkFile; NULL when it is no
// [OK] file (plain or scrambled) or memory is short, without a message.
// Referenced files that cannot be read are told by the popup "Ошибка открытия
// файла" with their path and give no text. Afterwards the *.ok file's folder
// is the current folder.
OkFileRecord* ReadOkFile(const char* path);
void FreeOkFile(OkFileRecord* record);  // NULL ignored
// The part after the last '\' or '/'; the whole path when it has none.
const char* FileNamePart(const char* path);
// A plain or scrambled [OK] file into the INI object: 0, or negative.
int ReadOkIni(IniText ini, const char* path);
// The text a key of [OK] refers to (a heap text), NULL when none.
char* ReadOkReferencedText(OkFileRecord* record, IniText ini, const char* key);
// The lines "L0", "L1", ... of the section "FILE-<name>" joined; NULL when none.
char* ReadEmbeddedFile(IniText ini, const char* name);
// The bytes of a referenced file: 0, or -1 after the popup with its path.
int OpenOkReferencedFile(const char* path, std::string* bytes);

// The four importers' shared steps. A new program is begun only after the
// unsaved-changes question and, where a file is asked for, after the file
// dialog (pattern "*.ok", ...): 1 and the file chosen, 0 when the command ends there.
int ImportAskForFile(const char* pattern, char* path, size_t size);
// The old program closed and freed, editing mode, the step "mainparams";
// its record (NULL when the type is missing).
StepRecord* ImportBeginProgram();
// A step appended (NULL is skipped: 0) or inserted after index at: 1 when
// placed, 0 for NULL, -1 when the program is full (the step freed and the
// step list's status text shown).
int ImportAppendStep(StepRecord* step);
int ImportInsertStep(int at, StepRecord* step);
// Runs a just made step through its type (the UUT description steps that
// later constructors read); its result, 0 for NULL.
int ImportRunStep(StepRecord* step);
// The program's path for a source file: its extension in the file name
// replaced by "qrx", or ".qrx" appended; 0, -1 when it does not fit.
int ImportProgramPath(const char* source, char* out, size_t size);
// The window as after opening: path (empty: "<Новый файл>"), title, step
// table, text size; the modified counter as given. An imported program
// whose path names an existing file asks before its first plain save.
void ImportFinishProgram(const char* sourcePath, int modified);
// The report of the import under way, shown as one popup at its end when it
// holds anything: what the file did not give or gave only in part, the norms
// taken by default, and the steps made that do not translate.
void ImportReportBegin(const char* title);
void ImportNote(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A note on the program's step at that index (its row, comment and type first).
void ImportNoteStep(int index, const char* what);
const std::string& ImportReportText();
// Every made step whose type checks its text (connections, chain lists,
// chain options, measurement programs) checked in program order, as a run
// translates them; each that fails noted with its row, line and message.
// The number that failed.
int ImportCheckSteps();
void ImportReportShow();
// A step's attribute as its program file keeps it; empty when none.
std::string ImportStepAttr(StepRecord* step, const char* name);
// The note on the topology test at that index, made without norms from the
// file: the norms it took ("в описании", "в таблицах" for source).
void ImportNoteDefaultNorms(int index, const char* source);
// The commands "Импорт файла ПО BLENK" and "Создать типовой файл".
void ImportOkFile();
void CreateTypicalProgram();

// ===== the Ulvena task files (*.tsk) =========================================
// The reader of the task files in two passes and the import that builds a
// program from them (qrxImpUlvena.cpp).
struct TaskSection;
struct TaskRecord;
struct TaskParamGroup;
struct TaskElement;
struct TaskKeyEntry;

// Errors of the reader besides -1 (a syntax error): more measurement
// statements with option numbers than a chain list can tell apart.
constexpr int TASK_ERR_TOO_MANY_OPTIONS = -2;
// The option numbers a chain list keeps.
constexpr int TASK_OPTION_MAX = 30;
// Tries of the element-key search before it takes its best candidate.
constexpr long TASK_KEY_TRIES_MAX = 1000000;

// The first pass over the whole file text (TABs expanded), then the second
// (ResolveTaskSections): 0 with the sections in file order, or -1 after the
// popup that tells why (the list freed, the outputs NULL and 0).
int ParseTaskText(const char* text, TaskSection*** sections, int* count);
void FreeTaskSections(TaskSection** sections, int count);
// True when the text begins, after blanks, with '('; the record is then a comment (kind 0).
int IsTaskCommentRecord(TaskRecord* record);
int IsTaskNameChar(unsigned char c);
// '(' ')' and '\' to '_'.
void MaskNameBrackets(char* name);
// The order of tester connector names (case by the UUT's contact-name flag).
int CompareTaskConnNames(const char* a, const char* b);
// The second pass: 0, -1 on a syntax error, TASK_ERR_TOO_MANY_OPTIONS.
int ResolveTaskSections(TaskSection** sections, int count);
int ParseMeasStatement(TaskRecord* record);
// The text parsers return the position reached; *error 0 or negative.
const char* ParseParamGroup(const char* text, TaskParamGroup* group, int* error);
// 1 "UTIR", 2 "Rсв", 3 "Uсв", 0 none.
int MatchParamKeyword(const char* text);
int ParseKeyRecord(TaskRecord* record);
const char* ParseKeyEntry(const char* text, TaskKeyEntry* entry, int* error);
int ParseElementRecord(TaskRecord* record);
// 1 when a key (or a partial candidate) was taken, else 0.
int MatchElementKey(TaskElement* element);
// The alternatives the last key search tried.
extern long TaskKeyTries;
int BuildMatingText(TaskRecord* record);
// The task file's text with CR LF read as LF and two zero bytes after it
// (MemFree it), decoded and bounded as every text file; NULL for a file of
// 0 or 1 character or a refusal, with why naming the file and the cause.
// notes: what the decoding changed.
char* ReadTaskFileText(const char* path, std::string* why = nullptr, std::string* notes = nullptr);
// The command "Импорт файла ПО Ulvena".
void ImportTaskFile();

// ===== the "ПО АСК FERDO" chain tables =======================================
// The reader of a chain-table set (qrxImpTOLMEX.cpp) and the import that
// builds a program from it.
struct ChainTableSet;
// The settings panel first, then "X-Цепи.txt", "X-ПС.txt" and the program
// folder's "Соединители.txt" for a path ending in "-Цепи.txt" or "-ПС.txt"
// (rewritten in place: it names the "-Цепи.txt" file once that was reached).
// 0 with the set (NULL when no connection was read), -1 without one.
int ReadChainTables(char* path, ChainTableSet** out);
void FreeChainTables(ChainTableSet* set);  // NULL passes
// A pin-name list of the connector types, cleaned into target (as long as
// source at most); the terminator's position.
char* CleanPinNameList(char* target, const char* source);
// The point name of a connector cell and a cleaned pin; marks the pin used
// and joins a shield to its connector. lastConn: the cache of the look-up.
std::string ComposeChainPoint(ChainTableSet* set, const char* connCell, const char* pin, int kind, int* lastConn);
// "Импорт файла ПО АСК FERDO", and its part after the file dialog.
void ImportChainTables();
void ImportChainTablesFrom(const char* path);
// The settings panel, 0 until first shown.
int ChainTablesPanel();
// ===== the "АСК JORVA" test descriptions (*.acs) ==============================
// The reader of the numbered-record test descriptions (Windows-1251 or code
// page 866) and the command that makes a program of one (qrxImpAskJorva.cpp).
struct AcsDoc;
struct AcsRecord;

// The code of a record: its two characters, the first in the low byte.
constexpr uint32_t AcsCode(unsigned char first, unsigned char second) {
    return static_cast<uint32_t>(first) | static_cast<uint32_t>(second) << 8;
}
// The file as text (a heap text for MemFree): a line break in front, TABs
// as blanks, no blanks at line ends, NUL bytes as blanks. NULL after the
// popup "Ошибка открытия файла" when the file cannot be opened.
char* LoadAcsText(const char* path);
// Fills the empty doc from the text, which is changed in place; 0, or -1
// when memory is short.
int ParseAcsText(char* text, AcsDoc* doc);
// Code page 866 to Windows-1251, in place.
void DosToWinText(char* text);
// Frees the doc and its buffers (NULL ignored); the process's kept doc is
// forgotten when it is this one.
void FreeAcsDoc(AcsDoc* doc);
// The doc of the last read, until it is freed.
AcsDoc* KeptAcsDoc();
// One numeric tester point at *in ("a.b", "a.b.c" or a number) written at
// out as a contact name of the instrument-connector list, cut to fit before
// outEnd (always ended); *in moves past the point and the blanks after it.
// The new end of the output.
char* ConvertAcsPoint(char* out, char* outEnd, const char** in);
// The doc of a file, kept by the process: read, parsed as Windows-1251
// and, when that gives no "РМ" record, as code page 866; the instrument
// connectors listed. NULL when there is nothing to build from.
AcsDoc* LoadAcsDoc(const char* path);
// Reads the file and appends the steps of its records to the program; the
// doc (FreeAcsDoc) or NULL when there is nothing to build from.
AcsDoc* ReadAcsFile(const char* path);
// The texts the builders give their steps.
std::string AcsConnectionText(const AcsRecord* record);
std::string AcsChainText(const AcsRecord* record);    // "ЦУ": the star items
std::string AcsCheckText(const AcsRecord* record);    // "ПР" and "ПИ"
std::string BuildAcsElementText(const AcsRecord* record);
struct AcsInsulationValues {
    double normMOhm = 0, volts = 0, dielectricVolts = 0, seconds = 0;
};
AcsInsulationValues AcsInsulationParams(const AcsRecord* record);
// The builders of one record each: the steps appended to the program.
void BuildAcsConnections(const AcsRecord* record);
void BuildAcsChainSteps(const AcsRecord* record);
void BuildAcsCheckSteps(const AcsRecord* record);
void BuildAcsInsulationSteps(const AcsRecord* record);
// The command "Импорт файла ПО АСК JORVA".
void ImportAcsFile();
