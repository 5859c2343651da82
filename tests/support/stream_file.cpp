/*
 * Grows one flat byte vector and keeps an index of chunks and one of segments beside it, so a test
 * can write the file and also ask where a piece lies. Chunks go on the end; a segment notes its
 * sector and the chunk count when it begins and gets its length and last chunk when it is closed.
 * Beginning a segment or adding a stretch closes the open one first, but the last segment needs
 * its own sf_end_segment before its length is used.
 */
#include "tests/support/stream_file.h"

#include <cstdio>
#include <filesystem>

#include "guest/guest.h"
#include "tests/support/program_run.h"

uint32_t sf_timecode(uint32_t minutes, uint32_t seconds, uint32_t frames)
{
    return (minutes & 0xff) << 16 | (seconds & 0xff) << 8 | (frames & 0xff);
}

// Works in whole frames, 1800 to the minute: one frame after 1:59:29 is 119 * 30 + 29 + 1 = 3600,
// which splits into 2:00:00.
uint32_t sf_timecode_add(uint32_t tc, uint32_t frames)
{
    uint32_t total = ((tc >> 16 & 0xff) * 60 + (tc >> 8 & 0xff)) * 30 + (tc & 0xff) + frames;
    return sf_timecode(total / 1800, total / 30 % 60, total % 30);
}

static void pad_to(StreamFile& f, uint64_t size)
{
    if (f.bytes.size() < size)
        f.bytes.resize(size, 0);
}

// Rounds up, and a size already on a boundary stays: 4096 bytes give sector 2, 4097 give 3.
static uint64_t next_sector(const StreamFile& f)
{
    return (f.bytes.size() + SF_SECTOR - 1) / SF_SECTOR;
}

size_t sf_begin_segment(StreamFile& f, int64_t sector)
{
    if (f.open)
        sf_end_segment(f);
    uint64_t at = sector < 0 ? next_sector(f) : uint64_t(sector);
    // A sector that would overlap bytes already laid gives way to the next whole one, so the
    // segment's sector can differ from the one asked for.
    if (at * SF_SECTOR < f.bytes.size())
        at = next_sector(f);
    pad_to(f, at * SF_SECTOR);
    f.segments.push_back({uint32_t(at), 0, f.chunks.size(), f.chunks.size()});
    f.open = true;
    return f.segments.size() - 1;
}

void sf_end_segment(StreamFile& f)
{
    if (!f.open)
        return;
    SfSegment& s = f.segments.back();
    s.length = uint32_t(f.bytes.size() - uint64_t(s.sector) * SF_SECTOR);
    s.end = f.chunks.size();
    f.open = false;
}

size_t sf_chunk_bytes(StreamFile& f, uint8_t type, uint8_t channel, uint32_t timecode,
                      const std::vector<uint8_t>& payload)
{
    // The header holds 16 bits of L, so a payload must stay within 65531 bytes for header and
    // index to agree.
    uint32_t L = uint32_t(payload.size()) + 4;
    SfChunk ch{uint32_t(f.bytes.size()), type, channel, timecode, L + 4};
    const uint8_t head[8] = {type,
                             channel,
                             uint8_t(L >> 8),
                             uint8_t(L),
                             uint8_t(timecode >> 24),
                             uint8_t(timecode >> 16),
                             uint8_t(timecode >> 8),
                             uint8_t(timecode)};
    f.bytes.insert(f.bytes.end(), head, head + 8);
    f.bytes.insert(f.bytes.end(), payload.begin(), payload.end());
    f.chunks.push_back(ch);
    return f.chunks.size() - 1;
}

size_t sf_chunk(StreamFile& f, uint8_t type, uint8_t channel, uint32_t timecode, uint32_t L)
{
    if (L < 4)
        L = 4;
    std::vector<uint8_t> payload(L - 4);
    uint32_t index = uint32_t(f.chunks.size());
    // Without i >> 8 the pattern would repeat every 256 bytes, since 11 * 256 is 0 in a byte.
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = uint8_t(index * 37 + i * 11 + (i >> 8));
    return sf_chunk_bytes(f, type, channel, timecode, payload);
}

size_t sf_picture(StreamFile& f, uint32_t timecode, uint32_t L, uint8_t channel)
{
    return sf_chunk(f, SF_PICTURE, channel, timecode, L);
}

size_t sf_audio(StreamFile& f, uint32_t timecode, uint32_t L, uint8_t channel)
{
    // L is at least 8 because the timecode and the audio header take four bytes each.
    size_t i = sf_chunk(f, SF_AUDIO, channel, timecode, L < 8 ? 8 : L);
    // The audio header: 18900 frames per second, one channel.
    uint8_t* head = &f.bytes[f.chunks[i].offset + 8];
    head[0] = 18900 >> 8;
    head[1] = 18900 & 0xff;
    head[2] = 1;
    head[3] = 0;
    return i;
}

size_t sf_stretch(StreamFile& f, const std::vector<uint8_t>& data)
{
    if (f.open)
        sf_end_segment(f);
    uint64_t at = next_sector(f);
    pad_to(f, at * SF_SECTOR);
    f.bytes.insert(f.bytes.end(), data.begin(), data.end());
    f.segments.push_back({uint32_t(at), uint32_t(data.size()), f.chunks.size(), f.chunks.size()});
    return f.segments.size() - 1;
}

std::vector<uint8_t> sf_chunk_data(const StreamFile& f, size_t i)
{
    const SfChunk& ch = f.chunks[i];
    return std::vector<uint8_t>(f.bytes.begin() + ch.offset, f.bytes.begin() + ch.offset + ch.size);
}

void sf_put_descriptor(uint32_t addr, const SfSegment& s)
{
    wr32(addr, s.sector);
    wr32(addr + 4, s.length);
}

std::string sf_write(const StreamFile& f, const std::string& name)
{
    std::string dir = make_scratch_dir();
    if (dir.empty())
        return "";
    std::filesystem::path path = std::filesystem::path(dir) / name;
    FILE* out = fopen(path.string().c_str(), "wb");
    if (!out)
        return "";
    bool ok = fwrite(f.bytes.data(), 1, f.bytes.size(), out) == f.bytes.size();
    // fclose comes first in the condition so that it runs even after a short write; it can also
    // report buffered bytes that failed to reach the disk.
    ok = fclose(out) == 0 && ok;
    return ok ? dir : "";
}
