// The zip library's operations and whole-part access, on archives that
// Python's zipfile writes and reads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/sys/bounds.h"
#include "platform/zip/zip.h"
#include "../docx/docx_fixture.h"

using namespace docxfix;

namespace {

// Checks a zip library from outside: Python's zipfile writes the archives, and the results are
// read back from disk, through Python or as stored bytes. Each test starts with its own scratch
// folder holding one two-item archive, and the folder is removed afterwards. The first test goes
// through the integer-handle calls, where an open handle leads to an item's id and the id to an
// unpacked file. The others use the zipio calls, which take a path and return a result code with
// an error text.
class ZipTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTempDir();
        zip_ = dir_ + "/book.zip";
        // A stored and a deflated item, one in a folder.
        std::string cmd = "python3 -c 'import zipfile\n"
                          "z = zipfile.ZipFile(\"" + zip_ + "\", \"w\")\n"
                          "z.writestr(\"xl/sharedStrings.xml\", \"<sst>\" + \"abc\" * 500 + \"</sst>\", zipfile.ZIP_DEFLATED)\n"
                          "z.writestr(\"xl/worksheets/sheet1.xml\", \"<worksheet/>\", zipfile.ZIP_STORED)\n"
                          "z.close()'";
        // A fatal failure here makes gtest skip the test body, so no test runs against an archive
        // that was not written; TearDown still removes the folder.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void TearDown() override { std::system(("rm -rf " + Quote(dir_)).c_str()); }
    std::string dir_, zip_;
};

TEST_F(ZipTest, FindsAndUnpacksItemsIntoTheBaseFolder) {
    int a = iozipOpenFile(ProgramPath(zip_).c_str(), 0);
    ASSERT_GT(a, 0);
    // Must come before the unpacking: iozipUnzipFile below gets bare file names, and the files are
    // looked for in this folder.
    iozipSetUnzipBaseDir(a, ProgramPath(dir_).c_str());
    unsigned char descr[300] = {};
    ASSERT_EQ(iozipFindItem(a, "xl/sharedStrings.xml", 1, nullptr, descr), 0);
    int32_t id;
    // The item's id is the first four bytes of the descriptor. It is copied out with memcpy
    // because a byte array need not be aligned for an int32_t.
    std::memcpy(&id, descr, 4);
    ASSERT_EQ(iozipUnzipFile(a, id, "sharedStrings.xml"), 0);
    EXPECT_EQ(ReadDiskFile(dir_ + "/sharedStrings.xml"), "<sst>" + [] {
        std::string s;
        for (int i = 0; i < 500; ++i) s += "abc";
        return s;
    }() + "</sst>");
    ASSERT_EQ(iozipFindItem(a, "xl/worksheets/sheet1.xml", 1, nullptr, descr), 0);
    std::memcpy(&id, descr, 4);
    ASSERT_EQ(iozipUnzipFile(a, id, "sheet1.xml"), 0);
    EXPECT_EQ(ReadDiskFile(dir_ + "/sheet1.xml"), "<worksheet/>");
    EXPECT_EQ(iozipFindItem(a, "xl/worksheets/sheet2.xml", 1, nullptr, descr), -1);
    // The archive holds two items, so 99 is the id of none of them, and the call fails with -1
    // like a name that is not found.
    EXPECT_EQ(iozipUnzipFile(a, 99, "x.xml"), -1);
    iozipClose(a);
    // A closed handle, and files that are no archives.
    EXPECT_EQ(iozipFindItem(a, "xl/sharedStrings.xml", 1, nullptr, descr), -1);
    WriteDiskFile(dir_ + "/text.zip", "PK not really");
    EXPECT_EQ(iozipOpenFile(ProgramPath(dir_ + "/text.zip").c_str(), 0), 0);
    EXPECT_EQ(iozipOpenFile(ProgramPath(dir_ + "/none.zip").c_str(), 0), 0);
}

TEST_F(ZipTest, ReplacingKeepsTheOtherItemsAsStored) {
    // Taken before the replacement, which changes the same file on disk; taken later it would be
    // compared with itself.
    const std::string sheetBefore = StoredForm(zip_, "xl/worksheets/sheet1.xml");
    std::string error;
    // One name exists and one is new, so a single call both replaces and adds: two items become
    // the three names counted below.
    ASSERT_EQ(zipio::ReplaceItems(ProgramPath(zip_).c_str(), {{"xl/sharedStrings.xml", "<sst/>"}, {"new/part.xml", "<n/>"}}, &error),
              zipio::kOk)
        << error;
    EXPECT_EQ(PyReadPart(zip_, "xl/sharedStrings.xml"), "<sst/>");
    EXPECT_EQ(PyReadPart(zip_, "new/part.xml"), "<n/>");
    EXPECT_EQ(StoredForm(zip_, "xl/worksheets/sheet1.xml"), sheetBefore);

    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> parts;
    ASSERT_EQ(zipio::ReadArchive(ProgramPath(zip_).c_str(), &names, [](const std::string& n) { return n == "new/part.xml"; },
                                 &parts, &error),
              zipio::kOk);
    EXPECT_EQ(names.size(), 3u);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].second, "<n/>");

    // A file that is no archive is left as it was.
    const std::string notZip = dir_ + "/n.docx";
    WriteDiskFile(notZip, "plain text");
    EXPECT_EQ(zipio::ReplaceItems(ProgramPath(notZip).c_str(), {{"a", "b"}}, &error), zipio::kErrOpen);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadDiskFile(notZip), "plain text");
}

// An archive is read only as a regular file whose directory lists no more
// items than an archive may (counted from its end record, before libzip
// reads the directory), and the parts asked for only while they unpack to
// no more than the caller allows together, as their directory entries say:
// a pipe does not block, a device is not read, a bomb is not unpacked.
TEST_F(ZipTest, WhatIsNoArchiveOrUnpacksTooMuchIsRefusedUnread) {
    const std::string fifo = dir_ + "/fifo.zip", zero = dir_ + "/zero.zip", many = dir_ + "/many.zip";
    const std::string big = dir_ + "/big.zip";
    // Nothing opens the writing end, so an ordinary blocking open for reading would hang the test
    // here instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    // The first archive has one item more than the limit. The second has two parts of 2 << 20 =
    // 2097152 bytes each, 4194304 together, so the limit of (4u << 20) - 1 = 4194303 misses by one
    // byte although either part alone would fit.
    const std::string cmd = "python3 -c 'import zipfile\n"
                            "z = zipfile.ZipFile(\"" + many + "\", \"w\")\n"
                            "[z.writestr(\"m/%d\" % n, \"\") for n in range(" + std::to_string(ARCHIVE_ENTRIES_MAX + 1) +
                            ")]\nz.close()\n"
                            "z = zipfile.ZipFile(\"" + big + "\", \"w\", zipfile.ZIP_DEFLATED)\n"
                            "z.writestr(\"word/document.xml\", \" \" * (2 << 20))\n"
                            "z.writestr(\"word/header1.xml\", \" \" * (2 << 20))\n"
                            "z.close()'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto any = [](const std::string&) { return true; };
    const struct {
        const char* what;
        std::string path;
        uint64_t most;
        int rc;
    } cases[] = {
        {"a pipe", fifo, UINT64_MAX, zipio::kErrOpen},
        {"a device", zero, UINT64_MAX, zipio::kErrOpen},
        {"more items than an archive may list", many, UINT64_MAX, zipio::kErrOpen},
        {"parts that unpack to more than allowed", big, (4u << 20) - 1, zipio::kErrTooBig},
        {"parts that unpack to just what is allowed", big, 4u << 20, zipio::kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> parts;
        std::string error;
        EXPECT_EQ(zipio::ReadArchive(ProgramPath(c.path).c_str(), nullptr, any, &parts, &error, c.most), c.rc) << error;
        // The predicate takes every name, so success yields both parts of the big archive, and a
        // refusal must hand out none, not even a part that would have fitted.
        EXPECT_EQ(parts.size(), c.rc == zipio::kOk ? 2u : 0u);
        if (c.rc != zipio::kOk) EXPECT_FALSE(error.empty());
    }
    int64_t items = 0;
    zipio::StreamArchive archive;
    std::string error;
    EXPECT_EQ(archive.Open(ProgramPath(many).c_str(), UINT64_MAX, ARCHIVE_ENTRIES_MAX, &error, &items), zipio::StreamArchive::kTooMany);
    // The count is reported even though the archive is refused, so a caller can say how many items
    // there were.
    EXPECT_EQ(items, ARCHIVE_ENTRIES_MAX + 1);
    EXPECT_EQ(archive.Open(ProgramPath(fifo).c_str(), UINT64_MAX, ARCHIVE_ENTRIES_MAX, &error), zipio::StreamArchive::kNotRegular);
}

}  // namespace
