// What the support library's recompiled routines share: the compiler's frame with its
// stack-limit check, the frame's tail-call exit, the literal words through which the library
// reaches the kernel folio and its current task, the SWIs it makes, and the guest addresses of
// the kernel-side routines that the device, folio and pad routines reach through the function
// table.
#pragma once

#include <cstdint>

#include "guest/calls.h"
#include "guest/functions.h"
#include "guest/guest.h"

// Words of the game image that hold the address of KernelBase: one for the stubs near the start
// of the image, one for the routines near its end.
constexpr uint32_t KERNEL_BASE_WORD_LOW = 0x200160;
constexpr uint32_t KERNEL_BASE_WORD_HIGH = 0x21f404;

// Kernel folio and Task words the library reads.
constexpr uint32_t KF_CURRENT_TASK = 152;
constexpr uint32_t TASK_NAME = 16;
constexpr uint32_t TASK_ITEM = 24;
constexpr uint32_t TASK_MEM_LISTS = 168;

// Item types of CreateSizedItem (kernel subsystem 1 and its node type).
constexpr uint32_t TYPE_TASK = 0x105;
constexpr uint32_t TYPE_SEMAPHORE = 0x107;
constexpr uint32_t TYPE_MESSAGE = 0x109;
constexpr uint32_t TYPE_PORT = 0x10a;
constexpr uint32_t TYPE_IOREQ = 0x10e;
constexpr uint32_t TYPE_DEVICE = 0x10f;
// The item type of a folio for the find by name.
constexpr uint32_t FOLIO_NODE_TYPE = 0x104;

// Software interrupts the library makes.
constexpr uint32_t SWI_CREATE_SIZED_ITEM = 0x10000;
constexpr uint32_t SWI_WAIT_SIGNAL = 0x10001;
constexpr uint32_t SWI_DELETE_ITEM = 0x10003;
constexpr uint32_t SWI_FIND_ITEM = 0x10004;
constexpr uint32_t SWI_OPEN_ITEM = 0x10005;
constexpr uint32_t SWI_UNLOCK_SEMAPHORE = 0x10006;
constexpr uint32_t SWI_LOCK_SEMAPHORE = 0x10007;
constexpr uint32_t SWI_KPRINTF = 0x1000e;
constexpr uint32_t SWI_SEND_MSG = 0x10010;
constexpr uint32_t SWI_REPLY_MSG = 0x10012;
constexpr uint32_t SWI_GET_MSG = 0x10013;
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
    stack_check(c, at + 8);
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

// Kernel-side library routines that the device, folio and pad routines call by guest address.
constexpr uint32_t LIB_ALLOC_MEM = 0x200164;       // AllocMemFromMemLists(lists, size, type)
constexpr uint32_t LIB_LOOKUP_ITEM = 0x2001ac;     // LookupItem(item)
constexpr uint32_t LIB_ITEM_OPENED = 0x2002b4;     // ItemOpened(task, item)
constexpr uint32_t LIB_PRINT_SYS_ERR = 0x21f3b8;   // print the system error text of r0
constexpr uint32_t LIB_MEMSET = 0x21f480;          // memset(address, value, count)
constexpr uint32_t LIB_MEMCPY = 0x21f498;          // memcpy(destination, source, count)
constexpr uint32_t LIB_CREATE_PORT = 0x21f4e8;     // message port(name, priority, signal)
constexpr uint32_t LIB_CREATE_MESSAGE = 0x21f55c;  // message(name, priority, reply port)
constexpr uint32_t LIB_MEMORY_BANK = 0x21f5b4;     // memory-bank bits of an address
constexpr uint32_t LIB_WAIT_IO = 0x21f7c8;         // wait for an IO request
constexpr uint32_t LIB_PRINTF = 0x21f878;          // printf(format, ...)
constexpr uint32_t LIB_FIND_ITEM = 0x21f90c;       // find a named item(type, name)
constexpr uint32_t LIB_MALLOC = 0x21f974;          // malloc(size)
constexpr uint32_t LIB_FREE = 0x21f9b8;            // free(block)

// The kernel's current Task: KernelBase -> kernel folio +152, reached through the literal word
// near the end of the image.
inline uint32_t lib_current_task()
{
    return ldr(ldr(ldr(KERNEL_BASE_WORD_HIGH)) + KF_CURRENT_TASK);
}

// The current task's memory lists: the current Task +168.
inline uint32_t lib_mem_lists()
{
    return ldr(lib_current_task() + TASK_MEM_LISTS);
}

// One tag pair at addr: str tag, [addr]; str value, [addr, #4].
inline void lib_tag(uint32_t addr, uint32_t tag, uint32_t value)
{
    wr32(addr, tag);
    wr32(addr + 4, value);
}
