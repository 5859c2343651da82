// Guest memory, indirect calls into the recompiled code, traps and the process exit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "guest/functab.h"

// Allocates the zero-filled 64 MB guest memory (once; later calls zero it again).
void mem_init();

// Bulk transfers between guest memory and the host, or within guest memory. A run that reaches
// the end of the 64 MB array continues at its start, exactly as byte-by-byte masked accesses
// would, but in a few host copies. Moves and fills longer than the guest memory cover it once.
void mem_read(void* dst, uint32_t src, uint64_t n);
void mem_write(uint32_t dst, const void* src, uint64_t n);
void mem_move(uint32_t dst, uint32_t src, uint64_t n);
void mem_fill(uint32_t dst, uint32_t byte, uint64_t n);

// The recompiled function at a guest address, or null; uses the table in force.
GuestFn rt_find(uint32_t guest);
// Replaces the function table in force (tests run their own functions at chosen addresses).
void rt_set_functab(const FuncTabRow* rows, int count);

// Every fatal condition ends the process here: the standard error stream is flushed, the test
// hook (if any) is told the code, and the process ends without running destructors.
[[noreturn]] void rt_exit(int code);
extern void (*g_exit_hook)(int code);
