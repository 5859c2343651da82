// Disc images for tests: an Opera file system writer (directories, files, nested folders), the
// three sector formats, CUE sheets, and a `Launchme` writer whose relocated image has any
// CRC-32 the test asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// Opera file systems.

struct DiscTreeFile {
    std::string path;  // "a/b/c": the folders a and a/b are made as needed; "a/b/" is an empty folder
    Bytes data;
};

struct OperaOptions {
    int entries_per_block = 0;  // entries in one directory block; 0 = as many as fit
    uint32_t avatars = 0;       // the last index of each entry's block-number list
};

// Where the writer put things, so that a test can corrupt exactly the byte it means.
struct OperaDir {
    std::string path;  // "" for the root, else "a/b"
    uint32_t first;    // first block
    uint32_t blocks;
};

struct OperaEntry {
    std::string path;  // of the file or directory the entry names
    uint32_t block;    // the directory block that holds the entry
    uint32_t offset;   // of the entry inside that block
    bool is_dir;
};

struct OperaImage {
    Bytes blocks;  // 2048 bytes per block; block 0 is the volume label
    uint32_t root;
    std::vector<OperaDir> dirs;
    std::vector<OperaEntry> entries;
};

OperaImage opera_build(const std::vector<DiscTreeFile>& files, const OperaOptions& options = {});

// Byte position of a block's data inside an image of the given sector format.
enum SectorKind { SECTOR_MODE1 = 0, SECTOR_ISO = 1, SECTOR_MODE2 = 2 };
uint64_t sector_data_at(SectorKind kind, uint32_t block);
// The file system laid out in sectors: raw 2352-byte sectors (mode 1 data at 16, mode 2 form 1
// data at 24, each with sync and header) or plain 2048-byte blocks.
Bytes disc_sectors(const Bytes& blocks, SectorKind kind);

// A CUE sheet naming one BIN file in mode 1.
std::string cue_sheet(const std::string& bin_name);

// Game executables.

constexpr uint32_t GAME_IMAGE_BYTES = 190828;

struct LaunchmeSpec {
    std::vector<uint32_t> relocs;  // the self-relocation list, without its end mark
    uint32_t crc = 0;              // CRC-32 wanted of the relocated image
    uint32_t ro_size = 160000;     // read-only size in the header
    uint32_t rw_size = GAME_IMAGE_BYTES - 160000;
    bool list_instruction = true;  // false: the relocation code has no "add r2, pc, #imm"
    uint32_t code_words = 3;       // code words before that instruction
    uint32_t list_gap = 0;         // bytes between pc + 8 and the list (an ARM immediate)
    uint32_t spare = GAME_IMAGE_BYTES - 8;  // the 4 bytes chosen to give the CRC
    bool end_mark = true;          // the list ends with 0xFFFFFFFF
    uint32_t seed = 1;             // the image's filler bytes
    // When not empty: the relocated image wanted in place of filler bytes (190828 bytes; its
    // header words and spare bytes are overwritten).
    Bytes image;
};

struct Launchme {
    Bytes file;   // the executable as it lies on the disc
    Bytes image;  // its first 190828 bytes after relocation: what "game.img" must hold
};

Launchme launchme_build(const LaunchmeSpec& spec);

uint32_t crc32_bytes(const uint8_t* p, size_t n);
inline uint32_t crc32_bytes(const Bytes& b)
{
    return crc32_bytes(b.data(), b.size());
}

// Files and folders.

// A new empty folder below the test's temporary folder.
std::string temp_folder(const char* tag);
void write_bytes(const std::string& path, const Bytes& data);
void write_text(const std::string& path, const std::string& text);
Bytes read_bytes(const std::string& path);
// Deterministic filler bytes.
Bytes pattern_bytes(size_t n, uint32_t seed);
