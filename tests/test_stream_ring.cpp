// The stream reader's ring on states set directly: stepping and completeness of chunks, the room
// for a first read, the buffer level, the chunk scanner, the wrap at T, the refill's read sizes
// and offsets, the chunk filters, the newest timecode and the cut point, a wrap that ends a
// segment, and the agreement of the reader's image words with the other areas'.
#include <gtest/gtest.h>

#include <vector>

#include "guest/functions.h"
#include "runtime/hle.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"
#include "tests/support/event_script.h"
#include "tests/support/game_rig.h"
#include "tests/support/guest_env.h"
#include "tests/support/hud_rig.h"
#include "tests/support/kernel_env.h"
#include "tests/support/lib_devices_rig.h"
#include "tests/support/lib_rig.h"
#include "tests/support/os_spy.h"
#include "tests/support/stream_rig.h"
#include "tests/support/video_env.h"

namespace {

constexpr StreamRing RING = {0x400000, 0x410000, 0x410000};
constexpr uint32_t S = RING.start;
constexpr uint32_t E = RING.end;
constexpr uint32_t T = RING.limit;

// Record fields the tests set and read.
constexpr uint32_t W = 24, A = 28, AC = 32, V = 36, STREAMING = 40, READ_LEN = 44, DONE = 48,
                   LENGTH = 100, BLOCK = 104, OFFSET = 108, K = 116, BUSY = 180, FILTER_OFF = 200,
                   FIRST = 216;

void put_chunk(uint32_t at, uint8_t type, uint32_t L, uint32_t tc = 0x000100, uint8_t ch = 0)
{
    put_bytes(at, {type, ch, uint8_t(L >> 8), uint8_t(L), uint8_t(tc >> 24), uint8_t(tc >> 16),
                   uint8_t(tc >> 8), uint8_t(tc)});
}

struct Ring {
    StreamRig rig;
    uint32_t r = 0;
    GuestContext c{};
};

// A booted image with a stream file of 64 sectors of chunks, the reader's fields zero.
void boot(Ring& ring)
{
    StreamFile f;
    sf_begin_segment(f, 0);
    for (int i = 0; i < 64; i++)
        sf_picture(f, sf_timecode(0, 1, uint32_t(i)), 2044);
    sf_end_segment(f);
    stream_rig_boot(ring.rig, f, RING);
    ring.r = ring.rig.R;
    ring.c = guest_context();
    wr32(ring.r + BLOCK, 2048);
}

void set(Ring& ring, uint32_t w, uint32_t a, uint32_t v, uint32_t k = 0)
{
    wr32(ring.r + W, w);
    wr32(ring.r + A, a);
    wr32(ring.r + V, v);
    wr32(ring.r + K, k);
}

uint32_t call(Ring& ring, GuestFn fn, uint32_t r0 = 0, uint32_t r1 = 0)
{
    GuestContext& c = ring.c;
    uint32_t sp = c.r[SP];
    uint32_t kept[9];
    for (int i = 4; i <= 11; i++)
        kept[i - 4] = c.r[i] = 0x1000u * uint32_t(i);
    c.r[0] = r0;
    c.r[1] = r1;
    fn(&c);
    EXPECT_EQ(c.r[SP], sp) << "stack pointer kept";
    for (int i = 4; i <= 11; i++)
        EXPECT_EQ(c.r[i], kept[i - 4]) << "r" << i << " kept";
    return c.r[0];
}

TEST(StreamRing, Stepping)
{
    struct Case {
        const char* what;
        uint32_t p, L, next_at, next_L, w, expect;
    };
    static const Case cases[] = {
        {"the chunk after", S, 100, S + 104, 50, S + 200, S + 104},
        {"next header past E, writer wrapped", E - 104 - 2, 100, E - 2, 0, S + 10, S},
        {"next header past E, writer not wrapped", E - 104 - 2, 100, E - 2, 0, E + 100, E - 2},
        {"next body past E, writer wrapped", E - 1000, 100, E - 896, 2000, S, S},
        {"next body past E, writer still above", E - 1000, 100, E - 896, 2000, E - 500, E - 896},
        {"next chunk ends exactly at E", E - 1000, 100, E - 896, 892, S, E - 896},
    };
    Ring ring;
    boot(ring);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        put_chunk(k.p, 0x81, k.L);
        put_chunk(k.next_at, 0x81, k.next_L);
        wr32(ring.r + W, k.w);
        EXPECT_EQ(stream_at(ring.rig, call(ring, f_b14, k.p)), stream_at(ring.rig, k.expect));
    }
}

TEST(StreamRing, Completeness)
{
    struct Case {
        const char* what;
        uint32_t p, L, w, incomplete;
    };
    static const Case cases[] = {
        {"ends before W", S, 100, S + 200, 0},
        {"ends exactly at W", S, 100, S + 104, 0},
        {"one byte missing", S, 100, S + 103, 1},
        {"header not written", S, 100, S + 3, 1},
        {"nothing written", S, 100, S, 1},
        {"runs past E", E - 50, 100, S + 10, 1},
        {"ends exactly at E", E - 104, 100, S + 10, 0},
        {"header past E", E - 3, 0, S, 1},
        {"previous lap above W", S + 0x8000, 100, S + 10, 0},
    };
    Ring ring;
    boot(ring);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        put_chunk(k.p, 0x81, k.L);
        EXPECT_EQ(call(ring, f_b9c, k.p, k.w), k.incomplete);
    }
}

TEST(StreamRing, FirstReadRoomAndLevel)
{
    struct Case {
        const char* what;
        uint32_t w, a, v, room, level;
    };
    static const Case cases[] = {
        {"empty ring", S, S, S, E - S, 0},
        {"less than a block below E", E - 100, S, S, 2048, (E - 100 - S) / 2048},
        {"exactly at E", E, E, E, 2048, 0},
        {"past E", E + 4, E + 4, E + 4, 0, 0},
        {"a consumer 4096 ahead", S + 8192, S + 8192 + 4096, S + 8192, 2048, 0xff000 / 2048},
        {"a consumer 3000 ahead", S, S + 3000, S, 2048, (0x100000 - 3000) / 2048},
        {"both behind", S + 10000, S + 2000, S + 6000, 55296, 3},
    };
    Ring ring;
    boot(ring);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        set(ring, k.w, k.a, k.v);
        EXPECT_EQ(call(ring, f_174c), k.room);
        EXPECT_EQ(call(ring, f_232c), k.level);
    }
}

TEST(StreamRing, ScannerCountsCompleteChunksAndCarriesTheRest)
{
    Ring ring;
    boot(ring);
    uint32_t count = gi_addr(ring.rig.img, "StreamChunkCount");
    auto scan = [&](uint32_t n) {
        ring.c.r[2] = ring.r + W;
        ring.c.r[3] = n;
        GuestContext& c = ring.c;
        c.r[0] = count;
        c.r[1] = ring.r + K;
        f_798(&c);
        return c.r[0];
    };
    put_chunk(S, 0x81, 96);        // 100 bytes
    put_chunk(S + 100, 0xa2, 196); // 200 bytes
    put_chunk(S + 300, 0x81, 46);  // 50 bytes
    set(ring, S, S, S);
    // The second chunk's header is split across the reads.
    EXPECT_EQ(scan(102), 0u);
    EXPECT_EQ(rd32(count), 1u);
    EXPECT_EQ(rd32(ring.r + K), 2u);
    EXPECT_EQ(rd32(ring.r + W), S + 102);
    EXPECT_EQ(scan(100), 0u);
    EXPECT_EQ(rd32(ring.r + K), 102u);
    EXPECT_EQ(scan(148), 0u);
    EXPECT_EQ(rd32(count), 3u);
    EXPECT_EQ(rd32(ring.r + K), 0u);
    EXPECT_EQ(rd32(ring.r + W), S + 350);

    // A carried chunk whose type is now bad: nothing is stored.
    put_chunk(S + 350, 0x81, 996);
    EXPECT_EQ(scan(10), 0u);
    wr8(S + 350, 0x13);
    EXPECT_EQ(scan(10), uint32_t(-1));
    EXPECT_EQ(rd32(ring.r + K), 10u);
    EXPECT_EQ(rd32(ring.r + W), S + 360);
    EXPECT_EQ(rd32(count), 3u);

    // A bad type in the middle of a read: nothing of the read is taken.
    set(ring, S + 1000, S, S, 0);
    put_chunk(S + 1000, 0x81, 96);
    put_chunk(S + 1100, 0x55, 96);
    EXPECT_EQ(scan(200), uint32_t(-1));
    EXPECT_EQ(rd32(ring.r + W), S + 1000);
    EXPECT_EQ(rd32(count), 3u);
    EXPECT_EQ(scan(uint32_t(-5)), uint32_t(-1));
    EXPECT_EQ(rd32(ring.r + W), S + 1000);
}

TEST(StreamRing, Wrap)
{
    struct Case {
        const char* what;
        uint32_t w, k, a, v;
        std::vector<uint32_t> chunks;  // starts of 100-byte chunks laid before the wrap
        uint32_t w_after, a_after, v_after, copied_from, copied;  // copied_from 0: nothing copied
    };
    static const Case cases[] = {
        {"K = 0 exactly at T", T, 0, T - 100, T - 100, {T - 100}, S, T - 100, T - 100, 0, 0},
        {"K > 0, tail at T", T + 30, 30, T - 100, T, {T - 100, T}, S + 30, T - 100, S, T, 30},
        {"K > 0, tail below T", T + 40, 90, T - 150, T - 150, {T - 150, T - 50}, S + 90, T - 150,
         T - 150, T - 50, 90},
        {"tail past T from the chunk reaching T", T + 130, 20, T - 150, T - 150,
         {T - 150, T - 50, T + 50, T + 110}, S + 180, T - 150, T - 150, T - 50, 180},
        {"a chunk ends exactly at T", T + 150, 20, T - 200, T - 100,
         {T - 200, T - 100, T, T + 100}, S + 150, T - 200, T - 100, T, 150},
        {"the leading cursor waits at T", T + 150, 20, T - 200, T,
         {T - 200, T - 100, T, T + 100}, S + 150, T - 200, S, T, 150},
        {"a consumer near S", T + 30, 30, S + 10, T - 100, {T - 100, T}, T + 30, S + 10, T - 100,
         0, 0},
        {"below T", T - 10, 30, S + 10, S + 10, {}, T - 10, S + 10, S + 10, 0, 0},
    };
    Ring ring;
    boot(ring);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A pattern under the chunks, so that the copy shows.
        for (uint32_t at = T - 300; at < T + 300; at++)
            wr8(at, at * 7);
        for (uint32_t at : k.chunks)
            put_chunk(at, 0x81, 96, at);
        std::vector<uint8_t> tail;
        for (uint32_t i = 0; i < k.copied; i++)
            tail.push_back(uint8_t(rd8(k.copied_from + i)));
        mem_fill(S, 0xee, 400);
        set(ring, k.w, k.a, k.v, k.k);
        wr32(ring.r + DONE, 1000);
        call(ring, f_1b74);
        EXPECT_EQ(stream_at(ring.rig, rd32(ring.r + W)), stream_at(ring.rig, k.w_after));
        EXPECT_EQ(stream_at(ring.rig, rd32(ring.r + A)), stream_at(ring.rig, k.a_after));
        EXPECT_EQ(stream_at(ring.rig, rd32(ring.r + V)), stream_at(ring.rig, k.v_after));
        EXPECT_EQ(rd32(ring.r + K), k.k);
        bool wrapped = k.w_after != k.w;
        EXPECT_EQ(rd32(ring.r + DONE), wrapped ? 1000 + (k.w - T) : 1000u);
        for (uint32_t i = 0; i < k.copied; i++)
            ASSERT_EQ(rd8(S + i), tail[i]) << "byte " << i;
        EXPECT_EQ(rd8(S + k.copied), 0xeeu) << "nothing copied beyond the tail";
    }
}

TEST(StreamRing, NoWrapWhileAStreamReadLands)
{
    Ring ring;
    boot(ring);
    put_chunk(T - 100, 0x81, 96);
    set(ring, T, T - 100, T - 100);
    wr8(ring.r + STREAMING, 1);
    call(ring, f_1b74);
    EXPECT_EQ(rd32(ring.r + W), T);
    wr8(ring.r + STREAMING, 0);
    call(ring, f_1b74);
    EXPECT_EQ(rd32(ring.r + W), S);
}

// The refill on a reader with its file open: the read it starts, by its length and block.
TEST(StreamRing, RefillSizesAndOffsets)
{
    struct Case {
        const char* what;
        uint32_t w, a, v, done, length, first;
        uint32_t expect_len, expect_block, counted;  // expect_len 0: no read
    };
    static const Case cases[] = {
        {"backlog of the smaller consumer", S + 20000, S + 12000, S + 10000, 20480, 400000, 0,
         6144, 11, 6144},
        {"at least one block", S + 20000, S + 20000, S + 20000, 20480, 400000, 0, 2048, 11, 2048},
        {"30720 at most", S + 1000, S + 50000, S + 60000, 20480, 400000, 0, 30720, 11, 30720},
        {"the rest rounded up", S + 40000, S + 100, S + 200, 399000, 400000, 0, 2048, 195, 1000},
        {"one block after a switch", S + 40000, S + 100, S + 200, 20480, 400000, 1, 2048, 11, 2048},
        {"last block past T", T - 100, S, S + 20, 20480, 400000, 0, 2048, 11, 2048},
        {"no room behind a consumer", S + 20000, S + 20500, S + 10, 20480, 400000, 0, 0, 0, 0},
        {"the segment is read", S + 20000, S, S, 400000, 400000, 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Ring ring;
        boot(ring);
        StreamDevice* dev = stream_device_install();
        wr32(ring.r + 12, uint32_t(new_port(&ring.c, "reader")));
        call(ring, f_1650);
        set(ring, k.w, k.a, k.v);
        wr32(ring.r + DONE, k.done);
        wr32(ring.r + LENGTH, k.length);
        wr32(ring.r + OFFSET, 2048);
        wr8(ring.r + FIRST, k.first);
        call(ring, f_1e24);
        if (k.expect_len == 0) {
            EXPECT_TRUE(dev->reads.empty());
            EXPECT_EQ(rd8(ring.r + BUSY), 0u);
            continue;
        }
        ASSERT_EQ(dev->reads.size(), 1u);
        EXPECT_EQ(dev->reads[0].length, k.expect_len);
        EXPECT_EQ(dev->reads[0].block, k.expect_block);
        EXPECT_EQ(dev->reads[0].dest, k.w);
        EXPECT_EQ(rd32(ring.r + READ_LEN), k.counted);
        EXPECT_EQ(rd8(ring.r + BUSY), 1u);
        EXPECT_EQ(rd8(ring.r + STREAMING), 1u);
    }
}

TEST(StreamRing, VideoAndAudioFilters)
{
    Ring ring;
    boot(ring);
    uint32_t ch = gi_addr(ring.rig.img, "StreamChannels");
    struct Video {
        uint8_t type, channel, select, a, b, accept;
    };
    static const Video video[] = {
        {0x81, 0x00, 0, 0, 0, 1}, {0x81, 0x23, 0, 0, 0, 1}, {0xa2, 0x00, 0, 0, 0, 0},
        {0x81, 0x00, 3, 0, 0, 1}, {0x81, 0x03, 3, 0, 0, 1}, {0x81, 0x04, 3, 0, 0, 0},
        {0x81, 0x13, 3, 0x13, 0, 1}, {0x81, 0x23, 3, 0x13, 0x23, 1}, {0x81, 0x33, 3, 0x13, 0x23, 0},
        {0x8f, 0x03, 3, 0, 0, 1},
    };
    for (const Video& k : video) {
        SCOPED_TRACE(testing::Message() << "video type " << int(k.type) << " channel "
                                        << int(k.channel) << " select " << int(k.select));
        put_chunk(S, k.type, 96, 0x100, k.channel);
        put_bytes(ch, {k.select, k.a, k.b});
        EXPECT_EQ(call(ring, f_c4c, S), k.accept);
    }
    struct Audio {
        uint8_t type, channel, select, override_, zero, filter_off;
        uint32_t current, accept;
    };
    static const Audio audio[] = {
        {0xa2, 0, 0, 0, 0, 1, 0, 1},    {0xa2, 2, 0, 0, 0, 1, 0, 0},  {0xa2, 2, 2, 0, 0, 1, 0, 1},
        {0xa2, 0, 2, 5, 0, 1, 0, 0},    {0xa2, 0, 2, 5, 1, 1, 0, 1},  {0xa2, 5, 2, 5, 0, 1, 0, 1},
        {0xa2, 0, 0, 0, 0, 0, 0x100, 1}, {0xa2, 0, 0, 0, 0, 0, 0x101, 0}, {0x81, 0, 0, 0, 0, 1, 0, 0},
    };
    uint32_t current = gi_addr(ring.rig.img, "CurrentTimecode");
    for (const Audio& k : audio) {
        SCOPED_TRACE(testing::Message() << "audio channel " << int(k.channel) << " override "
                                        << int(k.override_) << " filter off " << int(k.filter_off));
        g_stream_hook.timecodes.clear();
        put_chunk(S, k.type, 96, 0x100, k.channel);
        put_bytes(ch, {k.select, 0, 0, k.override_, k.zero});
        wr8(ring.r + FILTER_OFF, k.filter_off);
        wr32(current, k.current);
        EXPECT_EQ(call(ring, f_d3c, S), k.accept);
        // Every audio-type chunk runs the hook with its timecode, whatever the filters say.
        EXPECT_EQ(g_stream_hook.timecodes.size(), k.type == 0xa2 ? 1u : 0u);
        if (k.type == 0xa2) {
            EXPECT_EQ(rd32(ring.rig.G + 28), 0x100u);
        }
    }
}

TEST(StreamRing, AtOrAfterAudio)
{
    struct Case {
        uint32_t x, q, w, after;
    };
    static const Case cases[] = {
        {S + 100, S + 50, S + 200, 1}, {S + 50, S + 100, S + 200, 0}, {S + 100, S + 100, S + 200, 1},
        {S + 100, S + 500, S + 200, 1}, {S + 500, S + 100, S + 200, 0}, {S + 600, S + 500, S + 200, 1},
        {S + 500, S + 600, S + 200, 0},
    };
    Ring ring;
    boot(ring);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.x << " " << k.q << " " << k.w);
        wr32(ring.r + W, k.w);
        wr32(ring.r + AC, k.q);
        EXPECT_EQ(call(ring, f_ea4, k.x), k.after);
    }
}

TEST(StreamRing, NewestTimecodeAndCutPoint)
{
    Ring ring;
    boot(ring);
    // Chunks of timecodes 1, 1, 2, 2, 3 from S; the last one incomplete.
    const uint32_t tcs[] = {1, 1, 2, 2, 3};
    for (uint32_t i = 0; i < 5; i++)
        put_chunk(S + 100 * i, i % 2 ? 0xa2 : 0x81, 96, tcs[i]);
    set(ring, S + 450, S + 100, S, 50);
    EXPECT_EQ(call(ring, f_3bc4), 3u) << "the incomplete chunk's timecode has arrived";
    set(ring, S + 404, S + 100, S, 4);
    EXPECT_EQ(call(ring, f_3bc4), 2u) << "the last chunk before W";
    EXPECT_EQ(stream_at(ring.rig, call(ring, f_3d18, 2)), 200u) << "first chunk of timecode 2";
    EXPECT_EQ(stream_at(ring.rig, call(ring, f_3d18, 9)), 400u) << "the last short stretch";
    set(ring, S + 50, S, S, 50);
    EXPECT_EQ(call(ring, f_3d18, 1), 0u) << "the leading chunk is not complete";
}

}  // namespace

namespace {

// The stream of the last-read tests: 3548 bytes of chunks, a first block of 2048 and a last
// read of 1500 bytes that crosses E.
StreamFile last_read_file()
{
    StreamFile f;
    sf_begin_segment(f, 0);
    for (int i = 0; i < 6; i++)
        sf_picture(f, sf_timecode(0, 1, uint32_t(i)), 508);  // 512 bytes each
    sf_audio(f, sf_timecode(0, 1, 6), 472);                    // 476 bytes
    sf_end_segment(f);
    return f;
}

// A booted ring (the device installed by the caller, if any) whose segment of the given length
// has its first block of 2048 bytes read, the writer 1000 bytes before E and both consumers at
// S; its port and segment-done signal.
struct LastRead {
    int port;
    uint32_t done_mask;
};
LastRead start_last_read(Ring& ring, uint32_t length)
{
    ring.r = ring.rig.R;
    ring.c = guest_context();
    int port = new_port(&ring.c, "reader");
    wr32(ring.r + 12, uint32_t(port));
    call(ring, f_1650);
    uint32_t done_mask = os_call(&ring.c, "AllocSignal", {0});
    put_words(ring.r + 132, {done_mask, 262});
    wr8(ring.r + 176, 1);
    wr32(ring.r + 192, 0xffffffff);
    wr32(ring.r + 8, 0xffffffff);
    wr32(ring.r + BLOCK, 2048);
    wr32(ring.r + LENGTH, length);
    wr32(ring.r + DONE, 2048);
    wr32(ring.r + OFFSET, 0);
    set(ring, E - 1000, S, S);
    return {port, done_mask};
}

// The last read of a segment crosses E while a consumer near S holds the wrap back: the wrap
// that a later refill makes counts the last bytes, and the segment ends there, with its
// segment-done signal.
TEST(StreamRing, AWrapThatCompletesTheCountEndsTheSegment)
{
    StreamFile f = last_read_file();
    Ring ring;
    stream_rig_boot(ring.rig, f, RING);
    auto [port, done_mask] = start_last_read(ring, f.segments[0].length);  // 2048 + 1500
    call(ring, f_1e24);
    ASSERT_EQ(rd8(ring.r + BUSY), 1u);
    EXPECT_EQ(rd32(ring.r + READ_LEN), 1500u);
    uint32_t msg = os_call(&ring.c, "WaitPort", {uint32_t(port), 0});
    EXPECT_EQ(rd32(item_ptr(msg) + 44), rd32(ring.r + 96));
    call(ring, f_8d0);
    EXPECT_EQ(rd32(ring.r + W), E + 500) << "the wrap waits for the consumers at S";
    EXPECT_EQ(rd32(ring.r + DONE), 2048u + 1000);
    EXPECT_EQ(rd8(ring.r + 176), 1u);
    EXPECT_EQ(g_cur->received & done_mask, 0u);
    // The consumers move on: the next refill wraps and the segment ends.
    wr32(ring.r + A, E - 1000);
    wr32(ring.r + V, E - 1000);
    call(ring, f_1e24);
    EXPECT_EQ(rd32(ring.r + W), S + 988);
    EXPECT_EQ(rd32(ring.r + DONE), f.segments[0].length);
    EXPECT_EQ(rd8(ring.r + 176), 0u);
    EXPECT_EQ(g_cur->received & done_mask, done_mask);
    EXPECT_EQ(rd8(ring.r + BUSY), 0u) << "no read past the segment";
}

// The file ends inside a last read that crosses E while a consumer near S holds the wrap back:
// the segment ends only when the wrap has counted the bytes past E, so the chunks there are not
// given up as missing before they reach S.
TEST(StreamRing, AShortReadAcrossEEndsTheSegmentAtTheWrap)
{
    StreamFile f = last_read_file();
    Ring ring;
    stream_rig_boot(ring.rig, f, RING);
    StreamDevice* dev = stream_device_install();
    dev->short_read = 0;
    dev->short_actual = 1500;
    // Longer than the file.
    auto [port, done_mask] = start_last_read(ring, f.segments[0].length + 3000);
    call(ring, f_1e24);
    ASSERT_EQ(rd8(ring.r + BUSY), 1u);
    EXPECT_EQ(rd32(ring.r + READ_LEN), 2048u);
    uint32_t msg = os_call(&ring.c, "WaitPort", {uint32_t(port), 0});
    EXPECT_EQ(rd32(item_ptr(msg) + 44), rd32(ring.r + 96));
    call(ring, f_8d0);
    EXPECT_EQ(rd32(ring.r + W), E + 500) << "the wrap waits for the consumers at S";
    EXPECT_EQ(rd32(ring.r + DONE), 2048u + 1000);
    EXPECT_EQ(rd8(ring.r + 176), 1u) << "the bytes past E are still to come";
    EXPECT_EQ(g_cur->received & done_mask, 0u);
    wr32(ring.r + A, E - 488);
    EXPECT_EQ(call(ring, f_12cc), 0xffffffffu) << "a get of the chunk across E parks";
    wr32(ring.r + A, E - 1000);
    // The consumers move on: the next refill wraps and the segment ends with the file.
    wr32(ring.r + V, E - 1000);
    call(ring, f_1e24);
    EXPECT_EQ(rd32(ring.r + W), S + 988);
    EXPECT_EQ(rd32(ring.r + DONE), f.segments[0].length);
    EXPECT_EQ(rd8(ring.r + 176), 0u);
    EXPECT_EQ(g_cur->received & done_mask, done_mask);
    EXPECT_EQ(rd8(ring.r + BUSY), 0u) << "no read past the file's end";
}

}  // namespace


namespace {

// The reader's words name the same records as each other area's wiring does.
TEST(StreamWiring, AgreesWithEachOtherArea)
{
    struct Area {
        const char* name;
        void (*wire)(GuestImage&);
    };
    static const Area areas[] = {
        {"video", wire_video},
        {"game control", wire_game_control},
        {"script", wire_script},
        {"hud", wire_hud},
    };
    for (const Area& a : areas) {
        SCOPED_TRACE(a.name);
        kernel_boot();
        GuestImage img;
        wire_lib_core(img);
        wire_lib_devices(img);
        a.wire(img);
        wire_stream(img, STREAM_RING_FULL);
        EXPECT_EQ(gi_build(img), "");
    }
}

}  // namespace
