// What the whole test program shares, made once per process as the station
// makes it once: the step types (with the two test types below) and the main
// panel. A step type loads its editors at its first record under the page of
// the main panel of that moment and keeps them, so a fixture loading a main
// panel of its own would show editors parented to another window.
#pragma once
// Includers take QRX.h first and drop its TEST before gtest comes in.
#include "QRX.h"

#include <cstring>
#include <vector>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

namespace shelltest {

// A step type whose record cannot be made.
inline StepRecord* NullCreate(int) { return nullptr; }
inline intptr_t nullrec_Query(int index) {
    switch (index) {
        case 0: return reinterpret_cast<intptr_t>("Без записи");
        case 1: return reinterpret_cast<intptr_t>("nullrec");
        case 4: return reinterpret_cast<intptr_t>(NullCreate);
        default: return 0;
    }
}

// A step type without a save slot: nothing of its parameters can be searched.
inline StepRecord* NoSaveCreate(int) {
    auto* r = static_cast<StepRecord*>(MemCalloc(MEM_HERE, sizeof(StepRecord)));
    if (r) std::strcpy(r->typeKey, "nosave");
    return r;
}
inline void NoSaveFree(StepRecord* r) { MemFree(r); }
inline StepRecord* NoSaveClone(const StepRecord* r) {
    StepRecord* c = NoSaveCreate(0);
    if (c) *c = *r;
    return c;
}
inline intptr_t nosave_Query(int index) {
    switch (index) {
        case 0: return reinterpret_cast<intptr_t>("Без параметров");
        case 1: return reinterpret_cast<intptr_t>("nosave");
        case 4: return reinterpret_cast<intptr_t>(NoSaveCreate);
        case 5: return reinterpret_cast<intptr_t>(NoSaveFree);
        case 6: return reinterpret_cast<intptr_t>(NoSaveClone);
        default: return 0;
    }
}

}  // namespace shelltest

// Registering again would drop the test types another fixture relies on.
inline void ShellStepTypes() {
    static const bool done = [] {
        RegisterStepTypes();
        AddExtraStepType(shelltest::nullrec_Query);
        AddExtraStepType(shelltest::nosave_Query);
        return true;
    }();
    (void)done;
}

// The process's main panel, made the current one; below 1 when it failed to load.
inline int ShellMainPanel() {
    ShellStepTypes();
    static const int panel = LoadPanel(0, "QRX.uir", MP);
    if (panel > 0) MainPanel = panel;
    return panel;
}

// The main menu's dimmed items, -1 for an id that is no item; and put back.
// The fixtures share the window, and reading or writing the settings dims
// the items they leave no room for: each leaves the menu as it found it.
inline std::vector<int> MainMenuDimmed(int panel) {
    std::vector<int> out;
    const int bar = GetPanelMenuBar(panel);
    for (int item = MNU_FILE_NEW; item <= MNU_HELP_ABOUT; ++item) {
        int d = 0;
        out.push_back(bar > 0 && GetMenuBarAttribute(bar, item, ATTR_DIMMED, &d) >= 0 ? d : -1);
    }
    return out;
}
inline void RestoreMainMenuDimmed(int panel, const std::vector<int>& dimmed) {
    const int bar = GetPanelMenuBar(panel);
    for (int item = MNU_FILE_NEW; item <= MNU_HELP_ABOUT && bar > 0; ++item) {
        const size_t i = static_cast<size_t>(item - MNU_FILE_NEW);
        if (i < dimmed.size() && dimmed[i] >= 0) SetMenuBarAttribute(bar, item, ATTR_DIMMED, dimmed[i]);
    }
}
