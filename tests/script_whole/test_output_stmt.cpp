// The "Файл" and "DOCX" statements: text files written and appended, a
// check that leaves the file system as it was, DOCX documents made from a
// template and filled (LibreOffice reads the result), and the refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "core/common.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "platform/zip/zip.h"
#include "script/translate.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"
#include "../platform/docx/docx_fixture.h"

namespace fs = std::filesystem;
using namespace docxfix;

namespace {

std::string U(const std::string& s) { return cp1251::ToUtf8(s); }

// One statement through the common statements, as every script hands it
// over: 1 done, -1 after its message.
int Stmt(const char* keyword, const std::string& rest, int checkOnly) {
    static std::string text;
    text = std::string(keyword) + rest;
    const char* p = text.c_str();
    char token[COMMON_TOKEN_MAX + 1] = "";
    int length = 0;
    StatusText[0] = '\0';
    return ExecCommonStatement(checkOnly, &p, token, &length, 0, nullptr);
}

// Every file under a folder with its bytes (links as their targets' names).
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_symlink()) out[e.path().string()] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file()) out[e.path().string()] = ReadDiskFile(e.path().string());
        else out[e.path().string()] = "<dir>";
    }
    return out;
}

class OutputStmtTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTempDir();
        ASSERT_FALSE(dir_.empty());
        WithoutHardware = 0;
        std::snprintf(Program.folder, sizeof Program.folder, "%s/", cp1251::FromUtf8(dir_).c_str());
        std::snprintf(RunProtocolPath, sizeof RunProtocolPath, "%s/Жгут (изд 5).log", cp1251::FromUtf8(dir_).c_str());
        DocxDocPath[0] = DocxProtocolMark[0] = '\0';
    }
    void TearDown() override {
        CloseScriptFile();
        Docx_Exit();
        DocxDocPath[0] = DocxProtocolMark[0] = '\0';
        RunProtocolPath[0] = '\0';
        Program.folder[0] = '\0';
        WithoutHardware = 1;
        std::system(("rm -rf " + Quote(dir_)).c_str());
    }
    // A name in the test's folder, as the program writes it (Windows-1251).
    std::string P(const std::string& name) const { return cp1251::FromUtf8(dir_) + "/" + name; }
    // The same on disk (UTF-8).
    std::string D(const std::string& name) const { return dir_ + "/" + U(name); }
    std::string dir_;
};

TEST_F(OutputStmtTest, FileStatementsCreateAppendAndPrint) {
    WriteDiskFile(D("out.txt"), "old\r\n");
    ASSERT_EQ(Stmt("Файл", " Создать \"" + P("out.txt") + "\"", 0), 1) << StatusText;
    ASSERT_EQ(Stmt("Файл", " Печать Первая строка", 0), 1) << StatusText;
    ASSERT_EQ(Stmt("Файл", " Открыть \x93" + P("out.txt") + "\x94", 0), 1) << StatusText;  // typographic quotes
    ASSERT_EQ(Stmt("Файл", " Печать 100%", 0), 1) << StatusText;
    CloseScriptFile();
    // The program's texts are Windows-1251, lines end CR LF; a percent sign is single.
    EXPECT_EQ(ReadDiskFile(D("out.txt")), "Первая строка\r\n100%\r\n");
    EXPECT_EQ(ScriptOutFileName[0], '\0');
    CloseScriptFile();  // a second close finds nothing
}

// A name without a folder, or a relative one, is a file beside the test
// program, wherever the process's working folder is; the working folder
// gets nothing.
TEST_F(OutputStmtTest, RelativeNamesLieBesideTheProgram) {
    fs::create_directories(D("итоги"));
    ASSERT_EQ(Stmt("Файл", " Создать \"протокол жгута.txt\"", 0), 1) << StatusText;
    ASSERT_EQ(Stmt("Файл", " Печать раз", 0), 1) << StatusText;
    ASSERT_EQ(Stmt("Файл", " Открыть \"итоги/сводка.txt\"", 0), 1) << StatusText;
    ASSERT_EQ(Stmt("Файл", " Печать два", 0), 1) << StatusText;
    CloseScriptFile();
    EXPECT_EQ(ReadDiskFile(D("протокол жгута.txt")), "раз\r\n");
    EXPECT_EQ(ReadDiskFile(D("итоги/сводка.txt")), "два\r\n");
    EXPECT_FALSE(fs::exists(U("протокол жгута.txt")));
}

TEST_F(OutputStmtTest, FileStatementErrors) {
    struct Case {
        std::string rest;
        int checkOnly;
        const char* status;
    };
    const std::string longName(SCRIPT_OUT_NAME_MAX + 1, 'n');
    const Case cases[] = {
        {" Печать текст", 0, "Файл не открыт!"},
        {" Создать out.txt", 0, "Ожидается имя файла в кавычках!"},
        {" Стереть \"x\"", 0, "Ожидается \"Создать\", \"Открыть\" или \"Печать\" !"},
        {" Создать \"" + P("нет/такой/папки.txt") + "\"", 0, nullptr},  // "Ошибка создания файла ..."
        {" Создать \"" + longName + "\"", 0, "Слишком длинное имя файла (более 260 символов)!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.rest));
        EXPECT_EQ(Stmt("Файл", c.rest, c.checkOnly), -1);
        if (c.status) EXPECT_EQ(U(StatusText), U(c.status));
        else EXPECT_EQ(U(StatusText).rfind(U("Ошибка создания файла \""), 0), 0u) << U(StatusText);
    }
    // While checking, printing without a file is accepted.
    EXPECT_EQ(Stmt("Файл", " Печать текст", 1), 1);
}

// A check of a program that names output files and DOCX documents leaves
// every file as it was and makes none.
TEST_F(OutputStmtTest, CheckLeavesTheFileSystemUntouched) {
    WriteDiskFile(D("out.txt"), "keep me\r\n");
    ASSERT_TRUE(WriteDocx(D("шаблон.docx"), "<w:p><w:r><w:t>[R]</w:t></w:r></w:p>"));
    WithoutHardware = 1;  // a check always works without hardware
    const auto before = Snapshot(dir_);
    EXPECT_EQ(Stmt("Файл", " Создать \"" + P("out.txt") + "\"", 1), 1);
    EXPECT_EQ(Stmt("Файл", " Печать строка", 1), 1);
    EXPECT_EQ(Stmt("Файл", " Открыть \"" + P("new.txt") + "\"", 1), 1);
    EXPECT_EQ(Stmt("DOCX", " Шаблон \"шаблон.docx\"", 1), 1) << StatusText;
    EXPECT_EQ(Stmt("DOCX", " Замена [R]=1", 1), 1);
    EXPECT_EQ(Stmt("DOCX", " Протокол [П]", 1), 1);
    EXPECT_EQ(Stmt("DOCX", " Закрыть", 1), 1);
    EXPECT_EQ(Snapshot(dir_), before);
}

TEST_F(OutputStmtTest, DocxWithoutHardwareOnlyNamesTheDocument) {
    ASSERT_TRUE(WriteDocx(D("шаблон.docx"), "<w:p><w:r><w:t>[R]</w:t></w:r></w:p>"));
    WithoutHardware = 1;
    const auto before = Snapshot(dir_);
    ASSERT_EQ(Stmt("DOCX", " Шаблон \"шаблон.docx\"", 0), 1) << StatusText;
    EXPECT_EQ(U(DocxDocPath), dir_ + "/" + U("Жгут_изд_5.docx"));
    EXPECT_EQ(Stmt("DOCX", " Замена [R]=1", 0), 1);
    EXPECT_EQ(Snapshot(dir_), before);
}

TEST_F(OutputStmtTest, DocxStatementErrors) {
    WriteDiskFile(D("пустой.docx"), "");
    struct Case {
        std::string rest;
        std::string status;
    };
    const Case cases[] = {
        {" Замена [R]=1", "Файл не открыт!"},
        {" Протокол [П]", "Файл не открыт!"},
        {" Шаблон шаблон.docx", "Ожидается имя файла DOC/DOCX в кавычках!"},
        {" Шаблон \"шаблон.docx", "Ожидается имя файла DOC/DOCX в кавычках!"},
        {" Шаблон \"пустой.docx\"", "Файл \"" + P("пустой.docx") + "\" не найден!"},
        {" Открыть \"нет.docx\"", "Файл \"" + P("нет.docx") + "\" не найден!"},
        {" Печать", "Ожидается \"Шаблон\", \"Открыть\", \"Закрыть\" или \"Замена\" !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.rest));
        EXPECT_EQ(Stmt("DOCX", c.rest, 0), -1);
        EXPECT_EQ(U(StatusText), U(c.status));
    }
}

// The whole road: a template the test writes, its copy named after the
// protocol, the report-template parameters and a replacement filled in,
// a placeholder split over three runs among them; LibreOffice reads it.
TEST_F(OutputStmtTest, TemplateIsCopiedFilledAndReadByLibreOffice) {
    ASSERT_TRUE(WriteDocx(D("шаблон.docx"),
                          "<w:p><w:r><w:t xml:space=\"preserve\">Изделие: </w:t></w:r><w:r><w:t>&lt;ИЗД</w:t></w:r>"
                          "<w:r><w:rPr><w:b/></w:rPr><w:t>ЕЛИЕ&gt;</w:t></w:r></w:p>"
                          "<w:p><w:r><w:t xml:space=\"preserve\">R1 = [</w:t></w:r><w:r><w:t>R</w:t></w:r>"
                          "<w:r><w:t>1]</w:t></w:r></w:p>"
                          "<w:p><w:r><w:t>&lt;ОПЕР&gt;|</w:t></w:r></w:p>"));
    const std::string templBefore = ReadDiskFile(D("шаблон.docx"));
    static char value[] = "Жгут «Т-5»";
    int slot = 0;
    while (ReportTemplateParams[slot].name[0]) ++slot;
    ASSERT_LT(slot + 2, REPORT_TEMPLATE_PARAM_MAX);
    ReportTemplateParam saved[3] = {ReportTemplateParams[slot], ReportTemplateParams[slot + 1],
                                    ReportTemplateParams[slot + 2]};
    std::snprintf(ReportTemplateParams[slot].name, 32, "%s", "<ИЗДЕЛИЕ>");
    ReportTemplateParams[slot].value = value;
    std::snprintf(ReportTemplateParams[slot + 1].name, 32, "%s", "<ОПЕР>");
    static char nobody[] = "<имя оператора>";
    ReportTemplateParams[slot + 1].value = nobody;
    ReportTemplateParams[slot + 2].name[0] = '\0';

    ASSERT_EQ(Stmt("DOCX", " Шаблон \"шаблон.docx\"", 0), 1) << U(StatusText);
    const std::string copy = D("Жгут_изд_5.docx");
    EXPECT_EQ(U(DocxDocPath), copy);
    EXPECT_EQ(Stmt("DOCX", " Замена [R1] = 12,5 Ом", 0), 1) << U(StatusText);
    EXPECT_EQ(Stmt("DOCX", " Протокол [ПРОТОКОЛ]", 0), 1);
    EXPECT_STREQ(DocxProtocolMark, "[ПРОТОКОЛ]");
    EXPECT_EQ(Stmt("DOCX", " Закрыть", 0), 1);
    EXPECT_EQ(DocxDocPath[0], '\0');
    for (int i = 0; i < 3; ++i) ReportTemplateParams[slot + i] = saved[i];

    EXPECT_EQ(ReadDiskFile(D("шаблон.docx")), templBefore);  // the template itself untouched
    // The body's text without its markup: paragraphs one a line.
    std::string body = ReadPart(copy, "word/document.xml"), text;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body.compare(i, 6, "</w:p>") == 0) text += '\n';
        if (body[i] == '<') i = body.find('>', i);
        else text += body[i];
    }
    EXPECT_EQ(text, U("Изделие: Жгут «Т-5»\nR1 = 12,5 Ом\n|\n"));  // no operator: empty
    if (!HaveSoffice()) GTEST_SKIP() << "soffice is not installed (libreoffice-writer-nogui)";
    const std::string seen = SofficeText(copy);
    EXPECT_NE(seen.find(U("Изделие: Жгут «Т-5»")), std::string::npos) << seen;
    EXPECT_NE(seen.find(U("R1 = 12,5 Ом")), std::string::npos) << seen;
}

// The copy's name is the protocol's: only a document this program made
// there may be written over; any other file, or a link, stays.
TEST_F(OutputStmtTest, TemplateCopyOverwritesOnlyItsOwnDocument) {
    ASSERT_TRUE(WriteDocx(D("шаблон.docx"), "<w:p><w:r><w:t>[R]</w:t></w:r></w:p>"));
    const std::string copy = D("Жгут_изд_5.docx");
    // Someone's own file under that name.
    ASSERT_TRUE(WriteDocx(copy, "<w:p><w:r><w:t>чужой</w:t></w:r></w:p>"));
    const std::string foreign = ReadDiskFile(copy);
    EXPECT_EQ(Stmt("DOCX", " Шаблон \"шаблон.docx\"", 0), -1);
    EXPECT_NE(U(StatusText).find(U("не перезаписан")), std::string::npos) << U(StatusText);
    EXPECT_EQ(ReadDiskFile(copy), foreign);
    // A link to a file elsewhere.
    fs::remove(copy);
    const std::string outside = dir_ + "/elsewhere.txt";
    WriteDiskFile(outside, "precious");
    fs::create_symlink(outside, copy);
    EXPECT_EQ(Stmt("DOCX", " Шаблон \"шаблон.docx\"", 0), -1);
    EXPECT_EQ(ReadDiskFile(outside), "precious");
    EXPECT_TRUE(fs::is_symlink(copy));
    // Our own document of an earlier run is made again.
    fs::remove(copy);
    ASSERT_EQ(Stmt("DOCX", " Шаблон \"шаблон.docx\"", 0), 1) << U(StatusText);
    EXPECT_EQ(Stmt("DOCX", " Закрыть", 0), 1);
    EXPECT_EQ(zipio::HasArchiveComment(cp1251::FromUtf8(copy).c_str(), DocxOwnMarker), 1);
    ASSERT_EQ(Stmt("DOCX", " Шаблон \"шаблон.docx\"", 0), 1) << U(StatusText);
    EXPECT_EQ(Stmt("DOCX", " Замена [R]=второй", 0), 1);
    EXPECT_EQ(Stmt("DOCX", " Закрыть", 0), 1);
    EXPECT_NE(ReadPart(copy, "word/document.xml").find(U("второй")), std::string::npos);
}

TEST_F(OutputStmtTest, MissingLibraryIsReported) {
    if (GetModuleHandle("libQuillrep.dll")) GTEST_SKIP() << "the library is bound already in this process";
    ASSERT_TRUE(WriteDocx(D("шаблон.docx"), "<w:p><w:r><w:t>[R]</w:t></w:r></w:p>"));
    const char* real = DocxLibraryName;
    DocxLibraryName = "libNoQuillrepHere.dll";
    EXPECT_EQ(Stmt("DOCX", " Открыть \"шаблон.docx\"", 0), -1);
    DocxLibraryName = real;
    EXPECT_EQ(U(StatusText), U("Ошибка открытия \"" + P("шаблон.docx") + "\" в MsWord!\nнет библиотеки libQuillrep.dll"));
}

}  // namespace
