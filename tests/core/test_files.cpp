// Paths, protocol paths, whole files, deletion, texts, plural endings, the
// program's folders and the native registry calls.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <cstring>
#include <string>

#include "child_run.h"
#include "core/common.h"
#include "platform/sys/bounds.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/sys/registry.h"
#include "platform/sys/systime.h"
#include "test_util.h"

namespace {

// Exercises the file layer against a temporary folder: where protocols go, reading whole texts,
// deletion with its messages, text helpers, the program's folders and the registry. Folder
// settings are global character arrays; SetRoot fills them, cutting a value to 259 characters, and
// the tests clear them again because they outlive a test. Environment variables that redirect
// folders and registry files are likewise set and then removed. OperatorTexts gathers what the
// operator would be told, so messages can be compared. Files that could block or flood a reader
// are read in a child process through RunInChild.
void SetRoot(char* root, const std::string& value) { std::snprintf(root, 260, "%s", value.c_str()); }

// The path depends on three global roots and on UserDocsFolder. Each test sets those it needs, and
// TearDown empties all four so that no rule carries over into the next test.
class ProtocolPath : public ::testing::Test {
protected:
    void TearDown() override {
        OK_FILES_ROOT[0] = LOG_FILES_ROOT[0] = LOG_FILES_XROOT[0] = '\0';
        UserDocsFolder[0] = '\0';
    }
    std::string Make(const std::string& program, const char* extension = "log") {
        char out[MAX_PATHNAME_LEN];
        // This compares pointers: the call must hand back the caller's own buffer.
        EXPECT_EQ(MakeProtocolPath(program.c_str(), out, extension), out);
        return out;
    }
    static bool IsFolder(const std::string& path) {
        long size = 0;
        // A size of -1 is how FileExists marks a folder; size starts at 0 so that the mark must
        // come from the call.
        return FileExists(path.c_str(), &size) == 1 && size == -1;
    }
    TempDir dir_;
};

TEST_F(ProtocolPath, BelowTheLogRootForProgramsBelowTheProgramRoot) {
    std::string progs = dir_.path() + "\\Progs";  // either separator in settings
    SetRoot(OK_FILES_ROOT, progs);
    SetRoot(LOG_FILES_ROOT, dir_ / "Logs");
    // The program root is replaced by the log root, the sub-folder A is kept and the extension is
    // exchanged. The result has forward slashes although root and program were given with
    // backslashes.
    EXPECT_EQ(Make(dir_.path() + "\\Progs\\A\\test.qrx"), dir_ / "Logs/A/test.log");
    // Making the path also makes its folder, so the caller can open the file at once.
    EXPECT_TRUE(IsFolder(dir_ / "Logs/A"));
    // ASCII letters of the root compare without case.
    EXPECT_EQ(Make(dir_ / "PROGS/B/x.qrx", "txt"), dir_ / "Logs/B/x.txt");
    // Outside the root and without the other folder: beside the program.
    EXPECT_EQ(Make(dir_ / "other/y.qrx"), dir_ / "other/y.log");
    // The folder did not exist before; it is made even when the protocol goes beside the program.
    EXPECT_TRUE(IsFolder(dir_ / "other"));
}

TEST_F(ProtocolPath, OtherProgramsGoToTheExtraFolder) {
    SetRoot(OK_FILES_ROOT, dir_ / "Progs");
    SetRoot(LOG_FILES_ROOT, dir_ / "Logs");
    SetRoot(LOG_FILES_XROOT, dir_ / "X");
    // Only the file name is carried over, so elsewhere/p is dropped and programs of the same name
    // in different folders share one protocol path.
    EXPECT_EQ(Make(dir_ / "elsewhere/p/prog.qrx"), dir_ / "X/prog.log");
    EXPECT_TRUE(IsFolder(dir_ / "X"));
    // With the program root emptied, even a program below Progs falls through to the extra folder.
    OK_FILES_ROOT[0] = '\0';  // both roots are needed for the first rule
    EXPECT_EQ(Make(dir_ / "Progs/p.qrx"), dir_ / "X/p.log");
}

TEST_F(ProtocolPath, ExtensionAndTheTemporaryProtocol) {
    // The dot in the folder a.b must not be taken for the start of an extension, or the path would
    // be cut to "a.log".
    EXPECT_EQ(Make(dir_ / "a.b/prog"), dir_ / "a.b/prog.log");  // no dot in the name
    // Only the part after the last dot is exchanged.
    EXPECT_EQ(Make(dir_ / "p/two.dots.qrx"), dir_ / "p/two.dots.log");
    SetRoot(UserDocsFolder, dir_.path());
    // The temporary protocol is placed in UserDocsFolder; no root is set in this test.
    EXPECT_EQ(Make(""), dir_ / "_временный_.log");
}

TEST(Paths, FileNamesAndSeparators) {
    // Either separator ends the folder part, yet a backslash as the very first character stays in
    // the name. A path that ends in a separator has an empty name.
    struct {
        const char* path;
        const char* name;
    } names[] = {{"a/b/c.txt", "c.txt"}, {"a\\b\\c.txt", "c.txt"}, {"c.txt", "c.txt"},
                 {"\\c.txt", "\\c.txt"}, {"dir/", ""}, {"", ""}};
    for (auto& n : names) EXPECT_STREQ(PathFileName(n.path), n.name) << n.path;

    // A drive, a double separator and a leading slash each make a path absolute.
    struct {
        const char* in;
        const char* out;
        int absolute;
    } paths[] = {{"C:\\a\\b", "C:/a/b", 1}, {"\\\\srv\\share\\f", "//srv/share/f", 1},
                 {"a\\b/c", "a/b/c", 0}, {"/home/x", "/home/x", 1}};
    for (auto& p : paths) {
        char text[64];
        std::snprintf(text, sizeof text, "%s", p.in);
        // Works in place. Each separator is swapped for another single character, so the text
        // keeps its length and needs no more room.
        EXPECT_EQ(NormalizePath(text), p.absolute) << p.in;
        EXPECT_STREQ(text, p.out);
        // The copying form leaves its argument alone, which is why it can be given the constant
        // itself.
        EXPECT_STREQ(NormalizePathCopy(p.in), p.out);
    }
}

TEST(WholeFiles, ReadInTextModeIntoTheOldBuffer) {
    TempDir dir;
    WriteBytes(dir / "Протокол.txt", "строка 1\r\nстрока 2\r\n");
    // Four bytes are far too few for the text. The old buffer passes to the reader with the call,
    // and from then on only the returned pointer may be freed.
    char* old = static_cast<char*>(MemAlloc(MEM_HERE, 4));
    char* text = ReadWholeFile(old, (dir / "Протокол.txt").c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "строка 1\nстрока 2\n");
    MemFree(text);
    // The size on disk counts the carriage returns that the text no longer has: 8 + 2 + 8 + 2 =
    // 20.
    EXPECT_EQ(QueryFileSize((dir / "Протокол.txt").c_str()), 20);
    EXPECT_EQ(QueryFileSize((dir / "none.txt").c_str()), -1);

    SetRoot(UserDocsFolder, dir.path());
    // A leading @ stands for UserDocsFolder, so that setting must be filled before the call.
    text = ReadWholeFile(nullptr, "@Протокол.txt");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "строка 1\nстрока 2\n");
    MemFree(text);
    UserDocsFolder[0] = '\0';
    // Run after the buffers were exchanged and freed, so damage to the heap on the way would be
    // caught here.
    EXPECT_NE(CheckHeap(), 0);
}

TEST(WholeFiles, MissingAndEmptyFilesTellTheOperator) {
    TempDir dir;
    std::string missing = dir / "нет.txt";
    {
        OperatorTexts said;
        // The only pointer to the buffer goes into the call, so on failure too its release lies
        // with the reader.
        EXPECT_EQ(ReadWholeFile(static_cast<char*>(MemAlloc(MEM_HERE, 8)), missing.c_str()), nullptr);
        // The same failure is told in two forms, on one line and with a line break after the name;
        // both must appear.
        EXPECT_NE(said.Said().find(missing + " не найден!"), std::string::npos) << said.Said();
        EXPECT_NE(said.Said().find(missing + "\nне найден!"), std::string::npos) << said.Said();
    }
    WriteBytes(dir / "empty.txt", "");
    SetRoot(UserDocsFolder, dir.path());
    {
        OperatorTexts said;
        // An empty file counts as a read error here, not as an empty text.
        EXPECT_EQ(ReadWholeFile(nullptr, "@empty.txt"), nullptr);
        EXPECT_NE(said.Said().find("empty.txt - ошибка чтения!"), std::string::npos) << said.Said();
        EXPECT_NE(said.Said().find("empty.txt\nошибка чтения!"), std::string::npos) << said.Said();
        EXPECT_EQ(said.Said().find("@"), std::string::npos) << "the name without the at sign";
    }
    UserDocsFolder[0] = '\0';
    {
        OperatorTexts said;
        long size = 0;
        EXPECT_EQ(OpenTextFileRead(missing.c_str(), &size), nullptr);
        EXPECT_NE(said.Said().find("Ошибка открытия файла:\n   " + missing), std::string::npos);
    }
    long size = 0;
    // Opening alone accepts the empty file and reports size 0; it is ReadWholeFile that refuses
    // it.
    FILE* f = OpenTextFileRead((dir / "empty.txt").c_str(), &size);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(size, 0);
    std::fclose(f);
    EXPECT_NE(CheckHeap(), 0);
}

// The reader of description files and measurement programs: a NUL is a
// blank and a note in the status line, never the end of the text; UTF-16
// with its mark is read as the text it is, without one refused; a device, a
// pipe or a file larger than a text may be is refused unread with its
// reason. Each in a child whose memory is watched.
TEST(WholeFiles, HostileFilesAreReadWholeOrRefusedWithTheirReason) {
    TempDir dir;
    const std::string text = "Цепь №1 = X1:1, X2:1;\r\nЦепь №2 = X1:2;\r\n";
    // Writes each 16-bit unit as two bytes in the order asked for: a line feed, 0x000A, becomes 0A
    // 00 in little-endian and 00 0A in big-endian.
    auto utf16 = [&](bool big, bool mark) {
        std::string out = mark ? (big ? "\xFE\xFF" : "\xFF\xFE") : "";
        for (char16_t c : cp1251::ToUtf16(text)) {
            const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
            out += big ? std::string{hi, lo} : std::string{lo, hi};
        }
        return out;
    };
    WriteBytes(dir / "le.cha", utf16(false, true));
    WriteBytes(dir / "be.cha", utf16(true, true));
    WriteBytes(dir / "nomark.cha", utf16(false, false));
    // The length 14 is given because the zero byte would otherwise end the string after c. It
    // stands in the third line, which is the number the message must name.
    WriteBytes(dir / "nul.cha", std::string("a\r\nb\r\nc\0d\r\ne\r\n", 14));
    const std::string zero = dir / "zero.cha", fifo = dir / "fifo.cha", big = dir / "big.cha";
    // Reading /dev/zero never reaches an end, so a reader that looped until end of file would go
    // on until the child is stopped.
    ASSERT_EQ(symlink("/dev/zero", SysDiskPath(zero.c_str()).c_str()), 0);
    // No one writes to this pipe, so merely opening it for reading in the usual way would wait for
    // ever.
    ASSERT_EQ(mkfifo(SysDiskPath(fifo.c_str()).c_str(), 0600), 0);
    WriteBytes(big, "x");
    // One byte above the bound, reached by setting the length and not by writing out the data.
    ASSERT_EQ(TruncateFile(big.c_str(), static_cast<int64_t>(TEXT_FILE_SIZE_MAX) + 1), 0);
    const std::string lf = "Цепь №1 = X1:1, X2:1;\nЦепь №2 = X1:2;\n";
    // A null text means the file must be refused. said is a part of the expected message; when it
    // is empty the reader must have told nothing. The text pointers lead into lf, which has to
    // outlive the table.
    struct Case {
        const char* what;
        std::string path;
        const char* text;  // nullptr: refused
        const char* said;
    } cases[] = {
        {"UTF-16 LE with its mark", dir / "le.cha", lf.c_str(), ""},
        {"UTF-16 BE with its mark", dir / "be.cha", lf.c_str(), ""},
        {"a NUL in line 3", dir / "nul.cha", "a\nb\nc d\ne\n", "nul.cha: Строка 3: нулевой байт прочитан как пробел"},
        {"UTF-16 without a mark", dir / "nomark.cha", nullptr, "записан в кодировке UTF-16 без метки порядка байтов"},
        {"an endless device", zero, nullptr, "не прочитан: это не обычный файл, а устройство или канал"},
        {"a pipe", fifo, nullptr, "не прочитан: это не обычный файл, а устройство или канал"},
        {"larger than a text may be", big, nullptr, "не прочитан: его размер больше 64 МБ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The child is a fork, so a failed expectation inside it would not reach this process. The
        // work therefore returns all it saw as one string, and the checks are made out here.
        const ChildRun run = RunInChild(
            [&] {
                OperatorTexts said;
                char* got = ReadWholeFile(nullptr, c.path.c_str());
                std::string out = got ? std::string(got) : std::string("NULL");
                MemFree(got);
                // Byte 0x1D parts the text from the messages; the first one found is taken as the
                // divider below.
                return out + "\x1d" + said.Said();
            },
            1ull << 30, 60);
        // A crash, an exception or running past the 60 seconds leaves exited false, and then said
        // cannot be relied on.
        ASSERT_TRUE(run.exited) << run.status;
        const std::string got = run.said.substr(0, run.said.find('\x1d'));
        const std::string said = run.said.substr(run.said.find('\x1d') + 1);
        EXPECT_EQ(got, c.text ? c.text : "NULL");
        if (*c.said) EXPECT_NE(said.find(c.said), std::string::npos) << said;
        else EXPECT_EQ(said, "");
        // 32 << 10 kB is 32 MB, or 96 MB in a sanitized build. The plain bound is half the largest
        // text allowed, so loading the oversized file before refusing it would break it.
        EXPECT_LT(run.grownKb, (kChildRunSanitized ? 3 : 1) * (32L << 10));
    }
    // unlink removes the link itself, not the device it leads to.
    for (const std::string& p : {zero, fifo}) unlink(SysDiskPath(p.c_str()).c_str());
}

TEST(Deletion, TellsWhyAFileWasNotDeleted) {
    TempDir dir;
    std::string file = dir / "a.txt";
    WriteBytes(file, "x");
    EXPECT_EQ(DeleteFileMsg(file.c_str(), 0), 0);
    EXPECT_EQ(FileExists(file.c_str(), nullptr), 0);
    {
        OperatorTexts said;
        EXPECT_EQ(DeleteFileMsg(file.c_str(), 0), -1);
        EXPECT_NE(said.Said().find("Файл\n" + file + "\nне найден"), std::string::npos);
    }
    {
        OperatorTexts said;
        // The flag 1 overrides the read-only attribute, as the end of this test shows, but it does
        // not allow a folder to be deleted.
        EXPECT_EQ(DeleteFileMsg(dir.path().c_str(), 1), -1);
        EXPECT_NE(said.Said().find("Ошибка удаления файла\n" + dir.path() + "Это папка, а не файл"),
                  std::string::npos);
    }
    std::string locked = dir / "ro.txt";
    WriteBytes(locked, "keep");
    SetFileAttrs(locked.c_str(), 1, -1, -1, -1);
    {
        OperatorTexts said;
        EXPECT_EQ(DeleteFileMsg(locked.c_str(), 0), -1);
        EXPECT_NE(said.Said().find("Ошибка удаления файла\n" + locked +
                                   "\nФайл имеет атрибут \"Только для чтения\""),
                  std::string::npos);
    }
    // A refused deletion must leave both the file and its contents.
    EXPECT_EQ(ReadBytes(locked), "keep");
    EXPECT_EQ(DeleteFileMsg(locked.c_str(), 1), 0);
    EXPECT_EQ(FileExists(locked.c_str(), nullptr), 0);
}

TEST(Texts, ExpandTabsToColumnsOfFour) {
    char* plain = static_cast<char*>(MemAlloc(MEM_HERE, 8));
    std::strcpy(plain, "no tabs");
    // Without a tab the same buffer comes back, so nothing is copied.
    EXPECT_EQ(ExpandTabs(plain), plain);
    MemFree(plain);
    struct {
        const char* in;
        // A tab always moves to the next multiple of four: after "a" it gives three blanks, after
        // "abcd" a full four. The column starts again at 0 after a line break, so "12" gets two.
        const char* out;
    } cases[] = {{"a\tb", "a   b"}, {"abcd\te", "abcd    e"}, {"\tx\n12\ty", "    x\n12  y"}, {"\t\t", "        "}};
    for (auto& c : cases) {
        char* text = static_cast<char*>(MemAlloc(MEM_HERE, std::strlen(c.in) + 1));
        std::strcpy(text, c.in);
        // The buffer holds exactly the input, so longer text needs another one. The result must
        // replace the old pointer, and it alone is freed.
        text = ExpandTabs(text);
        EXPECT_STREQ(text, c.out) << c.in;
        MemFree(text);
    }
}

TEST(Texts, DateTextsComeFromARingOfFour) {
    int month = 0, day = 0, year = 0, dayAfter = -1;
    const char* texts[5];
    // dayAfter starts at -1 so that the body runs at least once. Equal days before and after prove
    // that all five texts belong to one date.
    while (dayAfter != day) {  // read again when a midnight came between
        GetSystemDate(&month, &day, &year);
        for (auto& t : texts) t = DateTextDMY();
        int m, y;
        GetSystemDate(&m, &dayAfter, &y);
    }
    char today[16];
    std::snprintf(today, sizeof today, "%02d-%02d-%04d", day, month, year);
    // The set holds addresses, not texts: four calls must give four different buffers.
    std::set<const char*> distinct(texts, texts + 4);
    EXPECT_EQ(distinct.size(), 4u);
    // The fifth call uses the first buffer again, so a returned text lasts only through the next
    // three calls.
    EXPECT_EQ(texts[4], texts[0]);
    for (auto* t : texts) EXPECT_STREQ(t, today);
}

TEST(Texts, NaturalByteOrder) {
    // A run of digits compares as a number, 2 before 10, where plain byte order would put K10
    // first.
    EXPECT_LT(CollateNatural("K2", "K10"), 0);
    EXPECT_LT(CollateNatural("K02a", "K2b"), 0);  // equal numbers: the rest decides
    // Leading zeros do not count, so two different names can compare equal; a result of 0 does not
    // mean the same bytes.
    EXPECT_EQ(CollateNatural("K02", "K2"), 0);
    EXPECT_LT(CollateNatural("a", "ab"), 0);
    EXPECT_GT(CollateNatural("a", "B"), 0);       // case kept
    // This letter is a byte above 0x7F, which a signed char would turn negative and sort before z.
    EXPECT_GT(CollateNatural("Я", "z"), 0);       // bytes unsigned
    EXPECT_EQ(CollateNatural("x", "x"), 0);
}

TEST(Texts, PluralEndingsByTheLastTwoDigits) {
    // The last digit chooses the ending unless the last two are 11 to 14: 21 and 101 go with 1,
    // while 111 and 1011 go with 11. The sign is ignored, so -1 goes with 1. The four columns are
    // the sets of endings for different kinds of nouns.
    struct {
        int n;
        const char* ov;
        const char* ei;
        const char* ok;
        const char* ah;
    } cases[] = {
        {0, "ов", "ей", "ок", "ах"}, {1, "", "ь", "а", "е"},     {2, "а", "ей", "и", "ах"},
        {4, "а", "ей", "и", "ах"},   {5, "ов", "ей", "ок", "ах"}, {11, "ов", "ей", "ок", "ах"},
        {12, "ов", "ей", "ок", "ах"}, {14, "ов", "ей", "ок", "ах"}, {20, "ов", "ей", "ок", "ах"},
        {21, "", "ь", "а", "е"},      {22, "а", "ей", "и", "ах"},   {25, "ов", "ей", "ок", "ах"},
        {101, "", "ь", "а", "е"},     {111, "ов", "ей", "ок", "ах"}, {112, "ов", "ей", "ок", "ах"},
        {122, "а", "ей", "и", "ах"},  {1011, "ов", "ей", "ок", "ах"}, {-1, "", "ь", "а", "е"},
    };
    for (auto& c : cases) {
        EXPECT_STREQ(PluralEndingOv(c.n), c.ov) << c.n;
        EXPECT_STREQ(PluralEndingEi(c.n), c.ei) << c.n;
        EXPECT_STREQ(PluralEndingOk(c.n), c.ok) << c.n;
        EXPECT_STREQ(PluralEndingAh(c.n), c.ah) << c.n;
    }
}

TEST(Texts, SmallIntegerArrays) {
    // Four numbers are in use and two places are spare; the arrays carry no count, so each call is
    // told it and returns the new one.
    int32_t a[6] = {5, 7, 5, 9};
    // Only the first 5 goes: 5 7 5 9 becomes 7 5 9.
    EXPECT_EQ(IntArrayRemove(a, 4, 5), 3);
    EXPECT_EQ(a[0], 7);
    EXPECT_EQ(a[1], 5);
    EXPECT_EQ(IntArrayRemove(a, 3, 42), 3);
    // 9 is already among the three, so the count stays; the 1 in the next call is new and goes to
    // index 3.
    EXPECT_EQ(IntArrayAddUnique(a, 3, 9), 3);
    EXPECT_EQ(IntArrayAddUnique(a, 3, 1), 4);
    EXPECT_EQ(a[3], 1);
    int32_t b[6];
    // From 7 5 9 1 the copy leaves out 5 and closes the gap, giving 7 9 1.
    EXPECT_EQ(IntArrayCopyExcept(b, a, 4, 5), 3);
    EXPECT_EQ(b[0], 7);
    EXPECT_EQ(b[1], 9);
    EXPECT_EQ(b[2], 1);

}

TEST(ProgramFolders, FirstExistingSubFolderElseTheOneMade) {
    TempDir dir;
    setenv("QRX_DOCUMENTS_DIR", SysDiskPath(dir.path().c_str()).c_str(), 1);
    char path[MAX_PATHNAME_LEN];
    // With no second name, the first is the one to be made when it is missing.
    GetUserDocsPath(path, "QRX-6483", nullptr);
    EXPECT_EQ(std::string(path), dir / "Korvant/QRX-6483");
    long size = 0;
    EXPECT_EQ(FileExists(path, &size), 1);
    EXPECT_EQ(size, -1);

    // The first exists: nothing is made for the second.
    GetUserDocsPath(path, "QRX-6483", "Other");
    EXPECT_EQ(std::string(path), dir / "Korvant/QRX-6483");
    // The second name serves only as a fallback, so an existing first folder must leave no trace
    // of it.
    EXPECT_EQ(FileExists((dir / "Korvant/Other").c_str(), nullptr), 0);
    // Neither exists: the second is made.
    GetUserDocsPath(path, "New1", "New2");
    EXPECT_EQ(std::string(path), dir / "Korvant/New2");
    EXPECT_EQ(FileExists((dir / "Korvant/New2").c_str(), nullptr), 1);
    EXPECT_EQ(FileExists((dir / "Korvant/New1").c_str(), nullptr), 0);
    // Removed here because the variable would redirect the documents folder for the rest of the
    // process.
    unsetenv("QRX_DOCUMENTS_DIR");

    setenv("QRX_COMMON_APPDATA_DIR", SysDiskPath(dir.path().c_str()).c_str(), 1);
    GetCommonDataPath(path, "QRX-6483", nullptr);
    EXPECT_EQ(std::string(path), dir / "Korvant/QRX-6483");
    // The folder "common" does not exist yet, so the whole chain of folders below it has to be
    // made.
    setenv("QRX_COMMON_DOCUMENTS_DIR", SysDiskPath((dir / "common").c_str()).c_str(), 1);
    GetCommonDocsPath(path, "QRX-6483", nullptr);
    EXPECT_EQ(std::string(path), dir / "common/Korvant/QRX-6483");
    EXPECT_EQ(FileExists(path, nullptr), 1);
    unsetenv("QRX_COMMON_APPDATA_DIR");
    unsetenv("QRX_COMMON_DOCUMENTS_DIR");

    SetHiddenAttr((dir / "none").c_str());  // a missing path is ignored
    SetHiddenAttr(path);
    // Marking the folder hidden must leave it under the same path.
    EXPECT_EQ(FileExists(path, nullptr), 1);
}

// Points both the machine's and the user's registry at files in the test's own folder, so the keys
// written here stay out of the real settings.
class NativeRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QRX_REGISTRY_MACHINE", SysDiskPath((dir_ / "machine.reg").c_str()).c_str(), 1);
        setenv("QRX_REGISTRY_USER", SysDiskPath((dir_ / "user.reg").c_str()).c_str(), 1);
    }
    void TearDown() override {
        unsetenv("QRX_REGISTRY_MACHINE");
        unsetenv("QRX_REGISTRY_USER");
    }
    TempDir dir_;
};

TEST_F(NativeRegistry, AdministrationValuesRoundTrip) {
    const char* keyPath = "\\REGISTRY\\MACHINE\\Software\\Korvant\\DIDO6483\\QRX6483\\ADMIN";
    // With 1 the key is made when missing, as it is in this empty registry; the second open passes
    // 0 and expects to find it. A handle of 0 means failure.
    uintptr_t key = NtRegOpenKey(1, keyPath);
    ASSERT_NE(key, 0u);
    EXPECT_EQ(NtRegSetString(key, "SLHDR", "Заголовок протокола станции номер 7"), 0);
    EXPECT_EQ(NtRegSetString(key, "AP", "ab"), 0);
    // The key is closed and opened again, so the values read below come from what was stored and
    // not from the first handle.
    EXPECT_EQ(NtRegCloseKey(key), 0);

    key = NtRegOpenKey(0, keyPath);
    ASSERT_NE(key, 0u);
    char text[128];
    EXPECT_EQ(NtRegGetString(key, "SLHDR", sizeof text, text), 0);  // longer than the first ask
    EXPECT_STREQ(text, "Заголовок протокола станции номер 7");
    EXPECT_EQ(NtRegGetString(key, "AP", sizeof text, text), 0);
    EXPECT_STREQ(text, "ab");
    char small[8];
    // Eight bytes hold seven letters and the terminator. Cutting the text is not reported: the
    // result is 0 as for a full read.
    EXPECT_EQ(NtRegGetString(key, "SLHDR", sizeof small, small), 0);
    EXPECT_STREQ(small, "Заголов");  // cut to the caller's buffer
    EXPECT_NE(NtRegGetString(key, "NONE", sizeof text, text), 0);
    // A failed read empties the buffer, so the "ab" of the call before cannot pass for this value.
    EXPECT_STREQ(text, "");
    NtRegCloseKey(key);
    // The key's name ends in a zero character: the ordinary calls miss it.
    EXPECT_EQ(RegKeyExists(REGKEY_HKLM, "Software\\Korvant\\DIDO6483\\QRX6483\\ADMIN"), 0);
}

}  // namespace
