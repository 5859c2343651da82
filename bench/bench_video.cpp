// The video player's play loop in free run (pacing 0) on its test rig, on the virtual clock:
// frames per second of fetch, decode into the decode buffer, release, copy to the back screen,
// overlays and show, against a ceiling measured in the same run: the picture decoder on the
// same picture plus the 75-page copy of the decode buffer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "runtime/rt_core.h"
#include "tests/support/picture_coder.h"
#include "tests/support/video_env.h"

void f_f860(GuestContext* c);

namespace {

constexpr uint32_t FRAME_BYTES = 75 * 2048;

std::vector<uint8_t> movie_record()
{
    std::mt19937 rng(5);
    BlockPicture picture = random_picture(rng, standard_op_table(), 40, 30, {3, 3, 4, 50, 4});
    picture.palette.resize(64);
    for (uint16_t& pixel : picture.palette)
        pixel = uint16_t(rng() & 0x7fff);
    std::vector<uint8_t> rec = picture_record(0x81, {1, 64, 40, 30}, encode_blocks(picture));
    rec[7] = 1;  // timecode 1
    return rec;
}

// Nanoseconds of the ceiling per frame, the best of several runs: the decoder on the record
// into the decode buffer, then the buffer copied to a screen.
double ceiling_ns(uint32_t record, uint32_t buffer, uint32_t screen)
{
    GuestContext c{};
    c.r[SP] = 0x3effff0;
    c.r[SL] = 0x3ec0800;
    double best = 1e30;
    for (int run = 0; run < 10; run++) {
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < 20; n++) {
            c.r[0] = record;
            c.r[1] = buffer;
            c.r[2] = uint32_t(-1);
            c.r[3] = uint32_t(-1);
            f_f860(&c);
            memmove(g_mem + screen, g_mem + buffer, FRAME_BYTES);
            benchmark::ClobberMemory();
        }
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / 20);
    }
    return best;
}

void BM_VideoPlayFrames(benchmark::State& state)
{
    static VideoRig rig;
    rig = VideoRig();
    if (!rig_boot(rig).empty()) {
        state.SkipWithError("the rig's image does not build");
        return;
    }
    rig_start(rig);
    const uint32_t record = rig_put_record(movie_record());
    rig_play(rig, -1, 20, 0);
    const uint32_t buffer = rd32(rig.v + 168);
    const uint32_t screen = rd32(rd32(rig.info + 64) + 36);
    // The reader hands the record to every fetch that parks; each iteration plays 20 frames.
    constexpr size_t BATCH = 20;
    rig.reader.endless = record;
    rig_offer(rig, record);
    size_t shown = rig.shows.size();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!rig_until([&] { return rig.shows.size() >= shown + BATCH; }, 10000000)) {
            state.SkipWithError("the frames were not shown");
            return;
        }
        shown += BATCH;
    }
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    const double per_frame = took.count() / double(state.iterations() * BATCH);
    state.counters["frames/s"] = 1e9 / per_frame;
    state.counters["vs_ceiling"] = ceiling_ns(record, buffer, screen) / per_frame;
}
BENCHMARK(BM_VideoPlayFrames);

}  // namespace
