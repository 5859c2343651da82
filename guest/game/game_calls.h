// Call idioms shared by the game's start, control loop, input and menu: arguments into r0..r3
// before a call, the compiler's frame with its stack-limit check, the error report (a kprintf
// line and the system-error printer), the synchronous small-message command, and the game's
// 16-bit fields, which the guest reads and writes byte by byte.
#pragma once

#include <cstdint>

#include "guest/functions.h"
#include "guest/guest.h"

// Guest addresses of the library routines the game calls across areas.
constexpr uint32_t GA_LOOKUP_ITEM = 0x2001ac;   // LookupItem stub: item -> record address
constexpr uint32_t GA_SMALL_MSG = 0x20f98c;     // create a small message
constexpr uint32_t GA_WAIT_REPLY = 0x20fa08;    // wait for the reply to a small message
constexpr uint32_t GA_SYSERR = 0x21f3b8;        // print a system error
constexpr uint32_t GA_NEW_PORT = 0x21f4e8;      // create a message port
constexpr uint32_t GA_STRCPY = 0x21f66c;
constexpr uint32_t GA_NEW_THREAD = 0x21f684;    // create a thread
constexpr uint32_t GA_PAD_START = 0x21ee94;     // event-broker client: start
constexpr uint32_t GA_PAD_READ = 0x21f048;      // event-broker client: read a pad
constexpr uint32_t GA_PAD_STOP = 0x21f344;      // event-broker client: shut down
constexpr uint32_t GA_SELECT_SEGMENT = 0x213448;

// The kernel calls the game makes by software interrupt.
constexpr uint32_t SWI_WAIT_SIGNAL = 0x10001;
constexpr uint32_t SWI_SEND_SIGNAL = 0x10002;
constexpr uint32_t SWI_KPRINTF = 0x1000e;
constexpr uint32_t SWI_SEND_SMALL_MSG = 0x10010;
constexpr uint32_t SWI_RANDOM = 0x10011;
constexpr uint32_t SWI_ALLOC_SIGNAL = 0x10015;
constexpr uint32_t SWI_FREE_SIGNAL = 0x10016;

// Control-pad bits.
constexpr uint32_t PAD_DOWN = 0x80000000;
constexpr uint32_t PAD_UP = 0x40000000;
constexpr uint32_t PAD_RIGHT = 0x20000000;
constexpr uint32_t PAD_LEFT = 0x10000000;
constexpr uint32_t PAD_A = 0x08000000;
constexpr uint32_t PAD_B = 0x04000000;
constexpr uint32_t PAD_C = 0x02000000;
constexpr uint32_t PAD_START = 0x01000000;
constexpr uint32_t PAD_RSHIFT = 0x00400000;
constexpr uint32_t PAD_LSHIFT = 0x00200000;

// The call forms of this code set only the argument registers they are given and leave the
// others as they were, unlike those of guest/calls.h, so the two headers are not used together.
template <typename... A>
inline void set_args(GuestContext* c, A... args)
{
    uint32_t v[] = {uint32_t(args)..., 0u};
    for (unsigned i = 0; i < sizeof...(A); i++)
        c->r[i] = v[i];
}

// A call through the function table (another area's routine): r0.. = args, r14 = ret.
template <typename... A>
inline uint32_t call_at(GuestContext* c, uint32_t target, uint32_t ret, A... args)
{
    set_args(c, args...);
    bl_ind(c, target, ret);
    return c->r[0];
}

// A direct call of a routine of this area.
template <typename... A>
inline uint32_t call_fn(GuestContext* c, GuestFn fn, uint32_t ret, A... args)
{
    set_args(c, args...);
    bl(c, fn, ret);
    return c->r[0];
}

template <typename... A>
inline uint32_t swi(GuestContext* c, uint32_t number, A... args)
{
    set_args(c, args...);
    rt_swi(c, number);
    return c->r[0];
}

// The compiler's frame of the routine at entry, its stack-limit check, and locals bytes of
// stack below it.
inline void game_enter(GuestContext* c, uint32_t mask, uint32_t entry, uint32_t locals = 0)
{
    frame_enter(c, mask, entry + 16);
    cmp(c, c->r[SP], c->r[SL]);
    if (is_lt(c))
        bl(c, f_13c, entry + 20);
    c->r[SP] -= locals;
}

// The report of a failed call: kprintf of the text with the format (both strings of the game
// image), then the system-error printer with the code. ret is the call site; the printer's
// return lies 4 bytes after it.
inline void game_report(GuestContext* c, uint32_t format, uint32_t text, uint32_t code,
                        uint32_t ret)
{
    swi(c, SWI_KPRINTF, format, text);
    call_at(c, GA_SYSERR, ret + 4, code);
}

// A synchronous command on a small message: SendSmallMsg, then the wait for its reply on the
// message's reply port. A failed send is reported and not waited for: no reply would come.
inline void game_command(GuestContext* c, uint32_t port, uint32_t msg, uint32_t reply,
                         uint32_t command, uint32_t arg, uint32_t format, uint32_t text,
                         uint32_t ret)
{
    int32_t r = int32_t(swi(c, SWI_SEND_SMALL_MSG, port, msg, command, arg));
    if (r < 0) {
        game_report(c, format, text, uint32_t(r), ret);
        return;
    }
    call_at(c, GA_WAIT_REPLY, ret, msg, reply);
}

// A 16-bit field: two bytes, high byte first.
inline int32_t rd_half_signed(uint32_t a)
{
    return int32_t(int16_t(uint16_t(rd8(a) << 8 | rd8(a + 1))));
}

inline void wr_half(uint32_t a, uint32_t v)
{
    wr8(a, v >> 8);
    wr8(a + 1, v);
}

// The newly-pressed filter of the pad reader and the pause menu. The event broker answers a
// client's start with an event of bits 0 and sends the held buttons on its next poll, so a
// button held across a start would look newly pressed a poll later. After pad_filter_start()
// the first read is the baseline, and a button held then counts as newly pressed only once a
// later read has seen it released.
void pad_filter_start();
uint32_t pad_filter_newly(uint32_t held, uint32_t old);
