// Picture records through the dispatcher f_f860: the two header layouts, positions and centring,
// the register contract and frames, the palette and raw kinds, and the refusal of pictures that
// do not fit the frame buffer.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "runtime/rt_core.h"
#include "tests/support/guest_env.h"
#include "tests/support/picture_coder.h"

void f_f860(GuestContext* c);

namespace {

constexpr uint32_t SENTINEL = 0xffffffff;
constexpr uint32_t GUARD_WORDS = 512;
constexpr uint32_t RECORD = 0x980000;

struct Dispatch : testing::Test {
    std::mt19937 rng{99};
    OpTable table = standard_op_table();
    std::array<uint32_t, 256> colours{};

    void SetUp() override
    {
        guest_reset();
        colours = distinct_colours(rng);
        install_picture_guest(table, colours);
        fill_frame(SENTINEL, GUARD_WORDS);
    }

    // Runs f_f860 on a record at RECORD + align and checks its register contract and frame:
    // r0 = r1 = the result, r4 to r11 and r13 kept, and twelve frame words below the entry sp.
    GuestContext decode(const std::vector<uint8_t>& record, uint32_t align, int32_t x, int32_t y)
    {
        put_block(RECORD + align, record);
        GuestContext c = guest_context();
        for (int r = 4; r <= 12; r++)
            c.r[r] = uint32_t(rng());
        c.r[0] = RECORD + align;
        c.r[1] = TEST_FRAME;
        c.r[2] = uint32_t(x);
        c.r[3] = uint32_t(y);
        const GuestContext before = c;
        f_f860(&c);
        EXPECT_EQ(c.r[1], c.r[0]);
        for (int r = 4; r <= 11; r++)
            EXPECT_EQ(c.r[r], before.r[r]) << "r" << r;
        EXPECT_EQ(c.r[SP], before.r[SP]);
        const uint32_t words[12] = {before.r[0], before.r[1], before.r[2], before.r[3],
                                    before.r[6], before.r[7], before.r[8], before.r[9],
                                    before.r[FP], before.r[SP], before.r[LR], 0x20f870};
        for (uint32_t i = 0; i < 12; i++)
            EXPECT_EQ(rd32(before.r[SP] - 48 + 4 * i), words[i]) << "frame word " << i;
        return c;
    }

    static uint32_t param(int i) { return rd32(TEST_PIC_PARAMS + 4 * uint32_t(i)); }

    void expect_untouched()
    {
        std::vector<uint32_t> words(FRAME_WORDS + 2 * GUARD_WORDS);
        for (uint32_t i = 0; i < words.size(); i++)
            words[i] = rd32(TEST_FRAME - 4 * GUARD_WORDS + 4 * i);
        EXPECT_EQ(words, std::vector<uint32_t>(words.size(), SENTINEL)) << "frame written";
        for (uint32_t i = 0; i < 256; i++)
            EXPECT_EQ(rd32(TEST_COLOUR_TABLE + 4 * i), colours[i]) << "colour " << i;
    }
};

// Header bytes 8 to 11 and the caller's position become PicParams, for every record; records of
// an unknown type are then refused without reading or writing anything else.
TEST_F(Dispatch, HeaderLayoutsAndPositions)
{
    struct Case {
        const char* what;
        std::array<uint8_t, 4> header;
        int32_t x, y;
        int32_t params[8];  // mode, N, B, R, W, H, x, y
    };
    static const Case cases[] = {
        {"both centred", {0, 4, 3, 2}, -1, -1, {0, 4, 3, 2, 24, 8, 148, 56}},
        {"second layout", {2, 1, 1, 0}, 0, 0, {0, 1, 2, 1, 16, 4, 0, 0}},
        {"second layout, N from byte 10", {3, 2, 9, 0}, 4, 4, {0, 9, 3, 2, 24, 8, 4, 2}},
        {"mode 1", {1, 0, 1, 1}, 10, 20, {1, 0, 1, 1, 8, 4, 10, 10}},
        {"mode 255", {255, 0, 1, 1}, 0, 0, {255, 0, 1, 1, 8, 4, 0, 0}},
        {"x 0 is the left edge, line 7 line pair 3", {0, 0, 1, 1}, 0, 7, {0, 0, 1, 1, 8, 4, 0, 3}},
        {"any negative line centres", {0, 0, 1, 1}, 5, -3, {0, 0, 1, 1, 8, 4, 5, 58}},
        {"any negative column centres", {0, 0, 2, 2}, -7, 0, {0, 0, 2, 2, 16, 8, 152, 0}},
        {"wider and taller than the frame", {0, 0, 50, 40}, -1, -1,
         {0, 0, 50, 40, 400, 160, -40, -20}},
    };
    for (const Case& k : cases) {
        for (uint8_t type : {0x80, 0x84, 0x00}) {
            SCOPED_TRACE(testing::Message() << k.what << ", type " << int(type));
            GuestContext c = decode(picture_record(type, k.header, {0x12, 0x34}), 1, k.x, k.y);
            EXPECT_EQ(c.r[0], 0u);
            for (int i = 0; i < 8; i++)
                EXPECT_EQ(param(i), uint32_t(k.params[i])) << "PicParams +" << 4 * i;
            expect_untouched();
        }
    }
}

// A block-coded record decodes at its position whatever its alignment; the first header layout
// with mode 1 decodes as mode 0.
TEST_F(Dispatch, BlockCodedPicturesLandAtTheirPosition)
{
    struct Case {
        int32_t x, y;
        int blocks, rows;
        int at_x, at_y;
        uint8_t mode;
    };
    static constexpr Case cases[] = {
        {0, 7, 3, 2, 0, 3, 0},     {-1, -1, 40, 30, 0, 0, 1},  {-5, 200, 10, 5, 120, 100, 1},
        {296, -3, 3, 1, 296, 58, 1}, {312, 232, 1, 1, 312, 116, 0},
    };
    const BlockMix mix = {1, 2, 4, 50, 5};
    for (uint32_t align = 0; align < 4; align++) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << "at " << k.x << ", " << k.y << ", align " << align);
            fill_frame(SENTINEL, GUARD_WORDS);
            BlockPicture picture = random_picture(rng, table, k.blocks, k.rows, mix);
            picture.palette = {0x1111, 0x2222, 0x3333};
            const std::array<uint8_t, 4> header =
                k.mode ? std::array<uint8_t, 4>{k.mode, 3, uint8_t(k.blocks), uint8_t(k.rows)}
                       : std::array<uint8_t, 4>{uint8_t(k.blocks), uint8_t(k.rows), 3, 0};
            GuestContext c =
                decode(picture_record(0x81, header, encode_blocks(picture)), align, k.x, k.y);
            std::vector<uint32_t> expected(FRAME_WORDS, SENTINEL);
            std::array<uint32_t, 256> after = colours;
            reference_render(picture, table, after, expected, k.at_x, k.at_y, 0);
            EXPECT_EQ(c.r[0], 1u);
            EXPECT_EQ(frame_difference(read_frame(), expected), "");
            // f_f624 saved r6 and r7 (the caller's r5 and r4 by then) and, last, lr in its
            // eight words below f_f860's frame.
            const uint32_t sp = guest_context().r[SP] - 48;
            EXPECT_EQ(rd32(sp - 32), c.r[5]);
            EXPECT_EQ(rd32(sp - 28), c.r[4]);
            EXPECT_EQ(rd32(sp - 4), 0x20f95cu);
        }
    }
}

// A picture that does not fit the 320 × 240 frame buffer at its position is refused before
// anything is written, palette included; PicParams is still filled.
TEST_F(Dispatch, PicturesThatDoNotFitAreRefused)
{
    struct Case {
        const char* what;
        uint8_t type;
        std::array<uint8_t, 4> header;
        int32_t x, y;
    };
    static const Case cases[] = {
        {"no blocks per row", 0x81, {0, 2, 0, 3}, 0, 0},
        {"no block rows", 0x81, {4, 0, 2, 0}, 0, 0},
        {"wider than the frame, centred", 0x81, {0, 2, 50, 1}, -1, 0},
        {"taller than the frame, centred", 0x81, {0, 2, 1, 40}, 0, -1},
        {"past the right edge", 0x81, {0, 2, 2, 1}, 305, 0},
        {"past the bottom", 0x81, {0, 2, 1, 2}, 0, 226},
        {"a huge column", 0x81, {0, 2, 1, 1}, 0x7fffffff, 0},
        {"a huge line", 0x81, {0, 2, 1, 1}, 0, 0x7ffffffe},
        {"palette picture not centred", 0x82, {0, 2, 4, 2}, 0, 0},
        {"palette picture centred as blocks", 0x82, {0, 2, 4, 2}, -1, 0},
        {"palette picture past the bottom", 0x82, {0, 2, 4, 2}, 158, 238},
        {"raw picture not centred", 0x83, {0, 2, 1, 1}, 0, 0},
        {"raw picture past the bottom", 0x83, {0, 2, 1, 30}, -1, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::vector<uint8_t> coded(4096, 0x41);
        GuestContext c = decode(picture_record(k.type, k.header, coded), 0, k.x, k.y);
        EXPECT_EQ(c.r[0], 0u);
        expect_untouched();
        EXPECT_EQ(param(24 / 4), uint32_t(k.x < 0 ? (320 - 8 * int(param(2))) / 2 : k.x));
    }
}

// A palette or raw picture without columns or rows writes nothing and is decoded wherever it
// lies: a palette picture still loads its colours and doubles x.
TEST_F(Dispatch, PicturesWithNothingToDrawDecode)
{
    struct Case {
        const char* what;
        uint8_t type;
        std::array<uint8_t, 4> header;
        int32_t x, y;
        uint32_t colours;  // entries loaded
        uint32_t x_after;
    };
    static const Case cases[] = {
        {"palette without columns, centred", 0x82, {0, 5, 0, 3}, 160, 0, 5, 320},
        {"palette without rows", 0x82, {3, 0, 5, 0}, 160, 0, 5, 320},
        {"palette without columns, off centre", 0x82, {0, 5, 0, 3}, 17, 300, 5, 34},
        {"palette without columns, centred as blocks", 0x82, {0, 5, 0, 3}, -1, -1, 5, 320},
        {"raw without blocks per row", 0x83, {0, 5, 0, 2}, 3, 9, 0, 6},
        {"raw without block rows", 0x83, {2, 0, 5, 0}, -1, -1, 0, 304},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fill_frame(SENTINEL, GUARD_WORDS);
        const std::vector<uint8_t> coded = {0x00, 0x11, 0x02, 0x22, 0x03, 0x33, 0x04, 0x44,
                                            0x85, 0x55, 0x41, 0x41, 0x41, 0x41};
        GuestContext c = decode(picture_record(k.type, k.header, coded), 0, k.x, k.y);
        EXPECT_EQ(c.r[0], 1u);
        for (uint32_t i = 0; i < k.colours; i++)
            colours[i] = uint32_t(coded[2 * i]) << 8 | coded[2 * i + 1];
        expect_untouched();
        EXPECT_EQ(param(6), k.x_after);
    }
}

// A palette picture of no size sets the colours of the block-coded picture after it, which
// brings no palette of its own.
TEST_F(Dispatch, AnEmptyPalettePictureColoursTheNextPicture)
{
    const std::vector<uint8_t> palette = {0x12, 0x34, 0x56, 0x78, 0x0a, 0xbc};
    decode(picture_record(0x82, {0, 3, 0, 1}, palette), 0, 160, 0);
    for (uint32_t i = 0; i < 3; i++)
        colours[i] = uint32_t(palette[2 * i]) << 8 | palette[2 * i + 1];
    BlockPicture picture = random_picture(rng, table, 4, 3, {1, 2, 4, 50, 5});
    GuestContext c = decode(picture_record(0x81, {4, 3, 0, 0}, encode_blocks(picture)), 0, 0, 0);
    EXPECT_EQ(c.r[0], 1u);
    std::vector<uint32_t> expected(FRAME_WORDS, SENTINEL);
    std::array<uint32_t, 256> after = colours;
    reference_render(picture, table, after, expected, 0, 0, 0);
    EXPECT_EQ(frame_difference(read_frame(), expected), "");
}

TEST_F(Dispatch, PicturesAtTheFrameEdgesFit)
{
    BlockPicture picture;
    picture.blocks = 2;
    picture.rows = 3;
    for (int i = 0; i < 6; i++)
        picture.items.push_back({{}, {random_use(rng, table, 0x208938)}});
    const std::vector<uint8_t> record = picture_record(0x81, {0, 0, 2, 3}, encode_blocks(picture));
    GuestContext c = decode(record, 0, 304, 216);
    EXPECT_EQ(c.r[0], 1u);
    std::vector<uint32_t> expected(FRAME_WORDS, SENTINEL);
    reference_render(picture, table, colours, expected, 304, 108, 0);
    EXPECT_EQ(frame_difference(read_frame(), expected), "");
}

// Palette pictures: B columns of R line pairs from byte pairs, the first byte the even line.
TEST_F(Dispatch, PalettePicture)
{
    const std::vector<uint8_t> coded = {0x80, 0x01, 0x01, 0x23, 0x04, 0x56,  // palette, N = 3
                                        0, 1, 1, 0, 2, 9, 9, 2,              // line pair 10
                                        200, 0, 0, 200, 1, 1, 255, 2};       // line pair 11
    GuestContext c = decode(picture_record(0x82, {0, 3, 4, 2}, coded), 3, 158, 20);
    EXPECT_EQ(c.r[0], 1u);
    colours[0] = 0x8001;
    colours[1] = 0x0123;
    colours[2] = 0x0456;
    std::vector<uint32_t> expected(FRAME_WORDS, SENTINEL);
    for (int i = 0; i < 8; i++) {
        const uint8_t even = coded[6 + 2 * size_t(i)], odd = coded[7 + 2 * size_t(i)];
        expected[size_t(320 * (10 + i / 4) + 158 + i % 4)] = colours[even] << 16 | colours[odd];
    }
    EXPECT_EQ(frame_difference(read_frame(), expected), "");
    // Entries are zero-extended: the one with bit 15 set, on the odd line, leaves the even line
    // of its word alone.
    EXPECT_EQ(rd32(TEST_FRAME + 1280 * 11 + 4 * 158), colours[200] << 16 | 0x8001);
    EXPECT_EQ(param(6), 316u);
    // f_f72c kept r6 (the caller's r5 by then) and lr in its two-word frame.
    EXPECT_EQ(rd32(guest_context().r[SP] - 48 - 8), c.r[5]);
    EXPECT_EQ(rd32(guest_context().r[SP] - 48 - 4), 0x20f964u);
    for (uint32_t i = 0; i < 256; i++)
        EXPECT_EQ(rd32(TEST_COLOUR_TABLE + 4 * i), colours[i]);
}

// Raw pictures: W × H words already in the frame buffer's form, loaded as the ARM loads words.
TEST_F(Dispatch, RawPicture)
{
    struct Case {
        uint8_t blocks, rows;
        uint32_t align;
        int x, y;
    };
    static constexpr Case cases[] = {{1, 1, 0, 156, 58}, {10, 5, 0, 120, 50}, {40, 30, 0, 0, 0},
                                     {2, 1, 2, 152, 58}, {1, 2, 1, 156, 56}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << int(k.blocks) << " x " << int(k.rows) << " at align "
                                        << k.align);
        fill_frame(SENTINEL, GUARD_WORDS);
        const size_t words = size_t(32 * k.blocks * k.rows);
        std::vector<uint8_t> data(4 * words);
        for (uint8_t& b : data)
            b = uint8_t(rng());
        const std::vector<uint8_t> record = picture_record(0x83, {0, 7, k.blocks, k.rows}, data);
        GuestContext c = decode(record, k.align, -1, -1);
        EXPECT_EQ(c.r[0], 1u);
        // A word load from an address 1 or 2 bytes past a boundary is the aligned word rotated
        // right by 8 bits per byte.
        std::vector<uint8_t> memory(k.align, 0);
        memory.insert(memory.end(), record.begin(), record.end());
        std::vector<uint32_t> expected(FRAME_WORDS, SENTINEL);
        const int width = 8 * k.blocks;
        for (size_t i = 0; i < words; i++) {
            const size_t at = k.align + 12 + 4 * i;
            const size_t base = at & ~size_t(3);
            const uint32_t aligned = uint32_t(memory[base]) << 24 | memory[base + 1] << 16 |
                                     memory[base + 2] << 8 | memory[base + 3];
            const uint32_t word = std::rotr(aligned, int(8 * (at & 3)));
            expected[size_t(320 * (k.y + int(i) / width) + k.x + int(i) % width)] = word;
        }
        EXPECT_EQ(frame_difference(read_frame(), expected), "");
        EXPECT_EQ(param(6), uint32_t(2 * k.x));
    }
}

TEST_F(Dispatch, ModeAboveOneRefusesEveryKind)
{
    for (uint8_t type : {0x81, 0x82, 0x83}) {
        for (uint8_t mode : {2, 255}) {
            SCOPED_TRACE(testing::Message() << "type " << int(type) << ", mode " << int(mode));
            // Positions where each kind would fit.
            const int32_t x = type == 0x81 ? 0 : type == 0x82 ? 158 : -1;
            const std::vector<uint8_t> coded(4096, 0x41);
            GuestContext c = decode(picture_record(type, {mode, 3, 4, 1}, coded), 0, x, 0);
            EXPECT_EQ(c.r[0], 0u);
            expect_untouched();
        }
    }
}

}  // namespace
