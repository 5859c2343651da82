// The real program plays the synthetic game headless: strict (an OS call without a handler ends
// the run), with a time limit, frame dumps and the OS-call trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "guest/functab.h"
#include "tests/support/guest_env.h"
#include "tests/support/program_run.h"
#include "tests/support/synthetic_game.h"

namespace {

constexpr int RUN_SECONDS = 8;
// The sound player's thread body, entered by the third thread main creates.
constexpr uint32_t SOUND_PLAYER = 0x20fb88;

bool built(uint32_t addr)
{
    for (int i = 0; i < g_nfunc; i++)
        if (g_functab[i].guest == addr)
            return true;
    return false;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

struct GameRun {
    std::string dir;
    ProgramRun run;
    size_t dumps = 0;
};

GameRun play(const std::vector<std::string>& env)
{
    GameRun g;
    g.dir = make_scratch_dir();
    guest_reset();
    SyntheticGame game;
    EXPECT_EQ(synthetic_game_build(game, {SgJump::Deferred, QV_DISC_CRC}), "");
    EXPECT_EQ(synthetic_game_write(game, g.dir), "");
    std::string exe = copy_program(QV_EXE, g.dir);
    std::string frames = g.dir + "/frames";
    std::filesystem::create_directories(frames);
    std::vector<std::string> all = {"QV_HEADLESS=1", "QV_DUMP=" + frames, "QV_DUMPMS=250",
                                    "QV_DISC=" + g.dir + "/synthetic.bin"};
    all.insert(all.end(), env.begin(), env.end());
    g.run = run_program(exe, {g.dir + "/game.img"}, all, g.dir, RUN_SECONDS);
    for (const auto& e : std::filesystem::directory_iterator(frames)) {
        (void)e;
        g.dumps++;
    }
    return g;
}

}  // namespace

// Main starts the three movie threads in the image's order at priorities 2, 3 and 4, the stream
// reader opens the stream file on the disc and the video player shows its first screen. With
// every thread body in the build the game then plays on: still running at the time limit and
// publishing frames. A build without the sound player ends at its thread's start, the one place
// such a run may stop.
TEST(WholeGame, HeadlessRunStartsAndPublishesFrames)
{
    GameRun g = play({"HLE_TRACE=1"});
    const std::string& err = g.run.err;
    EXPECT_FALSE(g.run.crashed) << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
    EXPECT_NE(err.find("tags: 2=2 1=21b19c 10=21c484"), std::string::npos);
    EXPECT_NE(err.find("tags: 2=3 1=21b1c8 10=21c440"), std::string::npos);
    EXPECT_NE(err.find("tags: 2=4 1=21b1f4 10=21c400"), std::string::npos);
    EXPECT_NE(err.find("[dev] stream.bin"), std::string::npos);
    EXPECT_GE(count(err, "kDisplayScreen("), 1u);
    EXPECT_EQ(err.find("UNIMPLEMENTED"), std::string::npos);
    if (!built(SOUND_PLAYER)) {
        EXPECT_TRUE(g.run.exited);
        EXPECT_EQ(g.run.code, 2);
        EXPECT_NE(err.find("rt_call: unknown target 0020fb88"), std::string::npos);
        return;
    }
    EXPECT_FALSE(g.run.finished) << "exit " << g.run.code << "\n"
                                 << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
    EXPECT_GE(g.dumps, size_t(RUN_SECONDS * 2));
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
