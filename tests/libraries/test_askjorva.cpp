// The reader of the "АСК JORVA" test descriptions: one text written by
// Python in Windows-1251 and in code page 866, the format's rules as table
// cases, the tester points turned into contact names, and the texts the
// importer gives its steps.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "lib_test_util.h"
#include "libraries/ImportRecords.h"
#include "libraries/Libraries.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_test.h"
#include "test_paths.h"

namespace {

std::string CodeText(uint32_t code) {
    std::string s;
    if (code & 0xFF) s += static_cast<char>(code & 0xFF);
    if (code >> 8 & 0xFF) s += static_cast<char>(code >> 8 & 0xFF);
    return s;
}

// The doc as text: "number code: kind:text | ..." one record a line.
std::string Dump(const AcsDoc* doc) {
    std::string out;
    int items = 0;
    for (int i = 0; i < doc->recordCount; ++i) {
        const AcsRecord& r = doc->records[i];
        out += std::to_string(r.number) + " " + CodeText(r.code) + ":";
        for (int k = 0; k < r.itemCount; ++k) {
            out += (k ? " | " : " ") + std::to_string(r.items[k].kind) + ":" + r.items[k].text;
            // The records' items lie in the doc's array in file order.
            EXPECT_EQ(&r.items[k], &doc->items[items + k]);
        }
        items += r.itemCount;
        out += "\n";
    }
    EXPECT_EQ(items, doc->itemCount);
    return out;
}

AcsDoc* NewDoc() { return static_cast<AcsDoc*>(MemCalloc(MEM_HERE, sizeof(AcsDoc))); }

// The doc of a text handed over as it stands.
std::string DumpOf(const std::string& text) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    AcsDoc* doc = NewDoc();
    EXPECT_EQ(ParseAcsText(buf.data(), doc), 0);
    const std::string out = Dump(doc);
    FreeAcsDoc(doc);
    return out;
}

const char kGoldenDoc[] =
    "1 РМ: 1:Подключение | 1:X1 = 1.1 - 1.10 | 1:X2 = 2.1 - 2.10,2.12\n"
    "2 ЦУ: 1:Цепи ёлки | 2:X1:1, X2:1 | 2:X1:2  X2:2 | 3:пара №1 | 2:_AP _2\n"
    "3 ПИ: 1:Проверка изоляции | 1:500 В, 20 < | 3:коммент\n в две строки | 2:X3:1\n"
    "4 ЭТ: 1:Сопротивление | 1:10 Ом < R < 20 Ом | 2:X1:1 X1:2\n"
    "5 ЗЗ: 1:Неизвестный код\n"
    "6 ПР: 1: | 2:X1:5-7\n";

class AcsReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(std::system(("/usr/bin/python3 '" + Utf8Path(QRX_PYTHON_DIR, "/acs_files.py") + "' '" + dir_.dir() + "'").c_str()), 0);
        popups_ = std::make_unique<UiPopupScript>();
    }
    void TearDown() override {
        FreeAcsDoc(KeptAcsDoc());
        popups_.reset();
    }
    ScratchDir dir_{"acs"};
    std::unique_ptr<UiPopupScript> popups_;
};

// The Windows-1251 file reads as it is, the code page 866 one after its
// conversion (Ё, ё and № included): both give the same doc.
TEST_F(AcsReaderTest, BothCodePagesGiveTheSameDoc) {
    for (const char* name : {"win.acs", "dos.acs"}) {
        SCOPED_TRACE(name);
        AcsDoc* doc = LoadAcsDoc(dir_.ProgramPath(name).c_str());
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(KeptAcsDoc(), doc);
        EXPECT_EQ(U(Dump(doc)), U(kGoldenDoc));
        EXPECT_EQ(doc->recordCount, 6);
        const int32_t counts[ACS_CODE_COUNT] = {1, 1, 1, 1, 1};  // РМ ЦУ ЭТ ПР ПИ
        for (int i = 0; i < ACS_CODE_COUNT; ++i) EXPECT_EQ(doc->codeCounts[i], counts[i]) << i;
        FreeAcsDoc(doc);
        EXPECT_EQ(KeptAcsDoc(), nullptr);
    }
    EXPECT_TRUE(popups_->Shown().empty());
}

// No "РМ" record in either code page, or nothing at all: no doc, no message;
// a file that cannot be opened: the open message with its path.
TEST_F(AcsReaderTest, FilesThatGiveNoDoc) {
    EXPECT_EQ(LoadAcsDoc(dir_.ProgramPath("norm.acs").c_str()), nullptr);
    EXPECT_EQ(LoadAcsDoc(dir_.ProgramPath("empty.acs").c_str()), nullptr);
    EXPECT_TRUE(popups_->Shown().empty());
    const std::string missing = dir_.ProgramPath("нет.acs");
    EXPECT_EQ(LoadAcsDoc(missing.c_str()), nullptr);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(U(popups_->Shown()[0].text), U("Ошибка открытия файла:\n   " + missing));
    EXPECT_EQ(KeptAcsDoc(), nullptr);
}

// A new read frees the doc kept from the one before.
TEST_F(AcsReaderTest, ANewReadReplacesTheKeptDoc) {
    AcsDoc* first = LoadAcsDoc(dir_.ProgramPath("win.acs").c_str());
    ASSERT_NE(first, nullptr);
    AcsDoc* second = LoadAcsDoc(dir_.ProgramPath("dos.acs").c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(KeptAcsDoc(), second);
    EXPECT_EQ(LoadAcsDoc(dir_.ProgramPath("norm.acs").c_str()), nullptr);
    EXPECT_EQ(KeptAcsDoc(), nullptr);
}

TEST(AcsLoad, TabsLineEndsAndNulBytesAreCleaned) {
    ScratchDir dir("acs_load");
    const std::string path = dir.ProgramPath("t.acs");
    const char bytes[] = "1 РМ\t \r\nX1\t=\t1.1  \r\n\r\na\0b\n";
    const std::string raw(bytes, sizeof bytes - 1);
    ASSERT_EQ(SysWriteWholeFile(path.c_str(), raw.data(), raw.size(), 0), 0);
    char* text = LoadAcsText(path.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(U(text), U("\n1 РМ\nX1 = 1.1\n\na b\n"));
    MemFree(text);
}

struct ParseCase {
    const char* name;
    const char* text;
    const char* dump;
};

TEST(AcsParse, FormatRules) {
    const ParseCase cases[] = {
        {"record line", "\n3 ПИ, Проверка изоляции", "3 ПИ: 1:Проверка изоляции\n"},
        {"no comma, no title", "\n12 РМ\n", "12 РМ: 1:\n"},
        {"two stars and a brace on a line", "\n1 ЦУ\n*X1:1 X2:1 *X1:2 {цепи}", "1 ЦУ: 1: | 2:X1:1 X2:1 | 2:X1:2 | 3:цепи\n"},
        {"stars on the record line", "\n1 ЦУ Цепи *A *B", "1 ЦУ: 1:Цепи | 2:A | 2:B\n"},
        {"items before the first record", "\nпреамбула\n*X {c}\n2 ЦУ", "2 ЦУ: 1:\n"},
        {"a line ending with ','", "\n1 РМ\nX1 = 1.1,\n   1.2", "1 РМ: 1: | 1:X1 = 1.1,1.2\n"},
        {"a line starting with ','", "\n1 РМ\nX1 = 1.1\n  , 1.2", "1 РМ: 1: | 1:X1 = 1.1, 1.2\n"},
        {"a record line ending with ','", "\n1 ПИ,\n500 В", "1 ПИ: 1:500 В\n"},
        {"star replacements", "\n1 ЦУ\n*$a#b№c+d/e", "1 ЦУ: 1: | 2:_a_b_cPd:e\n"},
        {"'-*' between digits only", "\n1 ЦУ\n*X1:5-*7 a-*b", "1 ЦУ: 1: | 2:X1:5-7 a- | 2:b\n"},
        {"empty stars dropped", "\n1 ЦУ\n* *  *x", "1 ЦУ: 1: | 2:x\n"},
        {"a brace over lines, text after it ignored", "\n1 ЦУ\n{a\nb} хвост *s\nline",
         "1 ЦУ: 1: | 3:a\nb | 2:s | 1:line\n"},
        {"an open brace runs to the end", "\n1 ЦУ\n{open\n2 РМ", "1 ЦУ: 1: | 3:open\n2 РМ\n"},
        {"empty lines are no items", "\n1 ЦУ T\n\n   \nA", "1 ЦУ: 1:T | 1:A\n"},
        {"other codes are read", "\n7 ХХ x\n8 РМ", "7 ХХ: 1:x\n8 РМ: 1:\n"},
        {"a huge number is held", "\n99999999999 РМ", "2147483647 РМ: 1:\n"},
        {"a number alone is no record", "\n5", ""},
        {"a parameter line that starts with its number", "\n3 ПИ\n500 В, 20 < МОм\n1 МОм",
         "3 ПИ: 1: | 1:500 В, 20 < МОм | 1:1 МОм\n"},
        {"a code of two capitals only", "\n1 РМ\n2 рм x\n3 РМх\n4 РМ,y", "1 РМ: 1: | 1:2 рм x | 1:3 РМх\n4 РМ: 1:y\n"},
        {"no line break in front", "1 РМ\n2 РМ", "2 РМ: 1:\n"},
    };
    for (const ParseCase& c : cases) EXPECT_EQ(U(DumpOf(c.text)), U(c.dump)) << c.name;
}

// Each record knows the line of the file it starts on, past joined lines
// and comments over several lines.
TEST(AcsParse, RecordsKnowTheirLines) {
    std::string text = "\n1 РМ\nX1 = 1.1,\n  1.2\n{a\nb}\n2 ЦУ\n\n3 ПР *x {c\nd} *y\n4 ЭТ";
    AcsDoc* doc = NewDoc();
    ASSERT_EQ(ParseAcsText(text.data(), doc), 0);
    ASSERT_EQ(doc->recordCount, 4);
    EXPECT_EQ(doc->records[0].line, 1);
    EXPECT_EQ(doc->records[1].line, 6);
    EXPECT_EQ(doc->records[2].line, 8);
    EXPECT_EQ(doc->records[3].line, 10);
    FreeAcsDoc(doc);
}

TEST(AcsParse, CountersPerCode) {
    std::string text = "\n1 РМ\n2 ЦУ\n3 ЦУ\n4 ЭТ\n5 ЭТ\n6 ЭТ\n7 ПР\n8 ПИ\n9 ПИ\n10 ЗЗ";
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    AcsDoc* doc = NewDoc();
    ASSERT_EQ(ParseAcsText(buf.data(), doc), 0);
    const int32_t expected[ACS_CODE_COUNT] = {1, 2, 3, 1, 2};
    for (int i = 0; i < ACS_CODE_COUNT; ++i) EXPECT_EQ(doc->codeCounts[i], expected[i]) << i;
    EXPECT_EQ(doc->recordCount, 10);
    EXPECT_EQ(doc->records[0].code, AcsCode(0xD0, 0xCC)) << "first character lowest";
    FreeAcsDoc(doc);
}

// Code page 866 to Windows-1251 over every byte, judged by Python's codecs
// for the letters, Ё, ё and №; the other bytes stay.
TEST(AcsDos, ConversionAgreesWithPython) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    std::string out;
    ASSERT_EQ(RunPython("import sys\n"
                               "for c in range(1, 256):\n"
                               "    ch = bytes([c]).decode('cp866')\n"
                               "    keep = not ('\\u0410' <= ch <= '\\u044f' or ch in '\\u0401\\u0451\\u2116')\n"
                               "    sys.stdout.write('%02x' % (c if keep else ch.encode('cp1251')[0]))\n",
                        {}, &out),
              0);
    DosToWinText(all.data());
    std::string mine;
    char hex[3];
    for (char c : all) {
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
        mine += hex;
    }
    EXPECT_EQ(mine, out);
}

// A station of four connectors of the names given, put in place of the
// instrument-connector list while the test runs.
class FakeJacks {
public:
    explicit FakeJacks(std::vector<const char*> names) : entries_(names.size()), list_(names.size()) {
        savedList_ = InstrJackList;
        savedCount_ = InstrJackCount;
        for (size_t i = 0; i < names.size(); ++i) {
            std::snprintf(entries_[i].name, sizeof entries_[i].name, "%s", names[i]);
            list_[i] = &entries_[i];
        }
        InstrJackList = list_.data();
        InstrJackCount = static_cast<int32_t>(names.size());
    }
    ~FakeJacks() {
        InstrJackList = savedList_;
        InstrJackCount = savedCount_;
    }

private:
    std::vector<InstrJackEntry> entries_;
    std::vector<InstrJackEntry*> list_;
    InstrJackEntry** savedList_;
    int32_t savedCount_;
};

struct PointCase {
    const char* in;
    const char* out;
    size_t used;  // characters of the input passed
};

void CheckPoints(const std::vector<PointCase>& cases) {
    for (const PointCase& c : cases) {
        char out[64] = "#";
        const char* in = c.in;
        char* end = ConvertAcsPoint(out, out + sizeof out, &in);
        EXPECT_EQ(std::string(out), c.out) << c.in;
        EXPECT_EQ(end, out + std::strlen(out)) << c.in;
        EXPECT_EQ(static_cast<size_t>(in - c.in), c.used) << c.in;
    }
}

TEST(AcsPoint, FourNamedConnectors) {
    FakeJacks jacks({"XS1", "XS2", "XS3", "XS4"});
    CheckPoints({
        {"2.5", "XS2:5", 3},
        {"7.5", "X7:5", 3},
        {"0.5", "X0:5", 3},
        {"1.3.12", "XS3:12", 6},
        {"1.5.2", "1X5:2", 5},      // no fifth connector
        {"5.2.3", "5X2:3", 5},      // a above the count
        {"2.1.4", "2X1:4", 5},      // the first name starts with no digit
        {"12", "12", 2},            // a single number as written
        {"007", "007", 3},
        {"4.10  - 4.12", "XS4:10", 6},  // the blanks after the point are passed
        {"2.5.", "XS2:5", 3},       // a '.' without a digit ends the point
        {"1.2.3.4", "XS2:3", 5},    // three numbers at most
        {"4.99999999999", "XS4:2147483647", 13},
    });
}

TEST(AcsPoint, ConnectorsNamedByNumbers) {
    FakeJacks jacks({"2K", "3K", "4K", "5K"});
    CheckPoints({
        {"3.1.7", "4K:7", 5},   // "3K" is the second; one on is "4K"
        {"2.0.7", "2K:7", 5},
        {"3.3.7", "3X3:7", 5},  // past the last connector
        {"4.2.1", "4X2:1", 5},  // 4K + 2 is past the end
        {"1.2.9", "3K:9", 5},
        {"3.99999999999.7", "3X2147483647:7", 15},  // an offset past every connector, no overflow
    });
}

TEST(AcsPoint, NoConnectorsAndShortOutput) {
    FakeJacks jacks({});
    CheckPoints({{"1.1", "X1:1", 3}, {"1.1.1", "1X1:1", 5}, {"0.1.1", "0X1:1", 5}});
    FakeJacks named({"XS1"});
    char out[4];
    const char* in = "1.123 ";
    EXPECT_EQ(ConvertAcsPoint(out, out + sizeof out, &in), out + 3);
    EXPECT_EQ(std::string(out), "XS1") << "cut to fit, ended";
    EXPECT_EQ(*in, '\0') << "the whole point is passed";
    const char* letter = "A1";
    EXPECT_EQ(ConvertAcsPoint(out, out + sizeof out, &letter), out);
    EXPECT_EQ(*letter, 'A');
}

// The record of a text, for the text builders.
class OneRecord {
public:
    explicit OneRecord(const std::string& text) : buf_(text.begin(), text.end()) {
        buf_.push_back('\0');
        doc_ = NewDoc();
        EXPECT_EQ(ParseAcsText(buf_.data(), doc_), 0);
        EXPECT_EQ(doc_->recordCount, 1) << U(text);
    }
    ~OneRecord() { FreeAcsDoc(doc_); }
    const AcsRecord* get() const { return doc_->records; }

private:
    std::vector<char> buf_;
    AcsDoc* doc_;
};

struct TextCase {
    const char* record;
    const char* text;
};

TEST(AcsTexts, ConnectionLines) {
    FakeJacks jacks({"XS1", "XS2", "XS3", "XS4"});
    const TextCase cases[] = {
        {"\n1 РМ\nX1 = 1.1 - 1.20", "\nX1 = XS1:1-20;\n"},
        {"\n1 РМ\nX1 = 1.1 - 1.10, 1.12", "\nX1 = XS1:1-10,XS1:12;\n"},  // one comma after the range
        {"\n1 РМ\nX1 = 1.1-1.4,1.6-1.8", "\nX1 = XS1:1-4,XS1:6-8;\n"},
        {"\n1 РМ\nX5=1.1,1.2", "\nX5 = XS1:1,XS1:2;\n"},
        {"\n1 РМ\n  X1   +A/b#$№ = 2.3", "\nX1 PA:b___ = XS2:3;\n"},
        {"\n1 РМ\nX1 = 1.1 -", "\nX1 = XS1:1-;\n"},
        {"\n1 РМ\nX1 = 9.1, ЩИТ", "\nX1 = X9:1,ЩИТ;\n"},
        // A title connects nothing: it stays as a comment line.
        {"\n1 РМ Подключение\nX1 = 1.1;", ";Подключение\nX1 = XS1:1;\n"},
        {"\n1 РМ\nX1 =", "\nX1 =;\n"},
    };
    for (const TextCase& c : cases) {
        OneRecord r(c.record);
        EXPECT_EQ(U(AcsConnectionText(r.get())), U(c.text)) << U(c.record);
    }
}

TEST(AcsTexts, ChainLists) {
    OneRecord cu("\n2 ЦУ Цепи\n*X1:1   X2:1   {c}\n*X1:2,  X2:2");
    EXPECT_EQ(U(AcsChainText(cu.get())), U("№1 = X1:1 X2:1;\n№2 = X1:2, X2:2;\n"));
    OneRecord pr("\n6 ПР\n{Цепи жгута}\n*X1:1 X2:1\nстрока\n*X1:2");
    EXPECT_EQ(U(AcsCheckText(pr.get())), U(";Цепи жгута\n№1 = X1:1 X2:1;\n№2 = X1:2;\n"));
}

TEST(AcsTexts, ElementLimits) {
    const TextCase cases[] = {
        {"\n4 ЭТ\n 10 Ом < R < 20 Ом\n*X1:1 X1:2", "X1:1 X1:2 ? > 10 Ом < 20 Ом;\n"},
        {"\n4 ЭТ\nR < 1 Ом\n*X1:1 X2:1", "X1:1 X2:1 ? < 1 Ом;\n"},  // the unit follows the number
        {"\n4 ЭТ\nU > 0.5 В, I < 2\n*A B", "A B ? > 0.5 В < 2 В;\n"},
        {"\n4 ЭТ\n 0.5 кОм > R\n*A B", "A B ? < 0.5 кОм;\n"},
        {"\n4 ЭТ\n>5\n*A B", "A B ? > 5;\n"},
        {"\n4 ЭТ\n 100 Ом\n*A B", "A B ? 100 Ом;\n"},
        {"\n4 ЭТ\n*A B", "A B;\n"},
        {"\n4 ЭТ\n 1 Ом < R\nбез чисел\n*A", "A ? > 1 Ом;\n"},  // the last line that gives limits
        {"\n4 ЭТ\n 1 Ом < R\n 2 В > U\n*A", "A ? < 2 В;\n"},
        {"\n4 ЭТ {Резистор R1}\n*A B\n*C D", ";Резистор R1\nA B;\nC D;\n"},
    };
    for (const TextCase& c : cases) {
        OneRecord r(c.record);
        EXPECT_EQ(U(BuildAcsElementText(r.get())), U(c.text)) << U(c.record);
    }
}

TEST(AcsTexts, InsulationValues) {
    struct Case {
        const char* record;
        double norm, volts, dielectric, seconds;
    } cases[] = {
        {"\n3 ПИ\n 500 В, 20 <", 20, 500, 0, 0},
        {"\n3 ПИ\n 500 В, 1500 В, 60 с", 0, 500, 1500, 60},
        {"\n3 ПИ\nК, 1000 В, 30 с", 0, 0, 1000, 30},
        {"\n3 ПИ\nКВ 1000 В, 30 с", 0, 0, 0, 30},      // the К part holds nothing else
        {"\n3 ПИ\n 60 с, 500 В", 0, 500, 0, 0},          // no time outside the dielectric mode
        {"\n3 ПИ\n 500 В\n 700 В\n 10 с, 100 <", 100, 500, 700, 0},  // the mode ends with its line
        {"\n3 ПИ\n 500 В\n 700 В, 10 с", 0, 500, 700, 10},
        {"\n3 ПИ, 250 В, 2.5 <", 2.5, 250, 0, 0},     // the title line counts
        {"\n3 ПИ\nНапряжение 500 В", 0, 0, 0, 0},     // a part must begin with the number
    };
    for (const Case& c : cases) {
        OneRecord r(c.record);
        const AcsInsulationValues v = AcsInsulationParams(r.get());
        EXPECT_DOUBLE_EQ(v.normMOhm, c.norm) << U(c.record);
        EXPECT_DOUBLE_EQ(v.volts, c.volts) << U(c.record);
        EXPECT_DOUBLE_EQ(v.dielectricVolts, c.dielectric) << U(c.record);
        EXPECT_DOUBLE_EQ(v.seconds, c.seconds) << U(c.record);
    }
}

}  // namespace
