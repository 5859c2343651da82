// Test guests: small guest programs, written as recompiled functions, that stand in for the game
// in end-to-end runs of the real program. Each one is a function table whose row at 0x200100 is
// its entry.
#pragma once

#include "guest/functab.h"
#include "guest/guest.h"

struct TestGuest {
    const char* name;  // chosen with QV_TEST_GUEST
    const FuncTabRow* rows;
    int count;
};

// Scratch guest memory from the kernel, as a guest asks for it: AllocMemFromMemLists(no lists,
// bytes, any type) through kernel vector 7. Returns its address.
inline uint32_t tg_scratch(GuestContext* c, uint32_t bytes)
{
    c->r[0] = 0;
    c->r[1] = bytes;
    c->r[2] = 0;
    rt_call(c, 0xf0000007u);
    return c->r[0];
}

// Writes a string and its terminating zero into guest memory at a.
inline void tg_put_string(uint32_t a, const char* s)
{
    do
        wr8(a++, uint8_t(*s));
    while (*s++);
}
