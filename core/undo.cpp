// Undo history of text boxes: after every change of a box's value the whole
// text is compared with a copy of the text before it, and what was deleted
// and inserted is kept as change records. Undo and redo rebuild the text from
// the copy and one record.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/common.h"
#include "platform/ui/ui.h"

struct UndoHistory {
    int minSize;
    int entries;
    int panel;
    int control;
    int viewLine, viewStart, viewLength;
    int modified;  // bit 0 changed since the base, bit 1 oldest record dropped
    char* copy;
    int copyLen, copyCap;
    char* work;
    int workLen, workCap;
    char* store;
    int used, storeCap;
    int position;
    int count;
    int* refs;  // offsets of the records in the store
};

namespace {

// A record in the store: six header words, the text, its zero, three spare.
// REC_JOINED on a record's kind: undone and redone with the record before it.
enum { REC_INSERT = 1, REC_DELETE = 2, REC_KIND = 0xFF, REC_JOINED = 0x100, REC_HEAD = 24, REC_EXTRA = 28 };

struct RecHead {
    int32_t kind, length, offset, line, selStart, selLength;
};

RecHead HeadAt(const UndoHistory* h, int off) {
    RecHead r;
    std::memcpy(&r, h->store + off, sizeof r);
    return r;
}
void PutHead(UndoHistory* h, int off, const RecHead& r) { std::memcpy(h->store + off, &r, sizeof r); }
char* TextAt(UndoHistory* h, int off) { return h->store + off + REC_HEAD; }

// One recording at a time in the whole process: reading the box's text can
// enter its callback again.
bool g_recording = false;

int BoxTextLength(const UndoHistory* h) {
    int n = 0;
    if (GetCtrlValStringLength(h->panel, h->control, &n) < 0 || n < 0) return 0;
    return n;
}

// Reads the box's text into the work buffer; false when it cannot grow.
bool ReadBox(UndoHistory* h) {
    int n = BoxTextLength(h);
    h->workCap = FitUndoBuffer(h, &h->work, h->workCap, n + 1);
    if (h->workCap < n + 1) return false;
    h->work[0] = 0;
    GetCtrlVal(h->panel, h->control, h->work);
    h->work[n] = 0;
    h->workLen = static_cast<int>(std::strlen(h->work));
    return true;
}

void SwapBuffers(UndoHistory* h) {
    std::swap(h->copy, h->work);
    std::swap(h->copyCap, h->workCap);
    h->copyLen = h->workLen;
}

bool AllSpaces(const char* t, int n) {
    for (int i = 0; i < n; ++i)
        if (t[i] != ' ') return false;
    return true;
}
// Word characters of the merging: digits, Latin letters and the bytes from
// 0xC0 up (Ё, ё and the underscore are not).
bool MergeWordChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0;
}
bool AllWord(const char* t, int n) {
    for (int i = 0; i < n; ++i)
        if (!MergeWordChar(static_cast<unsigned char>(t[i]))) return false;
    return true;
}

// Appends a record at the end of the applied ones; false when the store
// cannot grow.
bool AppendRecord(UndoHistory* h, int kind, const char* text, int n, int offset, int line, int selStart,
                  int selLength) {
    int need = h->used + REC_EXTRA + n;
    h->storeCap = FitUndoBuffer(h, &h->store, h->storeCap, need);
    if (h->storeCap < need) return false;
    int off = h->used;
    PutHead(h, off, RecHead{kind, n, offset, line, selStart, selLength});
    std::memcpy(TextAt(h, off), text, static_cast<size_t>(n));
    std::memset(TextAt(h, off) + n, 0, 4);
    h->refs[h->position] = off;
    h->position += 1;
    h->count = h->position;
    h->modified |= 1;
    h->used += REC_EXTRA + n;
    return true;
}

}  // namespace

int FitUndoBuffer(UndoHistory* h, char** buffer, int capacity, int needed) {
    int target = capacity;
    if (needed < h->minSize) {
        if (capacity > needed * 3 / 2 || capacity < h->minSize) target = h->minSize;
    } else if (needed >= capacity || needed < capacity / 2) {
        target = static_cast<int>(needed * 1.5);
    }
    if (target == capacity && *buffer) return capacity;
    // The records are kept as offsets, so a moved store needs no fixing.
    void* moved = MemRealloc(MEM_HERE, *buffer, static_cast<size_t>(target));
    if (!moved) {
        if (!*buffer) {
            moved = MemAlloc(MEM_HERE, static_cast<size_t>(target));
            if (!moved) return 0;
        } else {
            return capacity;
        }
    }
    *buffer = static_cast<char*>(moved);
    return target;
}

UndoHistory* NewUndoHistory(int panel, int control, int size, int entries) {
    if (entries < 3) entries = 3;
    if (size < 16) size = 16;
    auto* h = static_cast<UndoHistory*>(MemCalloc(MEM_HERE, sizeof(UndoHistory)));
    if (!h) return nullptr;
    h->minSize = size;
    h->entries = entries;
    h->panel = panel;
    h->control = control;
    h->refs = static_cast<int*>(MemCalloc(MEM_HERE, sizeof(int) * static_cast<size_t>(entries)));
    h->work = static_cast<char*>(MemAlloc(MEM_HERE, static_cast<size_t>(size)));
    h->store = static_cast<char*>(MemAlloc(MEM_HERE, static_cast<size_t>(size)));
    int n = BoxTextLength(h);
    int copyCap = n + 1 > size ? static_cast<int>(n * 1.5) + 1 : size;
    h->copy = static_cast<char*>(MemAlloc(MEM_HERE, static_cast<size_t>(copyCap)));
    if (!h->refs || !h->work || !h->store || !h->copy) {
        FreeUndoHistory(h);
        return nullptr;
    }
    h->workCap = size;
    h->storeCap = size;
    h->copyCap = copyCap;
    h->copy[0] = 0;
    GetCtrlVal(panel, control, h->copy);
    h->copy[n] = 0;
    h->copyLen = static_cast<int>(std::strlen(h->copy));
    return h;
}

void FreeUndoHistory(UndoHistory* h) {
    if (!h) return;
    MemFree(h->copy);
    MemFree(h->work);
    MemFree(h->store);
    MemFree(h->refs);
    MemFree(h);
}

int ResetUndoHistory(UndoHistory* h) {
    if (!h) return 0;
    if (h->storeCap != h->minSize) {
        void* p = MemRealloc(MEM_HERE, h->store, static_cast<size_t>(h->minSize));
        if (p) {
            h->store = static_cast<char*>(p);
            h->storeCap = h->minSize;
        }
    }
    if (h->workCap != h->minSize) {
        void* p = MemRealloc(MEM_HERE, h->work, static_cast<size_t>(h->minSize));
        if (p) {
            h->work = static_cast<char*>(p);
            h->workCap = h->minSize;
        }
    }
    if (ReadBox(h)) SwapBuffers(h);
    h->used = 0;
    h->position = h->count = 0;
    h->modified = 0;
    return 0;
}

int FollowBoxText(UndoHistory* h) {
    if (!h || g_recording) return 0;
    if (!ReadBox(h)) return ResetUndoHistory(h), 1;
    if (h->workLen == h->copyLen && std::memcmp(h->work, h->copy, static_cast<size_t>(h->copyLen)) == 0) return 0;
    ResetUndoHistory(h);
    return 1;
}

int IsUndoModified(UndoHistory* h) { return h && h->modified ? 1 : 0; }
void ClearUndoModified(UndoHistory* h) {
    if (h) h->modified = 0;
}
int CanUndo(UndoHistory* h) { return h && h->position != 0 ? 1 : 0; }
int CanRedo(UndoHistory* h) { return h && h->count != h->position ? 1 : 0; }
int UndoPosition(UndoHistory* h) { return h ? h->position : 0; }
int UndoCount(UndoHistory* h) { return h ? h->count : 0; }

void SaveUndoView(UndoHistory* h) {
    if (!h) return;
    GetCtrlAttribute(h->panel, h->control, ATTR_FIRST_VISIBLE_LINE, &h->viewLine);
    GetCtrlAttribute(h->panel, h->control, ATTR_TEXT_SELECTION_START, &h->viewStart);
    GetCtrlAttribute(h->panel, h->control, ATTR_TEXT_SELECTION_LENGTH, &h->viewLength);
}

void MergeLastChange(UndoHistory* h) {
    if (!h || h->position <= 1) return;
    int lo = h->refs[h->position - 1], po = h->refs[h->position - 2];
    RecHead L = HeadAt(h, lo), P = HeadAt(h, po);
    if (L.length != 1 || L.kind != P.kind) return;
    unsigned char c = static_cast<unsigned char>(TextAt(h, lo)[0]);
    const char* pt = TextAt(h, po);
    bool spaces = c == ' ' && AllSpaces(pt, P.length);
    bool words = MergeWordChar(c) && AllWord(pt, P.length);
    if (!spaces && !words) return;
    int o = L.offset;
    // after: c goes behind P's text; before: c goes in front of it.
    bool after = false, before = false;
    if (L.kind == REC_INSERT) {
        if (o == P.offset + P.length) after = true;
        else if (o == P.offset) before = true;
    } else {
        if (o == P.offset - 1) before = true;
        else if (o == P.offset) after = true;
    }
    if (!after && !before) return;
    if (after) {
        char* t = TextAt(h, po);
        t[P.length] = static_cast<char>(c);
        t[P.length + 1] = 0;
        P.length += 1;
        PutHead(h, po, P);
    } else if (spaces) {
        // a run of spaces: the same text, one longer; a Backspace moves it
        char* t = TextAt(h, po);
        t[P.length] = ' ';
        t[P.length + 1] = 0;
        P.length += 1;
        if (L.kind == REC_DELETE) P.offset = o;
        PutHead(h, po, P);
    } else {
        // c in front of a word: the merged record takes the newest header
        char* t = TextAt(h, po);
        std::memmove(t + 1, t, static_cast<size_t>(P.length));
        t[0] = static_cast<char>(c);
        t[P.length + 1] = 0;
        L.length = P.length + 1;
        PutHead(h, po, L);
    }
    h->position -= 1;
    h->count -= 1;
}

int RecordTextChange(UndoHistory* h) {
    if (!h || g_recording) return 0;
    g_recording = true;
    int line = h->viewLine, selStart = h->viewStart, selLength = h->viewLength;
    while (h->position >= h->entries - 1 && h->count >= 2) {
        h->modified |= 2;
        int dist = h->refs[1] - h->refs[0];
        std::memmove(h->store, h->store + dist, static_cast<size_t>(h->used - dist));
        for (int i = 1; i < h->position; ++i) h->refs[i - 1] = h->refs[i] - dist;
        // the space of the dropped record is given back
        h->used -= dist;
        h->position -= 1;
        h->count = h->position;
    }
    if (!ReadBox(h)) {
        g_recording = false;
        return 0;
    }
    int oldLen = h->copyLen, newLen = h->workLen;
    int shorter = oldLen < newLen ? oldLen : newLen;
    int p = 0;
    while (p < shorter && h->copy[p] == h->work[p]) ++p;
    if (p == oldLen && oldLen == newLen) {
        g_recording = false;
        return 0;
    }
    int s = 0;
    while (s < oldLen - p && s < newLen - p && h->copy[oldLen - 1 - s] == h->work[newLen - 1 - s]) ++s;
    int deleted = oldLen - p - s, inserted = newLen - p - s;
    bool ok = true;
    if (deleted > 0) {
        ok = AppendRecord(h, REC_DELETE, h->copy + p, deleted, p, line, inserted ? 0 : selStart,
                          inserted ? 0 : selLength);
        if (ok && !inserted) MergeLastChange(h);
    }
    if (ok && inserted > 0) {
        ok = AppendRecord(h, REC_INSERT, h->work + p, inserted, p, line, selStart, selLength);
        if (ok && !deleted) MergeLastChange(h);
    }
    // A change that could not be kept leaves the copy, so the next recording
    // takes both changes together.
    if (ok) SwapBuffers(h);
    g_recording = false;
    return 0;
}

namespace {

int Rebuild(UndoHistory* h, bool undo) {
    int off = h->refs[undo ? h->position - 1 : h->position];
    RecHead r = HeadAt(h, off);
    const int kind = r.kind & REC_KIND;
    bool grows = undo ? kind == REC_DELETE : kind == REC_INSERT;
    int newLen = h->copyLen + (grows ? r.length : -r.length);
    int rest = h->copyLen - r.offset - (grows ? 0 : r.length);
    if (undo && (newLen < 0 || rest < 0)) {
        std::printf("ERROR: textsize=%d, n=%d\n", h->copyLen, rest);
        return -1;
    }
    if (newLen < 0 || rest < 0) return -1;
    int cap = FitUndoBuffer(h, &h->work, h->workCap, newLen + 1);
    h->workCap = cap;
    if (cap < newLen + 1) return -1;
    std::memcpy(h->work, h->copy, static_cast<size_t>(r.offset));
    char* w = h->work + r.offset;
    if (grows) {
        std::memcpy(w, TextAt(h, off), static_cast<size_t>(r.length));
        w += r.length;
        std::memcpy(w, h->copy + r.offset, static_cast<size_t>(rest));
    } else {
        std::memcpy(w, h->copy + r.offset + r.length, static_cast<size_t>(rest));
    }
    h->work[newLen] = 0;
    h->workLen = newLen;
    if (undo) {
        h->position -= 1;
        if (h->position == 0) h->modified &= ~1;
        h->used -= REC_EXTRA + r.length;
    } else {
        h->position += 1;
        h->modified |= 1;
        h->used += REC_EXTRA + r.length;
    }
    // Put back without a value change, so it is not recorded again.
    ResetTextBox(h->panel, h->control, h->work);
    if (!undo || newLen > 0) {
        SetCtrlAttribute(h->panel, h->control, ATTR_FIRST_VISIBLE_LINE, r.line);
        SetCtrlAttribute(h->panel, h->control, ATTR_TEXT_SELECTION_START, r.selStart);
        SetCtrlAttribute(h->panel, h->control, ATTR_TEXT_SELECTION_LENGTH, r.selLength);
    }
    SetActivePanel(h->panel);
    SetActiveCtrl(h->panel, h->control);
    SwapBuffers(h);
    return 0;
}

}  // namespace

namespace {
bool Joined(const UndoHistory* h, int index) {
    return index > 0 && index < h->count && (HeadAt(h, h->refs[index]).kind & REC_JOINED);
}
}  // namespace

int UndoTextChange(UndoHistory* h) {
    if (!h || h->position == 0) return 0;
    bool joined = Joined(h, h->position - 1);
    if (Rebuild(h, true) < 0) return 0;
    while (joined && h->position > 0) {
        joined = Joined(h, h->position - 1);
        if (Rebuild(h, true) < 0) break;
    }
    return 0;
}

int RedoTextChange(UndoHistory* h) {
    if (!h || h->count == h->position) return 0;
    if (Rebuild(h, false) < 0) return 0;
    while (h->position < h->count && Joined(h, h->position))
        if (Rebuild(h, false) < 0) break;
    return 0;
}

int RecordTextChangeAsOne(UndoHistory* h) {
    if (!h) return 0;
    const int before = h->position;
    RecordTextChange(h);
    // a replacement leaves a deletion and an insertion: one change
    for (int i = before + 1; i < h->position; ++i) {
        RecHead r = HeadAt(h, h->refs[i]);
        r.kind |= REC_JOINED;
        PutHead(h, h->refs[i], r);
    }
    return 0;
}
