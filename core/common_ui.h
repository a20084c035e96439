// Shared by the core sources that load panels of the main panel file.
#pragma once

// Registers the callbacks the core's panels of "QRX.uir" name, once.
void RegisterCoreCallbacks();

// Shows the status buffer in the main panel's status line in the current
// colour; draw: at once.
void ShowStatusText(bool draw);
