// The HUD cel helpers: walking the chunks of a cel file, handing out cels, making the CCB of a
// frame, linking, placing, showing, the number displays, greying, and the loader.
#include <gtest/gtest.h>

#include "guest/functions.h"
#include "tests/support/cel_file.h"
#include "tests/support/guest_env.h"
#include "tests/support/hud_rig.h"
#include "tests/support/kernel_env.h"
#include "tests/support/os_spy.h"

namespace {

// Each test boots a fresh guest image, writes a hand-built cel file or bare CCB words into guest
// memory, runs a guest function on a register context and reads guest memory back. The walk and
// loader tests share one guest state block, reached through the pointer at 0x204b64: word 0 is the
// loaded buffer, word 1 the cursor. hud_put_file has to come before a walk, because it leaves that
// cursor at the start of the file. The loader tests also need the worker tasks started first, and
// they watch the OS calls through a spy. Scratch addresses such as 0x500000 are plain guest memory
// chosen by the tests.
constexpr uint32_t FILE_AT = 0x600000;
// The top five bits of the flag word at CCB offset 0. The three ABS bits say that the pointers at
// offsets 4 (next), 8 (source) and 12 (PLUT) are absolute addresses.
constexpr uint32_t SKIP = 0x80000000u, LAST = 0x40000000u, NPABS = 0x20000000u,
                   SPABS = 0x10000000u, PPABS = 0x08000000u;

// Works on a copy of the guest context, so no register change leaks into the next call. The stack
// pointer check catches a function that does not restore its frame. Only four arguments fit;
// f_4fdc takes more and is called by hand with the rest on the stack.
uint32_t call(GuestFn fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0)
{
    GuestContext c = guest_context();
    c.r[0] = a0;
    c.r[1] = a1;
    c.r[2] = a2;
    c.r[3] = a3;
    fn(&c);
    EXPECT_EQ(c.r[SP], guest_context().r[SP]);
    return c.r[0];
}

uint32_t cursor()
{
    return rd32(rd32(0x204b64) + 4);
}

// The filler is non-zero so that payload bytes cannot pass for the zero fill that ends a walk.
std::vector<uint8_t> payload(size_t n)
{
    return std::vector<uint8_t>(n, 0xee);
}

// The aliases below reuse this fixture under other names, so the tests are grouped into suites
// while all get the same boot.
struct Fixture : testing::Test {
    GuestImage img;
    void SetUp() override { hud_boot(img); }
};

using CelWalk = Fixture;

// A chunk's size includes its 8-byte header, and the next chunk starts at the size rounded up to a
// multiple of 4: 13 gives 16, 1023 gives 1024. Without the rounding the walk would read a tag from
// the padding.
TEST_F(CelWalk, ChunkSizesStepToTheNextWordBoundary)
{
    // A CCB chunk, a chunk of the given size, and the next cel's CCB chunk right behind it.
    static const struct {
        uint32_t size;
        uint32_t step;
    } cases[] = {{13, 16}, {16, 16}, {8, 8}, {9, 12}, {1023, 1024}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.size);
        std::vector<uint8_t> f;
        cf_chunk(f, chunk_tag(ChunkKind::Ccb), payload(80));
        uint32_t mid = cf_chunk(f, chunk_tag(ChunkKind::Unknown), payload(k.size - 8));
        uint32_t next = cf_chunk(f, chunk_tag(ChunkKind::Ccb), payload(80));
        // Checks the file builder first; a wrongly padded file would make the cursor check below
        // meaningless.
        ASSERT_EQ(next, mid + k.step);
        f.resize(f.size() + 64);
        hud_put_file(FILE_AT, f);
        EXPECT_EQ(call(f_4c40, 0), FILE_AT);
        EXPECT_EQ(cursor(), FILE_AT + next);
    }
}

// The low byte of the argument chooses between peeking (non-zero) and taking (zero). Taking
// answers the cel at the cursor and moves the cursor on to the next cel, or to the place where the
// walk had to stop.
TEST_F(CelWalk, PeekAdvanceSkipAndTheEnd)
{
    CelFile f;
    // The third field is the number of animation frames, with 0 for a plain cel.
    cf_cel(f, 0, {8, 8, 0, false, false, false, false, 0, true});  // then an unknown chunk
    cf_chunk(f.bytes, chunk_tag(ChunkKind::Extra), payload(5));
    cf_cel(f, 1, {8, 8, 3, true, true, true, false, 0, false});
    cf_cel(f, 2, {8, 8, 0, false, false, false, false, 0, false});
    // Taken before the zero fill is added, so it is the offset where the last walk has to stop.
    uint32_t end = uint32_t(f.bytes.size());
    f.bytes.resize(f.bytes.size() + 2048);  // the zero fill behind the file
    hud_put_file(FILE_AT, f.bytes);

    EXPECT_EQ(call(f_4c40, 1), FILE_AT + f.cels[0]);
    EXPECT_EQ(call(f_4c40, 0x101), FILE_AT + f.cels[0]) << "only the flag's byte counts";
    EXPECT_EQ(cursor(), FILE_AT);
    EXPECT_EQ(call(f_4c40, 0x100), FILE_AT + f.cels[0]);
    // The walk has passed the rest of cel 0, the unknown chunk and the extra chunk, whose size of
    // 13 is padded to 16.
    EXPECT_EQ(cursor(), FILE_AT + f.cels[1]);
    EXPECT_EQ(call(f_4c40, 0), FILE_AT + f.cels[1]) << "an animation's own chunk";
    // The CCB chunk inside the animation is not handed out as a cel of its own; the next one is
    // cel 2.
    EXPECT_EQ(call(f_4c40, 1), FILE_AT + f.cels[2]);
    EXPECT_EQ(call(f_4c40, 0), FILE_AT + f.cels[2]);
    // The walk past the last cel stops at the zero fill, and the cursor stays there.
    EXPECT_EQ(cursor(), FILE_AT + end);
    EXPECT_EQ(call(f_4c40, 0), 0u);
    EXPECT_EQ(call(f_4c40, 1), 0u);
    EXPECT_EQ(cursor(), FILE_AT + end);
}

TEST_F(CelWalk, ACursorNotAtACelAnswersZeroAndStays)
{
    CelFile f;
    cf_cel(f, 0, {8, 8, 2, false, false, false, false, 0, false});
    f.bytes.resize(f.bytes.size() + 64);
    hud_put_file(FILE_AT, f.bytes);
    // The recorded offset is that of the pixel data, so 8 is taken off to reach the chunk's
    // header.
    uint32_t pixels = FILE_AT + f.pixels[0][0] - 8;
    wr32(rd32(0x204b64) + 4, pixels);
    EXPECT_EQ(call(f_4c40, 0), 0u);
    EXPECT_EQ(cursor(), pixels);
    // An animation chunk not followed by a CCB chunk is no cel either.
    std::vector<uint8_t> g;
    cf_chunk(g, chunk_tag(ChunkKind::Anim), payload(4));
    cf_chunk(g, chunk_tag(ChunkKind::Pixels), payload(8));
    hud_put_file(FILE_AT, g);
    EXPECT_EQ(call(f_4c40, 0), 0u);
    EXPECT_EQ(cursor(), FILE_AT);
}

// The first three sizes are smaller than the 8-byte header. Size 7 matters because rounding would
// turn it into a passable 8, so the size has to be judged before it is rounded. 0xfffffff8 is -8
// when added to an address and would step back into the chunk before.
TEST_F(CelWalk, ChunksThatCannotBePassedEndEveryWalk)
{
    // Too few cels: the set-up's requests after the last cel find the zero fill; a chunk of
    // size 0 or a size that points backwards ends the walk instead of looping for ever.
    static const uint32_t bad_sizes[] = {0, 4, 7, 0xfffffff8};
    for (uint32_t size : bad_sizes) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> f;
        cf_chunk(f, chunk_tag(ChunkKind::Ccb), payload(80));
        // The last argument overrides the stored size only; the chunk still carries 8 real payload
        // bytes.
        uint32_t bad = cf_chunk(f, chunk_tag(ChunkKind::Extra), payload(8), size);
        cf_chunk(f, chunk_tag(ChunkKind::Ccb), payload(80));
        hud_put_file(FILE_AT, f);
        // The cel before the bad chunk is still handed out; only the step beyond it is stopped.
        EXPECT_EQ(call(f_4c40, 0), FILE_AT);
        EXPECT_EQ(cursor(), FILE_AT + bad);
        // The good CCB chunk behind the bad one stays out of reach, since its place cannot be
        // worked out.
        EXPECT_EQ(call(f_4c40, 0), 0u);
        EXPECT_EQ(cursor(), FILE_AT + bad);
        // The frame maker stops there too.
        std::vector<uint8_t> g;
        cf_chunk(g, chunk_tag(ChunkKind::Anim), payload(4));
        cf_chunk(g, chunk_tag(ChunkKind::Ccb), payload(80));
        cf_chunk(g, chunk_tag(ChunkKind::Pixels), payload(8), size);
        hud_put_file(FILE_AT, g);
        // Frame 0 is refused too, although its pixel chunk is the first one: a chunk with an
        // impossible size is not used at all.
        EXPECT_EQ(call(f_4d30, FILE_AT, 0), 0u);
        EXPECT_EQ(call(f_4d30, FILE_AT, 1), 0u);
    }
}

using CelFrames = Fixture;

// f_4d30 builds no copy: it patches the CCB inside the loaded file and answers its address. Asking
// for another frame therefore moves the source pointer for everyone who holds that CCB.
TEST_F(CelFrames, EveryFrameOfAnAnimationSharesOneCcb)
{
    CelFile f;
    cf_cel(f, 0, {8, 8, 3, true, true, true, false, 0, false});
    cf_cel(f, 1, {8, 8, 0, false, false, false, false, 0, false});
    f.bytes.resize(f.bytes.size() + 64);
    hud_put_file(FILE_AT, f.bytes);
    uint32_t ccb = FILE_AT + f.ccbs[0];
    uint32_t plut_chunk = ccb - 12 + 0;  // found below
    for (int frame = 0; frame < 3; frame++) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(call(f_4d30, FILE_AT + f.cels[0], uint32_t(frame)), ccb);
        EXPECT_EQ(rd32(ccb + 8), FILE_AT + f.pixels[0][size_t(frame)]);
        EXPECT_EQ(rd32(ccb) & (SPABS | PPABS), SPABS | PPABS);
    }
    // The PLUT chunk stands after one extra chunk: chunk + 12.
    plut_chunk = rd32(ccb + 12) - 12;
    // The stored pointer skips the 8-byte chunk header and the entry count word, so stepping back
    // 12 must land on the PLUT tag.
    EXPECT_EQ(rd32(plut_chunk), chunk_tag(ChunkKind::Plut));
    uint32_t source = rd32(ccb + 8);
    // Frames count from 0, so 3 is the first number refused for a three-frame animation.
    EXPECT_EQ(call(f_4d30, FILE_AT + f.cels[0], 3), 0u) << "frame count reached";
    EXPECT_EQ(call(f_4d30, FILE_AT + f.cels[0], 40), 0u);
    EXPECT_EQ(rd32(ccb + 8), source) << "a refused frame leaves the source";
    // A plain cel: every frame number is its one pixel chunk.
    uint32_t plain = FILE_AT + f.ccbs[1];
    for (uint32_t frame : {0u, 1u, 7u, 0xffffffffu}) {
        // Cleared before each call, or the value from the previous round would hide a missing
        // write.
        wr32(plain + 8, 0);
        EXPECT_EQ(call(f_4d30, FILE_AT + f.cels[1], frame), plain);
        EXPECT_EQ(rd32(plain + 8), FILE_AT + f.pixels[1][0]);
    }
}

TEST_F(CelFrames, ACelWithoutPlutKeepsTheStoredPointerAndFlag)
{
    CelFile f;
    cf_cel(f, 0, {8, 8, 0, false, false, true, false, 0, false});  // an extra chunk, no PLUT
    hud_put_file(FILE_AT, f.bytes);
    uint32_t ccb = FILE_AT + f.ccbs[0];
    // A marker pointer and a cleared flag, so that either being written shows up below.
    wr32(ccb + 12, 0x1234);
    wr32(ccb, rd32(ccb) & ~PPABS);
    EXPECT_EQ(call(f_4d30, FILE_AT + f.cels[0], 0), ccb);
    EXPECT_EQ(rd32(ccb + 12), 0x1234u);
    EXPECT_EQ(rd32(ccb) & PPABS, 0u);
    EXPECT_EQ(rd32(ccb + 8), FILE_AT + f.pixels[0][0]);
}

// The frame maker expects a CCB chunk, optionally behind an animation chunk, then a few optional
// chunks, then pixels. Anything else answers 0, which callers have to be ready for.
TEST_F(CelFrames, SequencesThatDoNotFitAnswerZero)
{
    // The kinds are listed in file order.
    static const struct {
        const char* what;
        std::vector<ChunkKind> kinds;
        uint32_t frame;
    } cases[] = {
        {"no CCB chunk", {ChunkKind::Pixels}, 0},
        {"animation without CCB", {ChunkKind::Anim, ChunkKind::Pixels}, 0},
        {"three extra chunks",
         {ChunkKind::Ccb, ChunkKind::Extra, ChunkKind::Extra, ChunkKind::Extra, ChunkKind::Pixels},
         0},
        {"no pixels", {ChunkKind::Ccb, ChunkKind::Plut, ChunkKind::Ccb}, 0},
        {"a foreign chunk among frames",
         {ChunkKind::Anim, ChunkKind::Ccb, ChunkKind::Pixels, ChunkKind::Unknown, ChunkKind::Pixels},
         2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> f;
        for (ChunkKind kind : k.kinds)
            cf_chunk(f, chunk_tag(kind), payload(kind == ChunkKind::Ccb ? 72 : 8));
        // The zero fill gives a walk that runs past the last chunk a defined end.
        f.resize(f.size() + 16);
        hud_put_file(FILE_AT, f);
        EXPECT_EQ(call(f_4d30, FILE_AT, k.frame), 0u);
    }
}

using CelLinks = Fixture;

// A view of a CCB in guest memory; it holds only the address, so each read sees the current words.
struct Ccb {
    uint32_t at;
    uint32_t flags() const { return rd32(at); }
    uint32_t next() const { return rd32(at + 4); }
};

// f_4eb4 inserts b behind a, and b takes over what a pointed to before, including the LAST or
// NPABS state that goes with it. Other flag bits of both stay as they were.
TEST_F(CelLinks, InsertAfterLastMidChainRelinkAndEnd)
{
    const uint32_t a = 0x500000, b = 0x500100, x = 0x500200, y = 0x500300;
    const uint32_t base = 0x00000600;  // other flag bits are kept
    struct Case {
        const char* what;
        uint32_t a_flags, a_next, b_flags, b_next;
        uint32_t arg_b;
        uint32_t want_a_flags, want_a_next, want_b_flags, want_b_next;
    };
    // In the first row 0x77 is a leftover next pointer behind a LAST flag, so it must not reach b:
    // b ends the chain with 0. The relink rows have a already pointing at b, and there b keeps its
    // own next pointer y. In the last row b's words must stay untouched.
    const Case cases[] = {
        {"a last", base | LAST, 0x77, base | SKIP, 0x99, b, base | NPABS, b, base | SKIP | LAST, 0},
        {"mid-chain", base | NPABS, x, base, 0x99, b, base | NPABS, b, base | NPABS, x},
        {"relink changes nothing", base | NPABS, b, base | NPABS, y, b, base | NPABS, b,
         base | NPABS, y},
        {"relink marks a's next absolute", base, b, base | NPABS, y, b, base | NPABS, b,
         base | NPABS, y},
        {"b = 0 ends the chain", base | NPABS, x, base, 0x99, 0, base | NPABS | LAST, 0, base, 0x99},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        put_words(a, {k.a_flags, k.a_next});
        put_words(b, {k.b_flags, k.b_next});
        call(f_4eb4, a, k.arg_b);
        EXPECT_EQ(Ccb{a}.flags(), k.want_a_flags);
        EXPECT_EQ(Ccb{a}.next(), k.want_a_next);
        EXPECT_EQ(Ccb{b}.flags(), k.want_b_flags);
        EXPECT_EQ(Ccb{b}.next(), k.want_b_next);
    }
    // Linking the same pair twice leaves a chain a -> b -> x unchanged.
    put_words(a, {LAST, 0});
    put_words(b, {LAST, 0});
    put_words(x, {LAST, 0});
    // Step by step: a -> x, then a -> b -> x. The third call has to notice that a already points
    // at b; a plain insert would copy a's next pointer into b and make b point at itself, a chain
    // without an end.
    call(f_4eb4, a, x);
    call(f_4eb4, a, b);
    call(f_4eb4, a, b);
    EXPECT_EQ(Ccb{a}.next(), b);
    EXPECT_EQ(Ccb{b}.next(), x);
    // b started as LAST but now stands mid-chain, so that flag had to go.
    EXPECT_EQ(Ccb{b}.flags(), NPABS);
    EXPECT_EQ(Ccb{x}.flags(), LAST);
}

TEST_F(CelLinks, CcbZeroIsNoCel)
{
    // A failed allocation leaves 0 where a CCB was expected: no helper writes at guest 0..67.
    uint32_t b = 0x500100;
    put_words(b, {LAST, 0x55});
    call(f_4eb4, 0, b);
    call(f_4eb4, 0, 0);
    call(f_4f5c, 0, 10, 20, 1);
    GuestContext c = guest_context();
    // Makes room for the three stack arguments; c is a local copy, so the stack pointer needs no
    // restoring.
    c.r[SP] -= 12;
    put_words(c.r[SP], {1, 2, 3});
    c.r[0] = 0;
    f_4fdc(&c);
    call(f_5038, 0, 0);
    call(f_5038, 0, 1);
    call(f_5080, 0, 0x1234);
    // Knocks out one digit cel of each number display, the first of five and the third of seven,
    // to show that a missing digit is skipped.
    wr32(rd32(0x205128), 0);
    wr32(rd32(0x2051bc) + 8, 0);
    call(f_50a8, 12345);
    call(f_5140, 1234567);
    for (uint32_t i = 0; i < 0x100; i += 4)
        EXPECT_EQ(rd32(i), 0u) << i;
    EXPECT_EQ(Ccb{b}.flags(), LAST);
    EXPECT_EQ(Ccb{b}.next(), 0x55u);
}

using CelPlace = Fixture;

// HDX at offset 24 is the horizontal step per pixel, so a negative one draws leftwards from the
// position. A flipped cel therefore starts at its right edge: x 10 plus the width 24 at offset 60
// gives 34. The function sets the sign outright instead of toggling it, so repeated calls do not
// flip back and forth.
TEST_F(CelPlace, FlipSetsTheSignOfHdxAndTheLeftEdge)
{
    const uint32_t ccb = 0x500000;
    put_words(ccb + 60, {24, 10});
    static const struct {
        int32_t hdx;
        uint32_t flip;
        int32_t want_hdx;
        uint32_t want_x;
    } cases[] = {
        {0x100000, 1, -0x100000, 34},  {-0x100000, 1, -0x100000, 34}, {-0x100000, 0, 0x100000, 10},
        {0x100000, 0, 0x100000, 10},   {0, 1, 0, 34},                 {0x80000, 0x100, 0x80000, 10},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.hdx);
        wr32(ccb + 24, uint32_t(k.hdx));
        call(f_4f5c, ccb, 10, uint32_t(-5), k.flip);
        EXPECT_EQ(int32_t(rd32(ccb + 24)), k.want_hdx);
        EXPECT_EQ(rd32(ccb + 16), k.want_x << 16);
        EXPECT_EQ(rd32(ccb + 20), uint32_t(-5) << 16);
    }
    // Twice flipped stays negative; unflipped turns positive again.
    wr32(ccb + 24, 0x100000);
    call(f_4f5c, ccb, 0, 0, 1);
    call(f_4f5c, ccb, 0, 0, 1);
    EXPECT_EQ(int32_t(rd32(ccb + 24)), -0x100000);
    call(f_4f5c, ccb, 0, 0, 0);
    EXPECT_EQ(int32_t(rd32(ccb + 24)), 0x100000);
}

// Whole pixel positions become 16.16 values. The horizontal steps come in as 16.16 and are stored
// as 12.20, hence the shift by 4: 0xb505 becomes 0xb5050. The vertical steps are stored unchanged.
TEST_F(CelPlace, DeltasShowAndSource)
{
    const uint32_t ccb = 0x500000;
    GuestContext c = guest_context();
    c.r[SP] -= 12;
    // The fifth to seventh arguments: the vertical part of the horizontal step, here -1.0, then
    // the two vertical steps.
    put_words(c.r[SP], {0xffff0000, 0x8000, 0x10000});
    c.r[0] = ccb;
    c.r[1] = 113;
    c.r[2] = uint32_t(-3);
    c.r[3] = 0x0000b505;
    f_4fdc(&c);
    EXPECT_EQ(rd32(ccb + 16), 113u << 16);
    EXPECT_EQ(rd32(ccb + 20), uint32_t(-3) << 16);
    EXPECT_EQ(rd32(ccb + 24), 0x000b5050u);
    EXPECT_EQ(rd32(ccb + 28), 0xfff00000u);
    EXPECT_EQ(rd32(ccb + 32), 0x8000u);
    EXPECT_EQ(rd32(ccb + 36), 0x10000u);
    wr32(ccb, 0x12345678);
    // Hiding sets only the SKIP bit, so 0x12345678 becomes 0x92345678 and showing brings the old
    // word back.
    call(f_5038, ccb, 0);
    EXPECT_EQ(rd32(ccb), 0x92345678u);
    call(f_5038, ccb, 0x200);
    EXPECT_EQ(rd32(ccb), 0x92345678u) << "only the flag's byte counts";
    call(f_5038, ccb, 1);
    EXPECT_EQ(rd32(ccb), 0x12345678u);
    call(f_5080, ccb, 0xabcdef0);
    EXPECT_EQ(rd32(ccb + 8), 0xabcdef0u);
}

using CelNumbers = Fixture;

// Both displays peel off digits by dividing by 10 and point each digit cel's source at an image. A
// cel goes blank once nothing is left of the value, so 105 keeps its inner zero, while 0 shows no
// digit at all.
TEST_F(CelNumbers, DigitsUnitsFirstLeadingZerosBlank)
{
    uint32_t images = rd32(0x205124);
    // Made-up image addresses 0x100 apart, so an address read back tells which image was chosen;
    // entry 10 is the blank.
    for (uint32_t d = 0; d < 11; d++)
        wr32(images + 4 * d, 0x700000 + 0x100 * d);
    // Points the digit tables at scratch CCBs with known addresses in place of the real ones.
    for (uint32_t i = 0; i < 5; i++)
        wr32(rd32(0x205128) + 4 * i, 0x510000 + 0x100 * i);
    for (uint32_t i = 0; i < 7; i++)
        wr32(rd32(0x2051bc) + 4 * i, 0x520000 + 0x100 * i);
    // Digits as shown, units first; 10 is the blank.
    static const struct {
        uint32_t value;
        uint32_t points[5];
        uint32_t bonus[7];
    } cases[] = {
        {0, {10, 10, 10, 10, 10}, {10, 10, 10, 10, 10, 10, 10}},
        {105, {5, 0, 1, 10, 10}, {5, 0, 1, 10, 10, 10, 10}},
        {123456, {6, 5, 4, 3, 2}, {6, 5, 4, 3, 2, 1, 10}},
        {10000000, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}},
        {0xffffffff, {5, 9, 2, 7, 6}, {5, 9, 2, 7, 6, 9, 4}},  // unsigned: 4294967295
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.value);
        call(f_50a8, k.value);
        call(f_5140, k.value);
        for (uint32_t i = 0; i < 5; i++)
            EXPECT_EQ(rd32(0x510000 + 0x100 * i + 8), 0x700000 + 0x100 * k.points[i]) << i;
        for (uint32_t i = 0; i < 7; i++)
            EXPECT_EQ(rd32(0x520000 + 0x100 * i + 8), 0x700000 + 0x100 * k.bonus[i]) << i;
    }
}

using CelGrey = Fixture;

// The table has one grey level for each of the 32 blue values, and that level is written to all
// three 5-bit colour fields.
TEST_F(CelGrey, EveryBlueBecomesItsGrey)
{
    uint32_t table = rd32(0x205214);
    for (uint32_t b = 0; b < 32; b++) {
        SCOPED_TRACE(b);
        // Red and green bits and bit 15 are replaced; only blue picks the grey.
        uint32_t p = 0x500000 + 2 * b;
        wr16(p, 0x8000 | 0x7fe0 | b);
        call(f_51d8, p);
        uint32_t g = rd8(table + b);
        EXPECT_EQ(rd16(p), (g << 10) | (g << 5) | g);
    }
}

// A packed row starts with its length in words less 2: 3 means 5 words, or 20 bytes. In a packet
// byte the top two bits give the type (0 end, 1 literal, 2 transparent, 3 repeat) and the low six
// the pixel count less 1, so 0x41 is a literal of 2. Transparent packets carry no pixel to
// convert.
TEST_F(CelGrey, PacketsOfAPackedCelAndRefusals)
{
    const uint32_t ccb = 0x500000, src = 0x501000;
    // Both bits are required: 0x200 marks packed data, and 0x00400000 says that the preamble
    // stands in the CCB and not in the data.
    const uint32_t flags = 0x00400000 | 0x200;
    // The row count is stored less 1 from bit 6 up, 0x10 marks uncoded pixels and 6 means 16 bits
    // per pixel.
    const uint32_t pre0 = (1u << 6) | 0x10 | 6;  // two rows
    // Row 0 (20 bytes): literal of 2, repeat of 3 (one pixel), transparent of 4, literal of 1,
    // end, and bytes after the end packet. Row 1 (8 bytes): a repeat, another repeat that ends
    // right at the row's end, no end packet; the bytes behind it belong to no row.
    const uint8_t rows[] = {0x00, 0x03, 0x41, 0x00, 0x01, 0x00, 0x02, 0xc2, 0x00, 0x03,
                            0x83, 0x40, 0x00, 0x04, 0x00, 0x55, 0x66, 0x77, 0x88, 0x99,
                            0x00, 0x00, 0xc5, 0x00, 0x05, 0xc0, 0x00, 0x06,
                            0x40, 0x00, 0x09};
    for (uint32_t i = 0; i < sizeof rows; i++)
        wr8(src + i, rows[i]);
    put_words(ccb, {flags, 0, src});
    wr32(ccb + 52, pre0);
    uint32_t table = rd32(0x205214);
    call(f_5238, ccb);
    // Packet bytes push pixels to odd addresses, so they are put together from single bytes, high
    // byte first.
    auto px = [](uint32_t a) { return rd8(a) << 8 | rd8(a + 1); };
    auto grey = [&](uint32_t b) {
        uint32_t g = rd8(table + b);
        return (g << 10) | (g << 5) | g;
    };
    EXPECT_EQ(px(src + 3), grey(1));
    EXPECT_EQ(px(src + 5), grey(2));
    EXPECT_EQ(px(src + 8), grey(3));
    EXPECT_EQ(px(src + 12), grey(4));
    EXPECT_EQ(rd8(src + 14), 0u) << "the end packet";
    EXPECT_EQ(rd8(src + 15), 0x55u) << "after the end packet";
    EXPECT_EQ(px(src + 23), grey(5));
    EXPECT_EQ(px(src + 26), grey(6));
    EXPECT_EQ(px(src + 29), 0x0009u) << "past the last row";
    EXPECT_EQ(rd8(src + 28), 0x40u);
    // Refusals: the message, and no pixel changes.
    os_spy({"kprintf"});
    // Each row breaks exactly one of the conditions that the accepted cel met.
    static const struct {
        const char* what;
        uint32_t flags, pre0;
    } refused[] = {{"unpacked", 0x00400000, pre0},
                   {"preamble in the data", 0x200, pre0},
                   {"8 bits per pixel", flags, (pre0 & ~7u) | 5},
                   {"coded", flags, pre0 & ~0x10u}};
    for (const auto& k : refused) {
        SCOPED_TRACE(k.what);
        os_spy_clear();
        // Puts the original bytes back, since the accepted run above has already greyed them.
        for (uint32_t i = 0; i < sizeof rows; i++)
            wr8(src + i, rows[i]);
        wr32(ccb, k.flags);
        wr32(ccb + 52, k.pre0);
        call(f_5238, ccb);
        for (uint32_t i = 0; i < sizeof rows; i++)
            EXPECT_EQ(rd8(src + i), rows[i]) << i;
        ASSERT_EQ(os_spy_calls().size(), 1u);
        EXPECT_EQ(os_spy_calls()[0].r[0], 0x2052a4u);
    }
}

using CelLoader = Fixture;

// The loader allocates whole 2048-byte blocks, so a length of 2049 needs 4096 bytes. The zeros
// behind the file's own bytes matter to the cel walk, which stops at them.
TEST_F(CelLoader, LoadsRoundedUpAndZeroFilled)
{
    static const uint32_t lengths[] = {1, 2048, 2049};
    static const uint32_t sizes[] = {2048, 2048, 4096};
    GuestContext c = guest_context();
    CelFile preset = hud_preset_file();
    hud_start_workers(&c, preset.bytes);
    uint32_t state = rd32(0x204b64);
    uint32_t desc = rd32(0x21b868);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(lengths[i]);
        std::vector<uint8_t> file(lengths[i], 0xab);
        // The reader worker serves these bytes, and the length in the descriptor has to agree with
        // them.
        hud_workers().file = file;
        wr32(desc + 4, lengths[i]);
        os_spy({"SendMsg"});
        os_spy_clear();
        call(f_4af0, rd32(hud_sr() + 4), desc);
        uint32_t buffer = rd32(state);
        ASSERT_NE(buffer, 0u);
        // A load also rewinds the cursor to the start of the new buffer.
        EXPECT_EQ(rd32(state + 4), buffer);
        EXPECT_EQ(rd8(buffer + lengths[i] - 1), 0xabu);
        if (lengths[i] < sizes[i]) {
            EXPECT_EQ(rd8(buffer + lengths[i]), 0u);
            EXPECT_EQ(rd8(buffer + sizes[i] - 1), 0u);
        }
        EXPECT_EQ(hud_allocations().back().size, sizes[i]);
        EXPECT_EQ(hud_allocations().back().flags, 0x40000u);
        std::vector<SpyCall> sends = os_spy_calls_of("SendMsg");
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ(sends[0].r[0], rd32(rd32(0x204c00)));
        EXPECT_EQ(sends[0].r[2], 12u);
        // The request lay in the loader's own frame, below the caller's stack.
        uint32_t request = sends[0].r[3];
        EXPECT_LT(request, guest_context().r[SP]);
        EXPECT_EQ(rd32(request), desc);
        EXPECT_EQ(rd32(request + 4), buffer);
    }
    EXPECT_EQ(hud_workers().reader_requests, 3);
}

TEST_F(CelLoader, AFailedAllocationKeepsTheCursor)
{
    GuestContext c = guest_context();
    hud_start_workers(&c, hud_preset_file().bytes);
    uint32_t state = rd32(0x204b64);
    // A marker value that shows whether the loader writes the cursor when it gets no memory.
    wr32(state + 4, 0x4444);
    os_spy({"kprintf", "SendMsg"});
    hud_fail_alloc(1);
    call(f_4af0, rd32(hud_sr() + 4), rd32(0x21b868));
    EXPECT_EQ(rd32(state), 0u);
    EXPECT_EQ(rd32(state + 4), 0x4444u);
    // The loader gives up after its message, so no request with a zero buffer reaches the reader.
    EXPECT_EQ(os_spy_names(), "kprintf");
    EXPECT_EQ(os_spy_calls()[0].r[0], 0x204b68u);
    EXPECT_EQ(hud_workers().reader_requests, 0);
}

// Without a delivered request no reply would ever come, so waiting would hang the caller. The
// buffer is kept all the same, and its zeros make later requests for cels answer 0.
TEST_F(CelLoader, AFailedSendDoesNotWaitForAReply)
{
    GuestContext c = guest_context();
    hud_start_workers(&c, hud_preset_file().bytes);
    uint32_t state = rd32(0x204b64);
    os_spy({"kprintf", "SendMsg", "oldWaitPort", "WaitPort"});
    // As a signed number this is -256, the error code expected in the log below.
    os_spy_answer("SendMsg", 0xffffff00);
    call(f_4af0, rd32(hud_sr() + 4), rd32(0x21b868));
    uint32_t buffer = rd32(state);
    ASSERT_NE(buffer, 0u);
    EXPECT_EQ(rd32(state + 4), buffer) << "the cursor at the empty buffer";
    EXPECT_EQ(os_spy_names(), "SendMsg kprintf");
    EXPECT_EQ(os_spy_calls()[1].r[0], 0x204c24u);
    EXPECT_EQ(os_spy_calls()[1].r[1], 0x204c04u);
    EXPECT_EQ(hud_log(), "syserr -256");
    EXPECT_EQ(call(f_4c40, 0), 0u) << "an empty buffer holds no cel";
}

}  // namespace
