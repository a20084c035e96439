// Running the user interface without a person: one hook answers every modal popup
// of the run time, and a small driver acts on controls through the real widgets
// (mouse and key events), so the same callbacks run as for a user.
// Texts are Windows-1251.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

enum UiPopupKind {
  UI_POPUP_MESSAGE = 1,     // MessagePopup
  UI_POPUP_CONFIRM,         // ConfirmPopup: answer 1 yes, 0 no
  UI_POPUP_GENERIC,         // GenericMessagePopup: answer the button 1..3 (0 closed)
  UI_POPUP_PROMPT,          // PromptPopup: answer 1 OK (text), 0 cancel
  UI_POPUP_FILE_SELECT,     // answer VAL_*_FILE_SELECTED, path in text
  UI_POPUP_MULTI_FILE_SELECT, // answer count, paths in files
  UI_POPUP_DIR_SELECT,      // answer VAL_*DIRECTORY_SELECTED, path in text
  UI_POPUP_MENU,            // RunPopupMenu: answer the item id, 0 none
  UI_POPUP_PRINT_DIALOG,    // the printer dialog: answer 1 print, 0 cancel
  UI_POPUP_COLOR,           // a colour control's chooser: answer 1 and color, 0 cancel
};

// What a popup showed.
struct UiPopupRequest {
  int kind = 0;
  std::string title;
  std::string text;                  // message, prompt
  std::vector<std::string> buttons;  // shown buttons in order
  std::string defaultText;           // prompt default, default folder
  std::string defaultName;           // file pattern / default file name
  std::string typeList;              // file popups
  int buttonLabel = 0;               // file popups: VAL_OK_BUTTON ...
  int restrictDirectory = 0, restrictExtension = 0, allowCancel = 0, allowMakeDirectory = 0;
  int maxLength = 0;                 // prompt, generic input
  int menuBar = 0, menuId = 0, panel = 0;   // popup menus
  std::vector<int> menuItems;        // the choosable items of a popup menu, in order
  int enterButton = 0, escapeButton = 0;
};

// How the test answers it.
struct UiPopupAnswer {
  int result = 0;
  std::string text;                  // prompt input, chosen file or folder
  std::vector<std::string> files;    // multi-file selection
  int color = 0;
};

// The hook is called on the main thread for every popup while it is set.
using UiPopupHook = std::function<void(const UiPopupRequest &, UiPopupAnswer &)>;
void UiSetPopupHook(UiPopupHook hook);     // an empty hook: popups are real again
bool UiPopupHookSet();
// Everything shown while a hook was set, oldest first.
const std::vector<UiPopupRequest> &UiPopupLog();
void UiClearPopupLog();

// A queue of answers for the common case: each popup takes the next answer
// (an empty queue answers 0 / cancel), and every request is kept.
class UiPopupScript {
 public:
  UiPopupScript();
  ~UiPopupScript();
  UiPopupScript &Answer(int result, std::string text = {});
  UiPopupScript &AnswerFiles(std::vector<std::string> files);
  const std::vector<UiPopupRequest> &Shown() const { return shown_; }
  size_t Pending() const { return answers_.size(); }

 private:
  std::vector<UiPopupAnswer> answers_;
  std::vector<UiPopupRequest> shown_;
};

// ---------------------------------------------------------------- driving controls
// Each returns 0 or a negative UIE_* code (UIE_BLOCKED_BY_POPUP when a modal popup
// stands in the way, as it would for a person). Coordinates are panel-relative.
int UiTestClick(int panel, int control);                     // left press and release in the middle
int UiTestClickAt(int panel, int control, int x, int y, int rightButton);  // x/y relative to the control
int UiTestRightClick(int panel, int control);
int UiTestDoubleClick(int panel, int control);
int UiTestFocus(int panel, int control);                     // as a click or Tab would
int UiTestType(int panel, int control, const char *text);    // focuses and types each character
int UiTestKey(int panel, int control, int keyCode);          // run-time key code with modifiers
int UiTestKeyToFocus(int keyCode);                           // to whatever has the focus
int UiTestChooseRingItem(int panel, int control, int index); // through the keyboard of the ring
int UiTestSelectListItem(int panel, int control, int index); // click on the item
int UiTestDoubleClickListItem(int panel, int control, int index);
int UiTestMarkListItem(int panel, int control, int index);   // click on the item's mark box
int UiTestSelectTableCell(int panel, int control, Point cell);
int UiTestEditTableCell(int panel, int control, Point cell, const char *text);  // types and presses Enter
int UiTestChooseTableRingItem(int panel, int control, Point cell, int index);  // opens the ring cell, clicks the item
int UiTestRightClickTableCell(int panel, int control, Point cell);
int UiTestClickTableLabel(int panel, int control, int row, int column);  // row 0: column label
int UiTestSelectTab(int panel, int control, int index);
int UiTestDragSplitter(int panel, int control, int newPosition);
int UiTestChooseMenuItem(int menuBar, int menuItem);         // on the panel the bar belongs to
int UiTestClosePanel(int panel);                             // the close box
int UiTestResizePanel(int panel, int height, int width);     // as with the mouse
int UiTestMovePanel(int panel, int top, int left);
int UiTestMoveMouse(int panel, int x, int y);                // pointer over the panel
// Pumps events for the given time (timers, deferred calls); returns at once for 0.
void UiTestPump(int milliseconds);
// Pumps until cond() holds or the time is up; true when it held.
bool UiTestPumpUntil(const std::function<bool()> &cond, int milliseconds);
// Pumps until a pass finds nothing left to handle (what the window system
// sent and what was posted so far), at most the given time; true when it
// came to rest. Not a wait for the window system: what it answers later
// comes later.
bool UiTestPumpIdle(int milliseconds);
// What a test leaves on the event pump ends with it: every deferred call
// posted so far that has not run yet is forgotten (a poll that posts itself
// never acts in a later test), no window keeps the keyboard focus, and what
// was given up with deleteLater is deleted.
void UiTestEndTest();
// Drops the conditions UiTestWhen still awaits (the end of a test does).
void UiTestForgetWhens();
// Runs action on the pump once cond() holds: the way a test acts while a
// program's own loop (a dialog, a run) waits for the person; given up
// after 30 s.
void UiTestWhen(std::function<bool()> cond, std::function<void()> action);
// A string or text control's whole value as GetCtrlVal gives it,
// Windows-1251; empty when the control has none.
std::string UiTestCtrlValText(int panel, int control);
// The labels of a list's rows in order, Windows-1251.
std::vector<std::string> UiTestListLabels(int panel, int control);
// The text shown by a control's widget (what a person would read), Windows-1251.
std::string UiTestShownText(int panel, int control);
// Draws one menu of a menu bar as it pops up into a PNG file (a Windows-1251
// path like every path of the program), so that a test can leave a picture
// to look at.
int UiTestGrabMenu(int menuBar, int menuId, const char *pngPath);
// Draws the panel as it stands (its controls' contents included) into a PNG
// file at pngPath (Windows-1251, UTF-8 on disk as every path); its size in pixels into
// width and height when given. 0, or a negative UIE_* code.
int UiTestSavePanelImage(int panel, const char *pngPath, int *width = nullptr, int *height = nullptr);
// Reads a picture file (PNG and the other formats Qt reads; Windows-1251 path) as
// 0xAARRGGBB pixels, row by row; 0, or UIE_GENERAL when it cannot be read.
int UiTestReadImage(const char *path, int *width, int *height, std::vector<uint32_t> *pixels);

// How often SetActivePanel raised and activated a window since the
// program started.
int UiTestActivations(void);
// The paint events of the panel's window and controls since the first call
// for the panel, which starts the count at 0 (controls made after it are
// not counted).
int UiTestPaintCount(int panel);

// Where a control's widget is drawn in its panel (what a person sees, which
// may differ from the model while a layout is pending); 0 or a UIE_* code.
int UiTestCtrlRect(int panel, int control, Rect *drawn);
// The same on the screen (what xdotool clicks at); 0 or a UIE_* code.
int UiTestCtrlScreenRect(int panel, int control, Rect *drawn);
