// What the support library's device, folio and pad routines share beyond the library core's
// helpers: the guest addresses of the core's routines they reach through the function table, a
// few more SWI numbers, and the kernel's current task.
#pragma once

#include <cstdint>

#include "guest/guest.h"
#include "guest/lib/lib.h"

// Kernel-side library routines, called by guest address.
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

// SWIs beyond the library core's.
constexpr uint32_t SWI_SEND_MSG = 0x10010;
constexpr uint32_t SWI_REPLY_MSG = 0x10012;
constexpr uint32_t SWI_GET_MSG = 0x10013;

// The item type of a folio for the find by name.
constexpr uint32_t FOLIO_NODE_TYPE = 0x104;

// The current Task's name and item.
constexpr uint32_t TASK_NAME = 16;
constexpr uint32_t TASK_ITEM = 24;

// The kernel's current Task, as the library reads it through KernelBase.
inline uint32_t lib_current_task()
{
    return ldr(ldr(ldr(KERNEL_BASE_WORD_HIGH)) + KF_CURRENT_TASK);
}
