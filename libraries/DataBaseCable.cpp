// The cable-description language: the connectors of a cable ("РАЗЪЕМЫ")
// with their contacts and the chains ("ЦЕПИ") that join them, parsed into a
// description of its own; and the look-up of a contact by name.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "libraries/Libraries.h"
#include "libraries/lib_internal.h"
#include "measure/Measure.h"
#include "platform/sys/systime.h"
#include "script/Script.h"
#include "steps/StepCommon.h"

namespace {

const char kSyntaxError[] = "Ошибка синтаксиса";
const char kNoMemory[] = "Недостаточно памяти для выполнения операции!";
const char kTooMany[] = "Количество контактов ОК превышает максимально возможное (%d)";
const char kTooLong[] = "Слишком велика длина имени";

// Both outputs are optional. A given errorText must hold at least 256 bytes, and a longer message
// is cut to fit. TranslateCable's messages with a contact name or with counts come through here
// already formatted, which is why the text is printed through "%s".
void SetError(char* errorText, int* errorOffset, int offset, const char* text) {
    if (errorText) std::snprintf(errorText, 256, "%s", text);
    if (errorOffset) *errorOffset = offset;
}

void SetCountError(char* errorText, int* errorOffset, int offset, int limit) {
    if (errorText) std::snprintf(errorText, 256, kTooMany, limit);
    if (errorOffset) *errorOffset = offset;
}

// Contact name: connector, ':' and pin. Numbered pins leave room for one
// character less than named ones.
bool ComposeName(char* out, const char* jack, const char* pin, bool numbered) {
    size_t j = std::strlen(jack), p = std::strlen(pin);
    // The sum counts the ':' but not the terminator, so the longest result, 31 characters, fills
    // the 32-byte buffer TranslateCable passes. "X1" with pin "12" gives 2 + 1 + 2 = 5 characters.
    // A name that is too long is refused before anything is written to out.
    if (j + 1 + p > (numbered ? 30u : 31u)) return false;
    std::memcpy(out, jack, j);
    out[j] = ':';
    // One byte more than the pin's length, so the terminator comes along.
    std::memcpy(out + j + 1, pin, p + 1);
    return true;
}

// "РАЗЪЕМЫ" or "ЦЕПИ" as the first token of a line, matched without case,
// perhaps followed by ':'; the keyword's start or NULL.
char* FindKeyword(char* from, const char* keyword) {
    // Goes line by line and compares just the first token of each, so the same word further along
    // a line, or inside a longer token, does not start a section.
    for (char* p = from; *p;) {
        char* line = p;
        while (*line == ' ' || *line == '\t' || *line == '\r') ++line;
        char token[40];
        int len = 0;
        const char* after = NextToken(line, token, 31, &len);
        (void)after;
        // A line with nothing but blanks cannot match, whatever token NextToken gave for it. The
        // keyword is found when the walk reaches its own line, so the pointer returned is the
        // keyword itself and not a line break before it.
        if (len > 0 && *line != '\n' && CompareNamesNoCase(token, keyword) == 0) return line;
        char* lf = std::strchr(p, '\n');
        if (!lf) break;
        p = lf + 1;
    }
    return nullptr;
}

}  // namespace

// One block holds the description and, behind it, room for a text of textLength characters and its
// terminator. The four tables start at their largest size, so the parsers check limits and do not
// grow them; ParseCableDescr cuts them afterwards.
CableDescr* NewCableDescr(int textLength) {
    if (textLength < 0) textLength = 0;
    auto* d = static_cast<CableDescr*>(MemCalloc(MEM_HERE, sizeof(CableDescr) + static_cast<size_t>(textLength) + 1));
    if (!d) return nullptr;
    d->jacks = static_cast<CableJack*>(MemCalloc(MEM_HERE, sizeof(CableJack) * CABLE_MAX_JACKS));
    d->contacts = static_cast<CableContact*>(MemCalloc(MEM_HERE, sizeof(CableContact) * CABLE_MAX_CONTACTS));
    d->contactChains = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t) * CABLE_MAX_CONTACTS));
    d->chains = static_cast<CableChain*>(MemCalloc(MEM_HERE, sizeof(CableChain) * CABLE_MAX_CHAINS));
    // The description was zeroed when allocated, so after a partial failure the tables that were
    // not obtained are null and chainCount is 0, which lets FreeCableDescr take it as it is.
    if (!d->jacks || !d->contacts || !d->contactChains || !d->chains) return FreeCableDescr(d);
    // This table comes from MemAlloc and not MemCalloc, and 0 would be a valid chain index, so "in
    // no chain" has to be written into every place.
    for (int i = 0; i < CABLE_MAX_CONTACTS; ++i) d->contactChains[i] = CABLE_NO_CHAIN;
    return d;
}

// Frees the contact list of each chain up to chainCount before the chain table that points to
// them. The null result lets a caller free and return in one statement, as the parsers' error
// paths do.
CableDescr* FreeCableDescr(CableDescr* descr) {
    if (!descr) return nullptr;
    if (descr->chains)
        for (int i = 0; i < descr->chainCount; ++i) MemFree(descr->chains[i].contacts);
    MemFree(descr->chains);
    MemFree(descr->contactChains);
    MemFree(descr->contacts);
    MemFree(descr->jacks);
    MemFree(descr);
    return nullptr;
}

// The stored hash screens out most names before the slower comparison, and the comparison still
// decides. Of several contacts with one name the lowest index is returned; -1 stands for no match
// and for null arguments.
int FindCableContact(const CableDescr* descr, const char* name) {
    if (!descr || !name) return -1;
    uint32_t h = HashName(name);
    for (int i = 0; i < descr->contactCount; ++i) {
        const CableContact& c = descr->contacts[i];
        // A name that compares equal but hashes differently is passed over, so c.hash has to be
        // renewed with HashName whenever c.name is written.
        if (c.hash != h) continue;
        int cmp = UutNamesCaseSensitive ? CollateContactNames(c.name, name) : CollateNamesNoCase(c.name, name);
        if (cmp == 0) return i;
    }
    return -1;
}

// Hands back pointers into text, or null for a section not found, and writes into text: a
// terminator over the first letter of the chains keyword ends the connectors section there. The
// caller therefore passes a copy. The chains keyword is sought only after the connectors one, so a
// text with the sections the other way round yields no chains.
void FindCableSections(char* text, char** connectors, char** chains) {
    *connectors = nullptr;
    *chains = nullptr;
    char* jacks = FindKeyword(text, "РАЗЪЕМЫ");
    if (!jacks) return;
    // Past the keyword and its ':'.
    char token[40];
    int len = 0;
    char* p = NextToken(jacks, token, 31, &len);
    if (*SkipBlanks(p) == ':') p = const_cast<char*>(SkipBlanks(p)) + 1;
    *connectors = p;
    char* cha = FindKeyword(p, "ЦЕПИ");
    if (!cha) return;
    // The start of the chains section has to be found before the terminator goes over the keyword,
    // since NextToken reads the keyword from that very place.
    char* q = NextToken(cha, token, 31, &len);
    if (*SkipBlanks(q) == ':') q = const_cast<char*>(SkipBlanks(q)) + 1;
    *chains = q;
    *cha = '\0';
}

// Reads "name;" or "name:pins;" entries until the section ends. "X1:1/2;" appends the contacts
// X1:1 and X1:2 and one connector that covers them. Returns 0, or -1 with an offset counted from
// section, which ParseCableDescr turns into an offset in the whole text.
int ParseCableConnectors(CableDescr* d, const char* section, int* errorOffset, char* errorText) {
    const char* p = section;
    auto at = [&](const char* q) { return static_cast<int>(q - section); };
    while (true) {
        // Contacts are only appended, so those of one connector lie together from this index on;
        // firstContact and contactCount below rely on it.
        int first = d->contactCount;
        char name[32], delimiter = 0;
        int len = 0;
        const char* q = ReadListToken(p, name, &delimiter, &len);
        // An empty token with an empty name is the section's regular end and is handled below. An
        // empty token that left something in name, or a negative length, is an error.
        if (len < 0 || (len == 0 && name[0])) {
            SetError(errorText, errorOffset, at(q), kSyntaxError);
            return -1;
        }
        if (len == 0) break;
        if (d->contactCount >= CABLE_MAX_CONTACTS) {
            SetCountError(errorText, errorOffset, at(q), CABLE_MAX_CONTACTS);
            return -1;
        }
        if (delimiter != ':' && delimiter != ';') {
            SetError(errorText, errorOffset, at(q), kSyntaxError);
            return -1;
        }
        if (d->jackCount >= CABLE_MAX_JACKS) {
            SetCountError(errorText, errorOffset, at(q), CABLE_MAX_JACKS);
            return -1;
        }
        p = q;
        // A connector without pins becomes a single contact that bears the connector's own name,
        // with no ':' in it.
        if (delimiter == ';') {
            CableContact& c = d->contacts[d->contactCount++];
            std::snprintf(c.name, sizeof c.name, "%s", name);
            c.hash = HashName(c.name);
        } else {
            while (true) {
                char token[32];
                int tl = 0;
                const char* r = NextToken(p, token, 31, &tl);
                PinItem item;
                // ReadPinItem may read further tokens and moves r past them. It gets the same
                // token reader that fetched the first token; TranslateCable passes ExpandNameToken
                // in both places instead.
                if (ReadPinItem(&r, token, tl, NextToken, &item) < 0) {
                    SetError(errorText, errorOffset, at(r), kSyntaxError);
                    return -1;
                }
                // The whole item is weighed before its first contact is written, so an item that
                // stands for a great many pins is refused without running past the table.
                if (d->contactCount + item.count > CABLE_MAX_CONTACTS) {
                    SetCountError(errorText, errorOffset, at(r), CABLE_MAX_CONTACTS);
                    return -1;
                }
                for (int64_t i = 0; i < item.count; ++i) {
                    char pin[32];
                    PinItemName(item, i, pin);
                    CableContact& c = d->contacts[d->contactCount];
                    // The name is built in the first free place, and the count goes up only after
                    // it succeeded, so a name that is too long leaves no half-made contact
                    // counted.
                    if (!ComposeName(c.name, name, pin, item.numbered)) {
                        SetError(errorText, errorOffset, at(r), kTooLong);
                        return -1;
                    }
                    c.hash = HashName(c.name);
                    ++d->contactCount;
                }
                char sep[32];
                p = NextToken(r, sep, 31, &tl);
                // '/' brings another pin item of the same connector and ';' ends the connector;
                // anything else is a syntax error.
                if (tl == 1 && sep[0] == '/') continue;
                if (tl == 1 && sep[0] == ';') break;
                SetError(errorText, errorOffset, at(p), kSyntaxError);
                return -1;
            }
        }
        // A connector is entered once its contacts are known, and only if it brought some. The
        // check of CABLE_MAX_JACKS above has already made sure of a place for it.
        if (d->contactCount > first) {
            CableJack& j = d->jacks[d->jackCount++];
            std::snprintf(j.name, sizeof j.name, "%s", name);
            j.contactCount = d->contactCount - first;
            j.firstContact = first;
        }
    }
    PumpEventsIfDue();
    return 0;
}

namespace {

// The chain table while chains are added: a chain that a new one absorbs is
// emptied in its place, and the places are closed up once at the end (or
// when the table runs out of places), so that no absorption moves the
// chains after it or renumbers the whole contact table. Closing up keeps
// the order, so the table ends as if every absorbed chain had left at once.
class ChainTable {
public:
    // The first used places are taken to be chains in use, with none emptied among them. The marks
    // start at 0 and Add raises the stamp before using it, so no contact counts as listed at the
    // outset. Throughout, used_ - live_ equals the size of absorbed_.
    ChainTable(CableDescr* d, int used) : d_(d), used_(used), live_(used), mark_(CABLE_MAX_CONTACTS, 0) {}

    // The chain of the contacts, absorbing every chain that holds one of
    // them (including those the absorbed ones bring); false when the table
    // is full or memory runs out.
    bool Add(const int32_t* contacts, int count, bool closeUpFirst) {
        list_.assign(contacts, contacts + count);
        // With no live chain no contact can belong to one, so there is nothing to absorb and the
        // stamping is skipped.
        if (live_ > 0) {
            // A contact is in the list when it bears this list's stamp.
            ++stamp_;
            // A fresh stamp makes the marks of earlier lists void at once, without clearing an
            // entry for every possible contact on each call.
            for (int32_t x : list_) mark_[static_cast<size_t>(x)] = stamp_;
            // The list grows while it is walked, hence the index and the size read anew each time;
            // an iterator would be invalidated by push_back. With chains {1,2} and {3,4}, adding
            // {2,3} makes the list 2,3,1 and then 2,3,1,4; live_ drops from 2 to 0 and the new
            // chain takes place 2.
            for (size_t k = 0; k < list_.size(); ++k) {
                const int32_t chain = d_->contactChains[list_[k]];
                if (chain == CABLE_NO_CHAIN) continue;
                CableChain& old = d_->chains[chain];
                for (int i = 0; i < old.contactCount; ++i) {
                    const int32_t c = old.contacts[i];
                    if (mark_[static_cast<size_t>(c)] != stamp_) {
                        mark_[static_cast<size_t>(c)] = stamp_;
                        list_.push_back(c);
                    }
                    // Every contact of the absorbed chain loses its chain here, so a later contact
                    // of the same chain in the list does not absorb it a second time, when its
                    // contact array is already freed.
                    d_->contactChains[c] = CABLE_NO_CHAIN;
                }
                MemFree(old.contacts);
                // The place stays taken but empty. TranslateCable's last pass knows such places by
                // their contact count of 0.
                old = CableChain{};
                absorbed_.push_back(chain);
                --live_;
            }
        }
        // Tested after absorbing, so a chain that joins others is accepted even with a full table,
        // as it gives up at least one live place. Refusal here means nothing was absorbed.
        if (live_ >= CABLE_MAX_CHAINS) return false;
        // When every place is taken but fewer chains are live, some places belong to absorbed
        // chains, so closing up is sure to free one.
        if (closeUpFirst || used_ >= CABLE_MAX_CHAINS) CloseUp();
        CableChain& c = d_->chains[used_];
        c.number = used_;
        c.contactCount = static_cast<int32_t>(list_.size());
        // Room for at least one contact, so that an empty list does not ask for zero bytes and
        // have a null result read as lack of memory.
        c.contacts = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t) * (list_.size() ? list_.size() : 1)));
        if (!c.contacts) return false;
        std::memcpy(c.contacts, list_.data(), sizeof(int32_t) * list_.size());
        // Written after a possible CloseUp, when used_ is the new chain's final place for now.
        for (int32_t x : list_) d_->contactChains[x] = used_;
        ++used_;
        ++live_;
        return true;
    }
    // The places of absorbed chains closed up, the others keeping their
    // order; the contact table names the chains' new places.
    void CloseUp() {
        if (absorbed_.empty()) return;
        std::vector<char> gone(static_cast<size_t>(used_), 0);
        // Absorbed places are collected in the order they were met, not by index, so they are
        // turned into flags first. With four places and place 1 absorbed, chain 2 moves to 1,
        // chain 3 to 2, and used_ becomes 3.
        for (int32_t chain : absorbed_) gone[static_cast<size_t>(chain)] = 1;
        absorbed_.clear();
        int kept = 0;
        for (int i = 0; i < used_; ++i) {
            if (gone[static_cast<size_t>(i)]) continue;
            if (i != kept) {
                // The contact array changes hands with the copied structure. The number moves
                // along unchanged; TranslateCable writes the numbers anew at its end.
                d_->chains[kept] = d_->chains[i];
                for (int k = 0; k < d_->chains[kept].contactCount; ++k)
                    d_->contactChains[d_->chains[kept].contacts[k]] = kept;
            }
            ++kept;
        }
        // The tail still holds copies of chains that moved down. Clearing it keeps two places from
        // owning the same contact array.
        for (int i = kept; i < used_; ++i) d_->chains[i] = CableChain{};
        used_ = kept;
    }
    int Used() const { return used_; }

private:
    CableDescr* d_;
    int used_;  // places taken, absorbed ones included
    int live_;  // chains not absorbed
    std::vector<int32_t> absorbed_;
    std::vector<int32_t> list_;
    std::vector<int32_t> mark_;  // per contact: the stamp of the list holding it
    int32_t stamp_ = 0;
};

}  // namespace

// nextChain is the count of chains now in the table, and the result is the new count, or -1.
// d->chainCount is left for the caller to set. With three chains, a new one that absorbs chain 1
// moves chain 2 to place 1, takes place 2 and returns 3.
int AddCableChain(CableDescr* d, int nextChain, const int32_t* contacts, int count) {
    // The table closed up before the new chain, so that it takes the next
    // number and the last place.
    ChainTable table(d, nextChain);
    if (!table.Add(contacts, count, true)) return -1;
    return table.Used();
}

// Statements end with ';'. "X1:1,X2:1,X3:4;" joins three contacts in one chain, while
// "X1:1/2=X2:1/2;" makes two chains, X1:1 with X2:1 and X1:2 with X2:2. The connectors must be
// parsed first, since contacts are looked up by name. Returns the number of chains, or -1 with an
// offset from section.
int TranslateCable(CableDescr* d, const char* section, int* errorOffset, char* errorText) {
    double start = Timer();
    const char* p = section;
    auto at = [&](const char* q) { return static_cast<int>(q - section); };
    size_t length = std::strlen(section);
    bool progress = length >= 5001;
    if (progress) {
        SetStepProgress(0.0);
        SetTestReadyPictVisible(1);
    }
    std::vector<int32_t> lists[2];
    lists[0].reserve(CABLE_MAX_CONTACTS);
    lists[1].reserve(CABLE_MAX_CONTACTS);
    int32_t pair[2];
    ChainTable table(d, 0);
    // The contacts in an open-addressed table by hash: linear probing from
    // one start keeps the contacts of one name in table order, so a look-up
    // finds what FindCableContact's walk finds, the first contact of that name.
    // The name hash's low bits repeat across similar names: its product
    // with the golden ratio's top bits pick the slot.
    int bits = 4;
    while ((size_t{1} << bits) < 2 * static_cast<size_t>(d->contactCount)) ++bits;
    // At least twice as many slots as contacts, so empty slots remain and every probe ends. 100
    // contacts need 200 slots, which gives 256 with bits 8. Starting from 4 bits also keeps the
    // shift in slotOf below 32 for a description without contacts.
    const size_t slots = size_t{1} << bits;
    // The product wraps at 32 bits by intent, and the shift leaves its top bits. With 16 slots the
    // hashes 1 and 2 land in slots 9 and 3.
    auto slotOf = [bits](uint32_t h) { return static_cast<size_t>((h * 0x9E3779B1u) >> (32 - bits)); };
    std::vector<int32_t> byHash(slots, -1);
    for (int32_t i = 0; i < d->contactCount; ++i) {
        size_t k = slotOf(d->contacts[i].hash);
        while (byHash[k] >= 0) k = (k + 1) & (slots - 1);
        byHash[k] = i;
    }
    auto findContact = [&](const char* name) -> int {
        const uint32_t h = HashName(name);
        // An empty slot ends the search: insertion would have used it, so no contact with this
        // start lies beyond it.
        for (size_t k = slotOf(h); byHash[k] >= 0; k = (k + 1) & (slots - 1)) {
            const CableContact& c = d->contacts[byHash[k]];
            if (c.hash == h &&
                (UutNamesCaseSensitive ? CollateContactNames(c.name, name) : CollateNamesNoCase(c.name, name)) == 0)
                return byHash[k];
        }
        return -1;
    };
    // A contact of the description that names it once З and 3 are one character.
    auto unknown = [&](const char* name, const char* q) {
        // Reports a name that was not found and returns -1, so the caller can return its result
        // directly. The walk over the contacts serves the added hint alone and cannot make the
        // look-up succeed.
        char msg[256];
        std::snprintf(msg, sizeof msg, "Контакт \"%s\" не определен", name);
        for (int i = 0; i < d->contactCount; ++i) {
            int same = UutNamesCaseSensitive ? CompareNamesCaseZe(d->contacts[i].name, name)
                                             : CompareNamesNoCaseZe(d->contacts[i].name, name);
            if (same == 0) {
                std::snprintf(msg + std::strlen(msg), sizeof msg - std::strlen(msg), "%s",
                              ", но есть такой же с другим сочетанием буквы З и цифры 3 !");
                break;
            }
        }
        SetError(errorText, errorOffset, at(q), msg);
        return -1;
    };
    while (true) {
        if (progress) SetStepProgress(100.0 * static_cast<double>(p - section) / static_cast<double>(length));
        const char* statement = p;
        // Offset of the statement's first character after blanks. Errors about too many contacts
        // point here, since they concern the statement and not one token.
        const int statementAt = at(SkipBlanks(statement));
        // 0 before '=' and 1 after it; it chooses the list that contacts are added to.
        int side = 0;
        lists[0].clear();
        lists[1].clear();
        bool ended = false;
        while (!ended) {
            char name[32], delimiter = 0;
            int len = 0;
            const char* q = ReadListToken(p, name, &delimiter, &len);
            // An empty token ends the section only at the start of a statement. Inside one it
            // falls through to the error below, because the closing ';' is missing.
            if (len == 0 && !name[0] && p == statement) goto done;  // the section's end
            if (len <= 0) {
                SetError(errorText, errorOffset, at(q), kSyntaxError);
                return -1;
            }
            auto add = [&](const char* contact, const char* where) {
                // Keeps each list within CABLE_MAX_CONTACTS. The same contact may be named
                // repeatedly, so the size of the description alone sets no bound.
                if (lists[side].size() >= static_cast<size_t>(CABLE_MAX_CONTACTS)) {
                    SetError(errorText, errorOffset, statementAt, kSyntaxError);
                    return -1;
                }
                int index = findContact(contact);
                if (index < 0) return unknown(contact, where);
                lists[side].push_back(index);
                return 0;
            };
            // For a name with pins this is ':' at first, and the token that ends the pins replaces
            // it, so the test of '=' and ';' below serves both forms.
            char sep = delimiter;
            p = q;
            if (delimiter == ',' || delimiter == ';') {
                if (add(name, q) < 0) return -1;
            } else if (delimiter == ':') {
                while (true) {
                    char token[32];
                    int tl = 0;
                    const char* r = ExpandNameToken(p, token, 31, &tl);
                    PinItem item;
                    if (ReadPinItem(&r, token, tl, ExpandNameToken, &item) < 0) {
                        SetError(errorText, errorOffset, at(r), kSyntaxError);
                        return -1;
                    }
                    // Refuses an oversized item before it is expanded; add then watches the total
                    // of the list.
                    if (item.count > CABLE_MAX_CONTACTS) {
                        SetError(errorText, errorOffset, statementAt, kSyntaxError);
                        return -1;
                    }
                    for (int64_t i = 0; i < item.count; ++i) {
                        char pin[32], contact[32];
                        PinItemName(item, i, pin);
                        if (!ComposeName(contact, name, pin, item.numbered)) {
                            SetError(errorText, errorOffset, at(r), kSyntaxError);
                            return -1;
                        }
                        if (add(contact, r) < 0) return -1;
                    }
                    char s[32];
                    p = NextToken(r, s, 31, &tl);
                    if (tl == 1 && s[0] == '/') continue;
                    if (tl == 1 && (s[0] == ',' || s[0] == '=' || s[0] == ';')) {
                        sep = s[0];
                        break;
                    }
                    SetError(errorText, errorOffset, at(p), kSyntaxError);
                    return -1;
                }
            } else {
                SetError(errorText, errorOffset, at(q), kSyntaxError);
                return -1;
            }
            if (sep == '=') {
                // One '=' per statement; a second one is an error.
                if (side == 1) {
                    SetError(errorText, errorOffset, at(p), kSyntaxError);
                    return -1;
                }
                side = 1;
            } else if (sep == ';') {
                ended = true;
            }
        }
        if (side == 1) {
            // Contacts are paired by position, so both sides need the same count.
            if (lists[0].size() != lists[1].size()) {
                char msg[256];
                std::snprintf(msg, sizeof msg, "Не совпадает количество контактов дои после '=' (%d и %d)",
                              static_cast<int>(lists[0].size()), static_cast<int>(lists[1].size()));
                SetError(errorText, errorOffset, at(p), msg);
                return -1;
            }
            for (size_t i = 0; i < lists[0].size(); ++i) {
                pair[0] = lists[0][i];
                pair[1] = lists[1][i];
                // Pairs go in one by one, so a contact that occurs in two pairs draws both into
                // one chain.
                if (!table.Add(pair, 2, false)) {
                    SetError(errorText, errorOffset, at(p), kNoMemory);
                    return -1;
                }
            }
        } else if (!lists[0].empty()) {
            if (!table.Add(lists[0].data(), static_cast<int>(lists[0].size()), false)) {
                SetError(errorText, errorOffset, at(p), kNoMemory);
                return -1;
            }
        }
    }
done:
    {
        // Chains left without contacts go (the absorbed ones among them);
        // the rest are numbered in order.
        const int chains = table.Used();
        int kept = 0;
        for (int i = 0; i < chains; ++i) {
            if (d->chains[i].contactCount == 0) {
                MemFree(d->chains[i].contacts);
                continue;
            }
            // Since kept never exceeds i, a move overwrites only places already dealt with. If
            // places 0 and 1 were absorbed, the chain at place 2 becomes chain 0 with number 0,
            // and its contacts are pointed to 0.
            d->chains[kept] = d->chains[i];
            d->chains[kept].number = kept;
            for (int k = 0; k < d->chains[kept].contactCount; ++k) d->contactChains[d->chains[kept].contacts[k]] = kept;
            ++kept;
        }
        // The tail is cleared for the same reason as in CloseUp: a moved chain must not keep a
        // second owner of its contacts.
        for (int i = kept; i < chains; ++i) d->chains[i] = CableChain{};
        d->chainCount = kept;
    }
    if (SpyTrace) SpyTrace(32, "TranslateCable time=%.3f\n", Timer() - start);
    return d->chainCount;
}

// Returns a description the caller frees with FreeCableDescr, or null. For a null or empty text it
// returns null without touching the error outputs. With connectorsOnly set, the chains section is
// neither required nor parsed.
CableDescr* ParseCableDescr(int connectorsOnly, const char* text, int* errorOffset, char* errorText) {
    if (!text || !*text) return nullptr;
    size_t length = std::strlen(text);
    // FindCableSections writes a terminator into the text it searches, so it gets this copy, while
    // d->text keeps the text whole.
    std::string work(text);
    CableDescr* d = NewCableDescr(static_cast<int>(length));
    if (!d) {
        SetError(errorText, errorOffset, 0, kNoMemory);
        return nullptr;
    }
    std::memcpy(d->text, text, length + 1);
    char* connectors = nullptr;
    char* chains = nullptr;
    FindCableSections(work.data(), &connectors, &chains);
    // A text below this length may lack the keyword and still give a description, one without
    // contacts. The missing chains keyword below is excused by length in the same way.
    if (!connectors && length >= 2) {
        char msg[256];
        std::snprintf(msg, sizeof msg, "Не найдено ключевое слово \"%s\"", "РАЗЪЕМЫ");
        SetError(errorText, errorOffset, 0, msg);
        return FreeCableDescr(d);
    }
    if (connectors && !connectorsOnly && !chains && length >= 10) {
        char msg[256];
        std::snprintf(msg, sizeof msg, "Не найдено ключевое слово \"%s\"", "ЦЕПИ");
        SetError(errorText, errorOffset, 0, msg);
        return FreeCableDescr(d);
    }
    int offset = 0;
    // Connectors come first, because TranslateCable resolves names against the contacts they
    // define. Each parser reports into a local offset, so a null errorOffset does no harm.
    if (connectors && ParseCableConnectors(d, connectors, &offset, errorText) < 0) {
        // The copy has the same layout as the caller's text, so the section's start is simply
        // added: an error at 7 in a section that begins at 20 is reported at 27.
        if (errorOffset) *errorOffset = offset + static_cast<int>(connectors - work.data());
        return FreeCableDescr(d);
    }
    if (!connectorsOnly && chains && TranslateCable(d, chains, &offset, errorText) < 0) {
        if (errorOffset) *errorOffset = offset + static_cast<int>(chains - work.data());
        return FreeCableDescr(d);
    }
    // The tables cut to their counts.
    auto cut = [](void* block, size_t size) {
        // An empty table still keeps one byte, so its pointer stays valid. If shrinking fails, the
        // old block is untouched and is kept, larger than needed.
        void* r = MemRealloc(MEM_HERE, block, size ? size : 1);
        return r ? r : block;
    };
    // From here on the tables have no spare places. Anything that adds contacts or chains, such as
    // AddCableChain, needs tables with room for them.
    d->jacks = static_cast<CableJack*>(cut(d->jacks, sizeof(CableJack) * static_cast<size_t>(d->jackCount)));
    d->contacts =
        static_cast<CableContact*>(cut(d->contacts, sizeof(CableContact) * static_cast<size_t>(d->contactCount)));
    d->contactChains =
        static_cast<int32_t*>(cut(d->contactChains, sizeof(int32_t) * static_cast<size_t>(d->contactCount)));
    d->chains = static_cast<CableChain*>(cut(d->chains, sizeof(CableChain) * static_cast<size_t>(d->chainCount)));
    return d;
}
