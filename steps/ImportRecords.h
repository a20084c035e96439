// The records of the descriptions the importers read from other systems'
// files: the BLENK UUT file (*.ok), the Ulvena task file (*.tsk), the
// "АСК JORVA" test description (*.acs) and the "ПО АСК FERDO" chain
// tables. Plain records only: the readers fill them, the step constructors
// read them, and whoever read a record frees it with its reader's free
// function. Every text is Windows-1251.
//
// The names other importers' code may know these by: a task file's section
// handed to the step constructors is a TaskSection (the chains of a
// "СОЕДИНЕНИЯ" section included), a test's parameters a TaskParamGroup, and
// the chain tables a ChainTableSet.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/sys/files.h"

// ===== The BLENK UUT file (*.ok) =============================================

// Indexes of the chain-list texts of an OkFileRecord.
enum OkChainList {
    OK_CHA_COMMON = 0,      // "CHAINFILE"
    OK_CHA_R = 1,           // "R_CHAINFILE", continuity
    OK_CHA_KZ = 2,          // "KZ_CHAINFILE", shorts
    OK_CHA_RIZ = 3,         // "RIZ_CHAINFILE", insulation
    OK_CHA_PRIZ = 4,        // "PRIZ_CHAINFILE", dielectric strength
    OK_CHA_DIOD = 5,        // "DIOD_CHAINFILE", diodes
    OK_CHA_MEAS = 6,        // "MEAS_CHAINFILE", measurement program
    OK_CHA_COUNT = 7,
};

// One *.ok file as read (one zero-filled block; its heap texts owned by it,
// NULL when the file had none). Values keep the file's keys as names.
struct OkFileRecord {
    int32_t style;          // 1 for "OK_VER_2" (embedded files), else 0
    char name[512];         // "OK_Name"
    char* comment;          // "COMMENT_0", "COMMENT_1", ... joined
    char path[MAX_PATHNAME_LEN];  // the *.ok file as given to the reader
    char* connectText;      // "CONNECTFILE"
    char* chainTexts[OK_CHA_COUNT];
    uint32_t ITOGLOG;
    uint32_t ITOGLOG_SN;
    char ITOGLOG_TXT[512];
    double R_DIFF;
    double C_DIFF;
    int32_t ZERKA4WIRE;
    int32_t TEST_R, TEST_KZ, TEST_RIZ, TEST_PRIZ;  // 0: the test's step commented out
    int32_t TEST_DIOD;                             // 0: no diode steps
    int32_t POLAR_R, POLAR_KZ, POLAR_RIZ, POLAR_PRIZ;  // 2: with change of polarity
    uint32_t KZ_DOFAST, RIZ_DOFAST, PRIZ_DOFAST;
    int32_t RIZ_MAXCHAINS;
    uint32_t RIZ_ALLPOINTS;  // insulation and dielectric tests
    uint32_t R_ALLPOINTS;    // shorts test
    double tstR_N;           // ohms
    double tstKZ_N;          // ohms
    double tstRIZ_N;         // ohms (the file gives megohms)
    double R_Aper, R_Delay;
    double RIZ_U, RIZ_Rize, RIZ_Delay, RIZ_Aper;
    double PRIZ_U;
    int32_t PRIZ_AcDc;
    double PRIZ_Time, PRIZ_Rize;
    double TEST_DIOD_I;      // mA
    double TEST_DIOD_U, TEST_DIOD_UREV;
};

// ===== The Ulvena task file (*.tsk) ==========================================

struct TaskSection;

// One statement of a section. kind 2; recordKind starts as the section type
// and the second pass makes measurement records 0 (comment), 5 (measurement
// statement) or 256 (assignment).
struct TaskRecord {
    int32_t kind;
    TaskSection* section;
    int32_t recordKind;
    char name[64];
    union {
        int32_t notConnected;  // element list: 1 when the element is not connected
        uint32_t optionMask;   // chains: the options of the chain
        char type[32];         // keys: the second name
    } aux;
    char* text;    // owned
    void* parsed;  // owned: TaskTestStatement, TaskKeyTable or TaskElement
};

// Section types.
enum TaskSectionType {
    TASK_FREE_TEXT = 0,       // "КОММЕНТАРИЙ"
    TASK_PASSPORT = 1,        // "ПАСПОРТ"
    TASK_ELEMENTS = 2,        // "ПЕРЕЧЕНЬ ЭЛЕМЕНТОВ"
    TASK_CHAINS = 3,          // "СОЕДИНЕНИЯ"
    TASK_MATING = 4,          // "ТАБЛИЦА СТЫКОВКИ"
    TASK_MEASUREMENTS = 5,    // "ИЗМЕРЕНИЯ"
    TASK_KEYS = 6,            // "КЛЮЧИ"
    TASK_MKE = 7,             // "МКЭ"
    TASK_TK = 8,              // "ТК"
    TASK_MEAS_MODES = 9,      // "РЕЖИМЫ ИЗМЕРЕНИЯ"
    TASK_ELEMENT_CHECKS = 10, // "ЭК"
};

// One named section of a task file. kind 1; type -1 once the import used a
// free-text section. The records are in file order.
struct TaskSection {
    int32_t kind;
    int32_t type;
    char name[64];
    int32_t count;
    TaskRecord* records;
};

struct TaskTestStatement;

// One parameter group of a measurement statement. kind 5.
struct TaskParamGroup {
    int32_t kind;
    TaskTestStatement* statement;
    int32_t continuity;   // a "Rсв" group
    int32_t insulation;   // an insulation test wanted
    int32_t dielectric;   // a dielectric-strength test wanted
    double contMin;       // ohms; -1.0 when only a maximum is given
    double contMax;       // ohms
    double contU;         // "Uсв", volts
    int32_t voltageSign;  // 1 when U was written negative
    double U;             // volts
    double R;             // the insulation norm
    double T;             // seconds
    double I;
};

constexpr int TASK_GROUPS_MAX = 64;

// A measurement statement. kind 3.
struct TaskTestStatement {
    int32_t kind;
    TaskRecord* record;
    int32_t groupCount;
    uint32_t optionBit;   // one bit, 0 for all chains ('*')
    char** chainNames;    // into the record's text, ended by NULL
    TaskParamGroup groups[TASK_GROUPS_MAX];
};

struct TaskKeyTable;

// One entry of a key record. kind 7.
struct TaskKeyEntry {
    int32_t kind;
    TaskKeyTable* table;
    char name[32];      // may begin with '@'
    char* source;       // owned
    int32_t altCount;
    char** alts;        // owned array
};

constexpr int TASK_KEY_ENTRIES_MAX = 64;

// A key record of "КЛЮЧИ". kind 6.
struct TaskKeyTable {
    int32_t kind;
    TaskRecord* record;
    char name[32];
    char type[32];
    int32_t entryCount;
    TaskKeyEntry entries[TASK_KEY_ENTRIES_MAX];
    int32_t contactEntry;  // the "@KOH"/"KOH" entry, -1 when none
};

// An element of "ПЕРЕЧЕНЬ ЭЛЕМЕНТОВ". kind 8.
struct TaskElement {
    int32_t kind;
    TaskRecord* record;
    char description[32];
    char typeDesignation[32];
    int32_t contactCount;       // at least 1
    TaskKeyTable* key;          // the matched key or NULL
    int32_t positions[TASK_KEY_ENTRIES_MAX];
    int32_t contactEntry;       // -1 when none
};

// ===== The "АСК JORVA" test description (*.acs) ==============================

// kind 1 line, 2 star item, 3 brace comment; the text in the doc's buffer.
struct AcsItem {
    int32_t kind;
    char* text;
};

struct AcsRecord {
    int32_t number;
    uint32_t code;       // the two code characters, the first lowest
    int32_t itemCount;
    AcsItem* items;      // the first item; the others follow it in the doc
    int32_t line;        // the file's line the record starts on, from 1
};

// Counters per code, in this order: "РМ", "ЦУ", "ЭТ", "ПР", "ПИ".
constexpr int ACS_CODE_COUNT = 5;

struct AcsDoc {
    int32_t recordCount;
    AcsRecord* records;
    int32_t itemCount;
    AcsItem* items;
    int32_t codeCounts[ACS_CODE_COUNT];
    char* writePos;
    char* buffer;
};

// ===== The "ПО АСК FERDO" chain tables =======================================

// Kinds of a chain-table row.
enum ChainRowKind {
    CHAIN_ROW_PLAIN = 0,
    CHAIN_ROW_JUMPER = 1,
    CHAIN_ROW_UNION = 2,
    CHAIN_ROW_UNION_CASE = 3,
    CHAIN_ROW_PARALLEL = 4,
    CHAIN_ROW_PPI = 5,  // marked "ППИ"
};

struct ChainTableRow {
    char* point1;
    char* point2;
    char* norm;          // NULL: no check
    double R;
    int32_t rf;
    int32_t chainU;
    int32_t rizNorm;     // "R,", megohms
    int32_t rizU;        // "Uсопр,"
    int32_t prizU;       // "Uпроб,"
    int32_t prizTime;    // "Т,"
    int32_t kind;
    int32_t group;
    int32_t uutPoint1, uutPoint2;  // -1 when unknown
};

constexpr int CHAIN_CONN_SHIELDS_MAX = 32;
constexpr int CHAIN_CONN_PINS_MAX = 512;

struct ChainTableConn {
    char* name;
    char* type;
    char* kind;          // "Д", "Н", another text or empty
    int32_t contactCount;
    char* pinNames;      // '/'-separated, or NULL
    int32_t shieldCount;
    int32_t shields[CHAIN_CONN_SHIELDS_MAX];
    int32_t hasCase;     // a "КОР" pin is used
    int32_t block;
    int32_t position;
    uint8_t usedPins[CHAIN_CONN_PINS_MAX];  // pin 1 first
};

struct ChainTableConnType {
    char* name;
    char* text2;
    char* text3;
    int32_t contactCount;
    char* pinNames;
};

struct ChainTableGroup {
    int32_t chainU;
    int32_t rizNorm;
    int32_t rizU;
    int32_t prizU;
    int32_t prizTime;
};

constexpr int CHAIN_ADAPTER_CONNS_MAX = 64;

struct ChainTableAdapter {
    char* uutConn;
    char* instrConns[CHAIN_ADAPTER_CONNS_MAX + 1];  // ended by NULL
};

struct ChainTableSet {
    char* uutName;
    int32_t rowCount;
    ChainTableRow* rows;
    double minR, maxR;
    char* connListTitle;
    int32_t connCount;
    ChainTableConn* conns;
    int32_t typeCount;
    ChainTableConnType* types;
    int32_t adapterCount;
    ChainTableAdapter* adapters;
    int32_t tolerances[4];  // PROC_1 .. PROC_4
    int32_t enable[4];      // ENA_SHORT, ENA_OB, ENA_GND_OB, ENA_PAR
    double ranges[8];       // min and max of jumpers, unions, unions with the case, parallels
    int32_t unusedContacts;
    int32_t unusedRiz, unusedRizU, unusedRizMom;
    int32_t unusedPriz, unusedPrizU;
    int32_t groupCount;
    ChainTableGroup* groups;
    char* poolPos;
    char* pool;
    char* poolEnd;  // one past the pool's last byte
};

// A copy of text at the set's pool position, or NULL when the pool is full.
// The pool never moves: rows, connectors and adapters point into it.
inline char* ChainTablesPoolText(ChainTableSet* set, const char* text, size_t length) {
    if (!set || !set->poolPos || !set->poolEnd || !text) return nullptr;
    if (length + 1 > static_cast<size_t>(set->poolEnd - set->poolPos)) return nullptr;
    char* out = set->poolPos;
    for (size_t i = 0; i < length; ++i) out[i] = text[i];
    out[length] = '\0';
    set->poolPos += length + 1;
    return out;
}

// ===== The step constructors that read these records ===========================
// Their shapes: a step type lends the importers its constructors under its
// key and one of these (ImportMakerRegistrar and MakeImportedStep,
// steps/StepCommon.h). parent is the step panels' parent; NULL when no step
// was made.
struct StepRecord;
using StepFromText = StepRecord*(const char* text, int parent);
using StepFromOk = StepRecord*(const OkFileRecord* ok, int parent);
using StepFromTaskSection = StepRecord*(const TaskSection* section, int parent);
using StepFromTaskStatement = StepRecord*(const TaskSection* section, const TaskTestStatement* statement,
                                          int parent);
using StepFromTaskGroup = StepRecord*(const TaskSection* section, const TaskParamGroup* group, int parent);
using StepFromChainTables = StepRecord*(const ChainTableSet* tables, int parent);
// One that may add to the set (adapters, point indices, texts into its pool).
using StepAddingToChainTables = StepRecord*(ChainTableSet* tables, int parent);
// With the type's number of a group or a row of the set.
using StepFromChainTablesIndexed = StepRecord*(const ChainTableSet* tables, int parent, int index);
using StepFromChainTablesText = StepRecord*(const ChainTableSet* tables, int parent, const char* text);
// The "АСК JORVA" description's steps: the type's defaults, a value of the
// description (volts or a norm), the dielectric test's voltage, kind and time.
using StepFromAcs = StepRecord*(int parent);
using StepFromAcsValue = StepRecord*(int parent, double value);
using StepFromAcsStrength = StepRecord*(int parent, double volts, int32_t acdc, double seconds);
