// The picture decoder: the picture-type dispatch, the palette and raw decoders, the block-coded
// decoder and the 85 block operations that it calls through the game's operation table. All of
// them are recompiled functions of the game image; they make no OS call, reach the picture
// parameters, the colour table and the operation table through words of the image, and write
// straight into a frame buffer in guest memory.
//
// A frame buffer is 320 columns wide in line-pair layout: the word at buffer + 1280 × p + 4 × c
// holds column c of line 2p in its high half and column c of line 2p + 1 in its low half.
//
// Coded pictures (palettes, opcodes, operands, masks) are read byte by byte, so they decode the
// same at any address; the image words, PicParams and the two tables are aligned words; only the
// pixel words of raw pictures come through the ARM's rotating word load.
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "guest/guest.h"

// State.

// Set by the abort operation. Operations are called through rt_call and return to the decoder
// like any other, so the decoder clears the flag on entry and tests it after every call.
static bool g_abort;

// Helpers.

// Words of the game image that hold the addresses of the decoder's records.
constexpr uint32_t COLOUR_TABLE_WORD = 0x20f720;    // 256 pixel words, one per colour byte
constexpr uint32_t PIC_PARAMS_WORD = 0x20f724;      // PicParams
constexpr uint32_t BLOCK_OP_TABLE_WORD = 0x20f728;  // 256 operation addresses, one per opcode

// PicParams: eight words that the dispatcher fills for every picture.
constexpr uint32_t PP_MODE = 0;     // 0 and 1 decode alike; anything else is refused
constexpr uint32_t PP_COLOURS = 4;  // palette count N
constexpr uint32_t PP_BLOCKS = 8;   // blocks per row B
constexpr uint32_t PP_ROWS = 12;    // block rows R
constexpr uint32_t PP_WIDTH = 16;   // W = 8 × B columns
constexpr uint32_t PP_HEIGHT = 20;  // H = 4 × R line pairs
constexpr uint32_t PP_X = 24;       // first column
constexpr uint32_t PP_Y = 28;       // first line pair

constexpr uint32_t TYPE_BLOCK_CODED = 0x81;
constexpr uint32_t TYPE_PALETTE = 0x82;
constexpr uint32_t TYPE_RAW = 0x83;

constexpr int64_t FB_COLUMNS = 320;
constexpr int64_t FB_LINE_PAIRS = 120;
constexpr uint32_t LINE_PAIR_BYTES = 1280;

// The operations lie in the image family by family: the control operations, then the
// whole-block, half-block and quarter-block operations, each family in one run of addresses
// that ends where the next begins; the block-coded decoder follows the last quarter operation.
constexpr uint32_t FIRST_WHOLE_OP = 0x208938;
constexpr uint32_t FIRST_HALF_OP = 0x209b58;
constexpr uint32_t FIRST_QUARTER_OP = 0x20d518;
constexpr uint32_t END_OF_OPS = 0x20f624;

// The result of the drawing operation at a guest address, which tells the area it draws: 4 an
// 8 × 8 block, 2 an 8 × 4 half, 1 a 4 × 4 quarter. 0 for the control operations, which draw
// nothing, and for any other address.
static int drawn_result(uint32_t entry)
{
    if (entry < FIRST_WHOLE_OP || entry >= END_OF_OPS)
        return 0;
    if (entry < FIRST_HALF_OP)
        return 4;
    return entry < FIRST_QUARTER_OP ? 2 : 1;
}

// Whether a picture of the given type, as PicParams describes it, lies inside the 320 × 240
// frame buffer at its position. A block-coded or raw picture covers 8 × B columns of 4 × R line
// pairs, a palette picture B columns of R line pairs. The palette and raw decoders move on by
// 2 × x columns after each row, so their rows land on consecutive line pairs only when the
// picture is centred (2 × x + width = 320); anywhere else they drift, and a tall picture runs
// past the end of the buffer. A block-coded picture without blocks never fits: its decoder's
// counters would borrow from each other and run on far past the picture. A palette or raw
// picture without columns or rows writes nothing wherever it lies, and still decodes: a palette
// picture then only loads its colours for the pictures after it.
static bool fits_frame(uint32_t type)
{
    const uint32_t params = rd32(PIC_PARAMS_WORD);
    const int64_t blocks = rd32(params + PP_BLOCKS);
    const int64_t rows = rd32(params + PP_ROWS);
    const int64_t x = int32_t(rd32(params + PP_X));
    const int64_t y = int32_t(rd32(params + PP_Y));
    if (blocks == 0 || rows == 0)
        return type != TYPE_BLOCK_CODED;
    if (x < 0 || y < 0)
        return false;
    const int64_t width = type == TYPE_PALETTE ? blocks : 8 * blocks;
    const int64_t height = type == TYPE_PALETTE ? rows : 4 * rows;
    if (x + width > FB_COLUMNS || y + height > FB_LINE_PAIRS)
        return false;
    return type == TYPE_BLOCK_CODED || 2 * x + width == FB_COLUMNS;
}

// Loads a picture's palette from the stream at r4 into colour-table entries 0 to N - 1, each a
// big-endian 16-bit pixel, zero-extended into its word; r4 moves past it.
static void load_palette(GuestContext* c, uint32_t params)
{
    const uint32_t colours = rd32(COLOUR_TABLE_WORD);
    const int32_t count = int32_t(rd32(params + PP_COLOURS));
    uint32_t in = c->r[4];
    cmp(c, uint32_t(count), 0);
    if (is_gt(c)) {
        for (int32_t i = 0; i < count; i++, in += 2)
            wr32(colours + 4 * uint32_t(i), rd8(in) << 8 | rd8(in + 1));
    }
    c->r[4] = in;
}

// The call sites of f_f624: the return address of each operation call and the widest area that
// the site takes (the result it accepts at most).
struct CallSite {
    uint32_t ret;
    int widest;
};
constexpr CallSite SITE_BLOCK = {0x20f6a0, 4};         // a block position; opcode in r0
constexpr CallSite SITE_TOP_RIGHT = {0x20f6b8, 1};     // after a top-left quarter; opcode in r1
constexpr CallSite SITE_BOTTOM = {0x20f6d0, 2};        // the bottom half; opcode in r0
constexpr CallSite SITE_BOTTOM_RIGHT = {0x20f6e8, 1};  // after a bottom-left quarter; r1

// Steps of the output pointer within a block: from just past a complete top half to the bottom
// half's first column, and from just past the bottom half back up to the top line pair.
constexpr uint32_t TO_BOTTOM_HALF = 2 * LINE_PAIR_BYTES - 32;
constexpr uint32_t BACK_TO_TOP = 2 * LINE_PAIR_BYTES;

// One operation call of f_f624: reads the opcode at r4 into r0 or r1, loads its entry from the
// operation table (r7) and calls it with r14 = the site's return address. False when the decode
// must end: the abort ran, or the operation would draw an area wider than the site's, which
// reaches past the block and, at the picture's edge, past the frame buffer; such an operation
// is not called (its result would reject the picture anyway).
static bool call_op(GuestContext* c, int opcode_reg, const CallSite& site)
{
    const uint32_t opcode = rd8(c->r[4]);
    c->r[opcode_reg] = opcode;
    c->r[4] += 1;
    const uint32_t entry = rd32(c->r[7] + 4 * opcode);
    if (drawn_result(entry) > site.widest)
        return false;
    bl_ind(c, entry, site.ret);
    return !g_abort;
}

// Every way out of f_f624: the result in r0, r6 to r12 and r13 restored from its frame.
static void leave_block_decoder(GuestContext* c, uint32_t result)
{
    c->r[0] = result;
    pop(c, reg_range(6, 12) | regs(PC));
}

// The block operations. Each draws one area from the output word in r5, reading its operands
// from r4: a whole 8 × 8 block (result 4), an 8 × 4 half (result 2) or a 4 × 4 quarter
// (result 1). The area is cut into rectangular regions, each coloured by one pair (P, Q) of
// colour bytes: a pixel takes the colour of P where its mask bit is 1 and of Q where it is 0.

// One region: its top-left pixel and its size.
struct Region {
    int col, line, cols, lines;
};

// An operation's regions in the order of their colour pairs, which is the raster order of the
// regions' top-left pixels.
struct Regions {
    Region r[8] = {};
    int count = 0;

    constexpr Regions(std::initializer_list<Region> list)
    {
        for (const Region& region : list)
            r[count++] = region;
    }
};

// What a drawing operation draws and where its colours and mask come from. The mask has bit
// cols × line + col for each pixel; a fixed mask is built into the operation, otherwise the
// mask bytes follow the colour pairs (one per line of 8 columns, one per two lines of 4).
struct Shape {
    int cols, lines;
    Regions regions;
    bool fixed_mask = false;
    uint64_t mask = 0;
    bool register_fed = false;  // P and Q are the values in r0 and r1, not colour bytes
};

constexpr int region_at(const Regions& regions, int col, int line)
{
    for (int k = 0; k < regions.count; k++) {
        const Region& r = regions.r[k];
        if (col >= r.col && col < r.col + r.cols && line >= r.line && line < r.line + r.lines)
            return k;
    }
    return -1;
}

// Whether the regions cover every pixel of the area exactly once and come in pair order.
consteval bool tiles_in_pair_order(const Shape& s)
{
    int covered = 0;
    for (int k = 0; k < s.regions.count; k++) {
        const Region& r = s.regions.r[k];
        if (r.cols < 1 || r.lines < 1 || r.col + r.cols > s.cols || r.line + r.lines > s.lines)
            return false;
        covered += r.cols * r.lines;
        const Region& before = s.regions.r[k > 0 ? k - 1 : 0];
        if (k > 0 && (r.line < before.line || (r.line == before.line && r.col <= before.col)))
            return false;
    }
    for (int line = 0; line < s.lines; line++)
        for (int col = 0; col < s.cols; col++)
            if (region_at(s.regions, col, line) < 0)
                return false;
    return covered == s.cols * s.lines;
}

// A fixed mask written as its eight line bytes, line 0 in the top byte (bit 0 of a byte is
// column 0), in the form that Shape keeps.
constexpr uint64_t lines_mask(uint64_t line_bytes)
{
    uint64_t mask = 0;
    for (int line = 0; line < 8; line++)
        mask |= (line_bytes >> (56 - 8 * line) & 0xff) << (8 * line);
    return mask;
}

// The colour of one pixel of the area: its region's P or Q as its mask bit says.
template <Shape S, int Col, int Line>
inline uint32_t pixel(uint64_t mask, const uint32_t* p, const uint32_t* q)
{
    constexpr int k = region_at(S.regions, Col, Line);
    constexpr int bit = S.cols * Line + Col;
    if constexpr (S.fixed_mask)
        return (S.mask >> bit & 1) ? p[k] : q[k];
    else
        return (mask >> bit & 1) ? p[k] : q[k];
}

// Stores word W of the area (row-major over columns and line pairs): the even line's pixel in
// the high half, the odd line's in the low half, without masking either.
template <Shape S, int W>
inline void store_word(uint32_t out, uint64_t mask, const uint32_t* p, const uint32_t* q)
{
    constexpr int col = W % S.cols;
    constexpr int pair = W / S.cols;
    const uint32_t even = pixel<S, col, 2 * pair>(mask, p, q);
    const uint32_t odd = pixel<S, col, 2 * pair + 1>(mask, p, q);
    wr32(out + LINE_PAIR_BYTES * pair + 4 * col, even << 16 | odd);
}

// The body shared by every drawing operation: straight-line code for its shape, each colour
// byte looked up once, each word of the area stored once.
template <Shape S>
inline void draw(GuestContext* c)
{
    static_assert(tiles_in_pair_order(S), "the regions must tile the area in pair order");
    constexpr int pairs = S.regions.count;
    constexpr uint32_t pair_bytes = S.register_fed ? 0 : 2 * pairs;
    constexpr uint32_t mask_bytes = S.fixed_mask ? 0 : S.cols * S.lines / 8;
    const uint32_t in = c->r[4];
    const uint32_t out = c->r[5];
    uint32_t p[pairs];
    uint32_t q[pairs];
    if constexpr (S.register_fed) {
        p[0] = c->r[0];
        q[0] = c->r[1];
    } else {
        const uint32_t colours = c->r[9];
        for (int k = 0; k < pairs; k++) {
            p[k] = rd32(colours + 4 * rd8(in + 2 * k));
            q[k] = rd32(colours + 4 * rd8(in + 2 * k + 1));
        }
    }
    uint64_t mask = 0;
    for (uint32_t i = 0; i < mask_bytes; i++)
        mask |= uint64_t(rd8(in + pair_bytes + i)) << (8 * i);
    [&]<int... W>(std::integer_sequence<int, W...>) {
        (store_word<S, W>(out, mask, p, q), ...);
    }(std::make_integer_sequence<int, S.cols * S.lines / 2>{});
    c->r[0] = S.cols * S.lines / 16;
    c->r[4] = in + pair_bytes + mask_bytes;
    c->r[5] = out + 4 * S.cols;
}

constexpr Regions WHOLE_AREA{{0, 0, 8, 8}};
constexpr uint64_t CHECKERBOARD = 0xAA55AA55AA55AA55;

// The families. A masked block takes P, Q and eight mask bytes; a fixed-pattern block P and Q;
// the register-fed checkerboard nothing; a half K pairs and four mask bytes; a quarter K pairs
// and two mask bytes.
inline void masked_block(GuestContext* c)
{
    draw<Shape{8, 8, WHOLE_AREA}>(c);
}

template <uint64_t LineBytes>
void fixed_block(GuestContext* c)
{
    draw<Shape{8, 8, WHOLE_AREA, true, lines_mask(LineBytes)}>(c);
}

inline void register_block(GuestContext* c)
{
    draw<Shape{8, 8, WHOLE_AREA, true, lines_mask(CHECKERBOARD), true}>(c);
}

template <Regions R>
void half_op(GuestContext* c)
{
    draw<Shape{8, 4, R}>(c);
}

template <Regions R>
void quarter_op(GuestContext* c)
{
    draw<Shape{4, 4, R}>(c);
}

// A skip writes nothing and moves r5 past its area.
template <uint32_t Cols, uint32_t Result>
void skip(GuestContext* c)
{
    c->r[0] = Result;
    c->r[5] += 4 * Cols;
}

// Handlers: the recompiled functions, in the order of their addresses.

// The control operations, called by the block-coded decoder f_f624 through its operation table.
// The abort ends the decode of the picture: f_f624 sees the flag when the call returns and
// leaves with result 0; nothing further is read or written.
void f_88f0(GuestContext*) { g_abort = true; }
void f_88f4(GuestContext* c) { skip<8, 4>(c); }
void f_8900(GuestContext* c) { skip<8, 2>(c); }
void f_890c(GuestContext* c) { skip<4, 1>(c); }

// Repeat prefix: the block code that follows fills n + 2 block positions, n being the low seven
// bits of the opcode that selected this operation. It ORs the count into the pending repeats of
// f_f624's packed counters (r6 bits 16-23), adds one to the positions left so that it takes no
// position itself, and leaves the restart point in r10 just after itself; r5 stays.
void f_8918(GuestContext* c)
{
    const uint32_t n = rd8(c->r[4] - 1) & 0x7f;
    c->r[6] = (c->r[6] | (n + 2) << 16) + 1;
    c->r[10] = c->r[4];
    c->r[0] = 4;
}

// The whole-block operations (result 4), called by f_f624 at a block position. f_8938 takes its
// mask from the operands; the fixed-pattern operations build theirs in, given here as the mask
// bytes of lines 0 to 7; f_8d68 and f_8d7c draw the checkerboard with the values in r0 and r1.
void f_8938(GuestContext* c) { masked_block(c); }
void f_8d10(GuestContext* c) { fixed_block<CHECKERBOARD>(c); }
void f_8d68(GuestContext* c) { register_block(c); }
void f_8d7c(GuestContext* c) { register_block(c); }
void f_8d8c(GuestContext* c) { fixed_block<0xFFFFAA55AA550000>(c); }
void f_8e34(GuestContext* c) { fixed_block<0xFAF5EAD5A854A050>(c); }
void f_8edc(GuestContext* c) { fixed_block<0xE8D4E8D4E8D4E8D4>(c); }
void f_8f84(GuestContext* c) { fixed_block<0xA054AA54AAD5EAF5>(c); }
void f_902c(GuestContext* c) { fixed_block<0x0000AA55AA55FFFF>(c); }
void f_90d4(GuestContext* c) { fixed_block<0x0A052A15AB57AF5F>(c); }
void f_917c(GuestContext* c) { fixed_block<0x2B172B172B172B17>(c); }
void f_9224(GuestContext* c) { fixed_block<0xAF57AB552A552A05>(c); }
void f_92cc(GuestContext* c) { fixed_block<0xAA55AA5500000000>(c); }
void f_9370(GuestContext* c) { fixed_block<0xAA54A850A0408000>(c); }
void f_9400(GuestContext* c) { fixed_block<0xA050A050A050A050>(c); }
void f_9468(GuestContext* c) { fixed_block<0x8000A040A850AA54>(c); }
void f_950c(GuestContext* c) { fixed_block<0x00000000AA55AA55>(c); }
void f_9598(GuestContext* c) { fixed_block<0x000102050A152A55>(c); }
void f_9624(GuestContext* c) { fixed_block<0x0A050A050A050A05>(c); }
void f_968c(GuestContext* c) { fixed_block<0x2A550A1502050001>(c); }
void f_9724(GuestContext* c) { fixed_block<0xFFFFFFFFAA55AA55>(c); }
void f_97c8(GuestContext* c) { fixed_block<0xFEFFFAFDEAF5AAD5>(c); }
void f_9854(GuestContext* c) { fixed_block<0xFAF5FAF5FAF5FAF5>(c); }
void f_98bc(GuestContext* c) { fixed_block<0xAAD5EAF5FAFDFEFF>(c); }
void f_9960(GuestContext* c) { fixed_block<0xAA55AA55FFFFFFFF>(c); }
void f_99ec(GuestContext* c) { fixed_block<0xAB55AF57BF5FFF7F>(c); }
void f_9a70(GuestContext* c) { fixed_block<0xAF5FAF5FAF5FAF5F>(c); }
void f_9ad8(GuestContext* c) { fixed_block<0xFF7FBF5FAF57AB55>(c); }

// The half-block operations (result 2), called by f_f624 for a top or a bottom half. Each lists
// its regions in pair order as {column, line, columns, lines}.
void f_9b58(GuestContext* c) { half_op<Regions{{0,0,8,4}}>(c); }
void f_9d50(GuestContext* c) { half_op<Regions{{0,0,4,4}, {4,0,4,4}}>(c); }
void f_9f58(GuestContext* c) { half_op<Regions{{0,0,4,4}, {4,0,4,2}, {4,2,4,2}}>(c); }
void f_a170(GuestContext* c) { half_op<Regions{{0,0,2,2}, {2,0,2,2}, {4,0,4,4}, {0,2,2,2}, {2,2,2,2}}>(c); }
void f_a3a8(GuestContext* c) { half_op<Regions{{0,0,2,2}, {2,0,2,2}, {4,0,4,4}, {0,2,4,2}}>(c); }
void f_a5d0(GuestContext* c) { half_op<Regions{{0,0,4,4}, {4,0,2,2}, {6,0,2,2}, {4,2,2,2}, {6,2,2,2}}>(c); }
void f_a808(GuestContext* c) { half_op<Regions{{0,0,4,4}, {4,0,2,2}, {6,0,2,2}, {4,2,4,2}}>(c); }
void f_aa30(GuestContext* c) { half_op<Regions{{0,0,4,2}, {4,0,4,4}, {0,2,2,2}, {2,2,2,2}}>(c); }
void f_ac58(GuestContext* c) { half_op<Regions{{0,0,4,4}, {4,0,4,2}, {4,2,2,2}, {6,2,2,2}}>(c); }
void f_ae80(GuestContext* c) { half_op<Regions{{0,0,4,2}, {4,0,4,4}, {0,2,4,2}}>(c); }
void f_b098(GuestContext* c) { half_op<Regions{{0,0,2,2}, {2,0,2,2}, {4,0,2,2}, {6,0,2,2}, {0,2,2,2}, {2,2,2,2}, {4,2,2,2}, {6,2,2,2}}>(c); }
void f_b300(GuestContext* c) { half_op<Regions{{0,0,2,2}, {2,0,2,2}, {4,0,2,2}, {6,0,2,2}, {0,2,2,2}, {2,2,2,2}, {4,2,4,2}}>(c); }
void f_b558(GuestContext* c) { half_op<Regions{{0,0,2,2}, {2,0,2,2}, {4,0,2,2}, {6,0,2,2}, {0,2,4,2}, {4,2,2,2}, {6,2,2,2}}>(c); }
void f_b7b0(GuestContext* c) { half_op<Regions{{0,0,2,2}, {2,0,2,2}, {4,0,2,2}, {6,0,2,2}, {0,2,4,2}, {4,2,4,2}}>(c); }
void f_b9f8(GuestContext* c) { half_op<Regions{{0,0,2,2}, {2,0,2,2}, {4,0,4,2}, {0,2,2,2}, {2,2,2,2}, {4,2,2,2}, {6,2,2,2}}>(c); }
void f_bc50(GuestContext* c) { half_op<Regions{{0,0,2,2}, {2,0,2,2}, {4,0,4,2}, {0,2,2,2}, {2,2,2,2}, {4,2,4,2}}>(c); }
void f_be98(GuestContext* c) { half_op<Regions{{0,0,2,2}, {2,0,2,2}, {4,0,4,2}, {0,2,4,2}, {4,2,2,2}, {6,2,2,2}}>(c); }
void f_c0e0(GuestContext* c) { half_op<Regions{{0,0,2,2}, {2,0,2,2}, {4,0,4,2}, {0,2,4,2}, {4,2,4,2}}>(c); }
void f_c318(GuestContext* c) { half_op<Regions{{0,0,4,2}, {4,0,2,2}, {6,0,2,2}, {0,2,2,2}, {2,2,2,2}, {4,2,2,2}, {6,2,2,2}}>(c); }
void f_c570(GuestContext* c) { half_op<Regions{{0,0,4,2}, {4,0,2,2}, {6,0,2,2}, {0,2,2,2}, {2,2,2,2}, {4,2,4,2}}>(c); }
void f_c7b8(GuestContext* c) { half_op<Regions{{0,0,4,2}, {4,0,2,2}, {6,0,2,2}, {0,2,4,2}, {4,2,2,2}, {6,2,2,2}}>(c); }
void f_ca00(GuestContext* c) { half_op<Regions{{0,0,4,2}, {4,0,2,2}, {6,0,2,2}, {0,2,4,2}, {4,2,4,2}}>(c); }
void f_cc38(GuestContext* c) { half_op<Regions{{0,0,4,2}, {4,0,4,2}, {0,2,2,2}, {2,2,2,2}, {4,2,2,2}, {6,2,2,2}}>(c); }
void f_ce80(GuestContext* c) { half_op<Regions{{0,0,4,2}, {4,0,4,2}, {0,2,2,2}, {2,2,2,2}, {4,2,4,2}}>(c); }
void f_d0b8(GuestContext* c) { half_op<Regions{{0,0,4,2}, {4,0,4,2}, {0,2,4,2}, {4,2,2,2}, {6,2,2,2}}>(c); }
void f_d2f0(GuestContext* c) { half_op<Regions{{0,0,4,2}, {4,0,4,2}, {0,2,4,2}, {4,2,4,2}}>(c); }

// The quarter-block operations (result 1), called by f_f624 for any quarter of a block. Each
// lists its regions in pair order as {column, line, columns, lines}.
void f_d518(GuestContext* c) { quarter_op<Regions{{0,0,2,1}, {2,0,2,2}, {0,1,2,1}, {0,2,4,2}}>(c); }
void f_d64c(GuestContext* c) { quarter_op<Regions{{0,0,2,2}, {2,0,2,1}, {2,1,2,1}, {0,2,4,2}}>(c); }
void f_d780(GuestContext* c) { quarter_op<Regions{{0,0,2,1}, {2,0,2,1}, {0,1,2,1}, {2,1,2,1}, {0,2,4,2}}>(c); }
void f_d8c4(GuestContext* c) { quarter_op<Regions{{0,0,2,2}, {2,0,2,2}, {0,2,4,2}}>(c); }
void f_d9e8(GuestContext* c) { quarter_op<Regions{{0,0,4,2}, {0,2,2,1}, {2,2,2,2}, {0,3,2,1}}>(c); }
void f_db1c(GuestContext* c) { quarter_op<Regions{{0,0,4,2}, {0,2,2,2}, {2,2,2,1}, {2,3,2,1}}>(c); }
void f_dc50(GuestContext* c) { quarter_op<Regions{{0,0,4,2}, {0,2,2,1}, {2,2,2,1}, {0,3,2,1}, {2,3,2,1}}>(c); }
void f_dd94(GuestContext* c) { quarter_op<Regions{{0,0,4,2}, {0,2,2,2}, {2,2,2,2}}>(c); }
void f_deb8(GuestContext* c) { quarter_op<Regions{{0,0,4,2}, {0,2,4,2}}>(c); }
void f_dfcc(GuestContext* c) { quarter_op<Regions{{0,0,4,4}}>(c); }
void f_e0d0(GuestContext* c) { quarter_op<Regions{{0,0,2,1}, {2,0,2,1}, {0,1,2,1}, {2,1,2,1}, {0,2,2,1}, {2,2,2,1}, {0,3,2,1}, {2,3,2,1}}>(c); }
void f_e244(GuestContext* c) { quarter_op<Regions{{0,0,2,1}, {2,0,2,1}, {0,1,2,1}, {2,1,2,1}, {0,2,2,1}, {2,2,2,2}, {0,3,2,1}}>(c); }
void f_e3a8(GuestContext* c) { quarter_op<Regions{{0,0,2,1}, {2,0,2,1}, {0,1,2,1}, {2,1,2,1}, {0,2,2,2}, {2,2,2,1}, {2,3,2,1}}>(c); }
void f_e50c(GuestContext* c) { quarter_op<Regions{{0,0,2,1}, {2,0,2,1}, {0,1,2,1}, {2,1,2,1}, {0,2,2,2}, {2,2,2,2}}>(c); }
void f_e660(GuestContext* c) { quarter_op<Regions{{0,0,2,1}, {2,0,2,2}, {0,1,2,1}, {0,2,2,1}, {2,2,2,1}, {0,3,2,1}, {2,3,2,1}}>(c); }
void f_e7c4(GuestContext* c) { quarter_op<Regions{{0,0,2,1}, {2,0,2,2}, {0,1,2,1}, {0,2,2,1}, {2,2,2,2}, {0,3,2,1}}>(c); }
void f_e918(GuestContext* c) { quarter_op<Regions{{0,0,2,1}, {2,0,2,2}, {0,1,2,1}, {0,2,2,2}, {2,2,2,1}, {2,3,2,1}}>(c); }
void f_ea6c(GuestContext* c) { quarter_op<Regions{{0,0,2,1}, {2,0,2,2}, {0,1,2,1}, {0,2,2,2}, {2,2,2,2}}>(c); }
void f_ebb0(GuestContext* c) { quarter_op<Regions{{0,0,2,2}, {2,0,2,1}, {2,1,2,1}, {0,2,2,1}, {2,2,2,1}, {0,3,2,1}, {2,3,2,1}}>(c); }
void f_ed14(GuestContext* c) { quarter_op<Regions{{0,0,2,2}, {2,0,2,1}, {2,1,2,1}, {0,2,2,1}, {2,2,2,2}, {0,3,2,1}}>(c); }
void f_ee68(GuestContext* c) { quarter_op<Regions{{0,0,2,2}, {2,0,2,1}, {2,1,2,1}, {0,2,2,2}, {2,2,2,1}, {2,3,2,1}}>(c); }
void f_efbc(GuestContext* c) { quarter_op<Regions{{0,0,2,2}, {2,0,2,1}, {2,1,2,1}, {0,2,2,2}, {2,2,2,2}}>(c); }
void f_f100(GuestContext* c) { quarter_op<Regions{{0,0,2,2}, {2,0,2,2}, {0,2,2,1}, {2,2,2,1}, {0,3,2,1}, {2,3,2,1}}>(c); }
void f_f254(GuestContext* c) { quarter_op<Regions{{0,0,2,2}, {2,0,2,2}, {0,2,2,1}, {2,2,2,2}, {0,3,2,1}}>(c); }
void f_f398(GuestContext* c) { quarter_op<Regions{{0,0,2,2}, {2,0,2,2}, {0,2,2,2}, {2,2,2,1}, {2,3,2,1}}>(c); }
void f_f4dc(GuestContext* c) { quarter_op<Regions{{0,0,2,2}, {2,0,2,2}, {0,2,2,2}, {2,2,2,2}}>(c); }

// Decodes a block-coded picture (type 0x81); called by f_f860 with r4 at the coded picture (its
// palette, then the block codes), r5 at the output word of the picture's first column and line
// pair, and PicParams filled. Loads the palette, then walks the B × R blocks in raster order,
// each drawn by one whole-block operation, or by a top and a bottom half, each half by one
// half-block operation or two quarter operations. The state lives in registers, which the
// operations see: r6 the packed counters (bits 24-31 B, 16-23 pending repeats, 8-15 block rows
// left, 0-7 positions left in the row), r7 the operation table, r8 1280 − W, r9 the colour
// table, r10 the restart point of a repeat. Returns 1 in r0, or 0 when the mode is above 1, an
// operation's result does not suit its site, or the abort ran; r4 and r5 are left where the
// decode stopped.
void f_f624(GuestContext* c)
{
    push(c, reg_range(6, 12) | regs(LR));
    g_abort = false;
    const uint32_t params = rd32(PIC_PARAMS_WORD);
    cmp(c, rd32(params + PP_MODE), 1);
    if (is_gt(c))
        return leave_block_decoder(c, 0);
    load_palette(c, params);
    c->r[8] = LINE_PAIR_BYTES - rd32(params + PP_WIDTH);
    c->r[6] = rd32(params + PP_BLOCKS) << 24 | rd32(params + PP_ROWS) << 8;
    c->r[7] = rd32(BLOCK_OP_TABLE_WORD);
    c->r[9] = rd32(COLOUR_TABLE_WORD);
    do {
        c->r[6] |= c->r[6] >> 24;
        do {
            // A pending repeat decodes the block code after the prefix once more.
            tst(c, c->r[6], 0xff0000);
            if (is_ne(c)) {
                c->r[6] -= 0x10000;
                c->r[4] = c->r[10];
            }
            if (!call_op(c, 0, SITE_BLOCK))
                return leave_block_decoder(c, 0);
            cmp(c, c->r[0], 2);
            if (is_le(c)) {
                if (is_lt(c)) {
                    if (!call_op(c, 1, SITE_TOP_RIGHT))
                        return leave_block_decoder(c, 0);
                    cmp(c, c->r[0], 1);
                    if (is_ne(c))
                        return leave_block_decoder(c, 0);
                }
                c->r[5] += TO_BOTTOM_HALF;
                if (!call_op(c, 0, SITE_BOTTOM))
                    return leave_block_decoder(c, 0);
                cmp(c, c->r[0], 2);
                if (is_gt(c))
                    return leave_block_decoder(c, 0);
                if (is_lt(c)) {
                    if (!call_op(c, 1, SITE_BOTTOM_RIGHT))
                        return leave_block_decoder(c, 0);
                    cmp(c, c->r[0], 1);
                    if (is_ne(c))
                        return leave_block_decoder(c, 0);
                }
                c->r[5] -= BACK_TO_TOP;
            }
            c->r[6] -= 1;
            tst(c, c->r[6], 0xff);
        } while (is_ne(c));
        // From just past the row's last block to the first column four line pairs down.
        c->r[5] += 4 * c->r[8];
        c->r[6] -= 0x100;
        tst(c, c->r[6], 0xff00);
    } while (is_ne(c));
    leave_block_decoder(c, 1);
}

// Decodes a palette picture (type 0x82); called by f_f860 with r4 at the coded picture and r5 at
// the output start. Loads the palette as f_f624 does, doubles x in PicParams in place, then
// colours B columns of R line pairs from byte pairs (the first byte the even line, the second
// the odd line), moving on by 2 × x columns after each row. Returns 1, or 0 for a mode above 1.
void f_f72c(GuestContext* c)
{
    push(c, regs(6, LR));
    const uint32_t params = rd32(PIC_PARAMS_WORD);
    cmp(c, rd32(params + PP_MODE), 1);
    if (is_gt(c)) {
        c->r[0] = 0;
        pop(c, regs(6, PC));
        return;
    }
    load_palette(c, params);
    wr32(params + PP_X, 2 * rd32(params + PP_X));
    const uint32_t colours = rd32(COLOUR_TABLE_WORD);
    const uint32_t columns = rd32(params + PP_BLOCKS);
    const uint32_t rows = rd32(params + PP_ROWS);
    const uint32_t row_step = 4 * rd32(params + PP_X);
    for (uint32_t row = 0; row < rows; row++) {
        for (uint32_t col = 0; col < columns; col++) {
            const uint32_t even = rd32(colours + 4 * rd8(c->r[4]));
            const uint32_t odd = rd32(colours + 4 * rd8(c->r[4] + 1));
            wr32(c->r[5], even << 16 | odd);
            c->r[4] += 2;
            c->r[5] += 4;
        }
        c->r[5] += row_step;
    }
    c->r[0] = 1;
    pop(c, regs(6, PC));
}

// Decodes a raw picture (type 0x83); called by f_f860 with r4 at the first pixel word and r5 at
// the output start. Doubles x in PicParams in place, then copies W words per line pair for H
// line pairs, already in the frame buffer's form, moving on by 2 × x columns after each line
// pair. The words are loaded as the ARM loads them, so a record that does not start on a word
// boundary arrives rotated. Returns 1, or 0 for a mode above 1. Keeps no frame.
void f_f7e8(GuestContext* c)
{
    const uint32_t params = rd32(PIC_PARAMS_WORD);
    cmp(c, rd32(params + PP_MODE), 1);
    if (is_gt(c)) {
        c->r[0] = 0;
        return;
    }
    wr32(params + PP_X, 2 * rd32(params + PP_X));
    const int32_t height = int32_t(rd32(params + PP_HEIGHT));
    const int32_t width = int32_t(rd32(params + PP_WIDTH));
    const uint32_t row_step = 4 * rd32(params + PP_X);
    for (int32_t pair = 0; pair < height; pair++) {
        for (int32_t col = 0; col < width; col++) {
            wr32(c->r[5], ldr(c->r[4]));
            c->r[4] += 4;
            c->r[5] += 4;
        }
        c->r[5] += row_step;
    }
    c->r[0] = 1;
}

// Decodes one picture record of the movie into a frame buffer; called by the video player.
// r0 the record (type byte 0, picture header bytes 8 to 11, coded picture from byte 12), r1 the
// frame buffer, r2 the first column or a negative value to centre, r3 the first line or a
// negative value to centre. Fills PicParams from the header (a header whose byte 11 is 0 holds
// B, R and N in bytes 8 to 10 and mode 0), works out the output start and hands the coded
// picture to the decoder of its type. Returns 1 in r0 and r1 when the picture was decoded, 0
// when it was refused; r4 to r11 and r13 are kept.
void f_f860(GuestContext* c)
{
    frame_enter(c, reg_range(0, 3) | reg_range(6, 9), 0x20f870);
    c->r[7] = c->r[4];
    c->r[6] = c->r[5];
    const uint32_t record = c->r[0];
    const uint32_t params = rd32(PIC_PARAMS_WORD);
    const uint32_t type = rd8(record);
    const uint32_t header[4] = {rd8(record + 8), rd8(record + 9), rd8(record + 10),
                                rd8(record + 11)};
    const bool second_layout = header[3] == 0;
    wr32(params + PP_MODE, second_layout ? 0 : header[0]);
    wr32(params + PP_COLOURS, second_layout ? header[2] : header[1]);
    wr32(params + PP_BLOCKS, second_layout ? header[0] : header[2]);
    wr32(params + PP_ROWS, second_layout ? header[1] : header[3]);
    const int32_t width = int32_t(8 * rd32(params + PP_BLOCKS));
    const int32_t height = int32_t(4 * rd32(params + PP_ROWS));
    wr32(params + PP_WIDTH, uint32_t(width));
    wr32(params + PP_HEIGHT, uint32_t(height));
    // Both centrings divide an even number: W is a multiple of 8, H of 4.
    const int32_t x = int32_t(c->r[2]) < 0 ? (int32_t(FB_COLUMNS) - width) / 2 : int32_t(c->r[2]);
    const int32_t y =
        int32_t(c->r[3]) >= 0 ? int32_t(c->r[3]) / 2 : (int32_t(FB_LINE_PAIRS) - height) / 2;
    wr32(params + PP_X, uint32_t(x));
    wr32(params + PP_Y, uint32_t(y));
    c->r[5] = c->r[1] + LINE_PAIR_BYTES * uint32_t(y) + 4 * uint32_t(x);
    c->r[4] = record + 12;
    c->r[1] = 0;
    c->r[0] = 0;
    // A picture that does not fit the frame buffer at its position is refused before anything
    // is written: the decoders neither clip nor check, and would write over whatever follows.
    const bool known = type == TYPE_BLOCK_CODED || type == TYPE_PALETTE || type == TYPE_RAW;
    if (known && fits_frame(type)) {
        if (type == TYPE_BLOCK_CODED)
            bl(c, f_f624, 0x20f95c);
        else if (type == TYPE_PALETTE)
            bl(c, f_f72c, 0x20f964);
        else
            bl(c, f_f7e8, 0x20f954);
    }
    c->r[1] = c->r[0];
    c->r[4] = c->r[7];
    c->r[5] = c->r[6];
    frame_leave(c, reg_range(6, 9));
}
