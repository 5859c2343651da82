// The disc image with its Opera file system, the file, timer and SPORT devices, and the disc
// import.
#pragma once

#include "guest/guest.h"

// Registers the file calls, makes the device items and the four folios beside the kernel's.
void hle_dev_init();
// Carries out a started IO request on its device and queues its completion.
void dev_send(GuestContext* c, int ior, int device);

// Opens the run's disc image and builds its file table; 1 when opened, else 0.
int disc_init(const char* path);
// Imports a disc image into folder: writes "game.img" and copies the image as "quillvane.bin".
// Returns 0 done, 2 unreadable image, 3 not the expected disc, 4 write or copy failure.
int disc_import(const char* image, const char* folder);
