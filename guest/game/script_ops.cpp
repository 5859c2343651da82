// The event operations whose effect fits in a line: the setters of single fields, the spawn
// rates, the action modes, the flags, the sound and the empty handlers, and the segment jumps
// with the applying of a deferred jump's pending script.
#include "guest/game/script.h"

namespace {

// Flags A and B, bytes outside GameState.
constexpr uint32_t W_FLAG_A = 0x218888;
constexpr uint32_t W_FLAG_B = 0x2188b8;

// The one-line handlers: the frame, one effect, the return.
void store_byte(GuestContext* c, uint32_t entry, uint32_t offset, uint32_t value)
{
    game_enter(c, entry);
    wr8(op_state(entry) + offset, value);
    game_leave(c);
}

void store_word(GuestContext* c, uint32_t entry, uint32_t offset, uint32_t value)
{
    game_enter(c, entry);
    wr32(op_state(entry) + offset, value);
    game_leave(c);
}

void nothing(GuestContext* c, uint32_t entry)
{
    game_enter(c, entry);
    game_leave(c);
}

// Ops 13 and 14: the action-mode pair, then the companion off.
void action_mode(GuestContext* c, uint32_t entry, uint32_t mode204)
{
    game_enter(c, entry);
    uint32_t g = op_state(entry);
    wr8(g + 204, mode204);
    wr8(g + 208, 0);
    bl(c, f_1a344, call_site(entry, 0));
    game_leave(c);
}

}  // namespace

// Op 1: spawn-stop level G+396 = a0. Called by the dispatcher.
void f_18838(GuestContext* c)
{
    store_byte(c, 0x218838, 396, op_arg(0x218838, 0));
}

// Op 65: flag A = 1. Called by the dispatcher.
void f_1886c(GuestContext* c)
{
    game_enter(c, 0x21886c);
    wr8(ldr(W_FLAG_A), 1);
    game_leave(c);
}

// Op 75: flag B = 1. Called by the dispatcher.
void f_1889c(GuestContext* c)
{
    game_enter(c, 0x21889c);
    wr8(ldr(W_FLAG_B), 1);
    game_leave(c);
}

// Op 32: G+456 = 0, G+464 = 1 and the weapon level = a0. Called by the dispatcher.
void f_19000(GuestContext* c)
{
    game_enter(c, 0x219000);
    uint32_t g = op_state(0x219000);
    wr8(g + 456, 0);
    wr8(g + 464, 1);
    call1(c, f_19050, op_arg(0x219000, 0), call_site(0x219000, 0));
    game_leave(c);
}

// Weapon level G+180 = r0 AND 255, as a word. Called by op 32, the checkpoint restore and the
// GameState reset.
void f_19050(GuestContext* c)
{
    store_word(c, 0x219050, 180, c->r[0] & 0xff);
}

// Op 37: G+188 = a0. Called by the dispatcher.
void f_19080(GuestContext* c)
{
    store_byte(c, 0x219080, 188, op_arg(0x219080, 0));
}

// Op 38: nothing. Called by the dispatcher.
void f_190b0(GuestContext* c)
{
    nothing(c, 0x2190b0);
}

// Op 39: nothing. Called by the dispatcher, op 8 and the target set-up of op 51.
void f_190d4(GuestContext* c)
{
    nothing(c, 0x2190d4);
}

// Op 68: G+508 = 2, then sound-effect slot 1 plays. Called by the dispatcher.
void f_190f8(GuestContext* c)
{
    game_enter(c, 0x2190f8);
    wr8(op_state(0x2190f8) + 508, 2);
    call1_ind(c, ADDR_PLAY_SOUND, 1, call_site(0x2190f8, 0));
    game_leave(c);
}

// Op 40: flyer spawn rate G+580 = r0 AND 255, as a 16-bit field. Called by the dispatcher (with
// a0), the fail path, the spawn check, the GameState reset and the pause menu.
void f_1913c(GuestContext* c)
{
    game_enter(c, 0x21913c);
    wr_u16(op_state(0x21913c) + 580, c->r[0] & 0xff);
    game_leave(c);
}

// Op 26: approacher spawn rate G+684 = r0 AND 255, as a word. Called by the dispatcher (with
// a0), the fail path, the spawn check, the GameState reset and the pause menu.
void f_19180(GuestContext* c)
{
    store_word(c, 0x219180, 684, c->r[0] & 0xff);
}

// Op 56: gauge base G+356 = a0, as a 16-bit field. Called by the dispatcher.
void f_19638(GuestContext* c)
{
    game_enter(c, 0x219638);
    wr_u16(op_state(0x219638) + 356, op_arg(0x219638, 0));
    game_leave(c);
}

// Op 7: outcome G+8 = a0. Called by the dispatcher.
void f_19b00(GuestContext* c)
{
    store_byte(c, 0x219b00, 8, op_arg(0x219b00, 0));
}

// Op 67: a segment named twice in a row is entered at once (through op 11's handler); a new one
// is remembered in G+84. Called by the dispatcher.
void f_19da4(GuestContext* c)
{
    game_enter(c, 0x219da4);
    uint32_t g = op_state(0x219da4);
    uint32_t a0 = op_arg(0x219da4, 0);
    if (a0 == ldr(g + 84))
        bl(c, f_19df8, call_site(0x219da4, 0));
    else
        wr32(g + 84, a0);
    game_leave(c);
}

// Op 11: immediate jump to segment a0, then G+84 = 0. Called by the dispatcher, op 67 and the
// player input's Start-skip.
void f_19df8(GuestContext* c)
{
    game_enter(c, 0x219df8);
    select_segment(c, 0x219df8, 1, op_arg(0x219df8, 0), 0);
    wr32(op_state(0x219df8) + 84, 0);
    game_leave(c);
}

// Op 69: deferred jump to segment a0. Called by the dispatcher.
void f_19e44(GuestContext* c)
{
    game_enter(c, 0x219e44);
    select_segment(c, 0x219e44, 0, op_arg(0x219e44, 0), 0);
    game_leave(c);
}

// Op 44: deferred jump to a1 the first time (G+448 then set), to a0 afterwards. Called by the
// dispatcher.
void f_19e90(GuestContext* c)
{
    game_enter(c, 0x219e90);
    uint32_t g = op_state(0x219e90);
    if (rd8(g + 448) == 0) {
        select_segment(c, 0x219e90, 0, op_arg(0x219e90, 1), 0);
        wr8(g + 448, 1);
    } else {
        select_segment(c, 0x219e90, 0, op_arg(0x219e90, 0), 1);
    }
    game_leave(c);
}

// Op 53: deferred jump to a0 the first time (G+452 then set), to the checkpoint segment
// afterwards. Called by the dispatcher.
void f_19f08(GuestContext* c)
{
    game_enter(c, 0x219f08);
    uint32_t g = op_state(0x219f08);
    if (rd8(g + 452) == 0) {
        select_segment(c, 0x219f08, 0, op_arg(0x219f08, 0), 0);
        wr8(g + 452, 1);
    } else {
        select_segment(c, 0x219f08, 0, rd8(g + 360), 1);
    }
    game_leave(c);
}

// Op 22: Start-skip segment G+80 = a0. Called by the dispatcher.
void f_19f78(GuestContext* c)
{
    store_word(c, 0x219f78, 80, op_arg(0x219f78, 0));
}

// Op 78: Start-skip segment G+80 = a0 at weapon level 1 or below, else a1. Called by the
// dispatcher.
void f_19fb0(GuestContext* c)
{
    game_enter(c, 0x219fb0);
    uint32_t g = op_state(0x219fb0);
    int k = int32_t(ldr(g + 180)) <= 1 ? 0 : 1;
    wr32(g + 80, op_arg(0x219fb0, k));
    game_leave(c);
}

// Op 64: fail segment G+176 = a0. Called by the dispatcher.
void f_1a008(GuestContext* c)
{
    store_byte(c, 0x21a008, 176, op_arg(0x21a008, 0));
}

// Op 25: applies a deferred jump's pending script: G+52 = G+92 with the rating off and no
// rating, and the spawn-stop level 0. Without a pending script nothing changes, nor in a tick that
// has already jumped as often as the game has segments. Called by the dispatcher.
void f_1a034(GuestContext* c)
{
    game_enter(c, 0x21a034);
    uint32_t g = op_state(0x21a034);
    uint32_t pending = ldr(g + 92);
    // The pending script belongs to the segment that the deferred selection stored in G+64.
    if (pending != 0 && script_tick_may_jump(int32_t(ldr(g + 64)) + 1)) {
        wr32(g + 52, pending);
        wr32(g + 92, 0);
        wr8(g + 124, 0);
        wr32(g + 120, 0xffffffff);
        wr8(g + 396, 0);
    }
    game_leave(c);
}

// Op 12: events run again and segment 4 is selected at once. Called by the dispatcher.
void f_1a0a0(GuestContext* c)
{
    game_enter(c, 0x21a0a0);
    wr8(op_state(0x21a0a0) + 400, 0);
    select_segment(c, 0x21a0a0, 1, 4, 0);
    game_leave(c);
}

// Op 54: events halt and segment 1 is selected deferred. Called by the dispatcher.
void f_1a0e4(GuestContext* c)
{
    game_enter(c, 0x21a0e4);
    wr8(op_state(0x21a0e4) + 400, 1);
    select_segment(c, 0x21a0e4, 0, 1, 0);
    game_leave(c);
}

// Op 55: pause allowed G+468 = 1 for a non-zero a0, else 0. Called by the dispatcher.
void f_1a12c(GuestContext* c)
{
    store_byte(c, 0x21a12c, 468, op_arg(0x21a12c, 0) != 0 ? 1 : 0);
}

// Op 13: action modes (0, 0) and the companion off. Called by the dispatcher and the GameState
// reset.
void f_1a174(GuestContext* c)
{
    action_mode(c, 0x21a174, 0);
}

// Op 14: action modes (1, 0) and the companion off. Called by the dispatcher.
void f_1a1b8(GuestContext* c)
{
    action_mode(c, 0x21a1b8, 1);
}

// Op 15: action modes (0, 1), the junction miss mark cleared, the companion off, the outcome
// bytes cleared with both targets hidden, and G+200 = a0. Called by the dispatcher.
void f_1a200(GuestContext* c)
{
    game_enter(c, 0x21a200);
    uint32_t g = op_state(0x21a200);
    wr8(g + 208, 1);
    wr8(g + 204, 0);
    wr8(g + 432, 0);
    bl(c, f_1a344, call_site(0x21a200, 0));
    bl(c, f_18988, call_site(0x21a200, 1));
    wr8(g + 200, op_arg(0x21a200, 0));
    game_leave(c);
}

// Op 16: the action HUD off. Called by the dispatcher and the spawn check.
void f_1a26c(GuestContext* c)
{
    store_byte(c, 0x21a26c, 212, 0);
}

// Op 17: the action HUD on. Called by the dispatcher.
void f_1a29c(GuestContext* c)
{
    store_byte(c, 0x21a29c, 212, 1);
}

// Op 63: nothing. Called by the dispatcher.
void f_1a2cc(GuestContext* c)
{
    nothing(c, 0x21a2cc);
}

// Op 52: the companion on for a non-zero a0, else off; its state byte G+888 = 0. Called by the
// dispatcher.
void f_1a2f0(GuestContext* c)
{
    game_enter(c, 0x21a2f0);
    uint32_t g = op_state(0x21a2f0);
    wr8(g + 876, op_arg(0x21a2f0, 0) != 0 ? 1 : 0);
    wr8(g + 888, 0);
    game_leave(c);
}

// The companion off: G+876 = 0. Called by ops 13, 14 and 15 and the junction resolve.
void f_1a344(GuestContext* c)
{
    store_byte(c, 0x21a344, 876, 0);
}

// Op 70: G+112 = 1. Called by the dispatcher.
void f_1ad7c(GuestContext* c)
{
    store_byte(c, 0x21ad7c, 112, 1);
}

// Op 71: G+112 = 0. Called by the dispatcher.
void f_1adb4(GuestContext* c)
{
    store_byte(c, 0x21adb4, 112, 0);
}

// Op 74: overlay start G+868 = 1. Called by the dispatcher.
void f_1ade8(GuestContext* c)
{
    store_word(c, 0x21ade8, 868, 1);
}
