// PROVISIONAL: the registry options the main parameters and the run summary
// read, at their defaults, until the registry options and the operators are
// built.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"

int32_t LOG_TEMPLATE = 0;
char LOG_TEMPL_FILE[260] = "";
char POSPRINT_TEMPL_FILE[260] = "";
char RES_MSG_ALLNORM[256] = "";
char RES_MSG_NOTNORM[256] = "";
int32_t POSPRINT_LEVEL = 0;
int32_t POSPRINT_SAVE = 0;
int32_t POSPRINT_SAVEMODE = 1;
char POSPRINT_FOLDER[260] = "";
char POSPRINT_MSG_ALLNORM[256] = "";
char POSPRINT_MSG_NOTNORM[256] = "";
char AdminHeaderLine[1024] = "";
int32_t OperatorsLogIn = 0;
