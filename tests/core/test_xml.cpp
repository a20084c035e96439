// XML files (UTF-8 on disk, Windows-1251 in memory), attributes, element
// texts and hexadecimal data.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/common.h"
#include "test_util.h"

namespace {

// Exercises the XML layer through real files and through documents built in memory. The file tests
// write bytes into a temporary folder, load, save and reload them, and compare names, raw bytes
// and folder listings; Python's parser serves as an independent reader of saved files. The element
// tests share a fixture with a fresh document and cover typed attributes, operator messages,
// dedented texts and hexadecimal data. Handles are closed by the test that opened them or by the
// fixture. This name holds non-ASCII characters, so a wrong or skipped conversion changes it
// visibly.
const char kName[] = "Проверка жгута №1";  // Windows-1251 bytes in memory

// A missing attribute comes back as a null pointer, from which no std::string may be built; the
// marker keeps the comparison valid and shows up in the failure text.
std::string RootAttr(XmlDocHandle doc, const char* name) {
    const char* v = xmlelem_FindAttr(xmldoc_Root(doc), name);
    return v ? v : "<none>";
}

TEST(XmlFiles, DeclaredWindows1251IsReadUnconvertedAndUtf8Converted) {
    TempDir dir;
    std::string body = std::string("<VIR6483 name=\"") + kName + "\"/>\n";
    // Each row pairs raw file bytes with whether the name should survive. In the single-quoted
    // codepage row the word is not recognised, so Windows-1251 bytes go through the UTF-8
    // conversion and the name changes. "Windows-12510" shows that the encoding name must match
    // whole, not just at its beginning.
    struct {
        const char* file;
        std::string bytes;
        bool same;  // the name arrives as it was written
    } files[] = {
        {"cp.qrx", "<?xml version=\"1.0\" codepage=\"Windows-1251\"?>\n" + body, true},
        {"lower.qrx", "<?xml version=\"1.0\" codepage = \"windows-1251\"?>\n" + body, true},
        {"single.qrx", "<?xml version=\"1.0\" codepage='Windows-1251'?>\n" + body, false},
        // The standard declaration says so as well, in either quotes.
        {"encoding.qrx", "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n" + body, true},
        {"encsingle.qrx", "<?xml version='1.0' encoding = 'windows-1251' ?>\r\n" + body, true},
        {"encutf8.qrx", cp1251::ToUtf8("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body), true},
        {"encother.qrx", cp1251::ToUtf8("<?xml version=\"1.0\" encoding=\"Windows-12510\"?>\n" + body), true},
        // Outside the declaration the word names nothing.
        {"encattr.qrx", cp1251::ToUtf8("<VIR6483 encoding=\"Windows-1251\" name=\"" + std::string(kName) + "\"/>"),
         true},
        {"utf8.qrx", cp1251::ToUtf8("<?xml version=\"1.0\"?>\r\n" + body), true},
    };
    for (auto& f : files) {
        WriteBytes(dir / f.file, f.bytes);
        XmlDocHandle doc = LoadXmlFile((dir / f.file).c_str());
        ASSERT_NE(doc, 0u) << f.file;
        EXPECT_EQ(RootAttr(doc, "name") == kName, f.same) << f.file << ": " << RootAttr(doc, "name");
        xmldoc_Close(doc);
        // The check looks at well-formedness, not at the text: it passes even for the row whose
        // name arrives changed.
        EXPECT_EQ(CheckXmlFile((dir / f.file).c_str()), 0);
    }
    // The step element is not closed before its parent ends. A malformed file and a missing one
    // give the same results: handle 0 from loading, -1 from checking.
    WriteBytes(dir / "broken.qrx", "<VIR6483><step></VIR6483>");
    EXPECT_EQ(LoadXmlFile((dir / "broken.qrx").c_str()), 0u);
    EXPECT_EQ(CheckXmlFile((dir / "broken.qrx").c_str()), -1);
    EXPECT_EQ(LoadXmlFile((dir / "missing.qrx").c_str()), 0u);
    EXPECT_EQ(CheckXmlFile((dir / "missing.qrx").c_str()), -1);
}

// The names in a folder, links too, in the order listed.
std::vector<std::string> FileNames(const TempDir& dir) {
    std::vector<std::string> names;
    char name[MAX_FILENAME_LEN];
    // Both calls return 0 while there is a name to deliver, and fill the same buffer, so each name
    // is copied into the vector before the next call overwrites it.
    for (int r = GetFirstFile((dir / "*").c_str(), 1, 1, 1, 1, 1, 1, name); r == 0; r = GetNextFile(name))
        names.push_back(name);
    return names;
}

// The root's "name" as Python's XML parser reads the file (UTF-8 out), which
// honours the file's declared encoding.
std::string PythonReadsName(const std::string& path) {
    // Writing encoded bytes to sys.stdout.buffer bypasses Python's console encoding, so the result
    // does not depend on the locale. When parsing fails nothing reaches standard output, and the
    // caller's comparison fails on an empty string.
    std::string command = "python3 -c \"import sys, xml.etree.ElementTree as E; "
                          "sys.stdout.buffer.write(E.parse(sys.argv[1]).getroot().get('name').encode())\" '" +
                          SysDiskPath(path.c_str()) + "'";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return "<no python>";
    std::string out;
    char buffer[256];
    // Appends by the count read, since fread adds no terminator; a count of 0 ends the loop at end
    // of output or on an error.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
    return out;
}

// The caller owns the returned document and must close it. The step count sets the size: one or
// two steps make a small file, 400 make one that outgrows the size limit set in the failing-save
// test.
XmlDocHandle SampleDoc(int steps) {
    XmlElemHandle root = 0;
    XmlDocHandle doc = xmldoc_Create("VIR6483", nullptr, &root);
    XmlSetAttrStr(root, "name", kName);
    for (int i = 0; i < steps; ++i) {
        XmlElemHandle step = xmlelem_AddElem(doc, root, "step");
        XmlSetAttrInt(step, "n", i);
        XmlSetText(step, "Комментарий к шагу");
    }
    return doc;
}

TEST(XmlFiles, SavedAsUtf8WithCrLfAndReadBack) {
    TempDir dir;
    std::string path = dir / "Программа.qrx";
    XmlDocHandle doc = SampleDoc(2);
    ASSERT_EQ(SaveXmlFile(doc, path.c_str()), 0);
    xmldoc_Close(doc);
    std::string bytes = ReadBytes(path);
    // rfind with start position 0 can match at the very beginning only, so this is a "starts with"
    // test.
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\"?>\r\n", 0), 0u) << bytes;
    EXPECT_NE(bytes.find(cp1251::ToUtf8(kName)), std::string::npos);
    size_t lines = 0;
    for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1), ++lines)
        EXPECT_EQ(bytes[at - 1], '\r') << "every line ends in CR LF";
    // Without a minimum the loop above would also pass for a file that has no line feeds at all.
    EXPECT_GE(lines, 4u);
    doc = LoadXmlFile(path.c_str());
    ASSERT_NE(doc, 0u);
    EXPECT_EQ(RootAttr(doc, "name"), kName);
    char text[64];
    EXPECT_EQ(XmlGetText(xmlelem_FirstChild(xmldoc_Root(doc)), text, sizeof text), 0);
    EXPECT_STREQ(text, "Комментарий к шагу");

    // Saving again replaces the file, a read-only one too.
    XmlSetAttrStr(xmldoc_Root(doc), "name", "второй");
    SetFileAttrs(path.c_str(), 1, -1, -1, -1);
    ASSERT_EQ(SaveXmlFile(doc, path.c_str()), 0);
    xmldoc_Close(doc);
    doc = LoadXmlFile(path.c_str());
    EXPECT_EQ(RootAttr(doc, "name"), "второй");
    xmldoc_Close(doc);
    // The listing shows that neither save left a temporary file behind.
    EXPECT_EQ(FileNames(dir), std::vector<std::string>{"Программа.qrx"});
    // A zero document handle is refused before the file is touched: the read by Python below still
    // finds the name from the save before.
    EXPECT_EQ(SaveXmlFile(0, path.c_str()), -1);
    EXPECT_EQ(PythonReadsName(path), cp1251::ToUtf8("второй"));
}

TEST(XmlFiles, AWindows1251FileIsSavedBackAsItWasRead) {
    TempDir dir;
    std::string path = dir / "cp.qrx";
    WriteBytes(path, "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<VIR6483 name=\"" +
                         std::string(kName) + "\"/>\r\n");
    XmlDocHandle doc = LoadXmlFile(path.c_str());
    ASSERT_NE(doc, 0u);
    ASSERT_EQ(RootAttr(doc, "name"), kName);
    // Adds a Cyrillic value after loading, so the save has to encode new text in the file's own
    // encoding and cannot pass by copying back the old bytes.
    XmlSetAttrStr(xmldoc_Root(doc), "step", "Шаг");
    ASSERT_EQ(SaveXmlFile(doc, path.c_str()), 0);
    xmldoc_Close(doc);

    // The bytes still match the declaration: Windows-1251, for Python's
    // parser as for ours.
    std::string bytes = ReadBytes(path);
    EXPECT_NE(bytes.find(kName), std::string::npos) << bytes;
    EXPECT_EQ(PythonReadsName(path), cp1251::ToUtf8(kName));
    doc = LoadXmlFile(path.c_str());
    ASSERT_NE(doc, 0u);
    EXPECT_EQ(RootAttr(doc, "name"), kName);
    EXPECT_EQ(RootAttr(doc, "step"), "Шаг");
    xmldoc_Close(doc);

    // A file that relies on the word "codepage" reads back as well.
    WriteBytes(path, "<?xml version=\"1.0\"?>\n<!-- codepage=Windows-1251 -->\n<VIR6483 name=\"" +
                         std::string(kName) + "\"/>\n");
    doc = LoadXmlFile(path.c_str());
    // Only the round trip is checked here; which encoding the save chooses for such a file is left
    // open.
    ASSERT_EQ(SaveXmlFile(doc, path.c_str()), 0);
    xmldoc_Close(doc);
    doc = LoadXmlFile(path.c_str());
    EXPECT_EQ(RootAttr(doc, "name"), kName);
    xmldoc_Close(doc);
}

TEST(XmlFiles, SaveNeverWritesThroughALinkBesideTheFile) {
    TempDir dir;
    std::string path = dir / "prog.qrx";
    std::string victim = dir / "victim.txt";
    WriteBytes(victim, "keep me");
    // A link where a save under a fixed temporary name would write.
    ASSERT_EQ(symlink(SysDiskPath(victim.c_str()).c_str(), SysDiskPath((path + ".~new").c_str()).c_str()), 0);
    XmlDocHandle doc = SampleDoc(1);
    ASSERT_EQ(SaveXmlFile(doc, path.c_str()), 0);
    // The first save creates the file and the second replaces it, so both ways of writing run with
    // the link in place.
    ASSERT_EQ(SaveXmlFile(doc, path.c_str()), 0);
    xmldoc_Close(doc);
    EXPECT_EQ(ReadBytes(victim), "keep me");
    EXPECT_EQ(CheckXmlFile(path.c_str()), 0);
    // The link is still there under its own name, and no further temporary file remains.
    EXPECT_EQ(FileNames(dir), (std::vector<std::string>{"prog.qrx", "prog.qrx.~new", "victim.txt"}));
}

TEST(XmlFiles, SaveThatFailsHalfWayKeepsTheOldFile) {
    TempDir dir;
    std::string path = dir / "prog.qrx";
    XmlDocHandle small = SampleDoc(1);
    ASSERT_EQ(SaveXmlFile(small, path.c_str()), 0);
    xmldoc_Close(small);
    std::string before = ReadBytes(path);
    ASSERT_LT(before.size(), 1000u);

    // A file-size limit makes the write of the big document stop part-way,
    // as a full disk would.
    XmlDocHandle big = SampleDoc(400);
    // Makes sure that the document is well over the 8192 bytes allowed below, so that the write
    // really is cut short.
    ASSERT_GT(xmldoc_TextLen(big, 1), 20000);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tight = saved;
    // Lowers the soft limit only. The hard limit stays as it was, which lets an unprivileged
    // process raise the soft one again afterwards.
    tight.rlim_cur = 8192;
    // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error that the save can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &tight);
    int result = SaveXmlFile(big, path.c_str());
    // The limit applies to the whole process, so it is restored before any expectation runs;
    // otherwise later file writes, the test program's own output included, could fail.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    xmldoc_Close(big);

    // The failed save must report -1, leave the old bytes as they were and remove whatever it had
    // written part-way.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(FileNames(dir), std::vector<std::string>{"prog.qrx"});
    EXPECT_EQ(CheckXmlFile(path.c_str()), 0);

    XmlDocHandle doc = SampleDoc(1);
    EXPECT_EQ(SaveXmlFile(doc, (dir / "no/such/folder/p.qrx").c_str()), -1);
    xmldoc_Close(doc);
}

// Gives each test its own document with an empty root. elem_ belongs to doc_ and must not be used
// after the document is closed.
class XmlElement : public ::testing::Test {
protected:
    void SetUp() override { doc_ = xmldoc_Create("root", nullptr, &elem_); }
    void TearDown() override { xmldoc_Close(doc_); }
    XmlDocHandle doc_ = 0;
    XmlElemHandle elem_ = 0;
};

TEST_F(XmlElement, TypedAttributes) {
    XmlSetAttrStr(elem_, "s", "текст");
    XmlSetAttrStr(elem_, "empty", nullptr);
    XmlSetAttrInt(elem_, "i", -42);
    XmlSetAttrDbl(elem_, "d", 1.23456789e-5);
    // Doubles are stored with eight significant digits: 1.23456789e-5 becomes 1.2345679e-05, which
    // is why the value read back below is the rounded one.
    EXPECT_STREQ(xmlelem_FindAttr(elem_, "d"), "1.2345679e-05");
    EXPECT_STREQ(xmlelem_FindAttr(elem_, "empty"), "");

    OperatorTexts said;
    char buffer[5];
    EXPECT_EQ(XmlGetAttrStr(elem_, "s", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "текс");  // cut to size - 1
    int i = 7;
    EXPECT_EQ(XmlGetAttrInt(elem_, "i", &i), 0);
    EXPECT_EQ(i, -42);
    // Numbers past the int range are held at its ends, never wrapped.
    for (auto [text, expected] : {std::pair{"4294967297", INT_MAX}, std::pair{"-99999999999999999999", INT_MIN},
                                  std::pair{" 17 Ом", 17}, std::pair{"x", 0}}) {
        XmlSetAttrStr(elem_, "big", text);
        EXPECT_EQ(XmlGetAttrInt(elem_, "big", &i), 0);
        EXPECT_EQ(i, expected) << text;
        EXPECT_EQ(XmlNeedAttrInt(elem_, "big", &i), 0);
        EXPECT_EQ(i, expected) << text;
    }
    double d = 0;
    EXPECT_EQ(XmlGetAttrDbl(elem_, "d", &d), 0);
    EXPECT_DOUBLE_EQ(d, 1.2345679e-5);
    int length = -1;
    EXPECT_EQ(XmlGetAttrLen(elem_, "s", &length), 0);
    // Counts characters without the terminator, so a buffer for the text needs one byte more.
    EXPECT_EQ(length, 5);

    // The getter frees what the pointer holds before storing a new copy, so it must be null or
    // come from MemAlloc, never be uninitialised. The second call below frees the first copy in
    // the same way, which leaves one MemFree for the last.
    char* copy = static_cast<char*>(MemAlloc(MEM_HERE, 3));  // freed by the getter
    EXPECT_EQ(XmlGetAttrAlloc(elem_, "s", &copy), 0);
    EXPECT_STREQ(copy, "текст");
    EXPECT_EQ(XmlNeedAttrAlloc(elem_, "s", &copy), 0);
    EXPECT_STREQ(copy, "текст");
    MemFree(copy);

    // Missing attributes, the optional getters silent: names are exact.
    EXPECT_EQ(XmlGetAttrStr(elem_, "S", buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(XmlGetAttrInt(elem_, "I", &i), -1);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(XmlGetAttrDbl(elem_, "none", &d), -1);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(XmlGetAttrLen(elem_, "none", &length), -1);
    EXPECT_EQ(length, 0);
    copy = static_cast<char*>(MemAlloc(MEM_HERE, 3));
    EXPECT_EQ(XmlGetAttrAlloc(elem_, "none", &copy), -1);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(said.Said(), "");
}

TEST_F(XmlElement, RequiredAttributesTellTheOperator) {
    OperatorTexts said;
    // The outputs start out non-empty so that the clearing on failure can be seen.
    int i = 5;
    EXPECT_EQ(XmlNeedAttrInt(elem_, "steptag", &i), -1);
    EXPECT_EQ(i, 0);
    char buffer[8] = "xx";
    EXPECT_EQ(XmlNeedAttrStr(elem_, "comment", buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "");
    double d = 1;
    EXPECT_EQ(XmlNeedAttrDbl(elem_, "norm", &d), -1);
    char* copy = nullptr;
    EXPECT_EQ(XmlNeedAttrAlloc(elem_, "a%sb", &copy), -1);  // a name is no format
    std::string text = said.Said();
    for (const char* name : {"steptag", "comment", "norm", "a%sb"})
        EXPECT_NE(text.find(std::string("Не найден атрибут: ") + name), std::string::npos) << text;
}

TEST_F(XmlElement, ErrorPopups) {
    OperatorTexts said;
    // A status of zero or more is handed back without a message; only the negative one below
    // produces a popup. Its text keeps the last part of the source path and shows the status as
    // 32-bit hexadecimal, so -1 reads 0xFFFFFFFF.
    EXPECT_EQ(CheckXmlStatus(3, "C:\\src\\Main", 12), 3);
    EXPECT_EQ(CheckXmlStatus(0, "Main", 12), 0);
    EXPECT_EQ(said.Said(), "");
    OperatorTexts said2;
    EXPECT_EQ(CheckXmlStatus(-1, "C:\\src\\Main", 12), -1);
    // Names are compared without regard to case here, unlike attribute names, which must match
    // exactly.
    EXPECT_EQ(ExpectXmlName("Step", "STEP"), 0);
    EXPECT_EQ(ExpectXmlName("step", "params"), -1);
    ReportXmlUnknownName("фигня");
    std::string text = said2.Said();
    EXPECT_NE(text.find("XML Error: Main-12 (0xFFFFFFFF):\n"), std::string::npos) << text;
    EXPECT_NE(text.find("XML Error: Неизвестный идентификатор step\nожидалось params"), std::string::npos);
    EXPECT_NE(text.find("XML Error: Неизвестный идентификатор фигня"), std::string::npos);
}

TEST_F(XmlElement, Navigation) {
    XmlElemHandle a = xmlelem_AddElem(doc_, elem_, "a");
    XmlElemHandle b = xmlelem_AddElem(doc_, elem_, "b");
    EXPECT_EQ(XmlNextElem(a), b);
    // A zero handle marks the end of the siblings.
    EXPECT_EQ(XmlNextElem(b), 0u);
    XmlSetAttrInt(a, "x", 1);
    XmlSetAttrInt(a, "y", 2);
    XmlAttrHandle x = xmlelem_FirstAttr(a);
    EXPECT_STREQ(xmlattr_Name(XmlNextAttr(x)), "y");
}

struct TextCase {
    const char* stored;
    const char* read;
    int controls;
};

// In the first row the opening line feed goes, and the smallest indentation, 4 columns, comes off
// each line: "a" moves to column 0, and "b" at column 6 keeps 2 blanks. The final line holds
// blanks only; it does not lower that minimum, and it vanishes with the last line feed.
const TextCase kTexts[] = {
    {"\n    a\n      b\n  ", "a\n  b", 0},
    {"x\n\n", "x\n", 0},                      // only the last line feed goes
    {"\n\tA\n\t\tB\n", "A\n    B", 0},        // tabs to columns of 4
    {"\n  a\n   \n  b", "a\n\nb", 0},         // a blank line loses its blanks
    {"\n  one\x01two\n  three", "one\x01two\nthree", 1},
    {"plain", "plain", 0},
    {"\n\n  a", "\n  a", 0},                  // an empty first line counts as column 0
};

TEST_F(XmlElement, DedentedElementTexts) {
    for (const auto& c : kTexts) {
        XmlSetText(elem_, c.stored);
        int before = XmlNonPrintableCount;
        int length = -1;
        EXPECT_EQ(XmlGetTextLen(elem_, &length), 0);
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.read))) << c.stored;
        EXPECT_EQ(XmlNonPrintableCount, before) << "measuring counts nothing";
        char text[64];
        // The buffer is exactly the measured length plus the terminator, so a length measured too
        // short would show up as a cut text.
        EXPECT_EQ(XmlGetText(elem_, text, length + 1), 0);
        EXPECT_STREQ(text, c.read) << c.stored;
        // The counter goes up by one for a text that contains control characters, whereas
        // DedentText returns how many characters there were.
        EXPECT_EQ(XmlNonPrintableCount - before, c.controls ? 1 : 0) << c.stored;
    }
    XmlSetText(elem_, "\nabcdef");
    char cut[4];
    EXPECT_EQ(XmlGetText(elem_, cut, sizeof cut), 0);
    EXPECT_STREQ(cut, "abc");

    char text[8] = "zz";
    int length = 9;
    XmlElemHandle empty = xmlelem_AddElem(doc_, elem_, "empty");
    // An element without text counts as a failure, and text and length are cleared just as for a
    // missing attribute.
    EXPECT_EQ(XmlGetText(empty, text, sizeof text), -1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(XmlGetTextLen(empty, &length), -1);
    EXPECT_EQ(length, 0);

    char many[] = "  a\x02\x03\n b";
    // The lines are indented by 2 and 1 blanks; the smaller amount comes off both, so the first
    // line keeps one blank.
    EXPECT_EQ(DedentText(many, sizeof many), 2);
    EXPECT_STREQ(many, " a\x02\x03\nb");
}

TEST(DedentText, AGrowingTextStaysInsideItsBuffer) {
    // Tabs of the indentation become blanks: six bytes grow to twelve.
    const char text[] = "x\n\t\ty\x01";
    std::vector<char> buffer(64, '#');
    std::memcpy(buffer.data(), text, sizeof text);
    // The size is 7, so 6 characters fit beside the terminator: "x", the line feed and 4 of the 8
    // blanks that the two tabs turn into.
    EXPECT_EQ(DedentText(buffer.data(), sizeof text), 1);  // every control counted, cut or not
    EXPECT_EQ(std::string(buffer.data()), "x\n    ");
    // The filler behind the stated size must be untouched, which proves that the growing text was
    // not written past its end.
    EXPECT_EQ(std::string(buffer.begin() + sizeof text, buffer.end()), std::string(64 - sizeof text, '#'));

    std::memcpy(buffer.data(), text, sizeof text);
    // A tab grows to at most four blanks, so four times the length plus a terminator is enough for
    // any text: here 25 bytes for a result of 12 characters.
    EXPECT_EQ(DedentText(buffer.data(), 4 * (sizeof text - 1) + 1), 1);
    EXPECT_EQ(std::string(buffer.data()), "x\n        y\x01");
    char none[] = "z";
    DedentText(none, 0);  // no room at all: nothing written
    EXPECT_EQ(none[0], 'z');
}

TEST_F(XmlElement, HexTexts) {
    unsigned char data[130];
    // The factor 37 is odd, so the 130 values all differ modulo 256 and a swapped or repeated byte
    // would be noticed.
    for (int i = 0; i < 130; ++i) data[i] = static_cast<unsigned char>(i * 37 + 1);
    ASSERT_EQ(XmlSetHexText(elem_, data, 64), 0);
    std::string text = xmlelem_GetText(elem_);
    // A row holds 64 bytes: 128 digits, with a line feed before the first row and one after each
    // full row, make 130 characters.
    EXPECT_EQ(text.size(), 130u);
    EXPECT_EQ(text.front(), '\n');
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.substr(1, 6), "01264B");

    ASSERT_EQ(XmlSetHexText(elem_, data, 65), 0);
    text = xmlelem_GetText(elem_);
    EXPECT_EQ(text.size(), 132u);
    EXPECT_EQ(text[129], '\n');
    // Byte 64 is 64 * 37 + 1 = 2369 = 0x941, of which the low eight bits, 0x41, are kept.
    EXPECT_EQ(text.substr(130), "41");  // byte 64, no final line feed

    ASSERT_EQ(XmlSetHexText(elem_, data, 130), 0);
    unsigned char back[130] = {};
    // Goes in as the room in the buffer and comes back as the number of bytes, so it has to be set
    // again before each call.
    int capacity = 130;
    EXPECT_EQ(XmlGetHexText(elem_, back, &capacity), 0);
    EXPECT_EQ(capacity, 130);
    EXPECT_EQ(std::memcmp(back, data, 130), 0);

    XmlSetText(elem_, "\n0102030405\n");
    capacity = 4;
    EXPECT_EQ(XmlGetHexText(elem_, back, &capacity), -1);
    // When the room is too small the call fails but reports the size needed, so a caller can
    // allocate that much and try again.
    EXPECT_EQ(capacity, 5);
    // Blanks and line feeds between the digits are skipped and both letter cases are accepted,
    // giving the four bytes 0A, 0B, 0C and 07.
    XmlSetText(elem_, "0A 0B\n0c7");  // a lone last digit is read alone
    capacity = 8;
    EXPECT_EQ(XmlGetHexText(elem_, back, &capacity), 0);
    EXPECT_EQ(capacity, 4);
    EXPECT_EQ(back[0], 0x0A);
    EXPECT_EQ(back[2], 0x0C);
    EXPECT_EQ(back[3], 0x07);
    // A character that is no hexadecimal digit makes the whole read fail, even after a valid byte.
    XmlSetText(elem_, "\n01GG\n");
    capacity = 8;
    EXPECT_EQ(XmlGetHexText(elem_, back, &capacity), -1);
    XmlElemHandle empty = xmlelem_AddElem(doc_, elem_, "e");
    EXPECT_EQ(XmlGetHexText(empty, back, &capacity), -1);
}

}  // namespace
