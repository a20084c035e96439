// The contact and connector tables of the switching system, their sorted
// look-ups, and the clearing of the UUT model.
#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/hw_internal.h"

ContactRecord* ContactTable = nullptr;
int32_t ContactCount = 0;
ContactRecord** SortedContacts = nullptr;
int32_t NamedContactCount = 0;
std::string ExcludedJackNames;
HashIndexEntry* ContactHashIndex = nullptr;
int32_t ContactHashCount = 0;
HashIndexEntry* ChannelHashIndex = nullptr;
int32_t ChannelHashCount = 0;
JackRecord* JackTable = nullptr;
int32_t JackCount = 0;
int32_t MaxJackContacts = 0;
int32_t UutNamesCaseSensitive = 0;
uint32_t ContactLookupGeneration = 0;

const char* PointName(int32_t p) { return p >= 0 && p < ContactCount ? ContactTable[p].name : ""; }

namespace {

// The switch channels by the collation key of their UUT names, built with
// ChannelHashIndex: a lookup takes constant time however many names share a
// hash (the names of many connectors' pins do).
struct ChannelKeyIndex {
    // Open addressing over one flat table of small slots, the keys in one
    // block in channel order: a lookup reads one slot and the key of its
    // channel, where a node-based map chased three pointers to places all
    // over the heap, and its time per name grew with the station as they
    // left the cache.
    struct Slot {
        uint32_t tag;  // the upper half of the key's hash
        int32_t chan;  // -1: free
    };
    std::vector<Slot> slots;
    std::string keyBlock;
    std::vector<uint32_t> keyAt;  // per channel, where its key starts (and the next one's)
    std::vector<char> owner;      // per channel: the first channel of its key, which finds it
    int32_t last = -1;            // the channel the last look-up found
    // The same per connector (by a hash of the name without its closing
    // digits): a description that goes from connector to connector still
    // names each one's pins in order.
    std::array<int32_t, 1024> lastOf{};
    const HashIndexEntry* builtFor = nullptr;
    bool caseSensitive = false;

    void Clear() {
        slots.clear();
        keyBlock.clear();
        keyAt.clear();
        owner.clear();
        last = -1;
        lastOf.fill(-1);
        builtFor = nullptr;
    }
    // The channel is the first of the key, as a probe would find it.
    bool Holds(int32_t chan, const std::string& key) const {
        return chan > 0 && static_cast<size_t>(chan) < owner.size() && owner[static_cast<size_t>(chan)] &&
               KeyIs(chan, key);
    }
    static size_t Connector(const char* name) {
        size_t end = std::strlen(name);
        while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') --end;
        uint32_t h = 2166136261u;
        for (size_t i = 0; i < end; ++i) h = (h ^ static_cast<unsigned char>(name[i])) * 16777619u;
        return (h ^ (h >> 16)) & 1023;
    }
    bool KeyIs(int32_t chan, const std::string& key) const {
        const size_t at = keyAt[static_cast<size_t>(chan)], size = keyAt[static_cast<size_t>(chan) + 1] - at;
        return size == key.size() && std::memcmp(keyBlock.data() + at, key.data(), size) == 0;
    }
    static uint64_t Hash(const std::string& key) { return std::hash<std::string_view>{}(key); }
    // The slot of the key, or the free slot where it would go.
    Slot& Find(const std::string& key, uint64_t h) {
        const size_t mask = slots.size() - 1;
        const auto tag = static_cast<uint32_t>(h >> 32);
        for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
            Slot& s = slots[i];
            if (s.chan < 0) return s;
            if (s.tag == tag && KeyIs(s.chan, key)) return s;
        }
    }
};
// A name's hash and collation key: the lookup finds what the hash index
// finds (equal hash, equal under the collation), nothing more.
std::string ChannelKey(const char* name, uint32_t hash, bool caseSensitive) {
    std::string key(reinterpret_cast<const char*>(&hash), sizeof hash);
    return key + CollationKey(name, caseSensitive);
}

ChannelKeyIndex& ChannelKeys() {
    static ChannelKeyIndex index;
    return index;
}

// The key index for the present hash index and letter-case rule.
void BuildChannelKeys() {
    ChannelKeyIndex& keys = ChannelKeys();
    keys.Clear();
    keys.caseSensitive = UutNamesCaseSensitive != 0;
    // At most three quarters of the slots taken, so that a probe ends soon.
    size_t room = 16;
    while (room * 3 < static_cast<size_t>(std::max(SwitchChanCount, 0)) * 4) room *= 2;
    keys.slots.assign(room, ChannelKeyIndex::Slot{0, -1});
    keys.keyAt.assign(static_cast<size_t>(std::max(SwitchChanCount, 0)) + 1, 0);
    keys.owner.assign(static_cast<size_t>(std::max(SwitchChanCount, 0)), 0);
    for (int i = 0; i < SwitchChanCount; ++i) {
        if (SwitchChans[i].uutHash) {
            const std::string key = ChannelKey(SwitchChans[i].uutName, SwitchChans[i].uutHash, keys.caseSensitive);
            const uint64_t h = ChannelKeyIndex::Hash(key);
            ChannelKeyIndex::Slot& s = keys.Find(key, h);
            // The first channel of a key keeps it.
            if (s.chan < 0) {
                s = {static_cast<uint32_t>(h >> 32), i};
                keys.owner[static_cast<size_t>(i)] = 1;
            }
            keys.keyBlock += key;
        }
        keys.keyAt[static_cast<size_t>(i) + 1] = static_cast<uint32_t>(keys.keyBlock.size());
    }
    keys.builtFor = ChannelHashIndex;
}

// Comparisons of the point order between event pumps, kept between builds.
int PumpCountdown = 10000;

void CountComparison() {
    if (--PumpCountdown <= 0) {
        PumpCountdown = 10000;
        CoreHooks.pumpEventsIfDue();
    }
}

bool IsMain(const InstrRecord* r) { return r && (r->flags & INSTR_MAIN); }

bool IsSpecialPoint(const char* name) {
    static const char* const special[4] = {"КОРПУС", "ЭКРАН", "GROUND", "GND"};
    for (const char* s : special)
        if (CollateUutNames(name, s) == 0) return true;
    return false;
}

// The point order: named before unnamed, the special points first, then the
// active collation (digit runs by value); whether a name is a special point
// is found once per name by the caller, not at every comparison (which
// collated it against the four special names each time).
bool PointBefore(const char* a, bool specialA, const char* b, bool specialB) {
    CountComparison();
    if (!a[0] || !b[0]) return (a[0] ? 0 : 1) < (b[0] ? 0 : 1);
    if (specialA != specialB) return specialA;
    return CollateUutNames(a, b) < 0;
}

// A stable sort that first looks whether the order holds already: the
// contacts come in channel order, which a description mostly names in
// point order, and a sort of them would still compare n·log n names.
template <typename It, typename Before>
void SortIfNeeded(It first, It last, Before before) {
    if (!std::is_sorted(first, last, before)) std::stable_sort(first, last, before);
}

void FreeJacks() {
    for (int j = 0; j < JackCount; ++j) MemFree(JackTable[j].contacts);
    MemFree(JackTable);
    JackTable = nullptr;
    JackCount = 0;
    MaxJackContacts = 0;
}

void FreeLookups() {
    ++ContactLookupGeneration;
    MemFree(SortedContacts);
    SortedContacts = nullptr;
    NamedContactCount = 0;
    MemFree(ContactHashIndex);
    ContactHashIndex = nullptr;
    ContactHashCount = 0;
    MemFree(ChannelHashIndex);
    ChannelHashIndex = nullptr;
    ChannelHashCount = 0;
    ChannelKeys().Clear();
    FreeJacks();
}

// The connector part of a contact name; false when the name has no ':'.
bool ConnectorOf(const char* name, char* out) {
    const char* colon = std::strchr(name, ':');
    size_t n = colon ? static_cast<size_t>(colon - name) : std::strlen(name);
    if (n > 31) n = 31;
    std::memcpy(out, name, n);
    out[n] = '\0';
    return colon != nullptr;
}

void UpdateSelfTestItem() {
    int count = 0;
    for (int i = 0; i < NamedContactCount; ++i)
        if (IsMain(SortedContacts[i]->instr[0])) ++count;
    HardwareHooks.updateSelfTestRelaysItem(count);
}

}  // namespace

void ReleaseContactTables() {
    FreeLookups();
    MemFree(ContactTable);
    ContactTable = nullptr;
    ContactCount = 0;
}

namespace {

// The point order pumps events while it sorts, and an event may ask for the
// tables again: such a request waits until the build under way is done.
int BuildDepth = 0;
bool IndexPending = false;
bool TablePending = false;
int TablePendingReset = 0;

void BuildContactIndexNow();
int BuildContactTableNow(int resetNames);

// Runs the requests that came in during a build, once it is done.
void RunPendingBuilds() {
    while (TablePending || IndexPending) {
        ++BuildDepth;
        if (TablePending) {
            const int reset = TablePendingReset;
            TablePending = IndexPending = false;
            TablePendingReset = 0;
            BuildContactTableNow(reset);
        } else {
            IndexPending = false;
            BuildContactIndexNow();
        }
        --BuildDepth;
    }
}

}  // namespace

void RestoreConfiguredChannelNames() {
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        for (int c = 0; c < r->chanCount; ++c) {
            ChannelRecord& ch = r->chans[c];
            std::memcpy(ch.curName, ch.cfgName, sizeof ch.curName);
            ch.curHash = ch.cfgHash;
        }
    }
    RebuildChannelNameIndex();
}

void RebuildChannelNameIndex() {
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        int named = 0;
        for (int c = 0; c < r->chanCount; ++c) named += r->chans[c].curHash != 0;
        // Rebuilt in place when the size holds: SwitchChanIndex shares the array.
        if (named != r->indexCount || !r->chanIndex) {
            HashIndexEntry* old = r->chanIndex;
            r->chanIndex = named ? static_cast<HashIndexEntry*>(MemAlloc(MEM_HERE, sizeof(HashIndexEntry) * named))
                                 : nullptr;
            if (SwitchChanIndex == old) {
                SwitchChanIndex = r->chanIndex;
                SwitchChanIndexCount = r->chanIndex ? named : 0;
            }
            MemFree(old);
        }
        r->indexCount = 0;
        if (!r->chanIndex) continue;
        for (int c = 0; c < r->chanCount; ++c)
            if (r->chans[c].curHash) r->chanIndex[r->indexCount++] = {r->chans[c].curHash, c};
        SortHashIndex(r->chanIndex, r->indexCount);
    }
}

void BuildContactIndex() {
    if (BuildDepth > 0) {
        IndexPending = true;
        return;
    }
    ++BuildDepth;
    BuildContactIndexNow();
    --BuildDepth;
    RunPendingBuilds();
}

int BuildContactTable(int resetNames) {
    if (BuildDepth > 0) {
        TablePending = true;
        TablePendingReset |= resetNames;
        return -1;
    }
    ++BuildDepth;
    int result = BuildContactTableNow(resetNames);
    --BuildDepth;
    RunPendingBuilds();
    return result;
}

namespace {

void BuildContactIndexNow() {
    FreeLookups();
    if (ContactCount > 0) {
        SortedContacts = static_cast<ContactRecord**>(MemAlloc(MEM_HERE, sizeof(ContactRecord*) * ContactCount));
    }
    // Per contact: whether it is a special point (named ones only).
    std::vector<char> special(static_cast<size_t>(std::max(ContactCount, 0)), 0);
    for (int i = 0; i < ContactCount; ++i)
        if (ContactTable[i].name[0]) special[static_cast<size_t>(i)] = IsSpecialPoint(ContactTable[i].name);
    const auto isSpecial = [&](const ContactRecord* c) { return special[static_cast<size_t>(c - ContactTable)] != 0; };
    if (SortedContacts) {
        for (int i = 0; i < ContactCount; ++i)
            if (ContactTable[i].name[0]) SortedContacts[NamedContactCount++] = &ContactTable[i];
        SortIfNeeded(SortedContacts, SortedContacts + NamedContactCount,
                     [&](const ContactRecord* a, const ContactRecord* b) {
                         return PointBefore(a->name, isSpecial(a), b->name, isSpecial(b));
                     });
    }
    CoreHooks.pumpEventsIfDue();

    // Connectors, in table order of their first contact.
    std::vector<JackRecord> jacks;
    std::vector<int> capacity;
    std::unordered_map<uint32_t, std::vector<int>> byHash;
    auto newJack = [&](const char* name, uint32_t hash, uint32_t flags, int room) {
        JackRecord j = {};
        CopyField(j.name, sizeof j.name, name);
        j.hash = hash;
        j.flags = flags;
        j.contacts = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t) * room));
        jacks.push_back(j);
        capacity.push_back(j.contacts ? room : 0);
        byHash[hash].push_back(static_cast<int>(jacks.size()) - 1);
        return static_cast<int>(jacks.size()) - 1;
    };
    auto append = [&](int j, int contact) {
        JackRecord& jr = jacks[j];
        if (jr.contactCount >= capacity[j]) {
            auto* grown = static_cast<int32_t*>(
                MemRealloc(MEM_HERE, jr.contacts, sizeof(int32_t) * (capacity[j] + 128)));
            if (!grown) return;
            jr.contacts = grown;
            capacity[j] += 128;
        }
        jr.contacts[jr.contactCount++] = contact;
    };
    auto warnMixed = [](const char* name) {
        MsgBoxInfo("Предупреждение!\n\nРазъем %s описан и как содержащий контакты, и как одноконтактный!",
                   name);
    };
    for (int i = 0; i < ContactCount; ++i) {
        ContactRecord& c = ContactTable[i];
        if (!c.name[0]) continue;
        if (!IsMain(c.instr[0]))
            for (int s = 1; s < 4 && c.instr[s]; ++s)
                if (IsMain(c.instr[s])) {
                    std::swap(c.instr[0], c.instr[s]);
                    std::swap(c.chan[0], c.chan[s]);
                    break;
                }
        char conn[32];
        const bool pin = ConnectorOf(c.name, conn);
        const uint32_t hash = HashName(conn);
        int found = -1;
        auto hit = byHash.find(hash);
        if (hit != byHash.end())
            for (int j : hit->second)
                if (CollateUutNames(jacks[j].name, conn) == 0) {
                    found = j;
                    break;
                }
        if (!pin) {
            int j = newJack(conn, hash, JACK_SINGLE, 1);
            append(j, i);
            if (found >= 0) {
                warnMixed(conn);
                jacks[j].flags |= JACK_MARK;
            }
            continue;
        }
        int j = found;
        if (j >= 0 && (jacks[j].flags & JACK_SINGLE)) {
            if (!(jacks[j].flags & JACK_MARK)) {
                warnMixed(conn);
                jacks[j].flags |= JACK_MARK;
            }
            int next = -1;
            for (int k : hit->second)
                if (k > j && !(jacks[k].flags & JACK_SINGLE) && CollateUutNames(jacks[k].name, conn) == 0) {
                    next = k;
                    break;
                }
            j = next;
        }
        if (j < 0) j = newJack(conn, hash, 0, 128);
        append(j, i);
    }

    MaxJackContacts = 0;
    if (!jacks.empty()) {
        JackTable = static_cast<JackRecord*>(MemAlloc(MEM_HERE, sizeof(JackRecord) * jacks.size()));
        if (!JackTable) {
            for (JackRecord& j : jacks) MemFree(j.contacts);
            jacks.clear();
        }
    }
    for (JackRecord& j : jacks) {
        MaxJackContacts = std::max(MaxJackContacts, j.contactCount);
        if (j.contactCount > 1) {
            auto* exact = static_cast<int32_t*>(MemRealloc(MEM_HERE, j.contacts, sizeof(int32_t) * j.contactCount));
            if (exact) j.contacts = exact;
        }
        j.flags &= ~JACK_MARK;
    }
    CoreHooks.pumpEventsIfDue();
    {
        struct Named {
            bool special;
            JackRecord jack;
        };
        std::vector<Named> named;
        named.reserve(jacks.size());
        for (const JackRecord& j : jacks) named.push_back({IsSpecialPoint(j.name), j});
        std::stable_sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
            return PointBefore(a.jack.name, a.special, b.jack.name, b.special);
        });
        for (size_t k = 0; k < named.size(); ++k) jacks[k] = named[k].jack;
    }
    for (JackRecord& j : jacks)
        if (j.contactCount > 1)
            SortIfNeeded(j.contacts, j.contacts + j.contactCount, [&](int32_t a, int32_t b) {
                return PointBefore(ContactTable[a].name, special[static_cast<size_t>(a)] != 0, ContactTable[b].name,
                                   special[static_cast<size_t>(b)] != 0);
            });
    JackCount = static_cast<int32_t>(jacks.size());
    if (JackTable) std::copy(jacks.begin(), jacks.end(), JackTable);
    // Every contact is in exactly one connector's list: its index follows the
    // list it is in, whatever the letter case of the names.
    for (int j = 0; j < JackCount; ++j)
        for (int k = 0; k < JackTable[j].contactCount; ++k) ContactTable[JackTable[j].contacts[k]].jack = j;
    CoreHooks.pumpEventsIfDue();

    if (NamedContactCount > 0) {
        // Sized by what it holds: every contact with a hash.
        size_t hashed = 0;
        for (int i = 0; i < ContactCount; ++i) hashed += ContactTable[i].hash != 0;
        if (hashed)
            ContactHashIndex = static_cast<HashIndexEntry*>(MemAlloc(MEM_HERE, sizeof(HashIndexEntry) * hashed));
        if (ContactHashIndex) {
            for (int i = 0; i < ContactCount; ++i)
                if (ContactTable[i].hash) ContactHashIndex[ContactHashCount++] = {ContactTable[i].hash, i};
            SortHashIndex(ContactHashIndex, ContactHashCount);
        }
        if (SwitchChanCount > 0) {
            ChannelHashIndex = static_cast<HashIndexEntry*>(MemAlloc(MEM_HERE, sizeof(HashIndexEntry) * SwitchChanCount));
            if (ChannelHashIndex) {
                for (int i = 0; i < SwitchChanCount; ++i)
                    if (SwitchChans[i].uutHash) ChannelHashIndex[ChannelHashCount++] = {SwitchChans[i].uutHash, i};
                SortHashIndex(ChannelHashIndex, ChannelHashCount);
                BuildChannelKeys();
            }
        }
    }
    UpdateSelfTestItem();
}

int BuildContactTableNow(int resetNames) {
    if (!ExcludedJackNames.empty()) {
        LogMsg(LOG_WARNING, "    Отключение разъемов %s снято: соединения ОК описаны заново, их контакты проверяются.\n",
               ExcludedJackNames.c_str());
        ExcludedJackNames.clear();
    }
    std::memset(CmdLineNames, 0, sizeof CmdLineNames);
    ConnTextCrc = 0;
    ConnOwnerStep = nullptr;
    ChainTextCrc = 0;
    ChainOwnerStep = nullptr;
    ContactCount = 0;
    NamedContactCount = 0;
    long total = 0;
    for (int i = 0; i < InstrCount; ++i) {
        total += InstrList[i]->chanCount;
        // A channel left out below must not keep an index into the old table.
        for (int c = 0; c < InstrList[i]->chanCount; ++c) InstrList[i]->chans[c].contactIndex = -1;
    }
    if (total == 0) {
        ReleaseContactTables();
        return -1;
    }
    ReleaseContactTables();
    ContactTable = static_cast<ContactRecord*>(MemCalloc(MEM_HERE, sizeof(ContactRecord) * total));
    if (!ContactTable) return -1;
    ClearChainModel();

    if (resetNames) {
        for (int i = 0; i < InstrCount; ++i) {
            InstrRecord* r = InstrList[i];
            for (int c = 0; c < r->chanCount; ++c) {
                ChannelRecord& ch = r->chans[c];
                if (!ch.cfgHash) continue;
                std::memcpy(ch.curName, ch.cfgName, sizeof ch.curName);
                ch.curHash = ch.cfgHash;
                if (!IsMain(r)) {
                    std::memcpy(ch.uutName, ch.cfgName, sizeof ch.uutName);
                    ch.uutHash = ch.cfgHash;
                }
            }
        }
        // A renamed channel is found by its configured name again.
        RebuildChannelNameIndex();
    }

    // Look-up of the contacts made so far by the hash their match uses.
    HashSlots byHash;
    byHash.Reset(static_cast<size_t>(total));
    auto own = [&](int i, InstrRecord* r, int c) {
        ContactRecord& k = ContactTable[ContactCount];
        k.instr[0] = r;
        k.chan[0] = c;
        ChannelRecord& ch = r->chans[c];
        ch.contactIndex = ContactCount;
        ch.uutName[0] = '\0';
        ch.uutHash = 0;
        ch.instrIndex = i;
        ch.chanIndex = c;
        if (ch.curHash) byHash.Insert(ch.curHash, ContactCount);
        ++ContactCount;
    };
    for (int i = 0; i < InstrCount; ++i)
        if (IsMain(InstrList[i]))
            for (int c = 0; c < InstrList[i]->chanCount; ++c) own(i, InstrList[i], c);
    for (int i = 0; i < InstrCount; ++i)
        if (!IsMain(InstrList[i]) && (InstrList[i]->flags & INSTR_STERNLOOM))
            for (int c = 0; c < InstrList[i]->chanCount; ++c) own(i, InstrList[i], c);

    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        if (IsMain(r) || (r->flags & INSTR_STERNLOOM)) continue;
        for (int c = 0; c < r->chanCount; ++c) {
            ChannelRecord& ch = r->chans[c];
            int match = -1;
            if (ch.curName[0])
                match = byHash.Find(ch.curHash, [&](int32_t k) {
                    const ContactRecord& kc = ContactTable[k];
                    const InstrRecord* owner = kc.instr[0];
                    const bool switching = IsMain(owner) || (owner->flags & INSTR_STERNLOOM);
                    const char* other = switching ? owner->chans[kc.chan[0]].curName : kc.name;
                    return CollateChanNames(other, ch.curName) == 0;
                });
            if (match < 0) {
                if (!ch.cfgName[0] && !ch.curName[0]) continue;
                if (!ch.curName[0]) {
                    std::memcpy(ch.curName, ch.cfgName, sizeof ch.curName);
                    ch.curHash = ch.cfgHash;
                }
                ContactRecord& k = ContactTable[ContactCount];
                k.instr[0] = r;
                k.chan[0] = c;
                std::memcpy(k.name, ch.curName, sizeof k.name);
                k.hash = ch.curHash;
                std::memcpy(ch.uutName, ch.curName, sizeof ch.uutName);
                ch.uutHash = ch.curHash;
                ch.contactIndex = ContactCount;
                ch.instrIndex = i;
                ch.chanIndex = c;
                if (k.hash) byHash.Insert(k.hash, ContactCount);
                ++ContactCount;
                continue;
            }
            ContactRecord& k = ContactTable[match];
            int slot = 0;
            while (slot < 4 && k.instr[slot]) ++slot;
            if (slot == 4) {
                MsgBoxError("Error instruments.cfg - more than 4 chans with same name!!!");
                // The look-ups follow the table as it now stands.
                BuildContactIndexNow();
                return -1;
            }
            k.instr[slot] = r;
            k.chan[slot] = c;
            if (!ch.curName[0]) {
                std::memcpy(ch.curName, ch.cfgName, sizeof ch.curName);
                ch.curHash = ch.cfgHash;
            }
            std::memcpy(ch.uutName, ch.curName, sizeof ch.uutName);
            ch.uutHash = ch.curHash;
            ch.contactIndex = match;
            ch.instrIndex = i;
            ch.chanIndex = c;
        }
    }
    BuildContactIndexNow();
    return 0;
}

}  // namespace

int FindChannelByKey(const char* name) {
    ChannelKeyIndex& keys = ChannelKeys();
    if (!keys.builtFor || keys.builtFor != ChannelHashIndex) return -2;
    // The connection description sets the letter-case rule after the tables are built.
    if (keys.caseSensitive != (UutNamesCaseSensitive != 0)) BuildChannelKeys();
    const std::string key = ChannelKey(name, HashName(name), keys.caseSensitive);
    // Descriptions name the points of a connector in order: the channel
    // after the last one found is tried first, from the keys in channel
    // order, before a probe into the table (where each look-up is a miss of
    // the cache once the station outgrows it).
    int32_t& lastOfConnector = keys.lastOf[ChannelKeyIndex::Connector(name)];
    const int32_t next = keys.last + 1;
    if (keys.Holds(next, key)) return keys.last = lastOfConnector = next;
    if (const int32_t after = lastOfConnector + 1; after != next && keys.Holds(after, key))
        return keys.last = lastOfConnector = after;
    const int32_t chan = keys.Find(key, ChannelKeyIndex::Hash(key)).chan;
    if (chan >= 0) keys.last = lastOfConnector = chan;
    return chan;
}

void ClearChainModel() {
    if (!d6483) return;
    ClearCheckListCounts();
    ConfigBlock& d = *d6483;
    if (d.chains) {
        for (int i = 0; i < d.chainCount; ++i) MemFree(d.chains[i].contacts);
        // The table is zero past its count (every writer appends at the count
        // and clears the places it leaves): zeroing the chains in use zeroes
        // all MaxPoints places, without writing over the whole table (several
        // megabytes on a large station) at every translation.
        const int32_t used = std::min(d.chainCount, std::max(MaxPoints, 0));
        if (used > 0) std::memset(d.chains, 0, sizeof(ChainRecord) * static_cast<size_t>(used));
    }
    d.chainCount = 0;
    if (d.pointChain && MaxPoints > 0) MemFillDwords(d.pointChain, static_cast<uint32_t>(NO_CHAIN), MaxPoints);
    if (d.groups) {
        for (int i = 0; i < d.groupCount; ++i) {
            GroupEquivRecord& g = d.groups[i];
            if (g.contactCount > 1) MemFree(g.contacts);
            if (g.chainCount > 1) MemFree(g.chains);
            if (g.elementCount > 1) MemFree(g.elements);
        }
        MemFree(d.groups);
        d.groups = nullptr;
    }
    d.groupCount = 0;
    MemFree(d.elements);
    d.elements = nullptr;
    d.elementCount = 0;
    MemFree(d.pairs);
    d.pairs = nullptr;
    d.pairCount = 0;
    MemFree(d.relays);
    d.relays = nullptr;
    d.relayCount = 0;
}

int FindInstrTypeIndex(const char* typeName) {
    if (!typeName) return -1;
    for (int g = 0; g < InstrTypeGroupCount; ++g)
        if (InstrTypeGroupSizes[g] > 0 && EqualNoCaseAscii(InstrTypeGroups[g][0]->typeName, typeName)) return g;
    return -1;
}

int FindInstrModelIndex(const char* model) {
    if (!model) return -1;
    for (int g = 0; g < InstrTypeGroupCount; ++g)
        if (InstrTypeGroupSizes[g] > 0 && EqualNoCaseAscii(InstrTypeGroups[g][0]->model, model)) return g;
    return -1;
}

InstrRecord* FindInstrBySession(uint32_t session) {
    for (int i = 0; i < InstrCount; ++i)
        if (InstrList[i]->session == session) return InstrList[i];
    return nullptr;
}
