// Helpers shared by the support library's recompiled routines: the compiler's frame with its
// stack-limit check, the frame's tail-call exit, and the literal words through which the
// library reaches the kernel folio.
#pragma once

#include <cstdint>

#include "guest/functions.h"
#include "guest/guest.h"

// Words of the game image that hold the address of KernelBase: one for the stubs near the start
// of the image, one for the routines near its end.
constexpr uint32_t KERNEL_BASE_WORD_LOW = 0x200160;
constexpr uint32_t KERNEL_BASE_WORD_HIGH = 0x21f404;

// Kernel folio and Task words the library reads.
constexpr uint32_t KF_CURRENT_TASK = 152;
constexpr uint32_t TASK_MEM_LISTS = 168;

// Item types of CreateSizedItem (kernel subsystem 1 and its node type).
constexpr uint32_t TYPE_TASK = 0x105;
constexpr uint32_t TYPE_SEMAPHORE = 0x107;
constexpr uint32_t TYPE_MESSAGE = 0x109;
constexpr uint32_t TYPE_PORT = 0x10a;
constexpr uint32_t TYPE_IOREQ = 0x10e;
constexpr uint32_t TYPE_DEVICE = 0x10f;

// Software interrupts the library makes.
constexpr uint32_t SWI_CREATE_SIZED_ITEM = 0x10000;
constexpr uint32_t SWI_WAIT_SIGNAL = 0x10001;
constexpr uint32_t SWI_DELETE_ITEM = 0x10003;
constexpr uint32_t SWI_FIND_ITEM = 0x10004;
constexpr uint32_t SWI_OPEN_ITEM = 0x10005;
constexpr uint32_t SWI_UNLOCK_SEMAPHORE = 0x10006;
constexpr uint32_t SWI_LOCK_SEMAPHORE = 0x10007;
constexpr uint32_t SWI_KPRINTF = 0x1000e;
constexpr uint32_t SWI_SEND_IO = 0x10018;
constexpr uint32_t SWI_OPEN_DISK_FILE = 0x30000;
constexpr uint32_t SWI_CLOSE_DISK_FILE = 0x30001;

// IOInfo block as the guest builds it on its stack (32 bytes).
constexpr uint32_t IOI_COMMAND = 0;  // byte
constexpr uint32_t IOI_FLAGS = 1;    // byte
constexpr uint32_t IOI_OPTIONS = 4;
constexpr uint32_t IOI_OFFSET = 12;
constexpr uint32_t IOI_SEND = 16;
constexpr uint32_t IOI_SEND_LEN = 20;
constexpr uint32_t IOI_RECV = 24;
constexpr uint32_t IOI_RECV_LEN = 28;

// The compiler's frame of a routine that starts at entry, with locals bytes of stack below it:
//   mov ip, sp; stmfd sp!, {mask, fp, ip, lr, pc}; sub fp, ip, #4; [sub sp, sp, #locals];
//   cmp sp, sl; bllt f_13c
inline void lib_enter(GuestContext* c, uint32_t mask, uint32_t entry, uint32_t locals = 0)
{
    frame_enter(c, mask, entry + 16);
    uint32_t at = entry + 12;
    if (locals) {
        c->r[SP] -= locals;
        at += 4;
    }
    cmp(c, c->r[SP], c->r[SL]);
    if (is_lt(c))
        bl(c, f_13c, at + 8);
}

// The frame's exit before a tail call: ldmea fp, {mask, fp, sp, lr}. The caller then branches
// to the next routine, which returns to this routine's caller.
inline void lib_unwind(GuestContext* c, uint32_t mask)
{
    uint32_t lr_at = c->r[FP] - 4;
    uint32_t lr = rd32(lr_at);
    frame_leave(c, mask);
    c->r[LR] = lr;
}

// The current task's memory lists: KernelBase -> kernel folio +152 (current Task) -> Task +168,
// reached through the literal word near the end of the image.
inline uint32_t lib_mem_lists()
{
    uint32_t base = ldr(ldr(KERNEL_BASE_WORD_HIGH));
    return ldr(ldr(base + KF_CURRENT_TASK) + TASK_MEM_LISTS);
}

// One tag pair at addr: str tag, [addr]; str value, [addr, #4].
inline void lib_tag(uint32_t addr, uint32_t tag, uint32_t value)
{
    wr32(addr, tag);
    wr32(addr + 4, value);
}
