// File block IO against a disc image: a file opened with its status, the failures of the open,
// and block reads whose completion arrives on the reader's port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/hle_dev.h"
#include "guest/functions.h"
#include "runtime/hle.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"
#include "tests/support/disc_builder.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/lib_rig.h"
#include "tests/support/os_spy.h"

namespace {

// Not a multiple of the block size: four full blocks take 8192 bytes and the fifth holds the
// remaining 1808.
constexpr uint32_t FILE_SIZE = 10000;
// The value -1, which the open gives for a missing file and f_1d6a0 gives instead of waiting.
constexpr uint32_t BAD = 0xffffffff;

// Kept beyond disc_rig, so the read test can compare the guest's buffer with what was put on the
// disc.
Bytes g_data;

// The kernel and the image, with a disc whose one file is "stream.str".
void disc_rig(GuestImage& img)
{
    lib_boot(img);
    g_data = pattern_bytes(FILE_SIZE, 11);
    std::string path = temp_folder("libio") + "/disc.iso";
    write_bytes(path, disc_sectors(opera_build({{"stream.str", g_data}}).blocks, SECTOR_ISO));
    ASSERT_EQ(disc_open(path.c_str()), 1);
}

// Counts the requests alive in the whole item table by their type, 14. item_get may give null for
// a row, so the pointer is tested first.
int live_requests()
{
    int n = 0;
    for (int i = 1; i < ITEM_ROWS; i++) {
        ItemEntry* e = item_get(item_number(i));
        n += e && e->type == 14;
    }
    return n;
}

TEST(LibFileIo, OpenFillsTheRecordWithTheStatus)
{
    GuestImage img;
    disc_rig(img);
    os_spy({"OpenDiskFile", "CreateSizedItem", "SendIO", "WaitSignal", "DeleteItem",
            "CloseDiskFile"});
    GuestContext c = guest_context();
    uint32_t rec = g_alloc(48, 8);
    // A fill that is not zero makes the zeros written by the status stand out, and shows at +44
    // that the routine stops in time.
    mem_fill(rec, 0xee, 48);
    EXPECT_EQ(lib_call(&c, f_1d400, {guest_string("$boot/stream.str"), rec}), 0u);
    // The request made for the status is deleted again, but the file is not closed: its item stays
    // in the record for later reads.
    EXPECT_EQ(os_spy_names(), "OpenDiskFile CreateSizedItem SendIO WaitSignal DeleteItem");
    int file = int(rd32(rec));
    ASSERT_GT(file, 0);
    EXPECT_EQ(item_ent(file)->type, 15);
    // The status's first 40 bytes: 0, 48, block size, block count, then zeros.
    EXPECT_EQ(rd32(rec + 4), 0u);
    EXPECT_EQ(rd32(rec + 8), 48u);
    EXPECT_EQ(rd32(rec + 12), 2048u);
    // Rounded up to whole blocks: (10000 + 2047) / 2048 gives 5.
    EXPECT_EQ(rd32(rec + 16), (FILE_SIZE + 2047) / 2048);
    for (uint32_t off = 20; off < 44; off += 4)
        EXPECT_EQ(rd32(rec + off), 0u) << off;
    EXPECT_EQ(rd32(rec + 44), 0xeeeeeeeeu);
    SpyCall create = os_spy_calls_of("CreateSizedItem").at(0);
    EXPECT_EQ(create.r[0], 0x10eu);
    ASSERT_EQ(create.tags.size(), 2u);
    EXPECT_EQ(create.tags[0].tag, 11u);
    EXPECT_EQ(create.tags[0].value, uint32_t(file));
    // Tag 10 with the value 0 asks for no reply port, which fits the WaitSignal in the call list:
    // the routine waits for this request itself.
    EXPECT_EQ(create.tags[1].tag, 10u);
    EXPECT_EQ(create.tags[1].value, 0u);
    SpyCall send = os_spy_calls_of("SendIO").at(0);
    EXPECT_EQ(send.r[0], create.result);
    EXPECT_EQ(send.ioinfo[0], 0x02020000u);  // status, with do IO's flag bit
    EXPECT_EQ(send.ioinfo[3], 0u);
    EXPECT_EQ(send.ioinfo[4], 0u);
    EXPECT_EQ(send.ioinfo[5], 0u);
    // The status goes straight into the record behind the file item, 40 bytes from +4 to +43.
    EXPECT_EQ(send.ioinfo[6], rec + 4);
    EXPECT_EQ(send.ioinfo[7], 40u);
    EXPECT_EQ(os_spy_calls_of("DeleteItem").at(0).r[0], create.result);
    EXPECT_EQ(live_requests(), 0);
    EXPECT_EQ(now_us(), 100u);
    EXPECT_EQ(c.r[SP], guest_context().r[SP]);
}

// Runs the open into two failures. What matters is how far the call list gets and that a file
// already opened is closed when its request cannot be made.
TEST(LibFileIo, OpenFailures)
{
    struct Case {
        const char* what;
        const char* name;
        bool refuse_request;
        uint32_t result;
        const char* calls;
    };
    static constexpr Case cases[] = {
        {"no such file", "$boot/none.str", false, BAD, "OpenDiskFile"},
        {"no request", "$boot/stream.str", true, 0xfffffffe,
         "OpenDiskFile CreateSizedItem CloseDiskFile"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        GuestImage img;
        disc_rig(img);
        os_spy({"OpenDiskFile", "CreateSizedItem", "SendIO", "CloseDiskFile"});
        if (k.refuse_request)
            os_spy_answer("CreateSizedItem", 0xfffffff7);
        GuestContext c = guest_context();
        uint32_t rec = g_alloc(48, 8);
        EXPECT_EQ(lib_call(&c, f_1d400, {guest_string(k.name), rec}), k.result);
        EXPECT_EQ(os_spy_names(), k.calls);
        // +0 holds what OpenDiskFile gave, also when negative or closed again.
        EXPECT_EQ(rd32(rec), os_spy_calls_of("OpenDiskFile").at(0).result);
        if (k.refuse_request) {
            EXPECT_EQ(os_spy_calls_of("CloseDiskFile").at(0).r[0], rd32(rec));
            EXPECT_EQ(item_get(int(rd32(rec))), nullptr) << "the file is closed";
        }
        EXPECT_EQ(c.r[SP], guest_context().r[SP]);
    }
}

TEST(LibFileIo, BlockReadCompletesOnTheReadersPort)
{
    GuestImage img;
    disc_rig(img);
    GuestContext c = guest_context();
    uint32_t rec = g_alloc(48, 8);
    ASSERT_EQ(lib_call(&c, f_1d400, {guest_string("$boot/stream.str"), rec}), 0u);
    int port = int(lib_call(&c, f_1f4e8, {guest_string("reader"), 0, 0}));
    int ior = int(lib_call(&c, f_1d390, {rd32(rec), uint32_t(port)}));
    ASSERT_GT(ior, 0);
    // Spying starts after the open, whose status request also uses SendIO, so the first recorded
    // call is the block read.
    os_spy({"SendIO"});
    uint32_t buffer = g_alloc(4096, 8);
    uint64_t t0 = now_us();
    // Makes room for the stack argument below the caller's stack. The routine has to return with
    // the pointer still at this place.
    c.r[SP] -= 8;
    uint32_t sp = c.r[SP];
    wr32(sp, 6144);  // the fifth argument: the byte offset
    EXPECT_EQ(lib_call(&c, f_1d5a0, {rec, uint32_t(ior), buffer, 4096}), 0u);
    EXPECT_EQ(c.r[SP], sp);
    SpyCall send = os_spy_calls_of("SendIO").at(0);
    EXPECT_EQ(send.r[0], uint32_t(ior));
    EXPECT_EQ(send.ioinfo[0], 0x01000000u);
    EXPECT_EQ(send.ioinfo[1], 0u);
    EXPECT_EQ(send.ioinfo[3], 3u);  // block 3
    EXPECT_EQ(send.ioinfo[4], 0u);
    EXPECT_EQ(send.ioinfo[5], 0u);
    EXPECT_EQ(send.ioinfo[6], buffer);
    EXPECT_EQ(send.ioinfo[7], 4096u);
    // The wait gives -1 at once; the completion is a message on the reader's port.
    EXPECT_EQ(lib_call(&c, f_1d6a0, {uint32_t(ior)}), BAD);
    EXPECT_EQ(now_us(), t0);
    // Taking the message from the port is what lets time pass until the read is done. Its word at
    // +44 names the finished request.
    int msg = int(lib_call(&c, f_224, {uint32_t(port), 0}));
    EXPECT_EQ(rd32(item_ptr(msg) + 44), uint32_t(ior));
    // The request asks for 4096 bytes, but only 10000 - 6144 = 3856 are left in the file. The
    // request reports that number at +84.
    uint32_t copied = FILE_SIZE - 6144;
    EXPECT_EQ(rd32(item_ptr(ior) + 84), copied);
    // 3856 / 20 is 192 in whole microseconds, so the read ends 692 after the start.
    EXPECT_EQ(now_us(), t0 + copied / 20 + 500);
    for (uint32_t i = 0; i < copied; i++)
        ASSERT_EQ(rd8(buffer + i), g_data[6144 + i]) << i;
}

}  // namespace
