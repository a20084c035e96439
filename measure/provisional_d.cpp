// PROVISIONAL: the working chain list and the group-equivalent points,
// until the group searches are built.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/common.h"
#include "measure/Meas6483.h"

namespace {

// Derives two working structures from the chains: a filtered copy with all contacts in one pool,
// and groups of chains and elements that hang together electrically. BuildWorkChains counts what
// passes ChainOptionMask, grows the arrays, then fills them; the room variables hold allocated
// sizes, apart from the counts in use. BuildGE_ChainsInPlace links element ends to chains, gives
// each chain without elements its own group, and grows the other groups from seed elements. ListOf
// and FreeGroup share one rule: a single entry may live inside the record itself and is then not
// freed.
int32_t XChainRoom = 0;
int32_t XChainPoolRoom = 0;

// The address test works only while the record stays where it was filled; in a moved copy,
// contacts would still point into the old record.
void FreeGroup(GroupEquivRecord& g) {
    if (g.contactCount > 1 || (g.contacts && g.contacts != &g.singleContact)) MemFree(g.contacts);
    if (g.chainCount > 1) MemFree(g.chains);
    if (g.elementCount > 1) MemFree(g.elements);
}

// Returns the record's own field for one entry unless separate is set, null for an empty list or
// failed allocation, and otherwise an array the record owns.
int32_t* ListOf(const std::vector<int32_t>& v, int32_t* single, bool separate) {
    if (v.size() == 1 && !separate) {
        *single = v[0];
        return single;
    }
    if (v.empty()) return nullptr;
    auto* a = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t) * v.size()));
    if (a) std::copy(v.begin(), v.end(), a);
    return a;
}

}  // namespace

// The counts are cleared first, so every early return leaves an empty list.
void BuildWorkChains() {
    XChainCount = 0;
    XChainContactPoolUsed = 0;
    if (!d6483 || !d6483->chains) return;
    const ConfigBlock& d = *d6483;
    int32_t need = 0, pool = 0;
    for (int i = 0; i < d.chainCount; ++i)
        if (ChainOptionMask == 0 || (d.chains[i].optionMask & ChainOptionMask)) {
            ++need;
            pool += d.chains[i].contactCount;
        }
    if (need > XChainRoom || !XChains) {
        // The extra entry keeps the size above zero when nothing passes the mask. It also counts
        // as room: after a need of 3, a later need of 4 fits without growing.
        auto* grown = static_cast<ChainRecord*>(MemRealloc(MEM_HERE, XChains, sizeof(ChainRecord) * (need + 1)));
        if (!grown) return;
        XChains = grown;
        XChainRoom = need + 1;
    }
    // The pool must reach its full size before the fill, because the records keep pointers into it
    // that a later move would break.
    if (pool > XChainPoolRoom || !XChainContactPool) {
        auto* grown = static_cast<int32_t*>(MemRealloc(MEM_HERE, XChainContactPool, sizeof(int32_t) * (pool + 1)));
        if (!grown) return;
        XChainContactPool = grown;
        XChainPoolRoom = pool + 1;
    }
    for (int i = 0; i < d.chainCount; ++i) {
        const ChainRecord& c = d.chains[i];
        if (!(ChainOptionMask == 0 || (c.optionMask & ChainOptionMask))) continue;
        ChainRecord& x = XChains[XChainCount++];
        x = c;
        // Filtering shifts positions, so the configuration's number is kept: if chains 0 and 2
        // pass, work chain 1 has index 2.
        x.index = i;
        // The record copy still points at the configuration's contacts; from here on the work
        // chain has its own.
        x.contacts = XChainContactPool + XChainContactPoolUsed;
        if (c.contactCount > 0) std::memcpy(x.contacts, c.contacts, sizeof(int32_t) * c.contactCount);
        XChainContactPoolUsed += c.contactCount;
    }
}

// Replaces the caller's groups, so on entry *groups must be null or match *groupCount. Returns 0,
// or -1 without memory, when the old groups are already gone.
int BuildGE_ChainsInPlace(ChainRecord* chains, int32_t chainCount, ElementRecord* elements, int32_t elementCount,
                          GroupEquivRecord** groups, int32_t* groupCount) {
    for (int e = 0; e < elementCount; ++e) {
        ElementRecord& el = elements[e];
        // -1 stays for an end found in no chain that passes the mask. If several chains hold the
        // contact, the last one wins.
        el.chain1 = el.chain2 = -1;
        for (int c = 0; c < chainCount; ++c) {
            if (!(ChainOptionMask == 0 || (chains[c].optionMask & ChainOptionMask))) continue;
            for (int k = 0; k < chains[c].contactCount; ++k) {
                if (chains[c].contacts[k] == el.contact1) el.chain1 = c;
                else if (chains[c].contacts[k] == el.contact2) el.chain2 = c;
            }
        }
    }
    if (*groups) {
        for (int i = 0; i < *groupCount; ++i) FreeGroup((*groups)[i]);
        MemFree(*groups);
    }
    *groups = nullptr;
    *groupCount = 0;
    if (chainCount + elementCount == 0) return 0;
    // Each chain and each element starts at most one group, so this array never has to grow and
    // pointers into its own records stay valid. The zero fill also supplies the starting flags and
    // element counts.
    auto* out = static_cast<GroupEquivRecord*>(
        MemCalloc(MEM_HERE, sizeof(GroupEquivRecord) * static_cast<size_t>(chainCount + elementCount)));
    if (!out) {
        ShowStatusError("%s", "Недостаточно памяти для выполнения операции!");
        return -1;
    }
    int n = 0;
    std::vector<char> touched(static_cast<size_t>(chainCount), 0);
    for (int e = 0; e < elementCount; ++e) {
        if (elements[e].chain1 >= 0) touched[elements[e].chain1] = 1;
        if (elements[e].chain2 >= 0) touched[elements[e].chain2] = 1;
    }
    for (int c = 0; c < chainCount; ++c) {
        if (touched[c]) continue;
        GroupEquivRecord& g = out[n++];
        g.flags = chains[c].checkStatus;
        g.contactCount = 1;
        // The first contact stands for the whole chain; -1 marks a chain without contacts.
        g.singleContact = chains[c].contactCount > 0 ? chains[c].contacts[0] : -1;
        g.contacts = &g.singleContact;
        g.chainCount = 1;
        g.singleChain = c;
        g.chains = &g.singleChain;
    }
    std::vector<char> used(static_cast<size_t>(elementCount), 0);
    for (int s = 0; s < elementCount; ++s) {
        if (used[s]) continue;
        const ElementRecord& seed = elements[s];
        used[s] = 1;
        // An element outside the mask is dropped only when neither end lies on a chain; it stays
        // marked as used, so no later group picks it up.
        if (!(ChainOptionMask == 0 || (seed.optionMask & ChainOptionMask)) && seed.chain1 < 0 && seed.chain2 < 0)
            continue;
        std::vector<int32_t> contacts{seed.contact1, seed.contact2}, chainList, elems{s};
        if (seed.chain1 >= 0) chainList.push_back(seed.chain1);
        if (seed.chain2 >= 0) chainList.push_back(seed.chain2);
        auto has = [](const std::vector<int32_t>& v, int32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); };
        // Passes repeat until one adds nothing, since a late element can connect an earlier one.
        // With elements 1-2, 3-4 and 2-3 and no chains, the first pass takes 2-3 and only the
        // second takes 3-4.
        for (bool grew = true; grew;) {
            grew = false;
            for (int e = s + 1; e < elementCount; ++e) {
                if (used[e]) continue;
                const ElementRecord& el = elements[e];
                bool joins = (el.chain1 >= 0 && has(chainList, el.chain1)) || (el.chain2 >= 0 && has(chainList, el.chain2)) ||
                             has(contacts, el.contact1) || has(contacts, el.contact2);
                if (!joins) continue;
                used[e] = 1;
                grew = true;
                elems.push_back(e);
                if (!has(contacts, el.contact1)) contacts.push_back(el.contact1);
                if (!has(contacts, el.contact2)) contacts.push_back(el.contact2);
                if (el.chain1 >= 0 && !has(chainList, el.chain1)) chainList.push_back(el.chain1);
                if (el.chain2 >= 0 && !has(chainList, el.chain2)) chainList.push_back(el.chain2);
            }
        }
        GroupEquivRecord& g = out[n++];
        g.contactCount = static_cast<int32_t>(contacts.size());
        g.contacts = ListOf(contacts, &g.singleContact, true);
        g.chainCount = static_cast<int32_t>(chainList.size());
        g.chains = ListOf(chainList, &g.singleChain, false);
        g.elementCount = static_cast<int32_t>(elems.size());
        g.elements = ListOf(elems, &g.singleElement, false);
        // The group carries the check status bits of all its chains together.
        for (int32_t c : chainList) g.flags |= chains[c].checkStatus;
    }
    *groups = out;
    *groupCount = n;
    return 0;
}
