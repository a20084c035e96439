// The relay statistics of the LOBRA modules, read from the stand-in's
// counters, and the channel lists of the configured instruments.
#include <cstring>

#include "bind_test_util.h"
#include "platform/ui/ui.h"
#include "hardware/vq6483vxi_32.h"

namespace {

// Checks the text that ShowRelayStatistics, FillChannelListBox and ListChannelsToTextBox put into
// controls, comparing whole strings. The relay tests switch points on the unit, copy its counter
// block into d6483->ModuleTable as a baseline, and then ask for totals (mode 1) or for the changes
// since that copy (mode 0). The channel tests load a small configuration, give some channels
// differing names and read the controls back. TextOf allocates one byte beyond the reported length
// for the terminator and then trims the string at it.
std::string TextOf(int panel, int control) {
    int len = 0;
    GetCtrlAttribute(panel, control, ATTR_STRING_TEXT_LENGTH, &len);
    std::string text(static_cast<size_t>(len) + 1, '\0');
    GetCtrlVal(panel, control, text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
}

class RelayStatTest : public MainUnitTest {
protected:
    void SetUp() override {
        MainUnitTest::SetUp();
        panel_ = NewPanel(0, "stat", 0, 0, 300, 300);
        box_ = NewCtrl(panel_, CTRL_TEXT_BOX, "", 0, 0);
    }
    void TearDown() override {
        // The snapshot belongs to the test. It is freed and its pointer cleared before the base
        // class tears down, so nothing later meets a stale pointer.
        MemFree(d6483 ? d6483->ModuleTable : nullptr);
        if (d6483) d6483->ModuleTable = nullptr;
        DiscardPanel(panel_);
        MainUnitTest::TearDown();
    }
    // Closes (bus 1 or 2) or opens (0) the relays of one point at once.
    void Switch(uint32_t vi, int bus, int point) {
        // Both calls are made for every change, so one Switch that alters a relay adds one to its
        // counter.
        ASSERT_EQ(vq6483_conn_p(vi, bus, point), 0);
        ASSERT_EQ(vq6483_do_connect(vi), 0);
    }
    void Snapshot(uint32_t vi) {
        int32_t address = 0;
        ASSERT_EQ(vq6483_attr32_q(vi, 0, 35, &address), 0);
        // The attribute delivers the block's address as a signed 32-bit value. Going through
        // uint32_t first prevents sign extension: 0x80001000 would otherwise become
        // 0xFFFFFFFF80001000.
        const auto* block = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(static_cast<uint32_t>(address)));
        ASSERT_NE(block, nullptr);
        // The block is two 32-bit words, the second being the module count, followed by 2416 bytes
        // per module: 300 channel pairs and 4 common relays, 604 words of 4 bytes. Two modules
        // take 8 + 4832 = 4840 bytes.
        size_t size = 8 + 2416 * static_cast<size_t>(block[1]);
        void* copy = MemAlloc(MEM_HERE, size);
        std::memcpy(copy, block, size);
        d6483->ModuleTable = copy;
    }
    std::string Show(int mode) {
        // The box is emptied first, so the returned text comes from this call alone.
        ResetTextBox(panel_, box_, "");
        ShowRelayStatistics(panel_, box_, mode);
        return TextOf(panel_, box_);
    }
    int panel_ = 0, box_ = 0;
};

const char kUnavailable[] = "Статистика переключений реле недоступна.";

TEST_F(RelayStatTest, WithoutTheMainUnitTheStatisticsAreUnavailable) {
    LoadMain();
    EXPECT_EQ(Show(1), kUnavailable);  // not open
    uint32_t vi = OpenUnit();
    ASSERT_NE(vi, 0u);
    EXPECT_EQ(Show(0), kUnavailable);  // no snapshot to count from
    // A driver without the statistics attribute.
    setenv("VQ6483_FAIL", "vq6483_attr32_q:0:0xBFFC0003", 1);
    CloseUnit();
    vi = OpenUnit();
    // The earlier text must be gone afterwards: the message replaces the contents of the box and
    // is not appended.
    ResetTextBox(panel_, box_, "old text");
    ShowRelayStatistics(panel_, box_, 1);
    EXPECT_EQ(TextOf(panel_, box_), kUnavailable);
}

TEST_F(RelayStatTest, TotalsAndTheCountsOfThisSession) {
    LoadMain();
    uint32_t vi = OpenUnit();
    ASSERT_NE(vi, 0u);
    EXPECT_EQ(Show(1), "");  // nothing switched: no module has an entry

    // Points count from 0 with 200 to a module: 205 is 200 + 5, hence the second module and its
    // sixth channel. Bus 2 counts on the right of the slash.
    Switch(vi, 2, 205);  // module 2, channel 6, second relay
    Switch(vi, 1, 6);    // module 1, channel 7, first relay: closed
    Switch(vi, 0, 6);    // and open again
    // At this moment the first relay of channel 7 has changed twice and the second relay of module
    // 2's channel 6 once.
    Snapshot(vi);
    for (int i = 0; i < 2; ++i) {
        Switch(vi, 1, 6);
        Switch(vi, 0, 6);
    }
    Switch(vi, 1, 6);  // five changes since the snapshot

    // Totals ignore the snapshot: 2 changes before it and 5 after it give 7. The closing lines
    // name the largest count over the modules.
    EXPECT_EQ(Show(1),
              "   LOBRA №1\nк007 = 7 / 0\nМаксимум по LOBRA №1 - 7\n"
              "   LOBRA №2\nк006 = 0 / 1\nМаксимум по LOBRA №2 - 1\n"
              "----------------------------------------------\nМаксимальное количество переключений\n"
              "одного реле - 7 (LOBRA №1)\n");
    // Subtracting the snapshot gives 7 - 2 = 5 for module 1. Module 2 comes to 1 - 1 = 0 and drops
    // out together with its heading.
    EXPECT_EQ(Show(0),
              "   LOBRA №1\nк007 = 5 / 0\nМаксимум по LOBRA №1 - 5\n"
              "----------------------------------------------\nМаксимальное количество переключений\n"
              "одного реле - 5 (LOBRA №1)\n");
}

TEST_F(RelayStatTest, CommonRelaysAndTheFirstLargestModule) {
    LoadMain();
    uint32_t vi = OpenUnit();
    ASSERT_NE(vi, 0u);
    // The snapshot is taken before anything is switched, so the channel counts are the same in
    // both modes and the outputs differ only in the Rx lines.
    Snapshot(vi);
    Switch(vi, 1, 0);    // module 1, channel 1
    Switch(vi, 1, 200);  // module 2, channel 1: as many as module 1
    // The stand-in never switches the modules' common relays; its block is
    // written here as a unit with worn common relays would report it.
    int32_t address = 0;
    ASSERT_EQ(vq6483_attr32_q(vi, 0, 35, &address), 0);
    auto* block = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(static_cast<uint32_t>(address)));
    uint32_t* rx1 = block + 2 + 600;  // module 1: after its 300 channel pairs
    // This is the third of the four common relay words, shown as Rx3.
    rx1[2] = 1;
    // In the totals one worn common relay brings out all four of its module, zeros included, while
    // module 2 with none worn shows no Rx line. Both modules reach 1, and the tie goes to the
    // first.
    EXPECT_EQ(Show(1),
              "   LOBRA №1\nRx1 = 0\nRx2 = 0\nRx3 = 1\nRx4 = 0\nк001 = 1 / 0\nМаксимум по LOBRA №1 - 1\n"
              "   LOBRA №2\nк001 = 1 / 0\nМаксимум по LOBRA №2 - 1\n"
              "----------------------------------------------\nМаксимальное количество переключений\n"
              "одного реле - 1 (LOBRA №1)\n");
    // Since the snapshot only the common relay that changed is listed.
    EXPECT_EQ(Show(0),
              "   LOBRA №1\nRx3 = 1\nк001 = 1 / 0\nМаксимум по LOBRA №1 - 1\n"
              "   LOBRA №2\nк001 = 1 / 0\nМаксимум по LOBRA №2 - 1\n"
              "----------------------------------------------\nМаксимальное количество переключений\n"
              "одного реле - 1 (LOBRA №1)\n");
    // The write went into the unit's own block, not into a copy, so the counter is set back for
    // whatever reads it next.
    rx1[2] = 0;
}

class ChannelListTest : public HwTest {
protected:
    void SetUp() override {
        HwTest::SetUp();
        // Each P<n> entry becomes an instrument of its own, so the two ASPEL entries are
        // InstrList[0] and InstrList[1] with one display name. The last entry has no channels at
        // all.
        cfg_ = std::make_unique<CfgFile>(
            "[COMMON]\n"
            "[INSTR1]\nTYPENAME = ASPEL\nMODEL = ASPEL\nNODRIVER = 1\nINTF = GPIB\n"
            "P1 = CMD1 GPIB0::5::INSTR\nP1ID = Команды\nP1NCHANS = 2\nP1C1 = K1,K2\n"
            "P2 = CMD2 GPIB0::6::INSTR\nP2ID = Команды\nP2NCHANS = 1\nP2C1 = K3\n"
            "[INSTR2]\nTYPENAME = LEDCTRL\nMODEL = LEDCTRL\nNODRIVER = 1\nINTF = TCPIP\n"
            "P1 = LEDS STATIC TCPIP::10.0.0.5::5025::SOCKET\nP1ID = Индикаторы\nP1NCHANS = 1\nP1C1 = L1\n"
            "P2 = NOCH NOADDRESS\nP2ID = Пусто\n");
        ASSERT_EQ(Load(cfg_->path()), 0) << Utf8(StartLog());
        panel_ = NewPanel(0, "list", 0, 0, 300, 300);
        list_ = NewCtrl(panel_, CTRL_LIST, "", 0, 0);
        SetCtrlAttribute(panel_, list_, ATTR_DATA_TYPE, VAL_POINTER);  // the items carry channel records
        box_ = NewCtrl(panel_, CTRL_TEXT_BOX, "", 0, 100);
        // Two consecutive instruments under one display name (their P<n>ID,
        // not the names of their entries); one channel wired to a UUT
        // contact of another name.
        for (int i = 0; i < InstrCount; ++i)
            for (int c = 0; c < InstrList[i]->chanCount; ++c) {
                // With equal names a channel is listed plainly; a uutName that differs from the
                // configured name adds the part after the equals sign.
                ChannelRecord& ch = InstrList[i]->chans[c];
                std::strcpy(ch.uutName, ch.cfgName);
            }
        // This channel now has three different names: cfgName K2, uutName XP1:1 and curName K2new.
        // The expected texts show which of them each listing prints.
        ChannelRecord& k2 = InstrList[0]->chans[1];
        std::strcpy(k2.uutName, "XP1:1");
        std::strcpy(k2.curName, "K2new");
    }
    void TearDown() override {
        DiscardPanel(panel_);
        HwTest::TearDown();
    }
    // Pairs each label with the pointer it carries, so that a right label on a wrong record is
    // noticed too.
    std::vector<std::pair<std::string, void*>> Items() {
        std::vector<std::pair<std::string, void*>> items;
        int n = 0;
        GetNumListItems(panel_, list_, &n);
        for (int i = 0; i < n; ++i) {
            char label[256] = "";
            void* value = nullptr;
            GetLabelFromIndex(panel_, list_, i, label);
            GetValueFromIndex(panel_, list_, i, &value);
            items.emplace_back(label, value);
        }
        return items;
    }
    std::unique_ptr<CfgFile> cfg_;
    int panel_ = 0, list_ = 0, box_ = 0;
};

TEST_F(ChannelListTest, ListBoxItemsByInstrumentAndType) {
    FillChannelListBox(panel_, list_, nullptr);
    InstrRecord* a = InstrList[0];
    InstrRecord* leds = Instr("LEDS");
    ASSERT_TRUE(a && leds);
    InstrRecord* b = InstrList[1];
    // The neighbours with the same display name share one heading, and the instrument without
    // channels gets none. Headings carry a null pointer, channel lines the address of the record
    // inside InstrList, so the pointers hold only while that configuration is loaded.
    std::vector<std::pair<std::string, void*>> want = {
        {"\033fg005F00Команды", nullptr},
        {"K1   \033fg8F8F8F(АСК)", &a->chans[0]},
        {"XP1:1   \033fg8F8F8F(АСК=K2)", &a->chans[1]},
        {"K3   \033fg8F8F8F(АСК)", &b->chans[0]},
        {"\033fg005F00Индикаторы", nullptr},
        {"L1   \033fg8F8F8F(АСК)", &leds->chans[0]},
    };
    EXPECT_EQ(Items(), want);

    ClearListCtrl(panel_, list_);
    // The filter compares type names, not instrument names: LEDCTRL selects the instrument called
    // LEDS.
    FillChannelListBox(panel_, list_, "LEDCTRL");
    EXPECT_EQ(Items(), (std::vector<std::pair<std::string, void*>>{want[4], want[5]}));
    ClearListCtrl(panel_, list_);
    FillChannelListBox(panel_, list_, "NOSUCHTYPE");
    EXPECT_TRUE(Items().empty());
}

TEST_F(ChannelListTest, TextLinesUseTheCurrentNames) {
    // An empty type lists everything. Unlike the list box, the text repeats the heading for each
    // instrument, includes the one without channels, and prints curName (K2new) where the list box
    // prints cfgName (K2).
    EXPECT_EQ(ListChannelsToTextBox(panel_, box_, ""), 0);
    EXPECT_EQ(TextOf(panel_, box_),
              "   Команды\nK1   (АСК)\nXP1:1   (АСК=K2new)\n   Команды\nK3   (АСК)\n   Индикаторы\nL1   (АСК)\n"
              "   Пусто\n");
    ResetTextBox(panel_, box_, "");
    // A type that matches nothing is told apart by the return value and leaves the box empty.
    EXPECT_EQ(ListChannelsToTextBox(panel_, box_, "NOSUCHTYPE"), -1);
    EXPECT_EQ(TextOf(panel_, box_), "");
}

}  // namespace
