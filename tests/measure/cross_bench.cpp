// The measurements the group searches cost, counted through MeasCounter:
// the screening of a fault-free harness of q chains, the whole search
// (screening, matrix phase, halving search) locating k shorts, the
// processor time per measurement of the search itself (the dry-run answer
// is a table look-up, so the time is the search's own), and the
// connected-point search against its number of candidates. Judged by the
// measurements: the screening without blocks at most ceil(log2 q), with
// blocks at most a tenth of the q(q-1)/2 pairs; the matrix phase at most
// half of what the halving search alone costs for the same shorts; the
// connected-point search at most k (log2 n + 2) + 1. A search
// that finds other shorts or points than the harness has fails. Built with
// the project, run by hand: build/bin/cross_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "measure/Meas6483.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "tests/bench/verdict.h"

namespace {

// Sizes the channel count in the configuration and the tables indexed by point, so a point number
// must stay below 4096. A larger q or n in the argument lists needs this raised first.
constexpr int kMaxChains = 4096;

// partner[c]: the point shorted to point c, -1 for none.
std::vector<int32_t> g_partner;
// Holds, for a point, the stamp of the last TableAnswer call that had it in the second group.
// Comparing with g_stamp tells the present call's points from older ones, so nothing is cleared
// between calls.
std::vector<int32_t> g_mark;
int32_t g_stamp = 0;

// Stamps the second group, then looks for a point of the first whose partner carries this call's
// stamp. The work grows with n1 + n2 and not with their product, which keeps the answer cheap
// beside the search being timed. Unlike TableMeasure it leaves MeasCounter alone.
int32_t TableAnswer(const int32_t* c1, int32_t n1, const int32_t* c2, int32_t n2, double, double* value) {
    ++g_stamp;
    for (int32_t i = 0; i < n2; ++i) g_mark[c2[i]] = g_stamp;
    int32_t r = 0;
    for (int32_t i = 0; i < n1 && !r; ++i) {
        const int32_t p = g_partner[c1[i]];
        // The sign test has to come first: a point without a short has partner -1, which would
        // index before g_mark.
        r = p >= 0 && g_mark[p] == g_stamp;
    }
    if (value) *value = r ? 0.5 : OverRangeValue;
    return r;
}

// Does its work on the first call only. Later calls just report whether d6483 exists, so a failed
// load is not tried again and each benchmark skips itself.
bool Setup() {
    static bool done = false;
    if (done) return d6483 != nullptr;
    done = true;
    char dir[512];
    GetTempPath(sizeof dir, dir);
    const std::string path = std::string(dir) + "qrx-cross-bench.cfg";
    const std::string text = "[COMMON]\n[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nP1 = MAIN 1:1\nP1ID = m\n"
                             "P1NCHANS = " + std::to_string(kMaxChains) + "\n";
    SysWriteWholeFile(path.c_str(), text.data(), text.size(), 0);
    LoadInstrumentsCfg(path.c_str());
    DeleteFile(path.c_str());
    g_mark.assign(kMaxChains, 0);
    return d6483 != nullptr;
}

// q chains of one contact each (chain i on point i), shorts between the
// pairs (i, q - 1 - i) for k spread positions.
void Harness(int q, int k) {
    // Comes before the loop because each record is overwritten there, contacts pointer included.
    // The working chains and their points are then built from the records, so chainCount must be
    // set first.
    ClearChainModel();
    for (int i = 0; i < q; ++i) {
        ChainRecord& r = d6483->chains[i];
        r = ChainRecord{};
        r.number = i + 1;
        r.contactCount = 1;
        r.contacts = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t)));
        r.contacts[0] = i;
    }
    d6483->chainCount = q;
    BuildWorkChains();
    BuildGE_ChainsInPlace(XChains, XChainCount, nullptr, 0, &GroupEquivPoints, &GroupEquivCount);
    EnsureCheckLists(q);
    ResetCheckLists();
    g_partner.assign(kMaxChains, -1);
    for (int j = 0; j < k; ++j) {
        // With q = 16 and k = 4, a runs 0, 2, 4, 6 and b runs 15, 13, 11, 9. Since a stays below q
        // / 2, a point is never paired with itself. When k exceeds q / 2 positions repeat: k = 16
        // gives only the 8 pairs of a = 0 to 7.
        const int a = j * (q / 2) / k;
        const int b = q - 1 - a;
        g_partner[a] = b;
        g_partner[b] = a;
    }
}

CrossTestCtx Ctx(int32_t maxChains) {
    return CrossTestCtx{nullptr, TableAnswer, 10.0, 0, 0.0, maxChains, CROSS_SILENT, "bench"};
}

void BM_Screening(benchmark::State& state) {
    if (!Setup()) {
        state.SkipWithError("no configuration");
        return;
    }
    const int q = static_cast<int>(state.range(0));
    const int32_t maxChains = static_cast<int32_t>(state.range(1));
    d6483->relayCapacity = static_cast<int32_t>(state.range(2));
    WithoutHardware = 1;
    d6483->meas.current.mode = 1;
    // With k = 0 every partner is -1, so any short the screening reports is an error and fails the
    // run below.
    Harness(q, 0);
    int32_t count = 0, found = 0;
    for (auto _ : state) {
        CrossTestCtx ctx = Ctx(maxChains);
        MeasCounter = 0;
        found = MassTestChainsCross(&ctx);
        count = MeasCounter;
    }
    if (found != 0) state.SkipWithError("shorts found in the sound harness");
    state.counters["meas"] = count;
    state.counters["log2q"] = std::ceil(std::log2(q));
    state.counters["ratio_to_q-1"] = static_cast<double>(count) / (q - 1);
}

// The arguments are q, k, whether the matrix phase runs, and the relay capacity. Both variants
// start with the same screening and end in FinMxChainsCross, so their counts differ by the way the
// groups are narrowed in between.
void BM_WholeSearch(benchmark::State& state) {
    if (!Setup()) {
        state.SkipWithError("no configuration");
        return;
    }
    const int q = static_cast<int>(state.range(0));
    const int k = static_cast<int>(state.range(1));
    const bool matrix = state.range(2) != 0;
    d6483->relayCapacity = static_cast<int32_t>(state.range(3));
    WithoutHardware = 1;
    d6483->meas.current.mode = 1;
    int32_t count = 0, found = 0;
    double cpu = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        // Rebuilt for each iteration so that a search starts from fresh check lists and chains.
        // The pause keeps this out of the benchmark's time, and c0 is taken afterwards to keep it
        // out of cpu.
        Harness(q, k);
        state.ResumeTiming();
        const std::clock_t c0 = std::clock();
        CrossTestCtx ctx = Ctx(0);
        MeasCounter = 0;
        if (MassTestChainsCross(&ctx) > 0) {
            if (matrix) {
                MatrixTestChainsCross(&ctx, 1);
            } else {
                // Stands in for the matrix phase's result: a single group holding every point of
                // CheckPointList, so the halving search starts with nothing narrowed. The old
                // array is freed first because its pointer is replaced on the next line.
                MemFree(ResultGroups);
                ResultGroups = static_cast<CheckResultGroup*>(MemCalloc(MEM_HERE, sizeof(CheckResultGroup)));
                std::memcpy(ResultPool, CheckPointList, sizeof(int32_t) * CheckPointCount);
                ResultGroups[0] = {0, CheckPointCount, ResultPool};
                ResultGroupCount = 1;
            }
            FinMxChainsCross(&ctx);
        }
        cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
        count = MeasCounter;
        found = ZChainCount;
    }
    // Repeated positions in Harness leave at most q / 2 different shorts, so q = 16 with k = 16
    // must find 8.
    if (found != std::min(k, q / 2)) state.SkipWithError("not the shorts the harness has");
    state.counters["meas"] = count;
    state.counters["shorts_found"] = found;
    state.counters["meas_per_short"] = k ? static_cast<double>(count) / k : 0.0;
    state.counters["us_per_meas"] = count ? cpu * 1e6 / count : 0.0;
}

int32_t g_connectedTo = 0;
std::vector<char> g_connected;
// Counts the measurement itself, because this callback takes the place of the whole measurement.
// It answers 1 as soon as one point of the group is connected.
int32_t TableMeasure(double, int32_t, int32_t* group, int32_t n, double* value) {
    ++MeasCounter;
    int32_t r = 0;
    for (int32_t i = 0; i < n && !r; ++i) r = g_connected[group[i]];
    if (value) *value = r ? 1.0 : OverRangeValue;
    return r;
}

void BM_ConnectedPoints(benchmark::State& state) {
    if (!Setup()) {
        state.SkipWithError("no configuration");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    const int k = static_cast<int>(state.range(1));
    WithoutHardware = 0;  // the callback answers; nothing reaches a driver
    d6483->relayCapacity = 0;
    g_connected.assign(kMaxChains, 0);
    // With n = 16 and k = 4 this marks points 1, 4, 8 and 12. The result lies between 1 and n, the
    // same range as the candidate list.
    for (int j = 0; j < k; ++j) g_connected[1 + j * (n - 1) / k] = 1;
    // Counted from the table instead of taken as k, since positions can coincide: n = 16 with k =
    // 16 marks only 15 points.
    const int32_t marked = static_cast<int32_t>(std::count(g_connected.begin(), g_connected.end(), 1));
    std::vector<int32_t> list(static_cast<size_t>(n)), found(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) list[i] = i + 1;
    int32_t count = 0, hits = 0;
    for (auto _ : state) {
        MeasCounter = 0;
        hits = FindConnectedPoints(80.0, 0, list.data(), n, found.data(), TableMeasure);
        count = MeasCounter;
    }
    if (hits != marked) state.SkipWithError("not the points connected");
    state.counters["meas"] = count;
    state.counters["found"] = hits;
    state.counters["k_log2n"] = k * std::ceil(std::log2(n));
    WithoutHardware = 1;
}

}  // namespace

// The arguments are q, the maxChains given to the context, and the relay capacity. main builds run
// names from the same values, so a change here must be made there too.
BENCHMARK(BM_Screening)
    ->ArgsProduct({{16, 64, 256, 1024, 4096}, {0}, {0, 750}})
    ->Args({256, 32, 0})->Args({1024, 128, 0})->Args({4096, 512, 0})->Args({4096, 512, 750})
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeSearch)
    ->ArgsProduct({{16, 64, 256, 1024, 4096}, {1, 4, 16}, {0, 1}, {0, 750}})
    ->Iterations(1)->Unit(benchmark::kMillisecond);
// The largest n is 4095 because the candidates are points 1 to n, and 4096 would index past
// g_connected.
BENCHMARK(BM_ConnectedPoints)
    ->ArgsProduct({{16, 64, 256, 1024, 4095}, {0, 1, 4, 16}})
    ->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    bench::Verdict v("the measurements of the searches: screening ceil(log2 q) (with blocks a tenth of the "
                     "q(q-1)/2 pairs), matrix phase half the halving search, connected points k (log2 n + 2) + 1");
    const auto counter = [](const bench::Results& r, const std::string& run, const char* name) -> std::optional<double> {
        const auto& c = r.at(run).counters;
        const auto it = c.find(name);
        if (it == c.end()) return std::nullopt;
        return it->second;
    };
    // A tenth of the q(q-1)/2 pairs.
    const auto tenthOfPairs = [](int q) { return [q](const auto&) { return q * (q - 1) / 20.0; }; };
    // For q = 256 the limit is 8 measurements at capacity 0, and 256 * 255 / 20 = 3264 at capacity
    // 750.
    for (int q : {16, 64, 256, 1024, 4096})
        for (int capacity : {0, 750}) {
            const std::string run = "BM_Screening/" + std::to_string(q) + "/0/" + std::to_string(capacity);
            if (capacity == 0) v.CounterRatio(run, "meas", "log2q", 1.0);
            else v.CounterWithin(run, "meas", "q(q-1)/20", tenthOfPairs(q));
        }
    for (const char* run : {"BM_Screening/256/32/0", "BM_Screening/1024/128/0", "BM_Screening/4096/512/0",
                            "BM_Screening/4096/512/750"})
        v.CounterWithin(run, "meas", "q(q-1)/20", tenthOfPairs(std::atoi(run + std::strlen("BM_Screening/"))));
    // The ratio is judged for the two largest q only; the smaller runs still fail if they find the
    // wrong number of shorts.
    for (int q : {1024, 4096})
        for (int k : {1, 4, 16})
            for (int capacity : {0, 750}) {
                const std::string tail = "/" + std::to_string(capacity);
                const std::string matrix = "BM_WholeSearch/" + std::to_string(q) + "/" + std::to_string(k) + "/1" + tail;
                const std::string halving = "BM_WholeSearch/" + std::to_string(q) + "/" + std::to_string(k) + "/0" + tail;
                v.Figure(matrix + " meas / halving's", 0.5, true,
                         [=](const bench::Results& r) -> std::optional<double> {
                             const auto a = counter(r, matrix, "meas"), b = counter(r, halving, "meas");
                             // No figure is given when a counter is absent or the halving count is
                             // zero, which also avoids dividing by zero.
                             if (!a || !b || *b == 0) return std::nullopt;
                             return *a / *b;
                         },
                         {matrix, halving});
            }
    for (int n : {16, 64, 256, 1024, 4095})
        for (int k : {0, 1, 4, 16}) {
            // For n = 1024 and k = 4 the limit is 4 * (10 + 2) + 1 = 49. With k = 0 a single
            // measurement has to settle that nothing is connected.
            v.CounterWithin("BM_ConnectedPoints/" + std::to_string(n) + "/" + std::to_string(k), "meas",
                            "k (log2 n + 2) + 1", [=](const auto&) { return k * (std::ceil(std::log2(n)) + 2) + 1; });
        }
    return v.Run(argc, argv);
}
