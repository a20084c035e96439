// PROVISIONAL: the TELBO 1-Wire statements, until they are built: the
// statements are recognised and refused with the language's syntax
// message, never executed as something else.
#include "core/common.h"
#include "script/executor.h"

int ExecTelboStatement(int, int, const char** position, char* token, int*, MeasModeIndex,
                       const char* (*)(double)) {
    if (!MatchKeyword(token, "TELBO", "TELBO1", "TELBO2", "TELBO3", "TELBO4", nullptr)) return 0;
    ShowStatusError("%s", "Ошибка синтаксиса");
    (void)position;
    return -1;
}
