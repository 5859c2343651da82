// Item and IO helpers of the support library: the system-error printer, the creators of message
// ports, messages, semaphores and threads (their tag lists built on the caller's stack), the
// memory bank test, the IO check, wait and do, and the item lookup by name.
#include "guest/lib/lib.h"

namespace {

// Words and texts of the game image.
constexpr uint32_t SYSERR_BUFFER_WORD = 0x21f3f0;  // the address of a 128-byte text buffer
constexpr uint32_t SYSERR_FORMAT = 0x21f3f4;       // printf format of the error text

// Tags of the kernel's creation calls.
constexpr uint32_t TAG_END = 0;
constexpr uint32_t TAG_NAME = 1;
constexpr uint32_t TAG_PRI = 2;
constexpr uint32_t TAG_ARG1 = 10;  // port signal, reply port, task entry
constexpr uint32_t TAG_ARG2 = 11;  // small message flag, IO request device
constexpr uint32_t TAG_ARG3 = 12;  // task stack size
constexpr uint32_t TAG_ARG6 = 15;  // task stack top
constexpr uint32_t TAG_NOP = 255;

// The thread creator's answer when it got no stack memory.
constexpr uint32_t ERR_NO_STACK = 0xd57b9006;

// IO request and message fields.
constexpr uint32_t IOR_FLAGS_WORD = 88;
constexpr uint32_t IOR_REPLY_MSG_WORD = 104;
constexpr uint32_t IOR_BIT_DONE = 1;
constexpr uint32_t IOR_BIT_QUICK = 2;
constexpr uint32_t MSG_REPLY_PORT = 36;
constexpr uint32_t ITEM_WORD = 24;
constexpr uint32_t NODE_TYPE_BYTE = 9;
constexpr uint32_t NODE_MESSAGE = 9;
constexpr uint32_t MEMHDR_TYPES = 20;

constexpr uint32_t SIGNAL_IO = 8;

// The name slot of a creator's tag list: the name, or an unused pair when there is none.
inline void name_tag(uint32_t at, uint32_t name)
{
    lib_tag(at, name ? TAG_NAME : TAG_NOP, name);
}

}  // namespace

// Prints the text of a system error: GetSysErr(buffer, 128, code) into the buffer whose address
// is a word of the image, then a tail call of printf with the image's format and the buffer.
// printf prints nothing in this runtime, so the routine has no visible effect. Called after
// failing OS calls all over the game and by the small-message wait.
void f_1f3b8(GuestContext* c)
{
    lib_enter(c, regs(4), 0x21f3b8);
    c->r[2] = c->r[0];
    c->r[4] = ldr(SYSERR_BUFFER_WORD);
    c->r[0] = c->r[4];
    c->r[1] = 128;
    bl(c, f_1f4a4, 0x21f3dc);
    c->r[0] = SYSERR_FORMAT;
    c->r[1] = c->r[4];
    lib_unwind(c, regs(4));
    f_1f878(c);
}

// Creates a message port: r0 name (0 for none), r1 priority, r2 signal mask (0 lets the kernel
// choose one); r0 the port item or a negative error. Tags {2, priority}, then {1, name} and
// {10, signal} only when given, then the end. Called by every thread that owns a port.
void f_1f4e8(GuestContext* c)
{
    lib_enter(c, 0, 0x21f4e8, 32);
    uint32_t at = c->r[SP];
    lib_tag(at, TAG_PRI, c->r[1] & 0xff);
    at += 8;
    if (c->r[0]) {
        lib_tag(at, TAG_NAME, c->r[0]);
        at += 8;
    }
    if (c->r[2]) {
        lib_tag(at, TAG_ARG1, c->r[2]);
        at += 8;
    }
    lib_tag(at, TAG_END, 0);
    c->r[0] = TYPE_PORT;
    c->r[1] = c->r[SP];
    c->r[2] = 0;
    rt_swi(c, SWI_CREATE_SIZED_ITEM);
    frame_leave(c, 0);
}

// Creates a message: r0 name (0 for none), r1 priority, r2 reply port item (0 for none); r0 the
// message item or a negative error. Tags {2, priority}, {1, name} or an unused slot,
// {10, reply port}, end. Called by the event-broker client and the movie threads.
void f_1f55c(GuestContext* c)
{
    lib_enter(c, 0, 0x21f55c, 32);
    uint32_t at = c->r[SP];
    lib_tag(at, TAG_PRI, c->r[1] & 0xff);
    name_tag(at + 8, c->r[0]);
    lib_tag(at + 16, TAG_ARG1, c->r[2]);
    lib_tag(at + 24, TAG_END, 0);
    c->r[0] = TYPE_MESSAGE;
    c->r[1] = at;
    c->r[2] = 0;
    rt_swi(c, SWI_CREATE_SIZED_ITEM);
    frame_leave(c, 0);
}

// Memory bank bits of an address: internalFindMH through f_23c (r1 as the caller left it); r0
// the memory-types word (+20) of the header found, or 0. The display set-up and the movie threads
// mask it to choose the memory of their buffers.
void f_1f5b4(GuestContext* c)
{
    lib_enter(c, 0, 0x21f5b4);
    bl(c, f_23c, 0x21f5cc);
    cmp(c, c->r[0], 0);
    if (is_ne(c))
        c->r[0] = ldr(c->r[0] + MEMHDR_TYPES);
    frame_leave(c, 0);
}

// Creates a thread: r0 name (0 for none), r1 priority, r2 entry address, r3 stack size; r0 the
// task item, a negative error, or 0xd57b9006 when no stack memory was given. The stack size is
// rounded down to a multiple of 16 after adding 15, the stack comes from the current task's
// memory lists, and the tags {2, priority}, {1, name} or an unused slot, {10, entry},
// {12, size}, {15, stack + size} go to CreateSizedItem. Called by the game's main to start the
// movie threads.
void f_1f684(GuestContext* c)
{
    lib_enter(c, reg_range(4, 7), 0x21f684, 48);
    c->r[4] = c->r[0];
    c->r[5] = c->r[1];
    c->r[6] = c->r[2];
    c->r[7] = (c->r[3] + 15) & ~15u;
    // A size that rounds to 0 would put the stack top at the block's start, so that the new
    // thread's first pushes land in the heap header below it: such a thread is refused.
    cmp(c, c->r[7], 0);
    if (is_eq(c)) {
        c->r[0] = ERR_NO_STACK;
        frame_leave(c, reg_range(4, 7));
        return;
    }
    c->r[0] = lib_mem_lists();
    c->r[1] = c->r[7];
    c->r[2] = 0;
    bl(c, f_164, 0x21f6e4);
    cmp(c, c->r[0], 0);
    if (is_eq(c)) {
        c->r[0] = ERR_NO_STACK;
        frame_leave(c, reg_range(4, 7));
        return;
    }
    uint32_t at = c->r[SP];
    lib_tag(at, TAG_PRI, c->r[5] & 0xff);
    name_tag(at + 8, c->r[4]);
    lib_tag(at + 16, TAG_ARG1, c->r[6]);
    lib_tag(at + 24, TAG_ARG3, c->r[7]);
    lib_tag(at + 32, TAG_ARG6, c->r[0] + c->r[7]);
    lib_tag(at + 40, TAG_END, 0);
    c->r[0] = TYPE_TASK;
    c->r[1] = at;
    c->r[2] = 0;
    rt_swi(c, SWI_CREATE_SIZED_ITEM);
    frame_leave(c, reg_range(4, 7));
}

// Check IO: r0 IO request item; r0 1 when the request is done, 0 when not (the done bit of the
// request's flags word). Called by the IO wait.
void f_1f7a4(GuestContext* c)
{
    lib_enter(c, 0, 0x21f7a4);
    bl(c, f_1ac, 0x21f7bc);
    //! An invalid item looks up as 0, and its flags are then the word at guest address 88.
    c->r[0] = ldr(c->r[0] + IOR_FLAGS_WORD) & IOR_BIT_DONE;
    frame_leave(c, 0);
}

// Wait IO: r0 IO request item; r0 0, or a negative error. A request answered at once (bit 1 of
// its flags) gives 0. A request with a reply port waits for its reply message on the port the
// message names; this runtime's reply messages name none, so such a request gives -1 at once and
// its completion still arrives on its reply port later (the stream reader relies on that). A
// request without a reply port waits for the IO signal until it is done. Called by do IO, the
// file block IO and the standard-I/O layer.
void f_1f7c8(GuestContext* c)
{
    lib_enter(c, reg_range(4, 5), 0x21f7c8);
    c->r[4] = c->r[0];
    bl(c, f_1ac, 0x21f7e4);
    // An invalid or deleted request has no record to look at: it would otherwise be waited for
    // through the flags word at guest address 88, for ever.
    cmp(c, c->r[0], 0);
    if (is_eq(c)) {
        c->r[0] = 0xffffffff;
        frame_leave(c, reg_range(4, 5));
        return;
    }
    tst(c, ldr(c->r[0] + IOR_FLAGS_WORD), IOR_BIT_QUICK);
    if (is_ne(c)) {
        c->r[0] = 0;
        frame_leave(c, reg_range(4, 5));
        return;
    }
    c->r[0] = ldr(c->r[0] + IOR_REPLY_MSG_WORD);
    bl(c, f_1ac, 0x21f804);
    c->r[5] = c->r[0];
    // Without a reply port there is no reply message to look at either.
    bool reply = false;
    cmp(c, c->r[5], 0);
    if (is_ne(c)) {
        cmp(c, rd8(c->r[5] + NODE_TYPE_BYTE), NODE_MESSAGE);
        reply = is_eq(c);
    }
    if (reply) {
        c->r[0] = ldr(c->r[5] + MSG_REPLY_PORT);
        bl(c, f_1ac, 0x21f81c);
        // A reply message without a reply port gives -1, as waiting on the item word at guest
        // address 24 would, without that read.
        cmp(c, c->r[0], 0);
        if (is_eq(c)) {
            c->r[0] = 0xffffffff;
            frame_leave(c, reg_range(4, 5));
            return;
        }
        c->r[0] = ldr(c->r[0] + ITEM_WORD);
        c->r[1] = ldr(c->r[5] + ITEM_WORD);
        bl(c, f_224, 0x21f830);
        cmp(c, c->r[0], 0);
        if (is_ge(c))
            c->r[0] = 0;
        frame_leave(c, reg_range(4, 5));
        return;
    }
    for (;;) {
        c->r[0] = c->r[4];
        bl(c, f_1f7a4, 0x21f838);
        cmp(c, c->r[0], 0);
        if (is_ne(c))
            break;
        c->r[0] = SIGNAL_IO;
        rt_swi(c, SWI_WAIT_SIGNAL);
    }
    c->r[0] = 0;
    frame_leave(c, reg_range(4, 5));
}

// Do IO: r0 IO request item, r1 IOInfo address. Sets bit 1 of the IOInfo's flags byte (the
// kernel copies it and does not act on it), starts the request with SendIO and, unless that
// fails, tail-calls the IO wait; r0 SendIO's negative error or the wait's result. Called by the
// file block IO and the standard-I/O layer.
void f_1f848(GuestContext* c)
{
    lib_enter(c, regs(4), 0x21f848);
    c->r[4] = c->r[0];
    c->r[2] = rd8(c->r[1] + IOI_FLAGS) | 2;
    wr8(c->r[1] + IOI_FLAGS, c->r[2]);
    rt_swi(c, SWI_SEND_IO);
    cmp(c, c->r[0], 0);
    if (is_lt(c)) {
        frame_leave(c, regs(4));
        return;
    }
    c->r[0] = c->r[4];
    lib_unwind(c, regs(4));
    f_1f7c8(c);
}

// Creates a semaphore: r0 name (0 for none), r1 priority; r0 the semaphore item or a negative
// error. Tags {2, priority}, {1, name} or an unused slot, end. Called by the VRAM block table.
void f_1f8c0(GuestContext* c)
{
    lib_enter(c, 0, 0x21f8c0, 24);
    uint32_t at = c->r[SP];
    lib_tag(at, TAG_PRI, c->r[1] & 0xff);
    name_tag(at + 8, c->r[0]);
    lib_tag(at + 16, TAG_END, 0);
    c->r[0] = TYPE_SEMAPHORE;
    c->r[1] = at;
    c->r[2] = 0;
    rt_swi(c, SWI_CREATE_SIZED_ITEM);
    frame_leave(c, 0);
}

// Finds a named item: r0 item type, r1 name; r0 FindItem's result (the item, -1 without a name,
// -2 when none matches). Tags {1, name}, end. Called by the standard-I/O start and the game's
// device and folio lookups.
void f_1f90c(GuestContext* c)
{
    lib_enter(c, 0, 0x21f90c, 16);
    uint32_t at = c->r[SP];
    lib_tag(at, TAG_NAME, c->r[1]);
    lib_tag(at + 8, TAG_END, 0);
    c->r[1] = at;
    rt_swi(c, SWI_FIND_ITEM);
    frame_leave(c, 0);
}
