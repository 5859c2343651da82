// The audio folio and the mixer: sample positions, what the mix of playing voices sounds like,
// the folio's records, the audio clock with its sleeps and cues, and the WAV writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "devices/hle_audio.h"
#include "runtime/hle.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"
#include "tests/support/audio_build.h"
#include "tests/support/guest_env.h"
#include "tests/support/host.h"
#include "tests/support/kernel_env.h"

// The 16-bit output of a voice whose frames hold value, at full amplitude, through gain.
static int level(double value, double gain = 1.0)
{
    // 32767 / 32768 is the full amplitude 0x7fff taken as a fraction of 32768. For value 64 and
    // gain 1 this gives 0.5 * 32767 / 32768, and times 32767 below that is 16383.
    double v = value / 128 * 32767 / 32768 * gain;
    if (v > 1)
        v = 1;
    if (v < -1)
        v = -1;
    // The cast cuts towards zero, and a mixer gain of 0x7fff is slightly under 1, so callers
    // compare against this result with a tolerance of 1.
    return int(v * 32767);
}

// One output frame, widened from int16_t to int so that it compares directly with level().
struct Frame {
    int left, right;
};

// Mixes a block of a single frame at time t, in microseconds. The time is passed in rather than
// taken from the audio clock, so a test can listen at any moment without sleeping.
static Frame frame_at(uint64_t t)
{
    int16_t out[2];
    mix_block(out, 1, t);
    return {out[0], out[1]};
}

// Gives each test a fresh audio environment. The rows of a table share that environment, so loops
// that start a voice per row also stop it; otherwise the next row would hear the sum of both.
class Mixer : public testing::Test {
protected:
    void SetUp() override { start_audio_env(); }
};

TEST(SamplePosition, LoopsAndTheEnd)
{
    struct Case {
        // The fields are the frame count, loop begin and end, then release loop begin and end. A
        // position of -1 means that there is nothing to play.
        SampleLoops s;
        double x, pos;
        const char* what;
    };
    // The wrap is begin + (x - begin) mod length. For loop 20..60 and x = 75.25 that is 20 + 55.25
    // mod 40 = 35.25. For loop 20..200 on 100 frames the end is first cut to 100, so x = 150 gives
    // 20 + 130 mod 80 = 70. A loop that is empty only after this cut does not fall back to the
    // release loop: 150..200 on 100 frames ends at frame 100 although 10..30 is there.
    static constexpr Case cases[] = {
        {{0, 0, 0, 0, 0}, 0, -1, "no frames"},
        {{100, 0, 0, 0, 0}, 0, 0, "start"},
        {{100, 0, 0, 0, 0}, 99.5, 99.5, "last frame"},
        {{100, 0, 0, 0, 0}, 100, -1, "ended"},
        {{100, 20, 60, 0, 0}, 59.5, 59.5, "before the loop end"},
        {{100, 20, 60, 0, 0}, 60, 20, "loop end wraps to its begin"},
        {{100, 20, 60, 0, 0}, 75.25, 35.25, "inside the second pass"},
        {{100, 20, 60, 0, 0}, 1020, 20, "many passes later"},
        {{100, 0, 0, 40, 50}, 55, 45, "release loop"},
        {{100, 60, 20, 10, 30}, 35, 15, "loop begin >= end: the release loop"},
        {{100, 20, 200, 0, 0}, 150, 70, "loop end clipped to the frame count"},
        {{100, 150, 200, 10, 30}, 120, -1, "loop clipped empty: no loop at all"},
        {{100, 50, 50, 0, 0}, 100, -1, "empty loop"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_DOUBLE_EQ(smp_pos(k.s, k.x), k.pos);
    }
}

TEST(SamplePosition, LongPlayWrapsExactlyIntoTheLoop)
{
    // Hours of looping at every rate: the wrapped position is exact, as fmod gives it.
    static constexpr SampleLoops loops[] = {{100, 20, 60, 0, 0}, {2522, 0, 2522, 0, 0},
                                            {5000, 0, 0, 7, 4999}};
    for (const SampleLoops& s : loops) {
        // The third set has an empty loop, so its release loop 7..4999 is the one that counts. The
        // choice is made on the bounds before any clipping; all ends here lie within the frame
        // count.
        uint32_t begin = s.loop_begin < s.loop_end ? s.loop_begin : s.release_begin;
        uint32_t end = s.loop_begin < s.loop_end ? s.loop_end : s.release_end;
        // Growing x by a factor with an odd offset visits many magnitudes and fractions up to
        // 1e16, where neighbouring doubles are already more than one frame apart.
        for (double x = end; x < 1e16; x = x * 1.37 + 0.123) {
            SCOPED_TRACE(testing::Message() << s.frames << " at " << x);
            // An exact comparison on purpose: a tolerance would hide a wrap that drifts slowly as
            // the number of passes grows.
            ASSERT_EQ(smp_pos(s, x), begin + std::fmod(x - begin, double(end - begin)));
        }
    }
    // Just below a whole number of passes, where a quotient rounds up.
    for (double passes = 1; passes < 0x1p60; passes *= 2) {
        // The largest double below a whole number of passes. Its quotient by 2522 can round up to
        // the whole number, and a wrap built on that quotient would come out at or below 0 instead
        // of just under the loop end.
        double x = std::nextafter(2522 * passes, 0);
        SCOPED_TRACE(x);
        ASSERT_EQ(smp_pos(loops[1], x), std::fmod(x, 2522));
        // The exact multiple must give the loop begin, 0, and not the loop end, which is no longer
        // a frame of the loop.
        ASSERT_EQ(smp_pos(loops[1], 2522 * passes), 0);
    }
}

TEST_F(Mixer, PlaybackRateSetsHowLongASampleSounds)
{
    // A 100-frame sample sounds for 100 output frames at 0x8000 and twice as long at half the
    // frequency (one frame more or less for the microsecond time steps).
    struct Case {
        int frequency;
        int frames;
    };
    // Frequency 0x8000 moves one sample frame per output frame, so the expected length is 100 *
    // 0x8000 / frequency. For 0x2000 that is 100 * 32768 / 8192 = 400, well inside the 1000 frames
    // mixed below.
    static constexpr Case cases[] = {{0x10000, 50}, {0x8000, 100}, {0x4000, 200}, {0x2000, 400}};
    int sample = constant_sample(100, 64);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.frequency);
        int voice = start_voice(sample, k.frequency);
        // Frames are interleaved, left at 2 * j and right at 2 * j + 1, hence two samples for each
        // of the 1000 frames.
        std::vector<int16_t> out(2 * 1000);
        mix_block(out.data(), 1000, now_us());
        int sounding = 0;
        for (int j = 0; j < 1000; j++) {
            // Frames hold the constant 64, so a zero output can only mean that the voice is over.
            // The check inside also shows that the last frame keeps its full level and does not
            // fade towards the byte behind it.
            if (out[2 * j] != 0) {
                EXPECT_NEAR(out[2 * j], level(64), 1);
                EXPECT_EQ(out[2 * j + 1], out[2 * j]);
                sounding++;
            }
        }
        EXPECT_NEAR(sounding, k.frames, 1);
        audio_call("StopInstrument", uint32_t(voice));
    }
}

TEST_F(Mixer, LoopsKeepSoundingAndTheEndFallsSilent)
{
    struct Case {
        FrameRange loop, release;
        // Microseconds after the voice starts. At 44100 frames per second, 2000 is position 88.2,
        // still inside the 100 frames, and 3000 is position 132.3, past them.
        uint64_t at_us;
        bool sounding;
        const char* what;
    };
    static constexpr Case cases[] = {
        {{0, 0}, {0, 0}, 2000, true, "before the last frame"},
        {{0, 0}, {0, 0}, 3000, false, "silent after the last frame"},
        {{0, 0}, {0, 0}, 10000000, false, "silent for good"},
        {{20, 60}, {0, 0}, 10000000, true, "loop"},
        {{0, 0}, {10, 30}, 10000000, true, "release loop"},
        {{60, 20}, {10, 30}, 10000000, true, "empty loop falls back to the release loop"},
        {{20, 200}, {0, 0}, 10000000, true, "loop end clipped to the frame count"},
        {{150, 200}, {10, 30}, 10000000, false, "loop clipped empty"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        int voice = start_voice(constant_sample(100, 64, k.loop, k.release));
        EXPECT_NEAR(frame_at(now_us() + k.at_us).left, k.sounding ? level(64) : 0, 1);
        audio_call("StopInstrument", uint32_t(voice));
    }
}

TEST_F(Mixer, InterpolatesBetweenFramesAndAcrossTheLoopEnd)
{
    // Frame i holds the value i; at 0x4000 the voice advances 22050 frames per second.
    int sample = constant_sample(100, 0, {20, 60});
    // The sample is filled through guest memory, so that the value heard is the position itself
    // and a wrong position shows up as a wrong level.
    uint32_t data = sample_data_of(sample);
    for (uint32_t i = 0; i < 100; i++)
        wr8(data + i, i);
    // The voice starts at clock 0, which is why the times in the table can be passed to frame_at()
    // as they are.
    start_voice(sample, 0x4000);
    struct Case {
        uint64_t at_us;
        double value;
        const char* what;
    };
    // 22050 frames per second times 1000 microseconds is 22.05. At 10000 the raw position is
    // 220.5, which wraps to 20 + 200.5 mod 40 = 20.5. At 2698 the neighbour of frame 59 is frame
    // 20 and not 60, so the level falls to about 39.9 instead of rising to 59.5.
    static constexpr Case cases[] = {
        {0, 0, "first frame"},
        {1000, 22.05, "between frames 22 and 23"},
        // Position 59.4909 lies between frame 59 and the loop's begin, frame 20.
        {2698, 59 + (20 - 59) * 0.4909, "towards the loop begin"},
        {10000, 20.5, "in a later pass"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_NEAR(frame_at(k.at_us).left, level(k.value), 1);
    }
}

TEST_F(Mixer, FullScaleVoicesClipInsteadOfWrapping)
{
    struct Case {
        int value, voices, left;
    };
    // Two voices of 127 sum to about 1.98 and clip to 32767, where a 16-bit wrap would turn the
    // sign. The lower limit is -32767 and not -32768, because clipping to -1 comes before the
    // scaling by 32767. Two voices of 60 stay below the limit: 120 / 128 * 32766 is about 30718.
    static constexpr Case cases[] = {
        {127, 2, 32767}, {-128, 2, -32767}, {60, 2, 30718}, {-128, 1, -32766}, {127, 1, 32510},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.value << " x" << k.voices);
        std::vector<int> voices;
        for (int v = 0; v < k.voices; v++)
            voices.push_back(start_voice(constant_sample(100, k.value, {0, 100})));
        Frame f = frame_at(now_us());
        EXPECT_NEAR(f.left, k.left, 1);
        EXPECT_EQ(f.right, f.left);
        // Without the stops, voices of this row would add to the next one and push it into
        // clipping.
        for (int v : voices)
            audio_call("StopInstrument", uint32_t(v));
    }
}

TEST_F(Mixer, MixerInputGains)
{
    struct Case {
        const char* port;   // the mixer input the voice is connected to; null: none
        bool to_a_mixer;    // false: the destination is a plain instrument
        const char* knob;   // turned on the mixer
        int value;
        double left, right;
    };
    // Gains count only through a connection to an input of a mixer. Input9 and Output are treated
    // as input 0, so LeftGain0 silences their left side, while the knob LeftGain9 acts on input 1
    // (9 & 7). The last row turns the same knob on a plain instrument, where it has no effect on
    // the voice.
    static constexpr Case cases[] = {
        {nullptr, true, "LeftGain0", 0, 1, 1},
        {"Input3", true, "LeftGain3", 0, 0, 1},
        {"Input3", true, "RightGain3", 0x4000, 1, 0.5},
        {"Input3", true, "LeftGain0", 0, 1, 1},
        {"Input1", true, "LeftGain9", 0, 0, 1},
        {"Input9", true, "LeftGain0", 0, 0, 1},
        {"Output", true, "LeftGain0", 0, 0, 1},
        {"Input7", true, "RightGain7", 0, 1, 0},
        {"Input3", false, "LeftGain3", 0, 1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.port ? k.port : "-") << " " << k.knob);
        int mixer = instrument(k.to_a_mixer ? "mixer8x2.dsp" : "sampler.dsp");
        // The knob is turned before the voice is connected, so the gain has to be kept with the
        // mixer and not with the connection.
        tweak(mixer, k.knob, k.value);
        int voice = start_voice(constant_sample(100, 64, {0, 100}));
        if (k.port)
            audio_call("ConnectInstruments", uint32_t(voice), guest_string("Output"),
                    uint32_t(mixer), guest_string(k.port));
        Frame f = frame_at(now_us());
        EXPECT_NEAR(f.left, level(64, k.left), 1);
        EXPECT_NEAR(f.right, level(64, k.right), 1);
        audio_call("StopInstrument", uint32_t(voice));
    }
}

TEST_F(Mixer, DisconnectedVoiceReturnsToFullGain)
{
    int mixer = instrument("mixer8x2.dsp");
    tweak(mixer, "LeftGain2", 0);
    int voice = start_voice(constant_sample(100, 64, {0, 100}));
    // A source port of 0 stands in for the name Output: the connection is made all the same, as
    // the silent left side below shows.
    audio_call("ConnectInstruments", uint32_t(voice), 0, uint32_t(mixer), guest_string("Input2"));
    EXPECT_EQ(frame_at(0).left, 0);
    // Disconnecting must drop the gains of the mixer input, not just the name of the mixer, or the
    // left side would stay at 0.
    audio_call("DisconnectInstruments", uint32_t(voice));
    EXPECT_NEAR(frame_at(0).left, level(64), 1);
}

TEST_F(Mixer, AmplitudeScalesTheVoice)
{
    int voice = start_voice(constant_sample(100, 64, {0, 100}));
    tweak(voice, "Amplitude", 0x4000);
    // 0x4000 / 32768 is exactly 0.5. The factor 32768 / 32767 cancels the full amplitude that
    // level() builds in, which leaves 64 / 128 * 0.5 * 32767, about 8191.
    EXPECT_NEAR(frame_at(0).left, level(64, 0.5 * 32768 / 32767), 1);
    tweak(voice, "Volume", 0);  // not a knob of the folio: nothing changes
    EXPECT_NEAR(frame_at(0).left, level(64, 0.5 * 32768 / 32767), 1);
}

TEST_F(Mixer, VoiceStartedInTheFuturePlaysItsFirstFrame)
{
    // Ten ticks are 41666 microseconds, which leaves room to ask for a time 1000 microseconds
    // before the start without going below 0.
    audio_call("SleepAudioTicks", 10);
    int sample = constant_sample(100, 0);
    // Only frame 0 has a value, so whatever is heard below tells whether the position is exactly
    // 0: any step forward would blend in the zero of frame 1.
    wr8(sample_data_of(sample), 50);
    start_voice(sample);
    uint64_t start = now_us();
    std::vector<int16_t> out(2 * 8);
    // Eight frames span less than 200 microseconds, so the whole block lies before the start.
    // Elapsed time is held at 0 there; unsigned time that ran below 0 would land far beyond the
    // sample.
    mix_block(out.data(), 8, start - 1000);
    for (int j = 0; j < 8; j++)
        EXPECT_NEAR(out[2 * j], level(50), 1) << j;
    EXPECT_EQ(frame_at(start + 1000).left, 0);  // frame 44 by then
}

TEST(MixerSolo, OnlyTheNamedInstrumentIsMixed)
{
    start_audio_env();
    start_voice(constant_sample(100, 30, {0, 100}));
    int solo = start_voice(constant_sample(100, 40, {0, 100}));
    start_voice(constant_sample(100, 50, {0, 100}));
    char hex[16];
    // The solo item is named in hexadecimal without a prefix.
    snprintf(hex, sizeof hex, "%x", solo);
    // This must come before the first mix, since the variable is read only then. The values 30, 40
    // and 50 differ, so the level below tells which voice was heard, or whether several were
    // summed.
    env_set("AUDIO_SOLO", hex);
    EXPECT_NEAR(frame_at(0).left, level(40), 1);
}

TEST_F(Mixer, OnlyPlayingVoicesAreMixed)
{
    enum Op { NONE, STOP, RELEASE, DETACH, DELETE };
    struct Case {
        const char* template_name;
        Op op;
        bool heard;
    };
    // The loops cover the whole sample, so silence in a row comes from the operation and not from
    // a sample that ran out. A submixer is silent even when it has a sample and is started.
    // Release silences the voice at once, with no tail.
    static constexpr Case cases[] = {
        {"sampler.dsp", NONE, true},      {"submixer.dsp", NONE, false},
        {"sampler16.dsp", NONE, true},    {"sampler.dsp", STOP, false},
        {"sampler.dsp", RELEASE, false},  {"sampler.dsp", DETACH, false},
        {"sampler.dsp", DELETE, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.template_name << " " << k.op);
        uint32_t inst = uint32_t(instrument(k.template_name));
        uint32_t sample = uint32_t(constant_sample(100, 64, {0, 100}));
        uint32_t att = audio_call("AttachSample", inst, sample, 0);
        audio_call("StartInstrument", inst, 0);
        switch (k.op) {
        case NONE: break;
        case STOP: audio_call("StopInstrument", inst); break;
        case RELEASE: audio_call("ReleaseInstrument", inst); break;
        case DETACH: audio_call("DetachSample", att); break;
        case DELETE: audio_call("DeleteInstrument", inst); break;
        }
        EXPECT_NEAR(frame_at(now_us()).left, k.heard ? level(64) : 0, 1);
        // Needed even after DETACH, which takes the sample away but does not stop the instrument.
        audio_call("StopInstrument", inst);
    }
}

TEST_F(Mixer, SampleBytesAreReadThroughMaskedAddresses)
{
    // A frame count set by tag far beyond the 16 bytes of data: the position lies past the end
    // of guest memory and wraps to its start, as every guest address does.
    int sample = constant_sample(16, 0);
    audio_call("SetAudioItemInfo", uint32_t(sample), guest_words({24, 0xffffffff, 0, 0}));
    start_voice(sample);
    // 2000 seconds times 44100 frames per second is 88200000. This relies on the voice having
    // started at clock 0, because frame_at() takes an absolute time.
    uint64_t at = 2000000000;  // 88200000 frames in
    // The expected address uses the same mask as guest memory accesses. The sample holds zeros, so
    // the level of 90 can be heard only if the mixer reads from the wrapped address.
    uint32_t byte = (sample_data_of(sample) + 88200000) & GUEST_BYTE_MASK;
    wr8(byte, 90);
    // The mixer blends a frame with the next one, so both bytes are set and the level does not
    // depend on the fraction of the position.
    wr8(byte + 1, 90);
    EXPECT_NEAR(frame_at(at).left, level(90), 1);
}

TEST_F(Mixer, TagListsContinueAndSetTheFrameCount)
{
    int sample = constant_sample(100, 64);
    // Tag 255 is passed over together with its value 77, tag 24 then sets 50 frames, and tag 0
    // ends the list.
    uint32_t rest = guest_words({255, 77, 24, 50, 0, 0});
    // Tag 254 continues the list at the address in its value. The frame count stands behind that
    // jump, so the sample is cut to 50 frames only if the jump is followed. Tag 31 sets a loop
    // begin of 0, which makes no loop while the loop end is 0 too.
    audio_call("SetAudioItemInfo", uint32_t(sample), guest_words({31, 0, 254, rest}));
    start_voice(sample);
    EXPECT_NEAR(frame_at(1000).left, level(64), 1);  // frame 44
    EXPECT_EQ(frame_at(1400).left, 0);               // frame 61: past the 50 frames
}

// The mixer against a plain reference that follows the mix steps literally: every frame, every
// voice looks its sample up and derives its rate, loop and gains anew. The reference keeps its
// own account of the records, changed beside each call that changes them, and both must give
// the same samples, bit for bit.
class MixReference : public testing::Test {
public:
    // The reference's own record of a sample. Deleted samples keep their place in the vector, so
    // the indices that tests hold stay valid.
    struct Sample {
        int item;
        uint32_t data;
        SampleLoops loops;
        bool deleted = false;
    };
    // The reference's own record of a voice. Samples and mixers are named by item and not by
    // index, because the mix steps look them up by item for every frame.
    struct Voice {
        int item;
        int sample = 0;  // attached sample item, 0: none
        uint64_t start = 0;
        // These are the values an instrument has before any knob is turned. voice() overwrites the
        // frequency with the one it starts the item at.
        int frequency = 0x4000, amplitude = 0x7fff;
        int mixer = 0, input = 0;  // connected mixer item, 0: none
        bool playing = false;
    };
    // Holds the gains of all eight inputs, whether or not a voice is connected. Inside this
    // fixture the name hides the test class of the same name.
    struct Mixer {
        int item;
        int left[8], right[8];
    };
    std::vector<Sample> samples;
    std::vector<Voice> voices;
    std::vector<Mixer> mixers;
    // Carries on from sample to sample and is not reset between set-ups, so two samples of the
    // same size hold different bytes, yet every run of the test sees the same ones.
    uint32_t seed = 1;

    void SetUp() override { start_audio_env(); }

    // A sample of pseudo-random bytes; its index.
    int sample(uint32_t frames, FrameRange loop = {}, FrameRange release = {})
    {
        int item = constant_sample(frames, 0, loop, release);
        uint32_t data = sample_data_of(item);
        // Two bytes past the last frame are filled as well. The reference reads only frames inside
        // the count, so a mix that strays over the end picks up noise and is likely to differ.
        for (uint32_t i = 0; i < frames + 2; i++) {
            seed = seed * 1103515245 + 12345;
            // The higher bits are used because the lowest bits of such a generator repeat after a
            // few steps.
            wr8(data + i, seed >> 16);
        }
        samples.push_back({item, data, {frames, loop.begin, loop.end, release.begin, release.end}});
        return int(samples.size()) - 1;
    }
    // A voice playing sample s from now on; its index.
    int voice(int s, int frequency)
    {
        int item = start_voice(samples[size_t(s)].item, frequency);
        // The start is read after start_voice() and must equal the time that the folio noted, so
        // nothing may move the clock between the two.
        voices.push_back({item, samples[size_t(s)].item, now_us(), frequency, 0x7fff, 0, 0, true});
        return int(voices.size()) - 1;
    }
    int mixer()
    {
        Mixer m{instrument("mixer8x2.dsp"), {}, {}};
        for (int i = 0; i < 8; i++)
            m.left[i] = m.right[i] = 0x7fff;
        mixers.push_back(m);
        return int(mixers.size()) - 1;
    }
    // Like the other methods that change something, this makes the guest call and then notes the
    // same change in the record. A change made on one side only shows up as a difference in the
    // next same_mix().
    void frequency(int v, int value)
    {
        tweak(voices[size_t(v)].item, "Frequency", value);
        voices[size_t(v)].frequency = value;
    }
    void amplitude(int v, int value)
    {
        tweak(voices[size_t(v)].item, "Amplitude", value);
        voices[size_t(v)].amplitude = value;
    }
    void gain(int m, int input, bool left, int value)
    {
        // Builds the knob name that the folio looks up: input 3 with left set gives LeftGain3.
        std::string knob = (left ? "LeftGain" : "RightGain") + std::to_string(input);
        tweak(mixers[size_t(m)].item, knob.c_str(), value);
        (left ? mixers[size_t(m)].left : mixers[size_t(m)].right)[input] = value;
    }
    void connect(int v, int m, int input)
    {
        std::string port = "Input" + std::to_string(input);
        audio_call("ConnectInstruments", uint32_t(voices[size_t(v)].item), guest_string("Output"),
                   uint32_t(mixers[size_t(m)].item), guest_string(port.c_str()));
        voices[size_t(v)].mixer = mixers[size_t(m)].item;
        voices[size_t(v)].input = input;
    }
    void disconnect(int v)
    {
        audio_call("DisconnectInstruments", uint32_t(voices[size_t(v)].item));
        // The input number may stay as it is: with mixer 0 no mixer matches, and the gains remain
        // 1.
        voices[size_t(v)].mixer = 0;
    }
    void loops(int s, FrameRange loop, FrameRange release)
    {
        // The pairs 31 to 34 set loop begin, loop end, release begin and release end, and the
        // final 0 ends the list. All four are sent each time, so an omitted range clears the old
        // one.
        audio_call("SetAudioItemInfo", uint32_t(samples[size_t(s)].item),
                   guest_words({31, loop.begin, 32, loop.end, 33, release.begin, 34,
                                release.end, 0, 0}));
        SampleLoops& l = samples[size_t(s)].loops;
        l = {l.frames, loop.begin, loop.end, release.begin, release.end};
    }
    // Changes the sample but not the start time, so a playing voice goes on in the new sample at
    // the position it had reached by then.
    void attach(int v, int s)
    {
        audio_call("AttachSample", uint32_t(voices[size_t(v)].item),
                   uint32_t(samples[size_t(s)].item), 0);
        voices[size_t(v)].sample = samples[size_t(s)].item;
    }
    void stop(int v)
    {
        audio_call("StopInstrument", uint32_t(voices[size_t(v)].item));
        voices[size_t(v)].playing = false;
    }
    void restart(int v)
    {
        audio_call("StartInstrument", uint32_t(voices[size_t(v)].item), 0);
        voices[size_t(v)].playing = true;
        // Starting again restarts the position from the present audio clock. Frequency, amplitude,
        // connection and sample are kept from before the stop.
        voices[size_t(v)].start = now_us();
    }
    void remove_sample(int s)
    {
        audio_call("DeleteItem", uint32_t(samples[size_t(s)].item));
        samples[size_t(s)].deleted = true;
    }

    // The position for x in the sample's loops, as the steps give it.
    static double position(const SampleLoops& s, double x)
    {
        if (s.frames == 0)
            return -1;
        uint32_t b = 0, e = 0;
        bool looped = true;
        // The choice between the loops is made on the bounds as given, and the end is clipped only
        // afterwards. A loop that becomes empty by the clipping therefore means no loop, even if
        // the release loop is usable.
        if (s.loop_begin < s.loop_end) {
            b = s.loop_begin;
            e = s.loop_end;
        } else if (s.release_begin < s.release_end) {
            b = s.release_begin;
            e = s.release_end;
        } else {
            looped = false;
        }
        if (looped && e > s.frames)
            e = s.frames;
        if (looped && b >= e)
            looped = false;
        if (!looped)
            return x < s.frames ? x : -1;
        // Up to the loop end the position is x itself, so the frames in front of the loop are
        // heard once. From the end on it wraps: with b = 20 and e = 60, x = 75.25 gives 35.25.
        return x < e ? x : b + std::fmod(x - b, double(e - b));
    }

    // Gives null for a deleted or unknown item, and reference() then skips the voice. The deleted
    // flag is tested too, so that an old record cannot answer for its item number.
    const Sample* sample_item(int item) const
    {
        for (const Sample& s : samples) {
            if (s.item == item && !s.deleted)
                return &s;
        }
        return nullptr;
    }

    // Writes count frames of the expected mix from t0. The order of the floating-point operations
    // is part of the result: regrouping a product or a sum can change its last bit, and with it a
    // sample after the cut to 16 bits.
    void reference(int16_t* out, int count, uint64_t t0) const
    {
        std::vector<const Voice*> list;
        for (const Voice& v : voices) {
            if (v.playing && v.sample)
                list.push_back(&v);
        }
        // Voices are summed in order of item number. Adding doubles in another order can round
        // differently, so a fixed order is needed for results that match bit for bit.
        std::sort(list.begin(), list.end(),
                  [](const Voice* a, const Voice* b) { return a->item < b->item; });
        for (int j = 0; j < count; j++) {
            // Time is in whole microseconds, rounded down for each frame from the block's start:
            // frames 0, 1 and 2 lie at 0, 22 and 45. Adding a rounded step per frame instead would
            // drift.
            uint64_t t = t0 + uint64_t(j) * 1000000 / 44100;
            double left = 0, right = 0;
            for (const Voice* v : list) {
                const Sample* s = sample_item(v->sample);
                if (!s)
                    continue;
                // Before the start the elapsed time is held at 0, so the voice gives its first
                // frame. The plain unsigned difference would wrap to a huge number.
                uint64_t elapsed = t > v->start ? t - v->start : 0;
                double rate = v->frequency / 32768.0 * 44100;
                // For frequency 0x4000 the rate is 22050, so 1000 microseconds give u = 22.05,
                // which is frame 22 with a fraction of 0.05.
                double u = double(elapsed) * rate / 1000000;
                double p = position(s->loops, u);
                if (p < 0)
                    continue;
                uint32_t i = uint32_t(p);
                double f = p - i;
                // The neighbour is found by sending the next raw frame through the loop as well,
                // rather than by adding 1 to i. With loop 20..60 the frame after 59 is raw frame
                // 60, which wraps to 20.
                double q = position(s->loops, std::trunc(u) + 1);
                int s0 = int8_t(rd8(s->data + i));
                // On the last frame of a sample without a loop there is no neighbour. Using s0
                // again holds the level instead of blending in a byte behind the data.
                int s1 = q < 0 ? s0 : int8_t(rd8(s->data + uint32_t(q)));
                double value = ((s1 - s0) * f + s0) / 128 * v->amplitude / 32768;
                double gl = 1.0, gr = 1.0;
                for (const Mixer& m : mixers) {
                    if (m.item == v->mixer) {
                        gl = m.left[v->input & 7] / 32768.0;
                        gr = m.right[v->input & 7] / 32768.0;
                    }
                }
                left += gl * value;
                right += gr * value;
            }
            for (double* channel : {&left, &right}) {
                // The clipping is applied to the sum of the voices, not to each voice, so loud
                // voices of opposite sign can still cancel out.
                double c = *channel > 1 ? 1 : *channel < -1 ? -1 : *channel;
                // The comparison is 0 for the left channel and 1 for the right, which picks the
                // place within the frame. The cast cuts towards zero.
                out[2 * j + (channel == &right)] = int16_t(c * 32767);
            }
        }
    }

    // Mixes count frames from t0 both ways; true when every sample is the same.
    bool same_mix(int count, uint64_t t0) const
    {
        std::vector<int16_t> got(2 * size_t(count)), want(2 * size_t(count));
        mix_block(got.data(), count, t0);
        reference(want.data(), count, t0);
        for (size_t k = 0; k < got.size(); k++) {
            if (got[k] != want[k]) {
                // Only the first difference is reported, since one wrong step usually spoils all
                // the frames after it.
                ADD_FAILURE() << "frame " << k / 2 << (k % 2 ? " right" : " left") << ": "
                              << got[k] << " instead of " << want[k];
                return false;
            }
        }
        return true;
    }
};

TEST_F(MixReference, VoiceSetUpsMixAsTheSteps)
{
    // Each set-up, then a block from before the start, one of two seconds in and one far on.
    struct Case {
        const char* what;
        // The fixture is passed as a parameter because a lambda that captures this could not
        // become a plain function pointer. It also needs the fixture's members to be public.
        void (*build)(MixReference&);
    };
    static const Case cases[] = {
        {"a looping sample at the output rate",
         [](MixReference& m) { m.voice(m.sample(2522, {0, 2522}), 0x8000); }},
        {"a looping sample at an odd rate",
         [](MixReference& m) { m.voice(m.sample(2522, {100, 2000}), 0x5a3c); }},
        {"a one-shot sample that ends inside a block",
         [](MixReference& m) { m.voice(m.sample(3000), 0x6123); }},
        {"a release loop and a loop end clipped to the frames",
         [](MixReference& m) {
             // The first voice has an empty loop at 40 and so uses its release loop. The second
             // has its loop end 900 cut to the 500 frames.
             m.voice(m.sample(500, {40, 40}, {100, 300}), 0x7777);
             m.voice(m.sample(500, {10, 900}), 0x9abc);
         }},
        {"voices on mixer inputs and one beside them",
         [](MixReference& m) {
             int mixer = m.mixer();
             m.gain(mixer, 2, true, 0x2000);
             m.gain(mixer, 5, false, 0x7000);
             int a = m.voice(m.sample(700, {0, 700}), 0x3000);
             int b = m.voice(m.sample(900, {50, 800}), 0xa000);
             m.voice(m.sample(300, {0, 300}), 0x4000);
             m.connect(a, mixer, 2);
             m.connect(b, mixer, 5);
             m.amplitude(b, 0x5555);
         }},
        {"eight loud voices that clip",
         [](MixReference& m) {
             for (int v = 0; v < 8; v++)
                 m.voice(m.sample(1000 + 77 * uint32_t(v), {0, 1000}), 0x2000 + 0x1234 * v);
         }},
        {"a sample without frames and a voice at frequency 0",
         [](MixReference& m) {
             m.voice(m.sample(0), 0x8000);
             // At frequency 0 the position stays at 0, so the voice holds its first frame as a
             // constant level. The voice before it adds nothing, as a sample without frames has no
             // position.
             m.voice(m.sample(100, {0, 100}), 0);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each set-up needs a new environment, and the three records have to be emptied with it;
        // voices left in them would be heard by the reference only.
        SetUp();
        samples.clear();
        voices.clear();
        mixers.clear();
        k.build(*this);
        uint64_t start = now_us();
        EXPECT_TRUE(same_mix(3000, start - 20000));
        EXPECT_TRUE(same_mix(8192, start + 2000000));
        // 3000 seconds after the start, where looping voices have made many thousands of passes
        // and a small error in the wrap would have added up.
        EXPECT_TRUE(same_mix(700, start + 3000000000ull));
    }
}

TEST_F(MixReference, ChangesBetweenFramesAreHeardFromTheNextFrame)
{
    // Every change is made between two frames; the blocks around it are mixed in pieces of
    // several sizes, one frame at a time among them, so that a change falls inside what would
    // otherwise be one run of frames.
    int mixer = this->mixer();
    // The index of this sample is 0, which the two loop steps below rely on when they call
    // loops(0, ...).
    int a = voice(sample(2522, {0, 2522}), 0x4000);
    int b = voice(sample(1200, {300, 1100}), 0x6000);
    // This sample has no loop and runs out during the first 5000 frames: 0x7000 plays 38587.5
    // frames per second, so 4000 frames last about 104 ms of the 113 ms mixed. It is heard again
    // once the spare, looping sample is attached.
    int c = voice(sample(4000), 0x7000);
    int spare = sample(600, {0, 600});
    connect(b, mixer, 3);
    uint64_t t = now_us() + 1000;
    // Moves t on by the length of the piece, so that blocks follow one another without using the
    // audio clock. The step is rounded down, 22 microseconds for a single frame, but both mixes
    // get the same t, so this makes no difference between them.
    auto mix = [&](int count) {
        bool same = same_mix(count, t);
        t += uint64_t(count) * 1000000 / 44100;
        return same;
    };
    struct Step {
        const char* what;
        void (*change)(MixReference&, int a, int b, int c, int mixer, int spare);
    };
    // The order matters, since each step builds on the state the earlier ones left. The gain of
    // input 4 is turned before a voice is there and is first heard when a is connected; the sample
    // that is deleted is the one c has just been given; the restart needs the stop before it.
    static const Step steps[] = {
        {"frequency", [](MixReference& m, int a, int, int, int, int) { m.frequency(a, 0x4321); }},
        {"amplitude", [](MixReference& m, int, int b, int, int, int) { m.amplitude(b, 0x1000); }},
        {"left gain", [](MixReference& m, int, int, int, int mx, int) { m.gain(mx, 3, true, 0); }},
        {"right gain",
         [](MixReference& m, int, int, int, int mx, int) { m.gain(mx, 3, false, 0x6000); }},
        {"another input's gain",
         [](MixReference& m, int, int, int, int mx, int) { m.gain(mx, 4, true, 0x100); }},
        {"connect", [](MixReference& m, int a, int, int, int mx, int) { m.connect(a, mx, 4); }},
        {"disconnect", [](MixReference& m, int, int b, int, int, int) { m.disconnect(b); }},
        {"loops", [](MixReference& m, int, int, int, int, int) { m.loops(0, {500, 900}, {}); }},
        {"loop to release loop",
         [](MixReference& m, int, int, int, int, int) { m.loops(0, {9, 9}, {1000, 2000}); }},
        {"another sample",
         [](MixReference& m, int, int, int c, int, int s) { m.attach(c, s); }},
        {"stop", [](MixReference& m, int a, int, int, int, int) { m.stop(a); }},
        {"start again", [](MixReference& m, int a, int, int, int, int) { m.restart(a); }},
        {"sample deleted",
         [](MixReference& m, int, int, int, int, int s) { m.remove_sample(s); }},
        {"frequency 0", [](MixReference& m, int, int b, int, int, int) { m.frequency(b, 0); }},
    };
    // Single frames right after a change catch a mix that goes on with values from before it, and
    // the long pieces check the runs that follow.
    static constexpr int pieces[] = {1, 1, 7, 300, 1, 2000, 1, 1};
    ASSERT_TRUE(mix(5000));
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change(*this, a, b, c, mixer, spare);
        for (int count : pieces)
            ASSERT_TRUE(mix(count));
    }
    // A change at every frame.
    for (int j = 0; j < 200; j++) {
        // b is no longer on the mixer and a is on input 4, so each pass changes one thing for each
        // of the two. At j = 199 the frequency is 31591 and the gain 6698, both still in range.
        frequency(b, 0x3000 + 97 * j);
        gain(mixer, 4, false, 0x7fff - 131 * j);
        ASSERT_TRUE(mix(1)) << j;
    }
}

TEST_F(MixReference, ASoloVoiceIsMixedAlone)
{
    // The solo is read on the process's first mix (each test runs in a process of its own).
    int mixer = this->mixer();
    gain(mixer, 1, true, 0x3000);
    voice(sample(1000, {0, 1000}), 0x5000);
    // The solo voice is neither the first nor the last one and is connected to an input with a
    // turned gain, so the choice of voice and the lookup of its gains are both tested.
    int solo = voice(sample(1500, {200, 1400}), 0x6100);
    voice(sample(800, {0, 800}), 0x7000);
    connect(solo, mixer, 1);
    char hex[16];
    snprintf(hex, sizeof hex, "%x", voices[size_t(solo)].item);
    env_set("AUDIO_SOLO", hex);
    for (Voice& v : voices)
        v.playing = v.item == voices[size_t(solo)].item;
    EXPECT_TRUE(same_mix(5000, now_us()));
    frequency(solo, 0x4444);
    voices[0].playing = voices[2].playing = false;
    EXPECT_TRUE(same_mix(5000, now_us() + 200000));
}
class AudioFolio : public testing::Test {
protected:
    void SetUp() override { start_audio_env(); }
};

// Checks the list in both directions: each of these names must be found, and the few names at the
// end must not be.
TEST_F(AudioFolio, RegistersItsSixtyCalls)
{
    static constexpr const char* names[] = {
        "LoadInsTemplate", "AllocInstrument", "CreateInstrument", "LoadInstrument",
        "DeleteInstrument", "MakeSample", "LoadSample", "CreateSample", "SetAudioItemInfo",
        "GetAudioItemInfo", "GrabKnob", "TweakKnob", "ConnectInstruments",
        "DisconnectInstruments", "AttachSample", "CreateAttachment", "DetachSample",
        "StartInstrument", "StopInstrument", "ReleaseInstrument", "WhereAttachment",
        "GetAudioTime", "SleepAudioTicks", "SleepUntilTime", "SignalAtTime", "GetCueSignal",
        "OwnAudioClock", "SetAudioRate", "SetAudioDuration", "DebugSample", "GetNumKnobs",
        "GetKnobName", "UnloadSample", "ScanSample", "DSPGetRsrcAlloc", "GetAudioRate",
        "GetAudioDuration", "DisownAudioClock", "DSPGetInsRsrcUsed", "DSPGetTotalRsrcUsed",
        "UnloadInsTemplate", "UnloadInstrument", "DefineInsTemplate", "GetMasterTuning",
        "CreateTuning", "DeleteTuning", "AttachEnvelope", "DetachEnvelope", "CreateEnvelope",
        "DeleteEnvelope", "LoadSampleHere", "CreateDelayLine", "DeleteDelayLine",
        "DefineSampleHere", "CreateInsTemplate", "GetAudioFolioInfo", "CreateProbe",
        "DeleteProbe", "TuneInstrument", "TuneInsTemplate",
    };
    // Keeps the list and the number in the test's name together: dropping or adding a name stops
    // the build.
    static_assert(std::size(names) == 60);
    for (const char* name : names)
        EXPECT_NE(hle_find(name), nullptr) << name;
    for (const char* name : {"TweakRawKnob", "PauseInstrument", "BendInstrumentPitch",
                             "AbortTimerCue", "Convert12TET_F16"})
        EXPECT_EQ(hle_find(name), nullptr) << name;
}

TEST_F(AudioFolio, AudioItemsAreNamedNodesOfTheirTypes)
{
    struct Case {
        uint32_t item;
        int type;
        const char* name;
    };
    uint32_t tmpl = audio_call("LoadInsTemplate", guest_string("sampler.dsp"));
    uint32_t inst = audio_call("AllocInstrument", tmpl, 100);
    // The calls in this table run while it is built, one after the other, so it cannot be
    // constexpr. An instrument made from 12345, which is no template, still gets an item, named
    // varmono8.
    const Case cases[] = {
        {tmpl, 1, "sampler.dsp"},
        {inst, 2, "sampler.dsp"},
        {audio_call("AllocInstrument", 12345), 2, "varmono8"},
        {audio_call("CreateInstrument", tmpl), 2, "sampler.dsp"},
        {audio_call("LoadInstrument", guest_string("mixer4x2.dsp")), 2, "mixer4x2.dsp"},
        {audio_call("GrabKnob", inst, guest_string("Frequency")), 3, "Frequency"},
        {audio_call("MakeSample", 10, 0), 4, "sample"},
        {audio_call("LoadSample", guest_string("boom.aiff")), 4, "boom.aiff"},
        {audio_call("CreateSample"), 4, "sample"},
        {audio_call("CreateAttachment"), 7, "att"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ItemEntry* e = item_get(int(k.item));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->type, k.type);
        EXPECT_STREQ(e->name, k.name);
        // Name and type are checked in the host's record, while the two fields below are read from
        // the node in guest memory.
        uint32_t node = item_ptr(int(k.item));
        EXPECT_EQ(rd8(node + 8), 4u);  // the audio subsystem
        EXPECT_EQ(rd32(node + 12), 128u);
    }
}

TEST_F(AudioFolio, DetachSampleFreesItsAttachment)
{
    uint32_t tmpl = audio_call("LoadInsTemplate", guest_string("sampler.dsp"));
    uint32_t inst = audio_call("AllocInstrument", tmpl, 100);
    uint32_t sample = audio_call("MakeSample", 100, 0);
    uint32_t first = audio_call("AttachSample", inst, sample, 0);
    ASSERT_NE(item_get(int(first)), nullptr);
    audio_call("DetachSample", first);
    EXPECT_EQ(item_get(int(first)), nullptr);
    EXPECT_EQ(audio_call("WhereAttachment", first), 0u);
    // A voice that attaches a sample for every play keeps one attachment row at a time.
    uint32_t att = audio_call("AttachSample", inst, sample, 0);
    for (int i = 0; i < 10000; i++) {
        // Detach comes before attach in every round, so there is never more than one attachment
        // alive.
        audio_call("DetachSample", att);
        att = audio_call("AttachSample", inst, sample, 0);
    }
    EXPECT_NE(item_get(int(att)), nullptr);
    // After 10000 rounds the item number is the same as the first one: freed numbers are used
    // again, and the table does not grow with each play.
    EXPECT_EQ(att, first);
    // Detaching twice, or an item that is no attachment, changes nothing.
    audio_call("DetachSample", att);
    audio_call("DetachSample", att);
    // The sample is a live item of another type. DetachSample must look at the type before it
    // frees anything, or the sample itself would be lost.
    audio_call("DetachSample", sample);
    EXPECT_NE(item_get(int(sample)), nullptr);
}

TEST_F(AudioFolio, SamplesGetZeroedDataAndReportIt)
{
    // Dirty memory that the heap hands out again.
    uint32_t dirty = gm_alloc(4000, 0);
    // A pattern other than 0 is needed, as memory that was never used could be zero by itself and
    // the check below would prove nothing.
    mem_fill(dirty, 0xaa, 4000);
    gm_free(dirty);
    uint32_t sample = audio_call("MakeSample", 100, 0);
    uint32_t data = sample_data_of(int(sample));
    ASSERT_NE(data, 0u);
    for (uint32_t i = 0; i < 100; i++)
        ASSERT_EQ(rd8(data + i), 0u) << i;
    // Even a sample of no bytes gets a block of 16, so its data address is never 0.
    EXPECT_EQ(gm_size(sample_data_of(int(audio_call("MakeSample", 0, 0)))), 16u);

    struct Case {
        uint32_t tag, value;
    };
    // Tag 99 is one that the call does not answer, so its value word must keep the 0x5555 put
    // there before.
    const Case cases[] = {{24, 100}, {35, 100}, {36, data}, {22, 1}, {23, 1}, {99, 0x5555}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tag);
        uint32_t tags = guest_words({k.tag, 0x5555, 0, 0});
        EXPECT_EQ(audio_call("GetAudioItemInfo", sample, tags), 0u);
        EXPECT_EQ(rd32(tags + 4), k.value);
        // Other items are left alone.
        tags = guest_words({k.tag, 0x5555, 0, 0});
        // An attachment is an audio item too, but not a sample: none of the tags may be filled in
        // for it.
        audio_call("GetAudioItemInfo", audio_call("CreateAttachment"), tags);
        EXPECT_EQ(rd32(tags + 4), 0x5555u);
    }
    // Samples without data report none.
    EXPECT_EQ(sample_data_of(int(audio_call("LoadSample", guest_string("x")))), 0u);
}

TEST_F(AudioFolio, WhereAttachmentFollowsThePlayingPosition)
{
    struct Case {
        uint32_t frames;
        FrameRange loop;
        int frequency;
        bool stop;
        uint32_t where;  // after one audio tick, 4166 microseconds
        const char* what;
    };
    // At 0x2000 a tick covers 11025 * 0.004166 = 45.9 frames, reported as 45. At 0x8000 it covers
    // 183.7, which is past the end of 100 frames, or 20 + 163.7 mod 40 = 23.7 within the loop. A
    // voice that ended reports its frame count, but a stopped one reports 0.
    static constexpr Case cases[] = {
        {100, {0, 0}, 0x2000, false, 45, "playing: the integer part of the position"},
        {100, {0, 0}, 0x8000, false, 100, "ended: the frame count"},
        {100, {20, 60}, 0x8000, false, 23, "looping"},
        {100, {0, 0}, 0x2000, true, 0, "stopped"},
        {0, {0, 0}, 0x8000, false, 0, "no frames"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        int att = 0;
        int voice = start_voice(constant_sample(k.frames, 1, k.loop), k.frequency, &att);
        audio_call("SleepAudioTicks", 1);
        if (k.stop)
            audio_call("StopInstrument", uint32_t(voice));
        EXPECT_EQ(audio_call("WhereAttachment", uint32_t(att)), k.where);
        audio_call("StopInstrument", uint32_t(voice));
    }
    // An attachment that belongs to no voice, and a number that is no item, both report 0.
    EXPECT_EQ(audio_call("WhereAttachment", audio_call("CreateAttachment")), 0u);
    EXPECT_EQ(audio_call("WhereAttachment", 12345), 0u);
}

TEST(AudioLog, LinesOfTheCalls)
{
    // The variable is set before the environment starts. This is a plain TEST for that reason: a
    // fixture's SetUp() would run first.
    env_set("AUDIO_LOG", "1");
    start_audio_env();
    uint32_t name = guest_string("sampler.dsp");
    uint32_t tmpl = 0, inst = 0, mixer = 0, sample = 0, data = 0;
    // The items are assigned inside the lambda because the expected text, built afterwards,
    // contains their numbers and the data address. GrabKnob is among the calls but leaves no line.
    std::string log = capture_stderr([&] {
        tmpl = audio_call("LoadInsTemplate", name);
        inst = audio_call("AllocInstrument", tmpl, 100);
        audio_call("AllocInstrument", 0, 100);
        mixer = audio_call("LoadInstrument", guest_string("mixer8x2.dsp"));
        uint32_t more = guest_words({31, 4, 0, 0});
        sample = audio_call("MakeSample", 100, guest_words({24, 40, 254, more}));
        data = sample_data_of(int(sample));
        audio_call("AttachSample", inst, sample, 0);
        uint32_t knob = audio_call("GrabKnob", inst, guest_string("Amplitude"));
        audio_call("TweakKnob", knob, 100);
        audio_call("ConnectInstruments", inst, 0, mixer, guest_string("Input3"));
        audio_call("StopInstrument", inst);
    });
    char expected[1024];
    // The tag line is in hexadecimal, so 100 appears as 64 and 40 as 28, while the byte count on
    // the next line is decimal. Tag 254 is followed but not printed: 31=4 comes from the continued
    // list.
    snprintf(expected, sizeof expected,
             "[audio] LoadInsTemplate sampler.dsp\n"
             "[audio] AllocInstrument template=sampler.dsp\n"
             "[audio] AllocInstrument template=?\n"
             "[audio] LoadInstrument mixer8x2.dsp\n"
             "[audio] MakeSample 64 tags: 24=28 31=4\n"
             "[audio] MakeSample 100 bytes @%x\n"
             "[audio] AttachSample ins=%x smp=%x hook=-\n"
             "[audio] Tweak Amplitude=100\n"
             "[audio] Connect %x -> %x.Input3\n"
             "[audio] 0 Stop %x\n",
             data, inst, sample, inst, mixer, inst);
    EXPECT_EQ(log, expected);

    log = capture_stderr([&] { audio_call("StartInstrument", inst, 0x1234); });
    snprintf(expected, sizeof expected, "[audio] 0 Start %x in=", inst);
    // The line is checked in two parts, its beginning here and its end below, because what follows
    // in= is not fixed by the test.
    EXPECT_EQ(log.find(expected), 0u) << log;
    // The stop before this kept all the settings: 16384 is the frequency 0x4000 that nobody
    // changed, 100 is the amplitude set earlier, and the mixer connection is still there.
    snprintf(expected, sizeof expected,
             " sample=%x freq=16384 amp=100 mixer=%x input=3 tags=1234\n", sample, mixer);
    EXPECT_NE(log.find(expected), std::string::npos) << log;
}

class AudioClock : public testing::Test {
protected:
    void SetUp() override { start_audio_env(); }
};

TEST_F(AudioClock, GetAudioTimeCounts240TicksASecond)
{
    EXPECT_EQ(audio_call("GetAudioTime"), 0u);
    audio_call("SleepAudioTicks", 360);
    // 360 ticks at 240 a second are 1.5 seconds. Sleeping moves the clock at once by exactly that
    // time, which is why the tests can compare times for equality.
    EXPECT_EQ(now_us(), 1500000u);
    EXPECT_EQ(audio_call("GetAudioTime"), 360u);
}

TEST_F(AudioClock, SleepsAreTimedIn64Bits)
{
    // Ticks times a million passes 32 bits after 4295 ticks (18 s of audio time).
    struct Case {
        uint32_t ticks;
        uint64_t us;
    };
    // The length is ticks * 1000000 / 240, rounded down: one tick is 4166 and not 4166.67. The
    // largest count, 0xffffffff, gives 17895697062500, which needs the 64 bits in the result as
    // well.
    static constexpr Case cases[] = {
        {0, 0}, {1, 4166}, {240, 1000000}, {0x10000, 273066666}, {0xffffffff, 17895697062500},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ticks);
        uint64_t before = now_us();
        EXPECT_EQ(audio_call("SleepAudioTicks", k.ticks), 0u);
        EXPECT_EQ(now_us() - before, k.us);
    }
}

TEST_F(AudioClock, SleepUntilTimeWaitsForTheAudioTime)
{
    audio_call("SleepAudioTicks", 1000);
    struct Case {
        int32_t ahead;  // ticks from the current audio time
        uint64_t us;
    };
    // The target is compared as a signed 32-bit distance from now. 0x7fffffff is the longest
    // possible wait, and INT32_MIN counts as past and returns at once instead of waiting half the
    // range of the counter.
    static constexpr Case cases[] = {
        {0, 0}, {-5, 0}, {10, 41666}, {0x7fffffff, 8947848529166}, {INT32_MIN, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ahead);
        uint64_t before = now_us();
        // The addition is unsigned, so a negative distance wraps around properly, as the guest's
        // 32-bit time does.
        uint32_t t = audio_call("GetAudioTime") + uint32_t(k.ahead);
        EXPECT_EQ(audio_call("SleepUntilTime", 0, t), 0u);
        EXPECT_EQ(now_us() - before, k.us);
    }
}

TEST_F(AudioClock, SignalAtTimeSignalsTheCallerOnTime)
{
    uint32_t cue = audio_call("CreateSizedItem", 0x405, 0, 0);
    // The mask belongs to the cue and stays the same across the rows, so one lookup is enough.
    uint32_t mask = audio_call("GetCueSignal", cue);
    ASSERT_NE(mask, 0u);
    audio_call("SleepAudioTicks", 1000);
    struct Case {
        int32_t ahead;
        uint64_t us;
    };
    static constexpr Case cases[] = {{-5, 0}, {0, 0}, {10, 41666}, {0x10000, 273066666}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ahead);
        uint64_t before = now_us();
        uint32_t t = audio_call("GetAudioTime") + uint32_t(k.ahead);
        EXPECT_EQ(audio_call("SignalAtTime", cue, t), 0u);
        EXPECT_EQ(audio_call("WaitSignal", mask), mask);
        // SignalAtTime itself does not wait; the time passes in WaitSignal. A cue for a time that
        // has passed is signalled straight away, so the wait takes nothing.
        EXPECT_EQ(now_us() - before, k.us);
    }
    EXPECT_EQ(audio_call("SignalAtTime", 12345, 0), uint32_t(-1));
    EXPECT_EQ(audio_call("GetCueSignal", 12345), 0u);
}

// The WAV header as a player reads it: little-endian fields at their offsets.
static uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes)
{
    uint32_t v = 0;
    // Goes from the last byte to the first, since the highest byte of a little-endian field comes
    // last. Bytes 44 and ac, followed by two zeros, give 0xac44 = 44100.
    for (int k = bytes - 1; k >= 0; k--)
        v = v << 8 | b[at + size_t(k)];
    return v;
}

// Reads back a whole file through the stream that wrote it. The flush and the seeks are needed
// because a stream may not go from writing to reading without one of them in between.
static std::vector<uint8_t> file_bytes(FILE* f)
{
    fflush(f);
    fseek(f, 0, SEEK_END);
    // The position at the end of the file is its size, so the seek to the end has to come first.
    std::vector<uint8_t> bytes(size_t(ftell(f)));
    fseek(f, 0, SEEK_SET);
    EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    return bytes;
}

TEST(WavWriter, HeaderCountsTheBlocksWritten)
{
    start_audio_env();
    start_voice(constant_sample(100, 64, {0, 100}));
    for (int blocks : {1, 2, 5}) {
        SCOPED_TRACE(blocks);
        FILE* f = tmpfile();
        ASSERT_NE(f, nullptr);
        static const uint8_t zeros[44] = {};
        // Reserves the 44 bytes of the header, so that the first block lands behind it. The
        // header's fields are filled in by wav_write_block().
        fwrite(zeros, 1, 44, f);
        uint32_t data_bytes = 0;
        for (int k = 0; k < blocks; k++)
            ASSERT_TRUE(wav_write_block(f, uint64_t(k) * 23219, &data_bytes));
        std::vector<uint8_t> b = file_bytes(f);
        // 1024 frames of two 16-bit samples are 4096 bytes.
        uint32_t d = uint32_t(blocks) * 4096;
        EXPECT_EQ(data_bytes, d);
        // Stops the test here on a short file, because the reads below index the bytes without
        // checking.
        ASSERT_EQ(b.size(), 44 + d);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
        // This field counts everything after itself: the 44 bytes of the header less the first 8,
        // plus the data.
        EXPECT_EQ(le(b, 4, 4), d + 36);
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(le(b, 16, 4), 16u);
        EXPECT_EQ(le(b, 20, 2), 1u);
        EXPECT_EQ(le(b, 22, 2), 2u);
        EXPECT_EQ(le(b, 24, 4), 44100u);
        EXPECT_EQ(le(b, 28, 4), 176400u);
        EXPECT_EQ(le(b, 32, 2), 4u);
        EXPECT_EQ(le(b, 34, 2), 16u);
        EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
        EXPECT_EQ(le(b, 40, 4), d);
        // The frames are the mix, left then right.
        EXPECT_NEAR(int16_t(le(b, 44, 2)), level(64), 1);
        // The last two bytes are the right sample of the final frame, so the blocks up to the end
        // hold sound. The cast to int16_t gives back the sign that le() does not carry.
        EXPECT_NEAR(int16_t(le(b, 44 + d - 2, 2)), level(64), 1);
        fclose(f);
    }
}

TEST(WavWriter, StopsBeforeTheHeaderWouldOverflow)
{
    start_audio_env();
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    // Pretends that almost 4 GiB have been written, without writing them. One block brings the
    // count to 0xfffff000; a second would make it 0x100000000, which no longer fits the 32-bit
    // field.
    uint32_t data_bytes = 0xffffe000;
    EXPECT_TRUE(wav_write_block(f, 0, &data_bytes));
    EXPECT_EQ(data_bytes, 0xfffff000u);
    EXPECT_FALSE(wav_write_block(f, 0, &data_bytes));
    // A refused block leaves the count as it was, and the header below still shows the last
    // accepted size. The field at 4 is 36 more, 0xfffff024, and has not wrapped either.
    EXPECT_EQ(data_bytes, 0xfffff000u);
    std::vector<uint8_t> b = file_bytes(f);
    EXPECT_EQ(le(b, 40, 4), 0xfffff000u);
    EXPECT_EQ(le(b, 4, 4), 0xfffff024u);
    fclose(f);
}

TEST(WavWriter, ABlockTheFileDoesNotTakeIsNotCounted)
{
    // A stream that takes no bytes stands in for a full disk: the header must not count the
    // block, and the writer stops.
    start_audio_env();
    std::string path = testing::TempDir() + "wav_refuses.wav";
    // The file is created empty first because opening for reading needs one that exists. The
    // second fopen is read-only, so every write to that stream fails.
    FILE* made = fopen(path.c_str(), "wb");
    ASSERT_NE(made, nullptr);
    fclose(made);
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Starts above 0, so the check can tell a count left alone from one that was reset.
    uint32_t data_bytes = 4096;
    EXPECT_FALSE(wav_write_block(f, 0, &data_bytes));
    EXPECT_EQ(data_bytes, 4096u);
    fclose(f);
    remove(path.c_str());
}
