// Tables: cells of three kinds, their attributes, rows and columns, selection,
// the active cell, the user's edits and clicks, and 10,000 rows.
#include <chrono>
#include <cstring>
#include <string>

#include "fixture.h"

namespace {

// Walks the record from its newest end, so when an event came several times the latest one is
// returned, and nullptr when it did not come. The result points into g_events: read its d1 and d2
// before that record is cleared.
const Ev *Last(int panel, int control, int event) {
  for (auto it = g_events.rbegin(); it != g_events.rend(); ++it)
    if (it->panel == panel && it->control == control && it->event == event) return &*it;
  return nullptr;
}

TEST_F(PanelTest, TableCellsOfEveryTypeReadBack) {
  const int T = MAIN_TABLE;
  int rows = 0, cols = 0;
  GetNumTableRows(main, T, &rows);
  GetNumTableColumns(main, T, &cols);
  EXPECT_EQ(rows, 4);
  EXPECT_EQ(cols, 3);
  // MakePoint takes the column first and the row second, both counted from 1. The three calls fill
  // row 2 across a text cell, a number cell and a ring cell.
  SetTableCellVal(main, T, MakePoint(1, 2), "X1:1");
  SetTableCellVal(main, T, MakePoint(2, 2), 12.5);
  SetTableCellVal(main, T, MakePoint(3, 2), "RIZ");
  char s[64];
  double d = 0;
  GetTableCellVal(main, T, MakePoint(1, 2), s);
  EXPECT_STREQ(s, "X1:1");
  GetTableCellVal(main, T, MakePoint(2, 2), &d);
  EXPECT_EQ(d, 12.5);
  // The text carries the cell's display format, so 12.5 comes back with two decimals.
  GetTableCellVal(main, T, MakePoint(2, 2), s);  // a number cell also reads as its text
  EXPECT_STREQ(s, "12.50");
  int idx = -1;
  // Ring items count from 0, unlike rows and columns: RIZ is item 1, and the write by index 0
  // below selects R.
  GetTableCellRingIndex(main, T, MakePoint(3, 2), &idx);
  EXPECT_EQ(idx, 1);
  SetTableCellValFromIndex(main, T, MakePoint(3, 3), 0);
  GetTableCellVal(main, T, MakePoint(3, 3), s);
  EXPECT_STREQ(s, "R");
  // the column's maximum length of 31 cuts longer texts
  std::string longer(40, 'a');
  SetTableCellVal(main, T, MakePoint(1, 1), longer.c_str());
  GetTableCellVal(main, T, MakePoint(1, 1), s);
  EXPECT_EQ(std::strlen(s), 31u);
  // Column 4 of a table that has three; the row is valid, so the column alone causes the refusal.
  EXPECT_EQ(GetTableCellVal(main, T, MakePoint(4, 1), s), UIE_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(SetTableCellVal(main, T, MakePoint(2, 1), "not a number"), UIE_WRONG_TYPE);
  // Changes made by the program raise no events, and neither do the two refused calls. The edits
  // of a user do, as UserEditsAndClicksOnTheTable shows.
  EXPECT_TRUE(g_events.empty());
}

TEST_F(PanelTest, TableAttributesOfCellsRowsAndColumns) {
  const int T = MAIN_TABLE;
  // MakeRect takes top, left, height and width, so this is rows 2 and 3 over columns 1 to 3. The
  // cases below look at two opposite corners of it, (1,2) and (3,3), and at (1,1) just outside,
  // which must keep colour 0.
  SetTableCellRangeAttribute(main, T, MakeRect(2, 1, 2, 3), ATTR_TEXT_COLOR, 0xC0C0C0);
  SetTableRowAttribute(main, T, 3, ATTR_LABEL_COLOR, 0xFF0000);
  SetTableCellAttribute(main, T, MakePoint(1, 1), ATTR_TEXT_BOLD, 1);
  SetTableCellAttribute(main, T, MakePoint(1, 4), ATTR_CELL_MODE, VAL_INDICATOR);
  SetTableCellAttribute(main, T, MakePoint(1, 4), ATTR_TEXT_BGCOLOR, 0xE0E0E0);
  // Set after the single cells on purpose of order: the size reaches every cell, yet the bold,
  // mode and colours given above must still read back.
  SetTableCellRangeAttribute(main, T, VAL_TABLE_ENTIRE_RANGE, ATTR_TEXT_POINT_SIZE, 14);
  SetTableColumnAttribute(main, T, 1, ATTR_COLUMN_WIDTH, 150);
  SetTableColumnAttribute(main, T, 2, ATTR_LABEL_TEXT, "Граница");
  SetTableRowAttribute(main, T, 2, ATTR_ROW_HEIGHT, 30);
  int v = 0;
  // Cells are written as column, row. The last two cases, the numeric type of column 2 and the
  // length limit of column 1, are not set by this test and come with the loaded table.
  struct Case { Point cell; int attr, want; } cases[] = {
      {{1, 2}, ATTR_TEXT_COLOR, 0xC0C0C0}, {{3, 3}, ATTR_TEXT_COLOR, 0xC0C0C0}, {{1, 1}, ATTR_TEXT_COLOR, 0},
      {{1, 1}, ATTR_TEXT_BOLD, 1}, {{2, 1}, ATTR_TEXT_BOLD, 0}, {{1, 4}, ATTR_CELL_MODE, VAL_INDICATOR},
      {{1, 4}, ATTR_TEXT_BGCOLOR, 0xE0E0E0}, {{3, 4}, ATTR_TEXT_POINT_SIZE, 14}, {{2, 2}, ATTR_CELL_TYPE, VAL_CELL_NUMERIC},
      {{1, 3}, ATTR_MAX_ENTRY_LENGTH, 31}};
  for (auto &c : cases) {
    // v is shared by all the cases, so a failed read has to stop the test; otherwise the value
    // left from the case before would be compared.
    ASSERT_EQ(GetTableCellAttribute(main, T, c.cell, c.attr, &v), 0);
    EXPECT_EQ(v, c.want) << c.cell.x << "," << c.cell.y << " attr " << c.attr;
  }
  GetTableRowAttribute(main, T, 3, ATTR_LABEL_COLOR, &v);
  EXPECT_EQ(v, 0xFF0000);
  GetTableColumnAttribute(main, T, 1, ATTR_COLUMN_WIDTH, &v);
  EXPECT_EQ(v, 150);
  GetTableRowAttribute(main, T, 2, ATTR_ROW_HEIGHT, &v);
  EXPECT_EQ(v, 30);
  char s[32];
  GetTableColumnAttribute(main, T, 2, ATTR_LABEL_TEXT, s);
  EXPECT_STREQ(s, "Граница");
  // rows inserted later take their column's master cell
  InsertTableRows(main, T, -1, 2, VAL_USE_MASTER_CELL_TYPE);
  // Index -1 appends, so the four rows become six and row 6 is the last of the new ones.
  GetTableCellAttribute(main, T, MakePoint(2, 6), ATTR_CELL_TYPE, &v);
  EXPECT_EQ(v, VAL_CELL_NUMERIC);
  GetTableCellAttribute(main, T, MakePoint(1, 6), ATTR_MAX_ENTRY_LENGTH, &v);
  EXPECT_EQ(v, 31);
}

TEST_F(PanelTest, TableSelectionActiveCellAndFirstVisibleRow) {
  const int T = MAIN_TABLE;
  // The 96 new rows bring the table to 100, enough for row 50 to be active and row 60 to be the
  // first one shown.
  InsertTableRows(main, T, -1, 96, VAL_USE_MASTER_CELL_TYPE);
  SetActiveTableCell(main, T, MakePoint(2, 50));
  Point p{};
  GetActiveTableCell(main, T, &p);
  EXPECT_EQ(p.x, 2);
  EXPECT_EQ(p.y, 50);
  // Top 10, left 1, height 5, width 3: rows 10 to 14 over three columns.
  SetTableSelection(main, T, MakeRect(10, 1, 5, 3));
  Rect r{};
  GetTableSelection(main, T, &r);
  EXPECT_EQ(r.top, 10);
  EXPECT_EQ(r.height, 5);
  EXPECT_EQ(r.width, 3);
  SetTableSelection(main, T, VAL_EMPTY_RECT);
  GetTableSelection(main, T, &r);
  EXPECT_EQ(r.height, 0);
  // the raw attributes 1519 and 560 bring the table back to its start
  SetCtrlAttribute(main, T, ATTR_FIRST_VISIBLE_ROW, 60);
  // The position is read after the pending events have run, so it has to survive them and not
  // merely be stored.
  ProcessSystemEvents();
  int first = 0;
  GetCtrlAttribute(main, T, ATTR_FIRST_VISIBLE_ROW, &first);
  EXPECT_EQ(first, 60);
  SetCtrlAttribute(main, T, 1519, 1);
  SetCtrlAttribute(main, T, 560, 0);
  ProcessSystemEvents();
  GetCtrlAttribute(main, T, ATTR_FIRST_VISIBLE_ROW, &first);
  EXPECT_EQ(first, 1);
  // A count of -1 deletes from row 1 to the end. rows starts at -1, so the 0 expected below must
  // have been written by the call.
  DeleteTableRows(main, T, 1, -1);
  int rows = -1;
  GetNumTableRows(main, T, &rows);
  EXPECT_EQ(rows, 0);
  // The columns outlive the rows: with no row left, one of three columns is still deleted and two
  // remain. The variable rows holds the column count from here on.
  DeleteTableColumns(main, T, 2, 1);
  GetNumTableColumns(main, T, &rows);
  EXPECT_EQ(rows, 2);
  EXPECT_TRUE(g_events.empty());
}

TEST_F(PanelTest, UserEditsAndClicksOnTheTable) {
  const int T = MAIN_TABLE;
  ASSERT_EQ(UiTestEditTableCell(main, T, MakePoint(1, 3), "X2:5"), 0);
  char s[32];
  GetTableCellVal(main, T, MakePoint(1, 3), s);
  EXPECT_STREQ(s, "X2:5");
  // Table events carry the row in d1 and the column in d2, the reverse of Point: the edit of
  // MakePoint(1, 3) is reported as 3, 1.
  const Ev *ac = Last(main, T, EVENT_ACTIVE_CELL_CHANGE);
  ASSERT_NE(ac, nullptr);
  EXPECT_EQ(ac->d1, 3);
  EXPECT_EQ(ac->d2, 1);
  const Ev *commit = Last(main, T, EVENT_COMMIT);
  ASSERT_NE(commit, nullptr);
  EXPECT_EQ(commit->d1, 3);
  EXPECT_EQ(commit->d2, 1);
  // The change must come before the commit. The first place of each in the list of events is
  // compared; that a commit exists was checked above.
  auto evs = EventsOf(main, T);
  auto vc = std::find(evs.begin(), evs.end(), EVENT_VAL_CHANGED);
  ASSERT_NE(vc, evs.end());
  EXPECT_LT(vc - evs.begin(), std::find(evs.begin(), evs.end(), EVENT_COMMIT) - evs.begin());
  // a cell in indicator mode cannot be edited
  SetTableCellAttribute(main, T, MakePoint(1, 4), ATTR_CELL_MODE, VAL_INDICATOR);
  // The refused edit still moves the active cell to row 4, which is the row that the right click
  // further down must leave alone.
  UiTestEditTableCell(main, T, MakePoint(1, 4), "nope");
  GetTableCellVal(main, T, MakePoint(1, 4), s);
  EXPECT_STREQ(s, "");

  // a right click reports the pointer; the cell under it is found from that
  g_events.clear();
  UiTestRightClickTableCell(main, T, MakePoint(2, 2));
  const Ev *rc = Last(main, T, EVENT_RIGHT_CLICK);
  ASSERT_NE(rc, nullptr);
  Point cell{};
  // The click gives the vertical position in d1 and the horizontal one in d2, so they are swapped
  // to make a Point.
  GetTableCellFromPoint(main, T, MakePoint(rc->d2, rc->d1), &cell);
  EXPECT_EQ(cell.x, 2);
  EXPECT_EQ(cell.y, 2);
  Point active{};
  GetActiveTableCell(main, T, &active);
  EXPECT_EQ(active.y, 4);  // unchanged: the program decides
  // A point that lies on no cell gives column 0, which cannot be a real one since columns count
  // from 1.
  GetTableCellFromPoint(main, T, MakePoint(0, 0), &cell);
  EXPECT_EQ(cell.x, 0);

  // Row 0 stands for the column labels, so this clicks the label of column 2, and the event
  // reports the same pair.
  UiTestClickTableLabel(main, T, 0, 2);
  const Ev *lab = Last(main, T, EVENT_TABLE_ROW_COL_LABEL_CLICK);
  ASSERT_NE(lab, nullptr);
  EXPECT_EQ(lab->d1, 0);
  EXPECT_EQ(lab->d2, 2);
  // keys pressed on the table reach its callback and can be swallowed
  g_events.clear();
  g_swallowKey = VAL_MENUKEY_MODIFIER | 'F';
  UiTestKey(main, T, VAL_MENUKEY_MODIFIER | 'F');
  EXPECT_NE(Last(main, T, EVENT_KEYPRESS), nullptr);
}

// An item chosen in a ring cell with the mouse is the cell's value at once,
// with its change and commit, while the cell is still the active one.
TEST_F(PanelTest, ARingCellsChoiceCountsAtOnce) {
  const int T = MAIN_TABLE;
  // Column 3, row 2, item 1, which is RIZ.
  ASSERT_EQ(UiTestChooseTableRingItem(main, T, MakePoint(3, 2), 1), 0);
  char s[32] = "";
  GetTableCellVal(main, T, MakePoint(3, 2), s);
  EXPECT_STREQ(s, "RIZ");
  const Ev *commit = Last(main, T, EVENT_COMMIT);
  ASSERT_NE(commit, nullptr);
  EXPECT_EQ(commit->d1, 2);
  EXPECT_EQ(commit->d2, 3);
  // The active cell has not moved, so the commit seen above did not come from leaving the cell.
  Point active{};
  GetActiveTableCell(main, T, &active);
  EXPECT_EQ(active.x, 3);
  EXPECT_EQ(active.y, 2);
  // Column 1 holds text cells, which have no items to choose from.
  EXPECT_EQ(UiTestChooseTableRingItem(main, T, MakePoint(1, 2), 0), UIE_NOT_SUPPORTED);
}

TEST_F(PanelTest, TenThousandRowsFillAndReadBackQuickly) {
  const int T = MAIN_TABLE;
  const int N = 10000;
  auto t0 = std::chrono::steady_clock::now();
  DeleteTableRows(main, T, 1, -1);
  // In the emptied table the expected result is 1, not the 0 that the cell setters return on
  // success.
  ASSERT_EQ(InsertTableRows(main, T, -1, N, VAL_USE_MASTER_CELL_TYPE), 1);
  char buf[64];
  for (int r = 1; r <= N; ++r) {
    std::snprintf(buf, sizeof buf, "Контакт %d", r);
    // ASSERT ends the test at the first bad row, where EXPECT could print thousands of failures.
    ASSERT_EQ(SetTableCellVal(main, T, MakePoint(1, r), buf), 0);
    ASSERT_EQ(SetTableCellVal(main, T, MakePoint(2, r), r * 0.5), 0);
    SetTableCellRangeAttribute(main, T, MakeRect(r, 1, 1, 3), ATTR_TEXT_COLOR, r % 2 ? 0xC0C0C0 : 0);
  }
  ProcessSystemEvents();
  for (int r = 1; r <= N; ++r) {
    char s[64];
    double d = 0;
    std::snprintf(buf, sizeof buf, "Контакт %d", r);
    GetTableCellVal(main, T, MakePoint(1, r), s);
    GetTableCellVal(main, T, MakePoint(2, r), &d);
    ASSERT_STREQ(s, buf);
    // Halves are exact in a double, so plain equality is right here.
    ASSERT_EQ(d, r * 0.5);
  }
  SetActiveTableCell(main, T, MakePoint(1, N));
  ProcessSystemEvents();
  // The time covers deleting, inserting, filling, colouring, reading back and the jump to the last
  // row; the deletion below is not counted.
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(secs, 5.0);
  int rows = 0;
  GetNumTableRows(main, T, &rows);
  EXPECT_EQ(rows, N);
  // Removes rows 2 to 9999, which is 9998 rows. Row 1 and the old row 10000 remain, and the latter
  // moves up to row 2.
  DeleteTableRows(main, T, 2, N - 2);
  GetNumTableRows(main, T, &rows);
  EXPECT_EQ(rows, 2);
  char s[64];
  GetTableCellVal(main, T, MakePoint(1, 2), s);
  EXPECT_STREQ(s, "Контакт 10000");
}

}  // namespace
