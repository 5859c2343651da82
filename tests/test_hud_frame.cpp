// One HUD frame: after the real set-up and two scripted ticks, the overlay chain drawn into a
// 320 x 240 bitmap is exactly the picture of the preset's colours at the places the ticks gave,
// and the crosshair, which is not drawn, is the sprite of the next showing.
#include <gtest/gtest.h>

#include "devices/hle_gfx.h"
#include "guest/functions.h"
#include "tests/support/cel_file.h"
#include "tests/support/gfx_env.h"
#include "tests/support/guest_env.h"
#include "tests/support/hud_rig.h"
#include "tests/support/kernel_env.h"

namespace {

constexpr uint32_t G = HUD_G;

void w16(uint32_t a, int32_t v)
{
    wr8(a, uint32_t(v) >> 8);
    wr8(a + 1, uint32_t(v));
}

void call(GuestFn fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0)
{
    GuestContext c = guest_context();
    c.r[0] = a0;
    c.r[1] = a1;
    c.r[2] = a2;
    fn(&c);
}

struct Picture {
    std::vector<uint16_t> px = std::vector<uint16_t>(320 * 240, 0);
    void rect(int x, int y, int w, int h, uint16_t colour)
    {
        for (int j = y; j < y + h; j++) {
            for (int i = x; i < x + w; i++)
                px[size_t(j * 320 + i)] = colour;
        }
    }
    void hollow(int x, int y, int side, uint16_t colour)
    {
        rect(x, y, side, 1, colour);
        rect(x, y + side - 1, side, 1, colour);
        rect(x, y, 1, side, colour);
        rect(x + side - 1, y, 1, side, colour);
    }
};

void draw_frame(bool library)
{
    GuestImage img;
    if (library) {
        hud_boot_with_library(img);
        // The display creation opens the graphics folio before the set-up runs.
        GuestContext g = guest_context();
        f_1ea6c(&g);
        ASSERT_EQ(g.r[0], 0u);
    } else {
        hud_boot(img);
    }
    CelFile file = hud_preset_file();
    GuestContext c = guest_context();
    hud_start_workers(&c, file.bytes);
    uint32_t sr = hud_sr();
    call(f_1b454);

    // The game as the ticks find it.
    wr8(G + 212, 1);
    wr8(G + 216, 0);
    wr32(G + 224, 200);
    wr32(G + 228, 60);
    wr32(G + 132, 105);
    wr32(G + 136, 0);
    wr32(G + 140, 1234567);
    wr32(G + 144, uint32_t(-1));
    wr32(G + 180, 2);
    wr32(G + 184, uint32_t(-1));
    wr32(G + 196, uint32_t(-1));
    w16(G + 352, 0xffff);
    w16(G + 580, 1);
    wr32(G + 684, 2);
    // A flyer drifting down at (60, 140), an approacher at the centre in frame 5.
    const uint32_t fw[] = {0x215e70, 0x215e74, 0x215e78};
    for (uint32_t w : fw)
        w16(rd32(w), 60);
    for (uint32_t w : {0x215e7cu, 0x215e80u, 0x215e84u})
        w16(rd32(w), 140);
    w16(rd32(0x215e6c), 1);
    w16(rd32(0x215e88), 100);
    w16(rd32(0x215e8c), 30);
    wr8(rd32(0x215c74), 2);
    wr8(rd32(0x216b88), 1);
    wr8(rd32(0x216cd8), 5);
    // The companion at rest at (160, 80).
    wr8(G + 876, 1);
    for (uint32_t off : {904u, 912u, 920u})
        w16(G + off, 160);
    for (uint32_t off : {908u, 916u, 924u})
        w16(G + off, 80);
    // Both targets placed with the markers on.
    wr8(sr + 16, 1);
    call(f_1a7e0, 128, 128, 4);
    call(f_1a96c, 144, 128, 4);

    hud_random({});
    call(f_17b8c);
    call(f_17b8c);

    TestScreen s = make_screen(320, 240);
    ASSERT_EQ(gfx_call("kDrawCels", uint32_t(s.bitmap), rd32(sr + 948)), 0u);

    Picture want;
    for (int k = 0; k < 3; k++)
        want.rect(8 + 16 * k, 8, 8, 8, hud_frame_cel_colour(k));
    want.rect(28, 108, 12, 10, cf_colour(7, 2));    // the flyer, second step of row 0
    want.rect(128, 68, 10, 10, cf_colour(9, 6));    // the approacher, frame 6
    want.rect(128, 48, 14, 12, cf_colour(10, 1));   // the companion, pose frame 1
    want.rect(134, 190, 10, 6, cf_colour(3, 1));    // weapon level 2
    want.rect(134, 183, 20, 4, cf_colour(4, 10));   // the empty gauge
    static const int points[] = {5, 0, 1, 10, 10};  // 105, units first, then blanks
    for (int i = 0; i < 5; i++)
        want.rect(113 - 7 * i, 208, 6, 8, cf_colour(6, points[i]));
    for (int i = 0; i < 7; i++)
        want.rect(235 - 6 * i, 208, 6, 8, cf_colour(6, 7 - i));
    want.hollow(156, 96, 8, 0x7c00);  // target 1 at (128, 128)
    want.hollow(178, 96, 8, 0x7c00);  // target 2 at (150, 128)

    int wrong = 0;
    for (int y = 0; y < 240; y++) {
        for (int x = 0; x < 320; x++) {
            uint32_t got = frame_pixel(s.buf, 320, x, y);
            if (got != want.px[size_t(y * 320 + x)] && ++wrong <= 8) {
                ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << got << " not "
                              << want.px[size_t(y * 320 + x)];
            }
        }
    }
    EXPECT_EQ(wrong, 0);

    // The crosshair was captured instead of drawn, centred on the crosshair position.
    gfx_call("kDisplayScreen", uint32_t(s.screen));
    const uint16_t* sprite = nullptr;
    int x = 0, y = 0;
    ASSERT_EQ(gfx_xhair(&sprite, &x, &y), XHAIR_SIZE);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 60);
    EXPECT_EQ(sprite[0], cf_colour(5, 0));
    EXPECT_EQ(sprite[15 * XHAIR_SIZE + 15], cf_colour(5, 0));
    EXPECT_EQ(sprite[16], 0u);
    EXPECT_EQ(sprite[16 * XHAIR_SIZE], 0u);
    EXPECT_TRUE(gi_verify(img).empty());
    std::vector<std::string> stray = gi_stray_writes(img);
    EXPECT_TRUE(stray.empty()) << stray[0];
}

TEST(HudFrame, TheOverlayChainDrawsThePresetsColours)
{
    draw_frame(false);
}

TEST(HudFrame, TheSameWithTheLibrarysOwnRoutines)
{
    draw_frame(true);
}

}  // namespace
