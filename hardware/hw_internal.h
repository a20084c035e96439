// Helpers shared by the sources of the hardware configuration only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "hardware/common.h"

// The two lines of a configuration error in the start-up log: the general
// line, then the specific text.
void ReportCfgError(const char* format, ...) QRX_HW_PRINTF(1, 2);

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
int CollateUutNames(const char* a, const char* b);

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

// PROVISIONAL: loads a driver library once (primary name, else fallback) and
// writes the name into driverName; NULL when neither loads.
void* LoadFamilyProvisional(const char* primary, const char* fallback, char* driverName);

// Marks the calling thread as a task of the command lines: their errors go
// to the report and the pending execution error, not to the status line.
void SetCmdTaskThread(bool onTask);
