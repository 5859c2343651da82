// The synthetic game as a whole: every area's wiring composes on one image, and the files made
// from it hold what the program loads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "guest/functions.h"
#include "devices/hle_dev.h"
#include "guest/functab.h"
#include "runtime/hle.h"
#include "runtime/rt_core.h"
#include "tests/support/guest_env.h"
#include "tests/support/picture_coder.h"
#include "tests/support/kernel_env.h"
#include "tests/support/synthetic_game.h"

namespace {

// The header words and the four bytes that give the image its identity are the Launchme's own;
// every other byte of "game.img" is the image as built.
bool launchme_byte(size_t i)
{
    static constexpr size_t header[] = {0, 4, 20, 24};
    for (size_t h : header)
        if (i >= h && i < h + 4)
            return true;
    return i >= GAME_IMAGE_BYTES - 8 && i < GAME_IMAGE_BYTES - 4;
}

}  // namespace

// Both variants of the script build without a fault between any two areas' rows, and the image
// as written still holds every row.
TEST(SyntheticGame, EveryAreaComposesOnOneImage)
{
    for (SgJump jump : {SgJump::Deferred, SgJump::HardCut}) {
        SCOPED_TRACE(jump == SgJump::Deferred ? "deferred jump" : "hard cut");
        kernel_boot();
        SyntheticGame g;
        ASSERT_EQ(synthetic_game_build(g, {jump, QV_DISC_CRC}), "");
        EXPECT_TRUE(gi_verify(g.img).empty());
        ASSERT_EQ(g.image.size(), size_t(GAME_IMAGE_SIZE));
        for (size_t i = 0; i < g.image.size(); i++) {
            if (!launchme_byte(i) && g.image[i] != g.img.snapshot[i]) {
                ADD_FAILURE() << "game.img differs from the built image at " << std::hex
                              << GAME_IMAGE_ADDR + i;
                break;
            }
        }
        // The Launchme's bytes lie outside every named span of the image.
        mem_write(GAME_IMAGE_ADDR, g.image.data(), g.image.size());
        EXPECT_TRUE(gi_verify(g.img).empty());
        for (const std::string& run : gi_stray_writes(g.img)) {
            size_t from = std::stoul(run.substr(0, run.find("..")), nullptr, 16);
            size_t to = std::stoul(run.substr(run.find("..") + 2), nullptr, 16);
            EXPECT_TRUE(launchme_byte(from - GAME_IMAGE_ADDR) && launchme_byte(to - GAME_IMAGE_ADDR))
                << run;
        }
        EXPECT_EQ(crc32_bytes(g.image), uint32_t(QV_DISC_CRC));
    }
}

// The Launchme holds the image before relocation: every listed word is an image address less
// the load address, and relocating the list gives "game.img" again.
TEST(SyntheticGame, LaunchmeRelocatesToTheImage)
{
    kernel_boot();
    SyntheticGame g;
    ASSERT_EQ(synthetic_game_build(g, {SgJump::Deferred, QV_DISC_CRC}), "");
    ASSERT_FALSE(g.relocs.empty());
    Bytes again(g.launchme.file.begin(), g.launchme.file.begin() + GAME_IMAGE_BYTES);
    for (uint32_t r : g.relocs) {
        uint32_t w = uint32_t(again[r]) << 24 | uint32_t(again[r + 1]) << 16 |
                     uint32_t(again[r + 2]) << 8 | again[r + 3];
        EXPECT_LT(w, GAME_IMAGE_SIZE) << "word at " << r;
        w += GAME_IMAGE_ADDR;
        for (int i = 0; i < 4; i++)
            again[r + i] = uint8_t(w >> (24 - 8 * i));
    }
    EXPECT_TRUE(again == g.image);
}

// The stream: two segments of a picture and an audio chunk per tick, timecodes non-zero and
// strictly increasing, the second segment's after the first's; the effects and the cel file as
// stretches behind them.
TEST(SyntheticGame, StreamHoldsTwoSegmentsAndTheStretches)
{
    kernel_boot();
    SyntheticGame g;
    ASSERT_EQ(synthetic_game_build(g), "");
    uint32_t last = 0;
    for (int seg = 0; seg < 2; seg++) {
        const SfSegment& s = g.stream.segments[g.segment[seg]];
        ASSERT_EQ(s.end - s.first, size_t(2 * SG_TICKS));
        for (size_t i = s.first; i < s.end; i += 2) {
            const SfChunk& pic = g.stream.chunks[i];
            const SfChunk& audio = g.stream.chunks[i + 1];
            EXPECT_EQ(pic.type, SF_PICTURE);
            EXPECT_EQ(audio.type, SF_AUDIO);
            EXPECT_EQ(pic.timecode, audio.timecode);
            EXPECT_GT(audio.timecode, last);
            last = audio.timecode;
        }
        EXPECT_EQ(g.stream.chunks[s.end - 1].type, SF_AUDIO);
    }
    for (size_t e : g.effects)
        EXPECT_GT(g.stream.segments[e].length, 0u);
    EXPECT_EQ(g.stream.segments[g.cel_file].length, g.hud.bytes.size());
    // The descriptors name those stretches.
    EXPECT_EQ(rd32(rd32(0x21b868) + 4), g.hud.bytes.size());
    EXPECT_EQ(rd32(rd32(0x21b41c)), g.stream.segments[g.effects[0]].sector);
    uint32_t table = rd32(0x21b2a0);
    EXPECT_EQ(rd32(rd32(table)), g.stream.segments[g.segment[0]].sector);
    EXPECT_EQ(rd32(rd32(table + 4)), g.stream.segments[g.segment[1]].sector);
}

// The decoder draws each segment's pictures over the whole screen in the segment's colour, the
// first block in a colour of the picture's own number, so a frame tells segment and picture.
TEST(SyntheticGame, PicturesShowTheirSegmentAndNumber)
{
    kernel_boot();
    SyntheticGame g;
    ASSERT_EQ(synthetic_game_build(g), "");
    constexpr uint32_t RECORD = 0x600000;
    for (int seg = 0; seg < 2; seg++) {
        const SfSegment& s = g.stream.segments[g.segment[seg]];
        for (uint32_t n : {0u, 7u, SG_TICKS - 1}) {
            SCOPED_TRACE(testing::Message() << "segment " << seg + 1 << ", picture " << n);
            put_block(RECORD, sf_chunk_data(g.stream, s.first + 2 * n));
            fill_frame(0xdeadbeef, 16);
            GuestContext c = guest_context();
            c.r[0] = RECORD;
            c.r[1] = TEST_FRAME;
            c.r[2] = 0;
            c.r[3] = 0;
            f_f860(&c);
            EXPECT_EQ(c.r[0], 1u);
            std::vector<uint32_t> frame = read_frame();
            uint32_t look = uint32_t(SG_LOOK[seg]) * 0x10001u;
            uint32_t marker = uint32_t(0x7c00 | n) * 0x10001u;
            EXPECT_EQ(frame[0], marker);
            EXPECT_EQ(frame[320 * 3 + 7], marker);
            EXPECT_EQ(frame[8], look);
            EXPECT_EQ(frame[320 * 60 + 160], look);
            EXPECT_EQ(frame[FRAME_WORDS - 1], look);
        }
    }
}

namespace {

// Stands in for the sound player's thread body where the build lacks it: it makes its command
// port, signals main that it is ready and answers every command; at the control loop's first
// play it writes what the start-up left in the image and ends the run.
void stand_in_sound_player(GuestContext* c)
{
    uint32_t task = c->r[0], ready = c->r[1];
    int port = new_port(c, "stand-in sound");
    wr32(rd32(0x21ca18), uint32_t(port));
    os_call(c, "SendSignal", {task, ready});
    for (;;) {
        int msg = int(os_call(c, "WaitPort", {uint32_t(port), 0}));
        if (rd32(item_ptr(msg) + 44) == 1) {
            uint32_t sr = rd32(0x21b17c);
            int cels = 0;
            for (uint32_t off = 884; off <= 944; off += 4)
                cels += rd32(sr + off) != 0;
            fprintf(stderr, "play: %d HUD cels, frame cels %s, reader port %s\n", cels,
                    rd32(sr + 1172) ? "made" : "missing", rd32(rd32(0x21c9d8)) ? "made" : "missing");
            fflush(stderr);
            std::_Exit(0);
        }
        os_call(c, "ReplySmallMsg", {uint32_t(msg), 0, 0, 0});
    }
}

// The sound-effect set-up where the build lacks it: nothing to load.
void stand_in_effects(GuestContext*) {}

}  // namespace

// With stand-ins for the sound player's thread body and the effect set-up, where the build has
// none, the game's main starts the movie threads, loads the HUD cel file from its stretch of the
// stream file through the stream reader, gets the frame cels from the video player and runs the
// control loop up to its first sound play.
TEST(SyntheticGameDeathTest, MainStartsUpToTheFirstPlay)
{
    for (int i = 0; i < g_nfunc; i++) {
        if (g_functab[i].guest == 0x20fb88)
            GTEST_SKIP() << "the sound player is built: the program's own runs play the game";
    }
    EXPECT_EXIT(
        {
            std::string dir = temp_folder("whole_start");
            kernel_boot();
            SyntheticGame g;
            if (synthetic_game_build(g) != "" || synthetic_game_write(g, dir) != "")
                std::_Exit(3);
            g_datadir = dir;
            std::vector<FuncTabRow> rows;
            rows.push_back({0x20fb88, stand_in_sound_player});
            bool has_effects = false;
            for (int i = 0; i < g_nfunc; i++)
                has_effects |= g_functab[i].guest == 0x21b2c8;
            if (!has_effects)
                rows.push_back({0x21b2c8, stand_in_effects});
            install_functions_over(rows);
            run_main(0x200100);
            std::_Exit(4);
        },
        testing::ExitedWithCode(0), "play: 16 HUD cels, frame cels made, reader port made");
}
