// What the hardware configuration lends core: driver errors named by their
// instrument, chain records copied with their contacts, and the status
// line's chain names once the hooks are registered.
#include "QRX.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "platform/ui/ui.h"

namespace {

// Returns -1 if the call leaves v unwritten.
int Attr(int panel, int control, int attr) {
    int v = -1;
    GetCtrlAttribute(panel, control, attr, &v);
    return v;
}
// GetCtrlVal is not told the buffer size, so the control's text must fit in STATUS_TEXT_SIZE bytes
// with its terminator.
std::string Text(int panel, int control) {
    char text[STATUS_TEXT_SIZE] = "";
    GetCtrlVal(panel, control, text);
    return text;
}

// Puts both arguments into the text, so the test can see that the session and status reach the
// driver's callback unchanged. The caller's buffer must hold 256 bytes.
int32_t FakeErrorMessage(uint32_t session, int32_t status, char* text) {
    std::snprintf(text, 256, "сбой %d сеанса %u", status, session);
    return 0;
}

TEST(CoreLent, DriverErrorsNameTheInstrument) {
    MainPanel = LoadPanel(0, "QRX.uir", MP);
    ASSERT_GT(MainPanel, 0) << GetUILastErrorText();
    InstrRecord instr{};
    instr.session = 7;
    instr.errorMessage = FakeErrorMessage;
    std::snprintf(instr.ident, sizeof instr.ident, "%s", "VQ6483");
    // A known text to start from: statuses 0 and 3 must leave it in place, as only a negative
    // status is reported.
    ShowStatus("прежний текст");
    EXPECT_EQ(ReportDriverError(&instr, 0), 0);
    EXPECT_EQ(ReportDriverError(&instr, 3), 0);
    EXPECT_EQ(Text(MainPanel, MP_MSG), "прежний текст");
    // The result is -1 for the failure, not the driver's own status of -5.
    EXPECT_EQ(ReportDriverError(&instr, -5), -1);
    EXPECT_EQ(Text(MainPanel, MP_MSG), "Ошибка VQ6483: сбой -5 сеанса 7");
    EXPECT_EQ(Attr(MainPanel, MP_MSG, ATTR_TEXT_COLOR), VAL_DK_RED);
    // The handle is global, so it is zeroed along with the panel to keep later tests from using a
    // dead one.
    DiscardPanel(MainPanel);
    MainPanel = 0;
}

TEST(CoreLent, ChainRecordsAreCopiedWithTheirContacts) {
    int32_t srcContacts[4] = {10, 11, 12, 13};
    ChainRecord src{};
    src.number = 3;
    std::strcpy(src.name, "ЦЕПЬ_3");
    src.optionMask = 0x5;
    src.contactCount = 4;
    src.contacts = srcContacts;
    src.maxResistance = 1.5;
    ChainRecord dst{};
    int32_t dstContacts[4] = {};
    // The contacts come from the pointer and count passed in, not from src: starting at the second
    // contact and taking two gives 11 and 12, and the copied count becomes 2 instead of 4.
    CopyChainRecord(&dst, dstContacts, &src, srcContacts + 1, 2);
    EXPECT_EQ(dst.number, 3);
    EXPECT_STREQ(dst.name, "ЦЕПЬ_3");
    EXPECT_EQ(dst.optionMask, 0x5u);
    EXPECT_EQ(dst.maxResistance, 1.5);
    // The copy refers to the caller's array, which must therefore outlive dst.
    EXPECT_EQ(dst.contacts, dstContacts);
    EXPECT_EQ(dst.contactCount, 2);
    EXPECT_EQ(dstContacts[0], 11);
    EXPECT_EQ(dstContacts[1], 12);
}

TEST(CoreLent, TheStatusLineNamesChainsByTheConfiguration) {
    RegisterHardwareHooks();
    // The expected names come from the same look-ups, so the test does not depend on which
    // configuration is loaded.
    std::string a = ChainName(3), b = ChainName(4);
    ShowStatusChainNames(3, 4, nullptr, " замкнуты");
    EXPECT_EQ(std::string(StatusText), a + " - " + b + " замкнуты");
    std::string p = PointChainName(1), q = PointChainName(2);
    ShowStatusPointChains(1, 2, "Точки ", ".");
    EXPECT_EQ(std::string(StatusText), "Точки " + p + " - " + q + ".");
    // Null texts before and after add nothing, leaving the name alone.
    ShowStatusChain(0, nullptr, nullptr);
    EXPECT_EQ(std::string(StatusText), WorkChainName(0));
}

TEST(CoreLent, InsulationTextsFollowTheLimitOfTheConfiguration) {
    RegisterHardwareHooks();
    ConfigBlock block{};
    block.meas.rizLimitFromSetting = 1;
    block.meas.rizLimitMOhm = 500;
    d6483 = &block;
    SetValueDigits(4);
    // 6e8 ohms is 600 MOhm, above the limit of 500, so the limit is shown instead of the value.
    EXPECT_STREQ(FormatOhms(6e8), "более 500 МОм");
    EXPECT_STREQ(FormatOhmsOutOfRange(6e10), "за диапазоном измерения");
    EXPECT_EQ(block.meas.rizLimitFromSetting, 1) << "the setting comes back after the call";
    block.meas.rizLimitFromSetting = 0;
    EXPECT_STREQ(FormatOhms(6e8), "600 МОм");
    // block is local, so the global must be reset before it goes out of scope; without a
    // configuration the plain value is shown.
    d6483 = nullptr;
    EXPECT_STREQ(FormatOhms(6e8), "600 МОм");
    std::snprintf(OhmsOverText, sizeof OhmsOverText, ">>");
}

}  // namespace
