// The table popup menu, the menu lists with their INI transfer, and the
// scroll panel.
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/sys/ini.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "test_util.h"

namespace {

// A shown table whose cells hold their own row and column digits, row 2 column 3 being "23", so
// that the order after an operation can be read back from the texts. Keep both sizes below 10, or
// the digits no longer separate. The destructor discards the panel, so pass the table by
// reference: a copy would discard the same panel twice.
struct Table {
    int panel = 0, table = 0;
    Table(int rows, int cols) {
        panel = NewPanel(0, "table", 40, 40, 300, 500);
        table = NewCtrl(panel, CTRL_TABLE, "", 4, 4);
        SetCtrlAttribute(panel, table, ATTR_WIDTH, 480);
        SetCtrlAttribute(panel, table, ATTR_HEIGHT, 280);
        InsertTableColumns(panel, table, -1, cols, VAL_CELL_STRING);
        InsertTableRows(panel, table, -1, rows, VAL_CELL_STRING);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                SetTableCellVal(panel, table, MakePoint(c, r), (std::to_string(r) + std::to_string(c)).c_str());
        InstallCtrlCallback(panel, table, TblContextMenuRowsCols, nullptr);
        DisplayPanel(panel);
    }
    ~Table() { DiscardPanel(panel); }
    std::string Cell(int r, int c) const {
        char t[64] = {0};
        GetTableCellVal(panel, table, MakePoint(c, r), t);
        return t;
    }
    // The first digit of each row's first cell ("" for an empty row).
    std::string Rows() const {
        int n = 0;
        GetNumTableRows(panel, table, &n);
        std::string s;
        // An empty first cell adds "-", so deleting rows 2-3 of five reads "145--". The other
        // cells of the row are not looked at.
        for (int r = 1; r <= n; ++r) s += Cell(r, 1).empty() ? "-" : Cell(r, 1).substr(0, 1);
        return s;
    }
    std::string Cols() const {
        int n = 0;
        GetNumTableColumns(panel, table, &n);
        std::string s;
        for (int c = 1; c <= n; ++c) s += Cell(1, c).empty() ? "-" : Cell(1, c).substr(1, 1);
        return s;
    }
};

std::string ItemName(int bar, int item) {
    char name[256] = {0};
    GetMenuBarAttribute(bar, item, ATTR_ITEM_NAME, name);
    return name;
}

// Right-clicks a cell and chooses the item with the given text; returns the
// choosable items the menu offered.
std::vector<std::string> Choose(Table& t, Point cell, const char* item) {
    std::vector<std::string> offered;
    // The lambda refers to locals of this function, so the hook is taken off before returning.
    // Result 0 means nothing chosen; the loop runs on after a match so that the whole menu is
    // collected.
    UiSetPopupHook([&](const UiPopupRequest& r, UiPopupAnswer& a) {
        a.result = 0;
        for (int id : r.menuItems) {
            offered.push_back(ItemName(r.menuBar, id));
            if (item && ItemName(r.menuBar, id) == item) a.result = id;
        }
    });
    UiTestRightClickTableCell(t.panel, t.table, cell);
    UiSetPopupHook({});
    return offered;
}

TEST(TablePopupMenu, OperationsOnRowsAndColumns) {
    struct Case {
        const char* what;
        void (*op)(int, int, int, int);
        int first, count;
        const char* rows;
    } cases[] = {
        {"delete 2-3", TblDeleteRows, 2, 2, "145--"},
        {"up 2-3", TblRowsUp, 2, 2, "23145"},
        {"up from 1", TblRowsUp, 1, 2, "12345"},
        {"down 2-3", TblRowsDown, 2, 2, "14235"},
        {"down to the end", TblRowsDown, 4, 2, "12345"},
        {"reverse 1-4", TblReverseRows, 1, 4, "43215"},
        {"reverse 1-5", TblReverseRows, 1, 5, "54321"},
        {"delete none", TblDeleteRows, 2, 0, "12345"},
    };
    // Each case gets a fresh table. A block that would leave the table stays where it is: rows 1-2
    // moved up and rows 4-5 moved down both leave "12345". Otherwise the neighbouring row changes
    // sides: rows 2-3 moved down give "14235".
    for (auto& c : cases) {
        Table t(5, 3);
        c.op(t.panel, t.table, c.first, c.count);
        EXPECT_EQ(t.Rows(), c.rows) << c.what;
        EXPECT_EQ(t.Cell(1, 3).size(), c.rows[0] == '-' ? 0u : 2u) << c.what;  // whole rows travel
    }
    Table t(5, 4);
    // Insertion keeps the table size, so the last row drops out: 12345 becomes 1-234. Deleting
    // likewise closes the gap and leaves empty columns at the end, 1234 becoming 14--.
    TblInsertRow(t.panel, t.table, 2);
    EXPECT_EQ(t.Rows(), "1-234");
    TblDeleteCols(t.panel, t.table, 2, 2);
    EXPECT_EQ(t.Cols(), "14--");
    TblInsertCol(t.panel, t.table, 1);
    EXPECT_EQ(t.Cols(), "-14-");
    TblSwapCols(t.panel, t.table, 2, 3);
    EXPECT_EQ(t.Cols(), "-41-");
    int rows = 0, cols = 0;
    GetNumTableRows(t.panel, t.table, &rows);
    GetNumTableColumns(t.panel, t.table, &cols);
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(cols, 4);
}

TEST(TablePopupMenu, TheMenuWorksOnTheSelectionOrTheCellClicked) {
    Table t(4, 3);
    // a single cell: the cell under the mouse becomes active; no fill, no moves off the edge
    auto offered = Choose(t, MakePoint(2, 1), nullptr);
    Point active{0, 0};
    GetActiveTableCell(t.panel, t.table, &active);
    EXPECT_EQ(active.x, 2);
    EXPECT_EQ(active.y, 1);
    // Row 1 can only go down, whereas column 2 of 3 has a neighbour on either side, so both column
    // moves are offered.
    EXPECT_EQ(offered, (std::vector<std::string>{"Удалить строки", "Удалить колонки",
                                                 "Добавить строку (последняя удалится!)",
                                                 "Добавить колонку (последняя удалится!)", "Переместить строки ниже",
                                                 "Переместить колонки левее", "Переместить колонки правее"}));
    Choose(t, MakePoint(1, 3), "Добавить строку (последняя удалится!)");
    EXPECT_EQ(t.Rows(), "12-3");
    // rows 2-3 selected: moving them up selects rows 1-2 over all columns
    SetTableSelection(t.panel, t.table, MakeRect(2, 1, 2, 3));
    // The click lies inside the selection, so the selected rows 2-3 are meant. In "12-3" these are
    // "2" and the empty row; row 1 passes below them, giving "2-13", and the selection travels
    // with the block.
    offered = Choose(t, MakePoint(1, 2), "Переместить строки выше");
    EXPECT_EQ(t.Rows(), "2-13");
    Rect sel{};
    GetTableSelection(t.panel, t.table, &sel);
    EXPECT_EQ(sel.top, 1);
    EXPECT_EQ(sel.height, 2);
    EXPECT_EQ(sel.width, 3);
    EXPECT_EQ(offered.front(), "Заполнить \"0\"");
    SetTableSelection(t.panel, t.table, MakeRect(2, 1, 2, 3));
    Choose(t, MakePoint(2, 2), "Заполнить \"1\"");
    int ones = 0;
    for (int r = 2; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) ones += t.Cell(r, c) == "1";
    EXPECT_EQ(ones, 6);
    SetTableSelection(t.panel, t.table, MakeRect(1, 1, 4, 1));
    Choose(t, MakePoint(1, 1), "Очистить");
    EXPECT_EQ(t.Rows(), "----");
    // Row 1 has held the original row 2 since the move up, and the fill covered only rows 2-3,
    // hence "22".
    EXPECT_EQ(t.Cell(1, 2), "22");  // only the first column was cleared
}

// ------------------------------------------------------------- menu lists

std::vector<std::string> g_events;
// Logs each event as "event:position" and frees the data of a removed item. Data handed to the
// list must therefore come from MemAlloc, as Copy provides.
void ListEvent(int, int position, int event, void* data) {
    g_events.push_back(std::to_string(event) + ":" + std::to_string(position));
    if (event == MENULIST_EVENT_REMOVED) MemFree(data);
}

char* Copy(const char* s) {
    auto* p = static_cast<char*>(MemAlloc(MEM_HERE, std::strlen(s) + 1));
    std::strcpy(p, s);
    return p;
}

TEST(MenuList, RecentFilesMoveToTheFrontAndKeepFive) {
    int panel = NewPanel(0, "menu", 40, 40, 100, 300);
    int bar = NewMenuBar(panel);
    int menu = NewMenu(bar, "Файл", -1);
    int exit = NewMenuItem(bar, menu, "Выход", -1, 0, nullptr, nullptr);
    int list = CreateMenuList(bar, menu, exit, 5, ListEvent);
    ASSERT_GT(list, 0);
    EXPECT_EQ(CreateMenuList(bar, menu, exit, 5, ListEvent), list);
    SetMenuListAttr(list, 0, ATTR_ML_ALLOW_DUPLICATES, 0);
    SetMenuListAttr(list, 0, ATTR_ML_NUMBERING, 1);
    SetMenuListAttr(list, 0, ATTR_ML_SEPARATOR_ABOVE, 1);
    g_events.clear();
    // Position -1 puts an item at the front, so the six calls leave f6 f5 f4 f3 f2; f1, pushed to
    // position 6 of a list of 5, is removed.
    for (const char* f : {"f1", "f2", "f3", "f4", "f5", "f6"}) EXPECT_EQ(AddMenuListItem(list, -1, f, Copy(f)), 1);
    EXPECT_EQ(GetMenuListCount(list), 5);
    EXPECT_EQ(g_events, (std::vector<std::string>{"16:6"}));  // the oldest left
    // Without duplicates an existing text moves instead of being added: f3 f6 f5 f4 f2. Position 3
    // is therefore f5 below.
    EXPECT_EQ(AddMenuListItem(list, -1, "f3", Copy("f3")), 1);
    EXPECT_EQ(GetMenuListCount(list), 5);
    char text[40] = {0};
    GetMenuListAttr(list, 1, ATTR_ML_ITEM_TEXT, text);
    EXPECT_STREQ(text, "f3");
    int item = 0;
    GetMenuListAttr(list, 3, ATTR_ML_ITEM_ID, &item);
    EXPECT_EQ(ItemName(bar, item), "__3 f5");
    EXPECT_EQ(AddMenuListItem(list, 0, "", nullptr), 0);
    // choosing an item reaches the list's callback
    g_events.clear();
    CallMenuCallback(bar, item, panel);
    EXPECT_EQ(g_events, (std::vector<std::string>{"1:3"}));
    // the tenth item is lettered
    SetMenuListAttr(list, 0, ATTR_ML_MAX_ITEMS, 12);
    // Position 0 adds at the end, which keeps f3 f6 f5 in front for the save below. The list now
    // has 5 + 6 = 11 items within the limit of 12, and the tenth is g4.
    for (int i = 0; i < 6; ++i) AddMenuListItem(list, 0, ("g" + std::to_string(i)).c_str(), nullptr);
    GetMenuListAttr(list, 10, ATTR_ML_ITEM_ID, &item);
    GetMenuListAttr(list, 10, ATTR_ML_ITEM_TEXT, text);
    EXPECT_EQ(ItemName(bar, item), std::string("__A ") + text);
    // saving 3 into a section of 5 keys leaves exactly 3
    SetMenuListAttr(list, 0, ATTR_ML_MAX_ITEMS, 3);
    IniText ini = Ini_New(0);
    for (int k = 1; k <= 5; ++k) Ini_PutString(ini, "Recent", ("F" + std::to_string(k)).c_str(), "old");
    // Lowering the limit left f3 f6 f5, written as F1 to F3. The stale F4 and F5 must go too, or
    // the next load would bring "old" back into the menu.
    EXPECT_EQ(SaveMenuListToIni(list, ini, "Recent", "F"), 1);
    EXPECT_EQ(Ini_NumberOfItems(ini, "Recent"), 3);
    char v[64];
    Ini_GetStringIntoBuffer(ini, "Recent", "F1", v, sizeof v);
    EXPECT_STREQ(v, "f3");
    Ini_GetStringIntoBuffer(ini, "Recent", "F3", v, sizeof v);
    EXPECT_STREQ(v, "f5");
    EXPECT_EQ(DiscardMenuList(list), 1);
    EXPECT_EQ(GetMenuListCount(list), 0);
    // loading puts them back in the same order
    list = CreateMenuList(bar, menu, exit, 5, ListEvent);
    EXPECT_EQ(LoadMenuListFromIni(list, ini, "Recent", "F"), 1);
    EXPECT_EQ(GetMenuListCount(list), 3);
    GetMenuListAttr(list, 1, ATTR_ML_ITEM_TEXT, text);
    EXPECT_STREQ(text, "F3");  // the shortened text begins with a capital
    // The item data keeps the name as it was saved; use it rather than the shortened menu text to
    // get at the file.
    void* data = nullptr;
    GetMenuListAttr(list, 1, ATTR_ML_ITEM_DATA, &data);
    EXPECT_STREQ(static_cast<char*>(data), "f3");
    DiscardMenuList(list);
    Ini_Dispose(ini);
    EXPECT_EQ(GetMenuListAttr(list, 1, ATTR_ML_ITEM_TEXT, text), -1);
    DiscardPanel(panel);
}

TEST(MenuList, FolderHistoryAndRegistryRoundTrip) {
    TempDir dir;
    // Points the registry store at a file in the temporary folder, so that the test leaves the
    // user's own settings alone; unset again at the end.
    setenv("QRX_REGISTRY_USER", SysDiskPath((dir / "user.reg").c_str()).c_str(), 1);
    ClearFileSelectDirHistory();
    AddFileSelectDirHistory("/data/old");
    AddFileSelectDirHistory("/data/new");
    IniText ini = Ini_New(0);
    EXPECT_EQ(SaveDirHistoryToIni(ini, "Dirs", "D"), 1);
    Ini_PutString(ini, "Window", "Left", "10");
    ASSERT_TRUE(SaveIniToUserReg(ini, "Software\\QRX6483"));
    Ini_Dispose(ini);
    ClearFileSelectDirHistory();
    ini = Ini_New(0);
    ASSERT_TRUE(LoadIniFromUserReg(ini, "Software\\QRX6483"));
    char v[64] = {0};
    Ini_GetStringIntoBuffer(ini, "Window", "Left", v, sizeof v);
    EXPECT_STREQ(v, "10");
    EXPECT_EQ(LoadDirHistoryFromIni(ini, "Dirs", "D"), 1);
    Ini_Dispose(ini);
    char folder[256] = {0};
    ASSERT_EQ(GetFileSelectDirHistoryCount(), 2);
    GetFileSelectDirHistory(0, folder, sizeof folder);
    EXPECT_STREQ(folder, "/data/new");
    EXPECT_EQ(ReadRegIntoIni(ini, 7, "x"), -1);
    EXPECT_FALSE(LoadIniFromUserReg(ini, ""));
    unsetenv("QRX_REGISTRY_USER");
}

TEST(ShortenPathText, KeepsTheHeadAndTheName) {
    // With nullptr for the buffer the text still comes back as the result. C:\...\program.qrx has
    // 18 characters and fits 20; at 12 the name itself is cut, to exactly 12 characters.
    EXPECT_STREQ(ShortenPathText(nullptr, "C:\\data\\projects\\test\\program.qrx", 20), "C:\\...\\program.qrx");
    EXPECT_STREQ(ShortenPathText(nullptr, "C:\\data\\projects\\test\\program.qrx", 12), "C:\\...\\pr...");
    char out[64];
    EXPECT_STREQ(ShortenPathText(out, "c:\\a.qrx", 20), "C:\\a.qrx");
    // A limit of 10 is refused with nullptr, though the path has just 8 characters, so a caller
    // with a small limit must check the result.
    EXPECT_EQ(ShortenPathText(out, "c:\\a.qrx", 10), nullptr);
    std::string s = ShortenPathText(out, "C:\\data\\projects\\test\\program.qrx", 30);
    EXPECT_LE(s.size(), 30u);
}

// Paths of this system are cut at a folder: the tail names whole folders.
TEST(ShortenPathText, CutsLinuxPathsAtAFolder) {
    struct Case {
        const char* path;
        int n;
        const char* shown;
    } cases[] = {
        {"/home/oper/qrx/station/demo.qrx", 32, "/home/oper/qrx/station/demo.qrx"},
        {"/home/operator/work/qrx/station/demo.qrx", 32, "…/work/qrx/station/demo.qrx"},
        {"/home/operator/work/qrx/station/demo.qrx", 20, "…/station/demo.qrx"},
        {"/home/operator/work/qrx/station/demo.qrx", 12, "…/demo.qrx"},
        {"/home/operator/a-very-long-program-name.qrx", 16, "…/a-very-long-p…"},
    };
    // Folders are kept from the end while they fit. At 32, "…/work/qrx/station/demo.qrx" takes 27
    // and "/operator" would make 36; at 16 even the name is cut and the text fills the limit
    // exactly. The ellipsis counts as one byte here.
    for (const Case& c : cases) {
        char out[260];
        EXPECT_STREQ(ShortenPathText(out, c.path, c.n), c.shown) << c.path << " " << c.n;
        EXPECT_LE(std::strlen(out), static_cast<size_t>(c.n));
    }
}

// ------------------------------------------------------------- scroll panel

double g_value = -1;
void OnScroll(int, void*, double v) { g_value = v; }

TEST(ScrollPanel, RangeGivesTheWidthAndTheScrollTheValue) {
    int parent = NewPanel(0, "parent", 40, 40, 100, 400);
    DisplayPanel(parent);
    int s = ScrollPanelCreate(parent);
    ASSERT_GT(s, 0);
    EXPECT_EQ(ScrollPanelCreate(0), 0);
    ScrollPanelSetCallback(s, OnScroll);
    ScrollPanelSetAttr(s, SCROLL_ATTR_MIN, 0);
    ScrollPanelSetAttr(s, SCROLL_ATTR_MAX, 1000);
    ScrollPanelSetAttr(s, SCROLL_ATTR_PAGE, 100);
    ScrollPanelSetAttr(s, SCROLL_ATTR_VALUE, 450);
    double v = 0;
    ScrollPanelGetAttr(s, SCROLL_ATTR_MAX, &v);
    EXPECT_EQ(v, 1000);
    ScrollPanelGetAttr(s, ATTR_WIDTH, &v);
    EXPECT_EQ(v, 400);
    ScrollPanelGetAttr(s, ATTR_HEIGHT, &v);
    EXPECT_EQ(v, 20);
    int max = 0, offset = 0;
    GetPanelAttribute(s, ATTR_HSCROLL_OFFSET_MAX, &max);
    GetPanelAttribute(s, ATTR_HSCROLL_OFFSET, &offset);
    ASSERT_GT(max, 0);
    // The value travels over maximum less page, 1000 - 100 = 900, not over the full 1000: 450
    // stands at the middle of the scroll range, and the event at max / 2 gives 450 back. One unit
    // is allowed for rounding.
    EXPECT_NEAR(offset, max * 450.0 / 900.0, 1.0);
    // the scroll event gives the value back
    int result = 0;
    CallPanelCallback(s, EVENT_HSCROLL, max / 2, 0, &result);
    EXPECT_NEAR(g_value, 450.0, 1.0);
    ScrollPanelDiscard(s);
    DiscardPanel(parent);
}

}  // namespace
