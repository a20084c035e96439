// PROVISIONAL: the main window's controls, menus, step table and run
// indications as a model of their states, and the options the run reads,
// until the main window and the registry options are built. The functions
// keep the shapes the main window will give them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

namespace {

struct CtrlModel {
    int visible = 1;
    int dimmed = 0;
    int left = 0;
    int value = 0;
    int callbackData = 0;
    int width = 0;
    std::string label;
};

CtrlModel* Ctrl(int control) {
    static CtrlModel model[MP_CTRL_MODEL_SIZE];
    static bool made = false;
    if (!made) {
        made = true;
        for (int i = 0; i < MP_CTRL_MODEL_SIZE; ++i) model[i].left = 10 + 60 * i;
        // The idle view: START shown, the step-mode buttons hidden, STOP dimmed.
        for (int c : {MPC_STEP, MPC_SKIP, MPC_CONTINUE, MPC_HIGHVOLT, MPC_TESTPICRING})
            model[c].visible = 0;
        model[MPC_STOP].dimmed = 1;
        model[MPC_PAUSE].dimmed = 1;
        model[MPC_PAUSE].visible = 0;
        model[MPC_START].label = "СТАРТ";
    }
    if (control < 0 || control >= MP_CTRL_MODEL_SIZE) return nullptr;
    return &model[control];
}

struct MenuModel {
    int dimmed[2][128] = {};
};
MenuModel& Menus() {
    static MenuModel m;
    return m;
}

struct StepListItem {
    std::string title;
    int value;
};
std::vector<StepListItem>& StepList() {
    static std::vector<StepListItem> v;
    return v;
}
int g_menuItems = 0;

struct TableRow {
    std::string title, comment;
    int marked = 0;
    int editable = 1;
};
std::vector<TableRow>& Rows() {
    static std::vector<TableRow> v;
    return v;
}

}  // namespace

int32_t MainLayoutCount = 0;

int GetMainCtrlAttr(int control, int attr) {
    CtrlModel* c = Ctrl(control);
    if (!c) return 0;
    switch (attr) {
        case 530: return c->visible;       // ATTR_VISIBLE
        case 531: return c->dimmed;        // ATTR_DIMMED
        case 532: return c->left;          // ATTR_LEFT
        case 564: return c->value;         // ATTR_CTRL_VAL
        case 536: return c->callbackData;  // ATTR_CALLBACK_DATA
        case 534: return c->width;         // ATTR_WIDTH
        default: return 0;
    }
}

void SetMainCtrlAttr(int control, int attr, int value) {
    CtrlModel* c = Ctrl(control);
    if (!c) return;
    switch (attr) {
        case 530: c->visible = value ? 1 : 0; break;
        case 531: c->dimmed = value ? 1 : 0; break;
        case 532: c->left = value; break;
        case 564: c->value = value; break;
        case 536: c->callbackData = value; break;
        case 534: c->width = value; break;
        default: break;
    }
}

const char* GetMainCtrlLabel(int control) {
    CtrlModel* c = Ctrl(control);
    return c ? c->label.c_str() : "";
}

void SetMainCtrlLabel(int control, const char* label) {
    if (CtrlModel* c = Ctrl(control)) c->label = label ? label : "";
}

void LayoutMainWindow() { ++MainLayoutCount; }

int GetMainMenuItemDimmed(int bar, int item) {
    if (bar < 1 || bar > 2 || item < 0 || item >= 128) return 0;
    return Menus().dimmed[bar - 1][item];
}

void SetMainMenuItemDimmed(int bar, int item, int dimmed) {
    if (bar < 1 || bar > 2 || item < 0 || item >= 128) return;
    int& d = Menus().dimmed[bar - 1][item];
    if (d >= 0) d = dimmed ? 1 : 0;
}

void DiscardMainMenuItem(int bar, int item) {
    if (bar < 1 || bar > 2 || item < 0 || item >= 128) return;
    Menus().dimmed[bar - 1][item] = -1;
}

void AddStepListAppend(const char* title, int value) { StepList().push_back({title ? title : "", value}); }
void AddStepMenuAppend(const char*, void*) { ++g_menuItems; }
int AddStepListCount() { return static_cast<int>(StepList().size()); }
int AddStepMenuCount() { return g_menuItems; }

int AddStepListItem(int index, const char** title, int* value) {
    if (index < 0 || index >= AddStepListCount()) return -1;
    if (title) *title = StepList()[index].title.c_str();
    if (value) *value = StepList()[index].value;
    return 0;
}

// An average width of the font's letters: no font metrics without the window.
int MeasureListText(const char* text) { return text ? 7 * static_cast<int>(std::strlen(text)) : 0; }

int StepTablePanel() { return 0; }

void StepTableInsertRow(int row, const char* title, const char* comment) {
    auto& rows = Rows();
    if (row < 1) row = 1;
    if (row > static_cast<int>(rows.size()) + 1) row = static_cast<int>(rows.size()) + 1;
    TableRow r;
    r.title = title ? title : "";
    r.comment = comment ? comment : "";
    rows.insert(rows.begin() + (row - 1), r);
}

void StepTableClear() { Rows().clear(); }
int StepTableRowCount() { return static_cast<int>(Rows().size()); }

void StepTableSetMark(int row, int marked) {
    if (row >= 1 && row <= StepTableRowCount()) Rows()[row - 1].marked = marked ? 1 : 0;
}

int StepTableMarkedRow() {
    for (size_t i = 0; i < Rows().size(); ++i)
        if (Rows()[i].marked) return static_cast<int>(i) + 1;
    return 0;
}

void StepTableSetActiveRow(int) {}

void StepTableSetCommentEditable(int row, int editable) {
    if (row >= 1 && row <= StepTableRowCount()) Rows()[row - 1].editable = editable;
}

void mtstp_SelChange(int, int) {}

void SetStepPanelsMode() {
    for (StepTypeMethods& t : StepTypeTable) {
        if (!t.typeKey) break;
        if (t.setViewMode) t.setViewMode(OperatorMode || t.notOffered ? 1 : 0);
    }
    if (CurrentStep && CurrentStepPanel) ShowCurrentStepPanel();
}

double RunProgressDone = 0.0;
int32_t HVPictShown = 0;
int32_t ReadyPanelShown = 0;

void SetRunProgress(double done, double) { RunProgressDone = done; }
void SetAllReadyPictVisible(int visible) { ReadyPanelShown = visible ? 1 : 0; }
void SetHVPictVisible(int visible, int) { HVPictShown = visible ? 1 : 0; }

void ClearLogWindows() {
    for (const ProtocolWindow& w : ProtocolWindows)
        if (w.panel && *w.panel > 0) ClearTextCtrl(*w.panel, w.control, nullptr);
}

char RunProtocolPath[260] = "";

void CloseRunLogFile() {
    FlushLog();
    if (RunProtocolFile) std::fclose(RunProtocolFile);
    RunProtocolFile = nullptr;
    RunProtocolEncoded = 0;
    LogFlags &= ~1;
}

// No DOCX protocol can be open without the DOCX library.
int Docx_Save() { return -1; }
int Docx_Close() { return -1; }

void SetCurrentFileFolder() {
    std::snprintf(Program.folder, sizeof Program.folder, "%s", Program.path);
    char* cut = nullptr;
    for (char* p = Program.folder; *p; ++p)
        if (*p == '\\' || *p == '/') cut = p;
    if (cut) cut[1] = '\0';
    else Program.folder[0] = '\0';
}

void ViewLogFile(int) {}

int32_t LOG_FILES_TXTRTF = 1;
int32_t LOG_WIN_CLEAR = 0;
int32_t LOG_ENCODE = 0;
int32_t THEME_HV_MSG = 1;
int32_t THEME_HV_PICT = 0;
int32_t THEME_TESTPICRING = 1;
int32_t ShowResultPanel = 1;
int32_t WorkOnlyMode = 0;
int32_t QuitRequested = 0;
const char ProgramVersionLine[] = "QRX6483 1.0.0\n";
