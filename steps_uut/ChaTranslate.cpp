// The chain-list language: chains, elements and relays of the UUT turned
// into the chain model of the configuration block.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <queue>
#include <string>
#include <vector>

#include "core/common.h"
#include "measure/Measure.h"
#include "platform/sys/systime.h"
#include "script/Script.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

// Parses a text of chain, element and relay statements and builds from it the tables of the
// configuration block d6483. TranslateCha sets up a ChaTranslator, whose Run reads statement by
// statement; chains and relays go into the block at once, while elements wait in a vector until
// Finish, because chain indices can still move. A shared cursor p runs through the parsing
// methods, and its place when ChaFail is thrown becomes the reported error position. Contacts the
// text names but the switch does not have can be collected in a byte buffer, handed over at the
// end as ExcludedContacts.
int32_t ExcludedContactCount = 0;
// Chain statements left with no known contact at all, which happens when unknown contacts are
// skipped; such a chain gets no record.
int32_t DroppedChainCount = 0;
// Groups laid end to end: a 4-byte contact count, a 4-byte owner, then two zero-ended strings per
// contact, connector and pin. The buffer belongs to this module and lives until the next
// translation or a call of ReleaseExcludedContacts.
char* ExcludedContacts = nullptr;

// The pointer is reset after the free, so a second call does not free the same block again.
void ReleaseExcludedContacts() {
    MemFree(ExcludedContacts);
    ExcludedContacts = nullptr;
}

namespace {

constexpr char kSyntax[] = "Ошибка синтаксиса";
constexpr char kNumber[] = "Ожидается число или переменная";
// Owner of excluded contacts while an automatic chain has no number yet; PatchOwners writes the
// real number over it. IsChain refuses this value, so it cannot pass for a chain index.
constexpr int32_t kAuto = 0x7FFFFFFF;

// A point counts as marked when its entry equals the stamp of the current pass. Raising the stamp
// therefore unmarks all points at once, without touching the vector.
struct Marks {
    std::vector<int32_t> marks;
    int32_t stamp = 0;
};
Marks& PointMarks() {
    static Marks m;
    return m;
}

// Counted keys in one flat table (open addressing), and the highest key
// through a heap whose stale tops go when it is asked: where a tree of
// nodes allocated, walked and freed one node per chain, which missed the
// cache at each of them once a large description outgrew it.
class KeyCounts {
public:
    // The table stays at most half full, so Place finds a free slot sooner or later. With 16 slots
    // the ninth different key makes it grow, since (8 + 1) * 2 is 18.
    void Add(int64_t key) {
        if ((used_ + 1) * 2 > slots_.size()) Grow();
        Slot& s = slots_[Place(key)];
        if (s.count < 0) {
            s = {key, 0};
            ++used_;
        }
        // The key enters the heap when its count leaves zero. A key removed and added again may
        // lie in the heap twice; that does no harm, as Settle judges each top by the table and not
        // by the heap.
        if (s.count++ == 0) highest_.push(key);
    }
    // The slot stays occupied with count 0 instead of becoming free: a free slot in the middle
    // would end the probing early and hide keys that were placed behind it. Unknown keys and an
    // empty table are ignored.
    void Remove(int64_t key) {
        if (!slots_.empty())
            if (Slot& s = slots_[Place(key)]; s.count > 0) --s.count;
    }
    bool Has(int64_t key) const { return !slots_.empty() && slots_[Place(key)].count > 0; }
    // Not const, because outdated tops are popped before the heap can answer.
    bool Empty() {
        Settle();
        return highest_.empty();
    }
    // The heap must hold a live key, so call Empty first, as MaxNumber does.
    int64_t Highest() {
        Settle();
        return highest_.top();
    }

private:
    struct Slot {
        int64_t key;
        int32_t count;  // -1: free; 0: the key was there and is not now
    };
    static size_t Hash(int64_t key) {
        // The product is taken unsigned, so overflow just wraps; the shift drops the low 20 bits
        // and lets higher, better mixed bits choose the slot.
        return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 20);
    }
    // The slot of the key, or the free one where it would go.
    size_t Place(int64_t key) const {
        // The mask replaces a modulo and needs a power of two as the size, which Grow keeps by
        // starting at 16 and doubling. The table must not be empty here: size 0 would give a mask
        // of all ones.
        const size_t mask = slots_.size() - 1;
        for (size_t i = Hash(key) & mask;; i = (i + 1) & mask)
            if (slots_[i].count < 0 || slots_[i].key == key) return i;
    }
    void Grow() {
        // After the swap old holds the former slots and slots_ the new free ones. Each key is
        // placed anew because its slot depends on the mask; keys with count 0 move too, so used_
        // stays right.
        std::vector<Slot> old(std::max<size_t>(16, slots_.size() * 2), Slot{0, -1});
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.count >= 0) slots_[Place(s.key)] = s;
    }
    void Settle() {
        while (!highest_.empty() && !Has(highest_.top())) highest_.pop();
    }
    std::vector<Slot> slots_;
    size_t used_ = 0;
    std::priority_queue<int64_t> highest_;
};

struct ChaFail {};
struct ChaEnd {};  // the text ended inside a point list

// pointChain holds either a chain index, an element index with the code bit, or a value for no
// chain. Only the first passes here and may be used to index d.chains.
bool IsChain(int32_t e) { return e >= 0 && !(e & ELEMENT_CODE_BIT) && e != kAuto; }
bool IsQuote(unsigned char c) { return c == '"' || c == 0x93 || c == 0x94; }

void PutInt(std::vector<char>& v, size_t at, int32_t x) { std::memcpy(v.data() + at, &x, sizeof x); }

struct ChaTranslator {
    int32_t flags;
    const char* text;
    char* err;
    const char* p;
    size_t length;
    bool progress = false;
    bool addMode = false;
    ConfigBlock& d;
    std::vector<ElementRecord> elements;
    std::vector<int32_t> list;  // the points of the statement
    std::vector<char> excluded;
    // An offset and not a pointer, because excluded may move in memory whenever it grows.
    size_t groupAt = static_cast<size_t>(-1);
    int32_t groupOwner = 0;
    const char* statementStart = nullptr;
    char tok[64] = {};
    int len = 0;
    // The numbers of the chains in the table, so that neither the duplicate
    // test nor the automatic number scans the table per statement.
    KeyCounts numbers;
    // Point marks of one pass over a statement's list (a pass has its own
    // stamp), so no statement allocates or clears a table of all points;
    // kept from one translation to the next, so that no translation does.
    std::vector<int32_t>& marks = PointMarks().marks;
    int32_t& stamp = PointMarks().stamp;
    int32_t NewStamp() {
        // The vector is refilled with zeros when the points outgrew it or the stamp reached its
        // limit. Stamps restart at 1, so a zero entry means unmarked.
        if (marks.size() < static_cast<size_t>(MaxPoints) || stamp == INT32_MAX) {
            marks.assign(std::max(marks.size(), static_cast<size_t>(std::max(MaxPoints, 0))), 0);
            stamp = 0;
        }
        return ++stamp;
    }
    // Returns true at the first marking in a pass and false for a repeat. The index must lie below
    // the size NewStamp provided, so a pass begins with NewStamp.
    bool Mark(int32_t x, int32_t s) {
        if (marks[static_cast<size_t>(x)] == s) return false;
        marks[static_cast<size_t>(x)] = s;
        return true;
    }
    void NumberAdded(int32_t n) { numbers.Add(n); }
    // The elements' kinds and numbers, so that no element scans the others.
    KeyCounts designations;
    // The kind takes the upper 32 bits and the number the lower ones, so R5 and C5 differ: kind 1
    // gives 0x100000005, kind 2 gives 0x200000005.
    static int64_t DesignationKey(int kind, int32_t number) {
        return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(kind)) << 32) |
                                    static_cast<uint32_t>(number));
    }
    // Stored element numbers carry ELEMENT_CODE_BIT; the mask keeps the low 28 bits, so the key
    // equals the one Element builds from the plain number.
    static int64_t Designated(int kind, int32_t number) { return DesignationKey(kind, number & 0x0FFFFFFF); }
    // In add mode the existing elements are copied in first, so that new ones are tested against
    // them and Finish can free the old array and write old and new together.
    void ElementsGiven(const ElementRecord* given, int32_t count) {
        elements.assign(given, given + count);
        for (const ElementRecord& e : elements) designations.Add(Designated(e.kind, e.number));
    }
    void NumberRemoved(int32_t n) { numbers.Remove(n); }

    ChaTranslator(int32_t f, const char* t, char* e, bool add, ConfigBlock& block)
        : flags(f), text(t), err(e), p(t), length(std::strlen(t)), addMode(add), d(block) {}

    // Leaves p where it is, and TranslateCha turns it into the error position. That is why several
    // callers move p to the offending place before they call this.
    [[noreturn]] void Fail(const char* message) {
        std::snprintf(err, 256, "%s", message);
        throw ChaFail{};
    }
    void Next() { p = NextToken(p, tok, 31, &len); }
    // Reads the next token without moving p; the caller takes it by setting p to the returned
    // pointer.
    const char* Peek(char* t, int* l) { return NextToken(p, t, 31, l); }
    bool Is(char c) const { return len == 1 && tok[0] == c; }

    // The groups of excluded contacts the current statement opened: an
    // automatically numbered chain gets its number into them at its end.
    std::vector<size_t> statementGroups;

    void Exclude(const std::string& name, int32_t owner) {
        // A new group starts with the first contact, with a change of owner, or with the first
        // excluded contact of an automatic statement. The last case is needed because all
        // automatic statements share the owner kAuto and would otherwise continue the group of an
        // earlier one.
        if (excluded.empty() || groupAt == static_cast<size_t>(-1) || groupOwner != owner ||
            (owner == kAuto && statementGroups.empty())) {
            statementGroups.push_back(excluded.size());
            groupAt = excluded.size();
            // Eight bytes of header: the count at offset 0 and the owner at offset 4.
            excluded.resize(excluded.size() + 8, 0);
            PutInt(excluded, groupAt, 0);
            PutInt(excluded, groupAt + 4, owner);
            groupOwner = owner;
        }
        // The count is read and written with memcpy because groups follow strings of any length,
        // so a header need not lie on a 4-byte boundary.
        int32_t count = 0;
        std::memcpy(&count, excluded.data() + groupAt, 4);
        PutInt(excluded, groupAt, count + 1);
        // "X1:5" is stored as "X1" and "5", each with its zero byte; a name without a colon gets
        // an empty pin string, so a reader can still step over two strings per contact.
        const size_t colon = name.find(':');
        const std::string conn = colon == std::string::npos ? name : name.substr(0, colon);
        const std::string pin = colon == std::string::npos ? std::string() : name.substr(colon + 1);
        excluded.insert(excluded.end(), conn.begin(), conn.end());
        excluded.push_back('\0');
        excluded.insert(excluded.end(), pin.begin(), pin.end());
        excluded.push_back('\0');
        ++ExcludedContactCount;
    }

    // One point name of a statement.
    void Point(const std::string& name, bool chain, bool autoNumber, int32_t owner) {
        const int idx = FindChannelBySysName(name.c_str());
        if (idx < 0) {
            if (!(flags & CHA_SKIP_UNKNOWN)) {
                std::string m = "Контакт ОК \"" + name + "\" не определен";
                // Only improves the message: the names are compared by the Ze variants, and one
                // match adds the hint about the mixed-up letter and digit.
                for (int i = 0; i < NamedContactCount; ++i) {
                    const int eq = UutNamesCaseSensitive ? CompareNamesCaseZe(NamedContacts[i]->name, name.c_str())
                                                         : CompareNamesNoCaseZe(NamedContacts[i]->name, name.c_str());
                    if (eq == 0) {
                        m += ", но есть такой же с другим сочетанием буквы З и цифры 3 !";
                        break;
                    }
                }
                Fail(m.c_str());
            }
            Exclude(name, owner);
            return;
        }
        if (chain) {
            const int32_t e = d.pointChain[idx];
            // A point belongs to one chain at most. An automatic chain with CHA_ADD_POINTS may
            // name a taken point, because Chain then absorbs the chain that owns it.
            if (IsChain(e) && !(autoNumber && (flags & CHA_ADD_POINTS))) {
                std::snprintf(err, 256, "Контакт %s уже принадлежит цепи №%d", SwitchChans[idx].uutName,
                              d.chains[e].number);
                throw ChaFail{};
            }
        }
        list.push_back(idx);
    }

    // The point list after '='; true when it ended with ';'.
    void PointList(bool chain, bool autoNumber, int32_t owner) {
        list.clear();
        while (true) {
            char name[64], delim = 0;
            int kind = 0;
            const char* before = p;
            p = ReadListToken(p, name, &delim, &kind);
            if (kind == 0) {
                // The cursor goes back to the end of the last whole item. ChaEnd is no error:
                // TranslateCha drops the unfinished statement and keeps those before it.
                p = before;
                throw ChaEnd{};
            }
            if (kind < 0) Fail(kSyntax);
            if (delim == ',' || delim == ';') {
                Point(name, chain, autoNumber, owner);
                if (delim == ';') return;
                continue;
            }
            if (delim != ':') Fail(kSyntax);
            const std::string conn = name;
            bool itemDone = false;
            while (!itemDone) {
                char t[64];
                int l = 0;
                p = ExpandNameToken(p, t, 31, &l);
                if (l == 0 || !NameCharClass(static_cast<unsigned char>(t[0]))) Fail(kSyntax);
                if (IsDigit(t[l - 1])) {
                    // Splits the pin into prefix and trailing number: for "A12" dpos is 1 and the
                    // prefix "A"; for "12" it is 0 and the prefix empty.
                    int dpos = l;
                    while (dpos > 0 && IsDigit(t[dpos - 1])) --dpos;
                    const std::string prefix(t, static_cast<size_t>(dpos));
                    // Leading zeros do not count towards the nine digits allowed, a bound that
                    // keeps the value within a 32-bit long. The last digit is kept even if it is
                    // zero, so "000" counts as one digit.
                    int lead = dpos;
                    while (lead + 1 < l && t[lead] == '0') ++lead;
                    if (l - lead > 9) Fail(kSyntax);
                    // Without a range, from and to are equal and the loop below runs once. The
                    // names are built from the value, so "X1:05" is looked up as X1:5.
                    long from = std::strtol(t + dpos, nullptr, 10), to = from;
                    char t2[64];
                    int l2 = 0;
                    const char* q = Peek(t2, &l2);
                    if (l2 == 1 && t2[0] == '-') {
                        p = q;
                        p = ExpandNameToken(p, t2, 31, &l2);
                        if (l2 == 0 || !AllDigits(t2) || l2 > 9) Fail(kSyntax);
                        to = std::strtol(t2, nullptr, 10);
                        q = Peek(t2, &l2);
                        // A second dash, as in "1-3-5", is refused, with the error position just
                        // behind it.
                        if (l2 == 1 && t2[0] == '-') {
                            p = q;
                            Fail(kSyntax);
                        }
                    }
                    // Stops an absurd range before it expands into a huge number of names.
                    if (std::labs(to - from) > MaxPoints + 1L) Fail(kSyntax);
                    // A range may run downwards: "5-3" gives 5, 4, 3 in that order.
                    const long step = to >= from ? 1 : -1;
                    for (long k = from;; k += step) {
                        std::string n = conn + ":" + prefix + std::to_string(k);
                        if (n.size() > 30) Fail(kSyntax);
                        Point(n, chain, autoNumber, owner);
                        // Tested after the point is taken, so that the upper end belongs to the
                        // range.
                        if (k == to) break;
                    }
                    Next();
                    if (len == 0) Fail(kSyntax);
                    if (Is('/')) continue;
                    // Leaves the pin loop only; the outer loop then reads the next item of the
                    // same statement.
                    if (Is(',')) break;
                    if (Is(';')) return;
                    Fail(kSyntax);
                }
                char names[4096 + 64];
                const char* q = p;
                int count = ExpandNameRange(&q, t, l, names);
                p = q;
                if (count < 0) Fail(kSyntax);
                // The names lie one behind the other, each with its zero byte, and an empty string
                // ends them.
                for (const char* n = names; *n; n += std::strlen(n) + 1) {
                    std::string full = conn + ":" + n;
                    if (full.size() > 31) Fail(kSyntax);
                    Point(full, chain, autoNumber, owner);
                }
                Next();
                if (len == 0) Fail(kSyntax);
                if (Is('/')) continue;
                if (Is(';')) return;
                itemDone = true;
            }
        }
    }

    // Never below 0, so the first automatic number is 1 even if the table is empty or holds only
    // negative numbers.
    int32_t MaxNumber() {
        return numbers.Empty() ? 0 : std::max<int32_t>(0, static_cast<int32_t>(numbers.Highest()));
    }

    // The excluded contacts of an automatically numbered chain name its number.
    void PatchOwners(bool autoNumber, const ChainRecord* c) {
        if (!autoNumber) return;
        for (size_t at : statementGroups) PutInt(excluded, at + 4, c->number);
        if (!statementGroups.empty()) groupOwner = c->number;
    }

    // The last chain moves into the place of chain i.
    void RemoveChain(int i) {
        NumberRemoved(d.chains[i].number);
        MemFree(d.chains[i].contacts);
        const int last = d.chainCount - 1;
        if (i != last) {
            d.chains[i] = d.chains[last];
            d.chains[i].index = i;
            for (int k = 0; k < d.chains[i].contactCount; ++k) d.pointChain[d.chains[i].contacts[k]] = i;
        }
        // The vacated record still holds a copy of the moved contacts pointer; clearing it leaves
        // one owner, so the array is not freed twice.
        std::memset(&d.chains[last], 0, sizeof d.chains[last]);
        --d.chainCount;
    }

    // Starts behind the '(' and reads up to the ')'. Group g sets bit g - 1, so "(1,3)" gives the
    // mask 5; an empty pair of brackets leaves the mask as it was.
    void Groups(uint32_t* mask) {
        while (true) {
            Next();
            if (len == 0) Fail(kSyntax);
            if (Is(')')) return;
            if (Is(',')) continue;
            if (!IsDigit(tok[0])) Fail(kSyntax);
            long g = std::strtol(tok, nullptr, 10);
            if (g < 1 || g > 30) Fail(kSyntax);
            *mask |= 1u << (g - 1);
        }
    }

    void QuotedName(char* out) {
        // The quote was read as a token of one character, so p stands right behind it.
        const char* q = p - 1;  // at the opening quote
        char name[256];
        int n = 0;
        const char* close = CopyQuotedText(q + 1, name, 255, &n);
        if (!*close || !IsQuote(static_cast<unsigned char>(*close))) {
            p = close;
            Fail(kSyntax);
        }
        // Up to 255 characters are read so that the closing quote is found, but the name is cut to
        // 31; out must have room for 32 bytes.
        name[31] = '\0';
        std::memcpy(out, name, std::strlen(name) + 1);
        p = close + 1;
    }

    void Chain() {
        statementGroups.clear();
        ChainRecord c = {};
        bool autoNumber = false;
        // In add mode the number must follow the sign directly. Anything else there, even a blank,
        // means an automatic number, and digits after the blank then fail at the test for '='.
        if (addMode && !IsDigit(*p)) {
            autoNumber = true;
        } else {
            Next();
            if (len == 0 || !IsDigit(tok[0])) Fail(kSyntax);
            errno = 0;
            const long long n = std::strtoll(tok, nullptr, 10);
            // A number past the int32 range would wrap into another chain's.
            if (errno == ERANGE || n > INT32_MAX) {
                char digits[32];
                int k = 0;
                while (k < 31 && IsDigit(tok[k])) digits[k] = tok[k], ++k;
                digits[k] = '\0';
                std::snprintf(err, 256, "Номер цепи %s вне допустимого диапазона (до %d)!", digits, INT32_MAX);
                throw ChaFail{};
            }
            c.number = static_cast<int32_t>(n);
        }
        // The written number is still read and checked for range, then replaced by the next free
        // one; so repeated numbers in the text do no harm under this flag.
        if (flags & CHA_AUTO_NUMBERS) autoNumber = true;
        if (!autoNumber && numbers.Has(c.number)) {
            std::snprintf(err, 256, "Номер цепи %d уже определен!%s", c.number,
                          addMode ? " Проверьте флаг добавления цепей!" : "");
            throw ChaFail{};
        }
        // The point list may exclude contacts before an automatic number exists, so they are filed
        // under kAuto for now.
        const int32_t owner = autoNumber ? kAuto : c.number;
        Next();
        if (len == 1 && IsQuote(static_cast<unsigned char>(tok[0]))) {
            QuotedName(c.name);
            Next();
        }
        if (Is('(')) {
            Groups(&c.optionMask);
            Next();
        }
        if (!Is('=')) Fail(kSyntax);
        PointList(true, autoNumber, owner);
        if (list.empty()) {
            ++DroppedChainCount;
            return;
        }
        // One above the highest number in use, so gaps are not filled: with chains 1 and 7 the new
        // one is 8. Merging below may replace it by the number of the first chain taken over.
        if (autoNumber) c.number = MaxNumber() + 1;
        WarnRepeatedPoints(c.number);
        if (autoNumber && (flags & (CHA_ADD_POINTS | CHA_ADD_CROSS))) {
            // Marks the points already in the list, so that points of absorbed chains are appended
            // once each.
            const int32_t inList = NewStamp();
            for (int32_t x : list) Mark(x, inList);
            int first = -1;
            std::vector<int> taken;
            // By index, because list grows inside the loop. Suppose chain 4 has points 10 and 11,
            // chain 7 has point 20, and the statement lists 10, 20, 30 with both add flags set:
            // the list becomes 10, 20, 30, 11, the number is 4, and both old chains go.
            for (size_t k = 0; k < list.size(); ++k) {
                const int32_t e = d.pointChain[list[k]];
                if (!IsChain(e) || std::find(taken.begin(), taken.end(), e) != taken.end()) continue;
                if (first < 0) {
                    first = e;
                    c.number = d.chains[e].number;
                } else if (!(flags & CHA_ADD_CROSS)) {
                    std::snprintf(err, 256, "Цепь объединяет другие: №%d и №%d", d.chains[first].number,
                                  d.chains[e].number);
                    throw ChaFail{};
                }
                taken.push_back(e);
                ChainRecord& old = d.chains[e];
                for (int j = 0; j < old.contactCount; ++j) {
                    const int32_t x = old.contacts[j];
                    if (Mark(x, inList)) list.push_back(x);
                    // Detached at once: the appended points are passed over when the loop reaches
                    // them, and RemoveChain finds no point left on this chain.
                    d.pointChain[x] = NO_CHAIN;
                }
                old.contactCount = 0;
            }
            // Emptied chains leave the table at once, the last one taking the
            // place: the highest first, so no other taken chain moves (only
            // the taken ones, not a pass over the table per statement).
            std::sort(taken.begin(), taken.end(), std::greater<int>());
            for (int i : taken)
                if (d.chains[i].contactCount == 0) RemoveChain(i);
        }
        PatchOwners(autoNumber, &c);
        if (d.chainCount >= MaxPoints) Fail("Количество цепей превышает количество точек коммутатора");
        // Read after the removals, since they lower chainCount and with it the free place.
        const int at = d.chainCount;
        c.index = at;
        c.contactCount = static_cast<int32_t>(list.size());
        // The array passes to the record in d.chains; RemoveChain and Finish free it from there.
        c.contacts = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t) * list.size()));
        if (!c.contacts) Fail("Недостаточно памяти для выполнения операции!");
        std::memcpy(c.contacts, list.data(), sizeof(int32_t) * list.size());
        for (int32_t x : list) d.pointChain[x] = at;
        d.chains[at] = c;
        ++d.chainCount;
        NumberAdded(c.number);
    }

    // A point listed twice in one chain is taken twice, as the list says;
    // the writer is told, once per point.
    void WarnRepeatedPoints(int32_t number) {
        // Two stamps tell three states apart: not met, met once, reported. For a point listed
        // three times the first meeting sets seen, the second logs and sets told, the third is
        // passed over.
        const int32_t seen = NewStamp(), told = NewStamp();
        for (int32_t x : list) {
            if (marks[static_cast<size_t>(x)] == told || Mark(x, seen)) continue;
            marks[static_cast<size_t>(x)] = told;
            LogMsg(LOG_WARNING, "Контакт %s указан в цепи №%d дважды\n", SwitchChans[x].uutName, number);
        }
    }

    // The designation's kind and number; 0 when the token is none.
    static int Designation(const char* t, int32_t* number) {
        struct Form {
            const char* letters;
            int kind;
        };
        static const Form forms[] = {{"LED", 5}, {"DI", 4}, {"DR", 7}, {"R", 1}, {"C", 2}, {"\xD1", 2}, {"D", 3}, {"L", 6}};
        for (const Form& f : forms) {
            const size_t n = std::strlen(f.letters);
            if (std::strncmp(t, f.letters, n) == 0 && IsDigit(t[n])) {
                *number = static_cast<int32_t>(std::strtol(t + n, nullptr, 10));
                return f.kind;
            }
        }
        return 0;
    }

    void Norm(ElementRecord& e) {
        // Works on a copy of the cursor, so that p is still behind the '(' if the text turns out
        // to be the other value form.
        const char* q = p;
        NormCriterion n;
        char source[128];
        int rc = ParseCriterion(0, &q, &n, source);
        // A criterion, or a nominal alone, closed by ')'; anything else is
        // the real chains' own value form (or an error).
        if (rc == 1 || (rc == 0 && n.kind == 1 && *SkipBlanks(q) == ')')) {
            p = q;
            Next();
            if (!Is(')')) Fail(kSyntax);
            if (n.kind == 0) {
                // No nominal: the middle of the bounds (upper first, lower second).
                n.kind = 1;
                // Bounds 12 and 8 give the nominal 10; with one bound given, that bound itself is
                // the nominal.
                if (n.boundCodes[0] && n.boundCodes[1]) n.nominal = (n.bounds[0] + n.bounds[1]) / 2.0;
                else n.nominal = n.boundCodes[0] ? n.bounds[0] : n.bounds[1];
            }
            e.norm = n;
            return;
        }
        // Value form, one number or two with '/': "(5)" gives kind 1 with nominal 5 and the first
        // two bounds 5; "(5/2)" gives kind 0 and sets the last two bounds to 2 as well.
        if (!(flags & CHA_REAL_CHAINS)) Fail(kSyntax);
        std::memset(&e.norm, 0, sizeof e.norm);
        int isNum = 0, l = 0;
        double v = 0.0, w = 0.0;
        p = ParseNumOperand(p, tok, 31, &l, &isNum, &v);
        if (!isNum) Fail(kNumber);
        e.norm.kind = 1;
        e.norm.nominal = v;
        e.norm.bounds[0] = e.norm.bounds[1] = v;
        char t[64];
        int l2 = 0;
        const char* after = Peek(t, &l2);
        if (l2 == 1 && t[0] == '/') {
            p = ParseNumOperand(after, tok, 31, &l, &isNum, &w);
            if (!isNum) Fail(kNumber);
            e.norm.kind = 0;
            e.norm.bounds[2] = e.norm.bounds[3] = w;
        }
        // Tokens between the value and the ')' are passed over unread; only the end of the text is
        // an error.
        while (true) {
            Next();
            if (len == 0) Fail(kSyntax);
            if (Is(')')) return;
        }
    }

    void Element(int kind, int32_t number) {
        // Copied now, because the reading below overwrites tok.
        const std::string designation = tok;
        if (designations.Has(DesignationKey(kind, number))) {
            std::snprintf(err, 256, "Элемент %s уже определен!", designation.c_str());
            throw ChaFail{};
        }
        ElementRecord e = {};
        e.number = ELEMENT_CODE_BIT | number;
        e.kind = kind;
        // The chains stay unresolved until Finish: later statements can still add, merge or move
        // chains.
        e.chain1 = e.chain2 = -1;
        std::snprintf(e.name, sizeof e.name, "%s", designation.c_str());
        Next();
        if (len == 1 && IsQuote(static_cast<unsigned char>(tok[0]))) {
            QuotedName(e.name);
            Next();
        }
        // Brackets are told apart by order: the first pair is the norm, the second the groups. A
        // third pair leaves the loop and fails at the test for '='.
        bool norm = false, groups = false;
        while (true) {
            if (len == 0) Fail(kSyntax);
            int k = len > 1 || NameCharClass(static_cast<unsigned char>(tok[0]))
                        ? MatchKeyword(tok, "напряжение", "U", "ток", "I", nullptr)
                        : 0;
            // MatchKeyword's result counts the words from 1, so 1 and 2 mean voltage, 3 and 4
            // current. Both may come in either order, with an optional '=' before the value and an
            // optional comma after it.
            if (k) {
                p = SkipBlanks(p);
                if (*p == '=') p = p + 1;
                int isNum = 0, l = 0;
                double v = 0.0;
                p = ParseNumOperand(p, tok, 31, &l, &isNum, &v);
                if (!isNum) Fail(kNumber);
                if (k <= 2) e.voltage = v;
                else e.current = v;
                char t[64];
                int l2 = 0;
                const char* q = Peek(t, &l2);
                if (l2 == 1 && t[0] == ',') p = q;
                Next();
                continue;
            }
            if (Is('(') && !norm) {
                norm = true;
                Norm(e);
                Next();
                continue;
            }
            if (Is('(') && !groups) {
                groups = true;
                uint32_t ignored = 0;  // read like a chain's, kept nowhere
                Groups(&ignored);
                Next();
                continue;
            }
            break;
        }
        if (!Is('=')) Fail(kSyntax);
        const int32_t owner = (ELEMENT_CODE_BIT | number) | (kind << 29);
        PointList(false, false, owner);
        // With unknown contacts skipped, an element left with fewer than two is dropped without a
        // message; its excluded contacts stay recorded. More than two contacts fail even then.
        if ((flags & CHA_SKIP_UNKNOWN) && list.size() < 2) return;
        if (list.size() != 2) {
            std::snprintf(err, 256, "%s: Должно быть определено 2 контакта", e.name);
            throw ChaFail{};
        }
        const int32_t a = d.pointChain[list[0]], b = d.pointChain[list[1]];
        // An element with both ends on one chain would be bridged by it, so this is an error,
        // while two free ends on the same contact bring only a warning.
        if (IsChain(a) && a == b) {
            std::snprintf(err, 256, "%s: оба контакта принадлежат одной цепи №%d", e.name, d.chains[a].number);
            throw ChaFail{};
        }
        if (list[0] == list[1])
            LogMsg(LOG_WARNING, "%s: оба вывода элемента на одном контакте %s\n", e.name, SwitchChans[list[0]].uutName);
        e.contact1 = list[0];
        e.contact2 = list[1];
        elements.push_back(e);
        designations.Add(Designated(e.kind, e.number));
    }

    void RelayName(char* out) {
        // Straight quotes only, at most 31 characters of codes 0x20 and above.
        p = SkipBlanks(p);
        if (*p != '"') Fail(kSyntax);
        const char* q = p + 1;
        int n = 0;
        while (*q && *q != '"') {
            if (static_cast<unsigned char>(*q) < 0x20 || n >= 31) {
                p = q;
                Fail(kSyntax);
            }
            out[n++] = *q++;
        }
        out[n] = '\0';
        if (*q != '"') {
            p = q;
            Fail(kSyntax);
        }
        p = q + 1;
    }

    // Three forms: a type name alone defines a type, a relay name alone describes a relay
    // directly, and both together make a relay from a defined type. Line numbers are looked for
    // only after a relay name.
    void Relay() {
        char name[32] = "", type[32] = "";
        int32_t lines[2] = {0, 0};
        int lineCount = 0;
        const char* afterSecondLine = nullptr;
        p = SkipBlanks(p);
        if (*p == '"') RelayName(name);
        p = SkipBlanks(p);
        if (*p != '{') {
            char t[64];
            int l = 0;
            const char* q = Peek(t, &l);
            if (l > 0 && MatchKeyword(t, "тип", "типа", nullptr)) {
                p = q;
                RelayName(type);
            }
        }
        p = SkipBlanks(p);
        if (name[0] && *p != '{') {
            char t[64];
            int l = 0;
            const char* q = Peek(t, &l);
            if (l > 0 && MatchKeyword(t, "линия", "линию", "линии", nullptr)) {
                p = SkipBlanks(q);
                if (*p == '=') ++p;
                for (int k = 0; k < 2; ++k) {
                    int isNum = 0, l2 = 0;
                    int32_t v = 0;
                    p = ParseIntOperand(p, t, 63, &l2, &isNum, &v);
                    if (!isNum) Fail(kSyntax);
                    if (CheckCmdLine(v, err) < 0) throw ChaFail{};
                    lines[k] = v;
                    ++lineCount;
                    // Kept for the error position if it turns out that the relay needs one line
                    // only.
                    if (k == 1) afterSecondLine = p;
                    const char* s = SkipBlanks(p);
                    if (*s != ',') break;
                    p = s + 1;
                }
            }
        }
        if (!name[0] && !type[0]) Fail("Ожидается имя реле или 'тип' и имя типа реле!");
        p = SkipBlanks(p);
        if (*p != '{') Fail("Ожидается '{'");
        RelayDescr r = {};
        char token[128];
        // The relay parsers report failure through a text in err, so it must be empty before they
        // run.
        err[0] = '\0';
        if (!name[0]) {
            p = ParseRelayType(p, token, &r, type, err);
            if (err[0]) throw ChaFail{};
            for (int i = 0; i < d.relayTypeCount; ++i)
                if (CompareNamesNoCase(d.relayTypes[i].typeName, type) == 0) {
                    // A type defined again replaces the earlier record in place; relays made from
                    // it before hold their own copy of the record.
                    d.relayTypes[i] = r;
                    return;
                }
            Append(&d.relayTypes, &d.relayTypeCount, r);
            return;
        }
        for (int i = 0; i < d.relayCount; ++i)
            if (CompareNamesNoCase(d.relays[i].name, name) == 0) {
                std::snprintf(err, 256, "Реле '%s' уже определено!", name);
                throw ChaFail{};
            }
        if (!type[0]) {
            p = ParseRelayDirect(p, token, &r, name, err);
        } else {
            const RelayDescr* t = nullptr;
            for (int i = 0; i < d.relayTypeCount && !t; ++i)
                if (CompareNamesNoCase(d.relayTypes[i].typeName, type) == 0) t = &d.relayTypes[i];
            if (!t) {
                std::snprintf(err, 256, "Тип реле '%s' не определен!", type);
                throw ChaFail{};
            }
            // Starts from the type's record, then sets the own name. The lines are set further
            // down, after this copy, which would otherwise overwrite them.
            r = *t;
            std::snprintf(r.name, sizeof r.name, "%s", name);
            p = ParseRelayOfType(p, &r, name, err);
        }
        if (err[0]) throw ChaFail{};
        r.lines[0] = lines[0];
        r.lines[1] = lines[1];
        // A second line makes sense only if the relay has on or off contacts for it, that is, an
        // entry at index 1.
        if (lineCount == 2 && !r.onContacts[1][0] && !r.offContacts[1][0]) {
            p = afterSecondLine;
            Fail("Определено две линии, но требуется только одна!");
        }
        Append(&d.relays, &d.relayCount, r);
    }

    // Appends to a relay table whose capacity grows by 32 records.
    void Append(RelayDescr** table, int32_t* count, const RelayDescr& r) {
        // The capacity is not stored but follows from the count: memory is added at 0, 32, 64 and
        // so on. So the tables may be extended only through here, or by code keeping to the same
        // steps.
        if (*count % 32 == 0) {
            auto* grown = static_cast<RelayDescr*>(
                MemRealloc(MEM_HERE, *table, sizeof(RelayDescr) * static_cast<size_t>(*count + 32)));
            // The old table pointer is replaced only after success, so on failure the block still
            // holds the table it had.
            if (!grown) Fail("Недостаточно памяти для выполнения операции!");
            *table = grown;
        }
        (*table)[(*count)++] = r;
    }

    void Run() {
        p = SkipCommentBlanks(p);
        while (true) {
            // Progress is on only for texts over 5000 bytes, so length is not zero in the
            // division.
            SetStepProgress(progress ? 100.0 * static_cast<double>(p - text) / static_cast<double>(length) : 0.0);
            // Remembered for the warning that quotes a statement cut off by the end of the text.
            statementStart = SkipBlanks(p);
            Next();
            if (len == 0) return;
            if (Is(';')) continue;
            if (Is('#') || (len == 1 && static_cast<unsigned char>(tok[0]) == 0xB9)) {
                Chain();
                continue;
            }
            if (MatchKeyword(tok, "реле", nullptr)) {
                Relay();
                continue;
            }
            int32_t number = 0;
            int kind = Designation(tok, &number);
            if (!kind) Fail(kSyntax);
            Element(kind, number);
        }
    }

    // Runs after Run, and also after an unfinished last statement. From here on chain indices are
    // final, which the elements and the groups rely on.
    void Finish() {
        // Chains without points go, the others keep their order. Only the add
        // mode leaves any (the model it adds to, the chains it took over):
        // otherwise every chain came from a statement, in its place and with
        // its points marked, and a pass over them all would only write the
        // table again.
        int w = addMode ? 0 : d.chainCount;
        for (int i = w; i < d.chainCount; ++i) {
            if (d.chains[i].contactCount <= 0) {
                MemFree(d.chains[i].contacts);
                continue;
            }
            if (w != i) d.chains[w] = d.chains[i];
            d.chains[w].index = w;
            for (int k = 0; k < d.chains[w].contactCount; ++k) d.pointChain[d.chains[w].contacts[k]] = w;
            ++w;
        }
        // Places behind the kept chains still hold copies of moved records or freed pointers; they
        // are cleared so that no contact array has two owners.
        for (int i = w; i < d.chainCount; ++i) std::memset(&d.chains[i], 0, sizeof d.chains[i]);
        d.chainCount = w;
        BuildWorkChains();
        // The old array can go, since the elements vector holds copies of its records.
        MemFree(d.elements);
        d.elements = nullptr;
        d.elementCount = 0;
        if (elements.empty()) {
            BuildGE_ChainsInPlace(d.chains, 0, nullptr, 0, &d.groups, &d.groupCount);
            d.groups = nullptr;
            d.groupCount = 0;
        } else {
            d.elements = static_cast<ElementRecord*>(MemAlloc(MEM_HERE, sizeof(ElementRecord) * elements.size()));
            if (!d.elements) Fail("Недостаточно памяти для выполнения операции!");
            d.elementCount = static_cast<int32_t>(elements.size());
            for (int i = 0; i < d.elementCount; ++i) {
                ElementRecord& e = d.elements[i];
                e = elements[static_cast<size_t>(i)];
                e.index = i;
                // A contact without a chain is marked with the element's index and the code bit.
                // IsChain refuses such a mark, so the matching chain field becomes -1.
                for (int32_t x : {e.contact1, e.contact2})
                    if (d.pointChain[x] < 0) d.pointChain[x] = ELEMENT_CODE_BIT | i;
                e.chain1 = IsChain(d.pointChain[e.contact1]) ? d.pointChain[e.contact1] : -1;
                e.chain2 = IsChain(d.pointChain[e.contact2]) ? d.pointChain[e.contact2] : -1;
            }
            BuildGE_ChainsInPlace(d.chains, d.chainCount, d.elements, d.elementCount, &d.groups, &d.groupCount);
        }
        CountUsedContacts();
    }
};

}  // namespace

// Counts, for each jack, the contacts whose chain has at least two points; a chain of one point
// connects nothing, and contacts that carry only an element are left out. Does nothing as long as
// there is no point table.
void CountUsedContacts() {
    if (!d6483 || !d6483->pointChain) return;
    const ConfigBlock& d = *d6483;
    for (int j = 0; j < JackCount; ++j) {
        JackRecord& jack = JackTable[j];
        jack.usedCount = 0;
        for (int k = 0; k < jack.contactCount; ++k) {
            const int x = jack.contacts[k];
            if (x < 0 || x >= MaxPoints) continue;
            const int32_t e = d.pointChain[x];
            if (IsChain(e) && d.chains[e].contactCount >= 2) ++jack.usedCount;
        }
    }
}

// Returns the number of chains, or -1 with a message in errorText, which needs 256 bytes, and the
// offset into the text in errorPosition, which may be null. A failure clears the model in add mode
// too, so the chains that were there before do not survive it.
int TranslateCha(int32_t flags, const char* text, int32_t* errorPosition, char* errorText) {
    const double start = Timer();
    ReleaseExcludedContacts();
    ExcludedContactCount = 0;
    DroppedChainCount = 0;
    SelectedOptionMask = 0;
    ++ChainTranslationCount;
    if (!d6483 || !d6483->chains || !d6483->pointChain) {
        std::snprintf(errorText, 256, "%s", "Не описаны соединения с ОК!");
        if (errorPosition) *errorPosition = 0;
        return -1;
    }
    ConfigBlock& d = *d6483;
    // Any of the three flags keeps the present model and lets the text extend it; without them the
    // model is emptied first.
    const bool addMode = (flags & (CHA_ADD_CHAINS | CHA_ADD_POINTS | CHA_ADD_CROSS)) != 0;
    if (!text) text = "";
    ChaTranslator T(flags, text, errorText, addMode, d);
    T.progress = T.length > 5000;
    if (!addMode) ClearChainModel();
    else if (d.elements)
        T.ElementsGiven(d.elements, d.elementCount);
    ChainOptionMask = 0;
    for (int j = 0; j < JackCount; ++j) JackTable[j].usedCount = 0;
    // Chains already in the block take part in the duplicate test and in automatic numbering.
    // Those without points are left out, as Finish removes them and their numbers are free again.
    for (int i = 0; i < d.chainCount; ++i)
        if (d.chains[i].contactCount > 0) T.NumberAdded(d.chains[i].number);
    if (T.progress) {
        SetStepProgress(0.0);
        SetTestReadyPictVisible(1);
    }
    try {
        // The inner try handles only the unfinished last statement, so that Finish still runs; an
        // error from Finish itself reaches the outer handlers.
        try {
            T.Run();
        } catch (const ChaEnd&) {
            // The last statement was not finished: it is dropped, the rest stands.
            std::string dropped(T.statementStart ? T.statementStart : "");
            if (dropped.size() > 60) dropped = dropped.substr(0, 60) + "...";
            // Line breaks and tabs become blanks, so the quoted statement stays on one line of the
            // log.
            for (char& c : dropped)
                if (c == '\r' || c == '\n' || c == '\t') c = ' ';
            LogMsg(LOG_WARNING, "Список цепей кончается внутри описания, оно не учтено: %s\n", dropped.c_str());
        }
        T.Finish();
    } catch (const ChaFail&) {
        if (errorPosition) *errorPosition = static_cast<int32_t>(T.p - text);
        ClearChainModel();
        ExcludedContactCount = 0;
        DroppedChainCount = 0;
        TraceTranslation("TranslateCha", Timer() - start);
        return -1;
    } catch (const std::bad_alloc&) {
        std::snprintf(errorText, 256, "%s", "Недостаточно памяти для выполнения операции!");
        if (errorPosition) *errorPosition = static_cast<int32_t>(T.p - text);
        ClearChainModel();
        TraceTranslation("TranslateCha", Timer() - start);
        return -1;
    }
    if (!T.excluded.empty()) {
        // The 16 extra bytes leave room behind the last group for an empty header of 8 bytes.
        ExcludedContacts = static_cast<char*>(MemCalloc(MEM_HERE, T.excluded.size() + 16));
        if (ExcludedContacts) std::memcpy(ExcludedContacts, T.excluded.data(), T.excluded.size());
    }
    TraceTranslation("TranslateCha", Timer() - start);
    return d.chainCount;
}
