// The guest's standard library: printf and sprintf as __vfprintf sees them, fputc to the
// standard and other FILEs, strcpy and strlen, the standard-I/O layer over a fake device, and the
// strict run that ends at the first formatted print.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest/functions.h"
#include "runtime/hle.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"
#include "tests/support/guest_env.h"
#include "tests/support/host.h"
#include "tests/support/kernel_env.h"
#include "tests/support/lib_rig.h"
#include "tests/support/os_spy.h"

namespace {

// Library routines are called by address, and the OS calls below them are recorded, answered or
// replaced by a spy, which shows how each one lays out its arguments and its FILE. A FILE has its
// position and size in the first two words, the room left at +12, the write pointer at +16, the
// mode byte at +20, the buffer and its size at +24 and +28, and the name from +32. Characters go
// through fputc into the buffer; a full buffer or a flush passes it to fwrite, which sends it to
// the device and moves the position. The device is opened by the layer's start, which fwrite makes
// itself when it has not been done.
constexpr uint32_t BAD = 0xffffffff;

TEST(LibPrintf, FormatAndArgumentsLieInOrder)
{
    GuestImage img;
    lib_boot(img);
    os_spy({"__vfprintf"});
    os_spy_answer("__vfprintf", 17);
    GuestContext c = guest_context();
    // The format and three arguments fill r0 to r3, so the caller puts the fourth and fifth on the
    // stack.
    c.r[SP] -= 8;
    uint32_t sp = c.r[SP];
    put_words(sp, {0xd, 0xe});  // the fourth and fifth argument after the format
    c.r[4] = 0x4444;
    c.r[FP] = 0xf00f00;
    uint32_t format = guest_string("%d %d %d %d %d");
    EXPECT_EQ(lib_call(&c, f_1f878, {format, 0xa, 0xb, 0xc}), 17u);
    SpyCall call = os_spy_calls_of("__vfprintf").at(0);
    EXPECT_EQ(call.r[0], gi_addr(img, "StdoutFile"));
    EXPECT_EQ(call.r[1], format);
    // The arguments from registers and those from the stack must form one unbroken list, 0xa to
    // 0xe, since __vfprintf walks it with a single pointer.
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(rd32(call.r[2] + 4 * i), 0xa + i) << i;
    // The fourth argument and the fifth, on the stack, are constants that the routine loads from
    // words behind its own code; reading them from the image saves repeating them here.
    EXPECT_EQ(call.r[3], rd32(0x21f8b8));
    EXPECT_EQ(rd32(call.sp), rd32(0x21f8b4));
    // The format was stored as well, right below the first argument.
    EXPECT_EQ(rd32(call.r[2] - 4), format);
    EXPECT_EQ(c.r[SP], sp);
    EXPECT_EQ(c.r[4], 0x4444u);
    EXPECT_EQ(c.r[FP], 0xf00f00u);
}

// A __vfprintf that writes "hi" through the string FILE as the platform's would.
uint32_t g_file_fields[8];
uint32_t g_fifth;

// Copies the FILE before changing it, then stores each character, moves the write pointer on and
// takes one from the room. Returning 2 gives sprintf the length it has to pass on.
void write_hi(GuestContext* c)
{
    uint32_t file = c->r[0];
    for (int i = 0; i < 8; i++)
        g_file_fields[i] = rd32(file + 4 * uint32_t(i));
    // The fifth argument of __vfprintf is on top of the stack at its entry.
    g_fifth = rd32(c->r[SP]);
    for (char ch : std::string("hi")) {
        uint32_t p = rd32(file + 16);
        wr8(p, uint32_t(ch));
        wr32(file + 16, p + 1);
        wr32(file + 12, rd32(file + 12) - 1);
    }
    c->r[0] = 2;
}

TEST(LibSprintf, TheStringFileAndItsNul)
{
    GuestImage img;
    lib_boot(img);
    os_spy({"__vfprintf", "memset"});
    os_spy_run("__vfprintf", write_hi);
    GuestContext c = guest_context();
    uint32_t dest = g_alloc(16, 8);
    mem_fill(dest, 0xee, 16);
    uint32_t format = guest_string("%s");
    EXPECT_EQ(lib_call(&c, f_1f5dc, {dest, format, 0x1234, 0x5678}), 2u);
    EXPECT_EQ(std::string(gstr(dest)), "hi");
    // "hi" and its NUL take bytes 0 to 2. Byte 3 still has the fill, so just one byte was added
    // behind the text.
    EXPECT_EQ(rd8(dest + 3), 0xeeu);
    EXPECT_EQ(os_spy_names(), "memset __vfprintf");
    SpyCall set = os_spy_calls_of("memset").at(0);
    EXPECT_EQ(set.r[1], 0u);
    EXPECT_EQ(set.r[2], 160u);
    SpyCall call = os_spy_calls_of("__vfprintf").at(0);
    // The 160 bytes cleared are the very FILE that is passed on, so fields that sprintf does not
    // set are 0.
    EXPECT_EQ(call.r[0], set.r[0]);
    EXPECT_EQ(call.r[1], format);
    EXPECT_EQ(rd32(call.r[2]), 0x1234u);
    EXPECT_EQ(rd32(call.r[2] + 4), 0x5678u);
    EXPECT_EQ(call.r[3], rd32(0x21f668));
    EXPECT_EQ(g_fifth, rd32(0x21f664));
    // The string FILE as __vfprintf got it: room, write pointer, mode, buffer, buffer size.
    EXPECT_EQ(g_file_fields[0], 0u);
    EXPECT_EQ(g_file_fields[1], 0u);
    EXPECT_EQ(g_file_fields[2], 0u);
    // A string has no known size, so the room is the largest positive number and the buffer never
    // counts as full.
    EXPECT_EQ(g_file_fields[3], 0x7fffffffu);
    EXPECT_EQ(g_file_fields[4], dest);
    // The byte at +20 is 2, the write mode; the other three bytes of the word stay 0.
    EXPECT_EQ(g_file_fields[5], 0x02000000u);
    EXPECT_EQ(g_file_fields[6], dest);
    EXPECT_EQ(g_file_fields[7], 0x7fffffffu);
    EXPECT_EQ(c.r[SP], guest_context().r[SP]);
}

TEST(LibSprintf, WithoutAFormatterOnlyTheNulArrives)
{
    GuestImage img;
    lib_boot(img);
    os_spy({"__vfprintf"});
    GuestContext c = guest_context();
    uint32_t dest = g_alloc(8, 8);
    mem_fill(dest, 0xee, 8);
    EXPECT_EQ(lib_call(&c, f_1f5dc, {dest, guest_string("x%d"), 5}), 0u);
    // Nothing was printed, so the write pointer is still at the start and the NUL lands on byte 0.
    EXPECT_EQ(rd8(dest), 0u);
    EXPECT_EQ(rd8(dest + 1), 0xeeu);
}

TEST(LibPrintf, AStrictRunEndsAtTheFirstFormattedPrint)
{
    GuestImage img;
    lib_boot(img);
    env_unset("HLE_LENIENT");
    GuestContext c = guest_context();
    uint32_t format = guest_string("x");
    // The call ends the process, so it runs in a child of the test, which checks the exit code and
    // what was written to stderr.
    EXPECT_EXIT(lib_call(&c, f_1f878, {format}), testing::ExitedWithCode(4),
                "\\[HLE\\] UNIMPLEMENTED __vfprintf  r0=");
}

TEST(LibFputc, StandardFilesGoToKprintf)
{
    // Needed only while the image boots: it is unset again before the prints, and they still
    // appear.
    env_set("HLE_KPRINTF", "1");
    GuestImage img;
    lib_boot(img);
    env_unset("HLE_KPRINTF");
    os_spy({"kprintf"});
    GuestContext c = guest_context();
    std::string out = capture_stderr([&] {
        // Only the low byte counts: 0x141 is printed and returned as 0x41.
        EXPECT_EQ(lib_call(&c, f_1fcfc, {0x141, gi_addr(img, "StdoutFile")}), 0x41u);
        EXPECT_EQ(lib_call(&c, f_1fcfc, {'B', gi_addr(img, "StderrFile")}), uint32_t('B'));
    });
    EXPECT_EQ(out, "[kprintf] A[kprintf] B");
    std::vector<SpyCall> calls = os_spy_calls_of("kprintf");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].r[0], 0x21fd40u);
    EXPECT_EQ(calls[0].r[1], 0x41u);
    EXPECT_EQ(rd32(gi_addr(img, "StdoutFile") + 16), 0u) << "nothing buffered";
}

TEST(LibFputc, OtherFilesStoreAndAdvance)
{
    GuestImage img;
    lib_boot(img);
    os_spy({"kprintf"});
    GuestContext c = guest_context();
    uint32_t buffer = g_alloc(16, 8);
    uint32_t file = g_alloc(64, 8);
    mem_fill(file, 0, 64);
    // Room for 10 characters and the write pointer, which is all that fputc needs of a FILE with
    // space left.
    put_words(file + 12, {10, buffer});
    EXPECT_EQ(lib_call(&c, f_1fcfc, {'x', file}), uint32_t('x'));
    EXPECT_EQ(lib_call(&c, f_1fcfc, {0x179, file}), 0x79u);
    EXPECT_EQ(rd8(buffer), uint32_t('x'));
    EXPECT_EQ(rd8(buffer + 1), 0x79u);
    EXPECT_EQ(rd32(file + 16), buffer + 2);
    // Two characters took the room from 10 to 8 and moved the pointer on by 2.
    EXPECT_EQ(rd32(file + 12), 8u);
    EXPECT_EQ(os_spy_names(), "");
    // The standard input FILE is no output: it takes the character.
    uint32_t in = gi_addr(img, "StdinFile");
    put_words(in + 12, {4, buffer + 8});
    lib_call(&c, f_1fcfc, {'q', in});
    EXPECT_EQ(rd8(buffer + 8), uint32_t('q'));
    EXPECT_EQ(os_spy_names(), "");
}

TEST(LibStrings, CopyAndLengthAtAnyAlignment)
{
    GuestImage img;
    lib_boot(img);
    GuestContext c = guest_context();
    struct Case {
        uint32_t dst, src;
        const char* text;
    };
    // The addresses differ in their low two bits, 1 and 3, 2 and 1, 3 and 0, so a copy by whole
    // words would have to deal with each of these pairs.
    static constexpr Case cases[] = {
        {0x900001, 0x900103, "hello"},
        {0x900202, 0x900301, ""},
        {0x900403, 0x900500, "a longer line of text"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        gput_str(k.src, k.text);
        size_t n = strlen(k.text);
        mem_fill(k.dst, 0xee, 64);
        EXPECT_EQ(lib_call(&c, f_1f66c, {k.dst, k.src}), k.dst);
        EXPECT_EQ(std::string(gstr(k.dst)), k.text);
        EXPECT_EQ(rd8(k.dst + uint32_t(n)), 0u);
        // The byte behind the NUL keeps the fill, so the copy does not round its length up.
        EXPECT_EQ(rd8(k.dst + uint32_t(n) + 1), 0xeeu);
        EXPECT_EQ(lib_call(&c, f_1fe10, {k.dst}), uint32_t(n));
        EXPECT_EQ(lib_call(&c, f_1fe10, {k.src}), uint32_t(n));
    }
    EXPECT_EQ(lib_call(&c, f_1fe08, {5}), 0u);
}

TEST(LibStrings, ACopyThatFeedsItselfEnds)
{
    GuestImage img;
    lib_boot(img);
    GuestContext c = guest_context();
    // Copying a string one byte further on rewrites its own NUL before reaching it: the copy
    // stops after one pass over guest memory instead of running for ever.
    gput_str(0x900000, "ab");
    lib_call(&c, f_1f66c, {0x900001, 0x900000});
    // The first step writes 'a' over 'b', the second reads that 'a' and writes it over the NUL,
    // and so on, so 'a' is found well past the end of "ab".
    EXPECT_EQ(rd8(0x900005), uint32_t('a'));
}

// The standard-I/O layer over a fake device.

struct StdioRig {
    // A booted image with the fake device behind the standard-I/O layer. The state has the device
    // at +0, the request item at +4 and the request's address at +8.
    GuestImage img;
    FakeDevice* dev;
    int device;
    GuestContext c;
    uint32_t state;
};

// Leaves the layer not yet started. Without the device item the start has nothing to find, which
// is how the tests make it fail.
void stdio_rig(StdioRig* rig, bool with_device = true)
{
    lib_boot(rig->img);
    rig->dev = fake_device_install();
    rig->dev->delay_us = 400;
    rig->dev->fill = 0;
    rig->dev->requests.clear();
    rig->device = with_device ? item_new(15, 0, LIB_OUTPUT_DEVICE) : 0;
    rig->c = guest_context();
    rig->state = gi_addr(rig->img, "StdioState");
}

// A FILE of the test's own, in write mode, named name.
uint32_t user_file(const char* name, uint32_t pos, uint32_t size)
{
    uint32_t f = g_alloc(64, 8);
    mem_fill(f, 0, 64);
    put_words(f, {pos, size});
    wr8(f + 20, 2);
    gput_str(f + 32, name);
    return f;
}

TEST(LibStdio, StartOpensTheDeviceAndGivesTheStandardFilesBuffers)
{
    StdioRig rig;
    stdio_rig(&rig);
    os_spy({"FindItem", "OpenItem", "CreateSizedItem", "AllocMemFromMemLists"});
    EXPECT_EQ(lib_call(&rig.c, f_1fa44, {}), 1u);
    EXPECT_EQ(os_spy_names(),
              "FindItem OpenItem CreateSizedItem AllocMemFromMemLists AllocMemFromMemLists "
              "AllocMemFromMemLists");
    SpyCall find = os_spy_calls_of("FindItem").at(0);
    EXPECT_EQ(find.r[0], 0x10fu);
    EXPECT_EQ(find.tags.at(0).value, 0x21fb20u);
    SpyCall open = os_spy_calls_of("OpenItem").at(0);
    EXPECT_EQ(open.r[0], uint32_t(rig.device));
    EXPECT_EQ(open.r[1], 0u) << "no open tags";
    SpyCall create = os_spy_calls_of("CreateSizedItem").at(0);
    EXPECT_EQ(create.r[0], 0x10eu);
    ASSERT_EQ(create.tags.size(), 1u);
    EXPECT_EQ(create.tags[0].tag, 11u);
    EXPECT_EQ(create.tags[0].value, uint32_t(rig.device));
    EXPECT_EQ(rd32(rig.state), uint32_t(rig.device));
    EXPECT_EQ(rd32(rig.state + 4), create.result);
    EXPECT_EQ(rd32(rig.state + 8), item_ptr(int(create.result)));
    EXPECT_EQ(item_ent(rig.device)->opens, 1);
    const char* files[] = {"StdinFile", "StdoutFile", "StderrFile"};
    const uint32_t modes[] = {1, 2, 2};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(files[i]);
        uint32_t f = gi_addr(rig.img, files[i]);
        // The buffers are allocated in the order input, output, error, so the i-th allocation
        // belongs to the i-th FILE.
        uint32_t buffer = os_spy_calls_of("AllocMemFromMemLists").at(size_t(i)).result;
        EXPECT_EQ(rd8(f + 20), modes[i]);
        EXPECT_EQ(rd32(f + 24), buffer);
        // The write pointer starts at the buffer's first byte and the room at its full 1024.
        EXPECT_EQ(rd32(f + 16), buffer);
        EXPECT_EQ(rd32(f + 28), 1024u);
        EXPECT_EQ(rd32(f + 12), 1024u);
    }
    EXPECT_TRUE(gi_verify(rig.img).empty());
    os_spy_clear();
    EXPECT_EQ(lib_call(&rig.c, f_1fa44, {}), 1u);
    EXPECT_EQ(os_spy_names(), "") << "started once";
}

TEST(LibStdio, StartFailures)
{
    struct Case {
        const char* what;
        bool device;
        const char* refused;
    };
    static constexpr Case cases[] = {
        {"no device", false, nullptr},
        {"no request", true, "CreateSizedItem"},
        {"no buffer", true, "AllocMemFromMemLists"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        StdioRig rig;
        stdio_rig(&rig, k.device);
        os_spy({"CreateSizedItem", "AllocMemFromMemLists"});
        // The two calls refuse in their own ways: an item call with a negative number, an
        // allocation with address 0.
        if (k.refused)
            os_spy_answer(k.refused, std::string(k.refused) == "CreateSizedItem" ? BAD : 0);
        EXPECT_EQ(lib_call(&rig.c, f_1fa44, {}), 0u);
        EXPECT_EQ(rig.c.r[SP], guest_context().r[SP]);
    }
}

TEST(LibStdio, FwriteSendsTheDataAndAdvances)
{
    StdioRig rig;
    stdio_rig(&rig);
    uint32_t f = user_file("log.txt", 100, 50);
    uint32_t data = guest_string("twelve bytes");
    os_spy({"SendIO"});
    // The layer has not been started here, so this first write also opens the device. Four items
    // of three bytes make 12 bytes, and the result counts items, not bytes.
    EXPECT_EQ(lib_call(&rig.c, f_1fbb0, {data, 3, 4, f}), 4u);
    EXPECT_EQ(os_spy_names(), "SendIO");
    SpyCall send = os_spy_calls_of("SendIO").at(0);
    EXPECT_EQ(send.r[0], rd32(rig.state + 4));
    // Command 0 with bit 1 of the flags set, the same mark that DoIO puts in its caller's block.
    EXPECT_EQ(send.ioinfo[0], 0x00020000u);
    EXPECT_EQ(send.ioinfo[3], 100u);
    EXPECT_EQ(send.ioinfo[4], data);
    EXPECT_EQ(send.ioinfo[5], 12u);
    EXPECT_EQ(send.ioinfo[6], f + 32);
    // The name goes along with its NUL: "log.txt" is 7 characters, so 8 bytes.
    EXPECT_EQ(send.ioinfo[7], 8u);
    EXPECT_EQ(now_us(), 400u) << "waited for the device";
    EXPECT_EQ(rd32(f), 112u);
    // Writing 12 bytes at 100 ends at 112, past the old size of 50, so the size grows to match.
    EXPECT_EQ(rd32(f + 4), 112u);
    // Inside the file the size stays.
    put_words(f, {0, 500});
    EXPECT_EQ(lib_call(&rig.c, f_1fbb0, {data, 1, 12, f}), 12u);
    EXPECT_EQ(rd32(f), 12u);
    EXPECT_EQ(rd32(f + 4), 500u);
}

TEST(LibStdio, FwriteFailures)
{
    StdioRig rig;
    stdio_rig(&rig);
    os_spy({"SendIO", "kprintf"});
    uint32_t data = guest_string("abc");
    uint32_t f = user_file("f", 0, 0);
    // A size or count of 0 returns before the layer is started or anything is sent.
    EXPECT_EQ(lib_call(&rig.c, f_1fbb0, {data, 0, 3, f}), 0u);
    EXPECT_EQ(lib_call(&rig.c, f_1fbb0, {data, 3, 0, f}), 0u);
    EXPECT_EQ(os_spy_names(), "");
    // Without a FILE the result is -1 and a message, unlike the 0 for a failed device write below.
    EXPECT_EQ(lib_call(&rig.c, f_1fbb0, {data, 1, 3, 0}), BAD);
    EXPECT_EQ(os_spy_names(), "kprintf");
    EXPECT_EQ(os_spy_calls()[0].r[0], 0x21fcc0u);
    os_spy_clear();
    // The device now completes with error 5, which the message gets as its argument.
    rig.dev->error = 5;
    EXPECT_EQ(lib_call(&rig.c, f_1fbb0, {data, 1, 3, f}), 0u);
    EXPECT_EQ(os_spy_names(), "SendIO kprintf");
    EXPECT_EQ(os_spy_calls()[1].r[0], 0x21fcd4u);
    EXPECT_EQ(os_spy_calls()[1].r[1], 5u);
    EXPECT_EQ(rd32(f), 0u) << "the position stays";
}

TEST(LibStdio, FwriteWithoutTheDeviceCannotStartTheLayer)
{
    StdioRig rig;
    stdio_rig(&rig, false);
    EXPECT_EQ(lib_call(&rig.c, f_1fbb0, {guest_string("abc"), 1, 3, user_file("f", 0, 0)}), BAD);
    // No request address is stored, so the layer still counts as not started.
    EXPECT_EQ(rd32(rig.state + 8), 0u);
}

TEST(LibStdio, AFullBufferIsFlushedWhole)
{
    StdioRig rig;
    stdio_rig(&rig);
    ASSERT_EQ(lib_call(&rig.c, f_1fa44, {}), 1u);
    uint32_t f = user_file("out", 0, 0);
    // Gives the FILE a buffer of 1024 bytes, which the loop below fills to the last one.
    uint32_t buffer = lib_call(&rig.c, f_1f9e0, {f});
    ASSERT_NE(buffer, 0u);
    os_spy({"SendIO"});
    for (uint32_t i = 0; i < 1024; i++)
        lib_call(&rig.c, f_1fcfc, {'a' + i % 26, f});
    // Storing the last free byte does not send yet; only the next character finds the room at 0.
    EXPECT_EQ(os_spy_names(), "");
    EXPECT_EQ(rd32(f + 12), 0u);
    EXPECT_EQ(lib_call(&rig.c, f_1fcfc, {'Z', f}), uint32_t('Z'));
    ASSERT_EQ(os_spy_names(), "SendIO");
    SpyCall send = os_spy_calls()[0];
    EXPECT_EQ(send.ioinfo[4], buffer);
    EXPECT_EQ(send.ioinfo[5], 1024u) << "exactly what the buffer held";
    EXPECT_EQ(rd32(f), 1024u);
    // The flush came first, so the new character starts the emptied buffer and the room is 1024 -
    // 1.
    EXPECT_EQ(rd8(buffer), uint32_t('Z'));
    EXPECT_EQ(rd32(f + 16), buffer + 1);
    EXPECT_EQ(rd32(f + 12), 1023u);
    // A flush writes what is buffered; the standard FILEs are never flushed.
    os_spy_clear();
    EXPECT_EQ(lib_call(&rig.c, f_1fd70, {f}), 0u);
    EXPECT_EQ(os_spy_calls().at(0).ioinfo[5], 1u);
    EXPECT_EQ(rd32(f + 12), 1024u);
    EXPECT_EQ(rd32(f + 16), buffer);
    os_spy_clear();
    EXPECT_EQ(lib_call(&rig.c, f_1fd70, {gi_addr(rig.img, "StdoutFile")}), 0u);
    EXPECT_EQ(lib_call(&rig.c, f_1fd70, {f}), 0u) << "nothing buffered";
    EXPECT_EQ(os_spy_names(), "");
    // A short write gives -1.
    lib_call(&rig.c, f_1fcfc, {'y', f});
    rig.dev->error = 1;
    EXPECT_EQ(lib_call(&rig.c, f_1fd70, {f}), BAD);
}

}  // namespace
