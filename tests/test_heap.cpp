// The guest heap: the bump allocator, header blocks with alignment, fill and free-list reuse,
// and the fatal end of the heap.
#include <gtest/gtest.h>

#include "runtime/hle.h"
#include "runtime/rt_core.h"
#include "tests/support/guest_env.h"
#include "tests/support/host.h"

TEST(Heap, BumpAllocatorAlignsAndGrows)
{
    guest_reset();
    uint32_t a = g_alloc(3, 1);
    EXPECT_EQ(a, HEAP_START);
    uint32_t b = g_alloc(5, 4);  // alignment is at least 8, sizes round up to 8
    EXPECT_EQ(b, HEAP_START + 8);
    uint32_t c = g_alloc(8, 4096);
    EXPECT_EQ(c % 4096, 0u);
    EXPECT_GT(c, b);
}

TEST(Heap, AlignmentFollowsTheTypeBits)
{
    guest_reset();
    struct Case {
        uint64_t size;
        uint32_t type;
        uint32_t align;
        uint32_t length;
    };
    static constexpr Case cases[] = {
        {1, 0, 16, 16},
        {100, 0x4000000, 4096, 112},
        {100, 0x2000000, 2048, 112},
        {100, 0x1000000, 2048, 112},
        {100, 0x5000000, 4096, 112},  // 4096 wins over 2048
        {0, 0, 16, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.size << " type " << std::hex << k.type);
        g_alloc(24, 8);  // knock the bump pointer off any alignment
        uint32_t p = gm_alloc(k.size, k.type);
        EXPECT_EQ(p % k.align, 0u);
        EXPECT_EQ(gm_size(p), k.length);
        EXPECT_EQ(rd32(p - 16), k.length);
        // The magic is written as a little-endian word: the bytes a1 10 ca 7e.
        EXPECT_EQ(rd8(p - 12), 0xa1u);
        EXPECT_EQ(rd8(p - 9), 0x7eu);
    }
}

TEST(Heap, FillAndZeroByType)
{
    guest_reset();
    uint32_t a = gm_alloc(16, 0);
    mem_fill(a, 0x77, 16);
    gm_free(a);
    uint32_t kept = gm_alloc(16, 0);  // reused: keeps what it held
    EXPECT_EQ(kept, a);
    EXPECT_EQ(rd8(kept + 15), 0x77u);
    gm_free(kept);
    uint32_t zeroed = gm_alloc(16, 0x400000);
    EXPECT_EQ(zeroed, a);
    EXPECT_EQ(rd32(zeroed + 12), 0u);
    uint32_t filled = gm_alloc(16, 0x1ab);
    for (uint32_t i = 0; i < 16; i++)
        EXPECT_EQ(rd8(filled + i), 0xabu);
    uint32_t fill_wins = gm_alloc(16, 0x400100 | 0x5);
    EXPECT_EQ(rd8(fill_wins + 3), 0x05u);
}

TEST(Heap, FreedNodeIsTakenWholeOrSplit)
{
    guest_reset();
    uint32_t one = gm_alloc(48, 0);  // each makes a node of 64 bytes once freed
    uint32_t two = gm_alloc(48, 0);
    uint32_t guard = gm_alloc(16, 0);

    gm_free(one);
    // 32 bytes need 48: the remainder 16 is below 32, so the node goes whole.
    uint32_t whole = gm_alloc(32, 0);
    EXPECT_EQ(whole, one);
    EXPECT_EQ(gm_size(whole), 32u);
    EXPECT_GT(gm_alloc(16, 0), guard);  // nothing left of the node

    gm_free(two);
    // 16 bytes need 32, leaving a node of 32 bytes that starts 32 bytes further on.
    uint32_t front = gm_alloc(16, 0);
    EXPECT_EQ(front, two);
    EXPECT_EQ(gm_alloc(16, 0), two + 32);
    EXPECT_GT(gm_alloc(16, 0), guard);
}

TEST(Heap, FirstFitSkipsMisalignedNodes)
{
    guest_reset();
    uint32_t a = gm_alloc(8192, 0);
    uint32_t b = gm_alloc(8192, 0);
    gm_free(a);
    gm_free(b);  // newest first: b is tried before a
    uint32_t p = gm_alloc(32, 0);
    EXPECT_EQ(p, b);
    uint32_t q = gm_alloc(100, 0x4000000);
    EXPECT_EQ(q % 4096, 0u);
    EXPECT_GE(q, b + 8192);  // no free node had an aligned data address
}

TEST(Heap, DoubleFreeIsReportedAndHarmless)
{
    guest_reset();
    uint32_t p = gm_alloc(32, 0);
    std::string first = capture_stderr([&] { gm_free(p); });
    EXPECT_EQ(first, "");
    EXPECT_EQ(rd32(p - 12), HEAP_FREED);
    std::string second = capture_stderr([&] { gm_free(p); });
    char expected[48];
    snprintf(expected, sizeof expected, "gm_free: bad block %08x\n", p);
    EXPECT_EQ(second, expected);
    gm_free(0);
    uint32_t again = gm_alloc(32, 0);
    EXPECT_EQ(again, p);
    EXPECT_NE(gm_alloc(32, 0), p);  // the block was listed once only
}

TEST(Heap, AllocationLogLines)
{
    guest_reset();
    env_set("HLE_ALLOC", "1");
    uint32_t p = 0;
    std::string log = capture_stderr([&] {
        p = gm_alloc(20, 0x400000);
        gm_free(p);
    });
    char expected[96];
    snprintf(expected, sizeof expected, "[alloc] %x size=20 type=400000\n[free] %x\n", p, p);
    EXPECT_EQ(log, expected);
}

TEST(Heap, ExhaustionEndsWithCode3)
{
    guest_reset();
    EXPECT_EXIT(g_alloc(HEAP_END - HEAP_START + 1, 8), testing::ExitedWithCode(3),
                "^guest heap exhausted\n$");
    // A size from a guest register must not wrap into a small block over live records.
    EXPECT_EXIT(gm_alloc(0xfffffff8u, 0), testing::ExitedWithCode(3), "guest heap exhausted");
    EXPECT_EXIT(gm_alloc(0xffffffffffffull, 0x4000000), testing::ExitedWithCode(3),
                "guest heap exhausted");
    EXPECT_EXIT(
        {
            for (;;)
                gm_alloc(0x100000, 0);
        },
        testing::ExitedWithCode(3), "guest heap exhausted");
}
