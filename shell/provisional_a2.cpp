// PROVISIONAL: the registry options and the operator's privilege that the
// viewers use, until the options and the log-in are built.
#include "shell/Main.h"

int32_t OpersNoDelLog = 0;
int32_t AdminLogDays = 100;
int32_t CurPrivilege = 2;  // the least rights until someone logs in
