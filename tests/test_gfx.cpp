// The graphics folio: its registry rows and folio fields, screen groups with their screens and
// bitmaps, rectangle fills, clip settings, and the showing of a screen into the three snapshot
// slots with their publish count and the hold of the window thread.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/hle_gfx.h"
#include "runtime/hle.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"
#include "tests/support/gfx_env.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"

namespace {

// Calls the graphics folio by name through the registry and reads back the guest records, frame
// buffers and snapshots it leaves. A group call makes screens, which hold lists of bitmaps, which
// point at their pixel buffers; fills and clip calls take a bitmap's item number, and showing
// takes a screen's. A showing records the front buffer and, if the size fits, copies the pixels
// into the next of three slots and raises a count. Every test boots the kernel first, so item
// numbers, slots and the count start afresh.
struct Gfx : testing::Test {
    void SetUp() override
    {
        kernel_boot();
    }
};

// The first List word of a list at addr: its head.
uint32_t list_head(uint32_t list)
{
    // In an empty list this word points at the list's own address + 24, and the last node's first
    // word points there too. The tests use that value to recognise the end.
    return rd32(list + 20);
}

}  // namespace

TEST_F(Gfx, RegistersItsThirtySixCalls)
{
    // These calls are accepted with whatever arguments they get and answer 0.
    static constexpr const char* zero_calls[] = {
        "kAddScreenGroup", "kRemoveScreenGroup", "DeleteScreenGroup", "GetVBLAttrs",
        "kGetVBLAttrs", "SetVBLAttrs", "kSetVBLAttrs", "kSetScreenColors", "kSetScreenColor",
        "kResetScreenColors", "kGetFirstDisplayInfo", "kSetCEControl", "kSetCEWatchDog",
        "kSetReadAddress", "kResetReadAddress", "kSetVDL", "kSubmitVDL", "kModifyVDL",
        "kEnableHAVG", "kDisableHAVG", "kEnableVAVG", "kDisableVAVG", "SetFGPen", "SetBGPen",
        "MoveTo",
    };
    // For the calls that do real work, this test checks that they are registered; those that take
    // a bitmap or a screen are exercised further below.
    static constexpr const char* working_calls[] = {
        "CreateScreenGroup", "kDisplayScreen", "kFillRect", "kSetClipWidth", "kSetClipHeight",
        "kSetClipOrigin", "MapCel", "kDrawCels", "DrawCels", "kDrawScreenCels", "DrawScreenCels",
    };
    EXPECT_EQ(std::size(zero_calls) + std::size(working_calls), 36u);
    for (const char* name : working_calls)
        EXPECT_NE(hle_find(name), nullptr) << name;
    for (const char* name : zero_calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(gfx_call(name, 0x1234, 0x5678, 0x9abc), 0u);
    }
    // Text drawing and the SWI names without their "k" stay unimplemented.
    EXPECT_EQ(hle_find("kDrawText8"), nullptr);
    EXPECT_EQ(hle_find("DisplayScreen"), nullptr);
}

TEST_F(Gfx, FolioFields)
{
    struct Field {
        uint32_t offset, value;
    };
    // The display is 320 by 240, and the last two values belong together: 60 ticks a second are
    // 16667 microseconds apart.
    static constexpr Field fields[] = {
        {112, 0}, {116, 0}, {120, 0x03000100}, {124, 0x03000200}, {128, 2048},
        {132, 320}, {136, 240}, {196, 16667}, {200, 60},
    };
    for (const Field& f : fields)
        EXPECT_EQ(rd32(0x105400 + f.offset), f.value) << "+" << f.offset;
}

TEST_F(Gfx, VblTickCountsIntoTheFolio)
{
    // On the virtual clock the main thread's sleep passes the scheduler at every due event.
    thr_sleep_us(16667 * 3 - 1);
    EXPECT_EQ(rd32(0x105400 + 116), 2u);
    thr_sleep_us(1);
    EXPECT_EQ(rd32(0x105400 + 116), 3u);
}

// With a tag pointer of 0 the defaults apply: one screen with one bitmap of 320 by 240. The
// screen's item number is written to the items array.
TEST_F(Gfx, ScreenGroupWithoutTags)
{
    constexpr uint32_t items = 0x3f0000;
    int group = int(gfx_call("CreateScreenGroup", items, 0));
    ItemEntry* ge = item_get(group);
    ASSERT_NE(ge, nullptr);
    EXPECT_EQ(ge->type, 31);
    uint32_t g = ge->addr;
    EXPECT_EQ(rd8(g + 8), 3u);
    EXPECT_EQ(rd8(g + 9), 1u);
    EXPECT_EQ(rd32(g + 12), 120u);
    EXPECT_EQ(rd32(g + 24), uint32_t(group));
    EXPECT_EQ(rd32(g + 40), 240u);
    EXPECT_EQ(rd32(g + 44), 240u);
    EXPECT_EQ(list_head(g + 48), g + 48 + 24);  // empty

    int screen = int(rd32(items));
    uint32_t sc = item_ptr(screen);
    EXPECT_EQ(item_get(screen)->type, 32);
    EXPECT_EQ(list_head(g + 88), sc);
    EXPECT_EQ(rd32(sc), g + 88 + 24);  // the only screen of the list
    EXPECT_EQ(rd32(sc + 36), g);
    EXPECT_EQ(rd32(sc + 52), 1u);
    EXPECT_EQ(rd32(sc + 12), 124u);

    // The screen points at its bitmap directly at +120 and also holds it in the list at +56; both
    // must lead to the same record.
    uint32_t bm = rd32(sc + 120);
    EXPECT_EQ(list_head(sc + 56), bm);
    EXPECT_EQ(item_get(int(rd32(bm + 24)))->type, 33);
    EXPECT_EQ(rd32(bm + 12), 132u);
    EXPECT_EQ(rd32(bm + 40), 320u);
    EXPECT_EQ(rd32(bm + 44), 240u);
    EXPECT_EQ(rd32(bm + 56), 320u);
    EXPECT_EQ(rd32(bm + 60), 240u);
    uint32_t buf = rd32(bm + 36);
    EXPECT_EQ(buf % 2048, 0u);
    // 320 x 240 pixels of 2 bytes are 153600, already a multiple of 2048, so nothing is added by
    // rounding.
    EXPECT_EQ(gm_size(buf), 153600u);
}

TEST_F(Gfx, ScreenGroupFromTags)
{
    // Two screens of two bitmaps; widths and heights by place in the screen, buffers by place in
    // the group, one of them 0 (allocated). The tag list continues through 254 and skips 255.
    constexpr uint32_t tags = 0x3f0000, more = 0x3f0080, widths = 0x3f0100, heights = 0x3f0110,
                       bufs = 0x3f0120, items = 0x3f0140;
    put_words(widths, {64, 32});
    put_words(heights, {16, 8});
    put_words(bufs, {0x500000, 0x510000, 0, 0x530000});
    // Tags come in pairs. The pair with 99 is unknown and ignored, and 254 carries on at the
    // second list.
    put_words(tags, {2, 2, 255, 7, 4, 2, 99, 1, 254, more});
    // The pair 0, 0 ends the list, so the 2, 9 behind it must not change the number of screens to
    // nine.
    put_words(more, {5, widths, 6, heights, 7, bufs, 3, 100, 0, 0, 2, 9});
    int group = int(gfx_call("CreateScreenGroup", items, tags));
    uint32_t g = item_ptr(group);
    EXPECT_EQ(rd32(g + 40), 100u);
    EXPECT_EQ(rd32(g + 44), 240u);

    struct Want {
        int screen, bitmap;
        uint32_t buf;
        uint32_t w, h;
    };
    // A buffer's place is 2 * screen + bitmap, so screen 1, bitmap 0 takes entry 2, which is 0 and
    // asks for an allocation. Widths and heights start again at entry 0 for the second screen.
    static constexpr Want wants[] = {
        {0, 0, 0x500000, 64, 16}, {0, 1, 0x510000, 32, 8},
        {1, 0, 0, 64, 16},        {1, 1, 0x530000, 32, 8},
    };
    for (const Want& k : wants) {
        SCOPED_TRACE(testing::Message() << "screen " << k.screen << " bitmap " << k.bitmap);
        uint32_t sc = item_ptr(int(rd32(items + 4 * uint32_t(k.screen))));
        ASSERT_NE(sc, 0u);
        EXPECT_EQ(rd32(sc + 52), 2u);
        // The list's head is bitmap 0, and that record's first word leads to bitmap 1.
        uint32_t bm = list_head(sc + 56);
        if (k.bitmap == 1)
            bm = rd32(bm);
        if (k.bitmap == 0) {
            EXPECT_EQ(rd32(sc + 120), bm);
        }
        EXPECT_EQ(rd32(bm + 40), k.w);
        EXPECT_EQ(rd32(bm + 44), k.h);
        uint32_t buf = rd32(bm + 36);
        if (k.buf) {
            EXPECT_EQ(buf, k.buf);
        } else {
            EXPECT_EQ(gm_size(buf), 2048u);  // 64 x 16 x 2 rounded up to 2048
        }
    }
    EXPECT_EQ(rd32(items + 8), 0u);  // two screens only
}

TEST_F(Gfx, SizesThatAreNotPositiveMakeEmptyBitmaps)
{
    // Widths and heights as corrupt guest arrays may hold them: the group is still made, every
    // such bitmap gets an empty buffer, and a fill of it draws nothing.
    constexpr uint32_t tags = 0x3f0000, widths = 0x3f0100, heights = 0x3f0110, items = 0x3f0140;
    constexpr uint32_t grafcon = 0x3e0000, rect = 0x3e0100;
    struct Case {
        const char* name;
        uint32_t w, h;
    };
    // Multiplying two negative sizes could give a positive or wrapped area, so the sign of each
    // has to count on its own.
    static constexpr Case cases[] = {
        {"both the most negative", 0x80000000u, 0x80000000u},
        {"negative width", 0xfffffff0u, 16},
        {"zero height", 16, 0},
    };
    put_words(grafcon + 20, {0x7c00});
    // The rectangle reaches as far right and down as a signed number allows, so only the bitmap's
    // own size can stop the fill.
    put_words(rect, {0, 0, 0x7fffffff, 0x7fffffff});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        put_words(widths, {k.w});
        put_words(heights, {k.h});
        put_words(tags, {5, widths, 6, heights, 0, 0});
        ASSERT_GT(int(gfx_call("CreateScreenGroup", items, tags)), 0);
        uint32_t bm = rd32(item_ptr(int(rd32(items))) + 120);
        // The record keeps the sizes as they were given, so the fill has to cope with them as
        // well.
        EXPECT_EQ(rd32(bm + 40), k.w);
        EXPECT_EQ(rd32(bm + 44), k.h);
        uint32_t buf = rd32(bm + 36);
        EXPECT_EQ(gm_size(buf), 0u);
        // The buffer has size 0, so this word is not part of any picture. A fill that trusted the
        // raw sizes would overwrite it.
        put_words(buf, {0x5a5a5a5a});
        EXPECT_EQ(gfx_call("kFillRect", rd32(bm + 24), grafcon, rect), 0u);
        EXPECT_EQ(rd32(buf), 0x5a5a5a5au);
    }
}

TEST_F(Gfx, FillRectFillsTheInsideOnly)
{
    struct Case {
        const char* name;
        int32_t left, top, right, bottom;
        const char* expect[4];
    };
    // Right and bottom belong to the rectangle: 1,1 to 2,2 fills four pixels and 3,0 to 3,0 fills
    // one. A reversed rectangle fills nothing; its edges are not swapped.
    static constexpr Case cases[] = {
        {"inside", 1, 1, 2, 2, {"....", ".aa.", ".aa.", "...."}},
        {"partly outside", -5, 2, 1, 40, {"....", "....", "aa..", "aa.."}},
        {"one pixel", 3, 0, 3, 0, {"...a", "....", "....", "...."}},
        {"left after right", 2, 0, 1, 3, {"....", "....", "....", "...."}},
        {"top after bottom", 0, 3, 3, 2, {"....", "....", "....", "...."}},
        {"far outside", 100000, -100000, 2000000000, 100000, {"....", "....", "....", "...."}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestScreen s = make_screen(4, 4);
        constexpr uint32_t grafcon = 0x3e0000, rect = 0x3e0100;
        // The colour is the low half of the pen word; the high half is set so that using it would
        // change the picture.
        put_words(grafcon + 20, {0xabcd7c00});
        put_words(rect, {uint32_t(k.left), uint32_t(k.top), uint32_t(k.right), uint32_t(k.bottom)});
        EXPECT_EQ(gfx_call("kFillRect", uint32_t(s.bitmap), grafcon, rect), 0u);
        EXPECT_EQ(frame_picture(s.buf, 4, 4, 4, {0x7c00}),
                  std::vector<std::string>(k.expect, k.expect + 4));
    }
    // A number that is no item is reported with -1 here, while the clip setters below answer 0 to
    // one.
    EXPECT_EQ(gfx_call("kFillRect", 12345, 0, 0), uint32_t(-1));
}

TEST_F(Gfx, ClipSetters)
{
    TestScreen s = make_screen(16, 8);
    EXPECT_EQ(gfx_call("kSetClipWidth", uint32_t(s.bitmap), 10), 0u);
    EXPECT_EQ(gfx_call("kSetClipHeight", uint32_t(s.bitmap), 6), 0u);
    EXPECT_EQ(gfx_call("kSetClipOrigin", uint32_t(s.bitmap), 3, 4), 0u);
    // The clip width and height replace the words that a new bitmap fills with its full size.
    EXPECT_EQ(rd32(s.bitmap_rec + 56), 10u);
    EXPECT_EQ(rd32(s.bitmap_rec + 60), 6u);
    EXPECT_EQ(rd32(s.bitmap_rec + 64), 3u);
    EXPECT_EQ(rd32(s.bitmap_rec + 68), 4u);
    // Items that are not bitmaps change nothing.
    for (uint32_t item : {uint32_t(s.screen), 12345u}) {
        EXPECT_EQ(gfx_call("kSetClipWidth", item, 1), 0u);
        EXPECT_EQ(gfx_call("kSetClipOrigin", item, 1, 1), 0u);
    }
    // In a screen record, +56 is the start of its bitmap list, so a clip setter that skipped the
    // type check would damage that list.
    EXPECT_EQ(rd32(item_ptr(s.screen) + 56), 0u);
    EXPECT_EQ(rd32(item_ptr(s.screen) + 64), 0u);
    EXPECT_EQ(rd32(s.bitmap_rec + 56), 10u);
    EXPECT_EQ(rd32(s.bitmap_rec + 64), 3u);
}

TEST_F(Gfx, ShowingsFillTheSlotsInTurn)
{
    int w = 0, h = 0;
    const uint16_t* sprite;
    int x, y;
    // Before the first showing there is no slot: the index is -1, the snapshot is null and a hold
    // is refused.
    EXPECT_EQ(gfx_snap_index(), -1);
    EXPECT_EQ(gfx_snapshot(&w, &h), nullptr);
    EXPECT_EQ(gfx_xhair(&sprite, &x, &y), 0);
    EXPECT_EQ(gfx_snap_count(), 0u);
    GfxSnap snap;
    EXPECT_FALSE(gfx_snap_hold(&snap));

    TestScreen s = make_screen(320, 240);
    for (int n = 0; n < 4; n++) {
        SCOPED_TRACE(n);
        // Two pixels at opposite corners change each round, so a stale or incomplete copy would
        // differ.
        set_frame_pixel(s.buf, 320, 5, 7, 0x1000u + uint32_t(n));
        set_frame_pixel(s.buf, 320, 319, 239, 0x2000u + uint32_t(n));
        EXPECT_EQ(gfx_call("kDisplayScreen", uint32_t(s.screen)), 0u);
        // The fourth showing, n = 3, goes back to slot 0, while the count goes on to 4.
        EXPECT_EQ(gfx_snap_index(), n % 3);
        EXPECT_EQ(gfx_snap_count(), uint32_t(n + 1));
        const uint8_t* pix = gfx_snapshot(&w, &h);
        ASSERT_NE(pix, nullptr);
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
        // Copied unchanged: big-endian line pairs.
        uint8_t want[153600];
        mem_read(want, s.buf, sizeof want);
        EXPECT_EQ(memcmp(pix, want, sizeof want), 0);
    }
    int fw, fh;
    EXPECT_EQ(gfx_front(&fw, &fh), s.buf);
    EXPECT_EQ(fw, 320);
    EXPECT_EQ(fh, 240);
}

TEST_F(Gfx, ThreeShowingsBetweenTwoLooksAreSeenByTheCount)
{
    TestScreen s = make_screen(8, 8);
    gfx_call("kDisplayScreen", uint32_t(s.screen));
    int index = gfx_snap_index();
    uint32_t count = gfx_snap_count();
    // Three showings go once round the three slots and end on the index seen before. A reader that
    // compares indexes would miss them, but the count is 3 higher.
    for (int n = 0; n < 3; n++)
        gfx_call("kDisplayScreen", uint32_t(s.screen));
    EXPECT_EQ(gfx_snap_index(), index);
    EXPECT_EQ(gfx_snap_count(), count + 3);
}

TEST_F(Gfx, AHeldSnapshotIsNotOverwritten)
{
    TestScreen s = make_screen(8, 8);
    set_frame_pixel(s.buf, 8, 0, 0, 0x1111);
    gfx_call("kDisplayScreen", uint32_t(s.screen));
    GfxSnap held;
    ASSERT_TRUE(gfx_snap_hold(&held));
    EXPECT_EQ(held.count, 1u);
    EXPECT_EQ(held.width, 8);
    EXPECT_FALSE(held.xhair);
    // Five showings are more than the free slots, so the slots in use must be written again
    // without touching the held one.
    for (int n = 0; n < 5; n++) {
        set_frame_pixel(s.buf, 8, 0, 0, 0x2000u + uint32_t(n));
        gfx_call("kDisplayScreen", uint32_t(s.screen));
        EXPECT_EQ(held.pixels[0] << 8 | held.pixels[1], 0x1111) << n;
    }
    gfx_snap_release();
    GfxSnap latest;
    ASSERT_TRUE(gfx_snap_hold(&latest));
    // One showing before the hold and five during it make 6. The holder had blocked none of them,
    // and the newest picture, 0x2004, is the one handed out.
    EXPECT_EQ(latest.count, 6u);
    EXPECT_EQ(latest.pixels[0] << 8 | latest.pixels[1], 0x2004);
    gfx_snap_release();
}

TEST_F(Gfx, OnlySizesThatFitASlotAreSnapshot)
{
    // Every size still becomes the displayed buffer; only a positive size whose line pairs fit
    // 614400 bytes is snapshot.
    struct Case {
        const char* name;
        int32_t w, h;
        bool snapshot;
    };
    // 640 x 480 x 2 is exactly 614400. A height of 481 counts as 482 lines, which is 616960 bytes
    // and too many. 0x40000001 x 4 is 4 in 32 bits, so the check must not use a wrapped product.
    static constexpr Case cases[] = {
        {"640 x 480", 640, 480, true},
        {"641 x 480", 641, 480, false},
        {"640 x 481 (a line pair more)", 640, 481, false},
        {"odd height that fits", 320, 241, true},
        {"zero width", 0, 240, false},
        {"negative height", 320, -2, false},
        {"both negative", -640, -480, false},
        {"product overflows 32 bits", 65536, 65536, false},
        {"product wraps to a small one", 0x40000001, 4, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestScreen s = make_screen(8, 8);
        // The size is changed in the bitmap's record after it was made, so the buffer address
        // stays the same and gfx_front can be compared with it.
        wr32(s.bitmap_rec + 40, uint32_t(k.w));
        wr32(s.bitmap_rec + 44, uint32_t(k.h));
        uint32_t before = gfx_snap_count();
        gfx_call("kDisplayScreen", uint32_t(s.screen));
        int fw, fh;
        EXPECT_EQ(gfx_front(&fw, &fh), s.buf);
        EXPECT_EQ(fw, k.w);
        EXPECT_EQ(fh, k.h);
        EXPECT_EQ(gfx_snap_count(), before + (k.snapshot ? 1 : 0));
        if (k.snapshot) {
            int w = 0, h = 0;
            gfx_snapshot(&w, &h);
            EXPECT_EQ(w, k.w);
            EXPECT_EQ(h, k.h);
        }
    }
}

TEST_F(Gfx, AnOddHeightKeepsTheWholeOfItsLastLine)
{
    // The last line of an odd height is the even half of a line pair: its right half lies past
    // width x height x 2 bytes, and the snapshot still holds it.
    TestScreen s = make_screen(8, 3);
    set_frame_pixel(s.buf, 8, 7, 2, 0x1357);
    set_frame_pixel(s.buf, 8, 7, 1, 0x2468);
    gfx_call("kDisplayScreen", uint32_t(s.screen));
    int w = 0, h = 0;
    const uint8_t* pix = gfx_snapshot(&w, &h);
    ASSERT_NE(pix, nullptr);
    ASSERT_EQ(h, 3);
    EXPECT_EQ(pix[32 + 28] << 8 | pix[32 + 29], 0x1357);
    EXPECT_EQ(pix[28 + 2] << 8 | pix[28 + 3], 0x2468);
}

TEST_F(Gfx, ShowingAnInvalidScreenChangesNothing)
{
    TestScreen s = make_screen(8, 8);
    // The bitmap is a real item of the wrong type and 12345 is no item. Both calls answer 0, yet
    // neither sets a front buffer nor fills a slot.
    EXPECT_EQ(gfx_call("kDisplayScreen", uint32_t(s.bitmap)), 0u);
    EXPECT_EQ(gfx_call("kDisplayScreen", 12345), 0u);
    int fw, fh;
    EXPECT_EQ(gfx_front(&fw, &fh), 0u);
    EXPECT_EQ(gfx_snap_index(), -1);
}
