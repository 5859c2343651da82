// The graphics folio with its screens, display snapshots and the cel engine.
#pragma once

#include <cstdint>

void hle_gfx_init();

// For the window thread: the slot last published (-1 before the first showing), its pixels in
// the guest's big-endian line-pair layout with their size (null before the first showing), and
// its crosshair sprite (returns 64 and fills the sprite and its centre when the slot has one,
// else 0).
int gfx_snap_index();
const uint8_t* gfx_snapshot(int* width, int* height);
int gfx_xhair(const uint16_t** sprite, int* x, int* y);
// For the devices' diagnostics: the displayed frame buffer and its size.
uint32_t gfx_front(int* width, int* height);
