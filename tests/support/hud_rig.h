// The HUD area's test rig: its wiring of the synthetic game image, the data tables the HUD code
// reads, doubles of the functions of other areas it calls (each logged), and fake stream-reader
// and video-player threads that answer command 12.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "guest/functab.h"
#include "tests/support/cel_file.h"
#include "tests/support/guest_image.h"

// Every word, string, record and table the HUD, target and action code reads.
void wire_hud(GuestImage& img);

// The HUD's view of the image after gi_build.
uint32_t hud_sr();          // StartupRecord
constexpr uint32_t HUD_G = 0x2207fc;  // GameState
uint32_t hud_args();        // EventArgs

// Doubles of other areas' functions over the built table (plus extra rows). The library doubles
// make the library's OS calls through the folio vectors; the game doubles only log.
void hud_install_doubles(const std::vector<FuncTabRow>& extra = {});
// Only the doubles of the game areas' functions and the workers: the library's own routines run.
void hud_install_game_doubles(const std::vector<FuncTabRow>& extra = {});

// The log of the game doubles' calls, blank-separated: "R7" (random, 7 steps), "sound 6",
// "bonus 100", "points 1", "rating", "channel 3", "seen 11", "markers 0", "syserr -1".
std::string hud_log();
void hud_log_clear();
// The values the random double answers, in order (0 once they are used up), and the steps of
// every draw so far.
void hud_random(const std::vector<uint32_t>& values);
const std::vector<uint32_t>& hud_random_steps();
// The nth zeroed allocation (f_fb28) and the nth CCB copy (f_1e2f4) from now on fail (1 the
// next one); 0: none fails. fail_all makes every one from the nth on fail.
void hud_fail_alloc(int nth, bool fail_all = false);
void hud_fail_copy(int nth, bool fail_all = false);
// Every zeroed allocation asked for since the doubles were installed: size, memory flags and the
// block given (0 when it failed).
struct HudAlloc {
    uint32_t size, flags, block;
};
const std::vector<HudAlloc>& hud_allocations();

// Fake worker threads, made from the test's main thread: the stream reader copies the cel file
// into a direct read's buffer; the video player answers command 12 with three frame CCBs (or 0).
struct HudWorkers {
    std::vector<uint8_t> file;  // the cel file the reader copies
    bool frames_fail = false;   // the video player answers command 12 with 0
    int reader_requests = 0;
    int video_requests = 0;
    uint32_t frame_block = 0;   // the three frame CCBs made
};
HudWorkers& hud_workers();
// Starts both workers (their rows must be installed: hud_install_doubles does it) and waits until
// their ports stand in the image's port variables. Also makes main's small message and reply
// port into StartupRecord +4 and +8, and the cel file's SegmentDescriptor length.
void hud_start_workers(GuestContext* c, const std::vector<uint8_t>& file);
// The colour of frame cel k made by the fake video player.
uint16_t hud_frame_cel_colour(int k);

// A booted kernel with the image wired for the HUD (and built) and the doubles installed.
void hud_boot(GuestImage& img);
// The same with the library's wirings added and its built routines in force (KernelBase set as
// the guest entry sets it); only the game areas' functions are doubled.
void hud_boot_with_library(GuestImage& img);
// Copies a cel file into guest memory at addr and points CelFileState's cursor at it.
void hud_put_file(uint32_t addr, const std::vector<uint8_t>& file);
