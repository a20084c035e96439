// The text editor panels of the tools menu and the report viewer, and page
// printing of long plain texts with their character rulings drawn as lines.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"

// Keeps a fixed table of open text editors and prints long texts as ruled pages. Opening an editor
// claims a table slot whose panel number is 0, and the two button callbacks find their slot again
// by panel number. Closing goes through the save path when the text has changed, then empties the
// slot for reuse. Printing is separate from the table: the text is first cut into rows and
// form-feed-ended pages that fit the printer, then each page is drawn row by row, with character
// rulings turned into lines.
EditorSlot EditorSlots[EDITOR_SLOTS];

namespace {

// The test for a positive panel matters because free slots hold 0, so a lookup of 0 would
// otherwise match the first free one. Returns -1 when no slot owns the panel.
int SlotOfPanel(int panel) {
    for (int i = 0; i < EDITOR_SLOTS; ++i)
        if (EditorSlots[i].panel == panel && panel > 0) return i;
    return -1;
}

void FreeSlot(int slot) {
    EditorSlot& s = EditorSlots[slot];
    if (s.panel > 0) DiscardPanel(s.panel);
    FreeUndoHistory(s.history);
    // Resetting the whole record makes the slot free again and drops the pointers to the history
    // just released.
    s = EditorSlot{};
}

}  // namespace

// Returns 0 on success and -1 for a null path, a full table, an existing file that can't be read
// or a panel that won't load. A path with no file behind it is accepted and opens an empty editor.
// The path isn't compared with those already open, so opening it twice takes two slots.
int OpenTextEditor(const char* path) {
    if (!path) return -1;
    int slot = -1;
    for (int i = 0; i < EDITOR_SLOTS && slot < 0; ++i)
        if (EditorSlots[i].panel == 0) slot = i;
    if (slot < 0) return -1;
    std::string text;
    long size = 0;
    bool exists = FileExists(path, &size) == 1 && size >= 0;
    if (exists && SysReadWholeFile(path, &text, 1) != 0) return -1;
    UiRegisterCtrlCallback("editpSave", editpSave);
    UiRegisterCtrlCallback("editpClose", editpClose);
    int panel = LoadPanel(0, "QRX.uir", EDITP);
    if (panel <= 0) return -1;
    // The slot is filled only once the panel exists, so the failure returns above leave it free.
    EditorSlot& s = EditorSlots[slot];
    s.panel = panel;
    std::snprintf(s.path, sizeof s.path, "%s", path);
    if (exists) ResetTextBox(panel, EDITP_TEXTBOX, text.c_str());
    s.history = InitTextBox(panel, EDITP_TEXTBOX, 8192, 100);
    GetCtrlAttribute(panel, EDITP_TEXTBOX, ATTR_CALLBACK_DATA, &s.boxData);
    SetPanelAttribute(panel, ATTR_TITLE, s.path);
    DisplayPanel(panel);
    return 0;
}

// Returns 1 when the text was written, 0 when no file was chosen and -1 on failure. Both callbacks
// treat only 1 as saved.
int SaveEditorFile(int slot) {
    if (slot < 0 || slot >= EDITOR_SLOTS || EditorSlots[slot].panel <= 0) return -1;
    EditorSlot& s = EditorSlots[slot];
    char dir[MAX_PATHNAME_LEN] = {0}, name[MAX_FILENAME_LEN] = {0}, drive[8] = {0}, chosen[MAX_PATHNAME_LEN] = {0};
    SplitPath(s.path, drive, dir, name);
    std::string folder = std::string(drive) + dir;
    int r = FileSelectPopup(folder.c_str(), name[0] ? name : "*.*", "*.*", "Сохранить файл", VAL_SAVE_BUTTON, 0, 0, 1,
                            1, chosen);
    if (r <= 0 || !chosen[0]) return 0;
    int length = 0;
    GetCtrlValStringLength(s.panel, EDITP_TEXTBOX, &length);
    // One extra zero byte keeps the text terminated, and the strlen below keeps it out of the
    // file.
    std::vector<char> text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    if (GetCtrlVal(s.panel, EDITP_TEXTBOX, text.data()) < 0) return -1;
    if (SysWriteWholeFile(chosen, text.data(), std::strlen(text.data()), 1) != 0) {
        // The text stays in the editor for another place.
        const char* cause = FileWriteErrorCause(chosen);
        MsgBoxError("Ошибка сохранения файла!\n%s%sПопробуйте сохранить его в другом месте.", cause, *cause ? "\n" : "");
        return -1;
    }
    // The slot takes the chosen path only after a successful write, so a failed save keeps the old
    // path and title.
    std::snprintf(s.path, sizeof s.path, "%s", chosen);
    SetPanelAttribute(s.panel, ATTR_TITLE, s.path);
    return 1;
}

int editpSave(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int slot = SlotOfPanel(panel);
    if (slot < 0) return 0;
    // A cancelled or failed save leaves the history marked as modified, so closing still asks.
    if (SaveEditorFile(slot) == 1) ClearUndoModified(EditorSlots[slot].history);
    return 0;
}

int editpClose(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int slot = SlotOfPanel(panel);
    if (slot < 0) return 0;
    if (IsUndoModified(EditorSlots[slot].history)) {
        // Answer 1 saves and closes only if the save succeeded, 2 closes without saving, and
        // anything else keeps the editor open.
        int a = MsgBoxYesNoCancel("%s", "Файл изменился, сохранить его?");
        if (a == 1) {
            if (SaveEditorFile(slot) != 1) return 0;
        } else if (a != 2) {
            return 0;
        }
    }
    FreeSlot(slot);
    return 0;
}

// ============================================================ page printing

char* PaginateText(const char* text, int width, int height, int* pages) {
    if (pages) *pages = 0;
    if (!text || width < 1 || height < 1) return nullptr;
    size_t len = std::strlen(text);
    std::string out;
    out.reserve(len * 2 + 1024);
    int count = 0, lines = 0;
    size_t pos = 0;
    while (text[pos]) {
        size_t i = 0;
        while (static_cast<int>(i) < width && text[pos + i] && text[pos + i] != '\n' && text[pos + i] != '\r') ++i;
        size_t take = i;
        char next = text[pos + i];
        bool brk = next == '\n' || next == '\r';
        if (!brk && next) {
            // cut inside a text line: back to a blank, else to a character
            // that cannot be part of a name
            size_t cut = 0;
            // The last match wins and the blank stays on the upper row: at width 8, "abc defgh"
            // splits into "abc " and "defgh". With no place to cut, the full width is taken.
            for (size_t j = 0; j < i; ++j)
                if (text[pos + j] == ' ' || static_cast<unsigned char>(text[pos + j]) < 0x20) cut = j + 1;
            if (!cut)
                for (size_t j = 0; j < i; ++j)
                    if (NameCharClass(static_cast<unsigned char>(text[pos + j])) == 0) cut = j + 1;
            if (cut) take = cut;
        }
        out.append(text + pos, take);
        out += '\n';
        pos += take;
        if (brk && take == i) {
            char c = text[pos];
            ++pos;
            // A CR LF or LF CR pair counts as one break, while two equal characters are two breaks
            // and keep the empty row between them.
            if ((c == '\r' && text[pos] == '\n') || (c == '\n' && text[pos] == '\r')) ++pos;
        }
        if (++lines == height) {
            out += '\f';
            ++count;
            lines = 0;
        }
    }
    // A page filled exactly was already closed in the loop, so no blank page follows it.
    if (lines > 0 || count == 0) {
        out += '\f';
        ++count;
    }
    // Short lines on small pages can take more than twice the text's room.
    size_t room = len * 2 + 1024;
    // With width and height 1, each letter costs three bytes, so 2000 letters need 6001 while the
    // estimate gives 5024.
    if (out.size() + 1 > room) room = out.size() + 1;
    auto* r = static_cast<char*>(MemAlloc(MEM_HERE, room));
    if (!r) return nullptr;
    std::memcpy(r, out.c_str(), out.size() + 1);
    if (pages) *pages = count;
    return r;
}

int AskPrinterDC(int) {
    int job = PrintDocBegin("QRX-6483Printing...");
    return job > 0 ? job : 0;
}

void DrawHLine(int dc, int x, int y, int length) { PrintLine(dc, x, y, x + length, y); }
void DrawVLine(int dc, int x, int y, int length) { PrintLine(dc, x, y, x, y + length); }

namespace {

struct Geometry {
    // Sizes are in printer dots, except the last two, which count characters per row and rows per
    // page.
    int cw, lh, hh, left, top, perLine, perPage;
};

bool OnlyOf(const std::string& s, const char* set) {
    for (char c : s)
        if (!std::strchr(set, c)) return false;
    return !s.empty();
}

}  // namespace

// Returns 1 after printing and 0 for empty text, no print job or failed pagination. Once the job
// has begun, it must be ended or aborted on every way out.
int PrintTextPages(const char* text, const char* title, const char*, int pointSize) {
    if (!text || !*text) return 0;
    int dc = AskPrinterDC(0);
    if (dc <= 0) return 0;
    int w = 0, h = 0, dpx = 0, dpy = 0;
    PrintDocInfo(dc, &w, &h, &dpx, &dpy);
    int ps = pointSize < 8 ? 8 : pointSize;
    Geometry g{};
    // A character is taken as 0.6 of the point size wide, hence 120 instead of 72: 10 points at
    // 600 dpi give 50 dots, with rows 83 dots high.
    g.cw = ps * dpx / 120;
    g.lh = ps * dpy / 72;
    g.hh = (ps - 1) * dpy / 72;
    g.left = dpx / 3;
    g.top = 2 * g.lh;
    if (g.cw < 1) g.cw = 1;
    if (g.lh < 1) g.lh = 1;
    g.perLine = (w - g.left) / g.cw;
    // Four row heights are held back, two above the body, where the header goes, and two below.
    g.perPage = (h - 4 * g.lh) / g.lh;
    if (g.perLine < 1) g.perLine = 1;
    if (g.perPage < 1) g.perPage = 1;
    int pages = 0;
    char* paged = PaginateText(text, g.perLine, g.perPage, &pages);
    if (!paged) {
        PrintDocAbort(dc);
        return 0;
    }
    // The pages are always set in the fixed-pitch font; the rulings need it.
    const char* font = "Lucida Console";
    // Turns the rounded row height back into points so the font follows the row grid: 83 dots at
    // 600 dpi give 9.96 points.
    double bodyPoints = g.lh * 72.0 / (dpy > 0 ? dpy : 72);
    double headPoints = g.hh * 72.0 / (dpy > 0 ? dpy : 72);
    int thin = g.lh / 12 > 0 ? g.lh / 12 : 1, thick = g.lh / 5 > 0 ? g.lh / 5 : 1;
    const char* p = paged;
    for (int page = 1; page <= pages && *p; ++page) {
        PrintPageBegin(dc);
        PrintSetFont(dc, font, headPoints, 0, 0);
        PrintSetPen(dc, 1, 0);
        if (title && *title) {
            std::string head = std::string(" ") + title + " ";
            PrintText(dc, g.left, g.top / 3, head.c_str(), VAL_PRINT_LEFT);
        }
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, "лист %d, листов %d", page, pages);
        PrintText(dc, g.left + (g.perLine - 1) * g.cw, g.top / 3, numbers, VAL_PRINT_RIGHT);
        PrintSetFont(dc, font, bodyPoints, 0, 0);
        std::vector<std::string> lines;
        while (*p && *p != '\f') {
            const char* e = std::strchr(p, '\n');
            if (!e) e = p + std::strlen(p);
            lines.emplace_back(p, static_cast<size_t>(e - p));
            p = *e ? e + 1 : e;
        }
        if (*p == '\f') ++p;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& s = lines[i];
            int y = g.top + static_cast<int>(i) * g.lh;
            int mid = y + g.lh / 2;
            int dashes = 0, equals = 0, bars = 0;
            for (char c : s) {
                if (c == '-' || c == '_') ++dashes;
                else if (c == '=') ++equals;
                else if (c == '|') ++bars;
            }
            // Fewer than four dashes or equals signs, or a mix of both, leaves the row as text, so
            // a lone hyphen or minus isn't drawn as a line.
            bool candidate = (dashes >= 4 && equals == 0) || (equals >= 4 && dashes == 0);
            // Rulings run from the centre of the first character cell to the centre of the last,
            // which lets them meet the vertical bars, also drawn at cell centres.
            int x0 = g.left + g.cw / 2, x1 = g.left + (static_cast<int>(s.size()) - 1) * g.cw + g.cw / 2;
            if (candidate && OnlyOf(s, "=")) {
                PrintSetPen(dc, thick, 0);
                DrawHLine(dc, x0, mid, x1 - x0);
                continue;
            }
            if (candidate && OnlyOf(s, "-_|")) {
                PrintSetPen(dc, thin, 0);
                DrawHLine(dc, x0, mid, x1 - x0);
                // The upper half of a bar is drawn only if the row above on this page is at least
                // as long, and the lower half only if a row follows, so table corners don't stick
                // out.
                bool above = i > 0 && lines[i - 1].size() >= s.size();
                bool below = i + 1 < lines.size();
                for (size_t k = 0; k < s.size(); ++k) {
                    if (s[k] != '|') continue;
                    int x = g.left + static_cast<int>(k) * g.cw + g.cw / 2;
                    if (above) DrawVLine(dc, x, y, g.lh / 2);
                    if (below) DrawVLine(dc, x, mid, g.lh - g.lh / 2);
                }
                continue;
            }
            if (bars == 0) {
                PrintText(dc, g.left, y, s.c_str(), VAL_PRINT_LEFT);
                continue;
            }
            // Bars become blanks, not gaps, so the other characters keep their columns. The lines
            // drawn instead span the full row height and join up between rows.
            std::string plain = s;
            for (char& c : plain)
                if (c == '|') c = ' ';
            PrintText(dc, g.left, y, plain.c_str(), VAL_PRINT_LEFT);
            PrintSetPen(dc, thin, 0);
            for (size_t k = 0; k < s.size(); ++k)
                if (s[k] == '|') DrawVLine(dc, g.left + static_cast<int>(k) * g.cw + g.cw / 2, y, g.lh);
        }
        PrintPageEnd(dc);
    }
    PrintDocEnd(dc);
    MemFree(paged);
    return 1;
}
