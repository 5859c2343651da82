// Guest memory access and indirect calls against plain host work of the same size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "runtime/rt_core.h"

// Ceiling: sums 64 KB of host words.
static void BM_HostWordSum(benchmark::State& state)
{
    std::vector<uint32_t> words(16384, 3);
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint32_t w : words)
            sum += w;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 65536);
}
BENCHMARK(BM_HostWordSum);

// The same 64 KB read as big-endian guest words through the masked accessor.
static void BM_GuestWordSum(benchmark::State& state)
{
    mem_init();
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint32_t a = 0x800000; a < 0x810000; a += 4)
            sum += ldr(a);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 65536);
}
BENCHMARK(BM_GuestWordSum);

// An indirect guest call: binary search of the function table, then the call.
static void BM_IndirectCall(benchmark::State& state)
{
    mem_init();
    GuestContext c{};
    c.r[SP] = 0x3effff0;
    for (auto _ : state) {
        c.r[0] = 0;
        rt_call(&c, 0x20013c);
        benchmark::DoNotOptimize(c.r[0]);
    }
}
BENCHMARK(BM_IndirectCall);
