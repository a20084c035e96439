// PROVISIONAL: the few text and table helpers of the core services that the
// main window needs, until the core's text editor brings its own.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "platform/ui/ui.h"

namespace {
// Lower-case Cyrillic from 0xE0 lies 32 above its capitals, as in ASCII, so 0xE0 becomes 0xC0; ё
// is outside that run.
unsigned char Upper1251(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    if (c >= 0xE0) return static_cast<unsigned char>(c - 32);
    if (c == 0xB8) return 0xA8;  // ё
    return c;
}
bool WordChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0xC0 ||
           c == 0xA8 || c == 0xB8;
}
}  // namespace

// Returns the byte offset of the first match, or -1. Bit 0 of flags makes case count, bit 1 takes
// whole words only: "cat" in "concat cat" is then refused at 3 and found at 7.
int FindInText(const char* text, const char* pattern, int flags) {
    if (!text || !pattern || !*pattern) return -1;
    size_t n = std::strlen(text), m = std::strlen(pattern);
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    const auto* p = reinterpret_cast<const unsigned char*>(pattern);
    // Adding m on the left copes with a pattern longer than the text, where an unsigned n - m
    // would wrap.
    for (size_t i = 0; i + m <= n; ++i) {
        size_t k = 0;
        for (; k < m; ++k) {
            unsigned char a = t[i + k], b = p[k];
            if (!(flags & 1)) a = Upper1251(a), b = Upper1251(b);
            if (a != b) break;
        }
        if (k < m) continue;
        if (flags & 2) {
            if (i > 0 && WordChar(t[i - 1])) continue;
            if (i + m < n && WordChar(t[i + m])) continue;
        }
        return static_cast<int>(i);
    }
    return -1;
}

// The buffer needs maxLength + 1 bytes, the last for the zero.
void ShortenPathText(const char* path, char* out, int maxLength) {
    if (!out || maxLength <= 0) return;
    std::string s = path ? path : "";
    if (static_cast<int>(s.size()) > maxLength) {
        // keep the drive or root and the file name, the middle becomes "..."
        size_t cut = s.find_last_of("\\/");
        std::string tail = cut == std::string::npos ? s : s.substr(cut);
        // With 20 allowed, C:\data\reports\a.txt (21 long) has a tail of 6, which leaves 11 for
        // the head: C:\data\rep...\a.txt. Below 3, only the end of the path is kept.
        int headLength = maxLength - 3 - static_cast<int>(tail.size());
        if (headLength >= 3) s = s.substr(0, static_cast<size_t>(headLength)) + "..." + tail;
        else s = "..." + s.substr(s.size() - static_cast<size_t>(maxLength - 3));
    }
    std::snprintf(out, static_cast<size_t>(maxLength) + 1, "%s", s.c_str());
}

// Returns 1 when the cell under the mouse was made active, 0 when there is none or it lies in a
// selected block of several cells, which is left alone.
int TblSelectCellAtMouse(int panel, int control) {
    Rect selection{};
    GetTableSelection(panel, control, &selection);
    int x = 0, y = 0, left = 0, right = 0, keys = 0;
    GetRelativeMouseState(panel, 0, &x, &y, &left, &right, &keys);
    Point cell{0, 0};
    if (GetTableCellFromPoint(panel, control, MakePoint(x, y), &cell) < 0 || cell.x <= 0 || cell.y <= 0) return 0;
    bool inBlock = (selection.height > 1 || selection.width > 1) && cell.y >= selection.top &&
                   cell.y < selection.top + selection.height && cell.x >= selection.left &&
                   cell.x < selection.left + selection.width;
    if (inBlock) return 0;
    SetActiveTableCell(panel, control, cell);
    return 1;
}
