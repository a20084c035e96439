#include "platform/sys/files.h"

#include <dirent.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "platform/sys/shellfolders.h"
#include "sys_test_util.h"
#include "test_paths.h"
#include "small_disk.h"

using systest::Disk;
using systest::DiskBytes;
using systest::PutDiskBytes;
using systest::TempDir;
using systest::U8;

namespace {

// Names in a folder (the program's path) as the disk has them (UTF-8 bytes).
std::set<std::string> diskNames(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(Disk(dir).c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

std::set<std::string> listed(const std::string& pattern, int normal, int readOnly, int directory) {
    std::set<std::string> names;
    char name[MAX_FILENAME_LEN];
    for (int r = GetFirstFile(pattern.c_str(), normal, readOnly, 0, 0, 0, directory, name); r == 0;
         r = GetNextFile(name))
        names.insert(name);
    return names;
}

}  // namespace

TEST(Files, CyrillicNameIsUtf8OnDiskAndWindows1251InTheProgram) {
    TempDir tmp;
    const std::string name = "Протокол №1.txt";  // Windows-1251 bytes in the program
    ASSERT_EQ(name[0], '\xCF');
    // A path with backslashes, as the program's texts have them.
    std::string folder = tmp.path() + "\\Папка";
    ASSERT_EQ(MakeDir(folder.c_str()), 0);
    FILE* f = SysFopen((folder + "\\" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("x\n", f);
    fclose(f);

    EXPECT_EQ(diskNames(tmp.path()), std::set<std::string>{U8(u8"Папка")});
    EXPECT_EQ(diskNames(folder), std::set<std::string>{U8(u8"Протокол №1.txt")});
    // Back through the search, matched without regard to case, Cyrillic too.
    EXPECT_EQ(listed(folder + "\\протокол*.TXT", 1, 0, 0), std::set<std::string>{name});
    EXPECT_EQ(listed(tmp.path() + "/*", 1, 0, 1), std::set<std::string>{"Папка"});

    long size = 0;
    EXPECT_EQ(FileExists((folder + "/" + name).c_str(), &size), 1);
    EXPECT_EQ(size, 3);  // "x" CR LF
}

TEST(Files, TextModeWritesCrLfAndReadsLfAndCrLf) {
    TempDir tmp;
    std::string path = tmp / "t.txt";
    FILE* f = SysFopen(path.c_str(), "wt");
    ASSERT_NE(f, nullptr);
    fprintf(f, "a\nb\r\n%s", "c\n");
    fclose(f);
    EXPECT_EQ(DiskBytes(path), "a\r\nb\r\r\nc\r\n");  // every LF gets its CR, as on Windows

    // Reading: CR LF and LF both end a line, a lone CR stays, and a CR LF
    // split across the reader's chunks is still one line end.
    std::string big(8181, 'q');  // puts a CR last in the reader's first 8 KB
    PutDiskBytes(path, "x\r\ny\nz\rw\r\n" + big + "\r\nend\r");
    f = SysFopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string all;
    char buf[9000];
    while (fgets(buf, sizeof buf, f)) all += buf;
    EXPECT_EQ(all, "x\ny\nz\rw\n" + big + "\nend\r");
    // Positions are the file's bytes: the size by seeking to the end.
    ASSERT_EQ(fseek(f, 0, SEEK_END), 0);
    EXPECT_EQ(ftell(f), static_cast<long>(DiskBytes(path).size()));
    fclose(f);

    // Binary mode leaves the bytes alone; appending in text mode adds CR LF.
    f = SysFopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "x\r\n");
    fclose(f);
    PutDiskBytes(path, "1\r\n");
    f = SysFopen(path.c_str(), "a");
    fputs("2\n", f);
    fclose(f);
    EXPECT_EQ(DiskBytes(path), "1\r\n2\r\n");

    std::string whole;
    ASSERT_EQ(SysReadWholeFile(path.c_str(), &whole, 1), 0);
    EXPECT_EQ(whole, "1\n2\n");
}

TEST(Files, RunTimeHandlesReadAndWriteLines) {
    TempDir tmp;
    std::string path = tmp / "l.txt";
    int h = OpenFile(path.c_str(), VAL_WRITE_ONLY, VAL_TRUNCATE, VAL_ASCII);
    ASSERT_GE(h, 0);
    EXPECT_EQ(WriteLine(h, "first", 5), 5);
    EXPECT_EQ(WriteFile(h, "second\n", 7), 7);
    EXPECT_EQ(CloseFile(h), 0);
    EXPECT_EQ(DiskBytes(path), "first\r\nsecond\r\n");

    h = OpenFile(path.c_str(), VAL_READ_ONLY, VAL_OPEN_AS_IS, VAL_ASCII);
    ASSERT_GE(h, 0);
    char line[4];
    EXPECT_EQ(ReadLine(h, line, 3), 3);  // the rest of a long line is dropped
    EXPECT_STREQ(line, "fir");
    EXPECT_EQ(ReadLine(h, line, 3), 3);
    EXPECT_STREQ(line, "sec");
    EXPECT_EQ(ReadLine(h, line, 3), -2);
    EXPECT_EQ(CloseFile(h), 0);
    EXPECT_EQ(CloseFile(h), -1);

    h = OpenFile(path.c_str(), VAL_READ_WRITE, VAL_OPEN_AS_IS, VAL_BINARY);
    char raw[7] = {};
    EXPECT_EQ(ReadFile(h, raw, 6), 6);
    EXPECT_EQ(std::string(raw, 6), "first\r");
    EXPECT_EQ(SetFilePtr(h, 0, 2), 15);
    CloseFile(h);
}

TEST(Files, ReadOnlyIsTheWriteBitsAndTheOtherAttributesReadClear) {
    TempDir tmp;
    std::string path = tmp / "ro.txt";
    PutDiskBytes(path, "data");
    ASSERT_EQ(SetFileAttrs(path.c_str(), 1, 1, 1, 1), 0);
    struct stat st;
    ASSERT_EQ(stat(Disk(path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    int ro = -1, sys = -1, hid = -1, arc = -1;
    EXPECT_EQ(GetFileAttrs(path.c_str(), &ro, &sys, &hid, &arc), 0);
    EXPECT_EQ(ro, 1);
    EXPECT_EQ(sys + hid + arc, 0);
    // Read-only holds for every user, the administrator too, as on Windows.
    EXPECT_EQ(DeleteFile(path.c_str()), FILE_ERR_ACCESS_DENIED);
    EXPECT_EQ(SysFopen(path.c_str(), "a"), nullptr);
    EXPECT_EQ(TruncateFile(path.c_str(), 0), FILE_ERR_ACCESS_DENIED);
    EXPECT_EQ(DiskBytes(path), "data");

    ASSERT_EQ(SetFileAttrs(path.c_str(), 0, -1, -1, -1), 0);
    EXPECT_EQ(GetFileAttrs(path.c_str(), &ro, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ro, 0);
    EXPECT_EQ(DeleteFile(path.c_str()), 0);
    EXPECT_EQ(GetFileAttrs(tmp.path().c_str(), &ro, &sys, &hid, &arc), 1);  // a folder
}

TEST(Files, ErrorsHaveTheRunTimesCodes) {
    TempDir tmp;
    std::string a = tmp / "a", b = tmp / "b", dir = tmp / "d";
    PutDiskBytes(a, "A");
    PutDiskBytes(b, "B");
    ASSERT_EQ(MakeDir(dir.c_str()), 0);
    struct Case {
        const char* what;
        int got, want;
    } cases[] = {
        {"delete missing", DeleteFile((tmp / "none").c_str()), FILE_ERR_NOT_FOUND},
        {"delete folder", DeleteFile(dir.c_str()), FILE_ERR_IS_FOLDER},
        {"rename onto existing", RenameFile(a.c_str(), b.c_str()), FILE_ERR_EXISTS},
        {"rename missing", RenameFile((tmp / "none").c_str(), (tmp / "n2").c_str()), FILE_ERR_NOT_FOUND},
        {"make existing folder", MakeDir(dir.c_str()), FILE_ERR_EXISTS},
        {"size of missing", GetFileSize((tmp / "none").c_str(), nullptr), FILE_ERR_NOT_FOUND},
        {"size of folder", GetFileSize(dir.c_str(), nullptr), FILE_ERR_IS_FOLDER},
        {"copy from missing", CopyFile((tmp / "none").c_str(), (tmp / "c").c_str()), FILE_ERR_NOT_FOUND},
        {"folder in a file", MakeDir((a + "/sub").c_str()), FILE_ERR_NOT_FOUND},
        {"set missing folder", SetDir((tmp / "none").c_str()), FILE_ERR_NOT_FOUND},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(DiskBytes(b), "B");
    EXPECT_EQ(SysFopen(dir.c_str(), "r"), nullptr);  // a folder is no file
}

TEST(Files, CopyRenameAndWholePaths) {
    TempDir tmp;
    std::string a = tmp / "a.txt";
    PutDiskBytes(a, "content");
    timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Disk(a).c_str(), old, 0), 0);

    std::string deep = tmp.path() + "\\x\\y\\z";
    EXPECT_EQ(MakePath(deep.c_str()), 0);
    EXPECT_EQ(MakePath(deep.c_str()), 0);  // there already
    std::string copy = deep + "\\b.txt";
    ASSERT_EQ(CopyFile(a.c_str(), copy.c_str()), 0);
    EXPECT_EQ(DiskBytes(tmp / "x/y/z/b.txt"), "content");
    int64_t t = 0;
    SysDateTime utc{};
    ASSERT_EQ(GetFileWriteTime(copy.c_str(), &t, nullptr, &utc), 0);
    EXPECT_EQ(t, 1000000000);  // the copy keeps the source's time
    EXPECT_EQ(utc.year, 2001);
    EXPECT_EQ(utc.month, 9);
    EXPECT_EQ(utc.day, 9);
    EXPECT_EQ(utc.hour, 1);
    EXPECT_EQ(utc.minute, 46);
    int month, day, year;
    ASSERT_EQ(GetFileDate(copy.c_str(), &month, &day, &year), 0);
    SysDateTime local{};
    UnixTimeToLocal(1000000000, &local);
    EXPECT_EQ(year * 10000 + month * 100 + day, local.year * 10000 + local.month * 100 + local.day);

    std::string moved = tmp / "moved.txt";
    ASSERT_EQ(RenameFile(copy.c_str(), moved.c_str()), 0);
    EXPECT_EQ(FileExists(copy.c_str(), nullptr), 0);
    EXPECT_EQ(DiskBytes(moved), "content");
}

TEST(Files, EnumerationTakesTheAttributeFlags) {
    TempDir tmp;
    PutDiskBytes(tmp / "plain.ini", "");
    PutDiskBytes(tmp / "locked.ini", "");
    PutDiskBytes(tmp / "noext", "");
    PutDiskBytes(tmp / ".dot.ini", "");  // no hidden files here: it is listed
    ASSERT_EQ(SetFileAttrs((tmp / "locked.ini").c_str(), 1, -1, -1, -1), 0);
    ASSERT_EQ(MakeDir((tmp / "sub.ini").c_str()), 0);
    const std::string all = tmp.path() + "/*.*";
    using S = std::set<std::string>;
    EXPECT_EQ(listed(all, 1, 0, 0), (S{".dot.ini", "noext", "plain.ini"}));
    EXPECT_EQ(listed(all, 0, 1, 0), (S{"locked.ini"}));
    EXPECT_EQ(listed(all, 0, 0, 1), (S{"sub.ini"}));
    EXPECT_EQ(listed(tmp.path() + "/*.INI", 1, 1, 1), (S{".dot.ini", "locked.ini", "plain.ini", "sub.ini"}));
    EXPECT_EQ(listed(tmp.path() + "/p?ain.*", 1, 0, 0), (S{"plain.ini"}));
    char name[MAX_FILENAME_LEN];
    EXPECT_EQ(GetFirstFile((tmp / "*.none").c_str(), 1, 1, 1, 1, 1, 1, name), -1);
    EXPECT_EQ(GetNextFile(name), -1);
}

namespace {
std::string g_exitFolder;
// An exit handler that empties a folder, as a clean-up of a program's own
// scratch files does; it says how many it found.
void RemoveAtExit() {
    int count = 0;
    char name[MAX_FILENAME_LEN];
    for (int r = GetFirstFile((g_exitFolder + "/*").c_str(), 1, 1, 1, 1, 1, 0, name); r == 0; r = GetNextFile(name)) {
        DeleteFile((g_exitFolder + "/" + name).c_str());
        ++count;
    }
    std::fprintf(stderr, "removed %d\n", count);
}
}  // namespace

// The thread's own listing is gone before the exit handlers and static
// destructors run; listing a folder from one of them still works (it once
// freed the ended listing's names a second time and the process crashed
// after all its work was done).
TEST(FilesDeathTest, AFolderIsListedFromAnExitHandlerAfterTheThreadsOwnListingEnded) {
    TempDir tmp;
    PutDiskBytes(tmp / "a.txt", "1");
    PutDiskBytes(tmp / "b.txt", "2");
    g_exitFolder = tmp.path();
    EXPECT_EXIT(
        {
            // This thread's listing exists (and ends before the handler runs).
            EXPECT_EQ(listed(tmp.path() + "/*", 1, 1, 0).size(), 2u);
            std::atexit(RemoveAtExit);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "removed 2");
    EXPECT_TRUE(diskNames(tmp.path()).empty());
}

TEST(Files, ReplaceFilePutsTheWholeNewFileInPlace) {
    TempDir tmp;
    const std::string name = "Программа.qrx";
    const std::string path = tmp.path() + "\\" + name;
    const std::string disk = Disk(path);
    EXPECT_EQ(SysReplaceFile(path.c_str(), "a\nb\n", 4, 1), 0);
    EXPECT_EQ(DiskBytes(path), "a\r\nb\r\n");

    // The old file's permissions stay; a read-only file loses only that.
    ASSERT_EQ(chmod(disk.c_str(), 0640), 0);
    EXPECT_EQ(SysReplaceFile(path.c_str(), "second", 6, 0), 0);
    EXPECT_EQ(DiskBytes(path), "second");
    struct stat st;
    ASSERT_EQ(stat(disk.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(chmod(disk.c_str(), 0444), 0);
    EXPECT_EQ(SysReplaceFile(path.c_str(), "third", 5, 0), 0);
    ASSERT_EQ(stat(disk.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(diskNames(tmp.path()), std::set<std::string>{U8(u8"Программа.qrx")});

    // A link at the path is replaced, its target never written.
    PutDiskBytes(tmp / "target", "keep");
    ASSERT_EQ(symlink(Disk(tmp / "target").c_str(), Disk(tmp / "link").c_str()), 0);
    EXPECT_EQ(SysReplaceFile((tmp / "link").c_str(), "new", 3, 0), 0);
    EXPECT_EQ(DiskBytes(tmp / "target"), "keep");
    ASSERT_EQ(lstat(Disk(tmp / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(DiskBytes(tmp / "link"), "new");

    // Failures leave the folder as it was.
    ASSERT_EQ(MakeDir((tmp / "folder").c_str()), 0);
    EXPECT_EQ(SysReplaceFile((tmp / "folder").c_str(), "x", 1, 0), FILE_ERR_IS_FOLDER);
    EXPECT_EQ(SysReplaceFile((tmp / "none/x").c_str(), "x", 1, 0), FILE_ERR_NOT_FOUND);
    EXPECT_EQ(diskNames(tmp.path()),
              (std::set<std::string>{U8(u8"Программа.qrx"), "folder", "link", "target"}));
}

// The folder's immutable flag, set or cleared (chattr); whether it took.
// Even the superuser may then write nothing into it.
bool Immutable(const std::string& dir, bool on) {
    const std::string cmd = std::string("chattr ") + (on ? "+i" : "-i") + " '" + Disk(dir) + "' > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// A failed write says why, as the system told it, and leaves the file that
// was there as it was: a missing folder, a folder nobody may write (its
// immutable flag), the same folder read-only by its mode, and a full disk
// (a small tmpfs in a mount namespace of a child's own).
TEST(Files, AFailedWriteSaysWhyAndLeavesTheOldFile) {
    TempDir tmp;
    const std::string missing = tmp / "none/x.qrx";
    EXPECT_EQ(SysReplaceFile(missing.c_str(), "x", 1, 0), FILE_ERR_NOT_FOUND);
    EXPECT_EQ(SysLastFileErrorCause(missing.c_str()), FILE_CAUSE_NO_FOLDER);
    EXPECT_NE(SysWriteWholeFile(missing.c_str(), "x", 1, 0), 0);
    EXPECT_EQ(SysLastFileErrorCause(missing.c_str()), FILE_CAUSE_NO_FOLDER);
    // A success leaves no cause behind.
    const std::string ok = tmp / "ok.qrx";
    EXPECT_EQ(SysReplaceFile(ok.c_str(), "x", 1, 0), 0);
    EXPECT_EQ(SysLastFileErrorCause(ok.c_str()), FILE_CAUSE_UNKNOWN);

    const std::string locked = tmp / "locked", file = locked + "/old.qrx";
    ASSERT_EQ(MakeDir(locked.c_str()), 0);
    PutDiskBytes(file, "old");
    struct Unlock {
        std::string dir;
        ~Unlock() { Immutable(dir, false); }
    } unlock{locked};
    // Root writes whatever the mode says: its folder is closed by the
    // immutable flag beside the mode. An ordinary user's is closed by the
    // mode alone: the owner's write bit off while others may write (the
    // user's rights), or every write bit off (read-only).
    const bool root = geteuid() == 0;
    std::string notTried;
    if (root && !Immutable(locked, true)) {
        notTried += "no immutable folders here (chattr): the rights cases are not tried. ";
    } else {
        struct Case {
            const char* what;
            mode_t mode;
            FileErrorCause cause;
        } cases[] = {{"rights", root ? 0755u : 0577u, FILE_CAUSE_NO_PERMISSION},
                     {"read-only", 0555, FILE_CAUSE_READ_ONLY_FOLDER}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            if (root) Immutable(locked, false);
            ASSERT_EQ(chmod(Disk(locked).c_str(), c.mode), 0);
            if (root) {
                ASSERT_TRUE(Immutable(locked, true));
            }
            EXPECT_EQ(SysReplaceFile(file.c_str(), "new", 3, 0), FILE_ERR_ACCESS_DENIED);
            EXPECT_EQ(SysLastFileErrorCause(file.c_str()), c.cause);
            EXPECT_EQ(DiskBytes(file), "old");
        }
        if (root) Immutable(locked, false);
        chmod(Disk(locked).c_str(), 0755);
    }
    EXPECT_EQ(diskNames(locked), std::set<std::string>{"old.qrx"});

    // A full disk, in a child with a mount namespace of its own.
    const std::string small = tmp / "small";
    ASSERT_EQ(MakeDir(small.c_str()), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!smalldisk::Mount(Disk(small).c_str(), "64k")) _exit(77);
        const std::string path = small + "/big.qrx", old = std::string(1000, 'o'), big(1 << 20, 'b');
        if (SysReplaceFile(path.c_str(), old.data(), old.size(), 0) != 0) _exit(1);
        int code = 0;
        if (SysReplaceFile(path.c_str(), big.data(), big.size(), 0) != FILE_ERR_DISK_FULL) code |= 2;
        if (SysLastFileErrorCause(path.c_str()) != FILE_CAUSE_DISK_FULL) code |= 4;
        std::string back;
        if (SysReadWholeFile(path.c_str(), &back, 0) != 0 || back != old) code |= 8;
        if (SysWriteWholeFile((small + "/other").c_str(), big.data(), big.size(), 0) != FILE_ERR_DISK_FULL ||
            SysLastFileErrorCause((small + "/other").c_str()) != FILE_CAUSE_DISK_FULL)
            code |= 16;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        notTried += "no mount namespace here: the full disk is not tried.";
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "2 wrong code, 4 wrong cause, 8 old file changed, 16 whole-file write";
    }
    if (!notTried.empty()) GTEST_SKIP() << notTried;
}

// Whoever may write a shared folder plants a link where the program writes
// a file (a protocol, a copy, the read-only mark): the file it points at, the
// user's own, keeps its bytes and bits, and the refusal says it was a link.
TEST(Files, WritesNeverGoThroughALinkPlantedInTheFilesPlace) {
    TempDir tmp;
    const std::string victim = tmp / "private.txt", link = tmp / "demo.log", source = tmp / "source.txt";
    PutDiskBytes(victim, "mine");
    ASSERT_EQ(chmod(Disk(victim).c_str(), 0600), 0);
    PutDiskBytes(source, "theirs");
    ASSERT_EQ(symlink(Disk(victim).c_str(), Disk(link).c_str()), 0);
    const struct {
        const char* what;
        std::function<bool()> write;  // true when it wrote
        bool cause;                   // the cause is told as a link
    } cases[] = {
        {"append", [&] { FILE* f = SysFopen(link.c_str(), "a"); if (f) std::fclose(f); return f != nullptr; }, true},
        {"overwrite", [&] { FILE* f = SysFopen(link.c_str(), "wb"); if (f) std::fclose(f); return f != nullptr; }, true},
        {"update", [&] { FILE* f = SysFopen(link.c_str(), "r+"); if (f) std::fclose(f); return f != nullptr; }, true},
        {"run-time handle", [&] { int h = OpenFile(link.c_str(), VAL_WRITE_ONLY, VAL_APPEND, VAL_ASCII); if (h >= 0) CloseFile(h); return h >= 0; }, true},
        {"whole file", [&] { return SysWriteWholeFile(link.c_str(), "x", 1, 0) == 0; }, true},
        {"copy onto it", [&] { return CopyFile(source.c_str(), link.c_str()) == 0; }, false},
        {"made read-only", [&] { return SetFileAttrs(link.c_str(), 1, -1, -1, -1) == 0; }, true},
        {"made writable", [&] { chmod(Disk(victim).c_str(), 0400); const bool r = SetFileAttrs(link.c_str(), 0, -1, -1, -1) == 0; return r; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(chmod(Disk(victim).c_str(), 0600), 0);
        EXPECT_FALSE(c.write());
        if (c.cause) EXPECT_EQ(SysLastFileErrorCause(link.c_str()), FILE_CAUSE_LINK);
        struct stat st;
        ASSERT_EQ(stat(Disk(victim).c_str(), &st), 0);
        EXPECT_EQ(DiskBytes(victim), "mine");
        if (std::string(c.what) != "made writable") EXPECT_EQ(st.st_mode & 07777, 0600u);
        else EXPECT_EQ(st.st_mode & 07777, 0400u);
        ASSERT_EQ(lstat(Disk(link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    // Reading through a link is no harm and still works.
    std::string back;
    EXPECT_EQ(SysReadWholeFile(link.c_str(), &back, 0), 0);
    EXPECT_EQ(back, "mine");
    // A pipe in a written file's place is not waited on.
    const std::string pipe = tmp / "pipe.log";
    ASSERT_EQ(mkfifo(Disk(pipe).c_str(), 0600), 0);
    EXPECT_EQ(SysFopen(pipe.c_str(), "a"), nullptr);
}

// The station's claim: one process at a time, named to the others, dropped
// by the holder's end however it ends; a link or no file in its place is
// refused by its cause.
TEST(Files, AClaimIsHeldByOneProcessAndNamedToTheOthers) {
    TempDir tmp;
    const std::string path = tmp / "QRX6483.lock";
    SysClaimHolder holder;
    EXPECT_EQ(SysFileClaimHeld(path.c_str(), &holder), 0) << "no file: nobody holds it";
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SysFileClaim mine;
        const char said = SysTakeFileClaim(path.c_str(), &mine, nullptr) == 0 ? 'y' : 'n';
        if (write(toParent[1], &said, 1) != 1) _exit(1);
        char c;
        (void)!read(toChild[0], &c, 1);  // held until killed
        _exit(0);
    }
    char said = 0;
    ASSERT_EQ(read(toParent[0], &said, 1), 1);
    ASSERT_EQ(said, 'y');
    struct passwd* me = getpwuid(geteuid());
    const std::string user = me ? me->pw_name : std::to_string(geteuid());
    EXPECT_EQ(SysFileClaimHeld(path.c_str(), &holder), 1);
    EXPECT_EQ(holder.pid, static_cast<DWORD>(child));
    EXPECT_EQ(holder.user, user);
    SysFileClaim claim;
    EXPECT_EQ(SysTakeFileClaim(path.c_str(), &claim, &holder), 1);
    EXPECT_EQ(claim.fd, -1);
    EXPECT_EQ(holder.pid, static_cast<DWORD>(child));
    // The holder dies without a word: the claim is free at once.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(SysFileClaimHeld(path.c_str(), &holder), 0);
    EXPECT_EQ(SysTakeFileClaim(path.c_str(), &claim, &holder), 0);
    EXPECT_EQ(SysTakeFileClaim(path.c_str(), &claim, &holder), 0) << "held already";
    EXPECT_EQ(SysFileClaimHeld(path.c_str(), &holder), 1);
    EXPECT_EQ(holder.pid, static_cast<DWORD>(getpid())) << "its own, as the caller tells it apart";
    SysDropFileClaim(&claim);
    EXPECT_EQ(claim.fd, -1);
    EXPECT_EQ(SysFileClaimHeld(path.c_str(), &holder), 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);

    // What stands in its place instead of a file of its own.
    const std::string victim = tmp / "private";
    PutDiskBytes(victim, "mine");
    const std::string link = tmp / "link.lock", folder = tmp / "folder.lock", fifo = tmp / "fifo.lock";
    ASSERT_EQ(symlink(Disk(victim).c_str(), Disk(link).c_str()), 0);
    ASSERT_EQ(MakeDir(folder.c_str()), 0);
    ASSERT_EQ(mkfifo(Disk(fifo).c_str(), 0600), 0);
    const struct {
        std::string path;
        FileErrorCause cause;
    } refused[] = {{link, FILE_CAUSE_LINK}, {folder, FILE_CAUSE_NOT_REGULAR}, {fifo, FILE_CAUSE_NOT_REGULAR}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.path);
        EXPECT_LT(SysTakeFileClaim(r.path.c_str(), &claim, &holder), 0);
        EXPECT_EQ(SysLastFileErrorCause(r.path.c_str()), r.cause);
        EXPECT_LT(SysFileClaimHeld(r.path.c_str(), &holder), 0);
    }
    EXPECT_EQ(DiskBytes(victim), "mine");
}

TEST(Files, ReplaceFileFromTwoThreadsAtOnceLeavesOneWholeFile) {
    TempDir tmp;
    const std::string path = tmp / "shared.qrx";
    const std::string a(100000, 'a'), b(50000, 'b');
    std::atomic<int> failures{0};
    auto save = [&](const std::string& text) {
        for (int i = 0; i < 40; ++i)
            if (SysReplaceFile(path.c_str(), text.data(), text.size(), 0) != 0) ++failures;
    };
    std::thread one(save, a), two(save, b);
    one.join();
    two.join();
    EXPECT_EQ(failures.load(), 0);
    std::string now = DiskBytes(path);
    EXPECT_TRUE(now == a || now == b) << now.size();
    EXPECT_EQ(diskNames(tmp.path()), std::set<std::string>{"shared.qrx"});
}

TEST(Files, TruncateAnOpenTextFile) {
    TempDir tmp;
    std::string path = tmp / "log.txt";
    FILE* f = SysFopen(path.c_str(), "w");
    fputs("run 1\nrun 2\n", f);
    fclose(f);
    f = SysFopen(path.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(TruncateOpenFile(f, 7), 0);  // after "run 1" CR LF
    fclose(f);
    EXPECT_EQ(DiskBytes(path), "run 1\r\n");
}

TEST(Files, ProgramTempAndSearchFolders) {
    char dir[MAX_PATHNAME_LEN];
    ASSERT_EQ(GetProjectDir(dir), 0);
    char real[4096];
    ASSERT_NE(realpath(Utf8Path(QRX_BIN_DIR).c_str(), real), nullptr);
    const std::string bin = SysProgramPath(real);
    EXPECT_EQ(std::string(dir), bin);

    char exe[MAX_PATHNAME_LEN];
    ASSERT_GT(GetModuleFileName(nullptr, exe, sizeof exe), 0u);
    EXPECT_EQ(std::string(exe), bin + "/test_platform_sys");

    TempDir tmp;
    {
        systest::ScopedEnv env("TMPDIR", Disk(tmp.path()));
        char t[MAX_PATHNAME_LEN];
        DWORD n = GetTempPath(sizeof t, t);
        EXPECT_EQ(std::string(t, n), tmp.path() + "/");
    }
    ASSERT_EQ(MakeDir((tmp / "b").c_str()), 0);
    PutDiskBytes(tmp / "b/tool.exe", "");
    std::string list = tmp / "a" + ";" + tmp / "b";
    char found[MAX_PATHNAME_LEN];
    char* part = nullptr;
    DWORD n = SearchPath(list.c_str(), "tool", ".exe", sizeof found, found, &part);
    EXPECT_EQ(std::string(found, n), tmp / "b" + "/tool.exe");
    EXPECT_STREQ(part, "tool.exe");
    EXPECT_EQ(SearchPath(list.c_str(), "other.exe", nullptr, sizeof found, found, nullptr), 0u);

    char cwd[MAX_PATHNAME_LEN];
    ASSERT_EQ(GetDir(cwd), 0);
    ASSERT_EQ(SetDir(tmp.path().c_str()), 0);
    char now[MAX_PATHNAME_LEN];
    GetDir(now);
    EXPECT_EQ(std::string(now), tmp.path());
    SetDir(cwd);
}

TEST(ShellFolders, FoldersFollowTheirVariables) {
    TempDir tmp;
    systest::ScopedEnv docs("QRX_DOCUMENTS_DIR", Disk(tmp / "Документы"));
    systest::ScopedEnv common("QRX_COMMON_DOCUMENTS_DIR", Disk(tmp / "common-docs"));
    systest::ScopedEnv data("QRX_COMMON_APPDATA_DIR", Disk(tmp / "common-data"));
    char path[MAX_PATHNAME_LEN];
    ASSERT_EQ(SHGetFolderPath(nullptr, CSIDL_PERSONAL, nullptr, 0, path), S_OK);
    // The environment is UTF-8; the program gets Windows-1251.
    EXPECT_EQ(std::string(path), tmp.path() + "/Документы");
    ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, path, CSIDL_COMMON_DOCUMENTS, TRUE));
    EXPECT_EQ(std::string(path), tmp / "common-docs");
    struct stat st;
    EXPECT_EQ(stat(Disk(tmp / "common-docs").c_str(), &st), 0);  // made on request
    ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, path, CSIDL_COMMON_APPDATA, FALSE));
    std::string base = std::string(path) + "\\Korvant\\QRX-6483";
    EXPECT_EQ(SHCreateDirectoryEx(nullptr, base.c_str(), nullptr), ERROR_SUCCESS);
    EXPECT_EQ(SHCreateDirectoryEx(nullptr, base.c_str(), nullptr), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(stat(Disk(tmp / "common-data/Korvant/QRX-6483").c_str(), &st), 0);
}
