// Runs of the real program on the synthetic game, and readers of what such a run leaves: its
// frame dumps (which segment and which picture a dump shows) and its WAV file (how loud a tone
// of a given frequency is over a stretch).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/synthetic_game.h"

struct GameRun {
    std::string dir;                 // the run's folder: the game, the program and its output
    ProgramRun run;
    std::vector<std::string> dumps;  // the frame dumps' paths in the order written
};

// Builds the synthetic game into a new scratch folder (mutate, when given, changes the built
// game before it is written; the disc image is packed afterwards) and runs the program on it
// headless for the given seconds with frame dumps into "frames" every 250 ms. Each entry of env
// replaces the default of the same name (QV_HEADLESS, QV_DUMP, QV_DUMPMS, QV_DISC).
GameRun game_run(const SyntheticOptions& opt, const std::vector<std::string>& env, int seconds,
                 const std::function<void(SyntheticGame&)>& mutate = {});

// The two halves of game_run without the build, for a test that builds the game once (the build
// uses the one guest memory) and runs changed copies of it side by side. game_write writes the
// game (packed already) into a new scratch folder, g.dir, or names the fault in g.run.err;
// game_play runs exe (a copy made with copy_program, which may serve many runs) on the game in
// g.dir, its working folder, with the same defaults as game_run, and fills g.run and g.dumps.
GameRun game_write(const SyntheticGame& game);
void game_play(GameRun& g, const std::string& exe, const std::vector<std::string>& env,
               int seconds);

// A frame dump's pixels, 0xRRGGBB, top row first.
struct Dump {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
// False for a file that is not a whole 32-bit BMP.
bool dump_read(const std::string& path, Dump* d);
// The pixel at (x, y) of the 320 x 240 picture, scaled to the dump's size.
uint32_t dump_pixel(const Dump& d, int x, int y);
// The segment (0 or 1) whose colour the picture shows at the centre-left, away from the HUD; -1
// for anything else.
int dump_segment(const Dump& d);
// The number of the picture shown (the colour of its first block); -1 when it shows none.
int dump_picture(const Dump& d);

// The left channel of a 44100 Hz 16-bit stereo WAV file's bytes; empty for anything else.
std::vector<int16_t> wav_left(const std::string& bytes);
constexpr int WAV_RATE = 44100;
// The amplitude (in sample units) of the tone of hz in samples [from, from + n) of s.
double tone_amplitude(const std::vector<int16_t>& s, size_t from, size_t n, double hz);
// The segments' tones in windows of the given samples: 450 or 700 where that tone alone plays,
// 0 where the window is silent, -1 for anything else (a window where a tone starts or ends, a
// sound effect alone).
std::vector<int> segment_tones(const std::vector<int16_t>& s, size_t window);
// Those windows as text: L for 450 Hz, H for 700 Hz, . for silence, ? for neither.
std::string tones_text(const std::vector<int>& tones);
