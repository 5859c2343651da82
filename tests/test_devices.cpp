// The file, timer and SPORT devices as the guest reaches them: IO requests made, sent and waited
// for through the kernel's calls, on the test clock, so that every completion time is exact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "devices/hle_dev.h"
#include "runtime/hle.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"
#include "tests/support/disc_builder.h"
#include "tests/support/gfx_env.h"
#include "tests/support/guest_env.h"
#include "tests/support/host.h"
#include "tests/support/kernel_env.h"

namespace {

// These three scratch addresses in guest memory are shared by the helpers below, and every call
// writes over what the last one left. Nothing that must outlive a helper call may be kept there,
// so test buffers start at 0x20000 or higher, apart from the transfers that wrap to address 0.
constexpr uint32_t NAME_AT = 0x9000;
constexpr uint32_t TAGS_AT = 0x9100;
constexpr uint32_t INFO_AT = 0x9200;

// The IOInfo block as the guest passes it to SendIO.
struct IoInfo {
    // Held as a full word here, but send() stores just its low byte, as it does with the unit.
    uint32_t command;
    uint32_t unit;
    uint32_t options;
    // Its meaning depends on the command: a block number for a file read, the fill word for SPORT
    // command 6, a count or a time for the timer.
    uint32_t offset;
    uint32_t send;
    uint32_t send_len;
    uint32_t recv;
    uint32_t recv_len;
};

// Runs one kernel call on a fresh guest context and gives back r0. The context is local, so
// whatever else the call leaves in registers is lost, and a call needing more than three arguments
// needs a wider helper.
uint32_t call(uint32_t swi, uint32_t r0 = 0, uint32_t r1 = 0, uint32_t r2 = 0)
{
    GuestContext c = guest_context();
    c.r[0] = r0;
    c.r[1] = r1;
    c.r[2] = r2;
    rt_swi(&c, swi);
    return c.r[0];
}

// The tag list is pairs of tag and value closed by a zero pair: tag 1 carries the address of the
// name, so the name must be in guest memory before the call.
int find_device(const char* name)
{
    gput_str(NAME_AT, name);
    put_words(TAGS_AT, {1, NAME_AT, 0, 0});
    return int(call(0x10004, 0x10f, TAGS_AT));  // FindItem
}

// An IO request on the device, completing to the reply port when one is given.
int new_request(int device, int reply_port = 0)
{
    // Tag 11 names the device item and tag 10 the reply port. Tag 10 is passed even without a
    // port, with value 0, and the request is then followed by waiting on it or by its done bit.
    put_words(TAGS_AT, {11, uint32_t(device), 10, uint32_t(reply_port), 0, 0});
    return int(call(0x10000, 0x10e, TAGS_AT));  // CreateSizedItem
}

// Lays the block out as 32 bytes: command in byte 0, unit in byte 2, options at 4, a zero word at
// 8, then offset, send address and length, receive address and length from 12 to 31. The function
// returns void because ASSERT_EQ needs that; a failed assertion leaves only this helper, and the
// calling test goes on.
void send(int ior, const IoInfo& io)
{
    mem_fill(INFO_AT, 0, 32);
    wr8(INFO_AT + 0, io.command);
    wr8(INFO_AT + 2, io.unit);
    put_words(INFO_AT + 4, {io.options, 0, io.offset, io.send, io.send_len, io.recv, io.recv_len});
    ASSERT_EQ(call(0x10018, uint32_t(ior), INFO_AT), 0u);  // SendIO
}

// Waits for the request; returns the microseconds it took from now.
uint64_t wait_done(int ior)
{
    // The time counts from this call and not from the send, so it equals the device's delay only
    // when the clock has not moved in between. A request that is already complete gives 0.
    uint64_t start = now_us();
    call(0x10029, uint32_t(ior));  // WaitIO
    return now_us() - start;
}

uint32_t actual(int ior)
{
    // The count of bytes the device reports for the request, kept in the request item itself; it
    // is meaningful once the request is done.
    return rd32(item_ptr(ior) + 84);
}

bool done(int ior)
{
    // Bit 0 of the flags word is set on completion, so this can be asked without moving the clock.
    return rd32(item_ptr(ior) + 88) & 1;
}

// A disc with one file of the given size whose bytes follow pattern_bytes(size, 7); returns its
// open-file item.
int open_disc_file(uint32_t size)
{
    std::vector<DiscTreeFile> tree = {{"stream.str", pattern_bytes(size, 7)}};
    std::string path = temp_folder("dev") + "/disc.iso";
    write_bytes(path, disc_sectors(opera_build(tree).blocks, SECTOR_ISO));
    // EXPECT and not ASSERT, since a function that returns a value cannot use the fatal form.
    EXPECT_EQ(disc_open(path.c_str()), 1);
    gput_str(NAME_AT, "$boot/stream.str");
    return int(call(0x30000, NAME_AT));
}

// The same file as a host file in the data folder, with no disc open.
int open_host_file(uint32_t size)
{
    // The guest path is the same as for the disc file, so a disc left open by an earlier case has
    // to be closed first for the name to lead to the data folder.
    disc_close();
    g_datadir = temp_folder("data");
    write_bytes(g_datadir + "/stream.str", pattern_bytes(size, 7));
    gput_str(NAME_AT, "$boot/stream.str");
    return int(call(0x30000, NAME_AT));
}

}  // namespace

TEST(DeviceSetUp, ItemsAndFolios)
{
    kernel_boot();
    static constexpr const char* names[] = {"timer", "SPORT", "cd-rom", "ram"};
    // Starting from 0 also makes the first device's item number prove itself positive.
    int previous = 0;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        int item = find_device(name);
        ItemEntry* e = item_get(item);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->type, 15);
        EXPECT_EQ(e->addr, 0u);
        EXPECT_GT(item, previous);  // made in this order
        previous = item;
    }
    struct Case {
        int index;
        uint32_t base;
        uint32_t vectors;
    };
    static constexpr Case folios[] = {{1, 0x105400, 160}, {2, 0x106400, 120}, {3, 0x107400, 60}, {4, 0x108400, 60}};
    for (const Case& k : folios) {
        SCOPED_TRACE(k.index);
        EXPECT_EQ(folio_base(k.index), k.base);
        EXPECT_EQ(rd8(k.base + 42), k.vectors);
        // The word just below a folio's base is its first vector, a marker that encodes the folio:
        // index 1 gives 0xf0001001 and index 4 gives 0xf0004001.
        EXPECT_EQ(rd32(k.base - 4), 0xf0000001u + uint32_t(k.index) * 0x1000);
    }
    EXPECT_NE(hle_find("OpenDiskFile"), nullptr);
    EXPECT_NE(hle_find("CloseDiskFile"), nullptr);
}

TEST(FileDevice, ReadsBlocksAfterTheirDelay)
{
    struct Case {
        bool disc;
        uint32_t block;
        uint32_t len;
        uint32_t copied;
    };
    // The file has 10000 bytes in blocks of 2048. Block 2 starts at byte 4096, so of the 8192
    // bytes asked for 5904 remain. Block 5 starts at 10240, past the end, and gives 0 bytes
    // without failing. Block 0x200000 times 2048 is exactly 2^32, which cut to 32 bits would be 0
    // and would wrongly read the start of the file.
    static constexpr Case cases[] = {
        {true, 0, 4096, 4096},  {true, 2, 8192, 10000 - 4096}, {true, 5, 2048, 0},
        {true, 0x200000, 2048, 0},  // its byte offset needs more than 32 bits
        {false, 0, 4096, 4096}, {false, 2, 8192, 10000 - 4096}, {false, 5, 2048, 0},
    };
    Bytes data = pattern_bytes(10000, 7);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.disc ? "disc " : "host ") << k.block);
        kernel_boot();
        int file = k.disc ? open_disc_file(10000) : open_host_file(10000);
        ASSERT_GT(file, 0);
        int ior = new_request(file);
        // The filler covers more than the longest read, so the byte after the copied part shows
        // whether a short read wrote too far.
        mem_fill(0x20000, 0xee, 0x4000);
        send(ior, {1, 0, 0, k.block, 0, 0, 0x20000, k.len});
        EXPECT_FALSE(done(ior));
        // A read costs 500 us plus one for each 20 bytes really copied, rounded down: 4096 bytes
        // take 204 + 500 = 704 us, 5904 take 795, and a read past the end still takes 500.
        EXPECT_EQ(wait_done(ior), k.copied / 20 + 500u);
        EXPECT_TRUE(done(ior));
        EXPECT_EQ(actual(ior), k.copied);
        for (uint32_t i = 0; i < k.copied; i++)
            ASSERT_EQ(rd8(0x20000 + i), data[k.block * 2048 + i]) << i;
        EXPECT_EQ(rd8(0x20000 + k.copied), 0xeeu);
    }
}

TEST(FileDevice, AReadAtTheEndOfGuestMemoryContinuesAtItsStart)
{
    Bytes data = pattern_bytes(4096, 7);
    for (bool disc : {true, false}) {
        SCOPED_TRACE(disc);
        kernel_boot();
        int file = disc ? open_disc_file(4096) : open_host_file(4096);
        int ior = new_request(file);
        // The first 1000 bytes fit below the end of memory and the other 3096 land at addresses 0
        // to 3095, well below the scratch blocks at 0x9000.
        uint32_t dst = GUEST_MEM_SIZE - 1000;
        send(ior, {1, 0, 0, 0, 0, 0, dst, 4096});
        wait_done(ior);
        EXPECT_EQ(actual(ior), 4096u);
        EXPECT_EQ(rd8(dst), data[0]);
        EXPECT_EQ(rd8(GUEST_MEM_SIZE - 1), data[999]);
        EXPECT_EQ(rd8(0), data[1000]);
        EXPECT_EQ(rd8(4095 - 1000), data[4095]);
    }
}

TEST(FileDevice, StatusBlock)
{
    struct Case {
        bool disc;
        uint32_t size;
        uint32_t room;
        uint32_t blocks;
    };
    // Blocks are rounded up, so 2049 bytes make 2, 4096 also make 2 and an empty file makes 0.
    static constexpr Case cases[] = {
        {true, 10000, 48, 5}, {true, 10000, 40, 5}, {true, 0, 48, 0}, {true, 2049, 48, 2},
        {false, 2049, 48, 2}, {false, 0, 48, 0},    {false, 4096, 40, 2}, {true, 100, 8, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.disc ? "disc " : "host ") << k.size << " room " << k.room);
        kernel_boot();
        int file = k.disc ? open_disc_file(k.size) : open_host_file(k.size);
        int ior = new_request(file);
        mem_fill(0x30000, 0xee, 64);
        send(ior, {2, 0, 0, 0, 0, 0, 0x30000, k.room});
        EXPECT_EQ(wait_done(ior), 100u);
        // The status is 12 words, cut to the room the guest gives. With room 40 the file size in
        // the last word is not stored; with room 8 only the words 0 and 48 are, and the second
        // still tells the full length.
        uint32_t stored = std::min(k.room, 48u);
        EXPECT_EQ(actual(ior), stored);
        const uint32_t expect[12] = {0, 48, 2048, k.blocks, 0, 0, 0, 0, 0, 0, 0, k.size};
        for (uint32_t w = 0; w < stored / 4; w++)
            EXPECT_EQ(rd32(0x30000 + 4 * w), expect[w]) << w;
        EXPECT_EQ(rd8(0x30000 + stored), 0xeeu);
    }
}

TEST(SportDevice, CopyCloneAndFill)
{
    kernel_boot();
    int sport = find_device("SPORT");
    int ior = new_request(sport);
    Bytes page = pattern_bytes(2048, 3);
    // Clears the whole 64 KB work area and puts the page back, because the overlapping copy writes
    // over its own source and the later checks look for untouched zeros.
    auto reset = [&] {
        mem_fill(0x40000, 0, 0x10000);
        mem_write(0x40000, page.data(), page.size());
    };

    // Copy, also between overlapping ranges.
    reset();
    // The target lies 16 bytes into the source. A plain forward byte loop would repeat the first
    // 16 bytes all the way, so the result must be as if the source had been read in full before
    // writing.
    send(ior, {5, 0, 0, 0, 0x40000, 0, 0x40010, 2048});
    EXPECT_EQ(wait_done(ior), 50u);
    EXPECT_EQ(actual(ior), 2048u);
    for (uint32_t i = 0; i < 2048; i++)
        ASSERT_EQ(rd8(0x40010 + i), page[i]) << i;

    // Page clone: the same first 2048 bytes, and a short last step.
    reset();
    send(ior, {4, 0, 0, 0, 0x40000, 0, 0x48000, 5000});
    EXPECT_EQ(wait_done(ior), 50u);
    EXPECT_EQ(actual(ior), 5000u);
    // 5000 bytes are two full pages and 904 bytes of a third, each starting again at the source's
    // first byte: target byte 4096 equals page[0].
    for (uint32_t i = 0; i < 5000; i++)
        ASSERT_EQ(rd8(0x48000 + i), page[i % 2048]) << i;
    EXPECT_EQ(rd8(0x48000 + 5000), 0u);

    struct Fill {
        uint32_t len;
        uint32_t words;
    };
    // Only whole words are filled: length 10 writes 2 words and leaves the last 2 bytes alone, and
    // length 3 writes none. The reported count is nevertheless the length asked for.
    static constexpr Fill fills[] = {{3, 0}, {10, 2}, {4096, 1024}, {0, 0}};
    for (const Fill& k : fills) {
        SCOPED_TRACE(k.len);
        reset();
        // The fill word travels in the offset field. The options hold 0xffff0000, yet the complete
        // word is expected in memory, so they do not mask the fill.
        send(ior, {6, 0, 0xffff0000u, 0x12345678, 0, 0, 0x48000, k.len});
        EXPECT_EQ(wait_done(ior), 50u);
        EXPECT_EQ(actual(ior), k.len);
        for (uint32_t w = 0; w < k.words; w++)
            ASSERT_EQ(rd32(0x48000 + 4 * w), 0x12345678u) << w;
        EXPECT_EQ(rd32(0x48000 + 4 * k.words), 0u);
    }

    // Length 0 moves nothing.
    for (uint32_t cmd : {4u, 5u}) {
        reset();
        send(ior, {cmd, 0, 0, 0, 0x40000, 0, 0x48000, 0});
        EXPECT_EQ(wait_done(ior), 50u);
        EXPECT_EQ(actual(ior), 0u);
        EXPECT_EQ(rd32(0x48000), 0u);
    }
}

TEST(SportDevice, TransfersWrapAtTheEndOfGuestMemory)
{
    kernel_boot();
    int ior = new_request(find_device("SPORT"));
    Bytes page = pattern_bytes(2048, 4);
    mem_write(0x40000, page.data(), page.size());
    uint32_t dst = GUEST_MEM_SIZE - 100;
    send(ior, {5, 0, 0, 0, 0x40000, 0, dst, 2048});
    wait_done(ior);
    EXPECT_EQ(rd8(GUEST_MEM_SIZE - 1), page[99]);
    EXPECT_EQ(rd8(0), page[100]);
    // The first word straddles the end of memory: a1 and b2 go to the last two bytes, c3 and d4 to
    // addresses 0 and 1. The second word fills 2 to 5, which puts its d4 at address 5.
    send(ior, {6, 0, 0, 0xa1b2c3d4u, 0, 0, GUEST_MEM_SIZE - 2, 8});
    wait_done(ior);
    EXPECT_EQ(rd8(GUEST_MEM_SIZE - 2), 0xa1u);
    EXPECT_EQ(rd8(GUEST_MEM_SIZE - 1), 0xb2u);
    EXPECT_EQ(rd8(0), 0xc3u);
    EXPECT_EQ(rd8(5), 0xd4u);
}

TEST(TimerDevice, DelaysAndWaitsUntil)
{
    struct Case {
        const char* what;
        uint32_t cmd;
        uint32_t unit;
        uint32_t offset;
        bool time_value;  // an 8-byte time at the send buffer: 1 s and 5 us after the start
        uint64_t delay;
    };
    // Unit 0 counts vertical blanks of 16667 us each, so 2 give 33334 and 3 give 50001; unit 1
    // counts microseconds. Command 3 waits for a span and command 4 until a moment, which is why
    // the clock's 1000 us are subtracted there, except for vertical blanks. A time value takes the
    // place of the offset, as the ignored 99 shows.
    static constexpr Case cases[] = {
        {"delay of 2 vertical blanks", 3, 0, 2, false, 33334},
        {"delay of 2 microseconds", 3, 1, 2, false, 2},
        {"delay of a time value", 3, 0, 99, true, 1000005},
        {"until 3 vertical blanks from now", 4, 0, 3, false, 50001},
        {"until microsecond 2500", 4, 1, 2500, false, 2500 - 1000},
        {"until a time already past", 4, 1, 10, false, 0},
        {"until a time value", 4, 1, 0, true, 1000005 - 1000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        kernel_boot();
        int ior = new_request(find_device("timer"));
        // Let the clock pass 1000 microseconds first, so that "until" has a past.
        int pass = new_request(find_device("timer"));
        send(pass, {3, 1, 0, 1000, 0, 0, 0, 0});
        wait_done(pass);
        // The expected "until" delays hold only if the clock stands at exactly 1000 here, so a
        // different start stops the test at once.
        ASSERT_EQ(now_us(), 1000u);
        put_words(0x50000, {1, 5});
        send(ior, {k.cmd, k.unit, 0, k.offset, k.time_value ? 0x50000u : 0, k.time_value ? 8u : 0, 0, 0});
        EXPECT_EQ(wait_done(ior), k.delay);
        EXPECT_EQ(actual(ior), 0u);
    }
}

TEST(DeviceCompletion, ReplyMessagesArriveInCompletionOrder)
{
    kernel_boot();
    put_words(TAGS_AT, {0, 0});
    int port = int(call(0x10000, 0x10a, TAGS_AT));  // a message port
    ASSERT_GT(port, 0);
    int file = open_disc_file(4096);
    int read = new_request(file, port);
    int copy = new_request(find_device("SPORT"), port);
    int tick = new_request(find_device("timer"), port);
    int same = new_request(find_device("timer"), port);
    send(read, {1, 0, 0, 0, 0, 0, 0x20000, 4096});          // 704 us
    send(copy, {5, 0, 0, 0, 0x20000, 0, 0x30000, 16});      // 50 us
    send(tick, {3, 1, 0, 704, 0, 0, 0, 0});                 // due with the read, sent later
    send(same, {3, 1, 0, 50, 0, 0, 0, 0});                  // due with the copy, sent later
    // The tick is the last to complete, so waiting for it alone brings all four replies to the
    // port.
    wait_done(tick);
    // Two pairs are due at the same moment, 50 us and 704 us. Within a pair the request sent first
    // replies first, so neither device kind nor item number may decide the order.
    const int order[] = {copy, same, read, tick};
    for (int ior : order) {
        SCOPED_TRACE(ior);
        uint32_t msg = call(0x10013, uint32_t(port));  // GetMsg
        ASSERT_NE(msg, 0u);
        // The reply message holds the number of the request it answers.
        EXPECT_EQ(rd32(item_ptr(int(msg)) + 44), uint32_t(ior));
    }
    // The port is now empty, which GetMsg reports as 0: each request replied just once.
    EXPECT_EQ(call(0x10013, uint32_t(port)), 0u);
}

TEST(DeviceCompletion, UnknownCommandsEndTheRunWith7)
{
    struct Case {
        const char* device;  // null: a disc file
        uint32_t cmd;
        const char* line;
    };
    static constexpr Case cases[] = {
        {"cd-rom", 1, "[dev] UNIMPLEMENTED device cd-rom cmd 1 (opt=7 off=-1 send=100/8 recv=200/16)\n"},
        {"ram", 2, "[dev] UNIMPLEMENTED device ram cmd 2 (opt=7 off=-1 send=100/8 recv=200/16)\n"},
        {"timer", 5, "[dev] UNIMPLEMENTED device timer cmd 5 (opt=7 off=-1 send=100/8 recv=200/16)\n"},
        {nullptr, 3, "[dev] UNIMPLEMENTED device $boot/stream.str cmd 3 (opt=7 off=-1 send=100/8 recv=200/16)\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cmd);
        // The block runs in a child process, so the kernel is booted inside it and the exit does
        // not end the test program. No wait follows the send, so the run has to end within SendIO.
        // The logged offset is signed, making 0xffffffff print as -1; addresses are in hex and
        // lengths in decimal.
        EXPECT_EXIT(
            {
                kernel_boot();
                int device = k.device ? find_device(k.device) : open_disc_file(100);
                int ior = new_request(device);
                send(ior, {k.cmd, 0, 7, 0xffffffffu, 0x100, 8, 0x200, 16});
            },
            testing::ExitedWithCode(7), testing::HasSubstr(k.line));
    }
}

TEST(DeviceCompletion, OtherCommandsOfAFileGoToTheDevicesByName)
{
    // An open file is named by the path the guest gave: a host file opened as "Sport" takes the
    // SPORT device's copy, which is no file command.
    kernel_boot();
    disc_close();
    g_datadir = temp_folder("data");
    // The file's bytes differ from the word copied below, so a read of the file could not pass for
    // the copy. The name also differs in case from "SPORT", so the match must ignore case.
    write_bytes(g_datadir + "/Sport", {1, 2, 3, 4});
    gput_str(NAME_AT, "Sport");
    int file = int(call(0x30000, NAME_AT));
    ASSERT_GT(file, 0);
    int ior = new_request(file);
    put_words(0x40000, {0x11223344});
    send(ior, {5, 0, 0, 0, 0x40000, 0, 0x48000, 4});
    EXPECT_EQ(wait_done(ior), 50u);
    EXPECT_EQ(actual(ior), 4u);
    EXPECT_EQ(rd32(0x48000), 0x11223344u);
}

TEST(SportDevice, FrontLogNamesTransfersIntoTheShownFrame)
{
    env_set("FRONT_LOG", "1");
    kernel_boot();
    TestScreen s = make_screen(320, 240);
    // Whatever showing the screen logs is captured and dropped, leaving only the transfer's own
    // line for the exact comparison below.
    capture_stderr([&] { gfx_call("kDisplayScreen", uint32_t(s.screen)); });
    int ior = new_request(find_device("SPORT"));
    struct Case {
        uint32_t dst;
        const char* suffix;
    };
    // The frame is 320 * 240 * 2 = 153600 bytes. Its first and its last 4 bytes count as inside; a
    // transfer starting right after it, or one that ends exactly where it begins, does not.
    const Case cases[] = {
        {s.buf, "  <-- INTO DISPLAYED"},
        {s.buf + 320 * 240 * 2 - 4, "  <-- INTO DISPLAYED"},
        {s.buf + 320 * 240 * 2, ""},
        {s.buf - 4, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.dst);
        std::string log = capture_stderr([&] {
            send(ior, {5, 0, 0, 0, 0x40000, 0, k.dst, 4});
            wait_done(ior);
        });
        char want[160];
        snprintf(want, sizeof want, "[sport] cmd 5 dst=%x len=4 src=40000 front=%x%s\n", k.dst, s.buf, k.suffix);
        EXPECT_EQ(log, want);
    }
}
