// Guest memory: byte order, address masks, the ARM rotated load, bulk transfers that wrap at the
// end of the array, condition flags, and the stack and frame idioms.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/rt_core.h"
#include "tests/support/guest_env.h"

TEST(GuestMemory, WordsAreBigEndian)
{
    guest_reset();
    wr32(0x1000, 0x11223344);
    EXPECT_EQ(rd8(0x1000), 0x11u);
    EXPECT_EQ(rd8(0x1003), 0x44u);
    EXPECT_EQ(rd32(0x1000), 0x11223344u);
    EXPECT_EQ(rd16(0x1002), 0x3344u);
    wr16(0x2002, 0xabcd);
    EXPECT_EQ(rd8(0x2002), 0xabu);
    EXPECT_EQ(rd8(0x2003), 0xcdu);
}

TEST(GuestMemory, AddressesAreMaskedNotChecked)
{
    guest_reset();
    struct Case {
        uint32_t store, load;
    };
    static constexpr Case cases[] = {
        {0x4000004, 0x4},        // a word store past 64 MB lands at the bottom
        {0xfc000100, 0x100},     // high address bits are dropped
        {0x1003, 0x1000},        // a word store ignores the two low bits
        {0x3fffffe, 0x3fffffc},  // the top word of the array
    };
    uint32_t value = 0x5000;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.store);
        wr32(k.store, ++value);
        EXPECT_EQ(rd32(k.load), value);
    }
    wr8(0x4000010, 0x7f);
    EXPECT_EQ(rd8(0x10), 0x7fu);
}

TEST(GuestMemory, MisalignedLoadRotatesLikeTheArm)
{
    guest_reset();
    wr32(0x3000, 0x11223344);
    static constexpr uint32_t expected[4] = {0x11223344, 0x44112233, 0x33441122, 0x22334411};
    for (uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(ldr(0x3000 + k), expected[k]) << k;
}

TEST(GuestMemory, ByteWiseWordReadsAnyAlignment)
{
    guest_reset();
    put_bytes(0x4001, {0xde, 0xad, 0xbe, 0xef});
    EXPECT_EQ(rd32_bytes(0x4001), 0xdeadbeefu);
    put_bytes(0x3fffffe, {0x01, 0x02});
    put_bytes(0, {0x03, 0x04});
    EXPECT_EQ(rd32_bytes(0x3fffffe), 0x01020304u);
}

TEST(GuestMemory, BulkTransfersWrapAtTheEnd)
{
    guest_reset();
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    mem_write(0x3fffffc, data, 8);
    EXPECT_EQ(rd32(0x3fffffc), 0x01020304u);
    EXPECT_EQ(rd32(0), 0x05060708u);

    uint8_t back[8] = {};
    mem_read(back, 0x7fffffc, 8);  // the same place through an unmasked address
    EXPECT_EQ(std::vector<uint8_t>(back, back + 8), std::vector<uint8_t>(data, data + 8));

    mem_fill(0x3fffffe, 0xab, 4);
    EXPECT_EQ(rd8(0x3ffffff), 0xabu);
    EXPECT_EQ(rd8(1), 0xabu);
    EXPECT_EQ(rd8(2), 0x07u);
}

TEST(GuestMemory, FillLongerThanMemoryCoversItOnce)
{
    guest_reset();
    mem_fill(0x123, 0x5a, 0xffffffffull);
    EXPECT_EQ(rd8(0), 0x5au);
    EXPECT_EQ(rd8(0x3ffffff), 0x5au);
}

// mem_move must behave as a byte-by-byte copy through masked addresses in the right direction.
static void reference_move(std::vector<uint8_t>& ring, uint32_t dst, uint32_t src, uint32_t n)
{
    std::vector<uint8_t> tmp(n);
    for (uint32_t i = 0; i < n; i++)
        tmp[i] = ring[(src + i) & GUEST_BYTE_MASK];
    for (uint32_t i = 0; i < n; i++)
        ring[(dst + i) & GUEST_BYTE_MASK] = tmp[i];
}

TEST(GuestMemory, MoveHandlesOverlapAndWrap)
{
    struct Case {
        uint32_t dst, src, n;
    };
    static constexpr Case cases[] = {
        {0x1010, 0x1000, 64},            // destination ahead, overlapping
        {0x1000, 0x1010, 64},            // destination behind, overlapping
        {0x3fffff0, 0x3ffffe0, 64},      // destination runs over the end
        {0x10, 0x3fffff0, 64},           // source runs over the end, destination ahead of it
        {0x3fffff8, 0x8, 64},            // destination behind the source across the end
        {0x4000000 + 0x20, 0x10, 48},    // unmasked destination
    };
    // Only the two edges of memory are compared: the cases touch nothing else.
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.dst << " <- " << k.src << " n=" << k.n);
        guest_reset();
        std::vector<uint8_t> ring(GUEST_MEM_SIZE);
        for (uint32_t i = 0; i < 0x2000; i++) {
            uint8_t lo = uint8_t(i * 7 + 1), hi = uint8_t(i * 13 + 5);
            wr8(i, lo);
            ring[i] = lo;
            wr8(GUEST_MEM_SIZE - 1 - i, hi);
            ring[GUEST_MEM_SIZE - 1 - i] = hi;
        }
        reference_move(ring, k.dst, k.src, k.n);
        mem_move(k.dst, k.src, k.n);
        for (uint32_t i = 0; i < 0x2000; i++) {
            ASSERT_EQ(rd8(i), ring[i]) << std::hex << i;
            uint32_t top = GUEST_MEM_SIZE - 1 - i;
            ASSERT_EQ(rd8(top), ring[top]) << std::hex << top;
        }
    }
}

TEST(GuestFlags, SubtractAndCompare)
{
    struct Case {
        uint32_t a, b;
        int n, z, c, v;
    };
    static constexpr Case cases[] = {
        {5, 3, 0, 0, 1, 0},
        {3, 5, 1, 0, 0, 0},                      // borrow clears C
        {7, 7, 0, 1, 1, 0},
        {0, 0, 0, 1, 1, 0},                      // a compare with 0 sets C and clears V
        {0x80000000u, 1, 0, 0, 1, 1},            // INT_MIN - 1 overflows
        {0x7fffffffu, 0xffffffffu, 1, 0, 0, 1},  // INT_MAX - (-1) overflows
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.a << " - " << k.b);
        GuestContext c{};
        cmp(&c, k.a, k.b);
        EXPECT_EQ(c.N, k.n);
        EXPECT_EQ(c.Z, k.z);
        EXPECT_EQ(c.C, k.c);
        EXPECT_EQ(c.V, k.v);
    }
}

TEST(GuestFlags, AddAndConditions)
{
    GuestContext c{};
    EXPECT_EQ(adds(&c, 0xffffffffu, 1), 0u);
    EXPECT_TRUE(c.Z && c.C && !c.V);
    adds(&c, 0x7fffffffu, 1);
    EXPECT_TRUE(c.N && c.V && !c.C);

    cmp(&c, uint32_t(-3), 2);  // signed -3 < 2, unsigned above
    EXPECT_TRUE(is_lt(&c) && is_le(&c) && !is_ge(&c) && !is_gt(&c));
    EXPECT_TRUE(is_hi(&c) && is_hs(&c) && !is_lo(&c) && !is_ls(&c));
    cmp(&c, 2, 2);
    EXPECT_TRUE(is_eq(&c) && is_ge(&c) && is_le(&c) && is_ls(&c) && is_hs(&c) && !is_hi(&c));

    c.C = 1;
    EXPECT_EQ(adcs(&c, 1, 1), 3u);
    c.C = 0;
    EXPECT_EQ(sbcs(&c, 5, 2), 2u);
    EXPECT_EQ(c.C, 1);
}

TEST(GuestStack, PushAndPopByMask)
{
    guest_reset();
    GuestContext c = guest_context();
    for (int i = 0; i < 15; i++)
        c.r[i] = 0x100 + uint32_t(i);
    c.r[SP] = 0x10000;
    push(&c, regs(4, 5, LR));
    EXPECT_EQ(c.r[SP], 0x10000u - 12);
    EXPECT_EQ(rd32(0x10000 - 12), 0x104u);  // lowest register at the lowest address
    EXPECT_EQ(rd32(0x10000 - 4), 0x10eu);
    c.r[4] = c.r[5] = 0;
    pop(&c, regs(4, 5, PC));  // the pc slot is the return: passed over
    EXPECT_EQ(c.r[4], 0x104u);
    EXPECT_EQ(c.r[5], 0x105u);
    EXPECT_EQ(c.r[SP], 0x10000u);
}

TEST(GuestStack, CompilerFrameLayoutAndReturn)
{
    guest_reset();
    GuestContext c = guest_context();
    for (int i = 0; i < 15; i++)
        c.r[i] = 0x200 + uint32_t(i);
    const uint32_t sp = 0x20000;
    c.r[SP] = sp;
    // Twelve words: r0-r3, r6-r9, fp, ip, lr and the pc word.
    frame_enter(&c, reg_range(0, 3) | reg_range(6, 9), 0x20f870);
    EXPECT_EQ(c.r[SP], sp - 48);
    EXPECT_EQ(c.r[FP], sp - 4);
    EXPECT_EQ(rd32(sp - 4), 0x20f870u);       // pc word on top
    EXPECT_EQ(rd32(sp - 8), 0x20eu);          // lr
    EXPECT_EQ(rd32(sp - 12), sp);             // ip = the caller's sp
    EXPECT_EQ(rd32(sp - 16), 0x20bu);         // the caller's fp
    EXPECT_EQ(rd32(sp - 48), 0x200u);         // r0 lowest
    for (int i = 0; i < 13; i++)
        c.r[i] = 0;
    c.r[FP] = sp - 4;
    frame_leave(&c, reg_range(6, 9));
    EXPECT_EQ(c.r[6], 0x206u);
    EXPECT_EQ(c.r[9], 0x209u);
    EXPECT_EQ(c.r[FP], 0x20bu);
    EXPECT_EQ(c.r[SP], sp);
    EXPECT_EQ(c.r[0], 0u);  // not in the restore list
}

TEST(GuestStack, RegisterMasks)
{
    EXPECT_EQ(regs(0, 4, LR), 0x4011u);
    EXPECT_EQ(reg_range(4, 9), 0x3f0u);
    EXPECT_EQ(reg_range(0, 15), 0xffffu);
}
