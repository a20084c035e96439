// The table import dialog: a file (or the clipboard) read into the sheet
// table, every sheet on its own tab page, the columns that hold connectors,
// contacts, chains and values chosen below (shown white, the rest grey), the
// rows with an incomplete pair listed, and the sheet of the active tab
// handed back on Import.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "libraries/Libraries.h"
#include "libraries/TableSheetBuild.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"

namespace {

constexpr int kGrey = 0xE0E0E0, kWhite = 0xFFFFFF, kBlack = 0x000000, kDarkGrey = 0x808080;
constexpr int kMinHeight = 84, kMinWidth = 730;

// The dialog edits this copy; the caller's record changes when Import is pressed, so Cancel leaves
// it as it was.
ImportSettings g_work{};
// The settings as the panel last showed them. RefreshImportPanel compares g_work with these to
// find what needs redrawing.
ImportSettings g_shown{};
int g_panel = 0;
// 0 while the dialog waits, -1 when it ended without a sheet, otherwise the number of the chosen
// sheet counted from 1.
int g_result = 0;
bool g_open = false;
// Page and table handles share their index with ImportedSheetTable.sheet; 0 means there is none.
int g_pages[IMPORT_MAX_SHEETS] = {};
int g_tables[IMPORT_MAX_SHEETS] = {};
int g_lastHeight = 0, g_lastWidth = 0;

// Gives the tab's index from 0, which is also the sheet's index, or -1 when there is no panel, no
// page or the query fails.
int ActiveTab() {
    int count = 0, index = -1;
    if (g_panel <= 0 || GetNumTabPages(g_panel, PTBLIMP_TAB, &count) < 0 || count <= 0) return -1;
    if (GetActiveTabPage(g_panel, PTBLIMP_TAB, &index) < 0 || index < 0 || index >= count) return -1;
    return index;
}

bool Differs(int32_t ImportSettings::*f) { return g_work.*f != g_shown.*f; }

void SetVisible(int control, bool on) { SetCtrlAttribute(g_panel, control, ATTR_VISIBLE, on ? 1 : 0); }

// Words end at characters up to the blank and at the separators given.
int CellWeight(const char* text, const char* separators) {
    int longest = 0, word = 0, n = 0;
    for (const char* p = text; *p; ++p, ++n) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || std::strchr(separators, c)) {
            word = 0;
        } else if (++word > longest) {
            longest = word;
        }
    }
    return longest ? longest + n / longest : 0;
}

// Shares the table's width among the columns by their heaviest cell, then raises the rows whose
// cells hold line breaks. The table must already have its final width, as that is read from the
// control.
void SizeSheetColumns(const ImportedSheet* sheet, int page, int table, const char* separators) {
    const int cols = std::min<int>(sheet->cols, 26);
    if (cols <= 0) return;
    // The starting weight of 3 keeps empty columns visible and keeps the sum used as divisor above
    // zero.
    std::vector<int> weights(static_cast<size_t>(cols), 3);
    std::vector<int> lines(static_cast<size_t>(sheet->rows), 1);
    for (int r = 0; r < sheet->rows; ++r)
        for (int c = 0; c < cols && c < IMPORT_MAX_COLS; ++c) {
            const char* text = sheet->row[r].cell[c];
            if (!text || !*text) continue;
            weights[static_cast<size_t>(c)] = std::max(weights[static_cast<size_t>(c)], CellWeight(text, separators));
            int n = 1;
            for (const char* p = text; *p; ++p) n += *p == '\n';
            lines[static_cast<size_t>(r)] = std::max(lines[static_cast<size_t>(r)], n);
        }
    int width = 0, labels = 0;
    GetCtrlAttribute(page, table, ATTR_WIDTH, &width);
    GetCtrlAttribute(page, table, ATTR_ROW_LABELS_WIDTH, &labels);
    const int available = std::max(width - labels - 18, cols);
    long sum = 0;
    for (int w : weights) sum += w;
    // With 600 available and weights 6, 3 and 3 the columns get 300, 150 and 150. Integer division
    // may leave a few pixels over.
    for (int c = 0; c < cols; ++c)
        SetTableColumnAttribute(page, table, c + 1, ATTR_COLUMN_WIDTH,
                                std::max(1, static_cast<int>(weights[static_cast<size_t>(c)] * available / sum)));
    // Rows of one line keep the table's own height; taller cells widen theirs.
    int base = 0;
    if (sheet->rows > 0) GetTableRowAttribute(page, table, 1, ATTR_ROW_HEIGHT, &base);
    if (base <= 0) base = 18;
    for (int r = 0; r < sheet->rows; ++r)
        if (lines[static_cast<size_t>(r)] > 1)
            SetTableRowAttribute(page, table, r + 1, ATTR_ROW_HEIGHT, base * lines[static_cast<size_t>(r)]);
}

// Paints each sheet grey first and then whitens the chosen columns, so columns given up since the
// last call lose their white without being tracked.
void Recolour() {
    for (int i = 0; i < ImportedSheetTable.count; ++i) {
        const ImportedSheet& sheet = ImportedSheetTable.sheet[i];
        const int page = g_pages[i], table = g_tables[i];
        if (page <= 0 || table <= 0 || sheet.rows <= 0) continue;
        SetTableCellRangeAttribute(page, table, VAL_TABLE_ENTIRE_RANGE, ATTR_TEXT_BGCOLOR, kGrey);
        const int first = std::max(1, g_work.line1);
        // When the first data row lies below the sheet's end, the sheet stays wholly grey.
        if (first > sheet.rows) continue;
        // A column of 0 or one past the sheet's width paints nothing. The height includes the
        // first row: 10 rows from row 2 give 10 - 2 + 1 = 9.
        auto white = [&](int column) {
            if (column >= 1 && column <= std::min<int>(sheet.cols, 26))
                SetTableCellRangeAttribute(page, table, MakeRect(first, column, sheet.rows - first + 1, 1),
                                           ATTR_TEXT_BGCOLOR, kWhite);
        };
        white(g_work.jnum1);
        if (g_work.usevnum == 1 && g_work.vnum != 0) white(g_work.vnum);
        // Kind 1 ties one contact to a chain, so the chain column takes the place of the second
        // connector.
        white(g_work.kind == 1 ? g_work.chanum : g_work.jnum2);
        if (g_work.jcstyle == 1) {
            white(g_work.cnum1);
            if (g_work.kind == 0) white(g_work.cnum2);
        }
    }
}

// Writes all the numbers back, because ResolveClashes may have moved fields other than the one the
// user edited.
void ShowColumnNumbers() {
    SetCtrlVal(g_panel, PTBLIMP_VNUM, g_work.vnum);
    SetCtrlVal(g_panel, PTBLIMP_JNUM_1, g_work.jnum1);
    SetCtrlVal(g_panel, PTBLIMP_CNUM_1, g_work.cnum1);
    if (g_work.kind == 1) {
        SetCtrlVal(g_panel, PTBLIMP_CHANUM, g_work.chanum);
    } else {
        SetCtrlVal(g_panel, PTBLIMP_JNUM_2, g_work.jnum2);
        SetCtrlVal(g_panel, PTBLIMP_CNUM_2, g_work.cnum2);
    }
}

void ReadDelimiter() {
    char text[8] = "";
    GetCtrlVal(g_panel, PTBLIMP_DELIM, text);
    // Takes the first byte alone; the unsigned cast keeps codes above 127 from turning negative.
    // An empty field gives 0.
    g_work.jcdelim = static_cast<unsigned char>(text[0]);
}

// Every other field moves on (17 wrapping to 1) while it equals one of its
// comparison set; passes repeat until one changes nothing.
void ResolveClashes(int32_t ImportSettings::*changed) {
    using F = int32_t ImportSettings::*;
    struct Rule {
        F field;
        std::vector<F> against;
    };
    const F j1 = &ImportSettings::jnum1, j2 = &ImportSettings::jnum2, c1 = &ImportSettings::cnum1,
            c2 = &ImportSettings::cnum2, v = &ImportSettings::vnum, h = &ImportSettings::chanum;
    std::vector<Rule> rules = {{j1, {j2, c1, c2, v}}, {j2, {j1, c1, c2, v}}, {c1, {j1, j2, c2, v}},
                               {c2, {j1, j2, c1, v}}, {v, {j1, j2, c1, c2}}};
    // The chain column comes last, so within a pass it is compared with numbers the other rules
    // have just settled.
    if (g_work.kind == 1) rules.push_back({h, {j1, c1, v}});
    // Moving one field can make it meet another that was already passed, hence the repeated
    // passes; the limit makes the loop end in any case.
    for (int pass = 0; pass < 64; ++pass) {
        bool moved = false;
        for (const Rule& rule : rules) {
            if (rule.field == changed) continue;
            // A field has at most four rivals and 16 numbers to choose from, so a free one turns
            // up well before this limit.
            for (int guard = 0; guard < 17; ++guard) {
                const int32_t value = g_work.*rule.field;
                bool clash = false;
                for (F other : rule.against) clash = clash || g_work.*other == value;
                if (!clash) break;
                g_work.*rule.field = value + 1 > 16 ? 1 : value + 1;
                moved = true;
            }
        }
        if (!moved) break;
    }
}

// Forgets the handles without discarding the panel or freeing sheets. The zero width makes the
// next size event fit the columns anew.
void ClearDialogState() {
    g_panel = 0;
    std::fill(std::begin(g_pages), std::end(g_pages), 0);
    std::fill(std::begin(g_tables), std::end(g_tables), 0);
    g_lastHeight = g_lastWidth = 0;
}

// The first character common to both connector columns of every filled
// row is dropped ("=X1" and "=X2"); digits stay, they may be a device number.
void DropCommonFirstCharacter(ImportedSheet* sheet, const ImportSettings& s) {
    // With line1 at 2 the sheet needs at least 7 rows, which is six rows of data; fewer are too
    // little to judge a prefix by.
    if (sheet->rows <= s.line1 + 4 || s.jnum1 < 1 || s.jnum2 < 1 || s.jnum1 > IMPORT_MAX_COLS ||
        s.jnum2 > IMPORT_MAX_COLS)
        return;
    const int first = std::max(0, s.line1 - 1);
    const unsigned char c = static_cast<unsigned char>(sheet->row[first].cell[s.jnum1 - 1][0]);
    // The range holds blanks, signs and digits but no letters, so "X1" and "X2" keep their X. An
    // empty first cell gives 0 and ends the attempt.
    if (c < 0x01 || c > 0x40 || (c >= '0' && c <= '9')) return;
    if (static_cast<unsigned char>(sheet->row[first].cell[s.jnum2 - 1][0]) != c) return;
    // The whole sheet is checked before anything moves, so one differing row leaves every cell as
    // it was. Rows with either connector empty do not count against the prefix.
    for (int r = first; r < sheet->rows; ++r) {
        const char* a = sheet->row[r].cell[s.jnum1 - 1];
        const char* b = sheet->row[r].cell[s.jnum2 - 1];
        if (*a && *b && (static_cast<unsigned char>(*a) != c || static_cast<unsigned char>(*b) != c)) return;
    }
    for (int r = first; r < sheet->rows; ++r) {
        char*& a = sheet->row[r].cell[s.jnum1 - 1];
        char*& b = sheet->row[r].cell[s.jnum2 - 1];
        if (*a && *b) {
            // The cell pointer steps over the character; the text itself is not shifted.
            ++a;
            ++b;
        }
    }
}

}  // namespace

int ImportDialogPanel() { return g_panel; }

// Tabs count from 1 here. For a number out of range the result is 0 and pagePanel is left
// untouched.
int ImportDialogTable(int tab, int* pagePanel) {
    if (tab < 1 || tab > IMPORT_MAX_SHEETS) return 0;
    if (pagePanel) *pagePanel = g_pages[tab - 1];
    return g_tables[tab - 1];
}

void FillSheetTable(ImportedSheet* sheet, int page, int table) {
    // Columns are labelled with single letters A to Z. The cut is made in the sheet itself, so
    // later checks against cols agree with what the table shows.
    if (sheet->cols > 26) sheet->cols = 26;
    // Old rows and columns go first, which lets the same table be filled again.
    DeleteTableRows(page, table, 1, -1);
    DeleteTableColumns(page, table, 1, -1);
    if (sheet->cols <= 0 || sheet->rows <= 0) return;
    InsertTableColumns(page, table, -1, sheet->cols, VAL_CELL_STRING);
    for (int c = 1; c <= sheet->cols; ++c) {
        const char label[2] = {static_cast<char>('A' + c - 1), '\0'};
        SetTableColumnAttribute(page, table, c, ATTR_USE_LABEL_TEXT, 1);
        SetTableColumnAttribute(page, table, c, ATTR_LABEL_TEXT, label);
    }
    InsertTableRows(page, table, -1, sheet->rows, VAL_CELL_STRING);
    // One pointer per cell, row by row, in the number and order of the rectangle they are written
    // to. Null cells are shown as empty strings.
    std::vector<const char*> texts;
    texts.reserve(static_cast<size_t>(sheet->rows) * static_cast<size_t>(sheet->cols));
    for (int r = 0; r < sheet->rows; ++r)
        for (int c = 0; c < sheet->cols; ++c) texts.push_back(sheet->row[r].cell[c] ? sheet->row[r].cell[c] : "");
    SetTableCellRangeVals(page, table, MakeRect(1, 1, sheet->rows, sheet->cols), texts.data(), 1);
    SizeSheetColumns(sheet, page, table, ".,;");
}

// Here a full stop does not end a word, unlike in the first fill: "A1.25" weighs 5 + 1 = 6 instead
// of 2 + 2 = 4.
void FitSheetColumns(ImportedSheet* sheet, int page, int table) { SizeSheetColumns(sheet, page, table, ",;"); }

// Redraws by difference, which spares the tables a repaint when nothing they show has changed.
// Callbacks change g_work first and then call this.
void RefreshImportPanel() {
    if (g_panel <= 0) return;
    if (Differs(&ImportSettings::usevnum)) SetVisible(PTBLIMP_VNUM, g_work.usevnum == 1);
    if (Differs(&ImportSettings::kind)) {
        SetVisible(PTBLIMP_CHANUM, g_work.kind == 1);
        SetVisible(PTBLIMP_JNUM_2, g_work.kind == 0);
        // The second contact column depends on both kind and jcstyle, so it is set here and again
        // when the style alone changes.
        SetVisible(PTBLIMP_CNUM_2, g_work.kind == 0 && g_work.jcstyle == 1);
    }
    if (Differs(&ImportSettings::jcstyle)) {
        // Style 1 has connector and contact in separate columns. Otherwise both share one column
        // split at the delimiter, so the contact fields hide and the delimiter appears.
        const bool two = g_work.jcstyle == 1;
        SetVisible(PTBLIMP_CNUM_1, two);
        if (g_work.kind == 0) SetVisible(PTBLIMP_CNUM_2, two);
        SetVisible(PTBLIMP_DELIM, !two);
        SetCtrlAttribute(g_panel, PTBLIMP_JNUM_1, ATTR_LABEL_TEXT, two ? "X1" : "X1:1");
        SetCtrlAttribute(g_panel, PTBLIMP_JNUM_2, ATTR_LABEL_TEXT, two ? "X2" : "X2:2");
        auto paint = [](int control, int colour) {
            SetCtrlAttribute(g_panel, control, ATTR_FRAME_COLOR, colour);
            SetCtrlAttribute(g_panel, control, ATTR_TEXT_BGCOLOR, colour);
        };
        for (int control : {PTBLIMP_DECO_3, PTBLIMP_DECO_4}) paint(control, two ? kWhite : kGrey);
        paint(PTBLIMP_DECO_5, two ? kGrey : kWhite);
        paint(PTBLIMP_DECO_1, two ? kBlack : kDarkGrey);
        paint(PTBLIMP_DECO_2, two ? kDarkGrey : kBlack);
    }
    if (Differs(&ImportSettings::jcstyle) || Differs(&ImportSettings::line1) || Differs(&ImportSettings::vnum) ||
        Differs(&ImportSettings::chanum) || Differs(&ImportSettings::jnum1) || Differs(&ImportSettings::jnum2) ||
        Differs(&ImportSettings::cnum1) || Differs(&ImportSettings::cnum2))
        Recolour();
    // Has to come last: every Differs test above needs the old values.
    g_shown = g_work;
}

// Rebuilds the list for the active tab. It reads the tab and g_work afresh, so it is called after
// a change of tab, style, first row or column.
void CheckIncompletePairs() {
    const int tab = ActiveTab();
    if (tab < 0) return;
    // Chain tables have no second connector, so no pair can be incomplete.
    if (g_work.kind == 1) {
        SetVisible(PTBLIMP_ERRLIST, false);
        return;
    }
    ClearListCtrl(g_panel, PTBLIMP_ERRLIST);
    const ImportedSheet& sheet = ImportedSheetTable.sheet[tab];
    auto column = [&](int c) { return c >= 1 && c <= sheet.cols; };
    const bool two = g_work.jcstyle == 1;
    // Every column in use must lie inside the sheet before a cell is read; otherwise the list
    // stays empty.
    if (sheet.row && column(g_work.jnum1) && column(g_work.jnum2) &&
        (!two || (column(g_work.cnum1) && column(g_work.cnum2)))) {
        for (int r = std::max(0, g_work.line1 - 1); r < sheet.rows; ++r) {
            const ImportedRow& row = sheet.row[r];
            const bool first = *row.cell[g_work.jnum1 - 1] != '\0';
            const bool second = *row.cell[g_work.jnum2 - 1] != '\0';
            const bool firstContact = two && *row.cell[g_work.cnum1 - 1] != '\0';
            const bool secondContact = two && *row.cell[g_work.cnum2 - 1] != '\0';
            // A side counts as missing when its connector and its contact are both empty. In style
            // 1 a row with X1, 1, nothing, 5 passes, while X1, 1, nothing, nothing is listed. In
            // the shared-column style the contact flags are false, so one empty connector is
            // enough.
            if ((first && !second && !secondContact) || (second && !first && !firstContact)) {
                char label[16];
                std::snprintf(label, sizeof label, "%d", r + 1);
                // The item's value is the row number counted from 1, which ptblimp_ErrList uses to
                // jump to the row.
                InsertListItem(g_panel, PTBLIMP_ERRLIST, -1, label, r + 1);
            }
        }
    }
    int items = 0;
    GetNumListItems(g_panel, PTBLIMP_ERRLIST, &items);
    // Read before the visibility is set, so the layout runs again just when the list appears or
    // disappears.
    const bool wasVisible = [] {
        int v = 0;
        GetCtrlAttribute(g_panel, PTBLIMP_ERRLIST, ATTR_VISIBLE, &v);
        return v != 0;
    }();
    SetVisible(PTBLIMP_ERRLIST, items > 0);
    // The list takes its room from the tabs: lay the panel out again.
    if (wasVisible != (items > 0)) {
        g_lastWidth = 0;  // the tables' width changed: their columns are fitted again
        ptblimp_PanelCB(g_panel, EVENT_PANEL_SIZE, nullptr, 0, 0);
    }
}

// Runs the whole import and returns when the user has decided. The result points into
// ImportedSheetTable, so it lasts until that table is freed, as the next import does. Null means
// cancelled, nothing readable, no panel or an import already open.
ImportedSheet* ImportTableDialog(ImportSettings* settings, int fromClipboard) {
    if (!settings) return nullptr;
    // One import at a time: a second request only brings the first forward.
    if (g_open) {
        if (g_panel > 0) SetActivePanel(g_panel);
        return nullptr;
    }
    char path[MAX_PATHNAME_LEN] = "";
    if (!fromClipboard) {
        char folder[MAX_PATHNAME_LEN] = "";
        // Choosing the file comes before any state changes, so backing out here keeps the sheets
        // of the previous import.
        GetDir(folder);
        if (FileSelectPopup(folder, "*.xlsx", "*.xlsx;*.csv;*.xml", "Выберите файл EXCEL или CSV", VAL_LOAD_BUTTON,
                            0, 0, 1, 0, path) != VAL_EXISTING_FILE_SELECTED ||
            FileExists(path, nullptr) <= 0)
            return nullptr;
        ShowStatus("%s", "Открытие файла EXCEL...");
    }
    g_open = true;
    // Must be set before the panel runs, since the Import callback writes the settings through
    // this pointer.
    CurrentImportSettings = settings;
    FreeAllImportedSheets();
    g_work = *settings;
    // All bits set makes each integer field -1, so the first refresh finds ordinary settings
    // different and draws every part.
    std::memset(&g_shown, 0xFF, sizeof g_shown);
    ImportedSheetTable.count = ReadTableSource(&ImportedSheetTable.sheet[0], fromClipboard ? nullptr : path);
    // A failing reader may give a negative count; it is stored as 0 so that loops over the table
    // do nothing.
    if (ImportedSheetTable.count <= 0) {
        ImportedSheetTable.count = 0;
        ShowStatus("%s", "");
        g_open = false;
        // A source that gives no table says why before the import ends.
        const std::string source = fromClipboard ? "Текст из буфера обмена" : path;
        MessagePopup("Импорт таблицы", (TableReadNotes.empty() ? source + ": в нём нет таблицы для импорта."
                                                                : source + " не прочитан:\n" + TableReadNotes)
                                           .c_str());
        return nullptr;
    }
    // Trimming comes before the tables are filled, so blanks around a value neither show nor make
    // a cell look filled in the pair check.
    TrimSheetCells();
    // What the reader could not take as written is told before the rows are shown.
    if (!TableReadNotes.empty())
        MessagePopup("Импорт таблицы", (std::string(fromClipboard ? "Текст из буфера обмена" : path) +
                                        " прочитан не так, как записан:\n" + TableReadNotes).c_str());

    ClearDialogState();
    // The dialog lies in the main panel file; its callbacks are ours, so we
    // name them ourselves rather than wait for the main window's.
    UiRegisterPanelCallback("ptblimp_PanelCB", ptblimp_PanelCB);
    UiRegisterCtrlCallback("ptblimp_ChangeTab", ptblimp_ChangeTab);
    UiRegisterCtrlCallback("ptblimp_ErrList", ptblimp_ErrList);
    UiRegisterCtrlCallback("ptblimp_JCstyle", ptblimp_JCstyle);
    UiRegisterCtrlCallback("ptblimp_JCnum", ptblimp_JCnum);
    UiRegisterCtrlCallback("ptblimp_Line1", ptblimp_Line1);
    UiRegisterCtrlCallback("ptblimp_Import", ptblimp_Import);
    UiRegisterCtrlCallback("ptblimp_Cancel", ptblimp_Cancel);
    g_panel = LoadPanel(0, "QRX.uir", PTBLIMP);
    // Without a panel nobody could choose a sheet, so those just read are released and the dialog
    // is marked closed again.
    if (g_panel <= 0) {
        g_panel = 0;
        FreeAllImportedSheets();
        ShowStatus("%s", "");
        g_open = false;
        return nullptr;
    }
    SetPanelAttribute(g_panel, ATTR_TITLE,
                      g_work.kind == 1 ? "Импорт из таблиц привязки точек к цепям" : "Импорт из таблиц пар точек");
    // The pages that came with the panel go, and one is made for each sheet, so that page i
    // belongs to sheet i.
    DeleteTabPage(g_panel, PTBLIMP_TAB, 0, -1);
    SetVisible(PTBLIMP_ERRLIST, false);
    for (int i = 0; i < ImportedSheetTable.count; ++i) {
        char label[16];
        std::snprintf(label, sizeof label, " %d ", i + 1);
        InsertTabPage(g_panel, PTBLIMP_TAB, -1, label);
        GetPanelHandleFromTabPage(g_panel, PTBLIMP_TAB, i, &g_pages[i]);
        g_tables[i] = NewCtrl(g_pages[i], CTRL_TABLE, "", 0, 0);
        InstallCtrlCallback(g_pages[i], g_tables[i], ptblimp_Table, nullptr);
    }
    // The tables are created without a size. Laying out first gives them their width, from which
    // FillSheetTable works out the columns.
    ptblimp_PanelCB(g_panel, EVENT_PANEL_SIZE, nullptr, 0, 0);
    for (int i = 0; i < ImportedSheetTable.count; ++i)
        FillSheetTable(&ImportedSheetTable.sheet[i], g_pages[i], g_tables[i]);

    SetCtrlVal(g_panel, PTBLIMP_STYLE_0, g_work.jcstyle == 1 ? 1 : 0);
    SetCtrlVal(g_panel, PTBLIMP_STYLE_1, g_work.jcstyle == 0 ? 1 : 0);
    const char delim[2] = {static_cast<char>(g_work.jcdelim & 0xFF), '\0'};
    SetCtrlVal(g_panel, PTBLIMP_DELIM, delim);
    SetCtrlVal(g_panel, PTBLIMP_JNUM_1, g_work.jnum1);
    SetCtrlVal(g_panel, PTBLIMP_CNUM_1, g_work.cnum1);
    SetCtrlVal(g_panel, PTBLIMP_LINE_1, g_work.line1);
    if (g_work.kind == 0) {
        SetCtrlVal(g_panel, PTBLIMP_JNUM_2, g_work.jnum2);
        SetCtrlVal(g_panel, PTBLIMP_CNUM_2, g_work.cnum2);
    } else {
        SetCtrlVal(g_panel, PTBLIMP_CHANUM, g_work.chanum);
    }
    SetCtrlVal(g_panel, PTBLIMP_VNUM, g_work.vnum);
    // Comes after the controls hold their values and the tables exist, since it also colours the
    // table columns.
    RefreshImportPanel();
    CheckIncompletePairs();

    g_result = 0;
    DisplayPanel(g_panel);
    ShowStatus("%s", "");
    // The dialog waits by handling events itself until Import or Cancel sets g_result. The short
    // delay keeps the wait from using a whole processor.
    while (g_result == 0) {
        Delay(0.01);
        ProcessSystemEvents();
    }
    // The panel is discarded while its handle is still known. ClearDialogState leaves g_result
    // alone, so the choice can be read below.
    DiscardPanel(g_panel);
    ClearDialogState();
    g_open = false;
    if (g_result < 1) return nullptr;
    ImportedSheet* sheet = &ImportedSheetTable.sheet[g_result - 1];
    // By now the Import callback has copied the accepted settings into this record, so the columns
    // are those the user confirmed.
    DropCommonFirstCharacter(sheet, *settings);
    return sheet;
}

ImportedSheet* ImportPairSheet(int fromClipboard) {
    ImportedSheet* sheet = ImportTableDialog(&ImpPairsConns, fromClipboard);
    if (!sheet) return nullptr;
    const ImportSettings* s = CurrentImportSettings ? CurrentImportSettings : &ImpPairsConns;
    // A sheet narrower than a chosen column is refused. With 3 columns, style 1 and cnum2 at 4 the
    // sheet is freed and null returned; with a shared column for connector and contact, columns 1
    // and 3 would do.
    bool enough = sheet->cols >= s->jnum1 && sheet->cols >= s->jnum2;
    if (s->jcstyle == 1) enough = enough && sheet->cols >= s->cnum1 && sheet->cols >= s->cnum2;
    if (enough) return sheet;
    FreeImportedSheet(sheet);
    return nullptr;
}

// ---- callbacks -------------------------------------------------------------------------

int ptblimp_PanelCB(int panel, int event, void*, int, int) {
    // The dialog also calls this directly to force a layout, so nothing here may rely on a real
    // resize having happened.
    if (event != EVENT_PANEL_SIZE || panel != g_panel) return 0;
    int height = 0, width = 0;
    GetPanelAttribute(panel, ATTR_HEIGHT, &height);
    GetPanelAttribute(panel, ATTR_WIDTH, &width);
    // The corrected size is assigned as well as set, so the layout below uses it at once.
    if (height < kMinHeight) SetPanelAttribute(panel, ATTR_HEIGHT, height = kMinHeight);
    if (width < kMinWidth) SetPanelAttribute(panel, ATTR_WIDTH, width = kMinWidth);
    int listVisible = 0, w = 0;
    GetCtrlAttribute(panel, PTBLIMP_ERRLIST, ATTR_VISIBLE, &listVisible);
    // A hidden list keeps w at 0, and the tabs take the full width. At width 730 a visible list
    // 100 wide leaves them 630.
    if (listVisible) GetCtrlAttribute(panel, PTBLIMP_ERRLIST, ATTR_WIDTH, &w);
    SetCtrlAttribute(panel, PTBLIMP_ERRLIST, ATTR_LEFT, width - w);
    SetCtrlAttribute(panel, PTBLIMP_ERRLIST, ATTR_HEIGHT, height - 60);
    SetCtrlAttribute(panel, PTBLIMP_TAB, ATTR_WIDTH, width - w);
    SetCtrlAttribute(panel, PTBLIMP_TAB, ATTR_HEIGHT, height - 40);
    SetCtrlAttribute(panel, PTBLIMP_IMPORT, ATTR_TOP, height - 34);
    SetCtrlAttribute(panel, PTBLIMP_IMPORT, ATTR_LEFT, width - 168);
    SetCtrlAttribute(panel, PTBLIMP_CANCEL, ATTR_TOP, height - 36);
    SetCtrlAttribute(panel, PTBLIMP_CANCEL, ATTR_LEFT, width - 84);
    for (int c : {PTBLIMP_STYLE_0, PTBLIMP_STYLE_1, PTBLIMP_DECO_1, PTBLIMP_DECO_2})
        SetCtrlAttribute(panel, c, ATTR_TOP, height - 30);
    for (int c : {PTBLIMP_DECO_3, PTBLIMP_DECO_4, PTBLIMP_DECO_5}) SetCtrlAttribute(panel, c, ATTR_TOP, height - 38);
    SetCtrlAttribute(panel, PTBLIMP_DELIM, ATTR_TOP, height - 34);
    for (int c : {PTBLIMP_CHANUM, PTBLIMP_JNUM_1, PTBLIMP_JNUM_2, PTBLIMP_CNUM_1, PTBLIMP_CNUM_2, PTBLIMP_VNUM,
                  PTBLIMP_LINE_1}) {
        SetCtrlAttribute(panel, c, ATTR_TOP, height - 35);
        SetCtrlAttribute(panel, c, ATTR_LABEL_TOP, height - 33);  // labels stand beside their numbers
    }
    for (int i = 0; i < ImportedSheetTable.count && i < IMPORT_MAX_SHEETS; ++i) {
        if (g_pages[i] <= 0 || g_tables[i] <= 0) continue;
        int ph = 0, pw = 0;
        // The page size is read after the tab control was resized above, so the table fills the
        // page as it now is.
        GetPanelAttribute(g_pages[i], ATTR_HEIGHT, &ph);
        GetPanelAttribute(g_pages[i], ATTR_WIDTH, &pw);
        SetCtrlAttribute(g_pages[i], g_tables[i], ATTR_HEIGHT, ph);
        SetCtrlAttribute(g_pages[i], g_tables[i], ATTR_WIDTH, pw);
        // A change of height alone leaves the columns as they are. CheckIncompletePairs sets
        // g_lastWidth to 0 to get them fitted although the panel kept its width.
        if (width != g_lastWidth && ImportedSheetTable.sheet[i].rows > 0)
            FitSheetColumns(&ImportedSheetTable.sheet[i], g_pages[i], g_tables[i]);
    }
    g_lastHeight = height;
    g_lastWidth = width;
    return 0;
}

int ptblimp_ChangeTab(int, int, int event, void*, int, int) {
    // The list describes one sheet, so it is rebuilt for the tab that has just become active.
    if (event == EVENT_ACTIVE_TAB_CHANGE) CheckIncompletePairs();
    return 0;
}

int ptblimp_Table(int panel, int control, int event, void*, int key, int) {
    if (event != EVENT_KEYPRESS) return 0;
    if (key == (VAL_MENUKEY_MODIFIER | 'F')) {
        TblStartFind(panel, control);
    } else if (key == VAL_F3_VKEY) {
        TblFindNext(panel, control);
    } else if (key == (VAL_MENUKEY_MODIFIER | 'C')) {
        Rect selection{};
        GetTableSelection(panel, control, &selection);
        // With no range selected the active cell is copied instead.
        if (selection.height == 0 || selection.width == 0) {
            Point cell{};
            GetActiveTableCell(panel, control, &cell);
            int length = 0;
            GetTableCellAttribute(panel, control, cell, ATTR_STRING_TEXT_LENGTH, &length);
            // One byte more than the text for its terminator; a negative length counts as 0.
            std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
            GetTableCellVal(panel, control, cell, text.data());
            ClipboardPutText(text.c_str());
        } else {
            ClipboardPutTableVals(panel, control, selection);
        }
        SetClipboardLocaleRu();
        return 1;  // the table's own copy would put the active cell over it
    }
    return 0;
}

// Jumps from a listed row to that row of the active table and scrolls it to the top. The list's
// numbers fit directly, because table row r + 1 shows sheet row r.
int ptblimp_ErrList(int panel, int, int event, void*, int, int) {
    if (event != EVENT_VAL_CHANGED && event != EVENT_LEFT_DOUBLE_CLICK && event != EVENT_COMMIT) return 0;
    const int tab = ActiveTab();
    int row = 0;
    int items = 0;
    GetNumListItems(panel, PTBLIMP_ERRLIST, &items);
    if (tab < 0 || items <= 0 || GetCtrlVal(panel, PTBLIMP_ERRLIST, &row) < 0 || row <= 0) return 0;
    SetActiveTableCell(g_pages[tab], g_tables[tab], MakePoint(1, row));
    SetCtrlAttribute(g_pages[tab], g_tables[tab], ATTR_FIRST_VISIBLE_ROW, row);
    return 0;
}

int ptblimp_JCstyle(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int on = 0;
    GetCtrlVal(panel, control, &on);
    // Two separate buttons act as one choice. Switching off the one that is on would leave
    // neither, so it is switched back on.
    if (!on) {
        SetCtrlVal(panel, control, 1);
    } else {
        SetCtrlVal(panel, control == PTBLIMP_STYLE_0 ? PTBLIMP_STYLE_1 : PTBLIMP_STYLE_0, 0);
        g_work.jcstyle = control == PTBLIMP_STYLE_0 ? 1 : 0;
    }
    RefreshImportPanel();
    CheckIncompletePairs();
    return 0;
}

int ptblimp_Line1(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // The number goes in as typed; Recolour and CheckIncompletePairs treat values below 1 as the
    // first row.
    GetCtrlVal(panel, control, &g_work.line1);
    RefreshImportPanel();
    CheckIncompletePairs();
    return 0;
}

int ptblimp_JCnum(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // Read before the switch, so the delimiter is picked up even when the control is not one of
    // the columns and the default case returns.
    ReadDelimiter();
    int32_t ImportSettings::*field = nullptr;
    switch (control) {
        case PTBLIMP_JNUM_1: field = &ImportSettings::jnum1; break;
        case PTBLIMP_JNUM_2: field = &ImportSettings::jnum2; break;
        case PTBLIMP_CNUM_1: field = &ImportSettings::cnum1; break;
        case PTBLIMP_CNUM_2: field = &ImportSettings::cnum2; break;
        case PTBLIMP_VNUM: field = &ImportSettings::vnum; break;
        case PTBLIMP_CHANUM: field = &ImportSettings::chanum; break;
        default: return 0;
    }
    GetCtrlVal(panel, control, &(g_work.*field));
    ResolveClashes(field);
    ShowColumnNumbers();
    // Worked out before the refresh, which copies g_work to g_shown and so wipes out the
    // differences.
    const bool columnsChanged = Differs(&ImportSettings::jnum1) || Differs(&ImportSettings::jnum2) ||
                                Differs(&ImportSettings::cnum1) || Differs(&ImportSettings::cnum2) ||
                                Differs(&ImportSettings::vnum) ||
                                (g_work.kind == 1 && Differs(&ImportSettings::chanum));
    RefreshImportPanel();
    if (columnsChanged) CheckIncompletePairs();
    return 0;
}

int ptblimp_Import(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // Read once more, so that a delimiter typed without a commit of its own is still taken.
    ReadDelimiter();
    if (CurrentImportSettings) *CurrentImportSettings = g_work;
    const int tab = ActiveTab();
    g_result = -1;
    // The sheets not chosen are freed now and the chosen one stays for the caller. With no active
    // tab the index is -1, so all are freed and g_result remains -1.
    for (int i = 0; i < IMPORT_MAX_SHEETS; ++i)
        if (i != tab) FreeImportedSheet(&ImportedSheetTable.sheet[i]);
    if (tab >= 0) g_result = tab + 1;
    return 0;
}

int ptblimp_Cancel(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // Leaves the caller's settings untouched. The negative result ends the waiting loop, and
    // ImportTableDialog returns null.
    FreeAllImportedSheets();
    g_result = -1;
    return 0;
}
