// "aspelwaveform": a timing diagram on any command-capable instrument.
#include "stepASPELwaveform.h"
#include "steps/CmdWaveStep.h"
#include "steps/StepsInternal.h"

namespace {

// Describes the "aspelwaveform" step, with its texts, panel controls and companion key, to the
// shared cmdwave methods. The instruments come from CmdInstrModelNames, so the step offers the
// same models as "aspelctrl".
const char* const kCompanions[] = {"waitstopthread", nullptr};

// The models are passed as a function, since that list is filled at run time and cannot be part of
// a constant.
constexpr cmdwave::Type g_type{"aspelwaveform",
                     "Временная диаграмма ASPEL/LOBRAx/MATRIX",
                     CmdInstrModelNames,
                     kCompanions,
                     false,
                     "stepASPELwaveform.uir",
                     ASPELWAVEP,
                     ASPELWAVEP_TEXTBOX,
                     ASPELWAVEP_THREADNAME,
                     ASPELWAVEP_DELAY,
                     ASPELWAVEP_CHANHELP,
                     ASPELWAVEP_TRANSLATE};

}  // namespace

static intptr_t aspelwaveform_Query(int index) { return StepType<cmdwave::Methods<g_type>>::Query(index); }
static const StepTypeRegistrar registered({.query = aspelwaveform_Query, .menuGroup = STEP_MENU_ASPEL,
                                           .menuPlace = 20});
