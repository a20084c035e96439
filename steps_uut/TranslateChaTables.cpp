// The chain-list step of imported chain tables: their point pairs joined
// into chains, the ППИ pairs as elements without values, the resistors and
// the contacts no chain holds; and the step that lists those free contacts.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "libraries/Libraries.h"
#include "measure/Measure.h"
#include "steps_uut/uut_internal.h"

namespace {

// The test is strict, and a resistance that is not a number fails it too, so such a row joins
// nothing.
constexpr double kChainBelow = 10.0;          // a pair below joins its points
// It lies just under 100 so that a pair of exactly 100 counts as a resistor. Pairs from 10 up to
// this limit are neither joined nor listed as resistors.
constexpr double kResistorAbove = 99.9999999;  // a pair above is a resistor
constexpr int kUnusedGroup = 30;

// The index is checked before the table is read, so -1 or a number past the table means no usable
// point; so does a contact with an empty name.
bool UutPoint(int32_t p) { return p >= 0 && p < ContactCount && ContactTable && ContactTable[p].name[0]; }

// The UUT names of the main switching channels on no chain, in channel order.
std::vector<const char*> FreePoints() {
    std::vector<const char*> out;
    if (!d6483 || !d6483->pointChain || !SwitchChans) return out;
    for (int32_t c = 0; c < SwitchChanCount; ++c) {
        const ChannelRecord& ch = SwitchChans[c];
        if (!ch.uutName[0]) continue;
        // A channel without a valid contact index is looked up under its own channel number
        // instead.
        const int32_t point = ch.contactIndex >= 0 && ch.contactIndex < ContactCount ? ch.contactIndex : c;
        // A negative entry in pointChain means that no chain holds the point. The pointers
        // returned lead into SwitchChans and hold only while its names stay as they are.
        if (d6483->pointChain[point] < 0) out.push_back(ch.uutName);
    }
    return out;
}

}  // namespace

// The room WriteChainStatement needs for a chain.
static size_t ChainStatementRoom(const ChainRecord* chain) {
    // Each contact is counted with a full name field plus 4 for its comma and a possible line
    // break with two spaces. The fixed 256 covers the chain name, the option list (at most 88
    // characters) and the closing characters.
    size_t n = 256;
    for (int32_t i = 0; chain && i < chain->contactCount; ++i) n += sizeof ContactTable[0].name + 4;
    return n;
}

// The statement of one chain of the model at out; the position after it.
// out needs room for ChainStatementRoom(chain) characters.
static char* WriteChainStatement(const ChainRecord* chain, char* out) {
    std::string text;
    std::string line = ChainName(chain->index);
    if (chain->optionMask) {
        std::string groups;
        // Bits count from 0 but options from 1, so a mask of 5 (bits 0 and 2) is written as
        // "(1,3)".
        for (int k = 0; k < 32; ++k)
            if (chain->optionMask >> k & 1u) groups += (groups.empty() ? "" : ",") + std::to_string(k + 1);
        line += "(" + groups + ")";
    }
    line += " = ";
    for (int32_t i = 0; i < chain->contactCount; ++i) {
        // The length is checked before a name is added, so a line can pass 75 characters by one
        // name. The comma stays at the end of the old line and the next one starts indented.
        if (line.size() > 75) {
            text += line + "\n";
            line = "  ";
        }
        const int32_t p = chain->contacts[i];
        line += UutPoint(p) ? ContactTable[p].name : "";
        if (i + 1 < chain->contactCount) line += ",";
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == ',')) line.pop_back();
    text += line + ";\n";
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out + text.size();
}

// Builds one text in the order elements, chains, free contacts, resistors and makes a step of it.
// The chain model is rebuilt on the way, because the chains and the free contacts are both read
// back from it. Null tables give no step.
StepRecord* TranslateCha_NewFromChainTables(ChainTableSet* tables, int parentPanel) {
    if (!tables) return nullptr;
    std::string text;
    int c = 0;
    for (int i = 0; i < tables->rowCount; ++i) {
        const ChainTableRow& r = tables->rows[i];
        if (r.kind != CHAIN_ROW_PPI || !UutPoint(r.uutPoint1) || !UutPoint(r.uutPoint2)) continue;
        // The explanatory heading is written with the first such pair only, so tables without one
        // get neither heading nor blank line.
        if (c == 0)
            text += "; Пары точек, маркированные как ППИ, обозначаются как элементы без номиналов,\n"
                    "; для участия в проверках замыканий и изолцяии, но без параметрического контроля\n";
        text += "C" + std::to_string(++c) + " = " + ContactTable[r.uutPoint1].name + ", " + ContactTable[r.uutPoint2].name +
                ";\n";
    }
    if (c) text += "\n";
    // The chains written below are read from the shared model, so what it held before must be
    // cleared before the pairs are joined.
    ClearChainModel();
    std::vector<PairRecord> pairs;
    for (int i = 0; i < tables->rowCount; ++i) {
        const ChainTableRow& r = tables->rows[i];
        if (r.kind == CHAIN_ROW_PPI || !UutPoint(r.uutPoint1) || !UutPoint(r.uutPoint2) || !(r.R < kChainBelow)) continue;
        PairRecord p = {};
        p.point1 = r.uutPoint1;
        p.point2 = r.uutPoint2;
        pairs.push_back(p);
    }
    // The hook leaves its result in the model, not in a return value. With the default hook
    // nothing is joined and the model stays as cleared.
    if (!pairs.empty()) StepsUutHooks.buildChainsFromPairs(pairs.data(), static_cast<int32_t>(pairs.size()), 0);
    const int32_t chainCount = d6483 && d6483->chains ? d6483->chainCount : 0;
    std::vector<char> statement;
    for (int32_t i = 0; i < chainCount; ++i) {
        ChainRecord& ch = d6483->chains[i];
        ch.index = i;
        ch.number = i + 1;
        // FreePoints decides by this map, so it must be filled for all chains before the free
        // contacts are listed.
        for (int32_t k = 0; k < ch.contactCount; ++k)
            if (ch.contacts[k] >= 0 && ch.contacts[k] < MaxPoints) d6483->pointChain[ch.contacts[k]] = i;
        // With several groups a chain takes the group of the first row whose point1 is its first
        // contact. Group 2 sets bit 2, which WriteChainStatement writes as "(3)". A group outside
        // 0 to 31 leaves the mask alone, and the search still ends at that row.
        if (tables->groupCount > 1 && ch.contactCount > 0 && UutPoint(ch.contacts[0])) {
            const char* first = ContactTable[ch.contacts[0]].name;
            for (int r = 0; r < tables->rowCount; ++r)
                if (tables->rows[r].point1 && CompareNamesNoCase(tables->rows[r].point1, first) == 0) {
                    const int g = tables->rows[r].group;
                    if (g >= 0 && g < 32) ch.optionMask = 1u << g;
                    break;
                }
        }
        // The buffer is reused from chain to chain; the terminator copied with each statement cuts
        // off what a longer one left behind.
        statement.resize(ChainStatementRoom(&ch));
        WriteChainStatement(&ch, statement.data());
        text += statement.data();
    }
    // Numbers go on after the chains: with 12 chains the first free contact becomes №13.
    int32_t number = chainCount;
    for (const char* name : FreePoints()) {
        // The flag records in the tables that free contacts were found and also keeps the heading
        // to one. If it is already set on entry, the contacts are listed without a heading.
        if (!tables->unusedContacts) {
            tables->unusedContacts = 1;
            text += "; Незадействованные контакты\n";
        }
        text += "№" + std::to_string(++number) + " (" + std::to_string(kUnusedGroup) + ") = " + name + ";\n";
    }
    int resistors = 0;
    for (int i = 0; i < tables->rowCount; ++i) {
        const ChainTableRow& r = tables->rows[i];
        // A row without a norm is left out, since the norm is written in the statement as the
        // element's value.
        if (!UutPoint(r.uutPoint1) || !UutPoint(r.uutPoint2) || !(r.R > kResistorAbove) || !r.norm) continue;
        text += "R" + std::to_string(++resistors) + " (" + r.norm + ") = " + r.point1 + ", " + r.point2 + ";\n";
    }
    return TranslateCha_NewWithText(text.c_str(), parentPanel);
}
static const ImportMakerRegistrar<StepAddingToChainTables> fromChainTables("translcha",
                                                                           TranslateCha_NewFromChainTables);

// Translates the text of chainStep to fill the chain model, then lists the named channels that no
// chain holds. Returns null when there are no named contacts, the translation fails or nothing is
// free.
StepRecord* NewFreeContactsChainStep(StepRecord* chainStep, int parentPanel) {
    if (NamedContactCount <= 0) return nullptr;
    const char* own = TranslateCha_RecordText(chainStep);
    const std::string text = own ? own : "";
    // The owner is cleared before the translation and set again only after it succeeds, so a
    // failed text leaves the model without an owner; the checksum is zeroed on that path as well.
    ChainOwnerStep = nullptr;
    ChainTextCrc = CalcCrc32(text.c_str(), text.size());
    char err[256] = "";
    int32_t pos = 0;
    const int rc = TranslateCha(0, text.c_str(), &pos, err);
    SetTestReadyPictVisible(0);
    if (rc < 0) {
        ChainTextCrc = 0;
        ShowStatusError("%s", err);
        return nullptr;
    }
    ChainOwnerStep = chainStep;
    const std::vector<const char*> free = FreePoints();
    if (free.empty()) return nullptr;
    std::string list;
    // Numbering continues after the chains just translated, so the new statements do not begin
    // again at 1.
    int32_t number = d6483 ? d6483->chainCount : 0;
    for (const char* name : free) list += "№" + std::to_string(++number) + " = " + name + ";\n";
    StepRecord* s = TranslateCha_NewWithText(list.c_str(), parentPanel);
    if (!s) return nullptr;
    TranslateCha_SetAddChains(s, 1);
    std::snprintf(s->comment, sizeof s->comment, "%s", "свободные контакты");
    return s;
}
