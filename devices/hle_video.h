// The window thread: presentation of the displayed frame, full screen, and headless frame dumps.
#pragma once

#include <cstddef>
#include <cstdint>

void video_init();
// True while the program's window has the keyboard focus (never in headless runs).
bool video_focused();
// Game coordinates of a client point inside the picture: 1 and gx, gy; else 0.
int video_map(int x, int y, int* gx, int* gy);

// The presentation steps, shared by the window and the frame dumps. Pictures are rows of XRGB
// pixels (red in bits 23-16, top byte 0) from the top.

// Where the picture lies in a client area: its top-left corner and size.
struct VideoBox {
    int x, y, w, h;
};
// The 4:3 picture centred in a cw x ch client area, as large as fits.
VideoBox video_letterbox(int cw, int ch);

// Publishes where the picture lies and the game size it shows, for video_map; the window thread
// does it on every pass.
void video_set_placement(VideoBox box, int game_w, int game_h);

// A 16-bit guest pixel (bit 15 ignored) as an XRGB pixel.
uint32_t video_pixel(uint32_t v);
// Converts a snapshot in the guest's big-endian line-pair layout into width x height pixels.
void video_convert(const uint8_t* snapshot, int width, int height, uint32_t* out);
// Clears a cw x ch back buffer to black and stretches the picture into the box (nearest
// neighbour).
void video_stretch(const uint32_t* picture, int width, int height, uint32_t* back, int cw, int ch,
                   VideoBox box);

// Crosshair placement in client coordinates for a picture of width x height game pixels in the
// box: at the game's centre (cx, cy), or at the cursor (mx, my) kept inside the game's aiming
// rectangle.
void video_xhair_at(VideoBox box, int width, int height, int cx, int cy, double* px, double* py);
void video_xhair_clamp(VideoBox box, int width, int height, int mx, int my, double* px, double* py);
// Draws a 64 x 64 sprite (pixels of 0 are not drawn) centred at (px, py), scaled like the picture
// (box width / width for both axes) and clipped to the box.
void video_sprite_scaled(uint32_t* back, int cw, VideoBox box, int width, double px, double py,
                         const uint16_t* sprite);
// Draws a sprite unscaled into a picture, centred at game pixel (cx, cy).
void video_sprite_frame(uint32_t* picture, int width, int height, const uint16_t* sprite, int cx,
                        int cy);

// Frame dumps: the 54-byte header of a 32-bit top-down BMP, the whole file, and the name of the
// dump with the given number in a folder.
constexpr int BMP_HEADER_BYTES = 54;
void video_bmp_header(uint8_t* out, int width, int height);
bool video_write_bmp(const char* path, const uint32_t* picture, int width, int height);
void video_dump_path(char* out, size_t size, const char* folder, unsigned counter);
