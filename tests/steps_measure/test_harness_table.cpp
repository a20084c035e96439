// A table of generated harnesses: chains of 2 to 20 contacts wired point to
// point, one fault at a time set on the stand-in while it runs (an open at
// each position, a raised resistance, a missing wire, a wire at the wrong
// pin, a short to the neighbour chain). Every continuity fault is reported
// at its chain and contacts; nothing is reported on the fault-free harness.
#include <cstdio>
#include <cstring>

#include "measure/Meas6483.h"
#include "measure_test_util.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "stepTestR.h"
#include "steps_measure/StepsMeasure.h"

namespace {

constexpr int kFirstSize = 2, kLastSize = 20;

struct Layout {
    std::vector<int> first;  // first point of each chain (0-based)
    std::vector<int> size;
    int spare = 0;           // an unwired pin
};

Layout MakeLayout() {
    Layout l;
    int p = 0;
    for (int s = kFirstSize; s <= kLastSize; ++s) {
        l.first.push_back(p);
        l.size.push_back(s);
        p += s;
    }
    l.spare = p + 5;
    return l;
}

std::string Pin(int point) { return "A:" + std::to_string(point + 1); }

struct Totals {
    int cases = 0, reported = 0, falsePass = 0, falseFail = 0;
};

class HarnessTable : public MeasStepsTest {
protected:
    using FaultFn = int32_t (*)(uint32_t, const char*);
    FaultFn Fault() {
        HMODULE lib = static_cast<HMODULE>(LoadMainDriver(nullptr));
        return lib ? reinterpret_cast<FaultFn>(GetProcAddress(lib, "vq6483sim_fault")) : nullptr;
    }
    // The report of one run of the step with the harness as it stands (the
    // step's run slot called as the run loop calls it; the run loop itself
    // is shown by the sample harness's tests).
    std::string RunOnce() {
        const std::string path = WriteTempFile("table.log", "");
        RunProtocolFile = SysFopen(path.c_str(), "w");
        EXPECT_NE(RunProtocolFile, nullptr);
        ProtocolLevel = 1;
        StopRequested = 0;
        WithoutHardware = 0;
        FindStepType("testr")->run(step_);
        WithoutHardware = 1;
        FlushLog();
        std::fclose(RunProtocolFile);
        RunProtocolFile = nullptr;
        std::string text;
        EXPECT_EQ(SysReadWholeFile(path.c_str(), &text, 1), 0);
        DeleteFile(path.c_str());
        return ContinuitySection(text);
    }
    StepRecord* step_ = nullptr;
};

TEST_F(HarnessTable, EveryFaultIsReportedAndTheSoundHarnessPasses) {
    const Layout l = MakeLayout();
    std::string net = "CONNECTOR A 0 250\n";
    for (size_t c = 0; c < l.first.size(); ++c)
        for (int k = 1; k < l.size[c]; ++k)
            net += "WIRE " + Pin(l.first[c] + k - 1) + " " + Pin(l.first[c] + k) + " 0.05\n";
    netlistPath_ = WriteTempFile("table.net", net);
    OpenHarness(netlistPath_, "P1C1 = A:1-250\n", 250);
    for (size_t c = 0; c < l.first.size(); ++c) {
        std::vector<std::string> names;
        for (int k = 0; k < l.size[c]; ++k) names.push_back(Pin(l.first[c] + k));
        AddChain(static_cast<int>(c) + 1, names, 1u << c);  // option c+1 picks the chain alone
    }
    // No wait before a reading: the stand-in answers at once.
    d6483->meas.blocks[MEAS_KIND_R].delay = 0.0;
    StepRecord* t = step_ = Add("testr");
    StepTypeMethods* type = FindStepType("testr");
    int p = type->show(t);
    SetCtrlVal(p, TESTRP_RN, "1");
    SetCtrlVal(p, TESTRP_ONERROR, 0);
    type->readPanel(t);
    FaultFn fault = Fault();
    ASSERT_NE(fault, nullptr);

    const char* kinds[] = {"обрыв в каждой позиции", "повышенное сопротивление", "нет провода",
                           "провод не на том контакте", "КЗ с соседней цепью", "без неисправностей"};
    Totals totals[6];
    // Each case measures the chain of its fault (chosen by its option); the
    // fault-free harness at the end measures them all.
    auto check = [&](int kind, int chain, int from, const std::string& word) {
        Totals& t = totals[kind];
        ++t.cases;
        ChainOptionMask = 1u << chain;
        std::string report = RunOnce();
        ChainOptionMask = 0;
        const std::string head = "НЕНОРМА: Цепь №" + std::to_string(chain + 1) + ":\n";
        bool ok = FaultyPointCount == 1 && FaultyPoints[0] == chain && report.find(head) != std::string::npos;
        for (int k = from; ok && k < l.size[static_cast<size_t>(chain)]; ++k)
            ok = report.find("   " + Pin(l.first[static_cast<size_t>(chain)]) + " - " +
                             Pin(l.first[static_cast<size_t>(chain)] + k) + word) != std::string::npos;
        if (ok) ++t.reported;
        else ++t.falsePass;
        EXPECT_TRUE(ok) << kinds[kind] << " chain " << chain + 1 << " at " << from << "\n" << U(report);
    };
    const uint32_t vi = Session();
    for (size_t c = 0; c < l.first.size(); ++c) {
        const int f = l.first[c], s = l.size[c];
        const int chain = static_cast<int>(c);
        for (int k = 1; k < s; ++k) {  // an open between point k-1 and k
            ASSERT_EQ(fault(vi, "CLEAR"), 0);
            ASSERT_EQ(fault(vi, ("CUT " + Pin(f + k - 1) + " " + Pin(f + k)).c_str()), 0);
            check(0, chain, k, " обрыв\n");
        }
        const int mid = s / 2;  // the wire into the middle point
        ASSERT_EQ(fault(vi, "CLEAR"), 0);
        ASSERT_EQ(fault(vi, ("CUT " + Pin(f + mid - 1) + " " + Pin(f + mid)).c_str()), 0);
        ASSERT_EQ(fault(vi, ("WIRE " + Pin(f + mid - 1) + " " + Pin(f + mid) + " 5").c_str()), 0);
        check(1, chain, mid, " сопротивление выше нормы (R=");
        ASSERT_EQ(fault(vi, "CLEAR"), 0);
        ASSERT_EQ(fault(vi, ("CUT " + Pin(f + s - 2) + " " + Pin(f + s - 1)).c_str()), 0);
        check(2, chain, s - 1, " обрыв\n");
        ASSERT_EQ(fault(vi, "CLEAR"), 0);
        ASSERT_EQ(fault(vi, ("CUT " + Pin(f + mid - 1) + " " + Pin(f + mid)).c_str()), 0);
        ASSERT_EQ(fault(vi, ("WIRE " + Pin(f + mid - 1) + " " + Pin(l.spare) + " 0.05").c_str()), 0);
        check(3, chain, mid, " обрыв\n");
        if (c + 1 < l.first.size()) {
            // A short keeps every chain whole: no continuity fault (the
            // shorts test finds it), and none may be reported.
            ASSERT_EQ(fault(vi, "CLEAR"), 0);
            ASSERT_EQ(fault(vi, ("SHORT " + Pin(f + s - 1) + " " + Pin(l.first[c + 1])).c_str()), 0);
            Totals& t = totals[4];
            ++t.cases;
            ChainOptionMask = (1u << c) | (1u << (c + 1));
            std::string report = RunOnce();
            ChainOptionMask = 0;
            if (FaultyPointCount == 0) ++t.reported;
            else ++t.falseFail;
            EXPECT_EQ(FaultyPointCount, 0) << U(report);
        }
    }
    ASSERT_EQ(fault(vi, "CLEAR"), 0);
    std::string report = RunOnce();
    ++totals[5].cases;
    if (FaultyPointCount == 0 && report.find("не найдено.") != std::string::npos) ++totals[5].reported;
    else ++totals[5].falseFail;
    EXPECT_EQ(FaultyPointCount, 0) << U(report);

    std::printf("\n%-34s %6s %9s %11s %11s\n", "harness table (chains 2..20)", "cases", "reported", "false pass",
                "false fail");
    Totals all;
    for (int k = 0; k < 6; ++k) {
        std::printf("%-34s %6d %9d %11d %11d\n", cp1251::ToUtf8(kinds[k]).c_str(), totals[k].cases,
                    totals[k].reported, totals[k].falsePass, totals[k].falseFail);
        all.cases += totals[k].cases;
        all.reported += totals[k].reported;
        all.falsePass += totals[k].falsePass;
        all.falseFail += totals[k].falseFail;
    }
    std::printf("%-34s %6d %9d %11d %11d\n", "total", all.cases, all.reported, all.falsePass, all.falseFail);
}

}  // namespace
