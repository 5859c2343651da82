// The disc image with its Opera file system, the file, timer and SPORT devices, and the disc
// import.
#pragma once

#include <cstdint>
#include <string>

#include "guest/guest.h"

// Folder of the host files that the file calls open when no disc image is open ("extracted"
// unless the start-up sets it).
extern std::string g_datadir;

// Registers the file calls, makes the device items and the four folios beside the kernel's.
void hle_dev_init();
// Carries out a started IO request on its device and queues its completion.
void dev_send(GuestContext* c, int ior, int device);

// Opens the run's disc image and builds its file table; 1 when opened, else 0.
int disc_init(const char* path);
// Imports a disc image into folder: writes "game.img" and copies the image as "quillvane.bin".
// Returns 0 done, 2 unreadable image, 3 not the expected disc, 4 write or copy failure.
int disc_import(const char* image, const char* folder);

// The disc reader as the import and the tests see it.

constexpr int DISC_FILES = 512;
constexpr int DISC_PATH = 96;  // characters of a path, the terminating NUL included

// One file of the disc's file table: its path from the root ("a/b", no leading "/"), its first
// block (the data is contiguous) and its size in bytes.
struct DiscFile {
    char path[DISC_PATH];
    uint32_t first;
    uint32_t size;
};

// Opens an image (a ".cue" path opens the ".bin" of the same name beside it) and builds the file
// table from its Opera file system; 1 when the image holds one, else 0 and no disc is open.
int disc_open(const char* path);
void disc_close();
// The number of files in the table, a row by its index (null outside it), and the first row
// whose path equals path ignoring case.
int disc_count();
const DiscFile* disc_file(int index);
const DiscFile* disc_find(const char* path);
// Copies up to count bytes of a file from a byte offset; returns the number copied (short at
// the end of the file or at a block that cannot be read).
uint32_t disc_read(const DiscFile* file, uint64_t offset, uint8_t* dst, uint32_t count);
