// The guest's small standard library: printf and sprintf over the platform's __vfprintf (kernel
// vector 21, which this runtime does not implement: nothing is printed and the count is 0),
// fputc, strcpy and strlen, and a standard-I/O layer that writes FILEs through a device. The
// game never reaches that layer (sprintf's string FILE never runs out of room and printf's
// output never gets to it), but the routines are part of the image.
//
// StdioState (the record named by the word at 0x21fa70): +0 device item, +4 IO request item,
// +8 the request's address (0 until the layer is started), +12, +16, +20 the standard input,
// output and error FILEs.
//
// A FILE: +0 position, +4 size, +12 room (bytes the buffer still takes), +16 write pointer,
// +20 mode byte (1 read, 2 write), +24 buffer, +28 buffer size, +32 the file's name.
#include "guest/lib/lib.h"

namespace {

constexpr uint32_t STDIO_STATE_WORD = 0x21fa70;
constexpr uint32_t STDOUT_FILE_WORD = 0x21f8bc;  // the address of StdioState +16
// Words of the image that __vfprintf takes as r3 and as its fifth argument.
constexpr uint32_t PRINTF_R3_WORD = 0x21f8b8;
constexpr uint32_t PRINTF_ARG5_WORD = 0x21f8b4;
constexpr uint32_t SPRINTF_R3_WORD = 0x21f668;
constexpr uint32_t SPRINTF_ARG5_WORD = 0x21f664;
constexpr uint32_t FPUTC_FORMAT = 0x21fd40;        // kprintf format of a standard FILE's character
constexpr uint32_t OUTPUT_DEVICE_NAME = 0x21fb20;  // the device the layer writes through
constexpr uint32_t IOREQ_TAG_TEMPLATE = 0x21fb24;  // {device, end}, copied to the stack
constexpr uint32_t IOREQ_TAG_BYTES = 16;
constexpr uint32_t FWRITE_NO_FILE_FORMAT = 0x21fcc0;
constexpr uint32_t FWRITE_ERROR_FORMAT = 0x21fcd4;

constexpr uint32_t ST_DEVICE = 0;
constexpr uint32_t ST_IOREQ = 4;
constexpr uint32_t ST_IOREQ_ADDR = 8;
constexpr uint32_t ST_STDIN = 12;
constexpr uint32_t ST_STDOUT = 16;
constexpr uint32_t ST_STDERR = 20;

constexpr uint32_t F_POS = 0;
constexpr uint32_t F_SIZE = 4;
constexpr uint32_t F_ROOM = 12;
constexpr uint32_t F_PTR = 16;
constexpr uint32_t F_MODE = 20;  // byte
constexpr uint32_t F_BUFFER = 24;
constexpr uint32_t F_BUFSIZE = 28;
constexpr uint32_t F_NAME = 32;

constexpr uint32_t MODE_READ = 1;
constexpr uint32_t MODE_WRITE = 2;
constexpr uint32_t STRING_FILE_BYTES = 160;
constexpr uint32_t STRING_FILE_ROOM = 0x7fffffff;
constexpr uint32_t FILE_BUFFER_BYTES = 1024;
constexpr uint32_t IOR_ERROR_WORD = 92;

// The frame of a routine with variable arguments: r0..r3 are stored right below the caller's
// stacked arguments, so that all of them lie in order in guest memory, then the frame:
//   mov ip, sp; stmfd sp!, {r0-r3}; stmfd sp!, {mask, fp, ip, lr, pc}; sub fp, ip, #20;
//   [sub sp, sp, #locals]; cmp sp, sl; bllt f_13c
// fp names the pc word; the first stored argument is at fp + 4.
void vararg_enter(GuestContext* c, uint32_t mask, uint32_t entry, uint32_t locals)
{
    c->r[IP] = c->r[SP];
    push(c, reg_range(0, 3));
    uint32_t saved = mask | regs(FP, IP, LR);
    uint32_t a = c->r[SP] - 4 * (uint32_t(std::popcount(saved)) + 1);
    c->r[SP] = a;
    for (int i = 0; i < 15; i++) {
        if (saved >> i & 1) {
            wr32(a, c->r[i]);
            a += 4;
        }
    }
    wr32(a, entry + 20);
    c->r[FP] = c->r[IP] - 20;
    uint32_t at = entry + 16;
    if (locals) {
        c->r[SP] -= locals;
        at += 4;
    }
    cmp(c, c->r[SP], c->r[SL]);
    if (is_lt(c))
        bl(c, f_13c, at + 8);
}

// str ip, [sp, #-4]!: the fifth argument of the call that follows.
void push_word(GuestContext* c, uint32_t v)
{
    c->r[IP] = v;
    push(c, regs(IP));
}

bool standard_file(uint32_t state, uint32_t file, bool with_input)
{
    return (with_input && file == ldr(state + ST_STDIN)) || file == ldr(state + ST_STDOUT) ||
           file == ldr(state + ST_STDERR);
}

}  // namespace

// sprintf: r0 destination, r1 format, the arguments after it. Formats through __vfprintf into a
// zeroed 160-byte string FILE on the stack (write mode, room and buffer size 0x7fffffff, buffer
// and write pointer the destination), then puts the terminating NUL with fputc; r0 the count.
// In this runtime the destination receives only the NUL and the count is 0. Called by the video
// player's texts and the folio openers' reports.
void f_1f5dc(GuestContext* c)
{
    vararg_enter(c, reg_range(4, 5), 0x21f5dc, STRING_FILE_BYTES);
    c->r[4] = c->r[SP];
    c->r[0] = c->r[4];
    c->r[1] = 0;
    c->r[2] = STRING_FILE_BYTES;
    bl(c, f_1f480, 0x21f608);
    uint32_t dest = ldr(c->r[FP] + 4);
    wr8(c->r[4] + F_MODE, MODE_WRITE);
    wr32(c->r[4] + F_ROOM, STRING_FILE_ROOM);
    wr32(c->r[4] + F_BUFSIZE, STRING_FILE_ROOM);
    wr32(c->r[4] + F_BUFFER, dest);
    wr32(c->r[4] + F_PTR, dest);
    c->r[0] = c->r[4];
    c->r[1] = ldr(c->r[FP] + 8);
    c->r[2] = c->r[FP] + 12;
    c->r[3] = ldr(SPRINTF_R3_WORD);
    push_word(c, ldr(SPRINTF_ARG5_WORD));
    bl(c, f_1f4b0, 0x21f648);
    c->r[5] = c->r[0];
    c->r[0] = 0;
    c->r[1] = c->r[4];
    bl(c, f_1fcfc, 0x21f658);
    c->r[0] = c->r[5];
    frame_leave(c, reg_range(4, 5));
}

// strcpy: r0 destination, r1 source; copies the bytes up to and including the NUL; r0 keeps the
// destination. A leaf routine, called by sprintf's callers and the settings texts. The copy stops
// after as many bytes as guest memory holds, so that a source without a NUL (or one that the
// copy itself keeps rewriting) cannot run for ever.
void f_1f66c(GuestContext* c)
{
    c->r[2] = c->r[0];
    for (uint32_t n = 0; n < GUEST_MEM_SIZE; n++) {
        c->r[3] = rd8(c->r[1]);
        c->r[1]++;
        wr8(c->r[2], c->r[3]);
        c->r[2]++;
        cmp(c, c->r[3], 0);
        if (is_eq(c))
            break;
    }
}

// printf: r0 format, the arguments after it; r0 __vfprintf's result (0 in this runtime, which
// prints nothing). Hands __vfprintf the standard output FILE, the format, the address of the
// first argument after it and two words of the image. Called by the reports of the allocators
// and the system-error printer.
void f_1f878(GuestContext* c)
{
    vararg_enter(c, 0, 0x21f878, 0);
    c->r[0] = ldr(ldr(STDOUT_FILE_WORD));
    c->r[1] = ldr(c->r[FP] + 4);
    c->r[2] = c->r[FP] + 8;
    c->r[3] = ldr(PRINTF_R3_WORD);
    push_word(c, ldr(PRINTF_ARG5_WORD));
    bl(c, f_1f4b0, 0x21f8ac);
    frame_leave(c, 0);
}

// Gives a FILE its buffer: r0 FILE; a 1024-byte block from the current task's lists becomes its
// buffer and write pointer, with buffer size and room 1024; r0 the buffer, or 0. Called by the
// standard-I/O start for the three standard FILEs.
void f_1f9e0(GuestContext* c)
{
    lib_enter(c, regs(4), 0x21f9e0);
    c->r[4] = c->r[0];
    c->r[0] = lib_mem_lists();
    c->r[1] = FILE_BUFFER_BYTES;
    c->r[2] = 0;
    bl(c, f_164, 0x21fa0c);
    cmp(c, c->r[0], 0);
    if (is_ne(c)) {
        wr32(c->r[4] + F_BUFFER, c->r[0]);
        wr32(c->r[4] + F_PTR, c->r[0]);
        wr32(c->r[4] + F_BUFSIZE, FILE_BUFFER_BYTES);
        // A fresh buffer is empty: with no room recorded, the first character would flush a
        // whole buffer of what the block happened to hold.
        wr32(c->r[4] + F_ROOM, FILE_BUFFER_BYTES);
    }
    frame_leave(c, regs(4));
}

// Starts the standard-I/O layer; r0 1 when started (or already), 0 on any failure. Finds the
// output device by the image's name and opens it, makes an IO request on it from the image's
// tag template (copied to the stack, the device as its first value), keeps the request's item
// and address, and gives the three standard FILEs their buffers with modes 1, 2 and 2. Called
// by fwrite.
void f_1fa44(GuestContext* c)
{
    lib_enter(c, reg_range(4, 5), 0x21fa44, IOREQ_TAG_BYTES);
    c->r[4] = ldr(STDIO_STATE_WORD);
    cmp(c, ldr(c->r[4] + ST_IOREQ_ADDR), 0);
    if (is_ne(c)) {
        c->r[0] = 1;
        frame_leave(c, reg_range(4, 5));
        return;
    }
    c->r[0] = TYPE_DEVICE;
    c->r[1] = OUTPUT_DEVICE_NAME;
    bl(c, f_1f90c, 0x21fa78);
    cmp(c, c->r[0], 0);
    if (is_lt(c)) {
        c->r[0] = 0;
        frame_leave(c, reg_range(4, 5));
        return;
    }
    // OpenItem(device, 0): no open tags, not the find's dead tag list that r1 still names.
    c->r[1] = 0;
    rt_swi(c, SWI_OPEN_ITEM);
    wr32(c->r[4] + ST_DEVICE, c->r[0]);
    c->r[5] = c->r[0];
    cmp(c, c->r[5], 0);
    if (is_lt(c)) {
        c->r[0] = 0;
        frame_leave(c, reg_range(4, 5));
        return;
    }
    for (uint32_t i = 0; i < IOREQ_TAG_BYTES; i += 4)
        wr32(c->r[SP] + i, ldr(IOREQ_TAG_TEMPLATE + i));
    wr32(c->r[SP] + 4, c->r[5]);
    c->r[0] = TYPE_IOREQ;
    c->r[1] = c->r[SP];
    c->r[2] = 0;
    rt_swi(c, SWI_CREATE_SIZED_ITEM);
    wr32(c->r[4] + ST_IOREQ, c->r[0]);
    cmp(c, c->r[0], 0);
    if (is_lt(c)) {
        c->r[0] = 0;
        frame_leave(c, reg_range(4, 5));
        return;
    }
    bl(c, f_1ac, 0x21fae8);
    wr32(c->r[4] + ST_IOREQ_ADDR, c->r[0]);
    static constexpr uint32_t files[] = {ST_STDIN, ST_STDOUT, ST_STDERR};
    static constexpr uint32_t modes[] = {MODE_READ, MODE_WRITE, MODE_WRITE};
    static constexpr uint32_t rets[] = {0x21fb04, 0x21fb10, 0x21fb1c};
    for (int i = 0; i < 3; i++) {
        c->r[0] = ldr(c->r[4] + files[i]);
        wr8(c->r[0] + F_MODE, modes[i]);
        bl(c, f_1f9e0, rets[i]);
        cmp(c, c->r[0], 0);
        if (is_eq(c)) {
            frame_leave(c, reg_range(4, 5));
            return;
        }
    }
    c->r[0] = 1;
    frame_leave(c, reg_range(4, 5));
}

// fwrite: r0 data, r1 size, r2 count, r3 FILE; r0 count, 0 after a device error, -1 without a
// FILE or when the layer cannot be started. Sends size x count bytes with command 0 on the
// layer's IO request (receive buffer the FILE's name with its NUL, offset the FILE's position)
// and waits for it; then advances the position and grows the size to it. Called by flush.
void f_1fbb0(GuestContext* c)
{
    lib_enter(c, reg_range(4, 8), 0x21fbb0, 32);
    c->r[4] = c->r[0];
    c->r[6] = c->r[2];
    c->r[7] = c->r[3];
    c->r[8] = c->r[1] * c->r[2];
    cmp(c, c->r[8], 0);
    if (is_eq(c)) {
        c->r[0] = 0;
        frame_leave(c, reg_range(4, 8));
        return;
    }
    cmp(c, c->r[7], 0);
    if (is_eq(c)) {
        c->r[0] = FWRITE_NO_FILE_FORMAT;
        rt_swi(c, SWI_KPRINTF);
        c->r[0] = 0xffffffff;
        frame_leave(c, reg_range(4, 8));
        return;
    }
    c->r[5] = ldr(STDIO_STATE_WORD);
    cmp(c, ldr(c->r[5] + ST_IOREQ_ADDR), 0);
    if (is_eq(c)) {
        bl(c, f_1fa44, 0x21fc08);
        cmp(c, c->r[0], 0);
        if (is_eq(c)) {
            c->r[0] = 0xffffffff;
            frame_leave(c, reg_range(4, 8));
            return;
        }
    }
    c->r[0] = c->r[7] + F_NAME;
    bl(c, f_1fe10, 0x21fc24);
    uint32_t info = c->r[SP];
    wr32(info + IOI_COMMAND, 0);
    wr32(info + IOI_OPTIONS, 0);
    wr32(info + IOI_OFFSET, ldr(c->r[7] + F_POS));
    wr32(info + IOI_SEND, c->r[4]);
    wr32(info + IOI_SEND_LEN, c->r[8]);
    wr32(info + IOI_RECV, c->r[7] + F_NAME);
    wr32(info + IOI_RECV_LEN, c->r[0] + 1);
    c->r[0] = ldr(c->r[5] + ST_IOREQ);
    c->r[1] = info;
    bl(c, f_1f848, 0x21fc60);
    c->r[1] = ldr(ldr(c->r[5] + ST_IOREQ_ADDR) + IOR_ERROR_WORD);
    cmp(c, c->r[1], 0);
    if (is_ne(c)) {
        c->r[0] = FWRITE_ERROR_FORMAT;
        rt_swi(c, SWI_KPRINTF);
        c->r[0] = 0;
        frame_leave(c, reg_range(4, 8));
        return;
    }
    uint32_t pos = ldr(c->r[7] + F_POS) + c->r[8];
    wr32(c->r[7] + F_POS, pos);
    cmp(c, pos, ldr(c->r[7] + F_SIZE));
    if (is_gt(c))
        wr32(c->r[7] + F_SIZE, pos);
    c->r[0] = c->r[6];
    frame_leave(c, reg_range(4, 8));
}

// fputc: r0 character, r1 FILE; r0 the character's low byte. The standard output and error
// FILEs go to kprintf with the image's format (shown only with HLE_KPRINTF); any other FILE takes
// the character at its write pointer, after a flush when its room has run out. Called by sprintf
// for the terminating NUL.
void f_1fcfc(GuestContext* c)
{
    lib_enter(c, reg_range(4, 5), 0x21fcfc);
    c->r[4] = c->r[0] & 0xff;
    c->r[5] = c->r[1];
    if (standard_file(ldr(STDIO_STATE_WORD), c->r[5], false)) {
        c->r[0] = FPUTC_FORMAT;
        c->r[1] = c->r[4];
        rt_swi(c, SWI_KPRINTF);
        c->r[0] = c->r[4];
        frame_leave(c, reg_range(4, 5));
        return;
    }
    uint32_t room = ldr(c->r[5] + F_ROOM) - 1;
    if (int32_t(room) < 0) {
        // The flush writes what the buffer holds and resets the room; the room taken by this
        // character is counted after it, so that a flush never counts a byte not yet stored.
        c->r[0] = c->r[5];
        bl(c, f_1fd70, 0x21fd28);
        room = ldr(c->r[5] + F_ROOM) - 1;
    }
    wr32(c->r[5] + F_ROOM, room);
    uint32_t p = ldr(c->r[5] + F_PTR);
    wr8(p, c->r[4]);
    wr32(c->r[5] + F_PTR, p + 1);
    c->r[0] = c->r[4];
    frame_leave(c, reg_range(4, 5));
}

// flush: r0 FILE; r0 0, or -1 when a write fell short. Nothing for the three standard FILEs.
// Otherwise the buffered count (buffer size - room) is written with fwrite when it is positive
// and the FILE is in write mode, the room is reset and the write pointer goes back to the
// buffer's start. Called by fputc when a FILE's buffer is full.
void f_1fd70(GuestContext* c)
{
    lib_enter(c, reg_range(4, 6), 0x21fd70);
    c->r[4] = c->r[0];
    c->r[6] = 0;
    if (standard_file(ldr(STDIO_STATE_WORD), c->r[4], true)) {
        c->r[0] = 0;
        frame_leave(c, reg_range(4, 6));
        return;
    }
    c->r[5] = ldr(c->r[4] + F_BUFSIZE) - ldr(c->r[4] + F_ROOM);
    wr32(c->r[4] + F_ROOM, ldr(c->r[4] + F_BUFSIZE));
    cmp(c, c->r[5], 0);
    if (is_gt(c) && (rd8(c->r[4] + F_MODE) & MODE_WRITE)) {
        c->r[0] = ldr(c->r[4] + F_BUFFER);
        c->r[1] = 1;
        c->r[2] = c->r[5];
        c->r[3] = c->r[4];
        bl(c, f_1fbb0, 0x21fdd4);
        wr32(c->r[4] + F_PTR, ldr(c->r[4] + F_BUFFER));
        cmp(c, c->r[0], c->r[5]);
        if (is_ne(c))
            c->r[6] = 0xffffffff;
    }
    c->r[0] = c->r[6];
    frame_leave(c, reg_range(4, 6));
}

// Answers 0; nothing calls it.
void f_1fe08(GuestContext* c)
{
    c->r[0] = 0;
}

// strlen: r0 string; r0 the number of bytes before the NUL. A leaf routine; it stops after as
// many bytes as guest memory holds.
void f_1fe10(GuestContext* c)
{
    c->r[1] = c->r[0];
    c->r[0] = 0;
    while (c->r[0] < GUEST_MEM_SIZE) {
        c->r[2] = rd8(c->r[1] + c->r[0]);
        cmp(c, c->r[2], 0);
        if (is_eq(c))
            break;
        c->r[0]++;
    }
}
