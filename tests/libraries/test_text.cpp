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

struct TextCase {
    const char* name;
    const char* text;
    Cells expected;  // empty: no sheet
};

class DelimitedText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DelimitedText, GivesTheRowsAndCells) {
    const TextCase& c = GetParam();
    std::string copy = c.text;
    ImportedSheet sheet{};
    ParseDelimitedText(&sheet, copy.data());
    EXPECT_EQ(SheetCells(sheet), c.expected) << Show(SheetCells(sheet));
    if (!c.expected.empty()) {
        size_t widest = 0;
        for (const auto& row : c.expected) widest = std::max(widest, row.size());
        EXPECT_EQ(sheet.cols, static_cast<int>(widest));
        for (int r = 0; r < sheet.rows; ++r)
            for (int k = 0; k < IMPORT_MAX_COLS; ++k) ASSERT_NE(sheet.row[r].cell[k], nullptr);
    } else {
        EXPECT_EQ(sheet.rows, 0);
    }
    FreeImportedSheet(&sheet);
}

std::string Fields(int n, char sep) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += (i > 1 ? std::string(1, sep) : "") + "f" + std::to_string(i);
    return s;
}
const std::string k20 = Fields(20, ';'), k27 = Fields(27, ';');

Cells First16() {
    std::vector<std::string> row;
    for (int i = 1; i <= 16; ++i) row.push_back("f" + std::to_string(i));
    return {row};
}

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
        TextCase{"XML with one column is text", "<?xml version=\"1.0\"?><t><row><a>1</a></row></t>",
                 {{"<?xml version=1.0?><t><row><a>1</a></row></t>"}}}),  // its quotes are quoting
    [](const ::testing::TestParamInfo<TextCase>& info) {
        std::string n;
        for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

// Python's csv module writes the files in Windows-1251 and dumps what it
// wrote; the reader must give back exactly that.
const char kCsvJudge[] = R"PY(
import csv, sys
folder = sys.argv[1]
cases = {
  'semicolon': (';', [['X1', '1', 'X2', '5'], ['Жгут', '2', 'X3', '10 – 5']]),
  'comma': (',', [['a', 'b;c', 'd'], ['1', '2', '3']]),
  'tab': ('\t', [['a', 'b', 'c'], ['x y', '', 'z']]),
  'quoted': (';', [['a;b', 'line\r\nbreak', 'c'], ['X', 'Y', 'Z']]),
  'wide20': (';', [['c%d' % i for i in range(20)]]),
  'wide27': (';', [['c%d' % i for i in range(27)]]),
  'nbsp': (';', [['\u00a0X1', 'Y', 'Z']]),
}
for name, (sep, rows) in cases.items():
  with open(folder + '/' + name + '.csv', 'w', encoding='cp1251', newline='') as f:
    csv.writer(f, delimiter=sep, lineterminator='\r\n').writerows(rows)
  with open(folder + '/' + name + '.expected', 'w', encoding='cp1251', newline='') as f:
    f.write('\x1e'.join('\x1f'.join(r) for r in rows))
)PY";

TEST(CsvFromPython, ReadsBackWhatTheCsvModuleWrote) {
    ScratchDir dir("csv");
    ASSERT_EQ(RunPython(kCsvJudge, {dir.dir()}), 0);
    struct Expect {
        const char* name;
        int cols;
        bool sheet;
    };
    for (const Expect& e : {Expect{"semicolon", 4, true}, Expect{"comma", 3, true}, Expect{"tab", 3, true},
                            Expect{"quoted", 3, true}, Expect{"wide20", 16, true}, Expect{"wide27", 0, false},
                            Expect{"nbsp", 3, true}}) {
        SCOPED_TRACE(e.name);
        std::string dump;
        ASSERT_EQ(SysReadWholeFile(dir.Path(std::string(e.name) + ".expected").c_str(), &dump, 0), 0);
        Cells expected = ParseDump(dump);
        for (auto& row : expected) {
            if (row.size() > 16) row.resize(16);
            for (auto& cell : row) {
                // What the reader maps: the en dash, one leading no-break space.
                for (char& ch : cell)
                    if (ch == '\x96') ch = '-';
                if (!cell.empty() && cell[0] == '\xA0') cell.erase(0, 1);
            }
        }
        ImportedSheet sheet{};
        const int got = ReadCsvFile(&sheet, dir.Path(std::string(e.name) + ".csv").c_str());
        EXPECT_EQ(got, e.sheet ? 1 : 0);
        if (e.sheet) {
            EXPECT_EQ(SheetCells(sheet), expected) << Show(SheetCells(sheet));
            EXPECT_EQ(sheet.cols, e.cols);
        }
        FreeImportedSheet(&sheet);
    }
}

TEST(XmlRowsFile, ReadsNamesThenValuesAndRefusesOtherForms) {
    ScratchDir dir("xmlrows");
    const std::string good = dir.Path("pairs.xml");
    const char utf8[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<table>\n <row><J1>X1</J1><C1>1</C1><J2>X2</J2></row>\n"
        " <Row><J1>\xD0\x96</J1><C1></C1><J2>X4</J2></Row>\n <other><a>no</a></other>\n</table>\n";
    ASSERT_EQ(SysWriteWholeFile(good.c_str(), utf8, std::strlen(utf8), 0), 0);
    ImportedSheet sheet{};
    ASSERT_EQ(ReadXmlRowsFile(&sheet, good.c_str()), 1);
    EXPECT_EQ(SheetCells(sheet), (Cells{{"J1", "C1", "J2"}, {"X1", "1", "X2"}, {"\xC6", "", "X4"}}));
    FreeImportedSheet(&sheet);

    const std::string one = dir.Path("one.xml");
    const char oneColumn[] = "<?xml version=\"1.0\"?><t><row><a>1</a></row></t>";
    ASSERT_EQ(SysWriteWholeFile(one.c_str(), oneColumn, std::strlen(oneColumn), 0), 0);
    EXPECT_EQ(ReadXmlRowsFile(&sheet, one.c_str()), 0);
    EXPECT_EQ(sheet.rows, 0);
    std::string wide = "<?xml version=\"1.0\"?><t><row>";
    for (int i = 0; i < 31; ++i) wide += "<c" + std::to_string(i) + ">v</c" + std::to_string(i) + ">";
    wide += "</row></t>";
    ASSERT_EQ(SysWriteWholeFile(one.c_str(), wide.data(), wide.size(), 0), 0);
    EXPECT_EQ(ReadXmlRowsFile(&sheet, one.c_str()), 0);
    EXPECT_EQ(ReadXmlRowsFile(&sheet, dir.Path("missing.xml").c_str()), 0);
}

TEST(TableFile, PicksTheReaderByExtensionAndTrimsBlanks) {
    ScratchDir dir("tablefile");
    const std::string txt = dir.Path("pairs.TXT");
    const char text[] = "  X1 ;1\t ;  \n";
    ASSERT_EQ(SysWriteWholeFile(txt.c_str(), text, std::strlen(text), 0), 0);
    ReadTableFile(txt.c_str());
    ASSERT_EQ(ImportedSheetTable.count, 1);
    // Blanks go from both ends; a tab stays.
    EXPECT_EQ(SheetCells(ImportedSheetTable.sheet[0]), (Cells{{"X1", "1\t", ""}}));
    ReadTableFile("");
    EXPECT_EQ(ImportedSheetTable.count, 0);
    EXPECT_EQ(ImportedSheetTable.sheet[0].rows, 0);
    ReadTableFile(dir.Path("absent.csv").c_str());
    EXPECT_EQ(ImportedSheetTable.count, 0);
}

TEST(ClipboardTable, ReadsTheTextAndLeavesTheClipboardAlone) {
    ASSERT_EQ(ClipboardPutText("X1\t1\tX2\t5\r\nX1\t2\tX2\t6\r\n"), 0);
    ImportedSheet sheet{};
    ASSERT_EQ(ReadClipboardTable(&sheet), 1);
    EXPECT_EQ(SheetCells(sheet), (Cells{{"X1", "1", "X2", "5"}, {"X1", "2", "X2", "6"}}));
    FreeImportedSheet(&sheet);
    char* again = nullptr;
    int available = 0;
    ClipboardGetText(&again, &available);
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again, "X1\t1\tX2\t5\r\nX1\t2\tX2\t6\r\n");
    std::free(again);
    ClipboardPutText("");
    EXPECT_EQ(ReadClipboardTable(&sheet), 0);
}

TEST(SheetFreeAndTrim, FreeTwiceAndCellsBeyondTheCount) {
    ImportedSheet& s = ImportedSheetTable.sheet[0];
    FreeAllImportedSheets();
    std::string text = "  X1 ;   \n";
    ParseDelimitedText(&s, text.data());
    ASSERT_EQ(s.rows, 1);
    ImportedSheetTable.count = 1;
    // A cell beyond the row's count is never touched.
    static char beyond[] = "  keep  ";
    s.row[0].count = 2;
    s.row[0].cell[2] = beyond;
    TrimSheetCells();
    EXPECT_STREQ(s.row[0].cell[0], "X1");
    EXPECT_STREQ(s.row[0].cell[1], "");
    EXPECT_STREQ(s.row[0].cell[2], "  keep  ");
    FreeImportedSheet(&s);
    FreeImportedSheet(&s);
    EXPECT_EQ(s.rows, 0);
    EXPECT_EQ(s.row, nullptr);
    EXPECT_EQ(s.text, nullptr);
    ImportedSheet never{};
    FreeImportedSheet(&never);
    EXPECT_EQ(never.cols, 0);
    FreeAllImportedSheets();
}

}  // namespace
