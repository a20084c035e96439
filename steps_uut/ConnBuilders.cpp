// The text helpers the connection builders share: the kind of a contact
// name, the range text of a run of contacts, and the instrument connector
// list in list controls and popup menus.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "libraries/Libraries.h"
#include "platform/ui/ui.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

namespace {

// The characters a range may step through: what the connection language
// reads as a name.
bool IsRangeNameChar(int c) {
    if (c < 0 || c > 0xFF) return false;
    if (IsDigit(static_cast<char>(c)) || c == '_') return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    return c >= 0xC0 || c == 0xA8 || c == 0xB8;
}

// A letter of a run: a name character of the first letter's case.
bool LetterFits(int c, unsigned char first) { return IsRangeNameChar(c) && ((c ^ first) & 0x20) == 0; }

}  // namespace

// Returns 0 for null or empty, 1 for a leading digit (12), 2 for a digit further on (A1), 3 for a
// single character, 5 for a doubled one (AA) and 4 for the rest (AB). Digits are tested first, so
// 11 is 1 and not 5.
int ClassifyContactName(const char* name) {
    if (!name || !name[0]) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(name);
    if (IsDigit(static_cast<char>(s[0]))) return 1;
    for (const unsigned char* p = s; *p; ++p)
        if (IsDigit(static_cast<char>(*p))) return 2;
    const size_t len = std::strlen(name);
    if (len == 1) return 3;
    if (len == 2 && s[0] == s[1]) return 5;
    return 4;
}

// kind uses the numbers of ClassifyContactName and becomes -1 on failure. Callers must check kind,
// not the text, since a letter list that fails midway leaves its first items in out. The result
// points at the closing zero, so more text can be appended; out must be large enough for
// everything, as no size is passed.
char* BuildRangeText(char* out, const char* first, int32_t step, int32_t count, int32_t* kind) {
    *out = '\0';
    const auto* f = reinterpret_cast<const unsigned char*>(first ? first : "");
    const int k = *kind;
    if (k < 1 || k > 5 || count < 1 || !f[0]) {
        *kind = -1;
        return out;
    }
    char* p = out;
    if (k == 1 || k == 2) {
        // The letters before the first digit stay, the number steps.
        size_t d = 0;
        while (f[d] && !IsDigit(static_cast<char>(f[d]))) ++d;
        const std::string prefix(reinterpret_cast<const char*>(f), d);
        const long long n0 = std::strtoll(reinterpret_cast<const char*>(f) + d, nullptr, 10);
        const char* pre = k == 2 ? prefix.c_str() : "";
        if (step == 1) {
            // A3 with count 3 gives A3-5, without the prefix after '-', which is the form Contacts
            // in ChanRename.cpp reads.
            p += std::sprintf(p, "%s%lld-%lld", pre, n0, n0 + count - 1);
            return p;
        }
        p += std::sprintf(p, "%s%lld", pre, n0);
        for (int32_t i = 1; i < count; ++i) p += std::sprintf(p, "/%s%lld", pre, n0 + static_cast<long long>(i) * step);
        return p;
    }
    // Letters: at most 30, each a name character of the first one's case.
    if (count >= 31) {
        *kind = -1;
        return out;
    }
    const size_t len = std::strlen(reinterpret_cast<const char*>(f));
    // Kind 4 steps its last letter and repeats the rest: AB with step 1 and count 3 gives AB-AD,
    // whereas AA of kind 5 gives AA-CC.
    const unsigned char c0 = k == 4 ? f[len - 1] : f[0];
    const std::string head = k == 4 ? std::string(reinterpret_cast<const char*>(f), len - 1) : std::string();
    auto write = [&](int c, bool slash) {
        if (slash) *p++ = '/';
        if (k == 4) p += std::sprintf(p, "%s%c", head.c_str(), c);
        else if (k == 5) p += std::sprintf(p, "%c%c", c, c);
        else p += std::sprintf(p, "%c", c);
    };
    if (step == 1) {
        const int last = c0 + count - 1;
        if (!LetterFits(last, c0)) {
            *kind = -1;
            return p;
        }
        write(c0, false);
        *p++ = '-';
        write(last, false);
        return p;
    }
    write(c0, false);
    for (int32_t i = 1; i < count; ++i) {
        const int c = c0 + i * step;
        if (!LetterFits(c, c0)) {
            *kind = -1;
            return p;
        }
        write(c, true);
    }
    return p;
}

// With panel 0 the jacks go into a new menu bar, whose handle is returned for the caller to use
// and discard; otherwise they fill the list control and the item count is returned. Each item
// carries its index in InstrJackList, not its position, because jacks with too few pins are
// skipped.
int FillInstrJackList(int panel, int control, int32_t minPins) {
    if (panel == 0) {
        const int bar = NewMenuBar(0);
        if (bar <= 0) return bar;
        const int menu = NewMenu(bar, "", -1);
        for (int i = 0; i < InstrJackCount; ++i)
            if (InstrJackList[i]->pinCount >= minPins)
                NewMenuItem(bar, menu, InstrJackList[i]->name, -1, 0, nullptr,
                            reinterpret_cast<void*>(static_cast<intptr_t>(i)));
        return bar;
    }
    ClearListCtrl(panel, control);
    int items = 0;
    for (int i = 0; i < InstrJackCount; ++i)
        if (InstrJackList[i]->pinCount >= minPins) InsertListItem(panel, control, items++, InstrJackList[i]->name, i);
    return items;
}

int FillJackContactList(int panel, int control, int32_t jack) {
    ClearListCtrl(panel, control);
    // Tested after the clear, so a bad index leaves an empty list rather than the previous jack's
    // contacts.
    if (jack < 0 || jack >= InstrJackCount) return 0;
    const InstrJackEntry* e = InstrJackList[jack];
    for (int i = 0; i < e->pinCount; ++i) InsertListItem(panel, control, i, e->pins[i], i);
    return e->pinCount;
}

// Null stands for an index out of range, an empty slot or an entry with invalidText set.
const JackTypeEntry* UsableJackType(int index) {
    if (index < 0 || index >= JacksLibrary.count) return nullptr;
    auto* e = reinterpret_cast<const JackTypeEntry*>(JacksLibrary.entries[index]);
    return e && !e->invalidText ? e : nullptr;
}

// Null gives empty text, so a result of UsableJackType can be passed straight in. The unsigned
// cast keeps bytes above 0x7F from counting as negative and being trimmed as blanks.
std::string JackTypeListText(const JackTypeEntry* entry) {
    if (!entry) return "";
    // The list reader skips a first comment line; a statement would end at it.
    std::string text = SkipCommentBlanks(entry->text);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
    return text;
}

int InstrChannelExists(const char* name) {
    if (!name || !name[0]) return 0;
    for (int i = 0; i < InstrCount; ++i) {
        const InstrRecord* r = InstrList[i];
        for (int c = 0; c < r->chanCount; ++c) {
            const ChannelRecord& ch = r->chans[c];
            // Compares configured names, so renames made by TranslateInstrChans do not change the
            // answer.
            if (ch.cfgName[0] && ChanCollate(ch.cfgName, name) == 0) return 1;
        }
    }
    return 0;
}
