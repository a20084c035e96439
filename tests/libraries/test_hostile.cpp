// Table files as they come from other tools, other people and broken disks:
// each reader, in a child process under a memory cap, either reads the
// table or refuses it with a note naming the bound, in bounded memory, and
// a table with a NUL or in UTF-16 loses no row. Python's zipfile and zlib
// make the workbooks (a zip bomb written from one deflated stream), its
// codecs the texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "child_run.h"
#include "core/common.h"
#include "lib_test_util.h"
#include "platform/sys/bounds.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_test.h"
#include "test_paths.h"

namespace {

const char kWorkbookMaker[] = R"PY(
import sys, struct, zipfile, zlib
folder = sys.argv[1]
HEAD = b'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="x"><sheetData>'
TAIL = b'</sheetData></worksheet>'

def deflated(chunks):
    # One raw deflate stream of the chunks, its CRC and its size.
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    out, crc, size = [], 0, 0
    for c in chunks:
        out.append(z.compress(c)); crc = zlib.crc32(c, crc); size += len(c)
    out.append(z.flush())
    return b''.join(out), crc, size

def raw_zip(path, entries):
    # entries: (name, deflated, crc, size); the same stream may stand for many.
    with open(path, 'wb') as f:
        central = []
        for name, comp, crc, size in entries:
            at = f.tell(); n = name.encode()
            f.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0, crc, len(comp), size, len(n), 0) + n + comp)
            central.append(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0, crc, len(comp), size,
                                       len(n), 0, 0, 0, 0, 0, at) + n)
        cd = f.tell()
        for c in central: f.write(c)
        f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(central), len(central), f.tell() - cd, cd, 0))

# The bomb: 24 sheets of 250 MB each from one stream of repeated rows.
row = b'<row><c><v>1</v></c></row>'
block = row * (1 << 20 // len(row) + 1)
body = 250 * (1 << 20) - len(HEAD) - len(TAIL)
chunks = [HEAD] + [block] * (body // len(block)) + [row * ((body % len(block)) // len(row))]
chunks.append(b' ' * (body - sum(len(c) for c in chunks[1:])) + TAIL)
comp, crc, size = deflated(chunks)
raw_zip(folder + '/bomb.xlsx', [('xl/worksheets/sheet%d.xml' % n, comp, crc, size) for n in range(1, 25)])

# One sheet of a row more than a table may have (tiny once deflated), and one
# whose single row is longer than a row may be.
rows = TABLE_ROWS + 1
comp, crc, size = deflated([HEAD, b'<row/>' * rows, TAIL])
raw_zip(folder + '/rows.xlsx', [('xl/worksheets/sheet1.xml', comp, crc, size)])
comp, crc, size = deflated([HEAD, b'<row>', b'<c><v>1</v></c>' * (17 * (1 << 20) // 15), b'</row>', TAIL])
raw_zip(folder + '/longrow.xlsx', [('xl/worksheets/sheet1.xml', comp, crc, size)])

# A workbook whose directory lists more parts than a workbook may have.
with zipfile.ZipFile(folder + '/many.xlsx', 'w') as z:
    z.writestr('xl/worksheets/sheet1.xml', HEAD + b'<row><c><v>1</v></c></row>' + TAIL)
    for n in range(5000): z.writestr('xl/media/p%d.bin' % n, b'')

# A million rows of point pairs, shared strings and numbers: read whole.
sst = b'<?xml version="1.0" encoding="UTF-8"?><sst xmlns="x"><si><t>X1</t></si><si><t>X2</t></si></sst>'
parts = [HEAD]
for r in range(1, 1000001):
    parts.append(b'<row r="%d"><c r="A%d" t="s"><v>0</v></c><c r="B%d"><v>%d</v></c>'
                 b'<c r="C%d" t="s"><v>1</v></c><c r="D%d"><v>%d</v></c></row>' % (r, r, r, r, r, r, r))
parts.append(TAIL)
with zipfile.ZipFile(folder + '/million.xlsx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('xl/sharedStrings.xml', sst)
    z.writestr('xl/worksheets/sheet1.xml', b''.join(parts))

# A workbook cut at two thirds.
whole = open(folder + '/million.xlsx', 'rb').read()
open(folder + '/cut.xlsx', 'wb').write(whole[: len(whole) * 2 // 3])
)PY";

struct Outcome {
    int count = -1;
    std::string notes;
    std::string cells;  // rows, first and last row's first four cells
};

std::string Said(const Outcome& o) {
    return std::to_string(o.count) + "\x1d" + o.notes + "\x1d" + o.cells;
}

Outcome Heard(const ChildRun& run) {
    Outcome o;
    const size_t a = run.said.find('\x1d'), b = run.said.find('\x1d', a + 1);
    if (a == std::string::npos || b == std::string::npos) return o;
    o.count = std::atoi(run.said.substr(0, a).c_str());
    o.notes = run.said.substr(a + 1, b - a - 1);
    o.cells = run.said.substr(b + 1);
    return o;
}

std::string RowText(const ImportedSheet& s, int r) {
    std::string t;
    for (int c = 0; c < 4; ++c) t += std::string(c ? ";" : "") + s.row[r].cell[c];
    return t;
}

// ReadTableSource on path in a child capped at 1.5 GB.
ChildRun ReadInChild(const std::string& path) {
    return RunInChild(
        [path] {
            UiPopupScript popups;
            FreeAllImportedSheets();
            Outcome o;
            o.count = ReadTableSource(&ImportedSheetTable.sheet[0], path.c_str());
            o.notes = TableReadNotes;
            ImportedSheetTable.count = o.count;
            if (o.count > 0) {
                const ImportedSheet& s = ImportedSheetTable.sheet[0];
                o.cells = std::to_string(s.rows) + "|" + RowText(s, 0) + "|" + RowText(s, s.rows - 1);
            }
            return Said(o);
        },
        1536ull << 20);
}

class HostileWorkbooks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScratchDir("hostile_xlsx");
        std::string script = kWorkbookMaker;
        const std::string mark = "TABLE_ROWS";
        script.replace(script.find(mark), mark.size(), std::to_string(TABLE_ROWS_MAX));
        std::string log;
        made_ = RunPython(script, {dir_->dir()}, &log) == 0;
        if (!made_) std::fprintf(stderr, "%s\n", log.c_str());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static ScratchDir* dir_;
    static bool made_;
};
ScratchDir* HostileWorkbooks::dir_ = nullptr;
bool HostileWorkbooks::made_ = false;

// Each workbook is read or refused with its bound named, the workbook read
// never holding more than a table's worth of memory: the bomb no more than
// the small ones, the million rows in proportion to the cells kept.
TEST_F(HostileWorkbooks, EachIsReadOrRefusedInBoundedMemory) {
    ASSERT_TRUE(made_);
    // The largest file a workbook may be, and a device, are refused unread.
    const std::string big = dir_->ProgramPath("big.xlsx");
    {
        FILE* f = SysFopen(big.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        ASSERT_EQ(TruncateFile(big.c_str(), static_cast<int64_t>(WORKBOOK_FILE_SIZE_MAX) + 1), 0);
    }
    const std::string fifo = dir_->ProgramPath("fifo.xlsx"), zero = dir_->ProgramPath("zero.xlsx");
    ASSERT_EQ(mkfifo(SysDiskPath(fifo.c_str()).c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", SysDiskPath(zero.c_str()).c_str()), 0);
    struct Case {
        const char* what;
        std::string path;
        int count;
        const char* note;  // what the note must hold, "" for none
        long mostKb;
    } cases[] = {
        {"the bomb", dir_->ProgramPath("bomb.xlsx"), 0, "распаковываются больше чем в 512 МБ", 64 << 10},
        {"rows past the bound", dir_->ProgramPath("rows.xlsx"), 0, "больше 1048576 строк", 128 << 10},
        {"a row longer than a row may be", dir_->ProgramPath("longrow.xlsx"), 0, "больше 16 МБ", 128 << 10},
        {"many parts", dir_->ProgramPath("many.xlsx"), 0, "5001 частей, а читается книга не более чем из 4096", 64 << 10},
        {"cut at two thirds", dir_->ProgramPath("cut.xlsx"), 0, "это не книга Excel", 64 << 10},
        {"larger than a workbook may be", big, 0, "больше 64 МБ", 64 << 10},
        {"a pipe", fifo, 0, "это не обычный файл, а устройство или канал", 64 << 10},
        {"a device", zero, 0, "это не обычный файл, а устройство или канал", 64 << 10},
        {"a million rows", dir_->ProgramPath("million.xlsx"), 1, "", 400 << 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildRun run = ReadInChild(c.path);
        ASSERT_TRUE(run.exited) << "status " << run.status;
        const Outcome o = Heard(run);
        EXPECT_EQ(o.count, c.count);
        if (*c.note) EXPECT_NE(o.notes.find(c.note), std::string::npos) << U(o.notes);
        else EXPECT_EQ(o.notes, "") << U(o.notes);
        EXPECT_LT(run.grownKb, ChildBoundKb(c.mostKb));
        std::printf("%s: %ld MB\n", c.what, run.grownKb >> 10);
        if (std::strcmp(c.what, "a million rows") == 0)
            EXPECT_EQ(o.cells, "1000000|X1;1;X2;1|X1;1000000;X2;1000000");
    }
    for (const std::string& f : {big, fifo, zero}) unlink(SysDiskPath(f.c_str()).c_str());
}

// The same refusals reach the person through the import dialog: a workbook
// that gives no table says why, in a popup over the dialog's start.
TEST_F(HostileWorkbooks, TheImportDialogSaysWhyNoTableCame) {
    ASSERT_TRUE(made_);
    UiPopupScript popups;
    const std::string bomb = dir_->ProgramPath("bomb.xlsx");
    popups.Answer(VAL_EXISTING_FILE_SELECTED, bomb);
    ImportSettings settings = ImpPairsChains;
    EXPECT_EQ(ImportTableDialog(&settings, 0), nullptr);
    ASSERT_FALSE(popups.Shown().empty());
    const UiPopupRequest& told = popups.Shown().back();
    EXPECT_EQ(told.title, "Импорт таблицы");
    EXPECT_NE(told.text.find(bomb + " не прочитан:"), std::string::npos) << U(told.text);
    EXPECT_NE(told.text.find("512 МБ"), std::string::npos) << U(told.text);
    EXPECT_EQ(ImportDialogPanel(), 0);
}

}  // namespace

namespace {

// The text tables: Python's codecs write the UTF-16 files.
const char kTextMaker[] = R"PY(
import sys
folder = sys.argv[1]
rows = ''.join('Разъём%d;%d;X2;%d\r\n' % (r, r, r) for r in range(1, 11))
open(folder + '/le.csv', 'wb').write(rows.encode('utf-16'))
open(folder + '/be.csv', 'wb').write(b'\xfe\xff' + rows.encode('utf-16-be'))
open(folder + '/nomark.csv', 'wb').write(rows.encode('utf-16-le'))
odd = 'X1;1;X2 \u2192 5;2\r\n'
open(folder + '/unfit.csv', 'wb').write(odd.encode('utf-16'))
xml = '<?xml version="1.0"?><rows>' + ''.join('<row><J>X%d</J><C>%d</C></row>' % (r, r) for r in range(1, 200)) + '</rows>'
open(folder + '/cut.xml', 'w').write(xml[: len(xml) * 2 // 3])
open(folder + '/deep.xml', 'w').write('<?xml version="1.0"?>' + '<a>' * 1000000 + '</a>' * 1000000)
open(folder + '/lines.csv', 'w').write('\n' * (TABLE_ROWS + 1))
open(folder + '/lines_at.csv', 'w').write('\n' * (TABLE_ROWS - 1) + 'x')
)PY";

class HostileTexts : public ::testing::Test {
protected:
    void SetUp() override {
        std::string script = kTextMaker;
        const std::string mark = "TABLE_ROWS";
        for (size_t at; (at = script.find(mark)) != std::string::npos;)
            script.replace(at, mark.size(), std::to_string(TABLE_ROWS_MAX));
        std::string log;
        ASSERT_EQ(RunPython(script, {dir_.dir()}, &log), 0) << log;
    }
    ScratchDir dir_{"hostile_text"};
};

// A ten-row table with a NUL in its fourth row arrives as ten rows and a
// note; UTF-16 with its mark arrives whole, without one it is refused with a
// note; an endless or huge input is refused unread; a broken or deep XML
// file gives the parser's reason. Each in bounded memory.
TEST_F(HostileTexts, EachIsReadOrRefusedInBoundedMemory) {
    std::string nul;
    for (int r = 1; r <= 10; ++r) nul += "X" + std::to_string(r) + (r == 4 ? std::string(";\0;", 3) : ";") + "1;X2;" + std::to_string(r) + "\r\n";
    const std::string nulPath = dir_.ProgramPath("nul.csv");
    ASSERT_EQ(SysWriteWholeFile(nulPath.c_str(), nul.data(), nul.size(), 0), 0);
    const std::string big = dir_.ProgramPath("big.csv"), fifo = dir_.ProgramPath("fifo.csv"), zero = dir_.ProgramPath("zero.csv");
    FILE* f = SysFopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(TruncateFile(big.c_str(), static_cast<int64_t>(TEXT_FILE_SIZE_MAX) + 1), 0);
    ASSERT_EQ(mkfifo(SysDiskPath(fifo.c_str()).c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", SysDiskPath(zero.c_str()).c_str()), 0);
    struct Case {
        const char* what;
        std::string file;
        const char* cells;  // rows|first row|last row, "" for no table
        const char* note;
        long mostKb = 64 << 10;  // a table's rows cost memory, a refusal none
    } cases[] = {
        {"a NUL in row 4", "nul.csv", "10|X1;1;X2;1|X10;1;X2;10", "Строка 4: нулевой байт прочитан как пробел"},
        {"UTF-16 LE with its mark", "le.csv", "10|Разъём1;1;X2;1|Разъём10;10;X2;10", ""},
        {"UTF-16 BE with its mark", "be.csv", "10|Разъём1;1;X2;1|Разъём10;10;X2;10", ""},
        {"a character the code page lacks", "unfit.csv", "1|X1;1;X2 ? 5;2|X1;1;X2 ? 5;2",
         "Строка 1: символ, которого нет в кодировке Windows-1251"},
        {"UTF-16 without a mark", "nomark.csv", "", "UTF-16 без метки порядка байтов"},
        {"an endless device", "zero.csv", "", "это не обычный файл, а устройство или канал"},
        {"a pipe", "fifo.csv", "", "это не обычный файл, а устройство или канал"},
        {"larger than a text may be", "big.csv", "", "больше 64 МБ"},
        {"rows past the bound", "lines.csv", "", "1048577 строк, а читается не более 1048576"},
        {"rows to the bound", "lines_at.csv", "1048576|;;;|x;;;", "", 256 << 10},
        {"XML cut at two thirds", "cut.xml", "", "XML_ERROR_"},
        {"XML nested a million deep", "deep.xml", "", "XML_ELEMENT_DEPTH_EXCEEDED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildRun run = ReadInChild(dir_.ProgramPath(c.file));
        ASSERT_TRUE(run.exited) << "status " << run.status;
        const Outcome o = Heard(run);
        EXPECT_EQ(o.count, *c.cells ? 1 : 0);
        EXPECT_EQ(U(o.cells), U(c.cells));
        if (*c.note) EXPECT_NE(o.notes.find(c.note), std::string::npos) << U(o.notes);
        else EXPECT_EQ(o.notes, "") << U(o.notes);
        EXPECT_LT(run.grownKb, ChildBoundKb(c.mostKb)) << run.grownKb;
    }
    for (const std::string& p : {big, fifo, zero}) unlink(SysDiskPath(p.c_str()).c_str());
}

}  // namespace

namespace {

// The fuzz corpus holds each bound's edge, at it and a step past it: the
// one is taken (or refused for what the file lacks, not for the bound),
// the other refused with the bound named.
TEST(BoundEdges, TheCorpusEdgesFallOnTheirSides) {
    const std::string corpus = Cp1251Path(QRX_PYTHON_DIR) + "/../fuzz/corpus/";
    struct Case {
        const char* file;
        int count;
        const char* note;  // "" for none
    } cases[] = {
        {"xlsx_archive/rows_at_bound.xlsx", 1, ""},
        {"xlsx_archive/rows_past_bound.xlsx", 0, "больше 1048576 строк"},
        {"xlsx_archive/row_at_bound.xlsx", 1, ""},
        {"xlsx_archive/row_past_bound.xlsx", 0, "больше 16 МБ"},
        {"xlsx_archive/entries_at_bound.xlsx", 1, ""},
        {"xlsx_archive/entries_past_bound.xlsx", 0, "4097 частей"},
        {"xlsx_archive/inflated_at_bound.xlsx", 0, "не распаковывается"},
        {"xlsx_archive/inflated_past_bound.xlsx", 0, "больше чем в 512 МБ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ChildRun run = ReadInChild(corpus + c.file);
        ASSERT_TRUE(run.exited) << "status " << run.status;
        const Outcome o = Heard(run);
        EXPECT_EQ(o.count, c.count);
        if (*c.note) EXPECT_NE(o.notes.find(c.note), std::string::npos) << U(o.notes);
        else EXPECT_EQ(o.notes, "") << U(o.notes);
    }
}

}  // namespace
