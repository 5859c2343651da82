// Guest memory, the function table search behind indirect calls, and the traps.
#include "runtime/rt_core.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os.h"
#include "runtime/hle.h"

uint8_t* g_mem;
void (*g_exit_hook)(int code);

static const FuncTabRow* g_tab = g_functab;
static int g_ntab = g_nfunc;

// The targets found last, in front of the table's binary search: the picture decoder alone calls
// its block operations by address thousands of times a picture. One row per hash of the address;
// only guest threads look targets up, one at a time.
constexpr int CALL_CACHE_ROWS = 256;
static FuncTabRow g_call_cache[CALL_CACHE_ROWS];

// Guest memory.

void mem_init()
{
    if (!g_mem) {
        g_mem = static_cast<uint8_t*>(calloc(GUEST_MEM_SIZE, 1));
        if (!g_mem) {
            fprintf(stderr, "cannot allocate guest memory\n");
            rt_exit(1);
        }
        return;
    }
    memset(g_mem, 0, GUEST_MEM_SIZE);
}

// Bytes from a masked guest address up to the end of the array.
static uint64_t room(uint32_t a)
{
    return GUEST_MEM_SIZE - (a & GUEST_BYTE_MASK);
}

void mem_read(void* dst, uint32_t src, uint64_t n)
{
    auto* out = static_cast<uint8_t*>(dst);
    while (n > 0) {
        uint64_t k = std::min(n, room(src));
        memcpy(out, g_mem + (src & GUEST_BYTE_MASK), k);
        out += k;
        src += uint32_t(k);
        n -= k;
    }
}

void mem_write(uint32_t dst, const void* src, uint64_t n)
{
    const auto* in = static_cast<const uint8_t*>(src);
    while (n > 0) {
        uint64_t k = std::min(n, room(dst));
        memcpy(g_mem + (dst & GUEST_BYTE_MASK), in, k);
        in += k;
        dst += uint32_t(k);
        n -= k;
    }
}

void mem_move(uint32_t dst, uint32_t src, uint64_t n)
{
    n = std::min<uint64_t>(n, GUEST_MEM_SIZE);
    dst &= GUEST_BYTE_MASK;
    src &= GUEST_BYTE_MASK;
    if (n == 0 || dst == src)
        return;
    // On the ring of guest addresses the destination either lies ahead of the source within the
    // run (copy from the end) or not (copy from the start), as memmove decides on a line.
    bool backward = ((dst - src) & GUEST_BYTE_MASK) < n;
    if (!backward) {
        uint64_t done = 0;
        while (done < n) {
            uint32_t s = (src + uint32_t(done)) & GUEST_BYTE_MASK;
            uint32_t d = (dst + uint32_t(done)) & GUEST_BYTE_MASK;
            uint64_t k = std::min({n - done, room(s), room(d)});
            memmove(g_mem + d, g_mem + s, k);
            done += k;
        }
        return;
    }
    uint64_t left = n;
    while (left > 0) {
        // The last byte still to copy, and how many bytes end there without crossing the start
        // of the array on either side.
        uint32_t s_end = (src + uint32_t(left) - 1) & GUEST_BYTE_MASK;
        uint32_t d_end = (dst + uint32_t(left) - 1) & GUEST_BYTE_MASK;
        uint64_t k = std::min({left, uint64_t(s_end) + 1, uint64_t(d_end) + 1});
        memmove(g_mem + d_end + 1 - k, g_mem + s_end + 1 - k, k);
        left -= k;
    }
}

void mem_fill(uint32_t dst, uint32_t byte, uint64_t n)
{
    n = std::min<uint64_t>(n, GUEST_MEM_SIZE);
    while (n > 0) {
        uint64_t k = std::min(n, room(dst));
        memset(g_mem + (dst & GUEST_BYTE_MASK), int(byte & 0xff), k);
        dst += uint32_t(k);
        n -= k;
    }
}

// Function table.

static FuncTabRow& call_cache_row(uint32_t guest)
{
    return g_call_cache[(guest * 2654435761u) >> 24];
}

GuestFn rt_find(uint32_t guest)
{
    FuncTabRow& cached = call_cache_row(guest);
    if (cached.fn && cached.guest == guest)
        return cached.fn;
    int lo = 0;
    int hi = g_ntab - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        uint32_t at = g_tab[mid].guest;
        if (at == guest) {
            cached = g_tab[mid];
            return g_tab[mid].fn;
        }
        if (at < guest)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

void rt_set_functab(const FuncTabRow* rows, int count)
{
    g_tab = rows;
    g_ntab = count;
    for (FuncTabRow& row : g_call_cache)
        row = {0, nullptr};
}

void rt_call(GuestContext* c, uint32_t target)
{
    // Folio vector words hold 0xF0000000 + folio * 0x1000 + index; no code lives that high.
    if (target > 0xefffffffu) {
        hle_call(c, target + 0x10000000u);
        return;
    }
    GuestFn fn = rt_find(target);
    if (!fn) {
        fprintf(stderr, "rt_call: unknown target %08x\n", target);
        rt_exit(2);
    }
    fn(c);
}

void rt_jump(GuestContext* c, uint32_t target)
{
    rt_call(c, target);
}

[[noreturn]] void rt_unknown(GuestContext*, uint32_t address)
{
    fprintf(stderr, "rt_unknown %08x\n", address);
    rt_exit(2);
}

[[noreturn]] void rt_undef(GuestContext*, uint32_t address)
{
    fprintf(stderr, "rt_undef %08x\n", address);
    rt_exit(2);
}

[[noreturn]] void rt_exit(int code)
{
    fflush(stderr);
    if (g_exit_hook)
        g_exit_hook(code);
    os_exit(code);
}
