// The picture decoder on full-screen block-coded pictures (40 × 30 blocks) of four mixes,
// against a ceiling measured in the same run: storing the picture's 38400 words, byte-swapped,
// into the same guest frame buffer. Each picture is checked against the reference renderer
// before it is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "runtime/rt_core.h"
#include "tests/support/picture_coder.h"

void f_f860(GuestContext* c);

namespace {

constexpr uint32_t RECORD = 0x980000;
constexpr int BLOCKS = 40;
constexpr int ROWS = 30;

struct Prepared {
    std::vector<uint32_t> frame;  // what the reference draws
    int calls = 0;                // operation calls per picture
};

// Builds a picture of the mix in guest memory and the frame the reference renderer draws.
Prepared prepare(const BlockMix& mix, uint32_t seed)
{
    mem_init();
    std::mt19937 rng(seed);
    const OpTable table = standard_op_table();
    std::array<uint32_t, 256> colours = distinct_colours(rng);
    install_picture_guest(table, colours);
    BlockPicture picture = random_picture(rng, table, BLOCKS, ROWS, mix);
    picture.palette.resize(64);
    for (uint16_t& pixel : picture.palette)
        pixel = uint16_t(rng() & 0x7fff);
    const std::vector<uint8_t> record =
        picture_record(0x81, {0, 64, BLOCKS, ROWS}, encode_blocks(picture));
    put_block(RECORD, record);
    Prepared p;
    p.frame.assign(FRAME_WORDS, 0);
    const ReferenceResult ref = reference_render(picture, table, colours, p.frame, 0, 0, 0);
    p.calls = ref.calls;
    return p;
}

void decode(GuestContext& c)
{
    c.r[0] = RECORD;
    c.r[1] = TEST_FRAME;
    c.r[2] = 0;
    c.r[3] = 0;
    f_f860(&c);
}

uint64_t checksum(const std::vector<uint32_t>& words)
{
    uint64_t h = 14695981039346656037u;
    for (uint32_t w : words)
        h = (h ^ w) * 1099511628211u;
    return h;
}

void store_ceiling(const std::vector<uint32_t>& words)
{
    for (uint32_t i = 0; i < FRAME_WORDS; i++)
        wr32(TEST_FRAME + 4 * i, words[i]);
}

// Nanoseconds per picture of the ceiling, the best of several timed runs.
double ceiling_ns(const std::vector<uint32_t>& words)
{
    double best = 1e30;
    for (int run = 0; run < 20; run++) {
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < 50; n++) {
            store_ceiling(words);
            benchmark::ClobberMemory();
        }
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / 50);
    }
    return best;
}

void BM_StoreCeiling(benchmark::State& state)
{
    const Prepared p = prepare({0, 1, 0, 0, 0}, 1);
    for (auto _ : state) {
        store_ceiling(p.frame);
        benchmark::ClobberMemory();
    }
    state.counters["pictures/s"] = benchmark::Counter(double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StoreCeiling);

void BM_DecodePicture(benchmark::State& state, BlockMix mix)
{
    const Prepared p = prepare(mix, 2);
    GuestContext c{};
    c.r[SP] = 0x3effff0;
    decode(c);
    if (c.r[0] != 1 || checksum(read_frame()) != checksum(p.frame)) {
        state.SkipWithError("the decoded picture differs from the reference");
        return;
    }
    const double ceiling = ceiling_ns(p.frame);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        decode(c);
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    const double per_picture = took.count() / double(state.iterations());
    state.counters["pictures/s"] = 1e9 / per_picture;
    state.counters["ns/call"] = per_picture / p.calls;
    state.counters["calls"] = p.calls;
    state.counters["vs_ceiling"] = ceiling / per_picture;
}
BENCHMARK_CAPTURE(BM_DecodePicture, whole_blocks, BlockMix{0, 1, 0, 0, 0});
BENCHMARK_CAPTURE(BM_DecodePicture, halves, BlockMix{0, 0, 1, 100, 0});
BENCHMARK_CAPTURE(BM_DecodePicture, quarters, BlockMix{0, 0, 1, 0, 0});
BENCHMARK_CAPTURE(BM_DecodePicture, movie_mix, BlockMix{3, 3, 4, 50, 4});

}  // namespace
