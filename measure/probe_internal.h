// What the active probe and the probe short search share.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// An image extension that may become part of a file name: 1..15 Latin
// letters and digits.
bool ProbeExtensionIsSafe(const char* ext);
// The names of the contacts found, for the large display: the first, then
// ", " and the second when the first is short, " ..." when more were found;
// when that grows beyond 16 characters, the first name and " ...".
std::string FoundContactsText(const std::vector<std::string>& labels);
// The quick resistance mode the probe tools measure in (100 Ohm range, no
// delay, at most 0.02 s aperture) set up on the meter; the meter's status.
int32_t SetupProbeResistance(double aperture);
// Scrolls a list so that the first of the found rows leads when they are
// not all in view (never past the last page).
void ScrollToRows(int panel, int list, int first, int last);
