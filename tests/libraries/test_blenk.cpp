// The reader of the BLENK UUT files: files written by Python in
// Windows-1251 (plain, with embedded files, scrambled with two masks), the
// values and defaults of the [OK] section, the referenced texts and what
// happens to references that cannot be read; and the program path made of
// the UUT file's path.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/common.h"
#include "lib_test_util.h"
#include "libraries/ImportRecords.h"
#include "libraries/Libraries.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_test.h"
#include "test_paths.h"

namespace {

class BlenkReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetDir(cwd_);
        ASSERT_EQ(std::system(("/usr/bin/python3 '" + Utf8Path(QRX_PYTHON_DIR, "/blenk_files.py") + "' '" + dir_.dir() + "'").c_str()), 0);
        // The program's path of the folder (Windows-1251), as the reader names its files.
        folder_ = SysProgramPath(std::filesystem::absolute(dir_.dir()).string());
        popups_ = std::make_unique<UiPopupScript>();
    }
    void TearDown() override {
        popups_.reset();
        SetDir(cwd_);
    }
    std::string Path(const char* name) const { return folder_ + "/" + name; }
    // The texts the reader's popups showed, "title: text" each.
    std::vector<std::string> Shown() const {
        std::vector<std::string> out;
        for (const UiPopupRequest& r : popups_->Shown()) out.push_back(r.title + ": " + r.text);
        return out;
    }
    static std::string Text(const char* t) { return t ? t : "<none>"; }

    ScratchDir dir_{"blenk"};
    std::string folder_;
    char cwd_[MAX_PATHNAME_LEN] = "";
    std::unique_ptr<UiPopupScript> popups_;
};

// The values of the plain file of style 0 and its copy scrambled with 0x5A
// read alike, with the table's defaults where the file says nothing.
TEST_F(BlenkReaderTest, PlainAndScrambledStyleZeroFilesGiveTheSameRecord) {
    for (const char* name : {"plain0.ok", "plain0_5a.ok"}) {
        SCOPED_TRACE(name);
        SetDir("/");  // references are found from the file's folder, not the current one
        OkFileRecord* r = ReadOkFile(Path(name).c_str());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->style, 0);
        EXPECT_EQ(std::string(r->name), "Жгут  Ж-12");
        EXPECT_EQ(Text(r->comment), "Первая строка") << "COMMENT_2 without COMMENT_1 is not read";
        EXPECT_EQ(Text(r->connectText), "X1:1-2 = X1:1-2;\r\n");
        EXPECT_EQ(Text(r->chainTexts[OK_CHA_COMMON]), "№1 = X1:1, X1:2;\r\n") << "'\\' separates";
        EXPECT_EQ(Text(r->chainTexts[OK_CHA_R]), "№1 \"цепь\" = X1:1, X1:2;\r\n");
        for (int i : {OK_CHA_KZ, OK_CHA_RIZ, OK_CHA_PRIZ, OK_CHA_DIOD, OK_CHA_MEAS})
            EXPECT_EQ(r->chainTexts[i], nullptr) << i;
        EXPECT_EQ(r->ITOGLOG, 3u);
        EXPECT_EQ(std::string(r->ITOGLOG_TXT), "Номер\tизделия");
        EXPECT_DOUBLE_EQ(r->tstR_N, 2.5);
        EXPECT_DOUBLE_EQ(r->tstKZ_N, 100000.0);
        EXPECT_DOUBLE_EQ(r->tstRIZ_N, 2e7) << "megohms in the file, ohms in the record";
        EXPECT_EQ(r->TEST_R, 1);
        EXPECT_EQ(r->TEST_KZ, 0);
        EXPECT_EQ(r->TEST_DIOD, 0);
        EXPECT_EQ(r->POLAR_RIZ, 2);
        EXPECT_EQ(r->POLAR_KZ, 0) << "a code that is no number";
        EXPECT_EQ(r->KZ_DOFAST, 0u);
        EXPECT_EQ(r->RIZ_DOFAST, 1u);
        EXPECT_EQ(r->PRIZ_DOFAST, 1u) << "missing: the dielectric test screens";
        EXPECT_EQ(r->RIZ_MAXCHAINS, 7);
        EXPECT_DOUBLE_EQ(r->R_Aper, 0.2);
        EXPECT_DOUBLE_EQ(r->R_Delay, -1.0);
        EXPECT_DOUBLE_EQ(r->RIZ_Delay, -1.0);
        EXPECT_DOUBLE_EQ(r->RIZ_Aper, 0.02);
        EXPECT_DOUBLE_EQ(r->PRIZ_U, 1500.0);
        EXPECT_EQ(r->PRIZ_AcDc, 1);
        EXPECT_DOUBLE_EQ(r->TEST_DIOD_I, 10.0) << "present, no number";
        EXPECT_DOUBLE_EQ(r->TEST_DIOD_U, 0.0) << "missing";
        EXPECT_DOUBLE_EQ(r->TEST_DIOD_UREV, 2.5) << "present, no number";
        EXPECT_EQ(std::string(r->path), Path(name));
        FreeOkFile(r);
        // The reader leaves the UUT file's folder as the current one.
        char now[MAX_PATHNAME_LEN] = "";
        GetDir(now);
        EXPECT_EQ(std::filesystem::path(now), std::filesystem::path(folder_));
    }
    EXPECT_TRUE(Shown().empty());
}

// Style 1 in lower case takes the texts from the sections named after the
// part of the value after its last separator; a missing section gives no
// text and no popup.
TEST_F(BlenkReaderTest, EmbeddedFilesComeFromTheirSectionsPlainAndScrambled) {
    for (const char* name : {"embed1.ok", "embed1_a7.ok"}) {
        SCOPED_TRACE(name);
        OkFileRecord* r = ReadOkFile(Path(name).c_str());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->style, 1);
        EXPECT_EQ(std::string(r->name), "Встроенный");
        EXPECT_EQ(Text(r->chainTexts[OK_CHA_COMMON]), "№1 = X1:1, X1:2;№2 = X1:3;");
        EXPECT_EQ(Text(r->connectText), "X1:1-3 = X1:1-3;");
        EXPECT_EQ(r->chainTexts[OK_CHA_R], nullptr);
        EXPECT_EQ(r->comment, nullptr);
        EXPECT_DOUBLE_EQ(r->RIZ_Delay, 0.5);
        EXPECT_EQ(r->PRIZ_DOFAST, 0u);
        EXPECT_DOUBLE_EQ(r->TEST_DIOD_U, 1.5);
        FreeOkFile(r);
    }
    EXPECT_TRUE(Shown().empty());
    // Nothing was written beside the sources while reading them.
    for (const auto& e : std::filesystem::directory_iterator(dir_.dir()))
        EXPECT_EQ(e.path().filename().string().find("~tmp"), std::string::npos) << e.path();
}

// Files that are no UUT files give no record and no message.
TEST_F(BlenkReaderTest, FilesWithoutAnOkSectionAreRefused) {
    for (const char* name : {"notini.ok", "other.ok", "other_33.ok", "absent.ok", "sub"}) {
        EXPECT_EQ(ReadOkFile(Path(name).c_str()), nullptr) << name;
    }
    EXPECT_EQ(ReadOkFile(""), nullptr);
    EXPECT_TRUE(Shown().empty());
}

// A reference that is missing, a folder, a device or larger than 16 MiB
// gives the popup with its path and no text; the others are read.
TEST_F(BlenkReaderTest, ReferencesThatCannotBeReadAreToldOnceEachAndLeftEmpty) {
    OkFileRecord* r = ReadOkFile(Path("badrefs.ok").c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->connectText, nullptr);
    EXPECT_EQ(r->chainTexts[OK_CHA_COMMON], nullptr);
    EXPECT_EQ(r->chainTexts[OK_CHA_R], nullptr);
    EXPECT_EQ(r->chainTexts[OK_CHA_KZ], nullptr);
    EXPECT_EQ(Text(r->chainTexts[OK_CHA_RIZ]), "№1 = X1:1, X1:2;\r\n");
    FreeOkFile(r);
    const std::vector<std::string> expected = {
        "Ошибка открытия файла: " + folder_ + "/nothere.con",
        "Ошибка открытия файла: " + folder_ + "/sub",
        "Ошибка открытия файла: /dev/zero",
        "Ошибка открытия файла: " + folder_ + "/big.cha",
    };
    EXPECT_EQ(Shown(), expected);
}

TEST(BlenkPaths, FileNamePartAndTheProgramPath) {
    struct Case {
        const char* source;
        const char* name;
        const char* program;  // "" when refused
    };
    const Case cases[] = {
        {"/data/uut.ok", "uut.ok", "/data/uut.qrx"},
        {"C:\\Data\\Жгут.ok", "Жгут.ok", "C:\\Data\\Жгут.qrx"},
        {"/data/b.c/uut", "uut", "/data/b.c/uut.qrx"},      // a '.' of the folder stays
        {"/data/b.c\\uut", "uut", "/data/b.c\\uut.qrx"},
        {"uut.v2.ok", "uut.v2.ok", "uut.v2.qrx"},
        {"uut", "uut", "uut.qrx"},
        {"/data/.ok", ".ok", "/data/.qrx"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(FileNamePart(c.source), c.name) << c.source;
        char out[MAX_PATHNAME_LEN];
        const int r = ImportProgramPath(c.source, out, sizeof out);
        EXPECT_EQ(r, c.program[0] ? 0 : -1) << c.source;
        EXPECT_STREQ(out, c.program) << c.source;
    }
    // A path that would not fit is refused, never cut.
    char small[12];
    EXPECT_EQ(ImportProgramPath("/data/uut.ok", small, sizeof small), -1);
    EXPECT_STREQ(small, "");
}

}  // namespace
