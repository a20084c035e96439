// UUT points: the channels found by name, the naming of points by the
// connection description, and the sorted list of instrument connectors.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/common.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

namespace {

// One block holds the pin texts of all connectors, and the pins of the InstrJackList entries point
// into it. They become invalid as soon as the list is freed or rebuilt.
char* g_pinPool = nullptr;

// While a connection text is translated, the named points by hash, kept in
// step with every name AssignUutPoint gives or takes, so that the search for
// an existing point is no scan of the whole table per statement.
bool g_indexActive = false;
// Maps a name's hash to an index in ContactTable. Different names can share a hash, so several
// entries per key are allowed and a hit must still be compared by name.
std::unordered_multimap<uint32_t, int> g_pointsByHash;

// Removes the one entry that leads to this point and leaves others with the same hash in place. It
// returns right after the erase because the iterator is no longer valid. A missing entry is no
// error.
void IndexRemove(uint32_t hash, int point) {
    auto range = g_pointsByHash.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == point) {
            g_pointsByHash.erase(it);
            return;
        }
}

bool IsMainInstr(const InstrRecord* r) { return r && (r->flags & INSTR_MAIN); }

}  // namespace

// Compares UUT names under their own case setting; ChanCollate does the same for channel names,
// and the two settings are independent.
int UutCollate(const char* a, const char* b) {
    return UutNamesCaseSensitive ? CollateContactNames(a, b) : CollateNamesNoCase(a, b);
}

int ChanCollate(const char* a, const char* b) {
    return ChanNamesCaseSensitive ? CollateContactNames(a, b) : CollateNamesNoCase(a, b);
}

// Fills the slots of point from 0 up with the channels that currently bear the name, in InstrList
// order, and returns their number. At most one channel per instrument and four in all are taken;
// unused slots stay null.
int FindChannelsByName(const char* name, ContactRecord* point) {
    const uint32_t h = HashName(name);
    for (int s = 0; s < 4; ++s) {
        point->instr[s] = nullptr;
        point->chan[s] = 0;
    }
    int n = 0;
    for (int i = 0; i < InstrCount && n < 4; ++i) {
        InstrRecord* r = InstrList[i];
        if (!r->chanIndex || r->indexCount <= 0) continue;
        const HashIndexEntry* begin = r->chanIndex;
        const HashIndexEntry* end = r->chanIndex + r->indexCount;
        // The binary search needs chanIndex sorted by ascending id. It lands on the first entry
        // with the hash, and the loop below walks through all entries that share it.
        const HashIndexEntry* it = std::lower_bound(
            begin, end, h, [](const HashIndexEntry& e, uint32_t v) { return e.id < v; });
        for (; it != end && it->id == h; ++it) {
            const ChannelRecord& ch = r->chans[it->index];
            // Equal hashes do not prove equal names, so the name is compared too. A channel whose
            // current name was blanked by AssignUutPoint is no longer found here.
            if (ch.curName[0] && ChanCollate(ch.curName, name) == 0) {
                point->instr[n] = r;
                point->chan[n] = it->index;
                ++n;
                break;
            }
        }
    }
    return n;
}

// Gives the UUT name in point to the channels called channelName. It checks that the channels are
// free, looks for a contact already bearing the name, then either renames the first channel's
// contact or, with addMode, adds the channels to the existing one. Returns 0, or -1 with a message
// in errorText, which needs room for 256 characters.
int AssignUutPoint(const char* channelName, ContactRecord* point, int addMode, char* errorText) {
    ContactRecord found = {};
    const int n = FindChannelsByName(channelName, &found);
    if (n == 0) {
        std::snprintf(errorText, 256, "Контакт \"%s\" не определен ни в одном из инструментов", channelName);
        return -1;
    }
    for (int s = 0; s < n; ++s) {
        ChannelRecord& ch = found.instr[s]->chans[found.chan[s]];
        // A channel may be taken when it has no UUT name, still bears its own name or already
        // bears this one. Any other name means it belongs to another contact.
        if (!ch.uutName[0]) {
            std::memcpy(ch.uutName, point->name, sizeof ch.uutName);
            ch.uutHash = point->hash;
        } else if (ch.uutHash == ch.curHash && UutCollate(ch.uutName, ch.curName) == 0) {
            // the channel's own name: free
        } else if (ch.uutHash == point->hash && UutCollate(ch.uutName, point->name) == 0) {
            // already given to this point
        } else {
            std::snprintf(errorText, 256, "Канал \"%s\" инструмента %s уже распределен контакту \"%s\" ОК", ch.curName,
                          found.instr[s]->name, ch.uutName);
            return -1;
        }
    }
    int existing = -1;
    if (g_indexActive) {
        // Entries of equal hash come in no useful order, so the lowest index is kept. This gives
        // the same contact as the table scan below, which stops at its first match.
        auto range = g_pointsByHash.equal_range(point->hash);
        for (auto it = range.first; it != range.second; ++it)
            if (ContactTable[it->second].hash == point->hash && UutCollate(ContactTable[it->second].name, point->name) == 0 &&
                (existing < 0 || it->second < existing))
                existing = it->second;
    } else {
        for (int i = 0; i < ContactCount; ++i)
            if (ContactTable[i].hash == point->hash && UutCollate(ContactTable[i].name, point->name) == 0) {
                existing = i;
                break;
            }
    }
    if (existing < 0) {
        // No contact has the name yet, so the contact that the first found channel belongs to
        // takes it.
        const int pi = found.instr[0]->chans[found.chan[0]].contactIndex;
        if (pi < 0 || pi >= ContactCount) {
            std::snprintf(errorText, 256, "Контакт \"%s\" не определен ни в одном из инструментов", channelName);
            return -1;
        }
        ContactRecord& k = ContactTable[pi];
        if (g_indexActive) {
            // The old hash is still needed to find the index entry, so this must come before the
            // contact gets its new hash. A hash of 0 marks a contact that is not in the index.
            if (k.hash) IndexRemove(k.hash, pi);
            g_pointsByHash.emplace(point->hash, pi);
        }
        std::memcpy(k.name, point->name, sizeof k.name);
        k.hash = point->hash;
        // The name goes to all channels of the contact, not only those found by name. The loop
        // ends at the first empty slot, which relies on the slots being filled without gaps.
        for (int s = 0; s < 4 && k.instr[s]; ++s) {
            ChannelRecord& ch = k.instr[s]->chans[k.chan[s]];
            std::memcpy(ch.uutName, point->name, sizeof ch.uutName);
            ch.uutHash = point->hash;
            ch.contactIndex = pi;
        }
        return 0;
    }
    ContactRecord& k = ContactTable[existing];
    // The contact already has the last found channel in its first slot, and that instrument is not
    // a main one: nothing is left to do, even without addMode.
    if (k.instr[0] && !IsMainInstr(k.instr[0]) && k.instr[0] == found.instr[n - 1] && k.chan[0] == found.chan[n - 1])
        return 0;
    if (!addMode) {
        std::snprintf(errorText, 256, "Повторное определение контакта OК \"%s\"", point->name);
        return -1;
    }
    for (int s = 0; s < n; ++s) {
        InstrRecord* r = found.instr[s];
        const int c = found.chan[s];
        bool same = false, sameInstr = false;
        int freeSlot = -1;
        // All four slots are looked at before deciding, so a channel already present is recognised
        // even behind a free slot. It is skipped, while a second channel of the same instrument is
        // refused.
        for (int t = 0; t < 4; ++t) {
            if (!k.instr[t]) {
                if (freeSlot < 0) freeSlot = t;
                continue;
            }
            if (k.instr[t] == r && k.chan[t] == c) same = true;
            else if (k.instr[t] == r) sameInstr = true;
        }
        if (same) continue;
        if (sameInstr) {
            std::snprintf(errorText, 256, "Контакт OК \"%s\": нельзя назначить два канала одного инструмента",
                          point->name);
            return -1;
        }
        if (freeSlot < 0) {
            std::snprintf(errorText, 256,
                          "На один контакт ОК \"%s\" не может быть подключено более 4 каналов инструментов!",
                          point->name);
            return -1;
        }
        ChannelRecord& ch = r->chans[c];
        const int old = ch.contactIndex;
        // A channel belongs to one contact at a time. Its former contact loses its name and its
        // index entry before the channel is moved over.
        if (old >= 0 && old < ContactCount && old != existing) {
            ContactRecord& o = ContactTable[old];
            if (g_indexActive && o.hash) IndexRemove(o.hash, old);
            o.name[0] = '\0';
            o.hash = 0;
            // The channel leaves its former point.
            for (int t = 0; t < 4; ++t)
                if (o.instr[t] == r && o.chan[t] == c) {
                    // The later slots move down to close the gap: removing slot 1 shifts 2 and 3
                    // to 1 and 2 and empties 3. Loops that stop at the first null slot depend on
                    // this.
                    for (int u = t; u < 3; ++u) {
                        o.instr[u] = o.instr[u + 1];
                        o.chan[u] = o.chan[u + 1];
                    }
                    o.instr[3] = nullptr;
                    o.chan[3] = 0;
                    break;
                }
        }
        k.instr[freeSlot] = r;
        k.chan[freeSlot] = c;
        // With its current name blank the channel cannot be found by FindChannelsByName again;
        // from here on it goes by the contact's UUT name.
        ch.curName[0] = '\0';
        ch.curHash = 0;
        std::memcpy(ch.uutName, k.name, sizeof ch.uutName);
        ch.uutHash = k.hash;
        ch.contactIndex = existing;
    }
    return 0;
}

// Call this when ContactTable is filled, before a run of AssignUutPoint calls, and close it with
// EndPointIndex. While the index is active, a name changed elsewhere in the table would not be
// seen by the search. Contacts with hash 0 are left out.
void BeginPointIndex() {
    g_pointsByHash.clear();
    g_pointsByHash.reserve(static_cast<size_t>(ContactCount > 0 ? ContactCount : 1));
    for (int i = 0; i < ContactCount; ++i)
        if (ContactTable[i].hash) g_pointsByHash.emplace(ContactTable[i].hash, i);
    g_indexActive = true;
}

// Later calls of AssignUutPoint go back to scanning the table.
void EndPointIndex() {
    g_indexActive = false;
    g_pointsByHash.clear();
}

// InstrJackCount covers only entries already stored, so a list left half built by a failed
// allocation can be released here too. Pointers and count are reset, ready for the next build.
void FreeInstrJacksList() {
    for (int i = 0; i < InstrJackCount; ++i) MemFree(InstrJackList[i]);
    MemFree(InstrJackList);
    InstrJackList = nullptr;
    InstrJackCount = 0;
    MemFree(g_pinPool);
    g_pinPool = nullptr;
}

// Groups the channels by connector in two passes: the first counts the channels of each connector
// to size the entries, the second collects the different pins. Returns 0, also when there are no
// connectors, and -1 when memory runs out, with the list then empty.
int BuildInstrJacksList(int useConfiguredNames) {
    FreeInstrJacksList();
    struct Conn {
        std::string name;
        int channels;
    };
    std::vector<Conn> conns;
    auto nameOf = [&](const ChannelRecord& ch) { return useConfiguredNames ? ch.cfgName : ch.curName; };
    // The exclusion goes by the configured name even when the list is built from current names, so
    // renaming such a channel does not bring it in.
    auto skipped = [&](const ChannelRecord& ch) {
        return &ch == ExtLcrChannel || CompareNamesNoCase(ch.cfgName, "EXTLCR_CONNECT") == 0 ||
               CompareNamesNoCase(ch.cfgName, "ZE1920CONNECT") == 0;
    };
    // The connector is the part before the first colon: "X1:12" gives connector X1 and pin 12. A
    // name without a colon is a connector as a whole, with an empty pin.
    auto connectorOf = [](const char* n) {
        const char* colon = std::strchr(n, ':');
        return colon ? std::string(n, colon) : std::string(n);
    };
    int total = 0;
    for (int i = 0; i < InstrCount; ++i)
        for (int c = 0; c < InstrList[i]->chanCount; ++c) {
            const ChannelRecord& ch = InstrList[i]->chans[c];
            if (skipped(ch) || !nameOf(ch)[0]) continue;
            std::string conn = connectorOf(nameOf(ch));
            auto it = std::find_if(conns.begin(), conns.end(),
                                   [&](const Conn& e) { return ChanCollate(e.name.c_str(), conn.c_str()) == 0; });
            // This counts channels, not different pins, so it is an upper bound for the entry's
            // pin array and repeated pins cannot overrun it.
            if (it == conns.end()) conns.push_back({conn, 1});
            else ++it->channels;
            ++total;
        }
    if (conns.empty()) return 0;
    InstrJackList = static_cast<InstrJackEntry**>(MemCalloc(MEM_HERE, sizeof(InstrJackEntry*) * conns.size()));
    // The pool gets 32 bytes per counted channel, 64 such places to spare and one byte for the
    // opening empty string: 100 channels give 164 * 32 + 1 = 5249 bytes.
    g_pinPool = static_cast<char*>(MemCalloc(MEM_HERE, static_cast<size_t>(total + 64) * 32 + 1));
    if (!InstrJackList || !g_pinPool) {
        FreeInstrJacksList();
        return -1;
    }
    size_t used = 1;  // the empty string that opens the pool
    for (const Conn& e : conns) {
        auto* entry = static_cast<InstrJackEntry*>(
            MemCalloc(MEM_HERE, sizeof(InstrJackEntry) + sizeof(const char*) * static_cast<size_t>(e.channels)));
        if (!entry) {
            FreeInstrJacksList();
            return -1;
        }
        std::snprintf(entry->name, sizeof entry->name, "%s", e.name.c_str());
        // The count grows only with a stored entry, which is what lets the failure path above free
        // exactly what exists.
        InstrJackList[InstrJackCount++] = entry;
    }
    std::sort(InstrJackList, InstrJackList + InstrJackCount,
              [](const InstrJackEntry* a, const InstrJackEntry* b) { return ChanCollate(a->name, b->name) < 0; });
    for (int j = 0; j < InstrJackCount; ++j) {
        InstrJackEntry* entry = InstrJackList[j];
        for (int i = 0; i < InstrCount; ++i)
            for (int c = 0; c < InstrList[i]->chanCount; ++c) {
                const ChannelRecord& ch = InstrList[i]->chans[c];
                // The same filter as in the counting pass must apply here, or the pins found could
                // outnumber the room allotted to them.
                if (skipped(ch) || !nameOf(ch)[0]) continue;
                const char* n = nameOf(ch);
                if (ChanCollate(connectorOf(n).c_str(), entry->name) != 0) continue;
                const char* colon = std::strchr(n, ':');
                const char* pin = colon ? colon + 1 : "";
                bool have = false;
                // Channels of several instruments can lead to the same pin; it is stored once,
                // compared under the channel names' case setting.
                for (int k = 0; k < entry->pinCount && !have; ++k) have = ChanCollate(entry->pins[k], pin) == 0;
                if (have) continue;
                // A name without a pin shares the empty string at the start of the pool and uses
                // up no room.
                const char* stored = g_pinPool;
                if (pin[0]) {
                    stored = g_pinPool + used;
                    size_t len = std::strlen(pin);
                    std::memcpy(g_pinPool + used, pin, len + 1);
                    used += len + 1;
                }
                entry->pins[entry->pinCount++] = stored;
            }
        // Sorting waits until the connector's pins are complete. It uses CollateContactNames
        // whatever the case setting, unlike the order of the connectors.
        std::sort(entry->pins, entry->pins + entry->pinCount,
                  [](const char* a, const char* b) { return CollateContactNames(a, b) < 0; });
    }
    return 0;
}
