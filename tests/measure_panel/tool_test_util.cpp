/*
 * Drives the multimeter panel for the tool tests through its controls, then reads back texts,
 * popups and routes. A test opens the panel before marking contacts, since marking looks rows up
 * in the open panel's lists. A stop has to be queued before the run is started, because the
 * starting click returns only after the run.
 */
#include "tool_test_util.h"

#include <cstdlib>
#include <cstring>

#include "hardware/common.h"
#include "hardware/vq6483vxi_32.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"

void ToolTest::TearDown() {
    int index = -1;
    // Skipped when no panel was opened or the ring has no entry of value 1; the callback is called
    // by hand so the mode change takes effect.
    if (MultimeterPanel > 0 && GetIndexFromValue(MultimeterPanel, MEASP_MEASMODE, &index, 1) >= 0) {
        SetCtrlVal(MultimeterPanel, MEASP_MEASMODE, 1);
        measp_SelectMeasMode(MultimeterPanel, MEASP_MEASMODE, EVENT_VAL_CHANGED, nullptr, 0, 0);
    }
    unsetenv("VQ6483_FAIL");
    PanelTest::TearDown();
}

void ToolTest::OpenPanel(MeasModeIndex ringValue) {
    DisplayMultimeter(0, 0);
    ASSERT_GT(MultimeterPanel, 0);
    ChooseMode(ringValue);
}

void ToolTest::Mark(int list, const std::string& contact) {
    const int c = ContactByName(contact.c_str());
    ASSERT_GE(c, 0) << contact;
    int row = -1;
    // List items carry contact numbers as values, so the row is looked up, not assumed equal to
    // the number.
    ASSERT_GE(GetIndexFromValue(MultimeterPanel, list, &row, c), 0) << contact;
    ASSERT_EQ(UiTestMarkListItem(MultimeterPanel, list, row), 0);
    int checked = 0;
    IsListItemChecked(MultimeterPanel, list, row, &checked);
    ASSERT_EQ(checked, 1) << contact;
}

void ToolTest::Start() { ASSERT_EQ(UiTestClick(MultimeterPanel, MEASP_STARTSTOP), 0); }

void ToolTest::StopWhenRunning() {
    // Static, so the captureless lambda can name itself and requeue until MultimeterRunning is
    // set.
    static void (*step)(void*) = [](void*) {
        if (!MultimeterRunning) {
            PostDeferredCall(step, nullptr);
            return;
        }
        EXPECT_EQ(UiTestClick(MultimeterPanel, MEASP_STARTSTOP), 0);
    };
    PostDeferredCall(step, nullptr);
}

int ToolTest::AppliedRoutes() const {
    std::vector<uint32_t> r(1024);
    // Starting at -1 keeps a query that leaves n unset from passing as zero routes.
    int32_t n = -1;
    EXPECT_EQ(vq6483_route_q(Session(), &n, r.data()), 0);
    return n;
}

std::string ToolTest::MeterText(int32_t status) const {
    char text[256] = "";
    vq6483_error_message(Session(), status, text);
    return text;
}

std::string ToolTest::Text(int panel, int control) const {
    return UiTestCtrlValText(panel, control);
}

std::vector<std::string> ToolTest::Popups() const {
    std::vector<std::string> texts;
    for (const auto& p : popups_->Shown()) texts.push_back(p.text);
    return texts;
}
