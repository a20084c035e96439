// How long a large configuration takes: printed, not asserted.
#include <chrono>
#include <cstdio>

#include "hw_test_util.h"

namespace {

class Bench : public HwTest {};

TEST_F(Bench, LoadAndIndexFourThousandChannels) {
    std::string text =
        "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = M\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\n"
        "P1NCHANS = 4096\n";
    // Thirty-two jacks of 128 contacts give 32 x 128 = 4096 names, exactly P1NCHANS, so no channel
    // slot is left unnamed.
    for (int k = 0; k < 32; ++k)
        text += "P1C" + std::to_string(k + 1) + " = X" + std::to_string(k + 1) + ":1-128\n";
    text += "[INSTR2]\nTYPENAME = ASPEL\nMODEL = A\nNODRIVER = 1\nP1 = CMD1 1:2\nP1ID = c\n"
            "P1NCHANS = 128\nP1C1 = X1:1-128\n";
    CfgFile f(text);
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    ASSERT_EQ(Load(f.path()), 0);
    auto t1 = Clock::now();
    ASSERT_EQ(MaxPoints, 4096 + 128);
    ASSERT_EQ(ContactCount, 4096);  // the command channels joined the main unit's points

    // Name every main-unit point as the connection step does, then index.
    for (int i = 0; i < SwitchChanCount; ++i) {
        ChannelRecord& ch = SwitchChans[i];
        ContactRecord& c = ContactTable[ch.contactIndex];
        // The hash is copied along with the name, so both describe the same text before the index
        // is built. This loop runs between t1 and t2 and is left out of the printed times.
        std::memcpy(c.name, ch.cfgName, sizeof c.name);
        c.hash = ch.cfgHash;
        std::memcpy(ch.uutName, ch.cfgName, sizeof ch.uutName);
        ch.uutHash = ch.cfgHash;
    }
    auto t2 = Clock::now();
    BuildContactIndex();
    auto t3 = Clock::now();
    ASSERT_EQ(NamedContactCount, 4096);
    ASSERT_EQ(JackCount, 32);
    // The expected ends show that numbers compare as numbers: in plain byte order X9:99 would come
    // after X32:128.
    EXPECT_STREQ(SortedContacts[0]->name, "X1:1");
    EXPECT_STREQ(SortedContacts[4095]->name, "X32:128");
    int hits = 0;
    // The comparison binds tighter than +=, so each channel found at its own index adds 1. The
    // total is checked after t4, outside the timed stretch.
    for (int i = 0; i < SwitchChanCount; ++i) hits += FindChannelBySysName(SwitchChans[i].cfgName) == i;
    auto t4 = Clock::now();
    EXPECT_EQ(hits, 4096);
    auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    std::printf("[bench] 4096 channels: load %.1f ms, index of named points %.1f ms, 4096 look-ups %.1f ms\n",
                ms(t0, t1), ms(t2, t3), ms(t3, t4));
}

}  // namespace
