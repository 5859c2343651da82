// The per-tick player input: crosshair motion and clamps, the target pull, the hit boxes,
// firing, the junction directions, Start (restart, skip, pause), the debug shifts, the pad reader
// with its newly-pressed filter, the pause request, and one pad sequence reproducing one game.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest/functions.h"
#include "runtime/hle.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"
#include "tests/support/game_rig.h"
#include "tests/support/guest_env.h"
#include "tests/support/guest_image.h"
#include "tests/support/kernel_env.h"
#include "tests/support/lib_rig.h"
#include "tests/support/os_spy.h"

namespace {

constexpr uint32_t G = GAME_STATE;
constexpr uint32_t DOWN = 0x80000000, UP = 0x40000000, RIGHT = 0x20000000, LEFT = 0x10000000;
constexpr uint32_t A = 0x08000000, B = 0x04000000, C = 0x02000000, START = 0x01000000;
constexpr uint32_t RS = 0x00400000, LS = 0x00200000;

uint32_t lfsr(uint32_t x)
{
    return (x & 1) ? (x >> 1) ^ 0xb400 : x >> 1;
}

uint32_t lfsr_steps(uint32_t x, int n)
{
    for (int i = 0; i < n; i++)
        x = lfsr(x);
    return x;
}

void half(uint32_t a, int32_t v)
{
    wr8(a, uint32_t(v) >> 8);
    wr8(a + 1, uint32_t(v));
}

class Input : public testing::Test {
protected:
    GuestImage img;
    GuestContext c{};
    size_t mark = 0;

    void SetUp() override
    {
        ASSERT_EQ(game_rig_boot(img), "");
        pad_script() = PadScript{};
        game_rig_install();
        c = guest_context();
        wr32(G + 36, 1);
        at(160, 100);
        mark = steps().size();
        os_spy({"kprintf", "__vfprintf", "SendSignal"});
        os_spy_run("kprintf", [](GuestContext* c) {
            step("kp:" + std::string(gstr(c->r[1])));
            c->r[0] = 0;
        });
        os_spy_run("SendSignal", [](GuestContext* c) {
            step(strprintf("signal(%x,%x) 480=%u 520=%u", c->r[0], c->r[1], rd8(G + 480),
                           rd32(G + 520)));
            c->r[0] = 0;
        });
    }

    std::string new_steps()
    {
        std::string all = steps().substr(mark);
        mark = steps().size();
        return all.empty() || all[0] != ' ' ? all : all.substr(1);
    }

    void call(GuestFn fn, uint32_t r0 = 0, uint32_t r1 = 0)
    {
        c.r[0] = r0;
        c.r[1] = r1;
        c.r[LR] = 0x2036a0;
        fn(&c);
    }

    void at(int32_t x, int32_t y)
    {
        wr32(G + 224, uint32_t(x));
        wr32(G + 228, uint32_t(y));
        wr32(G + 232, 0);
        wr32(G + 236, 0);
    }

    // One input step with these bits held and newly pressed.
    void input(uint32_t held, uint32_t newly = 0)
    {
        wr32(G + 40, held);
        wr32(G + 44, newly);
        call(f_13b68);
    }

    int32_t x() { return int32_t(rd32(G + 224)); }
    int32_t y() { return int32_t(rd32(G + 228)); }

    // Target t (1 or 2) at (tx, ty) with size s; tx 0 makes it inactive.
    void target(int t, int32_t tx, int32_t ty, int32_t s = 10)
    {
        uint32_t base = G + (t == 1 ? 260 : 300);
        half(base, tx);
        half(base + 4, ty);
        half(base + 8, s);
        wr8(base + 12, 0);
    }
};

TEST_F(Input, HeldDirectionsAccelerateToTheirTopSpeed)
{
    struct Case {
        const char* what;
        uint32_t pad;
        int32_t x0, y0;
        int32_t dx[6], dy[6];
        int steps;  // generator steps per tick
    };
    static constexpr Case cases[] = {
        {"right", RIGHT, 100, 100, {8, 12, 14, 15, 16, 16}, {0}, 1},
        {"left", LEFT, 200, 100, {-8, -12, -14, -15, -16, -16}, {0}, 1},
        {"down", DOWN, 160, 60, {0}, {7, 11, 13, 14, 14, 14}, 1},
        {"up", UP, 160, 140, {0}, {-7, -11, -13, -14, -14, -14}, 1},
        {"left and right move left", LEFT | RIGHT, 200, 100, {-8, -12, -14, -15, -16, -16}, {0}, 1},
        {"up and down move up", UP | DOWN, 160, 140, {0}, {-7, -11, -13, -14, -14, -14}, 1},
        {"diagonal", RIGHT | DOWN, 100, 60, {8, 12, 14, 15, 16, 16}, {7, 11, 13, 14, 14, 14}, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        at(k.x0, k.y0);
        for (int t = 0; t < 6; t++) {
            int32_t x0 = x(), y0 = y();
            uint32_t r0 = rd32(G + 36);
            input(k.pad);
            EXPECT_EQ(x() - x0, k.dx[t]) << "tick " << t;
            EXPECT_EQ(y() - y0, k.dy[t]) << "tick " << t;
            EXPECT_EQ(rd32(G + 36), lfsr_steps(r0, k.steps));
        }
        // Released, the crosshair stops at once and the generator rests.
        uint32_t r0 = rd32(G + 36);
        int32_t x0 = x(), y0 = y();
        input(0);
        EXPECT_EQ(x(), x0);
        EXPECT_EQ(y(), y0);
        EXPECT_EQ(rd32(G + 232), 0u);
        EXPECT_EQ(rd32(G + 236), 0u);
        EXPECT_EQ(rd32(G + 36), r0);
    }
}

TEST_F(Input, MotionStopsAtTheClampsAndTurnsAtOnce)
{
    struct Case {
        uint32_t pad;
        int32_t x0, y0, x1, y1;
    };
    static constexpr Case cases[] = {
        {RIGHT, 260, 100, 264, 100}, {LEFT, 60, 100, 56, 100},
        {UP, 160, 30, 160, 26},      {DOWN, 160, 160, 160, 166},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pad);
        at(k.x0, k.y0);
        input(k.pad);
        EXPECT_EQ(x(), k.x1);
        EXPECT_EQ(y(), k.y1);
    }
    // Moving left at speed, Right starts again from rest.
    at(160, 100);
    input(LEFT);
    input(LEFT);
    input(RIGHT);
    EXPECT_EQ(int32_t(rd32(G + 232)), 8);
}

TEST_F(Input, TargetPullChoosesATargetInTheHeldDirection)
{
    // The crosshair at (160, 100): its reference point is (128, 128).
    struct Case {
        const char* what;
        uint32_t pad;
        int32_t t1x, t1y, t2x, t2y;
        uint32_t result;
        int32_t dx, dy;
    };
    static constexpr Case cases[] = {
        {"above in the cone", UP, 128, 100, 0, 0, 1, 0, 28},
        {"above but wide of the cone", UP, 168, 100, 0, 0, 0, 0, 0},
        {"wide, Right pulls horizontally", UP | RIGHT, 168, 100, 0, 0, 1, -40, 28},
        {"below with Down", DOWN, 128, 160, 0, 0, 1, 0, -32},
        {"below needs Down", UP, 128, 160, 0, 0, 0, 0, 0},
        {"to the left with Left", LEFT, 100, 128, 0, 0, 1, 28, 0},
        {"nearer target 2 in the same cone", UP, 128, 60, 130, 100, 1, -2, 28},
        {"a tie goes to target 1", UP, 128, 100, 138, 110, 1, 0, 28},
        {"target 2 nearer but below", UP, 128, 100, 128, 140, 1, 0, 28},
        {"target 2 alone", UP, 0, 0, 120, 90, 1, 8, 38},
        {"nearer target 2 on the same side", RIGHT, 200, 128, 150, 140, 1, -22, -12},
        {"target 2 on the other side", RIGHT, 200, 128, 100, 128, 1, -72, 0},
        {"nothing held", 0, 128, 100, 0, 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        at(160, 100);
        target(1, k.t1x, k.t1y);
        target(2, k.t2x, k.t2y);
        wr32(G + 40, k.pad);
        uint32_t out = g_alloc(8, 8);
        put_words(out, {0x1111, 0x2222});
        call(f_13538, out, out + 4);
        EXPECT_EQ(c.r[0], k.result);
        EXPECT_EQ(int32_t(rd32(out)), k.dx);
        EXPECT_EQ(int32_t(rd32(out + 4)), k.dy);
    }
}

TEST_F(Input, PulledMotionMovesAtLeastNinePixelsAndKeepsTheGenerator)
{
    struct Case {
        const char* what;
        uint32_t pad;
        int32_t x0, y0, tx, ty;
        int32_t vx, vy;
    };
    static constexpr Case cases[] = {
        {"small offset up: at least 9", UP, 160, 100, 128, 100, 0, -9},
        {"large offset up: a quarter", UP, 160, 140, 128, 60, 0, -27},
        {"small offset right: at least 9", RIGHT, 160, 100, 134, 128, 9, 0},
        {"small offset left: at least 9", LEFT, 160, 100, 121, 128, -9, 0},
        {"a quarter truncates toward zero", LEFT, 160, 100, 90, 128, -9, 0},
        {"far left: a quarter", LEFT, 200, 100, 60, 128, -27, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        at(k.x0, k.y0);
        target(1, k.tx, k.ty);
        target(2, 0, 0);
        uint32_t r0 = rd32(G + 36);
        input(k.pad);
        EXPECT_EQ(int32_t(rd32(G + 232)), k.vx);
        EXPECT_EQ(int32_t(rd32(G + 236)), k.vy);
        EXPECT_EQ(x(), k.x0 + k.vx);
        EXPECT_EQ(y(), k.y0 + k.vy);
        EXPECT_EQ(rd32(G + 36), r0);
    }
    // The pull still stops at the clamps.
    at(160, 30);
    target(1, 128, 20);
    input(UP);
    EXPECT_EQ(y(), 26);
}

TEST_F(Input, HitBoxesReachSizePlusFourInclusive)
{
    wr8(G + 212, 1);
    wr8(G + 204, 1);
    wr32(G + 132, 100);
    // Target 1 at (128, 128) with size 10: m = 14. The crosshair's reference is (x - 32, y + 28).
    struct Case {
        int32_t px, py;
        uint32_t hits;
    };
    static constexpr Case cases[] = {
        {128 + 14, 128, 1}, {128 - 14, 128, 1}, {128, 128 + 14, 1}, {128, 128 - 14, 1},
        {128 + 14, 128 + 14, 1}, {128 + 15, 128, 0}, {128 - 15, 128, 0}, {128, 128 + 15, 0},
        {128, 128 - 15, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.px * 1000 + k.py);
        target(1, 128, 128);
        target(2, 0, 0);
        at(k.px + 32, k.py - 28);
        call(f_139dc);
        EXPECT_EQ(rd8(G + 272), k.hits);
    }
    // Both targets at one place each collect one hit per test.
    target(1, 128, 128);
    target(2, 130, 128, 2);
    at(160, 100);
    call(f_139dc);
    call(f_139dc);
    EXPECT_EQ(rd8(G + 272), 2u);
    EXPECT_EQ(rd8(G + 312), 2u);
}

TEST_F(Input, FiringNeedsTheActionHudPointsModeAAndA)
{
    struct Case {
        const char* what;
        uint32_t hud, mode_a;
        int32_t points;
        uint32_t pad;
        uint32_t fires;
    };
    static constexpr Case cases[] = {
        {"all set", 1, 1, 1, A, 1},          {"no points", 1, 1, 0, A, 0},
        {"negative points", 1, 1, -5, A, 0}, {"no action HUD", 0, 1, 100, A, 0},
        {"no mode A", 1, 0, 100, A, 0},      {"A not held", 1, 1, 100, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        wr8(G + 212, k.hud);
        wr8(G + 204, k.mode_a);
        wr32(G + 132, uint32_t(k.points));
        target(1, 128, 128);
        target(2, 0, 0);
        at(160, 100);
        uint32_t r0 = rd32(G + 36);
        input(k.pad);
        EXPECT_EQ(rd8(G + 220), k.fires);
        EXPECT_EQ(rd8(G + 272), k.fires);
        EXPECT_EQ(rd32(G + 36), lfsr_steps(r0, int(k.fires)));
    }
}

TEST_F(Input, BWithDirectionsRecordsTheJunctionChoice)
{
    struct Case {
        uint32_t pad;
        uint32_t before, after;
        bool clears_auto_pass;
    };
    static constexpr Case cases[] = {
        {B | LEFT, 2, 1, true},        {B | RIGHT, 1, 2, true},   {B | LEFT | RIGHT, 2, 1, true},
        {B | UP, 8, 4, true},          {B | DOWN, 4, 8, true},    {B | UP | DOWN, 8, 4, true},
        {B | LEFT | DOWN, 6, 9, true}, {B, 3, 3, false},          {LEFT, 2, 2, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pad);
        at(160, 100);
        target(1, 0, 0);
        target(2, 0, 0);
        wr8(G + 408, k.before);
        wr8(G + 492, 1);
        wr8(G + 496, 1);
        input(k.pad);
        EXPECT_EQ(rd8(G + 408), k.after);
        EXPECT_EQ(rd8(G + 492), k.clears_auto_pass ? 0u : 1u);
        EXPECT_EQ(rd8(G + 496), k.clears_auto_pass ? 0u : 1u);
    }
    // B and C step the generator once each.
    uint32_t r0 = rd32(G + 36);
    input(B | C);
    EXPECT_EQ(rd32(G + 36), lfsr_steps(r0, 2));
}

TEST_F(Input, StartRestartsSkipsOrPauses)
{
    uint32_t args = game_records().event_args;
    // The chord restarts even while pausing is not allowed, and repeats until the reset.
    input(A | B | C | START, START);
    EXPECT_EQ(rd8(G + 488), 1u);
    EXPECT_EQ(rd8(G + 88), 1u);
    EXPECT_EQ(new_steps(), "f_13448(1)");
    wr8(G + 88, 0);
    input(0);
    EXPECT_EQ(new_steps(), "f_13448(1)");
    EXPECT_EQ(rd8(G + 88), 1u);
    wr8(G + 488, 0);

    // Start alone with a skip segment skips instead of pausing.
    wr8(G + 468, 1);
    wr32(G + 80, 0x105);
    uint32_t r0 = rd32(G + 36);
    input(START, START);
    EXPECT_EQ(rd8(args), 5u);
    EXPECT_EQ(rd32(G + 80), 0u);
    EXPECT_EQ(new_steps(), "f_19df8(5)");
    EXPECT_EQ(rd32(G + 36), lfsr(r0));

    // Held, not newly pressed: nothing.
    input(START, 0);
    EXPECT_EQ(new_steps(), "");

    // Start alone pauses only while pausing is allowed.
    wr8(G + 468, 0);
    input(START, START);
    EXPECT_EQ(new_steps(), "");
    wr8(G + 468, 1);
    wr32(G + 100, 0x1234);
    wr32(G + 108, 0x800);
    input(START, START);
    EXPECT_EQ(new_steps(), "pad- signal(1234,800) 480=1 520=2");
}

TEST_F(Input, DebugShiftsSetAndClearTheAutoPasses)
{
    struct Case {
        uint32_t debug, newly;
        int32_t forced_before;
        uint32_t pass;
        int32_t forced_after;
    };
    static constexpr Case cases[] = {
        {1, LS, -1, 1, 0},  {1, LS, 2, 1, 2}, {1, RS, 1, 0, -1},
        {0, LS, -1, 7, -1}, {0, RS, 1, 7, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.newly);
        wr8(G + 516, k.debug);
        wr8(G + 492, 7);
        wr8(G + 496, 7);
        wr32(G + 500, uint32_t(k.forced_before));
        input(k.newly, k.newly);
        EXPECT_EQ(rd8(G + 492), k.pass);
        EXPECT_EQ(rd8(G + 496), k.pass);
        EXPECT_EQ(int32_t(rd32(G + 500)), k.forced_after);
    }
}

// The pad reader's states: a start with its baseline read, reads, and the suspended state.
TEST_F(Input, PadReaderStartsReadsAndRests)
{
    PadScript& pad = pad_script();
    pad.broker_quirk = false;
    pad.words = {{0, START | A}};
    wr32(G + 520, 0);
    call(f_12bcc);
    EXPECT_EQ(new_steps(), "pad+");
    EXPECT_EQ(rd32(G + 520), 1u);
    EXPECT_EQ(rd32(G + 40), START | A);
    EXPECT_EQ(rd32(G + 44), 0u);  // held at the start: not new
    call(f_12bcc);
    EXPECT_EQ(rd32(G + 44), 0u);
    EXPECT_EQ(pad.reads, 2);
    wr32(G + 520, 2);
    wr32(G + 44, 0xff);
    call(f_12bcc);
    EXPECT_EQ(pad.reads, 2);
    EXPECT_EQ(rd32(G + 44), 0u);
    EXPECT_EQ(rd32(G + 40), START | A);
}

// After a client start the broker first reports bits 0 and then the held buttons: a button
// held across the start counts as new only after it has been seen released.
TEST_F(Input, AButtonHeldAcrossAClientStartIsNotNewUntilReleased)
{
    PadScript& pad = pad_script();
    pad.words = {{0, START}, {3000, 0}, {4000, START}};
    wr32(G + 520, 0);
    std::vector<uint32_t> newly;
    for (int t = 0; t < 5; t++) {
        call(f_12bcc);
        newly.push_back(rd32(G + 44));
        thr_sleep_us(1000);
    }
    EXPECT_EQ(newly, (std::vector<uint32_t>{0, 0, 0, 0, START}));
    EXPECT_EQ(pad.starts, 1);
}

TEST_F(Input, PadReaderFailuresAreReportedAndTheTickGoesOn)
{
    PadScript& pad = pad_script();
    pad.start_result = -3;
    wr32(G + 520, 0);
    wr32(G + 40, A);
    call(f_12bcc);
    EXPECT_EQ(rd32(G + 520), 1u);
    // Without a client the read fails too; both are reported.
    EXPECT_EQ(new_steps(), "pad+ kp:pad client not started kp:pad not read");
    pad.start_result = 0;
    pad.read_result = -2;
    call(f_12bcc);
    EXPECT_EQ(new_steps(), "kp:pad not read");
    EXPECT_EQ(rd32(G + 40), A);
    EXPECT_EQ(rd32(G + 44), 0u);
}

// The pause request suspends the pad reader before it signals: main runs the menu at once.
TEST_F(Input, PauseRequestShutsDownBeforeItSignalsAndOnlyOnce)
{
    wr32(G + 100, 0x10a);
    wr32(G + 108, 0x4000);
    call(f_142b4);
    EXPECT_EQ(new_steps(), "pad- signal(10a,4000) 480=1 520=2");
    call(f_142b4);
    EXPECT_EQ(new_steps(), "");
    wr8(G + 480, 0);
    pad_script().stop_result = -1;
    os_spy_answer("SendSignal", uint32_t(-1));
    call(f_142b4);
    EXPECT_EQ(new_steps(), "pad- kp:pad not stopped kp:no pause signal");
}

// One sequence of (timecode, pad) rows reproduces one game: the GameState digests of a second run repeat
// the first, the generator follows a model of the input rules, and one flipped pad bit changes
// the digests from its row on only.
struct Row {
    uint32_t timecode;
    uint32_t pad;
};

std::vector<Row> rows_from(uint32_t seed, int n)
{
    std::vector<Row> rows;
    static constexpr uint32_t bits[] = {DOWN, UP, RIGHT, LEFT, A, B, C, START};
    for (int i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        uint32_t pad = 0;
        for (int k = 0; k < 8; k++)
            if ((seed >> (8 + 3 * k)) % 3 == 0)
                pad |= bits[k];
        if ((pad & (A | B | C)) == (A | B | C))
            pad &= ~C;  // no restart chord: the restart repeats and rests the generator
        rows.push_back({0x01000000u + uint32_t(i), pad});
    }
    return rows;
}

uint64_t digest()
{
    uint64_t h = 1469598103934665603ull;
    for (uint32_t i = 0; i < 1960; i++)
        h = (h ^ rd8(G + i)) * 1099511628211ull;
    return h;
}

class Determinism : public Input {
protected:
    void SetUp() override
    {
        Input::SetUp();
        game_rig_install(false, {{0x217b8c, [](GuestContext*) {}}});
        record = g_alloc(8, 8);
    }

    uint32_t record = 0;

    // Runs the rows from a fresh GameState; returns the per-row digests and generator states.
    std::vector<uint64_t> play(const std::vector<Row>& rows, std::vector<uint32_t>* states)
    {
        for (uint32_t i = 0; i < 1960; i++)
            wr8(G + i, 0);
        wr32(G + 36, 0x2b1d);
        at(160, 100);
        PadScript& pad = pad_script();
        pad = PadScript{};
        pad.log = false;
        uint64_t t0 = now_us() + 1000;
        for (size_t i = 0; i < rows.size(); i++)
            pad.words.push_back({t0 + 10000 * i, rows[i].pad});
        std::vector<uint64_t> out;
        thr_sleep_us(t0 - now_us());
        // The timecode hook runs the tick: the pad reader, then the input; the script holds no
        // record due in these rows and the action module is a double.
        put_bytes(record, {0xff, 0xff, 0, 0});
        wr32(G + 52, record);
        for (size_t i = 0; i < rows.size(); i++) {
            wr32(G + 28, rows[i].timecode);
            c.r[LR] = 0x2036a0;
            rt_call(&c, 0x21292c);
            out.push_back(digest());
            states->push_back(rd32(G + 36));
            thr_sleep_us(10000);
        }
        return out;
    }
};

TEST_F(Determinism, OnePadSequenceReproducesOneGame)
{
    std::vector<Row> rows = rows_from(7, 60);
    std::vector<uint32_t> states1, states2, states3;
    std::vector<uint64_t> first = play(rows, &states1);
    std::vector<uint64_t> second = play(rows, &states2);
    EXPECT_EQ(first, second);
    EXPECT_EQ(states1, states2);

    // The model: a step for a held horizontal direction, a vertical one, B, C and a newly
    // pressed Start; the first read after the client start is the baseline (bits 0), and a
    // button counts as new only after a release.
    uint32_t model = 0x2b1d, old = 0, blocked = 0xffffffff;
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(i);
        uint32_t held = i == 0 ? 0 : rows[i].pad;
        if (i > 0)
            blocked &= held;
        uint32_t newly = held & ~old & ~blocked;
        old = held;
        int n = ((held & (LEFT | RIGHT)) != 0) + ((held & (UP | DOWN)) != 0) +
                ((held & B) != 0) + ((held & C) != 0) + ((newly & START) != 0);
        model = lfsr_steps(model, n);
        EXPECT_EQ(states1[i], model);
    }

    // Right pressed in a row without a horizontal direction: one more generator step and a
    // moved crosshair, for the rest of the game.
    size_t k = 30;
    while (rows[k].pad & (LEFT | RIGHT))
        k++;
    std::vector<Row> flipped = rows;
    flipped[k].pad ^= RIGHT;
    std::vector<uint64_t> third = play(flipped, &states3);
    for (size_t i = 0; i < rows.size(); i++)
        EXPECT_EQ(third[i] == first[i], i < k) << "row " << i;
}

}  // namespace
