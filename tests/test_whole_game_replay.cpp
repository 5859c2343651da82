// One pad sequence plays one game: the synthetic game runs in fresh processes of this program on
// the virtual clock up to past the stream's end, and each run writes a digest of GameState after
// every game tick and of every frame shown. The same presses give the same digests, other
// presses other ones.
//
// The runs are children of this program: started with QV_REPLAY_OUT naming the digest file (in
// the folder that holds the built game), a process boots the game as the program does and
// plays it instead of running any test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/hle_dev.h"
#include "devices/hle_gfx.h"
#include "guest/functions.h"
#include "runtime/hle.h"
#include "runtime/hle_kernel.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"
#include "tests/support/game_rig.h"
#include "tests/support/guest_env.h"
#include "tests/support/host.h"
#include "tests/support/kernel_env.h"
#include "tests/support/program_run.h"
#include "tests/support/synthetic_game.h"

namespace {

namespace fs = std::filesystem;

// GameState's bytes: its last field is the word at +1956.
constexpr uint32_t GAME_STATE_BYTES = 1960;
// The game's timecode hook, through which the stream reader runs each game tick.
constexpr uint32_t TIMECODE_HOOK = 0x21292c;
// The run ends at this virtual time, well after the stream's last timecode (two segments of
// three seconds each, after the start-up).
constexpr uint64_t RUN_END_US = 10000000;
// The limit of one child run in real time.
constexpr int RUN_LIMIT_S = 30;

// Child: the digest of one run.

struct Replay {
    std::string path;   // the digest file
    std::string lines;  // one line per tick and per frame shown, in the order they happened
};
Replay g_replay;

uint64_t fnv1a(const uint8_t* bytes, size_t n, uint64_t h = 0xcbf29ce484222325ull)
{
    for (size_t i = 0; i < n; i++) {
        h ^= bytes[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

void add_line(const std::string& line)
{
    g_replay.lines += line;
    g_replay.lines += '\n';
}

// The timecode hook as built, followed by a digest of GameState when it ran a tick (a timecode
// that repeats runs none).
void digest_tick(GuestContext* c)
{
    bool ticks = rd32(GAME_STATE + 28) != rd32(GAME_STATE + 32);
    f_1292c(c);
    if (!ticks)
        return;
    std::vector<uint8_t> state(GAME_STATE_BYTES);
    mem_read(state.data(), GAME_STATE, state.size());
    // The script time, points, bonus, hits and misses in the clear, so that a difference reads.
    add_line(strprintf("tick %llu time=%u points=%d bonus=%d hits=%u misses=%u state=%016llx",
                       (unsigned long long)now_us(), rd32(GAME_STATE + 128),
                       int32_t(rd32(GAME_STATE + 132)), int32_t(rd32(GAME_STATE + 140)),
                       rd32(GAME_STATE + 240), rd32(GAME_STATE + 244),
                       (unsigned long long)fnv1a(state.data(), state.size())));
}

// A digest of the frame just published: its pixels, its size and its crosshair.
void digest_frame()
{
    int width = 0, height = 0;
    const uint8_t* pixels = gfx_snapshot(&width, &height);
    if (!pixels)
        return;
    size_t bytes = size_t(height + 1) / 2 * size_t(width) * 4;
    uint64_t h = fnv1a(pixels, bytes);
    const uint16_t* sprite = nullptr;
    int x = 0, y = 0;
    bool xhair = gfx_xhair(&sprite, &x, &y) != 0;
    if (xhair)
        h = fnv1a(reinterpret_cast<const uint8_t*>(sprite),
                  sizeof(uint16_t) * XHAIR_SIZE * XHAIR_SIZE, h);
    add_line(strprintf("frame %llu %dx%d xhair=%d,%d,%d pixels=%016llx",
                       (unsigned long long)now_us(), width, height, int(xhair), x, y,
                       (unsigned long long)h));
}

// The timed event that ends the run: adds a digest of the whole guest memory, writes the digest
// file whole, then ends the process.
void end_run(void*)
{
    add_line(strprintf("end %llu memory=%016llx", (unsigned long long)now_us(),
                       (unsigned long long)fnv1a(g_mem, GUEST_MEM_SIZE)));
    FILE* f = fopen(g_replay.path.c_str(), "wb");
    const std::string& lines = g_replay.lines;
    bool ok = f && fwrite(lines.data(), 1, lines.size(), f) == lines.size();
    if (!f || fclose(f) != 0 || !ok) {
        fprintf(stderr, "cannot write %s\n", g_replay.path.c_str());
        rt_exit(1);
    }
    rt_exit(0);
}

// Boots the game from the folder of the digest file as the program does (game image, disc image,
// kernel, the guest entry on this thread), but on the virtual clock and with the digests' hooks.
[[noreturn]] void play(const std::string& out)
{
    g_replay.path = out;
    std::string dir = fs::path(out).parent_path().string();
    // Headless and strict, as a test run of the program is.
    env_set("QV_HIDDEN", "1");
    guest_reset();
    std::string image = read_file(dir + "/game.img");
    if (image.empty()) {
        fprintf(stderr, "cannot open %s/game.img\n", dir.c_str());
        rt_exit(1);
    }
    mem_write(GAME_IMAGE_ADDR, image.data(), std::min<size_t>(image.size(), GAME_IMAGE_SIZE));
    std::string disc = dir + "/synthetic.bin";
    if (!disc_init(disc.c_str())) {
        fprintf(stderr, "cannot read disc image %s\n", disc.c_str());
        rt_exit(1);
    }
    sched_use_virtual_clock();
    hle_kernel_init();
    install_functions_over({{TIMECODE_HOOK, digest_tick}});
    g_show_probe = digest_frame;
    ev_add(RUN_END_US, end_run, nullptr);
    GuestContext ctx = guest_context();
    rt_call(&ctx, GAME_IMAGE_ADDR + 0x100);
    fprintf(stderr, "main returned before the end of the run\n");
    rt_exit(1);
}

// Plays the game instead of running the tests when this process is a replay child.
struct ReplayChild : testing::Environment {
    void SetUp() override
    {
        if (const char* out = getenv("QV_REPLAY_OUT"))
            play(out);
    }
};
testing::Environment* const g_child = testing::AddGlobalTestEnvironment(new ReplayChild);

// Parent: the runs and their digests.

struct ReplayRun {
    ProgramRun run;
    std::vector<std::string> ticks, frames;
    std::string end;  // the last line: the time and a digest of the whole guest memory
    std::string text;
};

// Builds the game into a new scratch folder; "" when it cannot.
std::string make_game(SgJump jump)
{
    std::string dir = make_scratch_dir();
    guest_reset();
    SyntheticGame game;
    if (synthetic_game_build(game, {jump, QV_DISC_CRC}) != "" ||
        synthetic_game_write(game, dir) != "")
        return "";
    return dir;
}

// Plays the game built in dir in a child process with the presses given (QV_PRESS, none when
// empty) and the further environment entries, and reads its digests.
ReplayRun replay(const std::string& dir, const std::string& name, const std::string& presses,
                 std::vector<std::string> env = {})
{
    ReplayRun r;
    std::string out = dir + "/" + name + ".txt";
    env.push_back("QV_REPLAY_OUT=" + out);
    if (!presses.empty())
        env.push_back("QV_PRESS=" + presses);
    // The filter names a test so that the child sets up its environment, which plays the game
    // and ends the process before any test runs.
    r.run = run_program(QV_SELF, {"--gtest_filter=WholeGameReplay.*"}, env, dir, RUN_LIMIT_S);
    r.text = read_file(out);
    size_t from = 0;
    while (from < r.text.size()) {
        size_t eol = r.text.find('\n', from);
        if (eol == std::string::npos)
            eol = r.text.size();
        std::string line = r.text.substr(from, eol - from);
        from = eol + 1;
        if (line.rfind("tick ", 0) == 0)
            r.ticks.push_back(line);
        else if (line.rfind("frame ", 0) == 0)
            r.frames.push_back(line);
        else if (line.rfind("end ", 0) == 0)
            r.end = line;
    }
    return r;
}

// The number after "name=" in a digest line, or -1 when the line has none.
long long field(const std::string& line, const std::string& name)
{
    size_t at = line.find(" " + name + "=");
    return at == std::string::npos ? -1 : strtoll(line.c_str() + at + name.size() + 2, nullptr, 10);
}

// The virtual time at which a digest line was written.
unsigned long long line_time(const std::string& line)
{
    return strtoull(line.c_str() + line.find(' ') + 1, nullptr, 10);
}

// A run that played the whole stream: it ended at its time, not by a fault, and its ticks reach
// the second segment's last script time with a good number of ticks and frames on the way.
void expect_whole_run(const ReplayRun& r)
{
    ASSERT_TRUE(r.run.exited && r.run.code == 0)
        << "finished " << r.run.finished << " code " << r.run.code << "\n" << text_tail(r.run.err);
    EXPECT_NE(r.end, "") << text_tail(r.text);
    ASSERT_FALSE(r.ticks.empty());
    EXPECT_GE(r.ticks.size(), size_t(SG_TICKS));
    EXPECT_GE(r.frames.size(), size_t(SG_TICKS));
    EXPECT_EQ(field(r.ticks.back(), "time"), sg_time(1, SG_TICKS - 1)) << r.ticks.back();
}

// The first line in which two runs differ, for a failure message.
std::string first_difference(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        if (a[i] != b[i])
            return "first difference, line " + std::to_string(i) + ":\n  " + a[i] + "\n  " + b[i];
    }
    return a.size() == b.size() ? "no difference"
                                : "lengths " + std::to_string(a.size()) + " and " +
                                      std::to_string(b.size());
}

// A over the target while it is up (script times 4 to 21, after half a second of start-up), a
// pause from one Start to the next, and A once more in the second segment.
const char* const HIT_PRESSES = "0.5:a,1.6:start,2.2:start,4:a";
constexpr uint64_t FIRST_PRESS_US = 500000;

}  // namespace

// Two runs with the same presses give the same digest after every tick and of every frame, and
// the same guest memory at the end, with either ending of the first segment. The second run also
// has the host threads of a headless run beside the guest threads, working in real time: the mix
// into a WAV file and the frame dumps, which hold snapshots while they write them. Both only read
// what the guest publishes, so they change nothing the digests see.
TEST(WholeGameReplay, SamePressesReplayTheSameGame)
{
    ASSERT_EQ(getenv("QV_REPLAY_OUT"), nullptr) << "a replay child runs no tests";
    for (SgJump jump : {SgJump::Deferred, SgJump::HardCut}) {
        SCOPED_TRACE(jump == SgJump::Deferred ? "deferred jump" : "hard cut");
        std::string dir = make_game(jump);
        ASSERT_NE(dir, "");
        ReplayRun a = replay(dir, "a", HIT_PRESSES);
        fs::create_directories(dir + "/frames");
        ReplayRun b = replay(dir, "b", HIT_PRESSES,
                             {"QV_WAV=" + dir + "/b.wav", "QV_DUMP=" + dir + "/frames",
                              "QV_DUMPMS=10"});
        expect_whole_run(a);
        expect_whole_run(b);
        EXPECT_GT(read_file(dir + "/b.wav").size(), 44u) << "the mix ran beside the game";
        EXPECT_FALSE(fs::is_empty(dir + "/frames")) << "the frame dumps ran beside the game";
        EXPECT_TRUE(a.ticks == b.ticks) << first_difference(a.ticks, b.ticks);
        EXPECT_TRUE(a.frames == b.frames) << first_difference(a.frames, b.frames);
        EXPECT_EQ(a.end, b.end) << "the whole guest memory at the end";
        fs::remove_all(dir);
    }
}

// Other presses play another game: with A held over the target it is hit (a hit and the reward
// in the bonus), without it missed (a miss and no bonus). Up to the first press both runs agree,
// after it the digests of GameState and of the frames differ.
TEST(WholeGameReplay, OtherPressesPlayAnotherGame)
{
    ASSERT_EQ(getenv("QV_REPLAY_OUT"), nullptr) << "a replay child runs no tests";
    std::string dir = make_game(SgJump::Deferred);
    ASSERT_NE(dir, "");
    ReplayRun hit = replay(dir, "hit", HIT_PRESSES);
    ReplayRun miss = replay(dir, "miss", "");
    expect_whole_run(hit);
    expect_whole_run(miss);
    ASSERT_FALSE(hit.ticks.empty() || miss.ticks.empty());
    EXPECT_EQ(field(hit.ticks.back(), "hits"), 1) << hit.ticks.back();
    EXPECT_EQ(field(hit.ticks.back(), "misses"), 0) << hit.ticks.back();
    EXPECT_GE(field(hit.ticks.back(), "bonus"), 2000) << hit.ticks.back();
    EXPECT_EQ(field(miss.ticks.back(), "hits"), 0) << miss.ticks.back();
    EXPECT_EQ(field(miss.ticks.back(), "misses"), 1) << miss.ticks.back();
    EXPECT_EQ(field(miss.ticks.back(), "bonus"), 0) << miss.ticks.back();

    // The same lines before the first press; after it, different digests of most ticks and of
    // frames.
    size_t before = 0, differ = 0;
    for (size_t i = 0; i < hit.ticks.size() && i < miss.ticks.size(); i++) {
        if (line_time(hit.ticks[i]) < FIRST_PRESS_US) {
            EXPECT_EQ(hit.ticks[i], miss.ticks[i]);
            before++;
        } else {
            differ += hit.ticks[i] != miss.ticks[i];
        }
    }
    EXPECT_GE(before, 3u);
    EXPECT_GE(differ, hit.ticks.size() - before - 2) << first_difference(hit.ticks, miss.ticks);
    size_t frames_differ = 0;
    for (size_t i = 0; i < hit.frames.size() && i < miss.frames.size(); i++)
        frames_differ += hit.frames[i] != miss.frames[i];
    EXPECT_GE(frames_differ, size_t(SG_TICKS)) << first_difference(hit.frames, miss.frames);
    fs::remove_all(dir);
}
