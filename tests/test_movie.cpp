// The three movie threads together: the stream reader, the video player and the sound player, each
// the real thread body behind a trampoline at the priority the game's main gives it, driven by a
// main that does what the game's main and control loop do for one segment. A stream of pictures,
// each followed by the audio of its timecode, plays headless on the virtual clock; an observer at
// the display call reads which picture reaches the screen and what the mix plays at that moment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "devices/hle_dev.h"
#include "devices/hle_gfx.h"
#include "guest/guest.h"
#include "runtime/hle.h"
#include "runtime/sched.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/os_spy.h"
#include "tests/support/sound_rig.h"
#include "tests/support/stream_file.h"
#include "tests/support/stream_rig.h"
#include "tests/support/synthetic_game.h"

namespace {

constexpr uint32_t READER_TRAMPOLINE = 0x3f80600;
constexpr uint32_t VIDEO_TRAMPOLINE = 0x3f80640;
constexpr uint32_t SOUND_TRAMPOLINE = 0x3f80680;
constexpr int N = 12;           // timecodes of the stream
constexpr int LEVEL_STEP = 8;   // the audio of timecode k has sample level 8 k
constexpr uint32_t MARKER = 0x7c00;  // the marker colour's high bits; its low bits give k

GuestContext g_main;
uint32_t g_start_mask;

uint32_t main_task()
{
    return uint32_t(g_all[0]->task_item);
}

// The trampolines pass main's task and the start-up signal, as the game's do.
void enter(GuestContext* c, uint32_t body, uint32_t ret)
{
    c->r[0] = main_task();
    c->r[1] = g_start_mask;
    bl_ind(c, body, ret);
}
void h_reader_trampoline(GuestContext* c)
{
    enter(c, 0x2027fc, READER_TRAMPOLINE + 16);
}
void h_video_trampoline(GuestContext* c)
{
    enter(c, 0x20539c, VIDEO_TRAMPOLINE + 16);
}
void h_sound_trampoline(GuestContext* c)
{
    enter(c, 0x20fb88, SOUND_TRAMPOLINE + 16);
}

// The game tick's double: the timecode the reader has just handed over.
std::vector<uint32_t> g_hooked;
void h_tick(GuestContext*)
{
    g_hooked.push_back(rd32(rd32(0x200df0)));
}

struct Show {
    uint64_t at;   // virtual time of the display call
    int picture;   // k read from the marker pixel, -1 when none
    double heard;  // the mix 1 ms after the call
    double before; // the mix 13 ms before the call
};
std::vector<Show> g_shows;

struct Mark {
    uint64_t at;
    uint32_t deadline, timecode;
};
std::vector<Mark> g_marks;
uint32_t g_video_port;

int picture_on(uint32_t buf, int width, int height)
{
    for (int i = 0; i < width * height; i++) {
        uint32_t p = rd16(buf + 2 * uint32_t(i));
        if ((p & MARKER) == MARKER)
            return int(p & 0x3ff);
    }
    return -1;
}

void h_display(GuestContext* c)
{
    GuestFn forward = os_spy_handler("kDisplayScreen");
    forward(c);
    int w = 0, h = 0;
    uint32_t buf = gfx_front(&w, &h);
    uint64_t t = now_us();
    g_shows.push_back({t, buf ? picture_on(buf, w, h) : -1, sound_probe(t + 1000),
                       t > 13000 ? sound_probe(t - 13000) : 0.0});
}

void h_send(GuestContext* c)
{
    if (c->r[0] == g_video_port && c->r[2] == 1)
        g_marks.push_back({now_us(), rd32(c->r[3]), rd32(c->r[3] + 4)});
    os_spy_handler("SendMsg")(c);
}

// Main's side: a synchronous small message on main's own message, as the control loop sends.
struct Main {
    int port = 0, msg = 0;
    uint32_t video_ended = 0, sound_ended = 0, segment_read = 0;
};

int64_t command(Main& m, uint32_t port, uint32_t cmd, uint32_t arg)
{
    os_call(&g_main, "SendMsg", {port, uint32_t(m.msg), cmd, arg});
    return reply_result(&g_main, m.port, 2000000);
}

// Takes the signals of mask that main has received; whether any had come.
bool took(uint32_t mask)
{
    if ((g_all[0]->received & mask) == 0)
        return false;
    os_call(&g_main, "WaitSignal", {mask});
    return true;
}

uint32_t tc_of(int k)
{
    return sf_timecode_add(sf_timecode(0, 1, 0), uint32_t(2 * k));
}

// Plays the stream of N timecodes; the timecode audio_only (0: none) has its audio but no picture.
void play_movie(int audio_only)
{
    g_shows.clear();
    g_marks.clear();
    g_hooked.clear();
    kernel_boot();
    SyntheticGame g;
    ASSERT_EQ(synthetic_game_build(g), "");

    // The stream: for each timecode k, the synthetic game's picture k (its marker colour's low
    // bits are k), then the audio of level 8 k, one half of samples.
    StreamFile f;
    size_t seg = sf_begin_segment(f);
    const SfSegment& pictures = g.stream.segments[g.segment[0]];
    for (int k = 1; k <= N; k++) {
        std::vector<uint8_t> data = sf_chunk_data(g.stream, pictures.first + 2 * size_t(k));
        ASSERT_EQ(data[8], 1);
        if (k != audio_only)
            sf_chunk_bytes(f, SF_PICTURE, 0, tc_of(k), {data.begin() + 8, data.end()});
        sound_chunk(f, tc_of(k), LEVEL_STEP * k);
    }
    sf_end_segment(f);
    std::string folder = sf_write(f, STREAM_FILE_NAME);
    ASSERT_NE(folder, "");
    g_datadir = folder;
    uint32_t descriptor = g_alloc(8, 8);
    sf_put_descriptor(descriptor, f.segments[seg]);

    install_functions_over({{READER_TRAMPOLINE, h_reader_trampoline},
                            {VIDEO_TRAMPOLINE, h_video_trampoline},
                            {SOUND_TRAMPOLINE, h_sound_trampoline},
                            {0x21292c, h_tick}});
    os_spy({"__vfprintf", "kprintf", "kDisplayScreen", "SendMsg"});
    os_spy_run("kDisplayScreen", h_display);
    os_spy_run("SendMsg", h_send);

    // The start-up: one thread at a time, each after the one before has signalled, in the
    // image's order (the reader's, the video player's, then the sound player's trampoline) at
    // the priorities 2, 3 and 4 that the game's main gives them.
    EXPECT_EQ(rd32(0x21b198), 0x21c484u);
    EXPECT_EQ(rd32(0x21b1c4), 0x21c440u);
    EXPECT_EQ(rd32(0x21b1f0), 0x21c400u);
    g_main = guest_context();
    g_start_mask = os_call(&g_main, "AllocSignal", {0});
    const struct {
        const char* name;
        int pri;
        uint32_t entry;
    } threads[] = {{"streamer", 2, READER_TRAMPOLINE},
                   {"video", 3, VIDEO_TRAMPOLINE},
                   {"sound", 4, SOUND_TRAMPOLINE}};
    for (const auto& t : threads) {
        SCOPED_TRACE(t.name);
        new_thread(&g_main, t.name, t.pri, t.entry);
        ASSERT_TRUE(run_until([] { return (g_all[0]->received & g_start_mask) != 0; }, 1000000));
        os_call(&g_main, "WaitSignal", {g_start_mask});
    }
    // The video player's start-up shows its first screen, empty.
    ASSERT_EQ(g_shows.size(), 1u);
    EXPECT_EQ(g_shows[0].picture, -1);
    g_shows.clear();
    uint32_t R = gi_addr(g.img, "StreamReaderState");
    uint32_t V = gi_addr(g.img, "VideoPlayerState");
    uint32_t S = gi_addr(g.img, "SoundPlayerState");
    uint32_t reader_port = rd32(R + 12), sound_port = rd32(S + 112);
    g_video_port = rd32(V + 4);

    Main m;
    m.port = new_port(&g_main, "main reply");
    m.msg = new_message(&g_main, m.port);
    m.video_ended = os_call(&g_main, "AllocSignal", {0});
    m.sound_ended = os_call(&g_main, "AllocSignal", {0});
    m.segment_read = os_call(&g_main, "AllocSignal", {0});

    uint32_t filter = g_alloc(16, 8);
    put_bytes(filter + 4, {1, 1, 0, 0, 0, SF_PICTURE, 1});
    EXPECT_NE(command(m, g_video_port, 11, filter), -1);
    uint32_t request = g_alloc(16, 8);
    put_words(request, {descriptor, 0, m.segment_read, main_task()});
    EXPECT_NE(command(m, reader_port, 1, request), -1);
    uint32_t params = g_alloc(20, 8);
    put_words(params, {uint32_t(-1), 20, uint32_t(-4), main_task(), m.video_ended});
    EXPECT_NE(command(m, g_video_port, 2, params), -1);
    uint32_t play = g_alloc(8, 8);
    put_words(play, {main_task(), m.sound_ended});
    EXPECT_NE(command(m, sound_port, 1, play), -1);

    // The control loop's part: on sound-ended, stop the video player, whose fetch stays parked
    // at the stream's end until then.
    int sound_ends = 0, video_ends = 0;
    uint64_t sound_end_at = 0, stop_at = 0, video_end_at = 0;
    int64_t stop_reply = -2;
    const uint64_t start = now_us();
    const uint64_t play_us = uint64_t(N) * 1000000 / 15;
    while (now_us() < start + play_us + 3000000) {
        thr_sleep_us(1000);
        if (took(m.sound_ended)) {
            sound_ends++;
            if (sound_ends == 1) {
                sound_end_at = now_us();
                stop_at = now_us();
                stop_reply = command(m, g_video_port, 4, 0);
            }
        }
        if (took(m.video_ended)) {
            video_ends++;
            if (video_ends == 1)
                video_end_at = now_us();
        }
        took(m.segment_read);
    }

    // Each picture once, in order.
    std::vector<int> shown;
    for (const Show& s : g_shows)
        shown.push_back(s.picture);
    std::vector<int> expected;
    for (int k = 1; k <= N; k++)
        if (k != audio_only)
            expected.push_back(k);
    EXPECT_EQ(shown, expected);

    // Each shown as the half holding its own audio has just begun: its level is heard 1 ms
    // after, and 13 ms before another half was playing.
    if (!g_shows.empty() && g_shows[0].picture == 1) {
        double unit = g_shows[0].heard;
        ASSERT_GT(unit, 10.0);
        for (const Show& s : g_shows) {
            SCOPED_TRACE(testing::Message() << "picture " << s.picture << " at " << s.at);
            if (s.picture < 1)
                continue;
            EXPECT_NEAR(s.heard, unit * s.picture, unit * 0.05);
            EXPECT_GT(std::fabs(s.before - unit * s.picture), unit * 0.5);
        }
    }

    // Each picture's first sync mark came before it was shown, and it was shown at the mark's
    // audio time or after.
    for (const Show& s : g_shows) {
        if (s.picture < 1 || s.picture > N)
            continue;
        SCOPED_TRACE(testing::Message() << "picture " << s.picture);
        const Mark* mark = nullptr;
        for (const Mark& mk : g_marks) {
            if (mk.timecode == tc_of(s.picture)) {
                mark = &mk;
                break;
            }
        }
        ASSERT_NE(mark, nullptr);
        EXPECT_LE(mark->at, s.at);
        EXPECT_GE(s.at + 1000, uint64_t(mark->deadline) * 1000000 / 240);
    }

    // Both ends once: the sound as its last half has played, the video after the stop.
    EXPECT_EQ(sound_ends, 1);
    EXPECT_EQ(video_ends, 1);
    EXPECT_NE(stop_reply, -1);
    uint64_t last_half_end = 0;
    for (const Mark& mk : g_marks) {
        if (mk.timecode == tc_of(N)) {
            last_half_end = uint64_t(mk.deadline) * 1000000 / 240 + 1000000 * 1261 / 18900;
            break;
        }
    }
    EXPECT_GE(sound_end_at + 5000, last_half_end);
    EXPECT_LE(sound_end_at, last_half_end + 20000);
    EXPECT_GE(video_end_at, stop_at);

    // Every timecode reached the game tick, in order. The reader calls the hook each time it
    // examines an audio chunk, and the hook ticks only on a new timecode.
    std::vector<uint32_t> tcs, ticks;
    for (int k = 1; k <= N; k++)
        tcs.push_back(tc_of(k));
    for (uint32_t tc : g_hooked)
        if (ticks.empty() || ticks.back() != tc)
            ticks.push_back(tc);
    EXPECT_EQ(ticks, tcs);

    // No thread reported anything, but the video player, once, for the mark of the timecode
    // without a picture: a mark earlier than the picture it waits with, printed with that
    // picture's timecode.
    EXPECT_EQ(os_spy_calls_of("__vfprintf").size(), 0u);
    std::vector<std::pair<uint32_t, uint32_t>> reports, expected_reports;
    for (const SpyCall& k : os_spy_calls_of("kprintf"))
        reports.push_back({k.r[0], k.r[1]});
    if (audio_only != 0)
        expected_reports.push_back({0x206dbc, tc_of(audio_only + 1)});
    EXPECT_EQ(reports, expected_reports);
}

}  // namespace

TEST(Movie, PicturesFollowTheirAudioAndBothEndsAreSignalledOnce)
{
    play_movie(0);
}

TEST(Movie, ATimecodeWithAudioOnlyHoldsNothingUp)
{
    play_movie(6);
}
