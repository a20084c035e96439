// Editing comfort of the text boxes: the search primitives and histories,
// the Find and Find/Replace panels, and the two text-box extensions with
// their context menus, keys, indentation and copying with the locale.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/rtf/richtext.h"
#include "platform/sys/ini.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"

// ===================================================================== search

namespace {

// Searches text boxes and extends their editing. InitTextBox or InitViewTextBox installs a
// callback on a box, which then turns keys and right clicks into indenting, copying, undo calls or
// a search. OpenFindPanel notes the box in FindTargetPanel and FindTargetCtrl, and the panels'
// callbacks work on the box named there. Matching goes through FindInText, whose case-blind
// comparison uses the tables built here. Panels and menus are kept in globals, where 0 means not
// made yet. ReplaceAnswer ties the replace question to the box's key handling, and CloseTextBox
// releases what the Init functions attached.
struct FoldTables {
    unsigned char fold[256];
    unsigned char letter[256];
    FoldTables() {
        for (int i = 0; i < 256; ++i) fold[i] = static_cast<unsigned char>(i);
        for (int c = 'a'; c <= 'z'; ++c) fold[c] = static_cast<unsigned char>(c - 'a' + 'A');
        // This pair lies 0x10 apart, so the 0x20 step of the next loop does not cover it.
        fold[0xB8] = 0xA8;
        for (int c = 0xE0; c <= 0xFF; ++c) fold[c] = static_cast<unsigned char>(c - 0x20);
        // Cyrillic letters that look like Latin capitals, in both cases.
        static const struct { unsigned char cyr; char lat; } alike[] = {
            {0xC0, 'A'}, {0xC2, 'B'}, {0xC5, 'E'}, {0xCA, 'K'}, {0xCC, 'M'}, {0xCD, 'H'},
            {0xCE, 'O'}, {0xD0, 'P'}, {0xD1, 'C'}, {0xD2, 'T'}, {0xD3, 'Y'}, {0xD5, 'X'}};
        // Both cases are set directly because a lookup takes one step and does not chain.
        // fold[0xE2] was 0xC2 after the loop above and becomes 'B' here, so the Cyrillic letter
        // and the Latin b compare as equal when case is ignored.
        for (auto& a : alike) {
            fold[a.cyr] = static_cast<unsigned char>(a.lat);
            fold[a.cyr + 0x20] = static_cast<unsigned char>(a.lat);
        }
        // Not the same set as IsWordChar: digits and the underscore are left out and '?' is
        // included. FindInText uses this table for a match at offset 0.
        for (int i = 0; i < 256; ++i)
            letter[i] = (i >= 'A' && i <= 'Z') || (i >= 'a' && i <= 'z') || i >= 0xC0 || i == 0xA8 || i == '?';
    }
};
// The tables are built on the first call and shared, unchanged, from then on.
const FoldTables& Tables() {
    static const FoldTables t;
    return t;
}

}  // namespace

// Returns 0 for equal texts, otherwise the number of bytes left from the first difference: n = 5
// with a difference at index 2 gives 3. The result is not an ordering. There is no check for a
// terminating zero, so both texts need n readable bytes.
int CompareTextNoCase(const char* a, const char* b, int n) {
    // The bytes are cast to unsigned before indexing, because a plain char from 0x80 up may be
    // negative.
    const unsigned char* fold = Tables().fold;
    for (int i = 0; i < n; ++i)
        if (fold[static_cast<unsigned char>(a[i])] != fold[static_cast<unsigned char>(b[i])]) return n - i;
    return 0;
}

int IsWordChar(int byte) {
    unsigned c = static_cast<unsigned char>(byte);
    return (c >= '0' && c <= '9') || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0;
}

// Returns the byte offset of the first match at or after start, or -1. An end of 0 means no limit;
// any other end limits where a match may begin, not where it stops. A null text, a negative start
// or one past the text's length gives -1.
int FindInText(const char* pattern, int flags, const char* text, int start, int end) {
    if (!pattern || !text || start < 0) return -1;
    int P = static_cast<int>(std::strlen(pattern));
    int T = static_cast<int>(std::strlen(text));
    if (start > T) return -1;
    for (int pos = start;; ++pos) {
        // This test comes before the others, so an empty text has no match, not even for an empty
        // pattern.
        if (pos >= T || (end != 0 && pos >= end)) return -1;
        // Fewer than P bytes are left. Passing this test also guarantees that text[pos + P] below
        // is at most the terminating zero.
        if (T - pos < P) continue;
        // Offset 0 counts as the start of a line; elsewhere the byte before must be a line feed.
        if ((flags & FIND_LINE_START) && pos > 0 && text[pos - 1] != '\n') continue;
        if (flags & FIND_WHOLE_WORD) {
            unsigned char after = static_cast<unsigned char>(text[pos + P]);
            if (pos > 0) {
                // The bytes on both sides must be outside words. At the very end of the text the
                // byte after is the terminating zero, which passes.
                if (IsWordChar(static_cast<unsigned char>(text[pos - 1])) || IsWordChar(after)) continue;
            } else if (Tables().letter[after]) {
                continue;
            }
        }
        // The two comparisons report differences in their own ways, so the result is tested for
        // zero and nothing more.
        int differ = (flags & FIND_MATCH_CASE) ? MemCompare(text + pos, pattern, static_cast<size_t>(P))
                                               : CompareTextNoCase(text + pos, pattern, P);
        if (differ == 0) return pos;
    }
}

// Slots fill from 0 upwards without gaps, the oldest text first and the newest in the last filled
// slot. A slot whose first byte is 0 is empty and ends the list, which is what SlotCount relies
// on.
char SearchHistory[SEARCH_HISTORY_SLOTS][SEARCH_HISTORY_TEXT];
char ReplaceHistory[SEARCH_HISTORY_SLOTS][SEARCH_HISTORY_TEXT];

int FindPanel = 0, ReplacePanel = 0, ReplaceAskPanel = 0;
int FindTargetPanel = 0, FindTargetCtrl = 0;
// -1 while no question is open, 0 while AskReplace waits, then 1 to replace, 2 to skip and 3 to
// stop. While it is 0, TextBoxExtCallback takes the box's keys as answers.
int ReplaceAnswer = -1;

namespace {

// Controls of the panels built in code.
struct FindCtrls {
    int field = 0, history = 0, lineStart = 0, matchCase = 0, wholeWord = 0, inSelection = 0, closeAfter = 0,
        find = 0, close = 0, picture = 0;
};
struct ReplCtrls {
    int field = 0, history = 0, replField = 0, replHistory = 0, lineStart = 0, matchCase = 0, wholeWord = 0,
        inSelection = 0, find = 0, replaceAll = 0, cross = 0, close = 0, picture = 0;
};
FindCtrls g_find;
ReplCtrls g_repl;
int g_askReplace = 0, g_askSkip = 0, g_askClose = 0;
int g_menuBar = 0, g_menuUndo = 0, g_menuPlain = 0;
int g_viewBar = 0, g_viewMenu = 0;
// The items of the two full menus and the view menu.
struct FullItems {
    // In g_noUndo the undo and redo ids stay 0, as that menu has no such items.
    int cut, copy, paste, undo, redo, find, replace, clear;
};
FullItems g_withUndo{}, g_noUndo{};
int g_viewCopy = 0, g_viewFind = 0;


int SlotCount(char (*table)[SEARCH_HISTORY_TEXT]) {
    int n = 0;
    while (n < SEARCH_HISTORY_SLOTS && table[n][0]) ++n;
    return n;
}

// Does nothing until the panel and its ring exist, so callers may use it early. It walks from the
// highest slot down, which puts the newest text in first, and stores the slot number as the item's
// value.
void FillHistoryList(int panel, int ring, char (*table)[SEARCH_HISTORY_TEXT]) {
    if (panel <= 0 || ring <= 0) return;
    ClearListCtrl(panel, ring);
    for (int i = SEARCH_HISTORY_SLOTS - 1; i >= 0; --i)
        if (table[i][0]) InsertListItem(panel, ring, -1, table[i], i);
}

// Puts text in the newest place, once. Pushing A onto A, B, C finds slot 0, moves B and C down and
// writes A to slot 2. The comparison is exact, so texts differing in case are separate entries.
// The text must not point into the table itself, because the rows move before it is copied.
void PushHistory(char (*table)[SEARCH_HISTORY_TEXT], const char* text) {
    if (!text || !*text) return;
    int filled = SlotCount(table);
    int slot = -1;
    for (int i = 0; i < filled; ++i)
        if (std::strcmp(table[i], text) == 0) {
            slot = i;
            break;
        }
    // A new text takes the next free slot, or the oldest one when the table is full.
    if (slot < 0) slot = filled < SEARCH_HISTORY_SLOTS ? filled : 0;
    // For a repeated text or a full table, closes the gap over the chosen slot so that the last
    // filled one becomes free. A new text in a table with room has slot equal to filled and skips
    // this.
    if (slot < filled) {
        for (int i = slot; i + 1 < filled; ++i) std::memcpy(table[i], table[i + 1], SEARCH_HISTORY_TEXT);
        slot = filled - 1;
    }
    std::snprintf(table[slot], SEARCH_HISTORY_TEXT, "%s", text);
}

}  // namespace

// Both panels offer the search history, so both rings are refilled; the replace history has a ring
// on one panel.
void AddSearchHistory(const char* text) {
    PushHistory(SearchHistory, text);
    FillHistoryList(FindPanel, g_find.history, SearchHistory);
    if (ReplacePanel > 0) FillHistoryList(ReplacePanel, g_repl.history, SearchHistory);
}

void AddReplaceHistory(const char* text) {
    PushHistory(ReplaceHistory, text);
    if (ReplacePanel > 0) FillHistoryList(ReplacePanel, g_repl.replHistory, ReplaceHistory);
}

// Replaces both tables with the stored texts. A null ini leaves them as they are.
void LoadFindHistoriesFromIni(IniStruct* ini) {
    if (!ini) return;
    char key[32];
    for (int t = 0; t < 2; ++t) {
        char (*table)[SEARCH_HISTORY_TEXT] = t ? ReplaceHistory : SearchHistory;
        // The size of SearchHistory serves for both tables, which have the same dimensions; table
        // itself is a pointer and its sizeof would be wrong.
        std::memset(table, 0, sizeof SearchHistory);
        for (int i = 0; i < SEARCH_HISTORY_SLOTS; ++i) {
            std::snprintf(key, sizeof key, t ? "REPLHIST%d" : "FINDHIST%d", i);
            // Keys are numbered without gaps, so the first missing one ends the list.
            if (!Ini_ItemExists(ini, "Editor", key)) break;
            Ini_GetRawStringIntoBuffer(ini, "Editor", key, table[i], SEARCH_HISTORY_TEXT);
        }
        // an empty value in the middle would leave a gap
        int n = 0;
        while (n < SEARCH_HISTORY_SLOTS && table[n][0]) ++n;
        // With slots 0 and 1 filled, 2 empty and 3 filled, n is 2 and slot 3 is cleared, restoring
        // the rule that nothing follows an empty slot.
        for (int i = n; i < SEARCH_HISTORY_SLOTS; ++i) table[i][0] = 0;
    }
    // Refreshes the rings of panels that were built before the histories were loaded.
    FillHistoryList(FindPanel, g_find.history, SearchHistory);
    FillHistoryList(ReplacePanel, g_repl.history, SearchHistory);
    FillHistoryList(ReplacePanel, g_repl.replHistory, ReplaceHistory);
}

// Writes the empty slots too, so a key left from a longer list does not keep its old text. The
// numbering must match the one the loading function reads.
void SaveFindHistoriesToIni(IniStruct* ini) {
    if (!ini) return;
    char key[32];
    for (int i = 0; i < SEARCH_HISTORY_SLOTS; ++i) {
        std::snprintf(key, sizeof key, "FINDHIST%d", i);
        Ini_PutRawString(ini, "Editor", key, SearchHistory[i]);
        std::snprintf(key, sizeof key, "REPLHIST%d", i);
        Ini_PutRawString(ini, "Editor", key, ReplaceHistory[i]);
    }
}

// ============================================================ the target box

namespace {

// The callback data of a box is an untyped pointer to either an UndoHistory or a RichTextBoxRec,
// and the tag tells them apart. CloseTextBox chooses how to release the data by this test, so the
// tag must be set before a record is attached.
bool IsRichRec(void* data) {
    return data && static_cast<RichTextBoxRec*>(data)->tag == RICH_TEXT_BOX_TAG;
}

// A box without a record can still be a rich control, so the control itself is asked as well.
bool TargetIsRich() {
    void* data = nullptr;
    GetCtrlAttribute(FindTargetPanel, FindTargetCtrl, ATTR_CALLBACK_DATA, &data);
    return IsRichRec(data) || IsRichTextCtrl(FindTargetPanel, FindTargetCtrl);
}

std::string BoxText(int panel, int control) { return CtrlText(panel, control); }

// Yields 0 when the attribute could not be read.
int Attr(int panel, int control, int attr) {
    int v = 0;
    GetCtrlAttribute(panel, control, attr, &v);
    return v;
}

// Offsets and lengths are in bytes of the box's text; a length of 0 just places the caret.
void Select(int panel, int control, int start, int length) {
    SetCtrlAttribute(panel, control, ATTR_TEXT_SELECTION_START, start);
    SetCtrlAttribute(panel, control, ATTR_TEXT_SELECTION_LENGTH, length);
}

void ActivateTarget() {
    SetActivePanel(FindTargetPanel);
    SetActiveCtrl(FindTargetPanel, FindTargetCtrl);
}

// The line of a match becomes the first visible one when it is not shown.
void ShowLineOf(int offset) {
    int line = 0;
    if (GetTextBoxLineIndexFromOffset(FindTargetPanel, FindTargetCtrl, offset, &line) < 0) return;
    int first = Attr(FindTargetPanel, FindTargetCtrl, ATTR_FIRST_VISIBLE_LINE);
    int visible = Attr(FindTargetPanel, FindTargetCtrl, ATTR_VISIBLE_LINES);
    if (line < first || line >= first + visible)
        SetCtrlAttribute(FindTargetPanel, FindTargetCtrl, ATTR_FIRST_VISIBLE_LINE, line);
}

int Checked(int panel, int control) {
    int v = 0;
    GetCtrlVal(panel, control, &v);
    return v;
}

std::string FieldText(int panel, int control) {
    // The entry fields accept up to 255 characters, set in BuildFindPanels. That limit and
    // SEARCH_HISTORY_TEXT must be kept in step, as this buffer is sized from the second.
    char buf[SEARCH_HISTORY_TEXT + 1] = {0};
    GetCtrlVal(panel, control, buf);
    return buf;
}

// The ids must belong to the given panel: the Find and Replace panels have their own sets of check
// boxes.
int FindFlags(int panel, int matchCase, int wholeWord, int lineStart) {
    return (Checked(panel, matchCase) ? FIND_MATCH_CASE : 0) | (Checked(panel, wholeWord) ? FIND_WHOLE_WORD : 0) |
           (Checked(panel, lineStart) ? FIND_LINE_START : 0);
}

// Search with wrap-around: from start, then from 0 up to start.
int FindWrap(const std::string& pattern, int flags, const std::string& text, int start) {
    // The second pass tries the positions before start. If start is 8 and the sole match is at 3,
    // the first pass gives -1 and the second gives 3. With start at 0 the first pass has covered
    // everything, and an end of 0 would mean no limit.
    int p = FindInText(pattern.c_str(), flags, text.c_str(), start, 0);
    if (p < 0 && start > 0) p = FindInText(pattern.c_str(), flags, text.c_str(), 0, start);
    return p;
}

void NotFound(const char* text = "Строка не найдена") { MessagePopup("Поиск", text); }

}  // namespace

// ================================================================ the panels

void PrepareFindField(int panel, int searchField) {
    bool block = false;
    std::string sel;
    if (TargetIsRich()) {
        RichTextGetSelText(FindTargetPanel, FindTargetCtrl, sel);
        if (!sel.empty()) {
            bool control = false;
            // The loop variable has to be unsigned: as a signed char, bytes from 0x80 up would be
            // negative and every Cyrillic letter would pass for a control character.
            for (unsigned char c : sel)
                if (c < 0x20) control = true;
            if (control || sel.size() > 255) block = true;
            else SetCtrlVal(panel, searchField, sel.c_str());
        }
    } else {
        int start = Attr(FindTargetPanel, FindTargetCtrl, ATTR_TEXT_SELECTION_START);
        int length = Attr(FindTargetPanel, FindTargetCtrl, ATTR_TEXT_SELECTION_LENGTH);
        // A selection this long is a block by its length alone, so the text need not be fetched.
        if (length >= 255) {
            block = true;
        } else if (length > 0) {
            std::string text = BoxText(FindTargetPanel, FindTargetCtrl);
            if (start >= 0 && start + length <= static_cast<int>(text.size())) sel = text.substr(start, length);
            bool control = false;
            for (unsigned char c : sel)
                if (c < 0x20) control = true;
            if (control) block = true;
            else SetCtrlVal(panel, searchField, sel.c_str());
        }
    }
    // A block turns on the in-selection boxes of both panels and dims the step-by-step button of
    // the Replace panel. Without a block the reverse is set, so the state of an earlier opening
    // does not linger.
    SetCtrlAttribute(ReplacePanel, g_repl.find, ATTR_DIMMED, block ? 1 : 0);
    SetCtrlAttribute(FindPanel, g_find.inSelection, ATTR_DIMMED, block ? 0 : 1);
    SetCtrlAttribute(ReplacePanel, g_repl.inSelection, ATTR_DIMMED, block ? 0 : 1);
    SetCtrlVal(FindPanel, g_find.inSelection, block ? 1 : 0);
    SetCtrlVal(ReplacePanel, g_repl.inSelection, block ? 1 : 0);
    std::string field = FieldText(panel, searchField);
    // The field's text is selected as a whole so that typing replaces it.
    if (!field.empty()) {
        SetCtrlAttribute(panel, searchField, ATTR_TEXT_SELECTION_START, 0);
        SetCtrlAttribute(panel, searchField, ATTR_TEXT_SELECTION_LENGTH, static_cast<int>(field.size()));
    }
}

// Points the search at the given box and shows one of the two panels. If either panel could not be
// built, nothing is shown and the former target stays.
void OpenFindPanel(int panel, int control, int replace) {
    BuildFindPanels();
    if (FindPanel <= 0 || ReplacePanel <= 0) return;
    // The target is set before PrepareFindField, which reads the selection of that box.
    FindTargetPanel = panel;
    FindTargetCtrl = control;
    int p = replace ? ReplacePanel : FindPanel;
    int field = replace ? g_repl.field : g_find.field;
    PrepareFindField(p, field);
    DisplayPanel(p);
    SetActivePanel(p);
    SetActiveCtrl(p, field);
}

// Finds the next match and selects it in the target. Besides the button, FindFieldCb and FindNext
// call this with EVENT_COMMIT, so it takes its settings from FindPanel and not from its arguments.
int findp_Find(int panel, int control, int event, void*, int, int) {
    (void)panel;
    (void)control;
    if (event != EVENT_COMMIT || FindPanel <= 0 || FindTargetPanel <= 0) return 0;
    std::string pattern = FieldText(FindPanel, g_find.field);
    if (pattern.empty()) return 0;
    AddSearchHistory(pattern.c_str());
    // The options are copied to the Replace panel so that both panels search alike; replp_Find
    // copies them the other way.
    SetCtrlVal(ReplacePanel, g_repl.matchCase, Checked(FindPanel, g_find.matchCase));
    SetCtrlVal(ReplacePanel, g_repl.wholeWord, Checked(FindPanel, g_find.wholeWord));
    SetCtrlVal(ReplacePanel, g_repl.lineStart, Checked(FindPanel, g_find.lineStart));
    int flags = FindFlags(FindPanel, g_find.matchCase, g_find.wholeWord, g_find.lineStart);
    if (TargetIsRich()) {
        std::string text;
        int selStart = 0;
        RichTextGetText(FindTargetPanel, FindTargetCtrl, text);
        RichTextGetSelStart(FindTargetPanel, FindTargetCtrl, &selStart);
        // Starting one byte after the selection's start keeps a match that is already selected
        // from being found again: a match at 4 makes the search begin at 5.
        int start = selStart + 1;
        // At or past the end of the text the search begins again from the top.
        if (start >= static_cast<int>(text.size())) start = 0;
        int p = FindWrap(pattern, flags, text, start);
        if (p < 0) {
            NotFound();
        } else {
            RichTextSetSelStart(FindTargetPanel, FindTargetCtrl, p);
            RichTextSetSelLength(FindTargetPanel, FindTargetCtrl, static_cast<int>(pattern.size()));
            ActivateTarget();
        }
    } else {
        bool inSel = Checked(FindPanel, g_find.inSelection) != 0;
        int S = Attr(FindTargetPanel, FindTargetCtrl, ATTR_TEXT_SELECTION_START);
        int L = Attr(FindTargetPanel, FindTargetCtrl, ATTR_TEXT_SELECTION_LENGTH);
        std::string text = BoxText(FindTargetPanel, FindTargetCtrl);
        int start = 0, base = 0;
        if (inSel) {
            // With the in-selection box ticked and nothing selected there is nothing to search.
            if (L == 0) return 0;
            // The selection is cut out, so offsets become relative to it; base turns them back.
            // With S = 40, a match at 5 in the piece is at 45 in the box.
            text = text.substr(static_cast<size_t>(S), static_cast<size_t>(L));
            base = S;
        } else {
            start = S + 1;
            if (start >= static_cast<int>(text.size())) start = 0;
        }
        int p = FindWrap(pattern, flags, text, start);
        if (p < 0) {
            // A failed search in the selection leaves it standing, so another pattern can be tried
            // on the same block.
            if (!inSel) SetCtrlAttribute(FindTargetPanel, FindTargetCtrl, ATTR_TEXT_SELECTION_LENGTH, 0);
            NotFound();
        } else {
            Select(FindTargetPanel, FindTargetCtrl, p + base, static_cast<int>(pattern.size()));
            ShowLineOf(p + base);
            ActivateTarget();
            // The match is now the selection. If the box stayed ticked, the next search would look
            // inside that match alone.
            SetCtrlVal(FindPanel, g_find.inSelection, 0);
        }
    }
    int shown = 0;
    GetPanelAttribute(FindPanel, ATTR_VISIBLE, &shown);
    // A search started by F3 can run while the panel is hidden, so its visibility is checked
    // first.
    if (shown && Checked(FindPanel, g_find.closeAfter)) HidePanel(FindPanel);
    return 0;
}

// Shows the question and runs an event loop of its own until AnswerCb or a key in the text box
// changes ReplaceAnswer. Returns 1, 2 or 3.
int AskReplace() {
    int remembered = GetActivePanel();
    DisplayPanel(ReplaceAskPanel);
    ReplaceAnswer = 0;
    while (ReplaceAnswer == 0) {
        // The panel that was active is made active again on each turn, so that Enter, Space and
        // Esc reach the text box, whose callback turns them into answers.
        if (remembered > 0) SetActivePanel(remembered);
        ProcessDrawEvents();
        // The pause keeps the waiting loop from taking the processor's full time.
        Delay(0.01);
        ProcessSystemEvents();
    }
    HidePanel(ReplaceAskPanel);
    if (remembered > 0) SetActivePanel(remembered);
    int a = ReplaceAnswer;
    // Must go back to -1 when the question is over: at 0 the box would go on swallowing its keys.
    ReplaceAnswer = -1;
    return a;
}

// Serves two buttons, told apart by control: one steps through the matches and asks at each, the
// other replaces them together. In both cases the first match is selected and shown before the
// user is asked anything.
int replp_Find(int panel, int control, int event, void*, int, int) {
    (void)panel;
    if (event != EVENT_COMMIT || ReplacePanel <= 0 || FindTargetPanel <= 0) return 0;
    bool all = control == g_repl.replaceAll;
    // Selection and scroll position are read before the search moves them; the replacing of all
    // matches puts them back at the end.
    int S = Attr(FindTargetPanel, FindTargetCtrl, ATTR_TEXT_SELECTION_START);
    int L = Attr(FindTargetPanel, FindTargetCtrl, ATTR_TEXT_SELECTION_LENGTH);
    int F = Attr(FindTargetPanel, FindTargetCtrl, ATTR_FIRST_VISIBLE_LINE);
    bool inSel = Checked(ReplacePanel, g_repl.inSelection) != 0;
    int rangeStart = 0, rangeEnd = 0;
    if (inSel) {
        if (S + L == 0) return 0;
        rangeStart = S;
        rangeEnd = S + L;
    }
    HidePanel(ReplacePanel);
    ActivateTarget();
    std::string pattern = FieldText(ReplacePanel, g_repl.field);
    if (pattern.empty()) return 0;
    AddSearchHistory(pattern.c_str());
    std::string repl = FieldText(ReplacePanel, g_repl.replField);
    if (!repl.empty()) AddReplaceHistory(repl.c_str());
    std::string text = BoxText(FindTargetPanel, FindTargetCtrl);
    int start = S;
    // A selection no longer than the pattern is taken for the previous match and stepped over: S =
    // 10, L = 3 and a pattern of 3 bytes start the search at 11. A longer selection is searched
    // from its first byte.
    if (L <= static_cast<int>(pattern.size()) && S != 0) start = S + 1;
    if (start >= static_cast<int>(text.size())) start = 0;
    if (inSel) start = rangeStart;
    SetCtrlVal(FindPanel, g_find.matchCase, Checked(ReplacePanel, g_repl.matchCase));
    SetCtrlVal(FindPanel, g_find.wholeWord, Checked(ReplacePanel, g_repl.wholeWord));
    SetCtrlVal(FindPanel, g_find.lineStart, Checked(ReplacePanel, g_repl.lineStart));
    int flags = FindFlags(ReplacePanel, g_repl.matchCase, g_repl.wholeWord, g_repl.lineStart);
    int P = static_cast<int>(pattern.size()), R = static_cast<int>(repl.size());
    int n = 0;
    // The closing message with the count belongs to replacing all; stepping through matches ends
    // without it.
    bool countShown = all;
    for (;;) {
        // Inside a selection the search does not wrap, because that would leave the range.
        int p = inSel ? FindInText(pattern.c_str(), flags, text.c_str(), start, rangeEnd)
                      : FindWrap(pattern, flags, text, start);
        if (p < 0) {
            SetCtrlAttribute(FindTargetPanel, FindTargetCtrl, ATTR_TEXT_SELECTION_LENGTH, 0);
            NotFound();
            break;
        }
        Select(FindTargetPanel, FindTargetCtrl, p, P);
        ShowLineOf(p);
        if (all) {
            if (!ConfirmPopup("Поиск/Замена", "Заменить всё?")) {
                // After a refusal the first match stays selected and no count is shown.
                countShown = false;
                break;
            }
            std::string out;
            out.reserve(text.size() + 1);
            // Replacing covers the full range whatever start was. Without a selection rangeStart
            // and rangeEnd are both 0, which FindInText takes as the whole text.
            int pos = rangeStart;
            out.append(text, 0, static_cast<size_t>(pos));
            for (;;) {
                // Searches the old text while the result grows in out, so inserted text is not
                // searched again. Replacing a with aa therefore ends, and aba becomes aabaa.
                int m = FindInText(pattern.c_str(), flags, text.c_str(), pos, rangeEnd);
                if (m < 0) break;
                out.append(text, static_cast<size_t>(pos), static_cast<size_t>(m - pos));
                out += repl;
                ++n;
                // Goes on after the whole match, so matches do not overlap: aaa holds one aa.
                pos = m + P;
                if (P == 0) break;
            }
            // Copies what follows the last match, including the text behind the range.
            out.append(text, static_cast<size_t>(pos), std::string::npos);
            ClearTextCtrl(FindTargetPanel, FindTargetCtrl, out.c_str());
            break;
        }
        ActivateTarget();
        int a = AskReplace();
        if (a == 1) {
            // The local copy gets the same change as the box, because the next search runs on the
            // copy and its offsets are used in the box.
            text = text.substr(0, static_cast<size_t>(p)) + repl + text.substr(static_cast<size_t>(p + P));
            ClearTextCtrl(FindTargetPanel, FindTargetCtrl, text.c_str());
            start = p + (R - P) + 1;
            // A long pattern near the top can make this negative: p = 0, P = 5, R = 1 gives -3,
            // and FindInText refuses a negative start.
            if (start < 0) start = 0;
        } else if (a == 2) {
            // Skipping moves on by one byte, so a match overlapping the skipped one is offered as
            // well.
            start = p + 1;
        } else {
            break;
        }
        if (start > static_cast<int>(text.size())) start = 0;
    }
    if (countShown) {
        // Adjusts the old selection for the change in length: L = 20 with 3 replacements, each 2
        // bytes longer, gives 26. Without the in-selection box the matches may lie elsewhere, so
        // shrinking replacements can push the sum below zero, hence the clamp.
        int length = L + n * (R - P);
        Select(FindTargetPanel, FindTargetCtrl, S, length < 0 ? 0 : length);
        SetCtrlAttribute(FindTargetPanel, FindTargetCtrl, ATTR_FIRST_VISIBLE_LINE, F);
        if (n == 0) {
            MessagePopup("", "Ничего не найдено");
        } else {
            char msg[64];
            std::snprintf(msg, sizeof msg, "Выполнено замен %d", n);
            MessagePopup("", msg);
        }
    }
    ActivateTarget();
    return 0;
}

// Exchanges two strings in one pass, A becoming B and B becoming A. Two separate replacements
// could not do this, since the second would also change what the first had put in.
int replp_CrossReplace(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || ReplacePanel <= 0 || FindTargetPanel <= 0) return 0;
    int S = Attr(FindTargetPanel, FindTargetCtrl, ATTR_TEXT_SELECTION_START);
    int L = Attr(FindTargetPanel, FindTargetCtrl, ATTR_TEXT_SELECTION_LENGTH);
    int F = Attr(FindTargetPanel, FindTargetCtrl, ATTR_FIRST_VISIBLE_LINE);
    bool inSel = Checked(ReplacePanel, g_repl.inSelection) != 0;
    if (inSel && S + L == 0) return 0;
    HidePanel(ReplacePanel);
    ActivateTarget();
    std::string A = FieldText(ReplacePanel, g_repl.field), B = FieldText(ReplacePanel, g_repl.replField);
    // Both strings are needed, and empty ones would not move the loop below forward; equal strings
    // leave nothing to exchange.
    if (A.empty() || B.empty() || A == B) return 0;
    AddSearchHistory(A.c_str());
    AddReplaceHistory(B.c_str());
    std::string whole = BoxText(FindTargetPanel, FindTargetCtrl);
    std::string work = inSel ? whole.substr(static_cast<size_t>(S), static_cast<size_t>(L)) : whole;
    // The start-of-line option is left out here; case and whole words are honoured.
    int flags = (Checked(ReplacePanel, g_repl.matchCase) ? FIND_MATCH_CASE : 0) |
                (Checked(ReplacePanel, g_repl.wholeWord) ? FIND_WHOLE_WORD : 0);
    // Both strings must occur at least once, or nothing is changed and the message tells which one
    // is missing.
    int fa = FindInText(A.c_str(), flags, work.c_str(), 0, 0);
    int fb = FindInText(B.c_str(), flags, work.c_str(), 0, 0);
    int a = 0, b = 0;
    std::string out = work;
    bool done = false;
    if (fa < 0 || fb < 0) {
        SetCtrlAttribute(FindTargetPanel, FindTargetCtrl, ATTR_TEXT_SELECTION_LENGTH, 0);
        NotFound(fa < 0 && fb < 0 ? "Строки не найдены"
                 : fa < 0         ? "Строка 1 (поиска) не найдена"
                                  : "Строка 2 (замены) не найдена");
    } else if (ConfirmPopup("Поиск/Замена", "Перекрестно заменить всё?")) {
        out.clear();
        int pos = 0, n = static_cast<int>(work.size());
        while (pos <= n) {
            int na = FindInText(A.c_str(), flags, work.c_str(), pos, 0);
            int nb = FindInText(B.c_str(), flags, work.c_str(), pos, 0);
            if (na < 0 && nb < 0) break;
            // The nearer match is taken. On a tie, when one string begins with the other, A wins:
            // for A = ab and B = a, the text ab becomes a and not bb preceded by a.
            bool takeA = na >= 0 && (nb < 0 || na <= nb);
            int at = takeA ? na : nb;
            out.append(work, static_cast<size_t>(pos), static_cast<size_t>(at - pos));
            // Writes to out while both searches read work, so exchanged text is not met again.
            // With A = x and B = y, x1 y2 becomes y1 x2.
            out += takeA ? B : A;
            if (takeA) ++a;
            else ++b;
            pos = at + static_cast<int>(takeA ? A.size() : B.size());
        }
        if (pos < n) out.append(work, static_cast<size_t>(pos), std::string::npos);
        // An exchange within the selection is set back between the untouched text before and after
        // it.
        std::string full = inSel ? whole.substr(0, static_cast<size_t>(S)) + out +
                                       whole.substr(static_cast<size_t>(S + L))
                                 : out;
        ClearTextCtrl(FindTargetPanel, FindTargetCtrl, full.c_str());
        done = true;
    }
    char msg[80];
    std::snprintf(msg, sizeof msg, "Выполнено замен: %d <=> %d", a, b);
    MessagePopup("", msg);
    SetCtrlAttribute(FindTargetPanel, FindTargetCtrl, ATTR_FIRST_VISIBLE_LINE, F);
    SetCtrlAttribute(FindTargetPanel, FindTargetCtrl, ATTR_TEXT_SELECTION_START, S);
    // The exchange may change the length, so the selection is resized to the new piece; without a
    // change there is no new length to apply.
    if (inSel && done) SetCtrlAttribute(FindTargetPanel, FindTargetCtrl, ATTR_TEXT_SELECTION_LENGTH,
                                        static_cast<int>(out.size()));
    ActivateTarget();
    return 0;
}

namespace {

int HideCb(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) HidePanel(panel);
    return 0;
}

int AnswerCb(int, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // Whatever is neither of the first two buttons counts as closing, which ends the replacing.
    ReplaceAnswer = control == g_askReplace ? 1 : control == g_askSkip ? 2 : 3;
    return 0;
}

// Up and Down walk the history list; Ctrl+Up and Ctrl+Down open it.
bool HistoryKey(int panel, int ring, int field, int key) {
    int base = key & ~VAL_MENUKEY_MODIFIER;
    if (base != VAL_UP_ARROW_VKEY && base != VAL_DOWN_ARROW_VKEY) return false;
    if (key & VAL_MENUKEY_MODIFIER) {
        SetActiveCtrl(panel, ring);
        // The space key sent to the ring opens its list.
        FakeCtrlKeystroke(panel, ring, ' ');
        return true;
    }
    int count = 0;
    GetNumListItems(panel, ring, &count);
    if (count <= 1) return true;
    int index = 0;
    GetCtrlIndex(panel, ring, &index);
    index += base == VAL_UP_ARROW_VKEY ? -1 : 1;
    if (index < 0 || index >= count) return true;
    SetCtrlIndex(panel, ring, index);
    char label[SEARCH_HISTORY_TEXT + 1] = {0};
    GetLabelFromIndex(panel, ring, index, label);
    SetCtrlVal(panel, field, label);
    return true;
}

int FindFieldCb(int panel, int control, int event, void*, int key, int) {
    if (event != EVENT_KEYPRESS) return 0;
    if (key == VAL_ENTER_VKEY) {
        findp_Find(panel, control, EVENT_COMMIT, nullptr, 0, 0);
        return 1;  // the Find button's shortcut would find a second time
    }
    if (key == VAL_ESC_VKEY) {
        HidePanel(panel);
        return 1;
    }
    // Returning 0 afterwards leaves the key to the field as well, so ordinary typing is
    // unaffected.
    HistoryKey(panel, g_find.history, g_find.field, key);
    return 0;
}

// Shared by both entry fields of the Replace panel. Enter walks on from the search text to the
// replacement and from there to the Find button, so a replacement can be started from the
// keyboard.
int ReplFieldCb(int panel, int control, int event, void*, int key, int) {
    if (event != EVENT_KEYPRESS) return 0;
    bool search = control == g_repl.field;
    if (key == VAL_ENTER_VKEY) {
        SetActiveCtrl(panel, search ? g_repl.replField : g_repl.find);
        return 1;
    }
    HistoryKey(panel, search ? g_repl.history : g_repl.replHistory, control, key);
    return 0;
}

// Shared by three rings: the panel and, on the Replace panel, the control decide which field gets
// the chosen text. The focus then goes to that field, ready for editing.
int HistoryRingCb(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_VAL_CHANGED && event != EVENT_COMMIT) return 0;
    int index = -1;
    GetCtrlIndex(panel, control, &index);
    if (index < 0) return 0;
    char label[SEARCH_HISTORY_TEXT + 1] = {0};
    GetLabelFromIndex(panel, control, index, label);
    int field = panel == FindPanel ? g_find.field : control == g_repl.history ? g_repl.field : g_repl.replField;
    SetCtrlVal(panel, field, label);
    SetActiveCtrl(panel, field);
    return 0;
}

// Ticking the in-selection box dims the step-by-step button, the same pairing that
// PrepareFindField sets up for a block.
int InSelectionCb(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT && panel == ReplacePanel)
        SetCtrlAttribute(panel, g_repl.find, ATTR_DIMMED, Checked(panel, control));
    return 0;
}

// The start-of-line picture: a small arrow onto a line's beginning.
int LineStartBitmap() {
    static const char* rows[] = {"..........", "X.........", "X.........", "X...X.....", "X..XX.....",
                                 "X.XXXXXXX.", "X..XX.....", "X...X.....", "X.........", "X.........",
                                 ".........."};
    unsigned char bits[11 * 30];
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 10; ++x) {
            // Each pixel takes three equal bytes, 0 for X and 255 otherwise, and a row of 10
            // pixels takes 30 bytes. The first pixel of the second row is thus at offset 30.
            unsigned char v = rows[y][x] == 'X' ? 0 : 255;
            bits[y * 30 + x * 3] = bits[y * 30 + x * 3 + 1] = bits[y * 30 + x * 3 + 2] = v;
        }
    int id = 0;
    if (NewBitmap(30, 24, 10, 11, nullptr, bits, nullptr, &id) < 0) return 0;
    return id;
}

// A width or height of 0 leaves the control at its default size. A failed creation is returned as
// it came, without setting attributes.
int Ctrl(int panel, int style, const char* label, int top, int left, int width, int height) {
    int c = NewCtrl(panel, style, label, top, left);
    if (c <= 0) return c;
    if (width > 0) SetCtrlAttribute(panel, c, ATTR_WIDTH, width);
    if (height > 0) SetCtrlAttribute(panel, c, ATTR_HEIGHT, height);
    SetCtrlAttribute(panel, c, ATTR_LABEL_FONT, "Arial");
    SetCtrlAttribute(panel, c, ATTR_TEXT_FONT, "Arial");
    return c;
}

// Places the picture with an unlabelled check box 13 pixels lower, so the picture, 11 pixels high,
// stands in for the label.
void PutPicture(int panel, int* picture, int* box, int top, int left) {
    *picture = Ctrl(panel, CTRL_PICTURE, "", top, left, 10, 11);
    int bmp = LineStartBitmap();
    if (*picture > 0 && bmp > 0) {
        SetCtrlBitmap(panel, *picture, 0, bmp);
        // The bitmap was made for this one use, so it is released here once the control has it.
        DiscardBitmap(bmp);
    }
    *box = Ctrl(panel, CTRL_CHECK_BOX, "", top + 13, left - 2, 0, 0);
    SetCtrlAttribute(panel, *box, ATTR_LABEL_VISIBLE, 0);
}

// Builds one bar with two menus, the plain one first and then the one with undo and redo. The
// items have no callbacks: TextBoxExtCallback compares the id the popup returns with the ones
// stored here.
void BuildMenus() {
    g_menuBar = NewMenuBar(0);
    if (g_menuBar <= 0) {
        // A negative error code is turned into 0, the common mark for not made.
        g_menuBar = 0;
        return;
    }
    for (int u = 0; u < 2; ++u) {
        FullItems& it = u ? g_withUndo : g_noUndo;
        int menu = NewMenu(g_menuBar, u ? "TextBoxUndo" : "TextBox", -1);
        (u ? g_menuUndo : g_menuPlain) = menu;
        it.cut = NewMenuItem(g_menuBar, menu, "Вырезать (Ctrl+X)", -1, VAL_MENUKEY_MODIFIER | 'X', nullptr, nullptr);
        it.copy = NewMenuItem(g_menuBar, menu, "Копировать (Ctrl+C)", -1, VAL_MENUKEY_MODIFIER | 'C', nullptr, nullptr);
        it.paste = NewMenuItem(g_menuBar, menu, "Вставить (Ctrl+V)", -1, VAL_MENUKEY_MODIFIER | 'V', nullptr, nullptr);
        InsertSeparator(g_menuBar, menu, -1);
        if (u) {
            it.undo = NewMenuItem(g_menuBar, menu, "Отменить (Ctrl+Z)", -1, VAL_MENUKEY_MODIFIER | 'Z', nullptr, nullptr);
            it.redo = NewMenuItem(g_menuBar, menu, "Вернуть (Ctrl+BkSpc)", -1, 0, nullptr, nullptr);
            InsertSeparator(g_menuBar, menu, -1);
        }
        it.find = NewMenuItem(g_menuBar, menu, "Найти (Ctrl+F)", -1, VAL_MENUKEY_MODIFIER | 'F', nullptr, nullptr);
        it.replace = NewMenuItem(g_menuBar, menu, "Найти/Заменить (Ctrl+H)", -1, VAL_MENUKEY_MODIFIER | 'H', nullptr, nullptr);
        InsertSeparator(g_menuBar, menu, -1);
        it.clear = NewMenuItem(g_menuBar, menu, "Очистить окно", -1, 0, nullptr, nullptr);
    }
}

}  // namespace

// May be called any number of times: parts that exist are skipped, and a part that failed is tried
// again. A failure returns before the later parts, so a menu bar above 0 shows that the panels
// before it were made too.
void BuildFindPanels() {
    if (FindPanel > 0 && ReplacePanel > 0 && ReplaceAskPanel > 0 && g_menuBar > 0) return;
    if (FindPanel <= 0) {
        int p = NewPanel(0, "Поиск", VAL_AUTO_CENTER, VAL_AUTO_CENTER, 96, 510);
        if (p <= 0) return;
        FindPanel = p;
        PutPicture(p, &g_find.picture, &g_find.lineStart, 6, 8);
        g_find.field = Ctrl(p, CTRL_STRING, "", 8, 26, 310, 20);
        SetCtrlAttribute(p, g_find.field, ATTR_LABEL_VISIBLE, 0);
        SetCtrlAttribute(p, g_find.field, ATTR_MAX_ENTRY_LENGTH, 255);
        InstallCtrlCallback(p, g_find.field, FindFieldCb, nullptr);
        g_find.history = Ctrl(p, CTRL_RING, "", 8, 338, 20, 20);
        SetCtrlAttribute(p, g_find.history, ATTR_LABEL_VISIBLE, 0);
        InstallCtrlCallback(p, g_find.history, HistoryRingCb, nullptr);
        g_find.matchCase = Ctrl(p, CTRL_CHECK_BOX, "Учитывать\nрегистр", 44, 26, 94, 0);
        g_find.wholeWord = Ctrl(p, CTRL_CHECK_BOX, "Слово\nцеликом", 44, 122, 84, 0);
        g_find.inSelection = Ctrl(p, CTRL_CHECK_BOX, "Только в\nвыделенном", 44, 208, 112, 0);
        SetCtrlAttribute(p, g_find.inSelection, ATTR_DIMMED, 1);
        g_find.closeAfter = Ctrl(p, CTRL_CHECK_BOX, "Закрывать", 44, 324, 100, 0);
        g_find.find = Ctrl(p, CTRL_SQUARE_COMMAND_BUTTON, "Найти", 6, 426, 80, 26);
        // Enter works from anywhere on the panel through this shortcut, and FindFieldCb returns 1
        // for Enter so that the search does not run twice.
        SetCtrlAttribute(p, g_find.find, ATTR_SHORTCUT_KEY, VAL_ENTER_VKEY);
        InstallCtrlCallback(p, g_find.find, findp_Find, nullptr);
        g_find.close = Ctrl(p, CTRL_SQUARE_COMMAND_BUTTON, "Закрыть", 40, 426, 80, 26);
        SetCtrlAttribute(p, g_find.close, ATTR_SHORTCUT_KEY, VAL_ESC_VKEY);
        InstallCtrlCallback(p, g_find.close, HideCb, nullptr);
        // Closing the panel's window acts as the close button, which hides the panel and so keeps
        // its fields and options.
        SetPanelAttribute(p, ATTR_CLOSE_CTRL, g_find.close);
        int order[] = {g_find.field, g_find.matchCase, g_find.wholeWord, g_find.closeAfter, g_find.find, g_find.close};
        for (int i = 0; i < 6; ++i) SetCtrlAttribute(p, order[i], ATTR_CTRL_TAB_POSITION, i);
        // The histories may have been loaded before the panel existed, so the ring is filled now.
        FillHistoryList(p, g_find.history, SearchHistory);
    }
    if (ReplacePanel <= 0) {
        int p = NewPanel(0, "Поиск / Замена", VAL_AUTO_CENTER, VAL_AUTO_CENTER, 156, 440);
        if (p <= 0) return;
        ReplacePanel = p;
        PutPicture(p, &g_repl.picture, &g_repl.lineStart, 6, 8);
        g_repl.field = Ctrl(p, CTRL_STRING, "искать:", 22, 26, 250, 20);
        SetCtrlAttribute(p, g_repl.field, ATTR_MAX_ENTRY_LENGTH, 255);
        InstallCtrlCallback(p, g_repl.field, ReplFieldCb, nullptr);
        g_repl.history = Ctrl(p, CTRL_RING, "", 22, 278, 20, 20);
        SetCtrlAttribute(p, g_repl.history, ATTR_LABEL_VISIBLE, 0);
        InstallCtrlCallback(p, g_repl.history, HistoryRingCb, nullptr);
        g_repl.replField = Ctrl(p, CTRL_STRING, "заменить на:", 62, 26, 250, 20);
        SetCtrlAttribute(p, g_repl.replField, ATTR_MAX_ENTRY_LENGTH, 255);
        InstallCtrlCallback(p, g_repl.replField, ReplFieldCb, nullptr);
        g_repl.replHistory = Ctrl(p, CTRL_RING, "", 62, 278, 20, 20);
        SetCtrlAttribute(p, g_repl.replHistory, ATTR_LABEL_VISIBLE, 0);
        InstallCtrlCallback(p, g_repl.replHistory, HistoryRingCb, nullptr);
        g_repl.matchCase = Ctrl(p, CTRL_CHECK_BOX, "Учитывать\nрегистр", 96, 26, 94, 0);
        g_repl.wholeWord = Ctrl(p, CTRL_CHECK_BOX, "Слово\nцеликом", 96, 122, 84, 0);
        g_repl.inSelection = Ctrl(p, CTRL_CHECK_BOX, "Только в\nвыделенном", 96, 208, 108, 0);
        SetCtrlAttribute(p, g_repl.inSelection, ATTR_DIMMED, 1);
        InstallCtrlCallback(p, g_repl.inSelection, InSelectionCb, nullptr);
        g_repl.find = Ctrl(p, CTRL_SQUARE_COMMAND_BUTTON, "Найти", 6, 330, 100, 26);
        InstallCtrlCallback(p, g_repl.find, replp_Find, nullptr);
        g_repl.replaceAll = Ctrl(p, CTRL_SQUARE_COMMAND_BUTTON, "Заменить\nВсё", 38, 330, 100, 36);
        // The same callback as the Find button above; it recognises this one by its id.
        InstallCtrlCallback(p, g_repl.replaceAll, replp_Find, nullptr);
        g_repl.close = Ctrl(p, CTRL_SQUARE_COMMAND_BUTTON, "Закрыть", 80, 330, 100, 26);
        SetCtrlAttribute(p, g_repl.close, ATTR_SHORTCUT_KEY, VAL_ESC_VKEY);
        InstallCtrlCallback(p, g_repl.close, HideCb, nullptr);
        g_repl.cross = Ctrl(p, CTRL_SQUARE_COMMAND_BUTTON, "Перекрестно\nзаменить - Всё", 114, 318, 116, 36);
        InstallCtrlCallback(p, g_repl.cross, replp_CrossReplace, nullptr);
        SetPanelAttribute(p, ATTR_CLOSE_CTRL, g_repl.close);
        int order[] = {g_repl.field, g_repl.replField, g_repl.matchCase, g_repl.wholeWord,
                       g_repl.find, g_repl.replaceAll, g_repl.close};
        for (int i = 0; i < 7; ++i) SetCtrlAttribute(p, order[i], ATTR_CTRL_TAB_POSITION, i);
        FillHistoryList(p, g_repl.history, SearchHistory);
        FillHistoryList(p, g_repl.replHistory, ReplaceHistory);
    }
    if (ReplaceAskPanel <= 0) {
        int p = NewPanel(0, "Поиск / Замена", VAL_AUTO_CENTER, VAL_AUTO_CENTER, 40, 300);
        if (p <= 0) return;
        ReplaceAskPanel = p;
        g_askReplace = Ctrl(p, CTRL_SQUARE_COMMAND_BUTTON, "Заменить", 8, 8, 90, 26);
        SetCtrlAttribute(p, g_askReplace, ATTR_SHORTCUT_KEY, VAL_ENTER_VKEY);
        g_askSkip = Ctrl(p, CTRL_SQUARE_COMMAND_BUTTON, "Пропустить", 8, 104, 90, 26);
        g_askClose = Ctrl(p, CTRL_SQUARE_COMMAND_BUTTON, "Закрыть", 8, 200, 90, 26);
        for (int c : {g_askReplace, g_askSkip, g_askClose}) InstallCtrlCallback(p, c, AnswerCb, nullptr);
        // Closing the window gives the answer 3, so the loop in AskReplace ends as with the
        // button.
        SetPanelAttribute(p, ATTR_CLOSE_CTRL, g_askClose);
        SetCtrlAttribute(p, g_askReplace, ATTR_CTRL_TAB_POSITION, 0);
        SetCtrlAttribute(p, g_askSkip, ATTR_CTRL_TAB_POSITION, 1);
        SetCtrlAttribute(p, g_askClose, ATTR_CTRL_TAB_POSITION, 2);
    }
    if (g_menuBar <= 0) BuildMenus();
}

// The menu for boxes that are only viewed, on a bar of its own with copying and finding. Returns
// the bar, or 0 on failure, in which case a later call tries again.
int BuildViewMenu() {
    if (g_viewBar > 0) return g_viewBar;
    int bar = NewMenuBar(0);
    if (bar <= 0) return 0;
    g_viewBar = bar;
    g_viewMenu = NewMenu(bar, "TextView", -1);
    g_viewCopy = NewMenuItem(bar, g_viewMenu, "Копировать (Ctrl+C)", -1, VAL_MENUKEY_MODIFIER | 'C', nullptr, nullptr);
    InsertSeparator(bar, g_viewMenu, -1);
    g_viewFind = NewMenuItem(bar, g_viewMenu, "Найти (Ctrl+F)", -1, VAL_MENUKEY_MODIFIER | 'F', nullptr, nullptr);
    return bar;
}

// ============================================================ the extensions

namespace {

// Carries a line range to a deferred call, which is posted without data and reads g_indent or
// g_reselect instead. A later request overwrites an earlier one that has not run yet; panel 0
// means none was made.
struct LineRequest {
    int panel = 0, control = 0, line = 0, last = 0;
};
LineRequest g_indent, g_reselect;

std::string LineText(int panel, int control, int index) {
    int length = 0;
    if (GetTextBoxLineLength(panel, control, index, &length) < 0) return {};
    // lines up to 1024 bytes fit the first buffer; longer ones get their own
    std::vector<char> buf(static_cast<size_t>(length + 1 <= 1024 ? 1024 : length + 256), '\0');
    GetTextBoxLine(panel, control, index, buf.data());
    return buf.data();
}

// Runs after the box has replaced the selection with its line break, so the spaces land on the new
// line. The old line is read at this point: if the selection began within its indent, just the
// spaces left before the break are repeated.
void TypeIndent(void*) {
    if (g_indent.panel <= 0) return;
    std::string line = LineText(g_indent.panel, g_indent.control, g_indent.line);
    size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    for (size_t i = 0; i < n; ++i) FakeCtrlKeystroke(g_indent.panel, g_indent.control, ' ');
}

// Text typed at the caret (nothing selected) in the key's own turn, so that
// the keys typed after it come after it however fast they come; a change of
// the undo history as typing would make it.
void TypeAtCaret(int panel, int control, int caret, const std::string& text) {
    InsertTextBoxText(panel, control, caret, text.c_str());
    Select(panel, control, caret + static_cast<int>(text.size()), 0);
    // The box's callback is told of the change by hand, after the caret is placed, so the history
    // records the new text together with the final caret position.
    CtrlCallbackPtr callback = nullptr;
    void* data = nullptr;
    GetCtrlAttribute(panel, control, ATTR_CALLBACK_FUNCTION_POINTER, &callback);
    GetCtrlAttribute(panel, control, ATTR_CALLBACK_DATA, &data);
    if (callback) callback(panel, control, EVENT_VAL_CHANGED, data, 0, 0);
}

void Reselect(void*) {
    if (g_reselect.panel > 0) SelectWholeLines(g_reselect.panel, g_reselect.control, g_reselect.line, g_reselect.last);
}

// Handles Tab and Shift+Tab. Within one line, Tab fills up to the next multiple of 4 and Shift+Tab
// does nothing. Over several lines, each line gets 4 spaces in front or loses up to 4, through
// keystrokes so that the box edits itself.
void BlockIndent(int panel, int control, bool shift) {
    int start = Attr(panel, control, ATTR_TEXT_SELECTION_START);
    int end = start + Attr(panel, control, ATTR_TEXT_SELECTION_LENGTH);
    int l1 = 0, l2 = 0, o1 = 0, o2 = 0;
    GetTextBoxLineIndexFromOffset(panel, control, start, &l1);
    GetTextBoxLineIndexFromOffset(panel, control, end, &l2);
    GetTextBoxLineOffset(panel, control, l1, &o1);
    GetTextBoxLineOffset(panel, control, l2, &o2);
    int col1 = start - o1, col2 = end - o2;
    if (l1 == l2) {
        if (shift) return;
        if (start == end) {
            // At column 5 this is 4 - 1 = 3 spaces, and at column 8 a full 4.
            TypeAtCaret(panel, control, start, std::string(static_cast<size_t>(4 - col1 % 4), ' '));
            return;
        }
        // Sent as keys, so that the first space replaces the selected text as typing does.
        for (int i = 0; i < 4 - col1 % 4; ++i) FakeCtrlKeystroke(panel, control, ' ');
        return;
    }
    // A selection ending at column 0 has no character of that last line, so the line is left out.
    int last = col2 == 0 ? l2 - 1 : l2;
    // The keys start on the first line whichever end of the selection holds
    // the caret.
    Select(panel, control, o1, 0);
    for (int l = l1; l <= last; ++l) {
        FakeCtrlKeystroke(panel, control, VAL_HOME_VKEY);
        if (shift) {
            // The keys sent so far concern earlier lines, so the text of this line is still the
            // one to count, whether or not those keys have been handled.
            std::string text = LineText(panel, control, l);
            int n = 0;
            while (n < 4 && n < static_cast<int>(text.size()) && text[static_cast<size_t>(n)] == ' ') ++n;
            for (int i = 0; i < n; ++i) FakeCtrlKeystroke(panel, control, VAL_FWD_DELETE_VKEY);
        } else {
            for (int i = 0; i < 4; ++i) FakeCtrlKeystroke(panel, control, ' ');
        }
        FakeCtrlKeystroke(panel, control, VAL_DOWN_ARROW_VKEY);
    }
    // Lets the queued keys take effect; the selection is then restored by a deferred call, since
    // the offsets are known after the edits.
    ProcessSystemEvents();
    g_reselect = LineRequest{panel, control, l1, last};
    PostDeferredCall(Reselect, nullptr);
}

// Copies the selection of a plain box with the Russian locale.
void CopyPlainSelection(int panel, int control) {
    int start = Attr(panel, control, ATTR_TEXT_SELECTION_START);
    int length = Attr(panel, control, ATTR_TEXT_SELECTION_LENGTH);
    if (length <= 0) return;
    std::string text = BoxText(panel, control);
    if (start < 0 || start >= static_cast<int>(text.size())) return;
    // A length reaching past the end of the text is cut off by substr; the check above keeps the
    // start inside.
    std::string sel = text.substr(static_cast<size_t>(start), static_cast<size_t>(length));
    // The locale is set after the text has been put on the clipboard, and not at all if that
    // failed.
    if (ClipboardPutText(sel.c_str()) < 0) return;
    ClipboardSetLocale(0x0019);
}

void HideFindPanels(bool all) {
    if (FindPanel > 0) HidePanel(FindPanel);
    if (ReplacePanel > 0) HidePanel(ReplacePanel);
    if (all && ReplaceAskPanel > 0) HidePanel(ReplaceAskPanel);
}

// A panel that was not built counts as hidden.
bool Shown(int panel) {
    int v = 0;
    if (panel > 0) GetPanelAttribute(panel, ATTR_VISIBLE, &v);
    return v != 0;
}

// Repeats the search with the text and options standing in the Find panel, shown or not. An empty
// field makes findp_Find return without doing anything.
void FindNext(int panel, int control) {
    BuildFindPanels();
    FindTargetPanel = panel;
    FindTargetCtrl = control;
    findp_Find(FindPanel, g_find.find, EVENT_COMMIT, nullptr, 0, 0);
}

void ClearWindow(int panel, int control, UndoHistory* h) {
    if (!ConfirmPopup("Сообщение оператору", "Удалить содержимое окна?")) return;
    ResetTextBox(panel, control, "");
    if (h) {
        // The clearing is a change of its own: undo brings the text back and
        // any undone change pending before it is forgotten.
        RecordTextChange(h);
        SaveUndoView(h);
    }
}

}  // namespace

void SelectWholeLines(int panel, int control, int first, int last) {
    int lines = 0, from = 0, to = 0;
    GetNumTextBoxLines(panel, control, &lines);
    GetTextBoxLineOffset(panel, control, first, &from);
    if (last + 1 < lines) GetTextBoxLineOffset(panel, control, last + 1, &to);
    else to = static_cast<int>(BoxText(panel, control).size());
    Select(panel, control, from, to - from);
}

// The callback for editable boxes; data is the box's UndoHistory, or null for a box without one.
// For keys, returning 1 keeps the key from the box and 0 lets the box act on it too, so a key
// handled completely here must return 1.
int TextBoxExtCallback(int panel, int control, int event, void* data, int d1, int d2) {
    auto* h = static_cast<UndoHistory*>(data);
    // Stores the view before the event takes effect; a text change has already happened and is
    // recorded first in its own case.
    if (h && event != EVENT_VAL_CHANGED) SaveUndoView(h);
    switch (event) {
        case EVENT_VAL_CHANGED:
            if (h) {
                RecordTextChange(h);
                SaveUndoView(h);
            }
            return 0;
        case EVENT_RIGHT_CLICK: {
            // The menus come from BuildFindPanels; without them a right click does nothing.
            if (g_menuBar <= 0) return 0;
            const FullItems& it = h ? g_withUndo : g_noUndo;
            int menu = h ? g_menuUndo : g_menuPlain;
            if (h) {
                SetMenuBarAttribute(g_menuBar, it.undo, ATTR_DIMMED, CanUndo(h) ? 0 : 1);
                SetMenuBarAttribute(g_menuBar, it.redo, ATTR_DIMMED, CanRedo(h) ? 0 : 1);
            }
            int item = RunPopupMenu(g_menuBar, menu, panel, d1, d2, 0, 0, 0, 0);
            if (item <= 0) return 0;
            // Cut, copy and paste are sent back to the box as keys, so the menu and the keyboard
            // take the same path below.
            if (item == it.cut) FakeCtrlKeystroke(panel, control, VAL_MENUKEY_MODIFIER | 'X');
            else if (item == it.copy) FakeCtrlKeystroke(panel, control, VAL_MENUKEY_MODIFIER | 'C');
            else if (item == it.paste) FakeCtrlKeystroke(panel, control, VAL_MENUKEY_MODIFIER | 'V');
            else if (h && item == it.undo) {
                UndoTextChange(h);
                SaveUndoView(h);
            } else if (h && item == it.redo) {
                RedoTextChange(h);
                SaveUndoView(h);
            } else if (item == it.find) OpenFindPanel(panel, control, 0);
            else if (item == it.replace) OpenFindPanel(panel, control, 1);
            else if (item == it.clear) ClearWindow(panel, control, h);
            return 0;
        }
        case EVENT_DISCARD:
            // The box being discarded may be the search target, so the panels are hidden with it.
            HideFindPanels(true);
            return 0;
        case EVENT_KEYPRESS:
            break;
        default:
            return 0;
    }
    int key = d1;
    (void)d2;
    // A replace question is open. Enter, Space and Esc answer it, and other keys are swallowed as
    // well, so the text cannot change under the offsets that replp_Find holds.
    if (ReplaceAnswer == 0) {
        if (key == VAL_ENTER_VKEY) ReplaceAnswer = 1;
        else if (key == ' ') ReplaceAnswer = 2;
        else if (key == VAL_ESC_VKEY) ReplaceAnswer = 3;
        return 1;
    }
    const int ctrl = VAL_MENUKEY_MODIFIER;
    switch (key) {
        case VAL_ESC_VKEY:
            // One press hides one panel, the Find panel first.
            if (Shown(FindPanel)) HidePanel(FindPanel);
            else if (Shown(ReplacePanel)) HidePanel(ReplacePanel);
            return 0;
        case VAL_ENTER_VKEY: {
            int start = Attr(panel, control, ATTR_TEXT_SELECTION_START);
            // At the very start of the text the box makes the line break alone.
            if (start == 0) return 0;
            int line = 0;
            GetTextBoxLineIndexFromOffset(panel, control, start, &line);
            const std::string text = LineText(panel, control, line);
            size_t n = 0;
            while (n < text.size() && text[n] == ' ') ++n;
            if (n == 0) return 0;  // the box's own line break, nothing to indent
            if (Attr(panel, control, ATTR_TEXT_SELECTION_LENGTH) == 0) {
                // The break and the indent in this key's turn: keys typed on
                // meanwhile come after them.
                TypeAtCaret(panel, control, start, "\n" + std::string(n, ' '));
                return 1;
            }
            // With a selection the box itself replaces it with the break, which happens after this
            // returns 0; the indent therefore has to wait for the deferred call.
            g_indent = LineRequest{panel, control, line, line};
            PostDeferredCall(TypeIndent, nullptr);
            return 0;
        }
        case VAL_TAB_VKEY:
            BlockIndent(panel, control, false);
            return 1;
        case VAL_SHIFT_MODIFIER | VAL_TAB_VKEY:
            BlockIndent(panel, control, true);
            return 1;
        // Swallowed without any action.
        case VAL_MENUKEY_MODIFIER | VAL_TAB_VKEY:
        case VAL_MENUKEY_MODIFIER | VAL_SHIFT_MODIFIER | VAL_TAB_VKEY:
            return 1;
        case VAL_F3_VKEY:
            FindNext(panel, control);
            return 0;
        case ctrl | 'A':
            Select(panel, control, 0, static_cast<int>(BoxText(panel, control).size()));
            return 1;
        case ctrl | 'C':
            // kept from the box, so its own copy cannot replace ours
            CopyPlainSelection(panel, control);
            return 1;
        case ctrl | 'X':
            if (Attr(panel, control, ATTR_TEXT_SELECTION_LENGTH) > 0) {
                CopyPlainSelection(panel, control);
                // removed through the box's own editing, so the history records it
                FakeCtrlKeystroke(panel, control, VAL_FWD_DELETE_VKEY);
            }
            // Returned with an empty selection as well, so the box's own cut does not run.
            return 1;
        case ctrl | 'F':
            OpenFindPanel(panel, control, 0);
            return 0;
        case ctrl | 'H':
            OpenFindPanel(panel, control, 1);
            return 0;
        case ctrl | 'Z':
            if (h) {
                UndoTextChange(h);
                SaveUndoView(h);
            }
            return 1;  // the box has an undo of its own that must not run
        case ctrl | VAL_BACKSPACE_VKEY:
            if (h) {
                RedoTextChange(h);
                SaveUndoView(h);
            }
            return 1;
        case ctrl | VAL_HOME_VKEY:
            Select(panel, control, 0, 0);
            return 0;
        case ctrl | VAL_END_VKEY:
            Select(panel, control, static_cast<int>(BoxText(panel, control).size()), 0);
            return 0;
        case ctrl | 'Y':
        case ctrl | VAL_SHIFT_MODIFIER | 'Z':
            // redo as with Ctrl+Backspace; the box's own never runs
            if (h) {
                RedoTextChange(h);
                SaveUndoView(h);
            }
            return 1;
        default:
            return 0;
    }
}

// Checks the callback before using the data: on other controls the data has a different type.
// Returns null for those, and for an editable box set up without a history.
UndoHistory* TextBoxHistory(int panel, int control) {
    CtrlCallbackPtr callback = nullptr;
    void* data = nullptr;
    if (GetCtrlAttribute(panel, control, ATTR_CALLBACK_FUNCTION_POINTER, &callback) < 0 ||
        callback != TextBoxExtCallback)
        return nullptr;
    GetCtrlAttribute(panel, control, ATTR_CALLBACK_DATA, &data);
    return static_cast<UndoHistory*>(data);
}

// For text put in by the program and not typed: the change is recorded as one, and boxes without a
// history are passed over.
void RecordToolTextChange(int panel, int control) {
    UndoHistory* h = TextBoxHistory(panel, control);
    if (!h) return;
    RecordTextChangeAsOne(h);
    SaveUndoView(h);
}

// Sets a text without recording a change: the history is made to follow the new text. PutToolText
// differs in recording its text as a change. Null counts as an empty text in both.
void LoadTextCtrl(int panel, int control, const char* text) {
    ResetTextBox(panel, control, text ? text : "");
    if (UndoHistory* h = TextBoxHistory(panel, control)) {
        FollowBoxText(h);
        SaveUndoView(h);
    }
}

void PutToolText(int panel, int control, const char* text) {
    ResetTextBox(panel, control, text ? text : "");
    RecordToolTextChange(panel, control);
}

// Makes a box editable with menus, keys and, if entries is not 0, a history. Null can mean that
// the menus failed, and then the box is untouched, or that no history was asked for, and then the
// callback works without one.
UndoHistory* InitTextBox(int panel, int control, int bufferSize, int entries) {
    BuildFindPanels();
    if (g_menuBar <= 0) return nullptr;
    SetCtrlAttribute(panel, control, ATTR_CALLBACK_FUNCTION_POINTER, reinterpret_cast<void*>(TextBoxExtCallback));
    SetCtrlAttribute(panel, control, ATTR_ENTER_IS_NEWLINE, 1);
    if (entries == 0) return nullptr;
    // Smaller sizes are raised to 4096.
    if (bufferSize < 4096) bufferSize = 4096;
    UndoHistory* h = NewUndoHistory(panel, control, bufferSize, entries);
    // The box's data now holds the history that CloseTextBox frees. Close a box before setting it
    // up again, because this overwrites the former pointer.
    SetCtrlAttribute(panel, control, ATTR_CALLBACK_DATA, static_cast<void*>(h));
    return h;
}

// Puts the selection on the clipboard both as RTF and as plain text, so a program can take the
// form it supports.
void CopyRichSelection(int panel, int control) {
    std::string rtf, text;
    RichTextGetSelRTF(panel, control, rtf);
    RichTextGetSelText(panel, control, text);
    if (ClipboardPutRichText(rtf.c_str(), text.c_str()) < 0) return;
    ClipboardSetLocale(0x0019);
}

// The callback for viewed boxes, both plain and rich. Data is a RichTextBoxRec or null here, in
// contrast to TextBoxExtCallback, and there is no history to keep up.
int ViewTextBoxCallback(int panel, int control, int event, void* data, int d1, int) {
    bool rich = IsRichRec(data);
    if (event == EVENT_DISCARD) {
        HideFindPanels(true);
        return 0;
    }
    if (event == EVENT_RIGHT_CLICK) {
        if (g_viewBar <= 0) return 0;
        int item = RunPopupMenu(g_viewBar, g_viewMenu, panel, d1, 0, 0, 0, 0, 0);
        // Sent as a key, so that the copying branch below chooses between rich and plain.
        if (item == g_viewCopy) FakeCtrlKeystroke(panel, control, VAL_MENUKEY_MODIFIER | 'C');
        else if (item == g_viewFind) OpenFindPanel(panel, control, 0);
        return 0;
    }
    if (event != EVENT_KEYPRESS) return 0;
    const int ctrl = VAL_MENUKEY_MODIFIER;
    switch (d1) {
        case VAL_F3_VKEY:
            FindNext(panel, control);
            return 0;
        case VAL_ESC_VKEY:
            if (Shown(FindPanel)) HidePanel(FindPanel);
            return 0;
        case ctrl | 'F':
            OpenFindPanel(panel, control, 0);
            return 0;
        case ctrl | 'C':
            if (rich) CopyRichSelection(panel, control);
            else CopyPlainSelection(panel, control);
            return 1;
        case ctrl | 'A':
            // A rich control gets this key and Ctrl+Home and Ctrl+End untouched, because Select
            // works through the plain box's attributes.
            if (rich) return 0;
            Select(panel, control, 0, static_cast<int>(BoxText(panel, control).size()));
            return 1;
        case ctrl | VAL_HOME_VKEY:
            if (!rich) Select(panel, control, 0, 0);
            return 0;
        case ctrl | VAL_END_VKEY:
            if (!rich) Select(panel, control, static_cast<int>(BoxText(panel, control).size()), 0);
            return 0;
        default:
            return 0;
    }
}

// Null is the normal result for a plain box, whose callback is installed and needs no record; it
// is also returned when the menu or the memory could not be had.
RichTextBoxRec* InitViewTextBox(int panel, int control) {
    if (BuildViewMenu() <= 0) return nullptr;
    SetCtrlAttribute(panel, control, ATTR_CALLBACK_FUNCTION_POINTER, reinterpret_cast<void*>(ViewTextBoxCallback));
    int style = 0;
    GetCtrlAttribute(panel, control, ATTR_CTRL_STYLE, &style);
    if (style != CTRL_ACTIVEX) return nullptr;
    // The record comes zeroed, and the tag set next is what IsRichRec looks for. It belongs to the
    // box until CloseTextBox frees it.
    auto* r = static_cast<RichTextBoxRec*>(MemCalloc(MEM_HERE, sizeof(RichTextBoxRec)));
    if (!r) return nullptr;
    r->tag = RICH_TEXT_BOX_TAG;
    r->object = static_cast<uint32_t>(control);
    SetCtrlAttribute(panel, control, ATTR_CALLBACK_DATA, static_cast<void*>(r));
    return r;
}

// Releases what InitTextBox or InitViewTextBox attached. A second call finds null data and does
// nothing, but pointers returned by those functions are invalid after the first.
void CloseTextBox(int panel, int control) {
    void* data = nullptr;
    GetCtrlAttribute(panel, control, ATTR_CALLBACK_DATA, &data);
    if (!data) return;
    // The box forgets its record first: the events of a later discard must
    // not reach freed memory.
    SetCtrlAttribute(panel, control, ATTR_CALLBACK_DATA, static_cast<void*>(nullptr));
    if (IsRichRec(data)) MemFree(data);
    else FreeUndoHistory(static_cast<UndoHistory*>(data));
}
