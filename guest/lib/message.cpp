// Small-message requests: the sender's message and its wait for the reply, with two small
// utilities that sit beside them in the image (a big-endian word reader and the zeroed
// allocation).
//
// A sender owns a reply port and one small message replying to it. It sends a command and an
// argument with SendSmallMsg, then waits here; the receiver answers with ReplySmallMsg, which
// puts the message on the reply port with its result in the first value word.
#include "guest/lib/lib.h"

namespace {

// kprintf format of the wait's reports, and the texts it prints with it.
constexpr uint32_t WAIT_REPORT_FORMAT = 0x20fa74;
constexpr uint32_t WAIT_FAILED_TEXT = 0x20fa60;
constexpr uint32_t WAIT_FOREIGN_TEXT = 0x20faa0;

constexpr uint32_t TAG_END = 0;
constexpr uint32_t TAG_REPLY_PORT = 10;
constexpr uint32_t TAG_SMALL = 11;
constexpr uint32_t SMALL_MESSAGE = 8;

}  // namespace

// Creates a small message: r0 reply port item (0 for none); r0 the message item or
// CreateSizedItem's negative error. Tags {11, 8}, then {10, reply port} only for a port, then
// the end. Called once by every thread that sends requests.
void f_f98c(GuestContext* c)
{
    lib_enter(c, 0, 0x20f98c, 24);
    uint32_t at = c->r[SP];
    lib_tag(at, TAG_SMALL, SMALL_MESSAGE);
    at += 8;
    if (c->r[0]) {
        lib_tag(at, TAG_REPLY_PORT, c->r[0]);
        at += 8;
    }
    lib_tag(at, TAG_END, 0);
    c->r[0] = TYPE_MESSAGE;
    c->r[1] = c->r[SP];
    c->r[2] = 0;
    rt_swi(c, SWI_CREATE_SIZED_ITEM);
    frame_leave(c, 0);
}

// Waits for the reply to a small message: r0 message item, r1 reply port item. Takes the first
// message on the port (oldWaitPort, waiting while there is none); r0 0 when it is the expected
// one. A failed wait is reported with kprintf and the system-error printer and gives its
// negative result; a foreign message (taken off the port and not put back) is reported likewise
// and gives -1. Called by every sender after SendSmallMsg.
void f_fa08(GuestContext* c)
{
    lib_enter(c, reg_range(4, 5), 0x20fa08);
    c->r[4] = c->r[0];
    c->r[0] = c->r[1];
    c->r[1] = 0;
    bl(c, f_224, 0x20fa2c);
    c->r[5] = c->r[0];
    cmp(c, c->r[5], 0);
    if (is_lt(c)) {
        c->r[0] = WAIT_REPORT_FORMAT;
        c->r[1] = WAIT_FAILED_TEXT;
        rt_swi(c, SWI_KPRINTF);
        c->r[0] = c->r[5];
        bl(c, f_1f3b8, 0x20fa44);
        // The wait's own result, not the printer's, so that a caller can tell the failure.
        c->r[0] = c->r[5];
        frame_leave(c, reg_range(4, 5));
        return;
    }
    //! A foreign message has been taken off the port and is not put back.
    cmp(c, c->r[5], c->r[4]);
    if (is_ne(c)) {
        c->r[0] = WAIT_REPORT_FORMAT;
        c->r[1] = WAIT_FOREIGN_TEXT;
        rt_swi(c, SWI_KPRINTF);
        c->r[0] = 0xffffffff;
        bl(c, f_1f3b8, 0x20fa58);
        c->r[0] = 0xffffffff;
        frame_leave(c, reg_range(4, 5));
        return;
    }
    c->r[0] = 0;
    frame_leave(c, reg_range(4, 5));
}

// Reads a big-endian word at any alignment: r0 address; r0 the four bytes from it, most
// significant first. A leaf routine without a frame. Called by the stream and cel file parsers.
void f_fad8(GuestContext* c)
{
    uint32_t a = c->r[0];
    c->r[1] = rd8(a) << 24;
    c->r[2] = rd8(a + 1) << 16;
    c->r[1] |= c->r[2];
    c->r[2] = rd8(a + 2) << 8;
    c->r[1] |= c->r[2];
    c->r[2] = rd8(a + 3);
    c->r[0] = c->r[1] | c->r[2];
}

// Zeroed allocation: r0 size, r1 memory flags; r0 a block of the checked allocator filled with
// zeros through memset, or 0 (the checked allocator refuses size 0). Called by the movie threads
// and the HUD set-up for their records.
void f_fb28(GuestContext* c)
{
    lib_enter(c, reg_range(4, 5), 0x20fb28);
    c->r[4] = c->r[0];
    bl(c, f_1dbc8, 0x20fb44);
    c->r[5] = c->r[0];
    cmp(c, c->r[5], 0);
    if (is_ne(c)) {
        c->r[1] = 0;
        c->r[2] = c->r[4];
        bl(c, f_1f480, 0x20fb5c);
    }
    c->r[0] = c->r[5];
    frame_leave(c, reg_range(4, 5));
}
