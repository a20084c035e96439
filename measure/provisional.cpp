// PROVISIONAL stand-ins for the measurement engine, until it is built: the
// lists of the current check and the entries the configuration calls.
#include <cstring>

#include "core/common.h"
#include "measure/Meas6483.h"
#include "shell/Main.h"

uint32_t ChainOptionMask = 0;
ChainRecord* XChains = nullptr;
int32_t XChainCount = 0;
int32_t* XChainContactPool = nullptr;
int32_t XChainContactPoolUsed = 0;
GroupEquivRecord* GroupEquivPoints = nullptr;
int32_t GroupEquivCount = 0;
int32_t* CheckPointList = nullptr;
int32_t CheckPointCount = 0;
int32_t* GroupList1 = nullptr;
int32_t GroupList1Count = 0;
int32_t* GroupList2 = nullptr;
int32_t GroupList2Count = 0;
int32_t* StagedContacts1 = nullptr;
int32_t StagedContacts1Count = 0;
int32_t* StagedContacts2 = nullptr;
int32_t StagedContacts2Count = 0;
CheckResultGroup* ResultGroups = nullptr;
int32_t ResultGroupCount = 0;
int32_t* ResultPool = nullptr;
int32_t ResultPoolUsed = 0;
int32_t* FaultyPoints = nullptr;
int32_t FaultyPointCount = 0;
ZChainRecord* ZChains = nullptr;
int32_t ZChainCount = 0;
int32_t* ZChainPool = nullptr;
int32_t ZChainPoolUsed = 0;
int32_t FaultyChainCount = 0;
int32_t FaultyChain2Count = 0;

int32_t MeasWorkerStarted = 0;
int32_t MeasWorkerCommand = 255;

void ClearCheckListCounts() {
    CheckPointCount = GroupList1Count = GroupList2Count = 0;
    StagedContacts1Count = StagedContacts2Count = 0;
    ResultGroupCount = ResultPoolUsed = FaultyPointCount = 0;
    XChainCount = XChainContactPoolUsed = 0;
    ZChainCount = ZChainPoolUsed = 0;
    FaultyChainCount = FaultyChain2Count = 0;
}

void StartMeasWorker() {
    if (MeasWorkerStarted) return;
    MeasWorkerCommand = 255;
    MeasWorkerStarted = 1;
}

void SetCurrentMeasMode(MeasModeIndex index) {
    if (!d6483) return;
    MeasModeSettings& cur = d6483->meas.current;
    if (cur.mode == index) return;
    if (SpyTrace) {
        if (index == 0) SpyTrace(32, "Set MeasMode OFF\n");
        else if (index > 0 && index < MEAS_MODE_COUNT && MeasModeTable[index].keywords[0])
            SpyTrace(32, "Set MeasMode = %s\n", MeasModeTable[index].keywords[0]);
    }
    cur.mode = index;
}

void StoreDefaultMeasSettings() {
    if (!d6483) return;
    if (!d6483->measDefault)
        d6483->measDefault = static_cast<MeasSettingsImage*>(MemAlloc(MEM_HERE, sizeof(MeasSettingsImage)));
    if (d6483->measDefault) std::memcpy(d6483->measDefault, &d6483->meas, sizeof(MeasSettingsImage));
}
