// The sound player's test world: its part of the synthetic game image (wire_sound, with the
// sound effects' rows), audio chunks built with StreamFile and laid into guest memory, a fake
// stream reader and a fake video player as guest threads on the ports the player reaches through
// the image, main's side of the commands, and a probe that mixes a few frames of the audio folio
// at a virtual time. Everything runs on the kernel's virtual clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "guest/functab.h"
#include "tests/support/guest_image.h"
#include "tests/support/stream_file.h"

// Every word, string and record of the image that the sound player and the sound effects read,
// with the aliases of the other areas' words that name the same records.
void wire_sound(GuestImage& img);

// Data of the image that tests look at by value.
constexpr uint32_t SOUND_LEFT_GAIN = 0x4000;   // every entry of the first gain table
constexpr uint32_t SOUND_RIGHT_GAIN = 0x2000;  // every entry of the second
constexpr uint32_t SOUND_AUDIO_RATE = 0x1e0000;
constexpr uint32_t SOUND_HALF = 1261;

// The rig's thread entries (test rows of the function table).
constexpr uint32_t SOUND_RIG_ENTRY = 0x3f80200;
constexpr uint32_t SOUND_RIG_READER = 0x3f80300;
constexpr uint32_t SOUND_RIG_VIDEO = 0x3f80400;

// An audio chunk of timecode tc: every sample byte is level, L the length after the header
// (the chunk holds L - 8 samples; below 12 it is cut), type, rate and channel as given.
size_t sound_chunk(StreamFile& f, uint32_t tc, int level, uint32_t L = 1269, uint8_t type = 0xA2,
                   uint32_t rate = 18900, uint8_t channel = 0);
// Copies chunk i of f into a fresh guest block (with 16 guard bytes after it); its address.
uint32_t sound_chunk_in_guest(const StreamFile& f, size_t i);

struct SoundReaderCall {
    uint32_t command, arg;
    uint32_t answer;
    uint32_t audio_time;
};

// The fake stream reader: a get (5) is answered with the next chunk of its list, or 0 at the end
// and when the new-half byte is 0 and that chunk's timecode is not the current timecode; with
// hold set, a get is parked until a cancel (26), which answers it with 0 (or, with race set,
// with the next chunk, as when the reader answered first) and then its own message. Releases
// (7), new timecodes (22) and direct reads (12) are answered at once and logged.
struct SoundFakeReader {
    int port = 0;
    std::vector<uint32_t> chunks;
    size_t next = 0;
    bool hold = false;
    // Parks the one get that comes when next is hold_at, a half's first get (new-half byte 1)
    // with hold_first, else one of its further gets.
    size_t hold_at = SIZE_MAX;
    bool hold_first = false;
    bool race = false;
    int parked = 0;
    std::vector<SoundReaderCall> calls;
    // A direct read copies this many bytes of a pattern into the destination.
    std::function<void(uint32_t request)> direct_read;
};

struct SoundMarkSeen {
    uint32_t deadline, timecode, audio_time;
};

// The fake video player: replies every sync mark at once and logs it.
struct SoundFakeVideo {
    int port = 0;
    std::vector<SoundMarkSeen> marks;
};

struct SoundRig {
    GuestImage img;
    uint32_t S = 0, R = 0, V = 0, E = 0;  // the player's, reader's, video's and effects' records
    uint32_t tc_var = 0;                  // the current-timecode variable
    uint32_t new_half = 0;                // the new-half byte
    int sound_task = 0;
    uint32_t start_mask = 0, ended_mask = 0;
    int main_port = 0, main_msg = 0;
    uint32_t request = 0;  // main's PlayRequest block
    SoundFakeReader reader;
    SoundFakeVideo video;
};

// Boots the kernel, builds the image (the library's wirings and wire_sound; a test failure names
// any conflict), installs the table with the rig's rows and extra rows (doubles, last), spies on
// kprintf and formatted printing.
void sound_rig_boot(SoundRig& rig, const std::vector<FuncTabRow>& extra = {});
// Starts the fake reader and video, then the sound player at priority 2, and waits for its
// ready signal.
void sound_rig_start(SoundRig& rig);
// Main sends a command and (with wait) takes its reply within timeout_us; -1 for none.
void sound_send(SoundRig& rig, uint32_t command, uint32_t arg = 0);
int64_t sound_reply(SoundRig& rig, uint64_t timeout_us = 200000);
// A play command with main's task and its ended signal (or the given task).
void sound_play(SoundRig& rig, int task = -1);
// Lets the other threads run until cond holds or timeout_us of virtual time passed.
bool sound_until(const std::function<bool()>& cond, uint64_t timeout_us = 2000000);
void sound_run(uint64_t us);
// Whether main has received the ended signal (taken when it has).
bool sound_ended(SoundRig& rig);
// The audio time now (240 units a second).
uint32_t sound_audio_time();

// The mix of the audio folio at virtual time t_us: the mean left value of count frames.
double sound_probe(uint64_t t_us, int count = 8);

// Every item row in use.
int sound_items_in_use();
// The stream voice's sample data and the channel voices (in list order).
uint32_t sound_stream_data(const SoundRig& rig);
std::vector<uint32_t> sound_channel_voices(const SoundRig& rig);
