// Hardware configuration: what the other subsystems may call or read.
//
// "instruments.cfg" is read once at start-up into the instrument records, the
// configuration block and the tables below; they live until exit. Every text
// is Windows-1251. Main thread only, unless a comment says otherwise.
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/MeasRecords.h"
#include "hardware/runstate.h"
#include "platform/sys/wintypes.h"

#define QRX_HW_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

struct IniStruct;
struct InstrRecord;
struct ConfigBlock;
struct PowerKind;
struct MBasedDescr;
struct FixtureCapEntry;  // fixture capacitance (UUT description)
struct PairRecord;       // linked pair (UUT description)
struct RelayDescr;       // relay of the relay description language

// ===== Driver entries ===========================================================

// Any export; cast to its own type at the call.
using DrvProc = void (*)();
using DrvSessionFn = int32_t (*)(uint32_t session);
using DrvSelfTestFn = int32_t (*)(uint32_t session, int16_t* result, char* text);
using DrvErrorMessageFn = int32_t (*)(uint32_t session, int32_t status, char* text);
using DrvRevisionFn = int32_t (*)(uint32_t session, char* driverRev, char* instrRev);
// The init of a VXIplug&play driver.
using DrvInitFn = int32_t (*)(char* resource, int32_t idQuery, int32_t reset, uint32_t* session);
// The init of a driver of the system that takes the record itself.
using DrvInitRecordFn = int32_t (*)(InstrRecord* record);

// ===== Records ==================================================================

// One channel (line, point) of an instrument; zero-filled when made.
struct ChannelRecord {
    char curName[32];      // working name; the configured name when loading ends
    uint32_t curHash;      // HashName of curName
    char cfgName[32];      // from the channel list; empty for an unwired slot
    uint32_t cfgHash;      // 0 for an unwired slot
    int32_t contactIndex;  // index in ContactTable
    int32_t typeGroup;     // index of the instrument's type group
    int32_t groupIndex;    // index of the instrument within its group
    int32_t instrIndex;    // index in InstrList
    int32_t chanIndex;     // index in the instrument's channel array
    char uutName[32];      // system contact wired to this channel
    uint32_t uutHash;
    uint32_t lineState;    // lines switched on
    uint32_t limitCodes;   // kind k (0..3): 6-bit slot of ChannelLimitValues at bits 6k
    // Further state of the command-line code.
    uint32_t lineState2;
    int32_t busy;
    uint32_t lineMask;
    // Written by the group searches; their callers initialise them.
    double nearestR;       // smallest resistance to another single channel
    int32_t nearestPoint;  // that channel
    double lowestR;        // lowest value a cross test saw on this line
};

// A pulse or timing-diagram task rewrites busy and lineMask while the main
// thread reads them: both are only touched through these.
inline int32_t LoadBusy(const ChannelRecord& ch) { return std::atomic_ref<int32_t>(const_cast<int32_t&>(ch.busy)).load(); }
inline void StoreBusy(ChannelRecord& ch, int32_t v) { std::atomic_ref<int32_t>(ch.busy).store(v); }
inline uint32_t LoadLineMask(const ChannelRecord& ch) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(ch.lineMask)).load();
}
inline void StoreLineMask(ChannelRecord& ch, uint32_t v) { std::atomic_ref<uint32_t>(ch.lineMask).store(v); }

// A (hash, index) pair of a sorted look-up list.
struct HashIndexEntry {
    uint32_t id;
    int32_t index;
};

// (hash, index) entries in one open-addressed table, sized once for what
// it will hold and at most half full: a look-up reads one cache line, not
// lines all over the heap, once a large station outgrows the cache.
// Entries of one hash are met in the order they were put in. The hashes are
// the names' stored ones, not evenly spread: mixed before they choose a slot.
struct HashSlots {
    int shift = 60;
    size_t mask = 15;
    std::vector<HashIndexEntry> slots = std::vector<HashIndexEntry>(16, HashIndexEntry{0, -1});

    void Reset(size_t expected) {
        int bits = 4;
        while ((size_t{1} << bits) < 2 * expected) ++bits;
        shift = 64 - bits;
        mask = (size_t{1} << bits) - 1;
        slots.assign(mask + 1, HashIndexEntry{0, -1});
    }
    size_t Home(uint32_t id) const { return static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> shift); }
    // index >= 0; no more than the expected number of entries.
    void Insert(uint32_t id, int32_t index) {
        size_t i = Home(id);
        while (slots[i].index >= 0) i = (i + 1) & mask;
        slots[i] = {id, index};
    }
    // The first index of the hash that match accepts, or -1.
    template <typename Match>
    int32_t Find(uint32_t id, Match match) const {
        for (size_t i = Home(id); slots[i].index >= 0; i = (i + 1) & mask)
            if (slots[i].id == id && match(slots[i].index)) return slots[i].index;
        return -1;
    }
};

// One address entry of "instruments.cfg"; zero-filled when made.
struct InstrRecord {
    uint32_t session;  // 0 while not open
    DrvSessionFn reset;
    DrvSelfTestFn selfTest;
    DrvErrorMessageFn errorMessage;
    DrvRevisionFn revisionQuery;
    int32_t lastStatus;
    char message[256];
    DrvProc init;    // DrvInitFn, or DrvInitRecordFn for message-based and modbus records
    DrvProc initEx;
    DrvSessionFn close;
    DrvProc calibration;
    int32_t calibParam;
    DrvProc secondFunc;
    DrvProc moduleTypeQuery;  // carrier: _m_type_q
    DrvProc connect;          // mezzanine: _connect
    char resource[256];
    char placeId[72];
    int32_t addressId;
    int32_t switchId;
    char model[72];
    int32_t vxiInterface;
    int32_t interfaceType;  // 1 GPIB, 2 VXI, 4 ASRL, 6 TCPIP, 7 USB, 0 other
    char address[32];
    int32_t frameLa;
    int32_t frame;          // 1..15
    int32_t logicalAddress;
    int32_t carrierPos;     // 0..7
    uint32_t flags;         // INSTR_* below
    uint32_t descrBits;     // DESCR_* below
    char driverFile[32];
    InstrRecord* mezzanines[8];
    char typeName[64];
    char name[64];
    char ident[128];
    char subBlock[64];
    int32_t chanCount;
    ChannelRecord* chans;
    int32_t lineOrder;
    int32_t lineCount;
    int32_t lineIds[16];
    void* context;          // ConfigBlock of the main unit; MBasedDescr copy of a message-based one
    PowerKind* powerKind;   // the section's copy; NULL for other instruments
    int32_t indexCount;
    HashIndexEntry* chanIndex;  // named channels by configured id, ascending
};

enum : uint32_t {
    INSTR_MAIN = 0x1,          // main switching and measuring unit
    INSTR_IS = 0x2,            // measuring system (IS6483VXI)
    INSTR_IS_USECHANS = 0x4,
    INSTR_LCR = 0x8,
    INSTR_STERNLOOM = 0x10,
    INSTR_MBASED = 0x20,
    INSTR_DOREK_A = 0x40,
    INSTR_DOREK_B = 0x80,
    INSTR_LED = 0x100,
    INSTR_CMD = 0x200,
    INSTR_CMD_MULTI = 0x400,
    INSTR_CMD_MAIN = 0x800,
    INSTR_POWER = 0x1000,
    INSTR_POWER_FIXED = 0x2000,
    INSTR_MODBUS = 0x4000,
    INSTR_CONTROL_UNIT = 0x8000,
    INSTR_SOCKET = 0x10000,
};

enum : uint32_t {
    DESCR_BASE = 0x1,
    DESCR_MEZ = 0x2,
    DESCR_NODRIVER = 0x4,
};

// One described chain of the UUT (72 bytes).
struct ChainRecord {
    int32_t number;          // 0x7FFFFFFF while waiting for an automatic number
    int32_t index;
    uint32_t optionMask;     // group k (1..30) is bit k-1
    char name[32];
    uint32_t checkStatus;
    int32_t contactCount;
    int32_t* contacts;       // point indexes; owned by the record
    double maxResistance;
};
static_assert(sizeof(ChainRecord) == 72, "ChainRecord is 72 bytes");

// A parsed norm (the script interpreter's record, held here because the
// element record embeds it) and its bound codes.
enum : int32_t {
    NORM_NONE = 0,
    NORM_MIN = 1,
    NORM_MAX = 2,
    NORM_NOM_MINUS = 17,
    NORM_NOM_PLUS = 18,
    NORM_NOM_PLUSMINUS = 19,
    NORM_REL = 32,  // added to 17..19: the deviation in percent
};
struct NormCriterion {
    int32_t kind;  // 0 none, 1 nominal given, 2 "+-" without nominal
    double nominal;
    int32_t boundCodes[4];
    double bounds[4];
    char source[128];
};

// One element of the UUT between two points.
struct ElementRecord {
    int32_t number;  // 0x10000000 | n
    int32_t index;
    uint32_t optionMask;
    char name[32];
    uint32_t checkStatus;
    int32_t kind;    // 1 R, 2 C, 3 D, 4 DI, 5 LED, 6 L, 7 DR
    int32_t contact1, contact2;
    int32_t chain1, chain2;
    double voltage;
    double current;
    double measured;
    double measured2;
    NormCriterion norm;
};

// One point of the switching system.
// What a look-up reads (the name, the first instrument and its channel)
// lies in the first 64 bytes, so that a contact found is one line of
// memory when the table outgrows the cache.
struct ContactRecord {
    char name[32];       // UUT point name; empty until named
    int32_t chan[4];        // channel index in each instrument
    uint32_t hash;       // 0 while the name is empty
    int32_t jack;        // index in JackTable
    InstrRecord* instr[4];  // carrying instruments, slot 0 first, contiguous
    int32_t probeMark;
};

// One UUT connector.
struct JackRecord {
    char name[32];
    uint32_t hash;
    uint32_t flags;      // JACK_*
    char highlight[32];
    int32_t crossCount;
    int32_t crossPartner;
    int32_t contactCount;
    int32_t usedCount;
    int32_t* contacts;   // indexes into ContactTable, in point order
};

enum : uint32_t {
    JACK_MARK = 0x40,
    JACK_SINGLE = 0x80,  // single-contact connector
};

// The configuration and working block of the main unit; zero-filled.
struct ConfigBlock {
    int32_t relayCapacity;
    int32_t busMode;
    int32_t useXcomm;
    int32_t xcommMain;
    int32_t xcommLcr;
    int32_t xcommPriz;
    double xcommProtectU;
    int32_t xcommProtect;
    int32_t xcommDoorEna;
    int32_t xcommDoorPolar;
    int32_t xcommDoorIsButton;
    int32_t xcommButtonEna;
    char* xcommDoorMsg;          // heap text or NULL
    int32_t allPoints;           // a chain reference means all its contacts
    uint8_t OptionBytes[27];     // not 0: the hardware lacks that mode
    double ParasiticCap;
    double parasiticCap2;
    int32_t fixtureCapCount;
    FixtureCapEntry* fixtureCaps;
    MeasSettingsImage meas;
    MeasSettingsImage* measSave;     // NULL until first use
    MeasSettingsImage* measDefault;  // NULL until first use
    int32_t pairCount;
    PairRecord* pairs;
    int32_t chainCount;
    ChainRecord* chains;         // MaxPoints records, zero past chainCount: writers append at the
                                 // count and clear the places they leave
    ChainRecord* chains2;        // MaxPoints records
    int32_t pairBitsSize;        // bytes
    uint32_t* pairBits;
    uint32_t** pairRows;         // MaxPoints row pointers
    int32_t elementCount;
    ElementRecord* elements;
    int32_t* pointChain;         // MaxPoints entries, 0x8FFFFFFF = no chain
    uint8_t* pointFlags;         // MaxPoints bytes
    uint32_t CheckFlags;
    void* ModuleTable;
    int32_t groupCount;          // element groups of the described model
    GroupEquivRecord* groups;
    int32_t relayTypeCount;
    RelayDescr* relayTypes;
    int32_t relayCount;
    RelayDescr* relays;
    int32_t initWord2, initWord3;  // out-words of the main unit's init
    int32_t hwAttr36, hwAttr37;
    // Set by the main parameters of the program: fixture corrections (ohms,
    // farads, henries) and meter limits (volts, amperes; 0.0: the hardware's own).
    double fixtureR, fixtureC, fixtureL;
    double ohmmeterMaxU, ohmmeterMaxI, megohmmeterMaxU;
    // The switching boxes: their number and the box of each contact (one
    // byte per contact, MaxPoints bytes; NULL: every contact in box 0).
    int32_t boxCount;
    uint8_t* contactBox;
    // 1 while a measurement program's insulation compensation block runs.
    int32_t insulCompensation;
};

constexpr int32_t NO_CHAIN = static_cast<int32_t>(0x8FFFFFFF);
constexpr int32_t ELEMENT_CODE_BIT = 0x10000000;
constexpr int32_t GND_CHAIN_CODE = 0x089AB001;  // the meter's ground terminal

// One command-capable model; the table ends with a row without names.
struct CmdInstrModel {
    const char* nameRu;
    const char* nameEn;
    int32_t selector;
    int32_t lineCount;   // default lines 1..n
    int32_t modelClass;  // 0 command module, 1 route module, 2 matrix
};
extern const CmdInstrModel CmdInstrModels[];

// The control unit (BU6483L).
struct ControlUnit {
    InstrRecord* instr;
    int32_t linesConfigured;
    int32_t longHv;
    int32_t outputCount;
    int32_t buttonCount;
    int32_t buttonEvents;
    uint8_t buttonsPressed[16];
    int32_t lamps[6];    // CRUN, CPASS, CHV, CFAIL, CERROR, CBEEP
    int32_t buttons[3];  // BSTART, BSTOP, BHVOFF
    int32_t userButtons[16];
    char userButtonNames[16][32];
};
extern ControlUnit ControlUnitState;
// The control unit's button handler: counts the event and latches the
// pressed buttons; 1. Any thread: the event count and the pressed bytes are
// shared with the event pump and accessed as std::atomic_ref on both sides.
int ControlUnitButtonEvent(uint32_t session, void* state, const uint8_t* pressed);

// Kind of a power supply; the section's copy holds its templates.
struct PowerKind {
    const char* name;
    const char* nameEn;
    DrvProc methods[9];
    char templates[11][32];  // POWER_REMOTE, POWER_ON ... POWER_FREQ_Q
};
extern const PowerKind PowerKinds[3];  // "ИП"/"POWER", "ИП-HP"/"POWER-HP", "PELTIS"

// A message-based instrument's descriptor: the fixed part, then the pool.
struct MBasedModeParam {
    uint8_t modes[8];
    const char* aliases[4];
    double low, high, def, value;
};
struct MBasedModeSet {
    uint8_t modes[8];
    const char* text;
    int32_t count;
    int32_t params[4];
    double factors[4];
};
struct MBasedCommand {
    uint8_t modes[8];
    const char* aliases[4];
    const char* text;
    int32_t count;
    double factors[4];
};
struct MBasedMeasCmd {
    uint8_t modes[8];
    const char* command;
    const char* format;
    int32_t values[2];
    double factors[2];
};
struct MBasedDescr {
    uint32_t magic;  // MBASED_MAGIC
    int32_t size;
    int32_t transport;
    int32_t eol;
    int32_t timeout;
    int32_t baud;
    int32_t currentMode;
    const char* initStrings[10];
    const char* startStrings[4];
    const char* stopStrings[4];
    const char* modeNames[8][4];
    MBasedModeParam modeParams[16];
    MBasedModeSet modeSets[16];
    MBasedCommand commands[16];
    const char* measValNames[8][4];
    MBasedMeasCmd measCmds[12];
    const char* help;
    // The text pool follows (MBASED_POOL_SIZE bytes at full size).
};
constexpr uint32_t MBASED_MAGIC = 0xFF0BA5ED;
constexpr int MBASED_POOL_SIZE = 131070;

// The failures of our own that VISA has no word for: an answer that does not
// match its measure format, a message longer than the 255-byte buffer.
constexpr int32_t MBASED_ERROR_ANSWER = static_cast<int32_t>(0xBFFC0003);
constexpr int32_t MBASED_ERROR_TOO_LONG = static_cast<int32_t>(0xBFFC0004);
// The text of a status of a message-based exchange (256 bytes): our own
// failures in words, VISA's with the status named, any other by its code.
void MBasedStatusDesc(int32_t status, char* text);

// The operations of a message-based instrument, by its session (main thread;
// none is called while working without hardware). Statuses in the VISA
// convention: 0xBFFF000E no such instrument or a damaged descriptor,
// 0xBFFF0038 not open, 0xBFFC0002 a mode, value or command out of range or
// not allowed in the current mode, 0xBFFF0067 no measure command for it.
// The text with the instrument's end-of-line character appended.
int32_t MBasedWrite(uint32_t session, const char* text);
// One answer into buffer (size bytes, terminated).
int32_t MBasedRead(uint32_t session, char* buffer, int32_t size);
// Around every query of a VISA session: before it, whatever the session
// still holds is thrown away; after it, a late answer (time-out), the rest of
// a cut one (the buffer filled) or a further message is waited for within a
// short bound and thrown away, and the session cleared, so that the next
// query reads its own answer. The settled status: a cut answer is
// MBASED_ERROR_ANSWER (answer: what was read), others stay as they came.
void MBasedDropPending(uint32_t vi);
int32_t MBasedSettleQuery(uint32_t vi, int32_t status, const char* answer);
// Selects mode 1..8 and sends its mode-set strings.
int32_t MBasedSetMode(uint32_t session, int32_t mode);
// Command 1..16 with its arguments (those beyond its count unread).
int32_t MBasedSendCmd(uint32_t session, int32_t command, double v1, double v2, double v3, double v4);
// Measured value 1..8 in the current mode; a failed scan gives NaN and
// MBASED_ERROR_ANSWER, never a value.
int32_t MBasedMeasure(uint32_t session, int32_t value, double* out);
// Two measured values (either number 0, either out NULL).
int32_t MBasedMeasurePair(uint32_t session, int32_t a, int32_t b, double* outA, double* outB);
// 1-based entry whose alias matches the word (MatchKeyword), 0 when none;
// mode 0 looks in every mode.
int32_t MBasedFindMode(const MBasedDescr* d, const char* word);
int32_t MBasedFindModeParam(const MBasedDescr* d, int32_t mode, const char* word);
int32_t MBasedFindCommand(const MBasedDescr* d, int32_t mode, const char* word);
int32_t MBasedFindMeasVal(const MBasedDescr* d, const char* word);

// The power supplies' operations by record and 1-based channel: 0xBFFF0067
// not a supply or no method or template for it, or the supply reported an
// error; 0xBFFF00A6 not open. Without hardware nothing is sent and the
// measurements answer 10.0 V and 0.5 A.
int32_t PowerSetOutput(InstrRecord* record, int32_t channel, int32_t on);
int32_t PowerSetVolt(InstrRecord* record, int32_t channel, double volts);
int32_t PowerMeasVolt(InstrRecord* record, int32_t channel, double* volts);
int32_t PowerSetCurr(InstrRecord* record, int32_t channel, double amperes);
int32_t PowerMeasCurr(InstrRecord* record, int32_t channel, double* amperes);
int32_t PowerSetFreq(InstrRecord* record, int32_t channel, double hertz);
// 1 when libmodbus is bound (loaded once, by its soname, never released).
int BindModbusLibrary();

// A step-type override of OPTSTEPS.
struct StepTypeOverride {
    char key[32];
    int32_t enabled;
};
constexpr int OPT_STEP_OVERRIDE_MAX = 32;

// Values of one limit kind: slot 0 stands for no limit.
struct ChannelLimitTable {
    double values[64];
    uint64_t used;  // bit s: slot s in use
};

// ===== Process-wide configuration tables =========================================

extern InstrRecord** InstrList;
extern int32_t InstrCount;
extern InstrRecord* instr6483;       // the main unit (a blank record outside InstrList without one)
extern InstrRecord* instrSternloom;  // NULL when absent
extern InstrRecord* instrIS;         // NULL when absent
extern ConfigBlock* d6483;           // NULL until the configuration is loaded
extern int32_t MaxPoints;            // channels of all records made

// Bounds of the channel counts: of one address entry and of all of them
// (the per-point tables and the pair bitmap grow with the square).
constexpr int32_t MAX_ENTRY_CHANS = 65536;
constexpr int32_t MAX_TOTAL_POINTS = 65536;

// The name an instrument is shown by: its identification (P<n>ID), or the
// name of its entry when it has none.
const char* InstrDisplayName(const InstrRecord* r);

constexpr int INSTR_TYPE_GROUP_MAX = 256;
using InstrTypeGroup = InstrRecord**;
extern InstrTypeGroup InstrTypeGroups[INSTR_TYPE_GROUP_MAX];
extern int32_t InstrTypeGroupSizes[INSTR_TYPE_GROUP_MAX];
extern int32_t InstrTypeGroupCount;

extern int32_t SwitchChanCount;
extern ChannelRecord* SwitchChans;
extern int32_t SwitchChanIndexCount;
extern HashIndexEntry* SwitchChanIndex;
extern int32_t IsChanCount;
extern ChannelRecord* IsChans;

constexpr int MB_INSTR_MAX = 32;
extern InstrRecord* MbInstrList[MB_INSTR_MAX];
extern int32_t MbInstrCount;
extern InstrRecord* Dorek8InstrList[MB_INSTR_MAX];
extern int32_t Dorek8InstrCount;
extern const char* MultiLineCmdTypes[];  // NULL-terminated
extern uint32_t LineCompatMasks[16];

extern InstrRecord* StateInstr;
extern int32_t StateLine, StateRun, StateHv, StatePass, StateFail;
extern ChannelRecord* ExtLcrChannel;
extern int32_t HwType, HwRevision;
extern ChannelLimitTable ChannelLimitValues[4];

constexpr int METROLOGY_FILE_MAX = 64;
extern char MetrologyFiles[METROLOGY_FILE_MAX][128];
extern int32_t MetrologyFileCount;
extern StepTypeOverride OptStepOverrides[OPT_STEP_OVERRIDE_MAX];
extern int32_t OptStepOverrideCount;
extern int32_t SkipSelfTest;
extern double ParasiticCapCfg;

// Options of "instruments.cfg".
extern int32_t Check6483Ini;        // CHECK6483INI
extern int32_t SkipFirmwareCheck;   // SKIP_CHECK_FIRMWARE, SKIP_CHECK_FW
extern int32_t NewStepNames;        // NEW_STEP_NAMES
extern int32_t ChansCaseSensitive;  // CHANS_CSENS: channel names compared with case
extern int32_t MaxPrizChains, MaxPrizChainsUac, MaxRizChains;
extern int32_t MaxBoxRelays;        // 750 unless configured
extern double ExtHvVoltAc, ExtHvVoltDc;
extern int32_t PopupAfind, PopupAfind1, PopupObr, PopupMm;
extern int32_t IsLineCount;         // IS_NLINES of the main unit
constexpr int VXI_FRAME_MAX = 16;
extern int32_t VxiFrameLa[VXI_FRAME_MAX];    // frame k+1
extern int32_t VxiFrameIntf[VXI_FRAME_MAX];

// The file the configuration was read from ("" for the demonstration).
extern char CfgFilePath[MAX_PATHNAME_LEN];

// ===== Configuration file =========================================================

// 0 when a configuration (from the file or the demonstration) is in place,
// also after reported errors; -1 for an empty name or when memory ran out.
// A name without a folder is looked for in the program's folder.
int LoadInstrumentsCfg(const char* fileName);
// Frees every record and table the loader made and gives the configuration
// globals their defaults again, as before the first load (shutdown, tests).
void ReleaseInstrumentsCfg();

// 1, 2 or 3: which of the three first candidates (no number, 0, 1) exists;
// 0 when none (name empty). name: 256 bytes.
int FindIniSectionPattern(IniStruct* ini, const char* pattern, char* name);
// The same for keys (no number, 1, 2).
int FindIniKeyPattern(IniStruct* ini, const char* section, const char* pattern, char* name);
// The value into the variable when the key is present, else unchanged.
void IniReadInt(IniStruct* ini, const char* section, const char* key, int32_t* value);
void IniReadDouble(IniStruct* ini, const char* section, const char* key, double* value);
// As IniReadDouble; a value above 1.0001 is divided by 1000 (milli-units).
void IniReadDoubleMs(IniStruct* ini, const char* section, const char* key, double* value);
// Copies the text turning "\n" and "\"" into a line feed and a quote; the
// bytes written with the terminator.
int UnescapeCfgText(char* dst, const char* src);

// Checks a format template from the configuration: every conversion must be
// one of the allowed letters (flags, width and precision digits allowed, no
// '*', no length modifier except 'l' when lengthL is set), "%%" passes, and
// there are at most maxConversions of them. 0 when the template is safe,
// -1 otherwise.
int CheckCfgFormat(const char* text, const char* allowedLetters, int maxConversions, int lengthL);

// Reads the driver keys of an INSTR section into the template record and
// binds its entries; 0, or -1 after reporting an error.
int BindInstrDriver(IniStruct* ini, const char* section, InstrRecord* record);
// The export prefix + entry ("%s%s", at most 127 characters); NULL when none.
DrvProc GetDriverProc(void* library, const char* prefix, const char* entry);

// Loads the descriptor of a message-based section and attaches it; 0, or -1
// after "Ошибка загрузки instruments.cfg [%s] %s.".
int LoadMBasedDescr(IniStruct* ini, const char* section, InstrRecord* record);

// ===== Measurement defaults and limits ===========================================

extern MeasModeSettings MeasDefaults[MEAS_KIND_COUNT];
extern double TestRelayR;  // ohms
extern double MaxRRange;   // the upper resistance range when positive

void LoadMeasDefaults();
void ResetMeasSettings();
void ApplyHwMeasRanges();
// Clamps current then voltage into the live R block's limits; bit mask:
// 0x1 current raised, 0x2 lowered, 0x4 voltage raised, 0x8 lowered.
int ClampMeasSettings(MeasModeSettings* block);
void SetupD6483();

// ===== Channel lists, look-ups and the point-pair bitmap ==========================

// One token of a name list; the position after it. name: 32 bytes.
// lengthOut: 1 a one-character delimiter follows, 0 the text ended, -1 error.
const char* ReadListToken(const char* p, char* name, char* delimiter, int* lengthOut);
// Names consecutive channels of the record from first on; the number of
// channels described, or -1 with the offset and the error text.
int ParseChannelList(InstrRecord* record, int first, const char* text, int* errPos,
                     char* errText);
int FindContactIndexSorted(const char* name);
// Asks the memory for the record of the contact of that name (the first of
// its hash), so that its look-up a few names later does not wait for it: a
// reader of a long shuffled list then waits for none of them.
// In two steps, some names apart: the slot of the name's hash (its hash
// returned), then, once that is at hand, the contact's record.
uint32_t PrefetchContactSlot(const char* name);
void PrefetchContact(uint32_t hash);
int FindChannelBySysName(const char* name);
// Channels of a type (only those with a wired system contact when wiredOnly);
// a heap array the caller frees; the count (0 and NULL when none).
int CollectTypeChannels(const char* typeName, int wiredOnly, ChannelRecord*** array);
int GetPointPairBit(int a, int b);
void SetPointPairBit(int a, int b, int value);
void ClearPointPairBits();
// Sorts a look-up list by id in linear time, entries of one id in the order given.
void SortHashIndex(HashIndexEntry* list, int count);

// ===== Other instrument types and contact references ===============================

using OtherInstrLoader = void* (*)(char* driverName);
struct OtherInstrType {
    OtherInstrLoader loader;  // NULL ends the table; OTHER_INSTR_NO_LOADER matches nothing
    const char* keywordRu;
    const char* keywordEn;
    const char* driverBase;
};
extern const OtherInstrType OtherInstrTypes[];
inline const OtherInstrLoader OTHER_INSTR_NO_LOADER =
    reinterpret_cast<OtherInstrLoader>(~static_cast<uintptr_t>(0));

// The library handle for the type (0 = no driver); driverName receives the
// library's file name.
void* LoadOtherInstrDriver(const char* typeKeyword, char* driverName);
InstrRecord* FindInstrByName(const char* name);
ContactRecord* FindContactByName(const char* name);
int FindContactIndex(const char* name);
ContactRecord* FindContactOnInstrType(const char* name, const char* typeName, int* slot);
// Count of names written into out (each NUL-terminated, an empty one after
// the last), or -1; *p moves past the second name.
int ExpandNameRange(const char** p, const char* first, int firstLength, char* out);
// Contacts of a reference text: count, 0 for an empty one, -1 with the error
// offset and text (256 bytes). The list is a heap array the caller frees.
int ResolveContactRef(int mode, const char* text, ContactRecord*** list, int* errPos,
                      char* errText);
constexpr int CONTACT_REF_MAX = 32768;

// ===== Chain and point names and check lists =======================================

// Three rings of 128-byte texts: a result stays valid for two more calls of
// the same namer.
const char* ChainDescr(int32_t code);
const char* ChainName(int32_t code);
const char* ChainNameWithOption(int32_t code);
const char* PointChainDescr(int32_t point);
const char* PointChainName(int32_t point);
const char* WorkChainDescr(int32_t entry);
const char* WorkChainName(int32_t entry);
// The namers' code of an element (ELEMENT_CODE_BIT | its index), found in
// the element table by its designation, kind and number together (R1 and
// C1 share their number); -1 when the table has no such element.
int32_t ElementCode(const ElementRecord* element);
// A chain code for "№n", "#n", digits, or a (quoted) chain or element name;
// -1 when none. Trailing blanks are cut from the text in place.
int32_t FindChainByRef(char* text);
void LogPolarityHeading(int level);
int SelectOptionChains();
int ResetCheckLists();

extern const char PolarityHeadingDirect[];
extern const char PolarityHeadingReverse[];
extern const char* PendingPolarityHeading;  // one of the two, or NULL
// Continuity norm of each chain option 1..30 (negative: none); written by the
// chain-options norm step.
extern double OptionRNorm[30];

// ===== Contact and connector tables ===============================================

extern ContactRecord* ContactTable;
extern int32_t ContactCount;
// The contact's name at point p; "" outside the table.
const char* PointName(int32_t p);
extern ContactRecord** SortedContacts;  // named contacts in point order
extern int32_t NamedContactCount;
extern HashIndexEntry* ContactHashIndex;
extern int32_t ContactHashCount;
extern HashIndexEntry* ChannelHashIndex;  // switch channels by UUT-name hash
extern int32_t ChannelHashCount;
extern JackRecord* JackTable;
extern int32_t JackCount;
extern int32_t MaxJackContacts;
// Set by the instrument-connection step: UUT point and connector names
// compared with case.
extern int32_t UutNamesCaseSensitive;
// Two UUT contact names in the order of UutNamesCaseSensitive.
int CollateUutNames(const char* a, const char* b);
// The same tables and flags under the names the UUT description uses.
inline ContactRecord**& NamedContacts = SortedContacts;
inline HashIndexEntry*& ChannelUutIndex = ChannelHashIndex;
inline int32_t& ChanNamesCaseSensitive = ChansCaseSensitive;

// The UUT description's translation state and command-line names, cleared
// by every table build.
extern char CmdLineNames[32][32];
extern uint32_t ConnTextCrc;
extern void* ConnOwnerStep;
extern uint32_t ChainTextCrc;
extern void* ChainOwnerStep;

// The connectors an exclusion step of the run took out, "X2, X3" (empty:
// none). The next build of the point table brings them back and says so in
// the protocol, which was told their contacts are not switched; the run's
// start empties it first.
extern std::string ExcludedJackNames;
// 0, or -1 (no channel, no memory, more than four channels for a name).
int BuildContactTable(int resetNames);
void BuildContactIndex();
// Every channel's current name := its configured name.
void RestoreConfiguredChannelNames();
// Each instrument's index of its channels' current-name hashes, from the
// current names (the channel look-ups by name use it).
void RebuildChannelNameIndex();
void ClearChainModel();
int FindInstrTypeIndex(const char* typeName);
int FindInstrModelIndex(const char* model);
InstrRecord* FindInstrBySession(uint32_t session);

// ===== Start-up panel log and driver list ==========================================

void StartLogPrintf(const char* format, ...) QRX_HW_PRINTF(1, 2);
int startp_OK(int panel, int control, int event, void* callbackData, int eventData1,
              int eventData2);
void FinishStartPanel();
int IsStartPanelVisible();
void ListDriverVersions(int panel, int textBox, const char (*names)[128], int count);

// ===== The main unit's status sink =================================================
// The main unit's forwarding functions (hardware/vq6483vxi_32.h) are this
// floor's and the engine's: the floors above reach the unit through the
// engine (measure/MainUnit.h).

// The last line of defence of a process that crashes: the session the
// driver's own exports switch off with (0: none), and the switch-off itself,
// the test voltage off and every relay open, straight through the bound
// exports (no forwarding function, no heap, no lock of the program's), for a
// handler that may make only async-signal-safe calls. vq6483_close of the
// session disarms it.
void Vq6483ArmLastResort(uint32_t vi);
void Vq6483LastResortOff();

// The last status of the main meter, kept by its status sink. Any thread.
extern std::atomic<int32_t> LastMeterStatus;
// The status of a switch-off of the test voltage that failed even when tried
// again (the unit was then stopped), 0 once a switch-off succeeded. While it
// is negative the binding moves no relay. Any thread.
extern std::atomic<int32_t> HvSwitchOffFailed;
// The first failed call of the main unit's driver since the run loop last
// cleared it (0 and null when none): a failure no caller reported still
// makes the step an execution error, never a pass. Any thread.
extern std::atomic<int32_t> DriverErrorStatus;
extern std::atomic<const char*> DriverErrorCall;
// The answer of a unit that has no such attribute (or no such value of it):
// no fault of the unit.
bool UnitLacksAttribute(int32_t status);
// The sink of every status of the main unit's driver, called before the
// status is tested: warnings become 0, an error's text becomes the pending
// execution error (the gravest codes also raise the stop request), and an
// interlock or refused-settings error stays in force until the run loop has
// reported it. The status to test. Any thread.
int32_t SetMeterStatus(int32_t status);
// The same for another instrument, by its session: the status is stored and
// returned unchanged; a negative one raises the stop request and leaves the
// instrument's error text (or VISA's description) pending. Any thread.
int32_t SetInstrStatus(uint32_t session, int32_t status);
// Keeps the main meter's failed status and its pending text across the
// clean-up calls that follow a failure (the disconnects), so that the
// caller still reads the first error of its phase. Nothing when the status
// was not negative at construction.
class MeterErrorKeep {
public:
    MeterErrorKeep();
    ~MeterErrorKeep();
    MeterErrorKeep(const MeterErrorKeep&) = delete;
    MeterErrorKeep& operator=(const MeterErrorKeep&) = delete;

private:
    int32_t status_;
    char text_[512];
};

// Prepares the open main unit: measurement ranges, source limits, the
// module table, the parasitic capacitance of the measuring path and the
// self-test. Nothing without an open main unit.
void SetupSwitchSystem();
// What the last preparation of the main unit could not do (a failed call,
// a reading on no range, the self-test), empty when it was prepared: no
// run measures on a unit in that state until it is prepared again.
constexpr int MAIN_UNIT_PREP_ERROR_SIZE = 512;
extern char MainUnitPrepError[MAIN_UNIT_PREP_ERROR_SIZE];
// Brings every instrument to rest: the link checked, command lines and
// power outputs off, each reset entry, line states cleared, the meter's
// input and mode at rest, "*RST" to the open message-based slots.
void ResetAllInstruments();

// Every command line of every command instrument off; 0 (SwitchOffAllCmdLines).
int CommandLinesOffAll();
// Every output of every power supply off, one by one (slot 0 of the
// supply's methods with channels 1 .. its channel count, 1 for a supply
// without channels), each result checked. An output that failed gets an
// error line naming the supply and output, and the operator is told the UUT
// may still be powered. The number of outputs that failed, also kept in
// PowerOffFailures until the next call; the outputs switched off in
// PowerOffSwitched.
int PowerOffAll();
extern int32_t PowerOffFailures;
extern int32_t PowerOffSwitched;

// The entries of a driver of the system (PELTIS, MESSAGEBASED, VQLOBRACMD,
// VQGLIMO308, BU6483L) into the record; 0, or -1 for any other keyword.
int SetBuiltinDriverEntries(InstrRecord* record, const char* keyword);
// The PELTIS supply over modbus RTU and the message-based instruments.
int32_t PeltisInit(InstrRecord* record);
int32_t PeltisClose(uint32_t session);
int32_t PeltisReset(uint32_t session);
int32_t PeltisErrorMessage(uint32_t session, int32_t status, char* text);
int32_t MBasedInit(InstrRecord* record);
int32_t MBasedClose(uint32_t session);
int32_t MBasedReset(uint32_t session);
int32_t MBasedErrorMessage(uint32_t session, int32_t status, char* text);
// The LOBRA and GLIMO308 drivers (VISA statuses; 0xBFFF000E for a session
// the driver did not open). A route pair is two 16-bit numbers: LOBRA (line
// mask 1, 2, 3 or 0 all lines; 1-based channel), GLIMO308 (state 0 off, else
// on; 1-based LED). A refused pair leaves nothing marked. route_q fills one
// pair per connected channel (lit LED) in order: room for 300 (308) pairs.
int32_t vqlobracmd_init(char* resource, int32_t idQuery, int32_t reset, uint32_t* session);
int32_t vqlobracmd_close(uint32_t session);
int32_t vqlobracmd_reset(uint32_t session);
int32_t vqlobracmd_self_test(uint32_t session, int16_t* result, char* text);
int32_t vqlobracmd_error_message(uint32_t session, int32_t status, char* text);
int32_t vqglimo308_init(char* resource, int32_t idQuery, int32_t reset, uint32_t* session);
int32_t vqglimo308_close(uint32_t session);
int32_t vqglimo308_reset(uint32_t session);
int32_t vqglimo308_self_test(uint32_t session, int16_t* result, char* text);
int32_t vqglimo308_error_message(uint32_t session, int32_t status, char* text);
int32_t vqlobracmd_route_gp(uint32_t session, int32_t count, int16_t* pairs, int32_t connect);
int32_t vqlobracmd_route_off_all(uint32_t session);
int32_t vqlobracmd_route_q(uint32_t session, int32_t* count, int16_t* pairs);
int32_t vqglimo308_route_gp(uint32_t session, int32_t count, int16_t* pairs);
int32_t vqglimo308_route_off_all(uint32_t session);
int32_t vqglimo308_route_q(uint32_t session, int32_t* count, int16_t* pairs);

// ===== LED indicator instruments (LEDCTRL) =====================================

// Indicators named by a contact reference on (mode 1) or off (mode 0): 0
// done (also when nothing was named), -1 after a message in the status line
// (the stop request raised, except for an indicator in use as a command
// line). No text, or a first word "все"/"всё": every indicator of every
// opened LED instrument. Without hardware the command is only logged and
// shown. Each indicator's state stays in its channel's lineState2.
int LedsCommand(int mode, const char* text);
// The same for resolved contacts; none means every indicator.
int LedsCommandForContacts(int mode, int count, ContactRecord* const* contacts);
// The lit indicators of the instruments carrying the named contacts into
// the channels' indicator state words; 0 or the driver status.
int ReadLedStatesForRef(const char* text);
int ReadLedStatesForContacts(int count, ContactRecord* const* contacts);

// ===== Instruments: opening, relay statistics, layout printout ======================

// The default VISA resource manager of the instrument opening; 0 while closed.
extern uint32_t VisaRM;
// The counters of the last OpenAllInstruments.
extern int32_t OpenedCount, OpenErrorCount, OpenWarningCount, NotFoundCount;
// The openings running now and those the status text last named.
constexpr int OPEN_THREADS_MAX = 6;
extern InstrRecord* RunningInits[OPEN_THREADS_MAX];
extern InstrRecord* ShownInits[OPEN_THREADS_MAX];
// The main unit's inventory beyond its two module counts (kept in the
// ConfigBlock as initWord2 and initWord3) and its map of high-voltage
// modules (hwAttr36 entries at the address in hwAttr37).
extern int32_t BreakdownTester;      // 1 when the unit has a breakdown test set
extern int32_t HvModuleCount;
extern int32_t HvModuleChannels[32];  // channels per high-voltage module
// The marker of a result already written into the start-up log.
constexpr int32_t OPEN_STATUS_REPORTED = 0x123AA321;

// Finds, opens and reports every configured instrument (the start-up window
// shows it all); the number of instrument records. Main thread only.
int OpenAllInstruments();
// The thread body of one opening; 0.
uint32_t InstrOpenThread(void* slot);
// Writes the record's opening result into the start-up log once.
void ReportOpenResult(InstrRecord* instr);
// Closes every open record, the message-based slots and the resource
// manager; the number of records closed.
int CloseAllInstruments();
// Closes the 16 message-based slots (serial ones through the serial layer)
// and clears them.
void CloseMBasedSlots();
// "Сообщение драйвера %s:\n%s" into the start-up log; -1.
int ShowDriverMessage(InstrRecord* instr, int32_t status);
// For maintenance code: every open record's reset entry in turn (busy words
// and, with command lines, line masks cleared); the same on up to six
// threads, a carrier resetting its modules after itself; the relay
// statistics snapshot and the records freed.
void ResetAllInstrumentsInOrder();
void ResetInstrumentsParallel();
void FreeInstrumentRecords();

// The relay statistics of the LOBRA modules into a text box: mode 1 the
// totals, 0 the counts since the switching system was set up.
void ShowRelayStatistics(int panel, int textBox, int mode);
// The channels of the instruments of a type (NULL or "": every instrument)
// with their UUT contact names, as list-box items (value: the channel
// record: the list's data type is VAL_POINTER) or as text lines (negative
// for an unknown type, else 0).
void FillChannelListBox(int panel, int listBox, const char* typeName);
int ListChannelsToTextBox(int panel, int textBox, const char* typeName);

// The layout of the LOBRA modules of "vxi6483.ini".
constexpr int SWITCH_LAYOUT_MODULES = 371;
struct SwitchModuleEntry {
    int32_t mfNo;
    int32_t slot;
    int32_t firstChannel;  // 0-based
    int32_t channelCount;
    int32_t present;       // the section gave Slot and MF_No
};
struct SwitchModuleLayout {
    int32_t mfAddress[32];    // MF%d_LA, index 1..31
    int32_t mfInterface[32];  // MF%d_INTF, index 1..31
    int32_t moduleCount;      // 1 + the highest module index found
    SwitchModuleEntry modules[SWITCH_LAYOUT_MODULES];
};
// 0, or 1 when the file cannot be read (as named, then beside the program).
int ReadSwitchModuleLayout(const char* fileName, SwitchModuleLayout* layout);
// Prints which connectors of the main unit's channels each module carries.
void PrintSwitchModuleLayout();

// ===== Relay description language (hardware/relays.cpp) ===========================

// A relay or relay type. Contact numbers: in a type 1..64; in a relay 1 plus
// the point index of the contact. 0 marks an empty slot (and ends the pairs).
struct RelayDescr {
    char name[32];
    char typeName[32];
    int32_t maxContact;
    int32_t lines[2];
    int32_t onContacts[2][4];
    int32_t offContacts[2][4];
    double coilVoltage;
    uint32_t coilVoltageAc;  // 1 alternating
    double onPulse, offPulse;  // seconds; 1e-6 or less: no pulse
    double onWait;
    NormCriterion onNorm;
    double offWait;
    NormCriterion offNorm;
    double coilResistance;
    double contactResistance;
    int32_t noPairs[12][2];
    int32_t ncPairs[12][2];
};

// The body readers; each returns the text position where it stopped and
// leaves an error text (256 bytes) empty on success. token: 128 bytes.
const char* ParseRelayType(const char* text, char* token, RelayDescr* out, const char* typeName, char* errorText);
const char* ParseRelayDirect(const char* text, char* token, RelayDescr* out, const char* relayName,
                             char* errorText);
const char* ParseRelayOfType(const char* text, RelayDescr* inOut, const char* relayName, char* errorText);
// A type's coil group at *text: one number or up to max in parentheses; the
// count, -1 for a bad number, -2 for too many.
int ParseContactNumbers(const char** text, char* token, int max, int32_t* numbers);

// ===== Relay check (hardware/RelayCheck.cpp) ======================================

// Checks one UUT relay: -1 when the check could not be carried out (the stop
// request raised), 0 when the relay is sound, else the faults found. The
// owner goes to the command tasks that drive the coil.
int TestRelay(void* owner, const RelayDescr* relay);
// The mean resistance between two switching points within 0.0199 s (at most
// 32 readings); LastMeterStatus. The points stay staged for disconnection.
int32_t AverageResistance(int32_t point1, int32_t point2, double norm, double* out);
// The sampler thread's samples and control words, shared with the check.
struct RelaySample {
    double time;   // s of the run-time timer, the middle of the reading
    double value;  // ohms
};
constexpr int RELAY_SAMPLE_MAX = 16384;
extern RelaySample RelaySamples[RELAY_SAMPLE_MAX];
extern std::atomic<int32_t> RelaySamplerCommand, RelaySamplerState, RelaySampleCount;

// 0 when a command instrument has the line; else -1 with the message in
// errorText (the status line when NULL).
int CheckCmdLine(int32_t line, char* errorText);
// ===== Linked pairs of the UUT model ==============================================

// One linked pair of UUT points with its optional norm (all zero: none).
struct PairRecord {
    uint32_t state;   // working mark of the tests, 0 when made
    int32_t point1;
    int32_t point2;
    NormCriterion norm;
};
// Compares the measuring instrument's firmware with the firmware files
// beside the program; 3 when the firmware was rewritten (the program ends).
// The meter's session comes from the main unit's driver (attribute 50).
int CheckInstrFirmware(InstrRecord* instr);

// ===== Firmware of the LXI meter ==================================================

// The meter whose firmware ships beside the program, and what the check found.
struct FirmwareDescr {
    const char* displayName;   // "CUDRA", in the messages
    const char* idnPrefix;     // the identification answer begins with it
    const char* folderName;    // the firmware sub-folder beside the program
    char folder[MAX_PATHNAME_LEN];
    char filePath[MAX_PATHNAME_LEN];        // the newest image found
    int32_t fileVersion;       // version x 100, 0 none found
    char fileVersionText[16];  // "%d.%02d"
    int32_t meterVersion;      // on the same scale
    char meterVersionText[16]; // as the meter answered
    uint32_t flashBase;        // address of the direct rewrite
    uint32_t tempBase;         // the temporary flash area, read back from there
};
extern FirmwareDescr CudraFirmware;
// -1 nothing compared, 0 equal, 1 older and declined, 2 meter newer,
// 3 rewritten (the program must end), 4 older but the update failed.
int CheckInstrFirmware(uint32_t session, FirmwareDescr* descr);
// 0 after a complete rewrite, -1 when it failed (already told).
int UpgradeFirmware(uint32_t session, FirmwareDescr* descr, const char* path);
// File size with the image in *image (rounded-size room filled with 0xFF),
// 0 on a read error, -1 when it cannot be opened or is no firmware image.
long ReadFirmwareImage(const char* path, std::vector<uint8_t>* image);
int FwWriteTempBlock(uint32_t session, FirmwareDescr* descr, const uint8_t* image, uint32_t offset,
                     uint32_t count);
int FwVerifyBlock(uint32_t session, const uint8_t* data, uint32_t address, uint32_t count);
int32_t FwMemRead(uint32_t session, uint32_t address, uint32_t count, uint8_t* buffer, uint32_t* got);
int32_t FwRewriteAll(uint32_t session, const uint8_t* image, uint32_t address, uint32_t size);
// A write command's header: command, padding to a multiple of 4, address,
// count and the definite-length block header.
std::string FwWriteHeader(const char* command, uint32_t address, uint32_t count);
// Compares two version texts: the number before the first '.', then the
// digits after it as a decimal fraction ("1.5" is 1.50, above "1.05"), then
// any further numbers one by one. <0, 0, >0.
int CompareFirmwareVersions(const char* a, const char* b);

// ===== Command lines of command instruments (hardware/CommandInstr.cpp) ===========

// Sizes of a request: instrument entries, pairs of one entry, lines of one
// request made from channel texts.
constexpr int CMD_SET_ENTRY_MAX = 32;
constexpr int CMD_ENTRY_PAIR_MAX = 64;
constexpr int CMD_TEXT_LINE_MAX = 4;

// One channel of a request: 0-based channel index (-1 every channel) and a
// global line number (0 every line of the channel).
struct CmdLinePair {
    int32_t channel;
    int32_t line;
};
// One instrument of a request. pairCount 0: the whole instrument; one pair
// with channel -1: every channel on that line; else a list of pairs.
struct CmdLineEntry {
    InstrRecord* instr;
    const CmdInstrModel* model;
    int32_t pairCount;
    CmdLinePair pairs[CMD_ENTRY_PAIR_MAX];
};
// Request kinds; a timing diagram also holds labels and repeats.
enum : int32_t {
    CMD_KIND_OFF = 0,
    CMD_KIND_ON = 1,
    CMD_KIND_PULSE = 2,
    CMD_KIND_TRAIN = 3,
    CMD_KIND_LABEL = 0x7F,
    CMD_KIND_REPEAT = 0x80,
};
// One request on command lines; made zero-filled, owned by whoever runs it.
struct CmdLineSet {
    int32_t kind;
    std::atomic<int32_t> armed;  // set once the pulse task is named
    int32_t textOffset;          // of the element in a timing diagram's text
    double duration;             // pulse length, s
    double period;               // train period; a diagram element's delay
    int32_t count;               // pulses of a train (0 endless); passes of a repeat
    int32_t entryCount;
    CmdLineEntry entries[CMD_SET_ENTRY_MAX];
};

// While not 0 the command actions are not written to the report (the relay
// check and the measurement program's "suppnocmd" set it; the program step's
// SuppressCmdInstrLog counts the same).
extern int32_t QuietCmdLog;

// Line helpers: 1-based position of a global line among the instrument's
// lines (-1 absent); its bit (0 absent); the global number of line k (0 for
// k 0, -1 out of range).
int InstrLineIndex(const InstrRecord* instr, int32_t line);
uint32_t InstrLineMask(const InstrRecord* instr, int32_t line);
int32_t InstrLineNumber(const InstrRecord* instr, int k);
// The same check for one contact; -1 with the message as CheckCmdLine.
int CheckContactCmdLine(const ContactRecord* contact, int32_t line, char* errorText);
// 0 when the line may join the lines of mask on that instrument, else -1.
int CheckLineConflict(const InstrRecord* instr, int32_t line, uint32_t mask);

// Building a request: a new request, or NULL after the message.
CmdLineSet* SelectAllCmdInstruments();
CmdLineSet* BuildCmdSetFromContacts(int kind, int nLines, const int32_t* lines, const int32_t* counts,
                                    ContactRecord* const* const* lists);
CmdLineSet* BuildCmdSetFromText(int kind, int nLines, const int32_t* lines, int mode, const char* const* texts);
int IsAllChannelsText(int nLines, const int32_t* lines, const char* const* texts);
void FreeCmdLineSet(CmdLineSet* set);

// Running a request. RunCmdLineSet takes the request (freed, or owned by
// its pulse task); 0, or -1 after the message (StopRequested raised unless
// only a channel was busy).
int RunCmdLineSet(uintptr_t owner, const char* name, CmdLineSet* set);
int StartCmdTaskByChannels(void* owner, const char* name, int kind, double duration, double period, int count,
                           int nLines, const int32_t* lines, const char* const* texts);
int StartCmdTaskByContacts(void* owner, const char* name, int kind, double duration, double period, int count,
                           int nLines, const int32_t* lines, const int32_t* counts,
                           ContactRecord* const* const* lists);
// Every line of every command instrument off, masks cleared; 0.
int SwitchOffAllCmdLines();
// busy >= 0 stored into every touched channel; mode 1 adds lines, 0 removes,
// -1 leaves the masks. 0, or -1 after "Ошибка: попытка замкнуть две линии!".
int UpdateLineMasks(CmdLineSet* set, int busy, int mode);
// -1 with "%s (%s) уже используется!" for the first busy listed channel.
int CheckCmdChannelsFree(const CmdLineSet* set);

// Read-back into the channels' line masks.
int32_t ReadCmdLineStates(int count, ContactRecord* const* contacts);
int32_t ReadCmdLineStatesByText(const char* text);
int32_t ReadCmdLineSetStates(CmdLineSet* set);

// Texts: the status line and the report lines of a request; the channel and
// line lists (in ScratchText).
void ShowCmdStatus(const CmdLineSet* set);
void LogCmdAction(const CmdLineSet* set);
const char* FormatCmdChannelList(const CmdLineSet* set);
const char* FormatCmdLineList(const CmdLineSet* set);
bool CmdSetNamesLines(const CmdLineSet* set);

// ===== Timing diagrams and precise waits (hardware/TimingDiagram.cpp) =============

constexpr int TIMING_ELEMENT_MAX = 4096;
// A label or repeat of a diagram; its leading fields are those of CmdLineSet.
struct TimingCtrlElement {
    int32_t kind;  // CMD_KIND_LABEL or CMD_KIND_REPEAT
    std::atomic<int32_t> armed;
    int32_t textOffset;
    double duration;
    double period;
    int32_t count;      // repeat: passes, 0 endless
    int32_t remaining;  // repeat: passes still to make (in place of entryCount)
    int32_t target;     // repeat: element to jump to
    char labelName[32];
};
struct TimingDiagram {
    int32_t elementCount;
    double totalDuration;  // s; 999999 endless
    CmdLineSet* elements[TIMING_ELEMENT_MAX];
};
// Parses, resolves and (unless CheckOnly) starts the diagram as a parallel
// task; 0, or -1 after the message with the offset of the fault.
int StartTimingDiagram(uintptr_t owner, const char* name, const char* text, int* errorOffset);
// Until the Timer reaches the time: 100; 0 as soon as the event is
// signalled (any thread).
int PreciseWaitUntil(void* stopEvent, double time);

// Negative status: "Ошибка <instrument>: <text>" in the status line, -1; else 0.
int ReportDriverError(InstrRecord* instr, int32_t status);
void CopyChainRecord(ChainRecord* dst, int32_t* dstContacts, const ChainRecord* src,
                     const int32_t* srcContacts, int count);

// Fills the hooks of the subsystems below that the hardware configuration
// serves; called at start-up (and by the tests that need them).
void RegisterHardwareHooks();

// ===== Lists of the current check ============================================
// The measurement engine allocates them for MaxPoints entries (NULL until
// then); the configuration's chain and contact code reads and clears them.

extern uint32_t ChainOptionMask;           // option groups of the search; 0 = all
extern ChainRecord* XChains;               // working chain list
extern int32_t XChainCount;
extern int32_t* XChainContactPool;
extern int32_t XChainContactPoolUsed;
extern GroupEquivRecord* GroupEquivPoints;  // points of the current search
extern int32_t GroupEquivCount;
extern int32_t* CheckPointList;
extern int32_t CheckPointCount;
extern int32_t* GroupList1;
extern int32_t GroupList1Count;
extern int32_t* GroupList2;
extern int32_t GroupList2Count;
extern int32_t* StagedContacts1;
extern int32_t StagedContacts1Count;
extern int32_t* StagedContacts2;
extern int32_t StagedContacts2Count;
extern CheckResultGroup* ResultGroups;
extern int32_t ResultGroupCount;
// Frees the result groups and leaves none; the pool they point into stays as it is.
void DropResultGroups();
extern int32_t* ResultPool;
extern int32_t ResultPoolUsed;
extern int32_t* FaultyPoints;
extern int32_t FaultyPointCount;
extern ZChainRecord* ZChains;
extern int32_t ZChainCount;
extern int32_t* ZChainPool;
extern int32_t ZChainPoolUsed;
// The faulty-chain lists of the current check (counts only so far).
extern int32_t FaultyChainCount;
extern int32_t FaultyChain2Count;
// Sets the counts of the check's lists to 0, keeping their memory (the count
// of group-equivalent points is not touched).
void ClearCheckListCounts();

// ===== Hooks: what the hardware configuration calls above it =============
// Each entry has a safe default; the subsystem that implements it fills it in
// its registration function at start-up, and a test fills what it needs.
struct HardwareHookTable {
    // The measurement engine: its modes table (default: a table of no modes),
    // the meter set-up and measuring (default: not available, -1; nothing).
    MeasModeRow* (*measModeTable)();
    int32_t (*setupMeasMode)(MeasModeIndex index);
    int32_t (*measureInCurrentMode)(int32_t direction, double norm, double* value);
    MeasModeSettings* (*getModeSettings)(MeasModeIndex index);
    void (*postProcessMeasValue)(MeasModeIndex index, int32_t status, double* value);
    void (*settleAfterConnect)();
    void (*storeDefaultMeasSettings)();
    void (*setCurrentMeasMode)(MeasModeIndex index);
    void (*startMeasWorker)();
    int32_t (*configureInterlocks)();
    int32_t (*checkRepairLink)(int32_t status);
    int32_t (*measureViaWorker)(MeasModeIndex index, double* value, double* value2);
    int32_t (*selectMeasInputLine)(int32_t line);
    // The interpreter's operands and criteria (default: nothing read, the
    // position kept; no criterion; a value is never in norm by default).
    const char* (*parseValueOrToken)(const char* pos, char* token, int maximum, int* length, int* ok, double* value);
    const char* (*parseNumOperand)(const char* pos, char* token, int maximum, int* length, int* ok, double* value);
    const char* (*parseIntOperand)(const char* pos, char* token, int maximum, int* length, int* ok, int32_t* value);
    const char* (*expandNameToken)(const char* pos, char* buffer, int maximum, int* length);
    const char* (*substStrVar)(const char* pos, char* buffer, int maximum);
    int (*parseCriterion)(int varsAllowed, const char** pos, NormCriterion* out, char* text);
    int (*checkCriterion)(const int32_t* codes, const double* values, double nominal, double value);
    int (*criterionMaxMagnitude)(const int32_t* codes, const double* values, double nominal, double* maximum);
    // The executor's parallel tasks and high-voltage attention (default: no
    // task can be started; nothing shown).
    ParallelTask* (*startParallelTask)(uintptr_t param, ParallelTaskRoutine routine, uintptr_t userValue);
    void (*stopParallelTask)(ParallelTask* slot, int wait, int timeout);
    void (*waitParallelTask)(const char* name, double timeout);
    void (*attentionHighVolt)(int on, int applied);
    // The shell's menu items and instance table (default: nothing; the
    // table not mapped).
    void (*updateSelfTestRelaysItem)(int mainChannelCount);
    void (*removeConnectHwItem)();
    int (*setInstanceHardwareHolder)(uint32_t processId);
};
extern HardwareHookTable HardwareHooks;

// The path of the resistance calibration file "vxi6483_DR.cfg": below the
// common data folder.
const char* ResistanceCalibrationFile();

// ===== The other drivers' interfaces ===============================================

// The module families, the matrix, the control unit, the serial lines and
// the bindings of the drivers loaded at run time: the higher subsystems
// reach them through this header.
#include "hardware/asrl.h"
#include "hardware/bu6483l.h"
#include "hardware/drvbind.h"
#include "hardware/vqaspel.h"
#include "hardware/vqdorek8a.h"
#include "hardware/vqdorek8b.h"
#include "hardware/vqguron24.h"
#include "hardware/vqkusta104.h"
#include "hardware/vqmatrix.h"
#include "hardware/vqmbase.h"
#include "hardware/vqtelbo.h"
#include "hardware/vqvelsa.h"
