// The stream reader's thread and its requests: direct reads and the queues of segment requests
// and direct reads, the thread body with its message loop, commands and read completions,
// stop-all, and the switch to a next segment with its cut point.
#include "guest/functions.h"
#include "guest/guest.h"
#include "guest/movie/stream_reader.h"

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
    uint32_t n = uint32_t(stream_round_up(int32_t(ldr(d + 4)), int32_t(BLOCK)));
    uint32_t res = stream_start_read(c, r, ldr(request + 4), n, ldr(d) * BLOCK, 0x202460);
    if (int32_t(res) < 0) {
        stream_report(c, F_READS, T_DIRECT_READ, res, 0x202478);
        stream_answer(c, msg, res, F_READS, T_DIRECT_ANSWER, 0x20247c);
        stream_signal_failed_once(c, r);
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
    uint32_t io = stream_lookup(c, ldr(r + RS_IOREQ), 0x202d40);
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
        uint32_t m = stream_lookup(c, msg, 0x2029b0);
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
        tc = stream_timecode_at(c, w - k, 0x203bf8);
    } else {
        uint32_t x = stream_leading_cursor(r), prev = x;
        for (uint32_t n = 0; n < STREAM_WALK_LIMIT; n++) {
            if (int32_t(w - x) < 8 && prev <= w)
                break;
            tc = stream_timecode_at(c, x, 0x203c50);
            prev = x;
            x = stream_next_chunk(c, x, 0x203c64);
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
    uint32_t p = stream_leading_cursor(r);
    uint32_t length = rd8(p + 2) << 8 | rd8(p + 3);
    uint32_t result = 0;
    if (!(p <= w && (p + 4 > w || p + 4 + length > w))) {
        uint32_t prev = p, x = stream_next_chunk(c, p, 0x203d7c);
        for (uint32_t n = 0; n < STREAM_WALK_LIMIT; n++) {
            if ((int32_t(w - x) < 8 && prev <= w) || stream_timecode_at(c, x, 0x203da8) >= t) {
                result = x;
                break;
            }
            prev = x;
            x = stream_next_chunk(c, x, 0x203dd8);
        }
    }
    c->r[0] = result;
    stream_leave(c);
}
