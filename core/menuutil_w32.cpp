// Dynamic menu lists (the recent files of the File menu), their transfer into
// INI sections together with the file popups' folder history, and the
// transfer of a whole INI object to and from a registry key.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/sys/files.h"
#include "platform/sys/ini.h"
#include "platform/sys/registry.h"
#include "platform/ui/ui.h"

namespace {

// One entry of a list. text holds 32 characters and the end mark. menuItem is 0 while the entry
// has no item in the menu. checked is a copy of the menu's own state, which Rebuild reads back
// before it discards the item. data is not freed here: the list's callback gets it when the entry
// is removed.
struct MenuListItem {
    char text[33];
    int menuItem;
    void* data;
    int checked;
};

// A list and its place in a menu. items is the master copy, from top to bottom; Rebuild derives
// the menu items and separators from it. Positions given to callers count from 1. A separator id
// of 0 means that the separator is not in the menu.
struct MenuList {
    int id;
    int menuBar, menuId, beforeItem;
    int maxItems;
    MenuListCallbackPtr callback;
    int sepAbove, sepBelow, sepAboveId, sepBelowId;
    int singleCheck, checkNew, allowDuplicates, numbering;
    std::vector<MenuListItem> items;
};

// Allocated with the first list and deleted with the last. The lists lie in the vector by value,
// so a pointer from Find is good only until a list is created or discarded.
std::vector<MenuList>* g_lists = nullptr;  // the registry of menu lists
// Keeps counting after lists are discarded, so an old id finds nothing instead of a newer list.
int g_nextId = 1;

MenuList* Find(int id) {
    if (!g_lists) return nullptr;
    for (auto& l : *g_lists)
        if (l.id == id) return &l;
    return nullptr;
}

// Takes the entry out of the menu and reports it, but leaves it in items; the caller erases it
// afterwards. The callback is the last to see data and has to release it if it was allocated. It
// must not create or discard lists, because l refers into the vector of lists.
void Removed(MenuList& l, int position, MenuListItem& it) {
    if (it.menuItem) DiscardMenuItem(l.menuBar, it.menuItem);
    it.menuItem = 0;
    if (l.callback) l.callback(l.id, position, MENULIST_EVENT_REMOVED, it.data);
}

void ItemChosen(int, int menuItem, void* data, int) {
    // The menu item carries the id of the list instead of a pointer, since the lists may move in
    // their vector.
    int id = static_cast<int>(reinterpret_cast<intptr_t>(data));
    MenuList* l = Find(id);
    if (!l) return;
    // The entry is found by its menu item id, because its position changes as entries come and go.
    for (size_t i = 0; i < l->items.size(); ++i)
        if (l->items[i].menuItem == menuItem) {
            // The loop is left at once after the call, so it does not go on over a list that the
            // callback may have changed.
            if (l->callback) l->callback(id, static_cast<int>(i) + 1, MENULIST_EVENT_CHOSEN, l->items[i].data);
            return;
        }
}

std::string MenuText(const MenuList& l, int k, const char* text) {
    char buf[64];
    // Entries 1 to 9 get a digit and 10 to 35 a letter, so entry 12 gets 'C'; later ones get the
    // bare text.
    if (l.numbering && k <= 9) std::snprintf(buf, sizeof buf, "__%d %s", k, text);
    else if (l.numbering && k <= 35) std::snprintf(buf, sizeof buf, "__%c %s", 'A' + (k - 10), text);
    else std::snprintf(buf, sizeof buf, "%s", text);
    return buf;
}

// Brings the menu in line with items: drops what exceeds the limit, takes the old items and
// separators out, and inserts them all again. Menu item ids change each time, so none may be kept
// across a call.
void Rebuild(MenuList& l) {
    // Entries leave from the end, each one reported to the callback while it is still at the
    // position given.
    while (static_cast<int>(l.items.size()) > l.maxItems) {
        int pos = static_cast<int>(l.items.size());
        Removed(l, pos, l.items.back());
        l.items.pop_back();
    }
    // The check marks are saved before the items go. The menu's state overrides the copy in the
    // list, so a change made only to checked must reach the menu through SyncChecks first.
    for (auto& it : l.items)
        if (it.menuItem) {
            GetMenuBarAttribute(l.menuBar, it.menuItem, ATTR_CHECKED, &it.checked);
            DiscardMenuItem(l.menuBar, it.menuItem);
            it.menuItem = 0;
        }
    if (l.sepAboveId) DiscardMenuItem(l.menuBar, l.sepAboveId);
    if (l.sepBelowId) DiscardMenuItem(l.menuBar, l.sepBelowId);
    l.sepAboveId = l.sepBelowId = 0;
    // An empty list shows no separators either.
    if (l.items.empty()) return;
    int before = l.beforeItem > 0 ? l.beforeItem : -1;
    if (l.sepBelow) {
        int s = InsertSeparator(l.menuBar, l.menuId, before);
        if (s > 0) before = l.sepBelowId = s;
    }
    // Inserted from the bottom up, each item before the previous one: for A, B, C first C, then B
    // before C, then A before B. k is still the position from the top, so the numbering comes out
    // right.
    for (int k = static_cast<int>(l.items.size()); k >= 1; --k) {
        MenuListItem& it = l.items[static_cast<size_t>(k - 1)];
        int id = NewMenuItem(l.menuBar, l.menuId, MenuText(l, k, it.text).c_str(), before, 0, ItemChosen,
                             reinterpret_cast<void*>(static_cast<intptr_t>(l.id)));
        // An item the menu refuses stays in the list with id 0, and the next one goes before the
        // last that succeeded, so the order holds.
        if (id <= 0) continue;
        it.menuItem = id;
        SetMenuBarAttribute(l.menuBar, id, ATTR_CHECKED, it.checked);
        before = id;
    }
    if (l.sepAbove) {
        int s = InsertSeparator(l.menuBar, l.menuId, before);
        if (s > 0) l.sepAboveId = s;
    }
}

void SyncChecks(MenuList& l) {
    for (auto& it : l.items)
        if (it.menuItem) SetMenuBarAttribute(l.menuBar, it.menuItem, ATTR_CHECKED, it.checked);
}

void RemoveDuplicates(MenuList& l) {
    for (size_t i = 0; i < l.items.size(); ++i)
        for (size_t j = i + 1; j < l.items.size();) {
            if (std::strcmp(l.items[i].text, l.items[j].text) == 0) {
                // j stays where it is after an erase, because the next entry has moved into that
                // place.
                Removed(l, static_cast<int>(j) + 1, l.items[j]);
                l.items.erase(l.items.begin() + static_cast<long>(j));
            } else {
                ++j;
            }
        }
}

// Keys "prefix<number>" of a section: the highest number, and the number of
// the key holding value (0 when none).
void ScanHistory(IniText ini, const char* section, const char* prefix, const char* value, int* high, int* found) {
    *high = *found = 0;
    size_t pl = std::strlen(prefix);
    int n = Ini_NumberOfItems(ini, section);
    for (int i = 1; i <= n; ++i) {
        char* tag = nullptr;
        if (Ini_NthItemName(ini, section, i, &tag) <= 0 || !tag) continue;
        // The prefix matches in any case, but only digits may follow it: with prefix "file",
        // "File12" gives 12, while "file" and "file1a" are skipped.
        if (strncasecmp(tag, prefix, pl) != 0 || !tag[pl]) continue;
        const char* d = tag + pl;
        bool digits = true;
        for (const char* q = d; *q; ++q)
            if (!std::isdigit(static_cast<unsigned char>(*q))) digits = false;
        if (!digits) continue;
        int k = std::atoi(d);
        if (k > *high) *high = k;
        const char* v = nullptr;
        // If several keys hold the value, the first in the order of the section is reported, not
        // the one with the lowest number.
        if (value && Ini_GetPointerToRawString(ini, section, tag, &v) > 0 && v && std::strcmp(v, value) == 0 &&
            !*found)
            *found = k;
    }
}

std::string Key(const char* prefix, int k) {
    char buf[300];
    std::snprintf(buf, sizeof buf, "%s%d", prefix, k);
    return buf;
}

// Puts value at number 1 and moves the others down as far as its old place. With A, B, C under 1
// to 3 and a limit of 5, pushing C moves B to 3 and A to 2, which gives C, A, B. With a limit of
// 3, pushing a new D gives D, A, B, and C drops out.
void PushHistory(IniText ini, const char* section, const char* prefix, const char* value, int maxKeys) {
    int high = 0, found = 0;
    ScanHistory(ini, section, prefix, value, &high, &found);
    if (found == 1) return;
    // Goes from the highest number down, so each value is copied onward before its key is
    // overwritten.
    for (int k = high; k >= 1; --k) {
        std::string key = Key(prefix, k);
        // Keys above the limit are removed. The key at the limit is not moved on, and its value is
        // lost when the one before it arrives.
        if (k > maxKeys) {
            Ini_RemoveItem(ini, section, key.c_str());
        } else if (k < maxKeys && (!found || k < found)) {
            const char* v = nullptr;
            if (Ini_GetPointerToRawString(ini, section, key.c_str(), &v) > 0 && v) {
                // v points into the INI object, which the next call changes, so the text is copied
                // first.
                std::string copy = v;
                Ini_PutRawString(ini, section, Key(prefix, k + 1).c_str(), copy.c_str());
            }
        }
    }
    Ini_PutRawString(ini, section, Key(prefix, 1).c_str(), value);
}

// Returns a heap block that the caller owns, or NULL when memory runs out.
char* CopyText(const char* s) {
    size_t n = std::strlen(s) + 1;
    auto* p = static_cast<char*>(MemAlloc(MEM_HERE, n));
    if (p) std::memcpy(p, s, n);
    return p;
}

}  // namespace

int CreateMenuList(int menuBar, int menuId, int beforeItem, int maxItems, MenuListCallbackPtr callback) {
    if (!g_lists) {
        g_lists = new (std::nothrow) std::vector<MenuList>();
        if (!g_lists) return -1;
    }
    // One place in a menu holds one list. A second call for it returns the existing id and ignores
    // its own maxItems and callback.
    for (auto& l : *g_lists)
        if (l.menuBar == menuBar && l.menuId == menuId && l.beforeItem == beforeItem) return l.id;
    MenuList l{};
    l.id = g_nextId++;
    l.menuBar = menuBar;
    l.menuId = menuId;
    l.beforeItem = beforeItem;
    l.maxItems = maxItems;
    l.callback = callback;
    // Duplicates are allowed at first; the other options start at 0, that is, switched off.
    l.allowDuplicates = 1;
    g_lists->push_back(l);
    return l.id;
}

int DiscardMenuList(int id) {
    MenuList* l = Find(id);
    if (!l) return 0;
    // From the last entry to the first, so each position reported is where the entry really
    // stands.
    for (int k = static_cast<int>(l->items.size()); k >= 1; --k) Removed(*l, k, l->items[static_cast<size_t>(k - 1)]);
    l->items.clear();
    if (l->sepAboveId) DiscardMenuItem(l->menuBar, l->sepAboveId);
    if (l->sepBelowId) DiscardMenuItem(l->menuBar, l->sepBelowId);
    // Searched by id again, since erase needs the index and Find gives only a pointer.
    for (size_t i = 0; i < g_lists->size(); ++i)
        if ((*g_lists)[i].id == id) {
            g_lists->erase(g_lists->begin() + static_cast<long>(i));
            break;
        }
    if (g_lists->empty()) {
        delete g_lists;
        g_lists = nullptr;
    }
    return 1;
}

int GetMenuListCount(int id) {
    MenuList* l = Find(id);
    return l ? static_cast<int>(l->items.size()) : 0;
}

// Inserts before position, counted from 1; 0 means at the end and a negative value at the top. On
// 0 the data stays with the caller. On 1 it belongs to the list, and the callback will get it when
// the entry goes.
int AddMenuListItem(int id, int position, const char* text, void* data) {
    MenuList* l = Find(id);
    if (!l || !text || !*text) return 0;
    if (!l->allowDuplicates) {
        for (size_t i = 0; i < l->items.size(); ++i)
            if (std::strcmp(l->items[i].text, text) == 0) {
                // the caller's data is not freed here: the callback owns it
                Removed(*l, static_cast<int>(i) + 1, l->items[i]);
                l->items.erase(l->items.begin() + static_cast<long>(i));
                // The removal has moved later places up by one. In A, B, C, adding A at 3 removes
                // the old A, makes the position 2 and gives B, A, C.
                if (position > static_cast<int>(i) + 1) position -= 1;
                if (position == 0 && static_cast<int>(i) + 1 <= 1) position = -1;
                break;
            }
    }
    MenuListItem it{};
    std::snprintf(it.text, sizeof it.text, "%.32s", text);
    it.data = data;
    it.checked = l->checkNew;
    if (l->checkNew && l->singleCheck)
        for (auto& o : l->items) o.checked = 0;
    // Turns the position into an index: -1 gives 0, 3 gives 2, and 0 gives the end. A position
    // past the end is held there by the next line.
    size_t at = position < 0 ? 0 : position == 0 ? l->items.size() : static_cast<size_t>(position - 1);
    if (at > l->items.size()) at = l->items.size();
    l->items.insert(l->items.begin() + static_cast<long>(at), it);
    // If the list is now too long, its last entry is dropped. That can be the new one itself: at a
    // limit of 3, a fourth entry added at the end goes straight to the callback, and the result is
    // still 1.
    Rebuild(*l);
    return 1;
}

// The type behind value depends on attr: a callback pointer, a data pointer, 33 bytes of text, or
// else an int. Attributes of the list itself ignore position; those of an entry need one from 1 to
// the count, otherwise the result is -1.
int GetMenuListAttr(int id, int position, int attr, void* value) {
    MenuList* l = Find(id);
    if (!l || !value || attr < 1 || attr > 16) return -1;
    int* iv = static_cast<int*>(value);
    switch (attr) {
        case ATTR_ML_MAX_ITEMS: *iv = l->maxItems; return 0;
        case ATTR_ML_SEPARATOR_ABOVE: *iv = l->sepAbove; return 0;
        case ATTR_ML_SEPARATOR_BELOW: *iv = l->sepBelow; return 0;
        case ATTR_ML_SINGLE_CHECK: *iv = l->singleCheck; return 0;
        case ATTR_ML_CHECK_NEW: *iv = l->checkNew; return 0;
        case ATTR_ML_ALLOW_DUPLICATES: *iv = l->allowDuplicates; return 0;
        case ATTR_ML_MENU_BAR: *iv = l->menuBar; return 0;
        case ATTR_ML_MENU_ID: *iv = l->menuId; return 0;
        case ATTR_ML_BEFORE_ITEM: *iv = l->beforeItem; return 0;
        case ATTR_ML_CALLBACK: *static_cast<MenuListCallbackPtr*>(value) = l->callback; return 0;
        case ATTR_ML_NUMBERING: *iv = l->numbering; return 0;
        default: break;
    }
    if (position < 1 || position > static_cast<int>(l->items.size())) return -1;
    MenuListItem& it = l->items[static_cast<size_t>(position - 1)];
    switch (attr) {
        case ATTR_ML_ITEM_ID: *iv = it.menuItem; return 0;
        // Copies all 33 bytes whatever the length of the text, so the caller's buffer must hold
        // that many.
        case ATTR_ML_ITEM_TEXT: std::memcpy(value, it.text, 33); return 0;
        case ATTR_ML_ITEM_TEXT_LENGTH: *iv = static_cast<int>(std::strlen(it.text)); return 0;
        case ATTR_ML_ITEM_DATA: *static_cast<void**>(value) = it.data; return 0;
        default: *iv = it.checked; return 0;
    }
}

// value is the new value itself, a number or a pointer cast to intptr_t, not the address of one as
// in GetMenuListAttr.
int SetMenuListAttr(int id, int position, int attr, intptr_t value) {
    MenuList* l = Find(id);
    if (!l || attr < 1 || attr > 16) return -1;
    int v = static_cast<int>(value);
    switch (attr) {
        case ATTR_ML_MAX_ITEMS: {
            // Only a lower limit can push entries out; a higher one changes nothing in the menu.
            bool lower = v < l->maxItems;
            l->maxItems = v;
            if (lower) Rebuild(*l);
            return 0;
        }
        case ATTR_ML_SEPARATOR_ABOVE: l->sepAbove = v != 0; Rebuild(*l); return 0;
        case ATTR_ML_SEPARATOR_BELOW: l->sepBelow = v != 0; Rebuild(*l); return 0;
        case ATTR_ML_SINGLE_CHECK: {
            l->singleCheck = v != 0;
            if (l->singleCheck) {
                // The topmost checked entry keeps its mark, and the others lose theirs.
                bool seen = false;
                for (auto& it : l->items) {
                    if (it.checked && seen) it.checked = 0;
                    if (it.checked) seen = true;
                }
                // Must come before Rebuild, which reads the marks back from the menu and would
                // otherwise restore those just cleared.
                SyncChecks(*l);
                Rebuild(*l);
            }
            return 0;
        }
        // Applies to entries added from now on; existing marks stay.
        case ATTR_ML_CHECK_NEW: l->checkNew = v != 0; return 0;
        case ATTR_ML_ALLOW_DUPLICATES:
            l->allowDuplicates = v != 0;
            if (!l->allowDuplicates) {
                // Earlier duplicates go at once, so AddMenuListItem can stop at the first match it
                // finds.
                RemoveDuplicates(*l);
                Rebuild(*l);
            }
            return 0;
        case ATTR_ML_MENU_BAR: return -1;
        case ATTR_ML_MENU_ID:
        case ATTR_ML_BEFORE_ITEM: {
            // the items leave the old place before the list moves
            for (auto& it : l->items)
                if (it.menuItem) {
                    // Rebuild reads marks only from items still in the menu, and these leave it
                    // here, so their state is saved first.
                    GetMenuBarAttribute(l->menuBar, it.menuItem, ATTR_CHECKED, &it.checked);
                    DiscardMenuItem(l->menuBar, it.menuItem);
                    it.menuItem = 0;
                }
            if (l->sepAboveId) DiscardMenuItem(l->menuBar, l->sepAboveId);
            if (l->sepBelowId) DiscardMenuItem(l->menuBar, l->sepBelowId);
            // With the ids at 0 Rebuild does not discard the same separators a second time.
            l->sepAboveId = l->sepBelowId = 0;
            (attr == ATTR_ML_MENU_ID ? l->menuId : l->beforeItem) = v;
            Rebuild(*l);
            return 0;
        }
        case ATTR_ML_CALLBACK: l->callback = reinterpret_cast<MenuListCallbackPtr>(value); return 0;
        case ATTR_ML_NUMBERING: {
            bool changed = (v != 0) != (l->numbering != 0);
            l->numbering = v != 0;
            // The numbers are part of the item texts, so a real change means new items.
            if (changed) Rebuild(*l);
            return 0;
        }
        default: break;
    }
    if (position < 1 || position > static_cast<int>(l->items.size())) return -1;
    MenuListItem& it = l->items[static_cast<size_t>(position - 1)];
    switch (attr) {
        case ATTR_ML_ITEM_TEXT:
            std::snprintf(it.text, sizeof it.text, "%.32s", reinterpret_cast<const char*>(value));
            Rebuild(*l);
            return 0;
        // The old data is neither freed nor reported to the callback; the caller must release it.
        case ATTR_ML_ITEM_DATA: it.data = reinterpret_cast<void*>(value); return 0;
        case ATTR_ML_ITEM_CHECKED:
            // Setting a mark clears the others first in single-check mode; clearing one leaves the
            // rest alone.
            if (v && l->singleCheck)
                for (auto& o : l->items) o.checked = 0;
            it.checked = v != 0;
            SyncChecks(*l);
            return 0;
        default: return -1;  // 12 and 14 cannot be set
    }
}

int SaveMenuListToIni(int id, IniText ini, const char* section, const char* prefix) {
    MenuList* l = Find(id);
    if (!l || !ini || !section || !prefix) return 0;
    int n = static_cast<int>(l->items.size());
    if (n > l->maxItems) n = l->maxItems;
    // Each push goes to number 1, so the last entry is pushed first, and the first entry ends up
    // at prefix1.
    for (int k = n; k >= 1; --k) {
        const MenuListItem& it = l->items[static_cast<size_t>(k - 1)];
        // Data that is not null is read as a C string, the full path behind the shortened text. A
        // list saved here must therefore hold strings or NULL as data.
        PushHistory(ini, section, prefix, it.data ? static_cast<const char*>(it.data) : it.text, l->maxItems);
    }
    // Removes what an earlier, longer list left behind, up to the first gap in the numbers.
    for (int k = n + 1; Ini_ItemExists(ini, section, Key(prefix, k).c_str()); ++k)
        Ini_RemoveItem(ini, section, Key(prefix, k).c_str());
    return 1;
}

int LoadMenuListFromIni(int id, IniText ini, const char* section, const char* prefix) {
    MenuList* l = Find(id);
    if (!l || !ini || !section || !prefix) return 0;
    int N = Ini_NumberOfItems(ini, section);
    // Counts down and adds each value at the top, so prefix1 ends up first. N is the number of
    // items in the section, so a key numbered higher than that is not read.
    for (int k = N; k >= 1; --k) {
        std::string key = Key(prefix, k);
        if (key.size() > 19) continue;
        const char* v = nullptr;
        if (Ini_GetPointerToRawString(ini, section, key.c_str(), &v) <= 0 || !v || !*v) continue;
        std::string value = v;
        char* copy = CopyText(value.c_str());
        // The menu shows at most 32 characters, while the full path goes along as data. Once the
        // entry is accepted, the copy belongs to the list and its callback has to free it; if it
        // is refused, the copy is freed here.
        if (!AddMenuListItem(id, -1, ShortenPathText(nullptr, value.c_str(), 32), copy)) {
            MemFree(copy);
            break;
        }
    }
    return 1;
}

int SaveDirHistoryToIni(IniText ini, const char* section, const char* prefix) {
    if (!ini || !section || !prefix) return 0;
    int n = GetFileSelectDirHistoryCount();
    // The popups report the newest folder first; pushed oldest first, the
    // newest lands in prefix1, so that loading restores the same order.
    for (int i = n - 1; i >= 0; --i) {
        char folder[MAX_PATHNAME_LEN] = {0};
        if (GetFileSelectDirHistory(i, folder, sizeof folder) < 0 || !folder[0]) continue;
        PushHistory(ini, section, prefix, folder, n);
    }
    return 1;
}

int LoadDirHistoryFromIni(IniText ini, const char* section, const char* prefix) {
    if (!ini || !section || !prefix) return 0;
    // The present history is dropped first, even when the section then has nothing to add.
    ClearFileSelectDirHistory();
    int N = Ini_NumberOfItems(ini, section);
    // The highest number, the oldest folder, is added first, so the newest one is added last.
    for (int k = N; k >= 1; --k) {
        const char* v = nullptr;
        if (Ini_GetPointerToRawString(ini, section, Key(prefix, k).c_str(), &v) > 0 && v && *v)
            AddFileSelectDirHistory(v);
    }
    return 1;
}

// Each subkey of keyPath becomes a section and each of its values an item; deeper levels are not
// read. Returns 0, -1 for a bad root or INI object, or the registry's error code. After an error
// the INI object keeps what was read up to then.
int ReadRegIntoIni(IniText ini, int root, const char* keyPath) {
    HKEY rootKey = RegRootKey(root);
    if (!rootKey || !ini) return -1;
    HKEY key = nullptr;
    LONG rc = RegOpenKeyEx(rootKey, keyPath, 0, KEY_READ, &key);
    if (rc) return static_cast<int>(rc);
    for (DWORD i = 0;; ++i) {
        char sub[256];
        DWORD subLen = sizeof sub;
        rc = RegEnumKeyEx(key, i, sub, &subLen, nullptr, nullptr, nullptr, nullptr);
        // Running out of subkeys is the normal end of the loop, so it must not be returned as an
        // error.
        if (rc == ERROR_NO_MORE_ITEMS) {
            rc = 0;
            break;
        }
        if (rc) break;
        HKEY sk = nullptr;
        if ((rc = RegOpenKeyEx(key, sub, 0, KEY_READ, &sk)) != 0) break;
        for (DWORD j = 0;; ++j) {
            char name[256];
            DWORD nameLen = sizeof name, type = 0, size = 0;
            // This call asks only for the name and the size; the data is fetched below into a
            // block made to fit.
            rc = RegEnumValue(sk, j, name, &nameLen, nullptr, &type, nullptr, &size);
            if (rc == ERROR_NO_MORE_ITEMS) {
                rc = 0;
                break;
            }
            if (rc) break;
            // The extra zero byte ends the string even if the registry holds it without an end
            // mark.
            std::vector<BYTE> data(size + 1, 0);
            DWORD got = size;
            rc = RegQueryValueEx(sk, name, nullptr, &type, data.data(), &got);
            if (rc) break;
            Ini_PutRawString(ini, sub, name, reinterpret_cast<const char*>(data.data()));
        }
        // Closed before rc is tested, so the handle is released after an error as well.
        RegCloseKey(sk);
        if (rc) break;
    }
    RegCloseKey(key);
    return static_cast<int>(rc);
}

// Writes each section as a subkey and each item as a text value. It stops at the first registry
// error and returns its code; what was written before stays. Both handles are closed on that way
// out too.
int WriteIniIntoReg(IniText ini, int root, const char* keyPath, int deleteFirst) {
    HKEY rootKey = RegRootKey(root);
    if (!rootKey || !ini) return -1;
    HKEY key = nullptr;
    LONG rc = RegCreateKeyEx(rootKey, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                             nullptr);
    if (rc) return static_cast<int>(rc);
    int sections = Ini_NumberOfSections(ini);
    for (int s = 1; s <= sections && !rc; ++s) {
        char* name = nullptr;
        if (Ini_NthSectionName(ini, s, &name) <= 0 || !name) continue;
        std::string section = name;
        // Clears only subkeys that have a section of the same name, so others under keyPath
        // survive. The result is ignored, because a missing subkey is no error here.
        if (deleteFirst) RegDeleteTree(key, section.c_str());
        HKEY sk = nullptr;
        rc = RegCreateKeyEx(key, section.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &sk,
                            nullptr);
        if (rc) break;
        int items = Ini_NumberOfItems(ini, section.c_str());
        for (int i = 1; i <= items && !rc; ++i) {
            char* tag = nullptr;
            const char* v = nullptr;
            if (Ini_NthItemName(ini, section.c_str(), i, &tag) <= 0 || !tag) continue;
            if (Ini_GetPointerToRawString(ini, section.c_str(), tag, &v) <= 0 || !v) v = "";
            // The length includes the end mark, as REG_SZ requires.
            rc = RegSetValueEx(sk, tag, 0, REG_SZ, reinterpret_cast<const BYTE*>(v),
                               static_cast<DWORD>(std::strlen(v) + 1));
        }
        RegCloseKey(sk);
    }
    RegCloseKey(key);
    return static_cast<int>(rc);
}

bool LoadIniFromUserReg(IniText ini, const char* keyPath) {
    if (!keyPath || !*keyPath) return false;
    return ReadRegIntoIni(ini, 1, keyPath) == 0;
}

bool SaveIniToUserReg(IniText ini, const char* keyPath) {
    // An empty path would mean the root key itself, and the call below deletes subkeys before it
    // writes.
    if (!keyPath || !*keyPath) return false;
    return WriteIniIntoReg(ini, 1, keyPath, 1) == 0;
}

// Shortens a path to at most n characters for display. out must hold n + 1 bytes. Without it the
// result lies in a static buffer that the next such call overwrites, so use or copy it at once.
// Returns NULL for a null path or for n up to 10, which leaves no room for the ellipses.
char* ShortenPathText(char* out, const char* path, int n) {
    static char buffer[260];
    if (!path || n <= 10) return nullptr;
    char* r = out ? out : buffer;
    if (!out && n >= static_cast<int>(sizeof buffer)) n = static_cast<int>(sizeof buffer) - 1;
    // The whole path: its tail is what stays.
    std::string whole = path;
    char* p = whole.data();
    if (!std::strchr(p, '\\') && std::strchr(p, '/')) {
        // A path of this system: cut at a folder, so the tail that stays
        // names whole folders ("…/station/demo.qrx").
        const int len = static_cast<int>(std::strlen(p));
        std::string s;
        if (len <= n) {
            s = p;
        } else {
            const char* tail = nullptr;
            // The first folder mark whose rest fits, with one character for the ellipsis, gives
            // the longest tail. "/home/user/station/demo.qrx" at n = 20: from "/user" it would
            // take 23, from "/station" 18, so the latter is taken.
            for (const char* q = std::strchr(p, '/'); q && !tail; q = std::strchr(q + 1, '/'))
                if (1 + (len - static_cast<int>(q - p)) <= n) tail = q;
            if (tail) {
                s = std::string("…") + tail;
            } else {
                const char* name = std::strrchr(p, '/') + 1;
                // Even the file name alone is too long here, so its start is kept: n - 3
                // characters, with the slash and two ellipses filling the rest.
                s = std::string("…/") + std::string(name, static_cast<size_t>(n - 3)) + "…";
            }
        }
        std::snprintf(r, static_cast<size_t>(n) + 1, "%s", s.c_str());
        return r;
    }
    // The first letter is shown in upper case; in Windows-1251 the small letters from 0xE0 up lie
    // 0x20 above their capitals.
    if (p[0] >= 'a' && p[0] <= 'z') p[0] = static_cast<char>(p[0] - 'a' + 'A');
    else if (static_cast<unsigned char>(p[0]) >= 0xE0) p[0] = static_cast<char>(p[0] - 0x20);
    int len = static_cast<int>(std::strlen(p));
    if (len <= n) {
        std::memcpy(r, p, static_cast<size_t>(len) + 1);
        return r;
    }
    std::string s(p, 3);
    s += "...\\";
    const char* slash = std::strrchr(p, '\\');
    const char* name = slash ? slash + 1 : p;
    // "C:\...\" takes 7 characters. A name that does not fit beside it is cut to n - 10 and gets
    // "..." at its end, which makes exactly n.
    if (static_cast<int>(std::strlen(name)) > n - 7) {
        s.append(name, static_cast<size_t>(n - 10));
        s += "...";
    } else {
        // From this index on at most n - 6 characters remain, which fit behind "C:\...". The cut
        // then moves on to the next backslash to keep whole folder names.
        // "C:\Projects\Station\Plans\demo.qrx" has 34 characters; at n = 32 the index is 8, the
        // next backslash is at 11, and the result is "C:\...\Station\Plans\demo.qrx".
        int from = len - n + 6;
        if (from < 0) from = 0;
        const char* tail = std::strchr(p + from, '\\');
        s.resize(6);  // the first 3 characters and "..."
        s += tail ? tail : p + from;
    }
    std::snprintf(r, static_cast<size_t>(n) + 1, "%s", s.c_str());
    return r;
}
