// The audio folio, the mixer and the sound output.
//
// The guest's sound code loads templates, makes instruments and samples, attaches samples to
// instruments, connects them to a mixer, turns knobs, starts and stops voices and times itself
// on the audio clock. There is no DSP: a template is a name and a knob is a field of its
// instrument's record. The mixer turns the records into 44100 Hz 16-bit stereo as a pure
// function of the records and a time on the scheduler clock, so the sound follows the guest's
// start times whatever the output's buffering. One output runs: the sound device through the
// platform backend, or with QV_WAV a writer thread that paces the mix into a WAV file.
//
// The output runs on a host thread beside the guest threads and reads the records without
// locks. Every field of a record is an atomic word (the start time a 64-bit one): handlers store
// with release order and the mixer loads with acquire order, so a sample made and attached
// before StartInstrument is seen whole by the mixer once it sees the voice playing, and any
// later change is seen from the next frame on.
#include "devices/hle_audio.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/os.h"
#include "platform/plat_audio.h"
#include "runtime/hle.h"
#include "runtime/hle_boot.h"
#include "runtime/hle_kernel.h"
#include "runtime/hle_kobj.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"

// State.

// Node types of the audio items (the cue, type 5, is made by the kernel's item creation).
constexpr int TYPE_TEMPLATE = 1;
constexpr int TYPE_INSTRUMENT = 2;
constexpr int TYPE_KNOB = 3;
constexpr int TYPE_SAMPLE = 4;
constexpr int TYPE_ATTACHMENT = 7;

constexpr int KIND_VOICE = 1;
constexpr int KIND_MIXER = 2;

constexpr int MIXER_INPUTS = 8;
constexpr int UNITY = 0x7fff;  // amplitude and gains: 32767 = 1.0

constexpr int RATE = PLAT_AUDIO_RATE;
constexpr uint64_t TICKS_PER_SECOND = 240;

// The output loop mixes at most this many frames at once; the WAV writer mixes blocks of 1024.
constexpr uint32_t OUTPUT_BLOCK = 8192;
constexpr int WAV_BLOCK = 1024;
constexpr uint64_t WAV_BLOCK_US = 23219;
// The output's time base follows the scheduler clock within this tolerance.
constexpr uint64_t RESYNC_US = 30000;
constexpr uint64_t REPORT_US = 2000000;

struct InstrumentRecord {
    std::atomic<int> in_use;
    std::atomic<int> kind;       // KIND_MIXER when the name contains "mixer", else KIND_VOICE
    std::atomic<int> frequency;  // playback rate = frequency / 32768 x 44100 frames per second
    std::atomic<int> amplitude;
    std::atomic<int> left_gain[MIXER_INPUTS];  // a mixer's gains, one per input
    std::atomic<int> right_gain[MIXER_INPUTS];
    std::atomic<int> playing;
    std::atomic<uint64_t> start_us;  // now_us at the last start
    std::atomic<int> sample;         // attached sample item
    std::atomic<int> mixer;          // mixer item the instrument is connected to
    std::atomic<int> input;          // mixer input 0..7
    std::atomic<int> width;          // 2 when the name contains "16", else 1; the mixer plays
                                     // 8-bit data either way
};

struct SampleRecord {
    std::atomic<uint32_t> frames;
    std::atomic<uint32_t> loop_begin, loop_end;
    std::atomic<uint32_t> release_begin, release_end;
};

// Indexed by the item's table index; a record is reused with its index.
static InstrumentRecord g_inst[ITEM_ROWS];
static SampleRecord g_smp[ITEM_ROWS];
// One past the highest index that has held an instrument: the mixer looks no further, since the
// whole table is far bigger than its cache.
static std::atomic<int> g_inst_rows;

static bool g_log;  // AUDIO_LOG
// The last sleep number handed out; far above any IO request item, which share the wait id.
static uint32_t g_sleepid = 0x7e000000;

// The voices of one mix call, by table index.
static int g_voices[ITEM_ROWS];

// The output loop's time base and counters, touched only by the backend's thread once started.
struct OutputLoop {
    uint64_t t;            // scheduler time of the next frame mixed
    uint64_t start;        // when the output started
    uint64_t last_report;  // when the last "[audiotest]" report was written
    uint64_t frames;       // frames mixed in all
    int underruns;
    FILE* dump;  // the raw mix of QV_AUDIO_TEST, or null
    bool test;   // QV_AUDIO_TEST is set
};
static OutputLoop g_out;

#define AUDIO_LOG(...)                    \
    do {                                  \
        if (g_log)                        \
            fprintf(stderr, __VA_ARGS__); \
    } while (0)

// Helpers.

template <typename T>
static T ld(const std::atomic<T>& word)
{
    return word.load(std::memory_order_acquire);
}

template <typename T>
static void st(std::atomic<T>& word, T value)
{
    word.store(value, std::memory_order_release);
}

static ItemEntry* item_of_type(int item, int type)
{
    ItemEntry* e = item_get(item);
    return e && e->type == type ? e : nullptr;
}

static InstrumentRecord* inst_of(int item)
{
    return item_of_type(item, TYPE_INSTRUMENT) ? &g_inst[item_index(item)] : nullptr;
}

static SampleRecord* smp_of(int item)
{
    return item_of_type(item, TYPE_SAMPLE) ? &g_smp[item_index(item)] : nullptr;
}

// A sample item's data: its guest address is kept in the item's host pointer.
static uint32_t sample_data(const ItemEntry* e)
{
    return uint32_t(uintptr_t(e->host));
}

// A guest byte that guest threads may be writing, read on the output thread as one atomic load.
static int shared_byte(uint32_t a)
{
    std::atomic_ref<uint8_t> byte(g_mem[a & GUEST_BYTE_MASK]);
    return int8_t(byte.load(std::memory_order_relaxed));
}

static uint64_t ticks_to_us(uint64_t ticks)
{
    return ticks * 1000000 / TICKS_PER_SECOND;
}

static uint32_t audio_time()
{
    return uint32_t(now_us() * TICKS_PER_SECOND / 1000000);
}

static uint64_t now_ms()
{
    return now_us() / 1000;
}

// Every audio object is a 128-byte guest node of the audio subsystem.
static int mk(int type, const char* name)
{
    return kobj_new_node(4, type, 128, name);
}

static int new_inst(const char* name)
{
    int item = mk(TYPE_INSTRUMENT, name);
    InstrumentRecord& r = g_inst[item_index(item)];
    st(r.playing, 0);
    st(r.start_us, uint64_t(0));
    st(r.sample, 0);
    st(r.mixer, 0);
    st(r.input, 0);
    st(r.kind, strstr(name, "mixer") ? KIND_MIXER : KIND_VOICE);
    st(r.width, strstr(name, "16") ? 2 : 1);
    st(r.frequency, 0x4000);
    st(r.amplitude, UNITY);
    for (int i = 0; i < MIXER_INPUTS; i++) {
        st(r.left_gain[i], UNITY);
        st(r.right_gain[i], UNITY);
    }
    st(r.in_use, 1);
    int rows = item_index(item) + 1;
    if (ld(g_inst_rows) < rows)
        st(g_inst_rows, rows);
    return item;
}

static SampleLoops loops_of(const SampleRecord& s)
{
    return {ld(s.frames), ld(s.loop_begin), ld(s.loop_end), ld(s.release_begin),
            ld(s.release_end)};
}

static void log_tags(const char* call, uint32_t what, uint32_t tags)
{
    if (!g_log)
        return;
    fprintf(stderr, "[audio] %s %x tags:", call, what);
    uint32_t tag, value;
    for (uint32_t cursor = tags; tag_next(&cursor, &tag, &value);)
        fprintf(stderr, " %u=%x", tag, value);
    fprintf(stderr, "\n");
}

static void set_sample_tags(SampleRecord* s, uint32_t tags)
{
    uint32_t tag, value;
    for (uint32_t cursor = tags; tag_next(&cursor, &tag, &value);) {
        switch (tag) {
        case 24: st(s->frames, value); break;
        case 31: st(s->loop_begin, value); break;
        case 32: st(s->loop_end, value); break;
        case 33: st(s->release_begin, value); break;
        case 34: st(s->release_end, value); break;
        default: break;
        }
    }
}

// The mixer input named by a port name such as "Input3": the digit at its sixth character.
static int input_index(const char* port)
{
    if (port[0] == 'I' && strlen(port) > 5 && port[5] >= '0' && port[5] <= '7')
        return port[5] - '0';
    return 0;
}

static bool starts_with(const char* s, const char* prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// The solo instrument's table index from AUDIO_SOLO, or NO_SOLO.
constexpr int NO_SOLO = -0x7fffffff;
static int solo_index()
{
    const char* solo = getenv("AUDIO_SOLO");
    if (!solo)
        return NO_SOLO;
    return (int(strtoul(solo, nullptr, 16)) - 256) / 3;
}

// fmod(y, m) for y >= 0 and a whole m >= 1, with the same exact result but without the
// library's bit-by-bit reduction, which dominated a mix of looping voices. Below 2^52 every
// multiple of m lies on y's grid, so y - n * m is exact; should the rounded quotient be one
// off, the result is put back into [0, m).
static double loop_fmod(double y, double m)
{
    if (y >= 0x1p52)
        return std::fmod(y, m);
    double r = y - std::floor(y / m) * m;
    if (r < 0)
        r += m;
    else if (r >= m)
        r -= m;
    return r;
}

// What a sample record's five words make of a position: no sound at all (no frames), a sample
// without a loop, or a loop [begin, end) of the given length.
struct LoopShape {
    uint32_t frames;
    bool looped;
    uint32_t begin, end;
    double length;
};

static LoopShape loop_shape(const SampleLoops& s)
{
    LoopShape shape{s.frames, true, 0, 0, 0};
    if (s.loop_begin < s.loop_end) {
        shape.begin = s.loop_begin;
        shape.end = s.loop_end;
    } else if (s.release_begin < s.release_end) {
        shape.begin = s.release_begin;
        shape.end = s.release_end;
    } else {
        shape.looped = false;
    }
    if (shape.looped) {
        if (shape.end > s.frames)
            shape.end = s.frames;
        if (shape.begin >= shape.end)
            shape.looped = false;
    }
    shape.length = double(shape.end - shape.begin);
    return shape;
}

static double shape_position(const LoopShape& s, double x)
{
    if (s.frames == 0)
        return -1;
    if (!s.looped)
        return x < s.frames ? x : -1;
    if (x < s.end)
        return x;
    return s.begin + loop_fmod(x - s.begin, s.length);
}

double smp_pos(const SampleLoops& s, double x)
{
    return shape_position(loop_shape(s), x);
}

// shape_position with the number of whole loops passed kept between calls in *laps: a voice's
// position moves by less than a loop from one frame to the next, so the remainder is found
// without a division. Below 2^52 y - laps x length is exact for any whole laps (see loop_fmod),
// so the result is the same exact remainder whichever way laps was found.
static inline double lap_position(const LoopShape& s, double x, double* laps)
{
    if (s.frames == 0)
        return -1;
    if (!s.looped)
        return x < s.frames ? x : -1;
    if (x < s.end)
        return x;
    double y = x - s.begin;
    if (y >= 0x1p52)
        return s.begin + std::fmod(y, s.length);
    double r = y - *laps * s.length;
    if (r < 0 || r >= s.length) {
        *laps = std::floor(y / s.length);
        r = y - *laps * s.length;
        if (r < 0) {
            *laps -= 1;
            r += s.length;
        } else if (r >= s.length) {
            *laps += 1;
            r -= s.length;
        }
    }
    return s.begin + r;
}

// The integer part of a position that is not negative.
static double whole(double u)
{
    return u < 0x1p62 ? double(int64_t(u)) : std::trunc(u);
}

static int16_t to_pcm(double v)
{
    if (v > 1.0)
        v = 1.0;
    if (v < -1.0)
        v = -1.0;
    return int16_t(v * 32767);
}

// What the mixer derives from one voice's words, with the words it was derived from. Every frame
// reads the words again and derives anew only from a word that changed, so a change is heard
// from the next frame on. The item rows are kept by item number: the row of a number never
// moves, and whether it holds an item of the right type is read from the row every frame.
struct VoiceCache {
    int sample;                   // sample item word
    const ItemEntry* sample_row;  // its row, or null when the number names no valid item
    int sample_index;             // the row's table index
    uint32_t data;                // the sample's data address
    SampleLoops loops;            // the sample record's words
    LoopShape shape;              // made of them
    double laps, next_laps;       // whole loops passed at the last frame, for u and u + 1
    int frequency;
    double rate;
    int amplitude;
    int mixer;                   // mixer item word
    const ItemEntry* mixer_row;  // its row, or null
    int mixer_index;
    bool mixed;                  // the mixer item was an instrument: its gains apply
    int input;                   // the input word
    int left_word, right_word;   // the mixer input's gain words
    double left, right;          // the gains in effect (1.0 without a mixer)
    bool steady;                 // the words above were all read at the last frame
};

static VoiceCache g_cache[ITEM_ROWS];

static bool same_loops(const SampleLoops& a, const SampleLoops& b)
{
    return ((a.frames ^ b.frames) | (a.loop_begin ^ b.loop_begin) | (a.loop_end ^ b.loop_end) |
            (a.release_begin ^ b.release_begin) | (a.release_end ^ b.release_end)) == 0;
}

// Reads the words one frame of a voice uses, apart from the start time, and derives anew what
// changed. False when the voice is silent for want of a valid sample with data.
static bool read_voice(const InstrumentRecord& r, VoiceCache& c)
{
    c.steady = false;
    int sample = ld(r.sample);
    if (sample != c.sample || (!c.sample_row && sample)) {
        c.sample = sample;
        c.sample_row = item_get(sample);
        c.sample_index = item_index(sample);
    }
    const ItemEntry* e = c.sample_row;
    if (!e || !e->used || e->type != TYPE_SAMPLE || !e->host)
        return false;
    c.data = sample_data(e);
    SampleLoops loops = loops_of(g_smp[c.sample_index]);
    if (!same_loops(loops, c.loops)) {
        c.loops = loops;
        c.shape = loop_shape(loops);
    }
    int frequency = ld(r.frequency);
    if (frequency != c.frequency) {
        c.frequency = frequency;
        c.rate = frequency / 32768.0 * RATE;
    }
    c.amplitude = ld(r.amplitude);
    int mixer = ld(r.mixer);
    if (mixer != c.mixer || (!c.mixer_row && mixer)) {
        c.mixer = mixer;
        c.mixer_row = item_get(mixer);
        c.mixer_index = item_index(mixer);
    }
    const ItemEntry* m = c.mixer_row;
    c.mixed = m && m->used && m->type == TYPE_INSTRUMENT;
    if (c.mixed) {
        const InstrumentRecord& mr = g_inst[c.mixer_index];
        c.input = ld(r.input);
        int lw = ld(mr.left_gain[c.input & 7]), rw = ld(mr.right_gain[c.input & 7]);
        if (lw != c.left_word) {
            c.left_word = lw;
            c.left = lw / 32768.0;
        }
        if (rw != c.right_word) {
            c.right_word = rw;
            c.right = rw / 32768.0;
        }
    }
    // Without a mixer the gains are 1.0; the derived gains are kept for when it returns. A mixer
    // word that names no item yet is looked up again every frame.
    c.steady = c.mixer_row || !c.mixer;
    return true;
}

// The words of a voice as read_voice last read them, with where they are, copied out of the cache
// so that they stay in registers across the atomic loads of a run.
struct VoiceKey {
    const std::atomic<int>* sample;
    const ItemEntry* row;
    const SampleRecord* rec;
    const std::atomic<int>* left_gain;   // the mixer input's gains, when mixed
    const std::atomic<int>* right_gain;
    int sample_word;
    uint32_t data;
    SampleLoops loops;
    int frequency, amplitude, mixer;
    bool has_mixer_row, mixed;
    int input, left_word, right_word;
};

static VoiceKey voice_key(const InstrumentRecord& r, const VoiceCache& c)
{
    const InstrumentRecord& mr = g_inst[c.mixer_index];
    return {&r.sample,  c.sample_row, &g_smp[c.sample_index], &mr.left_gain[c.input & 7],
            &mr.right_gain[c.input & 7], c.sample, c.data, c.loops, c.frequency, c.amplitude,
            c.mixer, c.mixer_row != nullptr, c.mixed, c.input, c.left_word, c.right_word};
}

// Reads the same words as read_voice and tells whether they are all as it last read them, with
// a valid sample: then everything derived from them holds for this frame.
static inline bool voice_unchanged(const InstrumentRecord& r, const ItemEntry* mixer_row,
                                   const VoiceKey& k)
{
    const ItemEntry* e = k.row;
    const SampleRecord& s = *k.rec;
    uint32_t d = uint32_t(ld(*k.sample) ^ k.sample_word) | uint32_t(e->used == 0) |
                 uint32_t(e->type ^ TYPE_SAMPLE) | (uint32_t(uintptr_t(e->host)) ^ k.data) |
                 (ld(s.frames) ^ k.loops.frames) | (ld(s.loop_begin) ^ k.loops.loop_begin) |
                 (ld(s.loop_end) ^ k.loops.loop_end) |
                 (ld(s.release_begin) ^ k.loops.release_begin) |
                 (ld(s.release_end) ^ k.loops.release_end) |
                 uint32_t(ld(r.frequency) ^ k.frequency) |
                 uint32_t(ld(r.amplitude) ^ k.amplitude) | uint32_t(ld(r.mixer) ^ k.mixer);
    if (k.has_mixer_row) {
        bool mixed = mixer_row->used && mixer_row->type == TYPE_INSTRUMENT;
        d |= uint32_t(mixed != k.mixed);
        if (mixed && k.mixed) {
            d |= uint32_t(ld(r.input) ^ k.input) | uint32_t(ld(*k.left_gain) ^ k.left_word) |
                 uint32_t(ld(*k.right_gain) ^ k.right_word);
        }
    }
    // The host address is compared as the data address it gives; a row whose host pointer
    // changed to another with the same low word would go unnoticed, and no sample's does.
    return d == 0 && e->host;
}

// Where one frame of a voice plays: the byte offsets of the two samples interpolated and the
// fraction between them; i is -1 when the voice is silent at this frame.
struct FramePlace {
    int64_t i, q;
    double f;
};

// The unlooped position of a voice at time t.
static inline double unlooped(const VoiceCache& c, uint64_t t, uint64_t start)
{
    uint64_t elapsed = t > start ? t - start : 0;
    return double(elapsed) * c.rate / 1000000;
}

static inline FramePlace place(VoiceCache& c, double u)
{
    double p = lap_position(c.shape, u, &c.laps);
    if (p < 0)
        return {-1, -1, 0};
    uint32_t i = uint32_t(p);
    double f = p - i;
    double q = lap_position(c.shape, whole(u) + 1, &c.next_laps);
    return {i, q < 0 ? -1 : int64_t(uint32_t(q)), f};
}

// place for each of n unlooped positions, the same places found with the shape's cases decided
// once. Below 2^52 the positions are exact, so the place of u + 1's integer part follows from
// that of u without a second remainder; a position at or above it takes place itself.
static void place_run(VoiceCache& c, const double* us, FramePlace* places, int n)
{
    const LoopShape& s = c.shape;
    if (s.frames == 0) {
        for (int k = 0; k < n; k++)
            places[k] = {-1, -1, 0};
        return;
    }
    const double frames = s.frames, begin = s.begin, end = s.end, length = s.length;
    const int64_t ibegin = s.begin, iend = s.end;
    double laps = c.laps;
    for (int k = 0; k < n; k++) {
        double u = us[k];
        if (!(u >= 0 && u < 0x1p52)) {
            c.laps = laps;
            places[k] = place(c, u);
            laps = c.laps;
            continue;
        }
        int64_t next = int64_t(u) + 1;
        if (!s.looped) {
            if (!(u < frames)) {
                places[k] = {-1, -1, 0};
                continue;
            }
            uint32_t i = uint32_t(u);
            places[k] = {i, next < int64_t(s.frames) ? next : -1, u - i};
            continue;
        }
        double p = u;
        if (!(u < end)) {
            double y = u - begin;
            double r = y - laps * length;
            if (r < 0 || r >= length) {
                laps = std::floor(y / length);
                r = y - laps * length;
                if (r < 0) {
                    laps -= 1;
                    r += length;
                } else if (r >= length) {
                    laps += 1;
                    r -= length;
                }
            }
            p = begin + r;
        }
        // p's integer part i is that of u less the whole loops passed, so u + 1 lands on i + 1,
        // which wraps to the loop's start at its end.
        uint32_t i = uint32_t(p);
        int64_t q = int64_t(i) + 1 < iend ? int64_t(i) + 1 : ibegin;
        places[k] = {i, q, p - i};
    }
    c.laps = laps;
}

// Adds one voice's frame, placed, to left and right.
static inline void add_frame(const VoiceCache& c, const FramePlace& at, double* left,
                             double* right)
{
    // A frame count set by tag can exceed the data: the bytes are read through masked addresses.
    int s0 = shared_byte(c.data + uint32_t(at.i));
    int s1 = at.q < 0 ? s0 : shared_byte(c.data + uint32_t(at.q));
    double v = ((s1 - s0) * at.f + s0) / 128 * c.amplitude / 32768;
    double gl = c.mixed ? c.left : 1.0;
    double gr = c.mixed ? c.right : 1.0;
    *left += gl * v;
    *right += gr * v;
}

// Frames are mixed in runs of this many: within a run each voice in turn adds its frames, so a
// voice's words and what it derived from them stay at hand and its frames overlap in the
// processor. Each frame's sum still adds the voices in the list's order, so the result is the
// same as frame by frame.
constexpr int MIX_RUN = 256;

// One voice's frames of a run. While its words stay as they were, the frames are placed first
// and their samples fetched after; from a frame whose words changed on, each frame reads and
// derives anew.
static void mix_voice_run(const InstrumentRecord& r, VoiceCache& c, const uint64_t* times,
                          int run, double* left, double* right)
{
    static double us[MIX_RUN];
    static FramePlace places[MIX_RUN];
    int j = 0;
    if (c.steady) {
        const VoiceKey key = voice_key(r, c);
        const ItemEntry* mixer_row = c.mixer_row;
        while (j < run && voice_unchanged(r, mixer_row, key))
            j++;
        // A voice at amplitude 0 adds nothing: its frames need no position and no place. (The
        // places of later frames follow from their times alone.)
        if (key.amplitude != 0) {
            for (int k = 0; k < j; k++)
                us[k] = unlooped(c, times[k], ld(r.start_us));
            place_run(c, us, places, j);
            for (int k = 0; k < j; k++) {
                if (places[k].i >= 0)
                    add_frame(c, places[k], &left[k], &right[k]);
            }
        }
    }
    for (; j < run; j++) {
        if (!read_voice(r, c))
            continue;
        FramePlace at = place(c, unlooped(c, times[j], ld(r.start_us)));
        if (at.i >= 0)
            add_frame(c, at, &left[j], &right[j]);
    }
}

void mix_block(int16_t* out, int count, uint64_t t0)
{
    static const int solo = solo_index();
    int n = 0;
    const int rows = ld(g_inst_rows);
    for (int i = 1; i < rows; i++) {
        const InstrumentRecord& r = g_inst[i];
        if (ld(r.in_use) && ld(r.kind) == KIND_VOICE && ld(r.playing) && ld(r.sample) &&
            (solo == NO_SOLO || i == solo))
            g_voices[n++] = i;
    }
    static uint64_t times[MIX_RUN];
    static double left[MIX_RUN], right[MIX_RUN];
    for (int j0 = 0; j0 < count; j0 += MIX_RUN) {
        int run = count - j0 < MIX_RUN ? count - j0 : MIX_RUN;
        for (int j = 0; j < run; j++) {
            times[j] = t0 + uint64_t(j0 + j) * 1000000 / RATE;
            left[j] = 0;
            right[j] = 0;
        }
        for (int k = 0; k < n; k++)
            mix_voice_run(g_inst[g_voices[k]], g_cache[g_voices[k]], times, run, left, right);
        for (int j = 0; j < run; j++) {
            out[2 * (j0 + j)] = to_pcm(left[j]);
            out[2 * (j0 + j) + 1] = to_pcm(right[j]);
        }
    }
}

// Appends frames to a file as 16-bit little-endian values, left first.
static bool write_frames(FILE* f, const int16_t* frames, uint32_t count)
{
    static uint8_t bytes[OUTPUT_BLOCK * 4];
    while (count > 0) {
        uint32_t n = count < OUTPUT_BLOCK ? count : OUTPUT_BLOCK;
        for (uint32_t k = 0; k < 2 * n; k++) {
            auto v = uint16_t(frames[k]);
            bytes[2 * k] = uint8_t(v);
            bytes[2 * k + 1] = uint8_t(v >> 8);
        }
        if (fwrite(bytes, 4, n, f) != n)
            return false;
        frames += 2 * n;
        count -= n;
    }
    return true;
}

static void put_le(uint8_t* at, uint32_t v, int bytes)
{
    for (int k = 0; k < bytes; k++)
        at[k] = uint8_t(v >> (8 * k));
}

static void wav_header(uint8_t h[44], uint32_t data_bytes)
{
    memcpy(h, "RIFF", 4);
    put_le(h + 4, data_bytes + 36, 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4);
    put_le(h + 20, 1, 2);  // PCM
    put_le(h + 22, 2, 2);  // channels
    put_le(h + 24, RATE, 4);
    put_le(h + 28, RATE * 4, 4);
    put_le(h + 32, 4, 2);  // block align
    put_le(h + 34, 16, 2);
    memcpy(h + 36, "data", 4);
    put_le(h + 40, data_bytes, 4);
}

bool wav_write_block(FILE* f, uint64_t t, uint32_t* data_bytes)
{
    if (uint64_t(*data_bytes) + WAV_BLOCK * 4 + 36 > UINT32_MAX)
        return false;
    static int16_t block[WAV_BLOCK * 2];
    mix_block(block, WAV_BLOCK, t);
    // A block that the file does not take (a full disk) is not counted: the header must never
    // count bytes that the file does not hold.
    if (!write_frames(f, block, WAV_BLOCK) || fflush(f) != 0)
        return false;
    *data_bytes += WAV_BLOCK * 4;
    uint8_t h[44];
    wav_header(h, *data_bytes);
    fseek(f, 0, SEEK_SET);
    fwrite(h, 1, sizeof h, f);
    fseek(f, 0, SEEK_END);
    return true;
}

// With QV_WAV: paces the mix in real time into the named file, rewriting the header after
// every block so that the file is whole whenever the process ends.
static void wav_thread(void* arg)
{
    const char* path = static_cast<const char*>(arg);
    FILE* f = fopen(path, "wb");
    if (!f) {
        AUDIO_LOG("[audio] cannot create %s\n", path);
        return;
    }
    static const uint8_t zeros[44] = {};
    fwrite(zeros, 1, sizeof zeros, f);
    uint64_t t = now_us();
    uint32_t data_bytes = 0;
    for (;;) {
        for (uint64_t now = now_us(); now < t; now = now_us())
            os_sleep_us(t - now);
        if (!wav_write_block(f, t, &data_bytes)) {
            AUDIO_LOG("[audio] %s is full\n", path);
            return;
        }
        t += WAV_BLOCK_US;
    }
}

// The output loop, called by the backend whenever the device wants frames: keeps the mix's
// time base within the tolerance of the scheduler clock, mixes, dumps and reports.
static void output_fill(int16_t* frames, uint32_t count, uint32_t padding, uint32_t buffer)
{
    if (padding == 0)
        g_out.underruns++;
    uint32_t shown_padding = padding == PLAT_AUDIO_PADDING_UNKNOWN ? 0 : padding;
    while (count > 0) {
        uint32_t n = count < OUTPUT_BLOCK ? count : OUTPUT_BLOCK;
        uint64_t now = now_us();
        uint64_t gap = g_out.t > now ? g_out.t - now : now - g_out.t;
        if (gap > RESYNC_US)
            g_out.t = now;
        mix_block(frames, int(n), g_out.t);
        g_out.t += uint64_t(n) * 1000000 / RATE;
        if (g_out.dump) {
            write_frames(g_out.dump, frames, n);
            fflush(g_out.dump);
        }
        g_out.frames += n;
        if (g_out.test && now - g_out.last_report > REPORT_US) {
            fprintf(stderr,
                    "[audiotest] frames=%llu (%.2fs of %.2fs) underruns=%d tcur-now=%lld us "
                    "pad=%u buf=%u\n",
                    (unsigned long long)g_out.frames, double(g_out.frames) / RATE,
                    double(now - g_out.start) / 1000000, g_out.underruns,
                    (long long)(int64_t(g_out.t) - int64_t(now)), shown_padding, buffer);
            g_out.last_report = now;
        }
        frames += 2 * n;
        count -= n;
    }
}

// Opens the device and starts the output loop on it; without a device the game runs silent.
static void output_start()
{
    const char* test = getenv("QV_AUDIO_TEST");
    const char* error = "";
    if (!plat_audio_open(output_fill, test != nullptr, &error)) {
        AUDIO_LOG("[audio] no sound output: %s\n", error);
        return;
    }
    g_out.test = test != nullptr;
    if (test) {
        g_out.dump = fopen(test, "wb");
        if (!g_out.dump)
            AUDIO_LOG("[audio] cannot create %s\n", test);
    }
    g_out.t = now_us();
    g_out.start = g_out.t;
    g_out.last_report = g_out.t;
    plat_audio_play();
}

// Timed event of a sleep: wakes the threads waiting for its number.
static void sleep_ev(void* arg)
{
    thr_wake_io(int(intptr_t(arg)));
}

// Sleeps the current guest thread for us microseconds; 0 only yields.
static void wait_us(uint64_t us)
{
    if (us == 0) {
        thr_yield();
        return;
    }
    int id = int(++g_sleepid);
    GuestThread* me = g_cur;
    ev_add(us, sleep_ev, reinterpret_cast<void*>(intptr_t(id)));
    me->wait_id = id;
    me->awaited = 0;
    // Another event may ready the thread early; only the sleep's own event clears its number.
    while (me->wait_id == id) {
        me->state = THR_WAITING;
        sched();
    }
}

// Audio ticks from now until the audio time t, as a signed 32-bit difference.
static int32_t ticks_until(uint32_t t)
{
    return int32_t(t - audio_time());
}

struct CueSignal {
    GuestThread* thread;
    uint32_t mask;
};

// Timed event of SignalAtTime.
static void cue_ev(void* arg)
{
    auto* cue = static_cast<CueSignal*>(arg);
    GuestThread* thread = cue->thread;
    uint32_t mask = cue->mask;
    free(cue);
    thr_signal(thread, mask);
}

// Handlers.

static void h_LoadInsTemplate(GuestContext* c)
{
    const char* name = gstr(c->r[0]);
    AUDIO_LOG("[audio] LoadInsTemplate %s\n", name);
    c->r[0] = uint32_t(mk(TYPE_TEMPLATE, name));
}

static int instrument_from_template(int template_item, const char* call)
{
    const ItemEntry* t = item_of_type(template_item, TYPE_TEMPLATE);
    if (call)
        AUDIO_LOG("[audio] %s template=%s\n", call, t ? t->name : "?");
    return new_inst(t ? t->name : "varmono8");
}

static void h_AllocInstrument(GuestContext* c)
{
    c->r[0] = uint32_t(instrument_from_template(int(c->r[0]), "AllocInstrument"));
}

static void h_CreateInstrument(GuestContext* c)
{
    c->r[0] = uint32_t(instrument_from_template(int(c->r[0]), nullptr));
}

static void h_LoadInstrument(GuestContext* c)
{
    const char* name = gstr(c->r[0]);
    AUDIO_LOG("[audio] LoadInstrument %s\n", name);
    c->r[0] = uint32_t(new_inst(name));
}

static void h_DeleteInstrument(GuestContext* c)
{
    if (InstrumentRecord* r = inst_of(int(c->r[0]))) {
        st(r->playing, 0);
        st(r->sample, 0);
        st(r->in_use, 0);
    }
    c->r[0] = 0;
}

static void h_MakeSample(GuestContext* c)
{
    uint32_t size = c->r[0];
    uint32_t tags = c->r[1];
    int item = mk(TYPE_SAMPLE, "sample");
    uint32_t data = gm_alloc(size ? size : 16, 0x400000);
    ItemEntry* e = item_get(item);
    e->host = reinterpret_cast<void*>(uintptr_t(data));
    e->aux = int(size);
    SampleRecord* s = &g_smp[item_index(item)];
    st(s->loop_begin, 0u);
    st(s->loop_end, 0u);
    st(s->release_begin, 0u);
    st(s->release_end, 0u);
    st(s->frames, size);
    log_tags("MakeSample", size, tags);
    set_sample_tags(s, tags);
    AUDIO_LOG("[audio] MakeSample %u bytes @%x\n", size, data);
    c->r[0] = uint32_t(item);
}

// A sample item without data; its record stays as an earlier item of its index left it.
static int empty_sample(const char* name)
{
    int item = mk(TYPE_SAMPLE, name);
    ItemEntry* e = item_get(item);
    e->host = nullptr;
    e->aux = 0;
    return item;
}

static void h_LoadSample(GuestContext* c)
{
    c->r[0] = uint32_t(empty_sample(gstr(c->r[0])));
}

static void h_CreateSample(GuestContext* c)
{
    c->r[0] = uint32_t(empty_sample("sample"));
}

static void h_SetAudioItemInfo(GuestContext* c)
{
    log_tags("SetAudioItemInfo", c->r[0], c->r[1]);
    if (SampleRecord* s = smp_of(int(c->r[0])))
        set_sample_tags(s, c->r[1]);
    c->r[0] = 0;
}

static void h_GetAudioItemInfo(GuestContext* c)
{
    if (const ItemEntry* e = item_of_type(int(c->r[0]), TYPE_SAMPLE)) {
        uint32_t tag, value;
        for (uint32_t cursor = c->r[1]; tag_next(&cursor, &tag, &value);) {
            // The pair just delivered ends at the cursor; its argument is its second word.
            uint32_t argument = cursor - 4;
            switch (tag) {
            case 24:
            case 35: wr32(argument, uint32_t(e->aux)); break;
            case 36: wr32(argument, sample_data(e)); break;
            case 22:
            case 23: wr32(argument, 1); break;
            default: break;
            }
        }
    }
    c->r[0] = 0;
}

static void h_GrabKnob(GuestContext* c)
{
    int item = mk(TYPE_KNOB, gstr(c->r[1]));
    item_get(item)->audio_inst = int(c->r[0]);
    c->r[0] = uint32_t(item);
}

static void h_TweakKnob(GuestContext* c)
{
    const ItemEntry* knob = item_of_type(int(c->r[0]), TYPE_KNOB);
    c->r[0] = 0;
    if (!knob)
        return;
    int value = int(c->r[1]);
    AUDIO_LOG("[audio] Tweak %s=%d\n", knob->name, value);
    InstrumentRecord* r = inst_of(knob->audio_inst);
    if (!r)
        return;
    const char* name = knob->name;
    if (strcmp(name, "Frequency") == 0)
        st(r->frequency, value);
    else if (strcmp(name, "Amplitude") == 0)
        st(r->amplitude, value);
    else if (starts_with(name, "LeftGain"))
        st(r->left_gain[name[8] & 7], value);
    else if (starts_with(name, "RightGain"))
        st(r->right_gain[name[9] & 7], value);
}

static void h_ConnectInstruments(GuestContext* c)
{
    const char* port = gstr(c->r[3]);
    AUDIO_LOG("[audio] Connect %x -> %x.%s\n", c->r[0], c->r[2], port);
    InstrumentRecord* source = inst_of(int(c->r[0]));
    InstrumentRecord* mixer = inst_of(int(c->r[2]));
    if (source && mixer && ld(mixer->kind) == KIND_MIXER) {
        st(source->input, input_index(port));
        st(source->mixer, int(c->r[2]));
    }
    c->r[0] = 0;
}

static void h_DisconnectInstruments(GuestContext* c)
{
    if (InstrumentRecord* r = inst_of(int(c->r[0])))
        st(r->mixer, 0);
    c->r[0] = 0;
}

static void h_AttachSample(GuestContext* c)
{
    int instrument = int(c->r[0]);
    int sample = int(c->r[1]);
    AUDIO_LOG("[audio] AttachSample ins=%x smp=%x hook=%s\n", c->r[0], c->r[1],
              c->r[2] ? gstr(c->r[2]) : "-");
    int item = mk(TYPE_ATTACHMENT, "att");
    ItemEntry* e = item_get(item);
    e->audio_inst = instrument;
    e->aux = sample;
    if (InstrumentRecord* r = inst_of(instrument))
        st(r->sample, sample);
    c->r[0] = uint32_t(item);
}

static void h_CreateAttachment(GuestContext* c)
{
    int item = mk(TYPE_ATTACHMENT, "att");
    item_get(item)->aux = 0;
    c->r[0] = uint32_t(item);
}

// The attachment ends with its detachment: its item row and its node are freed, so that a voice
// that attaches a new sample for every play does not fill the item table.
static void h_DetachSample(GuestContext* c)
{
    if (ItemEntry* att = item_of_type(int(c->r[0]), TYPE_ATTACHMENT)) {
        if (InstrumentRecord* r = inst_of(att->audio_inst)) {
            st(r->playing, 0);
            st(r->sample, 0);
        }
        uint32_t node = att->addr;
        att->used = 0;
        if (node != 0) {
            gm_free(rd32(node + NODE_NAME));
            gm_free(node);
        }
    }
    c->r[0] = 0;
}

static void h_StartInstrument(GuestContext* c)
{
    if (InstrumentRecord* r = inst_of(int(c->r[0]))) {
        // The start time first: a mixer that sees the voice playing sees its start.
        st(r->start_us, now_us());
        st(r->playing, 1);
        AUDIO_LOG("[audio] %llu Start %x in=%p sample=%x freq=%d amp=%d mixer=%x input=%d "
                  "tags=%x\n",
                  (unsigned long long)now_ms(), c->r[0], static_cast<void*>(r), ld(r->sample),
                  ld(r->frequency), ld(r->amplitude), ld(r->mixer), ld(r->input), c->r[1]);
    }
    c->r[0] = 0;
}

static void h_StopInstrument(GuestContext* c)
{
    if (InstrumentRecord* r = inst_of(int(c->r[0]))) {
        st(r->playing, 0);
        AUDIO_LOG("[audio] %llu Stop %x\n", (unsigned long long)now_ms(), c->r[0]);
    }
    c->r[0] = 0;
}

static void h_WhereAttachment(GuestContext* c)
{
    uint32_t frame = 0;
    const ItemEntry* att = item_of_type(int(c->r[0]), TYPE_ATTACHMENT);
    const InstrumentRecord* r = att ? inst_of(att->audio_inst) : nullptr;
    const SampleRecord* s = att ? smp_of(att->aux) : nullptr;
    if (r && s && ld(r->playing)) {
        SampleLoops loops = loops_of(*s);
        if (loops.frames != 0) {
            uint64_t now = now_us();
            uint64_t start = ld(r->start_us);
            uint64_t elapsed = now > start ? now - start : 0;
            double p = smp_pos(loops, ld(r->frequency) / 32768.0 * RATE * double(elapsed) / 1000000);
            frame = p < 0 ? loops.frames : uint32_t(p);
        }
    }
    c->r[0] = frame;
}

static void h_GetAudioTime(GuestContext* c)
{
    c->r[0] = audio_time();
}

static void h_SleepAudioTicks(GuestContext* c)
{
    wait_us(ticks_to_us(c->r[0]));
    c->r[0] = 0;
}

static void h_SleepUntilTime(GuestContext* c)
{
    int32_t d = ticks_until(c->r[1]);
    if (d <= 0)
        thr_yield();
    else
        wait_us(ticks_to_us(uint64_t(d)));
    c->r[0] = 0;
}

static void h_SignalAtTime(GuestContext* c)
{
    uint32_t node = item_ptr(int(c->r[0]));
    if (!node) {
        c->r[0] = uint32_t(-1);
        return;
    }
    int32_t d = ticks_until(c->r[1]);
    auto* cue = static_cast<CueSignal*>(malloc(sizeof(CueSignal)));
    if (!cue) {
        fprintf(stderr, "out of host memory\n");
        rt_exit(3);
    }
    cue->thread = g_cur;
    cue->mask = rd32(node + 36);
    ev_add(ticks_to_us(d > 0 ? uint64_t(d) : 0), cue_ev, cue);
    c->r[0] = 0;
}

static void h_GetCueSignal(GuestContext* c)
{
    uint32_t node = item_ptr(int(c->r[0]));
    c->r[0] = node ? rd32(node + 36) : 0;
}

// Table.

static const RegistryRow tab[] = {
    {"LoadInsTemplate", h_LoadInsTemplate},
    {"AllocInstrument", h_AllocInstrument},
    {"CreateInstrument", h_CreateInstrument},
    {"LoadInstrument", h_LoadInstrument},
    {"DeleteInstrument", h_DeleteInstrument},
    {"MakeSample", h_MakeSample},
    {"LoadSample", h_LoadSample},
    {"CreateSample", h_CreateSample},
    {"SetAudioItemInfo", h_SetAudioItemInfo},
    {"GetAudioItemInfo", h_GetAudioItemInfo},
    {"GrabKnob", h_GrabKnob},
    {"TweakKnob", h_TweakKnob},
    {"ConnectInstruments", h_ConnectInstruments},
    {"DisconnectInstruments", h_DisconnectInstruments},
    {"AttachSample", h_AttachSample},
    {"CreateAttachment", h_CreateAttachment},
    {"DetachSample", h_DetachSample},
    {"StartInstrument", h_StartInstrument},
    {"StopInstrument", h_StopInstrument},
    {"ReleaseInstrument", h_StopInstrument},
    {"WhereAttachment", h_WhereAttachment},
    {"GetAudioTime", h_GetAudioTime},
    {"SleepAudioTicks", h_SleepAudioTicks},
    {"SleepUntilTime", h_SleepUntilTime},
    {"SignalAtTime", h_SignalAtTime},
    {"GetCueSignal", h_GetCueSignal},
    {"OwnAudioClock", h_Zero},
    {"SetAudioRate", h_Zero},
    {"SetAudioDuration", h_Zero},
    // Calls the game may make that need nothing from a folio without a DSP.
    {"DebugSample", h_Zero},
    {"GetNumKnobs", h_Zero},
    {"GetKnobName", h_Zero},
    {"UnloadSample", h_Zero},
    {"ScanSample", h_Zero},
    {"DSPGetRsrcAlloc", h_Zero},
    {"GetAudioRate", h_Zero},
    {"GetAudioDuration", h_Zero},
    {"DisownAudioClock", h_Zero},
    {"DSPGetInsRsrcUsed", h_Zero},
    {"DSPGetTotalRsrcUsed", h_Zero},
    {"UnloadInsTemplate", h_Zero},
    {"UnloadInstrument", h_Zero},
    {"DefineInsTemplate", h_Zero},
    {"GetMasterTuning", h_Zero},
    {"CreateTuning", h_Zero},
    {"DeleteTuning", h_Zero},
    {"AttachEnvelope", h_Zero},
    {"DetachEnvelope", h_Zero},
    {"CreateEnvelope", h_Zero},
    {"DeleteEnvelope", h_Zero},
    {"LoadSampleHere", h_Zero},
    {"CreateDelayLine", h_Zero},
    {"DeleteDelayLine", h_Zero},
    {"DefineSampleHere", h_Zero},
    {"CreateInsTemplate", h_Zero},
    {"GetAudioFolioInfo", h_Zero},
    {"CreateProbe", h_Zero},
    {"DeleteProbe", h_Zero},
    {"TuneInstrument", h_Zero},
    {"TuneInsTemplate", h_Zero},
};

// Init.

void hle_audio_init()
{
    hle_register(tab, int(std::size(tab)));
    g_log = getenv("AUDIO_LOG") != nullptr;
    // A start with a fresh item table has no instruments yet.
    for (InstrumentRecord& r : g_inst) {
        st(r.playing, 0);
        st(r.in_use, 0);
    }
    st(g_inst_rows, 0);
    if (const char* wav = getenv("QV_WAV")) {
        os_thread_start(wav_thread, const_cast<char*>(wav), 1 << 20);
        return;
    }
    if (rt_headless() && !getenv("QV_AUDIO_TEST"))
        return;
    output_start();
}
