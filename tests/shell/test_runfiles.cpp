// The program's folder taken from its path, and the run protocol closed:
// kept read-only or deleted as the options say.
#include "shell_test_util.h"

namespace {

class FileFolderTest : public ShellTest {};

TEST_F(FileFolderTest, TheFolderComesFromThePathAndABareNameLeavesItAlone) {
    struct Case {
        const char* before;
        const char* path;
        const char* folder;
    } cases[] = {
        {"", "/st/ok/harness.qrx", "/st/ok/"},
        {"", "D:\\ОК\\жгут.qrx", "D:\\ОК\\"},
        {"", "/st\\ok/mixed.qrx", "/st\\ok/"},
        {"", "C:harness.qrx", "C:\\"},
        {"/old/", "harness.qrx", "/old/"},  // a bare name changes nothing
        {"/old/", "h", "/old/"},            // one character is not a path
        {"/old/", "", "/old/"},
        {"/old/", "/harness.qrx", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.path));
        std::snprintf(Program.folder, sizeof Program.folder, "%s", c.before);
        std::snprintf(Program.path, sizeof Program.path, "%s", c.path);
        SetCurrentFileFolder();
        EXPECT_EQ(U(Program.folder), U(c.folder));
    }
}

// A folder field left without its terminator is ended in its last byte,
// so nothing later reads past it.
TEST_F(FileFolderTest, AnUnterminatedFolderIsEndedInItsLastByte) {
    std::memset(Program.folder, 'z', sizeof Program.folder);
    std::snprintf(Program.path, sizeof Program.path, "%s", "harness.qrx");
    SetCurrentFileFolder();
    EXPECT_EQ(std::string(Program.folder), std::string(sizeof Program.folder - 1, 'z'));
}

// The program's folder is where a step's relative file name is looked for.
TEST_F(FileFolderTest, RelativeStepFilesAreTakenFromTheProgramsFolder) {
    std::string path = Temp("harness.qrx");
    std::snprintf(Program.path, sizeof Program.path, "%s", path.c_str());
    SetCurrentFileFolder();
    char out[MAX_PATHNAME_LEN];
    EXPECT_EQ(std::string(ProgramFilePath("H1.con", out, sizeof out)), dir_ + "/H1.con");
    EXPECT_EQ(std::string(ProgramFilePath("/abs/H1.con", out, sizeof out)), "/abs/H1.con");
}

class RunLogCloseTest : public ShellTest {
protected:
    void TearDown() override {
        LOG_COMMON_CLEAR = 0;
        RunProtocolPath[0] = '\0';
        if (RunProtocolFile) std::fclose(RunProtocolFile);
        RunProtocolFile = nullptr;
        ShellTest::TearDown();
    }
    // A run protocol open for appending with one line in it.
    std::string OpenProtocol() {
        std::string path = Temp("harness.log");
        std::snprintf(RunProtocolPath, sizeof RunProtocolPath, "%s", path.c_str());
        RunProtocolFile = SysFopen(RunProtocolPath, "a");
        EXPECT_NE(RunProtocolFile, nullptr);
        std::fputs("line of the run\n", RunProtocolFile);  // text mode: CR LF
        LogFlags |= 1;
        return path;
    }
    static bool Exists(const std::string& path) {
        long size = 0;
        return FileExists(path.c_str(), &size) == 1;
    }
};

TEST_F(RunLogCloseTest, AKeptProtocolIsReadOnlyAndItsPathStaysForTheViewer) {
    std::string path = OpenProtocol();
    CloseRunLogFile();
    EXPECT_EQ(RunProtocolFile, nullptr);
    EXPECT_EQ(LogFlags & 1, 0);
    EXPECT_EQ(std::string(RunProtocolPath), path);
    ASSERT_TRUE(Exists(path));
    int readOnly = 0, system = 0, hidden = 0, archive = 0;
    ASSERT_EQ(GetFileAttrs(path.c_str(), &readOnly, &system, &hidden, &archive), 0);
    EXPECT_EQ(readOnly, 1);
    EXPECT_EQ(hidden, 0);
    EXPECT_EQ(Bytes(path), "line of the run\r\n");
    EXPECT_EQ(DeleteFile(path.c_str()), -6) << "a read-only file is refused";
    SetFileAttrs(path.c_str(), 0, -1, -1, -1);
}

TEST_F(RunLogCloseTest, WithTheClearOptionTheProtocolIsDeleted) {
    LOG_COMMON_CLEAR = 1;
    std::string path = OpenProtocol();
    CloseRunLogFile();
    EXPECT_EQ(RunProtocolFile, nullptr);
    EXPECT_FALSE(Exists(path));
}

// Closing twice, or with no protocol open, touches no file: a protocol of an
// earlier run under the same path stays as it is.
TEST_F(RunLogCloseTest, NothingOpenLeavesTheFileAtThePathAlone) {
    LOG_COMMON_CLEAR = 1;
    std::string path = Temp("harness.log");
    Write(path, "earlier run\r\n");
    std::snprintf(RunProtocolPath, sizeof RunProtocolPath, "%s", path.c_str());
    CloseRunLogFile();
    CloseRunLogFile();
    ASSERT_TRUE(Exists(path));
    int readOnly = 1, system = 0, hidden = 0, archive = 0;
    ASSERT_EQ(GetFileAttrs(path.c_str(), &readOnly, &system, &hidden, &archive), 0);
    EXPECT_EQ(readOnly, 0);
}

}  // namespace
