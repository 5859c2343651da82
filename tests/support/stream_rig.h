// The stream reader's test world: its words on the shared game image (wire_stream), the kernel
// on the virtual clock with the stream file as a host file of a fresh data folder, the guest
// library's own words, a recording timecode hook that can request the hand-off, a device wrapper that fails or shortens a chosen read, a count of the
// reader's reports, the reader's thread started through a trampoline, and clients that send a
// command and collect its answer later, so that parked gets show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "guest/functab.h"
#include "guest/guest.h"
#include "tests/support/guest_image.h"
#include "tests/support/stream_file.h"

// The ring's start S, end E and wrap limit T. The reader needs T = E, E - S at most 0x100000 and
// 2048 spare bytes after E; the rig keeps them free.
struct StreamRing {
    uint32_t start;
    uint32_t end;
    uint32_t limit;
};
constexpr StreamRing STREAM_RING_FULL = {0x400000, 0x500000, 0x500000};
// A small ring, so that segments of a few hundred kilobytes wrap it many times.
constexpr StreamRing STREAM_RING_SMALL = {0x400000, 0x418000, 0x418000};

// The name of the stream file in the data folder, as the image's string names it.
constexpr const char* STREAM_FILE_NAME = "stream.bin";
// The value of the image's word that names an aborted request's error.
constexpr uint32_t STREAM_ABORTED = 0x81140003;

// Every word, string and record of the image that the stream reader reads, with the ring's three
// words, and the aliases the other areas name.
void wire_stream(GuestImage& img, const StreamRing& ring = STREAM_RING_FULL);

struct StreamRig {
    GuestImage img;
    StreamRing ring;
    uint32_t R = 0;          // StreamReaderState
    uint32_t G = 0;          // GameState
    std::string folder;      // the data folder holding the stream file
    int reader = 0;          // the reader's task item
};

// Boots the kernel, builds the image with the library's wirings and the reader's (a test failure
// names any conflict), writes the stream file into a fresh data folder and lays the counting
// system-error print, the recording hook and the trampoline over the function table. Extra rows
// (doubles of the test) come last and win.
void stream_rig_boot(StreamRig& rig, const StreamFile& file, const StreamRing& ring = STREAM_RING_FULL,
                     const std::vector<FuncTabRow>& extra = {});
// Starts the reader's thread at priority pri through the trampoline (r0 the main task, r1 a start
// signal) and waits for its start signal.
void stream_rig_start(StreamRig& rig, int pri = 50);
// The reader's request port.
uint32_t stream_port(const StreamRig& rig);
// A ring position as an offset from S, for messages.
uint32_t stream_at(const StreamRig& rig, uint32_t position);

// What the recording timecode hook saw: the game's timecode word at each call; when handoff_at
// is non-zero the call that sees that timecode requests the hand-off (once).
struct StreamHook {
    std::vector<uint32_t> timecodes;
    uint32_t handoff_at = 0;
    int handoffs_requested = 0;
};
extern StreamHook g_stream_hook;

// The reports (system-error prints) of the run, with their codes.
extern std::vector<uint32_t> g_stream_reports;

// A device wrapper over the file device: each started file read is logged; the read with index
// fail_read completes with fail_error and no data, the one with index short_read lands only
// short_actual bytes, and the one with index corrupt_read has the guest byte at corrupt_at
// (when it lands in that read) replaced by 0x55, an unknown chunk type.
struct StreamRead {
    uint32_t block;
    uint32_t length;
    uint32_t dest;
};
struct StreamDevice {
    std::vector<StreamRead> reads;
    int fail_read = -1;
    uint32_t fail_error = 0xffffff01;
    int short_read = -1;
    uint32_t short_actual = 0;
    int corrupt_read = -1;
    uint32_t corrupt_at = 0;
};
StreamDevice* stream_device_install();

// A sender with its own reply port and small message. Made on the thread that uses it.
struct StreamClient {
    int port = 0;
    int msg = 0;
    bool answered = false;
    uint32_t value = 0;
};
StreamClient stream_client(GuestContext* c);
void stream_send(GuestContext* c, const StreamRig& rig, StreamClient& cl, uint32_t command,
                 uint32_t arg);
// True once the answer has arrived (taken into value); never waits.
bool stream_poll(GuestContext* c, StreamClient& cl);
// Waits for the answer and returns it.
uint32_t stream_wait(GuestContext* c, StreamClient& cl);
uint32_t stream_call(GuestContext* c, const StreamRig& rig, StreamClient& cl, uint32_t command,
                     uint32_t arg);
