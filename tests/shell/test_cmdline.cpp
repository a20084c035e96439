// The command line: mode switches and the file name, quoted or not.
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/ui.h"
#include "shell/Main.h"

namespace {

struct Case {
    const char* text;
    int mode;
    const char* file;  // NULL: none
};

TEST(CommandLine, SwitchesAndNamesAsTheStationReadsThem) {
    const Case cases[] = {
        {"/r C:\\Progs\\a.qrx", 1, "C:\\Progs\\a.qrx"},
        {"-E", 2, nullptr},
        {"\"C:\\My Progs\\a -2.qrx\"", 0, "C:\\My Progs\\a -2.qrx"},
        {"C:\\My Progs\\a -2.qrx", 0, "C:\\My Progs\\a -2.qrx"},
        {"/X a.qrx", 0, "/X a.qrx"},
        {"a.qrx /E", 2, "a.qrx   "},
        {"/R /E", 2, nullptr},
        {"", 0, nullptr},
        {"  \t ", 0, nullptr},
        {"\"unclosed /E", 0, "unclosed /E"},
        {"-r \"/home/op/прог.qrx\"", 1, "/home/op/прог.qrx"},
        {"\"\"", 0, nullptr},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        int mode = -1;
        char* file = ParseCommandLine(text.data(), &mode);
        EXPECT_EQ(mode, c.mode) << c.text;
        if (c.file) {
            ASSERT_NE(file, nullptr) << c.text;
            EXPECT_STREQ(file, c.file) << c.text;
        } else {
            EXPECT_EQ(file, nullptr) << c.text;
        }
    }
}

TEST(CommandLine, NoElevationAndNoWidenedRights) {
    EXPECT_EQ(IsProcessElevated(), 0);
    EXPECT_EQ(GrantCommonDataAccess("/tmp"), 0);
}

}  // namespace

namespace {

// Qt's own dialogs speak Russian: its Russian catalogue is loaded at start.
TEST(RunTime, QtsRussianTranslationIsLoaded) {
    ASSERT_EQ(UiStartRunTime(0), 0);
    EXPECT_NE(std::string(UiQtTranslationFile()).find("qtbase_ru.qm"), std::string::npos) << UiQtTranslationFile();
}

}  // namespace
