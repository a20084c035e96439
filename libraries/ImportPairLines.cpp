// The program step's table import: the pairs of a table read as the pair
// import reads them, handed to the step as text.
#include <string>
#include <vector>

#include "core/common.h"
#include "libraries/Libraries.h"
#include "platform/ui/ui.h"
#include "steps/StepCommon.h"

bool ImportPairLines(int fromClipboard, std::vector<ImportedPairLine>* lines) {
    ImpPairsChains.usevnum = 1;
    ImportedSheet* sheet = ImportTableDialog(&ImpPairsChains, fromClipboard);
    if (!sheet) return false;
    const ImportSettings& s = *CurrentImportSettings;
    if (sheet->cols < s.jnum1 || sheet->cols < s.jnum2 ||
        (s.jcstyle == 1 && (sheet->cols < s.cnum1 || sheet->cols < s.cnum2))) {
        FreeImportedSheet(sheet);
        return false;
    }
    ShowStatus("%s", "Построение списка разъемов/контактов...");
    SetWaitCursor(1);
    ImportedPairList* list = ParseImportedPairs(sheet);
    SetWaitCursor(0);
    ShowStatus("%s", "");
    if (!list) {
        FreeImportedSheet(sheet);
        return false;
    }
    auto pointText = [&](int index) {
        const ImportedPoint& p = list->points[index];
        std::string text = list->conns[p.conn].name;
        if (p.contact >= 0) text.append(":").append(list->conns[p.conn].contacts[p.contact]);
        return text;
    };
    for (int i = 0; i < list->pairCount; ++i) {
        ImportedPairLine line;
        line.first = pointText(list->pairs[i].p1);
        line.second = pointText(list->pairs[i].p2);
        if (const char* bounds = list->pairs[i].bounds) {
            line.bounds = bounds;
            line.hasBounds = true;
        }
        lines->push_back(std::move(line));
    }
    FreeImportedPairs(list);
    FreeImportedSheet(sheet);
    return true;
}
