// The mixer: mix_block with 2, 8 and 32 playing voices. x_realtime is how many times faster than
// real time it mixes; x_ceiling is its time as a multiple of a ceiling timed in the same run,
// which reads the same number of sample bytes from guest memory and sums them without any of
// the voice logic.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "devices/hle_audio.h"
#include "runtime/hle.h"
#include "tests/support/audio_build.h"

constexpr int BLOCK = 8192;
constexpr uint64_t BLOCK_US = uint64_t(BLOCK) * 1000000 / 44100;

// The voices of one run: looping 2522-byte samples like the movie sound's, each at its own rate.
static std::vector<int> start_voices(int count, std::vector<uint32_t>* data)
{
    static bool started;
    if (!started) {
        start_audio_env();
        started = true;
    }
    std::vector<int> voices;
    for (int v = 0; v < count; v++) {
        int sample = constant_sample(2522, 8 + v, {0, 2522});
        data->push_back(sample_data_of(sample));
        voices.push_back(start_voice(sample, 0x2000 + 0x400 * v));
    }
    return voices;
}

// The ceiling: the voices' sample bytes for a block, read from guest memory and summed as
// plainly as possible, along their loops.
static int sum_bytes(const std::vector<uint32_t>& data)
{
    int sum = 0;
    for (uint32_t base : data) {
        for (uint32_t done = 0; done < BLOCK;) {
            uint32_t n = BLOCK - done < 2522 ? BLOCK - done : 2522;
            for (uint32_t i = 0; i < n; i++)
                sum += int8_t(rd8(base + i));
            done += n;
        }
    }
    return sum;
}

static double seconds_since(std::chrono::steady_clock::time_point begin)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

static void BM_MixBlock(benchmark::State& state)
{
    std::vector<uint32_t> data;
    std::vector<int> voices = start_voices(int(state.range(0)), &data);
    std::vector<int16_t> out(2 * BLOCK);
    uint64_t t = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        mix_block(out.data(), BLOCK, t);
        t += BLOCK_US;
        benchmark::DoNotOptimize(out.data());
    }
    double mix_s = seconds_since(begin);
    // The ceiling, timed for as many blocks right after the mix.
    begin = std::chrono::steady_clock::now();
    for (int64_t k = 0; k < state.iterations(); k++)
        benchmark::DoNotOptimize(sum_bytes(data));
    double ceiling_s = seconds_since(begin);
    state.counters["x_realtime"] = double(state.iterations()) * BLOCK / 44100 / mix_s;
    state.counters["x_ceiling"] = mix_s / ceiling_s;
    for (int v : voices)
        audio_call("StopInstrument", uint32_t(v));
}
BENCHMARK(BM_MixBlock)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);
