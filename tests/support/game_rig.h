// The game control area's rig: its wiring of the shared game image, recording doubles of the
// other areas' routines it calls, a pad script in place of the event-broker client, and fake
// movie workers (stream reader, video player, sound player) with a director thread that raises
// the workers' signals, choices and game ticks at set virtual times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "guest/functab.h"
#include "tests/support/guest_image.h"

constexpr uint32_t GAME_STATE = 0x2207fc;

// Every word, string and record the game's start, control loop, input and menu read.
void wire_game_control(GuestImage& img);
// Test data for the wiring: a SegmentTable whose entry k names fake descriptor k (16 bytes
// apart in the record "FakeSegmentDescriptors"), and a segment script table.
void add_fake_segments(GuestImage& img);
// A booted kernel with the game's and the library core's words and the fake segments built into
// img; "" or the build's faults.
std::string game_rig_boot(GuestImage& img);
// The fake descriptor of entry k, and the entry a descriptor address names (-1 for none).
uint32_t fake_segment(const GuestImage& img, int k);

// Records of the image the tests look at.
struct GameRecords {
    uint32_t startup, state, reader, video, sound, segment_table, descriptors, event_args,
        script_table, reset_flag, main_flag, item_flag, item_table, segment_menu;
};
GameRecords game_records();

// The routines of other areas that the game calls, as recording doubles: each call is logged to
// the run-order log as "f_<hex>(r0)" (the HUD and sound set-ups and the hide routines without
// arguments); none of them changes guest memory.
// Lays only the doubles of routines the built table lacks when only_missing.
std::vector<FuncTabRow> game_doubles(bool only_missing);
// The library routines the game calls (LookupItem, the creators of threads, ports and small
// messages, the reply wait, the system-error printer and strcpy), where the build lacks them.
std::vector<FuncTabRow> lib_doubles();

// The pad script: the event-broker client's start, read and shut-down as doubles playing pad
// words over virtual time. A read gives the bits of the last word due; a waiting read sleeps
// until the bits change; with no change left, the run ends (log and ExitTask).
struct PadWord {
    uint64_t at_us;
    uint32_t bits;
};
struct PadScript {
    std::vector<PadWord> words;
    // As the broker does: the first read after a start gives bits 0, the next the held bits.
    bool broker_quirk = true;
    int starts = 0, stops = 0, reads = 0;
    int32_t start_result = 0, read_result = 0, stop_result = 0;  // negative: fail so
    bool log = true;  // "pad+" and "pad-" in the run-order log
};
PadScript& pad_script();
std::vector<FuncTabRow> pad_doubles();

// The fake workers and their director.
// Signals of the players and the reader, by role (the masks the control loop sent).
constexpr int32_t ROLE_VIDEO_ENDED = 1, ROLE_SOUND_ENDED = 2, ROLE_SEGMENT_READ = 4;
// The choice signal of GameState +104, for a choice in the same signal as the players' ends.
constexpr int32_t ROLE_CHOICE = 8;
// Cues of the director, each logged as "@<what>" before it acts: @ve, @se, @sr (a role's signal),
// @x3, @x4 (hold and end of hold from the reader's record), @x1:<k>[h] (choice k with the
// hard-cut byte), @tick (a game tick run on the reader's thread: pad reader and input),
// @sig:<roles> (several roles in one signal), a poke of a byte, @[addr]=v (a peek of a byte or,
// with hard = 4, a word), and the end of the run.
enum class Cue { VideoEnded, SoundEnded, SegmentRead, Hold, Unhold, Choose, Tick, Signal, Poke,
                 Peek, Exit };
struct CueAt {
    uint64_t at_us;
    Cue what;
    int32_t arg = 0;   // Choose: the 0-based segment; Signal: roles; Poke, Peek: the address
    uint32_t hard = 0; // Choose: the hard-cut byte; Poke: the value; Peek: the width
};
struct FakeWorkers {
    std::vector<CueAt> cues;
    int director_pri = 1;
    // Reply delays in microseconds by worker (0 reader, 1 video, 2 sound) and command number.
    uint64_t delay_us[3][16] = {};
    // Roles raised by a worker (0 reader, 1 video, 2 sound) when it gets a command, before its
    // reply, as the real players raise their ends when they are stopped.
    int32_t raise_on[3][16] = {};
    bool no_port[3] = {};               // the worker never publishes its port
    bool foreign_signal_first = false;  // the first worker raises another bit before ready
    bool never_ready = false;           // the first worker never signals
    bool quiet_ticks = false;           // ticks are not logged
};
FakeWorkers& fake_workers();
std::vector<FuncTabRow> worker_doubles();

// All of it over the built table: the doubles of other areas, the library where missing, the
// pad script unless real_pad, the fake workers; extra rows last.
void game_rig_install(bool real_pad = false, std::vector<FuncTabRow> extra = {});

// The guest address of the director thread's entry.
constexpr uint32_t DIRECTOR_ENTRY = 0x3000000;
// The run-order log and the exclusivity faults on stderr, then ExitTask.
[[noreturn]] void game_rig_exit(GuestContext* c);
