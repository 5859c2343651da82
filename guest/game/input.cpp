// Per-tick player input on the stream reader's thread: the pad reader, the target pull, the hit
// test, the crosshair motion, firing, the junction directions, Start (restart, skip, pause) and
// the debug shifts, and the pause request. GameState is reached through the word at 0x212974
// (pad reader) and 0x21398c (the others).
#include <initializer_list>

#include "guest/game/game_calls.h"

namespace {

constexpr uint32_t W_GAMESTATE_PAD = 0x212974;
constexpr uint32_t W_PAD_BITS = 0x212cc0;  // G+40
constexpr uint32_t W_GAMESTATE = 0x21398c;
constexpr uint32_t W_EVENT_ARGS = 0x214208;
constexpr uint32_t GA_JUMP_NOW = 0x219df8;  // event operation 11

constexpr int32_t X_MIN = 56, X_MAX = 264, Y_MIN = 26, Y_MAX = 166;

// Buttons held at the last client start that no read since has seen released.
uint32_t g_pad_blocked;
// The next read is the first after a client start.
bool g_pad_fresh;

int32_t sword(uint32_t a)
{
    return int32_t(ldr(a));
}

int32_t iabs(int32_t v)
{
    return v < 0 ? -v : v;
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// One step of the random generator.
void rand_step(GuestContext* c, uint32_t ret)
{
    call_fn(c, f_12cf4, ret, 1);
}

// A target's offsets from the crosshair's reference point, 0 and 0 when it is not active.
void target_offsets(uint32_t g, uint32_t t, int32_t* dx, int32_t* dy)
{
    int32_t tx = rd_half_signed(t);
    if (tx == 0) {
        *dx = *dy = 0;
        return;
    }
    *dx = (sword(g + 224) - 32) - tx;
    *dy = (sword(g + 228) + 28) - rd_half_signed(t + 4);
}

// The vertical cone test: the target lies more above (or below) than aside, on the pressed side.
bool in_vertical_cone(int32_t dx, int32_t dy, uint32_t pad)
{
    return (dy > 0 && iabs(dx) < dy && (pad & PAD_UP)) ||
           (dy < 0 && iabs(dx) < -dy && (pad & PAD_DOWN));
}

bool on_pressed_side(int32_t dx, uint32_t pad)
{
    return (dx < 0 && (pad & PAD_RIGHT)) || (dx > 0 && (pad & PAD_LEFT));
}

bool same_sign(int32_t a, int32_t b)
{
    return (a > 0 && b > 0) || (a < 0 && b < 0);
}

}  // namespace

void pad_filter_start()
{
    g_pad_blocked = 0xffffffff;
    g_pad_fresh = true;
}

uint32_t pad_filter_newly(uint32_t held, uint32_t old)
{
    if (g_pad_fresh)
        g_pad_fresh = false;
    else
        g_pad_blocked &= held;
    return held & ~old & ~g_pad_blocked;
}

// Pad reader, first of every game tick (called by the timecode hook): with no client (G+520 = 0)
// it starts one and takes this read as the baseline; while reading (1) it reads pad 1 without
// waiting into G+40; G+44 gets the newly pressed bits. Suspended (2) it reads nothing and G+44
// becomes 0.
void f_12bcc(GuestContext* c)
{
    constexpr uint32_t entry = 0x212bcc;
    game_enter(c, 0, entry);
    uint32_t g = ldr(W_GAMESTATE_PAD);
    uint32_t old = ldr(g + 40);
    if (ldr(g + 520) == 0) {
        int32_t r = int32_t(call_at(c, GA_PAD_START, entry + 0x30, 1, 0, 1));
        if (r < 0)
            game_report(c, 0x212cbc, 0x212c9c, uint32_t(r), entry + 0x40);
        wr32(g + 520, 1);
        old = 0xffffffff;
        pad_filter_start();
    }
    uint32_t newly = 0;
    if (ldr(g + 520) == 1) {
        int32_t r = int32_t(call_at(c, GA_PAD_READ, entry + 0x70, 1, 0, ldr(W_PAD_BITS)));
        if (r < 0)
            game_report(c, 0x212cbc, 0x212cc4, uint32_t(r), entry + 0x80);
        newly = pad_filter_newly(ldr(g + 40), old);
    }
    wr32(g + 44, newly);
    frame_leave(c, 0);
}

// Target pull: r0 and r1 address the x and y offset words. Chooses the active target that lies
// in a held direction (vertically only inside the cone above or below, horizontally on the held
// side), the nearer of the two when both qualify, target 1 on ties; stores its offsets and
// returns 1, or stores 0 and 0 and returns 0. Called by the per-tick input.
void f_13538(GuestContext* c)
{
    uint32_t out_x = c->r[0], out_y = c->r[1];
    uint32_t g = ldr(W_GAMESTATE);
    wr32(out_x, 0);
    wr32(out_y, 0);
    uint32_t pad = ldr(g + 40);
    int32_t dx1, dy1, dx2, dy2;
    target_offsets(g, g + 260, &dx1, &dy1);
    target_offsets(g, g + 300, &dx2, &dy2);
    int32_t d1 = iabs(dx1) + iabs(dy1), d2 = iabs(dx2) + iabs(dy2);
    int chosen = 0;
    if (in_vertical_cone(dx1, dy1, pad)) {
        bool two_in_cone = iabs(dx2) < iabs(dy2) && same_sign(dy2, dy1);
        chosen = two_in_cone && d2 < d1 ? 2 : 1;
    } else if (in_vertical_cone(dx2, dy2, pad)) {
        chosen = 2;
    } else if (on_pressed_side(dx1, pad)) {
        chosen = same_sign(dx2, dx1) && d2 < d1 ? 2 : 1;
    } else if (on_pressed_side(dx2, pad)) {
        chosen = 2;
    }
    if (chosen == 0) {
        c->r[0] = 0;
        return;
    }
    wr32(out_x, uint32_t(chosen == 1 ? dx1 : dx2));
    wr32(out_y, uint32_t(chosen == 1 ? dy1 : dy2));
    c->r[0] = 1;
}

// Hit test: each active target whose box (size + 4 to every side, inclusive) holds the
// crosshair's reference point gets one more hit in its count byte. Called by the per-tick input
// when the player fires.
void f_139dc(GuestContext* c)
{
    (void)c;
    uint32_t g = ldr(W_GAMESTATE);
    int32_t px = sword(g + 224) - 32, py = sword(g + 228) + 28;
    for (uint32_t t : {g + 260, g + 300}) {
        int32_t tx = rd_half_signed(t);
        if (tx == 0)
            continue;
        int32_t ty = rd_half_signed(t + 4);
        int32_t m = rd_half_signed(t + 8) + 4;
        if (tx - m <= px && px <= tx + m && ty - m <= py && py <= ty + m)
            wr8(t + 12, rd8(t + 12) + 1);
    }
}

// Per-tick input, the first step of the script tick: crosshair motion (with the target pull or
// with acceleration), firing and the hit test, the junction directions with B, C, the restart
// chord and Start (skip, pause request), and the debug shifts. The random generator steps once
// for every held direction without pull, for firing, B, C and a Start press.
void f_13b68(GuestContext* c)
{
    constexpr uint32_t entry = 0x213b68;
    game_enter(c, 0, entry, 8);
    uint32_t g = ldr(W_GAMESTATE);
    uint32_t dxa = c->r[SP], dya = c->r[SP] + 4;
    uint32_t pulled = call_fn(c, f_13538, entry + 0x30, dxa, dya);
    uint32_t pad = ldr(g + 40);
    int32_t x = sword(g + 224), y = sword(g + 228);
    int32_t vx = sword(g + 232), vy = sword(g + 236);
    if (pulled == 0) {
        if (pad & PAD_LEFT) {
            rand_step(c, entry + 0x60);
            if (vx > 0)
                vx = 0;
            vx = -((17 - vx) / 2);
            x += vx;
            if (x < X_MIN)
                x = X_MIN;
        } else if (pad & PAD_RIGHT) {
            rand_step(c, entry + 0x90);
            if (vx < 0)
                vx = 0;
            vx = (vx + 17) / 2;
            x += vx;
            if (x > X_MAX)
                x = X_MAX;
        } else {
            vx = 0;
        }
        if (pad & PAD_UP) {
            rand_step(c, entry + 0xd0);
            if (vy > 0)
                vy = 0;
            vy = -((15 - vy) / 2);
            y += vy;
            if (y < Y_MIN)
                y = Y_MIN;
        } else if (pad & PAD_DOWN) {
            rand_step(c, entry + 0x100);
            if (vy < 0)
                vy = 0;
            vy = (vy + 15) / 2;
            y += vy;
            if (y > Y_MAX)
                y = Y_MAX;
        } else {
            vy = 0;
        }
    } else {
        vx = -sword(dxa) / 4;
        vy = -sword(dya) / 4;
        if ((pad & PAD_RIGHT) && vx < 9)
            vx = 9;
        if ((pad & PAD_LEFT) && vx > -9)
            vx = -9;
        if ((pad & PAD_UP) && vy > -9)
            vy = -9;
        if ((pad & PAD_DOWN) && vy < 9)
            vy = 9;
        x = clamp(x + vx, X_MIN, X_MAX);
        y = clamp(y + vy, Y_MIN, Y_MAX);
    }
    wr32(g + 232, uint32_t(vx));
    wr32(g + 236, uint32_t(vy));
    wr32(g + 224, uint32_t(x));
    wr32(g + 228, uint32_t(y));

    bool fire = rd8(g + 212) && sword(g + 132) > 0 && rd8(g + 204) && (pad & PAD_A);
    wr8(g + 220, fire ? 1 : 0);
    if (fire) {
        rand_step(c, entry + 0x1a0);
        call_fn(c, f_139dc, entry + 0x1a4);
    }
    if (pad & PAD_B) {
        rand_step(c, entry + 0x1c0);
        uint32_t dir = rd8(g + 408);
        bool chose = false;
        if (pad & PAD_LEFT) {
            dir = (dir | 1) & ~2u;
            chose = true;
        } else if (pad & PAD_RIGHT) {
            dir = (dir | 2) & ~1u;
            chose = true;
        }
        if (chose) {
            wr8(g + 408, dir);
            wr8(g + 492, 0);
            wr8(g + 496, 0);
        }
        chose = false;
        if (pad & PAD_UP) {
            dir = (dir | 4) & ~8u;
            chose = true;
        } else if (pad & PAD_DOWN) {
            dir = (dir | 8) & ~4u;
            chose = true;
        }
        if (chose) {
            wr8(g + 408, dir);
            wr8(g + 492, 0);
            wr8(g + 496, 0);
        }
    }
    if (pad & PAD_C)
        rand_step(c, entry + 0x260);

    uint32_t newly = ldr(g + 44);
    constexpr uint32_t ABC = PAD_A | PAD_B | PAD_C;
    if (rd8(g + 488) || ((newly & PAD_START) && (pad & ABC) == ABC)) {
        wr8(g + 488, 1);
        wr8(g + 88, 1);
        call_at(c, GA_SELECT_SEGMENT, entry + 0x2a0, 1);
    } else if (newly & PAD_START) {
        rand_step(c, entry + 0x2c0);
        if (ldr(g + 80) != 0) {
            wr8(ldr(W_EVENT_ARGS), ldr(g + 80));
            wr32(g + 80, 0);
            call_at(c, GA_JUMP_NOW, entry + 0x2e0);
        } else if (rd8(g + 468)) {
            call_fn(c, f_142b4, entry + 0x2f0);
        }
    }

    if (rd8(g + 516)) {
        if (newly & PAD_LSHIFT) {
            wr8(g + 492, 1);
            wr8(g + 496, 1);
            if (sword(g + 500) == -1)
                wr32(g + 500, 0);
        }
        if (newly & PAD_RSHIFT) {
            wr8(g + 492, 0);
            wr8(g + 496, 0);
            wr32(g + 500, 0xffffffff);
        }
    }
    frame_leave(c, 0);
}

// Pause request, from the per-tick input on Start while pausing is allowed: once per pause
// (G+480), it suspends the pad reader (shuts the client down, G+520 = 2) and then raises the
// control loop's pause signal in the task G+100. The signal comes last: main outranks this
// thread and runs the menu at once, and a shut-down after it would delete the menu's client.
void f_142b4(GuestContext* c)
{
    constexpr uint32_t entry = 0x2142b4;
    game_enter(c, 0, entry);
    uint32_t g = ldr(W_GAMESTATE);
    if (rd8(g + 480) == 0) {
        wr8(g + 480, 1);
        int32_t r = int32_t(call_at(c, GA_PAD_STOP, entry + 0x30));
        if (r < 0)
            game_report(c, 0x214360, 0x214364, uint32_t(r), entry + 0x40);
        wr32(g + 520, 2);
        r = int32_t(swi(c, SWI_SEND_SIGNAL, ldr(g + 100), ldr(g + 108)));
        if (r < 0)
            game_report(c, 0x214360, 0x21434c, uint32_t(r), entry + 0x60);
    }
    frame_leave(c, 0);
}
