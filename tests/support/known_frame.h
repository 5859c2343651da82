// The known picture of the graphics test guest: a 320 x 240 frame and a 64 x 64 crosshair sprite
// shown over it, shared by the guest that draws them and the checks that look for them.
#pragma once

#include <cstdint>

constexpr int KNOWN_W = 320, KNOWN_H = 240;
// Where the guest places its crosshair cel (the sprite's top-left corner in frame pixels).
constexpr int KNOWN_XHAIR_X = 100, KNOWN_XHAIR_Y = 60;

// 16-bit guest colours.
uint32_t known_frame_pixel(int x, int y);
uint32_t known_sprite_pixel(int i, int j);  // 0 where the sprite is transparent

// A guest colour as 8-bit red, green and blue.
void known_rgb(uint32_t colour, int* r, int* g, int* b);
