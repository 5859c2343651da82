// The action tick after the real HUD set-up: the points and bonus displays, crosshair, weapon
// level, arrows, gauge, overlay and flash; flyers and approachers; guns, shots and the companion;
// and the order of every random draw of a tick.
#include <gtest/gtest.h>

#include "guest/functions.h"
#include "tests/support/cel_file.h"
#include "tests/support/guest_env.h"
#include "tests/support/hud_rig.h"
#include "tests/support/kernel_env.h"

namespace {

// Drives the guest's action-tick functions against a HUD set up by the real start-up path, and
// checks the guest memory they leave. The Action fixture boots the image, starts the workers and
// puts the game state at rest; a test then pokes state words, runs one guest function or a whole
// tick through call, and reads back cels, counters and slots. Random draws come from a queue
// filled by hud_random, and hud_log gathers draws, sounds and score changes in the order they
// happen. State carries over between calls inside a test, so many cases put their inputs back
// first.
constexpr uint32_t G = HUD_G;
constexpr uint32_t SKIP = 0x80000000u;

// Guest halfwords are read high byte first; the cast through int16_t extends the sign, so the
// bytes ff f6 give -10.
int32_t s16(uint32_t a)
{
    return int16_t(uint16_t(rd8(a) << 8 | rd8(a + 1)));
}
// Stores the low 16 bits, high byte first, so 0xffff and -1 leave the same halfword. Bits above
// the low byte may be set in what wr8 is given, so this relies on one byte being stored.
void w16(uint32_t a, int32_t v)
{
    wr8(a, uint32_t(v) >> 8);
    wr8(a + 1, uint32_t(v));
}

// Runs a guest function on a fresh context with a0 in r0, then compares the stack pointer and r4
// to r11 with another fresh context. A function that fails to restore one of them is reported even
// when its result is right.
void call(GuestFn fn, uint32_t a0 = 0)
{
    GuestContext c = guest_context();
    c.r[0] = a0;
    fn(&c);
    EXPECT_EQ(c.r[SP], guest_context().r[SP]);
    for (int r = 4; r <= 11; r++)
        EXPECT_EQ(c.r[r], guest_context().r[r]) << "r" << r;
}

// The top bit of a cel's first word tells the hardware to skip it, so a hidden cel keeps its
// position and pixel pointer.
bool hidden(uint32_t ccb)
{
    return (rd32(ccb) & SKIP) != 0;
}

// The shared start state. sr and buffer are guest addresses read after the set-up calls, so they
// are good only for the current test.
struct Action : testing::Test {
    GuestImage img;
    CelFile file;
    uint32_t sr = 0, buffer = 0;

    void SetUp() override
    {
        hud_boot(img);
        file = hud_preset_file();
        GuestContext c = guest_context();
        hud_start_workers(&c, file.bytes);
        sr = hud_sr();
        // hud_start_workers was handed the old context by pointer, so the next call gets a new
        // one.
        c = guest_context();
        f_1b454(&c);
        buffer = rd32(rd32(0x204b64));
        // A quiet game: every display up to date, no enemies, no fire, no companion.
        wr32(G + 180, 1);
        // G + 184 holds the weapon level last shown; equal to the level at G + 180, it leaves the
        // display nothing to update.
        wr32(G + 184, 1);
        wr8(G + 216, 0);
        w16(G + 352, 0);  // the gauge at rest: base 0, step 0
        // Set-up may have logged something; tests compare the whole log, so it has to start empty.
        hud_log_clear();
    }
    // Turns a cel and frame number into the guest address expected in the word at offset 8 of a
    // cel, by adding the frame's offset in the file to the loaded buffer.
    uint32_t pixels(int cel, int f) const
    {
        return buffer + file.pixels[size_t(cel)][size_t(f)];
    }
    // The word holds the address of a table of cel pointers, with the units digit at index 0.
    uint32_t digit(uint32_t table_word, uint32_t i) const { return rd32(rd32(table_word) + 4 * i); }
    void tick() { call(f_17b8c); }
};

TEST_F(Action, PointsEaseDownAndRiseAtOnce)
{
    wr32(G + 132, 900);
    wr32(G + 136, 1000);
    // Each tick halves the distance and rounds down: 925 and 900 give 912, and 901 and 900 give
    // 900, so the fall ends on the target.
    static const uint32_t shown[] = {950, 925, 912, 906, 903, 901, 900, 900};
    for (uint32_t v : shown) {
        tick();
        EXPECT_EQ(rd32(G + 136), v);
    }
    // 900 on the digits: units 0, tens 0, hundreds 9, the rest blank.
    static const uint32_t digits[] = {0, 0, 9, 10, 10};
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(rd32(digit(0x21b904, i) + 8), pixels(6, int(digits[i]))) << i;
    wr32(G + 132, 5000);
    tick();
    EXPECT_EQ(rd32(G + 136), 5000u);
    wr32(G + 136, uint32_t(-1));
    wr32(G + 132, 12);
    tick();
    EXPECT_EQ(rd32(G + 136), 12u) << "a shown value below 0 takes the true one";
}

TEST_F(Action, BonusEasesUpAndFallsAtOnce)
{
    wr32(G + 140, 100);
    wr32(G + 144, 0);
    // Rising needs the halves rounded up: 75 and 100 give 88, and 99 and 100 give 100. Rounded
    // down, the value would stay at 99 for good.
    static const uint32_t shown[] = {50, 75, 88, 94, 97, 99, 100, 100};
    for (uint32_t v : shown) {
        tick();
        EXPECT_EQ(rd32(G + 144), v);
    }
    static const uint32_t digits[] = {0, 0, 1, 10, 10, 10, 10};
    for (uint32_t i = 0; i < 7; i++)
        EXPECT_EQ(rd32(digit(0x21b954, i) + 8), pixels(6, int(digits[i]))) << i;
    wr32(G + 140, 3);
    tick();
    EXPECT_EQ(rd32(G + 144), 3u);
}

TEST_F(Action, PointsDrainWhileTheFirstModeAndTheHudAreOn)
{
    wr8(G + 204, 1);
    tick();
    EXPECT_EQ(hud_log(), "");
    wr8(G + 212, 1);
    tick();
    // Only the first eight characters are compared, so what the rest of the tick logs does not
    // matter.
    EXPECT_EQ(hud_log().substr(0, 8), "points 1");
}

TEST_F(Action, CrosshairFollowsTheHudSwitch)
{
    uint32_t xh = rd32(sr + 972);
    wr32(G + 224, 100);
    wr32(G + 228, 50);
    wr8(G + 212, 1);
    tick();
    EXPECT_FALSE(hidden(xh));
    EXPECT_EQ(rd8(G + 216), 1u);
    // The cel is placed 32 pixels left of and above the aim point, in 16.16 fixed point: 100 - 32
    // = 68 and 50 - 32 = 18.
    EXPECT_EQ(rd32(xh + 16), 68u << 16);
    EXPECT_EQ(rd32(xh + 20), 18u << 16);
    wr8(G + 212, 0);
    // A new aim point while the display is off: had the cel been placed, its x would be 10 - 32 =
    // -22 instead of 68.
    wr32(G + 224, 10);
    tick();
    EXPECT_TRUE(hidden(xh));
    EXPECT_EQ(rd32(xh + 16), 68u << 16) << "not placed while off";
}

TEST_F(Action, WeaponLevelShowsItsFrame)
{
    uint32_t var = sr + 964;
    uint32_t cel = rd32(var);
    wr32(G + 180, 3);
    tick();
    EXPECT_EQ(rd32(var), cel);
    // Levels count from 1 and frames from 0, so level 3 shows frame 2; level 0 has no frame and
    // hides the cel.
    EXPECT_EQ(rd32(cel + 8), pixels(3, 2));
    EXPECT_FALSE(hidden(cel));
    EXPECT_EQ(rd32(G + 184), 3u);
    wr32(G + 180, 0);
    tick();
    EXPECT_TRUE(hidden(cel));
    wr32(G + 180, 4);
    tick();
    EXPECT_EQ(rd32(cel + 8), pixels(3, 3));
    // A level beyond the animation hides the cel and keeps it in the variable.
    wr32(G + 180, 9);
    tick();
    EXPECT_EQ(rd32(var), cel);
    EXPECT_TRUE(hidden(cel));
    EXPECT_EQ(rd32(G + 184), 9u);
}

TEST_F(Action, ArrowsByDirectionBytes)
{
    // The direction bytes are bit sets: 1 left, 2 right, 4 up, 8 down. k is the arrow number, 0
    // for none, in the order up, right, down, left, plus 4 for the second set and 8 for the third.
    // A chosen 5 and a called 4 share only bit 4, up, which gives 5 in the second set. In the
    // blinking rows the arrow is on at times 2, 3 and 6 and off at 1 and 5, which is bit 1 of the
    // time.
    struct Case {
        const char* what;
        uint32_t chosen, called, op42, miss, countdown, mark, off, time;
        int k;
    };
    const Case cases[] = {
        {"chosen is called: second set", 2, 2, 0, 0, 0, 0, 0, 0, 6},
        {"chosen and called share up", 5, 4, 0, 0, 0, 0, 0, 0, 5},
        {"op 42 direction", 0, 0, 8, 0, 0, 0, 0, 0, 7},
        {"junction miss", 0, 0, 0, 1, 0, 0, 0, 0, 4},
        {"called, blink phase on", 0, 8, 0, 0, 0, 0, 0, 2, 3},
        {"called, blink phase off", 0, 8, 0, 0, 0, 0, 0, 1, 0},
        {"called with countdown", 0, 8, 0, 0, 3, 0, 0, 0, 7},
        {"called, junction off", 0, 8, 0, 0, 0, 0, 1, 2, 0},
        {"miss marked, phase on: third set", 0, 0, 0, 2, 0, 1, 0, 6, 10},
        {"miss marked, phase on, second set", 0, 0, 4, 0, 0, 1, 0, 3, 9},
        {"miss marked, phase off: blinks out", 0, 0, 0, 2, 0, 1, 0, 5, 0},
        {"no direction bits", 0, 0, 0x30, 0, 0, 0, 0, 0, 0},
    };
    uint32_t var = sr + 960;
    uint32_t cel = rd32(var);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // 99 is none of the expected numbers, so a call that leaves this word alone cannot pass.
        wr32(G + 196, 99);
        wr8(G + 408, k.chosen);
        wr8(G + 412, k.called);
        wr8(G + 428, k.op42);
        wr8(G + 404, k.miss);
        wr8(G + 416, k.countdown);
        wr8(G + 432, k.mark);
        wr8(G + 440, k.off);
        wr32(G + 128, k.time);
        call(f_15780);
        EXPECT_EQ(int(rd32(G + 196)), k.k);
        if (k.k != 0) {
            EXPECT_EQ(rd32(cel + 8), pixels(2, k.k - 1));
            EXPECT_FALSE(hidden(cel));
        } else {
            EXPECT_TRUE(hidden(cel));
        }
        // Hiding the arrow sets the skip bit only; the variable must keep its cel pointer or the
        // next arrow would have no cel to draw into.
        EXPECT_EQ(rd32(var), cel);
    }
    // The countdown runs out and clears the called direction.
    wr8(G + 416, 1);
    // The other inputs still hold the last row's values, where 0x30 carries no direction bit, so
    // only the called direction is in play.
    wr8(G + 412, 8);
    call(f_15780);
    EXPECT_EQ(rd8(G + 416), 0u);
    EXPECT_EQ(rd8(G + 412), 0u);
}

// The level at G + 344 moves toward the target at G + 348, and a new target is drawn from the base
// at G + 356 once the two meet. The step at G + 352 picks the frame.
TEST_F(Action, GaugeFollowsItsTarget)
{
    uint32_t var = sr + 968;
    // Base 0: the level falls to 0 and the gauge shows the empty frame 10.
    w16(G + 344, 200);
    w16(G + 348, 200);
    // The step reads as -1, which matches no real step, so the gauge has to be drawn again.
    w16(G + 352, 0xffff);
    // Halving takes 200 through 100, 50, 25, 12, 6, 3 and 1 to 0 in eight calls, so twelve leave
    // room.
    for (int i = 0; i < 12; i++)
        call(f_15a84);
    EXPECT_EQ(s16(G + 344), 0);
    EXPECT_EQ(s16(G + 352), 0);
    EXPECT_EQ(rd32(rd32(var) + 8), pixels(4, 10));
    EXPECT_EQ(hud_log(), "");
    // Base 200 from level 0: a target of 200 + 37; reached within ten ticks, then a new one.
    w16(G + 356, 200);
    w16(G + 348, 0);
    hud_random({37, 5});
    int reached = 0;
    for (int i = 1; i <= 12 && !reached; i++) {
        call(f_15a84);
        // Halving alone would stop at 236, because (236 + 237) >> 1 is 236, so the test insists on
        // the exact target.
        if (s16(G + 344) == 237)
            reached = i;
    }
    EXPECT_GT(reached, 0);
    EXPECT_LE(reached, 10);
    EXPECT_EQ(hud_log(), "R6");
    // Level and target are equal now, so this one call draws 5, sets the target to 205 and already
    // moves the level halfway, to 221.
    call(f_15a84);
    EXPECT_EQ(hud_log(), "R6 R6");
    EXPECT_EQ(s16(G + 348), 205);
    EXPECT_EQ(s16(G + 344), (237 + 205) >> 1);
    EXPECT_EQ(s16(G + 352), (221 * 11) >> 8);
    // Frames run backwards from the empty one: level 221 gives step 2431 >> 8 = 9, hence frame 1.
    EXPECT_EQ(rd32(rd32(var) + 8), pixels(4, 10 - ((221 * 11) >> 8)));
}

TEST_F(Action, OverlayFadesInHoldsFadesOutAndHides)
{
    uint32_t cels = rd32(0x217f1c);
    uint32_t fade = rd32(0x217f18), steady = rd32(0x217f94);
    // The counter at G + 868 selects the phase. 1 to 16 use the fade row of the same number, 17 to
    // 52 the steady row, and 53 to 68 go back down as row 68 - n, so 53 gives 15 and 68 gives 0.
    // At 69 the cels are hidden and the counter returns to 0, where it rests.
    static const struct {
        int32_t n;
        int row;  // fade row, -1 the steady row, -2 no change
        bool shown;
        int32_t next;
    } cases[] = {{1, 1, true, 2},    {16, 16, true, 17}, {17, -1, true, 18}, {52, -1, true, 53},
                 {53, 15, true, 54}, {68, 0, true, 69},  {69, -2, false, 0}, {0, -2, false, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.n);
        // A marker whose two halves differ, to tell a word left alone from one written by the
        // fade.
        for (uint32_t i = 0; i < 3; i++)
            wr32(rd32(cels + 4 * i) + 48, 0xabcd);
        wr32(G + 868, uint32_t(k.n));
        call(f_17e74);
        EXPECT_EQ(int32_t(rd32(G + 868)), k.next);
        for (uint32_t i = 0; i < 3; i++) {
            uint32_t ccb = rd32(cels + 4 * i);
            // A fade row is 12 bytes, one word for each of the three cels; the value is then
            // repeated in both halves of the cel's word.
            uint32_t t = k.row >= 0 ? rd32(fade + 12 * uint32_t(k.row) + 4 * i)
                                    : k.row == -1 ? rd32(steady + 4 * i) : 0;
            EXPECT_EQ(rd32(ccb + 48), k.row == -2 ? 0xabcdu : (t | t << 16)) << i;
            EXPECT_EQ(hidden(ccb), !k.shown) << i;
            if (k.shown) {
                EXPECT_EQ(rd32(ccb + 16), 264u << 16);
                EXPECT_EQ(rd32(ccb + 20), 208u << 16);
            }
        }
    }
    // Started at tick t, last shown at t + 67 and hidden at t + 68.
    wr32(G + 868, 1);
    int last_shown = -1;
    // The counter is t + 1 here, so the last shown value 68 falls on t = 67; the loop runs on past
    // the hiding call to catch a cel that comes back.
    for (int t = 0; t < 70; t++) {
        call(f_17e74);
        if (!hidden(rd32(cels)))
            last_shown = t;
    }
    EXPECT_EQ(last_shown, 67);
}

TEST_F(Action, FlashCountsDownThroughItsTable)
{
    uint32_t cel = rd32(sr + 956);
    uint32_t table = rd32(0x217198);
    // With all bits set beforehand, the result shows which ones survive: those in 0xE0FFE0FF stay,
    // and only the ones under 0x1F001F00 can take the table's value.
    wr32(cel + 48, 0xffffffff);
    wr32(G + 872, 3);
    call(f_170d4);
    // A count of 3 uses the third table word, at offset 8, and the count drops afterwards.
    EXPECT_EQ(rd32(cel + 48), 0xE0FFE0FFu | rd32(table + 8));
    EXPECT_EQ(rd32(G + 872), 2u);
    call(f_170d4);
    call(f_170d4);
    EXPECT_EQ(rd32(G + 872), 0u);
    call(f_170d4);
    EXPECT_EQ(rd32(cel + 48), rd32(sr + 1192)) << "the resting word";
    // The resting word is read again on each idle call, so a change to it reaches the cel without
    // a flash.
    wr32(sr + 1192, 0x12341234);
    call(f_170d4);
    EXPECT_EQ(rd32(cel + 48), 0x12341234u);
    call(f_171b4);
    EXPECT_EQ(rd32(G + 872), 1u);
    // A count of 8 does not step down to 7: the cel gets the resting word and the count goes
    // straight to 0.
    wr32(G + 872, 8);
    call(f_170d4);
    EXPECT_EQ(rd32(cel + 48), 0x12341234u);
    EXPECT_EQ(rd32(G + 872), 0u);
}

// Flyers.

uint32_t fl(uint32_t word, uint32_t i, int width)
{
    // The word holds the address of an array with one element per slot, and width is the element
    // size: 1 for the state and frame bytes, 2 for the halfwords.
    return rd32(word) + uint32_t(width) * i;
}

// The rate at G + 580 is added to the accumulator at G + 584 on each call, and a flyer is due at
// 900: a rate of 100 gets there on the ninth. The first draw becomes the new accumulator, which
// varies the gap to the next flyer.
TEST_F(Action, FlyersSpawnEveryNineTicksInTheHighestFreeSlot)
{
    wr8(G + 212, 1);
    w16(G + 580, 100);
    w16(G + 584, 0);
    int spawned_at = -1;
    for (int t = 1; t <= 9 && spawned_at < 0; t++) {
        hud_random({5, 1, 10, 4, 2, 3});
        call(f_15bf4);
        if (rd8(fl(0x215c74, 2, 1)) != 0)
            spawned_at = t;
    }
    EXPECT_EQ(spawned_at, 9);
    EXPECT_EQ(hud_log(), "R7 R1 R6 R6 R2 R4");
    EXPECT_EQ(s16(G + 584), 5);
    EXPECT_EQ(rd8(fl(0x215c74, 2, 1)), 1u);
    EXPECT_EQ(s16(fl(0x215e70, 2, 2)), 40) << "side 1 enters on the left";
    EXPECT_EQ(s16(fl(0x215e68, 2, 2)), 10);
    EXPECT_EQ(s16(fl(0x215e7c, 2, 2)), 106);
    EXPECT_EQ(s16(fl(0x215e84, 2, 2)), 106);
    EXPECT_EQ(s16(fl(0x215e88, 2, 2)), 7);
    EXPECT_EQ(s16(fl(0x215e8c, 2, 2)), 33);
    // The next goes to slot 1, on the right.
    w16(G + 584, 900);
    hud_random({0, 0, 0, 0, 0, 0});
    call(f_15bf4);
    EXPECT_EQ(rd8(fl(0x215c74, 1, 1)), 1u);
    EXPECT_EQ(s16(fl(0x215e78, 1, 2)), 280);
    EXPECT_EQ(s16(fl(0x215e68, 1, 2)), -10);
    // All slots busy: the accumulator is reset all the same and nothing more is drawn.
    wr8(fl(0x215c74, 0, 1), 2);
    w16(G + 584, 900);
    hud_log_clear();
    hud_random({77});
    call(f_15bf4);
    EXPECT_EQ(hud_log(), "R7");
    EXPECT_EQ(s16(G + 584), 77);
    // Rate 0 sends every flying flyer out.
    w16(G + 580, 0);
    // State 0 is a free slot, 1 and 2 are flying, 3 is leaving and 4 exploding. An exploding flyer
    // must finish its explosion, so a rate of 0 leaves it alone and turns only the flying ones to
    // 3.
    wr8(fl(0x215c74, 0, 1), 4);
    call(f_15bf4);
    EXPECT_EQ(rd8(fl(0x215c74, 0, 1)), 4u);
    EXPECT_EQ(rd8(fl(0x215c74, 1, 1)), 3u);
    EXPECT_EQ(rd8(fl(0x215c74, 2, 1)), 3u);
}

TEST_F(Action, FlyerHitBoxIsStrict)
{
    wr32(G + 224, 100);
    wr32(G + 228, 100);
    wr32(G + 152, 100);
    // The box is centred on the crosshair and a hit needs both distances below 10: 9 hits, 10
    // misses on either side.
    static const struct {
        int dx, dy;
        bool hit;
    } cases[] = {{9, 0, true}, {10, 0, false}, {-9, 9, true}, {-10, 0, false}, {0, -10, false},
                 {0, 9, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.dx * 100 + k.dy);
        hud_log_clear();
        // A hit in the row before leaves state 4, so the slot is made a flying one again.
        wr8(fl(0x215c74, 0, 1), 2);
        w16(fl(0x215e70, 0, 2), 100 + k.dx);
        w16(fl(0x215e7c, 0, 2), 100 + k.dy);
        wr8(G + 220, 1);
        call(f_15ea4, 0);
        EXPECT_EQ(rd8(fl(0x215c74, 0, 1)), k.hit ? 4u : 2u);
        EXPECT_EQ(hud_log(), k.hit ? "bonus 100 sound 6" : "");
    }
    wr8(G + 220, 0);
    w16(fl(0x215e70, 0, 2), 100);
    wr8(fl(0x215c74, 0, 1), 2);
    call(f_15ea4, 0);
    EXPECT_EQ(rd8(fl(0x215c74, 0, 1)), 2u) << "no fire, no hit";
}

TEST_F(Action, FlyersLeaveAtTwelvePixelsAndExplodeToTheirEnd)
{
    wr8(G + 212, 1);
    // Leaving toward the nearer side.
    wr8(fl(0x215c74, 0, 1), 3);
    w16(fl(0x215e78, 0, 2), 150);
    w16(fl(0x215e70, 0, 2), 150);
    w16(fl(0x215e74, 0, 2), 150);
    w16(fl(0x215e68, 0, 2), 5);
    call(f_167d8, 0);
    // From x = 150 the left side is nearer, so the old step of 5 is replaced by -12.
    EXPECT_EQ(s16(fl(0x215e68, 0, 2)), -12);
    // The bound of 40 ends the loop even if the slot is never freed; about ten steps of 12 cover
    // the way from 150 to below 40.
    for (int t = 0; t < 40 && rd8(fl(0x215c74, 0, 1)) == 3; t++)
        call(f_167d8, 0);
    EXPECT_EQ(rd8(fl(0x215c74, 0, 1)), 0u);
    EXPECT_LT(s16(fl(0x215e70, 0, 2)), 40);
    uint32_t ccb = rd32(rd32(0x216100));
    EXPECT_TRUE(hidden(ccb));
    // Exploding: row 4 from step 0 up to step 6, drawn with the row's frames, then free.
    wr8(fl(0x215c74, 1, 1), 4);
    wr8(fl(0x2160e8, 1, 1), 1);
    // The x and y words of all stages hold one point, so smoothing cannot move the drawn place:
    // (100, 80) less 32 gives 68 and 48.
    w16(fl(0x215e70, 1, 2), 100);
    w16(fl(0x215e7c, 1, 2), 80);
    w16(fl(0x215e74, 1, 2), 100);
    w16(fl(0x215e80, 1, 2), 80);
    w16(fl(0x215e78, 1, 2), 100);
    w16(fl(0x215e84, 1, 2), 80);
    uint32_t c1 = rd32(rd32(0x216100) + 4);
    int ticks = 0;
    while (rd8(fl(0x215c74, 1, 1)) == 4 && ticks < 20) {
        call(f_167d8, 1);
        ticks++;
        // Checked only while the state is still 4, because the call that frees the slot hides the
        // cel instead of drawing it.
        if (rd8(fl(0x215c74, 1, 1)) == 4) {
            EXPECT_EQ(rd8(fl(0x2160e8, 1, 1)), 4u);
            EXPECT_EQ(rd32(c1 + 8), pixels(7, 20 + rd8(fl(0x2160ec, 1, 1))));
            EXPECT_EQ(rd32(c1 + 16), 68u << 16);
            EXPECT_EQ(rd32(c1 + 20), 48u << 16);
        }
    }
    EXPECT_EQ(ticks, 7) << "six drawn steps, freed at step 6";
    EXPECT_TRUE(hidden(c1));
}

TEST_F(Action, FlyerSteeringTurnsAtEdgesAndAtRandom)
{
    // At the left edge: a rightward x step, the y step's sign from R(1), and a budget turn.
    wr8(fl(0x215c74, 0, 1), 2);
    w16(fl(0x215e78, 0, 2), 30);
    w16(fl(0x215e84, 0, 2), 100);
    w16(fl(0x215e88, 0, 2), 3);
    w16(fl(0x215e8c, 0, 2), 1);
    // The values have high bits set so that the masks show. 0xff & 11 is 11, giving a step of 17;
    // 0xfd & 7 is 5, giving 9; 0xf3 & 15 is 3, giving a timer of 7. The mask 11 lacks bit 2, so x
    // steps are 6 to 9 or 14 to 17.
    hud_random({0xff, 1, 0xfd, 0xf3});
    call(f_16354, 0);
    EXPECT_EQ(hud_log(), "R4 R1 R3 R4");
    EXPECT_EQ(s16(fl(0x215e68, 0, 2)), (0xff & 11) + 6);
    EXPECT_EQ(s16(fl(0x215e6c, 0, 2)), (0xfd & 7) + 4);
    EXPECT_EQ(s16(fl(0x215e88, 0, 2)), (0xf3 & 15) + 4);
    EXPECT_EQ(rd8(fl(0x215c74, 0, 1)), 3u) << "budget spent";
    // Inside the box with the timer run out: one draw per check, a turn only on 0.
    hud_log_clear();
    wr8(fl(0x215c74, 0, 1), 2);
    w16(fl(0x215e78, 0, 2), 100);
    w16(fl(0x215e84, 0, 2), 200);  // the bottom edge
    w16(fl(0x215e88, 0, 2), -1);
    w16(fl(0x215e8c, 0, 2), 10);
    // The three R2 draws are 1, 2 and 3, none of them 0, so no random turn happens. The bottom
    // edge still forces one: 5 gives an upward step of -9, 6 a timer of 8, and the budget falls
    // from 10 to 9.
    hud_random({1, 2, 3, 5, 6});
    call(f_16354, 0);
    EXPECT_EQ(hud_log(), "R2 R2 R2 R3 R4");
    EXPECT_EQ(s16(fl(0x215e6c, 0, 2)), -((5 & 7) + 4));
    EXPECT_EQ(s16(fl(0x215e88, 0, 2)), (6 & 15) + 2);
    EXPECT_EQ(s16(fl(0x215e8c, 0, 2)), 9);
}

// Approachers.

TEST_F(Action, ApproachersSpawnInTheLowestFreeSlot)
{
    wr8(G + 212, 1);
    // The accumulator grows by the rate less one, so 901 adds 900 and spawns at once, while the
    // rate of 1 further down adds nothing.
    wr32(G + 684, 901);
    wr32(G + 688, 0);
    // In order: the new accumulator 3, x = 511 - 256 = 255, y = 256 - 256 = 0, the target's x and
    // y as offsets from that start, and the spin. The target's x is 255 + 16383 - 8192 = 8446.
    hud_random({3, 0x1ff, 0x100, 0x3fff, 0, 1});
    call(f_16b3c);
    EXPECT_EQ(hud_log(), "R7 R9 R9 R14 R13 R1");
    EXPECT_EQ(rd32(G + 688), 3u);
    EXPECT_EQ(rd8(rd32(0x216b88)), 1u);
    EXPECT_EQ(int32_t(rd32(rd32(0x216cdc))), 255);
    EXPECT_EQ(int32_t(rd32(rd32(0x216ce0))), 0);
    EXPECT_EQ(int32_t(rd32(rd32(0x216ce4))), 255 + 0x3fff - 8192);
    EXPECT_EQ(int32_t(rd32(rd32(0x216ce8))), -4096);
    EXPECT_EQ(rd32(rd32(0x216cec)), 1u);
    wr32(G + 688, 0);
    call(f_16b3c);
    EXPECT_EQ(rd8(rd32(0x216b88) + 1), 1u) << "the next one takes slot 1";
    // Rate 1 adds nothing; rate 0 removes them all.
    wr32(G + 684, 1);
    wr32(G + 688, 899);
    call(f_16b3c);
    EXPECT_EQ(rd32(G + 688), 899u);
    wr32(G + 684, 0);
    call(f_16b3c);
    // One word read covers the first four state bytes, so both spawned slots are checked together.
    EXPECT_EQ(rd32(rd32(0x216b88)), 0u);
}

TEST_F(Action, ApproacherHitBoxGrowsWithTheFrame)
{
    wr32(G + 224, 160);
    wr32(G + 228, 100);
    wr32(G + 168, 50000);
    wr8(G + 220, 1);
    struct Case {
        uint32_t frame;
        int dx;
        bool hit;
    };
    // The rows fit a range of dx from 5 - frame to frame - 4: 0 to 1 at frame 5 and -9 to 10 at
    // frame 14. At frame 4 it is empty, so even a dead-centre shot misses. The range is one wider
    // on the right.
    const Case cases[] = {{4, 0, false}, {5, 0, true},  {5, 1, true},   {5, -1, false},
                          {5, 2, false}, {14, -9, true}, {14, 10, true}, {14, -10, false},
                          {14, 11, false}};
    for (const Case& k : cases) {
        // Adding 50 keeps dx from going negative in the unsigned label.
        SCOPED_TRACE(k.frame * 100 + uint32_t(k.dx + 50));
        hud_log_clear();
        wr8(rd32(0x216b88), 1);
        wr8(rd32(0x216cd8), k.frame);
        // Positions are in 1/256 pixel, measured from the screen point (160, 100) where the
        // crosshair stands.
        wr32(rd32(0x216cdc), uint32_t(k.dx * 256));
        wr32(rd32(0x216ce0), 0);
        call(f_16d04, 0);
        EXPECT_EQ(rd8(rd32(0x216b88)), k.hit ? 4u : 1u);
        EXPECT_EQ(hud_log(), k.hit ? "bonus 50000 sound 10" : "");
    }
}

TEST_F(Action, ApproachersSpiralForBothSpins)
{
    wr8(G + 212, 1);
    // Each step first grows the position by a quarter, (-256, 100) to (-320, 125), then turns it.
    // Spin 1 adds y >> 3 to x, giving -305, and subtracts the new x >> 3, which is -39, from y,
    // giving 164. Spin 0 swaps the signs: -335 and 125 - 42 = 83. The shifts round down, so -305 /
    // 8 becomes -39, not -38.
    static const struct {
        uint32_t spin;
        int32_t x, y;
    } cases[] = {{1, -305, 164}, {0, -335, 83}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.spin);
        wr8(rd32(0x216b88), 1);
        wr8(rd32(0x216cd8), 3);
        put_words(rd32(0x216cdc), {uint32_t(-256)});
        put_words(rd32(0x216ce0), {100});
        put_words(rd32(0x216cec), {k.spin});
        call(f_16ed0, 0);
        EXPECT_EQ(int32_t(rd32(rd32(0x216cdc))), k.x);
        EXPECT_EQ(int32_t(rd32(rd32(0x216ce0))), k.y);
        EXPECT_EQ(rd8(rd32(0x216cd8)), 4u) << "drawn: the frame counts on";
        uint32_t ccb = rd32(rd32(0x216eb8));
        EXPECT_EQ(rd32(ccb + 8), pixels(9, 3));
        // The shift rounds negative positions down, so x = -305 counts as pixel -2 and the cel
        // lands at 126.
        EXPECT_EQ(int32_t(rd32(ccb + 16)), ((k.x >> 8) + 160 - 32) << 16);
        EXPECT_EQ(int32_t(rd32(ccb + 20)), ((k.y >> 8) + 100 - 32) << 16);
    }
    // Homing: frames 16..19 move a quarter of the way, 20..23 half of it, before the spiral.
    put_words(rd32(0x216ce4), {1000});
    put_words(rd32(0x216ce8), {uint32_t(-1000)});
    put_words(rd32(0x216cec), {1});
    wr8(rd32(0x216cd8), 20);
    put_words(rd32(0x216cdc), {0});
    put_words(rd32(0x216ce0), {0});
    call(f_16ed0, 0);
    // (500, -500) grown to (625, -625), then turned.
    EXPECT_EQ(int32_t(rd32(rd32(0x216cdc))), 625 + (-625 >> 3));
    EXPECT_EQ(int32_t(rd32(rd32(0x216ce0))), -625 - ((625 + (-625 >> 3)) >> 3));
}

TEST_F(Action, ApproachersArriveOrExplode)
{
    wr8(G + 212, 1);
    wr8(rd32(0x216b88), 1);
    wr8(rd32(0x216cd8), 24);
    uint32_t arriving = rd32(rd32(0x216eb8));
    // The cel is made visible by hand, so the check after the first call shows that arriving
    // leaves it alone.
    wr32(arriving, rd32(arriving) & ~SKIP);
    // 1005 is 1000 plus 5, which is 0x85 without its top bit.
    hud_random({0x85});
    call(f_16ed0, 0);
    EXPECT_EQ(hud_log(), "sound 9 R7 points 1005");
    EXPECT_FALSE(hidden(arriving)) << "drawn as it was until the next tick";
    call(f_16ed0, 0);
    EXPECT_TRUE(hidden(arriving));
    EXPECT_EQ(rd8(rd32(0x216b88)), 0u);
    EXPECT_EQ(rd32(G + 872), 1u) << "the flash starts";
    // A hit one explodes through frames 25..35 where it stands, then frees its slot.
    wr8(rd32(0x216b88) + 1, 4);
    // A frame of 9 in mid-flight must be dropped for 25, where the explosion begins.
    wr8(rd32(0x216cd8) + 1, 9);
    uint32_t ccb = rd32(rd32(0x216eb8) + 4);
    for (int f = 25; f <= 35; f++) {
        call(f_16ed0, 1);
        EXPECT_EQ(rd32(ccb + 8), pixels(9, f));
    }
    call(f_16ed0, 1);
    EXPECT_EQ(rd8(rd32(0x216b88) + 1), 0u);
    EXPECT_TRUE(hidden(ccb));
}

// Guns and shots.

TEST_F(Action, FireHeldShootsEverySecondTickFromAlternateMuzzles)
{
    wr8(G + 220, 1);
    wr32(G + 148, 25);
    w16(G + 524, 0);
    wr8(G + 528, 0);
    // Collects a pair of digits per shot, the muzzle and then the tick, so 100214 reads as muzzle
    // 1 at tick 0, muzzle 0 at tick 2 and muzzle 1 at tick 4.
    std::string muzzles;
    for (int t = 0; t < 6; t++) {
        hud_log_clear();
        call(f_1754c);
        if (!hud_log().empty()) {
            EXPECT_EQ(hud_log(), "sound 1 points 25");
            muzzles += char('0' + rd8(G + 528));
            muzzles += char('0' + t);
        }
    }
    EXPECT_EQ(muzzles, "100214") << "right at 0, left at 2, right at 4";
    wr32(G + 180, 3);
    // Clearing the wait between shots lets the next call fire at once; level 3 changes the sound,
    // not the cost.
    w16(G + 524, 0);
    hud_log_clear();
    call(f_1754c);
    EXPECT_EQ(hud_log(), "sound 2 points 25");
}

TEST_F(Action, ALiveShotIsNeverOverwritten)
{
    wr8(G + 212, 1);
    wr8(G + 220, 1);
    wr32(G + 224, 160);
    wr32(G + 228, 100);
    int fired = 0;
    for (int t = 0; t < 12; t++) {
        // A slot in flight still has frames to draw: active with fewer than four drawn.
        uint32_t before[2];
        for (uint32_t i = 0; i < 2; i++)
            before[i] = rd8(rd32(0x2172dc) + i) != 0 && rd8(rd32(0x2172e0) + i) < 4;
        hud_log_clear();
        call(f_1754c);
        if (!hud_log().empty()) {
            fired++;
            EXPECT_EQ(before[rd8(G + 528)], 0u) << "tick " << t;
        }
        call(f_173bc, 0);
        call(f_173bc, 1);
    }
    // Guards against a run without shots, in which the check above would never be reached.
    EXPECT_EQ(fired, 6);
}

TEST_F(Action, AShotFliesHalfwayToTheCrosshairForFourTicks)
{
    wr8(G + 212, 1);
    wr8(G + 220, 1);
    wr8(G + 528, 1);  // the next shot comes from the left muzzle
    wr32(G + 224, 160);
    wr32(G + 228, 100);
    wr32(G + 180, 2);
    call(f_1754c);
    wr8(G + 220, 0);
    uint32_t look_b = rd32(rd32(0x217304));
    uint32_t look_a = rd32(rd32(0x2172f0));
    // Each step halves the distance to the crosshair at (160, 100), rounding down: x goes from 113
    // to (113 + 160) >> 1 = 136, then 148 and 154.
    static const int32_t path[][2] = {{113, 136}, {136, 118}, {148, 109}, {154, 104}};
    for (int t = 0; t < 4; t++) {
        SCOPED_TRACE(t);
        call(f_173bc, 0);
        EXPECT_EQ(int32_t(rd32(look_b + 16)), path[t][0] << 16);
        EXPECT_EQ(int32_t(rd32(look_b + 20)), path[t][1] << 16);
        EXPECT_EQ(rd32(look_b + 8), pixels(12, t));
        EXPECT_FALSE(hidden(look_b));
        EXPECT_TRUE(hidden(look_a));
        // Turned toward the crosshair: HDX = cos, HDY = -sin in 12.20.
        int32_t hdx = int32_t(rd32(look_b + 24)), hdy = int32_t(rd32(look_b + 28));
        // The second pair of vectors is 16.16, hence the shift by 4. Being the first pair turned
        // by a right angle, it rotates the cel without skewing it.
        EXPECT_EQ(int32_t(rd32(look_b + 32)), -(hdy >> 4));
        EXPECT_EQ(int32_t(rd32(look_b + 36)), hdx >> 4);
    }
    call(f_173bc, 0);
    EXPECT_EQ(rd8(rd32(0x2172dc)), 0u);
    EXPECT_TRUE(hidden(look_b));
    EXPECT_TRUE(hidden(look_a));
}

TEST_F(Action, LooksByWeaponLevel)
{
    static const struct {
        int32_t level;
        bool a;
    } cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, true}, {5, false}};
    uint32_t a = rd32(rd32(0x2172f0) + 4), b = rd32(rd32(0x217304) + 4);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.level);
        wr8(G + 212, 1);
        wr32(G + 180, uint32_t(k.level));
        wr8(rd32(0x2172dc) + 1, 1);
        // Two frames counted as drawn put frame 1 on the cel, since frames are numbered from 0.
        wr8(rd32(0x2172e0) + 1, 2);
        call(f_171e0, 1);
        EXPECT_EQ(hidden(a), !k.a);
        EXPECT_EQ(hidden(b), k.a);
        EXPECT_EQ(rd32((k.a ? a : b) + 8), pixels(k.a ? 8 : 12, 1));
    }
    wr8(G + 212, 0);
    call(f_171e0, 1);
    EXPECT_TRUE(hidden(a) && hidden(b)) << "the HUD off hides the shot";
}

// Companion.

TEST_F(Action, CompanionTargetsAndRows)
{
    // Directions add up as offsets from (160, 80): left -73, right +73, up -20, down +70. So 12,
    // up and down together, gives y = 130, and 3 cancels out in x. With two bits set, the row is
    // that of right over left and of up over down.
    static const struct {
        uint32_t called;
        int32_t tx, ty;
        uint32_t row;
    } cases[] = {{0, 160, 80, 0}, {1, 87, 80, 1}, {2, 233, 80, 2}, {3, 160, 80, 2},
                 {8, 160, 150, 4}, {12, 160, 130, 3}, {4, 160, 60, 3}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.called);
        wr8(G + 876, 1);
        wr8(G + 412, k.called);
        wr8(G + 440, 0);
        // Position is kept in three stages that follow one another; with all of them on the
        // target, nothing has to move.
        for (uint32_t off : {904u, 912u, 920u})
            w16(G + off, k.tx);
        for (uint32_t off : {908u, 916u, 924u})
            w16(G + off, k.ty);
        hud_random({});
        call(f_17690);
        EXPECT_EQ(rd8(G + 880), k.called);
        EXPECT_EQ(rd8(G + 884), k.row);
        EXPECT_EQ(s16(G + 920), k.tx) << "at rest on its target";
        EXPECT_EQ(s16(G + 924), k.ty);
    }
    // The junction off: no pointing.
    wr8(G + 440, 1);
    // The called direction of the last row is still set, so only the byte at G + 440 can have
    // cleared the pointing.
    call(f_17690);
    EXPECT_EQ(rd8(G + 880), 0u);
}

TEST_F(Action, CompanionGlidesJittersAndDraws)
{
    wr8(G + 876, 1);
    wr8(G + 412, 1);  // left
    for (uint32_t off : {904u, 912u, 920u})
        w16(G + off, 160);
    for (uint32_t off : {908u, 916u, 924u})
        w16(G + off, 80);
    wr8(G + 888, 5);
    // Jitter is the difference of two draws for each axis: x gets 7 - 3 = 4 and y gets 0 - 31 =
    // -31. Equal draws cancel out.
    hud_random({7, 3, 0, 31});
    call(f_17690);
    EXPECT_EQ(hud_log(), "R5 R5 R5 R5");
    // Target (87 + 4, 80 - 31); the first stage a quarter of the way there.
    int32_t first_x = (160 + ((160 + 91) >> 1)) >> 1;
    EXPECT_EQ(s16(G + 904), first_x);
    EXPECT_EQ(s16(G + 908), (80 + ((80 + 49) >> 1)) >> 1);
    // The second stage follows the first stage's new value, not its old one: 160 and 142 give 151,
    // then 155. The drawn position is the third stage.
    EXPECT_EQ(s16(G + 912), (160 + ((160 + first_x) >> 1)) >> 1);
    EXPECT_EQ(rd8(G + 888), 6u) << "row 1 after frame 5";
    uint32_t normal = rd32(sr + 1164), second = rd32(sr + 1168);
    EXPECT_EQ(rd32(normal + 8), pixels(10, 5)) << "the frame before the pose step";
    EXPECT_EQ(int32_t(rd32(normal + 16)), (s16(G + 920) - 32) << 16);
    EXPECT_EQ(int32_t(rd32(normal + 20)), (s16(G + 924) - 32) << 16);
    EXPECT_FALSE(hidden(normal));
    EXPECT_TRUE(hidden(second));
    // The second action mode draws the other cel, 20 lines lower.
    wr8(G + 208, 1);
    call(f_17690);
    EXPECT_FALSE(hidden(second));
    EXPECT_EQ(int32_t(rd32(second + 20)), (s16(G + 924) - 12) << 16);
    // Off: both hidden.
    wr8(G + 876, 0);
    call(f_17690);
    EXPECT_TRUE(hidden(normal));
    EXPECT_TRUE(hidden(second));
}

TEST_F(Action, CompanionGlidesLeftOverSeveralTicks)
{
    wr8(G + 876, 1);
    wr8(G + 412, 1);
    wr8(G + 888, 10);  // clear of the pose jumps
    for (uint32_t off : {904u, 912u, 920u})
        w16(G + off, 160);
    for (uint32_t off : {908u, 916u, 924u})
        w16(G + off, 80);
    int32_t last = 160;
    for (int t = 0; t < 30; t++) {
        hud_random({});
        call(f_17690);
        // The glide may pause but must not swing back to the right or pass the target at 87.
        EXPECT_LE(s16(G + 920), last);
        last = s16(G + 920);
        EXPECT_EQ(s16(G + 924), 80);
    }
    EXPECT_LE(last, 90);
    EXPECT_GE(last, 87);
}

// On certain frames of a row the pose skips to another frame and the position shifts with it.
// Frame 9 jumps to 26 when called left but simply steps to 10 with no call, so the jump depends on
// the row as well as the frame.
TEST_F(Action, CompanionPoseJumps)
{
    static const struct {
        uint32_t called, old, next;
        int32_t dx, dy;
    } cases[] = {{1, 9, 26, -5, 21}, {2, 16, 34, 14, 10}, {0, 9, 10, 0, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.old);
        wr8(G + 876, 1);
        wr8(G + 412, k.called);
        wr8(G + 440, 0);
        int32_t tx = k.called == 1 ? 87 : k.called == 2 ? 233 : 160;
        for (uint32_t off : {904u, 912u, 920u})
            w16(G + off, tx);
        for (uint32_t off : {908u, 916u, 924u})
            w16(G + off, 80);
        wr8(G + 888, k.old);
        hud_random({});
        call(f_17690);
        EXPECT_EQ(rd8(G + 888), k.next);
        // All three stages shift by the same amount; moving only one would let the glide pull the
        // companion back.
        for (uint32_t off : {904u, 912u, 920u})
            EXPECT_EQ(s16(G + off), tx + k.dx) << off;
        for (uint32_t off : {908u, 916u, 924u})
            EXPECT_EQ(s16(G + off), 80 + k.dy) << off;
    }
}

TEST_F(Action, ATickDrawsItsRandomNumbersInOrder)
{
    wr8(G + 212, 1);
    w16(G + 356, 100);  // gauge base: level 0 = target 0 draws a new target
    w16(G + 580, 900);  // a flyer spawns
    wr32(G + 684, 901);  // an approacher spawns
    wr8(G + 876, 1);    // the companion
    hud_random({});
    tick();
    // One 6 for the gauge, then 7, 1, 6, 6, 2, 4 for the flyer, 7, 9, 9, 14, 13, 1 for the
    // approacher and four 5s for the companion. The parts share one source of random numbers, so
    // changing their order would hand different values to those that follow.
    const std::vector<uint32_t> want = {6, 7, 1, 6, 6, 2, 4, 7, 9, 9, 14, 13, 1, 5, 5, 5, 5};
    EXPECT_EQ(hud_random_steps(), want);
}

}  // namespace
