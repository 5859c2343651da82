// The game's sound effects: ten short samples read from stretches of the stream file at start-up
// into numbered slots, each with its own amplitude, and played on two sampler voices beside the
// movie sound. Slots 1 and 2 (the gun sounds) have the second voice to themselves; every other
// slot shares the first, and a new sound on a voice cuts the one playing.
//
// Failures print one line (kprintf of the routine's format with the failing result) and the
// system error text of the code, and the routine goes on.
#include <cstdint>

#include "guest/functions.h"
#include "guest/guest.h"
#include "guest/movie/sound_calls.h"

// Words of the game image.
constexpr uint32_t EFFECT_STATE_WORD = 0x204074;   // SoundEffectState
constexpr uint32_t SAMPLE_TABLE_WORD = 0x204104;   // 18 sample items
constexpr uint32_t LEVEL_TABLE_WORD = 0x204108;    // 18 amplitudes
constexpr uint32_t READER_PORT_WORD = 0x2040d0;    // the stream reader's request port
constexpr uint32_t VOICE0_KNOB_NAME_WORD = 0x204990;
constexpr uint32_t STARTUP_RECORD_WORD = 0x21b17c;

// Tag lists and strings inline in the game image.
constexpr uint32_t SET_INFO_TAGS = 0x204090;  // {length tag, n}{length tag, n}
constexpr uint32_t GET_INFO_TAGS = 0x2040b0;  // {address tag, data}
constexpr uint32_t FREQUENCY_NAME = 0x204348;
constexpr uint32_t AMPLITUDE_NAME = 0x204388;
constexpr uint32_t INPUT_NAME = 0x20441c;
constexpr uint32_t OUTPUT_NAME = 0x204478;

// Report formats.
constexpr uint32_t LOAD_FORMAT = 0x203f18;
constexpr uint32_t VOICE_FORMAT = 0x2044a8;
constexpr uint32_t PLAY_FORMAT = 0x2049d0;

// SoundEffectState fields.
constexpr uint32_t SE_VOICE0_INSTRUMENT = 64;
constexpr uint32_t SE_VOICE0_ATTACHMENT = 68;
constexpr uint32_t SE_VOICE0_BUSY = 72;
constexpr uint32_t SE_VOICE1_BUSY = 76;
constexpr uint32_t SE_VOICE1_INSTRUMENT = 80;
constexpr uint32_t SE_VOICE1_ATTACHMENT = 84;

constexpr uint32_t SLOTS = 18;
constexpr uint32_t STREAM_DIRECT_READ = 12;
constexpr uint32_t EFFECT_FREQUENCY = 14043;

// The stretches loaded at start, in order: the word holding the descriptor's address, the slot
// and the amplitude.
struct EffectLoad {
    uint32_t descriptor_word, slot, level;
};
static const EffectLoad g_effect_loads[] = {
    {0x21b41c, 3, 0x1600}, {0x21b420, 4, 0x3000}, {0x21b424, 1, 0x6000}, {0x21b428, 6, 0x6000},
    {0x21b42c, 2, 0x7fff}, {0x21b430, 12, 0x6000}, {0x21b434, 8, 0x3000}, {0x21b438, 7, 0x4000},
    {0x21b43c, 10, 0x6000}, {0x21b440, 9, 0x6000},
};

// A failure line: the format with the failing result, then the system error text.
static void effect_report(GuestContext* c, uint32_t ret, uint32_t format, uint32_t code)
{
    sreport(c, ret, format, code, code);
}

static uint32_t effect_check(GuestContext* c, uint32_t r, uint32_t ret, uint32_t format)
{
    if (int32_t(r) < 0)
        effect_report(c, ret, format, r);
    return r;
}

// Loads one effect into a slot: r0 the SegmentDescriptor {start sector, byte length} of its
// stretch, r1 the message for the stream reader, r2 the slot, r3 the amplitude. A sample of the
// length rounded up to 2048 bytes records the exact length; the stream reader copies the stretch
// into its data (stream command 12) and the slot takes the sample and the amplitude. A sample
// that cannot be made or a request that cannot be sent leaves the slot empty, without a read or
// a wait. Called by the sound-effect set-up.
void f_3e98(GuestContext* c)
{
    constexpr uint32_t E = 0x203e98;
    frame_enter(c, reg_range(4, 9), E + 16);
    stack_check(c, E + 20);
    c->r[SP] -= 8;  // the DirectReadRequest
    uint32_t request = c->r[SP];
    uint32_t desc = c->r[0];
    uint32_t msg = c->r[1];
    uint32_t slot = c->r[2];
    uint32_t level = c->r[3];
    uint32_t state = ldr(EFFECT_STATE_WORD);

    uint32_t rec = call_at(c, SND_LOOKUP_ITEM, E + 0x40, msg);
    if (rec == 0)
        effect_report(c, E + 0x50, LOAD_FORMAT, uint32_t(-1));
    uint32_t reply_port = ldr(rec + SND_MSG_REPLY_PORT);

    uint32_t length = ldr(desc + 4);
    uint32_t size = (length + 2047) & ~2047u;
    uint32_t sample = call_at(c, SND_MAKE_SAMPLE, E + 0x80, size, state);
    if (int32_t(sample) < 0) {
        // Reading into the data address of the last list would overwrite another effect.
        effect_report(c, E + 0x90, LOAD_FORMAT, sample);
        frame_leave(c, reg_range(4, 9));
        return;
    }
    wr32(SET_INFO_TAGS + 4, length);
    wr32(SET_INFO_TAGS + 12, length);
    effect_check(c, swi(c, SND_SWI_SET_ITEM_INFO, sample, SET_INFO_TAGS), E + 0xc0, LOAD_FORMAT);
    effect_check(c, call_at(c, SND_AUDIO_ITEM_INFO, E + 0xd0, sample, GET_INFO_TAGS), E + 0xe0,
                 LOAD_FORMAT);
    wr32(request, desc);
    wr32(request + 4, ldr(GET_INFO_TAGS + 4));
    uint32_t r = swi(c, SND_SWI_SEND_SMALL_MSG, ldr(ldr(READER_PORT_WORD)), msg,
                     STREAM_DIRECT_READ, request);
    if (int32_t(r) < 0) {
        // No reply comes to a request that was never sent.
        effect_report(c, E + 0x110, LOAD_FORMAT, r);
        frame_leave(c, reg_range(4, 9));
        return;
    }
    call_at(c, SND_WAIT_REPLY, E + 0x120, msg, reply_port);
    if (slot < SLOTS) {
        wr32(ldr(SAMPLE_TABLE_WORD) + 4 * slot, sample);
        wr32(ldr(LEVEL_TABLE_WORD) + 4 * slot, level);
    } else {
        effect_report(c, E + 0x160, LOAD_FORMAT, uint32_t(-1));
    }
    frame_leave(c, reg_range(4, 9));
}

// Creates and connects the two effect voices: r0 the sampler template, r1 the mixer, r2 the
// mixer input of voice 0, r3 that of voice 1. Each voice is a sampler at the effect frequency
// and amplitude 0, stopped, connected to the mixer input named by the input's digits. Both voices
// start idle and every slot empty. Called by the sound player's audio set-up.
void f_4124(GuestContext* c)
{
    constexpr uint32_t E = 0x204124;
    frame_enter(c, reg_range(4, 9), E + 16);
    stack_check(c, E + 20);
    uint32_t state = ldr(EFFECT_STATE_WORD);
    uint32_t tmpl = c->r[0];
    uint32_t mixer = c->r[1];
    uint32_t inputs[2] = {c->r[2], c->r[3]};
    uint32_t instruments[2] = {};
    for (int v = 0; v < 2; v++) {
        uint32_t ret = E + 0x40 + 0x100 * uint32_t(v);
        uint32_t inst = call_at(c, SND_ALLOC_INSTRUMENT, ret, tmpl, 100);
        effect_check(c, inst, ret + 0x10, VOICE_FORMAT);
        uint32_t knob = call_at(c, SND_GRAB_KNOB, ret + 0x20, inst, FREQUENCY_NAME);
        effect_check(c, knob, ret + 0x30, VOICE_FORMAT);
        effect_check(c, swi(c, SND_SWI_TWEAK_KNOB, knob, EFFECT_FREQUENCY), ret + 0x40,
                     VOICE_FORMAT);
        call_at(c, SND_DELETE_AUDIO_ITEM, ret + 0x50, knob);
        knob = call_at(c, SND_GRAB_KNOB, ret + 0x60, inst, AMPLITUDE_NAME);
        effect_check(c, knob, ret + 0x70, VOICE_FORMAT);
        effect_check(c, swi(c, SND_SWI_TWEAK_KNOB, knob, 0), ret + 0x80, VOICE_FORMAT);
        call_at(c, SND_DELETE_AUDIO_ITEM, ret + 0x90, knob);
        effect_check(c, swi(c, SND_SWI_STOP_INSTRUMENT, inst, 0), ret + 0xa0, VOICE_FORMAT);
        uint32_t n = inputs[v];
        if (n >= 10) {
            wr8(INPUT_NAME + 5, 0x30 + n / 10);
            wr8(INPUT_NAME + 6, 0x30 + n % 10);
        } else {
            wr8(INPUT_NAME + 5, 0x30 + n);
            wr8(INPUT_NAME + 6, 0);
        }
        effect_check(c, swi(c, SND_SWI_CONNECT, inst, OUTPUT_NAME, mixer, INPUT_NAME),
                     ret + 0xc0, VOICE_FORMAT);
        instruments[v] = inst;
    }
    wr32(state + SE_VOICE0_INSTRUMENT, instruments[0]);
    wr8(state + SE_VOICE0_BUSY, 0);
    wr8(state + SE_VOICE1_BUSY, 0);
    wr32(state + SE_VOICE1_INSTRUMENT, instruments[1]);
    uint32_t table = ldr(SAMPLE_TABLE_WORD);
    for (uint32_t k = 0; k < SLOTS; k++)
        wr32(table + 4 * k, 0);
    frame_leave(c, reg_range(4, 9));
}

// Plays a slot: r0 the slot. An empty slot does nothing. Slots 1 and 2 play on voice 1, the
// others on voice 0; a busy voice is stopped and its sample detached first; then the slot's
// sample is attached, the amplitude set from the level table and the voice started. Called by
// the game tick (shots, hits, misses, event operations).
void f_4520(GuestContext* c)
{
    constexpr uint32_t E = 0x204520;
    frame_enter(c, reg_range(4, 8), E + 16);
    stack_check(c, E + 20);
    uint32_t slot = c->r[0];
    uint32_t state = ldr(EFFECT_STATE_WORD);
    uint32_t sample = ldr(ldr(SAMPLE_TABLE_WORD) + 4 * slot);
    if (sample != 0) {
        bool second = slot == 1 || slot == 2;
        uint32_t inst = ldr(state + (second ? SE_VOICE1_INSTRUMENT : SE_VOICE0_INSTRUMENT));
        uint32_t att_word = state + (second ? SE_VOICE1_ATTACHMENT : SE_VOICE0_ATTACHMENT);
        uint32_t busy = state + (second ? SE_VOICE1_BUSY : SE_VOICE0_BUSY);
        if (rd8(busy) != 0) {
            effect_check(c, swi(c, SND_SWI_STOP_INSTRUMENT, inst, 0), E + 0x80, PLAY_FORMAT);
            effect_check(c, call_at(c, SND_DETACH_SAMPLE, E + 0x90, ldr(att_word)), E + 0xa0,
                         PLAY_FORMAT);
        }
        uint32_t att = call_at(c, SND_ATTACH_SAMPLE, E + 0xb0, inst, sample, 0);
        effect_check(c, att, E + 0xc0, PLAY_FORMAT);
        wr32(att_word, att);
        uint32_t name = second ? AMPLITUDE_NAME : ldr(VOICE0_KNOB_NAME_WORD);
        uint32_t knob = call_at(c, SND_GRAB_KNOB, E + 0xe0, inst, name);
        effect_check(c, knob, E + 0xf0, PLAY_FORMAT);
        effect_check(c, swi(c, SND_SWI_TWEAK_KNOB, knob, ldr(ldr(LEVEL_TABLE_WORD) + 4 * slot)),
                     E + 0x110, PLAY_FORMAT);
        call_at(c, SND_DELETE_AUDIO_ITEM, E + 0x120, knob);
        effect_check(c, swi(c, SND_SWI_START_INSTRUMENT, inst, 0), E + 0x140, PLAY_FORMAT);
        wr8(busy, 1);
    }
    frame_leave(c, reg_range(4, 8));
}

// Stops both effect voices, voice 1 first. The busy flags stay, so the next play on each voice
// stops and detaches first. Called by the sound player's pause.
void f_4a24(GuestContext* c)
{
    constexpr uint32_t E = 0x204a24;
    frame_enter(c, regs(4), E + 16);
    stack_check(c, E + 20);
    uint32_t state = ldr(EFFECT_STATE_WORD);
    effect_check(c, swi(c, SND_SWI_STOP_INSTRUMENT, ldr(state + SE_VOICE1_INSTRUMENT), 0),
                 E + 0x30, PLAY_FORMAT);
    effect_check(c, swi(c, SND_SWI_STOP_INSTRUMENT, ldr(state + SE_VOICE0_INSTRUMENT), 0),
                 E + 0x50, PLAY_FORMAT);
    frame_leave(c, regs(4));
}

// The sound-effect set-up: opens the audio folio and loads the ten effects in order, each with
// main's message. Called once by main after the three movie threads are ready.
void f_1b2c8(GuestContext* c)
{
    constexpr uint32_t E = 0x21b2c8;
    frame_enter(c, reg_range(4, 5), E + 16);
    stack_check(c, E + 20);
    effect_check(c, call_at(c, SND_OPEN_AUDIO, E + 0x20), E + 0x30, LOAD_FORMAT);
    uint32_t msg = ldr(ldr(STARTUP_RECORD_WORD) + 4);
    uint32_t ret = E + 0x40;
    for (const EffectLoad& e : g_effect_loads) {
        call(c, f_3e98, ret, ldr(e.descriptor_word), msg, e.slot, e.level);
        ret += 0x18;
    }
    frame_leave(c, reg_range(4, 5));
}
