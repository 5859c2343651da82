/*
 * Runs the stream reader as a guest thread against a host file and lets a test watch it from
 * outside. The order is stream_rig_boot, then stream_device_install if reads are to be logged or
 * spoiled, then stream_rig_start, and then clients that send to the port found in the reader's
 * record. What the reader does comes back through globals: the timecode hook, the report list and
 * the device log. Boot clears the first two, while the device log and its chosen faults are reset
 * by stream_device_install.
 */
#include "tests/support/stream_rig.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "devices/hle_dev.h"
#include "runtime/hle.h"
#include "runtime/hle_kobj.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/lib_devices_rig.h"
#include "tests/support/lib_rig.h"

StreamHook g_stream_hook;
std::vector<uint32_t> g_stream_reports;

// The report formats and texts the reader names; the image holds them as empty strings.
static const uint32_t report_strings[] = {
    0x20075c, 0x200740, 0x200760, 0x2009a4, 0x200a74, 0x20089c, 0x2007f8, 0x20116c, 0x201194,
    0x201294, 0x2013d4, 0x2013fc, 0x2014c8, 0x201598, 0x2015b0, 0x2015d4, 0x201710, 0x2016f0,
    0x201714, 0x201a34, 0x201af4, 0x2021a8, 0x202180, 0x2022cc, 0x2022f4, 0x2024b0, 0x20254c,
    0x2025e8, 0x2025cc, 0x202694, 0x202a2c, 0x202a54, 0x202a74, 0x202aa0, 0x202ac0, 0x202ae0,
    0x202b00, 0x202b38, 0x202b20, 0x202b64, 0x202ce0, 0x202d78, 0x202de4, 0x202e54, 0x202ec0,
    0x202f28, 0x202fb4, 0x202f90, 0x202ff4, 0x203060, 0x2030e0, 0x203144, 0x203214, 0x2032c0,
    0x2033bc, 0x20348c, 0x203468, 0x203650, 0x2036b0, 0x20386c, 0x203890, 0x2038b0, 0x203964,
    0x203944, 0x203a5c, 0x203a7c,
};

// Wires the image words to named records, so several words can lead to one field and a change made
// through one is seen through the others. The offsets into StreamReaderState and GameState must
// match the ones used below: the request port at 12, the timecode at 28 and the hand-off byte at
// 72.
void wire_stream(GuestImage& img, const StreamRing& ring)
{
    gi_area(img, "stream");
    const char* R = "StreamReaderState";
    gi_record(img, R, 224);
    for (uint32_t w : {0x20073cu, 0x201778u, 0x202794u, 0x20388cu})
        gi_word(img, w, R);
    gi_word(img, 0x200a68, R, 24);
    gi_word(img, 0x200a6c, R, 116);
    gi_record(img, "StreamChunkCount", 4);
    gi_word(img, 0x200a70, "StreamChunkCount");
    // Two words hold the ring's start, and they must agree.
    gi_value(img, 0x200738, ring.start, "ring start");
    gi_value(img, 0x201cf4, ring.start, "ring start");
    gi_value(img, 0x2009bc, ring.end, "ring end");
    gi_value(img, 0x201be0, ring.limit, "ring wrap limit");
    gi_record(img, "StreamFileRecord", 44);
    gi_word(img, 0x2016d8, "StreamFileRecord");
    gi_string(img, 0x2016dc, STREAM_FILE_NAME);
    gi_record(img, "StreamSwitchGate", 4);
    gi_word(img, 0x201f0c, "StreamSwitchGate");
    gi_record(img, "StreamStartWords", 8);
    gi_word(img, 0x202c40, "StreamStartWords", 0);
    gi_word(img, 0x202c44, "StreamStartWords", 4);
    gi_record(img, "StreamEmptyGets", 8);
    gi_word(img, 0x201200, "StreamEmptyGets", 0);
    gi_word(img, 0x201468, "StreamEmptyGets", 4);
    gi_record(img, "NextSegment", 8);
    gi_word(img, 0x2030dc, "NextSegment");
    gi_value(img, 0x203390, STREAM_ABORTED, "aborted request error");
    gi_value(img, 0x203350, 0x2033bc, "address of a report text");
    gi_value(img, 0x203500, 0x2033bc, "address of a report text");
    gi_record(img, "StreamChannels", 8);
    gi_word(img, 0x200ca0, "StreamChannels", 0);
    gi_word(img, 0x200d08, "StreamChannels", 1);
    gi_word(img, 0x200d0c, "StreamChannels", 2);
    gi_word(img, 0x200e40, "StreamChannels", 3);
    gi_word(img, 0x200e3c, "StreamChannels", 4);
    gi_record(img, "CurrentTimecode", 4);
    gi_word(img, 0x200e04, "CurrentTimecode");
    gi_word(img, 0x210ca8, "CurrentTimecode");
    gi_record(img, "GameState", 112, 0x2207fc);
    gi_record(img, "StartupRecord", 1192);
    gi_word(img, 0x200df0, "GameState", 28);
    gi_word(img, 0x200df4, "GameState", 72);
    gi_word(img, 0x200df8, "StartupRecord", 1188);
    gi_word(img, 0x200dfc, "GameState", 104);
    gi_word(img, 0x200e00, "GameState", 100);
    // The words of other areas that name the reader's fields.
    for (uint32_t w : {0x207a7cu, 0x210cacu, 0x211dd0u, 0x21c9d8u, 0x204c00u, 0x2040d0u})
        gi_word(img, w, R, 12);
    gi_word(img, 0x210b50, R, 200);
    gi_word(img, 0x21c990, R, 4);
    gi_word(img, 0x21c9b0, R, 0);
    gi_word(img, 0x21c9d4, R, 8);
    gi_word(img, 0x21c9d0, "GameState", 100);
    gi_string(img, 0x202a48, "streamer");
    gi_string(img, 0x202a94, "streamer2");
    for (uint32_t a : report_strings)
        gi_string(img, a, "");
}

// CreateSizedItem(type, the tag pairs, end) with the list on the guest stack.
static void create_item(GuestContext* c, uint32_t type, std::initializer_list<uint32_t> pairs)
{
    // Room for the pairs and a closing pair of zeros: four words make 8 * (2 + 1) = 24 bytes. The
    // words must come in pairs for this to fit.
    uint32_t size = 8 * (uint32_t(pairs.size()) / 2 + 1);
    // The stack pointer drops before the list is written, so that the list lies in claimed stack
    // while the call runs; the same amount is given back after it. The new item's number stays in
    // r0 for the caller.
    c->r[SP] -= size;
    uint32_t at = c->r[SP];
    for (uint32_t w : pairs) {
        wr32(at, w);
        at += 4;
    }
    put_words(at, {0, 0});
    uint32_t tags = c->r[SP];
    c->r[0] = type;
    c->r[1] = tags;
    c->r[2] = 0;
    hle_find("CreateSizedItem")(c);
    c->r[SP] += size;
}

// Always a double: the reports are counted, and the library's print would end a strict run.
static void count_report(GuestContext* c)
{
    g_stream_reports.push_back(c->r[0]);
}

static void record_hook(GuestContext*)
{
    // Two reads, because the image word holds the address of the timecode in GameState and not the
    // timecode itself.
    uint32_t tc = rd32(rd32(0x200df0));
    g_stream_hook.timecodes.push_back(tc);
    // The counter makes the request happen once even if the same timecode is seen again, and a
    // handoff_at of 0 turns it off.
    if (g_stream_hook.handoff_at != 0 && tc == g_stream_hook.handoff_at &&
        g_stream_hook.handoffs_requested == 0) {
        g_stream_hook.handoffs_requested++;
        wr8(rd32(0x200df4), 1);
    }
}

// Handed from stream_rig_start to the trampoline, so it must be set before the thread is made.
static uint32_t g_parent_mask;

// The thread trampoline: r0 the main task, r1 the start signal, as the game's does it.
static void trampoline(GuestContext* c)
{
    c->r[0] = 262;
    c->r[1] = g_parent_mask;
    bl_ind(c, 0x2027fc, 0x300010);
}

constexpr uint32_t TRAMPOLINE = 0x300000;

// The ASSERT checks end this function only, so after a failure the caller still goes on, with a
// rig that is partly set up.
void stream_rig_boot(StreamRig& rig, const StreamFile& file, const StreamRing& ring,
                     const std::vector<FuncTabRow>& extra)
{
    kernel_boot();
    g_stream_hook = StreamHook{};
    g_stream_reports.clear();
    rig.ring = ring;
    // The library functions the reader calls read their own words of the image.
    wire_lib_core(rig.img);
    wire_lib_devices(rig.img);
    wire_stream(rig.img, ring);
    std::string faults = gi_build(rig.img);
    ASSERT_EQ(faults, "");
    // Written after gi_build, which has to lay out the records before their addresses can be used.
    wr32(gi_addr(rig.img, "KernelBase"), LIB_KERNEL_BASE);
    rig.R = gi_addr(rig.img, "StreamReaderState");
    rig.G = gi_addr(rig.img, "GameState");
    wr32(rig.R + 8, 0xffffffff);  // no task for the read signals until a test names one
    rig.folder = sf_write(file, STREAM_FILE_NAME);
    ASSERT_NE(rig.folder, "");
    // Points the file device's data folder at this run's file, before the reader is started.
    g_datadir = rig.folder;
    std::vector<FuncTabRow> rows;
    rows.push_back({0x21f3b8, count_report});
    rows.push_back({0x21292c, record_hook});
    rows.push_back({TRAMPOLINE, trampoline});
    for (const FuncTabRow& row : extra) {
        // An extra row first removes the row for the same guest address, so one row per address
        // remains and the last double given wins.
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](const FuncTabRow& r) { return r.guest == row.guest; }),
                   rows.end());
        rows.push_back(row);
    }
    install_functions_over(rows);
}

void stream_rig_start(StreamRig& rig, int pri)
{
    GuestContext c = guest_context();
    // The signal belongs to the calling task, which therefore has to be the one that waits below.
    g_parent_mask = os_call(&c, "AllocSignal", {0});
    rig.reader = new_thread(&c, "stream", pri, TRAMPOLINE);
    // Waits again until the returned signals include the start signal.
    while (!(os_call(&c, "WaitSignal", {g_parent_mask}) & g_parent_mask)) {
    }
}

// Reads the record at each call, so it gives a usable port only once the reader has stored one.
uint32_t stream_port(const StreamRig& rig)
{
    return rd32(rig.R + 12);
}

uint32_t stream_at(const StreamRig& rig, uint32_t position)
{
    return position - rig.ring.start;
}

// The device wrapper.

static StreamDevice g_device;
// The send routine that was in place before the wrapper; what the wrapper does not fail goes on to
// it.
static void (*g_file_send)(GuestContext*, int, int);

// The error is taken from g_device when the event fires, not when the read was sent.
static void fail_later(void* arg)
{
    io_complete(int(intptr_t(arg)), g_device.fail_error, 0);
}

static void wrapped_send(GuestContext* c, int ior, int device)
{
    uint32_t req = item_ptr(ior);
    if (rd8(req + IOR_COMMAND) != 1) {
        g_file_send(c, ior, device);
        return;
    }
    // The index is the log's length before this read is added, so the first read is 0 and the
    // default of -1 matches none.
    int index = int(g_device.reads.size());
    g_device.reads.push_back({rd32(req + IOR_OFFSET), rd32(req + IOR_RECV_LEN), rd32(req + IOR_RECV)});
    if (index == g_device.fail_read) {
        // A failing read never reaches the file device, so its destination is left untouched. It
        // completes from a later event and not inside the send, so the sender gets control back
        // before the failure arrives.
        ev_add(600, fail_later, reinterpret_cast<void*>(intptr_t(ior)));
        return;
    }
    g_file_send(c, ior, device);
    // Lowers the reported count and leaves the bytes in memory alone; a read that already moved
    // fewer bytes keeps its own count.
    if (index == g_device.short_read && rd32(req + IOR_ACTUAL) > g_device.short_actual)
        wr32(req + IOR_ACTUAL, g_device.short_actual);
    uint32_t dest = rd32(req + IOR_RECV);
    // The unsigned difference checks both ends at once. With dest 0x400000 and length 0x8000,
    // 0x400010 gives 0x10 and passes, while 0x3ffff0 wraps to 0xfffffff0 and does not.
    if (index == g_device.corrupt_read && g_device.corrupt_at - dest < rd32(req + IOR_RECV_LEN))
        wr8(g_device.corrupt_at, 0x55);
}

StreamDevice* stream_device_install()
{
    g_device = StreamDevice{};
    // A second install must not save the wrapper as its own predecessor, or each send would call
    // itself without end.
    if (g_dev_send != wrapped_send) {
        g_file_send = g_dev_send;
        g_dev_send = wrapped_send;
    }
    return &g_device;
}

// Clients.

StreamClient stream_client(GuestContext* c)
{
    StreamClient cl;
    cl.port = new_port(c, "client");
    // The message carries the client's own port as its reply port, so answers to different clients
    // never mix.
    create_item(c, 0x109, {11, 8, 10, uint32_t(cl.port)});
    cl.msg = int(c->r[0]);
    return cl;
}

void stream_send(GuestContext* c, const StreamRig& rig, StreamClient& cl, uint32_t command,
                 uint32_t arg)
{
    // Cleared before the send, or a poll would return the previous answer. A client has one
    // message, so its last command must be answered before it sends another.
    cl.answered = false;
    cl.value = 0;
    os_call(c, "SendSmallMsg", {stream_port(rig), uint32_t(cl.msg), command, arg});
}

bool stream_poll(GuestContext* c, StreamClient& cl)
{
    if (cl.answered)
        return true;
    uint32_t got = os_call(c, "GetMsg", {uint32_t(cl.port)});
    // Only a positive result is a message item; anything else leaves the client unanswered, to be
    // polled again.
    if (int32_t(got) > 0) {
        EXPECT_EQ(got, uint32_t(cl.msg));
        cl.answered = true;
        cl.value = rd32(item_ptr(cl.msg) + 44);
    }
    return cl.answered;
}

uint32_t stream_wait(GuestContext* c, StreamClient& cl)
{
    // An answer already taken by stream_poll is no longer on the port, and waiting for it again
    // would block.
    if (!cl.answered) {
        uint32_t got = os_call(c, "WaitPort", {uint32_t(cl.port), 0});
        EXPECT_EQ(got, uint32_t(cl.msg));
        cl.answered = true;
        cl.value = rd32(item_ptr(cl.msg) + 44);
    }
    return cl.value;
}

// Blocks for as long as the reader parks the command, so a get that another command must release
// needs stream_send and stream_poll instead.
uint32_t stream_call(GuestContext* c, const StreamRig& rig, StreamClient& cl, uint32_t command,
                     uint32_t arg)
{
    stream_send(c, rig, cl, command, arg);
    return stream_wait(c, cl);
}
