// The stream reader's ring of chunks: the ring reset, the chunk scanner, the landing of a stream
// read, stepping and completeness of chunks, the chunk filters with the audio handler through
// which every audio timecode runs a game tick, and the two consumers' gets and releases.
//
// The ring lies between the start S and the end E that the game image names, with the wrap limit
// T; the reader's record StreamReaderState keeps the write position W, the carried count K of the
// incomplete chunk at W, the audio and video cursors and every flag of the reads under way. All
// of it runs on the stream reader's guest thread. Ring positions are compared unsigned, byte
// counts signed, as the guest compiler did.
#include "guest/functions.h"
#include "guest/guest.h"
#include "guest/movie/stream_reader.h"

// The words of the game image that these functions read.
static constexpr uint32_t W_RECORD_LOW = 0x20073c;   // StreamReaderState, near the ring code
static constexpr uint32_t W_RECORD_GETS = 0x201778;  // the same record, near the gets
static constexpr uint32_t W_RING_START = 0x200738;
static constexpr uint32_t W_CHUNK_COUNT = 0x200a70;
static constexpr uint32_t W_CARRY = 0x200a6c;
static constexpr uint32_t W_WRITE = 0x200a68;
static constexpr uint32_t W_VIDEO_CHANNEL = 0x200ca0;
static constexpr uint32_t W_PICTURE_CHANNEL_A = 0x200d08;
static constexpr uint32_t W_PICTURE_CHANNEL_B = 0x200d0c;
static constexpr uint32_t W_AUDIO_CHANNEL_ZERO = 0x200e3c;
static constexpr uint32_t W_AUDIO_OVERRIDE = 0x200e40;
static constexpr uint32_t W_TIMECODE_ONLY = 0x200e04;
static constexpr uint32_t W_GAME_TIMECODE = 0x200df0;
static constexpr uint32_t W_HANDOFF_REQUEST = 0x200df4;
static constexpr uint32_t W_HANDOFF_FLAG = 0x200df8;
static constexpr uint32_t W_HANDOFF_MASK = 0x200dfc;
static constexpr uint32_t W_HANDOFF_TASK = 0x200e00;
static constexpr uint32_t W_EMPTY_VIDEO_GETS = 0x201200;
static constexpr uint32_t W_EMPTY_AUDIO_GETS = 0x201468;

// The game's timecode hook, of the event script, reached by address.
static constexpr uint32_t TIMECODE_HOOK = 0x21292c;

// Report formats and texts of these functions.
static constexpr uint32_t F_ANSWER = 0x20075c;
static constexpr uint32_t T_VIDEO_RESET = 0x200740;
static constexpr uint32_t T_AUDIO_RESET = 0x200760;
static constexpr uint32_t T_READ_ANSWER = 0x2009a4;
static constexpr uint32_t T_FAIL_SIGNAL = 0x200a74;
static constexpr uint32_t F_SCAN_NEGATIVE = 0x20089c;
static constexpr uint32_t F_SCAN_TYPE = 0x2007f8;
static constexpr uint32_t F_VIDEO_AT = 0x20116c;
static constexpr uint32_t F_VIDEO_STEP = 0x201194;
static constexpr uint32_t F_VIDEO_TYPE = 0x201294;
static constexpr uint32_t F_AUDIO_AT = 0x2013d4;
static constexpr uint32_t F_AUDIO_STEP = 0x2013fc;
static constexpr uint32_t F_AUDIO_TYPE = 0x2014c8;
static constexpr uint32_t F_RELEASE_NOT_CURSOR = 0x201598;
static constexpr uint32_t F_RELEASE_TYPE = 0x2015b0;
static constexpr uint32_t F_RELEASE_NEXT = 0x2015d4;

// The 16-bit length field of the chunk at p: the bytes after its 4-byte header.
static uint32_t chunk_length(uint32_t p)
{
    return rd8(p + 2) << 8 | rd8(p + 3);
}

static bool known_type(uint32_t p)
{
    uint32_t t = rd8(p);
    return t == 0x81 || t == 0xa2;
}

// Resets the ring: the stream read under way is abandoned (its completion is ignored when it
// arrives), every position goes back to S, the parked gets are answered 0 and no segment is
// active. Stream command 2, stop-all and the thread start use it.
void f_604(GuestContext* c)
{
    stream_enter(c, 0x200604);
    uint32_t r = ldr(W_RECORD_LOW);
    bl(c, f_1b24, 0x200624);
    uint32_t s = ldr(W_RING_START);
    wr32(r + RS_WRITE, s);
    wr32(r + RS_AUDIO, s);
    wr32(r + RS_AUDIO_CURRENT, s);
    wr32(r + RS_VIDEO, s);
    wr32(r + RS_READ_LENGTH, 0);
    wr32(r + RS_120, 0);
    wr32(r + RS_AUDIO_RELEASED, 0);
    wr32(r + RS_VIDEO_RELEASED, 0);
    wr32(r + RS_CARRY, 0);
    if (rd8(r + RS_VIDEO_PARKED)) {
        stream_answer(c, ldr(r + RS_VIDEO_PARKED_MSG), 0, F_ANSWER, T_VIDEO_RESET, 0x200680);
        wr8(r + RS_VIDEO_PARKED, 0);
    }
    if (rd8(r + RS_AUDIO_PARKED)) {
        stream_answer(c, ldr(r + RS_AUDIO_PARKED_MSG), 0, F_ANSWER, T_AUDIO_RESET, 0x2006c0);
        wr8(r + RS_AUDIO_PARKED, 0);
    }
    wr8(r + RS_SEGMENT_ACTIVE, 0);
    wr8(r + RS_AFTER_RESET, 1);
    stream_leave(c);
}

// The chunk scanner: r0 the address of the chunk-counter word, r1 of the carried count, r2 of
// the write position, r3 the number of new bytes at the write position. Counts every chunk that
// the new bytes complete and stores the counter, the carried bytes of the incomplete chunk at the
// end and the write position after the new bytes; r0 0. A chunk of an unknown type (checked
// again for a chunk carried over from the last read) or a negative count stores nothing and
// gives -1. Called by the landing of a stream read.
void f_798(GuestContext* c)
{
    stream_enter(c, 0x200798);
    uint32_t count_at = c->r[0], carry_at = c->r[1], write_at = c->r[2];
    int32_t n = int32_t(c->r[3]);
    uint32_t carry = ldr(carry_at), write = ldr(write_at), count = ldr(count_at);
    uint32_t result = 0;
    for (;;) {
        if (n < 0) {
            stream_kprintf(c, F_SCAN_NEGATIVE, uint32_t(n), 0);
            result = uint32_t(-1);
            break;
        }
        int32_t total = int32_t(carry) + n;
        uint32_t p = write - carry;
        if (total > 0 && !known_type(p)) {
            stream_kprintf(c, F_SCAN_TYPE, p, rd8(p));
            result = uint32_t(-1);
            break;
        }
        int32_t rest = total < 4 ? 0 : int32_t(chunk_length(p) + 4 - carry);
        if (total < 4 || rest > n) {
            wr32(carry_at, uint32_t(total));
            wr32(write_at, write + uint32_t(n));
            wr32(count_at, count);
            break;
        }
        count += 1;
        n -= rest;
        write += uint32_t(rest);
        carry = 0;
    }
    c->r[0] = result;
    stream_leave(c);
}

// Lands a stream read (the reader's IO request completed without error while a stream read was
// under way): answers the command 1 that waits for its segment's first read, counts the read's
// bytes towards the segment (up to E; the bytes past E count when the tail moves to S), scans
// them and wraps. Only the bytes that actually landed count: a read that ends short has reached
// the end of the file, and its segment ends with it. A bad chunk takes nothing of the read: the
// same stretch is read again and the read-failed signal goes out once. When the count reaches
// the segment's length the segment ends. Called by the reader's message loop.
void f_8d0(GuestContext* c)
{
    stream_enter(c, 0x2008d0);
    uint32_t r = ldr(W_RECORD_LOW);
    uint32_t e = ldr(W_RING_END);
    if (ldr(r + RS_START_MSG) != uint32_t(-1)) {
        stream_answer(c, ldr(r + RS_START_MSG), 0, F_ANSWER, T_READ_ANSWER, 0x2008f8);
        wr32(r + RS_START_MSG, uint32_t(-1));
    }
    wr8(r + RS_FIRST_AFTER_SWITCH, 0);
    wr8(r + RS_IO_BUSY, 0);
    wr8(r + RS_STREAMING, 0);
    uint32_t kept = ldr(r + RS_SEGMENT_DONE);
    uint32_t asked = ldr(r + RS_READ_LENGTH);
    uint32_t n = asked;
    uint32_t io = stream_lookup(c, ldr(r + RS_IOREQ), 0x200934);
    if (io != 0 && ldr(io + IOREQ_ACTUAL) < n)
        n = ldr(io + IOREQ_ACTUAL);
    uint32_t w = ldr(r + RS_WRITE);
    if (w + n <= e)
        wr32(r + RS_SEGMENT_DONE, kept + n);
    else
        wr32(r + RS_SEGMENT_DONE, kept + (e - w));
    c->r[0] = ldr(W_CHUNK_COUNT);
    c->r[1] = ldr(W_CARRY);
    c->r[2] = ldr(W_WRITE);
    c->r[3] = n;
    bl(c, f_798, 0x200984);
    if (c->r[0] == uint32_t(-1)) {
        wr32(r + RS_SEGMENT_DONE, kept);
        if (rd8(r + RS_READ_FAILED) == 0) {
            wr8(r + RS_READ_FAILED, 1);
            if (ldr(r + RS_SIGNAL_TASK) != uint32_t(-1)) {
                uint32_t res = stream_signal(c, ldr(r + RS_SIGNAL_TASK), ldr(r + RS_FAIL_MASK));
                if (int32_t(res) < 0)
                    stream_report(c, F_ANSWER, T_FAIL_SIGNAL, res, 0x2009d8);
            }
        }
    } else {
        // A read that landed short has met the end of the file: the segment ends with its
        // landed bytes, also with those past E that the wrap counts later.
        if (n < asked)
            wr32(r + RS_SEGMENT_LENGTH, kept + n);
        bl(c, f_1b74, 0x200a00);
    }
    if (int32_t(ldr(r + RS_SEGMENT_DONE)) >= int32_t(ldr(r + RS_SEGMENT_LENGTH)))
        stream_segment_end(c, 0x200a20);
    stream_leave(c);
}

// The chunk after the chunk at r0, wrapping to S: a chunk that would not fit before E is taken
// from S once the writer has wrapped (the write position lies below it), and stays in place
// until then. r0 the next chunk. Called by the gets, releases and the walks of the ring.
void f_b14(GuestContext* c)
{
    stream_enter(c, 0x200b14);
    uint32_t r = ldr(W_RECORD_LOW);
    uint32_t e = ldr(W_RING_END);
    uint32_t p = c->r[0];
    uint32_t next = p + 4 + chunk_length(p);
    if (next + 4 > e || next + 4 + chunk_length(next) > e) {
        if (ldr(r + RS_WRITE) < next)
            next = ldr(W_RING_START);
    }
    c->r[0] = next;
    stream_leave(c);
}

// Completeness of the chunk at r0 against the write position r1: r0 0 when the chunk is
// complete (it ends at or before E and is written up to its end, or lies in the previous lap
// above the write position), 1 when it is not. Called by the gets and the walks of the ring.
void f_b9c(GuestContext* c)
{
    stream_enter(c, 0x200b9c);
    uint32_t e = ldr(W_RING_END);
    uint32_t p = c->r[0], w = c->r[1];
    uint32_t last = p + 4 + chunk_length(p) - 1;
    uint32_t incomplete = 0;
    if (p + 4 > e)
        incomplete = 1;
    else if (p <= w && p + 4 > w)
        incomplete = 1;
    else if (last >= e)
        incomplete = 1;
    else if (p <= w && last >= w)
        incomplete = 1;
    c->r[0] = incomplete;
    stream_leave(c);
}

// Accept-video: r0 1 when the chunk at r0 is a picture-type chunk of the selected video channel
// (every channel when none is selected; a channel byte with a high nibble must be one of the two
// accepted whole bytes), else 0. Called by the video get and skip-video.
void f_c4c(GuestContext* c)
{
    stream_enter(c, 0x200c4c);
    uint32_t p = c->r[0];
    uint32_t ch = rd8(p + 1);
    uint32_t vs = rd8(ldr(W_VIDEO_CHANNEL));
    uint32_t ok;
    if (rd8(p) >> 4 != 8)
        ok = 0;
    else if (vs == 0 || ch == 0)
        ok = 1;
    else if ((ch & 0x0f) != vs)
        ok = 0;
    else if ((ch & 0xf0) == 0)
        ok = 1;
    else
        ok = ch == rd8(ldr(W_PICTURE_CHANNEL_A)) || ch == rd8(ldr(W_PICTURE_CHANNEL_B));
    c->r[0] = ok;
    stream_leave(c);
}

// The audio handler for the chunk at r0: stores an audio chunk's timecode as the game's
// timecode, runs the game's timecode hook (a game tick per new timecode, on this thread) and
// hands the game its signal when the game asked for it; then filters the chunk by timecode (while
// the filter is on) and by channel. r0 1 when the sound player may have the chunk, else 0; a
// chunk of another type gives 0 and does nothing. Called by the audio get and skip-audio, each
// time they examine a chunk.
void f_d3c(GuestContext* c)
{
    stream_enter(c, 0x200d3c);
    uint32_t r = ldr(W_RECORD_LOW);
    uint32_t p = c->r[0];
    uint32_t ok = 0;
    if (rd8(p) >> 4 == 0xa) {
        uint32_t tc = stream_timecode_at(c, p, 0x200d64);
        wr32(ldr(W_GAME_TIMECODE), tc);
        bl_ind(c, TIMECODE_HOOK, 0x200d74);
        if (rd8(ldr(W_HANDOFF_REQUEST)) != 0) {
            wr8(ldr(W_HANDOFF_FLAG), 1);
            stream_signal(c, ldr(ldr(W_HANDOFF_TASK)), ldr(ldr(W_HANDOFF_MASK)));
            wr8(ldr(W_HANDOFF_REQUEST), 0);
        }
        uint32_t ch = rd8(p + 1);
        uint32_t ov = rd8(ldr(W_AUDIO_OVERRIDE));
        uint32_t zero = rd8(ldr(W_AUDIO_CHANNEL_ZERO));
        if (rd8(r + RS_TIMECODE_FILTER_OFF) == 0 && tc != ldr(ldr(W_TIMECODE_ONLY)))
            ok = 0;
        else if (ch == 0 && (zero != 0 || ov == 0))
            ok = 1;
        else if (ov == 0)
            ok = ch == rd8(ldr(W_VIDEO_CHANNEL));
        else
            ok = ch == ov;
    }
    c->r[0] = ok;
    stream_leave(c);
}

// At-or-after-audio: r0 1 when the chunk at r0 lies at or after the chunk last handed to the
// sound player, reading the ring as one sequence from the previous lap above the write position
// through S up to it; else 0. Called by the video get and skip-video.
void f_ea4(GuestContext* c)
{
    stream_enter(c, 0x200ea4);
    uint32_t r = ldr(W_RECORD_LOW);
    uint32_t x = c->r[0];
    uint32_t w = ldr(r + RS_WRITE);
    uint32_t q = ldr(r + RS_AUDIO_CURRENT);
    uint32_t after;
    if (x <= w)
        after = q > w ? 1 : x >= q;
    else
        after = q <= w ? 0 : x >= q;
    c->r[0] = after;
    stream_leave(c);
}

// Skip-video: r0 1 when the video get passes over the chunk at r0 (not a picture for the video
// player, and before the sound player's current chunk), else 0.
void f_f74(GuestContext* c)
{
    stream_enter(c, 0x200f74);
    uint32_t p = c->r[0];
    bl(c, f_c4c, 0x200f8c);
    uint32_t accepted = c->r[0];
    c->r[0] = p;
    bl(c, f_ea4, 0x200f9c);
    c->r[0] = accepted == 0 && c->r[0] == 0;
    stream_leave(c);
}

// Skip-audio: r0 1 when the audio get passes over the chunk at r0 (one the audio handler
// rejects), 0 when it stops there; with the timecode filter on it stops at every chunk of
// another timecode without running the handler.
void f_fdc(GuestContext* c)
{
    stream_enter(c, 0x200fdc);
    uint32_t r = ldr(W_RECORD_GETS);
    uint32_t p = c->r[0];
    uint32_t skip = 0;
    uint32_t tc = stream_timecode_at(c, p, 0x201004);
    if (rd8(r + RS_TIMECODE_FILTER_OFF) != 0 || tc == ldr(ldr(W_TIMECODE_ONLY))) {
        c->r[0] = p;
        bl(c, f_d3c, 0x201030);
        skip = c->r[0] == 0;
    }
    c->r[0] = skip;
    stream_leave(c);
}

// The video get: passes over the chunks that are not for the video player and lie before the
// sound player's current chunk, then r0 the chunk at the video cursor when it is a complete
// picture before that chunk; 0 when there is none, or -1 to park the get (while the segment is
// still being read, or while the video waits for the sound player after a reset or for a parked
// audio get). The cursor stays on the chunk handed out until its release. Called by stream
// command 4 and the serving of parked gets.
void f_1064(GuestContext* c)
{
    stream_enter(c, 0x201064);
    uint32_t r = ldr(W_RECORD_GETS);
    uint32_t v = ldr(r + RS_VIDEO);
    if (v != ldr(r + RS_WRITE) && !known_type(v))
        stream_kprintf(c, F_VIDEO_AT, v, rd8(v));
    bool complete = false;
    for (uint32_t steps = 0; steps < STREAM_WALK_LIMIT; steps++) {
        complete = stream_complete(c, v, ldr(r + RS_WRITE), 0x2010b0);
        if (!complete)
            break;
        c->r[0] = v;
        bl(c, f_f74, 0x2010c8);
        if (c->r[0] == 0)
            break;
        c->r[0] = v;
        bl(c, f_b14, 0x2010dc);
        v = c->r[0];
        wr32(r + RS_VIDEO, v);
        if (v != ldr(r + RS_WRITE) && !known_type(v))
            stream_kprintf(c, F_VIDEO_STEP, v, rd8(v));
    }
    uint32_t result;
    if (stream_complete(c, v, ldr(r + RS_WRITE), 0x201130)) {
        c->r[0] = v;
        bl(c, f_ea4, 0x201140);
        if (c->r[0] != 0) {
            bool wait = rd8(r + RS_AUDIO_PARKED) != 0 || rd8(r + RS_AFTER_RESET) != 0;
            result = wait ? uint32_t(-1) : 0;
        } else {
            c->r[0] = v;
            bl(c, f_c4c, 0x201160);
            if (c->r[0] != 0) {
                if (rd8(v) != 0x81)
                    stream_kprintf(c, F_VIDEO_TYPE, v, rd8(v));
                result = v;
            } else {
                result = 0;
            }
        }
    } else {
        uint32_t counter = ldr(W_EMPTY_VIDEO_GETS);
        wr32(counter, ldr(counter) + 1);
        result = rd8(r + RS_SEGMENT_ACTIVE) ? uint32_t(-1) : 0;
    }
    c->r[0] = result;
    stream_leave(c);
}

// The audio get: passes over the chunks that the audio handler rejects, then runs the handler
// on the chunk at the audio cursor and r0 that chunk when the handler accepts it (it becomes the
// audio current chunk); 0 when it rejects it or nothing is left, -1 to park the get while the
// segment is still being read. Called by stream command 5 and the serving of parked gets.
void f_12cc(GuestContext* c)
{
    stream_enter(c, 0x2012cc);
    uint32_t r = ldr(W_RECORD_GETS);
    uint32_t a = ldr(r + RS_AUDIO);
    if (a != ldr(r + RS_WRITE) && !known_type(a))
        stream_kprintf(c, F_AUDIO_AT, a, rd8(a));
    for (uint32_t steps = 0; steps < STREAM_WALK_LIMIT; steps++) {
        if (!stream_complete(c, a, ldr(r + RS_WRITE), 0x201318))
            break;
        c->r[0] = a;
        bl(c, f_fdc, 0x201330);
        if (c->r[0] == 0)
            break;
        c->r[0] = a;
        bl(c, f_b14, 0x201344);
        a = c->r[0];
        wr32(r + RS_AUDIO, a);
        if (a != ldr(r + RS_WRITE) && !known_type(a))
            stream_kprintf(c, F_AUDIO_STEP, a, rd8(a));
    }
    uint32_t result;
    if (stream_complete(c, a, ldr(r + RS_WRITE), 0x201398)) {
        c->r[0] = a;
        bl(c, f_d3c, 0x2013a8);
        if (c->r[0] == 0) {
            result = 0;
        } else {
            if (rd8(a) != 0xa2)
                stream_kprintf(c, F_AUDIO_TYPE, a, rd8(a));
            wr32(r + RS_AUDIO_CURRENT, a);
            result = a;
        }
    } else {
        uint32_t counter = ldr(W_EMPTY_AUDIO_GETS);
        wr32(counter, ldr(counter) + 1);
        result = rd8(r + RS_SEGMENT_ACTIVE) ? uint32_t(-1) : 0;
    }
    c->r[0] = result;
    stream_leave(c);
}

// Releases the video chunk at r0: the video cursor moves to the chunk after it (a chunk other
// than the cursor's, or not a picture, is warned about). Called by stream command 6.
void f_14fc(GuestContext* c)
{
    stream_enter(c, 0x2014fc);
    uint32_t r = ldr(W_RECORD_GETS);
    uint32_t p = c->r[0];
    if (p != ldr(r + RS_VIDEO))
        stream_kprintf(c, F_RELEASE_NOT_CURSOR, p, ldr(r + RS_VIDEO));
    if (rd8(p) != 0x81)
        stream_kprintf(c, F_RELEASE_TYPE, p, rd8(p));
    c->r[0] = p;
    bl(c, f_b14, 0x20156c);
    uint32_t v = c->r[0];
    wr32(r + RS_VIDEO, v);
    if (!known_type(v))
        stream_kprintf(c, F_RELEASE_NEXT, v, rd8(v));
    wr32(r + RS_VIDEO_RELEASED, ldr(r + RS_VIDEO_RELEASED) + 1);
    stream_leave(c);
}

// Releases the audio chunk at r0: the audio cursor moves to the chunk after it. Called by stream
// command 7.
void f_15fc(GuestContext* c)
{
    stream_enter(c, 0x2015fc);
    uint32_t r = ldr(W_RECORD_GETS);
    bl(c, f_b14, 0x201618);
    wr32(r + RS_AUDIO, c->r[0]);
    wr32(r + RS_AUDIO_RELEASED, ldr(r + RS_AUDIO_RELEASED) + 1);
    stream_leave(c);
}
