// "guronctrl": the lines of the 24-channel GURON24 unit, one group of channels.
#include "stepGURONctrl.h"
#include "steps/CmdCtrlStep.h"

namespace {

const char* const* GuronModel() {
    static const char* const names[] = {"GURON24", nullptr};
    return names;
}

constexpr cmdctrl::Type g_type{"guronctrl",
                     "Управление GURON24",
                     false,
                     GuronModel,
                     "stepGURONctrl.uir",
                     GURONCTRLP,
                     GURONCTRLP_TODO,
                     GURONCTRLP_WIDTH,
                     GURONCTRLP_PERIOD,
                     GURONCTRLP_NPULSES,
                     GURONCTRLP_DELAY,
                     GURONCTRLP_THREADNAME,
                     GURONCTRLP_CHANHELP,
                     GURONCTRLP_TEXTBOX_1,
                     0,
                     0,
                     0};

}  // namespace

intptr_t guronctrl_Query(int index) { return StepType<cmdctrl::Methods<g_type>>::Query(index); }
