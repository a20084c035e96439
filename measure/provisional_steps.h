// Measurement engine: the entries the step framework calls.
// PROVISIONAL: until the measurement engine is built;
// measure/provisional_steps.cpp defines them.
#pragma once
#include <cstdint>

#include "measure/Meas6483.h"

// The default measurement settings copied back into the ones in use.
void LoadDefaultMeasSettings();
// True when the measurement worker has no command in hand.
bool IsMeasWorkerIdle();
// Switches the measuring voltage source off and clears its stamp.
void VoltSourceOff();
// Closes the manual measurement panel (none is open before the engine is built).
void HideMultimeter();
// Row 0 of the mode table takes row n's mode code, formatter and two-value
// flag; 0 clears it.
void SetProgUserMode(int row);
// The manual measurement panel on the present connections; 0 when shown,
// -1 when it cannot be.
int DisplayMultimeter(int mode);
// The manual measurement panel MEASP (0 while not loaded).
extern int MultimeterPanel;
// Saves and restores the whole measurement settings image.
void SaveMeasSettings();
void RestoreMeasSettings();
