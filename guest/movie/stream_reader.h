// What the two files of the stream reader share: the fields of its record StreamReaderState and
// of the IO request it reads, and the small routines through which its recompiled functions
// build their frames, report, answer and signal. Nothing outside the stream reader uses it.
#pragma once

#include <cstdint>

#include "guest/guest.h"

// StreamReaderState fields (byte offsets).
constexpr uint32_t RS_FLOW_MASK = 0;           // data-flows-again signal mask
constexpr uint32_t RS_FAIL_MASK = 4;           // read-failed signal mask
constexpr uint32_t RS_SIGNAL_TASK = 8;         // task of those two signals, -1 none
constexpr uint32_t RS_PORT = 12;               // request port
constexpr uint32_t RS_PORT2 = 16;              // second port
constexpr uint32_t RS_MSG2 = 20;               // small message replying to the second port
constexpr uint32_t RS_WRITE = 24;              // W
constexpr uint32_t RS_AUDIO = 28;              // audio cursor A
constexpr uint32_t RS_AUDIO_CURRENT = 32;      // chunk last handed to the sound player
constexpr uint32_t RS_VIDEO = 36;              // video cursor V
constexpr uint32_t RS_STREAMING = 40;          // u8: a stream read is under way
constexpr uint32_t RS_READ_LENGTH = 44;        // bytes of that read counted for the segment
constexpr uint32_t RS_SEGMENT_DONE = 48;       // bytes of the segment counted as read
constexpr uint32_t RS_IOREQ = 96;              // the reader's IO request
constexpr uint32_t RS_SEGMENT_LENGTH = 100;
constexpr uint32_t RS_BLOCK = 104;             // block size, 2048
constexpr uint32_t RS_SEGMENT_OFFSET = 108;    // byte offset of the segment in the file
constexpr uint32_t RS_AFTER_RESET = 112;       // u8: no video answered since a reset
constexpr uint32_t RS_CARRY = 116;             // K
constexpr uint32_t RS_120 = 120;
constexpr uint32_t RS_VIDEO_RELEASED = 124;
constexpr uint32_t RS_AUDIO_RELEASED = 128;
constexpr uint32_t RS_DONE_MASK = 132;         // segment-done signal mask
constexpr uint32_t RS_DONE_TASK = 136;         // its task, 0 none
constexpr uint32_t RS_VIDEO_PARKED = 140;      // u8
constexpr uint32_t RS_AUDIO_PARKED = 144;      // u8
constexpr uint32_t RS_VIDEO_PARKED_MSG = 148;
constexpr uint32_t RS_AUDIO_PARKED_MSG = 152;
constexpr uint32_t RS_SEGMENT_QUEUE = 156;     // head; the tail at +160
constexpr uint32_t RS_SEGMENT_QUEUE_TAIL = 160;
constexpr uint32_t RS_DIRECT_QUEUE = 164;      // head; the tail at +168
constexpr uint32_t RS_DIRECT_QUEUE_TAIL = 168;
constexpr uint32_t RS_VIDEO_WAIT = 172;        // u8: park a video get that finds nothing
constexpr uint32_t RS_SEGMENT_ACTIVE = 176;    // u8
constexpr uint32_t RS_IO_BUSY = 180;           // u8: a file read is under way
constexpr uint32_t RS_DIRECT = 184;            // u8: a direct read is under way
constexpr uint32_t RS_DIRECT_MSG = 188;
constexpr uint32_t RS_START_MSG = 192;         // command 1 waiting for its first read, -1 none
constexpr uint32_t RS_READ_FAILED = 196;       // u8: read-failed sent, data-flows-again due
constexpr uint32_t RS_TIMECODE_FILTER_OFF = 200;  // u8
constexpr uint32_t RS_NEXT_PENDING = 204;      // u8
constexpr uint32_t RS_FIRST_AFTER_SWITCH = 216;  // u8
constexpr uint32_t RS_NEXT_BYTE1 = 220;        // u8

// IO request fields the reader reads.
constexpr uint32_t IOREQ_ACTUAL = 84;
constexpr uint32_t IOREQ_ERROR = 92;

// A walk of the ring never takes more steps than the ring can hold chunks, so a corrupt ring
// ends the walk instead of hanging the reader.
constexpr uint32_t STREAM_WALK_LIMIT = 0x100000 / 4 + 2;

// The compiler's frame of every reader function (r4-r8 saved, the pc word at entry + 16) with
// the stack-limit check, and its return.
void stream_enter(GuestContext* c, uint32_t entry);
void stream_leave(GuestContext* c);

// kprintf(format, a, b): a warning.
void stream_kprintf(GuestContext* c, uint32_t format, uint32_t a, uint32_t b);
// A report: kprintf(format, text, code), then the system-error print of code; lr is the return
// address of that call.
void stream_report(GuestContext* c, uint32_t format, uint32_t text, uint32_t code, uint32_t lr);
// ReplySmallMsg(msg, 0, value, 0); a failure is reported with format and text.
void stream_answer(GuestContext* c, uint32_t msg, uint32_t value, uint32_t format, uint32_t text,
                   uint32_t lr);
// SendSignal(task, mask); r0 of the call.
uint32_t stream_signal(GuestContext* c, uint32_t task, uint32_t mask);
// True when the chunk at p is complete against the write position w (f_b9c gives 0).
bool stream_complete(GuestContext* c, uint32_t p, uint32_t w, uint32_t lr);
// The end of a segment whose bytes have all been counted: the segment-done signal, then the
// switch to a pending next segment or the end of the active segment. lr is the return address
// of its calls.
void stream_segment_end(GuestContext* c, uint32_t lr);
