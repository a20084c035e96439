// The step table of the page "Проверки": selection, in-place comments, the
// context menu, the jumps between steps of one type, the splitter under it,
// and the step search panel FSP.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "QRX.h"
#include "core/common.h"
#include "platform/ui/ui.h"
#include "qelxml/qelxml.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

namespace {

// Stays set after the click, so later cell changes also move the focus into the step panel, until
// a key press, a right click or a cell edit clears it.
int g_focusFlag = 0;  // set by a left click in the table
// Handle of the loaded search panel. It stays 0 when loading fails, so the next request tries
// again.
int g_searchPanel = 0;
// True while mtstp_Splitter moves the controls and lays out the window; a drop event arriving
// meanwhile is ignored instead of nesting.
bool g_splitterBusy = false;

int Page() { return StepTablePanel(); }

// The selected block (top row, height); no selection: the active cell's row.
void SelectedBlock(int panel, int control, int* top, int* height) {
    Rect sel{};
    GetTableSelection(panel, control, &sel);
    if (sel.height > 0 && sel.width > 0) {
        *top = sel.top;
        *height = sel.height;
        return;
    }
    Point cell{0, 0};
    GetActiveTableCell(panel, control, &cell);
    *top = cell.y;
    *height = 1;
}

// Finds the step by pointer identity and returns its index from 0. Table rows count from 1, so
// callers add 1 to get the row.
int IndexOf(const StepRecord* step) {
    for (int i = 0; i < Program.stepCount; ++i)
        if (Program.steps[i] == step) return i;
    return -1;
}

// Moves the keyboard focus into the shown step panel: its first text box
// that takes the focus.
void FocusStepPanel() {
    int panel = CurrentStepPanel;
    if (panel <= 0) return;
    int active = GetActiveCtrl(panel);
    int style = 0;
    if (active > 0) GetCtrlAttribute(panel, active, ATTR_CTRL_STYLE, &style);
    // A text box that is already active in the step panel keeps its place; the search for the
    // first one runs only otherwise.
    if (active > 0 && style == CTRL_TEXT_BOX) {
        SetActivePanel(panel);
        return;
    }
    int first = 0;
    GetPanelAttribute(panel, ATTR_PANEL_FIRST_CTRL, &first);
    // Walks the panel's control chain from its first control. The guard ends the walk after 512
    // controls even if the chain never returns to the first one.
    for (int c = first, guard = 0; c > 0 && guard < 512; ++guard) {
        GetCtrlAttribute(panel, c, ATTR_CTRL_STYLE, &style);
        int takes = 0;
        GetCtrlAttribute(panel, c, ATTR_TAKES_INPUT, &takes);
        // A box that refuses activation gives a negative result, and the walk goes on to the next
        // control.
        if (style == CTRL_TEXT_BOX && takes && SetActiveCtrl(panel, c) >= 0) {
            SetActivePanel(panel);
            return;
        }
        int next = 0;
        GetCtrlAttribute(panel, c, ATTR_NEXT_CTRL, &next);
        if (next == first) break;
        c = next;
    }
}

// Brings the current step in line with the active row: row 5 selects Program.steps[4]. The shown
// editor is read while the old step is still current, the order JumpToSameType and fsp_Find keep
// too. When the row already holds the current step, neither the editor nor the panel is touched.
void ActiveCellChange(int panel, int control) {
    mtstp_SelChange(panel, control);
    Point cell{0, 0};
    GetActiveTableCell(panel, control, &cell);
    int r = cell.y;
    if (r >= 1 && r <= Program.stepCount && Program.steps[r - 1] != CurrentStep) {
        if (CurrentStepPanel > 0) {
            // cleared first: what the editor refuses is said as it is read
            ShowStatus(nullptr);
            ReadShownStepEditor();
        }
        SetCurrentStep(Program.steps[r - 1]);
        ShowCurrentStepPanel();
    }
    if (g_focusFlag) FocusStepPanel();
}

// Looks from the selected row in the given direction for the nearest step with the current step's
// typeKey, without wrapping round. It needs a one-row block below row 1. From row 5 going up, the
// first index tried is 5 - 1 - 1 = 3, which is row 4; index 0 is never a target.
void JumpToSameType(int panel, int control, int direction) {
    int top = 0, height = 0;
    SelectedBlock(panel, control, &top, &height);
    if (height != 1 || top < 2) return;
    for (int j = top - 1 + direction; j > 0 && j < Program.stepCount; j += direction) {
        StepRecord* s = Program.steps[j];
        if (s == CurrentStep || std::strcmp(s->typeKey, CurrentStep->typeKey) != 0) continue;
        ReadShownStepEditor();
        SetCurrentStep(s);
        ShowCurrentStepPanel();
        Rect sel{};
        GetTableSelection(panel, control, &sel);
        // An existing selection must move along: SelectedBlock prefers it to the active cell, so
        // one left on the old row would make the next jump and the dimming start from there.
        if (sel.height > 0) {
            sel.top = j + 1;
            SetTableSelection(panel, control, sel);
        }
        SetActiveTableCell(panel, control, MakePoint(1, j + 1));
        return;
    }
}

}  // namespace

// Sets the dimming of the move and find commands from the selected block. A panel or control that
// is not positive stands for the step page and its table, so code outside the table's callback can
// ask for a refresh too.
void mtstp_SelChange(int panel, int control) {
    if (panel <= 0) panel = Page();
    if (control <= 0) control = TEST_TSTTABLE;
    if (panel <= 0) return;
    int top = 0, height = 0;
    SelectedBlock(panel, control, &top, &height);
    if (!IsRunning && MarkedRowIndex >= 0) ClearStepRowHighlight();
    if (!OperatorMode) {
        // Row 1 keeps its place: it cannot move down, and row 2 cannot move above it. With 10
        // steps, a block of rows 8 to 10 gives 8 + 3 = 11 > 10, so down is dimmed; rows 7 to 9
        // give 10, and down stays available.
        int downDimmed = (top == 1 || top + height > Program.stepCount) ? 1 : 0;
        int upDimmed = top < 3 ? 1 : 0;
        SetMainCtrlAttr(MP_TOOL_MOVEDOWN, ATTR_DIMMED, downDimmed);
        SetMainCtrlAttr(MP_TOOL_MOVEUP, ATTR_DIMMED, upDimmed);
        SetMainMenuItemDimmed(MENU_MAIN, MNU_STEPS_EDIT_DOWN, downDimmed);
        SetMainMenuItemDimmed(MENU_MAIN, MNU_STEPS_EDIT_UP, upDimmed);
        SetMainMenuItemDimmed(MENU_POPUP, POPUPMNU_STEPS_EDIT_DOWN, downDimmed);
        SetMainMenuItemDimmed(MENU_POPUP, POPUPMNU_STEPS_EDIT_UP, upDimmed);
    }
    SetMainMenuItemDimmed(MENU_MAIN, MNU_STEPS_EDIT_FIND, Program.stepCount < 3 ? 1 : 0);
}

int mtstp_Table(int panel, int control, int event, void*, int eventData1, int) {
    switch (event) {
        case EVENT_COMMIT:
        case EVENT_VAL_CHANGED: {
            g_focusFlag = 0;
            mtstp_SelChange(panel, control);
            if (CurrentStepType && CurrentStep) {
                Point cell{0, 0};
                GetActiveTableCell(panel, control, &cell);
                char text[1024] = "";
                // Column 2 holds the comment. The program is marked as modified only when the text
                // differs, so leaving a cell unchanged does not count as an edit.
                if (cell.y >= 1 && GetTableCellVal(panel, control, MakePoint(2, cell.y), text) >= 0 &&
                    std::strcmp(text, CurrentStep->comment) != 0) {
                    Program.modified = 1;
                    std::snprintf(CurrentStep->comment, sizeof CurrentStep->comment, "%s", text);
                }
            }
            break;
        }
        case EVENT_LEFT_CLICK: {
            HideResultPanel();
            g_focusFlag = 1;
            Point cell{0, 0};
            GetActiveTableCell(panel, control, &cell);
            int r = cell.y;
            // A click outside the step rows or on the current step switches nothing; it only
            // brings up the step panel if none is shown.
            if (r < 1 || r > Program.stepCount || Program.steps[r - 1] == CurrentStep) {
                if (CurrentStepPanel <= 0) ShowCurrentStepPanel();
                break;
            }
            ActiveCellChange(panel, control);
            break;
        }
        case EVENT_RIGHT_CLICK: {
            g_focusFlag = 0;
            // The cell under the mouse is selected before the menu opens.
            TblSelectCellAtMouse(panel, control);
            int x = 0, y = 0, left = 0, right = 0, keys = 0;
            GetRelativeMouseState(panel, 0, &x, &y, &left, &right, &keys);
            int bar = PopupMenuBar();
            if (bar <= 0) break;
            int item = RunPopupMenu(bar, POPUPMNU_STEPS_EDIT, panel, y, x, 0, 0, 0, 0);
            // Popup item numbers are shifted by 40 onto the main menu's identifiers, so item 2
            // becomes 42. This relies on both menus listing the commands in the same order;
            // results outside the range from up to paste are dropped.
            int mapped = item - 2 + 42;
            if (item > 0 && mapped >= MNU_STEPS_EDIT_UP && mapped <= MNU_STEPS_EDIT_PASTE)
                mnuCallback(GetPanelMenuBar(MainPanel), mapped, nullptr, MainPanel);
            break;
        }
        case EVENT_KEYPRESS: {
            HideResultPanel();
            g_focusFlag = 0;
            if (IsRunning) break;
            int key = eventData1;
            if (key == (VAL_MENUKEY_MODIFIER | 'F')) {
                if (Program.stepCount > 2) ShowStepSearch();
                break;  // the key goes on
            }
            int direction = key == (VAL_MENUKEY_MODIFIER | VAL_UP_ARROW_VKEY)     ? -1
                            : key == (VAL_MENUKEY_MODIFIER | VAL_DOWN_ARROW_VKEY) ? 1
                                                                                  : 0;
            // The key is consumed even when no step of that type is found. In operator mode, or
            // with no current step, it passes on.
            if (direction && !OperatorMode && CurrentStep) {
                JumpToSameType(panel, control, direction);
                return 1;  // consumed
            }
            break;
        }
        case EVENT_SELECTION_CHANGE:
            mtstp_SelChange(panel, control);
            break;
        case EVENT_ACTIVE_CELL_CHANGE:
            ActiveCellChange(panel, control);
            break;
        default:
            break;
    }
    return 0;
}

int mtstp_Splitter(int panel, int control, int event, void*, int eventData1, int) {
    if (event != EVENT_DROP && event != EVENT_DROPPED) return 0;
    if (g_splitterBusy) return 0;
    g_splitterBusy = true;
    // The drop position becomes both the splitter's top and the table's height, at least 48: a
    // drop at 30 is placed at 48.
    int p = std::max(eventData1, 48);
    SetCtrlAttribute(panel, control, ATTR_TOP, p);
    SetCtrlAttribute(panel, TEST_TSTTABLE, ATTR_HEIGHT, p);
    LayoutMainWindow();
    g_splitterBusy = false;
    return event == EVENT_DROP ? 1 : 0;  // the splitter stands where it was put
}

// ----- step search -----------------------------------------------------------------

int StepSearchPanel() {
    if (g_searchPanel <= 0) {
        RegisterShellUiCallbacks();
        int p = LoadPanel(0, "QRX.uir", FSP);
        if (p > 0) g_searchPanel = p;
    }
    return g_searchPanel;
}

void ShowStepSearch() {
    int p = StepSearchPanel();
    if (p > 0) DisplayPanel(p);
}

namespace {

// An empty pattern sets no condition. In flags, 1 means match case and 2 means whole words; both
// together give 3.
struct SearchPatterns {
    char name[256] = "", comment[256] = "", text[256] = "";
    int flags = 0;
};

// One hit in an attribute value or in the element's own text is enough; child elements are not
// visited.
bool ParamsMatch(XmlElemHandle params, const SearchPatterns& s) {
    for (XmlAttrHandle a = xmlelem_FirstAttr(params); a; a = xmlattr_Next(a)) {
        const char* v = xmlattr_Val(a);
        if (v && FindInText(s.text, s.flags, (" " + std::string(v)).c_str(), 0, 0) >= 0) return true;
    }
    const char* text = xmlelem_GetText(params);
    return text && FindInText(s.text, s.flags, (" " + std::string(text)).c_str(), 0, 0) >= 0;
}

// All filled patterns must match. The comment is tested first because it needs neither the step
// type nor any XML.
bool StepMatches(StepRecord* step, const SearchPatterns& s, XmlDocHandle doc, XmlElemHandle root) {
    if (s.comment[0]) {
        if (!step->comment[0]) return false;
        if (FindInText(s.comment, s.flags, (" " + std::string(step->comment)).c_str(), 0, 0) < 0) return false;
    }
    if (!s.name[0] && !s.text[0]) return true;
    StepTypeMethods* type = FindStepType(step->typeKey);
    if (!type) return false;
    if (s.name[0] && FindInText(s.name, s.flags, (" " + std::string(type->title ? type->title : "")).c_str(), 0, 0) < 0)
        return false;
    if (s.text[0]) {
        // A type that cannot write its parameters has none to search: it does
        // not match (it must not inherit the outcome of the step before).
        if (!type->save || !root) return false;
        // The step is searched through what its type would save. Each tested step gets a new
        // element, so values of earlier steps cannot match; the elements gather under root until
        // fsp_Find closes the document.
        XmlElemHandle params = xmlelem_AddElem(doc, root, "params");
        if (!params) return false;
        type->save(step, params);
        if (!ParamsMatch(params, s)) return false;
    }
    return true;
}

}  // namespace

int fsp_Find(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    SearchPatterns s;
    GetCtrlVal(panel, FSP_NAME, s.name);
    GetCtrlVal(panel, FSP_COMMENT, s.comment);
    GetCtrlVal(panel, FSP_STEPTXT, s.text);
    int direction = 1, matchCase = 0, whole = 0;
    GetCtrlVal(panel, FSP_INC, &direction);
    GetCtrlVal(panel, FSP_CASE_SENS, &matchCase);
    GetCtrlVal(panel, FSP_WHOLE_WORD, &whole);
    direction = direction < 0 ? -1 : 1;
    s.flags = (matchCase ? 1 : 0) | (whole ? 2 : 0);
    if (!s.name[0] && !s.comment[0] && !s.text[0]) return 0;
    XmlDocHandle doc = 0;
    XmlElemHandle root = 0;
    // The scratch document is needed only for a parameter search; from here on, each way out must
    // close it.
    if (s.text[0]) {
        doc = xmldoc_Create("VIR6483", nullptr, &root);
    }
    int i0 = IndexOf(CurrentStep);
    if (i0 < 0) {
        if (doc) xmldoc_Close(doc);
        return 0;
    }
    StepRecord* found = nullptr;
    bool stopped = false;
    int i = i0 + direction;
    // Pass 1 runs from the neighbour to the table's end, pass 2 continues from the other end if
    // the user agrees, and pass 3 starts at the current step, which the others skip. With 10 steps
    // and index 7 going forward, pass 1 tests 8 and 9, pass 2 tests 0 to 6 and then 8 and 9 again,
    // and pass 3 begins with 7.
    for (int pass = 1; pass <= 3 && !found && !stopped; ++pass) {
        if (pass == 3) {
            i = i0;
        } else if (i < 0) {
            if (!MsgBoxYesNo("%s", "Достигли начала, продолжить с конца?")) {
                stopped = true;
                break;
            }
            i = Program.stepCount - 1;
        } else if (i >= Program.stepCount) {
            if (!MsgBoxYesNo("%s", "Достигли конца, продолжить с начала?")) {
                stopped = true;
                break;
            }
            i = 0;
        }
        for (; i >= 0 && i < Program.stepCount; i += direction) {
            StepRecord* step = Program.steps[i];
            if (step == CurrentStep && pass != 3) continue;
            if (StepMatches(step, s, doc, root)) {
                found = step;
                break;
            }
        }
    }
    // A match on the current step alone changes nothing and shows no message, and neither does a
    // declined question.
    if (found && found != CurrentStep) {
        ReadShownStepEditor();
        SetCurrentStep(found);
        ShowCurrentStepPanel();
        int page = Page();
        // The active cell moves after the current step is set, so ActiveCellChange for that row
        // finds nothing left to switch.
        if (page > 0) SetActiveTableCell(page, TEST_TSTTABLE, MakePoint(1, IndexOf(found) + 1));
    } else if (!found && !stopped) {
        MsgBoxInfo("%s", "Не найдено!");
    }
    if (doc) xmldoc_Close(doc);
    return 0;
}

// A row's colour is its label's; the text of both cells follows it.
int StepTableRowColor(int row) {
    int page = StepTablePanel(), colour = 0;
    // Failure gives -1, because 0 is a valid colour, black.
    if (page <= 0 || GetTableRowAttribute(page, TEST_TSTTABLE, row, ATTR_LABEL_COLOR, &colour) != 0) return -1;
    return colour;
}

void StepTableSetRowColor(int row, int colour) {
    int page = StepTablePanel();
    if (page <= 0) return;
    // The rectangle is one row high and two columns wide. The label colour is set with it, since
    // StepTableRowColor reads the row's colour back from there.
    SetTableCellRangeAttribute(page, TEST_TSTTABLE, MakeRect(row, 1, 1, 2), ATTR_TEXT_COLOR, colour);
    SetTableRowAttribute(page, TEST_TSTTABLE, row, ATTR_LABEL_COLOR, colour);
}
