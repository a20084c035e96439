// Menu bars: items chosen by the user reach their callbacks; items added,
// checked, dimmed and discarded at run time; popup menus.
#include <cstring>

#include "fixture.h"

namespace {

// Each choice becomes one entry in g_menuEvents. MenuEv takes the panel before the data pointer,
// the reverse of the callback's parameters, so the last two are swapped here.
void CVICALLBACK DynamicItem(int bar, int item, void *data, int panel) { g_menuEvents.push_back(MenuEv{bar, item, panel, data}); }

TEST_F(PanelTest, ChosenItemsCallTheirCallbackWithThePanel) {
  ASSERT_GT(bar, 0);
  ASSERT_EQ(UiTestChooseMenuItem(bar, MENU_FILE_SAVE), 0);
  ASSERT_EQ(g_menuEvents.size(), 1u);
  EXPECT_EQ(g_menuEvents[0].bar, bar);
  EXPECT_EQ(g_menuEvents[0].item, MENU_FILE_SAVE);
  EXPECT_EQ(g_menuEvents[0].panel, main);
  // a dimmed item cannot be chosen
  EXPECT_EQ(UiTestChooseMenuItem(bar, MENU_STEPS_EDIT_PASTE), UIE_INVALID_MENU_ITEM);
  // The count still being 1 shows that the refused choice ran no callback, which the error code
  // alone would not prove.
  EXPECT_EQ(g_menuEvents.size(), 1u);
  // the item's shortcut key works from the panel's controls
  UiTestKey(main, MAIN_STRING, VAL_MENUKEY_MODIFIER | 'O');
  ASSERT_EQ(g_menuEvents.size(), 2u);
  EXPECT_EQ(g_menuEvents[1].item, MENU_FILE_OPEN);
  int key = 0;
  GetMenuBarAttribute(bar, MENU_FILE_OPEN, ATTR_SHORTCUT_KEY, &key);
  EXPECT_EQ(key, VAL_MENUKEY_MODIFIER | 'O');
}

TEST_F(PanelTest, MenuItemsChangedAtRunTime) {
  int data = 42;
  // The item goes in before MENU_STEPS_FIND. It keeps the address of the local data, so it must
  // not be chosen after this test returns; it is discarded further down.
  int item = NewMenuItem(bar, MENU_STEPS, "Прямое измерение", MENU_STEPS_FIND, 0, DynamicItem, &data);
  ASSERT_GT(item, MENU_STEPS_FIND);
  // Inserted before the same FIND item, the separator lands after the new item, not ahead of it.
  // It has an ID of its own, so the walk below has to step over it.
  int sep = InsertSeparator(bar, MENU_STEPS, MENU_STEPS_FIND);
  // the order walks EDIT, the new item, the separator, FIND
  int first = 0, next = 0;
  GetMenuBarAttribute(bar, MENU_STEPS, ATTR_FIRST_ITEM_ID, &first);
  EXPECT_EQ(first, MENU_STEPS_EDIT);
  GetMenuBarAttribute(bar, first, ATTR_NEXT_ITEM_ID, &next);
  EXPECT_EQ(next, item);
  // next is read as the current item before the call overwrites it with the following one, so one
  // variable can carry the whole walk.
  GetMenuBarAttribute(bar, next, ATTR_NEXT_ITEM_ID, &next);
  EXPECT_EQ(next, sep);
  GetMenuBarAttribute(bar, next, ATTR_NEXT_ITEM_ID, &next);
  EXPECT_EQ(next, MENU_STEPS_FIND);
  ASSERT_EQ(UiTestChooseMenuItem(bar, item), 0);
  ASSERT_EQ(g_menuEvents.size(), 1u);
  EXPECT_EQ(g_menuEvents[0].data, &data);

  SetMenuBarAttribute(bar, item, ATTR_ITEM_NAME, "Самоконтроль __реле");
  SetMenuBarAttribute(bar, item, ATTR_CHECKED, 1);
  SetMenuBarAttribute(bar, MENU_STEPS_FIND, ATTR_CHECKED, 0);
  SetMenuBarAttribute(bar, item, ATTR_DIMMED, 1);
  char text[64];
  // Starting from -1, which is neither on nor off, makes a read that writes nothing fail the
  // checks below.
  int checked = -1, dimmed = -1;
  GetMenuBarAttribute(bar, item, ATTR_ITEM_NAME, text);
  GetMenuBarAttribute(bar, item, ATTR_CHECKED, &checked);
  GetMenuBarAttribute(bar, item, ATTR_DIMMED, &dimmed);
  EXPECT_STREQ(text, "Самоконтроль __реле");
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(dimmed, 1);
  // checked still holds 1 from the new item, so reading 0 here shows that FIND keeps a check mark
  // separate from its neighbour's.
  GetMenuBarAttribute(bar, MENU_STEPS_FIND, ATTR_CHECKED, &checked);
  EXPECT_EQ(checked, 0);
  EXPECT_EQ(UiTestChooseMenuItem(bar, item), UIE_INVALID_MENU_ITEM);
  // The item must be undimmed first: a refused choice would leave the check mark alone too and
  // prove nothing.
  SetMenuBarAttribute(bar, item, ATTR_DIMMED, 0);
  // choosing a checked item leaves its check mark to the program
  UiTestChooseMenuItem(bar, item);
  GetMenuBarAttribute(bar, item, ATTR_CHECKED, &checked);
  EXPECT_EQ(checked, 1);

  ASSERT_EQ(DiscardMenuItem(bar, item), 0);
  // A discarded item gives the same error code as a dimmed one, so the code alone does not tell
  // the two apart.
  EXPECT_EQ(UiTestChooseMenuItem(bar, item), UIE_INVALID_MENU_ITEM);
  EXPECT_EQ(DiscardMenuItem(bar, MENU_FILE_EXIT), 0);
  GetMenuBarAttribute(bar, MENU_FILE_SAVE, ATTR_NEXT_ITEM_ID, &next);
  EXPECT_NE(next, MENU_FILE_EXIT);
  // an image for an item, lent to a button as the toolbar does
  int bmp = 0;
  ASSERT_EQ(GetBitmapFromFile(Path("btn.png").c_str(), &bmp), 0);
  SetMenuBarAttribute(bar, MENU_FILE_OPEN, ATTR_BITMAP, bmp);
  int copy = 0;
  GetMenuBarAttribute(bar, MENU_FILE_OPEN, ATTR_BITMAP, &copy);
  ASSERT_GT(copy, 0);
  EXPECT_EQ(SetCtrlBitmap(main, MAIN_PICTBTN, 0, copy), 0);
  DiscardBitmap(copy);
  DiscardBitmap(bmp);
}

TEST_F(PanelTest, PopupMenusAnsweredByTheHook) {
  UiPopupScript script;
  // The answers are used up in order, one for each popup: FIND is chosen, the second menu is
  // closed, and the third answer names the dimmed PASTE item, which comes back as 0.
  script.Answer(MENU_STEPS_FIND).Answer(0).Answer(MENU_STEPS_EDIT_PASTE);
  int left = 0, top = 0, w = 0, h = 0;
  GetCtrlAttribute(main, MAIN_OK, ATTR_LEFT, &left);
  GetCtrlAttribute(main, MAIN_OK, ATTR_TOP, &top);
  EXPECT_EQ(RunPopupMenu(bar, MENU_STEPS, main, 100, 100, 0, 0, 0, 0), MENU_STEPS_FIND);
  ASSERT_EQ(g_menuEvents.size(), 1u);
  EXPECT_EQ(g_menuEvents[0].item, MENU_STEPS_FIND);
  EXPECT_EQ(RunPopupMenu(bar, MENU_STEPS, main, 0, 0, top, left, h, w), 0);  // closed without a choice
  EXPECT_EQ(RunPopupMenu(bar, MENU_STEPS_EDIT, main, 0, 0, 0, 0, 0, 0), 0);  // dimmed: not choosable
  // Neither the closed menu nor the dimmed pick added an event; only the first popup's choice did.
  EXPECT_EQ(g_menuEvents.size(), 1u);
  ASSERT_EQ(script.Shown().size(), 3u);
  EXPECT_EQ(script.Shown()[0].kind, UI_POPUP_MENU);
  EXPECT_EQ(script.Shown()[0].menuItems, std::vector<int>({MENU_STEPS_FIND}));  // EDIT opens a submenu
  // Index 2 is the third popup. Its list holds COPY alone because the dimmed PASTE is left out of
  // what can be chosen.
  EXPECT_EQ(script.Shown()[2].menuItems, std::vector<int>({MENU_STEPS_EDIT_COPY}));
}

TEST(MenuBar, BuiltInCodeAsAPopupOfOneMenu) {
  int b = NewMenuBar(0);
  ASSERT_GT(b, 0);
  int m = NewMenu(b, "Разъемы", -1);
  int data1 = 1, data2 = 2;
  int i1 = NewMenuItem(b, m, "X1", -1, 0, DynamicItem, &data1);
  int i2 = NewMenuItem(b, m, "X2", -1, 0, DynamicItem, &data2);
  SetMenuBarAttribute(b, 0, ATTR_TEXT_FONT, "Arial");
  // This test runs without the PanelTest fixture and the event list is global, so entries left by
  // earlier tests would upset the count of 1 below.
  g_menuEvents.clear();
  UiPopupScript script;
  script.Answer(i2);
  EXPECT_EQ(RunPopupMenu(b, m, 0, 10, 10, 0, 0, 0, 0), i2);
  ASSERT_EQ(g_menuEvents.size(), 1u);
  // Both items share one callback, so the data pointer is what shows that X2 was chosen and not
  // X1.
  EXPECT_EQ(g_menuEvents[0].data, &data2);
  EXPECT_EQ(script.Shown()[0].menuItems, std::vector<int>({i1, i2}));
  EXPECT_EQ(script.Shown()[0].title, "Разъемы");
  EXPECT_EQ(DiscardMenuBar(b), 0);
  EXPECT_EQ(RunPopupMenu(b, m, 0, 0, 0, 0, 0, 0, 0), UIE_INVALID_MENU_BAR);
}

}  // namespace
