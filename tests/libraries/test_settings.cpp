// The import settings: initial values and the loading rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib_test_util.h"
#include "platform/sys/ini.h"

namespace {

// Checks which stored import settings LoadImportSettings accepts and which it replaces. Each case
// gives INI lines for one section; the test seeds the three global settings, loads the text
// through an INI object and compares the global that belongs to the section with the expected
// struct.
struct RuleCase {
    const char* name;
    const char* section;
    const char* stored;  // INI lines of the section
    ImportSettings expected;
};

class ImportSettingsLoad : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ImportSettingsLoad, AppliesTheRules) {
    const RuleCase& c = GetParam();
    // The loader writes into globals that an earlier case may have changed, so each case starts
    // from the same values.
    ImpPairsChains = {1, ':', 1, 3, 2, 4, 2, 0, 0, 0, 0};
    ImpPairsConns = {1, ':', 1, 3, 2, 4, 2, 0, 0, 0, 0};
    ImpWireChains = {1, ':', 2, 0, 3, 0, 2, 1, 1, 0, 0};
    IniText ini = Ini_New(0);
    std::string text = std::string("[") + c.section + "]\n" + c.stored;
    ASSERT_EQ(Ini_ReadFromBuffer(ini, text.c_str(), static_cast<int>(text.size())), 0);
    LoadImportSettings(ini);
    Ini_Dispose(ini);
    const ImportSettings& got = std::string(c.section) == "ImpWireChains" ? ImpWireChains
                                : std::string(c.section) == "ImpPairsConns" ? ImpPairsConns
                                                                            : ImpPairsChains;
    // The comparison covers the whole struct, including fields the failure message does not print.
    EXPECT_EQ(std::memcmp(&got, &c.expected, sizeof got), 0)
        << got.jcstyle << " " << got.jcdelim << " " << got.jnum1 << " " << got.jnum2 << " " << got.cnum1 << " "
        << got.cnum2 << " " << got.line1 << " " << got.chanum << " " << got.vnum;
}

// An unusable column discards the related values together: jnum1=0 also drops the stored jcstyle,
// jnum2 and contact columns, while vnum=5 survives. A contact column of 0 is an error only in
// two-column style. The delimiter is stored as a character code, so 46 gives '.'.
INSTANTIATE_TEST_SUITE_P(
    Rules, ImportSettingsLoad,
    ::testing::Values(
        RuleCase{"jnum1_0_resets", "ImpPairsChains", "jcstyle=0\njnum1=0\njnum2=7\ncnum1=8\ncnum2=9\nvnum=5\n",
                 {1, ':', 1, 3, 2, 4, 2, 0, 0, 0, 5}},
        RuleCase{"jcdelim_0_is_colon", "ImpPairsChains", "jcstyle=0\njcdelim=0\njnum1=2\njnum2=4\nline1=0\n",
                 {0, ':', 2, 4, 2, 4, 2, 0, 0, 0, 0}},
        RuleCase{"one_cell_style_keeps_zero_contacts", "ImpPairsConns",
                 "jcstyle=0\njcdelim=46\njnum1=1\njnum2=2\ncnum1=0\ncnum2=0\nline1=3\nvnum=9\n",
                 {0, '.', 1, 2, 0, 0, 3, 0, 0, 0, 0}},
        RuleCase{"two_column_without_contact_resets", "ImpPairsConns", "jcstyle=1\njnum1=5\njnum2=6\ncnum1=0\n",
                 {1, ':', 1, 3, 2, 4, 2, 0, 0, 0, 0}},
        RuleCase{"chains_chanum_0_resets", "ImpWireChains", "jcstyle=0\nchanum=0\njnum1=4\ncnum1=5\n",
                 {1, ':', 2, 0, 3, 0, 2, 1, 1, 0, 0}},
        RuleCase{"chains_kept", "ImpWireChains", "jcstyle=0\nchanum=3\njnum1=4\ncnum1=0\nline1=7\n",
                 {0, ':', 4, 0, 0, 0, 7, 1, 3, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
