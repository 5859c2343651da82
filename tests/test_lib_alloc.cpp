// The guest's memory managers: the checked allocation and free with their reports, the VRAM
// block table (first use, full, reuse, failures), malloc and free, and the zeroed allocation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest/functions.h"
#include "runtime/hle.h"
#include "runtime/hle_kernel.h"
#include "runtime/rt_core.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/lib_rig.h"
#include "tests/support/os_spy.h"

namespace {

// The memory lists are reached in two steps: the word at kernel base + 152 is a record, and its
// word at 168 is the pointer that the allocation and free calls must receive first.
uint32_t mem_lists()
{
    return rd32(rd32(LIB_KERNEL_BASE + 152) + 168);
}

// The reports: printf calls whose format is the image's report format.
std::vector<SpyCall> reports(const GuestImage& img)
{
    std::vector<SpyCall> out;
    for (const SpyCall& call : os_spy_calls_of("__vfprintf")) {
        // A print with any other format fails the test here, so what is returned can be counted as
        // memory reports. The third argument points to the printed values: the size, then the
        // flags.
        EXPECT_EQ(call.r[1], gi_addr(img, "MemReportFormat"));
        out.push_back(call);
    }
    return out;
}

// Starts recording the calls that the allocators make. It comes after lib_boot in each test, and
// os_spy_names then lists the calls in the order they were made, so an added or moved call shows
// up.
void alloc_spy()
{
    os_spy({"AllocMemFromMemLists", "FreeMemToMemLists", "__vfprintf", "CreateSizedItem",
            "GetPageSize", "LockItem", "UnlockItem", "DeleteItem", "memset"});
}

TEST(LibAlloc, CheckedAllocation)
{
    struct Case {
        const char* what;
        uint32_t size, flags;
        uint32_t kernel_size;  // 0: the kernel is not asked
        bool size_word;        // the block holds the size word, the result is 4 further on
        int reports;
    };
    // Ordinary memory costs 4 bytes extra: 28 becomes 32, with 28 stored in front of the result.
    // VRAM blocks have no such word and are asked for at their exact size. The rows with kernel
    // size 0 are refused before the kernel is called, with one report each.
    static constexpr Case cases[] = {
        {"28 bytes", 28, 0x40000, 32, true, 0},
        {"size 0", 0, 0, 0, false, 1},
        {"16 MB", 0x1000000, 0, 0, false, 1},
        {"flags 0xffffff80", 28, 0xffffff80, 0, false, 1},
        {"flags 0xffffffff", 28, 0xffffffff, 0, false, 1},
        {"VRAM", 28, 0x2010000, 28, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        GuestImage img;
        lib_boot(img);
        alloc_spy();
        GuestContext c = guest_context();
        uint32_t p = lib_call(&c, f_1dbc8, {k.size, k.flags});
        std::vector<SpyCall> allocs = os_spy_calls_of("AllocMemFromMemLists");
        EXPECT_EQ(int(reports(img).size()), k.reports);
        if (!k.kernel_size) {
            EXPECT_EQ(p, 0u);
            EXPECT_TRUE(allocs.empty());
            continue;
        }
        ASSERT_FALSE(allocs.empty());
        // The first VRAM request also allocates the table's entry array, so the caller's block is
        // the last allocation and not the first.
        SpyCall last = allocs.back();
        EXPECT_EQ(last.r[0], mem_lists());
        EXPECT_EQ(last.r[1], k.kernel_size);
        EXPECT_EQ(last.r[2], k.flags);
        if (k.size_word) {
            EXPECT_EQ(p, last.result + 4);
            EXPECT_EQ(rd32(last.result), k.size);
        } else {
            EXPECT_EQ(p, last.result);
        }
        // The library call must leave the guest's stack pointer where it found it.
        EXPECT_EQ(c.r[SP], guest_context().r[SP]);
    }
}

TEST(LibAlloc, ExhaustedMemoryIsReportedWithSizeAndFlags)
{
    GuestImage img;
    lib_boot(img);
    alloc_spy();
    // Makes the kernel's allocation fail while the arguments are still valid, so the report comes
    // from the failure and not from the argument checks.
    os_spy_answer("AllocMemFromMemLists", 0);
    GuestContext c = guest_context();
    EXPECT_EQ(lib_call(&c, f_1dbc8, {500, 0x400000}), 0u);
    std::vector<SpyCall> r = reports(img);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(rd32(r[0].r[2]), 500u);
    EXPECT_EQ(rd32(r[0].r[2] + 4), 0x400000u);
}

TEST(LibAlloc, CheckedFree)
{
    GuestImage img;
    lib_boot(img);
    alloc_spy();
    GuestContext c = guest_context();
    // The size word in front of the block tells the free how much to return: it steps back 4 bytes
    // and passes 28 + 4 = 32.
    uint32_t p = lib_call(&c, f_1dbc8, {28, 0x40000});
    os_spy_clear();
    EXPECT_EQ(lib_call(&c, f_1de04, {p}), 0u);
    EXPECT_EQ(os_spy_names(), "FreeMemToMemLists");
    SpyCall free = os_spy_calls_of("FreeMemToMemLists").at(0);
    EXPECT_EQ(free.r[0], mem_lists());
    EXPECT_EQ(free.r[1], p - 4);
    EXPECT_EQ(free.r[2], 32u);
    // The kernel block starts at p - 4 and its heap mark lies 12 bytes before that, hence p - 16.
    EXPECT_EQ(rd32(p - 16), HEAP_FREED);

    // 0 and misaligned addresses are reported and ignored.
    os_spy_clear();
    EXPECT_EQ(lib_call(&c, f_1de04, {0}), 0u);
    EXPECT_EQ(lib_call(&c, f_1de04, {0x900002}), 0u);
    EXPECT_EQ(os_spy_names(), "__vfprintf __vfprintf");
    EXPECT_EQ(rd32(reports(img).at(1).r[2]), 0x900002u);
}

TEST(LibAlloc, MallocAndFree)
{
    GuestImage img;
    lib_boot(img);
    alloc_spy();
    GuestContext c = guest_context();
    // malloc also asks for 4 bytes more, 104 for 100, and returns the address after them. Unlike
    // the checked allocation it does not write the size there.
    uint32_t p = lib_call(&c, f_1f974, {100});
    SpyCall alloc = os_spy_calls_of("AllocMemFromMemLists").at(0);
    EXPECT_EQ(alloc.r[0], mem_lists());
    EXPECT_EQ(alloc.r[1], 104u);
    EXPECT_EQ(alloc.r[2], 0u);
    EXPECT_EQ(p, alloc.result + 4);
    wr32(alloc.result, 0x1234);  // malloc leaves the first word as it was: free passes it on
    lib_call(&c, f_1f9b8, {p});
    SpyCall free = os_spy_calls_of("FreeMemToMemLists").at(0);
    EXPECT_EQ(free.r[1], alloc.result);
    EXPECT_EQ(free.r[2], 0x1234u);
    EXPECT_EQ(rd32(alloc.result - 12), HEAP_FREED);
    os_spy_clear();
    // Freeing 0 does nothing and prints nothing, where the checked free reports it.
    lib_call(&c, f_1f9b8, {0});
    EXPECT_EQ(os_spy_names(), "");
    os_spy_answer("AllocMemFromMemLists", 0);
    EXPECT_EQ(lib_call(&c, f_1f974, {100}), 0u);
}

TEST(LibAlloc, ZeroedAllocation)
{
    GuestImage img;
    lib_boot(img);
    GuestContext c = guest_context();
    // A freed block full of 0xee is taken again whole.
    uint32_t old = lib_call(&c, f_1dbc8, {60, 0});
    // Covers the size word and the 60 bytes after it, so zeros found later must have been written
    // by the new allocation.
    mem_fill(old - 4, 0xee, 64);
    lib_call(&c, f_1de04, {old});
    alloc_spy();
    uint32_t p = lib_call(&c, f_fb28, {60, 0});
    // Getting the same address back shows that the dirty block was reused. Without this the zero
    // check could pass on memory that was clean from the start.
    EXPECT_EQ(p, old);
    EXPECT_EQ(os_spy_names(), "AllocMemFromMemLists memset");
    SpyCall set = os_spy_calls_of("memset").at(0);
    EXPECT_EQ(set.r[0], p);
    EXPECT_EQ(set.r[1], 0u);
    EXPECT_EQ(set.r[2], 60u);
    for (uint32_t i = 0; i < 60; i++)
        ASSERT_EQ(rd8(p + i), 0u) << i;
    EXPECT_EQ(rd32(p - 4), 60u);
    os_spy_clear();
    // When the allocation underneath refuses the size, its report is printed and nothing is
    // cleared.
    EXPECT_EQ(lib_call(&c, f_fb28, {0, 0}), 0u);
    EXPECT_EQ(os_spy_names(), "__vfprintf");
}

// The VRAM block table.

constexpr uint32_t VRAM = 0x2010000;

TEST(LibVram, FirstUseMakesTheTable)
{
    GuestImage img;
    lib_boot(img);
    alloc_spy();
    GuestContext c = guest_context();
    uint32_t t = gi_addr(img, "MemBlockTable");
    // The first request builds the table before it serves the block: semaphore, entry array, page
    // size, and then the block itself between lock and unlock. The semaphore has to exist before
    // anything can be locked.
    uint32_t p = lib_call(&c, f_1d7e0, {3000, VRAM});
    EXPECT_EQ(os_spy_names(),
              "CreateSizedItem AllocMemFromMemLists GetPageSize LockItem AllocMemFromMemLists "
              "UnlockItem");
    SpyCall sem = os_spy_calls_of("CreateSizedItem").at(0);
    EXPECT_EQ(sem.r[0], 0x107u);
    ASSERT_EQ(sem.tags.size(), 2u);
    EXPECT_EQ(sem.tags[0].value, 1u);
    EXPECT_EQ(sem.tags[1].tag, 1u);
    EXPECT_EQ(sem.tags[1].value, 0x21d84cu);
    EXPECT_EQ(std::string(item_ent(int(sem.result))->name), "vram blocks");
    SpyCall array = os_spy_calls_of("AllocMemFromMemLists").at(0);
    EXPECT_EQ(array.r[1], LIB_VRAM_TABLE_CAPACITY * 8);
    EXPECT_EQ(array.r[2], 0x100u);
    EXPECT_EQ(os_spy_calls_of("GetPageSize").at(0).r[0], 0x10000u);
    EXPECT_EQ(os_spy_calls_of("LockItem").at(0).r[0], sem.result);
    EXPECT_EQ(os_spy_calls_of("LockItem").at(0).r[1], 1u);
    // The table's first word is the page size less one, a mask: 2047 for pages of 2048 bytes. The
    // semaphore is at 8 and the entry array at 12.
    EXPECT_EQ(rd32(t), 2047u);
    EXPECT_EQ(rd32(t + 8), sem.result);
    EXPECT_EQ(rd32(t + 12), array.result);
    SpyCall block = os_spy_calls_of("AllocMemFromMemLists").at(1);
    EXPECT_EQ(block.r[1], 3000u);
    EXPECT_EQ(block.r[2], VRAM);
    EXPECT_EQ(p, block.result);
    EXPECT_EQ(p & 2047, 0u);
    // An entry is 8 bytes, the block's address and then its size. The size is kept here because
    // the block carries no size word.
    EXPECT_EQ(rd32(array.result), p);
    EXPECT_EQ(rd32(array.result + 4), 3000u);
    EXPECT_EQ(rd32(item_ptr(int(sem.result)) + 40), 0u) << "unlocked again";
    EXPECT_TRUE(reports(img).empty());
}

TEST(LibVram, AFullTableRefusesAndAFreedEntryIsTakenAgain)
{
    GuestImage img;
    lib_boot(img);
    uint32_t t = gi_addr(img, "MemBlockTable");
    // Cuts the capacity to two entries before the first use, so two small blocks fill the table.
    wr32(t + 4, 2);
    alloc_spy();
    GuestContext c = guest_context();
    uint32_t a = lib_call(&c, f_1dbc8, {100, VRAM});
    uint32_t b = lib_call(&c, f_1dbc8, {200, VRAM});
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    os_spy_clear();
    EXPECT_EQ(lib_call(&c, f_1dbc8, {300, VRAM}), 0u);
    // The table is searched under the lock. With no entry free, the request is reported and
    // refused without asking the kernel for memory, and the lock is still released.
    EXPECT_EQ(os_spy_names(), "LockItem __vfprintf UnlockItem");

    // The checked free of a table block goes to the VRAM free, which frees it with its size.
    os_spy_clear();
    EXPECT_EQ(lib_call(&c, f_1de04, {a}), 0u);
    EXPECT_EQ(os_spy_names(), "LockItem FreeMemToMemLists UnlockItem");
    SpyCall free = os_spy_calls_of("FreeMemToMemLists").at(0);
    EXPECT_EQ(free.r[1], a);
    EXPECT_EQ(free.r[2], 100u);
    uint32_t entries = rd32(t + 12);
    // An address of 0 marks an entry as free. The next request takes this first entry again, and b
    // stays in the second, 8 bytes on.
    EXPECT_EQ(rd32(entries), 0u);
    uint32_t d = lib_call(&c, f_1dbc8, {400, VRAM});
    ASSERT_NE(d, 0u);
    EXPECT_EQ(rd32(entries), d);
    EXPECT_EQ(rd32(entries + 4), 400u);
    EXPECT_EQ(rd32(entries + 8), b);

    // A page-aligned block that is not in the table: the VRAM free gives 0 and the checked free
    // frees it with its size word.
    os_spy_clear();
    EXPECT_EQ(lib_call(&c, f_1da20, {0x2000000}), 0u);
    EXPECT_EQ(os_spy_names(), "LockItem UnlockItem");
}

TEST(LibVram, FailuresOfTheFirstUse)
{
    struct Case {
        const char* what;
        const char* refused;
        const char* calls;
    };
    // Both failures give two reports. If the entry array cannot be had, the semaphore made just
    // before is deleted again, so a failed start leaves no item behind.
    static constexpr Case cases[] = {
        {"no semaphore", "CreateSizedItem", "CreateSizedItem __vfprintf __vfprintf"},
        {"no entry array", "AllocMemFromMemLists",
         "CreateSizedItem AllocMemFromMemLists DeleteItem __vfprintf __vfprintf"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        GuestImage img;
        lib_boot(img);
        alloc_spy();
        // The two calls signal failure differently: creating an item gives -1, allocating memory
        // gives 0.
        os_spy_answer(k.refused, std::string(k.refused) == "CreateSizedItem" ? 0xffffffff : 0);
        GuestContext c = guest_context();
        EXPECT_EQ(lib_call(&c, f_1d7e0, {100, VRAM}), 0u);
        EXPECT_EQ(os_spy_names(), k.calls);
        // The first word stays at all ones, the mark of a table not yet set up, so the failed
        // start is not taken for a usable table.
        EXPECT_EQ(rd32(gi_addr(img, "MemBlockTable")), 0xffffffffu) << "still unused";
    }
}

TEST(LibVram, FindingAnEntryBeforeTheTableExists)
{
    GuestImage img;
    lib_boot(img);
    alloc_spy();
    GuestContext c = guest_context();
    // Looking for an entry does not build the table. It reports twice and returns 0, with no item
    // created and nothing locked.
    EXPECT_EQ(lib_call(&c, f_1d6e0, {0}), 0u);
    EXPECT_EQ(os_spy_names(), "__vfprintf __vfprintf");
}

}  // namespace
