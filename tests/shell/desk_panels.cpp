// The desk test's small program that shows panels of the program's panel
// files as top-level windows, as the program opens them: each argument
// "FILE.uir|PANEL" is loaded (its callbacks left unbound) and displayed,
// and "shown PANEL <window id>" printed; "up" once all stand. It ends once
// the file named first exists. Started by the desk test, never by a person.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "platform/sys/cp1251.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/uir_model.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    ui::EnsureApp();
    ui::S().renderMode = true;  // the program's callbacks are not linked here
    std::map<std::string, uir::File> files;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t bar = arg.find('|');
        if (bar == std::string::npos) return 2;
        const std::string path = arg.substr(0, bar), name = arg.substr(bar + 1);
        auto at = files.find(path);
        if (at == files.end()) {
            std::string error;
            uir::File f;
            if (!uir::Parse(path, &f, &error)) {
                std::printf("failed %s: %s\n", name.c_str(), error.c_str());
                continue;
            }
            at = files.emplace(path, std::move(f)).first;
        }
        int id = 0;
        for (const uir::PanelDef& p : at->second.panels)
            if (p.name == name && p.parentPanel < 0) id = p.id;
        const int panel = id ? LoadPanel(0, cp1251::FromUtf8(path).c_str(), id) : -1;
        if (panel <= 0 || DisplayPanel(panel) < 0) {
            std::printf("failed %s: %s\n", name.c_str(), cp1251::ToUtf8(GetUILastErrorText()).c_str());
            continue;
        }
        std::printf("shown %s %lu\n", name.c_str(), static_cast<unsigned long>(ui::GetPanel(panel)->win->winId()));
    }
    std::printf("up\n");
    std::fflush(stdout);
    while (access(argv[1], F_OK) != 0) ProcessSystemEventsWait(0.05);
    return 0;
}
