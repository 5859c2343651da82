// Points, bonus, rating and checkpoint: the counter routines that the event operations, the
// targets and the action module call, the fail path, the rating of the hit and miss tallies, and
// the operations that set, save and restore them.
#include "guest/game/script.h"

namespace {

// The word whose value replaces a points total above 99999.
constexpr uint32_t W_POINTS_CAP = 0x218eb0;
// The rating's segment table, as op 72 and as ops 28 to 31 find it.
constexpr uint32_t W_RATING_TABLE_JUMP = 0x2187e0;
constexpr uint32_t W_RATING_TABLE_SET = 0x219cd8;

// Ops 28 to 31: one entry of the rating's segment table, and the rating on.
void set_rating_segment(GuestContext* c, uint32_t entry, uint32_t r)
{
    game_enter(c, entry);
    wr8(ldr(W_RATING_TABLE_SET) + r, op_arg(entry, 0));
    wr8(op_state(entry) + 124, 1);
    game_leave(c);
}

// The hits and misses tallies as signed words.
int32_t hits(uint32_t entry)
{
    return int32_t(ldr(op_state(entry) + 240));
}

int32_t misses(uint32_t entry)
{
    return int32_t(ldr(op_state(entry) + 244));
}

}  // namespace

// Fail path, run when the points have fallen below 0: spawning stops and, unless a restart is
// requested or no fail segment is set, the events run again and the fail segment is selected at
// once. Called by the points subtraction.
void f_18138(GuestContext* c)
{
    game_enter(c, 0x218138);
    uint32_t g = op_state(0x218138);
    call1(c, f_1913c, 0, call_site(0x218138, 0));
    call1(c, f_19180, 0, call_site(0x218138, 1));
    if (rd8(g + 488) == 0 && rd8(g + 176) != 0) {
        wr8(g + 88, 1);
        wr8(g + 400, 0);
        call1(c, f_13448, rd8(g + 176), call_site(0x218138, 2));
    }
    game_leave(c);
}

// Rating test: 1 when there are hits and at least four times as many hits as misses. Called by
// the rating update and op 47.
void f_185f4(GuestContext* c)
{
    game_enter(c, 0x2185f4);
    int32_t h = hits(0x2185f4);
    int32_t m = misses(0x2185f4);
    c->r[0] = h != 0 && h >= int32_t(uint32_t(m) * 4) ? 1 : 0;
    game_leave(c);
}

// Rating test: 1 when there are hits and at least as many hits as misses. Called by the rating
// update.
void f_18654(GuestContext* c)
{
    game_enter(c, 0x218654);
    int32_t h = hits(0x218654);
    int32_t m = misses(0x218654);
    c->r[0] = h != 0 && h >= m ? 1 : 0;
    game_leave(c);
}

// Rating test: 1 when there are hits and at most four times as many misses as hits. Called by the
// rating update and op 47.
void f_186b4(GuestContext* c)
{
    game_enter(c, 0x2186b4);
    int32_t h = hits(0x2186b4);
    int32_t m = misses(0x2186b4);
    c->r[0] = h != 0 && m <= int32_t(uint32_t(h) * 4) ? 1 : 0;
    game_leave(c);
}

// Rating update: while the rating is on, G+120 = 0 (best) to 3 from the hit and miss tallies.
// Called by op 73 and the target resolves.
void f_18718(GuestContext* c)
{
    game_enter(c, 0x218718);
    uint32_t g = op_state(0x218718);
    if (rd8(g + 124) != 0) {
        int32_t rating;
        bl(c, f_18654, call_site(0x218718, 0));
        if (c->r[0] != 0) {
            bl(c, f_185f4, call_site(0x218718, 1));
            rating = c->r[0] != 0 ? 0 : 1;
        } else {
            bl(c, f_186b4, call_site(0x218718, 2));
            rating = c->r[0] != 0 ? 2 : 3;
        }
        wr32(g + 120, uint32_t(rating));
    }
    game_leave(c);
}

// Op 72: deferred jump to the rating's segment. No rating (-1 after op 25 or the stage reset)
// and a table entry of 0 select nothing. Called by the dispatcher.
void f_1879c(GuestContext* c)
{
    game_enter(c, 0x21879c);
    int32_t rating = int32_t(ldr(op_state(0x21879c) + 120));
    // Only ratings 0..3 have a table entry: anything else would read a byte beside the table.
    if (rating >= 0 && rating <= 3) {
        uint32_t s = rd8(ldr(W_RATING_TABLE_JUMP) + uint32_t(rating));
        if (s != 0)
            select_segment(c, 0x21879c, 0, s, 0);
    }
    game_leave(c);
}

// Op 73: the rating on, then updated. Called by the dispatcher.
void f_18800(GuestContext* c)
{
    game_enter(c, 0x218800);
    wr8(op_state(0x218800) + 124, 1);
    bl(c, f_18718, call_site(0x218800, 0));
    game_leave(c);
}

// The 24-bit argument a0 a1 a2 (high byte first) in r0. Called by ops 8, 23 and 24.
void f_18e20(GuestContext* c)
{
    game_enter(c, 0x218e20);
    c->r[0] = op_arg(0x218e20, 0) << 16 | op_arg(0x218e20, 1) << 8 | op_arg(0x218e20, 2);
    game_leave(c);
}

// Add r0 to the points; a total above 99999 becomes the points-cap word's value. Called by op 8.
void f_18e68(GuestContext* c)
{
    game_enter(c, 0x218e68);
    uint32_t g = op_state(0x218e68);
    uint32_t points = ldr(g + 132) + c->r[0];
    if (int32_t(points) > 99999)
        points = ldr(W_POINTS_CAP);
    wr32(g + 132, points);
    game_leave(c);
}

// Subtract r0 from the points; a total below 0 becomes 0 and runs the fail path. Called by op 23,
// the target resolves and the action module.
void f_18ec4(GuestContext* c)
{
    game_enter(c, 0x218ec4);
    uint32_t g = op_state(0x218ec4);
    uint32_t points = ldr(g + 132) - c->r[0];
    wr32(g + 132, points);
    if (int32_t(points) < 0) {
        wr32(g + 132, 0);
        bl(c, f_18138, call_site(0x218ec4, 0));
    }
    game_leave(c);
}

// Set the points to r0. Called by ops 61 and 76, the GameState reset and the pause menu.
void f_18f24(GuestContext* c)
{
    game_enter(c, 0x218f24);
    wr32(op_state(0x218f24) + 132, c->r[0]);
    game_leave(c);
}

// Add r0 and a random 0..127 to the bonus. Called by the target resolves and the enemy hits.
void f_18f54(GuestContext* c)
{
    game_enter(c, 0x218f54);
    uint32_t v = c->r[0];
    uint32_t r = call1_ind(c, ADDR_RANDOM, 7, call_site(0x218f54, 0)) & 127;
    uint32_t g = op_state(0x218f54);
    wr32(g + 140, ldr(g + 140) + v + r);
    game_leave(c);
}

// Set the bonus to r0. Called by op 61 and the GameState reset.
void f_18fd8(GuestContext* c)
{
    game_enter(c, 0x218fd8);
    wr32(op_state(0x218fd8) + 140, c->r[0]);
    game_leave(c);
}

// Op 23: subtract the 24-bit argument from the points. Called by the dispatcher.
void f_19750(GuestContext* c)
{
    game_enter(c, 0x219750);
    bl(c, f_18e20, call_site(0x219750, 0));
    bl(c, f_18ec4, call_site(0x219750, 1));
    game_leave(c);
}

// Op 24: the shot cost G+148 = the 24-bit argument. Called by the dispatcher.
void f_19784(GuestContext* c)
{
    game_enter(c, 0x219784);
    bl(c, f_18e20, call_site(0x219784, 0));
    wr32(op_state(0x219784) + 148, c->r[0]);
    game_leave(c);
}

// Op 8: add the 24-bit argument to the points, then the empty handler with 17. Called by the
// dispatcher.
void f_19b30(GuestContext* c)
{
    game_enter(c, 0x219b30);
    bl(c, f_18e20, call_site(0x219b30, 0));
    bl(c, f_18e68, call_site(0x219b30, 1));
    call1(c, f_190d4, 17, call_site(0x219b30, 2));
    game_leave(c);
}

// Op 28: the rating's segment for rating 0 = a0, rating on. Called by the dispatcher.
void f_19cac(GuestContext* c)
{
    set_rating_segment(c, 0x219cac, 0);
}

// Op 29: the rating's segment for rating 1 = a0, rating on. Called by the dispatcher.
void f_19cec(GuestContext* c)
{
    set_rating_segment(c, 0x219cec, 1);
}

// Op 30: the rating's segment for rating 2 = a0, rating on. Called by the dispatcher.
void f_19d28(GuestContext* c)
{
    set_rating_segment(c, 0x219d28, 2);
}

// Op 31: the rating's segment for rating 3 = a0, rating on. Called by the dispatcher.
void f_19d64(GuestContext* c)
{
    set_rating_segment(c, 0x219d64, 3);
}

// Op 59: the checkpoint's initial values (segment 7, 30000 points, weapon level 1, nothing else).
// Called by the dispatcher.
void f_1aaf4(GuestContext* c)
{
    game_enter(c, 0x21aaf4);
    uint32_t g = op_state(0x21aaf4);
    wr8(g + 360, 7);
    wr32(g + 364, 30000);
    wr32(g + 368, 0);
    for (uint32_t i = 0; i < 4; i++)
        wr_u16(g + 372 + 4 * i, 0);
    wr8(g + 388, 1);
    game_leave(c);
}

// Op 60: save the checkpoint with segment a0: the points and the weapon level; the bonus and the
// tallies are kept as 0. Called by the dispatcher.
void f_1ab94(GuestContext* c)
{
    game_enter(c, 0x21ab94);
    uint32_t g = op_state(0x21ab94);
    wr8(g + 360, op_arg(0x21ab94, 0));
    wr32(g + 364, ldr(g + 132));
    wr8(g + 388, ldr(g + 180));
    wr32(g + 368, 0);
    for (uint32_t i = 0; i < 4; i++)
        wr_u16(g + 372 + 4 * i, 0);
    game_leave(c);
}

// Op 61: restore the checkpoint: points, bonus, the four tallies, the weapon level, and G+464 = 1.
// Called by the dispatcher.
void f_1ac3c(GuestContext* c)
{
    game_enter(c, 0x21ac3c);
    uint32_t g = op_state(0x21ac3c);
    call1(c, f_18f24, ldr(g + 364), call_site(0x21ac3c, 0));
    call1(c, f_18fd8, ldr(g + 368), call_site(0x21ac3c, 1));
    for (uint32_t i = 0; i < 4; i++)
        wr32(g + 240 + 4 * i, uint32_t(rd_s16(g + 372 + 4 * i)));
    call1(c, f_19050, rd8(g + 388), call_site(0x21ac3c, 2));
    wr8(g + 464, 1);
    game_leave(c);
}

// Op 77: deferred jump to the checkpoint segment. Called by the dispatcher.
void f_1acec(GuestContext* c)
{
    game_enter(c, 0x21acec);
    select_segment(c, 0x21acec, 0, rd8(op_state(0x21acec) + 360), 0);
    game_leave(c);
}

// Op 62: immediate jump to the checkpoint segment. Called by the dispatcher.
void f_1ad30(GuestContext* c)
{
    game_enter(c, 0x21ad30);
    select_segment(c, 0x21ad30, 1, rd8(op_state(0x21ad30) + 360), 0);
    game_leave(c);
}

// Op 76: raise the points to 30000 when they are lower. Called by the dispatcher.
void f_1ae20(GuestContext* c)
{
    game_enter(c, 0x21ae20);
    if (int32_t(ldr(op_state(0x21ae20) + 132)) < 30000)
        call1(c, f_18f24, 30000, call_site(0x21ae20, 0));
    game_leave(c);
}
