// The user-interface run time of the program: panels and controls loaded from
// panel files, callbacks, menus, popups, clipboard, printing and the event pump.
// Every text that crosses this interface is Windows-1251.
// Results: 0 success, negative UIE_* failure, positive handles and counts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#define CVICALLBACK

// ---------------------------------------------------------------- callbacks
typedef int (*CtrlCallbackPtr)(int panel, int control, int event, void *callbackData,
                               int eventData1, int eventData2);
typedef int (*PanelCallbackPtr)(int panel, int event, void *callbackData, int eventData1,
                                int eventData2);
typedef void (*MenuCallbackPtr)(int menuBar, int menuItem, void *callbackData, int panel);
typedef void (*DeferredCallbackPtr)(void *callbackData);
// Sees the events of every panel and control (and menu commits) before their own
// callbacks; a non-zero result swallows the event.
typedef int (*MainCallbackPtr)(int panelOrMenuBar, int controlOrMenuItem, int event,
                               void *callbackData, int eventData1, int eventData2);

// ---------------------------------------------------------------- errors
enum {
  UIE_GENERAL = -1,
  UIE_OUT_OF_MEMORY = -2,
  UIE_TOO_MANY_PANELS = -3,
  UIE_INVALID_PANEL = -4,
  UIE_FILE_NOT_FOUND = -5,
  UIE_BAD_FILE = -6,
  UIE_RESOURCE_NOT_FOUND = -7,
  UIE_CALLBACK_NOT_FOUND = -8,
  UIE_INVALID_MENU_BAR = -9,
  UIE_INVALID_MENU_ITEM = -10,
  UIE_INVALID_ATTRIBUTE = -11,
  UIE_INVALID_VALUE = -12,
  UIE_INVALID_CONTROL = -13,
  UIE_WRONG_TYPE = -14,
  UIE_INDEX_OUT_OF_RANGE = -15,
  UIE_NOT_SUPPORTED = -16,
  UIE_NO_POPUP = -17,
  UIE_BLOCKED_BY_POPUP = -18,
  UIE_INVALID_BITMAP = -19,
  UIE_PRINT_FAILED = -20,
  UIE_CLIPBOARD = -21,
  UIE_USER_CANCEL = -22,
  UIE_CALLBACK_CONFLICT = -23,
  UIE_INVALID_PARENT = -24,
};
// Text of an error code (Windows-1251, static).
const char *GetUILErrorString(int errorCode);
// What the last failing call said in detail (for example which callback a panel
// file names that nothing registered); empty when nothing failed yet.
const char *GetUILastErrorText(void);

// ---------------------------------------------------------------- events
enum {
  EVENT_NONE = 0,
  EVENT_COMMIT = 1,
  EVENT_VAL_CHANGED = 2,
  EVENT_LEFT_CLICK = 3,
  EVENT_LEFT_DOUBLE_CLICK = 4,
  EVENT_RIGHT_CLICK = 5,
  EVENT_RIGHT_DOUBLE_CLICK = 6,
  EVENT_KEYPRESS = 7,           // d1: key code with modifiers; d2: handle for SetKeyPressEventKey
  EVENT_GOT_FOCUS = 8,
  EVENT_LOST_FOCUS = 9,
  EVENT_IDLE = 10,              // main callback only, see InstallMainCallback
  EVENT_CLOSE = 11,             // the close box of a panel; the panel stays
  EVENT_PANEL_SIZE = 12,
  EVENT_PANEL_MOVE = 13,
  EVENT_END_TASK = 14,
  EVENT_TIMER_TICK = 15,
  EVENT_DISCARD = 16,
  EVENT_DRAG = 19,
  EVENT_DROP = 20,              // splitter released: d1 = new position; non-zero result keeps it
  EVENT_DROPPED = 21,           // splitter moved: d1 = its position
  EVENT_SORT = 22,
  EVENT_SELECTION_CHANGE = 23,
  EVENT_HSCROLL = 24,           // panel or control scrolled horizontally: d1 = offset
  EVENT_VSCROLL = 25,
  EVENT_MARK_STATE_CHANGE = 26, // d1 = mark (0/1), d2 = item index
  EVENT_ACTIVE_CELL_CHANGE = 28,// d1 = row, d2 = column of the new active cell
  EVENT_ROW_SIZE_CHANGE = 29,
  EVENT_COLUMN_SIZE_CHANGE = 30,
  EVENT_ACTIVE_TAB_CHANGE = 31, // d1 = old page index, d2 = new page index
  EVENT_MOUSE_POINTER_MOVE = 33,
  EVENT_LEFT_CLICK_UP = 34,
  EVENT_RIGHT_CLICK_UP = 35,
  EVENT_TABLE_ROW_COL_LABEL_CLICK = 37, // d1 = row (0 for a column label), d2 = column (0 for a row label)
  EVENT_PANEL_SIZING = 38,
  EVENT_PANEL_MOVING = 39,
  EVENT_ZOOM = 41,
  // Our own name for event 53 (not one of the run time's): the window came back
  // from being minimized; the main window then draws and shows itself again.
  EVENT_QRX_WINDOW_BACK = 53,
};
// Clicks on controls: d1 = mouse y, d2 = mouse x, both relative to the panel.
// Table commits and value changes: d1 = row, d2 = column.

// ---------------------------------------------------------------- keys
enum {
  VAL_SHIFT_MODIFIER = 0x10000,
  VAL_UNDERLINE_MODIFIER = 0x20000,  // Alt
  VAL_MENUKEY_MODIFIER = 0x40000,    // Ctrl
  VAL_MODIFIER_MASK = 0x70000,
  VAL_VKEY_MASK = 0xFF00,
  VAL_ASCII_KEY_MASK = 0xFF,
  VAL_BACKSPACE_VKEY = 0x0100,
  VAL_TAB_VKEY = 0x0200,
  VAL_ENTER_VKEY = 0x0300,
  VAL_ESC_VKEY = 0x0400,
  VAL_INSERT_VKEY = 0x0500,
  VAL_FWD_DELETE_VKEY = 0x0600,
  VAL_HOME_VKEY = 0x0700,
  VAL_END_VKEY = 0x0800,
  VAL_PAGE_UP_VKEY = 0x0900,
  VAL_PAGE_DOWN_VKEY = 0x0A00,
  VAL_UP_ARROW_VKEY = 0x0B00,
  VAL_DOWN_ARROW_VKEY = 0x0C00,
  VAL_LEFT_ARROW_VKEY = 0x0D00,
  VAL_RIGHT_ARROW_VKEY = 0x0E00,
  VAL_F1_VKEY = 0x0F00,
  VAL_F2_VKEY = 0x1000,
  VAL_F3_VKEY = 0x1100,
  VAL_F4_VKEY = 0x1200,
  VAL_F5_VKEY = 0x1300,
  VAL_F6_VKEY = 0x1400,
  VAL_F7_VKEY = 0x1500,
  VAL_F8_VKEY = 0x1600,
  VAL_F9_VKEY = 0x1700,
  VAL_F10_VKEY = 0x1800,
  VAL_F11_VKEY = 0x1900,
  VAL_F12_VKEY = 0x1A00,
};
// A printable key is its Windows-1251 byte (letters upper case when Ctrl or Alt
// is held, and then with that modifier bit; Shift shows in the byte itself).
// Other keys are a VAL_*_VKEY with every modifier bit that was held.
// Replaces the key of the key-press event being delivered (eventData2 of
// EVENT_KEYPRESS) by another key code; the control then receives that key.
int SetKeyPressEventKey(int eventData2, int keyCode);
int GetKeyPressEventKey(int eventData2);

// ---------------------------------------------------------------- control styles
// Styles 100..131 are the controls that take a value from the user.
enum {
  CTRL_NUMERIC = 100,
  CTRL_NUMERIC_THERMOMETER = 101,
  CTRL_COLOR_NUMERIC = 105,
  CTRL_STRING = 110,
  CTRL_TEXT_BOX = 112,
  CTRL_CHECK_BOX = 120,
  CTRL_PICTURE_CHECK_BOX = 121,
  CTRL_ROUND_RADIO_BUTTON = 122,
  CTRL_BINARY_SWITCH = 124,
  CTRL_TOGGLE_BUTTON = 125,
  CTRL_RING = 126,
  CTRL_MENU_RING = 127,
  CTRL_PICTURE_RING = 128,
  CTRL_LIST = 129,
  CTRL_TABLE = 131,
  CTRL_SQUARE_COMMAND_BUTTON = 200,
  CTRL_PICTURE_COMMAND_BUTTON = 202,
  CTRL_PICTURE_TOGGLE_BUTTON = 203,
  CTRL_TEXT_MSG = 300,
  CTRL_PICTURE = 301,
  CTRL_RAISED_BOX = 302,
  CTRL_RECESSED_BOX = 303,
  CTRL_FLAT_BOX = 304,
  CTRL_HORIZONTAL_SPLITTER = 305,
  CTRL_VERTICAL_SPLITTER = 306,
  CTRL_GRAPH = 310,
  CTRL_GAUGE = 320,
  CTRL_TIMER = 330,
  CTRL_TABS = 340,
  CTRL_ACTIVEX = 350,           // the rich-text host
  CTRL_SQUARE_LED = 390,
  CTRL_ROUND_LED = 391,
};

// ---------------------------------------------------------------- data types
enum {
  VAL_CHAR = 0,
  VAL_INTEGER = 1,
  VAL_SHORT_INTEGER = 2,
  VAL_FLOAT = 3,
  VAL_DOUBLE = 4,
  VAL_STRING = 5,
  VAL_UNSIGNED_SHORT_INTEGER = 6,
  VAL_UNSIGNED_INTEGER = 7,
  VAL_UNSIGNED_CHAR = 8,
  VAL_INT64 = 11,
  VAL_UNSIGNED_INT64 = 12,
  VAL_POINTER = 13,             // list items carrying a pointer
};

// ---------------------------------------------------------------- attributes
// One number space for panels, controls, table cells and menus.
enum {
  // general
  ATTR_VISIBLE = 530,
  ATTR_DIMMED = 531,
  ATTR_LEFT = 532,
  ATTR_TOP = 533,
  ATTR_WIDTH = 534,
  ATTR_HEIGHT = 535,
  ATTR_CALLBACK_DATA = 536,            // pointer
  ATTR_CALLBACK_FUNCTION_POINTER = 537,// pointer
  ATTR_CALLBACK_NAME = 538,            // text (read)
  ATTR_CONSTANT_NAME = 539,            // text (read)
  ATTR_LABEL_TEXT = 540,
  ATTR_LABEL_VISIBLE = 541,
  ATTR_LABEL_LEFT = 542,
  ATTR_LABEL_TOP = 543,
  ATTR_LABEL_WIDTH = 544,
  ATTR_LABEL_HEIGHT = 545,
  ATTR_LABEL_COLOR = 546,
  ATTR_LABEL_BOLD = 547,
  ATTR_LABEL_POINT_SIZE = 548,
  ATTR_LABEL_FONT = 549,
  ATTR_LABEL_JUSTIFY = 550,
  ATTR_LABEL_BGCOLOR = 551,
  ATTR_TEXT_FONT = 552,
  ATTR_TEXT_POINT_SIZE = 553,
  ATTR_TEXT_BOLD = 554,
  ATTR_TEXT_ITALIC = 555,
  ATTR_TEXT_UNDERLINE = 556,
  ATTR_TEXT_COLOR = 557,
  ATTR_TEXT_BGCOLOR = 558,
  ATTR_TEXT_JUSTIFY = 559,
  ATTR_HSCROLL_OFFSET = 560,           // pixels (panels, text boxes, tables)
  ATTR_SIZE_TO_TEXT = 561,
  ATTR_CTRL_STYLE = 562,
  ATTR_DATA_TYPE = 563,
  ATTR_CTRL_VAL = 564,
  ATTR_DFLT_VALUE = 565,
  ATTR_MAX_VALUE = 566,
  ATTR_MIN_VALUE = 567,
  ATTR_INCR_VALUE = 568,
  ATTR_PRECISION = 569,
  ATTR_FORMAT = 570,
  ATTR_CHECK_RANGE = 571,
  ATTR_MAX_ENTRY_LENGTH = 572,
  ATTR_SHORTCUT_KEY = 573,
  ATTR_CTRL_TAB_POSITION = 574,
  ATTR_NEXT_CTRL = 575,                // next control of the panel's chain, 0 at the end
  ATTR_TOOLTIP_TEXT = 576,
  ATTR_FRAME_COLOR = 577,
  ATTR_CMD_BUTTON_COLOR = 578,
  ATTR_ON_COLOR = 579,
  ATTR_OFF_COLOR = 580,
  ATTR_ON_VALUE = 581,
  ATTR_OFF_VALUE = 582,
  ATTR_ON_TEXT = 583,
  ATTR_OFF_TEXT = 584,
  ATTR_FIT_MODE = 585,
  ATTR_IMAGE_FILE = 586,               // text: show this image file
  ATTR_VISIBLE_LINES = 587,
  ATTR_FIRST_VISIBLE_LINE = 588,
  ATTR_TOTAL_LINES = 589,
  ATTR_TEXT_SELECTION_START = 590,
  ATTR_TEXT_SELECTION_LENGTH = 591,
  ATTR_STRING_TEXT_LENGTH = 592,
  ATTR_NO_EDIT_TEXT = 593,
  ATTR_WRAP_MODE = 594,
  ATTR_CHECK_MODE = 595,               // list: items carry marks
  ATTR_HILITE_CURRENT_ITEM = 597,
  ATTR_PASSWORD_MASK = 599,            // string: 0 plain, else masked
  ATTR_UNIT_TEXT = 600,                // numeric: unit shown after the value
  ATTR_INTERVAL = 601,                 // timer: seconds (double)
  ATTR_ENABLED = 602,                  // timer
  ATTR_BITMAP = 603,                   // bitmap id; reading gives a new copy to discard
  ATTR_ACTIVE = 604,                   // panel or control has the focus (read)
  ATTR_TAKES_INPUT = 605,              // control can take the focus and input (read)
  ATTR_PANEL_PARENT = 606,             // panels: the parent panel, 0 for a top-level one (read)
  ATTR_HSCROLL_OFFSET_MAX = 607,
  ATTR_SCROLL_BARS = 608,              // VAL_NO_SCROLL_BARS .. VAL_BOTH_SCROLL_BARS
  ATTR_VSCROLL_OFFSET = 609,           // pixels (panels)
  ATTR_ZPLANE_POSITION = 610,          // panels: place among the siblings, 0 the front; setting 0 brings it forward
  ATTR_VSCROLL_OFFSET_MAX = 611,
  ATTR_DEFAULT_CTRL = 612,             // panels: the button Enter presses (0 none)
  ATTR_CANCEL_CTRL = 613,              // panels: the button Esc presses (0: the close control)
  ATTR_CTRL_MODE = 620,                // VAL_INDICATOR, VAL_HOT, VAL_NORMAL
  ATTR_CTRL_ORIENTATION = 621,         // splitter / gauge (read)
  ATTR_COLOR_RAMP_INTERPOLATE = 622,
  ATTR_REFRESH_GRAPH = 1147,           // graph: redraw at every plot and deletion (1, the default)
  ATTR_ENTER_IS_NEWLINE = 795,         // text box: editor keys (Enter breaks lines, Tab reaches the callback)
  ATTR_FIRST_VISIBLE_ROW = 1519,       // table
  // panels
  ATTR_TITLE = 700,
  ATTR_TITLEBAR_VISIBLE = 701,
  ATTR_TITLEBAR_THICKNESS = 702,
  ATTR_FRAME_STYLE = 703,
  ATTR_FRAME_THICKNESS = 704,
  ATTR_BACKCOLOR = 705,
  ATTR_PANEL_FIRST_CHILD = 707,
  ATTR_NEXT_PANEL = 708,
  ATTR_PANEL_FIRST_CTRL = 709,
  ATTR_MENU_HEIGHT = 710,
  ATTR_WINDOW_ZOOM = 711,              // VAL_NO_ZOOM, VAL_MINIMIZE, VAL_MAXIMIZE
  ATTR_CAN_MINIMIZE = 712,
  ATTR_CAN_MAXIMIZE = 713,
  ATTR_CLOSE_CTRL = 714,
  ATTR_CLOSE_ITEM_VISIBLE = 715,
  ATTR_FLOATING = 716,                 // VAL_FLOAT_NEVER, VAL_FLOAT_APP_ACTIVE, VAL_FLOAT_ALWAYS
  ATTR_SIZABLE = 717,
  ATTR_MOVABLE = 718,
  ATTR_HAS_TASKBAR_BUTTON = 719,
  ATTR_PANEL_MONITOR = 723,            // monitor id (read)
  ATTR_ACTIVATE_WHEN_CLICKED_ON = 724,
  ATTR_MOUSE_CURSOR = 725,
  ATTR_NUM_CTRLS = 726,
  ATTR_PANEL_MENU_BAR_CONSTANT = 727,  // text (read)
  ATTR_RESOURCE_ID = 728,              // the panel's number in its file (read)
  ATTR_PANEL_FILE = 729,               // text (read)
  ATTR_NUM_CHILDREN = 730,             // panels: number of child panels (read)
  // lists and tables
  ATTR_ITEM_COLOR = 740,               // list item text colour (SetListItemAttribute)
  ATTR_ITEM_BGCOLOR = 741,
  ATTR_ITEM_DIMMED = 742,
  ATTR_WIDEST_ITEM = 743,              // pixels of the widest item text (read)
  ATTR_CELL_TYPE = 750,
  ATTR_CELL_MODE = 751,
  ATTR_CELL_DIMMED = 752,
  ATTR_CELL_JUSTIFY = 753,
  ATTR_COLUMN_WIDTH = 754,
  ATTR_ROW_HEIGHT = 755,
  ATTR_USE_LABEL_TEXT = 756,
  ATTR_ROW_LABELS_VISIBLE = 757,
  ATTR_COLUMN_LABELS_VISIBLE = 758,
  ATTR_ROW_LABELS_WIDTH = 759,
  ATTR_COLUMN_LABELS_HEIGHT = 760,
  ATTR_FIRST_VISIBLE_COLUMN = 761,
  ATTR_NUM_VISIBLE_ROWS = 762,
  ATTR_NUM_VISIBLE_COLUMNS = 763,
  ATTR_ENABLE_ROW_SIZING = 764,
  ATTR_ENABLE_COLUMN_SIZING = 765,
  ATTR_TABLE_MODE = 766,
  ATTR_GRID_COLOR = 767,
  ATTR_SELECTION_MODE = 768,           // VAL_SELECT_NONE / VAL_SELECT_CELLS
  // graphs and gauges
  ATTR_XAXIS_OFFSET = 770,             // graph: offset added to the x labels
  ATTR_PLOT_BGCOLOR = 771,
  ATTR_XNAME = 772,
  ATTR_YNAME = 773,
  ATTR_XGRID_VISIBLE = 774,
  ATTR_YGRID_VISIBLE = 775,
  ATTR_NUM_PLOTS = 776,
  ATTR_FILL_COLOR = 777,
  // tab controls
  ATTR_TABS_NUM_PAGES = 780,
  ATTR_ACTIVE_TAB = 781,
  // menus (SetMenuBarAttribute)
  ATTR_ITEM_NAME = 800,                // item text, "__" before the access key
  ATTR_CHECKED = 801,
  ATTR_SUBMENU_ID = 802,
  ATTR_BOLD = 803,
  ATTR_MENU_BAR_VISIBLE = 805,
  ATTR_NEXT_ITEM_ID = 806,
  ATTR_FIRST_ITEM_ID = 807,
  ATTR_NUM_MENU_ITEMS = 808,
  ATTR_IS_SEPARATOR = 810,
  ATTR_MENU_NAME = 811,                // menu title text
  // printing (SetPrintAttribute)
  ATTR_ORIENTATION = 1300,             // VAL_PORTRAIT, VAL_LANDSCAPE
  ATTR_EJECT_AFTER = 1310,             // each print job ends its page (every job does)
  ATTR_TEXT_WRAP = 1311,               // lines longer than the page continue on the next line
  ATTR_PRINT_FONT_NAME = 1321,
  ATTR_PRINT_POINT_SIZE = 1322,
  ATTR_PRINT_BOLD = 1323,
  ATTR_PRINT_ITALIC = 1324,
  ATTR_TAB_INTERVAL = 1325,
  ATTR_PRINTER_NAME = 1327,
  ATTR_PRINT_TOP_MARGIN = 1330,        // millimetres
  ATTR_PRINT_LEFT_MARGIN = 1331,
  // monitors (GetMonitorAttribute)
  ATTR_PRIMARY_MONITOR = 1400,
  ATTR_NEXT_MONITOR = 1401,
  ATTR_DPI = 1402,
};

// ---------------------------------------------------------------- attribute values
enum {
  VAL_INDICATOR = 0, VAL_HOT = 1, VAL_NORMAL = 2, VAL_VALIDATE = 3,  // ATTR_CTRL_MODE, ATTR_CELL_MODE
  VAL_LEFT_JUSTIFIED = 0, VAL_RIGHT_JUSTIFIED = 1, VAL_CENTER_JUSTIFIED = 2,
  VAL_CENTER_LEFT_JUSTIFIED = 0, VAL_CENTER_CENTER_JUSTIFIED = 2, VAL_CENTER_RIGHT_JUSTIFIED = 1,
  VAL_DECIMAL_FORMAT = 0, VAL_FLOATING_PT_FORMAT = 1, VAL_SCIENTIFIC_FORMAT = 2,
  VAL_ENGINEERING_FORMAT = 3, VAL_HEX_FORMAT = 4,
  VAL_COERCE = 0, VAL_IGNORE = 1, VAL_NOTIFY = 2,                    // ATTR_CHECK_RANGE
  VAL_LINE_WRAP = 0, VAL_WORD_WRAP = 1, VAL_CHAR_WRAP = 2,            // ATTR_WRAP_MODE
  VAL_NO_SCROLL_BARS = 0, VAL_HORIZ_SCROLL_BAR = 1, VAL_VERT_SCROLL_BAR = 2, VAL_BOTH_SCROLL_BARS = 3,
  VAL_NO_ZOOM = 0, VAL_MINIMIZE = 1, VAL_MAXIMIZE = 2,
  VAL_FLOAT_NEVER = 0, VAL_FLOAT_APP_ACTIVE = 1, VAL_FLOAT_ALWAYS = 2,
  VAL_OUTLINED_FRAME = 0, VAL_BEVELLED_FRAME = 1, VAL_RAISED_FRAME = 2, VAL_STEP_FRAME = 3,
  VAL_HIDDEN_FRAME = 4,
  VAL_SIZE_TO_IMAGE = 0, VAL_SIZE_TO_PICTURE = 1, VAL_PICT_CORNER = 2, VAL_PICT_CENTER = 3,
  VAL_PICT_TILE = 4,                                                   // ATTR_FIT_MODE
  VAL_HORIZONTAL = 0, VAL_VERTICAL = 1,                                // ATTR_ORIENTATION
  VAL_CELL_STRING = 0, VAL_CELL_NUMERIC = 1, VAL_CELL_RING = 2, VAL_CELL_PICTURE = 3,
  VAL_CELL_COMBO_BOX = 4, VAL_USE_MASTER_CELL_TYPE = -1,
  VAL_GRID = 0, VAL_COLUMN = 1, VAL_ROW = 2,                           // ATTR_TABLE_MODE
  VAL_SELECT_NONE = 0, VAL_SELECT_CELLS = 1,
  VAL_NO_CURSOR = 0, VAL_DEFAULT_CURSOR = 1, VAL_HOUR_GLASS_CURSOR = 2, VAL_CROSS_HAIR_CURSOR = 3,
  VAL_POINTING_FINGER_CURSOR = 4,
  VAL_NO_IMAGE = 0, VAL_FOLDER = 1, VAL_OPEN_FOLDER = 2, VAL_CURRENT_ITEM = 3, VAL_DOCUMENT = 4,
  VAL_FOUND_IMAGE = 5, VAL_IDLE_IMAGE = 6, VAL_ERROR_IMAGE = 7,        // list item images
  VAL_PORTRAIT = 0, VAL_LANDSCAPE = 1,
};
// Positions: a panel placed at VAL_AUTO_CENTER (top or left) is centred on its monitor.
enum { VAL_AUTO_CENTER = 0x7FFF0000 };

// Colours are 0x00RRGGBB.
enum {
  VAL_RED = 0xFF0000, VAL_GREEN = 0x00FF00, VAL_BLUE = 0x0000FF, VAL_CYAN = 0x00FFFF,
  VAL_MAGENTA = 0xFF00FF, VAL_YELLOW = 0xFFFF00, VAL_DK_RED = 0x800000, VAL_DK_BLUE = 0x000080,
  VAL_DK_GREEN = 0x008000, VAL_DK_CYAN = 0x008080, VAL_DK_MAGENTA = 0x800080,
  VAL_DK_YELLOW = 0x808000, VAL_LT_GRAY = 0xC0C0C0, VAL_DK_GRAY = 0x808080, VAL_BLACK = 0x000000,
  VAL_WHITE = 0xFFFFFF, VAL_PANEL_GRAY = 0xC0C0C0, VAL_GRAY = 0xA0A0A0, VAL_OFFWHITE = 0xE0E0E0,
  VAL_TRANSPARENT = 0x1000000,
};
#define MakeColor(r, g, b) ((((r) & 0xFF) << 16) | (((g) & 0xFF) << 8) | ((b) & 0xFF))

// Font names understood besides the installed families.
#define VAL_DIALOG_META_FONT "VAL_DIALOG_META_FONT"
#define VAL_7SEG_META_FONT "VAL_7SEG_META_FONT"
#define VAL_APP_META_FONT "NIAppMetaFont"

// ---------------------------------------------------------------- geometry
struct Point { int x, y; };
struct Rect { int top, left, height, width; };
inline Point MakePoint(int x, int y) { return Point{x, y}; }
inline Rect MakeRect(int top, int left, int height, int width) { return Rect{top, left, height, width}; }
#define VAL_TABLE_ENTIRE_RANGE MakeRect(1, 1, -1, -1)
#define VAL_EMPTY_RECT MakeRect(0, 0, 0, 0)

// ---------------------------------------------------------------- typed values
// Values and attributes travel as one of these; the templates below pick it.
struct UiValue {
  enum Kind { Int, Dbl, Str, Ptr } kind;
  long long i;
  double d;
  const char *s;
  void *p;
};
struct UiOut {
  enum Kind { Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64, Float, Dbl, Str, Ptr } kind;
  void *dest;
};
namespace uival {
template <class T> UiValue In(T v) {
  if constexpr (std::is_same_v<T, std::nullptr_t>) return UiValue{UiValue::Ptr, 0, 0, nullptr, nullptr};
  else if constexpr (std::is_same_v<std::decay_t<T>, char *> || std::is_same_v<std::decay_t<T>, const char *>)
    return UiValue{UiValue::Str, 0, 0, v, nullptr};
  else if constexpr (std::is_pointer_v<T>) return UiValue{UiValue::Ptr, 0, 0, nullptr, (void *)v};
  else if constexpr (std::is_floating_point_v<T>) return UiValue{UiValue::Dbl, (long long)v, (double)v, nullptr, nullptr};
  else if constexpr (std::is_enum_v<T>) return UiValue{UiValue::Int, (long long)v, (double)v, nullptr, nullptr};
  else {
    static_assert(std::is_integral_v<T>, "value must be a number, a text or a pointer");
    return UiValue{UiValue::Int, (long long)v, (double)v, nullptr, nullptr};
  }
}
template <class T> UiOut Out(T *p) {
  if constexpr (std::is_same_v<T, char> || std::is_same_v<T, unsigned char>) {
    // char buffers receive texts; use GetCtrlVal(..., (int8_t*)) style through short types otherwise
    return UiOut{UiOut::Str, (void *)p};
  } else if constexpr (std::is_same_v<T, signed char>) return UiOut{UiOut::Int8, p};
  else if constexpr (std::is_same_v<T, short>) return UiOut{UiOut::Int16, p};
  else if constexpr (std::is_same_v<T, unsigned short>) return UiOut{UiOut::UInt16, p};
  else if constexpr (std::is_same_v<T, int>) return UiOut{UiOut::Int32, p};
  else if constexpr (std::is_same_v<T, unsigned int>) return UiOut{UiOut::UInt32, p};
  else if constexpr (std::is_same_v<T, long> || std::is_same_v<T, long long>) return UiOut{UiOut::Int64, p};
  else if constexpr (std::is_same_v<T, unsigned long> || std::is_same_v<T, unsigned long long>) return UiOut{UiOut::UInt64, p};
  else if constexpr (std::is_same_v<T, float>) return UiOut{UiOut::Float, p};
  else if constexpr (std::is_same_v<T, double>) return UiOut{UiOut::Dbl, p};
  else if constexpr (std::is_pointer_v<T>) return UiOut{UiOut::Ptr, (void *)p};
  else if constexpr (std::is_enum_v<T>) return UiOut{UiOut::Int32, p};
  else { static_assert(std::is_pointer_v<T>, "unsupported output type"); return UiOut{UiOut::Ptr, p}; }
}
}  // namespace uival

// The non-template entry points the templates call.
int UiSetCtrlVal(int panel, int control, UiValue v);
int UiGetCtrlVal(int panel, int control, UiOut out);
int UiSetCtrlAttribute(int panel, int control, int attr, UiValue v);
int UiGetCtrlAttribute(int panel, int control, int attr, UiOut out);
int UiSetPanelAttribute(int panel, int attr, UiValue v);
int UiGetPanelAttribute(int panel, int attr, UiOut out);
int UiSetMenuBarAttribute(int menuBar, int itemOrMenu, int attr, UiValue v);
int UiGetMenuBarAttribute(int menuBar, int itemOrMenu, int attr, UiOut out);
int UiInsertListItem(int panel, int control, int index, const char *label, UiValue v, int replace);
int UiGetValueFromIndex(int panel, int control, int index, UiOut out);
int UiGetIndexFromValue(int panel, int control, int *index, UiValue v);
int UiSetTableCellVal(int panel, int control, Point cell, UiValue v);
int UiGetTableCellVal(int panel, int control, Point cell, UiOut out);
int UiSetTableCellRangeAttribute(int panel, int control, Rect range, int attr, UiValue v);
int UiGetTableCellAttribute(int panel, int control, Point cell, int attr, UiOut out);
int UiSetTableLineAttribute(int panel, int control, int isRow, int index, int attr, UiValue v);
int UiGetTableLineAttribute(int panel, int control, int isRow, int index, int attr, UiOut out);
int UiSetPrintAttribute(int attr, UiValue v);
int UiGetPrintAttribute(int attr, UiOut out);

// ---------------------------------------------------------------- panels
// file: a panel file by path; a bare name is looked up beside the program.
int LoadPanel(int parentPanel, const char *fileName, int panelResourceId);
int NewPanel(int parentPanel, const char *title, int top, int left, int height, int width);
int DuplicatePanel(int destParentPanel, int panel, const char *title, int top, int left);
int DisplayPanel(int panel);
int HidePanel(int panel);
int DiscardPanel(int panel);
int InstallPopup(int panel);       // shows the panel modally and returns at once
int RemovePopup(int removeAll);    // removes the topmost modal popup (all with 1)
int GetActivePanel(void);
int SetActivePanel(int panel);
int GetPanelHandleFromTabPage(int panel, int tabControl, int pageIndex, int *pagePanel);
int InsertTabPage(int panel, int tabControl, int index, const char *label);  // index -1: at the end
int DeleteTabPage(int panel, int tabControl, int index, int count);          // count -1: all from index
int GetNumTabPages(int panel, int tabControl, int *count);
int SetActiveTabPage(int panel, int tabControl, int index);
int GetActiveTabPage(int panel, int tabControl, int *index);
int SetTabPageAttribute(int panel, int tabControl, int index, int attr, const char *text);
int GetTabPageAttribute(int panel, int tabControl, int index, int attr, char *text);

template <class T> int SetPanelAttribute(int panel, int attr, T v) { return UiSetPanelAttribute(panel, attr, uival::In(v)); }
template <class T> int GetPanelAttribute(int panel, int attr, T *out) { return UiGetPanelAttribute(panel, attr, uival::Out(out)); }
int SetPanelPos(int panel, int top, int left);
int SetPanelSize(int panel, int height, int width);

// ---------------------------------------------------------------- controls
template <class T> int SetCtrlVal(int panel, int control, T v) { return UiSetCtrlVal(panel, control, uival::In(v)); }
template <class T> int GetCtrlVal(int panel, int control, T *out) { return UiGetCtrlVal(panel, control, uival::Out(out)); }
template <class T> int SetCtrlAttribute(int panel, int control, int attr, T v) { return UiSetCtrlAttribute(panel, control, attr, uival::In(v)); }
template <class T> int GetCtrlAttribute(int panel, int control, int attr, T *out) { return UiGetCtrlAttribute(panel, control, attr, uival::Out(out)); }
int GetCtrlValStringLength(int panel, int control, int *length);
int DefaultCtrl(int panel, int control);
int NewCtrl(int panel, int style, const char *label, int top, int left);  // the new control's id
int DiscardCtrl(int panel, int control);
int GetActiveCtrl(int panel);
int SetActiveCtrl(int panel, int control);
int SetCtrlToolTipAttribute(int panel, int control, int attr, const char *text);
int GetTextDisplaySize(const char *text, const char *font, int pointSize, int *height, int *width);

// Bitmaps (ids from 1; discard what you made or read).
int GetBitmapFromFile(const char *fileName, int *bitmapId);
int NewBitmapFromData(const void *data, size_t size, int *bitmapId);  // png, jpg, bmp bytes
int NewBitmap(int bytesPerRow, int pixelDepth, int width, int height, const int *colorTable,
              const unsigned char *bits, const unsigned char *mask, int *bitmapId);
int GetBitmapInfo(int bitmapId, int *width, int *height);
// The pixels as 24-bit rows (R, G, B bytes, top row first); bits may be null to ask
// only for the sizes. colorTable and mask are not used (null).
int GetBitmapData(int bitmapId, int *bytesPerRow, int *pixelDepth, int *width, int *height, int *colorTable,
                  unsigned char *bits, unsigned char *mask);
int DiscardBitmap(int bitmapId);
int SetCtrlBitmap(int panel, int control, int imageIndex, int bitmapId);  // 0: remove the image
int GetCtrlBitmap(int panel, int control, int imageIndex, int *bitmapId);
int DisplayImageFile(int panel, int control, const char *fileName);
int DeleteImage(int panel, int control);

// Rings and lists. Item values follow the control's data type.
template <class T> int InsertListItem(int panel, int control, int index, const char *label, T value) {
  return UiInsertListItem(panel, control, index, label, uival::In(value), 0);
}
template <class T> int ReplaceListItem(int panel, int control, int index, const char *label, T value) {
  return UiInsertListItem(panel, control, index, label, uival::In(value), 1);
}
template <class T> int GetValueFromIndex(int panel, int control, int index, T *out) { return UiGetValueFromIndex(panel, control, index, uival::Out(out)); }
template <class T> int GetIndexFromValue(int panel, int control, int *index, T value) { return UiGetIndexFromValue(panel, control, index, uival::In(value)); }
int DeleteListItem(int panel, int control, int index, int count);  // count -1: all from index
int ClearListCtrl(int panel, int control);
int GetNumListItems(int panel, int control, int *count);
int GetCtrlIndex(int panel, int control, int *index);   // -1 when the list is empty
int SetCtrlIndex(int panel, int control, int index);
int GetLabelFromIndex(int panel, int control, int index, char *label);
int GetLabelLengthFromIndex(int panel, int control, int index, int *length);
int GetValueLengthFromIndex(int panel, int control, int index, int *length);
int IsListItemChecked(int panel, int control, int index, int *checked);
int CheckListItem(int panel, int control, int index, int checked);
int GetNumCheckedItems(int panel, int control, int *count);
int SetListItemImage(int panel, int control, int index, int image);
int GetListItemImage(int panel, int control, int index, int *image);
int SetListItemAttribute(int panel, int control, int index, int attr, int value);  // ATTR_ITEM_*
int GetListItemAttribute(int panel, int control, int index, int attr, int *value);

// Text boxes. Lines are the lines the box shows (wrapped when it wraps).
// SetCtrlVal appends to a text box; ResetTextBox replaces its text.
int ResetTextBox(int panel, int control, const char *text);
int InsertTextBoxLine(int panel, int control, int index, const char *text);  // index -1: at the end
int ReplaceTextBoxLine(int panel, int control, int index, const char *text);
int DeleteTextBoxLine(int panel, int control, int index);
int DeleteTextBoxLines(int panel, int control, int first, int count);
int GetNumTextBoxLines(int panel, int control, int *count);
int GetTextBoxLine(int panel, int control, int index, char *buffer);
int GetTextBoxLineLength(int panel, int control, int index, int *length);
int GetTextBoxLineOffset(int panel, int control, int index, int *offset);
int GetTextBoxLineIndexFromOffset(int panel, int control, int offset, int *index);
int InsertTextBoxText(int panel, int control, int offset, const char *text);

// Tables: rows and columns from 1; a Point is (column, row).
int InsertTableRows(int panel, int control, int index, int count, int cellType);     // index -1: at the end
int DeleteTableRows(int panel, int control, int index, int count);                   // count -1: all from index
int InsertTableColumns(int panel, int control, int index, int count, int cellType);
int DeleteTableColumns(int panel, int control, int index, int count);
int GetNumTableRows(int panel, int control, int *rows);
int GetNumTableColumns(int panel, int control, int *columns);
template <class T> int SetTableCellVal(int panel, int control, Point cell, T v) { return UiSetTableCellVal(panel, control, cell, uival::In(v)); }
template <class T> int GetTableCellVal(int panel, int control, Point cell, T *out) { return UiGetTableCellVal(panel, control, cell, uival::Out(out)); }
template <class T> int SetTableCellAttribute(int panel, int control, Point cell, int attr, T v) {
  return UiSetTableCellRangeAttribute(panel, control, MakeRect(cell.y, cell.x, 1, 1), attr, uival::In(v));
}
template <class T> int SetTableCellRangeAttribute(int panel, int control, Rect range, int attr, T v) {
  return UiSetTableCellRangeAttribute(panel, control, range, attr, uival::In(v));
}
template <class T> int GetTableCellAttribute(int panel, int control, Point cell, int attr, T *out) { return UiGetTableCellAttribute(panel, control, cell, attr, uival::Out(out)); }
template <class T> int SetTableRowAttribute(int panel, int control, int row, int attr, T v) { return UiSetTableLineAttribute(panel, control, 1, row, attr, uival::In(v)); }
template <class T> int GetTableRowAttribute(int panel, int control, int row, int attr, T *out) { return UiGetTableLineAttribute(panel, control, 1, row, attr, uival::Out(out)); }
template <class T> int SetTableColumnAttribute(int panel, int control, int column, int attr, T v) { return UiSetTableLineAttribute(panel, control, 0, column, attr, uival::In(v)); }
template <class T> int GetTableColumnAttribute(int panel, int control, int column, int attr, T *out) { return UiGetTableLineAttribute(panel, control, 0, column, attr, uival::Out(out)); }
int GetActiveTableCell(int panel, int control, Point *cell);
int SetActiveTableCell(int panel, int control, Point cell);
int GetTableSelection(int panel, int control, Rect *selection);  // height/width 0: none
int SetTableSelection(int panel, int control, Rect selection);
int GetTableCellFromPoint(int panel, int control, Point panelPoint, Point *cell);  // (0,0) outside the cells
int InsertTableCellRingItem(int panel, int control, Point cell, int index, const char *label);
int DeleteTableCellRingItems(int panel, int control, Point cell, int index, int count);
int GetNumTableCellRingItems(int panel, int control, Point cell, int *count);
int GetTableCellRingIndex(int panel, int control, Point cell, int *index);
int SetTableCellValFromIndex(int panel, int control, Point cell, int index);
int SetTableCellRangeVals(int panel, int control, Rect range, const char *const *texts, int rowMajor);
int ClearTableCellRange(int panel, int control, Rect range);
int SortTableCells(int panel, int control, Rect range, int keyColumn, int descending);
int MakeTableCellVisible(int panel, int control, Point cell);

// Graphs and gauges.
enum { VAL_THIN_LINE = 0, VAL_CONNECTED_POINTS = 1, VAL_SCATTER = 2, VAL_VERTICAL_BAR = 3,
       VAL_HORIZONTAL_BAR = 4, VAL_FAT_LINE = 5 };
enum { VAL_EMPTY_SQUARE = 0, VAL_SOLID_SQUARE = 1, VAL_SIMPLE_DOT = 2, VAL_SOLID_CIRCLE = 3,
       VAL_EMPTY_CIRCLE = 4, VAL_X = 5, VAL_CROSS = 6, VAL_NO_POINT = 7 };
enum { VAL_SOLID = 0, VAL_DASH = 1, VAL_DOT = 2, VAL_DASH_DOT = 3 };
enum { VAL_XAXIS = 0, VAL_LEFT_YAXIS = 1, VAL_RIGHT_YAXIS = 2 };
enum { VAL_MANUAL = 0, VAL_AUTOSCALE = 1, VAL_LOCK = 2 };
enum { VAL_DELAYED_DRAW = 0, VAL_IMMEDIATE_DRAW = 1, VAL_NO_DRAW = 2 };
enum { VAL_ALL_PLOTS = -1 };
int PlotXY(int panel, int control, const void *xArray, const void *yArray, int numPoints,
           int xDataType, int yDataType, int plotStyle, int pointStyle, int lineStyle,
           int pointFrequency, int color);
int PlotY(int panel, int control, const void *yArray, int numPoints, int yDataType, int plotStyle,
          int pointStyle, int lineStyle, int pointFrequency, int color);
int DeleteGraphPlot(int panel, int control, int plotHandle, int refresh);
int SetAxisScalingMode(int panel, int control, int axis, int mode, double min, double max);
int GetAxisScalingMode(int panel, int control, int axis, int *mode, double *min, double *max);
int RefreshGraph(int panel, int control);
int GetPlotData(int panel, int control, int plotHandle, int *numPoints, double *x, double *y);  // x/y may be null
struct ColorMapEntry { double dataValue; int color; };
int SetNumericColorRamp(int panel, int control, const ColorMapEntry *entries, int hiColor, int count);

// ---------------------------------------------------------------- callbacks and events
int InstallCtrlCallback(int panel, int control, CtrlCallbackPtr fn, void *callbackData);
int InstallPanelCallback(int panel, PanelCallbackPtr fn, void *callbackData);
int InstallMainCallback(MainCallbackPtr fn, void *callbackData, int getIdleEvents);
int InstallMenuCallback(int menuBar, int menuItem, MenuCallbackPtr fn, void *callbackData);
int CallCtrlCallback(int panel, int control, int event, int eventData1, int eventData2, int *result);
int CallPanelCallback(int panel, int event, int eventData1, int eventData2, int *result);
int CallMenuCallback(int menuBar, int menuItem, int panel);
int PostDeferredCall(DeferredCallbackPtr fn, void *callbackData);  // any thread; runs on the pump
int ProcessSystemEvents(void);
int ProcessDrawEvents(void);
enum { VAL_SLEEP_NONE = 1, VAL_SLEEP_SOME = 2, VAL_SLEEP_MORE = 3 };
int SetSleepPolicy(int policy);
int GetSleepPolicy(void);
int SetIdleEventRate(int milliseconds);
int RunUserInterface(void);        // returns the code given to QuitUserInterface
// Starts the run time at program start; with needDisplay -1 when there is no
// display to show windows on (and no platform chosen by QT_QPA_PLATFORM).
int UiStartRunTime(int needDisplay);
// The file of Qt's own Russian texts in use (its dialogs' buttons), "" when none.
const char *UiQtTranslationFile();
// The panel's window as drawn now, into a PNG file; 0 or a negative code.
int UiSavePanelImage(int panel, const char *pngPath);
int QuitUserInterface(int code);
int SetWaitCursor(int on);
int GetWaitCursorState(void);
int FakeKeystroke(int keyCode);    // posted to the focused control of the active panel
int FakeCtrlKeystroke(int panel, int control, int keyCode);  // posted to that control
int MakeApplicationActive(void);
int SetMouseCursor(int cursorStyle);

// ---------------------------------------------------------------- the desktop
// The program's main window: under a window manager every top-level panel
// shown while it is up is stacked above it (transient for it); no panel
// shown or activated takes the focus from another application.
int UiSetMainPanel(int panel);
// 1 while one of the program's windows has the focus (and before it had it
// the first time since the start), else 0.
int UiProgramHasFocus(void);
// Processes the events there are, then sleeps until the next one comes (a
// window-system event, a timer, a call posted from a thread), at most the
// seconds given, and processes it: a waiting loop that calls this costs no
// processor time between events. 1 when a WakeSystemEvents since the last
// such wait ended it, else 0.
int ProcessSystemEventsWait(double seconds);
// The same for a wait on another thread's wake, whose caller looks again
// after it: on a thread timed by a clock of its own it passes nothing there,
// woken or not (what the other thread does moves that clock itself, and the
// host's pace must not).
int ProcessSystemEventsUntilWoken(double seconds);
// Any thread: ends the main thread's sleep in ProcessSystemEventsWait now
// (a thread that finished what the main thread waits for).
int WakeSystemEvents(void);
// Calls fn(data) on the main thread's pump after the seconds given.
int PostDelayedCall(double seconds, DeferredCallbackPtr fn, void *callbackData);
// Closes the modal dialogs that are open as if cancelled; how many.
int UiCancelModalDialogs(void);
// Every signal whose default action ends the process (SIGTERM, SIGHUP,
// SIGXFSZ, the real-time ones, ...; found in the system's numbering at the
// call, all but SIGKILL, SIGSTOP and the crash signals of lastresort.h):
// the signal handler only notes the signal (in a pipe); the pump then calls
// handler(signal) on the main thread. SIGPIPE is ignored: a write to a
// closed connection fails in the call that made it; so is a write past a
// file-size limit once SIGXFSZ is caught (EFBIG).
int InstallTerminationHandler(void (*handler)(int signal));
const char *TerminationSignalName(int signal);  // "SIGTERM", "SIGXFSZ", "SIGRTMIN+3", ...
// The connection to the display broke: handler() is called on the main
// thread before the window system's layer ends the process (it does when
// the handler returns). From then on the pumps process nothing.
int InstallDisplayLostHandler(void (*handler)(void));
int UiDisplayLost(void);  // 1 once the connection to the display broke
// A copy that starts while another copy runs a test: its windows open
// below every other window and no window of it raises or activates itself
// (a person still may work in one) until on is 0 again.
int UiOpenBeneath(int on);

// Callbacks named in panel files are found here by name. A module registers the
// callbacks it defines (the generated header of a panel file offers
// UiRegisterCallbacks_<file>() that registers all of that file's callbacks).
int UiRegisterCtrlCallback(const char *name, CtrlCallbackPtr fn);
int UiRegisterPanelCallback(const char *name, PanelCallbackPtr fn);
int UiRegisterMenuCallback(const char *name, MenuCallbackPtr fn);
inline int UiRegisterCallback(const char *name, CtrlCallbackPtr fn) { return UiRegisterCtrlCallback(name, fn); }
inline int UiRegisterCallback(const char *name, PanelCallbackPtr fn) { return UiRegisterPanelCallback(name, fn); }
inline int UiRegisterCallback(const char *name, MenuCallbackPtr fn) { return UiRegisterMenuCallback(name, fn); }

// ---------------------------------------------------------------- mouse, screen, monitors
int GetRelativeMouseState(int panel, int control, int *x, int *y, int *leftButton, int *rightButton,
                          int *keyModifiers);
int GetGlobalMouseState(int *panel, int *x, int *y, int *leftButton, int *rightButton,
                        int *keyModifiers);
int GetScreenSize(int *height, int *width);
int GetMonitorFromPoint(int x, int y, int *monitorId);
int GetMonitorFromPanel(int panel, int *monitorId);
int GetPrimaryMonitor(int *monitorId);
int GetMonitorAttribute(int monitorId, int attr, int *value);  // ATTR_TOP/LEFT/WIDTH/HEIGHT, ATTR_DPI ...

// ---------------------------------------------------------------- menus
int LoadMenuBar(int panel, const char *fileName, int menuBarResourceId);  // panel 0: not attached
int NewMenuBar(int panel);
int DiscardMenuBar(int menuBar);
int SetPanelMenuBar(int panel, int menuBar);  // 0 removes it
int GetPanelMenuBar(int panel);
int NewMenu(int menuBar, const char *menuName, int beforeMenuId);  // -1: at the end
int NewSubMenu(int menuBar, int menuItem);
int NewMenuItem(int menuBar, int menuId, const char *itemName, int beforeItemId, int shortcutKey,
                MenuCallbackPtr fn, void *callbackData);
int InsertSeparator(int menuBar, int menuId, int beforeItemId);
int DiscardMenuItem(int menuBar, int menuItem);
int DiscardMenu(int menuBar, int menuId);
int EmptyMenu(int menuBar, int menuId);
template <class T> int SetMenuBarAttribute(int menuBar, int itemOrMenu, int attr, T v) { return UiSetMenuBarAttribute(menuBar, itemOrMenu, attr, uival::In(v)); }
template <class T> int GetMenuBarAttribute(int menuBar, int itemOrMenu, int attr, T *out) { return UiGetMenuBarAttribute(menuBar, itemOrMenu, attr, uival::Out(out)); }
// Shows menu menuId of the bar as a popup at (top, left) of the panel, or below the
// rectangle (ctrlTop, ctrlLeft, ctrlHeight, ctrlWidth) when that is not empty.
// Returns the chosen item (its callback ran), 0 when nothing was chosen.
int RunPopupMenu(int menuBar, int menuId, int panel, int top, int left, int ctrlTop, int ctrlLeft,
                 int ctrlHeight, int ctrlWidth);

// ---------------------------------------------------------------- popups
enum { VAL_GENERIC_POPUP_NO_CTRL = 0, VAL_GENERIC_POPUP_INPUT_STRING = 1,
       VAL_GENERIC_POPUP_BTN1 = 2, VAL_GENERIC_POPUP_BTN2 = 3, VAL_GENERIC_POPUP_BTN3 = 4 };
enum { VAL_GENERIC_POPUP_NO_CTRL_ESC = 0 };
enum { VAL_OK_BUTTON = 0, VAL_SAVE_BUTTON = 1, VAL_SELECT_BUTTON = 2, VAL_LOAD_BUTTON = 3 };
enum { VAL_NO_FILE_SELECTED = 0, VAL_EXISTING_FILE_SELECTED = 1, VAL_NEW_FILE_SELECTED = 2 };
enum { VAL_NO_DIRECTORY_SELECTED = 0, VAL_DIRECTORY_SELECTED = 1, VAL_NEW_DIRECTORY_SELECTED = 2 };
int MessagePopup(const char *title, const char *message);
int ConfirmPopup(const char *title, const char *message);  // 1 yes, 0 no
// Buttons 1..3 (null or empty: not shown); returns the button pressed (1..3), 0 when closed.
// response/maxLength: an input field when response is not null.
int GenericMessagePopup(const char *title, const char *message, const char *button1,
                        const char *button2, const char *button3, char *response, int maxLength,
                        int buttonAlignment, int activeControl, int enterButton, int escapeButton);
int PromptPopup(const char *title, const char *message, char *response, int maxLength);  // 0 OK, UIE_USER_CANCEL
// fileTypeList: "*.txt;*.rtf" extra filters; restrictExtension 1 keeps the file pattern's
// extension and adds it to a typed name without one. pathName receives the choice.
int FileSelectPopup(const char *defaultDirectory, const char *defaultFileSpec, const char *fileTypeList,
                    const char *title, int buttonLabel, int restrictDirectory, int restrictExtension,
                    int allowCancel, int allowMakeDirectory, char *pathName);
// The chosen files are written, one after the other, NUL separated and ended by an empty text.
int MultiFileSelectPopup(const char *defaultDirectory, const char *defaultFileSpec,
                         const char *fileTypeList, const char *title, int restrictDirectory,
                         int restrictExtension, int allowCancel, int allowMakeDirectory,
                         int *numSelected, char *fileList, int fileListSize);
int DirSelectPopup(const char *defaultDirectory, const char *title, int allowCancel,
                   int allowMakeDirectory, char *pathName);
// The folders the file popups remember, newest first.
int GetFileSelectDirHistoryCount(void);
int GetFileSelectDirHistory(int index, char *folder, int size);
int ClearFileSelectDirHistory(void);
int AddFileSelectDirHistory(const char *folder);

// ---------------------------------------------------------------- clipboard
int ClipboardPutText(const char *text);
int ClipboardGetText(char **text, int *available);  // *text from malloc, free() it
int ClipboardSetLocale(int localeId);               // marks the clipboard text (0x19 Russian)
int ClipboardGetLocale(int *localeId);              // 0 when unmarked
// Data of a named format ("Rich Text Format" and others); added to what the clipboard holds.
int ClipboardPutData(const char *formatName, const void *data, size_t size);
int ClipboardGetData(const char *formatName, void **data, size_t *size);  // malloc'd
int ClipboardPutTableVals(int panel, int control, Rect range);  // tab-separated rows

// ---------------------------------------------------------------- printing
template <class T> int SetPrintAttribute(int attr, T v) { return UiSetPrintAttribute(attr, uival::In(v)); }
template <class T> int GetPrintAttribute(int attr, T *out) { return UiGetPrintAttribute(attr, uival::Out(out)); }
// outputFile null or empty: the printer. Returns 0, UIE_USER_CANCEL or an error.
int PrintTextBuffer(const char *buffer, const char *outputFile);
int PrintTextFile(const char *fileName, const char *outputFile);
// Send all printing to a PDF file without the printer dialog (empty: back to the printer).
// The environment variable QRX_PRINT_PDF does the same.
int SetPrintOutputFile(const char *pdfPath);
// Page printing in device pixels. PrintDocBegin shows the printer dialog (no selection,
// no page range) unless printing goes to a file; 0 when the dialog was cancelled.
enum { VAL_PRINT_LEFT = 0, VAL_PRINT_RIGHT = 1, VAL_PRINT_CENTER = 2 };
int PrintDocBegin(const char *documentName);
int PrintDocInfo(int job, int *pageWidth, int *pageHeight, int *dpiX, int *dpiY);
int PrintPageBegin(int job);
int PrintPageEnd(int job);
int PrintSetFont(int job, const char *fontName, double pointSize, int bold, int italic);
int PrintFontMetrics(int job, int *lineHeight, int *ascent, int *averageCharWidth);
int PrintTextExtent(int job, const char *text, int *width, int *height);
int PrintSetPen(int job, int width, int color);
int PrintText(int job, int x, int y, const char *text, int alignment);  // y: top of the line
int PrintLine(int job, int x1, int y1, int x2, int y2);
int PrintDocEnd(int job);
int PrintDocAbort(int job);

// ---------------------------------------------------------------- window looks
// Where the window system allows them: a constant opacity (0..1) and a window
// shape, a polygon with winding fill or an ellipse, in the panel's own
// coordinates (count 0 removes the shape). A system that cannot draw them
// leaves the window as it was.
int SetPanelWindowOpacity(int panel, double opacity);
int SetPanelWindowShape(int panel, const Point *points, int count);
int SetPanelWindowEllipse(int panel, Rect r);
// 1 and the shape's bounds when the panel has a shape, 0 when it has none.
int GetPanelWindowShape(int panel, Rect *bounds);
