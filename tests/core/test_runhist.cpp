// The run-history record: its file of 12 bytes and the skipping it drives.
#include <gtest/gtest.h>

#include <string>

#include "core/common.h"
#include "test_util.h"

namespace {

constexpr uint32_t kProgram = 0x12345678;

// Builds the expected file by shifting, low byte first, so it does not depend on the machine's
// byte order: check 3 becomes 03 00 00 00.
std::string Record(uint32_t id, int32_t check, int32_t repeat) {
    std::string bytes;
    for (uint32_t v : {id, static_cast<uint32_t>(check), static_cast<uint32_t>(repeat)})
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i));
    return bytes;
}

class RunHistory : public ::testing::Test {
protected:
    // The record's path is taken once per process: one folder for all.
    static TempDir& Folder() {
        static TempDir dir;
        return dir;
    }
    void SetUp() override {
        std::snprintf(CommonDataFolder, sizeof CommonDataFolder, "%s", Folder().path().c_str());
        path_ = Folder() / "runhist6483.bin";
        // All tests share one folder, so a record left by an earlier test would otherwise be
        // loaded here.
        DeleteFile(path_.c_str());
        // A record is resumed only when its first number equals this one and the program has no
        // unsaved changes.
        ProgramCrc = kProgram;
        Program.modified = 0;
        RunHistEnabled = 1;
    }
    void TearDown() override {
        // Must come before the history is switched off, because a disabled RunHistFinish does
        // nothing.
        RunHistFinish(0);
        RunHistEnabled = 0;
        CommonDataFolder[0] = '\0';
    }
    bool Exists() { return FileExists(path_.c_str(), nullptr) == 1; }
    std::string path_;
};

// With no file, Load gives 0 and no step is skipped. A skipped step would return the program's
// number.
TEST_F(RunHistory, FileHoldsTwelveLittleEndianBytes) {
    EXPECT_EQ(RunHistLoad(), 0u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(RunHistNextStep(), 0u);
    RunHistStopSkip();  // check 5 failed
    RunHistNextStep();  // not counted any more
    RunHistFinish(1);
    // The length is given because the bytes contain zeros. Without it the string would end after
    // \x05.
    EXPECT_EQ(ReadBytes(path_), std::string("\x78\x56\x34\x12\x05\0\0\0\0\0\0\0", 12));
}

TEST_F(RunHistory, RepeatsWithinTheStoppedCheckAreRecorded) {
    RunHistLoad();
    RunHistNextStep();
    RunHistNextStep();
    for (int i = 0; i < 3; ++i) RunHistNextRepeat();
    RunHistStopSkip();
    RunHistFinish(1);
    // Two steps and then three repeats give check 2, repeat 3. RunHistStopSkip freezes both
    // counts.
    EXPECT_EQ(ReadBytes(path_), Record(kProgram, 2, 3));
}

TEST_F(RunHistory, SkipsThePassedChecksAndRunsTheStoppedOne) {
    WriteBytes(path_, Record(kProgram, 3, 0));
    EXPECT_EQ(RunHistLoad(), kProgram);
    EXPECT_EQ(RunHistSkipId(), kProgram);
    EXPECT_EQ(RunHistNextStep(), kProgram);  // check 1 skipped
    EXPECT_EQ(RunHistNextStep(), kProgram);  // check 2 skipped
    EXPECT_EQ(RunHistNextStep(), 0u);        // check 3 runs ...
    EXPECT_EQ(RunHistSkipId(), 0u);          // ... and skipping ends
    EXPECT_EQ(RunHistNextStep(), 0u);
    RunHistFinish(0);                        // a run in norm
    // A run that finishes with 0 removes the record, so the next one starts from the first check.
    EXPECT_FALSE(Exists());
}

// A repeat number other than 0 moves the end of skipping from the check itself to that repeat
// inside it. Here check 3 runs, its repeat 1 is skipped and repeat 2 runs.
TEST_F(RunHistory, SkipsRepeatsWithinTheStoppedCheck) {
    WriteBytes(path_, Record(kProgram, 3, 2));
    EXPECT_EQ(RunHistLoad(), kProgram);
    EXPECT_EQ(RunHistNextStep(), kProgram);
    EXPECT_EQ(RunHistNextRepeat(), 0u);      // repeats count only within check 3
    EXPECT_EQ(RunHistNextStep(), kProgram);
    EXPECT_EQ(RunHistNextStep(), 0u);        // check 3 runs, skipping goes on
    EXPECT_EQ(RunHistSkipId(), kProgram);
    EXPECT_EQ(RunHistNextRepeat(), kProgram);  // repeat 1 skipped
    EXPECT_EQ(RunHistNextRepeat(), 0u);        // repeat 2 runs and ends skipping
    EXPECT_EQ(RunHistSkipId(), 0u);
    EXPECT_EQ(RunHistNextRepeat(), 0u);
}

TEST_F(RunHistory, NothingToResumeFromOtherProgramsOrBrokenFiles) {
    WriteBytes(path_, Record(0xCAFEBABE, 3, 0));  // another program
    EXPECT_EQ(RunHistLoad(), 0u);
    EXPECT_EQ(RunHistNextStep(), 0u);
    // Ends this attempt and clears its counts before the next file is tried.
    RunHistFinish(0);

    // Eight of the twelve bytes: the program number matches, but the repeat number is cut off, so
    // the whole record is refused.
    WriteBytes(path_, Record(kProgram, 3, 0).substr(0, 8));  // short
    EXPECT_EQ(RunHistLoad(), 0u);
    EXPECT_EQ(RunHistNextStep(), 0u);
    RunHistFinish(0);

    WriteBytes(path_, Record(kProgram, 3, 0));
    Program.modified = 2;  // unsaved changes
    EXPECT_EQ(RunHistLoad(), 0u);
    EXPECT_EQ(RunHistNextStep(), 0u);
    RunHistFinish(1);      // and nothing is recorded for them
    // The file written above is gone too, so an old record does not outlive a run of a changed
    // program.
    EXPECT_FALSE(Exists());
}

TEST_F(RunHistory, DisabledHistoryTouchesNothing) {
    WriteBytes(path_, Record(kProgram, 3, 0));
    RunHistEnabled = 0;
    EXPECT_EQ(RunHistLoad(), 0u);
    EXPECT_EQ(RunHistNextStep(), 0u);
    EXPECT_EQ(RunHistNextRepeat(), 0u);
    RunHistFinish(0);
    // Unlike an enabled run finishing with 0, this one leaves the record in place, byte for byte.
    EXPECT_EQ(ReadBytes(path_), Record(kProgram, 3, 0));
}

}  // namespace
