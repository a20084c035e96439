// The libraries' hooks with their defaults, and the process-wide state the
// libraries read that the shell and the UUT steps set.
#include <vector>

#include "libraries/Libraries.h"

namespace {

int NothingToSave() { return 0; }
void NoProgram() {}
int NoPitch(int, int, int, void*, int, int) { return 0; }
// Without the UUT steps there are no channels to list: the list stays as it is.
int NoJacksList(int) { return 0; }
void DropSheet(ImportedSheet* sheet, int, int) { FreeImportedSheet(sheet); }

}  // namespace

constinit LibrariesHookTable LibrariesHooks = {
    .askSaveModified = NothingToSave,
    .freeTestProgram = NoProgram,
    .refreshStepTable = NoProgram,
    .mpPitch = NoPitch,
    .buildInstrJacksList = NoJacksList,
    .buildConnTextFromTable = DropSheet,
};

char ProgramFolder[MAX_PATHNAME_LEN] = "";
char MainTitle[MAX_PATHNAME_LEN + 64] = "";
int32_t ProgramPathUnconfirmed = 0;
char CurGlobalOperator[256] = "";
std::vector<OperatorRecord> GlobalOpers;

InstrJackEntry** InstrJackList = nullptr;
int32_t InstrJackCount = 0;
