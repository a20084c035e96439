// Helpers shared by the sources of the hardware configuration only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "hardware/common.h"
#include "hardware/vq6483vxi_32.h"

// The two lines of a configuration error in the start-up log: the general
// line, then the specific text.
void ReportCfgError(const char* format, ...) QRX_HW_PRINTF(1, 2);

// Counts the rebuilds of the contacts' look-up lists: a table made from
// them is made again after one, even when the new list got the old one's
// place and size.
extern uint32_t ContactLookupGeneration;

// Frees the per-point tables of the main unit's block (chains, pair bits,
// point chains and flags) and leaves them empty.
void FreePointTables(ConfigBlock& d);

// The raw value of a key into buffer (size bytes, cut to fit); 1 when the key
// is present, else 0 and the buffer unchanged.
int ReadCfgText(IniStruct* ini, const char* section, const char* key, char* buffer, size_t size);

// The raw value of a key when it fits a buffer of size bytes: 1 read, 0
// absent (buffer unchanged), -1 longer than the buffer (buffer unchanged,
// not reported).
int ReadCfgTextFit(IniStruct* ini, const char* section, const char* key, char* buffer, size_t size);

// Strict number readers: 1 read, 0 absent, -1 refused. A value whose
// remainder after the number is not blank or a ';' comment is refused and
// reported as an error of its key; the variable keeps its value then.
int ReadCfgInt(IniStruct* ini, const char* section, const char* key, int32_t* value);
int ReadCfgDouble(IniStruct* ini, const char* section, const char* key, double* value);
// "%i" numbers (0x hexadecimal, 0 octal) with the same rule.
int ReadCfgIntC(IniStruct* ini, const char* section, const char* key, int32_t* value);
// The error line of a refused key: "Ошибка загрузки instruments.cfg [%s] %s.".
// Not written while CfgKeyErrorsQuiet is set (a file read again whose errors
// were reported already).
void ReportCfgKeyError(const char* section, const char* key);
extern bool CfgKeyErrorsQuiet;
// Counts the loads of the configuration, so that a reader of the same file
// reports its errors once per load.
extern int CfgLoadSerial;

// Copies text into a field of size bytes, cutting it; never writes past it.
void CopyField(char* field, size_t size, const char* text);

// Blocks the loader made for a whole section (descriptors, power-kind
// copies), freed with the configuration.
void KeepSectionBlock(void* block);

// Equality ignoring Latin letter case only.
bool EqualNoCaseAscii(const char* a, const char* b);
bool StartsNoCaseAscii(const char* text, const char* prefix);

// The collation of channel names (CHANS_CSENS) and of UUT names (the
// connection step's flag).
int CollateChanNames(const char* a, const char* b);

// Frees the contact and connector tables and their look-ups.
void ReleaseContactTables();

// The driver-library loaders of the module families (each takes the
// record's driver-name buffer, may be NULL, and writes the library's file
// name into it; the handle, NULL when it cannot be loaded).
void* LoadBelvoDriver(char* driverName);
void* LoadAspelDriver(char* driverName);
void* LoadGuron24Driver(char* driverName);
void* LoadDorek8aDriver(char* driverName);
void* LoadDorek8bDriver(char* driverName);
void* LoadTelboDriver(char* driverName);
void* LoadKusta104Driver(char* driverName);
void* LoadVelsaDriver(char* driverName);
void* LoadMatrixDriver(char* driverName);

// ---- the drivers of the system over VISA (LOBRA, GLIMO308) ----------------------

// A status with its driver text; a table ends with a NULL text.
struct DriverStatusText {
    int32_t status;
    const char* text;
};
// The module has no self-test command: the test was not run.
constexpr int32_t DRV_WARN_NO_SELF_TEST = 0x3FFC0103;
// The table's text, else VISA's description, else "Неизвестный код статуса
// 0x%08X" and 0x3FFF0085. text: 256 bytes.
int32_t DriverErrorText(uint32_t session, int32_t status, char* text, const DriverStatusText* table);
// "*IDN?" with "%127t", asked once more when the answer is empty.
int32_t DriverQueryIdn(uint32_t session, char* answer);
// "*TST?": the module's code into result and its meaning into text.
int32_t DriverSelfTestQuery(uint32_t session, int16_t* result, char* text);

constexpr int32_t LOBRA_MODEL_AXIE = 0xAB00001;
constexpr int32_t LOBRA_MODEL_308 = 0xAB00002;

struct LobraGroup {
    int32_t first;  // 0-based
    int32_t count;
    char wantedBus[5];
    char appliedBus[5];
    int32_t usage;  // bit 0 line 1 in use, bit 1 line 2
};
// The session record of a LOBRA module; the session's VISA user data.
struct LobraSession {
    uint32_t tag;
    int32_t channels;
    int32_t groups;
    LobraGroup group[4];
    int32_t regWords;  // 13 for a register-based module, 0 message-based
    uint32_t rmSession;
    uint32_t session;
    int32_t modelCode;
    int32_t busDouble;
    int32_t busPos[4];
    uint8_t requests[300];
    alignas(4) uint8_t applied[304];
    alignas(4) uint8_t wanted[304];
};
// The model's template over the record, images open and no requests; -1
// for a model outside the table.
int LobraSetModel(LobraSession* r, int32_t modelCode);
// The record of a session the LOBRA driver opened, else NULL.
LobraSession* LobraRecordOf(uint32_t session);

// The session record of a GLIMO308 unit; the session's VISA user data.
struct GlimoSession {
    uint32_t tag;
    int32_t leds;
    uint32_t rmSession;
    uint32_t session;
    char applied[309];
    char wanted[309];
};
GlimoSession* GlimoRecordOf(uint32_t session);
// Marks the calling thread as a task of the command lines: their errors go
// to the report and the pending execution error, not to the status line.
void SetCmdTaskThread(bool onTask);

// FindChannelBySysName through the key index built with ChannelHashIndex; -2
// when that index does not stand for the present one (the hash index is then
// searched).
int FindChannelByKey(const char* name);

// The driver status of the last call; 0 without hardware; -1 after a line conflict.
int32_t ApplyCmdLineSet(CmdLineSet* set, int on, int report);
