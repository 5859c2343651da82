// The operamath folio: 16.16 products, quotients and reciprocals with their rounding and zero
// divisors, reached through the folio's vectors; dot and vector-matrix products whose sums
// exceed 64 bits; and the scalar product over arrays.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/hle.h"
#include "runtime/rt_core.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"

// As signed 16.16 these are the extremes: BIG is one unit short of 32768.0 and MIN is exactly
// -32768.0. The square of either is close to or at 2^62, so three such products already exceed a
// signed 64-bit sum.
constexpr uint32_t BIG = 0x7fffffff;
constexpr uint32_t MIN = 0x80000000;

// Negates modulo 2^32, so a negative 16.16 operand can be written in an unsigned table:
// neg(0x20000) is 0xfffe0000, or -2.0. MIN maps to itself.
static uint32_t neg(uint32_t v)
{
    return 0u - v;
}

TEST(Operamath, ScalarCallsThroughTheFolioVectors)
{
    kernel_boot();
    folio_create(3, "operamath", 60);
    struct Case {
        uint32_t vector;
        uint32_t a, b;
        uint32_t r0, r1;  // r1 only for the calls that give a remainder
    };
    static constexpr uint32_t KEEP = 0xdead;  // no r1 result
    // Results keep the low 32 bits without saturating: MIN times MIN is 2^62, shifted right by 16
    // it is 2^46, and the low word is 0. Division by zero gives 0, for the remainder too. The
    // remainder belongs to the dividend shifted left by 16 and takes its sign: 1 / 3 is 0x10000 =
    // 3 * 0x5555 + 1.
    const Case cases[] = {
        {2, 0x18000, neg(0x20000), neg(0x30000), KEEP},  // MulSF16: 1.5 x -2.0
        {2, neg(1), 1, 0xffffffff, KEEP},                // shifts round towards minus infinity
        {2, MIN, MIN, 0, KEEP},
        {1, 0xffffffff, 0xffffffff, 0xfffe0000, KEEP},  // MulUF16
        {3, 1, 0, 0, KEEP},                             // DivUF16
        {3, 0x10000, 0x20000, 0x8000, KEEP},
        {3, 0xffffffff, 1, 0xffff0000, KEEP},
        {5, neg(0x10000), 0x30000, neg(0x5555), KEEP},  // DivSF16 rounds towards zero
        {5, 0x10000, 0, 0, KEEP},
        {5, MIN, neg(1), 0, KEEP},
        {4, 1, 3, 0x5555, 1},  // DivRemUF16
        {4, 7, 0, 0, 0},
        {6, neg(0x10000), 0x30000, neg(0x5555), neg(0x10000)},  // DivRemSF16
        {6, 0x10000, neg(0x30000), neg(0x5555), 0x10000},
        {6, 5, 0, 0, 0},
        {7, 0x20000, 0, 0x8000, KEEP},  // RecipUF16
        {7, 1, 0, 0, KEEP},
        {7, 3, 0, 0x55555555, KEEP},
        {7, 0, 0, 0, KEEP},
        {8, neg(0x20000), 0, neg(0x8000), KEEP},  // RecipSF16
        {8, neg(3), 0, 0xaaaaaaab, KEEP},
        {8, 0, 0, 0, KEEP},
    };
    GuestContext c = guest_context();
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "vector " << k.vector << std::hex << " a " << k.a << " b " << k.b);
        c.r[0] = k.a;
        c.r[1] = k.b;
        // Vector n is the word 4 * n bytes below 0x107400, so vector 2 is read from 0x1073f8. Its
        // content is the address to call.
        rt_call(&c, rd32(0x107400 - 4 * k.vector));
        EXPECT_EQ(c.r[0], k.r0);
        if (k.r1 != KEEP) {
            EXPECT_EQ(c.r[1], k.r1);
        }
    }
}

static uint32_t put_vector(std::initializer_list<uint32_t> words)
{
    uint32_t at = g_alloc(4 * words.size(), 8);
    put_words(at, words);
    return at;
}

static std::vector<uint32_t> words_at(uint32_t at, int n)
{
    std::vector<uint32_t> out;
    for (int i = 0; i < n; i++)
        out.push_back(rd32(at + 4 * uint32_t(i)));
    return out;
}

TEST(Operamath, DotProductsSumBeyond64Bits)
{
    kernel_boot();
    GuestContext c = guest_context();
    struct Case {
        const char* call;
        std::vector<uint32_t> v, w;
        uint32_t result;
    };
    // The products are added at full width and only the sum is shifted. Three times BIG squared is
    // 3 * 2^62 - 3 * 2^32 + 3; shifted right by 16, its low word is -0x30000, or 0xfffd0000.
    const Case cases[] = {
        {"gDot3_F16", {0x10000, 0x20000, 0x30000}, {0x40000, 0x50000, 0x60000}, 0x200000},
        {"gDot3_F16", {0x10000, neg(0x20000), 0}, {0x8000, 0x8000, 0x7777}, neg(0x8000)},
        {"gDot3_F16", {BIG, BIG, BIG}, {BIG, BIG, BIG}, 0xfffd0000},
        {"gDot3_F16", {MIN, MIN, BIG}, {MIN, MIN, BIG}, 0xffff0000},
        {"gDot4_F16", {BIG, BIG, BIG, BIG}, {BIG, BIG, BIG, BIG}, 0xfffc0000},
        {"gDot4_F16", {0x10000, 0x10000, 0x10000, 0x10000}, {1, 2, 3, 0x10000}, 0x10006},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.call << std::hex << " " << k.v[0]);
        uint32_t v = g_alloc(16, 8), w = g_alloc(16, 8);
        for (size_t i = 0; i < k.v.size(); i++) {
            wr32(v + 4 * uint32_t(i), k.v[i]);
            wr32(w + 4 * uint32_t(i), k.w[i]);
        }
        EXPECT_EQ(os_call(&c, k.call, {v, w}), k.result);
    }
}

TEST(Operamath, VectorTimesMatrixReadsTheVectorFirst)
{
    kernel_boot();
    GuestContext c = guest_context();
    // The matrix is stored by rows and the vector multiplies from the left, so result 0 uses words
    // 0, 3 and 6. Here that sum is 2^63 + 2^33 + 1, whose shifted low word is 0x20000.
    uint32_t m = put_vector({BIG, 0x10000, MIN, MIN, 0x20000, MIN, 0x30000, 0, BIG});
    uint32_t v = put_vector({BIG, MIN, 0x10000});
    uint32_t dest = g_alloc(12, 8);
    EXPECT_EQ(os_call(&c, "gMulVec3Mat33_F16", {dest, v, m}), 0u);
    EXPECT_EQ(words_at(dest, 3), (std::vector<uint32_t>{0x20000, 0x7fffffff, 0x80007fff}));

    uint32_t identity = put_vector({0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000});
    // Swapping the first two elements exposes an early write in place, which the identity cannot:
    // if 2.0 were stored before element 0 was read, the second result would be 2.0 instead of 1.0.
    uint32_t swap = put_vector({0, 0x10000, 0, 0x10000, 0, 0, 0, 0, 0x20000});
    uint32_t in_place = put_vector({0x10000, 0x20000, 0x30000});
    os_call(&c, "gMulVec3Mat33_F16", {in_place, in_place, identity});
    EXPECT_EQ(words_at(in_place, 3), (std::vector<uint32_t>{0x10000, 0x20000, 0x30000}));
    os_call(&c, "gMulVec3Mat33_F16", {in_place, in_place, swap});
    EXPECT_EQ(words_at(in_place, 3), (std::vector<uint32_t>{0x20000, 0x10000, 0x60000}));
}

TEST(Operamath, ScalarTimesArrayInAscendingOrder)
{
    kernel_boot();
    GuestContext c = guest_context();
    uint32_t a = put_vector({0x10000, 0x20000, 0x30000, 0x40000});
    // A count of zero or below must leave the array untouched; -1 is not taken as a huge unsigned
    // count.
    EXPECT_EQ(os_call(&c, "MulScalarF16", {a, a, 0x20000, 0}), 0u);
    EXPECT_EQ(os_call(&c, "MulScalarF16", {a, a, 0x20000, neg(1)}), 0u);
    EXPECT_EQ(words_at(a, 4), (std::vector<uint32_t>{0x10000, 0x20000, 0x30000, 0x40000}));
    // Each element is written before the next is read: a destination one element on repeats
    // the doubling.
    os_call(&c, "MulScalarF16", {a + 4, a, 0x20000, 3});
    // The last word proves the order: ascending gives 2 * 0x40000 = 0x80000, while descending
    // would give 2 * 0x30000 = 0x60000.
    EXPECT_EQ(words_at(a, 4), (std::vector<uint32_t>{0x10000, 0x20000, 0x40000, 0x80000}));
    uint32_t d = g_alloc(8, 8);
    os_call(&c, "MulScalarF16", {d, a, neg(0x8000), 2});
    EXPECT_EQ(words_at(d, 2), (std::vector<uint32_t>{neg(0x8000), neg(0x10000)}));
}
