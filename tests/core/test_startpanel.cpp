// The status-line forms that name chains and points.
#include "qrx_panel_constants.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"

namespace {


// The namers come from the hardware configuration through core's hooks;
// fakes show which namer each form asks and how it joins the names.
const char* FakeChainName(int32_t code) {
    static char text[4][32];
    static int next = 0;
    char* t = text[next++ % 4];
    std::snprintf(t, sizeof text[0], "Ц%d", static_cast<int>(code));
    return t;
}
const char* FakeWorkChainName(int32_t entry) { return entry == 0 ? "Раб0" : "Раб?"; }
const char* FakePointChainName(int32_t point) { return point == 1 ? "Т1" : point == 2 ? "Т2" : "Т?"; }

TEST(StatusLine, NamingFormsPutPrefixNamesAndSuffixInAsText) {
    const CoreHookTable saved = CoreHooks;
    CoreHooks.chainName = FakeChainName;
    CoreHooks.workChainName = FakeWorkChainName;
    CoreHooks.pointChainName = FakePointChainName;
    ShowStatusChainName(3, "Цепь 100%d ", nullptr);
    EXPECT_EQ(std::string(StatusText), "Цепь 100%d Ц3");
    ShowStatusChainNames(3, 4, nullptr, " замкнуты");
    EXPECT_EQ(std::string(StatusText), "Ц3 - Ц4 замкнуты");
    ShowStatusPointChain(1, "[", "]");
    EXPECT_EQ(std::string(StatusText), "[Т1]");
    ShowStatusPointChains(1, 2, "Точки ", ".");
    EXPECT_EQ(std::string(StatusText), "Точки Т1 - Т2.");
    ShowStatusChain(0, nullptr, nullptr);
    EXPECT_EQ(std::string(StatusText), "Раб0");
    CoreHooks = saved;
    // Without a hardware configuration the names are empty, never garbage.
    ShowStatusChainNames(3, 4, "<", ">");
    EXPECT_EQ(std::string(StatusText), "< - >");
}

}  // namespace
