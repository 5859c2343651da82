// The video player on its rig: start-up, the command loop, the play loop's fetch, pacing and
// A/V sync, the holds, fades, text and frame cels.
#include <gtest/gtest.h>

#include <random>

#include "runtime/hle.h"
#include "runtime/sched.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/os_spy.h"
#include "tests/support/picture_coder.h"
#include "tests/support/video_env.h"

// Calls a routine of the player by its guest address from the test body; returns r0.
static uint32_t call(uint32_t addr, std::initializer_list<uint32_t> args = {})
{
    GuestContext c = guest_context();
    int i = 0;
    // Arguments go into r0 onwards. Only the first four reach the routine, because the loop below
    // fills r4 to r12 with its patterns.
    for (uint32_t a : args)
        c.r[i++] = a;
    uint32_t saved[9];
    // The registers get different values, such as 0x7000 in r7, so a register that is lost or
    // restored from the wrong slot is noticed. r12 is filled but not compared: the ARM calling
    // convention lets a routine change it.
    for (int r = 4; r <= 12; r++)
        saved[r - 4] = c.r[r] = 0x1000 * uint32_t(r);
    rt_call(&c, addr);
    for (int r = 4; r <= 11; r++)
        EXPECT_EQ(c.r[r], saved[r - 4]) << "r" << r << " of " << std::hex << addr;
    // Nothing in this helper sets the stack pointer, so the check relies on guest_context()
    // handing out one with this value. A routine that pops less or more than it pushed fails here.
    EXPECT_EQ(c.r[SP], 0x3effff0u);
    return c.r[0];
}

static bool contains(const std::vector<uint32_t>& v, uint32_t x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

static int count_of(const std::vector<ReaderCall>& calls, uint32_t command)
{
    int n = 0;
    for (const ReaderCall& k : calls)
        n += k.command == command;
    return n;
}

static std::string commands(const std::vector<ReaderCall>& calls)
{
    // Joins the command numbers in call order with single spaces, so a test can compare the whole
    // talk with the reader as one string, such as "4 25 26". No calls give an empty string.
    std::string s;
    for (const ReaderCall& k : calls) {
        if (!s.empty())
            s += ' ';
        s += std::to_string(k.command);
    }
    return s;
}

// A booted rig with the player started.
struct Started {
    VideoRig rig;
    explicit Started(RigOptions opt = {}, std::vector<SoundMark> marks = {})
    {
        // The options and marks have to be in the rig before the boot, and the boot done before
        // the start. A test that must change something between those two steps therefore builds
        // its rig by hand instead of using this type.
        rig.opt = opt;
        rig.sound.marks = std::move(marks);
        std::string faults = rig_boot(rig);
        // A constructor cannot hold a fatal assertion, since those return from a void function; a
        // faulty boot is recorded and the start still runs.
        EXPECT_EQ(faults, "");
        rig_start(rig);
    }
};

// Record filter.

TEST(VideoFilter, ChecksOnlyWhatTheFilterSwitchesOnFirstFailureDecides)
{
    VideoRig rig;
    ASSERT_EQ(rig_boot(rig), "");
    struct Case {
        const char* what;
        std::vector<uint8_t> filter;  // bytes 0..12
        uint8_t type, byte8, byte10, byte11;
        uint32_t length;
        uint32_t pass;
    };
    const std::vector<uint8_t> zero(13, 0);
    // Bytes 4 to 8 of a filter switch on the checks of the type, byte 8, byte 10, byte 11 and the
    // length. Bytes 9 to 12 hold the wanted values of the first four in that order, and the wanted
    // length sits in front of the switches. This one asks for type 0x81 with a 1 in byte 8.
    const std::vector<uint8_t> mains = {0, 0, 0, 0, 1, 1, 0, 0, 0, 0x81, 1, 0, 0};
    const std::vector<uint8_t> length12 = {0, 0, 0, 12, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    const std::vector<uint8_t> bytes10_11 = {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 7, 9};
    const Case cases[] = {
        {"zero filter, any record", zero, 0x55, 9, 9, 9, 1000, 1},
        {"main's, block-coded with header byte 1", mains, 0x81, 1, 0, 0, 12, 1},
        {"main's, header byte 0", mains, 0x81, 0, 0, 0, 12, 0},
        {"main's, palette picture", mains, 0x82, 1, 0, 0, 12, 0},
        {"length equal", length12, 0x81, 0, 0, 0, 12, 1},
        {"length differs", length12, 0x81, 0, 0, 0, 13, 0},
        {"length 16 bits against a word", length12, 0x81, 0, 0, 0, 0x1000c, 1},
        {"bytes 10 and 11 equal", bytes10_11, 0x81, 0, 7, 9, 4, 1},
        {"byte 11 differs", bytes10_11, 0x81, 0, 7, 8, 4, 0},
        {"byte 10 differs", bytes10_11, 0x81, 0, 6, 9, 4, 0},
    };
    uint32_t rec = g_alloc(16, 8);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // All 13 bytes are written for each case, so a check switched on by one case cannot leak
        // into the next.
        for (size_t i = 0; i < k.filter.size(); i++)
            wr8(rig.filter + uint32_t(i), k.filter[i]);
        // Only the low 16 bits of the length go into the record, so 0x1000c is stored as 12 and
        // passes a filter that asks for 12.
        put_bytes(rec, {k.type, 0, uint8_t(k.length >> 8), uint8_t(k.length), 0, 0, 0, 1, k.byte8,
                        0, k.byte10, k.byte11});
        EXPECT_EQ(call(0x208330, {rec}), k.pass);
    }
}

// Record history.

TEST(VideoHistory, EntersEveryFetchResultAndWrapsAtTheLastEntry)
{
    VideoRig rig;
    ASSERT_EQ(rig_boot(rig), "");
    // An entry is two words, the record's second byte and its timecode, so the history spans twice
    // as many words as entries. The fill value shows whether the reset really clears them.
    for (uint32_t i = 0; i < 2 * RIG_HISTORY_ENTRIES; i++)
        wr32(rig.history + 4 * i, 0xdeadbeef);
    call(0x207ae0);
    EXPECT_EQ(rd32(rig.v + 312), rig.history);
    for (uint32_t i = 0; i < 2 * RIG_HISTORY_ENTRIES; i++)
        EXPECT_EQ(rd32(rig.history + 4 * i), 0u);
    uint32_t rec = g_alloc(16, 8);
    // A record at an odd address: the timecode is read byte by byte.
    put_bytes(rec + 1, {0x81, 5, 0, 8, 0x01, 0x02, 0x03, 0x04});
    // The fourth call passes 0, as after a fetch that brought nothing. It still uses up an entry,
    // whose two words at bytes 24 and 28 become zero.
    for (uint32_t i = 0; i < RIG_HISTORY_ENTRIES; i++)
        call(0x207b44, {i == 3 ? 0u : rec + 1});
    EXPECT_EQ(rd32(rig.v + 312), rig.history) << "wrapped after the last entry";
    EXPECT_EQ(rd32(rig.history + 0), 5u);
    EXPECT_EQ(rd32(rig.history + 4), 0x01020304u);
    EXPECT_EQ(rd32(rig.history + 24), 0u);
    EXPECT_EQ(rd32(rig.history + 28), 0u);
    // V+312 points at the entry to write next. One more call after the wrap reuses the first entry
    // and leaves the pointer 8 bytes further on.
    call(0x207b44, {0});
    EXPECT_EQ(rd32(rig.v + 312), rig.history + 8);
    EXPECT_TRUE(gi_verify(rig.img).empty());
    EXPECT_TRUE(gi_stray_writes(rig.img).empty());
}

// Grey ramps and fades.

TEST(VideoFades, GreyRampsAtFullPartAndNoLevel)
{
    VideoRig rig;
    ASSERT_EQ(rig_boot(rig), "");
    uint32_t table = g_alloc(8, 8);
    put_words(table, {0x1111, 0x2222});
    struct Case {
        uint32_t level, entry1, entry31;
    };
    // Entry i gets i / 31 of the level, rounded down: at 248 that is exactly 8 a step, while at
    // 240 entry 1 gets 240 / 31 = 7 and entry 31 the full 240.
    static constexpr Case cases[] = {{248, 8, 248}, {240, 7, 240}, {0, 0, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.level);
        rig.colours.clear();
        call(0x2086e0, {table, 2, k.level});
        ASSERT_EQ(rig.colours.size(), 2u);
        EXPECT_EQ(rig.colours[0].screen, 0x1111u);
        EXPECT_EQ(rig.colours[1].screen, 0x2222u);
        const auto& e = rig.colours[0].entries;
        EXPECT_EQ(e[0], 0u);
        // The entry's index goes in the top byte, and the multiplication repeats the grey in the
        // three channels: 8 * 0x10101 = 0x080808, so entry 1 at level 248 is 0x01080808.
        EXPECT_EQ(e[1], 1u << 24 | k.entry1 * 0x10101u);
        EXPECT_EQ(e[31], 31u << 24 | k.entry31 * 0x10101u);
        EXPECT_EQ(rig.colours[1].entries, e);
    }
    rig.colours.clear();
    call(0x2086e0, {table, uint32_t(-1), 248});
    EXPECT_TRUE(rig.colours.empty()) << "a negative count loads nothing";
}

TEST(VideoFades, AFadeOfThirtyOneStepsEndsDarkAtLevelZero)
{
    VideoRig rig;
    ASSERT_EQ(rig_boot(rig), "");
    uint32_t table = g_alloc(8, 8);
    put_words(table, {0x1111, 0x2222});
    // Starting a fade also performs its first step, so 30 further calls complete the 31. While it
    // runs V+132 is 1; at the end that word's byte drops to 0 and V+128, the dark flag, becomes 1.
    call(0x208788, {table, 1, 31});
    EXPECT_EQ(rd8(rig.v + 132), 1u);
    EXPECT_EQ(rd8(rig.v + 128), 0u);
    for (int step = 1; step < 31; step++)
        call(0x2087fc);
    ASSERT_EQ(rig.colours.size(), 31u);
    for (size_t i = 0; i < 31; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rig.colours[i].screen, 0x1111u);
        // The first step is already one notch below the full 248. The levels run 240, 232 and so
        // on, and the last, with i = 30, is 240 - 240 = 0.
        uint32_t level = 240 - 8 * uint32_t(i);
        EXPECT_EQ(rig.colours[i].entries[31] & 0xff, level);
    }
    EXPECT_EQ(rd8(rig.v + 132), 0u);
    EXPECT_EQ(rd8(rig.v + 128), 1u);
    call(0x2087fc);
    EXPECT_EQ(rig.colours.size(), 31u) << "no step after the end";
    // A fade of no steps divides by nothing: it ends dark at once.
    wr32(rig.v + 584, 0);
    wr32(rig.v + 588, 5);
    call(0x2087fc);
    EXPECT_EQ(rig.colours.back().entries[31] & 0xff, 0u);
}

// Text.

TEST(VideoText, TextLinesMoveTheCursorAndWrap)
{
    VideoRig rig;
    ASSERT_EQ(rig_boot(rig), "");
    call(0x2080d4);
    EXPECT_EQ(rd32(rig.v + 316), 16u);
    uint32_t line = g_alloc(20, 8);
    uint32_t text = guest_string("hello");
    struct Case {
        int32_t y;
        uint32_t drawn_at, next;
    };
    // A y of -1 means the cursor's own line, any other y here is taken as given and moves the
    // cursor too: drawing at 200 leaves it at 208. Lines are 8 apart, and after the one at 216 the
    // cursor goes back to 16.
    static constexpr Case cases[] = {{-1, 16, 24}, {200, 200, 208}, {-1, 208, 216}, {-1, 216, 16},
                                     {-1, 16, 24}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.y);
        rig.pens.clear();
        rig.texts.clear();
        // The words are the text, x, y and the background, then the value 0x1234. A background of
        // 0 selects the format without one.
        put_words(line, {text, 40, uint32_t(k.y), 0, 0x1234});
        call(0x208140, {line});
        // One line makes two texts because it is drawn into the bitmaps of both screens, so it
        // stays visible whichever of them is shown.
        ASSERT_EQ(rig.texts.size(), 2u);
        ASSERT_GE(rig.pens.size(), 4u);
        EXPECT_EQ(rig.pens[rig.pens.size() - 2].what, "move");
        EXPECT_EQ(rig.pens[rig.pens.size() - 2].b, k.drawn_at);
        EXPECT_EQ(rig.pens.back().a, 40u);
        EXPECT_EQ(rd32(rig.v + 316), k.next);
    }
    ASSERT_EQ(rig.sprintfs.size(), 5u);
    EXPECT_EQ(rig.sprintfs[0].format, 0x208248u) << "no background";
    put_words(line, {text, 40, uint32_t(-1), 0x7c00, 0x1234});
    call(0x208140, {line});
    EXPECT_EQ(rig.sprintfs.back().format, 0x20817cu) << "with a background";
    EXPECT_EQ(rig.sprintfs.back().arg, text);
    EXPECT_EQ(rig.sprintfs.back().dest, rig.text_buffer);

    rig.texts.clear();
    rig.pens.clear();
    // From 216 a single step wraps the cursor to 16. Two texts are drawn below, but the cursor
    // must move only once: a second step would leave it at 24.
    wr32(rig.v + 316, 216);
    call(0x208260, {77});
    EXPECT_EQ(rig.sprintfs.back().format, 0x208310u);
    EXPECT_EQ(rig.sprintfs.back().arg, 77u);
    ASSERT_EQ(rig.texts.size(), 2u);
    EXPECT_EQ(rig.texts[0].bitmap, rd32(rig.info + 40));
    EXPECT_EQ(rig.texts[1].bitmap, rd32(rig.info + 44));
    ASSERT_EQ(rig.pens.size(), 2u);
    EXPECT_EQ(rig.pens[0].b, 216u);
    EXPECT_EQ(rig.pens[1].b, 16u);
    EXPECT_EQ(rd32(rig.v + 316), 16u);
}

// Statistics text.

TEST(VideoStatistics, ThirtyFourBytesOfDigitsAndSeparators)
{
    VideoRig rig;
    ASSERT_EQ(rig_boot(rig), "");
    rig.reader.level = 12;
    rig_start(rig);
    rig_own_ports(rig);
    wr32(rig.v + 28, 345);
    wr8(rig.stats_byte1, 3);
    wr8(rig.stats_byte2, 9);
    // Two bytes more than the text needs are filled, and the check further down that they still
    // hold 0xee shows that the routine stops after its terminating zero.
    for (uint32_t i = 0; i < 36; i++)
        wr8(rig.stats_text + i, 0xee);
    call(0x207594, {uint32_t(-7), 0x00010203});
    // The fields are the reader's level, the frame count at V+28, the signed drift, the first
    // statistics byte, the low three bytes of the second argument in decimal and the second
    // statistics byte. The literals are split after \1 because an octal escape takes up to three
    // digits: "\10345" would start with the character \103.
    std::string want = std::string("012\1" "0345\1" "-007\1" "0003\1\1" "01\1" "02\1" "03\1\1" "009") +
                       '\0';
    ASSERT_EQ(want.size(), 34u);
    std::string got;
    for (uint32_t i = 0; i < 36; i++)
        got += char(rd8(rig.stats_text + i));
    EXPECT_EQ(got.substr(0, 34), want);
    EXPECT_EQ(got.substr(34), "\xee\xee");
    EXPECT_EQ(commands(rig.reader.calls), "8");
    // Numbers too long for their digits keep their low digits; a positive drift gets a plus.
    wr32(rig.v + 28, 123456);
    // The level 4321 is cut to 321, the count 123456 to 3456 and the drift 1234 to +234. The top
    // byte of the second argument, 0xff, appears nowhere; 0x3c, 0x3b and 0x3a become 60, 59 and
    // 58.
    rig.reader.level = 4321;
    call(0x207594, {1234, 0xff3c3b3a});
    got.clear();
    for (uint32_t i = 0; i < 34; i++)
        got += char(rd8(rig.stats_text + i));
    EXPECT_EQ(got, std::string("321\1" "3456\1" "+234\1" "0003\1\1" "60\1" "59\1" "58\1\1" "009") +
                       '\0');
}

// Frame cels.

TEST(VideoFrameCels, ThreeCelsOverTheDecodeBufferAndAFailedAllocationAnswersZero)
{
    Started s;
    VideoRig& rig = s.rig;
    // The reply to command 12 carries the address of the block with the cels, or 0 when the
    // allocation failed.
    uint32_t block = uint32_t(rig_command(rig, 12));
    ASSERT_NE(block, 0u);
    uint32_t buffer = rd32(rig.v + 168);
    static constexpr uint32_t lines[3] = {21, 40, 100}, cols[3] = {8, 100, 300},
                              heights[3] = {20, 64, 2}, widths[3] = {16, 120, 20};
    for (uint32_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        uint32_t cel = block + 68 * k;
        EXPECT_EQ(rd32(cel + 0), RIG_FRAME_CEL_FLAGS);
        EXPECT_EQ(rd32(cel + 4), 0u);
        EXPECT_EQ(rd32(cel + 8), buffer + lines[k] / 2 * 1280 + cols[k] * 4);
        EXPECT_EQ(rd32(cel + 12), 0u);
        EXPECT_EQ(rd32(cel + 16) >> 16, 10 + 50 * k) << "placed by MapCel";
        EXPECT_EQ(rd32(cel + 48), 0x1f001f00u);
        // The height is stored as line pairs less one, above the low six bits: 64 lines are 32
        // pairs, stored as 31. The next word holds the width less one in the same way.
        EXPECT_EQ(rd32(cel + 52), 0x40000000u | ((heights[k] >> 1) - 1) << 6 | 0x16);
        EXPECT_EQ(rd32(cel + 56), 0x013e1800u | (widths[k] - 1));
        EXPECT_EQ(rd32(cel + 60), widths[k]);
        EXPECT_EQ(rd32(cel + 64), heights[k]);
    }
    EXPECT_EQ(rd32(block + 8), buffer + 10 * 1280 + 32) << "line 21: line pair 10";
    // Slots are 68 bytes, so the bytes from 3 * 68 = 204 up to 272 are the fourth one, for which
    // there is no cel.
    for (uint32_t i = 204; i < 272; i += 4)
        EXPECT_EQ(rd32(block + i), 0u) << "the fourth slot stays zero";

    rig.opt.zeroed_alloc_fails = true;
    EXPECT_EQ(rig_command(rig, 12), 0);
}

// Start-up and the command loop.

TEST(VideoStart, StartUpOrderFirstShowAndTheReadySignal)
{
    VideoRig rig;
    ASSERT_EQ(rig_boot(rig), "");
    // The spy goes in after the boot and before the start, so the list holds the calls of the
    // start-up and not those of the boot.
    os_spy({"AllocSignal", "CreateSizedItem", "CreateScreenGroup", "kDisplayScreen", "SendSignal"});
    rig_start(rig);
    std::vector<std::string> names;
    // The video thread's calls: from its first signal on, without the fake sound and reader's.
    bool begun = false;
    for (const SpyCall& k : os_spy_calls()) {
        begun |= k.name == "AllocSignal";
        if (!begun || k.name == "kprintf" || (k.name == "CreateSizedItem" && k.r[0] == 0x105))
            continue;
        // The item type, which the call gets in r0, is joined to the name in hex, so the order of
        // the different kinds of items can be compared as well.
        names.push_back(k.name == "CreateSizedItem" ? strprintf("Create%x", k.r[0]) : k.name);
    }
    // Ports, message, small message, cue, the screens, the two IOReqs, the first show, ready.
    std::vector<std::string> want = {"AllocSignal",       "Create10a",   "AllocSignal", "Create10a",
                                     "Create109",         "Create109",   "Create405",
                                     "CreateScreenGroup", "Create10e",   "Create10e",
                                     "kDisplayScreen",    "SendSignal"};
    EXPECT_EQ(names, want);
    EXPECT_EQ(os_spy_calls_of("SendSignal").front().r[1], rig.start_mask);
    // Screen 0 filled, copied to screen 1, the decode buffer filled.
    uint32_t buf0 = rd32(rd32(rig.info + 64) + 36), buf1 = rd32(rd32(rig.info + 68) + 36);
    ASSERT_EQ(rig.pages.size(), 5u) << "the two reset clears follow";
    EXPECT_FALSE(rig.pages[0].copy);
    EXPECT_EQ(rig.pages[0].dest, buf0);
    // 75 pages of 2048 bytes are 153600 bytes, one frame of 320 x 240 pixels at two bytes each.
    EXPECT_EQ(rig.pages[0].pages, 75u);
    EXPECT_TRUE(rig.pages[1].copy);
    EXPECT_EQ(rig.pages[1].dest, buf1);
    EXPECT_EQ(rig.pages[1].src_or_value, buf0);
    EXPECT_EQ(rig.pages[2].dest, rd32(rig.v + 168));
    EXPECT_EQ(rd32(rig.info + 0), 2u);
    ASSERT_EQ(rig.shows.size(), 1u);
    EXPECT_EQ(rig.shows[0].screen, rd32(rig.info + 16)) << "V+124 was 0: screen 0 shown";
    // V+124 names the back screen, the one to be shown next. Showing screen 0 turns it to 1, and
    // later tests rely on that value after start-up.
    EXPECT_EQ(rd32(rig.v + 124), 1u);
    // The comparison is signed so that a negative error code left by a failed creation fails too,
    // not only a zero.
    for (uint32_t off : {0u, 4u, 16u, 20u, 24u, 144u, 148u})
        EXPECT_GT(int32_t(rd32(rig.v + off)), 0) << "V+" << off;
    EXPECT_EQ(rd32(rig.v + 316), 16u);
    EXPECT_TRUE(rig.reports.empty());
    EXPECT_TRUE(gi_verify(rig.img).empty());
}

TEST(VideoStart, NoReadySignalWithoutATaskAndTheImagesBackScreen)
{
    RigOptions opt;
    opt.start_signal = false;
    // With 1 in the image the first show takes the second screen and turns the word to 0, so
    // start-up has to read it rather than assume screen 0.
    opt.back_screen = 1;
    VideoRig rig;
    rig.opt = opt;
    ASSERT_EQ(rig_boot(rig), "");
    os_spy({"SendSignal"});
    rig_start(rig);
    EXPECT_TRUE(os_spy_calls_of("SendSignal").empty());
    ASSERT_EQ(rig.shows.size(), 1u);
    EXPECT_EQ(rig.shows[0].screen, rd32(rig.info + 20));
    EXPECT_EQ(rd32(rig.v + 124), 0u);
}

TEST(VideoCommands, IdleRepliesAndTheCommandsThatGetNone)
{
    Started s;
    VideoRig& rig = s.rig;
    // The back screen number changes with a show, so comparing it afterwards tells whether a
    // command showed anything. Of the commands here only 5 does.
    uint32_t before = rd32(rig.v + 124);
    for (uint32_t command : {1u, 4u, 10u, 8u, 3u}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(rig_command(rig, command, 0x1234), 0);
    }
    EXPECT_EQ(rd32(rig.v + 124), before) << "nothing was shown";
    EXPECT_EQ(rig_command(rig, 5), 0);
    EXPECT_EQ(rd32(rig.v + 124), 1 - before);
    // Unknown commands are printed and never replied.
    for (uint32_t command : {0u, 14u, 99u}) {
        SCOPED_TRACE(command);
        // The message is sent without waiting, and a result of -1 then means that no reply came
        // within the time given. An unknown command therefore keeps its sender waiting, while the
        // loop itself goes on.
        rig_send(rig, command, 0);
        EXPECT_EQ(rig_reply(rig, 200000), -1);
        EXPECT_EQ(rig_kprintf_formats().back(), 0x205954u);
        EXPECT_EQ(rig_kprintf_args().back(), 0x205934u);
    }
    // A message that is not small gets no reply either.
    GuestContext c = guest_context();
    int plain = new_kernel_item(&c, 9, {{2, 100}, {10, uint32_t(rig.main_port)}});
    os_call(&c, "SendMsg", {rd32(rig.v + 4), uint32_t(plain), 2, 0});
    EXPECT_EQ(rig_reply(rig, 200000), -1);
    EXPECT_EQ(rig_kprintf_args().back(), 0x205970u);
    // The loop still serves commands.
    EXPECT_EQ(rig_command(rig, 4), 0);
    EXPECT_TRUE(rig.reader.calls.empty());
}

TEST(VideoCommands, TheFilterCommandCopiesSixteenBytes)
{
    Started s;
    VideoRig& rig = s.rig;
    uint32_t block = g_alloc(16, 8);
    for (uint32_t i = 0; i < 16; i++)
        wr8(block + i, 0x10 + i);
    EXPECT_EQ(rig_command(rig, 11, block), 0);
    for (uint32_t i = 0; i < 16; i++)
        EXPECT_EQ(rd8(rig.filter + i), 0x10 + i);
}

TEST(VideoCommands, AMarkKeptByThePauseHoldIsServedBeforeThePortIsRead)
{
    Started s;
    VideoRig& rig = s.rig;
    GuestContext c = guest_context();
    // The hold will keep the rig's own message together with the mark, so a second message is
    // needed to carry the command that ends the hold.
    int other = new_kernel_item(&c, 9, {{11, 8}, {10, uint32_t(rig.main_port)}});
    EXPECT_EQ(rig_command(rig, 13), 0) << "the hold replies itself";
    uint32_t mark = g_alloc(8, 8);
    put_words(mark, {100, 7});
    rig_send(rig, 1, mark);
    EXPECT_EQ(rig_reply(rig, 100000), -1) << "the hold keeps the mark";
    os_call(&c, "SendMsg", {rd32(rig.v + 4), uint32_t(other), 10, 0});
    // Both come back: the end of the hold, then the kept mark, which the idle loop replies.
    int first = 0, second = 0;
    // The first message to come back fills the first variable and the next one the second. The
    // order matters: the command that ended the hold has to be replied before the mark that was
    // kept during it.
    ASSERT_TRUE(rig_until([&] {
        int m = int(os_call(&c, "GetMsg", {uint32_t(rig.main_port)}));
        if (m > 0)
            (first ? second : first) = m;
        return second != 0;
    }));
    EXPECT_EQ(first, other);
    EXPECT_EQ(second, rig.main_msg);
}

// The play loop.

static std::vector<uint32_t> show_times(const VideoRig& rig, size_t from = 1)
{
    std::vector<uint32_t> t;
    // By default the list starts at index 1, because show 0 belongs to start-up and not to a
    // played frame.
    for (size_t i = from; i < rig.shows.size(); i++)
        t.push_back(rig.shows[i].audio_time);
    return t;
}

// VBL counts since the rig's boot.
static std::vector<uint32_t> show_vbls(const VideoRig& rig, size_t from = 1)
{
    std::vector<uint32_t> t;
    for (size_t i = from; i < rig.shows.size(); i++)
        t.push_back(rig.shows[i].vbl - rig.vbl0);
    return t;
}

// The stream is played out: the last fetch parks at the end, and the stop ends play with the
// video-ended signal.
static void finish(VideoRig& rig)
{
    // Both conditions are needed: the fetch is parked and no record is left to hand out. A failed
    // wait returns from this helper only, so the calling test goes on with its own checks.
    ASSERT_TRUE(rig_until([&] { return rig.reader.parked != 0 && rig.reader.records.empty(); }));
    EXPECT_EQ(rig_command(rig, 4), 0);
    EXPECT_TRUE(rig_ended(rig));
}

TEST(VideoSync, SleepsOnlyForADeadlineLessThanHalfTheThresholdAhead)
{
    struct Case {
        const char* what;
        int32_t ahead;  // deadline minus the mark's arrival
        bool sleeps;
    };
    static constexpr Case cases[] = {
        {"P/2 - 1 ahead", int32_t(RIG_THRESHOLD / 2 - 1), true},
        {"P/2 ahead", int32_t(RIG_THRESHOLD / 2), false},
        {"already passed", -5, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A mark is its arrival time, its deadline and its timecode. The record has timecode 5 as
        // well, so the frame meets its own mark and only the distance to the deadline decides.
        const uint32_t at = 100;
        Started s({}, {{at, uint32_t(int32_t(at) + k.ahead), 5}});
        VideoRig& rig = s.rig;
        rig_add_record(rig, rig_record(5));
        EXPECT_EQ(rig_play(rig, -1, 20, -4), 0);
        ASSERT_TRUE(rig_until([&] { return rig.shows.size() == 2; }));
        EXPECT_EQ(rig.sleeps.size(), k.sleeps ? 1u : 0u);
        // A sleeping player shows at the deadline. Otherwise it shows on the mark's arrival, so a
        // deadline of 95 for a mark that came at 100 gives a show at 100.
        uint32_t shown = k.sleeps ? at + uint32_t(k.ahead) : at;
        EXPECT_EQ(show_times(rig), std::vector<uint32_t>{shown});
        ASSERT_EQ(rig.sound.replies.size(), 1u);
        EXPECT_EQ(rig.sound.replies[0].replied_at, at) << "replied before the sleep";
        EXPECT_EQ(rd32(rig.v + 28), 1u);
    }
}

TEST(VideoSync, AnEarlierMarkIsPrintedAndWaitedPastALaterOneShowsAtOnce)
{
    // The frame has timecode 5. Mark 4 lies before it, so it is printed and replied and the player
    // waits on. Mark 6 lies after it, which means the frame is late: it shows at 110 without
    // regard to the deadline of 300.
    Started s({}, {{100, 100, 4}, {110, 300, 6}});
    VideoRig& rig = s.rig;
    rig_add_record(rig, rig_record(5));
    rig_play(rig, -1, 20, -4);
    ASSERT_TRUE(rig_until([&] { return rig.shows.size() == 2; }));
    EXPECT_EQ(show_times(rig), std::vector<uint32_t>{110});
    EXPECT_TRUE(rig.sleeps.empty());
    auto formats = rig_kprintf_formats();
    auto args = rig_kprintf_args();
    auto at = std::find(formats.begin(), formats.end(), 0x206dbcu);
    ASSERT_NE(at, formats.end());
    EXPECT_EQ(args[size_t(at - formats.begin())], 5u) << "the frame's timecode";
    ASSERT_EQ(rig.sound.replies.size(), 2u);
    EXPECT_EQ(rig.sound.replies[0].replied_at, 100u);
}

static int32_t drift_of(const std::string& stats)
{
    // The level takes four bytes and the count five, separators included, so the sign of the drift
    // is byte 9 and its three digits follow. The sign is applied separately.
    int32_t v = std::stoi(stats.substr(10, 3));
    return stats[9] == '-' ? -v : v;
}

TEST(VideoSync, DriftAgainstTheNominalRateFromTheFirstFrame)
{
    // Marks of later timecodes arrive just after VBL 100, 104, 109 and 113: each shows at once.
    std::vector<SoundMark> marks;
    // Audio time runs at four ticks to a VBL, so 4 * 104 + 1 = 417 falls just after VBL 104. The
    // marks' timecodes start at 100, later than any of the four frames, which makes the frames
    // late and shows them at once.
    uint32_t vbls[4] = {100, 104, 109, 113};
    for (uint32_t i = 0; i < 4; i++)
        marks.push_back({4 * vbls[i] + 1, 0, 100 + i});
    Started s({}, marks);
    VideoRig& rig = s.rig;
    // A 1 in V+32 switches on the statistics line, which carries the drift that this test reads
    // back.
    wr8(rig.v + 32, 1);
    for (uint32_t tc = 1; tc <= 4; tc++)
        rig_add_record(rig, rig_record(tc));
    rig_play(rig, -1, 20, -4);
    ASSERT_TRUE(rig_until([&] { return rig.shows.size() == 5; }));
    EXPECT_EQ(show_vbls(rig), (std::vector<uint32_t>{100, 104, 109, 113}));
    ASSERT_EQ(rig.texts.size(), 4u);
    // At four VBLs a frame from the first show at 100, the frames are due at 100, 104, 108 and
    // 112. The real shows give drifts of 0, 0, 1 and 1. A line is written before its own frame is
    // shown, so the lines read 0, 0, 0 and 1.
    std::vector<int32_t> drifts;
    for (const TextCall& t : rig.texts)
        drifts.push_back(drift_of(t.bytes));
    // Each line shows the drift of the frame before it.
    EXPECT_EQ(drifts, (std::vector<int32_t>{0, 0, 0, 1}));
    EXPECT_EQ(rig.texts[0].text, rig.stats_text);
    EXPECT_EQ(rig.texts[0].bitmap, rd32(rig.info + 44)) << "the back screen of the first frame";
    EXPECT_EQ(count_of(rig.reader.calls, 8), 4);
}

TEST(VideoFreeRun, WaitsVblsPerFrameAndShowsALateFrameAtOnce)
{
    Started s;
    VideoRig& rig = s.rig;
    wr8(rig.v + 32, 1);
    ASSERT_TRUE(rig_until([&] { return rig_vbl() - rig.vbl0 >= 500; }));
    rig_add_record(rig, rig_record(1));
    rig_add_record(rig, rig_record(2));
    EXPECT_EQ(rig_play(rig, -1, 20, 2), 0);
    // With two VBLs a frame the third is due at 504, but its record comes only at 507.
    ASSERT_TRUE(rig_until([&] { return rig_vbl() - rig.vbl0 >= 507; }));
    rig_add_record(rig, rig_record(3));
    ASSERT_TRUE(rig_until([&] { return rig.shows.size() == 4; }));
    rig_add_record(rig, rig_record(4));
    ASSERT_TRUE(rig_until([&] { return rig.shows.size() == 5; }));
    // The first frame has nothing to wait for, and the second waits its two VBLs. The third comes
    // three VBLs late and the fourth, due at 506, is late too, so both show at 507. That is why
    // only one wait is recorded.
    EXPECT_EQ(show_vbls(rig), (std::vector<uint32_t>{500, 502, 507, 507}));
    EXPECT_EQ(rig.vbl_waits, (std::vector<uint32_t>{2}));
    ASSERT_EQ(rig.texts.size(), 4u);
    EXPECT_EQ(drift_of(rig.texts[3].bytes), 3) << "the late frame's drift";
    // The stream has nothing more: the parked fetch ends play on a stop.
    EXPECT_EQ(rig_command(rig, 4), 0);
    EXPECT_TRUE(rig_ended(rig));
}

TEST(VideoPlay, TheReplyComesBeforeTheFirstFetchAndTheCountStartsAtZero)
{
    Started s;
    VideoRig& rig = s.rig;
    wr32(rig.v + 28, 55);
    // The screen words are replaced by the frame buffers only where they hold 1.
    wr32(rig.v + 264, 1);
    wr32(rig.v + 268, 5);
    rig_add_record(rig, rig_record(1));
    EXPECT_EQ(rig_play(rig, -1, 20, 0), 0);
    finish(rig);
    ASSERT_FALSE(rig.reader.calls.empty());
    EXPECT_EQ(rig.reader.calls[0].command, 4u);
    EXPECT_EQ(rig.reader.calls[0].arg, 1u) << "the first fetch parks";
    EXPECT_TRUE(rig.reader.calls[0].main_replied) << "the play was replied first";
    EXPECT_EQ(rig.reader.calls[0].frames, 0u);
    EXPECT_EQ(rd32(rig.v + 28), 1u);
    // The first fetch brings the record, which is released with 6. The second finds nothing and so
    // completes the frame, and after the show the next fetch parks. The stop then adds the abort,
    // 25, and the cancel, 26.
    EXPECT_EQ(commands(rig.reader.calls), "4 6 4 4 25 26");
    // V+264 held 1 and becomes the address of screen 0's frame buffer. V+268 held 5, which is not
    // the placeholder, and has to survive the play.
    EXPECT_EQ(rd32(rig.v + 264), rd32(rd32(rig.info + 64) + 36));
    EXPECT_EQ(rd32(rig.v + 268), 5u);
}

TEST(VideoPlay, RecordsOfOneTimecodeMakeOneFrame)
{
    RigOptions opt;
    opt.stand_in_decoder = true;
    Started s(opt);
    VideoRig& rig = s.rig;
    uint32_t a = rig_add_record(rig, rig_record(7));
    uint32_t b = rig_add_record(rig, rig_record(7));
    size_t copies_before = rig.pages.size();
    rig_play(rig, -1, 20, 0);
    finish(rig);
    uint32_t back = rd32(rd32(rig.info + 64 + 4 * 1) + 36);  // V+124 was 1 after start-up
    // The first record of a frame is decoded into the decode buffer, which is then copied to the
    // back screen. The second has the same timecode and is decoded straight into the back screen,
    // so there is one copy for two records.
    EXPECT_EQ(rig.decodes, (std::vector<uint32_t>{rd32(rig.v + 168), back}));
    int copies = 0;
    for (size_t i = copies_before; i < rig.pages.size(); i++)
        copies += rig.pages[i].copy;
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(rig.shows.size(), 2u);
    EXPECT_EQ(rd32(rig.v + 28), 1u);
    EXPECT_EQ(rig.reader.released, (std::vector<uint32_t>{a, b}));
    // History: both records, then the empty fetches.
    EXPECT_EQ(rd32(rig.history + 4), 7u);
    // Entries are 8 bytes with the timecode in their second word, so the second record's timecode
    // is at 8 + 4 = 12.
    EXPECT_EQ(rd32(rig.history + 12), 7u);
    EXPECT_TRUE(gi_verify(rig.img).empty());
    EXPECT_TRUE(gi_stray_writes(rig.img).empty());
}

TEST(VideoPlay, ModeBytesPickTheOverlayListAndTheFirstClear)
{
    struct Case {
        uint8_t a, b;
        int list;
        bool cleared;
    };
    // The second byte outranks the first: with both set the list is 2, the same as with the second
    // alone. The decode buffer is cleared only when both are 0.
    static constexpr Case cases[] = {{0, 0, 0, true}, {1, 0, 1, false}, {0, 1, 2, false},
                                     {1, 1, 2, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.a) * 10 + k.b);
        RigOptions opt;
        opt.stand_in_decoder = true;
        Started s(opt);
        VideoRig& rig = s.rig;
        wr8(rig.mode_a, k.a);
        wr8(rig.mode_b, k.b);
        rig_add_record(rig, rig_record(1));
        rig_add_record(rig, rig_record(2));
        size_t pages_before = rig.pages.size();
        rig_play(rig, 4, 30, 0);
        finish(rig);
        ASSERT_EQ(rig.cels.size(), 2u);
        EXPECT_EQ(rig.cels[0].ccb, rig.list[k.list]);
        int fills = 0;
        // Only fills of the decode buffer itself count, and only those since the play began, so
        // the clears of start-up do not disturb the result. Two records are played, which shows
        // that the second does not clear again.
        for (size_t i = pages_before; i < rig.pages.size(); i++)
            fills += !rig.pages[i].copy && rig.pages[i].dest == rd32(rig.v + 168);
        EXPECT_EQ(fills, k.cleared ? 1 : 0) << "cleared once per play";
    }
}

TEST(VideoPlay, FadeRequestsAreTakenOncePerShownFrame)
{
    RigOptions opt;
    opt.stand_in_decoder = true;
    Started s(opt);
    VideoRig& rig = s.rig;
    // V+136 asks for a fade. The player takes the request with the next frame and clears the byte;
    // without that the fade would start again with the following frame and stay at its first
    // level.
    wr8(rig.v + 136, 1);
    for (uint32_t tc = 1; tc <= 3; tc++)
        rig_add_record(rig, rig_record(tc));
    rig_play(rig, -1, 20, 0);
    finish(rig);
    EXPECT_EQ(rd8(rig.v + 136), 0u);
    // The entries come in pairs, one for each screen, so indexes 0, 2 and 4 are the three frames.
    // Three steps do not finish the fade, and V+132 is therefore still 1.
    ASSERT_EQ(rig.colours.size(), 6u) << "three frames of the fade on two screens";
    EXPECT_EQ(rig.colours[0].entries[31] & 0xff, 240u);
    EXPECT_EQ(rig.colours[2].entries[31] & 0xff, 232u);
    EXPECT_EQ(rig.colours[4].entries[31] & 0xff, 224u);
    EXPECT_EQ(rd8(rig.v + 132), 1u);
    // A fade reset clears the screens and ends the fade.
    wr8(rig.v + 140, 1);
    rig_add_record(rig, rig_record(4));
    rig_play(rig, -1, 20, 0);
    finish(rig);
    // A reset brings the grey ramp back to the full 248, whatever level the fade had reached, and
    // both the fading flag and the request itself are cleared.
    EXPECT_EQ(rig.colours.back().entries[31] & 0xff, 248u);
    EXPECT_EQ(rd8(rig.v + 132), 0u);
    EXPECT_EQ(rd8(rig.v + 140), 0u);
}

// Stops and holds.

TEST(VideoStop, AStopEndsAParkedFetchWhetherTheReaderHoldsItOrNot)
{
    for (bool more_coming : {false, true}) {
        SCOPED_TRACE(more_coming);
        Started s;
        VideoRig& rig = s.rig;
        rig.reader.more_coming = more_coming;
        rig_play(rig, -1, 20, -4);
        ASSERT_TRUE(rig_until([&] { return rig.reader.parked != 0; }));
        EXPECT_EQ(rig_command(rig, 4), 0) << "the stop is replied";
        EXPECT_TRUE(rig_ended(rig)) << "video ended";
        // No record ever came, so the talk is one parked fetch, the abort and the cancel. The
        // cancel must reach a request that is really pending, otherwise the player would wait for
        // it without end.
        EXPECT_EQ(commands(rig.reader.calls), "4 25 26");
        EXPECT_EQ(rig.reader.calls[2].arg, rd32(rig.v + 20)) << "the cancel names the request";
        EXPECT_EQ(rig.reader.parked, 0);
        EXPECT_TRUE(rig.reports.empty());
        EXPECT_EQ(rig_command(rig, 10), 0) << "idle again";
    }
}

TEST(VideoStop, AStopWhilePacingEndsPlayWithoutAbortOrSignal)
{
    Started s;
    VideoRig& rig = s.rig;
    rig_add_record(rig, rig_record(1));
    rig_play(rig, -1, 20, -4);
    // Three calls are a fetch, a release and an empty fetch: the frame is complete. The rig has no
    // sound marks, so from here the player waits for one that never comes.
    ASSERT_TRUE(rig_until([&] { return rig.reader.calls.size() == 3; }));
    rig_run(50000);
    EXPECT_EQ(rig_command(rig, 4), 0);
    // With no fetch pending there is nothing to abort, and the video-ended signal stays out as
    // well. The single show is the one from start-up: the waiting frame is dropped.
    EXPECT_FALSE(rig_ended(rig));
    EXPECT_EQ(count_of(rig.reader.calls, 25), 0);
    EXPECT_EQ(rig.shows.size(), 1u);
}

TEST(VideoStop, ThirtyStopsLeaveTheSignalsAsTheyWere)
{
    Started s;
    VideoRig& rig = s.rig;
    rig.reader.more_coming = true;
    // The player needs a signal for its waits, and a task has only a limited set of them.
    // Comparing the mask before and after 30 rounds shows up a signal that a stop fails to give
    // back.
    uint32_t signals = rig_video_signals(rig);
    for (int i = 0; i < 30; i++) {
        SCOPED_TRACE(i);
        rig_play(rig, -1, 20, -4);
        ASSERT_TRUE(rig_until([&] { return rig.reader.parked != 0; }));
        ASSERT_EQ(rig_command(rig, 4), 0);
        ASSERT_TRUE(rig_ended(rig));
    }
    EXPECT_EQ(rig_video_signals(rig), signals);
    EXPECT_TRUE(rig.reports.empty());
    EXPECT_FALSE(contains(rig_kprintf_formats(), 0x207a2c));
}

TEST(VideoHold, APauseHoldInAFetchKeepsTheMarkUntilItEnds)
{
    Started s;
    VideoRig& rig = s.rig;
    GuestContext c = guest_context();
    int other = new_kernel_item(&c, 9, {{11, 8}, {10, uint32_t(rig.main_port)}});
    rig_play(rig, -1, 20, -4);
    ASSERT_TRUE(rig_until([&] { return rig.reader.parked != 0; }));
    EXPECT_EQ(rig_command(rig, 13), 0) << "the hold replies itself";
    uint32_t now = rig_audio_time();
    // The marks have to be set before the sound starts. This one arrives two ticks from now, and
    // the run below goes on long enough for it to reach the player during the hold.
    rig.sound.marks = {{now + 2, now + 1000, 1}};
    rig_start_sound(rig);
    rig_run(200000);
    EXPECT_TRUE(rig.sound.replies.empty()) << "held during the hold";
    ASSERT_FALSE(rig.cels.empty());
    EXPECT_EQ(rig.cels.back().ccb, rig.pause_cel);
    uint32_t ended_at = rig_audio_time();
    os_call(&c, "SendMsg", {rd32(rig.v + 4), uint32_t(other), 10, 0});
    ASSERT_TRUE(rig_until([&] { return rig.sound.replies.size() == 1; }));
    // The kept mark is replied only after the hold is over, so the sound player stands still for
    // as long as the picture does.
    EXPECT_GE(rig.sound.replies[0].replied_at, ended_at);
    // The record arrives: the kept mark is the frame's, no other mark is needed.
    rig_add_record(rig, rig_record(1));
    ASSERT_TRUE(rig_until([&] { return rig.shows.size() == 2; }));
    EXPECT_EQ(rig.sound.replies.size(), 1u);
    EXPECT_EQ(commands(rig.reader.calls), "4 6 4 4");
}

TEST(VideoHold, APauseHoldInPacingHandsItsMarkToTheFrame)
{
    Started s;
    VideoRig& rig = s.rig;
    GuestContext c = guest_context();
    int other = new_kernel_item(&c, 9, {{11, 8}, {10, uint32_t(rig.main_port)}});
    rig_add_record(rig, rig_record(1));
    rig_play(rig, -1, 20, -4);
    // After the fetch, the release and the empty fetch the player is in its pacing wait, so the
    // hold starts there and not inside a fetch as in the test before.
    ASSERT_TRUE(rig_until([&] { return rig.reader.calls.size() == 3; }));
    EXPECT_EQ(rig_command(rig, 13), 0);
    uint32_t now = rig_audio_time();
    rig.sound.marks = {{now + 2, now + 1000, 1}};
    rig_start_sound(rig);
    rig_run(200000);
    EXPECT_TRUE(rig.sound.replies.empty());
    EXPECT_EQ(rig.shows.size(), 1u);
    os_call(&c, "SendMsg", {rd32(rig.v + 4), uint32_t(other), 10, 0});
    ASSERT_TRUE(rig_until([&] { return rig.shows.size() == 2; }));
    // The frame shows although the sound sent a single mark: the one kept by the hold was passed
    // on. A player that dropped it would wait for another and never show the frame.
    EXPECT_EQ(rig.sound.replies.size(), 1u);
}

TEST(VideoHold, HoldCelsRiseTwentyLinesInModeBAndCommandsInAHold)
{
    for (bool mode_b : {false, true}) {
        SCOPED_TRACE(mode_b);
        Started s;
        VideoRig& rig = s.rig;
        wr8(rig.mode_b, mode_b);
        GuestContext c = guest_context();
        int other = new_kernel_item(&c, 9, {{11, 8}, {10, uint32_t(rig.main_port)}});
        EXPECT_EQ(rig_command(rig, 13), 0);
        ASSERT_EQ(rig.cels.size(), 1u);
        // The position has its whole lines in the upper half-word. Mode B draws the cel at 100 -
        // 20 = 80, and the next check wants 100 in the cel again, so the lift must not pile up
        // from one hold to the next.
        EXPECT_EQ(rig.cels[0].ypos, uint32_t(mode_b ? 80 : 100) << 16);
        EXPECT_EQ(rd32(rig.pause_cel + 20), 100u << 16);
        // V+124 names the back screen, so 1 minus it is the one on display. A cel drawn on the
        // back screen would not be seen, since a hold shows nothing new.
        EXPECT_EQ(rig.cels[0].bitmap, rd32(rig.info + 40 + 4 * (1 - rd32(rig.v + 124))))
            << "drawn on the displayed screen";
        // Both screens are set to the full level of 248, so the pause cel can be seen even if a
        // fade had darkened the picture.
        ASSERT_EQ(rig.colours.size(), 2u);
        EXPECT_EQ(rig.colours[0].entries[31] & 0xff, 248u);
        // In the hold: clear screens and text lines are served, anything else reported and
        // replied.
        size_t pages = rig.pages.size();
        EXPECT_EQ(rig_command(rig, 3), 0);
        EXPECT_EQ(rig.pages.size(), pages + 2);
        EXPECT_EQ(rig_command(rig, 5), 0);
        // Showing a screen is not served in a hold: the command is reported with -1 and still
        // replied, so its sender does not hang.
        EXPECT_EQ(rig.reports, std::vector<uint32_t>{uint32_t(-1)});
        EXPECT_EQ(rig.shows.size(), 1u) << "not shown in a hold";
        uint32_t line = g_alloc(20, 8);
        put_words(line, {guest_string("paused"), 8, 100, 0, 0x7fff});
        EXPECT_EQ(rig_command(rig, 6, line), 0);
        EXPECT_EQ(rig.texts.size(), 2u);
        os_call(&c, "SendMsg", {rd32(rig.v + 4), uint32_t(other), 10, 0});
        EXPECT_EQ(rig_reply(rig), 0);
        EXPECT_EQ(rig_command(rig, 5), 0) << "idle again";
        EXPECT_EQ(rig.shows.size(), 2u);
    }
}

TEST(VideoHold, TheOverlayHoldLightsFadingOrDarkScreensAndRepliesEverything)
{
    struct Case {
        uint8_t fading, dark;
        std::vector<uint32_t> levels;
    };
    // The levels come in pairs for the two screens. With neither flag set no colours are loaded. A
    // running fade is lifted to 248 for the hold. Dark screens are lifted as well and put back to
    // 0 when the hold ends, so the darkness outlasts it.
    const Case cases[] = {{0, 0, {}}, {1, 0, {248, 248}}, {0, 1, {248, 248, 0, 0}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.fading) * 10 + k.dark);
        Started s;
        VideoRig& rig = s.rig;
        wr8(rig.v + 132, k.fading);
        wr8(rig.v + 128, k.dark);
        EXPECT_EQ(rig_command(rig, 9), 0);
        ASSERT_EQ(rig.cels.size(), 1u);
        EXPECT_EQ(rig.cels[0].ccb, rig.overlay_cel);
        uint32_t mark = g_alloc(8, 8);
        EXPECT_EQ(rig_command(rig, 1, mark), 0) << "a mark is replied in the overlay hold";
        // Unlike the pause hold, this one does not keep a mark. It is replied at once and reported
        // as an unexpected command.
        EXPECT_EQ(rig.reports.size(), 1u);
        EXPECT_EQ(rig_command(rig, 10), 0);
        std::vector<uint32_t> levels;
        for (const ColoursCall& cc : rig.colours)
            levels.push_back(cc.entries[31] & 0xff);
        EXPECT_EQ(levels, k.levels);
    }
}

// The mends of the sync marks.

TEST(VideoMarks, MarksAtAParkedEndOfStreamAreRepliedAtOnce)
{
    Started s;
    VideoRig& rig = s.rig;
    rig_play(rig, -1, 20, -4);
    ASSERT_TRUE(rig_until([&] { return rig.reader.parked != 0; }));
    uint32_t now = rig_audio_time();
    // The marks lie 16 ticks apart, four VBLs at four ticks each. With no frame left to pace,
    // holding one back would stop the sound for good.
    rig.sound.marks = {{now + 10, now + 10, 1}, {now + 26, now + 26, 1}, {now + 42, now + 42, 1}};
    rig_start_sound(rig);
    ASSERT_TRUE(rig_until([&] { return rig.sound.done; }));
    for (const SoundReply& r : rig.sound.replies)
        EXPECT_EQ(r.replied_at, r.sent_at);
    EXPECT_EQ(rig.shows.size(), 1u);
    EXPECT_EQ(rig_command(rig, 4), 0);
    EXPECT_TRUE(rig_ended(rig));
}

TEST(VideoMarks, APictureFreedOnlyAfterItsMarkIsRepliedStillPlays)
{
    // The reader hands out picture n only once the sound player has had the reply to mark n:
    // the picture lies after its timecode's audio.
    std::vector<SoundMark> marks;
    for (uint32_t tc = 1; tc <= 4; tc++)
        marks.push_back({200 + 16 * tc, 200 + 16 * tc + 8, tc});
    VideoRig rig;
    rig.sound.marks = marks;
    ASSERT_EQ(rig_boot(rig), "");
    // This goes between the boot and the start, as do the records below, which is why the test
    // does not use Started.
    rig.reader.gate_lag = 1;
    for (uint32_t tc = 1; tc <= 4; tc++)
        rig_add_record(rig, rig_record(tc));
    rig_start(rig);
    rig_play(rig, -1, 20, -4);
    ASSERT_TRUE(rig_until([&] { return rig.shows.size() == 5; }));
    ASSERT_EQ(rig.sound.replies.size(), 4u);
    for (uint32_t i = 0; i < 4; i++) {
        // The reply has to go out before the picture is there: the picture waits for the reply, so
        // a player that kept the mark until it had a picture would block both sides.
        EXPECT_EQ(rig.sound.replies[i].replied_at, rig.sound.replies[i].sent_at);
        // The mark is remembered after its reply, and its deadline, 8 ticks on, still times the
        // show. Index 0 is the start-up show, hence the 1 added.
        EXPECT_EQ(rig.shows[1 + i].audio_time, marks[i].deadline) << "shown at its deadline";
    }
}

// A failed display and refused pictures.

TEST(VideoDisplay, AFailedDisplayIsReportedAndNothingIsFilledDecodedOrCopied)
{
    RigOptions opt;
    opt.display_fails = true;
    VideoRig rig;
    rig.opt = opt;
    ASSERT_EQ(rig_boot(rig), "");
    // Guard low memory, where the frame buffers of a missing display would point.
    for (uint32_t a = 0x100; a < 0x100000; a += 4)
        wr32(a, 0xa5a5a5a5);
    rig_start(rig);
    EXPECT_TRUE(contains(rig.reports, 0));
    auto formats = rig_kprintf_formats();
    auto args = rig_kprintf_args();
    ASSERT_FALSE(formats.empty());
    EXPECT_EQ(formats[0], 0x205f78u);
    EXPECT_EQ(args[0], 0x205f58u);
    // Without a display there is no decode buffer, and the zero here is what the fills, copies and
    // decodes have to test before they write.
    EXPECT_EQ(rd32(rig.v + 168), 0u);
    for (uint32_t tc = 1; tc <= 3; tc++)
        rig_add_record(rig, rig_record(tc));
    rig_play(rig, -1, 20, 0);
    finish(rig);
    EXPECT_EQ(rig_command(rig, 3), 0);
    EXPECT_TRUE(rig.pages.empty());
    EXPECT_EQ(rd32(rig.v + 28), 3u) << "counted";
    // The start-up show and three frames. Timing, counting and releasing go on without a buffer,
    // so the stream still runs to its end.
    EXPECT_EQ(rig.shows.size(), 4u) << "shown";
    EXPECT_EQ(rig.reader.released.size(), 3u);
    uint32_t changed = 0;
    for (uint32_t a = 0x100; a < 0x100000; a += 4)
        changed += rd32(a) != 0xa5a5a5a5;
    EXPECT_EQ(changed, 0u);
}

static std::vector<uint8_t> coded_record(const BlockPicture& pic, uint32_t timecode)
{
    std::vector<uint8_t> coded = encode_blocks(pic);
    std::vector<uint8_t> rec = picture_record(
        0x81, {1, uint8_t(pic.palette.size()), uint8_t(pic.blocks), uint8_t(pic.rows)}, coded);
    // The timecode goes into bytes 4 to 7, high byte first. The palette size and the block counts
    // above are cut to one byte, so 256 would be stored as 0.
    rec[4] = uint8_t(timecode >> 24);
    rec[5] = uint8_t(timecode >> 16);
    rec[6] = uint8_t(timecode >> 8);
    rec[7] = uint8_t(timecode);
    return rec;
}

TEST(VideoDecode, APictureOfTwoHundredLinesAtLineTwentyShowsAsItsReference)
{
    Started s;
    VideoRig& rig = s.rig;
    wr8(rig.mode_b, 1);
    std::mt19937 rng(11);
    OpTable table = standard_op_table();
    BlockPicture pic = random_picture(rng, table, 40, 25, {1, 6, 3, 50, 10});
    rig_add_record(rig, coded_record(pic, 1));
    rig_play(rig, -1, 20, 0);
    finish(rig);
    std::mt19937 colour_rng(7);
    std::array<uint32_t, 256> colours = distinct_colours(colour_rng);
    // One word holds a column's two pixels of a line pair, so a frame is 120 rows of 320 words.
    // The zeros are expected wherever the picture does not reach: the ten rows above it and the
    // ten below.
    std::vector<uint32_t> want(320 * 120, 0);
    ASSERT_TRUE(reference_render(pic, table, colours, want, 0, 10, 0).accepted);
    ASSERT_EQ(rig.shows.size(), 2u);
    // The screen shown is the one the decode buffer was copied to.
    uint32_t copied = rig.pages.back().dest;
    ASSERT_TRUE(rig.pages.back().copy);
    std::vector<uint32_t> got(320 * 120);
    for (uint32_t i = 0; i < got.size(); i++)
        got[i] = rd32(copied + 4 * i);
    EXPECT_EQ(frame_difference(got, want), "");
    // V+124 has already moved on to the other screen by now, so the one just shown is 1 minus its
    // value.
    EXPECT_EQ(rig.shows[1].screen, rd32(rig.info + 16 + 4 * (1 - rd32(rig.v + 124))));
}

TEST(VideoDecode, RefusedAndFilteredRecordsAreReportedAndStillPaced)
{
    Started s;
    VideoRig& rig = s.rig;
    std::vector<uint32_t> dump;
    // The hook below captures nothing and so cannot see the local vector. It goes through this
    // static pointer, which is set again on each run because the vector lives only as long as the
    // test.
    static std::vector<uint32_t>* g_dump;
    g_dump = &dump;
    os_spy_run("kprintf", [](GuestContext* c) {
        // The format is in r0 and three values follow in r1 to r3. A fourth no longer fits the
        // registers and is read from the top of the stack, as the ARM calling convention has it.
        if (c->r[0] == 0x2063b4)
            *g_dump = {c->r[1], c->r[2], c->r[3], rd32(c->r[SP])};
        c->r[0] = 0;
    });
    // Main's filter: block-coded pictures whose header byte 8 is 1.
    put_bytes(rig.filter + 4, {1, 1, 0, 0, 0, 0x81, 1});
    wr8(rig.mode_b, 1);
    std::mt19937 rng(3);
    BlockPicture tall = random_picture(rng, standard_op_table(), 40, 30, {0, 1, 0, 0, 0});
    uint32_t refused = rig_add_record(rig, coded_record(tall, 1));
    uint32_t filtered = rig_add_record(rig, rig_record(2, 0x81, 0));
    // What lies after the decode buffer, where a 240-line picture at line 20 would reach.
    const uint32_t end = rd32(rig.v + 168) + 153600;
    // The 20 lines too many would be ten line pairs of 1280 bytes, or 12800 bytes, well within the
    // 0x8000 watched here.
    std::vector<uint32_t> after;
    for (uint32_t a = end; a < end + 0x8000; a += 4)
        after.push_back(rd32(a));
    rig_play(rig, -1, 20, 0);
    // The memory is compared once both records are used up and before the stop, so that what
    // follows the play cannot hide or cause a change.
    ASSERT_TRUE(rig_until([&] { return rig.reader.parked != 0 && rig.reader.records.empty(); }));
    uint32_t changed = 0;
    for (uint32_t k = 0; k < after.size(); k++)
        changed += rd32(end + 4 * k) != after[k];
    EXPECT_EQ(changed, 0u) << "nothing past the decode buffer";
    finish(rig);
    auto formats = rig_kprintf_formats();
    auto args = rig_kprintf_args();
    std::vector<uint32_t> reported;
    for (size_t i = 0; i < formats.size(); i++) {
        if (formats[i] == 0x20637c || formats[i] == 0x2064dc)
            reported.push_back(formats[i]);
    }
    EXPECT_EQ(reported, (std::vector<uint32_t>{0x20637c, 0x2064dc}));
    // The first word is the type 0x81 above a length of 12, then comes the timecode 2. The record
    // ends after 13 bytes' worth of checked data, so the last word is compared with its first byte
    // on top and zeros below.
    EXPECT_EQ(dump, (std::vector<uint32_t>{0x8100000c, 2, 0x00000101, rd8(filtered + 12) << 24}))
        << "the filtered record's first 16 bytes";
    EXPECT_EQ(rig.reader.released, (std::vector<uint32_t>{refused, filtered}));
    EXPECT_EQ(rig.shows.size(), 3u);
    // Both pictures are counted and shown although neither was decoded: skipping them would
    // shorten the play and shift later frames against the sound.
    EXPECT_EQ(rd32(rig.v + 28), 2u);

}

TEST(VideoFreeRun, ThePollAfterEachShowRepliesMarksAndEndsPlayOnOtherCommands)
{
    Started s;
    VideoRig& rig = s.rig;
    for (uint32_t tc = 1; tc <= 3; tc++)
        rig_add_record(rig, rig_record(tc));
    rig_play(rig, -1, 20, 3);
    // Commands sent while the second frame waits its VBLs are polled after its show.
    ASSERT_TRUE(rig_until([&] { return rig.vbl_waits.size() == 1; }));
    uint32_t mark = g_alloc(8, 8);
    put_words(mark, {0, 2});
    rig_send(rig, 1, mark);
    EXPECT_EQ(rig_reply(rig), 0) << "replied and ignored";
    // The start-up show and two frames. The mark was sent during the wait before the second frame,
    // and its reply comes only after that frame is on the screen.
    EXPECT_EQ(rig.shows.size(), 3u);
    ASSERT_TRUE(rig_until([&] { return rig.vbl_waits.size() == 2; }));
    size_t pages = rig.pages.size();
    // A clear-screen command is not handled inside the play loop. The loop leaves it for the
    // command loop, which clears both screens and then replies, so the sender sees an ordinary
    // reply.
    EXPECT_EQ(rig_command(rig, 3), 0) << "ends play and is handled by the command loop";
    EXPECT_EQ(rig.pages.size(), pages + 2) << "both screens cleared";
    EXPECT_FALSE(rig_ended(rig));
    EXPECT_EQ(rd32(rig.v + 28), 3u);
    EXPECT_EQ(count_of(rig.reader.calls, 25), 0);
}

TEST(VideoDecode, PalettePicturesAndRawPicturesReachTheDecoderOnlyWhenTheyFitTheBuffer)
{
    // A decoder double that only counts its calls: the player's own check decides.
    RigOptions opt;
    opt.stand_in_decoder = true;
    Started s(opt);
    VideoRig& rig = s.rig;
    const uint32_t buffer = rd32(rig.v + 168);
    // Raw pictures write 8 × B columns in each of 4 × R line pairs, palette pictures B columns
    // in each of R line pairs; both step 2 × x columns after a line pair.
    struct Case {
        uint8_t type, blocks, rows;
        int32_t x, y;
        uint32_t want;
    };
    static const Case cases[] = {
        {0x83, 1, 1, -1, -1, 1},    // 8 × 4, centred
        {0x83, 2, 30, -1, -1, 1},   // 16 columns down the whole height, centred
        {0x83, 40, 30, -1, -1, 1},  // the whole buffer
        {0x83, 100, 100, 0, 0, 0},  // 800 × 400 would run 1.1 MB past the buffer
        {0x83, 40, 31, -1, 0, 0},   // one block row too many
        {0x83, 2, 30, -1, 2, 0},    // the whole height from line 2
        {0x82, 4, 2, 158, -1, 1},   // 4 × 2 at column 158
        {0x82, 200, 200, 0, 0, 0},  // 200 rows of 200 columns run past the buffer
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(k.type) << " B " << int(k.blocks)
                                        << " R " << int(k.rows) << " x " << k.x << " y " << k.y);
        const uint32_t record =
            rig_put_record(picture_record(k.type, {0, 3, k.blocks, k.rows}, {}));
        rig.decodes.clear();
        // The routine is called directly, without the play loop. Its result and the count of
        // decoder calls have to agree, so a refused picture never gets as far as the decoder.
        EXPECT_EQ(call(0x208508, {record, buffer, uint32_t(k.x), uint32_t(k.y)}), k.want);
        EXPECT_EQ(rig.decodes.size(), size_t(k.want));
    }
}
