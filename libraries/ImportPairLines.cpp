// The pair import of a table chosen in the import dialog, and the program
// step's table import: the pairs handed to the step as text.
#include <string>
#include <vector>

#include "core/common.h"
#include "libraries/Libraries.h"
#include "platform/ui/ui.h"
#include "steps/StepCommon.h"

// Turns a table picked in the import dialog into point pairs, then into text lines.
// ImportPairsOfSheet returns the list with the sheet it points into; on failure it frees the sheet
// and nulls the pointer, so the caller owns both or neither. ImportPairLines copies each pair out
// through ImportedPointText, then releases both.
ImportedPairList* ImportPairsOfSheet(int usevnum, int fromClipboard, ImportedSheet** sheet) {
    ImpPairsChains.usevnum = usevnum;
    *sheet = ImportTableDialog(&ImpPairsChains, fromClipboard);
    if (!*sheet) return nullptr;
    const ImportSettings& s = CurrentImportSettings ? *CurrentImportSettings : ImpPairsChains;
    const int cols = (*sheet)->cols;
    // Contact columns matter only in the two-column style. With 3 columns and jnum2 = 4 the sheet
    // is dropped without a message; a column below 1 passes here, but ParseImportedPairs then
    // returns null.
    if (cols < s.jnum1 || cols < s.jnum2 || (s.jcstyle == 1 && (cols < s.cnum1 || cols < s.cnum2))) {
        FreeImportedSheet(*sheet);
        *sheet = nullptr;
        return nullptr;
    }
    ShowStatus("%s", "Построение списка разъемов/контактов...");
    SetWaitCursor(1);
    ImportedPairList* list = ParseImportedPairs(*sheet);
    SetWaitCursor(0);
    ShowStatus("%s", "");
    if (!list) {
        FreeImportedSheet(*sheet);
        *sheet = nullptr;
    }
    return list;
}

std::string ImportedPointText(const ImportedPairList& list, int index, bool bareEmptyContact) {
    const ImportedPoint& pt = list.points[index];
    const ImportedConnector& conn = list.conns[pt.conn];
    const std::string name = conn.name ? conn.name : "";
    // Index -1 marks a point without a contact, so it is tested before indexing.
    const char* contact = pt.contact >= 0 && conn.contacts ? conn.contacts[pt.contact] : nullptr;
    if (!contact || (bareEmptyContact && !contact[0])) return name;
    return name + ":" + contact;
}

bool ImportPairLines(int fromClipboard, std::vector<ImportedPairLine>* lines) {
    ImportedSheet* sheet = nullptr;
    ImportedPairList* list = ImportPairsOfSheet(1, fromClipboard, &sheet);
    if (!list) return false;
    for (int i = 0; i < list->pairCount; ++i) {
        ImportedPairLine line;
        line.first = ImportedPointText(*list, list->pairs[i].p1);
        line.second = ImportedPointText(*list, list->pairs[i].p2);
        if (const char* bounds = list->pairs[i].bounds) {
            line.bounds = bounds;
            line.hasBounds = true;
        }
        lines->push_back(std::move(line));
    }
    // The lines hold their own copies of the texts, so they outlive both blocks.
    FreeImportedPairs(list);
    FreeImportedSheet(sheet);
    return true;
}
