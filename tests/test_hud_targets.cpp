// The targets: mapping of the argument position, the marker square drawn through the real
// MapCel, the set-ups with their sounds, penalties, rewards and hits needed, the resolves with
// their tallies and outcome bytes, the both-hit tests and hiding.
#include <gtest/gtest.h>

#include "guest/functions.h"
#include "tests/support/gfx_env.h"
#include "tests/support/guest_env.h"
#include "tests/support/hud_rig.h"
#include "tests/support/kernel_env.h"
#include "tests/support/os_spy.h"

namespace {

// The two target records are 40 bytes apart. In each, x, y and size are at +0, +4 and +8, the hit
// count at +12, the count at the last resolve at +16, the miss and hit bytes at +20 and +24, and
// penalty, reward and hits needed at +28, +32 and +36.
constexpr uint32_t G = HUD_G, T1 = G + 260, T2 = G + 300;

int32_t s16(uint32_t a)
{
    // Guest memory is big-endian. The cast to int16_t restores the sign: bytes 0xff and 0xd2 give
    // -46.
    return int16_t(uint16_t(rd8(a) << 8 | rd8(a + 1)));
}

// Calls a guest function with a fresh context, then checks that it restored the stack pointer and
// r4 to r11, which the ARM calling convention makes the callee keep.
void run(GuestFn fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0)
{
    GuestContext c = guest_context();
    c.r[0] = a0;
    c.r[1] = a1;
    c.r[2] = a2;
    fn(&c);
    EXPECT_EQ(c.r[SP], guest_context().r[SP]);
    for (int r = 4; r <= 11; r++)
        EXPECT_EQ(c.r[r], guest_context().r[r]) << "r" << r;
}

void args(uint32_t a0, uint32_t a1, uint32_t a2)
{
    wr8(hud_args(), a0);
    wr8(hud_args() + 1, a1);
    wr8(hud_args() + 2, a2);
}

// Makes just the two markers with f_1d220 and not the whole HUD, and stores them in the record
// where the set-up would. The log is cleared because the tests compare it as a whole.
struct Targets : testing::Test {
    GuestImage img;
    uint32_t marker1 = 0, marker2 = 0;
    void SetUp() override
    {
        hud_boot(img);
        uint32_t sr = hud_sr();
        run(f_1d220, sr + 1180, sr + 1184);
        marker1 = rd32(sr + 1180);
        marker2 = rd32(sr + 1184);
        ASSERT_NE(marker1, 0u);
        hud_log_clear();
    }
};

TEST_F(Targets, PositionMapsTheArgumentBytes)
{
    // x is 128 + 11 * (a0 - 128) / 8, cut towards zero: 255 gives 128 + 174 = 302. y runs the
    // other way with 10 for 11: 0 gives 128 + 158 = 286. Size is half of a2 rounded up, so 3 gives
    // 2. An a0 of 0 or an a1 of 255 gives plain 0 and not a mapped position.
    static const struct {
        uint32_t a0, a1, a2;
        int32_t x, y, s;
    } cases[] = {
        {128, 127, 0, 128, 128, 0},  {255, 0, 1, 302, 286, 1},   {1, 254, 2, -46, -30, 1},
        {0, 0, 20, 0, 286, 10},      {200, 255, 255, 227, 0, 128}, {129, 126, 3, 129, 129, 2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.a0);
        args(k.a0, k.a1, k.a2);
        run(f_1a618);
        EXPECT_EQ(s16(T1 + 0), k.x);
        EXPECT_EQ(s16(T1 + 4), k.y);
        EXPECT_EQ(s16(T1 + 8), k.s);
        run(f_1a6a0);
        EXPECT_EQ(s16(T2 + 0), k.x);
        EXPECT_EQ(s16(T2 + 4), k.y);
        EXPECT_EQ(s16(T2 + 8), k.s);
    }
}

TEST_F(Targets, TheMarkerSquareIsMappedCentredOffTheTarget)
{
    os_spy({"MapCel"});
    wr8(hud_sr() + 16, 1);  // markers on
    run(f_1a7e0, 128, 128, 4);
    std::vector<SpyCall> maps = os_spy_calls_of("MapCel");
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].r[0], marker1);
    uint32_t block = maps[0].r[1];
    // The stack grows down, so an address below the caller's stack pointer is in the called
    // function's frame. That frame is already released, so the corners must be read before another
    // guest call can overwrite them.
    EXPECT_LT(block, guest_context().r[SP]) << "the corners lie on the guest stack";
    // The corners go clockwise from the top left. The centre is (128 + 32, 128 - 28) = (160, 100)
    // and the size of 4 reaches that far to each side. The far edges are exclusive, so the pixels
    // drawn end at 163 and 103.
    const int32_t corners[8] = {156, 96, 164, 96, 164, 104, 156, 104};
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(int32_t(rd32(block + 4 * i)), corners[i]) << i;
    EXPECT_EQ(rd32(marker1) & 0x80000000u, 0u) << "shown";

    // The real MapCel scales the 8 x 8 marker onto the square: drawn, it is the hollow square
    // of side 2s = 8 with its corner at (156, 96).
    TestScreen s = make_screen(320, 240);
    EXPECT_EQ(gfx_call("kDrawCels", uint32_t(s.bitmap), marker1), 0u);
    std::vector<std::string> pic = frame_picture(s.buf, 320, 320, 240, {0x7c00});
    for (int y = 0; y < 240; y++) {
        for (int x = 0; x < 320; x++) {
            bool in = x >= 156 && x < 164 && y >= 96 && y < 104;
            bool edge = in && (x == 156 || x == 163 || y == 96 || y == 103);
            ASSERT_EQ(pic[size_t(y)][size_t(x)], edge ? 'a' : '.') << x << "," << y;
        }
    }
}

TEST_F(Targets, MarkerVisibilityFollowsTheSettingAndX)
{
    // Kept to show at the end that three calls for target 2 left the first marker's flags alone.
    uint32_t flags1 = rd32(marker1);
    wr8(hud_sr() + 16, 0);
    run(f_1a96c, 100, 100, 5);
    EXPECT_NE(rd32(marker2) & 0x80000000u, 0u) << "setting off: hidden";
    wr8(hud_sr() + 16, 1);
    run(f_1a96c, 100, 100, 5);
    EXPECT_EQ(rd32(marker2) & 0x80000000u, 0u);
    // The spy goes in here, after the calls that may map the marker, so that a count of zero
    // speaks for the hiding call and the one without a marker.
    os_spy({"MapCel"});
    run(f_1a96c, 0, 100, 5);
    EXPECT_NE(rd32(marker2) & 0x80000000u, 0u) << "x = 0 hides";
    EXPECT_EQ(os_spy_calls_of("MapCel").size(), 0u);
    EXPECT_EQ(rd32(marker1), flags1) << "target 1's marker untouched";
    // No marker at all: the fields are stored and nothing else happens.
    wr32(hud_sr() + 1180, 0);
    run(f_1a7e0, 10, 20, 3);
    // The position is still mapped and stored: 128 + 11 * (10 - 128) / 8 = 128 - 162 = -34.
    EXPECT_EQ(s16(T1), -34);
    EXPECT_EQ(os_spy_calls_of("MapCel").size(), 0u);
}

TEST_F(Targets, SetUpsStoreTheirFieldsInOrder)
{
    // The three rewards come from separate words: ops 18 and 34 use the first, ops 33 and 35 the
    // second and op 51 the third.
    wr32(G + 156, 500);
    wr32(G + 160, 2000);
    wr32(G + 164, 20000);
    static const struct {
        const char* what;
        GuestFn fn;
        uint32_t t;
        int32_t level;
        uint32_t miss, hit, penalty, reward, needed;
        const char* log;
    } cases[] = {
        {"op 18", f_1a36c, T1, 1, 3, 4, 0, 500, 1, ""},
        {"op 33 level 1", f_1a3d4, T1, 1, 7, 8, 100 + 0x45, 2000, 2, "R7"},
        {"op 33 level 2", f_1a3d4, T1, 2, 7, 8, 100 + 0x45, 2000, 2, "R7"},
        {"op 33 level 3", f_1a3d4, T1, 3, 7, 8, 100 + 0x45, 2000, 1, "R7"},
        {"op 33 level 4", f_1a3d4, T1, 4, 7, 8, 100 + 0x45, 2000, 1, "R7"},
        {"op 33 level 0", f_1a3d4, T1, 0, 7, 8, 100 + 0x45, 2000, 2, "R7"},
        {"op 51", f_1a478, T1, 1, 11, 12, 0, 20000, 1, "seen 11"},
        {"op 34", f_1a504, T2, 1, 3, 4, 0, 500, 1, ""},
        {"op 35 level 3", f_1a56c, T2, 3, 7, 8, 100 + 0x45, 2000, 1, "R7"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        hud_log_clear();
        hud_random({0xffc5});  // AND 127 = 0x45
        // Op 51 logs only while this byte is 0, so it is cleared for every row.
        wr8(G + 172, 0);
        wr32(G + 180, uint32_t(k.level));
        // Old values are put in the hit count and in the last-resolve count, because a set-up must
        // leave both as they are.
        wr8(k.t + 12, 7);
        wr8(k.t + 16, 0);
        wr8(k.t + 17, 9);
        args(60, 100, 9);
        run(k.fn);
        EXPECT_EQ(rd8(k.t + 20), k.miss);
        EXPECT_EQ(rd8(k.t + 24), k.hit);
        EXPECT_EQ(rd32(k.t + 28), k.penalty);
        EXPECT_EQ(rd32(k.t + 32), k.reward);
        EXPECT_EQ(rd32(k.t + 36), k.needed);
        EXPECT_EQ(hud_log(), k.log);
        // For an argument of 60 this is 128 - 93 = 35. The size argument of 9 gives the 5 on the
        // next line.
        EXPECT_EQ(s16(k.t), 128 + (11 * (60 - 128)) / 8) << "positioned";
        EXPECT_EQ(s16(k.t + 8), 5);
        EXPECT_EQ(rd8(k.t + 12), 7u) << "hit count kept";
        EXPECT_EQ(s16(k.t + 16), 9) << "count at the last resolve kept";
    }
    // Op 51 sets G+172 only the first time.
    run(f_1a478);
    hud_log_clear();
    run(f_1a478);
    EXPECT_EQ(rd8(G + 172), 1u);
    EXPECT_EQ(hud_log(), "");
}

struct ResolveCase {
    const char* what;
    GuestFn fn;
    int32_t forced;
    uint32_t hits1, hits2;
    uint32_t g8_before;
    uint32_t a0;
    uint32_t want_g8;
    int32_t want_hits, want_misses;
    const char* log;
};

TEST_F(Targets, ResolvesByHitCount)
{
    // Both targets need two hits. A forced value of -1 forces neither target, 0 forces both, and 1
    // or 2 just that target. On a miss op 5 clears G+8 whatever it held, 9 in the second row,
    // while op 6 clears it if it equals the argument: 3 against 3 is cleared, 5 against 4 stays.
    const ResolveCase cases[] = {
        {"op 5 hit", f_197b8, -1, 2, 0, 0, 3, 3, 1, 0, "bonus 900 sound 4 rating"},
        {"op 5 miss", f_197b8, -1, 1, 0, 9, 3, 0, 0, 1, "points 150 sound 3 rating"},
        {"op 5 forced by 0", f_197b8, 0, 0, 0, 0, 3, 3, 1, 0, "bonus 900 sound 4 rating"},
        {"op 5 forced by 1", f_197b8, 1, 0, 0, 0, 3, 3, 1, 0, "bonus 900 sound 4 rating"},
        {"op 5 not forced by 2", f_197b8, 2, 0, 0, 0, 3, 0, 0, 1, "points 150 sound 3 rating"},
        {"op 6 hit", f_198f8, -1, 0, 2, 0, 4, 4, 1, 0, "bonus 800 sound 8 rating"},
        {"op 6 forced by 2", f_198f8, 2, 0, 0, 0, 4, 4, 1, 0, "bonus 800 sound 8 rating"},
        {"op 6 not forced by 1", f_198f8, 1, 0, 0, 5, 4, 5, 0, 1, "points 250 sound 7 rating"},
        {"op 6 miss withdraws", f_198f8, -1, 0, 1, 3, 3, 0, 0, 1, "points 250 sound 7 rating"},
    };
    for (const ResolveCase& k : cases) {
        SCOPED_TRACE(k.what);
        hud_log_clear();
        // The miss and hit values are single bytes. Shifting them by 24 puts them at the lowest
        // address of a big-endian word, where the guest reads them.
        put_words(T1 + 20, {3u << 24, 4u << 24, 150, 900, 2});
        put_words(T2 + 20, {7u << 24, 8u << 24, 250, 800, 2});
        wr8(T1 + 12, k.hits1);
        wr8(T2 + 12, k.hits2);
        wr32(G + 500, uint32_t(k.forced));
        wr8(G + 8, k.g8_before);
        wr8(G + 12, 0x55);
        wr32(G + 240, 10);
        wr32(G + 244, 20);
        args(k.a0, 0, 0);
        run(k.fn);
        bool first = k.fn == f_197b8;
        uint32_t t = first ? T1 : T2;
        // A forced target is recorded as 100 hits whatever its real count, which is also how it
        // passes the later tests for both targets being hit.
        uint32_t counted = k.forced == 0 || k.forced == (first ? 1 : 2) ? 100
                                                                         : (first ? k.hits1 : k.hits2);
        EXPECT_EQ(s16(t + 16), int32_t(counted));
        EXPECT_EQ(s16(G + 340), int32_t(counted));
        EXPECT_EQ(rd8(G + 8), k.want_g8);
        EXPECT_EQ(rd8(G + 12), 0u);
        EXPECT_EQ(int32_t(rd32(G + 240)), 10 + k.want_hits);
        EXPECT_EQ(int32_t(rd32(G + 244)), 20 + k.want_misses);
        EXPECT_EQ(hud_log(), k.log);
        // Hidden: no hits, no reward, no position; the rest kept.
        EXPECT_EQ(rd8(t + 12), 0u);
        EXPECT_EQ(rd32(t + 32), 0u);
        EXPECT_EQ(s16(t) | s16(t + 4) | s16(t + 8), 0);
        EXPECT_EQ(rd32(t + 28), first ? 150u : 250u);
        EXPECT_EQ(rd32(t + 36), 2u);
    }
}

TEST_F(Targets, AnOp51TargetCountsInNoTallyByOp5ButByOp9)
{
    // Op 5 and op 9 resolve the same target with the same points and sounds and differ in the
    // tallies alone.
    for (GuestFn fn : {f_197b8, f_19bc0}) {
        for (uint32_t hits : {0u, 1u}) {
            SCOPED_TRACE(hits);
            hud_log_clear();
            wr32(G + 500, uint32_t(-1));
            put_words(T1 + 20, {11u << 24, 12u << 24, 0, 20000, 1});
            wr8(T1 + 12, hits);
            wr32(G + 240, 0);
            wr32(G + 244, 0);
            args(0, 0, 0);
            run(fn);
            EXPECT_EQ(hud_log(), hits ? "bonus 20000 sound 12 rating" : "points 0 sound 11 rating");
            uint32_t tallied = fn == f_19bc0 ? 1 : 0;
            EXPECT_EQ(rd32(G + 240), hits ? tallied : 0u);
            EXPECT_EQ(rd32(G + 244), hits ? 0u : tallied);
        }
    }
}

TEST_F(Targets, Op9ChannelsAndAutoPass)
{
    static const struct {
        uint32_t hits, autopass, a0, a1;
        const char* log;
        uint32_t hit_tally, miss_tally;
    } cases[] = {
        {2, 0, 5, 6, "channel 5 bonus 900 sound 4 rating", 1, 0},
        {0, 0, 5, 6, "channel 6 points 150 sound 3 rating", 0, 1},
        {0, 1, 5, 6, "channel 5 bonus 900 sound 4 rating", 1, 0},
        {1, 0, 0, 6, "bonus 900 sound 4 rating", 1, 0},
        {0, 0, 5, 0, "points 150 sound 3 rating", 0, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.log);
        hud_log_clear();
        // Five hits are needed by the record, yet the rows with one and two hits succeed: op 9
        // asks for any hit at all.
        put_words(T1 + 20, {3u << 24, 4u << 24, 150, 900, 5});
        wr8(T1 + 12, k.hits);
        wr8(G + 496, k.autopass);
        wr32(G + 500, 0);  // ignored by op 9
        wr8(G + 8, 0x77);
        wr8(G + 12, 0x66);
        wr32(G + 240, 0);
        wr32(G + 244, 0);
        args(k.a0, k.a1, 0);
        run(f_19bc0);
        EXPECT_EQ(hud_log(), k.log);
        EXPECT_EQ(rd32(G + 240), k.hit_tally);
        EXPECT_EQ(rd32(G + 244), k.miss_tally);
        // Auto-pass changes the outcome but not the count. The third row is rewarded as a hit and
        // still records 0.
        EXPECT_EQ(s16(G + 276), int32_t(k.hits));
        EXPECT_EQ(s16(G + 340), int32_t(k.hits));
        EXPECT_EQ(rd8(G + 8), 0x77u);
        EXPECT_EQ(rd8(G + 12), 0x66u);
    }
}

TEST_F(Targets, BothHitNeedsBothLastCounts)
{
    static const struct {
        uint32_t c1, c2;
        bool acts;
    } cases[] = {{1, 1, true}, {100, 3, true}, {0, 1, false}, {1, 0, false}, {256, 256, true}};
    for (const auto& k : cases) {
        for (GuestFn fn : {f_19a34, f_19a98}) {
            SCOPED_TRACE(k.c1 * 1000 + k.c2);
            wr8(G + 276, k.c1 >> 8);
            wr8(G + 277, k.c1);
            wr8(G + 316, k.c2 >> 8);
            wr8(G + 317, k.c2);
            wr8(G + 8, 1);
            wr8(G + 12, 2);
            args(7, 9, 0);
            run(fn);
            EXPECT_EQ(rd8(G + 8), k.acts ? 7u : 1u);
            // Both functions write the first argument to G+8. They differ at G+12, where f_19a98
            // writes the second argument and f_19a34 writes 0. If they do not act, both bytes keep
            // their old values.
            EXPECT_EQ(rd8(G + 12), k.acts ? (fn == f_19a98 ? 9u : 0u) : 2u);
        }
    }
}

TEST_F(Targets, ResolvingTwiceCountsAMissWithTheSetUpPenalty)
{
    wr32(G + 160, 2000);
    wr32(G + 180, 1);
    wr32(G + 500, uint32_t(-1));
    // A random 27 makes the penalty 100 + 27 = 127. The first resolve has its two hits but also
    // clears the hit count, so the second finds 0 of 2 and takes the penalty, which hiding keeps.
    hud_random({27});
    args(50, 50, 10);
    run(f_1a3d4);
    wr8(T1 + 12, 2);
    args(4, 0, 0);
    run(f_197b8);
    hud_log_clear();
    run(f_197b8);
    EXPECT_EQ(hud_log(), "points 127 sound 7 rating");
    EXPECT_EQ(rd8(G + 8), 0u);
}

TEST_F(Targets, HideKeepsWhatTheNextSetUpOverwrites)
{
    put_words(T2 + 20, {7u << 24, 8u << 24, 250, 800, 2});
    wr8(T2 + 12, 5);
    wr8(T2 + 16, 0);
    wr8(T2 + 17, 4);
    wr8(hud_sr() + 16, 1);
    run(f_1a96c, 100, 100, 5);
    EXPECT_EQ(rd32(marker2) & 0x80000000u, 0u);
    run(f_1a788);
    EXPECT_EQ(rd8(T2 + 12), 0u);
    EXPECT_EQ(rd32(T2 + 32), 0u);
    EXPECT_EQ(s16(T2) | s16(T2 + 4) | s16(T2 + 8), 0);
    EXPECT_NE(rd32(marker2) & 0x80000000u, 0u);
    EXPECT_EQ(rd8(T2 + 20), 7u);
    EXPECT_EQ(rd8(T2 + 24), 8u);
    EXPECT_EQ(rd32(T2 + 28), 250u);
    EXPECT_EQ(rd32(T2 + 36), 2u);
    // The last count has to outlive hiding, because the both-hit tests read it after the targets
    // are resolved and hidden.
    EXPECT_EQ(s16(T2 + 16), 4);
}

}  // namespace
