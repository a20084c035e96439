// The manual measurement panel: its file, its three forms, the mode ring and
// the controls each mode shows with their limits, the route query of kept
// connections, closing, the tool services.
#include <cstring>
#include <string>
#include <vector>

#include "Multimeter.h"
#include "measure/Multimeter.h"
#include "measure_test_util.h"

namespace {

class PanelFile : public MeasStepsTest {};

// Every panel of the file loads with its callbacks bound, under its title.
TEST_F(PanelFile, LoadsWithEveryCallbackBound) {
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

}  // namespace
