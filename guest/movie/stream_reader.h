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

// Shared by the reader's functions (the ring's, the reads' and the thread's).
int32_t stream_round_up(int32_t v, int32_t block);
uint32_t stream_lookup(GuestContext* c, uint32_t item, uint32_t lr);
// Starts a block read of n bytes of the stream file from the byte offset into dest (the offset on
// the guest stack as the fifth argument); r0 of the start.
uint32_t stream_start_read(GuestContext* c, uint32_t r, uint32_t dest, uint32_t n, uint32_t offset,
                           uint32_t lr);
// The read-failed signal, sent once until a read lands again.
void stream_signal_failed_once(GuestContext* c, uint32_t r);
uint32_t stream_leading_cursor(uint32_t r);
uint32_t stream_next_chunk(GuestContext* c, uint32_t p, uint32_t lr);
uint32_t stream_timecode_at(GuestContext* c, uint32_t p, uint32_t lr);

// The words of the game image that the reader's thread, reads and segments read.
constexpr uint32_t W_RECORD_FILE = 0x201778;  // StreamReaderState, near the file code
constexpr uint32_t W_RECORD_READS = 0x202794;  // the same, near the reads and the thread
constexpr uint32_t W_RECORD_STOP = 0x20388c;   // the same, near stop-all
constexpr uint32_t W_RING_START_WRAP = 0x201cf4;
constexpr uint32_t W_RING_END = 0x2009bc;
constexpr uint32_t W_WRAP_LIMIT = 0x201be0;
constexpr uint32_t W_FILE_RECORD = 0x2016d8;
constexpr uint32_t FILE_NAME = 0x2016dc;
constexpr uint32_t W_SWITCH_GATE = 0x201f0c;
constexpr uint32_t W_START_CLEAR_A = 0x202c40;
constexpr uint32_t W_START_CLEAR_B = 0x202c44;
constexpr uint32_t W_NEXT_SEGMENT = 0x2030dc;
constexpr uint32_t W_ABORTED_CODE = 0x203390;
constexpr uint32_t W_TEXT_NO_IOREQ = 0x203350;
constexpr uint32_t W_TEXT_FLOW_SIGNAL = 0x203500;

// Guest library functions, reached by address.
constexpr uint32_t LOOKUP_ITEM = 0x2001ac;
constexpr uint32_t WAIT_PORT = 0x200224;
constexpr uint32_t READ_WORD = 0x20fad8;
constexpr uint32_t ZEROED_ALLOC = 0x20fb28;
constexpr uint32_t SMALL_MESSAGE = 0x20f98c;
constexpr uint32_t FILE_IOREQ = 0x21d390;
constexpr uint32_t FILE_OPEN = 0x21d400;
constexpr uint32_t FILE_READ = 0x21d5a0;
constexpr uint32_t FILE_WAIT = 0x21d6a0;
constexpr uint32_t FREE_BLOCK = 0x21de04;
constexpr uint32_t OPEN_OPERAMATH = 0x21e35c;
constexpr uint32_t OPEN_AUDIO = 0x21eb0c;
constexpr uint32_t SYSTEM_ERROR = 0x21f3b8;
constexpr uint32_t MEMCPY = 0x21f498;
constexpr uint32_t MESSAGE_PORT = 0x21f4e8;

// SWIs.
constexpr uint32_t SWI_SEND_SIGNAL = 0x10002;
constexpr uint32_t SWI_KPRINTF = 0x1000e;
constexpr uint32_t SWI_REPLY = 0x10012;
constexpr uint32_t SWI_ALLOC_SIGNAL = 0x10015;
constexpr uint32_t SWI_ABORT_IO = 0x10019;

// Report formats and texts.
constexpr uint32_t F_FILE = 0x201710;
constexpr uint32_t T_OPEN = 0x2016f0;
constexpr uint32_t T_IOREQ = 0x201714;
constexpr uint32_t T_START_READ = 0x201a34;
constexpr uint32_t T_EMPTY_ANSWER = 0x201af4;
constexpr uint32_t F_READS = 0x2021a8;
constexpr uint32_t T_REFILL_READ = 0x202180;
constexpr uint32_t T_PARKED_AUDIO = 0x2022cc;
constexpr uint32_t T_PARKED_VIDEO = 0x2022f4;
constexpr uint32_t T_DIRECT_READ = 0x2024b0;
constexpr uint32_t T_DIRECT_ANSWER = 0x20254c;
constexpr uint32_t F_START = 0x2025e8;
constexpr uint32_t T_NO_DIRECT_NODE = 0x2025cc;
constexpr uint32_t T_NO_SEGMENT_NODE = 0x202694;
constexpr uint32_t T_SIGNAL = 0x202a2c;
constexpr uint32_t PORT_NAME = 0x202a48;
constexpr uint32_t T_PORT = 0x202a54;
constexpr uint32_t T_SIGNAL2 = 0x202a74;
constexpr uint32_t PORT2_NAME = 0x202a94;
constexpr uint32_t T_PORT2 = 0x202aa0;
constexpr uint32_t T_MSG2 = 0x202ac0;
constexpr uint32_t T_AUDIO_FOLIO = 0x202ae0;
constexpr uint32_t T_MATH_FOLIO = 0x202b00;
constexpr uint32_t F_LOOP = 0x202b38;
constexpr uint32_t T_WAIT = 0x202b20;
constexpr uint32_t T_LOOKUP = 0x202b64;
constexpr uint32_t T_STOP_ANSWER = 0x202ce0;
constexpr uint32_t T_VIDEO_ANSWER = 0x202d78;
constexpr uint32_t T_VIDEO_REPLACED = 0x202de4;
constexpr uint32_t T_AUDIO_ANSWER = 0x202e54;
constexpr uint32_t T_AUDIO_REPLACED = 0x202ec0;
constexpr uint32_t T_VIDEO_RELEASE = 0x202f28;
constexpr uint32_t F_COMMANDS = 0x202fb4;
constexpr uint32_t T_AUDIO_RELEASE = 0x202f90;
constexpr uint32_t T_LEVEL = 0x202ff4;
constexpr uint32_t T_SERVE = 0x203060;
constexpr uint32_t T_NEXT = 0x2030e0;
constexpr uint32_t T_UNPARK = 0x203144;
constexpr uint32_t T_CANCEL = 0x203214;
constexpr uint32_t T_UNKNOWN = 0x2032c0;
constexpr uint32_t T_READ_ERROR = 0x2033bc;
constexpr uint32_t F_COMPLETION = 0x20348c;
constexpr uint32_t T_NOT_IO = 0x203468;
constexpr uint32_t T_FAILED_ANSWER = 0x203650;
constexpr uint32_t T_FOREIGN = 0x2036b0;
constexpr uint32_t T_STOP_VIDEO = 0x20386c;
constexpr uint32_t T_STOP_AUDIO = 0x203890;
constexpr uint32_t T_STOP_DIRECT = 0x2038b0;
constexpr uint32_t F_STOP = 0x203964;
constexpr uint32_t T_STOP_SEGMENT = 0x203944;
constexpr uint32_t T_STOP_START = 0x203a5c;
constexpr uint32_t T_STOP_DIRECT_UNDER_WAY = 0x203a7c;

constexpr uint32_t NONE = 0xffffffff;
constexpr uint32_t FIRST_READ_MAX = 81920;
constexpr uint32_t REFILL_MAX = 30720;
constexpr uint32_t BLOCK = 2048;
constexpr uint32_t RING_SPAN = 0x100000;
