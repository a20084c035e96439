// The small station the UUT description targets translate on: a switching
// system of 48 points, a command instrument and a two-output supply, loaded once from a
// temporary configuration file; every popup is answered.
#pragma once
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "hardware/common.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_test.h"
#include "temp_file.h"

inline void LoadUutFuzzStation() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    UiSetPopupHook([](const UiPopupRequest&, UiPopupAnswer& answer) { answer.result = 1; });
    const FuzzTempFile file("qrx-fuzz-uut");
    const std::string& path = file.path;
    const std::string cfg =
        "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\nP1NCHANS = 48\n"
        "P1C1 = 1X1:1-32\nP1C2 = 1X2:1-8\nP1C3 = 1X3:1-8\n"
        "[INSTR2]\nTYPENAME = ASPEL\nMODEL = ASPEL\nNODRIVER = 1\nINTF = GPIB\nP1 = CMD1 GPIB0::5::INSTR\nP1ID = c\n"
        "P1NCHANS = 4\nP1NLINES = 3\nP1LINES = 1, 2 3\nP1C1 = 2X1:1-3, K1\n"
        "[INSTR3]\nTYPENAME = POWER-HP\nMODEL = HP\nNODRIVER = 1\nP1 = HP STATIC TCPIP0::10.0.0.1::INSTR\nP1ID = p\n"
        "P1NCHANS = 2\nP1C1 = ПИТ1, ПИТ2\n";
    if (SysWriteWholeFile(path.c_str(), cfg.data(), cfg.size(), 0) != 0) std::abort();
    if (LoadInstrumentsCfg(path.c_str()) != 0 || !d6483) std::abort();
}
