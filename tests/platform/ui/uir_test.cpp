// Panel files: the numbering of the generated constants, loading, copies and
// the binding of callbacks by name.
#include <cstring>
#include <unistd.h>

#include "fixture.h"
#include "platform/sys/files.h"
#include "numbering.h"
#include "test_scratch.h"
#include "test_paths.h"

namespace {

// The constants come from the generated header, so nothing is loaded here;
// LoaderNumbersAsTheHeaderDoes checks that the loader agrees.
TEST(PanelFile, ConstantsFollowTheNumberingRules) {
  // panels (tab pages too) by name from 1, whatever the file order
  EXPECT_EQ(ALPHA, 1);
  EXPECT_EQ(MID, 2);
  // A tab page shares the numbers of the panels and is sorted among them, so it takes 3 and moves
  // ZETA to 4.
  EXPECT_EQ(PAGE, 3);
  EXPECT_EQ(ZETA, 4);
  // controls from 2 in file order, each panel on its own
  EXPECT_EQ(ZETA_B, 2);
  // B gets 2 and A gets 3: controls are not sorted by name as panels are.
  EXPECT_EQ(ZETA_A, 3);
  EXPECT_EQ(ZETA_TABS, 4);
  EXPECT_EQ(PAGE_Y, 2);
  EXPECT_EQ(PAGE_X, 3);
  EXPECT_EQ(ALPHA_ONLY, 2);
  // menu bars by name; menus, items, submenus and separators depth-first from 2
  EXPECT_EQ(ABAR, 1);
  EXPECT_EQ(ZBAR, 2);
  EXPECT_EQ(ZBAR_M2, 2);
  EXPECT_EQ(ZBAR_M2_X, 3);
  // An item that opens a submenu uses two numbers, one for itself and the next for the submenu.
  // The submenu's own entries follow from 5, before the parent menu goes on.
  EXPECT_EQ(ZBAR_M2_X_SUBMENU, 4);
  EXPECT_EQ(ZBAR_M2_X_Y, 5);
  EXPECT_EQ(ZBAR_M2_X_SEP, 6);
  EXPECT_EQ(ZBAR_M2_X_Z, 7);
  EXPECT_EQ(ZBAR_M2_W, 9);  // the unnamed separator before it took 8
  // M1 comes after everything inside M2, so adding an entry to an earlier menu shifts all the
  // later constants of the bar.
  EXPECT_EQ(ZBAR_M1, 10);
  EXPECT_EQ(ZBAR_M1_Q, 11);
  // Each bar starts again from 2, so an item's number means something only together with its bar.
  EXPECT_EQ(ABAR_ONLY, 2);
}

// Loads by the header's constants and asks each object for its name. If the loader and the header
// numbered differently, a constant would fetch the wrong panel or control.
TEST(PanelFile, LoaderNumbersAsTheHeaderDoes) {
  std::string file = Path("numbering.uir");
  struct Case { int id; const char *constName; const char *title; } cases[] = {
      {ALPHA, "ALPHA", "Альфа"}, {MID, "MID", "Середина"}, {ZETA, "ZETA", "Зета"}};
  for (auto &c : cases) {
    int p = LoadPanel(0, file.c_str(), c.id);
    ASSERT_GT(p, 0) << GetUILastErrorText();
    char name[64] = "", title[64] = "";
    GetPanelAttribute(p, ATTR_CONSTANT_NAME, name);
    GetPanelAttribute(p, ATTR_TITLE, title);
    EXPECT_STREQ(name, c.constName);
    EXPECT_STREQ(title, c.title);
    DiscardPanel(p);
  }
  int z = LoadPanel(0, file.c_str(), ZETA);
  char name[64];
  GetCtrlAttribute(z, ZETA_A, ATTR_CONSTANT_NAME, name);
  // A control gives its bare name, without the panel's prefix. A menu item, further down, gives
  // the whole constant, prefix included.
  EXPECT_STREQ(name, "A");
  int page = 0;
  ASSERT_EQ(GetPanelHandleFromTabPage(z, ZETA_TABS, 0, &page), 0);
  // The controls of a page are reached through the page's own handle and numbered for that page;
  // PAGE_X means nothing on the handle z.
  GetCtrlAttribute(page, PAGE_X, ATTR_CONSTANT_NAME, name);
  EXPECT_STREQ(name, "X");
  DiscardPanel(z);

  int b = LoadMenuBar(0, file.c_str(), ZBAR);
  ASSERT_GT(b, 0) << GetUILastErrorText();
  GetMenuBarAttribute(b, ZBAR_M2_X_Z, ATTR_CONSTANT_NAME, name);
  EXPECT_STREQ(name, "ZBAR_M2_X_Z");
  int sub = 0;
  GetMenuBarAttribute(b, ZBAR_M2_X, ATTR_SUBMENU_ID, &sub);
  EXPECT_EQ(sub, ZBAR_M2_X_SUBMENU);
  char text[64];
  GetMenuBarAttribute(b, ZBAR_M2_X_Y, ATTR_ITEM_NAME, text);
  EXPECT_STREQ(text, "Игрек");
  DiscardMenuBar(b);
  // The file has four panels and two menu bars, so panel 9 and bar 3 do not exist.
  EXPECT_EQ(LoadPanel(0, file.c_str(), 9), UIE_RESOURCE_NOT_FOUND);
  EXPECT_EQ(LoadMenuBar(0, file.c_str(), 3), UIE_RESOURCE_NOT_FOUND);
}

TEST(PanelFile, UnregisteredCallbackFailsTheLoadAndIsNamed) {
  ASSERT_EQ(UiRegisterCallbacks_uitest(), 0);
  // Opened and discarded at once just to learn which handle comes next. If the failed load below
  // kept a panel, the one made after it would get another number.
  int before = NewPanel(0, "", 0, 0, 10, 10);
  DiscardPanel(before);
  EXPECT_EQ(LoadPanel(0, Path("missing_cb.uir").c_str(), 1), UIE_CALLBACK_NOT_FOUND);
  // One message names every missing callback the test looks for, those on tab pages too, so the
  // load does not stop at the first.
  std::string why = GetUILastErrorText();
  EXPECT_NE(why.find("nobody_defines_this"), std::string::npos) << why;
  EXPECT_NE(why.find("nor_this_one"), std::string::npos) << why;  // on a tab page
  // nothing half-built was left behind: the same handle is free again
  int after = NewPanel(0, "", 0, 0, 10, 10);
  EXPECT_EQ(after, before);
  DiscardPanel(after);
  EXPECT_EQ(LoadMenuBar(0, Path("missing_cb.uir").c_str(), 1), UIE_CALLBACK_NOT_FOUND);
  EXPECT_NE(std::string(GetUILastErrorText()).find("no_menu_callback"), std::string::npos);
}

TEST(PanelFile, BadFilesAreRefusedWithTheirReason) {
  // The text in says is only a part of the message expected: the unknown kind, the repeated name,
  // or the file with the line where reading failed.
  struct Case { const char *file; int rc; const char *says; } cases[] = {
      {"bad_kind.uir", UIE_BAD_FILE, "wheel"},
      {"dup_ctrl.uir", UIE_BAD_FILE, "twice"},
      {"broken.uir", UIE_BAD_FILE, "broken.uir:5:"},
      {"no_such_file.uir", UIE_FILE_NOT_FOUND, "no_such_file"},
  };
  for (auto &c : cases) {
    EXPECT_EQ(LoadPanel(0, Path(c.file).c_str(), 1), c.rc) << c.file;
    EXPECT_NE(std::string(GetUILastErrorText()).find(c.says), std::string::npos) << GetUILastErrorText();
  }
}

TEST(PanelFile, CallbackNamesAreNotReboundToAnotherFunction) {
  ASSERT_EQ(UiRegisterCallbacks_uitest(), 0);
  EXPECT_EQ(UiRegisterCallbacks_uitest(), 0);  // the same functions again: fine
  // A lambda without captures converts to a plain function pointer, here one that differs from the
  // function already registered under the name.
  CtrlCallbackPtr other = [](int, int, int, void *, int, int) { return 0; };
  EXPECT_EQ(UiRegisterCtrlCallback("ctrl_Cb", other), UIE_CALLBACK_CONFLICT);
}

TEST_F(PanelTest, TwoCopiesOfOnePanelAreIndependent) {
  EXPECT_NE(main, view);
  EXPECT_LT(main, 256);
  EXPECT_LT(view, 256);
  // Starts at -1 so that the 0 expected for main, a panel without a parent, has to be written by
  // the call.
  int par = -1;
  GetPanelAttribute(view, ATTR_PANEL_PARENT, &par);
  EXPECT_EQ(par, parent);
  GetPanelAttribute(main, ATTR_PANEL_PARENT, &par);
  EXPECT_EQ(par, 0);
  int child = 0;
  GetPanelAttribute(parent, ATTR_PANEL_FIRST_CHILD, &child);
  EXPECT_EQ(child, view);

  SetCtrlVal(main, MAIN_STRING, "правка");
  SetCtrlVal(view, MAIN_STRING, "вид");
  char a[32], b[32];
  GetCtrlVal(main, MAIN_STRING, a);
  GetCtrlVal(view, MAIN_STRING, b);
  EXPECT_STREQ(a, "правка");
  EXPECT_STREQ(b, "вид");
  // Tab pages are panels too, so each copy must have its own; a shared page would show the text
  // typed into the other copy.
  int pa = 0, pb = 0;
  GetPanelHandleFromTabPage(main, MAIN_TAB, 0, &pa);
  GetPanelHandleFromTabPage(view, MAIN_TAB, 0, &pb);
  EXPECT_NE(pa, pb);
  SetCtrlVal(pa, PAGE1_EDIT, "1");
  // Filled beforehand, so that the empty string expected below proves the value was read and not
  // just left over.
  char pv[8] = "x";
  GetCtrlVal(pb, PAGE1_EDIT, pv);
  EXPECT_STREQ(pv, "");
  // the callbacks named in the file are bound on both copies
  void *fn = nullptr;
  GetCtrlAttribute(view, MAIN_OK, ATTR_CALLBACK_FUNCTION_POINTER, &fn);
  // The pointer must be the very function registered under the name, not merely some callback that
  // is set.
  EXPECT_EQ(fn, reinterpret_cast<void *>(&ctrl_Cb));
  char cb[32];
  GetCtrlAttribute(view, MAIN_OK, ATTR_CALLBACK_NAME, cb);
  EXPECT_STREQ(cb, "ctrl_Cb");
}

TEST_F(PanelTest, MakingAPanelReadOnlyReachesTabPages) {
  // the step editors walk the controls and put each into indicator mode
  for (int c = 0;;) {
    // Zero both starts the walk and ends it: the first turn asks the panel for its first control,
    // later turns ask the control for the next. The check for 0 must come before the next turn, or
    // the walk would begin again.
    if (c == 0) GetPanelAttribute(view, ATTR_PANEL_FIRST_CTRL, &c);
    else GetCtrlAttribute(view, c, ATTR_NEXT_CTRL, &c);
    if (!c) break;
    SetCtrlAttribute(view, c, ATTR_CTRL_MODE, VAL_INDICATOR);
    int style = 0;
    GetCtrlAttribute(view, c, ATTR_CTRL_STYLE, &style);
    if (style == CTRL_TABS) {
      int n = 0, page = 0;
      GetNumTabPages(view, c, &n);
      EXPECT_EQ(n, 2);
      // The walk over view does not meet the controls of a page, which belong to the page's own
      // panel, so they are set through its handle.
      GetPanelHandleFromTabPage(view, c, 0, &page);
      SetCtrlAttribute(page, PAGE1_EDIT, ATTR_CTRL_MODE, VAL_INDICATOR);
    }
  }
  int mode = -1;
  GetCtrlAttribute(view, MAIN_QUIT, ATTR_CTRL_MODE, &mode);
  EXPECT_EQ(mode, VAL_INDICATOR);
  // The other copy keeps its mode: an attribute set on one copy does not reach its twin.
  GetCtrlAttribute(main, MAIN_QUIT, ATTR_CTRL_MODE, &mode);
  EXPECT_EQ(mode, VAL_HOT);
  int takes = 1;
  // Indicator mode also shows in this attribute: the text field no longer takes input.
  GetCtrlAttribute(view, MAIN_STRING, ATTR_TAKES_INPUT, &takes);
  EXPECT_EQ(takes, 0);
}

// Each file must be refused with its own name and line in the message, so that a mistake can be
// found. The field bar picks the loader, since a shortcut belongs to a menu bar and not to a
// panel.
TEST(PanelFile, MisspeltAttributesAndWrongValuesAreRefusedWithTheirLine) {
  // the same files make uirgen fail the build (see CMakeLists.txt)
  struct Case { const char *file; const char *at; bool bar; } cases[] = {
      {"bad/label.uir", "label.uir:4", false},       {"bad/width.uir", "width.uir:5", false},
      {"bad/callback.uir", "callback.uir:3", false}, {"bad/activectrl.uir", "activectrl.uir:3", false},
      {"bad/value.uir", "value.uir:4", false},       {"bad/number.uir", "number.uir:4", false},
      {"bad/bool.uir", "bool.uir:4", false},         {"bad/omega.uir", "omega.uir:4", false},
      {"bad/le.uir", "le.uir:4", false},             {"bad/ringvalue.uir", "ringvalue.uir:4", false},
      {"bad/kindattr.uir", "kindattr.uir:4", false}, {"bad/shortcut.uir", "shortcut.uir:5", true}};
  for (auto &c : cases) {
    int rc = c.bar ? LoadMenuBar(0, Path(c.file).c_str(), 1) : LoadPanel(0, Path(c.file).c_str(), 1);
    EXPECT_EQ(rc, UIE_BAD_FILE) << c.file;
    EXPECT_NE(std::string(GetUILastErrorText()).find(c.at), std::string::npos) << GetUILastErrorText();
  }
}

TEST(PanelFile, EscapesGiveWindows1251Bytes) {
  std::string path = Cp1251Path(TestScratchDir(), "/escapes.uir");
  // the file is UTF-8: the last letter is written as its UTF-8 bytes
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<uir><panel name=\"P\" title=\"\\xC0\\301\\t\xD0\x91\"/></uir>\n";
  // The doubled backslashes put the escapes into the file as text, for the loader to decode: hex
  // C0 is the first letter and octal 301, which is hex C1, the second. The last letter is real
  // UTF-8 and must be converted to that same byte C1.
  ASSERT_EQ(SysWriteWholeFile(path.c_str(), xml.data(), xml.size(), 0), 0);
  int p = LoadPanel(0, path.c_str(), 1);
  ASSERT_GT(p, 0) << GetUILastErrorText();
  char title[32] = "";
  GetPanelAttribute(p, ATTR_TITLE, title);
  EXPECT_STREQ(title, "АБ\tБ");
  DiscardPanel(p);
  DeleteFile(path.c_str());
}

}  // namespace
