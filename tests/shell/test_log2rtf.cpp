// Text reports to RTF: page cutting, escapes, file names, write failures,
// the templates beside the program, and LibreOffice reading what we write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "shell/Main.h"
#include "tests/platform/docx/docx_fixture.h"
#include "tests/shell/file_bytes.h"
#include "test_scratch.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

std::string U(const std::string& s) { return cp1251::ToUtf8(s); }

bool StringSink(void* context, const char* bytes, size_t n) {
    static_cast<std::string*>(context)->append(bytes, n);
    return true;
}

// Every byte 7-bit and the groups balanced (escaped braces do not count).
::testing::AssertionResult SevenBitBalanced(const std::string& rtf) {
    int depth = 0;
    for (size_t i = 0; i < rtf.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(rtf[i]);
        if (c >= 0x80) return ::testing::AssertionFailure() << "8-bit byte at " << i;
        if (c == '\\') {
            ++i;
            continue;
        }
        if (c == '{') ++depth;
        if (c == '}' && --depth < 0) return ::testing::AssertionFailure() << "} too many at " << i;
    }
    if (depth != 0) return ::testing::AssertionFailure() << depth << " groups left open";
    return ::testing::AssertionSuccess();
}

struct Converted {
    int result = 0, pages = 0, rows = 0;
    std::string rtf;
    std::vector<std::string> bodies;  // what follows each "\f2 " up to its "\par"
};

Converted Convert(const std::string& text, const RtfDocInfo& info = {}) {
    Converted c;
    c.result = ConvertTextToRtf(text.data(), text.size(), info, StringSink, &c.rtf, &c.pages, &c.rows);
    for (size_t at = c.rtf.find("\\f2 "); at != std::string::npos; at = c.rtf.find("\\f2 ", at)) {
        at += 4;
        size_t end = c.rtf.find("\\par\n", at);
        std::string body = c.rtf.substr(at, end - at);
        // The rows of a line cut to pages are kept apart by \line.
        for (size_t l = body.find("\\line "); l != std::string::npos; l = body.find("\\line ", l))
            body.erase(l, 6);
        c.bodies.push_back(body);
    }
    return c;
}

std::string Lines(int count, const std::string& line = "строка") {
    std::string t;
    for (int i = 0; i < count; ++i) t += line + "\n";
    return t;
}

std::string Varied(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}



class Log2rtfTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(LoadRtfTemplatesFrom(Cp1251Path(QRX_BIN_DIR).c_str()), 1) << "templates beside the program";
        dir_ = TestScratchMake(std::string("log2rtf-") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        for (auto& e : fs::recursive_directory_iterator(dir_))
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    // A file of the test's folder: the program's path, and the disk's.
    std::string P(const std::string& name) const { return SysProgramPath((dir_ / name).string()); }
    std::string D(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

}  // namespace

TEST_F(Log2rtfTest, PagesAndRowsFollowTheRowCount) {
    const std::string l300 = Varied(300);
    struct Case {
        const char* what;
        std::string text;
        int pages, rows, lines;
    } cases[] = {
        {"44 short lines: one page", Lines(44), 1, 44, 44},
        {"a 45th line begins page 2", Lines(45), 2, 45, 45},
        {"later pages take 49", Lines(44 + 49), 2, 93, 93},
        {"the 50th line of page 2 begins page 3", Lines(44 + 50), 3, 94, 94},
        {"66 characters: one row", Varied(66), 1, 1, 1},
        {"67 characters: two rows", Varied(67), 1, 2, 1},
        {"134 characters: three rows", Varied(134), 1, 3, 1},
        {"40 rows used, 300 characters go to page 2", Lines(40) + l300, 2, 45, 41},
        {"a leading rule line is dropped", "=====\nтекст\n", 1, 1, 1},
        {"a rule line inside the page is kept", "текст\n=====\n", 1, 2, 2},
        {"an empty first line is kept", "\nтекст\n", 1, 2, 2},
        {"a single dash: one empty page", "-\n", 1, 0, 0},
        {"no text at all: one empty page, still a document", "", 1, 0, 0},
        {"the rule line at the top of page 2 is dropped", Lines(44) + "-----\n" + Lines(1), 2, 45, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Converted r = Convert(c.text);
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.pages, c.pages);
        EXPECT_EQ(r.rows, c.rows);
        EXPECT_EQ(static_cast<int>(r.bodies.size()), c.lines);
        EXPECT_EQ(Count(r.rtf, "\\page\n"), c.pages - 1);  // a later page's beginning
        EXPECT_TRUE(SevenBitBalanced(r.rtf));
    }
    // The 300-character line begins page 2: after the page break.
    Converted r = Convert(Lines(40) + l300);
    EXPECT_GT(r.rtf.find(l300), r.rtf.find("\\page\n"));
}

TEST_F(Log2rtfTest, LinesAreEscapedAndCountedOnce) {
    Converted r = Convert("a\\{}bc\n");
    ASSERT_EQ(r.bodies.size(), 1u);
    EXPECT_EQ(r.bodies[0], "a\\\\\\{\\}bc");  // nine characters for six
    // Six characters on the count: 61 more still make one row, 62 make two.
    EXPECT_EQ(Convert("a\\{}bc" + Varied(60)).rows, 1);
    EXPECT_EQ(Convert("a\\{}bc" + Varied(61)).rows, 2);
    // Cyrillic and control bytes as \'xx, so the document stays 7-bit.
    r = Convert("Жгут\tА\n");
    ASSERT_EQ(r.bodies.size(), 1u);
    EXPECT_EQ(r.bodies[0], "\\'c6\\'e3\\'f3\\'f2\\'09\\'c0");
    EXPECT_TRUE(SevenBitBalanced(r.rtf));
}

// A line longer than any page fills pages of its own, cut to what each holds,
// and the text after it goes on; nothing is lost and the converter ends.
TEST_F(Log2rtfTest, LineLongerThanAPageIsCutIntoPages) {
    const std::string longLine = Varied(5000);
    struct Case {
        const char* what;
        std::string text;
        int pages, rows;
        std::vector<size_t> pieces;
    } cases[] = {
        {"5,000 characters at the top", longLine + "\nпосле\n", 2, 44 + 31 + 1, {2947, 2053, 5}},
        {"3,283 characters on a later page", Lines(44) + Varied(3283), 3, 44 + 49 + 1, {6, 3282, 1}},
        {"after a short line", "перед\n" + longLine, 3, 1 + 49 + 26, {5, 3282, 1718}},
        {"10,000 characters", Varied(10000), 4, 44 + 49 + 49 + 8, {2947, 3282, 3282, 489}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Converted r = Convert(c.text);
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.pages, c.pages);
        EXPECT_EQ(r.rows, c.rows);
        // The characters of each output line (Cyrillic came out as \'xx).
        std::vector<size_t> sizes;
        for (auto& b : r.bodies) sizes.push_back(b.size() - 3 * static_cast<size_t>(Count(b, "\\'")));
        ASSERT_GE(sizes.size(), c.pieces.size());
        EXPECT_EQ(std::vector<size_t>(sizes.end() - c.pieces.size(), sizes.end()), c.pieces);
        EXPECT_TRUE(SevenBitBalanced(r.rtf));
    }
    // The pieces put together are the line; each piece breaks after every
    // 67 characters, so word wrap cannot make it outgrow its page.
    Converted r = Convert(longLine);
    EXPECT_EQ(Count(r.rtf, "\\line "), 43 + 30);
    EXPECT_EQ(Count(Convert(Varied(300)).rtf, "\\line "), 0);  // an ordinary line as it is
    std::string joined;
    for (auto& b : r.bodies) joined += b;
    EXPECT_EQ(joined, longLine);
    // A line whose escaped form is longer than the old 129,024-byte line
    // buffer: 40,000 Cyrillic letters are 160,000 bytes as \'xx.
    std::string cyr;
    for (int i = 0; i < 40000; ++i) cyr += (i % 2) ? "Ж" : "ы";
    r = Convert(cyr);
    ASSERT_EQ(r.result, 0);
    joined.clear();
    for (auto& b : r.bodies) joined += b;
    std::string escaped;
    AppendRtfEscaped(escaped, cyr.data(), cyr.size());
    EXPECT_EQ(joined, escaped);
    EXPECT_EQ(r.rows, 44 + 49 * 11 + 1 + (40000 - 2947 - 3282 * 11) / 67);
    EXPECT_EQ(r.pages, 13);
    // A cut line's rest is never taken for a rule line.
    r = Convert(Varied(10) + std::string(4000, '='));
    joined.clear();
    for (auto& b : r.bodies) joined += b;
    EXPECT_EQ(joined, Varied(10) + std::string(4000, '='));
}

// The title, author and company go into the information group escaped
// exactly as the text (a '}' in a UUT name used to end the group early).
TEST_F(Log2rtfTest, InformationGroupIsEscaped) {
    RtfDocInfo info{"Korvant", "TEST-6483-VXI", "Жгут {A}\\B", "Иванов }", {2026, 3, 4, 5, 6, 0, 0, 0},
                    {2026, 12, 17, 8, 9, 0, 0, 0}};
    Converted r = Convert("текст\n", info);
    ASSERT_EQ(r.result, 0);
    EXPECT_NE(r.rtf.find("{\\info\n{\\title \\'c6\\'e3\\'f3\\'f2 \\{A\\}\\\\B}\n{\\subject TEST-6483-VXI}\n"
                         "{\\author \\'c8\\'e2\\'e0\\'ed\\'ee\\'e2 \\}}\n{\\operator \\'c8\\'e2\\'e0\\'ed\\'ee\\'e2 \\}}\n"
                         "{\\creatim\\yr2026\\mo3\\dy4\\hr5\\min6}\n{\\revtim\\yr2026\\mo12\\dy17\\hr8\\min9}\n"
                         "{\\*\\company Korvant}\n}\n"),
              std::string::npos)
        << r.rtf.substr(0, 900);
    EXPECT_EQ(Count(r.rtf, "{\\info"), 1);  // the template's own group replaced
    EXPECT_TRUE(SevenBitBalanced(r.rtf));
}

TEST_F(Log2rtfTest, TemplateWithoutInfoGroupIsWrittenAsItIs) {
    const char* texts[] = {"{\\rtf1 START1\n", "END\n", "\\page START\n", "END\n", "}\n"};
    const char* names[] = {"FormatPage1Start.rtfpart", "FormatPageEnd.rtfpart",
                           "FormatPageStart.rtfpart", "FormatPageEnd.rtfpart", "FormatEnd.rtfpart"};
    for (int i = 0; i < 5; ++i) WriteBytes(dir_ / names[i], texts[i]);
    ASSERT_EQ(LoadRtfTemplatesFrom(SysProgramPath(dir_.string()).c_str()), 1);
    RtfDocInfo info{"Korvant", "s", "t", "a", {}, {}};
    Converted r = Convert(Lines(45, "xy"), info);
    EXPECT_EQ(r.rtf, "{\\rtf1 START1\n" + Lines(44, "\\f2 xy\\par") + "END\n\\page START\n\\f2 xy\\par\nEND\n}\n");
    // A missing or empty template turns the conversion off.
    WriteBytes(dir_ / "FormatEnd.rtfpart", "");
    EXPECT_EQ(LoadRtfTemplatesFrom(SysProgramPath(dir_.string()).c_str()), -1);
    EXPECT_EQ(Convert("x").result, -10);
    char message[RTF_MESSAGE_SIZE];
    WriteBytes(dir_ / "r.txt", "x\n");
    EXPECT_EQ(ConvertLogToRtf(P("r.txt").c_str(), "", "", "", "", message), -10);
    EXPECT_STREQ(message, "Ошибка конфигурации конвертера в формат RTF");
    EXPECT_FALSE(fs::exists(dir_ / "r.rtf"));
}

// The templates come from the program's folder, whatever the current folder.
TEST_F(Log2rtfTest, TemplatesAreFoundBesideTheProgram) {
    char here[4096];
    ASSERT_TRUE(getcwd(here, sizeof here));
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    RtfTemplatesState = 0;
    WriteBytes(dir_ / "run.txt", "строка\n");
    char message[RTF_MESSAGE_SIZE] = "";
    int result = ConvertLogToRtf("run.txt", "Korvant", "TEST-6483-VXI", "ОК", "", message);
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(result, 0) << U(message);
    EXPECT_EQ(RtfTemplatesState, 1);
    EXPECT_EQ(LoadRtfTemplates(), 1);
}

TEST_F(Log2rtfTest, FileNamesResultsAndMessages) {
    fs::create_directories(dir_ / "a.b");
    WriteBytes(dir_ / "run.txt", "Протокол\nстрока 2\n");
    WriteBytes(dir_ / "report", "строка\n");
    WriteBytes(dir_ / "a.b" / "report", "строка\n");
    WriteBytes(dir_ / "run.RTF", "строка\n");
    WriteBytes(dir_ / "empty.txt", "");
    WriteBytes(dir_ / "nul.txt", std::string("\0abc", 4));
    struct Case {
        const char* file;
        int result;
        const char* made;
        const char* message;
    } cases[] = {
        {"run.txt", 0, "run.rtf", "Страниц = 1\nСтрок = 2\n"},
        {"report", 0, "report.rtf", "Страниц = 1\nСтрок = 1\n"},
        {"a.b/report", 0, "a.b/report.rtf", "Страниц = 1\nСтрок = 1\n"},
        {"run.RTF", -4, nullptr, "Файл уже формата RTF"},
        {"missing.txt", -1, nullptr, "Ошибка чтения файла"},
        {"empty.txt", -1, nullptr, "Ошибка чтения файла"},
        {"nul.txt", -1, nullptr, "Ошибка чтения файла"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        char message[RTF_MESSAGE_SIZE] = "";
        EXPECT_EQ(ConvertLogToRtf(P(c.file).c_str(), "Korvant", "TEST-6483-VXI", "ОК", "", message),
                  c.result);
        EXPECT_STREQ(U(message).c_str(), U(c.message).c_str());
        if (!c.made) continue;
        fs::path made = dir_ / c.made;
        ASSERT_TRUE(fs::exists(made));
        int readOnly = 0;
        GetFileAttrs(SysProgramPath(made.string()).c_str(), &readOnly, nullptr, nullptr, nullptr);
        EXPECT_EQ(readOnly, 1);
        std::string rtf = ReadBytes(made);
        EXPECT_TRUE(SevenBitBalanced(rtf));
        EXPECT_NE(rtf.find("\r\n"), std::string::npos);  // written as text
    }
    EXPECT_FALSE(fs::exists(dir_ / "run.rtf.rtf"));
    // A read-only RTF of an earlier run is replaced; no message buffer is fine.
    WriteBytes(dir_ / "run.txt", Lines(50));
    EXPECT_EQ(ConvertLogToRtf(P("run.txt").c_str(), "", "", "", "", nullptr), 0);
    EXPECT_EQ(Count(ReadBytes(dir_ / "run.rtf"), "\\par\r\n"), 50 + 2);  // with the template's own
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 8);
}

// A full disk: the failure is reported and no half-written RTF is left; an
// RTF of an earlier run stays as it was.
TEST_F(Log2rtfTest, WriteFailureLeavesNoBrokenReport) {
    WriteBytes(dir_ / "run.txt", Lines(2000, Varied(60)));
    WriteBytes(dir_ / "old.txt", "старый\n");
    ASSERT_EQ(ConvertLogToRtf(P("old.txt").c_str(), "", "", "", "", nullptr), 0);
    fs::rename(dir_ / "old.rtf", dir_ / "run.rtf");
    const std::string before = ReadBytes(dir_ / "run.rtf");

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 20000;  // the file may grow no further: as a full disk
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    char message[RTF_MESSAGE_SIZE] = "";
    int result = ConvertLogToRtf(P("run.txt").c_str(), "", "", "", "", message);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(result, -2);
    EXPECT_STREQ(U(message).c_str(), U("Ошибка записи файла").c_str());
    EXPECT_EQ(ReadBytes(dir_ / "run.rtf"), before);
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"old.txt", "run.rtf", "run.txt"}));
    // A folder that cannot be written: -2 at once.
    fs::create_directories(dir_ / "ro");
    WriteBytes(dir_ / "ro" / "r.txt", "x\n");
    fs::permissions(dir_ / "ro", fs::perms::owner_write, fs::perm_options::remove);
    if (geteuid() != 0) {
        EXPECT_EQ(ConvertLogToRtf(P("ro/r.txt").c_str(), "", "", "", "", nullptr), -2);
    }
}

// LibreOffice opens what we write: the PDF it makes holds the Cyrillic text,
// the header with its page numbers and every page.
TEST_F(Log2rtfTest, LibreOfficeConvertsTheReportToPdf) {
    if (std::system("command -v soffice >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "soffice is missing (Debian: libreoffice-writer-nogui); not checked";
    std::string text = "==========================================\n"
                       "    ИТОГИ ПРОВЕРКИ ЖГУТА {ЖГ-12} \\ сборка 3\n"
                       "Проверка целостности цепей: 42 цепи, норма\n"
                       "Цепь X1:1 - X2:5   0,12 Ом   НОРМА\n"
                       "Цепь X1:2 - X2:6   обрыв     НЕ НОРМА\n";
    text += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstu\n";  // 67: wraps
    text += Lines(40, "Сопротивление изоляции X3:1 > 100 МОм       норма");
    std::string longLine;
    while (longLine.size() < 5000) longLine += "ЖгутX1-";
    longLine.resize(5000);
    text += longLine + "\n";
    WriteBytes(dir_ / "report.txt", text);
    char message[RTF_MESSAGE_SIZE];
    ASSERT_EQ(ConvertLogToRtf(P("report.txt").c_str(), "Korvant", "TEST-6483-VXI", "Жгут {ЖГ-12}",
                              "Иванов", message), 0);
    const int pages = std::atoi(message + std::string("Страниц = ").size());
    EXPECT_EQ(pages, 4);  // 45 rows + the long line cut into 49-row pages
    const std::string profile = docxfix::FileUrl((dir_ / "lo-profile").string());
    // LibreOffice takes its arguments in the locale's encoding (SofficeText).
    std::string cmd = "cd '" + dir_.string() + "' && HOME='" + dir_.string() +
                      "' LC_ALL=C.UTF-8 soffice '-env:UserInstallation=" + profile + "'" +
                      " --headless --convert-to pdf --outdir '" + dir_.string() +
                      "' report.rtf >lo.out 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadBytes(dir_ / "lo.out");
    ASSERT_TRUE(fs::exists(dir_ / "report.pdf")) << ReadBytes(dir_ / "lo.out");
    ASSERT_EQ(std::system(("pdftotext -layout '" + D("report.pdf") + "' '" + D("report.pdftxt") + "'").c_str()), 0);
    std::string pdfText = ReadBytes(dir_ / "report.pdftxt");  // UTF-8
    EXPECT_NE(pdfText.find(U("ИТОГИ ПРОВЕРКИ ЖГУТА {ЖГ-12} \\ сборка 3")), std::string::npos) << pdfText;
    EXPECT_NE(pdfText.find(U("Программа QRX-6483")), std::string::npos);
    EXPECT_NE(pdfText.find(U("Лист 1")), std::string::npos);
    EXPECT_NE(pdfText.find(U("Лист 4")), std::string::npos);
    EXPECT_EQ(pdfText.find(U("Лист 5")), std::string::npos);  // the page count held
    ASSERT_EQ(std::system(("pdfinfo '" + D("report.pdf") + "' >'" + D("report.info") + "'").c_str()), 0);
    EXPECT_NE(ReadBytes(dir_ / "report.info").find("Pages:           4\n"), std::string::npos)
        << "every page of ours is one page of the document: " << ReadBytes(dir_ / "report.info");
    // Page 1 drawn for a person to look at.
    fs::create_directories(Utf8Path(QRX_PNG_DIR));
    std::string png = Utf8Path(QRX_PNG_DIR, "/report-page");
    EXPECT_EQ(std::system(("pdftoppm -png -r 60 -f 1 -l 2 '" + D("report.pdf") + "' '" + png + "'").c_str()), 0);
    // The report is written read-only; its copy stays writable, so that the
    // next run (not only root's) can replace it.
    const fs::path shownRtf = Utf8Path(QRX_PNG_DIR) + "/report.rtf";
    fs::remove(shownRtf);
    fs::copy_file(dir_ / "report.rtf", shownRtf);
    fs::permissions(shownRtf, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
}
