// The library editor within the whole program: the main menu's items open
// both libraries, and the table import writes an adapter's text with the
// connection statements of the UUT steps.
#include "editor_test.h"

#include "shell/Main.h"

void RegisterEditorPanelCallbacks() { UiRegisterCallbacks_QRX(); }

namespace {

const char kAdapterBook[] = R"PY(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
rows = [('ОК', 'конт', 'Инстр', 'конт'), ('X1', 1, 'XS2', 1), ('X1', 2, 'XS2', 2), ('X1', 'reserved', 'XS2', 9),
        ('X1', 3, 'XS2', 3), ('X2', 'A', 'XS2', 4), ('X2', 'B', 'XS2', 5), ('X2', 'C', 'XS2', 'nc')]
for r, row in enumerate(rows, 1):
    for c, v in enumerate(row, 1):
        ws.cell(r, c, v)
wb.save(sys.argv[1])
)PY";

// An adapter's text from a workbook written by openpyxl replaces the text
// being edited and is saved as the entry; a table without the settings'
// columns changes nothing.
TEST_F(EditorTest, TheTableImportWritesTheAdapterTextFromAWorkbook) {
    const std::string book = Path("adapter.xlsx");
    std::string log;
    ASSERT_EQ(RunPython(kAdapterBook, {SysDiskPath(book.c_str())}, &log), 0) << log;
    ImpPairsConns = {1, ':', 1, 3, 2, 4, 2, 0, 0, 0, 0};
    int p = Open(&CrossLibrary);
    Commit(dbp_Edit, p, DBP_EDIT);
    popups_->Answer(VAL_EXISTING_FILE_SELECTED, book);
    UiTestWhen([] { return ImportDialogPanel() > 0; },
               [] { ptblimp_Import(ImportDialogPanel(), PTBLIMP_IMPORT, EVENT_COMMIT, nullptr, 0, 0); });
    Commit(dbp_ImportTable, p, DBP_IMPTAB_EXCEL);
    const char* text = "X1:1-3 = XS2:1-3;\nX2:A-B = XS2:4-5;\n";
    EXPECT_EQ(UiTestCtrlValText(p, DBP_TEXT), text);
    EXPECT_EQ(CrossLibrary.changed, 0);
    ASSERT_EQ(ClipboardPutText("a\tb\nX6\t2\n"), 0);
    UiTestWhen([] { return ImportDialogPanel() > 0; },
               [] { ptblimp_Import(ImportDialogPanel(), PTBLIMP_IMPORT, EVENT_COMMIT, nullptr, 0, 0); });
    Commit(dbp_ImportTable, p, DBP_IMPTAB_CLIPBOARD);
    EXPECT_EQ(UiTestCtrlValText(p, DBP_TEXT), text);
    Commit(dbp_Save, p, DBP_SAVE);
    EXPECT_EQ(CrossLibrary.editState, 0);
    EXPECT_EQ(CrossLibrary.changed, 1);
    auto* entry = reinterpret_cast<CrossEntry*>(CrossLibrary.entries[0]);
    EXPECT_STREQ(entry->name, "ПХ-1");
    EXPECT_STREQ(entry->text, text);
    EXPECT_EQ(entry->uutCount, 2);
    EXPECT_EQ(entry->instrCount, 1);
    FreeAllImportedSheets();
    CurrentImportSettings = &ImpPairsChains;
}

TEST_F(EditorTest, TheMainMenuOpensBothLibraries) {
    mnuCallback(0, MNU_OPTIONS_DB_JACKS, nullptr, 0);
    ASSERT_GT(JacksLibrary.panel, 0);
    EXPECT_EQ(Visible(JacksLibrary.panel), 1);
    EXPECT_EQ(UiTestListLabels(JacksLibrary.panel, DBP_LIST).size(), 5u);
    mnuCallback(0, MNU_OPTIONS_DB_CROSS, nullptr, 0);
    ASSERT_GT(CrossLibrary.panel, 0);
    EXPECT_EQ(UiTestListLabels(CrossLibrary.panel, DBP_LIST),
              (std::vector<std::string>{"ПХ-1", "PX-2", "broken"}));
}

}  // namespace
