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
