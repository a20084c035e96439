// The hardware items of the main menu: the connection command while another
// copy holds the hardware, the relay self-test item's name and dimming, and
// the start-up decision whether the switching system tests itself.
#include <unistd.h>

#include <algorithm>

#include "hardware/common.h"
#include "shell_test_util.h"

namespace {

class MenuHwTest : public ShellTest {};

TEST_F(MenuHwTest, ConnectWhileAnotherCopyHoldsTheHardwareOnlySaysSo) {
    ASSERT_EQ(Instances, nullptr);
    InstanceTable table{};
    table.hardwarePid = static_cast<uint32_t>(getppid());  // alive, and not us
    OwnProcessId = GetCurrentProcessId();
    Instances = &table;
    InstrRecord main{};
    main.session = 0x4242;
    main.flags = INSTR_MAIN;
    InstrRecord* savedMain = instr6483;
    instr6483 = &main;
    mnuCallback(GetPanelMenuBar(MainPanel), MNU_OPTIONS_CONNECT_HW, nullptr, MainPanel);
    Instances = nullptr;
    instr6483 = savedMain;
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].text, "Аппаратура уже подключена другим процессом QRX6483!\nЕе держит процесс " +
                                            std::to_string(getppid()) + ".");
    EXPECT_EQ(main.session, 0x4242u) << "the other copy's hardware is not touched";
}

// When nothing could be opened the item goes from the menu bar (a second
// main panel, so that the shared one keeps its item).
TEST_F(MenuHwTest, NothingOpenedTakesTheConnectItemOffTheMenuBar) {
    const int shared = MainPanel;
    const int panel = LoadPanel(0, "QRX.uir", MP);
    ASSERT_GT(panel, 0);
    const int bar = GetPanelMenuBar(panel);
    ASSERT_GT(bar, 0);
    char name[128] = "";
    ASSERT_GE(GetMenuBarAttribute(bar, MNU_OPTIONS_CONNECT_HW, ATTR_ITEM_NAME, name), 0);
    EXPECT_STREQ(name, "Подключить аппаратуру");
    MainPanel = panel;
    ConnectHwItemRemoved = 0;
    RemoveConnectHwItem();
    MainPanel = shared;
    EXPECT_EQ(ConnectHwItemRemoved, 1);
    EXPECT_LT(GetMenuBarAttribute(bar, MNU_OPTIONS_CONNECT_HW, ATTR_ITEM_NAME, name), 0);
    int dimmed = 0;
    EXPECT_GE(GetMenuBarAttribute(bar, MNU_OPTIONS_SELFTEST_RELAYS, ATTR_DIMMED, &dimmed), 0)
        << "the other items stay";
    DiscardPanel(panel);
    ConnectHwItemRemoved = 0;
}

TEST_F(MenuHwTest, TheSelfTestItemIsNamedByItsChannelsAndDimmedWithoutThem) {
    int bar = GetPanelMenuBar(MainPanel);
    ASSERT_GT(bar, 0);
    struct Case {
        int channels;
        const char* name;
        int dimmed;
    } cases[] = {{3, "Самоконтроль реле 3 каналов коммутаторов", 0},
                 {0, "Самоконтроль реле коммутаторов", 1},
                 {400, "Самоконтроль реле 400 каналов коммутаторов", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        UpdateSelfTestRelaysItem(c.channels);
        char name[128] = "";
        int dimmed = -1;
        ASSERT_GE(GetMenuBarAttribute(bar, MNU_OPTIONS_SELFTEST_RELAYS, ATTR_ITEM_NAME, name), 0);
        ASSERT_GE(GetMenuBarAttribute(bar, MNU_OPTIONS_SELFTEST_RELAYS, ATTR_DIMMED, &dimmed), 0);
        EXPECT_EQ(U(name), U(c.name));
        EXPECT_EQ(dimmed, c.dimmed);
        EXPECT_EQ(SelfTestRelaysItemDimmed, c.dimmed);
    }
}

// The folder's "vxi6483.ini" and "instruments.cfg" and the hardware type
// read from the unit decide whether the self-test is skipped.
TEST_F(MenuHwTest, TheSelfTestIsSkippedByTheFilesAndByHardwareThatCannotRunIt) {
    struct Case {
        int hwType;
        const char* ini;
        const char* cfg;
        int skipBefore;
        int skip;
    } cases[] = {
        {4, "", "", 0, 0},
        {8, "", "", 0, 0},
        {9, "", "", 0, 0},
        {2, "", "", 0, 1},
        {0, "", "", 0, 1},  // not opened: nothing to test
        {2, "", "[COMMON]\r\nENABLE6483TEST = 1\r\n", 0, 0},
        {4, "", "[COMMON]\r\nDISABLE6483TEST = 1\r\n", 0, 1},
        {4, "[DEBUG]\r\nFAST_START = 1\r\n", "", 0, 1},
        {4, "", "", 1, 1},  // already set stays set
    };
    char saved[MAX_PATHNAME_LEN] = "";
    GetDir(saved);
    ASSERT_EQ(SetDir(dir_.c_str()), 0);
    const int32_t savedType = HwType, savedSkip = SkipSelfTest;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hwType) + " " + c.ini + c.cfg);
        Write(Temp("vxi6483.ini"), c.ini);
        Write(Temp("instruments.cfg"), c.cfg);
        HwType = c.hwType;
        SkipSelfTest = c.skipBefore;
        DecideSkipSelfTest();
        EXPECT_EQ(SkipSelfTest, c.skip);
    }
    HwType = savedType;
    SkipSelfTest = savedSkip;
    SetDir(saved);
}

// With the configuration's multimeter popups the options menu gets three
// check items above "Измерение на щупах мультиметра" and a separator; each
// switches its flag with its check mark, except while a message popup waits
// for its answer (a second main panel, so that the shared one keeps its menu).
TEST_F(MenuHwTest, TheMultimeterPopupItemsSwitchTheirFlagsAboveTheProbesItem) {
    const int shared = MainPanel;
    const int panel = LoadPanel(0, "QRX.uir", MP);
    ASSERT_GT(panel, 0);
    const int bar = GetPanelMenuBar(panel);
    MainPanel = panel;
    const int added = AddMultimeterPopupItems();
    MainPanel = shared;
    ASSERT_EQ(added, 0);
    std::vector<std::string> names;
    std::vector<int> ids;
    int item = 0;
    GetMenuBarAttribute(bar, MNU_OPTIONS, ATTR_FIRST_ITEM_ID, &item);
    for (int guard = 0; item > 0 && guard < 100; ++guard) {
        char name[128] = "";
        GetMenuBarAttribute(bar, item, ATTR_ITEM_NAME, name);
        names.push_back(name);
        ids.push_back(item);
        if (GetMenuBarAttribute(bar, item, ATTR_NEXT_ITEM_ID, &item) < 0) break;
    }
    const auto probes = std::find(ids.begin(), ids.end(), static_cast<int>(MNU_OPTIONS_DIRECT_MEAS));
    ASSERT_NE(probes, ids.end());
    const size_t at = static_cast<size_t>(probes - ids.begin());
    ASSERT_GE(at, 5u);
    EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<long>(at) - 4, names.begin() + static_cast<long>(at)),
              (std::vector<std::string>{"Мультиметр при КЗ", "Мультиметр при КЗ 1:1", "Мультиметр при обрыве", ""}));
    const struct {
        int id;
        int32_t* flag;
    } switches[] = {{ids[at - 4], &MmPopupOnShort}, {ids[at - 3], &MmPopupOnShort11}, {ids[at - 2], &MmPopupOnBreak}};
    auto checked = [&](int id) {
        int c = -1;
        GetMenuBarAttribute(bar, id, ATTR_CHECKED, &c);
        return c;
    };
    for (const auto& s : switches) {
        ASSERT_EQ(*s.flag, 0);
        EXPECT_EQ(checked(s.id), 0);
        ASSERT_EQ(UiTestChooseMenuItem(bar, s.id), 0);
        EXPECT_EQ(*s.flag, 1);
        EXPECT_EQ(checked(s.id), 1);
    }
    // A question waiting for its answer: the item does nothing.
    MsgPopupAnswer = -1;
    ASSERT_EQ(UiTestChooseMenuItem(bar, switches[0].id), 0);
    MsgPopupAnswer = 0;
    EXPECT_EQ(MmPopupOnShort, 1);
    for (const auto& s : switches) {
        ASSERT_EQ(UiTestChooseMenuItem(bar, s.id), 0);
        EXPECT_EQ(*s.flag, 0);
        EXPECT_EQ(checked(s.id), 0);
    }
    DiscardPanel(panel);
}

}  // namespace
