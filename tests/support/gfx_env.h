// Graphics fixtures: OS calls by name, screens made through the graphics folio, cel control
// blocks with only the groups their flags name, source data written bit by bit, and frame
// buffers read back as small pictures of letters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "guest/guest.h"

// Runs the OS call registered under name with r0..r2 and gives r0.
uint32_t gfx_call(const char* name, uint32_t r0 = 0, uint32_t r1 = 0, uint32_t r2 = 0);

// A screen group of screens x 1 bitmap of width x height made by CreateScreenGroup.
struct TestScreen {
    int group;
    int screen;
    int bitmap;
    uint32_t bitmap_rec;
    uint32_t buf;
};
TestScreen make_screen(int width, int height);

// Pixel (x, y) of a frame buffer of the given width in the line-pair layout.
uint32_t frame_addr(uint32_t buf, int width, int x, int y);
uint32_t frame_pixel(uint32_t buf, int width, int x, int y);
void set_frame_pixel(uint32_t buf, int width, int x, int y, uint32_t colour);

// The top-left columns x rows of a frame as one string per line: '.' for 0, the legend's
// letter ('a' for legend[0], 'b' for legend[1], ...) for its colours, '?' for any other.
std::vector<std::string> frame_picture(uint32_t buf, int width, int columns, int rows,
                                       const std::vector<uint32_t>& legend);

// A cel control block. Groups are written only when their flag is set, each after the previous
// present one, as the cel engine reads them. HDX, HDY, HDDX and HDDY are given in 16.16 and
// stored as 12.20.
struct Cel {
    uint32_t flags;
    uint32_t next, source, plut;
    int32_t x, y;
    int32_t hdx, hdy, vdx, vdy;
    int32_t hddx, hddy;
    uint32_t pixc, pre0, pre1;
};
// Writes the CCB at addr; returns the address after its last written word.
uint32_t put_cel(uint32_t addr, const Cel& cel);

// CCB flag bits.
constexpr uint32_t F_SKIP = 0x80000000, F_LAST = 0x40000000, F_NPABS = 0x20000000,
                   F_SPABS = 0x10000000, F_PPABS = 0x08000000, F_LDSIZE = 0x04000000,
                   F_LDPRS = 0x02000000, F_LDPIXC = 0x01000000, F_LDPLUT = 0x00800000,
                   F_CCBPRE = 0x00400000, F_YOXY = 0x00200000, F_ACW = 0x00040000,
                   F_ACCW = 0x00020000, F_PACKED = 0x00000200, F_BGND = 0x00000020;
// A cel placed by its own position with all pointers absolute, the size group and the preamble
// in the CCB, drawn whichever way it faces.
constexpr uint32_t F_PLAIN = F_NPABS | F_SPABS | F_PPABS | F_LDSIZE | F_CCBPRE | F_YOXY | F_ACW |
                             F_ACCW | F_LAST;
constexpr int32_t ONE = 0x10000;  // 1.0 in 16.16

// PRE0 for a bits-per-pixel code and rows; uncoded sets bit 4; skip is the count dropped per row.
uint32_t pre0_of(int code, int rows, bool uncoded = false, int skip = 0);
// PRE1 for an unpacked cel: pixels per row and the row stride in bytes (a multiple of 4, at
// least 8), its offset field placed for the depth.
uint32_t pre1_of(int per_row, int stride_bytes, int bpp);

// Source data written most significant bit first.
struct BitWriter {
    uint32_t addr;
    uint64_t bit = 0;
    void put(int n, uint32_t v);
    // Pads with zero bits to the next multiple of the given bytes from addr.
    void align(int bytes);
    uint32_t bytes() const { return uint32_t((bit + 7) / 8); }
};
