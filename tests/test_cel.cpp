// The cel engine: placement and scaling, clipping, transparency, pixel depths and PLUT banks,
// packed and unpacked rows, the left/right form, the chain walk with its flags and cap, the
// continuation position, culling, MapCel and the crosshair capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices/hle_gfx.h"
#include "runtime/hle.h"
#include "runtime/rt_core.h"
#include "tests/support/gfx_env.h"
#include "tests/support/guest_env.h"
#include "tests/support/host.h"
#include "tests/support/kernel_env.h"

namespace {

constexpr uint32_t A = 0x7c00, B = 0x03e0, C = 0x001f, D = 0x7fff, HIGH = 0x8000;
const std::vector<uint32_t> LEGEND = {A, B, C, D, HIGH};

constexpr uint32_t CCB0 = 0x3c0000, CCB1 = 0x3c0100, CCB2 = 0x3c0200, CCB3 = 0x3c0300;
constexpr uint32_t SRC = 0x3d0000, PLUT = 0x3e0000;

struct CelEngine : testing::Test {
    TestScreen s;
    void SetUp() override
    {
        kernel_boot();
        s = make_screen(8, 8);
    }
    uint32_t draw(uint32_t ccb) { return gfx_call("kDrawCels", uint32_t(s.bitmap), ccb); }
    std::vector<std::string> picture(int columns = 6, int rows = 4)
    {
        return frame_picture(s.buf, 8, columns, rows, LEGEND);
    }
    // A black frame with the bitmap's own clip, for the next case of a table.
    void clear()
    {
        fill(0);
        gfx_call("kSetClipWidth", uint32_t(s.bitmap), 8);
        gfx_call("kSetClipHeight", uint32_t(s.bitmap), 8);
    }
    void fill(uint32_t colour)
    {
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                set_frame_pixel(s.buf, 8, x, y, colour);
    }
};

// Writes 16-bit pixels row by row, each row at its own stride.
void put_rows16(uint32_t src, int per_row, int rows, int stride, const uint16_t* pixels)
{
    for (int r = 0; r < rows; r++)
        for (int i = 0; i < per_row; i++)
            wr16(src + uint32_t(r * stride + i * 2), pixels[r * per_row + i]);
}

}  // namespace

TEST_F(CelEngine, SixteenBitCelsAgainstExpectedPictures)
{
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t x, y, hdx, hdy, vdx, vdy;
        int per_row, rows, stride, skip;
        int clip_w, clip_h;  // 0: the bitmap's
        uint32_t fill;
        uint16_t pixels[9];
        const char* expect[4];
    };
    static constexpr uint32_t P = F_PLAIN;
    static constexpr Case cases[] = {
        {"one to one", P, 1 * ONE, 1 * ONE, ONE, 0, 0, ONE, 2, 2, 8, 0, 0, 0, 0,
         {A, B, C, D}, {"......", ".ab...", ".cd...", "......"}},
        {"twice the size", P, 0, 0, 2 * ONE, 0, 0, 2 * ONE, 2, 2, 8, 0, 0, 0, 0,
         {A, B, C, D}, {"aabb..", "aabb..", "ccdd..", "ccdd.."}},
        {"half steps fill single pixels", P, 0, 0, ONE / 2, 0, 0, ONE, 4, 1, 8, 0, 0, 0, 0,
         {A, B, C, D}, {"bd....", "......", "......", "......"}},
        {"left of and above the frame", P, -ONE, -ONE, ONE, 0, 0, ONE, 2, 2, 8, 0, 0, 0, 0,
         {A, B, C, D}, {"d.....", "......", "......", "......"}},
        {"beyond the clip size", P, 1 * ONE, 0, ONE, 0, 0, ONE, 3, 3, 8, 0, 3, 2, 0,
         {A, B, C, A, B, C, A, B, C}, {".ab...", ".ab...", "......", "......"}},
        {"colours 0 and 0x8000 are transparent", P, 0, 0, ONE, 0, 0, ONE, 2, 2, 8, 0, 0, 0, D,
         {A, 0, HIGH, B}, {"adddd", "dbddd", "ddddd", "ddddd"}},
        {"the background flag draws them", P | F_BGND, 0, 0, ONE, 0, 0, ONE, 2, 2, 8, 0, 0, 0, D,
         {A, 0, HIGH, B}, {"a.ddd", "ebddd", "ddddd", "ddddd"}},
        {"mirrored, allowed", P, 3 * ONE, 0, -ONE, 0, 0, ONE, 2, 1, 8, 0, 0, 0, 0,
         {A, B}, {".ba...", "......", "......", "......"}},
        {"mirrored, culled without bit 17", P & ~F_ACCW, 3 * ONE, 0, -ONE, 0, 0, ONE, 2, 1, 8, 0,
         0, 0, 0, {A, B}, {"......", "......", "......", "......"}},
        {"turned, culled without bit 18", P & ~F_ACW, 2 * ONE, 0, 0, ONE, -ONE, 0, 2, 1, 8, 0,
         0, 0, 0, {A, B}, {"......", "......", "......", "......"}},
        {"turned a quarter, allowed", P & ~F_ACCW, 2 * ONE, 0, 0, ONE, -ONE, 0, 2, 2, 8, 0, 0, 0,
         0, {A, B, C, D}, {"ca....", "db....", "......", "......"}},
        {"skipped pixels do not move the row", P, 0, 0, ONE, 0, 0, ONE, 3, 1, 8, 1, 0, 0, 0,
         {A, B, C}, {"bc....", "......", "......", "......"}},
        {"rows at their stride", P, 0, 0, ONE, 0, 0, ONE, 2, 2, 12, 0, 0, 0, 0,
         {A, B, C, D}, {"ab....", "cd....", "......", "......"}},
        {"without the size group every pixel lands on the start",
         (P & ~F_LDSIZE) | F_LDPIXC, 2 * ONE, ONE, 0, 0, 0, 0, 3, 1, 8, 0, 0, 0, 0,
         {A, B, C}, {"......", "..c...", "......", "......"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        if (k.fill)
            fill(k.fill);
        if (k.clip_w) {
            gfx_call("kSetClipWidth", uint32_t(s.bitmap), uint32_t(k.clip_w));
            gfx_call("kSetClipHeight", uint32_t(s.bitmap), uint32_t(k.clip_h));
        }
        put_rows16(SRC, k.per_row, k.rows, k.stride, k.pixels);
        Cel cel{k.flags, 0, SRC, 0, k.x, k.y, k.hdx, k.hdy, k.vdx, k.vdy, 0, 0, 0x1f001f00,
                pre0_of(6, k.rows, true, k.skip), pre1_of(k.per_row, k.stride, 16)};
        put_cel(CCB0, cel);
        EXPECT_EQ(draw(CCB0), 0u);
        std::vector<std::string> want(k.expect, k.expect + 4);
        EXPECT_EQ(picture(int(want[0].size())), want);
    }
}

TEST_F(CelEngine, DecodesEveryDepthThroughItsPlutBank)
{
    // A full PLUT loaded once by a 16-bit coded cel drawn outside the frame; the cels of the table
    // load nothing and so read the banks of that PLUT.
    for (int i = 0; i < 32; i++)
        wr16(PLUT + uint32_t(i) * 2, 0x4000u | uint32_t(i));
    put_cel(CCB0, Cel{F_PLAIN | F_LDPLUT, 0, SRC, PLUT, -100 * ONE, 0, ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(6, 1), pre1_of(1, 8, 16)});
    ASSERT_EQ(draw(CCB0), 0u);

    struct Case {
        const char* name;
        int code;
        bool uncoded;
        uint32_t bank;  // flags bits 0-3
        uint32_t value;
        uint32_t colour;
    };
    static constexpr Case cases[] = {
        {"1 bit, bank 5, value 0", 1, false, 5, 0, 0x400a},
        {"1 bit, bank 5, value 1", 1, false, 5, 1, 0x400b},
        {"1 bit, code 0", 0, false, 15, 1, 0x401f},
        {"2 bits, bank bits 1-3", 2, false, 7, 3, 0x400f},
        {"4 bits, bank bit 3", 3, false, 8, 5, 0x4015},
        {"4 bits, low bank bits ignored", 3, false, 7, 5, 0x4005},
        {"6 bits, bit 5 sets bit 15", 4, false, 0, 0x25, 0xc005},
        {"6 bits, bit 5 clear", 4, false, 0, 0x05, 0x4005},
        {"8 bits coded takes the low 5 bits", 5, false, 0, 0xe3, 0x4003},
        {"8 bits uncoded, all ones", 5, true, 0, 0xff, 0x7398},
        {"8 bits uncoded, one of each", 5, true, 0, 0x25, 0x1088},
        {"16 bits coded keeps bit 15", 6, false, 0, 0x8003, 0xc003},
        {"16 bits uncoded is the colour", 6, true, 0, 0x1234, 0x1234},
        {"code 7 reads one bit", 7, false, 0, 1, 0x4001},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        static constexpr int bpps[8] = {1, 1, 2, 4, 6, 8, 16, 1};
        mem_fill(SRC, 0, 16);
        BitWriter src{SRC};
        src.put(bpps[k.code], k.value);
        set_frame_pixel(s.buf, 8, 0, 0, 0);
        put_cel(CCB1, Cel{F_PLAIN | k.bank, 0, SRC, PLUT, 0, 0, ONE, 0, 0, ONE, 0, 0, 0,
                          pre0_of(k.code, 1, k.uncoded), pre1_of(1, 8, bpps[k.code])});
        ASSERT_EQ(draw(CCB1), 0u);
        EXPECT_EQ(frame_pixel(s.buf, 8, 0, 0), k.colour);
    }
}

TEST_F(CelEngine, PlutLoadCopiesOnlyTheDepthsEntries)
{
    for (int i = 0; i < 32; i++)
        wr16(PLUT + uint32_t(i) * 2, 0x1000u | uint32_t(i));
    wr16(PLUT + 0x40, A);  // a 2-entry PLUT for the 1-bit cel
    wr16(PLUT + 0x42, B);
    put_cel(CCB0, Cel{F_PLAIN | F_LDPLUT, 0, SRC, PLUT, -100 * ONE, 0, ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(6, 1), pre1_of(1, 8, 16)});
    draw(CCB0);
    wr8(SRC, 0x40);  // values 0, 1
    put_cel(CCB1, Cel{F_PLAIN | F_LDPLUT, 0, SRC, PLUT + 0x40, 0, 0, ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(1, 1), pre1_of(2, 8, 1)});
    draw(CCB1);
    EXPECT_EQ(picture(2, 1), std::vector<std::string>{"ab"});
    // Entry 2 still holds what the first cel loaded.
    wr8(SRC, 0xc0);
    put_cel(CCB2, Cel{F_PLAIN, 0, SRC, 0, 0, ONE, ONE, 0, 0, ONE, 0, 0, 0, pre0_of(2, 1),
                      pre1_of(1, 8, 2)});
    draw(CCB2);
    EXPECT_EQ(frame_pixel(s.buf, 8, 0, 1), 0x1003u);
}

TEST_F(CelEngine, RelativePointersAndPreambleInTheSourceData)
{
    // CCB0 reaches CCB1, its source and its PLUT by offsets; CCB1 keeps its preamble in front of
    // its pixels.
    wr16(PLUT, 0);
    wr16(PLUT + 2, C);
    wr8(SRC, 0x80);
    put_cel(CCB0, Cel{(F_PLAIN & ~(F_NPABS | F_SPABS | F_PPABS | F_LAST)) | F_LDPLUT,
                      CCB1 - (CCB0 + 8), SRC - (CCB0 + 12), PLUT - (CCB0 + 16), 0, 0, ONE, 0, 0,
                      ONE, 0, 0, 0, pre0_of(1, 1), pre1_of(1, 8, 1)});
    uint32_t data = SRC + 0x100;
    put_words(data, {pre0_of(6, 1, true), pre1_of(2, 8, 16)});
    wr16(data + 8, A);
    wr16(data + 10, B);
    put_cel(CCB1, Cel{F_PLAIN & ~F_CCBPRE, 0, data, 0, 2 * ONE, 0, ONE, 0, 0, ONE, 0, 0, 0, 0, 0});
    EXPECT_EQ(draw(CCB0), 0u);
    EXPECT_EQ(picture(4, 1), std::vector<std::string>{"c.ab"});
}

TEST_F(CelEngine, PackedRowsWithEveryPacket)
{
    // 16-bit uncoded rows: a 16-bit offset field, then packets of a 2-bit type and a 6-bit count.
    BitWriter w{SRC};
    // Row 0 (12 bytes): literal A B, transparent 1, repeat C twice, end.
    w.put(16, 1);
    w.put(2, 1), w.put(6, 1), w.put(16, A), w.put(16, B);
    w.put(2, 2), w.put(6, 0);
    w.put(2, 3), w.put(6, 1), w.put(16, C);
    w.put(2, 0), w.put(6, 0);
    w.align(4);
    // Row 1 (8 bytes, no end packet): repeat D three times, literal C; the row ends when its
    // bytes are used up.
    w.put(16, 0);
    w.put(2, 3), w.put(6, 2), w.put(16, D);
    w.put(2, 1), w.put(6, 0), w.put(16, C);
    // Row 2: literal A, end.
    w.put(16, 0);
    w.put(2, 1), w.put(6, 0), w.put(16, A);
    w.put(2, 0), w.put(6, 0);
    fill(B);
    put_cel(CCB0, Cel{F_PLAIN | F_PACKED, 0, SRC, 0, 0, 0, ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(6, 3, true), 0});
    EXPECT_EQ(draw(CCB0), 0u);
    EXPECT_EQ(picture(6, 3), (std::vector<std::string>{"abbccb", "dddcbb", "abbbbb"}));
}

TEST_F(CelEngine, PackedRowsDropTheSkippedPixelsOfAnyPacket)
{
    struct Case {
        const char* name;
        int skip;
        const char* expect;
    };
    static constexpr Case cases[] = {
        {"none", 0, "ab.cc."},
        {"a literal value", 1, "b.cc.."},
        {"into the transparent packet", 3, "cc...."},
        {"into the repeat", 4, "c....."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        BitWriter w{SRC};
        w.put(16, 2);
        w.put(2, 1), w.put(6, 1), w.put(16, A), w.put(16, B);
        w.put(2, 2), w.put(6, 0);
        w.put(2, 3), w.put(6, 1), w.put(16, C);
        w.put(2, 0), w.put(6, 0);
        put_cel(CCB0, Cel{F_PLAIN | F_PACKED, 0, SRC, 0, 0, 0, ONE, 0, 0, ONE, 0, 0, 0,
                          pre0_of(6, 1, true, k.skip), 0});
        draw(CCB0);
        EXPECT_EQ(picture(6, 1), std::vector<std::string>{k.expect});
    }
}

TEST_F(CelEngine, PackedCodedRowsUseAnEightBitOffset)
{
    wr16(PLUT + 2, A);
    wr16(PLUT + 4, B);
    put_cel(CCB0, Cel{F_PLAIN | F_PACKED | F_LDPLUT, 0, SRC, PLUT, 0, 0, ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(2, 2), 0});
    BitWriter w{SRC};
    w.put(8, 0);  // row 0: 8 bytes
    w.put(2, 1), w.put(6, 1), w.put(2, 1), w.put(2, 2);
    w.put(2, 0), w.put(6, 0);
    w.align(8);
    w.put(8, 0);  // row 1
    w.put(2, 3), w.put(6, 2), w.put(2, 2);
    w.put(2, 0), w.put(6, 0);
    draw(CCB0);
    EXPECT_EQ(picture(4, 2), (std::vector<std::string>{"ab..", "bbb."}));
}

TEST_F(CelEngine, ChainFlagsSkipAndLast)
{
    wr16(SRC, A);
    put_cel(CCB0, Cel{(F_PLAIN & ~F_LAST) | F_SKIP, CCB1, SRC, 0, 0, 0, ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(6, 1, true), pre1_of(1, 8, 16)});
    put_cel(CCB1, Cel{F_PLAIN & ~F_LAST, CCB2, SRC, 0, ONE, 0, ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(6, 1, true), pre1_of(1, 8, 16)});
    put_cel(CCB2, Cel{F_PLAIN, CCB3, SRC, 0, 2 * ONE, 0, ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(6, 1, true), pre1_of(1, 8, 16)});
    put_cel(CCB3, Cel{F_PLAIN, 0, SRC, 0, 3 * ONE, 0, ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(6, 1, true), pre1_of(1, 8, 16)});
    EXPECT_EQ(draw(CCB0), 0u);
    EXPECT_EQ(picture(4, 1), std::vector<std::string>{".aa."});
}

TEST_F(CelEngine, ContinuationPosition)
{
    wr16(SRC, A);
    wr16(SRC + 8, A);
    wr16(SRC + 0x10, B);
    uint32_t cont = F_PLAIN & ~(F_YOXY | F_LAST);
    // CCB0 ends its two rows at (1, 2); a skipped cel leaves that as it is; CCB2 starts there and
    // is culled but still moves it on by its one row to (1, 3), where CCB3 draws.
    put_cel(CCB0, Cel{cont | F_YOXY, CCB1, SRC, 0, ONE, 0, ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(6, 2, true), pre1_of(1, 8, 16)});
    put_cel(CCB1, Cel{cont | F_SKIP, CCB2, SRC, 0, 0, 0, ONE, 0, 0, 5 * ONE, 0, 0, 0,
                      pre0_of(6, 1, true), pre1_of(1, 8, 16)});
    put_cel(CCB2, Cel{cont & ~F_ACCW, CCB3, SRC, 0, 0, 0, -ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(6, 1, true), pre1_of(1, 8, 16)});
    put_cel(CCB3, Cel{cont | F_LAST, 0, SRC + 0x10, 0, 0, 0, ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(6, 1, true), pre1_of(1, 8, 16)});
    draw(CCB0);
    EXPECT_EQ(picture(3, 4), (std::vector<std::string>{".a.", ".a.", "...", ".b."}));
}

TEST_F(CelEngine, ALoopingChainStopsAtTheCap)
{
    // A transparent cel that points at itself and moves the continuation by 42950/65536 of a
    // pixel each time: after exactly 100000 cels the position has wrapped to column 0 (99999
    // leave it at -1, 100001 at column 1). A probe cel drawn there shows where the walk stopped.
    wr16(SRC, 0);
    put_cel(CCB0, Cel{F_PLAIN & ~(F_YOXY | F_LAST), CCB0, SRC, 0, 0, 0, 0, 0, 42950, 0, 0, 0, 0,
                      pre0_of(6, 1, true), pre1_of(1, 8, 16)});
    EXPECT_EQ(draw(CCB0), 0u);
    wr16(SRC + 8, A);
    put_cel(CCB1, Cel{F_PLAIN & ~F_YOXY, 0, SRC + 8, 0, 0, 0, ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(6, 1, true), pre1_of(1, 8, 16)});
    draw(CCB1);
    EXPECT_EQ(picture(3, 1), std::vector<std::string>{"a.."});
}

TEST_F(CelEngine, HugeStepsFillOnlyTheClippedPart)
{
    // Steps near the largest a CCB can hold: every pixel's box spans thousands of columns and
    // lines, of which only the clip rectangle is visited.
    wr16(SRC, A);
    wr16(SRC + 2, B);
    put_cel(CCB0, Cel{F_PLAIN, 0, SRC, 0, -8 * ONE, -8 * ONE, 0, 0, 0, 0, 0, 0, 0,
                      pre0_of(6, 2, true), pre1_of(2, 8, 16)});
    put_words(CCB0 + 24, {0x7fff0000, 0, 0, 0x7fff0000});  // HDX 2048, VDY 32767 pixels
    EXPECT_EQ(draw(CCB0), 0u);
    EXPECT_EQ(picture(8, 8), std::vector<std::string>(8, "aaaaaaaa"));
}

TEST_F(CelEngine, ClipIsKeptInsideTheBitmap)
{
    // A clip wider than the bitmap would put column 8 of line 0 onto the first pixel of line 2.
    gfx_call("kSetClipWidth", uint32_t(s.bitmap), 16);
    wr16(SRC, A);
    put_cel(CCB0, Cel{F_PLAIN, 0, SRC, 0, 8 * ONE, 0, ONE, 0, 0, ONE, 0, 0, 0, pre0_of(6, 1, true),
                      pre1_of(1, 8, 16)});
    draw(CCB0);
    EXPECT_EQ(frame_pixel(s.buf, 8, 0, 2), 0u);
}

TEST_F(CelEngine, LeftRightFormReadsAFrameBufferTwoLinesPerRow)
{
    // The video player's frame cels: 16-bit uncoded pixels of a 320-pixel line-pair frame,
    // PRE1 bits 11 and 12, one line pair per source row, placed with MapCel. Source lines 2..5,
    // columns 4..6 must appear at lines 1..4, columns 1..3.
    constexpr uint32_t frame = 0x380000;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            set_frame_pixel(frame, 320, x, y, 0x0100u * uint32_t(y + 1) + uint32_t(x + 1));
    const int X = 4, Y = 2, W = 3, H = 4;
    Cel cel{F_PLAIN | F_LDPRS | F_LDPIXC, 0, frame + (Y / 2) * 1280 + X * 4, 0, 0, 0, 0, 0, 0, 0,
            0, 0, 0x1f001f00, 0x40000000u | uint32_t((H >> 1) - 1) << 6 | 0x10 | 6,
            0x013e0000u | 0x1000 | 0x800 | uint32_t(W - 1)};
    put_cel(CCB0, cel);
    put_words(CCB0 + 60, {uint32_t(W), uint32_t(H)});
    constexpr uint32_t quad = 0x3c1000;
    put_words(quad, {1, 1, 4, 1, 4, 5, 1, 5});
    gfx_call("MapCel", CCB0, quad);
    EXPECT_EQ(draw(CCB0), 0u);
    for (int y = 0; y < 6; y++) {
        for (int x = 0; x < 6; x++) {
            bool inside = x >= 1 && x < 1 + W && y >= 1 && y < 1 + H;
            uint32_t want = inside ? frame_pixel(frame, 320, X + x - 1, Y + y - 1) : 0;
            EXPECT_EQ(frame_pixel(s.buf, 8, x, y), want) << x << "," << y;
        }
    }
    // The continuation follows the drawn rows: a cel without a position starts below the last.
    wr16(SRC, A);
    put_cel(CCB1, Cel{F_PLAIN & ~F_YOXY, 0, SRC, 0, 0, 0, ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(6, 1, true), pre1_of(1, 8, 16)});
    draw(CCB1);
    EXPECT_EQ(frame_pixel(s.buf, 8, 1, 5), A);
}

TEST_F(CelEngine, LeftRightFormAtOtherDepthsDoublesTheRowsToo)
{
    // A 4-bit coded cel of one source row of 3 pixels, one skipped: the row's values alternate
    // between the even line and the odd line, so it draws two lines of two pixels each.
    for (uint32_t i = 0; i < 16; i++)
        wr16(PLUT + i * 2, i >= 1 && i <= 4 ? LEGEND[i - 1] : 0x1234);
    BitWriter w{SRC};
    // Even line: 9 (skipped), 1, 2; odd line: 9 (skipped), 3, 4; value v shows legend v - 1.
    for (uint32_t v : {9u, 9u, 1u, 3u, 2u, 4u})
        w.put(4, v);
    put_cel(CCB0, Cel{F_PLAIN | F_LDPLUT, 0, SRC, PLUT, 0, 0, ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(3, 1, false, 1), pre1_of(3, 8, 4) | 0x800});
    EXPECT_EQ(draw(CCB0), 0u);
    EXPECT_EQ(picture(4, 3), (std::vector<std::string>{"ab..", "cd..", "...."}));
    // The continuation follows the two drawn lines.
    wr16(SRC + 0x40, B);
    put_cel(CCB1, Cel{F_PLAIN & ~F_YOXY, 0, SRC + 0x40, 0, 0, 0, ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(6, 1, true), pre1_of(1, 8, 16)});
    draw(CCB1);
    EXPECT_EQ(frame_pixel(s.buf, 8, 0, 2), B);
}

TEST_F(CelEngine, DrawCallsRefuseBadTargets)
{
    wr16(SRC, A);
    put_cel(CCB0, Cel{F_PLAIN, 0, SRC, 0, 0, 0, ONE, 0, 0, ONE, 0, 0, 0, pre0_of(6, 1, true),
                      pre1_of(1, 8, 16)});
    EXPECT_EQ(gfx_call("kDrawCels", uint32_t(s.bitmap), 0), uint32_t(-1));
    EXPECT_EQ(gfx_call("DrawCels", uint32_t(s.screen), CCB0), uint32_t(-1));  // not a bitmap
    EXPECT_EQ(gfx_call("kDrawCels", 12345, CCB0), uint32_t(-1));
    EXPECT_EQ(gfx_call("kDrawScreenCels", uint32_t(s.bitmap), CCB0), uint32_t(-1));
    EXPECT_EQ(gfx_call("kDrawScreenCels", uint32_t(s.screen), 0), uint32_t(-1));
    EXPECT_EQ(frame_pixel(s.buf, 8, 0, 0), 0u);
    EXPECT_EQ(gfx_call("DrawScreenCels", uint32_t(s.screen), CCB0), 0u);
    EXPECT_EQ(frame_pixel(s.buf, 8, 0, 0), A);
}

TEST(MapCel, FillsPositionAndDeltas)
{
    struct Case {
        const char* name;
        int32_t w, h;
        int32_t quad[8];
        uint32_t want[8];  // X, Y, HDX, HDY, VDX, VDY, HDDX, HDDY
    };
    static constexpr Case cases[] = {
        {"axis-aligned 2x", 4, 2, {10, 20, 18, 20, 18, 24, 10, 24},
         {0xa8000, 0x148000, 0x200000, 0, 0, 0x20000, 0, 0}},
        {"negative corner and mirrored", 2, 2, {-1, -2, -3, -2, -3, 0, -1, 0},
         {0xffff8000, 0xfffe8000, 0xfff00000, 0, 0, 0x10000, 0, 0}},
        {"a trapezoid has second-order deltas", 2, 2, {0, 0, 4, 0, 3, 2, 1, 2},
         {0x8000, 0x8000, 0x200000, 0, 0x8000, 0x10000, 0xfff80000, 0}},
        {"division truncates towards zero", 3, 3, {0, 0, -1, 0, -1, -1, 0, -1},
         {0x8000, 0x8000, 0xfffaaaab, 0, 0, 0xffffaaab, 0, 0}},
    };
    kernel_boot();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        constexpr uint32_t ccb = 0x3c0000, quad = 0x3c1000;
        for (int i = 0; i < 8; i++)
            wr32(quad + 4 * uint32_t(i), uint32_t(k.quad[i]));
        put_words(ccb + 60, {uint32_t(k.w), uint32_t(k.h)});
        EXPECT_EQ(gfx_call("MapCel", ccb, quad), 0u);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(rd32(ccb + 16 + 4 * uint32_t(i)), k.want[i]) << "word " << i;
    }
}

TEST(MapCel, ZeroSizesChangeNothingAndAWrappingAreaDoesNotTrap)
{
    kernel_boot();
    constexpr uint32_t ccb = 0x3c0000, quad = 0x3c1000;
    put_words(quad, {1, 2, 3, 4, 5, 6, 7, 8});
    for (uint32_t size : {0u, 1u}) {
        put_words(ccb + 60, {size ? 5u : 0u, size ? 0u : 5u});
        for (uint32_t a = ccb + 16; a < ccb + 48; a += 4)
            wr32(a, 0x5a5a5a5a);
        gfx_call("MapCel", ccb, quad);
        for (uint32_t a = ccb + 16; a < ccb + 48; a += 4)
            EXPECT_EQ(rd32(a), 0x5a5a5a5au);
    }
    // 65536 x 65536 wraps to 0 in 32 bits: the second-order deltas come out 0.
    put_words(ccb + 60, {0x10000, 0x10000});
    gfx_call("MapCel", ccb, quad);
    EXPECT_EQ(rd32(ccb + 40), 0u);
    EXPECT_EQ(rd32(ccb + 16), 0x18000u);
}

struct Capture : CelEngine {
    static constexpr uint32_t XH_VAR = 0x3b0000;
    void SetUp() override
    {
        CelEngine::SetUp();
        wr32(0x217c98, XH_VAR);
        wr32(XH_VAR, CCB1);
    }
};

TEST_F(Capture, TheCrosshairCelBecomesTheSpriteOfTheNextShowing)
{
    // Chain: CCB0 (A at 0,0, two rows) -> crosshair CCB1 at (3, 2) -> CCB2 continuing.
    wr16(SRC, A);
    wr16(SRC + 8, A);
    wr16(SRC + 0x20, B);
    wr16(SRC + 0x22, C);
    wr16(SRC + 0x40, D);
    uint32_t cont = F_PLAIN & ~(F_YOXY | F_LAST);
    put_cel(CCB0, Cel{cont | F_YOXY, CCB1, SRC, 0, 0, 0, ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(6, 2, true), pre1_of(1, 8, 16)});
    put_cel(CCB1, Cel{cont | F_YOXY, CCB2, SRC + 0x20, 0, 3 * ONE, 2 * ONE, ONE, 0, 0, ONE, 0, 0,
                      0, pre0_of(6, 1, true), pre1_of(2, 8, 16)});
    put_cel(CCB2, Cel{cont | F_LAST, 0, SRC + 0x40, 0, 0, 0, ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(6, 1, true), pre1_of(1, 8, 16)});
    EXPECT_EQ(draw(CCB0), 0u);
    // The frame has no crosshair pixels, and CCB2 continued where the crosshair's one row ended
    // in the scratch bitmap, drawn from the origin: at (0, 1), over CCB0's second row.
    EXPECT_EQ(picture(6, 4), (std::vector<std::string>{"a.....", "d.....", "......", "......"}));
    EXPECT_EQ(rd32(CCB1 + 16), uint32_t(3 * ONE));
    EXPECT_EQ(rd32(CCB1 + 20), uint32_t(2 * ONE));

    const uint16_t* sprite = nullptr;
    int x = 0, y = 0;
    EXPECT_EQ(gfx_xhair(&sprite, &x, &y), 0);  // nothing shown yet
    gfx_call("kDisplayScreen", uint32_t(s.screen));
    ASSERT_EQ(gfx_xhair(&sprite, &x, &y), 64);
    EXPECT_EQ(x, 3 + 32);
    EXPECT_EQ(y, 2 + 32);
    EXPECT_EQ(sprite[0], B);
    EXPECT_EQ(sprite[1], C);
    EXPECT_EQ(sprite[2], 0u);
    EXPECT_EQ(sprite[64], 0u);

    // The next showing without a capture has no crosshair.
    gfx_call("kDisplayScreen", uint32_t(s.screen));
    EXPECT_EQ(gfx_xhair(&sprite, &x, &y), 0);
}

TEST_F(Capture, ASkippedCrosshairIsNotCapturedAndTheScratchStartsClear)
{
    wr16(SRC, B);
    wr16(SRC + 8, C);
    put_cel(CCB1, Cel{F_PLAIN, 0, SRC, 0, 10 * ONE, 20 * ONE, 2 * ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(6, 1, true), pre1_of(1, 8, 16)});
    draw(CCB1);
    // A second capture before the showing replaces the first; the scratch is cleared in between.
    put_cel(CCB1, Cel{F_PLAIN, 0, SRC + 8, 0, -5 * ONE, 7 * ONE, ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(6, 1, true), pre1_of(1, 8, 16)});
    draw(CCB1);
    gfx_call("kDisplayScreen", uint32_t(s.screen));
    const uint16_t* sprite = nullptr;
    int x = 0, y = 0;
    ASSERT_EQ(gfx_xhair(&sprite, &x, &y), 64);
    EXPECT_EQ(x, -5 + 32);
    EXPECT_EQ(y, 7 + 32);
    EXPECT_EQ(sprite[0], C);
    EXPECT_EQ(sprite[1], 0u);

    wr32(CCB1, F_PLAIN | F_SKIP);
    draw(CCB1);
    gfx_call("kDisplayScreen", uint32_t(s.screen));
    EXPECT_EQ(gfx_xhair(&sprite, &x, &y), 0);
}

TEST(CelLog, ExactLinesForADrawnAndACulledCel)
{
    env_set("CEL_LOG", "1");
    kernel_boot();
    TestScreen s = make_screen(8, 8);
    wr16(SRC, A);
    put_cel(CCB0, Cel{F_PLAIN | F_LDPIXC, 0, SRC, 0, ONE + ONE / 4, -2 * ONE - ONE / 2, ONE, 0, 0,
                      ONE, 0, 0, 0x1f001f00, pre0_of(6, 1, true), pre1_of(1, 8, 16)});
    put_cel(CCB1, Cel{F_PLAIN & ~F_ACCW, 0, SRC, 0, 0, 0, -ONE, 0, 0, ONE, 0, 0, 0,
                      pre0_of(6, 1, true), pre1_of(1, 8, 16)});
    std::string log = capture_stderr([&] {
        gfx_call("kDrawCels", uint32_t(s.bitmap), CCB0);
        gfx_call("kDrawCels", uint32_t(s.bitmap), CCB1);
    });
    EXPECT_EQ(log,
              "[cel] ccb=3c0000 src=3d0000 plut=0 flags=7d660000 pre0=00000016 pre1=00000000 "
              "pixc=1f001f00 UNPACKED 1x1 bpp=16 xy=1.25,-3.50 hd=65536,0 vd=0,65536 dd=0,0\n"
              "[cel] ccb=3c0100 src=3d0000 plut=0 flags=7c640000 pre0=00000016 pre1=00000000 "
              "pixc=00000000 UNPACKED 1x1 bpp=16 xy=0.0,0.0 hd=-65536,0 vd=0,65536 dd=0,0\n"
              "[cel] culled (cross=-4294967296 acw=1 accw=0)\n");
}

// The row-by-row path for one-to-one cels against the general path: the same cel drawn both
// ways leaves the same frame, PLUT and continuation position.
namespace {

constexpr int FW = 24, FH = 20;  // the frame of these tests
constexpr uint32_t PRELUDE = 0x3c0800, CASE = 0x3c0900, PLUT0 = 0x3e0100, PLUT1 = 0x3e0200;
constexpr uint32_t DATA = 0x3d4000;

struct Look {
    std::vector<uint8_t> bytes;  // the frame and what follows it
    uint16_t plut[32];
    uint32_t x, y;
    uint32_t fast;  // cels the row-by-row path drew
};

struct Layout {
    int code;
    bool uncoded, packed, lrform;
    uint32_t flags;  // added to F_PLAIN (without F_LAST: the prelude's chain ends with the case)
    uint32_t without;  // taken from F_PLAIN
    int32_t x, y;
    int per_row, rows, skip;
    int32_t hdx, hdy, vdx, vdy, hddx, hddy;
    int clip_w, clip_h;  // 0: the bitmap's
    bool fast;           // the row-by-row path draws it
};

struct FastPath : testing::Test {
    TestScreen s;
    uint32_t seed = 7;
    void SetUp() override
    {
        kernel_boot();
        s = make_screen(FW, FH);
    }
    void TearDown() override { gfx_cel_fast_path(true); }
    uint32_t next()
    {
        seed = seed * 1103515245 + 12345;
        return seed >> 8;
    }
    // A value of n bits, 0 one time in four and only its top bit one time in eight, so that
    // transparency shows.
    uint32_t value(int n)
    {
        uint32_t pick = next() % 8;
        return pick < 2 ? 0 : pick == 2 ? 1u << (n - 1) : next() & ((1u << n) - 1);
    }
    // A source byte, most often 0 or 0x80 (at 16 bits a pair gives 0 and 0x8000).
    uint8_t byte()
    {
        uint32_t pick = next() % 6;
        return pick < 2 ? 0 : pick == 2 ? 0x80 : uint8_t(next());
    }
    void pluts()
    {
        for (uint32_t i = 0; i < 32; i++) {
            wr16(PLUT0 + 2 * i, i % 7 == 0 ? 0 : i % 5 == 0 ? 0x8000 : next() & 0xffff);
            wr16(PLUT1 + 2 * i, i % 6 == 0 ? 0 : i % 9 == 0 ? 0x8000 : next() & 0xffff);
        }
    }
    // Unpacked rows at a stride that holds them (twice the values for the left/right form).
    uint32_t unpacked(const Layout& k, int bpp)
    {
        int values = k.lrform ? 2 * k.per_row : k.per_row;
        int stride = (values * bpp + 31) / 32 * 4;
        stride = stride < 8 ? 8 : stride;
        for (int b = 0; b < stride * k.rows; b++)
            wr8(DATA + uint32_t(b), byte());
        uint32_t pre1 = pre1_of(k.per_row, stride, bpp);
        return k.lrform ? pre1 | 0x800 : pre1;
    }
    // Packed rows of random packets; some end with an end packet, some where their offset says,
    // some rows are cut short by an offset below their packets' length.
    void packed(const Layout& k, int bpp)
    {
        uint32_t row = DATA;
        for (int r = 0; r < k.rows; r++) {
            BitWriter w{row};
            w.put(bpp <= 7 ? 8 : 16, 0);
            int packets = 1 + int(next() % 4);
            for (int p = 0; p < packets; p++) {
                uint32_t type = 1 + next() % 3, n = next() % 12;
                w.put(2, type);
                w.put(6, n);
                if (type == 3)
                    w.put(bpp, value(bpp));
                for (uint32_t i = 0; type == 1 && i <= n; i++)
                    w.put(bpp, value(bpp));
            }
            if (next() % 2)
                w.put(8, 0);
            w.align(4);
            uint32_t words = w.bytes() / 4 < 2 ? 2 : w.bytes() / 4;
            uint32_t offset = words - 2;
            if (r % 3 == 2 && offset > 0)
                offset--;
            BitWriter field{row};
            field.put(bpp <= 7 ? 8 : 16, offset);
            row += (offset + 2) * 4;
        }
    }
    void build(const Layout& k)
    {
        static constexpr int bpps[8] = {1, 1, 2, 4, 6, 8, 16, 1};
        int bpp = bpps[k.code];
        pluts();
        uint32_t pre1 = 0;
        if (k.packed)
            packed(k, bpp);
        else
            pre1 = unpacked(k, bpp);
        // The prelude loads PLUT0 and leaves the continuation at (5.5, 3.25), drawing nothing.
        wr32(DATA - 8, 0);
        put_cel(PRELUDE, Cel{(F_PLAIN & ~(F_LDSIZE | F_LAST)) | F_LDPLUT, CASE, DATA - 8, PLUT0,
                             5 * ONE + ONE / 2, 3 * ONE + ONE / 4, 0, 0, 0, 0, 0, 0, 0,
                             pre0_of(6, 1, true), pre1_of(1, 8, 16)});
        uint32_t flags = ((F_PLAIN & ~k.without) | k.flags | (k.packed ? F_PACKED : 0)) & ~F_LAST;
        put_cel(CASE, Cel{flags | F_LAST | F_LDPRS | F_LDPIXC, 0, DATA, PLUT1, k.x, k.y, k.hdx,
                          k.hdy, k.vdx, k.vdy, k.hddx, k.hddy, 0, pre0_of(k.code, k.rows, k.uncoded,
                          k.skip), pre1});
    }
    Look look(bool fast, const Layout& k)
    {
        gfx_cel_fast_path(fast);
        gfx_call("kSetClipWidth", uint32_t(s.bitmap), uint32_t(k.clip_w ? k.clip_w : FW));
        gfx_call("kSetClipHeight", uint32_t(s.bitmap), uint32_t(k.clip_h ? k.clip_h : FH));
        constexpr uint32_t bytes = FW * FH * 2 + 512;
        for (uint32_t b = 0; b < bytes; b++)
            wr8(s.buf + b, b * 37 + 11);
        uint32_t before = gfx_cel_fast_cels();
        EXPECT_EQ(gfx_call("kDrawCels", uint32_t(s.bitmap), PRELUDE), 0u);
        Look l;
        for (uint32_t b = 0; b < bytes; b++)
            l.bytes.push_back(uint8_t(rd8(s.buf + b)));
        gfx_cel_state(l.plut, &l.x, &l.y);
        l.fast = gfx_cel_fast_cels() - before;
        return l;
    }
    void same_both_ways(const Layout& k)
    {
        build(k);
        Look general = look(false, k), fast = look(true, k);
        EXPECT_EQ(general.fast, 0u);
        EXPECT_EQ(fast.fast, k.fast ? 1u : 0u);
        EXPECT_EQ(fast.bytes, general.bytes);
        EXPECT_TRUE(std::equal(fast.plut, fast.plut + 32, general.plut));
        EXPECT_EQ(fast.x, general.x);
        EXPECT_EQ(fast.y, general.y);
        // A case that draws nothing would compare nothing: the frame must show the cel or say so.
        int changed = 0;
        for (size_t b = 0; b < general.bytes.size(); b++)
            changed += general.bytes[b] != uint8_t(b * 37 + 11);
        drawn += changed > 0;
    }
    int drawn = 0;
};

}  // namespace

TEST_F(FastPath, EveryDepthAndPlacementDrawsAsTheGeneralPath)
{
    struct Format {
        int code;
        bool uncoded;
        uint32_t bank;
    };
    static constexpr Format formats[] = {
        {0, false, 5}, {1, false, 3}, {2, false, 6}, {3, false, 8}, {3, false, 0}, {4, false, 0},
        {5, false, 0}, {5, true, 0},  {6, false, 0}, {6, true, 0},  {7, false, 0}, {7, true, 0},
    };
    struct Place {
        const char* what;
        int32_t x, y;
        int per_row, rows, skip;
    };
    static constexpr Place places[] = {
        {"inside", 3 * ONE, 2 * ONE, 9, 7, 0},
        {"over the left edge", -4 * ONE, 5 * ONE, 10, 6, 0},
        {"over the right edge", (FW - 5) * ONE, 1 * ONE, 11, 5, 1},
        {"over the top edge", 6 * ONE, -3 * ONE, 8, 8, 0},
        {"over the bottom edge", 2 * ONE, (FH - 4) * ONE, 12, 9, 2},
        {"over a corner", -3 * ONE - ONE / 3, -2 * ONE - ONE / 5, 9, 9, 0},
        {"at fractions", 4 * ONE + ONE * 7 / 10, 3 * ONE + ONE * 2 / 5, 7, 6, 3},
        {"off to the left", -30 * ONE, 2 * ONE, 10, 5, 0},
        {"off to the right", (FW + 1) * ONE, 2 * ONE, 10, 5, 0},
        {"off above", 2 * ONE, -12 * ONE, 10, 5, 0},
        {"off below", 2 * ONE, FH * ONE, 10, 5, 0},
        {"one pixel", 7 * ONE, 9 * ONE, 1, 1, 0},
        {"skip beyond the row", 3 * ONE, 3 * ONE, 3, 2, 5},
    };
    for (const Format& f : formats) {
        for (bool packed : {false, true}) {
            for (const Place& p : places) {
                SCOPED_TRACE(testing::Message() << "code " << f.code << (f.uncoded ? " uncoded" : "")
                                                << (packed ? " packed " : " unpacked ") << p.what);
                Layout k{f.code, f.uncoded, packed, false, F_LDPLUT | f.bank, 0, p.x, p.y,
                         p.per_row, p.rows, p.skip, ONE, 0, 0, ONE, 0, 0, 0, 0, true};
                same_both_ways(k);
            }
        }
    }
    EXPECT_GT(drawn, 180);
}

TEST_F(FastPath, FlagsClipsAndFormsDrawAsTheGeneralPath)
{
    static constexpr Layout cases[] = {
        // code uncoded packed lrform flags without x y per_row rows skip deltas clip fast
        {6, true, false, false, F_BGND, 0, 2 * ONE, 2 * ONE, 9, 8, 0, ONE, 0, 0, ONE, 0, 0, 0, 0,
         true},
        {5, false, true, false, F_BGND | F_LDPLUT, 0, 1 * ONE, 1 * ONE, 9, 8, 1, ONE, 0, 0, ONE, 0,
         0, 0, 0, true},
        {3, false, false, false, 8, 0, 2 * ONE, 2 * ONE, 9, 8, 0, ONE, 0, 0, ONE, 0, 0, 0, 0,
         true},  // no PLUT load: the prelude's
        {6, true, false, true, 0, 0, 1 * ONE, 1 * ONE, 10, 6, 0, ONE, 0, 0, ONE, 0, 0, 0, 0, true},
        {6, true, false, true, 0, 0, -2 * ONE, 13 * ONE, 10, 6, 2, ONE, 0, 0, ONE, 0, 0, 0, 0,
         true},
        {5, false, false, true, F_LDPLUT, 0, 3 * ONE, -3 * ONE, 9, 5, 1, ONE, 0, 0, ONE, 0, 0, 0,
         0, true},
        {3, false, false, true, F_LDPLUT | 8, 0, 3 * ONE, 3 * ONE, 7, 5, 0, ONE, 0, 0, ONE, 0, 0,
         0, 0, true},
        {6, true, false, false, 0, 0, 2 * ONE, 2 * ONE, 12, 12, 0, ONE, 0, 0, ONE, 0, 0, 7, 5,
         true},  // a clip smaller than the bitmap
        {5, false, true, false, F_LDPLUT, 0, 2 * ONE, 2 * ONE, 12, 12, 0, ONE, 0, 0, ONE, 0, 0, 9,
         6, true},
        {6, true, false, false, 0, 0, 14 * ONE, 12 * ONE, 14, 12, 0, ONE, 0, 0, ONE, 0, 0, 100,
         90, true},  // a clip larger than the bitmap
        {6, true, false, false, 0, F_YOXY, 0, 0, 8, 6, 0, ONE, 0, 0, ONE, 0, 0, 0, 0, true},
        // Culled both ways: the one-to-one cel faces forward and needs bit 18.
        {6, true, false, false, 0, F_ACW, 2 * ONE, 2 * ONE, 8, 6, 0, ONE, 0, 0, ONE, 0, 0, 0, 0,
         false},
        {6, true, false, false, 0, F_ACCW, 2 * ONE, 2 * ONE, 8, 6, 0, ONE, 0, 0, ONE, 0, 0, 0, 0,
         true},
        {6, true, false, false, 0, F_ACCW, 9 * ONE, 2 * ONE, 8, 6, 0, -ONE, 0, 0, ONE, 0, 0, 0, 0,
         false},
        {6, true, false, false, 0, F_ACW, 9 * ONE, 2 * ONE, 8, 6, 0, -ONE, 0, 0, ONE, 0, 0, 0, 0,
         false},
        // Everything that scales, turns or bends keeps the general path.
        {6, true, false, false, 0, 0, 1 * ONE, 1 * ONE, 6, 5, 0, 2 * ONE, 0, 0, 2 * ONE, 0, 0, 0,
         0, false},
        {5, false, false, false, F_LDPLUT, 0, 1 * ONE, 1 * ONE, 6, 5, 0, ONE, 0, 0, ONE / 2, 0, 0,
         0, 0, false},
        {6, true, false, false, 0, 0, 8 * ONE, 1 * ONE, 6, 5, 0, ONE, ONE / 4, 0, ONE, 0, 0, 0, 0,
         false},
        {6, true, false, false, 0, 0, 8 * ONE, 1 * ONE, 6, 5, 0, ONE, 0, -ONE / 3, ONE, 0, 0, 0, 0,
         false},
        {6, true, false, false, 0, 0, 2 * ONE, 1 * ONE, 6, 5, 0, ONE, 0, 0, ONE, ONE / 8, 0, 0, 0,
         false},
        {3, false, true, false, F_LDPLUT, 0, 2 * ONE, 1 * ONE, 6, 5, 0, ONE, 0, 0, ONE, 0, -ONE / 9,
         0, 0, false},
        {6, true, false, false, 0, F_LDSIZE, 2 * ONE, 1 * ONE, 6, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0,
         false},
        // Positions so far out that the general path's pen would wrap.
        {6, true, false, false, 0, 0, 0x70000000, 2 * ONE, 6, 5, 0, ONE, 0, 0, ONE, 0, 0, 0, 0,
         false},
        {6, true, false, false, 0, 0, 2 * ONE, -0x7ff00000, 6, 5, 0, ONE, 0, 0, ONE, 0, 0, 0, 0,
         false},
    };
    for (const Layout& k : cases) {
        SCOPED_TRACE(testing::Message() << "code " << k.code << " flags " << std::hex << k.flags
                                        << " without " << k.without << std::dec << " at "
                                        << k.x / ONE << "," << k.y / ONE << " hd " << k.hdx
                                        << "," << k.hdy << " vd " << k.vdx << "," << k.vdy);
        same_both_ways(k);
    }
}

TEST_F(FastPath, ACapturedCrosshairIsTheSameSprite)
{
    constexpr uint32_t XH_VAR = 0x3b0000, XH = 0x3c0a00;
    wr32(0x217c98, XH_VAR);
    wr32(XH_VAR, XH);
    // The chain: the prelude, the crosshair (a one-to-one cel of 20 x 18) and the case cel,
    // which continues where the crosshair left off in the scratch.
    Layout k{6, true, false, false, 0, F_YOXY, 0, 0, 6, 4, 0, ONE, 0, 0, ONE, 0, 0, 0, 0, true};
    build(k);
    constexpr uint32_t xsrc = 0x3d8000;
    for (uint32_t b = 0; b < 20 * 2 * 18; b++)
        wr8(xsrc + b, byte());
    put_cel(XH, Cel{F_PLAIN & ~F_LAST, CASE, xsrc, 0, 40 * ONE, 30 * ONE, ONE, 0, 0, ONE, 0, 0, 0,
                    pre0_of(6, 18, true), pre1_of(20, 40, 16)});
    wr32(PRELUDE + 4, XH);
    std::vector<uint16_t> sprites[2];
    int centre[2][2];
    Look looks[2];
    for (int fast = 0; fast < 2; fast++) {
        looks[fast] = look(fast != 0, k);
        gfx_call("kDisplayScreen", uint32_t(s.screen));
        const uint16_t* sprite = nullptr;
        ASSERT_EQ(gfx_xhair(&sprite, &centre[fast][0], &centre[fast][1]), 64);
        sprites[fast].assign(sprite, sprite + 64 * 64);
    }
    EXPECT_EQ(looks[1].fast, 2u);  // the crosshair into the scratch, and the case cel
    EXPECT_EQ(looks[1].bytes, looks[0].bytes);
    EXPECT_EQ(looks[1].x, looks[0].x);
    EXPECT_EQ(looks[1].y, looks[0].y);
    EXPECT_EQ(sprites[1], sprites[0]);
    EXPECT_EQ(centre[1][0], centre[0][0]);
    EXPECT_EQ(centre[1][1], centre[0][1]);
    EXPECT_EQ(centre[0][0], 40 + 32);
    int opaque = 0;
    for (uint16_t pixel : sprites[0])
        opaque += (pixel & 0x7fff) != 0;
    EXPECT_GT(opaque, 100);
}

TEST_F(FastPath, ACelThatReadsTheFrameItDrawsIntoDrawsAsTheGeneralPath)
{
    // The source starts one byte into the frame buffer, so a pixel's second source byte is the
    // one an earlier pixel of the row has just written: each value is read whole before it is
    // drawn, on both paths.
    for (int code : {6, 5, 3}) {
        SCOPED_TRACE(code);
        Layout k{code, code == 6, false, false, F_LDPLUT, 0, 0, 0, 14, 3, 0, ONE, 0, 0, ONE, 0, 0,
                 0, 0, true};
        build(k);
        wr32(CASE + 8, s.buf + 1);
        Look general = look(false, k), fast = look(true, k);
        EXPECT_EQ(fast.fast, 1u);
        EXPECT_EQ(fast.bytes, general.bytes);
    }
}
