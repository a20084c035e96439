// The main of the measurement benchmarks: headless, as the tests run, and
// judged by the verdict each benchmark makes (BenchVerdict, in its source).
#include <cstdlib>

#include "tests/bench/verdict.h"

bench::Verdict BenchVerdict();

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return BenchVerdict().Run(argc, argv);
}
