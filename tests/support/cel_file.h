// HUD cel files for tests: chunks with the tags the game image names, cels made of an optional
// animation chunk, a CCB chunk, optional extra and PLUT chunks and one pixel chunk per frame,
// every frame one solid colour, and the preset of the sixteen HUD cels the set-up takes.
#pragma once

#include <cstdint>
#include <vector>

enum class ChunkKind { Anim, Ccb, Extra, Plut, Pixels, Unknown };

// The tag of a kind of chunk: the word of the game image that names it (read from guest
// memory, so the image must be built), or a tag no word names for Unknown.
uint32_t chunk_tag(ChunkKind kind);

// Appends a chunk: tag, size (8 + the payload, or size when given) and the payload, then zero
// bytes up to the next multiple of 4. Returns the chunk's offset in the file.
constexpr uint32_t CF_SIZE_OF_PAYLOAD = 0xffffffffu;
uint32_t cf_chunk(std::vector<uint8_t>& file, uint32_t tag, const std::vector<uint8_t>& payload,
                  uint32_t size = CF_SIZE_OF_PAYLOAD);

struct CelShape {
    int width = 8, height = 8;
    int frames = 0;           // 0: a plain cel with one pixel chunk; else an animation
    bool plut = false;        // a PLUT chunk (of 17 bytes, an unaligned size)
    bool extra_before = false;  // an extra chunk between the CCB and the PLUT chunk
    bool extra_after = false;   // an extra chunk after the PLUT chunk
    bool packed = false;      // packed uncoded 16-bit pixels (else unpacked uncoded 16-bit)
    uint32_t more_flags = 0;  // further CCB flag bits (the skip bit, say)
    bool unknown_after = false;  // a chunk of an unknown kind after the cel
};

// The colour of frame f of cel k: 15 bits, never 0, different for every cel and frame.
uint16_t cf_colour(int cel, int frame);

struct CelFile {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> cels;  // offset of each cel (its animation chunk, else its CCB chunk)
    std::vector<uint32_t> ccbs;  // offset of each cel's CCB (CCB chunk + 12)
    std::vector<std::vector<uint32_t>> pixels;  // offset of each frame's pixels (chunk + 8)
};

// Appends one cel, coloured as cel number index.
void cf_cel(CelFile& file, int index, const CelShape& shape);
// The flags every test CCB carries: pointers absolute, every group, position, both windings, the
// last bit.
uint32_t cf_ccb_flags();

// The preset of the HUD: 16 cels; cels 2, 3 and 4 animations of 12, 4 and 11 frames, cels 6 to
// 10 of 11, 30, 4, 36 and 67, cel 12 of 4; cel 14 packed uncoded 16-bit; cel 15 64 x 64.
std::vector<CelShape> hud_preset();
CelFile hud_preset_file();
