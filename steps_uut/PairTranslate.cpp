// Linked point pairs: the pair text read into the pair table, and the pairs
// joined into UUT chains (two points of a pair always end up in one chain).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "steps/StepCommon.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

char* ExcludedPairs = nullptr;
int32_t ExcludedPairCount = 0;

namespace {

constexpr int32_t kUnnumbered = 0x7FFFFFFF;


uint64_t PairKey(int32_t a, int32_t b) {
    if (a > b) std::swap(a, b);
    return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
}

// The pairs met so far, in one flat table (open addressing), where a set of
// nodes spread each pair over the heap and missed the cache at every
// insert and again when freed, once the pairs outgrew it.
class PairSet {
public:
    explicit PairSet(size_t expected) {
        size_t room = 16;
        while (room < expected * 2) room *= 2;
        keys_.assign(room, kFree);
    }
    // True when the key was not there yet.
    bool Insert(uint64_t key) {
        if (key == kFree) return !std::exchange(hasFreeKey_, true);
        if ((count_ + 1) * 2 > keys_.size()) Grow();
        const size_t mask = keys_.size() - 1;
        for (size_t i = Slot(key) & mask;; i = (i + 1) & mask) {
            if (keys_[i] == key) return false;
            if (keys_[i] == kFree) {
                keys_[i] = key;
                ++count_;
                return true;
            }
        }
    }

    void Prefetch(uint64_t key) const { __builtin_prefetch(&keys_[Slot(key) & (keys_.size() - 1)]); }

private:
    static constexpr uint64_t kFree = ~uint64_t{0};
    static size_t Slot(uint64_t key) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 17); }
    void Grow() {
        std::vector<uint64_t> old(keys_.size() * 2, kFree);
        old.swap(keys_);
        count_ = 0;
        for (uint64_t k : old)
            if (k != kFree) Insert(k);
    }
    std::vector<uint64_t> keys_;
    size_t count_ = 0;
    bool hasFreeKey_ = false;
};

bool OnMainUnit(const ContactRecord* c) { return c && c->instr[0] && c->instr[0] == instr6483; }

// One field of a pair line: from p up to ';', a line feed or the end.
std::string Field(const char*& p) {
    const char* s = p;
    while (*p && *p != ';' && *p != '\n') ++p;
    return std::string(s, p);
}

// Reads the next pair line; false at the end of the text. hasSep: the line
// held a ';' (a line without one is no pair line).
bool NextLine(const char*& p, std::string& f1, std::string& f2, bool& hasSep) {
    if (!*p) return false;
    while (*p == ' ') ++p;
    f1 = Field(p);
    f2.clear();
    hasSep = *p == ';';
    if (hasSep) {
        ++p;
        while (*p == ' ') ++p;
        f2 = Field(p);
    } else if (!*p) {
        return false;  // a stretch after the last line feed without ';' is not read
    }
    while (*p && *p != '\n') ++p;
    if (*p == '\n') ++p;
    return true;
}

void FreeExcluded() {
    MemFree(ExcludedPairs);
    ExcludedPairs = nullptr;
    ExcludedPairCount = 0;
}

char* HeapCopy(const std::string& s) {
    auto* t = static_cast<char*>(MemAlloc(MEM_HERE, s.size() + 1));
    if (t) std::memcpy(t, s.c_str(), s.size() + 1);
    return t;
}

}  // namespace

void ReleaseExcludedPairs() { FreeExcluded(); }

int ComparePointsGroundFirst(const void* pa, const void* pb) {
    const char* a = PointName(*static_cast<const int32_t*>(pa));
    const char* b = PointName(*static_cast<const int32_t*>(pb));
    if (!a[0] || !b[0]) return (a[0] ? 0 : 1) - (b[0] ? 0 : 1);
    const bool ga = IsGroundName(a) != 0, gb = IsGroundName(b) != 0;
    if (ga != gb) return ga ? -1 : 1;
    return CollateUutNames(a, b);
}

std::string ChainLineText(const ChainRecord* chain, std::vector<std::string>* lines) {
    std::string line = std::string(ChainName(chain->index)) + " = ";
    std::string all;
    for (int i = 0; i < chain->contactCount; ++i) {
        if (line.size() > 75) {
            if (lines) lines->push_back(line);
            all += line + "\n";
            line = "  ";
        }
        line += PointName(chain->contacts[i]);
        if (i + 1 < chain->contactCount) line += ",";
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == ',')) line.pop_back();
    line += ";";
    if (lines) lines->push_back(line);
    return all + line;
}

static void LogChainLine(const ChainRecord* chain, int level) {
    std::vector<std::string> lines;
    ChainLineText(chain, &lines);
    for (const std::string& l : lines) LogMsg(level, "%s", l.c_str());
}

int CountPairLines(const char* text) {
    if (!text) return 0;
    int count = 0;
    for (const char* p = text; *p;) {
        const char* e = p;
        bool sep = false;
        while (*e && *e != '\n') sep |= *e++ == ';';
        if (sep || !*e) ++count;
        p = *e ? e + 1 : e;
    }
    return count;
}

void JoinPairsIntoChains(const int32_t* pairs, int32_t count, int32_t log) {
    if (!d6483 || !d6483->chains) return;
    ConfigBlock& cb = *d6483;
    // Working copies of the contact lists and the first chain holding each
    // point; the table is written back at the end.
    std::vector<std::vector<int32_t>> lists(static_cast<size_t>(cb.chainCount));
    std::vector<char> touched(static_cast<size_t>(cb.chainCount), 0);
    std::vector<int32_t> first(static_cast<size_t>(std::max<int32_t>(MaxPoints, ContactCount)), -1);
    auto slot = [&](int32_t p) -> int32_t* {
        return p >= 0 && static_cast<size_t>(p) < first.size() ? &first[static_cast<size_t>(p)] : nullptr;
    };
    for (int c = cb.chainCount - 1; c >= 0; --c) {
        const ChainRecord& ch = cb.chains[c];
        lists[static_cast<size_t>(c)].assign(ch.contacts, ch.contacts + ch.contactCount);
        for (int k = 0; k < ch.contactCount; ++k)
            if (int32_t* s = slot(ch.contacts[k])) *s = c;
    }
    auto firstOf = [&](int32_t p) {
        int32_t* s = slot(p);
        return s ? *s : -1;
    };
    // A pair met again finds both points in one chain already and changes
    // nothing: no set of the pairs seen is needed (on a large station one
    // was as large as the cache and missed it at every pair).
    for (int i = 0; i < count; ++i) {
        int32_t p = pairs[2 * i], q = pairs[2 * i + 1];
        if (p == q) continue;
        const int32_t cp = firstOf(p), cq = firstOf(q);
        if (cp < 0 && cq < 0) {
            if (static_cast<int32_t>(lists.size()) >= MaxPoints) continue;
            const int32_t n = static_cast<int32_t>(lists.size());
            lists.push_back({p, q});
            touched.push_back(1);
            if (int32_t* s = slot(p)) *s = n;
            if (int32_t* s = slot(q)) *s = n;
            continue;
        }
        int32_t c = cp < 0 ? cq : cq < 0 ? cp : std::min(cp, cq);
        if (cp == c && cq == c) continue;
        if (cq == c) std::swap(p, q);  // p is the point chain c holds
        const int32_t d = firstOf(q);
        auto& lc = lists[static_cast<size_t>(c)];
        touched[static_cast<size_t>(c)] = 1;
        if (d > c) {
            auto& ld = lists[static_cast<size_t>(d)];
            for (int32_t x : ld)
                if (int32_t* s = slot(x); s && *s == d) *s = c;
            lc.insert(lc.end(), ld.begin(), ld.end());
            ld.clear();
            touched[static_cast<size_t>(d)] = 1;
        } else {
            lc.push_back(q);
            if (int32_t* s = slot(q)) *s = c;
        }
    }
    // Back into the table: emptied chains dropped, the others in their order.
    const int32_t oldCount = cb.chainCount;
    int kept = 0;
    for (size_t c = 0; c < lists.size(); ++c) {
        ChainRecord rec{};
        if (static_cast<int32_t>(c) < oldCount) rec = cb.chains[c];
        else rec.number = kUnnumbered;
        if (touched[c] || static_cast<int32_t>(c) >= oldCount) {
            if (static_cast<int32_t>(c) < oldCount) MemFree(rec.contacts);
            rec.contacts = nullptr;
            rec.contactCount = static_cast<int32_t>(lists[c].size());
            if (rec.contactCount) {
                rec.contacts = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t) * lists[c].size()));
                if (!rec.contacts) rec.contactCount = 0;
                else std::memcpy(rec.contacts, lists[c].data(), sizeof(int32_t) * lists[c].size());
            }
        }
        if (rec.contactCount > 2)
            std::qsort(rec.contacts, static_cast<size_t>(rec.contactCount), sizeof(int32_t), ComparePointsGroundFirst);
        if (rec.contactCount == 0) {
            MemFree(rec.contacts);
            continue;
        }
        cb.chains[kept++] = rec;
    }
    for (int c = kept; c < std::max<int32_t>(oldCount, kept); ++c) std::memset(&cb.chains[c], 0, sizeof(ChainRecord));
    cb.chainCount = kept;
    int32_t next = 0;
    for (int c = 0; c < kept; ++c)
        if (cb.chains[c].number != kUnnumbered && cb.chains[c].number > next) next = cb.chains[c].number;
    ++next;
    if (log && kept > 0) LogMsg(LOG_TEXT, "%s", "  Цепи:");
    for (int c = 0; c < kept; ++c) {
        ChainRecord& ch = cb.chains[c];
        ch.index = c;
        if (ch.number == kUnnumbered) ch.number = next++;
        if (cb.pointChain)
            for (int k = 0; k < ch.contactCount; ++k)
                if (ch.contacts[k] >= 0 && ch.contacts[k] < MaxPoints) cb.pointChain[ch.contacts[k]] = c;
        if (log) LogChainLine(&ch, LOG_TEXT);
    }
}

void BuildChainsFromPairList(const int32_t* pairs, int32_t count, int32_t log) {
    JoinPairsIntoChains(pairs, count, log);
    BuildWorkChains();
}

int TranslatePairs(const char* text, int32_t flags, int32_t* status) {
    int32_t dummy[2] = {0, 0};
    if (!status) status = dummy;
    status[0] = status[1] = 0;
    if (EnsureInstrConnTranslated() == 0) return -1;
    const int count = CountPairLines(text);
    if (count == 0) return 0;
    FreeExcluded();
    if (!(flags & 1)) ClearChainModel();
    if (!d6483) return -1;
    SetStepProgress(0.0);
    SetTestReadyPictVisible(1);
    // Fields and the excluded text grow as needed: no line is cut short.
    std::vector<int32_t> work;
    work.reserve(static_cast<size_t>(count) * 2);
    std::string excluded;
    std::string f1, f2;
    bool hasSep = false;
    int line = 0, result = 0;
    const char* p = text;
    char err[256];
    // The point of a field: 1 with *point set, 0 nothing named, -1 a message in err.
    auto resolve = [&](const std::string& f, int32_t* point) {
        ContactRecord** list = nullptr;
        int pos = 0;
        err[0] = '\0';
        const int n = ResolveContactRef(0, f.c_str(), &list, &pos, err);
        int r = n < 0 ? -1 : n == 0 ? 0 : 1;
        if (n > 0) {
            // A point the main unit does not carry has no point number of its own.
            if (!OnMainUnit(list[0]) || list[0]->chan[0] < 0 || list[0]->chan[0] >= MaxPoints) {
                std::snprintf(err, sizeof err, "Контакт %s не подключен к коммутатору %s", list[0]->name,
                              instr6483 ? instr6483->name : "");
                r = -1;
            } else {
                *point = list[0]->chan[0];
            }
        }
        MemFree(list);
        return r;
    };
    // The contacts of the lines ahead are fetched meanwhile, their slots of
    // the look-up 2·kAhead lines ahead and their records kAhead lines ahead:
    // a shuffled table would otherwise wait on memory at every name.
    constexpr int kAhead = 8;
    const char* ahead = text;
    std::string a1, a2;
    bool aheadSep = false;
    uint32_t slotsAhead[kAhead][2] = {};
    int aheadAt = 0;
    const auto fetchAhead = [&] {
        uint32_t* hashes = slotsAhead[aheadAt];
        aheadAt = (aheadAt + 1) % kAhead;
        for (int k = 0; k < 2; ++k)
            if (hashes[k]) PrefetchContact(hashes[k]);
        hashes[0] = hashes[1] = 0;
        if (NextLine(ahead, a1, a2, aheadSep) && aheadSep) {
            hashes[0] = PrefetchContactSlot(a1.c_str());
            hashes[1] = PrefetchContactSlot(a2.c_str());
        }
    };
    for (int k = 0; k < 2 * kAhead; ++k) fetchAhead();
    while (StopRequested.load() == 0 && NextLine(p, f1, f2, hasSep)) {
        fetchAhead();
        if (!hasSep) continue;
        ++line;
        status[0] = 1;
        status[1] = line;
        if (count > 1) SetStepProgress(static_cast<double>(line) / count * 100.0);
        PumpEventsIfDue();
        if (f1.find_first_not_of(" \t\r") == std::string::npos && f2.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        // 1 resolved, 0 excluded (skipnfound), -1 a failure shown.
        auto field = [&](int n, const std::string& f, int32_t* point) {
            status[0] = n;
            const int r = resolve(f, point);
            if (r > 0) return 1;
            if (r < 0 && (flags & 2)) return 0;
            if (r == 0) ShowStatusError("Контакт %d не определен", n);
            else ShowStatusError("Контакт %d: %s", n, err);
            return -1;
        };
        int32_t a = -1, b = -1;
        int r = field(1, f1, &a);
        if (r > 0) r = field(2, f2, &b);
        if (r < 0) {
            result = -1;
            break;
        }
        const bool skip = r == 0;
        if (skip) {
            excluded += f1 + ", " + f2 + "\n";
            ++ExcludedPairCount;
            continue;
        }
        if (a == b) {
            ShowStatusError("%s", "Контакты 1 и 2 должны быть разными");
            result = -1;
            break;
        }
        work.push_back(a);
        work.push_back(b);
    }
    if (!excluded.empty()) ExcludedPairs = HeapCopy(excluded);
    if (result == 0 && !work.empty()) {
        ConfigBlock& cb = *d6483;
        const size_t room = static_cast<size_t>(cb.pairCount) + work.size() / 2;
        auto* table = static_cast<PairRecord*>(MemAlloc(MEM_HERE, sizeof(PairRecord) * room));
        if (!table) {
            ShowStatusError("%s", "Недостаточно памяти для выполнения операции!");
            return -1;
        }
        PairSet held(room);
        size_t n = 0;
        for (int i = 0; i < cb.pairCount; ++i) {
            table[n++] = cb.pairs[i];
            held.Insert(PairKey(cb.pairs[i].point1, cb.pairs[i].point2));
        }
        constexpr size_t kAheadPairs = 16;  // their slots fetched meanwhile
        for (size_t i = 0; i < work.size(); i += 2) {
            if (i + 2 * kAheadPairs < work.size())
                held.Prefetch(PairKey(work[i + 2 * kAheadPairs], work[i + 2 * kAheadPairs + 1]));
            if (held.Insert(PairKey(work[i], work[i + 1]))) {
                PairRecord rec{};
                rec.point1 = work[i];
                rec.point2 = work[i + 1];
                table[n++] = rec;
            }
        }
        if (n < room && n > 0)
            if (void* shrunk = MemRealloc(MEM_HERE, table, sizeof(PairRecord) * n)) table = static_cast<PairRecord*>(shrunk);
        MemFree(cb.pairs);
        cb.pairs = table;
        cb.pairCount = static_cast<int32_t>(n);
        BuildChainsFromPairList(work.data(), static_cast<int32_t>(work.size() / 2), flags & 4);
    }
    return result;
}
