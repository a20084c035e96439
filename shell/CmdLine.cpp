// The command line: a mode switch ("/R" work with the UUT, "/E" editing, also
// with "-") and a test-program file name, quoted or not.
//
// Process privileges: Linux has no token to widen and no elevation to ask
// about; the program's folders are made with the user's own permissions and
// nothing is opened to every user.
#include <cstring>

#include "shell/Main.h"

int32_t ProcessElevated = 0;

char* ParseCommandLine(char* text, int* mode) {
    *mode = 0;
    if (!text) return nullptr;
    for (char* p = text; *p;) {
        if (*p == '"') {
            char* close = std::strchr(p + 1, '"');
            if (!close) break;
            p = close + 1;
            continue;
        }
        if ((*p == '/' || *p == '-') && (p == text || p[-1] == ' ')) {
            char c = p[1];
            if (c == 'R' || c == 'r' || c == 'E' || c == 'e') {
                *mode = (c == 'R' || c == 'r') ? 1 : 2;
                p[0] = ' ';
                p[1] = ' ';
                p += 2;
                continue;
            }
        }
        ++p;
    }
    char* name = text;
    while (*name == ' ' || *name == '\t') ++name;
    if (!*name) return nullptr;
    if (*name == '"') {
        ++name;
        if (char* close = std::strchr(name, '"')) *close = '\0';
    }
    return *name ? name : nullptr;
}

// No elevation exists here.
int IsProcessElevated() { return 0; }

// Nothing to enable: a process gets no more rights than its user has.
void EnableProcessPrivileges() {}

// The common data folder keeps the permissions it was made with.
int GrantCommonDataAccess(const char*) { return 0; }
