// The guest library core's part of the synthetic game image: KernelBase and the literal words
// that name it, the texts of the small-message wait and the system-error printer, the
// MemBlockTable with its semaphore name and report format, and the standard-I/O records
// (StdioState and its three FILEs) with the words and texts that printf, sprintf, fputc and the
// output layer read.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "guest/guest.h"
#include "tests/support/guest_image.h"

// KernelBase's value as the guest entry stores it: the kernel folio's base.
constexpr uint32_t LIB_KERNEL_BASE = 0x102000;
// The capacity of the VRAM block table as the image gives it.
constexpr uint32_t LIB_VRAM_TABLE_CAPACITY = 16;
// The device the standard-I/O layer writes through, by the name the image gives.
constexpr const char* LIB_OUTPUT_DEVICE = "mac";

void wire_lib_core(GuestImage& img);

// kernel_boot(), then the image with this area's rows built into guest memory (a conflict fails
// the test).
void lib_boot(GuestImage& img);

// Calls the recompiled function fn on c with r0.. from args and r14 = ret; returns r0.
uint32_t lib_call(GuestContext* c, GuestFn fn, std::initializer_list<uint32_t> args,
                  uint32_t ret = 0x2fff000);
