// The connection report: which UUT connectors were assigned, how much of
// the instruments they use, which instrument connectors stay free, and the
// names that differ only by the Cyrillic З and the digit 3.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "stepTranslateInstrCon.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

namespace {

constexpr unsigned char kZe = 0xC7;  // the Cyrillic capital З

// Panel handle, 0 until the first successful load. Closing only hides the panel, so the handle
// stays valid and later reports reuse it.
int g_icp = 0;

void AppendLine(const std::string& line) { InsertTextBoxLine(g_icp, ICP_TEXTBOX, -1, line.c_str()); }

std::string Num(int n) { return std::to_string(n); }

bool LoadReportPanel() {
    if (g_icp > 0) return true;
    UiRegisterCtrlCallback("icpClose", icpClose);
    g_icp = LoadPanel(0, "stepTranslateInstrCon.uir", ICP);
    if (g_icp <= 0) {
        // A failed load leaves 0 rather than an error code, so the next report tries to load
        // again.
        g_icp = 0;
        return false;
    }
    InitViewTextBox(g_icp, ICP_TEXTBOX);
    return true;
}

// The instrument connector of the list named like the text of a channel
// name before its ':'; -1 when none.
int InstrJackOf(const char* channelName) {
    // Holds 31 characters and the terminator; a longer prefix is cut before the lookup. From
    // "K2:5" the search key is "K2".
    char jack[32];
    size_t n = 0;
    while (channelName[n] && channelName[n] != ':' && n + 1 < sizeof jack) {
        jack[n] = channelName[n];
        ++n;
    }
    jack[n] = '\0';
    InstrJackEntry** end = InstrJackList + InstrJackCount;
    // The binary search needs InstrJackList sorted by ChanCollate. It yields the first entry not
    // below the key, which can be a different name, hence the equality test afterwards.
    InstrJackEntry** it = std::lower_bound(InstrJackList, end, jack, [](const InstrJackEntry* e, const char* name) {
        return ChanCollate(e->name, name) < 0;
    });
    return it != end && ChanCollate((*it)->name, jack) == 0 ? static_cast<int>(it - InstrJackList) : -1;
}

// The channel of the point's slots that the point owns; NULL when none.
const ChannelRecord* OwnChannel(int point) {
    const ContactRecord& k = ContactTable[point];
    // Slots are read up to the first empty one, four at most, so a slot after a gap is not seen.
    for (int s = 0; s < 4 && k.instr[s]; ++s) {
        const InstrRecord* r = k.instr[s];
        if (k.chan[s] < 0 || k.chan[s] >= r->chanCount) continue;
        const ChannelRecord& ch = r->chans[k.chan[s]];
        // A point may refer to a channel whose contactIndex names another point; only a channel
        // that refers back counts as its own.
        if (ch.contactIndex == point) return &ch;
    }
    return nullptr;
}

}  // namespace

int icpClose(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) HidePanel(panel);
    return 0;
}

int ConnectionReportPanel() { return g_icp; }

// The warning lines of names that differ only by the letter З and the digit
// 3, appended to the report's text box: once per connector pair, once per
// clashing contact.
static void ReportZeDigitThreeClashes() {
    for (int i = 0; i < NamedContactCount; ++i) {
        const ContactRecord* k = NamedContacts[i];
        if (!std::strchr(k->name, static_cast<char>(kZe))) continue;
        std::string copy = k->name;
        const size_t colon = copy.find(':');
        bool zeInContact = false;
        for (size_t c = 0; c < copy.size(); ++c)
            if (static_cast<unsigned char>(copy[c]) == kZe) {
                copy[c] = '3';
                // A З before the colon, or in a name without one, concerns the connector; after
                // it, the contact. A clash of "XЗ:1" gives a connector warning, one of "X1:З" a
                // contact warning.
                if (colon != std::string::npos && c > colon) zeInContact = true;
            }
        const bool jackValid = k->jack >= 0 && k->jack < JackCount;
        // JACK_MARK means this connector's clash is already reported, so its other contacts are
        // skipped. A З in the contact part is still checked, because that warning belongs to the
        // contact.
        if (!zeInContact && jackValid && (JackTable[k->jack].flags & JACK_MARK)) continue;
        const uint32_t hash = HashName(copy.c_str());
        for (int o = 0; o < NamedContactCount; ++o) {
            const ContactRecord* other = NamedContacts[o];
            if (other == k || other->hash != hash || UutCollate(other->name, copy.c_str()) != 0) continue;
            if (!zeInContact) {
                const std::string jack = colon == std::string::npos ? copy : copy.substr(0, colon);
                AppendLine("ПРЕДУПРЕЖДЕНИЕ: Разъем " + jack + " есть разный: с буквой З и цифрой 3!");
                if (jackValid) JackTable[k->jack].flags |= JACK_MARK;
                if (other->jack >= 0 && other->jack < JackCount) JackTable[other->jack].flags |= JACK_MARK;
                break;
            }
            AppendLine("ПРЕДУПРЕЖДЕНИЕ: Контакт " + copy + " есть разный: с буквой З и цифрой 3!");
        }
    }
    // The mark is only borrowed for this pass; left set, it would suppress the connector warnings
    // of the next report.
    for (int j = 0; j < JackCount; ++j) JackTable[j].flags &= ~JACK_MARK;
}

void ShowConnectionReport() {
    if (JackCount <= 0) return;
    // The list must exist before the counters are sized, and must not be rebuilt until the free
    // connectors are printed, because used[i] belongs to InstrJackList[i].
    if (BuildInstrJacksList(0) < 0) FreeInstrJacksList();
    if (!LoadReportPanel()) return;
    std::vector<int> used(static_cast<size_t>(InstrJackCount), 0);
    ResetTextBox(g_icp, ICP_TEXTBOX, ("   Назначено разъемов ОК: " + Num(JackCount) + ":").c_str());
    for (int j = 0; j < JackCount; ++j) {
        const JackRecord& jack = JackTable[j];
        if ((jack.flags & JACK_SINGLE) && jack.contactCount == 1)
            AppendLine(jack.name);
        else
            AppendLine(std::string(jack.name) + " [" + Num(jack.contactCount) + "]");
        for (int c = 0; c < jack.contactCount; ++c) {
            const int point = jack.contacts[c];
            if (point < 0 || point >= ContactCount) continue;
            // A point adds at most one here, since OwnChannel returns a single channel; points
            // without one are left out of the usage totals.
            const ChannelRecord* ch = OwnChannel(point);
            if (!ch) continue;
            const int at = InstrJackOf(ch->curName);
            if (at >= 0) ++used[static_cast<size_t>(at)];
        }
    }
    // With counters 3, 0 and 5 this gives two used connectors, eight contacts and one free
    // connector.
    int usedJacks = 0, contacts = 0, free = 0;
    for (int n : used) {
        if (n > 0) {
            ++usedJacks;
            contacts += n;
        } else {
            ++free;
        }
    }
    if (usedJacks > 0)
        AppendLine("   Использовано разъемов инструментов: " + Num(usedJacks) + ", всего контактов: " + Num(contacts));
    ReportZeDigitThreeClashes();
    if (free > 0) {
        AppendLine("   Свободные разъемы инструментов: " + Num(free) + ":");
        for (int i = 0; i < InstrJackCount; ++i)
            if (used[static_cast<size_t>(i)] == 0) AppendLine(InstrJackList[i]->name);
    }
    DisplayPanel(g_icp);
}
