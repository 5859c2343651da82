// The cel engine drawing a HUD-like chain into a 320 x 240 frame, and the presentation step
// (convert, letterbox, stretch) into common client sizes. Each reports its time as a multiple
// of a ceiling measured in the same run: copying one 320 x 240 frame buffer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "devices/hle_gfx.h"
#include "devices/hle_video.h"
#include "runtime/hle.h"
#include "runtime/rt_core.h"

namespace {

constexpr uint32_t FRAME_BYTES = 320 * 240 * 2;

// Nanoseconds to copy one frame buffer on the host, the best of several rounds, timed anew for
// each report so that the ceiling and the figure share the machine's load of the moment.
double frame_copy_ns()
{
    double best = 0;
    std::vector<uint8_t> a(FRAME_BYTES, 1), b(FRAME_BYTES);
    for (int round = 0; round < 20; round++) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 50; i++) {
            memcpy(b.data(), a.data(), FRAME_BYTES);
            benchmark::DoNotOptimize(b.data());
            benchmark::ClobberMemory();
        }
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / 50;
        if (best == 0 || ns < best)
            best = ns;
    }
    return best;
}

using Clock = std::chrono::steady_clock;

// Frames per second, and the time per frame as a multiple of the frame-copy ceiling.
void report(benchmark::State& state, Clock::time_point start)
{
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                double(state.iterations());
    state.counters["fps"] = 1e9 / ns;
    state.counters["x_frame_copy"] = ns / frame_copy_ns();
}

uint32_t call(const char* name, uint32_t r0, uint32_t r1)
{
    GuestContext c{};
    c.r[0] = r0;
    c.r[1] = r1;
    hle_find(name)(&c);
    return c.r[0];
}

// A chain of 35 cels of 16 x 16 to 64 x 64 in the depths the HUD uses (4-bit and 8-bit coded,
// 16-bit uncoded, some packed), each a full 68-byte CCB. Returns the first CCB.
uint32_t build_hud_chain()
{
    constexpr uint32_t ccbs = 0x3000000, data = 0x3100000, plut = 0x3200000;
    for (uint32_t i = 0; i < 32; i++)
        wr16(plut + 2 * i, 0x0421 * (i + 1));
    uint32_t src = data;
    constexpr int count = 35;
    for (int n = 0; n < count; n++) {
        uint32_t ccb = ccbs + uint32_t(n) * 68;
        int side = 16 + (n * 7) % 49;
        int code = n % 3 == 0 ? 3 : n % 3 == 1 ? 5 : 6;
        int bpp = code == 3 ? 4 : code == 5 ? 8 : 16;
        bool packed = n % 5 == 4;
        uint32_t flags = 0x20000000 | 0x10000000 | 0x08000000 | 0x04000000 | 0x02000000 |
                         0x01000000 | 0x00400000 | 0x00200000 | 0x00040000 | 0x00020000 |
                         (n == 0 ? 0x00800000u : 0u) | (packed ? 0x200u : 0u) |
                         (n == count - 1 ? 0x40000000u : 0u);
        uint32_t pre0 = uint32_t(side - 1) << 6 | (code == 6 ? 0x10u : 0u) | uint32_t(code);
        uint32_t stride = (uint32_t(side * bpp / 8) + 3) / 4 * 4;
        if (stride < 8)
            stride = 8;
        uint32_t field = stride / 4 - 2;
        uint32_t pre1 = (bpp <= 7 ? field << 24 : field << 16) | uint32_t(side - 1);
        uint32_t x = uint32_t((n * 37) % 300) << 16, y = uint32_t((n * 53) % 220) << 16;
        uint32_t words[17] = {flags, ccb + 68, src, plut, x, y, 1u << 20, 0, 0, 1u << 16, 0, 0,
                              0x1f001f00, pre0, pre1, uint32_t(side), uint32_t(side)};
        for (int w = 0; w < 17; w++)
            wr32(ccb + 4 * uint32_t(w), words[w]);
        if (packed) {
            // Each row: an offset word, then literal packets of up to 64 pixels and an end.
            for (int row = 0; row < side; row++) {
                uint32_t at = src + 4;
                uint32_t bit = 0;
                auto put = [&](int nbits, uint32_t v) {
                    for (int i = nbits - 1; i >= 0; i--, bit++) {
                        uint32_t a = at + bit / 8, mask = 0x80u >> (bit % 8);
                        wr8(a, (v >> i & 1) ? rd8(a) | mask : rd8(a) & ~mask);
                    }
                };
                put(2, 1);
                put(6, uint32_t(side - 1));
                for (int p = 0; p < side; p++)
                    put(bpp, uint32_t(p * 3 + row + 1));
                put(8, 0);
                uint32_t bytes = (4 + (bit + 7) / 8 + 3) / 4 * 4;
                uint32_t offset = bytes / 4 - 2;
                if (bpp <= 7)
                    wr8(src, offset);
                else
                    wr16(src, offset);
                src += bytes;
            }
        } else {
            for (int row = 0; row < side; row++) {
                for (uint32_t b = 0; b < stride; b++)
                    wr8(src + b, uint8_t(row * 13 + b * 7 + 1));
                src += stride;
            }
        }
    }
    return ccbs;
}

}  // namespace

// Ceiling: one 320 x 240 frame buffer copied on the host.
static void BM_FrameCopy(benchmark::State& state)
{
    std::vector<uint8_t> a(FRAME_BYTES, 1), b(FRAME_BYTES);
    auto start = Clock::now();
    for (auto _ : state) {
        memcpy(b.data(), a.data(), FRAME_BYTES);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    report(state, start);
}
BENCHMARK(BM_FrameCopy);

// The cel engine: the HUD chain drawn into the displayed frame.
static void BM_CelHudChain(benchmark::State& state)
{
    mem_init();
    hle_gfx_init();
    call("CreateScreenGroup", 0x3f00000, 0);
    uint32_t screen_rec = item_ptr(int(rd32(0x3f00000)));
    int bitmap = int(rd32(rd32(screen_rec + 120) + 24));
    uint32_t chain = build_hud_chain();
    auto start = Clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(call("kDrawCels", uint32_t(bitmap), chain));
    report(state, start);
}
BENCHMARK(BM_CelHudChain);

// Presentation of a 320 x 240 snapshot: convert, letterbox and stretch into the client size.
static void BM_Present(benchmark::State& state)
{
    int cw = int(state.range(0)), ch = int(state.range(1));
    std::vector<uint8_t> snap(FRAME_BYTES);
    for (size_t i = 0; i < snap.size(); i++)
        snap[i] = uint8_t(i * 31 + 7);
    std::vector<uint32_t> pic(320 * 240), back(size_t(cw) * size_t(ch));
    auto start = Clock::now();
    for (auto _ : state) {
        video_convert(snap.data(), 320, 240, pic.data());
        VideoBox box = video_letterbox(cw, ch);
        video_stretch(pic.data(), 320, 240, back.data(), cw, ch, box);
        benchmark::DoNotOptimize(back.data());
        benchmark::ClobberMemory();
    }
    report(state, start);
}
BENCHMARK(BM_Present)->Args({960, 720})->Args({1920, 1080});
