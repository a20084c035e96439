// PROVISIONAL: the channel list of the channel-selection panels, until they
// are built: the main unit's named channels in a message, nothing copied.
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "shell/Main.h"

int ShowChannelList(const char* const*) {
    std::string text;
    if (instr6483)
        for (int c = 0; c < instr6483->chanCount; ++c)
            if (instr6483->chans[c].cfgName[0]) {
                text += instr6483->chans[c].cfgName;
                text += c + 1 < instr6483->chanCount ? ", " : "";
            }
    MsgBoxTitled("Список каналов", "%s", text.empty() ? "Каналы не описаны." : text.c_str());
    return 0;
}
