/*
 * Computes the test picture from pixel coordinates alone, so drawing and checking need no stored
 * image.
 */
#include "tests/support/known_frame.h"

uint32_t known_frame_pixel(int x, int y)
{
    uint32_t r = uint32_t(x * 31 / (KNOWN_W - 1));
    uint32_t g = uint32_t(y * 31 / (KNOWN_H - 1));
    uint32_t b = ((x / 16 + y / 16) & 1) ? 31 : 4;
    return r << 10 | g << 5 | b;
}

uint32_t known_sprite_pixel(int i, int j)
{
    bool bar = (i >= 30 && i < 34 && j >= 8 && j < 56) || (j >= 30 && j < 34 && i >= 8 && i < 56);
    return bar ? 0x7fe0 : 0;
}

void known_rgb(uint32_t colour, int* r, int* g, int* b)
{
    // Repeating the top bits at the low end stretches 5 bits over the full range: 31 gives 255, 4
    // gives 33.
    auto widen = [](uint32_t k) { return int(k << 3 | k >> 2); };
    *r = widen(colour >> 10 & 31);
    *g = widen(colour >> 5 & 31);
    *b = widen(colour & 31);
}
