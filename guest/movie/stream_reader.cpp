// The stream reader's reads: opening the stream file, the room and start of a segment's first
// read, the wrap of the ring at T, the refill, the serving of parked gets and the buffer level,
// with the routines that every reader function shares.
//
// Every request to the reader arrives as a small message on its request port, and every file
// read it starts completes as a message on the same port; at most one read is in flight. The
// record StreamReaderState is the reader's alone, apart from the three signal words the game
// writes.
#include "guest/functions.h"
#include "guest/guest.h"
#include "guest/movie/stream_reader.h"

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

int32_t stream_round_up(int32_t v, int32_t block)
{
    return round_down(int32_t(uint32_t(v) + uint32_t(block) - 1), block);
}

uint32_t stream_lookup(GuestContext* c, uint32_t item, uint32_t lr)
{
    c->r[0] = item;
    bl_ind(c, LOOKUP_ITEM, lr);
    return c->r[0];
}

// Starts a block read of n bytes from the byte offset of the stream file into dest, the offset
// passed on the guest stack as the fifth argument; r0 of the start.
uint32_t stream_start_read(GuestContext* c, uint32_t r, uint32_t dest, uint32_t n, uint32_t offset,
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
void stream_signal_failed_once(GuestContext* c, uint32_t r)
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
    stream_signal_failed_once(c, r);
}

// The larger of the two cursors, unsigned.
static uint32_t larger_cursor(uint32_t r)
{
    uint32_t a = ldr(r + RS_AUDIO), v = ldr(r + RS_VIDEO);
    return a > v ? a : v;
}

// The cursor of the consumer that is further along: A when A <= W <= V, V when V <= W <= A,
// otherwise the larger of the two.
uint32_t stream_leading_cursor(uint32_t r)
{
    uint32_t a = ldr(r + RS_AUDIO), v = ldr(r + RS_VIDEO), w = ldr(r + RS_WRITE);
    if (a <= w && w <= v)
        return a;
    if (v <= w && w <= a)
        return v;
    return a > v ? a : v;
}

uint32_t stream_next_chunk(GuestContext* c, uint32_t p, uint32_t lr)
{
    c->r[0] = p;
    bl(c, f_b14, lr);
    return c->r[0];
}

uint32_t stream_timecode_at(GuestContext* c, uint32_t p, uint32_t lr)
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
    int32_t n = stream_round_up(length, int32_t(ldr(r + RS_BLOCK)));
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
            uint32_t res = stream_start_read(c, r, ldr(r + RS_WRITE), uint32_t(n),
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
    int32_t rest = stream_round_up(int32_t(ldr(r + RS_SEGMENT_LENGTH) - ldr(r + RS_SEGMENT_DONE)), block);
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
        uint32_t res = stream_start_read(c, r, w, uint32_t(n),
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

