// The 85 block operations called one at a time: what each draws against the reference renderer,
// the register protocol they share, a few shapes worked out by hand, and the control operations.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/rt_core.h"
#include "tests/support/guest_env.h"
#include "tests/support/picture_coder.h"

namespace {

constexpr uint32_t SENTINEL = 0xffffffff;
constexpr uint32_t OPERANDS = 0x980000;  // the opcode byte sits just before the operands
constexpr int AREA_X = 100;              // the area drawn, in columns and line pairs
constexpr int AREA_Y = 50;
constexpr uint32_t AREA = TEST_FRAME + 1280 * AREA_Y + 4 * AREA_X;

struct BlockOps : testing::Test {
    std::mt19937 rng{7};
    std::array<uint32_t, 256> colours{};
    OpTable table = standard_op_table();

    void SetUp() override
    {
        guest_reset();
        colours = distinct_colours(rng);
        install_picture_guest(table, colours);
        fill_frame(SENTINEL, 0);
    }

    // Calls op with its opcode and operands at OPERANDS + align and r5 at AREA, as the decoder
    // calls it at a block position.
    GuestContext call(const BlockOpInfo& op, const OpUse& use, uint32_t align, uint32_t r1)
    {
        fill_frame(SENTINEL, 0);
        std::vector<uint8_t> bytes(1 + use.operands.size(), use.opcode);
        std::copy(use.operands.begin(), use.operands.end(), bytes.begin() + 1);
        put_block(OPERANDS + align - 1, bytes);
        GuestContext c = guest_context();
        c.r[0] = use.opcode;
        c.r[1] = r1;
        c.r[4] = OPERANDS + align;
        c.r[5] = AREA;
        c.r[9] = TEST_COLOUR_TABLE;
        for (int r = 6; r <= 10; r++)
            if (r != 9)
                c.r[r] = uint32_t(rng());
        rt_find(op.guest)(&c);
        return c;
    }

    // Pixel (col, line) of the area at AREA.
    static uint32_t pixel(int col, int line)
    {
        const uint32_t word = rd32(AREA + 1280 * uint32_t(line / 2) + 4 * uint32_t(col));
        return line % 2 ? word & 0xffff : word >> 16;
    }
};

TEST(BlockOpDescriptions, TileTheirAreasInPairOrder)
{
    int counts[10] = {};
    for (const BlockOpInfo& op : block_ops()) {
        SCOPED_TRACE(op.name);
        counts[int(op.kind)]++;
        EXPECT_NE(rt_find(op.guest), nullptr) << "not in the function table";
        if (op.kind != OpKind::Half && op.kind != OpKind::Quarter)
            continue;
        EXPECT_EQ(int(op.regions.size()), op.pairs);
        EXPECT_EQ(op.operand_bytes, 2 * op.pairs + (op.kind == OpKind::Half ? 4 : 2));
        std::vector<int> covered(size_t(op.cols * op.lines), 0);
        for (size_t k = 0; k < op.regions.size(); k++) {
            const OpRegion& r = op.regions[k];
            for (int line = r.line; line < r.line + r.lines; line++)
                for (int col = r.col; col < r.col + r.cols; col++)
                    covered.at(size_t(op.cols * line + col))++;
            if (k > 0) {
                const OpRegion& before = op.regions[k - 1];
                EXPECT_TRUE(r.line > before.line || (r.line == before.line && r.col > before.col))
                    << "region " << k << " out of raster order";
            }
        }
        for (int n : covered)
            EXPECT_EQ(n, 1);
    }
    EXPECT_EQ(block_ops().size(), 85u);
    EXPECT_EQ(counts[int(OpKind::FixedBlock)], 25);
    EXPECT_EQ(counts[int(OpKind::RegisterBlock)], 2);
    EXPECT_EQ(counts[int(OpKind::Half)], 26);
    EXPECT_EQ(counts[int(OpKind::Quarter)], 26);
}

// Every drawing operation, many times over with random colours and masks at every operand
// alignment: the area equals the reference and nothing around it changes; r0, r4 and r5 end as
// the protocol says and r6 to r10 and r13 are kept.
TEST_F(BlockOps, EveryDrawingOperationMatchesTheReference)
{
    for (const BlockOpInfo& op : block_ops()) {
        if (!draws(op))
            continue;
        for (uint32_t n = 0; n < 16; n++) {
            SCOPED_TRACE(testing::Message() << op.name << " use " << n);
            const OpUse use = random_use(rng, table, op.guest);
            const uint32_t r1 = rng() & 0x7fff;
            const uint32_t align = n % 4;
            GuestContext c = call(op, use, align, r1);
            std::vector<uint32_t> expected(FRAME_WORDS, SENTINEL);
            reference_draw(op, use, colours, expected, AREA_X, AREA_Y, use.opcode, r1);
            ASSERT_EQ(read_frame(), expected);
            EXPECT_EQ(c.r[0], uint32_t(op.result));
            EXPECT_EQ(c.r[4], OPERANDS + align + uint32_t(op.operand_bytes));
            EXPECT_EQ(c.r[5], AREA + 4 * uint32_t(op.cols));
            EXPECT_EQ(c.r[9], TEST_COLOUR_TABLE);
            EXPECT_EQ(c.r[SP], guest_context().r[SP]);
        }
    }
}

TEST_F(BlockOps, OperationsKeepTheDecoderRegisters)
{
    for (const BlockOpInfo& op : block_ops()) {
        if (op.kind == OpKind::Repeat)
            continue;
        SCOPED_TRACE(op.name);
        fill_frame(SENTINEL, 0);
        put_block(OPERANDS, std::vector<uint8_t>(24, 3));
        GuestContext c = guest_context();
        c.r[4] = OPERANDS;
        c.r[5] = AREA;
        c.r[9] = TEST_COLOUR_TABLE;
        for (int r : {6, 7, 8, 10})
            c.r[r] = 0x1000u * uint32_t(r) + 7;
        const GuestContext before = c;
        rt_find(op.guest)(&c);
        for (int r : {6, 7, 8, 9, 10, SP})
            EXPECT_EQ(c.r[r], before.r[r]) << "r" << r;
    }
}

// Shapes worked out by hand from the operations' descriptions. In a map, a letter stands for
// the colour of operand byte 'A' + n (P0 Q0 P1 Q1 ...), '0' and '1' for the values in r0 and r1;
// lines are separated by '/'.
struct ShapeCase {
    const char* what;
    uint32_t guest;
    std::vector<uint8_t> operands;
    const char* map;
};

TEST_F(BlockOps, HandWorkedShapes)
{
    static const ShapeCase cases[] = {
        {"checkerboard band between P above and Q below", 0x208d8c, {0x11, 0x22},
         "AAAAAAAA/AAAAAAAA/BABABABA/ABABABAB/BABABABA/ABABABAB/BBBBBBBB/BBBBBBBB"},
        {"masked block, even lines P and odd lines Q", 0x208938,
         {0x11, 0x22, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00},
         "AAAAAAAA/BBBBBBBB/AAAAAAAA/BBBBBBBB/AAAAAAAA/BBBBBBBB/AAAAAAAA/BBBBBBBB"},
        {"register-fed checkerboard", 0x208d68, {},
         "10101010/01010101/10101010/01010101/10101010/01010101/10101010/01010101"},
        {"left whole, right in strips, mask 0", 0x209f58,
         {1, 2, 3, 4, 5, 6, 0x00, 0x00, 0x00, 0x00}, "BBBBDDDD/BBBBDDDD/BBBBFFFF/BBBBFFFF"},
        {"left whole, right in strips, mask 1", 0x209f58,
         {1, 2, 3, 4, 5, 6, 0xff, 0xff, 0xff, 0xff}, "AAAACCCC/AAAACCCC/AAAAEEEE/AAAAEEEE"},
        {"left whole, right in strips, one bit", 0x209f58,
         {1, 2, 3, 4, 5, 6, 0x01, 0x00, 0x00, 0x00}, "ABBBDDDD/BBBBDDDD/BBBBFFFF/BBBBFFFF"},
        {"left in four squares, right whole", 0x20a170,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xff, 0xff, 0xff, 0xff},
         "AACCEEEE/AACCEEEE/GGIIEEEE/GGIIEEEE"},
        {"one-region quarter, lines 0 and 3 set", 0x20dfcc, {1, 2, 0x0f, 0xf0},
         "AAAA/BBBB/BBBB/AAAA"},
        {"quarter with a split left square", 0x20d518, {1, 2, 3, 4, 5, 6, 7, 8, 0xff, 0xff},
         "AACC/EECC/GGGG/GGGG"},
        {"quarter with a split left square, mask 0", 0x20d518,
         {1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x00}, "BBDD/FFDD/HHHH/HHHH"},
    };
    for (const ShapeCase& k : cases) {
        SCOPED_TRACE(k.what);
        const BlockOpInfo& op = *block_op(k.guest);
        const uint32_t r0 = table.opcodes(k.guest).at(0);
        const uint32_t r1 = 0x1234;
        GuestContext c = call(op, {uint8_t(r0), k.operands}, 1, r1);
        EXPECT_EQ(c.r[0], uint32_t(op.result));
        int line = 0, col = 0;
        for (const char* m = k.map; *m; m++) {
            if (*m == '/') {
                line++, col = 0;
                continue;
            }
            const uint32_t want =
                *m == '0' ? r0 : *m == '1' ? r1 : colours[k.operands[size_t(*m - 'A')]];
            EXPECT_EQ(pixel(col, line), want) << "line " << line << " column " << col;
            col++;
        }
    }
}

TEST_F(BlockOps, SkipsMoveOnWithoutWriting)
{
    struct Case {
        uint32_t guest;
        uint32_t result;
        uint32_t step;
    };
    static constexpr Case cases[] = {{0x2088f4, 4, 32}, {0x208900, 2, 32}, {0x20890c, 1, 16}};
    for (const Case& k : cases) {
        SCOPED_TRACE(block_op(k.guest)->name);
        GuestContext c = call(*block_op(k.guest), {0, {}}, 0, 0);
        EXPECT_EQ(c.r[0], k.result);
        EXPECT_EQ(c.r[4], OPERANDS);
        EXPECT_EQ(c.r[5], AREA + k.step);
        EXPECT_EQ(read_frame(), std::vector<uint32_t>(FRAME_WORDS, SENTINEL));
    }
}

// The repeat prefix takes its count from its own opcode, ORs it into the pending repeats
// (r6 bits 16-23) and adds a position back; r10 becomes the restart point and r5 stays.
TEST_F(BlockOps, RepeatPrefixSetsThePendingCount)
{
    struct Case {
        uint8_t opcode;
        uint32_t r6_before, r6_after;
    };
    static constexpr Case cases[] = {
        {0x85, 0x02000301, 0x02070302},  // n = 5: 7 positions
        {0x81, 0x02050301, 0x02070302},  // 5 | 3 = 7: ORed, not added
        {0x80, 0x28001428, 0x28021429},  // n = 0: 2 positions
        {0xff, 0x01000101, 0x01810102},  // n = 127: 129 positions
        {0x03, 0x04000204, 0x04050205},  // the low seven bits of any opcode
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "opcode " << std::hex << int(k.opcode));
        put_block(OPERANDS - 1, {k.opcode});
        GuestContext c = guest_context();
        c.r[4] = OPERANDS;
        c.r[5] = AREA;
        c.r[6] = k.r6_before;
        c.r[10] = 0x12345678;
        rt_find(0x208918)(&c);
        EXPECT_EQ(c.r[6], k.r6_after);
        EXPECT_EQ(c.r[10], OPERANDS);
        EXPECT_EQ(c.r[0], 4u);
        EXPECT_EQ(c.r[4], OPERANDS);
        EXPECT_EQ(c.r[5], AREA);
    }
}

}  // namespace
