// Chain and point names in report lines, the chain look-up by reference, the
// polarity heading and the index lists of a check.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/hw_internal.h"

// Turns codes into chain names for report lines, finds a chain from a typed reference and keeps
// the index lists of a check. A code is an index into the described chains, an element index with
// ELEMENT_CODE_BIT set, GND_CHAIN_CODE, or -1 for none. Group points and working-list entries are
// first translated into such codes by PointCode and WorkCode, and ChainDescr or ChainName then
// writes the text into a rotating static buffer. The lists and their counts are globals, and the
// reset and selection functions rewrite them in place.
const char PolarityHeadingDirect[] = "  При подключении в прямой полярности:\n";
const char PolarityHeadingReverse[] = "  При подключении в обратной полярности:\n";
const char* PendingPolarityHeading = nullptr;

namespace {

constexpr char kGnd[] = "клемма Ix (GND)";
constexpr char kUnknown[] = "<неизвестная цепь>";

// Three buffers used in turn, so a returned text survives two more calls of the same naming
// function and is overwritten by the third. This lets one report line name several chains; a
// caller that keeps a text longer must copy it. Each naming function has a ring of its own.
struct Ring {
    char text[3][128];
    int index = 0;
    char* Next() {
        index = (index + 1) % 3;
        return text[index];
    }
};
Ring DescrRing, NameRing, OptionRing;

const ChainRecord* ChainAt(int32_t code) {
    if (code < 0 || (code & ELEMENT_CODE_BIT) || !d6483 || !d6483->chains) return nullptr;
    return code < d6483->chainCount ? &d6483->chains[code] : nullptr;
}

const ElementRecord* ElementAt(int32_t code) {
    if (code < 0 || !(code & ELEMENT_CODE_BIT) || !d6483 || !d6483->elements) return nullptr;
    // The low 28 bits are the element's index, and the check below refuses an index beyond the
    // table.
    int32_t i = code & 0x0FFFFFFF;
    return i < d6483->elementCount ? &d6483->elements[i] : nullptr;
}

const char* ContactName(int32_t index) {
    return index >= 0 && index < ContactCount ? ContactTable[index].name : "";
}

void ShortName(char* out, size_t size, const ChainRecord* c) {
    if (c->name[0]) std::snprintf(out, size, "№%d \"%s\"", c->number, c->name);
    else std::snprintf(out, size, "№%d", c->number);
}

// The described chain of a group point, or its first element; -1 when none.
int32_t PointCode(int32_t point) {
    // Tested before the range check because this is a fixed code, not an index into the group
    // points.
    if (point == GND_CHAIN_CODE) return GND_CHAIN_CODE;
    if (point < 0 || point >= GroupEquivCount || !GroupEquivPoints) return -1;
    const GroupEquivRecord& g = GroupEquivPoints[point];
    if (g.chainCount > 0 && g.chains) {
        // Two steps lead to the described chain: if the group's first chain is 5 and
        // XChains[5].index is 12, the code is 12. A group with chains never falls back to its
        // elements, even when the working index is out of range.
        int32_t w = g.chains[0];
        if (w >= 0 && w < XChainCount && XChains) return XChains[w].index;
        return -1;
    }
    if (g.elementCount > 0 && g.elements) return g.elements[0] | ELEMENT_CODE_BIT;
    return -1;
}

// The described chain of a working-list entry; codes pass through.
int32_t WorkCode(int32_t entry) {
    // The sign is tested before the element bit because -1 has every bit set and would otherwise
    // pass as an element.
    if (entry == GND_CHAIN_CODE || (entry >= 0 && (entry & ELEMENT_CODE_BIT))) return entry;
    if (entry < 0 || entry >= XChainCount || !XChains) return -1;
    return XChains[entry].index;
}

}  // namespace

// Gives number, name and at most two contacts. Chain 7 named A with contacts X1 and X2 reads №7
// "A" (X1, X2), and a third contact changes the ending to "...)". An element shows its name and
// both contacts, and any other code, -1 included, gives the unknown-chain text.
const char* ChainDescr(int32_t code) {
    if (code == GND_CHAIN_CODE) return kGnd;
    char* out = DescrRing.Next();
    if (const ChainRecord* c = ChainAt(code)) {
        int n = std::snprintf(out, 128, "№%d ", c->number);
        // snprintf returns the length the whole text needed, so n can pass 128 when the text is
        // cut. Each later step tests n first, since 128 - n would otherwise turn negative and be
        // taken as a huge size.
        if (c->name[0] && n < 128) n += std::snprintf(out + n, 128 - n, "\"%s\" ", c->name);
        const char* first = c->contactCount > 0 && c->contacts ? ContactName(c->contacts[0]) : "";
        if (n < 128) n += std::snprintf(out + n, 128 - n, "(%s", first);
        if (c->contactCount > 1 && n < 128)
            n += std::snprintf(out + n, 128 - n, ", %s", ContactName(c->contacts[1]));
        if (n < 128) std::snprintf(out + n, 128 - n, "%s", c->contactCount < 3 ? ")" : "...)");
        return out;
    }
    if (const ElementRecord* e = ElementAt(code)) {
        std::snprintf(out, 128, "%s (%s,%s)", e->name, ContactName(e->contact1), ContactName(e->contact2));
        return out;
    }
    std::snprintf(out, 128, "%s", kUnknown);
    return out;
}

const char* ChainName(int32_t code) {
    if (code == GND_CHAIN_CODE) return kGnd;
    char* out = NameRing.Next();
    if (const ChainRecord* c = ChainAt(code)) ShortName(out, 128, c);
    else if (const ElementRecord* e = ElementAt(code)) std::snprintf(out, 128, "%s", e->name);
    else std::snprintf(out, 128, "%s", kUnknown);
    return out;
}

const char* ChainNameWithOption(int32_t code) {
    if (code == GND_CHAIN_CODE) return kGnd;
    char* out = OptionRing.Next();
    if (const ChainRecord* c = ChainAt(code)) {
        ShortName(out, 128, c);
        // Only the first of the chain's options that has a norm is shown. With options 1 and 2 in
        // the mask and a norm set only for 2, the loop passes 1, appends the norm of 2 and stops.
        for (int k = 0; k < 30; ++k)
            if ((c->optionMask >> k & 1) && OptionRNorm[k] >= 0.0) {
                size_t n = std::strlen(out);
                std::snprintf(out + n, 128 - n, " (опция %s)", FormatOhms(OptionRNorm[k]));
                break;
            }
    } else if (const ElementRecord* e = ElementAt(code)) {
        std::snprintf(out, 128, "%s", e->name);
    } else {
        std::snprintf(out, 128, "%s", kUnknown);
    }
    return out;
}

const char* PointChainDescr(int32_t point) {
    int32_t code = PointCode(point);
    return code == -1 ? ChainDescr(-1) : ChainDescr(code);
}

const char* PointChainName(int32_t point) {
    int32_t code = PointCode(point);
    return ChainName(code);
}

// An element inside the table gets its code from its position. A copy held elsewhere is matched by
// kind and number, and the first match wins.
int32_t ElementCode(const ElementRecord* element) {
    if (!element || !d6483 || !d6483->elements) return -1;
    const ElementRecord* table = d6483->elements;
    const int32_t n = d6483->elementCount;
    if (element >= table && element < table + n) return ELEMENT_CODE_BIT | static_cast<int32_t>(element - table);
    for (int32_t i = 0; i < n; ++i)
        if (table[i].kind == element->kind && table[i].number == element->number) return ELEMENT_CODE_BIT | i;
    return -1;
}

const char* WorkChainDescr(int32_t entry) { return ChainDescr(WorkCode(entry)); }
const char* WorkChainName(int32_t entry) { return ChainName(WorkCode(entry)); }

// Accepts a number, alone or after a mark, or a name, and returns a code or -1. The text is
// trimmed and unquoted in place, so the caller's buffer changes. Plain digits always mean a
// number, so a chain whose name is 12 is found only when the name is given in quotes.
int32_t FindChainByRef(char* text) {
    if (!text || !d6483) return -1;
    char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    // Byte 0xB9 is the sign № in Windows-1251.
    const bool marked = *p == '#' || static_cast<unsigned char>(*p) == 0xB9;
    const char* digits = marked ? p + 1 : p;
    bool allDigits = *digits != '\0';
    for (const char* q = digits; *q && allDigits; ++q) allDigits = *q >= '0' && *q <= '9';
    if (marked || allDigits) {
        // A marked reference never falls back to names: "#A1" and a lone "#" both give -1.
        if (!allDigits) return -1;
        long number = std::strtol(digits, nullptr, 10);
        for (int i = 0; i < d6483->chainCount; ++i)
            if (d6483->chains[i].number == number) return i;
        return -1;
    }
    size_t n = std::strlen(p);
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t')) p[--n] = '\0';
    if (n >= 2 && p[0] == '"' && p[n - 1] == '"' && n - 2 <= 125) {
        p[n - 1] = '\0';
        ++p;
    }
    // Chains are searched before elements, so a name that both carry resolves to the chain.
    for (int i = 0; i < d6483->chainCount; ++i)
        if (CompareNamesNoCase(d6483->chains[i].name, p) == 0) return i;
    for (int i = 0; i < d6483->elementCount; ++i)
        if (CompareNamesNoCase(d6483->elements[i].name, p) == 0) return i | ELEMENT_CODE_BIT;
    return -1;
}

// Prints the waiting heading once and then forgets it. When level 0 is switched off in LogFlags
// the heading stays pending, so a later call can still print it.
void LogPolarityHeading(int level) {
    if (!PendingPolarityHeading) return;
    if (level == 0 && !(LogFlags & 0x4)) return;
    LogMsg(level, "%s", PendingPolarityHeading);
    PendingPolarityHeading = nullptr;
}

// A zero mask selects every chain; otherwise one shared option bit is enough. The list must have
// room for all the chains. Without a list the matches are still counted and CheckPointCount is
// set.
int SelectOptionChains() {
    if (!d6483) return 0;
    int count = 0;
    for (int i = 0; i < d6483->chainCount; ++i)
        if (ChainOptionMask == 0 || (d6483->chains[i].optionMask & ChainOptionMask)) {
            if (CheckPointList) CheckPointList[count] = i;
            ++count;
        }
    CheckPointCount = count;
    return count;
}

// The pointer and the count are cleared together with the memory, so nothing can walk the freed
// groups.
void DropResultGroups() {
    MemFree(ResultGroups);
    ResultGroups = nullptr;
    ResultGroupCount = 0;
}

// Prepares a new check: every group point is selected in order and the earlier results are
// dropped. The result is the number of group points, even when no list could be allocated and
// CheckPointCount is 0.
int ResetCheckLists() {
    const int n = GroupEquivCount;
    if (n > 0 && !CheckPointList) {
        // The list is allocated once and reused, so it takes the larger size: 40 points with
        // MaxPoints at 1000 give 1000 entries.
        int room = n > MaxPoints ? n : MaxPoints;
        CheckPointList = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t) * room));
    }
    if (CheckPointList)
        for (int i = 0; i < n; ++i) CheckPointList[i] = i;
    CheckPointCount = CheckPointList ? n : 0;
    LastMeterStatus = 0;
    FaultyChainCount = FaultyChain2Count = 0;
    FaultyPointCount = 0;
    ZChainCount = 0;
    ZChainPoolUsed = 0;
    ResultPoolUsed = 0;
    DropResultGroups();
    return n;
}

void CopyChainRecord(ChainRecord* dst, int32_t* dstContacts, const ChainRecord* src,
                     const int32_t* srcContacts, int count) {
    std::memcpy(dst, src, sizeof(ChainRecord));
    std::memcpy(dstContacts, srcContacts, sizeof(int32_t) * static_cast<size_t>(count));
    // Must follow the memcpy of the record, which also copies the source's contacts pointer;
    // without this both records would share one contact array. The caller provides dstContacts
    // with room for count entries and keeps ownership of it.
    dst->contacts = dstContacts;
    dst->contactCount = count;
}

// ---- lists of the current check -----------------------------------------------------

uint32_t ChainOptionMask = 0;
ChainRecord* XChains = nullptr;
int32_t XChainCount = 0;
int32_t* XChainContactPool = nullptr;
int32_t XChainContactPoolUsed = 0;
GroupEquivRecord* GroupEquivPoints = nullptr;
int32_t GroupEquivCount = 0;
// Holds group point indices after ResetCheckLists but described chain indices after
// SelectOptionChains, so a reader must know which of them ran last.
int32_t* CheckPointList = nullptr;
int32_t CheckPointCount = 0;
int32_t* GroupList1 = nullptr;
int32_t GroupList1Count = 0;
int32_t* GroupList2 = nullptr;
int32_t GroupList2Count = 0;
int32_t* StagedContacts1 = nullptr;
int32_t StagedContacts1Count = 0;
int32_t* StagedContacts2 = nullptr;
int32_t StagedContacts2Count = 0;
CheckResultGroup* ResultGroups = nullptr;
int32_t ResultGroupCount = 0;
int32_t* ResultPool = nullptr;
int32_t ResultPoolUsed = 0;
int32_t* FaultyPoints = nullptr;
int32_t FaultyPointCount = 0;
ZChainRecord* ZChains = nullptr;
int32_t ZChainCount = 0;
int32_t* ZChainPool = nullptr;
int32_t ZChainPoolUsed = 0;
int32_t FaultyChainCount = 0;
int32_t FaultyChain2Count = 0;

// Empties the lists by their counts alone and frees nothing, so the buffers stay ready for reuse.
// ResultGroups keeps its pointer too, and DropResultGroups can still release it later.
void ClearCheckListCounts() {
    CheckPointCount = GroupList1Count = GroupList2Count = 0;
    StagedContacts1Count = StagedContacts2Count = 0;
    ResultGroupCount = ResultPoolUsed = FaultyPointCount = 0;
    XChainCount = XChainContactPoolUsed = 0;
    ZChainCount = ZChainPoolUsed = 0;
    FaultyChainCount = FaultyChain2Count = 0;
}
