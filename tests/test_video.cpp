// Presentation: the letterbox, pixel conversion from the guest's line pairs, the nearest-
// neighbour stretch, the crosshair's placement with the aim clamps, the sprite scaled and
// unscaled, the mapping of client points to game pixels, and the BMP frame dumps.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "devices/hle_gfx.h"
#include "devices/hle_video.h"

namespace {

// Packs three channels as 0x00RRGGBB, so (1, 2, 3) gives 0x010203. Nothing is masked: a value
// above 255 would spill into the channel above it.
uint32_t xrgb(uint32_t r, uint32_t g, uint32_t b)
{
    return r << 16 | g << 8 | b;
}

// A snapshot in line-pair layout from host pixels, big-endian.
std::vector<uint8_t> line_pairs(const std::vector<uint16_t>& pixels, int width, int height)
{
    // An odd height still takes a whole line pair: 3 lines need (3 + 1) / 2 = 2 pairs. The zero
    // fill stands for the line that has no partner.
    std::vector<uint8_t> out(size_t((height + 1) / 2) * size_t(width) * 4);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // A column of a pair takes four bytes, the upper line's pixel first. At width 3, pixel
            // (2, 1) lies at byte 0 + 8 + 2 = 10.
            size_t at = size_t(y >> 1) * size_t(width) * 4 + size_t(x) * 4 + size_t(y & 1) * 2;
            out[at] = uint8_t(pixels[size_t(y * width + x)] >> 8);
            out[at + 1] = uint8_t(pixels[size_t(y * width + x)]);
        }
    }
    return out;
}

}  // namespace

TEST(Letterbox, FourByThreeCentred)
{
    struct Case {
        int cw, ch;
        VideoBox want;
    };
    // Sizes and bars both round down. 1000 x 720 keeps the height, takes 720 * 4 / 3 = 960 columns
    // and leaves bars of 20; 641 x 480 has one spare column, whose half is 0. A client one pixel
    // wide gets a picture of height 0, placed at 100 / 2 = 50.
    static constexpr Case cases[] = {
        {960, 720, {0, 0, 960, 720}},     {1000, 720, {20, 0, 960, 720}},
        {960, 800, {0, 40, 960, 720}},    {1920, 1080, {240, 0, 1440, 1080}},
        {641, 480, {0, 0, 640, 480}},     {640, 481, {0, 0, 640, 480}},
        {100, 1, {49, 0, 1, 1}},          {1, 100, {0, 50, 1, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.cw << "x" << k.ch);
        VideoBox b = video_letterbox(k.cw, k.ch);
        EXPECT_EQ(b.x, k.want.x);
        EXPECT_EQ(b.y, k.want.y);
        EXPECT_EQ(b.w, k.want.w);
        EXPECT_EQ(b.h, k.want.h);
    }
}

TEST(Convert, ChannelsWidenAndBit15IsIgnored)
{
    struct Case {
        uint32_t in, out;
    };
    // A 5-bit channel widens by repeating its top bits below: 1 gives 1 << 3 | 1 >> 2 = 8, and 16
    // gives 128 | 4 = 0x84. This takes 31 to a full 255.
    static constexpr Case cases[] = {
        {0x0000, 0x000000}, {0x7fff, 0xffffff}, {0x8000, 0x000000}, {0xffff, 0xffffff},
        {0x7c00, 0xff0000}, {0x03e0, 0x00ff00}, {0x001f, 0x0000ff}, {0x0001, 0x000008},
        {0x0010, 0x000084}, {0x4210, 0x848484},
    };
    for (const Case& k : cases)
        EXPECT_EQ(video_pixel(k.in), k.out) << std::hex << k.in;
}

TEST(Convert, ReadsLinePairsOfAnyHeight)
{
    const int w = 3, h = 3;
    // Nine values that convert to nine different colours, so a swapped line or column shows up.
    // Three lines leave the second pair half used, and the last value has bit 15 set.
    std::vector<uint16_t> pixels = {0x0001, 0x0002, 0x0003, 0x0020, 0x0040, 0x0060,
                                    0x0400, 0x0800, 0x8c00};
    std::vector<uint8_t> snap = line_pairs(pixels, w, h);
    std::vector<uint32_t> out(size_t(w * h));
    video_convert(snap.data(), w, h, out.data());
    for (int i = 0; i < w * h; i++)
        EXPECT_EQ(out[size_t(i)], video_pixel(pixels[size_t(i)])) << i;
}

TEST(Stretch, ExactScaleWithBars)
{
    struct Case {
        int cw, ch;
    };
    static constexpr Case cases[] = {{960, 720}, {1000, 720}, {960, 800}};
    std::vector<uint32_t> pic(320 * 240);
    // The added 1 keeps the source pixels different from 0, the colour expected in the bars. A
    // shift of 9 keeps the lines apart, since x stays below 512.
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            pic[size_t(y * 320 + x)] = uint32_t(y << 9 | x) + 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.cw << "x" << k.ch);
        // The fill value proves that the stretch writes the bars too: a bar pixel left alone would
        // not be the 0 expected below.
        std::vector<uint32_t> back(size_t(k.cw * k.ch), 0xdeadbeef);
        VideoBox box = video_letterbox(k.cw, k.ch);
        video_stretch(pic.data(), 320, 240, back.data(), k.cw, k.ch, box);
        int bad = 0;
        for (int y = 0; y < k.ch; y++) {
            for (int x = 0; x < k.cw; x++) {
                int px = x - box.x, py = y - box.y;
                bool inside = px >= 0 && px < box.w && py >= 0 && py < box.h;
                // The picture is exactly three times the game's size here, so client x 25 behind a
                // bar of 20 is picture column 5 and source column 5 / 3 = 1.
                uint32_t want = inside ? pic[size_t(py / 3 * 320 + px / 3)] : 0;
                bad += back[size_t(y * k.cw + x)] != want;
            }
        }
        EXPECT_EQ(bad, 0);
    }
}

TEST(Stretch, NearestNeighbourTakesThePixelUnderEachCentre)
{
    // Three columns into four: the centres at 3/8, 9/8, 15/8 and 21/8 of a source pixel.
    std::vector<uint32_t> pic = {1, 2, 3, 4, 5, 6};
    std::vector<uint32_t> back(4 * 3);
    video_stretch(pic.data(), 3, 2, back.data(), 4, 3, VideoBox{0, 0, 4, 3});
    EXPECT_EQ(back, (std::vector<uint32_t>{1, 2, 2, 3, 4, 5, 5, 6, 4, 5, 5, 6}));
}

TEST(Crosshair, AtTheGamesPositionOrClampedToTheAimingRectangle)
{
    VideoBox box = video_letterbox(1000, 720);  // 20-pixel bars
    double px, py;
    // The aim is the middle of the game pixel, hence the added half: x is 20 + 100.5 * 3 = 321.5,
    // and y has no bar to add.
    video_xhair_at(box, 320, 240, 100, 50, &px, &py);
    EXPECT_DOUBLE_EQ(px, 20 + 100.5 * 3);
    EXPECT_DOUBLE_EQ(py, 50.5 * 3);

    struct Case {
        const char* name;
        int mx, my;
        double px, py;
    };
    // The two axes are clamped separately. A bound scales with the picture and x also takes the
    // bar, so game x 56 becomes 20 + 168 = 188. A point inside comes back as it was, without the
    // half pixel.
    static constexpr Case cases[] = {
        {"inside", 500, 300, 500, 300},
        {"left of x 56", 30, 300, 20 + 56 * 3, 300},
        {"right of x 264", 990, 300, 20 + 264 * 3, 300},
        {"above y 26", 500, 5, 500, 26 * 3},
        {"below y 166", 500, 719, 500, 166 * 3},
        {"a corner", 0, 0, 20 + 56 * 3, 26 * 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        video_xhair_clamp(box, 320, 240, k.mx, k.my, &px, &py);
        EXPECT_DOUBLE_EQ(px, k.px);
        EXPECT_DOUBLE_EQ(py, k.py);
    }
    // Bounds that are not whole pixels stay fractional: 100 x 75 for a 320 x 240 game.
    video_xhair_clamp(VideoBox{0, 0, 100, 75}, 320, 240, 0, 0, &px, &py);
    // The left bound is 56 * 100 / 320 = 17.5 and the upper one 26 * 75 / 240 = 8.125; rounding to
    // whole client pixels would fail here.
    EXPECT_DOUBLE_EQ(px, 5600.0 / 320);
    EXPECT_DOUBLE_EQ(py, 1950.0 / 240);
}

TEST(Crosshair, ScaledSpriteFillsBlocksInsideThePicture)
{
    // A 100-pixel game shown 200 wide: every sprite pixel is a 2 x 2 block.
    const int cw = 210, ch = 150;
    VideoBox box = video_letterbox(cw, ch);  // x 5, 200 x 150
    std::vector<uint16_t> sprite(64 * 64, 0);
    sprite[0] = 0x7c00;             // (0, 0)
    sprite[63 * 64 + 63] = 0x001f;  // (63, 63)
    sprite[10 * 64 + 20] = 0x03e0;  // (20, 10)
    std::vector<uint32_t> back(size_t(cw * ch), 7);
    video_sprite_scaled(back.data(), cw, box, 100, 105, 75, sprite.data());
    auto at = [&](int x, int y) { return back[size_t(y * cw + x)]; };
    // Top-left at (105 - 64, 75 - 64) = (41, 11).
    EXPECT_EQ(at(41, 11), 0xff0000u);
    // A block covers two columns and two lines, so (42, 12) is still sprite pixel (0, 0) while
    // column 43 belongs to the next one. The last sprite pixel starts at 63 * 2 = 126, which makes
    // 128 the first offset outside.
    EXPECT_EQ(at(42, 12), 0xff0000u);
    EXPECT_EQ(at(43, 11), 7u);
    EXPECT_EQ(at(41 + 40, 11 + 20), 0x00ff00u);
    EXPECT_EQ(at(41 + 126, 11 + 126), 0x0000ffu);
    EXPECT_EQ(at(41 + 127, 11 + 127), 0x0000ffu);
    EXPECT_EQ(at(41 + 128, 11 + 128), 7u);
    EXPECT_EQ(at(41 + 2, 11 + 2), 7u);  // sprite pixels of 0 draw nothing

    // Near the picture's left edge the blocks are cut at the picture, not at the client.
    std::fill(back.begin(), back.end(), 7u);
    // The centre at 68 puts the first block on columns 4 and 5. Column 4 is in the bar, so only
    // the right half of the block may be drawn.
    video_sprite_scaled(back.data(), cw, box, 100, 5 + 63, 75, sprite.data());
    EXPECT_EQ(at(4, 11), 7u);
    EXPECT_EQ(at(5, 11), 0xff0000u);
    EXPECT_EQ(at(5, 12), 0xff0000u);
    EXPECT_EQ(at(6, 11), 7u);
}

TEST(Crosshair, UnscaledSpriteInAFrameIsClipped)
{
    const int w = 8, h = 8;
    std::vector<uint32_t> pic(size_t(w * h), 7);
    std::vector<uint16_t> sprite(64 * 64, 0);
    // The sprite's middle (32, 32) lies on the frame position (2, 3), so sprite pixel (x, y) lands
    // on (x - 30, y - 29).
    sprite[29 * 64 + 30] = 0x7fff;  // lands on (0, 0)
    sprite[36 * 64 + 37] = 0x7c00;  // (7, 7)
    sprite[29 * 64 + 38] = 0x001f;  // (8, 0): outside
    sprite[28 * 64 + 30] = 0x001f;  // (0, -1): outside
    video_sprite_frame(pic.data(), w, h, sprite.data(), 2, 3);
    EXPECT_EQ(pic[0], 0xffffffu);
    EXPECT_EQ(pic[63], 0xff0000u);
    // The count catches a pixel that wraps instead of being clipped: (8, 0) without a check on x
    // would be index 8, the start of the next line.
    int changed = 0;
    for (uint32_t p : pic)
        changed += p != 7;
    EXPECT_EQ(changed, 2);
}

TEST(VideoMap, ClientPointsInsideThePictureOnly)
{
    int gx = -1, gy = -1;
    // The placement is kept between calls, so this check holds only while nothing in the process
    // has called video_set_placement before it.
    EXPECT_EQ(video_map(10, 10, &gx, &gy), 0);  // nothing placed yet
    video_set_placement(video_letterbox(1000, 720), 320, 240);
    struct Case {
        int x, y;
        int hit, gx, gy;
    };
    // The picture spans x 20 to 979 and y 0 to 719, and the far edges are the last hits: (979 -
    // 20) / 3 = 319 and 719 / 3 = 239. The zeros in the rows that miss are not compared.
    static constexpr Case cases[] = {
        {20, 0, 1, 0, 0},    {979, 719, 1, 319, 239}, {500, 360, 1, 160, 120},
        {19, 10, 0, 0, 0},   {980, 10, 0, 0, 0},      {500, 720, 0, 0, 0},
        {500, -1, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.x << "," << k.y);
        gx = gy = -1;
        EXPECT_EQ(video_map(k.x, k.y, &gx, &gy), k.hit);
        if (k.hit) {
            EXPECT_EQ(gx, k.gx);
            EXPECT_EQ(gy, k.gy);
        }
    }
}

TEST(Dumps, BmpHeader)
{
    uint8_t h[BMP_HEADER_BYTES];
    video_bmp_header(h, 320, 240);
    auto le32 = [&](int at) { return uint32_t(h[at] | h[at + 1] << 8 | h[at + 2] << 16 | h[at + 3] << 24); };
    auto le16 = [&](int at) { return uint32_t(h[at] | h[at + 1] << 8); };
    EXPECT_EQ(h[0], 0x42);
    EXPECT_EQ(h[1], 0x4d);
    // Four bytes for each pixel and the 54 header bytes: 307200 + 54 = 307254.
    EXPECT_EQ(le32(2), 320u * 240 * 4 + 54);
    EXPECT_EQ(le32(6), 0u);
    EXPECT_EQ(le32(10), 54u);
    EXPECT_EQ(le32(14), 40u);
    EXPECT_EQ(le32(18), 320u);
    // In a BMP a negative height means that the top line comes first, so the frame can be written
    // in its own order.
    EXPECT_EQ(le32(22), uint32_t(-240));
    EXPECT_EQ(le16(26), 1u);
    EXPECT_EQ(le16(28), 32u);
    for (int i = 30; i < 54; i++)
        EXPECT_EQ(h[i], 0) << i;
}

TEST(Dumps, FileHoldsTheHeaderAndTopDownPixels)
{
    std::string path = testing::TempDir() + "qv_dump_test.bmp";
    std::vector<uint32_t> pic = {xrgb(1, 2, 3), xrgb(4, 5, 6), xrgb(7, 8, 9), xrgb(10, 11, 12)};
    ASSERT_TRUE(video_write_bmp(path.c_str(), pic.data(), 2, 2));
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The buffer is larger than the file should be, so that surplus bytes would show in the count
    // as well.
    std::vector<uint8_t> bytes(200);
    size_t n = fread(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    // The file is removed before its contents are checked, since a failed assertion leaves the
    // test at once.
    remove(path.c_str());
    ASSERT_EQ(n, 54u + 16);
    // A pixel is stored low byte first, which turns 0x00RRGGBB into blue, green, red and a zero.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 54, bytes.begin() + 70),
              (std::vector<uint8_t>{3, 2, 1, 0, 6, 5, 4, 0, 9, 8, 7, 0, 12, 11, 10, 0}));
    EXPECT_FALSE(video_write_bmp("/nonexistent-folder/frame000.bmp", pic.data(), 2, 2));
}

TEST(Dumps, NamesWrapAtAThousand)
{
    struct Case {
        unsigned counter;
        const char* name;
    };
    // The number is the counter modulo 1000 in three digits, so 1000 takes the name of frame 0
    // again and 1234 becomes 234.
    static constexpr Case cases[] = {
        {0, "out/frame000.bmp"},   {7, "out/frame007.bmp"},   {999, "out/frame999.bmp"},
        {1000, "out/frame000.bmp"}, {1234, "out/frame234.bmp"},
    };
    for (const Case& k : cases) {
        char path[64];
        video_dump_path(path, sizeof path, "out", k.counter);
        EXPECT_STREQ(path, k.name);
    }
}
