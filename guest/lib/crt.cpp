// Run-time routines of the guest compiler that most guest code calls: the stack-limit check and
// the two 32-bit divisions.
#include "guest/guest.h"

// Stack-limit check, called by a routine whose new frame would reach below the stack-limit
// register. The guest routine would make the kernel's stackoverflow call; this build's routine
// only saves and restores r0, so a deep guest stack is never fatal.
void f_13c(GuestContext* c)
{
    push(c, regs(0));
    pop(c, regs(0));
}

// Signed 32-bit division, called by compiled code for "/" and "%": divisor in r0, dividend in
// r1; quotient in r0, remainder (with the dividend's sign) in r1. A divisor of 0 gives quotient 0
// and the dividend as remainder, and INT_MIN / -1 wraps to INT_MIN with remainder 0, so the host
// never traps.
void f_2cc(GuestContext* c)
{
    int32_t divisor = int32_t(c->r[0]);
    int32_t dividend = int32_t(c->r[1]);
    if (divisor == 0) {
        c->r[0] = 0;
        c->r[1] = uint32_t(dividend);
        return;
    }
    if (divisor == -1) {
        c->r[0] = 0u - uint32_t(dividend);
        c->r[1] = 0;
        return;
    }
    c->r[0] = uint32_t(dividend / divisor);
    c->r[1] = uint32_t(dividend % divisor);
}

// Unsigned 32-bit division, registers as f_2cc; a divisor of 0 gives quotient 0 and the dividend
// as remainder.
void f_46c(GuestContext* c)
{
    uint32_t divisor = c->r[0];
    uint32_t dividend = c->r[1];
    if (divisor == 0) {
        c->r[0] = 0;
        c->r[1] = dividend;
        return;
    }
    c->r[0] = dividend / divisor;
    c->r[1] = dividend % divisor;
}
