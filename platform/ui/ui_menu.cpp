// Menu bars and popup menus. The bar's model (menus, items, separators) is
// the truth; its QMenus are rebuilt from it whenever its structure changes.
#include <QAction>
#include <QBoxLayout>
#include <QCursor>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>

#include "platform/ui/ui_internal.h"

namespace ui {

namespace {
// Keeps a program's menus as nodes in a MenuBar, addressed by bar handle and node id, and turns
// them into Qt widgets. A call that changes the structure edits the nodes and then runs Rebuild,
// which makes new QMenus and hands them to the panel's QMenuBar; a change of text, check or image
// goes through ApplyNode to the existing action. Clicks, shortcut keys and answered popups end in
// FireMenu. A callback may change or discard the bar, so the click handler holds handles and ids
// and looks the objects up again. A bar lives in S().bars until DiscardMenuBar deletes it.
void FillMenu(MenuBar *b, int menuId);

// A menu taller than the screen scrolls in one column, as the run time's
// menus do, instead of spreading over a second column.
class ScrollingMenuStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *ret) const override {
    if (hint == QStyle::SH_Menu_Scrollable) return 1;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};
// QWidget::setStyle takes no ownership, so the one style shared by the menus has to outlive them;
// it is made at the first call and never deleted.
QStyle *MenuStyle() {
  static QStyle *style = new ScrollingMenuStyle;
  return style;
}

// Adds one node to the menu and, through FillMenu, the submenu below it; the two call each other
// until a node has no submenu. The action belongs to `into` and dies with it, so n.action is set
// anew at every rebuild.
QAction *MakeAction(MenuBar *b, MenuNode &n, QMenu *into) {
  int bh = b->handle, id = n.id;
  QAction *a = nullptr;
  if (n.kind == MenuNode::Separator) {
    a = into->addSeparator();
  } else {
    a = into->addAction(MenuText(n.text));
    // The lambda keeps numbers, not pointers: a replaced menu lives on until the event loop
    // deletes it, and by then the bar or the node may be gone. Such a click does nothing.
    QObject::connect(a, &QAction::triggered, a, [bh, id] {
      MenuBar *bb = GetBar(bh);
      if (!bb) return;
      auto it = bb->nodes.find(id);
      if (it == bb->nodes.end()) return;
      // Qt flips a checkable action before it reports the click. The node's state is put back
      // first, so an item with checked = true, just unchecked by Qt, is checked again when the
      // callback runs.
      if (it->second.action) it->second.action->setChecked(it->second.checked);
      FireMenu(bh, id, bb->panel);
    });
  }
  a->setProperty("uiMenuItem", id);
  n.action = a;
  if (n.submenu) {
    auto it = b->nodes.find(n.submenu);
    if (it != b->nodes.end()) {
      FillMenu(b, n.submenu);
      a->setMenu(it->second.qmenu);
    }
  }
  ApplyNode(b, n);
  return a;
}

// Gives the node a new QMenu, filled in the order of its children. The old one is deleted only
// when control is back in the event loop, because the call may come from a callback of one of its
// own actions. The new menu has no parent widget, so it stays until this function, RemoveNode or
// DiscardMenuBar disposes of it.
void FillMenu(MenuBar *b, int menuId) {
  MenuNode &m = b->nodes[menuId];
  if (m.qmenu) m.qmenu->deleteLater();
  m.qmenu = new QMenu;
  m.qmenu->setStyle(MenuStyle());
  m.qmenu->setTitle(MenuText(m.text));
  m.qmenu->setToolTipsVisible(true);
  if (!b->font.empty() || b->pointSize) m.qmenu->setFont(MakeFont(b->font, b->pointSize, false, false, false));
  for (int id : m.children) {
    auto it = b->nodes.find(id);
    if (it != b->nodes.end()) MakeAction(b, it->second, m.qmenu);
  }
}

// Fills the top-level menus, and their submenus by recursion, before it links the menu actions,
// which exist only once the QMenus do. The panel's widget is touched only if that panel still
// shows this bar; a bar without a panel gets its QMenus all the same, for RunPopupMenu.
void Rebuild(MenuBar *b) {
  for (int id : b->menus) FillMenu(b, id);
  for (int id : b->menus) {
    MenuNode &m = b->nodes[id];
    m.action = m.qmenu->menuAction();
    m.action->setProperty("uiMenuItem", id);
    ApplyNode(b, m);
  }
  if (Panel *p = GetPanel(b->panel))
    if (p->menuBar == b->handle) RebuildMenuBarWidget(p);
}

int NewId(MenuBar *b) { return b->nextId++; }

// Inserts id into the list before `before` (or at the end).
void InsertBefore(std::vector<int> &v, int id, int before) {
  auto it = std::find(v.begin(), v.end(), before);
  // With v = {3, 5} and id 7, before 5 gives {3, 7, 5}; before 0, or an id that is not in the
  // list, gives {3, 5, 7}.
  if (before <= 0 || it == v.end()) v.push_back(id);
  else v.insert(it, id);
}

void RemoveNode(MenuBar *b, int id) {
  auto it = b->nodes.find(id);
  if (it == b->nodes.end()) return;
  // A copy, because the calls for the children erase them from this node's own list, and the last
  // line erases the node itself.
  MenuNode n = it->second;
  for (int ch : n.children) RemoveNode(b, ch);
  if (n.submenu) RemoveNode(b, n.submenu);
  if (n.qmenu) n.qmenu->deleteLater();
  if (n.parent) {
    auto p = b->nodes.find(n.parent);
    if (p != b->nodes.end()) {
      auto &v = p->second.children;
      v.erase(std::remove(v.begin(), v.end(), id), v.end());
      if (p->second.submenu == id) p->second.submenu = 0;
    }
  }
  b->menus.erase(std::remove(b->menus.begin(), b->menus.end(), id), b->menus.end());
  // A submenu made by NewSubMenu has parent 0 and is known only to its item, so the item is found
  // by a scan and becomes a plain item again.
  for (auto &kv : b->nodes)
    if (kv.second.submenu == id) kv.second.submenu = 0;
  b->nodes.erase(id);
}

MenuNode *Node(MenuBar *b, int id) {
  auto it = b->nodes.find(id);
  return it == b->nodes.end() ? nullptr : &it->second;
}
}  // namespace

void ApplyNode(MenuBar *, MenuNode &n) {
  QAction *a = n.action;
  if (!a) return;
  if (n.kind == MenuNode::Separator) {
    a->setVisible(n.visible);
    return;
  }
  a->setText(MenuText(n.text));
  if (n.qmenu) n.qmenu->setTitle(MenuText(n.text));
  a->setEnabled(!n.dimmed);
  a->setVisible(n.visible);
  if (n.kind == MenuNode::Item) {
    // An action shows a check mark only when it is checkable. An item becomes checkable when it is
    // first checked and stays so until a rebuild makes its action anew.
    a->setCheckable(n.checked || a->isCheckable());
    a->setChecked(n.checked);
    a->setShortcut(KeySeqOf(n.shortcut));
    // The key is shown beside the item, but in this context Qt acts on it only with the focus in
    // the menu itself; for the panels HandleShortcut compares n.shortcut.
    a->setShortcutContext(Qt::WidgetShortcut);
    a->setIcon(n.image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(n.image)));
    QFont f = a->font();
    f.setBold(n.bold);
    a->setFont(f);
  }
}

// Takes the id of a menu or of an item that has a submenu. Menus not built yet are built here;
// null means that the id leads to no built menu.
QMenu *MenuOf(MenuBar *b, int menuId) {
  MenuNode *n = Node(b, menuId);
  if (!n) return nullptr;
  if (n->kind == MenuNode::Item && n->submenu) n = Node(b, n->submenu);
  if (!n || n->kind != MenuNode::Menu) return nullptr;
  if (!n->qmenu) Rebuild(b);
  return n->qmenu;
}

void RebuildMenuBarWidget(Panel *p) {
  MenuBar *b = GetBar(p->menuBar);
  // Read before the bar changes and set again at the end, so the content area stays where it is
  // and the window grows or shrinks around it. In a top-level panel, a bar 22 high that appears
  // over content at top 100 moves the window's upper edge from 100 to 78.
  QRect g = PanelGeometry(p);
  if (!b) {
    if (p->menuW) {
      p->menuW->hide();
      p->menuW->deleteLater();
      p->menuW = nullptr;
    }
  } else {
    if (!p->menuW) {
      p->menuW = new QMenuBar(p->win);
      p->menuW->setNativeMenuBar(false);
      Tag(p->menuW, p->handle, 0);
      if (auto *lay = qobject_cast<QBoxLayout *>(p->win->layout())) lay->insertWidget(0, p->menuW);
    }
    p->menuW->clear();
    if (!b->font.empty() || b->pointSize) p->menuW->setFont(MakeFont(b->font, b->pointSize, false, false, false));
    for (int id : b->menus) {
      MenuNode &m = b->nodes[id];
      if (!m.qmenu) continue;
      p->menuW->addMenu(m.qmenu);
      m.action = m.qmenu->menuAction();
      m.action->setProperty("uiMenuItem", id);
      ApplyNode(b, m);
    }
    // Has to come before SetPanelGeometry, which counts the height of a hidden bar as 0.
    p->menuW->setVisible(b->visible);
  }
  SetPanelGeometry(p, g.top(), g.left(), g.height(), g.width());
}

// Keys of the buttons and menu items of a panel and the panels around it.
bool HandleShortcut(int panel, int key) {
  if (!key) return false;
  for (Panel *p = GetPanel(panel); p; p = GetPanel(p->parent)) {
    for (auto &cp : p->ctrls) {
      Control *c = cp.get();
      if (c->shortcut != key || c->dimmed || c->ctrlMode == VAL_INDICATOR) continue;
      Family f = FamilyOf(c->style);
      // Copied before the callback, which may discard the panel or the control; neither is read
      // after it.
      int ph = p->handle, id = c->id;
      if (f == F_BUTTON) {
        FireCtrl(ph, id, EVENT_COMMIT, 0, 0);
      } else if (f == F_CHECK) {
        // With onVal 1 and offVal 0, a value of 0 becomes 1 and 1 becomes 0; a value that is
        // neither also becomes offVal.
        SetValueFromUser(c, ValueEquals(c->val, c->offVal) ? c->onVal : c->offVal);
      } else {
        SetActiveCtrl(ph, id);
      }
      return true;
    }
    if (MenuBar *b = GetBar(p->menuBar)) {
      // The map holds the items of submenus too, so their keys count as well. The loop ends with
      // the first match, since the callback may change the map.
      for (auto &kv : b->nodes) {
        MenuNode &n = kv.second;
        if (n.kind != MenuNode::Item || n.shortcut != key || n.dimmed) continue;
        FireMenu(b->handle, n.id, p->handle);
        return true;
      }
    }
  }
  return false;
}

}  // namespace ui

using namespace ui;

int NewMenuBar(int panel) {
  EnsureApp();
  if (panel && !GetPanel(panel)) return UIE_INVALID_PANEL;
  int h = NewBarHandle();
  if (h < 0) return h;
  auto *b = new MenuBar;
  b->handle = h;
  S().bars[h] = b;
  if (panel) SetPanelMenuBar(panel, h);
  return h;
}

int LoadMenuBar(int panel, const char *fileName, int resId) {
  return LoadMenuBarFromFile(panel, fileName, resId, !S().renderMode);
}

int DiscardMenuBar(int bar) {
  MenuBar *b = GetBar(bar);
  if (!b) return UIE_INVALID_MENU_BAR;
  for (int i = 1; i < kMaxHandles; ++i)
    if (Panel *p = S().panels[i])
      if (p->menuBar == bar) {
        // Several panels may show the same bar. The field is cleared first, so that
        // RebuildMenuBarWidget finds no bar and takes the widget away.
        p->menuBar = 0;
        RebuildMenuBarWidget(p);
      }
  // No parent widget would delete these menus. One of them may be running a callback right now, so
  // they go once the event loop is back.
  for (auto &kv : b->nodes)
    if (kv.second.qmenu) kv.second.qmenu->deleteLater();
  S().bars[bar] = nullptr;
  delete b;
  return 0;
}

int SetPanelMenuBar(int panel, int bar) {
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  MenuBar *b = nullptr;
  if (bar) {
    b = GetBar(bar);
    if (!b) return UIE_INVALID_MENU_BAR;
  }
  p->menuBar = bar;
  if (b) {
    // Set before Rebuild, which finds the panel's widget through b->panel; clicks on the items are
    // reported for this panel too.
    b->panel = panel;
    Rebuild(b);
  } else RebuildMenuBarWidget(p);
  return 0;
}
int GetPanelMenuBar(int panel) {
  Panel *p = GetPanel(panel);
  if (!p) return UIE_INVALID_PANEL;
  return p->menuBar;
}

int NewMenu(int bar, const char *name, int before) {
  MenuBar *b = GetBar(bar);
  if (!b) return UIE_INVALID_MENU_BAR;
  MenuNode n;
  n.id = NewId(b);
  n.kind = MenuNode::Menu;
  n.text = name ? name : "";
  b->nodes[n.id] = n;
  InsertBefore(b->menus, n.id, before);
  Rebuild(b);
  return n.id;
}
int NewSubMenu(int bar, int item) {
  MenuBar *b = GetBar(bar);
  if (!b) return UIE_INVALID_MENU_BAR;
  MenuNode *it = Node(b, item);
  if (!it || it->kind != MenuNode::Item) return UIE_INVALID_MENU_ITEM;
  if (it->submenu) return it->submenu;
  MenuNode n;
  n.id = NewId(b);
  n.kind = MenuNode::Menu;
  n.text = it->text;
  // The submenu stands in no children list and not in b->menus; the item's submenu field is the
  // link to it.
  n.parent = 0;
  it->submenu = n.id;
  b->nodes[n.id] = n;
  Rebuild(b);
  return n.id;
}
// Adds an item or separator to a menu (or to the submenu of an item),
// before the given item or at the end.
static int AddToMenu(int bar, int menu, int before, MenuNode n) {
  MenuBar *b = GetBar(bar);
  if (!b) return UIE_INVALID_MENU_BAR;
  MenuNode *m = Node(b, menu);
  if (m && m->kind == MenuNode::Item && m->submenu) m = Node(b, m->submenu);
  if (!m || m->kind != MenuNode::Menu) return UIE_INVALID_MENU_ITEM;
  int mid = m->id;
  n.id = NewId(b);
  n.parent = mid;
  b->nodes[n.id] = n;
  InsertBefore(b->nodes[mid].children, n.id, before);
  Rebuild(b);
  return n.id;
}
int NewMenuItem(int bar, int menu, const char *name, int before, int key, MenuCallbackPtr fn, void *data) {
  MenuNode n;
  n.kind = MenuNode::Item;
  n.text = name ? name : "";
  n.shortcut = key;
  n.cb = fn;
  n.cbData = data;
  return AddToMenu(bar, menu, before, n);
}
int InsertSeparator(int bar, int menu, int before) {
  MenuNode n;
  n.kind = MenuNode::Separator;
  return AddToMenu(bar, menu, before, n);
}
int DiscardMenuItem(int bar, int item) {
  MenuBar *b = GetBar(bar);
  if (!b) return UIE_INVALID_MENU_BAR;
  MenuNode *n = Node(b, item);
  if (!n || n->kind == MenuNode::Menu) return UIE_INVALID_MENU_ITEM;
  RemoveNode(b, item);
  Rebuild(b);
  return 0;
}
int DiscardMenu(int bar, int menu) {
  MenuBar *b = GetBar(bar);
  if (!b) return UIE_INVALID_MENU_BAR;
  MenuNode *n = Node(b, menu);
  if (!n || n->kind != MenuNode::Menu) return UIE_INVALID_MENU_ITEM;
  RemoveNode(b, menu);
  Rebuild(b);
  return 0;
}
int EmptyMenu(int bar, int menu) {
  MenuBar *b = GetBar(bar);
  if (!b) return UIE_INVALID_MENU_BAR;
  MenuNode *n = Node(b, menu);
  if (n && n->kind == MenuNode::Item && n->submenu) n = Node(b, n->submenu);
  if (!n || n->kind != MenuNode::Menu) return UIE_INVALID_MENU_ITEM;
  for (int ch : std::vector<int>(n->children)) RemoveNode(b, ch);
  Rebuild(b);
  return 0;
}

int UiSetMenuBarAttribute(int bar, int id, int attr, UiValue v) {
  MenuBar *b = GetBar(bar);
  if (!b) return UIE_INVALID_MENU_BAR;
  long long n = 0;
  std::string s;
  void *ptr = nullptr;
  bool isInt = InInt(v, &n), isText = InText(v, &s);
  if (id == 0) {
    switch (attr) {
      case ATTR_MENU_BAR_VISIBLE: case ATTR_VISIBLE:
        if (!isInt) return UIE_WRONG_TYPE;
        b->visible = n;
        if (Panel *p = GetPanel(b->panel))
          if (p->menuBar == bar) RebuildMenuBarWidget(p);
        return 0;
      // The font and the point size are read when the QMenus are made, so a change needs a rebuild
      // and not just ApplyNode.
      case ATTR_TEXT_FONT: if (!isText) return UIE_WRONG_TYPE; b->font = s; Rebuild(b); return 0;
      case ATTR_TEXT_POINT_SIZE: if (!isInt) return UIE_WRONG_TYPE; b->pointSize = int(n); Rebuild(b); return 0;
    }
    return UIE_INVALID_ATTRIBUTE;
  }
  MenuNode *node = Node(b, id);
  if (!node) return UIE_INVALID_MENU_ITEM;
  switch (attr) {
    case ATTR_ITEM_NAME: case ATTR_MENU_NAME: if (!isText) return UIE_WRONG_TYPE; node->text = s; break;
    case ATTR_CHECKED: if (!isInt) return UIE_WRONG_TYPE; node->checked = n; break;
    case ATTR_DIMMED: if (!isInt) return UIE_WRONG_TYPE; node->dimmed = n; break;
    case ATTR_VISIBLE: if (!isInt) return UIE_WRONG_TYPE; node->visible = n; break;
    case ATTR_BOLD: if (!isInt) return UIE_WRONG_TYPE; node->bold = n; break;
    case ATTR_SHORTCUT_KEY: if (!isInt) return UIE_WRONG_TYPE; node->shortcut = int(n); break;
    case ATTR_CALLBACK_DATA: if (!InPtr(v, &ptr)) return UIE_WRONG_TYPE; node->cbData = ptr; return 0;
    case ATTR_CALLBACK_FUNCTION_POINTER:
      if (!InPtr(v, &ptr)) return UIE_WRONG_TYPE;
      node->cb = reinterpret_cast<MenuCallbackPtr>(ptr);
      node->cbName.clear();
      return 0;
    case ATTR_IMAGE_FILE:
      if (!isText) return UIE_WRONG_TYPE;
      node->image = s.empty() ? QImage() : LoadImageFile(s.c_str());
      if (!s.empty() && node->image.isNull()) return Fail(UIE_FILE_NOT_FOUND, "cannot read the image " + s);
      break;
    case ATTR_BITMAP: {
      if (!isInt) return UIE_WRONG_TYPE;
      QImage *img = n ? GetBitmap(int(n)) : nullptr;
      if (n && !img) return UIE_INVALID_BITMAP;
      node->image = img ? *img : QImage();
      break;
    }
    default: return UIE_INVALID_ATTRIBUTE;
  }
  // The structure is unchanged, so the one action is updated in place and the open menus stay.
  ApplyNode(b, *node);
  return 0;
}

int UiGetMenuBarAttribute(int bar, int id, int attr, UiOut out) {
  MenuBar *b = GetBar(bar);
  if (!b) return UIE_INVALID_MENU_BAR;
  if (id == 0) {
    switch (attr) {
      case ATTR_MENU_BAR_VISIBLE: case ATTR_VISIBLE: return WriteInt(out, b->visible);
      case ATTR_FIRST_ITEM_ID: return WriteInt(out, b->menus.empty() ? 0 : b->menus.front());
      case ATTR_NUM_MENU_ITEMS: return WriteInt(out, int(b->menus.size()));
      case ATTR_CONSTANT_NAME: return WriteText(out, b->constName);
      case ATTR_TEXT_FONT: return WriteText(out, b->font);
      case ATTR_TEXT_POINT_SIZE: return WriteInt(out, b->pointSize ? b->pointSize : 13);
    }
    return UIE_INVALID_ATTRIBUTE;
  }
  MenuNode *node = Node(b, id);
  if (!node) return UIE_INVALID_MENU_ITEM;
  // A submenu has parent 0 but is not in b->menus, so its next item is reported as 0.
  const std::vector<int> *siblings = node->parent ? &b->nodes[node->parent].children : &b->menus;
  switch (attr) {
    case ATTR_ITEM_NAME: case ATTR_MENU_NAME: return WriteText(out, node->text);
    case ATTR_CHECKED: return WriteInt(out, node->checked);
    case ATTR_DIMMED: return WriteInt(out, node->dimmed);
    case ATTR_VISIBLE: return WriteInt(out, node->visible);
    case ATTR_BOLD: return WriteInt(out, node->bold);
    case ATTR_SHORTCUT_KEY: return WriteInt(out, node->shortcut);
    case ATTR_CALLBACK_DATA: return WritePtr(out, node->cbData);
    case ATTR_CALLBACK_FUNCTION_POINTER: return WritePtr(out, reinterpret_cast<void *>(node->cb));
    case ATTR_CALLBACK_NAME: return WriteText(out, node->cbName);
    case ATTR_CONSTANT_NAME: return WriteText(out, node->constName);
    case ATTR_SUBMENU_ID: return WriteInt(out, node->submenu);
    case ATTR_IS_SEPARATOR: return WriteInt(out, node->kind == MenuNode::Separator);
    case ATTR_BITMAP: return WriteInt(out, node->image.isNull() ? 0 : AddBitmap(node->image));
    case ATTR_FIRST_ITEM_ID: {
      MenuNode *m = node->kind == MenuNode::Item && node->submenu ? Node(b, node->submenu) : node;
      return WriteInt(out, m && !m->children.empty() ? m->children.front() : 0);
    }
    case ATTR_NUM_MENU_ITEMS: {
      MenuNode *m = node->kind == MenuNode::Item && node->submenu ? Node(b, node->submenu) : node;
      return WriteInt(out, m ? int(m->children.size()) : 0);
    }
    case ATTR_NEXT_ITEM_ID: {
      auto it = std::find(siblings->begin(), siblings->end(), id);
      // For children {4, 7, 9}, id 7 gives 9 and id 9 gives 0.
      return WriteInt(out, it != siblings->end() && it + 1 != siblings->end() ? *(it + 1) : 0);
    }
  }
  return UIE_INVALID_ATTRIBUTE;
}

int InstallMenuCallback(int bar, int item, MenuCallbackPtr fn, void *data) {
  MenuBar *b = GetBar(bar);
  if (!b) return UIE_INVALID_MENU_BAR;
  MenuNode *n = Node(b, item);
  if (!n) return UIE_INVALID_MENU_ITEM;
  n->cb = fn;
  n->cbData = data;
  n->cbName.clear();
  return 0;
}

int RunPopupMenu(int bar, int menuId, int panel, int top, int left, int ctrlTop, int ctrlLeft, int ctrlHeight,
                 int ctrlWidth) {
  MenuBar *b = GetBar(bar);
  if (!b) return UIE_INVALID_MENU_BAR;
  QMenu *m = MenuOf(b, menuId);
  if (!m) return UIE_INVALID_MENU_ITEM;
  Panel *p = GetPanel(panel);
  if (panel && !p) return UIE_INVALID_PANEL;
  UiPopupRequest req;
  req.kind = UI_POPUP_MENU;
  req.menuBar = bar;
  req.menuId = menuId;
  req.panel = panel;
  MenuNode *mn = Node(b, menuId);
  if (mn && mn->kind == MenuNode::Item && mn->submenu) mn = Node(b, mn->submenu);
  req.title = mn ? mn->text : std::string();
  // MenuOf found the menu by the same steps, so mn is not null here. Offered is what an operator
  // could choose at the first level: no separators, no dimmed or hidden items, and no items that
  // open a submenu.
  for (int id : mn->children) {
    MenuNode *n = Node(b, id);
    if (n && n->kind == MenuNode::Item && !n->dimmed && n->visible && !n->submenu) req.menuItems.push_back(id);
  }
  UiPopupAnswer ans;
  if (HookAnswer(req, ans)) {
    int item = ans.result;
    if (item > 0 && std::find(req.menuItems.begin(), req.menuItems.end(), item) != req.menuItems.end()) {
      // No QMenu was shown, so no click fires the callback; after exec below, the action's own
      // signal has done it. An answer outside the offered list counts as no choice.
      FireMenu(bar, item, panel);
      return item;
    }
    return 0;
  }
  QPoint at(left, top);
  // When a control's box is given, the menu opens at its lower left corner: top 40, height 25 and
  // left 10 give (10, 65).
  if (ctrlHeight > 0 || ctrlWidth > 0) at = QPoint(ctrlLeft, ctrlTop + ctrlHeight);
  QPoint g = p && p->canvas ? p->canvas->mapToGlobal(at) : QCursor::pos();
  // The click handler takes its panel from b->panel, so the field is lent to this popup while it
  // runs.
  int oldPanel = b->panel;
  if (panel) b->panel = panel;
  QAction *a = m->exec(g);
  // exec runs an event loop in which a callback may have discarded the bar, so it is looked up
  // anew before the old panel is put back.
  b = GetBar(bar);
  if (b) b->panel = oldPanel;
  return a ? a->property("uiMenuItem").toInt() : 0;
}
