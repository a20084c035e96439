// "guronwaveform": a timing diagram on the GURON24 unit; its text box shows
// again as the engineer left it.
#include "stepGURONwaveform.h"
#include "steps/CmdWaveStep.h"

namespace {

constexpr cmdwave::Type g_type{"guronwaveform",
                     "Временная диаграмма GURON24",
                     GuronModelNames,
                     nullptr,
                     true,
                     "stepGURONwaveform.uir",
                     GURONWAVEP,
                     GURONWAVEP_TEXTBOX,
                     GURONWAVEP_THREADNAME,
                     GURONWAVEP_DELAY,
                     GURONWAVEP_CHANHELP,
                     GURONWAVEP_TRANSLATE};

}  // namespace

static intptr_t guronwaveform_Query(int index) { return StepType<cmdwave::Methods<g_type>>::Query(index); }
static const StepTypeRegistrar registered({.query = guronwaveform_Query, .menuGroup = STEP_MENU_GURON,
                                           .menuPlace = 20});
