// The guest machine as the recompiled code sees it: the ARM register set, the big-endian 64 MB
// guest memory, the condition flags, the stack and frame idioms of the guest compiler, and the
// ways out of straight-line code (calls, indirect calls, software interrupts, traps).
// See guest/README.md for how a recompiled function is written with these helpers.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// Registers.

struct GuestContext {
    uint32_t r[16];  // r0..r15; recompiled code never writes r15
    int N, Z, C, V;  // condition flags, each 0 or 1
    uint32_t spare[2];
};

constexpr int SL = 10;  // stack-limit register
constexpr int FP = 11;
constexpr int IP = 12;
constexpr int SP = 13;
constexpr int LR = 14;
constexpr int PC = 15;

// A register list as the ARM block transfers encode it: regs(4, 5, LR) has bits 4, 5 and 14.
template <typename... R>
constexpr uint32_t regs(R... r)
{
    return ((1u << r) | ... | 0u);
}
// The registers first..last inclusive: reg_range(4, 9) is r4-r9.
constexpr uint32_t reg_range(int first, int last)
{
    return ((last >= 31 ? 0xffffffffu : (2u << last) - 1u)) & ~((1u << first) - 1u);
}

// Guest memory. Every address is masked into the 64 MB array, never checked: bytes with 26 bits,
// words with 26 bits aligned down to 4. Words are big-endian.

constexpr uint32_t GUEST_MEM_SIZE = 0x4000000;
constexpr uint32_t GUEST_BYTE_MASK = 0x3ffffff;
constexpr uint32_t GUEST_HALF_MASK = 0x3fffffe;
constexpr uint32_t GUEST_WORD_MASK = 0x3fffffc;

extern uint8_t* g_mem;

// The game image: the guest address it is loaded at, and its size in bytes.
constexpr uint32_t GAME_IMAGE_ADDR = 0x200000;
constexpr uint32_t GAME_IMAGE_SIZE = 190828;

inline uint32_t be32(uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap32(v);
    else
        return v;
}

inline uint32_t rd8(uint32_t a)
{
    return g_mem[a & GUEST_BYTE_MASK];
}

inline void wr8(uint32_t a, uint32_t v)
{
    g_mem[a & GUEST_BYTE_MASK] = uint8_t(v);
}

// Big-endian halfword at an even address (the low address bit is ignored); used by host code for
// 16-bit pixels, never by the recompiled code.
inline uint32_t rd16(uint32_t a)
{
    const uint8_t* p = g_mem + (a & GUEST_HALF_MASK);
    return uint32_t(p[0]) << 8 | p[1];
}

inline void wr16(uint32_t a, uint32_t v)
{
    uint8_t* p = g_mem + (a & GUEST_HALF_MASK);
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// Aligned word: the two low address bits are ignored.
inline uint32_t rd32(uint32_t a)
{
    uint32_t v;
    memcpy(&v, g_mem + (a & GUEST_WORD_MASK), 4);
    return be32(v);
}

inline void wr32(uint32_t a, uint32_t v)
{
    v = be32(v);
    memcpy(g_mem + (a & GUEST_WORD_MASK), &v, 4);
}

inline uint32_t ror32(uint32_t v, uint32_t n)
{
    return std::rotr(v, int(n & 31));
}

// The ARM60 word load: an address that is not word-aligned loads the aligned word rotated right
// by 8 bits per byte of misalignment. Every LDR of the recompiled code uses it.
inline uint32_t ldr(uint32_t a)
{
    return ror32(rd32(a), 8 * (a & 3));
}

// Big-endian word from four consecutive bytes at any alignment: stream data (masks, palettes,
// chunk headers) that the guest reads byte by byte.
inline uint32_t rd32_bytes(uint32_t a)
{
    return rd8(a) << 24 | rd8(a + 1) << 16 | rd8(a + 2) << 8 | rd8(a + 3);
}

// Shifts with the ARM's rules for register-specified amounts (an amount of 32 or more shifts
// everything out).
inline uint32_t lsl32(uint32_t v, uint32_t n)
{
    return n >= 32 ? 0 : v << n;
}

inline uint32_t lsr32(uint32_t v, uint32_t n)
{
    return n >= 32 ? 0 : v >> n;
}

inline uint32_t asr32(uint32_t v, uint32_t n)
{
    return uint32_t(int32_t(v) >> (n >= 32 ? 31 : n));
}

// Condition flags. A flag-setting instruction writes all four flags with the ARM60 rules; the
// logical ones write N and Z and leave C (no shift) and V alone.

inline uint32_t set_nz(GuestContext* c, uint32_t v)
{
    c->N = int(v >> 31);
    c->Z = v == 0;
    return v;
}

// SUBS and CMP: C is set when no borrow occurs.
inline uint32_t subs(GuestContext* c, uint32_t a, uint32_t b)
{
    uint32_t r = a - b;
    set_nz(c, r);
    c->C = a >= b;
    c->V = int(((a ^ b) & (a ^ r)) >> 31);
    return r;
}

inline void cmp(GuestContext* c, uint32_t a, uint32_t b)
{
    subs(c, a, b);
}

// RSBS: b - a.
inline uint32_t rsbs(GuestContext* c, uint32_t a, uint32_t b)
{
    return subs(c, b, a);
}

// ADDS and CMN: C is the carry out of bit 31.
inline uint32_t adds(GuestContext* c, uint32_t a, uint32_t b)
{
    uint32_t r = a + b;
    set_nz(c, r);
    c->C = r < a;
    c->V = int((~(a ^ b) & (a ^ r)) >> 31);
    return r;
}

inline void cmn(GuestContext* c, uint32_t a, uint32_t b)
{
    adds(c, a, b);
}

// ADCS: a + b + C.
inline uint32_t adcs(GuestContext* c, uint32_t a, uint32_t b)
{
    uint64_t wide = uint64_t(a) + b + uint32_t(c->C);
    uint32_t r = uint32_t(wide);
    set_nz(c, r);
    c->C = int(wide >> 32);
    c->V = int((~(a ^ b) & (a ^ r)) >> 31);
    return r;
}

// SBCS: a - b - (1 - C).
inline uint32_t sbcs(GuestContext* c, uint32_t a, uint32_t b)
{
    uint32_t borrow = 1u - uint32_t(c->C);
    uint32_t r = a - b - borrow;
    set_nz(c, r);
    c->C = uint64_t(a) >= uint64_t(b) + borrow;
    c->V = int(((a ^ b) & (a ^ r)) >> 31);
    return r;
}

inline void tst(GuestContext* c, uint32_t a, uint32_t b)
{
    set_nz(c, a & b);
}

inline void teq(GuestContext* c, uint32_t a, uint32_t b)
{
    set_nz(c, a ^ b);
}

// Flag-setting shifts by an immediate amount 1..31: C is the last bit shifted out.
inline uint32_t lsls(GuestContext* c, uint32_t v, uint32_t n)
{
    c->C = int((v >> (32 - n)) & 1);
    return set_nz(c, v << n);
}

inline uint32_t lsrs(GuestContext* c, uint32_t v, uint32_t n)
{
    c->C = int((v >> (n - 1)) & 1);
    return set_nz(c, v >> n);
}

inline uint32_t asrs(GuestContext* c, uint32_t v, uint32_t n)
{
    c->C = int((v >> (n - 1)) & 1);
    return set_nz(c, uint32_t(int32_t(v) >> n));
}

// Condition tests.
inline bool is_eq(const GuestContext* c) { return c->Z; }
inline bool is_ne(const GuestContext* c) { return !c->Z; }
inline bool is_hs(const GuestContext* c) { return c->C; }
inline bool is_lo(const GuestContext* c) { return !c->C; }
inline bool is_mi(const GuestContext* c) { return c->N; }
inline bool is_pl(const GuestContext* c) { return !c->N; }
inline bool is_vs(const GuestContext* c) { return c->V; }
inline bool is_vc(const GuestContext* c) { return !c->V; }
inline bool is_hi(const GuestContext* c) { return c->C && !c->Z; }
inline bool is_ls(const GuestContext* c) { return !c->C || c->Z; }
inline bool is_ge(const GuestContext* c) { return c->N == c->V; }
inline bool is_lt(const GuestContext* c) { return c->N != c->V; }
inline bool is_gt(const GuestContext* c) { return !c->Z && c->N == c->V; }
inline bool is_le(const GuestContext* c) { return c->Z || c->N != c->V; }

// Stack. The guest stack is full descending; block transfers store the lowest register at the
// lowest address.

// STMFD sp!, {mask}
inline void push(GuestContext* c, uint32_t mask)
{
    uint32_t a = c->r[SP] - 4 * uint32_t(std::popcount(mask));
    c->r[SP] = a;
    for (int i = 0; i < 16; i++) {
        if (mask >> i & 1) {
            wr32(a, c->r[i]);
            a += 4;
        }
    }
}

// LDMFD sp!, {mask}. A pc in the list is the function's return: its word is passed over and the
// caller returns to its host caller.
inline void pop(GuestContext* c, uint32_t mask)
{
    uint32_t a = c->r[SP];
    for (int i = 0; i < 15; i++) {
        if (mask >> i & 1) {
            c->r[i] = rd32(a);
            a += 4;
        }
    }
    if (mask >> PC & 1)
        a += 4;
    c->r[SP] = a;
}

// The guest compiler's frame:
//   mov ip, sp
//   stmfd sp!, {mask, fp, ip, lr, pc}    (pc_word is the value the guest stores for pc)
//   sub fp, ip, #4                       (fp names the pc word, the frame's top word)
inline void frame_enter(GuestContext* c, uint32_t mask, uint32_t pc_word)
{
    uint32_t saved = mask | regs(FP, IP, LR);
    c->r[IP] = c->r[SP];
    uint32_t a = c->r[SP] - 4 * (uint32_t(std::popcount(saved)) + 1);
    c->r[SP] = a;
    for (int i = 0; i < 15; i++) {
        if (saved >> i & 1) {
            wr32(a, c->r[i]);
            a += 4;
        }
    }
    wr32(a, pc_word);
    c->r[FP] = c->r[IP] - 4;
}

// The frame's return:  ldmea fp, {mask, fp, sp, pc}
inline void frame_leave(GuestContext* c, uint32_t mask)
{
    uint32_t a = c->r[FP] - 4 * (uint32_t(std::popcount(mask)) + 3);
    for (int i = 0; i < 15; i++) {
        if (mask >> i & 1) {
            c->r[i] = rd32(a);
            a += 4;
        }
    }
    uint32_t fp = rd32(a);
    uint32_t sp = rd32(a + 4);
    c->r[FP] = fp;
    c->r[SP] = sp;
}

// Leaving straight-line code.

typedef void (*GuestFn)(GuestContext* c);

// Indirect call or jump to a guest address: a recompiled function or a folio vector value.
void rt_call(GuestContext* c, uint32_t target);
void rt_jump(GuestContext* c, uint32_t target);
// Software interrupt with the instruction's 24-bit number.
void rt_swi(GuestContext* c, uint32_t number);
// Traps left by the translation: an unresolved jump and an undefined instruction. Both end the
// process.
[[noreturn]] void rt_unknown(GuestContext* c, uint32_t address);
[[noreturn]] void rt_undef(GuestContext* c, uint32_t address);

// BL: r14 = the guest address after the call, then a direct host call.
inline void bl(GuestContext* c, GuestFn fn, uint32_t ret)
{
    c->r[LR] = ret;
    fn(c);
}

// BL through a register or a loaded word: r14 = the return address, then rt_call.
inline void bl_ind(GuestContext* c, uint32_t target, uint32_t ret)
{
    c->r[LR] = ret;
    rt_call(c, target);
}
