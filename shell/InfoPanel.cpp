// The information panel: the program and its version, the switching
// system's mathematics libraries, one line per driver library in use and
// the make-up of the main switching system. Filled once at start-up, when it
// also withdraws the measurement modes the hardware lacks.
#include <cstdio>
#include <cstring>
#include <string>

#include "QRX.h"
#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"

// FillInfoPanel loads the panel through LoadInfoPanel, then walks InstrList, asking each distinct
// driver for its revision and trimming the answer to what follows the known prefixes. For the main
// unit it also extends StartupText and calls MakeUpLine, which builds a text and changes
// MeasModeTable as it goes. The option bytes are applied last, so they override what MakeUpLine
// made available. A panel that fails to load stops only the display: the start-up text and the
// mode table are still updated.
int InfoPanel = 0;

namespace {

struct SwitchModuleType {
    int32_t code;
    const char* name;
};
constexpr SwitchModuleType kSwitchModules[] = {
    {0x154, "LOBRA3"},           {0x167, "LOBRA4"},      {0x169, "LOBRA5"},      {0x179, "LOBRA6"},
    {0x18A, "LOBRA6M"},          {0x18B, "LOBRA7"},      {0xAB00001, "LOBRA-AXIe"}, {0xAB00002, "DISMO308"},
    {0xAB00003, "LOBRA7"},       {0xAB00004, "VQMATRIX"}, {0xAB00005, "LOBRA-P"}, {0xAB00006, "LOBRA-MATRIX"},
    {0xAB00007, "R729"},
};

// Indexed by the row MeasModuleName picks, not by hardware type; the last row is the fallback
// name.
constexpr const char* kMeasModules[] = {"OMRIK2",     "OMRIK3",      "OMRIK4",        "OMRIK4m", "CUDRA",
                                        "NEPTA-231",  "CUDRA-1000",  "OMRIK-AXIe0",   "OMRIK-N(R729)", "OMRIK??"};

// The switching system's model names the driver descriptions begin with.
constexpr const char* kModelPrefixes[] = {"ВК6483VXI", "ВК6483", "ВК-6483", "VQ6483VXI", "VQ6483", "VQ-6483"};

const char* SkipBlanksCommas(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    return p;
}

// Without a match p comes back unchanged, leading blanks included, so calls can be chained:
// "Driver VQ6483VXI, 2.1" becomes "VQ6483VXI, 2.1", then "2.1".
const char* StripPrefix(const char* p, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return std::strncmp(p, prefix, n) == 0 ? SkipBlanksCommas(p + n) : p;
}

// The first part brings the heading, later ones a comma, so a line with no parts stays empty and
// the caller can leave it out.
void Append(std::string& line, const char* text) {
    line += line.empty() ? "    комплектация с " : ", ";
    line += text;
}

// Text that does not fit is cut at the end of the buffer; a full buffer is left as it is.
void AppendStartupText(const char* text) {
    const size_t used = std::strlen(StartupText);
    if (used + 1 < sizeof StartupText) std::snprintf(StartupText + used, sizeof StartupText - used, "%s", text);
}

// Both ends are inclusive, and modes past the table are passed over; first must not be negative.
void SetModes(int first, int last, int available) {
    for (int k = first; k <= last && k < MEAS_MODE_COUNT; ++k) MeasModeTable[k].available = available;
}

// The make-up of the main unit: switch modules, measuring module, LCR meter.
std::string MakeUpLine(const InstrRecord* main) {
    std::string line;
    const uint32_t vi = main->session;
    if (instrSternloom) {
        line = "    комплектация с Sternloom";
    } else if (d6483 && d6483->initWord3 > 0) {
        // Up to four module codes are read; the first failed query ends the list.
        for (int attr = 10; attr <= 13; ++attr) {
            int32_t code = 0;
            if (UnitQueryAttribute(vi, 0, attr, &code) != 0) break;
            Append(line, SwitchModuleName(code));
        }
    }
    if (d6483 && d6483->initWord2 > 0 && HwType != 0) {
        const char* name = MeasModuleName(HwType);
        char text[64];
        if (HwType == 2 || HwType == 3) std::snprintf(text, sizeof text, "%s v.%d", name, HwRevision);
        else std::snprintf(text, sizeof text, "%s", name);
        Append(line, text);
        // Runs even when no panel is shown, since the mode table depends on it.
        if (HwType == 4 || HwType == 8 || HwType == 9) {
            SetModes(13, 26, 1);
            SetModes(12, 12, 0);
        } else if (HwType == 5) {
            SetModes(4, 10, 0);
            SetModes(12, 12, 0);
        }
    }
    // Attribute 7 holds the address of the LCR meter's name; an empty name
    // means the unit has none, as the opening's inventory reads it.
    int32_t lcr = 0;
    // The cast through uint32_t prevents sign extension: 0x90000000 arrives as a negative int32_t
    // and would otherwise widen to 0xFFFFFFFF90000000.
    if (UnitQueryAttribute(vi, 0, 7, &lcr) == 0 && lcr != 0 &&
        reinterpret_cast<const char*>(static_cast<uintptr_t>(static_cast<uint32_t>(lcr)))[0])
        Append(line, "LCR-измерителем");
    return line;
}

}  // namespace

const char* SwitchModuleName(int32_t code) {
    for (const SwitchModuleType& t : kSwitchModules)
        if (t.code == code) return t.name;
    return "LOBRA??";
}

const char* MeasModuleName(int32_t hardwareType) {
    int row = 9;
    switch (hardwareType) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: row = hardwareType; break;
        case 8: row = 7; break;
        case 9: row = 8; break;
        default: break;
    }
    return kMeasModules[row];
}

// A failed load leaves InfoPanel at 0, so the next call tries again.
int LoadInfoPanel() {
    if (InfoPanel > 0) return InfoPanel;
    UiRegisterCtrlCallback("infop_Close", infop_Close);
    const int p = LoadPanel(0, "QRX.uir", INFOP);
    if (p <= 0) return p;
    InfoPanel = p;
    SetCtrlVal(p, INFOP_PROGNAME, ">> Программа QRX-6483");
    // The version as start-up wrote it: ">> Программа QRX-6483, версия: ...\n".
    const char* version = std::strstr(StartupText, "версия:");
    if (version) {
        std::string line(version, std::strcspn(version, "\n"));
        SetCtrlVal(p, INFOP_PROGVER, line.c_str());
    }
    return p;
}

void FillInfoPanel() {
    const int p = LoadInfoPanel();
    static const char kMathLibraries[2][128] = {"vq6483math.dll", "qrx6483math.dll"};
    if (p > 0) ListDriverVersions(p, INFOP_METROLOGY, kMathLibraries, 2);
    for (int i = 0; InstrList && i < InstrCount; ++i) {
        InstrRecord* r = InstrList[i];
        if (!r || !r->revisionQuery || !r->driverFile[0]) continue;
        bool seen = false;
        // Instruments sharing one revisionQuery function share a driver, so only the first is
        // considered.
        for (int j = 0; j < i && !seen; ++j) seen = InstrList[j] && InstrList[j]->revisionQuery == r->revisionQuery;
        if (seen) continue;
        char driverRev[256] = "", instrRev[256] = "";
        r->revisionQuery(0, driverRev, instrRev);
        driverRev[sizeof driverRev - 1] = '\0';
        const char* rest = StripPrefix(driverRev, "Драйвер");
        rest = StripPrefix(rest, "Driver");
        // The longer spelling must come first: stripping "ВК6483" from "ВК6483VXI" would leave
        // "VXI" in the line.
        for (const char* prefix : kModelPrefixes) rest = StripPrefix(rest, prefix);
        char line[512];
        std::snprintf(line, sizeof line, "  Драйвер %s (%s)\033p250l%s ", r->typeName, r->driverFile, rest);
        if (p > 0) InsertListItem(p, INFOP_LIST, -1, line, i);
        if (r->flags & INSTR_MAIN) {
            std::snprintf(line, sizeof line, ">> Драйвер %s (%s) %s\n", r->typeName, r->driverFile, rest);
            AppendStartupText(line);
            const std::string makeUp = MakeUpLine(r);
            if (!makeUp.empty() && p > 0) InsertListItem(p, INFOP_LIST, -1, makeUp.c_str(), -1);
        }
    }
    // Must follow the loop: with HwType 4 MakeUpLine enables mode 15, and a nonzero
    // OptionBytes[15] withdraws it again here.
    if (d6483)
        for (int k = 1; k <= 26 && k < MEAS_MODE_COUNT; ++k)
            if (d6483->OptionBytes[k]) MeasModeTable[k].available = 0;
}

// InfoPanel keeps its handle, so a later LoadInfoPanel returns the same panel.
int infop_Close(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) RemovePopup(0);
    return 0;
}
