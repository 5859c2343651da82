// The stream reader's thread: opening the stream file, the sizes and starts of its reads,
// the wrap of the ring at T, the refill, the serving of parked gets, the buffer level, direct
// reads and segment starts with their two queues, the thread body with its message loop and
// commands, stop-all, and the switch to a next segment with its cut point.
//
// Every request to the reader arrives as a small message on its request port, and every file
// read it starts completes as a message on the same port; at most one read is in flight. The
// record StreamReaderState is the reader's alone, apart from the three signal words the game
// writes.
#include "guest/functions.h"
#include "guest/guest.h"
#include "guest/movie/stream_reader.h"

// The words of the game image that this part of the reader reads.
static constexpr uint32_t W_RECORD_FILE = 0x201778;  // StreamReaderState, near the file code
static constexpr uint32_t W_RECORD_READS = 0x202794;  // the same, near the reads and the thread
static constexpr uint32_t W_RECORD_STOP = 0x20388c;   // the same, near stop-all
static constexpr uint32_t W_RING_START_WRAP = 0x201cf4;
static constexpr uint32_t W_RING_END = 0x2009bc;
static constexpr uint32_t W_WRAP_LIMIT = 0x201be0;
static constexpr uint32_t W_FILE_RECORD = 0x2016d8;
static constexpr uint32_t FILE_NAME = 0x2016dc;
static constexpr uint32_t W_SWITCH_GATE = 0x201f0c;
static constexpr uint32_t W_START_CLEAR_A = 0x202c40;
static constexpr uint32_t W_START_CLEAR_B = 0x202c44;
static constexpr uint32_t W_NEXT_SEGMENT = 0x2030dc;
static constexpr uint32_t W_ABORTED_CODE = 0x203390;
static constexpr uint32_t W_TEXT_NO_IOREQ = 0x203350;
static constexpr uint32_t W_TEXT_FLOW_SIGNAL = 0x203500;

// Guest library functions, reached by address.
static constexpr uint32_t LOOKUP_ITEM = 0x2001ac;
static constexpr uint32_t WAIT_PORT = 0x200224;
static constexpr uint32_t READ_WORD = 0x20fad8;
static constexpr uint32_t ZEROED_ALLOC = 0x20fb28;
static constexpr uint32_t SMALL_MESSAGE = 0x20f98c;
static constexpr uint32_t FILE_IOREQ = 0x21d390;
static constexpr uint32_t FILE_OPEN = 0x21d400;
static constexpr uint32_t FILE_READ = 0x21d5a0;
static constexpr uint32_t FILE_WAIT = 0x21d6a0;
static constexpr uint32_t FREE_BLOCK = 0x21de04;
static constexpr uint32_t OPEN_OPERAMATH = 0x21e35c;
static constexpr uint32_t OPEN_AUDIO = 0x21eb0c;
static constexpr uint32_t SYSTEM_ERROR = 0x21f3b8;
static constexpr uint32_t MEMCPY = 0x21f498;
static constexpr uint32_t MESSAGE_PORT = 0x21f4e8;

// SWIs.
static constexpr uint32_t SWI_SEND_SIGNAL = 0x10002;
static constexpr uint32_t SWI_KPRINTF = 0x1000e;
static constexpr uint32_t SWI_REPLY = 0x10012;
static constexpr uint32_t SWI_ALLOC_SIGNAL = 0x10015;
static constexpr uint32_t SWI_ABORT_IO = 0x10019;

// Report formats and texts.
static constexpr uint32_t F_FILE = 0x201710;
static constexpr uint32_t T_OPEN = 0x2016f0;
static constexpr uint32_t T_IOREQ = 0x201714;
static constexpr uint32_t T_START_READ = 0x201a34;
static constexpr uint32_t T_EMPTY_ANSWER = 0x201af4;
static constexpr uint32_t F_READS = 0x2021a8;
static constexpr uint32_t T_REFILL_READ = 0x202180;
static constexpr uint32_t T_PARKED_AUDIO = 0x2022cc;
static constexpr uint32_t T_PARKED_VIDEO = 0x2022f4;
static constexpr uint32_t T_DIRECT_READ = 0x2024b0;
static constexpr uint32_t T_DIRECT_ANSWER = 0x20254c;
static constexpr uint32_t F_START = 0x2025e8;
static constexpr uint32_t T_NO_DIRECT_NODE = 0x2025cc;
static constexpr uint32_t T_NO_SEGMENT_NODE = 0x202694;
static constexpr uint32_t T_SIGNAL = 0x202a2c;
static constexpr uint32_t PORT_NAME = 0x202a48;
static constexpr uint32_t T_PORT = 0x202a54;
static constexpr uint32_t T_SIGNAL2 = 0x202a74;
static constexpr uint32_t PORT2_NAME = 0x202a94;
static constexpr uint32_t T_PORT2 = 0x202aa0;
static constexpr uint32_t T_MSG2 = 0x202ac0;
static constexpr uint32_t T_AUDIO_FOLIO = 0x202ae0;
static constexpr uint32_t T_MATH_FOLIO = 0x202b00;
static constexpr uint32_t F_LOOP = 0x202b38;
static constexpr uint32_t T_WAIT = 0x202b20;
static constexpr uint32_t T_LOOKUP = 0x202b64;
static constexpr uint32_t T_STOP_ANSWER = 0x202ce0;
static constexpr uint32_t T_VIDEO_ANSWER = 0x202d78;
static constexpr uint32_t T_VIDEO_REPLACED = 0x202de4;
static constexpr uint32_t T_AUDIO_ANSWER = 0x202e54;
static constexpr uint32_t T_AUDIO_REPLACED = 0x202ec0;
static constexpr uint32_t T_VIDEO_RELEASE = 0x202f28;
static constexpr uint32_t F_COMMANDS = 0x202fb4;
static constexpr uint32_t T_AUDIO_RELEASE = 0x202f90;
static constexpr uint32_t T_LEVEL = 0x202ff4;
static constexpr uint32_t T_SERVE = 0x203060;
static constexpr uint32_t T_NEXT = 0x2030e0;
static constexpr uint32_t T_UNPARK = 0x203144;
static constexpr uint32_t T_CANCEL = 0x203214;
static constexpr uint32_t T_UNKNOWN = 0x2032c0;
static constexpr uint32_t T_READ_ERROR = 0x2033bc;
static constexpr uint32_t F_COMPLETION = 0x20348c;
static constexpr uint32_t T_NOT_IO = 0x203468;
static constexpr uint32_t T_FAILED_ANSWER = 0x203650;
static constexpr uint32_t T_FOREIGN = 0x2036b0;
static constexpr uint32_t T_STOP_VIDEO = 0x20386c;
static constexpr uint32_t T_STOP_AUDIO = 0x203890;
static constexpr uint32_t T_STOP_DIRECT = 0x2038b0;
static constexpr uint32_t F_STOP = 0x203964;
static constexpr uint32_t T_STOP_SEGMENT = 0x203944;
static constexpr uint32_t T_STOP_START = 0x203a5c;
static constexpr uint32_t T_STOP_DIRECT_UNDER_WAY = 0x203a7c;

constexpr uint32_t NONE = 0xffffffff;
constexpr uint32_t FIRST_READ_MAX = 81920;
constexpr uint32_t REFILL_MAX = 30720;
constexpr uint32_t BLOCK = 2048;
constexpr uint32_t RING_SPAN = 0x100000;

// Shared routines of the reader's functions.

void stream_enter(GuestContext* c, uint32_t entry)
{
    frame_enter(c, reg_range(4, 8), entry + 16);
    cmp(c, c->r[SP], c->r[SL]);
    if (is_lt(c))
        bl(c, f_13c, entry + 24);
}

void stream_leave(GuestContext* c)
{
    frame_leave(c, reg_range(4, 8));
}

void stream_kprintf(GuestContext* c, uint32_t format, uint32_t a, uint32_t b)
{
    c->r[0] = format;
    c->r[1] = a;
    c->r[2] = b;
    rt_swi(c, SWI_KPRINTF);
}

void stream_report(GuestContext* c, uint32_t format, uint32_t text, uint32_t code, uint32_t lr)
{
    stream_kprintf(c, format, text, code);
    c->r[0] = code;
    bl_ind(c, SYSTEM_ERROR, lr);
}

void stream_answer(GuestContext* c, uint32_t msg, uint32_t value, uint32_t format, uint32_t text,
                   uint32_t lr)
{
    c->r[0] = msg;
    c->r[1] = 0;
    c->r[2] = value;
    c->r[3] = 0;
    rt_swi(c, SWI_REPLY);
    if (int32_t(c->r[0]) < 0)
        stream_report(c, format, text, c->r[0], lr);
}

uint32_t stream_signal(GuestContext* c, uint32_t task, uint32_t mask)
{
    c->r[0] = task;
    c->r[1] = mask;
    rt_swi(c, SWI_SEND_SIGNAL);
    return c->r[0];
}

bool stream_complete(GuestContext* c, uint32_t p, uint32_t w, uint32_t lr)
{
    c->r[0] = p;
    c->r[1] = w;
    bl(c, f_b9c, lr);
    return c->r[0] == 0;
}

void stream_segment_end(GuestContext* c, uint32_t lr)
{
    uint32_t r = ldr(W_RECORD_READS);
    if (ldr(r + RS_DONE_TASK) != 0) {
        stream_signal(c, ldr(r + RS_DONE_TASK), ldr(r + RS_DONE_MASK));
        wr32(r + RS_DONE_TASK, 0);
    }
    if (rd8(r + RS_NEXT_PENDING) == 0)
        wr8(r + RS_SEGMENT_ACTIVE, 0);
    else
        bl(c, f_3ab0, lr);
}

// v rounded down (towards zero) and up to a multiple of a block size as the compiled divisions
// do them; a block size of 0 gives 0 rather than a host trap.
static int32_t round_down(int32_t v, int32_t block)
{
    if (block == 0 || (block == -1 && v == INT32_MIN))
        return 0;
    return v / block * block;
}

static int32_t round_up(int32_t v, int32_t block)
{
    return round_down(int32_t(uint32_t(v) + uint32_t(block) - 1), block);
}

static uint32_t lookup(GuestContext* c, uint32_t item, uint32_t lr)
{
    c->r[0] = item;
    bl_ind(c, LOOKUP_ITEM, lr);
    return c->r[0];
}

// Starts a block read of n bytes from the byte offset of the stream file into dest, the offset
// passed on the guest stack as the fifth argument; r0 of the start.
static uint32_t start_read(GuestContext* c, uint32_t r, uint32_t dest, uint32_t n, uint32_t offset,
                           uint32_t lr)
{
    c->r[SP] -= 4;
    wr32(c->r[SP], offset);
    c->r[0] = ldr(W_FILE_RECORD);
    c->r[1] = ldr(r + RS_IOREQ);
    c->r[2] = dest;
    c->r[3] = n;
    bl_ind(c, FILE_READ, lr);
    c->r[SP] += 4;
    return c->r[0];
}

// The read-failed signal, sent once until a read lands again.
static void signal_failed_once(GuestContext* c, uint32_t r)
{
    if (rd8(r + RS_READ_FAILED) != 0)
        return;
    wr8(r + RS_READ_FAILED, 1);
    if (ldr(r + RS_SIGNAL_TASK) != NONE)
        stream_signal(c, ldr(r + RS_SIGNAL_TASK), ldr(r + RS_FAIL_MASK));
}

// A stream read that could not be started fails at once, without being marked under way: the
// command 1 that waits for its segment's first read is answered 0, the read-failed signal goes
// out once, and the next refill tries the same offset again.
static void stream_start_failed(GuestContext* c, uint32_t r, uint32_t lr)
{
    if (ldr(r + RS_START_MSG) != NONE) {
        stream_answer(c, ldr(r + RS_START_MSG), 0, F_COMPLETION, T_FAILED_ANSWER, lr);
        wr32(r + RS_START_MSG, NONE);
    }
    signal_failed_once(c, r);
}

// The larger of the two cursors, unsigned.
static uint32_t larger_cursor(uint32_t r)
{
    uint32_t a = ldr(r + RS_AUDIO), v = ldr(r + RS_VIDEO);
    return a > v ? a : v;
}

// The cursor of the consumer that is further along: A when A <= W <= V, V when V <= W <= A,
// otherwise the larger of the two.
static uint32_t leading_cursor(uint32_t r)
{
    uint32_t a = ldr(r + RS_AUDIO), v = ldr(r + RS_VIDEO), w = ldr(r + RS_WRITE);
    if (a <= w && w <= v)
        return a;
    if (v <= w && w <= a)
        return v;
    return a > v ? a : v;
}

static uint32_t next_chunk(GuestContext* c, uint32_t p, uint32_t lr)
{
    c->r[0] = p;
    bl(c, f_b14, lr);
    return c->r[0];
}

static uint32_t timecode_at(GuestContext* c, uint32_t p, uint32_t lr)
{
    c->r[0] = p + 4;
    bl_ind(c, READ_WORD, lr);
    return c->r[0];
}

// Opens the stream file with its status and makes the reader's IO request on it, replying to
// the request port; failures are reported and the reader goes on. Called at thread start.
void f_1650(GuestContext* c)
{
    stream_enter(c, 0x201650);
    uint32_t r = ldr(W_RECORD_FILE);
    uint32_t record = ldr(W_FILE_RECORD);
    c->r[0] = FILE_NAME;
    c->r[1] = record;
    bl_ind(c, FILE_OPEN, 0x201678);
    if (int32_t(c->r[0]) < 0)
        stream_report(c, F_FILE, T_OPEN, c->r[0], 0x201694);
    c->r[0] = ldr(record);
    c->r[1] = ldr(r + RS_PORT);
    bl_ind(c, FILE_IOREQ, 0x2016a8);
    wr32(r + RS_IOREQ, c->r[0]);
    if (int32_t(c->r[0]) < 0)
        stream_report(c, F_FILE, T_IOREQ, c->r[0], 0x2016c8);
    stream_leave(c);
}

// Room for the first read of a segment: the bytes from W up to E (at least one block, none when
// W lies past E), cut short of a consumer whose chunk lies above W; r0 a multiple of 2048.
void f_174c(GuestContext* c)
{
    stream_enter(c, 0x20174c);
    uint32_t r = ldr(W_RECORD_FILE);
    uint32_t w = ldr(r + RS_WRITE);
    int32_t s = int32_t(ldr(W_RING_END) - w);
    if (s < 0)
        s = 0;
    else if (s < int32_t(BLOCK))
        s = int32_t(BLOCK);
    const uint32_t cursors[2] = {ldr(r + RS_AUDIO), ldr(r + RS_VIDEO)};
    for (uint32_t x : cursors) {
        if (x > w && int32_t(x - w - 1) < s)
            s = int32_t(x - w - 1);
    }
    c->r[0] = uint32_t(s) & ~0x7ffu;
    stream_leave(c);
}

// Segment start (stream command 1 and the queue): r0 the SegmentRequest, r1 the command's
// message. Queued untouched while a read is under way; otherwise the segment's length and offset
// are taken, and its first read (up to 81920 bytes and the room in the ring) starts at W. The
// command is answered when that read lands, at once for an empty segment; with no room yet the
// refill starts the reading later.
void f_1858(GuestContext* c)
{
    stream_enter(c, 0x201858);
    uint32_t r = ldr(W_RECORD_FILE);
    uint32_t request = c->r[0], msg = c->r[1];
    if (rd8(r + RS_IO_BUSY) != 0) {
        // The read in flight still belongs to the active segment: its fields stay as they are.
        c->r[0] = request;
        c->r[1] = msg;
        bl(c, f_2648, 0x201890);
        stream_leave(c);
        return;
    }
    uint32_t d = ldr(request);
    wr32(r + RS_SEGMENT_LENGTH, ldr(d + 4));
    wr32(r + RS_BLOCK, BLOCK);
    wr32(r + RS_SEGMENT_OFFSET, ldr(d) * ldr(r + RS_BLOCK));
    int32_t length = int32_t(ldr(r + RS_SEGMENT_LENGTH));
    int32_t n = round_up(length, int32_t(ldr(r + RS_BLOCK)));
    if (n > int32_t(FIRST_READ_MAX))
        n = int32_t(FIRST_READ_MAX);
    bl(c, f_174c, 0x201900);
    if (int32_t(c->r[0]) < n)
        n = int32_t(c->r[0]);
    wr32(r + RS_READ_LENGTH, uint32_t(n));
    uint32_t mask = ldr(request + 8), task = ldr(request + 12);
    if (n <= 0 && length <= 0) {
        stream_answer(c, msg, 0, F_FILE, T_EMPTY_ANSWER, 0x201960);
        stream_signal(c, task, mask);
        wr32(r + RS_DONE_TASK, 0);
    } else {
        wr8(r + RS_SEGMENT_ACTIVE, 1);
        wr32(r + RS_START_MSG, msg);
        wr32(r + RS_DONE_MASK, mask);
        wr32(r + RS_DONE_TASK, task);
        if (n > 0) {
            uint32_t res = start_read(c, r, ldr(r + RS_WRITE), uint32_t(n),
                                      ldr(r + RS_SEGMENT_OFFSET), 0x201a00);
            if (int32_t(res) < 0) {
                stream_report(c, F_FILE, T_START_READ, res, 0x201a18);
                stream_start_failed(c, r, 0x201a1c);
            } else {
                wr8(r + RS_STREAMING, 1);
                wr8(r + RS_IO_BUSY, 1);
                if (int32_t(ldr(r + RS_READ_LENGTH)) > length)
                    wr32(r + RS_READ_LENGTH, uint32_t(length));
            }
        }
    }
    wr32(r + RS_SEGMENT_DONE, 0);
    stream_leave(c);
}

// Abandons the stream read under way: AbortIO on the reader's request and the stream-read flag
// cleared; the file read stays marked under way until its completion arrives. Called by the ring
// reset.
void f_1b24(GuestContext* c)
{
    stream_enter(c, 0x201b24);
    uint32_t r = ldr(W_RECORD_FILE);
    if (rd8(r + RS_STREAMING) != 0) {
        c->r[0] = ldr(r + RS_IOREQ);
        rt_swi(c, SWI_ABORT_IO);
        wr8(r + RS_STREAMING, 0);
    }
    stream_leave(c);
}

// The wrap step: once W has reached T, the incomplete tail of the data (the incomplete chunk
// alone, or everything from the chunk that reaches T on, or from T itself when a chunk ends
// exactly there) moves to S, the cursors on it move with it, the bytes past T count for the
// segment and W continues from the tail's end. Nothing happens while a consumer is too close to
// S for the tail, or while a stream read is landing at W; a later refill tries again. Called by
// the landing of a read and by the refill.
void f_1b74(GuestContext* c)
{
    stream_enter(c, 0x201b74);
    uint32_t r = ldr(W_RECORD_FILE);
    uint32_t t = ldr(W_WRAP_LIMIT);
    uint32_t w = ldr(r + RS_WRITE);
    // A read in flight lands at the old W: the tail must not move under it.
    if (w < t || rd8(r + RS_STREAMING) != 0) {
        stream_leave(c);
        return;
    }
    uint32_t s = ldr(W_RING_START_WRAP);
    uint32_t k = ldr(r + RS_CARRY);
    uint32_t a = ldr(r + RS_AUDIO), v = ldr(r + RS_VIDEO);
    uint32_t p0 = w - k;
    uint32_t from, bytes;
    if (p0 <= t) {
        from = p0;
        bytes = k;
    } else {
        uint32_t p = larger_cursor(r);
        uint32_t z = 0;
        while (p <= t) {
            if (p == t) {
                z = t;
                break;
            }
            z = p;
            p += rd8(p + 2) << 8 | rd8(p + 3);
            p += 4;
        }
        from = z;
        bytes = w - z;
    }
    if (int32_t(a - s) > int32_t(bytes) && int32_t(v - s) > int32_t(bytes)) {
        if (bytes != 0) {
            c->r[0] = s;
            c->r[1] = from;
            c->r[2] = bytes;
            bl_ind(c, MEMCPY, 0x201c60);
        }
        if (v == from)
            wr32(r + RS_VIDEO, s);
        if (a == from)
            wr32(r + RS_AUDIO, s);
        wr32(r + RS_SEGMENT_DONE, ldr(r + RS_SEGMENT_DONE) + (w - t));
        wr32(r + RS_WRITE, s + bytes);
    }
    stream_leave(c);
}

// The refill: wraps when it can (a wrap that completes the segment's count ends the segment),
// switches to a pending next segment when the game allows, and starts the next stream read when
// no read is under way, the segment has bytes left and both consumers leave room: whole blocks,
// at most the smaller consumer's backlog (one block at least), 30720 bytes, the rest of the
// segment, and one block right after a switch. Called after every release, parked get and landed
// or failed stream read.
void f_1e24(GuestContext* c)
{
    stream_enter(c, 0x201e24);
    uint32_t r = ldr(W_RECORD_READS);
    int32_t before = int32_t(ldr(r + RS_SEGMENT_DONE));
    bl(c, f_1b74, 0x201e44);
    int32_t length = int32_t(ldr(r + RS_SEGMENT_LENGTH));
    if (before < length && int32_t(ldr(r + RS_SEGMENT_DONE)) >= length)
        stream_segment_end(c, 0x201e5c);
    if (rd8(r + RS_IO_BUSY) == 0 && rd8(r + RS_NEXT_PENDING) != 0 &&
        rd8(ldr(W_SWITCH_GATE)) != 0)
        bl(c, f_3ab0, 0x201e80);
    if (rd8(r + RS_IO_BUSY) != 0 ||
        int32_t(ldr(r + RS_SEGMENT_DONE)) >= int32_t(ldr(r + RS_SEGMENT_LENGTH))) {
        stream_leave(c);
        return;
    }
    uint32_t t = ldr(W_WRAP_LIMIT);
    uint32_t w = ldr(r + RS_WRITE), a = ldr(r + RS_AUDIO), v = ldr(r + RS_VIDEO);
    int32_t block = int32_t(ldr(r + RS_BLOCK));
    int32_t room_a = int32_t(a - w - 1);
    if (room_a < 0)
        room_a = int32_t(t - w);
    int32_t room_v = int32_t(v - w - 1);
    if (room_v < 0)
        room_v = int32_t(t - w);
    int32_t room = room_a < room_v ? room_a : room_v;
    if (room > 0 && room < int32_t(BLOCK) && a <= w && v <= w)
        room = int32_t(BLOCK);
    room = round_down(room, block);
    int32_t back_a = int32_t(w - a);
    if (back_a < 0)
        back_a += int32_t(RING_SPAN);
    int32_t back_v = int32_t(w - v);
    if (back_v < 0)
        back_v += int32_t(RING_SPAN);
    int32_t backlog = back_a < back_v ? back_a : back_v;
    if (room <= 0) {
        stream_leave(c);
        return;
    }
    int32_t rest = round_up(int32_t(ldr(r + RS_SEGMENT_LENGTH) - ldr(r + RS_SEGMENT_DONE)), block);
    int32_t g = round_down(backlog, block);
    if (g <= int32_t(BLOCK))
        g = int32_t(BLOCK);
    int32_t n = room < g ? room : g;
    if (n >= int32_t(REFILL_MAX))
        n = int32_t(REFILL_MAX);
    if (n >= rest)
        n = rest;
    if (rd8(r + RS_FIRST_AFTER_SWITCH) != 0 && n >= int32_t(BLOCK))
        n = int32_t(BLOCK);
    if (n > 0) {
        wr32(r + RS_READ_LENGTH, uint32_t(n));
        uint32_t res = start_read(c, r, w, uint32_t(n),
                                  ldr(r + RS_SEGMENT_OFFSET) + ldr(r + RS_SEGMENT_DONE), 0x2020f0);
        if (int32_t(res) < 0) {
            stream_report(c, F_READS, T_REFILL_READ, res, 0x202108);
            stream_start_failed(c, r, 0x20210c);
        } else {
            wr8(r + RS_STREAMING, 1);
            wr8(r + RS_IO_BUSY, 1);
            uint32_t done = ldr(r + RS_SEGMENT_DONE);
            if (int32_t(done + ldr(r + RS_READ_LENGTH)) > int32_t(ldr(r + RS_SEGMENT_LENGTH)))
                wr32(r + RS_READ_LENGTH, ldr(r + RS_SEGMENT_LENGTH) - done);
        }
    }
    stream_leave(c);
}

// Serves the parked gets, audio first: each is answered when its get no longer parks (a video
// get parked by command 4's wait also not with 0). Called after every landed stream read, after
// an audio get is answered and on commands 22 and 25.
void f_21c8(GuestContext* c)
{
    stream_enter(c, 0x2021c8);
    uint32_t r = ldr(W_RECORD_READS);
    if (rd8(r + RS_AUDIO_PARKED) != 0) {
        bl(c, f_12cc, 0x2021f0);
        uint32_t got = c->r[0];
        if (got != NONE) {
            stream_answer(c, ldr(r + RS_AUDIO_PARKED_MSG), got, F_READS, T_PARKED_AUDIO, 0x202220);
            wr8(r + RS_AUDIO_PARKED, 0);
        }
    }
    if (rd8(r + RS_VIDEO_PARKED) != 0) {
        bl(c, f_1064, 0x202240);
        uint32_t got = c->r[0];
        if (got != NONE && !(got == 0 && rd8(r + RS_VIDEO_WAIT) != 0)) {
            stream_answer(c, ldr(r + RS_VIDEO_PARKED_MSG), got, F_READS, T_PARKED_VIDEO, 0x202290);
            wr8(r + RS_VIDEO_PARKED, 0);
            wr8(r + RS_AFTER_RESET, 0);
        }
    }
    stream_leave(c);
}

// The buffer level (stream command 8): r0 the larger consumer backlog, modulo the ring's span,
// in whole 2048-byte blocks.
void f_232c(GuestContext* c)
{
    stream_enter(c, 0x20232c);
    uint32_t r = ldr(W_RECORD_READS);
    uint32_t w = ldr(r + RS_WRITE);
    int32_t back_a = int32_t(w - ldr(r + RS_AUDIO));
    if (back_a < 0)
        back_a += int32_t(RING_SPAN);
    int32_t back_v = int32_t(w - ldr(r + RS_VIDEO));
    if (back_v < 0)
        back_v += int32_t(RING_SPAN);
    int32_t most = back_a > back_v ? back_a : back_v;
    c->r[0] = uint32_t(most / int32_t(BLOCK));
    stream_leave(c);
}

// Direct read (stream command 12 and the queue): r0 the DirectReadRequest, r1 the command's
// message. Queued while a read is under way or a segment is active; otherwise the stretch is
// read, in whole blocks, straight to the request's destination and the command is answered when
// it lands. A read that cannot be started is answered at once with the error.
void f_23bc(GuestContext* c)
{
    stream_enter(c, 0x2023bc);
    uint32_t r = ldr(W_RECORD_READS);
    uint32_t request = c->r[0], msg = c->r[1];
    wr32(r + RS_BLOCK, BLOCK);
    if (rd8(r + RS_IO_BUSY) != 0 || rd8(r + RS_SEGMENT_ACTIVE) != 0) {
        c->r[0] = request;
        c->r[1] = msg;
        bl(c, f_2580, 0x202400);
        stream_leave(c);
        return;
    }
    uint32_t d = ldr(request);
    uint32_t n = uint32_t(round_up(int32_t(ldr(d + 4)), int32_t(BLOCK)));
    uint32_t res = start_read(c, r, ldr(request + 4), n, ldr(d) * BLOCK, 0x202460);
    if (int32_t(res) < 0) {
        stream_report(c, F_READS, T_DIRECT_READ, res, 0x202478);
        stream_answer(c, msg, res, F_READS, T_DIRECT_ANSWER, 0x20247c);
        signal_failed_once(c, r);
        stream_leave(c);
        return;
    }
    wr8(r + RS_IO_BUSY, 1);
    wr8(r + RS_DIRECT, 1);
    wr32(r + RS_DIRECT_MSG, msg);
    stream_leave(c);
}

// A direct read landed: the read flags are cleared and its command is answered 0. Called by the
// message loop.
void f_24e8(GuestContext* c)
{
    stream_enter(c, 0x2024e8);
    uint32_t r = ldr(W_RECORD_READS);
    wr8(r + RS_IO_BUSY, 0);
    wr8(r + RS_DIRECT, 0);
    stream_answer(c, ldr(r + RS_DIRECT_MSG), 0, F_READS, T_DIRECT_ANSWER, 0x202530);
    stream_leave(c);
}

// Appends a node of size bytes holding a copy of the request's first copied bytes and the
// message item to the queue whose head and tail words are at head and head + 4. A node that
// cannot be allocated is reported and the request refused with -1, so that its sender does not
// wait for ever.
static void queue_request(GuestContext* c, uint32_t head, uint32_t size, uint32_t copied,
                         uint32_t request, uint32_t msg, uint32_t text, uint32_t lr)
{
    c->r[0] = size;
    c->r[1] = 0;
    bl_ind(c, ZEROED_ALLOC, lr);
    uint32_t node = c->r[0];
    if (node == 0) {
        stream_report(c, F_START, text, NONE, lr + 0x14);
        stream_answer(c, msg, NONE, F_START, text, lr + 0x18);
        return;
    }
    for (uint32_t i = 0; i < copied; i++)
        wr8(node + i, rd8(request + i));
    wr32(node + copied, msg);
    wr32(node + copied + 4, 0);
    if (ldr(head) == 0)
        wr32(head, node);
    else
        wr32(ldr(head + 4) + copied + 4, node);
    wr32(head + 4, node);
}

// Queues a direct read: r0 the DirectReadRequest, r1 its message. Called by the direct read.
void f_2580(GuestContext* c)
{
    stream_enter(c, 0x202580);
    uint32_t r = ldr(W_RECORD_READS);
    queue_request(c, r + RS_DIRECT_QUEUE, 16, 8, c->r[0], c->r[1], T_NO_DIRECT_NODE, 0x2025a8);
    stream_leave(c);
}

// Queues a segment request: r0 the SegmentRequest, r1 its message. Called by the segment start.
void f_2648(GuestContext* c)
{
    stream_enter(c, 0x202648);
    uint32_t r = ldr(W_RECORD_READS);
    queue_request(c, r + RS_SEGMENT_QUEUE, 24, 16, c->r[0], c->r[1], T_NO_SEGMENT_NODE, 0x202670);
    stream_leave(c);
}

// Starts the oldest queued request when no read is under way, segment requests before direct
// reads, one per call; its node is freed. Called by the message loop when no read is under way
// and no segment is active, and by command 1.
void f_271c(GuestContext* c)
{
    stream_enter(c, 0x20271c);
    uint32_t r = ldr(W_RECORD_READS);
    if (rd8(r + RS_IO_BUSY) == 0) {
        uint32_t node = ldr(r + RS_SEGMENT_QUEUE);
        if (node != 0) {
            c->r[0] = node;
            c->r[1] = ldr(node + 16);
            bl(c, f_1858, 0x20275c);
            wr32(r + RS_SEGMENT_QUEUE, ldr(node + 20));
            c->r[0] = node;
            bl_ind(c, FREE_BLOCK, 0x202770);
        } else if ((node = ldr(r + RS_DIRECT_QUEUE)) != 0) {
            c->r[0] = node;
            c->r[1] = ldr(node + 8);
            bl(c, f_23bc, 0x2027a0);
            wr32(r + RS_DIRECT_QUEUE, ldr(node + 12));
            c->r[0] = node;
            bl_ind(c, FREE_BLOCK, 0x2027b4);
        }
    }
    stream_leave(c);
}

// A get of a consumer parks: a get already parked for it is reported and replaced, never
// answered; then the refill runs.
static void park(GuestContext* c, uint32_t r, uint32_t flag, uint32_t slot, uint32_t msg,
                 uint32_t text, uint32_t lr)
{
    if (rd8(r + flag) != 0)
        stream_report(c, F_LOOP, text, NONE, lr);
    wr8(r + flag, 1);
    wr32(r + slot, msg);
    bl(c, f_1e24, lr + 4);
}

// One command of the request port (the message at address m, item msg).
static void run_command(GuestContext* c, uint32_t r, uint32_t msg, uint32_t m)
{
    uint32_t command = ldr(m + 44), arg = ldr(m + 48);
    switch (command) {
    case 1:
        wr32(ldr(W_START_CLEAR_A), 0);
        wr32(ldr(W_START_CLEAR_B), 0);
        bl(c, f_271c, 0x202a10);
        c->r[0] = arg;
        c->r[1] = msg;
        bl(c, f_1858, 0x202a20);
        break;
    case 2:
        bl(c, f_604, 0x202a30);
        stream_answer(c, msg, 0, F_LOOP, T_STOP_ANSWER, 0x202a40);
        break;
    case 4: {
        wr8(r + RS_VIDEO_WAIT, arg & 0xff);
        bl(c, f_1064, 0x202a58);
        uint32_t got = c->r[0];
        if (got == NONE || (got == 0 && rd8(r + RS_VIDEO_WAIT) != 0)) {
            park(c, r, RS_VIDEO_PARKED, RS_VIDEO_PARKED_MSG, msg, T_VIDEO_REPLACED, 0x202a70);
        } else {
            stream_answer(c, msg, got, F_LOOP, T_VIDEO_ANSWER, 0x202a90);
            wr8(r + RS_AFTER_RESET, 0);
        }
        break;
    }
    case 5: {
        bl(c, f_12cc, 0x202aa8);
        uint32_t got = c->r[0];
        if (got == NONE) {
            park(c, r, RS_AUDIO_PARKED, RS_AUDIO_PARKED_MSG, msg, T_AUDIO_REPLACED, 0x202ac0);
        } else {
            stream_answer(c, msg, got, F_LOOP, T_AUDIO_ANSWER, 0x202ae0);
            bl(c, f_21c8, 0x202ae4);
        }
        break;
    }
    case 6:
        c->r[0] = arg;
        bl(c, f_14fc, 0x202b00);
        bl(c, f_1e24, 0x202b04);
        stream_answer(c, msg, 0, F_LOOP, T_VIDEO_RELEASE, 0x202b14);
        break;
    case 7:
        c->r[0] = arg;
        bl(c, f_15fc, 0x202b28);
        bl(c, f_1e24, 0x202b2c);
        stream_answer(c, msg, 0, F_COMMANDS, T_AUDIO_RELEASE, 0x202b3c);
        break;
    case 8:
        bl(c, f_232c, 0x202b50);
        stream_answer(c, msg, c->r[0], F_COMMANDS, T_LEVEL, 0x202b60);
        break;
    case 12:
        c->r[0] = arg;
        c->r[1] = msg;
        bl(c, f_23bc, 0x202b78);
        break;
    case 14:
        bl(c, f_36f8, 0x202b88);
        stream_answer(c, msg, 0, F_LOOP, T_STOP_ANSWER, 0x202b98);
        break;
    case 22:
        stream_answer(c, msg, 0, F_COMMANDS, T_SERVE, 0x202bb0);
        bl(c, f_21c8, 0x202bb4);
        break;
    case 23: {
        wr8(r + RS_NEXT_PENDING, 1);
        uint32_t next = ldr(W_NEXT_SEGMENT);
        for (uint32_t i = 0; i < 8; i++)
            wr8(next + i, rd8(arg + i));
        stream_answer(c, msg, 0, F_COMMANDS, T_NEXT, 0x202be8);
        break;
    }
    case 25:
        wr8(r + RS_VIDEO_WAIT, 0);
        stream_answer(c, msg, 0, F_COMMANDS, T_UNPARK, 0x202c08);
        bl(c, f_21c8, 0x202c0c);
        break;
    case 26:
        stream_answer(c, msg, 0, F_COMMANDS, T_CANCEL, 0x202c20);
        if (rd8(r + RS_AUDIO_PARKED) != 0 && ldr(r + RS_AUDIO_PARKED_MSG) == arg) {
            stream_answer(c, arg, 0, F_COMMANDS, T_CANCEL, 0x202c3c);
            wr8(r + RS_AUDIO_PARKED, 0);
        } else if (rd8(r + RS_VIDEO_PARKED) != 0 && ldr(r + RS_VIDEO_PARKED_MSG) == arg) {
            stream_answer(c, arg, 0, F_COMMANDS, T_CANCEL, 0x202c58);
            wr8(r + RS_VIDEO_PARKED, 0);
        }
        break;
    default:
        stream_report(c, F_COMMANDS, T_UNKNOWN, NONE, 0x202c70);
        break;
    }
}

// The data-flows-again signal after a failure, once the next read lands.
static void signal_flows_again(GuestContext* c, uint32_t r, uint32_t lr)
{
    if (rd8(r + RS_READ_FAILED) == 0)
        return;
    if (ldr(r + RS_SIGNAL_TASK) != NONE) {
        uint32_t res = stream_signal(c, ldr(r + RS_SIGNAL_TASK), ldr(r + RS_FLOW_MASK));
        if (int32_t(res) < 0)
            stream_report(c, F_COMPLETION, ldr(W_TEXT_FLOW_SIGNAL), res, lr);
    }
    wr8(r + RS_READ_FAILED, 0);
}

// A message without the small bit: the completion of the reader's IO request (or of a foreign
// one), dispatched to the stream read, the direct read or the abandoned read it belongs to.
static void take_completion(GuestContext* c, uint32_t r, uint32_t m)
{
    if (ldr(m + 48) != 0) {
        stream_report(c, F_COMPLETION, T_NOT_IO, NONE, 0x202d10);
        stream_report(c, F_COMPLETION, T_FOREIGN, NONE, 0x202d14);
        return;
    }
    if (ldr(m + 44) != ldr(r + RS_IOREQ)) {
        stream_report(c, F_COMPLETION, T_FOREIGN, NONE, 0x202d30);
        return;
    }
    uint32_t io = lookup(c, ldr(r + RS_IOREQ), 0x202d40);
    if (io == 0) {
        stream_report(c, F_COMMANDS, ldr(W_TEXT_NO_IOREQ), NONE, 0x202d58);
        return;
    }
    uint32_t error = ldr(io + IOREQ_ERROR);
    if (error == 0) {
        if (rd8(r + RS_STREAMING) != 0) {
            signal_flows_again(c, r, 0x202d80);
            bl(c, f_8d0, 0x202d84);
            bl(c, f_1e24, 0x202d88);
            bl(c, f_21c8, 0x202d8c);
        } else if (rd8(r + RS_DIRECT) != 0) {
            bl(c, f_24e8, 0x202da0);
            signal_flows_again(c, r, 0x202da4);
        } else {
            wr8(r + RS_IO_BUSY, 0);
        }
        return;
    }
    if (error == ldr(W_ABORTED_CODE)) {
        wr8(r + RS_IO_BUSY, 0);
        return;
    }
    if (int32_t(error) < 0)
        stream_report(c, F_COMMANDS, T_READ_ERROR, error, 0x202de0);
    wr8(r + RS_READ_FAILED, 1);
    wr8(r + RS_IO_BUSY, 0);
    if (ldr(r + RS_SIGNAL_TASK) != NONE)
        stream_signal(c, ldr(r + RS_SIGNAL_TASK), ldr(r + RS_FAIL_MASK));
    if (rd8(r + RS_STREAMING) != 0) {
        if (ldr(r + RS_START_MSG) != NONE) {
            stream_answer(c, ldr(r + RS_START_MSG), 0, F_COMPLETION, T_FAILED_ANSWER, 0x202e30);
            wr32(r + RS_START_MSG, NONE);
        }
        wr8(r + RS_STREAMING, 0);
        bl(c, f_1e24, 0x202e48);
    }
    if (rd8(r + RS_DIRECT) != 0) {
        // The direct read's sender learns that its data did not come.
        stream_answer(c, ldr(r + RS_DIRECT_MSG), error, F_COMPLETION, T_FAILED_ANSWER, 0x202e68);
        wr8(r + RS_DIRECT, 0);
    }
    bl(c, f_21c8, 0x202e78);
}

// The stream reader's thread body: r0 the parent task, r1 its start-up signal. Makes the request
// port, a second port with a small message, opens the audio and operamath folios and the stream
// file, resets the ring, stops all (which turns the timecode filter off), signals the parent and
// serves its request port for ever: commands of the game, the video player, the sound player
// and the loaders, and the completions of its own reads. Called by the game's thread trampoline.
void f_27fc(GuestContext* c)
{
    stream_enter(c, 0x2027fc);
    uint32_t r = ldr(W_RECORD_READS);
    uint32_t parent = c->r[0], start_mask = c->r[1];
    wr8(r + RS_DIRECT, 0);
    wr8(r + RS_VIDEO_PARKED, 0);
    wr8(r + RS_AUDIO_PARKED, 0);
    wr32(r + RS_START_MSG, NONE);
    c->r[0] = 0;
    rt_swi(c, SWI_ALLOC_SIGNAL);
    uint32_t sig = c->r[0];
    if (int32_t(sig) < 0)
        stream_report(c, F_START, T_SIGNAL, sig, 0x202858);
    c->r[0] = PORT_NAME;
    c->r[1] = 10;
    c->r[2] = sig;
    bl_ind(c, MESSAGE_PORT, 0x20286c);
    wr32(r + RS_PORT, c->r[0]);
    if (int32_t(c->r[0]) < 0)
        stream_report(c, F_START, T_PORT, c->r[0], 0x202888);
    c->r[0] = 0;
    rt_swi(c, SWI_ALLOC_SIGNAL);
    sig = c->r[0];
    if (int32_t(sig) < 0)
        stream_report(c, F_START, T_SIGNAL2, sig, 0x2028a8);
    c->r[0] = PORT2_NAME;
    c->r[1] = 10;
    c->r[2] = sig;
    bl_ind(c, MESSAGE_PORT, 0x2028bc);
    wr32(r + RS_PORT2, c->r[0]);
    if (int32_t(c->r[0]) < 0)
        stream_report(c, F_START, T_PORT2, c->r[0], 0x2028d8);
    c->r[0] = ldr(r + RS_PORT2);
    bl_ind(c, SMALL_MESSAGE, 0x2028e8);
    wr32(r + RS_MSG2, c->r[0]);
    if (int32_t(c->r[0]) < 0)
        stream_report(c, F_START, T_MSG2, c->r[0], 0x202904);
    wr8(r + RS_IO_BUSY, 0);
    wr32(r + RS_DIRECT_QUEUE, 0);
    wr32(r + RS_SEGMENT_QUEUE, 0);
    bl_ind(c, OPEN_AUDIO, 0x202924);
    if (int32_t(c->r[0]) < 0)
        stream_report(c, F_START, T_AUDIO_FOLIO, c->r[0], 0x20293c);
    bl_ind(c, OPEN_OPERAMATH, 0x202944);
    if (int32_t(c->r[0]) < 0)
        stream_report(c, F_START, T_MATH_FOLIO, c->r[0], 0x20295c);
    bl(c, f_1650, 0x202964);
    bl(c, f_604, 0x202968);
    bl(c, f_36f8, 0x20296c);
    if (parent != 0)
        stream_signal(c, parent, start_mask);
    for (;;) {
        c->r[0] = ldr(r + RS_PORT);
        c->r[1] = 0;
        bl_ind(c, WAIT_PORT, 0x202990);
        uint32_t msg = c->r[0];
        if (int32_t(msg) < 0)
            stream_report(c, F_LOOP, T_WAIT, msg, 0x2029a8);
        uint32_t m = lookup(c, msg, 0x2029b0);
        if (m == 0) {
            // No message behind the item: nothing to serve.
            stream_report(c, F_LOOP, T_LOOKUP, NONE, 0x2029c8);
            continue;
        }
        if (rd8(m + 11) & 4)
            run_command(c, r, msg, m);
        else
            take_completion(c, r, m);
        if (rd8(r + RS_IO_BUSY) == 0 && rd8(r + RS_SEGMENT_ACTIVE) == 0)
            bl(c, f_271c, 0x2029f8);
    }
}

// Answers every request that a queue holds with 0 and frees its nodes, oldest first.
static void answer_queue(GuestContext* c, uint32_t head, uint32_t msg_at, uint32_t format,
                         uint32_t text, uint32_t lr)
{
    uint32_t node = ldr(head);
    for (uint32_t n = 0; node != 0 && n < STREAM_WALK_LIMIT; n++) {
        stream_answer(c, ldr(node + msg_at), 0, format, text, lr);
        uint32_t next = ldr(node + msg_at + 4);
        c->r[0] = node;
        bl_ind(c, FREE_BLOCK, lr + 0x10);
        node = next;
    }
    wr32(head, 0);
}

// Stop-all (stream command 14, and the thread start): the read in flight is aborted (it stays
// marked under way until its completion arrives, so no new read reuses the busy request), the
// parked gets are answered 0, the ring is reset, every queued request and the waiting commands 1
// and 12 are answered 0, and the segment state is cleared with the timecode filter off.
void f_36f8(GuestContext* c)
{
    stream_enter(c, 0x2036f8);
    uint32_t r = ldr(W_RECORD_STOP);
    if (rd8(r + RS_IO_BUSY) != 0) {
        c->r[0] = ldr(r + RS_IOREQ);
        rt_swi(c, SWI_ABORT_IO);
        c->r[0] = ldr(r + RS_IOREQ);
        bl_ind(c, FILE_WAIT, 0x203730);
    }
    if (rd8(r + RS_VIDEO_PARKED) != 0) {
        stream_answer(c, ldr(r + RS_VIDEO_PARKED_MSG), 0, F_COMPLETION, T_STOP_VIDEO, 0x203758);
        wr8(r + RS_VIDEO_PARKED, 0);
    }
    if (rd8(r + RS_AUDIO_PARKED) != 0) {
        stream_answer(c, ldr(r + RS_AUDIO_PARKED_MSG), 0, F_COMPLETION, T_STOP_AUDIO, 0x203788);
        wr8(r + RS_AUDIO_PARKED, 0);
    }
    bl(c, f_604, 0x203794);
    wr8(r + RS_SEGMENT_ACTIVE, 0);
    answer_queue(c, r + RS_DIRECT_QUEUE, 8, F_COMPLETION, T_STOP_DIRECT, 0x2037c0);
    answer_queue(c, r + RS_SEGMENT_QUEUE, 16, F_STOP, T_STOP_SEGMENT, 0x203820);
    if (ldr(r + RS_START_MSG) != NONE) {
        stream_answer(c, ldr(r + RS_START_MSG), 0, F_STOP, T_STOP_START, 0x203850);
        wr32(r + RS_START_MSG, NONE);
    }
    if (rd8(r + RS_DIRECT) != 0) {
        stream_answer(c, ldr(r + RS_DIRECT_MSG), 0, F_STOP, T_STOP_DIRECT_UNDER_WAY, 0x203874);
        wr8(r + RS_DIRECT, 0);
    }
    wr32(r + RS_DONE_TASK, 0);
    wr8(r + RS_READ_FAILED, 0);
    wr8(r + RS_TIMECODE_FILTER_OFF, 1);
    wr8(r + RS_NEXT_PENDING, 0);
    wr8(r + RS_FIRST_AFTER_SWITCH, 0);
    wr8(r + RS_NEXT_BYTE1, 0);
    stream_leave(c);
}

// The switch to NextSegment: a chained switch waits for the current segment's last byte; a cut
// drops the ring's data from the cut point at the newest timecode (or from the incomplete chunk
// at W) on, and the new segment is written there. The new segment's length and offset are taken,
// its first read is one block, and no segment-done signal is set for it. Called by the segment
// end and the refill.
void f_3ab0(GuestContext* c)
{
    stream_enter(c, 0x203ab0);
    uint32_t r = ldr(W_RECORD_STOP);
    uint32_t next = ldr(W_NEXT_SEGMENT);
    uint32_t cut = rd8(next);
    if (cut == 0 && int32_t(ldr(r + RS_SEGMENT_DONE)) < int32_t(ldr(r + RS_SEGMENT_LENGTH))) {
        stream_leave(c);
        return;
    }
    if (cut != 0) {
        bl(c, f_3bc4, 0x203b00);
        bl(c, f_3d18, 0x203b04);
        uint32_t p = c->r[0];
        if (p == 0)
            p = ldr(r + RS_WRITE) - ldr(r + RS_CARRY);
        wr32(r + RS_WRITE, p);
        wr32(r + RS_CARRY, 0);
    }
    uint32_t d = ldr(next + 4);
    wr32(r + RS_SEGMENT_DONE, 0);
    wr32(r + RS_SEGMENT_LENGTH, ldr(d + 4));
    wr32(r + RS_SEGMENT_OFFSET, ldr(d) * BLOCK);
    wr8(r + RS_FIRST_AFTER_SWITCH, 1);
    wr8(r + RS_NEXT_BYTE1, rd8(next + 1));
    wr8(r + RS_NEXT_PENDING, 0);
    stream_leave(c);
}

// The newest timecode in the ring: r0 the timecode of the incomplete chunk at W when its
// timecode has arrived, else of the last chunk before W from the leading consumer on; 0 when
// there is none. Called by the switch with a cut.
void f_3bc4(GuestContext* c)
{
    stream_enter(c, 0x203bc4);
    uint32_t r = ldr(W_RECORD_STOP);
    uint32_t w = ldr(r + RS_WRITE), k = ldr(r + RS_CARRY);
    uint32_t tc = 0;
    if (int32_t(k) >= 8) {
        tc = timecode_at(c, w - k, 0x203bf8);
    } else {
        uint32_t x = leading_cursor(r), prev = x;
        for (uint32_t n = 0; n < STREAM_WALK_LIMIT; n++) {
            if (int32_t(w - x) < 8 && prev <= w)
                break;
            tc = timecode_at(c, x, 0x203c50);
            prev = x;
            x = next_chunk(c, x, 0x203c64);
        }
    }
    c->r[0] = tc;
    stream_leave(c);
}

// The cut point for the timecode r0: r0 the first chunk after the leading consumer's chunk whose
// timecode is at least the given one, or the start of the last stretch before W too short for a
// timecode; 0 when the leading consumer's chunk is not complete yet. Called by the switch with a
// cut.
void f_3d18(GuestContext* c)
{
    stream_enter(c, 0x203d18);
    uint32_t r = ldr(W_RECORD_STOP);
    uint32_t t = c->r[0];
    uint32_t w = ldr(r + RS_WRITE);
    uint32_t p = leading_cursor(r);
    uint32_t length = rd8(p + 2) << 8 | rd8(p + 3);
    uint32_t result = 0;
    if (!(p <= w && (p + 4 > w || p + 4 + length > w))) {
        uint32_t prev = p, x = next_chunk(c, p, 0x203d7c);
        for (uint32_t n = 0; n < STREAM_WALK_LIMIT; n++) {
            if ((int32_t(w - x) < 8 && prev <= w) || timecode_at(c, x, 0x203da8) >= t) {
                result = x;
                break;
            }
            prev = x;
            x = next_chunk(c, x, 0x203dd8);
        }
    }
    c->r[0] = result;
    stream_leave(c);
}
