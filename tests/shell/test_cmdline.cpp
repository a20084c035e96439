// The command line: mode switches and the file name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/ui.h"
#include "shell/Main.h"

namespace {

struct Case {
    std::vector<const char*> args;  // as the program gets them, split already
    int mode;
    const char* file;  // "" none
};

TEST(CommandLine, SwitchesAreWholeArgumentsAndEveryOtherArgumentIsTheName) {
    const Case cases[] = {
        // As a station's command lines give them.
        {{"/r", "C:\\Progs\\a.qrx"}, 1, "C:\\Progs\\a.qrx"},
        {{"-E"}, 2, ""},
        {{"C:\\My Progs\\a -2.qrx"}, 0, "C:\\My Progs\\a -2.qrx"},  // quoted: one argument
        {{"C:\\My", "Progs\\a", "-2.qrx"}, 0, "C:\\My Progs\\a -2.qrx"},  // unquoted: split by blanks
        {{"/X", "a.qrx"}, 0, "/X a.qrx"},
        {{"a.qrx", "/E"}, 2, "a.qrx"},
        {{"/R", "/E"}, 2, ""},
        {{"-e", "-R"}, 1, ""},
        {{}, 0, ""},
        {{""}, 0, ""},
        {{"-r", "/home/op/прог.qrx"}, 1, "/home/op/прог.qrx"},
        // Names that begin as a switch does.
        {{"/root/a.qrx"}, 0, "/root/a.qrx"},
        {{"/R", "/root/QRX6483/build/station/demo.qrx"}, 1, "/root/QRX6483/build/station/demo.qrx"},
        {{"-E", "/run/media/x/e.qrx"}, 2, "/run/media/x/e.qrx"},
        {{"/etc/r.qrx"}, 0, "/etc/r.qrx"},
        {{"-e.qrx"}, 0, "-e.qrx"},
        {{"/e"}, 2, ""},
        {{"-R", "/export/home/a b - c-d.qrx"}, 1, "/export/home/a b - c-d.qrx"},
        {{"/R", "progs/a.qrx"}, 1, "progs/a.qrx"},
        {{"-r", "r"}, 1, "r"},
        {{"//r"}, 0, "//r"},
        {{"-"}, 0, "-"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const char* a : c.args) shown += std::string("[") + a + "]";
        int mode = -1;
        const std::string file = ParseCommandLine(static_cast<int>(c.args.size()), c.args.data(), &mode);
        EXPECT_EQ(mode, c.mode) << shown;
        EXPECT_EQ(file, c.file) << shown;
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
