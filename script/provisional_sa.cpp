// PROVISIONAL: the "Файл" and "DOCX" statements, until their own source is
// built: recognised and refused with the language's syntax message.
#include "script/translate.h"

int ExecFileStatement(int, const char**, int, ValueFormatter) {
    ShowStatusError("%s", "Ошибка синтаксиса");
    return -1;
}

int ExecDocxStatement(int, const char**, int, ValueFormatter) {
    ShowStatusError("%s", "Ошибка синтаксиса");
    return -1;
}
