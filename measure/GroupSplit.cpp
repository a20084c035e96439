// The splitting and packing rules of the group searches: sub-groups that
// fit the meter's relay budget, the switching boxes and the size hint.
#include <algorithm>
#include <array>
#include <vector>

#include "core/common.h"
#include "measure/Meas6483.h"

// Cuts lists of points or contacts into sub-groups small enough to connect at once and writes them
// to an array the caller supplies. The even chunkers take their sizes from EvenSizes, the box
// splitters count items per switching box first, and the weight packer fills each sub-group
// greedily. SizeHint is shared state: zero means no hint, otherwise it lowers the chunk size of
// the capped splitters and the item count in the packer, while SplitEvenChunks and the per-box
// rounds ignore it. Every sub-group owns an item array allocated by MakeSub, so the caller hands
// the results to FreeSubGroups when done.
int32_t SizeHint = 0;

namespace {

// Fixed width of the per-box counters below; box numbers from here up are not counted.
constexpr int kBoxTally = 32;

// Copies n items into a new array owned by g. The count stays 0 until the copy is done, so a
// failed allocation leaves a null pointer with a count of 0, never a count without items.
bool MakeSub(SubGroup& g, const int32_t* items, int32_t n) {
    g.count = 0;
    // At least one element is requested, so an empty sub-group still gets a real block and a null
    // result can only mean failure.
    g.items = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t) * std::max(n, 1)));
    if (!g.items) return false;
    if (n > 0) MemCopy(g.items, items, sizeof(int32_t) * n);
    g.count = n;
    return true;
}

// A hint can only lower the limit: with m = 8 a hint of 5 gives 5, while a hint of 12 or 0 leaves
// 8.
int32_t CapBySizeHint(int32_t m) { return SizeHint != 0 && SizeHint < m ? SizeHint : m; }

// The sizes of the even chunks of n items with at most m each.
std::vector<int32_t> EvenSizes(int32_t m, int32_t n) {
    std::vector<int32_t> sizes;
    // A limit below 1 would divide by zero or never use up the items.
    if (m < 1) m = 1;
    for (int32_t r = n; r > 0;) {
        // The number of chunks still needed is recomputed for what is left, rounded up, and the
        // chunk takes the rounded-down share. For n = 10 and m = 4: 10/3 gives 3, 7/2 gives 3, 4/1
        // gives 4, so the sizes are 3, 3, 4 and not 4, 4, 2. No size exceeds m, and the sizes add
        // up to n.
        const int32_t k = (r + m - 1) / m;
        const int32_t s = r / k;
        sizes.push_back(s);
        r -= s;
    }
    return sizes;
}

// Cuts consecutive runs from items; out needs one entry per size. When an allocation fails it
// stops, and the returned count covers only the sub-groups completed before that.
int32_t CutBySizes(const std::vector<int32_t>& sizes, const int32_t* items, SubGroup* out) {
    int32_t k = 0, at = 0;
    for (int32_t s : sizes) {
        if (!MakeSub(out[k], items + at, s)) break;
        ++k;
        at += s;
    }
    return k;
}

// Rule 4 on items whose box the function gives.
template <class BoxOf>
int32_t SplitByBox(int32_t perBox, int32_t total, const int32_t* items, int32_t n, SubGroup* out, BoxOf boxOf) {
    // Fills one sub-group per round: each box offers up to perBox of its items, and a positive
    // total caps the whole sub-group. With perBox 4, total 6 and five items in each of two boxes,
    // the first round takes 4 + 2 and the second 1 + 3.
    const int32_t boxes = std::min(SplitBoxCount(), kBoxTally);
    int32_t tally[kBoxTally] = {};
    std::vector<int32_t> box(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        box[i] = boxOf(items[i]);
        // An item whose box lies outside 0 to boxes - 1 is not counted, gets no owner and so
        // appears in no sub-group.
        if (box[i] >= 0 && box[i] < boxes) ++tally[box[i]];
    }
    // The index of the sub-group that took the item, or -1 while it is still free. Between rounds
    // tally[b] equals the number of free items of box b.
    std::vector<int32_t> owner(static_cast<size_t>(n), -1);
    // Items per sub-group and box, so that the tail never takes a sub-group
    // past the per-box limit (the relays a box may close).
    std::vector<std::array<int32_t, kBoxTally>> held;
    int32_t made = 0;
    if (perBox < 1) perBox = 1;
    for (;;) {
        int32_t offer[kBoxTally] = {};
        int32_t sum = 0;
        for (int32_t b = 0; b < boxes; ++b) {
            int32_t o = std::min(tally[b], perBox);
            // The box that would pass the total gives only what still fits. Later boxes keep the
            // zero offer from the initialisation and wait for the next round.
            if (total > 0 && sum + o > total) {
                offer[b] = total - sum;
                sum = total;
                break;
            }
            offer[b] = o;
            sum += o;
        }
        // Nothing left to offer ends the splitting. Every other round that builds a sub-group
        // takes at least one item, so the loop terminates.
        if (sum == 0) break;
        // A sum below both limits means no box was cut short, so the offer is everything that is
        // left. As sum is positive here, the last test also guarantees made >= 1, which the modulo
        // below needs.
        if (sum < perBox && (total <= 0 || sum < total) && sum <= 5 * made) {
            // The remaining items dealt round the sub-groups, each to the
            // next one with room left in the item's box.
            std::vector<int32_t> tail;
            // The attempt works on copies, so if it is given up, held and owner are unchanged and
            // the round carries on as usual.
            std::vector<std::array<int32_t, kBoxTally>> trial = held;
            std::vector<int32_t> counts(static_cast<size_t>(made), 0);
            for (int32_t i = 0; i < n; ++i)
                if (owner[i] >= 0) ++counts[owner[i]];
            int32_t next = 0;
            bool fits = true;
            for (int32_t i = 0; i < n && fits; ++i) {
                if (owner[i] >= 0 || box[i] < 0 || box[i] >= boxes) continue;
                int32_t tries = 0;
                while (tries < made && (trial[next][box[i]] >= perBox || (total > 0 && counts[next] >= total))) {
                    next = (next + 1) % made;
                    ++tries;
                }
                if (tries == made) {
                    fits = false;
                    break;
                }
                tail.push_back(i);
                tail.push_back(next);
                ++trial[next][box[i]];
                ++counts[next];
                next = (next + 1) % made;
            }
            if (fits) {
                for (size_t t = 0; t < tail.size(); t += 2) owner[tail[t]] = tail[t + 1];
                break;
            }
        }
        held.emplace_back();
        held.back().fill(0);
        for (int32_t b = 0; b < boxes; ++b) {
            tally[b] -= offer[b];
            held.back()[b] = offer[b];
            // Takes the first free items of the box in input order. held was set above because
            // offer[b] counts down to 0 here.
            for (int32_t i = 0; i < n && offer[b] > 0; ++i)
                if (owner[i] < 0 && box[i] == b) {
                    owner[i] = made;
                    --offer[b];
                }
        }
        ++made;
    }
    // Gathering by a pass over the input keeps the caller's order within each sub-group, although
    // the items were picked box by box.
    std::vector<std::vector<int32_t>> lists(static_cast<size_t>(made));
    for (int32_t i = 0; i < n; ++i)
        if (owner[i] >= 0) lists[owner[i]].push_back(items[i]);
    int32_t k = 0;
    for (auto& l : lists) {
        if (!MakeSub(out[k], l.data(), static_cast<int32_t>(l.size()))) break;
        ++k;
    }
    return k;
}

// Splits the two lists separately in each box, then joins the pieces box by box. The capacity
// therefore holds per box, and a joined sub-group can be larger than capacity when several boxes
// contribute.
template <class BoxOf>
void SplitTwoByBox(int32_t capacity, const int32_t* items1, int32_t n1, const int32_t* items2, int32_t n2,
                   SubGroup* out1, SubGroup* out2, int32_t* k1, int32_t* k2, BoxOf boxOf) {
    const int32_t boxes = std::min(SplitBoxCount(), kBoxTally);
    std::vector<std::vector<SubGroup>> per1(static_cast<size_t>(boxes)), per2(static_cast<size_t>(boxes));
    for (int32_t b = 0; b < boxes; ++b) {
        std::vector<int32_t> a, c;
        for (int32_t i = 0; i < n1; ++i)
            if (boxOf(items1[i]) == b) a.push_back(items1[i]);
        for (int32_t i = 0; i < n2; ++i)
            if (boxOf(items2[i]) == b) c.push_back(items2[i]);
        const int32_t na = static_cast<int32_t>(a.size()), nc = static_cast<int32_t>(c.size());
        // No chunk is empty, so there are never more chunks than items and these arrays are large
        // enough for either splitter.
        std::vector<SubGroup> sa(static_cast<size_t>(na + nc + 1)), sc(static_cast<size_t>(na + nc + 1));
        int32_t ka = 0, kc = 0;
        // Only a box with items from both lists has to share its capacity between them; a list
        // alone in its box may use all of it.
        if (na && nc) SplitTwoGroupsBalanced(capacity, a.data(), na, c.data(), nc, sa.data(), sc.data(), &ka, &kc);
        else if (na) ka = SplitEvenChunksCapped(capacity, a.data(), na, sa.data());
        else if (nc) kc = SplitEvenChunksCapped(capacity, c.data(), nc, sc.data());
        per1[b].assign(sa.begin(), sa.begin() + ka);
        per2[b].assign(sc.begin(), sc.begin() + kc);
    }
    auto merge = [&](std::vector<std::vector<SubGroup>>& per, SubGroup* out, int32_t* k) {
        *k = 0;
        // Output number t joins piece t of every box that has one. If box 0 has three pieces and
        // box 1 has two, there are three outputs and the last holds box 0 only.
        for (size_t taken = 0;; ++taken) {
            std::vector<int32_t> joined;
            bool any = false;
            for (auto& box : per)
                if (taken < box.size()) {
                    any = true;
                    joined.insert(joined.end(), box[taken].items, box[taken].items + box[taken].count);
                }
            if (!any) break;
            if (MakeSub(out[*k], joined.data(), static_cast<int32_t>(joined.size()))) ++*k;
        }
        // The joined sub-groups have their own copies of the items, so the per-box pieces are
        // released here and must not be used afterwards.
        for (auto& box : per) FreeSubGroups(static_cast<int32_t>(box.size()), box.data());
    };
    merge(per1, out1, k1);
    merge(per2, out2, k2);
}

}  // namespace

// Never less than 1: without a configuration everything counts as lying in one box, which matches
// the box 0 that ContactBox then returns.
int32_t SplitBoxCount() { return d6483 && d6483->boxCount > 1 ? d6483->boxCount : 1; }

// Falls back to box 0 when there is no box map or the contact is out of range. The mapped number
// is returned without comparing it to SplitBoxCount.
int32_t ContactBox(int32_t contact) {
    if (!d6483 || !d6483->contactBox || contact < 0 || contact >= MaxPoints) return 0;
    return d6483->contactBox[contact];
}

// The first contact alone decides the box of a point; its other contacts are not looked at. A
// point without a record or contacts counts as box 0.
int32_t PointBox(int32_t point) {
    if (point < 0 || point >= GroupEquivCount || !GroupEquivPoints) return 0;
    const GroupEquivRecord& g = GroupEquivPoints[point];
    return g.contactCount > 0 && g.contacts ? ContactBox(g.contacts[0]) : 0;
}

// Deals blocks of m in turn to A and B. Each list may need room for all n items: with n <= m
// everything goes to A and B stays empty.
void SplitIntoAlternateBlocks(const int32_t* items, int32_t n, int32_t m, int32_t* listA, int32_t* countA,
                              int32_t* listB, int32_t* countB) {
    *countA = *countB = 0;
    if (m < 1) m = 1;
    bool toA = true;
    int32_t i = 0;
    // Stops while 1 to m items remain, and the loop below gives that last block to the list whose
    // turn it is. For n = 7 and m = 3, A gets items 0-2 and 6, B gets 3-5.
    while (n - i >= m + 1) {
        for (int32_t j = 0; j < m; ++j) {
            if (toA) listA[(*countA)++] = items[i + j];
            else listB[(*countB)++] = items[i + j];
        }
        i += m;
        toA = !toA;
    }
    for (; i < n; ++i) {
        if (toA) listA[(*countA)++] = items[i];
        else listB[(*countB)++] = items[i];
    }
}

int32_t SplitEvenChunks(int32_t m, const int32_t* items, int32_t n, SubGroup* out) {
    return CutBySizes(EvenSizes(m, n), items, out);
}

int32_t SplitEvenChunksCapped(int32_t m, const int32_t* items, int32_t n, SubGroup* out) {
    return SplitEvenChunks(CapBySizeHint(m), items, n, out);
}

// Gives the same cut as SplitEvenChunksCapped without allocating: plan receives an offset and a
// size per chunk, so it needs two entries for each. Ten items at m = 4 give 0,3, 3,3 and 6,4.
int32_t PlanEvenChunksCapped(int32_t m, int32_t n, int32_t* plan) {
    int32_t k = 0, at = 0;
    for (int32_t s : EvenSizes(CapBySizeHint(m), n)) {
        plan[2 * k] = at;
        plan[2 * k + 1] = s;
        at += s;
        ++k;
    }
    return k;
}

void SplitTwoGroupsBalanced(int32_t capacity, const int32_t* items1, int32_t n1, const int32_t* items2, int32_t n2,
                            SubGroup* out1, SubGroup* out2, int32_t* k1, int32_t* k2) {
    // Below a capacity of 3 the range of chunk sizes is empty: chunks of
    // one item against one still fit a capacity of 2.
    int32_t best = 1000000, chosen = 1;
    // Tries each chunk size and keeps the one with the fewest sub-groups in total; on a tie the
    // smaller size stays. With capacity 10, no hint and lists of 3 and 14 items, size 5 needs 1 +
    // 3 sub-groups, and size 7 needs 1 + 2 with 3 + 7 = 10 still fitting, so 7 wins.
    for (int32_t s = capacity / 2; s <= capacity - 2; ++s) {
        const std::vector<int32_t> a = EvenSizes(CapBySizeHint(s), n1), b = EvenSizes(CapBySizeHint(s), n2);
        const int32_t k = static_cast<int32_t>(a.size() + b.size());
        if (k >= best) continue;
        const int32_t ma = a.empty() ? 0 : *std::max_element(a.begin(), a.end());
        const int32_t mb = b.empty() ? 0 : *std::max_element(b.begin(), b.end());
        // Any chunk of one list may be paired with any of the other, so the two largest must fit
        // together. The first candidate, half the capacity, always does.
        if (ma + mb > capacity) continue;
        best = k;
        chosen = s;
    }
    *k1 = SplitEvenChunksCapped(chosen, items1, n1, out1);
    *k2 = SplitEvenChunksCapped(chosen, items2, n2, out2);
}

int32_t SplitPointsByBox(int32_t perBox, int32_t total, const int32_t* points, int32_t n, SubGroup* out) {
    return SplitByBox(perBox, total, points, n, out, PointBox);
}

int32_t SplitContactsByBox(int32_t perBox, int32_t total, const int32_t* contacts, int32_t n, SubGroup* out) {
    return SplitByBox(perBox, total, contacts, n, out, ContactBox);
}

void SplitTwoPointGroupsByBox(int32_t capacity, const int32_t* points1, int32_t n1, const int32_t* points2,
                              int32_t n2, SubGroup* out1, SubGroup* out2, int32_t* k1, int32_t* k2) {
    SplitTwoByBox(capacity, points1, n1, points2, n2, out1, out2, k1, k2, PointBox);
}

void SplitTwoContactGroupsByBox(int32_t capacity, const int32_t* contacts1, int32_t n1, const int32_t* contacts2,
                                int32_t n2, SubGroup* out1, SubGroup* out2, int32_t* k1, int32_t* k2) {
    SplitTwoByBox(capacity, contacts1, n1, contacts2, n2, out1, out2, k1, k2, ContactBox);
}

int32_t PackPointsByWeight(int32_t capacity, const int32_t* points, int32_t n, SubGroup* out) {
    // The weight of a point is the contact count summed over its chains; a point with no record or
    // no chains counts as 2.
    auto weight = [](int32_t p) {
        if (p < 0 || p >= GroupEquivCount || !GroupEquivPoints) return 2;
        const GroupEquivRecord& g = GroupEquivPoints[p];
        if (g.chainCount == 0 || !GroupEquivChains) return 2;
        int32_t w = 0;
        for (int32_t k = 0; k < g.chainCount; ++k) w += GroupEquivChains[g.chains[k]].contactCount;
        return w;
    };
    std::vector<char> placed(static_cast<size_t>(n), 0);
    int32_t k = 0, left = n;
    while (left > 0) {
        std::vector<int32_t> sub;
        int32_t sum = 0;
        // Each pass starts from the front again and skips what does not fit, so later light points
        // fill gaps. Weights 4, 3, 2, 3 at capacity 6 give points 0 and 2, then points 1 and 3.
        for (int32_t i = 0; i < n; ++i) {
            if (placed[i]) continue;
            const int32_t w = weight(points[i]);
            if (sum + w > capacity) continue;
            sub.push_back(points[i]);
            placed[i] = 1;
            --left;
            sum += w;
            if (sum == capacity || (SizeHint != 0 && static_cast<int32_t>(sub.size()) >= SizeHint)) break;
        }
        // An empty pass means that each remaining point alone weighs more than the capacity. They
        // go out one per sub-group, since otherwise the outer loop would never end.
        if (sub.empty()) {
            for (int32_t i = 0; i < n; ++i)
                if (!placed[i] && MakeSub(out[k], points + i, 1)) {
                    placed[i] = 1;
                    ++k;
                }
            break;
        }
        if (MakeSub(out[k], sub.data(), static_cast<int32_t>(sub.size()))) ++k;
    }
    return k;
}

// Frees the item arrays but not the groups array, which stays with the caller and is returned for
// convenience. A null array is accepted.
SubGroup* FreeSubGroups(int32_t k, SubGroup* groups) {
    for (int32_t i = 0; groups && i < k; ++i) {
        MemFree(groups[i].items);
        groups[i].items = nullptr;
        groups[i].count = 0;
    }
    return groups;
}
