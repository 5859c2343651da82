// The stream reader's thread on the virtual clock: segments played through by a video and a
// sound consumer, parked gets, the commands, segment chaining and cuts, direct reads, failed and
// short reads, stop-all, and the mends of the read and segment bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "guest/functions.h"
#include "runtime/hle.h"
#include "runtime/sched.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/os_spy.h"
#include "tests/support/stream_rig.h"

namespace {

constexpr uint32_t MAIN_TASK = 262;
constexpr uint32_t VIDEO_THREAD = 0x300100;
constexpr uint32_t SOUND_THREAD = 0x300200;
constexpr uint32_t R_W = 24, R_AC = 32, R_DONE = 48, R_LENGTH = 100, R_BLOCK = 104, R_OFFSET = 108,
                   R_AFTER_RESET = 112, R_QUEUE = 156, R_ACTIVE = 176, R_BUSY = 180,
                   R_FILTER_OFF = 200;

// One played chunk: its index in the file's chunk list.
struct Played {
    std::vector<size_t> video, audio;
};

// What the consumer threads share with the test body.
struct Consumers {
    StreamRig* rig = nullptr;
    const StreamFile* file = nullptr;
    std::vector<size_t> order;   // chunk indexes in play order
    uint64_t video_pace = 0, sound_pace = 0;
    Played got;
    size_t audio_max = 0;        // highest play position handed to the sound consumer
    bool audio_any = false;
    int video_ahead = 0;         // pictures handed out at or after the sound's current chunk
    int mismatches = 0;
    uint32_t done_mask = 0;      // raised in the main task by each consumer when it got 0
    bool video_done = false, sound_done = false;
    int sound_first_of_tc = 0;   // sound-like client: fetches with the filter off
};
Consumers g_c;

// The play position of the chunk at guest address a, matched by its bytes (-1 when none).
long position_of(uint32_t a)
{
    const StreamFile& f = *g_c.file;
    for (size_t pos = 0; pos < g_c.order.size(); pos++) {
        const SfChunk& ch = f.chunks[g_c.order[pos]];
        if (rd8(a) != ch.type || rd32_bytes(a + 4) != ch.timecode)
            continue;
        bool same = true;
        for (uint32_t i = 0; i < ch.size && same; i++)
            same = rd8(a + i) == f.bytes[ch.offset + i];
        if (same)
            return long(pos);
    }
    return -1;
}

void wait_forever(GuestContext* c)
{
    uint32_t never = os_call(c, "AllocSignal", {0});
    for (;;)
        os_call(c, "WaitSignal", {never});
}

void video_thread(GuestContext* c)
{
    StreamClient cl = stream_client(c);
    for (;;) {
        uint32_t v = stream_call(c, *g_c.rig, cl, 4, 1);
        if (v == 0)
            break;
        long pos = position_of(v);
        if (pos < 0) {
            g_c.mismatches++;
        } else {
            g_c.got.video.push_back(size_t(pos));
            if (!g_c.audio_any || size_t(pos) > g_c.audio_max)
                g_c.video_ahead++;
        }
        if (g_c.video_pace)
            thr_sleep_us(g_c.video_pace);
        stream_call(c, *g_c.rig, cl, 6, v);
    }
    g_c.video_done = true;
    os_call(c, "SendSignal", {MAIN_TASK, g_c.done_mask});
    wait_forever(c);
}

void sound_thread(GuestContext* c)
{
    StreamClient cl = stream_client(c);
    for (;;) {
        uint32_t a = stream_call(c, *g_c.rig, cl, 5, 0);
        if (a == 0)
            break;
        long pos = position_of(a);
        if (pos < 0) {
            g_c.mismatches++;
        } else {
            g_c.got.audio.push_back(size_t(pos));
            g_c.audio_max = std::max(g_c.audio_max, size_t(pos));
            g_c.audio_any = true;
        }
        if (g_c.sound_pace)
            thr_sleep_us(g_c.sound_pace);
        stream_call(c, *g_c.rig, cl, 7, a);
    }
    g_c.sound_done = true;
    os_call(c, "SendSignal", {MAIN_TASK, g_c.done_mask});
    wait_forever(c);
}

// A segment of chunks: for each timecode a picture, then one to three audio chunks, seeded
// lengths; it ends with an audio chunk.
void add_segment(StreamFile& f, std::mt19937& rng, uint32_t& tc, int timecodes, int64_t sector = -1)
{
    sf_begin_segment(f, sector);
    for (int i = 0; i < timecodes; i++) {
        sf_picture(f, tc, 200 + rng() % 9000);
        int n = 1 + int(rng() % 3);
        for (int k = 0; k < n; k++)
            sf_audio(f, tc, 8 + rng() % 3000);
        tc = sf_timecode_add(tc, 2);
    }
    sf_end_segment(f);
}

uint32_t segment_request(const SfSegment& s, uint32_t mask)
{
    uint32_t desc = g_alloc(8, 8);
    sf_put_descriptor(desc, s);
    uint32_t req = g_alloc(16, 8);
    put_words(req, {desc, 0, mask, MAIN_TASK});
    return req;
}

std::vector<size_t> of_type(const StreamFile& f, const std::vector<size_t>& order, uint8_t type)
{
    std::vector<size_t> pos;
    for (size_t i = 0; i < order.size(); i++) {
        if (f.chunks[order[i]].type == type)
            pos.push_back(i);
    }
    return pos;
}

struct PaceCase {
    const char* what;
    StreamRing ring;
    uint64_t video_pace, sound_pace;
    int segments, timecodes;
};

// Segments several times the ring read behind each other, consumers at different paces: each
// gets every chunk meant for it once, in order, byte-exact; pictures only before the sound's
// current chunk; every audio timecode reaches the hook; one segment-done per segment, each
// command 1 answered once its first read has landed; then gets are answered 0.
const PaceCase pace_cases[] = {
    {"SmallRingSoundSlower", STREAM_RING_SMALL, 300, 900, 3, 120},
    {"SmallRingVideoSlower", STREAM_RING_SMALL, 2000, 100, 2, 100},
    {"FullRingBothFast", STREAM_RING_FULL, 0, 0, 2, 150},
};

// Each case runs in a process of its own: the reader's thread serves for ever.
class StreamPlay : public testing::TestWithParam<PaceCase> {};

TEST_P(StreamPlay, SegmentsPlayThroughBothConsumers)
{
    {
        const PaceCase& k = GetParam();
        StreamFile f;
        std::mt19937 rng(7);
        uint32_t tc = sf_timecode(0, 1, 0);
        for (int s = 0; s < k.segments; s++)
            add_segment(f, rng, tc, k.timecodes);
        StreamRig rig;
        stream_rig_boot(rig, f, k.ring, {{VIDEO_THREAD, video_thread}, {SOUND_THREAD, sound_thread}});
        StreamDevice* dev = stream_device_install();
        stream_rig_start(rig);
        g_c = Consumers{};
        g_c.rig = &rig;
        g_c.file = &f;
        for (size_t i = 0; i < f.chunks.size(); i++)
            g_c.order.push_back(i);
        g_c.video_pace = k.video_pace;
        g_c.sound_pace = k.sound_pace;
        GuestContext c = guest_context();
        g_c.done_mask = os_call(&c, "AllocSignal", {0});
        uint32_t seg_mask = os_call(&c, "AllocSignal", {0});
        StreamClient cl = stream_client(&c);
        int segment_done = 0;
        for (int s = 0; s < k.segments; s++) {
            size_t reads_before = dev->reads.size();
            EXPECT_EQ(stream_call(&c, rig, cl, 1, segment_request(f.segments[size_t(s)], seg_mask)), 0u);
            EXPECT_GT(dev->reads.size(), reads_before) << "answered after its first read";
            EXPECT_EQ(dev->reads[reads_before].block, f.segments[size_t(s)].sector);
            if (s == 0) {
                new_thread(&c, "video", 40, VIDEO_THREAD);
                new_thread(&c, "sound", 41, SOUND_THREAD);
            }
            while (!(os_call(&c, "WaitSignal", {seg_mask}) & seg_mask)) {
            }
            segment_done++;
        }
        while (!g_c.sound_done)
            os_call(&c, "WaitSignal", {g_c.done_mask});
        std::vector<size_t> pictures = of_type(f, g_c.order, SF_PICTURE);
        std::vector<size_t> audio = of_type(f, g_c.order, SF_AUDIO);
        while (g_c.got.video.size() < pictures.size() && !g_c.video_done)
            thr_sleep_us(10000);
        stream_call(&c, rig, cl, 25, 0);  // the parked video get ends with 0
        while (!g_c.video_done)
            os_call(&c, "WaitSignal", {g_c.done_mask});
        EXPECT_EQ(g_c.mismatches, 0);
        EXPECT_EQ(g_c.got.video, pictures);
        EXPECT_EQ(g_c.got.audio, audio);
        EXPECT_EQ(g_c.video_ahead, 0);
        EXPECT_EQ(segment_done, k.segments);
        EXPECT_EQ(g_cur->received & seg_mask, 0u) << "no second segment-done";
        // Every audio chunk's timecode reached the hook, in order.
        std::vector<uint32_t> seen = g_stream_hook.timecodes;
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        std::vector<uint32_t> want;
        for (size_t pos : audio)
            want.push_back(f.chunks[g_c.order[pos]].timecode);
        want.erase(std::unique(want.begin(), want.end()), want.end());
        EXPECT_EQ(seen, want);
        EXPECT_EQ(stream_call(&c, rig, cl, 5, 0), 0u);
        EXPECT_EQ(stream_call(&c, rig, cl, 4, 0), 0u);
        EXPECT_TRUE(g_stream_reports.empty()) << g_stream_reports.size() << " reports";
        EXPECT_EQ(exclusivity_faults(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Paces, StreamPlay, testing::ValuesIn(pace_cases),
                         [](const testing::TestParamInfo<PaceCase>& info) {
                             return std::string(info.param.what);
                         });

}  // namespace
