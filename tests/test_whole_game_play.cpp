// The real program plays the synthetic game headless with scripted buttons: the HUD that the cel
// engine draws over the pictures (the crosshair at rest, the points and bonus in digits), a
// target hit with A held on it and missed without input (its sounds in the WAV, the bonus and
// points digits), and the pause that Start opens and closes (the frames held, the sound silent).
// Every run is strict: an OS call without a handler would end it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/cel_file.h"
#include "tests/support/game_run.h"
#include "tests/support/host.h"
#include "tests/support/program_run.h"
#include "tests/support/synthetic_game.h"

namespace {

constexpr int RUN_SECONDS = 6;
constexpr int DUMP_MS = 100;

// The HUD preset's cels: the digits are cel 6 (frames 0 to 9 the digits, 10 the blank), the
// crosshair is cel 5, 16 x 16, drawn from its corner at the crosshair position less 32 on both
// axes (rest position 160, 136).
constexpr int DIGIT_CEL = 6, DIGIT_BLANK = 10, DIGIT_WIDTH = 6, DIGIT_HEIGHT = 8;
constexpr int CROSSHAIR_CEL = 5, CROSSHAIR_SIDE = 16;
constexpr int CROSSHAIR_LEFT = 160 - 32, CROSSHAIR_TOP = 136 - 32;
// Where the HUD set-up puts the digits: points digit i (0 the units) with its left edge at
// 113 - 7i, bonus digit i at 235 - 6i, both on row 208.
constexpr int DIGITS_TOP = 208;
constexpr int POINTS_UNITS_X = 113, POINTS_STEP = 7, POINTS_DIGITS = 5;
constexpr int BONUS_UNITS_X = 235, BONUS_STEP = 6, BONUS_DIGITS = 7;

// Target 1 (op 33) takes 100 + (a random number of 0 to 127) points for a miss and gives its
// reward of 2000 and 0 to 127 more to the bonus for a hit.
constexpr int PENALTY_LOW = 100, PENALTY_HIGH = 227;
constexpr int REWARD_LOW = 2000, REWARD_HIGH = 2127;

// The sound-effect stretches that the sounds play: the target's hit sound slot is loaded from
// the seventh effect descriptor, its miss sound slot from the eighth, and the gun's slot for
// weapon level 1 from the third.
constexpr uint32_t HIT_EFFECT = 6, MISS_EFFECT = 7, SHOT_EFFECT = 2;

double effect_hz(uint32_t k)
{
    return 18900.0 / double(sg_effect_period(k));
}

// A dump's colour at (x, y) as the 15-bit colour the guest drew.
uint16_t colour_at(const Dump& d, int x, int y)
{
    uint32_t rgb = dump_pixel(d, x, y);
    return uint16_t((rgb >> 19 & 0x1f) << 10 | (rgb >> 11 & 0x1f) << 5 | (rgb >> 3 & 0x1f));
}

// The number on count digit cels (units digit's left edge at units_x, each further digit step
// pixels to the left): leading blanks, then digits; 0 when all are blank; -1 when a place shows
// no digit cel's frame or a blank follows a digit.
int read_number(const Dump& d, int units_x, int step, int count)
{
    int value = 0;
    bool digits = false;
    for (int i = count - 1; i >= 0; i--) {
        uint16_t c = colour_at(d, units_x - step * i + DIGIT_WIDTH / 2, DIGITS_TOP + DIGIT_HEIGHT / 2);
        int frame = -1;
        for (int f = 0; f <= DIGIT_BLANK; f++) {
            if (c == cf_colour(DIGIT_CEL, f))
                frame = f;
        }
        if (frame < 0 || (frame == DIGIT_BLANK && digits))
            return -1;
        if (frame != DIGIT_BLANK) {
            digits = true;
            value = value * 10 + frame;
        }
    }
    return value;
}

// What one frame dump shows.
struct Shown {
    Dump dump;
    int64_t time_us = 0;  // when it was written
    int segment = -1;
    int tick = -1;        // the script tick of its picture: 45 a segment, -1 for none
    int points = -1;      // -1 when the digits cannot be read
    int bonus = -1;
};

// A run of the deferred-jump game with the given buttons, its dumps read and its WAV's left
// channel.
struct Play {
    GameRun g;
    std::vector<Shown> shown;
    std::vector<int16_t> wav;
};

Play play(const std::string& press)
{
    Play p;
    std::vector<std::string> env = {"QV_WAV=game.wav", "QV_DUMPMS=" + std::to_string(DUMP_MS),
                                    "SDL_AUDIODRIVER=dummy"};
    if (!press.empty())
        env.push_back("QV_PRESS=" + press);
    p.g = game_run({SgJump::Deferred, QV_DISC_CRC}, env, RUN_SECONDS);
    for (const std::string& path : p.g.dumps) {
        Shown s;
        if (!dump_read(path, &s.dump))
            continue;
        s.time_us = host_file_time_us(path);
        s.segment = dump_segment(s.dump);
        int picture = dump_picture(s.dump);
        if (s.segment >= 0 && picture >= 0)
            s.tick = s.segment * int(SG_TICKS) + picture;
        s.points = read_number(s.dump, POINTS_UNITS_X, POINTS_STEP, POINTS_DIGITS);
        s.bonus = read_number(s.dump, BONUS_UNITS_X, BONUS_STEP, BONUS_DIGITS);
        p.shown.push_back(std::move(s));
    }
    p.wav = wav_left(read_file(p.g.dir + "/game.wav"));
    std::filesystem::remove_all(p.g.dir);
    return p;
}

// The runs, each made once for the tests that read it: no input; A pressed again and again from
// before the target is set up until after it is resolved; Start at 1 s and again at 2.5 s.
constexpr double PAUSE_AT = 1.0, RESUME_AT = 2.5;
const Play& quiet_play()
{
    static const Play p = play("");
    return p;
}
const Play& hit_play()
{
    static const Play p = play("0.25:a,0.5:a,0.75:a,1.0:a,1.25:a,1.5:a,1.75:a,2.0:a,2.25:a");
    return p;
}
const Play& pause_play()
{
    static const Play p = play(std::to_string(PAUSE_AT) + ":start," + std::to_string(RESUME_AT) +
                               ":start");
    return p;
}

// The run was still going at its limit: no crash, no exit (a strict run ends with 4 at an OS
// call without a handler).
void expect_still_running(const Play& p)
{
    std::string tail = text_tail(p.g.run.err);
    EXPECT_FALSE(p.g.run.crashed) << tail;
    EXPECT_FALSE(p.g.run.finished) << "exit " << p.g.run.code << "\n" << tail;
}

// The tone's loudest amplitude over windows of 100 ms (an effect's length), 10 ms apart, in the
// whole WAV: narrow enough in frequency to tell an effect from the movie's tone beside it.
double loudest(const std::vector<int16_t>& s, double hz)
{
    constexpr size_t WINDOW = WAV_RATE / 10, STEP = WAV_RATE / 100;
    double most = 0;
    for (size_t from = 0; from + WINDOW <= s.size(); from += STEP)
        most = std::max(most, tone_amplitude(s, from, WINDOW, hz));
    return most;
}
// A sound effect is heard at more than half its loudness (its samples are nearly full scale,
// at levels of 0x3000 and more); what stays below a quarter of it is not heard.
constexpr double HEARD = 2500, NOT_HEARD = 1500;

// The most common value of points + tick over the dumps of ticks [from, to) that show both:
// with the points draining one a tick, a constant while nothing else changes them.
int drained_points(const Play& p, int from, int to, int* count)
{
    std::map<int, int> seen;
    for (const Shown& s : p.shown) {
        if (s.tick >= from && s.tick < to && s.points >= 0)
            seen[s.points + s.tick]++;
    }
    int best = -1, most = 0;
    for (const auto& [value, n] : seen) {
        if (n > most) {
            best = value;
            most = n;
        }
    }
    *count = most;
    return best;
}

// Ticks of the dumps' pictures: from POINTS_SHOWN on the HUD shows the points the script set;
// before UNRESOLVED it cannot show the target's resolve yet (a dump may show a tick's picture with
// the next tick's HUD); from SETTLED on a falling points display has settled after the resolve.
constexpr int POINTS_SHOWN = 2;
constexpr int UNRESOLVED = int(SG_TARGET_RESOLVED) - 1;
constexpr int SETTLED = int(SG_TARGET_RESOLVED) + 10;

}  // namespace

// The cel engine draws the HUD over the pictures: the crosshair at its rest position (the cel
// captured as the sprite, drawn over the dump), the points in digits (the script's 1000 less the
// drain of one point a tick) and the bonus blank at 0.
TEST(WholeGamePlay, HudShowsTheCrosshairAtRestAndThePointsInDigits)
{
    const Play& p = quiet_play();
    expect_still_running(p);
    const uint16_t crosshair = cf_colour(CROSSHAIR_CEL, 0);
    int checked = 0;
    for (const Shown& s : p.shown) {
        if (s.segment != 0 || s.tick < POINTS_SHOWN || s.tick >= UNRESOLVED)
            continue;
        SCOPED_TRACE("tick " + std::to_string(s.tick));
        checked++;
        const int l = CROSSHAIR_LEFT, t = CROSSHAIR_TOP, r = l + CROSSHAIR_SIDE - 1,
                  b = t + CROSSHAIR_SIDE - 1;
        const std::pair<int, int> inside[] = {{l, t}, {r, t}, {l, b}, {r, b}, {(l + r) / 2, (t + b) / 2}};
        const std::pair<int, int> outside[] = {{l - 1, t}, {r + 1, b}, {l, t - 1}, {r, b + 1}};
        for (auto [x, y] : inside)
            EXPECT_EQ(colour_at(s.dump, x, y), crosshair) << x << ", " << y;
        for (auto [x, y] : outside)
            EXPECT_EQ(colour_at(s.dump, x, y), SG_LOOK[0]) << x << ", " << y;
        // The dump may show a tick's picture with the tick before's or after's HUD.
        EXPECT_GE(s.points, int(SG_POINTS) - s.tick - 1);
        EXPECT_LE(s.points, int(SG_POINTS) - s.tick + 1);
        EXPECT_EQ(s.bonus, 0);
    }
    EXPECT_GE(checked, 8) << p.shown.size() << " dumps";
}

// Without input the target is missed: the miss sound plays (never the hit sound, never a shot)
// and the points fall by the penalty, which the display shows once its easing has settled one
// above the points.
TEST(WholeGamePlay, MissedTargetSoundsItsMissAndTakesThePenalty)
{
    const Play& p = quiet_play();
    expect_still_running(p);
    ASSERT_GT(p.wav.size(), size_t(WAV_RATE * 2));
    EXPECT_GT(loudest(p.wav, effect_hz(MISS_EFFECT)), HEARD);
    EXPECT_LT(loudest(p.wav, effect_hz(HIT_EFFECT)), NOT_HEARD);
    EXPECT_LT(loudest(p.wav, effect_hz(SHOT_EFFECT)), NOT_HEARD);

    int before_n = 0, after_n = 0;
    int before = drained_points(p, POINTS_SHOWN, UNRESOLVED, &before_n);
    int after = drained_points(p, SETTLED, 2 * int(SG_TICKS), &after_n);
    ASSERT_GE(before_n, 5);
    ASSERT_GE(after_n, 5);
    EXPECT_EQ(before, int(SG_POINTS));
    int penalty = before - after + 1;
    EXPECT_GE(penalty, PENALTY_LOW);
    EXPECT_LE(penalty, PENALTY_HIGH);
    for (const Shown& s : p.shown) {
        if (s.tick >= POINTS_SHOWN) {
            EXPECT_EQ(s.bonus, 0) << "tick " << s.tick;
        }
    }
}

// With A held on the target it is a hit: the gun fires (its shot sound), the hit sound plays and
// never the miss sound, the bonus digits rise from blank to the reward, and the points take no
// penalty.
TEST(WholeGamePlay, TargetHitWithAHeldSoundsItsHitAndRaisesTheBonus)
{
    const Play& p = hit_play();
    expect_still_running(p);
    ASSERT_GT(p.wav.size(), size_t(WAV_RATE * 2));
    EXPECT_GT(loudest(p.wav, effect_hz(HIT_EFFECT)), HEARD);
    EXPECT_LT(loudest(p.wav, effect_hz(MISS_EFFECT)), NOT_HEARD);
    EXPECT_GT(loudest(p.wav, effect_hz(SHOT_EFFECT)), HEARD);

    int last = -1, before = 0;
    for (const Shown& s : p.shown) {
        if (s.tick < POINTS_SHOWN)
            continue;
        SCOPED_TRACE("tick " + std::to_string(s.tick));
        if (s.tick < UNRESOLVED) {
            EXPECT_EQ(s.bonus, 0);
            before++;
        }
        EXPECT_GE(s.bonus, last) << "the bonus display falls";
        last = s.bonus;
    }
    EXPECT_GE(before, 5);
    EXPECT_GE(last, REWARD_LOW);
    EXPECT_LE(last, REWARD_HIGH);

    int before_n = 0, after_n = 0;
    int points = drained_points(p, POINTS_SHOWN, UNRESOLVED, &before_n);
    int after = drained_points(p, SETTLED, 2 * int(SG_TICKS), &after_n);
    ASSERT_GE(before_n, 5);
    ASSERT_GE(after_n, 5);
    EXPECT_EQ(points, int(SG_POINTS));
    EXPECT_EQ(after, points);
}

// Start pauses while the script allows it: the dumps hold one picture, unchanged (the menu draws
// nothing in normal play), and the WAV is silent until the next Start; then the pictures go on
// from the held one and the first segment's tone plays again.
TEST(WholeGamePlay, StartPausesFramesAndSoundUntilTheNextStart)
{
    const Play& p = pause_play();
    expect_still_running(p);
    const double paused = RESUME_AT - PAUSE_AT;

    // The longest stretch of dumps that show one picture.
    size_t first = 0, count = 0;
    for (size_t i = 0; i < p.shown.size();) {
        size_t j = i;
        while (j < p.shown.size() && p.shown[j].tick >= 0 && p.shown[j].tick == p.shown[i].tick)
            j++;
        if (j - i > count) {
            first = i;
            count = j - i;
        }
        i = std::max(j, i + 1);
    }
    ASSERT_GE(count, 2u) << p.shown.size() << " dumps";
    ASSERT_LT(first + count, p.shown.size()) << "the pictures never went on";
    const Shown& held = p.shown[first];
    const Shown& next = p.shown[first + count];
    double held_s = double(next.time_us - held.time_us) / 1e6;
    EXPECT_GE(held_s, paused - 0.4);
    EXPECT_LE(held_s, paused + 0.6);
    EXPECT_EQ(held.segment, 0);
    EXPECT_GT(held.points, 0) << "the held frame lost its HUD";
    for (size_t i = first + 1; i < first + count; i++)
        EXPECT_TRUE(p.shown[i].dump.pixels == held.dump.pixels) << "dump " << i << " changed";
    // The pause came after some pictures, and the pictures go on from the held one.
    EXPECT_GE(held.tick, 5);
    EXPECT_GT(next.tick, held.tick);
    EXPECT_LE(next.tick, held.tick + 4);
    EXPECT_GT(p.shown.back().tick, next.tick + 10);

    // The WAV: the longest run of silent 50 ms windows, with the tone before and after it.
    constexpr size_t WINDOW = WAV_RATE / 20;
    std::vector<bool> silent;
    for (size_t from = 0; from + WINDOW <= p.wav.size(); from += WINDOW) {
        int most = 0;
        for (size_t k = from; k < from + WINDOW; k++)
            most = std::max(most, std::abs(int(p.wav[k])));
        silent.push_back(most == 0);
    }
    size_t quiet = 0, quiet_n = 0, sound = 0;
    while (sound < silent.size() && silent[sound])
        sound++;
    for (size_t i = sound; i < silent.size();) {
        size_t j = i;
        while (j < silent.size() && silent[j])
            j++;
        if (j - i > quiet_n) {
            quiet = i;
            quiet_n = j - i;
        }
        i = j + 1;
    }
    double quiet_s = double(quiet_n * WINDOW) / WAV_RATE;
    EXPECT_GE(quiet_s, paused - 0.4);
    EXPECT_LE(quiet_s, paused + 0.4);
    // The tone plays without a break up to the pause and again after it, so the one press
    // paused once (the windows at the edges of the sound may be partly silent); the sound then
    // goes on without a break.
    ASSERT_GT(quiet, sound + 2) << "no sound before the pause";
    ASSERT_LT(quiet + quiet_n + 2, silent.size()) << "no sound after the pause";
    const double tone_hz = 18900.0 / SG_TONE_PERIOD[0];
    for (size_t w = sound + 1; w + 1 < quiet; w++)
        EXPECT_GT(tone_amplitude(p.wav, w * WINDOW, WINDOW, tone_hz), HEARD) << "window " << w;
    EXPECT_GT(tone_amplitude(p.wav, (quiet + quiet_n + 1) * WINDOW, WINDOW, tone_hz), HEARD);
    for (size_t w = quiet + quiet_n; w + 1 < silent.size(); w++)
        EXPECT_FALSE(silent[w]) << "window " << w;
    // The pause begins after the press, not before.
    EXPECT_GE(double(quiet * WINDOW) / WAV_RATE, PAUSE_AT - 0.1);
}
