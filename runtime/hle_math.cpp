// The operamath folio: 16.16 fixed-point products, quotients, reciprocals, dot products and
// vector-matrix products. Every product is formed in 64 bits and every result is the low 32
// bits of the shifted value; vectors and matrices are big-endian signed words in guest memory,
// a 3 x 3 matrix row by row.
#include "runtime/hle_math.h"

#include <cstdint>

#include "runtime/hle.h"

// Helpers.

static int32_t s32(uint32_t v)
{
    return int32_t(v);
}

static int64_t wide(uint32_t v)
{
    return int64_t(int32_t(v));
}

// Sums of up to four products of 32-bit values need 65 bits, so they are accumulated modulo 2^64
// in unsigned arithmetic: bits 16..47, all that a result keeps, are exact that way.
static uint32_t sum_shifted(const uint32_t* a, const uint32_t* b, int n)
{
    uint64_t sum = 0;
    for (int i = 0; i < n; i++)
        sum += uint64_t(wide(a[i]) * wide(b[i]));
    return uint32_t(sum >> 16);
}

static void read_words(uint32_t addr, uint32_t* out, int n)
{
    for (int i = 0; i < n; i++)
        out[i] = rd32(addr + 4 * uint32_t(i));
}

// The dot product of the n-vectors (n at most 4) at r0 and r1, into r0.
static void dot_product(GuestContext* c, int n)
{
    uint32_t v[4], w[4];
    read_words(c->r[0], v, n);
    read_words(c->r[1], w, n);
    c->r[0] = sum_shifted(v, w, n);
}

// Handlers.

static void h_MulUF16(GuestContext* c)
{
    c->r[0] = uint32_t(uint64_t(c->r[0]) * c->r[1] >> 16);
}

static void h_MulSF16(GuestContext* c)
{
    c->r[0] = uint32_t(wide(c->r[0]) * wide(c->r[1]) >> 16);
}

static void h_DivUF16(GuestContext* c)
{
    uint32_t b = c->r[1];
    c->r[0] = b ? uint32_t((uint64_t(c->r[0]) << 16) / b) : 0;
}

static void h_DivSF16(GuestContext* c)
{
    int32_t b = s32(c->r[1]);
    c->r[0] = b ? uint32_t(wide(c->r[0]) * 65536 / b) : 0;
}

static void h_DivRemUF16(GuestContext* c)
{
    uint32_t b = c->r[1];
    if (!b) {
        c->r[0] = c->r[1] = 0;
        return;
    }
    uint64_t a = uint64_t(c->r[0]) << 16;
    c->r[0] = uint32_t(a / b);
    c->r[1] = uint32_t(a % b);
}

static void h_DivRemSF16(GuestContext* c)
{
    int32_t b = s32(c->r[1]);
    if (!b) {
        c->r[0] = c->r[1] = 0;
        return;
    }
    int64_t a = wide(c->r[0]) * 65536;
    c->r[0] = uint32_t(a / b);
    c->r[1] = uint32_t(a % b);
}

static void h_RecipUF16(GuestContext* c)
{
    uint32_t a = c->r[0];
    c->r[0] = a ? uint32_t((uint64_t(1) << 32) / a) : 0;
}

static void h_RecipSF16(GuestContext* c)
{
    int32_t a = s32(c->r[0]);
    c->r[0] = a ? uint32_t((int64_t(1) << 32) / a) : 0;
}

static void h_gDot3_F16(GuestContext* c)
{
    dot_product(c, 3);
}

static void h_gDot4_F16(GuestContext* c)
{
    dot_product(c, 4);
}

// dest[j] = v . column j of m; the vector is read before anything is written, so dest may be v.
static void h_gMulVec3Mat33_F16(GuestContext* c)
{
    uint32_t dest = c->r[0];
    uint32_t v[3], m[9];
    read_words(c->r[1], v, 3);
    read_words(c->r[2], m, 9);
    for (int j = 0; j < 3; j++) {
        uint32_t column[3] = {m[j], m[3 + j], m[6 + j]};
        wr32(dest + 4 * uint32_t(j), sum_shifted(v, column, 3));
    }
    c->r[0] = 0;
}

// In ascending order, element by element, so overlapping arrays behave as the guest expects;
// a count of 0 or below writes nothing.
static void h_MulScalarF16(GuestContext* c)
{
    uint32_t dest = c->r[0];
    uint32_t src = c->r[1];
    int64_t s = wide(c->r[2]);
    int32_t n = s32(c->r[3]);
    for (int32_t i = 0; i < n; i++) {
        uint32_t off = 4 * uint32_t(i);
        wr32(dest + off, uint32_t(s * wide(rd32(src + off)) >> 16));
    }
    c->r[0] = 0;
}

static const RegistryRow tab[] = {
    {"MulUF16", h_MulUF16},
    {"MulSF16", h_MulSF16},
    {"DivUF16", h_DivUF16},
    {"DivSF16", h_DivSF16},
    {"DivRemUF16", h_DivRemUF16},
    {"DivRemSF16", h_DivRemSF16},
    {"RecipUF16", h_RecipUF16},
    {"RecipSF16", h_RecipSF16},
    {"MulScalarF16", h_MulScalarF16},
    {"gDot3_F16", h_gDot3_F16},
    {"gDot4_F16", h_gDot4_F16},
    {"gMulVec3Mat33_F16", h_gMulVec3Mat33_F16},
};

void hle_math_init()
{
    hle_register(tab, int(sizeof tab / sizeof tab[0]));
}
