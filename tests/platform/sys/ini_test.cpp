#include "platform/sys/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "child_run.h"
#include "platform/sys/bounds.h"
#include "platform/sys/files.h"
#include "sys_test_util.h"

using systest::DiskBytes;
using systest::PutDiskBytes;
using systest::TempDir;

namespace {

struct IniDeleter {
    void operator()(IniStruct* p) const { Ini_Dispose(p); }
};
using Ini = std::unique_ptr<IniStruct, IniDeleter>;

Ini fromText(const std::string& text, bool checkDuplicates = true, bool sorted = false) {
    Ini ini(Ini_New(sorted));
    Ini_SetDuplicateChecking(ini.get(), checkDuplicates);
    EXPECT_EQ(Ini_ReadFromBuffer(ini.get(), text.data(), text.size()), 0);
    return ini;
}

std::string written(IniText ini) {
    TempDir tmp;
    std::string path = tmp / "out.ini";
    EXPECT_EQ(Ini_WriteToFile(ini, path.c_str()), 0);
    return DiskBytes(path);
}

}  // namespace

TEST(Ini, GettersKeepTheCallersValueUnlessAKeyHoldsOne) {
    Ini ini = fromText("[S]\nnum = 42\nhex = 0x1F\nneg = -7\nbig = 0xFFFFFFFF\n"
                       "real = 2.5e-3\nword = abc\nyes = Yes\noff = off\n");
    IniText h = ini.get();
    int i = 5;
    unsigned u = 5;
    double d = 5.0;
    int b = 5;
    char text[8] = "keep";

    // Absent: 0 and nothing written; a section that is absent the same.
    EXPECT_EQ(Ini_GetInt(h, "S", "none", &i), 0);
    EXPECT_EQ(Ini_GetUInt(h, "X", "num", &u), 0);
    EXPECT_EQ(Ini_GetDouble(h, "S", "none", &d), 0);
    EXPECT_EQ(Ini_GetBoolean(h, "S", "none", &b), 0);
    EXPECT_EQ(Ini_GetStringIntoBuffer(h, "S", "none", text, sizeof text), 0);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(u, 5u);
    EXPECT_EQ(d, 5.0);
    EXPECT_EQ(b, 5);
    EXPECT_STREQ(text, "keep");
    // Present but no number: an error, and the value still kept.
    EXPECT_LT(Ini_GetInt(h, "S", "word", &i), 0);
    EXPECT_LT(Ini_GetDouble(h, "S", "word", &d), 0);
    EXPECT_LT(Ini_GetBoolean(h, "S", "word", &b), 0);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(d, 5.0);
    EXPECT_EQ(b, 5);

    struct IntCase {
        const char* tag;
        int value;
    } ints[] = {{"num", 42}, {"hex", 31}, {"neg", -7}, {"big", -1}};
    for (const IntCase& c : ints) {
        EXPECT_EQ(Ini_GetInt(h, "s", c.tag, &i), 1) << c.tag;  // section name in any case
        EXPECT_EQ(i, c.value) << c.tag;
    }
    EXPECT_EQ(Ini_GetUInt(h, "S", "BIG", &u), 1);
    EXPECT_EQ(u, 0xFFFFFFFFu);
    EXPECT_EQ(Ini_GetDouble(h, "S", "real", &d), 1);
    EXPECT_EQ(d, 0.0025);
    EXPECT_EQ(Ini_GetBoolean(h, "S", "yes", &b), 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(Ini_GetBoolean(h, "S", "off", &b), 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(Ini_GetStringIntoBuffer(h, "S", "word", text, 3), 1);  // cut to the buffer
    EXPECT_STREQ(text, "ab");
}

TEST(Ini, WrittenFileKeepsSectionAndItemOrderWithCrLf) {
    TempDir tmp;
    std::string in = tmp / "in.ini";
    PutDiskBytes(in, "; comment\r\n[Zeta]\r\nb=2\na = 1\r\n\r\n[Альфа]\nКлюч=Значение\n[Mid]\n");
    Ini ini(Ini_New(0));
    ASSERT_EQ(Ini_ReadFromFile(ini.get(), in.c_str()), 0);
    ASSERT_EQ(Ini_PutInt(ini.get(), "Mid", "z", 3), 0);
    ASSERT_EQ(Ini_PutRawString(ini.get(), "New", "k", "v"), 0);
    EXPECT_EQ(written(ini.get()),
              "[Zeta]\r\nb = 2\r\na = 1\r\n\r\n[Альфа]\r\nКлюч = Значение\r\n\r\n"
              "[Mid]\r\nz = 3\r\n\r\n[New]\r\nk = v\r\n");
    // Cyrillic names compare without case as well.
    char v[32];
    EXPECT_EQ(Ini_GetRawStringIntoBuffer(ini.get(), "АЛЬФА", "ключ", v, sizeof v), 1);
    EXPECT_STREQ(v, "Значение");

    // Sorting on: sections and items by name, case aside.
    Ini sorted = fromText("[b]\ny=1\nX=2\n[A]\nk=1\n", true, true);
    EXPECT_EQ(written(sorted.get()), "[A]\r\nk = 1\r\n\r\n[b]\r\nX = 2\r\ny = 1\r\n");
    EXPECT_EQ(Ini_ReadFromFile(ini.get(), (tmp / "missing.ini").c_str()), FILE_ERR_NOT_FOUND);
}

TEST(Ini, ReplacingAFileWritesTheSameBytesOrLeavesTheOldOne) {
    TempDir tmp;
    std::string path = tmp / "lib.ini";
    PutDiskBytes(path, "old");
    Ini ini = fromText("[A]\nk=1\n[B]\nj=2\n");
    ASSERT_EQ(Ini_ReplaceFile(ini.get(), path.c_str()), 0);
    EXPECT_EQ(DiskBytes(path), written(ini.get()));
    // A folder in the way: an error, and nothing else is touched.
    std::string folder = tmp / "dir.ini";
    ASSERT_EQ(MakeDir(folder.c_str()), 0);
    EXPECT_LT(Ini_ReplaceFile(ini.get(), folder.c_str()), 0);
    std::string below = path + "/x.ini";
    EXPECT_LT(Ini_ReplaceFile(ini.get(), below.c_str()), 0);
    EXPECT_EQ(DiskBytes(path), written(ini.get()));
}

TEST(Ini, DuplicatesFollowTheCheckingFlag) {
    const std::string text = "[S]\nk=first\nK=second\n[T]\nx=1\n[s]\nk=third\n";
    char v[16];

    Ini checked = fromText(text, true);
    EXPECT_EQ(Ini_NumberOfSections(checked.get()), 2);
    EXPECT_EQ(Ini_NumberOfItems(checked.get(), "S"), 1);
    EXPECT_EQ(Ini_GetRawStringIntoBuffer(checked.get(), "S", "k", v, sizeof v), 1);
    EXPECT_STREQ(v, "third");
    Ini_PutRawString(checked.get(), "S", "k", "put");
    EXPECT_EQ(Ini_NumberOfItems(checked.get(), "S"), 1);

    Ini unchecked = fromText(text, false);
    EXPECT_EQ(Ini_NumberOfSections(unchecked.get()), 2);  // a head seen again continues
    EXPECT_EQ(Ini_NumberOfItems(unchecked.get(), "S"), 3);
    EXPECT_EQ(Ini_GetRawStringIntoBuffer(unchecked.get(), "S", "k", v, sizeof v), 1);
    EXPECT_STREQ(v, "first");
    Ini_PutRawString(unchecked.get(), "S", "k", "put");
    EXPECT_EQ(Ini_NumberOfItems(unchecked.get(), "S"), 4);
    EXPECT_EQ(written(unchecked.get()),
              "[S]\r\nk = first\r\nK = second\r\nk = third\r\nk = put\r\n\r\n[T]\r\nx = 1\r\n");
}

TEST(Ini, StringsWithEscapesAndRawStrings) {
    Ini ini(Ini_New(0));
    IniText h = ini.get();
    const std::string tricky = "Итог:\n\t\"С\\Н\"\x01";
    ASSERT_EQ(Ini_PutString(h, "S", "text", tricky.c_str()), 0);
    char raw[64];
    ASSERT_EQ(Ini_GetRawStringIntoBuffer(h, "S", "text", raw, sizeof raw), 1);
    EXPECT_STREQ(raw, "\"Итог:\\n\\t\\\"С\\\\Н\\\"\\x01\"");
    char* copy = nullptr;
    ASSERT_EQ(Ini_GetStringCopy(h, "S", "text", &copy), 1);
    EXPECT_EQ(std::string(copy), tricky);
    free(copy);

    // Through a file and back.
    Ini again = fromText(written(h));
    char back[64];
    ASSERT_EQ(Ini_GetStringIntoBuffer(again.get(), "S", "text", back, sizeof back), 1);
    EXPECT_EQ(std::string(back), tricky);

    // Escapes decode only inside quotes; a path stays a path.
    Ini other = fromText("[S]\npath=C:\\new\\bin\nq=\"a\\x41\\101\\z\"\n");
    EXPECT_EQ(Ini_GetStringIntoBuffer(other.get(), "S", "path", back, sizeof back), 1);
    EXPECT_STREQ(back, "C:\\new\\bin");
    EXPECT_EQ(Ini_GetStringIntoBuffer(other.get(), "S", "q", back, sizeof back), 1);
    EXPECT_STREQ(back, "aAA\\z");

    ASSERT_EQ(Ini_PutDouble(h, "N", "d", 0.002), 0);
    ASSERT_EQ(Ini_PutBoolean(h, "N", "b", 1), 0);
    EXPECT_EQ(Ini_GetRawStringIntoBuffer(h, "N", "d", raw, sizeof raw), 1);
    EXPECT_STREQ(raw, "0.002");
    int b = 0;
    EXPECT_EQ(Ini_GetBoolean(h, "N", "b", &b), 1);
    EXPECT_EQ(b, 1);
}

TEST(Ini, EnumerateAndRemove) {
    Ini ini = fromText("[A]\nx=1\ny=2\n[B]\n[C]\nz=3\n");
    IniText h = ini.get();
    char* name = nullptr;
    ASSERT_EQ(Ini_NthSectionName(h, 2, &name), 1);
    EXPECT_STREQ(name, "B");
    EXPECT_EQ(Ini_NthSectionName(h, 4, &name), 0);
    ASSERT_EQ(Ini_NthItemName(h, "a", 2, &name), 1);
    EXPECT_STREQ(name, "y");
    EXPECT_EQ(Ini_ItemExists(h, "A", "X"), 1);
    EXPECT_EQ(Ini_SectionExists(h, "b"), 1);

    EXPECT_EQ(Ini_RemoveItem(h, "A", "x"), 1);
    EXPECT_EQ(Ini_RemoveItem(h, "A", "x"), 0);
    EXPECT_EQ(Ini_ItemExists(h, "A", "x"), 0);
    int y = 0;
    EXPECT_EQ(Ini_GetInt(h, "A", "y", &y), 1);  // the others are still found
    EXPECT_EQ(y, 2);
    EXPECT_EQ(Ini_RemoveSection(h, "B"), 1);
    EXPECT_EQ(Ini_SectionExists(h, "B"), 0);
    EXPECT_EQ(Ini_NumberOfSections(h), 2);
    int z = 0;
    EXPECT_EQ(Ini_GetInt(h, "C", "z", &z), 1);
    EXPECT_EQ(z, 3);
}

TEST(Ini, ManyKeysInOneSection) {
    // Embedded files arrive as tens of thousands of keys L0, L1, ...; with
    // duplicate checking on this must not take a look-up per key and line.
    std::string text = "[FILE-x]\n";
    for (int i = 0; i < 60000; ++i) text += "L" + std::to_string(i) + "=line " + std::to_string(i) + "\n";
    Ini ini = fromText(text, true);
    char v[32];
    ASSERT_EQ(Ini_GetRawStringIntoBuffer(ini.get(), "FILE-x", "L59999", v, sizeof v), 1);
    EXPECT_STREQ(v, "line 59999");
    EXPECT_EQ(Ini_NumberOfItems(ini.get(), "FILE-x"), 60000);
}

// Sections of every size up to past the size where a section begins to be
// indexed: every item is found by any case of its tag, a tag written twice
// (checking off) gives its first value until that is removed, and a section
// asked for after another is the right one, also after sorting and removal.
TEST(Ini, SectionsSmallAndLargeFindTheirItems) {
    for (bool checking : {true, false}) {
        SCOPED_TRACE(checking);
        std::string text;
        for (int n = 1; n <= 20; ++n) {
            text += "[S" + std::to_string(n) + "]\n";
            for (int i = 1; i <= n; ++i) text += "Key" + std::to_string(i) + "=" + std::to_string(100 * n + i) + "\n";
            text += "key1=again\n";
        }
        Ini ini = fromText(text, checking, true);
        for (int n = 20; n >= 1; --n)
            for (int i = 1; i <= n; ++i) {
                const std::string section = (n % 2 ? "s" : "S") + std::to_string(n), tag = "KEY" + std::to_string(i);
                char got[16] = "";
                ASSERT_EQ(Ini_GetRawStringIntoBuffer(ini.get(), section.c_str(), tag.c_str(), got, sizeof got), 1)
                    << section << " " << tag;
                // With checking the second "key1" took the first one's place.
                EXPECT_EQ(std::string(got), i == 1 && checking ? "again" : std::to_string(100 * n + i))
                    << section << " " << tag;
            }
        char value[16] = "";
        ASSERT_EQ(Ini_GetRawStringIntoBuffer(ini.get(), "S12", "key1", value, sizeof value), 1);
        EXPECT_STREQ(value, checking ? "again" : "1201");
        EXPECT_EQ(Ini_RemoveItem(ini.get(), "S12", "KEY1"), 1);
        ASSERT_EQ(Ini_GetRawStringIntoBuffer(ini.get(), "S12", "key1", value, sizeof value), checking ? 0 : 1);
        if (!checking) EXPECT_STREQ(value, "again");
        EXPECT_EQ(Ini_RemoveSection(ini.get(), "S3"), 1);
        EXPECT_EQ(Ini_ItemExists(ini.get(), "S3", "key1"), 0);
        int v = 0;
        EXPECT_EQ(Ini_GetInt(ini.get(), "S4", "key4", &v), 1);
        EXPECT_EQ(v, 404);
        Ini_PutInt(ini.get(), "A0", "x", 7);  // sorted before the others
        EXPECT_EQ(Ini_GetInt(ini.get(), "S4", "key3", &v), 1);
        EXPECT_EQ(v, 403);
        EXPECT_EQ(Ini_GetInt(ini.get(), "A0", "X", &v), 1);
        EXPECT_EQ(v, 7);
    }
}

// Many sections, read and put past the sizes where their index grows: each
// is found by any case of its name, asked for in order, backwards and at
// random, and a head seen again (in another case) continues its section.
TEST(Ini, ManySectionsAreFoundInAnyOrder) {
    std::string text;
    for (int n = 0; n < 3000; ++n) text += "[Sec" + std::to_string(n) + "]\nv=" + std::to_string(n) + "\n";
    text += "[SEC17]\nw=again\n";
    Ini ini = fromText(text);
    IniText h = ini.get();
    EXPECT_EQ(Ini_NumberOfSections(h), 3000);
    for (int n = 3000; n < 3100; ++n) Ini_PutInt(h, ("sec" + std::to_string(n)).c_str(), "v", n);
    for (int pass = 0; pass < 3; ++pass)
        for (int k = 0; k < 3100; ++k) {
            const int n = pass == 0 ? k : pass == 1 ? 3099 - k : (k * 7919) % 3100;
            int v = -1;
            ASSERT_EQ(Ini_GetInt(h, ("SEC" + std::to_string(n)).c_str(), "V", &v), 1) << n;
            EXPECT_EQ(v, n);
        }
    EXPECT_EQ(Ini_NumberOfSections(h), 3100);
    EXPECT_EQ(Ini_NumberOfItems(h, "sec17"), 2);
    EXPECT_EQ(Ini_SectionExists(h, "Sec3100"), 0);
    EXPECT_EQ(Ini_RemoveSection(h, "sec1500"), 1);
    int v = -1;
    EXPECT_EQ(Ini_GetInt(h, "Sec1501", "v", &v), 1);
    EXPECT_EQ(v, 1501);
    EXPECT_EQ(Ini_SectionExists(h, "Sec1500"), 0);
}

// Only a regular file of at most the configuration bound is read: a pipe,
// an endless device and a folder are refused unread, a file one byte past
// the bound too, one at it is read; each in a child whose memory and time
// are watched (a device read whole would take gigabytes, a pipe forever).
TEST(Ini, OnlyARegularFileWithinTheBoundIsRead) {
    TempDir tmp;
    const std::string fifo = tmp / "fifo.ini", zero = tmp / "zero.ini", folder = tmp / "folder.ini";
    const std::string past = tmp / "past.ini", edge = tmp / "edge.ini";
    ASSERT_EQ(mkfifo(systest::Disk(fifo).c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", systest::Disk(zero).c_str()), 0);
    ASSERT_EQ(mkdir(systest::Disk(folder).c_str(), 0700), 0);
    std::string text = "[S]\nkey = 7\n;";
    text.resize(CONFIG_FILE_SIZE_MAX - 1, 'x');
    text += "\n";
    ASSERT_EQ(SysWriteWholeFile(edge.c_str(), text.data(), text.size(), 0), 0);
    text += "x";
    ASSERT_EQ(SysWriteWholeFile(past.c_str(), text.data(), text.size(), 0), 0);
    const struct {
        std::string path;
        int result;
    } cases[] = {{fifo, FILE_ERR_ACCESS_DENIED}, {zero, FILE_ERR_ACCESS_DENIED}, {folder, FILE_ERR_IS_FOLDER},
                 {past, FILE_ERR_NO_MEMORY},     {edge, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ChildRun run = RunInChild(
            [&] {
                Ini ini(Ini_New(0));
                const int r = Ini_ReadFromFile(ini.get(), c.path.c_str());
                int key = 0;
                Ini_GetInt(ini.get(), "S", "key", &key);
                return std::to_string(r) + " " + std::to_string(key);
            },
            1ull << 30, 60);
        ASSERT_TRUE(run.exited) << run.status;
        EXPECT_EQ(run.said, std::to_string(c.result) + (c.result == 0 ? " 7" : " 0"));
        EXPECT_LT(run.grownKb, (kChildRunSanitized ? 3 : 1) * (32L << 10));
    }
}
