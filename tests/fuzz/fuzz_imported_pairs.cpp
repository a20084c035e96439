// The pairs and chain points of an imported table (ParseImportedPairs,
// ParseImportedChainPoints) and the chain-list text made of them
// (BuildImportedChainText), on a sheet the table parser makes of the input
// after its first byte; that byte picks the style (bit 0), the kind (bit 1),
// a value column (bit 2) and the first data row (bits 3-4). Every point
// names a connector of the list and a contact of that connector, every pair
// two points, no connector is listed twice, and a text is built exactly when
// there is something to build it of.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/common.h"
#include "fuzz_sheet_check.h"
#include "libraries/Libraries.h"
#include "steps_uut/uut_internal.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text = text.c_str();
    ImportedSheet sheet{};
    ParseDelimitedText(&sheet, text.data());
    CheckImportedSheet(sheet);
    if (sheet.rows == 0) return 0;
    const int32_t style = mode & 1, kind = (mode >> 1) & 1, line1 = 1 + ((mode >> 3) & 3);
    ImportSettings settings = kind == 0 ? ImportSettings{style, ':', 1, style ? 3 : 2, 2, 4, line1, 0, 0, (mode >> 2) & 1, 5}
                                        : ImportSettings{style, ':', 2, 0, 3, 0, line1, 1, 1, 0, 0};
    CurrentImportSettings = &settings;
    if (kind == 0) {
        ImportedPairList* list = ParseImportedPairs(&sheet);
        if (list) {
            for (int c = 0; c < list->connCount; ++c) {
                const ImportedConnector& conn = list->conns[c];
                Check(conn.name != nullptr && conn.contactCount >= 0 && (conn.contactCount == 0) == !conn.contacts);
                for (int d = 0; d < c; ++d) Check(CompareNamesNoCase(list->conns[d].name, conn.name) != 0);
            }
            for (int p = 0; p < list->pointCount; ++p) {
                const ImportedPoint& pt = list->points[p];
                Check(pt.conn >= 0 && pt.conn < list->connCount && pt.mark == 0);
                Check(pt.contact >= -1 && pt.contact < list->conns[pt.conn].contactCount);
                Check((pt.contact < 0) == (pt.contactText == nullptr));
            }
            for (int i = 0; i < list->pairCount; ++i)
                Check(list->pairs[i].p1 >= 0 && list->pairs[i].p1 < list->pointCount && list->pairs[i].p2 >= 0 &&
                      list->pairs[i].p2 < list->pointCount);
        }
        const bool any = list && list->pairCount > 0;
        FreeImportedPairs(list);
        // The sheet's cells were cleaned in place: the text is built of a fresh one.
        ParseDelimitedText(&sheet, (text = std::string(reinterpret_cast<const char*>(data) + 1, size - 1).c_str(),
                                    text.data()));
        std::string built = "kept";
        Check(BuildImportedChainText(&sheet, mode & 0x20, mode & 0x40, &built) == any);
        Check(any ? !built.empty() : built.empty());
    } else {
        ImportedChainList* list = ParseImportedChainPoints(&sheet);
        if (list) {
            int counted = 0;
            for (int k = 0; k < list->chainCount; ++k) {
                const ImportedChain& chain = list->chains[k];
                Check(chain.name != nullptr && chain.pointCount >= 1);
                counted += chain.pointCount;
            }
            Check(counted == list->pointCount);
            for (int p = 0; p < list->pointCount; ++p)
                Check(list->points[p].chain >= 0 && list->points[p].chain < list->chainCount && list->points[p].name);
        }
        FreeImportedChainPoints(list);
    }
    FreeImportedSheet(&sheet);
    CurrentImportSettings = &ImpPairsChains;
    return 0;
}
