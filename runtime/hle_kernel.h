// The kernel folio: start of the whole runtime, list, memory, tag-list and kprintf calls.
#pragma once

#include <cstdint>

// Registers the kernel calls, builds the kernel folio, its memory headers and the main Task,
// starts the scheduler and then every other part of the runtime in its fixed order.
void hle_kernel_init();

// Fixed guest addresses of the kernel's records.
constexpr uint32_t KERNEL_BASE = 0x102000;
constexpr uint32_t MAIN_TASK = 0x110000;
constexpr uint32_t KERNEL_CURRENT_TASK = 152;  // kernel folio word naming the current Task
constexpr uint32_t TASK_MEMLISTS = 168;         // Task word: its memory lists

// Node, the head of every list element and item record.
constexpr uint32_t NODE_NEXT = 0;
constexpr uint32_t NODE_PREV = 4;
constexpr uint32_t NODE_SUBSYSTEM = 8;  // byte
constexpr uint32_t NODE_TYPE = 9;       // byte
constexpr uint32_t NODE_PRI = 10;       // byte, unsigned
constexpr uint32_t NODE_FLAGS = 11;     // byte
constexpr uint32_t NODE_SIZE = 12;
constexpr uint32_t NODE_NAME = 16;   // address of the name string, or 0
constexpr uint32_t NODE_ITEM = 24;   // item records: the item number
constexpr uint32_t NODE_OWNER = 28;  // item records: the creating thread's Task item

// List: two overlapping sentinels. The head sentinel is at +20 (its next word is the first
// node, its previous word the 0 at +24); the tail sentinel is at +24 (next 0, previous +28 =
// the last node). A walk from LIST_HEAD ends at the node whose next word is 0.
constexpr uint32_t LIST_HEAD = 20;
constexpr uint32_t LIST_TAIL = 24;
constexpr uint32_t LIST_TAILPRED = 28;

// Guest lists.
void l_init(uint32_t list);
void l_addtail(uint32_t list, uint32_t node);
// Links node in before the node (or tail sentinel) at.
void l_insert_before(uint32_t at, uint32_t node);
// Unlinks node from whatever list holds it.
void l_remove(uint32_t node);

// Delivers the next tag of a tag list (tag 0 ends it, 254 continues at its value, 255 is
// skipped); false at the end. The cursor is the address of the next pair.
bool tag_next(uint32_t* cursor, uint32_t* tag, uint32_t* value);
