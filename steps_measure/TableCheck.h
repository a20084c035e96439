// The table check "tablecheck": its record, the row reader of its table
// text, the report table and the table processor shared by the run and the
// editor's check pass. Private to the measurement steps.
#pragma once
#include <cstdint>
#include <string>

#include "hardware/common.h"
#include "script/Script.h"
#include "steps/StepCommon.h"

struct TableCheckRecord {
    StepRecord head;
    char header[128];
    int32_t runmode;     // 0 measure, 1 chains only, 2 both
    char mode[32];
    int32_t onerror;
    int32_t measonfail;
    int32_t commonnorm;
    char chkstr[128];
    int32_t modeIndex;   // resolved at run start; not saved
    int32_t addchains;
    int32_t skipnfound;
    int32_t logchains;
    char* text;          // the table, NULL when empty
    int32_t colw1, colw2, colw3;
    int32_t activeCtrl;
    int32_t firstRow;
    int32_t activeCol, activeRow;
};

// Flags of ProcessCheckTable.
enum : uint32_t {
    TBL_MEASURE = 1,
    TBL_CHAINS = 2,
    TBL_ADD_CHAINS = 4,
    TBL_SKIP_NOT_FOUND = 8,
    TBL_LOG_CHAINS = 16,
    // The rows are to be measured (the editor's check pass of a measuring
    // table): a norm the meter cannot judge is refused, as the run does.
    TBL_JUDGE_NORMS = 32,
};

// Where the processor stands: the column (1..3) and row of the cell read.
struct TableErrorPos {
    int32_t column = 0;
    int32_t row = 0;
};

// The rows of a table text in the one language the editor, the run and the
// report sizing share: lines with at least one ';' are rows (numbered from
// 1), lines without one are remarks; the end of the text before a line's
// first ';' ends the table.
class TableRowReader {
public:
    explicit TableRowReader(const char* text) : p_(text ? text : "") {}
    // The next row's three cells (leading and trailing blanks off); false at
    // the end.
    bool Next(std::string& c1, std::string& c2, std::string& c3);
    int32_t Row() const { return row_; }
    // The table ended on a line with text but no ';'.
    bool EndedOnOpenLine() const { return openLine_; }

private:
    const char* p_;
    int32_t row_ = 0;
    bool openLine_ = false;
};

// Rows of the text and the widths of its three cells (the report sizing).
struct TableWidths {
    int32_t rows = 0;
    int32_t cell[3] = {0, 0, 0};
};
TableWidths ScanTableWidths(const char* text);
// The width a contact cell takes in the report, its pieces cut at commas
// below 32 characters; a '#'/'№' reference of one contact gets "=name".
int32_t RefCellWidth(std::string& cell);
// Appends "=name" to a '#'/'№' reference that resolves to exactly one contact.
void AddSingleContactName(std::string& cell);

// The excluded pairs of the last pass: "%s, %s\n" per row and their count.
struct ExcludedPairsList {
    std::string text;
    int32_t count = 0;
};
extern ExcludedPairsList ExcludedPairsText;

// The table processor: measures, judges and reports the rows and/or turns
// them into linked pairs and chains, by the flags. The faults (0 or more),
// or a negative value after an error (its cell in pos). measure NULL: no
// measurement (the editor's pass, the chains-only run).
int32_t ProcessCheckTable(TableCheckRecord* r, uint32_t flags, int32_t modeIndex, const char* text,
                          int32_t measonfail, MeasProgMeasureFn measure, const NormCriterion* common,
                          TableErrorPos* pos);
// The pairs the last ProcessCheckTable measured.
extern int32_t TableMeasuredPairCount;
// The run's one pass: mode set-up, common norm, table, summary.
int32_t TableCheckPass(TableCheckRecord* r);
// The run slot.
int32_t TableCheckRun(TableCheckRecord* r);
// The mode index of a mode text ("PROGUSERMODE" 0), -1 when unknown.
int32_t ResolveTableMode(const char* mode);
// The common norm of the record into crit: 0, or -1 after the message.
// measuring: an empty norm is an error; strict: nothing may follow it.
int ParseCommonNorm(const char* text, NormCriterion* crit, bool measuring, bool strict);
// The flags a record's settings give (measuring for runmode 0 and 2).
uint32_t TableCheckFlags(const TableCheckRecord* r);

// The editor's side of the processor: asks about decimal commas (a step of
// the editor pass) and writes corrected norms back. NULL in a run.
struct TableEditorHooks {
    // 1 when commas are accepted for the rest of the pass.
    int (*acceptCommas)();
    // The corrected norm text of a row.
    void (*writeNorm)(int32_t row, const char* text);
};
extern const TableEditorHooks* ActiveTableEditorHooks;

// The editor's panel handles (for the run's error display): the step panel
// and its table control.
void ShowTableCheckError(TableCheckRecord* r, const TableErrorPos& pos);

// The measurement window of a failed pair: cell texts shown on the plot.
// The two text boxes of the plot panel (made on first use).
void ShowMeasOnFailCells(const char* c1, const char* c2, int* addedHeight);
void HideMeasOnFailCells(int addedHeight);

// The editor (stepTableCheck.cpp): the table and its text, the group-norm
// dialog (1 with the text, 0), a chain as a line of the chain-information
// window, and the panels (0 until loaded).
char* TableTextFromTable(int panel);
void TableTextToTable(int panel, const char* text);
int GroupNormDialog(std::string& text);
int GroupNormPanel();
void AddChainLineToTextBox(int panel, int control, const ChainRecord* chain);
int ChainInfoPanel();
int TableCheckEditPanel();
