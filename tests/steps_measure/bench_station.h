// The station of the search benchmarks: the stand-in (TIME_SCALE 0, the
// thread on its clock) opened on a harness of q chains of `len` contacts
// on connector A, with k shorts between chains i and q - 1 - i at spread
// positions, and the chains described; a step run with hardware.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

#include "measure/Measure.h"
#include "measure_test_util.h"

class BenchStation : public MeasStepsTest {
public:
    void TestBody() override {}
    // false when the unit did not open.
    bool OpenChains(int q, int len, int k, int relays) {
        SetUp();
        clockSleep_ = "0";
        UseStandInClock();
        const int total = len * q;
        setenv("VQ6483_POINTS", std::to_string(total + 10).c_str(), 1);
        std::string net = "CONNECTOR A 0 " + std::to_string(total) + "\n";
        for (int c = 0; c < q; ++c)
            for (int j = 1; j < len; ++j) net += "WIRE " + Pin(len * c + j - 1) + " " + Pin(len * c + j) + " 0.05\n";
        // The last contact of the one, the first of the other.
        for (int s = 0; s < k; ++s) {
            const int i = s * (q / 2) / k;
            net += "SHORT " + Pin(len * i + len - 1) + " " + Pin(len * (q - 1 - i)) + "\n";
        }
        netlistPath_ = WriteTempFile("bench-station.net", net);
        OpenHarness(netlistPath_, "P1C1 = A:1-" + std::to_string(total) + "\n", total);
        if (!d6483 || HasFailure()) return false;
        for (int c = 0; c < q; ++c) {
            std::vector<std::string> pins;
            for (int j = 0; j < len; ++j) pins.push_back(Pin(len * c + j));
            AddChain(c + 1, pins);
        }
        d6483->meas.blocks[MEAS_KIND_R].delay = 0.0;
        d6483->relayCapacity = relays;
        HwType = 4;
        return true;
    }
    static std::string Pin(int p) { return "A:" + std::to_string(p + 1); }
    int32_t RunWithHardware(StepRecord* s) {
        StopRequested = 0;
        WithoutHardware = 0;
        const int32_t r = s ? FindStepType(s->typeKey)->run(s) : -1;
        WithoutHardware = 1;
        return r;
    }
    void Close() {
        TearDown();
        unsetenv("VQ6483_POINTS");
    }
    using MeasStepsTest::Counter;
    using MeasStepsTest::ResetCounters;
};
