// The kernel folio: start of the whole runtime, list, memory, tag-list and kprintf calls.
#pragma once

#include <cstdint>

// Registers the kernel calls, builds the kernel folio, its memory headers and the main Task,
// starts the scheduler and then every other part of the runtime in its fixed order.
void hle_kernel_init();

// Guest lists (the kernel's List records).
void l_init(uint32_t list);
void l_addtail(uint32_t list, uint32_t node);

// Delivers the next tag of a tag list (tag 0 ends it, 254 continues at its value, 255 is
// skipped); false at the end. The cursor is the address of the next pair.
bool tag_next(uint32_t* cursor, uint32_t* tag, uint32_t* value);
