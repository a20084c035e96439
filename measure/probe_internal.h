// What the active probe and the probe short search share.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A touch joins the probe to every contact within this many ohms of it.
constexpr double kProbeJoinedOhms = 50.0;
// The names of the contacts found, for the large display: the first, then
// ", " and the second when the first is short, " ..." when more were found;
// when that grows beyond 16 characters, the first name and " ...".
std::string FoundContactsText(const std::vector<std::string>& labels);
// The quick resistance mode the probe tools measure in (100 Ohm range, no
// delay, at most 0.02 s aperture) set up on the meter; the meter's status.
int32_t SetupProbeResistance(double aperture);
// The found rows' names on the large display (FoundContactsText) and the
// list scrolled to them.
void ShowFoundRows(int panel, int list, int display, std::vector<int> rows);
