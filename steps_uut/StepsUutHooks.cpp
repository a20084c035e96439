// The hooks the UUT description steps call above them, with their safe
// defaults, the state the shell sets for them, and what these steps lend the
// subsystems below them: the chain translation the program step asks for,
// the instrument connections the measurement engine's probe lists ask for,
// the chain options' norms a run starts with, and the instrument-connector
// list and connection statements the libraries ask for.
#include "libraries/Libraries.h"
#include "measure/Measure.h"
#include "steps/StepCommon.h"
#include "steps_uut/uut_internal.h"

namespace {

int NoChannelPanels() { return -1; }
ChannelRecord* NoChannelChosen(const char* const*) { return nullptr; }
int NoChainPanel(PointPickRequest*) { return 0; }
int NoRangePanel(PointPickRequest*) { return -1; }
void NoChainsFromPairs(PairRecord*, int32_t, int32_t) {}
int32_t NoRelaySelfTest(int32_t) { return 0; }

}  // namespace

constinit StepsUutHookTable StepsUutHooks = {
    .loadChannelPanels = NoChannelPanels,
    .selectChannel = NoChannelChosen,
    .showCreateChainPanel = NoChainPanel,
    .showCreateRangePanel = NoRangePanel,
    .buildChainsFromPairs = NoChainsFromPairs,
    .runRelaySelfTest = NoRelaySelfTest,
};

int32_t EnableMMFlag = 0;
ChannelRecord* LastPickedChannel = nullptr;
int UnusedContactsPanel = 0;
int32_t SelfTestWhat = -1;

void RegisterStepsUutHooks() {
    RegisterLibrariesHooks();
    StepsHooks.ensureChainsTranslated = EnsureChainsTranslated;
    MeasureHooks.ensureInstrConnTranslated = EnsureInstrConnTranslated;
    StepsHooks.resetChainNorms = ResetOptionalChainNorms;
    LibrariesHooks.buildInstrJacksList = BuildInstrJacksList;
    LibrariesHooks.buildConnTextFromTable = BuildConnTextFromTable;
}
