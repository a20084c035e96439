// Workbooks from independent writers: openpyxl (inline strings, no shared
// strings), LibreOffice Calc (shared strings) and Python's zipfile for the
// cases no writer makes; every cell compared with what Python reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/common.h"
#include "lib_test_util.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_test.h"

namespace {

// openpyxl writes the workbook; then reads it back and dumps, per sheet that
// holds a value, the rows that hold one, cells A..P up to the last value,
// each as the reader must give it.
const char kOpenpyxlJudge[] = R"PY(
import sys, datetime, openpyxl, re
from decimal import Decimal
from openpyxl.utils import get_column_letter
path, dump = sys.argv[1], sys.argv[2]
wb = openpyxl.Workbook()
ws = wb.active; ws.title = 'empty'
full = wb.create_sheet('full')
full['A1'] = 'Жгут  X1'; full['C1'] = 2.75; full['D1'] = 3; full['E1'] = -0.5
full['A2'] = 'строка\nдва'; full['B2'] = datetime.datetime(2024, 3, 15, 12, 0); full['C2'] = True
full['P2'] = 'P'; full['Q2'] = 'Q'; full['AA2'] = 'AA'
full['A5'] = 'пять'; full['B5'] = 1234567.125; full['C5'] = 1e-7
for c, v in enumerate([4.7e-06, 1e-12, 123456789012, -0.5, 0.1 + 0.2, 1.5e20, -2.5e-9], 1):
    full.cell(6, c, v)
third = wb.create_sheet('third')
third['B1'] = 'X2'; third['A3'] = 0
wb.save(path)

def text(v):
    if v is None or isinstance(v, bool): return None
    if isinstance(v, datetime.datetime):
        d = v - datetime.datetime(1899, 12, 30)
        v = d.days + d.seconds / 86400
    if isinstance(v, (int, float)):
        # 15 significant digits, written out without an exponent.
        return '0' if float(v) == 0 else format(Decimal('%.15g' % v), 'f')
    return re.sub(' +', ' ', v.replace('\n', ' '))

rb = openpyxl.load_workbook(path)
out = []
for sheet in rb.worksheets:
    rows = []
    for r in range(1, sheet.max_row + 1):
        cells = {}
        for c in range(1, sheet.max_column + 1):
            v = text(sheet.cell(r, c).value)
            if v is None: continue
            if c > 16: break
            cells[c] = v
        if not cells and all(sheet.cell(r, c).value is None for c in range(1, sheet.max_column + 1)): continue
        last = max(cells) if cells else 0
        rows.append('\x1f'.join(cells.get(c, '') for c in range(1, last + 1)))
    if rows: out.append('\x1e'.join(rows))
open(dump, 'w', encoding='cp1251', newline='').write('\x1d'.join(out))
)PY";

// The Python script writes the workbook and a dump of what it reads back from it; the reader then
// opens the same workbook and must give the same cells, sheet by sheet.
TEST(XlsxOpenpyxl, EveryCellAsPythonReadsIt) {
    ScratchDir dir("openpyxl");
    const std::string book = dir.Path("book.xlsx"), dump = dir.Path("book.dump");
    std::string log;
    ASSERT_EQ(RunPython(kOpenpyxlJudge, {book, dump}, &log), 0) << log;
    std::string text;
    ASSERT_EQ(SysReadWholeFile(Cp1251Path(dump).c_str(), &text, 0), 0);
    std::vector<Cells> expected;
    // The dump puts 0x1D between sheets, 0x1E between rows and 0x1F between cells. This loop cuts
    // at the first kind only and leaves each piece to ParseDump; the last sheet has no separator
    // after it, so reaching npos ends the loop once that piece is stored.
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\x1d', start);
        expected.push_back(ParseDump(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // The table of sheets is global, so whatever an earlier test left in it is released before the
    // slots are filled again.
    FreeAllImportedSheets();
    // The reader fills the slots from the first one and returns how many it used; the caller
    // stores that number in the table.
    ImportedSheetTable.count = ReadXlsxWorkbook(&ImportedSheetTable.sheet[0], IMPORT_MAX_SHEETS, Cp1251Path(book).c_str());
    // The empty first sheet is passed over: the full one takes slot 1.
    ASSERT_EQ(ImportedSheetTable.count, 2);
    // Fatal on a mismatch, because the loop below indexes both lists up to 2.
    ASSERT_EQ(expected.size(), 2u);
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        const ImportedSheet& sheet = ImportedSheetTable.sheet[s];
        Cells got = SheetCells(sheet);
        // This comparison also covers values not spelled out below: 0.1 + 0.2 must come out as
        // 0.3, since the script rounds to 15 significant digits, and 1.5e20 as a number written
        // out in full.
        EXPECT_EQ(got, expected[static_cast<size_t>(s)]) << Show(got) << "--\n" << Show(expected[static_cast<size_t>(s)]);
    }
    // The values the mended reader keeps, spelled out.
    const ImportedSheet& full = ImportedSheetTable.sheet[0];
    // Rows without any value are left out, so row indexes are not sheet row numbers: row[2] is the
    // sheet's row 5 and row[3] its row 6.
    ASSERT_EQ(full.rows, 4);  // rows 1, 2, 5 and 6
    // The workbook holds two blanks between the words; a run of blanks is reduced to one.
    EXPECT_STREQ(full.row[0].cell[0], "Жгут X1");
    EXPECT_STREQ(full.row[0].cell[1], "");  // B between A and C
    EXPECT_STREQ(full.row[0].cell[2], "2.75");
    EXPECT_STREQ(full.row[0].cell[3], "3");
    EXPECT_STREQ(full.row[0].cell[4], "-0.5");
    // The line break inside the cell became a blank.
    EXPECT_STREQ(full.row[1].cell[0], "строка два");
    // A date arrives as its serial number, the days since 30 December 1899: 15 March 2024 is
    // 45366, and noon adds the half.
    EXPECT_STREQ(full.row[1].cell[1], "45366.5");
    EXPECT_STREQ(full.row[1].cell[2], "");  // a boolean stays empty
    EXPECT_STREQ(full.row[1].cell[15], "P");
    // P is column 16, the last one kept, so the values in Q2 and AA2 are dropped without spoiling
    // the cells before them.
    EXPECT_EQ(full.row[1].count, 16);  // Q and AA end the row
    EXPECT_EQ(full.cols, 16);
    EXPECT_STREQ(full.row[2].cell[0], "пять");
    // Stored as 1e-7. Small numbers are written out in full because later steps take the cell as
    // plain decimal text.
    EXPECT_STREQ(full.row[2].cell[2], "0.0000001");
    EXPECT_STREQ(full.row[3].cell[0], "0.0000047");
    EXPECT_STREQ(full.row[3].cell[1], "0.000000000001");
    EXPECT_STREQ(full.row[3].cell[2], "123456789012");
    EXPECT_STREQ(full.row[3].cell[3], "-0.5");
    // Cells past the end of a short row must be strings too, not null pointers, so the check runs
    // to IMPORT_MAX_COLS and not to the row's own count.
    for (int r = 0; r < full.rows; ++r)
        for (int c = 0; c < IMPORT_MAX_COLS; ++c) ASSERT_NE(full.row[r].cell[c], nullptr);
    FreeAllImportedSheets();
}

// A pair table whose value column openpyxl filled with numbers: every norm
// reaches the pair parser as a plain decimal, small ones and negative ones
// included, and a range written as text stays a range.
TEST(XlsxOpenpyxl, NumbersReachThePairsAsTheirValues) {
    ScratchDir dir("openpyxl_pairs");
    const std::string book = dir.Path("pairs.xlsx");
    const char script[] = R"PY(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.append(['Разъём', 'Конт', 'Разъём', 'Конт', 'Норма'])
for i, v in enumerate([4.7e-06, 1e-12, 123456789012, -0.5, '10 - 5', 2.75], 1):
    ws.append(['X1', i, 'X2', i, v])
wb.save(sys.argv[1])
)PY";
    std::string log;
    ASSERT_EQ(RunPython(script, {book}, &log), 0) << log;
    FreeAllImportedSheets();
    // The assignment inside the macro is evaluated once, so the table gets its count and the test
    // checks it in one step.
    ASSERT_EQ(ImportedSheetTable.count = ReadXlsxWorkbook(&ImportedSheetTable.sheet[0], 1, Cp1251Path(book).c_str()), 1);
    ImportSettings settings = {1, ':', 1, 3, 2, 4, 2, 0, 0, 1, 5};
    // ParseImportedPairs receives only the sheet; the settings reach it through this global
    // pointer, which must be set before the call.
    CurrentImportSettings = &settings;
    ImportedPairList* pairs = ParseImportedPairs(&ImportedSheetTable.sheet[0]);
    ASSERT_NE(pairs, nullptr);
    // The sheet has seven rows; the heading row makes no pair.
    ASSERT_EQ(pairs->pairCount, 6);
    // The range "10 - 5" is written high end first and comes out with the lower bound in front,
    // ">5 <10". The plain numbers keep the text that the workbook reader gave them.
    const char* const bounds[] = {"0.0000047", "0.000000000001", "123456789012", "-0.5", ">5 <10", "2.75"};
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(pairs->pairs[i].bounds, nullptr) << i;
        EXPECT_STREQ(pairs->pairs[i].bounds, bounds[i]);
        double value = 0;
        // The first four bounds are also turned back into numbers, to show that the very small,
        // very large and negative texts still carry their value. The range is no single number and
        // is left out of this step.
        if (i < 4) {
            ASSERT_GT(ParseOhms(pairs->pairs[i].bounds, &value), 0);
            EXPECT_DOUBLE_EQ(value, std::strtod(bounds[i], nullptr));
        }
    }
    FreeImportedPairs(pairs);
    // The settings above are local to this test, so the global pointer is moved off them before
    // they go out of scope.
    CurrentImportSettings = &ImpPairsChains;
    FreeAllImportedSheets();
}

// Calc converts a CSV to a workbook, which stores its texts in the shared strings part that the
// openpyxl workbook does without. The cells must come back as they stood in the CSV.
TEST(XlsxLibreOffice, SharedStringsFromCalc) {
    ScratchDir dir("localc");
    const std::string csv = dir.ProgramPath("pairs.csv");
    const char text[] = "Разъем;Конт;Разъем2;Конт2;Значение\nX1;1;X2;5;2.75\nЖ1;2;X2;6;10 - 5\n";
    // One byte less than the array, so that its closing NUL does not end up in the file.
    ASSERT_EQ(SysWriteWholeFile(csv.c_str(), text, sizeof text - 1, 0), 0);
    // Calc reads the CSV as Windows-1251 (filter option 1251... is not one:
    // write it as UTF-8 instead through Python, which is the judge of both).
    std::string log;
    // The script rewrites the CSV from Windows-1251 to UTF-8 and has Calc convert that copy, under
    // a profile of its own inside the scratch folder so that the user's LibreOffice profile is not
    // touched. The filter numbers name the semicolon, the double quote, UTF-8 and the first line.
    // At the end it prints whether the workbook has a shared strings part.
    const char convert[] = R"PY(
import sys, subprocess, os, pathlib
folder = sys.argv[1]
src = open(folder + '/pairs.csv', encoding='cp1251').read()
open(folder + '/pairs8.csv', 'w', encoding='utf-8').write(src)
profile = pathlib.Path(folder, 'profile').absolute().as_uri()
r = subprocess.run(['soffice', '-env:UserInstallation=' + profile, '--headless', '--infilter=CSV:59,34,76,1',
                    '--convert-to', 'xlsx', '--outdir', folder, folder + '/pairs8.csv'],
                   capture_output=True, timeout=240)
import zipfile
z = zipfile.ZipFile(folder + '/pairs8.xlsx')
print('sst' if 'xl/sharedStrings.xml' in z.namelist() else 'nosst')
)PY";
    ASSERT_EQ(RunPython(convert, {dir.dir()}, &log), 0) << log;
    // Both possible answers contain "sst", so this line only shows that the script printed one of
    // them; the next check rules out "nosst".
    ASSERT_NE(log.find("sst"), std::string::npos) << log;
    EXPECT_EQ(log.find("nosst"), std::string::npos) << log;
    // A single sheet outside the global table, zeroed before the reader fills it and released on
    // its own at the end.
    ImportedSheet sheet{};
    ASSERT_EQ(ReadXlsxWorkbook(&sheet, 1, dir.ProgramPath("pairs8.xlsx").c_str()), 1);
    // The range stays the text "10 - 5" at this stage; it is turned into bounds only when the
    // pairs are parsed.
    EXPECT_EQ(SheetCells(sheet), (Cells{{"Разъем", "Конт", "Разъем2", "Конт2", "Значение"},
                                        {"X1", "1", "X2", "5", "2.75"},
                                        {"Ж1", "2", "X2", "6", "10 - 5"}}))
        << Show(SheetCells(sheet));
    FreeImportedSheet(&sheet);
}

// Python's zipfile makes the archives no writer makes.
const char kZipMaker[] = R"PY(
import sys, zipfile
folder = sys.argv[1]
def sheet(rows):
    return ('<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="x"><sheetData>' + rows +
            '</sheetData></worksheet>')
sst = ('<?xml version="1.0" encoding="UTF-8"?><sst xmlns="x" count="3">'
       '<si><t>один</t></si>'
       '<si><r><rPr><b/></rPr><t>две </t></r><r><t>части</t></r><rPh><t>skip</t></rPh></si>'
       '<si><t xml:space="preserve">строка\nперенос   три</t></si></sst>')
with zipfile.ZipFile(folder + '/shared.xlsx', 'w') as z:
    z.writestr('xl/sharedStrings.xml', sst)
    z.writestr('xl/worksheets/sheet1.xml', sheet(
        '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c>'
        '<c r="D1" t="s"><v>3</v></c><c r="E1" t="s"><v>-1</v></c></row>'
        '<row r="2"><c r="A2" t="inlineStr"><is><t>инлайн</t></is></c><c r="B2" t="str"><f>A1</f><v>формула</v></c>'
        '<c r="C2" t="d"><v>2024-03-15</v></c><c r="D2" t="e"><v>#N/A</v></c><c r="E2" t="n"><v>1.5</v></c>'
        '<c r="F2"><v>7</v></c></row>'
        '<row r="3"><c r="AA3" t="s"><v>0</v></c><c r="A3" t="s"><v>0</v></c></row>'
        '<row r="4"><c r="a4" t="s"><v>0</v></c></row>'))
    z.writestr('xl/worksheets/sheet2.xml', sheet('<row r="1"><c r="A1"><v>2</v></c></row>'))
    z.writestr('xl/worksheets/sheet4.xml', sheet('<row r="1"><c r="A1"><v>4</v></c></row>'))
with zipfile.ZipFile(folder + '/wrongroot.xlsx', 'w') as z:
    z.writestr('xl/sharedStrings.xml', '<?xml version="1.0"?><SST><si><t>x</t></si></SST>')
    z.writestr('xl/worksheets/sheet1.xml', sheet('<row><c><v>1</v></c></row>'))
with zipfile.ZipFile(folder + '/badsst.xlsx', 'w') as z:
    z.writestr('xl/sharedStrings.xml', '<sst><si><t>x</t></si>')
    z.writestr('xl/worksheets/sheet1.xml', sheet('<row><c><v>1</v></c></row>'))
with zipfile.ZipFile(folder + '/nosi.xlsx', 'w') as z:
    z.writestr('xl/sharedStrings.xml', '<?xml version="1.0"?><sst count="0"/>')
    z.writestr('xl/worksheets/sheet1.xml', sheet('<row><c t="s"><v>0</v></c><c><v>8</v></c></row>'))
with zipfile.ZipFile(folder + '/numbers.xlsx', 'w') as z:
    z.writestr('xl/worksheets/sheet1.xml', sheet('<row><c r="A1"><v>3.9</v></c><c r="B1"><v>-0.5</v></c></row>'))
with zipfile.ZipFile(folder + '/emptyfirst.xlsx', 'w') as z:
    z.writestr('xl/worksheets/sheet1.xml', sheet(''))
    z.writestr('xl/worksheets/sheet2.xml', sheet('<row><c><v>1</v></c></row>'))
with zipfile.ZipFile(folder + '/manysheets.xlsx', 'w') as z:
    for n in range(1, 1001):
        z.writestr('xl/worksheets/sheet%d.xml' % n, sheet('<row><c><v>%d</v></c></row>' % n))
open(folder + '/notzip.xlsx', 'w').write('plain text')
)PY";

// Gives each test a fresh folder with all the archives of the script, a popup script that records
// what the reader shows, and an empty sheet table. Tests go through Read, which leaves the result
// in the global table for them to inspect.
class XlsxZipfile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string log;
        // A fatal failure here keeps the test body from running, so no test reads archives that
        // were not written.
        ASSERT_EQ(RunPython(kZipMaker, {dir_.dir()}, &log), 0) << log;
        popups_ = std::make_unique<UiPopupScript>();
        FreeAllImportedSheets();
    }
    // Runs after a failed assertion as well, so the sheets of one test do not stay in the table
    // for the next.
    void TearDown() override { FreeAllImportedSheets(); }
    // Reads into the global table from slot 0 and returns the number of sheets, which it also
    // stores as the table's count.
    int Read(const char* name) {
        return ImportedSheetTable.count =
                   ReadXlsxWorkbook(&ImportedSheetTable.sheet[0], IMPORT_MAX_SHEETS, dir_.ProgramPath(name).c_str());
    }
    ScratchDir dir_{"zipfile"};
    std::unique_ptr<UiPopupScript> popups_;
};

TEST_F(XlsxZipfile, SharedStringsRunsTypesAndColumns) {
    ASSERT_EQ(Read("shared.xlsx"), 2);  // parts 1 and 2; 4 without 3 is not read
    // Row 1 has five cells, but its indexes 3 and -1 lie outside the three shared strings and give
    // nothing, so the row ends after C. The second string joins its two runs and leaves out the
    // phonetic text. In row 2 the error cell is empty, while inline, formula and date cells keep
    // their text. Rows 3 and 4 hold no cells but still count as rows.
    EXPECT_EQ(SheetCells(ImportedSheetTable.sheet[0]),
              (Cells{{"один", "две части", "строка перенос три"},
                     {"инлайн", "формула", "2024-03-15", "", "1.5", "7"},
                     {},    // AA before A ends the row at once
                     {}}))  // a lower-case reference too
        << Show(SheetCells(ImportedSheetTable.sheet[0]));
    // This cell has no type, so its 2 is a number and not the index of the third shared string.
    EXPECT_EQ(SheetCells(ImportedSheetTable.sheet[1]), (Cells{{"2"}}));
    EXPECT_TRUE(popups_->Shown().empty());
}

TEST_F(XlsxZipfile, SharedStringPartsThatFailAndThoseThatAreEmpty) {
    // One part has its root element in capitals, the other never closes it. Either failure gives
    // up the whole workbook, although its only sheet holds just a number and needs no shared
    // string.
    for (const char* name : {"wrongroot.xlsx", "badsst.xlsx"}) {
        SCOPED_TRACE(name);
        // The popup list keeps growing over the loop, so each pass compares with the length it
        // found.
        const size_t before = popups_->Shown().size();
        EXPECT_EQ(Read(name), 0);
        // Fatal, because back() on an empty list is undefined.
        ASSERT_EQ(popups_->Shown().size(), before + 1);
        EXPECT_EQ(popups_->Shown().back().title, "Error!");
        EXPECT_EQ(popups_->Shown().back().text, "Wrong Documents!");
    }
    ASSERT_EQ(Read("nosi.xlsx"), 1);
    // With no strings in the table, index 0 gives an empty cell, which still takes its place, so
    // the number stays in the second column. These cells carry no reference and are placed one
    // after another.
    EXPECT_EQ(SheetCells(ImportedSheetTable.sheet[0]), (Cells{{"", "8"}}));
    ASSERT_EQ(Read("numbers.xlsx"), 1);  // no shared strings at all
    EXPECT_EQ(SheetCells(ImportedSheetTable.sheet[0]), (Cells{{"3.9", "-0.5"}}));
    ASSERT_EQ(Read("emptyfirst.xlsx"), 1);
    // The empty first sheet takes no slot, so the value of the second is found in slot 0 and slot
    // 1 stays without rows.
    EXPECT_EQ(SheetCells(ImportedSheetTable.sheet[0]), (Cells{{"1"}}));
    EXPECT_EQ(ImportedSheetTable.sheet[1].rows, 0);
    // A file that is not an archive and a missing one both give 0 sheets without a popup; the
    // total of 2 below comes from the two failed parts alone.
    EXPECT_EQ(Read("notzip.xlsx"), 0);
    EXPECT_EQ(Read("absent.xlsx"), 0);
    EXPECT_EQ(popups_->Shown().size(), 2u);
}

// The sheets past the import's bound are not read, and the note says how
// many were left; a book within the bound gets no such note.
TEST_F(XlsxZipfile, SheetsPastTheBoundAreSaidInANote) {
    // The notes are a global string, so it is emptied before each read and what is found
    // afterwards belongs to that read.
    TableReadNotes.clear();
    ASSERT_EQ(Read("manysheets.xlsx"), IMPORT_MAX_SHEETS);
    // Sheet n holds the number n, so the last slot shows that the first sheets were taken, in
    // order and without gaps.
    EXPECT_EQ(SheetCells(ImportedSheetTable.sheet[IMPORT_MAX_SHEETS - 1]), (Cells{{std::to_string(IMPORT_MAX_SHEETS)}}));
    // The 984 is 1000 sheets less the bound of 16, so this text has to change together with
    // IMPORT_MAX_SHEETS.
    EXPECT_NE(U(TableReadNotes).find(U("остальные 984 не прочитаны")), std::string::npos) << U(TableReadNotes);
    TableReadNotes.clear();
    ASSERT_EQ(Read("shared.xlsx"), 2);
    EXPECT_EQ(TableReadNotes, "");
}

// Passes the XML text straight to the shared strings reader, without an archive around it.
TEST(XlsxParts, LongSharedStringsAreCut) {
    std::string part = "<sst><si><t>" + std::string(9000, 'a') + "</t></si></sst>";
    int count = 0, bad = 0;
    char** table = ReadXlsxSharedStrings(part.c_str(), &count, &bad);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(count, 1);
    // Of the 9000 letters 8191 remain, which with the closing NUL makes 8192 bytes.
    EXPECT_EQ(std::strlen(table[0]), 8191u);
    // The table ends with a null pointer after its last string, so it can be walked without the
    // count.
    EXPECT_EQ(table[1], nullptr);
    FreeXlsxSharedStrings(table);
}

}  // namespace
