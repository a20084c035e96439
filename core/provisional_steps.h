// Core services: PROVISIONAL entries of the text-box extension, until it is
// built; core/provisional_steps.cpp.
#pragma once

// The undo history of a text box; the step records that own one keep it.
struct UndoHistory {
    int panel;
    int control;
    int size;   // characters kept, at least 4096
    int steps;
};
// PROVISIONAL until the text-box extension is built: the history is made and
// becomes the text box's callback data; no keys, menus or undo yet.
UndoHistory* InitTextBox(int panel, int control, int historySize, int historySteps);
void FreeUndoHistory(UndoHistory* history);
// The read-only view of a text box: its text cannot be edited.
void InitViewTextBox(int panel, int control);
