// Process-wide data of the core services.
#include "core/common.h"

char ScratchText[SCRATCH_TEXT_SIZE];
char SharedTextBuffer[SHARED_TEXT_SIZE];
char SecondTextBuffer[SHARED_TEXT_SIZE];

std::atomic<int32_t> TerminationSignal{0};

char UserDocsFolder[260] = "";
char CommonDocsFolder[260] = "";
char CommonDataFolder[260] = "";

int32_t XmlNonPrintableCount = 0;
