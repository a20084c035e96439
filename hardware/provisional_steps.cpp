// PROVISIONAL: command lines switched in their channels' simulated line
// state only, until the command instruments and their drivers are built.
#include "hardware/provisional_steps.h"

#include <cstring>
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "steps/StepCommon.h"

namespace {

// Goes through the instruments in list order and returns the first channel whose uutName or
// curName equals the name, letter case ignored; empty stored names never match. The pointer leads
// into the record's own chans array, so a change made through it is a change of the configuration
// itself.
ChannelRecord* FindCmdChannel(const std::string& name) {
    for (int i = 0; i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        if (!r || !r->chans) continue;
        for (int c = 0; c < r->chanCount; ++c) {
            ChannelRecord& ch = r->chans[c];
            if ((ch.uutName[0] && CompareNamesNoCase(ch.uutName, name.c_str()) == 0) ||
                (ch.curName[0] && CompareNamesNoCase(ch.curName, name.c_str()) == 0))
                return &ch;
        }
    }
    return nullptr;
}

}  // namespace

int StartCmdTaskByChannels(void*, const char*, int action, double, double, int, int groups, const int32_t* lines,
                           const char* const* texts) {
    if (action != 0 && action != 1) {
        ShowStatusError("%s", "Импульсные команды линий недоступны");
        StopRequested = 1;
        return -1;
    }
    int resolved = 0, named = 0;
    for (int g = 0; g < groups; ++g) {
        const char* t = texts[g];
        if (!t || !t[0]) continue;
        std::string all(t);
        size_t at = 0;
        // The limit includes the size itself, as no comma follows the last name: for "A,B" the
        // starts are 0 and 2, then at becomes 4 and the loop ends.
        while (at <= all.size()) {
            size_t e = all.find(',', at);
            if (e == std::string::npos) e = all.size();
            std::string name = all.substr(at, e - at);
            while (!name.empty() && name.front() == ' ') name.erase(0, 1);
            while (!name.empty() && name.back() == ' ') name.pop_back();
            if (!name.empty()) {
                ++named;
                if (ChannelRecord* ch = FindCmdChannel(name)) {
                    uint32_t bit = lines && lines[g] > 0 ? 1u << (lines[g] - 1) : 1u;
                    ch->lineState = action ? (ch->lineState | bit) : (ch->lineState & ~bit);
                    ++resolved;
                }
            }
            at = e + 1;
        }
    }
    // No names at all is no error; the call fails only when names were given and not one was
    // found.
    if (named == 0) return 0;
    if (resolved == 0) {
        ShowStatusError("%s", "Не определены каналы");
        StopRequested = 1;
        return -1;
    }
    return 0;
}
