// A table of generated harnesses: chains of 2 to 20 contacts wired point to
// point, one fault at a time set on the stand-in while it runs (an open at
// each position, a raised resistance, a missing wire, a wire at the wrong
// pin, a short to the neighbour chain). A program of the continuity test and
// the shorts test reports every fault, the continuity faults at their chain
// and contacts and the short between its two chains, and nothing else;
// nothing at all is reported on the fault-free harness.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "stepTestKZ.h"
#include "stepTestR.h"
#include "steps_measure/StepsMeasure.h"
#include "hardware/vq6483vxi_32.h"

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
    // The reports of one run of the program with the harness as it stands:
    // the continuity test on the chains of the mask, then the shorts test
    // on all chains (each step's run slot called as the run loop calls it;
    // the run loop itself is shown by the sample harness's tests).
    struct Outcome {
        int32_t rFaults = -1, kzFaults = -1;
        std::string r, kz;
    };
    Outcome RunOnce(uint32_t chainMask) {
        Outcome o;
        const std::string text = ProtocolOf([&] {
            StopRequested = 0;
            WithoutHardware = 0;
            ChainOptionMask = chainMask;
            o.rFaults = FindStepType("testr")->run(step_);
            ChainOptionMask = 0;
            o.kzFaults = FindStepType("testkz")->run(kz_);
            WithoutHardware = 1;
        });
        const size_t kzAt = text.find("Проверка замыканий между цепями.\n");
        EXPECT_NE(kzAt, std::string::npos) << U(text);
        const size_t cut = kzAt == std::string::npos ? text.size() : text.rfind("_____", kzAt);
        o.r = ContinuitySection(text.substr(0, cut));
        o.kz = text.substr(cut);
        return o;
    }
    StepRecord* kz_ = nullptr;
    StepRecord* step_ = nullptr;
};

TEST_F(HarnessTable, EveryFaultIsReportedAndTheSoundHarnessPasses) {
    // The settles of every reading on the stand-in's clock; the steps wait
    // on nothing but the unit.
    clockSleep_ = "0";
    UseStandInClock();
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
    kz_ = Add("testkz");
    StepTypeMethods* kz = FindStepType("testkz");
    p = kz->show(kz_);
    SetCtrlVal(p, TESTKZP_ONERROR, 0);
    kz->readPanel(kz_);
    FaultFn fault = Fault();
    ASSERT_NE(fault, nullptr);

    const char* kinds[] = {"обрыв в каждой позиции", "повышенное сопротивление", "нет провода",
                           "провод не на том контакте", "КЗ с соседней цепью", "без неисправностей"};
    Totals totals[6];
    // Each continuity case measures the chain of its fault (chosen by its
    // option), the shorts test all chains; the short cases measure both
    // chains, the fault-free harness at the end all of them.
    const std::string none = "не найдено.";
    auto check = [&](int kind, int chain, int from, const std::string& word) {
        Totals& t = totals[kind];
        ++t.cases;
        const Outcome o = RunOnce(1u << chain);
        const std::string head = "НЕНОРМА: Цепь №" + std::to_string(chain + 1) + ":\n";
        bool ok = o.rFaults == 1 && o.r.find(head) != std::string::npos;
        for (int k = from; ok && k < l.size[static_cast<size_t>(chain)]; ++k)
            ok = o.r.find("   " + Pin(l.first[static_cast<size_t>(chain)]) + " - " +
                          Pin(l.first[static_cast<size_t>(chain)] + k) + word) != std::string::npos;
        if (ok) ++t.reported;
        else ++t.falsePass;
        const bool clean = o.kzFaults == 0 && o.kz.find(none) != std::string::npos;
        if (!clean) ++t.falseFail;
        EXPECT_TRUE(ok) << kinds[kind] << " chain " << chain + 1 << " at " << from << "\n" << U(o.r);
        EXPECT_TRUE(clean) << kinds[kind] << " chain " << chain + 1 << "\n" << U(o.kz);
    };
    // The line of a short between the two chains, in either order.
    auto shortLine = [](const std::string& report, int a, int b) {
        for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
            const size_t at = report.find("НЕНОРМА: Цепь №" + std::to_string(x) + " (");
            if (at == std::string::npos) continue;
            const std::string line = report.substr(at, report.find('\n', at) - at);
            if (line.find(" замкнута с цепью №" + std::to_string(y) + " (") != std::string::npos) return true;
        }
        return false;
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
            // A short keeps every chain whole: the continuity test reports
            // nothing, the shorts test the two chains joined.
            ASSERT_EQ(fault(vi, "CLEAR"), 0);
            ASSERT_EQ(fault(vi, ("SHORT " + Pin(f + s - 1) + " " + Pin(l.first[c + 1])).c_str()), 0);
            Totals& t = totals[4];
            ++t.cases;
            const Outcome o = RunOnce((1u << c) | (1u << (c + 1)));
            const bool found = o.kzFaults == 1 && shortLine(o.kz, chain + 1, chain + 2);
            if (found) ++t.reported;
            else ++t.falsePass;
            if (o.rFaults != 0) ++t.falseFail;
            EXPECT_TRUE(found) << "chains " << chain + 1 << ", " << chain + 2 << "\n" << U(o.kz);
            EXPECT_EQ(o.rFaults, 0) << U(o.r);
        }
    }
    ASSERT_EQ(fault(vi, "CLEAR"), 0);
    const Outcome o = RunOnce(0);
    ++totals[5].cases;
    const bool clean = o.rFaults == 0 && o.kzFaults == 0 && o.r.find(none) != std::string::npos &&
                       o.kz.find(none) != std::string::npos;
    if (clean) ++totals[5].reported;
    else ++totals[5].falseFail;
    EXPECT_TRUE(clean) << U(o.r) << U(o.kz);

    std::printf("\n%-34s %6s %9s %11s %11s\n", "harness table (chains 2..20)", "cases", "reported", "false pass",
                "false fail");
    Totals all;
    for (int k = 0; k < 6; ++k) {
        // Padded by letters, not bytes: the names are Cyrillic.
        std::string name = cp1251::ToUtf8(kinds[k]);
        name.append(34 - std::min<size_t>(34, std::strlen(kinds[k])), ' ');
        std::printf("%s %6d %9d %11d %11d\n", name.c_str(), totals[k].cases,
                    totals[k].reported, totals[k].falsePass, totals[k].falseFail);
        all.cases += totals[k].cases;
        all.reported += totals[k].reported;
        all.falsePass += totals[k].falsePass;
        all.falseFail += totals[k].falseFail;
    }
    std::printf("%-34s %6d %9d %11d %11d\n", "total", all.cases, all.reported, all.falsePass, all.falseFail);
}

}  // namespace
