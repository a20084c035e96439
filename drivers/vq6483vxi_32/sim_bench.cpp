// Times the simulated unit's readings on generated harnesses: a wire of
// N/2 wires on N points, every wire leaking to the chassis. Built with the
// project, run by hand:
//   build/bin/vq6483sim_bench [--max_points=4000] [benchmark options]
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drivers/vq6483vxi_32/vq6483vxi_32.h"

namespace {

int g_maxPoints = 16000;

// One session on a generated harness of `points` points.
struct Harness {
  ViSession vi = 0;
  std::string file;
  explicit Harness(int points) {
    char tmpl[] = "/tmp/vq6483bench.XXXXXX";
    int fd = mkstemp(tmpl);
    file = tmpl;
    std::string text;
    for (int k = 0; k + 1 < points; k += 2) {
      text += "WIRE " + std::to_string(k) + " " + std::to_string(k + 1) + " 0.05\n";
      text += "LEAK " + std::to_string(k) + " GND " + std::to_string(1 + k % 9) + "G\n";
    }
    if (write(fd, text.data(), text.size()) != ssize_t(text.size())) std::abort();
    close(fd);
    setenv("VQ6483_NETLIST", file.c_str(), 1);
    setenv("VQ6483_POINTS", std::to_string(points).c_str(), 1);
    ViInt32 n, m, s;
    if (vq6483_init(&n, &m, &s, &vi) != 0) std::abort();
  }
  ~Harness() {
    vq6483_close(vi);
    std::remove(file.c_str());
  }
};

Harness& HarnessOf(int points) {
  static std::map<int, std::unique_ptr<Harness>> all;
  auto& h = all[points];
  if (!h) h = std::make_unique<Harness>(points);
  return *h;
}

void Skip(benchmark::State& state) {
  state.SkipWithError("above --max_points");
  for (auto _ : state) {
  }
}

// One wire's two ends, the same pair read again and again.
void PairReading(benchmark::State& state) {
  int points = int(state.range(0));
  if (points > g_maxPoints) return Skip(state);
  Harness& h = HarnessOf(points);
  vq6483_set_meas_mode(h.vi, VQ6483_MODE_R);
  vq6483_conn_off_all(h.vi);
  vq6483_conn_2p(h.vi, 1, points / 2, points / 2 + 1);
  vq6483_do_connect(h.vi);
  double v = 0.0;
  for (auto _ : state) {
    vq6483_measure(h.vi, &v, nullptr);
    benchmark::DoNotOptimize(v);
  }
  if (v < 0.04 || v > 0.06) state.SkipWithError("wrong reading");
}

// A different wire each time: connect and read.
void PairStepping(benchmark::State& state) {
  int points = int(state.range(0));
  if (points > g_maxPoints) return Skip(state);
  Harness& h = HarnessOf(points);
  vq6483_set_meas_mode(h.vi, VQ6483_MODE_R);
  int k = 0;
  double v = 0.0;
  for (auto _ : state) {
    vq6483_conn_off_all(h.vi);
    vq6483_conn_2p(h.vi, 1, 2 * k, 2 * k + 1);
    vq6483_do_connect(h.vi);
    vq6483_measure(h.vi, &v, nullptr);
    benchmark::DoNotOptimize(v);
    k = (k + 1) % (points / 2);
  }
  if (v < 0.04 || v > 0.06) state.SkipWithError("wrong reading");
}

// Insulation of half the points against the other half.
void GroupReading(benchmark::State& state) {
  int points = int(state.range(0));
  if (points > g_maxPoints) return Skip(state);
  Harness& h = HarnessOf(points);
  vq6483_set_meas_mode(h.vi, VQ6483_MODE_RIZ);
  vq6483_attr64(h.vi, VQ6483_MODE_RIZ, 5, 500.0);
  std::vector<ViInt32> a, b;
  for (int p = 0; p < points; ++p) (p < points / 2 ? a : b).push_back(p);
  vq6483_conn_off_all(h.vi);
  vq6483_conn_2gp(h.vi, 1, a.data(), ViInt32(a.size()), b.data(), ViInt32(b.size()));
  vq6483_do_connect(h.vi);
  vq6483_OnU(h.vi);
  double v = 0.0;
  for (auto _ : state) {
    vq6483_measure(h.vi, &v, nullptr);
    benchmark::DoNotOptimize(v);
  }
  if (!(v > 1e6)) state.SkipWithError("wrong reading");
}

BENCHMARK(PairReading)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMicrosecond);
BENCHMARK(PairStepping)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMicrosecond);
BENCHMARK(GroupReading)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMicrosecond);

// Prints the ratio of the time per reading between consecutive sizes.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred && r.iterations > 0) times_[r.run_name.function_name].push_back(
              {r.run_name.args, r.GetAdjustedRealTime()});
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nTime per reading (us) and ratio to the next smaller size:\n");
    for (const auto& [name, list] : times_)
      for (size_t k = 0; k < list.size(); ++k) {
        std::printf("  %-14s %-8s %12.3f", name.c_str(), list[k].first.c_str(), list[k].second);
        if (k > 0) std::printf("   x%.2f", list[k].second / list[k - 1].second);
        std::printf("\n");
      }
  }

 private:
  std::map<std::string, std::vector<std::pair<std::string, double>>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--max_points=", 13) == 0)
      g_maxPoints = std::atoi(argv[i] + 13);
    else
      args.push_back(argv[i]);
  }
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
