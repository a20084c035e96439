// Times the simulated unit's readings on generated harnesses: a wire of
// N/2 wires on N points, every wire leaking to the chassis. Judged by at
// most linear growth of the time per reading with the points (processor
// time). Built with the project, run by hand:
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
#include "tests/bench/verdict.h"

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


// One wire's two ends, the same pair read again and again.
void PairReading(benchmark::State& state) {
  int points = int(state.range(0));
  Harness& h = HarnessOf(points);
  vq6483_set_meas_mode(h.vi, VQ6483_MODE_R);
  vq6483_conn_off_all(h.vi);
  vq6483_conn_2p(h.vi, 1, points / 2, points / 2 + 1);
  vq6483_do_connect(h.vi);
  double v = 0.0;
  for (auto _ : bench::Counted(state)) {
    vq6483_measure(h.vi, &v, nullptr);
    benchmark::DoNotOptimize(v);
  }
  if (v < 0.04 || v > 0.06) state.SkipWithError("wrong reading");
}

// A different wire each time: connect and read.
void PairStepping(benchmark::State& state) {
  int points = int(state.range(0));
  Harness& h = HarnessOf(points);
  vq6483_set_meas_mode(h.vi, VQ6483_MODE_R);
  int k = 0;
  double v = 0.0;
  for (auto _ : bench::Counted(state)) {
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
  for (auto _ : bench::Counted(state)) {
    vq6483_measure(h.vi, &v, nullptr);
    benchmark::DoNotOptimize(v);
  }
  if (!(v > 1e6)) state.SkipWithError("wrong reading");
}


}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--max_points=", 13) == 0)
      g_maxPoints = std::atoi(argv[i] + 13);
    else
      args.push_back(argv[i]);
  }
  // The sizes up to --max_points; the larger ones are not run at all.
  const std::pair<const char*, void (*)(benchmark::State&)> kinds[] = {
      {"PairReading", PairReading}, {"PairStepping", PairStepping}, {"GroupReading", GroupReading}};
  for (const auto& [name, fn] : kinds)
    for (int points : {1000, 4000, 16000})
      if (points <= g_maxPoints)
        benchmark::RegisterBenchmark(name, fn)->Arg(points)->Unit(benchmark::kMicrosecond);
  bench::Verdict verdict("at most linear growth: four times the points at most 4.4 times the time per reading",
                         bench::kCpuTime);
  for (const char* family : {"PairReading", "PairStepping", "GroupReading"}) verdict.Growth(family);
  return verdict.Run(int(args.size()), args.data());
}
