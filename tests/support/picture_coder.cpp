/*
 * Holds a table of block-drawing operations, makes random coded pictures from them, and renders
 * such pictures independently so that a test can compare the guest decoder's frame with a
 * reference. An OpTable maps opcode bytes to operations; random_picture builds a tree of block
 * codes through it, encode_blocks turns the tree into bytes, and reference_render walks the same
 * tree into a frame. The same OpTable must serve the picture, the guest installation and the
 * reference. The frame holds 320 words per line pair, each word carrying two pixels one above the
 * other. Misuse of the helpers aborts the process.
 */
#include "tests/support/picture_coder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "guest/guest.h"
#include "runtime/rt_core.h"

namespace {

// The operations as their documentation lists them: for the fixed and register-fed blocks the
// mask bytes of lines 0 to 7, for halves and quarters the regions in pair order, then the
// colour pairs and operand bytes.
struct OpRow {
    uint32_t guest;
    OpKind kind;
    const char* layout;
    int pairs;
    // The total after the opcode, colour pairs included. What exceeds two bytes per pair is mask:
    // 8 bytes for the masked block, 4 for a half, 2 for a quarter. A half with 5 pairs thus has 10
    // + 4 = 14.
    int operand_bytes;
};

// Row order matters: standard_op_table hands out opcodes in this order. shuffled_op_table also
// relies on there being 84 rows besides the repeat.
const OpRow op_rows[] = {
    {0x2088f0, OpKind::Abort, "", 0, 0},
    {0x2088f4, OpKind::SkipBlock, "", 0, 0},
    {0x208900, OpKind::SkipHalf, "", 0, 0},
    {0x20890c, OpKind::SkipQuarter, "", 0, 0},
    {0x208918, OpKind::Repeat, "", 0, 0},
    {0x208938, OpKind::MaskedBlock, "", 1, 10},
    {0x208d10, OpKind::FixedBlock, "AA 55 AA 55 AA 55 AA 55", 1, 2},
    {0x208d68, OpKind::RegisterBlock, "AA 55 AA 55 AA 55 AA 55", 0, 0},
    {0x208d7c, OpKind::RegisterBlock, "AA 55 AA 55 AA 55 AA 55", 0, 0},
    {0x208d8c, OpKind::FixedBlock, "FF FF AA 55 AA 55 00 00", 1, 2},
    {0x208e34, OpKind::FixedBlock, "FA F5 EA D5 A8 54 A0 50", 1, 2},
    {0x208edc, OpKind::FixedBlock, "E8 D4 E8 D4 E8 D4 E8 D4", 1, 2},
    {0x208f84, OpKind::FixedBlock, "A0 54 AA 54 AA D5 EA F5", 1, 2},
    {0x20902c, OpKind::FixedBlock, "00 00 AA 55 AA 55 FF FF", 1, 2},
    {0x2090d4, OpKind::FixedBlock, "0A 05 2A 15 AB 57 AF 5F", 1, 2},
    {0x20917c, OpKind::FixedBlock, "2B 17 2B 17 2B 17 2B 17", 1, 2},
    {0x209224, OpKind::FixedBlock, "AF 57 AB 55 2A 55 2A 05", 1, 2},
    {0x2092cc, OpKind::FixedBlock, "AA 55 AA 55 00 00 00 00", 1, 2},
    {0x209370, OpKind::FixedBlock, "AA 54 A8 50 A0 40 80 00", 1, 2},
    {0x209400, OpKind::FixedBlock, "A0 50 A0 50 A0 50 A0 50", 1, 2},
    {0x209468, OpKind::FixedBlock, "80 00 A0 40 A8 50 AA 54", 1, 2},
    {0x20950c, OpKind::FixedBlock, "00 00 00 00 AA 55 AA 55", 1, 2},
    {0x209598, OpKind::FixedBlock, "00 01 02 05 0A 15 2A 55", 1, 2},
    {0x209624, OpKind::FixedBlock, "0A 05 0A 05 0A 05 0A 05", 1, 2},
    {0x20968c, OpKind::FixedBlock, "2A 55 0A 15 02 05 00 01", 1, 2},
    {0x209724, OpKind::FixedBlock, "FF FF FF FF AA 55 AA 55", 1, 2},
    {0x2097c8, OpKind::FixedBlock, "FE FF FA FD EA F5 AA D5", 1, 2},
    {0x209854, OpKind::FixedBlock, "FA F5 FA F5 FA F5 FA F5", 1, 2},
    {0x2098bc, OpKind::FixedBlock, "AA D5 EA F5 FA FD FE FF", 1, 2},
    {0x209960, OpKind::FixedBlock, "AA 55 AA 55 FF FF FF FF", 1, 2},
    {0x2099ec, OpKind::FixedBlock, "AB 55 AF 57 BF 5F FF 7F", 1, 2},
    {0x209a70, OpKind::FixedBlock, "AF 5F AF 5F AF 5F AF 5F", 1, 2},
    {0x209ad8, OpKind::FixedBlock, "FF 7F BF 5F AF 57 AB 55", 1, 2},
    {0x209b58, OpKind::Half, "(0,0) 8x4", 1, 6},
    {0x209d50, OpKind::Half, "(0,0) 4x4; (4,0) 4x4", 2, 8},
    {0x209f58, OpKind::Half, "(0,0) 4x4; (4,0) 4x2; (4,2) 4x2", 3, 10},
    {0x20a170, OpKind::Half, "(0,0) 2x2; (2,0) 2x2; (4,0) 4x4; (0,2) 2x2; (2,2) 2x2", 5, 14},
    {0x20a3a8, OpKind::Half, "(0,0) 2x2; (2,0) 2x2; (4,0) 4x4; (0,2) 4x2", 4, 12},
    {0x20a5d0, OpKind::Half, "(0,0) 4x4; (4,0) 2x2; (6,0) 2x2; (4,2) 2x2; (6,2) 2x2", 5, 14},
    {0x20a808, OpKind::Half, "(0,0) 4x4; (4,0) 2x2; (6,0) 2x2; (4,2) 4x2", 4, 12},
    {0x20aa30, OpKind::Half, "(0,0) 4x2; (4,0) 4x4; (0,2) 2x2; (2,2) 2x2", 4, 12},
    {0x20ac58, OpKind::Half, "(0,0) 4x4; (4,0) 4x2; (4,2) 2x2; (6,2) 2x2", 4, 12},
    {0x20ae80, OpKind::Half, "(0,0) 4x2; (4,0) 4x4; (0,2) 4x2", 3, 10},
    {0x20b098, OpKind::Half, "(0,0) 2x2; (2,0) 2x2; (4,0) 2x2; (6,0) 2x2; (0,2) 2x2; (2,2) 2x2; (4,2) 2x2; (6,2) 2x2", 8, 20},
    {0x20b300, OpKind::Half, "(0,0) 2x2; (2,0) 2x2; (4,0) 2x2; (6,0) 2x2; (0,2) 2x2; (2,2) 2x2; (4,2) 4x2", 7, 18},
    {0x20b558, OpKind::Half, "(0,0) 2x2; (2,0) 2x2; (4,0) 2x2; (6,0) 2x2; (0,2) 4x2; (4,2) 2x2; (6,2) 2x2", 7, 18},
    {0x20b7b0, OpKind::Half, "(0,0) 2x2; (2,0) 2x2; (4,0) 2x2; (6,0) 2x2; (0,2) 4x2; (4,2) 4x2", 6, 16},
    {0x20b9f8, OpKind::Half, "(0,0) 2x2; (2,0) 2x2; (4,0) 4x2; (0,2) 2x2; (2,2) 2x2; (4,2) 2x2; (6,2) 2x2", 7, 18},
    {0x20bc50, OpKind::Half, "(0,0) 2x2; (2,0) 2x2; (4,0) 4x2; (0,2) 2x2; (2,2) 2x2; (4,2) 4x2", 6, 16},
    {0x20be98, OpKind::Half, "(0,0) 2x2; (2,0) 2x2; (4,0) 4x2; (0,2) 4x2; (4,2) 2x2; (6,2) 2x2", 6, 16},
    {0x20c0e0, OpKind::Half, "(0,0) 2x2; (2,0) 2x2; (4,0) 4x2; (0,2) 4x2; (4,2) 4x2", 5, 14},
    {0x20c318, OpKind::Half, "(0,0) 4x2; (4,0) 2x2; (6,0) 2x2; (0,2) 2x2; (2,2) 2x2; (4,2) 2x2; (6,2) 2x2", 7, 18},
    {0x20c570, OpKind::Half, "(0,0) 4x2; (4,0) 2x2; (6,0) 2x2; (0,2) 2x2; (2,2) 2x2; (4,2) 4x2", 6, 16},
    {0x20c7b8, OpKind::Half, "(0,0) 4x2; (4,0) 2x2; (6,0) 2x2; (0,2) 4x2; (4,2) 2x2; (6,2) 2x2", 6, 16},
    {0x20ca00, OpKind::Half, "(0,0) 4x2; (4,0) 2x2; (6,0) 2x2; (0,2) 4x2; (4,2) 4x2", 5, 14},
    {0x20cc38, OpKind::Half, "(0,0) 4x2; (4,0) 4x2; (0,2) 2x2; (2,2) 2x2; (4,2) 2x2; (6,2) 2x2", 6, 16},
    {0x20ce80, OpKind::Half, "(0,0) 4x2; (4,0) 4x2; (0,2) 2x2; (2,2) 2x2; (4,2) 4x2", 5, 14},
    {0x20d0b8, OpKind::Half, "(0,0) 4x2; (4,0) 4x2; (0,2) 4x2; (4,2) 2x2; (6,2) 2x2", 5, 14},
    {0x20d2f0, OpKind::Half, "(0,0) 4x2; (4,0) 4x2; (0,2) 4x2; (4,2) 4x2", 4, 12},
    {0x20d518, OpKind::Quarter, "(0,0) 2x1; (2,0) 2x2; (0,1) 2x1; (0,2) 4x2", 4, 10},
    {0x20d64c, OpKind::Quarter, "(0,0) 2x2; (2,0) 2x1; (2,1) 2x1; (0,2) 4x2", 4, 10},
    {0x20d780, OpKind::Quarter, "(0,0) 2x1; (2,0) 2x1; (0,1) 2x1; (2,1) 2x1; (0,2) 4x2", 5, 12},
    {0x20d8c4, OpKind::Quarter, "(0,0) 2x2; (2,0) 2x2; (0,2) 4x2", 3, 8},
    {0x20d9e8, OpKind::Quarter, "(0,0) 4x2; (0,2) 2x1; (2,2) 2x2; (0,3) 2x1", 4, 10},
    {0x20db1c, OpKind::Quarter, "(0,0) 4x2; (0,2) 2x2; (2,2) 2x1; (2,3) 2x1", 4, 10},
    {0x20dc50, OpKind::Quarter, "(0,0) 4x2; (0,2) 2x1; (2,2) 2x1; (0,3) 2x1; (2,3) 2x1", 5, 12},
    {0x20dd94, OpKind::Quarter, "(0,0) 4x2; (0,2) 2x2; (2,2) 2x2", 3, 8},
    {0x20deb8, OpKind::Quarter, "(0,0) 4x2; (0,2) 4x2", 2, 6},
    {0x20dfcc, OpKind::Quarter, "(0,0) 4x4", 1, 4},
    {0x20e0d0, OpKind::Quarter, "(0,0) 2x1; (2,0) 2x1; (0,1) 2x1; (2,1) 2x1; (0,2) 2x1; (2,2) 2x1; (0,3) 2x1; (2,3) 2x1", 8, 18},
    {0x20e244, OpKind::Quarter, "(0,0) 2x1; (2,0) 2x1; (0,1) 2x1; (2,1) 2x1; (0,2) 2x1; (2,2) 2x2; (0,3) 2x1", 7, 16},
    {0x20e3a8, OpKind::Quarter, "(0,0) 2x1; (2,0) 2x1; (0,1) 2x1; (2,1) 2x1; (0,2) 2x2; (2,2) 2x1; (2,3) 2x1", 7, 16},
    {0x20e50c, OpKind::Quarter, "(0,0) 2x1; (2,0) 2x1; (0,1) 2x1; (2,1) 2x1; (0,2) 2x2; (2,2) 2x2", 6, 14},
    {0x20e660, OpKind::Quarter, "(0,0) 2x1; (2,0) 2x2; (0,1) 2x1; (0,2) 2x1; (2,2) 2x1; (0,3) 2x1; (2,3) 2x1", 7, 16},
    {0x20e7c4, OpKind::Quarter, "(0,0) 2x1; (2,0) 2x2; (0,1) 2x1; (0,2) 2x1; (2,2) 2x2; (0,3) 2x1", 6, 14},
    {0x20e918, OpKind::Quarter, "(0,0) 2x1; (2,0) 2x2; (0,1) 2x1; (0,2) 2x2; (2,2) 2x1; (2,3) 2x1", 6, 14},
    {0x20ea6c, OpKind::Quarter, "(0,0) 2x1; (2,0) 2x2; (0,1) 2x1; (0,2) 2x2; (2,2) 2x2", 5, 12},
    {0x20ebb0, OpKind::Quarter, "(0,0) 2x2; (2,0) 2x1; (2,1) 2x1; (0,2) 2x1; (2,2) 2x1; (0,3) 2x1; (2,3) 2x1", 7, 16},
    {0x20ed14, OpKind::Quarter, "(0,0) 2x2; (2,0) 2x1; (2,1) 2x1; (0,2) 2x1; (2,2) 2x2; (0,3) 2x1", 6, 14},
    {0x20ee68, OpKind::Quarter, "(0,0) 2x2; (2,0) 2x1; (2,1) 2x1; (0,2) 2x2; (2,2) 2x1; (2,3) 2x1", 6, 14},
    {0x20efbc, OpKind::Quarter, "(0,0) 2x2; (2,0) 2x1; (2,1) 2x1; (0,2) 2x2; (2,2) 2x2", 5, 12},
    {0x20f100, OpKind::Quarter, "(0,0) 2x2; (2,0) 2x2; (0,2) 2x1; (2,2) 2x1; (0,3) 2x1; (2,3) 2x1", 6, 14},
    {0x20f254, OpKind::Quarter, "(0,0) 2x2; (2,0) 2x2; (0,2) 2x1; (2,2) 2x2; (0,3) 2x1", 5, 12},
    {0x20f398, OpKind::Quarter, "(0,0) 2x2; (2,0) 2x2; (0,2) 2x2; (2,2) 2x1; (2,3) 2x1", 5, 12},
    {0x20f4dc, OpKind::Quarter, "(0,0) 2x2; (2,0) 2x2; (0,2) 2x2; (2,2) 2x2", 4, 10},
};

// Being noreturn, it can end a branch of a function that must return a value, as in
// reference_pixel.
[[noreturn]] void misuse(const char* what)
{
    fprintf(stderr, "picture coder: %s\n", what);
    abort();
}

BlockOpInfo make_info(const OpRow& row)
{
    BlockOpInfo op{};
    op.guest = row.guest;
    op.kind = row.kind;
    char name[16];
    // The name is the address's offset from 0x200000 in hex, so 0x208d10 becomes f_8d10.
    snprintf(name, sizeof name, "f_%x", row.guest - 0x200000);
    op.name = name;
    op.pairs = row.pairs;
    op.operand_bytes = row.operand_bytes;
    switch (row.kind) {
    case OpKind::Abort:
    case OpKind::Repeat:
        // Neither covers an area, so cols and lines stay 0. The repeat shares the result 4 with
        // whole blocks, which is why code that looks for whole blocks must test more than the
        // result.
        op.result = row.kind == OpKind::Repeat ? 4 : 0;
        break;
    case OpKind::SkipBlock:
    case OpKind::MaskedBlock:
    case OpKind::FixedBlock:
    case OpKind::RegisterBlock:
        // The result counts the 4x4 quarters of a block that the operation accounts for: 4 here, 2
        // for a half, 1 for a quarter.
        op.result = 4, op.cols = 8, op.lines = 8;
        break;
    case OpKind::SkipHalf:
    case OpKind::Half:
        op.result = 2, op.cols = 8, op.lines = 4;
        break;
    case OpKind::SkipQuarter:
    case OpKind::Quarter:
        op.result = 1, op.cols = 4, op.lines = 4;
        break;
    }
    if (row.kind == OpKind::FixedBlock || row.kind == OpKind::RegisterBlock) {
        const char* s = row.layout;
        for (uint8_t& line : op.fixed) {
            unsigned byte;
            int used;
            // %n stores the characters consumed, leading blank included, and does not count as a
            // conversion, so one successful byte gives 1.
            if (sscanf(s, " %2x%n", &byte, &used) != 1)
                misuse("bad mask bytes");
            line = uint8_t(byte);
            s += used;
        }
    }
    if (row.kind == OpKind::Half || row.kind == OpKind::Quarter) {
        const char* s = row.layout;
        OpRegion r;
        int used;
        while (sscanf(s, " (%d,%d) %dx%d%n", &r.col, &r.line, &r.cols, &r.lines, &used) == 4) {
            op.regions.push_back(r);
            s += used;
            if (*s == ';')
                s++;
        }
        // Text left over means that a region did not parse, so a mistyped row cannot silently lose
        // its last regions.
        if (*s != 0)
            misuse("bad region list");
    }
    return op;
}

}  // namespace

// Block operations.

const std::vector<BlockOpInfo>& block_ops()
{
    // Built once, on first use, and not changed afterwards, so references and pointers into it
    // stay valid for the rest of the run.
    static const std::vector<BlockOpInfo> ops = [] {
        std::vector<BlockOpInfo> list;
        for (const OpRow& row : op_rows)
            list.push_back(make_info(row));
        return list;
    }();
    return ops;
}

// Returns null for an address that is not the start of a listed operation.
const BlockOpInfo* block_op(uint32_t guest)
{
    for (const BlockOpInfo& op : block_ops())
        if (op.guest == guest)
            return &op;
    return nullptr;
}

// The skips have a size in cols and lines but leave the frame alone, so the size cannot stand in
// for this test.
bool draws(const BlockOpInfo& op)
{
    switch (op.kind) {
    case OpKind::MaskedBlock:
    case OpKind::FixedBlock:
    case OpKind::RegisterBlock:
    case OpKind::Half:
    case OpKind::Quarter:
        return true;
    default:
        return false;
    }
}

// The synthetic game image.

const BlockOpInfo& OpTable::op(uint8_t opcode) const
{
    const BlockOpInfo* info = block_op(entry[opcode]);
    if (!info)
        misuse("opcode without an operation");
    return *info;
}

// The opcodes come in ascending order. The list is empty when the table lacks the operation, and
// may hold several when opcodes share one.
std::vector<uint8_t> OpTable::opcodes(uint32_t guest) const
{
    std::vector<uint8_t> list;
    for (int opcode = 0; opcode < 256; opcode++)
        if (entry[opcode] == guest)
            list.push_back(uint8_t(opcode));
    return list;
}

static constexpr uint32_t REPEAT_OP = 0x208918;

static std::vector<uint32_t> ops_where(bool (*keep)(const BlockOpInfo&))
{
    std::vector<uint32_t> list;
    for (const BlockOpInfo& op : block_ops())
        if (keep(op))
            list.push_back(op.guest);
    return list;
}

// Opcodes 0 to 83 take each operation but the repeat once, in row order. Opcodes 84 to 127 go
// through the drawing operations again from the first, so 84 is the masked block, and 128 to 255
// are all the repeat.
OpTable standard_op_table()
{
    OpTable table;
    const std::vector<uint32_t> singles =
        ops_where([](const BlockOpInfo& op) { return op.kind != OpKind::Repeat; });
    const std::vector<uint32_t> drawing = ops_where(draws);
    for (size_t i = 0; i < singles.size(); i++)
        table.entry[i] = singles[i];
    for (size_t i = singles.size(); i < 128; i++)
        table.entry[i] = drawing[(i - singles.size()) % drawing.size()];
    for (int i = 128; i < 256; i++)
        table.entry[i] = REPEAT_OP;
    return table;
}

OpTable shuffled_op_table(std::mt19937& rng)
{
    std::vector<uint32_t> low =
        ops_where([](const BlockOpInfo& op) { return op.kind != OpKind::Repeat; });
    // Puts the repeat at four opcodes below 128 too, so a decoder that tells prefixes by the top
    // bit instead of by the table is caught.
    for (int i = 0; i < 4; i++)
        low.push_back(REPEAT_OP);
    // Fills the 88 entries up to 128 with second uses. The index stops at 84 so that the four
    // repeats just added are not drawn again.
    while (low.size() < 128)
        low.push_back(low[rng() % 84]);
    std::shuffle(low.begin(), low.end(), rng);
    OpTable table;
    for (int i = 0; i < 128; i++)
        table.entry[i] = low[i];
    for (int i = 128; i < 256; i++)
        table.entry[i] = REPEAT_OP;
    return table;
}

void install_picture_guest(const OpTable& table, const std::array<uint32_t, 256>& colours)
{
    // These three words are the pointers through which the guest code reaches the tables, so they
    // must be in place before any of it runs.
    wr32(0x20f720, TEST_COLOUR_TABLE);
    wr32(0x20f724, TEST_PIC_PARAMS);
    wr32(0x20f728, TEST_OP_TABLE);
    for (int i = 0; i < 256; i++) {
        wr32(TEST_OP_TABLE + 4 * i, table.entry[i]);
        wr32(TEST_COLOUR_TABLE + 4 * i, colours[i]);
    }
}

std::array<uint32_t, 256> distinct_colours(std::mt19937& rng)
{
    std::array<uint32_t, 256> colours;
    std::set<uint32_t> seen;
    for (uint32_t& colour : colours) {
        // A value seen before is drawn again. With 32768 possible values for 256 entries this ends
        // quickly, and a wrong colour index then always shows as a wrong pixel value.
        do
            colour = rng() & 0x7fff;
        while (!seen.insert(colour).second);
    }
    return colours;
}

// The fifth and sixth words are derived: the width in pixels and the height in line pairs. 10
// blocks by 5 rows gives 80 and 20. A negative x or y is stored in two's complement.
void put_pic_params(uint32_t mode, uint32_t colours, uint32_t blocks, uint32_t rows, int32_t x,
                    int32_t y)
{
    const uint32_t words[8] = {mode, colours, blocks, rows, 8 * blocks, 4 * rows, uint32_t(x),
                               uint32_t(y)};
    for (int i = 0; i < 8; i++)
        wr32(TEST_PIC_PARAMS + 4 * i, words[i]);
}

// Pictures as trees of block codes.

std::vector<uint8_t> encode_blocks(const BlockPicture& picture)
{
    // The order of palette, prefixes, opcode and operands must agree with how reference_render
    // counts its offset, or the consumed length will not match these bytes.
    std::vector<uint8_t> out;
    for (uint16_t pixel : picture.palette) {
        // High byte first: 0x1234 is written as 12 34.
        out.push_back(uint8_t(pixel >> 8));
        out.push_back(uint8_t(pixel));
    }
    for (const BlockItem& item : picture.items) {
        out.insert(out.end(), item.prefixes.begin(), item.prefixes.end());
        for (const OpUse& use : item.ops) {
            out.push_back(use.opcode);
            out.insert(out.end(), use.operands.begin(), use.operands.end());
        }
    }
    return out;
}

std::vector<uint8_t> picture_record(uint8_t type, std::array<uint8_t, 4> header,
                                    const std::vector<uint8_t>& coded)
{
    // Channel, payload length and timecode: the decoder never reads them.
    std::vector<uint8_t> record(12 + coded.size(), 0x5a);
    // Byte 0 is the type, bytes 8 to 11 the header and the coded picture starts at 12; the bytes
    // between keep the 0x5a filler.
    record[0] = type;
    std::copy(header.begin(), header.end(), record.begin() + 8);
    std::copy(coded.begin(), coded.end(), record.begin() + 12);
    return record;
}

// The generator is drawn from in a fixed sequence: opcode, colours, mask form, mask bytes.
// Reordering these steps changes the pictures that a given seed produces.
OpUse random_use(std::mt19937& rng, const OpTable& table, uint32_t guest)
{
    const std::vector<uint8_t> choices = table.opcodes(guest);
    if (choices.empty())
        misuse("operation not in the table");
    const BlockOpInfo& op = *block_op(guest);
    OpUse use{choices[rng() % choices.size()], {}};
    // Distinct colour bytes, so that a pair or region taken for another shows.
    std::set<uint8_t> taken;
    while (int(use.operands.size()) < 2 * op.pairs) {
        const uint8_t colour = uint8_t(rng());
        if (taken.insert(colour).second)
            use.operands.push_back(colour);
    }
    const int mask_bytes = op.operand_bytes - 2 * op.pairs;
    // One use in eight gets an all-zero mask and one in eight an all-ones mask, cases that random
    // bytes would rarely give. All mask bytes of a use share the form.
    const uint32_t form = rng() % 8;
    for (int i = 0; i < mask_bytes; i++)
        use.operands.push_back(form == 0 ? 0x00 : form == 1 ? 0xff : uint8_t(rng()));
    return use;
}

BlockPicture random_picture(std::mt19937& rng, const OpTable& table, int blocks, int rows,
                            const BlockMix& mix)
{
    // Testing draws as well as the result keeps the repeat and the whole-block skip out of this
    // family. The three families are static because they depend on the operation list, not on the
    // table passed in.
    static const std::vector<uint32_t> whole = ops_where([](const BlockOpInfo& op) {
        return op.result == 4 && draws(op);
    });
    static const std::vector<uint32_t> halves = ops_where([](const BlockOpInfo& op) {
        return op.kind == OpKind::Half || op.kind == OpKind::SkipHalf;
    });
    static const std::vector<uint32_t> quarters = ops_where([](const BlockOpInfo& op) {
        return op.kind == OpKind::Quarter || op.kind == OpKind::SkipQuarter;
    });
    const std::vector<uint8_t> repeats = table.opcodes(REPEAT_OP);
    auto pick = [&](const std::vector<uint32_t>& family) {
        return random_use(rng, table, family[rng() % family.size()]);
    };
    // Mostly short repeats, now and then one of any length.
    auto prefix = [&]() {
        // Opcodes whose low seven bits are below 6 repeat 2 to 7 times and are taken at once; a
        // longer one is taken one time in sixteen, so that a single item seldom fills the picture.
        for (;;) {
            const uint8_t opcode = repeats[rng() % repeats.size()];
            if ((opcode & 0x7f) < 6 || rng() % 16 == 0)
                return opcode;
        }
    };

    BlockPicture picture;
    picture.blocks = blocks;
    picture.rows = rows;
    // The weights are relative and need not add up to 100, but their sum must be above zero
    // because it is used as a divisor below.
    const int total = mix.skip_blocks + mix.whole_blocks + mix.split_blocks;
    int filled = 0;
    // The last item may repeat past the end of the picture. reference_render cuts such a run off
    // at the last position.
    while (filled < blocks * rows) {
        BlockItem item;
        int copies = 1;
        // A table without a repeat opcode yields items without prefixes, as prefix() would have
        // nothing to choose from.
        if (!repeats.empty() && int(rng() % 100) < mix.repeat_percent) {
            item.prefixes.push_back(prefix());
            copies = (item.prefixes[0] & 0x7f) + 2;
            if (rng() % 5 == 0) {
                item.prefixes.push_back(prefix());
                // The second count is ORed into the copies still due after the first, and the rule
                // must match the one in reference_render. Prefixes 0x80 and 0x82 give 2, then (2 -
                // 1) | 4 = 5.
                copies = (copies - 1) | ((item.prefixes[1] & 0x7f) + 2);
            }
        }
        const int form = int(rng() % uint32_t(total));
        if (form < mix.skip_blocks) {
            item.ops.push_back(random_use(rng, table, 0x2088f4));
        } else if (form < mix.skip_blocks + mix.whole_blocks) {
            item.ops.push_back(pick(whole));
        } else {
            // The top half comes first, then the bottom one. Each is either one half operation or
            // two quarters, left then right, so a split block has two to four operations.
            for (int half = 0; half < 2; half++) {
                if (int(rng() % 100) < mix.half_percent) {
                    item.ops.push_back(pick(halves));
                } else {
                    item.ops.push_back(pick(quarters));
                    item.ops.push_back(pick(quarters));
                }
            }
        }
        picture.items.push_back(item);
        filled += copies;
    }
    return picture;
}

// The reference renderer.

namespace {

// The value of pixel (col, line) of the area drawn by a use of op.
uint32_t reference_pixel(const BlockOpInfo& op, const OpUse& use,
                         const std::array<uint32_t, 256>& colours, int col, int line, uint32_t r0,
                         uint32_t r1)
{
    const std::vector<uint8_t>& b = use.operands;
    switch (op.kind) {
    case OpKind::MaskedBlock:
        // Bit 0 of a mask byte is the leftmost column. A set bit takes the pair's first colour, a
        // clear one the second.
        return colours[(b[2 + line] >> col & 1) ? b[0] : b[1]];
    case OpKind::FixedBlock:
        return colours[(op.fixed[line] >> col & 1) ? b[0] : b[1]];
    case OpKind::RegisterBlock:
        // The register values are the pixels themselves and do not pass through the colour table.
        return (op.fixed[line] >> col & 1) ? r0 : r1;
    case OpKind::Half:
    case OpKind::Quarter: {
        // Looks for the region that holds the pixel; its index is also the index of its colour
        // pair. In "(0,0) 4x4; (4,0) 4x4" the pixel at column 5 falls in region 1, whose colours
        // are operand bytes 2 and 3.
        size_t k = 0;
        while (k < op.regions.size() &&
               !(col >= op.regions[k].col && col < op.regions[k].col + op.regions[k].cols &&
                 line >= op.regions[k].line && line < op.regions[k].line + op.regions[k].lines))
            k++;
        if (k == op.regions.size())
            misuse("pixel outside every region");
        // A half has one mask byte per line; a quarter one per two lines, the upper line in
        // bits 0 to 3.
        const bool set = op.kind == OpKind::Half
                             ? (b[2 * op.pairs + line] >> col & 1)
                             : (b[2 * op.pairs + line / 2] >> ((line % 2) * 4 + col) & 1);
        return colours[set ? b[2 * k] : b[2 * k + 1]];
    }
    default:
        misuse("not a drawing operation");
    }
}

// Walks block codes as the decoder would, carrying the offset and r1 from one block to the next. A
// negative index or a false return means that the decode ends there, which is a valid outcome to
// compare; a malformed tree aborts instead.
struct Renderer {
    const OpTable& table;
    std::array<uint32_t, 256>& colours;
    std::vector<uint32_t>& frame;
    ReferenceResult& result;
    // The r1 that a register-fed block draws with. It changes when a half starts with a quarter
    // and then keeps its value across blocks and copies.
    uint32_t r1;
    uint32_t offset = 0;  // next byte of the coded picture

    // One operation at a site that takes areas up to `widest`: its result, or -1 when the decode
    // ends there (the abort, or a drawing operation too wide for the site, which is not called).
    int call(const std::vector<OpUse>& ops, size_t i, int x0, int y0, int widest)
    {
        if (i >= ops.size())
            misuse("block code too short");
        const OpUse& use = ops[i];
        const BlockOpInfo& op = table.op(use.opcode);
        // The opcode counts as consumed even if its operation is then refused; the operands count
        // only once the operation has run.
        offset += 1;
        // Only drawing operations are held to the width. A skip that is too wide is still called
        // and counted, and the caller judges its result.
        if (draws(op) && op.result > widest)
            return -1;
        result.calls++;
        result.calls_by_op[op.guest]++;
        if (op.kind == OpKind::Abort)
            return -1;
        offset += uint32_t(op.operand_bytes);
        // The opcode is passed as r0, so a register-fed block draws its set pixels with its own
        // opcode value.
        if (draws(op))
            reference_draw(op, use, colours, frame, x0, y0, use.opcode, r1);
        return op.result;
    }

    // A half at column x0, line pair y0 whose first operation is ops[i]: the index after it, or
    // -1 when the decode ends.
    int half(const std::vector<OpUse>& ops, size_t i, int x0, int y0, bool top)
    {
        const int first = call(ops, i, x0, y0, top ? 4 : 2);
        // At the bottom a result of 4 can only come from an operation that draws nothing, such as
        // the block skip, since a wide drawing one was refused in call.
        if (first < 0 || (!top && first > 2))
            return -1;
        if (first >= 2)
            return int(i) + 1;
        // Done before the second quarter runs, so the value is in place even if that call ends the
        // decode.
        if (i + 1 < ops.size())
            r1 = ops[i + 1].opcode;
        // After a left quarter only another quarter fits. A half skip here is called, returns 2
        // and ends the decode.
        if (call(ops, i + 1, x0 + 4, y0, 1) != 1)
            return -1;
        return int(i) + 2;
    }

    // One block code at block (bx, by) of a picture at column x, line pair y.
    bool block(const std::vector<OpUse>& ops, int x0, int y0)
    {
        // Has to come before the test for result 4, which a repeat would pass as if it were a
        // whole block.
        if (!ops.empty() && table.op(ops[0].opcode).kind == OpKind::Repeat)
            misuse("a repeat prefix belongs in BlockItem::prefixes");
        const BlockOpInfo& first = table.op(ops.at(0).opcode);
        if (first.result == 4) {
            if (call(ops, 0, x0, y0, 4) < 0)
                return false;
            if (ops.size() != 1)
                misuse("operations after a whole-block code");
            return true;
        }
        // The index at which the bottom half starts: 1 after a half operation, 2 after two
        // quarters.
        const int bottom = half(ops, 0, x0, y0, true);
        if (bottom < 0)
            return false;
        // The bottom half lies four lines down, which is two line pairs.
        const int end = half(ops, size_t(bottom), x0, y0 + 2, false);
        if (end < 0)
            return false;
        if (size_t(end) != ops.size())
            misuse("operations after the bottom half");
        return true;
    }
};

}  // namespace

// Here x is in pixels, y in line pairs, and the area must lie wholly inside the 320 by 120 word
// frame. Each word is overwritten, so nothing of the former picture shows through.
void reference_draw(const BlockOpInfo& op, const OpUse& use,
                    const std::array<uint32_t, 256>& colours, std::vector<uint32_t>& frame, int x,
                    int y, uint32_t r0, uint32_t r1)
{
    for (int pair = 0; pair < op.lines / 2; pair++) {
        for (int col = 0; col < op.cols; col++) {
            if (x + col < 0 || x + col >= 320 || y + pair < 0 || y + pair >= 120)
                misuse("area outside the frame");
            // The even line goes into the high 16 bits and the odd line below it into the low 16.
            // The low value is ORed in whole, so it must fit 16 bits or it would disturb the pixel
            // above.
            frame[size_t(320 * (y + pair) + x + col)] =
                reference_pixel(op, use, colours, col, 2 * pair, r0, r1) << 16 |
                reference_pixel(op, use, colours, col, 2 * pair + 1, r0, r1);
        }
    }
}

ReferenceResult reference_render(const BlockPicture& picture, const OpTable& table,
                                 std::array<uint32_t, 256>& colours, std::vector<uint32_t>& frame,
                                 int x, int y, uint32_t first_r1)
{
    ReferenceResult result;
    Renderer r{table, colours, frame, result, first_r1};
    // The palette replaces the first entries of the caller's table and the rest keep their values.
    // The change remains after the return, so a following picture can be rendered with the same
    // array.
    for (size_t i = 0; i < picture.palette.size(); i++)
        colours[i] = picture.palette[i];
    r.offset = uint32_t(2 * picture.palette.size());
    const int positions = picture.blocks * picture.rows;
    int position = 0;
    for (const BlockItem& item : picture.items) {
        // Items after the last position are ignored and their bytes do not count as consumed.
        if (position == positions)
            break;
        // Each prefix ORs its count into what the one before left pending.
        int copies = 1;
        for (size_t k = 0; k < item.prefixes.size(); k++) {
            if (table.op(item.prefixes[k]).kind != OpKind::Repeat)
                misuse("a prefix that is not the repeat prefix");
            const int count = (item.prefixes[k] & 0x7f) + 2;
            copies = k == 0 ? count : (copies - 1) | count;
            // A prefix counts as one call however many copies it asks for, while the operations of
            // the block count once per copy.
            result.calls++;
            result.calls_by_op[REPEAT_OP]++;
            r.offset++;
        }
        const uint32_t code_start = r.offset;
        for (int copy = 0; copy < copies && position < positions; copy++, position++) {
            // Every copy reads the same bytes again, so the offset goes back to the start of the
            // code and a repeated code is consumed once.
            r.offset = code_start;
            // Blocks run left to right, then down: with 10 blocks per row, position 23 is column 3
            // of row 2. A block is 8 pixels wide and 4 line pairs high.
            const int bx = position % picture.blocks;
            const int by = position / picture.blocks;
            if (!r.block(item.ops, x + 8 * bx, y + 4 * by)) {
                // A decode that ends early still reports how far it read; the blocks drawn so far
                // stay in the frame.
                result.consumed = r.offset;
                return result;
            }
        }
    }
    if (position < positions)
        misuse("too few block codes for the picture");
    result.accepted = true;
    result.consumed = r.offset;
    // Bytes of frame per block row: 320 words of 4 bytes for each of 4 line pairs is 5120, so two
    // rows advance by 10240.
    result.advanced = 5120 * uint32_t(picture.rows);
    return result;
}

// Guest memory helpers.

void put_block(uint32_t a, const std::vector<uint8_t>& bytes)
{
    mem_write(a, bytes.data(), bytes.size());
}

void fill_frame(uint32_t sentinel, uint32_t guard_words)
{
    // The fill starts guard_words words before the frame and ends as many after it. With 16 guard
    // words it begins 64 bytes early.
    for (uint32_t i = 0; i < FRAME_WORDS + 2 * guard_words; i++)
        wr32(TEST_FRAME - 4 * guard_words + 4 * i, sentinel);
}

// Returns the frame without its guard words, so a test that wants to detect writes outside the
// frame has to read those itself.
std::vector<uint32_t> read_frame()
{
    std::vector<uint32_t> words(FRAME_WORDS);
    for (uint32_t i = 0; i < FRAME_WORDS; i++)
        words[i] = rd32(TEST_FRAME + 4 * i);
    return words;
}

// Reports only the first differing word, or "" when the frames agree. Word 645 is named as column
// 5, line pair 2; the position is printed in decimal and the two values in hex.
std::string frame_difference(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want)
{
    if (got.size() != want.size())
        return "frames of different sizes";
    for (size_t i = 0; i < want.size(); i++) {
        if (got[i] != want[i]) {
            std::ostringstream s;
            s << "column " << i % 320 << ", line pair " << i / 320 << ": got " << std::hex
              << got[i] << ", want " << want[i];
            return s.str();
        }
    }
    return "";
}
