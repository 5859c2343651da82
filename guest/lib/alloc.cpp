// The guest's memory managers over the kernel's AllocMemFromMemLists and FreeMemToMemLists, both
// on the current task's memory lists: the checked allocator (a size word before each block,
// printed reports for bad requests, and a semaphore-guarded table of page-aligned VRAM blocks)
// and the library's malloc and free (a 4-byte prefix).
//
// MemBlockTable, the VRAM table's record: +0 page mask (page size - 1, or -1 before first use),
// +4 capacity, +8 the semaphore guarding it, +12 the entry array (capacity x 8 bytes: block
// address, 0 when free, and size), 0 before first use.
#include "guest/lib/lib.h"

namespace {

constexpr uint32_t MEM_BLOCK_TABLE_WORD = 0x21d728;
constexpr uint32_t TABLE_SEMAPHORE_NAME = 0x21d84c;
// The word holding the address of the reports' printf format.
constexpr uint32_t REPORT_PREFIX_WORD = 0x21db64;

constexpr uint32_t MBT_PAGE_MASK = 0;
constexpr uint32_t MBT_CAPACITY = 4;
constexpr uint32_t MBT_SEMAPHORE = 8;
constexpr uint32_t MBT_ENTRIES = 12;
constexpr uint32_t ENTRY_BLOCK = 0;
constexpr uint32_t ENTRY_SIZE = 4;
constexpr uint32_t ENTRY_BYTES = 8;

constexpr uint32_t MEM_FILL = 0x100;       // fill the block with the type's low byte
constexpr uint32_t MEM_VRAM = 0x2000000;   // with MEM_PAGED: a block of the VRAM table
constexpr uint32_t MEM_PAGED = 0x10000;
constexpr uint32_t MEM_BAD_FLAGS = 0xffffff80;
constexpr uint32_t MAX_CHECKED_SIZE = 0xffffff;

// A report: printf with the image's format and up to two arguments (r1, r2). ret is the call
// site's return address.
void report(GuestContext* c, uint32_t ret, uint32_t a1 = 0, uint32_t a2 = 0)
{
    c->r[0] = ldr(REPORT_PREFIX_WORD);
    c->r[1] = a1;
    c->r[2] = a2;
    bl(c, f_1f878, ret);
}

}  // namespace

// Finds an entry of the VRAM table: r0 block address (0 finds a free entry); r0 the entry's
// address, or 0. A table that has no entry array yet gives two reports and 0. Called by the
// VRAM block allocation and free.
void f_1d6e0(GuestContext* c)
{
    lib_enter(c, reg_range(4, 6), 0x21d6e0);
    c->r[4] = c->r[0];
    c->r[5] = ldr(MEM_BLOCK_TABLE_WORD);
    c->r[6] = ldr(c->r[5] + MBT_ENTRIES);
    cmp(c, c->r[6], 0);
    if (is_eq(c)) {
        report(c, 0x21d710);
        report(c, 0x21d71c);
        c->r[0] = 0;
        frame_leave(c, reg_range(4, 6));
        return;
    }
    // The capacity is a signed count, as the compiled loop compares it.
    uint32_t count = ldr(c->r[5] + MBT_CAPACITY);
    c->r[0] = 0;
    for (uint32_t i = 0; int32_t(i) < int32_t(count); i++) {
        uint32_t e = c->r[6] + ENTRY_BYTES * i;
        if (ldr(e + ENTRY_BLOCK) == c->r[4]) {
            c->r[0] = e;
            break;
        }
    }
    frame_leave(c, reg_range(4, 6));
}

// VRAM block allocation: r0 size, r1 memory flags; r0 the block, or 0 after a report. On first
// use the table gets its semaphore (named by a string of the image, priority 1), its zeroed
// entry array and its page mask (GetPageSize of VRAM - 1). Then, under the semaphore, a free
// entry takes the new block and its size. Called by the checked allocation for VRAM requests.
void f_1d7e0(GuestContext* c)
{
    lib_enter(c, reg_range(4, 7), 0x21d7e0);
    c->r[4] = c->r[0];
    c->r[5] = c->r[1];
    c->r[6] = ldr(MEM_BLOCK_TABLE_WORD);
    cmn(c, ldr(c->r[6] + MBT_PAGE_MASK), 1);
    if (is_eq(c)) {
        c->r[0] = TABLE_SEMAPHORE_NAME;
        c->r[1] = 1;
        bl(c, f_1f8c0, 0x21d814);
        wr32(c->r[6] + MBT_SEMAPHORE, c->r[0]);
        cmp(c, c->r[0], 0);
        if (is_lt(c)) {
            report(c, 0x21d824);
            report(c, 0x21d830);
            c->r[0] = 0;
            frame_leave(c, reg_range(4, 7));
            return;
        }
        c->r[0] = lib_mem_lists();
        c->r[1] = ldr(c->r[6] + MBT_CAPACITY) * ENTRY_BYTES;
        c->r[2] = MEM_FILL;
        bl(c, f_164, 0x21d86c);
        wr32(c->r[6] + MBT_ENTRIES, c->r[0]);
        cmp(c, c->r[0], 0);
        if (is_eq(c)) {
            c->r[0] = ldr(c->r[6] + MBT_SEMAPHORE);
            rt_swi(c, SWI_DELETE_ITEM);
            report(c, 0x21d88c);
            report(c, 0x21d898);
            c->r[0] = 0;
            frame_leave(c, reg_range(4, 7));
            return;
        }
        c->r[0] = MEM_PAGED;
        bl(c, f_1c4, 0x21d8ac);
        wr32(c->r[6] + MBT_PAGE_MASK, c->r[0] - 1);
    }
    c->r[0] = ldr(c->r[6] + MBT_SEMAPHORE);
    c->r[1] = 1;
    rt_swi(c, SWI_LOCK_SEMAPHORE);
    c->r[0] = 0;
    bl(c, f_1d6e0, 0x21d8cc);
    c->r[7] = c->r[0];
    cmp(c, c->r[7], 0);
    if (is_eq(c)) {
        report(c, 0x21d8e4);
        c->r[0] = ldr(c->r[6] + MBT_SEMAPHORE);
        rt_swi(c, SWI_UNLOCK_SEMAPHORE);
        c->r[0] = 0;
        frame_leave(c, reg_range(4, 7));
        return;
    }
    c->r[0] = lib_mem_lists();
    c->r[1] = c->r[4];
    c->r[2] = c->r[5];
    bl(c, f_164, 0x21d914);
    wr32(c->r[7] + ENTRY_BLOCK, c->r[0]);
    wr32(c->r[7] + ENTRY_SIZE, c->r[4]);
    c->r[4] = c->r[0];
    c->r[0] = ldr(c->r[6] + MBT_SEMAPHORE);
    rt_swi(c, SWI_UNLOCK_SEMAPHORE);
    c->r[0] = c->r[4];
    frame_leave(c, reg_range(4, 7));
}

// VRAM block free: r0 block address; r0 1 when the block was in the table (it is freed with its
// recorded size and its entry marked free), else 0. Runs under the table's semaphore. Called by
// the checked free.
void f_1da20(GuestContext* c)
{
    lib_enter(c, reg_range(4, 6), 0x21da20);
    c->r[4] = c->r[0];
    c->r[6] = ldr(MEM_BLOCK_TABLE_WORD);
    c->r[0] = ldr(c->r[6] + MBT_SEMAPHORE);
    c->r[1] = 1;
    rt_swi(c, SWI_LOCK_SEMAPHORE);
    c->r[0] = c->r[4];
    bl(c, f_1d6e0, 0x21da4c);
    c->r[5] = c->r[0];
    cmp(c, c->r[5], 0);
    if (is_ne(c)) {
        c->r[0] = lib_mem_lists();
        c->r[1] = c->r[4];
        c->r[2] = ldr(c->r[5] + ENTRY_SIZE);
        bl(c, f_17c, 0x21da78);
        wr32(c->r[5] + ENTRY_BLOCK, 0);
        c->r[5] = 1;
    }
    c->r[0] = ldr(c->r[6] + MBT_SEMAPHORE);
    rt_swi(c, SWI_UNLOCK_SEMAPHORE);
    c->r[0] = c->r[5];
    frame_leave(c, reg_range(4, 6));
}

// Checked allocation: r0 size, r1 memory flags; r0 the block, or 0 after a report. Refuses size
// 0, sizes above 0xffffff and flags whose bits 7..31 are all set; hands VRAM requests (0x2000000
// with 0x10000) to the VRAM table; otherwise takes size + 4 bytes from the current task's lists,
// writes the size into the first word and returns the address after it. Called by the zeroed
// allocation and by the movie and HUD code.
void f_1dbc8(GuestContext* c)
{
    lib_enter(c, reg_range(4, 5), 0x21dbc8);
    c->r[4] = c->r[0];
    c->r[5] = c->r[1];
    cmp(c, c->r[4], 0);
    if (is_eq(c)) {
        report(c, 0x21dbf0);
        c->r[0] = 0;
        frame_leave(c, reg_range(4, 5));
        return;
    }
    cmp(c, c->r[4], MAX_CHECKED_SIZE);
    if (is_hi(c)) {
        report(c, 0x21dc0c);
        c->r[0] = 0;
        frame_leave(c, reg_range(4, 5));
        return;
    }
    cmp(c, c->r[5] & MEM_BAD_FLAGS, MEM_BAD_FLAGS);
    if (is_eq(c)) {
        report(c, 0x21dc2c);
        c->r[0] = 0;
        frame_leave(c, reg_range(4, 5));
        return;
    }
    tst(c, c->r[5], MEM_VRAM);
    if (is_ne(c))
        tst(c, c->r[5], MEM_PAGED);
    if (is_ne(c)) {
        c->r[0] = c->r[4];
        c->r[1] = c->r[5];
        bl(c, f_1d7e0, 0x21dc50);
        frame_leave(c, reg_range(4, 5));
        return;
    }
    c->r[0] = lib_mem_lists();
    c->r[1] = c->r[4] + 4;
    c->r[2] = c->r[5];
    bl(c, f_164, 0x21dc74);
    cmp(c, c->r[0], 0);
    if (is_eq(c)) {
        report(c, 0x21dc8c, c->r[4], c->r[5]);
        c->r[0] = 0;
        frame_leave(c, reg_range(4, 5));
        return;
    }
    wr32(c->r[0], c->r[4]);
    c->r[0] += 4;
    frame_leave(c, reg_range(4, 5));
}

// Checked free: r0 block address; r0 0. Reports 0 and misaligned addresses. A page-aligned
// address, once the VRAM table is in use, is first offered to the VRAM block free; any other
// block goes back to the current task's lists with its size word + 4. Called wherever the game
// frees a checked block.
void f_1de04(GuestContext* c)
{
    lib_enter(c, regs(4), 0x21de04);
    c->r[4] = c->r[0];
    cmp(c, c->r[4], 0);
    if (is_eq(c)) {
        report(c, 0x21de2c);
        c->r[0] = 0;
        frame_leave(c, regs(4));
        return;
    }
    tst(c, c->r[4], 3);
    if (is_ne(c)) {
        report(c, 0x21de48, c->r[4]);
        c->r[0] = 0;
        frame_leave(c, regs(4));
        return;
    }
    tst(c, c->r[4], ldr(ldr(MEM_BLOCK_TABLE_WORD) + MBT_PAGE_MASK));
    if (is_eq(c)) {
        c->r[0] = c->r[4];
        bl(c, f_1da20, 0x21de68);
        cmp(c, c->r[0], 1);
        if (is_eq(c)) {
            c->r[0] = 0;
            frame_leave(c, regs(4));
            return;
        }
    }
    c->r[0] = lib_mem_lists();
    c->r[1] = c->r[4] - 4;
    c->r[2] = ldr(c->r[4] - 4) + 4;
    bl(c, f_17c, 0x21de98);
    c->r[0] = 0;
    frame_leave(c, regs(4));
}

// malloc: r0 size; r0 the block, or 0. Takes size + 4 bytes from the current task's lists and
// returns the address after the first word, which it leaves unwritten. Called by the game's C
// library code.
void f_1f974(GuestContext* c)
{
    lib_enter(c, 0, 0x21f974);
    c->r[1] = c->r[0] + 4;
    c->r[0] = lib_mem_lists();
    c->r[2] = 0;
    bl(c, f_164, 0x21f99c);
    cmp(c, c->r[0], 0);
    if (is_ne(c))
        c->r[0] += 4;
    frame_leave(c, 0);
}

// free: r0 block address from malloc; nothing for 0. Frees the kernel block 4 bytes below with
// the word found there as its size (malloc never wrote it; the kernel frees by address alone).
void f_1f9b8(GuestContext* c)
{
    lib_enter(c, 0, 0x21f9b8);
    cmp(c, c->r[0], 0);
    if (is_ne(c)) {
        c->r[1] = c->r[0] - 4;
        //! The size is the word before the block, which malloc never wrote; the kernel frees by
        //! address alone, so it does no harm.
        c->r[2] = ldr(c->r[0] - 4);
        c->r[0] = lib_mem_lists();
        bl(c, f_17c, 0x21f9dc);
    }
    frame_leave(c, 0);
}
