// The library's trigonometry in 16.16 fixed point with 256.0 to the turn: the angle of a vector
// and the sine and cosine of an angle, each by linear interpolation in a table of the game image.
#include "guest/lib/lib.h"

constexpr uint32_t ATAN_TABLE = 0x21e500;  // word: address of 258 octant angles, 0 to 32.0
constexpr uint32_t SINE_TABLE = 0x21fe78;  // word: address of 4098 sines of a quarter turn

constexpr uint32_t QUARTER_TURN = 0x400000;
constexpr uint32_t HALF_TURN = 0x800000;
constexpr uint32_t EIGHTH_TURN = 0x200000;
constexpr uint32_t TURN_MASK = 0xffffff;

// The angle of the vector (r0 = x, r1 = y), 0 along +x and 64.0 along +y; (0, 0) gives 0. The
// vector is folded into the first octant (half turn, quarter turn mirrored, then the octant's
// half), the ratio of its sides looked up and the octant added back. Called by the guns and the
// shots.
void f_1e450(GuestContext* c)
{
    constexpr uint32_t saved = reg_range(4, 7);
    lib_enter(c, saved, 0x21e450);
    c->r[4] = c->r[0];  // a
    c->r[5] = c->r[1];  // b
    if (c->r[4] == 0 && c->r[5] == 0) {
        c->r[0] = 0;
        frame_leave(c, saved);
        return;
    }
    c->r[6] = 0;  // octant
    if (int32_t(c->r[5]) < 0) {
        c->r[4] = 0u - c->r[4];
        c->r[5] = 0u - c->r[5];
        c->r[6] = 4;
    }
    c->r[7] = 0;  // mirrored within the octant
    if (int32_t(c->r[4]) < 0) {
        c->r[4] = 0u - c->r[4];
        c->r[6] ^= 3;
        c->r[7] = 1;
    }
    if (int32_t(c->r[4]) < int32_t(c->r[5])) {
        c->r[6] ^= 1;
        c->r[7] = c->r[7] ? 0 : 1;
        uint32_t t = c->r[4];
        c->r[4] = c->r[5];
        c->r[5] = t;
    }
    c->r[0] = c->r[5];
    c->r[1] = c->r[4];
    bl(c, f_1e3f0, 0x21e4c4);
    uint32_t i = c->r[0] >> 8;
    uint32_t f = c->r[0] & 0xff;
    uint32_t table = ldr(ATAN_TABLE);
    uint32_t v = asr32((256 - f) * ldr(table + 4 * i) + f * ldr(table + 4 * (i + 1)), 8);
    if (c->r[7])
        v = EIGHTH_TURN - v;
    c->r[0] = (c->r[6] << 21) + v;
    frame_leave(c, saved);
}

// The cosine of the angle in r0: the sine of the angle a quarter turn on. It lies just before
// the sine and runs on into it with r14 untouched. Called by the HUD set-up, the guns and the
// shots.
void f_1fe28(GuestContext* c)
{
    c->r[0] += QUARTER_TURN;
    f_1fe2c(c);
}

// The sine of the angle in r0, in the table's scale (1.0 = 65536): the angle is folded into the
// first quarter turn (mirrored within the half turn, the second half negated) and interpolated
// between table entries 1/64 apart. Called by the HUD set-up, the guns and the shots.
void f_1fe2c(GuestContext* c)
{
    uint32_t t = c->r[0];
    if (t & QUARTER_TURN)
        t = HALF_TURN - t;
    uint32_t u = t & TURN_MASK;
    bool negative = false;
    if (t & HALF_TURN) {
        u -= HALF_TURN;
        negative = true;
    }
    uint32_t i = u >> 10;
    uint32_t g = u & 0x3ff;
    uint32_t table = ldr(SINE_TABLE);
    uint32_t s = (g * (ldr(table + 4 * (i + 1)) >> 10) + (1024 - g) * (ldr(table + 4 * i) >> 10)) >>
                 15;
    c->r[0] = negative ? 0u - s : s;
}
