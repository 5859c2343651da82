// The real program plays the synthetic game headless past a hard cut and past the end of the
// stream: strict runs (an OS call without a handler ends the run; neither run reaches formatted
// printing or text drawing), each with a time limit, frame dumps and the WAV of the mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/game_run.h"
#include "tests/support/program_run.h"
#include "tests/support/synthetic_game.h"

namespace {

// The hard cut comes about 2 s into the game and the second segment then plays 3 s; the
// deferred game's stream ends after 6 s of play.
constexpr int CUT_SECONDS = 7, END_SECONDS = 10;
// The tick of the first segment whose script makes the hard cut.
constexpr int CUT_TICK = 30;
// Dump periods: every picture lasts 1/15 s, so dumps every 50 ms see nearly every one.
const char* const CUT_DUMPMS = "QV_DUMPMS=50";
const char* const END_DUMPMS = "QV_DUMPMS=100";
constexpr size_t WINDOW = WAV_RATE / 10;  // the WAV is judged in windows of 0.1 s

// What one dump shows: the segment by its colour and the picture by its marker block; -1 for
// a dump that cannot be read or shows neither.
struct Shown {
    int segment = -1, picture = -1;
};

std::vector<Shown> shown(const GameRun& g)
{
    std::vector<Shown> out;
    for (const std::string& path : g.dumps) {
        Dump d;
        Shown s;
        if (dump_read(path, &d)) {
            s.segment = dump_segment(d);
            s.picture = dump_picture(d);
        }
        out.push_back(s);
    }
    return out;
}

std::string describe(const std::vector<Shown>& v)
{
    std::ostringstream out;
    for (const Shown& s : v)
        out << s.segment << ':' << s.picture << ' ';
    return out.str();
}

size_t count_of(const std::vector<int>& v, int t)
{
    return size_t(std::count(v.begin(), v.end(), t));
}

// Every dump that shows a segment shows its picture's whole marker block (the top-left 8 x 8
// pixels in one colour, read as a picture number of the stream): the HUD that the game draws
// over the picture leaves the block alone, so the picture number read from a dump is the
// picture shown. At least one dump of each segment also shows the HUD.
void expect_markers_readable(const GameRun& g)
{
    bool hud[2] = {};
    for (const std::string& path : g.dumps) {
        Dump d;
        if (!dump_read(path, &d) || dump_segment(d) < 0)
            continue;
        SCOPED_TRACE(path);
        int n = dump_picture(d);
        EXPECT_GE(n, 0);
        EXPECT_LT(n, int(SG_TICKS));
        uint32_t marker = dump_pixel(d, 4, 4), ground = dump_pixel(d, 40, 120);
        int whole = 0, other = 0;
        for (int y = 0; y < 240; y++) {
            for (int x = 0; x < 320; x++) {
                uint32_t p = dump_pixel(d, x, y);
                if (x < 8 && y < 8)
                    whole += p == marker;
                else
                    other += p != ground;
            }
        }
        EXPECT_EQ(whole, 64);
        if (other > 0)
            hud[dump_segment(d)] = true;
    }
    EXPECT_TRUE(hud[0]) << "no dump of the first segment shows the HUD";
    EXPECT_TRUE(hud[1]) << "no dump of the second segment shows the HUD";
}

// One command that main sent with its small message, as the trace shows it: the owner of the
// port, the command and where in the trace its message was put on the port.
struct Sent {
    std::string owner;
    uint32_t command;
    size_t at;
};

// The commands that main sends with its small message, in order, from the trace lines of the
// message calls and of the messages put on ports. Main's message is the one it first gets back.
std::vector<Sent> main_commands(const std::string& trace)
{
    const std::string got = "[port] main got msg ", send = "[swi] SendMsg(";
    size_t at = trace.find(got);
    if (at == std::string::npos)
        return {};
    at += got.size();
    const std::string msg = trace.substr(at, trace.find(' ', at) - at);
    std::vector<Sent> out;
    std::string port, command;
    for (size_t line = 0; line < trace.size();) {
        size_t next = trace.find('\n', line);
        next = next == std::string::npos ? trace.size() : next + 1;
        std::string text = trace.substr(line, next - line);
        if (text.compare(0, send.size(), send) == 0) {
            // "[swi] SendMsg(port,message,command,argument) lr=..."
            std::vector<std::string> args;
            std::istringstream in(text.substr(send.size()));
            for (std::string a; args.size() < 3 && std::getline(in, a, ',');)
                args.push_back(a);
            bool ours = args.size() == 3 && args[1] == msg;
            port = ours ? args[0] : "";
            command = ours ? args[2] : "";
        } else if (!port.empty()) {
            const std::string put = "[port] put msg " + msg + " -> port " + port + " (owner ";
            if (text.compare(0, put.size(), put) == 0) {
                size_t name = put.size();
                std::string owner = text.substr(name, text.find(' ', name) - name);
                out.push_back({owner, uint32_t(std::strtoul(command.c_str(), nullptr, 16)), line});
                port.clear();
            }
        }
        line = next;
    }
    return out;
}

// The control loop's commands as "R1 V2 S1 ...": the thread (R the stream reader, V the video
// player, S the sound player) and the command in hex, from its first stream command 1 on (the
// loaders before it send only direct reads and video commands of their own).
std::string loop_commands(const std::string& trace)
{
    std::string out;
    for (const Sent& s : main_commands(trace)) {
        char who = s.owner == "StreamReader"  ? 'R'
                   : s.owner == "VideoPlayer" ? 'V'
                   : s.owner == "SoundPlayer" ? 'S'
                                              : '?';
        std::ostringstream token;
        token << who << std::hex << s.command << ' ';
        if (!out.empty() || token.str() == "R1 ")
            out += token.str();
    }
    return out;
}

// Whether text is made of repeats of unit only (or is empty).
bool repeats_of(const std::string& text, const std::string& unit)
{
    for (size_t at = 0; at < text.size(); at += unit.size()) {
        if (text.compare(at, unit.size(), unit) != 0)
            return false;
    }
    return true;
}

}  // namespace

// The first segment's script makes a hard cut at its tick 30: the frames show the first
// segment's pictures rising up to about that tick, then the second segment from its first
// picture on, rising, and never the first segment again; the WAV carries the 450 Hz tone for
// about the 2 s of the first segment that played (not its whole 3 s), then, after at most a
// short gap, the 700 Hz tone and never the first tone again.
TEST(WholeGameEnd, HardCutStartsTheSecondSegmentFromItsFirstPicture)
{
    // The WAV lands in the run's own folder, its working directory.
    GameRun g = game_run({SgJump::HardCut, QV_DISC_CRC},
                         {"QV_WAV=game.wav", CUT_DUMPMS, "SDL_AUDIODRIVER=dummy", "HLE_TRACE=1"},
                         CUT_SECONDS);
    const std::string& err = g.run.err;
    ASSERT_FALSE(g.run.crashed) << text_tail(err, 3000);
    ASSERT_FALSE(g.run.finished) << "exit " << g.run.code << "\n" << text_tail(err, 3000);

    std::vector<Shown> v = shown(g);
    SCOPED_TRACE("dumps (segment:picture): " + describe(v));
    // The pictures each segment shows, in the order of the dumps.
    std::vector<int> pictures[2];
    bool second_seen = false;
    for (const Shown& s : v) {
        if (s.segment < 0)
            continue;
        EXPECT_FALSE(second_seen && s.segment == 0) << "the first segment after the cut";
        second_seen = second_seen || s.segment == 1;
        pictures[s.segment].push_back(s.picture);
    }
    for (int seg = 0; seg < 2; seg++) {
        SCOPED_TRACE("segment " + std::to_string(seg + 1));
        ASSERT_FALSE(pictures[seg].empty());
        EXPECT_TRUE(std::is_sorted(pictures[seg].begin(), pictures[seg].end()));
    }
    // The cut ends the first segment at its tick 30: the players stop within a few pictures of
    // it (the picture of the cut's tick and the next may still show), long before its last.
    EXPECT_GE(pictures[0].back(), CUT_TICK - 10);
    EXPECT_LE(pictures[0].back(), CUT_TICK + 2);
    // Each picture shows for 1/15 s and a dump is due every 50 ms, so the second segment's
    // first picture or the next is in the earliest dump of that segment; up to 3 allows for
    // a dump writer late by up to about 150 ms on a loaded machine. A cut that went on from the
    // first segment's point in time would start near picture 30.
    EXPECT_LE(pictures[1].front(), 3);
    // And the second segment plays on from there, picture by picture.
    EXPECT_GE(pictures[1].back() - pictures[1].front(), 15);

    std::vector<int16_t> s = wav_left(read_file(g.dir + "/game.wav"));
    std::vector<int> t = segment_tones(s, WINDOW);
    SCOPED_TRACE("WAV windows (L 450 Hz, H 700 Hz, . silent, ? neither): " + tones_text(t));
    auto first_high = std::find(t.begin(), t.end(), 700);
    ASSERT_NE(first_high, t.end()) << "no 700 Hz window";
    auto last_low = std::find(std::make_reverse_iterator(first_high), t.rend(), 450);
    ASSERT_NE(last_low, t.rend()) << "no 450 Hz window before the 700 Hz tone";
    EXPECT_EQ(std::find(first_high, t.end(), 450), t.end()) << "the first tone after the second";
    // Between the last window of the first tone and the first of the second at most 0.3 s:
    // the players stop, the ring is emptied and the stream audio restarts.
    EXPECT_LE(first_high - last_low.base(), 3);
    // The first tone plays the 2 s up to the cut, a little less where windows of a sound
    // effect or the tone's start count as neither; the whole segment would be 3 s.
    size_t low = count_of(t, 450);
    EXPECT_GE(low, 14u);
    EXPECT_LE(low, 24u);
    EXPECT_GE(count_of(t, 700), 20u);

    // The control loop's commands: its start (the first segment, the video play, the sound
    // play), then the cut: video stop, sound stop, ring reset, the second segment, and both
    // plays again; after that only the sound plays that answer the stream's end, if the run
    // gets there.
    const std::string start = "R1 V2 S1 ", cut = "V4 S7 R2 R1 V2 S1 ";
    std::string commands = loop_commands(err);
    EXPECT_EQ(commands.substr(0, start.size() + cut.size()), start + cut) << commands;
    std::string after = commands.substr(std::min(commands.size(), start.size() + cut.size()));
    EXPECT_TRUE(repeats_of(after, "S1 ")) << commands;

    expect_markers_readable(g);
    if (!HasFailure())
        std::filesystem::remove_all(g.dir);
}

// After the deferred game's second segment the stream ends: the video player, parked in its
// fetch of the next picture, holds the last picture (every later dump is the same frame, the
// second segment's last picture); the sound player writes its silent halves and signals that
// the stream ended, so the WAV is silent from the end of the 700 Hz tone on; the control loop
// answers with a new sound play each time, and the game goes on for ever: the process is
// still running at its limit.
TEST(WholeGameEnd, EndOfStreamHoldsTheLastPictureAndTheLoopPlaysOn)
{
    GameRun g = game_run({SgJump::Deferred, QV_DISC_CRC},
                         {"QV_WAV=game.wav", END_DUMPMS, "SDL_AUDIODRIVER=dummy", "HLE_TRACE=1"},
                         END_SECONDS);
    const std::string& err = g.run.err;
    ASSERT_FALSE(g.run.crashed) << text_tail(err, 3000);
    ASSERT_FALSE(g.run.finished) << "exit " << g.run.code << "\n" << text_tail(err, 3000);
    EXPECT_EQ(err.find("UNIMPLEMENTED"), std::string::npos);

    // The frames: the dump writer writes the latest published frame every period whether or
    // not a new one was shown, so the held picture shows as a run of equal dumps up to the end.
    // The time limit may end the run while it writes a dump: that one is left out.
    Dump d;
    if (!g.dumps.empty() && !dump_read(g.dumps.back(), &d))
        g.dumps.pop_back();
    std::vector<Shown> v = shown(g);
    SCOPED_TRACE("dumps (segment:picture): " + describe(v));
    ASSERT_FALSE(v.empty());
    const int last = int(SG_TICKS) - 1;
    EXPECT_EQ(v.back().segment, 1);
    EXPECT_EQ(v.back().picture, last);
    size_t held = 0;
    while (held < v.size() && !(v[held].segment == 1 && v[held].picture == last))
        held++;
    ASSERT_LT(held, v.size()) << "no dump of the second segment's last picture";
    // At least 1 s of dumps after the last picture came: the end is held, not just reached.
    EXPECT_GE(v.size() - held, 10u);
    const std::string frame = read_file(g.dumps[held]);
    for (size_t k = held + 1; k < g.dumps.size(); k++)
        EXPECT_TRUE(read_file(g.dumps[k]) == frame) << g.dumps[k] << " differs from the held frame";
    std::vector<int> second;
    for (const Shown& s : v) {
        if (s.segment == 1)
            second.push_back(s.picture);
    }
    EXPECT_TRUE(std::is_sorted(second.begin(), second.end()));

    // The WAV: the second tone for most of its 3 s, then silence to the end of the run; a
    // silent half written over only one of the stream voice's two halves would leave a tone
    // burst looping every 2/15 s.
    std::vector<int16_t> s = wav_left(read_file(g.dir + "/game.wav"));
    std::vector<int> t = segment_tones(s, WINDOW);
    SCOPED_TRACE("WAV windows (L 450 Hz, H 700 Hz, . silent, ? neither): " + tones_text(t));
    auto last_high = std::find(t.rbegin(), t.rend(), 700);
    ASSERT_NE(last_high, t.rend()) << "no 700 Hz window";
    EXPECT_GE(count_of(t, 700), 20u);
    size_t end = size_t(t.rend() - last_high);  // the first window after the tone
    ASSERT_LT(end, t.size());
    EXPECT_GE(t.size() - end, 15u) << "less than 1.5 s of the run after the stream's end";
    for (size_t w = end + 1; w < t.size(); w++)
        EXPECT_EQ(t[w], 0) << "window " << w << " after the end of the stream";

    // The control loop: its start (the first segment, the video play, the sound play), the
    // second segment chained behind the first (no stop, no ring reset), then a new sound play
    // for every end the sound player signals, to the end of the run. The video player never
    // reports an end: its fetch waits in the stream reader, so its play is not sent again.
    const std::string start = "R1 V2 S1 R1 ";
    std::string commands = loop_commands(err);
    EXPECT_EQ(commands.substr(0, start.size()), start) << commands;
    std::string ends = commands.substr(std::min(commands.size(), start.size()));
    EXPECT_TRUE(repeats_of(ends, "S1 ")) << commands;
    // A silent half lasts 1/15 s and each play signals after its second: about 7 ends a second.
    EXPECT_GE(ends.size() / 3, 6u) << commands;
    std::vector<Sent> sent = main_commands(err);
    ASSERT_FALSE(sent.empty());
    EXPECT_GE(sent.back().at, err.size() - err.size() / 4)
        << "no command of the loop in the last quarter of the trace";

    expect_markers_readable(g);
    if (!HasFailure())
        std::filesystem::remove_all(g.dir);
}
