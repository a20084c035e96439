// Channel lists, the name look-ups through sorted hash lists and the
// point-pair bitmap.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/hw_internal.h"

namespace {

// Turns the text of a channel list into channel names in an instrument record, and answers
// look-ups of contacts and channels by name. Contact look-ups and both prefetch steps share one
// hash table, remade when ContactLookupGeneration changes; channel look-ups ask the key table
// first and fall back on ChannelHashIndex. That fallback searches by halves, so SortHashIndex must
// have ordered the list before. Point pairs are kept apart from names, as single bits in rows that
// PairWord addresses for reading and writing.
constexpr char kSyntax[] = "Ошибка синтаксиса";
constexpr char kTooMany[] = "В описании больше контактов, чем заявлено";

bool IsNameChar(char c) { return NameCharClass(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool AllDigits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (!IsDigit(*s)) return false;
    return true;
}

// The first entry of id in a sorted list, or -1.
int FirstOfId(const HashIndexEntry* list, int count, uint32_t id) {
    if (!list || count <= 0) return -1;
    const HashIndexEntry* end = list + count;
    const HashIndexEntry* it =
        std::lower_bound(list, end, id, [](const HashIndexEntry& e, uint32_t v) { return e.id < v; });
    return it != end && it->id == id ? static_cast<int>(it - list) : -1;
}

// The contacts by the hash of their names, in the list's order: the first
// that collates equal is the one the sorted list gives first.
const HashSlots& ContactSlotsNow() {
    static HashSlots table;
    // Starts at a value the counter does not begin with, so the first call builds the table. Later
    // calls rebuild it only after the lookups were freed, which raises the counter.
    static uint32_t generation = ~0u;
    if (generation != ContactLookupGeneration) {
        generation = ContactLookupGeneration;
        const int n = ContactHashIndex ? ContactHashCount : 0;
        table.Reset(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
            if (ContactHashIndex[k].index >= 0) table.Insert(ContactHashIndex[k].id, ContactHashIndex[k].index);
    }
    return table;
}

// The channel-list parser's state.
struct ListParser {
    InstrRecord* r;
    const char* text;
    int index;  // next channel to write
    int written = 0;
    int* errPos;
    char* errText;

    // Gives the byte offset from the start of the text. The message is copied without a length, so
    // errText must have room for the longer of the two messages.
    int Fail(const char* at, const char* message) {
        *errPos = static_cast<int>(at - text);
        std::strcpy(errText, message);
        return -1;
    }
    // One channel; 0, -1 when the record has no room, -2 when the name does
    // not fit a channel name (cut, distinct channels would become one).
    int Add(const char* name) {
        // The length must stay below the field size to leave room for the closing zero.
        if (std::strlen(name) >= sizeof r->chans[0].cfgName) return -2;
        if (index >= r->chanCount) return -1;
        ChannelRecord& c = r->chans[index++];
        CopyField(c.cfgName, sizeof c.cfgName, name);
        // An unnamed channel gets hash 0, the value by which the index builders leave it out.
        c.cfgHash = c.cfgName[0] ? HashName(c.cfgName) : 0;
        ++written;
        return 0;
    }
};

const char* Peek(const char* p, char* token, int* length) { return NextToken(p, token, 31, length); }

}  // namespace

// Reads a name and the delimiter after it. The length is 1 with a delimiter, 0 at the end of the
// text (the name may still be filled) and -1 on a syntax error. The name buffer needs 32 bytes.
const char* ReadListToken(const char* p, char* name, char* delimiter, int* lengthOut) {
    int len = 0;
    *delimiter = '\0';
    p = NextToken(p, name, 31, &len);
    if (len == 0) {
        *lengthOut = 0;
        return p;
    }
    if (!IsNameChar(name[0])) {
        *lengthOut = -1;
        return p;
    }
    while (true) {
        const char* q = SkipBlanks(p);
        if (*q != '-' && *q != '.') break;
        // Blanks may stand before a joining '-' or '.', but the character right after it must
        // belong to a name.
        if (!IsNameChar(q[1])) {
            *lengthOut = -1;
            return q + 1;
        }
        name[len++] = *q++;
        while (IsNameChar(*q)) {
            // Stops before the buffer's last byte, which is kept for the closing zero.
            if (len >= 31) {
                name[31] = '\0';
                *lengthOut = -1;
                return q;
            }
            name[len++] = *q++;
        }
        name[len] = '\0';
        // A joined name may have at most 30 characters; one that reaches 31 is refused rather than
        // cut.
        if (len >= 31) {
            *lengthOut = -1;
            return q;
        }
        p = q;
    }
    char token[32];
    int tlen = 0;
    // What follows the name must be a single character. A longer token, such as a second name
    // without a delimiter, is an error.
    p = NextToken(p, token, 31, &tlen);
    if (tlen == 0) {
        *lengthOut = 0;
    } else if (tlen == 1) {
        *delimiter = token[0];
        *lengthOut = 1;
    } else {
        *lengthOut = -1;
    }
    return p;
}

// Returns the number of channels written from first on, or -1 with errPos and errText set;
// channels written before the error keep their new names. For example, "X1:1-3/5,X2" writes X1:1,
// X1:2, X1:3, X1:5 and X2 and returns 5.
int ParseChannelList(InstrRecord* record, int first, const char* text, int* errPos,
                     char* errText) {
    *errPos = 0;
    errText[0] = '\0';
    if (!record || !text) return 0;
    ListParser P{record, text, first, 0, errPos, errText};
    const char* p = text;
    {
        const char* q = p;
        while (*q == ' ' || *q == '\t') ++q;
        // A ';' at the very start makes the rest of that line a comment. Only the first line is
        // treated so.
        if (*q == ';')
            while (*q && *q != '\n') ++q;
        p = q;
    }
    char name[32], delim = 0, token[32], token2[32];
    int len = 0;
    while (true) {
        p = ReadListToken(p, name, &delim, &len);
        if (len < 0) return P.Fail(p, kSyntax);
        if (!name[0]) break;  // the text ended
        // This word leaves the channel unnamed but still uses up its place, so the names after it
        // stay on their channels.
        const bool none = CompareNamesNoCase(name, "нет") == 0;
        if (len == 0 || delim == ',' || delim == ';') {
            if (int rc = P.Add(none ? "" : name); rc < 0) return P.Fail(p, rc == -2 ? kSyntax : kTooMany);
            if (len == 0) break;
            continue;
        }
        if (delim != ':') return P.Fail(p, kSyntax);
        // A pin list of the connector.
        bool endAll = false;
        while (true) {
            int l1 = 0;
            p = Peek(p, token, &l1);
            if (l1 == 0 || !IsNameChar(token[0])) return P.Fail(p, kSyntax);
            std::string pinName;
            // With "нет" before the colon each pin writes an empty name, so a pin range skips as
            // many channels as it has pins.
            auto add = [&](const std::string& pin) {
                std::string full = none ? std::string() : std::string(name) + ":" + pin;
                return P.Add(full.c_str());
            };
            char after = 0;
            // A token that ends in a digit is expanded here as a number range; others go to
            // ExpandNameRange.
            if (IsDigit(token[l1 - 1])) {
                // Splits off the closing digits: "A12" gives the prefix "A" and the number 12.
                int d = l1;
                while (d > 0 && IsDigit(token[d - 1])) --d;
                std::string prefix(token, d);
                long from = std::strtol(token + d, nullptr, 10), to = from;
                int l2 = 0;
                // Looks ahead through q; p moves only when the token proves to be part of the
                // range, so a delimiter is left for the read below.
                const char* q = Peek(p, token2, &l2);
                if (l2 == 1 && token2[0] == '-') {
                    int l3 = 0;
                    const char* q3 = Peek(q, token2, &l3);
                    if (l3 > 0 && AllDigits(token2)) {
                        to = std::strtol(token2, nullptr, 10);
                        p = q3;
                    } else if (l3 > 0 && IsNameChar(token2[0])) {
                        return P.Fail(q3, kSyntax);  // a prefix on the second number
                    } else {
                        p = q;  // a '-' without a number is passed over
                    }
                } else if (l2 > 0 && AllDigits(token2)) {
                    // A number that follows without a '-' also ends the range.
                    to = std::strtol(token2, nullptr, 10);
                    p = q;
                }
                // Ranges may run downwards: 5-3 gives 5, 4, 3.
                const int step = to >= from ? 1 : -1;
                // The test for the end comes after the write, so a single number yields one name.
                // An overlong range stops at the first name the record has no room for.
                for (long n = from;; n += step) {
                    if (int rc = add(prefix + std::to_string(n)); rc < 0) return P.Fail(p, rc == -2 ? kSyntax : kTooMany);
                    if (n == to) break;
                }
                int la = 0;
                p = Peek(p, token2, &la);
                if (la == 0) {
                    endAll = true;
                    break;
                }
                if (la != 1) return P.Fail(p, kSyntax);
                after = token2[0];
                // A '/' goes on with more pins of the same connector.
                if (after == '/') continue;
                if (after == ',' || after == ';') break;
                return P.Fail(p, kSyntax);
            }
            char names[32 * 34];
            int count = ExpandNameRange(&p, token, l1, names);
            if (count < 0) return P.Fail(p, kSyntax);
            // The names lie one after another, each closed by a zero, and an empty one ends the
            // list.
            for (const char* n = names; *n; n += std::strlen(n) + 1)
                if (int rc = add(n); rc < 0) return P.Fail(p, rc == -2 ? kSyntax : kTooMany);
            int la = 0;
            p = Peek(p, token2, &la);
            if (la == 0) {
                endAll = true;
                break;
            }
            if (la != 1) return P.Fail(p, kSyntax);
            after = token2[0];
            if (after == '/') continue;
            if (after == ',') break;
            if (after == ';') {
                endAll = true;
                break;
            }
            return P.Fail(p, kSyntax);
        }
        if (endAll) break;
    }
    return P.written;
}

// Gives an index into ContactTable. Names that differ can share a hash, so each candidate is also
// compared under the active collation.
int FindContactIndexSorted(const char* name) {
    if (!name) return -1;
    return ContactSlotsNow().Find(HashName(name), [name](int32_t c) {
        return c < ContactCount && CollateUutNames(ContactTable[c].name, name) == 0;
    });
}

// First half of a two-step warm-up: the returned hash is meant for PrefetchContact, which then
// need not compute it again.
uint32_t PrefetchContactSlot(const char* name) {
    if (!name) return 0;
    const uint32_t id = HashName(name);
    const HashSlots& slots = ContactSlotsNow();
    __builtin_prefetch(&slots.slots[slots.Home(id)]);
    return id;
}

void PrefetchContact(uint32_t id) {
    if (!ContactTable) return;
    // Takes the first entry of the hash without comparing names. A wrong one costs only a useless
    // prefetch, since the real look-up compares.
    const int32_t c = ContactSlotsNow().Find(id, [](int32_t) { return true; });
    if (c < 0 || c >= ContactCount) return;
    // A record of 96 bytes starts every other time in the middle of a line:
    // its name, channel, hash and instrument then lie on two.
    const char* record = reinterpret_cast<const char*>(&ContactTable[c]);
    __builtin_prefetch(record);
    // With 64-byte lines, a record starting at offset 32 has this byte at 95, on the second line;
    // one starting at 0 has it on the line already asked for.
    __builtin_prefetch(record + 63);
}

int FindChannelBySysName(const char* name) {
    if (!name) return -1;
    // -2 means that no key table fits the present hash list, so the sorted list is searched. -1 is
    // a final answer: no such channel.
    if (const int c = FindChannelByKey(name); c != -2) return c;
    uint32_t id = HashName(name);
    int i = FirstOfId(ChannelHashIndex, ChannelHashCount, id);
    if (i < 0) return -1;
    // Walks the run of equal hashes. The sort is stable and the list was filled in channel order,
    // so the lowest channel of that name wins.
    for (; i < ChannelHashCount && ChannelHashIndex[i].id == id; ++i) {
        int c = ChannelHashIndex[i].index;
        if (c >= 0 && c < SwitchChanCount && CollateUutNames(SwitchChans[c].uutName, name) == 0)
            return c;
    }
    return -1;
}

// Counts first, then fills an array of exactly that size, so both passes must use the same
// condition. The caller receives the array, whose pointers lead into the instruments' own channel
// records. With no type, no channels or no memory it returns 0 and a null array.
int CollectTypeChannels(const char* typeName, int wiredOnly, ChannelRecord*** array) {
    *array = nullptr;
    int g = FindInstrTypeIndex(typeName);
    if (g < 0) return 0;
    int count = 0;
    for (int k = 0; k < InstrTypeGroupSizes[g]; ++k) {
        InstrRecord* r = InstrTypeGroups[g][k];
        for (int c = 0; c < r->chanCount; ++c)
            if (!wiredOnly || r->chans[c].uutName[0]) ++count;
    }
    if (!count) return 0;
    auto* list = static_cast<ChannelRecord**>(MemCalloc(MEM_HERE, sizeof(ChannelRecord*) * count));
    if (!list) return 0;
    int n = 0;
    for (int k = 0; k < InstrTypeGroupSizes[g]; ++k) {
        InstrRecord* r = InstrTypeGroups[g][k];
        for (int c = 0; c < r->chanCount; ++c)
            if (!wiredOnly || r->chans[c].uutName[0]) list[n++] = &r->chans[c];
    }
    *array = list;
    return count;
}

namespace {
// The smaller point picks the row and the distance picks the bit, so (a, b) and (b, a) share one
// bit. Points 40 and 3 give row 3 and distance 37: word 1, bit 5.
uint32_t* PairWord(int a, int b, uint32_t* bit) {
    if (!d6483 || !d6483->pairRows || a < 0 || b < 0 || a >= MaxPoints || b >= MaxPoints)
        return nullptr;
    int row = std::min(a, b);
    int d = std::abs(a - b);
    *bit = 1u << (d % 32);
    return d6483->pairRows[row] + d / 32;
}
}  // namespace

// A pair out of range, or a missing bitmap, reads as 0.
int GetPointPairBit(int a, int b) {
    uint32_t bit = 0;
    uint32_t* w = PairWord(a, b, &bit);
    return w && (*w & bit) ? 1 : 0;
}

void SetPointPairBit(int a, int b, int value) {
    uint32_t bit = 0;
    uint32_t* w = PairWord(a, b, &bit);
    if (!w) return;
    if (value) *w |= bit;
    else *w &= ~bit;
}

void ClearPointPairBits() {
    if (d6483 && d6483->pairBits && d6483->pairBitsSize > 0)
        std::memset(d6483->pairBits, 0, static_cast<size_t>(d6483->pairBitsSize));
}

// Orders by hash, ascending, as FirstOfId needs.
void SortHashIndex(HashIndexEntry* list, int count) {
    if (!list || count < 2) return;
    if (count < 256) {
        std::stable_sort(list, list + count, [](const HashIndexEntry& a, const HashIndexEntry& b) { return a.id < b.id; });
        return;
    }
    // Four passes of a byte each: linear, and stable, so that entries of one
    // hash keep the order they were given in; a byte all entries share is
    // passed over.
    std::vector<HashIndexEntry> other(static_cast<size_t>(count));
    HashIndexEntry* from = list;
    HashIndexEntry* to = other.data();
    for (int shift = 0; shift < 32; shift += 8) {
        // Counts are stored one place up, so that after the summing at[v] is where byte v starts.
        // Two entries of byte 0 and three of byte 1 give starts 0 and 2.
        uint32_t at[257] = {};
        for (int i = 0; i < count; ++i) ++at[((from[i].id >> shift) & 0xFF) + 1];
        if (at[((from[0].id >> shift) & 0xFF) + 1] == static_cast<uint32_t>(count)) continue;
        for (int b = 1; b < 257; ++b) at[b] += at[b - 1];
        for (int i = 0; i < count; ++i) to[at[(from[i].id >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    // After an odd number of passes the sorted entries lie in the spare buffer and must be copied
    // back.
    if (from != list) std::copy(from, from + count, list);
}
