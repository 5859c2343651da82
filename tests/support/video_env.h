// The video player's test rig: the player's part of the synthetic game image, the function
// table with stand-ins for the library routines it calls (each making the OS call the routine
// makes) and recorders at the drawing, display, sleep and report routines, a fake stream reader
// and a fake sound player as guest threads, and the main thread's side of the commands. All of it
// runs on the kernel's virtual clock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/guest_image.h"

// Every word, string and record of the game image that the video player reads.
void wire_video(GuestImage& img);

// The rig's own rows of the function table: the video thread's trampoline (the game's, here a
// test row) and the two fake threads.
constexpr uint32_t RIG_VIDEO_ENTRY = 0x21c440;
constexpr uint32_t RIG_READER_ENTRY = 0x3f80000;
constexpr uint32_t RIG_SOUND_ENTRY = 0x3f80100;

// The image's data that tests look at by value.
constexpr uint32_t RIG_THRESHOLD = 60;  // P: the sync threshold word's variable
constexpr uint32_t RIG_FRAME_CEL_FLAGS = 0x1c201000;
constexpr uint32_t RIG_HISTORY_ENTRIES = 8;

struct RigOptions {
    bool start_signal = true;     // the trampoline passes main's task (else r0 = 0)
    bool display_fails = false;   // the display creation answers 0 and makes nothing
    bool zeroed_alloc_fails = false;
    bool stand_in_decoder = false;  // a decoder double that only counts its calls
    uint32_t back_screen = 0;     // V+124 as the image holds it
    int video_pri = 3, reader_pri = 4, sound_pri = 2;
};

struct ReaderCall {
    uint32_t command, arg;
    uint32_t vbl;
    bool main_replied;  // main's request message lay replied on main's port
    uint32_t frames;    // V+28
};

// The fake stream reader. It serves commands 4, 6, 8, 25 and 26 like the stream reader: a video
// get is answered with the next record, parked when none is there while the park byte is set or
// more is coming (a segment still being read, a freshly reset ring), else answered 0; command 25
// clears the park byte and serves the parked get only with a record or, when nothing more is
// coming, with 0; command 26 answers its own message, then a get parked on the message it names.
struct FakeReader {
    int port = 0;
    std::deque<uint32_t> records;  // guest addresses, in stream order
    bool more_coming = false;
    bool park_byte = false;
    int parked = 0;                // message of the parked video get
    uint32_t level = 37;
    // Records are handed out only once the fake sound player has had that many mark replies
    // more than the record's index (0: no gate).
    int gate_lag = 0;
    int handed = 0;                // records released so far (the front's index)
    uint32_t endless = 0;          // a record handed to every parking get (benchmarks)
    std::vector<ReaderCall> calls;
    std::vector<uint32_t> released;
};

struct SoundMark {
    uint32_t send_at;  // audio time at which it is sent
    uint32_t deadline, timecode;
};
struct SoundReply {
    uint32_t timecode;
    uint32_t sent_at, replied_at;  // audio times
};
struct FakeSound {
    int port = 0, msg = 0, cue = 0;
    uint32_t block = 0;
    std::vector<SoundMark> marks;
    std::vector<SoundReply> replies;
    bool done = false;
};

struct ShowCall {
    uint32_t audio_time, vbl, screen;
};
struct CelsCall {
    uint32_t bitmap, ccb, ypos;
};
struct ColoursCall {
    uint32_t screen;
    std::array<uint32_t, 32> entries;
};
struct TextCall {
    uint32_t grafcon, bitmap, text;
    std::string bytes;  // the text's bytes up to its NUL (at most 64)
};
struct SprintfCall {
    uint32_t dest, format, arg;
};
struct SleepCall {
    uint32_t cue, until, at;
};
struct PagesCall {
    bool copy;
    uint32_t dest, src_or_value, pages;
};
struct PenCall {
    std::string what;  // "move", "fg", "bg"
    uint32_t a, b;
};

struct VideoRig {
    GuestImage img;
    RigOptions opt;
    // Records of the image, once built.
    uint32_t v = 0, info = 0, filter = 0, mode_a = 0, mode_b = 0, reader_state = 0;
    uint32_t history = 0, stats_text = 0, stats_byte1 = 0, stats_byte2 = 0;
    uint32_t list[3] = {}, pause_cel = 0, overlay_cel = 0, grafcon = 0;
    uint32_t text_buffer = 0, value_buffer = 0, frame_y = 0, frame_x = 0, frame_h = 0,
             frame_w = 0, frame_quads = 0;
    uint32_t vbl0 = 0;  // the VBL count at boot (the count runs on across boots)
    int video_task = 0;
    uint32_t start_mask = 0;
    // Main's side of the commands.
    int main_port = 0, main_msg = 0;
    uint32_t params = 0;  // a 20-byte VideoPlayParams block
    uint32_t ended_mask = 0;  // the play's video-ended signal on main
    FakeReader reader;
    FakeSound sound;
    // Recorders.
    std::vector<ShowCall> shows;
    std::vector<CelsCall> cels;
    std::vector<ColoursCall> colours;
    std::vector<TextCall> texts;
    std::vector<SprintfCall> sprintfs;
    std::vector<SleepCall> sleeps;
    std::vector<PagesCall> pages;
    std::vector<PenCall> pens;
    std::vector<uint32_t> reports;  // the codes of the system error prints
    std::vector<uint32_t> vbl_waits;  // fields of each VBL wait
    std::vector<uint32_t> decodes;    // frame buffers handed to the decoder double
};

// Boots the kernel on the virtual clock, builds the image (wire_video) and installs the function
// table with the rig's rows; spies on kprintf. Returns gi_build's faults ("" when none).
std::string rig_boot(VideoRig& rig);
// Starts the fake reader, then the video thread (waiting for its start-up signal when the
// trampoline passes main's task, else until it waits on its command port), then the fake sound
// player when it has marks to send.
void rig_start(VideoRig& rig);
void rig_start_sound(VideoRig& rig);

// Lets the other threads run until cond holds or timeout_us of virtual time have passed; returns
// whether it held.
bool rig_until(const std::function<bool()>& cond, uint64_t timeout_us = 20000000);
// Lets the other threads run for us of virtual time.
void rig_run(uint64_t us);

// Sends a command to the video player from main; rig_reply waits for its reply and gives its
// value (-1 when none came in time).
void rig_send(VideoRig& rig, uint32_t command, uint32_t arg);
int64_t rig_reply(VideoRig& rig, uint64_t timeout_us = 5000000);
int64_t rig_command(VideoRig& rig, uint32_t command, uint32_t arg = 0);
// Command 2 with a VideoPlayParams of x, y, pacing and main's video-ended signal as the task's.
int64_t rig_play(VideoRig& rig, int32_t x, int32_t y, int32_t pacing, bool with_task = true);
// Whether main has received the video-ended signal (taking it).
bool rig_ended(VideoRig& rig);

// A record in the guest heap, offered to the fake reader (a parked get takes it at once).
uint32_t rig_add_record(VideoRig& rig, const std::vector<uint8_t>& bytes);
// A record in the guest heap, not offered; and the offer of a record already in memory.
uint32_t rig_put_record(const std::vector<uint8_t>& bytes);
void rig_offer(VideoRig& rig, uint32_t record);
// A minimal picture record: type, channel, length, timecode and the four header bytes, followed
// by a coded picture of one skipped block row (a block-coded picture the decoder accepts).
std::vector<uint8_t> rig_record(uint32_t timecode, uint8_t type = 0x81, uint8_t byte8 = 1);

// The audio time, the VBL count and the video thread's allocated signal bits.
uint32_t rig_audio_time();
uint32_t rig_vbl();
uint32_t rig_video_signals(const VideoRig& rig);
// Makes main the owner of the player's reply port and request message (V+0, V+8, V+20), for
// calling the player's routines that ask the stream reader directly from the test body.
void rig_own_ports(VideoRig& rig);
// The formats of the kprintf calls made so far (r0), and their first arguments (r1).
std::vector<uint32_t> rig_kprintf_formats();
std::vector<uint32_t> rig_kprintf_args();
