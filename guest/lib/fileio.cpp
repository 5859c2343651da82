// File block IO of the support library: an IO request on a device, a disc file opened together
// with its status, whole-block reads whose completion goes to the reader's own port, and the
// wait for a request. The stream reader opens the stream file with them once and keeps one
// request for all its reads.
//
// The record of an opened file: +0 the open-file item, +4..+43 the first 40 bytes of the file's
// status (its block size lands at +12).
#include "guest/lib/lib.h"

namespace {

constexpr uint32_t FILE_ITEM = 0;
constexpr uint32_t FILE_STATUS = 4;
constexpr uint32_t FILE_STATUS_LEN = 40;
constexpr uint32_t FILE_BLOCK_SIZE = 12;

constexpr uint32_t CMD_READ = 1;
constexpr uint32_t CMD_STATUS = 2;

constexpr uint32_t TAG_END = 0;
constexpr uint32_t TAG_REPLY_PORT = 10;
constexpr uint32_t TAG_DEVICE = 11;

// The IOInfo at addr with the given command and buffers. The user word (+8) is left as the stack
// held it; every other field the routines do not name is 0.
void io_info(uint32_t addr, uint32_t command, uint32_t offset, uint32_t recv, uint32_t recv_len)
{
    wr32(addr + IOI_COMMAND, command << 24);
    wr32(addr + IOI_OPTIONS, 0);
    wr32(addr + IOI_OFFSET, offset);
    wr32(addr + IOI_SEND, 0);
    wr32(addr + IOI_SEND_LEN, 0);
    wr32(addr + IOI_RECV, recv);
    wr32(addr + IOI_RECV_LEN, recv_len);
}

}  // namespace

// Creates an IO request: r0 device item, r1 reply port item (0 for none); r0 the request item
// or a negative error. Tags {11, device}, {10, reply port}, end. Called by the file opener and
// the stream reader, which passes its open file and its own command port.
void f_1d390(GuestContext* c)
{
    lib_enter(c, 0, 0x21d390, 24);
    uint32_t at = c->r[SP];
    lib_tag(at, TAG_DEVICE, c->r[0]);
    lib_tag(at + 8, TAG_REPLY_PORT, c->r[1]);
    lib_tag(at + 16, TAG_END, 0);
    c->r[0] = TYPE_IOREQ;
    c->r[1] = at;
    c->r[2] = 0;
    rt_swi(c, SWI_CREATE_SIZED_ITEM);
    frame_leave(c, 0);
}

// Opens a disc file with its status: r0 file name, r1 record. OpenDiskFile's result goes into
// record +0 even when negative; the status (40 bytes) is read into record +4 through a
// temporary request without reply port, which is deleted again. r0 0; -1 when the file cannot
// be opened; -2 when no request could be made (the file is closed again, +0 keeps its item).
// Called by the stream reader's start.
void f_1d400(GuestContext* c)
{
    lib_enter(c, reg_range(4, 6), 0x21d400, 32);
    c->r[4] = c->r[1];
    rt_swi(c, SWI_OPEN_DISK_FILE);
    wr32(c->r[4] + FILE_ITEM, c->r[0]);
    cmp(c, c->r[0], 0);
    if (is_lt(c)) {
        c->r[0] = 0xffffffff;
        frame_leave(c, reg_range(4, 6));
        return;
    }
    c->r[5] = c->r[0];
    c->r[1] = 0;
    bl(c, f_1d390, 0x21d444);
    c->r[6] = c->r[0];
    cmp(c, c->r[6], 0);
    if (is_lt(c)) {
        //! Record +0 keeps the item of the file closed here.
        c->r[0] = c->r[5];
        rt_swi(c, SWI_CLOSE_DISK_FILE);
        c->r[0] = 0xfffffffe;
        frame_leave(c, reg_range(4, 6));
        return;
    }
    io_info(c->r[SP], CMD_STATUS, 0, c->r[4] + FILE_STATUS, FILE_STATUS_LEN);
    c->r[0] = c->r[6];
    c->r[1] = c->r[SP];
    bl(c, f_1f848, 0x21d4a0);
    c->r[0] = c->r[6];
    rt_swi(c, SWI_DELETE_ITEM);
    c->r[0] = 0;
    frame_leave(c, reg_range(4, 6));
}

// Starts a block read: r0 record, r1 IO request item, r2 buffer, r3 length, the byte offset as
// the fifth argument on the stack. The offset becomes a block number (unsigned division by the
// record's block size); r0 SendIO's result. The completion arrives later as the request's reply
// message. Called by the stream reader for every ring fill.
void f_1d5a0(GuestContext* c)
{
    lib_enter(c, reg_range(4, 7), 0x21d5a0, 32);
    c->r[4] = c->r[0];
    c->r[5] = c->r[1];
    c->r[6] = c->r[2];
    c->r[7] = c->r[3];
    c->r[1] = ldr(c->r[FP] + 4);
    c->r[0] = ldr(c->r[4] + FILE_BLOCK_SIZE);
    bl(c, f_46c, 0x21d5dc);
    io_info(c->r[SP], CMD_READ, c->r[0], c->r[6], c->r[7]);
    c->r[0] = c->r[5];
    c->r[1] = c->r[SP];
    rt_swi(c, SWI_SEND_IO);
    frame_leave(c, reg_range(4, 7));
}

// Waits for a request: r0 IO request item; r0 the IO wait's result. For the stream reader's
// request, which has a reply port, that is -1 at once; its completion still arrives on the port.
void f_1d6a0(GuestContext* c)
{
    lib_enter(c, 0, 0x21d6a0);
    bl(c, f_1f7c8, 0x21d6b8);
    frame_leave(c, 0);
}
