// The configuration block, the instrument records' tables and the static
// tables of instrument kinds.
#include <atomic>

#include "core/common.h"
#include "hardware/common.h"

// Holds the global state that the instrument code shares: the instrument and channel tables, the
// configuration block, the limits and options, and the control unit. Pointers start null and most
// counts start at zero, so a reader has to test them before use, as the chain look-ups do with
// d6483. The two functions at the end work only on what they are handed: one records button events
// in the unit passed as its state, the other picks the text that names an instrument.
InstrRecord** InstrList = nullptr;
int32_t InstrCount = 0;
InstrRecord* instr6483 = nullptr;
InstrRecord* instrSternloom = nullptr;
InstrRecord* instrIS = nullptr;
ConfigBlock* d6483 = nullptr;
int32_t MaxPoints = 0;

InstrTypeGroup InstrTypeGroups[INSTR_TYPE_GROUP_MAX] = {};
int32_t InstrTypeGroupSizes[INSTR_TYPE_GROUP_MAX] = {};
int32_t InstrTypeGroupCount = 0;

int32_t SwitchChanCount = 0;
ChannelRecord* SwitchChans = nullptr;
int32_t SwitchChanIndexCount = 0;
HashIndexEntry* SwitchChanIndex = nullptr;
int32_t IsChanCount = 0;
ChannelRecord* IsChans = nullptr;

InstrRecord* MbInstrList[MB_INSTR_MAX] = {};
int32_t MbInstrCount = 0;
InstrRecord* Dorek8InstrList[MB_INSTR_MAX] = {};
int32_t Dorek8InstrCount = 0;
// Two names a row at most, and the NULL that ends the list.
const char* MultiLineCmdTypes[2 * 16 + 1] = {};
uint32_t LineCompatMasks[16] = {};

InstrRecord* StateInstr = nullptr;
int32_t StateLine = 0, StateRun = 0, StateHv = 0, StatePass = 0, StateFail = 0;
ChannelRecord* ExtLcrChannel = nullptr;
int32_t HwType = 0, HwRevision = 0;
ChannelLimitTable ChannelLimitValues[4] = {};

char MetrologyFiles[METROLOGY_FILE_MAX][128] = {"vq6483math.dll", "qrx6483math.dll"};
// Must agree with the names preset in MetrologyFiles: two are filled, so the next free row is 2.
int32_t MetrologyFileCount = 2;
StepTypeOverride OptStepOverrides[OPT_STEP_OVERRIDE_MAX] = {};
int32_t OptStepOverrideCount = 0;
int32_t SkipSelfTest = 0;
double ParasiticCapCfg = 0.0;

int32_t Check6483Ini = 0;
int32_t SkipFirmwareCheck = 0;
int32_t NewStepNames = 0;
int32_t ChansCaseSensitive = 0;
int32_t MaxPrizChains = 0, MaxPrizChainsUac = 0, MaxRizChains = 0;
int32_t MaxBoxRelays = 750;
double ExtHvVoltAc = 0.0, ExtHvVoltDc = 0.0;
int32_t PopupAfind = 0, PopupAfind1 = 0, PopupObr = 0, PopupMm = 0;
// BindInstrDriver replaces this from the IS_NLINES key and refuses negative values.
int32_t IsLineCount = 0;
int32_t VxiFrameLa[VXI_FRAME_MAX] = {};
int32_t VxiFrameIntf[VXI_FRAME_MAX] = {};
char CfgFilePath[MAX_PATHNAME_LEN] = "";

// Starts zeroed because ReadControlUnitKeys adds to linesConfigured instead of assigning it.
ControlUnit ControlUnitState = {};

char CmdLineNames[32][32] = {};
uint32_t ConnTextCrc = 0;
void* ConnOwnerStep = nullptr;
uint32_t ChainTextCrc = 0;
void* ChainOwnerStep = nullptr;

// A negative value marks an option without a norm, and ChainNameWithOption skips it. All 30
// entries are written out because an omitted one would become 0.0, which counts as a set norm.
double OptionRNorm[30] = {-1e9, -1e9, -1e9, -1e9, -1e9, -1e9, -1e9, -1e9, -1e9, -1e9,
                          -1e9, -1e9, -1e9, -1e9, -1e9, -1e9, -1e9, -1e9, -1e9, -1e9,
                          -1e9, -1e9, -1e9, -1e9, -1e9, -1e9, -1e9, -1e9, -1e9, -1e9};

// The command-capable models; the last three have no Latin name.
const CmdInstrModel CmdInstrModels[] = {
    {"ASPEL", "ASPEL", 1, 2, 0},
    {"GURON24", "GURON24", 0, 1, 0},
    {"KUSTA104", "KUSTA104", 1, 2, 1},
    {"LOBRA5", "LOBRA5", 0, 2, 1},
    {"LOBRA6", "LOBRA6", 0, 2, 1},
    {"LOBRA6M", "LOBRA6M", 0, 2, 1},
    {"LOBRA7", "LOBRA7", 0, 2, 1},
    {"LOBRA-AXIE", "LOBRA-AXIE", 0, 2, 1},
    {"LOBRA308", "LOBRA308", 0, 2, 1},
    {"HOSKE-04", "HOSKE-04", 0, 2, 2},
    {"HOSKE-16", "HOSKE-16", 0, 16, 2},
    {"NARVI100x4", "NARVI100x4", 0, 4, 2},
    {"NARVI50x8", "NARVI50x8", 0, 8, 2},
    {"VQMATRIX", nullptr, 0, 0, 2},
    {"VQMUX", nullptr, 0, 0, 2},
    {"CMD6483VXI", nullptr, 0, 0, 2},
    {nullptr, nullptr, 0, 0, 0},
};

// Counts every event that arrives with a unit, even when the pressed array is null. The pressed
// flags are only ever set here, so a press stays recorded until the reader clears it. The result
// is 1 in all cases.
int ControlUnitButtonEvent(uint32_t, void* state, const uint8_t* pressed) {
    auto* unit = static_cast<ControlUnit*>(state);
    if (!unit) return 1;
    // Runs on the service-request thread while the event pump reads and
    // clears the same words: every access is atomic.
    std::atomic_ref<int32_t>(unit->buttonEvents).fetch_add(1);
    // The count is loaded once and capped at 16, so the loop keeps one bound even if the field
    // changes meanwhile. A count of 0 or less records no button.
    int n = std::atomic_ref<int32_t>(unit->buttonCount).load();
    if (n > 16) n = 16;
    for (int i = 0; i < n; ++i)
        if (pressed && pressed[i]) std::atomic_ref<uint8_t>(unit->buttonsPressed[i]).store(1);
    return 1;
}

// The identification text wins over the configured name when it is not empty. The result points
// into the record itself, so it lives no longer than the record and must not be freed.
const char* InstrDisplayName(const InstrRecord* r) {
    if (!r) return "";
    return r->ident[0] ? r->ident : r->name;
}
