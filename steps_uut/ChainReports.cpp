// Chain information reports: the statistics of the chain model, the unions
// of chains and elements, and the contacts a translation left out.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

namespace {

// Builds the Russian texts that report on the translated chain model: its totals, the groups that
// join chains with elements, and the contacts excluded from checking. The reports read the model
// through d6483, which may be null, and turn point indexes into names through ReportPointName. The
// statistics report works by setting JACK_MARK on the shared JackTable and must clear it before
// returning. Its result lies in SharedTextBuffer, whereas the other texts are heap copies that
// pass to the caller. The connector ordering at the end also serves the imported chain lists.
const char* const kGround[4] = {"КОРПУС", "ЭКРАН", "GROUND", "GND"};

// Ground names and first words are compared through here, so a change of UutNamesCaseSensitive
// alters both at once.
int Collate(const char* a, const char* b) {
    return UutNamesCaseSensitive ? CollateContactNames(a, b) : CollateNamesNoCase(a, b);
}

// A contact with an empty name counts as having no connector, just like an index outside the
// tables; all these cases give -1.
int JackOfPoint(int point) {
    if (point < 0 || point >= ContactCount) return -1;
    const int j = ContactTable[point].jack;
    return ContactTable[point].name[0] && j >= 0 && j < JackCount ? j : -1;
}

// The mark stays in the shared table until BuildChainsInfoText clears it, and points without a
// connector are passed over.
void MarkPoint(int point) {
    const int j = JackOfPoint(point);
    if (j >= 0) JackTable[j].flags |= JACK_MARK;
}

// The same index is tried in two tables: a UUT name given to the switch channel wins over the
// contact's own name. An index outside both gives an empty string, so callers can pass -1 for a
// missing end.
const char* ReportPointName(int point) {
    if (point >= 0 && point < SwitchChanCount && SwitchChans[point].uutName[0]) return SwitchChans[point].uutName;
    return point >= 0 && point < ContactCount ? ContactTable[point].name : "";
}

// Lines of items wrapped after column 75, the separator's blank becoming a line feed.
struct Wrapper {
    std::string out;
    // Bytes written since the last line feed, kept up to date by Raw. Code that appends to out
    // directly has to set it itself, as the wrap in Items does.
    int column = 0;
    void Raw(const std::string& s) {
        out += s;
        // Text with a line feed restarts the count after the last one: "ab\ncd" has size 5 and its
        // feed at 2, so column becomes 5 - 2 - 1 = 2.
        const size_t nl = s.rfind('\n');
        column = nl == std::string::npos ? column + static_cast<int>(s.size()) : static_cast<int>(s.size() - nl - 1);
    }
    void Items(const char* head, const std::vector<std::string>& items) {
        Raw(head);
        for (size_t i = 0; i < items.size(); ++i) {
            Raw(items[i]);
            if (i + 1 < items.size()) {
                // The room is checked for the separator and not for the next item, so a line may
                // run past 75 by one item. At column 73 the blank still fits (75 is not above 75);
                // at 74 the line breaks.
                if (column + 2 > 75) {
                    out += ",\n";
                    column = 0;
                } else {
                    Raw(", ");
                }
            }
        }
        Raw("\n");
    }
};

// Groups lacking elements or chains are left out, and any tells the caller whether at least one
// remained, so that a heading is not printed over nothing.
std::string UnionLines(const GroupEquivRecord* groups, int32_t count, bool* any) {
    Wrapper w;
    *any = false;
    const ConfigBlock* d = d6483;
    for (int i = 0; i < count; ++i) {
        const GroupEquivRecord& g = groups[i];
        if (g.elementCount < 1 || g.chainCount < 1) continue;
        *any = true;
        std::vector<std::string> pts, els, chs;
        for (int k = 0; k < g.contactCount; ++k) pts.push_back(ReportPointName(g.contacts[k]));
        for (int k = 0; k < g.elementCount; ++k) {
            const int e = g.elements[k];
            // Elements and chains are held as indexes into the current model; an index outside it,
            // or no model at all, prints "?" so that the line keeps its number of items.
            els.push_back(d && e >= 0 && e < d->elementCount ? d->elements[e].name : "?");
        }
        for (int k = 0; k < g.chainCount; ++k) {
            const int c = g.chains[k];
            chs.push_back(d && c >= 0 && c < d->chainCount ? "№" + std::to_string(d->chains[c].number) : "?");
        }
        w.Items("объединенные контакты: ", pts);
        w.Items("   элементы: ", els);
        w.Items("   цепи:     ", chs);
    }
    return w.out;
}

// The extra byte carries the terminator. The block belongs to the caller, and a failed allocation
// comes back as null.
char* HeapText(const std::string& s) {
    char* t = static_cast<char*>(MemAlloc(MEM_HERE, s.size() + 1));
    if (t) std::memcpy(t, s.c_str(), s.size() + 1);
    return t;
}

}  // namespace

int IsGroundName(const char* name) {
    for (const char* g : kGround)
        if (Collate(name, g) == 0) return 1;
    return 0;
}

// Points are the contacts of the chains plus the element ends that lie on no chain. Connectors are
// found by marking the jack of each contact the model touches and then counting marks, so a
// connector used many times counts once. The counting relies on JACK_MARK being clear on entry.
// The returned text is the shared buffer and lasts until its next use.
const char* BuildChainsInfoText() {
    SharedTextBuffer[0] = '\0';
    const ConfigBlock* d = d6483;
    int chains = d ? d->chainCount : 0, points = 0;
    // Indexed directly by element kind 1 to 7, so slot 0 stays unused and the range test before
    // the increment keeps other kinds out of the array.
    int counts[8] = {};
    if (d) {
        for (int i = 0; i < d->chainCount; ++i) {
            points += d->chains[i].contactCount;
            for (int k = 0; k < d->chains[i].contactCount; ++k) MarkPoint(d->chains[i].contacts[k]);
        }
        for (int i = 0; i < d->elementCount; ++i) {
            const ElementRecord& e = d->elements[i];
            if (e.kind >= 1 && e.kind <= 7) ++counts[e.kind];
            MarkPoint(e.contact1);
            MarkPoint(e.contact2);
            // An end that has a chain index is taken as counted with that chain's contacts. Chains
            // of 3 and 2 contacts and one element with a single free end give 3 + 2 + 1 = 6
            // points.
            if (e.chain1 < 0) ++points;
            if (e.chain2 < 0) ++points;
        }
        for (int i = 0; i < d->relayCount; ++i)
            for (int k = 0; k < 12; ++k)
                for (int s = 0; s < 2; ++s) {
                    // Relay pairs hold point numbers from 1, with 0 for an empty slot, hence the
                    // test and the subtraction.
                    if (d->relays[i].noPairs[k][s] > 0) MarkPoint(d->relays[i].noPairs[k][s] - 1);
                    if (d->relays[i].ncPairs[k][s] > 0) MarkPoint(d->relays[i].ncPairs[k][s] - 1);
                }
    }
    int used = 0;
    for (int j = 0; j < JackCount; ++j) used += (JackTable[j].flags & JACK_MARK) ? 1 : 0;
    std::string t = "Общее количество цепей: " + std::to_string(chains) + "\n";
    t += "Общее количество точек: " + std::to_string(points) + "\n";
    if (used > 0) t += "Использовано разъемов: " + std::to_string(used) + "\n";
    if (used < JackCount) {
        std::string line = "Неиспользованные разъемы:";
        std::string body;
        bool any = false;
        for (int j = 0; j < JackCount; ++j) {
            const JackRecord& jack = JackTable[j];
            if (jack.flags & JACK_MARK) continue;
            // An unused connector is worth naming if at least one of its contacts has INSTR_MAIN
            // on its first instrument record; the others are skipped silently.
            bool onMain = false;
            for (int k = 0; k < jack.contactCount && !onMain; ++k) {
                const InstrRecord* r = ContactTable[jack.contacts[k]].instr[0];
                onMain = r && (r->flags & INSTR_MAIN);
            }
            if (!onMain) continue;
            // The length is tested before a name is added, so a full line moves to body just when
            // another name follows. That keeps line ending in a comma whenever any is set.
            if (static_cast<int>(line.size()) > 75) {
                body += line + "\n";
                line = "   ";
            }
            line += " ";
            line += jack.name;
            line += ",";
            any = true;
        }
        if (!any) {
            t += line + " нет\n";
        } else {
            // The comma after the last name becomes the line feed that closes the list.
            line.back() = '\n';
            t += body + line;
        }
    }
    // Kinds 3 and 4 share one printed line: two of the first and one of the second print 3.
    const int diodes = counts[3] + counts[4];
    if (counts[1] || counts[2] || diodes || counts[6] || counts[7]) {
        t += "\n";
        if (counts[1]) t += "Количество резисторов: " + std::to_string(counts[1]) + "\n";
        if (counts[2]) t += "Количество емкостей: " + std::to_string(counts[2]) + "\n";
        if (diodes) t += "Количество диодов (pn-переходов): " + std::to_string(diodes) + "\n";
        if (counts[6]) t += "Количество индуктивностей: " + std::to_string(counts[6]) + "\n";
        if (counts[7]) t += "Количество диодов, шунтированных резисторами: " + std::to_string(counts[7]) + "\n";
    }
    // The marks have to go before returning, or the next report would count these connectors as
    // used.
    for (int j = 0; j < JackCount; ++j) JackTable[j].flags &= ~JACK_MARK;
    // The text passes as an argument and not as the format, so a percent sign in a connector name
    // stays plain text. Anything beyond the buffer's size is cut off.
    std::snprintf(SharedTextBuffer, sizeof SharedTextBuffer, "%s", t.c_str());
    return SharedTextBuffer;
}

// With nothing to report the result is still a heap block, holding an empty string, so the caller
// releases it the same way in both cases.
char* BuildUnionsText(const GroupEquivRecord* groups, int32_t count) {
    bool any = false;
    std::string body = UnionLines(groups, count, &any);
    if (!any) return HeapText("");
    return HeapText("Дополнительная информация по объединениям цепей и элементов:\n" + body);
}

void ListUnionsInTextBox(int panel, int control, const GroupEquivRecord* groups, int32_t count) {
    bool any = false;
    std::string body = UnionLines(groups, count, &any);
    if (!any) return;
    InsertTextBoxLine(panel, control, -1, "\nДополнительная информация по объединениям цепей и элементов:");
    size_t at = 0;
    // The body ends in a line feed, so after the last line the position equals the size and no
    // empty line is added.
    while (at < body.size()) {
        size_t e = body.find('\n', at);
        if (e == std::string::npos) e = body.size();
        InsertTextBoxLine(panel, control, -1, body.substr(at, e - at).c_str());
        at = e + 1;
    }
}

// Compares up to the first blank, so that "X1 [3]" and "X1" are equal. The unsigned cast matters
// for Cyrillic letters, whose bytes could be negative as plain char and would end the word early.
// When a control character other than the blank stops the scan, the whole text is compared.
static int CompareFirstWords(const char* a, const char* b) {
    auto first = [](const char* s) {
        const char* q = s;
        while (static_cast<unsigned char>(*q) > 0x20) ++q;
        return *q == ' ' ? std::string(s, q) : std::string(s);
    };
    return Collate(first(a).c_str(), first(b).c_str());
}

// Takes pointers to the strings, as a qsort-style comparison does; callers that hold plain strings
// pass the addresses of their variables. Two ground names, or two others, are ordered by their
// first words.
int CompareConnectorsGroundFirst(const char** a, const char** b) {
    const bool ga = IsGroundName(*a) != 0, gb = IsGroundName(*b) != 0;
    if (ga != gb) return ga ? -1 : 1;
    return CompareFirstWords(*a, *b);
}

// Unpacks the excluded list into groups, writes one entry per group with what is left of its chain
// or element, and collects on the way the connectors that no chain or element uses any more. Those
// go into a closing section. The model is read as it stands after the exclusion, since the
// remaining contacts are counted from it.
char* BuildExcludedContactsText(int32_t excludedCount, int32_t droppedChains, const char* excludedList) {
    std::string t;
    if (droppedChains)
        t = "Исключено из проверок контактов: " + std::to_string(excludedCount) + " (цепей не добавлено: " +
            std::to_string(droppedChains) + ")\n";
    else
        t = "Исключено из проверок контактов: " + std::to_string(excludedCount) + "\n";
    struct Entry {
        std::string conn;
        int count = 0;
        bool pinless = false;
    };
    std::vector<Entry> notChecked;
    const ConfigBlock* d = d6483;
    // A connector some chain or element uses.
    auto used = [&](const std::string& conn) {
        auto belongs = [&](int point) {
            const char* n = ReportPointName(point);
            const size_t l = conn.size();
            if (CompareNamesNoCase(n, conn.c_str()) == 0) return true;
            std::string head(n, std::min(std::strlen(n), l));
            return std::strlen(n) > l && n[l] == ':' && CompareNamesNoCase(head.c_str(), conn.c_str()) == 0;
        };
        if (!d) return false;
        for (int i = 0; i < d->chainCount; ++i)
            for (int k = 0; k < d->chains[i].contactCount; ++k)
                if (belongs(d->chains[i].contacts[k])) return true;
        for (int i = 0; i < d->elementCount; ++i)
            if (belongs(d->elements[i].contact1) || belongs(d->elements[i].contact2)) return true;
        return false;
    };
    // The list's groups: a count and an owner (4 bytes each), then the count's
    // (connector, pin) pairs as texts; a count of 0 ends it.
    struct Group {
        int32_t owner = 0;
        std::vector<std::pair<std::string, std::string>> contacts;
    };
    std::vector<Group> groups;
    // Every excluded contact of the list: (connector, pin).
    std::vector<std::pair<std::string, std::string>> all;
    for (const char* g = excludedList; g;) {
        int32_t count = 0;
        // The numbers follow texts of any length and so may lie at unaligned addresses, which is
        // why they are copied out by memcpy. A group with the single contact "X1", "5" takes 8 + 3
        // + 2 = 13 bytes, and the next count is read right after it.
        std::memcpy(&count, g, 4);
        if (count <= 0) break;
        Group group;
        std::memcpy(&group.owner, g + 4, 4);
        const char* q = g + 8;
        for (int i = 0; i < count; ++i) {
            std::string c = q;
            q += c.size() + 1;
            std::string pin = q;
            // An empty pin still occupies its terminator, so the step is at least one byte.
            q += pin.size() + 1;
            group.contacts.emplace_back(c, pin);
            all.emplace_back(c, pin);
        }
        groups.push_back(std::move(group));
        g = q;
    }
    for (const Group& group : groups) {
        const int32_t owner = group.owner;
        std::string line;
        // The value 0x7FFFFFFF is kept apart from the element codes so that it reaches the chain
        // branches below.
        const bool element = (owner & ELEMENT_CODE_BIT) && owner != 0x7FFFFFFF;
        if (owner == 0x7FFFFFFF) {
            line = "  Цепь №?: ";  // an automatically numbered chain that was dropped
        } else if (!element) {
            line = "  Цепь №" + std::to_string(owner) + ": ";
        } else {
            static const char* const letters[8] = {"?", "R", "C", "D", "DI", "LED", "L", "DR"};
            // An element's owner code holds its kind in the top three bits and its number in the
            // low 28. With the code bit set aside, 0x40000007 gives kind 2 and number 7, printed
            // as "C7". Three bits cannot index past the eight letters.
            const int kind = static_cast<int>((static_cast<uint32_t>(owner) >> 29) & 7);
            line = std::string("  ") + letters[kind] + std::to_string(owner & 0x0FFFFFFF) + ": ";
        }
        for (size_t i = 0; i < group.contacts.size(); ++i) {
            const std::string& c = group.contacts[i].first;
            const std::string& pin = group.contacts[i].second;
            const bool listed = std::any_of(notChecked.begin(), notChecked.end(), [&](const Entry& e) {
                return CompareFirstWords(e.conn.c_str(), c.c_str()) == 0;
            });
            // The scan of the whole model runs just for connectors not yet listed.
            if (!listed && !used(c)) {
                Entry e;
                e.conn = c;
                // Contacts are counted over all groups, because a connector's excluded contacts
                // may be spread over several chains. The pinless flag keeps the last match, which
                // is exact in the one case where it is read, a count of 1.
                for (const auto& x : all)
                    if (CompareNamesNoCase(x.first.c_str(), c.c_str()) == 0) {
                        ++e.count;
                        e.pinless = x.second.empty();
                    }
                notChecked.push_back(e);
            }
            if (i > 0) line += ",";
            // The length is measured from the last line feed, since line holds the whole entry
            // with its earlier breaks.
            const size_t nl = line.rfind('\n');
            if ((nl == std::string::npos ? line.size() : line.size() - nl - 1) > 75) line += "\n";
            line += c;
            if (!pin.empty()) line += ":" + pin;
        }
        line += ";";
        if (!element) {
            const ChainRecord* chain = nullptr;
            for (int i = 0; d && i < d->chainCount && !chain; ++i)
                if (d->chains[i].number == owner) chain = &d->chains[i];
            if (chain) {
                const size_t nl = line.rfind('\n');
                // The limit is lower here than for contacts, to leave room for the remark.
                if ((nl == std::string::npos ? line.size() : line.size() - nl - 1) > 50) line += "\n";
                line += "(осталось контактов: " + std::to_string(chain->contactCount) + ")";
            }
        } else {
            bool kept = false;
            // The element survives if the model still has one with the same number and kind. The
            // number alone would not do, as R1 and C1 share it.
            for (int i = 0; d && i < d->elementCount && !kept; ++i)
                kept = (d->elements[i].number & 0x0FFFFFFF) == (owner & 0x0FFFFFFF) &&
                       d->elements[i].kind == static_cast<int>((static_cast<uint32_t>(owner) >> 29) & 7);
            if (!kept) line += "(осталось контактов: 1, исключен из проверки)";
        }
        t += line + "\n";
    }
    if (!notChecked.empty()) {
        std::vector<std::string> texts;
        for (const Entry& e : notChecked)
            texts.push_back(e.count == 1 && e.pinless ? e.conn : e.conn + " [" + std::to_string(e.count) + "]");
        // The pointers are taken after texts is complete, because its growth could move the
        // strings, and texts has to outlive them.
        std::vector<const char*> ptrs;
        for (const std::string& s : texts) ptrs.push_back(s.c_str());
        std::stable_sort(ptrs.begin(), ptrs.end(),
                         [](const char* a, const char* b) { return CompareConnectorsGroundFirst(&a, &b) < 0; });
        t += "\nЦеликом не проверяются разъемы:\n";
        for (const char* s : ptrs) t += std::string("  ") + s + "\n";
    }
    return HeapText(t);
}
