/*
 * Encodes event scripts as guest bytes, places them in a guest image, drives timecode ticks and
 * records the calls that guest script code makes to replaced functions. wire_script and
 * script_segments run before the image is built; the state lookups and ticks read words that exist
 * once it is. script_doubles ties each address to a slot with its own function, and that function
 * leads to run_double, which logs the call, answers random draws and runs registered actions. The
 * log, actions, random values and slots are file-wide, and script_rig_reset clears them except for
 * the slots.
 */
#include "tests/support/event_script.h"

#include <array>
#include <utility>

#include <gtest/gtest.h>

#include "guest/functions.h"
#include "guest/game/game.h"

const std::vector<uint32_t> SCRIPT_NEIGHBOURS = {
    0x212bcc, 0x212cf4, 0x212fd8, 0x2130e0, 0x213b68, 0x217b8c, 0x21a72c, 0x21a788, 0x204520,
    0x2197b8, 0x2198f8, 0x219bc0, 0x21a36c, 0x21a3d4, 0x21a504, 0x21a56c, 0x219a34, 0x21a478,
    0x219a98,
};

const std::vector<uint32_t> SCRIPT_HANDLERS = {
    0x218838, 0x218948, 0x218a18, 0x219410, 0x2197b8, 0x2198f8, 0x219b00, 0x219b30,
    0x219bc0, 0x219594, 0x219df8, 0x21a0a0, 0x21a174, 0x21a1b8, 0x21a200, 0x21a26c,
    0x21a29c, 0x21a36c, 0x2192b8, 0x21933c, 0x2193a0, 0x219f78, 0x219750, 0x219784,
    0x21a034, 0x219180, 0x2130e0, 0x219cac, 0x219cec, 0x219d28, 0x219d64, 0x219000,
    0x21a3d4, 0x21a504, 0x21a56c, 0x219a34, 0x219080, 0x2190b0, 0x2190d4, 0x21913c,
    0x218a48, 0x218a88, 0x2191b0, 0x219e90, 0x218bcc, 0x218c3c, 0x218cd0, 0x218d4c,
    0x218dd4, 0x2189d4, 0x21a478, 0x21a2f0, 0x219f08, 0x21a0e4, 0x21a12c, 0x219638,
    0x219670, 0x2196d8, 0x21aaf4, 0x21ab94, 0x21ac3c, 0x21ad30, 0x21a2cc, 0x21a008,
    0x21886c, 0x2188cc, 0x219da4, 0x2190f8, 0x219e44, 0x21ad7c, 0x21adb4, 0x21879c,
    0x218800, 0x21ade8, 0x21889c, 0x21ae20, 0x21acec, 0x219fb0, 0x212fd8, 0x219a98,
};

namespace {

// The one address for which run_double itself supplies a result in r0.
constexpr uint32_t ADDR_RANDOM = 0x212cf4;
constexpr uint32_t TABLE_BYTES = 4 * GAME_SEGMENT_COUNT;
const std::vector<uint8_t> END_RECORD = {0xff, 0xff, 0x00, 0x00};

// Double slots: slot i stands for whichever address script_doubles gave it.
constexpr size_t DOUBLE_SLOTS = 128;
// A double receives just the guest context, so its slot number is what leads it to the address it
// stands for.
std::array<uint32_t, DOUBLE_SLOTS> g_slot_addr;
size_t g_slots_used;
std::vector<DoubleCall> g_calls;
std::vector<std::pair<uint32_t, GuestFn>> g_actions;
std::vector<uint32_t> g_random;
size_t g_random_next;
// Next answer once g_random is used up; script_random restarts it at 0.
uint32_t g_random_count;

// The call is logged before r0 changes, so the log keeps the caller's argument. A random answer
// comes next and the actions last, in the order they were registered, so an action can override
// the answer. With neither, r0 goes back unchanged.
void run_double(size_t slot, GuestContext* c)
{
    uint32_t addr = g_slot_addr[slot];
    g_calls.push_back({addr, c->r[0], c->r[LR], rd8(script_state() + 392)});
    if (addr == ADDR_RANDOM) {
        c->r[0] = g_random_next < g_random.size() ? g_random[g_random_next++] : g_random_count++;
    }
    for (const auto& a : g_actions) {
        if (a.first == addr)
            a.second(c);
    }
}

// One instance per slot gives each slot a distinct function with the plain GuestFn signature.
template <size_t I>
void double_fn(GuestContext* c)
{
    run_double(I, c);
}

template <size_t... I>
constexpr std::array<GuestFn, sizeof...(I)> double_fns(std::index_sequence<I...>)
{
    return {double_fn<I>...};
}

const std::array<GuestFn, DOUBLE_SLOTS> g_double_fns =
    double_fns(std::make_index_sequence<DOUBLE_SLOTS>());

}  // namespace

uint32_t script_time(int minutes, int seconds, int frame)
{
    // A minute is 60 * 15 = 900 units, and two frames make one unit: 1 min 2 s frame 10 gives 900
    // + 30 + 5 = 935. An odd frame rounds down.
    return uint32_t(minutes * 900 + seconds * 15 + frame / 2);
}

uint32_t timecode(int minutes, int seconds, int frame)
{
    return uint32_t(minutes) << 16 | uint32_t(seconds) << 8 | uint32_t(frame);
}

uint32_t timecode_of(uint32_t t)
{
    // Inverse of script_time: 935 splits into 1 minute, 35 / 15 = 2 seconds and 5 * 2 = 10 frames,
    // which packs to 0x01020a.
    return timecode(int(t / 900), int(t % 900 / 15), int(t % 15 * 2));
}

std::vector<uint8_t> script_bytes(const ScriptSegment& records)
{
    std::vector<uint8_t> out;
    for (const ScriptRecord& r : records) {
        // The time goes out high byte first, to match the big-endian guest.
        out.push_back(uint8_t(r.time >> 8));
        out.push_back(uint8_t(r.time));
        // Argument count in bits 7-6, channel in bits 3-0: two arguments on channel 5 give 0x85. A
        // count above 3 would lose its high bits here while its bytes were still appended.
        out.push_back(uint8_t(r.args.size() << 6 | (r.unused_bits & 3) << 4 | (r.channel & 15)));
        out.push_back(uint8_t(r.opcode));
        out.insert(out.end(), r.args.begin(), r.args.end());
    }
    return out;
}

void wire_script(GuestImage& img)
{
    gi_area(img, "script");
    gi_record(img, "GameState", 892, 0x2207fc);
    gi_record(img, "EventArgs", 4);
    // Room for the offsets and one further word; script_segments records the same name again with
    // the full size of its stream.
    gi_record(img, "EventScriptTable", TABLE_BYTES + 4);
    gi_record(img, "RatingSegmentTable", 4);
    gi_record(img, "DirectionTable", 4);
    gi_record(img, "FlagA", 4);
    gi_record(img, "FlagB", 4);
    gi_record(img, "StartupRecord", 1192);
    for (uint32_t w : {0x212974u, 0x2181a4u, 0x219208u, 0x21a254u})
        gi_word(img, w, "GameState");
    for (uint32_t w : {0x212ef4u, 0x21833cu, 0x2193c4u, 0x21a688u, 0x214208u})
        gi_word(img, w, "EventArgs");
    gi_word(img, 0x2134e0, "EventScriptTable");
    gi_word(img, 0x21530c, "EventScriptTable");
    gi_word(img, 0x219cd8, "RatingSegmentTable");
    gi_word(img, 0x2187e0, "RatingSegmentTable");
    gi_word(img, 0x218ac4, "DirectionTable");
    gi_word(img, 0x218888, "FlagA");
    gi_word(img, 0x2188b8, "FlagB");
    gi_value(img, 0x218eb0, 99000, "points cap");
    // The stream reader's hand-off words.
    gi_word(img, 0x200df0, "GameState", 28);
    gi_word(img, 0x200df4, "GameState", 72);
    gi_word(img, 0x200df8, "StartupRecord", 1188);
    gi_word(img, 0x21ce54, "GameState", 64);
    gi_word(img, 0x200dfc, "GameState", 104);
    gi_word(img, 0x21c950, "GameState", 104);
    gi_word(img, 0x200e00, "GameState", 100);
}

// The buffer starts as a zeroed table; records are appended behind it and the entries patched as
// their places become known. Offsets count from the table's start, so segment 1 lies at
// TABLE_BYTES. If it holds one record with two arguments, it takes 6 bytes plus the 4-byte end
// record, and segment 2 lies at TABLE_BYTES + 10.
void script_segments(GuestImage& img, const std::vector<ScriptSegment>& segments)
{
    EXPECT_LE(segments.size(), size_t(GAME_SEGMENT_COUNT));
    std::vector<uint8_t> bytes(TABLE_BYTES);
    auto set_entry = [&](size_t n, uint32_t offset) {
        for (int i = 0; i < 4; i++)
            bytes[4 * n + i] = uint8_t(offset >> (24 - 8 * i));
    };
    for (size_t n = 0; n < segments.size(); n++) {
        set_entry(n, uint32_t(bytes.size()));
        std::vector<uint8_t> records = script_bytes(segments[n]);
        bytes.insert(bytes.end(), records.begin(), records.end());
        bytes.insert(bytes.end(), END_RECORD.begin(), END_RECORD.end());
    }
    // One end record is shared by the entries of the segments not given.
    uint32_t empty = uint32_t(bytes.size());
    bytes.insert(bytes.end(), END_RECORD.begin(), END_RECORD.end());
    for (size_t n = segments.size(); n < size_t(GAME_SEGMENT_COUNT); n++)
        set_entry(n, empty);
    gi_area(img, "script test");
    gi_record(img, "EventScriptTable", uint32_t(bytes.size()));
    gi_field_bytes(img, "EventScriptTable", 0, bytes);
}

uint32_t script_segment_addr(const GuestImage& img, int n)
{
    uint32_t table = gi_addr(img, "EventScriptTable");
    return table + rd32(table + 4 * uint32_t(n - 1));
}

uint32_t script_state()
{
    return rd32(0x212974);
}

// Refers to the live log: later calls extend it, and a clear or reset empties it.
const std::vector<DoubleCall>& script_calls()
{
    return g_calls;
}

std::vector<DoubleCall> script_calls_of(uint32_t addr)
{
    std::vector<DoubleCall> out;
    for (const DoubleCall& d : g_calls) {
        if (d.addr == addr)
            out.push_back(d);
    }
    return out;
}

void script_calls_clear()
{
    g_calls.clear();
}

// Slots keep their addresses, because rows handed out earlier still point at the slot functions.
void script_rig_reset()
{
    g_calls.clear();
    g_actions.clear();
    script_random({});
}

// An address seen before gets its old slot back, so the two lists can overlap and a test can ask
// repeatedly. When the slots run out, the test fails and the rows made so far are returned.
std::vector<FuncTabRow> script_doubles(const std::vector<uint32_t>& addrs)
{
    std::vector<FuncTabRow> rows;
    for (uint32_t a : addrs) {
        size_t slot = 0;
        while (slot < g_slots_used && g_slot_addr[slot] != a)
            slot++;
        if (slot == g_slots_used) {
            if (g_slots_used == DOUBLE_SLOTS) {
                ADD_FAILURE() << "too many doubles";
                break;
            }
            g_slot_addr[g_slots_used++] = a;
        }
        rows.push_back({a, g_double_fns[slot]});
    }
    return rows;
}

void script_double_action(uint32_t addr, GuestFn fn)
{
    g_actions.push_back({addr, fn});
}

void script_random(const std::vector<uint32_t>& values)
{
    g_random = values;
    g_random_next = 0;
    g_random_count = 0;
}

void script_tick(GuestContext* c, uint32_t timecode_word)
{
    // The word at 0x200df0 holds an address, GameState + 28 as wired, and the timecode goes there.
    // It must be stored before the hook runs.
    wr32(rd32(0x200df0), timecode_word);
    bl(c, f_1292c, 0x200d70);
}

void script_tick_handoff(GuestContext* c, uint32_t timecode_word)
{
    script_tick(c, timecode_word);
    uint32_t request = rd32(0x200df4);
    if (rd8(request) != 0) {
        // The hard-cut byte is set before the signal, so a task woken by it finds the byte in
        // place. r0 takes the task from GameState + 100 and r1 the mask from GameState + 104.
        wr8(rd32(0x200df8), 1);
        c->r[0] = rd32(rd32(0x200e00));
        c->r[1] = rd32(rd32(0x200dfc));
        rt_swi(c, 0x10002);
        wr8(request, 0);
    }
}
