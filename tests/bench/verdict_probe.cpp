// A benchmark for the verdict's own tests: its loop does work linear in n,
// and a paused part of each iteration work quadratic in n, which neither
// the time nor the count may take in.
#include <benchmark/benchmark.h>

#include "tests/bench/verdict.h"

namespace {

double Work(long steps) {
    double sum = 0;
    for (long k = 0; k < steps; ++k) sum += static_cast<double>(k % 7) * 0.5;
    return sum;
}

void BM_Probe(benchmark::State& state) {
    const long n = state.range(0);
    for (auto _ : bench::Counted(state)) {
        bench::PauseTiming(state);
        benchmark::DoNotOptimize(Work(n * n / 10));
        bench::ResumeTiming(state);
        benchmark::DoNotOptimize(Work(n * 100));
    }
}
BENCHMARK(BM_Probe)->Arg(1000)->Arg(2000)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    bench::Verdict v("linear growth", bench::kCpuTime);
    v.Growth("BM_Probe");
    return v.Run(argc, argv);
}
