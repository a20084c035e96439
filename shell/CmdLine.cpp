// The command line: a mode switch ("/R" work with the UUT, "/E" editing, also
// with "-") and a test-program file name.
//
// The program gets its arguments split already (by the shell, or by the
// desktop from the file type's Exec line): a switch is a whole argument, so
// a name such as "/root/a.qrx" or "-e.qrx" is never read as one.
//
// Process privileges: Linux has no token to widen and no elevation to ask
// about; the program's folders are made with the user's own permissions and
// nothing is opened to every user.
#include <cstring>

#include "shell/Main.h"

int32_t ProcessElevated = 0;

namespace {

// 1 for /R, 2 for /E (either case, "/" or "-"), 0 for anything else.
int SwitchOf(const char* arg) {
    if ((arg[0] != '/' && arg[0] != '-') || arg[1] == '\0' || arg[2] != '\0') return 0;
    switch (arg[1]) {
        case 'R':
        case 'r': return 1;
        case 'E':
        case 'e': return 2;
        default: return 0;
    }
}

}  // namespace

std::string ParseCommandLine(int count, const char* const* args, int* mode) {
    *mode = 0;
    std::string name;
    for (int i = 0; i < count; ++i) {
        const char* arg = args[i] ? args[i] : "";
        if (int m = SwitchOf(arg)) {
            *mode = m;  // a later switch overrides an earlier one
            continue;
        }
        if (!*arg) continue;
        // The pieces of a name with blanks that was typed unquoted are one
        // name again, as the whole rest of a command line is.
        if (!name.empty()) name += ' ';
        name += arg;
    }
    return name;
}

// No elevation exists here.
int IsProcessElevated() { return 0; }

// Nothing to enable: a process gets no more rights than its user has.
void EnableProcessPrivileges() {}

// The common data folder keeps the permissions it was made with.
int GrantCommonDataAccess(const char*) { return 0; }
