// A headless run of the real program with the movie test guest, which plays a stream of pictures
// with the game's stream reader, video player and sound player: the frame dumps of QV_DUMP show
// the pictures rising to the last one, and the WAV file of QV_WAV holds each picture's audio
// level in order, about 1/15 s each, then silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/host.h"
#include "tests/support/kernel_env.h"
#include "tests/support/program_run.h"
#include "tests/support/sound_rig.h"
#include "tests/support/stream_file.h"
#include "tests/support/synthetic_game.h"

namespace {

constexpr int N = 12;           // timecodes of the stream
constexpr int LEVEL_STEP = 8;   // the audio of timecode k has sample level 8 k
constexpr uint32_t WAV_RATE = 44100;

uint32_t le32(const std::string& b, size_t at)
{
    auto u = [&](size_t i) { return uint32_t(uint8_t(b[at + i])); };
    return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

// The picture k a dump shows: its marker pixel has full red, no green and blue k (the marker
// colour 0x7c00 | k); -1 when no pixel has it.
int picture_in_dump(const std::string& bmp)
{
    if (bmp.size() < 54)
        return -1;
    size_t at = le32(bmp, 10);
    for (size_t p = at; p + 4 <= bmp.size(); p += 4) {
        auto blue = uint8_t(bmp[p]), green = uint8_t(bmp[p + 1]), red = uint8_t(bmp[p + 2]);
        if (red == 0xff && green == 0)
            return blue >> 3;
    }
    return -1;
}

struct MovieRun : testing::Test {
    std::string dir;

    void SetUp() override
    {
        dir = make_scratch_dir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(MovieRun, PicturesAndTheirAudioPlayToTheEndAndTheProgramExits)
{
    // The synthetic game's image with a stream of N timecodes: for each timecode k the
    // synthetic game's picture k, then one half of audio of level 8 k.
    kernel_boot();
    SyntheticGame g;
    ASSERT_EQ(synthetic_game_build(g), "");
    StreamFile f;
    size_t seg = sf_begin_segment(f);
    const SfSegment& pictures = g.stream.segments[g.segment[0]];
    for (int k = 1; k <= N; k++) {
        uint32_t tc = sf_timecode_add(sf_timecode(0, 1, 0), uint32_t(2 * k));
        std::vector<uint8_t> data = sf_chunk_data(g.stream, pictures.first + 2 * size_t(k));
        ASSERT_EQ(data[8], 1);
        sf_chunk_bytes(f, SF_PICTURE, 0, tc, {data.begin() + 8, data.end()});
        sound_chunk(f, tc, LEVEL_STEP * k);
    }
    sf_end_segment(f);
    g.stream = f;
    ASSERT_EQ(synthetic_game_write(g, dir), "");
    std::string dumps = dir + "/dumps";
    std::filesystem::create_directories(dumps);
    std::string wav = dir + "/movie.wav";
    std::string segment = std::to_string(f.segments[seg].sector) + ":" +
                          std::to_string(f.segments[seg].length);

    ProgramRun r = run_program(QV_TESTGUEST, {dir + "/game.img", dir},
                               {"QV_TEST_GUEST=movie", "QV_HEADLESS=1", "QV_DUMP=" + dumps,
                                "QV_DUMPMS=50", "QV_WAV=" + wav, "QV_TG_MOVIE=" + segment,
                                "SDL_AUDIODRIVER=dummy"},
                               dir, 40);
    const std::string& out = r.err;
    ASSERT_TRUE(r.finished) << out;
    EXPECT_EQ(r.code, 0) << out;
    EXPECT_NE(out.find("[movie] video ended"), std::string::npos) << out;

    // The dumps, in the order written: the pictures never go back and reach the last.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dumps))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_FALSE(names.empty());
    int last = -1;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        int k = picture_in_dump(read_file(dumps + "/" + name));
        if (k < 0)
            continue;
        EXPECT_GE(k, last);
        EXPECT_LE(k, N);
        last = std::max(last, k);
    }
    EXPECT_EQ(last, N);

    // The WAV: the mean absolute left sample of each 1/30 s window.
    std::string b = read_file(wav);
    ASSERT_GE(b.size(), 44u) << out;
    size_t frames = std::min<size_t>(le32(b, 40), b.size() - 44) / 4;
    constexpr size_t WINDOW = WAV_RATE / 30;
    auto mean = [&](size_t from, size_t to) {
        double sum = 0;
        for (size_t j = from; j < to; j++) {
            size_t at = 44 + 4 * j;
            sum += std::abs(int(int16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8)));
        }
        return sum / double(to - from);
    };
    std::vector<double> level, first_half, second_half;
    for (size_t w = 0; (w + 1) * WINDOW <= frames; w++) {
        level.push_back(mean(w * WINDOW, (w + 1) * WINDOW));
        first_half.push_back(mean(w * WINDOW, w * WINDOW + WINDOW / 2));
        second_half.push_back(mean(w * WINDOW + WINDOW / 2, (w + 1) * WINDOW));
    }
    ASSERT_FALSE(level.empty());
    double unit = *std::max_element(level.begin(), level.end()) / N;
    ASSERT_GT(unit, 10.0);
    // Each loud window as a level of 1..N; a window whose halves differ holds a change of
    // level and is left out.
    std::vector<int> heard;
    size_t first_loud = level.size(), last_loud = 0;
    for (size_t w = 0; w < level.size(); w++) {
        if (level[w] < unit / 2)
            continue;
        first_loud = std::min(first_loud, w);
        last_loud = w;
        if (std::abs(first_half[w] - second_half[w]) > unit / 4)
            continue;
        int k = int(level[w] / unit + 0.5);
        if (heard.empty() || heard.back() != k)
            heard.push_back(k);
    }
    std::vector<int> rising;
    for (int k = 1; k <= N; k++)
        rising.push_back(k);
    EXPECT_EQ(heard, rising);
    // N halves of 1/15 s, with a window either side for timing.
    double seconds = double(last_loud + 1 - first_loud) / 30;
    EXPECT_NEAR(seconds, double(N) / 15, 0.1);
    // Silence from the last half on to the file's end, which the guest's last third of a second
    // reaches but for the recording's last partial block.
    EXPECT_GE(level.size(), last_loud + 5);
    for (size_t w = last_loud + 2; w < level.size(); w++) {
        SCOPED_TRACE(w);
        EXPECT_LT(level[w], unit / 4);
    }
}

}  // namespace
