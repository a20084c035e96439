// Measurement engine: what the other subsystems may call or read.
//
// PROVISIONAL: only the mode table, the lists of the current check and the
// few entries the hardware configuration calls, until the measurement engine
// is built; measure/Meas6483.cpp and measure/provisional.cpp define them.
#pragma once
#include <cstdint>

#include "hardware/common.h"
#include "measure/MeasRecords.h"

// ===== Measurement modes ======================================================

// The 27 modes; rows 1..26 constant, row 0 set at run time. The configuration
// loader sets the available flags.
extern MeasModeRow MeasModeTable[MEAS_MODE_COUNT];

// ===== Lists of the current check ============================================
// Allocated by the engine for MaxPoints entries; NULL until then.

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

// ===== Entries the configuration calls =========================================

// Creates the worker once; later calls do nothing. PROVISIONAL: no thread is
// made yet; the command word is set to idle (255) and MeasWorkerStarted to 1,
// and nothing ever takes a posted command.
void StartMeasWorker();
extern int32_t MeasWorkerStarted;
extern int32_t MeasWorkerCommand;

// Stores the index as the current mode when it differs, with its trace.
void SetCurrentMeasMode(MeasModeIndex index);
// Copies the whole measurement state into its default copy, allocating it on
// first use (its pointer is kept in the ConfigBlock).
void StoreDefaultMeasSettings();

// ===== Meter set-up and measuring ==============================================
// PROVISIONAL: the set-up and the readings the hardware preparation and the
// instrument reset make, until the measurement engine is built;
// measure/provisional.cpp defines them. Main thread only.

// The settings block of a mode (1, 11 R; 2 RIZ; 3 PRIZ; 4 U; 5 UAC; 6 I;
// 7 IAC; 8 C; 9, 10 PNP; 12..26 LCR); NULL for any other index or without
// a configuration block.
MeasModeSettings* GetModeSettings(MeasModeIndex index);
// Configures the main unit for the mode from its live settings block; index
// 0 switches the meter's mode off. The last meter status, 0 when nothing
// needed doing, 0xBFFC080F for an index without settings.
int32_t SetupMeasMode(MeasModeIndex index);
// One reading in the current mode; the last meter status, 0xBFFF00A6
// without the main unit's record. value2 may be NULL.
int32_t MeasureViaWorker(MeasModeIndex index, double* value, double* value2);
// Selects the meter's input line (0 main, 1 LCR); skipped while the
// hardware is not driven. 0 or the status of the switching.
int32_t SelectMeasInputLine(int32_t line);
// The link handling after a status: marks a lost link, repairs it in the
// insulation modes; the link state afterwards.
int32_t CheckRepairLink(int32_t status);

// ===== Interlocks ===============================================================
// PROVISIONAL, for the instrument opening until the measurement engine is
// built (measure/provisional.cpp).

// Bit 0: the door is open (its input enabled), bit 1: the protection button
// is released (its input enabled); 0 unless the switching board is in use
// with an input enabled and the main unit is open.
int32_t ReadInterlocks();
// Sets the meter's interlock inputs from the XCOMM options (attribute 42:
// 2 with the button input, else 0; attribute 43: 1 with the door input of
// positive polarity, else 0), then ReadInterlocks.
int32_t ConfigureInterlocks();
