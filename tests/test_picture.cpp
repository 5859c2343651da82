// The block-coded picture decoder f_f624 against the reference renderer: a seeded sweep over
// every operation, the palette, repeats, the abort, the results each call site rejects, and
// corrupt block codes that must stay inside their picture.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/rt_core.h"
#include "tests/support/guest_env.h"
#include "tests/support/picture_coder.h"

void f_f624(GuestContext* c);

namespace {

constexpr uint32_t SENTINEL = 0xffffffff;
constexpr uint32_t GUARD_WORDS = 2048;  // checked on either side of the frame buffer
constexpr uint32_t CODED = 0x980000;

constexpr uint32_t ABORT = 0x2088f0;
constexpr uint32_t SKIP_BLOCK = 0x2088f4;
constexpr uint32_t MASKED_BLOCK = 0x208938;
constexpr uint32_t CHECKERBOARD = 0x208d10;
constexpr uint32_t REGISTER_BLOCK = 0x208d68;
constexpr uint32_t ONE_REGION_HALF = 0x209b58;
constexpr uint32_t TWO_REGION_HALF = 0x209d50;
constexpr uint32_t ONE_REGION_QUARTER = 0x20dfcc;
constexpr uint32_t FOUR_SQUARE_QUARTER = 0x20f4dc;

bool guards_intact()
{
    for (uint32_t i = 1; i <= GUARD_WORDS; i++) {
        if (rd32(TEST_FRAME - 4 * i) != SENTINEL ||
            rd32(TEST_FRAME + 4 * (FRAME_WORDS - 1 + i)) != SENTINEL)
            return false;
    }
    return true;
}

struct BlockDecoder : testing::Test {
    std::mt19937 rng{20240611};
    OpTable table = standard_op_table();
    std::array<uint32_t, 256> colours{};

    void SetUp() override
    {
        guest_reset();
        colours = distinct_colours(rng);
        install_picture_guest(table, colours);
        fill_frame(SENTINEL, GUARD_WORDS);
    }

    OpUse use(uint32_t guest) { return random_use(rng, table, guest); }
    uint8_t repeat(uint32_t n) { return uint8_t(0x80 | n); }

    // Decodes the picture with f_f624 from CODED + align at column x, line pair y and checks
    // everything it leaves against the reference: the frame and the guard words around it, the
    // colour table, r0, r4, r5 (for a decoded picture), the kept registers and the frame words
    // on the guest stack.
    ReferenceResult check(const BlockPicture& picture, int x, int y, uint32_t align)
    {
        fill_frame(SENTINEL, GUARD_WORDS);
        put_block(CODED + align, encode_blocks(picture));
        put_pic_params(rng() % 2, uint32_t(picture.palette.size()), uint32_t(picture.blocks),
                       uint32_t(picture.rows), x, y);
        GuestContext c = guest_context();
        for (int r = 0; r <= 12; r++)
            c.r[r] = uint32_t(rng());
        c.r[1] &= 0x7fff;
        c.r[4] = CODED + align;
        c.r[5] = TEST_FRAME + 1280 * uint32_t(y) + 4 * uint32_t(x);
        const GuestContext before = c;
        f_f624(&c);

        std::vector<uint32_t> expected(FRAME_WORDS, SENTINEL);
        const ReferenceResult ref =
            reference_render(picture, table, colours, expected, x, y, before.r[1]);
        EXPECT_EQ(frame_difference(read_frame(), expected), "");
        EXPECT_TRUE(guards_intact());
        for (uint32_t i = 0; i < 256; i++)
            EXPECT_EQ(rd32(TEST_COLOUR_TABLE + 4 * i), colours[i]) << "colour " << i;
        EXPECT_EQ(c.r[0], ref.accepted ? 1u : 0u);
        EXPECT_EQ(c.r[4], before.r[4] + ref.consumed);
        if (ref.accepted) {
            EXPECT_EQ(c.r[5], before.r[5] + ref.advanced);
        }
        for (int r = 6; r <= 13; r++)
            EXPECT_EQ(c.r[r], before.r[r]) << "r" << r;
        // r6 to r12 and lr, upwards in the eight words below the entry stack pointer.
        for (int r = 6; r <= 12; r++)
            EXPECT_EQ(rd32(before.r[SP] - 32 + 4 * uint32_t(r - 6)), before.r[r])
                << "saved r" << r;
        EXPECT_EQ(rd32(before.r[SP] - 4), before.r[LR]);
        return ref;
    }
};

// Every operation many times, with distinct colours, random masks (and all 0 and all 1), coded
// pictures at every alignment, random sizes and positions, random operation tables, mixes of
// block forms and repeats, and now and then an abort.
TEST_F(BlockDecoder, SweepMatchesTheReference)
{
    static constexpr BlockMix mixes[] = {
        {1, 2, 4, 50, 8},
        {0, 1, 0, 0, 0},
        {0, 0, 1, 100, 3},
        {0, 0, 1, 0, 3},
        {3, 2, 3, 40, 15},
    };
    std::map<uint32_t, int> calls;
    for (int n = 0; n < 400; n++) {
        SCOPED_TRACE(testing::Message() << "picture " << n);
        table = shuffled_op_table(rng);
        colours = distinct_colours(rng);
        install_picture_guest(table, colours);
        const int blocks = 1 + int(rng() % 40);
        const int rows = 1 + int(rng() % 30);
        BlockPicture picture = random_picture(rng, table, blocks, rows, mixes[n % 5]);
        picture.palette.resize(rng() % 4 == 0 ? 0 : rng() % 256);
        for (uint16_t& pixel : picture.palette)
            pixel = uint16_t(rng() & 0x7fff);
        if (n % 4 == 3) {
            BlockItem& item = picture.items[rng() % picture.items.size()];
            const size_t at = rng() % item.ops.size();
            item.ops.resize(at + 1);
            item.ops[at] = use(ABORT);
        }
        const int x = int(rng() % uint32_t(320 - 8 * blocks + 1));
        const int y = int(rng() % uint32_t(120 - 4 * rows + 1));
        const ReferenceResult ref = check(picture, x, y, uint32_t(n % 4));
        EXPECT_EQ(ref.accepted, n % 4 != 3);
        for (const auto& [op, count] : ref.calls_by_op)
            calls[op] += count;
        if (HasFailure())
            break;
    }
    for (const BlockOpInfo& op : block_ops())
        EXPECT_GE(calls[op.guest], 100) << op.name;
}

TEST_F(BlockDecoder, PaletteEntriesOutlastThePicture)
{
    BlockPicture picture;
    picture.items = {{{}, {use(SKIP_BLOCK)}}};
    picture.palette = {0x0011, 0x0022, 0x8033, 0x7f44};
    check(picture, 0, 0, 1);
    const uint32_t loaded[] = {0x0011, 0x0022, 0x8033, 0x7f44};
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(rd32(TEST_COLOUR_TABLE + 4 * i), loaded[i]);
    // No palette leaves every entry; a shorter one overwrites only its own.
    picture.palette = {};
    check(picture, 0, 0, 2);
    picture.palette = {0x1234, 0x0567};
    picture.items = {{{}, {use(CHECKERBOARD)}}};
    check(picture, 8, 4, 3);
    EXPECT_EQ(rd32(TEST_COLOUR_TABLE + 8), 0x8033u);
    EXPECT_EQ(rd32(TEST_COLOUR_TABLE + 12), 0x7f44u);
    EXPECT_EQ(rd32(TEST_COLOUR_TABLE + 4 * 255), colours[255]);
}

// Pictures whose repeats are worked out by hand: how many calls they make and how many bytes
// they read, besides matching the reference.
TEST_F(BlockDecoder, Repeats)
{
    struct Case {
        const char* what;
        int blocks, rows;
        std::vector<BlockItem> items;
        int calls;
        uint32_t consumed;
    };
    const OpUse board = use(CHECKERBOARD);  // three bytes
    const OpUse other = use(MASKED_BLOCK);  // eleven bytes
    const std::vector<OpUse> split = {use(TWO_REGION_HALF), use(ONE_REGION_QUARTER),
                                      use(FOUR_SQUARE_QUARTER)};  // 9 + 5 + 11 bytes
    const Case cases[] = {
        {"four copies at three positions, the last dropped", 2, 2,
         {{{}, {use(SKIP_BLOCK)}}, {{repeat(2)}, {board}}}, 5, 5},
        {"n = 1 fills three positions from four bytes", 3, 1, {{{repeat(1)}, {board}}}, 4, 4},
        {"a repeat runs on across the row end", 3, 3,
         {{{}, {other}}, {{}, {other}}, {{repeat(3)}, {board}}, {{}, {other}}, {{}, {board}}},
         10, 11 + 11 + 1 + 3 + 11 + 3},
        {"nested prefixes OR their counts: (3 - 1) | 6 = 6", 8, 1,
         {{{repeat(1), repeat(4)}, {board}}, {{}, {other}}, {{}, {other}}}, 10, 2 + 3 + 22},
        {"nested prefixes OR their counts: (4 - 1) | 3 = 3", 5, 1,
         {{{repeat(2), repeat(1)}, {board}}, {{}, {other}}, {{}, {board}}}, 7, 2 + 3 + 11 + 3},
        {"a repeated code in halves and quarters", 2, 1, {{{repeat(0)}, split}}, 7, 1 + 25},
        {"a long repeat at the end is cut off", 3, 2, {{{}, {other}}, {{repeat(127)}, split}},
         2 + 5 * 3, 11 + 1 + 25},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        BlockPicture picture;
        picture.blocks = k.blocks;
        picture.rows = k.rows;
        picture.items = k.items;
        const ReferenceResult ref = check(picture, 16, 8, 1);
        EXPECT_TRUE(ref.accepted);
        EXPECT_EQ(ref.calls, k.calls);
        EXPECT_EQ(ref.consumed, k.consumed);
    }
}

// Results that a call site does not take end the decode with 0; what came before stays. The
// picture lies in the frame's bottom-right corner, so an operation drawn at a site too small
// for it would reach past the frame buffer into the guard words.
TEST_F(BlockDecoder, EachCallSiteRejectsWhatItDoesNotTake)
{
    struct Case {
        const char* what;
        std::vector<uint32_t> ops;
    };
    const Case cases[] = {
        {"a half after a top-left quarter", {ONE_REGION_QUARTER, ONE_REGION_HALF}},
        {"a whole block after a top-left quarter", {ONE_REGION_QUARTER, MASKED_BLOCK}},
        {"the block skip after a top-left quarter", {ONE_REGION_QUARTER, SKIP_BLOCK}},
        {"a repeat prefix after a top-left quarter", {ONE_REGION_QUARTER, 0x208918}},
        {"a whole block at the bottom half", {ONE_REGION_HALF, MASKED_BLOCK}},
        {"the register checkerboard at the bottom half", {TWO_REGION_HALF, REGISTER_BLOCK}},
        {"the block skip at the bottom half", {ONE_REGION_HALF, SKIP_BLOCK}},
        {"a repeat prefix at the bottom half", {ONE_REGION_HALF, 0x208918}},
        {"a half after a bottom-left quarter",
         {ONE_REGION_HALF, ONE_REGION_QUARTER, TWO_REGION_HALF}},
        {"a whole block after a bottom-left quarter",
         {ONE_REGION_HALF, FOUR_SQUARE_QUARTER, MASKED_BLOCK}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        BlockPicture picture;
        picture.blocks = 2;
        BlockItem bad;
        for (uint32_t op : k.ops)
            bad.ops.push_back(use(op));
        picture.items = {{{}, {use(MASKED_BLOCK)}}, bad, {{}, {use(MASKED_BLOCK)}}};
        EXPECT_FALSE(check(picture, 304, 116, 0).accepted);
    }
}

TEST_F(BlockDecoder, AbortEndsTheDecodeAtAnySite)
{
    const std::vector<std::vector<uint32_t>> cases = {
        {ABORT},
        {ONE_REGION_QUARTER, ABORT},
        {ONE_REGION_HALF, ABORT},
        {TWO_REGION_HALF, ONE_REGION_QUARTER, ABORT},
    };
    for (size_t n = 0; n < cases.size(); n++) {
        SCOPED_TRACE(testing::Message() << "abort as operation " << cases[n].size());
        BlockItem item;
        for (uint32_t op : cases[n])
            item.ops.push_back(use(op));
        BlockPicture picture;
        picture.blocks = 3;
        picture.items = {{{}, {use(MASKED_BLOCK)}}, item, {{}, {use(MASKED_BLOCK)}}};
        EXPECT_FALSE(check(picture, 40, 20, uint32_t(n)).accepted);
    }
    // Inside a repeat the first copy ends it; the next decode starts afresh.
    BlockPicture picture;
    picture.blocks = 4;
    picture.items = {{{repeat(3)}, {use(ABORT)}}};
    EXPECT_FALSE(check(picture, 0, 0, 0).accepted);
    picture.items = {{{repeat(3)}, {use(CHECKERBOARD)}}};
    EXPECT_TRUE(check(picture, 0, 0, 0).accepted);
}

// What each call site hands an operation: r14, the opcode in r0 (block and bottom half) or r1
// (the second quarters, with the first quarter's result still in r0), r4 just past the opcode
// and r9 the colour table. A probe in the function table stands in for four quarters.
struct SiteCall {
    uint32_t lr, r0, r1, opcode, r9;
    bool operator==(const SiteCall&) const = default;
};
std::vector<SiteCall> g_site_calls;

void probe_quarter(GuestContext* c)
{
    g_site_calls.push_back({c->r[LR], c->r[0], c->r[1], rd8(c->r[4] - 1), c->r[9]});
    c->r[0] = 1;
    c->r[5] += 16;
}

TEST_F(BlockDecoder, CallSitesHandOverReturnAddressAndOpcode)
{
    constexpr uint32_t PROBE = 0x20fa00;  // no recompiled function starts there
    install_functions_over({{PROBE, probe_quarter}});
    for (int opcode = 0x40; opcode < 0x44; opcode++)
        table.entry[opcode] = PROBE;
    install_picture_guest(table, colours);
    put_block(CODED, {0x40, 0x41, 0x42, 0x43});
    put_pic_params(0, 0, 1, 1, 0, 0);
    GuestContext c = guest_context();
    c.r[1] = 0x77;
    c.r[4] = CODED;
    c.r[5] = TEST_FRAME;
    f_f624(&c);
    EXPECT_EQ(c.r[0], 1u);
    EXPECT_EQ(c.r[5], TEST_FRAME + 5120);
    const std::vector<SiteCall> expected = {
        {0x20f6a0, 0x40, 0x77, 0x40, TEST_COLOUR_TABLE},
        {0x20f6b8, 1, 0x41, 0x41, TEST_COLOUR_TABLE},
        {0x20f6d0, 0x42, 0x41, 0x42, TEST_COLOUR_TABLE},
        {0x20f6e8, 1, 0x43, 0x43, TEST_COLOUR_TABLE},
    };
    EXPECT_EQ(g_site_calls, expected);
}

TEST_F(BlockDecoder, AnEntryOutsideTheFunctionTableEndsTheProgram)
{
    table.entry[0x40] = 0x20fa04;
    install_picture_guest(table, colours);
    put_block(CODED, {0x40});
    put_pic_params(0, 0, 1, 1, 0, 0);
    GuestContext c = guest_context();
    c.r[4] = CODED;
    c.r[5] = TEST_FRAME;
    EXPECT_EXIT(f_f624(&c), testing::ExitedWithCode(2), "^rt_call: unknown target 0020fa04\n$");
}

TEST_F(BlockDecoder, ModeAboveOneReadsAndWritesNothing)
{
    for (uint32_t mode : {2u, 255u}) {
        SCOPED_TRACE(mode);
        put_block(CODED, {0x12, 0x34, 0x56, 0x78});
        put_pic_params(mode, 2, 1, 1, 0, 0);
        GuestContext c = guest_context();
        c.r[4] = CODED;
        c.r[5] = TEST_FRAME;
        f_f624(&c);
        EXPECT_EQ(c.r[0], 0u);
        EXPECT_EQ(c.r[4], CODED);
        EXPECT_EQ(c.r[5], TEST_FRAME);
        EXPECT_EQ(rd32(TEST_COLOUR_TABLE), colours[0]);
        EXPECT_EQ(read_frame(), std::vector<uint32_t>(FRAME_WORDS, SENTINEL));
    }
}

// Corrupt block codes (random bytes, so any operation at any site and repeats of any length)
// in pictures that touch the frame buffer's edges: whatever the decode does, it writes only
// inside its picture and the colour entries of its palette, and it ends.
TEST_F(BlockDecoder, CorruptCodesStayInsideThePicture)
{
    for (int n = 0; n < 300; n++) {
        SCOPED_TRACE(testing::Message() << "stream " << n);
        fill_frame(SENTINEL, GUARD_WORDS);
        install_picture_guest(table, colours);
        const int blocks = 1 + int(rng() % 40);
        const int rows = 1 + int(rng() % 30);
        const int x = n % 2 ? 320 - 8 * blocks : 0;
        const int y = n % 3 ? 120 - 4 * rows : 0;
        const uint32_t palette = rng() % 8;
        std::vector<uint8_t> bytes(4096);
        for (uint8_t& b : bytes)
            b = uint8_t(rng());
        put_block(CODED + uint32_t(n % 4), bytes);
        put_pic_params(0, palette, uint32_t(blocks), uint32_t(rows), x, y);
        GuestContext c = guest_context();
        c.r[4] = CODED + uint32_t(n % 4);
        c.r[5] = TEST_FRAME + 1280 * uint32_t(y) + 4 * uint32_t(x);
        f_f624(&c);
        EXPECT_TRUE(guards_intact());
        const std::vector<uint32_t> frame = read_frame();
        for (uint32_t i = 0; i < FRAME_WORDS; i++) {
            const int col = int(i % 320), pair = int(i / 320);
            const bool inside =
                col >= x && col < x + 8 * blocks && pair >= y && pair < y + 4 * rows;
            if (!inside && frame[i] != SENTINEL) {
                ADD_FAILURE() << "written outside the picture at column " << col << ", line pair "
                              << pair;
                break;
            }
        }
        for (uint32_t i = palette; i < 256; i++)
            EXPECT_EQ(rd32(TEST_COLOUR_TABLE + 4 * i), colours[i]);
        if (HasFailure())
            break;
    }
}

}  // namespace
