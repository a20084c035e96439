// "guronctrl": the lines of the 24-channel GURON24 unit, one group of channels.
#include "stepGURONctrl.h"
#include "steps/CmdCtrlStep.h"

namespace {

// Describes the "guronctrl" step to the shared cmdctrl methods. Its panel has one text box, so the
// second box and both line controls are given as 0. The model list is a fixed, null-ended array,
// reached through a function as the description expects.
constexpr cmdctrl::Type g_type{"guronctrl",
                     "Управление GURON24",
                     false,
                     GuronModelNames,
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

const char* const* GuronModelNames() {
    // Static, since the returned pointer must outlive the call.
    static const char* const names[] = {"GURON24", nullptr};
    return names;
}

static intptr_t guronctrl_Query(int index) { return StepType<cmdctrl::Methods<g_type>>::Query(index); }
static const StepTypeRegistrar registered({.query = guronctrl_Query, .menuGroup = STEP_MENU_GURON, .menuPlace = 10});
