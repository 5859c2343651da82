// The graphics folio with its screens, display snapshots and the cel engine.
#pragma once

#include <cstdint>

void hle_gfx_init();

// The published snapshot, read on the guest thread that holds the scheduler: the slot last
// published (-1 before the first showing), its pixels in the guest's big-endian line-pair layout
// with their size (null before the first showing), and its crosshair sprite (returns 64 and
// fills the sprite and its centre when the slot has one, else 0). The window thread, which runs
// beside the showings, holds a snapshot instead (gfx_snap_hold below).
int gfx_snap_index();
const uint8_t* gfx_snapshot(int* width, int* height);
int gfx_xhair(const uint16_t** sprite, int* x, int* y);
// For the devices' diagnostics: the displayed frame buffer and its size.
uint32_t gfx_front(int* width, int* height);

// How many snapshots have been published so far; it changes with every showing, also when three
// showings bring the slot index back to where it was.
uint32_t gfx_snap_count();

// A published snapshot held for reading. While it is held no showing writes into its slot, so
// its pixels and crosshair stay as they were published. One reader (the window thread) holds at
// most one snapshot at a time and releases it before holding the next.
struct GfxSnap {
    uint32_t count;          // the publish count of this snapshot
    const uint8_t* pixels;   // big-endian line-pair layout
    int width, height;
    bool xhair;              // the crosshair was captured for this frame
    const uint16_t* sprite;  // 64 x 64 host-order pixels, row by row
    int xhair_x, xhair_y;    // the sprite's centre in frame pixels
};
// False (nothing held) before the first showing.
bool gfx_snap_hold(GfxSnap* out);
void gfx_snap_release();

// For tests and benchmarks: turns on or off the cel engine's row-by-row path for cels drawn one
// source pixel to one frame pixel (on from the start; off, every cel takes the general path),
// and counts the cels it has drawn.
void gfx_cel_fast_path(bool on);
uint32_t gfx_cel_fast_cels();
// For tests: the cel engine's state between cels, the current PLUT (32 colours) and the
// continuation position (16.16).
void gfx_cel_state(uint16_t* plut, uint32_t* x, uint32_t* y);

// Tests only: called on the showing guest thread right after each showing is published, so that
// a test sees every frame shown (the window thread and the frame dumps sample only some).
extern void (*g_show_probe)();

// Size of a crosshair sprite's side in pixels.
constexpr int XHAIR_SIZE = 64;
