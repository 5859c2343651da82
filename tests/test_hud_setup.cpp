// The HUD set-up: the cels of the preset file in the StartupRecord, the frame tables and cel
// instances, placements, the marker cels, the three draw chains, the order of its OS calls, and
// every failure it meets without writing at guest address 0.
#include <algorithm>

#include <gtest/gtest.h>

#include "guest/functions.h"
#include "runtime/hle.h"
#include "tests/support/cel_file.h"
#include "tests/support/guest_env.h"
#include "tests/support/hud_rig.h"
#include "tests/support/kernel_env.h"
#include "tests/support/os_spy.h"

namespace {

// These are CCB flag bits: a cel with SKIP is passed over, LAST ends the chain at that cel, and
// NPABS marks the next pointer as an absolute address and not an offset.
constexpr uint32_t SKIP = 0x80000000u, LAST = 0x40000000u, NPABS = 0x20000000u;

// Boots the image and builds the preset file for each test but leaves the set-up to run(), so that
// a test can first install spies, make an allocation fail or swap the file. cel(), ccb() and
// pixels() add file offsets to buffer, which is 0 until run() has read it.
struct Setup : testing::Test {
    GuestImage img;
    CelFile file;
    uint32_t sr = 0, buffer = 0;

    void SetUp() override
    {
        hud_boot(img);
        file = hud_preset_file();
    }

    // Starts the fake workers and runs the set-up on the main thread.
    void run()
    {
        // The workers start first because the set-up sends them messages and waits for the
        // replies. The context is then taken afresh, so the stack pointer check compares the end
        // of f_1b454 with its own start.
        GuestContext c = guest_context();
        hud_start_workers(&c, file.bytes);
        sr = hud_sr();
        c = guest_context();
        f_1b454(&c);
        EXPECT_EQ(c.r[SP], guest_context().r[SP]);
        // The word at 0x204b64 points to a pair: the start of the loaded file, then the cel the
        // walk has reached. Two reads therefore give the start of the file.
        buffer = rd32(rd32(0x204b64));
    }
    uint32_t field(uint32_t off) const { return rd32(sr + off); }
    uint32_t cel(int k) const { return buffer + file.cels[size_t(k)]; }
    uint32_t ccb(int k) const { return buffer + file.ccbs[size_t(k)]; }
    uint32_t pixels(int k, int f) const
    {
        return buffer + file.pixels[size_t(k)][size_t(f)];
    }
};

// The chain from head: every CCB, following absolute next pointers until the last bit.
std::vector<uint32_t> chain(uint32_t head)
{
    std::vector<uint32_t> out;
    // A head of 0 gives an empty chain, and the limit of 100 ends the walk if the links form a
    // loop. A CCB with LAST is still collected before the walk stops.
    for (uint32_t p = head; p != 0 && out.size() < 100; p = rd32(p + 4)) {
        out.push_back(p);
        if (rd32(p) & LAST)
            break;
    }
    return out;
}

void expect_low_memory_untouched()
{
    // A CCB is 68 bytes long, so a field written through a null CCB pointer lands at address 64 or
    // below, well inside the 256 bytes read here.
    for (uint32_t a = 0; a < 0x100; a += 4)
        EXPECT_EQ(rd32(a), 0u) << "guest " << a;
}

bool hidden(uint32_t ccb)
{
    return (rd32(ccb) & SKIP) != 0;
}

TEST_F(Setup, TakesTheSixteenCelsAndTheirFrameZeroCcbs)
{
    run();
    ASSERT_NE(buffer, 0u);
    // Cels 0 to 10 fill +884 to +924 in file order. After that the record departs from the file:
    // cel 13 sits at +928, ahead of cels 11 and 12 at +932 and +936.
    for (int k = 0; k < 11; k++)
        EXPECT_EQ(field(884 + 4 * uint32_t(k)), cel(k)) << k;
    EXPECT_EQ(field(932), cel(11));
    EXPECT_EQ(field(936), cel(12));
    EXPECT_EQ(field(928), cel(13));
    EXPECT_EQ(field(940), cel(14));
    EXPECT_EQ(field(944), cel(15));
    EXPECT_EQ(rd32(rd32(0x204b64) + 4), cel(15)) << "the last cel was only peeked at";

    EXPECT_EQ(field(952), ccb(1));
    EXPECT_EQ(field(956), ccb(0));
    EXPECT_EQ(field(1192), 0x05800500u);
    EXPECT_EQ(rd32(ccb(0) + 48), 0x05800500u);
    static const int meter_cels[] = {2, 3, 4, 5};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(field(960 + 4 * uint32_t(i)), ccb(meter_cels[i]));
        EXPECT_EQ(rd32(ccb(meter_cels[i]) + 8), pixels(meter_cels[i], 0)) << "frame 0";
    }
    // The word at 0x21b86c holds the address of an array of CCB addresses. Its first entry is the
    // file's own CCB, not a copy of it.
    uint32_t array = rd32(0x21b86c);
    EXPECT_EQ(rd32(array), ccb(13));
    EXPECT_EQ(field(992), ccb(14));
    EXPECT_EQ(rd32(ccb(14) + 48), 0xDF00DF00u);
    EXPECT_EQ(field(988), ccb(11));
    EXPECT_EQ(field(1176), ccb(15));
}

TEST_F(Setup, PlacesTheCentredCelsAndTheMeters)
{
    run();
    // Positions are 16.16 fixed point: 0x900000 is 144 and 0x700000 is 112, so half of 32 x 16
    // further on is (160, 120), the centre of a 320 x 240 screen. Angle 0 leaves both scales at
    // 1.0, which is 0x100000 in the 12.20 step at +24 and 0x10000 in the 16.16 step at +36.
    uint32_t hold = field(988);  // 32 x 16, centred and turned by angle 0
    EXPECT_EQ(rd32(hold + 16), 0x900000u);
    EXPECT_EQ(rd32(hold + 20), 0x700000u);
    EXPECT_EQ(rd32(hold + 24), 0x100000u);
    EXPECT_EQ(rd32(hold + 28), 0u);
    EXPECT_EQ(rd32(hold + 32), 0u);
    EXPECT_EQ(rd32(hold + 36), 0x10000u);
    EXPECT_EQ(rd32(hold + 48), 0x1F811F81u);
    // The same centring for a larger cel: 128 + 32 = 160 and 88 + 32 = 120. This cel is in none of
    // the three chains, so it has to carry LAST itself.
    uint32_t pause = field(1176);  // 64 x 64
    EXPECT_EQ(rd32(pause + 16), 128u << 16);
    EXPECT_EQ(rd32(pause + 20), 88u << 16);
    EXPECT_FALSE(hidden(pause));
    EXPECT_NE(rd32(pause) & LAST, 0u);

    // The meter cel at +964 starts hidden but already has its position, as the table below checks.
    // The one at +960 is checked for being hidden and not for a place.
    EXPECT_TRUE(hidden(field(960)));
    EXPECT_TRUE(hidden(field(964)));
    static const struct {
        uint32_t off, x, y;
    } placed[] = {{964, 134, 190}, {968, 134, 183}, {972, 133, 218}};
    for (const auto& p : placed) {
        SCOPED_TRACE(p.off);
        EXPECT_EQ(rd32(field(p.off) + 16), p.x << 16);
        EXPECT_EQ(rd32(field(p.off) + 20), p.y << 16);
        EXPECT_GT(int32_t(rd32(field(p.off) + 24)), 0) << "no flip";
    }
    EXPECT_FALSE(hidden(field(968)));
    EXPECT_FALSE(hidden(field(972)));
}

TEST_F(Setup, GreysThePackedOverlayCel)
{
    run();
    uint32_t p = pixels(14, 0);
    uint16_t colour = cf_colour(14, 0);
    // The low five bits of the colour pick one of 32 grey levels, and that level goes into all
    // three 5-bit fields. A level of 10, for instance, gives 10240 + 320 + 10 = 0x294A.
    uint32_t g = rd8(rd32(0x205214) + (colour & 31));
    uint32_t grey = (g << 10) | (g << 5) | g;
    // Row 0: offset field, literal packet, then the literal's first pixel.
    EXPECT_EQ(rd8(p + 3) << 8 | rd8(p + 4), grey);
    // The test colour must differ from its own grey, or a pixel that was left unconverted would
    // pass the check above.
    EXPECT_NE(grey, colour);
}

TEST_F(Setup, FrameTablesAndDistinctInstances)
{
    run();
    // table_word holds the address of a table with one pixel address per frame, and instances_word
    // the address of an array of CCB addresses. A zero instances_word goes with zero instances:
    // the digits and the companion have their copies checked separately below.
    static const struct {
        const char* what;
        int cel;
        int frames;
        uint32_t table_word, instances_word;
        int instances;
    } anims[] = {
        {"digits", 6, 11, 0x21b8a8, 0, 0},           {"flyers", 7, 30, 0x21b99c, 0x21b9ec, 3},
        {"shot look A", 8, 4, 0x21ba34, 0x21ba84, 2}, {"shot look B", 12, 4, 0x21bacc, 0x21bb1c, 2},
        {"approachers", 9, 36, 0x21bb64, 0x21bbb4, 4}, {"companion", 10, 67, 0x21bbfc, 0, 0},
    };
    // Gathers every cel instance met in this test, 28 in all, for the check for duplicates at the
    // end.
    std::vector<uint32_t> seen;
    for (const auto& a : anims) {
        SCOPED_TRACE(a.what);
        uint32_t table = rd32(a.table_word);
        for (int f = 0; f < a.frames; f++)
            EXPECT_EQ(rd32(table + 4 * uint32_t(f)), pixels(a.cel, f)) << f;
        for (int i = 0; i < a.instances; i++) {
            uint32_t copy = rd32(rd32(a.instances_word) + 4 * uint32_t(i));
            ASSERT_NE(copy, 0u);
            EXPECT_NE(copy, ccb(a.cel));
            EXPECT_TRUE(hidden(copy));
            // Frames count from 0, so the flyers' 30 frames leave their copies pointing at the
            // pixels of frame 29.
            EXPECT_EQ(rd32(copy + 8), pixels(a.cel, a.frames - 1)) << "a copy of the last frame";
            seen.push_back(copy);
        }
    }
    // The companion's two copies stand directly in the record and not in an array. Its 67 frames
    // make 66 the last.
    for (uint32_t off : {1164u, 1168u}) {
        EXPECT_TRUE(hidden(field(off)));
        EXPECT_EQ(rd32(field(off) + 8), pixels(10, 66));
        seen.push_back(field(off));
    }
    // The digits run from right to left with the units first, 7 pixels apart: x is 113, 106, 99,
    // 92 and 85. The second row below has a step of 6, from 235 down to 199.
    for (uint32_t i = 0; i < 5; i++) {
        uint32_t d = rd32(rd32(0x21b904) + 4 * i);
        SCOPED_TRACE(i);
        EXPECT_EQ(rd32(d + 16), (113 - 7 * i) << 16);
        EXPECT_EQ(rd32(d + 20), 208u << 16);
        EXPECT_FALSE(hidden(d)) << "the file's skip bit";
        seen.push_back(d);
    }
    for (uint32_t i = 0; i < 7; i++) {
        uint32_t d = rd32(rd32(0x21b954) + 4 * i);
        SCOPED_TRACE(i);
        EXPECT_EQ(rd32(d + 16), (235 - 6 * i) << 16);
        EXPECT_EQ(rd32(d + 20), 208u << 16);
        seen.push_back(d);
    }
    uint32_t array = rd32(0x21b86c);
    for (uint32_t k = 0; k < 3; k++) {
        EXPECT_TRUE(hidden(rd32(array + 4 * k)));
        seen.push_back(rd32(array + 4 * k));
    }
    // Sorting brings equal addresses together, so comparing neighbours finds any duplicate. A CCB
    // used twice has one next pointer for two places in a chain, which would cut the chain short
    // or close it into a loop.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "every copy distinct";
}

TEST_F(Setup, MarkerCelsShareOneDataBlock)
{
    run();
    uint32_t a = field(1180), b = field(1184);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    // Both markers use one block: 64 bytes of pixels, then the colour table that +12 points to.
    // Writing to the block through one marker would change the look of the other.
    EXPECT_EQ(rd32(a + 8), rd32(b + 8));
    EXPECT_EQ(rd32(a + 12), rd32(a + 8) + 64);
    EXPECT_EQ(rd32(b + 12), rd32(b + 8) + 64);
    uint32_t data = rd32(a + 8);
    for (uint32_t i = 0; i < 64; i++)
        EXPECT_EQ(rd8(data + i), rd8(rd32(0x21d294) + i)) << i;
    EXPECT_EQ(rd32(data + 64), rd32(rd32(0x21d298)));
    // NPABS and LAST are masked out on both sides because linking the markers into the overlay
    // chain changes them. What is left must be the flags word at 0x21d36c with SKIP added.
    for (uint32_t m : {a, b}) {
        // Hidden by the set-up; the rest as made.
        EXPECT_EQ(rd32(m) & ~(NPABS | LAST), (rd32(0x21d36c) | SKIP) & ~(NPABS | LAST));
        // Entry i is word 4 + i of the CCB, so entry 2 is the horizontal step at +24 and the last
        // two are the width and height at +60 and +64. The position in entries 0 and 1 is checked
        // after the loop.
        const uint32_t want[] = {0, 0, 0x00100000, 0, 0, 0x00010000, 0, 0, 0x1F001F00,
                                 0x000001C1, 0x00001007, 8, 8};
        for (uint32_t i = 0; i < 13; i++) {
            if (i < 2)
                continue;  // the chain links them
            EXPECT_EQ(rd32(m + 16 + 4 * i), want[i]) << "word " << 4 + i;
        }
        EXPECT_EQ(rd32(m + 16), 0u);
        EXPECT_EQ(rd32(m + 20), 0u);
    }
    for (const HudAlloc& al : hud_allocations()) {
        if (al.size == 68) {
            EXPECT_EQ(al.flags, 0x40000u);
        }
    }
    EXPECT_EQ(rd8(sr + 16), 0u);
    EXPECT_NE(hud_log().find("markers 0"), std::string::npos);
}

TEST_F(Setup, ThreeChainsInTheirOrder)
{
    run();
    uint32_t frames = field(1172);
    // The worker's three frame cels lie in one block, 68 bytes apart, and the overlay chain must
    // begin with them so that everything else is drawn on top.
    ASSERT_EQ(frames, hud_workers().frame_block);
    EXPECT_EQ(field(948), frames);
    std::vector<uint32_t> want = {frames, frames + 68, frames + 136};
    auto table = [&](uint32_t word, int n) {
        for (uint32_t i = 0; i < uint32_t(n); i++)
            want.push_back(rd32(rd32(word) + 4 * i));
    };
    table(0x21b9ec, 3);
    table(0x21bbb4, 4);
    want.push_back(field(1164));
    table(0x21ba84, 2);
    table(0x21bb1c, 2);
    for (uint32_t off : {960u, 992u, 956u, 964u, 968u, 972u})
        want.push_back(field(off));
    table(0x21b904, 5);
    table(0x21b954, 7);
    want.push_back(field(1180));
    want.push_back(field(1184));
    // The count is 3 frame cels, 3 flyers, 4 approachers, 1 companion, 4 shot looks, 6 single
    // cels, 12 digits and 2 markers.
    ASSERT_EQ(want.size(), 35u);
    EXPECT_EQ(chain(field(948)), want);
    for (size_t i = 0; i < want.size(); i++) {
        uint32_t flags = rd32(want[i]);
        if (i + 1 < want.size()) {
            // Each cel before the end needs NPABS set, since its next pointer is an absolute
            // address, and LAST clear, or drawing would stop there.
            EXPECT_EQ(flags & (NPABS | LAST), NPABS) << i;
        } else {
            EXPECT_NE(flags & LAST, 0u);
            EXPECT_EQ(rd32(want[i] + 4), 0u);
        }
    }
    uint32_t array = rd32(0x21b86c);
    EXPECT_EQ(chain(rd32(array)),
              (std::vector<uint32_t>{rd32(array), rd32(array + 4), rd32(array + 8)}));
    EXPECT_EQ(chain(field(952)), (std::vector<uint32_t>{field(952), field(1168)}));
    // The video player's lists reach the chains through the image's words.
    EXPECT_EQ(rd32(rd32(0x20676c)), rd32(array));
    EXPECT_EQ(rd32(rd32(0x2066d4)), field(948));
    EXPECT_EQ(rd32(rd32(0x20665c)), field(952));
    EXPECT_TRUE(gi_verify(img).empty());
    EXPECT_TRUE(gi_stray_writes(img).empty());
}

TEST_F(Setup, OsCallsInTheirOrder)
{
    // WaitPort and kprintf are spied on although the expected list has neither, so a call to
    // either of them makes the comparison fail.
    os_spy({"SendMsg", "LookupItem", "oldWaitPort", "WaitPort", "MulSF16", "memcpy", "kprintf"});
    run();
    std::string names;
    for (const SpyCall& call : os_spy_calls()) {
        if (call.lr == 0x230100)
            continue;  // the fake workers' own
        names += (names.empty() ? "" : " ") + call.name;
    }
    // There are 27 copies, one fewer than the 28 distinct instances, because the first entry of
    // the array at 0x21b86c is the file's own CCB.
    std::string copies;
    for (int i = 0; i < 5 + 7 + 3 + 2 + 2 + 4 + 2 + 2; i++)
        copies += " memcpy";
    EXPECT_EQ(names, "LookupItem SendMsg oldWaitPort MulSF16 MulSF16 MulSF16 MulSF16" + copies +
                         " SendMsg oldWaitPort LookupItem memcpy memcpy");
    std::vector<SpyCall> sends = os_spy_calls_of("SendMsg");
    ASSERT_GE(sends.size(), 2u);
    SpyCall video = sends.back();
    EXPECT_EQ(video.r[0], rd32(rd32(0x21b268)));
    EXPECT_EQ(video.r[1], field(4));
    EXPECT_EQ(video.r[2], 12u);
    EXPECT_EQ(video.r[3], 0u);
    EXPECT_EQ(hud_workers().video_requests, 1);
}

struct Failure {
    const char* what;
    void (*arrange)();
};

// The handlers below are plain functions, so their counts have to live outside them. A test must
// zero the count it uses before the set-up runs, or calls from an earlier test would shift which
// one fails.
uint32_t g_sends, g_lookups;

// Fails the set-up's second send, the request for the frame cels, with -16. The return address is
// tested first, so sends made by the fake workers are passed on without being counted.
void fail_second_send(GuestContext* c)
{
    if (c->r[LR] != 0x230100 && ++g_sends == 2) {
        c->r[0] = 0xfffffff0;
        return;
    }
    os_spy_handler("SendMsg")(c);
}

void fail_first_send(GuestContext* c)
{
    if (c->r[LR] != 0x230100 && ++g_sends == 1) {
        c->r[0] = 0xfffffff0;
        return;
    }
    os_spy_handler("SendMsg")(c);
}

// The first lookup comes before the cel file is requested; the second is for the reply to the
// frame-cel request, and here it finds nothing.
void fail_second_lookup(GuestContext* c)
{
    if (++g_lookups == 2) {
        c->r[0] = 0;
        return;
    }
    os_spy_handler("LookupItem")(c);
}

// The number given to hud_fail_alloc picks an allocation by its order: 1 is the cel file, 2 the
// markers' data block and 4 the second marker.
const Failure failures[] = {
    {"every allocation fails", [] { hud_fail_alloc(1, true); }},
    {"every CCB copy fails", [] { hud_fail_copy(1, true); }},
    {"the marker data block fails", [] { hud_fail_alloc(2); }},
    {"the second marker fails", [] { hud_fail_alloc(4); }},
    {"no frame cels", [] { hud_workers().frames_fail = true; }},
    {"the frame-cel send fails",
     [] {
         os_spy({"SendMsg"});
         os_spy_run("SendMsg", fail_second_send);
     }},
    {"the cel-file send fails",
     [] {
         os_spy({"SendMsg"});
         os_spy_run("SendMsg", fail_first_send);
     }},
    {"the reply cannot be looked up",
     [] {
         os_spy({"LookupItem"});
         os_spy_run("LookupItem", fail_second_lookup);
     }},
};

struct SetupFailure : Setup, testing::WithParamInterface<int> {};

TEST_P(SetupFailure, LeavesNoCelAtAddressZero)
{
    // The steps of run() are repeated here so that arrange() falls between the start of the
    // workers and the set-up. buffer stays 0, so cel(), ccb() and pixels() are of no use in this
    // test.
    const Failure& f = failures[GetParam()];
    SCOPED_TRACE(f.what);
    g_sends = g_lookups = 0;
    GuestContext c = guest_context();
    hud_start_workers(&c, file.bytes);
    f.arrange();
    sr = hud_sr();
    c = guest_context();
    f_1b454(&c);
    expect_low_memory_untouched();
    // The overlay chain holds exactly the cels that were made, and ends.
    std::vector<uint32_t> linked = chain(field(948));
    for (uint32_t p : linked)
        EXPECT_NE(p, 0u);
    // An empty chain is a valid outcome. Otherwise the last cel must have LAST, because chain()
    // also stops at a null link or at its limit.
    if (!linked.empty()) {
        EXPECT_NE(rd32(linked.back()) & LAST, 0u);
    }
    EXPECT_TRUE(gi_stray_writes(img).empty());
}

// The range comes from the size of the table, so a new row in failures becomes a new case by
// itself.
INSTANTIATE_TEST_SUITE_P(Each, SetupFailure,
                         testing::Range(0, int(sizeof failures / sizeof failures[0])));

TEST_F(Setup, EachFailureHasItsOutcome)
{
    // No frame cels: +1172 stays 0 and the chain starts at the first flyer.
    hud_workers().frames_fail = true;
    run();
    EXPECT_EQ(field(1172), 0u);
    EXPECT_EQ(field(948), rd32(rd32(0x21b9ec)));
    // The full chain of 35 without its 3 frame cels.
    EXPECT_EQ(chain(field(948)).size(), 32u);
}

TEST_F(Setup, AFailedFrameCelSendDoesNotWait)
{
    os_spy({"SendMsg", "oldWaitPort", "kprintf"});
    os_spy_run("SendMsg", fail_second_send);
    g_sends = 0;
    run();
    EXPECT_EQ(field(1172), 0u);
    std::vector<SpyCall> prints = os_spy_calls_of("kprintf");
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_EQ(prints[0].r[0], 0x21bda0u);
    EXPECT_EQ(prints[0].r[1], 0x21bd84u);
    // No reply comes to a message that was not sent, so a second wait would block the set-up for
    // good.
    EXPECT_EQ(os_spy_calls_of("oldWaitPort").size(), 1u) << "only the cel file's";
    EXPECT_EQ(hud_workers().video_requests, 0);
    EXPECT_NE(hud_log().find("syserr -16"), std::string::npos);
}

TEST_F(Setup, ALostReplyLeavesNoFrameCels)
{
    os_spy({"LookupItem", "kprintf"});
    os_spy_run("LookupItem", fail_second_lookup);
    g_lookups = 0;
    run();
    EXPECT_EQ(field(1172), 0u);
    std::vector<SpyCall> prints = os_spy_calls_of("kprintf");
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_EQ(prints[0].r[1], 0x21bdccu);
    EXPECT_NE(hud_log().find("syserr -1"), std::string::npos);
}

TEST_F(Setup, ACelFileThatDidNotLoadGivesNoCels)
{
    // One allocation fails, the cel file's, and later ones succeed. That is why the chain still
    // has 5 cels: 3 from the worker and 2 markers.
    hud_fail_alloc(1);
    run();
    for (uint32_t off = 884; off <= 944; off += 4)
        EXPECT_EQ(field(off), 0u) << off;
    for (uint32_t off = 952; off <= 972; off += 4)
        EXPECT_EQ(field(off), 0u) << off;
    EXPECT_EQ(field(988) | field(992) | field(1164) | field(1168) | field(1176), 0u);
    // The overlay chain: the frame cels and the markers.
    std::vector<uint32_t> linked = chain(field(948));
    EXPECT_EQ(linked.size(), 5u);
    expect_low_memory_untouched();
}

TEST_F(Setup, TooFewCelsEndTheWalk)
{
    // Replaces the sixteen cels with the first nine. The slots of cels 9, 10, 11 and 15 must then
    // stay 0 instead of pointing past the end of the file.
    file = CelFile{};
    std::vector<CelShape> p = hud_preset();
    for (int k = 0; k < 9; k++)
        cf_cel(file, k, p[size_t(k)]);
    run();
    for (int k = 0; k < 9; k++)
        EXPECT_EQ(field(884 + 4 * uint32_t(k)), cel(k));
    EXPECT_EQ(field(920) | field(924) | field(932) | field(944), 0u);
    expect_low_memory_untouched();
}

}  // namespace
