// Shared idioms of the event script's code: the compiler's frame of a game function, the words
// of the game image through which the handlers reach GameState and the argument bytes, and the
// field widths the game stores.
#pragma once

#include <cstdint>

#include "guest/functions.h"
#include "guest/guest.h"

// The compiler's frame of a function at guest address entry (mov ip, sp; stmfd; sub fp; cmp sp,
// sl; bllt the stack-limit check), saving only fp, ip and lr.
inline void game_enter(GuestContext* c, uint32_t entry)
{
    frame_enter(c, 0, entry + 16);
    cmp(c, c->r[SP], c->r[SL]);
    if (is_lt(c))
        bl(c, f_13c, entry + 20);
}

inline void game_leave(GuestContext* c)
{
    frame_leave(c, 0);
}

// The return address of the k-th call made by the function at entry: a fixed address inside it,
// after its frame set-up.
constexpr uint32_t call_site(uint32_t entry, int k)
{
    return entry + 0x18 + 4 * uint32_t(k);
}

// The GameState address as a handler at guest address entry loads it: each stretch of the code
// has a literal word of its own that holds it.
inline uint32_t op_state(uint32_t entry)
{
    return ldr(entry < 0x2191b0 ? 0x2181a4 : entry < 0x21a200 ? 0x219208 : 0x21a254);
}

// The EventArgs address as a handler at guest address entry loads it.
inline uint32_t op_args(uint32_t entry)
{
    return ldr(entry < 0x2193a0 ? 0x21833c : entry < 0x21a618 ? 0x2193c4 : 0x21a688);
}

// Argument byte k of the record being run.
inline uint32_t op_arg(uint32_t entry, int k)
{
    return rd8(op_args(entry) + uint32_t(k));
}

// A 16-bit game field: stored as two bytes, high byte first, in the upper half of its word, and
// read back as the signed upper half of that word.
inline void wr_u16(uint32_t a, uint32_t v)
{
    wr8(a, v >> 8);
    wr8(a + 1, v);
}

inline int32_t rd_s16(uint32_t a)
{
    return int32_t(ldr(a)) >> 16;
}

// A call with one argument in r0; returns r0 as the callee left it.
inline uint32_t call1(GuestContext* c, GuestFn fn, uint32_t arg, uint32_t ret)
{
    c->r[0] = arg;
    bl(c, fn, ret);
    return c->r[0];
}

// The same call by guest address, through the function table.
inline uint32_t call1_ind(GuestContext* c, uint32_t target, uint32_t arg, uint32_t ret)
{
    c->r[0] = arg;
    bl_ind(c, target, ret);
    return c->r[0];
}

// A deferred (immediate = 0) or immediate selection of segment n by the handler at entry: G+88
// asks for the kind, then the selection is made from the handler's call site.
inline void select_segment(GuestContext* c, uint32_t entry, uint32_t immediate, uint32_t n,
                           int site)
{
    wr8(op_state(entry) + 88, immediate);
    call1(c, f_13448, n, call_site(entry, site));
}

// Whether a record of the tick being run may point the script at segment n's records: false,
// with one line on stderr, once the tick has made as many jumps as the game has segments, which
// ends the tick. Outside the record loop every jump may be made.
bool script_tick_may_jump(int n);

// Guest addresses of the other parts of the game that the script code calls.
constexpr uint32_t ADDR_PAD_READ = 0x212bcc;
constexpr uint32_t ADDR_RANDOM = 0x212cf4;
constexpr uint32_t ADDR_STAGE_RESET = 0x212fd8;
constexpr uint32_t ADDR_STATE_RESET = 0x2130e0;
constexpr uint32_t ADDR_PLAYER_INPUT = 0x213b68;
constexpr uint32_t ADDR_ACTION_TICK = 0x217b8c;
constexpr uint32_t ADDR_HIDE_TARGET1 = 0x21a72c;
constexpr uint32_t ADDR_HIDE_TARGET2 = 0x21a788;
constexpr uint32_t ADDR_PLAY_SOUND = 0x204520;
