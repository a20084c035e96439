// The DOCX find-and-replace operations: texts split over runs, escaping,
// untouched parts, rich replacements, damaged packages, and LibreOffice
// reading what was written.
#include <QApplication>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>
#include <vector>

#include "platform/docx/docx.h"
#include "platform/sys/cp1251.h"
#include "docx_fixture.h"

using namespace docxfix;

namespace {

// runs and bold grow together, one entry per w:r, so an index into one serves the other. A break
// goes into text but not into runs: a run holding "1", a w:br and "2" gives the text "1\n2" and
// the run "12".
struct Paragraph {
    std::string text;              // the texts of its runs joined, breaks as '\n'
    std::vector<std::string> runs; // each run's text
    std::vector<bool> bold;        // each run's bold mark
};

// The paragraphs of a part as tinyxml2 reads them.
std::vector<Paragraph> Paragraphs(const std::string& xml) {
    std::vector<Paragraph> out;
    // The first argument makes tinyxml2 decode entities, so a stored &lt;A&gt; compares as <A>.
    // Preserved whitespace keeps the space at the end of "до ", which the tests compare.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) {
        // A non-fatal failure, because the ASSERT macros return without a value and cannot stand
        // in a function that returns one. The caller gets an empty list and has to cope with it.
        ADD_FAILURE() << "part does not parse: " << doc.ErrorStr();
        return out;
    }
    std::vector<tinyxml2::XMLElement*> stack{doc.RootElement()};
    // tinyxml2 calls VisitEnter for an element before its children and in document order, so a w:p
    // opens a paragraph, a w:r inside it opens a run, and the w:t elements that follow add to
    // both. Nothing is done on leaving an element: cur stays at the last w:p entered.
    struct Walker : tinyxml2::XMLVisitor {
        std::vector<Paragraph>* out;
        Paragraph* cur = nullptr;
        std::string* run = nullptr;
        bool VisitEnter(const tinyxml2::XMLElement& e, const tinyxml2::XMLAttribute*) override {
            std::string n = e.Name();
            if (n == "w:p") {
                out->emplace_back();
                // Taken afresh after each emplace_back, since a growing vector moves its elements
                // and a pointer kept from before would dangle.
                cur = &out->back();
            } else if (n == "w:r" && cur) {
                cur->runs.emplace_back();
                const tinyxml2::XMLElement* rPr = e.FirstChildElement("w:rPr");
                // Bold means that a w:b element is present directly in the run's own properties.
                // Its attributes are not looked at, nor is boldness that a style would give. A run
                // without w:rPr counts as not bold, so the entry is pushed for every run and the
                // indexes stay in step.
                cur->bold.push_back(rPr && rPr->FirstChildElement("w:b"));
            } else if (n == "w:t" && cur) {
                // GetText returns null for an element without text, such as an emptied w:t, and
                // appending a null pointer to a std::string is undefined; hence the fallback to
                // "".
                const char* t = e.GetText();
                cur->text += t ? t : "";
                if (!cur->runs.empty()) cur->runs.back() += t ? t : "";
            } else if (n == "w:br" && cur) {
                cur->text += "\n";
            }
            // True tells tinyxml2 to go on into the children; false would skip the runs inside the
            // paragraph.
            return true;
        }
    } w;
    w.out = &out;
    doc.Accept(&w);
    return out;
}

// The test literals are CP1251 bytes, which is also how the docx calls take their texts, while the
// XML in the package is UTF-8. Expected texts with Cyrillic letters therefore pass through here
// before they are compared; pure ASCII ones are the same in both.
std::string U(const char* cp1251Text) { return cp1251::ToUtf8(cp1251Text); }

class DocxTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so every test works in a directory of its own and
    // may leave any files in it.
    void SetUp() override {
        dir_ = MakeTempDir();
        path_ = dir_ + "/t.docx";
    }
    // Runs after a failed ASSERT too, since that leaves just the test body. The path is quoted
    // because the command goes through the shell.
    void TearDown() override { std::system(("rm -rf " + Quote(dir_)).c_str()); }
    // Opens, replaces, saves and closes; the body's paragraphs afterwards.
    std::vector<Paragraph> Replace(const std::string& body, const char* find, const char* repl, int* count) {
        EXPECT_TRUE(WriteDocx(path_, body));
        std::string error;
        docx::Document* d = docx::Open(ProgramPath(path_).c_str(), &error);
        EXPECT_NE(d, nullptr) << error;
        // EXPECT_NE does not stop the function, so a null document has to be caught here. *count
        // is then left as the caller set it.
        if (!d) return {};
        *count = docx::ReplaceAll(d, find, repl);
        // The result is read back from the file after the save and the close, not from the open
        // document, so the checks cover what was really written.
        EXPECT_EQ(docx::Save(d, &error), 0) << error;
        docx::Close(d);
        return Paragraphs(ReadPart(path_, "word/document.xml"));
    }
    std::string dir_, path_;
};

// The placeholder <QRX_VER> lies in three runs: "<QRX" in bold, "_" in italic and "VER> конец" in
// italic. Spelling marks stand between these runs as siblings, so a search that expects runs to be
// direct neighbours would miss it. The plain run "Итог: " before them makes the bold run number 1.
const char kSplit3[] =
    "<w:p><w:r><w:t xml:space=\"preserve\">Итог: </w:t></w:r>"
    "<w:r><w:rPr><w:b/></w:rPr><w:t>&lt;QRX</w:t></w:r><w:proofErr w:type=\"spellStart\"/>"
    "<w:r><w:rPr><w:i/></w:rPr><w:t>_</w:t></w:r><w:proofErr w:type=\"spellEnd\"/>"
    "<w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\">VER&gt; конец</w:t></w:r></w:p>";

TEST_F(DocxTest, ReplacesAcrossRunsKeepingTheFirstRunsFormat) {
    struct Case {
        const char* name;
        std::string body;
        const char* find;
        const char* repl;
        int count;
        std::vector<std::string> texts;  // UTF-8 per paragraph
    };
    // Some counts need tracing. "A-" and "A-A" join to "A-A-A" with three matches, and "xAx" adds
    // the fourth. "AA" with A replaced by "AA" gives 2 and "AAAA": inserted text is not searched
    // again, or the replacement would not end. The control characters are left out because XML 1.0
    // cannot hold them, and their literal is cut before "b", which the hex escape would otherwise
    // swallow as a digit.
    const std::vector<Case> cases = {
        {"one run", "<w:p><w:r><w:t>до ЗНАЧ после</w:t></w:r></w:p>", "ЗНАЧ", "12,5 Ом", 1, {U("до 12,5 Ом после")}},
        {"split over three runs", kSplit3, "<QRX_VER>", "1.0.0", 1, {U("Итог: 1.0.0 конец")}},
        {"several in one and another paragraph",
         "<w:p><w:r><w:t>A-</w:t></w:r><w:r><w:t>A-A</w:t></w:r></w:p><w:p><w:r><w:t>xAx</w:t></w:r></w:p>", "A",
         "B", 4, {"B-B-B", "xBx"}},
        {"replacement holding the text found", "<w:p><w:r><w:t>AA</w:t></w:r></w:p>", "A", "AA", 2, {"AAAA"}},
        {"XML characters escaped", "<w:p><w:r><w:t>[X]</w:t></w:r></w:p>", "X", "<a & \"b\">", 1,
         {"[<a & \"b\">]"}},
        {"line feed a break", "<w:p><w:r><w:t>[X]</w:t></w:r></w:p>", "X", "1\n2", 1, {"[1\n2]"}},
        {"control characters left out", "<w:p><w:r><w:t>[X]</w:t></w:r></w:p>", "X", "a\x01\x1b" "b", 1, {"[ab]"}},
        {"absent text", "<w:p><w:r><w:t>ничего</w:t></w:r></w:p>", "ЗНАЧ", "1", 0, {U("ничего")}},
        {"not across paragraphs", "<w:p><w:r><w:t>AB</w:t></w:r></w:p><w:p><w:r><w:t>CD</w:t></w:r></w:p>", "BC",
         "x", 0, {"AB", "CD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at -1 so that a document that failed to open is not taken for one with 0
        // replacements.
        int count = -1;
        std::vector<Paragraph> ps = Replace(c.body, c.find, c.repl, &count);
        EXPECT_EQ(count, c.count);
        // Fatal, because the loop below indexes c.texts by the paragraphs found.
        ASSERT_EQ(ps.size(), c.texts.size());
        for (size_t i = 0; i < ps.size(); ++i) EXPECT_EQ(ps[i].text, c.texts[i]);
    }
}

// Uses the same body as the split case above, but looks at the runs: the joined text alone would
// not show which run received the value.
TEST_F(DocxTest, SplitPlaceholderTakesTheFormatOfItsFirstRun) {
    int count = 0;
    std::vector<Paragraph> ps = Replace(kSplit3, "<QRX_VER>", "1.0.0", &count);
    ASSERT_EQ(ps.size(), 1u);
    // The placeholder began in the bold run: the value is bold, the italic
    // runs it reached into keep only what followed it.
    ASSERT_GE(ps[0].runs.size(), 3u);
    // Run 0 is still "Итог: ". The "_" run is emptied by the replacement and may stay or go,
    // giving four runs or three, so the tail is looked up with back() and not by a fixed index.
    EXPECT_EQ(ps[0].runs[1], "1.0.0");
    EXPECT_TRUE(ps[0].bold[1]);
    EXPECT_EQ(ps[0].runs.back(), U(" конец"));
    EXPECT_FALSE(ps[0].bold.back());
}

TEST_F(DocxTest, UntouchedPartsStayAsStoredAndHeadersAreReplacedToo) {
    // The binary part has its length given as 10, three odd bytes and the seven of " binary",
    // because its first byte is zero and would end a plain C string at once.
    ASSERT_TRUE(WriteDocxByPython(path_, "<w:p><w:r><w:t>№ ЗАВ</w:t></w:r></w:p>", "ЗАВ в шапке",
                          {{"docProps/custom.bin", std::string("\x00\x01\xff binary", 10)}}));
    // Both stored forms must be taken before the save, which rewrites the file at the same path.
    const std::string stylesBefore = StoredForm(path_, "word/styles.xml");
    const std::string binBefore = StoredForm(path_, "docProps/custom.bin");
    // Two empty strings would compare equal later and prove nothing, so the part must have been
    // found here.
    ASSERT_FALSE(stylesBefore.empty());
    std::string error;
    docx::Document* d = docx::Open(ProgramPath(path_).c_str(), &error);
    ASSERT_NE(d, nullptr) << error;
    // One match in the body and one in the header: the count is summed over the parts.
    EXPECT_EQ(docx::ReplaceAll(d, "ЗАВ", "А-17"), 2);
    ASSERT_EQ(docx::Save(d, &error), 0) << error;
    docx::Close(d);
    // Same CRC, same compressed size, same method: carried over as stored.
    EXPECT_EQ(StoredForm(path_, "word/styles.xml"), stylesBefore);
    EXPECT_EQ(PyReadPart(path_, "word/styles.xml"), StylesXml());
    EXPECT_EQ(StoredForm(path_, "docProps/custom.bin"), binBefore);
    EXPECT_EQ(Paragraphs(ReadPart(path_, "word/document.xml"))[0].text, U("№ А-17"));
    EXPECT_EQ(Paragraphs(ReadPart(path_, "word/header1.xml"))[0].text, U("А-17 в шапке"));
}

TEST_F(DocxTest, NothingReplacedWritesNothing) {
    ASSERT_TRUE(WriteDocx(path_, "<w:p><w:r><w:t>текст</w:t></w:r></w:p>"));
    // The whole file is kept, not just its parts, so even a rewritten archive with equal contents
    // would show as a difference.
    const std::string before = ReadDiskFile(path_);
    std::string error;
    docx::Document* d = docx::Open(ProgramPath(path_).c_str(), &error);
    ASSERT_NE(d, nullptr) << error;
    EXPECT_EQ(docx::ReplaceAll(d, "нет такого", "x"), 0);
    // An empty search text matches nothing. Taken literally it would match at every position.
    EXPECT_EQ(docx::ReplaceAll(d, "", "x"), 0);
    // Saving with nothing to write is a success, not an error.
    EXPECT_EQ(docx::Save(d, &error), 0);
    docx::Close(d);
    EXPECT_EQ(ReadDiskFile(path_), before);
}

TEST_F(DocxTest, DamagedPackagesAreRefusedWithAReason) {
    ASSERT_TRUE(WriteDocx(path_, "<w:p><w:r><w:t>x</w:t></w:r></w:p>"));
    const std::string good = ReadDiskFile(path_);
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string badXml = dir_ + "/bad.docx";
    ASSERT_TRUE(WriteDocx(badXml, "<w:p><w:r><w:t>x</w:t></w:r>"));  // w:p never closed
    std::string noBody = dir_ + "/nobody.docx";
    // Makes a well-formed zip with one unrelated part, so the refusal has to come from the lookup
    // of the body and not from reading the archive. The shell sees single quotes, and the Python
    // strings inside use double ones.
    ASSERT_TRUE(std::system(("python3 -c 'import zipfile; z = zipfile.ZipFile(\"" + noBody +
                             "\", \"w\"); z.writestr(\"a.txt\", \"x\"); z.close()'").c_str()) == 0);
    std::string flipped = good;
    // Flips four bits of one byte and leaves the length alone, so the archive's directory at the
    // end still points to the right places.
    flipped[flipped.size() / 3] ^= 0x55;  // inside the deflated data
    // A zip keeps its directory at the end, so the half cut off takes the directory with it,
    // though the first entries are still there.
    const std::vector<Case> cases = {
        {"empty file", ""},
        {"not a zip", "это не архив"},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"malformed body", ReadDiskFile(badXml)},
        {"no word/document.xml", ReadDiskFile(noBody)},
        {"corrupted data", flipped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = dir_ + "/case.docx";
        WriteDiskFile(p, c.bytes);
        // Declared inside the loop so that a reason left by an earlier case cannot satisfy the
        // check for this one.
        std::string error;
        docx::Document* d = docx::Open(ProgramPath(p).c_str(), &error);
        // Just one case may open; for any other name the comparison below fails the test. The
        // document still has to be closed, and there is no reason to check.
        if (d) {
            // Flipped bits may land in a part not read; the body must still be whole.
            EXPECT_STREQ(c.name, "corrupted data");
            docx::Close(d);
            continue;
        }
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    EXPECT_EQ(docx::Open(ProgramPath(dir_ + "/missing.docx").c_str(), &error), nullptr);
    EXPECT_FALSE(error.empty());
}

// A malformed template that the parser lets through (an attribute without
// quotes, a prolog cut short) prints, once replaced in, as XML it cannot read
// again: the save refuses with its reason and the file stays as it was.
TEST_F(DocxTest, ATemplateThatCannotBeWrittenBackIsRefusedAndLeftAlone) {
    const std::string part =
        "<?xm\"?>tn\"\xC8ocux\xCEnt xmlns:w=masw:drawing><w:txbxContent><w:p><w:r><w:t>&lt;A&gt;B&lt;A&gt;"
        "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww</w:t></w:r></w:p></w:txbxContent>|/w:drawing></w:r></w:p><w:se/>"
        "</w:body></w:dent>";
    std::string error;
    // The archive is written directly, so the malformed text goes into both parts byte for byte.
    ASSERT_EQ(zipio::WriteNewArchive(path_.c_str(), {{"word/document.xml", part}, {"word/header1.xml", part}}, &error),
              zipio::kOk)
        << error;
    // Taken before Open, so a change made by any of the later steps would be noticed.
    const std::string before = ReadDiskFile(path_);
    docx::Document* d = docx::Open(ProgramPath(path_).c_str(), &error);
    ASSERT_NE(d, nullptr) << error;
    EXPECT_EQ(docx::ReplaceAll(d, "<A>", "x\ny\tz & <w:t>"), 4);  // twice in each part
    EXPECT_NE(docx::Save(d, &error), 0);
    // The reason arrives in CP1251. Both sides are turned into UTF-8, which leaves the search the
    // same and makes the printed message readable.
    EXPECT_NE(U(error.c_str()).find(U("не читается после замены")), std::string::npos) << U(error.c_str());
    // A refused save does not release the document; the caller still closes it.
    docx::Close(d);
    EXPECT_EQ(ReadDiskFile(path_), before);
    // What saves reads again: the same edit of a sound body.
    int count = 0;
    // Replace writes a new package at path_, so it has to come after the comparison with the old
    // bytes.
    const std::vector<Paragraph> ps = Replace("<w:p><w:r><w:t>&lt;A&gt;</w:t></w:r></w:p>", "<A>", "x\ny", &count);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0].text, "x\ny");
}

// The run protocol pasted as rich text: its paragraphs stand between the
// halves of the placeholder's paragraph, formatted as the RTF says.
TEST_F(DocxTest, RtfReplacementSplitsTheParagraph) {
    // The first paragraph has text on both sides of a placeholder that is itself split over two
    // runs; the second holds nothing else.
    ASSERT_TRUE(WriteDocx(path_,
                          "<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr><w:r><w:t xml:space=\"preserve\">до </w:t></w:r>"
                          "<w:r><w:t>[ПРО</w:t></w:r><w:r><w:t xml:space=\"preserve\">ТОКОЛ] после</w:t></w:r></w:p>"
                          "<w:p><w:r><w:t>[ПРОТОКОЛ]</w:t></w:r></w:p>"));
    // The \'xx escapes are CP1251 codes and spell "Проверка норма", with the second word bold, and
    // "Вторая". The last \par ends the second paragraph and does not add an empty third.
    const char rtf[] =
        "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0 Courier New;}}\\f0\\fs20 "
        "\\'cf\\'f0\\'ee\\'e2\\'e5\\'f0\\'ea\\'e0 {\\b \\'ed\\'ee\\'f0\\'ec\\'e0}\\par "
        "\\'c2\\'f2\\'ee\\'f0\\'e0\\'ff\\par }";
    std::string error;
    docx::Document* d = docx::Open(ProgramPath(path_).c_str(), &error);
    ASSERT_NE(d, nullptr) << error;
    EXPECT_EQ(docx::ReplaceAllRtf(d, "[ПРОТОКОЛ]", rtf), 2);
    ASSERT_EQ(docx::Save(d, &error), 0) << error;
    docx::Close(d);
    std::vector<Paragraph> ps = Paragraphs(ReadPart(path_, "word/document.xml"));
    std::vector<std::string> texts;
    for (const Paragraph& p : ps) texts.push_back(p.text);
    // The second placeholder stood alone: its paragraph gives way entirely.
    const std::vector<std::string> want = {U("до "),           U("Проверка норма"), U("Вторая"),
                                           U(" после"),        U("Проверка норма"), U("Вторая")};
    // Six paragraphs come from two: "до ", the two inserted and " после" for the first, and the
    // two inserted alone for the second.
    EXPECT_EQ(texts, want);
    // The change to bold cuts the paragraph into two runs, the plain "Проверка " and the bold
    // "норма".
    ASSERT_EQ(ps[1].runs.size(), 2u);
    EXPECT_FALSE(ps[1].bold[0]);
    EXPECT_TRUE(ps[1].bold[1]);
    // Paragraphs does not read fonts, so the name is looked for in the raw XML.
    EXPECT_NE(ReadPart(path_, "word/document.xml").find("Courier New"), std::string::npos);
}

// LibreOffice is the judge of what a word processor makes of the result.
TEST_F(DocxTest, LibreOfficeReadsTheFilledDocument) {
    // A skip, not a failure, so the rest of the suite can run on a machine without LibreOffice.
    if (!HaveSoffice()) GTEST_SKIP() << "soffice is not installed (libreoffice-writer-nogui)";
    ASSERT_TRUE(WriteDocx(path_,
                          std::string(kSplit3) + "<w:p><w:r><w:t xml:space=\"preserve\">Изделие: </w:t></w:r><w:r><w:t>&lt;UUT&gt;</w:t></w:r></w:p>",
                          "Лист &lt;UUT&gt;"));
    std::string error;
    docx::Document* d = docx::Open(ProgramPath(path_).c_str(), &error);
    ASSERT_NE(d, nullptr) << error;
    EXPECT_EQ(docx::ReplaceAll(d, "<QRX_VER>", "версия 1.0 <бета>"), 1);
    // One match stands in the second paragraph and one in the "Лист" text passed as the last
    // argument. The & and the angle brackets of the line above have to come back as plain
    // characters, which fails if they are written unescaped.
    EXPECT_EQ(docx::ReplaceAll(d, "<UUT>", "Жгут №5 & Ко"), 2);
    ASSERT_EQ(docx::Save(d, &error), 0) << error;
    docx::Close(d);
    std::string text = SofficeText(path_);
    ASSERT_FALSE(text.empty()) << "LibreOffice could not read the document";
    EXPECT_NE(text.find(U("Итог: версия 1.0 <бета> конец")), std::string::npos) << text;
    EXPECT_NE(text.find(U("Изделие: Жгут №5 & Ко")), std::string::npos) << text;
    EXPECT_EQ(text.find("QRX_VER"), std::string::npos) << text;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin when it is constructed. The
    // last argument 0 keeps a value already set in the environment, so the tests can still be run
    // on a real display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // app is a local of main and so outlives all the tests.
    return RUN_ALL_TESTS();
}
