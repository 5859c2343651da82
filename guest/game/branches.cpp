// Branch choices, channels, junctions and directions: the operations that set the event channel,
// the choice byte with its streak, and the junctions with their random directions, tallies and
// miss mark.
#include "guest/game/script.h"

namespace {

// The junction directions (entry 0 the junction's own, 1..3 the drawn ones) and flag A.
constexpr uint32_t W_DIRECTIONS = 0x218ac4;
constexpr uint32_t W_FLAG_A = 0x218888;

// Pad bits held, in G+40.
constexpr uint32_t PAD_A = 0x08000000;
constexpr uint32_t PAD_C = 0x02000000;

uint32_t direction(uint32_t k)
{
    return rd8(ldr(W_DIRECTIONS) + k);
}

// A junction miss: the pick disagreed with the call's correctness.
void mark_miss(GuestContext* c, uint32_t g, uint32_t mask, uint32_t ret)
{
    wr8(g + 404, mask);
    wr8(g + 432, 1);
    bl(c, f_1a344, ret);
}

}  // namespace

// Op 66: op 2 with a0, then flag A = 1. Called by the dispatcher.
void f_188cc(GuestContext* c)
{
    game_enter(c, 0x2188cc);
    call1(c, f_18948, op_arg(0x2188cc, 0), call_site(0x2188cc, 0));
    wr8(ldr(W_FLAG_A), 1);
    game_leave(c);
}

// Channel and hide when the value's low byte is not 0; a channel of 0 changes nothing. Called by
// the junction resolve.
void f_1890c(GuestContext* c)
{
    game_enter(c, 0x21890c);
    if ((c->r[0] & 0xff) != 0)
        bl(c, f_18948, call_site(0x21890c, 0));
    game_leave(c);
}

// Op 2: channel = r0, then the outcome bytes cleared and both targets hidden. Called by the
// dispatcher (with a0), op 66 and the junction resolve.
void f_18948(GuestContext* c)
{
    game_enter(c, 0x218948);
    bl(c, f_18a18, call_site(0x218948, 0));
    bl(c, f_18988, call_site(0x218948, 1));
    game_leave(c);
}

// Outcome bytes G+8 and G+12 cleared and both targets hidden. Called by op 2 and op 15.
void f_18988(GuestContext* c)
{
    game_enter(c, 0x218988);
    uint32_t g = op_state(0x218988);
    wr8(g + 8, 0);
    wr8(g + 12, 0);
    bl_ind(c, ADDR_HIDE_TARGET1, call_site(0x218988, 0));
    bl_ind(c, ADDR_HIDE_TARGET2, call_site(0x218988, 1));
    game_leave(c);
}

// Op 50: channel = a0 while button A is held. Called by the dispatcher.
void f_189d4(GuestContext* c)
{
    game_enter(c, 0x2189d4);
    uint32_t g = op_state(0x2189d4);
    if (ldr(g + 40) & PAD_A)
        wr8(g + 392, op_arg(0x2189d4, 0));
    game_leave(c);
}

// Op 3: channel G+392 = the low byte of r0. Called by the dispatcher (with a0) and op 2.
void f_18a18(GuestContext* c)
{
    game_enter(c, 0x218a18);
    wr8(op_state(0x218a18) + 392, c->r[0]);
    game_leave(c);
}

// Op 41: choice G+0 = a0, and no direction of op 42. Called by the dispatcher.
void f_18a48(GuestContext* c)
{
    game_enter(c, 0x218a48);
    uint32_t g = op_state(0x218a48);
    wr8(g + 0, op_arg(0x218a48, 0));
    wr8(g + 428, 0);
    game_leave(c);
}

// Op 42: choice = a1 + the index of direction entry a0 (right 0, down 1, left 2, anything else 3).
// Called by the dispatcher.
void f_18a88(GuestContext* c)
{
    game_enter(c, 0x218a88);
    uint32_t g = op_state(0x218a88);
    uint32_t d = direction(op_arg(0x218a88, 0));
    wr8(g + 428, d);
    uint32_t index = d & 2 ? 0 : d & 8 ? 1 : d & 1 ? 2 : 3;
    wr8(g + 0, op_arg(0x218a88, 1) + index);
    game_leave(c);
}

// Streak up: one more, but a negative streak first goes back to 0. Called by the choice ops.
void f_18b24(GuestContext* c)
{
    game_enter(c, 0x218b24);
    uint32_t g = op_state(0x218b24);
    int32_t s = int32_t(ldr(g + 256) + 1);
    wr32(g + 256, s < 0 ? 0 : uint32_t(s));
    game_leave(c);
}

// Streak down: one less, but a positive streak first goes back to 0. Called by the choice ops.
void f_18b74(GuestContext* c)
{
    game_enter(c, 0x218b74);
    uint32_t g = op_state(0x218b74);
    int32_t s = int32_t(ldr(g + 256) - 1);
    wr32(g + 256, s > 0 ? 0 : uint32_t(s));
    game_leave(c);
}

// Op 45: with no choice made, choice 12 and streak down when the last resolved target had no
// hit, else 13 and streak up. Called by the dispatcher.
void f_18bcc(GuestContext* c)
{
    game_enter(c, 0x218bcc);
    uint32_t g = op_state(0x218bcc);
    if (rd8(g + 0) == 0) {
        if (rd_s16(g + 340) == 0) {
            wr8(g + 0, 12);
            bl(c, f_18b74, call_site(0x218bcc, 0));
        } else {
            wr8(g + 0, 13);
            bl(c, f_18b24, call_site(0x218bcc, 1));
        }
    }
    game_leave(c);
}

// Op 46: auto-pass A clears the choice; otherwise, with no choice made, choice 13 and streak down
// after a junction passed with a miss (tally B), else 12 and streak up. Called by the dispatcher.
void f_18c3c(GuestContext* c)
{
    game_enter(c, 0x218c3c);
    uint32_t g = op_state(0x218c3c);
    if (rd8(g + 492) != 0) {
        wr8(g + 0, 0);
    } else if (rd8(g + 0) == 0) {
        if (ldr(g + 252) != 0) {
            wr8(g + 0, 13);
            bl(c, f_18b74, call_site(0x218c3c, 0));
        } else {
            wr8(g + 0, 12);
            bl(c, f_18b24, call_site(0x218c3c, 1));
        }
    }
    game_leave(c);
}

// Op 47: with no choice made, choice 12 and streak down for hits at least four times the misses,
// 13 and streak up for misses above four times the hits, else nothing. Called by the dispatcher.
void f_18cd0(GuestContext* c)
{
    game_enter(c, 0x218cd0);
    uint32_t g = op_state(0x218cd0);
    if (rd8(g + 0) == 0) {
        bl(c, f_185f4, call_site(0x218cd0, 0));
        if (c->r[0] != 0) {
            wr8(g + 0, 12);
            bl(c, f_18b74, call_site(0x218cd0, 1));
        } else {
            bl(c, f_186b4, call_site(0x218cd0, 2));
            if (c->r[0] == 0) {
                wr8(g + 0, 13);
                bl(c, f_18b24, call_site(0x218cd0, 3));
            }
        }
    }
    game_leave(c);
}

// Op 48: with no choice made, choice 12 after a streak above 2, 13 after one of -3 or less, and
// the streak back to 0; else nothing. Called by the dispatcher.
void f_18d4c(GuestContext* c)
{
    game_enter(c, 0x218d4c);
    uint32_t g = op_state(0x218d4c);
    if (rd8(g + 0) == 0) {
        int32_t s = int32_t(ldr(g + 256));
        if (s > 2) {
            wr8(g + 0, 12);
            wr32(g + 256, 0);
        } else if (s <= -3) {
            wr8(g + 0, 13);
            wr32(g + 256, 0);
        }
    }
    game_leave(c);
}

// Op 49: a choice of 12 or 13 is cleared. Called by the dispatcher.
void f_18dd4(GuestContext* c)
{
    game_enter(c, 0x218dd4);
    uint32_t g = op_state(0x218dd4);
    uint32_t choice = rd8(g + 0);
    if (choice == 12 || choice == 13)
        wr8(g + 0, 0);
    game_leave(c);
}

// Op 43: draws the three junction directions from the masks a0, a1, a2 into direction entries
// 1..3, then tally B = 0. Called by the dispatcher.
void f_191b0(GuestContext* c)
{
    game_enter(c, 0x2191b0);
    for (uint32_t k = 0; k < 3; k++) {
        uint32_t d = call1(c, f_19220, op_arg(0x2191b0, int(k)), call_site(0x2191b0, int(k)));
        wr8(ldr(W_DIRECTIONS) + k + 1, d);
    }
    wr32(op_state(0x2191b0) + 252, 0);
    game_leave(c);
}

// Random direction: one direction bit (1, 2, 4, 8) of the mask in r0, drawn again once when it
// repeats the previous draw; the draw is kept in G+436 and returned. A mask without any of the
// four bits gives 0 at once. Called by op 43.
void f_19220(GuestContext* c)
{
    game_enter(c, 0x219220);
    uint32_t g = op_state(0x219220);
    uint32_t mask = c->r[0];
    // No draw can ever hit such a mask: the draw loop would never end.
    if ((mask & 15) == 0) {
        c->r[0] = 0;
        game_leave(c);
        return;
    }
    uint32_t r;
    do {
        r = (1u << (call1_ind(c, ADDR_RANDOM, 2, call_site(0x219220, 0)) & 3)) & mask;
    } while (r == 0);
    if (r == rd8(g + 436)) {
        do {
            r = (1u << (call1_ind(c, ADDR_RANDOM, 2, call_site(0x219220, 1)) & 3)) & mask;
        } while (r == 0);
    }
    wr8(g + 436, r);
    c->r[0] = r;
    game_leave(c);
}

// Op 19: the junction's direction = direction entry a0; the pick, the miss and the junction-off
// marks cleared and no direction called. Called by the dispatcher.
void f_192b8(GuestContext* c)
{
    game_enter(c, 0x2192b8);
    uint32_t g = op_state(0x2192b8);
    uint32_t table = ldr(W_DIRECTIONS);
    wr8(table, rd8(table + op_arg(0x2192b8, 0)));
    wr8(g + 404, 0);
    wr8(g + 408, 0);
    wr8(g + 432, 0);
    wr8(g + 440, 0);
    call1(c, f_193dc, 0, call_site(0x2192b8, 0));
    game_leave(c);
}

// Op 20: junction off; the pick and miss marks cleared and no direction called. Called by the
// dispatcher.
void f_1933c(GuestContext* c)
{
    game_enter(c, 0x21933c);
    uint32_t g = op_state(0x21933c);
    wr8(g + 440, 1);
    wr8(g + 404, 0);
    wr8(g + 408, 0);
    wr8(g + 432, 0);
    call1(c, f_193dc, 0, call_site(0x21933c, 0));
    game_leave(c);
}

// Op 21: call direction a0. Called by the dispatcher.
void f_193a0(GuestContext* c)
{
    game_enter(c, 0x2193a0);
    call1(c, f_193dc, op_arg(0x2193a0, 0), call_site(0x2193a0, 0));
    game_leave(c);
}

// Set the call: called direction G+412 = r0, the player's pick cleared. Called by ops 19, 20, 21.
void f_193dc(GuestContext* c)
{
    game_enter(c, 0x2193dc);
    uint32_t g = op_state(0x2193dc);
    wr8(g + 412, c->r[0]);
    wr8(g + 408, 0);
    game_leave(c);
}

// Op 4: resolve the junction: channel a1 when the player picked a direction of mask a0 (or
// auto-pass A covers a right call), else a2; a miss mark when the pick disagrees with whether the
// call was right, unless the junction is off. Called by the dispatcher.
void f_19410(GuestContext* c)
{
    game_enter(c, 0x219410);
    uint32_t g = op_state(0x219410);
    uint32_t a0 = op_arg(0x219410, 0);
    uint32_t right = direction(0) & rd8(g + 412);
    uint32_t followed = rd8(g + 408) & a0;
    if (followed == 0 && rd8(g + 492) != 0 && right != 0)
        followed = a0;
    if (followed != 0) {
        call1(c, f_1890c, op_arg(0x219410, 1), call_site(0x219410, 0));
        wr8(g + 416, 9);
        if (right == 0 && rd8(g + 440) == 0)
            mark_miss(c, g, a0, call_site(0x219410, 1));
    } else {
        call1(c, f_1890c, op_arg(0x219410, 2), call_site(0x219410, 2));
        wr8(g + 412, 0);
        if (right != 0 && rd8(g + 440) == 0)
            mark_miss(c, g, a0, call_site(0x219410, 3));
    }
    game_leave(c);
}

// Channel = r0 when its low byte is not 0; a channel of 0 changes nothing. Called by ops 9, 10
// and 58.
void f_19560(GuestContext* c)
{
    game_enter(c, 0x219560);
    if ((c->r[0] & 0xff) != 0)
        wr8(op_state(0x219560) + 392, c->r[0]);
    game_leave(c);
}

// Op 10: count the junction: without a miss mark (or with auto-pass B) tally A and channel a0,
// else tally B, channel a1 and the spawn check; the miss marks are cleared. Called by the
// dispatcher.
void f_19594(GuestContext* c)
{
    game_enter(c, 0x219594);
    uint32_t g = op_state(0x219594);
    if (rd8(g + 432) == 0 || rd8(g + 496) != 0) {
        wr32(g + 248, ldr(g + 248) + 1);
        call1(c, f_19560, op_arg(0x219594, 0), call_site(0x219594, 0));
    } else {
        wr32(g + 252, ldr(g + 252) + 1);
        call1(c, f_19560, op_arg(0x219594, 1), call_site(0x219594, 1));
        bl(c, f_19b68, call_site(0x219594, 2));
    }
    wr8(g + 404, 0);
    wr8(g + 432, 0);
    game_leave(c);
}

// Op 57: G+504 = whether button C is held; if it is, channel = a0 (also 0). Called by the
// dispatcher.
void f_19670(GuestContext* c)
{
    game_enter(c, 0x219670);
    uint32_t g = op_state(0x219670);
    wr8(g + 504, ldr(g + 40) & PAD_C ? 1 : 0);
    if (rd8(g + 504) == 1)
        wr8(g + 392, op_arg(0x219670, 0));
    game_leave(c);
}

// Op 58: channel a0 when button C was held at op 57, is held now or auto-pass B is set; else
// channel a1 and the spawn check. Called by the dispatcher.
void f_196d8(GuestContext* c)
{
    game_enter(c, 0x2196d8);
    uint32_t g = op_state(0x2196d8);
    if (rd8(g + 504) != 0 || (ldr(g + 40) & PAD_C) || rd8(g + 496) != 0) {
        call1(c, f_19560, op_arg(0x2196d8, 0), call_site(0x2196d8, 0));
    } else {
        call1(c, f_19560, op_arg(0x2196d8, 1), call_site(0x2196d8, 1));
        bl(c, f_19b68, call_site(0x2196d8, 2));
    }
    game_leave(c);
}

// Spawn check: above weapon level 1, or with a spawn-stop level above 5, spawning stops and the
// action HUD goes off. Called by ops 10 and 58.
void f_19b68(GuestContext* c)
{
    game_enter(c, 0x219b68);
    uint32_t g = op_state(0x219b68);
    if (int32_t(ldr(g + 180)) > 1 || rd8(g + 396) > 5) {
        call1(c, f_1913c, 0, call_site(0x219b68, 0));
        call1(c, f_19180, 0, call_site(0x219b68, 1));
        bl(c, f_1a26c, call_site(0x219b68, 2));
    }
    game_leave(c);
}
