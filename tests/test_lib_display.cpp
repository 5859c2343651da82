// The library's display helpers: the IO requests of the timer and the video-memory copier, the
// page fill and copy and the VBL wait, the creation of the display's screens and the CCB copy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/hle.h"
#include "runtime/sched.h"
#include "tests/support/guest_env.h"
#include "tests/support/host.h"
#include "tests/support/kernel_env.h"
#include "tests/support/lib_devices_rig.h"
#include "tests/support/os_spy.h"

using testing::HasSubstr;

namespace {

// Entry points that take no arguments and return a new request item, or a negative error.
constexpr uint32_t TIMER_REQUEST = 0x21e580;
constexpr uint32_t SPORT_REQUEST = 0x21e628;
constexpr uint32_t PAGE = 2048;
// The task whose opens are asked about: ItemOpened gets this item first and the device second.
constexpr uint32_t MAIN_TASK_ITEM = 262;

// Tells by the return address which routine made a call. The range is half open: for entry
// 0x21e580 it accepts 0x21e67f and refuses 0x21e680.
bool inside(uint32_t lr, uint32_t entry)
{
    return lr >= entry && lr < entry + 0x100;
}

// Looks the device up independently of the routine under test. It goes through FindItem itself, so
// a test that spies on FindItem has to clear the spy afterwards.
int device_item(const char* name)
{
    GuestContext c = guest_context();
    return int(os_call(&c, "FindItem", {0x10f, guest_tags({{1, guest_string(name)}})}));
}

struct Device {
    const char* what;
    uint32_t entry;
    // Guest address of the name string that the routine hands to FindItem.
    uint32_t name;
};
const Device devices[] = {{"timer", TIMER_REQUEST, 0x21e5bc}, {"SPORT", SPORT_REQUEST, 0x21e664}};

// Runs both request routines and compares the system calls they make, in order, with their
// arguments, then looks at the created item itself.
TEST(DeviceRequests, FindTheDeviceAndCreateARequestWithoutReplyPort)
{
    GuestImage img;
    ASSERT_EQ(lib_devices_boot(img, seam_recorders()), "");
    os_spy({"FindItem", "ItemOpened", "OpenItem", "CreateSizedItem"});
    for (const Device& d : devices) {
        SCOPED_TRACE(d.what);
        int device = device_item(d.what);
        // Drops the FindItem that device_item has just made, so that the recorded list starts with
        // the routine's own calls.
        os_spy_clear();
        seam_calls().clear();
        LibDevCall call = libdev_call(d.entry, {});
        EXPECT_EQ(call.kept, "");
        int ior = int(call.c.r[0]);
        ASSERT_GT(ior, 0);
        // OpenItem is spied on too, so its absence from this list shows that a device already open
        // is not opened again.
        ASSERT_EQ(os_spy_names(), "FindItem ItemOpened CreateSizedItem");
        const std::vector<SpyCall>& calls = os_spy_calls();
        EXPECT_EQ(calls[0].r[0], 0x10fu);
        ASSERT_EQ(calls[0].tags.size(), 1u);
        EXPECT_EQ(calls[0].tags[0].value, d.name);
        EXPECT_EQ(calls[1].r[0], MAIN_TASK_ITEM);
        EXPECT_EQ(calls[1].r[1], uint32_t(device));
        EXPECT_EQ(calls[2].r[0], 0x10eu);
        EXPECT_EQ(calls[2].r[2], 0u);
        ASSERT_EQ(calls[2].tags.size(), 1u);
        // Tag 11 carries the device, and with exactly one tag no reply port is asked for. The
        // request's word at +100 confirms that below.
        EXPECT_EQ(calls[2].tags[0].tag, 11u);
        EXPECT_EQ(calls[2].tags[0].value, uint32_t(device));
        EXPECT_EQ(item_get(ior)->aux, device);
        EXPECT_EQ(rd32(item_ptr(ior) + 100), 0u) << "no reply port";
        ASSERT_EQ(seam_calls().size(), 2u);
        EXPECT_EQ(seam_calls()[0].routine, 0x21f90cu);
        EXPECT_EQ(seam_calls()[1].routine, 0x2002b4u);
        for (const SeamCall& s : seam_calls())
            EXPECT_TRUE(inside(s.lr, d.entry)) << std::hex << s.routine << " lr " << s.lr;
    }
}

TEST(DeviceRequests, ADeviceNotOpenedIsOpenedFirst)
{
    GuestImage img;
    ASSERT_EQ(lib_devices_boot(img), "");
    os_spy({"ItemOpened", "OpenItem", "CreateSizedItem"});
    // Answers "not open" whatever the kernel holds, which forces the routine onto the path with
    // OpenItem.
    os_spy_answer("ItemOpened", 0xffffffff);
    int device = device_item("SPORT");
    LibDevCall call = libdev_call(SPORT_REQUEST, {});
    EXPECT_GT(int(call.c.r[0]), 0);
    EXPECT_EQ(os_spy_names(), "ItemOpened OpenItem CreateSizedItem");
    EXPECT_EQ(os_spy_calls()[1].r[0], uint32_t(device));
    EXPECT_EQ(os_spy_calls()[1].r[1], 0u);
    // The recorded OpenItem still runs in the kernel, so the device's open count has really gone
    // up.
    EXPECT_EQ(item_get(device)->opens, 1);

    // A refused open is the result; nothing is created.
    os_spy_answer("OpenItem", 0xfffffff0);
    os_spy_clear();
    EXPECT_EQ(libdev_call(TIMER_REQUEST, {}).c.r[0], 0xfffffff0u);
    EXPECT_EQ(os_spy_names(), "ItemOpened OpenItem");
}

TEST(DeviceRequests, AMissingDeviceIsTheResult)
{
    GuestImage img;
    ASSERT_EQ(lib_devices_boot(img), "");
    // Turns the name in the image into "ximer", so FindItem fails with -2. The routine has to hand
    // that value back and stop before ItemOpened.
    wr8(0x21e5bc, 'x');
    os_spy({"FindItem", "ItemOpened", "CreateSizedItem"});
    LibDevCall call = libdev_call(TIMER_REQUEST, {});
    EXPECT_EQ(call.c.r[0], 0xfffffffeu);
    EXPECT_EQ(call.kept, "");
    EXPECT_EQ(os_spy_names(), "FindItem");
}

// Fill, copy and VBL wait.

enum Kind { FILL, COPY, VBL };

struct Transfer {
    const char* what;
    Kind kind;
    uint32_t start;  // the starting form
    uint32_t wait;   // the waiting form
};
const Transfer transfers[] = {
    {"fill", FILL, 0x21e86c, 0x21e824},
    {"copy", COPY, 0x21e93c, 0x21e8f4},
    {"vbl", VBL, 0x21ea14, 0x21e9e4},
};

// Both addresses are multiples of 2048. The arguments point inside these pages, so the rounding
// down to the page start becomes visible.
constexpr uint32_t DEST = 0x400000;
constexpr uint32_t SRC = 0x500000;
constexpr uint32_t VALUE = 0xdeadbeef;
// Travels as the fifth argument, on the stack. The expected request has it in word 1 for a fill
// and in word 3 for a copy.
constexpr uint32_t MASK = 0xff00ff00;
constexpr uint32_t PAGES = 3;
constexpr uint32_t FIELDS = 2;

// Gives each word a value made from its own address, with 64 bytes before and one page after the
// range as guards. The first word at DEST is 0x11400000 and the first at SRC is 0x22f00000, so a
// word from the wrong place is recognised.
void fill_pattern()
{
    for (uint32_t a = DEST - 64; a < DEST + (PAGES + 1) * PAGE; a += 4)
        wr32(a, 0x11000000 + a);
    for (uint32_t a = SRC - 64; a < SRC + (PAGES + 1) * PAGE; a += 4)
        wr32(a, 0x22000000 + a * 3);
}

// The request's IOInfo (+52..+83) as the routine should build it.
std::vector<uint32_t> expected_info(Kind kind)
{
    // Three pages make 6144 bytes, the length expected in word 7 of a fill or copy.
    uint32_t len = PAGES * PAGE;
    switch (kind) {
    case FILL:
        // Word 0 lies at +52 of the request and word 7 at +80. The start address is DEST itself
        // although the caller passes DEST + 0x123.
        return {0x06000000, MASK, 0, VALUE, DEST, 0, DEST, len};
    case COPY:
        return {0x05000000, 0, 0, MASK, SRC, len, DEST, len};
    case VBL:
        return {0x03000000, 0, 0, FIELDS, 0, 0, 0, 0};
    }
    return {};
}

// What the transfer left in memory: the exact range from the start of the destination's page,
// the neighbours as they were.
void check_memory(Kind kind)
{
    // Covers the same range as fill_pattern, guards included. A VBL wait matches neither kind
    // below, so for it the whole range must still hold the pattern.
    for (uint32_t a = DEST - 64; a < DEST + (PAGES + 1) * PAGE; a += 4) {
        bool in = a >= DEST && a < DEST + PAGES * PAGE;
        uint32_t want = 0x11000000 + a;
        if (in && kind == FILL)
            want = VALUE;
        // The source word at the same distance from the start: at DEST + 0x10 the value is
        // 0x22000000 + 0x500010 * 3 = 0x22f00030.
        if (in && kind == COPY)
            want = 0x22000000 + (SRC + (a - DEST)) * 3;
        ASSERT_EQ(rd32(a), want) << std::hex << a;
    }
}

struct Args {
    uint32_t r[4];
};

// Request, destination (or fields), value (or source), pages: inside their pages, not at their
// starts.
Args args_of(Kind kind, int ior)
{
    // 0x400123 must round down to 0x400000, and 0x5007fe, two bytes short of the next page, to
    // 0x500000. For a VBL wait the last two values are passed as well, yet the expected request
    // has zeros in those places.
    return {{uint32_t(ior), kind == VBL ? FIELDS : DEST + 0x123, kind == FILL ? VALUE : SRC + 0x7fe,
             PAGES}};
}

TEST(Transfers, StartBuildsTheRequestAndTheDeviceCompletesIt)
{
    GuestImage img;
    ASSERT_EQ(lib_devices_boot(img), "");
    // Stores the folio base by hand in the variable that the graphics opener would fill, because
    // the opener is not run here.
    wr32(gi_addr(img, "GraphicsFolio") + 4, folio_base(1));
    os_spy({"SendIO"});
    GuestContext c = guest_context();
    for (const Transfer& t : transfers) {
        SCOPED_TRACE(t.what);
        int ior = int(libdev_call(t.kind == VBL ? TIMER_REQUEST : SPORT_REQUEST, {}).c.r[0]);
        // Written anew for each transfer, since the one before has left its result in the
        // destination.
        fill_pattern();
        os_spy_clear();
        Args a = args_of(t.kind, ior);
        LibDevCall call = libdev_call(t.start, {a.r[0], a.r[1], a.r[2], a.r[3]}, {MASK});
        EXPECT_EQ(call.kept, "");
        EXPECT_EQ(call.c.r[0], 0u);
        ASSERT_EQ(os_spy_names(), "SendIO");
        EXPECT_EQ(os_spy_calls()[0].r[0], uint32_t(ior));
        EXPECT_EQ(os_spy_calls()[0].ioinfo, expected_info(t.kind));
        uint32_t r = item_ptr(ior);
        // Bit 0 of the word at +88 marks a finished request. It is still clear here and is set
        // once the wait is over.
        EXPECT_EQ(rd32(r + 88) & 1, 0u) << "started, not done";
        for (uint32_t i = 0; i < 8; i++)
            EXPECT_EQ(rd32(r + 52 + 4 * i), expected_info(t.kind)[i]) << "request +" << 52 + 4 * i;
        uint64_t t0 = now_us();
        EXPECT_EQ(os_call(&c, "WaitIO", {uint32_t(ior)}), 0u);
        // Two fields of 16667 microseconds make 33334 on the simulated clock, while a page
        // transfer takes 50.
        EXPECT_EQ(now_us() - t0, t.kind == VBL ? FIELDS * 16667 : 50u);
        check_memory(t.kind);
    }
}

// Sends the same arguments through the waiting forms, which must leave the same request and memory
// but return with the request done. The elapsed time is therefore measured around the routine
// itself.
TEST(Transfers, TheWaitingFormsReturnWhenTheDeviceIsDone)
{
    GuestImage img;
    ASSERT_EQ(lib_devices_boot(img, seam_recorders()), "");
    wr32(gi_addr(img, "GraphicsFolio") + 4, folio_base(1));
    os_spy({"SendIO"});
    for (const Transfer& t : transfers) {
        SCOPED_TRACE(t.what);
        int ior = int(libdev_call(t.kind == VBL ? TIMER_REQUEST : SPORT_REQUEST, {}).c.r[0]);
        fill_pattern();
        os_spy_clear();
        seam_calls().clear();
        Args a = args_of(t.kind, ior);
        uint64_t t0 = now_us();
        LibDevCall call = libdev_call(t.wait, {a.r[0], a.r[1], a.r[2], a.r[3]}, {MASK});
        EXPECT_EQ(call.kept, "");
        EXPECT_EQ(call.c.r[0], 0u);
        EXPECT_EQ(now_us() - t0, t.kind == VBL ? FIELDS * 16667 : 50u);
        EXPECT_EQ(rd32(item_ptr(ior) + 88) & 1, 1u);
        ASSERT_EQ(os_spy_names(), "SendIO");
        EXPECT_EQ(os_spy_calls()[0].ioinfo, expected_info(t.kind));
        // One recorded library call, made from inside the waiting form, shows that it waits
        // through the routine at 0x21f7c8.
        ASSERT_EQ(seam_calls().size(), 1u) << "the library's wait";
        EXPECT_EQ(seam_calls()[0].routine, 0x21f7c8u);
        EXPECT_TRUE(inside(seam_calls()[0].lr, t.wait));
        check_memory(t.kind);

        // A start that fails is the result at once, without a wait.
        os_spy_answer("SendIO", 0xfffffff7);
        os_spy_clear();
        seam_calls().clear();
        EXPECT_EQ(libdev_call(t.wait, {a.r[0], a.r[1], a.r[2], a.r[3]}, {MASK}).c.r[0],
                  0xfffffff7u);
        EXPECT_EQ(os_spy_names(), "SendIO");
        EXPECT_TRUE(seam_calls().empty());
        // Lets SendIO reach the kernel again. Without this the next transfer in the table would
        // still get the failure answer.
        os_spy_forward("SendIO");
    }
}

// Display creation.

constexpr uint32_t INFO = 0x380000;
constexpr uint32_t SENTINEL = 0x5e47100d;

// Fills the 88-byte record with values that depend on the offset and puts two sentinel words
// behind it. A word the routine skips stays recognisable: +24 still holds 0x124c.
void info_with_sentinel()
{
    for (uint32_t off = 0; off < 96; off += 4)
        wr32(INFO + off, off < 88 ? 0x1234 + off : SENTINEL);
}

// The screens the record names, as the graphics folio made them.
void check_screens(int count)
{
    for (int n = 0; n < count; n++) {
        SCOPED_TRACE(n);
        uint32_t screen = item_ptr(int(rd32(INFO + 16 + 4 * uint32_t(n))));
        ASSERT_NE(screen, 0u);
        EXPECT_EQ(rd8(screen + 9), 2u) << "a Screen";
        uint32_t bitmap = rd32(screen + 120);
        EXPECT_EQ(rd32(INFO + 64 + 4 * uint32_t(n)), bitmap);
        EXPECT_EQ(rd32(INFO + 40 + 4 * uint32_t(n)), rd32(bitmap + 24));
    }
}

TEST(Display, TwoScreensOfThreeHundredTwentyByTwoHundredForty)
{
    GuestImage img;
    ASSERT_EQ(lib_devices_boot(img, seam_recorders()), "");
    // The spy includes kprintf, so the exact call list below also shows that success prints no
    // report.
    os_spy({"FindItem", "OpenItem", "LookupItem", "internalFindMH", "CreateScreenGroup",
            "kAddScreenGroup", "kEnableHAVG", "kEnableVAVG", "kprintf"});
    info_with_sentinel();
    LibDevCall call = libdev_call(0x21e0c8, {INFO, 2});
    EXPECT_EQ(call.kept, "");
    EXPECT_EQ(call.c.r[0], 1u);
    EXPECT_EQ(os_spy_names(),
              "FindItem OpenItem LookupItem internalFindMH CreateScreenGroup kAddScreenGroup "
              "LookupItem kEnableHAVG kEnableVAVG LookupItem kEnableHAVG kEnableVAVG");
    EXPECT_EQ(rd32(INFO + 0), 2u);
    EXPECT_EQ(rd32(INFO + 4), 0u);
    // 320 by 240 pixels of two bytes are 153600 bytes, which is 75 pages of 2048.
    EXPECT_EQ(rd32(INFO + 8), 75u);
    EXPECT_EQ(rd32(INFO + 12), 153600u);
    check_screens(2);
    EXPECT_EQ(rd32(INFO + 24), 0x1234u + 24) << "only two screens written";
    const std::vector<SpyCall> created = os_spy_calls_of("CreateScreenGroup");
    // The group call gets the address of the record's item array, so the screen numbers are
    // written straight into the record.
    EXPECT_EQ(created[0].r[0], INFO + 16);
    // The bank of the folio's screen address (VRAM), the count and the template's end, on the
    // stack below the caller's.
    uint32_t tags = created[0].r[1];
    // The tag list was built in the routine's own frame, so its address lies below the caller's
    // stack pointer. It is read after that frame has been given back.
    EXPECT_LT(tags, guest_context().r[SP]);
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < 6; i++)
        words.push_back(rd32(tags + 4 * i));
    // The words form pairs of tag and value: 8 with 0x10000000, 2 with the count 2, and a zero
    // pair as the end.
    EXPECT_EQ(words, (std::vector<uint32_t>{8, 0x10000000, 2, 2, 0, 0}));
    EXPECT_EQ(os_spy_calls_of("internalFindMH")[0].r[0], 0x03000100u);
    const SpyCall added = os_spy_calls_of("kAddScreenGroup")[0];
    EXPECT_EQ(added.r[0], created[0].result);
    EXPECT_EQ(added.r[1], 0u);
    std::vector<SpyCall> havg = os_spy_calls_of("kEnableHAVG");
    std::vector<SpyCall> vavg = os_spy_calls_of("kEnableVAVG");
    for (int n = 0; n < 2; n++) {
        EXPECT_EQ(havg[n].r[0], rd32(INFO + 16 + 4 * uint32_t(n)));
        EXPECT_EQ(vavg[n].r[0], rd32(INFO + 16 + 4 * uint32_t(n)));
    }
    // The display creation's own calls, and the graphics opener's.
    EXPECT_EQ(seam_calls().size(), 5u);
    // Two callers are accepted because the display creation calls the graphics opener at 0x21ea6c,
    // which makes library calls of its own.
    for (const SeamCall& s : seam_calls()) {
        EXPECT_TRUE(inside(s.lr, 0x21e0c8) || inside(s.lr, 0x21ea6c))
            << std::hex << s.routine << " lr " << s.lr;
    }
    EXPECT_EQ(rd32(INFO + 88), SENTINEL);
    EXPECT_TRUE(gi_verify(img).empty());
    EXPECT_TRUE(gi_stray_writes(img).empty());
}

// Six is the most the layout can hold: six words from +16 end at +40, six from +40 end at +64, and
// six from +64 end at +88, where the sentinels begin.
TEST(Display, SixScreensFillTheRecord)
{
    GuestImage img;
    ASSERT_EQ(lib_devices_boot(img), "");
    info_with_sentinel();
    EXPECT_EQ(libdev_call(0x21e0c8, {INFO, 6}).c.r[0], 1u);
    check_screens(6);
    EXPECT_EQ(rd32(INFO + 88), SENTINEL);
    EXPECT_EQ(rd32(INFO + 92), SENTINEL);
}

TEST(Display, ACountOutsideOneToSixIsRefusedBeforeAnyScreenIsMade)
{
    GuestImage img;
    ASSERT_EQ(lib_devices_boot(img), "");
    os_spy({"CreateScreenGroup", "kprintf"});
    // The two values just outside the range, and 0xffffffff, which a signed comparison sees as -1
    // and an unsigned one as far too large.
    for (uint32_t count : {0u, 7u, 0xffffffffu}) {
        SCOPED_TRACE(count);
        info_with_sentinel();
        os_spy_clear();
        LibDevCall call = libdev_call(0x21e0c8, {INFO, count});
        EXPECT_EQ(call.kept, "");
        EXPECT_EQ(call.c.r[0], 0u);
        ASSERT_EQ(os_spy_names(), "kprintf");
        EXPECT_EQ(os_spy_calls()[0].r[0], 0x21e160u);
        EXPECT_EQ(os_spy_calls()[0].r[1], 0x21e1b4u);
        // The check starts at +16, so it covers the three arrays and says nothing about the first
        // four words of the record.
        for (uint32_t off = 16; off < 88; off += 4)
            EXPECT_EQ(rd32(INFO + off), 0x1234 + off);
        EXPECT_EQ(rd32(INFO + 88), SENTINEL);
    }
}

TEST(Display, AFailedScreenGroupOrGraphicsOpenGivesZeroAndAReport)
{
    // Set before the boot so that kprintf reaches stderr, where the text of the report can be
    // captured.
    env_set("HLE_KPRINTF", "1");
    GuestImage img;
    ASSERT_EQ(lib_devices_boot(img), "");
    os_spy({"CreateScreenGroup", "kAddScreenGroup", "kprintf", "__vfprintf"});
    os_spy_answer("CreateScreenGroup", 0xffffffff);
    info_with_sentinel();
    // Starts as 1, so the zero checked below must come from the call.
    uint32_t result = 1;
    std::string log = capture_stderr([&] { result = libdev_call(0x21e0c8, {INFO, 2}).c.r[0]; });
    EXPECT_EQ(result, 0u);
    // kAddScreenGroup is missing from the list: a group that was not created is not added.
    EXPECT_EQ(os_spy_names(), "CreateScreenGroup kprintf");
    EXPECT_THAT(log, HasSubstr("[kprintf] Display: cannot create the screen group"));

    wr8(0x21eabc, 'x');  // no graphics folio of that name
    os_spy_clear();
    log = capture_stderr([&] { result = libdev_call(0x21e0c8, {INFO, 2}).c.r[0]; });
    EXPECT_EQ(result, 0u);
    // The opener reports first through __vfprintf, then the display creation through kprintf.
    // CreateScreenGroup is not reached.
    EXPECT_EQ(os_spy_names(), "__vfprintf kprintf");
    EXPECT_THAT(log, HasSubstr("[kprintf] Display: no graphics folio"));
}

// CCB copy.

constexpr uint32_t CCB = 0x380400;

TEST(CcbCopy, CopiesTheSixtyEightBytesIntoANewBlock)
{
    GuestImage img;
    ASSERT_EQ(lib_devices_boot(img), "");
    os_spy({"AllocMemFromMemLists", "memcpy"});
    // A different value per byte, so a shifted copy fails. The source runs four bytes past the 68
    // that are copied.
    for (uint32_t i = 0; i < 72; i++)
        wr8(CCB + i, 0x30 + i);
    LibDevCall call = libdev_call(0x21e2f4, {CCB});
    EXPECT_EQ(call.kept, "");
    uint32_t copy = call.c.r[0];
    ASSERT_NE(copy, 0u);
    for (uint32_t i = 0; i < 68; i++)
        ASSERT_EQ(rd8(copy + i), 0x30 + i) << i;
    ASSERT_EQ(os_spy_names(), "AllocMemFromMemLists memcpy");
    const SpyCall alloc = os_spy_calls()[0];
    // The block comes from the memory lists named by the word at +168 of 0x110000.
    EXPECT_EQ(alloc.r[0], rd32(0x110000 + 168));
    EXPECT_EQ(alloc.r[1], 68u);
    EXPECT_EQ(alloc.r[2], 0x40000u);
    const SpyCall copied = os_spy_calls()[1];
    EXPECT_EQ(copied.r[0], copy);
    EXPECT_EQ(copied.r[1], CCB);
    EXPECT_EQ(copied.r[2], 68u);

    // With no memory the result is zero, and memcpy must not run, as its destination would be
    // null.
    os_spy_answer("AllocMemFromMemLists", 0);
    os_spy_clear();
    EXPECT_EQ(libdev_call(0x21e2f4, {CCB}).c.r[0], 0u);
    EXPECT_EQ(os_spy_names(), "AllocMemFromMemLists");
}

}  // namespace
