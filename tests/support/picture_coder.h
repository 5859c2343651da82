// Block-coded pictures for tests and benchmarks: the 85 block operations as the decoder's
// documentation describes them, a synthetic game image holding the decoder's records, an
// encoder from a tree of block codes to coded bytes and picture records, a random tree builder,
// and a reference renderer that draws a tree pixel by pixel from the operations' descriptions.
// Nothing here uses the decoder's own tables.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

// Block operations.

enum class OpKind {
    Abort,
    SkipBlock,
    SkipHalf,
    SkipQuarter,
    Repeat,
    MaskedBlock,    // P, Q and eight mask bytes
    FixedBlock,     // P, Q; the mask is built in
    RegisterBlock,  // no operands: the checkerboard in the values of r0 and r1
    Half,           // K colour pairs and four mask bytes
    Quarter,        // K colour pairs and two mask bytes
};

struct OpRegion {
    int col, line, cols, lines;
};

struct BlockOpInfo {
    uint32_t guest;  // the operation's guest address, the value of its operation-table entries
    OpKind kind;
    std::string name;              // "f_9f58"
    int result;                    // 4 block, 2 half, 1 quarter; 0 for the abort
    int cols, lines;               // the area it covers (also for skips)
    int pairs;                     // colour pairs in its operands
    int operand_bytes;             // bytes after the opcode
    std::array<uint8_t, 8> fixed;  // fixed and register blocks: mask bytes of lines 0 to 7
    std::vector<OpRegion> regions; // halves and quarters: regions in pair order
};

// All 85 operations in address order, and one by its guest address (null if none).
const std::vector<BlockOpInfo>& block_ops();
const BlockOpInfo* block_op(uint32_t guest);
bool draws(const BlockOpInfo& op);

// The synthetic game image.

// Where the image's words at 0x20f720, 0x20f724 and 0x20f728 point.
constexpr uint32_t TEST_COLOUR_TABLE = 0x221000;
constexpr uint32_t TEST_PIC_PARAMS = 0x221400;
constexpr uint32_t TEST_OP_TABLE = 0x221800;
// A 320 × 240 frame buffer in the guest heap, with room for guard words around it.
constexpr uint32_t TEST_FRAME = 0x900000;
constexpr uint32_t FRAME_WORDS = 320 * 120;

// The guest address of the operation behind each opcode.
struct OpTable {
    std::array<uint32_t, 256> entry{};
    const BlockOpInfo& op(uint8_t opcode) const;
    // The opcodes that select the operation at guest, in ascending order.
    std::vector<uint8_t> opcodes(uint32_t guest) const;
};

// Opcodes 0 to 83 select the non-repeat operations in address order, 84 to 127 more drawing
// operations, 128 to 255 the repeat prefix (n = opcode - 128).
OpTable standard_op_table();
// Every operation at least once at random opcodes, the repeat prefix also at a few low ones.
OpTable shuffled_op_table(std::mt19937& rng);

// Writes the three image words, the operation table and the colour table into guest memory.
void install_picture_guest(const OpTable& table, const std::array<uint32_t, 256>& colours);
// 256 distinct pixels, one per colour byte, all with bit 15 clear (so no pair of them makes a
// word with bit 31 set, which tests use as a sentinel).
std::array<uint32_t, 256> distinct_colours(std::mt19937& rng);
// Writes PicParams as the dispatcher would for a picture at column x and line pair y.
void put_pic_params(uint32_t mode, uint32_t colours, uint32_t blocks, uint32_t rows, int32_t x,
                    int32_t y);

// Pictures as trees of block codes.

// One operation call in the stream: the opcode and the operand bytes after it.
struct OpUse {
    uint8_t opcode;
    std::vector<uint8_t> operands;
};

// One item of the block sequence: repeat prefixes (their opcodes) and the block code they
// repeat. The code's operations stand in the order the decoder reads them: one whole-block
// operation, or the top half (one half operation or two quarters) and then the bottom half.
struct BlockItem {
    std::vector<uint8_t> prefixes;
    std::vector<OpUse> ops;
};

struct BlockPicture {
    int blocks = 1, rows = 1;        // B and R
    std::vector<uint16_t> palette;   // N pixels
    std::vector<BlockItem> items;
};

// The coded picture: palette and block codes.
std::vector<uint8_t> encode_blocks(const BlockPicture& picture);
// A picture record: type, seven unread bytes, the four header bytes, then the coded picture.
std::vector<uint8_t> picture_record(uint8_t type, std::array<uint8_t, 4> header,
                                    const std::vector<uint8_t>& coded);

// How often each form occurs in a random picture: per block position a skipped block, a whole
// block, or two halves, each half a half operation or two quarters; repeat_percent of the items
// carry a repeat prefix.
struct BlockMix {
    int skip_blocks, whole_blocks, split_blocks;
    int half_percent;  // of the halves of a split block, the rest are two quarters
    int repeat_percent;
};

// One random use of an operation: distinct colour bytes, a random mask, sometimes all 0 or all 1.
OpUse random_use(std::mt19937& rng, const OpTable& table, uint32_t guest);
// A random picture of B × R blocks that fills every position (the last repeat may run over).
BlockPicture random_picture(std::mt19937& rng, const OpTable& table, int blocks, int rows,
                            const BlockMix& mix);

// The reference renderer.

struct ReferenceResult {
    bool accepted = false;
    uint32_t consumed = 0;  // bytes of the coded picture read when the decode ends
    uint32_t advanced = 0;  // how far the output pointer moved, for an accepted picture
    int calls = 0;          // operation calls, repeat prefixes and every repeated copy included
    std::map<uint32_t, int> calls_by_op;
};

// Draws the picture into frame (320 × 120 line-pair words, index 320 × pair + column) at
// column x and line pair y, loading its palette into colours first, as the decoder would with
// r1 = first_r1 on entry. A picture ends at its last position, at the abort, or at an operation
// that its site does not take (which draws nothing).
ReferenceResult reference_render(const BlockPicture& picture, const OpTable& table,
                                 std::array<uint32_t, 256>& colours, std::vector<uint32_t>& frame,
                                 int x, int y, uint32_t first_r1);

// One use of a drawing operation at column x, line pair y; a register-fed block takes r0 where
// its mask bit is 1 and r1 where it is 0.
void reference_draw(const BlockOpInfo& op, const OpUse& use,
                    const std::array<uint32_t, 256>& colours, std::vector<uint32_t>& frame, int x,
                    int y, uint32_t r0, uint32_t r1);

// Guest memory helpers.

void put_block(uint32_t a, const std::vector<uint8_t>& bytes);
// The first word where two frames differ, by column and line pair, or "" when they are equal.
std::string frame_difference(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want);
// The frame buffer and guard words on either side of it.
void fill_frame(uint32_t sentinel, uint32_t guard_words);
std::vector<uint32_t> read_frame();
