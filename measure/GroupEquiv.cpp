// The lists of the current check, the working chains and the
// group-equivalent points, and the staging of groups of points onto the
// measuring buses.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "core/common.h"
#include "measure/Meas6483.h"
#include "measure/meas_internal.h"

// Turns chain and element tables into group-equivalent points, then lists the contacts of chosen
// points for a measurement. The check lists must be allocated first. BuildWorkChainsExcept copies
// the accepted chains into XChains, with their contacts packed in one pool. BuildGE_ChainsInPlace
// merges elements that share a contact or a chain into one point and gives each chain without
// elements a point of its own. The Collect functions then expand point indices into
// StagedContacts1 and StagedContacts2. Points hold indices, not copies, so they are read together
// with the chain and element arrays remembered at the last build.
int32_t CheckListRoom = 0;
// Borrowed from the caller of the builders and not freed here. The points index into both arrays,
// so the arrays must stay alive and in the same order for as long as the points are used.
ChainRecord* GroupEquivChains = nullptr;
ElementRecord* GroupEquivElements = nullptr;

namespace {

// The XChains array and its contact pool keep rooms of their own, because the pool is sized by the
// total number of contacts and may outgrow CheckListRoom.
int32_t XChainRoom = 0;
int32_t XChainPoolRoom = 0;
int32_t ZChainRoom = 0;

// Membership marks of the staging: a contact is staged once per list
// without searching the list.
int32_t* StageMarks = nullptr;
int32_t StageMarkRoom = 0;
int32_t StageStamp = 0;

// Makes room for at least `need` entries. A larger block comes back zeroed and the old contents
// are not copied, so pointers into the old block become invalid. On failure the old block and its
// room stay as they were.
template <class T>
bool Grow(T*& p, int32_t& room, int32_t need) {
    if (p && room >= need) return true;
    T* q = static_cast<T*>(MemCalloc(MEM_HERE, sizeof(T) * static_cast<size_t>(need)));
    if (!q) return false;
    MemFree(p);
    p = q;
    room = need;
    return true;
}

// A zero ChainOptionMask lets everything through; otherwise one common bit is enough. With mask 4,
// options 6 pass and options 3 do not.
bool PassesMask(uint32_t optionMask) { return ChainOptionMask == 0 || (optionMask & ChainOptionMask) != 0; }

// Gives each staging a new number, so old marks go stale without clearing the table. Zero is not
// handed out, since it is the value of a fresh mark. Before the counter can overflow, the marks
// are wiped and numbering restarts at 1, so that no old mark can match a reused stamp.
int32_t NewStamp() {
    if (++StageStamp == INT32_MAX) {
        if (StageMarks) std::memset(StageMarks, 0, sizeof(int32_t) * static_cast<size_t>(StageMarkRoom));
        StageStamp = 1;
    }
    return StageStamp;
}

}  // namespace

// Sizes the lists to the largest of MaxPoints, `points` and 16, and never shrinks them. A call
// that fits the present room keeps the contents.
int EnsureCheckLists(int32_t points) {
    const int32_t room = std::max({MaxPoints, points, 16});
    if (room > CheckListRoom) {
        // The old lists are dropped with their contents: they grow only
        // between searches (a new configuration or a larger point set).
        int32_t r = 0;
        MemFree(CheckPointList);
        CheckPointList = nullptr;
        bool ok = Grow(CheckPointList, r, room);
        for (int32_t** list : {&GroupList1, &GroupList2, &StagedContacts1, &StagedContacts2, &FaultyPoints, &ZChainPool}) {
            MemFree(*list);
            *list = nullptr;
            r = 0;
            ok = ok && Grow(*list, r, room);
        }
        MemFree(ResultPool);
        ResultPool = nullptr;
        r = 0;
        ok = ok && Grow(ResultPool, r, 2 * room);
        MemFree(ZChains);
        ZChains = nullptr;
        ZChainRoom = 0;
        ok = ok && Grow(ZChains, ZChainRoom, room);
        MemFree(StageMarks);
        StageMarks = nullptr;
        StageMarkRoom = 0;
        ok = ok && Grow(StageMarks, StageMarkRoom, room);
        StageStamp = 0;
        // After a failed allocation everything is released, including the result groups and the
        // group-equivalent points, so CheckListRoom never promises room that only some of the
        // lists have.
        if (!ok) {
            ReleaseCheckLists();
            return -1;
        }
        CheckListRoom = room;
        ClearCheckListCounts();
    }
    // These two are checked on each call, apart from the lists above. If the pool is replaced, the
    // contact pointers of chains built earlier no longer hold, so the chains must be built again.
    if (!Grow(XChains, XChainRoom, room) || !Grow(XChainContactPool, XChainPoolRoom, room)) return -1;
    return 0;
}

void ReleaseCheckLists() {
    for (int32_t** list : {&CheckPointList, &GroupList1, &GroupList2, &StagedContacts1, &StagedContacts2,
                           &FaultyPoints, &ZChainPool, &ResultPool, &XChainContactPool, &StageMarks}) {
        MemFree(*list);
        *list = nullptr;
    }
    MemFree(ZChains);
    ZChains = nullptr;
    MemFree(XChains);
    XChains = nullptr;
    MemFree(ResultGroups);
    ResultGroups = nullptr;
    // The count has to be intact here, because freeing the points walks the records to find their
    // separate lists.
    FreeGroupEquivArray(GroupEquivPoints, GroupEquivCount);
    GroupEquivPoints = nullptr;
    GroupEquivCount = 0;
    CheckListRoom = XChainRoom = XChainPoolRoom = ZChainRoom = StageMarkRoom = 0;
    StageStamp = 0;
    ClearCheckListCounts();
}

// ---- working chains -----------------------------------------------------------------

void BuildWorkChainsExcept(uint32_t exclusionFlags) {
    // The counts are cleared first, so a missing table or a shortage of memory leaves an empty set
    // of working chains rather than the previous one.
    XChainCount = 0;
    XChainContactPoolUsed = 0;
    if (!d6483 || !d6483->chains) return;
    int32_t contacts = 0;
    // Chains that are filtered out later are counted too, which makes this an upper bound for the
    // pool.
    for (int i = 0; i < d6483->chainCount; ++i) contacts += std::max(0, d6483->chains[i].contactCount);
    if (EnsureCheckLists(d6483->chainCount) < 0) return;
    // The pool gets its final size before the first chain points into it; growing it inside the
    // loop would leave the earlier chains with pointers into a freed block.
    if (contacts > XChainPoolRoom) {
        int32_t room = XChainPoolRoom;
        if (!Grow(XChainContactPool, room, contacts)) return;
        XChainPoolRoom = room;
    }
    for (int i = 0; i < d6483->chainCount; ++i) {
        const ChainRecord& c = d6483->chains[i];
        if (!PassesMask(c.optionMask) || (c.checkStatus & exclusionFlags)) continue;
        ChainRecord& w = XChains[XChainCount++];
        w = c;
        // Keeps the position in d6483->chains, since skipped chains make the working position
        // differ from it.
        w.index = i;
        w.contacts = XChainContactPool + XChainContactPoolUsed;
        const int32_t n = std::max(0, c.contactCount);
        if (n && c.contacts) MemCopy(w.contacts, c.contacts, sizeof(int32_t) * n);
        // A chain without a contact array counts as empty, whatever its stored count says, so
        // readers of the count do not follow a null pointer.
        w.contactCount = c.contacts ? n : 0;
        XChainContactPoolUsed += w.contactCount;
    }
}

void BuildWorkChains() { BuildWorkChainsExcept(0); }

// ---- group-equivalent points ---------------------------------------------------------

void FixGroupEquivSelfPointers(GroupEquivRecord* points, int32_t count) {
    // Lists of two or more entries are left alone: they are separate allocations and do not move
    // with the array.
    for (int32_t i = 0; points && i < count; ++i) {
        GroupEquivRecord& g = points[i];
        if (g.contactCount == 1) g.contacts = &g.singleContact;
        if (g.chainCount == 1) g.chains = &g.singleChain;
        if (g.elementCount == 1) g.elements = &g.singleElement;
        if (g.contactCount == 0) g.contacts = nullptr;
        if (g.chainCount == 0) g.chains = nullptr;
        if (g.elementCount == 0) g.elements = nullptr;
    }
}

void FreeGroupEquivArray(GroupEquivRecord* points, int32_t count) {
    if (!points) return;
    for (int32_t i = 0; i < count; ++i) {
        GroupEquivRecord& g = points[i];
        // Lists of two entries or more are the point's own allocations.
        if (g.contactCount > 1) MemFree(g.contacts);
        if (g.chainCount > 1) MemFree(g.chains);
        if (g.elementCount > 1) MemFree(g.elements);
    }
    MemFree(points);
}

namespace {

bool Contains(const int32_t* list, int32_t n, int32_t v) {
    for (int32_t i = 0; i < n; ++i)
        if (list[i] == v) return true;
    return false;
}

// Stores a scratch list into the record's field: inline for one entry,
// else an allocation of its own.
bool StoreList(const std::vector<int32_t>& v, int32_t& count, int32_t& single, int32_t*& list, bool alwaysOwn) {
    // The inline form makes `list` point into the record itself, so it holds only until the record
    // moves; FixGroupEquivSelfPointers restores it after that. A failed allocation sets the count
    // to 0, so the record can still be freed.
    count = static_cast<int32_t>(v.size());
    list = nullptr;
    if (count == 0) return true;
    if (count == 1 && !alwaysOwn) {
        single = v[0];
        list = &single;
        return true;
    }
    list = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t) * v.size()));
    if (!list) {
        count = 0;
        return false;
    }
    MemCopy(list, v.data(), sizeof(int32_t) * v.size());
    return true;
}

// Common exit for a failed build: frees the records made so far with their lists and leaves the
// caller a null array and a zero count.
int32_t OutOfMemory(GroupEquivRecord* made, int32_t count, GroupEquivRecord** points, int32_t* pointCount) {
    FreeGroupEquivArray(made, count);
    *points = nullptr;
    *pointCount = 0;
    ShowStatusError("%s", "Недостаточно памяти для выполнения операции!");
    return -1;
}

}  // namespace

int32_t BuildGE_ChainsInPlace(ChainRecord* chains, int32_t chainCount, ElementRecord* elements,
                              int32_t elementCount, GroupEquivRecord** points, int32_t* pointCount) {
    if (!points || !pointCount) return -1;
    // Contacts are point numbers: one table of them gives each contact its
    // chain (the last chain that holds it, as a scan of the chains would)
    // and each its elements, so the grouping is linear in the input.
    int32_t top = 0;
    // Finds the highest contact number plus one, the size of the contact tables below. Negative
    // contacts do not raise it.
    for (int32_t c = 0; c < chainCount; ++c)
        for (int32_t k = 0; k < chains[c].contactCount && chains[c].contacts; ++k)
            top = std::max(top, chains[c].contacts[k] + 1);
    for (int32_t e = 0; e < elementCount; ++e)
        top = std::max({top, elements[e].contact1 + 1, elements[e].contact2 + 1});
    // With chain 0 holding contacts 3 and 5 and chain 1 holding 5 and 8, the table has 9 entries,
    // and contact 5 belongs to chain 1.
    std::vector<int32_t> chainOf(static_cast<size_t>(top), -1);
    for (int32_t c = 0; c < chainCount; ++c) {
        if (!PassesMask(chains[c].optionMask)) continue;
        for (int32_t k = 0; k < chains[c].contactCount && chains[c].contacts; ++k)
            if (chains[c].contacts[k] >= 0) chainOf[static_cast<size_t>(chains[c].contacts[k])] = c;
    }
    // Writes the chain of each end into the caller's elements, -1 for none. An element with both
    // ends on the same contact gets only chain1.
    for (int32_t e = 0; e < elementCount; ++e) {
        ElementRecord& el = elements[e];
        el.chain1 = el.contact1 >= 0 ? chainOf[static_cast<size_t>(el.contact1)] : -1;
        el.chain2 = el.contact2 >= 0 && el.contact2 != el.contact1 ? chainOf[static_cast<size_t>(el.contact2)] : -1;
    }
    // The previous result is freed here, so `*points` must be null or an array from an earlier
    // build, with its matching count.
    FreeGroupEquivArray(*points, *pointCount);
    *points = nullptr;
    *pointCount = 0;
    GroupEquivChains = chains;
    GroupEquivElements = elements;
    if (elementCount <= 0 && chainCount <= 0) return 0;

    // Each chain and each seed element makes at most one record, so this room is enough. The block
    // is zeroed, so a half-filled record can be freed after a failure.
    const int32_t room = chainCount + std::max(0, elementCount);
    auto* made = static_cast<GroupEquivRecord*>(MemCalloc(MEM_HERE, sizeof(GroupEquivRecord) * room));
    if (!made) return OutOfMemory(nullptr, 0, points, pointCount);
    int32_t n = 0;
    auto chainPoint = [&](int32_t c) {
        GroupEquivRecord& g = made[n++];
        g.flags = chains[c].checkStatus;
        g.contactCount = 1;
        g.singleContact = chains[c].contactCount > 0 && chains[c].contacts ? chains[c].contacts[0] : -1;
        g.contacts = &g.singleContact;
        g.chainCount = 1;
        g.singleChain = c;
        g.chains = &g.singleChain;
    };
    if (elementCount <= 0) {
        for (int32_t c = 0; c < chainCount; ++c) chainPoint(c);
    } else {
        // Only chains that no element reaches become points here; the others join the points of
        // their elements.
        std::vector<char> touched(static_cast<size_t>(std::max(chainCount, 1)), 0);
        for (int32_t e = 0; e < elementCount; ++e) {
            if (elements[e].chain1 >= 0) touched[elements[e].chain1] = 1;
            if (elements[e].chain2 >= 0) touched[elements[e].chain2] = 1;
        }
        for (int32_t c = 0; c < chainCount; ++c)
            if (!touched[c]) chainPoint(c);
        // The elements of each chain and of each contact.
        std::vector<std::vector<int32_t>> byChain(static_cast<size_t>(std::max(chainCount, 1)));
        std::vector<std::vector<int32_t>> byContact(static_cast<size_t>(top));
        for (int32_t e = 0; e < elementCount; ++e) {
            const ElementRecord& x = elements[e];
            // An element with both ends in one chain would be listed twice; comparing with the
            // last entry is enough, because elements are added in index order.
            for (int32_t v : {x.chain1, x.chain2})
                if (v >= 0 && (byChain[v].empty() || byChain[v].back() != e)) byChain[v].push_back(e);
            for (int32_t v : {x.contact1, x.contact2})
                if (v >= 0 && (byContact[v].empty() || byContact[v].back() != e)) byContact[v].push_back(e);
        }
        // A chain or contact is opened once: its elements are then all in
        // the group that opened it (or used before), so no list is read twice.
        std::vector<char> chainOpened(byChain.size(), 0), contactOpened(byContact.size(), 0);
        std::vector<int32_t> chainStamp(byChain.size(), -1), contactStamp(byContact.size(), -1);
        std::vector<char> used(static_cast<size_t>(elementCount), 0);
        std::set<int32_t> thisPass, nextPass;
        for (int32_t s = 0; s < elementCount; ++s) {
            if (used[s]) continue;
            const ElementRecord& seed = elements[s];
            used[s] = 1;
            // An element outside the mask and without chains starts no point. It is already marked
            // as used, so later groups do not take it either, though an earlier seed may have
            // reached it as a neighbour.
            if (!PassesMask(seed.optionMask) && seed.chain1 < 0 && seed.chain2 < 0) continue;
            std::vector<int32_t> cont, ch, el{s};
            int32_t pos = s;
            // The group takes the element's contacts and chains; its
            // neighbours are visited in index order, those behind the
            // current place on the next pass, as repeated passes over the
            // table would take them.
            auto take = [&](int32_t e) {
                const ElementRecord& x = elements[e];
                for (int32_t v : {x.contact1, x.contact2}) {
                    // Both are stored even when equal or -1, so the contact list of an element
                    // point has at least two entries. It is therefore a separate allocation, as
                    // FreeGroupEquivArray and FixGroupEquivSelfPointers expect of counts above
                    // one.
                    if (e == s) cont.push_back(v);  // the seed's two, as they stand
                    if (v < 0) continue;
                    // The seed index serves as the stamp, so the tables need no clearing between
                    // groups.
                    if (contactStamp[v] != s) {
                        contactStamp[v] = s;
                        if (e != s) cont.push_back(v);
                    }
                    if (contactOpened[v]) continue;
                    contactOpened[v] = 1;
                    for (int32_t m : byContact[v])
                        if (!used[m]) (m > pos ? thisPass : nextPass).insert(m);
                }
                for (int32_t v : {x.chain1, x.chain2}) {
                    if (v < 0) continue;
                    if (e == s) ch.push_back(v);
                    if (chainStamp[v] != s) {
                        chainStamp[v] = s;
                        if (e != s) ch.push_back(v);
                    }
                    if (chainOpened[v]) continue;
                    chainOpened[v] = 1;
                    for (int32_t m : byChain[v])
                        if (!used[m]) (m > pos ? thisPass : nextPass).insert(m);
                }
            };
            take(s);
            // Take elements 0 (contacts 1, 2), 1 (3, 4) and 2 (2, 3). Seed 0 reaches 2 through
            // contact 2; element 2 reaches 1 through contact 3, but 1 lies behind it and waits for
            // the next pass. The element order is 0, 2, 1 and the contacts are 1, 2, 3, 4.
            while (!thisPass.empty()) {
                // Each pass can restart from the seed, because all elements before it are already
                // used.
                pos = s;
                for (auto it = thisPass.upper_bound(pos); it != thisPass.end(); it = thisPass.upper_bound(pos)) {
                    const int32_t e = *it;
                    thisPass.erase(it);
                    pos = e;
                    if (used[e]) continue;
                    used[e] = 1;
                    el.push_back(e);
                    take(e);
                }
                thisPass.swap(nextPass);
                nextPass.clear();
            }
            GroupEquivRecord& g = made[n++];
            uint32_t flags = 0;
            // The point carries the check status bits of all its chains together.
            for (int32_t c : ch) flags |= chains[c].checkStatus;
            g.flags = flags;
            if (!StoreList(cont, g.contactCount, g.singleContact, g.contacts, true) ||
                !StoreList(ch, g.chainCount, g.singleChain, g.chains, false) ||
                !StoreList(el, g.elementCount, g.singleElement, g.elements, false))
                return OutOfMemory(made, n, points, pointCount);
        }
    }
    if (n < room && n > 0) {
        // Shrinking moves the records: their inline lists are pointed at
        // again, so that no pointer is left into the old block.
        auto* shrunk = static_cast<GroupEquivRecord*>(MemRealloc(MEM_HERE, made, sizeof(GroupEquivRecord) * n));
        // If shrinking fails, the larger block is kept; it is still valid.
        if (shrunk) made = shrunk;
    }
    FixGroupEquivSelfPointers(made, n);
    // Happens when there are no chains and the mask rejected every element; the caller then gets a
    // null array and success.
    if (n == 0) {
        MemFree(made);
        made = nullptr;
    }
    *points = made;
    *pointCount = n;
    return 0;
}

// Works on a copy of the elements, so the chain numbers written during the build do not reach the
// caller's table. If the copy cannot be allocated, the previous points stay untouched.
int32_t BuildGE_ChainsExt(ChainRecord* chains, int32_t chainCount, ElementRecord* elements, int32_t elementCount,
                          GroupEquivRecord** points, int32_t* pointCount) {
    ElementRecord* copy = nullptr;
    if (elementCount > 0) {
        copy = static_cast<ElementRecord*>(MemAlloc(MEM_HERE, sizeof(ElementRecord) * elementCount));
        if (!copy) {
            ShowStatusError("%s", "Недостаточно памяти для выполнения операции!");
            return -1;
        }
        MemCopy(copy, elements, sizeof(ElementRecord) * elementCount);
    }
    int32_t r = BuildGE_ChainsInPlace(chains, chainCount, copy, elementCount, points, pointCount);
    MemFree(copy);
    // The element indices of the points stay valid for the caller's table.
    GroupEquivElements = elements;
    return r;
}

// The indices refer to GroupEquivPoints, and those out of range are skipped. A point with chains
// counts the full contact lists of its chains: two chains of 3 and 2 contacts give 5. Nothing is
// deduplicated, so the sum can differ from the number of contacts staged.
int32_t CountPointsContacts(const int32_t* points, int32_t n) {
    int32_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = points[i];
        if (p < 0 || p >= GroupEquivCount || !GroupEquivPoints) continue;
        const GroupEquivRecord& g = GroupEquivPoints[p];
        if (g.chainCount > 0 && GroupEquivChains) {
            for (int32_t k = 0; k < g.chainCount; ++k) total += GroupEquivChains[g.chains[k]].contactCount;
        } else {
            total += g.contactCount;
        }
    }
    return total;
}

namespace {

// Stages the contacts of the listed points into the list, each contact
// once and never past the list's room.
void StageGroup(int32_t allContacts, const GroupEquivRecord* points, const int32_t* group, int32_t n,
                int32_t skipPoint, int32_t* out, int32_t& count) {
    // Without `allContacts`, a chain is represented by its first contact only, while elements
    // still add both ends. The point's own contact list is used only when it has neither chains
    // nor elements. Indices are checked against GroupEquivCount, so `points` must hold that many
    // records.
    count = 0;
    if (!out || !points) return;
    const int32_t stamp = NewStamp();
    auto add = [&](int32_t c) {
        if (c < 0 || count >= CheckListRoom) return;
        // Contact numbers beyond the mark table have no mark, so for them the list itself is
        // searched.
        if (c < StageMarkRoom) {
            if (StageMarks[c] == stamp) return;
            StageMarks[c] = stamp;
        } else if (Contains(out, count, c)) {
            return;
        }
        out[count++] = c;
    };
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = group[i];
        if (p == skipPoint || p < 0 || p >= GroupEquivCount) continue;
        const GroupEquivRecord& g = points[p];
        for (int32_t k = 0; k < g.chainCount; ++k) {
            const ChainRecord& c = GroupEquivChains[g.chains[k]];
            const int32_t last = allContacts ? c.contactCount : std::min(c.contactCount, 1);
            for (int32_t j = 0; j < last && c.contacts; ++j) add(c.contacts[j]);
        }
        for (int32_t k = 0; k < g.elementCount && GroupEquivElements; ++k) {
            const ElementRecord& e = GroupEquivElements[g.elements[k]];
            add(e.contact1);
            add(e.contact2);
        }
        if (g.chainCount == 0 && g.elementCount == 0)
            for (int32_t k = 0; k < g.contactCount; ++k) add(g.contacts[k]);
    }
}

}  // namespace

void CollectTwoGroupsContacts(int32_t allContacts, const GroupEquivRecord* points, const int32_t* group1,
                              int32_t n1, const int32_t* group2, int32_t n2) {
    // Each list gets its own stamp, so a contact reached from both groups appears in both lists.
    StageGroup(allContacts, points, group1, n1, -1, StagedContacts1, StagedContacts1Count);
    // When group 1 is a single point, it is left out of group 2, so a caller may pass a list that
    // still contains it: point 4 against 3, 4, 5 stages the contacts of 3 and 5. Larger groups are
    // not compared with each other.
    StageGroup(allContacts, points, group2, n2, n1 == 1 ? group1[0] : -1, StagedContacts2, StagedContacts2Count);
}

// Fills the first list only; StagedContacts2 and its count keep what an earlier call left there.
void CollectOneGroupContacts(int32_t allContacts, const GroupEquivRecord* points, const int32_t* group, int32_t n) {
    StageGroup(allContacts, points, group, n, -1, StagedContacts1, StagedContacts1Count);
}
