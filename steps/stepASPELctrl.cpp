// "aspelctrl": command lines of any command-capable instrument (ASPEL,
// LOBRA modules, KUSTA104, matrices), two groups of channels, each on its
// own line.
#include <cctype>
#include <vector>

#include "stepASPELctrl.h"
#include "steps/CmdCtrlStep.h"
#include "steps/StepsInternal.h"

namespace {

// Describes the "aspelctrl" step to the shared cmdctrl methods, which do the work; this code gives
// them the texts, the panel controls and the model list. The list is gathered from the
// CmdInstrModels table on first use and kept, and CmdInstrModelNames hands the same list to other
// steps. A separate helper reads a plain line number from text.
const char* const* ModelNames() {
    static std::vector<const char*> names;
    if (names.empty()) {
        for (const CmdInstrModel* m = CmdInstrModels; m->nameRu || m->nameEn; ++m) {
            if (m->nameRu) names.push_back(m->nameRu);
            if (m->nameEn) names.push_back(m->nameEn);
        }
        // The closing null also keeps the list non-empty when the table holds no names, so it is
        // not built again.
        names.push_back(nullptr);
    }
    return names.data();
}

constexpr cmdctrl::Type g_type{"aspelctrl",
                     "Управление ASPEL/LOBRAx/MATRIX",
                     true,
                     ModelNames,
                     "stepASPELctrl.uir",
                     ASPELCTRLP,
                     ASPELCTRLP_TODO,
                     ASPELCTRLP_WIDTH,
                     ASPELCTRLP_PERIOD,
                     ASPELCTRLP_NPULSES,
                     ASPELCTRLP_DELAY,
                     ASPELCTRLP_THREADNAME,
                     ASPELCTRLP_CHANHELP,
                     ASPELCTRLP_TEXTBOX_1,
                     ASPELCTRLP_TEXTBOX_2,
                     ASPELCTRLP_LINE_1,
                     ASPELCTRLP_LINE_2};

}  // namespace

const char* const* CmdInstrModelNames() { return ModelNames(); }

int ParsePlainLineNumber(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ') ++p;
    if (!std::isdigit(*p)) return 0;
    long v = 0;
    // Once v has nine digits further ones are dropped, so it stays within int: 1234567890 gives
    // 123456789.
    for (; std::isdigit(*p); ++p) v = v < 100000000 ? v * 10 + (*p - '0') : v;
    // Just the end, a blank or a control character may follow: "12 V" gives 12, "12V" gives 0.
    return *p == 0 || *p <= ' ' ? int(v) : 0;
}

static intptr_t aspelctrl_Query(int index) { return StepType<cmdctrl::Methods<g_type>>::Query(index); }
static const StepTypeRegistrar registered({.query = aspelctrl_Query, .menuGroup = STEP_MENU_ASPEL, .menuPlace = 10});
