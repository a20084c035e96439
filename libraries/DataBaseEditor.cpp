// The library editor DBP: browse, edit, create, delete, reorder and sort
// the entries of the connector-type or the adapter library, merge another
// file in, export, save, and fill an adapter's text from a table.
#include <cstdlib>
#include <cstring>
#include <string>

#include "QRX.h"
#include "core/common.h"
#include "hardware/common.h"
#include "libraries/Libraries.h"
#include "libraries/lib_internal.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"

namespace {

// Finds the library whose panel sent an event; the callbacks below start with it and do nothing on
// null. The test for a positive handle keeps a library without a panel from matching.
LibraryDescr* LibOf(int panel) {
    if (panel > 0 && panel == JacksLibrary.panel) return &JacksLibrary;
    if (panel > 0 && panel == CrossLibrary.panel) return &CrossLibrary;
    return nullptr;
}

// Fills the name, comment and text fields from the selected entry, overwriting whatever was typed
// there, or empties them when nothing valid is selected. It changes nothing in the library.
void ShowEntry(LibraryDescr* lib) {
    int p = lib->panel;
    if (p <= 0) return;
    if (lib->count <= 0 || lib->selected < 0 || lib->selected >= lib->count) {
        SetCtrlVal(p, DBP_NAME, "");
        ResetTextBox(p, DBP_COMMENT, "");
        ResetTextBox(p, DBP_TEXT, "");
        return;
    }
    const LibraryEntry* e = lib->entries[lib->selected];
    SetCtrlVal(p, DBP_NAME, e->name);
    ResetTextBox(p, DBP_COMMENT, e->comment);
    ResetTextBox(p, DBP_TEXT, LibraryEntryText(e, lib->kind));
}

// The flag enables the save button and makes dbp_Close ask. The counter just goes up, so a holder
// of an older value can tell that the entries are no longer the same.
void Changed(LibraryDescr* lib) {
    lib->changed = 1;
    ++lib->changeCounter;
}

// The changed flag before the entry being created, restored when it is cancelled.
int g_changedBeforeNew[2] = {0, 0};

// The result is passed as LibraryEntry whichever kind it is, and the code here reads name and
// comment through that type, so the concrete entry types have to begin with the same layout.
LibraryEntry* NewEmptyEntry(int32_t kind) {
    if (kind == LIBRARY_JACKS) return reinterpret_cast<LibraryEntry*>(NewJackTypeEntry(""));
    // The extra zeroed byte behind the structure serves as an empty text, and the two name blocks
    // are zeroed too, so the entry can be shown and freed before it was ever parsed.
    auto* e = static_cast<CrossEntry*>(MemCalloc(MEM_HERE, sizeof(CrossEntry) + 1));
    if (!e) return nullptr;
    e->uutNames = static_cast<char*>(MemCalloc(MEM_HERE, 2));
    e->instrNames = static_cast<char*>(MemCalloc(MEM_HERE, 2));
    if (!e->uutNames || !e->instrNames) return reinterpret_cast<LibraryEntry*>(FreeCrossEntry(e));
    return reinterpret_cast<LibraryEntry*>(e);
}

// Both indices must be valid; dbp_MoveUp and dbp_MoveDown check that. The selection goes along
// with the moved entry, so pressing the button again moves the same entry further.
void SwapWith(LibraryDescr* lib, int other) {
    int p = lib->panel, s = lib->selected;
    std::swap(lib->entries[s], lib->entries[other]);
    ReplaceListItem(p, DBP_LIST, s, lib->entries[s]->name, s);
    ReplaceListItem(p, DBP_LIST, other, lib->entries[other]->name, other);
    // Must come before UpdateLibraryPanel, which reads the selection back from the list control
    // and would otherwise restore the old index.
    SetCtrlIndex(p, DBP_LIST, other);
    lib->selected = other;
    Changed(lib);
    UpdateLibraryPanel(lib);
}

// The file dialog of a merge (an existing file) or an export (new folders
// allowed); false when nothing was chosen.
bool AskLibraryFile(const LibraryDescr* lib, bool save, char* path) {
    // The standard path lends just its file name as the suggestion; the dialog opens in the common
    // data folder. The path buffer must hold MAX_PATHNAME_LEN characters.
    char standard[MAX_PATHNAME_LEN];
    DefaultLibraryPath(lib->kind, standard);
    path[0] = '\0';
    return FileSelectPopup(CommonDataDir(), PathFileName(standard), "*.ini", save ? lib->saveTitle : lib->openTitle,
                           save ? VAL_SAVE_BUTTON : VAL_LOAD_BUTTON, 0, 0, 1, save ? 1 : 0, path) > 0 &&
           path[0];
}

// qsort passes pointers to array elements, and the elements are themselves entry pointers, hence
// the double indirection.
int SortCompare(const void* a, const void* b) {
    return CompareLibraryEntries(*static_cast<LibraryEntry* const*>(a), *static_cast<LibraryEntry* const*>(b));
}

}  // namespace

// LoadLibraryPanel calls this ahead of LoadPanel, so the names are known by the time the panel is
// loaded. A new callback of the panel needs a line here.
void RegisterLibraryCallbacks() {
    UiRegisterCtrlCallback("dbp_List", dbp_List);
    UiRegisterCtrlCallback("dbp_Edit", dbp_Edit);
    UiRegisterCtrlCallback("dbp_New", dbp_New);
    UiRegisterCtrlCallback("dbp_Save", dbp_Save);
    UiRegisterCtrlCallback("dbp_Cancel", dbp_Cancel);
    UiRegisterCtrlCallback("dbp_Delete", dbp_Delete);
    UiRegisterCtrlCallback("dbp_Sort", dbp_Sort);
    UiRegisterCtrlCallback("dbp_MoveUp", dbp_MoveUp);
    UiRegisterCtrlCallback("dbp_MoveDown", dbp_MoveDown);
    UiRegisterCtrlCallback("dbp_Import", dbp_Import);
    UiRegisterCtrlCallback("dbp_Export", dbp_Export);
    UiRegisterCtrlCallback("dbp_SaveDB", dbp_SaveDB);
    UiRegisterCtrlCallback("dbp_ImportTable", dbp_ImportTable);
    UiRegisterCtrlCallback("dbp_Close", dbp_Close);
}

void ShowJacksLibrary() { ShowLibrary(&JacksLibrary); }
void ShowCrossLibrary() { ShowLibrary(&CrossLibrary); }

// Opening a hidden or not yet loaded panel reads the library file again and drops the entries in
// memory. The panel is loaded once and reused afterwards, as dbp_Close merely hides it.
void ShowLibrary(LibraryDescr* lib) {
    // A panel on display may hold edits not saved yet: it only comes forward.
    int visible = 0;
    if (lib->panel > 0 && GetPanelAttribute(lib->panel, ATTR_VISIBLE, &visible) >= 0 && visible) {
        DisplayPanel(lib->panel);
        SetActivePanel(lib->panel);
        return;
    }
    SetWaitCursor(1);
    if (lib->panel <= 0 && LoadLibraryPanel(lib) < 0) {
        SetWaitCursor(0);
        return;
    }
    // LoadLibraryFile adds to the entries already present, which is what dbp_Import uses for
    // merging, so the old ones have to go first.
    FreeLibraryEntries(lib);
    LoadLibraryFile(lib, nullptr);
    lib->changed = 0;
    // The entries are new objects even if the file is the same, so the counter moves although
    // nothing counts as changed.
    ++lib->changeCounter;
    lib->selected = 0;
    FillLibraryList(lib);
    SetWaitCursor(0);
    DisplayPanel(lib->panel);
}

// Returns the panel handle or LoadPanel's negative code; on failure lib->panel keeps its value, so
// the next ShowLibrary tries again. Both libraries share one panel layout, and the captions and
// visible buttons set here make the difference.
int LoadLibraryPanel(LibraryDescr* lib) {
    RegisterLibraryCallbacks();
    int p = LoadPanel(0, "QRX.uir", DBP);
    if (p < 0) return p;
    lib->panel = p;
    SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(lib));
    SetPanelAttribute(p, ATTR_TITLE, lib->title);
    SetCtrlVal(p, DBP_TEXTMSG, lib->note);
    SetCtrlAttribute(p, DBP_NAME, ATTR_LABEL_TEXT, lib->nameCaption);
    SetCtrlAttribute(p, DBP_TEXT, ATTR_LABEL_TEXT, lib->textCaption);
    int cross = lib->kind == LIBRARY_CROSS;
    SetCtrlAttribute(p, DBP_IMPTAB_EXCEL, ATTR_VISIBLE, cross);
    SetCtrlAttribute(p, DBP_IMPTAB_CLIPBOARD, ATTR_VISIBLE, cross);
    return p;
}

// Rebuilds the list control from the entries and ends any editing. Call it after entries were
// loaded or reordered as a whole; single changes are made in place by the callbacks.
void FillLibraryList(LibraryDescr* lib) {
    int p = lib->panel;
    if (p <= 0) return;
    ClearListCtrl(p, DBP_LIST);
    for (int i = 0; i < lib->count; ++i) InsertListItem(p, DBP_LIST, -1, lib->entries[i]->name, i);
    lib->editState = 0;
    // Brings the selection back into range: 5 with three entries becomes 2, and with none it
    // becomes -1 and then 0.
    if (lib->selected >= lib->count) lib->selected = lib->count - 1;
    if (lib->selected < 0) lib->selected = 0;
    if (lib->count > 0) SetCtrlIndex(p, DBP_LIST, lib->selected);
    UpdateLibraryPanel(lib);
    ShowEntry(lib);
}

// Derives the state of the controls from editState (0 browsing, 1 editing an entry, 2 filling in a
// new one), the changed flag and the selection. Call it after changing any of these, or the
// buttons show the old state.
void UpdateLibraryPanel(LibraryDescr* lib) {
    int p = lib->panel;
    if (lib->count <= 0) {
        lib->editState = 0;
        lib->selected = 0;
    }
    if (p <= 0) return;
    auto dim = [p](int control, int dimmed) { SetCtrlAttribute(p, control, ATTR_DIMMED, dimmed ? 1 : 0); };
    dim(DBP_SAVE_DB, !lib->changed);
    // Browsing and editing enable opposite sets of buttons, and the three fields accept input only
    // while editing.
    bool editing = lib->editState == 1 || lib->editState == 2;
    for (int c : {DBP_EDIT, DBP_NEW, DBP_DEL, DBP_MOVEUP, DBP_MOVEDOWN, DBP_IMPORT, DBP_EXPORT}) dim(c, editing);
    for (int c : {DBP_SAVE, DBP_CANCEL, DBP_IMPTAB_EXCEL, DBP_IMPTAB_CLIPBOARD}) dim(c, !editing);
    for (int c : {DBP_NAME, DBP_COMMENT, DBP_TEXT}) SetCtrlAttribute(p, c, ATTR_CTRL_MODE, editing ? VAL_HOT : VAL_INDICATOR);
    if (!editing) {
        // While browsing, the list control decides which entry is selected, so code that moves the
        // selection sets the control's index before it calls this method. While editing,
        // lib->selected is left alone.
        int index = -1;
        if (lib->count > 0 && GetCtrlIndex(p, DBP_LIST, &index) >= 0 && index >= 0 && index < lib->count)
            lib->selected = index;
        // These refine the general setting above, which has just enabled the four buttons: nothing
        // to edit or delete in an empty library, no way up from the first entry and none down from
        // the last.
        dim(DBP_EDIT, lib->count == 0);
        dim(DBP_DEL, lib->count == 0);
        dim(DBP_MOVEUP, lib->count == 0 || lib->selected == 0);
        dim(DBP_MOVEDOWN, lib->count == 0 || lib->selected == lib->count - 1);
    }
    dim(DBP_SORT, 0);
    dim(DBP_CLOSE, 0);
}

// Frees the selected entry and closes the gap. It leaves the changed flag to its callers, because
// dbp_Delete sets it and dbp_Cancel puts the earlier value back.
void RemoveLibraryEntry(int panel, LibraryDescr* lib) {
    if (lib->count <= 0 || lib->selected < 0 || lib->selected >= lib->count) return;
    int s = lib->selected;
    if (panel > 0) DeleteListItem(panel, DBP_LIST, s, 1);
    FreeLibraryEntry(lib->kind, lib->entries[s]);
    // Removing entry 1 of 5 moves three pointers down; removing the last one moves zero bytes.
    std::memmove(&lib->entries[s], &lib->entries[s + 1], sizeof(LibraryEntry*) * static_cast<size_t>(lib->count - s - 1));
    --lib->count;
    // The following entry slides under the same index and becomes selected; after removing the
    // last entry the selection steps back by one.
    if (lib->selected >= lib->count) lib->selected = lib->count > 0 ? lib->count - 1 : 0;
    if (panel > 0 && lib->count > 0) SetCtrlIndex(panel, DBP_LIST, lib->selected);
    UpdateLibraryPanel(lib);
    if (panel > 0) ShowEntry(lib);
}

// Names made up of nothing but digits, '-' and '_' come first, and an empty name counts among
// them. "12-3" thus precedes "X1", while "1A" belongs with the other names because of its letter.
// Within a group the usual collation decides.
int CompareLibraryEntries(const LibraryEntry* a, const LibraryEntry* b) {
    auto rest = [](const char* s) {
        while (*s && ((*s >= '0' && *s <= '9') || *s == '-' || *s == '_')) ++s;
        return s;
    };
    bool emptyA = !*rest(a->name), emptyB = !*rest(b->name);
    if (emptyA != emptyB) return emptyA ? -1 : 1;
    return UutNamesCaseSensitive ? CollateContactNames(a->name, b->name) : CollateNamesNoCase(a->name, b->name);
}

// ===== callbacks ==================================================================

int dbp_List(int panel, int, int event, void*, int, int) {
    LibraryDescr* lib = LibOf(panel);
    if (!lib || event != EVENT_VAL_CHANGED) return 0;
    if (lib->editState == 0) {
        int index = -1;
        if (lib->count > 0 && GetCtrlIndex(panel, DBP_LIST, &index) >= 0 && index >= 0) {
            lib->selected = index;
            ShowEntry(lib);
        }
        UpdateLibraryPanel(lib);
    } else {
        // During editing the fields belong to the entry at lib->selected, so a click on another
        // line is undone instead of followed.
        SetCtrlIndex(panel, DBP_LIST, lib->selected);
    }
    return 0;
}

int dbp_Edit(int panel, int, int event, void*, int, int) {
    LibraryDescr* lib = LibOf(panel);
    if (!lib || event != EVENT_COMMIT || lib->count <= 0) return 0;
    // The entry itself is not touched yet; what is typed stays in the fields until dbp_Save, and
    // dbp_Cancel merely shows the stored entry again.
    lib->editState = 1;
    UpdateLibraryPanel(lib);
    SetActiveCtrl(panel, DBP_TEXT);
    return 0;
}

// Puts an empty entry into the library at once, in front of the selected one, and opens it for
// editing. dbp_Save later replaces it and dbp_Cancel removes it.
int dbp_New(int panel, int, int event, void*, int, int) {
    LibraryDescr* lib = LibOf(panel);
    if (!lib || event != EVENT_COMMIT || lib->editState != 0) return 0;
    LibraryEntry* e = NewEmptyEntry(lib->kind);
    if (!e) return 0;
    // The array must have room before the entries shift up by one. Until it is stored there the
    // new entry belongs to this method, which frees it on failure.
    if (!GrowLibraryEntries(lib, 1)) {
        FreeLibraryEntry(lib->kind, e);
        return 0;
    }
    int s = lib->count > 0 ? lib->selected : 0;
    // With entry 2 of 5 selected, three pointers move from places 2 to 4 to places 3 to 5, and the
    // new entry takes place 2.
    std::memmove(&lib->entries[s + 1], &lib->entries[s], sizeof(LibraryEntry*) * static_cast<size_t>(lib->count - s));
    lib->entries[s] = e;
    ++lib->count;
    InsertListItem(panel, DBP_LIST, s, "", s);
    SetCtrlIndex(panel, DBP_LIST, s);
    lib->selected = s;
    // Has to be noted before Changed sets the flag. The index is 1 for the adapter library and 0
    // for the connector types, so both panels can have a new entry open at the same time.
    g_changedBeforeNew[lib->kind == LIBRARY_CROSS] = lib->changed;
    Changed(lib);
    lib->editState = 2;
    UpdateLibraryPanel(lib);
    ShowEntry(lib);
    SetActiveCtrl(panel, DBP_NAME);
    return 0;
}

// Builds a fresh entry from the fields and swaps it in for the selected one. The old entry stays
// until all checks have passed, so a syntax error leaves the library as it was and the panel in
// editing.
int dbp_Save(int panel, int, int event, void*, int, int) {
    LibraryDescr* lib = LibOf(panel);
    if (!lib || event != EVENT_COMMIT || lib->editState == 0 || lib->count <= 0) return 0;
    std::string name = CtrlText(panel, DBP_NAME), comment = CtrlText(panel, DBP_COMMENT),
                text = CtrlText(panel, DBP_TEXT);
    // Cut by bytes to leave room for the terminator. This comes before the comparison with the old
    // entry, so text beyond the limit does not count as a change.
    if (name.size() >= LIBRARY_NAME_SIZE) name.resize(LIBRARY_NAME_SIZE - 1);
    if (comment.size() >= LIBRARY_COMMENT_SIZE) comment.resize(LIBRARY_COMMENT_SIZE - 1);
    // Without a name or a text nothing is stored, and editing goes on.
    if (name.empty() || text.empty()) return 0;
    LibraryEntry* old = lib->entries[lib->selected];
    // An entry whose text did not parse is not taken as it stands.
    if (!LibraryEntryInvalid(old, lib->kind) && name == old->name && comment == old->comment &&
        text == LibraryEntryText(old, lib->kind)) {
        lib->editState = 0;
        UpdateLibraryPanel(lib);
        ShowEntry(lib);
        return 0;
    }
    LibraryEntry* made = nullptr;
    if (lib->kind == LIBRARY_JACKS) {
        // Without an output array the call serves to check the list and count its pins. A negative
        // count marks a syntax error, and the returned pointer then tells where to put the cursor,
        // one character back but not before the start.
        int count = -1;
        const char* at = ParsePinList(text.c_str(), nullptr, 0, &count);
        if (count < 0) {
            int offset = static_cast<int>(at - text.c_str()) - 1;
            SetCtrlAttribute(panel, DBP_TEXT, ATTR_TEXT_SELECTION_START, offset > 0 ? offset : 0);
            MsgBoxError("Ошибка синтаксиса");
            SetActiveCtrl(panel, DBP_TEXT);
            return 0;
        }
        JackTypeEntry* e = NewJackTypeEntry(text.c_str());
        if (!e) {
            lib->editState = 0;
            UpdateLibraryPanel(lib);
            ShowEntry(lib);
            return 0;
        }
        // The count comes from the check above; the entry was made from the text alone.
        e->contactCount = count;
        made = reinterpret_cast<LibraryEntry*>(e);
    } else {
        int offset = 0;
        char error[256] = "";
        // Adapter texts are checked by parsing them in full, and the parsed entry is the one that
        // gets stored.
        CrossEntry* e = ParseCrossEntry(text.c_str(), &offset, error);
        if (!e) {
            SetCtrlAttribute(panel, DBP_TEXT, ATTR_TEXT_SELECTION_START, offset);
            MsgBoxError("Ошибка синтаксиса");
            SetActiveCtrl(panel, DBP_TEXT);
            return 0;
        }
        for (int i = 0; i < lib->count; ++i) {
            // The selected entry is left out of the comparison, so it may keep its own name. The
            // comparison heeds case, and this check applies to adapters alone.
            if (i != lib->selected && CompareNamesCase(lib->entries[i]->name, name.c_str()) == 0) {
                FreeCrossEntry(e);
                MsgBoxError("Переходник с таким именем уже существует!");
                SetActiveCtrl(panel, DBP_TEXT);
                return 0;
            }
        }
        made = reinterpret_cast<LibraryEntry*>(e);
    }
    std::snprintf(made->name, sizeof made->name, "%s", name.c_str());
    std::snprintf(made->comment, sizeof made->comment, "%s", comment.c_str());
    Changed(lib);
    // No use of old may follow. Its name and text were last needed for the comparison above.
    FreeLibraryEntry(lib->kind, old);
    lib->entries[lib->selected] = made;
    ReplaceListItem(panel, DBP_LIST, lib->selected, made->name, lib->selected);
    lib->editState = 0;
    UpdateLibraryPanel(lib);
    ShowEntry(lib);
    return 0;
}

// For an edited entry it is enough to show the stored values again. For a new one the placeholder
// is removed as well, and the changed flag returns to what it was before dbp_New; the last
// UpdateLibraryPanel then shows the save button accordingly.
int dbp_Cancel(int panel, int, int event, void*, int, int) {
    LibraryDescr* lib = LibOf(panel);
    if (!lib || event != EVENT_COMMIT) return 0;
    if (lib->editState == 2) {
        RemoveLibraryEntry(panel, lib);
        // The entries are as before the new one; builders still rebuild.
        lib->changed = g_changedBeforeNew[lib->kind == LIBRARY_CROSS];
        ++lib->changeCounter;
    }
    lib->editState = 0;
    UpdateLibraryPanel(lib);
    ShowEntry(lib);
    return 0;
}

int dbp_Delete(int panel, int, int event, void*, int, int) {
    LibraryDescr* lib = LibOf(panel);
    if (!lib || event != EVENT_COMMIT || lib->count <= 0 || lib->editState != 0) return 0;
    if (!MsgBoxYesNo("Удалить %s?", lib->entries[lib->selected]->name)) return 0;
    // Set before the removal, because RemoveLibraryEntry refreshes the panel and the save button
    // should already reflect the change.
    Changed(lib);
    RemoveLibraryEntry(panel, lib);
    return 0;
}

int dbp_Sort(int panel, int, int event, void*, int, int) {
    LibraryDescr* lib = LibOf(panel);
    if (!lib || event != EVENT_COMMIT || lib->count <= 0 || lib->editState != 0) return 0;
    if (!MsgBoxYesNo("Сортировать библиотеку?")) return 0;
    // qsort is not stable, so entries that compare equal may end up in either order. The selection
    // stays at its index, and may therefore show another entry afterwards.
    std::qsort(lib->entries, static_cast<size_t>(lib->count), sizeof(LibraryEntry*), SortCompare);
    FillLibraryList(lib);
    // FillLibraryList refreshed the panel with the flag still as it was, so a second refresh
    // follows to enable the save button.
    Changed(lib);
    UpdateLibraryPanel(lib);
    SetActiveCtrl(panel, DBP_LIST);
    return 0;
}

int dbp_MoveUp(int panel, int, int event, void*, int, int) {
    LibraryDescr* lib = LibOf(panel);
    if (!lib || event != EVENT_COMMIT || lib->editState != 0 || lib->count <= 0 || lib->selected <= 0) return 0;
    SwapWith(lib, lib->selected - 1);
    return 0;
}

int dbp_MoveDown(int panel, int, int event, void*, int, int) {
    LibraryDescr* lib = LibOf(panel);
    // Covers the empty library too: with no entries the test reads 0 >= -1 and the method leaves.
    if (!lib || event != EVENT_COMMIT || lib->editState != 0 || lib->selected >= lib->count - 1) return 0;
    SwapWith(lib, lib->selected + 1);
    return 0;
}

int dbp_Import(int panel, int, int event, void*, int, int) {
    LibraryDescr* lib = LibOf(panel);
    if (!lib || event != EVENT_COMMIT || lib->editState != 0) return 0;
    char path[MAX_PATHNAME_LEN];
    if (!AskLibraryFile(lib, false, path)) return 0;
    // Answering no does not call off the import: the present entries are dropped and the file's
    // take their place. To leave the library alone, the file dialog has to be cancelled.
    if (lib->count > 0 && !MsgBoxYesNo("Объединить библиотеки?")) FreeLibraryEntries(lib);
    LoadLibraryFile(lib, path);
    FillLibraryList(lib);
    Changed(lib);
    UpdateLibraryPanel(lib);
    return 0;
}

int dbp_Export(int panel, int, int event, void*, int, int) {
    LibraryDescr* lib = LibOf(panel);
    if (!lib || event != EVENT_COMMIT || lib->editState != 0) return 0;
    char path[MAX_PATHNAME_LEN];
    if (!AskLibraryFile(lib, true, path)) return 0;
    // Writes to the chosen file, where dbp_SaveDB passes null. The method itself does not alter
    // the entries or the changed flag.
    SaveLibraryFile(lib, path);
    UpdateLibraryPanel(lib);
    return 0;
}

int dbp_SaveDB(int panel, int, int event, void*, int, int) {
    LibraryDescr* lib = LibOf(panel);
    if (!lib || event != EVENT_COMMIT) return 0;
    SaveLibraryFile(lib, nullptr);
    UpdateLibraryPanel(lib);
    return 0;
}

int dbp_ImportTable(int panel, int control, int event, void*, int, int) {
    LibraryDescr* lib = LibOf(panel);
    if (!lib || event != EVENT_COMMIT || lib->kind != LIBRARY_CROSS || lib->editState == 0) return 0;
    // Two buttons share this callback, and the control that was pressed decides whether the table
    // comes from the clipboard.
    ImportedSheet* sheet = ImportPairSheet(control == DBP_IMPTAB_CLIPBOARD);
    if (!sheet) return 0;
    // Emptied only once a sheet has arrived, so a failed import keeps the text. The result goes
    // into the text field alone; the entry changes when dbp_Save accepts it.
    ResetTextBox(panel, DBP_TEXT, "");
    LibrariesHooks.buildConnTextFromTable(sheet, panel, DBP_TEXT);
    FreeImportedSheet(sheet);
    SetActiveCtrl(panel, DBP_TEXT);
    return 0;
}

int dbp_Close(int panel, int, int event, void*, int, int) {
    LibraryDescr* lib = LibOf(panel);
    if (!lib || event != EVENT_COMMIT) return 0;
    if (lib->changed) {
        // The question is passed as an argument, so a percent sign in it is not read as a format.
        // Answer 1 saves, 2 discards the changes, and any other leaves the panel open.
        switch (MsgBoxYesNoCancel("%s", lib->saveQuestion)) {
            case 1:
                if (SaveLibraryFile(lib, nullptr) < 0) return 0;  // the edits stay on display
                lib->changed = 0;
                UpdateLibraryPanel(lib);
                break;
            case 2:
                // Discarding reads the file again, so the entries in memory match it even though
                // the panel is about to be hidden. The counter moves because the entries were
                // replaced.
                FreeLibraryEntries(lib);
                LoadLibraryFile(lib, nullptr);
                lib->changed = 0;
                ++lib->changeCounter;
                lib->selected = 0;
                FillLibraryList(lib);
                break;
            default: return 0;
        }
    }
    // Hidden, not discarded: the handle stays in lib->panel, and ShowLibrary uses it again.
    HidePanel(panel);
    return 0;
}
