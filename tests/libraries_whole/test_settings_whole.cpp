// The import settings the user chose kept across a restart through the
// per-user settings that the shell's start-up reads and its exit writes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lib_test_util.h"
#include "shell/Main.h"

namespace {

// The choices made at Import are written at exit and read at the next start.
TEST(ImportSettingsPersist, ReadBackAtTheNextStart) {
    ScratchDir dir("settings");
    setenv("QRX_REGISTRY_USER", (dir.dir() + "/user.reg").c_str(), 1);
    setenv("QRX_REGISTRY_MACHINE", (dir.dir() + "/machine.reg").c_str(), 1);
    ASSERT_EQ(LoadUserSettings(), 1);
    ImpPairsChains = {0, ';', 5, 6, 0, 0, 4, 0, 0, 1, 7};
    ImpWireChains = {1, '/', 3, 0, 4, 0, 1, 1, 2, 0, 0};
    SaveUserSettings();
    ImpPairsChains = {1, ':', 1, 3, 2, 4, 2, 0, 0, 0, 0};
    ImpWireChains = {1, ':', 2, 0, 3, 0, 2, 1, 1, 0, 0};
    ASSERT_EQ(LoadUserSettings(), 1);
    SaveUserSettings();
    EXPECT_EQ(ImpPairsChains.jcstyle, 0);
    EXPECT_EQ(ImpPairsChains.jcdelim, ';');
    EXPECT_EQ(ImpPairsChains.jnum1, 5);
    EXPECT_EQ(ImpPairsChains.jnum2, 6);
    EXPECT_EQ(ImpPairsChains.line1, 4);
    EXPECT_EQ(ImpPairsChains.vnum, 7);
    EXPECT_EQ(ImpPairsChains.usevnum, 0);  // not kept
    EXPECT_EQ(ImpWireChains.jcdelim, '/');
    EXPECT_EQ(ImpWireChains.jnum1, 3);
    EXPECT_EQ(ImpWireChains.cnum1, 4);
    EXPECT_EQ(ImpWireChains.chanum, 2);
    EXPECT_EQ(ImpWireChains.line1, 1);
    unsetenv("QRX_REGISTRY_USER");
    unsetenv("QRX_REGISTRY_MACHINE");
    ImpPairsChains = {1, ':', 1, 3, 2, 4, 2, 0, 0, 0, 0};
    ImpWireChains = {1, ':', 2, 0, 3, 0, 2, 1, 1, 0, 0};
}

}  // namespace
