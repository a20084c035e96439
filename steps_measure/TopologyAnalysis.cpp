// The topology fault analysis: connectors off as a whole, chains mixed up
// with each other, and the bookkeeping of crossed connectors. Every item
// explained is marked reported, so that no later pass names it again.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "steps/StepCommon.h"
#include "steps_measure/TopologyTest.h"

namespace {

// Bit 0x8000 in checkStatus is the "already explained" mark that the passes below test. An index
// outside the fragment table counts as not reported.
bool Reported(int32_t x) { return x >= 0 && x < XChainCount && (XChains[x].checkStatus & 0x8000); }
// There is no upper bound check here, so x has to be negative or a real index into XChains. The
// callers below pass indices that MemberFragments has already filtered.
int32_t ChainOfFragment(int32_t x) { return x >= 0 ? XChains[x].index : -1; }
double Least(int32_t p) { return PointLeastR && p >= 0 && p < MaxPoints ? PointLeastR[p] : 9.99e38; }
int32_t JackOf(int32_t p) { return p >= 0 && p < ContactCount ? ContactTable[p].jack : -1; }
// Unchecked access: d6483 must be loaded and c in range. Test with ValidChain first when c comes
// from a fragment's index, which can be negative.
ChainRecord& Chain(int32_t c) { return d6483->chains[c]; }
bool ValidChain(int32_t c) { return d6483 && c >= 0 && c < d6483->chainCount; }

// A single-point fragment of a chain of other than one point, open to all.
bool OpenSinglePoint(int32_t x) {
    // The described chain must not itself be a single point, because such a chain is one lone
    // fragment even when the wiring is right. ValidChain has to come before Chain() in this
    // condition.
    const ChainRecord& X = XChains[x];
    return X.contactCount == 1 && ValidChain(X.index) && Chain(X.index).contactCount != 1 &&
           Least(X.contacts[0]) > RangeLimitOhms;
}

// The fragments of a member: every X-chain of its group-equivalent point,
// the first one first; none for a member marked as one without X-chains.
std::vector<int32_t> MemberFragments(int32_t member) {
    std::vector<int32_t> out;
    // MemberFragment acts as the filter here: a negative result leaves g null, and the loop then
    // yields an empty list.
    const GroupEquivRecord* g = MemberFragment(member) >= 0 ? MemberPoint(member) : nullptr;
    for (int32_t k = 0; g && k < g->chainCount; ++k)
        if (g->chains[k] >= 0 && g->chains[k] < XChainCount) out.push_back(g->chains[k]);
    return out;
}

// An explained short names its elements too: no later pass reports them again.
void MarkZChainReported(const ZChainRecord& z) {
    // Marks the fragments, the described chains they belong to and the elements at the same point.
    // Call it after the short has been logged, since CollectZChainChains and CountForeignMembers
    // skip marked fragments.
    for (int32_t i = 0; i < z.count; ++i) {
        for (int32_t x : MemberFragments(z.items[i])) {
            MarkChainReported(&XChains[x]);
            if (ValidChain(XChains[x].index)) MarkChainReported(&Chain(XChains[x].index));
        }
        const GroupEquivRecord* g = MemberPoint(z.items[i]);
        for (int32_t k = 0; g && d6483->elements && k < g->elementCount; ++k)
            if (g->elements[k] >= 0 && g->elements[k] < d6483->elementCount)
                MarkElementReported(&d6483->elements[g->elements[k]]);
    }
}

// Bit 0x0001 on the described chain is read as a break. An invalid index, such as the -1 of a
// fragment without a chain, gives false.
bool HasBreak(int32_t c) { return ValidChain(c) && (Chain(c).checkStatus & 0x0001); }

std::string PointList(const ChainRecord& c) {
    char text[8192] = "";
    FormatChainLine(nullptr, nullptr, text, sizeof text, 0, c.contacts, c.contactCount);
    return text;
}

}  // namespace

// Records that contacts a and b were found swapped, by pairing their connectors through
// crossPartner: negative means no partner yet, a jack index means a consistent swap, and 1000000
// means no clean swap. For example, two calls with contacts on jacks 2 and 5 leave 2 and 5
// pointing at each other with crossCount 2 on both.
void checkJackCross(int32_t a, int32_t b) {
    const int32_t ja = JackOf(a), jb = JackOf(b);
    if (!JackTable || ja < 0 || ja >= JackCount || jb < 0 || jb >= JackCount) return;
    JackRecord& A = JackTable[ja];
    JackRecord& B = JackTable[jb];
    if (ja == jb) {
        A.crossPartner = 1000000;  // a swap inside one connector is no connector swap
        return;
    }
    const bool fresh = A.crossPartner < 0 || B.crossPartner < 0;
    const bool same = A.crossPartner == jb && B.crossPartner == ja;
    // The value 1000000 is final: once either side holds it, this test fails and the other side
    // receives it too. crossCount then keeps the value it had.
    if ((fresh || same) && A.crossPartner != 1000000 && B.crossPartner != 1000000) {
        A.crossPartner = jb;
        B.crossPartner = ja;
        ++A.crossCount;
        ++B.crossCount;
    } else {
        A.crossPartner = B.crossPartner = 1000000;
    }
}

// A member's chains are those of all its fragments: the chains that its
// elements join to its first one are in the short as well.
int32_t CollectZChainChains(const ZChainRecord* z, int32_t* out) {
    // The output holds distinct chain indices in order of first appearance, and the return value
    // is their number. The caller provides the space: one entry per described chain plus one for
    // the -1 of a fragment without a chain. A null record gives 0.
    int32_t n = 0;
    for (int32_t i = 0; z && i < z->count; ++i)
        for (int32_t x : MemberFragments(z->items[i])) {
            if (Reported(x)) continue;
            const int32_t c = ChainOfFragment(x);
            if (std::find(out, out + n, c) == out + n) out[n++] = c;
        }
    return n;
}

// Counts unreported fragments, not distinct chains, that belong to neither c1 nor c2, and sets
// out1 and out2 to show which of the two occur. With fragments of chains 3, 3 and 7, c1 = 3 and c2
// = 5, out1 becomes 3, out2 stays -1 and the result is 1.
int32_t CountForeignMembers(const ZChainRecord* z, int32_t c1, int32_t c2, int32_t* out1, int32_t* out2) {
    *out1 = *out2 = -1;
    int32_t foreign = 0;
    for (int32_t i = 0; z && i < z->count; ++i)
        for (int32_t x : MemberFragments(z->items[i])) {
            if (Reported(x)) continue;
            const int32_t c = ChainOfFragment(x);
            if (c == c1) *out1 = c1;
            else if (c == c2) *out2 = c2;
            else ++foreign;
        }
    // -1 means the short has nothing to do with either chain, while 0 means it consists purely of
    // them. A fully reported short also gives -1, so tests for 0 pass over it.
    return *out1 < 0 && *out2 < 0 ? -1 : foreign;
}

// Finds connectors whose counted contacts are all open, by counting down from the number of
// contacts used. With 3 contacts in multi-point chains and 3 open single points the counter
// reaches 0 and the jack is off; if one of those points is in a short, it ends at 1 and the jack
// stays on. The fault number is returned unchanged.
int32_t CheckOffJacks(int32_t number) {
    if (!JackTable || JackCount <= 0 || !d6483) return number;
    // Starting at -1 instead of 0 keeps a connector with no counted contact apart from one whose
    // contacts are all open, so it is not listed as off.
    std::vector<int32_t> counter(static_cast<size_t>(JackCount), -1);
    for (int32_t c = 0; c < d6483->chainCount; ++c) {
        const ChainRecord& C = Chain(c);
        // OpenSinglePoint rejects single-point chains as well, so the counting up and the counting
        // down cover the same kind of chain.
        if (C.contactCount == 1) continue;
        for (int32_t k = 0; k < C.contactCount; ++k) {
            const int32_t j = JackOf(C.contacts[k]);
            if (j < 0 || j >= JackCount) continue;
            // The first contact must jump from -1 to 1; a plain increment would give 0 and leave
            // the total one short.
            counter[j] = counter[j] < 0 ? 1 : counter[j] + 1;
        }
    }
    for (int32_t x = 0; x < XChainCount; ++x) {
        if (!OpenSinglePoint(x)) continue;
        const int32_t j = JackOf(XChains[x].contacts[0]);
        if (j < 0 || j >= JackCount) continue;
        JackTable[j].flags |= JACK_OPEN_POINT;
        --counter[j];
    }
    for (int32_t z = 0; z < ZChainCount; ++z)
        for (int32_t i = 0; i < ZChains[z].count; ++i) {
            const int32_t x = MemberFragment(ZChains[z].items[i]);
            if (x < 0 || !OpenSinglePoint(x)) continue;
            const int32_t j = JackOf(XChains[x].contacts[0]);
            if (j >= 0 && j < JackCount) ++counter[j];  // a shorted point is not off
        }
    bool listed = false;
    for (int32_t j = 0; j < JackCount; ++j) {
        // The flag is written both ways, so a connector that was off in an earlier analysis loses
        // JACK_OFF once it is plugged in.
        if (counter[j] != 0) {
            JackTable[j].flags &= ~JACK_OFF;
            continue;
        }
        JackTable[j].flags |= JACK_OFF;
        if (!listed) LogMsg(LOG_WARNING, "%s", "\nПолностью оборваны или не подключены разъемы:\n");
        listed = true;
        LogMsg(LOG_WARNING, "  %s [%d]", JackTable[j].name, JackTable[j].contactCount);
    }
    if (listed) LogMsg(LOG_INFO, "%s", "\n");
    return number;
}

// Explains shorts that coincide with breaks as mixed-up chains, first whole groups of linked
// shorts, then pairs of chains. Returns the updated fault number, or -1 when the wiring differs so
// widely from the description that the listing is given up.
int32_t CheckAdditionalErrors(int32_t number) {
    if (!d6483) return number;
    // Old marks must go first, otherwise CollectZChainChains would skip fragments explained in an
    // earlier run.
    ClearChainFlags(0x8000);
    ClearWorkChainFlags(0x8000);
    const bool simple = CurTopologyStep && CurTopologyStep->simple_log;
    // Serves as the common size for the collecting vectors: each described chain once, plus one
    // entry for -1.
    std::vector<int32_t> buf(static_cast<size_t>(d6483->chainCount) + 1);

    // Several chains mixed up through several shorts.
    for (int32_t z = 0; z < ZChainCount; ++z) {
        PumpEventsIfDue();
        std::vector<int32_t> chains(buf.size());
        chains.resize(static_cast<size_t>(CollectZChainChains(&ZChains[z], chains.data())));
        // This also drops shorts already explained with an earlier group, because their marked
        // fragments are no longer collected.
        if (chains.size() < 2) continue;
        bool broken = false;
        for (int32_t c : chains) broken = broken || HasBreak(c);
        // Without a break in one of the chains this is a plain short rather than a mix-up, so it
        // is left alone here.
        if (!broken) continue;
        std::vector<int32_t> group{z};
        // Grows the group until nothing more touches it. Starting from a short of chains 1 and 2,
        // a short of 3 and 4 is passed over at first; once a short of 2 and 3 has brought in chain
        // 3, the next round picks it up.
        for (bool grew = true; grew;) {
            grew = false;
            for (int32_t y = 0; y < ZChainCount; ++y) {
                if (std::find(group.begin(), group.end(), y) != group.end()) continue;
                std::vector<int32_t> its(buf.size());
                its.resize(static_cast<size_t>(CollectZChainChains(&ZChains[y], its.data())));
                bool touches = false;
                for (int32_t c : its) touches = touches || std::find(chains.begin(), chains.end(), c) != chains.end();
                if (!touches) continue;
                group.push_back(y);
                for (int32_t c : its)
                    if (std::find(chains.begin(), chains.end(), c) == chains.end()) {
                        chains.push_back(c);
                        grew = true;
                    }
                // Another round follows even if no new chain came in. The loop still ends, because
                // a short joins the group at most once.
                grew = true;
            }
        }
        const int32_t listed = static_cast<int32_t>(chains.size());
        // Gives up when more than 5 chains are involved and they are over half of those described.
        // With 6 chains mixed up, 11 described chains give 11 < 12 and stop the analysis, while 12
        // do not.
        if (listed > 5 && d6483->chainCount < 2 * listed) {
            LogMsg(LOG_WARNING, "%s",
                   "\nМНОЖЕСТВЕННЫЕ ОШИБКИ!\nТопология цепей полностью не соответствует описанию!\n\nПроверьте "
                   "соответствие описания цепей объекту контроля и\nподключение переходных кабелей.\n\nДля выяснения "
                   "текущей топологии можно также воспользоваться режимом автопоиска.\n");
            return -1;
        }
        ++number;
        std::string head = listed == 2 ? "\n" + std::to_string(number) + ") Перепутывание в цепях"
                                       : "\n" + std::to_string(number) + ") Множественные ошибки в цепях";
        for (int32_t i = 0; i < listed; ++i) head += std::string(i ? "," : "") + " " + ChainName(chains[i]);
        std::vector<int32_t> groupElements;
        for (int32_t y : group)
            for (int32_t i = 0; i < ZChains[y].count; ++i) {
                const int32_t e = MemberElement(ZChains[y].items[i]);
                if (e < 0 || std::find(groupElements.begin(), groupElements.end(), e) != groupElements.end()) continue;
                // The element is stored before its flag is tested, so one already named in an
                // earlier heading still takes part in the listing below. Bit 0x1000000 stops the
                // heading from naming it twice.
                groupElements.push_back(e);
                ElementRecord& el = d6483->elements[e];
                if (el.checkStatus & 0x1000000) continue;
                el.checkStatus |= 0x1000000;
                head += std::string(", ") + ChainName(ElementCode(&el));
            }
        head += ":\n";
        LogMsg(LOG_ERROR, "%s", head.c_str());
        if (!simple) {
            LogMsg(LOG_WARNING, "%s", "    Должно быть:\n");
            for (int32_t c : chains) {
                const ChainRecord& C = Chain(c);
                // Chains of 50 or more contacts are given by their count alone, which keeps the
                // expected wiring readable.
                std::string line = C.contactCount < 50
                                       ? std::string("цепь ") + ChainNameWithOption(c) + ": " + PointList(C)
                                       : std::string("цепь ") + ChainDescr(c) + " (" + std::to_string(C.contactCount) +
                                             " контактов, см. описание)";
                line += ";\n";
                LogMsg(LOG_WARNING, "%s", line.c_str());
                for (int32_t e : groupElements) {
                    ElementRecord& el = d6483->elements[e];
                    // An element can touch two chains of the group; bit 0x2000000 keeps it under
                    // the first one listed.
                    if (el.checkStatus & 0x2000000) continue;
                    bool touches = false;
                    for (int32_t k = 0; k < C.contactCount; ++k)
                        touches = touches || C.contacts[k] == el.contact1 || C.contacts[k] == el.contact2;
                    if (!touches) continue;
                    el.checkStatus |= 0x2000000;
                    LogMsg(LOG_WARNING, "   + %s;\n", ChainDescr(ElementCode(&el)));
                }
            }
            LogMsg(LOG_WARNING, "%s", "    Сейчас в данных цепях:\n");
        }
        for (int32_t c : chains) {
            if (!HasBreak(c)) continue;
            bool open = false;
            // The break is written if the chain still has at least one unreported fragment, so a
            // chain explained earlier is not repeated.
            for (int32_t x = 0; x < XChainCount && !open; ++x) open = XChains[x].index == c && !Reported(x);
            if (open) ReportChainBreak(-1, nullptr, &Chain(c), c);
        }
        for (int32_t y : group) {
            bool open = false;
            for (int32_t i = 0; i < ZChains[y].count && !open; ++i)
                for (int32_t x : MemberFragments(ZChains[y].items[i])) open = open || !Reported(x);
            if (open) ReportShortGroup(-1, &ZChains[y]);
        }
        // Marking waits until the whole group is written, because the checks above read these
        // marks and would suppress shorts that are still to be logged.
        for (int32_t y : group) MarkZChainReported(ZChains[y]);
    }

    // Two chains mixed up with each other.
    int32_t prev1 = -1, prev2 = -1;
    // Each round handles one pair of chains and marks the picked short as reported. Those marks
    // are what drives the loop to its end: with no candidate left, the function returns.
    for (;;) {
        int32_t pick = -1, companion = -1, c1 = -1, c2 = -1;
        bool lastQualifies = false;
        for (int32_t z = 0; z < ZChainCount && companion < 0; ++z) {
            int32_t two[2] = {-1, -1};
            std::vector<int32_t> chains(buf.size());
            const int32_t k = CollectZChainChains(&ZChains[z], chains.data());
            if (k != 2 || !(HasBreak(chains[0]) || HasBreak(chains[1]))) continue;
            if (z == ZChainCount - 1) lastQualifies = true;
            for (int32_t y = 0; y < ZChainCount; ++y) {
                if (y == z) continue;
                // A result of 0 makes y the companion: its unreported fragments all belong to the
                // two chains, though it may hold just one of them.
                if (CountForeignMembers(&ZChains[y], chains[0], chains[1], &two[0], &two[1]) == 0) {
                    pick = z;
                    companion = y;
                    c1 = chains[0];
                    c2 = chains[1];
                    break;
                }
            }
        }
        if (companion < 0) {
            if (!lastQualifies) return number;
            pick = ZChainCount - 1;
            std::vector<int32_t> chains(buf.size());
            // The vector from the search is out of scope, so the pair is collected again. No marks
            // have changed since, so it again yields exactly two chains.
            CollectZChainChains(&ZChains[pick], chains.data());
            c1 = chains[0];
            c2 = chains[1];
        }
        const ZChainRecord* z = &ZChains[pick];
        // Several rounds in a row can concern the same pair; they share one heading and one fault
        // number.
        if (c1 != prev1 || c2 != prev2) {
            ++number;
            LogMsg(LOG_ERROR, "\n%d) Перепутывания в цепях %s и %s:\n", number, ChainNameWithOption(c1),
                   ChainNameWithOption(c2));
            LogMsg(LOG_WARNING, "%s", "    Должно быть:\n");
            for (int32_t c : {c1, c2})
                LogMsg(LOG_WARNING, " - цепь %s: %s;\n", ChainNameWithOption(c), PointList(Chain(c)).c_str());
            LogMsg(LOG_WARNING, "%s", "    Сейчас в данных цепях:\n");
            prev1 = c1;
            prev2 = c2;
        }
        LogRaisedInShort(z, c1);
        LogRaisedInShort(z, c2);
        if (companion < 0) {
            LogChainsJoined(z, c1, c2);
            MarkZChainReported(*z);
            continue;
        }
        LogRaisedInShort(&ZChains[companion], c1);
        LogRaisedInShort(&ZChains[companion], c2);
        for (int32_t y = 0; y < ZChainCount; ++y) {
            if (y == pick) continue;
            int32_t o1 = -1, o2 = -1;
            // This first sweep takes the shorts that contain both chains and nothing foreign.
            // Marking them below makes the second sweep skip them, since CountForeignMembers then
            // returns -1.
            if (CountForeignMembers(&ZChains[y], c1, c2, &o1, &o2) != 0 || o1 < 0 || o2 < 0) continue;
            LogChainsJoined(z, c1, c2);
            LogChainsJoined(&ZChains[y], c1, c2);
            // Sets the bit on the fragments alone; the chains and elements of the picked short
            // follow at the end of the round.
            for (int32_t i = 0; i < z->count; ++i)
                for (int32_t x : MemberFragments(z->items[i])) XChains[x].checkStatus |= 0x8000;
            MarkZChainReported(ZChains[y]);
        }
        for (int32_t y = 0; y < ZChainCount; ++y) {
            if (y == pick) continue;
            int32_t o1 = -1, o2 = -1;
            if (CountForeignMembers(&ZChains[y], c1, c2, &o1, &o2) != 0) continue;
            // What remains here holds one of the two chains. That chain goes first: if c1 is
            // absent, o1 is -1 and the order is turned round to c2, c1.
            if (o1 < 0) LogChainsJoined(&ZChains[y], c2, c1);
            else LogChainsJoined(&ZChains[y], c1, c2);
            MarkZChainReported(ZChains[y]);
        }
        MarkZChainReported(*z);
    }
}
