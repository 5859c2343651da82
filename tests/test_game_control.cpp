// The game's start-up and control loop, threaded on the virtual clock: main starts the fake
// movie workers one at a time, sets up and runs the loop, which the director's cues drive
// through segment switches, holds, pauses and the players' ends. Each run ends with ExitTask and
// prints its run-order log, which the tests compare.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/hle.h"
#include "runtime/sched.h"
#include "tests/support/game_rig.h"
#include "tests/support/guest_env.h"
#include "tests/support/guest_image.h"
#include "tests/support/kernel_env.h"
#include "tests/support/host.h"
#include "tests/support/lib_devices_rig.h"
#include "tests/support/lib_rig.h"
#include "tests/support/os_spy.h"

using testing::HasSubstr;

namespace {

// What every start-up logs with the image's default order: the reader (priority 2), the video
// player (3) and the sound player (4) each ready before the next exists, the record filter
// answered before the HUD set-up, the set-ups and the game initialisation, the pad client, then
// segment 0 and both plays.
const std::string STARTUP =
    "r@2 ready-r v@3 ready-v s@4 ready-s v11 f_1b454 f_1b2c8 f_13448(1) f_1a174 f_18f24(0) "
    "f_18fd8(0) f_19050(1) f_1913c(0) f_19180(0) f_1a72c f_1a788 pad+ r1:0 v2 s1";

class GameRun : public testing::Test {
protected:
    GuestImage img;

    void SetUp() override
    {
        ASSERT_EQ(game_rig_boot(img), "");
        fake_workers() = FakeWorkers{};
        pad_script() = PadScript{};
        os_spy({"kprintf", "__vfprintf"});
        os_spy_run("kprintf", [](GuestContext* c) {
            step("kp:" + std::string(gstr(c->r[1])));
            c->r[0] = 0;
        });
    }

    void cues(std::vector<CueAt> list)
    {
        list.push_back({list.empty() ? 100000 : list.back().at_us + 100000, Cue::Exit});
        fake_workers().cues = list;
    }

    // Runs the game to the director's exit; its log must be exactly log.
    void expect_log(const std::string& log, std::vector<FuncTabRow> extra = {})
    {
        game_rig_install(false, extra);
        EXPECT_EXIT(run_main(0x200100), testing::ExitedWithCode(0),
                    HasSubstr("log: " + log + "\nfaults 0\nExitTask(0)\n"));
    }
};

TEST_F(GameRun, StartUpReachesTheLoop)
{
    cues({});
    expect_log(STARTUP);
}

TEST_F(GameRun, AnotherSignalDoesNotEndTheWaitForReadiness)
{
    fake_workers().foreign_signal_first = true;
    cues({});
    expect_log(STARTUP);
}

TEST_F(GameRun, WorkerPrioritiesFollowTheThreadWords)
{
    // The sound player first, then the reader, then the video player.
    wr32(0x21b198, 0x21c400);
    wr32(0x21b1c4, 0x21c484);
    wr32(0x21b1f0, 0x21c440);
    cues({});
    std::string rest = STARTUP.substr(STARTUP.find(" v11"));
    expect_log("s@2 ready-s r@3 ready-r v@4 ready-v" + rest);
}

TEST_F(GameRun, AWorkerThatNeverSignalsStopsTheStartUp)
{
    fake_workers().never_ready = true;
    cues({{5000, Cue::Peek, int32_t(gi_addr(img, "StartupRecord") + 4), 4}});
    expect_log("r@2 @[" + strprintf("%x", gi_addr(img, "StartupRecord") + 4) + "]=0");
}

struct Scenario {
    const char* what;
    std::vector<CueAt> cues;
    const char* log;  // after the start-up
};

TEST_F(GameRun, LoopScenarios)
{
    uint32_t hard = gi_addr(img, "StartupRecord") + 1188;
    const std::string peek_hard = strprintf("@[%x]=0", hard);
    const Scenario scenarios[] = {
        {"a choice waits for the segment-read and chains",
         {{1000, Cue::Choose, 5}, {2000, Cue::SegmentRead}},
         "@x1:5 @sr r1:5"},
        {"segment-read first defers; the next choice switches at once",
         {{1000, Cue::SegmentRead}, {2000, Cue::Choose, 7}},
         "@sr @x1:7 r1:7"},
        {"a hard cut stops, resets, clears and restarts",
         {{1000, Cue::Choose, 3, 1}, {2000, Cue::Peek, int32_t(hard)}},
         "@x1:3h v4 s7 r2 r1:3 v2 s1 PEEK"},
        {"a hold serves nothing else until its end",
         {{1000, Cue::Hold}, {2000, Cue::Choose, 4}, {3000, Cue::VideoEnded}, {4000, Cue::Unhold},
          {5000, Cue::SegmentRead}},
         "@x3 s2 v13 @x1:4 @ve @x4 v10 s3 v2 @sr r1:4"},
        {"re-sends also in a pass with a chained switch",
         {{1000, Cue::Choose, 2},
          {2000, Cue::Signal, ROLE_SEGMENT_READ | ROLE_VIDEO_ENDED | ROLE_SOUND_ENDED}},
         "@x1:2 @sig:7 r1:2 v2 s1"},
        {"a hard cut drops the players' ends of its own pass",
         {{1000, Cue::Poke, int32_t(GAME_STATE + 67), 2},
          {1000, Cue::Poke, int32_t(hard), 1},
          {1000, Cue::Signal, ROLE_CHOICE | ROLE_VIDEO_ENDED | ROLE_SOUND_ENDED},
          {2000, Cue::Signal, ROLE_VIDEO_ENDED | ROLE_SOUND_ENDED}},
         "@sig:11 v4 s7 r2 r1:2 v2 s1 @sig:3 v2 s1"},
        {"a later choice wins",
         {{1000, Cue::Choose, 2}, {2000, Cue::Choose, 6}, {3000, Cue::SegmentRead}},
         "@x1:2 @x1:6 @sr r1:6"},
        {"the players' ends re-send their plays",
         {{1000, Cue::VideoEnded}, {2000, Cue::SoundEnded}},
         "@ve v2 @se s1"},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        std::string log = s.log;
        size_t at = log.find("PEEK");
        if (at != std::string::npos)
            log.replace(at, 4, peek_hard);
        cues(s.cues);
        expect_log(STARTUP + " " + log);
    }
}

// The hard cut's clears: G+392, G+0 and G+8 go to 0 before the new segment is requested.
TEST_F(GameRun, HardCutClearsTheChannelChoiceAndOutcome)
{
    std::vector<CueAt> list;
    for (uint32_t off : {392u, 0u, 8u})
        list.push_back({500, Cue::Poke, int32_t(GAME_STATE + off), 9});
    list.push_back({1000, Cue::Choose, 3, 1});
    std::string peeks;
    for (uint32_t off : {392u, 0u, 8u}) {
        list.push_back({2000, Cue::Peek, int32_t(GAME_STATE + off)});
        peeks += strprintf(" @[%x]=0", GAME_STATE + off);
    }
    cues(list);
    expect_log(STARTUP + " @x1:3h v4 s7 r2 r1:3 v2 s1" + peeks);
}

// The stop raises the video player's end and the ring reset an old segment-read; both belong to
// the old segment and are consumed: the next pass neither re-sends video 2 nor defers, so a
// later chained choice waits for the new segment's read.
TEST_F(GameRun, HardCutConsumesTheEndsItsStopRaised)
{
    fake_workers().raise_on[1][4] = ROLE_VIDEO_ENDED;
    fake_workers().raise_on[0][2] = ROLE_SEGMENT_READ;
    cues({{1000, Cue::Choose, 3, 1}, {2000, Cue::Choose, 5}, {3000, Cue::SegmentRead}});
    expect_log(STARTUP + " @x1:3h v4 s7 r2 r1:3 v2 s1 @x1:5 @sr r1:5");
}

// A second failure during a hold is consumed with its end: one end of hold ends it.
TEST_F(GameRun, AFailureRaisedAgainDuringAHoldOpensNoSecondHold)
{
    cues({{1000, Cue::Hold}, {2000, Cue::Hold}, {3000, Cue::Unhold}, {4000, Cue::VideoEnded}});
    expect_log(STARTUP + " @x3 s2 v13 @x3 @x4 v10 s3 @ve v2");
}

// Choices outside the table are dropped: nothing is pending, the hard-cut byte is cleared, and
// a segment-read then defers as without a choice.
TEST_F(GameRun, AChoiceOutsideTheTableIsDropped)
{
    uint32_t hard = gi_addr(img, "StartupRecord") + 1188;
    for (int bad : {68, 255, -5}) {
        SCOPED_TRACE(bad);
        cues({{1000, Cue::Choose, bad, 1},
              {2000, Cue::Peek, int32_t(hard)},
              {3000, Cue::SegmentRead},
              {4000, Cue::Choose, 4}});
        game_rig_install();
        EXPECT_EXIT(run_main(0x200100), testing::ExitedWithCode(0),
                    testing::AllOf(
                        HasSubstr(strprintf("[game] choice %d outside the 68 segments dropped\n",
                                            bad)),
                        HasSubstr(strprintf(" @x1:%dh @[%x]=0 @sr @x1:4 r1:4\nfaults 0", bad,
                                            hard))));
    }
}

// A send to a worker without a port fails: it is reported and not waited for, and the loop
// goes on.
TEST_F(GameRun, AFailedSendIsReportedAndNotWaitedFor)
{
    fake_workers().no_port[2] = true;
    cues({{1000, Cue::SoundEnded}, {2000, Cue::VideoEnded}});
    expect_log("r@2 ready-r v@3 ready-v s@4 ready-s v11 f_1b454 f_1b2c8 f_13448(1) f_1a174 "
               "f_18f24(0) f_18fd8(0) f_19050(1) f_1913c(0) f_19180(0) f_1a72c f_1a788 pad+ "
               "r1:0 v2 kp:first sound play @se @ve v2");
}

// A pad client that does not start is reported; main goes on into the loop.
TEST_F(GameRun, AFailedPadClientStartIsReported)
{
    pad_script().start_result = -3;
    cues({});
    std::string log = STARTUP;
    log.replace(log.find("pad+"), 4, "pad+ kp:no pad client");
    expect_log(log);
}

// A thread that could not be made is reported and not waited for; the start-up goes on with the
// next, and the sends to the missing player fail without waiting.
TEST_F(GameRun, AFailedThreadCreationIsReportedAndSkipped)
{
    static int creations;
    creations = 0;
    GuestFn failing_second = [](GuestContext* c) {
        if (++creations == 2) {
            c->r[0] = uint32_t(-5);
            return;
        }
        for (const FuncTabRow& r : lib_doubles())
            if (r.guest == 0x21f684)
                return r.fn(c);
        for (int i = 0; i < g_nfunc; i++)
            if (g_functab[i].guest == 0x21f684)
                return g_functab[i].fn(c);
    };
    cues({{1000, Cue::VideoEnded}});
    game_rig_install(false, {{0x21f684, failing_second}});
    EXPECT_EXIT(run_main(0x200100), testing::ExitedWithCode(0),
                HasSubstr("log: r@2 ready-r kp:no second thread s@4 ready-s kp:no filter sent "
                          "f_1b454"));
}

}  // namespace

namespace {

// The thread words with the reader created last, so that it runs at the highest priority.
void reader_highest()
{
    wr32(0x21b198, 0x21c400);
    wr32(0x21b1c4, 0x21c440);
    wr32(0x21b1f0, 0x21c484);
}

const std::string READER_HIGHEST_STARTUP =
    "s@2 ready-s v@3 ready-v r@4 ready-r" + STARTUP.substr(STARTUP.find(" v11"));

// Forty pauses from a tick on the reader's thread, each through the menu and back: Start pauses
// at a tick, the menu's own client reads until the next Start, and the tick after the menu
// starts the pad reader's client again. A tick follows each client start a tick's time later,
// as the movie's timecodes do.
void forty_pauses(std::string* log)
{
    std::vector<CueAt> list = {{500, Cue::Poke, int32_t(GAME_STATE + 468), 1}};
    PadScript& pad = pad_script();
    for (int k = 0; k < 40; k++) {
        uint64_t t = 10000 + 1000000ull * uint64_t(k);
        list.push_back({t + 100000, Cue::Tick});
        list.push_back({t + 166667, Cue::Tick});
        pad.words.push_back({t + 200000, 0x01000000});
        pad.words.push_back({t + 450000, 0});
        list.push_back({t + 300000, Cue::Tick});
        pad.words.push_back({t + 600000, 0x01000000});
        pad.words.push_back({t + 700000, 0});
        list.push_back({t + 800000, Cue::Tick});
        list.push_back({t + 866667, Cue::Tick});
        *log += std::string(k == 0 ? " @tick pad+ @tick" : " @tick @tick") +
                " @tick pad- s2 v9 pad+ pad- v10 s3 @tick pad+ @tick";
    }
    fake_workers().cues = list;
    fake_workers().cues.push_back({41000000, Cue::Exit});
}

}  // namespace

TEST_F(GameRun, FortyPausesFromTicksOnTheReadersThreadAllResume)
{
    std::string log;
    forty_pauses(&log);
    expect_log(STARTUP + log);
}

TEST_F(GameRun, FortyPausesWithTheReaderAboveBothPlayers)
{
    reader_highest();
    std::string log;
    forty_pauses(&log);
    expect_log(READER_HIGHEST_STARTUP + log);
}

namespace {

int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

}  // namespace

// A quarter-second Start pauses once: its hold across the menu's client start and across the
// pad reader's restart after the menu neither closes the menu nor pauses again. The next press
// resumes.
TEST_F(GameRun, AQuarterSecondStartPausesAndTheNextResumes)
{
    std::vector<CueAt> list = {{500, Cue::Poke, int32_t(GAME_STATE + 468), 1}};
    for (uint64_t t = 100000; t < 1600000; t += 66667)
        list.push_back({t, Cue::Tick});
    pad_script().words = {{200000, 0x01000000}, {450000, 0}, {1000000, 0x01000000},
                          {1250000, 0}};
    fake_workers().cues = list;
    fake_workers().cues.push_back({1700000, Cue::Exit});
    game_rig_install();
    EXPECT_EXIT(run_main(0x200100), testing::ExitedWithCode(0),
                testing::Truly([](const std::string& out) {
                    std::string log = out.substr(out.find("log: "));
                    return count_of(log, " s2 v9 pad+ ") == 1 && count_of(log, " v10 s3") == 1 &&
                           count_of(log, "pad- v10 s3 @tick pad+") == 1 &&
                           count_of(log, "faults 0\nExitTask(0)") == 1;
                }));
}

// With the library's event-broker client and the runtime's broker, scripted presses: the pad
// reader's and the menu's clients start and stop around every pause.
class RealPad : public GameRun {
protected:
    void SetUp() override {}

    void boot(const std::string& presses)
    {
        env_set("QV_PRESS", presses.c_str());
        kernel_boot();
        wire_game_control(img);
        wire_lib_core(img);
        wire_lib_devices(img);
        add_fake_segments(img);
        ASSERT_EQ(gi_build(img), "");
        fake_workers() = FakeWorkers{};
        fake_workers().quiet_ticks = true;
        os_spy({"kprintf", "__vfprintf"});
        os_spy_run("kprintf", [](GuestContext* c) {
            step("kp:" + std::string(gstr(c->r[1])));
            c->r[0] = 0;
        });
    }

    // Ticks of the movie's rate up to the end, pausing allowed from the start.
    void ticks_until(uint64_t end_us)
    {
        std::vector<CueAt> list = {{500, Cue::Poke, int32_t(GAME_STATE + 468), 1}};
        for (uint64_t t = 100000; t < end_us; t += 66667)
            list.push_back({t, Cue::Tick});
        list.push_back({end_us, Cue::Exit});
        fake_workers().cues = list;
    }

    void expect_pauses(int n)
    {
        std::string log = STARTUP.substr(0, STARTUP.find(" pad+")) + " r1:0 v2 s1";
        for (int i = 0; i < n; i++)
            log += " s2 v9 v10 s3";
        game_rig_install(true);
        EXPECT_EXIT(run_main(0x200100), testing::ExitedWithCode(0),
                    HasSubstr("log: " + log + "\nfaults 0\nExitTask(0)\n"));
    }
};

TEST_F(RealPad, AQuarterSecondStartPausesAndTheNextResumes)
{
    boot("0.5:start,1.5:start");
    ticks_until(2500000);
    expect_pauses(1);
}

// Every menu's client takes a signal of main for its port and gives it back when it is
// deleted: more pauses than main has free signals all resume.
TEST_F(RealPad, TwentyFivePausesInARowAllResume)
{
    std::string presses;
    for (int k = 0; k < 50; k++)
        presses += strprintf("%s%d:start", k ? "," : "", k + 1);
    boot(presses);
    ticks_until(51500000);
    expect_pauses(25);
}

namespace {

// A segment picked in the pause menu's grid makes a hard cut to it once the menu has closed.
TEST_F(GameRun, APickInThePauseMenuMakesAHardCut)
{
    fake_workers().cues = {
        {500, Cue::Poke, int32_t(GAME_STATE + 468), 1},
        {500, Cue::Poke, int32_t(GAME_STATE + 516), 1},
        {500, Cue::Poke, int32_t(GAME_STATE + 1955), 1},  // page 1
        {500, Cue::Poke, int32_t(GAME_STATE + 1959), 1},  // line 1
        {100000, Cue::Tick},
        {166667, Cue::Tick},
        {300000, Cue::Tick},
        {900000, Cue::Exit},
    };
    pad_script().words = {{200000, 0x01000000}, {350000, 0},   {400000, 0x00600000},
                          {450000, 0},          {600000, 0x08000000}, {650000, 0}};
    std::string log = STARTUP + " @tick pad+ @tick @tick pad- s2 v9 pad+ v3";
    for (int i = 0; i < 25; i++)
        log += " v6";
    log += " f_1913c(0) f_19180(0) f_18f24(30000) f_1889c f_1a72c f_1a788 pad- v10 s3"
           " v4 s7 r2 r1:1 v2 s1";
    expect_log(log);
}

}  // namespace
