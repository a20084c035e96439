// The start-up window's log and the list of driver versions.
#include <cstdlib>

#include "hw_test_util.h"
#include "platform/sys/registry.h"
#include "platform/ui/ui_test.h"
#include "test_scratch.h"

namespace {

using Lines = std::vector<std::string>;

// The first call ends with a newline and the third has none, yet each gives one line: a trailing
// newline adds no blank line, and a missing one does not join the next call's text. An inner
// newline splits, so three calls make four lines. Nothing here creates the window; the log calls
// must leave StartPanel positive.
TEST(StartLog, LinesAndScrolling) {
    ClearStartLog();
    StartLogPrintf("Прибор %s открыт\n", "MAIN");
    StartLogPrintf("первая\nвторая");
    StartLogPrintf("%d%%", 5);
    ASSERT_GT(StartPanel, 0);
    EXPECT_EQ(StartLog(), (Lines{"Прибор MAIN открыт", "первая", "вторая", "5%"}));
    EXPECT_EQ(IsStartPanelVisible(), 1);

    // Sixty more lines bring the log to 64, meant to overflow the box so that it has to scroll.
    for (int i = 0; i < 60; ++i) StartLogPrintf("строка %d", i);
    int lines = 0, visible = 0, first = -1;
    GetNumTextBoxLines(StartPanel, StartLogBox, &lines);
    GetCtrlAttribute(StartPanel, StartLogBox, ATTR_VISIBLE_LINES, &visible);
    GetCtrlAttribute(StartPanel, StartLogBox, ATTR_FIRST_VISIBLE_LINE, &first);
    ASSERT_GT(visible, 0);
    // The log must stay scrolled to its end: with 64 lines and 20 visible, the first visible index
    // would be 44. If all the lines fitted, this would hold trivially at 0, so the next check
    // demands real scrolling.
    EXPECT_EQ(first, std::max(0, lines - visible));
    EXPECT_GT(first, 0);
}

TEST(StartLog, FinishAndOk) {
    StartLogPrintf("готово");
    FinishStartPanel();
    int left = -1, height = -1, dimmed = -1, statusVisible = -1;
    GetCtrlAttribute(StartPanel, StartLogBox, ATTR_LEFT, &left);
    GetCtrlAttribute(StartPanel, StartLogBox, ATTR_HEIGHT, &height);
    GetCtrlAttribute(StartPanel, StartOkButton, ATTR_DIMMED, &dimmed);
    GetCtrlAttribute(StartPanel, StartStatusBox, ATTR_VISIBLE, &statusVisible);
    EXPECT_EQ(left, 2);
    // The finished log takes over the room of the hidden status box; 443 still ends above the OK
    // button, whose top is 447.
    EXPECT_EQ(height, 443);
    EXPECT_EQ(dimmed, 0);
    EXPECT_EQ(statusVisible, 0);
    // The callback is called directly, with the arguments a click would give it. It must both hide
    // the window and empty the log.
    EXPECT_EQ(startp_OK(StartPanel, StartOkButton, EVENT_COMMIT, nullptr, 0, 0), 0);
    EXPECT_EQ(IsStartPanelVisible(), 0);
    EXPECT_TRUE(StartLog().empty());
    // A new search shows the window again with an emptied log that leaves
    // the status box in view.
    CreateStartPanel("");
    EXPECT_EQ(IsStartPanelVisible(), 1);
    int statusTop = -1;
    GetCtrlAttribute(StartPanel, StartLogBox, ATTR_HEIGHT, &height);
    GetCtrlAttribute(StartPanel, StartStatusBox, ATTR_TOP, &statusTop);
    EXPECT_EQ(height, 303);
    EXPECT_LT(height, statusTop);
}

class DriverList : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = Cp1251Path(TestScratchMake("qrx-hw-drv"));
        MakePath((root_ + "/a").c_str());
        MakePath((root_ + "/b").c_str());
        // Must come before the registry write, so that the Path value lands in the scratch file
        // that TearDown deletes.
        setenv("QRX_REGISTRY_MACHINE", SysDiskPath((root_ + "/machine.reg").c_str()).c_str(), 1);
        // Folder a stands before b, which the test of the first folder relies on. One entry ends
        // with a slash and the other does not, so both forms are covered.
        RegWriteString(REGKEY_HKLM, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", "Path",
                       (root_ + "/a/;" + root_ + "/b").c_str());
        panel_ = NewPanel(0, "info", 10, 10, 300, 600);
        box_ = NewCtrl(panel_, CTRL_TEXT_BOX, "", 0, 0);
        SetCtrlAttribute(panel_, box_, ATTR_WIDTH, 580);
    }
    void TearDown() override {
        DiscardPanel(panel_);
        // The files go first because DeleteDir removes only empty folders.
        for (const char* f : {"/a/mod1.dll", "/b/mod1.dll", "/b/bad.dll", "/machine.reg"})
            DeleteFile((root_ + f).c_str());
        DeleteDir((root_ + "/a").c_str());
        DeleteDir((root_ + "/b").c_str());
        DeleteDir(root_.c_str());
        unsetenv("QRX_REGISTRY_MACHINE");
    }
    void Module(const std::string& path, const char* digits, bool embed) {
        std::string bytes = std::string("module ") + "ВстроенныйCRC32=" + digits + '\0' + path;
        ASSERT_EQ(SysWriteWholeFile(path.c_str(), bytes.data(), bytes.size(), 0), 0);
        if (embed) {
            ASSERT_EQ(EmbedCrc(path.c_str()), 0);
        }
    }
    Lines Shown() {
        int len = 0;
        GetCtrlAttribute(panel_, box_, ATTR_STRING_TEXT_LENGTH, &len);
        std::string text(static_cast<size_t>(len) + 1, '\0');
        GetCtrlVal(panel_, box_, text.data());
        text.resize(std::strlen(text.c_str()));
        Lines lines;
        // Splits at newlines and keeps blank lines in the middle, but a final newline adds none:
        // "a\nb\n" gives a and b. For a last line without a newline, e is the text's size, so at
        // passes the end and the loop stops.
        for (size_t at = 0; at < text.size();) {
            size_t e = text.find('\n', at);
            if (e == std::string::npos) e = text.size();
            lines.push_back(text.substr(at, e - at));
            at = e + 1;
        }
        return lines;
    }
    std::string root_;
    int panel_ = 0, box_ = 0;
};

// Four names give three lines: mod1.dll, bad.dll and its warning. MOD1.DLL repeats the first name
// in another case and absent.dll is in neither folder, so neither adds a line.
TEST_F(DriverList, FirstFolderWinsAndBadChecksumsWarn) {
    Module(root_ + "/a/mod1.dll", "00000000", true);
    Module(root_ + "/b/mod1.dll", "00000000", true);
    Module(root_ + "/b/bad.dll", "DEADBEEF", false);
    const char names[4][128] = {"mod1.dll", "bad.dll", "MOD1.DLL", "absent.dll"};
    UiPopupScript popups;
    ListDriverVersions(panel_, box_, names, 4);
    Lines lines = Shown();
    ASSERT_EQ(lines.size(), 3u) << Utf8(lines);
    char expected[128];
    // The name is padded to 17 characters, plus one space. The CRC is that of the copy in folder
    // a; the copy in b holds another path, so listing it would fail here.
    std::snprintf(expected, sizeof expected, "%-17s версия:n/a, CRC32=%08X, дата:", "mod1.dll",
                  static_cast<unsigned>(FileCrc32((root_ + "/a/mod1.dll").c_str())));
    // A search backwards from position 0 can match only at the start, so this tests the prefix and
    // leaves the date open.
    EXPECT_EQ(lines[0].rfind(expected, 0), 0u) << cp1251::ToUtf8(lines[0]);
    EXPECT_EQ(lines[1].rfind("bad.dll           версия:n/a, CRC32=", 0), 0u) << cp1251::ToUtf8(lines[1]);
    EXPECT_EQ(lines[2], "КОНТРОЛЬНАЯ СУММА НЕКОРРЕКТНА!");
    ASSERT_EQ(popups.Shown().size(), 1u);
    EXPECT_EQ(popups.Shown()[0].title, "ВНИМАНИЕ!");
    // The single popup carries only the bad module's line and its warning, not the good module.
    EXPECT_EQ(popups.Shown()[0].text, lines[1] + "\n" + lines[2]);
}

// Fits integer attributes only; a text attribute such as the font needs a buffer of its own.
int CtrlAttr(int panel, int control, int attr) {
    int v = -1;
    GetCtrlAttribute(panel, control, attr, &v);
    return v;
}

TEST(StartPanel, IsBuiltOnceAndShownAgainWithAnEmptyLog) {
    CreateStartPanel("");
    ASSERT_GT(StartPanel, 0);
    int panel = StartPanel;
    const int attrs[4] = {ATTR_LEFT, ATTR_TOP, ATTR_WIDTH, ATTR_HEIGHT};
    int geometry[4];
    for (int i = 0; i < 4; ++i) GetPanelAttribute(panel, attrs[i], &geometry[i]);
    EXPECT_EQ(geometry[0], 3);
    EXPECT_EQ(geometry[1], 19);
    EXPECT_EQ(geometry[2], 697);
    EXPECT_EQ(geometry[3], 476);
    struct Box {
        int control, top, left, width, height;
    };
    for (const Box& b : {Box{StartLogBox, 0, 2, 693, 303}, Box{StartStatusBox, 310, 3, 690, 180},
                         Box{StartOkButton, 447, 329, 40, 23}}) {
        EXPECT_EQ(CtrlAttr(panel, b.control, ATTR_TOP), b.top);
        EXPECT_EQ(CtrlAttr(panel, b.control, ATTR_LEFT), b.left);
        EXPECT_EQ(CtrlAttr(panel, b.control, ATTR_WIDTH), b.width);
        EXPECT_EQ(CtrlAttr(panel, b.control, ATTR_HEIGHT), b.height);
    }
    char font[64] = "";
    GetCtrlAttribute(panel, StartStatusBox, ATTR_TEXT_FONT, font);
    EXPECT_STREQ(font, "Arial");
    EXPECT_EQ(CtrlAttr(panel, StartStatusBox, ATTR_TEXT_POINT_SIZE), 14);
    EXPECT_EQ(CtrlAttr(panel, StartStatusBox, ATTR_TEXT_BOLD), 1);
    EXPECT_EQ(CtrlAttr(panel, StartOkButton, ATTR_DIMMED), 1);
    EXPECT_EQ(CtrlAttr(panel, StartOkButton, ATTR_SHORTCUT_KEY), VAL_ESC_VKEY);
    int closeCtrl = 0;
    GetPanelAttribute(panel, ATTR_CLOSE_CTRL, &closeCtrl);
    EXPECT_EQ(closeCtrl, StartOkButton);
    CtrlCallbackPtr callback = nullptr;
    GetCtrlAttribute(panel, StartOkButton, ATTR_CALLBACK_FUNCTION_POINTER, &callback);
    EXPECT_EQ(callback, startp_OK);
    ASSERT_NE(StartStatusText, nullptr);
    EXPECT_STREQ(StartStatusText, "");

    // Filling the shared buffer is one step and showing it another: ShowStartStatus brings the
    // text into the box.
    std::snprintf(StartStatusText, START_STATUS_TEXT_SIZE, "%s", "Поиск инструментов...");
    ShowStartStatus();
    EXPECT_EQ(UiTestCtrlValText(panel, StartStatusBox), "Поиск инструментов...");

    // Puts the window by hand into the state of a finished start-up, so that the next
    // CreateStartPanel has a log to empty, a button to dim and a status box to show again. The
    // status text is to survive.
    InsertTextBoxLine(panel, StartLogBox, -1, "прежний запуск");
    SetCtrlAttribute(panel, StartOkButton, ATTR_DIMMED, 0);
    SetCtrlAttribute(panel, StartStatusBox, ATTR_VISIBLE, 0);
    CreateStartPanel("Подключение аппаратуры");
    EXPECT_EQ(StartPanel, panel) << "made once";
    char title[128] = "";
    GetPanelAttribute(panel, ATTR_TITLE, title);
    EXPECT_STREQ(title, "Подключение аппаратуры");
    EXPECT_EQ(UiTestCtrlValText(panel, StartLogBox), "");
    EXPECT_EQ(UiTestCtrlValText(panel, StartStatusBox), "Поиск инструментов...");
    EXPECT_EQ(CtrlAttr(panel, StartOkButton, ATTR_DIMMED), 1);
    EXPECT_EQ(CtrlAttr(panel, StartStatusBox, ATTR_VISIBLE), 1);
    int visible = 0;
    GetPanelAttribute(panel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    // Once the start-up is done, Enter in the log closes the window as OK does.
    FinishStartPanel();
    ASSERT_EQ(UiTestKey(panel, StartLogBox, VAL_ENTER_VKEY), 0);
    GetPanelAttribute(panel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    // The panel outlives the test, and a failed EXPECT above does not end it, so the window is
    // hidden here in any case.
    HidePanel(panel);
}

}  // namespace
