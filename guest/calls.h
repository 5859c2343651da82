// The call forms every guest area uses: a call with up to four arguments, directly or by guest
// address, a system call with up to four arguments, and the stack-limit check that follows the
// compiler's frame. Arguments left out are passed as 0.
#pragma once

#include <cstdint>

#include "guest/functions.h"
#include "guest/guest.h"

// A direct call: r0-r3 = a0-a3, r14 = ret; returns r0.
inline uint32_t call(GuestContext* c, GuestFn fn, uint32_t ret, uint32_t a0 = 0, uint32_t a1 = 0,
                     uint32_t a2 = 0, uint32_t a3 = 0)
{
    c->r[0] = a0;
    c->r[1] = a1;
    c->r[2] = a2;
    c->r[3] = a3;
    bl(c, fn, ret);
    return c->r[0];
}

// The same call by guest address, through the function table; returns r0.
inline uint32_t call_at(GuestContext* c, uint32_t target, uint32_t ret, uint32_t a0 = 0,
                        uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0)
{
    c->r[0] = a0;
    c->r[1] = a1;
    c->r[2] = a2;
    c->r[3] = a3;
    bl_ind(c, target, ret);
    return c->r[0];
}

// A system call: r0-r3 = a0-a3, then the SWI of that number; returns r0.
inline uint32_t swi(GuestContext* c, uint32_t number, uint32_t a0 = 0, uint32_t a1 = 0,
                    uint32_t a2 = 0, uint32_t a3 = 0)
{
    c->r[0] = a0;
    c->r[1] = a1;
    c->r[2] = a2;
    c->r[3] = a3;
    rt_swi(c, number);
    return c->r[0];
}

// The stack-limit check that follows the compiler's frame: cmp sp, sl; bllt f_13c, with r14 = ret.
inline void stack_check(GuestContext* c, uint32_t ret)
{
    cmp(c, c->r[SP], c->r[SL]);
    if (is_lt(c))
        bl(c, f_13c, ret);
}
