#include "tool_test_util.h"

#include <cstring>

#include "hardware/common.h"
#include "platform/sys/files.h"

void ToolTest::TearDown() {
    MultimeterRunning = 0;
    if (MultimeterPanel > 0) HidePanel(MultimeterPanel);
    MeasStepsTest::TearDown();
    if (!netFile_.empty()) DeleteFile(netFile_.c_str());
}

void ToolTest::OpenNetlist(const std::string& netlist, const std::string& channelLines, int points) {
    netFile_ = WriteTempFile("tool.net", netlist);
    OpenHarness(netFile_, channelLines, points);
}

void ToolTest::OpenPanel(MeasModeIndex ringValue) {
    ASSERT_EQ(UiRegisterCallbacks_Multimeter(), 0);
    if (MultimeterPanel <= 0) {
        MultimeterPanel = LoadPanel(0, "Multimeter.uir", MEASP);
        ASSERT_GT(MultimeterPanel, 0) << GetUILastErrorText();
        MultimeterBreakPanel = LoadPanel(MultimeterPanel, "Multimeter.uir", MEASLP);
        MultimeterTwistPanel = LoadPanel(MultimeterPanel, "Multimeter.uir", MEASTP);
    }
    for (int list : {MEASP_BASE_CONTS, MEASP_CUR_CONTS}) {
        ClearListCtrl(MultimeterPanel, list);
        for (int i = 0; i < NamedContactCount; ++i) {
            const ContactRecord* k = SortedContacts[i];
            InsertListItem(MultimeterPanel, list, -1, k->name, static_cast<int>(k - ContactTable));
        }
    }
    MultimeterLastMode = ringValue;
    DisplayPanel(MultimeterPanel);
    DisplayPanel(ringValue == MEAS_RING_BREAK ? MultimeterBreakPanel : MultimeterTwistPanel);
}

void ToolTest::Mark(int list, const std::string& contact) {
    const int c = FindContactIndexSorted(contact.c_str());
    ASSERT_GE(c, 0) << contact;
    int row = -1;
    ASSERT_GE(GetIndexFromValue(MultimeterPanel, list, &row, c), 0) << contact;
    ASSERT_EQ(CheckListItem(MultimeterPanel, list, row, 1), 0);
}

int ToolTest::Line(const std::string& contact) const {
    const int c = FindContactIndexSorted(contact.c_str());
    return c < 0 ? -1 : ContactTable[c].chan[0];
}

std::string ToolTest::Text(int panel, int control) const {
    int length = 0;
    GetCtrlValStringLength(panel, control, &length);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    GetCtrlVal(panel, control, text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::vector<std::string> ToolTest::Popups() const {
    std::vector<std::string> texts;
    // PROVISIONAL: the length callback's placeholder says it is not built yet.
    for (const auto& p : popups_->Shown())
        if (p.text != "Не построено") texts.push_back(p.text);
    return texts;
}
