// The guns of the action module, the shots that fly from the muzzles to the crosshair, and the
// companion sprite that floats near the top of the screen.
#include "guest/game/hud_calls.h"

namespace {

uint32_t gun_state()
{
    return ldr(0x21712c);
}

// Shot slot tables' words.
constexpr uint32_t SH_ACTIVE = 0x2172dc, SH_FRAME = 0x2172e0, SH_X = 0x2172e4, SH_Y = 0x2172e8,
                   SH_HDX = 0x217300, SH_HDY = 0x2172fc, SH_VDX = 0x2172f8, SH_VDY = 0x2172f4;
// The two looks: frame table and CCB table words.
constexpr uint32_t LOOK_A_FRAMES = 0x2172ec, LOOK_A_CCBS = 0x2172f0, LOOK_B_FRAMES = 0x217380,
                   LOOK_B_CCBS = 0x217304;

uint32_t sb(uint32_t word, uint32_t i)
{
    return ldr(word) + i;
}
uint32_t sh(uint32_t word, uint32_t i)
{
    return ldr(word) + 2 * i;
}
uint32_t sw(uint32_t word, uint32_t i)
{
    return ldr(word) + 4 * i;
}

// A companion filter stage moving a quarter of the way toward the value before it.
void ease(uint32_t field, int32_t toward)
{
    int32_t v = hud_s16(field);
    hud_w16(field, uint32_t((v + ((v + toward) >> 1)) >> 1));
}

}  // namespace

// Shot drawing of slot r0: an active shot shows its frame in the look of the weapon level,
// rotated toward the crosshair at its position, and hides the other look; an inactive slot
// hides both. Called by the shot update.
void f_171e0(GuestContext* c)
{
    hud_enter(c, 0x2171e0, reg_range(4, 8));
    uint32_t i = c->r[0];
    uint32_t g = gun_state();
    uint32_t ccb_a = ldr(sw(LOOK_A_CCBS, i)), ccb_b = ldr(sw(LOOK_B_CCBS, i));
    if (rd8(sb(SH_ACTIVE, i)) != 0) {
        int32_t level = int32_t(ldr(g + 180));
        bool look_a = level == 3 || level == 4;
        uint32_t ccb = look_a ? ccb_a : ccb_b;
        uint32_t frames = ldr(look_a ? LOOK_A_FRAMES : LOOK_B_FRAMES);
        uint32_t frame = rd8(sb(SH_FRAME, i));
        call(c, f_5080, 0x217240, ccb, ldr(frames + 4 * (frame - 1)));
        c->r[SP] -= 12;
        wr32(c->r[SP] + 0, ldr(sw(SH_HDY, i)));
        wr32(c->r[SP] + 4, ldr(sw(SH_VDX, i)));
        wr32(c->r[SP] + 8, ldr(sw(SH_VDY, i)));
        call(c, f_4fdc, 0x217280, ccb, uint32_t(hud_s16(sh(SH_X, i))),
             uint32_t(hud_s16(sh(SH_Y, i))), ldr(sw(SH_HDX, i)));
        c->r[SP] += 12;
        call(c, f_5038, 0x217290, ccb, rd8(g + 212));
        call(c, f_5038, 0x2172a0, look_a ? ccb_b : ccb_a, 0);
    } else {
        call(c, f_5038, 0x2172b0, ccb_a, 0);
        call(c, f_5038, 0x2172c0, ccb_b, 0);
    }
    frame_leave(c, reg_range(4, 8));
}

// Shot update of slot r0: an active shot counts its frame, turns toward the crosshair and moves
// halfway there, and ends after its fourth drawn frame; then it is drawn. Called by the tick.
void f_173bc(GuestContext* c)
{
    hud_enter(c, 0x2173bc, reg_range(4, 8));
    uint32_t i = c->r[0];
    uint32_t g = gun_state();
    if (rd8(sb(SH_ACTIVE, i)) == 0) {
        frame_leave(c, reg_range(4, 8));
        return;
    }
    uint32_t frame = (rd8(sb(SH_FRAME, i)) + 1) & 0xff;
    wr8(sb(SH_FRAME, i), frame);
    if (frame >= 5) {
        wr8(sb(SH_ACTIVE, i), 0);
    } else {
        int32_t x = hud_s16(sh(SH_X, i)), y = hud_s16(sh(SH_Y, i));
        int32_t cx = int32_t(ldr(g + 224)), cy = int32_t(ldr(g + 228));
        uint32_t angle = call_at(c, G_ATAN2, 0x217430, uint32_t(x - cx), uint32_t(cy - y));
        angle -= 0xE00000;
        uint32_t sn = call_at(c, G_SIN, 0x217440, angle);
        uint32_t cs = call_at(c, G_COS, 0x217450, angle);
        wr32(sw(SH_HDX, i), cs);
        wr32(sw(SH_HDY, i), 0u - sn);
        wr32(sw(SH_VDX, i), sn);
        wr32(sw(SH_VDY, i), cs);
        hud_w16(sh(SH_X, i), uint32_t((x + cx) >> 1));
        hud_w16(sh(SH_Y, i), uint32_t((y + cy) >> 1));
    }
    call(c, f_171e0, 0x2174f0, i);
    frame_leave(c, reg_range(4, 8));
}

// The gun: while firing and cooled down, fires a shot from the other muzzle, with the sound of
// the weapon level and the shot's cost in points. Called by the tick.
void f_1754c(GuestContext* c)
{
    hud_enter(c, 0x21754c, reg_range(4, 6));
    uint32_t g = gun_state();
    uint32_t cooldown = hud_u16(g + 524);
    if (cooldown > 0) {
        cooldown -= 1;
        hud_w16(g + 524, cooldown);
    }
    if (rd8(g + 220) != 0 && cooldown == 0) {
        uint32_t muzzle = (1 - rd8(g + 528)) & 0xff;
        wr8(g + 528, muzzle);
        hud_w16(sh(SH_X, muzzle), muzzle == 1 ? 254 : 66);
        hud_w16(sh(SH_Y, muzzle), 172);
        wr8(sb(SH_ACTIVE, muzzle), 1);
        wr8(sb(SH_FRAME, muzzle), 0);
        hud_w16(g + 524, 2);
        call_at(c, G_SOUND, 0x217630, int32_t(ldr(g + 180)) <= 2 ? 1 : 2);
        call_at(c, G_POINTS_SUB, 0x217640, ldr(g + 148));
    }
    frame_leave(c, reg_range(4, 6));
}

// The companion: while on, it leans toward the called direction when that is a pointing one,
// jitters, glides through three filter stages and plays its pose animation in one of its two
// cels; while off, both cels are hidden. Called by the tick.
void f_17690(GuestContext* c)
{
    hud_enter(c, 0x217690, reg_range(4, 9));
    uint32_t g = gun_state();
    uint32_t normal = ldr(ldr(0x217a68)), second = ldr(ldr(0x2179c8));
    if (rd8(g + 876) == 0) {
        call(c, f_5038, 0x2176c0, normal, 0);
        call(c, f_5038, 0x2176d0, second, 0);
        frame_leave(c, reg_range(4, 9));
        return;
    }
    uint32_t pointing = rd8(g + 440) != 0 ? 0 : rd8(ldr(0x2176e4)) & rd8(g + 412);
    wr8(g + 880, pointing);
    int32_t tx = 160, ty = 80;
    uint32_t row = 0;
    if (pointing & 1) {
        tx -= 73;
        row = 1;
    }
    if (pointing & 2) {
        tx += 73;
        row = 2;
    }
    if (pointing & 8) {
        ty += 70;
        row = 4;
    }
    if (pointing & 4) {
        ty -= 20;
        row = 3;
    }
    wr8(g + 884, row);
    int32_t j1 = int32_t(call_at(c, G_RANDOM, 0x217780, 5) & 31);
    int32_t j2 = int32_t(call_at(c, G_RANDOM, 0x217790, 5) & 31);
    tx += j1 - j2;
    j1 = int32_t(call_at(c, G_RANDOM, 0x2177a0, 5) & 31);
    j2 = int32_t(call_at(c, G_RANDOM, 0x2177b0, 5) & 31);
    ty += j1 - j2;
    ease(g + 904, tx);
    ease(g + 908, ty);
    ease(g + 912, hud_s16(g + 904));
    ease(g + 916, hud_s16(g + 908));
    ease(g + 920, hud_s16(g + 912));
    ease(g + 924, hud_s16(g + 916));
    uint32_t old = rd8(g + 888);
    uint32_t next = rd8(ldr(0x2179c0) + row * 67 + old);
    wr8(g + 888, next);
    bool second_mode = rd8(g + 208) != 0;
    uint32_t ccb = second_mode ? second : normal;
    int32_t px = hud_s16(g + 920) - 32;
    int32_t py = hud_s16(g + 924) - (second_mode ? 12 : 32);
    call(c, f_5080, 0x217900, ccb, ldr(ldr(0x2179c4) + 4 * old));
    call(c, f_4f5c, 0x217910, ccb, uint32_t(px), uint32_t(py), 0);
    call(c, f_5038, 0x217920, ccb, 1);
    if ((old == 9 || old == 16) && (next == 26 || next == 34 || next == 46 || next == 55)) {
        int32_t dx = old == 9 ? -5 : 14, dy = old == 9 ? 21 : 10;
        static const uint16_t xs[] = {904, 912, 920}, ys[] = {908, 916, 924};
        for (int k = 0; k < 3; k++) {
            hud_w16(g + xs[k], uint32_t(hud_s16(g + xs[k]) + dx));
            hud_w16(g + ys[k], uint32_t(hud_s16(g + ys[k]) + dy));
        }
    }
    frame_leave(c, reg_range(4, 9));
}
