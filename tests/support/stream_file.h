// The game's stream file for tests: chunks of any type, channel and length with their timecodes,
// gathered into segments that start at chosen 2048-byte sectors, raw stretches for direct reads,
// the segment descriptors that name them, and the file written as a host file in a fresh data
// folder. A chunk's bytes after its timecode are a pattern of its own index, so a test can tell
// every handed-out chunk from every other one, byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t SF_PICTURE = 0x81;
constexpr uint8_t SF_AUDIO = 0xA2;
constexpr uint32_t SF_SECTOR = 2048;

// One chunk as laid into the file: where it starts, its header and its whole size (L + 4).
struct SfChunk {
    uint32_t offset;
    uint8_t type;
    uint8_t channel;
    uint32_t timecode;
    uint32_t size;
};

// A run of chunks (or a raw stretch) from a sector on: its length in bytes and, for a segment,
// its chunks [first, end) in StreamFile::chunks.
struct SfSegment {
    uint32_t sector;
    uint32_t length;
    size_t first;
    size_t end;
};

struct StreamFile {
    std::vector<uint8_t> bytes;
    std::vector<SfChunk> chunks;
    std::vector<SfSegment> segments;
    bool open = false;  // a segment is being added to
};

// The timecode word of minutes, seconds and frames (30 per second).
uint32_t sf_timecode(uint32_t minutes, uint32_t seconds, uint32_t frames);
// The timecode n frames after the timecode tc (frames and seconds carry).
uint32_t sf_timecode_add(uint32_t tc, uint32_t frames);

// Starts a segment at sector (the file is padded with zeros up to it; it must not lie below the
// file's end) or, with sector -1, at the first whole sector after the file's end. Returns the
// segment's index.
size_t sf_begin_segment(StreamFile& f, int64_t sector = -1);
// Ends the open segment: its length is the bytes of its chunks (not rounded to sectors).
void sf_end_segment(StreamFile& f);

// Appends a chunk of L bytes after its header (L >= 4: the timecode is the first of them); the
// rest is its pattern. Returns its index.
size_t sf_chunk(StreamFile& f, uint8_t type, uint8_t channel, uint32_t timecode, uint32_t L);
// Appends a chunk whose bytes after the timecode are payload.
size_t sf_chunk_bytes(StreamFile& f, uint8_t type, uint8_t channel, uint32_t timecode,
                      const std::vector<uint8_t>& payload);
// A picture chunk, and an audio chunk whose header says 18900 frames per second, one channel.
size_t sf_picture(StreamFile& f, uint32_t timecode, uint32_t L, uint8_t channel = 0);
size_t sf_audio(StreamFile& f, uint32_t timecode, uint32_t L, uint8_t channel = 0);

// A raw stretch for direct reads, from the first whole sector after the file's end; its index in
// segments (first = end = chunks.size()).
size_t sf_stretch(StreamFile& f, const std::vector<uint8_t>& data);

// The bytes of chunk i as the file holds them.
std::vector<uint8_t> sf_chunk_data(const StreamFile& f, size_t i);

// An 8-byte segment descriptor (start sector, length in bytes) at guest address addr.
void sf_put_descriptor(uint32_t addr, const SfSegment& s);

// Writes the file as name into a new folder below the system's temporary folder; returns the
// folder ("" when it cannot be written).
std::string sf_write(const StreamFile& f, const std::string& name);
