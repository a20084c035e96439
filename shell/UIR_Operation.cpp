// The main window MP: its set-up, its layout on every size or move, the
// toolbar, the add-step list toggle, the text size, the floating panels'
// looks, and the entries through which the run loop and the step list steer
// its controls, menu items and step table.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "platform/rtf/richtext.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

// Counts the calls to LayoutMainWindow, including those made before the window exists. Layouts
// that start from a real size event or from the list toggle go straight to mpPanelCallback and
// leave it unchanged.
int32_t MainLayoutCount = 0;
// Both floating panels hold 0 until LoadFloatingPanels has loaded them. The layout code tests for
// a handle above 0 before touching either one.
int ReadyPanel = 0;
int HVPictPanel = 0;

namespace {

int g_popupBar = 0;

// Add-step list items and menu items made before the main window exists.
struct PendingItem {
    std::string title;
    // Read for add-step list entries only. Menu entries carry 0 here and use data and separator
    // instead.
    int value;
    void* data;
    bool separator;
};
// The vectors live inside functions so that they are built on first use. Static initialisers in
// other source files can therefore append items before this file's own globals have been
// constructed.
std::vector<PendingItem>& PendingList() {
    static std::vector<PendingItem> v;
    return v;
}
std::vector<PendingItem>& PendingMenu() {
    static std::vector<PendingItem> v;
    return v;
}
int g_menuItems = 0;
// The Steps menu's items made from the registry, so a new registration
// replaces them instead of adding to them.
std::vector<int>& StepMenuItems() {
    static std::vector<int> v;
    return v;
}
int g_stepMenuBar = 0;  // the bar they are on

int MainBar() { return MainPanel > 0 ? GetPanelMenuBar(MainPanel) : 0; }

// Moves the waiting items into the window in the order they were appended. List items go in as
// soon as MainPanel is set, while menu items stay queued until the panel also has a menu bar. It
// is cheap to call when nothing waits, so the functions that need a complete list simply call it
// first.
void FlushPending() {
    if (MainPanel <= 0) return;
    for (const PendingItem& p : PendingList()) InsertListItem(MainPanel, MP_TSTLIST, -1, p.title.c_str(), p.value);
    PendingList().clear();
    int bar = MainBar();
    if (bar <= 0) return;
    for (const PendingItem& p : PendingMenu()) {
        const int id = p.separator ? InsertSeparator(bar, MNU_STEPS, -1)
                                   : NewMenuItem(bar, MNU_STEPS, p.title.c_str(), -1, 0, mnuAddStepCallback, p.data);
        // An item the bar would not take is dropped, since the whole queue is emptied after the
        // loop.
        if (id <= 0) continue;
        // Item ids mean something only on the bar that issued them. When the bar has changed, the
        // remembered ids are forgotten before the first id of the new bar is stored, so
        // AddStepsClear cannot discard unrelated items.
        if (g_stepMenuBar != bar) StepMenuItems().clear();
        g_stepMenuBar = bar;
        StepMenuItems().push_back(id);
    }
    PendingMenu().clear();
}

// The status is not passed on: v starts at 0, so an attribute that is not written reads as 0.
// PanelAttr works the same way for panels.
int Attr(int panel, int control, int attr) {
    int v = 0;
    GetCtrlAttribute(panel, control, attr, &v);
    return v;
}
int PanelAttr(int panel, int attr) {
    int v = 0;
    GetPanelAttribute(panel, attr, &v);
    return v;
}

// Handle of the first tab page, which holds the step table, the splitter and the short log. The
// result is 0 without a main window or when the lookup fails, so callers test for page > 0 before
// using it.
int TestPage() {
    int page = 0;
    if (MainPanel > 0 && GetPanelHandleFromTabPage(MainPanel, MP_TAB, 0, &page) < 0) page = 0;
    return page;
}
int LogPage() {
    int page = 0;
    if (MainPanel > 0 && GetPanelHandleFromTabPage(MainPanel, MP_TAB, 1, &page) < 0) page = 0;
    return page;
}

// The handle is tested first, so a panel not loaded yet counts as hidden and is never queried.
bool PanelShown(int panel) { return panel > 0 && PanelAttr(panel, ATTR_VISIBLE); }

// The toolbar: each button runs an item of the main menu bar.
struct ToolItem {
    int control;
    int item;
};
// One table serves the callback set-up, the tab order, the tooltips and mp_Tool. The order of the
// rows is also the order in which Tab visits the buttons, so a new button belongs where it stands
// on the screen.
const ToolItem kToolbar[] = {
    {MP_TOOL_OPEN, MNU_FILE_OPEN},       {MP_TOOL_OPEN_BARCODE, MNU_FILE_OPEN_BARCODE},
    {MP_TOOL_SAVE, MNU_FILE_SAVE},       {MP_TOOL_COPY, MNU_STEPS_EDIT_COPY},
    {MP_TOOL_CUT, MNU_STEPS_EDIT_CUT},   {MP_TOOL_PASTE, MNU_STEPS_EDIT_PASTE},
    {MP_TOOL_MOVEUP, MNU_STEPS_EDIT_UP}, {MP_TOOL_MOVEDOWN, MNU_STEPS_EDIT_DOWN},
};

void LayoutFloatingPanels() {
    // Nothing is measured while both indicators are hidden, which matters because this runs on
    // every step of a window move.
    if (!PanelShown(HVPictPanel) && !PanelShown(ReadyPanel)) return;
    int W = std::max(PanelAttr(MainPanel, ATTR_WIDTH), 240);
    int T = PanelAttr(MainPanel, ATTR_TOP) + 60;
    int L = PanelAttr(MainPanel, ATTR_LEFT);
    if (PanelShown(HVPictPanel)) LayoutHVPict();
    if (!PanelShown(ReadyPanel)) return;
    // At the window's top right, and always inside the screen: the panel has
    // no title bar to be moved by, so a window reaching beyond the screen's
    // edge would take it out of sight.
    int w = PanelAttr(ReadyPanel, ATTR_WIDTH), h = PanelAttr(ReadyPanel, ATTR_HEIGHT);
    // With the window at left 100 and 900 wide, and a panel 150 wide, left is 100 + 900 - 150 - 4
    // = 846. On a screen 800 wide starting at 0, the clamp below brings it back to 800 - 150 - 4 =
    // 646.
    int top = T, left = L + W - w - 4;
    int monitor = 0, mt = 0, ml = 0, mw = 0, mh = 0;
    if (GetMonitorFromPanel(MainPanel, &monitor) >= 0 && GetMonitorAttribute(monitor, ATTR_TOP, &mt) >= 0 &&
        GetMonitorAttribute(monitor, ATTR_LEFT, &ml) >= 0 && GetMonitorAttribute(monitor, ATTR_WIDTH, &mw) >= 0 &&
        GetMonitorAttribute(monitor, ATTR_HEIGHT, &mh) >= 0 && mw > w && mh > h) {
        // The outer max is applied last, so the screen's left and top edges win over its right and
        // bottom ones. The clamp is skipped when a monitor query fails or the panel is not smaller
        // than the screen.
        left = std::max(ml, std::min(left, ml + mw - w - 4));
        top = std::max(mt, std::min(top, mt + mh - h));
    }
    SetPanelPos(ReadyPanel, top, left);
}

// The comment column takes the table's width that the row labels and the
// action column leave (room kept for the frame and a vertical scroll bar),
// so the table follows the window without a horizontal scroll bar.
void StretchCommentColumn(int page, int tableWidth) {
    constexpr int kFrameAndBar = 24;
    int labels = 0, action = 0;
    GetCtrlAttribute(page, TEST_TSTTABLE, ATTR_ROW_LABELS_WIDTH, &labels);
    GetTableColumnAttribute(page, TEST_TSTTABLE, 1, ATTR_COLUMN_WIDTH, &action);
    // A table 900 wide with row labels of 40 and an action column of 300 gives the comments 900 -
    // 40 - 300 - 24 = 536. In a very narrow window the column stops shrinking at 40.
    SetTableColumnAttribute(page, TEST_TSTTABLE, 2, ATTR_COLUMN_WIDTH, std::max(tableWidth - labels - action - kFrameAndBar, 40));
}

// The lower right corner of the panel's visible controls.
void ControlsExtent(int panel, int* right, int* bottom) {
    *right = *bottom = 0;
    int c = 0;
    GetPanelAttribute(panel, ATTR_PANEL_FIRST_CTRL, &c);
    // The loop's step writes the next control's handle into c itself, and the walk ends when that
    // handle is no longer above 0. Hidden controls are passed over, so they do not force scroll
    // bars on an editor that otherwise fits.
    for (; c > 0; GetCtrlAttribute(panel, c, ATTR_NEXT_CTRL, &c)) {
        if (!Attr(panel, c, ATTR_VISIBLE)) continue;
        *right = std::max(*right, Attr(panel, c, ATTR_LEFT) + Attr(panel, c, ATTR_WIDTH));
        *bottom = std::max(*bottom, Attr(panel, c, ATTR_TOP) + Attr(panel, c, ATTR_HEIGHT));
    }
}

// Does nothing when no step is selected or when its type has no relayout function, so callers need
// no check of their own.
void RelayoutStep() {
    if (CurrentStepType && CurrentStepType->relayout && CurrentStep) CurrentStepType->relayout(CurrentStep);
}

// The step's editor in the room below the table. An editor that lays itself
// out within the room takes it; one whose controls would still reach beyond
// it keeps the size they need and scrolls in the room, so nothing is cut off
// or squeezed (its lower tabs were once a few pixels high).
void PlaceStepEditor(int editor, int height, int width) {
    // Bars left from an earlier, smaller layout go first. The editor is then laid out in the whole
    // room, and what its controls really reach is measured.
    SetPanelAttribute(editor, ATTR_SCROLL_BARS, VAL_NO_SCROLL_BARS);
    SetPanelSize(editor, height, width);
    RelayoutStep();
    int right = 0, bottom = 0;
    ControlsExtent(editor, &right, &bottom);
    if (bottom <= height && right <= width) return;
    constexpr int kScrollBar = 18;
    int bars = bottom > height ? VAL_VERT_SCROLL_BAR : 0;
    // Each bar takes 18 from the other direction, so one can make the other necessary. In a room
    // 300 high and 600 wide, controls reaching 400 down and 590 across need the vertical bar; 590
    // is then more than 600 - 18 = 582, so the horizontal one is added too. The next line makes
    // the same test the other way round.
    if (right > width - (bars ? kScrollBar : 0)) bars |= VAL_HORIZ_SCROLL_BAR;
    if ((bars & VAL_HORIZ_SCROLL_BAR) && bottom > height - kScrollBar) bars |= VAL_VERT_SCROLL_BAR;
    const int roomW = width - ((bars & VAL_VERT_SCROLL_BAR) ? kScrollBar : 0);
    const int roomH = height - ((bars & VAL_HORIZ_SCROLL_BAR) ? kScrollBar : 0);
    SetPanelAttribute(editor, ATTR_SCROLL_BARS, bars);
    // The panel is made as high as its controls need for a moment, so that the editor's relayout
    // works with that height instead of squeezing itself into the room.
    SetPanelSize(editor, std::max(bottom, roomH), std::max(roomW, 1));
    RelayoutStep();
    // Back to the room's size, this time without a relayout: the controls must stay where the
    // taller layout put them, to be reached by scrolling. Another RelayoutStep here would squeeze
    // them again.
    SetPanelSize(editor, height, width);
}

// Places everything inside the main window from its present size, in an order that matters: the
// top row, the splitter, the list and tab control, and then the contents of the pages, which are
// measured after the tab control has been resized. It reads the list toggle's state but does not
// change it.
void FullLayout(int panel) {
    HideResultPanel();
    int W = PanelAttr(panel, ATTR_WIDTH), H = PanelAttr(panel, ATTR_HEIGHT);
    // The window is held to at least 240 by 180. W and H are raised along with it, so the
    // arithmetic below works with the enforced size.
    if (H < 180 || W < 240) {
        H = std::max(H, 180);
        W = std::max(W, 240);
        SetPanelSize(panel, H, W);
    }
    // The text-size ring is wide enough for two digits and its arrow here.
    SetCtrlAttribute(panel, MP_PITCH, ATTR_LEFT, W - 60);
    SetCtrlAttribute(panel, MP_PITCHMSG, ATTR_LEFT, W - 16);
    // The high-voltage notice keeps its place left of the text size, at 786
    // of the file's 900, however narrow the window.
    SetCtrlAttribute(panel, MP_HIGHVOLT, ATTR_LEFT, W - 114);
    SetCtrlAttribute(panel, MP_TESTPICRING, ATTR_LEFT, W - Attr(panel, MP_TESTPICRING, ATTR_WIDTH));
    // The product name in the middle of the free part of the toolbar row,
    // faded when it has to stand over the controls. The free part begins
    // after the two-line label of SIMULATE, however wide its font draws it.
    int x0 = Attr(panel, MP_SIMULATE, ATTR_LEFT) + std::max(96, Attr(panel, MP_SIMULATE, ATTR_WIDTH));
    // Centres the name between x0 and W - 58. With SIMULATE at 400 and 90 wide, x0 is 496; in a
    // window 900 wide a name of 200 starts at 496 + 173 - 100 = 569. At a width of 700 it would
    // start at 469, left of x0, and gets the pale colour.
    int x = x0 + ((W - 58) - x0) / 2 - Attr(panel, MP_LOGO_MSG, ATTR_WIDTH) / 2;
    SetCtrlAttribute(panel, MP_LOGO_MSG, ATTR_LEFT, x);
    SetCtrlAttribute(panel, MP_LOGO_MSG, ATTR_TEXT_COLOR, x < x0 ? 0xD8D8F0 : 0x6B9AF1);

    int page = TestPage();
    int tabTop = Attr(panel, MP_TAB, ATTR_TOP);
    int menuHeight = 0;
    if (GetPanelAttribute(panel, ATTR_MENU_HEIGHT, &menuHeight) < 0) menuHeight = 0;
    if (page > 0) {
        int splitterTop = Attr(page, TEST_SPLITTER, ATTR_TOP);
        // At least 60 must remain below the splitter. With H 500, the tab at 60, a menu of 20 and
        // the splitter at 400, d is -40, so the splitter moves up to 360 and the table's height
        // follows it. A positive d changes nothing: a growing window does not push the splitter
        // back down.
        int d = H - tabTop - menuHeight - splitterTop - 60;
        if (d < 0) {
            splitterTop = std::max(splitterTop + d, 0);
            SetCtrlAttribute(page, TEST_SPLITTER, ATTR_TOP, splitterTop);
            SetCtrlAttribute(page, TEST_TSTTABLE, ATTR_HEIGHT, std::max(splitterTop, 1));
        }
    }
    int m = Attr(panel, MP_MSG, ATTR_HEIGHT);
    // The toggle's callback data is the only record of whether the add-step list is open: null
    // means closed, anything else open. SetupMainWindow clears it, mp_UseTstlist flips it, and
    // this layout turns it into visible controls.
    void* listState = nullptr;
    GetCtrlAttribute(panel, MP_USE_TSTLIST, ATTR_CALLBACK_DATA, &listState);
    if (!listState) {
        SetCtrlAttribute(panel, MP_USE_TSTLIST, ATTR_LEFT, W - 12);
        SetCtrlAttribute(panel, MP_USE_TSTLIST, ATTR_WIDTH, 12);
        SetCtrlAttribute(panel, MP_TAB, ATTR_WIDTH, W - 12);
        SetCtrlAttribute(panel, MP_TSTLIST, ATTR_VISIBLE, 0);
    } else {
        int n = 0, v = 0;
        GetNumListItems(panel, MP_TSTLIST, &n);
        // The height has to be set before the visible lines are read, because that number decides
        // whether the list needs a scroll bar.
        SetCtrlAttribute(panel, MP_TSTLIST, ATTR_HEIGHT, std::max(H - m - tabTop - 30, 20));
        GetCtrlAttribute(panel, MP_TSTLIST, ATTR_VISIBLE_LINES, &v);
        // A width that is not positive falls back to 200. In a window 900 wide without a scroll
        // bar, the list then starts at 696, the tab control is 690 wide and the toggle strip
        // stands at 690.
        int lw = AddStepListWidth > 0 ? AddStepListWidth : 200;
        if (v < n) {
            lw += 6;
            SetCtrlAttribute(panel, MP_TSTLIST, ATTR_SCROLL_BARS, VAL_VERT_SCROLL_BAR);
        } else {
            SetCtrlAttribute(panel, MP_TSTLIST, ATTR_SCROLL_BARS, VAL_NO_SCROLL_BARS);
        }
        SetCtrlAttribute(panel, MP_TSTLIST, ATTR_WIDTH, lw);
        SetCtrlAttribute(panel, MP_TSTLIST, ATTR_LEFT, W - 4 - lw);
        SetCtrlAttribute(panel, MP_TSTLIST, ATTR_VISIBLE, 1);
        SetCtrlAttribute(panel, MP_TAB, ATTR_WIDTH, W - 10 - lw);
        SetCtrlAttribute(panel, MP_USE_TSTLIST, ATTR_LEFT, W - 10 - lw);
        SetCtrlAttribute(panel, MP_USE_TSTLIST, ATTR_WIDTH, 10);
    }
    SetCtrlAttribute(panel, MP_USE_TSTLIST, ATTR_HEIGHT, std::max(H - m - tabTop - 27, 1));
    SetCtrlAttribute(panel, MP_TAB, ATTR_HEIGHT, std::max(H - m - tabTop, 1));
    SetCtrlAttribute(panel, MP_MSG, ATTR_TOP, H - m);
    SetCtrlAttribute(panel, MP_MSG, ATTR_WIDTH, W);

    if (page > 0) {
        // Read only now, after MP_TAB has taken its new width and height above, so that the table,
        // log and editor are fitted to this layout and not to the previous one.
        int pageW = PanelAttr(page, ATTR_WIDTH), pageH = PanelAttr(page, ATTR_HEIGHT);
        SetCtrlAttribute(page, TEST_TSTTABLE, ATTR_WIDTH, pageW);
        StretchCommentColumn(page, pageW);
        SetCtrlAttribute(page, TEST_SPLITTER, ATTR_WIDTH, pageW);
        int l = Attr(page, TEST_TSTTABLE, ATTR_LEFT), w = pageW;
        int th = Attr(page, TEST_TSTTABLE, ATTR_HEIGHT) + 2;
        int monitor = 0, dpi = 96;
        if (GetMonitorFromPanel(panel, &monitor) >= 0 && GetMonitorAttribute(monitor, ATTR_DPI, &dpi) < 0) dpi = 96;
        // Screens above 96 dpi get a little more room under the table: 144 dpi adds 48 / 5 = 9.
        if (dpi > 96) th += (dpi - 96) / 5;
        int t = Attr(page, TEST_TSTTABLE, ATTR_TOP) + th + 22;
        // When nothing is left below the table, the log, the wait panel and the step editor all
        // keep their earlier places instead of receiving a negative size.
        int rest = pageH - t;
        if (rest > 0) {
            SetCtrlAttribute(page, TEST_LOG, ATTR_LEFT, l + 1);
            // The log starts 18 above t and is 18 higher than rest, so it ends exactly at the
            // page's lower edge.
            SetCtrlAttribute(page, TEST_LOG, ATTR_TOP, t - 18);
            SetCtrlAttribute(page, TEST_LOG, ATTR_HEIGHT, rest + 18);
            if (!TaskListShown && !WaitPanelActive) {
                SetCtrlAttribute(page, TEST_LOG, ATTR_WIDTH, w - 1);
                if (PanelShown(TaskWaitPanel)) HidePanel(TaskWaitPanel);
            } else {
                // The log keeps two thirds and the wait panel gets the last third. For w = 900 the
                // log is 599 wide, and the panel starts at l + 601 with a width of 299.
                SetCtrlAttribute(page, TEST_LOG, ATTR_WIDTH, 2 * w / 3 - 1);
                if (TaskWaitPanel > 0) {
                    if (!PanelShown(TaskWaitPanel)) DisplayPanel(TaskWaitPanel);
                    // Leaves the ready indicator's height plus 60 free above the wait panel, so
                    // the two do not cover each other at the top right.
                    int a = (ReadyPanel > 0 ? PanelAttr(ReadyPanel, ATTR_HEIGHT) : 0) + 60;
                    int h = std::max(rest - a - 60, 40);
                    int p = w / 3 - 1;
                    SetPanelPos(TaskWaitPanel, a, l + 2 * w / 3 + 1);
                    SetPanelSize(TaskWaitPanel, h, p);
                    SetCtrlAttribute(TaskWaitPanel, WTP_WTHREADS, ATTR_WIDTH, p - 3);
                    for (int c : {WTP_BREAK, WTP_LEFT, WTP_MSG})
                        SetCtrlAttribute(TaskWaitPanel, c, ATTR_VISIBLE, WaitPanelActive ? 1 : 0);
                    if (!WaitPanelActive) {
                        SetCtrlAttribute(TaskWaitPanel, WTP_WTHREADS, ATTR_HEIGHT, std::max(h - 28, 1));
                    } else {
                        // The three controls are stacked from the bottom up, 4 apart, and the task
                        // list takes what remains. With h = 300 and heights of 24, 16 and 16,
                        // their tops are 272, 252 and 232, which leaves the list 232 - 28 = 204.
                        int y1 = h - Attr(TaskWaitPanel, WTP_BREAK, ATTR_HEIGHT) - 4;
                        int y2 = y1 - Attr(TaskWaitPanel, WTP_LEFT, ATTR_HEIGHT) - 4;
                        int y3 = y2 - Attr(TaskWaitPanel, WTP_MSG, ATTR_HEIGHT) - 4;
                        SetCtrlAttribute(TaskWaitPanel, WTP_BREAK, ATTR_TOP, y1);
                        SetCtrlAttribute(TaskWaitPanel, WTP_LEFT, ATTR_TOP, y2);
                        SetCtrlAttribute(TaskWaitPanel, WTP_MSG, ATTR_TOP, y3);
                        SetCtrlAttribute(TaskWaitPanel, WTP_WTHREADS, ATTR_HEIGHT, std::max(y3 - 28, 1));
                        SetCtrlAttribute(TaskWaitPanel, WTP_LEFT, ATTR_WIDTH, p);
                        SetCtrlAttribute(TaskWaitPanel, WTP_MSG, ATTR_WIDTH, p);
                        SetCtrlAttribute(TaskWaitPanel, WTP_BREAK, ATTR_LEFT,
                                         (p - Attr(TaskWaitPanel, WTP_BREAK, ATTR_WIDTH)) / 2);
                    }
                }
            }
            if (CurrentStepPanel > 0) {
                // Positioned before it is sized, because PlaceStepEditor runs the step's own
                // relayout and that should find the panel in its final place.
                SetPanelPos(CurrentStepPanel, t, l);
                PlaceStepEditor(CurrentStepPanel, rest, w);
            }
        }
    }
    int logPage = LogPage();
    if (logPage > 0) {
        SetCtrlAttribute(logPage, LOG_LOG, ATTR_TOP, 0);
        SetCtrlAttribute(logPage, LOG_LOG, ATTR_LEFT, 0);
        SetCtrlAttribute(logPage, LOG_LOG, ATTR_WIDTH, PanelAttr(logPage, ATTR_WIDTH));
        SetCtrlAttribute(logPage, LOG_LOG, ATTR_HEIGHT, PanelAttr(logPage, ATTR_HEIGHT));
    }
}

}  // namespace

// Makes the handlers known by name, which is how a panel or menu bar loaded from QRX.uir refers to
// them. It has to run before such a load, so every function here that loads something calls it
// first; calls after the first return at once.
void RegisterShellUiCallbacks() {
    static bool done = false;
    if (done) return;
    done = true;
    UiRegisterMenuCallback("DummyPopupMenuCallback", DummyPopupMenuCallback);
    UiRegisterCtrlCallback("startp_FList", startp_FList);
    UiRegisterCtrlCallback("startp_Work", startp_Work);
    UiRegisterCtrlCallback("startp_Edit", startp_Edit);
    UiRegisterCtrlCallback("startp_FileBrowse", startp_FileBrowse);
    UiRegisterCtrlCallback("startp_ScanBarCode", startp_ScanBarCode);
    UiRegisterPanelCallback("transp_Callback", transp_Callback);
    UiRegisterCtrlCallback("fsp_Find", fsp_Find);
    UiRegisterCtrlCallback("anypanel_CloseHide", anypanel_CloseHide);
}

// Loads the popup bar on first demand and keeps its handle. After a failed load the handle stays
// 0, so the caller gets 0 and the next call tries again.
int PopupMenuBar() {
    if (g_popupBar <= 0) {
        RegisterShellUiCallbacks();
        int bar = LoadMenuBar(0, "QRX.uir", POPUPMNU);
        if (bar > 0) g_popupBar = bar;
    }
    return g_popupBar;
}

int SetupMainWindow(int panel) {
    if (panel <= 0) return UIE_INVALID_PANEL;
    RegisterShellUiCallbacks();
    // Set before anything else is looked up, since TestPage, MainBar, FlushPending and
    // SetupToolButtons all work on MainPanel.
    MainPanel = panel;
    InstallPanelCallback(panel, mpPanelCallback, nullptr);
    InstallCtrlCallback(panel, MP_TAB, mptabCallback, nullptr);
    InstallCtrlCallback(panel, MP_EXIT, mp_Exit, nullptr);
    for (const ToolItem& t : kToolbar) InstallCtrlCallback(panel, t.control, mp_Tool, nullptr);
    InstallCtrlCallback(panel, MP_CTRL_X, panel_CtrlShortcut, nullptr);
    InstallCtrlCallback(panel, MP_CTRL_C, panel_CtrlShortcut, nullptr);
    InstallCtrlCallback(panel, MP_TSTLIST, mp_TstList, nullptr);
    for (int c : {MP_CONTINUE, MP_SKIP, MP_START, MP_STEP}) InstallCtrlCallback(panel, c, mp_Start, nullptr);
    InstallCtrlCallback(panel, MP_PAUSE, mp_Pause, nullptr);
    InstallCtrlCallback(panel, MP_STOP, mp_Stop, nullptr);
    InstallCtrlCallback(panel, MP_PITCH, mp_Pitch, nullptr);
    InstallCtrlCallback(panel, MP_USE_TSTLIST, mp_UseTstlist, nullptr);
    // Tab walks the window's top row as it reads, left to right: the toolbar,
    // the run controls, the simulation switch and the text size, then the
    // pages below. The tab control stays first: its pages keep their place
    // in the chain.
    {
        // Position 0 is left to the tab control. The eight toolbar buttons take 1 to 8, and the
        // run controls up to the text size take 9 to 16.
        int position = 1;
        for (const ToolItem& t : kToolbar) SetCtrlAttribute(panel, t.control, ATTR_CTRL_TAB_POSITION, position++);
        for (int c : {MP_START, MP_STEP, MP_SKIP, MP_CONTINUE, MP_PAUSE, MP_STOP, MP_SIMULATE, MP_PITCH})
            SetCtrlAttribute(panel, c, ATTR_CTRL_TAB_POSITION, position++);
    }
    int page = TestPage();
    if (page > 0) {
        InstallCtrlCallback(page, TEST_TSTTABLE, mtstp_Table, nullptr);
        InstallCtrlCallback(page, TEST_SPLITTER, mtstp_Splitter, nullptr);
        SetTableColumnAttribute(page, TEST_TSTTABLE, 1, ATTR_CELL_MODE, VAL_INDICATOR);
    }
    int bar = MainBar();
    if (bar > 0) {
        // Every item of the bar, whatever its menu, goes to the one dispatcher.
        for (int item = MNU_FILE_NEW; item <= MNU_HELP_ABOUT; ++item) {
            // The loop relies on the bar's item constants being consecutive from MNU_FILE_NEW to
            // MNU_HELP_ABOUT. The ids skipped here are the menus and submenus themselves, which
            // have no command to run. A new menu or submenu inside that range has to be added to
            // this test.
            if (item == MNU_LOG || item == MNU_STEPS || item == MNU_OPTIONS || item == MNU_HELP ||
                item == MNU_FILE_IMP_SUBMENU || item == MNU_STEPS_EDIT_SUBMENU)
                continue;
            InstallMenuCallback(bar, item, mnuCallback, nullptr);
        }
    }
    // Brings in the steps registered before the window existed. Their menu items get
    // mnuAddStepCallback as they are made, so they do not pass through the dispatcher installed
    // above.
    FlushPending();
    SetupToolButtons();
    // The window starts with the add-step list closed. No layout is done here; the next one hides
    // the list.
    SetCtrlAttribute(panel, MP_USE_TSTLIST, ATTR_CALLBACK_DATA, static_cast<void*>(nullptr));
    return 0;
}

// ----- the entries the run loop and the step list use ----------------------------

int GetMainCtrlAttr(int control, int attr) {
    if (MainPanel <= 0) return 0;
    if (attr == ATTR_CTRL_VAL) {
        if (control == MP_TSTLIST) {
            int index = -1, value = -1;
            if (GetCtrlIndex(MainPanel, control, &index) < 0 || index < 0) return -1;
            GetValueFromIndex(MainPanel, control, index, &value);
            return value;
        }
        int v = 0;
        GetCtrlVal(MainPanel, control, &v);
        return v;
    }
    if (attr == ATTR_CALLBACK_DATA) {
        void* data = nullptr;
        GetCtrlAttribute(MainPanel, control, attr, &data);
        // Callback data is narrowed to an int, which suits the small flags kept there, such as the
        // list toggle's 1, but not a real pointer on a 64-bit platform.
        return static_cast<int>(reinterpret_cast<intptr_t>(data));
    }
    return Attr(MainPanel, control, attr);
}

void SetMainCtrlAttr(int control, int attr, int value) {
    if (MainPanel <= 0) return;
    if (attr == ATTR_CTRL_VAL) {
        if (control == MP_TSTLIST) {
            // Items still waiting must be in the list before one is looked up by its value. When
            // no item has that value, the selection stays as it is.
            FlushPending();
            int index = -1;
            if (GetIndexFromValue(MainPanel, control, &index, value) >= 0 && index >= 0)
                SetCtrlIndex(MainPanel, control, index);
            return;
        }
        SetCtrlVal(MainPanel, control, value);
        return;
    }
    if (attr == ATTR_CALLBACK_DATA) {
        // For the list toggle this stores the state only. The picture is changed by mp_UseTstlist
        // alone, and the list itself appears or disappears with the next layout.
        SetCtrlAttribute(MainPanel, control, attr, reinterpret_cast<void*>(static_cast<intptr_t>(value)));
        return;
    }
    SetCtrlAttribute(MainPanel, control, attr, value);
}

// The text is returned in one static buffer that the next call overwrites, whichever control it
// asks for. Copy it if it has to last longer.
const char* GetMainCtrlLabel(int control) {
    static char label[256];
    label[0] = '\0';
    if (MainPanel > 0) GetCtrlAttribute(MainPanel, control, ATTR_LABEL_TEXT, label);
    return label;
}

void SetMainCtrlLabel(int control, const char* label) {
    if (MainPanel > 0) SetCtrlAttribute(MainPanel, control, ATTR_LABEL_TEXT, label ? label : "");
}

// Goes through the window's own callback as if it had been resized, so the floating panels are
// placed as well and there is just one layout path to maintain.
void LayoutMainWindow() {
    ++MainLayoutCount;
    if (MainPanel > 0) mpPanelCallback(MainPanel, EVENT_PANEL_SIZE, nullptr, 0, 0);
}

// bar is MENU_MAIN or MENU_POPUP, not a handle; asking for the popup bar loads it if necessary.
// The answer is 1 or 0 for an existing item, -1 for a discarded one, and 0 when there is no such
// bar.
int GetMainMenuItemDimmed(int bar, int item) {
    int handle = bar == MENU_MAIN ? MainBar() : bar == MENU_POPUP ? PopupMenuBar() : 0;
    if (handle <= 0) return 0;
    int dimmed = 0;
    if (GetMenuBarAttribute(handle, item, ATTR_DIMMED, &dimmed) < 0) return -1;  // discarded
    return dimmed ? 1 : 0;
}

void SetMainMenuItemDimmed(int bar, int item, int dimmed) {
    int handle = bar == MENU_MAIN ? MainBar() : bar == MENU_POPUP ? PopupMenuBar() : 0;
    if (handle > 0) SetMenuBarAttribute(handle, item, ATTR_DIMMED, dimmed ? 1 : 0);
}

void DiscardMainMenuItem(int bar, int item) {
    int handle = bar == MENU_MAIN ? MainBar() : bar == MENU_POPUP ? PopupMenuBar() : 0;
    if (handle > 0) DiscardMenuItem(handle, item);
}

// Every item passes through the queue, even when the window is already open, so items appended
// early always come before later ones.
void AddStepListAppend(const char* title, int value) {
    PendingList().push_back({title ? title : "", value, nullptr, false});
    FlushPending();
}

// A null title makes a separator, and separators are included in AddStepMenuCount. The callback
// data is kept as a bare pointer and handed to mnuAddStepCallback, so what it points to must live
// as long as the menu item.
void AddStepMenuAppend(const char* title, void* callbackData) {
    ++g_menuItems;
    PendingMenu().push_back({title ? title : "", 0, callbackData, title == nullptr});
    if (MainBar() > 0) FlushPending();
}

// Empties the queues as well as the window, so that a new registration starts from nothing. Menu
// items are discarded only if the bar is still the one they were made on, because the same ids on
// another bar could belong to other items.
void AddStepsClear() {
    PendingList().clear();
    PendingMenu().clear();
    g_menuItems = 0;
    if (MainPanel > 0) ClearListCtrl(MainPanel, MP_TSTLIST);
    const int bar = MainBar();
    if (bar > 0 && bar == g_stepMenuBar)
        for (int id : StepMenuItems()) DiscardMenuItem(bar, id);
    StepMenuItems().clear();
}

int AddStepListCount() {
    if (MainPanel <= 0) return static_cast<int>(PendingList().size());
    FlushPending();
    int n = 0;
    GetNumListItems(MainPanel, MP_TSTLIST, &n);
    return n;
}

int AddStepListItem(int index, const char** title, int* value) {
    // The call to AddStepListCount does more than check the range: with a window open it also
    // moves waiting items into the list, so the index refers to the complete list.
    if (index < 0 || index >= AddStepListCount()) return -1;
    static std::string labels[8];
    static int next = 0;
    // Eight labels are used in turn, so a returned title stays valid through the next seven calls
    // and is replaced by the eighth. A caller that keeps more titles must copy them.
    std::string& label = labels[next++ % 8];
    if (MainPanel <= 0) {
        label = PendingList()[index].title;
        if (value) *value = PendingList()[index].value;
    } else {
        int length = 0;
        GetLabelLengthFromIndex(MainPanel, MP_TSTLIST, index, &length);
        std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
        GetLabelFromIndex(MainPanel, MP_TSTLIST, index, buffer.data());
        label = buffer.data();
        int v = 0;
        GetValueFromIndex(MainPanel, MP_TSTLIST, index, &v);
        if (value) *value = v;
    }
    if (title) *title = label.c_str();
    return 0;
}

int AddStepMenuCount() { return g_menuItems; }

int MeasureListText(const char* text) {
    if (!text || !*text) return 0;
    int height = 0, width = 0;
    // If the text cannot be measured, 7 per byte is used as an estimate: "Delay" gives 35.
    if (GetTextDisplaySize(text, VAL_APP_META_FONT, 12, &height, &width) < 0) return 7 * static_cast<int>(std::strlen(text));
    return width;
}

// ----- main panel callbacks -------------------------------------------------------

int mpPanelCallback(int panel, int event, void*, int, int) {
    switch (event) {
        case EVENT_QRX_WINDOW_BACK:
            ProcessDrawEvents();
            if (!PanelAttr(panel, ATTR_VISIBLE)) DisplayPanel(panel);
            break;
        case EVENT_GOT_FOCUS:
            DisplayPanel(panel);
            break;
        case EVENT_PANEL_SIZE:
        case EVENT_PANEL_SIZING:
            LayoutFloatingPanels();
            FullLayout(panel);
            break;
        case EVENT_PANEL_MOVE:
        case EVENT_PANEL_MOVING:
            LayoutFloatingPanels();
            break;
        default:
            break;  // the close box does not close the window
    }
    return 0;
}

int mptabCallback(int panel, int control, int event, void*, int, int eventData2) {
    if (event != EVENT_ACTIVE_TAB_CHANGE) return 0;
    HideResultPanel();
    void* shown = nullptr;
    GetCtrlAttribute(panel, MP_USE_TSTLIST, ATTR_CALLBACK_DATA, &shown);
    int page = eventData2;
    if (page <= 0) GetActiveTabPage(panel, control, &page);
    // mp_UseTstlist flips the state, so it is called only while the list is open. Changing the tab
    // therefore closes the list and never opens it.
    if (page > 0 && shown) mp_UseTstlist(panel, MP_USE_TSTLIST, EVENT_LEFT_CLICK, shown, 0, 0);
    return 0;
}

int mp_UseTstlist(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_LEFT_CLICK) return 0;
    void* shown = nullptr;
    GetCtrlAttribute(panel, control, ATTR_CALLBACK_DATA, &shown);
    // the pictures stand beside the panel files, in the program's folder
    char folder[MAX_PATHNAME_LEN] = "";
    GetProjectDir(folder);
    std::string right = std::string(folder) + "/img/list_right.png", left = std::string(folder) + "/img/list_left.png";
    if (shown) {
        SetCtrlAttribute(panel, control, ATTR_IMAGE_FILE, right.c_str());
        SetCtrlAttribute(panel, control, ATTR_CALLBACK_DATA, static_cast<void*>(nullptr));
    } else {
        SetCtrlAttribute(panel, control, ATTR_IMAGE_FILE, left.c_str());
        SetCtrlAttribute(panel, control, ATTR_CALLBACK_DATA, reinterpret_cast<void*>(intptr_t{1}));
    }
    // The layout comes after the flag is stored, because FullLayout reads the flag to decide
    // whether the list is shown.
    mpPanelCallback(panel, EVENT_PANEL_SIZE, nullptr, 0, 0);
    return 0;
}

// Runs the button's menu item through mnuCallback, so a toolbar click and a menu choice share one
// implementation.
int mp_Tool(int panel, int control, int event, void* callbackData, int, int) {
    if (event != EVENT_COMMIT) return 0;
    for (const ToolItem& t : kToolbar)
        if (t.control == control) {
            mnuCallback(GetPanelMenuBar(panel), t.item, callbackData, panel);
            break;
        }
    return 0;
}

int mp_Pitch(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int pitch = 12;
    GetCtrlVal(panel, control, &pitch);
    // Kept for later use: StepTableInsertRow gives new rows this size, while the code below
    // changes only what is already on the screen.
    TextPitch = pitch;
    UiTextSize = pitch;
    int page = TestPage();
    if (page > 0) {
        // The control's height is saved and put back around the font change, so a different text
        // size alters the text and not the space the table takes. Plain text controls below are
        // treated the same way.
        int height = Attr(page, TEST_TSTTABLE, ATTR_HEIGHT);
        SetTableCellRangeAttribute(page, TEST_TSTTABLE, VAL_TABLE_ENTIRE_RANGE, ATTR_TEXT_POINT_SIZE, pitch);
        SetCtrlAttribute(page, TEST_TSTTABLE, ATTR_HEIGHT, height);
    }
    for (const ProtocolWindow& w : ProtocolWindows) {
        if (!w.panel || *w.panel <= 0) continue;
        if (IsRichTextCtrl(*w.panel, w.control)) {
            // the whole text takes the size; the selection stays as it was
            int start = 0, length = 0;
            std::string text;
            RichTextGetSelStart(*w.panel, w.control, &start);
            RichTextGetSelLength(*w.panel, w.control, &length);
            RichTextGetText(*w.panel, w.control, text);
            RichTextSetSelStart(*w.panel, w.control, 0);
            RichTextSetSelLength(*w.panel, w.control, static_cast<int>(text.size()));
            RichTextSetSelFontSize(*w.panel, w.control, RichTextFontSize(pitch));
            RichTextSetSelStart(*w.panel, w.control, start);
            RichTextSetSelLength(*w.panel, w.control, length);
        } else {
            int height = Attr(*w.panel, w.control, ATTR_HEIGHT);
            SetCtrlAttribute(*w.panel, w.control, ATTR_TEXT_POINT_SIZE, pitch);
            SetCtrlAttribute(*w.panel, w.control, ATTR_HEIGHT, height);
        }
    }
    mpPanelCallback(panel, EVENT_PANEL_SIZE, nullptr, 0, 0);
    return 0;
}

// Takes the tooltips from the menu items' names, so a renamed item is followed by its button once
// this runs again. It needs both the window and its menu bar and does nothing without them.
void SetupToolButtons() {
    int bar = MainBar();
    if (MainPanel <= 0 || bar <= 0) return;
    for (const ToolItem& t : kToolbar) {
        char name[256] = "";
        GetMenuBarAttribute(bar, t.item, ATTR_ITEM_NAME, name);
        std::string plain;
        // Drops each pair of underscores, which marks the shortcut letter, and keeps a single one:
        // "__Copy" becomes "Copy" and "a___b" becomes "a_b". Reading p[1] is within bounds, since
        // at the last character it is the terminating zero.
        for (const char* p = name; *p; ++p)
            if (!(p[0] == '_' && p[1] == '_')) plain += *p;
            else ++p;
        SetCtrlAttribute(MainPanel, t.control, ATTR_TOOLTIP_TEXT, plain.c_str());
    }
}

// Hands the focus on at once. The order of the panels is their priority: the first one that is
// shown gets it, and the main window does when none is.
int transp_Callback(int, int event, void*, int, int) {
    if (event != EVENT_GOT_FOCUS) return 0;
    for (int p : {MsgpPanel, HighVoltCountdownPanel, WaitMessagePanel, DelayPanel})
        if (PanelShown(p)) {
            SetActivePanel(p);
            return 0;
        }
    if (MainPanel > 0) SetActivePanel(MainPanel);
    return 0;
}

void DummyPopupMenuCallback(int, int, void*, int) {}

// Runs the control's callback with both event data set to 0 and returns its result, or 0 if none
// was set.
int callCtrlCallback(int panel, int control, int event) {
    int result = 0;
    CallCtrlCallback(panel, control, event, 0, 0, &result);
    return result;
}

// ----- window shapes ---------------------------------------------------------------

void GetClientRectInWindow(int panel, Rect* rect) {
    // Our panels' sizes are their client areas: the region is drawn in them.
    int cw = PanelAttr(panel, ATTR_WIDTH), ch = PanelAttr(panel, ATTR_HEIGHT);
    if (rect) *rect = MakeRect(0, 0, ch, cw);
}

void SetEllipticRegion(int panel) {
    Rect r;
    GetClientRectInWindow(panel, &r);
    SetPanelWindowEllipse(panel, r);
}

namespace {
void SetTriangle(int panel, int l, int t, int r, int b) {
    int cw = r - l, ch = b - t;
    // A triangle with blunted corners, given as six points in order around the outline. In a
    // square of 1000 the top edge runs from about x = 530 to 470 at y = 10, the sides reach down
    // to y = 920, and the base lies at y = 990 between x = 30 and 970.
    Point p[6] = {{l + static_cast<int>(0.53 * cw), t + static_cast<int>(0.01 * ch)},
                  {l + static_cast<int>(0.47 * cw), t + static_cast<int>(0.01 * ch)},
                  {l + static_cast<int>(0.03 * cw), b - static_cast<int>(0.08 * ch)},
                  {l + static_cast<int>(0.03 * cw), b - static_cast<int>(0.01 * ch)},
                  {r - static_cast<int>(0.03 * cw), b - static_cast<int>(0.01 * ch)},
                  {r - static_cast<int>(0.03 * cw), b - static_cast<int>(0.08 * ch)}};
    SetPanelWindowShape(panel, p, 6);
}
}  // namespace

void SetHVPictRegion(int panel) {
    Rect r;
    GetClientRectInWindow(panel, &r);
    SetTriangle(panel, r.left, r.top, r.left + r.width, r.top + r.height);
}

// percent is meant to lie between 0 and 100. It is first turned into a whole step out of 255 and
// then into a fraction, so 80 gives about 0.8. The remainder would wrap values above that range
// round to nearly transparent.
void SetPanelOpacity(int panel, double percent) {
    int alpha = static_cast<int>(percent * 2.55) % 256;
    SetPanelWindowOpacity(panel, alpha / 255.0);
}

void LayoutHVPict() {
    if (MainPanel <= 0 || HVPictPanel <= 0) return;
    int W = PanelAttr(MainPanel, ATTR_WIDTH), H = PanelAttr(MainPanel, ATTR_HEIGHT);
    int T = PanelAttr(MainPanel, ATTR_TOP), L = PanelAttr(MainPanel, ATTR_LEFT);
    T += 60;
    H -= 80;
    int w = W, h = H;
    // Fits the largest picture with a height of 0.7 times its width into the room. A room 1000
    // wide and 800 high gives 1000 by 700; one of 1000 by 500 limits the height, so the width
    // becomes 500 / 0.7 = 714.
    int c = static_cast<int>(0.7 * w);
    if (h > c) h = c;
    if (h < c) w = static_cast<int>(h / 0.7);
    SetPanelPos(HVPictPanel, T + (H - h) / 2, L + (W - w) / 2 - 8);
    // While the window is only moved, the size stays the same and just the position is set. The
    // picture and outline are redone on a real size change, because the outline's points are fixed
    // pixel positions that do not grow with the panel.
    if (PanelAttr(HVPictPanel, ATTR_WIDTH) != w || PanelAttr(HVPictPanel, ATTR_HEIGHT) != h) {
        SetPanelSize(HVPictPanel, h, w);
        SetCtrlAttribute(HVPictPanel, HVPICTP_HV_PICT, ATTR_WIDTH, static_cast<int>(0.935 * w));
        SetCtrlAttribute(HVPictPanel, HVPICTP_HV_PICT, ATTR_LEFT, static_cast<int>(0.03 * w));
        SetCtrlAttribute(HVPictPanel, HVPICTP_HV_PICT, ATTR_HEIGHT, static_cast<int>(0.992 * h));
        Point p[6] = {{static_cast<int>(0.53 * w), static_cast<int>(0.01 * h)},
                      {static_cast<int>(0.47 * w), static_cast<int>(0.01 * h)},
                      {static_cast<int>(0.03 * w), static_cast<int>(0.92 * h)},
                      {static_cast<int>(0.03 * w), static_cast<int>(0.99 * h)},
                      {static_cast<int>(0.97 * w), static_cast<int>(0.99 * h)},
                      {static_cast<int>(0.97 * w), static_cast<int>(0.92 * h)}};
        SetPanelWindowShape(HVPictPanel, p, 6);
    }
}

// The two indicators floating over the main window take no focus: shown at
// a run's start and at high voltage, they would take it from the main
// window (or the wait panel) and hand it back, raising it again each time.
int LoadFloatingPanels() {
    RegisterShellUiCallbacks();
    if (HVPictPanel <= 0) {
        int p = LoadPanel(0, "QRX.uir", HVPICTP);
        if (p < 0) return p;
        HVPictPanel = p;
        SetPanelOpacity(HVPictPanel, 80);
        SetHVPictRegion(HVPictPanel);
        SetPanelAttribute(HVPictPanel, ATTR_ACTIVATE_WHEN_CLICKED_ON, 0);
    }
    if (ReadyPanel <= 0) {
        int p = LoadPanel(0, "QRX.uir", READYP);
        if (p < 0) return p;
        ReadyPanel = p;
        SetPanelOpacity(ReadyPanel, 80);
        SetEllipticRegion(ReadyPanel);
        SetPanelAttribute(ReadyPanel, ATTR_ACTIVATE_WHEN_CLICKED_ON, 0);
    }
    return 0;
}

// ----- the step table's rows ---------------------------------------------------------

int StepTablePanel() { return TestPage(); }

void StepTableInsertRow(int row, const char* title, const char* comment) {
    int page = TestPage();
    if (page <= 0) return;
    int rows = StepTableRowCount();
    // Any row is accepted: with five rows, 0 becomes 1 and 99 becomes 6, which appends at the end.
    row = std::clamp(row, 1, rows + 1);
    InsertTableRows(page, TEST_TSTTABLE, row, 1, VAL_CELL_STRING);
    SetTableCellVal(page, TEST_TSTTABLE, MakePoint(1, row), title ? title : "");
    SetTableCellVal(page, TEST_TSTTABLE, MakePoint(2, row), comment ? comment : "");
    SetTableCellAttribute(page, TEST_TSTTABLE, MakePoint(1, row), ATTR_CELL_MODE, VAL_INDICATOR);
    // In operator mode the comment cannot be edited in the table. StepTableSetCommentEditable can
    // change this later for a single row.
    SetTableCellAttribute(page, TEST_TSTTABLE, MakePoint(2, row), ATTR_CELL_MODE, OperatorMode ? VAL_INDICATOR : VAL_HOT);
    SetTableCellRangeAttribute(page, TEST_TSTTABLE, MakeRect(row, 1, 1, 2), ATTR_TEXT_POINT_SIZE, TextPitch);
}

void StepTableClear() {
    int page = TestPage();
    // Starts at row 1 with a count of -1, meaning all rows to the end.
    if (page > 0) DeleteTableRows(page, TEST_TSTTABLE, 1, -1);
}

int StepTableRowCount() {
    int page = TestPage(), rows = 0;
    if (page > 0) GetNumTableRows(page, TEST_TSTTABLE, &rows);
    return rows;
}

namespace {
constexpr int kMarkColor = 0xFFFF80;  // the run-time highlight of a row
}

// The background colour is the only record of a mark, and StepTableMarkedRow reads it back from
// there. Marking a row does not clear another, so the previous one has to be unmarked separately.
// Rows outside the table are ignored.
void StepTableSetMark(int row, int marked) {
    int page = TestPage();
    if (page <= 0 || row < 1 || row > StepTableRowCount()) return;
    SetTableCellRangeAttribute(page, TEST_TSTTABLE, MakeRect(row, 1, 1, 2), ATTR_TEXT_BGCOLOR,
                               marked ? kMarkColor : VAL_WHITE);
}

// Returns the first row whose action cell has the mark's colour, or 0 when no row has it or there
// is no table. Giving column 1 that same colour for another purpose would make the row count as
// marked.
int StepTableMarkedRow() {
    int page = TestPage();
    int rows = StepTableRowCount();
    for (int r = 1; r <= rows; ++r) {
        int color = 0;
        GetTableCellAttribute(page, TEST_TSTTABLE, MakePoint(1, r), ATTR_TEXT_BGCOLOR, &color);
        if (color == kMarkColor) return r;
    }
    return 0;
}

void StepTableSetActiveRow(int row) {
    int page = TestPage();
    if (page <= 0 || row < 1 || row > StepTableRowCount()) return;
    SetActiveTableCell(page, TEST_TSTTABLE, MakePoint(1, row));
    // Making a cell active is followed by an explicit scroll, so the row is in view even in a long
    // table.
    MakeTableCellVisible(page, TEST_TSTTABLE, MakePoint(1, row));
}

void StepTableSetCommentEditable(int row, int editable) {
    int page = TestPage();
    if (page <= 0 || row < 1 || row > StepTableRowCount()) return;
    SetTableCellAttribute(page, TEST_TSTTABLE, MakePoint(2, row), ATTR_CELL_MODE, editable ? VAL_HOT : VAL_INDICATOR);
}
