// The small station's points named by a connection text, for the targets
// whose readers need the station's contacts.
#pragma once
#include "steps_uut/StepsUut.h"
#include "uut_station.h"

// The station's points named once by the connection text.
inline void NameUutFuzzPoints(const char* connections) {
    static bool named = false;
    if (named) return;
    named = true;
    char err[256] = "";
    int offset = 0;
    BuildContactTable(1);
    if (TranslateInstrConn(connections, 1, &offset, err) < 0) std::abort();
}
