// The graphics folio: screen groups, screens and bitmaps in guest memory, the VBL tick, rectangle
// fills and clip settings, the showing of a screen into three host snapshot slots for the window
// thread, and the cel engine that draws the guest's cel chains into its frame buffers, with the
// seam that captures the game's crosshair cel as a sprite for the window instead of drawing it.
#include "devices/hle_gfx.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/hle.h"
#include "runtime/hle_kernel.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"

// State.

constexpr uint32_t GFX_FOLIO = 0x105400;
constexpr uint64_t VBL_US = 16667;

// Item types of the graphics nodes: node type + 30.
constexpr int ITEM_SCREENGROUP = 31;
constexpr int ITEM_SCREEN = 32;
constexpr int ITEM_BITMAP = 33;

// Screen group, screen and bitmap fields.
constexpr uint32_t SG_SCREEN_H = 40, SG_DISPLAY_H = 44, SG_LIST = 48, SG_SCREENS = 88;
constexpr uint32_t SCR_GROUP = 36, SCR_BITMAP_COUNT = 52, SCR_BITMAPS = 56, SCR_LIST = 88,
                   SCR_FIRST_BITMAP = 120;
constexpr uint32_t BM_BUF = 36, BM_W = 40, BM_H = 44, BM_CLIP_W = 56, BM_CLIP_H = 60,
                   BM_CLIP_X = 64, BM_CLIP_Y = 68;

// The word of the game image that holds the address of the game's crosshair CCB variable.
constexpr uint32_t XHAIR_CCB_VAR = 0x217c98;

// A chain longer than this is cut; it also stops a chain that loops back on itself.
constexpr int CHAIN_CAP = 100000;

// CCB flag bits.
constexpr uint32_t CCB_SKIP = 0x80000000, CCB_LAST = 0x40000000, CCB_NPABS = 0x20000000,
                   CCB_SPABS = 0x10000000, CCB_PPABS = 0x08000000, CCB_LDSIZE = 0x04000000,
                   CCB_LDPRS = 0x02000000, CCB_LDPIXC = 0x01000000, CCB_LDPLUT = 0x00800000,
                   CCB_CCBPRE = 0x00400000, CCB_YOXY = 0x00200000, CCB_ACW = 0x00040000,
                   CCB_ACCW = 0x00020000, CCB_PACKED = 0x00000200, CCB_BGND = 0x00000020;
constexpr uint32_t PRE1_LRFORM = 0x800;

constexpr int BPPT[8] = {1, 1, 2, 4, 6, 8, 16, 1};

// One snapshot slot: 640 x 480 16-bit pixels at most.
constexpr int SNAP_BYTES = 614400;

struct SnapSlot {
    uint8_t pixels[SNAP_BYTES];
    int width, height;  // the snapshot size of this slot
    uint32_t count;     // the publish count of this showing
    bool xs_vis;        // the crosshair was captured for this showing
    uint16_t xs_spr[XHAIR_SIZE * XHAIR_SIZE];
    int xs_x, xs_y;
};

static uint32_t g_front_fb;
static int g_front_w = 320, g_front_h = 240;

static SnapSlot g_snap[3];
// The slot last published (-1 before the first showing) and the count of showings published.
// The slot is written completely before it is published with a release store.
static std::atomic<int> g_snap_cur{-1};
static std::atomic<uint32_t> g_snap_published{0};
// The slot the window thread is reading, -1 when none; a showing never writes into it.
static std::atomic<int> g_snap_held{-1};

static uint32_t g_vbl_count;

void (*g_show_probe)();

static bool g_cel_log;
static bool g_front_log;

// The cel engine's state that lasts between cels and calls.
static uint16_t g_plut[32];
// Cels placed one source pixel to one frame pixel take the row-by-row path; tests and benchmarks
// turn it off to compare it with the general one and count the cels it drew.
static bool g_cel_fast = true;
static uint32_t g_cel_fast_cels;
static uint32_t g_sxp, g_syp;  // the continuation position, 16.16

// The crosshair capture: a 64 x 64 guest scratch bitmap, the sprite taken from it, its centre in
// frame pixels and whether a capture happened since the last showing.
static uint32_t g_xh_buf;
static uint16_t g_xh_spr[XHAIR_SIZE * XHAIR_SIZE];
static int g_xh_x, g_xh_y;
static bool g_xh_seen;

struct DrawTarget {
    uint32_t buf;
    int width, height;
    int clip_w, clip_h;
};

struct PixelDecoder {
    uint32_t flags, pre0, pre1, pixc;
    int code;         // bits-per-pixel code, PRE0 bits 0-2
    int bpp;
    int plut_offset;  // in bytes, as the bank bits give it
    uint32_t mask;
    bool uncoded;
};

struct BitReader {
    uint32_t addr;
    uint64_t bit;
};

// Where the next source pixel of a row lands: the position and the steps, all 16.16. Positions
// wrap as 32-bit words, as the guest's own arithmetic would.
struct RowPen {
    uint32_t x, y;
    uint32_t hx, hy;
    uint32_t vdx, vdy;
};

// Helpers.

static int s32(uint32_t v)
{
    return int(int32_t(v));
}

static uint32_t current_task_item()
{
    return g_cur ? uint32_t(g_cur->task_item) : 0;
}

// A zero-filled graphics node with its item (node type + 30, no name).
static uint32_t gfx_node(int node_type, uint32_t size, int* item)
{
    uint32_t rec = gm_alloc(size, 0x100);
    wr8(rec + 8, 3);
    wr8(rec + 9, uint32_t(node_type));
    wr32(rec + 12, size);
    *item = item_new(node_type + 30, rec, "");
    wr32(rec + 24, uint32_t(*item));
    wr32(rec + 28, current_task_item());
    return rec;
}

// The record of a valid item of the given graphics type, else 0.
static uint32_t gfx_record(int item, int type)
{
    ItemEntry* e = item_get(item);
    return e && e->type == type ? e->addr : 0;
}

static uint32_t pixel_addr(uint32_t buf, int width, int x, int y)
{
    return buf + uint32_t(y >> 1) * uint32_t(width) * 4 + uint32_t(x) * 4 + uint32_t(y & 1) * 2;
}

// The snapshot bytes of a width x height frame: whole line pairs, so that the last line of an odd
// height is included. 0 when the size is not positive or the frame does not fit a slot.
static uint64_t snap_bytes(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    uint64_t bytes = (uint64_t(height) + 1) / 2 * uint64_t(width) * 4;
    return bytes <= SNAP_BYTES ? bytes : 0;
}

// The next slot to fill: the one after the published slot, unless the window thread is reading
// it, then the other one. Three slots leave one free beside the published and the held one.
static int snap_next_slot()
{
    int cur = g_snap_cur.load(std::memory_order_relaxed);
    int slot = (cur + 1) % 3;
    if (slot == g_snap_held.load(std::memory_order_seq_cst))
        slot = (cur + 2) % 3;
    return slot;
}

static void vbl_tick(void*)
{
    g_vbl_count++;
    wr32(GFX_FOLIO + 116, g_vbl_count);
    ev_add(VBL_US, vbl_tick, nullptr);
}

// Cel engine.

static inline uint32_t br_read(BitReader* r, int n)
{
    // Whole bytes at a byte boundary, the common case of 8- and 16-bit cels.
    if ((r->bit & 7) == 0 && (n == 8 || n == 16)) {
        uint32_t a = r->addr + uint32_t(r->bit >> 3);
        r->bit += uint64_t(n);
        return n == 8 ? rd8(a) : rd8(a) << 8 | rd8(a + 1);
    }
    uint32_t v = 0;
    while (n > 0) {
        uint32_t byte = rd8(r->addr + uint32_t(r->bit >> 3));
        int avail = 8 - int(r->bit & 7);
        int take = n < avail ? n : avail;
        v = v << take | (byte >> (avail - take) & ((1u << take) - 1));
        r->bit += uint64_t(take);
        n -= take;
    }
    return v;
}

// Decodes one source value; false when the pixel is transparent.
static inline bool pdec(const PixelDecoder* d, uint32_t v, uint32_t* colour)
{
    uint32_t c;
    switch (d->code) {
    case 0:
    case 1:
    case 2:
    case 3:
        c = g_plut[(v & d->mask) + uint32_t(d->plut_offset / 2)];
        break;
    case 4:
        c = (v << 10 & 0x8000) | (g_plut[v & 31] & 0x7fff);
        break;
    case 5:
        if (d->uncoded)
            c = (v << 7 & 0x7000) | (v << 5 & 0x380) | (v << 3 & 0x18);
        else
            c = g_plut[v & 31];
        break;
    default:
        c = d->uncoded ? v & 0xffff : (v & 0x8000) | (g_plut[v & 31] & 0x7fff);
        break;
    }
    *colour = c;
    return (c & 0x7fff) != 0 || (d->flags & CCB_BGND);
}

// The half-open range from the smaller to the larger of two ends (the single value when they are
// equal), clipped to [0, limit).
static void footprint_range(int a, int b, int limit, int* lo, int* hi)
{
    if (a == b)
        b = a + 1;
    else if (a > b) {
        int t = a;
        a = b;
        b = t;
    }
    *lo = a < 0 ? 0 : a;
    *hi = b > limit ? limit : b;
}

// Fills one source pixel's box. Only the part inside the clip rectangle is visited, so a huge
// step costs no more than the clip area.
static void draw_cel_pixel_box(const DrawTarget* t, uint32_t colour, int x0, int y0, int x1, int y1)
{
    int c0, c1, l0, l1;
    footprint_range(x0, x1, t->clip_w, &c0, &c1);
    footprint_range(y0, y1, t->clip_h, &l0, &l1);
    for (int y = l0; y < l1; y++) {
        for (int x = c0; x < c1; x++)
            wr16(pixel_addr(t->buf, t->width, x, y), colour);
    }
}

static void pen_draw(RowPen* p, const DrawTarget* t, uint32_t colour)
{
    draw_cel_pixel_box(t, colour, s32(p->x) >> 16, s32(p->y) >> 16,
                       s32(p->x + p->hx + p->vdx) >> 16, s32(p->y + p->hy + p->vdy) >> 16);
    p->x += p->hx;
    p->y += p->hy;
}

static void pen_skip(RowPen* p)
{
    p->x += p->hx;
    p->y += p->hy;
}

static void pen_value(RowPen* p, const DrawTarget* t, const PixelDecoder* d, uint32_t v)
{
    uint32_t colour;
    if (pdec(d, v, &colour))
        pen_draw(p, t, colour);
    else
        pen_skip(p);
}

// One packed row from its start: the offset field, then packets until an end packet or the row's
// bytes are used up. Returns the next row's start.
static uint32_t draw_packed_row(RowPen* p, const DrawTarget* t, const PixelDecoder* d,
                                uint32_t start)
{
    BitReader br{start, 0};
    uint32_t offset = br_read(&br, d->bpp <= 7 ? 8 : 16);
    uint64_t row_bytes = (uint64_t(offset) + 2) * 4;
    int dropped = int(d->pre0 >> 24 & 0xf);
    while (br.bit / 8 < row_bytes) {
        uint32_t type = br_read(&br, 2);
        int n = int(br_read(&br, 6)) + 1;
        if (type == 0)
            break;
        uint32_t repeat = type == 3 ? br_read(&br, d->bpp) : 0;
        for (int i = 0; i < n; i++) {
            uint32_t v = type == 1 ? br_read(&br, d->bpp) : repeat;
            if (dropped > 0) {
                dropped--;
                continue;
            }
            if (type == 2)
                pen_skip(p);
            else
                pen_value(p, t, d, v);
        }
    }
    return start + uint32_t(row_bytes);
}

// One unpacked row: the skipped pixels are passed over in the source without moving the pen.
static void draw_unpacked_row(RowPen* p, const DrawTarget* t, const PixelDecoder* d, uint32_t start)
{
    int per_row = int(d->pre1 & 0x7ff) + 1;
    int skip = int(d->pre0 >> 24 & 0xf);
    BitReader br{start, uint64_t(skip) * uint64_t(d->bpp)};
    for (int i = skip; i < per_row; i++)
        pen_value(p, t, d, br_read(&br, d->bpp));
}

// One drawn row of a left/right-form cel. Each source row holds two frame lines with their
// pixels interleaved, the even line's first: value 2i of the row is pixel i of the even line and
// value 2i + 1 that of the odd line. At 16 bits per pixel this is a frame buffer in line-pair
// layout, whose every word holds a column's pixel of the even line in its high half.
static void draw_lrform_row(RowPen* p, const DrawTarget* t, const PixelDecoder* d, uint32_t start,
                            int half)
{
    int per_row = int(d->pre1 & 0x7ff) + 1;
    int skip = int(d->pre0 >> 24 & 0xf);
    for (int i = skip; i < per_row; i++) {
        BitReader br{start, (uint64_t(i) * 2 + uint64_t(half)) * uint64_t(d->bpp)};
        pen_value(p, t, d, br_read(&br, d->bpp));
    }
}

// The row-by-row path for cels that place each source pixel on exactly one frame pixel: HDX and
// VDY 1.0 and no other delta, so pixel k of row j lands on column (X >> 16) + k and line
// (Y >> 16) + j. The cel's clip window is worked out per row instead of per pixel, and rows
// off the frame are passed over without reading them. The bounds keep every pen position of the
// general path far from wrapping, so both paths write the same pixels: the positions stay below
// 2^28 in size, a row is not followed past the clip (at most 4096 columns), and rows number at
// most 2048.
constexpr int FAST_LIMIT = 1 << 28;
constexpr int FAST_CLIP = 4096;

static bool fast_cel(const DrawTarget* t, uint32_t x, uint32_t y, uint32_t hdx, uint32_t hdy,
                     uint32_t vdx, uint32_t vdy, uint32_t hddx, uint32_t hddy)
{
    return g_cel_fast && hdx == 0x10000 && vdy == 0x10000 && (hdy | vdx | hddx | hddy) == 0 &&
           s32(x) > -FAST_LIMIT && s32(x) < FAST_LIMIT && s32(y) > -FAST_LIMIT &&
           s32(y) < FAST_LIMIT && t->clip_w <= FAST_CLIP && t->clip_h <= FAST_CLIP;
}

// The colours of one cel's values for depths up to 8 bits, decoded once: colour | OPAQUE, or 0
// for a transparent value.
constexpr uint32_t OPAQUE = 0x10000;

struct FastDecode {
    const PixelDecoder* d;
    uint32_t table[256];
};

static void fast_decode_init(FastDecode* f, const PixelDecoder* d)
{
    f->d = d;
    if (d->bpp > 8)
        return;
    // A coded 8-bit value's colour depends on its low 5 bits only: 32 entries, repeated.
    uint32_t distinct = d->bpp == 8 && !d->uncoded ? 32 : 1u << d->bpp;
    for (uint32_t v = 0; v < distinct; v++) {
        uint32_t colour;
        f->table[v] = pdec(d, v, &colour) ? colour | OPAQUE : 0;
    }
    for (uint32_t v = distinct; v < (1u << d->bpp); v++)
        f->table[v] = f->table[v & (distinct - 1)];
}

// pdec for a 16-bit value, as colour | OPAQUE or 0.
static inline uint32_t fast_decode16(const PixelDecoder* d, uint32_t v)
{
    uint32_t c = d->uncoded ? v : (v & 0x8000) | (g_plut[v & 31] & 0x7fffu);
    return (c & 0x7fff) != 0 || (d->flags & CCB_BGND) ? c | OPAQUE : 0;
}

static inline uint32_t fast_decode(const FastDecode* f, uint32_t v)
{
    return f->d->bpp <= 8 ? f->table[v] : fast_decode16(f->d, v);
}

// Writes a decoded pixel at column col of a line whose column 0 is at line_addr.
static inline void fast_put(uint32_t line_addr, int col, uint32_t decoded)
{
    if (decoded)
        wr16(line_addr + uint32_t(col) * 4, decoded & 0xffff);
}

// n values from bit bit of start, each step bits after the last, drawn at to and every fourth
// byte after it (one line of the line-pair layout). The steps are whole bytes at 8 and 16 bits
// per pixel, nibbles at 4.
static inline void fast_span(const FastDecode* f, uint32_t start, uint64_t bit, uint64_t step,
                             uint32_t to, int n)
{
    int bpp = f->d->bpp;
    // Rows whose source and pixels both lie inside guest memory without reaching its end are
    // read and written through pointers; the addresses are the masked ones of rd8 and wr16, so
    // nothing else differs. A row that would wrap goes pixel by pixel through the accessors.
    uint64_t last_bit = bit + uint64_t(n - 1) * step + uint64_t(bpp) - 1;
    uint32_t from = start + uint32_t(bit >> 3);
    uint64_t src_bytes = (last_bit >> 3) - (bit >> 3) + 1;
    uint64_t dst_bytes = uint64_t(n - 1) * 4 + 2;
    bool whole = bpp == 16 || bpp == 8 ? bit % 8 == 0 && step % 8 == 0 : bpp == 4 && bit % 4 == 0;
    if (whole && (from & GUEST_BYTE_MASK) + src_bytes <= GUEST_MEM_SIZE &&
        (to & GUEST_HALF_MASK) + dst_bytes <= GUEST_MEM_SIZE) {
        const uint8_t* in = g_mem + (from & GUEST_BYTE_MASK);
        uint8_t* out = g_mem + (to & GUEST_HALF_MASK);
        size_t by = size_t(step >> 3);
        if (bpp == 16 && f->d->uncoded && !(f->d->flags & CCB_BGND)) {
            // Direct colour: the value itself, transparent when its low 15 bits are 0. Both
            // bytes are read before the pixel is written, as the general path reads a value
            // whole before it draws it.
#pragma GCC unroll 4
            for (int k = 0; k < n; k++, in += by, out += 4) {
                uint8_t high = in[0], low = in[1];
                if ((high & 0x7f) | low) {
                    out[0] = high;
                    out[1] = low;
                }
            }
        } else if (bpp == 16) {
            const PixelDecoder* d = f->d;
#pragma GCC unroll 4
            for (int k = 0; k < n; k++, in += by, out += 4) {
                uint32_t decoded = fast_decode16(d, uint32_t(in[0]) << 8 | in[1]);
                if (decoded) {
                    out[0] = uint8_t(decoded >> 8);
                    out[1] = uint8_t(decoded);
                }
            }
        } else if (bpp == 8) {
#pragma GCC unroll 4
            for (int k = 0; k < n; k++, in += by, out += 4) {
                uint32_t decoded = f->table[*in];
                if (decoded) {
                    out[0] = uint8_t(decoded >> 8);
                    out[1] = uint8_t(decoded);
                }
            }
        } else {
            // Nibbles: the bit position within the first byte, then step bits on.
            uint64_t b = bit & 7;
#pragma GCC unroll 4
            for (int k = 0; k < n; k++, b += step, out += 4) {
                uint32_t byte = in[b >> 3];
                uint32_t decoded = f->table[b & 4 ? byte & 15 : byte >> 4];
                if (decoded) {
                    out[0] = uint8_t(decoded >> 8);
                    out[1] = uint8_t(decoded);
                }
            }
        }
        return;
    }
    for (int k = 0; k < n; k++, bit += step, to += 4) {
        BitReader br{start, bit};
        uint32_t decoded = fast_decode(f, br_read(&br, bpp));
        if (decoded)
            wr16(to, decoded & 0xffff);
    }
}

// count values from bit first of start, each step bits after the last, drawn from column x0 on
// of the line at line_addr, as far as the clip lets them.
static void fast_values(const DrawTarget* t, const FastDecode* f, uint32_t line_addr, int x0,
                        uint32_t start, uint64_t first, uint64_t step, int count)
{
    int lo = x0 < 0 ? -x0 : 0;
    int hi = t->clip_w - x0 < count ? t->clip_w - x0 : count;
    if (lo < hi)
        fast_span(f, start, first + uint64_t(lo) * step, step, line_addr + uint32_t(x0 + lo) * 4,
                  hi - lo);
}

// One packed row from its start, as draw_packed_row reads it; returns the next row's start.
static uint32_t fast_packed_row(const DrawTarget* t, const FastDecode* f, uint32_t line_addr,
                                bool visible, int x0, uint32_t start)
{
    const PixelDecoder* d = f->d;
    BitReader br{start, 0};
    uint32_t offset = br_read(&br, d->bpp <= 7 ? 8 : 16);
    uint64_t row_bytes = (uint64_t(offset) + 2) * 4;
    if (!visible)
        return start + uint32_t(row_bytes);
    int dropped = int(d->pre0 >> 24 & 0xf);
    int col = x0;
    uint64_t bpp = uint64_t(d->bpp);
    while (br.bit / 8 < row_bytes && col < t->clip_w) {
        uint32_t type = br_read(&br, 2);
        int n = int(br_read(&br, 6)) + 1;
        if (type == 0)
            break;
        uint32_t repeat = type == 3 ? fast_decode(f, br_read(&br, d->bpp)) : 0;
        // The dropped pixels first: a literal's values are passed over, nothing moves.
        int gone = dropped < n ? dropped : n;
        dropped -= gone;
        if (type == 1)
            br.bit += uint64_t(gone) * bpp;
        n -= gone;
        if (type == 1) {
            fast_values(t, f, line_addr, col, start, br.bit, bpp, n);
            br.bit += uint64_t(n) * bpp;
        } else if (type == 3 && repeat) {
            int lo = col < 0 ? 0 : col;
            int hi = col + n < t->clip_w ? col + n : t->clip_w;
            for (int c = lo; c < hi; c++)
                fast_put(line_addr, c, repeat);
        }
        col += n;
    }
    return start + uint32_t(row_bytes);
}

// Draws the rows of a one-to-one cel placed at (x, y) (see fast_cel).
static void draw_fast_rows(const DrawTarget* t, const PixelDecoder* d, uint32_t x, uint32_t y,
                           uint32_t src, int drawn_rows, bool packed, bool lrform,
                           uint32_t stride)
{
    int x0 = s32(x) >> 16, y0 = s32(y) >> 16;
    int per_row = int(d->pre1 & 0x7ff) + 1;
    int skip = int(d->pre0 >> 24 & 0xf);
    uint64_t bpp = uint64_t(d->bpp);
    // Rows below the clip draw nothing and decide nothing: the walk ends before them. Rows
    // above it are walked only where a packed row's start depends on them.
    int end = t->clip_h - y0 < drawn_rows ? t->clip_h - y0 : drawn_rows;
    int first = y0 < 0 ? -y0 : 0;
    if (first >= end)
        return;
    FastDecode f;
    fast_decode_init(&f, d);
    if (packed) {
        uint32_t row_start = src;
        for (int j = 0; j < end; j++) {
            bool visible = j >= first;
            uint32_t line_addr = visible ? pixel_addr(t->buf, t->width, 0, y0 + j) : 0;
            row_start = fast_packed_row(t, &f, line_addr, visible, x0, row_start);
        }
        return;
    }
    // Every unpacked row has the same columns: the clip window is found once.
    int count = per_row - skip;
    int lo = x0 < 0 ? -x0 : 0;
    int hi = t->clip_w - x0 < count ? t->clip_w - x0 : count;
    if (lo >= hi)
        return;
    uint64_t step = lrform ? 2 * bpp : bpp;
    for (int j = first; j < end; j++) {
        uint32_t line_addr = pixel_addr(t->buf, t->width, 0, y0 + j);
        uint32_t start = src + uint32_t(lrform ? j >> 1 : j) * stride;
        uint64_t values = lrform ? uint64_t(skip) * 2 + uint64_t(j & 1) : uint64_t(skip);
        fast_span(&f, start, values * bpp + uint64_t(lo) * step, step,
                  line_addr + uint32_t(x0 + lo) * 4, hi - lo);
    }
}

// Renders one CCB into the target and gives the next CCB of the chain (0 at its end).
static void draw_cel(const DrawTarget* t, uint32_t ccb, uint32_t* next)
{
    uint32_t flags = rd32(ccb);
    uint32_t next_ptr = rd32(ccb + 4);
    if (!(flags & CCB_NPABS))
        next_ptr += ccb + 8;
    uint32_t src = rd32(ccb + 8);
    if (!(flags & CCB_SPABS))
        src += ccb + 12;
    uint32_t plut = rd32(ccb + 12);
    if (!(flags & CCB_PPABS))
        plut += ccb + 16;
    uint32_t x = g_sxp, y = g_syp;
    if (flags & CCB_YOXY) {
        x = rd32(ccb + 16);
        y = rd32(ccb + 20);
    }
    uint32_t at = ccb + 24;
    uint32_t hdx = 0, hdy = 0, vdx = 0, vdy = 0, hddx = 0, hddy = 0, pixc = 0;
    if (flags & CCB_LDSIZE) {
        hdx = uint32_t(s32(rd32(at)) >> 4);
        hdy = uint32_t(s32(rd32(at + 4)) >> 4);
        vdx = rd32(at + 8);
        vdy = rd32(at + 12);
        at += 16;
    }
    if (flags & CCB_LDPRS) {
        hddx = uint32_t(s32(rd32(at)) >> 4);
        hddy = uint32_t(s32(rd32(at + 4)) >> 4);
        at += 8;
    }
    if (flags & CCB_LDPIXC) {
        pixc = rd32(at);
        at += 4;
    }
    bool packed = flags & CCB_PACKED;
    uint32_t pre0, pre1 = 0;
    if (flags & CCB_CCBPRE) {
        pre0 = rd32(at);
        if (!packed)
            pre1 = rd32(at + 4);
    } else {
        pre0 = rd32(src);
        src += 4;
        if (!packed) {
            pre1 = rd32(src);
            src += 4;
        }
    }

    *next = flags & CCB_LAST ? 0 : next_ptr;
    if (flags & CCB_SKIP)
        return;

    PixelDecoder d{flags, pre0, pre1, pixc, int(pre0 & 7), BPPT[pre0 & 7], 0, 0,
                   (pre0 & 0x10) != 0};
    int plut_size = 32;
    if (d.code <= 1) {
        d.mask = 1;
        d.plut_offset = int(flags & 0xf) * 4;
        plut_size = 2;
    } else if (d.code == 2) {
        d.mask = 3;
        d.plut_offset = int(flags & 0xe) * 4;
        plut_size = 4;
    } else if (d.code == 3) {
        d.mask = 15;
        d.plut_offset = int(flags & 0x8) * 4;
        plut_size = 16;
    }
    if (flags & CCB_LDPLUT) {
        for (int i = 0; i < plut_size; i++)
            g_plut[i] = uint16_t(rd16(plut + uint32_t(i) * 2));
    }

    // An unpacked cel in the left/right form draws two frame lines per source row.
    bool lrform = !packed && (pre1 & PRE1_LRFORM);
    int rows = int(pre0 >> 6 & 0x3ff) + 1;
    int drawn_rows = lrform ? rows * 2 : rows;
    g_sxp = x + uint32_t(drawn_rows) * vdx;
    g_syp = y + uint32_t(drawn_rows) * vdy;

    if (g_cel_log) {
        fprintf(stderr,
                "[cel] ccb=%x src=%x plut=%x flags=%08x pre0=%08x pre1=%08x pixc=%08x %s %dx%d "
                "bpp=%d xy=%d.%d,%d.%d hd=%d,%d vd=%d,%d dd=%d,%d\n",
                ccb, src, plut, flags, pre0, pre1, pixc, packed ? "PACKED" : "UNPACKED",
                int(pre1 & 0x7ff) + 1, drawn_rows, d.bpp, s32(x) >> 16,
                int((x & 0xffff) * 100 >> 16), s32(y) >> 16, int((y & 0xffff) * 100 >> 16),
                s32(hdx), s32(hdy), s32(vdx), s32(vdy), s32(hddx), s32(hddy));
    }

    int64_t cross = int64_t(s32(hdx)) * s32(vdy) - int64_t(s32(hdy)) * s32(vdx);
    if ((cross < 0 && !(flags & CCB_ACCW)) || (cross > 0 && !(flags & CCB_ACW))) {
        if (g_cel_log) {
            fprintf(stderr, "[cel] culled (cross=%lld acw=%d accw=%d)\n", (long long)cross,
                    (flags & CCB_ACW) != 0, (flags & CCB_ACCW) != 0);
        }
        return;
    }

    int field = d.bpp <= 7 ? int(pre1 >> 24) : int(pre1 >> 16 & 0x3ff);
    uint32_t stride = uint32_t(field + 2) * 4;
    if (fast_cel(t, x, y, hdx, hdy, vdx, vdy, hddx, hddy)) {
        g_cel_fast_cels++;
        draw_fast_rows(t, &d, x, y, src, drawn_rows, packed, lrform, stride);
        return;
    }
    uint32_t row_start = src;
    for (int j = 0; j < drawn_rows; j++) {
        uint32_t uj = uint32_t(j);
        RowPen pen{x + uj * vdx, y + uj * vdy, hdx + uj * hddx, hdy + uj * hddy, vdx, vdy};
        if (packed)
            row_start = draw_packed_row(&pen, t, &d, row_start);
        else if (lrform)
            draw_lrform_row(&pen, t, &d, src + uint32_t(j >> 1) * stride, j & 1);
        else
            draw_unpacked_row(&pen, t, &d, src + uj * stride);
    }
}

// Draws the crosshair cel into the scratch bitmap at the origin and keeps the result as the
// sprite for the next showing. The CCB's position words are restored afterwards; the
// continuation position is the one the cel left in the scratch, so a cel after it that continues
// starts from the scratch's origin plus the crosshair's rows.
static void capture_xhair(uint32_t ccb, uint32_t* next)
{
    constexpr uint32_t scratch_bytes = XHAIR_SIZE * XHAIR_SIZE * 2;
    if (!g_xh_buf)
        g_xh_buf = gm_alloc(scratch_bytes, 0x100);
    mem_fill(g_xh_buf, 0, scratch_bytes);
    uint32_t saved_x = rd32(ccb + 16), saved_y = rd32(ccb + 20);
    wr32(ccb + 16, 0);
    wr32(ccb + 20, 0);
    DrawTarget scratch{g_xh_buf, XHAIR_SIZE, XHAIR_SIZE, XHAIR_SIZE, XHAIR_SIZE};
    draw_cel(&scratch, ccb, next);
    wr32(ccb + 16, saved_x);
    wr32(ccb + 20, saved_y);
    if (rd32(ccb) & CCB_SKIP)
        return;
    for (int i = 0; i < XHAIR_SIZE; i++) {
        for (int k = 0; k < XHAIR_SIZE; k++)
            g_xh_spr[i * XHAIR_SIZE + k] = uint16_t(rd16(pixel_addr(g_xh_buf, XHAIR_SIZE, k, i)));
    }
    g_xh_seen = true;
    g_xh_x = (s32(saved_x) >> 16) + XHAIR_SIZE / 2;
    g_xh_y = (s32(saved_y) >> 16) + XHAIR_SIZE / 2;
}

// Walks a cel chain into a bitmap: -1 for an invalid bitmap item or a CCB address of 0.
static int draw_cels_list(int bitmap_item, uint32_t ccb)
{
    uint32_t bm = gfx_record(bitmap_item, ITEM_BITMAP);
    if (!bm || !ccb)
        return -1;
    DrawTarget t{rd32(bm + BM_BUF), s32(rd32(bm + BM_W)), s32(rd32(bm + BM_H)), 0, 0};
    t.clip_w = s32(rd32(bm + BM_CLIP_W)) > 0 ? s32(rd32(bm + BM_CLIP_W)) : t.width;
    t.clip_h = s32(rd32(bm + BM_CLIP_H)) > 0 ? s32(rd32(bm + BM_CLIP_H)) : t.height;
    // A clip larger than the bitmap would write past its lines into whatever follows it.
    if (t.clip_w > t.width)
        t.clip_w = t.width;
    if (t.clip_h > t.height)
        t.clip_h = t.height;
    if (g_front_log && t.buf == g_front_fb)
        fprintf(stderr, "[front-draw] DrawCels into DISPLAYED buffer %x ccb=%x\n", t.buf, ccb);
    uint32_t xhair_var = rd32(XHAIR_CCB_VAR);
    uint32_t xhair = xhair_var ? rd32(xhair_var) : 0;
    for (int n = 0; n < CHAIN_CAP && ccb; n++) {
        uint32_t next;
        if (xhair && ccb == xhair)
            capture_xhair(ccb, &next);
        else
            draw_cel(&t, ccb, &next);
        ccb = next;
    }
    return 0;
}

// Accessors.

void gfx_cel_fast_path(bool on)
{
    g_cel_fast = on;
}

uint32_t gfx_cel_fast_cels()
{
    return g_cel_fast_cels;
}

void gfx_cel_state(uint16_t* plut, uint32_t* x, uint32_t* y)
{
    memcpy(plut, g_plut, sizeof g_plut);
    *x = g_sxp;
    *y = g_syp;
}

int gfx_snap_index()
{
    return g_snap_cur.load(std::memory_order_acquire);
}

const uint8_t* gfx_snapshot(int* width, int* height)
{
    int slot = g_snap_cur.load(std::memory_order_acquire);
    if (slot < 0)
        return nullptr;
    *width = g_snap[slot].width;
    *height = g_snap[slot].height;
    return g_snap[slot].pixels;
}

int gfx_xhair(const uint16_t** sprite, int* x, int* y)
{
    int slot = g_snap_cur.load(std::memory_order_acquire);
    if (slot < 0 || !g_snap[slot].xs_vis)
        return 0;
    *sprite = g_snap[slot].xs_spr;
    *x = g_snap[slot].xs_x;
    *y = g_snap[slot].xs_y;
    return XHAIR_SIZE;
}

uint32_t gfx_front(int* width, int* height)
{
    *width = g_front_w;
    *height = g_front_h;
    return g_front_fb;
}

uint32_t gfx_snap_count()
{
    return g_snap_published.load(std::memory_order_acquire);
}

bool gfx_snap_hold(GfxSnap* out)
{
    // Announce the slot, then make sure it is still the published one: a showing that chose its
    // slot before seeing the announcement has published another one by then.
    int slot;
    for (;;) {
        slot = g_snap_cur.load(std::memory_order_seq_cst);
        if (slot < 0)
            return false;
        g_snap_held.store(slot, std::memory_order_seq_cst);
        if (g_snap_cur.load(std::memory_order_seq_cst) == slot)
            break;
    }
    const SnapSlot* s = &g_snap[slot];
    *out = GfxSnap{s->count, s->pixels, s->width, s->height, s->xs_vis, s->xs_spr, s->xs_x, s->xs_y};
    return true;
}

void gfx_snap_release()
{
    g_snap_held.store(-1, std::memory_order_release);
}

// Handlers.

static void h_CreateScreenGroup(GuestContext* c)
{
    uint32_t items_out = c->r[0];
    int display_h = 240, screens = 1, screen_h = 0, bitmaps = 1;
    uint32_t widths = 0, heights = 0, buffers = 0;
    uint32_t cursor = c->r[1], tag, value;
    while (tag_next(&cursor, &tag, &value)) {
        switch (tag) {
        case 1: display_h = s32(value); break;
        case 2: screens = s32(value); break;
        case 3: screen_h = s32(value); break;
        case 4: bitmaps = s32(value); break;
        case 5: widths = value; break;
        case 6: heights = value; break;
        case 7: buffers = value; break;
        default: break;
        }
    }
    if (screen_h == 0)
        screen_h = display_h;
    if (g_trace) {
        fprintf(stderr, "[gfx] CreateScreenGroup screens=%d dispH=%d scrH=%d bitmaps=%d wArr=%x "
                "hArr=%x bufArr=%x\n", screens, display_h, screen_h, bitmaps, widths, heights,
                buffers);
    }
    int group_item;
    uint32_t group = gfx_node(1, 120, &group_item);
    wr32(group + SG_SCREEN_H, uint32_t(screen_h));
    wr32(group + SG_DISPLAY_H, uint32_t(display_h));
    l_init(group + SG_LIST);
    l_init(group + SG_SCREENS);
    for (int s = 0; s < screens; s++) {
        int screen_item;
        uint32_t screen = gfx_node(2, 124, &screen_item);
        wr32(screen + SCR_GROUP, group);
        wr32(screen + SCR_BITMAP_COUNT, uint32_t(bitmaps));
        l_init(screen + SCR_BITMAPS);
        l_init(screen + SCR_LIST);
        for (int b = 0; b < bitmaps; b++) {
            int w = widths ? s32(rd32(widths + 4 * uint32_t(b))) : 320;
            int h = heights ? s32(rd32(heights + 4 * uint32_t(b))) : screen_h;
            uint32_t buf = buffers ? rd32(buffers + 4 * (uint32_t(s) * uint32_t(bitmaps) + uint32_t(b))) : 0;
            if (!buf) {
                // A size that is not positive gets an empty buffer, whatever the product.
                uint64_t bytes = w > 0 && h > 0 ? uint64_t(w) * uint64_t(h) * 2 : 0;
                buf = gm_alloc((bytes + 2047) / 2048 * 2048, 0x2000100);
            }
            int bitmap_item;
            uint32_t bm = gfx_node(3, 132, &bitmap_item);
            wr32(bm + BM_BUF, buf);
            wr32(bm + BM_W, uint32_t(w));
            wr32(bm + BM_H, uint32_t(h));
            wr32(bm + BM_CLIP_W, uint32_t(w));
            wr32(bm + BM_CLIP_H, uint32_t(h));
            l_addtail(screen + SCR_BITMAPS, bm);
            if (b == 0)
                wr32(screen + SCR_FIRST_BITMAP, bm);
            if (g_trace) {
                fprintf(stderr, "[gfx]   screen %d item %x bitmap item %x buf=%x %dx%d\n", s,
                        screen_item, bitmap_item, buf, w, h);
            }
        }
        l_addtail(group + SG_SCREENS, screen);
        if (items_out)
            wr32(items_out + 4 * uint32_t(s), uint32_t(screen_item));
    }
    c->r[0] = uint32_t(group_item);
}

static void h_DisplayScreen(GuestContext* c)
{
    int screen_item = s32(c->r[0]);
    uint32_t screen = gfx_record(screen_item, ITEM_SCREEN);
    uint32_t bm = screen ? rd32(screen + SCR_FIRST_BITMAP) : 0;
    c->r[0] = 0;
    if (!bm)
        return;
    uint32_t buf = rd32(bm + BM_BUF);
    int w = s32(rd32(bm + BM_W)), h = s32(rd32(bm + BM_H));
    if (g_front_log) {
        int lit = 0;
        for (int y = 140; y < 230; y++) {
            for (int x = 240; x < 300; x++)
                lit += rd16(pixel_addr(buf, 320, x, y)) != 0;
        }
        fprintf(stderr, "[display] screen %x -> buf %x cardpix=%d\n", screen_item, buf, lit);
    }
    g_front_fb = buf;
    g_front_w = w;
    g_front_h = h;
    uint64_t bytes = snap_bytes(w, h);
    if (!bytes)
        return;
    int slot = snap_next_slot();
    SnapSlot* s = &g_snap[slot];
    mem_read(s->pixels, buf, bytes);
    s->width = w;
    s->height = h;
    s->xs_vis = g_xh_seen;
    if (g_xh_seen) {
        memcpy(s->xs_spr, g_xh_spr, sizeof s->xs_spr);
        s->xs_x = g_xh_x;
        s->xs_y = g_xh_y;
    }
    g_xh_seen = false;
    s->count = g_snap_published.load(std::memory_order_relaxed) + 1;
    g_snap_cur.store(slot, std::memory_order_seq_cst);
    g_snap_published.store(s->count, std::memory_order_release);
    if (g_show_probe)
        g_show_probe();
}

static void h_FillRect(GuestContext* c)
{
    uint32_t bm = gfx_record(s32(c->r[0]), ITEM_BITMAP);
    if (!bm) {
        c->r[0] = uint32_t(-1);
        return;
    }
    uint32_t buf = rd32(bm + BM_BUF);
    int w = s32(rd32(bm + BM_W)), h = s32(rd32(bm + BM_H));
    c->r[0] = 0;
    if (w <= 0 || h <= 0)
        return;  // no pixel lies inside
    uint32_t colour = rd32(c->r[1] + 20) & 0xffff;
    uint32_t rect = c->r[2];
    int left = s32(rd32(rect)), top = s32(rd32(rect + 4));
    int right = s32(rd32(rect + 8)), bottom = s32(rd32(rect + 12));
    // Only the part inside the bitmap is visited: the rest would not be written anyway.
    int x0 = left > 0 ? left : 0, y0 = top > 0 ? top : 0;
    int x1 = right < w - 1 ? right : w - 1, y1 = bottom < h - 1 ? bottom : h - 1;
    for (int y = y0; y <= y1; y++) {
        for (int x = x0; x <= x1; x++)
            wr16(pixel_addr(buf, w, x, y), colour);
    }
}

static void h_SetClipWidth(GuestContext* c)
{
    if (uint32_t bm = gfx_record(s32(c->r[0]), ITEM_BITMAP))
        wr32(bm + BM_CLIP_W, c->r[1]);
    c->r[0] = 0;
}

static void h_SetClipHeight(GuestContext* c)
{
    if (uint32_t bm = gfx_record(s32(c->r[0]), ITEM_BITMAP))
        wr32(bm + BM_CLIP_H, c->r[1]);
    c->r[0] = 0;
}

static void h_SetClipOrigin(GuestContext* c)
{
    if (uint32_t bm = gfx_record(s32(c->r[0]), ITEM_BITMAP)) {
        wr32(bm + BM_CLIP_X, c->r[1]);
        wr32(bm + BM_CLIP_Y, c->r[2]);
    }
    c->r[0] = 0;
}

// Signed 32-bit division truncating towards zero, as the guest computes it. The two cases the
// host cannot divide give a defined value: by 0 the result is 0, the one overflow wraps.
static int32_t div_trunc(int32_t a, int32_t b)
{
    if (b == 0)
        return 0;
    if (b == -1)
        return int32_t(0u - uint32_t(a));
    return a / b;
}

static void h_MapCel(GuestContext* c)
{
    uint32_t ccb = c->r[0], q = c->r[1];
    int32_t w = s32(rd32(ccb + 60)), h = s32(rd32(ccb + 64));
    c->r[0] = 0;
    if (w == 0 || h == 0)
        return;
    uint32_t x0 = rd32(q), y0 = rd32(q + 4), x1 = rd32(q + 8), y1 = rd32(q + 12);
    uint32_t x2 = rd32(q + 16), y2 = rd32(q + 20), x3 = rd32(q + 24), y3 = rd32(q + 28);
    int32_t area = int32_t(uint32_t(w) * uint32_t(h));
    wr32(ccb + 16, (x0 << 16) + 0x8000);
    wr32(ccb + 20, (y0 << 16) + 0x8000);
    wr32(ccb + 24, uint32_t(div_trunc(s32((x1 - x0) << 20), w)));
    wr32(ccb + 28, uint32_t(div_trunc(s32((y1 - y0) << 20), w)));
    wr32(ccb + 32, uint32_t(div_trunc(s32((x3 - x0) << 16), h)));
    wr32(ccb + 36, uint32_t(div_trunc(s32((y3 - y0) << 16), h)));
    wr32(ccb + 40, uint32_t(div_trunc(s32((x2 - x3 - x1 + x0) << 20), area)));
    wr32(ccb + 44, uint32_t(div_trunc(s32((y2 - y3 - y1 + y0) << 20), area)));
}

static void h_DrawCels(GuestContext* c)
{
    c->r[0] = uint32_t(draw_cels_list(s32(c->r[0]), c->r[1]));
}

static void h_DrawScreenCels(GuestContext* c)
{
    uint32_t screen = gfx_record(s32(c->r[0]), ITEM_SCREEN);
    uint32_t bm = screen ? rd32(screen + SCR_FIRST_BITMAP) : 0;
    if (!bm) {
        c->r[0] = uint32_t(-1);
        return;
    }
    c->r[0] = uint32_t(draw_cels_list(s32(rd32(bm + 24)), c->r[1]));
}

static const RegistryRow tab[] = {
    {"CreateScreenGroup", h_CreateScreenGroup},
    {"kDisplayScreen", h_DisplayScreen},
    {"kFillRect", h_FillRect},
    {"kSetClipWidth", h_SetClipWidth},
    {"kSetClipHeight", h_SetClipHeight},
    {"kSetClipOrigin", h_SetClipOrigin},
    {"MapCel", h_MapCel},
    {"kDrawCels", h_DrawCels},
    {"DrawCels", h_DrawCels},
    {"kDrawScreenCels", h_DrawScreenCels},
    {"DrawScreenCels", h_DrawScreenCels},
    {"kAddScreenGroup", h_Zero},
    {"kRemoveScreenGroup", h_Zero},
    {"DeleteScreenGroup", h_Zero},
    {"GetVBLAttrs", h_Zero},
    {"kGetVBLAttrs", h_Zero},
    {"SetVBLAttrs", h_Zero},
    {"kSetVBLAttrs", h_Zero},
    {"kSetScreenColors", h_Zero},
    {"kSetScreenColor", h_Zero},
    {"kResetScreenColors", h_Zero},
    {"kGetFirstDisplayInfo", h_Zero},
    {"kSetCEControl", h_Zero},
    {"kSetCEWatchDog", h_Zero},
    {"kSetReadAddress", h_Zero},
    {"kResetReadAddress", h_Zero},
    {"kSetVDL", h_Zero},
    {"kSubmitVDL", h_Zero},
    {"kModifyVDL", h_Zero},
    {"kEnableHAVG", h_Zero},
    {"kDisableHAVG", h_Zero},
    {"kEnableVAVG", h_Zero},
    {"kDisableVAVG", h_Zero},
    {"SetFGPen", h_Zero},
    {"SetBGPen", h_Zero},
    {"MoveTo", h_Zero},
};

// Set-up.

void hle_gfx_init()
{
    hle_register(tab, int(sizeof tab / sizeof tab[0]));
    wr32(GFX_FOLIO + 112, 0);
    wr32(GFX_FOLIO + 116, g_vbl_count);
    wr32(GFX_FOLIO + 120, 0x03000100);
    wr32(GFX_FOLIO + 124, 0x03000200);
    wr32(GFX_FOLIO + 128, 2048);
    wr32(GFX_FOLIO + 132, 320);
    wr32(GFX_FOLIO + 136, 240);
    wr32(GFX_FOLIO + 196, uint32_t(VBL_US));
    wr32(GFX_FOLIO + 200, 60);
    ev_add(VBL_US, vbl_tick, nullptr);
    g_cel_log = getenv("CEL_LOG") != nullptr;
    g_front_log = getenv("FRONT_LOG") != nullptr;
}
