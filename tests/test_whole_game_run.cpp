// The real program plays the synthetic game headless: strict (an OS call without a handler ends
// the run), with a time limit, frame dumps and the OS-call trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/game_run.h"
#include "tests/support/guest_env.h"
#include "tests/support/program_run.h"
#include "tests/support/synthetic_game.h"

namespace {

constexpr int RUN_SECONDS = 8;
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Runs the deferred-jump game headless for the given seconds.
GameRun play(const std::vector<std::string>& env, int seconds = RUN_SECONDS)
{
    return game_run({SgJump::Deferred, QV_DISC_CRC}, env, seconds);
}

}  // namespace

// Main starts the three movie threads in the image's order at priorities 2, 3 and 4, the stream
// reader opens the stream file on the disc and the video player shows its first screen. The game
// then plays on: still running at the time limit and publishing frames.
TEST(WholeGame, HeadlessRunStartsAndPublishesFrames)
{
    GameRun g = play({"HLE_TRACE=1"});
    const std::string& err = g.run.err;
    EXPECT_FALSE(g.run.crashed) << text_tail(err);
    EXPECT_NE(err.find("tags: 2=2 1=21b19c 10=21c484"), std::string::npos);
    EXPECT_NE(err.find("tags: 2=3 1=21b1c8 10=21c440"), std::string::npos);
    EXPECT_NE(err.find("tags: 2=4 1=21b1f4 10=21c400"), std::string::npos);
    EXPECT_NE(err.find("[dev] stream.bin"), std::string::npos);
    EXPECT_GE(count(err, "kDisplayScreen("), 1u);
    EXPECT_EQ(err.find("UNIMPLEMENTED"), std::string::npos);
    EXPECT_FALSE(g.run.finished) << "exit " << g.run.code << "\n"
                                 << text_tail(err);
    EXPECT_GE(g.dumps.size(), size_t(RUN_SECONDS * 2));
}

// The synthetic disc imports as the player's own disc would: its Launchme, relocated and checked
// against the build's identity value, gives exactly "game.img", the disc is copied beside it,
// and the program then starts the game from the two.
TEST(WholeGame, ImportOfTheSyntheticDiscGivesTheImage)
{
    std::string dir = make_scratch_dir();
    guest_reset();
    SyntheticGame game;
    ASSERT_EQ(synthetic_game_build(game, {SgJump::Deferred, QV_DISC_CRC}), "");
    ASSERT_EQ(synthetic_game_write(game, dir), "");
    std::string into = dir + "/install";
    std::filesystem::create_directories(into);
    std::string exe = copy_program(QV_EXE, into);
    ProgramRun r = run_program(exe, {"--import", dir + "/synthetic.cue", into}, {}, dir, 30);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.code, 0) << read_file(into + "/quillvane.log");
    std::string image = read_file(into + "/game.img");
    EXPECT_TRUE(image == std::string(game.image.begin(), game.image.end()));
    EXPECT_EQ(read_file(into + "/quillvane.bin").size(), game.disc.size());
    // Started without arguments, the program plays from what the import left beside it.
    r = run_program(exe, {}, {"QV_HEADLESS=1", "HLE_TRACE=1"}, into, RUN_SECONDS);
    EXPECT_NE(r.err.find("[dev] stream.bin"), std::string::npos);
    EXPECT_GE(count(r.err, "kDisplayScreen("), 1u);
}

// The deferred jump at the end of the first segment plays on into the second: the dumps show
// the first segment's colour, then the second's and never the first again; the WAV carries the
// first segment's 450 Hz tone, then the second's 700 Hz tone, with no silence between them.
TEST(WholeGame, DeferredJumpPlaysOnIntoTheSecondSegment)
{
    // The WAV lands in the run's own folder, its working directory.
    GameRun g = play({"QV_WAV=game.wav", "QV_DUMPMS=100", "SDL_AUDIODRIVER=dummy"}, 10);
    const std::string& err = g.run.err;
    EXPECT_FALSE(g.run.crashed) << text_tail(err);
    EXPECT_FALSE(g.run.finished) << "exit " << g.run.code << "\n"
                                 << text_tail(err);

    // The segments the dumps show, in the order written.
    std::string shown;
    int last = -1;
    for (const std::string& path : g.dumps) {
        Dump d;
        int s = dump_read(path, &d) ? dump_segment(d) : -1;
        if (s >= 0 && s != last)
            shown += char('1' + s);
        last = s >= 0 ? s : last;
    }
    EXPECT_EQ(shown, "12") << g.dumps.size() << " dumps";

    // The WAV: the tone of each 0.2 s window.
    std::vector<int> tone = segment_tones(wav_left(read_file(g.dir + "/game.wav")), WAV_RATE / 5);
    SCOPED_TRACE("WAV windows (L 450 Hz, H 700 Hz, . silent, ? neither): " + tones_text(tone));
    size_t first = 0;
    while (first < tone.size() && tone[first] != 450)
        first++;
    ASSERT_LT(first, tone.size()) << "no 450 Hz window";
    size_t second = first;
    while (second < tone.size() && tone[second] != 700)
        second++;
    ASSERT_LT(second, tone.size()) << "no 700 Hz window after the 450 Hz tone";
    for (size_t w = 0; w < first; w++)
        EXPECT_NE(tone[w], 700) << "window " << w;
    for (size_t w = first; w < second; w++)
        EXPECT_NE(tone[w], 0) << "silent window " << w << " before the second tone";
    for (size_t w = second; w < tone.size(); w++)
        EXPECT_NE(tone[w], 450) << "window " << w << " after the second tone";
    std::filesystem::remove_all(g.dir);
}
