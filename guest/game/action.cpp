// The action and HUD module of the game tick: the order of one tick, and the displays it keeps
// up to date (crosshair, weapon level, points and bonus, direction arrows, gauge, the timed
// overlay and the screen flash).
#include "guest/game/hud_calls.h"

namespace {

uint32_t hud_state()
{
    return ldr(0x216104);
}
uint32_t tick_state()
{
    return ldr(0x21712c);
}

// The arrow set's frame offset for a direction byte: up 0, right 1, down 2, left 3; -1 none.
int arrow_dir(uint32_t b)
{
    if (b & 4)
        return 0;
    if (b & 2)
        return 1;
    if (b & 8)
        return 2;
    if (b & 1)
        return 3;
    return -1;
}

// k for set base (1 or 5) and a direction byte: 0 when the byte names no direction.
int arrow_k(int base, uint32_t b)
{
    int d = arrow_dir(b);
    return d < 0 ? 0 : base + d;
}

// Shows frame f of an animation through a module variable holding its CCB. A frame the animation
// does not have leaves the variable's cel in place, hidden.
void show_frame(GuestContext* c, uint32_t anim_word, uint32_t var_word, uint32_t f, uint32_t ret)
{
    uint32_t var = ldr(var_word);
    uint32_t ccb = call(c, f_4d30, ret, ldr(ldr(anim_word)), f);
    if (ccb == 0) {
        call(c, f_5038, ret + 8, ldr(var), 0);
        return;
    }
    wr32(var, ccb);
    call(c, f_5038, ret + 16, ccb, 1);
}

}  // namespace

// Direction arrows: picks the arrow frame from the chosen, called, op-42 and junction-miss
// directions, blinks it while a junction miss is marked, and shows it. Called by the tick.
void f_15780(GuestContext* c)
{
    hud_enter(c, 0x215780, reg_range(4, 7));
    uint32_t g = hud_state();
    uint32_t called = rd8(g + 412);
    uint32_t m = rd8(g + 408) & called;
    uint32_t time = ldr(g + 128);
    int k = 0;
    if (m != 0)
        k = arrow_k(5, m);
    else if (rd8(g + 428) != 0)
        k = arrow_k(5, rd8(g + 428));
    else if (rd8(g + 404) != 0)
        k = arrow_k(1, rd8(g + 404));
    else if (called != 0 && ((time & 2) || rd8(g + 416) != 0) && rd8(g + 440) == 0)
        k = arrow_k(1, called);
    uint32_t countdown = rd8(g + 416);
    if (countdown != 0) {
        if (k >= 1 && k <= 4)
            k += 4;
        countdown -= 1;
        wr8(g + 416, countdown);
        if (countdown == 0)
            wr8(g + 412, 0);
    } else if (k != 0 && rd8(g + 432) != 0) {
        if (time & 2)
            k = k > 4 ? k + 4 : k + 8;
        else
            k = 0;
    }
    if (uint32_t(k) != ldr(g + 196)) {
        wr32(g + 196, uint32_t(k));
        if (k != 0)
            show_frame(c, 0x215a50, 0x215a54, uint32_t(k - 1), 0x215900);
        else
            call(c, f_5038, 0x215940, ldr(ldr(0x215a54)), 0);
    }
    frame_leave(c, reg_range(4, 7));
}

// The gauge: its level follows a target that is redrawn around the base whenever it is reached,
// and the gauge cel shows the level in eleven steps. Called by the tick.
void f_15a84(GuestContext* c)
{
    hud_enter(c, 0x215a84, reg_range(4, 7));
    uint32_t g = hud_state();
    uint32_t level = hud_u16(g + 344);
    uint32_t base = hud_u16(g + 356);
    if (base == 0) {
        hud_w16(g + 348, 0);
    } else if (level == hud_u16(g + 348)) {
        uint32_t r = call_at(c, G_RANDOM, 0x215ad0, 6);
        hud_w16(g + 348, base + (r & 63));
    }
    uint32_t target = hud_u16(g + 348);
    if (int32_t(level) < int32_t(target))
        level += 1;
    level = ((level + target) >> 1) & 0xffff;
    hud_w16(g + 344, level);
    uint32_t s = level > 255 ? 255 : level;
    uint32_t step = (s * 11) >> 8;
    if (step != hud_u16(g + 352)) {
        hud_w16(g + 352, step);
        uint32_t var = ldr(0x215bdc);
        uint32_t ccb = call(c, f_4d30, 0x215b80, ldr(ldr(0x215bd8)), 10 - step);
        if (ccb != 0)
            wr32(var, ccb);
    }
    frame_leave(c, reg_range(4, 7));
}

// The screen flash: while the counter runs, the flash cel's PIXC takes the flash table's entry;
// otherwise its resting PIXC word. Called by the tick.
void f_170d4(GuestContext* c)
{
    (void)c;
    uint32_t g = tick_state();
    uint32_t ccb = ldr(ldr(0x217128));
    int32_t n = int32_t(ldr(g + 872));
    if (n >= 1 && n <= 7) {
        if (ccb != 0) {
            uint32_t pixc = ldr(ccb + CCB_PIXC) & 0xE0FFE0FF;
            wr32(ccb + CCB_PIXC, pixc | ldr(ldr(0x217198) + 4 * uint32_t(n - 1)));
        }
        wr32(g + 872, uint32_t(n - 1));
    } else {
        if (ccb != 0)
            wr32(ccb + CCB_PIXC, ldr(ldr(0x217124)));
        wr32(g + 872, 0);
    }
}

// Starts a one-tick flash. Called by an approacher's arrival.
void f_171b4(GuestContext* c)
{
    (void)c;
    wr32(tick_state() + 872, 1);
}

// One tick of the action module: the points drain, the crosshair, the weapon level, the points
// and bonus displays, arrows and gauge, flyers, approachers, guns and shots, the companion, the
// overlay and the flash. Called by the event-script tick.
void f_17b8c(GuestContext* c)
{
    hud_enter(c, 0x217b8c, reg_range(4, 6));
    uint32_t g = tick_state();
    uint32_t hud_on = rd8(g + 212);
    if (rd8(g + 204) != 0 && hud_on != 0)
        call_at(c, G_POINTS_SUB, 0x217bb8, 1);

    uint32_t crosshair = ldr(ldr(0x217c98));
    if (hud_on != rd8(g + 216)) {
        wr8(g + 216, hud_on);
        call(c, f_5038, 0x217bd0, crosshair, hud_on);
    }
    if (hud_on != 0)
        call(c, f_4f5c, 0x217be4, crosshair, ldr(g + 224) - 32, ldr(g + 228) - 32, 0);

    uint32_t level = ldr(g + 180);
    if (level != ldr(g + 184)) {
        if (level != 0)
            show_frame(c, 0x217c9c, 0x217ca0, level - 1, 0x217bf0);
        else
            call(c, f_5038, 0x217c08, ldr(ldr(0x217ca0)), 0);
        wr32(g + 184, level);
    }

    int32_t points = int32_t(ldr(g + 132)), shown = int32_t(ldr(g + 136));
    if (points != shown) {
        if (points > shown || shown < 0)
            shown = points;
        else
            shown = int32_t((int64_t(points) + shown) / 2);
        wr32(g + 136, uint32_t(shown));
        call(c, f_50a8, 0x217c14, uint32_t(shown));
    }
    int32_t bonus = int32_t(ldr(g + 140));
    shown = int32_t(ldr(g + 144));
    if (bonus != shown) {
        if (bonus < shown || shown < 0)
            shown = bonus;
        else
            shown = int32_t((int64_t(bonus) + shown + 1) / 2);
        wr32(g + 144, uint32_t(shown));
        call(c, f_5140, 0x217c20, uint32_t(shown));
    }

    bl(c, f_15780, 0x217c24);
    bl(c, f_15a84, 0x217c28);
    bl(c, f_15bf4, 0x217c2c);
    for (uint32_t i = 0; i < 3; i++) {
        call(c, f_15ea4, 0x217c38, i);
        call(c, f_167d8, 0x217c44, i);
    }
    bl(c, f_16b3c, 0x217c48);
    for (uint32_t i = 0; i < 4; i++) {
        call(c, f_16d04, 0x217c54, i);
        call(c, f_16ed0, 0x217c60, i);
    }
    bl(c, f_1754c, 0x217c64);
    call(c, f_173bc, 0x217c6c, 0);
    call(c, f_173bc, 0x217c74, 1);
    bl(c, f_17690, 0x217c78);
    bl(c, f_17e74, 0x217c7c);
    bl(c, f_170d4, 0x217c80);
    frame_leave(c, reg_range(4, 6));
}

// The timed overlay: three cels in the bottom-right corner, faded in over 16 ticks after op 74
// starts the timer, steady, faded out, and hidden after 68 ticks. Called by the tick.
void f_17e74(GuestContext* c)
{
    hud_enter(c, 0x217e74, reg_range(4, 8));
    uint32_t g = tick_state();
    uint32_t cels = ldr(0x217f1c);
    int32_t n = int32_t(ldr(g + 868));
    if (n == 0) {
        for (uint32_t k = 0; k < 3; k++)
            call(c, f_5038, 0x217ea0, ldr(cels + 4 * k), 0);
        frame_leave(c, reg_range(4, 8));
        return;
    }
    uint32_t row = 0;
    if (n >= 1 && n <= 16)
        row = ldr(0x217f18) + 12 * uint32_t(n);
    else if (n >= 17 && n <= 52)
        row = ldr(0x217f94);
    else if (n >= 53 && n <= 68)
        row = ldr(0x217f18) + 12 * uint32_t(68 - n);
    if (row != 0) {
        for (uint32_t k = 0; k < 3; k++) {
            uint32_t ccb = ldr(cels + 4 * k);
            uint32_t t = ldr(row + 4 * k);
            if (ccb != 0)
                wr32(ccb + CCB_PIXC, t | (t << 16));
        }
    }
    if (n >= 1 && n <= 68) {
        wr32(g + 868, uint32_t(n + 1));
        for (uint32_t k = 0; k < 3; k++) {
            uint32_t ccb = ldr(cels + 4 * k);
            call(c, f_5038, 0x217ee0, ccb, 1);
            if (ccb != 0)
                call(c, f_4f5c, 0x217ef0, ccb, 288 - ldr(ccb + CCB_WIDTH),
                     220 - ldr(ccb + CCB_HEIGHT), 0);
        }
    } else {
        wr32(g + 868, 0);
        for (uint32_t k = 0; k < 3; k++)
            call(c, f_5038, 0x217f00, ldr(cels + 4 * k), 0);
    }
    frame_leave(c, reg_range(4, 8));
}
