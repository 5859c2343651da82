// The event script's runner: which records each timecode runs, the dispatch of opcodes to their
// handlers, segment selection, the guard against jumps that never end, the hand-over to the main
// thread, and a whole scenario on the real handlers.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guest/functions.h"
#include "guest/game/game.h"
#include "runtime/hle.h"
#include "tests/support/event_script.h"
#include "tests/support/game_rig.h"
#include "tests/support/lib_rig.h"
#include "tests/support/stream_rig.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/os_spy.h"

namespace {

constexpr uint32_t PAD_READ = 0x212bcc;
constexpr uint32_t PLAYER_INPUT = 0x213b68;
constexpr uint32_t ACTION_TICK = 0x217b8c;

struct Rig {
    GuestImage img;
    GuestContext c;
    uint32_t g;
    uint32_t args;
};

// A booted kernel with the script's image and these segments, doubles at every neighbour and at
// the handlers of the given opcodes, and a spy on SendSignal (answered 0 unless forwarded).
void boot(Rig& rig, const std::vector<ScriptSegment>& segments, const std::vector<int>& doubled_ops,
          bool forward_signals = false, bool with_stream = false)
{
    kernel_boot();
    script_rig_reset();
    rig.img = GuestImage();
    if (with_stream) {
        wire_lib_core(rig.img);
        wire_stream(rig.img, STREAM_RING_FULL);
    }
    wire_script(rig.img);
    script_segments(rig.img, segments);
    ASSERT_EQ(gi_build(rig.img), "");
    std::vector<uint32_t> addrs = SCRIPT_NEIGHBOURS;
    for (int op : doubled_ops)
        addrs.push_back(SCRIPT_HANDLERS[size_t(op - 1)]);
    install_functions_over(script_doubles(addrs));
    os_spy({"SendSignal"});
    os_spy_clear();
    if (!forward_signals)
        os_spy_answer("SendSignal", 0);
    rig.c = guest_context();
    rig.g = gi_addr(rig.img, "GameState");
    rig.args = gi_addr(rig.img, "EventArgs");
    // A first tick needs a last timecode that differs from it.
    wr32(rig.g + 32, 0xffffffff);
    wr32(rig.g + 52, script_segment_addr(rig.img, 1));
}

// The opcodes whose doubled handlers ran, separated by blanks.
std::string ops_run()
{
    std::string out;
    for (const DoubleCall& d : script_calls()) {
        auto it = std::find(SCRIPT_HANDLERS.begin(), SCRIPT_HANDLERS.end(), d.addr);
        if (it == SCRIPT_HANDLERS.end() || d.addr == 0x212fd8 || d.addr == 0x2130e0)
            continue;
        if (!out.empty())
            out += ' ';
        out += std::to_string(it - SCRIPT_HANDLERS.begin() + 1);
    }
    return out;
}

size_t count_of(uint32_t addr)
{
    return script_calls_of(addr).size();
}

ScriptRecord rec(uint32_t time, uint32_t opcode, std::vector<uint8_t> args = {},
                 uint32_t channel = 0)
{
    return {time, channel, opcode, std::move(args)};
}

// Handlers that stand in as markers: their doubles show which records ran.
constexpr int A = 7, B = 16, C = 17, D = 37;
const std::vector<int> MARKERS = {A, B, C, D};

struct TimingCase {
    const char* what;
    std::vector<ScriptSegment> segments;
    std::function<void(Rig&)> setup;
    std::vector<uint32_t> ticks;            // timecode words, in order
    std::vector<std::string> ops_per_tick;  // the marker opcodes each tick ran
    int pad_reads;                          // pad reads over all the ticks
    std::function<void(Rig&)> after = nullptr;
};

const TimingCase timing_cases[] = {
    {"records at 10, 10, 12 against ticks 10, 11, 12",
     {{rec(10, A), rec(10, B), rec(12, C)}}, nullptr,
     {timecode_of(10), timecode_of(11), timecode_of(12)}, {"7 16", "", "17"}, 3},
    {"1:02:07 is time 933",
     {{rec(933, A)}}, nullptr, {timecode(1, 2, 7)}, {"7"}, 1},
    {"1:02:06 is time 933 too",
     {{rec(933, A)}}, nullptr, {timecode(1, 2, 6)}, {"7"}, 1},
    {"a repeated timecode word runs no tick",
     {{rec(10, A), rec(11, B)}}, nullptr,
     {timecode_of(10), timecode_of(10), timecode_of(11)}, {"7", "", "16"}, 2},
    {"words differing only in the top byte run two ticks of one time",
     {{rec(10, A), rec(10, B)}}, nullptr,
     {timecode_of(10), timecode_of(10) | 0x5a000000}, {"7 16", ""}, 2},
    {"a jump from 10 to 13 past a record at 12 stalls the segment",
     {{rec(10, A), rec(12, B), rec(13, C), rec(14, D)}}, nullptr,
     {timecode_of(10), timecode_of(13), timecode_of(14)}, {"7", "", ""}, 3},
    {"a first timecode equal to the last tick's runs nothing",
     {{rec(10, A), rec(11, B)}}, [](Rig& r) { wr32(r.g + 32, timecode_of(10)); },
     {timecode_of(10), timecode_of(11)}, {"", ""}, 1},
    {"channel 3 runs on tick channel 0",
     {{rec(10, A, {}, 3), rec(10, B)}}, nullptr, {timecode_of(10)}, {"7 16"}, 1},
    {"channel 3 runs on tick channel 3",
     {{rec(10, A, {}, 3), rec(10, B)}}, [](Rig& r) { wr8(r.g + 392, 3); },
     {timecode_of(10)}, {"7 16"}, 1},
    {"channel 3 is skipped and consumed on tick channel 5",
     {{rec(10, A, {}, 3), rec(10, B), rec(11, C, {}, 5)}}, [](Rig& r) { wr8(r.g + 392, 5); },
     {timecode_of(10), timecode_of(11)}, {"16", "17"}, 2},
    {"tick channel 19 is not channel 3",
     {{rec(10, A, {}, 3), rec(10, B)}}, [](Rig& r) { wr8(r.g + 392, 19); },
     {timecode_of(10)}, {"16"}, 1},
    {"header bits 5-4 are not part of the channel",
     {{ScriptRecord{10, 3, A, {}, 3}, ScriptRecord{10, 5, B, {}, 2}}},
     [](Rig& r) { wr8(r.g + 392, 3); }, {timecode_of(10)}, {"7"}, 1},
    {"a channel change inside a tick leaves the tick's channel",
     {{rec(10, 3, {5}), rec(10, A, {}, 3), rec(10, B, {}, 5)}}, [](Rig& r) { wr8(r.g + 392, 3); },
     {timecode_of(10)}, {"7"}, 1, [](Rig& r) { EXPECT_EQ(rd8(r.g + 4), 5u); }},
    {"opcodes 0, 81 and 255 are consumed and run nothing",
     {{rec(10, 0), rec(10, 81, {1, 2}), rec(10, 255, {1, 2, 3}), rec(10, A)}}, nullptr,
     {timecode_of(10)}, {"7"}, 1},
    {"an immediate jump runs the new segment's first record in the same tick",
     {{rec(10, 11, {2}), rec(10, A)}, {rec(10, B), rec(11, C)}}, nullptr,
     {timecode_of(10), timecode_of(11)}, {"16", "17"}, 2},
    {"a deferred jump waits for op 25, after which the new segment runs at once",
     {{rec(10, 69, {2}), rec(10, A), rec(10, 25), rec(10, D)}, {rec(10, B), rec(11, C)}}, nullptr,
     {timecode_of(10), timecode_of(11)}, {"7 16", "17"}, 2},
};

TEST(ScriptTiming, EachTickRunsTheRecordsOfItsTime)
{
    for (const TimingCase& k : timing_cases) {
        SCOPED_TRACE(k.what);
        Rig rig;
        boot(rig, k.segments, MARKERS);
        if (k.setup)
            k.setup(rig);
        int pad_reads = 0;
        for (size_t i = 0; i < k.ticks.size(); i++) {
            SCOPED_TRACE("tick " + std::to_string(i));
            script_calls_clear();
            script_tick(&rig.c, k.ticks[i]);
            EXPECT_EQ(ops_run(), k.ops_per_tick[i]);
            pad_reads += int(count_of(PAD_READ));
            // Every tick that reads the pad applies the input and runs the action module.
            EXPECT_EQ(count_of(PLAYER_INPUT), count_of(PAD_READ));
            EXPECT_EQ(count_of(ACTION_TICK), count_of(PAD_READ));
            EXPECT_EQ(rd32(rig.g + 32), k.ticks[i]);
        }
        EXPECT_EQ(pad_reads, k.pad_reads);
        if (k.after)
            k.after(rig);
        EXPECT_TRUE(gi_verify(rig.img).empty());
    }
}


// Callee-saved registers with values of their own, to be found unchanged after a call.
void mark_registers(GuestContext* c)
{
    for (int i = 4; i <= 11; i++)
        c->r[i] = 0x1000u * uint32_t(i) + 0x44;
}

void expect_registers_kept(const GuestContext& c, uint32_t sp)
{
    for (int i = 4; i <= 11; i++)
        EXPECT_EQ(c.r[i], 0x1000u * uint32_t(i) + 0x44) << "r" << i;
    EXPECT_EQ(c.r[SP], sp);
}

TEST(ScriptTick, ConsumesRecordsAndCopiesTheirArguments)
{
    Rig rig;
    // Unaligned records: a record of one argument byte shifts every later one.
    boot(rig, {{rec(10, A, {0x11}), rec(10, B, {0x21, 0x22, 0x23}), rec(10, C, {0x31, 0x32}),
                rec(11, D)}},
         MARKERS);
    std::vector<std::string> seen;
    script_double_action(SCRIPT_HANDLERS[B - 1], [](GuestContext*) {
        uint32_t g = script_state();
        // The pointer is past the record before its handler runs.
        EXPECT_EQ(rd32(g + 60), 3u);
    });
    put_bytes(rig.args, {0xaa, 0xbb, 0xcc});
    wr8(rig.g + 392, 6);
    mark_registers(&rig.c);
    uint32_t sp = rig.c.r[SP];
    script_tick(&rig.c, timecode_of(10) | 0x7f000000);
    expect_registers_kept(rig.c, sp);
    EXPECT_EQ(ops_run(), "7 16 17");
    EXPECT_EQ(rd32(rig.g + 128), 10u);
    EXPECT_EQ(rd32(rig.g + 60), 2u);
    uint32_t seg = script_segment_addr(rig.img, 1);
    EXPECT_EQ(rd32(rig.g + 52), seg + 5 + 7 + 6);
    // The last record's two bytes, and the third byte of the one before.
    EXPECT_EQ(rd8(rig.args), 0x31u);
    EXPECT_EQ(rd8(rig.args + 1), 0x32u);
    EXPECT_EQ(rd8(rig.args + 2), 0x23u);
    EXPECT_EQ(rd8(rig.g + 4), 6u);
    // Pad, input, records, action module, in that order, each from inside its caller.
    const std::vector<DoubleCall>& calls = script_calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].addr, PAD_READ);
    EXPECT_GE(calls[0].r14, 0x21292cu);
    EXPECT_LT(calls[0].r14, 0x212d88u);
    EXPECT_EQ(calls[1].addr, PLAYER_INPUT);
    EXPECT_EQ(calls[5].addr, ACTION_TICK);
    for (int i : {1, 5}) {
        EXPECT_GE(calls[size_t(i)].r14, 0x212d88u);
        EXPECT_LT(calls[size_t(i)].r14, 0x212df0u);
    }
}

TEST(ScriptTick, HaltedEventsOnlyApplyTheInput)
{
    Rig rig;
    boot(rig, {{rec(10, A), rec(11, B)}}, MARKERS);
    wr8(rig.g + 400, 1);
    wr32(rig.g + 128, 77);
    wr8(rig.g + 4, 9);
    wr8(rig.g + 392, 3);
    uint32_t seg = script_segment_addr(rig.img, 1);
    script_tick(&rig.c, timecode_of(10));
    EXPECT_EQ(count_of(PAD_READ), 1u);
    EXPECT_EQ(count_of(PLAYER_INPUT), 1u);
    EXPECT_EQ(count_of(ACTION_TICK), 0u);
    EXPECT_EQ(ops_run(), "");
    EXPECT_EQ(rd32(rig.g + 128), 77u);
    EXPECT_EQ(rd8(rig.g + 4), 9u);
    EXPECT_EQ(rd32(rig.g + 52), seg);
    EXPECT_EQ(rd32(rig.g + 32), timecode_of(10));
}

TEST(ScriptDispatch, EveryOpcodeReachesItsHandler)
{
    Rig rig;
    std::vector<int> all;
    for (int op = 1; op <= 80; op++)
        all.push_back(op);
    boot(rig, {}, all);
    put_bytes(rig.args, {0x5a, 0x6b, 0x7c});
    for (int op = 1; op <= 80; op++) {
        SCOPED_TRACE("op " + std::to_string(op));
        script_calls_clear();
        mark_registers(&rig.c);
        uint32_t sp = rig.c.r[SP];
        rig.c.r[0] = uint32_t(op);
        f_181b8(&rig.c);
        expect_registers_kept(rig.c, sp);
        ASSERT_EQ(script_calls().size(), 1u);
        const DoubleCall& d = script_calls()[0];
        EXPECT_EQ(d.addr, SCRIPT_HANDLERS[size_t(op - 1)]);
        bool passes_a0 = op == 2 || op == 3 || op == 26 || op == 38 || op == 39 || op == 40;
        EXPECT_EQ(d.r0, passes_a0 ? 0x5au : uint32_t(op));
        EXPECT_GE(d.r14, 0x2181b8u);
        EXPECT_LT(d.r14, 0x2185f4u);
    }
    // Each call site has its own return address.
    for (uint32_t op : {0u, 81u, 255u, 0x80000000u, 0xffffffffu}) {
        SCOPED_TRACE(op);
        script_calls_clear();
        rig.c.r[0] = op;
        f_181b8(&rig.c);
        EXPECT_TRUE(script_calls().empty());
    }
}

struct SelectCase {
    const char* what;
    int32_t n;
    uint32_t immediate;  // G+88 before
    uint32_t first;      // G+76 before
    bool selects;
    uint32_t jump_now;   // G+72 after a selection
};

const SelectCase select_cases[] = {
    {"immediate", 3, 1, 0, true, 1},
    {"immediate, the first selection", 3, 1, 1, true, 0},
    {"deferred", 3, 0, 0, true, 0},
    {"deferred, the first selection", 3, 0, 1, true, 0},
    {"the last segment of the table", GAME_SEGMENT_COUNT, 1, 0, true, 1},
    {"segment 0", 0, 1, 0, false, 0},
    {"segment -1", -1, 0, 0, false, 0},
    {"a segment past the table, immediate", GAME_SEGMENT_COUNT + 1, 1, 0, false, 0},
    {"a segment past the table, deferred", GAME_SEGMENT_COUNT + 1, 0, 0, false, 0},
};

TEST(ScriptSelect, ImmediateAndDeferredSelections)
{
    for (const SelectCase& k : select_cases) {
        SCOPED_TRACE(k.what);
        Rig rig;
        std::vector<ScriptSegment> segments(size_t(GAME_SEGMENT_COUNT), ScriptSegment{rec(1, A)});
        boot(rig, segments, {});
        uint32_t g = rig.g;
        uint32_t old_ptr = script_segment_addr(rig.img, 1);
        wr32(g + 64, 0x33);
        wr8(g + 68, 0);
        wr8(g + 72, 7);
        wr8(g + 76, k.first);
        wr8(g + 88, k.immediate);
        wr32(g + 92, 0x1234);
        wr32(g + 100, 262);
        wr32(g + 104, 0x40000);
        mark_registers(&rig.c);
        uint32_t sp = rig.c.r[SP];
        rig.c.r[0] = uint32_t(k.n);
        f_13448(&rig.c);
        expect_registers_kept(rig.c, sp);
        std::vector<SpyCall> signals = os_spy_calls_of("SendSignal");
        if (!k.selects) {
            EXPECT_EQ(rd32(g + 64), 0x33u);
            EXPECT_EQ(rd8(g + 68), 0u);
            EXPECT_EQ(rd8(g + 72), 7u);
            EXPECT_EQ(rd8(g + 88), k.immediate);
            EXPECT_EQ(rd32(g + 92), 0x1234u);
            EXPECT_EQ(rd32(g + 52), old_ptr);
            EXPECT_TRUE(signals.empty());
            continue;
        }
        uint32_t target = script_segment_addr(rig.img, k.n);
        EXPECT_EQ(rd32(g + 64), uint32_t(k.n - 1));
        EXPECT_EQ(rd8(g + 68), 1u);
        EXPECT_EQ(rd8(g + 72), k.jump_now);
        EXPECT_EQ(rd8(g + 88), 0u);
        if (k.immediate) {
            EXPECT_EQ(rd32(g + 52), target);
            EXPECT_EQ(rd32(g + 92), 0u);
            EXPECT_EQ(rd8(g + 76), 0u);
            EXPECT_TRUE(signals.empty());
        } else {
            EXPECT_EQ(rd32(g + 52), old_ptr);
            EXPECT_EQ(rd32(g + 92), target);
            EXPECT_EQ(rd8(g + 76), k.first);
            ASSERT_EQ(signals.size(), 1u);
            EXPECT_EQ(signals[0].r[0], 262u);
            EXPECT_EQ(signals[0].r[1], 0x40000u);
        }
    }
}

TEST(ScriptSelect, JumpsThatLeadToEachOtherEndTheirTick)
{
    Rig rig;
    boot(rig, {{rec(10, 11, {2}), rec(11, A)}, {rec(10, 11, {1}), rec(11, B)}}, MARKERS);
    std::string err = capture_stderr([&] { script_tick(&rig.c, timecode_of(10)); });
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("[game] ", 0), 0u) << err;
    // The tick ends as every tick does, and later ticks run normally.
    EXPECT_EQ(count_of(ACTION_TICK), 1u);
    // 68 selections were made: the last one went to segment 1 (an even count from segment 1).
    EXPECT_EQ(rd32(rig.g + 64), 0u);
    script_calls_clear();
    err = capture_stderr([&] { script_tick(&rig.c, timecode_of(11)); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(ops_run(), "7");
}

// A segment whose first records make a deferred jump to itself and apply it at once: without a
// limit the tick would never end. The signal's stand-in drops the pending jump after many
// rounds, so that a tick without the limit still ends and the test can count.
int g_rounds;

void drop_pending_after_many_rounds(GuestContext* c)
{
    if (++g_rounds >= 200)
        wr32(script_state() + 92, 0);
    c->r[0] = 0;
}

TEST(ScriptSelect, ADeferredJumpAppliedAtOnceToItselfEndsItsTick)
{
    Rig rig;
    boot(rig, {{rec(10, 69, {1}), rec(10, 25), rec(11, A)}}, MARKERS);
    g_rounds = 0;
    os_spy_run("SendSignal", drop_pending_after_many_rounds);
    std::string err = capture_stderr([&] { script_tick(&rig.c, timecode_of(10)); });
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("[game] ", 0), 0u) << err;
    // 68 rounds applied their jump; the 69th selected and signalled, but its jump was not applied.
    EXPECT_EQ(g_rounds, GAME_SEGMENT_COUNT + 1);
    EXPECT_EQ(count_of(ACTION_TICK), 1u);
    uint32_t seg = script_segment_addr(rig.img, 1);
    EXPECT_EQ(rd32(rig.g + 52), seg + 9);
    EXPECT_EQ(rd32(rig.g + 92), seg);
    script_calls_clear();
    err = capture_stderr([&] { script_tick(&rig.c, timecode_of(11)); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(ops_run(), "7");
}

TEST(ScriptSelect, AScriptMayJumpAsOftenAsTheGameHasSegments)
{
    // A chain through every segment at one time is still run to its end.
    std::vector<ScriptSegment> segments;
    for (int n = 1; n <= GAME_SEGMENT_COUNT; n++) {
        if (n < GAME_SEGMENT_COUNT)
            segments.push_back({rec(10, 11, {uint8_t(n + 1)})});
        else
            segments.push_back({rec(10, A)});
    }
    Rig rig;
    boot(rig, segments, MARKERS);
    std::string err = capture_stderr([&] { script_tick(&rig.c, timecode_of(10)); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(ops_run(), "7");
    EXPECT_EQ(rd32(rig.g + 64), uint32_t(GAME_SEGMENT_COUNT - 1));
}

// The threaded hand-over: the stream reader's thread runs the ticks while main waits for the
// segment-change signal.
constexpr uint32_t READER = 0x300000;
constexpr uint32_t DONE = 0x100;
uint32_t g_x1;
std::vector<uint32_t> g_reader_ticks;

// The script time of a timecode word.
uint32_t tick_time(uint32_t tc)
{
    return (tc >> 16 & 0xff) * 900 + (tc >> 8 & 0xff) * 15 + (tc & 0xff) / 2;
}

// The reader runs its ticks through the stream reader's own audio handler: one audio chunk per
// timecode, examined as the audio get examines it.
uint32_t g_chunk;

void reader_thread_real(GuestContext* c)
{
    for (uint32_t tc : g_reader_ticks) {
        step("tick " + std::to_string(tick_time(tc)));
        wr8(g_chunk, 0xa2);
        wr32(g_chunk + 4, tc);
        c->r[0] = g_chunk;
        bl_ind(c, 0x200d3c, 0x2012f0);
    }
    step("reader done");
    os_call(c, "SendSignal", {262, DONE});
}

void reader_thread(GuestContext* c)
{
    for (uint32_t tc : g_reader_ticks) {
        step("tick " + std::to_string(tick_time(tc)));
        script_tick_handoff(c, tc);
    }
    step("reader done");
    os_call(c, "SendSignal", {262, DONE});
}

void threaded_boot(Rig& rig, const std::vector<ScriptSegment>& segments, bool with_stream = false)
{
    boot(rig, segments, MARKERS, true, with_stream);
    std::vector<FuncTabRow> rows = script_doubles(SCRIPT_NEIGHBOURS);
    for (int op : MARKERS)
        rows.push_back(script_doubles({SCRIPT_HANDLERS[size_t(op - 1)]})[0]);
    rows.push_back({READER, with_stream ? reader_thread_real : reader_thread});
    install_functions_over(rows);
    script_double_action(SCRIPT_HANDLERS[A - 1], [](GuestContext*) { step("op 7"); });
    g_x1 = os_call(&rig.c, "AllocSignal", {0});
    ASSERT_NE(g_x1, 0u);
    wr32(rig.g + 100, 262);
    wr32(rig.g + 104, g_x1);
}

TEST(ScriptThreads, ADeferredJumpHandsOverToMainBeforeTheTickGoesOn)
{
    Rig rig;
    threaded_boot(rig, {{rec(10, 69, {2}), rec(10, A)}, {rec(10, B)}});
    g_reader_ticks = {timecode_of(10)};
    new_thread(&rig.c, "reader", 3, READER);
    step("main waits");
    EXPECT_EQ(os_call(&rig.c, "WaitSignal", {g_x1}), g_x1);
    step("main has the choice");
    EXPECT_EQ(rd32(rig.g + 64), 1u);
    EXPECT_EQ(rd32(rig.g + 92), script_segment_addr(rig.img, 2));
    os_call(&rig.c, "WaitSignal", {DONE});
    EXPECT_EQ(steps(), "main waits tick 10 main has the choice op 7 reader done");
    size_t x1_signals = 0;
    for (const SpyCall& s : os_spy_calls_of("SendSignal"))
        x1_signals += s.r[1] == g_x1;
    EXPECT_EQ(x1_signals, 1u);
    EXPECT_EQ(rd8(gi_addr(rig.img, "StartupRecord") + 1188), 0u);
    EXPECT_EQ(exclusivity_faults(), 0);
}

TEST(ScriptThreads, AnImmediateJumpSignalsOnlyThroughTheHandOff)
{
    Rig rig;
    threaded_boot(rig, {{rec(10, 11, {2}), rec(11, B)}, {rec(10, A), rec(11, C)}});
    g_reader_ticks = {timecode_of(10), timecode_of(11)};
    new_thread(&rig.c, "reader", 3, READER);
    step("main waits");
    EXPECT_EQ(os_call(&rig.c, "WaitSignal", {g_x1}), g_x1);
    step("main has the cut");
    EXPECT_EQ(rd8(gi_addr(rig.img, "StartupRecord") + 1188), 1u);
    EXPECT_EQ(rd32(rig.g + 64), 1u);
    os_call(&rig.c, "WaitSignal", {DONE});
    EXPECT_EQ(rd8(rig.g + 72), 0u);  // the hand-off took the jump-now mark
    EXPECT_EQ(steps(), "main waits tick 10 op 7 main has the cut tick 11 reader done");
    size_t x1_signals = 0;
    for (const SpyCall& s : os_spy_calls_of("SendSignal"))
        x1_signals += s.r[1] == g_x1;
    EXPECT_EQ(x1_signals, 1u);
    EXPECT_EQ(exclusivity_faults(), 0);
}


// A scenario on the real handlers: a junction, a jump chosen by the rating, a checkpoint, a fail
// and the jump back to the checkpoint, checked after every tick.
const std::vector<ScriptSegment> SCENARIO = {
    {rec(10, 59), rec(10, 43, {1, 2, 4}), rec(10, 64, {3}), rec(10, 31, {2}),
     rec(11, 19, {1}), rec(11, 21, {1}),
     rec(12, 4, {1, 3, 5}),
     rec(13, 10, {0, 0}, 3), rec(13, 7, {99}, 5), rec(13, 7, {33}, 3),
     rec(14, 73), rec(14, 72),
     rec(15, 25), rec(15, 7, {77})},
    {rec(15, 8, {0, 0x4e, 0x20}), rec(15, 60, {2}),
     rec(16, 23, {0, 0x75, 0x30}), rec(16, 7, {55})},
    {rec(16, 61), rec(16, 7, {42}), rec(17, 62)},
};

// The address of record idx of scenario segment seg.
uint32_t scenario_record(const GuestImage& img, int seg, size_t idx)
{
    const ScriptSegment& s = SCENARIO[size_t(seg - 1)];
    ScriptSegment before(s.begin(), s.begin() + std::ptrdiff_t(idx));
    return script_segment_addr(img, seg) + uint32_t(script_bytes(before).size());
}

struct TraceRow {
    uint32_t time;
    int seg;
    size_t idx;         // where the script pointer stands after the tick
    int32_t segment;    // G+64
    int pending;        // the segment G+92 points at, 0 for none
    int32_t points;     // G+132
    int32_t tally_a;    // G+248
    int32_t rating;     // G+120
    uint32_t checkpoint;  // G+360
    uint32_t outcome;   // G+8
    uint32_t channel;   // G+392 and its copy G+4
    uint32_t junction;  // direction entry 0
    size_t signals;     // segment-change signals so far
};

TEST(ScriptScenario, JunctionRatingCheckpointAndFail)
{
    Rig rig;
    boot(rig, SCENARIO, {});
    uint32_t g = rig.g;
    wr32(g + 120, uint32_t(-1));
    wr32(g + 180, 1);
    wr32(g + 100, 262);
    wr32(g + 104, 0x1000);
    // The player picks left (direction 1) at the junction's tick.
    script_double_action(PLAYER_INPUT, [](GuestContext*) {
        uint32_t gs = script_state();
        if (rd32(gs + 128) == 11 && rd8(gs + 412) == 1)
            wr8(gs + 408, 1);
    });
    const TraceRow trace[] = {
        {10, 1, 4, 0, 0, 0, 0, -1, 7, 0, 0, 0, 0},
        {11, 1, 6, 0, 0, 0, 0, -1, 7, 0, 0, 1, 0},
        {12, 1, 7, 0, 0, 0, 0, -1, 7, 0, 3, 1, 0},
        {13, 1, 10, 0, 0, 0, 1, -1, 7, 33, 3, 1, 0},
        {14, 1, 12, 1, 2, 0, 1, 3, 7, 33, 3, 1, 1},
        {15, 2, 2, 1, 0, 20000, 1, -1, 2, 33, 3, 1, 1},
        {16, 3, 2, 2, 0, 20000, 0, -1, 2, 42, 3, 1, 1},
        {17, 2, 0, 1, 0, 20000, 0, -1, 2, 42, 3, 1, 1},
        {18, 2, 0, 1, 0, 20000, 0, -1, 2, 42, 3, 1, 1},
    };
    for (const TraceRow& r : trace) {
        SCOPED_TRACE("time " + std::to_string(r.time));
        script_tick(&rig.c, timecode_of(r.time));
        EXPECT_EQ(rd32(g + 128), r.time);
        EXPECT_EQ(rd32(g + 52), scenario_record(rig.img, r.seg, r.idx));
        EXPECT_EQ(int32_t(rd32(g + 64)), r.segment);
        EXPECT_EQ(rd32(g + 92), r.pending ? script_segment_addr(rig.img, r.pending) : 0u);
        EXPECT_EQ(int32_t(rd32(g + 132)), r.points);
        EXPECT_EQ(int32_t(rd32(g + 248)), r.tally_a);
        EXPECT_EQ(int32_t(rd32(g + 120)), r.rating);
        EXPECT_EQ(rd8(g + 360), r.checkpoint);
        EXPECT_EQ(rd8(g + 8), r.outcome);
        EXPECT_EQ(rd8(g + 392), r.channel);
        EXPECT_EQ(rd8(g + 4), r.channel);
        EXPECT_EQ(rd8(gi_addr(rig.img, "DirectionTable")), r.junction);
        EXPECT_EQ(os_spy_calls_of("SendSignal").size(), r.signals);
    }
    // The junction was followed after a right call: no miss; the fail stopped spawning and the
    // restore came from the checkpoint saved in segment 2.
    EXPECT_EQ(rd8(g + 432), 0u);
    EXPECT_EQ(rd8(g + 416), 9u);
    EXPECT_EQ(rd32(g + 364), 20000u);
    EXPECT_EQ(rd8(g + 464), 1u);
    EXPECT_EQ(rd32(g + 580) >> 16, 0u);
    EXPECT_EQ(rd8(g + 72), 1u);
    EXPECT_EQ(rd8(g + 400), 0u);
    EXPECT_TRUE(gi_verify(rig.img).empty());
    EXPECT_TRUE(gi_stray_writes(rig.img).empty());
}


TEST(ScriptImage, TheScriptsWordsAgreeWithTheOtherAreas)
{
    guest_reset();
    GuestImage img;
    // The areas that name the script's records and the hand-off words too.
    wire_lib_core(img);
    wire_stream(img, STREAM_RING_FULL);
    wire_game_control(img);
    wire_script(img);
    script_segments(img, {{rec(10, A)}});
    ASSERT_EQ(gi_build(img), "");
    uint32_t g = gi_addr(img, "GameState");
    EXPECT_EQ(g, 0x2207fcu);
    for (uint32_t w : {0x212974u, 0x2181a4u, 0x219208u, 0x21a254u})
        EXPECT_EQ(rd32(w), g) << std::hex << w;
    uint32_t args = gi_addr(img, "EventArgs");
    for (uint32_t w : {0x212ef4u, 0x21833cu, 0x2193c4u, 0x21a688u, 0x214208u})
        EXPECT_EQ(rd32(w), args) << std::hex << w;
    EXPECT_EQ(rd32(0x2134e0), rd32(0x21530c));
    EXPECT_EQ(rd32(0x219cd8), rd32(0x2187e0));
    EXPECT_EQ(rd32(0x200df0), g + 28);
    EXPECT_EQ(rd32(0x21c950), g + 104);
}


TEST(ScriptThreads, TheStreamReadersAudioHandlerHandsTheCutToMain)
{
    Rig rig;
    threaded_boot(rig, {{rec(10, 11, {2}), rec(11, B)}, {rec(10, A), rec(11, C)}}, true);
    g_chunk = g_alloc(16, 8);
    g_reader_ticks = {timecode_of(10), timecode_of(11)};
    new_thread(&rig.c, "reader", 3, READER);
    step("main waits");
    EXPECT_EQ(os_call(&rig.c, "WaitSignal", {g_x1}), g_x1);
    step("main has the cut");
    EXPECT_EQ(rd8(gi_addr(rig.img, "StartupRecord") + 1188), 1u);
    EXPECT_EQ(rd32(rig.g + 64), 1u);
    os_call(&rig.c, "WaitSignal", {DONE});
    EXPECT_EQ(rd8(rig.g + 72), 0u);
    EXPECT_EQ(rd32(rig.g + 32), timecode_of(11));
    EXPECT_EQ(steps(), "main waits tick 10 op 7 main has the cut tick 11 reader done");
    size_t x1_signals = 0;
    for (const SpyCall& sc : os_spy_calls_of("SendSignal"))
        x1_signals += sc.r[1] == g_x1;
    EXPECT_EQ(x1_signals, 1u);
    EXPECT_EQ(exclusivity_faults(), 0);
}

}  // namespace
