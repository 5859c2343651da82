/*
 * Lets a test drive graphics calls and inspect their results in guest memory. make_screen creates
 * a screen through gfx_call and follows the returned records to the frame buffer, whose address
 * the frame functions then take. Cels and their source bits are laid out directly in guest memory
 * by put_cel, the preamble helpers and BitWriter.
 */
#include "tests/support/gfx_env.h"

#include <gtest/gtest.h>

#include "runtime/hle.h"
#include "tests/support/guest_env.h"

uint32_t gfx_call(const char* name, uint32_t r0, uint32_t r1, uint32_t r2)
{
    GuestFn fn = hle_find(name);
    EXPECT_NE(fn, nullptr) << name;
    // EXPECT_NE records the failure without leaving the function, so a missing call has to return
    // here.
    if (!fn)
        return 0xdeadbeef;
    GuestContext c = guest_context();
    c.r[0] = r0;
    c.r[1] = r1;
    c.r[2] = r2;
    fn(&c);
    return c.r[0];
}

TestScreen make_screen(int width, int height)
{
    constexpr uint32_t tags = 0x3f0000, widths = 0x3f0100, heights = 0x3f0110, items = 0x3f0120;
    // The call gets its tags and size lists by guest address, so they sit at fixed scratch
    // addresses that each make_screen overwrites.
    put_words(widths, {uint32_t(width)});
    put_words(heights, {uint32_t(height)});
    put_words(tags, {1, uint32_t(height), 5, widths, 6, heights, 0, 0});
    TestScreen s{};
    s.group = int(gfx_call("CreateScreenGroup", items, tags));
    s.screen = int(rd32(items));
    uint32_t screen_rec = item_ptr(s.screen);
    s.bitmap_rec = rd32(screen_rec + 120);
    s.bitmap = int(rd32(s.bitmap_rec + 24));
    s.buf = rd32(s.bitmap_rec + 36);
    return s;
}

uint32_t frame_addr(uint32_t buf, int width, int x, int y)
{
    // Two lines share a row of words, the even line in the first halfword: at width 320, (1, 3)
    // lies at 1280 + 4 + 2 = 1286 bytes.
    return buf + uint32_t(y >> 1) * uint32_t(width) * 4 + uint32_t(x) * 4 + uint32_t(y & 1) * 2;
}

uint32_t frame_pixel(uint32_t buf, int width, int x, int y)
{
    return rd16(frame_addr(buf, width, x, y));
}

void set_frame_pixel(uint32_t buf, int width, int x, int y, uint32_t colour)
{
    wr16(frame_addr(buf, width, x, y), colour);
}

std::vector<std::string> frame_picture(uint32_t buf, int width, int columns, int rows,
                                       const std::vector<uint32_t>& legend)
{
    std::vector<std::string> out;
    for (int y = 0; y < rows; y++) {
        std::string line;
        for (int x = 0; x < columns; x++) {
            uint32_t v = frame_pixel(buf, width, x, y);
            char ch = v == 0 ? '.' : '?';
            // The last match wins, and a legend entry of 0 replaces the '.'.
            for (size_t i = 0; i < legend.size(); i++) {
                if (legend[i] == v)
                    ch = char('a' + i);
            }
            line += ch;
        }
        out.push_back(line);
    }
    return out;
}

uint32_t put_cel(uint32_t addr, const Cel& cel)
{
    put_words(addr, {cel.flags, cel.next, cel.source, cel.plut, uint32_t(cel.x), uint32_t(cel.y)});
    // The optional groups start right after the six fixed words, and a group left out leaves no
    // gap.
    uint32_t at = addr + 24;
    auto word = [&](uint32_t v) {
        wr32(at, v);
        at += 4;
    };
    if (cel.flags & F_LDSIZE) {
        // The shift turns 16.16 into 12.20, so ONE is stored as 0x100000; VDX and VDY stay 16.16.
        word(uint32_t(cel.hdx) << 4);
        word(uint32_t(cel.hdy) << 4);
        word(uint32_t(cel.vdx));
        word(uint32_t(cel.vdy));
    }
    if (cel.flags & F_LDPRS) {
        word(uint32_t(cel.hddx) << 4);
        word(uint32_t(cel.hddy) << 4);
    }
    if (cel.flags & F_LDPIXC)
        word(cel.pixc);
    if (cel.flags & F_CCBPRE) {
        word(cel.pre0);
        if (!(cel.flags & F_PACKED))
            word(cel.pre1);
    }
    return at;
}

uint32_t pre0_of(int code, int rows, bool uncoded, int skip)
{
    // The row count is stored less one: code 6 with 10 rows gives 0x246.
    return uint32_t(skip) << 24 | uint32_t(rows - 1) << 6 | (uncoded ? 0x10u : 0u) | uint32_t(code);
}

uint32_t pre1_of(int per_row, int stride_bytes, int bpp)
{
    // The stride is stored in words less two, so 8 bytes give 0 and 16 give 2.
    uint32_t field = uint32_t(stride_bytes / 4 - 2);
    return (bpp <= 7 ? field << 24 : field << 16) | uint32_t(per_row - 1);
}

void BitWriter::put(int n, uint32_t v)
{
    // Bits beside the written ones are kept: put(3, 5) at bit 0 of a zero byte leaves 0xa0.
    for (int i = n - 1; i >= 0; i--) {
        uint32_t a = addr + uint32_t(bit >> 3);
        uint32_t mask = 0x80u >> (bit & 7);
        uint32_t byte = rd8(a);
        wr8(a, (v >> i & 1) ? byte | mask : byte & ~mask);
        bit++;
    }
}

void BitWriter::align(int bytes)
{
    uint64_t unit = uint64_t(bytes) * 8;
    // At bit 3, align(4) adds 29 zero bits; at a multiple it adds none.
    while (bit % unit)
        put(1, 0);
}
