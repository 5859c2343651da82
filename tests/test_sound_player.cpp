// The sound player on its rig: start-up of the mixer and the voices, the idle commands, the half
// buffer table, the play loop with its marks, chunks, silence, channel voices, pause and cancel.
#include <algorithm>

#include <gtest/gtest.h>

#include "devices/hle_audio.h"
#include "guest/functions.h"
#include "runtime/hle.h"
#include "runtime/sched.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/os_spy.h"
#include "tests/support/event_script.h"
#include "tests/support/game_rig.h"
#include "tests/support/hud_rig.h"
#include "tests/support/lib_devices_rig.h"
#include "tests/support/lib_rig.h"
#include "tests/support/sound_rig.h"
#include "tests/support/stream_rig.h"
#include "tests/support/video_env.h"

namespace {

// Drives the sound player's guest code with a fake reader, recorded OS calls and a probe on the
// audio output. The play tests queue chunks, boot and start the rig, send commands and let time
// run, then compare marks, heard levels, guest records and reader calls with what the play loop
// owes. Other tests call the half-buffer routines directly, some with scripted positions. S is the
// player's state and E the effects'; S + 84 is 0 when no play runs, and S + 144 counts the silent
// halves written.
int count_calls(const SoundRig& rig, uint32_t command)
{
    int n = 0;
    for (const SoundReaderCall& call : rig.reader.calls)
        n += call.command == command;
    return n;
}

// Arguments come back in call order, duplicates included. Comparing the list for reader command 7
// with the queued chunks therefore shows that each chunk was released once and in order. These are
// the reader's command numbers, not those sent to the player, where 7 is the stop.
std::vector<uint32_t> args_of(const SoundRig& rig, uint32_t command)
{
    std::vector<uint32_t> out;
    for (const SoundReaderCall& call : rig.reader.calls)
        if (call.command == command)
            out.push_back(call.arg);
    return out;
}

// An empty range counts as equal, which callers rely on when nothing is copied and n is 0.
bool all_bytes(uint32_t at, uint32_t n, uint8_t value)
{
    for (uint32_t i = 0; i < n; i++)
        if (rd8(at + i) != value)
            return false;
    return true;
}

// The mixer-input names as each connection saw them.
std::vector<std::string> g_inputs;
void record_connect(GuestContext* c)
{
    // The name has to be copied here, during the call: the effects' set-up patches one string in
    // place for both of its inputs, so a pointer read later would show only the last name. Passing
    // the call on to the handler keeps the connection real.
    g_inputs.push_back(gstr(c->r[3]));
    os_spy_handler("ConnectInstruments")(c);
}

// Steps of 2 above a fixed base: tc_of(3) is the base plus 6. Chunks given the same k share a
// timecode and so belong to the same half.
uint32_t tc_of(int k)
{
    return sf_timecode_add(sf_timecode(0, 1, 0), uint32_t(2 * k));
}

}  // namespace

TEST(SoundStartUp, MixerAndFiveVoicesThenOneReadySignal)
{
    SoundRig rig;
    sound_rig_boot(rig);
    os_spy({"LoadInstrument", "AllocInstrument", "GrabKnob", "TweakKnob", "StopInstrument",
            "ConnectInstruments", "MakeSample", "AttachSample", "StartInstrument", "SendSignal"});
    os_spy_run("ConnectInstruments", record_connect);
    os_spy_clear();
    g_inputs.clear();
    sound_rig_start(rig);
    uint32_t S = rig.S;
    EXPECT_EQ(rd32(S + 80), 240u);
    EXPECT_EQ(rd32(S + 84), 0u);
    EXPECT_EQ(rd32(S + 144), 0u);
    EXPECT_EQ(rd32(S + 152), 0u);
    EXPECT_EQ(rd32(S + 156), 0u);
    EXPECT_GT(int32_t(rd32(S + 112)), 0);
    EXPECT_GT(int32_t(rd32(S + 128)), 0);
    EXPECT_EQ(os_spy_calls_of("SendSignal").size(), 1u);

    // Voice 0 on input 0, the channel voices on inputs 1 then 2, so that the list reads 2, 1.
    uint32_t v0 = rd32(S + 164);
    ASSERT_NE(v0, 0u);
    EXPECT_EQ(rd8(v0 + 14), 0u);
    // The state keeps its own copies of voice 0's words, so they have to agree with the record,
    // among them the instrument at +0 and the sample memory at +8.
    EXPECT_EQ(rd32(S + 60), rd32(v0));
    EXPECT_EQ(rd32(S + 64), rd32(v0 + 4));
    EXPECT_EQ(rd32(S + 76), rd32(v0 + 8));
    EXPECT_EQ(rd32(S + 68), rd32(v0 + 20));
    std::vector<uint32_t> list = sound_channel_voices(rig);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(rd8(list[0] + 14), 2u);
    EXPECT_EQ(rd8(list[1] + 14), 1u);
    // In a voice record +12 is the in-use flag, +13 the channel with 0xff for none, +14 the mixer
    // input, and +16 the count of halves without data, which starts at 2 as if both halves had
    // already gone silent.
    for (uint32_t v : {v0, list[0], list[1]}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(rd8(v + 12), 0u);
        EXPECT_EQ(rd8(v + 13), 0xffu);
        EXPECT_EQ(rd8(v + 15), 0u);
        EXPECT_EQ(rd8(v + 16), 2u);
        // Only the list's head has a link at +24; the tail ends with 0, and voice 0 is not on the
        // list.
        EXPECT_EQ(rd32(v + 24) == 0, v != list[0]);
        EXPECT_TRUE(all_bytes(rd32(v + 8), 2522, 0));
    }

    // Five sampler voices (three of the player, two of the effects) and one mixer.
    EXPECT_EQ(os_spy_calls_of("LoadInstrument").size(), 1u);
    EXPECT_EQ(os_spy_calls_of("AllocInstrument").size(), 5u);
    std::vector<SpyCall> connects = os_spy_calls_of("ConnectInstruments");
    ASSERT_EQ(connects.size(), 5u);
    // Connection order, not input order: the player's three voices come first, then the effects'
    // two, 7 before 6.
    const char* inputs[] = {"Input0", "Input1", "Input2", "Input7", "Input6"};
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(connects[i].r[2], rd32(S + 56));
        EXPECT_EQ(g_inputs[i], inputs[i]) << i;
    }
    std::vector<SpyCall> samples = os_spy_calls_of("MakeSample");
    ASSERT_EQ(samples.size(), 3u);
    for (const SpyCall& m : samples) {
        EXPECT_EQ(m.r[0], 2522u);
        EXPECT_EQ(m.r[1], S);
    }
    // Each voice ends stopped: every start of a voice is followed by its stop.
    int started = 0;
    for (const SpyCall& call : os_spy_calls())
        if (call.name == "StartInstrument" && call.r[0] != rd32(S + 56))
            started++;
    EXPECT_EQ(started, 3);
    // The mixer's gains are the tables' values, the voices' frequency and level as made.
    std::vector<SpyCall> tweaks = os_spy_calls_of("TweakKnob");
    int gains = 0, freqs = 0;
    for (const SpyCall& t : tweaks) {
        gains += t.r[1] == SOUND_LEFT_GAIN || t.r[1] == SOUND_RIGHT_GAIN;
        freqs += t.r[1] == 14043;
    }
    EXPECT_EQ(gains, 16);
    EXPECT_EQ(freqs, 5);
    // The effects' input name is an inline string that their voice set-up patches.
    for (const std::string& fault : gi_verify(rig.img))
        if (fault.find("0x20441c") == std::string::npos)
            ADD_FAILURE() << fault;
}

TEST(SoundCommands, IdleCommandsReplyOrPrint)
{
    SoundRig rig;
    sound_rig_boot(rig);
    sound_rig_start(rig);
    uint32_t data = sound_stream_data(rig);
    for (uint32_t command : {2u, 3u}) {
        SCOPED_TRACE(command);
        sound_send(rig, command);
        EXPECT_EQ(sound_reply(rig), 0);
        EXPECT_EQ(rd32(rig.S + 84), 0u);
        EXPECT_EQ(rd32(rig.S + 144), 0u);
    }
    // Filled with a non-zero byte first, so the zeros afterwards can only come from the stop.
    for (uint32_t i = 0; i < 2522; i++)
        wr8(data + i, 0x55);
    sound_send(rig, 7);
    EXPECT_EQ(sound_reply(rig), 0);
    EXPECT_TRUE(all_bytes(data, 2522, 0));
    EXPECT_EQ(rd32(rig.S + 144), 2u);

    struct Case {
        uint32_t command, text;
    };
    // Commands 4 and 8 share one text, 11 and 0 another. None of them gets a reply, so the short
    // wait below is expected to end with -1.
    const Case printed[] = {{4, 0x20fed8}, {8, 0x20fed8}, {11, 0x20ff14}, {0, 0x20ff14}};
    for (const Case& k : printed) {
        SCOPED_TRACE(k.command);
        os_spy_clear();
        sound_send(rig, k.command);
        EXPECT_EQ(sound_reply(rig, 100000), -1);
        std::vector<SpyCall> prints = os_spy_calls_of("kprintf");
        ASSERT_EQ(prints.size(), 1u);
        EXPECT_EQ(prints[0].r[0], 0x20ff00u);
        EXPECT_EQ(prints[0].r[1], k.text);
    }
}

namespace {

// WhereAttachment answers from a script: the first position, then after each sleep the next.
std::vector<uint32_t> g_positions;
size_t g_position_at;
void scripted_position(GuestContext* c)
{
    // Reads past the end repeat the last position. The script must not be empty, since size() - 1
    // would wrap and the index would run outside the vector.
    c->r[0] = g_positions[std::min(g_position_at, g_positions.size() - 1)];
    g_position_at++;
}

}  // namespace

// Calls both half writers outside the play loop. A writer may only touch the half that is not
// playing, so it sleeps while the position is inside its own half, and then returns the time at
// which that half starts to play. With h = 1 at position 1300, half 1 is playing with 1222 left:
// 1222 x 240 / 18900 = 15.5, cut to 15, plus 2 gives a deadline 17 ticks ahead.
TEST(SoundHalves, WaitDeadlineAndHalfForEachPosition)
{
    SoundRig rig;
    sound_rig_boot(rig);
    sound_rig_start(rig);
    os_spy({"WhereAttachment", "SleepUntilTime", "GetAudioTime"});
    os_spy_run("WhereAttachment", scripted_position);
    uint32_t data = sound_stream_data(rig);
    uint32_t src = g_alloc(64, 4);
    for (uint32_t i = 0; i < 64; i++)
        wr8(src + i, 0x40);
    struct Case {
        uint32_t h, pos;
        bool sleeps;
        uint32_t sleep_ahead;  // the sleep's target minus the time read with pos
        uint32_t after;        // the position read after the sleep
        uint32_t ahead;        // deadline minus the time read last
    };
    // h not 0 writes half 0 and waits while half 0 plays; h = 0 writes half 1 and waits while
    // half 1 plays. (1261 - pos) x 240 / 18900 and (2522 - pos) x 240 / 18900, truncated, + 2.
    const Case cases[] = {
        {1, 0, true, 18, 1261, 18},      {1, 1260, true, 2, 1261, 18},
        {1, 1261, false, 0, 0, 18},      {1, 1300, false, 0, 0, 17},
        {1, 2521, false, 0, 0, 2},       {0, 0, false, 0, 0, 18},
        {0, 1260, false, 0, 0, 2},       {0, 1261, true, 18, 0, 18},
        {0, 1300, true, 17, 10, 17},     {0, 2521, true, 2, 0, 18},
    };
    wr32(rig.S + 84, 1);
    for (GuestFn fn : {f_105cc, f_107e4}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << (fn == f_105cc ? "chunk" : "silent") << " h "
                                            << k.h << " pos " << k.pos);
            g_positions = {k.pos, k.after};
            g_position_at = 0;
            // With two silent halves already counted, the silent writer would leave the memory
            // alone, so the count goes back to 0 for each case.
            wr32(rig.S + 144, 0);
            // 0x11 differs from both the copied 0x40 and the zero fill, so a byte that was not
            // written shows.
            for (uint32_t i = 0; i < 2522; i++)
                wr8(data + i, 0x11);
            os_spy_clear();
            GuestContext c = guest_context();
            c.r[0] = k.h;
            c.r[1] = src;
            c.r[2] = 20;
            c.r[LR] = 0x2fff00;
            fn(&c);
            std::vector<SpyCall> sleeps = os_spy_calls_of("SleepUntilTime");
            std::vector<SpyCall> times = os_spy_calls_of("GetAudioTime");
            ASSERT_EQ(sleeps.size(), k.sleeps ? 1u : 0u);
            // One time is read with each position, so a sleep adds a second one. The sleep's
            // target builds on the first time and the returned deadline on the last.
            ASSERT_EQ(times.size(), k.sleeps ? 2u : 1u);
            if (k.sleeps) {
                EXPECT_EQ(sleeps[0].r[0], rd32(rig.S + 128));
                EXPECT_EQ(sleeps[0].r[1], times[0].result + k.sleep_ahead);
            }
            EXPECT_EQ(c.r[0], times.back().result + k.ahead);
            // A non-zero h selects the half at offset 0 here. The channel feed f_124e4 takes the
            // opposite sense, with a non-zero h for the second half.
            uint32_t written = data + (k.h ? 0 : SOUND_HALF);
            uint32_t kept = data + (k.h ? SOUND_HALF : 0);
            uint8_t fill = fn == f_105cc ? 0x40 : 0;
            uint32_t n = fn == f_105cc ? 20 : 0;
            EXPECT_TRUE(all_bytes(written, n, fill));
            EXPECT_TRUE(all_bytes(written + n, SOUND_HALF - n, 0));
            EXPECT_TRUE(all_bytes(kept, SOUND_HALF, 0x11));
        }
    }
    // Silence is written only while fewer than two silent halves were written.
    g_positions = {1261};
    g_position_at = 0;
    wr32(rig.S + 144, 2);
    for (uint32_t i = 0; i < 2522; i++)
        wr8(data + i, 0x11);
    GuestContext c = guest_context();
    c.r[0] = 1;
    c.r[LR] = 0x2fff00;
    f_107e4(&c);
    EXPECT_TRUE(all_bytes(data, 2522, 0x11));
    EXPECT_EQ(rd32(rig.S + 144), 3u);
}

TEST(SoundHalves, ChunkCopyStaysInsideItsHalf)
{
    SoundRig rig;
    sound_rig_boot(rig);
    sound_rig_start(rig);
    uint32_t data = sound_stream_data(rig);
    // The sample's bytes and 64 bytes either side.
    uint32_t src = g_alloc(4100, 4);
    for (uint32_t i = 0; i < 4100; i++)
        wr8(src + i, 0x33);
    // Lengths around both limits. L counts 8 header bytes, so 0 and 7 give a wrapped value that
    // must copy nothing, 8 is empty and 9 gives one byte. 1269 fills the 1261-byte half exactly,
    // and 1270 and 4000 must be cut to 1261.
    const uint32_t lengths[] = {0, 7, 8, 9, 1269, 1270, 4000};
    for (uint32_t h : {0u, 1u}) {
        for (uint32_t L : lengths) {
            SCOPED_TRACE(testing::Message() << "h " << h << " L " << L);
            // The snapshot reaches 64 bytes past both ends of the sample, so an overrun shows
            // there as well as in the other half.
            std::vector<uint8_t> around;
            for (uint32_t i = 0; i < 2522 + 128; i++)
                around.push_back(uint8_t(rd8(data - 64 + i)));
            GuestContext c = guest_context();
            c.r[0] = h;
            c.r[1] = src;
            c.r[2] = L - 8;
            c.r[LR] = 0x2fff00;
            f_105cc(&c);
            // L is tested before the subtraction because it is unsigned, and L - 8 would wrap for
            // 0 and 7.
            uint32_t n = L < 8 ? 0 : std::min(L - 8, SOUND_HALF);
            uint32_t half = data + (h ? 0 : SOUND_HALF);
            EXPECT_TRUE(all_bytes(half, n, 0x33));
            EXPECT_TRUE(all_bytes(half + n, SOUND_HALF - n, 0));
            for (uint32_t i = 0; i < 2522 + 128; i++) {
                uint32_t a = data - 64 + i;
                if (a >= half && a < half + SOUND_HALF)
                    continue;
                ASSERT_EQ(rd8(a), around[i]) << "byte " << int(i) - 64;
            }
        }
    }
}

TEST(SoundHalves, ChannelFeedStaysInsideItsHalf)
{
    SoundRig rig;
    sound_rig_boot(rig);
    sound_rig_start(rig);
    std::vector<uint32_t> voices = sound_channel_voices(rig);
    ASSERT_EQ(voices.size(), 2u);
    uint32_t data = rd32(voices[0] + 8);
    const uint32_t lengths[] = {0, 7, 8, 9, 1269, 1270, 4000};
    for (uint32_t h : {0u, 1u}) {
        for (uint32_t L : lengths) {
            SCOPED_TRACE(testing::Message() << "h " << h << " L " << L);
            StreamFile f;
            // Each pass uses channel 3, so the first feed gives the list's head to that channel
            // and the later ones find it there again. That is why the checks can stay on
            // voices[0].
            size_t i = sound_chunk(f, tc_of(1), 0x33, 4100, 0xA2, 18900, 3);
            uint32_t chunk = sound_chunk_in_guest(f, i);
            // The header's length says L, the bytes behind it are the 4096 of the chunk.
            wr8(chunk + 2, L >> 8);
            // The length is big-endian over bytes 2 and 3: 1270 is stored as 0x04, then 0xF6.
            wr8(chunk + 3, L);
            std::vector<uint8_t> around;
            for (uint32_t k = 0; k < 2522 + 128; k++)
                around.push_back(uint8_t(rd8(data - 64 + k)));
            GuestContext c = guest_context();
            c.r[0] = chunk;
            c.r[1] = h;
            c.r[LR] = 0x2fff00;
            f_124e4(&c);
            EXPECT_EQ(rd8(voices[0] + 13), 3u);
            EXPECT_EQ(rd8(voices[0] + 12), 1u);
            EXPECT_EQ(rd8(voices[0] + 15), 1u);
            uint32_t n = L < 8 ? 0 : std::min(L - 8, SOUND_HALF);
            uint32_t half = data + (h ? SOUND_HALF : 0);
            EXPECT_TRUE(all_bytes(half, n, 0x33));
            EXPECT_TRUE(all_bytes(half + n, SOUND_HALF - n, 0));
            for (uint32_t k = 0; k < 2522 + 128; k++) {
                uint32_t a = data - 64 + k;
                if (a >= half && a < half + SOUND_HALF)
                    continue;
                ASSERT_EQ(rd8(a), around[k]) << "byte " << int(k) - 64;
            }
        }
    }
}

TEST(SoundCommands, AMessageThatIsNotSmallIsDropped)
{
    SoundRig rig;
    sound_rig_boot(rig);
    sound_rig_start(rig);
    GuestContext c = guest_context();
    int msg = new_kernel_item(&c, 9, {{10, uint32_t(rig.main_port)}});
    ASSERT_GT(msg, 0);
    os_spy_clear();
    os_call(&c, "SendMsg", {rd32(rig.S + 112), uint32_t(msg), 0, 0});
    EXPECT_EQ(sound_reply(rig, 100000), -1);
    std::vector<SpyCall> prints = os_spy_calls_of("kprintf");
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_EQ(prints[0].r[0], 0x20ff00u);
    EXPECT_EQ(prints[0].r[1], 0x20ff44u);
    // The loop goes on.
    sound_send(rig, 2);
    EXPECT_EQ(sound_reply(rig), 0);
}

namespace {

// A rig with a list of audio chunks for the fake reader, started.
struct PlayWorld {
    SoundRig rig;
    StreamFile file;
    std::vector<uint32_t> tcs;
};

// Chunks have to be in w.file before this call, as only those get a guest address in the reader's
// list. Booting comes before the copy into guest memory, and the list is complete before the
// player starts.
void play_start(PlayWorld& w)
{
    sound_rig_boot(w.rig);
    for (size_t i = 0; i < w.file.chunks.size(); i++)
        w.rig.reader.chunks.push_back(sound_chunk_in_guest(w.file, i));
    sound_rig_start(w.rig);
}

// What the probe hears for each of the first n marks: as the mark arrives (the half before
// plays) and one millisecond after the mark's deadline (its own half plays).
struct Heard {
    double before, at;
};
std::vector<Heard> listen(SoundRig& rig, size_t n)
{
    std::vector<Heard> out;
    for (size_t i = 0; i < n; i++) {
        // A missing mark fails the test and also ends the loop, so the result may be shorter than
        // n; callers check its size before they index it.
        EXPECT_TRUE(sound_until([&] { return rig.video.marks.size() > i; }, 1000000));
        if (rig.video.marks.size() <= i)
            break;
        Heard h;
        h.before = sound_probe(now_us());
        // Deadlines count 240 to the second, so 480 becomes 2000000 us, plus 1000 to be inside the
        // half. The 64-bit cast is needed because the product passes 32 bits from a deadline of
        // 4295 on.
        uint64_t at = uint64_t(rig.video.marks[i].deadline) * 1000000 / 240 + 1000;
        // The times are unsigned; without this check a deadline already past would turn into an
        // enormous run.
        if (at > now_us())
            sound_run(at - now_us());
        h.at = sound_probe(now_us());
        out.push_back(h);
    }
    return out;
}

}  // namespace

TEST(SoundPlay, OneMarkPerHalfWithTheChunkHeardFromItsDeadline)
{
    PlayWorld w;
    const int N = 5;
    // Chunk k is filled with the byte 8 * k, so chunk 5 is heard five times as loud as chunk 1.
    // The first level heard serves as the unit, and no absolute volume is needed.
    for (int k = 1; k <= N; k++)
        sound_chunk(w.file, tc_of(k), 8 * k);
    play_start(w);
    sound_play(w.rig);
    std::vector<Heard> heard = listen(w.rig, N + 2);
    ASSERT_EQ(heard.size(), size_t(N + 2));
    double unit = heard[0].at;
    // A unit near 0 would let the level checks below pass on plain silence.
    ASSERT_GT(unit, 10.0);
    EXPECT_NEAR(heard[0].before, 0.0, 1.0);
    for (int k = 1; k <= N + 1; k++) {
        SCOPED_TRACE(k);
        double level = k <= N ? unit * k : 0.0;
        EXPECT_NEAR(heard[size_t(k - 1)].at, level, unit * 0.05);
        if (k > 1) {
            EXPECT_NEAR(heard[size_t(k - 1)].before, unit * (k - 1), unit * 0.05);
        }
    }
    ASSERT_TRUE(sound_until([&] { return sound_ended(w.rig); }));
    size_t gets_at_end = size_t(count_calls(w.rig, 5));
    sound_run(500000);
    // The end is signalled once: half a second later no second signal has come, and the reader has
    // not been asked for more.
    EXPECT_FALSE(sound_ended(w.rig));
    EXPECT_EQ(size_t(count_calls(w.rig, 5)), gets_at_end);
    EXPECT_EQ(count_calls(w.rig, 22), N);
    EXPECT_EQ(args_of(w.rig, 7), w.rig.reader.chunks);

    const std::vector<SoundMarkSeen>& marks = w.rig.video.marks;
    ASSERT_GT(marks.size(), size_t(N + 4));
    for (int k = 1; k <= N; k++) {
        SCOPED_TRACE(k);
        const SoundMarkSeen& m = marks[size_t(k - 1)];
        EXPECT_EQ(m.timecode, tc_of(k));
        if (k > 1) {
            // One half (16 units) after the one before.
            int gap = int(m.deadline - marks[size_t(k - 2)].deadline);
            // A half lasts 1261 x 240 / 18900 = 16.01 ticks, and truncation may move a deadline by
            // one either way.
            EXPECT_GE(gap, 15);
            EXPECT_LE(gap, 17);
        }
    }
    for (size_t i = size_t(N); i < marks.size(); i++)
        EXPECT_EQ(marks[i].timecode, tc_of(N));
    EXPECT_EQ(rd32(w.rig.S + 144) >= 2, true);
}

TEST(SoundPlay, TaskZeroIsNeverSignalledButFetchingStops)
{
    PlayWorld w;
    sound_chunk(w.file, tc_of(1), 8);
    play_start(w);
    sound_play(w.rig, 0);
    sound_run(1000000);
    EXPECT_FALSE(sound_ended(w.rig));
    // One second holds about 15 halves of 16 ticks, so more than 10 marks shows that the silent
    // halves still send theirs with no task to signal. The cap on gets shows that the reader is
    // not asked again for each of those halves.
    EXPECT_GT(w.rig.video.marks.size(), 10u);
    EXPECT_LE(count_calls(w.rig, 5), 4);
}

TEST(SoundPlay, RejectedChunkIsReleasedUnplayedWithAMarkOfNow)
{
    PlayWorld w;
    sound_chunk(w.file, tc_of(1), 8);
    // The rate is 22050 where the played chunks have 18900, which gets it refused. Its byte 40
    // would be heard at five units, clearly apart from the three units of the chunk after it.
    sound_chunk(w.file, tc_of(2), 40, 1269, 0xA2, 22050);
    sound_chunk(w.file, tc_of(3), 24);
    play_start(w);
    sound_play(w.rig);
    std::vector<Heard> heard = listen(w.rig, 4);
    ASSERT_EQ(heard.size(), 4u);
    double unit = heard[0].at;
    ASSERT_GT(unit, 10.0);
    // The third chunk goes into the half after the first: nothing of the rejected one is heard,
    // and the first silent half after it does not zero the half that holds the third chunk.
    EXPECT_NEAR(heard[2].at, unit * 3, unit * 0.05);
    EXPECT_NEAR(heard[3].before, unit * 3, unit * 0.05);
    EXPECT_NEAR(heard[3].at, 0.0, 1.0);
    ASSERT_TRUE(sound_until([&] { return sound_ended(w.rig); }));
    const std::vector<SoundMarkSeen>& marks = w.rig.video.marks;
    ASSERT_GE(marks.size(), 4u);
    EXPECT_EQ(marks[1].timecode, tc_of(2));
    // The difference is unsigned: a deadline after the audio time would wrap to a huge value, so
    // this accepts only a deadline of now or one tick before.
    EXPECT_LE(marks[1].audio_time - marks[1].deadline, 1u);
    EXPECT_EQ(args_of(w.rig, 7), w.rig.reader.chunks);
}

TEST(SoundPlay, ChannelVoicesTakeChannelsAndAge)
{
    PlayWorld w;
    sound_chunk(w.file, tc_of(1), 8);
    // Three channel chunks for two channel voices. Channels 3 and 4 take both, so channel 5 finds
    // none free, yet its chunk must still be released. The chunks at the later timecodes belong to
    // the stream voice alone, which gives both channel voices the two empty halves they need to
    // age out.
    sound_chunk(w.file, tc_of(1), 16, 1269, 0xA2, 18900, 3);
    sound_chunk(w.file, tc_of(1), 24, 1269, 0xA2, 18900, 4);
    sound_chunk(w.file, tc_of(1), 32, 1269, 0xA2, 18900, 5);
    sound_chunk(w.file, tc_of(2), 8);
    sound_chunk(w.file, tc_of(3), 8);
    sound_chunk(w.file, tc_of(4), 8);
    play_start(w);
    os_spy({"TweakKnob"});
    std::vector<uint32_t> voices = sound_channel_voices(w.rig);
    ASSERT_EQ(voices.size(), 2u);
    sound_play(w.rig);
    ASSERT_TRUE(sound_until([&] { return w.rig.video.marks.size() >= 1; }));
    // After the first half: the list's first voice took channel 3, the second channel 4.
    EXPECT_EQ(rd8(voices[0] + 13), 3u);
    EXPECT_EQ(rd8(voices[1] + 13), 4u);
    EXPECT_EQ(rd8(voices[0] + 12), 1u);
    EXPECT_EQ(rd8(voices[1] + 12), 1u);
    // The first chunk went into the stream voice's half 1, and so did the channel chunks.
    EXPECT_TRUE(all_bytes(rd32(voices[0] + 8) + SOUND_HALF, SOUND_HALF, 16));
    EXPECT_TRUE(all_bytes(rd32(voices[1] + 8) + SOUND_HALF, SOUND_HALF, 24));
    ASSERT_TRUE(sound_until([&] { return sound_ended(w.rig); }));
    EXPECT_EQ(args_of(w.rig, 7), w.rig.reader.chunks);
    // Two halves without their channel: zeroed, level 0, free, channel kept.
    for (uint32_t v : voices) {
        EXPECT_EQ(rd8(v + 12), 0u);
        EXPECT_EQ(rd8(v + 16), 2u);
        EXPECT_TRUE(all_bytes(rd32(v + 8), 2522, 0));
    }
    EXPECT_EQ(rd8(voices[0] + 13), 3u);
    int levels_up = 0, levels_down = 0;
    for (const SpyCall& t : os_spy_calls_of("TweakKnob")) {
        levels_up += t.r[1] == 0x6000;
        levels_down += t.r[1] == 0;
    }
    EXPECT_EQ(levels_up, 3);  // the stream voice and the two channel voices
    EXPECT_EQ(levels_down, 2);
}

TEST(SoundPlay, PauseInAParkedGetCancelsAndResumesFromFrameZero)
{
    for (bool race : {false, true}) {
        SCOPED_TRACE(race ? "the reader answered first" : "cancelled");
        PlayWorld w;
        sound_chunk(w.file, tc_of(1), 8);
        sound_chunk(w.file, tc_of(2), 16);
        sound_chunk(w.file, tc_of(3), 24);
        play_start(w);
        os_spy({"StopInstrument", "StartInstrument"});
        // The first get of the second half is parked.
        w.rig.reader.hold_at = 1;
        w.rig.reader.hold_first = true;
        // With race set the reader has answered before the cancel reaches it, so a chunk is
        // already handed over when the player pauses. That chunk must still be played and released
        // once.
        w.rig.reader.race = race;
        sound_play(w.rig);
        ASSERT_TRUE(sound_until([&] { return w.rig.reader.parked != 0; }));
        EXPECT_EQ(w.rig.video.marks.size(), 1u);
        os_spy_clear();
        sound_send(w.rig, 2);
        EXPECT_EQ(sound_reply(w.rig), 0);
        std::vector<uint32_t> cancels = args_of(w.rig, 26);
        ASSERT_EQ(cancels.size(), 1u);
        EXPECT_EQ(cancels[0], rd32(w.rig.S + 124));
        // Paused: every voice and both effect voices stopped, the samples zeroed.
        EXPECT_TRUE(all_bytes(sound_stream_data(w.rig), 2522, 0));
        std::vector<uint32_t> stopped;
        for (const SpyCall& s : os_spy_calls_of("StopInstrument"))
            stopped.push_back(s.r[0]);
        for (uint32_t inst : {rd32(w.rig.S + 60), rd32(w.rig.E + 64), rd32(w.rig.E + 80)})
            EXPECT_NE(std::find(stopped.begin(), stopped.end(), inst), stopped.end());
        size_t marks = w.rig.video.marks.size();
        sound_run(300000);
        EXPECT_EQ(w.rig.video.marks.size(), marks);
        sound_send(w.rig, 3);
        EXPECT_EQ(sound_reply(w.rig), 0);
        EXPECT_EQ(os_spy_calls_of("StartInstrument").size(), 3u);
        ASSERT_TRUE(sound_until([&] { return sound_ended(w.rig); }));
        EXPECT_EQ(args_of(w.rig, 7), w.rig.reader.chunks);
        std::vector<uint32_t> tcs;
        // Silent halves repeat the last timecode, so equal neighbours are merged. What is left
        // must be 1, 2, 3: a skipped chunk would be absent, and a jump back to an earlier one
        // would add an entry.
        for (const SoundMarkSeen& m : w.rig.video.marks)
            if (tcs.empty() || tcs.back() != m.timecode)
                tcs.push_back(m.timecode);
        EXPECT_EQ(tcs, (std::vector<uint32_t>{tc_of(1), tc_of(2), tc_of(3)}));
    }
}

TEST(SoundPlay, PauseAmongSameTimecodeChunksDropsTheirFeed)
{
    PlayWorld w;
    sound_chunk(w.file, tc_of(1), 8);
    sound_chunk(w.file, tc_of(1), 16, 1269, 0xA2, 18900, 3);
    sound_chunk(w.file, tc_of(2), 8);
    sound_chunk(w.file, tc_of(2), 16, 1269, 0xA2, 18900, 3);
    play_start(w);
    std::vector<uint32_t> voices = sound_channel_voices(w.rig);
    // Hold the get after the first chunk of the first half.
    w.rig.reader.hold_at = 1;
    sound_play(w.rig);
    ASSERT_TRUE(sound_until([&] { return w.rig.reader.parked != 0; }));
    sound_send(w.rig, 2);
    EXPECT_EQ(sound_reply(w.rig), 0);
    sound_send(w.rig, 3);
    EXPECT_EQ(sound_reply(w.rig), 0);
    // The first half's channel chunk is released without being fed; the second half's is fed.
    ASSERT_TRUE(sound_until([&] { return w.rig.video.marks.size() >= 1; }));
    // 0xff means that the voice was given no channel, while the two releases show that both chunks
    // of the first half still went back to the reader.
    EXPECT_EQ(rd8(voices[0] + 13), 0xffu);
    EXPECT_EQ(args_of(w.rig, 7).size(), 2u);
    ASSERT_TRUE(sound_until([&] { return w.rig.video.marks.size() >= 2; }));
    EXPECT_EQ(rd8(voices[0] + 13), 3u);
    ASSERT_TRUE(sound_until([&] { return sound_ended(w.rig); }));
    EXPECT_EQ(args_of(w.rig, 7), w.rig.reader.chunks);
}

TEST(SoundPlay, StopEndsPlayAndSilences)
{
    PlayWorld w;
    // Thirty halves are about two seconds of sound, so the play cannot run out by itself before
    // the stop arrives after three marks.
    for (int k = 1; k <= 30; k++)
        sound_chunk(w.file, tc_of(k), 8);
    play_start(w);
    sound_play(w.rig);
    ASSERT_TRUE(sound_until([&] { return w.rig.video.marks.size() >= 3; }));
    sound_send(w.rig, 7);
    EXPECT_EQ(sound_reply(w.rig), 0);
    EXPECT_EQ(rd32(w.rig.S + 84), 0u);
    EXPECT_EQ(rd32(w.rig.S + 144), 2u);
    EXPECT_TRUE(all_bytes(sound_stream_data(w.rig), 2522, 0));
    size_t marks = w.rig.video.marks.size();
    sound_run(300000);
    EXPECT_EQ(w.rig.video.marks.size(), marks);
    // A new play starts again.
    sound_play(w.rig);
    ASSERT_TRUE(sound_until([&] { return w.rig.video.marks.size() > marks + 2; }));
    sound_send(w.rig, 10);
    EXPECT_EQ(sound_reply(w.rig), 0);
    EXPECT_EQ(rd32(w.rig.S + 84), 0u);
}

// Wires the listed areas into one image and only looks at its pointers; no player is started.
// Several areas name the same records, and if each had its own copy, one side would write state
// that the other does not read.
TEST(SoundImage, ComposesWithEveryOtherWiring)
{
    kernel_boot();
    GuestImage img;
    wire_lib_core(img);
    wire_lib_devices(img);
    wire_video(img);
    wire_hud(img);
    wire_stream(img, STREAM_RING_FULL);
    wire_game_control(img);
    wire_script(img);
    wire_sound(img);
    ASSERT_EQ(gi_build(img), "");
    // The words that other areas name too lead to the same records.
    EXPECT_EQ(rd32(0x210ca8), rd32(0x200e04));
    EXPECT_EQ(rd32(0x210b50), gi_addr(img, "StreamReaderState") + 200);
    for (uint32_t w : {0x210cacu, 0x211dd0u, 0x2040d0u, 0x21c9d8u})
        EXPECT_EQ(rd32(w), gi_addr(img, "StreamReaderState") + 12) << std::hex << w;
    EXPECT_EQ(rd32(0x210efc), gi_addr(img, "VideoPlayerState") + 4);
    EXPECT_EQ(rd32(0x21ca18), gi_addr(img, "SoundPlayerState") + 112);
    EXPECT_EQ(rd32(0x20fc1c), rd32(0x211dcc));
    EXPECT_EQ(rd32(0x21b17c), gi_addr(img, "StartupRecord"));
}

TEST(SoundCalls, RoutinesKeepTheCallersRegistersAndStack)
{
    SoundRig rig;
    sound_rig_boot(rig);
    sound_rig_start(rig);
    StreamFile f;
    uint32_t chunk = sound_chunk_in_guest(f, sound_chunk(f, tc_of(1), 9, 100, 0xA2, 18900, 3));
    uint32_t samples = g_alloc(64, 4);
    struct Case {
        const char* name;
        GuestFn fn;
        uint32_t r0, r1, r2;
        uint32_t entry;  // the routine's guest address: its frame's pc word is entry + 16
    };
    // One started rig serves all the routines in turn, so what one leaves in the player's state is
    // there for the next. f_105cc gets a half, a source and a byte count, while f_124e4 gets a
    // chunk and then a half.
    const Case cases[] = {
        {"f_105cc", f_105cc, 0, samples, 20, 0x2105cc},
        {"f_107e4", f_107e4, 1, 0, 0, 0x2107e4},
        {"f_112c4", f_112c4, 0, 0, 0, 0x2112c4},
        {"f_1148c", f_1148c, 0, 0, 0, 0x21148c},
        {"f_11820", f_11820, 0, 0, 0, 0x211820},
        {"f_119a0", f_119a0, chunk, 0, 0, 0x2119a0},
        {"f_11e0c", f_11e0c, 0, 0, 0, 0x211e0c},
        {"f_12438", f_12438, 3, 0, 0, 0x212438},
        {"f_124e4", f_124e4, chunk, 1, 0, 0x2124e4},
        {"f_1272c", f_1272c, 0, 0, 0, 0x21272c},
        {"f_128e8", f_128e8, 0, 0, 0, 0x2128e8},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        GuestContext c = guest_context();
        c.r[0] = k.r0;
        c.r[1] = k.r1;
        c.r[2] = k.r2;
        // Different junk in each register, r4 = 0x10077 and r5 = 0x14077 for example, so one that
        // is lost or swapped on return shows.
        for (int r = 4; r <= 11; r++)
            c.r[r] = 0x4000 * uint32_t(r) + 0x77;
        c.r[LR] = 0x2fff00;
        GuestContext before = c;
        k.fn(&c);
        for (int r = 4; r <= 11; r++)
            EXPECT_EQ(c.r[r], before.r[r]) << "r" << r;
        EXPECT_EQ(c.r[SP], before.r[SP]);
        // The compiler's frame: the pc word at the top, the return address below it.
        EXPECT_EQ(rd32(before.r[SP] - 4), k.entry + 16);
        EXPECT_EQ(rd32(before.r[SP] - 8), 0x2fff00u);
    }
}
