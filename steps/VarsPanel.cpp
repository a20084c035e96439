// The variables panel: every script variable with its value, editable by
// typing over it; during a run also the debugger's pause, which waits on the
// panel's Continue and Stop buttons while pumping events. The event pump
// keeps the shown panel current.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "steps/StepCommon.h"
#include "steps/StepsInternal.h"

// Shows the four script variable tables as two on-screen tables and writes edits back into the
// variables. FillVarsPanel builds the rows and records where each variable begins in VarsRowMaps,
// the shown texts and the layout. Later refreshes compare against those records, so only changed
// cells are drawn. An edit callback goes from row to variable through the maps, stores the value
// and refreshes the cell through the same path. DebugPause loops over the event pump until a
// button callback changes VarsPauseWord or a stop is requested.
int VarsPanel = 0;
int VarsPanelShown = 0;
int32_t VarsPauseWord = 1;
// The first table row (from 1) of each variable slot, 0 for a slot that was free at the last fill.
// Index 0 and 1 are the global and local numeric tables, 2 and 3 the global and local string
// tables.
int32_t VarsRowMaps[4][VAR_TABLE_SIZE];

namespace {

// The two numeric and the two string tables, globals first.
NumVar* const kNumTables[2] = {GlobalNumVars, LocalNumVars};
// The order, globals before locals and slots ascending, fixes the row numbers: the fill, RowOf and
// RefreshVarsPanelValues all count rows by it and must stay in step.
StrVar* const kStrTables[2] = {GlobalStrVars, LocalStrVars};

// Rows of a variable: one for a plain variable (or one without a value yet).
int RowsOf(int32_t count) { return count > 1 ? count : 1; }

// A variable without a value reads as 0, and an index past the end reads element 0, so a count
// that shrank since the caller looked leads to no read beyond the array.
double NumElement(const NumVar& v, int k) {
    if (v.count < 1 || !v.values) return 0.0;
    return v.values[k < v.count ? k : 0];
}
const char* StrElement(const StrVar& v, int k) {
    if (v.count < 1 || !v.values) return "";
    // The elements lie in one block, STR_VAR_TEXT bytes apart: element 2 starts at 2 *
    // STR_VAR_TEXT.
    return v.values + static_cast<size_t>(k < v.count ? k : 0) * STR_VAR_TEXT;
}

// What the tables show, to tell the pump when the rows must be built anew.
std::vector<uintptr_t> g_layout;
// The value texts the tables show now, row by row (0-based).
std::vector<std::string> g_numShown, g_strShown;

// A fingerprint of the rows: slot address and row count for each named variable. An array growing
// from 3 to 4 elements changes it; a changed value does not, nor does a plain variable getting its
// first value, since counts 0 and 1 both take one row.
std::vector<uintptr_t> CurrentLayout() {
    std::vector<uintptr_t> layout;
    for (NumVar* t : kNumTables)
        for (int i = 0; i < VAR_TABLE_SIZE; ++i)
            if (t[i].name[0]) layout.insert(layout.end(), {reinterpret_cast<uintptr_t>(&t[i]), uintptr_t(RowsOf(t[i].count))});
    // Separates the numeric part from the string part.
    layout.push_back(0);
    for (StrVar* t : kStrTables)
        for (int i = 0; i < VAR_TABLE_SIZE; ++i)
            if (t[i].name[0]) layout.insert(layout.end(), {reinterpret_cast<uintptr_t>(&t[i]), uintptr_t(RowsOf(t[i].count))});
    return layout;
}

// Both fills and refreshes write values through here. The text is compared with the one remembered
// for the row and the cell is drawn only on a difference, which keeps the frequent refreshes from
// the pump cheap. The remembered text must therefore match the screen, or a needed write is
// skipped.
void SetValueCell(int control, int row, const char* text) {
    std::vector<std::string>& shown = control == VARSP_VARS ? g_numShown : g_strShown;
    if (row < 1) return;
    if (static_cast<size_t>(row) > shown.size()) shown.resize(static_cast<size_t>(row));
    if (shown[static_cast<size_t>(row) - 1] == text) return;
    shown[static_cast<size_t>(row) - 1] = text;
    SetTableCellVal(VarsPanel, control, MakePoint(2, row), text);
}

// The name cell of row k of a variable: "name[n]" on the first row of an
// array, "   [k+1]" on the others.
std::string NameCell(const char* name, int32_t count, int k) {
    char text[64];
    if (count <= 1) std::snprintf(text, sizeof text, "%s", name);
    else if (k == 0) std::snprintf(text, sizeof text, "%s[%d]", name, count);
    else std::snprintf(text, sizeof text, "   [%d]", k + 1);
    return text;
}

// Rows must be added in ascending order after the remembered texts were cleared; a text left from
// an earlier fill could equal the new value and leave the new cell unwritten.
void AddRow(int control, int row, const std::string& name, const char* value, bool valueEditable) {
    InsertTableRows(VarsPanel, control, row, 1, VAL_CELL_STRING);
    SetTableCellVal(VarsPanel, control, MakePoint(1, row), name.c_str());
    SetTableCellAttribute(VarsPanel, control, MakePoint(1, row), ATTR_CELL_MODE, VAL_INDICATOR);
    SetTableCellAttribute(VarsPanel, control, MakePoint(2, row), ATTR_CELL_MODE,
                          valueEditable ? VAL_HOT : VAL_INDICATOR);
    SetValueCell(control, row, value);
}

void KeepFirstVisibleRow(int control, int first) {
    int rows = 0;
    GetNumTableRows(VarsPanel, control, &rows);
    // Rows may have become fewer since the position was read: with 10 rows a position of 1 to 8 is
    // restored, anything else leaves the table where it is.
    if (first >= 1 && first < rows - 1) SetCtrlAttribute(VarsPanel, control, ATTR_FIRST_VISIBLE_ROW, first);
}

// The variable of table row R: its slot's first row and the map it is in.
struct RowHit {
    int table = -1;  // 0 global, 1 local
    // Stays -1 when the row belongs to no variable.
    int slot = -1;
    int first = 0;
};
// Searches the maps of the last fill, but takes names and counts from the live tables, so a slot
// freed since then is passed over. An array of 3 whose first row is 5 answers to rows 5, 6 and 7.
template <class Var>
RowHit FindRow(Var* const tables[2], const int32_t (*maps)[VAR_TABLE_SIZE], int row) {
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < VAR_TABLE_SIZE; ++i) {
            const int first = maps[t][i];
            if (first <= 0 || !tables[t][i].name[0]) continue;
            if (row >= first && row < first + RowsOf(tables[t][i].count)) return {t, i, first};
        }
    return {};
}

// The variable of an edited row and the text typed in its value cell (1024
// bytes), which the row shows until the variable's own goes back; NULL for a
// row of no variable.
template <class Var>
Var* EditedRow(int panel, int control, int row, Var* const tables[2], const int32_t (*maps)[VAR_TABLE_SIZE],
               std::vector<std::string>& shown, RowHit* hit, char* text) {
    *hit = FindRow(tables, maps, row);
    if (hit->slot < 0) return nullptr;
    GetTableCellVal(panel, control, MakePoint(2, row), text);
    // The screen now shows the typed text, so the remembered text must follow. If 5 was shown and
    // "abc" typed, the refresh finds "abc" different from "5" and puts 5 back; without this line
    // it would see "5" already there and leave "abc" standing.
    if (static_cast<size_t>(row) <= shown.size()) shown[static_cast<size_t>(row) - 1] = text;
    return &tables[hit->table][hit->slot];
}

// The row (1-based) of element index of var in its kind's tables; 0 when absent.
template <class Var>
int RowOf(Var* const tables[2], const Var* var, int index) {
    // Rows taken by the variables already passed. After a plain variable and an array of 3 it is
    // 4, so element 2 of the next array is in row 4 + 1 + 2 = 7.
    int before = 0;
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < VAR_TABLE_SIZE; ++i) {
            const Var& v = tables[t][i];
            if (!v.name[0]) continue;
            if (&v == var) {
                // A plain variable has a single row whatever index is passed.
                if (v.count <= 1) return before + 1;
                if (index < 0 || index >= v.count) return 0;
                return before + 1 + index;
            }
            before += RowsOf(v.count);
        }
    return 0;
}

// The tables share the panel beside the splitter; the buttons stay below.
void LayoutVarsPanel(int panel) {
    int height = 0, width = 0, split = 0;
    GetPanelAttribute(panel, ATTR_HEIGHT, &height);
    GetPanelAttribute(panel, ATTR_WIDTH, &width);
    GetCtrlAttribute(panel, VARSP_SPLITTER, ATTR_LEFT, &split);
    // A splitter within 100 of either edge goes to the middle: at width 600 a position of 550
    // becomes 300.
    if (split < 100 || split > width - 100) split = width / 2;
    // Leaves 50 below the tables for the buttons, which start 10 under them: height 400 gives
    // tables of 350 and buttons at 360.
    const int tables = height > 150 ? height - 50 : 100;
    SetCtrlAttribute(panel, VARSP_VARS, ATTR_WIDTH, split);
    SetCtrlAttribute(panel, VARSP_VARS, ATTR_HEIGHT, tables);
    SetCtrlAttribute(panel, VARSP_SPLITTER, ATTR_LEFT, split);
    SetCtrlAttribute(panel, VARSP_SPLITTER, ATTR_HEIGHT, tables);
    SetCtrlAttribute(panel, VARSP_SVARS, ATTR_LEFT, split + 4);
    SetCtrlAttribute(panel, VARSP_SVARS, ATTR_WIDTH, width - split - 4 > 100 ? width - split - 4 : 100);
    SetCtrlAttribute(panel, VARSP_SVARS, ATTR_HEIGHT, tables);
    for (int c : {VARSP_CONTINUE, VARSP_STOP, VARSP_CLOSE}) SetCtrlAttribute(panel, c, ATTR_TOP, tables + 10);
    SetCtrlAttribute(panel, VARSP_CLOSE, ATTR_LEFT, width - 98 > 230 ? width - 98 : 230);
}

// Runs before LoadPanel, so the callback names are known when the panel is loaded; the flag keeps
// later showings from registering them again.
void RegisterVarsCallbacks() {
    static bool done = false;
    if (done) return;
    done = true;
    UiRegisterPanelCallback("varsp_Callback", varsp_Callback);
    UiRegisterCtrlCallback("varsp_Vars", varsp_Vars);
    UiRegisterCtrlCallback("varsp_SVars", varsp_SVars);
    UiRegisterCtrlCallback("varsp_Continue", varsp_Continue);
    UiRegisterCtrlCallback("varsp_Stop", varsp_Stop);
    UiRegisterCtrlCallback("varsp_Close", varsp_Close);
}

}  // namespace

// The form depends on the magnitude: 0.25 and 1500 go to FormatExpValue, 12.5 to FormatPlainValue,
// and 5.0004 shows as "5" because its fraction is under 0.001. The next call overwrites the
// buffer, so a caller keeping the text must copy it, as SetValueCell does.
const char* FormatVarValue(double v) {
    static char text[64];
    const double a = std::fabs(v);
    if (a < 1e-15) {
        std::snprintf(text, sizeof text, "%s", "0");
    } else if (a <= 0.9999 || a >= 1000) {
        std::snprintf(text, sizeof text, "%s", FormatExpValue(v));
    } else if (a - std::trunc(a) >= 0.001) {
        std::snprintf(text, sizeof text, "%s", FormatPlainValue(v));
    } else {
        std::snprintf(text, sizeof text, "%d", static_cast<int>(std::trunc(v)));
    }
    return text;
}

void ShowVarsPanel() {
    RegisterVarsCallbacks();
    if (VarsPanel <= 0) {
        const int p = LoadPanel(0, "QRX.uir", VARSP);
        // The panel stays marked as not shown and VarsPanel stays 0, which DebugPause relies on to
        // avoid waiting for buttons that don't exist.
        if (p < 0) return;
        VarsPanel = p;
        // The names are the rows' labels: no numbers beside them.
        SetCtrlAttribute(p, VARSP_VARS, ATTR_ROW_LABELS_VISIBLE, 0);
        SetCtrlAttribute(p, VARSP_SVARS, ATTR_ROW_LABELS_VISIBLE, 0);
    }
    // Must come before the fill, which does nothing while the panel counts as hidden.
    VarsPanelShown = 1;
    FillVarsPanel();
    DisplayPanel(VarsPanel);
}

void HideVarsPanel() {
    if (!VarsPanelShown) return;
    HidePanel(VarsPanel);
    VarsPanelShown = 0;
    // With the panel goes the Continue button, so a waiting debug pause is released.
    VarsPauseWord = 1;
}

void FillVarsPanel() {
    if (!VarsPanelShown || VarsPanel <= 0) return;
    // The scroll positions are read before the rows are deleted and put back once both tables are
    // full again.
    int firstNum = 0, firstStr = 0;
    GetCtrlAttribute(VarsPanel, VARSP_VARS, ATTR_FIRST_VISIBLE_ROW, &firstNum);
    GetCtrlAttribute(VarsPanel, VARSP_SVARS, ATTR_FIRST_VISIBLE_ROW, &firstStr);
    std::memset(VarsRowMaps, 0, sizeof VarsRowMaps);

    DeleteTableRows(VarsPanel, VARSP_VARS, 1, -1);
    g_numShown.clear();
    int r = 0;
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < VAR_TABLE_SIZE; ++i) {
            const NumVar& v = kNumTables[t][i];
            if (!v.name[0]) continue;  // a freed slot in the middle hides nothing after it
            VarsRowMaps[t][i] = r + 1;
            // The timer's elements are the clock's, not the operator's.
            const bool editable = !(t == 0 && i == 0 && v.count > 1);
            for (int k = 0; k < RowsOf(v.count); ++k) {
                ++r;
                AddRow(VARSP_VARS, r, NameCell(v.name, v.count, k), FormatVarValue(NumElement(v, k)), editable);
            }
        }

    DeleteTableRows(VarsPanel, VARSP_SVARS, 1, -1);
    g_strShown.clear();
    r = 0;
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < VAR_TABLE_SIZE; ++i) {
            const StrVar& v = kStrTables[t][i];
            if (!v.name[0]) continue;
            VarsRowMaps[2 + t][i] = r + 1;
            for (int k = 0; k < RowsOf(v.count); ++k) {
                ++r;
                AddRow(VARSP_SVARS, r, NameCell(v.name, v.count, k), StrElement(v, k), true);
            }
        }
    KeepFirstVisibleRow(VARSP_VARS, firstNum);
    KeepFirstVisibleRow(VARSP_SVARS, firstStr);
    // Recorded last, to describe the rows just built; VarsPanelPumpDuty rebuilds them whenever the
    // live layout differs from this one.
    g_layout = CurrentLayout();
}

void RefreshVarsNumCell(NumVar* var, int index) {
    if (!VarsPanelShown || VarsPanel <= 0 || !var) return;
    const int row = RowOf(kNumTables, var, index);
    // Row 0 means that the variable is not in the tables or the index is outside its array, and
    // nothing is drawn.
    if (row > 0) SetValueCell(VARSP_VARS, row, FormatVarValue(NumElement(*var, var->count <= 1 ? 0 : index)));
}

void RefreshVarsStrCell(StrVar* var, int index) {
    if (!VarsPanelShown || VarsPanel <= 0 || !var) return;
    const int row = RowOf(kStrTables, var, index);
    if (row > 0) SetValueCell(VARSP_SVARS, row, StrElement(*var, var->count <= 1 ? 0 : index));
}

void RefreshVarsPanelValues() {
    if (!VarsPanelShown || VarsPanel <= 0) return;
    // Counts rows as the fill did instead of reading the maps, so the numbers hold only while the
    // layout is the one last built.
    int r = 0;
    for (NumVar* table : kNumTables)
        for (int i = 0; i < VAR_TABLE_SIZE; ++i) {
            const NumVar& v = table[i];
            if (!v.name[0]) continue;
            for (int k = 0; k < RowsOf(v.count); ++k) SetValueCell(VARSP_VARS, ++r, FormatVarValue(NumElement(v, k)));
        }
    r = 0;
    for (StrVar* table : kStrTables)
        for (int i = 0; i < VAR_TABLE_SIZE; ++i) {
            const StrVar& v = table[i];
            if (!v.name[0]) continue;
            for (int k = 0; k < RowsOf(v.count); ++k) SetValueCell(VARSP_SVARS, ++r, StrElement(v, k));
        }
}

void VarsPanelPumpDuty() {
    if (!VarsPanelShown || VarsPanel <= 0) return;
    // Variables come and go between pumps: rows are built anew only then,
    // otherwise only the values that changed are written.
    if (CurrentLayout() != g_layout) FillVarsPanel();
    else RefreshVarsPanelValues();
}

int DebugPause() {
    // The main panel's run buttons are hidden during the pause and afterwards get back the
    // visibility each had, not simply shown.
    int saved[4] = {1, 1, 1, 1};
    const int controls[4] = {MP_PAUSE, MP_STEP, MP_CONTINUE, MP_TESTPICRING};
    if (MainPanel > 0)
        for (int i = 0; i < 4; ++i) {
            GetCtrlAttribute(MainPanel, controls[i], ATTR_VISIBLE, &saved[i]);
            SetCtrlAttribute(MainPanel, controls[i], ATTR_VISIBLE, 0);
        }
    if (!VarsPanelShown) ShowVarsPanel();
    if (VarsPanel > 0) {
        SetCtrlAttribute(VarsPanel, VARSP_CONTINUE, ATTR_VISIBLE, 1);
        SetCtrlAttribute(VarsPanel, VARSP_STOP, ATTR_VISIBLE, 1);
        SetActiveCtrl(VarsPanel, VARSP_CONTINUE);
    }
    // Set only after the panel is up and before the loop, so that an answer left from an earlier
    // pause does not end this one.
    VarsPauseWord = 0;
    // Without its panel nothing could end the pause but a stop request.
    if (VarsPanel <= 0) VarsPauseWord = -1;
    while (StopRequested == 0 && VarsPauseWord == 0) {
        // The button callbacks run inside the pump and set VarsPauseWord, which ends the loop.
        PumpEventsIfDue();
        // Global slot 0 holds the run's elapsed time and is kept going during the pause: with the
        // origin at 100.0 and the clock at 130.0 it shows 30.
        NumVar& timer = GlobalNumVars[0];
        if (timer.name[0] && timer.count >= 1 && timer.values) {
            timer.values[0] = Timer() - RunTimeOrigin;
            RefreshVarsNumCell(&timer, 0);
        }
        Sleep(1);
    }
    if (VarsPanel > 0) {
        SetCtrlAttribute(VarsPanel, VARSP_CONTINUE, ATTR_VISIBLE, 0);
        SetCtrlAttribute(VarsPanel, VARSP_STOP, ATTR_VISIBLE, 0);
    }
    if (MainPanel > 0)
        for (int i = 0; i < 4; ++i) SetCtrlAttribute(MainPanel, controls[i], ATTR_VISIBLE, saved[i]);
    // Tested before HideVarsPanel, which sets the word back to 1. After Continue the panel stays
    // open with only its two pause buttons hidden.
    if (VarsPauseWord < 0) {
        HideVarsPanel();
        StopRequested = 1;
    }
    return StopRequested;
}

int varsp_Callback(int panel, int event, void*, int, int) {
    if (panel != VarsPanel) return 0;
    if (event == EVENT_GOT_FOCUS) RefreshVarsPanelValues();
    if (event == EVENT_PANEL_SIZE) LayoutVarsPanel(panel);
    return 0;
}

int varsp_Continue(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) VarsPauseWord = 1;
    return 0;
}

int varsp_Stop(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) VarsPauseWord = -1;
    return 0;
}

int varsp_Close(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    if (VarsPanel > 0) HidePanel(VarsPanel);
    VarsPanelShown = 0;
    // Closing the panel during a debug pause counts as Continue, not as Stop.
    VarsPauseWord = 1;
    return 0;
}

int varsp_Vars(int panel, int control, int event, void*, int eventData1, int) {
    if (event != EVENT_COMMIT || panel != VarsPanel) return 0;
    RowHit hit;
    char text[1024] = "";
    NumVar* v = EditedRow(panel, control, eventData1, kNumTables, VarsRowMaps, g_numShown, &hit, text);
    if (!v) return 0;
    // Row 7 of an array whose first row is 5 is element 2.
    const int k = v->count > 1 ? eventData1 - hit.first : 0;
    double value = 0.0;
    // Text that is no number leaves the variable unchanged.
    if (ScanNumber(text, &value) > 0) {
        // A variable without a value gets its own inline storage; its count was below 1, so k is 0
        // here.
        if (v->count < 1 || !v->values) {
            v->values = &v->inlineValue;
            v->count = 1;
        }
        v->values[k] = value;
        // Global slots 2 and 3 mirror the run's fault counters, so an edit must reach the counters
        // too, cut to a whole number: 2.7 becomes 2. CheckErrorCount follows slot 3.
        if (v->count == 1 && hit.table == 0 && hit.slot == 2) allNotNorm = static_cast<int32_t>(std::trunc(value));
        if (v->count == 1 && hit.table == 0 && hit.slot == 3) {
            notNorm = static_cast<int32_t>(std::trunc(value));
            CheckErrorCount = notNorm.load();
        }
    }
    // Runs for rejected input as well, bringing the old value back; accepted input is redrawn in
    // the panel's own format, so a typed "5.0" turns into "5".
    RefreshVarsNumCell(v, k);
    return 0;
}

int varsp_SVars(int panel, int control, int event, void*, int eventData1, int) {
    if (event != EVENT_COMMIT || panel != VarsPanel) return 0;
    RowHit hit;
    char text[1024] = "";
    // The string tables' maps begin at index 2.
    StrVar* v = EditedRow(panel, control, eventData1, kStrTables, VarsRowMaps + 2, g_strShown, &hit, text);
    if (!v) return 0;
    if (v->count < 1 || !v->values) {
        v->values = v->inlineText;
        v->count = 1;
    }
    const int k = v->count > 1 ? eventData1 - hit.first : 0;
    char* element = v->values + static_cast<size_t>(k) * STR_VAR_TEXT;
    // Any text is accepted, an empty one included, and cut to STR_VAR_TEXT - 1 bytes; the refresh
    // then shows what was really stored.
    std::snprintf(element, STR_VAR_TEXT, "%s", text);
    RefreshVarsStrCell(v, k);
    return 0;
}
