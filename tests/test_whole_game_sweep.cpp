// Bad data, seeded: the synthetic game with one corruption each (a stream chunk's length, type,
// timecode, picture or audio header, the HUD cel file's chunk sizes, CCB words or bytes, an
// event-script record's bytes, a word of the game image) runs headless for a few seconds. Every
// run either ends by exit with a code from the program's table and that code's message, or is
// still alive at its limit and still presenting frames: never a crash, a sanitizer report or a
// frozen run.
//
// Switches: QV_SWEEP_VARIANTS=<n> runs n variants (thousands for a long sweep), QV_SWEEP_SEED=<s>
// another seed, QV_SWEEP_ONLY=<index> one variant alone (its folder is kept and its standard
// error stream shown), QV_SWEEP_LIST=1 only lists the variants, QV_SWEEP_WORKERS=<n> runs n at
// a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/game_run.h"
#include "tests/support/guest_env.h"
#include "tests/support/host.h"
#include "tests/support/program_run.h"
#include "tests/support/stream_rig.h"
#include "tests/support/synthetic_game.h"

namespace {

// The Windows build runs its test programs under wine, where every run of the program is a
// Windows process started through wine's services: each takes a second or two longer to start
// and runs slower, and several at once load the machine far more than native runs. There the
// sweep runs fewer variants, fewer at a time and for longer (so that the start-up does not eat
// the time in which the run must show that it is alive). The sanitizer and Release builds both
// run the full count: the sanitizer build is where a corruption's overrun shows. A run's program
// mostly waits on its clocks (a few percent of one core, under the sanitizers too), so ten side
// by side take the 200 runs through in about two minutes, also beside other tests.
#ifdef _WIN32
constexpr int DEFAULT_VARIANTS = 24;
constexpr int WORKERS = 4;
constexpr int RUN_SECONDS = 12;
constexpr double STARTUP_SECONDS = 3.0;
constexpr double LATE_MARGIN_SECONDS = 4.0;
#else
constexpr int DEFAULT_VARIANTS = 200;
constexpr int WORKERS = 10;
constexpr int RUN_SECONDS = 6;
constexpr double STARTUP_SECONDS = 0.6;
constexpr double LATE_MARGIN_SECONDS = 2.0;
#endif
constexpr uint32_t DEFAULT_SEED = 20261226;

// Signs of life. The frame dumps alone prove little: once a frame has been shown the dump
// writer (a host thread) writes the latest shown frame every period whatever the game does, and
// the game itself rightly shows nothing new once its stream has ended or a corruption has
// stopped it (the video player holds the last picture). So a run still going at its limit must
// show two things: the presentation still writes dumps at the end (the newest at most
// DUMP_FRESH_SECONDS before the run was stopped), and the guest still passes through the
// scheduler late in the run. The second comes from the scripted aim: the input poll is a timed
// event, and timed events run only while guest threads make OS calls or all of them wait, never
// while one is stuck in a loop of game code; each 64 polls (about 1.07 s) it logs the crosshair,
// which it puts at a second position from LATE_SECONDS of the program's clock on. A line with
// the second position proves the scheduler alive after LATE_SECONDS, which lies far enough before
// the end (the run's time less the start-up) for at least one such line with room to spare.
// The polls are due 1/60 s after the last one ran, so a guest that passes through the scheduler
// only now and then (a corrupt CCB that asks for millions of pixels in each of its cels, say)
// makes them slow too: such a run is alive when it still publishes new frames late in the run,
// that is when two frame dumps of the last LATE_MARGIN_SECONDS differ. A frozen guest shows
// neither sign. Corruptions of data the game reads by a time are placed early enough
// (REACHED_SECONDS) that a run they freeze freezes before LATE_SECONDS.
constexpr double LATE_SECONDS = RUN_SECONDS - STARTUP_SECONDS - LATE_MARGIN_SECONDS;
constexpr double REACHED_SECONDS = LATE_SECONDS - 1.0;
constexpr double DUMP_FRESH_SECONDS = 1.5 + STARTUP_SECONDS;
constexpr int DUMP_MS = 100;
constexpr int REST_X = 160, REST_Y = 136;  // the crosshair's rest position
constexpr int LATE_X = 161, LATE_Y = 137;
// When the first segment's tick 0 plays, in the program's clock: the boot and the first reads.
constexpr double STREAM_START_SECONDS = 0.3;

uint32_t env_number(const char* name, uint32_t fallback)
{
    const char* v = getenv(name);
    return v && *v ? uint32_t(strtoul(v, nullptr, 0)) : fallback;
}

std::string hex(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// One corruption: width big-endian bytes at an offset of the stream file or of "game.img".
struct Mutation {
    bool in_image = false;
    size_t at = 0;
    int width = 1;
    uint32_t before = 0, after = 0;
    std::string what;  // what the bytes are
    std::string how;   // the kind of corruption
    std::vector<uint8_t> run;  // instead of a value: random bytes written from at on
};

Mutation spot(bool in_image, size_t at, int width, const std::string& what)
{
    Mutation m;
    m.in_image = in_image;
    m.at = at;
    m.width = width;
    m.what = what;
    return m;
}

struct Variant {
    uint32_t index;
    SgJump jump;
    Mutation m;
};

// A word of the game image that a wiring row names, with the row's own words for messages.
struct ImageWord {
    uint32_t addr;
    std::string label;
};

// One built game and the places in it a corruption may hit.
struct Base {
    SyntheticGame g;
    std::vector<std::pair<uint32_t, uint32_t>> scripts;  // each segment's record bytes: addr, size
    uint32_t script_table = 0;                            // the offsets of the segments' records
    std::vector<std::vector<ImageWord>> words;            // image words, grouped by record or area
    std::vector<uint32_t> cel_chunks;                     // offsets of the cel file's chunks
    uint32_t cel_at = 0;                                  // the cel file's offset in the stream
    double second_start = 0;  // when the second segment's tick 0 plays after the first's
};

uint32_t be_read(const std::vector<uint8_t>& b, size_t at, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; i++)
        v = v << 8 | b[at + size_t(i)];
    return v;
}

void be_write(std::vector<uint8_t>& b, size_t at, int width, uint32_t v)
{
    for (int i = width - 1; i >= 0; i--, v >>= 8)
        b[at + size_t(i)] = uint8_t(v);
}

std::string build_base(Base& b, SgJump jump)
{
    guest_reset();
    std::string faults = synthetic_game_build(b.g, {jump, QV_DISC_CRC});
    if (!faults.empty())
        return faults;
    // The scripts' records lie in the image behind the script table, which guest memory holds
    // now.
    b.script_table = gi_addr(b.g.img, "EventScriptTable");
    for (int n = 1; n <= 2; n++)
        b.scripts.push_back({script_segment_addr(b.g.img, n),
                             uint32_t(script_bytes(b.g.scripts[size_t(n - 1)]).size())});
    std::map<std::string, std::vector<ImageWord>> groups;
    std::map<uint32_t, bool> seen;
    const uint32_t end = GAME_IMAGE_ADDR + uint32_t(b.g.image.size());
    for (const GiRow& row : b.g.img.rows) {
        uint32_t addr = 0;
        std::string group;
        if (row.kind == GiKind::RecordWord) {
            addr = gi_addr(b.g.img, row.record) + row.offset;
            group = row.record;
        } else if (row.kind == GiKind::Word || row.kind == GiKind::WordRef) {
            addr = row.addr;
            group = row.label.substr(0, row.label.find(':'));
        } else {
            continue;
        }
        if (addr < GAME_IMAGE_ADDR || addr + 4 > end || seen[addr])
            continue;
        seen[addr] = true;
        groups[group].push_back({addr, row.label});
    }
    for (auto& entry : groups)
        b.words.push_back(entry.second);
    const std::vector<uint8_t>& cels = b.g.hud.bytes;
    for (uint32_t at = 0; at + 8 <= cels.size();) {
        b.cel_chunks.push_back(at);
        uint32_t size = be_read(cels, at + 4, 4);
        if (size < 8)
            break;
        at += (size + 3) & ~3u;
    }
    b.cel_at = b.g.stream.segments[b.g.cel_file].sector * SF_SECTOR;
    b.second_start = jump == SgJump::Deferred ? SG_TICKS / 15.0 : 31 / 15.0;
    return "";
}

// The corrupted value of the width-byte value v.
uint32_t corrupt(std::mt19937& rng, int width, uint32_t v, std::string* how)
{
    const uint32_t mask = width == 4 ? 0xffffffffu : (1u << (8 * width)) - 1;
    const uint32_t top = 1u << (8 * width - 1);
    uint32_t out = v;
    switch (rng() % 6) {
    case 0:
        *how = "random";
        out = rng() & mask;
        break;
    case 1:
        *how = "zero";
        out = 0;
        break;
    case 2:
        *how = "all ones";
        out = mask;
        break;
    case 3:
        *how = "off by one";
        out = (rng() % 2 ? v + 1 : v - 1) & mask;
        break;
    case 4:
        *how = "large";
        out = (top | (rng() & (top - 1))) & mask;
        if (width == 4 && rng() % 2)
            out = rng() % 2 ? 0x7fffffffu : 0x80000000u;
        break;
    default:
        *how = "bit flip";
        out = v ^ (1u << (rng() % uint32_t(8 * width)));
        break;
    }
    if (out == v) {
        *how += ", inverted as it changed nothing";
        out = ~v & mask;
    }
    return out;
}

// A chunk of one of the segments that the run reaches by REACHED_SECONDS: its index.
size_t reached_chunk(std::mt19937& rng, const Base& b, uint8_t type, std::string* where)
{
    const double stream_time = REACHED_SECONDS - STREAM_START_SECONDS;
    std::vector<std::pair<int, uint32_t>> ticks;  // segment and tick
    for (int seg = 0; seg < 2; seg++) {
        for (uint32_t n = 0; n < SG_TICKS; n++) {
            double at = (seg == 0 ? 0 : b.second_start) + n / 15.0;
            bool played = seg == 1 || b.g.opt.jump == SgJump::Deferred || n <= 30;
            if (played && at < stream_time)
                ticks.push_back({seg, n});
        }
    }
    auto [seg, n] = ticks[rng() % ticks.size()];
    const SfSegment& s = b.g.stream.segments[b.g.segment[seg]];
    for (size_t i = s.first; i < s.end; i++) {
        if (b.g.stream.chunks[i].type == type && (i - s.first) / 2 == n) {
            *where = "stream chunk " + std::to_string(i) + " (segment " +
                     std::to_string(seg + 1) + " tick " + std::to_string(n) +
                     (type == SF_PICTURE ? ", picture)" : ", audio)");
            return i;
        }
    }
    *where = "no chunk";
    return s.first;
}

Variant make_variant(uint32_t seed, uint32_t index, const Base bases[2])
{
    std::seed_seq seq{seed, index};
    std::mt19937 rng(seq);
    Variant v{index, rng() % 2 ? SgJump::HardCut : SgJump::Deferred, {}};
    const Base& b = bases[v.jump == SgJump::Deferred ? 0 : 1];
    Mutation& m = v.m;
    std::string where;
    switch (rng() % 11) {
    case 0: {
        size_t i = reached_chunk(rng, b, rng() % 2 ? SF_PICTURE : SF_AUDIO, &where);
        m = spot(false, b.g.stream.chunks[i].offset + 2, 2, where + " length");
        break;
    }
    case 1: {
        size_t i = reached_chunk(rng, b, rng() % 2 ? SF_PICTURE : SF_AUDIO, &where);
        bool channel = rng() % 4 == 0;
        m = spot(false, b.g.stream.chunks[i].offset + (channel ? 1 : 0), 1,
                 where + (channel ? " channel" : " type"));
        break;
    }
    case 2: {
        size_t i = reached_chunk(rng, b, rng() % 2 ? SF_PICTURE : SF_AUDIO, &where);
        m = spot(false, b.g.stream.chunks[i].offset + 4, 4, where + " timecode");
        break;
    }
    case 3: {
        // The picture's header (mode, palette size, blocks, rows), its palette and its first
        // codes, or any byte of its code.
        size_t i = reached_chunk(rng, b, SF_PICTURE, &where);
        uint32_t k = rng() % 2 ? rng() % 12 : rng() % (b.g.stream.chunks[i].size - 8);
        m = spot(false, b.g.stream.chunks[i].offset + 8 + k, 1,
                 where + " picture byte " + std::to_string(k));
        break;
    }
    case 4: {
        // The audio chunk's rate and channel count, a half-word each after the timecode.
        size_t i = reached_chunk(rng, b, SF_AUDIO, &where);
        uint32_t k = rng() % 2;
        m = spot(false, b.g.stream.chunks[i].offset + 8 + 2 * k, 2,
                 where + (k == 0 ? " sample rate" : " channel count"));
        break;
    }
    case 5: {
        uint32_t c = b.cel_chunks[rng() % b.cel_chunks.size()];
        m = spot(false, b.cel_at + c + 4, 4, "cel file chunk at " + hex(c) + " size");
        break;
    }
    case 6: {
        size_t cel = rng() % b.g.hud.ccbs.size();
        uint32_t w = rng() % 17;
        m = spot(false, b.cel_at + b.g.hud.ccbs[cel] + 4 * w, 4,
                 "cel " + std::to_string(cel) + " CCB word " + std::to_string(w));
        break;
    }
    case 7: {
        uint32_t at = uint32_t(rng() % b.g.hud.bytes.size());
        m = spot(false, b.cel_at + at, 1, "cel file byte " + hex(at));
        break;
    }
    case 8: {
        // The first segment's records; the second's only where the hard cut reaches it early.
        // One time in eight the table's offset of a segment's records instead.
        size_t seg = v.jump == SgJump::HardCut ? rng() % 2 : 0;
        if (rng() % 8 == 0) {
            m = spot(true, b.script_table + 4 * uint32_t(seg) - GAME_IMAGE_ADDR, 4,
                 "event script table entry " + std::to_string(seg + 1));
            break;
        }
        auto [addr, size] = b.scripts[seg];
        uint32_t k = uint32_t(rng() % size);
        m = spot(true, addr - GAME_IMAGE_ADDR + k, 1,
                 "event script " + std::to_string(seg + 1) + " byte " + std::to_string(k) + " (" +
                 hex(addr + k) + ")");
        break;
    }
    case 9: {
        // A run of random bytes over a stretch that is parsed: a picture's code, a CCB, an event
        // script's records.
        uint32_t from = 0, size = 0;
        bool image = false;
        switch (rng() % 3) {
        case 0: {
            size_t i = reached_chunk(rng, b, SF_PICTURE, &where);
            from = b.g.stream.chunks[i].offset + 8;
            size = b.g.stream.chunks[i].size - 8;
            where += " code";
            break;
        }
        case 1: {
            size_t cel = rng() % b.g.hud.ccbs.size();
            from = b.cel_at + b.g.hud.ccbs[cel];
            size = 17 * 4;
            where = "cel " + std::to_string(cel) + " CCB";
            break;
        }
        default: {
            size_t seg = v.jump == SgJump::HardCut ? rng() % 2 : 0;
            from = b.scripts[seg].first - GAME_IMAGE_ADDR;
            size = b.scripts[seg].second;
            image = true;
            where = "event script " + std::to_string(seg + 1);
            break;
        }
        }
        uint32_t n = std::min<uint32_t>(size, 2 + rng() % 47);
        uint32_t k = uint32_t(rng() % (size - n + 1));
        m = spot(image, from + k, 0,
                 where + " bytes " + std::to_string(k) + ".." + std::to_string(k + n - 1));
        m.how = "random run";
        for (uint32_t j = 0; j < n; j++)
            m.run.push_back(uint8_t(rng()));
        return v;
    }
    default: {
        const std::vector<ImageWord>& group = b.words[rng() % b.words.size()];
        const ImageWord& w = group[rng() % group.size()];
        m = spot(true, w.addr - GAME_IMAGE_ADDR, 4,
                 "image word " + hex(w.addr) + " (" + w.label + ")");
        break;
    }
    }
    const std::vector<uint8_t>& bytes = m.in_image ? b.g.image : b.g.stream.bytes;
    m.before = be_read(bytes, m.at, m.width);
    m.after = corrupt(rng, m.width, m.before, &m.how);
    if (m.what.size() > 5 && m.what.compare(m.what.size() - 5, 5, " type") == 0 && rng() % 3 == 0) {
        // A picture read as sound, or sound as a picture.
        m.after = m.before == SF_PICTURE ? SF_AUDIO : SF_PICTURE;
        m.how = "the other type";
    }
    return v;
}

std::string describe(uint32_t seed, const Variant& v)
{
    if (!v.m.run.empty())
        return "variant " + std::to_string(v.index) + " of seed " + std::to_string(seed) + " (" +
               (v.jump == SgJump::Deferred ? "deferred jump" : "hard cut") + "): " + v.m.what +
               " (" + v.m.how + ")";
    return "variant " + std::to_string(v.index) + " of seed " + std::to_string(seed) + " (" +
           (v.jump == SgJump::Deferred ? "deferred jump" : "hard cut") + "): " + v.m.what + " " +
           hex(v.m.before) + " -> " + hex(v.m.after) + " (" + v.m.how + ")";
}

// The exit codes a lenient headless run may end with, and the messages that name their causes.
// (4 ends only strict runs, 9 only runs with the port checks on.)
struct ExitKind {
    int code;
    std::vector<const char*> messages;
};
const ExitKind EXITS[] = {
    {0, {"ExitTask(", "main returned"}},
    {1, {"cannot"}},
    {2, {"rt_call: unknown target", "rt_unknown ", "rt_undef "}},
    {3, {"guest heap exhausted", "item table full", "registry full", "out of host memory",
         "no folio", "thread table full"}},
    {5, {"stack overflow!"}},
    {6, {"deadlock"}},
    {7, {"UNIMPLEMENTED device"}},
};

// Whether the frames dumped from the host file time from on (with the one before them) differ:
// a frame was published then. A dump cut short by the end of the run is left out.
bool frames_changed_since(const std::vector<std::string>& dumps, int64_t from)
{
    std::string last;
    for (size_t i = 0; i < dumps.size(); i++) {
        bool late = host_file_time_us(dumps[i]) >= from ||
                    (i + 1 < dumps.size() && host_file_time_us(dumps[i + 1]) >= from);
        if (!late)
            continue;
        std::string b = read_file(dumps[i]);
        if (!last.empty() && b.size() == last.size() && b != last)
            return true;
        if (last.empty() || b.size() == last.size())
            last = b;
    }
    return false;
}

// "" when the run is sound, else why not. The first frame the game shows (before its stream)
// depends on the game image alone: a run with a corrupt image word may rightly never show one
// (the word may name the screens, and a screen item that is none shows nothing), every other
// run must have shown one.
std::string judge(const GameRun& g, int64_t stopped_us, bool frames_expected)
{
    const std::string& err = g.run.err;
    for (const char* report : {"AddressSanitizer", "UndefinedBehaviorSanitizer", "runtime error:",
                               "LeakSanitizer", "[CRASH]"}) {
        if (err.find(report) != std::string::npos)
            return std::string("a \"") + report + "\" report";
    }
    if (g.run.crashed)
        return "crashed with " + hex(uint32_t(g.run.crash_code));
    if (g.run.finished) {
        if (!g.run.exited)
            return "ended without an exit code";
        for (const ExitKind& e : EXITS) {
            if (e.code != g.run.code)
                continue;
            std::string last = text_tail(err, 2000);
            for (const char* m : e.messages) {
                if (last.find(m) != std::string::npos)
                    return "";
            }
            return "exit " + std::to_string(g.run.code) + " without its message";
        }
        return "exit " + std::to_string(g.run.code) + ", not a code of the program's table";
    }
    std::string late = "[aim] x=" + std::to_string(LATE_X) + " y=" + std::to_string(LATE_Y);
    bool polled_late = err.find(late) != std::string::npos;
    if (g.dumps.empty()) {
        if (frames_expected)
            return "still running at the limit but never showed a frame";
        return polled_late ? "" : "still running at the limit but frozen: no frame, no poll late";
    }
    int64_t newest = host_file_time_us(g.dumps.back());
    if (newest == 0 || stopped_us - newest > int64_t(DUMP_FRESH_SECONDS * 1e6))
        return "still running at the limit but its newest frame dump is " +
               std::to_string((stopped_us - newest) / 1000) + " ms old";
    if (!polled_late &&
        !frames_changed_since(g.dumps, stopped_us - int64_t(LATE_MARGIN_SECONDS * 1e6)))
        return "still running at the limit but frozen: no input poll after " +
               std::to_string(LATE_SECONDS) + " s and no new frame in its last " +
               std::to_string(LATE_MARGIN_SECONDS) + " s";
    return "";
}

struct Outcome {
    std::string failure;  // "" when sound
    std::string summary;  // how it ended
    std::string detail;   // the run's folder and the end of its standard error stream
};

Outcome run_variant(const Base& b, const Variant& v, const std::string& exe, std::mutex& prep,
                    bool keep)
{
    GameRun g;
    {
        // The game's copy is changed and packed one at a time: the disc builder keeps counts.
        // A corrupt image word goes into "game.img", which the program plays; the Launchme on
        // the disc, which only the import reads, stays as built.
        std::lock_guard<std::mutex> lock(prep);
        SyntheticGame game = b.g;
        std::vector<uint8_t>& bytes = v.m.in_image ? game.image : game.stream.bytes;
        if (v.m.run.empty())
            be_write(bytes, v.m.at, v.m.width, v.m.after);
        else
            std::copy(v.m.run.begin(), v.m.run.end(), bytes.begin() + std::ptrdiff_t(v.m.at));
        synthetic_game_pack(game);
        g = game_write(game);
    }
    if (!g.run.err.empty())
        return {g.run.err, "not run", ""};
    // Lenient: corrupt data may lead the game into its formatted-printing reports, which have no
    // handler and would end a strict run with 4. A sanitizer report ends the run with 99, so that
    // it can never pass for one of the program's own exit codes.
    char aim[64];
    snprintf(aim, sizeof aim, "%.2f,%d,%d,%d,%d", LATE_SECONDS, REST_X, REST_Y, LATE_X, LATE_Y);
    game_play(g, exe,
              {"HLE_LENIENT=1", "QV_DUMPMS=" + std::to_string(DUMP_MS),
               std::string("QV_AIMTEST=") + aim,
               "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:exitcode=99",
               "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=99"},
              RUN_SECONDS);
    std::string marker = g.dir + "/stopped";
    write_file(marker, "stopped");
    Outcome out;
    out.failure = judge(g, host_file_time_us(marker), !v.m.in_image);
    out.summary = g.run.finished   ? "exit " + std::to_string(g.run.code)
                  : g.dumps.empty() ? "running without a frame"
                                    : "running, " + std::to_string(g.dumps.size()) + " dumps";
    out.detail = "folder " + g.dir + "\nstandard error (end):\n" + text_tail(g.run.err, 1500);
    if (out.failure.empty() && !keep) {
        std::error_code ignored;
        std::filesystem::remove_all(g.dir, ignored);
    }
    return out;
}

}  // namespace

TEST(WholeGameSweep, CorruptDataEndsDefinedOrPlaysOn)
{
    const uint32_t seed = env_number("QV_SWEEP_SEED", DEFAULT_SEED);
    const uint32_t count = env_number("QV_SWEEP_VARIANTS", DEFAULT_VARIANTS);
    const char* only_text = getenv("QV_SWEEP_ONLY");
    const bool only = only_text && *only_text;
    const uint32_t only_index = env_number("QV_SWEEP_ONLY", 0);

    static Base bases[2];
    ASSERT_EQ(build_base(bases[0], SgJump::Deferred), "");
    ASSERT_EQ(build_base(bases[1], SgJump::HardCut), "");

    std::vector<Variant> variants;
    for (uint32_t i = only ? only_index : 0; i < (only ? only_index + 1 : count); i++)
        variants.push_back(make_variant(seed, i, bases));
    if (getenv("QV_SWEEP_LIST")) {
        for (const Variant& v : variants)
            printf("%s\n", describe(seed, v).c_str());
        return;
    }

    // One copy of the program serves every run: each run has a folder of its own for the game
    // and its dumps, named by its arguments.
    std::string exe = copy_program(QV_EXE, make_scratch_dir());
    std::mutex prep, report;
    std::atomic<size_t> next{0};
    std::vector<std::string> failures;
    std::map<std::string, int> endings;
    auto worker = [&] {
        for (size_t i = next++; i < variants.size(); i = next++) {
            const Variant& v = variants[i];
            Outcome o = run_variant(bases[v.jump == SgJump::Deferred ? 0 : 1], v, exe, prep, only);
            std::lock_guard<std::mutex> lock(report);
            endings[o.summary.substr(0, o.summary.find(','))]++;
            if (!o.failure.empty())
                failures.push_back(describe(seed, v) + ": " + o.failure + "\n" + o.detail);
            if (only)
                printf("%s: %s\n%s\n", describe(seed, v).c_str(), o.summary.c_str(),
                       o.detail.c_str());
        }
    };
    std::vector<std::thread> workers;
    const int workers_wanted = int(env_number("QV_SWEEP_WORKERS", WORKERS));
    for (int w = 0; w < std::min(workers_wanted, int(variants.size())); w++)
        workers.emplace_back(worker);
    for (std::thread& t : workers)
        t.join();
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(exe).parent_path(), ignored);

    std::string seen;
    for (const auto& e : endings)
        seen += " " + e.first + ": " + std::to_string(e.second) + ";";
    printf("%zu variants of seed %u:%s\n", variants.size(), seed, seen.c_str());
    for (const std::string& f : failures)
        ADD_FAILURE() << f << "\nrerun alone with QV_SWEEP_ONLY=<index> (and QV_SWEEP_SEED)";
}

// The verdict itself, on made-up runs: each way a run may end, sound or not.
TEST(WholeGameSweep, VerdictTellsSoundEndsFromFaults)
{
    // Runs that ended: how, and what the standard error stream says last.
    struct Ended {
        bool exited;
        int code;
        const char* err;
        bool sound;
    };
    const Ended ended[] = {
        {true, 2, "rt_call: unknown target 00000000\n", true},
        {true, 3, "guest heap exhausted\n", true},
        {true, 0, "ExitTask(0)\n", true},
        {true, 2, "", false},                            // no message
        {true, 3, "stack overflow!\n", false},           // another code's message
        {true, 4, "[HLE] UNIMPLEMENTED x\n", false},     // only strict runs end with 4
        {true, 8, "cannot\n", false},                    // not a code of the table
        {true, 99, "ERROR: AddressSanitizer: heap-buffer-overflow\n", false},
        {true, 2, "runtime error: shift exponent\nrt_undef 0\n", false},
        {true, 1, "[CRASH] signal 11\ncannot open\n", false},
        {false, 0, "", false},                           // a crash
    };
    for (const Ended& e : ended) {
        SCOPED_TRACE(std::to_string(e.code) + " " + e.err);
        GameRun g;
        g.run = ProgramRun{true, e.exited, e.code, !e.exited, 11, "", e.err};
        std::string why = judge(g, 0, true);
        EXPECT_EQ(why.empty(), e.sound) << why;
    }

    // Runs still going at the limit: their dumps (none, two alike, or two that differ), how old
    // the newest was when they were stopped, whether the late aim line came, and whether a frame
    // had to be shown.
    std::string dir = make_scratch_dir();
    const std::string same[] = {dir + "/frame000.bmp", dir + "/frame001.bmp"};
    const std::string other = dir + "/frame002.bmp";
    write_file(same[0], "BM held");
    write_file(same[1], "BM held");
    write_file(other, "BM next");
    const int64_t written = host_file_time_us(other);
    ASSERT_NE(written, 0);
    const int64_t fresh = 200000, stale = int64_t(DUMP_FRESH_SECONDS * 1e6) + 1000000;
    enum Dumps { NONE, HELD, CHANGING };
    struct Running {
        const char* name;
        Dumps dumps;
        int64_t age;
        bool late;
        bool frames_expected;
        bool sound;
    };
    const Running running[] = {
        {"alive, its picture held", HELD, fresh, true, true, true},
        {"slow but showing new frames", CHANGING, fresh, false, true, true},
        {"never showed a frame", NONE, fresh, true, true, false},
        {"never showed a frame, its image corrupt", NONE, fresh, true, false, true},
        {"frozen, its image corrupt", NONE, fresh, false, false, false},
        {"stale dumps", HELD, stale, true, true, false},
        {"frozen on a held picture", HELD, fresh, false, true, false},
    };
    const std::string early = "[aim] x=" + std::to_string(REST_X) + " y=" + std::to_string(REST_Y);
    const std::string late = "[aim] x=" + std::to_string(LATE_X) + " y=" + std::to_string(LATE_Y);
    for (const Running& r : running) {
        SCOPED_TRACE(r.name);
        GameRun g;
        std::string err = early + "\n" + (r.late ? late + "\n" : "");
        g.run = ProgramRun{false, false, 0, false, 0, "", err};
        if (r.dumps != NONE)
            g.dumps = {same[0], r.dumps == HELD ? same[1] : other};
        std::string why = judge(g, written + r.age, r.frames_expected);
        EXPECT_EQ(why.empty(), r.sound) << why;
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}
