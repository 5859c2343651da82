// The two kinds of enemy of the action module: flyers, which enter from a side, wander with
// random turns and leave, and approachers, which spiral out from the screen centre toward the
// player; both can be shot while the action HUD is on.
#include "guest/game/hud_calls.h"

namespace {

uint32_t enemy_state()
{
    return ldr(0x216104);
}

uint32_t rnd(GuestContext* c, uint32_t n, uint32_t ret)
{
    return call_at(c, G_RANDOM, ret, n);
}

// Flyer slot tables: element i of a byte table, a 16-bit table.
uint32_t fb(uint32_t word, uint32_t i)
{
    return ldr(word) + i;
}
uint32_t fh(uint32_t word, uint32_t i)
{
    return ldr(word) + 2 * i;
}

// The flyer slot tables' words.
constexpr uint32_t FL_STATE = 0x215c74, FL_XSTEP = 0x215e68, FL_YSTEP = 0x215e6c,
                   FL_TX = 0x215e78, FL_TY = 0x215e84, FL_FX = 0x215e74, FL_FY = 0x215e80,
                   FL_SX = 0x215e70, FL_SY = 0x215e7c, FL_TIMER = 0x215e88, FL_BUDGET = 0x215e8c,
                   FL_ROW = 0x2160e8, FL_STEP = 0x2160ec;

uint32_t flyer_ccb(uint32_t i)
{
    return ldr(ldr(0x216100) + 4 * i);
}

// Approacher slot tables' words: bytes, then words.
constexpr uint32_t AP_STATE = 0x216b88, AP_FRAME = 0x216cd8, AP_X = 0x216cdc, AP_Y = 0x216ce0,
                   AP_HX = 0x216ce4, AP_HY = 0x216ce8, AP_SPIN = 0x216cec;

uint32_t aw(uint32_t word, uint32_t i)
{
    return ldr(word) + 4 * i;
}

uint32_t approacher_ccb(uint32_t i)
{
    return ldr(ldr(0x216eb8) + 4 * i);
}

// A turn of the steering: the turn budget goes down by one, and a spent budget sends the flyer
// out.
void spend_turn(uint32_t i)
{
    int32_t budget = hud_s16(fh(FL_BUDGET, i)) - 1;
    hud_w16(fh(FL_BUDGET, i), uint32_t(budget));
    if (budget <= 0)
        wr8(fb(FL_STATE, i), 3);
}

// Whether a steering check fires: its edge condition, or else a spent turn timer and a one in
// four draw.
bool turn_fires(GuestContext* c, uint32_t i, bool edge, uint32_t ret)
{
    if (edge)
        return true;
    if (hud_s16(fh(FL_TIMER, i)) >= 0)
        return false;
    return (rnd(c, 2, ret) & 3) == 0;
}

}  // namespace

// Flyer spawning: adds the spawn rate to the accumulator and, past 900, makes a flyer in the
// highest free slot entering from a random side; a rate of 0 sends every flyer out. Called by
// the tick.
void f_15bf4(GuestContext* c)
{
    hud_enter(c, 0x215bf4, reg_range(4, 8));
    uint32_t g = enemy_state();
    if (rd8(g + 212) == 0) {
        frame_leave(c, reg_range(4, 8));
        return;
    }
    uint32_t rate = hud_u16(g + 580);
    if (rate == 0) {
        for (uint32_t i = 0; i < 3; i++) {
            uint32_t st = rd8(fb(FL_STATE, i));
            if (st >= 1 && st <= 3)
                wr8(fb(FL_STATE, i), 3);
        }
        frame_leave(c, reg_range(4, 8));
        return;
    }
    uint32_t acc = (hud_u16(g + 584) + rate) & 0xffff;
    hud_w16(g + 584, acc);
    if (int16_t(acc) >= 900) {
        hud_w16(g + 584, rnd(c, 7, 0x215c40) & 127);
        for (int s = 2; s >= 0; s--) {
            uint32_t i = uint32_t(s);
            if (rd8(fb(FL_STATE, i)) != 0)
                continue;
            wr8(fb(FL_STATE, i), 1);
            bool left = (rnd(c, 1, 0x215c60) & 1) != 0;
            int32_t x = left ? 40 : 280;
            hud_w16(fh(FL_XSTEP, i), uint32_t(left ? 10 : -10));
            hud_w16(fh(FL_YSTEP, i), 0);
            int32_t up = int32_t(rnd(c, 6, 0x215c80) & 63);
            int32_t down = int32_t(rnd(c, 6, 0x215c88) & 63);
            int32_t y = 100 + up - down;
            hud_w16(fh(FL_TX, i), uint32_t(x));
            hud_w16(fh(FL_FX, i), uint32_t(x));
            hud_w16(fh(FL_SX, i), uint32_t(x));
            hud_w16(fh(FL_TY, i), uint32_t(y));
            hud_w16(fh(FL_FY, i), uint32_t(y));
            hud_w16(fh(FL_SY, i), uint32_t(y));
            hud_w16(fh(FL_TIMER, i), (rnd(c, 2, 0x215cc0) & 3) + 5);
            hud_w16(fh(FL_BUDGET, i), (rnd(c, 4, 0x215cd0) & 15) + 30);
            break;
        }
    }
    frame_leave(c, reg_range(4, 8));
}

// Flyer hit test of slot r0 while firing: the shown position strictly within 10 pixels of the
// crosshair on both axes explodes the flyer and pays the flyer reward. Called by the tick.
void f_15ea4(GuestContext* c)
{
    hud_enter(c, 0x215ea4, reg_range(4, 6));
    uint32_t i = c->r[0];
    uint32_t g = enemy_state();
    uint32_t st = rd8(fb(FL_STATE, i));
    if (rd8(g + 220) != 0 && st >= 1 && st <= 3) {
        int32_t x = hud_s16(fh(FL_SX, i)), y = hud_s16(fh(FL_SY, i));
        int32_t cx = int32_t(ldr(g + 224)), cy = int32_t(ldr(g + 228));
        if (cx - 10 < x && x < cx + 10 && cy - 10 < y && y < cy + 10) {
            wr8(fb(FL_STATE, i), 4);
            call_at(c, G_BONUS_ADD, 0x215f60, ldr(g + 152));
            call_at(c, G_SOUND, 0x215f70, 6);
        }
    }
    frame_leave(c, reg_range(4, 6));
}

// Flyer animation step and drawing of slot r0: the next step of its animation row, that step's
// frame and flip, placed at its shown position. Called by the flyer filter.
void f_15fd8(GuestContext* c)
{
    hud_enter(c, 0x215fd8, reg_range(4, 8));
    uint32_t i = c->r[0];
    uint32_t g = enemy_state();
    uint32_t row = rd8(fb(FL_ROW, i));
    uint32_t step = rd8(ldr(0x2160f0) + ((row << 4) | rd8(fb(FL_STEP, i))));
    wr8(fb(FL_STEP, i), step);
    uint32_t idx = (row << 4) | step;
    uint32_t frame = rd8(ldr(0x2160f4) + idx);
    uint32_t flip = rd8(ldr(0x2160f8) + idx);
    uint32_t ccb = flyer_ccb(i);
    call(c, f_5080, 0x216060, ccb, ldr(ldr(0x2160fc) + 4 * frame));
    call(c, f_4f5c, 0x216080, ccb, uint32_t(hud_s16(fh(FL_SX, i)) - 32),
         uint32_t(hud_s16(fh(FL_SY, i)) - 32), flip);
    call(c, f_5038, 0x2160a0, ccb, rd8(g + 212));
    frame_leave(c, reg_range(4, 8));
}

// Flyer position filter of slot r0: the first stage moves a quarter of the way to the target
// point, the shown point half of the way to the first stage; then the animation row follows the
// steps, and the flyer is drawn. Called by the flyer update.
void f_16120(GuestContext* c)
{
    hud_enter(c, 0x216120, reg_range(4, 8));
    uint32_t i = c->r[0];
    int32_t fx = hud_s16(fh(FL_FX, i)), fy = hud_s16(fh(FL_FY, i));
    fx = int16_t((fx + ((fx + hud_s16(fh(FL_TX, i))) >> 1)) >> 1);
    fy = int16_t((fy + ((fy + hud_s16(fh(FL_TY, i))) >> 1)) >> 1);
    hud_w16(fh(FL_FX, i), uint32_t(fx));
    hud_w16(fh(FL_FY, i), uint32_t(fy));
    hud_w16(fh(FL_SX, i), uint32_t((hud_s16(fh(FL_SX, i)) + fx) >> 1));
    hud_w16(fh(FL_SY, i), uint32_t((hud_s16(fh(FL_SY, i)) + fy) >> 1));
    if (rd8(fb(FL_STATE, i)) != 4) {
        int32_t xs = hud_s16(fh(FL_XSTEP, i)), ys = hud_s16(fh(FL_YSTEP, i));
        uint32_t row = (ys < 0 ? -ys : ys) > (xs < 0 ? -xs : xs) ? 0 : xs < 0 ? 1 : 2;
        wr8(fb(FL_ROW, i), row);
    }
    call(c, f_15fd8, 0x216300, i);
    frame_leave(c, reg_range(4, 8));
}

// Flyer steering of slot r0: turns away from the four edges of its box, and turns at random
// when its turn timer has run out; every turn spends one of its budget. Called by the flyer
// update.
void f_16354(GuestContext* c)
{
    hud_enter(c, 0x216354, reg_range(4, 9));
    uint32_t i = c->r[0];
    // Left and right edges: a new x step away from the edge and a random y step.
    for (int side = 0; side < 2; side++) {
        int32_t tx = hud_s16(fh(FL_TX, i));
        bool edge = side == 0 ? tx < 40 : tx >= 280;
        if (!turn_fires(c, i, edge, 0x216380 + 0x100 * uint32_t(side)))
            continue;
        int32_t xs = int32_t(rnd(c, 4, 0x216390 + 0x100 * uint32_t(side)) & 11) + 6;
        hud_w16(fh(FL_XSTEP, i), uint32_t(side == 0 ? xs : -xs));
        bool odd = (rnd(c, 1, 0x2163a0 + 0x100 * uint32_t(side)) & 1) != 0;
        int32_t ys = int32_t(rnd(c, 3, 0x2163b0 + 0x100 * uint32_t(side)) & 7) + 4;
        hud_w16(fh(FL_YSTEP, i), uint32_t(odd ? ys : -ys));
        hud_w16(fh(FL_TIMER, i), (rnd(c, 4, 0x2163c0 + 0x100 * uint32_t(side)) & 15) + 4);
        spend_turn(i);
    }
    // Top and bottom edges: a new y step away from the edge.
    for (int side = 0; side < 2; side++) {
        int32_t ty = hud_s16(fh(FL_TY, i));
        bool edge = side == 0 ? ty < 10 : ty >= 170;
        if (!turn_fires(c, i, edge, 0x216580 + 0x80 * uint32_t(side)))
            continue;
        int32_t ys = int32_t(rnd(c, 3, 0x216590 + 0x80 * uint32_t(side)) & 7) + 4;
        hud_w16(fh(FL_YSTEP, i), uint32_t(side == 0 ? ys : -ys));
        hud_w16(fh(FL_TIMER, i), (rnd(c, 4, 0x2165a0 + 0x80 * uint32_t(side)) & 15) + 2);
        spend_turn(i);
    }
    frame_leave(c, reg_range(4, 9));
}

// Flyer update of slot r0: moves its target point, then by state enters, steers, leaves by the
// nearer side or explodes, and filters and draws it; a free or finished slot's cel is hidden.
// Called by the tick.
void f_167d8(GuestContext* c)
{
    hud_enter(c, 0x2167d8, reg_range(4, 8));
    uint32_t i = c->r[0];
    uint32_t st = rd8(fb(FL_STATE, i));
    if (st >= 1 && st <= 3) {
        hud_w16(fh(FL_TX, i), uint32_t(hud_s16(fh(FL_TX, i)) + hud_s16(fh(FL_XSTEP, i))));
        hud_w16(fh(FL_TY, i), uint32_t(hud_s16(fh(FL_TY, i)) + hud_s16(fh(FL_YSTEP, i))));
        hud_w16(fh(FL_TIMER, i), uint32_t(hud_s16(fh(FL_TIMER, i)) - 1));
    }
    int32_t tx = hud_s16(fh(FL_TX, i)), sx = hud_s16(fh(FL_SX, i));
    switch (st) {
    case 1:
        if (tx >= 40 && tx <= 279 && sx >= 40 && sx <= 279) {
            wr8(fb(FL_STATE, i), 2);
            call(c, f_16354, 0x216880, i);
        }
        call(c, f_16120, 0x216890, i);
        break;
    case 2:
        call(c, f_16354, 0x2168a0, i);
        call(c, f_16120, 0x2168b0, i);
        break;
    case 3:
        if ((tx < 40 && sx < 40) || (tx >= 280 && sx >= 280)) {
            wr8(fb(FL_STATE, i), 0);
            call(c, f_5038, 0x216900, flyer_ccb(i), 0);
        } else {
            hud_w16(fh(FL_XSTEP, i), uint32_t(tx >= 160 ? 12 : -12));
            call(c, f_16120, 0x216920, i);
        }
        break;
    case 4:
        if (rd8(fb(FL_ROW, i)) != 4) {
            wr8(fb(FL_ROW, i), 4);
            wr8(fb(FL_STEP, i), 0);
        }
        if (rd8(fb(FL_STEP, i)) == 6) {
            wr8(fb(FL_STATE, i), 0);
            call(c, f_5038, 0x216980, flyer_ccb(i), 0);
        } else {
            call(c, f_16120, 0x2169a0, i);
        }
        break;
    case 0:
        call(c, f_5038, 0x2169c0, flyer_ccb(i), 0);
        break;
    default:
        break;
    }
    frame_leave(c, reg_range(4, 8));
}

// Approacher spawning: adds the rate less one to the accumulator and, past 900, makes an
// approacher in the lowest free slot near the screen centre with a random homing point and spin;
// a rate of 0 removes every approacher. Called by the tick.
void f_16b3c(GuestContext* c)
{
    hud_enter(c, 0x216b3c, reg_range(4, 8));
    uint32_t g = enemy_state();
    int32_t rate = int32_t(ldr(g + 684));
    if (rate == 0) {
        for (uint32_t i = 0; i < 4; i++)
            wr8(fb(AP_STATE, i), 0);
        frame_leave(c, reg_range(4, 8));
        return;
    }
    if (rd8(g + 212) == 0) {
        frame_leave(c, reg_range(4, 8));
        return;
    }
    int32_t acc = int32_t(ldr(g + 688) + uint32_t(rate) - 1);
    wr32(g + 688, uint32_t(acc));
    if (acc >= 900) {
        wr32(g + 688, rnd(c, 7, 0x216ba0) & 127);
        for (uint32_t i = 0; i < 4; i++) {
            if (rd8(fb(AP_STATE, i)) != 0)
                continue;
            wr8(fb(AP_STATE, i), 1);
            wr8(fb(AP_FRAME, i), 0);
            int32_t x = int32_t(rnd(c, 9, 0x216bc0) & 511) - 256;
            wr32(aw(AP_X, i), uint32_t(x));
            int32_t y = int32_t(rnd(c, 9, 0x216bd0) & 511) - 256;
            wr32(aw(AP_Y, i), uint32_t(y));
            wr32(aw(AP_HX, i), uint32_t(x + int32_t(rnd(c, 14, 0x216be0) & 16383) - 8192));
            wr32(aw(AP_HY, i), uint32_t(y + int32_t(rnd(c, 13, 0x216bf0) & 8191) - 4096));
            wr32(aw(AP_SPIN, i), rnd(c, 1, 0x216c00) & 1);
            break;
        }
    }
    frame_leave(c, reg_range(4, 8));
}

// Approacher hit test of slot r0 while firing: from frame 5 on, a box around the crosshair that
// grows by a pixel per frame. A hit explodes it and pays the approacher reward. Called by the
// tick.
void f_16d04(GuestContext* c)
{
    hud_enter(c, 0x216d04, reg_range(4, 6));
    uint32_t i = c->r[0];
    uint32_t g = enemy_state();
    uint32_t st = rd8(fb(AP_STATE, i));
    int32_t frame = int32_t(rd8(fb(AP_FRAME, i)));
    if (rd8(g + 220) != 0 && st != 0 && st != 4 && frame >= 4) {
        int32_t r = frame - 4;
        int32_t x = (int32_t(ldr(aw(AP_X, i))) >> 8) + 160;
        int32_t y = (int32_t(ldr(aw(AP_Y, i))) >> 8) + 100;
        int32_t cx = int32_t(ldr(g + 224)), cy = int32_t(ldr(g + 228));
        if (cx - r < x && x <= cx + r && cy - r < y && y <= cy + r) {
            wr8(fb(AP_STATE, i), 4);
            call_at(c, G_BONUS_ADD, 0x216dd0, ldr(g + 168));
            call_at(c, G_SOUND, 0x216de0, 10);
        }
    }
    frame_leave(c, reg_range(4, 6));
}

// Approacher drawing of slot r0: the frame's pixels at its screen position, then the frame
// counts on. Called by the approacher update.
void f_16e1c(GuestContext* c)
{
    hud_enter(c, 0x216e1c, reg_range(4, 7));
    uint32_t i = c->r[0];
    uint32_t g = enemy_state();
    uint32_t ccb = approacher_ccb(i);
    uint32_t frame = rd8(fb(AP_FRAME, i));
    call(c, f_5080, 0x216e50, ccb, ldr(ldr(0x216eb4) + 4 * frame));
    int32_t x = (int32_t(ldr(aw(AP_X, i))) >> 8) + 160;
    int32_t y = (int32_t(ldr(aw(AP_Y, i))) >> 8) + 100;
    call(c, f_4f5c, 0x216e78, ccb, uint32_t(x - 32), uint32_t(y - 32), 0);
    call(c, f_5038, 0x216e90, ccb, rd8(g + 212));
    wr8(fb(AP_FRAME, i), frame + 1);
    frame_leave(c, reg_range(4, 7));
}

// Approacher update of slot r0: the spiral outward with the pull toward the homing point in the
// last eight frames, the explosion of a hit one, and the arrival at frame 24, which costs points,
// sounds and flashes the screen. Called by the tick.
void f_16ed0(GuestContext* c)
{
    hud_enter(c, 0x216ed0, reg_range(4, 9));
    uint32_t i = c->r[0];
    uint32_t st = rd8(fb(AP_STATE, i));
    uint32_t frame = rd8(fb(AP_FRAME, i));
    if (st == 0) {
        call(c, f_5038, 0x216f00, approacher_ccb(i), 0);
    } else if (st == 4) {
        if (frame <= 24) {
            frame = 25;
            wr8(fb(AP_FRAME, i), frame);
        }
        if (frame > 35) {
            wr8(fb(AP_STATE, i), 0);
            call(c, f_5038, 0x216f40, approacher_ccb(i), 0);
        } else {
            call(c, f_16e1c, 0x216f50, i);
        }
    } else if (frame >= 24) {
        call_at(c, G_SOUND, 0x216f70, 9);
        uint32_t r = call_at(c, G_RANDOM, 0x216f80, 7);
        call_at(c, G_POINTS_SUB, 0x216f90, 1000 + (r & 127));
        wr8(fb(AP_STATE, i), 0);
        bl(c, f_171b4, 0x216fa0);
    } else {
        int32_t x = int32_t(ldr(aw(AP_X, i))), y = int32_t(ldr(aw(AP_Y, i)));
        int32_t hx = int32_t(ldr(aw(AP_HX, i))), hy = int32_t(ldr(aw(AP_HY, i)));
        if (frame >= 16 && frame <= 19) {
            x = (x + ((x + hx) >> 1)) >> 1;
            y = (y + ((y + hy) >> 1)) >> 1;
        } else if (frame >= 20) {
            x = (x + hx) >> 1;
            y = (y + hy) >> 1;
        }
        int32_t xg = x + (x >> 2), yg = y + (y >> 2);
        if (ldr(aw(AP_SPIN, i)) != 0) {
            x = xg + (yg >> 3);
            y = yg - (x >> 3);
        } else {
            x = xg - (yg >> 3);
            y = yg + (x >> 3);
        }
        wr32(aw(AP_X, i), uint32_t(x));
        wr32(aw(AP_Y, i), uint32_t(y));
        call(c, f_16e1c, 0x217080, i);
    }
    frame_leave(c, reg_range(4, 9));
}
