// The cable step "translcablesok": the UUT described as cables in the cable
// library's language, plugged into the fixture's connectors and into each
// other. Its translation builds the UUT points and chains itself, so the
// program needs no connection step and no chain-list step.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "libraries/Libraries.h"
#include "platform/ui/ui.h"
#include "measure/Measure.h"
#include "stepTranslateCable.h"
#include "steps/StepCommon.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

// Turns a text of cable descriptions and their connections into the points and chains of the UUT.
// SplitCableText cuts a copy of the text into cable blocks and a connection section, the blocks
// are parsed and merged into one description, and the connections then assign points and join
// chains before the result goes into d6483. CableModel carries the text, the blocks and the merged
// description from stage to stage, so the stages must run in that order. Run and the editor's
// buttons both enter through TranslateCableText, and the connector picker at the end composes
// lines for the text being edited.
CableTextModel CableModel;

namespace {

constexpr char kTitle[] = "ОК из описаний кабелей";
constexpr char kSyntax[] = "Ошибка синтаксиса";
constexpr int kMaxBlocks = 1024;
// Name buffers in this code have two bytes more, which covers 62 characters and the terminator.
constexpr int kMaxCableName = 62;

// ---- the cable text ------------------------------------------------------------------

// A quoted name of at most kMaxCableName characters at p (blanks before it
// skipped); the position after the closing quote, NULL when there is none.
const char* ReadQuotedName(const char* p, char* name) {
    p = SkipBlanks(p);
    if (*p != '"') return nullptr;
    ++p;
    int n = 0;
    while (*p && *p != '"') {
        // Tested before storing, so 62 characters fit and the 63rd refuses the name. The buffer
        // then has no terminator, so callers must not read the name after a null result.
        if (n >= kMaxCableName) return nullptr;
        name[n++] = *p++;
    }
    name[n] = '\0';
    if (*p != '"') return nullptr;
    return p + 1;
}

bool IsKeyword(const char* token, const char* keyword) { return CompareNamesNoCase(token, keyword) == 0; }

}  // namespace

void FreeCableModel() {
    // The block bodies and the connection section point into the text, so the blocks are cleared
    // and the pointers reset together with it. Calling this on an empty model does no harm, as
    // SplitCableText does at each start.
    for (CableBlock& b : CableModel.blocks) FreeCableDescr(b.descr);
    CableModel.blocks.clear();
    CableModel.merged = FreeCableDescr(CableModel.merged);
    MemFree(CableModel.text);
    CableModel.text = nullptr;
    CableModel.connections = nullptr;
    CableModel.connOffset = 0;
}

// Returns the number of blocks found, 0 also when memory runs out. The work is done on a copy
// because terminators are written into it, and whatever the model held before is released first,
// even when the new text is too short to use.
int SplitCableText(const char* text) {
    FreeCableModel();
    if (!text || std::strlen(text) < 2) return 0;
    const size_t n = std::strlen(text);
    CableModel.text = static_cast<char*>(MemAlloc(MEM_HERE, n + 1));
    if (!CableModel.text) return 0;
    std::memcpy(CableModel.text, text, n + 1);
    char* const base = CableModel.text;
    char* p = base;
    char token[40];
    int len = 0;
    char* lastEnd = base;  // after the last block's "}"
    while (static_cast<int>(CableModel.blocks.size()) < kMaxBlocks) {
        // The next "КАБЕЛЬ" token; other tokens between blocks are passed over.
        char* after = p;
        bool found = false;
        while (true) {
            after = NextToken(p, token, 31, &len);
            if (len == 0) break;
            if (IsKeyword(token, "КАБЕЛЬ")) {
                found = true;
                break;
            }
            p = after;
        }
        if (!found) break;
        CableBlock b{};
        char* q = SkipBlanks(after);
        // The name is optional: a keyword followed directly by '{' gives a block with an empty
        // name.
        if (*q == '"') {
            const char* e = ReadQuotedName(q, b.name);
            if (!e) {
                // A name too long (or unclosed) does not start a block.
                p = after;
                continue;
            }
            q = SkipBlanks(const_cast<char*>(e));
        }
        // A keyword without an opening brace is ordinary text. The search goes on right behind the
        // keyword, not behind the name, so nothing after it is missed.
        if (*q != '{') {
            p = after;
            continue;
        }
        char* body = SkipBlanks(q + 1);
        // The first closing brace ends the block, so braces do not nest. Without one the block is
        // dropped and the search for blocks ends.
        char* end = std::strchr(body, '}');
        if (!end) break;
        *end = '\0';
        b.body = body;
        // Terminators replace characters one for one, so offsets in the copy equal offsets in the
        // caller's text. Error positions found inside a body are added to this value.
        b.bodyOffset = static_cast<int>(body - base);
        CableModel.blocks.push_back(b);
        p = lastEnd = end + 1;
    }
    // The connection section after the last block.
    if (!CableModel.blocks.empty()) {
        // Starting behind the last block keeps a word inside a cable description from being taken
        // for the section's heading.
        char* q = lastEnd;
        while (true) {
            char* after = NextToken(q, token, 31, &len);
            if (len == 0) break;
            if (IsKeyword(token, "СОЕДИНЕНИЯ")) {
                CableModel.connections = after;
                CableModel.connOffset = static_cast<int>(after - base);
                break;
            }
            q = after;
        }
        if (CableModel.connections) {
            // "ЦЕПИ" after the connections ends them; what follows is not translated.
            char* r = base + CableModel.connOffset;
            while (true) {
                // NextToken returns the place after the token, so its beginning is noted first.
                // The terminator goes there and cuts off the keyword itself along with what
                // follows.
                char* at = SkipBlanks(r);
                char* next = NextToken(r, token, 31, &len);
                if (len == 0) break;
                if (IsKeyword(token, "ЦЕПИ")) {
                    *at = '\0';
                    break;
                }
                r = next;
            }
        }
    }
    return static_cast<int>(CableModel.blocks.size());
}

// Gives a new description that the caller owns, or null with the message and, for an exceeded
// capacity, the index of the cable in failedCable. The source descriptions are copied from and
// stay with their owner.
static CableDescr* MergeCables(int count, CableDescr* const* descriptions, char* errorText, int* failedCable) {
    if (failedCable) *failedCable = -1;
    // Over the capacities the merged tables would be cut short and two
    // contacts could become one point: refused whole instead.
    int jacks = 0, contacts = 0, chains = 0;
    for (int c = 0; c < count; ++c) {
        const CableDescr* d = descriptions[c];
        jacks += d->jackCount;
        contacts += d->contactCount;
        chains += d->chainCount;
        const char* what = nullptr;
        int limit = 0;
        // The sums run across the cables, so the one reported is the one that crosses the limit.
        // If the limit were 100, cables with 40, 30 and 50 connectors would fail at the third.
        if (jacks > CABLE_MAX_JACKS) what = "соединителей", limit = CABLE_MAX_JACKS;
        else if (contacts > CABLE_MAX_CONTACTS) what = "контактов", limit = CABLE_MAX_CONTACTS;
        else if (chains > CABLE_MAX_CHAINS) what = "цепей", limit = CABLE_MAX_CHAINS;
        if (what) {
            if (errorText)
                std::snprintf(errorText, 256, "Количество %s кабелей превышает максимально возможное (%d): кабель \"%s\"",
                              what, limit, d->name);
            if (failedCable) *failedCable = c;
            return nullptr;
        }
    }
    CableDescr* m = NewCableDescr(0);
    if (!m) {
        if (errorText) std::snprintf(errorText, 256, "%s", "Недостаточно памяти для выполнения операции!");
        return nullptr;
    }
    for (int c = 0; c < count; ++c) {
        const CableDescr* d = descriptions[c];
        // Contacts are appended cable after cable, so references to them move by the number
        // already there. If the first cable has 10 contacts, a connector of the second that began
        // at contact 3 begins at 13.
        const int base = m->contactCount;
        for (int j = 0; j < d->jackCount; ++j) {
            m->jacks[m->jackCount] = d->jacks[j];
            m->jacks[m->jackCount].firstContact += base;
            ++m->jackCount;
        }
        for (int k = 0; k < d->contactCount; ++k) m->contacts[m->contactCount++] = d->contacts[k];
        for (int h = 0; h < d->chainCount; ++h) {
            const CableChain& src = d->chains[h];
            CableChain& dst = m->chains[m->chainCount];
            dst.number = m->chainCount;
            dst.contactCount = src.contactCount;
            // At least one element is asked for, since a chain without contacts would otherwise
            // request zero bytes and a null answer would look like lack of memory.
            dst.contacts = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t) * std::max(1, src.contactCount)));
            if (!dst.contacts) {
                if (errorText) std::snprintf(errorText, 256, "%s", "Недостаточно памяти для выполнения операции!");
                return FreeCableDescr(m);
            }
            for (int k = 0; k < src.contactCount; ++k) dst.contacts[k] = src.contacts[k] + base;
            // Counted after its contacts are in place, so a chain whose allocation failed is not
            // included in chainCount.
            ++m->chainCount;
        }
    }
    // Shrinks a table to its used size. If the reallocation fails the larger block is still valid
    // and stays in use; a size of 0 becomes 1 so that an empty table keeps a real block.
    auto cut = [](void* block, size_t size) {
        void* r = MemRealloc(MEM_HERE, block, size ? size : 1);
        return r ? r : block;
    };
    m->jacks = static_cast<CableJack*>(cut(m->jacks, sizeof(CableJack) * static_cast<size_t>(m->jackCount)));
    m->contacts = static_cast<CableContact*>(cut(m->contacts, sizeof(CableContact) * static_cast<size_t>(m->contactCount)));
    // The merged description's contact table of chains serves as the
    // contact-to-point map.
    m->contactChains = static_cast<int32_t*>(cut(m->contactChains, sizeof(int32_t) * static_cast<size_t>(m->contactCount)));
    // From here on an entry means the point given to the contact, and CABLE_NO_CHAIN means that it
    // has none yet.
    for (int k = 0; k < m->contactCount; ++k) m->contactChains[k] = CABLE_NO_CHAIN;
    m->chains = static_cast<CableChain*>(cut(m->chains, sizeof(CableChain) * static_cast<size_t>(m->chainCount)));
    return m;
}

namespace {

// The merged chains while connectors are mated: the chain of each contact
// (every contact lies in one chain at most), and the chains a join takes
// in left empty in their places until the joins are done, so that no join
// searches the chains or moves the ones after it. Closing up keeps the
// order, so the chains end as if each had left at its join.
class ChainJoiner {
public:
    explicit ChainJoiner(CableDescr* m)
        : m_(m), chainOf_(static_cast<size_t>(std::max(m->contactCount, 0)), -1),
          gone_(static_cast<size_t>(std::max(m->chainCount, 0)), 0) {
        // Filled from the last chain to the first, so the lowest index would win if a contact
        // stood in two chains.
        for (int i = m->chainCount - 1; i >= 0; --i)
            for (int k = 0; k < m->chains[i].contactCount; ++k) chainOf_[static_cast<size_t>(m->chains[i].contacts[k])] = i;
    }
    // Closing up belongs to the destructor so that an early return from the translation still
    // leaves the chains contiguous.
    ~ChainJoiner() { CloseUp(); }
    // A copy would close up the same chains a second time with flags that no longer match them.
    ChainJoiner(const ChainJoiner&) = delete;
    ChainJoiner& operator=(const ChainJoiner&) = delete;

    void Mate(int cableA, int jackA, int cableB, int jackB) {
        // Connector indexes arrive counted within their cable; jackBase turns them into places in
        // the merged table.
        const CableBlock& a = CableModel.blocks[static_cast<size_t>(cableA)];
        const CableBlock& b = CableModel.blocks[static_cast<size_t>(cableB)];
        const CableJack& ja = m_->jacks[a.jackBase + jackA];
        const CableJack& jb = m_->jacks[b.jackBase + jackB];
        // Contacts are paired by position, first with first. Where one connector has more, its
        // surplus contacts remain as they are.
        const int n = std::min(ja.contactCount, jb.contactCount);
        for (int k = 0; k < n; ++k) {
            const int32_t ca = ja.firstContact + k, cb = jb.firstContact + k;
            // The first chain holding either contact (the first one's when
            // both are in it); the other contact in a later chain.
            const int x = chainOf_[static_cast<size_t>(ca)], y = chainOf_[static_cast<size_t>(cb)];
            if (x < 0 && y < 0) continue;
            // The joined chain keeps the lower index. With ca in chain 5 and cb in chain 2, first
            // is 2, mine is cb, and chain 5 is the one taken in.
            const bool aFirst = x >= 0 && (y < 0 || x <= y);
            const int first = aFirst ? x : y;
            const int32_t mine = aFirst ? ca : cb, other = aFirst ? cb : ca;
            const int second = chainOf_[static_cast<size_t>(other)];
            // Catches two cases: the other contact has no chain, so second is -1, or both contacts
            // are in one chain already. Neither leaves anything to join.
            if (second <= first) continue;
            CableChain& c1 = m_->chains[first];
            CableChain& c2 = m_->chains[second];
            auto* joined = static_cast<int32_t*>(
                MemAlloc(MEM_HERE, sizeof(int32_t) * static_cast<size_t>(std::max(1, c1.contactCount + c2.contactCount))));
            if (!joined) continue;
            int count = 0;
            // Both mated contacts drop out, as the joint lies between the cables. Mating 9 with 12
            // turns {7, 9} and {12, 14} into {7, 14}.
            for (int i = 0; i < c1.contactCount; ++i)
                if (c1.contacts[i] != mine) joined[count++] = c1.contacts[i];
            for (int i = 0; i < c2.contactCount; ++i)
                if (c2.contacts[i] != other) {
                    joined[count++] = c2.contacts[i];
                    // Redirected at once, because the next pair of contacts or a later connection
                    // may reach the joined chain through any of these.
                    chainOf_[static_cast<size_t>(c2.contacts[i])] = first;
                }
            chainOf_[static_cast<size_t>(mine)] = chainOf_[static_cast<size_t>(other)] = -1;
            MemFree(c1.contacts);
            c1.contacts = joined;
            c1.contactCount = count;
            MemFree(c2.contacts);
            // Emptied in place and flagged. The other chains do not move, so the indexes held in
            // chainOf_ stay valid for the joins to come.
            c2 = CableChain{};
            gone_[static_cast<size_t>(second)] = 1;
        }
    }

private:
    // The chains taken in leave; the rest are numbered 0, 1, 2, ... again.
    void CloseUp() {
        int kept = 0;
        for (int i = 0; i < m_->chainCount; ++i) {
            // A chain taken in has had its contacts freed in Mate, so passing over it loses no
            // memory.
            if (gone_[static_cast<size_t>(i)]) continue;
            if (i != kept) m_->chains[kept] = m_->chains[i];
            m_->chains[kept].number = kept;
            ++kept;
        }
        // Slots past the kept ones still hold copies of pointers that moved down; clearing them
        // leaves each block with one owner.
        for (int i = kept; i < m_->chainCount; ++i) m_->chains[i] = CableChain{};
        m_->chainCount = kept;
    }

    // Borrowed, and used again in the destructor, so the description must outlive the joiner.
    CableDescr* m_;
    std::vector<int> chainOf_;  // per contact: its chain, -1 for none
    std::vector<char> gone_;    // per chain: taken in by a join
};

}  // namespace

// A single join: the temporary joiner builds its tables, mates the connectors and closes up at the
// end of the statement. The translation keeps one joiner for all its connections instead, to avoid
// rebuilding the tables each time.
void MateCableJacks(int cableA, int jackA, int cableB, int jackB) {
    if (!CableModel.merged) return;
    ChainJoiner(CableModel.merged).Mate(cableA, jackA, cableB, jackB);
}

namespace {

// The statements' reader: the failure message and where it was met.
struct ConnReader {
    const char* text;
    const char* p;
    char* msg;
    // Moves p to the place of the error as well as storing the message, and returns -1 so that a
    // caller can pass the result on. The message buffer must hold 256 bytes.
    int Fail(const char* at, const char* text0) {
        std::snprintf(msg, 256, "%s", text0);
        p = at;
        return -1;
    }
    // Blanks, comment lines (a ';' first on its line) and lone ';'.
    void SkipFill() {
        while (true) {
            p = SkipBlanks(p);
            if (*p != ';') return;
            // Walking back over blanks lets an indented ';' open a comment too, and the start of
            // the text bounds the walk. A ';' behind other characters is stepped over alone. The
            // loop then repeats, since more blanks or comments may follow.
            const char* line = p;
            while (line > text && (line[-1] == ' ' || line[-1] == '\t')) --line;
            if (line == text || line[-1] == '\n' || line[-1] == '\r') {
                while (*p && *p != '\n') ++p;
            } else {
                ++p;
            }
        }
    }
};

// The index serves both the blocks and their jackBase. When two cables share a name, the first is
// the one found.
int FindCable(const char* name) {
    for (size_t i = 0; i < CableModel.blocks.size(); ++i)
        if (CompareNamesNoCase(CableModel.blocks[i].name, name) == 0) return static_cast<int>(i);
    return -1;
}

// The index is local to the cable, so the block's jackBase has to be added for the merged table.
// The block must have been parsed already.
int FindCableJack(int cable, const char* name) {
    const CableDescr* d = CableModel.blocks[static_cast<size_t>(cable)].descr;
    for (int j = 0; j < d->jackCount; ++j)
        if (CompareNamesNoCase(d->jacks[j].name, name) == 0) return j;
    return -1;
}

int FindInstrJack(const char* name) {
    for (int j = 0; j < InstrJackCount; ++j)
        if (CompareNamesNoCase(InstrJackList[j]->name, name) == 0) return j;
    return -1;
}

}  // namespace

// The connection section over the merged model: the points, then the
// chains. 0, or -1 with the position in text and the message (256 bytes).
static int TranslateCableConnections(const char* text, int useUnused, int* errorPosition, char* message) {
    int dummyPos = 0;
    char dummyMsg[256];
    if (!errorPosition) errorPosition = &dummyPos;
    if (!message) message = dummyMsg;
    message[0] = '\0';
    *errorPosition = 0;
    CableDescr* m = CableModel.merged;
    if (!text) text = "";
    if (!m || !d6483) {
        std::snprintf(message, 256, "%s", "Не описаны кабели");
        return -1;
    }
    // The connector list has to exist before the statements are read, because FindInstrJack
    // searches it.
    if (BuildContactTable(0) < 0 || BuildInstrJacksList(0) < 0) {
        std::snprintf(message, 256, "%s", "Недостаточно памяти для выполнения операции!");
        return -1;
    }
    ClearChainModel();
    // Clears points left by an earlier translation of the same merged description, which would
    // otherwise enter the chains again.
    for (int k = 0; k < m->contactCount; ++k) m->contactChains[k] = CABLE_NO_CHAIN;
    // The points found by hash while they are given, and the chains joined
    // in one pass over all mated connectors (closed up when it ends, on a
    // failure too).
    BeginPointIndex();
    // Ends the point index on each way out, the error returns among them.
    struct IndexEnd {
        ~IndexEnd() { EndPointIndex(); }
    } indexEnd;
    // Created at the first mating, so a text that only plugs cables into the fixture does not
    // build the joiner's tables.
    std::optional<ChainJoiner> joiner;
    ConnReader r{text, text, message};
    // A call to Fail in the argument runs before this body, so r.p already stands at the error
    // when the offset is taken.
    auto done = [&](int rc) {
        *errorPosition = static_cast<int>(r.p - text);
        return rc;
    };
    char cable[kMaxCableName + 2], jack[40], delim = 0;
    int len = 0;
    while (true) {
        // A statement is either "W1"X1=J3; for a connector of the fixture or "W1"X2="W2"X1; for
        // two cables mated. The choice falls after the '=', by whether a quote follows.
        r.SkipFill();
        if (!*r.p) break;
        const char* start = r.p;
        if (*r.p != '"') return done(r.Fail(r.p, kSyntax));
        const char* q = ReadQuotedName(r.p, cable);
        if (!q) return done(r.Fail(r.p, kSyntax));
        const int ca = FindCable(cable);
        if (ca < 0) {
            // The position moves behind the name, so the error is shown after the cable that was
            // not found.
            r.p = q;
            std::snprintf(message, 256, "Кабель \"%s\" не определен", cable);
            return done(-1);
        }
        r.p = q;
        r.p = ReadListToken(r.p, jack, &delim, &len);
        if (len != 1 || delim != '=') return done(r.Fail(r.p, kSyntax));
        const int ja = FindCableJack(ca, jack);
        if (ja < 0) {
            std::snprintf(message, 256, "Соединитель \"%s\" кабеля \"%s\" не определен", jack, cable);
            return done(-1);
        }
        const CableBlock& blockA = CableModel.blocks[static_cast<size_t>(ca)];
        const CableJack& cj = m->jacks[blockA.jackBase + ja];
        if (*SkipBlanks(r.p) != '"') {
            char instr[40];
            r.p = ReadListToken(r.p, instr, &delim, &len);
            if (len != 1 || delim != ';') return done(r.Fail(r.p, kSyntax));
            const int ij = FindInstrJack(instr);
            if (ij < 0) {
                std::snprintf(message, 256, "Соединитель \"%s\" не определен ни в одном из инструментов", instr);
                return done(-1);
            }
            const InstrJackEntry& ie = *InstrJackList[ij];
            // Spare pins on the fixture side are allowed. Spare contacts on the cable side are
            // refused, because the loop below takes pin k for contact k.
            if (cj.contactCount > ie.pinCount) {
                std::snprintf(message, 256, "Соединитель \"%s\" имеет бльше контактов (%d) чем \"%s\" (%d)", cj.name,
                              cj.contactCount, ie.name, ie.pinCount);
                return done(-1);
            }
            for (int k = 0; k < cj.contactCount; ++k) {
                const int32_t mc = cj.firstContact + k;
                const char* contact = m->contacts[mc].name;
                // Cut to 31 characters two contacts could make one point.
                if (std::strlen(cable) + 1 + std::strlen(contact) > 31) {
                    std::snprintf(message, 256, "Слишком длинное имя контакта ОК \"%s-%s\" (более 31 символа)", cable,
                                  contact);
                    // The reader is already behind the statement here, so the error is set back to
                    // where the statement began.
                    r.p = start;
                    return done(-1);
                }
                ContactRecord point{};
                std::snprintf(point.name, sizeof point.name, "%s-%s", cable, contact);
                point.hash = HashName(point.name);
                char channel[80];
                const char* pin = ie.pins[k];
                // A pin without a name is addressed by the connector alone, "J3", and a named one
                // as "J3:5".
                if (!pin || !pin[0]) std::snprintf(channel, sizeof channel, "%s", ie.name);
                else std::snprintf(channel, sizeof channel, "%s:%s", ie.name, pin);
                if (AssignUutPoint(channel, &point, 1, message) < 0) return done(-1);
                ContactRecord found{};
                // The channel is looked up again after the assignment to learn which channel of
                // instr6483 its point has. A contact that does not lead there keeps CABLE_NO_CHAIN
                // and is left out of the chains below.
                if (FindChannelsByName(channel, &found) > 0 && found.instr[0] == instr6483) {
                    const int32_t pi = found.instr[0]->chans[found.chan[0]].contactIndex;
                    if (pi >= 0 && pi < ContactCount && ContactTable[pi].instr[0] == instr6483)
                        m->contactChains[mc] = ContactTable[pi].chan[0];
                }
            }
            continue;
        }
        char cable2[kMaxCableName + 2];
        q = ReadQuotedName(r.p, cable2);
        if (!q) return done(r.Fail(SkipBlanks(r.p), kSyntax));
        const int cb = FindCable(cable2);
        r.p = q;
        if (cb < 0) {
            std::snprintf(message, 256, "Кабель \"%s\" не определен", cable2);
            return done(-1);
        }
        r.p = ReadListToken(r.p, jack, &delim, &len);
        if (len != 1 || delim != ';') return done(r.Fail(r.p, kSyntax));
        const int jb = FindCableJack(cb, jack);
        if (jb < 0) {
            std::snprintf(message, 256, "Соединитель \"%s\" кабеля \"%s\" не определен", jack, cable2);
            return done(-1);
        }
        if (!joiner) joiner.emplace(m);
        joiner->Mate(ca, ja, cb, jb);
    }
    // The joins must be closed up before the chains are walked, because chain numbers are taken
    // from their positions: five chains with one join leave numbers 1 to 4.
    joiner.reset();
    *errorPosition = static_cast<int>(r.p - text);
    BuildContactIndex();
    ClearChainModel();
    ConfigBlock& d = *d6483;
    // Gives the chain its own block of exactly the points passed, which must not be empty. The
    // index is the place in the table and the number is what the user sees; the two differ once a
    // chain has been skipped.
    auto addChain = [&](int number, const std::vector<int32_t>& points) {
        if (d.chainCount >= MaxPoints) return;
        ChainRecord c{};
        c.number = number;
        c.index = d.chainCount;
        c.contactCount = static_cast<int32_t>(points.size());
        c.contacts = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t) * points.size()));
        if (!c.contacts) return;
        std::copy(points.begin(), points.end(), c.contacts);
        for (int32_t pt : points)
            if (d.pointChain && pt >= 0 && pt < MaxPoints) d.pointChain[pt] = c.index;
        d.chains[d.chainCount++] = c;
    };
    std::vector<int32_t> points;
    // Two contacts whose names differ only in look-alike letters are one
    // point: it goes into the first chain that reaches it, once.
    std::vector<char> taken(static_cast<size_t>(std::max<int32_t>(MaxPoints, 1)), 0);
    for (int h = 0; h < m->chainCount; ++h) {
        points.clear();
        const CableChain& ch = m->chains[h];
        for (int k = 0; k < ch.contactCount; ++k) {
            // Taken by reference because it is reset after use. The entries that still hold a
            // point after this loop are the contacts no chain mentions, and the useUnused pass
            // picks them up.
            int32_t& entry = m->contactChains[ch.contacts[k]];
            if (entry == CABLE_NO_CHAIN) continue;
            if (entry >= 0 && entry < MaxPoints && !taken[static_cast<size_t>(entry)]) {
                taken[static_cast<size_t>(entry)] = 1;
                points.push_back(entry);
            }
            entry = CABLE_NO_CHAIN;
        }
        // A chain without points is not added but still uses up its number, so the numbers keep
        // matching the order of the merged chains.
        if (!points.empty()) addChain(h + 1, points);
    }
    if (useUnused) {
        // After the highest number given: a described chain without a point
        // leaves a gap, which a number taken from the table's length would
        // fill with a number given already.
        int next = 0;
        // If chains 1 and 3 have points and 2 has none, next becomes 3 and the first free contact
        // gets 4. The table's length of 2 would have given 3 a second time.
        for (int c = 0; c < d.chainCount; ++c) next = std::max(next, d.chains[c].number);
        for (int k = 0; k < m->contactCount; ++k) {
            int32_t& entry = m->contactChains[k];
            if (entry == CABLE_NO_CHAIN) continue;
            if (entry >= 0 && entry < MaxPoints && !taken[static_cast<size_t>(entry)]) {
                taken[static_cast<size_t>(entry)] = 1;
                // Each contact outside the chains becomes a chain of one point, so it takes part
                // in the checks by itself.
                addChain(++next, {entry});
            }
            entry = CABLE_NO_CHAIN;
        }
    }
    return 0;
}

// Returns 0, or -1 with the message and an offset in the whole text; an offset of -1 means that
// the failure has no place to show. Both output pointers must be given, and the message needs 256
// bytes. CableModel stays filled afterwards, on a failure too, until the next translation or
// FreeCableModel.
int TranslateCableText(const char* text, int useUnused, int* errorPosition, char* message) {
    *errorPosition = -1;
    message[0] = '\0';
    const int blocks = SplitCableText(text);
    if (blocks <= 0) {
        std::snprintf(message, 256, "%s", "Не описаны кабели");
        return -1;
    }
    if (!CableModel.connections) {
        std::snprintf(message, 256, "%s", "Не описаны соединения кабелей");
        return -1;
    }
    std::vector<CableDescr*> descrs;
    for (CableBlock& b : CableModel.blocks) {
        int off = 0;
        char err[256] = "";
        // The body ends at the terminator SplitCableText wrote over its brace, and off counts from
        // the start of the body.
        b.descr = ParseCableDescr(0, b.body, &off, err);
        if (!b.descr) {
            if (err[0]) {
                std::snprintf(message, 256, "%s", err);
                *errorPosition = b.bodyOffset + off;
            } else {
                // An empty block gives no description and no message of its own.
                std::snprintf(message, 256, "Кабель \"%s\" не описан", b.name);
                *errorPosition = b.bodyOffset;
            }
            return -1;
        }
        // The name stands outside the braces, so the parser has not seen it. It is filled in
        // before the merge, whose messages quote it.
        std::snprintf(b.descr->name, sizeof b.descr->name, "%s", b.name);
        // The vector borrows the pointers; the blocks keep the descriptions, and FreeCableModel
        // releases them.
        descrs.push_back(b.descr);
    }
    int jackBase = 0;
    for (CableBlock& b : CableModel.blocks) {
        // Running sums in the same order in which MergeCables appends the connectors: cables with
        // 3, 2 and 4 of them get the bases 0, 3 and 5.
        b.jackBase = jackBase;
        jackBase += b.descr->jackCount;
    }
    int failed = -1;
    CableModel.merged = MergeCables(static_cast<int>(descrs.size()), descrs.data(), message, &failed);
    if (!CableModel.merged) {
        *errorPosition = failed >= 0 ? CableModel.blocks[static_cast<size_t>(failed)].bodyOffset : 0;
        return -1;
    }
    int pos = 0;
    if (TranslateCableConnections(CableModel.connections, useUnused, &pos, message) < 0) {
        *errorPosition = CableModel.connOffset + pos;
        return -1;
    }
    return 0;
}

// Writes each chain of the model as "цепь №3 = A, B;" to a text box, naming points as the channels
// of instr6483 do. Without the model or the instrument nothing is written.
void LogChains6483(int panel, int control) {
    if (!d6483 || !instr6483) return;
    const ConfigBlock& d = *d6483;
    for (int c = 0; c < d.chainCount; ++c) {
        const ChainRecord& ch = d.chains[c];
        char head[40];
        std::snprintf(head, sizeof head, "цепь №%d = ", ch.number);
        std::string line = head;
        for (int k = 0; k < ch.contactCount; ++k) {
            const int pt = ch.contacts[k];
            // A point outside the channel table is shown with an empty name, so the commas still
            // tell how many points the chain has.
            const char* name = pt >= 0 && pt < instr6483->chanCount ? instr6483->chans[pt].uutName : "";
            if (k > 0) {
                line += ",";
                // The comma stays at the end of the full line and the name opens the next one,
                // indented by four blanks. A name longer than the limit still goes out whole on
                // its own line.
                if (line.size() + std::strlen(name) >= 79) {
                    InsertTextBoxLine(panel, control, -1, line.c_str());
                    line = std::string("    ") + name;
                    continue;
                }
                line += " ";
            }
            line += name;
        }
        line += ";";
        InsertTextBoxLine(panel, control, -1, line.c_str());
    }
}

// ---- the step type ----------------------------------------------------------------------

namespace {

// The record holds either the text of the cables or the path of a file with it, chosen by useFile,
// plus the switch for the unused contacts. DescrStepBase and the helpers named Descr handle the
// fields in d.
struct Cable : DescrStepBase<Cable> {
    struct Record {
        StepRecord head;
        int32_t useunused;
        DescrFields d;  // useFileQ stays 0: this type asks for no file at run time
    };
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = "translcablesok";
    static constexpr const char* kPanelFile = "stepTranslateCable.uir";
    static constexpr int kPanel = TCBLP;
    static constexpr int kTextBox = TCBLP_TEXTBOX, kMultimeter = TCBLP_MULTIMETER;
    static void RegisterCallbacks() { UiRegisterCallbacks_stepTranslateCable(); }

    static void Release(Record* r) { ReleaseText(r); }
    static void CopyInto(Record* r, const Record* src) {
        // Of the head just the comment is copied; its other fields stay those of the receiving
        // record.
        std::memcpy(r->head.comment, src->head.comment, sizeof r->head.comment);
        r->useunused = src->useunused;
        DescrCloneInto(r->d, src->d);
        // Cleared whatever the source holds, since this type has no control that could switch it
        // off again.
        r->d.useFileQ = 0;
    }
    static void Layout(Record*, int p);
    STEP_OWN_FUNCTIONS;
};
using CableStep = Cable::Record;
auto& g_panels = StepType<Cable>::panels;

// Open and save keep the chain lists' mask, as the editors always did,
// though the cable files are "*.cbl"; only the file choice offers "*.cbl".
const DescrLiterals kLit = {"трансляция описаний кабелей в ОК...",
                            "Выберите файл описаний кабелей",
                            "*.cbl",
                            "*.cbl",
                            "Использовать файл описаний кабелей",
                            "Заменить содержимое окна описания кабелей?",
                            "*.cha",
                            "Открыть файл описаний кабелей",
                            "*.cha",
                            "Сохранить файл описаний кабелей"};
// No "ask for the file" box: this type never asks at run time.
const DescrControls kCtrls = {TCBLP_TEXTBOX, TCBLP_USEFILE, 0, TCBLP_FILE, TCBLP_FILE_BROWSE};

void Cable::Layout(Record*, int p) {
    int w = 0, h = 0, useFile = 0;
    GetPanelAttribute(p, ATTR_WIDTH, &w);
    GetPanelAttribute(p, ATTR_HEIGHT, &h);
    // Read from the control and not from the record, so the layout follows a tick that has not
    // been stored yet.
    GetCtrlVal(p, TCBLP_USEFILE, &useFile);
    // The file row needs the taller strip. At a height of 300 the text gets 237 with the row and
    // 259 without it, and it does not shrink below 20.
    const int strip = useFile ? 61 : 39;
    const int boxH = h > strip + 20 ? h - strip - 2 : 20;
    SetCtrlAttribute(p, TCBLP_TEXTBOX, ATTR_WIDTH, w - 4);
    SetCtrlAttribute(p, TCBLP_TEXTBOX, ATTR_HEIGHT, boxH);
    SetCtrlAttribute(p, TCBLP_TEXTBOX, ATTR_TEXT_POINT_SIZE, TextPitch);
    SetCtrlAttribute(p, TCBLP_FILE, ATTR_VISIBLE, useFile);
    SetCtrlAttribute(p, TCBLP_FILE_BROWSE, ATTR_VISIBLE, useFile);
    // The file row hangs from the text's lower edge, while the buttons are placed from the panel's
    // bottom: at a height of 300 the row begins at 241 and the buttons at 270.
    SetCtrlAttribute(p, TCBLP_FILE, ATTR_TOP, boxH + 4);
    SetCtrlAttribute(p, TCBLP_FILE, ATTR_LEFT, 4);
    SetCtrlAttribute(p, TCBLP_FILE, ATTR_WIDTH, w - 46);
    SetCtrlAttribute(p, TCBLP_FILE_BROWSE, ATTR_TOP, boxH + 4);
    SetCtrlAttribute(p, TCBLP_FILE_BROWSE, ATTR_LEFT, w - 38);
    SetCtrlAttribute(p, TCBLP_USEFILE, ATTR_TOP, h - 26);
    SetCtrlAttribute(p, TCBLP_USEUNUSED, ATTR_TOP, h - 36);
    for (int c : {TCBLP_TRANSLATE, TCBLP_LOAD, TCBLP_SAVE, TCBLP_JACK, TCBLP_MULTIMETER})
        SetCtrlAttribute(p, c, ATTR_TOP, h - 30);
}

void Cable::Describe(Record* r, DescribeOut& out) {
    DescribeComment(&r->head, out);
    out.Printf("    (%s)\n", ::kTitle);
    if (r->useunused) out.Put("использовать свободные контакты в цепях;\n");
    if (!r->d.useFile) {
        if (r->d.text && r->d.text[0]) out.Printf("%s\n", r->d.text);
        else out.Put("<отсутствует>\n");
    } else if (r->d.file[0]) {
        out.Printf("из файла \"%s\"\n", r->d.file);
    }
}

void Cable::Fill(Record* r, int p) {
    SetCtrlVal(p, TCBLP_USEUNUSED, r->useunused ? 1 : 0);
    SetCtrlVal(p, TCBLP_USEFILE, r->d.useFile ? 1 : 0);
    SetCtrlVal(p, TCBLP_FILE, r->d.file);
    SetCtrlAttribute(p, TCBLP_TEXTBOX, ATTR_CALLBACK_DATA, static_cast<void*>(r->d.boxData));
    LoadTextCtrl(p, TCBLP_TEXTBOX, r->d.text);
    // Runs after the file switch has been set, because Layout reads that control. The place in the
    // text is restored last, when the text it refers to is loaded.
    Layout(r, p);
    DescrRestorePlace(r->d, p, kCtrls);
}

int Cable::Read(Record* r, int p) {
    int changes = UpdateIntFromCtrl(p, TCBLP_USEUNUSED, &r->useunused);
    changes += UpdateIntFromCtrl(p, TCBLP_USEFILE, &r->d.useFile);
    // The switch has just been updated, so this tests its new value. In text mode the path is kept
    // but does not count as a change; in file mode the text in the box is not taken into the
    // record.
    if (!r->d.useFile) {
        GetCtrlVal(p, TCBLP_FILE, r->d.file);
        changes += UpdateHeapTextFromCtrl(p, TCBLP_TEXTBOX, &r->d.text);
    } else {
        changes += UpdateStrFromCtrl(p, TCBLP_FILE, r->d.file, sizeof r->d.file);
    }
    GetCtrlAttribute(p, TCBLP_TEXTBOX, ATTR_FIRST_VISIBLE_LINE, &r->d.firstLine);
    GetCtrlAttribute(p, TCBLP_TEXTBOX, ATTR_TEXT_SELECTION_START, &r->d.selStart);
    GetCtrlAttribute(p, TCBLP_TEXTBOX, ATTR_TEXT_SELECTION_LENGTH, &r->d.selLength);
    r->d.activeCtrl = GetActiveCtrl(p);
    return changes;
}

int Cable::Save(Record* r, XmlElemHandle params) {
    XmlSetAttrInt(params, "useunused", r->useunused);
    XmlSetAttrInt(params, "use_file", r->d.useFile);
    // Either the path or the text is written, not both, and Load reads back whichever use_file
    // announces.
    if (r->d.useFile) XmlSetAttrStr(params, "file", r->d.file);
    else if (r->d.text && r->d.text[0]) XmlSetText(params, r->d.text);
    return 0;
}

int Cable::Load(Record* r, XmlElemHandle params) {
    // All fields are reset first, so a record loaded a second time keeps neither its old text nor
    // its old path when the new parameters lack them.
    MemFree(r->d.text);
    r->d.text = nullptr;
    r->useunused = 0;
    r->d.useFile = 0;
    r->d.file[0] = '\0';
    XmlGetAttrInt(params, "useunused", &r->useunused);
    XmlGetAttrInt(params, "use_file", &r->d.useFile);
    if (r->d.useFile) {
        XmlGetAttrPath(params, "file", r->d.file);
        return 0;
    }
    r->d.text = LoadTextWithNewline(params, 2);
    // An empty text is turned into null, the form that Run takes as nothing to translate.
    if (r->d.text && !r->d.text[0]) {
        MemFree(r->d.text);
        r->d.text = nullptr;
    }
    return 0;
}

int Cable::Run(Record* r) {
    // A step without a description is passed as done. That differs from a file which cannot be
    // read, where the step fails below.
    if (!r || (!r->d.text && !r->d.useFile)) return 0;
    ShowStatus("%s", kLit.runStatus);
    // The file's contents land in d.text, so from here on both sources are treated alike.
    if (r->d.useFile && (DescrReadFile(r->d, kLit, r->head.comment) < 0 || !r->d.text)) return -1;
    if (std::strlen(r->d.text) < 2) return 0;
    char msg[256] = "";
    int pos = -1;
    // A position of 0 or more lets the error be shown at its place in the step's text; -1 leaves
    // just the status line.
    const int rc = TranslateCableText(r->d.text, r->useunused, &pos, msg);
    if (rc < 0) {
        // The run stops on the result alone; StopRequested stays as it is.
        if (pos >= 0) DescrShowRunError(g_panels, TCBLP_TEXTBOX, pos, msg);
        else ShowStatusError("%s", msg);
        return -1;
    }
    SetTestReadyPictVisible(0);
    ShowStatus(nullptr);
    return 0;
}

}  // namespace

static intptr_t translcablesok_Query(int index) { return StepType<Cable>::Query(index); }
static const StepTypeRegistrar registered({.query = translcablesok_Query, .menuGroup = STEP_MENU_UUT, .menuPlace = 40,
                                           .offered = 0, .traits = STEP_TRAIT_FROM_FILES | STEP_TRAIT_HARNESS});

// ---- the editor ------------------------------------------------------------------------

namespace {

int g_infoPanel = 0;
int g_jackPanel = 0;
// The library's change counter at the last filling of the picker's list; -1 stands for not filled
// yet.
int32_t g_jackLibrarySeen = -1;

// The editor's translation of the panel's text (or of its file): 0, or -1
// shown.
int TranslateFromPanel(int panel) {
    // The old model goes first, so a return before the translation does not leave the result of an
    // earlier text behind.
    FreeCableModel();
    char* text = DescrBoxText(panel, TCBLP_TEXTBOX);
    // No text from the box means either that it is empty or that a file is in use; the switch
    // tells which, and the first has nothing to translate.
    if (!text) {
        int useFile = 0;
        GetCtrlVal(panel, TCBLP_USEFILE, &useFile);
        if (!useFile) return -1;
        DescrFields f = {};
        f.useFile = 1;
        GetCtrlVal(panel, TCBLP_FILE, f.file);
        if (DescrReadFile(f, kLit, "") <= 0 || !f.text) {
            MemFree(f.text);
            return -1;
        }
        // The file's contents are put in the box so that an error position found in them can be
        // shown there. The buffer then passes to text and is freed once, after the translation.
        PutToolText(panel, TCBLP_TEXTBOX, f.text);
        text = f.text;
    }
    ShowStatus("%s", "трансляция описания кабеля...");
    int useUnused = 0;
    GetCtrlVal(panel, TCBLP_USEUNUSED, &useUnused);
    char msg[256] = "";
    int pos = -1;
    const int rc = TranslateCableText(text, useUnused, &pos, msg);
    MemFree(text);
    if (rc < 0) {
        if (pos >= 0) DescrShowError(panel, TCBLP_TEXTBOX, pos, msg);
        else ShowStatusError("%s", msg);
        return -1;
    }
    SetTestReadyPictVisible(0);
    return 0;
}

// Fits the signature the multimeter button expects. The record is not needed, as the text comes
// from the selected panel.
int TranslateRecordPanel(StepRecord*) { return TranslateFromPanel(g_panels.selected); }

}  // namespace

int CableStepInfoPanel() { return g_infoPanel; }
int CableJackPanel() { return g_jackPanel; }

DESCR_FILE_CALLBACKS(tcblp, Cable, kCtrls, kLit)
DESCR_OPEN_CALLBACK(tcblp, kCtrls, kLit)

int tcblp_Translate(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // A failure has already been reported by TranslateFromPanel, so the handler just leaves.
    if (TranslateQuietly([panel] { return TranslateFromPanel(panel); }) < 0) return 0;
    ShowStatus("%s", "OK");
    const std::string stats = BuildChainsInfoText();
    if (g_infoPanel <= 0) {
        // Loaded at the first use and kept, so later translations refill the same window.
        g_infoPanel = LoadPanel(0, "stepTranslateCable.uir", TCBLINFOP);
        if (g_infoPanel <= 0) return 0;
        InitViewTextBox(g_infoPanel, TCBLINFOP_TEXTBOX);
    }
    // Replaces the results of the previous translation; the chains are then appended below the
    // statistics and the rule.
    ResetTextBox(g_infoPanel, TCBLINFOP_TEXTBOX, stats.c_str());
    InsertTextBoxLine(g_infoPanel, TCBLINFOP_TEXTBOX, -1, "---------------------------------");
    LogChains6483(g_infoPanel, TCBLINFOP_TEXTBOX);
    DisplayPanel(g_infoPanel);
    return 0;
}

int tcblp_Multimeter(int panel, int, int event, void*, int, int) {
    return ChainsMultimeterOnCommit(panel, event, TranslateRecordPanel);
}

// ---- the connector picker --------------------------------------------------------------

namespace {

// The line the picker would insert; empty when it cannot be built.
std::string PickerLine(int p) {
    char name[64] = "";
    GetCtrlVal(p, JACKP_X1, name);
    if (!name[0]) return "";
    int useDb = 0;
    GetCtrlVal(p, JACKP_USE_DB_JACKS, &useDb);
    int count = 0;
    std::string list;
    int kind = 0;
    char first[64] = "";
    if (useDb) {
        int index = -1;
        if (GetCtrlVal(p, JACKP_DB_JACKS, &index) < 0) return "";
        // The list holds library indexes, which may have gone out of use since; a type that does
        // not read gives no line.
        const JackTypeEntry* e = UsableJackType(index);
        if (!e) return "";
        count = e->contactCount;
        list = JackTypeListText(e);
        // An empty list text is treated like a contact name that cannot be classified, so the
        // tests below serve both sources.
        kind = list.empty() ? 0 : 1;
    } else {
        GetCtrlVal(p, JACKP_X1_C1, first);
        GetCtrlVal(p, JACKP_COUNT, &count);
        kind = ClassifyContactName(first);
    }
    // With one contact its name may be missing: "X1;" is then a full line, and with the contact A
    // it is "X1:A;".
    if (count == 1) {
        if (kind == 0) return std::string(name) + ";";
        return std::string(name) + ":" + (useDb ? list : std::string(first)) + ";";
    }
    // Several contacts need a first name from which the others can be counted, so an unclassified
    // one gives no line.
    if (kind == 0 || count < 1) return "";
    std::string line = std::string(name) + ":";
    if (useDb) {
        line += list;
    } else {
        // The buffer grows with the count: three contacts get 166 bytes. Its used part is measured
        // by the returned end, and a negative k or a null end means that the range could not be
        // built.
        std::vector<char> out(static_cast<size_t>(count) * 34 + 64);
        int32_t k = kind;
        char* end = BuildRangeText(out.data(), first, 1, count, &k);
        if (k < 0 || !end) return "";
        line.append(out.data(), static_cast<size_t>(end - out.data()));
    }
    return line + ";";
}

void ShowPickerLine(int p) {
    // The preview and the button share one builder, so the button is enabled exactly when there is
    // a line to insert.
    const std::string line = PickerLine(p);
    SetCtrlVal(p, JACKP_TEXT, line.c_str());
    SetCtrlAttribute(p, JACKP_CREATE, ATTR_DIMMED, line.empty() ? 1 : 0);
}

}  // namespace

int jackpChange(int panel, int, int event, void*, int, int) {
    if (event == EVENT_VAL_CHANGED || event == EVENT_COMMIT) ShowPickerLine(panel);
    return 0;
}

// The typed first contact and count give way to the library list or come back, and the preview is
// made again since its source has changed.
int jackpUseDbJacks(int panel, int, int event, void*, int, int) {
    if (event != EVENT_VAL_CHANGED && event != EVENT_COMMIT) return 0;
    int on = 0;
    GetCtrlVal(panel, JACKP_USE_DB_JACKS, &on);
    for (int c : {JACKP_X1_C1, JACKP_COUNT, JACKP_TXTOK1}) SetCtrlAttribute(panel, c, ATTR_VISIBLE, on ? 0 : 1);
    SetCtrlAttribute(panel, JACKP_DB_JACKS, ATTR_VISIBLE, on ? 1 : 0);
    ShowPickerLine(panel);
    return 0;
}

int jackpCreate(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // Built again from the controls instead of taken from the preview, so what is inserted matches
    // the picker's present state.
    const std::string line = PickerLine(panel);
    const int editor = g_panels.selected;
    void* data = nullptr;
    GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &data);
    // The callback data was set by tcblp_Jack when the picker opened; without it, or without an
    // open editor, the popup closes and inserts nothing.
    if (!line.empty() && data && editor > 0) {
        int start = 0;
        GetCtrlAttribute(editor, TCBLP_TEXTBOX, ATTR_TEXT_SELECTION_START, &start);
        int len = 0;
        GetCtrlAttribute(editor, TCBLP_TEXTBOX, ATTR_STRING_TEXT_LENGTH, &len);
        // One extra byte holds the terminator, and the string is then cut back to the length of
        // what was read.
        std::string text(static_cast<size_t>(std::max(0, len)) + 1, '\0');
        if (len > 0) GetCtrlVal(editor, TCBLP_TEXTBOX, text.data());
        text.resize(std::strlen(text.c_str()));
        // The line of the selection start.
        int lineIndex = 0;
        for (int i = 0; i < start && i < static_cast<int>(text.size()); ++i)
            if (text[static_cast<size_t>(i)] == '\n') ++lineIndex;
        InsertTextBoxLine(editor, TCBLP_TEXTBOX, lineIndex, line.c_str());
        RecordToolTextChange(editor, TCBLP_TEXTBOX);
        // Moves the cursor by the inserted line and its newline, so it stays at the same
        // character. With "X1;" inserted above, offset 4 in "AB\nCD" becomes 8, still in front of
        // D.
        SetCtrlAttribute(editor, TCBLP_TEXTBOX, ATTR_TEXT_SELECTION_START, start + static_cast<int>(line.size()) + 1);
        SetCtrlAttribute(editor, TCBLP_TEXTBOX, ATTR_TEXT_SELECTION_LENGTH, 0);
    }
    // Forgotten with the popup, so the picker does not hold on to a record that may be deleted
    // while it is closed.
    SetPanelAttribute(panel, ATTR_CALLBACK_DATA, nullptr);
    RemovePopup(0);
    return 0;
}

int jackpClose(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    SetPanelAttribute(panel, ATTR_CALLBACK_DATA, nullptr);
    RemovePopup(0);
    return 0;
}

int tcblp_Jack(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    if (g_jackPanel <= 0) {
        g_jackPanel = LoadPanel(0, "stepTranslateCable.uir", JACKP);
        if (g_jackPanel <= 0) return 0;
    }
    void* record = nullptr;
    GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &record);
    // The editor's record marks the picker as opened from a step; jackpCreate refuses to insert
    // without it.
    SetPanelAttribute(g_jackPanel, ATTR_CALLBACK_DATA, record);
    // The list is refilled just when the library has changed, so reopening the picker otherwise
    // keeps the chosen type.
    if (JacksLibrary.changeCounter != g_jackLibrarySeen) {
        g_jackLibrarySeen = JacksLibrary.changeCounter;
        ClearListCtrl(g_jackPanel, JACKP_DB_JACKS);
        // only the types whose contact list reads: another one gives no line
        int usable = 0;
        for (int i = 0; i < JacksLibrary.count; ++i)
            if (const JackTypeEntry* e = UsableJackType(i)) {
                InsertListItem(g_jackPanel, JACKP_DB_JACKS, -1, e->name, i);
                ++usable;
            }
        // With no usable type the switch is turned off and dimmed, so the picker cannot stay in a
        // mode that offers nothing.
        if (usable == 0) SetCtrlVal(g_jackPanel, JACKP_USE_DB_JACKS, 0);
        SetCtrlAttribute(g_jackPanel, JACKP_USE_DB_JACKS, ATTR_DIMMED, usable == 0 ? 1 : 0);
        // Called directly so that the visible controls agree with the switch, whether or not it
        // was changed here.
        jackpUseDbJacks(g_jackPanel, JACKP_USE_DB_JACKS, EVENT_VAL_CHANGED, nullptr, 0, 0);
    }
    // Each opening starts with an empty preview and a dimmed button. They come to life with the
    // first change in the picker, which builds the line.
    SetCtrlVal(g_jackPanel, JACKP_TEXT, "");
    SetCtrlAttribute(g_jackPanel, JACKP_CREATE, ATTR_DIMMED, 1);
    InstallPopup(g_jackPanel);
    return 0;
}
