// Benchmarks. Each one is reported beside a ceiling measured in the same run, so the figures
// read as ratios that do not depend on the machine.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
