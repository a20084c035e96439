/*
 * Exercises a C-style XML library in which documents, elements and attributes are plain integer
 * handles and 0 means none. A test typically makes a document from a name, a text or a file, walks
 * or changes it through handles, and compares names, values or the whole printed text before
 * closing it. Strings inside a document are Windows-1251 bytes; a flag on parsing and on printing
 * asks for conversion from or to UTF-8. tinyxml2 and Python serve as independent judges of parse
 * errors, character tables and values read back. Closing a document or deleting an element makes
 * the handles below it stale, and much of the file checks that stale handles answer nothing.
 */
#include "qelxml/qelxml.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "platform/sys/bounds.h"
#include "test_paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

// Literals here are Windows-1251 bytes; UTF-8 input is written as escapes.

namespace {

// Prints in two steps, as a caller has to: ask for the length, then give a buffer one byte larger,
// since the size passed to xmldoc_ToText leaves out the closing NUL. The buffer is filled with
// 0x7F beforehand, so finding a NUL at its end proves that the library wrote it.
std::string Printed(XmlDocHandle doc, int utf8 = 0) {
    const int len = xmldoc_TextLen(doc, utf8);
    std::string buf(static_cast<size_t>(len) + 1, '\x7F');
    const int n = xmldoc_ToText(doc, utf8, buf.data(), len);
    EXPECT_EQ(n, len);
    EXPECT_EQ(buf[static_cast<size_t>(len)], '\0');
    buf.resize(static_cast<size_t>(n));
    return buf;
}

// Lets a null answer be compared and printed like any string. Null becomes "<null>", which keeps
// it apart from an empty value, and std::string is not built from a null pointer.
std::string Str(const char* s) {
    return s ? s : "<null>";
}

// Collects the names in document order by following siblings until the handle 0. Texts and
// comments do not appear, since the walk steps over them.
std::vector<std::string> ChildNames(XmlElemHandle parent) {
    std::vector<std::string> names;
    for (XmlElemHandle e = xmlelem_FirstChild(parent); e; e = xmlelem_Next(e))
        names.push_back(Str(xmlelem_Name(e)));
    return names;
}

// Gives each attribute as "name=value" in the order the library keeps them, so one comparison
// covers names, values and places.
std::vector<std::string> Attrs(XmlElemHandle elem) {
    std::vector<std::string> out;
    for (XmlAttrHandle a = xmlelem_FirstAttr(elem); a; a = xmlattr_Next(a))
        out.push_back(Str(xmlattr_Name(a)) + "=" + Str(xmlattr_Val(a)));
    return out;
}

// The script goes to the shell between single quotes, so it must not contain one itself; the
// scripts here use double quotes. The exit status is dropped and a failed popen gives an empty
// string, so a caller has to judge by the output whether Python ran.
std::string RunPython(const std::string& script) {
    const std::string cmd = "python3 -c '" + script + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p) return {};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
    return out;
}

// Turns pairs of hex digits into bytes, so "d081" gives the two bytes D0 81. An odd last digit is
// ignored and an empty input gives an empty string. Hex lets arbitrary bytes pass through a pipe
// and through splitting at blanks.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// A fresh folder per test, removed with what the test left in it.
class TempDir {
public:
    // mkdtemp writes the chosen name over the X's in place, so the template becomes the path. An
    // empty TMPDIR counts as unset. On failure path_ stays empty, which ok() reports; tests assert
    // it before they ask for a file, as a path made without a folder would begin at the file
    // system's root.
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qelxml-XXXXXX";
        if (mkdtemp(tmpl.data())) path_ = tmpl;
    }
    // Removes the files named through File() and then the folder. rmdir fails on a folder that is
    // not empty, so a file written under a path not taken from File() would leave the folder
    // behind.
    ~TempDir() {
        for (const std::string& f : files_) unlink(f.c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    // The path is noted for removal whether or not the file ever gets written; unlink on a missing
    // file merely fails.
    std::string File(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// Reads in binary mode, so carriage returns arrive as they are on disk. A file that cannot be
// opened gives the same empty string as an empty file.
std::string ReadBytes(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

}  // namespace

// ---- Creation --------------------------------------------------------------

TEST(QelxmlCreate, DeclarationWithAndWithoutEncoding) {
    XmlElemHandle root = 0;
    XmlDocHandle doc = xmldoc_Create("VIR6483", nullptr, &root);
    ASSERT_NE(doc, 0u);
    ASSERT_NE(root, 0u);
    EXPECT_EQ(root, xmldoc_Root(doc));
    EXPECT_EQ(Str(xmlelem_Name(root)), "VIR6483");
    // The line feed inside the root makes no text node.
    EXPECT_EQ(xmlelem_GetText(root), nullptr);
    EXPECT_EQ(xmlelem_FirstChild(root), 0u);
    EXPECT_EQ(Printed(doc), "<?xml version=\"1.0\"?>\n<VIR6483/>\n");
    xmldoc_Close(doc);

    // The third argument may be null when the caller does not want the root's handle.
    doc = xmldoc_Create("VIR6483", "Windows-1251", nullptr);
    ASSERT_NE(doc, 0u);
    EXPECT_EQ(Printed(doc), "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<VIR6483/>\n");
    xmldoc_Close(doc);
}

TEST(QelxmlCreate, TextLimitAndBadNames) {
    // 30 fixed bytes and the name twice must fit in 256; 12 more and the
    // encoding when there is one.
    struct Case {
        size_t nameLen;
        const char* encoding;
        bool made;
    } cases[] = {
        {113, nullptr, true},   {114, nullptr, false},
        {104, "UTF-8", true},   {105, "UTF-8", false},
    };
    // Without an encoding a name of 113 gives 30 + 2 * 113 = 256, which just fits, and 114 gives
    // 258. With "UTF-8" the sum is 30 + 12 + 5 + 2 * 104 = 255 for 104 and 257 for 105.
    for (const Case& c : cases) {
        // The handle starts as a value that is not 0, so a refusal passes only if xmldoc_Create
        // itself writes 0 there.
        XmlElemHandle root = 12345;
        XmlDocHandle doc = xmldoc_Create(std::string(c.nameLen, 'n').c_str(), c.encoding, &root);
        EXPECT_EQ(doc != 0, c.made) << c.nameLen;
        EXPECT_EQ(root != 0, c.made) << c.nameLen;
        if (doc) {
            EXPECT_EQ(std::string(xmlelem_Name(root)).size(), c.nameLen);
        }
        // Also runs for the refused cases, where doc is 0 and closing it does nothing.
        xmldoc_Close(doc);
    }
    for (const char* bad : {"", "1abc", "a b", "a><b", "a=b"}) {
        XmlElemHandle root = 12345;
        EXPECT_EQ(xmldoc_Create(bad, nullptr, &root), 0u) << bad;
        EXPECT_EQ(root, 0u) << bad;
    }
    EXPECT_EQ(xmldoc_Create(nullptr, nullptr, nullptr), 0u);
}

// ---- Parsing ---------------------------------------------------------------

TEST(QelxmlFromText, Windows1251TextIsTakenAsItIs) {
    // With the flag 0 the bytes are not converted: the one-byte Cyrillic letters of this literal
    // come back unchanged in names, values and text, while the entities are resolved.
    XmlDocHandle doc = xmldoc_FromText("<Шаг имя=\"Проверка\">&lt;Ёж&gt; &amp; ъ</Шаг>", 0);
    ASSERT_NE(doc, 0u);
    XmlElemHandle root = xmldoc_Root(doc);
    EXPECT_EQ(Str(xmlelem_Name(root)), "Шаг");
    EXPECT_EQ(Str(xmlelem_FindAttr(root, "имя")), "Проверка");
    EXPECT_EQ(Str(xmlelem_GetText(root)), "<Ёж> & ъ");
    xmldoc_Close(doc);

    for (const char* bad : {"", "<a>", "<a></b>", "text", "<a/><", "<a/>tail"})
        EXPECT_EQ(xmldoc_FromText(bad, 0), 0u) << bad;
    EXPECT_EQ(xmldoc_FromText(nullptr, 0), 0u);
    EXPECT_EQ(xmldoc_FromText(nullptr, 1), 0u);
    EXPECT_EQ(xmldoc_FromText("", 1), 0u);
}

// Whatever loads prints a text that loads again: after the root only
// comments and blanks are taken, not text, a second root or a stray end tag
// (after which tinyxml2 would stop reading and report success).
TEST(QelxmlFromText, NothingButCommentsAndBlanksAfterTheRoot) {
    // The last text holds things that look like end tags inside an attribute value, a CDATA
    // section and a comment. A check that merely searched for "</" after some point would refuse
    // it wrongly.
    for (const char* good : {"<a/>\n  \r\n", "<?xml version=\"1.0\"?>\n<!--x--><a>t</a>\n<!-- c -->\n\n",
                             "<a b=\"</c>\" d='/>'><![CDATA[</e>]]><!--</f>--></a>"}) {
        XmlDocHandle doc = xmldoc_FromText(good, 0);
        EXPECT_NE(doc, 0u) << good;
        xmldoc_Close(doc);
    }
    for (const char* bad : {"<a/>x</b>", "<a/></b>", "<a></a></a><!--x-->", "<a/>\n</a>tail",
                            "<a/><b/>", "<a/><?xml version=\"1.0\"?>", "<a/>x<!--c-->",
                            "<a/><!DOCTYPE a>", "<a/><![CDATA[x]]>", "</a><a/>",
                            // text on the top level, with or without a root
                            "x<a/>", "<!--c-->x<!--d-->", "<?x y?>t<![CDATA[<]]>", "B!-d<\n /r>ta"}) {
        // Both flag values are tried, so the rule has to hold on the path that converts first as
        // well as on the one that does not.
        EXPECT_EQ(xmldoc_FromText(bad, 0), 0u) << bad;
        EXPECT_EQ(xmldoc_FromText(bad, 1), 0u) << bad;
    }

    // The same rule through the file reader. testing::TempDir() is gtest's function for a shared
    // folder, not the class above, so the test removes its file itself.
    const std::string path = testing::TempDir() + "qelxml_stray_end.xml";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("<Program><Step/></Program>\r\ntext</Program>\r\n", f);
    std::fclose(f);
    EXPECT_EQ(xmldoc_FromFile(path.c_str()), 0u);
    std::remove(path.c_str());
}

TEST(QelxmlFromText, Utf8IsConvertedBeforeParsing) {
    struct Case {
        const char* utf8;
        const char* cp1251;
    } cases[] = {
        {"\xD0\x90\xE2\x80\x93\xD0\x91", "\xC0-\xC1"},  // А, en dash, Б
        {"\xE2\x88\x92" "5", "-5"},                   // minus sign
        {"\xD0\xB6\xE2\x80\xA6", "\xE6.."},           // ж and an ellipsis
        {"\xE2\x84\x96" "3", "\xB9" "3"},             // numero sign
        {"\xD0\x81\xD1\x91", "\xA8\xB8"},             // Ё ё
        {"\xC2\xB0\xC2\xB1", "\xB0\xB1"},             // degree, plus-minus
        {"caf\xC3\xA9", "caf?"},                      // é has no byte here
        {"\xF0\x9F\x98\x80!", "?!"},
    };
    for (const Case& c : cases) {
        // The same characters stand in an attribute and in the text, so both places have to show
        // the converted bytes.
        const std::string text = std::string("<a v=\"") + c.utf8 + "\">" + c.utf8 + "</a>";
        XmlDocHandle doc = xmldoc_FromText(text.c_str(), 1);
        ASSERT_NE(doc, 0u) << c.cp1251;
        XmlElemHandle a = xmldoc_Root(doc);
        EXPECT_EQ(Str(xmlelem_GetText(a)), c.cp1251);
        EXPECT_EQ(Str(xmlelem_FindAttr(a, "v")), c.cp1251);
        xmldoc_Close(doc);
    }
    // Without the flag the same bytes stay as they are.
    XmlDocHandle doc = xmldoc_FromText("<a>\xD0\x90</a>", 0);
    EXPECT_EQ(Str(xmlelem_GetText(xmldoc_Root(doc))), "\xD0\x90");
    xmldoc_Close(doc);
}

TEST(QelxmlFromText, WhiteSpaceBetweenTagsMakesNoTextButTextKeepsIt) {
    // Element a holds nothing but white space and so has no text at all, null and not "". Elements
    // b and c hold words, and their blanks and line feeds stay, including those before the tag
    // that follows.
    XmlDocHandle doc = xmldoc_FromText(
        "<?xml version=\"1.0\"?>\r\n<r>\r\n  <a>\n  </a>\n  <b>  two  words\n </b>\n  <c>x\n  <d/></c>\n</r>\n",
        0);
    ASSERT_NE(doc, 0u);
    XmlElemHandle r = xmldoc_Root(doc);
    EXPECT_EQ(xmlelem_GetText(r), nullptr);
    XmlElemHandle a = xmlelem_FirstChild(r);
    EXPECT_EQ(xmlelem_GetText(a), nullptr);
    XmlElemHandle b = xmlelem_Next(a);
    EXPECT_EQ(Str(xmlelem_GetText(b)), "  two  words\n ");
    XmlElemHandle c = xmlelem_Next(b);
    EXPECT_EQ(Str(xmlelem_GetText(c)), "x\n  ");
    xmldoc_Close(doc);
}

TEST(QelxmlFromFile, ReadsBytesUnchangedAndSkipsTheByteOrderMark) {
    XmlDocHandle doc = xmldoc_FromFile(Utf8Path(QRX_TEST_DATA_DIR, "/bom_utf8.xml").c_str());
    ASSERT_NE(doc, 0u);
    XmlElemHandle root = xmldoc_Root(doc);
    EXPECT_EQ(Str(xmlelem_Name(root)), "Program");
    // These are still UTF-8 bytes: reading a file takes no conversion flag, and neither the
    // byte-order mark nor the Cyrillic content makes the library convert.
    EXPECT_EQ(Str(xmlelem_FindAttr(root, "name")), "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB1\xD0\xB0");
    EXPECT_EQ(Str(xmlelem_GetText(xmlelem_FirstChild(root))), "\xD0\x90");
    xmldoc_Close(doc);

    EXPECT_EQ(xmldoc_FromFile(Utf8Path(QRX_TEST_DATA_DIR, "/no-such-file.xml").c_str()), 0u);
    EXPECT_EQ(xmldoc_FromFile(Utf8Path(QRX_TEST_DATA_DIR).c_str()), 0u);  // a folder
    EXPECT_EQ(xmldoc_FromFile(nullptr), 0u);
}

// What made no document is told as the parser found it: tinyxml2's own name
// of the error and its line, as tinyxml2 gives them for the same text; a
// text nested deeper than the bound (98 elements) is refused, one at the
// bound read; a success leaves nothing told. A device is no file to read.
TEST(QelxmlFromText, AFailedParseTellsWhyAndWhere) {
    // Builds depth elements one inside the other on the second line, after the declaration.
    auto nested = [](int depth) {
        std::string t = "<?xml version=\"1.0\"?>\n";
        for (int i = 0; i < depth; ++i) t += "<a>";
        for (int i = 0; i < depth; ++i) t += "</a>";
        return t;
    };
    const struct {
        const char* what;
        std::string text;
        bool parses;
    } cases[] = {
        {"mismatched", "<r>\n<a>\n</b>\n</r>", false},
        {"cut short", "<r>\n<a x=\"1\">\n<b", false},
        {"an attribute without quotes", "<r>\n\n<a x=1/></r>", false},
        {"nested past the bound", nested(XML_DEPTH_MAX + 1), false},
        {"nested to the bound", nested(XML_DEPTH_MAX), true},
        {"nested a million deep", nested(1000000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XmlDocHandle doc = xmldoc_FromText(c.text.c_str(), 0);
        // Starts as -1, which is no line number, so the comparison below shows that the call
        // stored one.
        int line = -1;
        // Copied right after the parse it belongs to, because later calls of the library, such as
        // the next parse, replace what is told.
        const std::string reason = xmldoc_LastError(&line);
        EXPECT_EQ(doc != 0, c.parses);
        tinyxml2::XMLDocument judge;
        judge.Parse(c.text.c_str());
        // tinyxml2 must refuse the same texts as the library, the one nested one level past
        // XML_DEPTH_MAX included, so that bound and tinyxml2's own depth limit have to agree.
        // Changing one without the other fails here.
        EXPECT_EQ(judge.Error(), !c.parses);
        if (c.parses) {
            EXPECT_EQ(reason, "");
        } else {
            // rfind with position 0 can match at the start alone, so this asks that the reason
            // begin with tinyxml2's error name; the library may add more after it.
            EXPECT_EQ(reason.rfind(judge.ErrorName(), 0), 0u) << reason;
            EXPECT_EQ(line, judge.ErrorLineNum()) << reason;
        }
        xmldoc_Close(doc);
    }
    // What qelxml refuses of its own: markup after the root, an empty text.
    EXPECT_EQ(xmldoc_FromText("<r/>\n<s/>", 0), 0u);
    // tinyxml2 alone would accept a second root, so this refusal has wording of the library's own
    // and no name to compare with.
    EXPECT_NE(std::string(xmldoc_LastError(nullptr)).find("after the root element"), std::string::npos);
    EXPECT_EQ(xmldoc_FromText("", 0), 0u);
    EXPECT_EQ(std::string(xmldoc_LastError(nullptr)), "XML_ERROR_EMPTY_DOCUMENT");
    // The device would deliver bytes without end, so it has to be refused by its type; reading to
    // the end of it would never finish.
    EXPECT_EQ(xmldoc_FromFile("/dev/zero"), 0u);
    EXPECT_NE(std::string(xmldoc_LastError(nullptr)).find("not a regular file"), std::string::npos);
}

// ---- Navigation ------------------------------------------------------------

TEST(QelxmlNavigation, ElementsOnlyAndStableHandles) {
    // Texts and comments are placed between the elements on purpose: the walk from a to b to c has
    // to skip them.
    XmlDocHandle doc = xmldoc_FromText(
        "<?xml version=\"1.0\"?><!-- head --><r>text<a/><!-- c -->mid<b><x/></b>tail<c/></r>", 0);
    ASSERT_NE(doc, 0u);
    XmlElemHandle r = xmldoc_Root(doc);
    EXPECT_EQ(Str(xmlelem_Name(r)), "r");
    EXPECT_EQ(xmlelem_FirstChild(doc), r);  // a document is searched like an element
    EXPECT_EQ(xmlelem_Name(doc), nullptr);
    EXPECT_EQ(ChildNames(r), (std::vector<std::string>{"a", "b", "c"}));
    XmlElemHandle a = xmlelem_FirstChild(r);
    EXPECT_EQ(xmlelem_FirstChild(a), 0u);
    XmlElemHandle b = xmlelem_Next(a);
    EXPECT_EQ(ChildNames(b), (std::vector<std::string>{"x"}));
    EXPECT_EQ(xmlelem_Next(xmlelem_Next(b)), 0u);
    EXPECT_EQ(xmlelem_Next(r), 0u);
    // One node answers with one handle.
    EXPECT_EQ(xmlelem_FirstChild(r), a);
    EXPECT_EQ(xmldoc_Root(doc), r);
    EXPECT_NE(a, b);
    xmldoc_Close(doc);

    // A document without a root element still loads. Its handle is valid, and asking for the root
    // gives 0, so callers must check the root separately.
    doc = xmldoc_FromText("<!-- only a comment -->", 0);
    ASSERT_NE(doc, 0u);
    EXPECT_EQ(xmldoc_Root(doc), 0u);
    xmldoc_Close(doc);
}

TEST(QelxmlAddElem, AppendsLastAndStaysOutOfAnotherDocument) {
    XmlElemHandle root = 0;
    XmlDocHandle doc = xmldoc_Create("r", nullptr, &root);
    XmlElemHandle a = xmlelem_AddElem(doc, root, "a");
    xmlelem_AddElem(doc, root, "b");
    xmlelem_AddElem(doc, a, "inner");
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ChildNames(a), (std::vector<std::string>{"inner"}));
    EXPECT_EQ(Printed(doc), "<?xml version=\"1.0\"?>\n<r>\n    <a>\n        <inner/>\n    </a>\n    <b/>\n</r>\n");

    XmlElemHandle otherRoot = 0;
    XmlDocHandle other = xmldoc_Create("o", nullptr, &otherRoot);
    // The document and the parent do not match here. The element is created in doc but attached to
    // neither tree: it has a handle and a name, yet no parent lists it. Its life follows doc, so
    // closing the other document leaves it alone and closing doc ends it.
    XmlElemHandle loose = xmlelem_AddElem(doc, otherRoot, "loose");
    ASSERT_NE(loose, 0u);
    EXPECT_EQ(Str(xmlelem_Name(loose)), "loose");
    EXPECT_EQ(xmlelem_FirstChild(otherRoot), 0u);
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"a", "b"}));
    xmldoc_Close(other);
    EXPECT_EQ(Str(xmlelem_Name(loose)), "loose");  // it belongs to doc
    xmldoc_Close(doc);
    EXPECT_EQ(xmlelem_Name(loose), nullptr);

    EXPECT_EQ(xmlelem_AddElem(0, root, "x"), 0u);
}

// ---- Attributes ------------------------------------------------------------

TEST(QelxmlAttributes, SetKeepsPlaceAndAppendsNew) {
    XmlDocHandle doc = xmldoc_FromText("<a x=\"1\" y=\"&lt;2&gt;\" z=\"3\"/>", 0);
    XmlElemHandle a = xmldoc_Root(doc);
    EXPECT_EQ(Attrs(a), (std::vector<std::string>{"x=1", "y=<2>", "z=3"}));
    // Setting an existing name changes the value where it stands, and a new name goes to the end.
    // An empty value keeps the attribute: x remains as "x=" and is not removed.
    xmlelem_SetAttr(a, "y", "Два & \"три\"");
    xmlelem_SetAttr(a, "new", "4");
    xmlelem_SetAttr(a, "x", "");
    EXPECT_EQ(Attrs(a), (std::vector<std::string>{"x=", "y=Два & \"три\"", "z=3", "new=4"}));
    EXPECT_EQ(Printed(doc), "<a x=\"\" y=\"Два &amp; &quot;три&quot;\" z=\"3\" new=\"4\"/>\n");

    XmlAttrHandle z = xmlattr_Next(xmlattr_Next(xmlelem_FirstAttr(a)));
    EXPECT_EQ(Str(xmlattr_Name(z)), "z");
    // The change is made through the attribute's handle and read back by name through the element,
    // so both ways must reach the same attribute.
    xmlattr_SetVal(z, "Ёлка");
    EXPECT_EQ(Str(xmlelem_FindAttr(a, "z")), "Ёлка");
    EXPECT_EQ(xmlelem_FirstAttr(a), xmlelem_FirstAttr(a));

    EXPECT_EQ(xmlelem_FindAttr(a, "Z"), nullptr);  // case counts
    // "ne" is the beginning of the attribute "new"; names have to match over their full length.
    EXPECT_EQ(xmlelem_FindAttr(a, "ne"), nullptr);
    EXPECT_EQ(xmlelem_FindAttr(a, nullptr), nullptr);
    // A null name adds nothing, so the count stays at the three original attributes and the one
    // appended.
    xmlelem_SetAttr(a, nullptr, "v");
    EXPECT_EQ(Attrs(a).size(), 4u);

    XmlElemHandle bare = xmlelem_AddElem(doc, a, "b");
    EXPECT_EQ(xmlelem_FirstAttr(bare), 0u);
    xmldoc_Close(doc);
}

// ---- Texts -----------------------------------------------------------------

TEST(QelxmlTexts, ReplaceOrInsertFirstText) {
    // The four children cover the cases of a first child: a text, an element, none, and a comment.
    // GetText looks at the first child alone, so "after" and "y" are not found although they are
    // texts of their elements.
    XmlDocHandle doc = xmldoc_FromText("<r><t>old</t><e><b/>after</e><n/><c><!--x-->y</c></r>", 0);
    XmlElemHandle t = xmlelem_FirstChild(xmldoc_Root(doc));
    XmlElemHandle e = xmlelem_Next(t);
    XmlElemHandle n = xmlelem_Next(e);
    XmlElemHandle c = xmlelem_Next(n);

    EXPECT_EQ(Str(xmlelem_GetText(t)), "old");
    EXPECT_EQ(xmlelem_GetText(e), nullptr);  // first child is an element
    EXPECT_EQ(xmlelem_GetText(n), nullptr);
    EXPECT_EQ(xmlelem_GetText(c), nullptr);  // first child is a comment

    std::string text = "new <text> & more";
    xmlelem_SetText(t, text.c_str());
    text.assign(text.size(), '#');  // the library keeps its own copy
    EXPECT_EQ(Str(xmlelem_GetText(t)), "new <text> & more");

    // The first child is not a text, so the new one goes in front of it. The element b and the
    // later text "after" stay, as the printed result shows.
    xmlelem_SetText(e, "before");
    EXPECT_EQ(Str(xmlelem_GetText(e)), "before");
    EXPECT_EQ(ChildNames(e), (std::vector<std::string>{"b"}));
    xmlelem_SetText(n, "Ёж");
    EXPECT_EQ(Printed(doc),
              "<r>\n    <t>new &lt;text&gt; &amp; more</t>\n    <e>before<b/>after</e>\n"
              "    <n>Ёж</n>\n    <c>\n        <!--x-->y</c>\n</r>\n");
    xmldoc_Close(doc);
}

// ---- Printing --------------------------------------------------------------

TEST(QelxmlPrinting, LengthWithAndWithoutConversion) {
    XmlElemHandle root = 0;
    XmlDocHandle doc = xmldoc_Create("r", nullptr, &root);
    xmlelem_SetText(root, "Ё");  // the only byte above 0x7F
    const int plain = xmldoc_TextLen(doc, 0);
    EXPECT_EQ(plain, static_cast<int>(std::strlen("<?xml version=\"1.0\"?>\n<r>Ё</r>\n")));
    // The letter is one byte in Windows-1251 and the two bytes D0 81 in UTF-8, so the converted
    // length grows by one. TextLen has to count the result of the conversion, since callers size
    // their buffer by it.
    EXPECT_EQ(xmldoc_TextLen(doc, 1), plain + 1);
    EXPECT_EQ(Printed(doc, 1), "<?xml version=\"1.0\"?>\n<r>\xD0\x81</r>\n");

    xmlelem_SetText(root, "a\x98z");  // undefined in the code page: dropped
    EXPECT_EQ(xmldoc_TextLen(doc, 1), xmldoc_TextLen(doc, 0) - 1);
    EXPECT_EQ(Printed(doc, 1), "<?xml version=\"1.0\"?>\n<r>az</r>\n");

    xmlelem_SetText(root, "№…—");  // one byte each, three in UTF-8
    // Three characters grow from one byte to three each, which adds 3 * 2 = 6.
    EXPECT_EQ(xmldoc_TextLen(doc, 1), xmldoc_TextLen(doc, 0) + 6);
    xmldoc_Close(doc);
}

TEST(QelxmlPrinting, CopiesAreTruncatedToSize) {
    XmlDocHandle doc = xmldoc_FromText("<a>Пример текста</a>", 0);
    const std::string full = Printed(doc);
    const std::string fullUtf8 = Printed(doc, 1);
    ASSERT_EQ(full, "<a>Пример текста</a>\n");
    for (int utf8 : {0, 1}) {
        const std::string& want = utf8 ? fullUtf8 : full;
        // The cut is made by bytes, not by characters. In UTF-8 the text opens with three bytes of
        // tag and two for the first letter, so a size of 5 ends between letters and a size of 6
        // splits the second letter in half.
        for (int size : {0, 1, 5, 6, static_cast<int>(want.size()) - 1, static_cast<int>(want.size()),
                         static_cast<int>(want.size()) + 10}) {
            // The extra room keeps the byte after the NUL inside the buffer even when the whole
            // text is copied, so the check for a write past the end reads valid memory.
            std::string buf(want.size() + 20, '\x7F');
            const int n = xmldoc_ToText(doc, utf8, buf.data(), size);
            const size_t copied = std::min(want.size(), static_cast<size_t>(size));
            EXPECT_EQ(n, static_cast<int>(copied)) << size;
            EXPECT_EQ(buf.substr(0, copied), want.substr(0, copied)) << size;
            EXPECT_EQ(buf[copied], '\0') << size;
            EXPECT_EQ(buf[copied + 1], '\x7F') << size;  // nothing past the NUL
        }
    }
    char buf[4] = "xyz";
    // A negative size returns 0 and leaves the buffer untouched, unlike a size of 0, which still
    // writes the NUL.
    EXPECT_EQ(xmldoc_ToText(doc, 0, buf, -1), 0);
    EXPECT_STREQ(buf, "xyz");
    EXPECT_EQ(xmldoc_ToText(doc, 0, nullptr, 10), 0);
    xmldoc_Close(doc);
}

// ---- Saving ----------------------------------------------------------------

TEST(QelxmlSaveFile, TextModeWritesCrLfAndWindows1251) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    XmlDocHandle doc = xmldoc_FromText("<r><s имя=\"Ом\">две\nстроки</s></r>", 0);
    const std::string path = dir.File("out.xml");
    ASSERT_EQ(xmldoc_SaveFile(doc, path.c_str()), 0);
    const std::string bytes = ReadBytes(path);
    // Each line feed becomes CR LF, the one inside the text as well as those added by the printer.
    // The Cyrillic bytes are written as they are held, without conversion.
    EXPECT_EQ(bytes, "<r>\r\n    <s имя=\"Ом\">две\r\nстроки</s>\r\n</r>\r\n");

    // Saving again truncates; reading back gives the same document.
    XmlElemHandle s = xmlelem_FirstChild(xmldoc_Root(doc));
    // The new text is shorter than the old one, so a file that was not truncated would show the
    // tail of the first save.
    xmlelem_SetText(s, "x");
    ASSERT_EQ(xmldoc_SaveFile(doc, path.c_str()), 0);
    EXPECT_EQ(ReadBytes(path), "<r>\r\n    <s имя=\"Ом\">x</s>\r\n</r>\r\n");
    XmlDocHandle back = xmldoc_FromFile(path.c_str());
    ASSERT_NE(back, 0u);
    EXPECT_EQ(Printed(back), Printed(doc));
    xmldoc_Close(back);
    xmldoc_Close(doc);
}

TEST(QelxmlSaveFile, FailuresAreReported) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    XmlDocHandle doc = xmldoc_Create("r", nullptr, nullptr);
    EXPECT_EQ(xmldoc_SaveFile(doc, nullptr), 4);
    EXPECT_EQ(xmldoc_SaveFile(doc, dir.File("no-folder/out.xml").c_str()), 4);
    // The write fails only when it is flushed: still no success.
    if (access("/dev/full", W_OK) == 0) {
        // The device opens normally and refuses the data when it is written out, so the library
        // has to look at the result of flushing or closing, not just at the buffered writes.
        EXPECT_EQ(xmldoc_SaveFile(doc, "/dev/full"), 4);
    }
    const std::string path = dir.File("closed.xml");
    xmldoc_Close(doc);
    EXPECT_LT(xmldoc_SaveFile(doc, path.c_str()), 0);
    // The handle is checked before the file is opened: a stale document must not leave an empty
    // file or cut an existing one.
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
}

// ---- Handle validity -------------------------------------------------------

TEST(QelxmlHandles, ClosedDocumentAnswersNothing) {
    XmlDocHandle doc = xmldoc_FromText("<r a=\"1\"><c>t</c></r>", 0);
    XmlElemHandle r = xmldoc_Root(doc);
    XmlElemHandle c = xmlelem_FirstChild(r);
    XmlAttrHandle a = xmlelem_FirstAttr(r);
    ASSERT_TRUE(doc && r && c && a);
    xmldoc_Close(doc);

    EXPECT_EQ(xmldoc_Root(doc), 0u);
    EXPECT_EQ(xmldoc_TextLen(doc, 0), 0);
    char buf[8] = "x";
    // A stale document still gets the buffer terminated, so a caller that ignores the result reads
    // an empty string and not what was there before.
    EXPECT_EQ(xmldoc_ToText(doc, 0, buf, 7), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(xmlelem_Name(r), nullptr);
    EXPECT_EQ(xmlelem_GetText(c), nullptr);
    EXPECT_EQ(xmlelem_FirstChild(r), 0u);
    EXPECT_EQ(xmlelem_Next(c), 0u);
    EXPECT_EQ(xmlelem_FirstAttr(r), 0u);
    EXPECT_EQ(xmlelem_FindAttr(r, "a"), nullptr);
    EXPECT_EQ(xmlattr_Name(a), nullptr);
    EXPECT_EQ(xmlattr_Val(a), nullptr);
    EXPECT_EQ(xmlattr_Next(a), 0u);
    EXPECT_EQ(xmlelem_AddElem(doc, r, "n"), 0u);
    // Changes through stale handles do nothing.
    xmlelem_SetText(c, "x");
    xmlelem_SetAttr(r, "b", "2");
    xmlattr_SetVal(a, "3");
    xmldoc_DelElem(doc, c);
    xmldoc_Close(doc);
    xmldoc_Close(0);

    // A new document does not answer to the old handles.
    XmlDocHandle next = xmldoc_FromText("<r a=\"1\"><c>t</c></r>", 0);
    XmlElemHandle nr = xmldoc_Root(next);
    for (uint32_t old : {doc, r, c, a}) {
        EXPECT_NE(next, old);
        EXPECT_NE(nr, old);
    }
    EXPECT_EQ(xmlelem_Name(r), nullptr);
    xmldoc_Close(next);
}

TEST(QelxmlHandles, DeletedElementTakesItsSubtreeAlong) {
    XmlDocHandle doc = xmldoc_FromText("<r><a k=\"v\"><b><c/></b><d/></a><e/></r>", 0);
    XmlElemHandle r = xmldoc_Root(doc);
    XmlElemHandle a = xmlelem_FirstChild(r);
    XmlAttrHandle k = xmlelem_FirstAttr(a);
    XmlElemHandle b = xmlelem_FirstChild(a);
    XmlElemHandle c = xmlelem_FirstChild(b);
    XmlElemHandle d = xmlelem_Next(b);
    XmlElemHandle e = xmlelem_Next(a);

    // Removing one element must end the handles of its descendants and of its attribute too, while
    // its sibling e and its parent go on answering.
    xmldoc_DelElem(0, a);  // the element's own document is used
    for (uint32_t gone : {a, b, c, d}) EXPECT_EQ(xmlelem_Name(gone), nullptr);
    EXPECT_EQ(xmlattr_Val(k), nullptr);
    EXPECT_EQ(xmlattr_Name(k), nullptr);
    EXPECT_EQ(Str(xmlelem_Name(e)), "e");
    EXPECT_EQ(xmlelem_FirstChild(r), e);
    EXPECT_EQ(Printed(doc), "<r>\n    <e/>\n</r>\n");
    xmldoc_DelElem(doc, a);  // stale: nothing happens
    xmldoc_DelElem(doc, k);  // not an element
    xmldoc_DelElem(doc, doc);  // a document is closed, never deleted
    EXPECT_EQ(xmldoc_Root(doc), r);

    // New nodes may reuse the freed memory but never the old handles.
    for (int i = 0; i < 20; ++i) {
        // Repeated allocation after the deletion makes it likely that freed nodes are reused,
        // which is where a handle derived from an address would come up a second time.
        XmlElemHandle n = xmlelem_AddElem(doc, r, "n");
        xmlelem_SetAttr(n, "k", "v");
        for (uint32_t old : {a, b, c, d, k}) {
            EXPECT_NE(n, old);
            EXPECT_NE(xmlelem_FirstAttr(n), old);
        }
    }
    // Deleting the root leaves the document open but without a root, and the child e goes with it.
    // The document's handle is still valid and still has to be closed.
    xmldoc_DelElem(doc, r);
    EXPECT_EQ(xmldoc_Root(doc), 0u);
    EXPECT_EQ(xmlelem_Name(e), nullptr);
    xmldoc_Close(doc);
}

// Thousands of handles in two documents at once, half of them deleted on
// the way: every live one keeps answering with its own node, no dead one
// answers, and none is given twice.
TEST(QelxmlHandles, ManyHandlesStayDistinctThroughDeletions) {
    constexpr int kCount = 3000;
    std::string text = "<r>";
    for (int i = 0; i < kCount; ++i) text += "<e" + std::to_string(i) + " i=\"" + std::to_string(i) + "\"/>";
    text += "</r>";
    XmlDocHandle docs[2] = {xmldoc_FromText(text.c_str(), 0), xmldoc_FromText(text.c_str(), 0)};
    std::vector<XmlElemHandle> elems[2];
    std::vector<XmlAttrHandle> attrs[2];
    // One set takes the handles of both documents and of all kinds, so a number given to an
    // attribute may not also belong to an element or a document. Deleted handles stay in the set,
    // which makes the later inserts fail if a dead number is given out again.
    std::set<uint32_t> seen;
    for (int d = 0; d < 2; ++d) {
        ASSERT_NE(docs[d], 0u);
        seen.insert(docs[d]);
        for (XmlElemHandle e = xmlelem_FirstChild(xmldoc_Root(docs[d])); e; e = xmlelem_Next(e)) {
            elems[d].push_back(e);
            attrs[d].push_back(xmlelem_FirstAttr(e));
            EXPECT_TRUE(seen.insert(e).second);
            EXPECT_TRUE(seen.insert(attrs[d].back()).second);
        }
        ASSERT_EQ(elems[d].size(), static_cast<size_t>(kCount));
    }
    // The handles were collected before any deletion, so the loop does not depend on walking a
    // list while its elements disappear.
    for (int i = 0; i < kCount; i += 2) xmldoc_DelElem(docs[0], elems[0][i]);
    for (int i = 0; i < kCount; ++i) {
        const std::string name = "e" + std::to_string(i);
        if (i % 2 == 0) {
            EXPECT_EQ(xmlelem_Name(elems[0][i]), nullptr) << i;
            EXPECT_EQ(xmlattr_Val(attrs[0][i]), nullptr) << i;
        } else {
            EXPECT_EQ(Str(xmlelem_Name(elems[0][i])), name);
            EXPECT_EQ(Str(xmlattr_Val(attrs[0][i])), std::to_string(i));
        }
        // The second document has equal names at equal places and loses nothing; a deletion that
        // reached the wrong document would show here.
        EXPECT_EQ(Str(xmlelem_Name(elems[1][i])), name);
    }
    // A second walk answers with the same handles; new nodes get new ones.
    size_t k = 1;
    // The even elements are gone, so the survivors are numbers 1, 3, 5 and so on, and k moves by
    // two for each step of the walk.
    for (XmlElemHandle e = xmlelem_FirstChild(xmldoc_Root(docs[0])); e; e = xmlelem_Next(e), k += 2)
        ASSERT_EQ(e, elems[0][k]);
    for (int i = 0; i < 500; ++i) EXPECT_TRUE(seen.insert(xmlelem_AddElem(docs[0], xmldoc_Root(docs[0]), "n")).second);
    xmldoc_Close(docs[0]);
    // Closing the first document ends its remaining handles, while the second one keeps answering
    // until it is closed as well.
    for (int i = 1; i < kCount; i += 2) EXPECT_EQ(xmlelem_Name(elems[0][i]), nullptr) << i;
    EXPECT_EQ(Str(xmlattr_Val(attrs[1][kCount - 1])), std::to_string(kCount - 1));
    xmldoc_Close(docs[1]);
    EXPECT_EQ(xmlelem_Name(elems[1][0]), nullptr);
}

TEST(QelxmlHandles, KindsAreNotMixedUp) {
    XmlDocHandle doc = xmldoc_FromText("<r a=\"1\"><c/></r>", 0);
    XmlElemHandle r = xmldoc_Root(doc);
    XmlAttrHandle a = xmlelem_FirstAttr(r);
    // A live handle of the wrong kind is treated like a stale one: element calls answer nothing
    // for an attribute, and attribute calls nothing for an element.
    EXPECT_EQ(xmlelem_Name(a), nullptr);
    EXPECT_EQ(xmlelem_FirstChild(a), 0u);
    EXPECT_EQ(xmlattr_Name(r), nullptr);
    EXPECT_EQ(xmlattr_Next(r), 0u);
    EXPECT_EQ(xmldoc_TextLen(r, 0), 0);
    EXPECT_EQ(xmlelem_Next(doc), 0u);
    EXPECT_EQ(xmlelem_GetText(doc), nullptr);
    // Closing must not fall back to the document that owns the handle; if it did, the element r
    // and the document checked below would be gone.
    xmldoc_Close(r);  // not a document: ignored
    xmldoc_Close(a);
    EXPECT_EQ(Str(xmlelem_Name(r)), "r");
    EXPECT_GT(xmldoc_TextLen(doc, 0), 0);
    EXPECT_EQ(xmldoc_Root(0), 0u);
    EXPECT_EQ(xmlelem_Name(0), nullptr);
    EXPECT_EQ(xmlattr_Val(0), nullptr);
    xmldoc_Close(doc);
}

TEST(QelxmlHandles, DocumentsOfDifferentThreadsDoNotMeet) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 150;
    std::vector<std::thread> threads;
    // One counter per thread, each written by its own thread alone and read after the join, so no
    // lock is needed. Counting also keeps the gtest checks out of the worker threads.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            const std::string tag = "t" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                XmlElemHandle root = 0;
                XmlDocHandle doc = xmldoc_Create(tag.c_str(), nullptr, &root);
                std::vector<XmlElemHandle> items;
                for (int j = 0; j < 10; ++j) {
                    XmlElemHandle e = xmlelem_AddElem(doc, root, "item");
                    xmlelem_SetAttr(e, "n", (tag + "-" + std::to_string(j)).c_str());
                    items.push_back(e);
                }
                xmldoc_DelElem(doc, items[3]);
                int j = 0;
                for (XmlElemHandle e = xmlelem_FirstChild(root); e; e = xmlelem_Next(e), ++j) {
                    // Item 3 was deleted, so the walk goes 0, 1, 2 and then 4. The index skips 3
                    // and, after the nine remaining items, ends at 10. A lost or extra item leaves
                    // another value.
                    if (j == 3) ++j;
                    if (Str(xmlelem_FindAttr(e, "n")) != tag + "-" + std::to_string(j)) ++failures[t];
                }
                if (j != 10 || Str(xmlelem_Name(root)) != tag) ++failures[t];
                xmldoc_Close(doc);
                // Other threads are creating documents meanwhile, so a number given out again too
                // early could make these closed handles answer with a foreign node.
                if (xmlelem_Name(root) || xmlelem_Name(items[0])) ++failures[t];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// ---- Conversion tables against Python's codec ------------------------------

TEST(QelxmlConversion, Utf8ToCp1251MatchesPythonCodec) {
    // Every code point of two-byte UTF-8 and of the 0xE2 lead: the code page's
    // byte where Python's cp1251 has one, '?' elsewhere (U+0080..U+00FF
    // included), except the dashes and the ellipsis written in ASCII.
    const std::string table = RunPython(
        "import sys\n"
        "for cp in list(range(0x80, 0x800)) + list(range(0x2000, 0x3000)):\n"
        "    ch = chr(cp)\n"
        "    try: b = ch.encode(\"cp1251\")\n"
        "    except UnicodeEncodeError: b = b\"?\"\n"
        "    print(\"%04X %s %s\" % (cp, ch.encode(\"utf-8\").hex(), b.hex()))\n");
    struct Row {
        unsigned cp;
        std::string utf8, want;
    };
    std::vector<Row> rows;
    std::istringstream in(table);
    std::string cp, utf8, want;
    // Each line holds the code point in hex, its UTF-8 bytes and the expected byte, the last two
    // in hex as well, so splitting at white space cannot damage them.
    while (in >> cp >> utf8 >> want) rows.push_back({static_cast<unsigned>(std::stoul(cp, nullptr, 16)),
                                                     FromHex(utf8), FromHex(want)});
    // 0x80 to 0x7FF are 1920 code points and 0x2000 to 0x2FFF are 4096, together 6016 rows. Fewer
    // mean that Python or its codec did not work, and the comparison would then pass over missing
    // rows.
    ASSERT_EQ(rows.size(), 0x780u + 0x1000u) << "python3 with its cp1251 codec is needed";

    std::string text = "<t>";
    // Every character gets an element of its own, so one wrong conversion shows at its code point
    // and does not shift the others.
    for (const Row& r : rows) text += "<c>" + r.utf8 + "</c>";
    text += "</t>";
    XmlDocHandle doc = xmldoc_FromText(text.c_str(), 1);
    ASSERT_NE(doc, 0u);
    int mapped = 0;
    XmlElemHandle c = xmlelem_FirstChild(xmldoc_Root(doc));
    for (const Row& r : rows) {
        std::string want = r.want;
        // Python's codec has bytes for the en dash and the ellipsis and none for the minus sign,
        // so its answer is replaced for these three before the comparison.
        if (r.cp == 0x2013 || r.cp == 0x2212) want = "-";
        if (r.cp == 0x2026) want = "..";
        if (want != "?") ++mapped;
        ASSERT_NE(c, 0u);
        EXPECT_EQ(Str(xmlelem_GetText(c)), want) << std::hex << "U+" << r.cp;
        c = xmlelem_Next(c);
    }
    EXPECT_EQ(c, 0u);
    // The count guards against a table that is "?" throughout. The upper half has 128 bytes;
    // without 0x98 that is 127, and the minus sign adds one that Python's table lacks.
    EXPECT_EQ(mapped, 127 + 1);  // the upper half but 0x98, and the minus sign
    xmldoc_Close(doc);
}

TEST(QelxmlConversion, Cp1251ToUtf8MatchesPythonCodec) {
    const std::string want = RunPython(
        "import sys\n"
        "sys.stdout.buffer.write(bytes(range(0x80, 0x100)).decode(\"cp1251\", \"ignore\").encode(\"utf-8\"))\n");
    // Python decodes with "ignore", which drops the undefined byte 0x98. The library has to drop
    // it too when printing UTF-8, while the unconverted print below keeps all 128 bytes.
    ASSERT_FALSE(want.empty()) << "python3 with its cp1251 codec is needed";
    std::string all;
    for (int b = 0x80; b < 0x100; ++b) all += static_cast<char>(b);
    XmlElemHandle root = 0;
    XmlDocHandle doc = xmldoc_Create("r", nullptr, &root);
    xmlelem_SetText(root, all.c_str());
    EXPECT_EQ(Printed(doc, 1), "<?xml version=\"1.0\"?>\n<r>" + want + "</r>\n");
    EXPECT_EQ(Printed(doc, 0), "<?xml version=\"1.0\"?>\n<r>" + all + "</r>\n");
    xmldoc_Close(doc);
}

TEST(QelxmlConversion, RussianTextBothWaysMatchesPythonCodec) {
    // Words of letters with single blanks, signs and Latin letters between
    // them, as step texts are: Python makes the UTF-8 and the code page's
    // bytes of the same text.
    const std::string pair = RunPython(
        "import random\n"
        "r = random.Random(6483)\n"
        "letters = [chr(c) for c in range(0x410, 0x450)] + [\"\\u0401\", \"\\u0451\", \"\\u0406\", \"\\u0491\"]\n"
        "signs = list(\" -.,:;()1234567890XYZabc\")\n"
        "text = \"\".join(r.choice(letters) if r.random() < 0.7 else r.choice(signs) for _ in range(5000))\n"
        "print(text.encode(\"utf-8\").hex(), text.encode(\"cp1251\").hex())\n");
    std::istringstream in(pair);
    std::string utf8, cp;
    in >> utf8 >> cp;
    utf8 = FromHex(utf8);
    cp = FromHex(cp);
    // Each of the 5000 characters takes one byte in the code page, so the length shows that Python
    // ran and that the whole text arrived.
    ASSERT_EQ(cp.size(), 5000u) << "python3 with its cp1251 codec is needed";
    const std::string head = "<?xml version=\"1.0\"?>\n<r>";
    XmlDocHandle doc = xmldoc_FromText((head + utf8 + "</r>\n").c_str(), 1);
    ASSERT_NE(doc, 0u);
    EXPECT_EQ(Str(xmlelem_GetText(xmldoc_Root(doc))), cp);
    // The way back has to give the very bytes that went in, head and line end included, so nothing
    // may be lost or substituted in either direction.
    EXPECT_EQ(Printed(doc, 1), head + utf8 + "</r>\n");
    xmldoc_Close(doc);
}

TEST(QelxmlConversion, Latin1SignsGoThroughTheCodePage) {
    // The Latin-1 signs Windows-1251 holds keep their byte; the other Latin-1
    // letters have no byte here and must not become Cyrillic ones.
    struct Case {
        const char* utf8;
        const char* cp1251;
    } cases[] = {
        {"\xC2\xA0", "\xA0"}, {"\xC2\xA4", "\xA4"}, {"\xC2\xA6", "\xA6"}, {"\xC2\xA7", "\xA7"},
        {"\xC2\xA9", "\xA9"}, {"\xC2\xAB", "\xAB"}, {"\xC2\xAC", "\xAC"}, {"\xC2\xAD", "\xAD"},
        {"\xC2\xAE", "\xAE"}, {"\xC2\xB0", "\xB0"}, {"\xC2\xB1", "\xB1"}, {"\xC2\xB5", "\xB5"},
        {"\xC2\xB6", "\xB6"}, {"\xC2\xB7", "\xB7"}, {"\xC2\xBB", "\xBB"},
        {"\xC3\xA9", "?"},    {"\xC3\x89", "?"},    {"\xC3\xBC", "?"},    {"\xC3\x80", "?"},
        {"\xC3\xBF", "?"},    {"\xC2\x80", "?"},    {"\xC2\xA8", "?"},    {"\xC2\xB9", "?"},
    };
    // U+00A8 and U+00B9 are the telling cases: the bytes A8 and B9 are the letter Ё and the numero
    // sign in Windows-1251, so copying the code point as a byte would give a wrong character
    // instead of "?".
    for (const Case& c : cases) {
        const std::string text = std::string("<a>") + c.utf8 + "</a>";
        XmlDocHandle doc = xmldoc_FromText(text.c_str(), 1);
        // On failure the code point is rebuilt from its two bytes: C3 A9 gives (3 << 6) + 0x29 =
        // 0xE9.
        EXPECT_EQ(Str(xmlelem_GetText(xmldoc_Root(doc))), c.cp1251)
            << "U+00" << std::hex << (((static_cast<unsigned char>(c.utf8[0]) & 0x1F) << 6) |
                                      (static_cast<unsigned char>(c.utf8[1]) & 0x3F));
        xmldoc_Close(doc);
    }
}

// ---- Character references and attribute values -------------------------------

// A reference to a character above ASCII arrives as the character in
// Windows-1251, whatever the document's own code: the library's replacement
// where the code page lacks it, as for the same character written out.
// Comments and CDATA keep their text as written; ASCII references stay
// the parser's.
TEST(QelxmlReferences, BecomeTheirWindows1251Characters) {
    for (int utf8 : {0, 1}) {
        SCOPED_TRACE(utf8);
        const char text[] =
            "<a v=\"&#1046;&#x416;&#x2116;\" w=\"&#60;&#38;\">&#1046;gut &#8364;&#x1F600;&#8212;"
            "<!-- &#1046; --><b><![CDATA[&#1046;]]></b><c>\xD0\x96&#1046;</c></a>";
        XmlDocHandle doc = xmldoc_FromText(text, utf8);
        ASSERT_NE(doc, 0u);
        XmlElemHandle a = xmldoc_Root(doc);
        // 1046 and 0x416 are the same number, so the decimal and the hexadecimal reference both
        // give the byte C6.
        EXPECT_EQ(Str(xmlelem_FindAttr(a, "v")), "\xC6\xC6\xB9");  // Ж Ж №
        EXPECT_EQ(Str(xmlelem_FindAttr(a, "w")), "<&");
        EXPECT_EQ(Str(xmlelem_GetText(a)), "\xC6gut \x88?\x97");  // € and — by the code page, the emoji not
        EXPECT_EQ(Str(xmlelem_GetText(xmlelem_FirstChild(a))), "&#1046;");
        // The same character written out and as a reference are one.
        XmlElemHandle c = xmlelem_Next(xmlelem_FirstChild(a));
        // With the flag the two written bytes are converted and equal the reference's byte.
        // Without it they stay as two bytes and just the reference becomes C6.
        EXPECT_EQ(Str(xmlelem_GetText(c)), utf8 ? "\xC6\xC6" : "\xD0\x96\xC6");
        const std::string printed = Printed(doc);
        EXPECT_NE(printed.find("<!-- &#1046; -->"), std::string::npos) << printed;
        xmldoc_Close(doc);
    }
    // What is no reference to a character above ASCII is left to the parser:
    // the library reads it as tinyxml2 does.
    for (const char* odd : {"<a>&#;x&#x;</a>", "<a>&#99999999999;</a>", "<a>&#xD800;y</a>", "<a>&#65;&#x42;</a>"}) {
        SCOPED_TRACE(odd);
        tinyxml2::XMLDocument tx;
        // tinyxml2 decides for each text whether it parses and what it reads; the test fixes no
        // outcome of its own and compares texts only where there is a document.
        const bool parses = tx.Parse(odd) == tinyxml2::XML_SUCCESS;
        XmlDocHandle doc = xmldoc_FromText(odd, 1);
        ASSERT_EQ(doc != 0, parses);
        if (parses) {
            EXPECT_EQ(Str(xmlelem_GetText(xmldoc_Root(doc))), Str(tx.RootElement()->GetText()));
        }
        xmldoc_Close(doc);
    }
}

// Line feeds, carriage returns and tabs in attribute values are printed as
// references: the library, tinyxml2 and Python's ElementTree read the value
// back exactly, where a raw line feed would reach the two others as a blank.
TEST(QelxmlAttributes, LineBreaksAndTabsReadBackEverywhere) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    XmlElemHandle root = 0;
    XmlDocHandle doc = xmldoc_Create("params", "UTF-8", &root);
    ASSERT_NE(doc, 0u);
    // The value joins a bare line feed, a CR LF pair, tabs and all five characters with a named
    // entity, so a mistake in escaping or in its order would change it.
    const std::string value = "X1:1-10 = A1:1-10;\nX2:1 = A2:1;\r\n\tКОРПУС\t<&>\"'";
    xmlelem_SetAttr(root, "text", value.c_str());
    const std::string printed = Printed(doc);
    EXPECT_NE(printed.find("text=\"X1:1-10 = A1:1-10;&#10;X2:1 = A2:1;&#13;&#10;&#9;КОРПУС&#9;&lt;&amp;&gt;&quot;&apos;\""),
              std::string::npos)
        << printed;
    // The library.
    XmlDocHandle again = xmldoc_FromText(printed.c_str(), 0);
    ASSERT_NE(again, 0u);
    EXPECT_EQ(Str(xmlelem_FindAttr(xmldoc_Root(again), "text")), value);
    xmldoc_Close(again);
    // tinyxml2 on the UTF-8 print.
    const std::string utf8 = Printed(doc, 1);
    tinyxml2::XMLDocument tx;
    ASSERT_EQ(tx.Parse(utf8.data(), utf8.size()), tinyxml2::XML_SUCCESS);
    const char* got = tx.FirstChildElement("params")->Attribute("text");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), std::string("X1:1-10 = A1:1-10;\nX2:1 = A2:1;\r\n\t\xD0\x9A\xD0\x9E\xD0\xA0\xD0\x9F\xD0\xA3\xD0\xA1\t<&>\"'"));
    // Python's ElementTree on the UTF-8 print as a file.
    const std::string file = dir.File("params.xml");
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(utf8.data(), 1, utf8.size(), f);
        std::fclose(f);
    }
    const std::string seen = RunPython(
        "import xml.etree.ElementTree as E, sys; "
        "sys.stdout.write(E.parse(\"" + file + "\").getroot().get(\"text\").encode(\"cp1251\").hex())");
    // If the file could not be written or Python failed, the output is empty and this comparison
    // fails, so neither step needs a check of its own.
    EXPECT_EQ(FromHex(seen), value);
    xmldoc_Close(doc);
}
