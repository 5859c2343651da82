// The stream reader's thread on the virtual clock: segments played through by a video and a
// sound consumer, parked gets, the commands, segment chaining and cuts, direct reads, failed and
// short reads, stop-all, and the bookkeeping of reads and segments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "guest/functions.h"
#include "runtime/hle.h"
#include "runtime/rt_core.h"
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
void PrintTo(const PaceCase& k, std::ostream* os)
{
    *os << k.what;
}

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
        EXPECT_TRUE(gi_verify(rig.img).empty());
        std::vector<std::string> stray = gi_stray_writes(rig.img);
        EXPECT_TRUE(stray.empty()) << stray[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Paces, StreamPlay, testing::ValuesIn(pace_cases),
                         [](const testing::TestParamInfo<PaceCase>& info) {
                             return std::string(info.param.what);
                         });

}  // namespace

namespace {

// A stream of one or more segments of n timecodes each.
StreamFile stream_of(int segments, int timecodes, uint32_t seed = 3)
{
    StreamFile f;
    std::mt19937 rng(seed);
    uint32_t tc = sf_timecode(0, 2, 0);
    for (int s = 0; s < segments; s++)
        add_segment(f, rng, tc, timecodes);
    return f;
}

// The chunk indexes of the file from first to end whose type is type.
std::vector<size_t> chunks_of(const StreamFile& f, size_t first, size_t end, uint8_t type)
{
    std::vector<size_t> out;
    for (size_t i = first; i < end; i++) {
        if (f.chunks[i].type == type)
            out.push_back(i);
    }
    return out;
}

// Gets and releases audio chunks from the main thread until a get is answered 0; the chunk
// indexes by their bytes.
std::vector<size_t> drain_audio(GuestContext* c, StreamRig& rig, const StreamFile& f,
                                StreamClient& cl)
{
    g_c = Consumers{};
    g_c.rig = &rig;
    g_c.file = &f;
    for (size_t i = 0; i < f.chunks.size(); i++)
        g_c.order.push_back(i);
    std::vector<size_t> got;
    for (int n = 0; n < 100000; n++) {
        uint32_t a = stream_call(c, rig, cl, 5, 0);
        if (a == 0)
            break;
        long pos = position_of(a);
        got.push_back(pos < 0 ? size_t(-1) : size_t(pos));
        stream_call(c, rig, cl, 7, a);
    }
    return got;
}

struct Main {
    StreamRig rig;
    GuestContext c{};
    StreamClient cl;
    StreamDevice* dev = nullptr;
    uint32_t seg_mask = 0, fail_mask = 0, flow_mask = 0;
};

void start(Main& m, const StreamFile& f, const StreamRing& ring = STREAM_RING_FULL,
           const std::vector<FuncTabRow>& extra = {})
{
    stream_rig_boot(m.rig, f, ring, extra);
    m.dev = stream_device_install();
    stream_rig_start(m.rig);
    m.c = guest_context();
    m.cl = stream_client(&m.c);
    m.seg_mask = os_call(&m.c, "AllocSignal", {0});
    m.fail_mask = os_call(&m.c, "AllocSignal", {0});
    m.flow_mask = os_call(&m.c, "AllocSignal", {0});
    put_words(m.rig.R, {m.flow_mask, m.fail_mask, MAIN_TASK});
}

uint32_t received(uint32_t mask)
{
    uint32_t got = g_cur->received & mask;
    g_cur->received &= ~mask;
    return got;
}

// A read past the file's end lands short: only its landed bytes are counted and scanned, and
// the segment ends there.
TEST(StreamReader, AReadPastTheFilesEndEndsTheSegment)
{
    StreamFile f = stream_of(1, 40);
    Main m;
    start(m, f);
    SfSegment longer = f.segments[0];
    longer.length += 20000;
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 1, segment_request(longer, m.seg_mask)), 0u);
    EXPECT_EQ(drain_audio(&m.c, m.rig, f, m.cl), chunks_of(f, 0, f.chunks.size(), SF_AUDIO));
    EXPECT_EQ(received(m.seg_mask), m.seg_mask);
    EXPECT_EQ(received(m.fail_mask), 0u);
    EXPECT_TRUE(g_stream_reports.empty());
}

// A direct read whose read fails is answered with the read's error.
TEST(StreamReader, AFailedDirectReadIsAnsweredItsError)
{
    StreamFile f = stream_of(1, 4);
    std::vector<uint8_t> data(100, 0x3c);
    size_t stretch = sf_stretch(f, data);
    Main m;
    start(m, f);
    m.dev->fail_read = 0;
    m.dev->fail_error = 0xffffff07;
    uint32_t desc = g_alloc(8, 8);
    sf_put_descriptor(desc, f.segments[stretch]);
    uint32_t dest = g_alloc(4096, 8);
    uint32_t req = g_alloc(8, 8);
    put_words(req, {desc, dest});
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 12, req), 0xffffff07u);
    EXPECT_EQ(received(m.fail_mask), m.fail_mask);
    // The next one lands: 2048 bytes for a stretch of 100.
    mem_fill(dest, 0xee, 4096);
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 12, req), 0u);
    EXPECT_EQ(rd8(dest + 99), 0x3cu);
    EXPECT_EQ(rd8(dest + 2048), 0xeeu);
    EXPECT_EQ(m.dev->reads.back().length, 2048u);
    thr_sleep_us(1000);  // the answer comes first, then the data-flows-again signal
    EXPECT_EQ(received(m.flow_mask), m.flow_mask);
}

// A read whose start fails is not left under way: command 1 and a direct read are answered at
// once, the read-failed signal goes out once, and the next refill reads the same offset.
TEST(StreamReader, AReadThatCannotStartFailsAtOnce)
{
    StreamFile f = stream_of(1, 30);
    std::vector<uint8_t> data(3000, 0x5d);
    size_t stretch = sf_stretch(f, data);
    Main m;
    start(m, f);
    static int fails;
    fails = 2;
    os_spy({"SendIO"});
    os_spy_run("SendIO", [](GuestContext* c) {
        if (fails > 0) {
            fails--;
            c->r[0] = uint32_t(-1);
            return;
        }
        os_spy_handler("SendIO")(c);
    });
    uint32_t desc = g_alloc(8, 8);
    sf_put_descriptor(desc, f.segments[stretch]);
    uint32_t req = g_alloc(8, 8);
    put_words(req, {desc, g_alloc(4096, 8)});
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 12, req), uint32_t(-1));
    EXPECT_EQ(rd8(m.rig.R + R_BUSY), 0u);
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 1, segment_request(f.segments[0], m.seg_mask)), 0u);
    EXPECT_EQ(rd8(m.rig.R + R_BUSY), 0u);
    EXPECT_EQ(received(m.fail_mask), m.fail_mask) << "one read-failed signal for both";
    EXPECT_TRUE(m.dev->reads.empty());
    EXPECT_EQ(drain_audio(&m.c, m.rig, f, m.cl), chunks_of(f, 0, f.segments[0].end, SF_AUDIO));
    ASSERT_FALSE(m.dev->reads.empty());
    EXPECT_EQ(m.dev->reads[0].block, f.segments[0].sector);
    EXPECT_EQ(received(m.flow_mask), m.flow_mask);
    EXPECT_EQ(received(m.seg_mask), m.seg_mask);
}

// Stop-all while a read is in flight keeps the read marked until its completion arrives: the
// next segment start waits for it instead of restarting the busy request.
TEST(StreamReader, StopAllKeepsTheReadInFlightMarked)
{
    StreamFile f = stream_of(2, 30);
    Main m;
    start(m, f);
    StreamClient other = stream_client(&m.c);
    stream_send(&m.c, m.rig, other, 1, segment_request(f.segments[0], m.seg_mask));
    stream_send(&m.c, m.rig, m.cl, 14, 0);
    EXPECT_EQ(stream_wait(&m.c, m.cl), 0u);
    EXPECT_EQ(stream_wait(&m.c, other), 0u) << "stop-all answers the waiting command 1";
    EXPECT_EQ(rd8(m.rig.R + R_BUSY), 1u);
    size_t reads = m.dev->reads.size();
    stream_send(&m.c, m.rig, other, 1, segment_request(f.segments[1], m.seg_mask));
    EXPECT_EQ(stream_wait(&m.c, other), 0u);
    EXPECT_EQ(m.dev->reads[reads].block, f.segments[1].sector);
    EXPECT_EQ(drain_audio(&m.c, m.rig, f, m.cl),
              chunks_of(f, f.segments[1].first, f.segments[1].end, SF_AUDIO));
}

// A command 1 that arrives while the segment's read is in flight is queued without touching the
// active segment: the read in flight counts against its own segment.
TEST(StreamReader, ACommand1QueuedBehindAReadLeavesTheActiveSegment)
{
    StreamFile f = stream_of(2, 30);
    Main m;
    start(m, f);
    StreamClient second = stream_client(&m.c);
    stream_send(&m.c, m.rig, m.cl, 1, segment_request(f.segments[0], m.seg_mask));
    stream_send(&m.c, m.rig, second, 1, segment_request(f.segments[1], m.seg_mask));
    EXPECT_EQ(stream_wait(&m.c, m.cl), 0u);
    EXPECT_EQ(rd32(m.rig.R + R_LENGTH), f.segments[0].length);
    EXPECT_EQ(rd32(m.rig.R + R_OFFSET), f.segments[0].sector * 2048);
    EXPECT_NE(rd32(m.rig.R + R_QUEUE), 0u);
    std::vector<size_t> want = chunks_of(f, 0, f.segments[0].end, SF_AUDIO);
    std::vector<size_t> got = drain_audio(&m.c, m.rig, f, m.cl);
    // The queued segment starts when the first has been read; its chunks follow.
    EXPECT_TRUE(stream_poll(&m.c, second));
    std::vector<size_t> rest = drain_audio(&m.c, m.rig, f, m.cl);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, chunks_of(f, 0, f.chunks.size(), SF_AUDIO));
    EXPECT_TRUE(g_stream_reports.empty());
}

// Unknown commands are reported and never answered; the reader goes on serving.
TEST(StreamReader, UnknownCommandsAreReportedAndNotAnswered)
{
    StreamFile f = stream_of(1, 3);
    Main m;
    start(m, f);
    for (uint32_t cmd : {0u, 3u, 9u, 13u, 24u, 27u, 0xffffffffu}) {
        SCOPED_TRACE(cmd);
        StreamClient cl = stream_client(&m.c);
        size_t reports = g_stream_reports.size();
        stream_send(&m.c, m.rig, cl, cmd, 0);
        EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 8, 0), 0u);
        EXPECT_FALSE(stream_poll(&m.c, cl));
        EXPECT_EQ(g_stream_reports.size(), reports + 1);
    }
}

// The video player's stop: a parked video get (park argument 1) is answered by command 26 that
// names it, with 0, while the segment is active and nothing is complete.
TEST(StreamReader, Command26AnswersTheNamedParkedGet)
{
    StreamFile f = stream_of(1, 3);
    Main m;
    start(m, f);
    StreamClient video = stream_client(&m.c);
    stream_send(&m.c, m.rig, video, 4, 1);
    thr_sleep_us(100000);
    EXPECT_FALSE(stream_poll(&m.c, video)) << "parked";
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 26, uint32_t(m.cl.msg)), 0u) << "names another";
    EXPECT_FALSE(stream_poll(&m.c, video));
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 25, 0), 0u);
    thr_sleep_us(1000);
    EXPECT_TRUE(stream_poll(&m.c, video)) << "command 25 ends the wait of an empty ring";
    EXPECT_EQ(video.value, 0u);
    // While a segment is active the get parks again; 26 naming it answers it 0.
    StreamClient control = stream_client(&m.c);
    stream_send(&m.c, m.rig, control, 1, segment_request(f.segments[0], m.seg_mask));
    stream_send(&m.c, m.rig, video, 4, 1);
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 26, uint32_t(video.msg)), 0u);
    EXPECT_EQ(stream_wait(&m.c, video), 0u);
    EXPECT_EQ(stream_wait(&m.c, control), 0u);
}

// The hand-off: the hook's request sets the game's flag and sends one signal, and the request
// is cleared.
TEST(StreamReader, HandOff)
{
    StreamFile f = stream_of(1, 10);
    Main m;
    start(m, f);
    uint32_t handoff = os_call(&m.c, "AllocSignal", {0});
    wr32(m.rig.G + 100, MAIN_TASK);
    wr32(m.rig.G + 104, handoff);
    g_stream_hook.handoff_at = f.chunks[f.segments[0].first + 6].timecode;
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 1, segment_request(f.segments[0], m.seg_mask)), 0u);
    drain_audio(&m.c, m.rig, f, m.cl);
    EXPECT_EQ(g_stream_hook.handoffs_requested, 1);
    EXPECT_EQ(received(handoff), handoff);
    uint32_t startup = gi_addr(m.rig.img, "StartupRecord");
    EXPECT_EQ(rd8(startup + 1188), 1u);
    EXPECT_EQ(rd8(m.rig.G + 72), 0u);
}

}  // namespace

namespace {

// Waits until the reader has read the whole segment (its segment-done signal).
void wait_segment(Main& m)
{
    while (!(os_call(&m.c, "WaitSignal", {m.seg_mask}) & m.seg_mask)) {
    }
}

// A sound-like client: the filter off for the first chunk of a half, then on with that chunk's
// timecode: it gets the timecode's first chunk, its other chunks, then 0.
TEST(StreamReader, TheTimecodeFilterKeepsAHalfToOneTimecode)
{
    StreamFile f;
    sf_begin_segment(f, 0);
    uint32_t tc = sf_timecode(0, 3, 0);
    for (int i = 0; i < 8; i++) {
        sf_picture(f, tc, 1000);
        for (int k = 0; k < 3; k++)
            sf_audio(f, tc, 500 + 100 * uint32_t(k));
        tc = sf_timecode_add(tc, 2);
    }
    sf_end_segment(f);
    Main m;
    start(m, f);
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 1, segment_request(f.segments[0], m.seg_mask)), 0u);
    wait_segment(m);
    uint32_t filter_off = rd32(0x210b50);
    uint32_t current = rd32(0x210ca8);
    EXPECT_EQ(filter_off, m.rig.R + R_FILTER_OFF);
    for (int half = 0; half < 8; half++) {
        SCOPED_TRACE(half);
        wr8(filter_off, 1);
        uint32_t first = stream_call(&m.c, m.rig, m.cl, 5, 0);
        ASSERT_NE(first, 0u);
        uint32_t t = rd32_bytes(first + 4);
        EXPECT_EQ(t, f.chunks[size_t(half) * 4].timecode);
        wr32(current, t);
        stream_call(&m.c, m.rig, m.cl, 7, first);
        wr8(filter_off, 0);
        int others = 0;
        for (uint32_t a; (a = stream_call(&m.c, m.rig, m.cl, 5, 0)) != 0; others++) {
            EXPECT_EQ(rd32_bytes(a + 4), t);
            stream_call(&m.c, m.rig, m.cl, 7, a);
        }
        EXPECT_EQ(others, 2);
    }
    wr8(filter_off, 1);
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 5, 0), 0u);
}

// Gets that find nothing while the segment is read park and are answered when the read lands;
// after a reset the video get also waits until the sound has been handed a later chunk.
TEST(StreamReader, ParkedGetsAreAnsweredWhenDataArrives)
{
    StreamFile f = stream_of(1, 20);
    Main m;
    start(m, f);
    StreamClient control = stream_client(&m.c), audio = stream_client(&m.c),
                 video = stream_client(&m.c);
    stream_send(&m.c, m.rig, control, 1, segment_request(f.segments[0], m.seg_mask));
    stream_send(&m.c, m.rig, audio, 5, 0);
    thr_sleep_us(200);
    EXPECT_FALSE(stream_poll(&m.c, audio)) << "parked while the first read is in flight";
    EXPECT_EQ(stream_wait(&m.c, control), 0u);
    EXPECT_EQ(stream_wait(&m.c, audio), m.rig.ring.start + f.chunks[1].offset);
    stream_call(&m.c, m.rig, audio, 7, audio.value);
    // A reset: the video waits for the sound, even with nothing to wait for in its argument.
    EXPECT_EQ(stream_call(&m.c, m.rig, control, 2, 0), 0u);
    EXPECT_EQ(rd8(m.rig.R + R_AFTER_RESET), 1u);
    EXPECT_EQ(stream_call(&m.c, m.rig, control, 1, segment_request(f.segments[0], m.seg_mask)), 0u);
    stream_send(&m.c, m.rig, video, 4, 0);
    thr_sleep_us(20000);
    EXPECT_FALSE(stream_poll(&m.c, video));
    uint32_t a = stream_call(&m.c, m.rig, audio, 5, 0);
    EXPECT_EQ(a, m.rig.ring.start + f.chunks[1].offset);
    EXPECT_EQ(stream_wait(&m.c, video), m.rig.ring.start) << "the picture before it";
    thr_sleep_us(100);  // the answer wakes this thread before the reader goes on
    EXPECT_EQ(rd8(m.rig.R + R_AFTER_RESET), 0u);
}

// A hard cut (reset, then the new segment) plays the new segment from its start; the buffer
// level counts the unconsumed blocks.
TEST(StreamReader, AHardCutPlaysTheNewSegmentFromItsStart)
{
    StreamFile f = stream_of(2, 30);
    Main m;
    start(m, f);
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 1, segment_request(f.segments[0], m.seg_mask)), 0u);
    wait_segment(m);
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 8, 0), f.segments[0].length / 2048);
    for (int i = 0; i < 5; i++) {
        uint32_t a = stream_call(&m.c, m.rig, m.cl, 5, 0);
        stream_call(&m.c, m.rig, m.cl, 7, a);
    }
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 2, 0), 0u);
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 1, segment_request(f.segments[1], m.seg_mask)), 0u);
    EXPECT_EQ(drain_audio(&m.c, m.rig, f, m.cl),
              chunks_of(f, f.segments[1].first, f.segments[1].end, SF_AUDIO));
}

// Requests queued behind a read: segment requests start before direct reads, and a direct read
// waits until no segment is active.
TEST(StreamReader, DirectReadsWaitBehindSegments)
{
    StreamFile f = stream_of(2, 30);
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i * 13 + 1);
    size_t stretch = sf_stretch(f, data);
    Main m;
    start(m, f);
    StreamClient a = stream_client(&m.c), d = stream_client(&m.c), b = stream_client(&m.c);
    uint32_t desc = g_alloc(8, 8);
    sf_put_descriptor(desc, f.segments[stretch]);
    uint32_t dest = g_alloc(8192, 8);
    uint32_t req = g_alloc(8, 8);
    put_words(req, {desc, dest});
    stream_send(&m.c, m.rig, a, 1, segment_request(f.segments[0], m.seg_mask));
    stream_send(&m.c, m.rig, d, 12, req);
    stream_send(&m.c, m.rig, b, 1, segment_request(f.segments[1], m.seg_mask));
    EXPECT_EQ(stream_wait(&m.c, a), 0u);
    std::vector<size_t> got = drain_audio(&m.c, m.rig, f, m.cl);
    EXPECT_TRUE(stream_poll(&m.c, b));
    EXPECT_FALSE(stream_poll(&m.c, d)) << "a segment is active";
    std::vector<size_t> rest = drain_audio(&m.c, m.rig, f, m.cl);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, chunks_of(f, 0, f.segments[1].end, SF_AUDIO));
    EXPECT_EQ(stream_wait(&m.c, d), 0u);
    for (uint32_t i = 0; i < data.size(); i++)
        ASSERT_EQ(rd8(dest + i), data[i]) << i;
    EXPECT_EQ(m.dev->reads.back().length, 6144u);
    EXPECT_EQ(m.dev->reads.back().dest, dest);
}

// Command 23 chains a next segment behind the current one without a segment-done signal of its
// own; with the cut flag it drops the ring's newest timecode and follows at once.
TEST(StreamReader, NextSegmentChained)
{
    StreamFile f = stream_of(2, 30);
    Main m;
    start(m, f);
    uint32_t desc = g_alloc(8, 8);
    sf_put_descriptor(desc, f.segments[1]);
    uint32_t next = g_alloc(8, 8);
    put_words(next, {0x00070000, desc});
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 1, segment_request(f.segments[0], m.seg_mask)), 0u);
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 23, next), 0u);
    EXPECT_EQ(drain_audio(&m.c, m.rig, f, m.cl), chunks_of(f, 0, f.chunks.size(), SF_AUDIO));
    EXPECT_EQ(received(m.seg_mask), m.seg_mask);
    EXPECT_EQ(rd8(m.rig.R + 220), 7u);
    EXPECT_TRUE(g_stream_reports.empty());
}

TEST(StreamReader, NextSegmentWithACut)
{
    StreamFile f = stream_of(2, 60);
    Main m;
    start(m, f);
    wr8(gi_addr(m.rig.img, "StreamSwitchGate"), 1);
    uint32_t desc = g_alloc(8, 8);
    sf_put_descriptor(desc, f.segments[1]);
    uint32_t next = g_alloc(8, 8);
    put_words(next, {0x01000000, desc});
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 1, segment_request(f.segments[0], m.seg_mask)), 0u);
    g_c = Consumers{};
    g_c.rig = &m.rig;
    g_c.file = &f;
    for (size_t i = 0; i < f.chunks.size(); i++)
        g_c.order.push_back(i);
    std::vector<size_t> got;
    for (int i = 0; i < 20; i++) {
        uint32_t a = stream_call(&m.c, m.rig, m.cl, 5, 0);
        got.push_back(size_t(position_of(a)));
        stream_call(&m.c, m.rig, m.cl, 7, a);
    }
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 23, next), 0u);
    std::vector<size_t> rest = drain_audio(&m.c, m.rig, f, m.cl);
    got.insert(got.end(), rest.begin(), rest.end());
    // A stretch of the first segment's audio from its start, then all of the second's.
    std::vector<size_t> first = chunks_of(f, 0, f.segments[0].end, SF_AUDIO);
    std::vector<size_t> second = chunks_of(f, f.segments[1].first, f.segments[1].end, SF_AUDIO);
    ASSERT_GT(got.size(), second.size());
    size_t cut = got.size() - second.size();
    EXPECT_LT(cut, first.size());
    EXPECT_GE(cut, 20u);
    EXPECT_EQ(std::vector<size_t>(got.begin(), got.begin() + long(cut)),
              std::vector<size_t>(first.begin(), first.begin() + long(cut)));
    EXPECT_EQ(std::vector<size_t>(got.begin() + long(cut), got.end()), second);
    // The kept part ends before a whole timecode: its last chunk's timecode is not cut in two.
    uint32_t last_kept = f.chunks[first[cut - 1]].timecode;
    EXPECT_NE(f.chunks[first[cut]].timecode, last_kept);
}

// A failed read and a landed read with a bad chunk: the read-failed signal once, the same
// stretch read again, then the data-flows-again signal, and every chunk arrives.
void read_fails_and_recovers(bool bad_chunk)
{
    StreamFile f = stream_of(1, 60);
    Main m;
    start(m, f);
    if (bad_chunk) {
        m.dev->corrupt_read = 1;
        for (const SfChunk& ch : f.chunks) {
            if (ch.offset > 81920 + 100) {
                m.dev->corrupt_at = m.rig.ring.start + ch.offset;
                break;
            }
        }
    } else {
        m.dev->fail_read = 1;
    }
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 1, segment_request(f.segments[0], m.seg_mask)), 0u);
    EXPECT_EQ(drain_audio(&m.c, m.rig, f, m.cl), chunks_of(f, 0, f.chunks.size(), SF_AUDIO));
    EXPECT_EQ(received(m.fail_mask), m.fail_mask);
    EXPECT_EQ(received(m.flow_mask), m.flow_mask);
    ASSERT_GE(m.dev->reads.size(), 3u);
    EXPECT_EQ(m.dev->reads[2].block, m.dev->reads[1].block);
    EXPECT_EQ(m.dev->reads[2].dest, m.dev->reads[1].dest);
    EXPECT_EQ(received(m.seg_mask), m.seg_mask);
}

TEST(StreamReader, AFailedReadIsReadAgain)
{
    read_fails_and_recovers(false);
}

TEST(StreamReader, ABadChunkIsReadAgain)
{
    read_fails_and_recovers(true);
    EXPECT_TRUE(g_stream_reports.empty());
}

// Stop-all answers everything that waits with 0 and turns the timecode filter off.
TEST(StreamReader, StopAllAnswersEverythingThatWaits)
{
    StreamFile f = stream_of(2, 30);
    size_t stretch = sf_stretch(f, std::vector<uint8_t>(100, 1));
    Main m;
    start(m, f);
    uint32_t desc = g_alloc(8, 8);
    sf_put_descriptor(desc, f.segments[stretch]);
    uint32_t req = g_alloc(8, 8);
    put_words(req, {desc, g_alloc(2048, 8)});
    StreamClient a = stream_client(&m.c), d = stream_client(&m.c), b = stream_client(&m.c),
                 get = stream_client(&m.c);
    stream_send(&m.c, m.rig, a, 1, segment_request(f.segments[0], m.seg_mask));
    stream_send(&m.c, m.rig, d, 12, req);
    stream_send(&m.c, m.rig, b, 1, segment_request(f.segments[1], m.seg_mask));
    stream_send(&m.c, m.rig, get, 5, 0);
    wr8(m.rig.R + R_FILTER_OFF, 0);
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 14, 0), 0u);
    for (StreamClient* cl : {&a, &d, &b, &get}) {
        EXPECT_TRUE(stream_poll(&m.c, *cl));
        EXPECT_EQ(cl->value, 0u);
    }
    EXPECT_EQ(rd8(m.rig.R + R_FILTER_OFF), 1u);
    EXPECT_EQ(rd8(m.rig.R + R_ACTIVE), 0u);
    EXPECT_EQ(rd32(m.rig.R + R_QUEUE), 0u);
    EXPECT_EQ(rd32(m.rig.R + R_W), m.rig.ring.start);
}

}  // namespace

namespace {

// A request that cannot be queued for want of memory is reported and refused with -1 instead
// of being dropped unanswered.
TEST(StreamReader, ARequestThatCannotBeQueuedIsRefused)
{
    StreamFile f = stream_of(2, 10);
    Main m;
    start(m, f, STREAM_RING_FULL, {{0x20fb28, [](GuestContext* c) { c->r[0] = 0; }}});
    StreamClient a = stream_client(&m.c), b = stream_client(&m.c);
    stream_send(&m.c, m.rig, a, 1, segment_request(f.segments[0], m.seg_mask));
    stream_send(&m.c, m.rig, b, 1, segment_request(f.segments[1], m.seg_mask));
    EXPECT_EQ(stream_wait(&m.c, b), uint32_t(-1));
    EXPECT_EQ(g_stream_reports.size(), 1u);
    EXPECT_EQ(stream_wait(&m.c, a), 0u);
    EXPECT_EQ(rd32(m.rig.R + R_QUEUE), 0u);
}

}  // namespace

namespace {

// A picture after the segment's last audio chunk is never handed out: the video get stops at
// the sound player's current chunk.
TEST(StreamReader, APictureAfterTheLastAudioChunkIsNotHandedOut)
{
    StreamFile f;
    sf_begin_segment(f, 0);
    uint32_t tc = sf_timecode(0, 5, 0);
    size_t pic = sf_picture(f, tc, 700);
    size_t aud = sf_audio(f, tc, 300);
    sf_picture(f, sf_timecode_add(tc, 2), 700);
    sf_end_segment(f);
    Main m;
    start(m, f);
    StreamClient video = stream_client(&m.c);
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 1, segment_request(f.segments[0], m.seg_mask)), 0u);
    wait_segment(m);
    uint32_t s = m.rig.ring.start;
    uint32_t a = stream_call(&m.c, m.rig, m.cl, 5, 0);
    EXPECT_EQ(a, s + f.chunks[aud].offset);
    EXPECT_EQ(stream_call(&m.c, m.rig, video, 4, 0), s + f.chunks[pic].offset);
    EXPECT_EQ(stream_call(&m.c, m.rig, video, 6, s + f.chunks[pic].offset), 0u);
    EXPECT_EQ(stream_call(&m.c, m.rig, video, 4, 0), 0u);
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 7, a), 0u);
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 5, 0), 0u);
    EXPECT_EQ(stream_call(&m.c, m.rig, video, 4, 0), 0u);
}

}  // namespace

namespace {

// An empty segment: command 1 is answered at once and its segment-done signal sent at once.
TEST(StreamReader, AnEmptySegmentEndsAtOnce)
{
    StreamFile f = stream_of(1, 3);
    Main m;
    start(m, f);
    SfSegment empty = f.segments[0];
    empty.length = 0;
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 1, segment_request(empty, m.seg_mask)), 0u);
    thr_sleep_us(100);  // the answer wakes this thread before the reader sends the signal
    EXPECT_EQ(received(m.seg_mask), m.seg_mask);
    EXPECT_TRUE(m.dev->reads.empty());
    EXPECT_EQ(stream_call(&m.c, m.rig, m.cl, 5, 0), 0u);
}

// Command 26 naming the parked audio get answers it 0 (the sound player's cancel).
TEST(StreamReader, Command26AnswersAParkedAudioGet)
{
    StreamFile f = stream_of(1, 3);
    Main m;
    start(m, f);
    StreamClient control = stream_client(&m.c), audio = stream_client(&m.c);
    stream_send(&m.c, m.rig, control, 1, segment_request(f.segments[0], m.seg_mask));
    stream_send(&m.c, m.rig, audio, 5, 0);
    stream_send(&m.c, m.rig, m.cl, 26, uint32_t(audio.msg));
    EXPECT_EQ(stream_wait(&m.c, m.cl), 0u);
    EXPECT_EQ(stream_wait(&m.c, audio), 0u);
    EXPECT_EQ(stream_wait(&m.c, control), 0u);
}

// A stream file that cannot be opened is reported at thread start; the reader still serves.
TEST(StreamReader, AMissingStreamFileIsReported)
{
    StreamFile f = stream_of(1, 3);
    StreamRig rig;
    stream_rig_boot(rig, f);
    std::remove((rig.folder + "/" + STREAM_FILE_NAME).c_str());
    stream_rig_start(rig);
    EXPECT_GE(g_stream_reports.size(), 1u) << "the open";
    GuestContext c = guest_context();
    StreamClient cl = stream_client(&c);
    EXPECT_EQ(stream_call(&c, rig, cl, 8, 0), 0u);
}

}  // namespace
