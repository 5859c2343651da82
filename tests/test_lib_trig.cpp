// The library's trigonometry: the angle of a vector and the sine and cosine of an angle in 16.16
// fixed point with 256.0 to the turn, over the tables of the game image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "runtime/hle.h"
#include "tests/support/guest_env.h"
#include "tests/support/lib_devices_rig.h"
#include "tests/support/os_spy.h"

namespace {

constexpr uint32_t ATAN = 0x21e450;
constexpr uint32_t SINE = 0x21fe2c;
constexpr uint32_t COSINE = 0x21fe28;
constexpr double PI = 3.14159265358979323846;
constexpr double TURN = 16777216.0;  // 256.0 in 16.16

class Trig : public testing::Test {
protected:
    GuestImage img;

    void SetUp() override
    {
        ASSERT_EQ(lib_devices_boot(img), "");
        wr32(gi_addr(img, "MathFolio"), folio_base(3));
    }

    static uint32_t call(uint32_t f, uint32_t a, uint32_t b = 0)
    {
        LibDevCall r = libdev_call(f, {a, b});
        EXPECT_EQ(r.kept, "");
        return r.c.r[0];
    }
    static int32_t sine(uint32_t t) { return int32_t(call(SINE, t)); }
    static int32_t cosine(uint32_t t) { return int32_t(call(COSINE, t)); }
    static uint32_t atan(int32_t x, int32_t y) { return call(ATAN, uint32_t(x), uint32_t(y)); }
};

TEST_F(Trig, TheAxesAndTheOctantEdges)
{
    struct Case {
        int32_t x, y;
        uint32_t angle;
    };
    static constexpr Case cases[] = {
        {0, 0, 0},          {1, 0, 0},           {0, 1, 0x400000},   {-1, 0, 0x800000},
        {0, -1, 0xc00000},  {1, -1, 0xe00000},   {1, 1, 0x200000},   {-1, 1, 0x600000},
        {-1, -1, 0xa00000}, {5000, 0, 0},        {0, -7, 0xc00000},  {-3, 0, 0x800000},
        {300, 300, 0x200000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.x << "," << k.y);
        EXPECT_EQ(atan(k.x, k.y), k.angle);
    }
    // The ratio of the shorter side to the longer goes to DivUF16 through the math stub.
    os_spy({"DivUF16"});
    atan(-3, 5);
    ASSERT_EQ(os_spy_calls().size(), 1u);
    EXPECT_EQ(os_spy_calls()[0].r[0], 3u);
    EXPECT_EQ(os_spy_calls()[0].r[1], 5u);
    // Just below the +x axis the angle is just below a whole turn.
    uint32_t below = atan(1 << 20, -1);
    EXPECT_GT(below, 0xffff00u);
    EXPECT_LE(below, 0x1000000u);
}

TEST_F(Trig, QuarterTurnsUseTheLastSineEntry)
{
    int32_t one = int32_t(lib_sine_entry(4096) >> 10 << 10 >> 15);
    EXPECT_EQ(one, 65536);
    EXPECT_EQ(sine(0x400000), one);
    EXPECT_EQ(cosine(0), one);
    EXPECT_EQ(sine(0xc00000), -one);
    EXPECT_EQ(cosine(0x800000), -one);
    EXPECT_EQ(sine(0), 0);
    EXPECT_EQ(sine(0x800000), 0);
    EXPECT_EQ(cosine(0x400000), 0);
    EXPECT_EQ(sine(0x1400000), one) << "a turn later";
    EXPECT_EQ(sine(0xffc00000), -one) << "a quarter turn back";
}

// Whole turns and the mirror images give exactly the same values; the values lie close to the
// double-precision functions: the sine within 2 units of 1/65536, the angle within 64 units of
// 1/65536 of an angle unit (most of it from the ratio's 16.16 quotient), compared modulo a turn.
TEST_F(Trig, IdentitiesHoldExactlyAndValuesLieClose)
{
    std::mt19937 gen(20261226);
    std::uniform_int_distribution<uint32_t> any;
    std::uniform_int_distribution<int32_t> coord(-(1 << 20), 1 << 20);
    for (int n = 0; n < 2000; n++) {
        uint32_t t = any(gen);
        SCOPED_TRACE(testing::Message() << std::hex << t);
        int32_t s = sine(t);
        ASSERT_EQ(sine(0u - t), -s);
        ASSERT_EQ(sine(0x800000 - t), s);
        ASSERT_EQ(cosine(t), sine(t + 0x400000));
        ASSERT_EQ(sine(t + 0x1000000 * (any(gen) % 255 + 1)), s);
        ASSERT_EQ(cosine(t + 0x3000000), cosine(t));
        double radians = double(t & 0xffffff) / TURN * 2 * PI;
        ASSERT_LE(std::fabs(s - std::sin(radians) * 65536), 2.0);
        ASSERT_LE(std::fabs(cosine(t) - std::cos(radians) * 65536), 2.0);

        int32_t x = coord(gen), y = coord(gen);
        if (x == 0 && y == 0)
            continue;
        SCOPED_TRACE(testing::Message() << std::dec << x << "," << y);
        uint32_t a = atan(x, y);
        double want = std::atan2(double(y), double(x)) / (2 * PI) * TURN;
        double diff = std::remainder(double(a) - want, TURN);
        ASSERT_LE(std::fabs(diff), 64.0);
        int32_t ax = std::abs(x), ay = std::abs(y);
        if (ax > ay && ay > 0) {
            ASSERT_EQ(atan(ax, ay) + atan(ay, ax), 0x400000u);
        }
    }
}

}  // namespace
