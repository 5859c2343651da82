// The cel engine: placement and scaling, clipping, transparency, pixel depths and PLUT banks,
// packed and unpacked rows, the left/right form, the chain walk with its flags and cap, the
// continuation position, culling, MapCel and the crosshair capture.
#include <gtest/gtest.h>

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
