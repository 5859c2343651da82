// The kernel call stubs of the support library: short routines that reach a kernel folio vector
// through KernelBase, the word in which the guest entry keeps the kernel folio's base. The stubs
// near the start of the image find KernelBase through the literal at 0x200160, those near its
// end through the literal at 0x21f404. Registers r0..r3 pass through unchanged; the result is
// what the kernel call leaves.
#include "guest/lib/lib.h"

namespace {

// The call form of the stubs at the image start (stub at entry, kernel vector n):
//   stmfd sp!, {r9, lr}; ldr r9, =KernelBase; ldr r9, [r9]; mov lr, pc; ldr pc, [r9, #-4n];
//   ldmfd sp!, {r9, pc}
// r14 carries the stub's return point (entry + 0x14) into the call and still holds it after.
inline void kernel_call(GuestContext* c, uint32_t entry, uint32_t vector)
{
    push(c, regs(9, LR));
    c->r[9] = ldr(ldr(KERNEL_BASE_WORD_LOW));
    bl_ind(c, ldr(c->r[9] - 4 * vector), entry + 0x14);
    pop(c, regs(9, PC));
}

// The tail-jump form of the stubs at the image end:
//   ldr r3, =KernelBase; ldr r3, [r3]; ldr pc, [r3, #-4n]
// The call's result is the stub's; r14 stays the caller's. These calls take three arguments at
// most, so r3 is free.
inline void kernel_jump(GuestContext* c, uint32_t vector)
{
    c->r[3] = ldr(ldr(KERNEL_BASE_WORD_HIGH));
    rt_jump(c, ldr(c->r[3] - 4 * vector));
}

}  // namespace

// AllocMemFromMemLists (kernel vector 7): r0 lists, r1 size, r2 memory type; r0 the block or 0.
// Called by the thread creator, the allocators and the standard-I/O buffers.
void f_164(GuestContext* c)
{
    kernel_call(c, 0x200164, 7);
}

// FreeMemToMemLists (kernel vector 8): r0 lists, r1 block, r2 size. Called by the allocators'
// frees.
void f_17c(GuestContext* c)
{
    kernel_call(c, 0x20017c, 8);
}

// LookupItem (kernel vector 12): r0 item; r0 its record's address, 0 when invalid. Called by the
// IO helpers, the standard-I/O start and every thread that reads a message's fields.
void f_1ac(GuestContext* c)
{
    kernel_call(c, 0x2001ac, 12);
}

// GetPageSize (kernel vector 15): r0 memory type; r0 the page size. Called by the VRAM block
// allocator on its first use.
void f_1c4(GuestContext* c)
{
    kernel_call(c, 0x2001c4, 15);
}

// oldWaitPort (kernel vector 24): r0 port, r1 message; r0 the first message on the port, waiting
// while there is none. Called by the small-message wait and the IO wait.
void f_224(GuestContext* c)
{
    kernel_call(c, 0x200224, 24);
}

// internalFindMH (kernel vector 25): the memory header that holds an address; r1 is passed as
// the caller left it, since the kernel looks at it first. Called by the memory bank test.
void f_23c(GuestContext* c)
{
    kernel_call(c, 0x20023c, 25);
}

// ItemOpened (kernel vector 32): r0 task item, r1 item; r0 0 when the task has it opened.
// Called by the display set-up before it opens a device.
void f_2b4(GuestContext* c)
{
    kernel_call(c, 0x2002b4, 32);
}

// memset (kernel vector 13) by tail jump: r0 address, r1 byte, r2 count. Called by the zeroed
// allocation, sprintf and the game's record set-ups.
void f_1f480(GuestContext* c)
{
    kernel_jump(c, 13);
}

// memcpy (kernel vector 14) by tail jump: r0 destination, r1 source, r2 count. Called all over
// the game to copy records.
void f_1f498(GuestContext* c)
{
    kernel_jump(c, 14);
}

// GetSysErr (kernel vector 22) by tail jump: r0 buffer, r1 size, r2 error code. Called by the
// system-error printer.
void f_1f4a4(GuestContext* c)
{
    kernel_jump(c, 22);
}

// __vfprintf (kernel vector 21): r0 stream, r1 format, r2 argument pointer, r3 and a fifth word
// that the caller leaves on its stack. The routine has a frame and pushes that fifth word again,
// so that the call finds it on top of the stack. Called by printf and sprintf.
void f_1f4b0(GuestContext* c)
{
    lib_enter(c, 0, 0x21f4b0);
    c->r[IP] = ldr(c->r[FP] + 4);  // ldr ip, [fp, #4]: the caller's fifth word
    push(c, regs(IP));
    c->r[IP] = ldr(ldr(KERNEL_BASE_WORD_HIGH));
    bl_ind(c, ldr(c->r[IP] - 84), 0x21f4dc);
    frame_leave(c, 0);
}
