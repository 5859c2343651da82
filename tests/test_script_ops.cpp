// The event operations on the real handlers: the bytes each one may write, and the rules of the
// points, bonus, rating, checkpoint, choices, streak, junctions, channels and random directions.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guest/functions.h"
#include "guest/game/game.h"
#include "tests/support/event_script.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/os_spy.h"

namespace {

// The four addresses below are keys for script_calls_of, which returns the recorded calls of one
// double. The tests use them to count calls and to check the argument in r0 and the return address
// in r14.
constexpr uint32_t RANDOM = 0x212cf4;
constexpr uint32_t PLAY_SOUND = 0x204520;
constexpr uint32_t HIDE1 = 0x21a72c;
constexpr uint32_t HIDE2 = 0x21a788;
// Button bits as they sit in the word at G+40. The two masks share no bit, so a test can hold one
// button and show that an op waiting for the other ignores it.
constexpr uint32_t PAD_A = 0x08000000;
constexpr uint32_t PAD_C = 0x02000000;

GuestImage g_img;
GuestContext g_c;
// Address of GameState, set by boot. It is a global, like the record addresses below, so that the
// setup lambdas in the case tables can use it: they run after boot and see the address of the
// current image.
uint32_t G;
uint32_t g_args, g_dirs, g_ratings, g_flag_a, g_flag_b;

void boot(const std::vector<ScriptSegment>& segments = {})
{
    kernel_boot();
    script_rig_reset();
    g_img = GuestImage();
    wire_script(g_img);
    script_segments(g_img, segments);
    // A fatal gtest assertion expands to a return, so boot has to be a void function. A failure
    // here ends boot early, with the addresses below not refreshed.
    ASSERT_EQ(gi_build(g_img), "");
    install_functions_over(script_doubles(SCRIPT_NEIGHBOURS));
    os_spy({"SendSignal"});
    // Clearing after the install makes signals() count from the end of boot.
    os_spy_clear();
    os_spy_answer("SendSignal", 0);
    g_c = guest_context();
    G = gi_addr(g_img, "GameState");
    g_args = gi_addr(g_img, "EventArgs");
    g_dirs = gi_addr(g_img, "DirectionTable");
    g_ratings = gi_addr(g_img, "RatingSegmentTable");
    g_flag_a = gi_addr(g_img, "FlagA");
    g_flag_b = gi_addr(g_img, "FlagB");
}

// Runs opcode op through the dispatcher with these argument bytes.
void op(uint32_t opcode, std::vector<uint8_t> args = {})
{
    // Argument bytes past the end of args keep what an earlier op or put_bytes left there, so a
    // test should pass every byte its op reads.
    for (size_t i = 0; i < args.size(); i++)
        wr8(g_args + uint32_t(i), args[i]);
    g_c.r[0] = opcode;
    f_181b8(&g_c);
}

uint32_t call(GuestFn fn, uint32_t r0 = 0)
{
    // g_c carries over from one call to the next. Only r0 is loaded here, and the guest function's
    // result is read back from the same register.
    g_c.r[0] = r0;
    fn(&g_c);
    return g_c.r[0];
}

int32_t word(uint32_t offset)
{
    // The cast makes counters that pass below zero compare as plain numbers: 0xffffffff reads as
    // -1, as the streak and rating tests expect.
    return int32_t(rd32(G + offset));
}

uint32_t byte(uint32_t offset)
{
    return rd8(G + offset);
}

// The signed 16-bit field at offset (upper half of its word).
int32_t half(uint32_t offset)
{
    // The cast comes before the shift so that the sign is kept: a word of 0xfffe1234 gives -2. The
    // byte at the offset itself is the high one, so 0 at G+580 and 7 at G+581 read as 7.
    return int32_t(rd32(G + offset)) >> 16;
}

size_t signals()
{
    return os_spy_calls_of("SendSignal").size();
}

// The field sweep: each op may write only the bytes of its own fields.

struct Span {
    const char* record;  // "G" for GameState, or a record of the image
    uint32_t offset;
    uint32_t size;
};

using Spans = std::vector<Span>;

// The left list is taken by value, so appending to it leaves shared lists such as IMMEDIATE
// unchanged. Rows must write Spans{...} for an extra list, because a bare braced list can't be an
// operand.
Spans operator+(Spans a, const Spans& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Fields of a jump that takes effect at once. Besides the DEFERRED fields it covers G+52, which
// receives the segment's address, and G+76. These lists must stay above sweep_cases, since objects
// in one file are initialised in order of definition and the table copies them.
const Spans IMMEDIATE = {{"G", 52, 4}, {"G", 64, 4}, {"G", 68, 1}, {"G", 72, 1},
                         {"G", 76, 1}, {"G", 88, 1}, {"G", 92, 4}};
// Fields of a jump that waits. The segment's address goes to G+92 and stays there until op 25
// moves it to G+52, so G+52 is left off the list and a deferred op that touches it fails the
// sweep.
const Spans DEFERRED = {{"G", 64, 4}, {"G", 68, 1}, {"G", 72, 1}, {"G", 88, 1}, {"G", 92, 4}};
// The fields zeroed when a missed junction or op 58 turns spawning off. The fail path of the
// points clears the first two, so the row for op 23 names those itself.
const Spans SPAWN_OFF = {{"G", 580, 2}, {"G", 684, 4}, {"G", 212, 1}};
// The saved state: segment at 360, points at 364, the value for G+140 at 368, four 16-bit tallies
// from 372 to 384 and the level byte at 388. Op 61 copies from here to the live fields.
const Spans CHECKPOINT = {{"G", 360, 1}, {"G", 364, 4}, {"G", 368, 4}, {"G", 372, 2},
                          {"G", 376, 2}, {"G", 380, 2}, {"G", 384, 2}, {"G", 388, 1}};

struct SweepCase {
    int op;
    std::vector<uint8_t> args;
    // Steers the op into the branch the row is about. It may be null, and the sweep tests for
    // that, because calling an empty std::function throws.
    std::function<void()> setup;
    // An upper bound, not a list of required writes: a row still passes when the op leaves some of
    // these bytes alone. The values themselves are checked by the other tests.
    Spans may_write;
};

// Ops 4, 10 and 67 have two rows because their branches write different fields. Op 4 with no pick
// may clear the call at 412, while with a pick of 1 it may set 416 instead. An empty list means
// the op must not change a single byte of the image. In the row for op 23, 2 points minus 5 falls
// below zero with 488 at 0 and 176 at 5, so the spans of the fail path and of an immediate jump
// both apply.
const SweepCase sweep_cases[] = {
    {1, {9}, nullptr, {{"G", 396, 1}}},
    {2, {4}, nullptr, {{"G", 392, 1}, {"G", 8, 1}, {"G", 12, 1}}},
    {3, {4}, nullptr, {{"G", 392, 1}}},
    {4, {1, 3, 5},
     [] { wr8(g_dirs, 2); wr8(G + 412, 2); wr8(G + 408, 0); wr8(G + 492, 0); wr8(G + 440, 0); },
     {{"G", 392, 1}, {"G", 8, 1}, {"G", 12, 1}, {"G", 412, 1}, {"G", 404, 1}, {"G", 432, 1},
      {"G", 876, 1}}},
    {4, {1, 3, 5},
     [] { wr8(g_dirs, 2); wr8(G + 412, 1); wr8(G + 408, 1); wr8(G + 440, 0); },
     {{"G", 392, 1}, {"G", 8, 1}, {"G", 12, 1}, {"G", 416, 1}, {"G", 404, 1}, {"G", 432, 1},
      {"G", 876, 1}}},
    {5, {1, 2, 3}, nullptr, {}},
    {6, {1, 2, 3}, nullptr, {}},
    {7, {3}, nullptr, {{"G", 8, 1}}},
    {8, {0, 1, 2}, [] { wr32(G + 132, 1000); }, {{"G", 132, 4}}},
    {9, {1, 2}, nullptr, {}},
    {10, {3, 4}, [] { wr8(G + 432, 1); wr8(G + 496, 0); wr32(G + 180, 5); },
     Spans{{"G", 252, 4}, {"G", 392, 1}, {"G", 404, 1}, {"G", 432, 1}} + SPAWN_OFF},
    {10, {3, 4}, [] { wr8(G + 432, 0); },
     {{"G", 248, 4}, {"G", 392, 1}, {"G", 404, 1}, {"G", 432, 1}}},
    {11, {5}, nullptr, IMMEDIATE + Spans{{"G", 84, 4}}},
    {12, {}, nullptr, IMMEDIATE + Spans{{"G", 400, 1}}},
    {13, {}, nullptr, {{"G", 204, 1}, {"G", 208, 1}, {"G", 876, 1}}},
    {14, {}, nullptr, {{"G", 204, 1}, {"G", 208, 1}, {"G", 876, 1}}},
    {15, {6}, nullptr,
     {{"G", 204, 1}, {"G", 208, 1}, {"G", 432, 1}, {"G", 876, 1}, {"G", 8, 1}, {"G", 12, 1},
      {"G", 200, 1}}},
    {16, {}, nullptr, {{"G", 212, 1}}},
    {17, {}, nullptr, {{"G", 212, 1}}},
    {18, {1, 2, 3}, nullptr, {}},
    {19, {2}, nullptr,
     {{"DirectionTable", 0, 1}, {"G", 404, 1}, {"G", 408, 1}, {"G", 432, 1}, {"G", 440, 1},
      {"G", 412, 1}}},
    {20, {}, nullptr, {{"G", 404, 1}, {"G", 408, 1}, {"G", 432, 1}, {"G", 440, 1}, {"G", 412, 1}}},
    {21, {3}, nullptr, {{"G", 408, 1}, {"G", 412, 1}}},
    {22, {9}, nullptr, {{"G", 80, 4}}},
    {23, {0, 0, 5}, [] { wr32(G + 132, 2); wr8(G + 488, 0); wr8(G + 176, 5); },
     IMMEDIATE + Spans{{"G", 132, 4}, {"G", 580, 2}, {"G", 684, 4}, {"G", 400, 1}}},
    {24, {1, 2, 3}, nullptr, {{"G", 148, 4}}},
    {25, {}, [] { wr32(G + 92, 0x1234); },
     {{"G", 52, 4}, {"G", 92, 4}, {"G", 120, 4}, {"G", 124, 1}, {"G", 396, 1}}},
    {26, {7}, nullptr, {{"G", 684, 4}}},
    {27, {}, nullptr, {}},
    {28, {5}, nullptr, {{"RatingSegmentTable", 0, 1}, {"G", 124, 1}}},
    {29, {5}, nullptr, {{"RatingSegmentTable", 1, 1}, {"G", 124, 1}}},
    {30, {5}, nullptr, {{"RatingSegmentTable", 2, 1}, {"G", 124, 1}}},
    {31, {5}, nullptr, {{"RatingSegmentTable", 3, 1}, {"G", 124, 1}}},
    {32, {3}, nullptr, {{"G", 456, 1}, {"G", 464, 1}, {"G", 180, 4}}},
    {33, {1, 2, 3}, nullptr, {}},
    {34, {1, 2, 3}, nullptr, {}},
    {35, {1, 2, 3}, nullptr, {}},
    {36, {1}, nullptr, {}},
    {37, {3}, nullptr, {{"G", 188, 1}}},
    {38, {3}, nullptr, {}},
    {39, {3}, nullptr, {}},
    {40, {3}, nullptr, {{"G", 580, 2}}},
    {41, {3}, nullptr, {{"G", 0, 1}, {"G", 428, 1}}},
    {42, {1, 20}, nullptr, {{"G", 0, 1}, {"G", 428, 1}}},
    {43, {1, 2, 4}, nullptr,
     {{"DirectionTable", 1, 3}, {"G", 436, 1}, {"G", 252, 4}}},
    {44, {5, 6}, [] { wr8(G + 448, 0); }, DEFERRED + Spans{{"G", 448, 1}}},
    {45, {}, [] { wr8(G + 0, 0); }, {{"G", 0, 1}, {"G", 256, 4}}},
    {46, {}, [] { wr8(G + 0, 0); wr8(G + 492, 0); }, {{"G", 0, 1}, {"G", 256, 4}}},
    {47, {}, [] { wr8(G + 0, 0); wr32(G + 240, 8); wr32(G + 244, 2); },
     {{"G", 0, 1}, {"G", 256, 4}}},
    {48, {}, [] { wr8(G + 0, 0); wr32(G + 256, 3); }, {{"G", 0, 1}, {"G", 256, 4}}},
    {49, {}, [] { wr8(G + 0, 12); }, {{"G", 0, 1}}},
    {50, {3}, [] { wr32(G + 40, PAD_A); }, {{"G", 392, 1}}},
    {51, {1, 2, 3}, nullptr, {}},
    {52, {7}, nullptr, {{"G", 876, 1}, {"G", 888, 1}}},
    {53, {5}, [] { wr8(G + 452, 0); }, DEFERRED + Spans{{"G", 452, 1}}},
    {54, {}, nullptr, DEFERRED + Spans{{"G", 400, 1}}},
    {55, {1}, nullptr, {{"G", 468, 1}}},
    {56, {9}, nullptr, {{"G", 356, 2}}},
    {57, {4}, [] { wr32(G + 40, PAD_C); }, {{"G", 504, 1}, {"G", 392, 1}}},
    {58, {4, 6},
     [] { wr8(G + 504, 0); wr32(G + 40, 0); wr8(G + 496, 0); wr32(G + 180, 5); },
     Spans{{"G", 392, 1}} + SPAWN_OFF},
    {59, {}, nullptr, CHECKPOINT},
    {60, {3}, nullptr, CHECKPOINT},
    {61, {}, nullptr,
     {{"G", 132, 4}, {"G", 140, 4}, {"G", 240, 16}, {"G", 180, 4}, {"G", 464, 1}}},
    {62, {}, [] { wr8(G + 360, 3); }, IMMEDIATE},
    {63, {}, nullptr, {}},
    {64, {4}, nullptr, {{"G", 176, 1}}},
    {65, {}, nullptr, {{"FlagA", 0, 1}}},
    {66, {4}, nullptr, {{"G", 392, 1}, {"G", 8, 1}, {"G", 12, 1}, {"FlagA", 0, 1}}},
    {67, {5}, [] { wr32(G + 84, 5); }, IMMEDIATE + Spans{{"G", 84, 4}}},
    {67, {5}, [] { wr32(G + 84, 6); }, {{"G", 84, 4}}},
    {68, {}, nullptr, {{"G", 508, 1}}},
    {69, {5}, nullptr, DEFERRED},
    {70, {}, nullptr, {{"G", 112, 1}}},
    {71, {}, nullptr, {{"G", 112, 1}}},
    {72, {}, [] { wr32(G + 120, 2); wr8(g_ratings + 2, 5); }, DEFERRED},
    {73, {}, nullptr, {{"G", 124, 1}, {"G", 120, 4}}},
    {74, {}, nullptr, {{"G", 868, 4}}},
    {75, {}, nullptr, {{"FlagB", 0, 1}}},
    {76, {}, [] { wr32(G + 132, 5); }, {{"G", 132, 4}}},
    {77, {}, [] { wr8(G + 360, 3); }, DEFERRED},
    {78, {1, 2}, nullptr, {{"G", 80, 4}}},
    {79, {}, nullptr, {}},
    {80, {1, 2}, nullptr, {}},
};

uint32_t span_addr(const Span& s)
{
    // "G" is shorthand and not a record name, so it must not reach gi_addr. The std::string makes
    // the comparison look at the characters; two const char* would be compared as pointers.
    return std::string(s.record) == "G" ? G + s.offset : gi_addr(g_img, s.record) + s.offset;
}

TEST(ScriptOps, EachOpWritesOnlyItsFields)
{
    // One slot per opcode from 0 to 80, so an opcode is its own index. Slot 0 stays unused.
    std::vector<bool> covered(81);
    for (const SweepCase& k : sweep_cases) {
        SCOPED_TRACE("op " + std::to_string(k.op));
        covered[size_t(k.op)] = true;
        // Six segments, because the rows name segments up to 6, as op 44 does with {5, 6}.
        boot({{}, {}, {}, {}, {}, {}});
        // Every byte of GameState and of the other records with a value of its own.
        for (uint32_t i = 0; i < 892; i++)
            wr8(G + i, i * 29 + 7);
        // The direction table gets 1, 2, 4 and 8, one valid direction bit per entry. The other
        // records get values far from those the ops store, so that a stray write is likely to
        // show.
        for (uint32_t i = 0; i < 4; i++) {
            wr8(g_args + i, 0xe0 + i);
            wr8(g_dirs + i, 1u << i);
            wr8(g_ratings + i, 0xd0 + i);
            wr8(g_flag_a + i, 0xa0 + i);
            wr8(g_flag_b + i, 0xb0 + i);
        }
        // The setup has to follow the fill, which would otherwise overwrite it. The row's argument
        // bytes come last and replace the filler in EventArgs.
        if (k.setup)
            k.setup();
        for (size_t i = 0; i < k.args.size(); i++)
            wr8(g_args + uint32_t(i), k.args[i]);
        // Taken after the fill, the setup and the arguments, so none of those count as writes by
        // the op. It spans the whole image, which also catches writes to neighbouring records and
        // to the arguments.
        std::vector<uint8_t> before(g_mem + GAME_IMAGE_ADDR, g_mem + GI_IMAGE_END);
        // The dispatcher must hand r4 to r11 back unchanged. A different marker in each, 0x5004 to
        // 0x500b, also exposes two registers restored in the wrong order.
        for (int i = 4; i <= 11; i++)
            g_c.r[i] = 0x5000u + uint32_t(i);
        uint32_t sp = g_c.r[SP];
        g_c.r[0] = uint32_t(k.op);
        f_181b8(&g_c);
        for (int i = 4; i <= 11; i++)
            EXPECT_EQ(g_c.r[i], 0x5000u + uint32_t(i)) << "r" << i;
        EXPECT_EQ(g_c.r[SP], sp);
        for (uint32_t a = GAME_IMAGE_ADDR; a < GI_IMAGE_END; a++) {
            // Comparing values means that a write of the value already present goes unseen. That
            // is why the fill avoids a uniform background.
            if (g_mem[a] == before[a - GAME_IMAGE_ADDR])
                continue;
            bool allowed = false;
            // Spans are half open: {"G", 52, 4} allows G+52 to G+55. Overlapping spans do no harm,
            // since one match is enough.
            for (const Span& s : k.may_write)
                allowed |= a >= span_addr(s) && a < span_addr(s) + s.size;
            EXPECT_TRUE(allowed) << std::hex << "byte 0x" << a << " (G+" << std::dec
                                 << int64_t(a) - int64_t(G) << ") changed";
        }
    }
    // A new opcode within this range fails here until it has a row. Raising the highest opcode
    // means changing this bound and the size of covered together.
    for (int op = 1; op <= 80; op++)
        EXPECT_TRUE(covered[size_t(op)]) << "op " << op << " has no sweep row";
}

// Points, bonus, fail path.

struct PointsCase {
    const char* what;
    // Chooses the routine: true runs f_18e68, which adds, and false runs f_18ec4, which subtracts.
    bool add;
    int32_t start;
    uint32_t amount;
    int32_t points;
    bool fails;
};

// The limit and the value stored past it differ. 99998 + 1 gives 99999, which is kept, but 99999 +
// 1 gives 100000, which becomes 99000. In the other direction a result of exactly 0 is fine, and
// only a result below 0 is stored as 0 and takes the fail path.
const PointsCase points_cases[] = {
    {"99999 + 1 becomes the cap word's value", true, 99999, 1, 99000, false},
    {"99999 + 0 stays", true, 99999, 0, 99999, false},
    {"99998 + 1 reaches 99999", true, 99998, 1, 99999, false},
    {"a total far above the cap", true, 90000, 0x123456, 99000, false},
    {"1000 - 400", false, 1000, 400, 600, false},
    {"10 - 10 is 0 without failing", false, 10, 10, 0, false},
    {"0 - 0 is not below 0", false, 0, 0, 0, false},
    {"5 - 10 fails", false, 5, 10, 0, true},
    {"0 - 1 fails again", false, 0, 1, 0, true},
};

TEST(ScriptPoints, AddAndSubtract)
{
    for (const PointsCase& k : points_cases) {
        SCOPED_TRACE(k.what);
        boot();
        wr32(G + 132, uint32_t(k.start));
        // Both spawn fields start at 9, here as the bytes 0 and 9 of a 16-bit field, so that zeros
        // afterwards can only come from the fail path.
        wr8(G + 580, 0);
        wr8(G + 581, 9);
        wr32(G + 684, 9);
        call(k.add ? f_18e68 : f_18ec4, k.amount);
        EXPECT_EQ(word(132), k.points);
        // The fail path stops spawning.
        EXPECT_EQ(half(580) == 0 && word(684) == 0, k.fails);
    }
}

struct FailCase {
    uint32_t restart;  // G+488
    uint32_t segment;  // G+176
    bool jumps;
};

TEST(ScriptPoints, TheFailPathJumpsWithASegmentAndNoRestart)
{
    // All four combinations of a restart flag and a segment. Only a clear flag with a nonzero
    // segment jumps; the points and the spawn fields end at 0 in every row.
    const FailCase cases[] = {{0, 12, true}, {1, 12, false}, {0, 0, false}, {1, 0, false}};
    for (const FailCase& k : cases) {
        SCOPED_TRACE(std::to_string(k.restart) + " " + std::to_string(k.segment));
        boot();
        wr32(G + 132, 5);
        wr8(G + 488, k.restart);
        wr8(G + 176, k.segment);
        wr8(G + 400, 1);
        // 0x40 marks "no jump". A jump stores the segment number less one, so segment 12 would
        // leave 11 here.
        wr32(G + 64, 0x40);
        wr8(G + 88, 0);
        // The three bytes form one number, high byte first, so this takes 10 from 5 points and
        // must fail.
        op(23, {0, 0, 10});
        EXPECT_EQ(word(132), 0);
        EXPECT_EQ(half(580), 0);
        EXPECT_EQ(word(684), 0);
        EXPECT_EQ(word(64), k.jumps ? int32_t(k.segment - 1) : 0x40);
        EXPECT_EQ(byte(400), k.jumps ? 0u : 1u);
        if (k.jumps) {
            EXPECT_EQ(rd32(G + 52), script_segment_addr(g_img, int(k.segment)));
        }
        EXPECT_EQ(signals(), 0u);  // an immediate jump
    }
}

TEST(ScriptPoints, BonusAddsARandomAmountBelow128)
{
    // The answers carry bits above the low seven to show that the routine masks them. On top of
    // 100 + 500, 0x1234 adds 0x34, giving 652, 0xffff adds 127, giving 727, and 0x80 adds nothing.
    const uint32_t draws[] = {0, 0x1234, 0xffff, 0x80};
    for (uint32_t d : draws) {
        SCOPED_TRACE(d);
        boot();
        script_random({d});
        wr32(G + 140, 100);
        call(f_18f54, 500);
        EXPECT_EQ(word(140), int32_t(600 + (d & 127)));
        std::vector<DoubleCall> r = script_calls_of(RANDOM);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].r0, 7u);
        // r14 holds the return address, so these bounds show that the call came from inside the
        // bonus routine at its guest address.
        EXPECT_GE(r[0].r14, 0x218f54u);
        EXPECT_LT(r[0].r14, 0x218fd8u);
    }
}

TEST(ScriptPoints, ArgumentOpsAndTheFloor)
{
    boot();
    put_bytes(g_args, {0x01, 0x02, 0x03});
    EXPECT_EQ(call(f_18e20), 0x010203u);
    wr32(G + 132, 100);
    // The bytes 0, 1, 0 make 0x000100, so 256 is added to 100.
    op(8, {0, 0x01, 0x00});
    EXPECT_EQ(word(132), 356);
    op(24, {0x0a, 0x0b, 0x0c});
    EXPECT_EQ(word(148), 0x0a0b0c);
    // Op 76 raises the points to at least 30000: 29999 and -3 become 30000, while 45000 stays.
    for (int32_t start : {29999, 30000, 45000, -3}) {
        wr32(G + 132, uint32_t(start));
        op(76);
        EXPECT_EQ(word(132), std::max(start, 30000)) << start;
    }
}

// Rating.

struct RatingCase {
    int32_t hits, misses, rating;
};

TEST(ScriptRating, TalliesGiveTheRating)
{
    // The rows sit on the limits. 8 hits to 2 misses is exactly four to one and gives 0; 4 to 4
    // gives 1; 2 to 8 is exactly one to four and gives 2, and one more miss gives 3. No tallies at
    // all also give 3, and 1 with -1 covers a sum of zero.
    const RatingCase cases[] = {
        {0, 0, 3}, {8, 2, 0}, {5, 3, 1}, {3, 5, 2}, {1, 5, 3}, {4, 1, 0},
        {4, 4, 1}, {2, 8, 2}, {2, 9, 3}, {0, 5, 3}, {7, 0, 0}, {1, -1, 0},
    };
    for (const RatingCase& k : cases) {
        SCOPED_TRACE(std::to_string(k.hits) + " hits, " + std::to_string(k.misses) + " misses");
        boot();
        wr32(G + 240, uint32_t(k.hits));
        wr32(G + 244, uint32_t(k.misses));
        // 77 is no rating, so it shows that f_18718 writes nothing while the switch at G+124 is 0.
        // Op 73 then sets the switch and stores the rating in the same step.
        wr32(G + 120, 77);
        wr8(G + 124, 0);
        call(f_18718);
        EXPECT_EQ(word(120), 77);  // the rating is off
        op(73);
        EXPECT_EQ(byte(124), 1u);
        EXPECT_EQ(word(120), k.rating);
    }
}

struct RatingJumpCase {
    int32_t rating;
    uint8_t entry;
    bool jumps;
};

TEST(ScriptRating, Op72JumpsToTheRatingsSegment)
{
    // A jump needs a rating from 0 to 3 and a nonzero table entry. Rating 2 with entry 0 fails the
    // second condition, while -1, 4 and the lowest 32-bit value fail the first.
    const RatingJumpCase cases[] = {
        {0, 6, true}, {3, 9, true}, {2, 0, false}, {-1, 6, false}, {4, 6, false},
        {int32_t(0x80000000), 6, false},
    };
    for (const RatingJumpCase& k : cases) {
        SCOPED_TRACE(k.rating);
        boot();
        // Ops 28 to 31 write table entries 0 to 3 in that order, so the opcode follows from the
        // index.
        for (uint32_t r = 0; r < 4; r++)
            op(28 + r, {uint8_t(k.entry)});
        // The bytes beside the table hold segments too: a rating outside 0..3 must not reach them.
        wr8(g_ratings - 1, 5);
        wr8(g_ratings + 4, 5);
        wr32(G + 120, uint32_t(k.rating));
        wr8(G + 88, 1);
        wr32(G + 64, 0x40);
        op(72);
        EXPECT_EQ(signals(), k.jumps ? 1u : 0u);
        EXPECT_EQ(word(64), k.jumps ? k.entry - 1 : 0x40);
        if (k.jumps) {
            EXPECT_EQ(rd32(G + 92), script_segment_addr(g_img, k.entry));
            EXPECT_EQ(byte(88), 0u);
        }
    }
}

// Checkpoint.

TEST(ScriptCheckpoint, ResetSaveAndRestore)
{
    boot();
    op(59);
    EXPECT_EQ(byte(360), 7u);
    EXPECT_EQ(word(364), 30000);
    EXPECT_EQ(word(368), 0);
    EXPECT_EQ(byte(388), 1u);
    wr32(G + 132, 20000);
    wr32(G + 140, 777);
    // Only the low byte of the level is saved: 0x103 is kept as 3, and op 61 later brings back 3.
    wr32(G + 180, 0x103);
    // The tallies become 5 to 8 and G+140 is 777, yet the checkpoint stores zeros for them. The
    // restore below therefore clears these fields, while the points return to 20000.
    for (uint32_t i = 0; i < 4; i++)
        wr32(G + 240 + 4 * i, 5 + i);
    op(60, {9});
    EXPECT_EQ(byte(360), 9u);
    EXPECT_EQ(word(364), 20000);
    EXPECT_EQ(byte(388), 3u);
    EXPECT_EQ(word(368), 0);
    // Lose points and gain tallies, then restore.
    wr32(G + 132, 100);
    wr32(G + 180, 4);
    wr8(G + 464, 0);
    op(61);
    EXPECT_EQ(word(132), 20000);
    EXPECT_EQ(word(140), 0);
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(word(240 + 4 * i), 0);
    EXPECT_EQ(word(180), 3);
    EXPECT_EQ(byte(464), 1u);
    // The tallies come back as the signed upper half of their words.
    wr32(G + 372, 0xfffe1234);
    wr32(G + 384, 0x00071234);
    op(61);
    EXPECT_EQ(word(240), -2);
    EXPECT_EQ(word(252), 7);
    // The jumps to the checkpoint segment.
    wr8(G + 360, 3);
    op(77);
    EXPECT_EQ(rd32(G + 92), script_segment_addr(g_img, 3));
    EXPECT_EQ(signals(), 1u);
    // The signal count tells the two jumps apart: op 77 fills G+92 and sends one signal, op 62
    // fills G+52 and leaves the count at 1.
    op(62);
    EXPECT_EQ(rd32(G + 52), script_segment_addr(g_img, 3));
    EXPECT_EQ(signals(), 1u);
}

// Streak and choices.

TEST(ScriptChoices, TheStreakTurnsThroughZero)
{
    boot();
    std::vector<int32_t> seen;
    // f_18b24 counts up and f_18b74 counts down, but a step against the current sign lands on 0
    // first, so 3 goes to 0 and then to -1. The size of the streak doesn't matter: -4 also goes to
    // 0 in one step.
    for (GuestFn f : {f_18b24, f_18b24, f_18b24, f_18b74, f_18b74, f_18b74}) {
        call(f);
        seen.push_back(word(256));
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 0, -1, -2}));
    wr32(G + 256, uint32_t(-4));
    call(f_18b24);
    EXPECT_EQ(word(256), 0);
    wr32(G + 256, 3);
    call(f_18b74);
    EXPECT_EQ(word(256), 0);
}

struct ChoiceCase {
    const char* what;
    int op;
    std::function<void()> setup;
    uint32_t choice;
    int32_t streak;
};

// Ops 45 to 48 store 12 or 13 at G+0. Op 45 reads the upper half of the word at 340, so 0x0000ffff
// counts as no hit. Op 47 compares the tallies by a factor of four: 8 to 2 gives 12, 1 to 5 gives
// 13, and 3 to 5 satisfies neither. Op 48 acts at 3 or -3 and sets the streak back to 0. Op 49
// clears 12 and 13 but no other choice.
const ChoiceCase choice_cases[] = {
    {"45: no hit gives 12, streak down", 45, [] { wr8(G + 340, 0); wr8(G + 341, 0); }, 12, -1},
    {"45: a hit gives 13, streak up", 45, [] { wr8(G + 340, 0); wr8(G + 341, 1); }, 13, 1},
    {"45: the low half is not the count", 45, [] { wr32(G + 340, 0x0000ffff); }, 12, -1},
    {"45: a choice made stays", 45, [] { wr8(G + 0, 5); }, 5, 0},
    {"46: a junction missed gives 13, streak down", 46, [] { wr32(G + 252, 1); }, 13, -1},
    {"46: none missed gives 12, streak up", 46, [] { wr32(G + 252, 0); }, 12, 1},
    {"46: auto-pass A clears any choice", 46, [] { wr8(G + 0, 7); wr8(G + 492, 1); }, 0, 0},
    {"46: a choice made stays", 46, [] { wr8(G + 0, 7); wr32(G + 252, 1); }, 7, 0},
    {"47: hits four times the misses give 12", 47,
     [] { wr32(G + 240, 8); wr32(G + 244, 2); }, 12, -1},
    {"47: misses above four times the hits give 13", 47,
     [] { wr32(G + 240, 1); wr32(G + 244, 5); }, 13, 1},
    {"47: in between nothing", 47, [] { wr32(G + 240, 3); wr32(G + 244, 5); }, 0, 0},
    {"48: a streak of 3 gives 12", 48, [] { wr32(G + 256, 3); }, 12, 0},
    {"48: a streak of -3 gives 13", 48, [] { wr32(G + 256, uint32_t(-3)); }, 13, 0},
    {"48: a streak of 2 gives nothing", 48, [] { wr32(G + 256, 2); }, 0, 2},
    {"48: a streak of -2 gives nothing", 48, [] { wr32(G + 256, uint32_t(-2)); }, 0, -2},
    {"49: 12 is cleared", 49, [] { wr8(G + 0, 12); }, 0, 0},
    {"49: 13 is cleared", 49, [] { wr8(G + 0, 13); }, 0, 0},
    {"49: 7 stays", 49, [] { wr8(G + 0, 7); }, 7, 0},
};

TEST(ScriptChoices, ChoiceOps)
{
    for (const ChoiceCase& k : choice_cases) {
        SCOPED_TRACE(k.what);
        boot();
        // Every row has a setup, so there is no null check here as there is in the sweep. A row
        // with nullptr would throw.
        k.setup();
        op(uint32_t(k.op));
        EXPECT_EQ(byte(0), k.choice);
        EXPECT_EQ(word(256), k.streak);
    }
}

TEST(ScriptChoices, Op42ChoosesByTheDirection)
{
    // The second argument, 20, is the base, and the direction adds to it: 2 adds 0, 8 adds 1, 1
    // adds 2, and 4 or no direction adds 3. With several bits set, 2 and 8 win over 1: 3 gives 20
    // and 9 gives 21.
    const struct {
        uint8_t dir;
        uint32_t choice;
    } cases[] = {{8, 21}, {4, 23}, {2, 20}, {1, 22}, {3, 20}, {9, 21}, {0, 23}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.dir);
        boot();
        wr8(g_dirs + 3, k.dir);
        op(42, {3, 20});
        EXPECT_EQ(byte(0), k.choice);
        EXPECT_EQ(byte(428), k.dir);
    }
    boot();
    wr8(g_dirs + 1, 2);
    op(42, {1, 0xff});  // the choice is a byte
    EXPECT_EQ(byte(0), 0xffu);
    // Op 41 stores its choice directly and clears the direction at G+428, so the field must be
    // nonzero beforehand.
    wr8(G + 428, 4);
    op(41, {6});
    EXPECT_EQ(byte(0), 6u);
    EXPECT_EQ(byte(428), 0u);
}

// Junctions.

struct JunctionCase {
    const char* what;
    uint32_t call;    // G+412 (the junction's direction is 2, right)
    uint32_t pick;    // G+408
    uint32_t off;     // G+440
    uint32_t auto_a;  // G+492
    uint32_t channel;
    bool miss;
};

// A miss is a right call that was left or a wrong call that was followed. With no pick the
// junction counts as left, unless auto-pass A decides by the call. With the junction off the
// channel still depends on the pick, but no miss is recorded.
const JunctionCase junction_cases[] = {
    {"right call, followed", 2, 2, 0, 0, 3, false},
    {"wrong call, followed", 1, 2, 0, 0, 3, true},
    {"right call, left", 2, 4, 0, 0, 5, true},
    {"wrong call, left", 1, 4, 0, 0, 5, false},
    {"right call, no pick", 2, 0, 0, 0, 5, true},
    {"right call, no pick, auto-pass A", 2, 0, 0, 1, 3, false},
    {"wrong call, no pick, auto-pass A", 1, 0, 0, 1, 5, false},
    {"junction off, wrong call followed", 1, 2, 1, 0, 3, false},
    {"junction off, right call left", 2, 4, 1, 0, 5, false},
};

TEST(ScriptJunctions, Op4ResolvesTheCallAgainstThePick)
{
    for (const JunctionCase& k : junction_cases) {
        SCOPED_TRACE(k.what);
        boot();
        wr8(g_dirs, 2);
        wr8(G + 412, k.call);
        wr8(G + 408, k.pick);
        wr8(G + 440, k.off);
        wr8(G + 492, k.auto_a);
        // Start values that differ from the expected results, so that a field the op failed to
        // write can't pass by chance.
        wr8(G + 392, 1);
        wr8(G + 876, 1);
        wr8(G + 8, 4);
        op(4, {2 | 8, 3, 5});
        EXPECT_EQ(byte(392), k.channel);
        EXPECT_EQ(byte(8), 0u);  // the channel's set with the targets hidden
        for (uint32_t hide : {HIDE1, HIDE2}) {
            std::vector<DoubleCall> h = script_calls_of(hide);
            ASSERT_EQ(h.size(), 1u);
            EXPECT_GE(h[0].r14, 0x218988u);  // from the channel-and-hide routine
            EXPECT_LT(h[0].r14, 0x2189d4u);
        }
        // Channel 3 comes from the second argument and 5 from the third, so the expected channel
        // also tells whether the junction was followed. Following keeps the call at 412, and
        // leaving clears it.
        bool followed = k.channel == 3;
        EXPECT_EQ(byte(416), followed ? 9u : 0u);
        EXPECT_EQ(byte(412), followed ? k.call : 0u);
        EXPECT_EQ(byte(432), k.miss ? 1u : 0u);
        EXPECT_EQ(byte(404), k.miss ? 10u : 0u);
        EXPECT_EQ(byte(876), k.miss ? 0u : 1u);
    }
    // A channel of 0 leaves the channel and the targets alone.
    boot();
    wr8(G + 392, 6);
    wr8(G + 8, 4);
    op(4, {1, 0, 0});
    EXPECT_EQ(byte(392), 6u);
    EXPECT_EQ(byte(8), 4u);
    EXPECT_TRUE(script_calls_of(HIDE1).empty());
}

TEST(ScriptJunctions, Op10CountsTheJunction)
{
    // A miss adds to the tally at 252 and sets the second channel; anything else adds to 248 and
    // sets the first. After a counted miss spawning stops at level 2, or at level 1 with a
    // spawn-stop value of 6, but not at level 0 with 5. Auto-pass B makes a miss count as none, so
    // even level 5 leaves spawning on.
    const struct {
        const char* what;
        uint32_t miss, auto_b, level, stop;
        bool tally_b;
        bool spawn_off;
    } cases[] = {
        {"no miss", 0, 0, 5, 0, false, false},
        {"a miss at weapon level 1", 1, 0, 1, 0, true, false},
        {"a miss at weapon level 2", 1, 0, 2, 0, true, true},
        {"a miss with spawn-stop level 6", 1, 0, 1, 6, true, true},
        {"a miss with spawn-stop level 5", 1, 0, 0, 5, true, false},
        {"a miss under auto-pass B", 1, 1, 5, 0, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        boot();
        wr8(G + 432, k.miss);
        wr8(G + 404, 8);
        wr8(G + 496, k.auto_b);
        wr32(G + 180, k.level);
        wr8(G + 396, k.stop);
        wr32(G + 248, 2);
        wr32(G + 252, 4);
        wr8(G + 580, 0);
        wr8(G + 581, 7);
        wr32(G + 684, 7);
        wr8(G + 212, 1);
        wr8(G + 392, 9);
        op(10, {3, 5});
        EXPECT_EQ(word(248), k.tally_b ? 2 : 3);
        EXPECT_EQ(word(252), k.tally_b ? 5 : 4);
        EXPECT_EQ(byte(392), k.tally_b ? 5u : 3u);
        EXPECT_EQ(half(580), k.spawn_off ? 0 : 7);
        EXPECT_EQ(word(684), k.spawn_off ? 0 : 7);
        EXPECT_EQ(byte(212), k.spawn_off ? 0u : 1u);
        EXPECT_EQ(byte(404), 0u);
        EXPECT_EQ(byte(432), 0u);
    }
    // A channel of 0 is not set.
    boot();
    wr8(G + 392, 9);
    op(10, {0, 0});
    EXPECT_EQ(byte(392), 9u);
}

TEST(ScriptJunctions, SettingCallingAndSwitchingOff)
{
    boot();
    put_bytes(g_dirs, {0, 1, 4, 8});
    wr8(G + 404, 1);
    wr8(G + 408, 2);
    wr8(G + 432, 1);
    wr8(G + 440, 1);
    wr8(G + 412, 4);
    // The argument is an index into the direction table: entry 2 holds 4, and that value is copied
    // to entry 0. The junction fields were made nonzero above so that clearing them shows.
    op(19, {2});
    EXPECT_EQ(rd8(g_dirs), 4u);
    for (uint32_t f : {404u, 408u, 432u, 440u, 412u})
        EXPECT_EQ(byte(f), 0u) << f;
    wr8(G + 408, 2);
    op(21, {8});
    EXPECT_EQ(byte(412), 8u);
    EXPECT_EQ(byte(408), 0u);
    wr8(G + 404, 1);
    wr8(G + 408, 2);
    wr8(G + 432, 1);
    // Op 20 clears the same fields as op 19 except the one at 440, which it sets to 1 to mark the
    // junction as off.
    op(20);
    EXPECT_EQ(byte(440), 1u);
    for (uint32_t f : {404u, 408u, 432u, 412u})
        EXPECT_EQ(byte(f), 0u) << f;
}

// Channels.

TEST(ScriptChannels, ButtonsAndChannelOps)
{
    // Op 57 records in G+504 whether C was held and sets the channel only then. Op 58 takes its
    // first channel if that flag is set, C is down now or auto-pass B is on. Otherwise it takes
    // the second and runs the spawn check.
    const struct {
        const char* what;
        uint32_t pad;        // G+40 at op 57
        uint32_t pad_later;  // G+40 at op 58
        uint32_t auto_b;
        uint32_t after57, held57, after58;
        bool spawn_check;
    } cases[] = {
        {"C held at 57", PAD_C, 0, 0, 4, 1, 6, false},
        {"C not held", 0, 0, 0, 1, 0, 7, true},
        {"C pressed only at 58", 0, PAD_C, 0, 1, 0, 6, false},
        {"auto-pass B", 0, 0, 1, 1, 0, 6, false},
        {"A is not C", PAD_A, PAD_A, 0, 1, 0, 7, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        boot();
        wr8(G + 392, 1);
        wr8(G + 496, k.auto_b);
        // Level 3 is high enough for the spawn check to act, so the byte at 212 dropping to 0
        // shows that the check ran.
        wr32(G + 180, 3);
        wr8(G + 212, 1);
        wr32(G + 40, k.pad);
        op(57, {4});
        EXPECT_EQ(byte(392), k.after57);
        EXPECT_EQ(byte(504), k.held57);
        wr32(G + 40, k.pad_later);
        op(58, {6, 7});
        EXPECT_EQ(byte(392), k.after58);
        EXPECT_EQ(byte(212), k.spawn_check ? 0u : 1u);
    }
    // Op 57 stores a channel of 0; op 58 ignores one.
    boot();
    wr8(G + 392, 3);
    wr32(G + 40, PAD_C);
    op(57, {0});
    EXPECT_EQ(byte(392), 0u);
    wr8(G + 392, 3);
    op(58, {0, 0});
    EXPECT_EQ(byte(392), 3u);
    // Op 50 follows button A only, and also stores 0.
    wr32(G + 40, PAD_C);
    op(50, {5});
    EXPECT_EQ(byte(392), 3u);
    wr32(G + 40, PAD_A);
    op(50, {0});
    EXPECT_EQ(byte(392), 0u);
    // Ops 2, 3 and 66.
    wr8(G + 8, 1);
    wr8(G + 12, 2);
    // Op 3 changes the channel alone, op 2 also clears the bytes at 8 and 12, and op 66 sets FlagA
    // as well. FlagA is read before op 66 to show that the other two leave it at 0.
    op(3, {7});
    EXPECT_EQ(byte(392), 7u);
    EXPECT_EQ(byte(8), 1u);
    op(2, {8});
    EXPECT_EQ(byte(392), 8u);
    EXPECT_EQ(byte(8), 0u);
    EXPECT_EQ(byte(12), 0u);
    EXPECT_EQ(rd8(g_flag_a), 0u);
    op(66, {9});
    EXPECT_EQ(byte(392), 9u);
    EXPECT_EQ(rd8(g_flag_a), 1u);
}

// Random directions.

struct DrawCase {
    const char* what;
    std::vector<uint8_t> masks;
    std::vector<uint32_t> draws;  // the generator's answers
    std::vector<uint32_t> directions;
    size_t random_calls;
    uint32_t last;  // G+436 after
};

// The low two bits of a draw select the direction 1, 2, 4 or 8. With masks 2, 4, 8 and draws 0, 1,
// 0, 2, 3, each 0 means direction 1, which is outside the mask and is drawn again. A result equal
// to the last direction is drawn once more and then accepted: with mask 3, the draws 0, 0, 0, 1
// give 1, then 1 after one redraw, then 2.
const DrawCase draw_cases[] = {
    {"bits outside the mask are drawn again", {2, 4, 8}, {0, 1, 0, 2, 3}, {2, 4, 8}, 5, 8},
    {"a repeat is drawn again once", {3, 3, 3}, {0, 0, 1, 1, 1}, {1, 2, 2}, 5, 2},
    {"the redraw may repeat", {3, 3, 3}, {0, 0, 0, 1}, {1, 1, 2}, 4, 2},
    {"mask 1 always gives 1", {1, 1, 1}, {0, 0, 0, 0, 0}, {1, 1, 1}, 5, 1},
    {"the generator's high bits are not used", {4, 4, 4}, {0xfff2, 0xfffa, 7, 2, 6, 0xa},
     {4, 4, 4}, 6, 4},
    {"a mask without a direction draws nothing", {0, 0xf0, 2}, {1}, {0, 0, 2}, 1, 2},
};

TEST(ScriptDirections, Op43DrawsTheJunctionDirections)
{
    for (const DrawCase& k : draw_cases) {
        SCOPED_TRACE(k.what);
        boot();
        // 0 matches no direction, so the first draw can't count as a repeat. The tally of 3 below
        // must end at 0, since op 43 also resets it.
        wr8(G + 436, 0);
        wr32(G + 252, 3);
        script_random(k.draws);
        op(43, k.masks);
        std::vector<uint32_t> got = {rd8(g_dirs + 1), rd8(g_dirs + 2), rd8(g_dirs + 3)};
        EXPECT_EQ(got, k.directions);
        std::vector<DoubleCall> calls = script_calls_of(RANDOM);
        EXPECT_EQ(calls.size(), k.random_calls);
        for (const DoubleCall& d : calls) {
            EXPECT_EQ(d.r0, 2u);
            EXPECT_GE(d.r14, 0x219220u);
            EXPECT_LT(d.r14, 0x2192b8u);
        }
        EXPECT_EQ(byte(436), k.last);
        EXPECT_EQ(word(252), 0);
    }
}

TEST(ScriptDirections, AnEmptyMaskReturnsAtOnce)
{
    boot();
    wr8(G + 436, 4);
    // None of these masks has a bit among the low four. Without the early return the redraw loop
    // would never find a direction that fits, and the last direction must also survive.
    for (uint32_t mask : {0u, 0x10u, 0xf0u}) {
        EXPECT_EQ(call(f_19220, mask), 0u) << mask;
        EXPECT_TRUE(script_calls_of(RANDOM).empty());
        EXPECT_EQ(byte(436), 4u);
    }
}

// The one-line families.

TEST(ScriptOps, SettersAndFlags)
{
    boot();
    op(52, {7});
    EXPECT_EQ(byte(876), 1u);
    op(52, {0});
    EXPECT_EQ(byte(876), 0u);
    op(55, {0});
    EXPECT_EQ(byte(468), 0u);
    // Any nonzero argument is stored as 1, so 0x80 tests a value that a check of the low bit would
    // miss.
    op(55, {0x80});
    EXPECT_EQ(byte(468), 1u);
    op(56, {0xfe});
    EXPECT_EQ(rd32(G + 356) >> 16, 0xfeu);
    op(40, {0x81});
    EXPECT_EQ(half(580), 0x81);
    // Called directly, the setters get values wider than a byte and must keep the low byte: 0x1ff
    // becomes 0xff, and 0x304 becomes level 4. The results stay positive, with no sign extension
    // from bit 7.
    call(f_1913c, 0x1ff);
    EXPECT_EQ(half(580), 0xff);
    call(f_19180, 0x1ff);
    EXPECT_EQ(word(684), 0xff);
    call(f_19050, 0x304);
    EXPECT_EQ(word(180), 4);
    op(26, {0x90});
    EXPECT_EQ(word(684), 0x90);
    // The level is compared as a signed number. 0, 1 and 0xffffffff, which is -1, select the first
    // argument, and 2 and above select the second.
    for (uint32_t level : {0u, 1u, 2u, 3u, 4u, 0xffffffffu}) {
        wr32(G + 180, level);
        op(78, {11, 22});
        EXPECT_EQ(word(80), int32_t(level) <= 1 ? 11 : 22) << level;
    }
    op(68);
    EXPECT_EQ(byte(508), 2u);
    std::vector<DoubleCall> sounds = script_calls_of(PLAY_SOUND);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].r0, 1u);
    EXPECT_GE(sounds[0].r14, 0x2190f8u);
    EXPECT_LT(sounds[0].r14, 0x21913cu);
    op(65);
    EXPECT_EQ(rd8(g_flag_a), 1u);
    EXPECT_EQ(rd8(g_flag_b), 0u);
    op(75);
    EXPECT_EQ(rd8(g_flag_b), 1u);
    op(15, {6});
    EXPECT_EQ(byte(204), 0u);
    EXPECT_EQ(byte(208), 1u);
    EXPECT_EQ(byte(200), 6u);
    op(14);
    EXPECT_EQ(byte(204), 1u);
    EXPECT_EQ(byte(208), 0u);
}

TEST(ScriptOps, JumpFamilies)
{
    // Nine segments, because op 67 below jumps to segment 9.
    boot({{}, {}, {}, {}, {}, {}, {}, {}, {}});
    // Op 44: a1 the first time, a0 afterwards.
    std::vector<uint32_t> picks;
    for (int i = 0; i < 3; i++) {
        op(44, {5, 6});
        // G+64 holds the segment number less one, so adding 1 gives the number passed to the op.
        picks.push_back(uint32_t(word(64)) + 1);
    }
    EXPECT_EQ(picks, (std::vector<uint32_t>{6, 5, 5}));
    // Op 53: a0 the first time, the checkpoint segment afterwards.
    wr8(G + 360, 2);
    picks.clear();
    for (int i = 0; i < 2; i++) {
        op(53, {8});
        picks.push_back(uint32_t(word(64)) + 1);
    }
    EXPECT_EQ(picks, (std::vector<uint32_t>{8, 2}));
    // Three runs of op 44 and two of op 53, all deferred jumps that send one signal.
    EXPECT_EQ(signals(), 5u);
    // Op 67: a segment named twice in a row.
    wr32(G + 64, 0x40);
    // G+84 remembers the last segment named. The sequence 9, 8, 9 has no two equal neighbours, so
    // nothing jumps and 9 is left there. The next 9 matches, jumps at once and clears the memory,
    // so a further jump would again need two in a row.
    op(67, {9});
    op(67, {8});
    op(67, {9});
    EXPECT_EQ(word(64), 0x40);
    EXPECT_EQ(word(84), 9);
    op(67, {9});
    EXPECT_EQ(word(64), 8);
    EXPECT_EQ(word(84), 0);
    EXPECT_EQ(rd32(G + 52), script_segment_addr(g_img, 9));
    // Op 12 and op 54.
    wr8(G + 400, 1);
    // Op 12 jumps at once to segment 4 and clears G+400. Op 54 sets that byte again and leaves
    // segment 1 waiting in G+92, which the first op 25 below depends on.
    op(12);
    EXPECT_EQ(byte(400), 0u);
    EXPECT_EQ(word(64), 3);
    op(54);
    EXPECT_EQ(byte(400), 1u);
    EXPECT_EQ(word(64), 0);
    EXPECT_EQ(rd32(G + 92), script_segment_addr(g_img, 1));
    // Op 25 applies the pending script once.
    wr32(G + 120, 2);
    wr8(G + 124, 1);
    wr8(G + 396, 6);
    op(25);
    EXPECT_EQ(rd32(G + 52), script_segment_addr(g_img, 1));
    EXPECT_EQ(rd32(G + 92), 0u);
    EXPECT_EQ(word(120), -1);
    EXPECT_EQ(byte(124), 0u);
    EXPECT_EQ(byte(396), 0u);
    // The same values are set up again, but G+92 is now 0. Op 25 must then leave everything alone,
    // including the marker 0x1234 in G+52.
    wr32(G + 120, 2);
    wr8(G + 124, 1);
    wr8(G + 396, 6);
    wr32(G + 52, 0x1234);
    op(25);
    EXPECT_EQ(rd32(G + 52), 0x1234u);
    EXPECT_EQ(word(120), 2);
    EXPECT_EQ(byte(124), 1u);
    EXPECT_EQ(byte(396), 6u);
}

}  // namespace
