// Delimited text, XML rows and the clipboard: files written by Python's csv
// module in Windows-1251 against what Python meant, and the parser's own
// cases as one table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib_test_util.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"

namespace {

// Checks that delimited text, XML rows and the clipboard all end up as the same kind of sheet,
// with cells in Windows-1251. Literal cases go straight to ParseDelimitedText; files written by
// Python or LibreOffice go through the file readers and are compared with a dump of what the
// writer meant. SheetCells turns a sheet into nested vectors, and Show prints them on failure.
// Reads also leave messages in the global TableReadNotes, and ReadTableFile fills the global
// ImportedSheetTable, so tests that use these depend on the latest read and free the table when
// done.
struct TextCase {
    const char* name;
    const char* text;
    Cells expected;  // empty: no sheet
};

class DelimitedText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DelimitedText, GivesTheRowsAndCells) {
    const TextCase& c = GetParam();
    // The case holds a constant literal, while the parser takes a writable buffer.
    std::string copy = c.text;
    ImportedSheet sheet{};
    ParseDelimitedText(&sheet, copy.data());
    EXPECT_EQ(SheetCells(sheet), c.expected) << Show(SheetCells(sheet));
    if (!c.expected.empty()) {
        // cols is the width of the widest row, not of the first: a one-cell title above four-cell
        // rows gives 4.
        size_t widest = 0;
        for (const auto& row : c.expected) widest = std::max(widest, row.size());
        EXPECT_EQ(sheet.cols, static_cast<int>(widest));
        // Rows may be shorter than cols, yet each cell pointer up to IMPORT_MAX_COLS must be
        // non-null, so code can index any column without looking at the row's count.
        for (int r = 0; r < sheet.rows; ++r)
            for (int k = 0; k < IMPORT_MAX_COLS; ++k) ASSERT_NE(sheet.row[r].cell[k], nullptr);
    } else {
        EXPECT_EQ(sheet.rows, 0);
    }
    FreeImportedSheet(&sheet);
}

// Joins numbered fields: Fields(3, ';') gives "f1;f2;f3".
std::string Fields(int n, char sep) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += (i > 1 ? std::string(1, sep) : "") + "f" + std::to_string(i);
    return s;
}
// TextCase stores bare pointers, so these strings need static lifetime; the text of a temporary
// would be gone before the tests run.
const std::string k20 = Fields(20, ';'), k27 = Fields(27, ';');

// What remains of the 20-field line: f17 to f20 are dropped.
Cells First16() {
    std::vector<std::string> row;
    for (int i = 1; i <= 16; ++i) row.push_back("f" + std::to_string(i));
    return {row};
}

// The separator is chosen for the whole text: "a,b;c,d" splits at its two commas, while in "x;y"
// over "1,2" the counts tie and the semicolon, seen first, wins. The title case shows that commas
// in one line do not outvote a table of semicolons. An escape such as "\xAB" is closed before a
// following letter or digit, because a hex escape would otherwise swallow characters like a or 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, DelimitedText,
    ::testing::Values(
        TextCase{"semicolons", "a;b;c\r\n1;2;3\r\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
        TextCase{"commas", "a,b,c\r\n1,2,3\r\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
        TextCase{"tabs", "a\tb\tc\r\n1\t2\t3\r\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
        TextCase{"two commas beat one semicolon", "a,b;c,d\n", {{"a", "b;c", "d"}}},
        TextCase{"first mark decides", "x;y\n1,2\n", {{"x", "y"}, {"1,2"}}},
        TextCase{"last line without end", "a;b;c", {{"a", "b", "c"}}},
        TextCase{"no separator", "just one", {{"just one"}}},
        TextCase{"trailing separator", "a;", {{"a", ""}}},
        TextCase{"empty line is one empty cell", "a;b\n\nc;d\n", {{"a", "b"}, {""}, {"c", "d"}}},
        TextCase{"LF CR is one line end", "a;b\n\rc;d\n\r", {{"a", "b"}, {"c", "d"}}},
        TextCase{"quoted separator", "\"a;b\";c\n", {{"a;b", "c"}}},
        TextCase{"guillemets quote", "\xAB" "a;b\xBB;c\n", {{"a;b", "c"}}},
        TextCase{"guillemets inside a cell are characters", "\xAB" "A\xBB 1;x \xAB" "B\xBB\n",
                 {{"\xAB" "A\xBB 1", "x \xAB" "B\xBB"}}},
        TextCase{"triple quotes", "\"\"\"q\"\"\";z\n", {{"\"q\"", "z"}}},
        TextCase{"quoted line end", "\"x\r\ny\";z\r\nn;m\r\n", {{"x\r\ny", "z"}, {"n", "m"}}},
        TextCase{"20 fields keep 16", k20.c_str(), First16()},
        TextCase{"27 fields give nothing", k27.c_str(), {}},
        TextCase{"en and em dash", "10\x96" "5;2\x97" "3\n", {{"10-5", "2-3"}}},
        TextCase{"look-alike letters", "\xA1\xA2\xA3\xB2\xB3\xBF\xBD\xBE;x\n", {{"YyJIiiSs", "x"}}},
        TextCase{"one no-break space dropped", "\xA0X1;\xA0\xA0X2\n", {{"X1", "\xA0X2"}}},
        TextCase{"empty text", "", {}},
        TextCase{"XML rows, names first",
                 "<?xml version=\"1.0\"?><t><row><J1>X1</J1><C1>1</C1><J2>X2</J2><C2>5</C2></row>"
                 "<row><J1>X3</J1><C1>2</C1><J2>X4</J2><C2>6</C2></row><row/></t>",
                 {{"J1", "C1", "J2", "C2"}, {"X1", "1", "X2", "5"}, {"X3", "2", "X4", "6"}}},
        // The UTF-8 of "Жгут" holds 0x96, which the dash mapping must not touch.
        TextCase{"XML rows UTF-8, values keep separators",
                 "<?xml version=\"1.0\"?><t><row><a>\xD0\x96\xD0\xB3\xD1\x83\xD1\x82</a><b>p;q,r\tx</b></row></t>",
                 {{"a", "b"}, {"\xC6\xE3\xF3\xF2", "p;q,r\tx"}}},
        TextCase{"XML declared Windows-1251",
                 "<?xml version=\"1.0\" codepage = \"windows-1251\"?><t><row><a>\xC6</a><b>1</b></row></t>",
                 {{"a", "b"}, {"\xC6", "1"}}},
        // Quotes inside a field that does not begin with one are characters.
        TextCase{"XML with one column is text", "<?xml version=\"1.0\"?><t><row><a>1</a></row></t>",
                 {{"<?xml version=\"1.0\"?><t><row><a>1</a></row></t>"}}},
        TextCase{"doubled quotes in a quoted cell", "X3;\"Разъём \"\"A\"\"\";X4;1\r\nX5;2;X6;3\r\nX7;3;X8;4\r\n",
                 {{"X3", "Разъём \"A\"", "X4", "1"}, {"X5", "2", "X6", "3"}, {"X7", "3", "X8", "4"}}},
        TextCase{"a quoted cell of quotes only", "\"\"\"\";\"\";x\n", {{"\"", "", "x"}}},
        TextCase{"text after the closing quote", "\"ab\"c;d\n", {{"abc", "d"}}},
        TextCase{"blanks before the opening quote", "  \"a;b\";c\n", {{"  a;b", "c"}}},
        TextCase{"a quote that never closes is a character", "X1;\"abc;X2\nX3;4;X5\n",
                 {{"X1", "\"abc", "X2"}, {"X3", "4", "X5"}}},
        TextCase{"a guillemet that never closes is a character", "X1;\xAB" "abc;X2\nX3;4;X5\n",
                 {{"X1", "\xAB" "abc", "X2"}, {"X3", "4", "X5"}}},
        TextCase{"a title above a semicolon table",
                 "Таблица соединений, изд. 5, лист 1\r\nX1;1;X2;5\r\nX1;2;X2;6\r\nX1;3;X2;7\r\n",
                 {{"Таблица соединений, изд. 5, лист 1"}, {"X1", "1", "X2", "5"}, {"X1", "2", "X2", "6"},
                  {"X1", "3", "X2", "7"}}},
        TextCase{"decimal commas in a semicolon table", "X1;1,5;2,5\nX2;3,5;4,5\n",
                 {{"X1", "1,5", "2,5"}, {"X2", "3,5", "4,5"}}},
        TextCase{"marks inside quotes do not count", "\"a;b;c\",x\n\"d;e;f\",y\n", {{"a;b;c", "x"}, {"d;e;f", "y"}}}),
    [](const ::testing::TestParamInfo<TextCase>& info) {
        // GoogleTest allows only letters, digits and underscores in these names, and they must
        // stay distinct after the replacement. The cast matters because isalnum is undefined for
        // negative char values.
        std::string n;
        for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

// Python's csv module writes the files (in Windows-1251, or in UTF-8 with
// or without the byte-order mark, as spreadsheets export them) and dumps
// what it wrote in Windows-1251; the reader must give back exactly that.
const char kCsvJudge[] = R"PY(
import csv, sys
folder = sys.argv[1]
cases = {
  'semicolon': (';', 'cp1251', [['X1', '1', 'X2', '5'], ['Жгут', '2', 'X3', '10 – 5']]),
  'comma': (',', 'cp1251', [['a', 'b;c', 'd'], ['1', '2', '3']]),
  'tab': ('\t', 'cp1251', [['a', 'b', 'c'], ['x y', '', 'z']]),
  'quoted': (';', 'cp1251', [['a;b', 'line\r\nbreak', 'c'], ['X', 'Y', 'Z']]),
  'wide20': (';', 'cp1251', [['c%d' % i for i in range(20)]]),
  'wide27': (';', 'cp1251', [['c%d' % i for i in range(27)]]),
  'nbsp': (';', 'cp1251', [['\u00a0X1', 'Y', 'Z']]),
  'doubled': (';', 'cp1251', [['X3', 'Разъём "A"', 'X4', '1'], ['X5', '"2"', 'X6', 'a;"b"'], ['X7', '3', 'X8', '4']]),
  'title': (';', 'cp1251', [['Таблица соединений, изд. 5, лист 1'], ['X1', '1', 'X2', '5'], ['X1', '2', 'X2', '6'],
                            ['Т1', '3', 'Ў2', '7']]),
  'utf8': (';', 'utf-8', [['Тест', 'Жгут «А»', 'Ёж'], ['Т2', 'кабель\nдва', '№ 5']]),
  'utf8bom': (',', 'utf-8-sig', [['Разъём', 'Конт'], ['ХТ1', '"1"'], ['Т', 'a,b']]),
}
for name, (sep, encoding, rows) in cases.items():
  with open(folder + '/' + name + '.csv', 'w', encoding=encoding, newline='') as f:
    csv.writer(f, delimiter=sep, lineterminator='\r\n').writerows(rows)
  with open(folder + '/' + name + '.expected', 'w', encoding='cp1251', newline='') as f:
    f.write('\x1e'.join('\x1f'.join(r) for r in rows))
)PY";

// What the reader maps of the cells it gives: the en dash, the short U and
// one leading no-break space.
Cells Mapped(Cells cells) {
    for (auto& row : cells) {
        // The reader keeps 16 columns, so the 20 cells of wide20 are cut here too.
        if (row.size() > 16) row.resize(16);
        for (auto& cell : row) {
            for (char& ch : cell) {
                if (ch == '\x96') ch = '-';
                if (ch == '\xA1') ch = 'Y';
            }
            // One no-break space goes, not a run of them: a cell that starts with two keeps the
            // second.
            if (!cell.empty() && cell[0] == '\xA0') cell.erase(0, 1);
        }
    }
    return cells;
}

TEST(CsvFromPython, ReadsBackWhatTheCsvModuleWrote) {
    ScratchDir dir("csv");
    ASSERT_EQ(RunPython(kCsvJudge, {dir.dir()}), 0);
    // cols is the expected sheet width, and sheet is false where the reader must refuse the file.
    struct Expect {
        const char* name;
        int cols;
        bool sheet;
    };
    for (const Expect& e : {Expect{"semicolon", 4, true}, Expect{"comma", 3, true}, Expect{"tab", 3, true},
                            Expect{"quoted", 3, true}, Expect{"wide20", 16, true}, Expect{"wide27", 0, false},
                            Expect{"nbsp", 3, true}, Expect{"doubled", 4, true}, Expect{"title", 4, true},
                            Expect{"utf8", 3, true}, Expect{"utf8bom", 2, true}}) {
        SCOPED_TRACE(e.name);
        std::string dump;
        ASSERT_EQ(SysReadWholeFile(dir.ProgramPath(std::string(e.name) + ".expected").c_str(), &dump, 0), 0);
        // The script joins cells with 0x1F and rows with 0x1E, so line breaks, quotes and
        // separators inside a cell reach the comparison unchanged.
        const Cells expected = Mapped(ParseDump(dump));
        ImportedSheet sheet{};
        const int got = ReadCsvFile(&sheet, dir.ProgramPath(std::string(e.name) + ".csv").c_str());
        EXPECT_EQ(got, e.sheet ? 1 : 0);
        if (e.sheet) {
            EXPECT_EQ(SheetCells(sheet), expected) << Show(SheetCells(sheet));
            EXPECT_EQ(sheet.cols, e.cols);
            // This also holds for wide20: cutting 20 fields to 16 leaves no note, unlike the
            // refusal of 27.
            EXPECT_EQ(TableReadNotes, "");
        } else {
            // Above 26 fields the whole table is refused instead of cut, and the note gives the
            // line and its field count.
            EXPECT_EQ(TableReadNotes, "Строка 1: 27 полей, а в таблице их не более 26: таблица не прочитана\n");
        }
        FreeImportedSheet(&sheet);
    }
}

// A cell whose quote never closes is read as it stands and the line is
// named; the rows after it are all there.
TEST(DelimitedTextNotes, AQuoteThatNeverClosesIsNamedByItsLine) {
    std::string text = "J1;C1;J2\r\nX1;\"1\r\nи дальше\";X2\r\nX3;\"5;X4\r\nX5;\xAB" "6;X6\r\nX7;8;X8\r\n";
    ImportedSheet sheet{};
    ParseDelimitedText(&sheet, text.data());
    EXPECT_EQ(SheetCells(sheet), (Cells{{"J1", "C1", "J2"},
                                        {"X1", "1\r\nи дальше", "X2"},
                                        {"X3", "\"5", "X4"},
                                        {"X5", "\xAB" "6", "X6"},
                                        {"X7", "8", "X8"}}))
        << Show(SheetCells(sheet));
    EXPECT_EQ(TableReadNotes, "Строка 4: кавычка не закрыта до конца текста, поле прочитано без кавычек\n");
    FreeImportedSheet(&sheet);
    // A clean text read after the faulty one shows that old notes do not carry over.
    std::string fine = "a;b\n";
    ParseDelimitedText(&sheet, fine.data());
    EXPECT_EQ(TableReadNotes, "") << "each read starts the notes anew";
    FreeImportedSheet(&sheet);
}

// LibreOffice Calc saves a workbook that openpyxl wrote as CSV (UTF-8,
// semicolons, quotes where a cell needs them); the reader gives back every
// cell openpyxl put there.
TEST(CsvFromLibreOffice, ReadsBackWhatCalcExported) {
    // The exit status of command -v tells whether soffice is on the path; without it the test is
    // skipped, not failed.
    if (std::system("command -v soffice >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "soffice is missing (Debian: libreoffice-calc-nogui); not checked";
    ScratchDir dir("localc_csv");
    // The private profile inside the scratch folder keeps the conversion apart from the user's own
    // LibreOffice settings and from an instance already running. The exit code of soffice is not
    // checked in the script, so a failed conversion shows up later, when table.csv cannot be read.
    const char script[] = R"PY(
import sys, subprocess, os, openpyxl, pathlib
folder = sys.argv[1]
rows = [['Таблица соединений, изд. 5, лист 1'],
        ['Разъём', 'Конт', 'Разъём 2', 'Конт 2', 'Примечание'],
        ['X1', '1', 'X2', '5', 'провод "А"; экран'],
        ['Т1', '2', 'X2', '6', 'две\nстроки'],
        ['Ж1', '3', 'X3', '7', '']]
wb = openpyxl.Workbook()
for r in rows:
    wb.active.append(r)
wb.save(folder + '/table.xlsx')
profile = pathlib.Path(folder, 'profile').absolute().as_uri()
subprocess.run(['soffice', '-env:UserInstallation=' + profile, '--headless', '--convert-to',
                'csv:Text - txt - csv (StarCalc):59,34,76,1', '--outdir', folder, folder + '/table.xlsx'],
               capture_output=True, timeout=240)
with open(folder + '/table.expected', 'w', encoding='cp1251', newline='') as f:
    f.write('\x1e'.join('\x1f'.join(r) for r in rows))
)PY";
    std::string log;
    ASSERT_EQ(RunPython(script, {dir.dir()}, &log), 0) << log;
    std::string dump;
    ASSERT_EQ(SysReadWholeFile(dir.ProgramPath("table.expected").c_str(), &dump, 0), 0);
    Cells expected = ParseDump(dump);
    ImportedSheet sheet{};
    ASSERT_EQ(ReadCsvFile(&sheet, dir.ProgramPath("table.csv").c_str()), 1) << log;
    // Padding is removed only while a row is longer than expected, so the empty last cell that the
    // Ж1 row really has is kept. The title row shrinks from five cells to one.
    Cells got = SheetCells(sheet);
    // Calc writes every row as wide as the widest; the cells it adds are empty.
    for (size_t r = 0; r < got.size() && r < expected.size(); ++r)
        while (got[r].size() > expected[r].size() && got[r].back().empty()) got[r].pop_back();
    // The cell was written with a bare line feed, but the export may hold CR LF. find returns the
    // position of the CR and erase removes that one character, until no pair is left.
    for (auto& row : got)
        for (auto& cell : row)
            for (size_t k; (k = cell.find("\r\n")) != std::string::npos;) cell.erase(k, 1);
    EXPECT_EQ(got, expected) << Show(got);
    EXPECT_EQ(TableReadNotes, "");
    FreeImportedSheet(&sheet);
}

TEST(XmlRowsFile, ReadsNamesThenValuesAndRefusesOtherForms) {
    ScratchDir dir("xmlrows");
    const std::string good = dir.ProgramPath("pairs.xml");
    // Row elements match in either case, other elements are skipped, and an empty C1 still yields
    // an empty cell, so the columns stay aligned. The bytes D0 96 are Ж in UTF-8 and must arrive
    // as C6.
    const char utf8[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<table>\n <row><J1>X1</J1><C1>1</C1><J2>X2</J2></row>\n"
        " <Row><J1>\xD0\x96</J1><C1></C1><J2>X4</J2></Row>\n <other><a>no</a></other>\n</table>\n";
    ASSERT_EQ(SysWriteWholeFile(good.c_str(), utf8, std::strlen(utf8), 0), 0);
    ImportedSheet sheet{};
    ASSERT_EQ(ReadXmlRowsFile(&sheet, good.c_str()), 1);
    EXPECT_EQ(SheetCells(sheet), (Cells{{"J1", "C1", "J2"}, {"X1", "1", "X2"}, {"\xC6", "", "X4"}}));
    FreeImportedSheet(&sheet);

    const std::string one = dir.ProgramPath("one.xml");
    const char oneColumn[] = "<?xml version=\"1.0\"?><t><row><a>1</a></row></t>";
    ASSERT_EQ(SysWriteWholeFile(one.c_str(), oneColumn, std::strlen(oneColumn), 0), 0);
    // One column is not taken as a table; the call returns 0 and leaves the freed sheet empty.
    EXPECT_EQ(ReadXmlRowsFile(&sheet, one.c_str()), 0);
    EXPECT_EQ(sheet.rows, 0);
    std::string wide = "<?xml version=\"1.0\"?><t><row>";
    // Builds one row with 31 distinct columns, c0 to c30, which is refused like the single column.
    // It overwrites one.xml.
    for (int i = 0; i < 31; ++i) wide += "<c" + std::to_string(i) + ">v</c" + std::to_string(i) + ">";
    wide += "</row></t>";
    ASSERT_EQ(SysWriteWholeFile(one.c_str(), wide.data(), wide.size(), 0), 0);
    EXPECT_EQ(ReadXmlRowsFile(&sheet, one.c_str()), 0);
    EXPECT_EQ(ReadXmlRowsFile(&sheet, dir.ProgramPath("missing.xml").c_str()), 0);
}

// Python's ElementTree writes the rows file in ASCII, every Cyrillic letter
// a character reference, and a line feed inside a value; the cells arrive
// as the Windows-1251 text written.
TEST(XmlRowsFile, CharacterReferencesFromElementTree) {
    ScratchDir dir("xmlrefs");
    // The first entry of rows is never written: the XML takes rows[1:], and the dump starts with
    // J1 and C1, because the element names become the header row. The euro and numero signs test
    // characters outside the Cyrillic letters.
    const char script[] = R"PY(
import sys, xml.etree.ElementTree as E
folder = sys.argv[1]
rows = [['Разъём', 'Конт'], ['Ж1', '5'], ['ХТ2', 'две\nстроки'], ['€', '№']]
root = E.Element('table')
for r in rows[1:]:
    row = E.SubElement(root, 'row')
    for name, v in zip(('J1', 'C1'), r):
        E.SubElement(row, name).text = v
E.ElementTree(root).write(folder + '/rows.xml', encoding='us-ascii', xml_declaration=True)
with open(folder + '/rows.expected', 'w', encoding='cp1251', newline='') as f:
    f.write('\x1e'.join('\x1f'.join(r) for r in [['J1', 'C1']] + rows[1:]))
)PY";
    ASSERT_EQ(RunPython(script, {dir.dir()}), 0);
    std::string xml, dump;
    ASSERT_EQ(SysReadWholeFile(dir.ProgramPath("rows.xml").c_str(), &xml, 0), 0);
    // Code 1046 is Ж. Without this check the test could pass on a file that holds no character
    // references at all.
    ASSERT_NE(xml.find("&#1046;"), std::string::npos) << xml;
    ASSERT_EQ(SysReadWholeFile(dir.ProgramPath("rows.expected").c_str(), &dump, 0), 0);
    ImportedSheet sheet{};
    ASSERT_EQ(ReadXmlRowsFile(&sheet, dir.ProgramPath("rows.xml").c_str()), 1);
    EXPECT_EQ(SheetCells(sheet), ParseDump(dump)) << Show(SheetCells(sheet));
    FreeImportedSheet(&sheet);
    // The same text under another name, read by the delimited-text reader.
    ASSERT_EQ(SysWriteWholeFile(dir.ProgramPath("rows.txt").c_str(), xml.data(), xml.size(), 0), 0);
    // This result lands in the global table instead of a local sheet, so it is released with
    // FreeAllImportedSheets.
    ReadTableFile(dir.ProgramPath("rows.txt").c_str());
    ASSERT_EQ(ImportedSheetTable.count, 1);
    EXPECT_EQ(SheetCells(ImportedSheetTable.sheet[0]), ParseDump(dump));
    FreeAllImportedSheets();
}

TEST(TableFile, PicksTheReaderByExtensionAndTrimsBlanks) {
    ScratchDir dir("tablefile");
    // The upper-case extension must work like .txt.
    const std::string txt = dir.ProgramPath("pairs.TXT");
    // In the second cell the blank after the tab is trimmed, and the tab then stops the trimming.
    // The third cell is all blanks and becomes empty but still counts as a cell.
    const char text[] = "  X1 ;1\t ;  \n";
    ASSERT_EQ(SysWriteWholeFile(txt.c_str(), text, std::strlen(text), 0), 0);
    ReadTableFile(txt.c_str());
    ASSERT_EQ(ImportedSheetTable.count, 1);
    // Blanks go from both ends; a tab stays.
    EXPECT_EQ(SheetCells(ImportedSheetTable.sheet[0]), (Cells{{"X1", "1\t", ""}}));
    // An empty path empties the table: the sheet of the previous read is gone, not left for later
    // code to use.
    ReadTableFile("");
    EXPECT_EQ(ImportedSheetTable.count, 0);
    EXPECT_EQ(ImportedSheetTable.sheet[0].rows, 0);
    // A missing file also ends with a count of 0.
    ReadTableFile(dir.ProgramPath("absent.csv").c_str());
    EXPECT_EQ(ImportedSheetTable.count, 0);
}

TEST(ClipboardTable, ReadsTheTextAndLeavesTheClipboardAlone) {
    ASSERT_EQ(ClipboardPutText("X1\t1\tX2\t5\r\nX1\t2\tX2\t6\r\n"), 0);
    ImportedSheet sheet{};
    ASSERT_EQ(ReadClipboardTable(&sheet), 1);
    EXPECT_EQ(SheetCells(sheet), (Cells{{"X1", "1", "X2", "5"}, {"X1", "2", "X2", "6"}}));
    FreeImportedSheet(&sheet);
    // The clipboard text is fetched again to show that reading the table did not consume or alter
    // it. The returned buffer belongs to the caller, hence the std::free below.
    char* again = nullptr;
    int available = 0;
    ClipboardGetText(&again, &available);
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again, "X1\t1\tX2\t5\r\nX1\t2\tX2\t6\r\n");
    std::free(again);
    // With an empty clipboard the reader reports 0. This also leaves no table behind for later
    // tests.
    ClipboardPutText("");
    EXPECT_EQ(ReadClipboardTable(&sheet), 0);
}

TEST(SheetFreeAndTrim, FreeTwiceAndCellsBeyondTheCount) {
    // TrimSheetCells takes no argument and works on the global table, so the test must use a slot
    // of that table instead of a local sheet.
    ImportedSheet& s = ImportedSheetTable.sheet[0];
    // Earlier tests share this slot, so whatever it holds is released before the parser fills it.
    FreeAllImportedSheets();
    std::string text = "  X1 ;   \n";
    ParseDelimitedText(&s, text.data());
    ASSERT_EQ(s.rows, 1);
    // ParseDelimitedText fills only the sheet it is given; the table's count has to be set by
    // hand.
    ImportedSheetTable.count = 1;
    // A cell beyond the row's count is never touched.
    static char beyond[] = "  keep  ";
    // Cell 2 is the first one past the count. It points to a writable array, so an unwanted trim
    // would show up as a changed text in the check below.
    s.row[0].count = 2;
    s.row[0].cell[2] = beyond;
    TrimSheetCells();
    EXPECT_STREQ(s.row[0].cell[0], "X1");
    EXPECT_STREQ(s.row[0].cell[1], "");
    EXPECT_STREQ(s.row[0].cell[2], "  keep  ");
    // Cell 2 still points to static memory, so this call must not free cells one by one. It sets
    // row and text to null, which makes the second call harmless.
    FreeImportedSheet(&s);
    FreeImportedSheet(&s);
    EXPECT_EQ(s.rows, 0);
    EXPECT_EQ(s.row, nullptr);
    EXPECT_EQ(s.text, nullptr);
    // A zeroed sheet that was never filled can be freed as well.
    ImportedSheet never{};
    FreeImportedSheet(&never);
    EXPECT_EQ(never.cols, 0);
    FreeAllImportedSheets();
}

}  // namespace
