// The UUT chains a list of linked point pairs describes: two points of a
// pair in one chain, chains that share a point merged, new chains
// numbered after the described ones.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "measure/Meas6483.h"
#include "steps_measure/StepsMeasure.h"

namespace {

constexpr int32_t kUnnumbered = 0x7FFFFFFF;

const char* PointName(int32_t p) { return p >= 0 && p < ContactCount ? ContactTable[p].name : ""; }

bool IsGround(const char* n) {
    return !std::strcmp(n, "КОРПУС") || !std::strcmp(n, "ЭКРАН") || !std::strcmp(n, "GROUND") ||
           !std::strcmp(n, "GND");
}

bool Holds(const ChainRecord& c, int32_t p) {
    for (int i = 0; i < c.contactCount; ++i)
        if (c.contacts[i] == p) return true;
    return false;
}

// A new list of a's points followed by b's (either may be NULL).
int32_t* Joined(const int32_t* a, int na, const int32_t* b, int nb) {
    auto* list = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t) * static_cast<size_t>(na + nb)));
    if (!list) return nullptr;
    if (na) MemCopy(list, a, sizeof(int32_t) * static_cast<size_t>(na));
    if (nb) MemCopy(list + na, b, sizeof(int32_t) * static_cast<size_t>(nb));
    return list;
}

}  // namespace

int CompareChainPoints(const void* pa, const void* pb) {
    const char* a = PointName(*static_cast<const int32_t*>(pa));
    const char* b = PointName(*static_cast<const int32_t*>(pb));
    if (!a[0] || !b[0]) return (a[0] ? 0 : 1) - (b[0] ? 0 : 1);
    const bool ga = IsGround(a), gb = IsGround(b);
    if (ga != gb) return ga ? -1 : 1;
    return UutNamesCaseSensitive ? CollateContactNames(a, b) : CollateNamesNoCase(a, b);
}

void LogChainLine(const ChainRecord* chain, int level) {
    std::string line = std::string(ChainName(chain->index)) + " = ";
    for (int i = 0; i < chain->contactCount; ++i) {
        if (line.size() > 75) {
            LogMsg(level, "%s", line.c_str());
            line = "  ";
        }
        line += PointName(chain->contacts[i]);
        if (i + 1 < chain->contactCount) line += ",";
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == ',')) line.pop_back();
    line += ";";
    LogMsg(level, "%s", line.c_str());
}

void BuildChainsFromPairs(PairRecord* pairs, int32_t count, int32_t report) {
    if (!pairs || count <= 0 || !d6483 || !d6483->chains) return;
    ConfigBlock& cb = *d6483;
    const int32_t room = MaxPoints;
    for (int i = 0; i < count; ++i) pairs[i].state = 0;
    for (int i = 0; i < count; ++i) {
        if (pairs[i].point1 == pairs[i].point2) {
            pairs[i].state = 1;
            continue;
        }
        for (int j = i + 1; j < count; ++j)
            if (pairs[j].state == 0 &&
                ((pairs[j].point1 == pairs[i].point1 && pairs[j].point2 == pairs[i].point2) ||
                 (pairs[j].point1 == pairs[i].point2 && pairs[j].point2 == pairs[i].point1)))
                pairs[j].state = 1;
    }
    for (int i = 0; i < count; ++i) {
        if (pairs[i].state != 0) continue;
        int32_t p = pairs[i].point1, q = pairs[i].point2;
        int found = -1;
        for (int c = 0; c < cb.chainCount && found < 0; ++c) {
            const ChainRecord& ch = cb.chains[c];
            for (int k = 0; k < ch.contactCount; ++k)
                if (ch.contacts[k] == p || ch.contacts[k] == q) {
                    if (ch.contacts[k] == q) std::swap(p, q);
                    found = c;
                    break;
                }
        }
        pairs[i].state = 1;
        if (found >= 0) {
            ChainRecord& k = cb.chains[found];
            if (Holds(k, q)) continue;
            int later = -1;
            for (int m = found + 1; m < cb.chainCount && later < 0; ++m)
                if (Holds(cb.chains[m], q)) later = m;
            if (later >= 0) {
                ChainRecord& m = cb.chains[later];
                int32_t* list = Joined(k.contacts, k.contactCount, m.contacts, m.contactCount);
                if (!list) continue;
                MemFree(k.contacts);
                MemFree(m.contacts);
                k.contacts = list;
                k.contactCount += m.contactCount;
                m.contacts = nullptr;
                m.contactCount = 0;
            } else {
                int32_t* list = Joined(k.contacts, k.contactCount, &q, 1);
                if (!list) continue;
                MemFree(k.contacts);
                k.contacts = list;
                ++k.contactCount;
            }
        } else if (cb.chainCount < room) {
            ChainRecord& n = cb.chains[cb.chainCount];
            std::memset(&n, 0, sizeof n);
            const int32_t two[2] = {p, q};
            n.contacts = Joined(two, 2, nullptr, 0);
            if (!n.contacts) continue;
            n.number = kUnnumbered;
            n.contactCount = 2;
            ++cb.chainCount;
        }
    }
    for (int c = 0; c < cb.chainCount; ++c)
        if (cb.chains[c].contactCount > 2)
            std::qsort(cb.chains[c].contacts, static_cast<size_t>(cb.chains[c].contactCount), sizeof(int32_t),
                       CompareChainPoints);
    int kept = 0;
    for (int c = 0; c < cb.chainCount; ++c) {
        if (cb.chains[c].contactCount == 0) {
            MemFree(cb.chains[c].contacts);
            continue;
        }
        if (kept != c) cb.chains[kept] = cb.chains[c];
        ++kept;
    }
    for (int c = kept; c < cb.chainCount; ++c) std::memset(&cb.chains[c], 0, sizeof(ChainRecord));
    cb.chainCount = kept;
    int32_t next = 0;
    for (int c = 0; c < kept; ++c)
        if (cb.chains[c].number != kUnnumbered && cb.chains[c].number > next) next = cb.chains[c].number;
    ++next;
    if (report && kept > 0) LogMsg(LOG_TEXT, "%s", "  Цепи:");
    for (int c = 0; c < kept; ++c) {
        ChainRecord& ch = cb.chains[c];
        ch.index = c;
        if (ch.number == kUnnumbered) ch.number = next++;
        if (cb.pointChain)
            for (int k = 0; k < ch.contactCount; ++k)
                if (ch.contacts[k] >= 0 && ch.contacts[k] < MaxPoints) cb.pointChain[ch.contacts[k]] = c;
        if (report) LogChainLine(&ch, LOG_TEXT);
    }
    if (PrepareTopologyTables() == 0) BuildWorkChains();
}
