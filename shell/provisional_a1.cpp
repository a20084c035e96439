// PROVISIONAL: the registry options the main parameters and the run summary
// read, at their defaults, and the bar-code wait as a plain prompt, until the
// registry options, the operators and the file finder's bar-code popup are
// built.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"


// The scanner types the code as keys: a prompt takes it like the popup would.
int WaitBarCodeScan(char* code, int size) {
    if (!code || size < 2) return 0;
    code[0] = '\0';
    if (PromptPopup(ProductTitle, "Считайте штрихкод", code, size - 1) != 0) {
        code[0] = '\0';
        return 0;
    }
    return code[0] ? 1 : 0;
}
