// The DOCX library bound at run time: our libQuillrep beside the program
// fills a document (the "^c" paste of the clipboard's rich text included),
// and a missing library leaves every entry harmless.
#include "QRX.h"
#undef TEST
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/common.h"
#include "platform/rtf/richtext.h"
#include "platform/sys/files.h"
#include "platform/sys/cp1251.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"
#include "../platform/docx/docx_fixture.h"

using namespace docxfix;

namespace {

class DocxBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clipboard needs the application the panel layer starts.
        static int panel = NewPanel(0, "docx", 10, 10, 100, 100);
        ASSERT_GT(panel, 0);
        dir_ = MakeTempDir();
        path_ = dir_ + "/" + cp1251::ToUtf8("Протокол.docx");  // on disk UTF-8
    }
    void TearDown() override { std::system(("rm -rf " + Quote(dir_)).c_str()); }
    std::string Path() const { return cp1251::FromUtf8(path_); }
    std::string dir_, path_;
};

// Loaded once, the library stays for the life of the process (as the station
// keeps it), so the case runs in a process of its own where none is loaded.
void MissingLibraryCase(const std::string& path_);

TEST_F(DocxBindingTest, MissingLibraryIsLookedForOnlyByOpen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            MissingLibraryCase(path_);
            const bool failed = ::testing::Test::HasFailure();
            TearDown();  // the exit skips it
            std::exit(failed ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

void MissingLibraryCase(const std::string& path_) {
    const std::string Path = cp1251::FromUtf8(path_);
    const char* const realName = DocxLibraryName;
    DocxLibraryName = "libNoSuchQuillrep.dll";
    const int attempts = DocxLibraryLoadAttempts();
    ASSERT_TRUE(WriteDocx(path_, "<w:p><w:r><w:t>[X]</w:t></w:r></w:p>"));
    const std::string before = ReadDiskFile(path_);
    // Nothing before an open, and nothing loads the library but the open.
    Docx_Close();
    Docx_ReplaceAll("[X]", "1");
    Docx_Save();
    Docx_Exit();
    EXPECT_EQ(DocxLibraryLoadAttempts(), attempts);
    EXPECT_EQ(Docx_Open(Path.c_str()), 0);
    EXPECT_EQ(Docx_Open(Path.c_str()), 0);
    EXPECT_EQ(DocxLibraryLoadAttempts(), attempts + 2);  // looked for again each time
    Docx_ReplaceAll("[X]", "1");
    Docx_Save();
    Docx_Close();
    Docx_Exit();
    EXPECT_EQ(DocxLibraryLoadAttempts(), attempts + 2);
    EXPECT_NE(std::string(DocxLibraryError()).find("libQuillrep"), std::string::npos);
    EXPECT_EQ(ReadDiskFile(path_), before);
    DocxLibraryName = realName;
}

TEST_F(DocxBindingTest, LibraryFillsTheDocumentAndPastesRichText) {
    ASSERT_TRUE(WriteDocx(path_,
                          "<w:p><w:r><w:t>Изделие: &lt;OK_NAME&gt;</w:t></w:r></w:p>"
                          "<w:p><w:r><w:t>[ПРОТО</w:t></w:r><w:r><w:t>КОЛ]</w:t></w:r></w:p>"));
    ASSERT_NE(Docx_Open(Path().c_str()), 0) << DocxLibraryError();
    Docx_ReplaceAll("<OK_NAME>", "Жгут 7");
    ASSERT_EQ(ClipboardPutRichText("{\\rtf1\\ansi {\\b \\'cd\\'ee\\'f0\\'ec\\'e0}\\par \\'c2\\'f1\\'e5\\par}",
                                   "Норма\nВсе"),
              0);
    Docx_ReplaceAll("[ПРОТОКОЛ]", "^c");
    Docx_Save();
    Docx_Close();
    const std::string body = ReadPart(path_, "word/document.xml");
    EXPECT_NE(body.find(cp1251::ToUtf8("Изделие: Жгут 7")), std::string::npos) << body;
    // The bold word of the RTF is a bold run of its own paragraph.
    const size_t norm = body.find(cp1251::ToUtf8("Норма"));
    ASSERT_NE(norm, std::string::npos) << body;
    const std::string run = body.substr(body.rfind("<w:r>", norm), norm - body.rfind("<w:r>", norm));
    EXPECT_NE(run.find("<w:b/>"), std::string::npos) << run;
    EXPECT_LT(body.rfind("<w:p>", norm), norm);
    EXPECT_NE(body.find(cp1251::ToUtf8("Все")), std::string::npos) << body;
    EXPECT_EQ(body.find(cp1251::ToUtf8("ПРОТО")), std::string::npos) << body;

    // A damaged document: the open fails with the library's reason.
    WriteDiskFile(path_, "PK\x03\x04 damaged");
    EXPECT_EQ(Docx_Open(Path().c_str()), 0);
    EXPECT_NE(std::string(DocxLibraryError()), "");
    Docx_Exit();
}

// The end of a run pastes the report viewer's protocol at the mark the DOCX
// statements left, saves, closes and forgets the document.
TEST_F(DocxBindingTest, RunEndPastesTheViewersProtocolAtTheMark) {
    ASSERT_TRUE(WriteDocx(path_, "<w:p><w:r><w:t>Протокол:</w:t></w:r></w:p><w:p><w:r><w:t>{ПРОТОКОЛ}</w:t></w:r></w:p>"));
    ASSERT_NE(Docx_Open(Path().c_str()), 0) << DocxLibraryError();
    std::snprintf(DocxDocPath, sizeof DocxDocPath, "%s", Path().c_str());
    std::snprintf(DocxProtocolMark, sizeof DocxProtocolMark, "%s", "{ПРОТОКОЛ}");
    ASSERT_EQ(LoadReportViewerPanels(), 0);
    RichTextSetTextRTF(ReportViewerPanel, ILOGP_LOG,
                       "{\\rtf1\\ansi \\'cf\\'f0\\'ee\\'e2\\'e5\\'f0\\'ea\\'e0 1: {\\b \\'ed\\'ee\\'f0\\'ec\\'e0}\\par}");
    DisplayPanel(ReportViewerPanel);
    const int32_t without = WithoutHardware;
    WithoutHardware = 0;
    FinishDocxProtocol();
    WithoutHardware = without;
    HidePanel(ReportViewerPanel);
    EXPECT_EQ(DocxDocPath[0], '\0');
    EXPECT_EQ(DocxProtocolMark[0], '\0');
    const std::string body = ReadPart(path_, "word/document.xml");
    EXPECT_NE(body.find(cp1251::ToUtf8("Проверка 1: ")), std::string::npos) << body;
    EXPECT_NE(body.find(cp1251::ToUtf8("норма")), std::string::npos) << body;
    EXPECT_EQ(body.find("{"), std::string::npos) << body;
}

// With no summary shown (the program's summaries off), the mark takes the
// protocol the run wrote, plain or encoded; without one the status line
// says the mark was not filled.
TEST_F(DocxBindingTest, RunEndPastesTheRunProtocolWhenNoSummaryIsShown) {
    ASSERT_EQ(LoadReportViewerPanels(), 0);
    HidePanel(ReportViewerPanel);
    const std::string protocol = cp1251::FromUtf8(dir_) + "/demo.log";
    const std::string lines = "Проверка целостности цепей.\r\n  Норма сопротивления: не более 10 Ом.\r\n";
    struct Case {
        const char* name;
        std::string file;  // "" for none
    } cases[] = {
        {"plain", lines},
        {"encoded", [&] {
             std::string out = ENCODED_MARKER;
             std::string body = lines;
             ScrambleLine(body.data());
             return out + body;
         }()},
        {"none", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteDocx(path_, "<w:p><w:r><w:t>{ПРОТОКОЛ}</w:t></w:r></w:p>"));
        ASSERT_NE(Docx_Open(Path().c_str()), 0) << DocxLibraryError();
        std::snprintf(DocxDocPath, sizeof DocxDocPath, "%s", Path().c_str());
        std::snprintf(DocxProtocolMark, sizeof DocxProtocolMark, "%s", "{ПРОТОКОЛ}");
        std::snprintf(RunProtocolPath, sizeof RunProtocolPath, "%s", protocol.c_str());
        DeleteFile(protocol.c_str());
        if (!c.file.empty()) ASSERT_EQ(SysWriteWholeFile(protocol.c_str(), c.file.data(), c.file.size(), 0), 0);
        StatusText[0] = '\0';
        const int32_t without = WithoutHardware;
        WithoutHardware = 0;
        FinishDocxProtocol();
        WithoutHardware = without;
        const std::string body = ReadPart(path_, "word/document.xml");
        if (c.file.empty()) {
            EXPECT_NE(std::string(StatusText).find("метка {ПРОТОКОЛ} не заполнена"), std::string::npos)
                << cp1251::ToUtf8(StatusText);
            continue;
        }
        EXPECT_NE(body.find(cp1251::ToUtf8("Проверка целостности цепей.")), std::string::npos) << c.name << body;
        EXPECT_NE(body.find(cp1251::ToUtf8("  Норма сопротивления: не более 10 Ом.")), std::string::npos) << c.name;
        EXPECT_NE(body.find("<w:br/>"), std::string::npos) << c.name << body;
        EXPECT_EQ(body.find("{"), std::string::npos) << c.name << body;
    }
    RunProtocolPath[0] = '\0';
}

// A mark the run's end cannot fill is told in the status line and, as a
// warning, in the run's protocol, which the run's end keeps open for it.
TEST_F(DocxBindingTest, AMarkLeftUnfilledIsAWarningOfTheProtocol) {
    ASSERT_EQ(LoadReportViewerPanels(), 0);
    HidePanel(ReportViewerPanel);
    ASSERT_TRUE(WriteDocx(path_, "<w:p><w:r><w:t>{ПРОТОКОЛ}</w:t></w:r></w:p>"));
    ASSERT_NE(Docx_Open(Path().c_str()), 0) << DocxLibraryError();
    std::snprintf(DocxDocPath, sizeof DocxDocPath, "%s", Path().c_str());
    std::snprintf(DocxProtocolMark, sizeof DocxProtocolMark, "%s", "{ПРОТОКОЛ}");
    const std::string protocol = cp1251::FromUtf8(dir_) + "/empty.log";
    std::snprintf(RunProtocolPath, sizeof RunProtocolPath, "%s", protocol.c_str());
    ASSERT_EQ(SysWriteWholeFile(protocol.c_str(), "\r\n", 2, 0), 0);  // nothing to paste
    RunProtocolFile = SysFopen(protocol.c_str(), "at");
    ASSERT_NE(RunProtocolFile, nullptr);
    const int32_t without = WithoutHardware;
    WithoutHardware = 0;
    FinishDocxProtocol();
    WithoutHardware = without;
    FlushLog();
    std::fclose(RunProtocolFile);
    RunProtocolFile = nullptr;
    RunProtocolPath[0] = '\0';
    std::string lines;
    ASSERT_EQ(SysReadWholeFile(protocol.c_str(), &lines, 1), 0);
    const std::string told = "В документе \"" + Path() + "\" метка {ПРОТОКОЛ} не заполнена: протокол проверки не записан";
    EXPECT_NE(lines.find("Предупреждение:\n  " + told), std::string::npos) << cp1251::ToUtf8(lines);
    EXPECT_NE(std::string(StatusText).find(told), std::string::npos) << cp1251::ToUtf8(StatusText);
    EXPECT_NE(ReadPart(path_, "word/document.xml").find(cp1251::ToUtf8("{ПРОТОКОЛ}")), std::string::npos);
}

}  // namespace
