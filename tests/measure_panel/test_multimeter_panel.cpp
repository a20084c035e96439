// The manual measurement panel: its file, its three forms, the mode ring and
// the controls each mode shows with their limits, the present connections
// of a run marked on opening, closing, and the tools' small services.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/vq6483vxi_32.h"
#include "panel_test_util.h"
#include "stepTranslateCha.h"
#include "stepTranslateInstrCon.h"
#include "steps_uut/StepsUut.h"

namespace {

const char kNet[] = "CONNECTOR A 0 6\nCONNECTOR B 0 1\nWIRE A:1 A:2 0.1\nWIRE A:3 A:4 0.2\n";
const char kChannels[] = "P1C1 = A:1-6\nP1C2 = B:1\nP1C3 = КОРПУС\n";

class Multimeter : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        OpenStationWith(kNet, kChannels, 8);
    }
};

// Every panel of the file loads with its callbacks bound, under its title.
TEST_F(Multimeter, FileLoadsWithEveryCallbackBound) {
    ASSERT_EQ(UiRegisterCallbacks_Multimeter(), 0);
    const struct {
        int id;
        const char* title;
    } panels[] = {
        {MEASP, "Мультиметр"},
        {MEASLP, "Определение расстояния до обрыва  (*экспериментальный режим)"},
        {MEASTP, "Проверка витых пар (*экспериментальный режим)"},
        {MEASJACKP, "Выбор контактов по разъемам"},
    };
    for (const auto& p : panels) {
        int h = LoadPanel(0, "Multimeter.uir", p.id);
        ASSERT_GT(h, 0) << GetUILastErrorText();
        char title[256] = "";
        GetPanelAttribute(h, ATTR_TITLE, title);
        EXPECT_STREQ(title, p.title);
        DiscardPanel(h);
    }
}

TEST_F(Multimeter, ContactFormListsTheUnitsNamedContactsInPointOrder) {
    DisplayMultimeter(0, 0);
    ASSERT_GT(MultimeterPanel, 0);
    int visible = 0;
    GetPanelAttribute(MultimeterPanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
    char caption[64] = "";
    GetCtrlVal(MultimeterPanel, MEASP_BASE_MSG, caption);
    EXPECT_STREQ(caption, "Опорные контакты (+)");
    GetCtrlVal(MultimeterPanel, MEASP_CUR_MSG, caption);
    EXPECT_STREQ(caption, "Текущие контакты (-)");
    const std::vector<std::string> expected = {"КОРПУС", "A:1", "A:2", "A:3", "A:4", "A:5", "A:6", "B:1"};
    EXPECT_EQ(RowTexts(MEASP_BASE_CONTS), expected);
    EXPECT_EQ(RowTexts(MEASP_CUR_CONTS), expected);
    // the break tool's case-contact ring gets the same rows
    EXPECT_EQ(RowTexts(MEASLP_CONTS, MultimeterBreakPanel), expected);
    EXPECT_EQ(MultimeterChainForm, 0);
    EXPECT_EQ(MultimeterProbeForm, 0);
    // the row value is the contact's index
    int v = -1;
    GetValueFromIndex(MultimeterPanel, MEASP_BASE_CONTS, 1, &v);
    EXPECT_EQ(v, ContactByName("A:1"));
    // the ring ends with the two tools
    const std::vector<double> ring = RingValues(MEASP_MEASMODE);
    ASSERT_GE(ring.size(), 3u);
    EXPECT_EQ(ring[ring.size() - 2], 256);
    EXPECT_EQ(ring.back(), 257);
    SavePicture(MultimeterPanel, "MEASP_contacts");
}

}  // namespace
