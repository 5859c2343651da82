/*
 * Builds a synthetic game into a scratch folder, runs the program on it and turns what the run
 * leaves into small values a test can compare. Failures travel in run.err, so a game that could
 * not be built or written is never played. Afterwards the path splits: frame dumps are listed by
 * file time, decoded to pixels and classified by the colour at a fixed point, while WAV bytes
 * become left-channel samples, then one tone code per window, then text.
 */
#include "tests/support/game_run.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "tests/support/guest_env.h"

namespace fs = std::filesystem;

GameRun game_run(const SyntheticOptions& opt, const std::vector<std::string>& env, int seconds,
                 const std::function<void(SyntheticGame&)>& mutate)
{
    // The build works in the one guest memory, so it starts from zeroes and not from what an
    // earlier test left there.
    guest_reset();
    SyntheticGame game;
    std::string faults = synthetic_game_build(game, opt);
    if (!faults.empty()) {
        GameRun g;
        g.dir = make_scratch_dir();
        g.run.err = "cannot make the game: " + faults;
        return g;
    }
    // The changes must be in before the game is packed, and the pack before game_write, which
    // writes the game as it stands.
    if (mutate) {
        mutate(game);
        synthetic_game_pack(game);
    }
    GameRun g = game_write(game);
    if (!g.run.err.empty())
        return g;
    game_play(g, copy_program(QV_EXE, g.dir), env, seconds);
    return g;
}

GameRun game_write(const SyntheticGame& game)
{
    GameRun g;
    g.dir = make_scratch_dir();
    std::string faults = synthetic_game_write(game, g.dir);
    if (!faults.empty())
        g.run.err = "cannot make the game: " + faults;
    return g;
}

void game_play(GameRun& g, const std::string& exe, const std::vector<std::string>& env,
               int seconds)
{
    std::string frames = g.dir + "/frames";
    fs::create_directories(frames);
    std::vector<std::string> all = env;
    const std::string defaults[] = {"QV_HEADLESS=1", "QV_DUMP=" + frames, "QV_DUMPMS=250",
                                    "QV_DISC=" + g.dir + "/synthetic.bin"};
    for (const std::string& d : defaults) {
        // The name keeps its '=', so a given "QV_DUMPMS=100" replaces only that default and does
        // not count as a QV_DUMP entry.
        std::string name = d.substr(0, d.find('=') + 1);
        bool given = std::any_of(env.begin(), env.end(), [&](const std::string& e) {
            return e.compare(0, name.size(), name) == 0;
        });
        if (!given)
            all.push_back(d);
    }
    g.run = run_program(exe, {g.dir + "/game.img"}, all, g.dir, seconds);
    // The dumps' numbers wrap after 999: the order written is the order of the files' times.
    std::vector<std::pair<fs::file_time_type, std::string>> dumps;
    // With the error code, a folder that cannot be opened gives an empty list and not an
    // exception.
    std::error_code err;
    for (const auto& e : fs::directory_iterator(frames, err))
        dumps.push_back({e.last_write_time(), e.path().string()});
    // Pairs compare by time first; dumps with equal times fall back to path order.
    std::sort(dumps.begin(), dumps.end());
    g.dumps.clear();
    for (const auto& d : dumps)
        g.dumps.push_back(d.second);
}

namespace {

uint32_t le32(const std::string& b, size_t at)
{
    // The cast to uint8_t comes first because a plain char of 0x80 may be negative and would fill
    // the upper bits with ones. Callers check the length beforehand.
    auto u = [&](size_t i) { return uint32_t(uint8_t(b[at + i])); };
    return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

// A dump's colour as the 15-bit colour it shows.
uint16_t rgb15(uint32_t rgb)
{
    // Keeps the top five bits of each channel, red highest: 0xff0000 becomes 0x7c00.
    return uint16_t((rgb >> 19 & 0x1f) << 10 | (rgb >> 11 & 0x1f) << 5 | (rgb >> 3 & 0x1f));
}

}  // namespace

bool dump_read(const std::string& path, Dump* d)
{
    std::string b = read_file(path);
    // The two BMP headers take 54 bytes. The depth is a 16-bit field at 28, hence the mask on the
    // word read there.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || (le32(b, 28) & 0xffff) != 32)
        return false;
    int32_t width = int32_t(le32(b, 18)), height = int32_t(le32(b, 22));
    bool top_down = height < 0;
    height = std::abs(height);
    size_t data = le32(b, 10);
    // Rows of 32-bit pixels need no padding, so this one bound covers every read in the loops
    // below.
    if (width <= 0 || height <= 0 || data + size_t(width) * size_t(height) * 4 > b.size())
        return false;
    d->width = width;
    d->height = height;
    d->pixels.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; y++) {
        // A positive height means the file stores the bottom row first: with 240 rows, y = 0 reads
        // stored row 239.
        size_t row = data + size_t(top_down ? y : height - 1 - y) * size_t(width) * 4;
        for (int x = 0; x < width; x++)
            d->pixels[size_t(y) * size_t(width) + size_t(x)] = le32(b, row + 4 * size_t(x)) & 0xffffff;
    }
    return true;
}

uint32_t dump_pixel(const Dump& d, int x, int y)
{
    if (d.width == 0 || d.height == 0)
        return 0;
    // In a 640 x 480 dump, (40, 120) reads pixel (80, 240). x must lie in 0..319 and y in 0..239.
    size_t dx = size_t(x) * size_t(d.width) / 320, dy = size_t(y) * size_t(d.height) / 240;
    return d.pixels[dy * size_t(d.width) + dx];
}

int dump_segment(const Dump& d)
{
    uint16_t c = rgb15(dump_pixel(d, 40, 120));
    for (int s = 0; s < 2; s++) {
        if (c == SG_LOOK[s])
            return s;
    }
    return -1;
}

int dump_picture(const Dump& d)
{
    uint16_t c = rgb15(dump_pixel(d, 4, 4));
    // Full red marks a picture, and the ten bits below it hold the number: 0x7c05 gives 5.
    return (c & 0x7c00) == 0x7c00 ? c & 0x3ff : -1;
}

std::vector<int16_t> wav_left(const std::string& b)
{
    std::vector<int16_t> out;
    if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        return out;
    // A frame is two 16-bit samples after a 44-byte header; bytes short of a whole frame are
    // dropped.
    size_t frames = (b.size() - 44) / 4;
    out.resize(frames);
    for (size_t j = 0; j < frames; j++) {
        size_t at = 44 + 4 * j;
        out[j] = int16_t(uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8));
    }
    return out;
}

double tone_amplitude(const std::vector<int16_t>& s, size_t from, size_t n, double hz)
{
    // The Goertzel filter: the power of one frequency's bin, as the amplitude of a sine.
    if (n == 0 || from + n > s.size())
        return 0;
    const double w = 2 * 3.14159265358979323846 * hz / WAV_RATE, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; i++) {
        double v = s[from + i] + k * s1 - s2;
        s2 = s1;
        s1 = v;
    }
    double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    // A sine of amplitude A over n samples gives a magnitude near A * n / 2, which 2 / n undoes.
    // The max keeps a rounding error below zero out of the square root.
    return 2 * std::sqrt(std::max(power, 0.0)) / double(n);
}

std::vector<int> segment_tones(const std::vector<int16_t>& s, size_t window)
{
    std::vector<int> out;
    // The window is also the step, so it must be positive; samples short of a full last window are
    // not judged.
    for (size_t from = 0; from + window <= s.size(); from += window) {
        int loudest = 0;
        for (size_t j = from; j < from + window; j++)
            loudest = std::max(loudest, std::abs(int(s[j])));
        double low = tone_amplitude(s, from, window, 450);
        double high = tone_amplitude(s, from, window, 700);
        int t = -1;
        // Silence is judged by the peak, before the tones. A tone counts only above 2000 and at
        // over eight times the other: 4000 against 400 passes, 4000 against 600 gives -1.
        if (loudest < 64)
            t = 0;
        else if (low > 2000 && high < low / 8)
            t = 450;
        else if (high > 2000 && low < high / 8)
            t = 700;
        out.push_back(t);
    }
    return out;
}

std::string tones_text(const std::vector<int>& tones)
{
    std::string out;
    for (int t : tones)
        out += t == 450 ? 'L' : t == 700 ? 'H' : t == 0 ? '.' : '?';
    return out;
}
