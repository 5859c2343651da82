// The two targets of the event script: resolving them into hits and misses, the both-hit tests,
// their set-ups with sounds, penalty, reward and hits needed, and placing, positioning and
// hiding them with their marker cels.
#include "guest/game/hud_calls.h"

namespace {

// TargetFields offsets inside GameState.
constexpr uint32_t T1 = 260, T2 = 300;
constexpr uint32_t T_X = 0, T_Y = 4, T_S = 8, T_HITS = 12, T_LAST = 16, T_MISS_SND = 20,
                   T_HIT_SND = 24, T_PENALTY = 28, T_REWARD = 32, T_NEEDED = 36;

// The words through which the resolve routines and the set-up routines reach GameState and
// EventArgs.
uint32_t resolve_state()
{
    return ldr(0x219208);
}
uint32_t resolve_args()
{
    return ldr(0x2193c4);
}
uint32_t setup_state()
{
    return ldr(0x21a254);
}
uint32_t setup_args()
{
    return ldr(0x21a688);
}

// Resolves target 1 (first) or 2 by its hit count against the hits needed, for ops 5 and 6.
void resolve_by_count(GuestContext* c, bool first, uint32_t entry)
{
    uint32_t g = resolve_state();
    uint32_t a0 = rd8(resolve_args());
    uint32_t t = g + (first ? T1 : T2);
    int32_t forced = int32_t(ldr(g + 500));
    if (forced == 0 || forced == (first ? 1 : 2))
        wr8(t + T_HITS, 100);
    uint32_t hits = rd8(t + T_HITS);
    hud_w16(t + T_LAST, hits);
    hud_w16(g + 340, hits);
    //! An op-51 target (miss sound 11) resolved by op 5 counts in neither tally.
    bool tally = !first || rd8(t + T_MISS_SND) != 11;
    if (int32_t(hits) >= int32_t(ldr(t + T_NEEDED))) {
        wr8(g + 8, a0);
        call_at(c, G_BONUS_ADD, entry + 0x40, ldr(t + T_REWARD));
        call_at(c, G_SOUND, entry + 0x50, rd8(t + T_HIT_SND));
        if (tally)
            wr32(g + 240, ldr(g + 240) + 1);
    } else {
        // A miss of target 2 withdraws only the outcome that a hit with the same a0 has set.
        if (first || rd8(g + 8) == a0)
            wr8(g + 8, 0);
        call_at(c, G_POINTS_SUB, entry + 0x70, ldr(t + T_PENALTY));
        call_at(c, G_SOUND, entry + 0x80, rd8(t + T_MISS_SND));
        if (tally)
            wr32(g + 244, ldr(g + 244) + 1);
    }
    wr8(g + 12, 0);
    bl(c, first ? f_1a72c : f_1a788, entry + 0xa0);
    bl_ind(c, G_RATING, entry + 0xb0);
}

// Both-hit test of ops 36 and 80: acts only when both targets had a hit at their last resolves.
void both_hit(uint32_t second)
{
    uint32_t g = resolve_state();
    uint32_t args = resolve_args();
    if (hud_u16(g + T1 + T_LAST) >= 1 && hud_u16(g + T2 + T_LAST) >= 1) {
        wr8(g + 8, rd8(args));
        wr8(g + 12, second == 0 ? 0 : rd8(args + 1));
    }
}

// The fields of a set-up: miss sound, hit sound, penalty, reward and hits needed.
void set_fields(uint32_t t, uint32_t miss, uint32_t hit, uint32_t penalty, uint32_t reward,
                uint32_t needed)
{
    wr8(t + T_MISS_SND, miss);
    wr8(t + T_HIT_SND, hit);
    wr32(t + T_PENALTY, penalty);
    wr32(t + T_REWARD, reward);
    wr32(t + T_NEEDED, needed);
}

// The set-up of ops 33 and 35: a random penalty, then the reward, then the hits needed by the
// weapon level.
void set_armed(GuestContext* c, uint32_t t, uint32_t g, uint32_t entry)
{
    wr8(t + T_MISS_SND, 7);
    wr8(t + T_HIT_SND, 8);
    uint32_t penalty = 100 + (call_at(c, G_RANDOM, entry + 0x30, 7) & 127);
    wr32(t + T_PENALTY, penalty);
    wr32(t + T_REWARD, ldr(g + 160));
    int32_t level = int32_t(ldr(g + 180));
    wr32(t + T_NEEDED, level == 3 || level == 4 ? 1 : 2);
}

// Places a target (r0 x, r1 y, r2 s as signed 16-bit values): maps the argument position onto
// the frame, stores it, and maps the target's marker cel onto its square.
void place(GuestContext* c, uint32_t t, uint32_t marker_word, uint32_t entry)
{
    int32_t x = int16_t(c->r[0]);
    int32_t y = int16_t(c->r[1]);
    int32_t s = int16_t(c->r[2]);
    hud_enter(c, entry, reg_range(4, 8));
    if (x != 0)
        x = int16_t(128 + (11 * (x - 128)) / 8);
    if (y != 0)
        y = int16_t(128 + (5 * (y - 128)) / 4);
    hud_w16(t + T_X, uint32_t(x));
    hud_w16(t + T_Y, uint32_t(y));
    hud_w16(t + T_S, uint32_t(s));
    uint32_t cel = ldr(ldr(marker_word));
    if (cel != 0) {
        if (x == 0) {
            call(c, f_5038, entry + 0x60, cel, 0);
        } else {
            uint32_t shown = call_at(c, G_MARKER_SETTING, entry + 0x70);
            call(c, f_5038, entry + 0x78, cel, shown);
            c->r[SP] -= 32;
            uint32_t block = c->r[SP];
            const int32_t corners[8] = {x - s + 32, y - s - 28, x + s + 32, y - s - 28,
                                        x + s + 32, y + s - 28, x - s + 32, y + s - 28};
            for (uint32_t i = 0; i < 8; i++)
                wr32(block + 4 * i, uint32_t(corners[i]));
            call_at(c, G_MAPCEL, entry + 0xc0, cel, block);
        }
    }
    frame_leave(c, reg_range(4, 8));
}

}  // namespace

// Op 5: resolves target 1 by its hit count; a0 is the outcome. Called by the event operations.
void f_197b8(GuestContext* c)
{
    hud_enter(c, 0x2197b8, reg_range(4, 6));
    resolve_by_count(c, true, 0x2197b8);
    frame_leave(c, reg_range(4, 6));
}

// Op 6: resolves target 2 by its hit count; a0 is the outcome. Called by the event operations.
void f_198f8(GuestContext* c)
{
    hud_enter(c, 0x2198f8, reg_range(4, 6));
    resolve_by_count(c, false, 0x2198f8);
    frame_leave(c, reg_range(4, 6));
}

// Op 36: when both targets were hit, G+8 = a0 and G+12 = 0. Called by the event operations.
void f_19a34(GuestContext*)
{
    both_hit(0);
}

// Op 80: when both targets were hit, G+8 = a0 and G+12 = a1. Called by the event operations.
void f_19a98(GuestContext*)
{
    both_hit(1);
}

// Op 9: resolves target 1 by whether it has any hit (or auto-pass B is on) and switches to
// channel a0 on a hit, a1 on a miss; every outcome counts in the tallies. Called by the event
// operations.
void f_19bc0(GuestContext* c)
{
    hud_enter(c, 0x219bc0, reg_range(4, 6));
    uint32_t g = resolve_state();
    uint32_t args = resolve_args();
    uint32_t a0 = rd8(args), a1 = rd8(args + 1);
    uint32_t t = g + T1;
    uint32_t hits = rd8(t + T_HITS);
    hud_w16(t + T_LAST, hits);
    hud_w16(g + 340, hits);
    if (hits != 0 || rd8(g + 496) != 0) {
        if (a0 != 0)
            call_at(c, G_CHANNEL, 0x219c20, a0);
        call_at(c, G_BONUS_ADD, 0x219c30, ldr(t + T_REWARD));
        call_at(c, G_SOUND, 0x219c40, rd8(t + T_HIT_SND));
        wr32(g + 240, ldr(g + 240) + 1);
    } else {
        if (a1 != 0)
            call_at(c, G_CHANNEL, 0x219c60, a1);
        call_at(c, G_POINTS_SUB, 0x219c70, ldr(t + T_PENALTY));
        call_at(c, G_SOUND, 0x219c80, rd8(t + T_MISS_SND));
        wr32(g + 244, ldr(g + 244) + 1);
    }
    bl(c, f_1a72c, 0x219ca0);
    bl_ind(c, G_RATING, 0x219cb0);
    frame_leave(c, reg_range(4, 6));
}

// Op 18: sets up target 1 with sounds 3 and 4, no penalty, reward G+156 and one hit needed, and
// positions it. Called by the event operations.
void f_1a36c(GuestContext* c)
{
    hud_enter(c, 0x21a36c, reg_range(4, 5));
    uint32_t g = setup_state();
    set_fields(g + T1, 3, 4, 0, ldr(g + 156), 1);
    bl(c, f_1a618, 0x21a3b0);
    frame_leave(c, reg_range(4, 5));
}

// Op 33: sets up target 1 with sounds 7 and 8, a penalty of 100..227, reward G+160 and one or
// two hits needed by the weapon level, and positions it. Called by the event operations.
void f_1a3d4(GuestContext* c)
{
    hud_enter(c, 0x21a3d4, reg_range(4, 5));
    uint32_t g = setup_state();
    set_armed(c, g + T1, g, 0x21a3d4);
    bl(c, f_1a618, 0x21a460);
    frame_leave(c, reg_range(4, 5));
}

// Op 51: sets up target 1 with sounds 11 and 12, no penalty, reward G+164 and one hit needed,
// and positions it; the first one sets G+172. Called by the event operations.
void f_1a478(GuestContext* c)
{
    hud_enter(c, 0x21a478, reg_range(4, 5));
    uint32_t g = setup_state();
    set_fields(g + T1, 11, 12, 0, ldr(g + 164), 1);
    if (rd8(g + 172) == 0) {
        wr8(g + 172, 1);
        call_at(c, G_SEEN_HOOK, 0x21a4d8, 11);
    }
    bl(c, f_1a618, 0x21a4e8);
    frame_leave(c, reg_range(4, 5));
}

// Op 34: sets up target 2 with sounds 3 and 4, no penalty, reward G+156 and one hit needed, and
// positions it. Called by the event operations.
void f_1a504(GuestContext* c)
{
    hud_enter(c, 0x21a504, reg_range(4, 5));
    uint32_t g = setup_state();
    set_fields(g + T2, 3, 4, 0, ldr(g + 156), 1);
    bl(c, f_1a6a0, 0x21a548);
    frame_leave(c, reg_range(4, 5));
}

// Op 35: sets up and positions target 2 as op 33 does target 1. Called by the event operations.
void f_1a56c(GuestContext* c)
{
    hud_enter(c, 0x21a56c, reg_range(4, 5));
    uint32_t g = setup_state();
    set_armed(c, g + T2, g, 0x21a56c);
    bl(c, f_1a6a0, 0x21a5f8);
    frame_leave(c, reg_range(4, 5));
}

// Positions target 1 from the argument bytes: x = a0, y = 255 - a1, s = (a2 + 1) / 2. Called by
// the set-ups and other event operations.
void f_1a618(GuestContext* c)
{
    hud_enter(c, 0x21a618, reg_range(4, 5));
    uint32_t args = setup_args();
    call(c, f_1a7e0, 0x21a680, rd8(args), 255 - rd8(args + 1), (rd8(args + 2) + 1) / 2);
    frame_leave(c, reg_range(4, 5));
}

// Positions target 2 from the argument bytes as f_1a618 does target 1. Called by the set-ups of
// target 2 and other event operations.
void f_1a6a0(GuestContext* c)
{
    hud_enter(c, 0x21a6a0, reg_range(4, 5));
    uint32_t args = setup_args();
    call(c, f_1a96c, 0x21a708, rd8(args), 255 - rd8(args + 1), (rd8(args + 2) + 1) / 2);
    frame_leave(c, reg_range(4, 5));
}

// Hides target 1: no hits, no reward, placed at (0, 0, 0) with its marker hidden. Called by the
// resolves, the channel-and-hide routine, the GameState reset and the pause menu.
void f_1a72c(GuestContext* c)
{
    hud_enter(c, 0x21a72c, reg_range(4, 5));
    uint32_t g = setup_state();
    wr8(g + T1 + T_HITS, 0);
    wr32(g + T1 + T_REWARD, 0);
    call(c, f_1a7e0, 0x21a770, 0, 0, 0);
    frame_leave(c, reg_range(4, 5));
}

// Hides target 2 as f_1a72c does target 1. Called by the resolve of op 6, the channel-and-hide
// routine, the GameState reset and the pause menu.
void f_1a788(GuestContext* c)
{
    hud_enter(c, 0x21a788, reg_range(4, 5));
    uint32_t g = setup_state();
    wr8(g + T2 + T_HITS, 0);
    wr32(g + T2 + T_REWARD, 0);
    call(c, f_1a96c, 0x21a7cc, 0, 0, 0);
    frame_leave(c, reg_range(4, 5));
}

// Places target 1 (r0 x, r1 y, r2 s) and its marker. Called by its position and hide routines.
void f_1a7e0(GuestContext* c)
{
    place(c, setup_state() + T1, 0x21a8d0, 0x21a7e0);
}

// Places target 2 (r0 x, r1 y, r2 s) and its marker. Called by its position and hide routines.
void f_1a96c(GuestContext* c)
{
    place(c, setup_state() + T2, 0x21aa5c, 0x21a96c);
}
