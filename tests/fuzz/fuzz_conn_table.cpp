// Connection statements from any table text (read as the import reads it)
// on a small station: the sheet is released, the text box only grows, by
// whole statement lines, and the statements go through the translator.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "libraries/Libraries.h"
#include "platform/ui/ui_test.h"
#include "stepTranslateInstrCon.h"
#include "steps_uut/uut_internal.h"
#include "uut_station.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LoadUutFuzzStation();
    static int panel = 0;
    static ImportSettings settings = ImpPairsConns;
    if (panel <= 0) {
        UiRegisterCallbacks_stepTranslateInstrCon();
        panel = LoadPanel(0, "stepTranslateInstrCon.uir", TICP);
        if (panel <= 0) std::abort();
    }
    // The first byte picks the one-cell or the two-column style.
    settings = ImpPairsConns;
    if (size > 0 && (data[0] & 1)) settings = {0, ':', 1, 2, 0, 0, 1, 0, 0, 0, 0};
    CurrentImportSettings = &settings;
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();
    ImportedSheet sheet{};
    ParseDelimitedText(&sheet, text.data());
    const std::string before = "X9:1 = 1X3:8;\n";
    ResetTextBox(panel, TICP_TEXTBOX, before.c_str());
    BuildConnTextFromTable(&sheet, panel, TICP_TEXTBOX);
    if (sheet.row || sheet.text || sheet.rows) std::abort();
    FreeImportedSheet(&sheet);
    const std::string after = UiTestCtrlValText(panel, TICP_TEXTBOX);
    if (after.compare(0, before.size(), before) != 0) std::abort();
    if (after.size() > before.size() && after.compare(after.size() - 2, 2, ";\n") != 0) std::abort();
    BuildContactTable(1);
    char err[256] = "";
    int offset = 0;
    const int rc = TranslateInstrConn(after.c_str(), 1, &offset, err);
    if (rc < 0 && (offset < 0 || offset > static_cast<int>(after.size()))) std::abort();
    if (!CheckHeap()) std::abort();
    return 0;
}
