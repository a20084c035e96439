// Internal model of the panel layer: panels, controls, menus and their widgets.
// Only the sources of platform/ui include this.
#pragma once
#include <QAbstractTableModel>
#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ui.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/ui_test.h"

namespace ui {

// Panels and menu bars: handles 1..kMaxHandles-1, the lowest free one first, so
// the panels loaded early (the main window) keep small handles. The program
// loads two copies of every step panel with their tab pages.
constexpr int kMaxHandles = 4096;

// ---------------------------------------------------------------- values
struct Value {
  int type = VAL_INTEGER;  // the data type it was stored as
  long long i = 0;
  double d = 0;
  std::string s;
  void *p = nullptr;
  bool IsText() const { return type == VAL_STRING; }
  bool IsReal() const { return type == VAL_FLOAT || type == VAL_DOUBLE; }
};
inline Value IntVal(long long n) {
  Value v;
  v.i = n;
  v.d = double(n);
  return v;
}
bool IsIntType(int t);
// Converts an incoming value to the data type; UIE_WRONG_TYPE when it does not fit.
int ToValue(const UiValue &in, int dataType, Value *out);
// Writes a stored value to a caller's variable; UIE_WRONG_TYPE when the kinds differ.
int WriteOut(const Value &v, UiOut out);
int WriteInt(UiOut out, long long v);
int WriteDouble(UiOut out, double v);
int WriteText(UiOut out, const std::string &s);
int WritePtr(UiOut out, void *p);
bool ValueEquals(const Value &a, const Value &b);
// Reads an incoming value as a number / text / pointer.
bool InInt(const UiValue &v, long long *out);
bool InDouble(const UiValue &v, double *out);
bool InText(const UiValue &v, std::string *out);
bool InPtr(const UiValue &v, void **out);

// ---------------------------------------------------------------- text
QString Q(const std::string &s);
QString Q(const char *s);
std::string W(const QString &s);
QColor ColorOf(int rgb);
int RgbOf(const QColor &c);
QString MenuText(const std::string &cviText);  // "__x" access keys to Qt's '&'
QFont MakeFont(const std::string &family, int pointSize, bool bold, bool italic, bool underline);
std::string LocalPath(const char *cp1251Path);  // Windows-1251 path to a UTF-8 path for the disk
QString QPath(const char *cp1251Path);

// ---------------------------------------------------------------- errors
int Fail(int code, const std::string &detail = std::string());  // records and returns code

// ---------------------------------------------------------------- list items
struct ListItem {
  std::string label;
  Value value;
  bool checked = false;
  int image = VAL_NO_IMAGE;
  int fg = -1, bg = -1;
  bool dimmed = false;
  QImage picture;  // picture rings
};

// ---------------------------------------------------------------- tables
struct CellFmt {
  int type = VAL_CELL_STRING;
  int mode = VAL_HOT;
  int dataType = VAL_DOUBLE;
  int precision = 2;
  int format = VAL_DECIMAL_FORMAT;
  int maxLen = 0;
  int fg = 0x000000, bg = 0xFFFFFF;
  bool bold = false, italic = false, dimmed = false;
  int pointSize = 0;  // 0: the table's
  std::string font;
  int justify = VAL_CENTER_LEFT_JUSTIFIED;
  double minV = -1e300, maxV = 1e300;
  std::vector<std::string> ring;
};
struct Cell {
  std::string text;  // string and ring cells
  double num = 0;    // numeric cells
  std::shared_ptr<CellFmt> fmt;
};
struct TableLine {  // a row or a column
  std::string label;
  bool useLabel = false;
  int size = 0;  // height or width; 0: the default
  int labelColor = 0x000000;
  bool labelBold = false;
  std::shared_ptr<CellFmt> dflt;  // columns: the master cell of the column
};
class TableModel;
struct TableData {
  std::vector<TableLine> cols;
  std::vector<TableLine> rows;
  std::vector<std::vector<Cell>> cells;  // [row][column]
  Point active{1, 1};
  Rect sel{0, 0, 0, 0};
  bool rowLabels = true, colLabels = true;
  int rowLabelWidth = 40, colLabelHeight = 20;
  int defRowHeight = 18, defColWidth = 80;
  int selectionMode = VAL_SELECT_CELLS;
  int gridColor = 0xA0A0A0;
  TableModel *model = nullptr;
};

// ---------------------------------------------------------------- graphs
struct Plot {
  int handle = 0;
  std::vector<double> x, y;
  int style = VAL_THIN_LINE, pointStyle = VAL_NO_POINT, lineStyle = VAL_SOLID, freq = 1;
  int color = 0xFF0000;
};
struct Axis {
  int mode = VAL_AUTOSCALE;
  double min = 0, max = 10;
  std::string name;
};
struct GraphData {
  std::vector<Plot> plots;
  int nextPlot = 1;
  Axis axes[3];
  bool autoRefresh = true;
  std::vector<Plot> shown;  // what is drawn while auto-refresh is off
  bool redrawPending = false;  // a delayed deletion: the next drawing shows the plots afresh
  int plotBg = 0x000000, gridColor = 0x606060;
  bool xGrid = true, yGrid = true;
  double xOffset = 0;
};

// ---------------------------------------------------------------- controls
struct Panel;
struct Control {
  int id = 0;
  int style = 0;
  int panel = 0;
  std::string constName, cbName;
  CtrlCallbackPtr cb = nullptr;
  void *cbData = nullptr;
  int ctrlMode = VAL_HOT;
  bool visible = true, dimmed = false;
  // label
  std::string label;
  bool labelVisible = true;
  int labelColor = 0x000000, labelPointSize = 0;
  bool labelBold = false;
  std::string labelFont;
  int labelJustify = VAL_LEFT_JUSTIFIED;
  bool labelPlaced = false;  // label position set explicitly
  int labelTop = 0, labelLeft = 0;
  // text look
  std::string font;
  int pointSize = 0;  // 0: the default size
  bool bold = false, italic = false, underline = false;
  int textColor = 0x000000, textBg = 0xFFFFFF, justify = VAL_LEFT_JUSTIFIED;
  bool textBgSet = false;
  bool sizeToText = false;
  int frameColor = 0x808080, cmdColor = 0xE0E0E0, onColor = 0x00FF00, offColor = 0x006000;
  bool cmdColorSet = false;
  // value
  int dataType = VAL_INTEGER;
  Value val, dflt, onVal, offVal;
  std::string onText, offText;
  double minV = -1e300, maxV = 1e300, incr = 1;
  int precision = 2, format = VAL_DECIMAL_FORMAT, checkRange = VAL_COERCE;
  int maxLen = 0, shortcut = 0, tabPos = 0;
  bool password = false;
  std::string unit, tooltip, imageFile;
  QImage image;
  int fitMode = VAL_SIZE_TO_PICTURE;
  int orientation = VAL_HORIZONTAL;
  // lists and rings
  std::vector<ListItem> items;
  int index = -1;
  bool checkMode = false, hilite = true;
  int visibleLines = 0;
  int scrollBars = VAL_VERT_SCROLL_BAR;
  // text boxes
  std::string text;
  bool noEdit = false, editorKeys = false;
  int wrapMode = VAL_WORD_WRAP;
  int firstVisibleLine = 0;
  int selStart = 0, selLength = 0;
  mutable std::vector<int> lineStarts;  // cache of line offsets
  mutable bool linesValid = false;
  mutable int linesWidth = -1;
  // timer
  double interval = 1.0;
  bool enabled = true;
  QTimer *timer = nullptr;
  // gauge
  std::vector<ColorMapEntry> ramp;
  int rampHi = 0;
  bool rampInterpolate = true;
  // kinds
  std::unique_ptr<TableData> table;
  std::unique_ptr<GraphData> graph;
  std::vector<int> pages;  // tab pages: panel handles
  std::vector<std::string> pageLabels;
  int activeTab = 0;
  // attributes stored for reading back only
  std::map<int, Value> extra;
  // widgets
  QPointer<QWidget> w;
  QPointer<QLabel> labelW;
  // user-edit bookkeeping
  bool dirtySinceCommit = false;
  bool updating = false;  // the program is changing the widget
};

// ---------------------------------------------------------------- panels
struct Panel {
  int handle = 0;
  int parent = 0;
  std::string constName, file, title, cbName;
  int resId = 0;
  PanelCallbackPtr cb = nullptr;
  void *cbData = nullptr;
  QPointer<QWidget> win;     // the window or the child frame
  QPointer<QScrollArea> area;
  QPointer<QWidget> canvas;  // controls live here
  QPointer<QMenuBar> menuW;
  int menuBar = 0;
  std::vector<std::unique_ptr<Control>> ctrls;  // in the panel's control order
  int nextCtrlId = 2;
  int activeCtrl = 0;
  std::vector<int> children;
  bool popup = false;
  bool visible = false;
  int closeCtrl = 0;
  int defaultCtrl = 0, cancelCtrl = 0;  // the buttons Enter and Esc press
  bool titleBar = true, sizable = true, movable = true, canMin = true, canMax = true;
  bool closeItem = true, taskbar = true;
  int frameStyle = VAL_OUTLINED_FRAME, frameThickness = 1;
  int backColor = 0xE0E0E0;
  int floating = VAL_FLOAT_NEVER;
  int scrollBars = VAL_NO_SCROLL_BARS;
  int cursor = VAL_DEFAULT_CURSOR;
  int tabOwner = 0, tabCtrl = 0;  // a tab page: the panel and control that hold it
  std::map<int, Value> extra;
  QRect expectGeom;  // geometry set by the program, not by the user
  bool discarding = false;
  bool placed = false;  // its first placement on a screen was made
  QSize fitCanvas;      // the controls' room kept when the screen made the window smaller
};

// ---------------------------------------------------------------- menus
struct MenuNode {
  int id = 0;
  enum Kind { Menu, Item, Separator } kind = Item;
  std::string constName, text, cbName;
  int shortcut = 0;
  bool checked = false, dimmed = false, bold = false, visible = true;
  MenuCallbackPtr cb = nullptr;
  void *cbData = nullptr;
  QImage image;
  int submenu = 0;                // an item's submenu (a Menu node id)
  std::vector<int> children;      // a menu's items in order
  int parent = 0;                 // the menu holding an item; 0 for a top menu
  QPointer<QAction> action;
  QPointer<QMenu> qmenu;          // Menu nodes
};
struct MenuBar {
  int handle = 0;
  std::string constName, file;
  int resId = 0;
  int panel = 0;                  // the panel it belongs to (0: none)
  std::vector<int> menus;         // top menus in order
  std::map<int, MenuNode> nodes;
  int nextId = 2;
  bool visible = true;
  std::string font;
  int pointSize = 0;
};

// ---------------------------------------------------------------- process-wide state
struct State {
  Panel *panels[kMaxHandles] = {};
  MenuBar *bars[kMaxHandles] = {};
  std::vector<int> popupStack;
  MainCallbackPtr mainCb = nullptr;
  void *mainCbData = nullptr;
  bool idleEvents = false;
  int idleRateMs = 100;
  int sleepPolicy = VAL_SLEEP_SOME;
  int waitCursor = 0;
  std::vector<int> quitCodes;  // nested RunUserInterface loops
  std::vector<class QEventLoop *> loops;
  QPoint mouse{0, 0};          // last pointer position seen (global)
  bool mouseSeen = false;
  bool renderMode = false;     // uirender: callbacks are not bound
  int focusQuiet = 0;          // the program rebuilds a window: its focus moves are not the user's
  int activations = 0;         // windows raised and activated by SetActivePanel
  int dispatching = 0;         // callbacks of the program on the stack
  std::string lastError;
};
State &S();

void EnsureApp();
Panel *GetPanel(int handle);
Control *GetCtrl(int panel, int control, int *err = nullptr);
Control *FindCtrl(Panel *p, int control);
MenuBar *GetBar(int handle);
int NewPanelHandle();
int NewBarHandle();

// Dispatch: the main callback first, then the control's; returns the callback's
// result (1 swallows a key).
int FireCtrl(int panel, int control, int event, int d1 = 0, int d2 = 0);
int FirePanel(int panel, int event, int d1 = 0, int d2 = 0);
void FireMenu(int bar, int item, int panel);
// Marks a widget (and what it makes later) as part of a control or a panel.
void Tag(QWidget *w, int panel, int control);
bool BlockedByPopup(int panel);
int TopPanelOf(int panel);

// A panel with ATTR_ACTIVATE_WHEN_CLICKED_ON 0 (an indicator floating over
// the main window) never takes the focus: shown, clicked or raised, the
// focus stays where it is.
bool TakesFocus(const Panel *p);
// The desktop (ui_desktop.cpp): whether the program holds the focus (or has
// not had it yet since it started); a top-level panel about to be shown
// made transient for the main window and kept from taking the focus from
// another application; once shown, the window manager told it belongs above
// the main window and a framed window moved so its title bar is on the
// screen; the main window while it is shown, else NULL.
bool ProgramHoldsFocus();
// Asks the window manager to activate the window, noting it as the one the
// program asked for last; whether a window is active already as asked last
// (a request then would only race another application taking the focus).
void ActivateWindow(QWidget *w);
bool ActiveAsAsked(QWidget *w);
// Whether the connection to the display broke (the handler of
// InstallDisplayLostHandler is called the first time it is seen): nothing
// more is processed from it.
bool DisplayGone();
void BeforeShowingWindow(Panel *p);
void AfterShowingWindow(Panel *p);
// A top-level panel about to be hidden or discarded: when it holds the
// focus, the focus stays the program's after it is gone.
void BeforeHidingWindow(Panel *p);
void KeepFrameOnScreen(Panel *p);
// The window moved (and made smaller where it must) so that its frame, of
// the margins given, lies within the area; whether it changed.
bool FitWindowToArea(Panel *p, const QMargins &frame, const QRect &area);
QWidget *MainWindowWidget();

// Panels
Panel *CreatePanel(int parent, const std::string &title, int top, int left, int height, int width);
void UpdateCanvasSize(Panel *p);
void SetPanelGeometry(Panel *p, int top, int left, int height, int width);
QRect PanelGeometry(Panel *p);   // client area: left/top in parent or screen coordinates
void DestroyPanel(int handle, bool fireDiscard);

// Controls
Control *CreateCtrl(Panel *p, int style, int id);
void BuildWidget(Control *c);
void SyncWidget(Control *c);         // the model's value and looks into the widget
void SyncValue(Control *c);          // value only
void SyncLooks(Control *c);
void PlaceLabel(Control *c);
// The greyed look of a text colour on its background (dimmed controls), and a
// palette role set to the colour while enabled and to its greyed look while dimmed.
QColor DimmedColor(int rgb, int backRgb);
void SetTextColor(QPalette &pal, QPalette::ColorRole role, int rgb, int backRgb);
void ApplyMode(Control *c);
QWidget *FocusTarget(Control *c);
enum Family { F_NUMERIC, F_STRING, F_TEXTBOX, F_BUTTON, F_CHECK, F_SWITCH, F_LED, F_RING, F_LIST,
              F_TABLE, F_TABS, F_SPLITTER, F_PICTURE, F_DECO, F_GRAPH, F_GAUGE, F_TIMER, F_RICH,
              F_TEXTMSG, F_COLOR, F_NONE };
Family FamilyOf(int style);
bool IsInputFamily(Family f);
void ApplyTimer(Control *c);
void DefaultsForStyle(Control *c);
int SetValueFromUser(Control *c, const Value &v);  // user changed the value: events follow

// Lists
void SyncList(Control *c);
QWidget *MakeListWidget(Control *c);
QWidget *MakeRingWidget(Control *c);
void ListItemsChanged(Control *c);
int ListItemAt(Control *c, QPoint viewportPos, bool *onMark);
QRect ListItemRect(Control *c, int index, bool mark);
void DrawEscText(QPainter *p, const QRect &r, const std::string &text, QColor fg, const QFont &f);
int EscTextWidth(const std::string &text, const QFont &f);
QImage BuiltinImage(int image);

// Text boxes
QWidget *MakeTextBox(Control *c);
void SyncTextBox(Control *c, bool full);
void TextBoxChangedByUser(Control *c);
void InvalidateLines(Control *c);
std::string &TextOf(Control *c);
QWidget *MakeRichText(Control *c);

// Tables
QWidget *MakeTable(Control *c);
void TableReset(Control *c);
QRect TableCellRect(Control *c, Point cell);  // in the view's viewport
QPoint TableViewportOrigin(Control *c);       // viewport origin in the control

// Graphs, gauges, LEDs, switches, splitters, decorations
QWidget *MakeGraph(Control *c);
QWidget *MakeGauge(Control *c);
QWidget *MakeLed(Control *c);
QWidget *MakeSwitch(Control *c);
QWidget *MakeSplitter(Control *c);
QWidget *MakeDeco(Control *c);
QWidget *MakePicture(Control *c);
QWidget *MakeColorCtrl(Control *c);

// Tab controls
QWidget *MakeTabs(Control *c);
int AddTabPage(Control *c, int index, const std::string &label, int pagePanel);
void SyncTabs(Control *c);

// Menus
void RebuildMenuBarWidget(Panel *p);
QMenu *MenuOf(MenuBar *b, int menuId);
void ApplyNode(MenuBar *b, MenuNode &n);
int ParseKeyName(const QString &s);  // "Ctrl+F5" -> run-time key code
QKeySequence KeySeqOf(int key);
int KeyCodeOf(const QKeyEvent *e);   // Qt key event -> run-time key code
bool KeyEventOf(int keyCode, int *qtKey, Qt::KeyboardModifiers *mods, QString *text);
bool HandleShortcut(int panel, int keyCode);  // buttons and menu items of the panel

// Bitmaps
QImage *GetBitmap(int id);
int AddBitmap(const QImage &img);
QImage LoadImageFile(const char *cp1251Path);

// Popups
bool HookAnswer(UiPopupRequest &req, UiPopupAnswer &ans);  // false: no hook, show the real one

// Panel files
int LoadPanelFromFile(int parent, const char *fileName, int resId, bool bind);
int LoadMenuBarFromFile(int panel, const char *fileName, int resId, bool bind);
int LookupCtrlCallback(const std::string &name, CtrlCallbackPtr *fn);
int LookupPanelCallback(const std::string &name, PanelCallbackPtr *fn);
int LookupMenuCallback(const std::string &name, MenuCallbackPtr *fn);

// Per-family attribute handlers: return true when they took the attribute.
bool TextBoxSetAttr(Control *c, int attr, const UiValue &v, int *rc);
bool TextBoxGetAttr(Control *c, int attr, UiOut out, int *rc);
bool ListSetAttr(Control *c, int attr, const UiValue &v, int *rc);
bool ListGetAttr(Control *c, int attr, UiOut out, int *rc);
bool TableSetAttr(Control *c, int attr, const UiValue &v, int *rc);
bool TableGetAttr(Control *c, int attr, UiOut out, int *rc);
bool GraphSetAttr(Control *c, int attr, const UiValue &v, int *rc);
bool GraphGetAttr(Control *c, int attr, UiOut out, int *rc);
void TextBoxSetText(Control *c, const std::string &text);   // replaces, no events
void TextBoxAppend(Control *c, const std::string &text);    // no events
void SyncGraph(Control *c);
void SyncGauge(Control *c);
void RepaintCtrl(Control *c);

// Key events being delivered (for SetKeyPressEventKey)
struct PendingKey { int key; bool replaced; };
int PushKey(int key);
void PopKey();
PendingKey *KeyAt(int token);

}  // namespace ui
