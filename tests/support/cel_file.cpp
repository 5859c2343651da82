/*
 * Assembles HUD cel files as big-endian bytes. cf_cel turns one CelShape into a run of chunks,
 * appending each through cf_chunk and recording in the CelFile where the cel, its CCB and its
 * pixels landed. The pixels come from frame_pixels, in a colour that cf_colour derives from the
 * cel and frame numbers, so a test can tell from a pixel which frame it sees. Chunk tags are read
 * from guest memory, so the game image must be in place before a file is built.
 */
#include "tests/support/cel_file.h"

#include "guest/guest.h"

namespace {

void put32(std::vector<uint8_t>& v, uint32_t w)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(uint8_t(w >> s));
}

void put16(std::vector<uint8_t>& v, uint32_t h)
{
    v.push_back(uint8_t(h >> 8));
    v.push_back(uint8_t(h));
}

// Rounds a row of 16-bit pixels up to whole words, with a minimum of 2: width 5 is 10 bytes and
// gives 3 words, width 1 still gives 2. cf_cel stores this count less 2, which the minimum keeps
// from going negative.
int words_per_row(int width)
{
    int words = (width * 2 + 3) / 4;
    return words < 2 ? 2 : words;
}

// One frame's pixels in a solid colour, unpacked or packed (per row: a literal run over the
// first half, a repeat over the rest, then the end packet).
std::vector<uint8_t> frame_pixels(const CelShape& shape, uint16_t colour)
{
    // For packed shapes the width must be 2 to 128: each run stores its length less 1 in the low 6
    // bits of its packet byte, so both halves need 1 to 64 pixels.
    std::vector<uint8_t> p;
    for (int row = 0; row < shape.height; row++) {
        if (!shape.packed) {
            int words = words_per_row(shape.width);
            for (int x = 0; x < words * 2; x++)
                put16(p, x < shape.width ? colour : 0);
            continue;
        }
        std::vector<uint8_t> r;
        int lit = shape.width / 2;
        int rep = shape.width - lit;
        r.push_back(uint8_t(0x40 | (lit - 1)));
        for (int x = 0; x < lit; x++)
            put16(r, colour);
        r.push_back(uint8_t(0xc0 | (rep - 1)));
        put16(r, colour);
        r.push_back(0);
        // The row is its 2-byte length, the packets and zero bytes up to a whole word. Width 16
        // gives 21 packet bytes, so 2 + 21 rounds up to 24; the length stored is 24 / 4 - 2 = 4
        // and one zero byte follows.
        size_t bytes = (2 + r.size() + 3) & ~size_t(3);
        if (bytes < 8)
            bytes = 8;
        size_t row_start = p.size();
        put16(p, uint32_t(bytes / 4 - 2));
        p.insert(p.end(), r.begin(), r.end());
        while (p.size() - row_start < bytes)
            p.push_back(0);
    }
    return p;
}

}  // namespace

uint32_t chunk_tag(ChunkKind kind)
{
    switch (kind) {
    case ChunkKind::Anim:
        return rd32(0x204ca4);
    case ChunkKind::Ccb:
        return rd32(0x204ca8);
    case ChunkKind::Extra:
        return rd32(0x204e28);
    case ChunkKind::Plut:
        return rd32(0x204e2c);
    case ChunkKind::Pixels:
        return rd32(0x204e5c);
    case ChunkKind::Unknown:
        break;
    }
    return 0x3f3f3f3f;
}

uint32_t cf_chunk(std::vector<uint8_t>& file, uint32_t tag, const std::vector<uint8_t>& payload,
                  uint32_t size)
{
    uint32_t at = uint32_t(file.size());
    put32(file, tag);
    // The size leaves out the padding: a 9-byte payload is stored as 17 and takes 20 bytes. A size
    // given by the caller changes only this word, never the bytes written, so a test can make the
    // two disagree.
    put32(file, size != CF_SIZE_OF_PAYLOAD ? size : uint32_t(8 + payload.size()));
    file.insert(file.end(), payload.begin(), payload.end());
    while (file.size() % 4 != 0)
        file.push_back(0);
    return at;
}

uint16_t cf_colour(int cel, int frame)
{
    // Bit 14 keeps the colour from being 0. Cel and frame must both stay below 128 or their bits
    // run together; cel 3, frame 5 gives 0x4185.
    return uint16_t(0x4000 | cel << 7 | frame);
}

uint32_t cf_ccb_flags()
{
    return 0x20000000 | 0x10000000 | 0x08000000 | 0x04000000 | 0x02000000 | 0x01000000 |
           0x00400000 | 0x00200000 | 0x00040000 | 0x00020000 | 0x40000000;
}

void cf_cel(CelFile& file, int index, const CelShape& shape)
{
    std::vector<uint8_t>& b = file.bytes;
    uint32_t start = uint32_t(b.size());
    if (shape.frames > 0)
        cf_chunk(b, chunk_tag(ChunkKind::Anim), {0, 0, 0, uint8_t(shape.frames)});
    std::vector<uint8_t> ccb;
    put32(ccb, 0);  // the word between the chunk header and the CCB
    uint32_t flags = cf_ccb_flags() | shape.more_flags | (shape.packed ? 0x200u : 0u);
    // Both words hold sizes less their minimum. A 12 x 12 cel has 6 words per row, so pre0 is 11
    // << 6 | 0x16 = 0x2d6 and pre1 is 4 << 16 | 11 = 0x4000b.
    uint32_t pre0 = uint32_t(shape.height - 1) << 6 | 0x10 | 6;
    uint32_t pre1 = uint32_t(words_per_row(shape.width) - 2) << 16 | uint32_t(shape.width - 1);
    const uint32_t words[17] = {flags, 0, 0, 0, 0, 0, 0x100000, 0, 0, 0x10000, 0, 0,
                                0x1F001F00, pre0, pre1, uint32_t(shape.width),
                                uint32_t(shape.height)};
    for (uint32_t w : words)
        put32(ccb, w);
    uint32_t ccb_at = cf_chunk(b, chunk_tag(ChunkKind::Ccb), ccb);
    if (shape.frames == 0)
        start = ccb_at;
    file.cels.push_back(start);
    file.ccbs.push_back(ccb_at + 12);
    if (shape.extra_before)
        cf_chunk(b, chunk_tag(ChunkKind::Extra), {1, 2, 3});
    if (shape.plut)
        cf_chunk(b, chunk_tag(ChunkKind::Plut), {0, 0, 0, 2, 0x7c, 0x00, 0x03, 0xe0, 0x55});
    if (shape.extra_after)
        cf_chunk(b, chunk_tag(ChunkKind::Extra), {});
    std::vector<uint32_t> frames;
    // A plain cel still gets one pixel chunk, coloured as frame 0.
    int count = shape.frames > 0 ? shape.frames : 1;
    for (int f = 0; f < count; f++)
        frames.push_back(cf_chunk(b, chunk_tag(ChunkKind::Pixels),
                                  frame_pixels(shape, cf_colour(index, f))) + 8);
    file.pixels.push_back(frames);
    if (shape.unknown_after)
        cf_chunk(b, chunk_tag(ChunkKind::Unknown), {9, 9, 9, 9, 9});
}

std::vector<CelShape> hud_preset()
{
    // The rows below fill CelShape by position, so a field added or moved there shifts their
    // meaning.
    std::vector<CelShape> p(16);
    p[0] = {16, 8, 0, false, false, false, false, 0x80000000u, false};  // flash cel, hidden
    p[1] = {8, 8, 0, true, true, false, false, 0, false};
    p[2] = {12, 12, 12, false, false, false, false, 0, false};  // arrows
    p[3] = {10, 6, 4, true, false, true, false, 0, false};      // weapon level
    p[4] = {20, 4, 11, false, false, false, false, 0, false};   // gauge
    p[5] = {16, 16, 0, false, false, false, false, 0, true};    // crosshair
    p[6] = {6, 8, 11, false, false, false, false, 0, false};    // digits
    p[7] = {12, 10, 30, false, false, false, false, 0, false};  // flyers
    p[8] = {4, 4, 4, false, false, false, false, 0, false};     // shot look
    p[9] = {10, 10, 36, false, false, false, false, 0, false};  // approachers
    p[10] = {14, 12, 67, true, true, true, false, 0, false};    // companion
    p[11] = {32, 16, 0, false, false, false, false, 0, false};
    p[12] = {4, 4, 4, false, false, false, false, 0, false};    // the other shot look
    p[13] = {24, 12, 0, false, false, false, false, 0, false};  // overlay cels
    p[14] = {16, 8, 0, false, false, false, true, 0x80000000u, false};  // packed, hidden
    p[15] = {64, 64, 0, false, false, false, false, 0, false};
    return p;
}

CelFile hud_preset_file()
{
    CelFile file;
    std::vector<CelShape> p = hud_preset();
    // The position in the preset is the cel number used for the colour, and also the index into
    // cels, ccbs and pixels, since cf_cel adds one entry to each.
    for (size_t i = 0; i < p.size(); i++)
        cf_cel(file, int(i), p[i]);
    return file;
}
