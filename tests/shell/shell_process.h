// What the whole test program shares, made once per process as the station
// makes it once: the step types (with the two test types below) and the main
// panel. A step type loads its editors at its first record under the page of
// the main panel of that moment and keeps them, so a fixture loading a main
// panel of its own would show editors parented to another window.
#pragma once
// Includers take QRX.h first and drop its TEST before gtest comes in.
#include "QRX.h"

#include <cstring>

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
