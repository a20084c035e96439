/*
 * Keeps INI text in memory as named sections of tag and value items, and moves it to and from
 * files, byte buffers and the registry. Puts find or make the section and then set or append the
 * item; gets look the item up and only then decode or parse its text, which is stored raw. Names
 * are compared without regard to case, by a short scan or a hash index. Sorting and index
 * rebuilding are put off until settle runs, so settle must come before a position is used.
 * Pointers into sections and items last only until a put, a removal or a deferred sort moves them.
 */
#include "platform/sys/ini.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/sys/bounds.h"
#include "platform/sys/files.h"
#include "platform/sys/internal.h"
#include "platform/sys/registry.h"

namespace {

// The value is the raw text, with any quotes and escapes still in it; the getters that need plain
// text decode it on the way out.
struct Item {
    std::string tag;
    std::string value;
};

// A name's hash, case folded as EqualNoCase compares.
uint32_t foldedHash(std::string_view name) {
    uint32_t h = 2166136261u;  // FNV-1a
    // The byte is folded before it is mixed in, so names that differ only in case get one hash.
    // Without that an index look-up would miss names that EqualNoCase calls equal.
    for (char c : name) h = (h ^ sysi::FoldByte(static_cast<unsigned char>(c))) * 16777619u;
    return h;
}

// Positions by the folded hash of their names, in one open-addressing table
// (a look-up of a large file touches one slot, not a chain of nodes). An
// equal name added again is found after the first: a look-up answers the
// first position, as long as positions are added in their order.
class FoldedIndex {
public:
    template <class Equal>
    size_t Find(uint32_t hash, Equal equal) const {
        // An empty table has no slot 0 to look at, so it must answer before the probing starts.
        if (slots_.empty()) return std::string::npos;
        // Linear probing, wrapped round by the mask. It ends because Add keeps at least half of
        // the slots free, so a free one is met sooner or later.
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.position == kFree) return std::string::npos;
            // The stored hash is compared first; the caller's name comparison runs only when the
            // hashes agree, and settles collisions.
            if (s.hash == hash && equal(s.position)) return s.position;
        }
    }
    void Add(uint32_t hash, size_t position) {
        // Keeps the table at most half full. With 16 slots the ninth position asks for 18, and
        // Grow makes 32.
        if (2 * (used_ + 1) > slots_.size()) Grow(2 * (used_ + 1));
        put(Slot{hash, static_cast<uint32_t>(position)});
    }
    // Room for this many positions in all without growing.
    void Reserve(size_t positions) {
        if (2 * positions > slots_.size()) Grow(2 * positions);
    }
    // The room asked for by Reserve goes too, so a Reserve must come after any rebuild.
    void Clear() {
        slots_.clear();
        mask_ = used_ = 0;
    }

private:
    // Marks an empty slot, so a real position must stay below this value.
    static constexpr uint32_t kFree = UINT32_MAX;
    struct Slot {
        uint32_t hash;
        uint32_t position;
    };
    // Needs a free slot to exist, or the probing would not end; Add and Grow see to that before
    // calling.
    void put(const Slot& slot) {
        size_t i = slot.hash & mask_;
        while (slots_[i].position != kFree) i = (i + 1) & mask_;
        slots_[i] = slot;
        ++used_;
    }
    // At least this many slots, twice as many at the least; the old ones put
    // again in the order of their positions, so that equal names keep theirs.
    void Grow(size_t slots) {
        // The capacity stays a power of two, because the mask picks a slot by the low bits of the
        // hash. Grow(100) on an empty table goes 16, 32, 64, 128.
        size_t capacity = slots_.empty() ? 16 : 2 * slots_.size();
        while (capacity < slots) capacity <<= 1;
        std::vector<Slot> old(capacity, Slot{0, kFree});
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        used_ = 0;
        // One past the highest position in use. The slots are laid out in an array of that length,
        // which gives them back in order of position without a sort.
        size_t top = 0;
        for (const Slot& s : old)
            if (s.position != kFree) top = std::max<size_t>(top, s.position + 1u);
        std::vector<Slot> byPosition(top, Slot{0, kFree});  // positions are unique
        for (const Slot& s : old)
            if (s.position != kFree) byPosition[s.position] = s;
        for (const Slot& s : byPosition)
            if (s.position != kFree) put(s);
    }
    // Either empty or a power of two long; mask_ is then the length less one, and used_ counts the
    // taken slots.
    std::vector<Slot> slots_;
    size_t mask_ = 0, used_ = 0;
};

// A section of at most this many items is searched item by item: the
// sections of most files are that small, and an index for each would cost
// more than the search (a library of thousands of sections).
constexpr size_t kScannedItems = 8;

// The two flags record work put off: settle sorts when unsorted is set and rebuilds the index when
// indexStale is set, and clears them.
struct Section {
    std::string name;
    uint32_t hash = 0;  // foldedHash(name)
    bool indexStale = false;
    bool unsorted = false;
    std::vector<Item> items;
    // Item positions by tag, for a section of more than kScannedItems
    // items (none for a smaller one); rebuilt when stale.
    std::unique_ptr<FoldedIndex> index;
};

// Orders names by their folded bytes, taken as unsigned, so that letters above 0x7F come after the
// ASCII ones even where char is signed.
bool lessFolded(const std::string& a, const std::string& b) {
    std::string fa = sysi::Fold(a), fb = sysi::Fold(b);
    return std::lexicographical_compare(
        fa.begin(), fa.end(), fb.begin(), fb.end(),
        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

}  // namespace

// What a handle points to. The index maps section names to positions in the vector, so whatever
// moves sections must set indexStale.
struct IniStruct {
    static constexpr uint32_t kTag = 0x494E4931;  // guards against stray handles
    uint32_t tag = kTag;
    bool sorted = false;
    // When off, a put of a known tag appends a second item instead of changing the first; look-ups
    // still answer the first.
    bool checkDuplicates = true;
    std::vector<Section> sections;
    FoldedIndex index;
    bool indexStale = false;
    bool unsorted = false;  // sections appended while sorting is on
    // The section found last: readers ask for one section's items in turn.
    size_t lastFound = 0;
};

namespace {

bool valid(IniText ini) { return ini && ini->tag == IniStruct::kTag; }

// Sorting is done when an order is first looked at, so that reading a big
// file stays linear.
void settle(Section& s, bool sorted) {
    // The sort is stable, so items of equal tags keep the order they were added in and the first
    // one stays the one found.
    if (sorted && s.unsorted) {
        std::stable_sort(s.items.begin(), s.items.end(),
                         [](const Item& a, const Item& b) { return lessFolded(a.tag, b.tag); });
        s.unsorted = false;
        // Sorting moved the items, so the positions held by the index no longer fit.
        s.indexStale = true;
    }
    if (s.indexStale) {
        s.index.reset();
        // A section that has shrunk to eight items or fewer is left without an index and is
        // scanned from then on.
        if (s.items.size() > kScannedItems) {
            s.index = std::make_unique<FoldedIndex>();
            for (size_t i = 0; i < s.items.size(); ++i) s.index->Add(foldedHash(s.items[i].tag), i);
        }
        s.indexStale = false;
    }
}

// The position of the first item of the tag (case ignored), or npos.
size_t itemPosition(Section& s, std::string_view tag) {
    // Expects a settled section, since an index that is behind would give wrong positions. Scan
    // and index agree: both answer the first of equal tags.
    if (s.items.size() <= kScannedItems || !s.index) {
        for (size_t i = 0; i < s.items.size(); ++i)
            if (sysi::EqualNoCase(s.items[i].tag, tag)) return i;
        return std::string::npos;
    }
    return s.index->Find(foldedHash(tag), [&](size_t i) { return sysi::EqualNoCase(s.items[i].tag, tag); });
}

// The same for the list of sections. It may reorder the vector, so a Section pointer taken earlier
// must not be used after it.
void settle(IniText ini) {
    if (ini->sorted && ini->unsorted) {
        std::stable_sort(ini->sections.begin(), ini->sections.end(),
                         [](const Section& a, const Section& b) { return lessFolded(a.name, b.name); });
        ini->unsorted = false;
        ini->indexStale = true;
    }
    if (ini->indexStale) {
        ini->index.Clear();
        // Uses the hash kept in the section, so a rebuild does not fold the names again.
        for (size_t i = 0; i < ini->sections.size(); ++i) ini->index.Add(ini->sections[i].hash, i);
        ini->indexStale = false;
    }
}

// The position of the section (case ignored), or npos.
size_t sectionPosition(IniText ini, std::string_view name) {
    // Must come first: both the shortcut below and the index work on final positions.
    settle(ini);
    // Readers ask for one section's items in turn, and for the sections in
    // their order: the last one found and the next are asked first.
    for (size_t at : {ini->lastFound, ini->lastFound + 1})
        if (at < ini->sections.size() && sysi::EqualNoCase(ini->sections[at].name, name)) {
            ini->lastFound = at;
            return at;
        }
    // Reached when neither guess fits. Section names are unique, so the guesses can never give
    // another answer than the index would; a lastFound left behind by a sort or removal costs only
    // time.
    const size_t at = ini->index.Find(foldedHash(name),
                                      [&](size_t i) { return sysi::EqualNoCase(ini->sections[i].name, name); });
    if (at != std::string::npos) ini->lastFound = at;
    return at;
}

// The pointer is into the vector and lasts until sections are added, removed or sorted.
Section* findSection(IniText ini, const char* name) {
    const size_t at = sectionPosition(ini, name);
    return at == std::string::npos ? nullptr : &ini->sections[at];
}

// A section is never doubled: a head or a put of a known name continues it.
Section& addSection(IniText ini, const char* name) {
    // The look-up has also settled the list, so the index is current and can take the new section
    // at the end without a rebuild.
    if (Section* s = findSection(ini, name)) return *s;
    ini->sections.push_back(Section{});
    Section& s = ini->sections.back();
    s.name = name;
    s.hash = foldedHash(s.name);
    ini->index.Add(s.hash, ini->sections.size() - 1);
    // The new section stands at the end for now; the next settle puts it in its place. Until then
    // the returned reference stays good.
    if (ini->sorted) ini->unsorted = true;
    return s;
}

const Item* findItem(IniText ini, const char* section, const char* tag) {
    Section* s = findSection(ini, section);
    if (!s) return nullptr;
    // The section has flags of its own, apart from those of the list, so it is settled separately
    // before its items are searched.
    settle(*s, ini->sorted);
    const size_t at = itemPosition(*s, tag);
    return at == std::string::npos ? nullptr : &s->items[at];
}

// Changes the value of the first item with this tag, or appends a new one when there is none or
// duplicates are allowed.
void putItem(IniText ini, Section& s, std::string_view tag, std::string_view value) {
    // Needed even without duplicate checking: the append below adds to the index directly and
    // relies on it being there and up to date.
    settle(s, ini->sorted);
    if (ini->checkDuplicates) {
        const size_t at = itemPosition(s, tag);
        if (at != std::string::npos) {
            s.items[at].value.assign(value);
            return;
        }
    }
    // Most sections hold a few items: room for four at once, not one, two, four.
    if (s.items.empty()) s.items.reserve(4);
    s.items.push_back(Item{std::string(tag), std::string(value)});
    // The ninth item only marks the index as due, and the next settle builds it over all nine.
    // From the tenth on, items are added to it one by one.
    if (s.items.size() == kScannedItems + 1) s.indexStale = true;  // from now on indexed
    else if (s.items.size() > kScannedItems) s.index->Add(foldedHash(tag), s.items.size() - 1);
    if (ini->sorted) s.unsorted = true;
}

// The common end of the Ini_Put functions: checks the handle and names, makes the section when it
// is missing, and turns a failed allocation into a code, so that no exception reaches the caller
// from here.
int put(IniText ini, const char* section, const char* tag, const std::string& value) {
    if (!valid(ini)) return INI_ERR_INVALID_HANDLE;
    if (!section || !tag) return INI_ERR_INVALID_ARGUMENT;
    try {
        putItem(ini, addSection(ini, section), tag, value);
    } catch (const std::bad_alloc&) {
        return INI_ERR_NO_MEMORY;
    }
    return 0;
}

// Takes off spaces and tabs only. The result is a view of the same bytes, valid as long as they
// are.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The reverse of decode: puts the text in quotes and escapes whatever would break the line or end
// the quotes early.
std::string quote(std::string_view text) {
    std::string out = "\"";
    // Unsigned, so that Windows-1251 letters are not taken for negative values below 0x20; they
    // are written as they are.
    for (unsigned char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char hex[5];
                    // Two digits exactly, as decode takes at most two. Byte 1 followed by the
                    // letter A is written \x01A and comes back as the same two characters.
                    snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A value in double quotes loses them and has its escapes decoded; any other
// value is returned as it stands (a path such as C:\base is not an escape).
std::string decode(std::string_view raw) {
    raw = trim(raw);
    // The length check keeps a lone quote character from counting as both the opening and the
    // closing one.
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::string(raw);
    std::string_view s = raw.substr(1, raw.size() - 2);
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char e = s[++i];
        switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case '\'': out += '\''; break;
            case 'x': {
                int v = 0, n = 0;
                // Takes one or two hexadecimal digits: \x41 gives 'A'. With none, the backslash
                // and the x are kept as text.
                while (n < 2 && i + 1 < s.size() && hexDigit(s[i + 1]) >= 0) {
                    v = v * 16 + hexDigit(s[++i]);
                    ++n;
                }
                if (n == 0) out += "\\x";
                else out += static_cast<char>(v);
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    int v = e - '0', n = 1;
                    // Takes up to three octal digits: \101 goes 1, 8, 65 and gives 'A'. Three
                    // digits can pass a byte, so only the low eight bits are kept: \777 gives 255.
                    while (n < 3 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') {
                        v = v * 8 + (s[++i] - '0');
                        ++n;
                    }
                    out += static_cast<char>(v & 0xFF);
                } else {
                    // An unknown escape keeps its backslash, so nothing of the text is lost.
                    out += '\\';
                    out += e;
                }
        }
    }
    return out;
}

// A number at the start of the value: optional sign, "0x" for hexadecimal.
bool parseInteger(std::string_view raw, int64_t* out) {
    std::string_view s = trim(raw);
    // A quoted number is accepted too; only the quotes and the blanks inside them go, escapes are
    // not decoded.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = trim(s.substr(1, s.size() - 2));
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // The prefix counts only when a hexadecimal digit follows. Otherwise the text is read as
    // decimal, and "0x" gives 0.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hexDigit(s[2]) >= 0) {
        base = 16;
        s.remove_prefix(2);
    }
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // Text after the digits is ignored, so "12 mm" gives 12, but no digit at all is a failure. The
    // limit lets the full unsigned 32-bit range through.
    if (ec != std::errc() || end == s.data() || v > 0xFFFFFFFFull) return false;
    *out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    // Together with the limit above, this accepts -2147483648 to 4294967295, which serves both the
    // signed and the unsigned getter.
    return *out >= INT32_MIN;
}

// The common start of the getters: 1 with the item, 0 when section or tag is missing, or an error
// code. The item may be used only when the result is 1.
int getRaw(IniText ini, const char* section, const char* tag, const Item** item) {
    if (!valid(ini)) return INI_ERR_INVALID_HANDLE;
    if (!section || !tag) return INI_ERR_INVALID_ARGUMENT;
    *item = findItem(ini, section, tag);
    return *item ? 1 : 0;
}

int intoBuffer(const std::string& text, char* buffer, size_t size) {
    if (!buffer || size == 0) return INI_ERR_INVALID_ARGUMENT;
    // Text that is too long is cut without a sign of it in the result: "abcdef" into 4 bytes gives
    // "abc" and a NUL, and still returns 1.
    size_t n = std::min(text.size(), size - 1);
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return 1;
}

int copyOf(const std::string& text, char** copy) {
    if (!copy) return INI_ERR_INVALID_ARGUMENT;
    // The memory comes from malloc and passes to the caller, who releases it with free.
    char* p = static_cast<char*>(malloc(text.size() + 1));
    if (!p) return INI_ERR_NO_MEMORY;
    memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    *copy = p;
    return 1;
}

}  // namespace

// Returns NULL when there is no memory. With sorting on, sections and items are ordered by name
// when they are next looked at.
IniText Ini_New(int automaticSorting) {
    auto* ini = new (std::nothrow) IniStruct;
    if (ini) ini->sorted = automaticSorting != 0;
    return ini;
}

void Ini_Dispose(IniText ini) {
    if (!valid(ini)) return;
    ini->tag = 0;
    delete ini;
}

// Returns the former setting, so a caller can put it back. Only later puts are affected; doubled
// items already there stay.
int Ini_SetDuplicateChecking(IniText ini, int checkForDuplicates) {
    if (!valid(ini)) return INI_ERR_INVALID_HANDLE;
    int old = ini->checkDuplicates ? 1 : 0;
    ini->checkDuplicates = checkForDuplicates != 0;
    return old;
}

// Adds to what the handle already holds: a known section is continued and, with duplicate checking
// on, a known tag gets the new value. When memory runs out, the lines read before that stay.
int Ini_ReadFromBuffer(IniText ini, const char* text, size_t length) {
    if (!valid(ini)) return INI_ERR_INVALID_HANDLE;
    if (!text && length) return INI_ERR_INVALID_ARGUMENT;
    std::string_view all(text ? text : "", length);
    // A UTF-8 byte order mark would otherwise hide the '[' of a head on the first line.
    if (all.substr(0, 3) == "\xEF\xBB\xBF") all.remove_prefix(3);
    try {
        // Room for the section heads at once: a file of many sections would
        // otherwise move all the sections read so far each time they outgrow it.
        size_t heads = 0;
        // Counts the lines whose first character after blanks is '['. A repeated head is counted
        // again, which costs only spare room.
        for (size_t at = 0; at < all.size();) {
            at = all.find_first_not_of(" \t", at);
            if (at == std::string_view::npos) break;
            if (all[at] == '[') ++heads;
            at = all.find('\n', at);
            if (at == std::string_view::npos) break;
            ++at;
        }
        ini->sections.reserve(ini->sections.size() + heads);
        // Before the Reserve, because a rebuild clears the index and would throw the reserved
        // slots away.
        settle(ini);
        ini->index.Reserve(ini->sections.size() + heads);
        Section* current = nullptr;
        while (!all.empty()) {
            size_t nl = all.find('\n');
            // Without a line feed the length is npos, and the view takes all that is left, so a
            // last line without a line end is read as well.
            std::string_view line = all.substr(0, nl);
            all.remove_prefix(nl == std::string_view::npos ? all.size() : nl + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            line = trim(line);
            // Comment lines are not stored, so they are missing when the text is written out
            // again.
            if (line.empty() || line[0] == ';') continue;
            if (line[0] == '[') {
                // The name runs to the last ']', so "[a]b]" gives "a]b", and what follows that
                // bracket is dropped. Without one, the rest of the line is the name.
                size_t close = line.rfind(']');
                std::string name(trim(line.substr(1, close == std::string_view::npos || close == 0
                                                          ? std::string_view::npos
                                                          : close - 1)));
                // Stays valid until the next head: within this loop only addSection moves
                // sections, and putItem settles just the one section.
                current = &addSection(ini, name.c_str());
                continue;
            }
            size_t eq = line.find('=');
            // Lines before the first head and lines without '=' are passed over without an error.
            if (!current || eq == std::string_view::npos) continue;
            std::string_view tag = trim(line.substr(0, eq));
            if (tag.empty()) continue;
            // Only the first '=' divides the line: "a = b=c" gives tag "a" and value "b=c". The
            // value is stored with its quotes, for decode to take off later.
            putItem(ini, *current, tag, trim(line.substr(eq + 1)));
        }
    } catch (const std::bad_alloc&) {
        return INI_ERR_NO_MEMORY;
    }
    return 0;
}

int Ini_ReadFromFile(IniText ini, const char* path) {
    if (!valid(ini)) return INI_ERR_INVALID_HANDLE;
    std::string data;
    // A failure here returns a FILE_ERR code, while the parsing below returns the INI codes; 0
    // means success for both.
    if (int r = SysReadRegularFile(path, &data, CONFIG_FILE_SIZE_MAX)) return r;
    return Ini_ReadFromBuffer(ini, data.data(), data.size());
}

// The file's bytes: sections in their order, CR LF line ends.
static std::string FileText(IniText ini) {
    settle(ini);
    std::string out;
    bool first = true;
    for (Section& s : ini->sections) {
        settle(s, ini->sorted);
        if (!first) out += "\r\n";
        first = false;
        out += "[" + s.name + "]\r\n";
        // Values go out as stored. Reading trims them, so blanks at either end survive a round
        // trip only inside quotes.
        for (const Item& it : s.items) out += it.tag + " = " + it.value + "\r\n";
    }
    return out;
}

int Ini_WriteToFile(IniText ini, const char* path) {
    if (!valid(ini)) return INI_ERR_INVALID_HANDLE;
    std::string out = FileText(ini);
    // Binary mode, because the text already has CR LF; text mode would add a second CR.
    return SysWriteWholeFile(path, out.data(), out.size(), 0);
}

// Unlike Ini_WriteToFile, which writes over the file itself, this leaves the old file as it was
// when the write fails.
int Ini_ReplaceFile(IniText ini, const char* path) {
    if (!valid(ini)) return INI_ERR_INVALID_HANDLE;
    std::string out = FileText(ini);
    return SysReplaceFile(path, out.data(), out.size(), 0);
}

// Stored quoted and escaped, so line ends and outer blanks come back from the decoding getters.
// NULL is stored as an empty quoted string.
int Ini_PutString(IniText ini, const char* section, const char* tag, const char* value) {
    return put(ini, section, tag, quote(value ? value : ""));
}

// Stored without quotes or escapes, so a line feed in the value would split the line when the file
// is read back.
int Ini_PutRawString(IniText ini, const char* section, const char* tag, const char* value) {
    return put(ini, section, tag, value ? value : "");
}

int Ini_PutInt(IniText ini, const char* section, const char* tag, int value) {
    return put(ini, section, tag, std::to_string(value));
}

int Ini_PutUInt(IniText ini, const char* section, const char* tag, unsigned int value) {
    return put(ini, section, tag, std::to_string(value));
}

int Ini_PutDouble(IniText ini, const char* section, const char* tag, double value) {
    char buf[64];
    // Gives the shortest text that reads back as the same number, with a point whatever the
    // locale: 0.1 is stored as "0.1".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) return INI_ERR_INVALID_ARGUMENT;
    return put(ini, section, tag, std::string(buf, end));
}

int Ini_PutBoolean(IniText ini, const char* section, const char* tag, int value) {
    return put(ini, section, tag, value ? "True" : "False");
}

int Ini_GetStringIntoBuffer(IniText ini, const char* section, const char* tag, char* buffer,
                            size_t bufferSize) {
    const Item* it;
    int r = getRaw(ini, section, tag, &it);
    // When the item is missing or the arguments are refused, the buffer is left untouched.
    return r > 0 ? intoBuffer(decode(it->value), buffer, bufferSize) : r;
}

int Ini_GetRawStringIntoBuffer(IniText ini, const char* section, const char* tag, char* buffer,
                               size_t bufferSize) {
    const Item* it;
    int r = getRaw(ini, section, tag, &it);
    return r > 0 ? intoBuffer(it->value, buffer, bufferSize) : r;
}

int Ini_GetStringCopy(IniText ini, const char* section, const char* tag, char** copy) {
    const Item* it;
    int r = getRaw(ini, section, tag, &it);
    return r > 0 ? copyOf(decode(it->value), copy) : r;
}

int Ini_GetRawStringCopy(IniText ini, const char* section, const char* tag, char** copy) {
    const Item* it;
    int r = getRaw(ini, section, tag, &it);
    return r > 0 ? copyOf(it->value, copy) : r;
}

// Gives the stored text itself, not a copy. The caller must not free it, and it may go stale with
// the next change to the section or when the handle is disposed of.
int Ini_GetPointerToRawString(IniText ini, const char* section, const char* tag,
                              const char** pointer) {
    const Item* it;
    int r = getRaw(ini, section, tag, &it);
    if (r > 0) {
        if (!pointer) return INI_ERR_INVALID_ARGUMENT;
        *pointer = it->value.c_str();
    }
    return r;
}

int Ini_GetInt(IniText ini, const char* section, const char* tag, int* value) {
    const Item* it;
    int r = getRaw(ini, section, tag, &it);
    if (r <= 0) return r;
    int64_t v;
    if (!parseInteger(it->value, &v)) return INI_ERR_NOT_A_NUMBER;
    // Values above INT_MAX wrap to the same 32 bits: 0xFFFFFFFF is read as -1.
    if (value) *value = static_cast<int>(static_cast<uint32_t>(v));
    return 1;
}

int Ini_GetUInt(IniText ini, const char* section, const char* tag, unsigned int* value) {
    const Item* it;
    int r = getRaw(ini, section, tag, &it);
    if (r <= 0) return r;
    int64_t v;
    if (!parseInteger(it->value, &v)) return INI_ERR_NOT_A_NUMBER;
    // A negative number wraps the other way: -1 gives 4294967295.
    if (value) *value = static_cast<unsigned int>(v);
    return 1;
}

int Ini_GetDouble(IniText ini, const char* section, const char* tag, double* value) {
    const Item* it;
    int r = getRaw(ini, section, tag, &it);
    if (r <= 0) return r;
    std::string_view s = trim(it->value);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = trim(s.substr(1, s.size() - 2));
    // from_chars does not accept a leading plus sign, so it is taken off first.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    double v;
    // from_chars does not look at the locale (a Russian locale's ',' would).
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // As with integers, text after the number is ignored.
    if (ec != std::errc() || end == s.data()) return INI_ERR_NOT_A_NUMBER;
    if (value) *value = v;
    return 1;
}

int Ini_GetBoolean(IniText ini, const char* section, const char* tag, int* value) {
    const Item* it;
    int r = getRaw(ini, section, tag, &it);
    if (r <= 0) return r;
    // Folded to capitals, so the words match in any case. A hexadecimal number still parses, since
    // parseInteger takes 'X' as well as 'x'.
    std::string s = sysi::Fold(decode(it->value));
    int v;
    if (s == "TRUE" || s == "YES" || s == "ON") {
        v = 1;
    } else if (s == "FALSE" || s == "NO" || s == "OFF") {
        v = 0;
    } else {
        int64_t n;
        if (!parseInteger(s, &n)) return INI_ERR_NOT_A_NUMBER;
        // Any number other than 0 counts as true.
        v = n != 0;
    }
    if (value) *value = v;
    return 1;
}

// A bad handle or a NULL name answers 0 here, not an error code.
int Ini_ItemExists(IniText ini, const char* section, const char* tag) {
    if (!valid(ini) || !section || !tag) return 0;
    return findItem(ini, section, tag) ? 1 : 0;
}

int Ini_SectionExists(IniText ini, const char* section) {
    if (!valid(ini) || !section) return 0;
    return findSection(ini, section) ? 1 : 0;
}

int Ini_NumberOfSections(IniText ini) {
    if (!valid(ini)) return INI_ERR_INVALID_HANDLE;
    // The count does not depend on order, so nothing needs settling.
    return static_cast<int>(ini->sections.size());
}

int Ini_NthSectionName(IniText ini, int index, char** sectionName) {
    if (!valid(ini)) return INI_ERR_INVALID_HANDLE;
    // The number refers to the sorted order when sorting is on, so the sort must be done before
    // counting off.
    settle(ini);
    if (index < 1 || static_cast<size_t>(index) > ini->sections.size()) return 0;
    // Numbers start at 1. The name belongs to the handle and is not a copy; changing its text
    // would leave the stored hash wrong.
    if (sectionName) *sectionName = ini->sections[static_cast<size_t>(index - 1)].name.data();
    return 1;
}

int Ini_NumberOfItems(IniText ini, const char* section) {
    if (!valid(ini)) return INI_ERR_INVALID_HANDLE;
    Section* s = section ? findSection(ini, section) : nullptr;
    return s ? static_cast<int>(s->items.size()) : 0;
}

int Ini_NthItemName(IniText ini, const char* section, int index, char** itemTag) {
    if (!valid(ini)) return INI_ERR_INVALID_HANDLE;
    Section* s = section ? findSection(ini, section) : nullptr;
    if (!s) return 0;
    // As for sections, the numbering from 1 follows the settled order.
    settle(*s, ini->sorted);
    if (index < 1 || static_cast<size_t>(index) > s->items.size()) return 0;
    if (itemTag) *itemTag = s->items[static_cast<size_t>(index - 1)].tag.data();
    return 1;
}

int Ini_RemoveItem(IniText ini, const char* section, const char* tag) {
    if (!valid(ini) || !section || !tag) return 0;
    Section* s = findSection(ini, section);
    if (!s) return 0;
    settle(*s, ini->sorted);
    const size_t at = itemPosition(*s, tag);
    if (at == std::string::npos) return 0;
    // Only the first item of the tag goes; a second one, if duplicates were allowed, is found from
    // then on.
    s->items.erase(s->items.begin() + static_cast<std::ptrdiff_t>(at));
    // The items behind it moved down by one, so their indexed positions are off until the next
    // settle.
    s->indexStale = true;
    return 1;
}

int Ini_RemoveSection(IniText ini, const char* section) {
    if (!valid(ini) || !section) return 0;
    const size_t at = sectionPosition(ini, section);
    if (at == std::string::npos) return 0;
    ini->sections.erase(ini->sections.begin() + static_cast<std::ptrdiff_t>(at));
    // lastFound may now point past the end or at another section; sectionPosition checks both
    // before it uses it.
    ini->indexStale = true;
    return 1;
}

// Turns the subkeys of the key into sections and their string values into items, added to what the
// handle holds. A failure stops the reading and its code is returned; what was read before stays.
int Ini_ReadFromRegistry(IniText ini, int root, const char* subKey) {
    if (!valid(ini)) return INI_ERR_INVALID_HANDLE;
    HKEY rootKey = RegRootKey(root);
    if (!rootKey) return -1;
    HKEY key;
    if (LONG r = RegOpenKeyEx(rootKey, subKey, 0, KEY_READ, &key)) return r;
    LONG result = 0;
    std::vector<char> name(1024), valueName(16384);
    std::vector<BYTE> data;
    for (DWORD i = 0;; ++i) {
        // Set anew on each round, because the call replaces it with the length of the name it
        // found.
        DWORD len = static_cast<DWORD>(name.size());
        LONG r = RegEnumKeyEx(key, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r) {
            result = r;
            break;
        }
        HKEY sub;
        if ((r = RegOpenKeyEx(key, name.data(), 0, KEY_READ, &sub)) != 0) {
            result = r;
            break;
        }
        Section* section;
        try {
            // The pointer holds through the loop below, which adds items but no sections.
            section = &addSection(ini, name.data());
        } catch (const std::bad_alloc&) {
            RegCloseKey(sub);
            result = INI_ERR_NO_MEMORY;
            break;
        }
        for (DWORD j = 0;; ++j) {
            DWORD nameLen = static_cast<DWORD>(valueName.size()), type = 0, dataLen = 0;
            // Asks only for the name, type and length; the data is fetched by name below, once the
            // buffer has the size.
            r = RegEnumValue(sub, j, valueName.data(), &nameLen, nullptr, &type, nullptr, &dataLen);
            if (r == ERROR_NO_MORE_ITEMS) {
                r = 0;
                break;
            }
            if (r) break;
            if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
            // One byte more than the data, for a closing NUL that the stored string may lack.
            // "abc" stored as 3 bytes gets a buffer of 4, and the NUL goes to index 3.
            data.resize(dataLen + 1);
            DWORD size = dataLen + 1;
            if ((r = RegQueryValueEx(sub, valueName.data(), nullptr, &type, data.data(), &size)) != 0)
                break;
            data[std::min<size_t>(size, data.size() - 1)] = 0;
            try {
                putItem(ini, *section, valueName.data(), reinterpret_cast<const char*>(data.data()));
            } catch (const std::bad_alloc&) {
                r = INI_ERR_NO_MEMORY;
                break;
            }
        }
        // The inner loop leaves by break on success and failure alike, so the subkey is closed
        // here before the result is looked at.
        RegCloseKey(sub);
        if (r) {
            result = r;
            break;
        }
    }
    RegCloseKey(key);
    return result;
}

// Writes sections as subkeys and items as string values, raw text included. Nothing is deleted, so
// values already there that the handle lacks remain.
int Ini_WriteToRegistry(IniText ini, int root, const char* subKey) {
    if (!valid(ini)) return INI_ERR_INVALID_HANDLE;
    HKEY rootKey = RegRootKey(root);
    if (!rootKey) return -1;
    HKEY key;
    if (LONG r = RegCreateKeyEx(rootKey, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
        return r;
    settle(ini);
    LONG result = 0;
    for (Section& s : ini->sections) {
        settle(s, ini->sorted);
        HKEY sub;
        if ((result = RegCreateKeyEx(key, s.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                     &sub, nullptr)) != 0)
            break;
        for (const Item& it : s.items) {
            result = RegSetValueEx(sub, it.tag.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(it.value.c_str()),
                                   static_cast<DWORD>(it.value.size() + 1));
            if (result) break;
        }
        RegCloseKey(sub);
        // Stops at the first failure, after the subkey is closed; sections written before it stay
        // in the registry.
        if (result) break;
    }
    RegCloseKey(key);
    return result;
}
