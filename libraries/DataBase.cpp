// The connector-type and adapter libraries: their INI files, the records in
// memory, loading with merging and saving, the contact lists of connector
// types, the connection texts of adapters and their rewriting for chosen
// connector names.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <functional>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "libraries/Libraries.h"
#include "libraries/lib_internal.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/sys/ini.h"

// Texts from INI files become heap entries in two shared descriptors, and go back to a file on a
// save. LoadLibraryFile joins the numbered lines of a section with ReadLibraryText, has BuildEntry
// parse them and merges the result by name. Contact texts go through ParsePinList, which takes
// items from ReadPinItem and spells them with PinItemName. Adapter texts go through WalkCrossText,
// whose callback collects names for ParseCrossEntry and writes replacements for MakeCrossConnText.
// A descriptor's kind must be set before loading, saving or freeing, as it selects the default
// file, the DBTYPE tag and the concrete entry type.
LibraryDescr JacksLibrary;
LibraryDescr CrossLibrary;
// Shared by both libraries: the file LoadLibraryFile last tried, set before it is read and so kept
// when the load fails. After InitLibraries it names the adapter file, which is loaded second.
char LibraryPath[MAX_PATHNAME_LEN];

// ===== pin items ==============================================================

namespace {

// Compares plain characters, so a Cyrillic letter with a negative char value is simply no digit;
// the library isdigit must not be given such a value.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of at most nine digits, as a number; -1 otherwise.
int BareNumber(const char* s, int len) {
    // Nine digits give at most 999999999, which fits a 32-bit int, so atoi below cannot overflow.
    if (len <= 0 || len > 9) return -1;
    for (int i = 0; i < len; ++i)
        if (!IsDigit(s[i])) return -1;
    return std::atoi(s);
}

}  // namespace

// Reads one item whose first token the caller has already taken; *p stands just after that token
// and moves on only over what the item uses. "X3-6" gives prefix "X", from 3, to 6, count 4, while
// a token that does not end in a digit is expanded into explicit names. Returns 0, or -1 for an
// item that cannot be read.
int ReadPinItem(const char** p, const char* token, int len, PinTokenReader next, PinItem* item) {
    *item = PinItem{};
    if (len <= 0) return -1;
    // The last character decides the form: a token ending in a digit is a prefix with a number,
    // any other goes to the name expansion further down.
    if (IsDigit(token[len - 1])) {
        // Scans back over the trailing digits: "X12" leaves d at 1, so the prefix is "X" and the
        // number 12. A token of digits alone leaves d at 0 and an empty prefix.
        int d = len;
        while (d > 0 && IsDigit(token[d - 1])) --d;
        int first = BareNumber(token + d, len - d);
        if (first < 0) return -1;
        item->numbered = true;
        std::memcpy(item->prefix, token, static_cast<size_t>(d));
        item->prefix[d] = '\0';
        // A single contact is a range of one; to changes only when a dash and a second number
        // follow.
        item->from = item->to = first;
        char dash[32], second[32];
        int l = 0;
        // Looks ahead without moving *p. When the token is no dash, *p still stands before it and
        // the caller reads it again as the separator.
        const char* q = next(*p, dash, 31, &l);
        if (l == 1 && dash[0] == '-') {
            const char* at = q;
            q = next(q, second, 31, &l);
            // The upper end must be digits alone, with no repeated prefix: "X1-4" is read, "X1-X4"
            // is refused.
            int last = BareNumber(second, l);
            if (last < 0) {
                *p = l ? q : at;
                return -1;
            }
            item->to = last;
            *p = q;
        }
        // Ranges may run downwards, hence the absolute value: 7-3 gives |3 - 7| + 1 = 5.
        item->count = std::abs(static_cast<int64_t>(item->to) - item->from) + 1;
        return 0;
    }
    if (NameCharClass(static_cast<unsigned char>(token[0])) == 0) return -1;
    char out[40 * 34];
    int n = ExpandNameRange(p, token, len, out);
    if (n <= 0) return -1;
    const char* s = out;
    for (int i = 0; i < n; ++i) {
        size_t l = std::strlen(s);
        // The terminating zero is copied with each name, because PinItemName steps from name to
        // name by these zeros.
        item->names.append(s, l + 1);
        s += l + 1;
    }
    item->count = n;
    return 0;
}

// Writes the name of contact i, counted from 0 and below item.count, and returns its length. out
// needs room for 32 bytes; i is not checked here.
int PinItemName(const PinItem& item, int64_t i, char* out) {
    if (item.numbered) {
        // A falling range counts down: from 7 to 3, i = 2 gives 5.
        int64_t n = item.to >= item.from ? item.from + i : item.from - i;
        // The name as written: a long prefix with its number is cut at 31.
        std::snprintf(out, 32, "%s%lld", item.prefix, static_cast<long long>(n));
        return static_cast<int>(std::strlen(out));
    }
    const char* s = item.names.c_str();
    // Names without numbers are found by walking the packed list from its start, so the cost grows
    // with i.
    for (int64_t k = 0; k < i; ++k) s += std::strlen(s) + 1;
    std::snprintf(out, 32, "%s", s);
    return static_cast<int>(std::strlen(out));
}

// ===== contact lists ============================================================

const char* ParsePinList(const char* text, char* names, int namesSize, int* count) {
    *count = -1;
    // *count is already -1 here and gets its real value only on the two successful ends. Every
    // early return therefore reports a failure by itself, with the returned pointer showing where
    // reading stopped.
    if (!text) return text;
    const char* p = text;
    if (*p == ';') p = SkipCommentBlanks(p);
    int64_t total = 0;
    int at = 0;
    char token[32];
    int len = 0;
    p = NextToken(p, token, 31, &len);
    // A text without any token is a valid list of no contacts, not an error.
    if (len == 0) {
        if (names && namesSize > 0) names[0] = '\0';
        *count = 0;
        return p;
    }
    while (true) {
        PinItem item;
        if (ReadPinItem(&p, token, len, NextToken, &item) < 0) return p;
        total += item.count;
        // The sum is kept in 64 bits so that several long ranges cannot wrap before this test; a
        // total beyond what *count can hold is refused.
        if (total > 0x7FFFFFFF) return p;
        // Without a buffer the list is only checked and counted, so a range of a million contacts
        // costs no more than a short one. BuildEntry calls it this way.
        if (names) {
            for (int64_t i = 0; i < item.count; ++i) {
                char pin[32];
                int l = PinItemName(item, i, pin);
                // The 2 covers this name's own zero and the empty string that closes the list.
                // "1-3" needs 2 + 2 + 2 + 1 = 7 bytes. When room runs out, names keeps a partial
                // list and *count stays -1.
                if (at + l + 2 > namesSize) return p;
                std::memcpy(names + at, pin, static_cast<size_t>(l) + 1);
                at += l + 1;
            }
        }
        char sep[32];
        const char* q = NextToken(p, sep, 31, &len);
        // A semicolon closes the list only after an item without numbers; after a numbered item it
        // falls through to the separator test and the list is refused.
        if (len == 0 || (len == 1 && sep[0] == ';' && !item.numbered)) {
            p = q;
            break;
        }
        if (len != 1 || (sep[0] != '/' && sep[0] != ',')) return q;
        p = NextToken(q, token, 31, &len);
        // A separator promises another item, so a list ending in "/" or "," fails.
        if (len == 0) return p;
    }
    if (names && namesSize > 0) names[at] = '\0';
    *count = static_cast<int>(total);
    return p;
}

// ===== adapter connection texts ===================================================

namespace {

// One connector reference of an adapter text as the walk meets it.
struct CrossRef {
    int side;               // 0 UUT side, 1 instrument side
    const char* gap;        // where the text after the previous reference starts
    const char* nameStart;  // the connector name in the text
    // Points into a buffer local to one round of WalkCrossText, so a callback must copy the name
    // if it wants to keep it.
    const char* name;       // the name read
    char delimiter;         // read with the name: ':', ',', '=', ';', or 0 at the end
    // Null when no colon follows the name.
    const char* pins;       // after ':': the pin list and its separator up to next
    const char* next;       // where the walk goes on
};

// Walks the statements of an adapter text, handing every reference to onRef.
// 1 for a text of blanks and comment lines only, 0 at its proper end, -1 with
// *errorAt on a syntax error; *tail where the text after the last reference
// starts.
template <class F>
int WalkCrossText(const char* text, F onRef, const char** errorAt, const char** tail) {
    // A statement is a list of references on side 0, "=", then a list on side 1, ended by ";" or
    // the end of the text. onRef runs while the syntax is still being checked, so a caller must
    // drop what it collected when the result is not 0.
    const char* p = text;
    int side = 0;
    bool any = false, inStatement = false;
    *tail = text;
    while (true) {
        // Taken before comments and blanks are skipped, so that MakeCrossConnText can copy them
        // unchanged.
        const char* gap = p;
        if (p == text && *p == ';') p = SkipCommentBlanks(p);
        const char* nameStart = SkipBlanks(p);
        char name[32], delimiter = 0;
        int len = 0;
        const char* q = ReadListToken(p, name, &delimiter, &len);
        if (len < 0) {
            *errorAt = q;
            return -1;
        }
        if (len == 0 && !name[0]) {
            // Text that runs out after "," or "=" leaves a statement open and is an error; after
            // ";" it is the proper end.
            if (inStatement) {
                *errorAt = q;
                return -1;
            }
            return any ? 0 : 1;
        }
        CrossRef ref{side, gap, nameStart, name, len == 0 ? '\0' : delimiter, nullptr, q};
        char sep = ref.delimiter;
        if (sep == ':') {
            // Only the characters of the pin list are checked here, not its meaning: blanks, name
            // characters, "/" and "-" are passed over and the first other character becomes the
            // separator.
            const char* r = q;
            while (true) {
                r = SkipBlanks(r);
                unsigned char c = static_cast<unsigned char>(*r);
                if (c && (NameCharClass(c) || c == '/' || c == '-')) ++r;
                else break;
            }
            sep = *r;
            // A pin list must be closed by a separator, even the last one: "A=B" is complete,
            // "A=B:1" is an error and "A=B:1;" is complete again.
            if (!sep) {
                *errorAt = r;
                return -1;
            }
            ref.pins = q;
            ref.next = r + 1;
        }
        bool ok = false;
        // A comma is allowed on both sides, "=" only after side 0, and ";" or the end only after
        // side 1. This refuses a second "=" in a statement and a statement without any.
        if (sep == ',') ok = true;
        else if (sep == '=' && side == 0) ok = true;
        else if (sep == ';' && side == 1) ok = true;
        else if (sep == '\0' && side == 1) ok = true;
        if (!ok) {
            *errorAt = ref.pins ? ref.next - 1 : q;
            return -1;
        }
        onRef(ref);
        any = true;
        p = *tail = ref.next;
        if (sep == '\0') return 0;
        // Set after ",", "=" alike; the side changes only at "=" and returns to 0 at ";".
        inStatement = sep != ';';
        if (sep == '=') side = 1;
        else if (sep == ';') side = 0;
    }
}

// Index of the name in a name list, -1 when absent.
int NameListIndex(const char* list, const char* name) {
    // The list is a run of zero-terminated names closed by an empty one. The match is exact,
    // including case.
    int i = 0;
    for (const char* s = list; s && *s; s += std::strlen(s) + 1, ++i)
        if (std::strcmp(s, name) == 0) return i;
    return -1;
}

// Copies size() + 1 bytes, so a packed name list also gets the extra zero that ends it for
// NameListIndex. The caller owns the block.
char* CopyToHeap(const std::string& s) {
    char* out = static_cast<char*>(MemAlloc(MEM_HERE, s.size() + 1));
    if (out) std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

}  // namespace

// Builds an entry from an adapter text, or returns null. Only a syntax error fills errorText and
// errorOffset (in bytes from the start); a blank text or a lack of memory returns null and leaves
// them untouched.
CrossEntry* ParseCrossEntry(const char* text, int* errorOffset, char* errorText) {
    if (!text) text = "";
    std::string lists[2];
    int counts[2] = {0, 0};
    const char* errorAt = nullptr;
    const char* tail = nullptr;
    int r = WalkCrossText(
        text,
        [&](const CrossRef& ref) {
            std::string& list = lists[ref.side];
            // A name counts once per side, in order of first appearance: "A:1=B:1;A:2=C:1;" gives
            // one UUT name and two instrument names. That order is the index used by
            // MakeCrossConnText.
            if (NameListIndex(list.c_str(), ref.name) < 0) {
                list.append(ref.name, std::strlen(ref.name) + 1);
                ++counts[ref.side];
            }
        },
        &errorAt, &tail);
    if (r != 0) {
        if (r < 0) {
            if (errorText) std::strcpy(errorText, "Ошибка синтаксиса");
            if (errorOffset) *errorOffset = static_cast<int>(errorAt - text);
        }
        return nullptr;
    }
    size_t len = std::strlen(text);
    // The text lives in the same block, behind the fixed fields, so it needs no free of its own.
    // Zeroed memory leaves invalidText null and lets FreeCrossEntry handle a half-built entry.
    auto* e = static_cast<CrossEntry*>(MemCalloc(MEM_HERE, sizeof(CrossEntry) + len + 1));
    if (!e) return nullptr;
    std::memcpy(e->text, text, len + 1);
    e->uutCount = counts[0];
    e->instrCount = counts[1];
    e->uutNames = CopyToHeap(lists[0]);
    e->instrNames = CopyToHeap(lists[1]);
    if (!e->uutNames || !e->instrNames) return FreeCrossEntry(e);
    return e;
}

// Rewrites the entry's text with chosen connector names. The arrays run parallel to the entry's
// name lists; a null array or a null element keeps the original name. With "A=B", "X1" for A and
// none for B, the result is "X1 = B". The caller owns the returned string.
char* MakeCrossConnText(const CrossEntry* entry, const char* const* instrNames, const char* const* uutNames) {
    // An entry with an unreadable text has an empty text and empty name lists, so there is nothing
    // to rewrite.
    if (!entry || entry->invalidText) return nullptr;
    const char* text = entry->text;
    std::string out;
    const char* errorAt = nullptr;
    const char* tail = nullptr;
    int r = WalkCrossText(
        text,
        [&](const CrossRef& ref) {
            out.append(ref.gap, ref.nameStart);
            const char* list = ref.side ? entry->instrNames : entry->uutNames;
            const char* const* given = ref.side ? instrNames : uutNames;
            int count = ref.side ? entry->instrCount : entry->uutCount;
            int i = NameListIndex(list, ref.name);
            if (given && i >= 0 && i < count && given[i]) out += given[i];
            else out += ref.name;
            switch (ref.delimiter) {
                // The pins are copied together with their separator up to ref.next, so spacing
                // around "=" changes only where it directly follows a name.
                case ':': out += ':'; out.append(ref.pins, ref.next); break;
                case '=': out += " = "; break;
                case '\0': break;
                default: out += ref.delimiter; break;
            }
        },
        &errorAt, &tail);
    if (r != 0) return nullptr;
    // Blanks and comments after the last reference belong to no gap and are added here.
    out += tail;
    return CopyToHeap(out);
}

// ===== entries ====================================================================

JackTypeEntry* NewJackTypeEntry(const char* text) {
    if (!text) text = "";
    size_t len = std::strlen(text);
    auto* e = static_cast<JackTypeEntry*>(MemCalloc(MEM_HERE, sizeof(JackTypeEntry) + len + 1));
    if (e) std::memcpy(e->text, text, len + 1);
    return e;
}

// Returns null so that a failing builder can free and return in one statement; FreeCrossEntry does
// the same.
JackTypeEntry* FreeJackTypeEntry(JackTypeEntry* entry) {
    if (entry) {
        MemFree(entry->invalidText);
        MemFree(entry);
    }
    return nullptr;
}

CrossEntry* FreeCrossEntry(CrossEntry* entry) {
    if (entry) {
        MemFree(entry->instrNames);
        MemFree(entry->uutNames);
        MemFree(entry->invalidText);
        MemFree(entry);
    }
    return nullptr;
}

// The casts rely on both entry types sharing LibraryEntry's layout at their start. The kind must
// match the entry, since an adapter entry owns two name lists besides invalidText.
void FreeLibraryEntry(int32_t kind, LibraryEntry* entry) {
    if (kind == LIBRARY_JACKS) FreeJackTypeEntry(reinterpret_cast<JackTypeEntry*>(entry));
    else FreeCrossEntry(reinterpret_cast<CrossEntry*>(entry));
}

void FreeLibraryEntries(LibraryDescr* lib) {
    for (int i = 0; i < lib->count; ++i) FreeLibraryEntry(lib->kind, lib->entries[i]);
    MemFree(lib->entries);
    // Cleared so that the descriptor can be filled again: GrowLibraryEntries takes a null array as
    // the sign to make a new one.
    lib->entries = nullptr;
    lib->count = 0;
}

// Makes room for more entries beyond count but leaves count alone; the caller raises it as it
// fills the slots. On failure the old array stays in place.
bool GrowLibraryEntries(LibraryDescr* lib, int more) {
    size_t size = sizeof(LibraryEntry*) * static_cast<size_t>(lib->count + more);
    // A first array comes from MemCalloc: MemRealloc needs the heap made.
    auto** grown = static_cast<LibraryEntry**>(lib->entries ? MemRealloc(MEM_HERE, lib->entries, size)
                                                            : MemCalloc(MEM_HERE, size));
    if (!grown) return false;
    lib->entries = grown;
    return true;
}

const char* LibraryEntryText(const LibraryEntry* entry, int32_t kind) {
    if (kind == LIBRARY_JACKS) {
        auto* e = reinterpret_cast<const JackTypeEntry*>(entry);
        // The text as it was read wins over the empty one that stands in for it, so saves and
        // comparisons see the real content.
        return e->invalidText ? e->invalidText : e->text;
    }
    auto* e = reinterpret_cast<const CrossEntry*>(entry);
    return e->invalidText ? e->invalidText : e->text;
}

// ===== files ======================================================================

namespace {

const char* const kDbType[2] = {"JACKS", "CROSS"};
const char* const kDefaultFile[2] = {"JacksDB.ini", "CrossDB.ini"};

// An entry of a section's text. An unreadable text is kept as it stands, so
// that a save writes it back; the entry then shows an empty list.
LibraryEntry* BuildEntry(int32_t kind, char* text) {
    if (kind == LIBRARY_JACKS) {
        size_t len = std::strlen(text);
        // ReadLibraryText ends its lines with a line feed; the last one is cut off in the caller's
        // buffer before the contact text is parsed and stored.
        if (len && text[len - 1] == '\n') text[len - 1] = '\0';
        int count = -1;
        ParsePinList(text, nullptr, 0, &count);
        JackTypeEntry* e = NewJackTypeEntry(count < 0 ? "" : text);
        if (!e) return nullptr;
        // The entry already holds an empty text here; the original goes to invalidText and the
        // contact count is shown as 0.
        if (count < 0) {
            e->invalidText = CopyToHeap(text);
            if (!e->invalidText) return reinterpret_cast<LibraryEntry*>(FreeJackTypeEntry(e));
            count = 0;
        }
        e->contactCount = count;
        return reinterpret_cast<LibraryEntry*>(e);
    }
    // A blank adapter text also gives null and so takes the path below, where it is kept as
    // invalidText.
    CrossEntry* e = ParseCrossEntry(text, nullptr, nullptr);
    if (e) return reinterpret_cast<LibraryEntry*>(e);
    e = static_cast<CrossEntry*>(MemCalloc(MEM_HERE, sizeof(CrossEntry) + 1));
    if (!e) return nullptr;
    // A string of one zero, copied with its terminator, makes two zero bytes: a valid empty name
    // list.
    e->uutNames = CopyToHeap(std::string(1, '\0'));
    e->instrNames = CopyToHeap(std::string(1, '\0'));
    e->invalidText = CopyToHeap(text);
    if (!e->uutNames || !e->instrNames || !e->invalidText) return reinterpret_cast<LibraryEntry*>(FreeCrossEntry(e));
    return reinterpret_cast<LibraryEntry*>(e);
}

}  // namespace

char* DefaultLibraryPath(int32_t kind, char* path) {
    std::snprintf(path, MAX_PATHNAME_LEN, "%s/%s", CommonDataDir(), kDefaultFile[kind == LIBRARY_CROSS]);
    return path;
}

// Joins the plain key, if present, with key0, key1 and so on until a look-up gives nothing, ending
// each line with a line feed. TEXT0=A and TEXT1=B give "A\nB\n" and the result 4. Text beyond the
// capacity is cut off, and the buffer stays terminated.
int ReadLibraryText(IniStruct* ini, const char* section, const char* key, char* buffer, int capacity) {
    if (capacity <= 0) return 0;
    int n = 0;
    buffer[0] = '\0';
    int room = capacity - 1;
    auto add = [&](const char* v) {
        int l = static_cast<int>(std::strlen(v));
        if (l > room - n) l = room - n;
        std::memcpy(buffer + n, v, static_cast<size_t>(l));
        n += l;
        if (n < room) buffer[n++] = '\n';
        buffer[n] = '\0';
    };
    const char* v = nullptr;
    if (Ini_GetPointerToRawString(ini, section, key, &v) > 0 && v) add(v);
    for (int i = 0; n < room; ++i) {
        char tag[64];
        std::snprintf(tag, sizeof tag, "%s%d", key, i);
        v = nullptr;
        if (Ini_GetPointerToRawString(ini, section, tag, &v) <= 0 || !v) break;
        add(v);
    }
    return n;
}

// The counterpart of ReadLibraryText: a single line goes under the plain key, several under key0,
// key1 and so on. Returns the number of keys written.
int WriteLibraryText(IniStruct* ini, const char* section, const char* key, const char* text) {
    std::string t = text ? text : "";
    // Without this, "A\nB\n" would write an empty third line, and a single line with its line feed
    // would be numbered.
    if (!t.empty() && t.back() == '\n') t.pop_back();  // the last line's end
    if (t.find('\n') == std::string::npos) {
        Ini_PutRawString(ini, section, key, t.c_str());
        return 1;
    }
    int keys = 0;
    size_t from = 0;
    while (true) {
        size_t lf = t.find('\n', from);
        std::string line = t.substr(from, lf == std::string::npos ? std::string::npos : lf - from);
        char tag[64];
        std::snprintf(tag, sizeof tag, "%s%d", key, keys++);
        Ini_PutRawString(ini, section, tag, line.c_str());
        if (lf == std::string::npos) break;
        from = lf + 1;
    }
    return keys;
}

namespace {

// Alike for names CompareNamesCase finds equal (the case-ignoring
// collation key holds them alike), and spread over the whole name.
uint64_t NameKey(const char* name) { return std::hash<std::string>{}(CollationKey(name, false)); }

// The entries by the key of their names, in one open-addressing table: a
// look-up in a large library touches one slot, not a chain of nodes.
class EntriesByName {
public:
    explicit EntriesByName(size_t entries) {
        // A power of two lets a mask replace the division, and twice the entries keeps half the
        // slots free: 20 entries give 64 slots. The table never grows, so the count given here
        // must cover every later Add.
        size_t capacity = 16;
        while (capacity < 2 * entries) capacity <<= 1;
        slots_.assign(capacity, Slot{0, -1});
    }
    // The first entry whose name the key and `same` find, -1 for none.
    template <class Same>
    int Find(uint64_t key, Same same) const {
        for (size_t i = key & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            // Probing ends at a free slot; entries are never removed, so no gap can hide one
            // further on.
            if (slots_[i].entry < 0) return -1;
            // Different names can share a hash, so the real name comparison still decides, but it
            // runs only when the keys agree.
            if (slots_[i].key == key && same(slots_[i].entry)) return slots_[i].entry;
        }
    }
    // Does not look for duplicates; of two equal names, Find gives the one added first.
    void Add(uint64_t key, int entry) {
        size_t i = key & (slots_.size() - 1);
        while (slots_[i].entry >= 0) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = Slot{key, entry};
    }

private:
    struct Slot {
        uint64_t key;
        int entry;
    };
    std::vector<Slot> slots_;
};

}  // namespace

// Merges a file into the library and keeps the entries already there; a null or empty path means
// the default file. A missing file, a wrong type or no sections leaves the library as it was,
// without a message box.
void LoadLibraryFile(LibraryDescr* lib, const char* path) {
    char file[MAX_PATHNAME_LEN];
    if (path && *path) std::snprintf(file, sizeof file, "%s", path);
    else DefaultLibraryPath(lib->kind, file);
    std::snprintf(LibraryPath, sizeof LibraryPath, "%s", file);
    IniText ini = Ini_New(0);
    if (!ini) return;
    char* text = nullptr;
    do {
        // A library saved in UTF-8 by an editor is read as the Windows-1251
        // it stands for (and written back in that code page).
        {
            std::string bytes;
            if (SysReadWholeFile(file, &bytes, 0) != 0) break;
            bool utf8 = false;
            bytes = cp1251::TextToCp1251(bytes, &utf8);
            if (utf8) LogMsg(LOG_ERROR, "Файл %s записан в кодировке UTF-8: прочитан с переводом в Windows-1251\n", file);
            if (Ini_ReadFromBuffer(ini, bytes.data(), bytes.size()) < 0) break;
        }  // the file's bytes go before the entries are made
        char type[257] = "";
        if (Ini_GetRawStringIntoBuffer(ini, "COMMON", "DBTYPE", type, sizeof type) <= 0) break;
        // Keeps a connector file from being merged into the adapter library and the other way
        // round.
        if (strcasecmp(type, kDbType[lib->kind == LIBRARY_CROSS]) != 0) break;
        auto hasName = [&](int i) {
            char section[32], name[LIBRARY_NAME_SIZE] = "";
            std::snprintf(section, sizeof section, "DB%d", i);
            return Ini_GetRawStringIntoBuffer(ini, section, "NAME", name, sizeof name) > 0 && name[0];
        };
        // Numbering may start at DB0 or DB1. The run ends at the first section without a name, so
        // sections after a gap are not read.
        int first = hasName(0) ? 0 : hasName(1) ? 1 : -1;
        if (first < 0) break;
        int sections = 0;
        while (hasName(first + sections)) ++sections;
        // Room for the whole file is made at once, so adding an entry in the loop needs no check.
        // Merged duplicates merely leave slots unused.
        if (!GrowLibraryEntries(lib, sections)) break;
        text = static_cast<char*>(MemAlloc(MEM_HERE, LIBRARY_TEXT_MAX + 1));
        if (!text) break;
        // The entries by name (case kept, look-alike letters folded), so a
        // large library merges in linear time.
        EntriesByName byName(static_cast<size_t>(lib->count) + static_cast<size_t>(sections));
        for (int i = 0; i < lib->count; ++i) byName.Add(NameKey(lib->entries[i]->name), i);
        for (int s = 0; s < sections; ++s) {
            char section[32];
            std::snprintf(section, sizeof section, "DB%d", first + s);
            char name[LIBRARY_NAME_SIZE] = "", comment[LIBRARY_COMMENT_SIZE];
            Ini_GetRawStringIntoBuffer(ini, section, "NAME", name, sizeof name);
            ReadLibraryText(ini, section, "COMMENT", comment, sizeof comment);
            ReadLibraryText(ini, section, "TEXT", text, LIBRARY_TEXT_MAX + 1);
            LibraryEntry* e = BuildEntry(lib->kind, text);
            if (!e) continue;
            std::memcpy(e->name, name, sizeof name);
            std::memcpy(e->comment, comment, sizeof comment);
            const uint64_t key = NameKey(e->name);
            const int same =
                byName.Find(key, [&](int i) { return CompareNamesCase(lib->entries[i]->name, e->name) == 0; });
            // A new name is also put into the table, so a second section of the same file with
            // that name is merged like one already in the library.
            if (same < 0) {
                byName.Add(key, lib->count);
                lib->entries[lib->count++] = e;
            } else if (CompareNamesCase(LibraryEntryText(lib->entries[same], lib->kind),
                                        LibraryEntryText(e, lib->kind)) == 0 ||
                       !MsgBoxYesNo("\"%s\" уже существует, но с другим описанием!\nЗаменить?",
                                    lib->entries[same]->name)) {
                // Reached when the texts are equal, without a question, or when the user declines.
                // Comments are not compared, so a differing comment alone does not replace the old
                // entry.
                FreeLibraryEntry(lib->kind, e);
            } else {
                FreeLibraryEntry(lib->kind, lib->entries[same]);
                // The new entry takes the old slot, so the index stored in byName stays valid.
                lib->entries[same] = e;
            }
        }
    } while (false);
    MemFree(text);
    Ini_Dispose(ini);
}

// Writes the library to path, or to the default file when path is null or empty. Returns 0, or the
// error code after showing a message.
int SaveLibraryFile(LibraryDescr* lib, const char* path) {
    char file[MAX_PATHNAME_LEN], standard[MAX_PATHNAME_LEN];
    DefaultLibraryPath(lib->kind, standard);
    std::snprintf(file, sizeof file, "%s", path && *path ? path : standard);
    IniText ini = Ini_New(0);
    if (!ini) {
        MsgBoxError("Ошибка записи файла %s", file);
        return FILE_ERR_NO_MEMORY;
    }
    Ini_PutRawString(ini, "COMMON", "DBTYPE", kDbType[lib->kind == LIBRARY_CROSS]);
    // An entry without a name would end the library for every reader, so it
    // is not written (the one being created has none yet).
    for (int i = 0, n = 0; i < lib->count; ++i) {
        const LibraryEntry* e = lib->entries[i];
        if (!e->name[0]) continue;
        char section[32];
        // n counts only the entries written, so the sections stay consecutive; a gap would end the
        // run for LoadLibraryFile.
        std::snprintf(section, sizeof section, "DB%d", n++);
        Ini_PutRawString(ini, section, "NAME", e->name);
        if (e->comment[0]) WriteLibraryText(ini, section, "COMMENT", e->comment);
        // Written even when empty, unlike the comment.
        WriteLibraryText(ini, section, "TEXT", LibraryEntryText(e, lib->kind));
    }
    int r = Ini_ReplaceFile(ini, file);
    Ini_Dispose(ini);
    if (r < 0) {
        MsgBoxError("Ошибка записи файла %s", file);
        return r;
    }
    char a[MAX_PATHNAME_LEN], b[MAX_PATHNAME_LEN];
    // Normalised copies are compared, so another spelling of the default path still counts as the
    // same file.
    std::snprintf(a, sizeof a, "%s", file);
    std::snprintf(b, sizeof b, "%s", standard);
    NormalizePath(a);
    NormalizePath(b);
    // Only a save to the default file clears the mark; a copy saved elsewhere leaves the library
    // marked as changed.
    if (std::strcmp(a, b) == 0) lib->changed = 0;
    return 0;
}

// ===== start-up ===================================================================

void InitLibraries() {
    for (LibraryDescr* lib : {&JacksLibrary, &CrossLibrary}) {
        // Must come before the descriptor is reset, as freeing needs its kind, count and array.
        // This also lets the function run again without losing the old entries' memory.
        FreeLibraryEntries(lib);
        *lib = LibraryDescr{};
    }
    // title, note, name caption, text caption, save question, open title, save title
    static const char* const kTexts[2][7] = {
        {"Библиотека разъемов",
         "Примечание:\nОписание контактов в таком же виде будет использовано\nпри создания соединения ОК с "
         "инструментами",
         "Тип разъема", "Контакты", "Описание библиотеки разъемов изменено.\nСохранить его сейчас?",
         "Открыть файл библиотеки разъемов", "Сохранить файл библиотеки разъемов"},
        {"Библиотека переходников",
         "Примечание:\nОписание переходника в таком же виде будет использовано\nпри создания соединения ОК с "
         "инструментами",
         "Наименование", "Описание  переходника (ОК = Инструменты)",
         "Описание библиотеки переходников изменено.\nСохранить его сейчас?", "Открыть файл библиотеки переходников",
         "Сохранить файл библиотеки переходников"},
    };
    for (int k = 0; k < 2; ++k) {
        LibraryDescr* lib = k ? &CrossLibrary : &JacksLibrary;
        const char* const* t = kTexts[k];
        lib->kind = k ? LIBRARY_CROSS : LIBRARY_JACKS;
        lib->title = t[0];
        lib->note = t[1];
        lib->nameCaption = t[2];
        lib->textCaption = t[3];
        lib->saveQuestion = t[4];
        lib->openTitle = t[5];
        lib->saveTitle = t[6];
    }
    // The loads come last because LoadLibraryFile reads the kind set above.
    LoadLibraryFile(&JacksLibrary, nullptr);
    LoadLibraryFile(&CrossLibrary, nullptr);
}
