/*
 * Boots a guest with the sound player's data wired in and runs the player against fake reader and
 * video threads. Boot comes first, then start; after that a test sends commands to the player and
 * takes the replies, while the fakes answer the player's messages and log them in the rig. The
 * handlers reach the rig through a file-wide pointer, so the rig must outlive the guest threads.
 * Probes at the end read the mixer, the item table and the player's record.
 */
#include "tests/support/sound_rig.h"

#include <gtest/gtest.h>

#include "devices/hle_audio.h"
#include "guest/functions.h"
#include "runtime/hle.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"
#include "tests/support/guest_env.h"
#include "tests/support/kernel_env.h"
#include "tests/support/lib_devices_rig.h"
#include "tests/support/lib_rig.h"
#include "tests/support/os_spy.h"

static SoundRig* g_rig;
// The context of the thread that called sound_rig_boot. The rig's later guest calls use it, so
// they belong on that same thread.
static GuestContext g_main;

// Splits each word into four bytes, highest first: 2522 is 0x9DA and becomes 00 00 09 DA.
static std::vector<uint8_t> words_bytes(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(w >> shift));
    return out;
}

// Builds the guest records and strings the player reads and points the image's words at them. It
// must run before the boot, which takes the finished image.
void wire_sound(GuestImage& img)
{
    gi_area(img, "sound");
    const char* S = "SoundPlayerState";
    gi_record(img, S, 172);
    // The voices' sample list loops the whole sample; without the loop a voice would end and the
    // player wait for ever for a half that never plays.
    gi_field_bytes(img, S, 0, words_bytes({31, 0, 32, 2522, 0, 0}));
    // All three words lead to the same record, so code that goes through any of them shares one
    // state.
    for (uint32_t w : {0x20fc1cu, 0x210cd8u, 0x211dccu})
        gi_word(img, w, S);

    gi_string(img, 0x210258, "SoundCommands");
    gi_string(img, 0x2102b0, "SoundReplies");
    gi_string(img, 0x2102e8, "SoundCancel");
    gi_string(img, 0x210510, "sampler.dsp");
    gi_string(img, 0x2122d0, "Output");
    gi_string(img, 0x21163c, "mixer8x2.dsp");
    gi_string(img, 0x212024, "Frequency");
    gi_string(img, 0x2113f8, "Amplitude");
    gi_record(img, "SoundLevelName", 12);
    gi_field_string(img, "SoundLevelName", 0, "Amplitude");
    gi_word(img, 0x212064, "SoundLevelName");
    gi_record(img, "SoundLeftGainName", 12);
    gi_field_string(img, "SoundLeftGainName", 0, "LeftGain0");
    gi_word(img, 0x211788, "SoundLeftGainName");
    gi_record(img, "SoundRightGainName", 12);
    gi_field_string(img, "SoundRightGainName", 0, "RightGain0");
    gi_word(img, 0x21178c, "SoundRightGainName");
    gi_record(img, "SoundInputName", 8);
    gi_field_string(img, "SoundInputName", 0, "Input0");
    gi_word(img, 0x2120dc, "SoundInputName");
    gi_record(img, "SoundLeftGains", 32);
    gi_record(img, "SoundRightGains", 32);
    // Eight left and eight right gains, one word each, which fill the two 32-byte records exactly.
    for (uint32_t k = 0; k < 8; k++) {
        gi_field(img, "SoundLeftGains", 4 * k, SOUND_LEFT_GAIN);
        gi_field(img, "SoundRightGains", 4 * k, SOUND_RIGHT_GAIN);
    }
    gi_word(img, 0x21197c, "SoundLeftGains");
    gi_word(img, 0x211980, "SoundRightGains");
    gi_record(img, "SoundItemInfoTags", 16);
    gi_field(img, "SoundItemInfoTags", 0, 36);
    gi_word(img, 0x212310, "SoundItemInfoTags");
    gi_value(img, 0x2104f0, SOUND_AUDIO_RATE, "audio clock rate");
    gi_value(img, 0x211154, 0x2111b8, "address of the pause's lookup text");

    // The other areas' records, through the player's own words.
    gi_record(img, "CurrentTimecode", 4);
    gi_word(img, 0x200e04, "CurrentTimecode");
    gi_word(img, 0x210ca8, "CurrentTimecode");
    gi_record(img, "StreamReaderState", 204);
    // Byte 200 is the flag that next_chunk reads as new_half.
    gi_word(img, 0x210b50, "StreamReaderState", 200);
    // Word 12 is where the fake reader publishes its port, so these three words find it without
    // further wiring.
    for (uint32_t w : {0x210cacu, 0x211dd0u, 0x2040d0u})
        gi_word(img, w, "StreamReaderState", 12);
    gi_record(img, "VideoPlayerState", 8);
    // Word 4 receives the fake video thread's port.
    gi_word(img, 0x210efc, "VideoPlayerState", 4);

    // The sound effects.
    gi_record(img, "SoundEffectState", 88);
    gi_word(img, 0x204074, "SoundEffectState");
    gi_record(img, "EffectSamples", 72);
    gi_word(img, 0x204104, "EffectSamples");
    gi_record(img, "EffectLevels", 72);
    gi_word(img, 0x204108, "EffectLevels");
    gi_record(img, "EffectKnobName", 12);
    gi_field_string(img, "EffectKnobName", 0, "Amplitude");
    gi_word(img, 0x204990, "EffectKnobName");
    gi_record(img, "EffectDescriptors", 80);
    // The ten words point 8 bytes apart into one 80-byte record, the last at offset 72.
    for (uint32_t k = 0; k < 10; k++)
        gi_word(img, 0x21b41c + 4 * k, "EffectDescriptors", 8 * k);
    gi_bytes(img, 0x204090, words_bytes({24, 0, 35, 0, 0, 0}), "effect length tags");
    gi_bytes(img, 0x2040b0, words_bytes({36, 0, 0, 0}), "effect data address tags");
    gi_string(img, 0x20441c, "Input0");
    gi_string(img, 0x204348, "Frequency");
    gi_string(img, 0x204388, "Amplitude");
    gi_string(img, 0x204478, "Output");
    gi_record(img, "StartupRecord", 16);
    gi_word(img, 0x21b17c, "StartupRecord");
}

// Chunks.

size_t sound_chunk(StreamFile& f, uint32_t tc, int level, uint32_t L, uint8_t type, uint32_t rate,
                   uint8_t channel)
{
    // The bytes after the timecode: rate, format byte, a spare byte, then the samples.
    const uint8_t head[4] = {uint8_t(rate >> 8), uint8_t(rate), 1, 0};
    std::vector<uint8_t> payload;
    // L counts the four timecode bytes, so the payload has L - 4 bytes. L = 12 gives the four
    // header bytes and four samples of level; below 12 there is no header and every byte is level.
    // Adding 4 to i, not subtracting it from L, keeps an L under 4 from wrapping.
    for (uint32_t i = 0; i + 4 < L; i++)
        payload.push_back(L >= 12 && i < 4 ? head[i] : uint8_t(level));
    return sf_chunk_bytes(f, type, channel, tc, payload);
}

uint32_t sound_chunk_in_guest(const StreamFile& f, size_t i)
{
    std::vector<uint8_t> bytes = sf_chunk_data(f, i);
    uint32_t at = g_alloc(bytes.size() + 16, 4);
    for (size_t k = 0; k < bytes.size(); k++)
        wr8(at + uint32_t(k), bytes[k]);
    return at;
}

// The fake threads.

static uint32_t main_task()
{
    return uint32_t(g_all[0]->task_item);
}

uint32_t sound_audio_time()
{
    // 240 ticks a second, rounded down: 500000 µs gives 120. Multiplying first keeps the fraction
    // of a second.
    return uint32_t(now_us() * 240 / 1000000);
}

static void answer(GuestContext* c, int msg, uint32_t value)
{
    os_call(c, "ReplyMsg", {uint32_t(msg), 0, value, 0});
}

// Starts the player as its own thread would, with the task to signal in r0 and the signal mask in
// r1. sound_rig_start waits for that mask.
static void h_sound_entry(GuestContext* c)
{
    c->r[0] = main_task();
    c->r[1] = g_rig->start_mask;
    bl(c, f_fb88, SOUND_RIG_ENTRY + 8);
}

// The next chunk for a get, as the reader's timecode filter hands it out: none after the first
// of a half once the timecode changes.
static uint32_t next_chunk()
{
    SoundFakeReader& r = g_rig->reader;
    if (r.next >= r.chunks.size())
        return 0;
    uint32_t chunk = r.chunks[r.next];
    // With the new-half flag clear, a chunk whose timecode (at offset 4) differs from the current
    // one is withheld. next does not move, so the same chunk is handed out once the flag is set or
    // the timecode catches up.
    if (rd8(g_rig->new_half) == 0 && rd32_bytes(chunk + 4) != rd32(g_rig->tc_var))
        return 0;
    r.next++;
    return chunk;
}

static void h_reader(GuestContext* c)
{
    SoundFakeReader& r = g_rig->reader;
    int port = new_port(c, "fake reader");
    // The guest record gets the port before r.port does, because sound_rig_start takes a nonzero
    // r.port as the sign that the player may look it up.
    wr32(g_rig->R + 12, uint32_t(port));
    r.port = port;
    for (;;) {
        int m = int(os_call(c, "WaitPort", {uint32_t(port), 0}));
        uint32_t rec = item_ptr(m);
        uint32_t command = rd32(rec + 44), arg = rd32(rec + 48);
        // Logged before the answer: the answer may wake a thread that reads the log.
        r.calls.push_back({command, arg, 0, sound_audio_time()});
        size_t at = r.calls.size() - 1;
        switch (command) {
        case 5:
            // A held get stays unanswered and is logged as 0xFFFFFFFF. hold_at picks one chunk
            // index, and hold_first whether the new-half flag must be set or clear at that moment;
            // resetting it to SIZE_MAX makes that hold happen once.
            if (r.hold || (r.next == r.hold_at && (rd8(g_rig->new_half) != 0) == r.hold_first)) {
                r.hold_at = SIZE_MAX;
                r.parked = m;
                r.calls[at].answer = uint32_t(-1);
            } else {
                r.calls[at].answer = next_chunk();
                answer(c, m, r.calls[at].answer);
            }
            break;
        case 26:
            // Cancels the parked get when arg names its message. It is answered with 0, or with
            // race set by the next chunk, as if data had arrived just before the cancel. If arg
            // does not match, only the cancel itself is answered.
            if (r.parked != 0 && uint32_t(r.parked) == arg) {
                uint32_t value = r.race ? next_chunk() : 0;
                r.calls[at].answer = value;
                int parked = r.parked;
                // Cleared before the answer, which may wake a thread that sends the next get.
                r.parked = 0;
                answer(c, parked, value);
            }
            answer(c, m, 0);
            break;
        case 12:
            // Runs before the reply, so whatever the callback changes is in place when the sender
            // goes on.
            if (r.direct_read)
                r.direct_read(arg);
            answer(c, m, 0);
            break;
        default:
            // Other commands are still answered, or their sender would wait for ever.
            answer(c, m, 0);
            break;
        }
    }
}

static void h_video(GuestContext* c)
{
    SoundFakeVideo& v = g_rig->video;
    int port = new_port(c, "fake video");
    wr32(g_rig->V + 4, uint32_t(port));
    v.port = port;
    for (;;) {
        int m = int(os_call(c, "WaitPort", {uint32_t(port), 0}));
        uint32_t rec = item_ptr(m);
        if (rd32(rec + 44) == 1) {
            // The argument points to two guest words. They are copied before the reply, after
            // which the sender is free to change them.
            uint32_t mark = rd32(rec + 48);
            v.marks.push_back({rd32(mark), rd32(mark + 4), sound_audio_time()});
        }
        answer(c, m, 0);
    }
}

// The rig.

void sound_rig_boot(SoundRig& rig, const std::vector<FuncTabRow>& extra)
{
    g_rig = &rig;
    wire_lib_core(rig.img);
    wire_sound(rig.img);
    std::vector<FuncTabRow> rows = {
        {SOUND_RIG_ENTRY, h_sound_entry},
        {SOUND_RIG_READER, h_reader},
        {SOUND_RIG_VIDEO, h_video},
    };
    rows.insert(rows.end(), extra.begin(), extra.end());
    // A failed assertion returns from this function only, leaving the addresses, signals and
    // message below unset; the caller has to check for the failure.
    ASSERT_EQ(lib_devices_boot(rig.img, rows), "");
    os_spy({"kprintf", "__vfprintf"});
    os_spy_clear();
    rig.S = gi_addr(rig.img, "SoundPlayerState");
    rig.R = gi_addr(rig.img, "StreamReaderState");
    rig.V = gi_addr(rig.img, "VideoPlayerState");
    rig.E = gi_addr(rig.img, "SoundEffectState");
    rig.tc_var = gi_addr(rig.img, "CurrentTimecode");
    rig.new_half = rig.R + 200;

    g_main = guest_context();
    rig.start_mask = os_call(&g_main, "AllocSignal", {0});
    rig.ended_mask = os_call(&g_main, "AllocSignal", {0});
    rig.main_port = new_port(&g_main, "main reply");
    rig.main_msg = new_message(&g_main, rig.main_port);
    // Two words for the play request: the task to signal and the mask to signal it with.
    rig.request = g_alloc(8, 8);
}

void sound_rig_start(SoundRig& rig)
{
    new_thread(&g_main, "fake reader", 4, SOUND_RIG_READER);
    new_thread(&g_main, "fake video", 3, SOUND_RIG_VIDEO);
    // Both ports must be in the guest records before the player's thread is created, since the
    // player reaches its partners through them.
    ASSERT_TRUE(sound_until([&] { return rig.reader.port != 0 && rig.video.port != 0; }));
    rig.sound_task = new_thread(&g_main, "sound", 2, SOUND_RIG_ENTRY);
    // Polling with a time limit comes first, so a player that never starts fails the test here and
    // does not block it in WaitSignal. The wait after it then takes the signal that has already
    // arrived.
    ASSERT_TRUE(sound_until([&] { return (g_cur->received & rig.start_mask) != 0; }));
    os_call(&g_main, "WaitSignal", {rig.start_mask});
}

// Uses the rig's single message, so the reply to one command must be taken with sound_reply before
// the next is sent.
void sound_send(SoundRig& rig, uint32_t command, uint32_t arg)
{
    os_call(&g_main, "SendMsg", {rd32(rig.S + 112), uint32_t(rig.main_msg), command, arg});
}

int64_t sound_reply(SoundRig& rig, uint64_t timeout_us)
{
    return reply_result(&g_main, rig.main_port, timeout_us);
}

void sound_play(SoundRig& rig, int task)
{
    // A negative task stands for the main thread. sound_ended looks at the signals of the thread
    // that calls it, so it suits only that default when called from the main thread.
    wr32(rig.request, task < 0 ? main_task() : uint32_t(task));
    wr32(rig.request + 4, rig.ended_mask);
    sound_send(rig, 1, rig.request);
    EXPECT_EQ(sound_reply(rig), 0);
}

bool sound_until(const std::function<bool()>& cond, uint64_t timeout_us)
{
    return run_until(cond, timeout_us);
}

void sound_run(uint64_t us)
{
    thr_sleep_us(us);
}

bool sound_ended(SoundRig& rig)
{
    if ((g_cur->received & rig.ended_mask) == 0)
        return false;
    // The signal is already there, so this returns at once and takes it; one end of play is
    // reported once.
    os_call(&g_main, "WaitSignal", {rig.ended_mask});
    return true;
}

// The mean of the first sample of each stereo pair: for count 4 it averages elements 0, 2, 4 and 6
// of eight. count must be above 0, as it is the divisor.
double sound_probe(uint64_t t_us, int count)
{
    std::vector<int16_t> frames(size_t(2 * count));
    mix_block(frames.data(), count, t_us);
    double sum = 0;
    for (int i = 0; i < count; i++)
        sum += frames[size_t(2 * i)];
    return sum / count;
}

int sound_items_in_use()
{
    int n = 0;
    // Starts at row 1 and passes over rows that have no entry.
    for (int i = 1; i < ITEM_ROWS; i++) {
        ItemEntry* e = item_ent(item_number(i));
        if (e && e->used)
            n++;
    }
    return n;
}

uint32_t sound_stream_data(const SoundRig& rig)
{
    return rd32(rig.S + 76);
}

std::vector<uint32_t> sound_channel_voices(const SoundRig& rig)
{
    std::vector<uint32_t> out;
    // Follows the list from its head at offset 160 through the link at offset 24 of each voice.
    // The limit of 8 ends the walk even if the links form a ring.
    for (uint32_t v = rd32(rig.S + 160); v != 0 && out.size() < 8; v = rd32(v + 24))
        out.push_back(v);
    return out;
}
